#pragma once

#include "DevicePorts.h"

#include <memory>

namespace platform {
class VirtualMidiDevice;
}

// The device's ports in the in-process registry of virtual ports, for tests.
class VirtualDevicePorts : public DevicePorts
{
public:
    VirtualDevicePorts();
    ~VirtualDevicePorts() override;
    void setReceiver(Receiver receiver) override;
    bool present(const QString& name, QString* why) override;
    void remove() override;
    bool send(const QByteArray& message) override;

private:
    Receiver receiver;
    std::unique_ptr<platform::VirtualMidiDevice> device;
};
