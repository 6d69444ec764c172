#pragma once

#include "MidiBackend.h"
#include "MidiPort.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// One open input handle: fills the added buffers with the messages its
// backend connection delivers and hands them back on its own callback thread.
class MidiInPort : public MidiPort, public MidiInSink
{
public:
    MidiInPort(MidiInHandle handle, MidiInCallback callback, std::uintptr_t instance);
    ~MidiInPort() override;

    MidiInPort(const MidiInPort&) = delete;
    MidiInPort& operator=(const MidiInPort&) = delete;

    // Set once, right after construction, before start.
    void attach(std::unique_ptr<MidiInConnection> connection);

    MidiResult addBuffer(MidiHeader* header);
    MidiResult start();
    MidiResult stop();
    MidiResult reset();
    MidiResult close();

    void deliver(const unsigned char* data, std::size_t length) override;

private:
    struct Pending
    {
        std::vector<unsigned char> bytes;
        std::size_t offset = 0;
    };

    void fillBuffersLocked();
    void returnLocked(MidiHeader* header);
    void notify(MidiMessage message, std::uintptr_t param1, std::uintptr_t param2);
    std::uintptr_t elapsedMs() const;

    const MidiInHandle handle;
    const MidiInCallback callback;
    const std::uintptr_t instance;
    const std::chrono::steady_clock::time_point opened;
    std::unique_ptr<MidiInConnection> connection;
    // Guarded by mutex.
    bool started = false;
    std::deque<MidiHeader*> buffers;
    std::deque<Pending> pending;
};

} // namespace platform
