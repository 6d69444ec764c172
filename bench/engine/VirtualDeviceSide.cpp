/*
 * Hosts a DeviceRunner on a worker thread and counts the incoming messages in its trace. The
 * constructor starts the thread, and start() and the destructor pass their work to it through
 * runOnDeviceThread(), which blocks until it is done. The counter is atomic because mark() reads
 * it from the caller's side.
 */
#include "VirtualDeviceSide.h"

#include "DeviceRunner.h"
#include "VirtualDevicePorts.h"

#include <QSemaphore>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kThreadCallMs = 10000;
constexpr int kDirectionColumn = 13; // "HH:mm:ss.zzz IN  F0 ..."
}

VirtualDeviceSide::VirtualDeviceSide(const DeviceConfig& deviceConfig) : config(deviceConfig)
{
    thread.setObjectName(QString::fromLatin1(kThreadName));
    context.moveToThread(&thread);
    thread.start();
}

VirtualDeviceSide::~VirtualDeviceSide()
{
    // The runner was created on the device thread and is deleted there, before quit() ends the
    // event loop that carries out such calls.
    runOnDeviceThread([this] {
        delete runner;
        runner = nullptr;
    });
    thread.quit();
    if (!thread.wait(kThreadCallMs)) {
        std::fprintf(stderr, "bench: the device thread did not end\n");
        std::_Exit(1);
    }
}

void VirtualDeviceSide::runOnDeviceThread(const std::function<void()>& fn)
{
    QSemaphore done;
    QMetaObject::invokeMethod(&context, [&] {
        fn();
        done.release();
    });
    if (done.tryAcquire(1, kThreadCallMs))
        return;
    // The call still refers to this frame: there is no safe way on.
    std::fprintf(stderr, "bench: the device thread did not answer in %d ms\n", kThreadCallMs);
    std::_Exit(1);
}

bool VirtualDeviceSide::start(QString* why)
{
    bool shown = false;
    runOnDeviceThread([&] {
        runner = new DeviceRunner(VekDevice(config), std::make_unique<VirtualDevicePorts>());
        runner->setTraceSink([this](const QString& line) {
            // The time stamp takes 12 characters and a space follows, so the direction starts at
            // index 13.
            if (line.mid(kDirectionColumn, 2) == QLatin1String("IN"))
                ++received;
        });
        shown = runner->start(why);
    });
    return shown;
}
