/*
 * Takes snapshots of per-thread CPU counters from /proc and compares them. of() builds a snapshot
 * keyed by thread id, and now() does so for this process. To measure a period, take one before and
 * one after, then call since() on the later; a thread that ended in between is missing from it,
 * and so is its time.
 */
#include "ThreadTimes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <unistd.h>

namespace {
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

ThreadTimes ThreadTimes::now()
{
    ThreadTimes times = of(getpid());
    // of() assumed the main thread; the thread that takes the snapshot may be another.
    times.caller = gettid();
    return times;
}

ThreadTimes ThreadTimes::of(qint64 processId)
{
    ThreadTimes times;
    // On Linux the main thread's id equals the process id.
    times.caller = processId;
    const QString process = QStringLiteral("/proc/%1").arg(processId);
    times.processName = QString::fromUtf8(readFile(process + QStringLiteral("/comm")).trimmed());
    const QString tasks = process + QStringLiteral("/task");
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Thread thread;
        thread.name = QString::fromUtf8(readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm")).trimmed());
        // schedstat: nanoseconds on the CPU, then waiting, then time slices.
        bool read = false;
        thread.ns = readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"))
                        .split(' ')
                        .value(0)
                        .toLongLong(&read);
        // A failed conversion leaves 0, which would look like a thread that has not run yet; -1
        // keeps the two apart.
        if (!read)
            thread.ns = -1;
        times.threads.insert(tid.toLongLong(), thread);
    }
    return times;
}

QList<ThreadTimes::Share> ThreadTimes::since(const ThreadTimes& before) const
{
    QList<Share> shares;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        Share share;
        // A count that could not be read adds nothing.
        const qint64 then = std::max<qint64>(0, before.threads.value(it.key()).ns);
        // A thread absent from `before` starts from 0, so its whole time counts. 5500000 ns now
        // against 2000000 then gives 3.5 ms.
        share.ms = (std::max<qint64>(0, it->ns) - then) / 1e6;
        // The caller is tested first because the main thread carries the process's name too. Other
        // threads inherit their creator's name, so that name marks one never given its own.
        if (it.key() == caller)
            share.name = QStringLiteral("GUI");
        else if (it->name == processName)
            share.name = QStringLiteral("unnamed");
        else
            share.name = it->name;
        shares.append(share);
    }
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.ms > b.ms; });
    return shares;
}

QList<qint64> ThreadTimes::startedSince(const ThreadTimes& before) const
{
    QList<qint64> started;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        if (!before.threads.contains(it.key()))
            started.append(it.key());
    }
    return started;
}

qint64 ThreadTimes::cpuNs(qint64 threadId) const
{
    // The explicit -1 is needed because a default Thread would report 0 for an unknown id.
    return threads.value(threadId, Thread{QString(), -1}).ns;
}

qint64 ThreadTimes::totalNs() const
{
    qint64 total = 0;
    // Unreadable counts are -1 and must not reduce the sum.
    for (const Thread& thread : threads)
        total += std::max<qint64>(0, thread.ns);
    return total;
}
