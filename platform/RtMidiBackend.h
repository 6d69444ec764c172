#pragma once

#include "MidiBackend.h"

#include <RtMidi.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

// The system's MIDI ports through one RtMidi API (ALSA sequencer, CoreMIDI,
// WinMM). Errors of the API are caught and kept quiet: a service that isn't
// there has no ports, and status() says what kept it away.
class RtMidiBackend : public MidiBackend
{
public:
    // One backend per compiled API that this build uses, reachable or not;
    // JACK has a backend of its own.
    static std::vector<std::unique_ptr<MidiBackend>> createConfigured();

    explicit RtMidiBackend(RtMidi::Api api);
    ~RtMidiBackend() override;

    QString name() const override;
    std::vector<QString> outputNames() override;
    std::vector<QString> inputNames() override;
    std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) override;
    std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) override;
    // Whether the service was reached when this backend was made (it is
    // looked at once per process), and whether RtMidi could list it since.
    MidiSystemStatus status() const override;

private:
    template <typename Port>
    static std::vector<QString> listPorts(Port* port);

    const RtMidi::Api api;
    MidiSystemStatus reached;
    std::atomic<bool> listerFailed{false};
    std::mutex mutex; // RtMidi objects are not thread-safe; guards the two listers
    std::unique_ptr<RtMidiIn> inLister;
    std::unique_ptr<RtMidiOut> outLister;
};

} // namespace platform
