#include "RtMidiBackend.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <map>
#include <thread>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";
const char* const kProbeName = "VEK Firmware Updater watch";
const char* const kAlsaSequencer = "/dev/snd/seq";
constexpr unsigned kInputQueueLimit = 256;
// Idle output objects kept per API; more are not expected (one device at a time).
constexpr std::size_t kIdleOutputsPerApi = 4;
// Time for a message just handed to the API to leave before its port closes:
// a few cycles of any usual JACK period.
constexpr auto kDrainTime = std::chrono::milliseconds(25);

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

    std::unique_ptr<RtMidiOut> take(RtMidi::Api api, std::atomic<bool>* failed)
    {
        std::unique_ptr<RtMidiOut> port;
        {
            std::lock_guard<std::mutex> guard(mutex);
            std::vector<std::unique_ptr<RtMidiOut>>& idle = idleByApi[api];
            if (!idle.empty()) {
                port = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!port)
            return makePort<RtMidiOut>(api, failed);
        port->setErrorCallback(quietRtMidiError, failed);
        return port;
    }

    void give(RtMidi::Api api, std::unique_ptr<RtMidiOut> port)
    {
        port->setErrorCallback(quietRtMidiError, nullptr);
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::unique_ptr<RtMidiOut>>& idle = idleByApi[api];
        if (idle.size() < kIdleOutputsPerApi)
            idle.push_back(std::move(port));
        else
            parked.push_back(std::move(port)); // still never deleted
    }

private:
    std::mutex mutex;
    std::map<RtMidi::Api, std::vector<std::unique_ptr<RtMidiOut>>> idleByApi;
    std::vector<std::unique_ptr<RtMidiOut>> parked;
};

class RtOutConnection : public MidiOutConnection
{
public:
    // Null when the port can't be opened or is no longer the one listed.
    static std::unique_ptr<RtOutConnection> open(RtMidi::Api api, unsigned index, const QString& name)
    {
        auto connection = std::unique_ptr<RtOutConnection>(new RtOutConnection(api));
        connection->port = OutputPool::instance().take(api, &connection->failed);
        if (!connection->port)
            return nullptr;
        try {
            if (QString::fromStdString(connection->port->getPortName(index)) != name)
                return nullptr;
            connection->port->openPort(index, "out");
        } catch (...) {
            return nullptr;
        }
        if (connection->failed.load() || !connection->port->isPortOpen())
            return nullptr;
        return connection;
    }

    ~RtOutConnection() override
    {
        if (!port)
            return;
        // The API sends on its own thread: give the last message time to leave.
        const auto sinceLastSend = std::chrono::steady_clock::now() - lastSend;
        if (sinceLastSend < kDrainTime)
            std::this_thread::sleep_for(kDrainTime - sinceLastSend);
        try {
            port->closePort();
        } catch (...) {
        }
        OutputPool::instance().give(api, std::move(port));
    }

    bool isAlive() const override { return port->isPortOpen(); }

    bool send(const unsigned char* data, std::size_t length) override
    {
        failed.store(false);
        lastSend = std::chrono::steady_clock::now();
        try {
            port->sendMessage(data, length);
        } catch (...) {
            return false;
        }
        return !failed.load();
    }

private:
    explicit RtOutConnection(RtMidi::Api api) : api(api) {}

    const RtMidi::Api api;
    std::atomic<bool> failed{false};
    std::unique_ptr<RtMidiOut> port;
    std::chrono::steady_clock::time_point lastSend{};
};

class RtInConnection : public MidiInConnection
{
public:
    static std::unique_ptr<RtInConnection> open(RtMidi::Api api, unsigned index, const QString& name,
                                                 MidiInSink* sink)
    {
        auto connection = std::unique_ptr<RtInConnection>(new RtInConnection(sink));
        connection->port = constructQuietly<RtMidiIn>(api, kClientName, kInputQueueLimit);
        if (!connection->port)
            return nullptr;
        try {
            connection->port->setErrorCallback(quietRtMidiError, &connection->failed);
            if (QString::fromStdString(connection->port->getPortName(index)) != name)
                return nullptr;
            // System Exclusive on; timing clock and active sensing stay filtered.
            connection->port->ignoreTypes(false, true, true);
            connection->port->setCallback(&RtInConnection::onMessage, connection.get());
            connection->port->openPort(index, "in");
        } catch (...) {
            return nullptr;
        }
        if (connection->failed.load() || !connection->port->isPortOpen())
            return nullptr;
        return connection;
    }

    ~RtInConnection() override
    {
        // Deleting the port ends the API's delivery thread; no callback runs afterwards.
        try {
            port.reset();
        } catch (...) {
        }
    }

private:
    explicit RtInConnection(MidiInSink* sink) : sink(sink) {}

    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        if (message == nullptr || message->empty() || self == nullptr)
            return;
        static_cast<RtInConnection*>(self)->sink->deliver(message->data(), message->size());
    }

    MidiInSink* const sink;
    std::atomic<bool> failed{false};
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

bool RtMidiBackend::isSystem() const
{
    return true;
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

std::unique_ptr<MidiOutConnection> RtMidiBackend::openOutput(unsigned index, const QString& name)
{
    return RtOutConnection::open(api, index, name);
}

std::unique_ptr<MidiInConnection> RtMidiBackend::openInput(unsigned index, const QString& name, MidiInSink* sink)
{
    return RtInConnection::open(api, index, name, sink);
}

} // namespace platform
