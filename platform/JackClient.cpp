#include "JackClient.h"

#include "MidiPortWatch.h"
#include "MidiStreamAssembler.h"

#include <jack/midiport.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t kNoSlot = ~std::size_t(0);

// Room for many whole messages either way; a block message is a few hundred bytes.
constexpr std::size_t kRingBytes = 64 * 1024;
// The longest message an input assembles; the transport reads far less of one.
constexpr std::size_t kMaxInputMessage = 16 * 1024;
constexpr std::size_t kMaxOutputMessage = kRingBytes / 2;
// A ring record: its length, then its bytes. This length instead marks events
// dropped for want of room: a message begun before it is incomplete.
using RecordLength = std::uint32_t;
constexpr RecordLength kGap = 0xFFFFFFFF;
// An output's record begins with this: the message leaves only once the
// opens asked before it was sent are done, so the reply to a message sent
// right after opening an output and then an input finds the input connected.
struct OutputHead
{
    RecordLength length;
    std::uint32_t opensBefore;
};
constexpr unsigned char kFirstRealTime = 0xF8;
// How long the port thread waits for a new connection to be in the graph
// the server runs, for a closing output's last message to leave (its
// connection may still be on its way into that graph), and for the process
// callback to leave its cycle. The callback only copies bytes: it is out of
// a cycle within microseconds unless the machine stops it.
constexpr auto kLinkWait = std::chrono::milliseconds(100);
constexpr auto kDrainWait = std::chrono::milliseconds(100);
constexpr auto kCycleWait = std::chrono::milliseconds(1000);

// Copies `length` bytes from `offset` of what the ring holds.
void copyOut(jack_ringbuffer_t* ring, std::size_t offset, unsigned char* to, std::size_t length)
{
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_read_vector(ring, parts);
    for (const jack_ringbuffer_data_t& part : parts) {
        if (length == 0)
            return;
        if (offset >= part.len) {
            offset -= part.len;
            continue;
        }
        const std::size_t n = std::min(length, part.len - offset);
        std::memcpy(to, part.buf + offset, n);
        to += n;
        length -= n;
        offset = 0;
    }
}

bool isOfUpdaterClient(const char* fullName, const std::string& baseName)
{
    // Our clients are named baseName, with "-01" and so on added by the
    // server when the name is taken by another process of ours.
    if (std::strncmp(fullName, baseName.c_str(), baseName.size()) != 0)
        return false;
    const char* rest = fullName + baseName.size();
    if (*rest == '-') {
        ++rest;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }
    return *rest == ':';
}

} // namespace

struct JackClient::Port
{
    bool output = false;
    std::string peer;
    jack_ringbuffer_t* ring = nullptr;
    // Written on the port thread under portsMutex; the process callback reads
    // it only from a port in the slots.
    jack_port_t* port = nullptr;
    std::size_t slot = kNoSlot;
    std::uint32_t openNumber = 0;
    std::atomic<bool> live{false};     // the running graph has had the connection
    std::atomic<bool> peerGone{false}; // the connection went away, or was never made
    // The running graph has held no connection of the jack port since this
    // open took it, or later: any connection a cycle sees now is the one
    // made for this open. Set before the port is in its slot, or by the
    // process callback.
    std::atomic<bool> clean{false};
    // A cycle has run with the port's connection, seen once it was clean.
    std::atomic<bool> inGraph{false};
    // Output: the port closes, the callback writes nothing more.
    std::atomic<bool> muted{false};
    // Output: the port's buffer holds events written in the last cycle. A
    // buffer that no cycle clears is read again by the peer in every cycle
    // until the port is gone: a port leaves the slots only once it is empty.
    std::atomic<bool> holdsEvents{false};
    // Process callback only.
    std::size_t sentOfFirst = 0; // output: bytes of the first queued message already out
    bool gapPending = false;     // input: events were dropped, the next record says so
    // Delivery thread only, under deliveryMutex.
    MidiInSink* sink = nullptr;
    std::unique_ptr<MidiStreamAssembler> assembler;
    std::vector<unsigned char> scratch;

