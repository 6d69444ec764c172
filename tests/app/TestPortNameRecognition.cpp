// A VEK under every naming scheme the updater knows, over in-process ports:
// the window's port walk, the command manager's searches and vek-update's
// list see the same device, or none.
#include "CommandManager.h"
#include "CommandManagerProbe.h"
#include "DeviceDirectory.h"
#include "Midi.h"
#include "PortNameRecogniser.h"
#include "UpdateSequence.h"
#include "UpdateView.h"
#include "VirtualMidiDevice.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using platform::VirtualMidiDevice;

namespace {

// UpdateSequence needs a view to report to. This one drops every report and answers no to every
// question, so a test reads the result from the sequence and the open ports alone.
class QuietView : public UpdateView
{
public:
    void phaseChanged(Phase) override {}
    void modelIdentified(int, int) override {}
    void versionsRead(const QString&, const QString&) override {}
    void progressChanged(int, int) override {}
    void updateOffered(Offer) override {}
    bool ask(Question) override { return false; }
    void otherDevicesConnected(int) override {}
    void otherDeviceInUpdateMode(const QString&, const QString&) override {}
    void runEnded(End) override {}
};

// An empty optional: the sequence has come to no outcome yet. After a successful walk this is the
// expected state, since the device is open and the run goes on.
const std::optional<UpdateView::Outcome> kRunning;
const std::optional<UpdateView::Outcome> kNotDetected = UpdateView::Outcome::NotDetected;

// One device each: "input name|output name"; a side left empty is a port of
// another product, so that a device can show one direction only.
std::vector<std::unique_ptr<VirtualMidiDevice>> plugIn(const QStringList& devices)
{
    std::vector<std::unique_ptr<VirtualMidiDevice>> plugged;
    for (int i = 0; i < devices.size(); ++i) {
        // "A|" splits into "A" and an empty string, "|B" into an empty string and "B". value()
        // gives an empty string for an index out of range, so an entry without a bar does no harm.
        const QStringList names = devices[i].split(u'|');
        // The index keeps the filler names apart: in a row's second entry a blank input becomes
        // "Other Synth 1 in". The filler must not contain "VEK", or it would turn up among the
        // strays.
        const QString in = names.value(0).isEmpty() ? u"Other Synth %1 in"_s.arg(i) : names.value(0);
        const QString out = names.value(1).isEmpty() ? u"Other Synth %1 out"_s.arg(i) : names.value(1);
        // Constructing the device registers its ports, and the host sees them in the order of the
        // list. The class can be neither copied nor moved, hence the pointers; the ports stay
        // listed as long as the returned vector lives.
        plugged.push_back(std::make_unique<VirtualMidiDevice>(in, out));
    }
    return plugged;
}

// The device whose input and output are both open, and no other port open;
// -1 when nothing is open, -2 for anything else.
int openDevice(const std::vector<std::unique_ptr<VirtualMidiDevice>>& devices)
{
    int found = -1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int in = devices[i]->hostInputsOpen();
        const int out = devices[i]->hostOutputsOpen();
        if (in == 0 && out == 0)
            continue;
        // A pair counts only as one input and one output handle on the same device. With devices 0
        // and 1 both fully open, the first pass sets found to 0 and the second returns -2; an
        // input open on one device and an output on another gives -2 at the first of them.
        if (in != 1 || out != 1 || found != -1)
            return -2;
        found = int(i);
    }
    return found;
}

// A command manager that searches for `name` with the updater's recognition.
std::unique_ptr<CommandManager> searchingFor(const QString& name)
{
    // The recogniser is what lets a catalogue name such as "Arvendale VEK-MX-1" match a port that
    // the system lists under another name.
    auto manager = std::make_unique<CommandManager>();
    manager->setPortRecogniser(&PortNameRecogniser::shared());
    manager->setSearchName(name);
    return manager;
}

