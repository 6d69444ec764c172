#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of vek-update with --json, to its end or its bound: how it ended,
// its final event, and whether it exited once it had printed that event.
class UpdaterRun
{
public:
    enum class End {
        Exited,     // by itself, with an exit code
        Crashed,    // by a signal
        Hung,       // no final event within the run's bound: killed
        HungAtExit, // printed its final event but did not exit within the exit bound: killed
        NotStarted,
    };

    struct Bounds
    {
        int runMs;  // the whole run
        int exitMs; // from the final event to the end of the process
    };

    // The process runs in `workDir` (a crash leaves its core there) with `environment`.
    UpdaterRun(const QString& program, const QProcessEnvironment& environment, const QString& workDir);

    void run(const QStringList& arguments, const Bounds& bounds);

    End end() const { return m_end; }
    int exitCode() const { return m_exitCode; }    // Exited only
    int signal() const { return m_signal; }        // Crashed only
    QString finalEvent() const { return m_event; } // "done", "error" or empty
    QString finalText() const { return m_text; }
    qint64 ms() const { return m_ms; }
    QString output() const { return m_out; }
    QString errors() const { return m_err; }
    // How the run ended in a few words: "exit 4", "signal 11", ...
    QString describe() const;

private:
    void readFinalEvent();

    QString program;
    QProcessEnvironment environment;
    QString workDir;
    End m_end = End::NotStarted;
    int m_exitCode = -1;
    int m_signal = 0;
    QString m_event;
    QString m_text;
    qint64 m_ms = 0;
    QString m_out;
    QString m_err;
    qsizetype m_scanned = 0; // of m_out, read for the final event
};