    ~Port()
    {
        if (ring != nullptr)
            jack_ringbuffer_free(ring);
    }
};

std::shared_ptr<JackClient> JackClient::open(const char* name, unsigned* status)
{
    std::shared_ptr<JackClient> client(new JackClient);
    jack_status_t opened{};
    client->handle = jack_client_open(name, JackNoStartServer, &opened);
    if (status != nullptr)
        *status = client->handle == nullptr ? unsigned(opened) : 0u;
    if (client->handle == nullptr)
        return nullptr;
    client->baseName = name;
    if (sem_init(&client->wake, 0, 0) != 0)
        return nullptr;
    if (sem_init(&client->cycleEnded, 0, 0) != 0) {
        sem_destroy(&client->wake);
        return nullptr;
    }
    client->semaphoresMade = true;
    JackClient* self = client.get();
    if (jack_set_process_callback(client->handle, &JackClient::onProcess, self) != 0
        || jack_set_port_connect_callback(client->handle, &JackClient::onPortConnect, self) != 0
        || jack_set_graph_order_callback(client->handle, &JackClient::onGraphOrder, self) != 0
        || jack_set_port_registration_callback(client->handle, &JackClient::onPortRegistration, self) != 0)
        return nullptr;
    jack_on_info_shutdown(client->handle, &JackClient::onShutdown, self);
    client->deliverer = std::thread([self] {
        pthread_setname_np(pthread_self(), "jack deliver");
        for (;;) {
            while (sem_wait(&self->wake) != 0 && errno == EINTR) {
            }
            if (self->stopping.load())
                return;
            if (self->linksChanged.exchange(false))
                self->checkLinks();
            self->deliverInputs();
        }
    });
    // A client's first listing walks the server's whole port table in shared
    // memory for the first time, tens of milliseconds: done beside the
    // activation, off the thread that lists next.
    std::thread walker([handle = client->handle] {
        if (const char** found = jack_get_ports(handle, nullptr, JACK_DEFAULT_MIDI_TYPE, 0))
            jack_free(found);
    });
    const bool activated = jack_activate(client->handle) == 0;
    if (activated) {
        client->active.store(true);
        // Named for the figures of a benchmark by thread.
        pthread_setname_np(jack_client_thread_id(client->handle), "jack process");
        client->porter = std::make_unique<CallbackThread>("jack ports");
        // The first pair of ports is registered while the rest starts: the
        // first opens only connect.
        client->porter->post([self] {
            for (const bool output : {false, true}) {
                if (jack_port_t* made = self->registerNew(output))
                    self->freePorts(output).push_back({made, true});
            }
        });
    }
    walker.join();
    return activated ? client : nullptr;
}

JackClient::~JackClient()
{
    // The closes asked for last finish first: their messages leave, their
    // ports go. Stopped before it is reset: a queued open still posts its
    // settling to it, and is told to settle at once.
    if (porter)
        porter->stop();
    porter.reset();
    // Deactivate first: no process callback runs once it has returned.
    if (handle != nullptr && active.load() && !serverGone.load())
        jack_deactivate(handle);
    active.store(false);
    if (deliverer.joinable()) {
        stopping.store(true);
        sem_post(&wake);
        deliverer.join();
    }
    // jackd2's libjack (1.9.21) crashes inside jack_client_close for a client
    // whose server has gone: such a client is left as it is, the server that
    // would keep it is not there.
    if (handle != nullptr && !serverGone.load())
        jack_client_close(handle);
    if (semaphoresMade) {
        sem_destroy(&wake);
        sem_destroy(&cycleEnded);
    }
}

