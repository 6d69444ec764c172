/*
 * Finds MIDI ports and input/output pairs for a search text, by the text itself or by the model
 * and instance it stands for. The reading of the names takes two passes: readName fills in what a
 * name tells by itself, then recognise numbers the devices known only by their order, which needs
 * the ports of both directions. The searches get that reading through recogniseOnce, which keeps
 * the last one under a mutex, and try the schemes one by one until one yields a result.
 */
#include "PortNameRecogniser.h"

#include "ModelCatalogue.h"
#include "PortNameSchemes.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace {

// A model, port and instance that a search text stands for; instance 0 for any.
struct Identity {
    int slot = -1;
    int instance = 0;
    int port = 0;
};

// Compares the whole text, not a part of it: "Arvendale VEK-KN 3-2" gives slot 5, instance 3, port
// 2, while a mere fragment of it gives slot -1, which tells the searches to stop at plain text
// matching.
Identity identityOf(const QString& text)
{
    if (text.compare(catalogue::updateModeSearchText, Qt::CaseInsensitive) == 0)
        return {0, 0, catalogue::portNumberOfSlot(0)};
    for (QLatin1StringView entry : catalogue::portNameTable) {
        if (text.compare(entry, Qt::CaseInsensitive) == 0) {
            const int slot = catalogue::slotOfPortName(entry);
            return {slot, catalogue::instanceOfPortName(entry), catalogue::portNumberOfSlot(slot)};
        }
    }
    return {};
}

// The port number needs no test of its own: `usable` already means that it is the one belonging to
// the port's slot.
bool matches(const PortNameRecogniser::Port& port, const Identity& wanted)
{
    return port.usable && port.slot == wanted.slot && (wanted.instance == 0 || port.instance == wanted.instance);
}

int slotOfModel(const QString& model)
{
    for (std::size_t slot = 0; slot < catalogue::modelSlotCount; ++slot) {
        if (model.compare(catalogue::modelNameTable[slot], Qt::CaseInsensitive) == 0)
            return int(slot);
    }
    return -1;
}

// Built once, on the first call, and in the order of portNamePatterns: readName uses one index for
// both lists, so no pattern may be skipped here.
const std::vector<QRegularExpression>& compiledPatterns()
{
    static const std::vector<QRegularExpression> compiled = [] {
        std::vector<QRegularExpression> all;
        for (const catalogue::PortNamePattern& p : catalogue::portNamePatterns)
            all.emplace_back(QString(p.pattern), QRegularExpression::CaseInsensitiveOption);
        return all;
    }();
    return compiled;
}

// The schemes in the order a search tries them: the catalogue's own names
// first, then the device's known scheme, then the others in table order.
QStringList schemeOrder(const QString& preferred)
{
    QStringList order{QString(catalogue::catalogueScheme)};
    if (!preferred.isEmpty() && preferred != catalogue::catalogueScheme)
        order << preferred;
    for (const catalogue::PortNamePattern& p : catalogue::portNamePatterns) {
        // One scheme can have several patterns, as the Windows class driver has, but must be tried
        // only once.
        if (!order.contains(QString(p.scheme)))
            order << QString(p.scheme);
    }
    return order;
}

