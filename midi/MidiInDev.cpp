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

bool MidiInDev::setDevId(unsigned index)
{
    if (index >= platform::midiInCount())
        return false;
    devId = index;
    return true;
}

bool MidiInDev::open()
{
    if (!buffer || handle.load() != MidiInHandle::None)
        return false;
    MidiInHandle opened = MidiInHandle::None;
    if (platform::midiInOpen(&opened, devId, &MidiInDev::midiInProc, reinterpret_cast<std::uintptr_t>(this))
        != MidiResult::Ok)
        return false;
    inputRunning.store(true);
    handle.store(opened);
    header.flags = 0;
    header.bytesRecorded = 0;
    platform::midiInPrepare(opened, &header);
    platform::midiInAddBuffer(opened, &header);
    platform::midiInStart(opened);
    return true;
}

bool MidiInDev::close()
{
    return closeHandle();
}

bool MidiInDev::closeHandle()
{
    const MidiInHandle current = handle.load();
    if (current == MidiInHandle::None)
        return false;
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
        return false;
    handle.store(MidiInHandle::None);
    return true;
}

bool MidiInDev::isOpen() const
{
    return handle.load() != MidiInHandle::None;
}

bool MidiInDev::addObserver(MidiInDevObserver* observer)
{
    if (observer == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(observerLock);
    if (std::find(observers.begin(), observers.end(), observer) != observers.end())
        return false;
    observers.push_back(observer);
    return true;
}

bool MidiInDev::removeObserver(MidiInDevObserver* observer)
{
    std::lock_guard<std::mutex> guard(observerLock);
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    return true;
}

void MidiInDev::midiInProc(MidiInHandle handle, platform::MidiMessage message, std::uintptr_t instance,
                           std::uintptr_t param1, std::uintptr_t param2)
{
    if (message != platform::MidiMessage::InLongData || instance == 0)
        return;
    reinterpret_cast<MidiInDev*>(instance)->onLongData(handle, reinterpret_cast<platform::MidiHeader*>(param1),
                                                         param2);
}

void MidiInDev::onLongData(MidiInHandle from, platform::MidiHeader* received, std::uintptr_t)
{
    if (received == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(observerLock);
        // Never trust the recorded count beyond the buffer it describes.
        const unsigned length = std::min(received->bytesRecorded, received->bufferLength);
        for (MidiInDevObserver* observer : observers)
            observer->onMidiIn(this, received->data, static_cast<int>(length));
    }
    // Only after every observer is done with it does the buffer go back.
    if (inputRunning.load() && from != MidiInHandle::None) {
        platform::midiInPrepare(from, received);
        platform::midiInAddBuffer(from, received);
    }
}
