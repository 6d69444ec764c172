#include "MidiOutDev.h"

#include "DeviceText.h"
#include "Midi.h"
#include "MidiOutThread.h"
#include "SysEx.h"
#include "TraceCategory.h"

#include <QtGlobal>

#include <new>

MidiOutDev::MidiOutDev() : sender(new (std::nothrow) MidiOutThread)
{
    // Without a running worker nothing would empty the queue, so the sender is dropped and isValid
    // turns false.
    if (sender && !sender->attach(this))
        sender.reset();
}

MidiOutDev::~MidiOutDev()
{
    // The sender goes first, so nothing else touches the port.
    sender.reset();
    // The sender is null by now, which is why close tests it before clearing the queue.
    close();
}

bool MidiOutDev::isValid() const
{
    return sender != nullptr;
}

bool MidiOutDev::setDevId(unsigned index)
{
    const std::vector<platform::MidiPortInfo> ports = platform::midiOutList();
    if (index >= ports.size())
        return false;
    devId = index;
    devName = ports[index].name;
    return true;
}

bool MidiOutDev::open()
{
    std::lock_guard<std::mutex> guard(portLock);
    if (port || devName.isEmpty())
        return false;
    platform::MidiError error = platform::MidiError::None;
    port = platform::openMidiOut(devId, devName, &error);
    if (!port)
        qCDebug(lcVekTrace, "  TX: cannot open %s: %s", qPrintable(DeviceText::shown(devName)),
                platform::midiErrorText(error));
    return port != nullptr;
}

bool MidiOutDev::close()
{
    // What was queued leaves through this port before it closes (a search
    // closes the ports right after the last request, the restart's): a
    // message handed over is never dropped by a close.
    if (sender && isOpen())
        sender->flush();
    std::unique_ptr<platform::MidiOut> closing;
    {
        std::lock_guard<std::mutex> guard(portLock);
        closing = std::move(port);
    }
    if (!closing)
        return false;
    // Nothing of it may go out through a later open.
    if (sender)
        sender->clear();
    return true;
}

bool MidiOutDev::isOpen() const
{
    std::lock_guard<std::mutex> guard(portLock);
    return port != nullptr;
}

bool MidiOutDev::isOpenOn(const QString& name) const
{
    std::lock_guard<std::mutex> guard(portLock);
    return port != nullptr && devName == name && port->connected();
}

bool MidiOutDev::serverGone() const
{
    std::lock_guard<std::mutex> guard(portLock);
    return port != nullptr && port->serverGone();
}

bool MidiOutDev::send(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || length > sysex::kMaxLength || !sender || !isOpen())
        return false;
    return sender->push(data, length);
}

bool MidiOutDev::isBusy()
{
    // busy has its own lock so that this call needn't wait for portLock, which is held during a
    // whole send.
    std::lock_guard<std::mutex> guard(lock);
    return busy;
}

void MidiOutDev::setBusy(bool value)
{
    std::lock_guard<std::mutex> guard(lock);
    busy = value;
}

bool MidiOutDev::sendLongMsg(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || length > sysex::kMaxLength)
        return false;
    std::lock_guard<std::mutex> guard(portLock);
    if (!port)
        return false; // closed meanwhile: the message goes with the queue
    setBusy(true);
    const platform::MidiError error = port->send(data, static_cast<std::size_t>(length));
    setBusy(false);
    if (error != platform::MidiError::None) {
        qCDebug(lcVekTrace, "  TX: %d bytes not sent to %s: %s", length, qPrintable(DeviceText::shown(devName)),
                platform::midiErrorText(error));
        return false;
    }
    return true;
}
