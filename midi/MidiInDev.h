#pragma once

#include "Result.h"

class MidiInDevObserver;

// The input device object of the port pair in use; hands every received
// System Exclusive buffer to its observers on the MIDI callback thread.
class MidiInDev
{
public:
    static constexpr int kBufferSize = 1024;

    MidiInDev();
    virtual ~MidiInDev();

    MidiInDev(const MidiInDev&) = delete;
    MidiInDev& operator=(const MidiInDev&) = delete;

    HRESULT setDevId(unsigned index);
    unsigned getDevId() const { return devId; }

    HRESULT open();
    HRESULT close();
    HRESULT addObserver(MidiInDevObserver* observer);
    HRESULT removeObserver(MidiInDevObserver* observer);

private:
    unsigned devId = 0;
};
