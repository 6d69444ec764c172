#include "RtMidiBackend.h"

#include "MidiStreamAssembler.h"
#include "RtMidiHost.h"

#include <atomic>
#include <iostream>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";
const char* const kPortName = "VEK Firmware Updater port";
constexpr unsigned kInputQueueLimit = 256;
constexpr std::size_t kMaxInputMessage = 16 * 1024;

// The APIs this program uses, and whether this build was configured with each
// (VEK_MIDI_* in CMake): RtMidi may have been compiled with more. JACK has a
// backend of its own.
struct ApiName
{
    RtMidi::Api api;
    const char* name;
    bool configured;
};
constexpr ApiName kApiNames[] = {
    {RtMidi::LINUX_ALSA, "ALSA", VEK_MIDI_ALSA},
    {RtMidi::MACOSX_CORE, "CoreMIDI", VEK_MIDI_COREMIDI},
    {RtMidi::WINDOWS_MM, "WinMM", VEK_MIDI_WINMM},
};

// RtMidi reports through this instead of printing or throwing.
void quietRtMidiError(RtMidiError::Type, const std::string&, void* failed)
{
    // Null for the listers and for a port being destroyed: their errors are dropped. The error
    // type is ignored, so even a warning sets the flag.
    if (failed != nullptr)
        static_cast<std::atomic<bool>*>(failed)->store(true);
}

bool apiConfigured(RtMidi::Api api)
{
    for (const ApiName& known : kApiNames) {
        if (known.api == api)
            return known.configured;
    }
    return false;
}

// RtMidi warns on std::cerr while constructing, before an error callback
// can be set; its stream is muted for that moment.
template <typename Port, typename... Args>
std::unique_ptr<Port> constructQuietly(Args&&... args)
{
    static std::mutex cerrMutex;
    std::lock_guard<std::mutex> guard(cerrMutex);
    // Without a buffer std::cerr is in a failed state and drops whatever is written to it.
    std::streambuf* saved = std::cerr.rdbuf(nullptr);
    std::unique_ptr<Port> port;
    try {
        port = std::make_unique<Port>(std::forward<Args>(args)...);
    } catch (...) {
        port.reset();
    }
    std::cerr.clear();
    // Setting a buffer also resets the stream's error state, so std::cerr prints again from here
    // on.
    std::cerr.rdbuf(saved);
    return port;
}

// Opens the port at `index` provided it still shows `name`.
template <typename Port>
bool openChecked(Port& port, unsigned index, const QString& name, std::atomic<bool>* failed)
{
    try {
        // Set before the first call on the port, so that errors from the name lookup count as
        // well.
        port.setErrorCallback(quietRtMidiError, failed);
        // Indexes shift when devices come and go. If port 2 was listed as "B" and port 0 is
        // unplugged, index 2 may now show "C"; the open then fails instead of reaching the wrong
        // device.
        if (QString::fromStdString(port.getPortName(index)) != name)
            return false;
        port.openPort(index, kPortName);
    } catch (...) {
        return false;
    }
    // With a callback set, RtMidi reports errors there instead of throwing, so reaching this line
    // does not yet mean success.
    return !failed->load() && port.isPortOpen();
}

class RtOut : public MidiOut
{
public:
    static std::unique_ptr<RtOut> open(RtMidi::Api api, unsigned index, const QString& name)
    {
        auto out = std::unique_ptr<RtOut>(new RtOut);
        out->port = constructQuietly<RtMidiOut>(api, kClientName);
        if (!out->port || !openChecked(*out->port, index, name, &out->failed))
            return nullptr;
        return out;
    }

    ~RtOut() override
    {
        try {
            port->closePort();
        } catch (...) {
        }
        port->setErrorCallback(quietRtMidiError, nullptr); // `failed` dies with this object
    }

    MidiError send(const unsigned char* data, std::size_t length) override
    {
        if (data == nullptr || length == 0)
            return MidiError::BadMessage;
        // Cleared so that the result tells of this message only. Sends on one port must not
        // overlap, or one could wipe the other's error.
        failed.store(false);
        try {
            port->sendMessage(data, length);
        } catch (...) {
            return MidiError::SendFailed;
        }
        return failed.load() ? MidiError::SendFailed : MidiError::None;
    }

private:
    RtOut() = default;

    std::atomic<bool> failed{false};
    std::unique_ptr<RtMidiOut> port;
};

// The API calls back on a thread of its own (not a real-time one): the
// pieces it delivers are assembled into whole messages there.
class RtIn : public MidiIn
{
public:
    static std::unique_ptr<RtIn> open(RtMidi::Api api, unsigned index, const QString& name, MidiInSink* sink)
    {
        auto in = std::unique_ptr<RtIn>(new RtIn(sink));
        in->port = constructQuietly<RtMidiIn>(api, kClientName, kInputQueueLimit);
        if (!in->port)
            return nullptr;
        try {
            // System Exclusive on; timing clock and active sensing stay filtered.
            in->port->ignoreTypes(false, true, true);
            // Set before the port opens, so no message lands in RtMidi's own queue. The raw
            // pointer stays valid when the unique_ptr is returned, as only ownership moves.
            in->port->setCallback(&RtIn::onMessage, in.get());
        } catch (...) {
            return nullptr;
        }
        if (!openChecked(*in->port, index, name, &in->failed))
            return nullptr;
        return in;
    }

