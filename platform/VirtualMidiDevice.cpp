/*
 * Forwards the calls on a device object to the one VirtualMidiBackend, together with the id that
 * registration returned. The object holds no other state: once unregistered, its id is no longer
 * found, so the queries answer false or 0 and sending fails.
 */
#include "VirtualMidiDevice.h"

#include "VirtualMidiBackend.h"

namespace platform {

VirtualMidiDevice::VirtualMidiDevice(const QString& name, Receiver receiver)
    : VirtualMidiDevice(name, name, std::move(receiver))
{
}

VirtualMidiDevice::VirtualMidiDevice(const QString& hostInputName, const QString& hostOutputName,
                                     Receiver receiver)
    : id(VirtualMidiBackend::instance().registerDevice(hostInputName, hostOutputName, std::move(receiver)))
{
}

VirtualMidiDevice::~VirtualMidiDevice()
{
    // Harmless after an explicit unregister(): the id is no longer found and the call just returns
    // false.
    unregister();
}

bool VirtualMidiDevice::isRegistered() const
{
    return VirtualMidiBackend::instance().isRegistered(id);
}

bool VirtualMidiDevice::unregister()
{
    return VirtualMidiBackend::instance().unregisterDevice(id);
}

bool VirtualMidiDevice::send(const unsigned char* data, std::size_t length)
{
    return VirtualMidiBackend::instance().sendToHost(id, data, length);
}

bool VirtualMidiDevice::send(const std::vector<unsigned char>& message)
{
    // An empty vector has length 0, which sendToHost() refuses with false.
    return send(message.data(), message.size());
}

bool VirtualMidiDevice::takeReceived(std::vector<unsigned char>* message, int timeoutMs)
{
    return VirtualMidiBackend::instance().takeFromHost(id, message, timeoutMs);
}

int VirtualMidiDevice::hostInputsOpen() const
{
    return VirtualMidiBackend::instance().hostInputsOpen(id);
}

int VirtualMidiDevice::hostOutputsOpen() const
{
    return VirtualMidiBackend::instance().hostOutputsOpen(id);
}

} // namespace platform
