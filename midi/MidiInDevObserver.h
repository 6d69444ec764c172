#pragma once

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

private:
    SysExDispatcher* dispatcher;
};
