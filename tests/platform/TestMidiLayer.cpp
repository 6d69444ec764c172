// The MIDI port layer itself: lists, handles, headers and callback threads.
#include "Midi.h"
#include "VirtualMidiDevice.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

const QString kPort = QStringLiteral("Layer Test Port");

// Collects the callbacks of one handle.
struct Calls
{
    std::mutex mutex;
    std::vector<MidiMessage> messages;
    std::vector<unsigned> recorded;
    std::vector<std::thread::id> threads;

    void add(MidiMessage message, std::uintptr_t param1)
    {
        std::lock_guard<std::mutex> guard(mutex);
        messages.push_back(message);
        threads.push_back(std::this_thread::get_id());
        if (message == MidiMessage::InLongData)
            recorded.push_back(reinterpret_cast<MidiHeader*>(param1)->bytesRecorded);
    }
    int count(MidiMessage message)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return int(std::count(messages.begin(), messages.end(), message));
    }
};

void outCallback(MidiOutHandle, MidiMessage message, std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t)
{
    reinterpret_cast<Calls*>(instance)->add(message, param1);
}

void inCallback(MidiInHandle, MidiMessage message, std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t)
{
    reinterpret_cast<Calls*>(instance)->add(message, param1);
}

unsigned indexOf(bool output, const QString& name)
{
    const unsigned count = output ? midiOutCount() : midiInCount();
    for (unsigned i = 0; i < count; ++i) {
        MidiPortInfo info;
        if ((output ? midiOutInfo(i, &info) : midiInInfo(i, &info)) == MidiResult::Ok && info.name == name)
            return i;
    }
    return ~0u;
}

