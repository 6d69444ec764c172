#pragma once

#include "CommandManager.h"
#include "TraceCategory.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <functional>

// Turns the trace on and collects the debug lines written while it lives, from any thread.
class TraceLog
{
public:
    TraceLog()
    {
        QMutexLocker lock(&mutex);
        current = this;
        previous = qInstallMessageHandler(&TraceLog::handle);
        platform::setTraceEnabled(true);
    }
    ~TraceLog()
    {
        QMutexLocker lock(&mutex);
        platform::setTraceEnabled(false);
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    QStringList lines()
    {
        QMutexLocker lock(&mutex);
        return collected;
    }
    int count(const QString& line) { return lines().count(line); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        QMutexLocker lock(&mutex);
        if (current != nullptr)
            current->collected << text;
    }
    static inline TraceLog* current = nullptr;
    static inline QMutex mutex;
    QtMessageHandler previous = nullptr;
    QStringList collected;
};

struct Report {
    bool error;
    int reqId;
    bool operator==(const Report& o) const { return error == o.error && reqId == o.reqId; }
};

inline char* toString(const Report& r)
{
    return qstrdup(qPrintable(QStringLiteral("%1%2").arg(r.error ? "NG " : "OK ").arg(r.reqId)));
}

// Everything the command manager tells a listener, with the time of each
// request and report; `answer` (none: 0) is written back to every report.
class CommandManagerProbe : public QObject
{
public:
    explicit CommandManagerProbe(CommandManager* manager)
    {
        clock.start();
        connect(manager, &CommandManager::commandDone, this,
                [this](bool error, int reqId, int* result) {
                    done.append({error, reqId});
                    doneAt.append(clock.elapsed());
                    if (result != nullptr && answer)
                        *result = answer(error, reqId);
                },
                Qt::DirectConnection);
        connect(manager, &CommandManager::commandRequest, this,
                [this](int cmdId) {
                    requests.append(cmdId);
                    requestAt.append(clock.elapsed());
                },
                Qt::DirectConnection);
        connect(manager, &CommandManager::progressValueChanged, this, [this](int value) { progress.append(value); });
    }

    void clear()
    {
        done.clear();
        doneAt.clear();
        requests.clear();
        requestAt.clear();
        progress.clear();
        clock.restart();
    }

    // The last report ends a task: a failure, or the success that finishes it.
    bool finished(int lastStep) const
    {
        return !done.isEmpty() && (done.last().error || done.last() == Report{false, lastStep});
    }

    std::function<int(bool, int)> answer;
    QElapsedTimer clock;
    QList<Report> done;
    QList<qint64> doneAt;
    QList<int> requests;
    QList<qint64> requestAt;
    QList<int> progress;
};

// Whether the search of a version check opens a pair, as the window's checks do:
// the first report tells. The check's version request goes out on the pair.
inline bool opensPortPair(CommandManager& manager)
{
    bool opened = false;
    bool told = false;
    const QMetaObject::Connection seen = QObject::connect(
        &manager, &CommandManager::commandDone, &manager,
        [&](bool error, int reqId, int*) {
            if (!told && reqId == eCmd_PortSearch)
                opened = !error;
            told = true;
        },
        Qt::DirectConnection);
    manager.startTask(eTask_VersionCheck);
    QObject::disconnect(seen);
    return opened;
}
