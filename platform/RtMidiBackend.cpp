#include "RtMidiBackend.h"

#include "CallbackThread.h"
#include "RtMidiParking.h"
#include "RtMidiPool.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";
const char* const kProbeName = "VEK Firmware Updater watch";
const char* const kAlsaSequencer = "/dev/snd/seq";
constexpr unsigned kInputQueueLimit = 256;
// Objects per API at most, in use or not: one device is used at a time, one
// more may still be closing and one is the spare made ahead.
constexpr std::size_t kOutputsPerApi = 4;
constexpr std::size_t kInputsPerApi = 8;
// Idle objects kept per API; more are deleted.
constexpr std::size_t kIdlePerApi = 2;
// How long an open waits for the spare being made, or for an object just
// closed, before it makes one itself.
constexpr auto kSpareWait = std::chrono::milliseconds(500);
// Time for a message just handed to the API to leave before its port closes:
// a few cycles of any usual JACK period, with room for a busy machine. It is
// spent on the closing thread.
constexpr auto kDrainTime = std::chrono::milliseconds(100);
// From the close of a port until its object is used or deleted: the service's
// thread may still be in the cycle that read the closed port, and must be out
// of it before a new port (and sink) takes its place.
constexpr auto kSettleTime = std::chrono::milliseconds(100);
// How long a closed JACK port stays connected to its peer, to be taken back by
// an open of the same peer: the port search closes and reopens a device's
// ports at once, and its ticks come a second apart.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
// How long the end of the process waits for clients being made or deleted.
constexpr auto kEndWait = std::chrono::milliseconds(2000);
constexpr unsigned char kSysExStart = 0xF0;
// A connection just made takes effect at a later cycle of the service; what is
// sent before is lost. The first message after an open waits this long at most.
constexpr auto kLinkWait = std::chrono::milliseconds(2000);
constexpr auto kLinkPoll = std::chrono::milliseconds(1);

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

// Between an input object's callback and its sink. The callback may run on
// the service's real-time thread (JACK), so it only copies the message and
// hands it to a thread of the input's own. A relay belongs to one input object
// for the object's whole life; each open of the object is a session of its own,
// and a message is delivered only to the sink of the session it arrived in.
class Relay
{
public:
    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        if (message == nullptr || message->empty() || self == nullptr)
            return;
        auto* relay = static_cast<Relay*>(self);
        const unsigned long session = relay->session.load();
        if (session == 0)
            return; // closed: nothing is listening
        auto begin = message->begin();
        // RtMidi keeps an unterminated System Exclusive and glues it to the
        // front of the next message; the last start is the whole message.
        if (*begin == kSysExStart)
            begin = std::find(message->rbegin(), message->rend(), kSysExStart).base() - 1;
        relay->worker.post([relay, session, bytes = std::vector<unsigned char>(begin, message->end())] {
            relay->deliver(session, bytes);
        });
    }

    // A new session delivering to `sink`.
    void attach(MidiInSink* to)
    {
        std::lock_guard<std::mutex> guard(mutex);
        sink = to;
        session.store(++sessions);
    }

    // Waits for a delivery in progress; none follows.
    void detach()
    {
        std::lock_guard<std::mutex> guard(mutex);
        sink = nullptr;
        session.store(0);
    }

    std::atomic<bool> failed{false};

private:
    void deliver(unsigned long from, const std::vector<unsigned char>& message)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (sink != nullptr && from == session.load())
            sink->deliver(message.data(), message.size());
    }

    std::mutex mutex; // guards sink and sessions, held while the sink runs
    MidiInSink* sink = nullptr;
    unsigned long sessions = 0;
    std::atomic<unsigned long> session{0}; // 0 while closed
    CallbackThread worker;                 // last: ends first, while the rest is still there
};

// An input object with its relay, kept between opens.
struct InputUnit
{
    std::unique_ptr<Relay> relay; // first: outlives the port, whose callback points to it
    std::unique_ptr<RtMidiIn> port;
    std::string portName;
    std::string fullName; // JACK: the service's name of the port, once known
    unsigned generation = 0;
};

