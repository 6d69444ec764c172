#include "Midi.h"

#include "MidiInPort.h"
#include "MidiOutPort.h"
#include "MidiSystem.h"

namespace platform {
namespace {

template <typename Call>
MidiResult withOut(MidiOutHandle handle, Call call)
{
    std::shared_ptr<MidiOutPort> port = MidiSystem::instance().findOut(handle);
    return port ? call(*port) : MidiResult::InvalidHandle;
}

template <typename Call>
MidiResult withIn(MidiInHandle handle, Call call)
{
    std::shared_ptr<MidiInPort> port = MidiSystem::instance().findIn(handle);
    return port ? call(*port) : MidiResult::InvalidHandle;
}

} // namespace

void setMidiBackends(unsigned mask) { MidiSystem::instance().setBackends(mask); }
unsigned midiBackends() { return MidiSystem::instance().backends(); }

unsigned midiOutCount() { return MidiSystem::instance().outCount(); }
unsigned midiInCount() { return MidiSystem::instance().inCount(); }
MidiResult midiOutInfo(unsigned index, MidiPortInfo* info) { return MidiSystem::instance().outInfo(index, info); }
MidiResult midiInInfo(unsigned index, MidiPortInfo* info) { return MidiSystem::instance().inInfo(index, info); }
std::vector<MidiPortInfo> midiOutList() { return MidiSystem::instance().infoList(true); }
std::vector<MidiPortInfo> midiInList() { return MidiSystem::instance().infoList(false); }

MidiResult midiOutOpen(MidiOutHandle* handle, unsigned index, MidiOutCallback callback, std::uintptr_t instance)
{
    return MidiSystem::instance().openOut(handle, index, callback, instance);
}

MidiResult midiOutPrepare(MidiOutHandle handle, MidiHeader* header)
{
    return withOut(handle, [&](MidiOutPort& port) { return port.prepare(header); });
}

MidiResult midiOutUnprepare(MidiOutHandle handle, MidiHeader* header)
{
    return withOut(handle, [&](MidiOutPort& port) { return port.unprepare(header); });
}

MidiResult midiOutSendLong(MidiOutHandle handle, MidiHeader* header)
{
    return withOut(handle, [&](MidiOutPort& port) { return port.sendLong(header); });
}

MidiResult midiOutReset(MidiOutHandle handle)
{
    return withOut(handle, [](MidiOutPort& port) { return port.reset(); });
}

MidiResult midiOutClose(MidiOutHandle handle) { return MidiSystem::instance().closeOut(handle); }

MidiResult midiInOpen(MidiInHandle* handle, unsigned index, MidiInCallback callback, std::uintptr_t instance)
{
    return MidiSystem::instance().openIn(handle, index, callback, instance);
}

MidiResult midiInPrepare(MidiInHandle handle, MidiHeader* header)
{
    return withIn(handle, [&](MidiInPort& port) { return port.prepare(header); });
}

MidiResult midiInUnprepare(MidiInHandle handle, MidiHeader* header)
{
    return withIn(handle, [&](MidiInPort& port) { return port.unprepare(header); });
}

MidiResult midiInAddBuffer(MidiInHandle handle, MidiHeader* header)
{
    return withIn(handle, [&](MidiInPort& port) { return port.addBuffer(header); });
}

MidiResult midiInStart(MidiInHandle handle)
{
    return withIn(handle, [](MidiInPort& port) { return port.start(); });
}

MidiResult midiInStop(MidiInHandle handle)
{
    return withIn(handle, [](MidiInPort& port) { return port.stop(); });
}

MidiResult midiInReset(MidiInHandle handle)
{
    return withIn(handle, [](MidiInPort& port) { return port.reset(); });
}

MidiResult midiInClose(MidiInHandle handle) { return MidiSystem::instance().closeIn(handle); }

} // namespace platform
