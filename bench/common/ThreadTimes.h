#pragma once

#include <QList>
#include <QMap>
#include <QString>

// CPU time of every thread of this process, from the scheduler's own
// nanosecond counts, to tell where the process's CPU time goes.
class ThreadTimes
{
public:
    // Reads the counts now, of this process or of another one's.
    static ThreadTimes now();
    static ThreadTimes of(qint64 processId);

    struct Share
    {
        QString name;
        double ms = 0;
    };
    // The CPU each thread used since `before`, largest first; the calling
    // thread (another process's main thread) is named "GUI", threads
    // without a name of their own "unnamed".
    QList<Share> since(const ThreadTimes& before) const;

    // Threads (by id) that run now and did not at `before`.
    QList<qint64> startedSince(const ThreadTimes& before) const;
    // CPU time of one thread in nanoseconds; -1 when it did not run or its
    // count could not be read.
    qint64 cpuNs(qint64 threadId) const;
    // Of all threads that run now, in nanoseconds.
    qint64 totalNs() const;

private:
    struct Thread
    {
        QString name;
        qint64 ns = 0;
    };
    QMap<qint64, Thread> threads;
    qint64 caller = 0;
    QString processName;
};
