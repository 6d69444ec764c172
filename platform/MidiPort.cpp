/*
 * Moves a buffer header through its states by flags: prepare() makes it eligible, markInQueue()
 * gives it to the port, markDone() returns it. It stays prepared over repeated trips until
 * unprepare(). prepare() and unprepare() lock the mutex themselves, so they must not be called
 * with it held.
 */
#include "MidiPort.h"

namespace platform {
namespace {
bool usable(const MidiHeader* header)
{
    return header != nullptr && header->data != nullptr && header->bufferLength != 0;
}
}

MidiResult MidiPort::prepare(MidiHeader* header)
{
    if (!usable(header))
        return MidiResult::InvalidParam;
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
        return MidiResult::InvalidHandle;
    if (header->flags & kMidiHeaderInQueue)
        return MidiResult::StillPlaying;
    // Preparing a header again is allowed and clears a leftover done flag.
    header->flags = (header->flags | kMidiHeaderPrepared) & ~kMidiHeaderDone;
    return MidiResult::Ok;
}

MidiResult MidiPort::unprepare(MidiHeader* header)
{
    // Data and length are not checked, so a header whose buffer is already released can still be
    // unprepared.
    if (header == nullptr)
        return MidiResult::InvalidParam;
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
        return MidiResult::InvalidHandle;
    if (header->flags & kMidiHeaderInQueue)
        return MidiResult::StillPlaying;
    header->flags &= ~kMidiHeaderPrepared;
    return MidiResult::Ok;
}

MidiResult MidiPort::checkHandOverLocked(const MidiHeader* header) const
{
    // Comes first because the flag tests below read through the pointer.
    if (!usable(header))
        return MidiResult::InvalidParam;
    if (closed)
        return MidiResult::InvalidHandle;
    if (!(header->flags & kMidiHeaderPrepared))
        return MidiResult::Unprepared;
    if (header->flags & kMidiHeaderInQueue)
        return MidiResult::StillPlaying;
    return MidiResult::Ok;
}

void MidiPort::markInQueue(MidiHeader* header)
{
    header->flags = (header->flags | kMidiHeaderInQueue) & ~kMidiHeaderDone;
}

void MidiPort::markDone(MidiHeader* header)
{
    header->flags = (header->flags | kMidiHeaderDone) & ~kMidiHeaderInQueue;
}

} // namespace platform
