/*
 * Looks only at the first byte: a message starting with 0xF0 goes to the owned dispatcher, other
 * or empty ones are ignored.
 */
#include "MidiInDevObserver.h"

#include "SysEx.h"
#include "SysExDispatcher.h"

MidiInDevObserver::MidiInDevObserver(SysExDispatcher* dispatcher) : dispatcher(dispatcher) {}

MidiInDevObserver::~MidiInDevObserver()
{
    delete dispatcher;
}

void MidiInDevObserver::onMidiIn(MidiInDev*, const unsigned char* data, int length)
{
    if (data != nullptr && length > 0 && data[0] == sysex::kStart && dispatcher != nullptr)
        dispatcher->dispatch(data, length);
}
