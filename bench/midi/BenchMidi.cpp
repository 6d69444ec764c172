// Transport figures over in-process ports and over a private JACK server:
// round trip of a 10-byte request and reply, time per message of a request /
// reply sequence against the 10 ms pass, and the CPU an idle sender costs.
// Usage: bench_midi [virtual|jack|all] [--json FILE]
#include "FigureLog.h"
#include "JackServer.h"
#include "Midi.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "MidiOutThread.h"
#include "ThreadTimes.h"
#include "VirtualMidiDevice.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both the name the answering device gives its ports and the text that findPort() and
// ConnectionProbe look for, so the two sides meet only while they share it.
const QString kDevice = QStringLiteral("Bench Device");
// Request and reply have the same 10 bytes but for the third, 0x30 in the request and 0x10 in the
// reply.
const std::vector<unsigned char> kRequest = {0xF0, 0x43, 0x30, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0xF7};
const std::vector<unsigned char> kReply = {0xF0, 0x43, 0x10, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0xF7};
constexpr int kRoundTrips = 200;
constexpr int kSequence = 200;
// Bounds more than a reply: the search for the ports and the wait for the server's connections
// give up after the same 2 s.
constexpr int kReplyWaitMs = 2000;
constexpr int kIdleSeconds = 3;
constexpr int kPortCycles = 20;
constexpr double kPortCallTargetMs = 50;
constexpr double kIdleCpuTargetPercent = 1;
// In passes of the sender: with a pass of 10 ms, 1.25 allows 12.5 ms per message of the sequence
// and 1.5 allows 15 ms.
constexpr double kRatioTargetVirtual = 1.25;
constexpr double kRatioTargetJack = 1.5;

// Shared by the whole bench: main() takes the option and writes the result, the measurements in
// between add a figure or mark it missing, so that one that broke off still shows.
FigureLog figureLog;

// The label of the printed lines as a figure's name ends: "virtual" or "JACK".
QString backendName(const char* label)
{
    return qstrcmp(label, "jack") == 0 ? QStringLiteral("JACK") : QString::fromLatin1(label);
}
QString ratioName(const char* label)
{
    return QStringLiteral("transport sequence ratio, %1").arg(backendName(label));
}
QString closeName(const char* label)
{
    return QStringLiteral("longest port close, %1").arg(backendName(label));
}
QString openName(const char* label)
{
    return QStringLiteral("longest port create or open, %1").arg(backendName(label));
}
// Over JACK a call only hands its work to the port thread: what counts is
// when the server has the port registered and connected, and when a message
// sent at once after the open is answered (the link in effect).
QString closedName()
{
    return QStringLiteral("longest port close to disconnected, JACK");
}
QString connectedName()
{
    return QStringLiteral("longest port open to connected, JACK");
}
QString answeredName()
{
    return QStringLiteral("longest port open to the first reply, JACK");
}
// The names measure() adds its port figures under, chosen by the same split: over JACK the three
// times seen from outside, otherwise the two call lengths. A name changed on one side only would
// leave a failed run marking the wrong figure as missing.
QStringList portFigureNames(const char* label)
{
    if (qstrcmp(label, "jack") == 0)
        return {closedName(), connectedName(), answeredName()};
    return {closeName(label), openName(label)};
}

// What a run that stopped early did not measure.
void measuredNothing(const char* label, double ratioTarget)
{
    figureLog.missing(ratioName(label), QStringLiteral("x pass"), ratioTarget);
    for (const QString& name : portFigureNames(label))
        figureLog.missing(name, QStringLiteral("ms"), kPortCallTargetMs);
}

// The server's view of the echo's ports: how many connections they have.
class ConnectionProbe
{
public:
    // JackNoStartServer keeps the probe from launching a server of its own. When the client cannot
    // be opened, connections() gives -1, which equals neither of the counts waited for, so the
    // wait runs into its bound.
    ConnectionProbe() : client(jack_client_open("bench probe", JackNoStartServer, nullptr)) {}
    ~ConnectionProbe()
    {
        if (client != nullptr)
            jack_client_close(client);
    }
    // The destructor closes the client, so a copy would close it a second time.
    ConnectionProbe(const ConnectionProbe&) = delete;
    ConnectionProbe& operator=(const ConnectionProbe&) = delete;

