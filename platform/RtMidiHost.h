#pragma once

#include "MidiSystemStatus.h"

#include <RtMidi.h>

namespace platform {

// What RtMidi's APIs need from the system beside RtMidi itself. One source file
// per system, chosen by CMake: RtMidiHostAlsa.cpp where the ALSA sequencer is
// built, RtMidiHostPlain.cpp elsewhere.
class RtMidiHost
{
public:
    // Keeps the client libraries under RtMidi from printing; once per process.
    static void silenceClientLibraries();
    // Whether the system service behind a compiled API can be reached now,
    // and what stood in the way when it cannot; the name is left to the caller.
    static MidiSystemStatus reach(RtMidi::Api api);
};

} // namespace platform
