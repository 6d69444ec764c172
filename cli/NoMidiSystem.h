#pragma once

#include "MidiSystemStatus.h"

#include <QString>

#include <vector>

// The end of a command that had no MIDI system to look for a device in.
namespace noMidiSystem {

// The status line.
QString status();
// The whole message: the status line, then each system and what it said.
QString detail(const std::vector<platform::MidiSystemStatus>& systems);

} // namespace noMidiSystem