std::vector<std::string> JackClient::portNames(unsigned long flags)
{
    std::vector<std::string> names;
    if (serverGone.load())
        return names;
    const char** found = jack_get_ports(handle, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (found == nullptr)
        return names;
    for (const char** name = found; *name != nullptr; ++name) {
        if (!isOfUpdaterClient(*name, baseName))
            names.emplace_back(*name);
    }
    jack_free(found);
    return names;
}

JackClient::Port* JackClient::openOutput(const std::string& peer)
{
    return openPort(peer, nullptr);
}

JackClient::Port* JackClient::openInput(const std::string& peer, MidiInSink* sink)
{
    return sink != nullptr ? openPort(peer, sink) : nullptr;
}

JackClient::Port* JackClient::openPort(const std::string& peer, MidiInSink* sink)
{
    if (serverGone.load())
        return nullptr;
    auto made = std::make_unique<Port>();
    Port* port = made.get();
    port->output = sink == nullptr;
    port->peer = peer;
    port->ring = jack_ringbuffer_create(kRingBytes);
    if (port->ring == nullptr)
        return nullptr;
    if (!port->output) {
        port->sink = sink;
        port->assembler = std::make_unique<MidiStreamAssembler>(kMaxInputMessage);
    }
    {
        std::lock_guard<std::mutex> guard(portsMutex);
        ports.push_back(std::move(made));
    }
    port->openNumber = opensAsked.fetch_add(1) + 1;
    connectsQueued.fetch_add(1);
    sem_post(&cycleEnded); // a settling that waits looks again: this connect goes first
    const auto connect = [this, port] {
        connectsQueued.fetch_sub(1);
        registerPort(port);
        unsettled.push_back(port);
        // Settled after the connects already asked for: a pair's two links
        // come into effect in the same cycles and are waited for once.
        if (!settlePosted)
            postSettling();
    };
    if (!porter->post(connect))
        connect();
    return port;
}

void JackClient::postSettling()
{
    settlePosted = porter->post([this] {
        settlePosted = false;
        settleOpens(true);
    });
    if (!settlePosted)
        settleOpens(false);
}

void JackClient::registerPort(Port* port)
{
    if (serverGone.load()) {
        port->peerGone.store(true);
        return;
    }
    // With no connect of ours on its way into the graph, reading it costs
    // no period's sleep (see settleOpens): the closed ports whose disconnects
    // are in are known clean before the pair's first connect is pending.
    if (unsettled.empty()) {
        for (std::vector<FreePort>* list : {&freeInputs, &freeOutputs}) {
            for (FreePort& kept : *list)
                kept.clean = kept.clean || jack_port_connected(kept.port) == 0;
        }
    }
    std::vector<FreePort>& free = freePorts(port->output);
    jack_port_t* registered = nullptr;
    if (free.empty()) {
        registered = registerNew(port->output);
        port->clean.store(true);
    } else {
        registered = free.back().port;
        port->clean.store(free.back().clean);
        free.pop_back();
    }
    if (registered == nullptr) {
        port->peerGone.store(true);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(portsMutex);
        port->port = registered;
    }
    for (std::size_t i = 0; i < kSlots && port->slot == kNoSlot; ++i) {
        Port* expected = nullptr;
        if (portSlots[i].compare_exchange_strong(expected, port))
            port->slot = i;
    }
    if (port->slot == kNoSlot) {
        {
            std::lock_guard<std::mutex> guard(portsMutex);
            port->port = nullptr;
        }
        free.push_back({registered, port->clean.load()});
        port->peerGone.store(true);
        return;
    }
    // An input is in a slot before it connects: its first message finds it.
    const std::string own = jack_port_name(registered);
    const int linked = port->output ? jack_connect(handle, own.c_str(), port->peer.c_str())
                                    : jack_connect(handle, port->peer.c_str(), own.c_str());
    if (linked != 0 && linked != EEXIST) {
        port->peerGone.store(true);
        return;
    }
}

void JackClient::settleOpens(bool mayDefer)
{
    // An open is done once the graph the server runs has its connection:
    // seen here at the end of a cycle (or by the server's notices).
    std::size_t settled = 0;
    for (; settled < unsettled.size(); ++settled) {
        Port* port = unsettled[settled];
        // libjack has no graph to read once the server has gone.
        const auto waited = [&] { return port->port != nullptr && !port->peerGone.load() && !serverGone.load(); };
        // A connect asked meanwhile (the pair's second, asked a moment
        // after the first ran) goes first: its link then comes into the
        // graph with this one's, not a wait later.
        const auto deferred = [&] { return mayDefer && connectsQueued.load() > 0; };
        // Seen by the process callback. Work-around: jackd2's libjack
        // (1.9.21), asked for connections on any other thread while a
        // change of the graph is pending, first sleeps a period and a tenth.
        // Only a port that may still hold a connection of its last open is
        // looked at by name.
        const auto inGraph = [&] { return port->inGraph.load() || (!port->clean.load() && linkedNow(*port)); };
        if (waited())
            waitForCycles([&] { return serverGone.load() || deferred() || inGraph(); }, kLinkWait);
        if (deferred() && waited() && !inGraph())
            break;
        opensDone.store(port->openNumber);
    }
    unsettled.erase(unsettled.begin(), unsettled.begin() + std::ptrdiff_t(settled));
    if (!unsettled.empty()) {
        postSettling();
        return;
    }
    checkLinks();
}

std::vector<JackClient::FreePort>& JackClient::freePorts(bool output)
{
    return output ? freeOutputs : freeInputs;
}

jack_port_t* JackClient::registerNew(bool output)
{
    // Never the name of a port still on its way out.
    const std::string name = (output ? "out " : "in ") + std::to_string(++portsMade);
    return jack_port_register(handle, name.c_str(), JACK_DEFAULT_MIDI_TYPE, output ? JackPortIsOutput : JackPortIsInput,
                              0);
}

void JackClient::close(Port* port)
{
    if (port == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(deliveryMutex);
        port->sink = nullptr;
    }
    if (!porter->post([this, port] { releasePort(port); }))
        releasePort(port);
}

void JackClient::releasePort(Port* port)
{
    settleOpens(false); // never a port still waited for
    const auto flowing = [&] { return !port->peerGone.load() && !serverGone.load(); };
    if (port->output && port->slot != kNoSlot) {
        // The last message gets its cycles to leave.
        waitForCycles([&] { return jack_ringbuffer_read_space(port->ring) == 0 || !flowing(); }, kDrainWait);
        port->muted.store(true);
        waitForCycles([&] { return !port->holdsEvents.load() || !flowing(); }, kDrainWait);
    }
    bool outOfCycle = true;
    if (port->slot != kNoSlot) {
        portSlots[port->slot].store(nullptr);
        outOfCycle = waitForCycleEnd();
        // A delivery pass that took the port from its slot before holds it
        // until the pass ends; later passes no longer see it.
        std::lock_guard<std::mutex> guard(deliveryMutex);
    }
    std::unique_ptr<Port> closing;
    {
        std::lock_guard<std::mutex> guard(portsMutex);
        auto found = std::find_if(ports.begin(), ports.end(),
                                  [port](const std::unique_ptr<Port>& p) { return p.get() == port; });
        if (found == ports.end())
            return;
        closing = std::move(*found);
        ports.erase(found);
    }
    {
        // A look at the links that took the port before holds it until it ends.
        std::lock_guard<std::mutex> looking(linkCheckMutex);
    }
    if (!outOfCycle) {
        closing.release(); // the machine held the callback inside a cycle: never free what it may read
        return;
    }
    // Work-around: jackd2's libjack (1.9.21) walks its list of the client's
    // ports on its notification thread (latency notices, after any change of
    // the graph) while jack_port_unregister erases from that list on the
    // caller's thread, with no lock between them: unregistering crashed one
    // process exit in a few hundred. A closed port is disconnected instead
    // and kept for the next open; closing the client removes it. A client
    // whose server went away takes its ports with it.
    if (closing->port != nullptr && !serverGone.load()) {
        // Whether the disconnect has reached the running graph is not known
        // here (reading it would wait a cycle): only a port whose connection
        // went away, or never came, is known to hold none.
        const bool clean = closing->peerGone.load();
        jack_port_disconnect(handle, closing->port);
        freePorts(closing->output).push_back({closing->port, clean});
    }
}

MidiError JackClient::send(Port* port, const unsigned char* data, std::size_t length)
{
    if (port == nullptr || data == nullptr || length == 0)
        return MidiError::BadMessage;
    if (!port->output || length > kMaxOutputMessage)
        return MidiError::SendFailed;
    if (!connected(port))
        return MidiError::PortGone;
    if (jack_ringbuffer_write_space(port->ring) < sizeof(OutputHead) + length)
        return MidiError::SendFailed;
    // One writer per output, and the callback takes a record only once all
    // of it is there.
    const OutputHead head{static_cast<RecordLength>(length), opensAsked.load()};
    jack_ringbuffer_write(port->ring, reinterpret_cast<const char*>(&head), sizeof head);
    jack_ringbuffer_write(port->ring, reinterpret_cast<const char*>(data), length);
    if (!port->live.load())
        checkLinks(); // a connection whose notice came before its graph ran
    return MidiError::None;
}

bool JackClient::connected(const Port* port) const
{
    return port != nullptr && !serverGone.load() && !port->peerGone.load();
}

int JackClient::onProcess(jack_nframes_t frames, void* self)
{
    auto* client = static_cast<JackClient*>(self);
    client->cycle.fetch_add(1);
    bool received = false;
    std::array<Port*, kSlots> inCycle{};
    std::array<void*, kSlots> buffers{};
    for (std::size_t i = 0; i < kSlots; ++i) {
        Port* port = client->portSlots[i].load();
        if (port == nullptr)
            continue;
        buffers[i] = jack_port_get_buffer(port->port, frames);
        if (buffers[i] == nullptr)
            continue;
        inCycle[i] = port;
        if (!port->inGraph.load(std::memory_order_relaxed)) {
            const int links = jack_port_connected(port->port);
            if (links == 0 && !port->clean.load(std::memory_order_relaxed))
                port->clean.store(true); // its last open's connection is out of the graph
            else if (links > 0 && port->clean.load(std::memory_order_relaxed))
                port->inGraph.store(true);
        }
    }
    const std::uint32_t opensDone = openedInCycle(inCycle, client->opensDone.load(), client->opensAsked.load());
    for (std::size_t i = 0; i < kSlots; ++i) {
        Port* port = inCycle[i];
        if (port == nullptr)
            continue;
        if (port->output)
            writeOutput(*port, buffers[i], opensDone);
        else
            received = readInput(*port, buffers[i]) || received;
    }
    client->cycle.fetch_add(1);
    if (received)
        sem_post(&client->wake);
    if (client->cycleWatched.load(std::memory_order_relaxed) && client->cycleWatched.exchange(false))
        sem_post(&client->cycleEnded);
    return 0;
}

std::uint32_t JackClient::openedInCycle(const std::array<Port*, kSlots>& inCycle, std::uint32_t done,
                                        std::uint32_t asked)
{
    // The opens that follow the last settled one, in the order asked, whose
    // connection this cycle's graph has: a message waiting for them goes in
    // this cycle, not after the port thread has seen the cycle end.
    while (done != asked) {
        const auto connectedNow = [next = done + 1](const Port* port) {
            return port != nullptr && port->openNumber == next && port->inGraph.load();
        };
        if (std::none_of(inCycle.begin(), inCycle.end(), connectedNow))
            break;
        ++done;
    }
    return done;
}

void JackClient::writeOutput(Port& port, void* buffer, std::uint32_t opensDone)
{
    jack_midi_clear_buffer(buffer);
    port.holdsEvents.store(false);
    const bool linked = port.live.load() || port.inGraph.load();
    if (!linked || port.muted.load())
        return; // what is sent now would not reach the peer: it waits
    for (;;) {
        OutputHead head{};
        if (jack_ringbuffer_peek(port.ring, reinterpret_cast<char*>(&head), sizeof head) < sizeof head)
            return;
        if (static_cast<std::int32_t>(opensDone - head.opensBefore) < 0)
            return; // a port opened before it was sent is not connected yet
        const std::size_t length = head.length;
        if (jack_ringbuffer_read_space(port.ring) < sizeof head + length)
            return;
        const std::size_t left = length - port.sentOfFirst;
        const std::size_t room = jack_midi_max_event_size(buffer);
        // A message goes whole as one event. Only one that no buffer of the
        // server can hold goes in pieces, a System Exclusive continued over
        // the events of the next cycles.
        std::size_t piece = left;
        if (left > room) {
            if (jack_midi_get_event_count(buffer) > 0 || room == 0)
                return;
            piece = room;
        }
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, piece);
        if (event == nullptr)
            return;
        copyOut(port.ring, sizeof head + port.sentOfFirst, event, piece);
        port.holdsEvents.store(true);
        port.sentOfFirst += piece;
        if (port.sentOfFirst < length)
            return;
        jack_ringbuffer_read_advance(port.ring, sizeof head + length);
        port.sentOfFirst = 0;
    }
}

