#include "MidiInDev.h"

#include "Midi.h"
#include "MidiInDevObserver.h"

#include <algorithm>
#include <new>

using platform::MidiInHandle;
using platform::MidiResult;

MidiInDev::MidiInDev() : buffer(new (std::nothrow) unsigned char[kBufferSize])
{
    header.data = buffer.get();
    header.bufferLength = kBufferSize;
}

MidiInDev::~MidiInDev()
{
    closeHandle();
    std::lock_guard<std::mutex> guard(observerLock);
    observers.clear();
}

bool MidiInDev::isValid() const
{
    return buffer != nullptr;
}

HRESULT MidiInDev::setDevId(unsigned index)
{
    if (index >= platform::midiInCount())
        return E_FAIL;
    devId = index;
    return S_OK;
}

HRESULT MidiInDev::open()
{
    if (!buffer || handle.load() != MidiInHandle::None)
        return E_FAIL;
    MidiInHandle opened = MidiInHandle::None;
    if (platform::midiInOpen(&opened, devId, &MidiInDev::midiInProc, reinterpret_cast<std::uintptr_t>(this))
        != MidiResult::Ok)
        return E_FAIL;
    inputRunning.store(true);
    handle.store(opened);
    header.flags = 0;
    header.bytesRecorded = 0;
    platform::midiInPrepare(opened, &header);
    platform::midiInAddBuffer(opened, &header);
    platform::midiInStart(opened);
    return S_OK;
}

HRESULT MidiInDev::close()
{
    return closeHandle();
}

HRESULT MidiInDev::closeHandle()
{
    const MidiInHandle current = handle.load();
    if (current == MidiInHandle::None)
        return E_FAIL;
    inputRunning.store(false);
    platform::midiInStop(current);
    platform::midiInReset(current);
    MidiResult closed = platform::midiInClose(current);
    if (closed == MidiResult::StillPlaying) {
        // A callback that began before the flag was cleared gave the buffer back once more.
        platform::midiInReset(current);
        closed = platform::midiInClose(current);
    }
    if (closed != MidiResult::Ok)
        return E_FAIL;
    handle.store(MidiInHandle::None);
    return S_OK;
}

bool MidiInDev::isOpen() const
{
    return handle.load() != MidiInHandle::None;
}

HRESULT MidiInDev::addObserver(MidiInDevObserver* observer)
{
    if (observer == nullptr)
        return E_FAIL;
    std::lock_guard<std::mutex> guard(observerLock);
    if (std::find(observers.begin(), observers.end(), observer) != observers.end())
        return E_FAIL;
    observers.push_back(observer);
    return S_OK;
}

HRESULT MidiInDev::removeObserver(MidiInDevObserver* observer)
{
    std::lock_guard<std::mutex> guard(observerLock);
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    return S_OK;
}

void MidiInDev::midiInProc(MidiInHandle handle, platform::MidiMessage message, std::uintptr_t instance,
                           std::uintptr_t param1, std::uintptr_t param2)
{
    if (message != platform::MidiMessage::InLongData || instance == 0)
        return;
    reinterpret_cast<MidiInDev*>(instance)->onLongData(handle, reinterpret_cast<platform::MidiHeader*>(param1),
                                                         param2);
}

void MidiInDev::onLongData(MidiInHandle from, platform::MidiHeader* received, std::uintptr_t param2)
{
    {
        std::lock_guard<std::mutex> guard(observerLock);
        for (MidiInDevObserver* observer : observers)
            observer->onMidiIn(this, platform::MidiMessage::InLongData, this, received, param2);
    }
    // Only after every observer is done with it does the buffer go back.
    if (inputRunning.load() && from != MidiInHandle::None && received != nullptr) {
        platform::midiInPrepare(from, received);
        platform::midiInAddBuffer(from, received);
    }
}
