#include "Midi.h"

#include "SystemMidiBackends.h"
#include "VirtualMidiBackend.h"

#include <atomic>
#include <iterator>
#include <mutex>

namespace platform {
namespace {

// One row of the merged list; its position there is the global index. With 2 virtual ports and 3
// from the next backend, global index 3 is localIndex 1 of that next backend.
struct Entry
{
    MidiBackend* backend = nullptr;
    unsigned localIndex = 0;
    QString name;
};

std::atomic<unsigned> g_mask{kMidiBackendAll};

std::vector<MidiBackend*> activeBackends()
{
    // The system backends are made on first use.
    static std::mutex probeMutex;
    static std::vector<std::unique_ptr<MidiBackend>> systemBackends;
    static bool probed = false;
    const unsigned active = g_mask.load();
    std::vector<MidiBackend*> result;
    if (active & kMidiBackendVirtual)
        result.push_back(&VirtualMidiBackend::instance());
    if (active & kMidiBackendSystem) {
        std::lock_guard<std::mutex> guard(probeMutex);
        if (!probed) {
            systemBackends = createSystemMidiBackends();
            probed = true;
        }
        for (const auto& backend : systemBackends)
            result.push_back(backend.get());
    }
    return result;
}

std::vector<Entry> entries(bool outputs)
{
    std::vector<Entry> list;
    for (MidiBackend* backend : activeBackends()) {
        const std::vector<QString> names = outputs ? backend->outputNames() : backend->inputNames();
        for (unsigned i = 0; i < names.size(); ++i)
            list.push_back(Entry{backend, i, names[i]});
    }
    return list;
}

std::vector<MidiPortInfo> infoList(bool outputs)
{
    std::vector<MidiPortInfo> infos;
    for (const Entry& entry : entries(outputs))
        infos.push_back(MidiPortInfo{entry.name, entry.backend->name()});
    return infos;
}

// Finds the port a caller saw in a listing, or says why it is not there.
MidiError locate(bool outputs, unsigned index, const QString& name, Entry* entry)
{
    // With A, B, C listed and A gone since, index 1 now holds C: asking for B there gives
    // PortChanged, and asking for C at index 2 gives NoSuchPort.
    const std::vector<Entry> list = entries(outputs);
    if (index >= list.size())
        return MidiError::NoSuchPort;
    if (list[index].name != name)
        return MidiError::PortChanged;
    *entry = list[index];
    return MidiError::None;
}

template <typename Port, typename Open>
std::unique_ptr<Port> openPort(bool outputs, unsigned index, const QString& name, MidiError* error, Open open)
{
    Entry entry;
    MidiError result = locate(outputs, index, name, &entry);
    std::unique_ptr<Port> port;
    if (result == MidiError::None) {
        // The list can still change between locate() and this call, which is why the backend is
        // given the name as well as the local index.
        port = open(entry);
        if (!port)
            result = MidiError::OpenFailed;
    }
    if (error != nullptr)
        *error = result;
    return port;
}

} // namespace

const char* midiErrorText(MidiError error)
{
    // In the order of MidiError.
    static constexpr const char* kTexts[] = {
        "no error",
        "no such port",
        "the port list changed",
        "the port could not be opened",
        "empty message",
        "the port has gone away",
        "the port refused the message",
    };
    // The seven errors index the table as 0 to 6; a negative value wraps to a huge index and gets
    // the fallback text too.
    const auto index = static_cast<std::size_t>(error);
    return index < std::size(kTexts) ? kTexts[index] : "unknown error";
}

void setMidiBackends(unsigned mask)
{
    // Unknown bits are dropped, and a mask of 0 leaves the lists empty. Ports already open are not
    // touched.
    g_mask.store(mask & kMidiBackendAll);
}

unsigned midiBackends()
{
    return g_mask.load();
}

std::vector<MidiPortInfo> midiOutList()
{
    return infoList(true);
}

std::vector<MidiPortInfo> midiInList()
{
    return infoList(false);
}

std::vector<MidiSystemStatus> midiSystems()
{
    // The in-process ports stand for a system only where they are the only
    // backend, or hold a device: a program's own empty registry is no system.
    VirtualMidiBackend& virtualPorts = VirtualMidiBackend::instance();
    const bool systemsToo = (g_mask.load() & kMidiBackendSystem) != 0;
    std::vector<MidiSystemStatus> systems;
    for (MidiBackend* backend : activeBackends()) {
        if (backend == &virtualPorts && systemsToo && !virtualPorts.holdsDevices())
            continue;
        systems.push_back(backend->status());
    }
    return systems;
}

void prepareMidiPorts()
{
    for (MidiBackend* backend : activeBackends())
        backend->prepare();
}

std::unique_ptr<MidiOut> openMidiOut(unsigned index, const QString& name, MidiError* error)
{
    return openPort<MidiOut>(true, index, name, error,
                             [&](const Entry& entry) { return entry.backend->openOutput(entry.localIndex, name); });
}

std::unique_ptr<MidiIn> openMidiIn(unsigned index, const QString& name, MidiInSink* sink, MidiError* error)
{
    // Turned away before the backends are read, so no port is opened without a receiver.
    if (sink == nullptr) {
        if (error != nullptr)
            *error = MidiError::OpenFailed;
        return nullptr;
    }
    return openPort<MidiIn>(false, index, name, error, [&](const Entry& entry) {
        return entry.backend->openInput(entry.localIndex, name, sink);
    });
}

} // namespace platform
