#pragma once

#include "MidiBackend.h"

#include <memory>
#include <vector>

namespace platform {

// The system's MIDI backends this build was configured with (VEK_MIDI_* in
// CMake) that can work on this machine, in the order they list their ports.
std::vector<std::unique_ptr<MidiBackend>> createSystemMidiBackends();

} // namespace platform
