#include "MidiDevManager.h"

#include "Midi.h"
#include "MidiInDev.h"
#include "MidiOutDev.h"

#include <new>

using platform::MidiResult;

namespace {

// Deletes the object made before and makes a new one on `index`.
template <typename Dev>
bool replaceDev(Dev** owned, unsigned index, Dev** dev)
{
    if (dev == nullptr)
        return false;
    delete *owned;
    *owned = new (std::nothrow) Dev;
    // An index the directory doesn't have must never fall back to another device.
    if (*owned == nullptr || !(*owned)->isValid() || !(*owned)->setDevId(index)) {
        delete *owned;
        *owned = nullptr;
        *dev = nullptr;
        return false;
    }
    *dev = *owned;
    return true;
}

} // namespace

MidiDevManager::MidiDevManager() = default;

MidiDevManager::~MidiDevManager()
{
    releaseDevs();
}

bool MidiDevManager::getOutDevCount(unsigned* count)
{
    if (count == nullptr)
        return false;
    *count = platform::midiOutCount();
    return true;
}

bool MidiDevManager::getInDevCount(unsigned* count)
{
    if (count == nullptr)
        return false;
    *count = platform::midiInCount();
    return true;
}

bool MidiDevManager::getOutDevName(unsigned index, QString* name)
{
    platform::MidiPortInfo info;
    if (name == nullptr || platform::midiOutInfo(index, &info) != MidiResult::Ok)
        return false;
    *name = info.name;
    return true;
}

bool MidiDevManager::getInDevName(unsigned index, QString* name)
{
    platform::MidiPortInfo info;
    if (name == nullptr || platform::midiInInfo(index, &info) != MidiResult::Ok)
        return false;
    *name = info.name;
    return true;
}

namespace {
QStringList namesOf(const std::vector<platform::MidiPortInfo>& infos)
{
    QStringList names;
    names.reserve(static_cast<int>(infos.size()));
    for (const platform::MidiPortInfo& info : infos)
        names.append(info.name);
    return names;
}
} // namespace

QStringList MidiDevManager::getOutDevNames()
{
    return namesOf(platform::midiOutList());
}

QStringList MidiDevManager::getInDevNames()
{
    return namesOf(platform::midiInList());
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
    outDev = nullptr;
    delete inDev;
    inDev = nullptr;
}
