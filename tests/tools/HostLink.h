#pragma once

#include <QByteArray>
#include <QString>

// The host's end of a device connection, for a scripted update. Waits are in
// the device's milliseconds; a link may run them on a simulated clock.
class HostLink
{
public:
    virtual ~HostLink() = default;
    virtual void send(const QByteArray& message) = 0;
    // The next message from the device; false when none comes within timeoutMs.
    virtual bool next(QByteArray* message, int timeoutMs) = 0;
    // Waits until the device's ports are gone and ports whose name contains
    // `text` are back; false when that does not happen within timeoutMs.
    virtual bool reconnect(const QString& text, int timeoutMs) = 0;
};
