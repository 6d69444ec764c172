#pragma once

#include "MidiTypes.h"

#include <QString>

#include <vector>

// The MIDI port layer. Ports are numbered per direction from 0; the list is
// read live at every call, virtual ports first, then the system's ports of
// every usable backend. Opening, sending and receiving follow one pattern for
// every backend: completion of a sent buffer and arrival of a received one are
// reported through the callback on a thread of the port's own.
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

unsigned midiOutCount();
unsigned midiInCount();
MidiResult midiOutInfo(unsigned index, MidiPortInfo* info);
MidiResult midiInInfo(unsigned index, MidiPortInfo* info);
// One reading of every port of a direction, in index order.
std::vector<MidiPortInfo> midiOutList();
std::vector<MidiPortInfo> midiInList();

// Output. A prepared header given to midiOutSendLong comes back through the
// callback as OutDone; until then it stays in the layer's hands.
MidiResult midiOutOpen(MidiOutHandle* handle, unsigned index, MidiOutCallback callback, std::uintptr_t instance);
MidiResult midiOutPrepare(MidiOutHandle handle, MidiHeader* header);
MidiResult midiOutUnprepare(MidiOutHandle handle, MidiHeader* header);
MidiResult midiOutSendLong(MidiOutHandle handle, MidiHeader* header);
// Waits (bounded) until every header handed over has come back as OutDone.
MidiResult midiOutReset(MidiOutHandle handle);
// Fails with StillPlaying while a header is in the layer's hands. After a
// successful close no callback of this handle runs any more.
MidiResult midiOutClose(MidiOutHandle handle);

// Input. System Exclusive data fills the added buffers one message at a time
// (a message longer than a buffer continues in the next ones); each filled
// buffer comes back as InLongData. Data that arrives while started but with no
// buffer added is kept (up to kMidiInPendingLimit messages) and goes into the
// next buffers added. Other messages arrive as InData.
inline constexpr int kMidiInPendingLimit = 64;
MidiResult midiInOpen(MidiInHandle* handle, unsigned index, MidiInCallback callback, std::uintptr_t instance);
MidiResult midiInPrepare(MidiInHandle handle, MidiHeader* header);
MidiResult midiInUnprepare(MidiInHandle handle, MidiHeader* header);
MidiResult midiInAddBuffer(MidiInHandle handle, MidiHeader* header);
MidiResult midiInStart(MidiInHandle handle);
MidiResult midiInStop(MidiInHandle handle);
// Stops input and hands every added buffer back (bytesRecorded 0) through the
// callback; returns when those callbacks have run (bounded).
MidiResult midiInReset(MidiInHandle handle);
// Fails with StillPlaying while buffers are added. After a successful close no
// callback of this handle runs any more.
MidiResult midiInClose(MidiInHandle handle);

} // namespace platform
