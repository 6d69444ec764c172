// A request and its reply through a real JACK server: the transport finds a
// device-like peer by name and talks to it through the system backend.
#include "../midi/MidiTestSupport.h"
#include "JackClient.h"
#include "JackMidiBackend.h"
#include "JackServer.h"
#include "StoppedServer.h"

#include "Midi.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "MidiPortWatch.h"
#include "SysExDispatcher.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kDeviceName = QStringLiteral("Arvendale VEK-ST 3-1");
constexpr int kStartMs = 15000;
constexpr int kReplyMs = 5000;
constexpr int kQuietMs = 300; // time for a notice that should not come
constexpr int kCmdModelName = 4;

int findByName(MidiDevManager& manager, bool output, const QString& text)
{
    unsigned count = 0;
    output ? manager.getOutDevCount(&count) : manager.getInDevCount(&count);
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        const bool read = output ? manager.getOutDevName(i, &name) : manager.getInDevName(i, &name);
        if (read && name.indexOf(text, 0, Qt::CaseInsensitive) != -1)
            return int(i);
    }
    return -1;
}

// Index of the first port that shows the device's name, or -1.
int indexShowing(const std::vector<platform::MidiPortInfo>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name.contains(kDeviceName))
            return int(i);
    }
    return -1;
}

// Counts the messages an input port delivers; keeps the last one.
struct Replies : platform::MidiInSink
{
    void deliver(const unsigned char* data, std::size_t length) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            last.assign(data, data + length);
        }
        ++count;
    }
    std::vector<unsigned char> lastMessage()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return last;
    }
    std::atomic<int> count{0};

private:
    std::mutex mutex;
    std::vector<unsigned char> last;
};

// The peer's ports in one reading of the lists.
struct PeerPorts
{
    bool found() const { return outIndex >= 0 && inIndex >= 0; }
    std::unique_ptr<platform::MidiOut> openOut() const
    {
        return platform::openMidiOut(unsigned(outIndex), outs[std::size_t(outIndex)].name);
    }
    std::unique_ptr<platform::MidiIn> openIn(platform::MidiInSink* sink) const
    {
        return platform::openMidiIn(unsigned(inIndex), ins[std::size_t(inIndex)].name, sink);
    }

    const std::vector<platform::MidiPortInfo> outs = platform::midiOutList();
    const std::vector<platform::MidiPortInfo> ins = platform::midiInList();
    const int outIndex = indexShowing(outs);
    const int inIndex = indexShowing(ins);
};

// Cuts every connection of a port, as a device that goes away and comes back does.
bool disconnectAll(const QString& portName)
{
    jack_client_t* client = jack_client_open("vek-test-cutter", JackNoStartServer, nullptr);
    if (client == nullptr)
        return false;
    const QByteArray name = portName.toUtf8();
    jack_port_t* port = jack_port_by_name(client, name.constData());
    bool cut = port != nullptr;
    if (const char** others = port != nullptr ? jack_port_get_all_connections(client, port) : nullptr) {
        for (const char** other = others; *other != nullptr; ++other) {
            const bool outgoing = (jack_port_flags(port) & JackPortIsOutput) != 0;
            cut = jack_disconnect(client, outgoing ? name.constData() : *other, outgoing ? *other : name.constData()) == 0
                  && cut;
        }
        jack_free(others);
    }
    jack_client_close(client);
    return cut;
}

const unsigned char kRequest[] = {0xF0, 0x43, 0x30, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0xF7};
// The peer answers this one with a System Exclusive cut short before its reply.
const unsigned char kRequestAfterCut[] = {0xF0, 0x43, 0x30, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x7F, 0xF7};
// ... and this one with its reply in pieces, real-time bytes amid them.
const unsigned char kRequestSplit[] = {0xF0, 0x43, 0x30, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x7E, 0xF7};
constexpr int kServerGoneMs = 5000;
constexpr int kOpeningUnderWayMs = 100;
// Room for a loaded machine beyond a bound of the backend.
constexpr int kSlackMs = 1000;

// An asynchronous server drops the messages of a cycle that a client is late
// for, and on a loaded machine some are: a request is asked again, a few
// times, as the engine does. True once count() has reached `expected`.
constexpr int kAttempts = 3;
constexpr int kAttemptMs = 1500;
template <typename Send, typename Count>
bool askUntilAnswered(Send send, Count count, int expected)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!send())
            return false;
        QElapsedTimer waited;
        waited.start();
        while (count() < expected && waited.elapsed() < kAttemptMs)
            QTest::qWait(5);
        if (count() >= expected)
            return true;
    }
    return false;
}