    // Sums the links of each MIDI port whose full name matches kDevice, which JACK takes as a
    // regular expression. With the echo's input and output linked to the bench once each, the sum
    // is 2; with both closed it is 0.
    int connections() const
    {
        if (client == nullptr)
            return -1;
        int count = 0;
        const QByteArray pattern = kDevice.toUtf8();
        const char** ports = jack_get_ports(client, pattern.constData(), JACK_DEFAULT_MIDI_TYPE, 0);
        for (const char** name = ports; name != nullptr && *name != nullptr; ++name) {
            const char** links = jack_port_get_all_connections(client, jack_port_by_name(client, *name));
            for (const char** link = links; link != nullptr && *link != nullptr; ++link)
                ++count;
            // JACK allocates these lists, and they have to go back through jack_free rather than
            // free or delete.
            jack_free(links);
        }
        jack_free(ports);
        return count;
    }

private:
    jack_client_t* client;
};

// Wakes the bench when a reply reaches the observer.
class ReplyObserver : public MidiInDevObserver
{
public:
    ReplyObserver() : MidiInDevObserver(nullptr) {}

    void onMidiIn(MidiInDev*, const unsigned char*, int length) override
    {
        if (length == 0)
            return;
        {
            // The count changes under the mutex that waitFor() checks it with; otherwise a reply
            // could fall between that check and the sleep, and its wake-up would be lost.
            std::lock_guard<std::mutex> guard(mutex);
            ++replies;
        }
        arrived.notify_all();
    }

    // `count` is a total since the observer was made, not a number of new replies. A reply that
    // came in before the call therefore satisfies it at once. False after kReplyWaitMs without
    // enough of them.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs), [&] { return replies >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int replies = 0;
};

// The index of the first port whose name contains kDevice in whatever case, or -1. Backends may
// add to a port's name, which is why the whole name is not compared.
int findPort(MidiDevManager& manager, bool output)
{
    unsigned count = 0;
    output ? manager.getOutDevCount(&count) : manager.getInDevCount(&count);
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if ((output ? manager.getOutDevName(i, &name) : manager.getInDevName(i, &name))
            && name.contains(kDevice, Qt::CaseInsensitive))
            return int(i);
    }
    return -1;
}

