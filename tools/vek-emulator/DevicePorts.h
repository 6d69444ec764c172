#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Where a device shows its MIDI port pair. One backend per transport; a
// backend calls the receiver for every whole message the host sends, on any
// thread of its own.
class DevicePorts
{
public:
    using Receiver = std::function<void(const QByteArray& message)>;

    virtual ~DevicePorts() = default;
    virtual void setReceiver(Receiver receiver) = 0;
    // Shows a port pair under name; false with the reason when it cannot.
    virtual bool present(const QString& name, QString* why) = 0;
    // Takes the port pair away; nothing is received afterwards.
    virtual void remove() = 0;
    // Sends one whole message to the host; false when no port is there.
    virtual bool send(const QByteArray& message) = 0;
};
