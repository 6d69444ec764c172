#include "CrashReport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {
// gdb reads the symbols of Qt and libjack first: on a busy machine that takes a while.
constexpr int kGdbMs = 120000;
constexpr int kKillMs = 5000;
constexpr int kFrames = 40;
} // namespace

CrashReport::CrashReport(const QString& program, const QString& workDir) : program(program), workDir(workDir) {}

QString CrashReport::backtrace()
{
    const QStringList cores = QDir(workDir).entryList({QStringLiteral("core*")}, QDir::Files);
    if (cores.isEmpty())
        return QStringLiteral("no core file (see /proc/sys/kernel/core_pattern)");
    const QString core = QDir(workDir).filePath(cores.first());
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty()) {
        QFile::remove(core);
        return QStringLiteral("no stack: gdb is not installed");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(gdb, {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                        QStringLiteral("bt %1").arg(kFrames), program, core});
    QString text;
    if (!process.waitForFinished(kGdbMs)) {
        process.kill();
        process.waitForFinished(kKillMs);
        text = QStringLiteral("gdb did not finish within %1 ms\n").arg(kGdbMs);
    }
    QFile::remove(core);
    // The frames and the line that names the signal; not gdb's loading chatter.
    QStringList kept;
    for (const QString& line : QString::fromLocal8Bit(process.readAll()).split(QLatin1Char('\n'))) {
        // gdb names the frame it stopped in once before the stack begins.
        const bool wanted = line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("Program terminated"));
        if (wanted && (kept.isEmpty() || kept.constLast() != line))
            kept << line;
    }
    return text + kept.join(QLatin1Char('\n'));
}
