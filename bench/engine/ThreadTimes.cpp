/*
 * Reads per-thread CPU counters from /proc/self/task and subtracts two such snapshots. now() keys
 * the counters by thread id and notes which thread called it; since() is called on the later
 * snapshot and gets the earlier one.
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
    ThreadTimes times;
    times.caller = gettid();
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Thread thread;
        thread.name = QString::fromUtf8(readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm")).trimmed());
        // schedstat: nanoseconds on the CPU, then waiting, then time slices.
        thread.ns = readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        times.threads.insert(tid.toLongLong(), thread);
    }
    return times;
}

QList<ThreadTimes::Share> ThreadTimes::since(const ThreadTimes& before) const
{
    const QString processName = QString::fromUtf8(readFile(QStringLiteral("/proc/self/comm")).trimmed());
    QList<Share> shares;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        Share share;
        // A thread that is new since the earlier snapshot gets a default entry with 0 ns, so all
        // its time counts: 5000000 ns give 5 ms.
        share.ms = (it->ns - before.threads.value(it.key()).ns) / 1e6;
        // The id is compared first because the main thread normally carries the process name too,
        // and would otherwise be listed as unnamed.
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
