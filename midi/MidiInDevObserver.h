#pragma once

class MidiInDev;
class SysExDispatcher;

// Receives the input device's messages and passes System Exclusive ones to
// its dispatcher.
class MidiInDevObserver
{
public:
    // Takes ownership of the dispatcher.
    explicit MidiInDevObserver(SysExDispatcher* dispatcher);
    virtual ~MidiInDevObserver();

    MidiInDevObserver(const MidiInDevObserver&) = delete;
    MidiInDevObserver& operator=(const MidiInDevObserver&) = delete;

    // Called on the port's receiving thread with one received message, at
    // most MidiInDev::kBufferSize bytes of it; the bytes are valid for the call only.
    virtual void onMidiIn(MidiInDev* source, const unsigned char* data, int length);

private:
    SysExDispatcher* dispatcher;
};
