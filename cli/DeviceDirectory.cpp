#include "DeviceDirectory.h"

#include "Midi.h"
#include "ModelCatalogue.h"

#include <algorithm>

DeviceDirectory::DeviceDirectory()
{
    for (const platform::MidiPortInfo& info : platform::midiInList())
        inputs.push_back({info.name, info.backend});
    for (const platform::MidiPortInfo& info : platform::midiOutList())
        outputs.push_back({info.name, info.backend});
}

bool DeviceDirectory::isUpdateModeName(const QString& portName)
{
    const int entry = catalogue::portNameIndexOf(portName);
    return entry >= 0 && catalogue::slotOfPortName(catalogue::portNameTable[entry]) == 0;
}

std::vector<VekDevice> DeviceDirectory::vekDevices() const
{
    // An input and an output under the same catalogue name make one device,
    // as the updater's search pairs them; their full names may differ.
    std::vector<VekDevice> devices;
    std::vector<int> seen;
    for (const Port& input : inputs) {
        const int entry = catalogue::portNameIndexOf(input.name);
        const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const Port& o) {
            return catalogue::portNameIndexOf(o.name) == entry;
        });
        if (entry < 0 || output == outputs.end() || std::find(seen.begin(), seen.end(), entry) != seen.end())
            continue;
        seen.push_back(entry);
        const QLatin1StringView name = catalogue::portNameTable[entry];
        const int slot = catalogue::slotOfPortName(name);
        VekDevice device;
        device.port = input.name;
        device.outPort = output->name;
        device.backend = input.backend;
        device.model = catalogue::modelNameTable[slot];
        device.instance = catalogue::instanceOfPortName(name);
        device.updateMode = slot == 0;
        device.searchName = name;
        devices.push_back(device);
    }
    return devices;
}

QStringList DeviceDirectory::containing(const std::vector<Port>& ports, const QString& text)
{
    QStringList names;
    for (const Port& port : ports) {
        if (port.name.contains(text, Qt::CaseInsensitive))
            names << port.name;
    }
    return names;
}

QStringList DeviceDirectory::inputsContaining(const QString& text) const
{
    return containing(inputs, text);
}

QStringList DeviceDirectory::outputsContaining(const QString& text) const
{
    return containing(outputs, text);
}

QString DeviceDirectory::backendOf(const QString& text) const
{
    for (const Port& port : inputs) {
        if (port.name.contains(text, Qt::CaseInsensitive))
            return port.backend;
    }
    return {};
}
