// The MIDI port layer itself: listing, opening by index and name, whole
// messages out and in.
#include "Midi.h"
#include "MidiPortWatch.h"
#include "VirtualMidiBackend.h"
#include "VirtualMidiDevice.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Checks the port layer from both ends: a VirtualMidiDevice plays the device, while the host side
// lists its ports and opens them by index and name. Output tests send through the opened port and
// read at the device; input tests send from the device and collect in an Inbox, which has to
// outlive the open port. The choice of backends is shared by the whole process, so it is set anew
// before each test, and tests that rely on index 0 narrow it to the virtual backend.
const QString kPort = QStringLiteral("Layer Test Port");
using Bytes = std::vector<unsigned char>;

// Keeps what an input port delivers.
class Inbox : public MidiInSink
{
public:
    // Copies the bytes under the lock, as deliveries may come on another thread than the one that
    // reads them.
    void deliver(const unsigned char* data, std::size_t length) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        messages.emplace_back(data, data + length);
    }
    // Hands out a copy, so the caller can compare it without holding the lock while more messages
    // come in.
    std::vector<Bytes> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }
    // Leaves the locking to taken(): taking the mutex here as well would deadlock, as it isn't
    // recursive.
    int count() { return int(taken().size()); }

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

// Gives the index of the first port with this name, or -1 when none has it.
int indexOf(const std::vector<MidiPortInfo>& ports, const QString& name)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name == name)
            return int(i);
    }
    return -1;
}

