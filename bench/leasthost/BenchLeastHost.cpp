// The updater side by side with the least host: whole updates of the
// vek-emulator process on a JACK server of our own, the two programs taking
// turns, on a synchronous server of 128 frames and an asynchronous one of 256.
// Each figure is taken the same way for both, from outside: the CPU time of
// the program's threads when the device logs the transfer's first message
// and its checksum reply, the system's count of all its CPU at its end, and
// the moments the device's log shows (read as it is written). The ratios
// (updater / least host, of the medians) are the figures with targets.
//
// Usage: bench_least_host [all] [--json FILE]
#include "ChildProcess.h"
#include "FigureLog.h"
#include "JackDeviceSide.h"
#include "JackServer.h"
#include "LogFollower.h"
#include "ThreadTimes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr int kPairs = 7;
constexpr int kDeviceDelayMs = 500; // the emulator's update-mode entry and restart each
constexpr int kRunLimitMs = 120000;
constexpr int kSettleMs = 15000;
constexpr int kPollMs = 20;
constexpr int kBeforeMainRuns = 5;
constexpr double kNsPerMs = 1e6;
// Marks a figure that was not taken. NaN is unequal even to itself, so it has to be tested with
// std::isnan.
constexpr double kUnmeasured = std::numeric_limits<double>::quiet_NaN();
// The time takes 12 characters and a space, which puts the kind at 13; its three characters and
// another space put the text at 17.
constexpr int kKindColumn = 13; // "HH:mm:ss.zzz KKK text"
constexpr int kTextColumn = 17;
const char* const kPortText = "Arvendale VEK-MX-1";
const char* const kModePortText = "Arvendale VEK Series";

struct Setting
{
    const char* name;
    bool synchronous;
    int periodFrames;
};
constexpr Setting kSettings[] = {{"sync 128", true, 128}, {"async 256", false, 256}};

// The figures, each with its target as a ratio to the least host (none: printed only).
struct Figure
{
    const char* name;
    double targetRatio;
};
// The order is shared by the rows of kFigureTable and by Run::figure, so a new figure needs its
// place in both the enum and the table. kFigures stays last, as it is the count.
enum FigureIndex { TransferCpu, WholeCpu, StartToVersion, ModeSearch, RestartSearch, Wall, kFigures };
// Zero can't be a useful upper limit for a ratio, so it stands for "print without judging".
constexpr double kNoTarget = 0;
constexpr Figure kFigureTable[kFigures] = {
    {"CPU during the transfer", 2.5},
    {"CPU, whole update", kNoTarget},
    {"start to the version reply", 1.3},
    {"port search after a mode change", 2.0},
    {"port search after the restart", kNoTarget},
    {"whole-update wall time", 1.03},
};
static_assert(sizeof kFigureTable / sizeof kFigureTable[0] == kFigures, "one row per figure");

enum class Host { Least, Updater };
const char* hostName(Host host)
{
    return host == Host::Least ? "least host" : "updater";
}

struct Run
{
    double figure[kFigures];
    QMap<QString, double> transferThreads; // CPU ms by thread name
    QMap<QString, double> wholeThreads;    // up to the last reply
    double afterLastReplyMs = kUnmeasured; // all CPU less that of the threads running at the last reply
};

FigureLog figureLog;

QMap<QString, double> byName(const QList<ThreadTimes::Share>& shares)
{
    // There is one share per thread, and several threads may have the same name; their times are
    // added up, as a new map entry starts at 0.
    QMap<QString, double> named;
    for (const ThreadTimes::Share& share : shares)
        named[share.name] += share.ms;
    return named;
}

bool isVersionReply(const QByteArray& text)
{
    // Only the start of the message is compared, so the reply matches whatever versions it
    // carries. measure() uses the first match for the start-up time and the matches after the
    // restart for the last thread reading.
    return text.startsWith("F0 43 10 3E 14 00 70 02 ");
}

