#include "RtMidiBackend.h"

#include "CallbackThread.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";
const char* const kProbeName = "VEK Firmware Updater watch";
const char* const kAlsaSequencer = "/dev/snd/seq";
constexpr unsigned kInputQueueLimit = 256;
// Output objects made per API at most: one device is used at a time, and one
// more may still be closing.
constexpr std::size_t kOutputsPerApi = 4;
// How long opening waits, with kOutputsPerApi made, for one that is being closed.
constexpr auto kReturnWait = std::chrono::milliseconds(200);
// Time for a message just handed to the API to leave before its port closes:
// a few cycles of any usual JACK period, with room for a busy machine. It is
// spent on the closing thread.
constexpr auto kDrainTime = std::chrono::milliseconds(100);

struct ApiName
{
    RtMidi::Api api;
    const char* name;
};
constexpr ApiName kApiNames[] = {
    {RtMidi::LINUX_ALSA, "ALSA"},
    {RtMidi::UNIX_JACK, "JACK"},
    {RtMidi::MACOSX_CORE, "CoreMIDI"},
    {RtMidi::WINDOWS_MM, "WinMM"},
};

// RtMidi reports through this instead of printing or throwing.
void quietRtMidiError(RtMidiError::Type, const std::string&, void* failed)
{
    if (failed != nullptr)
        static_cast<std::atomic<bool>*>(failed)->store(true);
}

void quietJack(const char*) {}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The client libraries print to stderr when their service is absent, which is
// the normal case for at least one of them.
void silenceClientLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        snd_lib_error_set_handler(quietAlsa);
        // Listing must never start a server as a side effect.
        setenv("JACK_NO_START_SERVER", "1", 0);
    });
}

bool apiUsable(RtMidi::Api api)
{
    switch (api) {
    case RtMidi::LINUX_ALSA:
        return access(kAlsaSequencer, R_OK | W_OK) == 0;
    case RtMidi::RTMIDI_DUMMY:
    case RtMidi::UNSPECIFIED:
    case RtMidi::NUM_APIS:
        return false;
    default:
        return true;
    }
}

// RtMidi warns on std::cerr while constructing, before an error callback
// can be set; its stream is muted for that moment.
template <typename Port, typename... Args>
std::unique_ptr<Port> constructQuietly(Args&&... args)
{
    static std::mutex cerrMutex;
    std::lock_guard<std::mutex> guard(cerrMutex);
    std::streambuf* saved = std::cerr.rdbuf(nullptr);
    std::unique_ptr<Port> port;
    try {
        port = std::make_unique<Port>(std::forward<Args>(args)...);
    } catch (...) {
        port.reset();
    }
    std::cerr.clear();
    std::cerr.rdbuf(saved);
    return port;
}

template <typename Port>
std::unique_ptr<Port> makePort(RtMidi::Api api, std::atomic<bool>* failed)
{
    std::unique_ptr<Port> port = constructQuietly<Port>(api, kClientName);
    if (port)
        port->setErrorCallback(quietRtMidiError, failed);
    return port;
}

// Closing a port costs a wait for the last message and a round with the
// service; it runs here, in order, so that the caller returns at once.
CallbackThread& closer()
{
    static CallbackThread thread;
    return thread;
}

void closeLater(std::function<void()> task)
{
    if (!closer().post(task))
        task(); // only while the process ends
}

// RtMidi's JACK output frees its ring buffer before it closes its client, so
// the client's process callback can read freed memory while an output object
// is deleted. Output objects are therefore never deleted: a closed one waits
// here to be opened again. The pool lives as long as the process.
class OutputPool
{
public:
    static OutputPool& instance()
    {
        static OutputPool* pool = new OutputPool; // never destroyed, on purpose
        return *pool;
    }

