#pragma once

#include "EventWriter.h"

#include <QElapsedTimer>

#include <cstdio>
#include <vector>

// Lines for people. On a terminal the writing phase is one progress bar that
// redraws itself (blocks written / total, rate, time left); otherwise each
// phase is one plain line.
class TextWriter : public EventWriter
{
public:
    TextWriter(std::FILE* out, std::FILE* err, bool terminal) : out(out), err(err), terminal(terminal) {}

    void listing(const std::vector<VekDevice>& devices, bool withVersions) override;
    void device(const VekDevice& device) override;
    void port(const VekPort& port) override;
    void found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode) override;
    void identified(const QString& model) override;
    void versions(const QString& line, const QList<AreaVersionPair>& areas) override;
    void phase(QLatin1StringView key, const QString& text) override;
    void progress(int blocks, int total) override;
    void notice(QLatin1StringView key, const QString& text) override;
    void question(QLatin1StringView key, const QString& text) override;
    void done(QLatin1StringView outcome, const QString& text, int code) override;
    void error(QLatin1StringView outcome, const QString& text, const QString& detail, int code,
               const QList<AreaVersionPair>& versions) override;
    void summary(const std::vector<DeviceResult>& rows, int code) override;
    void job(const QString& label) override { jobLabel = label; }

    // The bar's line for `blocks` of `total` after `elapsedMs`; public for its test.
    static QString barLine(int blocks, int total, qint64 elapsedMs);

private:
    void line(std::FILE* to, const QString& text);
    void endBar();
    // On a terminal, the bars of the devices written at the same time: one
    // line each, kept below the other lines.
    void drawBoard();
    void clearBoard();
    struct BoardLine {
        QString label;
        QString bar;
        QElapsedTimer writing;
    };
    // A row of the device list, its cells set to the widths of its columns.
    QString listRow(const QStringList& cells) const;

    std::FILE* out;
    std::FILE* err;
    bool terminal;
    bool barShown = false;
    QElapsedTimer writing;
    QString jobLabel;
    std::vector<BoardLine> board;
    int boardShown = 0; // lines of the board on the terminal now
    std::vector<qsizetype> listWidths; // of the device list's columns, from listing()
};
