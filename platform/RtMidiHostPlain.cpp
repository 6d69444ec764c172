#include "RtMidiHost.h"

namespace platform {

// WinMM and CoreMIDI are part of their systems and print nothing of their own.
void RtMidiHost::silenceClientLibraries() {}

MidiSystemStatus RtMidiHost::reach(RtMidi::Api)
{
    return {};
}

} // namespace platform