// One whole update by `host`; false with the reason printed.
bool measure(Host host, const QProcessEnvironment& env, const QString& workDir, Run* run)
{
    // A figure whose log lines never come stays unmeasured, and the loop below also reads NaN as
    // "not taken yet".
    std::fill(std::begin(run->figure), std::end(run->figure), kUnmeasured);
    const QString ms = QString::number(kDeviceDelayMs);
    // Each run starts an emulator of its own with the same arguments, so both hosts face the same
    // device. It is declared before the child and therefore outlives it.
    JackDeviceSide device(env, {QStringLiteral("--model"), QStringLiteral("MX"), QStringLiteral("--main-version"),
                                QStringLiteral("0.90"), QStringLiteral("--entry-ms"), ms, QStringLiteral("--restart-ms"),
                                ms});
    QString why;
    LogFollower log;
    ChildProcess child;
    const QString output = workDir + QStringLiteral("/output.txt");
    // The order matters: the log must be open before the child starts, so that the lines the child
    // causes are seen as they come. The chain stops at the first failure, whose reason is then in
    // why.
    const bool started =
        device.start(&why) && log.open(device.logFile(), &why)
        && (host == Host::Least
                ? child.start(QStringLiteral(VEK_LEAST_HOST_PATH),
                              {QStringLiteral("--port"), QString::fromLatin1(kPortText), QStringLiteral("--file"),
                               QStringLiteral(VEK_UPDATE_FILE)},
                              env, output, &why)
                : child.start(QStringLiteral(VEK_UPDATE_PATH), {QStringLiteral("update"), QStringLiteral("--yes")}, env,
                              output, &why));
    if (!started) {
        std::printf("%s: %s\n", hostName(host), qPrintable(why));
        return false;
    }
    const pid_t pid = child.processId();
    ThreadTimes transferStart;
    ThreadTimes transferEnd;
    ThreadTimes atLastReply;
    bool inTransfer = false;
    bool restarting = false;
    qint64 portsOpenNs = -1;
    while (!child.ended()) {
        // The limit of 120000 ms is 1.2e11 ns, too much for a 32-bit int, hence the widening
        // before the multiplication.
        if (ChildProcess::steadyNs() - child.startNs() > qint64(kRunLimitMs) * 1000000) {
            child.kill();
            std::printf("%s: no end within %d ms\n", hostName(host), kRunLimitMs);
            return false;
        }
        for (const LogFollower::Line& line : log.next(kPollMs)) {
            // Shorter kinds are padded to three characters, so "IN " has to be trimmed before it
            // is compared.
            const QByteArray kind = line.text.mid(kKindColumn, 3).trimmed();
            const QByteArray text = line.text.mid(kTextColumn);
            const double sinceStartMs = double(line.seenNs - child.startNs()) / kNsPerMs;
            if (kind == "--" && text.startsWith("ports open: ")) {
                // Starts a port search, which the next incoming message ends. A later opening
                // replaces one that nothing has answered.
                portsOpenNs = line.seenNs;
            } else if (kind == "--" && text.startsWith("restarting")) {
                // Stays set to the end of the run: later searches count as RestartSearch, and
                // later version replies update the last thread reading.
                restarting = true;
            } else if (kind == "IN" && portsOpenNs >= 0) {
                // A later search in the same stage overwrites the figure, so ModeSearch ends up
                // with the last one before the restart.
                run->figure[restarting ? RestartSearch : ModeSearch] = double(line.seenNs - portsOpenNs) / kNsPerMs;
                // Back to "no search open", so only the first message after an opening is timed.
                portsOpenNs = -1;
            }
            // The transfer: from its first message (the meta data, a bulk
            // dump of command 01) to the checksum's reply.
            if (kind == "IN" && !inTransfer && std::isnan(run->figure[TransferCpu])
                && text.startsWith("F0 43 00 3E ") && text.mid(18, 12) == "14 00 70 01 ") {
                // A logged byte takes three characters, so the 12-character prefix is four bytes
                // and offset 18 is the seventh; the two bytes between go unchecked. The test for
                // NaN keeps a later match from starting a second transfer. This chain is separate
                // from the one above, since one message can both end a port search and begin the
                // transfer.
                transferStart = ThreadTimes::of(pid);
                inTransfer = true;
            } else if (kind == "OUT" && inTransfer && text.startsWith("F0 43 10 3E 14 00 70 09 ")) {
                transferEnd = ThreadTimes::of(pid);
                inTransfer = false;
                run->figure[TransferCpu] = double(transferEnd.totalNs() - transferStart.totalNs()) / kNsPerMs;
                run->transferThreads = byName(transferEnd.since(transferStart));
            } else if (kind == "OUT" && isVersionReply(text)) {
                // Only the first reply counts here; the one after the restart must not replace it.
                if (std::isnan(run->figure[StartToVersion]))
                    run->figure[StartToVersion] = sinceStartMs;
                if (restarting)
                    atLastReply = ThreadTimes::of(pid);
            }
        }
    }
    // A failed run gives no figures; the last 2000 bytes of the child's output are printed to show
    // how it ended.
    if (!child.succeeded()) {
        QFile out(output);
        out.open(QIODevice::ReadOnly);
        std::printf("%s: failed (wait status %d)\n%s\n", hostName(host), child.status(),
                    out.readAll().right(2000).constData());
        return false;
    }
    run->figure[WholeCpu] = child.cpuMs();
    run->figure[Wall] = double(child.endNs() - child.startNs()) / kNsPerMs;
    // The difference from an empty reading is each thread's whole CPU time up to the last reply.
    // Without a version reply after the restart, atLastReply is itself empty and afterLastReplyMs
    // stays unmeasured.
    run->wholeThreads = byName(atLastReply.since(ThreadTimes()));
    if (!run->wholeThreads.isEmpty())
        run->afterLastReplyMs = child.cpuMs() - double(atLastReply.totalNs()) / kNsPerMs;
    return true;
}

