#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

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

    HRESULT getOutDevCount(unsigned* count);
    HRESULT getInDevCount(unsigned* count);
    HRESULT getOutDevName(unsigned index, QString* name);
    HRESULT getInDevName(unsigned index, QString* name);
    // Every name of a direction from one reading of the port list, in index order.
    QStringList getOutDevNames();
    QStringList getInDevNames();
    HRESULT createOutDev(unsigned index, MidiOutDev** dev);
    HRESULT createInDev(unsigned index, MidiInDev** dev);
    void releaseDevs();

private:
    MidiOutDev* outDev = nullptr;
    MidiInDev* inDev = nullptr;
};