    // An idle object, or a new one while fewer than kOutputsPerApi exist;
    // at that limit waits (bounded) for one that is being closed.
    std::unique_ptr<RtMidiOut> take(RtMidi::Api api)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            Objects& objects = byApi[api];
            returned.wait_for(lock, kReturnWait,
                              [&] { return !objects.idle.empty() || objects.made < kOutputsPerApi; });
            if (!objects.idle.empty()) {
                std::unique_ptr<RtMidiOut> object = std::move(objects.idle.back());
                objects.idle.pop_back();
                return object;
            }
            if (objects.made >= kOutputsPerApi)
                return nullptr;
            ++objects.made;
        }
        std::unique_ptr<RtMidiOut> object = makePort<RtMidiOut>(api, nullptr);
        if (!object) {
            std::lock_guard<std::mutex> guard(mutex);
            --byApi[api].made;
        }
        return object;
    }

    // Back from the closing thread.
    void give(RtMidi::Api api, std::unique_ptr<RtMidiOut> object)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            byApi[api].idle.push_back(std::move(object));
        }
        returned.notify_all();
    }

private:
    struct Objects
    {
        std::vector<std::unique_ptr<RtMidiOut>> idle;
        std::size_t made = 0;
    };

    std::mutex mutex;
    std::condition_variable returned;
    std::map<RtMidi::Api, Objects> byApi;
};

class RtOut : public MidiOut
{
public:
    // Null when the port can't be opened or is no longer the one listed.
    static std::unique_ptr<RtOut> open(RtMidi::Api api, unsigned index, const QString& name)
    {
        auto out = std::unique_ptr<RtOut>(new RtOut(api));
        out->port = OutputPool::instance().take(api);
        if (!out->port)
            return nullptr;
        try {
            out->port->setErrorCallback(quietRtMidiError, &out->failed);
            if (QString::fromStdString(out->port->getPortName(index)) != name)
                return nullptr;
            out->port->openPort(index, "out");
        } catch (...) {
            return nullptr;
        }
        if (out->failed.load() || !out->port->isPortOpen())
            return nullptr;
        return out;
    }

    ~RtOut() override
    {
        if (!port)
            return;
        port->setErrorCallback(quietRtMidiError, nullptr); // `failed` dies with this object
        // The API sends on its own thread: the last message gets its time to
        // leave before the port closes, on the closing thread.
        RtMidiOut* closing = port.release();
        const RtMidi::Api closingApi = api;
        const auto leaveBy = lastSend + kDrainTime;
        closeLater([closing, closingApi, leaveBy] {
            std::this_thread::sleep_until(leaveBy);
            std::unique_ptr<RtMidiOut> closed(closing);
            try {
                closed->closePort();
            } catch (...) {
            }
            OutputPool::instance().give(closingApi, std::move(closed));
        });
    }

    MidiError send(const unsigned char* data, std::size_t length) override
    {
        if (data == nullptr || length == 0)
            return MidiError::BadMessage;
        if (!port->isPortOpen())
            return MidiError::PortGone;
        failed.store(false);
        lastSend = std::chrono::steady_clock::now();
        try {
            port->sendMessage(data, length);
        } catch (...) {
            return MidiError::SendFailed;
        }
        return failed.load() ? MidiError::SendFailed : MidiError::None;
    }

private:
    explicit RtOut(RtMidi::Api api) : api(api) {}

    const RtMidi::Api api;
    std::atomic<bool> failed{false};
    std::unique_ptr<RtMidiOut> port;
    std::chrono::steady_clock::time_point lastSend{};
};

// Between an input object's callback and its sink. The callback may run on
// the service's real-time thread (JACK), so it only copies the message and
// hands it to a thread of the input's own.
class Relay
{
public:
    explicit Relay(MidiInSink* sink) : sink(sink) {}

    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        if (message == nullptr || message->empty() || self == nullptr)
            return;
        auto* relay = static_cast<Relay*>(self);
        relay->worker.post([relay, bytes = *message] { relay->deliver(bytes); });
    }

    // Waits for a delivery in progress; none follows.
    void detach()
    {
        std::lock_guard<std::mutex> guard(mutex);
        sink = nullptr;
    }

    std::atomic<bool> failed{false};