struct Spread
{
    double median = kUnmeasured;
    double min = kUnmeasured;
    double max = kUnmeasured;
};

// Takes the values by copy, because it drops and sorts them. With nothing left, all three results
// are NaN.
Spread spread(std::vector<double> values)
{
    // NaN has to go before the sort: it has no place in the order that std::sort relies on.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Seven values give the fourth, values[3]. An even count gives the mean of the middle two: 1,
    // 2, 4, 9 gives (2 + 4) / 2 = 3.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

QString shown(const Spread& s)
{
    if (std::isnan(s.median))
        return QStringLiteral("-");
    return QStringLiteral("%1 (%2-%3)").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

// The time from the spawn of `program` to the end of its loading and
// relocating, before its constructors and main: the median of a few runs.
double beforeMainMs(const QString& program, const QStringList& arguments, const QString& workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString stamp = workDir + QStringLiteral("/preinit.txt");
    // LD_AUDIT makes the dynamic linker load this library into the program. The stamp file is
    // expected to hold one count of nanoseconds on the same clock as startNs().
    env.insert(QStringLiteral("LD_AUDIT"), QStringLiteral(VEK_PREINIT_AUDIT_PATH));
    env.insert(QStringLiteral("VEK_BENCH_PREINIT_FILE"), stamp);
    std::vector<double> times;
    for (int i = 0; i < kBeforeMainRuns; ++i) {
        // Without this, a run that leaves no stamp would be credited with the time of the run
        // before.
        QFile::remove(stamp);
        ChildProcess child;
        QString why;
        if (!child.start(program, arguments, env, workDir + QStringLiteral("/preinit-output.txt"), &why))
            return kUnmeasured;
        // The stamp is read only after the program has ended; its exit status is not looked at,
        // since the stamp alone matters.
        while (!child.ended())
            QThread::msleep(1);
        QFile file(stamp);
        bool read = false;
        const qint64 at = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&read) : 0;
        // A missing file or one without a number leaves read false, and the run is skipped. A
        // stamp 3200000 ns after the start counts as 3.2 ms.
        if (read)
            times.push_back(double(at - child.startNs()) / kNsPerMs);
    }
    return spread(times).median;
}

void printThreads(const char* what, const std::vector<Run>& runs, bool transfer)
{
    // Medians are taken per thread name, over the runs in which that name appears. They therefore
    // need not add up to the median of the total.
    QMap<QString, std::vector<double>> named;
    std::vector<double> after;
    for (const Run& run : runs) {
        for (auto it = (transfer ? run.transferThreads : run.wholeThreads).cbegin();
             it != (transfer ? run.transferThreads : run.wholeThreads).cend(); ++it)
            named[it.key()].push_back(it.value());
        after.push_back(run.afterLastReplyMs);
    }
    QStringList parts;
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(spread(it.value()).median, 0, 'f', 1);
    // This remainder is derived from the CPU of the whole run, so it has no meaning for the
    // transfer alone.
    if (!transfer)
        parts << QStringLiteral("ended threads and exit %1").arg(spread(after).median, 0, 'f', 1);
    std::printf("  %s CPU by thread, ms (median): %s\n", what, qPrintable(parts.join(QStringLiteral(", "))));
}

bool benchSetting(const Setting& setting, double updaterBeforeMainMs, double leastBeforeMainMs)
{
    JackServer jack;
    jack.setSynchronous(setting.synchronous);
    jack.setPeriodFrames(setting.periodFrames);
    QTemporaryDir dir;
    QString why;
    // Enters every figure that has a target as missing, under the same name that a measured one
    // gets, so a setting that fails still shows in the log. It returns false so that callers can
    // return its result directly.
    const auto missAll = [&] {
        for (const Figure& f : kFigureTable) {
            if (f.targetRatio != kNoTarget)
                figureLog.missing(QStringLiteral("%1 / least host, %2").arg(QLatin1String(f.name),
                                                                            QLatin1String(setting.name)),
                                  QStringLiteral("ratio"), f.targetRatio);
        }
        return false;
    };
    if (!dir.isValid() || !jack.start(&why)) {
        std::printf("%s: jack: %s\n", setting.name, qPrintable(why));
        return missAll();
    }
    QProcessEnvironment env = jack.clientEnvironment();
    // The updaters' lock of their own, away from any running updater's.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The runtime directory must be accessible to its owner only, as the XDG rules demand and Qt
    // checks.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    std::vector<Run> runs[2];
    for (int pair = 0; pair < kPairs; ++pair) {
        // Each goes first in turn; the server settles from the run before.
        const Host order[2] = {pair % 2 == 0 ? Host::Least : Host::Updater,
                               pair % 2 == 0 ? Host::Updater : Host::Least};
        for (Host host : order) {
            jack.waitUntilCycling(kSettleMs);
            Run run;
            // One failed run of either program gives up the whole setting, since the medians are
            // meant to rest on full sets of pairs.
            if (!measure(host, env, dir.path(), &run))
                return missAll();
            // The comparison serves as the index: 0 is the least host, 1 the updater. The tables
            // below rely on this.
            runs[host == Host::Updater].push_back(run);
            std::printf("%-9s %-10s transfer CPU %5.1f ms, whole CPU %5.1f ms, start to versions %5.1f ms, "
                        "port search %4.1f / %4.1f ms, wall %6.0f ms\n",
                        setting.name, hostName(host), run.figure[TransferCpu], run.figure[WholeCpu],
                        run.figure[StartToVersion], run.figure[ModeSearch], run.figure[RestartSearch],
                        run.figure[Wall]);
            // Shows each line as its run ends, even when the output goes to a pipe or file and is
            // buffered.
            std::fflush(stdout);
        }
    }
    bool ok = true;
    std::printf("\n%s, %d pairs: median (min-max)\n", setting.name, kPairs);
    std::printf("  %-34s %-22s %-22s %s\n", "figure, ms", "updater", "least host", "ratio");
    for (int f = 0; f < kFigures; ++f) {
        std::vector<double> values[2];
        for (int h = 0; h < 2; ++h) {
            for (const Run& run : runs[h])
                values[h].push_back(run.figure[f]);
        }
        const Spread updater = spread(values[1]);
        const Spread least = spread(values[0]);
        // A ratio of the two medians, not a median of the ratios per pair: 50 ms against 25 ms
        // gives 2.0. If either side is unmeasured the ratio is NaN.
        const double ratio = updater.median / least.median;
        QString note;
        // This figure counts from the spawn, so it includes the loading time before main, printed
        // here to show how much of it that is.
        if (f == StartToVersion)
            note = QStringLiteral("  (before main: updater %1 ms, least host %2 ms)")
                       .arg(updaterBeforeMainMs, 0, 'f', 1)
                       .arg(leastBeforeMainMs, 0, 'f', 1);
        const Figure& figure = kFigureTable[f];
        if (figure.targetRatio != kNoTarget) {
            note.prepend(QStringLiteral("  target <= %1").arg(figure.targetRatio));
            // The call stands left of && so that the figure is logged even when an earlier one has
            // already missed its target.
            ok = figureLog.add(QStringLiteral("%1 / least host, %2").arg(QLatin1String(figure.name),
                                                                         QLatin1String(setting.name)),
                               ratio, QStringLiteral("ratio"), figure.targetRatio)
                 && ok;
        }
        std::printf("  %-34s %-22s %-22s %.2f%s\n", figure.name, qPrintable(shown(updater)), qPrintable(shown(least)),
                    ratio, qPrintable(note));
    }
    printThreads("updater, transfer:", runs[1], true);
    printThreads("updater, to the last reply:", runs[1], false);
    printThreads("least host, transfer:", runs[0], true);
    std::printf("\n");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QString why;
    // Handled before argv[1] is read as the mode; argc is passed by address so that the option can
    // be taken out of the arguments.
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_least_host: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    if (which != QLatin1String("all")) {
        std::fprintf(stderr, "usage: bench_least_host [all] [--json FILE]\n");
        return 2;
    }
    QTemporaryDir dir;
    // Measured once for both settings, before either server starts, with arguments that ask for no
    // update.
    const double updaterBeforeMain =
        beforeMainMs(QStringLiteral(VEK_UPDATE_PATH), {QStringLiteral("--help")}, dir.path());
    const double leastBeforeMain = beforeMainMs(QStringLiteral(VEK_LEAST_HOST_PATH), {}, dir.path());
    bool ok = true;
    // benchSetting() comes first in the expression, so the second setting runs even if the first
    // one failed.
    for (const Setting& setting : kSettings)
        ok = benchSetting(setting, updaterBeforeMain, leastBeforeMain) && ok;
    // Written even after a miss, so the failed figures are on record too.
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_least_host: %s\n", qPrintable(why));
        ok = false;
    }
    // 1 means a missed target, a failed run or an unwritten log; 2 is kept for wrong usage.
    return ok ? 0 : 1;
}
