#pragma once

#include "ThreadTimes.h"
#include "UpdateView.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>

class DeviceSide;
class StallWatchApplication;
class UpdateSequence;

// Takes the device through a whole update with the window's own sequence:
// the port check, identify, version check, update, restart, with Start
// pressed whatever the versions say. Records the transfer: from the meta
// data request to the confirmed checksum.
class UpdateDriver : public QObject, public UpdateView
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
        double portCheckMs = 0; // the port check at start and the opening of the pair it found
        QList<ThreadTimes::Share> transferThreads;
    };

    UpdateDriver(DeviceSide* device, StallWatchApplication* app);
    ~UpdateDriver() override;

    // Runs the whole update in an event loop, at most timeoutMs.
    Result run(int timeoutMs);

    // UpdateView
    void phaseChanged(Phase phase) override;
    void modelIdentified(int, int) override {}
    void versionsRead(const QString&, const QString&) override {}
    void progressChanged(int value, int) override { result.progress = value; }
    void updateOffered(Offer why) override;
    bool ask(Question) override { return true; }
    void otherDevicesConnected(int) override {}
    void otherDeviceInUpdateMode(const QString&, const QString&) override {}
    void runEnded(End end) override;

private:
    void begin();
    void finish(bool ok, const QString& failure = QString());

    DeviceSide* device;
    StallWatchApplication* app;
    UpdateSequence* sequence;
    Result result;
    bool transferStarted = false;
    bool transferEnded = false;
    qint64 markBefore = 0;
    qint64 markAfter = 0;
    ThreadTimes threadsBefore;
    double transferStart = 0;
    QElapsedTimer portCheck;
    bool finished = false;
    QEventLoop* loop = nullptr;
};
