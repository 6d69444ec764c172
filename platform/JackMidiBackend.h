#pragma once

#include "MidiBackend.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class JackClient;

// The MIDI ports of a JACK server (jackd, or PipeWire's JACK server) through
// one client of this process, opened on first use. Each open takes a port of
// that client (registered when none is free) and connects it to the device's
// port by name; messages
// pass through the client's process callback. A server that goes away ends
// the client: open ports report the port gone, and the next use opens a new
// client when a server is there again.
class JackMidiBackend : public MidiBackend
{
public:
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

private:
    // The client of a running server, opened now when there is none; null
    // when no server takes it.
    std::shared_ptr<JackClient> client();
    std::vector<QString> portNames(unsigned long flags);

    std::mutex mutex; // guards current
    std::shared_ptr<JackClient> current;
    std::mutex openerMutex; // guards opener
    std::thread opener;
};

} // namespace platform
