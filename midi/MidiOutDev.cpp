#include "MidiOutDev.h"

#include "Midi.h"
#include "MidiOutThread.h"
#include "SysEx.h"
#include "Timing.h"

#include <QtGlobal>

#include <cstring>
#include <new>

using platform::MidiOutHandle;
using platform::MidiResult;

MidiOutDev::MidiOutDev()
    : buffer(new (std::nothrow) unsigned char[sysex::kMaxLength]), sender(new (std::nothrow) MidiOutThread)
{
    header.data = buffer.get();
    header.bufferLength = sysex::kMaxLength;
    if (sender && !sender->attach(this))
        sender.reset();
}

MidiOutDev::~MidiOutDev()
{
    // The sender goes first, so nothing else touches the handle or header.
    sender.reset();
    closeHandle();
}

bool MidiOutDev::isValid() const
{
    return buffer && sender;
}

bool MidiOutDev::setDevId(unsigned index)
{
    if (index >= platform::midiOutCount())
        return false;
    devId = index;
    return true;
}

bool MidiOutDev::open()
{
    std::lock_guard<std::mutex> guard(portLock);
    if (handle.load() != MidiOutHandle::None)
        return false;
    MidiOutHandle opened = MidiOutHandle::None;
    if (platform::midiOutOpen(&opened, devId, &MidiOutDev::midiOutProc, reinterpret_cast<std::uintptr_t>(this))
        != MidiResult::Ok)
        return false;
    header.flags = 0;
    handle.store(opened);
    return true;
}

bool MidiOutDev::close()
{
    const bool result = closeHandle();
    // What was queued for this port must not go out through a later open.
    if (result && sender)
        sender->clear();
    return result;
}

bool MidiOutDev::closeHandle()
{
    std::lock_guard<std::mutex> guard(portLock);
    const MidiOutHandle current = handle.load();
    if (current == MidiOutHandle::None)
        return false;
    // Reset returns a header in flight through the callback before it ends.
    platform::midiOutReset(current);
    platform::midiOutUnprepare(current, &header);
    if (platform::midiOutClose(current) != MidiResult::Ok)
        return false;
    handle.store(MidiOutHandle::None);
    setBusy(false);
    return true;
}

bool MidiOutDev::isOpen() const
{
    return handle.load() != MidiOutHandle::None;
}

bool MidiOutDev::send(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || length > sysex::kMaxLength || !sender)
        return false;
    if (handle.load() == MidiOutHandle::None)
        return false;
    return sender->push(data, length);
}

bool MidiOutDev::isBusy()
{
    std::lock_guard<std::mutex> guard(lock);
    return busy;
}

void MidiOutDev::setBusy(bool value)
{
    std::lock_guard<std::mutex> guard(lock);
    busy = value;
    if (value)
        busySince = std::chrono::steady_clock::now();
}

bool MidiOutDev::sendLongMsg(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || length > sysex::kMaxLength || !buffer)
        return false;
    std::lock_guard<std::mutex> guard(portLock);
    const MidiOutHandle current = handle.load();
    if (current == MidiOutHandle::None)
        return false;
    std::memcpy(header.data, data, static_cast<std::size_t>(length));
    header.bufferLength = static_cast<unsigned>(length);
    if (platform::midiOutPrepare(current, &header) != MidiResult::Ok)
        return false;
    setBusy(true);
    if (platform::midiOutSendLong(current, &header) != MidiResult::Ok) {
        // No completion will come for it: free the header for the next message.
        platform::midiOutUnprepare(current, &header);
        setBusy(false);
        return false;
    }
    return true;
}

void MidiOutDev::checkCompletion()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!busy)
            return;
        const auto waited = std::chrono::steady_clock::now() - busySince;
        if (waited < std::chrono::milliseconds(platform::scaledMs(kDoneTimeoutMs)))
            return;
    }
    std::lock_guard<std::mutex> guard(portLock);
    const MidiOutHandle current = handle.load();
    if (current != MidiOutHandle::None) {
        platform::midiOutReset(current);
        if (platform::midiOutUnprepare(current, &header) == MidiResult::StillPlaying) {
            qDebug("  TX: no completion after %d ms, the port still holds the message", kDoneTimeoutMs);
            setBusy(true); // look again after another period
            return;
        }
    }
    if (isBusy())
        qDebug("  TX: no completion after %d ms, going on with the next message", kDoneTimeoutMs);
    setBusy(false);
}

void MidiOutDev::midiOutProc(MidiOutHandle handle, platform::MidiMessage message, std::uintptr_t instance,
                             std::uintptr_t, std::uintptr_t)
{
    if (message != platform::MidiMessage::OutDone || instance == 0)
        return;
    auto* dev = reinterpret_cast<MidiOutDev*>(instance);
    // The callback's own handle: the field may be being cleared by close.
    platform::midiOutUnprepare(handle, &dev->header);
    dev->setBusy(false);
}
