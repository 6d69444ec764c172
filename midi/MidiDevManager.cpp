/*
 * Answers counts, names and lists by asking the platform for its port list at each call, and makes
 * the input and output device objects on an index of that list. The list is not kept, so an index
 * may mean another port once the ports change. The device objects belong to this class: a pointer
 * handed out ends with the next create call of its direction, with releaseDevs() or with the
 * manager.
 */
#include "MidiDevManager.h"

#include "Midi.h"
#include "MidiInDev.h"
#include "MidiOutDev.h"
#include "MidiPortWatch.h"

#include <new>

namespace {

// Deletes the object made before and makes a new one on `index`.
template <typename Dev>
bool replaceDev(Dev** owned, unsigned index, Dev** dev)
{
    // Tested before anything is deleted, so this failure leaves the earlier object in use.
    if (dev == nullptr)
        return false;
    // The old object closes its port as it goes, before the new one is made. Pointers to it are
    // invalid from here on, even if the steps below fail.
    delete *owned;
    *owned = new (std::nothrow) Dev;
    // An index the directory doesn't have must never fall back to another device.
    if (*owned == nullptr || !(*owned)->isValid() || !(*owned)->setDevId(index)) {
        // One path for all three failures; deleting null does nothing.
        delete *owned;
        *owned = nullptr;
        *dev = nullptr;
        return false;
    }
    *dev = *owned;
    return true;
}

QStringList namesOf(const std::vector<platform::MidiPortInfo>& ports)
{
    QStringList names;
    names.reserve(static_cast<int>(ports.size()));
    for (const platform::MidiPortInfo& port : ports)
        names.append(port.name);
    return names;
}

bool countOf(const std::vector<platform::MidiPortInfo>& ports, unsigned* count)
{
    if (count == nullptr)
        return false;
    *count = static_cast<unsigned>(ports.size());
    return true;
}

bool nameAt(const std::vector<platform::MidiPortInfo>& ports, unsigned index, QString* name)
{
    // An empty list fails here for every index.
    if (name == nullptr || index >= ports.size())
        return false;
    *name = ports[index].name;
    return true;
}

} // namespace

MidiDevManager::MidiDevManager() = default;

MidiDevManager::~MidiDevManager()
{
    // The watch ends first, while the rest of the object is still whole.
    watch.reset();
    releaseDevs();
}

bool MidiDevManager::getOutDevCount(unsigned* count)
{
    return countOf(platform::midiOutList(), count);
}

bool MidiDevManager::getInDevCount(unsigned* count)
{
    return countOf(platform::midiInList(), count);
}

bool MidiDevManager::getOutDevName(unsigned index, QString* name)
{
    return nameAt(platform::midiOutList(), index, name);
}

bool MidiDevManager::getInDevName(unsigned index, QString* name)
{
    return nameAt(platform::midiInList(), index, name);
}

QStringList MidiDevManager::getOutDevNames()
{
    return namesOf(platform::midiOutList());
}

QStringList MidiDevManager::getInDevNames()
{
    return namesOf(platform::midiInList());
}

std::vector<platform::MidiSystemStatus> MidiDevManager::getSystems()
{
    return platform::midiSystems();
}

bool MidiDevManager::createOutDev(unsigned index, MidiOutDev** dev)
{
    return replaceDev(&outDev, index, dev);
}

bool MidiDevManager::createInDev(unsigned index, MidiInDev** dev)
{
    return replaceDev(&inDev, index, dev);
}

void MidiDevManager::releaseDevs()
{
    delete outDev;
    // Set to null so that a second release, or the destructor after one, does not delete it again.
    outDev = nullptr;
    delete inDev;
    inDev = nullptr;
}

void MidiDevManager::watchPorts(std::function<void()> portsAppeared)
{
    // The old watch ends before the new one is made; the assignment alone would build the new one
    // first and have both run for a moment.
    watch.reset();
    if (portsAppeared)
        watch = std::make_unique<platform::MidiPortWatch>(std::move(portsAppeared));
}
