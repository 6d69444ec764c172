/*
 * Runs one process to its end, or kills it at a time bound, and sorts how it ended. run() polls
 * the process, gathers its output and lets readFinalEvent look for the JSON line that says "done"
 * or "error"; from then on the exitMs bound applies as well, which tells a hang at exit from a
 * hang at work. Output is appended and never reset, so each run needs a new object.
 */
#include "UpdaterRun.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {
constexpr int kStartMs = 15000;
constexpr int kKillMs = 5000;
// How often the run looks at the process's output and state.
constexpr int kPollMs = 20;
} // namespace

UpdaterRun::UpdaterRun(const QString& program, const QProcessEnvironment& environment, const QString& workDir)
    : program(program), environment(environment), workDir(workDir)
{
}

void UpdaterRun::run(const QStringList& arguments, const Bounds& bounds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workDir);
    process.setChildProcessModifier([] {
        // A crash leaves a core in the working directory for its stack; a
        // soak that ends leaves no updater behind.
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        // The kernel ties this signal to the thread that started the child, not to the whole
        // process, so run() must be called on a thread that outlives the updater.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(kStartMs)) {
        m_end = End::NotStarted;
        m_err = process.errorString();
        return;
    }
    process.closeWriteChannel();
    qint64 finalAt = -1;
    bool finished = false;
    while (!finished) {
        // waitForFinished also returns false for a process that has already ended, so the state is
        // asked too. Reading after the wait collects the last output before the loop is left.
        finished = process.waitForFinished(kPollMs) || process.state() == QProcess::NotRunning;
        m_out += QString::fromUtf8(process.readAllStandardOutput());
        m_err += QString::fromUtf8(process.readAllStandardError());
        if (finalAt < 0) {
            readFinalEvent();
            if (!m_event.isEmpty())
                finalAt = timer.elapsed();
        }
        if (finished)
            break;
        // With exitMs at 10000 and the final event seen at 20000 ms, the process is killed once
        // the timer passes 30000.
        const bool overAtExit = finalAt >= 0 && timer.elapsed() - finalAt > bounds.exitMs;
        if (overAtExit || timer.elapsed() > bounds.runMs) {
            m_end = overAtExit ? End::HungAtExit : End::Hung;
            process.kill();
            process.waitForFinished(kKillMs);
            m_ms = timer.elapsed();
            return;
        }
    }
    m_ms = timer.elapsed();
    if (process.exitStatus() == QProcess::CrashExit) {
        m_end = End::Crashed;
        // For a process ended by a signal QProcess reports the signal as its exit code.
        m_signal = process.exitCode();
    } else {
        m_end = End::Exited;
        m_exitCode = process.exitCode();
    }
}

void UpdaterRun::readFinalEvent()
{
    // Whole lines only, each read once.
    const qsizetype end = m_out.lastIndexOf(QLatin1Char('\n')) + 1;
    // A line still without its newline waits for the next look. With no newline at all lastIndexOf
    // gives -1, so `end` is 0 and nothing is read.
    const QStringList lines = m_out.mid(m_scanned, end - m_scanned).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    m_scanned = end;
    for (const QString& line : lines) {
        // Text that is not a JSON object gives an empty name and is skipped.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString name = event.value(QStringLiteral("event")).toString();
        if (name == QLatin1String("done") || name == QLatin1String("error")) {
            m_event = name;
            m_text = event.value(QStringLiteral("text")).toString();
            return;
        }
    }
}

QString UpdaterRun::describe() const
{
    switch (m_end) {
    case End::Exited:
        return QStringLiteral("exit %1").arg(m_exitCode);
    case End::Crashed:
        return QStringLiteral("signal %1 (%2)").arg(m_signal).arg(QString::fromLocal8Bit(strsignal(m_signal)));
    case End::Hung:
        return QStringLiteral("no final event within its bound, killed after %1 ms").arg(m_ms);
    case End::HungAtExit:
        return QStringLiteral("printed its final event but did not exit, killed after %1 ms").arg(m_ms);
    case End::NotStarted:
        return QStringLiteral("did not start: %1").arg(m_err);
    }
    return {};
}
