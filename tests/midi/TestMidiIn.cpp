// The input device, its observers and the dispatcher over in-process ports.
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiTestSupport.h"
#include "SysExDispatcher.h"
#include "VirtualMidiDevice.h"

#include <QTest>

#include <memory>
#include <mutex>

using miditest::EventSink;
using miditest::ReaderDouble;
using miditest::DebugCapture;
using platform::VirtualMidiDevice;

namespace {

// The virtual device and the lookup in openOn() share this name, and inIndex() needs an exact
// match.
const QString kPort = QStringLiteral("Test Synth In");
// Each reader double posts its own id, so an event's cmdId tells which of the two recognised the
// message.
constexpr int kCmdModelName = 4;
constexpr int kCmdMetaData = 5;

using Bytes = std::vector<unsigned char>;

// Observer and dispatcher with reader doubles, posting to `sink`.
struct Chain
{
    // Members are initialised in declaration order, so both readers exist before the dispatcher
    // receives them. Declaring observer above them would pass on uninitialised pointers.
    explicit Chain(EventSink* sink)
        : shortReader(new ReaderDouble(true, {{0x04, kCmdModelName}}, sink)),
          bulkReader(new ReaderDouble(false, {{0x02, kCmdMetaData}}, sink)),
          observer(new SysExDispatcher(shortReader, bulkReader))
    {
    }
    ReaderDouble* shortReader; // owned by the dispatcher
    ReaderDouble* bulkReader;
    MidiInDevObserver observer;
};

// Records the order in which observers see buffers.
class OrderObserver : public MidiInDevObserver
{
public:
    // The base gets no dispatcher, because the override below records the tag instead of passing
    // the buffer on.
    OrderObserver(int tag, std::vector<int>* order, std::mutex* mutex)
        : MidiInDevObserver(nullptr), tag(tag), order(order), mutex(mutex)
    {
    }
    void onMidiIn(MidiInDev*, const unsigned char*, int) override
    {
        // The test reads the same vector while input may still be arriving, so both sides take
        // this mutex.
        std::lock_guard<std::mutex> guard(*mutex);
        order->push_back(tag);
    }

private:
    int tag;
    std::vector<int>* order;
    std::mutex* mutex;
};

// Returns null if the port is not listed, the id is refused or opening fails. The index is looked
// up at the time of the call, so the device must already exist; the test for -1 has to come before
// the cast to unsigned.
std::unique_ptr<MidiInDev> openOn(const QString& name)
{
    auto dev = std::make_unique<MidiInDev>();
    const int index = miditest::inIndex(name);
    if (index < 0 || !dev->setDevId(unsigned(index)) || !dev->open())
        return nullptr;
    return dev;
}

// A device port, the input device opened on it and the reader chain observing it.
struct Listening
{
    bool listen()
    {
        dev = openOn(kPort);
        return dev && dev->addObserver(&chain.observer);
    }
    // The order of these members matters. The sink exists before the chain takes its address, and
    // destruction runs backwards, so the input device goes first, while the observer and sink that
    // input leads to are still alive.
    EventSink sink;
    Chain chain{&sink};
    VirtualMidiDevice device{kPort};
    std::unique_ptr<MidiInDev> dev;
};

// A short-form reply: F0 43 10 3E 12 01 00 <command> <status> 00 F7.
Bytes shortReply(unsigned char command, unsigned char status)
{
    // The reader doubles look for the command in byte 7 and the status in byte 8. For example,
    // shortReply(0x04, 0x05) gives cmdId kCmdModelName and result 5.
    return {0xF0, 0x43, 0x10, 0x3E, 0x12, 0x01, 0x00, command, status, 0x00, 0xF7};
}

QByteArray raw(const Bytes& bytes)
{
    // Passing the length keeps 00 bytes inside the message, where a conversion from a C string
    // would stop at the first one.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

} // namespace

// Sends bytes from a virtual device and follows them through MidiInDev, its observer and the
// dispatcher to a reader double, which posts a NotifyEvent to the sink. Events reach the sink when
// the test thread runs its event loop, so the tests poll with QTRY_COMPARE_WITH_TIMEOUT instead of
// checking straight after a send.
class TestMidiIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { platform::setMidiBackends(platform::kMidiBackendVirtual); }