    ~RtIn() override
    {
        {
            // Waits for a running delivery, then cuts off the sink. The lock must be released
            // before closePort, which waits for the API's thread, and that thread may be waiting
            // for this mutex in onMessage. For the same reason the sink must not destroy this
            // object from within deliver.
            std::lock_guard<std::mutex> guard(mutex);
            sink = nullptr;
        }
        // Closing ends the API's thread: no callback follows.
        try {
            port->closePort();
        } catch (...) {
        }
        port->setErrorCallback(quietRtMidiError, nullptr);
    }

private:
    explicit RtIn(MidiInSink* sink) : sink(sink), assembler(kMaxInputMessage) {}

    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        if (message == nullptr || self == nullptr)
            return;
        auto* in = static_cast<RtIn*>(self);
        std::lock_guard<std::mutex> guard(in->mutex);
        // The sink is tested at each delivery because pieces can still arrive between its clearing
        // in the destructor and the end of the close.
        in->assembler.feed(message->data(), message->size(), [in](const unsigned char* data, std::size_t length) {
            if (in->sink != nullptr)
                in->sink->deliver(data, length);
        });
    }

    std::mutex mutex; // guards sink and assembler; held while the sink runs
    MidiInSink* sink;
    MidiStreamAssembler assembler;
    std::atomic<bool> failed{false};
    // Declared last and so destroyed first, while the mutex and assembler used by its callback
    // still exist.
    std::unique_ptr<RtMidiIn> port;
};

} // namespace

std::vector<std::unique_ptr<MidiBackend>> RtMidiBackend::createConfigured()
{
    RtMidiHost::silenceClientLibraries();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::vector<std::unique_ptr<MidiBackend>> backends;
    for (RtMidi::Api api : apis) {
        if (apiConfigured(api))
            backends.push_back(std::make_unique<RtMidiBackend>(api));
    }
    return backends;
}

RtMidiBackend::RtMidiBackend(RtMidi::Api api) : api(api), reached(RtMidiHost::reach(api))
{
    reached.name = name();
}

MidiSystemStatus RtMidiBackend::status() const
{
    MidiSystemStatus now = reached;
    if (now.state == MidiSystemState::Open && listerFailed.load())
        now.state = MidiSystemState::OpenFailed;
    return now;
}

RtMidiBackend::~RtMidiBackend() = default;

QString RtMidiBackend::name() const
{
    for (const ApiName& known : kApiNames) {
        if (known.api == api)
            return QString::fromLatin1(known.name);
    }
    // APIs outside the table go by RtMidi's own display name.
    return QString::fromStdString(RtMidi::getApiDisplayName(api));
}

template <typename Port>
std::vector<QString> RtMidiBackend::listPorts(Port* port)
{
    std::vector<QString> names;
    if (port == nullptr)
        return names;
    try {
        const unsigned count = port->getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(QString::fromStdString(port->getPortName(i)));
    } catch (...) {
        // A name's position is the index used to open it, so a list broken off partway is given up
        // whole.
        names.clear();
    }
    return names;
}

std::vector<QString> RtMidiBackend::outputNames()
{
    if (reached.state != MidiSystemState::Open)
        return {};
    std::lock_guard<std::mutex> guard(mutex);
    if (!outLister) {
        outLister = constructQuietly<RtMidiOut>(api, kClientName);
        if (outLister)
            outLister->setErrorCallback(quietRtMidiError, nullptr);
    }
    listerFailed.store(!outLister);
    return listPorts(outLister.get());
}

std::vector<QString> RtMidiBackend::inputNames()
{
    if (reached.state != MidiSystemState::Open)
        return {};
    std::lock_guard<std::mutex> guard(mutex);
    if (!inLister) {
        inLister = constructQuietly<RtMidiIn>(api, kClientName, kInputQueueLimit);
        if (inLister)
            inLister->setErrorCallback(quietRtMidiError, nullptr);
    }
    listerFailed.store(!inLister);
    return listPorts(inLister.get());
}

std::unique_ptr<MidiOut> RtMidiBackend::openOutput(unsigned index, const QString& name)
{
    if (reached.state != MidiSystemState::Open)
        return nullptr;
    return RtOut::open(api, index, name);
}

std::unique_ptr<MidiIn> RtMidiBackend::openInput(unsigned index, const QString& name, MidiInSink* sink)
{
    if (reached.state != MidiSystemState::Open)
        return nullptr;
    return RtIn::open(api, index, name, sink);
}

} // namespace platform