// RtMidi's JACK output frees its ring buffer before it closes its client, so
// the client's process callback can read freed memory while an output object
// is deleted right after its port closed. Outputs are therefore kept for reuse
// and deleted only after the settling time, when no cycle reads the port.
struct OutputUnit
{
    std::unique_ptr<RtMidiOut> port;
    std::string portName;
    std::string fullName; // JACK: the service's name of the port, once known
    std::chrono::steady_clock::time_point lastSend{};
    unsigned generation = 0;
};

// Unique among the ports of every process of ours, so that a port of ours is
// found in the service's lists by name.
std::string uniquePortName(const char* direction)
{
    static std::atomic<unsigned> made{0};
    return std::string(direction) + " " + std::to_string(getpid()) + "." + std::to_string(++made);
}

// JACK ports are registered ahead, off the caller's thread, and connected by
// name: an open is one round with the server, and the index of a listing never
// has to match RtMidi's own, which changes while our ports come and go.
bool connectsByName(RtMidi::Api api)
{
    return api == RtMidi::UNIX_JACK;
}

template <typename Port>
bool registerAhead(RtMidi::Api api, Port& port, const std::string& portName, std::atomic<bool>* failed)
{
    if (!connectsByName(api))
        return true;
    port.setErrorCallback(quietRtMidiError, failed);
    try {
        port.openVirtualPort(portName);
    } catch (...) {
        return false;
    }
    return !failed->load();
}

// True when the object has a client of the service. Asking for the ports makes
// RtMidi try again and report through the error callback when it can't.
template <typename Port>
bool hasClient(Port& port, std::atomic<bool>* failed)
{
    port.setErrorCallback(quietRtMidiError, failed);
    try {
        port.getPortCount();
    } catch (...) {
        return false;
    }
    return !failed->load();
}

std::unique_ptr<InputUnit> makeInput(RtMidi::Api api)
{
    auto unit = std::make_unique<InputUnit>();
    unit->portName = uniquePortName("in");
    unit->relay = std::make_unique<Relay>();
    unit->port = constructQuietly<RtMidiIn>(api, kClientName, kInputQueueLimit);
    if (!unit->port || !hasClient(*unit->port, &unit->relay->failed))
        return nullptr;
    try {
        // System Exclusive on; timing clock and active sensing stay filtered.
        unit->port->ignoreTypes(false, true, true);
        unit->port->setCallback(&Relay::onMessage, unit->relay.get());
    } catch (...) {
        return nullptr;
    }
    if (!registerAhead(api, *unit->port, unit->portName, &unit->relay->failed))
        return nullptr;
    return unit->relay->failed.load() ? nullptr : std::move(unit);
}

std::unique_ptr<OutputUnit> makeOutput(RtMidi::Api api)
{
    auto unit = std::make_unique<OutputUnit>();
    unit->portName = uniquePortName("out");
    unit->port = constructQuietly<RtMidiOut>(api, kClientName);
    std::atomic<bool> failed{false};
    if (!unit->port)
        return nullptr;
    const bool usable = hasClient(*unit->port, &failed) && registerAhead(api, *unit->port, unit->portName, &failed);
    unit->port->setErrorCallback(quietRtMidiError, nullptr); // `failed` ends here
    return usable ? std::move(unit) : nullptr;
}

// The pools live as long as the process: objects still closing come back to them.
RtMidiPool<InputUnit>& inputPool()
{
    static auto* pool = new RtMidiPool<InputUnit>(makeInput, {kInputsPerApi, kIdlePerApi, kSpareWait, kSettleTime, kEndWait});
    return *pool;
}

RtMidiPool<OutputUnit>& outputPool()
{
    static auto* pool =
        new RtMidiPool<OutputUnit>(makeOutput, {kOutputsPerApi, kIdlePerApi, kSpareWait, kSettleTime, kEndWait});
    return *pool;
}

RtMidiParking<InputUnit>& inputParking()
{
    static auto* parking = new RtMidiParking<InputUnit>(kLingerTime);
    return *parking;
}

RtMidiParking<OutputUnit>& outputParking()
{
    static auto* parking = new RtMidiParking<OutputUnit>(kLingerTime);
    return *parking;
}

