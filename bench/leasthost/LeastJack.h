#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One JACK client with one MIDI input and one output. The process callback
// only moves bytes between the ports and two rings and posts a semaphore; the
// port-registration notice posts it too. Everything else runs on the thread
// that calls wait().
class LeastJack
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Woke { Message, Ports, Deadline, Gone };

    LeastJack() = default;
    ~LeastJack();
    LeastJack(const LeastJack&) = delete;
    LeastJack& operator=(const LeastJack&) = delete;

    bool open(const char* clientName, std::string* why);
    // The server's MIDI output and input ports (not ours) whose full names
    // contain `text`, ignoring case; false unless both show.
    bool findPair(const std::string& text, std::string* deviceOut, std::string* deviceIn);
    // Our input from deviceOut, our output to deviceIn. What is sent from now
    // on leaves only in a cycle that began after the connection was made.
    bool connect(const std::string& deviceOut, const std::string& deviceIn, std::string* why);
    bool send(const std::vector<std::uint8_t>& message);
    // A whole System Exclusive message in, a change of the server's ports, or
    // the deadline, whichever comes first.
    Woke wait(Clock::time_point deadline, std::vector<std::uint8_t>* message);

private:
    static int onProcess(jack_nframes_t frames, void* self);
    static void onRegistration(jack_port_id_t, int, void* self);
    static void onShutdown(void* self);
    // Reads the input ring on; true with a whole message.
    bool assemble(std::vector<std::uint8_t>* message);

    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* inRing = nullptr;
    jack_ringbuffer_t* outRing = nullptr;
    sem_t wake;
    bool semMade = false;
    std::atomic<bool> portsChanged{false};
    std::atomic<bool> gone{false};
    std::atomic<std::uint32_t> cycle{0};
    std::atomic<std::uint32_t> sendFrom{0};
    // wait() only: the record being read and the message being assembled.
    std::vector<std::uint8_t> record;
    std::size_t recordAt = 0;
    std::vector<std::uint8_t> assembling;
    bool inMessage = false;
};
