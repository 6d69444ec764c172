#pragma once

#include <QString>
#include <QtGlobal>

// The emulated device the bench updates, wherever it runs. The bench marks
// two moments on the GUI thread and later asks how many messages the device
// received between them.
class DeviceSide
{
public:
    virtual ~DeviceSide() = default;
    // Shows the device's ports; false with the reason when they don't show.
    virtual bool start(QString* why) = 0;
    virtual qint64 mark() = 0;
    virtual int messagesBetween(qint64 from, qint64 to) = 0;

    // Threads of a device inside this process carry this name (threads they
    // start inherit it), so that their CPU time is left out of the updater's.
    static constexpr char kThreadName[] = "bench device";
};
