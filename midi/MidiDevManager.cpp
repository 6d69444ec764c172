#include "MidiDevManager.h"

#include "Midi.h"
#include "MidiInDev.h"
#include "MidiOutDev.h"

#include <new>

using platform::MidiResult;

namespace {

// Deletes the object made before and makes a new one on `index`.
template <typename Dev>
HRESULT replaceDev(Dev** owned, unsigned index, Dev** dev)
{
    if (dev == nullptr)
        return E_FAIL;
    delete *owned;
    *owned = new (std::nothrow) Dev;
    // An index the directory doesn't have must never fall back to another device.
    if (*owned == nullptr || !(*owned)->isValid() || (*owned)->setDevId(index) != S_OK) {
        delete *owned;
        *owned = nullptr;
        *dev = nullptr;
        return E_FAIL;
    }
    *dev = *owned;
    return S_OK;
}

} // namespace

MidiDevManager::MidiDevManager() = default;

MidiDevManager::~MidiDevManager()
{
    releaseDevs();
}

HRESULT MidiDevManager::getOutDevCount(unsigned* count)
{
    if (count == nullptr)
        return E_FAIL;
    *count = platform::midiOutCount();
    return S_OK;
}

HRESULT MidiDevManager::getInDevCount(unsigned* count)
{
    if (count == nullptr)
        return E_FAIL;
    *count = platform::midiInCount();
    return S_OK;
}

HRESULT MidiDevManager::getOutDevName(unsigned index, QString* name)
{
    platform::MidiPortInfo info;
    if (name == nullptr || platform::midiOutInfo(index, &info) != MidiResult::Ok)
        return E_FAIL;
    *name = info.name;
    return S_OK;
}

HRESULT MidiDevManager::getInDevName(unsigned index, QString* name)
{
    platform::MidiPortInfo info;
    if (name == nullptr || platform::midiInInfo(index, &info) != MidiResult::Ok)
        return E_FAIL;
    *name = info.name;
    return S_OK;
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

HRESULT MidiDevManager::createOutDev(unsigned index, MidiOutDev** dev)
{
    return replaceDev(&outDev, index, dev);
}

HRESULT MidiDevManager::createInDev(unsigned index, MidiInDev** dev)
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
