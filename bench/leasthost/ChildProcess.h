#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A program the bench measures, started without Qt's process machinery in
// between: its start is taken just before the spawn, and its end comes with
// the CPU time of all of its threads (ended ones too) from the system.
class ChildProcess
{
public:
    ~ChildProcess();

    // Starts it with its output in `outputFile`; false with the reason.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& outputFile, QString* why);
    pid_t processId() const { return pid; }
    // Steady-clock nanoseconds just before the spawn.
    qint64 startNs() const { return startedNs; }
    // Whether it has ended; reaps it when it has.
    bool ended();
    // Ends it (SIGKILL) and reaps it, when it still runs.
    void kill();
    // Once ended: its exit status as waitpid gives it, its CPU time (user
    // and system) and the steady-clock nanoseconds when it was seen to end.
    int status() const { return exitStatus; }
    bool succeeded() const;
    double cpuMs() const { return usedCpuMs; }
    qint64 endNs() const { return endedNs; }

    static qint64 steadyNs();

private:
    pid_t pid = 0;
    qint64 startedNs = 0;
    qint64 endedNs = 0;
    int exitStatus = 0;
    double usedCpuMs = 0;
};
