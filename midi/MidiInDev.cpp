/*
 * Holds one input port and passes what it receives to a list of observers. setDevId() comes before
 * open(), which refuses while no name is selected; open() hands the port this object as its sink,
 * and the port then calls deliver(). The observer list is shared between threads under
 * observerLock, while the port and the selection are used without it.
 */
#include "MidiInDev.h"

#include "DeviceText.h"
#include "Midi.h"
#include "MidiInDevObserver.h"
#include "TraceCategory.h"

#include <QtGlobal>

#include <algorithm>

MidiInDev::MidiInDev() = default;

MidiInDev::~MidiInDev()
{
    // Members are destroyed in reverse order, so without this the port would outlive the lock and
    // the observers that deliver() uses.
    close();
}

bool MidiInDev::setDevId(unsigned index)
{
    const std::vector<platform::MidiPortInfo> ports = platform::midiInList();
    if (index >= ports.size())
        return false;
    // Index and name come from the same reading of the list; an index past it leaves the earlier
    // selection.
    devId = index;
    devName = ports[index].name;
    return true;
}

bool MidiInDev::open()
{
    // False also when a port is already open, which then stays open.
    if (port || devName.isEmpty())
        return false;
    platform::MidiError error = platform::MidiError::None;
    port = platform::openMidiIn(devId, devName, this, &error);
    if (!port)
        qCDebug(lcVekTrace, "  RX: cannot open %s: %s", qPrintable(DeviceText::shown(devName)),
                platform::midiErrorText(error));
    return port != nullptr;
}

bool MidiInDev::close()
{
    if (!port)
        return false;
    port.reset();
    return true;
}

bool MidiInDev::isOpen() const
{
    return port != nullptr;
}

bool MidiInDev::isOpenOn(const QString& name) const
{
    return port != nullptr && devName == name && port->connected();
}

bool MidiInDev::addObserver(MidiInDevObserver* observer)
{
    if (observer == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(observerLock);
    // A second entry would get each message twice.
    if (std::find(observers.begin(), observers.end(), observer) != observers.end())
        return false;
    observers.push_back(observer);
    return true;
}

bool MidiInDev::removeObserver(MidiInDevObserver* observer)
{
    // Waits for a deliver() that is running. The mutex is not recursive, so an observer calling
    // this from onMidiIn() would block on itself.
    std::lock_guard<std::mutex> guard(observerLock);
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    return true;
}

void MidiInDev::deliver(const unsigned char* data, std::size_t length)
{
    // One buffer's worth of a message; the rest of a longer one is dropped.
    const int seen = static_cast<int>(std::min<std::size_t>(length, kBufferSize));
    std::lock_guard<std::mutex> guard(observerLock);
    for (MidiInDevObserver* observer : observers)
        observer->onMidiIn(this, data, seen);
}
