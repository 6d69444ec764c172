#pragma once

#include <QList>
#include <QMap>
#include <QString>

// CPU time of every thread of this process, from the scheduler's own
// nanosecond counts, to tell where the process's CPU time goes.
class ThreadTimes
{
public:
    // Reads the counts now.
    static ThreadTimes now();

    struct Share
    {
        QString name;
        double ms = 0;
    };
    // The CPU each thread used since `before`, largest first; the calling
    // thread is named "GUI", threads without a name of their own "unnamed".
    QList<Share> since(const ThreadTimes& before) const;

private:
    struct Thread
    {
        QString name;
        qint64 ns = 0;
    };
    QMap<qint64, Thread> threads;
    qint64 caller = 0;
};
