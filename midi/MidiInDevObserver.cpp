#include "MidiInDevObserver.h"

#include "SysExDispatcher.h"

namespace {
constexpr unsigned char kSysExStart = 0xF0;
}

MidiInDevObserver::MidiInDevObserver(SysExDispatcher* dispatcher) : dispatcher(dispatcher) {}

MidiInDevObserver::~MidiInDevObserver()
{
    delete dispatcher;
}

HRESULT MidiInDevObserver::onMidiIn(MidiInDev*, platform::MidiMessage message, MidiInDev*,
                                    platform::MidiHeader* header, std::uintptr_t)
{
    if (message != platform::MidiMessage::InLongData)
        return E_FAIL;
    if (header == nullptr || header->data == nullptr || dispatcher == nullptr)
        return S_OK;
    // Never trust the recorded count beyond the buffer it describes.
    const unsigned length = header->bytesRecorded < header->bufferLength ? header->bytesRecorded : header->bufferLength;
    if (length > 0 && header->data[0] == kSysExStart)
        dispatcher->dispatch(header->data, static_cast<int>(length));
    return S_OK;
}
