/*
 * Passes MIDI data between JACK's process callback and the thread that sends and waits. send()
 * queues each message in outRing as a length followed by its bytes, and onProcess() moves it to
 * the output port; received events take the reverse way through inRing, where assemble() joins
 * them into whole messages for wait(). A JACK ring allows one writer and one reader, so send() and
 * wait() each belong to a single thread. The semaphore only says that something happened; wait()
 * looks at the rings and flags to learn what. open() has to succeed before the other calls.
 */
#include "LeastJack.h"

#include <jack/midiport.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
// One byte of a ring stays free, so with its 4 length bytes a record can carry at most 65531
// message bytes.
constexpr std::size_t kRingBytes = 64 * 1024;
using Length = std::uint32_t;

bool containsIgnoringCase(const char* name, const std::string& text)
{
    const std::string n(name);
    // The casts keep bytes above 0x7F from reaching tolower as negative values, which it does not
    // accept.
    return std::search(n.begin(), n.end(), text.begin(), text.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != n.end();
}
} // namespace

LeastJack::~LeastJack()
{
    // The client is closed first because its callbacks use the rings and the semaphore; freeing
    // those earlier would pull them from under a running cycle.
    if (client != nullptr) {
        // After a server shutdown there is nothing left to deactivate, only the client handle to
        // close.
        if (!gone.load())
            jack_deactivate(client);
        jack_client_close(client);
    }
    if (inRing != nullptr)
        jack_ringbuffer_free(inRing);
    if (outRing != nullptr)
        jack_ringbuffer_free(outRing);
    if (semMade)
        sem_destroy(&wake);
}

bool LeastJack::open(const char* clientName, std::string* why)
{
    semMade = sem_init(&wake, 0, 0) == 0;
    inRing = jack_ringbuffer_create(kRingBytes);
    outRing = jack_ringbuffer_create(kRingBytes);
    // With JackNoStartServer this fails when no server is running instead of launching one.
    client = jack_client_open(clientName, JackNoStartServer, nullptr);
    // All four are checked together; whatever was made before a failure is released by the
    // destructor.
    if (!semMade || inRing == nullptr || outRing == nullptr || client == nullptr) {
        *why = "no JACK client";
        return false;
    }
    in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The callbacks have to be set before jack_activate, which starts the cycles that use both
    // ports and rings.
    if (in == nullptr || out == nullptr || jack_set_process_callback(client, &LeastJack::onProcess, this) != 0
        || jack_set_port_registration_callback(client, &LeastJack::onRegistration, this) != 0) {
        *why = "cannot register the JACK ports or callbacks";
        return false;
    }
    jack_on_shutdown(client, &LeastJack::onShutdown, this);
    if (jack_activate(client) != 0) {
        *why = "cannot activate the JACK client";
        return false;
    }
    // Named as the updater names its own, for the bench's figures by thread.
    pthread_setname_np(jack_client_thread_id(client), "jack process");
    return true;
}

bool LeastJack::findPair(const std::string& text, std::string* deviceOut, std::string* deviceIn)
{
    // Cleared first, so a failed search leaves no name from an earlier one that could pass for a
    // match.
    deviceOut->clear();
    deviceIn->clear();
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    if (names == nullptr)
        return false;
    for (const char** name = names; *name != nullptr; ++name) {
        jack_port_t* port = jack_port_by_name(client, *name);
        if (port == nullptr || jack_port_is_mine(client, port) || !containsIgnoringCase(*name, text))
            continue;
        // Directions are the device's: its output port feeds our input. The first match in each
        // direction is kept.
        std::string& slot = (jack_port_flags(port) & JackPortIsOutput) != 0 ? *deviceOut : *deviceIn;
        if (slot.empty())
            slot = *name;
    }
    jack_free(names);
    return !deviceOut->empty() && !deviceIn->empty();
}

bool LeastJack::connect(const std::string& deviceOut, const std::string& deviceIn, std::string* why)
{
    const int a = jack_connect(client, deviceOut.c_str(), jack_port_name(in));
    const int b = jack_connect(client, jack_port_name(out), deviceIn.c_str());
    // EEXIST means the two ports are already connected, which counts as success.
    if ((a != 0 && a != EEXIST) || (b != 0 && b != EEXIST)) {
        *why = "cannot connect to " + deviceOut + " and " + deviceIn;
        return false;
    }
    // A cycle under way may run the graph from before the connection.
    sendFrom.store(cycle.load() + 1);
    return true;
}

bool LeastJack::send(const std::vector<std::uint8_t>& message)
{
    const Length length = Length(message.size());
    // The room for the length and the bytes is checked at once, so a full ring gets nothing rather
    // than half a record.
    if (jack_ringbuffer_write_space(outRing) < sizeof length + length)
        return false;
    // The callback takes a record only once all of it is in the ring.
    jack_ringbuffer_write(outRing, reinterpret_cast<const char*>(&length), sizeof length);
    jack_ringbuffer_write(outRing, reinterpret_cast<const char*>(message.data()), length);
    return true;
}

