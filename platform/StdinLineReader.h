#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Reads one line of the standard input without holding up the event loop:
// one byte at a time, so the lines after it stay for the next reader (the
// answers about the next devices). StdinLineReaderPosix.cpp or
// StdinLineReaderWindows.cpp, chosen by CMake.
class StdinLineReader : public QObject
{
    Q_OBJECT
public:
    // `longest`: a line ends after this many bytes even without its newline.
    explicit StdinLineReader(qsizetype longest, QObject* parent = nullptr);
    ~StdinLineReader() override;

    // Whether standard output is a terminal (progress bars, not lines).
    static bool stdoutIsTerminal();
    // The width of the terminal standard output is, in columns; 0 when it is none.
    static int stdoutColumns();

signals:
    // The line without its newline; at the end of the input, what came before it.
    void lineRead(const QByteArray& line);

private:
    // Adds one byte read; false once the line is whole.
    bool take(char c);
    void end();

    struct Impl;
    std::unique_ptr<Impl> impl;
    const qsizetype longest;
    QByteArray line;
    bool ended = false;
};
