#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace platform {

// The device side of an in-process MIDI port pair, for tests and the device
// emulator. Registering puts `hostInputName` into the host's input list and
// `hostOutputName` into its output list (both in front of the system ports);
// unregistering (or destroying the object) takes them out again, and host
// handles open on them then send and receive nothing.
//
//   VirtualMidiDevice dev("Arvendale VEK-ST 3-1", [&](const std::vector<unsigned char>& msg) {
//       dev.send(replyTo(msg));                  // runs on the device's own thread
//   });
//
// Host -> device: every whole message the host sends reaches `receiver` on a
// thread of the device's own, in order. Without a receiver the messages are
// queued (up to kInboxLimit, the oldest dropped first) for takeReceived().
// Device -> host: send() hands one whole message to every host input open on
// the port, on the calling thread, and returns once they have taken it.
// Callable from any thread, the receiver included, but not from a host sink.
//
// Never unregister or destroy the object from inside its own receiver.
class VirtualMidiDevice
{
public:
    using Receiver = std::function<void(const std::vector<unsigned char>& message)>;
    static constexpr std::size_t kInboxLimit = 4096;

    // The same name in both lists, as a USB device shows itself.
    explicit VirtualMidiDevice(const QString& name, Receiver receiver = {});
    VirtualMidiDevice(const QString& hostInputName, const QString& hostOutputName, Receiver receiver = {});
    ~VirtualMidiDevice(); // unregister()

    VirtualMidiDevice(const VirtualMidiDevice&) = delete;
    VirtualMidiDevice& operator=(const VirtualMidiDevice&) = delete;

    bool isRegistered() const;
    // Takes the ports out of the lists; returns when the receiver no longer
    // runs. False when already unregistered or called from the receiver.
    bool unregister();

    // True when at least one host input was open to take the message.
    bool send(const unsigned char* data, std::size_t length);
    bool send(const std::vector<unsigned char>& message);

    // Without a receiver: the oldest message the host sent, waiting at most
    // timeoutMs. False on time-out or once unregistered and empty.
    bool takeReceived(std::vector<unsigned char>* message, int timeoutMs);

    // Host handles open on this device's ports right now.
    int hostInputsOpen() const;
    int hostOutputsOpen() const;

private:
    int id;
};

} // namespace platform
