#include "JackDeviceSide.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
constexpr int kStartAttempts = 3;
constexpr int kPollMs = 50;
constexpr int kDirectionColumn = 13; // "HH:mm:ss.zzz IN  F0 ..."
} // namespace

JackDeviceSide::JackDeviceSide(const QProcessEnvironment& environment, const QStringList& args)
    : arguments(args), logPath(dir.filePath(QStringLiteral("emulator.log")))
{
    emulator.setProcessEnvironment(environment);
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    emulator.setStandardOutputFile(logPath);
    // An emulator of a bench that crashed must not outlive it; one that
    // crashes leaves its core beside its log.
    emulator.setWorkingDirectory(dir.path());
    emulator.setChildProcessModifier([] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
    });
}

JackDeviceSide::~JackDeviceSide()
{
    stop();
}

bool JackDeviceSide::start(QString* why)
{
    if (!dir.isValid()) {
        *why = QStringLiteral("no temporary directory for the emulator's log");
        return false;
    }
    // A fresh server may need a moment before it takes clients.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        QFile::remove(logPath);
        emulator.start(program(), arguments);
        if (!emulator.waitForStarted(kStartMs)) {
            *why = QStringLiteral("vek-emulator did not start: %1").arg(emulator.errorString());
            return false;
        }
        if (waitForLog(QStringLiteral("ports presented"), kStartMs))
            return true;
        stop();
    }
    QFile log(logPath);
    log.open(QIODevice::ReadOnly);
    *why = QStringLiteral("vek-emulator did not show its ports:\n%1").arg(QString::fromUtf8(log.readAll()));
    return false;
}

bool JackDeviceSide::waitForLog(const QString& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && emulator.state() == QProcess::Running) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(text))
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}

void JackDeviceSide::stop()
{
    if (emulator.state() == QProcess::NotRunning)
        return;
    emulator.terminate();
    if (!emulator.waitForFinished(kStopMs))
        emulator.kill();
    emulator.waitForFinished(kStopMs);
}

QString JackDeviceSide::program()
{
    return QStringLiteral(VEK_EMULATOR_PATH);
}

bool JackDeviceSide::isRunning()
{
    return emulator.state() != QProcess::NotRunning && !emulator.waitForFinished(0);
}

QString JackDeviceSide::ending() const
{
    // For a process ended by a signal QProcess reports the signal as its exit code.
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(emulator.exitStatus() == QProcess::CrashExit ? "signal" : "exit"))
        .arg(emulator.exitCode());
}

qint64 JackDeviceSide::mark()
{
    // The emulator writes each line whole and flushes it: the size of the
    // log is a line boundary, and a stat costs the GUI thread nothing.
    return QFileInfo(logPath).size();
}

int JackDeviceSide::messagesBetween(qint64 from, qint64 to)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
        return -1;
    int count = 0;
    for (const QByteArray& line : log.read(to - from).split('\n')) {
        if (line.mid(kDirectionColumn, 3) == "IN ")
            ++count;
    }
    return count;
}
