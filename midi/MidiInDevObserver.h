#pragma once

#include "MidiTypes.h"
#include "Result.h"

#include <cstdint>

class MidiInDev;
class SysExDispatcher;

// Receives the input device's buffers and passes System Exclusive messages to
// its dispatcher.
class MidiInDevObserver
{
public:
    // Takes ownership of the dispatcher.
    explicit MidiInDevObserver(SysExDispatcher* dispatcher);
    virtual ~MidiInDevObserver();

    MidiInDevObserver(const MidiInDevObserver&) = delete;
    MidiInDevObserver& operator=(const MidiInDevObserver&) = delete;

    // Called on the MIDI callback thread with a buffer the port handed back.
    virtual HRESULT onMidiIn(MidiInDev* source, platform::MidiMessage message, MidiInDev* instance,
                             platform::MidiHeader* header, std::uintptr_t param2);

private:
    SysExDispatcher* dispatcher;
};
