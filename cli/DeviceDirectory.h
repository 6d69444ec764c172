#pragma once

#include "EventWriter.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the MIDI system shows right now, read in one pass per direction.
class DeviceDirectory
{
public:
    DeviceDirectory();

    // Every VEK: an input and an output port that contain the same known
    // port name; the input's name, in input order, with model and mode.
    std::vector<VekDevice> vekDevices() const;

    // The port names of one direction that contain `text`, ignoring case.
    QStringList inputsContaining(const QString& text) const;
    QStringList outputsContaining(const QString& text) const;

    // The backend of the first port whose name contains `text`, as the
    // updater's port search takes it; empty when none does.
    QString backendOf(const QString& text) const;

    // A name of a device in update mode.
    static bool isUpdateModeName(const QString& portName);

private:
    struct Port {
        QString name;
        QString backend;
    };
    static QStringList containing(const std::vector<Port>& ports, const QString& text);

    std::vector<Port> inputs;
    std::vector<Port> outputs;
};