    void recognisedReplyArrivesAsNotifyEvent()
    {
        Listening rig;
        QVERIFY(rig.listen());
        QVERIFY(rig.device.send(shortReply(0x04, 0x00)));
        QVERIFY(rig.device.send(shortReply(0x04, 0x05)));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), 2, 2000);
        QCOMPARE(rig.sink.events[0].cmdId, kCmdModelName);
        QCOMPARE(rig.sink.events[0].result, 0);
        QCOMPARE(rig.sink.events[1].result, 5);
        // 1000 is QEvent::User, the first event type Qt leaves to applications.
        QCOMPARE(int(NotifyEvent::kType), 1000);
        QVERIFY(rig.dev->close());
        QVERIFY(rig.dev->removeObserver(&rig.chain.observer));
    }

    // What a device may send besides replies, and what each must produce.
    void unrecognisedInput_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // Both numbers leave out the recognised reply that the test sends afterwards, hence the +
        // 1 in its checks.
        QTest::addColumn<int>("rxLines");
        QTest::addColumn<int>("readerCalls");
        QTest::newRow("short MIDI message") << raw({0x90, 0x40, 0x7F}) << 0 << 0;
        QTest::newRow("data not starting with F0") << raw({0x43, 0x10, 0x3E, 0x04, 0xF7}) << 0 << 0;
        QTest::newRow("other maker") << raw({0xF0, 0x41, 0x10, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0xF7}) << 0 << 0;
        // The short reader prints before it looks up the command, so an unknown 0x08 still gives
        // one line and one call, but no event.
        QTest::newRow("unmapped command byte") << raw(shortReply(0x08, 0x00)) << 1 << 1;
        // These 8 bytes reach the bulk reader, which counts the call but returns before printing
        // because it wants at least 10.
        QTest::newRow("bulk form under 10 bytes") << raw({0xF0, 0x43, 0x00, 0x3E, 0x00, 0x02, 0x02, 0xF7}) << 0 << 1;
    }

    void unrecognisedInput()
    {
        // From here on raw is the fetched bytes and hides the helper function of the same name.
        QFETCH(QByteArray, raw);
        QFETCH(int, rxLines);
        QFETCH(int, readerCalls);
        Listening rig;
        QVERIFY(rig.listen());
        DebugCapture capture;
        QVERIFY(rig.device.send(reinterpret_cast<const unsigned char*>(raw.constData()), std::size_t(raw.size())));
        // A recognised reply behind it proves the buffer went back to the port.
        QVERIFY(rig.device.send(shortReply(0x04, 0x00)));
        // A count of exactly 1 also shows that the input before it posted nothing. The reader
        // counts and prints before it posts, so the figures below are settled once this event is
        // here.
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), 1, 2000);
        QCOMPARE(rig.sink.events[0].cmdId, kCmdModelName);
        QCOMPARE(DebugCapture::lines().size(), rxLines + 1);
        QCOMPARE(rig.chain.shortReader->received + rig.chain.bulkReader->received, readerCalls + 1);
    }

    void rxLineShowsEveryByte()
    {
        Listening rig;
        QVERIFY(rig.listen());
        DebugCapture capture;
        // Status 0A checks that small values keep their leading zero. The expected line also ends
        // in a space, as one follows each byte.
        QVERIFY(rig.device.send(shortReply(0x04, 0x0A)));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), 1, 2000);
        QCOMPARE(DebugCapture::lines(), QStringList{QStringLiteral("  RX: F0 43 10 3E 12 01 00 04 0A 00 F7 ")});
    }

    void bulkReplyGoesToTheBulkReader()
    {
        Listening rig;
        QVERIFY(rig.listen());
        // The third byte is 00, not 1x, so this is not the short form. At 11 bytes it passes the
        // bulk minimum, and byte 7 holds the mapped command 0x02.
        QVERIFY(rig.device.send(Bytes{0xF0, 0x43, 0x00, 0x3E, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF7}));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), 1, 2000);
        QCOMPARE(rig.sink.events[0].cmdId, kCmdMetaData);
        QCOMPARE(int(rig.chain.shortReader->received), 0);
    }

    void replyLongerThanTheBufferIsCutToItsFirstPart()
    {
        Listening rig;
        QVERIFY(rig.listen());
        Bytes longReply = shortReply(0x04, 0x00);
        // The padding goes in front of the closing F7, making the message 111 bytes longer than
        // one buffer. Command and status stay in the first buffer, so that part alone still yields
        // an event.
        longReply.insert(longReply.end() - 1, MidiInDev::kBufferSize + 100, 0x01);
        QVERIFY(rig.device.send(longReply));
        QVERIFY(rig.device.send(shortReply(0x04, 0x07)));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), 2, 2000);
        // The first buffer is dispatched on its own, the rest does not start with F0.
        QCOMPARE(rig.sink.events[0].result, 0);
        QCOMPARE(rig.sink.events[1].result, 7);
        QCOMPARE(int(rig.chain.shortReader->received), 2);
    }

    void repliesArrivingTogetherAreAllKept()
    {
        Listening rig;
        QVERIFY(rig.listen());
        // The statuses 0 to 39 are all different, so a lost, repeated or reordered reply shows up
        // as a wrong count or a wrong result.
        constexpr int kCount = 40;
        for (int i = 0; i < kCount; ++i)
            QVERIFY(rig.device.send(shortReply(0x04, static_cast<unsigned char>(i))));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.sink.events.size()), kCount, 5000);
        for (int i = 0; i < kCount; ++i)
            QCOMPARE(rig.sink.events[std::size_t(i)].result, i);
    }

    void observersInOrderWithoutDuplicates()
    {
        std::mutex mutex;
        std::vector<int> order;
        OrderObserver first(1, &order, &mutex);
        OrderObserver second(2, &order, &mutex);
        VirtualMidiDevice device(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        QVERIFY(dev->addObserver(&first));
        QVERIFY(dev->addObserver(&second));
        // Adding an observer twice or adding null is refused. Had the duplicate been accepted,
        // extra 1s would appear in the order checked below.
        QVERIFY(!dev->addObserver(&first));
        QVERIFY(!dev->addObserver(nullptr));
        QVERIFY(device.send(shortReply(0x04, 0)));
        QVERIFY(device.send(shortReply(0x04, 0)));
        // Two messages seen by two observers make four entries. The lambda runs anew at each poll
        // and takes the lock just for reading the size.
        QTRY_COMPARE_WITH_TIMEOUT([&] { std::lock_guard<std::mutex> g(mutex); return order.size(); }(), std::size_t(4), 2000);
        {
            // This scope must end before the next poll: std::mutex is not recursive, so a guard
            // still held here would deadlock the lambda below.
            std::lock_guard<std::mutex> guard(mutex);
            QCOMPARE(order, (std::vector<int>{1, 2, 1, 2}));
        }
        QVERIFY(dev->removeObserver(&first));
        QVERIFY(device.send(shortReply(0x04, 0)));
        // With the first observer gone, one message adds one entry, 4 + 1 = 5, and that entry must
        // be a 2.
        QTRY_COMPARE_WITH_TIMEOUT([&] { std::lock_guard<std::mutex> g(mutex); return order.size(); }(), std::size_t(5), 2000);
        std::lock_guard<std::mutex> guard(mutex);
        QCOMPARE(order.back(), 2);
    }

    void closeStopsInputAndReopenWorks()
    {
        EventSink sink;
        Chain chain(&sink);
        VirtualMidiDevice device(kPort);
        auto dev = openOn(kPort);
        QVERIFY(dev);
        QVERIFY(!dev->open()); // already open
        QVERIFY(dev->addObserver(&chain.observer));
        QVERIFY(dev->close());
        QVERIFY(!dev->close());
        QCOMPARE(device.hostInputsOpen(), 0);
        // With no host input open, the device's send reports failure.
        QVERIFY(!device.send(shortReply(0x04, 0)));
        // The observer is not added again, so the event below shows that it stays registered
        // across close and reopen.
        QVERIFY(dev->open());
        QVERIFY(device.send(shortReply(0x04, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(int(sink.events.size()), 1, 2000);
    }

    void closeRacingWithInputIsClean()
    {
        // Run under ThreadSanitizer: the device floods while the host closes,
        // reopens and swaps observers.
        EventSink sink;
        Chain chain(&sink);
        VirtualMidiDevice device(kPort);
        MidiInDev dev;
        QVERIFY(dev.setDevId(unsigned(miditest::inIndex(kPort))));
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            // The result of send is ignored, since sends are expected to fail while the port is
            // closed.
            while (!stop.load())
                device.send(shortReply(0x04, 0));
        });
        for (int round = 0; round < 20; ++round) {
            QVERIFY(dev.open());
            QVERIFY(dev.addObserver(&chain.observer));
            // Waits of 0, 1 and 2 ms in turn vary how much input arrives before the observer is
            // removed, and let the posted events be delivered.
            QTest::qWait(round % 3);
            QVERIFY(dev.removeObserver(&chain.observer));
            QVERIFY(dev.close());
        }
        stop.store(true);
        // The flood must have ended before the count is read, or a rise could come from new input.
        // After that, any change within 20 ms would mean a buffer was delivered after removal and
        // close.
        flood.join();
        const int seen = chain.shortReader->received;
        QTest::qWait(20);
        QCOMPARE(int(chain.shortReader->received), seen);
    }
};

QTEST_GUILESS_MAIN(TestMidiIn)
#include "TestMidiIn.moc"
