#pragma once

#include "MidiSystemStatus.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class MidiPortWatch;
}

class MidiInDev;
class MidiOutDev;

// The port directory: lists the MIDI inputs and outputs by index and name and
// owns the one output and the one input device object in use.
class MidiDevManager
{
public:
    MidiDevManager();
    virtual ~MidiDevManager();

    MidiDevManager(const MidiDevManager&) = delete;
    MidiDevManager& operator=(const MidiDevManager&) = delete;

    bool getOutDevCount(unsigned* count);
    bool getInDevCount(unsigned* count);
    // False, and *name unchanged, when there is no such port.
    bool getOutDevName(unsigned index, QString* name);
    bool getInDevName(unsigned index, QString* name);
    // Every name of a direction from one reading of the port list, in index order.
    QStringList getOutDevNames();
    QStringList getInDevNames();
    // How the last reading reached each MIDI system.
    std::vector<platform::MidiSystemStatus> getSystems();
    // Replaces the device object made before with a closed one on `index`;
    // false (and *dev null) for an index past the list.
    bool createOutDev(unsigned index, MidiOutDev** dev);
    bool createInDev(unsigned index, MidiInDev** dev);
    void releaseDevs();
    // `portsAppeared` runs on a thread of the MIDI system whenever it tells of
    // new ports, until it is replaced or this object goes; an empty function
    // ends the watch. It must hand the news over and return at once.
    void watchPorts(std::function<void()> portsAppeared);

private:
    std::unique_ptr<platform::MidiPortWatch> watch;
    MidiOutDev* outDev = nullptr;
    MidiInDev* inDev = nullptr;
};