// Runs on JACK's real-time thread, so it must not block or allocate; the rings, atomics and
// sem_post meet that.
int LeastJack::onProcess(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<LeastJack*>(arg);
    // Cycles are numbered from 1. If connect() reads 41, it stores 42, and the callback that
    // counts itself as 42 is the first that may send.
    const std::uint32_t now = self->cycle.fetch_add(1) + 1;
    void* outBuffer = jack_port_get_buffer(self->out, frames);
    // JACK wants the output buffer cleared in each cycle before events are reserved in it, even if
    // none follow.
    jack_midi_clear_buffer(outBuffer);
    while (now >= self->sendFrom.load()) {
        Length length = 0;
        // The length is only peeked at, so a record that is incomplete or finds no room in the
        // port buffer stays whole in the ring. The space read includes the length: a 12-byte
        // message needs 16 bytes.
        if (jack_ringbuffer_peek(self->outRing, reinterpret_cast<char*>(&length), sizeof length) < sizeof length
            || jack_ringbuffer_read_space(self->outRing) < sizeof length + length)
            break;
        jack_midi_data_t* event = jack_midi_event_reserve(outBuffer, 0, length);
        if (event == nullptr)
            break; // the next cycle
        jack_ringbuffer_read_advance(self->outRing, sizeof length);
        jack_ringbuffer_read(self->outRing, reinterpret_cast<char*>(event), length);
    }
    void* inBuffer = jack_port_get_buffer(self->in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    bool wrote = false;
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0)
            continue;
        const Length length = Length(event.size);
        if (jack_ringbuffer_write_space(self->inRing) < sizeof length + length)
            break; // dropped; the request's time-out says so
        jack_ringbuffer_write(self->inRing, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(self->inRing, reinterpret_cast<const char*>(event.buffer), length);
        wrote = true;
    }
    // One post per cycle is enough for several events, since wait() looks in the ring before it
    // sleeps.
    if (wrote)
        sem_post(&self->wake);
    return 0;
}

void LeastJack::onRegistration(jack_port_id_t, int, void* arg)
{
    auto* self = static_cast<LeastJack*>(arg);
    // Set before the post, so that the woken thread finds it. Several changes before the next look
    // are reported as one.
    self->portsChanged.store(true);
    sem_post(&self->wake);
}

void LeastJack::onShutdown(void* arg)
{
    auto* self = static_cast<LeastJack*>(arg);
    self->gone.store(true);
    sem_post(&self->wake);
}

bool LeastJack::assemble(std::vector<std::uint8_t>* message)
{
    // A message may come in pieces, with real-time bytes between them.
    for (;;) {
        // The record and the position in it outlive the call, so bytes after a finished message
        // are read by the next call.
        if (recordAt == record.size()) {
            Length length = 0;
            if (jack_ringbuffer_read(inRing, reinterpret_cast<char*>(&length), sizeof length) != sizeof length)
                return false;
            record.resize(length);
            jack_ringbuffer_read(inRing, reinterpret_cast<char*>(record.data()), length);
            recordAt = 0;
        }
        while (recordAt < record.size()) {
            const std::uint8_t byte = record[recordAt++];
            if (byte >= 0xF8)
                continue;
            // A new start byte discards a message that never got its end.
            if (byte == 0xF0) {
                assembling.clear();
                inMessage = true;
            }
            // Bytes outside a System Exclusive message, such as notes, are dropped here.
            if (!inMessage)
                continue;
            assembling.push_back(byte);
            if (byte == 0xF7) {
                inMessage = false;
                // Hands the bytes over without copying; the caller's old buffer is emptied at the
                // next start byte.
                message->swap(assembling);
                return true;
            }
        }
    }
}

LeastJack::Woke LeastJack::wait(Clock::time_point deadline, std::vector<std::uint8_t>* message)
{
    for (;;) {
        // Messages come before the flags, so those already received are still delivered after a
        // port change or a shutdown. A leftover post costs only one more pass through the loop.
        if (assemble(message))
            return Woke::Message;
        if (portsChanged.exchange(false))
            return Woke::Ports;
        if (gone.load())
            return Woke::Gone;
        // The semaphore's clock is the monotonic one, as steady_clock's is here.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        // Splits the count into seconds and the rest: 2500000000 ns become 2 s and 500000000 ns.
        const timespec until{time_t(ns / 1000000000), long(ns % 1000000000)};
        // An interrupted wait goes round again with the same absolute time. At the deadline the
        // ring is read once more, for a message that came in at the last moment.
        if (sem_clockwait(&wake, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT)
            return assemble(message) ? Woke::Message : Woke::Deadline;
    }
}
