/*
 * Joins the ports of several backends into one output list and one input list, and keeps the open
 * ports in tables keyed by a 64-bit handle. Two locks split the state: one for the lazily made
 * backends, one for the handle tables; the atomic mask belongs to neither. Ports are shared, so
 * one returned by a find call stays alive for its caller even if its table entry goes meanwhile.
 */
#pragma once

#include "Midi.h"
#include "MidiBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class MidiInPort;
class MidiOutPort;

// Behind the free functions of Midi.h: the active backends, the joined port
// lists and the table of open handles.
class MidiSystem
{
public:
    static MidiSystem& instance();

    void setBackends(unsigned mask);
    unsigned backends() const;

    unsigned outCount();
    unsigned inCount();
    MidiResult outInfo(unsigned index, MidiPortInfo* info);
    MidiResult inInfo(unsigned index, MidiPortInfo* info);
    std::vector<MidiPortInfo> infoList(bool outputs);

    MidiResult openOut(MidiOutHandle* handle, unsigned index, MidiOutCallback callback, std::uintptr_t instance);
    MidiResult openIn(MidiInHandle* handle, unsigned index, MidiInCallback callback, std::uintptr_t instance);
    std::shared_ptr<MidiOutPort> findOut(MidiOutHandle handle);
    std::shared_ptr<MidiInPort> findIn(MidiInHandle handle);
    MidiResult closeOut(MidiOutHandle handle);
    MidiResult closeIn(MidiInHandle handle);

private:
    // Pairs a backend with its own port index. The name goes along because RtMidiBackend compares
    // it on open and refuses an index that now shows another port.
    struct Entry
    {
        MidiBackend* backend = nullptr;
        unsigned localIndex = 0;
        QString name;
    };

    MidiSystem();
    std::vector<MidiBackend*> activeBackends();
    std::vector<Entry> list(bool outputs);
    bool locate(bool outputs, unsigned index, Entry* entry);
    MidiResult info(bool outputs, unsigned index, MidiPortInfo* info);
    template <typename Handle, typename Port>
    MidiResult closePort(std::map<std::uint64_t, std::shared_ptr<Port>>& ports, Handle handle);

    std::atomic<unsigned> mask{kMidiBackendAll};
    std::mutex backendMutex; // guards the lazily made system backends
    std::vector<std::unique_ptr<MidiBackend>> systemBackends;
    bool systemProbed = false;

    std::mutex handleMutex; // guards the handle tables
    // Starts at 1 because 0 is None, the closed state of both handle types.
    std::uint64_t nextHandle = 1;
    std::map<std::uint64_t, std::shared_ptr<MidiOutPort>> outPorts;
    std::map<std::uint64_t, std::shared_ptr<MidiInPort>> inPorts;
};

} // namespace platform