// The scheme named by the last pair the engine opened, as its trace says.
QString lastScheme(TraceLog& trace)
{
    static const QRegularExpression named(u"recognised by the (.+) names: "_s);
    const QStringList lines = trace.lines();
    // Read from the end, because one trace collects the lines of several openings and only the
    // latest counts. With no match the result is empty, which no expected scheme equals.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QRegularExpressionMatch match = named.match(*line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() once before the
// others, and schemes() once for each row of schemes_data().
class TestPortNameRecognition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schemes_data();
    void schemes();
    void searchKeepsTheDevicesScheme();
    void portTextTakesAnUnknownName();
};

void TestPortNameRecognition::initTestCase()
{
    // Has to come before a test looks for ports: with the in-process backend selected, a MIDI
    // device connected to the machine cannot change what the searches find.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestPortNameRecognition::schemes_data()
{
    // Each row streams its values in the order of these columns and with exactly these types,
    // which is why blanks are written as QString() or QStringList(). walkDevice and searchDevice
    // are indexes into `devices`, so reordering a row's devices changes its expected numbers.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("walk");       // the catalogue name the walk settles on; empty: not detected
    QTest::addColumn<int>("walkDevice");     // the device it opens
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("search");     // a catalogue name the command manager searches next
    QTest::addColumn<int>("searchDevice");   // the device that search opens, -1 none
    QTest::addColumn<QStringList>("strays"); // why each other port that looks like a VEK's makes no device

    // A port pair yields two strays, one for the input and one for the output, and the test
    // compares the reasons in that order.
    const QStringList notUsed{u"not the port updates use"_s, u"not the port updates use"_s};
    const QStringList apart{u"no output of the same device"_s, u"no input of the same device"_s};
    // The "not a VEK" row plugs in nine devices, thus 18 ports. Twelve of them are expected as
    // strays; the other six are to be passed over without a mention. Adding a name to that row may
    // change this number.
    const QStringList notRecognised(12, u"not recognised"_s);

    const QString mx1 = u"Arvendale VEK-MX-1"_s;
    const QString st1 = u"Arvendale VEK-ST-1"_s;
    // The "2" after the model stands for the second connected device of that model, and the figure
    // after the last hyphen for the port.
    const QString st2 = u"Arvendale VEK-ST 2-1"_s;
    const QString lv1 = u"Arvendale VEK-LV-1"_s;
    const QString lv2 = u"Arvendale VEK-LV 2-1"_s;
    // KN and BT are used on their second port, so their names end in 2 even for the first device.
    // The rows below show that port as "MIDI 2", "MIDIIN2" or "Port 2".
    const QString kn1 = u"Arvendale VEK-KN-2"_s;
    const QString bt1 = u"Arvendale VEK-BT-2"_s;
    const QString update1 = u"Arvendale VEK Series-1"_s;

    QTest::newRow("catalogue: one device") << QStringList{u"Arvendale VEK-MX-1|Arvendale VEK-MX-1"_s} << mx1 << 0
                                           << u"catalogue"_s << mx1 << 0 << QStringList();
    // The input carries the first device's name and the output the second's. Each is valid alone,
    // but together they make no pair, so neither the walk nor the search may open them.
    QTest::newRow("catalogue: in and out of two names")
        << QStringList{u"Arvendale VEK-MX-1|"_s, u"|Arvendale VEK-MX 2-1"_s} << QString() << -1 << QString() << mx1
        << -1 << apart;

    // ALSA sequencer through RtMidi.
    QTest::newRow("ALSA: one device") << QStringList{u"VEK-MX:VEK-MX MIDI 1 24:0|VEK-MX:VEK-MX MIDI 1 24:0"_s} << mx1
                                      << 0 << u"ALSA"_s << mx1 << 0 << QStringList();
    // The device with client 28 is listed first, yet the one with client 24 is expected as the
    // first of the model: the walk opens index 1, and the search for the second ST opens index 0.
    QTest::newRow("ALSA: two of a model, by client number")
        << QStringList{u"VEK-ST:VEK-ST MIDI 1 28:0|VEK-ST:VEK-ST MIDI 1 28:0"_s,
                       u"VEK-ST:VEK-ST MIDI 1 24:0|VEK-ST:VEK-ST MIDI 1 24:0"_s}
        << st1 << 1 << u"ALSA"_s << st2 << 0 << QStringList();
    // One KN with two ports is played by two virtual devices. Index 1, port 24:1, is the one to
    // open; both directions of 24:0 end up as strays.
    QTest::newRow("ALSA: KN on its second port")
        << QStringList{u"VEK-KN:VEK-KN MIDI 1 24:0|VEK-KN:VEK-KN MIDI 1 24:0"_s,
                       u"VEK-KN:VEK-KN MIDI 2 24:1|VEK-KN:VEK-KN MIDI 2 24:1"_s}
        << kn1 << 1 << u"ALSA"_s << kn1 << 1 << notUsed;
    // In update mode the port carries the series name and no model. The walk settles on the series
    // name, while a search for a model, here MX, has to accept the same port.
    QTest::newRow("ALSA: update mode")
        << QStringList{u"VEK Series:VEK Series MIDI 1 24:0|VEK Series:VEK Series MIDI 1 24:0"_s} << update1 << 0
        << u"ALSA"_s << mx1 << 0 << QStringList();
    // The client names differ, "VEK-KN-01" against "VEK-KN", but both sides end in 24:1. They must
    // still be joined as one device.
    QTest::newRow("ALSA: through JACK, its second client renamed")
        << QStringList{u"VEK-KN-01:VEK-KN MIDI 2 24:1|VEK-KN:VEK-KN MIDI 2 24:1"_s} << kn1 << 0 << u"ALSA"_s << kn1
        << 0 << QStringList();
    // Same names, but client 24 on one side and 28 on the other: two devices that each show a
    // single direction.
    QTest::newRow("ALSA: input and output of two clients")
        << QStringList{u"VEK-MX:VEK-MX MIDI 1 24:0|"_s, u"|VEK-MX:VEK-MX MIDI 1 28:0"_s} << QString() << -1
        << QString() << mx1 << -1 << apart;

    // Windows' class driver.
    QTest::newRow("Windows: one device") << QStringList{u"VEK-RN|VEK-RN"_s} << u"Arvendale VEK-RN-1"_s << 0
                                         << u"Windows class driver"_s << u"Arvendale VEK-RN-1"_s << 0 << QStringList();
    // The prefix "2- " marks the second device of a model, so the search for the LV's second
    // catalogue name has to reach index 1.
    QTest::newRow("Windows: two of a model")
        << QStringList{u"VEK-LV|VEK-LV"_s, u"2- VEK-LV|2- VEK-LV"_s} << lv1 << 0 << u"Windows class driver"_s << lv2
        << 1 << QStringList();
    // The second port has a different name for each direction, so the input and output cannot be
    // paired by comparing the whole text.
    QTest::newRow("Windows: KN on its second port")
        << QStringList{u"VEK-KN|VEK-KN"_s, u"MIDIIN2 (VEK-KN)|MIDIOUT2 (VEK-KN)"_s} << kn1 << 1
        << u"Windows class driver"_s << kn1 << 1 << notUsed;
    QTest::newRow("Windows: update mode") << QStringList{u"VEK Series|VEK Series"_s} << update1 << 0
                                          << u"Windows class driver"_s << bt1 << 0 << QStringList();
    // Both are second ports of a BT, but the "2- " inside the brackets places the output on
    // another device.
    QTest::newRow("Windows: input and output of two devices")
        << QStringList{u"MIDIIN2 (VEK-BT)|"_s, u"|MIDIOUT2 (2- VEK-BT)"_s} << QString() << -1 << QString() << bt1
        << -1 << apart;

    // CoreMIDI, a device of several ports.
    QTest::newRow("CoreMIDI: KN on its second port")
        << QStringList{u"VEK-KN Port 1|VEK-KN Port 1"_s, u"VEK-KN Port 2|VEK-KN Port 2"_s} << kn1 << 1
        << u"CoreMIDI"_s << kn1 << 1 << notUsed;
    QTest::newRow("CoreMIDI: BT") << QStringList{u"VEK-BT Port 2|VEK-BT Port 2"_s} << bt1 << 0 << u"CoreMIDI"_s << bt1
                                  << 0 << QStringList();

    // JACK's bridge to the ALSA sequencer.
    const auto a2j = [](const QString& client, const QString& port) {
        // Both markers are filled in one call, in each half of the text. For "VEK-MX [24]" and
        // "VEK-MX MIDI 1" the input becomes "a2j:VEK-MX [24] (capture): VEK-MX MIDI 1", and the
        // output the same with "(playback)".
        return u"a2j:%1 (capture): %2|a2j:%1 (playback): %2"_s.arg(client, port);
    };
    QTest::newRow("JACK bridge: one device") << QStringList{a2j(u"VEK-MX [24]"_s, u"VEK-MX MIDI 1"_s)} << mx1 << 0
                                             << u"JACK bridge"_s << mx1 << 0 << QStringList();
    // Ordered by client number as in the ALSA rows: [24] is listed second and is expected first.
    QTest::newRow("JACK bridge: two of a model")
        << QStringList{a2j(u"VEK-ST [28]"_s, u"VEK-ST MIDI 1"_s), a2j(u"VEK-ST [24]"_s, u"VEK-ST MIDI 1"_s)} << st1
        << 1 << u"JACK bridge"_s << st2 << 0 << QStringList();
    QTest::newRow("JACK bridge: KN on its second port")
        << QStringList{a2j(u"VEK-KN [24]"_s, u"VEK-KN MIDI 1"_s), a2j(u"VEK-KN [24]"_s, u"VEK-KN MIDI 2"_s)} << kn1
        << 1 << u"JACK bridge"_s << kn1 << 1 << notUsed;
    QTest::newRow("JACK bridge: update mode") << QStringList{a2j(u"VEK Series [24]"_s, u"VEK Series MIDI 1"_s)}
                                              << update1 << 0 << u"JACK bridge"_s << mx1 << 0 << QStringList();
    QTest::newRow("JACK bridge: input and output of two clients")
        << QStringList{u"a2j:VEK-MX [24] (capture): VEK-MX MIDI 1|"_s,
                       u"|a2j:VEK-MX [28] (playback): VEK-MX MIDI 1"_s}
        << QString() << -1 << QString() << mx1 << -1 << apart;

    // PipeWire's bridge.
    const auto bridge = [](const QString& device, int port) {
        // The calls to arg() are chained: the first fills every %1, the second every %2. The
        // device text must therefore hold no "%" marker of its own.
        return u"Midi-Bridge:%1 MIDI %2 (capture)|Midi-Bridge:%1 MIDI %2 (playback)"_s.arg(device).arg(port);
    };
    // These names carry no client number. The USB path is all that tells two devices of a model
    // apart, and it ends in -1 or -2 here.
    const QString usb1 = u"at usb-0000:00:14.0-1, full speed"_s;
    const QString usb2 = u"at usb-0000:00:14.0-2, full speed"_s;
    QTest::newRow("PipeWire bridge: one device") << QStringList{bridge(u"VEK-LV "_s + usb1, 1)} << lv1 << 0
                                                 << u"PipeWire bridge"_s << lv1 << 0 << QStringList();
    QTest::newRow("PipeWire bridge: two of a model")
        << QStringList{bridge(u"VEK-LV "_s + usb1, 1), bridge(u"VEK-LV "_s + usb2, 1)} << lv1 << 0
        << u"PipeWire bridge"_s << lv2 << 1 << QStringList();
    QTest::newRow("PipeWire bridge: KN on its second port")
        << QStringList{bridge(u"VEK-KN "_s + usb1, 1), bridge(u"VEK-KN "_s + usb1, 2)} << kn1 << 1
        << u"PipeWire bridge"_s << kn1 << 1 << notUsed;
    QTest::newRow("PipeWire bridge: update mode") << QStringList{bridge(u"VEK Series "_s + usb1, 1)} << update1 << 0
                                                  << u"PipeWire bridge"_s << lv1 << 0 << QStringList();
    // Model and port agree and only the USB path differs, which has to be enough to keep the two
    // sides from being paired.
    QTest::newRow("PipeWire bridge: input and output of two devices")
        << QStringList{u"Midi-Bridge:VEK-LV "_s + usb1 + u" MIDI 1 (capture)|"_s,
                       u"|Midi-Bridge:VEK-LV "_s + usb2 + u" MIDI 1 (playback)"_s}
        << QString() << -1 << QString() << lv1 << -1 << apart;

    // "VEK" in the name of something else, under every scheme.
    QTest::newRow("not a VEK")
        << QStringList{u"VEKTOR Synth:VEKTOR Synth MIDI 1 20:0|VEKTOR Synth:VEKTOR Synth MIDI 1 20:0"_s,
                       u"VEK-MXR:VEK-MXR MIDI 1 32:0|VEK-MXR:VEK-MXR MIDI 1 32:0"_s,
                       u"VEK-ZZ:VEK-ZZ MIDI 1 36:0|VEK-ZZ:VEK-ZZ MIDI 1 36:0"_s,
                       u"Midi Through:VEK-MX loop 14:0|Midi Through:VEK-MX loop 14:0"_s,
                       u"MIDIIN2 (VEK-KNX)|MIDIOUT2 (VEK-KNX)"_s, u"VEK-MX Pedal|VEK-MX Pedal"_s,
                       u"VEK-KN Portal 2|VEK-KN Portal 2"_s, a2j(u"VEKTOR [40]"_s, u"VEKTOR MIDI 1"_s),
                       bridge(u"VEK-MXR "_s + usb1, 1)}
        << QString() << -1 << QString() << mx1 << -1 << notRecognised;
}

void TestPortNameRecognition::schemes()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, walk);
    QFETCH(int, walkDevice);
    QFETCH(QString, scheme);
    QFETCH(QString, search);
    QFETCH(int, searchDevice);
    QFETCH(QStringList, strays);
    // Declared ahead of everything that opens ports, so the devices outlive the handles on them.
    // They unregister when the row ends, and the next row starts without them.
    const auto plugged = plugIn(devices);

    {
        // The window's walk, and its first search that opens the device.
        TraceLog trace;
        QuietView view;
        UpdateSequence sequence(view);
        sequence.slotStartSequence();
        if (walk.isEmpty()) {
            QVERIFY(sequence.outcome() == kNotDetected);
        } else {
            QVERIFY(sequence.outcome() == kRunning);
            QCOMPARE(sequence.commandManager().getSearchName(), walk);
            // The count has to be exactly one: none means that another scheme claimed the device,
            // and two that it was recognised more than once. On failure the whole trace is
            // printed.
            const QStringList named = trace.lines().filter(u"recognised by the %1 names"_s.arg(scheme));
            QVERIFY2(named.size() == 1, qPrintable(trace.lines().join(u'\n')));
        }
        // Checked in both branches: with nothing detected walkDevice is -1, so the walk must not
        // leave a port open either.
        QCOMPARE(openDevice(plugged), walkDevice);
    }
    // The sequence went out of scope above and must have closed its ports with it. A handle left
    // over would spoil the counts of the search that follows.
    QCOMPARE(openDevice(plugged), -1);

    {
        // The command manager's own search, as after a restart.
        const auto manager = searchingFor(search);
        QCOMPARE(opensPortPair(*manager), searchDevice >= 0);
        QCOMPARE(openDevice(plugged), searchDevice);
        manager->closePorts();
    }

    // vek-update list: the walk's device with its scheme; every port that
    // looks like a VEK's and makes none is listed apart.
    const DeviceDirectory directory;
    const std::vector<VekDevice> listed = directory.vekDevices();
    QStringList why;
    for (const VekPort& port : directory.strayVekPorts())
        why << port.why;
    // Compares number, order and text, so an unexpected stray fails the row just as a missing one
    // does.
    QCOMPARE(why, strays);
    if (walk.isEmpty()) {
        QVERIFY(listed.empty());
    } else {
        // Looked up by name, since with two devices of a model the list holds both and the walk's
        // one need not be the first.
        const auto taken = std::find_if(listed.begin(), listed.end(),
                                        [&](const VekDevice& d) { return d.searchName == walk; });
        QVERIFY(taken != listed.end());
        QCOMPARE(taken->scheme, scheme);
        // Rows with a detected device give both names in full, so the two halves of the entry are
        // the real port names and no filler is involved.
        QCOMPARE(taken->port, devices[walkDevice].section(u'|', 0, 0));
        QCOMPARE(taken->outPort, devices[walkDevice].section(u'|', 1, 1));
    }
}

