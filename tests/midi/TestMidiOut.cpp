// The output device and its sender over in-process ports.
#include "AllocationCount.h"
#include "MidiOutDev.h"
#include "MidiOutThread.h"
#include "MidiTestSupport.h"
#include "SysEx.h"
#include "VirtualMidiDevice.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <memory>
#include <mutex>

using platform::VirtualMidiDevice;

namespace {

// Drives a MidiOutDev against a VirtualMidiDevice in the same process, so that a test can compare
// what was sent with what reached the device side. The virtual port is registered first, since
// openOn finds it by name in the port list. send() only queues, and a sender puts the messages out
// later, so the results are awaited with a timeout or bounded by the number of passes of
// MidiOutThread::kPassMs. What arrives is read from an Arrivals recorder or polled with
// takeReceived.
const QString kPort = QStringLiteral("Test Synth Out");

// Records what reaches the device side, with the time of arrival.
struct Arrivals
{
    // Guards both vectors, as the receiver may run on another thread than the test. It is not
    // recursive, so a test that holds it to look at the vectors must not call count().
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> messages;
    std::vector<std::chrono::steady_clock::time_point> times;

    // The callable keeps a pointer to this object, so the Arrivals must outlive the device that
    // gets it. The tests declare it before the device, which is then destroyed first.
    VirtualMidiDevice::Receiver receiver()
    {
        return [this](const std::vector<unsigned char>& message) {
            std::lock_guard<std::mutex> guard(mutex);
            messages.push_back(message);
            times.push_back(std::chrono::steady_clock::now());
        };
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(messages.size());
    }
};

// Builds a SysEx frame: message(0x01) is 0xF0, eight bytes of 0x01 and 0xF7. A length below 2 has
// no room for both frame bytes, and 0 would make front() undefined.
std::vector<unsigned char> message(unsigned char tag, int length = 10)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length), tag);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// At most one message per pass can have left since `start`.
int passesSince(const QElapsedTimer& start)
{
    // The fraction is cut off and one added for a pass due right at the start: 0 ms gives 1, two
    // and a half passes give 3.
    return int(start.elapsed() / MidiOutThread::kPassMs) + 1;
}

// Returns null when the port isn't listed, its index is refused or the open fails. The sign is
// tested before the cast, which would turn -1 into a huge index.
std::unique_ptr<MidiOutDev> openOn(const QString& name)
{
    auto dev = std::make_unique<MidiOutDev>();
    const int index = miditest::outIndex(name);
    if (index < 0 || !dev->setDevId(static_cast<unsigned>(index)) || !dev->open())
        return nullptr;
    return dev;
}

} // namespace

class TestMidiOut : public QObject
{
    Q_OBJECT

private slots:
    // With the virtual backend alone, ports of the machine can't get into the list or shift the
    // indexes.
    void initTestCase() { platform::setMidiBackends(platform::kMidiBackendVirtual); }

