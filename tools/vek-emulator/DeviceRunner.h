#pragma once

#include "VekDevice.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

class DevicePorts;

// Runs a device core in real time on the thread it lives in: takes the host's
// messages from the ports, moves the device's clock along with the wall clock
// (durations scaled by platform::scaledMs) and carries out its outputs.
class DeviceRunner : public QObject
{
    Q_OBJECT
public:
    using TraceSink = std::function<void(const QString& line)>;

    DeviceRunner(const VekDevice& device, std::unique_ptr<DevicePorts> ports, QObject* parent = nullptr);
    ~DeviceRunner() override;

    // Every message in and out as a time-stamped hex line, and the device's
    // own log lines. Default: qInfo.
    void setTraceSink(TraceSink sink);
    // Shows the device's ports; false with the reason when they cannot be shown.
    bool start(QString* why);
    // Takes the ports away for good.
    void stop();

    VekDevice& device() { return core; }
    bool portsShown() const { return shown; }

signals:
    void portsPresented(const QString& name);
    void portsRemoved();
    void messageSent(const QByteArray& message);

protected:
    void customEvent(QEvent* event) override;

private:
    static const QEvent::Type kInputEvent; // "messages wait in the inbox"
    void deliver(const QByteArray& message); // on the runner's thread
    void catchUp();
    void carryOut();
    // Shows the ports, and tries again a few times when the MIDI system
    // refuses them (a loaded JACK server can fail a port's registration).
    void present(const QString& name, int attempt);
    void trace(const char* direction, const QString& text);

    VekDevice core;
    std::unique_ptr<DevicePorts> ports;
    TraceSink sink;
    QElapsedTimer wall;
    QTimer timer;
    bool shown = false;
    bool stopped = false;
    int showing = 0; // counts the device's showings and removals: a retry is for its own showing only
    std::mutex inboxMutex; // guards inbox and wakePosted
    QList<QByteArray> inbox;
    bool wakePosted = false;
};
