#pragma once

#include "MidiBackend.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// The system's MIDI ports through one RtMidi API (ALSA sequencer, JACK, ...).
// Errors of the API are caught and kept quiet: a service that isn't there
// simply has no ports.
class RtMidiBackend : public MidiBackend
{
public:
    // One backend per compiled API that can work here.
    static std::vector<std::unique_ptr<MidiBackend>> createUsable();

    explicit RtMidiBackend(RtMidi::Api api);
    ~RtMidiBackend() override;

    QString name() const override;
    std::vector<QString> outputNames() override;
    std::vector<QString> inputNames() override;
    std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) override;
    std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) override;
    void prepare() override;

    // JACK only. The full name of the port of ours registered as `shortName`;
    // empty when there is none.
    std::string ownPortName(const std::string& shortName);
    // Connects two ports by their full names.
    bool link(const std::string& from, const std::string& to);
    // Does the connection between our port and `other` carry messages yet?
    bool connectionLive(const std::string& ownPort, const std::string& other);

private:
    template <typename Port>
    static std::vector<QString> listPorts(Port* port);
    // JACK only, under mutex: every MIDI port with these flags in one server call.
    std::vector<QString> listJackPortsLocked(unsigned long flags);
    static bool isOwnJackPort(const char* fullName);
    // Under mutex: is the API's service there right now? Drops the listers
    // when it went away, so that a restarted service is found again.
    bool serviceUpLocked();
    static void onServiceShutdown(void* self);

    const RtMidi::Api api;
    std::mutex mutex; // RtMidi objects are not thread-safe; guards the two listers
    std::unique_ptr<RtMidiIn> inLister;
    std::unique_ptr<RtMidiOut> outLister;
    jack_client_t* serverProbe = nullptr; // JACK only: a client kept open to watch the server
    std::atomic<bool> serverGone{false};
};

} // namespace platform
