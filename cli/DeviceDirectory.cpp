/*
 * Takes one snapshot of the MIDI inputs and outputs when built and answers questions about
 * connected devices from it. The recogniser is given the names of both directions; its results are
 * paired into devices, and leftover ports that look like a VEK get a reason why they make none.
 * Its results point back into the snapshot by index, so the name lists must keep the snapshot's
 * order. A device plugged in or restarted later is seen only by a new object.
 */
#include "DeviceDirectory.h"

#include "Midi.h"
#include "ModelCatalogue.h"
#include "PortNameRecogniser.h"

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

using Recognised = PortNameRecogniser::Port;

// The same port of one device, in the other direction.
bool sameDevice(const Recognised& a, const Recognised& b)
{
    // The scheme is part of the match, so ports recognised by different naming schemes are never
    // paired, even when model and instance agree. The names are left out, as the two directions
    // may be named differently.
    return a.scheme == b.scheme && a.device == b.device && a.slot == b.slot && a.instance == b.instance
        && a.port == b.port;
}

// The words of each reason, indexed by VekPort::Why.
const std::array<QString, VekPort::kWhyCount> kWhyTexts{
    u"not recognised"_s,
    u"not the port updates use"_s,
    u"no output of the same device"_s,
    u"no input of the same device"_s,
    u"another pair of this model and instance is listed"_s,
};

} // namespace

// The position of a port in these lists is the index that recognised ports carry, so they must not
// be sorted or filtered afterwards.
DeviceDirectory::DeviceDirectory()
{
    for (const platform::MidiPortInfo& info : platform::midiInList())
        inputs.push_back({info.name, info.backend});
    for (const platform::MidiPortInfo& info : platform::midiOutList())
        outputs.push_back({info.name, info.backend});
    midiSystems = platform::midiSystems();
}

bool DeviceDirectory::isUpdateModeName(const QString& portName)
{
    const int entry = catalogue::portNameIndexOf(portName);
    // Slot 0 stands for update mode. The sign test must come first, because a name outside the
    // catalogue has no table entry to read.
    return entry >= 0 && catalogue::slotOfPortName(catalogue::portNameTable[entry]) == 0;
}

// Judges the name within the whole port list, unlike isUpdateModeName(), which asks the catalogue
// alone. If two inputs share the name, the first decides; an unknown name gives false.
bool DeviceDirectory::isInUpdateMode(const QString& inputName) const
{
    for (const Recognised& port : PortNameRecogniser::shared().recognise(names(true), names(false))) {
        if (port.input && port.name == inputName)
            return port.slot == 0;
    }
    return false;
}

// Finds a text that singles out this device in both directions: the longest part its two port
// names share, ignoring case, provided exactly one input and one output contain it. Otherwise the
// catalogue name is returned.
QString DeviceDirectory::pinText(const VekDevice& device) const
{
    const QString& a = device.port;
    const QString& b = device.outPort;
    // The longest text both names contain.
    std::vector<int> previous(std::size_t(b.size()) + 1, 0);
    std::vector<int> row(previous.size(), 0);
    int bestLength = 0;
    int bestEnd = 0;
    for (int i = 1; i <= a.size(); ++i) {
        for (int j = 1; j <= b.size(); ++j) {
            // Each cell is the length of the common run ending at these two characters, one more
            // than the cell diagonally before it, so a single earlier row is enough. Column 0
            // stays 0 as the start of each run.
            row[std::size_t(j)] = a[i - 1].toLower() == b[j - 1].toLower() ? previous[std::size_t(j - 1)] + 1 : 0;
            // Strictly greater, so of equally long runs the first in the input's name wins.
            if (row[std::size_t(j)] > bestLength) {
                bestLength = row[std::size_t(j)];
                bestEnd = i;
            }
        }
        // The old row needs no clearing, as each cell from 1 on is overwritten in the next round.
        std::swap(previous, row);
    }
    // For "VEK 1 IN" and "VEK 1 OUT", bestEnd and bestLength are both 6, which gives "VEK 1 ". The
    // trailing space is kept and stops the text from matching a "VEK 11 IN".
    const QString text = a.mid(bestEnd - bestLength, bestLength);
    const auto containing = [&](bool input) {
        return std::count_if((input ? inputs : outputs).begin(), (input ? inputs : outputs).end(),
                             [&](const Port& p) { return p.name.contains(text, Qt::CaseInsensitive); });
    };
    // A blank text is refused even if it happened to match only one port each way.
    if (!text.trimmed().isEmpty() && containing(true) == 1 && containing(false) == 1)
        return text;
    return device.searchName;
}