bool JackClient::readInput(Port& port, void* buffer)
{
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    bool stored = false;
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        if (event.size == 1 && event.buffer[0] >= kFirstRealTime)
            continue; // clock and sensing: of no use here, and many
        const std::size_t gapBytes = port.gapPending ? sizeof(RecordLength) : 0;
        if (jack_ringbuffer_write_space(port.ring) < gapBytes + sizeof(RecordLength) + event.size) {
            port.gapPending = true;
            continue;
        }
        if (port.gapPending) {
            const RecordLength gap = kGap;
            jack_ringbuffer_write(port.ring, reinterpret_cast<const char*>(&gap), sizeof gap);
            port.gapPending = false;
        }
        const auto length = static_cast<RecordLength>(event.size);
        jack_ringbuffer_write(port.ring, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(port.ring, reinterpret_cast<const char*>(event.buffer), event.size);
        stored = true;
    }
    return stored;
}

void JackClient::deliverInputs()
{
    std::lock_guard<std::mutex> guard(deliveryMutex);
    for (std::atomic<Port*>& slot : portSlots) {
        Port* port = slot.load();
        if (port == nullptr || port->output)
            continue;
        // What the ring holds now, and no more: a peer that sends faster
        // than the sinks take would hold the pass, and a close waiting for
        // it, without end. What comes meanwhile wakes the next pass.
        std::size_t ready = jack_ringbuffer_read_space(port->ring);
        for (;;) {
            RecordLength length = 0;
            if (ready < sizeof length)
                break;
            jack_ringbuffer_peek(port->ring, reinterpret_cast<char*>(&length), sizeof length);
            if (length == kGap) {
                jack_ringbuffer_read_advance(port->ring, sizeof length);
                ready -= sizeof length;
                port->assembler->reset();
                continue;
            }
            if (ready < sizeof length + length)
                break; // the rest comes with the next wake-up
            port->scratch.resize(length);
            jack_ringbuffer_read_advance(port->ring, sizeof length);
            jack_ringbuffer_read(port->ring, reinterpret_cast<char*>(port->scratch.data()), length);
            ready -= sizeof length + length;
            MidiInSink* sink = port->sink;
            port->assembler->feed(port->scratch.data(), port->scratch.size(),
                                  [sink](const unsigned char* data, std::size_t n) {
                                      if (sink != nullptr)
                                          sink->deliver(data, n);
                                  });
        }
    }
}

