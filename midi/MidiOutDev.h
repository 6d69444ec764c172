#pragma once

#include "Result.h"

// The output device object of the port pair in use. Messages handed to send()
// are queued and leave one at a time from a sender thread.
class MidiOutDev
{
public:
    static constexpr int kBufferSize = 8192;

    MidiOutDev();
    virtual ~MidiOutDev();

    MidiOutDev(const MidiOutDev&) = delete;
    MidiOutDev& operator=(const MidiOutDev&) = delete;

    HRESULT setDevId(unsigned index);
    unsigned getDevId() const { return devId; }

    HRESULT open();
    HRESULT close();
    HRESULT send(const unsigned char* data, int length);

private:
    unsigned devId = 0;
};
