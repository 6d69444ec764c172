#pragma once

#include <QString>

#include <vector>

namespace platform {

// What became of the last attempt to reach one MIDI system. Only Open means
// the system answered; it may still show no ports.
enum class MidiSystemState {
    Open,
    NoServer,           // no server runs (JACK)
    ServerNotAnswering, // a server took the connection but did not answer in time
    NoDevice,           // the system's device file is not there (the ALSA sequencer)
    DeviceRefused,      // the device file is there and may not be opened
    OpenFailed,         // anything else
};

struct MidiSystemStatus
{
    QString name;    // "ALSA", "JACK", "virtual", ...
    MidiSystemState state = MidiSystemState::Open;
    QString where;   // the device file, the server's name; empty when none
    QString osError; // the system's own words for the failure, when it gave any
};

// True when at least one system answered.
bool anyMidiSystemOpen(const std::vector<MidiSystemStatus>& systems);

// "JACK: no server is running (server \"default\")": one line per system, the
// same words in every program and in the trace.
QString midiSystemText(const MidiSystemStatus& status);

} // namespace platform