// The nearest rank of a sorted copy, without interpolation. For 200 values the median is index 100
// (0.5 * 199 + 0.5) and p99 is index 197 (197.51 cut down). `values` must not be empty, as size()
// - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the measurements against whatever device answers on the kDevice ports.
// `connections`, when given, counts what the server has connected to them.
bool measure(const char* label, double ratioTarget, const std::function<int()>& connections = {})
{
    MidiDevManager manager;
    QElapsedTimer search;
    search.start();
    int out = -1;
    int in = -1;
    // The device's ports may take a moment to show up, so both are looked up again every 20 ms.
    // The input is searched only once the output is found, and a round that lacks either one
    // starts over with both.
    while ((out = findPort(manager, true)) < 0 || (in = findPort(manager, false)) < 0) {
        if (search.elapsed() > kReplyWaitMs) {
            std::printf("%s: device ports not found\n", label);
            measuredNothing(label, ratioTarget);
            return false;
        }
        QThread::msleep(20);
    }
    MidiOutDev* outDev = nullptr;
    MidiInDev* inDev = nullptr;
    ReplyObserver observer;
    // The output is opened last: by the time a request can leave, the input is open and has its
    // observer, so the reply has somewhere to go. The chain stops at the first step that fails.
    if (!manager.createOutDev(unsigned(out), &outDev) || !manager.createInDev(unsigned(in), &inDev) || !inDev->open()
        || !inDev->addObserver(&observer) || !outDev->open()) {
        std::printf("%s: cannot open the ports\n", label);
        measuredNothing(label, ratioTarget);
        return false;
    }

    // Round trips at random moments against the sender's pass.
    std::mt19937 random(7);
    // Pauses from nothing to two whole passes let a request meet the sender's pass at differing
    // points, so that the median and p99 show the spread and not one lucky phase. The fixed seed
    // repeats the same pauses from run to run.
    std::uniform_int_distribution<int> pause(0, 2 * MidiOutThread::kPassMs);
    std::vector<double> trips;
    int replies = 0;
    for (int i = 0; i < kRoundTrips; ++i) {
        QThread::msleep(unsigned(pause(random)));
        const auto start = Clock::now();
        outDev->send(kRequest.data(), int(kRequest.size()));
        // `replies` is the total expected so far and matches the observer's own total. It goes on
        // through the sequence and the port cycles: after 200 round trips the first request of the
        // sequence waits for reply 201.
        if (!observer.waitFor(++replies)) {
            std::printf("%s: reply %d lost\n", label, i);
            measuredNothing(label, ratioTarget);
            return false;
        }
        trips.push_back(msSince(start));
    }

    // A sequence: each request goes out as soon as the reply before it is in.
    const auto start = Clock::now();
    // No pause here, unlike above: the time per message then shows how many passes of the sender
    // one exchange takes.
    for (int i = 0; i < kSequence; ++i) {
        outDev->send(kRequest.data(), int(kRequest.size()));
        if (!observer.waitFor(++replies)) {
            std::printf("%s: sequence reply %d lost\n", label, i);
            measuredNothing(label, ratioTarget);
            return false;
        }
    }
    // The mean over the whole sequence: 2200 ms for 200 messages are 11 ms each, which against a
    // pass of 10 ms is a ratio of 1.1.
    const double perMessage = msSince(start) / kSequence;
    const double ratio = perMessage / MidiOutThread::kPassMs;

    std::printf("%-8s round trip median %.2f ms, p99 %.2f ms; sequence %.2f ms per message, ratio %.3f (target <= %.2f) %s\n",
                label, percentile(trips, 0.5), percentile(trips, 0.99), perMessage, ratio, ratioTarget,
                ratio <= ratioTarget ? "ok" : "OVER");
    figureLog.add(ratioName(label), ratio, QStringLiteral("x pass"), ratioTarget);

    // Closing and reopening the pair, as every port search does: the longest
    // single call of each kind, all of which run on the GUI thread.
    struct Longest
    {
        double ms = 0.0;
        const char* name = "";
    };
    Longest longestClose;
    Longest longestOpen;
    // Times one call and keeps it if it is the longest of its kind. The kind comes from the label:
    // what starts with "close" counts as a close, anything else as a create or open. The call's
    // own result is passed on, so that timed calls can be chained with &&.
    const auto timed = [&](const char* name, auto call) {
        const auto callStart = Clock::now();
        const bool ok = call();
        const double ms = msSince(callStart);
        Longest& longest = QByteArray(name).startsWith("close") ? longestClose : longestOpen;
        if (ms > longest.ms)
            longest = Longest{ms, name};
        return ok;
    };
    // Waits (bounded) until the server shows `count` connections; the ms
    // since `from`, or a negative value when it did not.
    const auto untilConnections = [&](int count, Clock::time_point from) {
        const auto bound = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
        // Asks the server every 100 microseconds, so the result may be late by about one such
        // step. The bound counts from the entry into this wait, while the time returned counts
        // from `from`, which lies earlier.
        while (connections() != count) {
            if (Clock::now() > bound)
                return -1.0;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return msSince(from);
    };
    double longestClosed = 0;
    double longestConnected = 0;
    double longestAnswered = 0;
    outDev->send(kRequest.data(), int(kRequest.size()));
    observer.waitFor(++replies);
    for (int cycle = 0; cycle < kPortCycles; ++cycle) {
        const auto closeStart = Clock::now();
        // Output first, then input, then the observer comes off; a step that fails skips the rest
        // of the cycle's work.
        bool reopened = timed("close output", [&] { return outDev->close(); })
                        && timed("close input", [&] { return inDev->close(); })
                        && inDev->removeObserver(&observer);
        // Only the JACK run passes `connections`. The time runs from before the first close call,
        // so it covers both closes up to the moment the server shows no link left.
        if (reopened && connections) {
            const double closed = untilConnections(0, closeStart);
            reopened = closed >= 0;
            // A wait that ran out gives -1, which std::max never prefers to the 0 it started from.
            longestClosed = std::max(longestClosed, closed);
        }
        const auto openStart = Clock::now();
        // The create calls put new devices into the two pointers, which is why the observer has to
        // be added again. As in the first opening, the input is listening before the output opens.
        reopened = reopened && timed("create output", [&] { return manager.createOutDev(unsigned(out), &outDev); })
                   && timed("create input", [&] { return manager.createInDev(unsigned(in), &inDev); })
                   && timed("open input", [&] { return inDev->open(); })
                   && inDev->addObserver(&observer)
                   && timed("open output", [&] { return outDev->open(); });
        // As after a port search: the first request goes at once.
        if (reopened)
            outDev->send(kRequest.data(), int(kRequest.size()));
        if (reopened && connections) {
            // Two links make the pair complete: one at the device's input, one at its output. The
            // request is already on its way by now, so this wait does not delay it.
            const double connected = untilConnections(2, openStart);
            reopened = connected >= 0;
            longestConnected = std::max(longestConnected, connected);
        }
        reopened = reopened && observer.waitFor(++replies);
        // Over JACK the reply is looked at only after the connections, so this time is not below
        // the connected time of the same cycle, even if the reply was in earlier.
        longestAnswered = std::max(longestAnswered, msSince(openStart));
        // The sequence ratio is already in the log at this point, so only the port figures are
        // marked missing here, not all that measuredNothing() would mark.
        if (!reopened) {
            std::printf("%s: cannot reopen the ports\n", label);
            for (const QString& name : portFigureNames(label))
                figureLog.missing(name, QStringLiteral("ms"), kPortCallTargetMs);
            return false;
        }
    }
    std::printf("%-8s ports over %d close and reopen cycles: longest close call %.2f ms (%s), longest create or "
                "open call %.2f ms (%s) (target < %.0f ms)\n",
                label, kPortCycles, longestClose.ms, longestClose.name, longestOpen.ms, longestOpen.name,
                kPortCallTargetMs);
    if (connections) {
        std::printf("%-8s longest close to disconnected %.2f ms, open to connected %.2f ms, open to the first reply "
                    "%.2f ms (target < %.0f ms)\n",
                    label, longestClosed, longestConnected, longestAnswered, kPortCallTargetMs);
        figureLog.add(closedName(), longestClosed, QStringLiteral("ms"), kPortCallTargetMs);
        figureLog.add(connectedName(), longestConnected, QStringLiteral("ms"), kPortCallTargetMs);
        figureLog.add(answeredName(), longestAnswered, QStringLiteral("ms"), kPortCallTargetMs);
    } else {
        figureLog.add(closeName(label), longestClose.ms, QStringLiteral("ms"), kPortCallTargetMs);
        figureLog.add(openName(label), longestOpen.ms, QStringLiteral("ms"), kPortCallTargetMs);
    }
    // The observer is a local of this function: it has to be off the input before it goes out of
    // scope.
    outDev->close();
    inDev->close();
    inDev->removeObserver(&observer);
    return true;
}

// The CPU time of the sender thread itself, over an interval in which it has
// nothing to send: a figure of the process would count every other thread too.
// False when it could not be measured.
bool measureIdleSender()
{
    const QString name = QStringLiteral("idle sender CPU");
    const QString unit = QStringLiteral("% of a core");
    // The sender thread is found by comparison: the threads that exist after `idle` is made but
    // not before. Nothing else may start a thread in between, and if the difference is not exactly
    // one thread, no figure is taken.
    const ThreadTimes before = ThreadTimes::now();
    MidiOutDev idle;
    const ThreadTimes started = ThreadTimes::now();
    const QList<qint64> senders = started.startedSince(before);
    if (!idle.isValid() || senders.size() != 1) {
        std::printf("idle     sender thread not found: %lld new threads\n", static_cast<long long>(senders.size()));
        figureLog.missing(name, unit, kIdleCpuTargetPercent);
        return false;
    }
    const qint64 sender = senders.first();
    const auto start = Clock::now();
    QThread::sleep(kIdleSeconds);
    const ThreadTimes after = ThreadTimes::now();
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // `started` serves twice, to find the thread and as the first reading of its CPU time, so what
    // the thread used before that snapshot is left out.
    const qint64 fromNs = started.cpuNs(sender);
    const qint64 toNs = after.cpuNs(sender);
    // A negative first reading or a second one below it cannot give a share, so the figure is
    // marked missing instead of being shown as 0.
    if (fromNs < 0 || toNs < fromNs) {
        std::printf("idle     sender thread's CPU time could not be read\n");
        figureLog.missing(name, unit, kIdleCpuTargetPercent);
        return false;
    }
    // For example 3 ms of CPU time over 3 s of wall time are 0.1 % of a core.
    const double percent = double(toNs - fromNs) / wallNs * 100.0;
    std::printf("idle     sender CPU %.3f ms over %.2f s = %.4f %% of a core (target < %.0f %%)\n",
                double(toNs - fromNs) / 1e6, wallNs / 1e9, percent, kIdleCpuTargetPercent);
    figureLog.add(name, percent, unit, kIdleCpuTargetPercent);
    return true;
}

bool benchVirtual()
{
    // The backend is chosen before the device and the manager in measure() are made, so that both
    // are on the virtual side.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    std::unique_ptr<platform::VirtualMidiDevice> device;
    // The callback answers through `device` itself, which is why the pointer is declared first and
    // captured by reference: it is filled in only when make_unique returns, and the first request
    // comes later, from measure().
    device = std::make_unique<platform::VirtualMidiDevice>(kDevice, [&](const std::vector<unsigned char>&) {
        device->send(kReply);
    });
    return measure("virtual", kRatioTargetVirtual);
}

// The device side on JACK, in this process: answers every request.
struct JackEcho
{
    // `out` stands before `in` on purpose or not, but the order matters: members are destroyed in
    // reverse, so the input and its callback are gone before the output that the callback sends
    // through.
    RtMidiOut out{RtMidi::UNIX_JACK, kDevice.toStdString()};
    RtMidiIn in{RtMidi::UNIX_JACK, kDevice.toStdString()};

    JackEcho()
    {
        out.openVirtualPort("out");
        // RtMidi drops SysEx messages by default. The request starts with 0xF0, so without the
        // first false it would never reach onRequest().
        in.ignoreTypes(false, true, true);
        // Set before the port opens, so that the first request already finds the callback.
        in.setCallback(&JackEcho::onRequest, this);
        in.openVirtualPort("in");
    }
    static void onRequest(double, std::vector<unsigned char>*, void* self)
    {
        static_cast<JackEcho*>(self)->out.sendMessage(&kReply);
    }
};

bool benchJack()
{
    // Declared first and so destroyed last: the echo and the probe are clients of this server and
    // close before it stops.
    JackServer jack;
    QString why;
    if (!jack.start(&why)) {
        std::printf("jack: %s\n", qPrintable(why));
        measuredNothing("jack", kRatioTargetJack);
        return false;
    }
    bool done = false;
    std::unique_ptr<JackEcho> echo;
    // The RtMidi constructors throw when they cannot reach the server. make_unique then leaves
    // `echo` empty, and up to three attempts are made, 50 ms apart.
    for (int attempt = 0; attempt < 3 && !echo; ++attempt) {
        try {
            echo = std::make_unique<JackEcho>();
        } catch (const RtMidiError&) {
            QThread::msleep(50);
        }
    }
    if (echo) {
        platform::setMidiBackends(platform::kMidiBackendSystem);
        ConnectionProbe probe;
        done = measure("jack", kRatioTargetJack, [&] { return probe.connections(); });
        echo.reset();
    } else {
        std::printf("jack: no server to talk to\n");
        measuredNothing("jack", kRatioTargetJack);
    }
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be in the environment before the first JACK client is opened; libjack then does not
    // launch a server by itself when none is found.
    qputenv("JACK_NO_START_SERVER", "1");
    QString why;
    // Comes before the mode is read, as the option and the mode share the same arguments.
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_midi: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    // Each bench stands to the left of &&, so it runs even when one before it failed. `ok` tells
    // whether the measurements could be made: a ratio over its target prints OVER but does not
    // change the exit code.
    bool ok = true;
    if (mode == QLatin1String("virtual") || mode == QLatin1String("all"))
        ok = benchVirtual() && ok;
    if (mode == QLatin1String("jack") || mode == QLatin1String("all"))
        ok = benchJack() && ok;
    if (mode == QLatin1String("all"))
        ok = measureIdleSender() && ok;
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_midi: %s\n", qPrintable(why));
        ok = false;
    }
    return ok ? 0 : 1;
}