void readName(PortNameRecogniser::Port* port, std::vector<int>* orderKeys, int* pending)
{
    const int entry = catalogue::portNameIndexOf(port->name);
    if (entry >= 0) {
        const QLatin1StringView name = catalogue::portNameTable[std::size_t(entry)];
        port->scheme = catalogue::catalogueScheme;
        port->slot = catalogue::slotOfPortName(name);
        port->instance = catalogue::instanceOfPortName(name);
        port->port = catalogue::portNumberOfSlot(port->slot);
        port->device = name;
        return;
    }
    const std::vector<QRegularExpression>& patterns = compiledPatterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch m = patterns[i].match(port->name);
        // The patterns accept any letters after "VEK-", so a match counts only if the catalogue
        // knows the model; otherwise the next pattern gets its turn.
        const int slot = m.hasMatch() ? slotOfModel(m.captured(u"model")) : -1;
        if (slot < 0)
            continue;
        const catalogue::PortNamePattern& pattern = catalogue::portNamePatterns[i];
        port->scheme = pattern.scheme;
        port->slot = slot;
        // ALSA counts ports from 0: "VEK-KN:VEK-KN MIDI 2 24:1" has port0 = 1 and so becomes port
        // 2, the one KN is updated through.
        if (m.hasCaptured(u"port"))
            port->port = m.captured(u"port").toInt();
        else if (m.hasCaptured(u"port0"))
            port->port = m.captured(u"port0").toInt() + 1;
        else
            port->port = 1;
        // The key that joins an input to its output. Groups a pattern lacks come out empty: ALSA
        // client 24 gives "/24", and "MIDIIN2 (2- VEK-KN)" gives "/#2", the same as "MIDIOUT2 (2-
        // VEK-KN)". The model is not part of it, so whoever compares keys must compare slots too.
        port->device = m.captured(u"device") + u'/' + m.captured(u"client");
        if (pattern.instance == catalogue::InstanceFrom::Name) {
            port->instance = m.hasCaptured(u"instance") ? m.captured(u"instance").toInt() : 1;
            port->device += u'#' + QString::number(port->instance);
        } else {
            // Numbered once every port is read.
            bool numbered = false;
            const int client = m.captured(u"client").toInt(&numbered);
            // A scheme without a client number, such as the PipeWire bridge, still adds a key, -1,
            // because recognise relies on one key for each port waiting for its number.
            orderKeys->push_back(numbered ? client : -1);
            *pending = int(orderKeys->size()) - 1;
        }
        return;
    }
}

// Each input with the output of the same device, both read by one scheme as
// the wanted model, port and instance; in input order.
std::vector<PortRecogniser::Pair> pairsUnder(const QString& scheme, const std::vector<PortNameRecogniser::Port>& ports,
                                             const Identity& wanted)
{
    std::vector<PortRecogniser::Pair> pairs;
    for (const PortNameRecogniser::Port& in : ports) {
        if (!in.input || in.scheme != scheme || !matches(in, wanted))
            continue;
        // Both ends have to match the wanted model, since the device key alone does not tell
        // models apart.
        const auto out = std::find_if(ports.begin(), ports.end(), [&](const PortNameRecogniser::Port& o) {
            return !o.input && o.scheme == scheme && o.device == in.device && o.instance == in.instance
                && matches(o, wanted);
        });
        if (out != ports.end())
            pairs.push_back({in.index, out->index, scheme});
    }
    return pairs;
}

int firstContaining(const QStringList& names, const QString& text)
{
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].contains(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

} // namespace

const PortNameRecogniser& PortNameRecogniser::shared()
{
    static const PortNameRecogniser recogniser;
    return recogniser;
}

bool PortNameRecogniser::looksLikeVek(const QString& name)
{
    return std::any_of(catalogue::modelNameTable.begin(), catalogue::modelNameTable.end(),
                       [&](QLatin1StringView model) { return name.contains(model, Qt::CaseInsensitive); });
}

std::vector<PortNameRecogniser::Port> PortNameRecogniser::recognise(const QStringList& inputs,
                                                                     const QStringList& outputs) const
{
    std::vector<Port> ports;
    std::vector<int> clientOf;     // order key of each port numbered by order, -1 for none
    std::vector<std::size_t> byOrder; // those ports, in listing order
    for (int direction = 0; direction < 2; ++direction) {
        const QStringList& names = direction == 0 ? inputs : outputs;
        for (int i = 0; i < names.size(); ++i) {
            Port port;
            port.name = names[i];
            port.input = direction == 0;
            port.index = i;
            int pending = -1;
            readName(&port, &clientOf, &pending);
            // Taken before the push below, the size is the index this port is about to get.
            if (pending >= 0)
                byOrder.push_back(ports.size());
            ports.push_back(port);
        }
    }
    // Instances by order: the devices of one scheme and model, by client
    // number where the name has one, else as first listed.
    std::map<std::pair<QString, int>, std::vector<std::pair<int, QString>>> devices;
    for (std::size_t k = 0; k < byOrder.size(); ++k) {
        const Port& port = ports[byOrder[k]];
        auto& list = devices[{port.scheme, port.slot}];
        const bool known
            = std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.second == port.device; });
        // A device turns up once for each of its ports in both directions but may take only one
        // place, or the later devices would be numbered too high.
        if (!known)
            list.emplace_back(clientOf[k] >= 0 ? clientOf[k] : int(list.size()), port.device);
    }
    // The place after sorting is the instance: clients 24 and 20 of one model, listed in that
    // order, become instances 2 and 1. Keys taken from the list's size keep the listing order.
    for (auto& [key, list] : devices)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t at : byOrder) {
        Port& port = ports[at];
        const auto& list = devices[{port.scheme, port.slot}];
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.second == port.device; });
        port.instance = int(it - list.begin()) + 1;
    }
    // The slot test is needed: an unrecognised port has port number 0, and portNumberOfSlot also
    // returns 0 for slot -1, so the comparison alone would call it usable.
    for (Port& port : ports)
        port.usable = port.slot >= 0 && port.port == catalogue::portNumberOfSlot(port.slot);
    return ports;
}

