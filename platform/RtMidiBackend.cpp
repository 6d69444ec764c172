#include "RtMidiBackend.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";
const char* const kProbeName = "VEK Firmware Updater watch";
const char* const kAlsaSequencer = "/dev/snd/seq";
constexpr unsigned kInputQueueLimit = 256;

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

class RtOutConnection : public MidiOutConnection
{
public:
    // Null when the port can't be opened or is no longer the one listed.
    static std::unique_ptr<RtOutConnection> open(RtMidi::Api api, unsigned index, const QString& name)
    {
        auto connection = std::unique_ptr<RtOutConnection>(new RtOutConnection);
        connection->port = makePort<RtMidiOut>(api, &connection->failed);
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
        try {
            port.reset();
        } catch (...) {
        }
    }

    bool isAlive() const override { return port->isPortOpen(); }

    bool send(const unsigned char* data, std::size_t length) override
    {
        failed.store(false);
        try {
            port->sendMessage(data, length);
        } catch (...) {
            return false;
        }
        return !failed.load();
    }

private:
    RtOutConnection() = default;

    std::atomic<bool> failed{false};
    std::unique_ptr<RtMidiOut> port;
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

std::vector<QString> RtMidiBackend::outputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return {};
    if (!outLister)
        outLister = makePort<RtMidiOut>(api, nullptr);
    return listPorts(outLister.get());
}

std::vector<QString> RtMidiBackend::inputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return {};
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
