// Engine figures: a whole update of an embedded file against the emulator
// with no device delays, over in-process ports and over a private JACK server
// (the emulator then a process of its own), and the port walk of the
// catalogue's 63 names with 2+2 and 16+16 JACK ports.
// Usage: bench_engine [virtual|jack|walk|all] [--json FILE]
#include "CommandManager.h"
#include "FigureLog.h"
#include "DeviceConfig.h"
#include "JackDeviceSide.h"
#include "JackPortPad.h"
#include "JackServer.h"
#include "Midi.h"
#include "MidiOutThread.h"
#include "ModelCatalogue.h"
#include "StallWatchApplication.h"
#include "UpdateDriver.h"
#include "VirtualDeviceSide.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kUpdateTimeoutMs = 180000;
constexpr int kWalkRepeats = 5;
constexpr int kJackStartAttempts = 3;
constexpr int kJackRetryPauseMs = 2000;
constexpr int kWalkSizes[] = {2, 16};
// A backend's targets for a whole update; kPrintedOnly: the figure is shown
// but not judged. Over JACK the CPU share depends on the machine (the ratio to
// the least host in bench_least_host does not), and this process's peak RSS
// is the bench's: the updater's own is vek-update's, measured there.
constexpr double kPrintedOnly = 0;
struct UpdateTargets
{
    double ratio;      // x pass
    double cpuPercent; // of the transfer's wall time
    double rssMb;
};
constexpr UpdateTargets kTargetsVirtual{1.15, 5, 60};
constexpr UpdateTargets kTargetsJack{1.3, kPrintedOnly, kPrintedOnly};
constexpr double kStallTargetMs = 15;
constexpr double kWalkTargetMs = 20;
constexpr double kThreadShownMs = 1;
const char* const kModel = "MX";
const char* const kDeviceMainVersion = "0.90";

// The printed lines are held back until main() has run every chosen part, then go to stdout
// together. `figureLog` takes the same measurements for the JSON file.
QStringList figures;
FigureLog figureLog;

// The label of the printed lines as a figure's name ends: "virtual" or "JACK".
QString backendName(const char* label)
{
    return qstrcmp(label, "jack") == 0 ? QStringLiteral("JACK") : QString::fromLatin1(label);
}

// Name and unit of a figure in one place, so that record() and recordMissing() give it the same
// name whether or not it was measured, for example "peak RSS, JACK".
struct UpdateFigure
{
    const char* name;
    const char* unit;
};
constexpr UpdateFigure kRatioFigure{"whole-update ratio", "x pass"};
constexpr UpdateFigure kCpuFigure{"updater CPU share", "%"};
constexpr UpdateFigure kRssFigure{"peak RSS", "MB"};
constexpr UpdateFigure kStallFigure{"longest GUI stall", "ms"};

void record(const UpdateFigure& f, const char* label, double value, double target)
{
    if (target == kPrintedOnly)
        return;
    figureLog.add(QStringLiteral("%1, %2").arg(QLatin1String(f.name), backendName(label)), value,
                  QLatin1String(f.unit), target);
}

void recordMissing(const UpdateFigure& f, const char* label, double target)
{
    if (target == kPrintedOnly)
        return;
    figureLog.missing(QStringLiteral("%1, %2").arg(QLatin1String(f.name), backendName(label)), QLatin1String(f.unit),
                      target);
}

// What an update that could not run did not measure.
void updateMeasuredNothing(const char* label, const UpdateTargets& targets)
{
    recordMissing(kRatioFigure, label, targets.ratio);
    recordMissing(kCpuFigure, label, targets.cpuPercent);
    recordMissing(kRssFigure, label, targets.rssMb);
    recordMissing(kStallFigure, label, kStallTargetMs);
}

QString walkName(int size)
{
    // arg() replaces both %1 at once: 2 gives "port walk, 2+2 JACK ports".
    return QStringLiteral("port walk, %1+%1 JACK ports").arg(size);
}

void walkMeasuredNothing()
{
    for (const int size : kWalkSizes)
        figureLog.missing(walkName(size), QStringLiteral("ms"), kWalkTargetMs);
}

void progress(const QString& text)
{
    // Goes to stderr, which keeps stdout to the figures alone.
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
}

void figure(const char* label, const QString& text)
{
    figures << QStringLiteral("%1 %2").arg(QString::fromLatin1(label).leftJustified(8), text);
}