// Closing a port costs a wait for the last message and a round with the
// service; it runs here, in order, so that the caller returns at once.
// When the process ends, parked ports are closed without their linger.
std::atomic<bool> processEnding{false};

class Closer : public CallbackThread
{
public:
    ~Closer()
    {
        processEnding.store(true); // what closes now is not used again
        inputParking().closeAll();
        outputParking().closeAll();
        stop();
    }
};

CallbackThread& closer()
{
    static Closer thread;
    return thread;
}

void closeLater(std::function<void()> task)
{
    if (!closer().post(task))
        task(); // only while the process ends
}

// On the closing thread. The API sends on its own thread: the last message
// gets its time to leave before the port closes.
void closeOutput(RtMidi::Api api, std::unique_ptr<OutputUnit> closed)
{
    std::this_thread::sleep_until(closed->lastSend + kDrainTime);
    std::atomic<bool> failed{false};
    try {
        closed->port->closePort();
    } catch (...) {
    }
    const bool usable = !processEnding.load() && registerAhead(api, *closed->port, closed->portName, &failed);
    closed->port->setErrorCallback(quietRtMidiError, nullptr); // `failed` ends here
    outputPool().give(api, std::move(closed), std::chrono::steady_clock::now() + kSettleTime, usable);
}

void closeInput(RtMidi::Api api, std::unique_ptr<InputUnit> closed)
{
    try {
        closed->port->closePort();
    } catch (...) {
    }
    const bool usable =
        !processEnding.load() && registerAhead(api, *closed->port, closed->portName, &closed->relay->failed);
    inputPool().give(api, std::move(closed), std::chrono::steady_clock::now() + kSettleTime, usable);
}

// A port that was open stays connected for a while (see RtMidiParking); one
// that never opened is closed at once. Either way its pool counts it as on its
// way back, and makes no spare ahead for it.
template <typename Unit>
void closeOrPark(RtMidiPool<Unit>& pool, RtMidiParking<Unit>& parking,
                 void (*close)(RtMidi::Api, std::unique_ptr<Unit>), RtMidi::Api api, const std::string* peer,
                 std::unique_ptr<Unit> unit)
{
    pool.leaving(api);
    if (peer != nullptr) {
        const Unit* key = parking.park(api, *peer, std::move(unit));
        closeLater([&parking, close, api, key] {
            if (std::unique_ptr<Unit> due = parking.due(key))
                close(api, std::move(due));
        });
        return;
    }
    Unit* closing = unit.release();
    closeLater([close, api, closing] { close(api, std::unique_ptr<Unit>(closing)); });
}

// The object parked for `peer`, else one of the pool; *reclaimed says which.
template <typename Unit>
std::unique_ptr<Unit> reclaimOrTake(RtMidiPool<Unit>& pool, RtMidiParking<Unit>& parking, RtMidi::Api api,
                                    const std::string& peer, bool* reclaimed)
{
    std::unique_ptr<Unit> unit = parking.reclaim(api, peer);
    *reclaimed = unit != nullptr;
    if (!*reclaimed)
        return pool.take(api);
    pool.stayed(api);
    return unit;
}

// JACK: the full name of the unit's own port, asked once per object.
template <typename Unit>
bool knowFullName(RtMidiBackend* backend, Unit& unit)
{
    if (unit.fullName.empty())
        unit.fullName = backend->ownPortName(unit.portName);
    return !unit.fullName.empty();
}

class RtOut : public MidiOut
{
public:
    // Null when the port can't be opened or is no longer the one listed.
    static std::unique_ptr<RtOut> open(RtMidiBackend* backend, RtMidi::Api api, unsigned index, const QString& name)
    {
        if (connectsByName(api))
            return openByName(backend, api, name.toStdString());
        std::unique_ptr<OutputUnit> unit = outputPool().take(api);
        if (!unit)
            return nullptr;
        auto out = std::unique_ptr<RtOut>(new RtOut(backend, api, std::move(unit), name.toStdString()));
        RtMidiOut& port = *out->unit->port;
        try {
            port.setErrorCallback(quietRtMidiError, &out->failed);
            if (QString::fromStdString(port.getPortName(index)) != name)
                return nullptr;
            port.openPort(index, out->unit->portName);
        } catch (...) {
            return nullptr;
        }
        if (out->failed.load() || !port.isPortOpen())
            return nullptr;
        return out;
    }

