#pragma once

#include "ThreadTimes.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

class CommandManager;
class DeviceSide;
class StallWatchApplication;

// Takes the device through a whole update the way the dialog does: the port
// check, identify, version check, update, restart. Records the transfer:
// from the meta data request to the confirmed checksum.
class UpdateDriver : public QObject
{
public:
    struct Result
    {
        bool ok = false;
        QString failure;
        double updateMs = 0;
        double transferMs = 0;
        double transferCpuMs = 0; // the updater's threads only
        int messages = 0;
        int progress = 0;
        double portCheckMs = 0; // the dialog's walk at start, first listing included
        QList<ThreadTimes::Share> transferThreads;
    };

    UpdateDriver(CommandManager* manager, DeviceSide* device, StallWatchApplication* app);

    // Runs the whole update in an event loop, at most timeoutMs.
    Result run(int timeoutMs);

private:
    void begin();
    void startTask(int task);
    void onRequest(int cmdId);
    void onDone(bool error, int reqId);
    void finish(bool ok, const QString& failure = QString());

    CommandManager* manager;
    DeviceSide* device;
    StallWatchApplication* app;
    Result result;
    int task = -1;
    int modelId = -1;
    bool transferStarted = false;
    bool transferEnded = false;
    qint64 markBefore = 0;
    qint64 markAfter = 0;
    ThreadTimes threadsBefore;
    double transferStart = 0;
    bool finished = false;
    QEventLoop* loop = nullptr;
};