QStringList DeviceDirectory::names(bool input) const
{
    QStringList all;
    for (const Port& port : input ? inputs : outputs)
        all << port.name;
    return all;
}

std::vector<VekDevice> DeviceDirectory::vekDevices() const
{
    // One device per catalogue name, as the updater's search takes the first.
    const std::vector<Recognised> ports = PortNameRecogniser::shared().recognise(names(true), names(false));
    std::vector<VekDevice> devices;
    QStringList seen;
    for (const Recognised& input : ports) {
        if (!input.input || !input.usable)
            continue;
        // Takes the first output that fits; only the input has to be marked usable.
        const auto output = std::find_if(ports.begin(), ports.end(),
                                         [&](const Recognised& o) { return !o.input && sameDevice(o, input); });
        const QString searchName = catalogue::instancePortName(input.slot, input.instance);
        // An input without an output, or without a catalogue name, makes no device. Of several
        // pairs with the same catalogue name, only the first is listed.
        if (output == ports.end() || searchName.isEmpty() || seen.contains(searchName))
            continue;
        seen << searchName;
        VekDevice device;
        device.port = input.name;
        device.outPort = output->name;
        device.backend = inputs[std::size_t(input.index)].backend;
        device.model = catalogue::modelNameTable[std::size_t(input.slot)];
        device.instance = input.instance;
        device.updateMode = input.slot == 0;
        device.searchName = searchName;
        device.scheme = input.scheme;
        devices.push_back(device);
    }
    return devices;
}

std::vector<VekPort> DeviceDirectory::strayVekPorts() const
{
    const std::vector<VekDevice> devices = vekDevices();
    const std::vector<Recognised> ports = PortNameRecogniser::shared().recognise(names(true), names(false));
    std::vector<VekPort> stray;
    for (const Recognised& p : ports) {
        // Compares names within one direction, so a second port with the very name of a listed one
        // counts as listed too.
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const VekDevice& d) {
            return p.name == (p.input ? d.port : d.outPort);
        });
        if (listed || !PortNameRecogniser::looksLikeVek(p.name))
            continue;
        VekPort port;
        port.name = p.name;
        port.input = p.input;
        port.backend = (p.input ? inputs : outputs)[std::size_t(p.index)].backend;
        port.scheme = p.scheme;
        // An empty scheme means no recognition, so slot is not used as a table index in this
        // branch.
        if (p.scheme.isEmpty()) {
            port.reason = VekPort::Why::NotRecognised;
        } else {
            port.model = catalogue::modelNameTable[std::size_t(p.slot)];
            port.instance = p.instance;
            port.portNumber = p.port;
            const bool paired = std::any_of(ports.begin(), ports.end(), [&](const Recognised& o) {
                return o.input != p.input && sameDevice(o, p);
            });
            // The order decides which reason is given: a port that updates do not use says so even
            // when its partner is missing as well.
            if (!p.usable)
                port.reason = VekPort::Why::NotUpdatePort;
            else if (!paired)
                port.reason = p.input ? VekPort::Why::NoOutput : VekPort::Why::NoInput;
            else
                port.reason = VekPort::Why::PairListed;
        }
        port.why = kWhyTexts[std::size_t(port.reason)];
        stray.push_back(port);
    }
    return stray;
}

QStringList DeviceDirectory::named(bool input, const QString& text) const
{
    const QStringList all = names(input);
    QStringList found;
    // Both directions are passed whatever `input` says, and value() turns an index out of range
    // into an empty name instead of failing.
    for (int index : PortNameRecogniser::shared().portsNamedBy(text, input, names(true), names(false)))
        found << all.value(index);
    return found;
}

QStringList DeviceDirectory::inputsContaining(const QString& text) const
{
    return named(true, text);
}

QStringList DeviceDirectory::outputsContaining(const QString& text) const
{
    return named(false, text);
}

// Searches the inputs only. When several match, the first one's backend is given; with no match
// the result is empty.
QString DeviceDirectory::backendOf(const QString& text) const
{
    const QList<int> found = PortNameRecogniser::shared().portsNamedBy(text, true, names(true), names(false));
    return found.isEmpty() ? QString() : inputs[std::size_t(found.first())].backend;
}
