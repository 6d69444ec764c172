#pragma once

#include <QStringList>
#include <QTextStream>

#include <memory>

class UdfExaminer;
class UdfWriter;

// The udftool commands: pack, info, verify and help. run() takes the
// arguments after the program name and returns the exit code.
class UdfTool
{
public:
    enum ExitCode {
        ExitOk = 0,
        ExitInvalidFile = 1, // verify: a rule is broken; info: the layout cannot be walked
        ExitUsage = 2,       // unknown command, missing or invalid option
        ExitIo = 3           // a file cannot be read or written
    };

    UdfTool(QTextStream& out, QTextStream& err);
    virtual ~UdfTool();

    int run(const QStringList& args);

    static QString helpText();

private:
    int pack(const QStringList& args);
    int info(const QStringList& args);
    int verify(const QStringList& args);
    int usageError(const QString& problem);
    // The inspected FILE of info or verify, or null with *code set after reporting why.
    std::unique_ptr<UdfExaminer> openFile(const QStringList& args, const QString& command, int* code);
    // Fills the writer from pack's options and image; an exit code, ExitOk when ready to write.
    int buildFromImage(const QStringList& args, UdfWriter& writer, QString* outputPath);

    QTextStream& m_out;
    QTextStream& m_err;
};