private:
    void deliver(const std::vector<unsigned char>& message)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (sink != nullptr)
            sink->deliver(message.data(), message.size());
    }

    std::mutex mutex; // guards sink, held while it runs
    MidiInSink* sink;
    CallbackThread worker; // last: ends first, while the rest is still there
};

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
            in->port->setErrorCallback(quietRtMidiError, &in->relay->failed);
            if (QString::fromStdString(in->port->getPortName(index)) != name)
                return nullptr;
            // System Exclusive on; timing clock and active sensing stay filtered.
            in->port->ignoreTypes(false, true, true);
            in->port->setCallback(&Relay::onMessage, in->relay.get());
            in->port->openPort(index, "in");
        } catch (...) {
            return nullptr;
        }
        if (in->relay->failed.load() || !in->port->isPortOpen())
            return nullptr;
        return in;
    }

    ~RtIn() override
    {
        relay->detach();
        // Ending the API's client takes a round with the service: done on the
        // closing thread. The relay outlives the port, whose callback points to it.
        RtMidiIn* closing = port.release();
        Relay* closingRelay = relay.release();
        closeLater([closing, closingRelay] {
            try {
                delete closing;
            } catch (...) {
            }
            delete closingRelay;
        });
    }

private:
    explicit RtIn(MidiInSink* sink) : relay(std::make_unique<Relay>(sink)) {}

    std::unique_ptr<Relay> relay;
    std::unique_ptr<RtMidiIn> port;
};

} // namespace

std::vector<std::unique_ptr<MidiBackend>> RtMidiBackend::createUsable()
{
    silenceClientLibraries();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::vector<std::unique_ptr<MidiBackend>> backends;
    for (RtMidi::Api api : apis) {
        if (apiUsable(api))
            backends.push_back(std::make_unique<RtMidiBackend>(api));
    }
    return backends;
}

RtMidiBackend::RtMidiBackend(RtMidi::Api api) : api(api) {}

RtMidiBackend::~RtMidiBackend()
{
    inLister.reset();
    outLister.reset();
    if (serverProbe != nullptr)
        jack_client_close(serverProbe);
}

void RtMidiBackend::onServiceShutdown(void* self)
{
    static_cast<RtMidiBackend*>(self)->serverGone.store(true);
}

bool RtMidiBackend::serviceUpLocked()
{
    if (api != RtMidi::UNIX_JACK)
        return true;
    // Asking RtMidi while no server runs costs memory on every try, so a
    // client of our own watches for the server first.
    if (serverProbe != nullptr && serverGone.load()) {
        inLister.reset();
        outLister.reset();
        jack_client_close(serverProbe);
        serverProbe = nullptr;
    }
    if (serverProbe == nullptr) {
        serverGone.store(false);
        serverProbe = jack_client_open(kProbeName, JackNoStartServer, nullptr);
        if (serverProbe == nullptr)
            return false;
        jack_on_shutdown(serverProbe, &RtMidiBackend::onServiceShutdown, this);
    }
    return true;
}

QString RtMidiBackend::name() const
{
    for (const ApiName& known : kApiNames) {
        if (known.api == api)
            return QString::fromLatin1(known.name);
    }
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
        names.clear();
    }
    return names;
}

// RtMidi asks the server for the whole list again for every single name, so
// one listing of n ports would cost n + 1 server calls. The same query, made
// once, gives the same names in the same order as RtMidi's port numbers.
std::vector<QString> RtMidiBackend::listJackPortsLocked(unsigned long flags)
{
    std::vector<QString> names;
    const char** ports = jack_get_ports(serverProbe, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (ports == nullptr)
        return names;
    for (const char** port = ports; *port != nullptr; ++port)
        names.push_back(QString::fromUtf8(*port));
    jack_free(ports);
    return names;
}

std::vector<QString> RtMidiBackend::outputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return {};
    // RtMidi's outputs are the inputs of other clients.
    if (api == RtMidi::UNIX_JACK)
        return listJackPortsLocked(JackPortIsInput);
    if (!outLister)
        outLister = makePort<RtMidiOut>(api, nullptr);
    return listPorts(outLister.get());
}

std::vector<QString> RtMidiBackend::inputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return {};
    if (api == RtMidi::UNIX_JACK)
        return listJackPortsLocked(JackPortIsOutput);
    if (!inLister)
        inLister = makePort<RtMidiIn>(api, nullptr);
    return listPorts(inLister.get());
}

std::unique_ptr<MidiOut> RtMidiBackend::openOutput(unsigned index, const QString& name)
{
    return RtOut::open(api, index, name);
}

std::unique_ptr<MidiIn> RtMidiBackend::openInput(unsigned index, const QString& name, MidiInSink* sink)
{
    return RtIn::open(api, index, name, sink);
}

} // namespace platform