// The ports of this process's client, as another client sees them.
QStringList ownPorts()
{
    QStringList names;
    jack_client_t* client = jack_client_open("vek-test-lister", JackNoStartServer, nullptr);
    if (client == nullptr)
        return names;
    if (const char** ports = jack_get_ports(client, "^VEK Firmware Updater", JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** port = ports; *port != nullptr; ++port)
            names << QString::fromUtf8(*port);
        jack_free(ports);
    }
    jack_client_close(client);
    return names;
}

// The jackd that this process started (a child of ours), or 0.
pid_t childServer()
{
    const QString parent = QString::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString line = QString::fromUtf8(stat.readAll());
        const int close = line.lastIndexOf(QLatin1Char(')'));
        const QString comm = line.mid(line.indexOf(QLatin1Char('(')) + 1, close - line.indexOf(QLatin1Char('(')) - 1);
        if (comm == QLatin1String("jackd") && line.mid(close + 2).section(QLatin1Char(' '), 1, 1) == parent)
            return pid_t(entry.toInt());
    }
    return 0;
}

// How many ports of this process's client have a connection.
int ownConnectedPorts()
{
    int connected = 0;
    jack_client_t* client = jack_client_open("vek-test-lister", JackNoStartServer, nullptr);
    if (client == nullptr)
        return -1;
    for (const QString& name : ownPorts()) {
        const QByteArray full = name.toUtf8();
        const jack_port_t* port = jack_port_by_name(client, full.constData());
        if (port != nullptr && jack_port_connected(port) > 0)
            ++connected;
    }
    jack_client_close(client);
    return connected;
}

// The names of the clients that hold MIDI ports of this process.
QStringList ownClients()
{
    QStringList clients;
    for (const QString& port : ownPorts()) {
        const QString client = port.section(QLatin1Char(':'), 0, 0);
        if (!clients.contains(client))
            clients << client;
    }
    return clients;
}

// A client of this process whose one output floods what it is connected to:
// in every cycle as many short System Exclusive messages as its buffer holds.
class Flooder
{
public:
    Flooder() : client(jack_client_open("vek-test-flooder", JackNoStartServer, nullptr), &jack_client_close)
    {
        if (client == nullptr)
            return;
        port = jack_port_register(client.get(), "flood", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        running = port != nullptr && jack_set_process_callback(client.get(), &Flooder::onProcess, this) == 0
                  && jack_activate(client.get()) == 0;
    }
    ~Flooder()
    {
        if (running)
            jack_deactivate(client.get());
    }
    bool isRunning() const { return running; }
    QString portName() const { return QString::fromUtf8(jack_port_name(port)); }

private:
    static int onProcess(jack_nframes_t frames, void* self)
    {
        static const unsigned char kMessage[] = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xF7};
        void* buffer = jack_port_get_buffer(static_cast<Flooder*>(self)->port, frames);
        jack_midi_clear_buffer(buffer);
        while (jack_midi_event_write(buffer, 0, kMessage, sizeof kMessage) == 0) {
        }
        return 0;
    }

    const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client;
    jack_port_t* port = nullptr;
    bool running = false;
};

// What a test holds while the server is stopped.
enum class Held { Listing, Open, EndWhileOpening, EndWithClientOpen };

const std::vector<unsigned char> kPeerReply = {0xF0, 0x43, 0x10, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0x00, 0xF7};

} // namespace

class TestJackRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty())
            QSKIP("jackd is not installed");
        QString why;
        QVERIFY2(jack.start(&why), qPrintable(why));
        platform::setMidiBackends(platform::kMidiBackendSystem);
        const QProcessEnvironment env = jack.clientEnvironment();
        peer.setProcessEnvironment(env);
        peer.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/JackEchoPeer"), {kDeviceName});
        QVERIFY2(peer.waitForStarted(kStartMs), "peer did not start");
        QElapsedTimer timer;
        timer.start();
        while (!peer.canReadLine() && timer.elapsed() < kStartMs && peer.state() == QProcess::Running)
            peer.waitForReadyRead(100);
        QVERIFY2(peer.readLine().startsWith("ready"), "peer did not open its ports");
    }

    void cleanupTestCase()
    {
        if (peer.state() != QProcess::NotRunning) {
            peer.closeWriteChannel();
            if (!peer.waitForFinished(kReplyMs))
                peer.kill();
            peer.waitForFinished(kReplyMs);
        }
        jack.stop();
    }

    void requestAndReplyThroughJack()
    {
        MidiDevManager manager;
        // The ports are there as soon as the peer said so, but a listing may still lag a cycle.
        int outIndex = -1;
        int inIndex = -1;
        QTRY_VERIFY_WITH_TIMEOUT((outIndex = findByName(manager, true, kDeviceName.toLower())) >= 0
                                     && (inIndex = findByName(manager, false, QStringLiteral("vek-st 3"))) >= 0,
                                 kReplyMs);
        QCOMPARE(platform::midiOutList().at(std::size_t(outIndex)).backend, QStringLiteral("JACK"));

        miditest::EventSink sink;
        auto* shortReader = new miditest::ReaderDouble(true, {{0x04, kCmdModelName}}, &sink);
        auto* bulkReader = new miditest::ReaderDouble(false, {}, &sink);
        MidiInDevObserver observer(new SysExDispatcher(shortReader, bulkReader));

        MidiOutDev* out = nullptr;
        MidiInDev* in = nullptr;
        QVERIFY(manager.createInDev(unsigned(inIndex), &in));
        QVERIFY(in->open());
        QVERIFY(in->addObserver(&observer));
        QVERIFY(manager.createOutDev(unsigned(outIndex), &out));
        QVERIFY(out->open());

        const unsigned char request[] = {0xF0, 0x43, 0x30, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0xF7};
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(askUntilAnswered([&] { return out->send(request, int(sizeof request)); },
                                     [&] { return int(sink.events.size()); }, i));
            QCOMPARE(int(sink.events.size()), i);
            QCOMPARE(sink.events.back().cmdId, kCmdModelName);
            QCOMPARE(sink.events.back().result, 0);
        }

        QVERIFY(out->close());
        QVERIFY(in->close());
        QVERIFY(in->removeObserver(&observer));
        manager.releaseDevs();
    }

    // The port layer hands a message to the service's own thread; closing the
    // port right after sending must still let it leave.
    void lastMessageLeavesThoughItsPortClosesAtOnce()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        Replies replies;
        auto in = peerPorts.openIn(&replies);
        QVERIFY(in);
        for (int round = 1; round <= 3; ++round) {
            const auto sendAndClose = [&] {
                auto out = peerPorts.openOut();
                return out && out->send(kRequest, sizeof kRequest) == platform::MidiError::None;
            };
            QVERIFY(askUntilAnswered(sendAndClose, [&] { return replies.count.load(); }, round));
            QCOMPARE(replies.count.load(), round);
        }
    }

    // Ports closed and opened again at once, as every port search does: each
    // reply reaches the sink of the opening it was asked in, and no other.
    void repliesReachTheSinkOfTheirOwnOpening()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        constexpr int kOpenings = 8;
        std::vector<std::unique_ptr<Replies>> sinks;
        for (int opening = 0; opening < kOpenings; ++opening) {
            sinks.push_back(std::make_unique<Replies>());
            roundTripThroughNewPorts(peerPorts, sinks.back().get(), kRequest, sizeof kRequest);
            if (QTest::currentTestFailed())
                return;
        }
        // A reply that went astray would have arrived by the time a round trip takes.
        auto out = peerPorts.openOut();
        Replies last;
        auto in = peerPorts.openIn(&last);
        QVERIFY(in && out);
        QVERIFY(askUntilAnswered([&] { return out->send(kRequest, sizeof kRequest) == platform::MidiError::None; },
                                 [&] { return last.count.load(); }, 1));
        for (const auto& sink : sinks)
            QCOMPARE(sink->count.load(), 1);
    }

    // Ports closed and opened again at once reach the peer, also when the
    // peer's connections were cut in between.
    void portsReopenedAtOnceReconnectWhatWentAway()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        for (const bool cut : {false, true}) {
            Replies before;
            roundTripThroughNewPorts(peerPorts, &before, kRequest, sizeof kRequest);
            if (QTest::currentTestFailed())
                return;
            if (cut) {
                QVERIFY(disconnectAll(peerPorts.outs[std::size_t(peerPorts.outIndex)].name));
                QVERIFY(disconnectAll(peerPorts.ins[std::size_t(peerPorts.inIndex)].name));
            }
            Replies after;
            roundTripThroughNewPorts(peerPorts, &after, kRequest, sizeof kRequest);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(before.count.load(), 1);
        }
    }

    // A device cut off in the middle of a System Exclusive loses that one
    // message only: the whole reply after it arrives as it was sent, also
    // through a port opened after the cut.
    void aMessageCutShortLosesOnlyItself()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        for (int opening = 1; opening <= 3; ++opening) {
            Replies replies;
            roundTripThroughNewPorts(peerPorts, &replies, kRequestAfterCut, sizeof kRequestAfterCut);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A reply that comes in pieces with real-time bytes amid them arrives
    // once, whole and without them.
    void aReplyInPiecesArrivesOnceWhole()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        Replies replies;
        roundTripThroughNewPorts(peerPorts, &replies, kRequestSplit, sizeof kRequestSplit);
        QTest::qWait(100); // a second copy would come within a few cycles
        QCOMPARE(replies.count.load(), 1);
    }

    // Opening and closing ports never waits for the server: with the server
    // stopped they return, and a request sent meanwhile is answered once it
    // runs again, through the ports opened last.
    void opensAndClosesDoNotWaitForTheServer()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        const pid_t server = childServer();
        QVERIFY(server > 0);
        Replies earlier;
        Replies replies;
        std::unique_ptr<platform::MidiIn> in;
        std::unique_ptr<platform::MidiOut> out;
        QElapsedTimer stopped;
        {
            const StoppedServer pause(server, kServerGoneMs);
            QVERIFY(pause.isStopped());
            stopped.start();
            auto closedIn = peerPorts.openIn(&earlier);
            auto closedOut = peerPorts.openOut();
            QVERIFY(closedIn && closedOut);
            closedIn.reset();
            closedOut.reset();
            in = peerPorts.openIn(&replies);
            out = peerPorts.openOut();
            QVERIFY(in && out);
            QCOMPARE(out->send(kRequest, sizeof kRequest), platform::MidiError::None);
            QVERIFY2(stopped.elapsed() < kServerGoneMs, "an open or a close waited for the stopped server");
        }
        QTRY_COMPARE_WITH_TIMEOUT(replies.count.load(), 1, kReplyMs);
        QCOMPARE(replies.lastMessage(), kPeerReply);
        QTest::qWait(kQuietMs); // a second copy, or one for the closed pair, would come by now
        QCOMPARE(replies.count.load(), 1);
        QCOMPARE(earlier.count.load(), 0);
    }

    // The program asks for its client ahead as it starts, and its window asks
    // again while that opening still waits for the server: the second ask
    // must return at once, not hold the window until the client is open.
    void aSecondPrepareDoesNotWaitForTheOpening()
    {
        const pid_t server = childServer();
        QVERIFY(server > 0);
        platform::JackMidiBackend backend; // a client of its own, not the process's
        QElapsedTimer stopped;
        {
            const StoppedServer pause(server, kServerGoneMs);
            QVERIFY(pause.isStopped());
            stopped.start();
            backend.prepare();
            // Lets the opening reach the stopped server first.
            std::this_thread::sleep_for(std::chrono::milliseconds(kOpeningUnderWayMs));
            backend.prepare();
            QVERIFY2(stopped.elapsed() < kServerGoneMs, "a second prepare waited for the opening under way");
        }
        // Opened once the server runs again, or opened anew by the listing.
        QTRY_VERIFY_WITH_TIMEOUT(!backend.inputNames().empty(), kReplyMs);
    }

    // A server that is stopped (or hung) holds each of these a bounded time
    // only: a listing and an open go on without JACK once the client's
    // opening has waited its time, the end of the backend does not wait for
    // an opening under way, nor long for a client to close.
    void aStoppedServerHoldsNothingLong_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("boundMs");
        const int answer = int(platform::JackMidiBackend::kAnswerWait.count()) + kSlackMs;
        const int close = int(platform::JackMidiBackend::kCloseWait.count()) + kSlackMs;
        QTest::newRow("a listing") << int(Held::Listing) << answer;
        QTest::newRow("an open") << int(Held::Open) << answer;
        QTest::newRow("the end, with the opening under way") << int(Held::EndWhileOpening) << kSlackMs;
        QTest::newRow("the end, with the client open") << int(Held::EndWithClientOpen) << close;
    }

    void aStoppedServerHoldsNothingLong()
    {
        QFETCH(int, held);
        QFETCH(int, boundMs);
        QVERIFY(boundMs < kServerGoneMs);
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        const QString peerIn = peerPorts.outs[std::size_t(peerPorts.outIndex)].name;
        const pid_t server = childServer();
        QVERIFY(server > 0);
        auto backend = std::make_unique<platform::JackMidiBackend>(); // a client of its own
        if (Held(held) == Held::EndWithClientOpen)
            QVERIFY(!backend->inputNames().empty());
        qint64 heldMs = 0;
        {
            const StoppedServer pause(server, kServerGoneMs);
            QVERIFY(pause.isStopped());
            QElapsedTimer stopped;
            stopped.start();
            switch (Held(held)) {
            case Held::Listing:
                QVERIFY(backend->outputNames().empty());
                break;
            case Held::Open:
                QVERIFY(!backend->openOutput(0, peerIn));
                break;
            case Held::EndWhileOpening:
                backend->prepare();
                // Lets the opening reach the stopped server first.
                std::this_thread::sleep_for(std::chrono::milliseconds(kOpeningUnderWayMs));
                stopped.start();
                backend.reset();
                break;
            case Held::EndWithClientOpen:
                backend.reset();
                break;
            }
            heldMs = stopped.elapsed();
        }
        QVERIFY2(heldMs < boundMs, qPrintable(QStringLiteral("held %1 ms by the stopped server").arg(heldMs)));
        if (backend) // the opening ends once the server runs again
            QTRY_VERIFY_WITH_TIMEOUT(!backend->outputNames().empty(), kReplyMs);
    }

    // A client destroyed right after its ports were asked for: the opens are
    // still queued on its port thread, which runs them as it ends.
    void aClientDestroyedWithOpensQueuedEnds_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("ports closed") << true;
        QTest::newRow("ports left open") << false;
    }

    void aClientDestroyedWithOpensQueuedEnds()
    {
        QFETCH(bool, closed);
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        const std::string peerIn = peerPorts.outs[std::size_t(peerPorts.outIndex)].name.toStdString();
        const std::string peerOut = peerPorts.ins[std::size_t(peerPorts.inIndex)].name.toStdString();
        for (int round = 0; round < 3; ++round) {
            Replies replies;
            std::shared_ptr<platform::JackClient> client = platform::JackClient::open("vek-test-queued");
            QVERIFY(client);
            platform::JackClient::Port* in = client->openInput(peerOut, &replies);
            platform::JackClient::Port* out = client->openOutput(peerIn);
            QVERIFY(in && out);
            if (closed) {
                client->close(in);
                client->close(out);
            }
            client.reset();
        }
    }

    // An input closed while a peer floods it, again and again: its port is
    // never freed while the data it took is being delivered, and its sink is
    // never called after the close returned.
    void aFloodedInputClosesWhileItsDataIsDelivered()
    {
        Flooder flooder;
        QVERIFY(flooder.isRunning());
        const QString name = flooder.portName();
        const std::vector<platform::MidiPortInfo> ins = platform::midiInList();
        const auto found = std::find_if(ins.begin(), ins.end(),
                                        [&](const platform::MidiPortInfo& port) { return port.name == name; });
        QVERIFY(found != ins.end());
        const auto index = unsigned(found - ins.begin());
        constexpr int kRounds = 40;
        for (int round = 0; round < kRounds; ++round) {
            Replies replies;
            auto in = platform::openMidiIn(index, name, &replies);
            QVERIFY(in);
            QTRY_VERIFY_WITH_TIMEOUT(replies.count.load() > 0, kReplyMs);
            in.reset();
            const int delivered = replies.count.load();
            QTest::qWait(5); // a late delivery would come within a cycle or two
            QCOMPARE(replies.count.load(), delivered);
        }
    }

    // A request sent at once through ports just opened is answered, in
    // whichever order the two were opened: it waits until both are
    // connected. The server here is synchronous and loses nothing: one
    // send each time.
    void aRequestSentAtOnceAfterOpeningIsAnswered_data()
    {
        QTest::addColumn<bool>("outputFirst");
        QTest::newRow("input, then output") << false;
        QTest::newRow("output, then input") << true;
    }

    void aRequestSentAtOnceAfterOpeningIsAnswered()
    {
        QFETCH(bool, outputFirst);
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        for (int round = 1; round <= 4; ++round) {
            Replies replies;
            std::unique_ptr<platform::MidiOut> out;
            if (outputFirst)
                out = peerPorts.openOut();
            auto in = peerPorts.openIn(&replies);
            if (!outputFirst)
                out = peerPorts.openOut();
            QVERIFY(in && out);
            QCOMPARE(out->send(kRequest, sizeof kRequest), platform::MidiError::None);
            QTRY_COMPARE_WITH_TIMEOUT(replies.count.load(), 1, kReplyMs);
        }
    }

    // A pair opened one port after the other, and a request sent at once,
    // wait for one change of the graph, not one per port: the reply is in
    // within a few cycles, counted in the server's cycles (a loaded machine
    // stretches their time, not their count). Waiting for the input's link
    // before connecting the output, or reading the graph where libjack
    // spins while it changes, took two or three cycles more.
    void aPairsFirstRequestWaitsForOneGraphChange()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> clock(
            jack_client_open("vek-test-clock", JackNoStartServer, nullptr), &jack_client_close);
        QVERIFY(clock != nullptr && jack_activate(clock.get()) == 0);
        const jack_nframes_t period = jack_get_buffer_size(clock.get());
        // The request's cycle, the link's, the peer's reply's and ours.
        constexpr jack_nframes_t kMostCycles = 4;
        std::vector<jack_nframes_t> taken;
        for (int round = 1; round <= 5; ++round) {
            // The last round's closes are done, as a device's old ports are
            // long closed when its new ones appear.
            QTRY_COMPARE_WITH_TIMEOUT(ownConnectedPorts(), 0, kReplyMs);
            struct Clocked : Replies
            {
                void deliver(const unsigned char* data, std::size_t length) override
                {
                    if (count.load() == 0)
                        at.store(jack_last_frame_time(client));
                    Replies::deliver(data, length);
                }
                jack_client_t* client = nullptr;
                std::atomic<jack_nframes_t> at{0};
            } replies;
            replies.client = clock.get();
            const jack_nframes_t asked = jack_last_frame_time(clock.get());
            auto in = peerPorts.openIn(&replies);
            auto out = peerPorts.openOut();
            QVERIFY(in && out);
            QCOMPARE(out->send(kRequest, sizeof kRequest), platform::MidiError::None);
            QTRY_COMPARE_WITH_TIMEOUT(replies.count.load(), 1, kReplyMs);
            taken.push_back((replies.at.load() - asked) / period);
        }
        // The median: a cycle the machine dropped shows in one round, not in most.
        std::sort(taken.begin(), taken.end());
        const jack_nframes_t cycles = taken[taken.size() / 2];
        QVERIFY2(cycles <= kMostCycles, qPrintable(QStringLiteral("%1 cycles from the opens to the reply").arg(cycles)));
    }

    // A closed port is disconnected before ports opened after it connect,
    // and kept for a later open: however many pairs came and went, the
    // client holds the pair open last, connected, and no other port.
    void closedPortsAreDisconnectedAndTakenAgain()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        Replies replies;
        for (int round = 0; round < 4; ++round) {
            auto in = peerPorts.openIn(&replies);
            auto out = peerPorts.openOut();
            QVERIFY(in && out);
        }
        auto in = peerPorts.openIn(&replies);
        auto out = peerPorts.openOut();
        QVERIFY(in && out);
        // Answered through the last pair: its ports are connected, so the
        // closes asked before them are done.
        QVERIFY(askUntilAnswered([&] { return out->send(kRequest, sizeof kRequest) == platform::MidiError::None; },
                                 [&] { return replies.count.load(); }, 1));
        QCOMPARE(ownPorts().size(), 2);
        QCOMPARE(ownConnectedPorts(), 2);
    }

    // Every port of the process is a port of its one client.
    void portsShareOneClient()
    {
        const PeerPorts peerPorts;
        QVERIFY(peerPorts.found());
        Replies first;
        Replies second;
        auto in1 = peerPorts.openIn(&first);
        auto in2 = peerPorts.openIn(&second);
        auto out1 = peerPorts.openOut();
        auto out2 = peerPorts.openOut();
        QVERIFY(in1 && in2 && out1 && out2);
        QTRY_COMPARE_WITH_TIMEOUT(ownPorts().size(), 4, kReplyMs); // registered after the opens return
        QCOMPARE(ownClients().size(), 1);
    }

    // Another client's MIDI port is announced; its audio port is not, nor are
    // the ports of our own client that every open makes (a port search would
    // announce itself over and over).
    void midiPortsOfOthersAreAnnounced()
    {
        const PeerPorts peerPorts; // the client is there before the watch
        QVERIFY(peerPorts.found());
        std::atomic<int> told{0};
        platform::MidiPortWatch watch([&] { ++told; });
        {
            Replies replies;
            auto in = peerPorts.openIn(&replies);
            auto out = peerPorts.openOut();
            QVERIFY(in && out);
        }
        const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> other(
            jack_client_open("vek-test-announcer", JackNoStartServer, nullptr), &jack_client_close);
        QVERIFY(other != nullptr);
        QVERIFY(jack_port_register(other.get(), "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        QVERIFY(jack_port_register(other.get(), "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
        QCOMPARE(jack_activate(other.get()), 0); // the server tells of an active client's ports
        QTRY_COMPARE_WITH_TIMEOUT(told.load(), 1, kReplyMs);
        QTest::qWait(kQuietMs); // no late notice of the others either
        QCOMPARE(told.load(), 1);
    }

    void portsDisappearWhenThePeerEnds()
    {
        peer.closeWriteChannel();
        QVERIFY(peer.waitForFinished(kReplyMs));
        MidiDevManager manager;
        QTRY_COMPARE_WITH_TIMEOUT(findByName(manager, true, kDeviceName), -1, kReplyMs);
        QCOMPARE(findByName(manager, false, kDeviceName), -1);
    }

    // The server goes away under open ports: they say so at once, the
    // listing is empty, and closing them returns.
    void serverGoneIsAnErrorNotAHang()
    {
        // A stand-in device of this process: the peer has ended.
        jack_client_t* standIn = jack_client_open("Arvendale VEK-ST 9-1", JackNoStartServer, nullptr);
        QVERIFY(standIn != nullptr);
        QVERIFY(jack_port_register(standIn, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0) != nullptr);
        QVERIFY(jack_port_register(standIn, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0) != nullptr);
        QCOMPARE(jack_activate(standIn), 0); // the server connects active clients only
        const auto outs = platform::midiOutList();
        const auto ins = platform::midiInList();
        QCOMPARE(int(outs.size()), 1);
        QCOMPARE(int(ins.size()), 1);
        Replies replies;
        auto in = platform::openMidiIn(0, ins[0].name, &replies);
        auto out = platform::openMidiOut(0, outs[0].name);
        QVERIFY(in && out);
        jack.stop();
        // Each learns it from its own notice: a port cut as the server's
        // clients go, or the server's end.
        QTRY_VERIFY_WITH_TIMEOUT(!out->connected() && !in->connected(), kServerGoneMs);
        QCOMPARE(out->send(kRequest, sizeof kRequest), platform::MidiError::PortGone);
        QVERIFY(platform::midiOutList().empty());
        QElapsedTimer closing;
        closing.start();
        out.reset();
        in.reset();
        QVERIFY2(closing.elapsed() < kServerGoneMs, "closing ports of a gone server hung");
        // Not closed: libjack crashes closing a client whose server has gone.
    }

private:
    // Opens the peer's ports (input first), asks and expects the peer's one
    // reply in `sink`; the ports close on return.
    static void roundTripThroughNewPorts(const PeerPorts& peerPorts, Replies* sink, const unsigned char* request,
                                         std::size_t length)
    {
        auto in = peerPorts.openIn(sink);
        auto out = peerPorts.openOut();
        QVERIFY(in && out);
        QVERIFY(askUntilAnswered([&] { return out->send(request, length) == platform::MidiError::None; },
                                 [&] { return sink->count.load(); }, 1));
        QCOMPARE(sink->count.load(), 1);
        QCOMPARE(sink->lastMessage(), kPeerReply);
    }

    JackServer jack;
    QProcess peer;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestJackRoundTrip test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestJackRoundTrip.moc"
