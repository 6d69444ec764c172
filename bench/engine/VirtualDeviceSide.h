#pragma once

#include "DeviceConfig.h"
#include "DeviceSide.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

class DeviceRunner;

// The emulator core on in-process virtual ports, on a thread of its own so
// that its work stays off the updater's GUI thread.
class VirtualDeviceSide : public DeviceSide
{
public:
    explicit VirtualDeviceSide(const DeviceConfig& config);
    ~VirtualDeviceSide() override;

    bool start(QString* why) override;
    qint64 mark() override { return received.load(); }
    int messagesBetween(qint64 from, qint64 to) override { return static_cast<int>(to - from); }

private:
    // Runs fn on the device thread and waits for it (bounded: the bench ends
    // when the thread does not answer).
    void runOnDeviceThread(const std::function<void()>& fn);

    DeviceConfig config;
    QThread thread;
    QObject context; // lives on the device thread
    DeviceRunner* runner = nullptr;
    std::atomic<qint64> received{0};
};
