#pragma once

#include "HostLink.h"

#include <QList>

class VekDevice;

// A host link straight onto a device core, on the device's own clock: waits
// move the clock instead of sleeping.
class DirectLink : public HostLink
{
public:
    explicit DirectLink(VekDevice* device);
    void send(const QByteArray& message) override;
    bool next(QByteArray* message, int timeoutMs) override;
    bool reconnect(const QString& text, int timeoutMs) override;

    QList<QByteArray> received; // everything the device sent, in order

private:
    void collect();

    VekDevice* device;
    QList<QByteArray> inbox;
    bool portsGone = false;
    QString presented;
};
