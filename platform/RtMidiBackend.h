#pragma once

#include "MidiBackend.h"

#include <RtMidi.h>

#include <memory>
#include <mutex>

namespace platform {

// The system's MIDI ports through one RtMidi API (ALSA sequencer, CoreMIDI,
// WinMM). Errors of the API are caught and kept quiet: a service that isn't
// there simply has no ports.
class RtMidiBackend : public MidiBackend
{
public:
    // One backend per compiled API that can work here; JACK has a backend of its own.
    static std::vector<std::unique_ptr<MidiBackend>> createUsable();

    explicit RtMidiBackend(RtMidi::Api api);
    ~RtMidiBackend() override;

    QString name() const override;
    std::vector<QString> outputNames() override;
    std::vector<QString> inputNames() override;
    std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) override;
    std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) override;

private:
    template <typename Port>
    static std::vector<QString> listPorts(Port* port);

    const RtMidi::Api api;
    std::mutex mutex; // RtMidi objects are not thread-safe; guards the two listers
    std::unique_ptr<RtMidiIn> inLister;
    std::unique_ptr<RtMidiOut> outLister;
};

} // namespace platform