QString verdict(double value, double target)
{
    // The same comparison as in FigureLog::add(), so the printed verdict and the "ok" in the file
    // agree; a value equal to its target passes.
    return value <= target ? QStringLiteral("ok") : QStringLiteral("OVER");
}

// " (target <= 5 %) ok", or nothing for a figure that is only printed.
QString judged(double value, double target, const char* unit)
{
    if (target == kPrintedOnly)
        return QString();
    return QStringLiteral(" (target <= %1 %2) %3").arg(target).arg(QLatin1String(unit)).arg(verdict(value, target));
}

// The protocol trace would cost the GUI thread its writing; it is dropped.
void dropDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The peak resident size since the last reset, from the kernel's high-water mark.
bool resetPeakRss()
{
    // Writing "5" here makes the kernel set VmHWM back to the current resident size. Memory
    // already resident at that moment still counts towards the new peak.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A size line of /proc/self/status ("VmHWM:", "RssShmem:") in MB; 0 when missing.
double statusMb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives these sizes in kB: "VmHWM: 51200 kB" is cut to "51200 kB", then to
        // 51200, and returns 50.
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// One whole update of the device on the current backends, with its figures.
bool measureUpdate(const char* label, StallWatchApplication* app, DeviceSide* device, const UpdateTargets& targets)
{
    // As the program's main does before Qt starts: the first clients are made
    // while the device starts.
    platform::prepareMidiPorts();
    QString why;
    if (!device->start(&why)) {
        figure(label, QStringLiteral("device did not start: %1").arg(why));
        updateMeasuredNothing(label, targets);
        return false;
    }
    const bool peakReset = resetPeakRss();
    app->resetStall();
    UpdateDriver::Result r;
    double shared = 0;
    {
        UpdateDriver driver(device, app);
        r = driver.run(kUpdateTimeoutMs);
        shared = statusMb("RssShmem:");
    }
    const StallWatchApplication::Stall stall = app->longestStall();
    const double rss = statusMb("VmHWM:");
    const double own = rss - shared;

    if (!r.ok) {
        figure(label, QStringLiteral("whole update FAILED: %1").arg(r.failure));
    } else if (r.messages <= 0 || r.transferMs <= 0) {
        figure(label, QStringLiteral("whole update done, but the device's messages were not counted"));
    }
    if (!r.ok || r.messages <= 0 || r.transferMs <= 0) {
        recordMissing(kRatioFigure, label, targets.ratio);
        recordMissing(kCpuFigure, label, targets.cpuPercent);
    } else {
        const double ratio = r.transferMs / (r.messages * double(MidiOutThread::kPassMs));
        const double cpu = 100.0 * r.transferCpuMs / r.transferMs;
        figure(label, QStringLiteral("whole update %1 s, progress to %2").arg(r.updateMs / 1000.0, 0, 'f', 1).arg(r.progress));
        figure(label, QStringLiteral("port check and port opening at start %1 ms").arg(r.portCheckMs, 0, 'f', 1));
        figure(label, QStringLiteral("messages sent %1").arg(r.messages));
        figure(label, QStringLiteral("transfer %1 s").arg(r.transferMs / 1000.0, 0, 'f', 2));
        figure(label, QStringLiteral("ratio %1 to messages x %2 ms (target <= %3) %4")
                          .arg(ratio, 0, 'f', 2).arg(MidiOutThread::kPassMs).arg(targets.ratio, 0, 'f', 2)
                          .arg(verdict(ratio, targets.ratio)));
        figure(label, QStringLiteral("updater CPU %1 % of the transfer's wall time%2")
                          .arg(cpu, 0, 'f', 1).arg(judged(cpu, targets.cpuPercent, "%")));
        QStringList threads;
        for (const ThreadTimes::Share& share : r.transferThreads) {
            if (share.ms >= kThreadShownMs)
                threads << QStringLiteral("%1 %2").arg(share.name).arg(100.0 * share.ms / r.transferMs, 0, 'f', 1);
        }
        figure(label, QStringLiteral("CPU % by thread of this process: %1").arg(threads.join(QStringLiteral(", "))));
        record(kRatioFigure, label, ratio, targets.ratio);
        record(kCpuFigure, label, cpu, targets.cpuPercent);
    }
    // A JACK client maps the server's whole shared segment (its size follows
    // the server's port limit): resident, but neither the updater's nor private.
    figure(label, QStringLiteral("peak RSS of this process %1 MB%2, %3 MB without %4 MB of shared memory%5")
                      .arg(rss, 0, 'f', 1)
                      .arg(peakReset ? QString() : QStringLiteral(" since start"))
                      .arg(own, 0, 'f', 1).arg(shared, 0, 'f', 1)
                      .arg(judged(own, targets.rssMb, "MB")));
    figure(label, QStringLiteral("longest GUI-thread stall %1 ms (%2 ms on the CPU), %3 (target <= %4 ms) %5")
                      .arg(stall.ms, 0, 'f', 1).arg(stall.cpuMs, 0, 'f', 1).arg(stall.where).arg(kStallTargetMs)
                      .arg(verdict(stall.ms, kStallTargetMs)));
    record(kRssFigure, label, own, targets.rssMb);
    record(kStallFigure, label, stall.ms, kStallTargetMs);
    return r.ok;
}

DeviceConfig benchDevice()
{
    DeviceConfig config;
    config.slot = DeviceConfig::slotFor(QString::fromLatin1(kModel));
    // With no waiting in the device, the update's time is not padded by pauses. benchJack() passes
    // the same zeros, model and version on the emulator's command line; change them together, or
    // the two backends no longer measure the same update.
    config.updateModeEntryMs = 0;
    config.restartMs = 0;
    for (DeviceConfig::Area& area : config.areas) {
        if (area.name == QLatin1String("MAIN"))
            area.version = QString::fromLatin1(kDeviceMainVersion);
    }
    return config;
}

bool benchVirtual(StallWatchApplication* app)
{
    progress(QStringLiteral("whole update over in-process ports"));
    // The backend is chosen before measureUpdate(), which works on whichever is current. Each
    // bench sets its own, so none depends on what ran before it.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    VirtualDeviceSide device(benchDevice());
    return measureUpdate("virtual", app, &device, kTargetsVirtual);
}

bool benchJack(StallWatchApplication* app, const JackServer& jack)
{
    progress(QStringLiteral("whole update over JACK"));
    platform::setMidiBackends(platform::kMidiBackendSystem);
    // The command-line form of benchDevice(). The environment comes from the private server, so
    // that the emulator joins that one.
    JackDeviceSide device(jack.clientEnvironment(),
                          {QStringLiteral("--model"), QString::fromLatin1(kModel), QStringLiteral("--main-version"),
                           QString::fromLatin1(kDeviceMainVersion), QStringLiteral("--entry-ms"), QStringLiteral("0"),
                           QStringLiteral("--restart-ms"), QStringLiteral("0")});
    return measureUpdate("jack", app, &device, kTargetsJack);
}

// The 63 catalogue names, each looked up as an output and as an input.
double walkMs(CommandManager* manager)
{
    QElapsedTimer timer;
    timer.start();
    int index = 0;
    // What the finds return is ignored and `index` is merely overwritten: only the time counts. 63
    // names in two directions make the 126 finds of the printed line.
    for (const QLatin1StringView name : catalogue::portNameTable)
        manager->findInPort(QString(name), &index);
    for (const QLatin1StringView name : catalogue::portNameTable)
        manager->findOutPort(QString(name), &index);
    return timer.nsecsElapsed() / 1e6;
}

bool benchWalk()
{
    progress(QStringLiteral("port walk over JACK"));
    platform::setMidiBackends(platform::kMidiBackendSystem);
    JackPortPad pad;
    QString why;
    if (!pad.open(&why)) {
        figure("walk", why);
        walkMeasuredNothing();
        return false;
    }
    CommandManager manager;
    // Ports of the server itself count towards the sizes.
    const int baseOutputs = static_cast<int>(platform::midiOutList().size());
    const int baseInputs = static_cast<int>(platform::midiInList().size());
    for (const int size : kWalkSizes) {
        // Both numbers are counted from the server's own ports, not from the previous size: with 2
        // outputs already there, size 16 asks for 14.
        if (!pad.grow(size - baseOutputs, size - baseInputs, &why)) {
            figure("walk", why);
            for (const int left : kWalkSizes) {
                // Sizes measured before this one keep their figures: a failure at 16 leaves the
                // one for 2+2 in place.
                if (left >= size)
                    figureLog.missing(walkName(left), QStringLiteral("ms"), kWalkTargetMs);
            }
            return false;
        }
        // Timed apart from the repeats, because a median would hide a slow first walk.
        const double first = walkMs(&manager);
        std::vector<double> walks;
        for (int i = 0; i < kWalkRepeats; ++i)
            walks.push_back(walkMs(&manager));
        std::sort(walks.begin(), walks.end());
        const double median = walks[walks.size() / 2];
        // The slower of the two is held against the target: 25 ms first and a 12 ms median count
        // as 25, over the 20 allowed. One slow repeat does not matter, as it moves the median
        // little.
        const double worst = std::max(first, median);
        // The floor for a find that reads its direction's list once.
        QElapsedTimer listing;
        listing.start();
        for (int i = 0; i < kWalkRepeats; ++i) {
            platform::midiOutList();
            platform::midiInList();
        }
        // Each round reads two lists, so five rounds make ten readings: 30 ms in all is 3 ms for
        // one.
        const double perList = listing.nsecsElapsed() / 1e6 / (2 * kWalkRepeats);
        // The port counts are read again for the text, after the timing, so the line shows the
        // ports really present and not the size asked for.
        figure("walk", QStringLiteral("%1+%2 JACK ports: one reading of a port list %3 ms")
                           .arg(platform::midiOutList().size()).arg(platform::midiInList().size())
                           .arg(perList, 0, 'f', 2));
        figure("walk", QStringLiteral("%1+%2 JACK ports: 126 finds in %3 ms first, %4 ms median of %5 (target <= %6 ms) %7")
                           .arg(platform::midiOutList().size()).arg(platform::midiInList().size())
                           .arg(first, 0, 'f', 1).arg(median, 0, 'f', 1).arg(kWalkRepeats).arg(kWalkTargetMs)
                           .arg(verdict(worst, kWalkTargetMs)));
        figureLog.add(walkName(size), worst, QStringLiteral("ms"), kWalkTargetMs);
    }
    // Reached when each size was measured, whether or not it met its target.
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Keeps the JACK library from starting a server by itself when a client finds none. It has to
    // be set before the first client is made.
    qputenv("JACK_NO_START_SERVER", "1");
    QString why;
    // Comes before argv[1] is read as the mode, so the option may stand on either side of it:
    // "--json out.json walk" leaves "walk" as argv[1].
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_engine: %s\n", qPrintable(why));
        return 2;
    }
    StallWatchApplication app(argc, argv);
    qInstallMessageHandler(dropDebug);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const bool all = mode == QLatin1String("all");
    // A wrong mode ends with 2 before anything is measured; 1 is kept for a run in which something
    // failed.
    if (!all && mode != QLatin1String("virtual") && mode != QLatin1String("jack") && mode != QLatin1String("walk")) {
        std::fprintf(stderr, "usage: bench_engine [virtual|jack|walk|all] [--json FILE]\n");
        return 2;
    }
    bool ok = true;
    if (all || mode == QLatin1String("virtual"))
        ok = benchVirtual(&app) && ok;
    // True for "all", "jack" and "walk". One server serves both JACK benches and outlives their
    // clients, which are local to the functions called below.
    if (all || mode != QLatin1String("virtual")) {
        JackServer jack;
        // A busy machine may refuse one more server for a moment.
        bool started = false;
        for (int attempt = 0; attempt < kJackStartAttempts && !started; ++attempt) {
            started = jack.start(&why);
            if (!started)
                QThread::msleep(kJackRetryPauseMs);
        }
        if (!started) {
            // `why` holds the reason of the last attempt. Only the figures of the chosen modes are
            // listed as missing.
            figure("jack", why);
            if (all || mode == QLatin1String("walk"))
                walkMeasuredNothing();
            if (all || mode == QLatin1String("jack"))
                updateMeasuredNothing("jack", kTargetsJack);
            ok = false;
        } else {
            // The walk goes first, while the bench has no emulator on the server whose ports would
            // add to the counts.
            if (all || mode == QLatin1String("walk"))
                ok = benchWalk() && ok;
            if (all || mode == QLatin1String("jack"))
                ok = benchJack(&app, jack) && ok;
        }
    }
    // Times are wall times: a busy machine makes them longer.
    double load[3] = {0, 0, 0};
    // getloadavg() returns how many averages it got; the line is left out unless all three are
    // there.
    if (getloadavg(load, 3) == 3)
        figure("machine", QStringLiteral("load average %1 %2 %3 on %4 cores")
                              .arg(load[0], 0, 'f', 1).arg(load[1], 0, 'f', 1).arg(load[2], 0, 'f', 1)
                              .arg(QThread::idealThreadCount()));
    for (const QString& line : figures)
        std::printf("%s\n", qPrintable(line));
    // Written even after a failure, so that a script finds the null figures. A file that cannot be
    // written makes the run fail, though the printed lines are already out.
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_engine: %s\n", qPrintable(why));
        ok = false;
    }
    return ok ? 0 : 1;
}