    ~RtOut() override
    {
        unit->port->setErrorCallback(quietRtMidiError, nullptr); // `failed` dies with this object
        closeOrPark(outputPool(), outputParking(), closeOutput, api, opened ? &destination : nullptr, std::move(unit));
    }

    MidiError send(const unsigned char* data, std::size_t length) override
    {
        if (data == nullptr || length == 0)
            return MidiError::BadMessage;
        if (!linked) {
            // On the sender's thread: the caller of open never waits for this.
            const auto giveUp = std::chrono::steady_clock::now() + kLinkWait;
            while (connectsByName(api) && !backend->connectionLive(unit->fullName, destination)
                   && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(kLinkPoll);
            linked = true;
        }
        failed.store(false);
        unit->lastSend = std::chrono::steady_clock::now();
        try {
            unit->port->sendMessage(data, length);
        } catch (...) {
            return MidiError::SendFailed;
        }
        return failed.load() ? MidiError::SendFailed : MidiError::None;
    }

private:
    // The object still connected to `destination` from a close a moment ago,
    // else a spare, connected now.
    static std::unique_ptr<RtOut> openByName(RtMidiBackend* backend, RtMidi::Api api, const std::string& destination)
    {
        bool reclaimed = false;
        std::unique_ptr<OutputUnit> unit = reclaimOrTake(outputPool(), outputParking(), api, destination, &reclaimed);
        if (!unit)
            return nullptr;
        auto out = std::unique_ptr<RtOut>(new RtOut(backend, api, std::move(unit), destination));
        if (!knowFullName(backend, *out->unit))
            return nullptr;
        out->linked = reclaimed && backend->connectionLive(out->unit->fullName, destination);
        if (!out->linked && !backend->link(out->unit->fullName, destination))
            return nullptr;
        out->opened = true;
        return out;
    }

    RtOut(RtMidiBackend* backend, RtMidi::Api api, std::unique_ptr<OutputUnit> unit, std::string destination)
        : backend(backend), api(api), unit(std::move(unit)), destination(std::move(destination))
    {
    }

    RtMidiBackend* const backend;
    const RtMidi::Api api;
    std::atomic<bool> failed{false};
    std::unique_ptr<OutputUnit> unit;
    const std::string destination;
    bool opened = false; // connected by name: parked when closed
    bool linked = false; // the connection is known to be in effect
};

class RtIn : public MidiIn
{
public:
    static std::unique_ptr<RtIn> open(RtMidiBackend* backend, RtMidi::Api api, unsigned index, const QString& name,
                                      MidiInSink* sink)
    {
        if (connectsByName(api))
            return openByName(backend, api, name.toStdString(), sink);
        std::unique_ptr<InputUnit> unit = inputPool().take(api);
        if (!unit)
            return nullptr;
        auto in = std::unique_ptr<RtIn>(new RtIn(api, std::move(unit)));
        RtMidiIn& port = *in->unit->port;
        Relay& relay = *in->unit->relay;
        relay.failed.store(false);
        try {
            if (QString::fromStdString(port.getPortName(index)) != name)
                return nullptr;
            // Before the port connects, so that its first message finds the sink.
            relay.attach(sink);
            port.openPort(index, in->unit->portName);
        } catch (...) {
            return nullptr;
        }
        if (relay.failed.load() || !port.isPortOpen())
            return nullptr;
        return in;
    }

