#pragma once

#include "MidiBackend.h"

#include <QString>

#include <memory>
#include <vector>

// The MIDI port layer. Ports are numbered per direction from 0 in one list:
// virtual ports first, then the system's ports of every usable backend. Each
// listing call reads the backends afresh; a port is opened by its index in a
// listing together with the name seen there, so a list that changed in
// between can never open another port.
namespace platform {

// Backends that contribute ports; the default is all of them.
enum MidiBackendMask : unsigned {
    kMidiBackendVirtual = 0x1, // in-process ports registered by VirtualMidiDevice
    kMidiBackendSystem = 0x2,  // the system's MIDI services (ALSA, JACK, ...)
    kMidiBackendAll = kMidiBackendVirtual | kMidiBackendSystem,
};
void setMidiBackends(unsigned mask);
unsigned midiBackends();

struct MidiPortInfo
{
    QString name;
    QString backend; // "virtual", "ALSA", "JACK", ...
};

// One reading of every port of a direction, in index order.
std::vector<MidiPortInfo> midiOutList();
std::vector<MidiPortInfo> midiInList();

// Every backend the last listing used, with how it reached its system: the
// ports of a system that was not reached are not in that listing.
std::vector<MidiSystemStatus> midiSystems();

// Tells the backends that ports will be opened soon: what an open needs is
// made ahead, off the caller's thread. Returns at once.
void prepareMidiPorts();

// Null, with the reason in *error (when given), when the port can't be opened.
std::unique_ptr<MidiOut> openMidiOut(unsigned index, const QString& name, MidiError* error = nullptr);
// `sink` receives every whole message from the port until the returned object is destroyed.
std::unique_ptr<MidiIn> openMidiIn(unsigned index, const QString& name, MidiInSink* sink,
                                   MidiError* error = nullptr);

} // namespace platform
