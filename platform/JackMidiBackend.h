#pragma once

#include "MidiBackend.h"

#include <chrono>
#include <memory>

namespace platform {

class JackClient;

// The MIDI ports of a JACK server (jackd, or PipeWire's JACK server) through
// one client of this process, opened on first use. Each open takes a port of
// that client (registered when none is free) and connects it to the device's
// port by name; messages
// pass through the client's process callback. A server that goes away ends
// the client: open ports report the port gone, and the next use opens a new
// client when a server is there again.
//
// A server that takes the connection but does not answer (stopped, or hung)
// holds the opening of a client without bound: the opening runs on a thread
// of its own, and a listing waits for it at most kAnswerWait from its start,
// then goes on without JACK's ports. The process never waits for it to end.
class JackMidiBackend : public MidiBackend
{
public:
    static constexpr std::chrono::milliseconds kAnswerWait{2000};
    // How long the end of the process waits for the client to close.
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    JackMidiBackend();
    ~JackMidiBackend() override;

    JackMidiBackend(const JackMidiBackend&) = delete;
    JackMidiBackend& operator=(const JackMidiBackend&) = delete;

    QString name() const override;
    std::vector<QString> outputNames() override;
    std::vector<QString> inputNames() override;
    std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) override;
    std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) override;
    // Opens the client on a thread of its own.
    void prepare() override;
    MidiSystemStatus status() const override;

private:
    struct Opening;
    // Opens a client on a thread of its own; with the opening's mutex held.
    void startOpening();
    // The client of a running server, opened now when there is none; null
    // when no server takes it, or when the opening did not end in time.
    std::shared_ptr<JackClient> client();
    std::vector<QString> portNames(unsigned long flags);

    // Shared with the thread that opens the client, which may outlive this.
    const std::shared_ptr<Opening> opening;
};

} // namespace platform
