#pragma once

#include "EventWriter.h"
#include "MidiSystemStatus.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the MIDI system shows right now, read in one pass per direction.
class DeviceDirectory
{
public:
    DeviceDirectory();

    // Every VEK: an input and an output port of one device, recognised as the
    // same model and instance under one naming scheme, as the updater's search
    // pairs them; the input's name, in input order, with model and mode.
    std::vector<VekDevice> vekDevices() const;

    // The ports that look like a VEK's (a model text appears in the name) but
    // belong to none of vekDevices(), each with what its name was read as.
    std::vector<VekPort> strayVekPorts() const;

    // The port names of one direction that `text` names, as the updater's
    // search takes them: those that contain it (ignoring case), else, for a
    // catalogue port name, the ports recognised as that model and instance.
    QStringList inputsContaining(const QString& text) const;
    QStringList outputsContaining(const QString& text) const;

    // The backend of the first input that `text` names, as the updater's port
    // search takes it; empty when none does.
    QString backendOf(const QString& text) const;

    // Every MIDI system of this reading and how it was reached: the ports of
    // one that was not reached are not in it.
    const std::vector<platform::MidiSystemStatus>& systems() const { return midiSystems; }
    // True when no system at all could be reached: no port could be seen.
    bool noMidiSystem() const { return !platform::anyMidiSystemOpen(midiSystems); }

    // A name of a device in update mode.
    static bool isUpdateModeName(const QString& portName);
    // Whether the input port of that name is read as a device in update mode.
    bool isInUpdateMode(const QString& inputName) const;

    // A text that the two ports of this device contain and no other port of
    // their directions does, as it is shown now: it names the device whatever
    // the others' names rank it. Its catalogue search name when there is none.
    QString pinText(const VekDevice& device) const;

private:
    struct Port {
        QString name;
        QString backend;
    };
    QStringList named(bool input, const QString& text) const;
    QStringList names(bool input) const;

    std::vector<Port> inputs;
    std::vector<Port> outputs;
    std::vector<platform::MidiSystemStatus> midiSystems;
};
