/*
 * Keeps at most one registered virtual MIDI device, passing what arrives on it to the receiver and
 * what send() is given out through it.
 */
#include "VirtualDevicePorts.h"

#include "DeviceConfig.h"
#include "VirtualMidiDevice.h"

VirtualDevicePorts::VirtualDevicePorts() = default;

VirtualDevicePorts::~VirtualDevicePorts()
{
    remove();
}

void VirtualDevicePorts::setReceiver(Receiver r)
{
    receiver = std::move(r);
}

bool VirtualDevicePorts::present(const QString& name, QString* why)
{
    // The assignment below builds the new device before destroying the old, so without this both
    // would exist at once.
    remove();
    device = std::make_unique<platform::VirtualMidiDevice>(name, DeviceConfig::hostOutputName(name),
                                                           [this](const std::vector<unsigned char>& m) {
        // Looked up per message, so setReceiver() also takes effect after present().
        if (receiver)
            receiver(QByteArray(reinterpret_cast<const char*>(m.data()), static_cast<qsizetype>(m.size())));
    });
    if (!device->isRegistered()) {
        *why = QStringLiteral("virtual port %1 could not be registered").arg(name);
        // Leaves send() returning false after a failed registration.
        device.reset();
        return false;
    }
    return true;
}

void VirtualDevicePorts::remove()
{
    device.reset();
}

bool VirtualDevicePorts::send(const QByteArray& message)
{
    return device && device->send(reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<std::size_t>(message.size()));
}