    ~RtIn() override
    {
        unit->relay->detach();
        // Closing the port takes a round with the service: done on the closing thread.
        closeOrPark(inputPool(), inputParking(), closeInput, api, opened ? &source : nullptr, std::move(unit));
    }

private:
    // As RtOut::openByName. The sink is attached before the port connects, so
    // that its first message finds the sink; a message of an earlier opening
    // never reaches it.
    static std::unique_ptr<RtIn> openByName(RtMidiBackend* backend, RtMidi::Api api, const std::string& source,
                                            MidiInSink* sink)
    {
        bool reclaimed = false;
        std::unique_ptr<InputUnit> unit = reclaimOrTake(inputPool(), inputParking(), api, source, &reclaimed);
        if (!unit)
            return nullptr;
        auto in = std::unique_ptr<RtIn>(new RtIn(api, std::move(unit), source));
        in->unit->relay->failed.store(false);
        if (!knowFullName(backend, *in->unit))
            return nullptr;
        in->unit->relay->attach(sink);
        const bool linked = (reclaimed && backend->connectionLive(in->unit->fullName, source))
                            || backend->link(source, in->unit->fullName);
        if (!linked)
            return nullptr;
        in->opened = true;
        return in;
    }

    RtIn(RtMidi::Api api, std::unique_ptr<InputUnit> unit, std::string source = {})
        : api(api), unit(std::move(unit)), source(std::move(source))
    {
    }

    const RtMidi::Api api;
    std::unique_ptr<InputUnit> unit;
    const std::string source;
    bool opened = false; // connected by name: parked when closed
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

// Clients are made from prepare() or the first open on, never for a listing
// alone: a program that only lists ports neither waits for them nor leaves
// them behind.
RtMidiBackend::RtMidiBackend(RtMidi::Api api) : api(api) {}

void RtMidiBackend::prepare()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!serviceUpLocked())
            return;
    }
    inputPool().prepare(api);
    outputPool().prepare(api);
}

RtMidiBackend::~RtMidiBackend()
{
    // The process ends: the service is not left with clients of a process
    // that is gone (a JACK server waits for them before it takes new ones).
    // A JACK server that went away keeps none, and ending an output there
    // would wait for a cycle that never comes.
    if (api != RtMidi::UNIX_JACK || (serverProbe != nullptr && !serverGone.load())) {
        inputParking().closeAll(api);
        outputParking().closeAll(api);
        inputPool().drain(api);
        outputPool().drain(api);
    }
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
        inputParking().closeAll(api);
        outputParking().closeAll(api);
        inputPool().restart(api);
        outputPool().restart(api);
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
    for (const char** port = ports; *port != nullptr; ++port) {
        if (!isOwnJackPort(*port)) // ours, made ahead, are no devices
            names.push_back(QString::fromUtf8(*port));
    }
    jack_free(ports);
    return names;
}

bool RtMidiBackend::isOwnJackPort(const char* fullName)
{
    // Our clients are named kClientName, with "-01" and so on added by the
    // server when the name is taken.
    const std::size_t prefix = std::strlen(kClientName);
    if (std::strncmp(fullName, kClientName, prefix) != 0)
        return false;
    const char* rest = fullName + prefix;
    if (*rest == '-') {
        ++rest;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }
    return *rest == ':';
}

std::string RtMidiBackend::ownPortName(const std::string& shortName)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return {};
    const std::string suffix = ":" + shortName;
    const char** ports = jack_get_ports(serverProbe, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    if (ports == nullptr)
        return {};
    std::string found;
    for (const char** port = ports; *port != nullptr && found.empty(); ++port) {
        const std::string name(*port);
        if (isOwnJackPort(*port) && name.size() > suffix.size()
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = name;
    }
    jack_free(ports);
    return found;
}

bool RtMidiBackend::link(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return false;
    const int result = jack_connect(serverProbe, from.c_str(), to.c_str());
    return result == 0 || result == EEXIST;
}

bool RtMidiBackend::connectionLive(const std::string& ownPort, const std::string& other)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!serviceUpLocked())
        return true; // nothing to wait for
    // Reads the connections of the graph the server runs now.
    const jack_port_t* port = jack_port_by_name(serverProbe, ownPort.c_str());
    return port != nullptr && jack_port_connected_to(port, other.c_str()) != 0;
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
    return RtOut::open(this, api, index, name);
}

std::unique_ptr<MidiIn> RtMidiBackend::openInput(unsigned index, const QString& name, MidiInSink* sink)
{
    return RtIn::open(this, api, index, name, sink);
}

} // namespace platform