std::vector<unsigned char> sysex(std::size_t length, unsigned char fill)
{
    std::vector<unsigned char> bytes(length, fill);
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
        auto before = midiOutCount();
        {
            VirtualMidiDevice device(QStringLiteral("Dev In"), QStringLiteral("Dev Out"));
            QCOMPARE(midiOutCount(), before + 1);
            MidiPortInfo info;
            QCOMPARE(midiOutInfo(0, &info), MidiResult::Ok);
            QCOMPARE(info.name, QStringLiteral("Dev Out"));
            QCOMPARE(info.backend, QStringLiteral("virtual"));
            QCOMPARE(midiInInfo(0, &info), MidiResult::Ok);
            QCOMPARE(info.name, QStringLiteral("Dev In"));
            setMidiBackends(kMidiBackendSystem);
            QCOMPARE(indexOf(true, QStringLiteral("Dev Out")), ~0u);
            setMidiBackends(kMidiBackendVirtual);
            QCOMPARE(midiOutCount(), 1u);
        }
        QCOMPARE(midiOutCount(), 0u);
        MidiPortInfo info;
        QCOMPARE(midiOutInfo(0, &info), MidiResult::BadDevice);
        QCOMPARE(midiOutInfo(0, nullptr), MidiResult::InvalidParam);
    }

    void outputCompletesOnItsOwnThread()
    {
        VirtualMidiDevice device(kPort);
        Calls calls;
        MidiOutHandle handle = MidiOutHandle::None;
        QCOMPARE(midiOutOpen(&handle, indexOf(true, kPort), outCallback, reinterpret_cast<std::uintptr_t>(&calls)),
                 MidiResult::Ok);
        auto bytes = sysex(20, 0x05);
        MidiHeader header;
        header.data = bytes.data();
        header.bufferLength = unsigned(bytes.size());
        QCOMPARE(midiOutSendLong(handle, &header), MidiResult::Unprepared);
        QCOMPARE(midiOutPrepare(handle, &header), MidiResult::Ok);
        QCOMPARE(midiOutSendLong(handle, &header), MidiResult::Ok);
        std::vector<unsigned char> got;
        QVERIFY(device.takeReceived(&got, 2000));
        QVERIFY(got == bytes);
        QCOMPARE(midiOutReset(handle), MidiResult::Ok); // returns once the completion has run
        QCOMPARE(calls.count(MidiMessage::OutDone), 1);
        QVERIFY(header.flags & kMidiHeaderDone);
        QCOMPARE(midiOutUnprepare(handle, &header), MidiResult::Ok);
        QCOMPARE(midiOutClose(handle), MidiResult::Ok);
        QCOMPARE(midiOutClose(handle), MidiResult::InvalidHandle);
        QCOMPARE(midiOutPrepare(handle, &header), MidiResult::InvalidHandle);
        std::lock_guard<std::mutex> guard(calls.mutex);
        QCOMPARE(calls.messages.front(), MidiMessage::OutOpen);
        QCOMPARE(calls.messages.back(), MidiMessage::OutClose);
        for (auto id : calls.threads)
            QVERIFY(id != std::this_thread::get_id());
    }

    void openFailures_data()
    {
        QTest::addColumn<bool>("output");
        QTest::newRow("output") << true;
        QTest::newRow("input") << false;
    }

    void openFailures()
    {
        QFETCH(bool, output);
        MidiOutHandle out = MidiOutHandle::None;
        MidiInHandle in = MidiInHandle::None;
        const unsigned past = output ? midiOutCount() : midiInCount();
        QCOMPARE(output ? midiOutOpen(&out, past, outCallback, 0) : midiInOpen(&in, past, inCallback, 0),
                 MidiResult::BadDevice);
        QCOMPARE(output ? midiOutOpen(nullptr, 0, outCallback, 0) : midiInOpen(nullptr, 0, inCallback, 0),
                 MidiResult::InvalidParam);
        QVERIFY(out == MidiOutHandle::None);
        QVERIFY(in == MidiInHandle::None);
    }

    // Input with one buffer: what comes while it is away waits for it, up to a
    // limit; a message longer than the buffer continues in the next buffers.
    void inputKeepsWhatArrivesWhileTheBufferIsAway()
    {
        VirtualMidiDevice device(kPort);
        Calls calls;
        MidiInHandle handle = MidiInHandle::None;
        QCOMPARE(midiInOpen(&handle, indexOf(false, kPort), inCallback, reinterpret_cast<std::uintptr_t>(&calls)),
                 MidiResult::Ok);
        QVERIFY(device.send(sysex(10, 1))); // not started: dropped
        QCOMPARE(midiInStart(handle), MidiResult::Ok);
        const int sent = kMidiInPendingLimit + 5;
        for (int i = 0; i < sent; ++i)
            QVERIFY(device.send(sysex(10, 2)));
        QVERIFY(device.send(sysex(250, 3))); // over the limit as well
        QTRY_COMPARE_WITH_TIMEOUT(calls.count(MidiMessage::InLongError), 6, 2000);

        std::vector<unsigned char> storage(100);
        MidiHeader header;
        header.data = storage.data();
        header.bufferLength = unsigned(storage.size());
        QCOMPARE(midiInAddBuffer(handle, &header), MidiResult::Unprepared);
        QCOMPARE(midiInPrepare(handle, &header), MidiResult::Ok);
        for (int i = 0; i < kMidiInPendingLimit; ++i) {
            QCOMPARE(midiInAddBuffer(handle, &header), MidiResult::Ok);
            QTRY_COMPARE_WITH_TIMEOUT(calls.count(MidiMessage::InLongData), i + 1, 2000);
            QCOMPARE(storage[1], 2);
        }
        // Now with the queue empty, a long message is split over buffers.
        QVERIFY(device.send(sysex(250, 4)));
        for (int part = 0; part < 3; ++part) {
            QCOMPARE(midiInAddBuffer(handle, &header), MidiResult::Ok);
            QTRY_COMPARE_WITH_TIMEOUT(calls.count(MidiMessage::InLongData), kMidiInPendingLimit + part + 1, 2000);
        }
        QCOMPARE(storage[0], 4);
        QCOMPARE(storage[49], 0xF7);
        {
            std::lock_guard<std::mutex> guard(calls.mutex);
            const std::vector<unsigned> tail(calls.recorded.end() - 3, calls.recorded.end());
            QCOMPARE(tail, (std::vector<unsigned>{100, 100, 50}));
        }

        // Reset hands an added buffer back empty; close refuses while one is added.
        QCOMPARE(midiInAddBuffer(handle, &header), MidiResult::Ok);
        QCOMPARE(midiInClose(handle), MidiResult::StillPlaying);
        QCOMPARE(midiInReset(handle), MidiResult::Ok);
        QCOMPARE(header.bytesRecorded, 0u);
        QCOMPARE(midiInClose(handle), MidiResult::Ok);
        const int after = calls.count(MidiMessage::InLongData);
        QVERIFY(!device.send(sysex(10, 5)));
        QTest::qWait(20);
        QCOMPARE(calls.count(MidiMessage::InLongData), after);
        QCOMPARE(calls.count(MidiMessage::InClose), 1);
    }

    void shortMessagesArriveAsData()
    {
        VirtualMidiDevice device(kPort);
        Calls calls;
        MidiInHandle handle = MidiInHandle::None;
        QCOMPARE(midiInOpen(&handle, indexOf(false, kPort), inCallback, reinterpret_cast<std::uintptr_t>(&calls)),
                 MidiResult::Ok);
        QCOMPARE(midiInStart(handle), MidiResult::Ok);
        const unsigned char noteOn[] = {0x90, 0x3C, 0x40};
        QVERIFY(device.send(noteOn, sizeof noteOn));
        QTRY_COMPARE_WITH_TIMEOUT(calls.count(MidiMessage::InData), 1, 2000);
        QCOMPARE(midiInClose(handle), MidiResult::Ok);
    }

    void unregisteringUnderAnOpenOutputFailsTheSend()
    {
        auto device = std::make_unique<VirtualMidiDevice>(kPort);
        MidiOutHandle handle = MidiOutHandle::None;
        QCOMPARE(midiOutOpen(&handle, indexOf(true, kPort), nullptr, 0), MidiResult::Ok);
        QVERIFY(device->unregister());
        QVERIFY(!device->unregister());
        auto bytes = sysex(10, 1);
        MidiHeader header;
        header.data = bytes.data();
        header.bufferLength = unsigned(bytes.size());
        QCOMPARE(midiOutPrepare(handle, &header), MidiResult::Ok);
        QCOMPARE(midiOutSendLong(handle, &header), MidiResult::Error);
        QCOMPARE(midiOutClose(handle), MidiResult::Ok);
    }

    void systemListingNeverHangsWithoutAServer()
    {
        // No sequencer device and no JACK server here: the system backend
        // must quietly show no ports, quickly, every time.
        setMidiBackends(kMidiBackendSystem);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i) {
            const unsigned outs = midiOutCount();
            for (unsigned j = 0; j < outs; ++j) {
                MidiPortInfo info;
                QCOMPARE(midiOutInfo(j, &info), MidiResult::Ok);
                QVERIFY(info.backend != QStringLiteral("virtual"));
            }
            midiInCount();
        }
        QVERIFY(timer.elapsed() < 10000);
    }
};

QTEST_GUILESS_MAIN(TestMidiLayer)
#include "TestMidiLayer.moc"
