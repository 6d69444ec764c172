#include "DeviceDirectory.h"

#include "Midi.h"
#include "ModelCatalogue.h"

#include <algorithm>

namespace {

// The catalogue slot whose name a port name of the catalogue carries; 0 for
// the update-mode names (no model of their own).
QString modelOf(QLatin1StringView catalogueName)
{
    for (std::size_t slot = catalogue::modelSlotCount - 1; slot > 0; --slot) {
        if (catalogue::modelNameTable[slot].size() > 0 && catalogueName.contains(catalogue::modelNameTable[slot]))
            return catalogue::modelNameTable[slot];
    }
    return catalogue::modelNameTable[0];
}

// The first catalogue entry the name contains, as the updater's search takes it.
const QLatin1StringView* catalogueEntryOf(const QString& portName)
{
    const auto it = std::find_if(catalogue::portNameTable.begin(), catalogue::portNameTable.end(),
                                 [&](QLatin1StringView entry) { return portName.contains(entry, Qt::CaseInsensitive); });
    return it == catalogue::portNameTable.end() ? nullptr : &*it;
}

} // namespace

DeviceDirectory::DeviceDirectory()
{
    for (const platform::MidiPortInfo& info : platform::midiInList())
        inputs.push_back({info.name, info.backend});
    for (const platform::MidiPortInfo& info : platform::midiOutList())
        outputs.push_back({info.name, info.backend});
}

bool DeviceDirectory::isUpdateModeName(const QString& portName)
{
    const QLatin1StringView* entry = catalogueEntryOf(portName);
    return entry && modelOf(*entry) == catalogue::modelNameTable[0];
}

std::vector<VekDevice> DeviceDirectory::vekDevices() const
{
    // An input and an output under the same catalogue name make one device,
    // as the updater's search pairs them; their full names may differ.
    std::vector<VekDevice> devices;
    std::vector<const QLatin1StringView*> seen;
    for (const Port& input : inputs) {
        const QLatin1StringView* entry = catalogueEntryOf(input.name);
        const bool paired = std::any_of(outputs.begin(), outputs.end(),
                                        [&](const Port& output) { return catalogueEntryOf(output.name) == entry; });
        if (!entry || !paired || std::find(seen.begin(), seen.end(), entry) != seen.end())
            continue;
        seen.push_back(entry);
        const QString model = modelOf(*entry);
        devices.push_back({input.name, input.backend, model, model == catalogue::modelNameTable[0], {}});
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
