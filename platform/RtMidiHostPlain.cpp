#include "RtMidiHost.h"

namespace platform {

// WinMM and CoreMIDI are part of their systems and print nothing of their own.
void RtMidiHost::silenceClientLibraries() {}

bool RtMidiHost::serviceReachable(RtMidi::Api)
{
    return true;
}

} // namespace platform
