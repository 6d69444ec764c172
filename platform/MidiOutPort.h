#pragma once

#include "MidiBackend.h"
#include "MidiPort.h"

#include <memory>
#include <mutex>

namespace platform {

// One open output handle: hands headers to its backend connection on its own
// callback thread and reports each one back as OutDone.
class MidiOutPort : public MidiPort
{
public:
    MidiOutPort(MidiOutHandle handle, std::unique_ptr<MidiOutConnection> connection, MidiOutCallback callback,
                std::uintptr_t instance);
    ~MidiOutPort();

    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;

    MidiResult sendLong(MidiHeader* header);
    MidiResult reset();
    MidiResult close();

private:
    void notify(MidiMessage message, std::uintptr_t param1);

    const MidiOutHandle handle;
    const MidiOutCallback callback;
    const std::uintptr_t instance;
    std::unique_ptr<MidiOutConnection> connection;
    int inFlight = 0; // guarded by mutex
};

} // namespace platform