// The length must be at least 2 to hold both frame bytes; sysex(2, 3) is just 0xF0 0xF7, with no
// fill byte left.
Bytes sysex(std::size_t length, unsigned char fill)
{
    Bytes bytes(length, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

} // namespace

class TestMidiLayer : public QObject
{
    Q_OBJECT

private slots:
    void init() { setMidiBackends(kMidiBackendAll); }

    void virtualPortsComeFirstAndLeaveWhenUnregistered()
    {
        // The machine may have ports of its own, so the listing is compared with this count and
        // not with 1.
        const std::size_t before = midiOutList().size();
        {
            VirtualMidiDevice device(QStringLiteral("Dev In"), QStringLiteral("Dev Out"));
            const std::vector<MidiPortInfo> outs = midiOutList();
            QCOMPARE(outs.size(), before + 1);
            QCOMPARE(outs[0].name, QStringLiteral("Dev Out"));
            QCOMPARE(outs[0].backend, QStringLiteral("virtual"));
            QCOMPARE(midiInList().at(0).name, QStringLiteral("Dev In"));
            // The device stays registered while the backends change: the choice alone hides its
            // ports and shows them again.
            setMidiBackends(kMidiBackendSystem);
            QCOMPARE(indexOf(midiOutList(), QStringLiteral("Dev Out")), -1);
            setMidiBackends(kMidiBackendVirtual);
            QCOMPARE(midiOutList().size(), std::size_t(1));
        }
        // The virtual backend is still the only one chosen here, so no system port can be in the
        // list.
        QVERIFY(midiOutList().empty());
    }

    // Opening takes the index and the name seen in a listing.
    void openChecksIndexAndName_data()
    {
        QTest::addColumn<bool>("output");
        QTest::newRow("output") << true;
        QTest::newRow("input") << false;
    }

    void openChecksIndexAndName()
    {
        QFETCH(bool, output);
        setMidiBackends(kMidiBackendVirtual);
        auto first = std::make_unique<VirtualMidiDevice>(QStringLiteral("First"));
        VirtualMidiDevice second(kPort);
        Inbox inbox;
        // An opened port is closed again as soon as its temporary pointer goes, so a successful
        // call leaves nothing open for the next check.
        const auto open = [&](unsigned index, const QString& name, MidiError* error) -> bool {
            if (output)
                return openMidiOut(index, name, error) != nullptr;
            return openMidiIn(index, name, &inbox, error) != nullptr;
        };
        MidiError error = MidiError::None;
        // Two ports are listed, at 0 and 1, so 2 is past the end. Index 0 exists but is named
        // First, which gives PortChanged instead.
        QVERIFY(!open(2, kPort, &error));
        QCOMPARE(error, MidiError::NoSuchPort);
        QVERIFY(!open(0, kPort, &error));
        QCOMPARE(error, MidiError::PortChanged);
        first.reset(); // the list moves up under the caller's index
        QVERIFY(!open(1, kPort, &error));
        QCOMPARE(error, MidiError::NoSuchPort);
        QVERIFY(open(0, kPort, &error));
        // The error still held NoSuchPort from the call before, so a successful open has to set it
        // back to None.
        QCOMPARE(error, MidiError::None);
        if (!output)
            QVERIFY(!openMidiIn(0, kPort, nullptr)); // a port with nowhere to deliver
    }

    void outputSendsWholeMessages()
    {
        setMidiBackends(kMidiBackendVirtual);
        auto device = std::make_unique<VirtualMidiDevice>(kPort);
        std::unique_ptr<MidiOut> out = openMidiOut(0, kPort);
        QVERIFY(out);
        QCOMPARE(device->hostOutputsOpen(), 1);
        for (std::size_t length : {std::size_t(3), std::size_t(1024), std::size_t(8192)}) {
            const Bytes bytes = sysex(length, 0x05);
            QCOMPARE(out->send(bytes.data(), bytes.size()), MidiError::None);
            Bytes got;
            QVERIFY(device->takeReceived(&got, 2000));
            QVERIFY(got == bytes);
        }
        // An empty message is told apart from a lost port: the port is still there at this point.
        QCOMPARE(out->send(nullptr, 0), MidiError::BadMessage);
        QVERIFY(device->unregister()); // unplugged under the open port
        const Bytes bytes = sysex(10, 1);
        QCOMPARE(out->send(bytes.data(), bytes.size()), MidiError::PortGone);
        // The name is registered again before the old port closes. That close must not be counted
        // against the new device, whose count stays 0.
        device = std::make_unique<VirtualMidiDevice>(kPort);
        out.reset();
        QCOMPARE(device->hostOutputsOpen(), 0);
        QVERIFY(QString::fromLatin1(midiErrorText(MidiError::PortGone)).size() > 0);
    }

    // Every message comes whole and in order, short ones and long ones alike;
    // none comes once the port is gone.
    void inputDeliversWholeMessagesUntilClosed()
    {
        setMidiBackends(kMidiBackendVirtual);
        VirtualMidiDevice device(kPort);
        Inbox inbox;
        std::unique_ptr<MidiIn> in = openMidiIn(0, kPort, &inbox);
        QVERIFY(in);
        // Mixes a three-byte channel message with SysEx of 2, 10 and 3000 bytes, so a short one
        // could overtake a long one if order weren't kept.
        const std::vector<Bytes> sent = {sysex(10, 1), {0x90, 0x3C, 0x40}, sysex(3000, 2), sysex(2, 3)};
        for (const Bytes& message : sent)
            QVERIFY(device.send(message));
        QTRY_COMPARE_WITH_TIMEOUT(inbox.count(), int(sent.size()), 2000);
        QVERIFY(inbox.taken() == sent);

        std::atomic<bool> stop{false};
        // Sends without pause from a second thread, so that the port closes while deliveries are
        // under way.
        std::thread flood([&] {
            while (!stop.load())
                device.send(sysex(10, 4));
        });
        QTest::qWait(5);
        in.reset();
        // Any number may have arrived before the close. Read after reset() has returned, it must
        // not grow although the flood goes on for 20 ms.
        const int seen = inbox.count();
        QTest::qWait(20);
        stop.store(true);
        flood.join();
        QCOMPARE(inbox.count(), seen);
        QCOMPARE(device.hostInputsOpen(), 0);
    }

    // A watch hears of a new device once its ports are listed, not of one
    // that goes, not of one that appears unannounced, and nothing once gone.
    void watchHearsOfNewPorts()
    {
        setMidiBackends(kMidiBackendVirtual);
        // Atomic because the callback may run on another thread than the checks.
        std::atomic<int> told{0};
        std::atomic<int> listedWhenTold{0};
        auto watch = std::make_unique<MidiPortWatch>([&] {
            ++told;
            // Lists the ports from inside the callback, so the watch must be told at a point where
            // the new port is listed and listing is allowed.
            if (indexOf(midiOutList(), kPort) >= 0)
                ++listedWhenTold;
        });
        auto device = std::make_unique<VirtualMidiDevice>(kPort);
        // Checked without a wait: the watch has to be told before the device's constructor
        // returns.
        QCOMPARE(told.load(), 1);
        QCOMPARE(listedWhenTold.load(), 1);
        device.reset();
        QCOMPARE(told.load(), 1);
        VirtualMidiBackend::instance().setAnnouncing(false);
        device = std::make_unique<VirtualMidiDevice>(QStringLiteral("Unannounced"));
        // The backend instance is shared, so announcing is switched on again. Otherwise the last
        // check would pass even with a watch that still listens.
        VirtualMidiBackend::instance().setAnnouncing(true);
        QCOMPARE(told.load(), 1);
        watch.reset();
        VirtualMidiDevice later(QStringLiteral("Later"));
        QCOMPARE(told.load(), 1);
    }

    // A port open on a device that went away says so, so that a device back
    // under the same name is opened afresh.
    void openPortsOfAGoneDeviceAreNotConnected()
    {
        setMidiBackends(kMidiBackendVirtual);
        auto device = std::make_unique<VirtualMidiDevice>(kPort);
        Inbox inbox;
        const std::unique_ptr<MidiOut> out = openMidiOut(0, kPort);
        const std::unique_ptr<MidiIn> in = openMidiIn(0, kPort, &inbox);
        QVERIFY(out && in);
        QVERIFY(out->connected() && in->connected());
        device.reset();
        // Takes the same name before the ports are asked, so a connected() that went by name alone
        // would fail here.
        VirtualMidiDevice again(kPort);
        QVERIFY(!out->connected());
        QVERIFY(!in->connected());
    }

    void systemListingNeverHangsWithoutAServer()
    {
        // No sequencer device and no JACK server here: the system backend
        // must quietly show no ports, quickly, every time.
        setMidiBackends(kMidiBackendSystem);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i) {
            for (const MidiPortInfo& port : midiOutList())
                QVERIFY(port.backend != QStringLiteral("virtual"));
            // The result doesn't matter; the call is here because listing the inputs counts
            // towards the time limit too.
            midiInList();
        }
        QVERIFY(timer.elapsed() < 10000);
    }
};

QTEST_GUILESS_MAIN(TestMidiLayer)
#include "TestMidiLayer.moc"