void JackClient::onPortConnect(jack_port_id_t, jack_port_id_t, int, void* self)
{
    // The ids are not looked at: the server gives a closed port's id to the
    // next port registered, and its notice may come after that.
    static_cast<JackClient*>(self)->noteLinksChanged();
}

int JackClient::onGraphOrder(void* self)
{
    static_cast<JackClient*>(self)->noteLinksChanged();
    return 0;
}

void JackClient::noteLinksChanged()
{
    // The semaphores live until the client is closed, after its last notice.
    linksChanged.store(true);
    sem_post(&wake);
}

void JackClient::onPortRegistration(jack_port_id_t id, int registered, void* self)
{
    // On libjack's notification thread. Our own ports come and go with every
    // search: announcing them would have a search announce itself again.
    auto* client = static_cast<JackClient*>(self);
    if (registered == 0 || client->serverGone.load())
        return;
    const jack_port_t* port = jack_port_by_id(client->handle, id);
    const char* name = port != nullptr ? jack_port_name(port) : nullptr;
    const char* type = port != nullptr ? jack_port_type(port) : nullptr;
    if (name == nullptr || type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0
        || isOfUpdaterClient(name, client->baseName))
        return;
    MidiPortWatch::announce();
}

void JackClient::onShutdown(jack_status_t, const char*, void* self)
{
    // On a thread of libjack: only flags and a wake-up.
    auto* client = static_cast<JackClient*>(self);
    client->serverGone.store(true);
    client->active.store(false);
    sem_post(&client->cycleEnded); // no more cycles: a waiter looks again
}

