#pragma once

#include "CallbackThread.h"
#include "MidiTypes.h"

#include <mutex>

namespace platform {

// What an open input and an open output handle share: the header rules, the
// closed state and the callback thread.
class MidiPort
{
public:
    MidiResult prepare(MidiHeader* header);
    MidiResult unprepare(MidiHeader* header);

protected:
    MidiPort() = default;
    ~MidiPort() = default;

    // Under mutex: may this header be handed to the port now?
    MidiResult checkHandOverLocked(const MidiHeader* header) const;
    static void markInQueue(MidiHeader* header);
    static void markDone(MidiHeader* header);

    std::mutex mutex; // guards closed, the derived state and the flags of headers given to the port
    bool closed = false;
    CallbackThread worker;
};

} // namespace platform