QList<int> PortNameRecogniser::portsNamedBy(const QString& text, bool input, const QStringList& inputs,
                                            const QStringList& outputs) const
{
    // The catalogue's names as they always were: a part of the port name.
    QList<int> named;
    const QStringList& names = input ? inputs : outputs;
    for (int i = 0; i < names.size(); ++i) {
        // Every name contains the empty text, which would otherwise name all ports.
        if (!text.isEmpty() && names[i].contains(text, Qt::CaseInsensitive))
            named << i;
    }
    const Identity wanted = identityOf(text);
    if (!named.isEmpty() || wanted.slot < 0)
        return named;
    // Under the first scheme that knows the device: a device shown under two
    // (ALSA and a JACK bridge) is still one.
    const std::vector<Port> ports = recogniseOnce(inputs, outputs);
    for (const QString& scheme : schemeOrder(QString())) {
        for (const Port& port : ports) {
            if (port.input == input && port.scheme == scheme && matches(port, wanted))
                named << port.index;
        }
        if (!named.isEmpty())
            break;
    }
    return named;
}

std::vector<PortNameRecogniser::Port> PortNameRecogniser::recogniseOnce(const QStringList& inputs,
                                                                         const QStringList& outputs) const
{
    // The lock covers the reading as well, so threads asking about the same new lists do the work
    // once. The result is returned as a copy because another thread may replace `last` as soon as
    // the lock is gone.
    QMutexLocker lock(&mutex);
    if (last.inputs != inputs || last.outputs != outputs)
        last = {inputs, outputs, recognise(inputs, outputs)};
    return last.ports;
}

int PortNameRecogniser::findPort(const QString& text, bool input, const QStringList& inputs,
                                 const QStringList& outputs) const
{
    return portsNamedBy(text, input, inputs, outputs).value(0, -1);
}

PortRecogniser::Pair PortNameRecogniser::findPair(const QString& text, const QString& scheme,
                                                  const QStringList& inputs, const QStringList& outputs) const
{
    const Identity wanted = identityOf(text);
    Pair pair;
    pair.in = firstContaining(inputs, text);
    pair.out = firstContaining(outputs, text);
    // A text found in one direction only is no pair; the search then starts over by model and
    // instance, and the half found is dropped. A pair found by a user's own text leaves the scheme
    // unset.
    if (pair.in >= 0 && pair.out >= 0) {
        if (wanted.slot >= 0)
            pair.scheme = catalogue::catalogueScheme;
        return pair;
    }
    if (wanted.slot < 0)
        return {};
    // Both ports of one device: same scheme, same device, same instance.
    const std::vector<Port> ports = recogniseOnce(inputs, outputs);
    // The scheme passed in comes right after the catalogue's own, so a device already known under
    // one scheme is looked for there before the others.
    for (const QString& name : schemeOrder(scheme)) {
        const std::vector<Pair> pairs = pairsUnder(name, ports, wanted);
        if (!pairs.empty())
            return pairs.front();
    }
    return {};
}

std::vector<PortRecogniser::Pair> PortNameRecogniser::findModelPairs(const QString& text, const QStringList& inputs,
                                                                     const QStringList& outputs) const
{
    Identity wanted = identityOf(text);
    if (wanted.slot < 0)
        return {};
    // The text only selects the model: "Arvendale VEK-KN 3-2" yields the pairs of every KN,
    // whatever its instance.
    wanted.instance = 0;
    // Under the first scheme that shows any: one device shown under two
    // (ALSA and a JACK bridge) is not two devices.
    const std::vector<Port> ports = recogniseOnce(inputs, outputs);
    for (const QString& name : schemeOrder(QString())) {
        std::vector<Pair> pairs = pairsUnder(name, ports, wanted);
        if (!pairs.empty())
            return pairs;
    }
    return {};
}
