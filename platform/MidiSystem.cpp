/*
 * Lists the MIDI ports that can be opened and gives out numeric handles for the open ones. An open
 * resolves a global index to a backend and its local index, creates the port object and files it
 * under a new id, by which findOut() and findIn() return it. Backends and handles have separate
 * mutexes. handleMutex is released before a port is closed, because closing stops a callback
 * thread that may itself be looking up a handle.
 */
#include "MidiSystem.h"

#include "MidiInPort.h"
#include "MidiOutPort.h"
#include "RtMidiBackend.h"
#include "VirtualMidiBackend.h"

namespace platform {

MidiSystem& MidiSystem::instance()
{
    static MidiSystem system;
    return system;
}

MidiSystem::MidiSystem() = default;

void MidiSystem::setBackends(unsigned newMask)
{
    // Unknown bits are dropped. The mask affects later listings and opens, not ports already open.
    mask.store(newMask & kMidiBackendAll);
}

unsigned MidiSystem::backends() const
{
    return mask.load();
}

std::vector<MidiBackend*> MidiSystem::activeBackends()
{
    const unsigned active = mask.load();
    std::vector<MidiBackend*> result;
    if (active & kMidiBackendVirtual)
        result.push_back(&VirtualMidiBackend::instance());
    if (active & kMidiBackendSystem) {
        // Covers the probe and the copying, so a second caller sees the complete set; the pointers
        // stay usable afterwards because the set is built once.
        std::lock_guard<std::mutex> guard(backendMutex);
        if (!systemProbed) {
            systemBackends = RtMidiBackend::createUsable();
            systemProbed = true;
        }
        for (const auto& backend : systemBackends)
            result.push_back(backend.get());
    }
    return result;
}

// The position in the result is the global index. With one virtual port and two backends of 2 and
// 3 ports, global index 3 is localIndex 0 of the last backend.
std::vector<MidiSystem::Entry> MidiSystem::list(bool outputs)
{
    std::vector<Entry> entries;
    for (MidiBackend* backend : activeBackends()) {
        const std::vector<QString> names = outputs ? backend->outputNames() : backend->inputNames();
        for (unsigned i = 0; i < names.size(); ++i)
            entries.push_back(Entry{backend, i, names[i]});
    }
    return entries;
}

// Works on a fresh reading, so an index from an earlier count may be past the end by now. On
// false, *entry is left alone.
bool MidiSystem::locate(bool outputs, unsigned index, Entry* entry)
{
    const std::vector<Entry> entries = list(outputs);
    if (index >= entries.size())
        return false;
    *entry = entries[index];
    return true;
}

unsigned MidiSystem::outCount()
{
    return static_cast<unsigned>(list(true).size());
}

unsigned MidiSystem::inCount()
{
    return static_cast<unsigned>(list(false).size());
}

MidiResult MidiSystem::info(bool outputs, unsigned index, MidiPortInfo* info)
{
    Entry entry;
    // Tested before locate(), so a bad call costs no reading of the backends.
    if (info == nullptr)
        return MidiResult::InvalidParam;
    if (!locate(outputs, index, &entry))
        return MidiResult::BadDevice;
    *info = MidiPortInfo{entry.name, entry.backend->name()};
    return MidiResult::Ok;
}

std::vector<MidiPortInfo> MidiSystem::infoList(bool outputs)
{
    std::vector<MidiPortInfo> infos;
    for (const Entry& entry : list(outputs))
        infos.push_back(MidiPortInfo{entry.name, entry.backend->name()});
    return infos;
}

MidiResult MidiSystem::outInfo(unsigned index, MidiPortInfo* portInfo)
{
    return info(true, index, portInfo);
}

MidiResult MidiSystem::inInfo(unsigned index, MidiPortInfo* portInfo)
{
    return info(false, index, portInfo);
}

MidiResult MidiSystem::openOut(MidiOutHandle* handle, unsigned index, MidiOutCallback callback,
                               std::uintptr_t instance)
{
    if (handle == nullptr)
        return MidiResult::InvalidParam;
    Entry entry;
    if (!locate(true, index, &entry))
        return MidiResult::BadDevice;
    // Done without handleMutex, so a slow open does not block calls on other handles. The name
    // lets the backend notice that its list has moved since locate().
    std::unique_ptr<MidiOutConnection> connection = entry.backend->openOutput(entry.localIndex, entry.name);
    if (!connection)
        return MidiResult::Error;
    // Held from before the port is built until it is filed: the constructor posts OutOpen, and a
    // callback that looks up its handle waits here until the entry exists.
    std::lock_guard<std::mutex> guard(handleMutex);
    // Inputs and outputs draw on one counter, so a handle used for the wrong direction is not
    // found.
    const std::uint64_t id = nextHandle++;
    outPorts[id] = std::make_shared<MidiOutPort>(MidiOutHandle{id}, std::move(connection), callback, instance);
    *handle = MidiOutHandle{id};
    return MidiResult::Ok;
}

MidiResult MidiSystem::openIn(MidiInHandle* handle, unsigned index, MidiInCallback callback, std::uintptr_t instance)
{
    if (handle == nullptr)
        return MidiResult::InvalidParam;
    Entry entry;
    if (!locate(false, index, &entry))
        return MidiResult::BadDevice;
    std::uint64_t id = 0;
    {
        // The id is taken early because the port needs its handle when built, and the backend
        // needs the port as its sink. A failed open uses up the id.
        std::lock_guard<std::mutex> guard(handleMutex);
        id = nextHandle++;
    }
    auto port = std::make_shared<MidiInPort>(MidiInHandle{id}, callback, instance);
    // The sink is a raw pointer to the port. The port owns the connection and drops it first in
    // its destructor, so deliveries end before the port does.
    std::unique_ptr<MidiInConnection> connection = entry.backend->openInput(entry.localIndex, entry.name, port.get());
    if (!connection) {
        // Posts InClose to match the InOpen from the constructor.
        port->close();
        return MidiResult::Error;
    }
    port->attach(std::move(connection));
    std::lock_guard<std::mutex> guard(handleMutex);
    // Filed after attach(), so a caller that finds the port by handle finds its connection in
    // place.
    inPorts[id] = port;
    *handle = MidiInHandle{id};
    return MidiResult::Ok;
}

// Null for an unknown handle. The shared pointer keeps the port alive if another thread closes it
// meanwhile; its methods then answer InvalidHandle.
std::shared_ptr<MidiOutPort> MidiSystem::findOut(MidiOutHandle handle)
{
    std::lock_guard<std::mutex> guard(handleMutex);
    const auto it = outPorts.find(static_cast<std::uint64_t>(handle));
    return it == outPorts.end() ? nullptr : it->second;
}

std::shared_ptr<MidiInPort> MidiSystem::findIn(MidiInHandle handle)
{
    std::lock_guard<std::mutex> guard(handleMutex);
    const auto it = inPorts.find(static_cast<std::uint64_t>(handle));
    return it == inPorts.end() ? nullptr : it->second;
}

template <typename Handle, typename Port>
MidiResult MidiSystem::closePort(std::map<std::uint64_t, std::shared_ptr<Port>>& ports, Handle handle)
{
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> guard(handleMutex);
        const auto it = ports.find(static_cast<std::uint64_t>(handle));
        if (it == ports.end())
            return MidiResult::InvalidHandle;
        port = it->second;
    }
    const MidiResult result = port->close();
    // A refused close, such as StillPlaying, keeps the handle valid for another try. When two
    // threads close the same handle, the port's closed flag lets one of them get Ok, and that one
    // erases the entry.
    if (result == MidiResult::Ok) {
        std::lock_guard<std::mutex> guard(handleMutex);
        ports.erase(static_cast<std::uint64_t>(handle));
    }
    return result;
}

MidiResult MidiSystem::closeOut(MidiOutHandle handle)
{
    return closePort(outPorts, handle);
}

MidiResult MidiSystem::closeIn(MidiInHandle handle)
{
    return closePort(inPorts, handle);
}

} // namespace platform
