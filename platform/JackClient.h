#pragma once

#include "MidiBackend.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class MidiStreamAssembler;

// The one JACK client of the process and its ports. The process callback only
// moves bytes between the ports and lock-free ring buffers: whole messages out
// of each output's ring, every event of an input into its ring. A thread of
// the client's own reads the inputs' rings, assembles whole messages and hands
// them to the sinks, so a sink never runs on the server's real-time thread.
class JackClient
{
public:
    struct Port;

    // Null when no server takes the client.
    static std::shared_ptr<JackClient> open(const char* name);
    // Deactivates, then closes.
    ~JackClient();

    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // The server went away: this client is of no more use.
    bool gone() const { return serverGone.load(); }

    // Full names of the MIDI ports with these flags, less those of updater clients.
    std::vector<std::string> portNames(unsigned long flags);

    // A port of ours registered and connected to `peer` (a port taking
    // messages, or one giving them); null when that fails.
    Port* openOutput(const std::string& peer);
    Port* openInput(const std::string& peer, MidiInSink* sink);
    // Unregisters the port. An input's sink is not called once this has returned.
    void close(Port* port);

    // Queues one whole message; it leaves in the first cycle in which the
    // connection is in effect.
    MidiError send(Port* port, const unsigned char* data, std::size_t length);
    // False once the peer went away or the server did.
    bool connected(const Port* port) const;

private:
    JackClient() = default;

    static int onProcess(jack_nframes_t frames, void* self);
    static void onPortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
    static int onGraphOrder(void* self);
    static void onPortRegistration(jack_port_id_t id, int registered, void* self);
    static void onShutdown(jack_status_t, const char*, void* self);

    Port* openPort(const std::string& peer, MidiInSink* sink);
    void releasePort(Port* port);
    // Marks outputs live whose connection the running graph has.
    void checkLinks();
    // Returns once the process callback is out of the cycle that may have
    // seen a port just taken out of the slots; false when that took too long.
    bool waitForCycleEnd();
    static void writeOutput(Port& port, void* buffer);
    static bool readInput(Port& port, void* buffer);
    void deliverInputs();

    jack_client_t* handle = nullptr;
    std::string baseName; // the name asked for; the server may number it
    std::atomic<bool> serverGone{false};
    std::atomic<bool> active{false};
    // Ports seen by the process callback; a null entry is free.
    static constexpr std::size_t kSlots = 16;
    std::array<std::atomic<Port*>, kSlots> portSlots{};
    // Odd while the process callback runs.
    std::atomic<unsigned> cycle{0};

    std::mutex portsMutex; // guards ports and the ports' peers; never held across a server call
    std::vector<std::unique_ptr<Port>> ports;
    unsigned portsMade = 0;

    // The delivery thread and what it reads.
    sem_t wake;
    bool wakeMade = false;
    std::atomic<bool> stopping{false};
    std::mutex deliveryMutex; // held while a sink runs; guards the ports' sinks
    std::thread deliverer;
};

} // namespace platform
