#pragma once

#include "CallbackThread.h"
#include "MidiBackend.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// Whatever waits for the server (registering, connecting, disconnecting a
// port) runs on a second thread of the client's own, in the order asked: the
// caller of an open or a close never waits for the server's graph.
class JackClient
{
public:
    struct Port;

    // Null when no server takes the client; then *status (when given) holds
    // libjack's status bits of the open, 0 when the server took it.
    static std::shared_ptr<JackClient> open(const char* name, unsigned* status = nullptr);
    // Deactivates, then closes.
    ~JackClient();

    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // The server went away: this client is of no more use.
    bool gone() const { return serverGone.load(); }

    // Full names of the MIDI ports with these flags, less those of updater clients.
    std::vector<std::string> portNames(unsigned long flags);

    // A port of ours for `peer` (a port taking messages, or one giving them),
    // returned at once: it is registered and connected on the client's
    // thread, after every port opened or closed before it. A port that can't
    // be registered or connected reports itself not connected. Null when the
    // server has gone.
    Port* openOutput(const std::string& peer);
    Port* openInput(const std::string& peer, MidiInSink* sink);
    // Returns at once; an input's sink is not called once it has returned.
    // On the client's thread an output's last messages get their cycles to
    // leave, then the port is disconnected, before any port opened later,
    // and kept for a later open.
    void close(Port* port);

    // Queues one whole message; it leaves in the first cycle in which the
    // connection is in effect, also when the port is not connected yet.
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
    // The server's part of an open and of a close, on the port thread.
    void registerPort(Port* port);
    // Waits for the links of the ports connected since the last call, then
    // counts their opens done, in the order asked. `mayDefer`: a connect
    // queued meanwhile runs first, and the settling is posted again after it.
    void settleOpens(bool mayDefer);
    void postSettling();
    void releasePort(Port* port);
    // Marks ports live whose connection the running graph has.
    void checkLinks();
    // A server notice: the links are looked at on the delivery thread. Read
    // on the notice's own thread, libjack's sleep while the graph change is
    // pending held that thread, and the server's next connect, for a period.
    void noteLinksChanged();
    bool linkedNow(const Port& port);
    static bool linkedNow(jack_port_t* port, const std::string& peer);
    // Waits until `done`, looking again at the end of each cycle of the
    // process callback; false when `bound` passed first.
    bool waitForCycles(const std::function<bool()>& done, std::chrono::milliseconds bound);
    // Returns once the process callback is out of the cycle that may have
    // seen a port just taken out of the slots; false when that took too long.
    bool waitForCycleEnd();
    // Room for the pairs of vek-update --all --jobs at its most (32 devices),
    // and for pairs being replaced while a device comes back.
    static constexpr std::size_t kSlots = 80;
    static std::uint32_t openedInCycle(const std::array<Port*, kSlots>& inCycle, std::uint32_t done,
                                       std::uint32_t asked);
    static void writeOutput(Port& port, void* buffer, std::uint32_t opensDone);
    static bool readInput(Port& port, void* buffer);
    void deliverInputs();

    jack_client_t* handle = nullptr;
    std::string baseName; // the name asked for; the server may number it
    std::atomic<bool> serverGone{false};
    std::atomic<bool> active{false};
    // Ports seen by the process callback; a null entry is free.
    std::array<std::atomic<Port*>, kSlots> portSlots{};
    // Odd while the process callback runs.
    std::atomic<unsigned> cycle{0};
    // Set by a waiter on the port thread: the callback posts cycleEnded once
    // at the end of its next cycle.
    std::atomic<bool> cycleWatched{false};
    sem_t cycleEnded;
    // Opens asked for, and done (connected, or failed), counted alike.
    std::atomic<std::uint32_t> opensAsked{0};
    std::atomic<std::uint32_t> opensDone{0};

    std::mutex portsMutex; // guards ports and their jack ports; never held across a server call
    std::vector<std::unique_ptr<Port>> ports;
    // Held for a whole look at the links: a port is freed only between looks.
    // A look may last a period (libjack sleeps while a graph change is pending),
    // so it is never taken on the GUI thread's way to open a port.
    std::mutex linkCheckMutex;
    // Set by the server's notices: the delivery thread looks at the links.
    std::atomic<bool> linksChanged{false};

    // Port thread only.
    jack_port_t* registerNew(bool output);
    struct FreePort
    {
        jack_port_t* port;
        bool clean; // holds no connection in the running graph
    };
    std::vector<FreePort>& freePorts(bool output);
    unsigned portsMade = 0;
    std::vector<Port*> unsettled; // connected, their opens not yet counted done
    bool settlePosted = false;
    std::atomic<unsigned> connectsQueued{0}; // posted to the port thread, not yet run
    // Registered ports that no open holds, disconnected: the first pair is
    // made ahead, and a closed port is kept for the next open.
    std::vector<FreePort> freeInputs;
    std::vector<FreePort> freeOutputs;

    // The delivery thread and what it reads.
    sem_t wake;
    bool semaphoresMade = false; // wake and cycleEnded
    std::atomic<bool> stopping{false};
    // Held for a whole delivery pass: guards the ports' sinks, and a port is
    // freed only between passes.
    std::mutex deliveryMutex;
    std::thread deliverer;
    // Registers, connects and disconnects ports; made last, stopped first.
    std::unique_ptr<CallbackThread> porter;
};

} // namespace platform