void JackClient::checkLinks()
{
    if (serverGone.load())
        return;
    std::lock_guard<std::mutex> looking(linkCheckMutex);
    // The graph is read with portsMutex free: an open waits for no look.
    std::vector<std::pair<Port*, jack_port_t*>> looked;
    {
        std::lock_guard<std::mutex> guard(portsMutex);
        looked.reserve(ports.size());
        for (const std::unique_ptr<Port>& port : ports) {
            if (port->port != nullptr && !port->peerGone.load())
                looked.emplace_back(port.get(), port->port);
        }
    }
    for (const auto& [port, jackPort] : looked) {
        const bool linked = linkedNow(jackPort, port->peer);
        if (linked && !port->live.load())
            port->live.store(true);
        else if (!linked && port->live.load())
            port->peerGone.store(true); // cut, or the peer's port went away
    }
}

bool JackClient::linkedNow(const Port& port)
{
    return linkedNow(port.port, port.peer);
}

bool JackClient::linkedNow(jack_port_t* port, const std::string& peer)
{
    // The client's view of the connections is the graph the server runs now.
    // Read from our own port's side: looking the peer up by its name walks
    // the server's whole port table, milliseconds on a slow machine.
    if (port == nullptr)
        return false;
    const char** links = jack_port_get_connections(port);
    bool linked = false;
    for (const char** link = links; link != nullptr && *link != nullptr && !linked; ++link)
        linked = peer == *link;
    if (links != nullptr)
        jack_free(links);
    return linked;
}

bool JackClient::waitForCycles(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    constexpr long long kNsPerSecond = 1000000000;
    timespec giveUp{};
    clock_gettime(CLOCK_MONOTONIC, &giveUp);
    const long long ns = giveUp.tv_nsec + std::chrono::nanoseconds(bound).count();
    giveUp.tv_sec += static_cast<time_t>(ns / kNsPerSecond);
    giveUp.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    for (;;) {
        cycleWatched.store(true);
        if (done())
            return true;
        if (!active.load())
            return false; // no cycle comes to change anything
        if (sem_clockwait(&cycleEnded, CLOCK_MONOTONIC, &giveUp) != 0 && errno == ETIMEDOUT)
            return done();
    }
}

bool JackClient::waitForCycleEnd()
{
    const unsigned seen = cycle.load();
    if (seen % 2 == 0 || !active.load())
        return true;
    return waitForCycles([&] { return cycle.load() != seen; }, kCycleWait);
}

} // namespace platform
