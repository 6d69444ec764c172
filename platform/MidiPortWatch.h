#pragma once

#include <functional>

namespace platform {

// Tells that MIDI ports have appeared, where the MIDI system says so: JACK's
// port registrations and the in-process virtual ports. ALSA through RtMidi
// gives no such news; there only a search of one's own finds new ports.
//
// The callback runs on a thread of the backend (never a real-time one) and
// may run for several ports at once: it must hand the news over and return
// at once, and must not make or destroy a watch.
class MidiPortWatch
{
public:
    explicit MidiPortWatch(std::function<void()> portsAppeared);
    // Once it has returned, the callback is not running and never runs again.
    ~MidiPortWatch();

    MidiPortWatch(const MidiPortWatch&) = delete;
    MidiPortWatch& operator=(const MidiPortWatch&) = delete;

    // Backends: ports of another client or device appeared.
    static void announce();

private:
    const std::function<void()> callback;
};

} // namespace platform