// A device found under one scheme is searched under it first, though another
// scheme's names of it come first in the table.
void TestPortNameRecognition::searchKeepsTheDevicesScheme()
{
    VirtualMidiDevice bridged(u"a2j:VEK-KN [24] (capture): VEK-KN MIDI 2"_s,
                              u"a2j:VEK-KN [24] (playback): VEK-KN MIDI 2"_s);
    TraceLog trace;
    // This manager is kept for both openings, because what it learned from the first is what the
    // second depends on.
    const auto manager = searchingFor(u"Arvendale VEK-KN-2"_s);
    QVERIFY(opensPortPair(*manager));
    QCOMPARE(lastScheme(trace), u"JACK bridge"_s);
    manager->closePorts();

    VirtualMidiDevice sequencer(u"VEK-KN:VEK-KN MIDI 2 24:1"_s);
    // Now both ports answer to the same catalogue name. Having opened the device through the JACK
    // bridge before, the manager must return to that port and leave the ALSA one alone.
    QVERIFY(opensPortPair(*manager));
    QCOMPARE(bridged.hostInputsOpen(), 1);
    QCOMPARE(sequencer.hostInputsOpen(), 0);
    manager->closePorts();

    // Without that knowledge the table's order decides.
    const auto fresh = searchingFor(u"Arvendale VEK-KN-2"_s);
    // The trace also holds the first manager's lines; lastScheme() reads the newest, which belongs
    // to this opening.
    QVERIFY(opensPortPair(*fresh));
    QCOMPARE(lastScheme(trace), u"ALSA"_s);
    QCOMPARE(sequencer.hostInputsOpen(), 1);
    fresh->closePorts();

    // vek-update's --port and update --all see one device there, not two.
    const DeviceDirectory directory;
    // Two port names stand for one device here, and just the one whose scheme comes first in the
    // table is to be returned.
    QCOMPARE(directory.inputsContaining(u"Arvendale VEK-KN-2"_s), QStringList{u"VEK-KN:VEK-KN MIDI 2 24:1"_s});
    QCOMPARE(directory.outputsContaining(u"Arvendale VEK-KN-2"_s), QStringList{u"VEK-KN:VEK-KN MIDI 2 24:1"_s});
    QCOMPARE(directory.vekDevices().size(), std::size_t(1));
}

// A name no scheme knows is not guessed at; the user's --port text takes it.
void TestPortNameRecognition::portTextTakesAnUnknownName()
{
    VirtualMidiDevice device(u"VEK-KN (USB) Port B"_s);
    QuietView view;
    {
        // The inner block ends the first sequence before the second one starts.
        UpdateSequence sequence(view);
        sequence.slotStartSequence();
        QVERIFY(sequence.outcome() == kNotDetected);
    }
    // One device, but its input and its output are each reported.
    QCOMPARE(DeviceDirectory().strayVekPorts().size(), std::size_t(2));
    UpdateSequence sequence(view);
    UpdateSequence::Options choices;
    // Lower case and only part of "VEK-KN (USB) Port B": the text is matched without regard to
    // case and anywhere in the port name.
    choices.portName = u"vek-kn (usb)"_s;
    // The options have to be in place before slotStartSequence(), which starts the search.
    sequence.setOptions(choices);
    sequence.slotStartSequence();
    QVERIFY(sequence.outcome() == kRunning);
    QCOMPARE(device.hostInputsOpen(), 1);
    QCOMPARE(device.hostOutputsOpen(), 1);
}

QTEST_GUILESS_MAIN(TestPortNameRecognition)
#include "TestPortNameRecognition.moc"