    void backToBackMessagesLeaveInOrderOnePerPass()
    {
        Arrivals arrivals;
        VirtualMidiDevice device(kPort, arrivals.receiver());
        auto dev = openOn(kPort);
        QVERIFY(dev);
        const auto first = message(0x01);
        // A longer message between two short ones shows that order doesn't depend on length.
        const auto second = message(0x02, 300);
        const auto third = message(0x03);
        // Taken before the first send, so the lower bounds below hold however long the queueing
        // takes.
        const auto queued = std::chrono::steady_clock::now();
        QVERIFY(dev->send(first.data(), int(first.size())));
        QVERIFY(dev->send(second.data(), int(second.size())));
        QVERIFY(dev->send(third.data(), int(third.size())));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.count(), 3, 2000);
        std::lock_guard<std::mutex> guard(arrivals.mutex);
        QVERIFY(arrivals.messages[0] == first);
        QVERIFY(arrivals.messages[1] == second);
        QVERIFY(arrivals.messages[2] == third);
        // Each one waits for the completion of the one before and the next
        // pass, so the k-th can't leave before k-1 passes have gone by. (The
        // gaps between arrivals have no lower bound: the first may be late.)
        const auto pass = std::chrono::milliseconds(MidiOutThread::kPassMs);
        const auto tolerance = std::chrono::milliseconds(1);
        QVERIFY(arrivals.times[1] - queued >= pass - tolerance);
        QVERIFY(arrivals.times[2] - queued >= 2 * pass - tolerance);
    }

    // Once a message has been sent, the next one no longer than it is queued
    // into what the sender kept: no allocation per message; each arrives whole.
    void sentMessagesAreUsedAgain_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<int>("allocations"); // for all but the first
        QTest::addRow("shorter after longer") << QList<int>{300, 12, 40} << 0;
        QTest::addRow("the same length") << QList<int>{250, 250, 250} << 0;
        QTest::addRow("a longer one grows the buffer") << QList<int>{12, 300} << 1;
    }
    void sentMessagesAreUsedAgain()
    {
        if (!AllocationCount::available())
            QSKIP("the sanitizer's allocator is not counted");
        QFETCH(QList<int>, lengths);
        QFETCH(int, allocations);
        Arrivals arrivals;
        VirtualMidiDevice device(kPort, arrivals.receiver());
        auto dev = openOn(kPort);
        QVERIFY(dev);
        std::vector<std::vector<unsigned char>> sent;
        int taken = 0;
        for (int i = 0; i < lengths.size(); ++i) {
            sent.push_back(message(static_cast<unsigned char>(0x30 + i), lengths[i]));
            {
                AllocationCount count;
                QVERIFY(dev->send(sent.back().data(), int(sent.back().size())));
                if (i > 0)
                    taken += count.taken();
            }
            QTRY_COMPARE_WITH_TIMEOUT(arrivals.count(), i + 1, 2000);
        }
        QCOMPARE(taken, allocations);
        std::lock_guard<std::mutex> guard(arrivals.mutex);
        QVERIFY(arrivals.messages == sent);
    }

    void idleDeviceSendsWithinAboutOnePass()
    {
        Arrivals arrivals;
        VirtualMidiDevice device(kPort, arrivals.receiver());
        auto dev = openOn(kPort);
        QVERIFY(dev);
        QTest::qWait(30); // let the sender fall idle
        const auto bytes = message(0x11);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(dev->send(bytes.data(), int(bytes.size())));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.count(), 1, 2000);
        // The bound is wide because the time includes the polling of the wait above and the delays
        // of a loaded machine.
        QVERIFY2(timer.elapsed() < 500, "an idle sender took far longer than a pass");
    }

    void refusedMessages_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("length");
        QTest::newRow("closed device") << false << 10;
        QTest::newRow("empty message") << true << 0;
        // The smallest length that must be refused; fullBufferMessageLeavesWhole sends exactly
        // kMaxLength.
        QTest::newRow("one byte over the buffer") << true << sysex::kMaxLength + 1;
    }

    void refusedMessages()
    {
        QFETCH(bool, open);
        QFETCH(int, length);
        VirtualMidiDevice device(kPort); // queues what arrives
        MidiOutDev dev;
        // The index is set in the closed case too, so the refusal there comes from the device not
        // being open, not from a missing port.
        QVERIFY(dev.setDevId(unsigned(miditest::outIndex(kPort))));
        if (open)
            QVERIFY(dev.open());
        // The spare byte keeps data() pointing at real storage for length 0, so it is the length
        // that gets refused and not a null pointer.
        std::vector<unsigned char> bytes(std::size_t(length) + 1, 0xF0);
        QVERIFY(!dev.send(bytes.data(), length));
        std::vector<unsigned char> got;
        // A false return isn't enough: the wait gives a message queued by mistake the time to come
        // out.
        QVERIFY(!device.takeReceived(&got, 100));
    }

    void fullBufferMessageLeavesWhole()
    {
        VirtualMidiDevice device(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        const auto bytes = message(0x22, sysex::kMaxLength);
        QVERIFY(dev->send(bytes.data(), int(bytes.size())));
        std::vector<unsigned char> got;
        QVERIFY(device.takeReceived(&got, 2000));
        QVERIFY(got == bytes);
    }

    // A close never loses what was handed over before it (the last request
    // before a port search closes the ports), and nothing of it comes out
    // again through the next open.
    void messagesQueuedBeforeCloseLeaveBeforeIt()
    {
        VirtualMidiDevice device(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        std::vector<std::vector<unsigned char>> sent;
        for (unsigned char tag = 1; tag <= 5; ++tag) {
            sent.push_back(message(tag));
            QVERIFY(dev->send(sent.back().data(), int(sent.back().size())));
        }
        QVERIFY(dev->close());
        std::vector<unsigned char> got;
        for (const auto& expected : sent) {
            QVERIFY2(device.takeReceived(&got, 0), "a message queued before the close did not leave before it");
            QVERIFY(got == expected);
        }
        QVERIFY(dev->open());
        QTest::qWait(100);
        QVERIFY2(!device.takeReceived(&got, 0), "a message of before came out of the new open");
        QVERIFY(dev->close());
        QVERIFY(!dev->close());
    }

    void deletingWithQueuedMessagesEndsTheSender()
    {
        VirtualMidiDevice device(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        QElapsedTimer start;
        start.start();
        for (unsigned char tag = 1; tag <= 50; ++tag) {
            const auto bytes = message(tag, 2000);
            QVERIFY(dev->send(bytes.data(), int(bytes.size())));
        }
        QElapsedTimer timer;
        timer.start();
        // The device is still open here, so the destructor has to end the sender by itself, with
        // messages waiting.
        dev.reset(); // the sanitizer build reports any message not freed
        QVERIFY(timer.elapsed() < 2000);
        const int passes = passesSince(start);
        QTest::qWait(50);
        std::vector<unsigned char> got;
        int arrived = 0;
        while (device.takeReceived(&got, 0))
            ++arrived;
        QVERIFY2(arrived <= std::min(passes, 49), "the queue was sent out instead of freed");
    }

    // A port that goes away under the open device: the send fails, says
    // where and why, and leaves the device free for the next message.
    void failedSendIsReportedAndClearsTheBusyMark()
    {
        // Held by pointer so that the port can go while the output device stays open.
        auto vanishing = std::make_unique<VirtualMidiDevice>(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        vanishing.reset();
        miditest::DebugCapture capture;
        const auto bytes = message(0x33);
        // Queueing still succeeds with the port gone; the failure shows up only in the sender, as
        // the debug line awaited next.
        QVERIFY(dev->send(bytes.data(), int(bytes.size())));
        QTRY_COMPARE_WITH_TIMEOUT(miditest::DebugCapture::lines(QStringLiteral("  TX: ")).size(), 1, 2000);
        const QString line = miditest::DebugCapture::lines(QStringLiteral("  TX: ")).front();
        QVERIFY2(line.contains(kPort) && line.contains(QLatin1String(platform::midiErrorText(platform::MidiError::PortGone))),
                 qPrintable(line));
        QVERIFY(!dev->isBusy());
        // Here the failure comes back to the caller directly, and the busy mark must be clear
        // after it as well.
        QVERIFY(!dev->sendLongMsg(bytes.data(), int(bytes.size())));
        QVERIFY(!dev->isBusy());
    }

    void setDevIdRefusesAnIndexPastTheList()
    {
        VirtualMidiDevice device(kPort);
        MidiOutDev dev;
        // The list size is the first index past the end: with one port listed, 1 is refused and
        // the id stays 0.
        QVERIFY(!dev.setDevId(unsigned(platform::midiOutList().size())));
        QCOMPARE(dev.getDevId(), 0u);
    }

    void concurrentSendAndCloseStayConsistent()
    {
        // Run under ThreadSanitizer: the GUI side opens, sends and closes
        // while the sender and the callback thread work on the same device.
        Arrivals arrivals;
        VirtualMidiDevice device(kPort, arrivals.receiver());
        MidiOutDev dev;
        QVERIFY(dev.setDevId(unsigned(miditest::outIndex(kPort))));
        const auto bytes = message(0x44, 64);
        for (int round = 0; round < 20; ++round) {
            QVERIFY(dev.open());
            for (int i = 0; i < 3; ++i)
                QVERIFY(dev.send(bytes.data(), int(bytes.size())));
            // Waits 0, 5, 10 and 15 ms in turn, so that the close meets the sender at different
            // stages of its work.
            QTest::qWait(round % 4 * 5);
            QVERIFY(dev.close());
            QVERIFY(!dev.isBusy());
        }
        QVERIFY(!dev.send(bytes.data(), int(bytes.size())));
        std::lock_guard<std::mutex> guard(arrivals.mutex);
        // No count is checked, since how many leave before each close depends on timing. Those
        // that arrive must be whole.
        for (const auto& got : arrivals.messages)
            QVERIFY(got == bytes);
    }
};

QTEST_GUILESS_MAIN(TestMidiOut)
#include "TestMidiOut.moc"
