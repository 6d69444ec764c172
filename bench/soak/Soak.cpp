/*
 * Runs vek-update again and again as a child process against an emulated device and sorts the way
 * each run ended into a tally. run() has setUp() bring up a private JACK server, then hands each
 * run to updateOnce() or checkOnce(); both let judge() name the outcome and finish() count it and
 * report what did not complete. An update gets a fresh device, while checks share one that is
 * started again when it is found ended. The tally becomes the figures at the end; if the set-up
 * fails, the same figures are recorded as missing.
 */
#include "Soak.h"

#include "CrashReport.h"
#include "ExitCode.h"
#include "FigureLog.h"
#include "JackDeviceSide.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "UpdaterRun.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {
// The server most JACK users run: asynchronous, its default period.
constexpr int kJackPeriodFrames = 256;
// The pause follows each refusal, the last one included, so a server that never comes up costs 6 s
// of pauses on top of the attempts themselves.
constexpr int kJackStartAttempts = 3;
constexpr int kJackRetryPauseMs = 2000;
// A process that ended without closing its client stalls the server; the
// next run must not start inside that stall.
constexpr int kCyclingBoundMs = 15000;

// A whole update takes some 20 s; one that loses its device ends by its own
// time-outs (the longest is 61 s) well inside this.
constexpr UpdaterRun::Bounds kUpdateBounds{240000, 10000};
// A check takes about a second; without a device it ends after its port search.
constexpr UpdaterRun::Bounds kCheckBounds{90000, 10000};

constexpr qsizetype kTraceTailLines = 40;
constexpr qsizetype kDeviceTailLines = 20;
constexpr qsizetype kErrorTailLines = 10;
constexpr qsizetype kLineChars = 150;
constexpr qsizetype kDeviceEndLines = 5;
constexpr int kCheckProgressEvery = 25;

// A VEK-LV that the embedded file updates, as the device shows itself by default.
const QStringList kDevice{QStringLiteral("--model"), QStringLiteral("LV"), QStringLiteral("--main-version"),
                          QStringLiteral("1.00")};
// Its sector data is also what the device's flash must hold after an update, so the device options
// above and this file belong together.
const char* const kUpdateFile = "vek_lv_main_v1.03.udf";

struct OutcomeName
{
    Soak::Outcome outcome;
    const char* name;
};
// The rows have to stand in the order of Soak::Outcome: nameOf() takes the outcome's value as the
// index and does not look at the `outcome` field. A new outcome needs its row at the same place.
constexpr std::array<OutcomeName, Soak::kOutcomes> kOutcomeNames{{
    {Soak::Outcome::Completed, "completed"},
    {Soak::Outcome::Lost, "lost"},
    {Soak::Outcome::Crashed, "crashed"},
    {Soak::Outcome::Hung, "hung"},
    {Soak::Outcome::HungAtExit, "hung at exit"},
    {Soak::Outcome::Failed, "failed"},
}};

// The figures of each soak, counts of runs with a target of 0.
constexpr const char* kUpdateFigures[] = {"lost", "failed otherwise"};
// recordFigures() picks these names by position, so a change of order here needs the same change
// there.
constexpr const char* kCheckFigures[] = {"crashes", "hangs", "failed otherwise"};
// Below zero, so that it cannot be mistaken for a count of runs; 0 is a real and wanted result.
constexpr int kNotMeasured = -1;

const char* nameOf(Soak::Outcome outcome)
{
    return kOutcomeNames[std::size_t(outcome)].name;
}

// Empty lines at the end are dropped first, as text that ends in a newline splits into one empty
// piece too many: of "a", "b" and two newlines the last line is "b". A text shorter than `count`
// comes back whole.
QStringList lastLines(const QString& text, qsizetype count)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

// The bytes from offset `from` to the end; empty if the file cannot be opened or positioned, so
// that a report goes on without them.
QByteArray readFrom(const QString& path, qint64 from)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return file.readAll();
}

// Long lines (a block message is some 600 characters of hex) are cut; the
// kept files hold them whole.
void printIndented(const QStringList& lines)
{
    for (const QString& line : lines) {
        // A line of 600 characters shows its first 150 and then its full length.
        if (line.size() <= kLineChars)
            std::printf("    %s\n", qPrintable(line));
        else
            std::printf("    %s ... (%lld characters)\n", qPrintable(line.left(kLineChars)),
                        static_cast<long long>(line.size()));
    }
}
} // namespace

Soak::Soak(const SoakOptions& options, FigureLog* figures)
    : options(options), figures(figures), load(options.loadNice)
{
}

// The load ends first, so that the rest does not compete with it, and the device, a client of the
// server, goes before the server does. After a finished run() the load has already been stopped;
// stopping it again finds no threads to join.
Soak::~Soak()
{
    load.stop();
    checkDevice.reset();
    jack.stop();
}

bool Soak::setUp(QString* why)
{
    if (!workDir.isValid() || !runtimeDir.isValid()) {
        *why = QStringLiteral("no temporary directory");
        return false;
    }
    // Made before the first run, so that a directory that cannot be made shows at once and not
    // after hours of runs.
    if (!options.keepDir.isEmpty() && !QDir().mkpath(options.keepDir)) {
        *why = QStringLiteral("cannot make %1").arg(options.keepDir);
        return false;
    }
    if (options.mode == SoakOptions::Mode::Update) {
        const std::unique_ptr<UpdateFile> file = UpdateFixture::loadEmbedded(QString::fromLatin1(kUpdateFile));
        expectedFlash = file ? UpdateFixture::sectorData(*file) : QByteArray();
        // An empty expectation must not pass: updateOnce() reads a flash file it cannot open as
        // empty too, and the two would compare equal.
        if (expectedFlash.isEmpty()) {
            *why = QStringLiteral("cannot read %1").arg(QLatin1String(kUpdateFile));
            return false;
        }
    }
    // Both settings come before start(), which launches the server with them.
    jack.setSynchronous(false);
    jack.setPeriodFrames(kJackPeriodFrames);
    // A busy machine may refuse one more server for a moment.
    bool started = false;
    for (int attempt = 0; attempt < kJackStartAttempts && !started; ++attempt) {
        started = jack.start(why);
        if (!started)
            QThread::msleep(kJackRetryPauseMs);
    }
    if (!started)
        return false;
    // Handed to the device and to each vek-update, so that they meet on this server and use a
    // runtime directory of the soak's own instead of the user's.
    environment = jack.clientEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    // Only the checks share a device; in update mode each run starts its own.
    return options.mode == SoakOptions::Mode::Update || startCheckDevice(why);
}

// Also the way to replace a device that ended: the new object takes the old one's place even if
// its start fails, so from then on checkDevice's log is the new device's.
bool Soak::startCheckDevice(QString* why)
{
    checkDevice = std::make_unique<JackDeviceSide>(environment, kDevice);
    return checkDevice->start(why);
}

// False only when the set-up failed. Runs that are lost, crash or hang still give true: they are
// results, and they show in the figures.
bool Soak::run(QString* why)
{
    if (!setUp(why)) {
        recordNothing();
        return false;
    }
    std::printf("%s soak: %d runs of vek-update on JACK server %s (asynchronous, %d frames)%s\n", modeName(),
                options.runs,
                qPrintable(jack.name()), kJackPeriodFrames,
                options.load ? qPrintable(QStringLiteral(", load on every core at nice +%1").arg(options.loadNice))
                             : ", no load");
    std::fflush(stdout);
    // Started after the set-up, so that the server and the shared device come up on a machine that
    // this load does not slow down.
    if (options.load)
        load.start();
    for (int index = 1; index <= options.runs; ++index) {
        if (options.mode == SoakOptions::Mode::Update)
            updateOnce(index);
        else
            checkOnce(index);
        // Waits for the server to recover from the run before. If it does not within the bound,
        // that is printed and the soak goes on, so a bad run right after this note may have its
        // cause here.
        if (!jack.waitUntilCycling(kCyclingBoundMs))
            std::printf("    (the JACK server did not run its cycles at their pace within %d ms)\n", kCyclingBoundMs);
        std::fflush(stdout);
    }
    load.stop();
    recordFigures();
    return true;
}

const char* Soak::modeName() const
{
    return options.mode == SoakOptions::Mode::Update ? "update" : "check";
}

// For example "update-0007" for run 7; it names the run's directory and its kept files, and the
// padding keeps them sorted up to 9999 runs.
QString Soak::runName(int index) const
{
    return QStringLiteral("%1-%2").arg(QLatin1String(modeName())).arg(index, 4, 10, QLatin1Char('0'));
}

QString Soak::makeRunDir(int index) const
{
    const QString dir = workDir.filePath(runName(index));
    QDir().mkpath(dir);
    return dir;
}

// One whole update on a device of its own. Completed takes more than the updater's word: the flash
// the device wrote is compared with the update file's data.
void Soak::updateOnce(int index)
{
    const QString runDir = makeRunDir(index);
    const QString flashFile = QDir(runDir).filePath(QStringLiteral("flash.bin"));
    JackDeviceSide device(environment, kDevice + QStringList{QStringLiteral("--flash-file"), flashFile});
    // Made before the device starts, as finish() needs a run to report even when vek-update was
    // not launched.
    UpdaterRun run(QStringLiteral(VEK_UPDATE_PATH), environment, runDir);
    QString why;
    QString stack; // of a device that crashed
    Outcome outcome = Outcome::Failed;
    if (!device.start(&why)) {
        why = QStringLiteral("the device did not come up: ") + why;
    } else {
        const QString trace = QDir(runDir).filePath(QStringLiteral("trace.log"));
        run.run({QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--json"), QStringLiteral("--log"),
                 trace},
                kUpdateBounds);
        // Asked before device.stop(): afterwards the process is gone in any case, and an end of
        // its own could not be told from the one made here.
        const QString ended = deviceEnd(&device);
        if (!ended.isEmpty()) {
            ++deviceEnds;
            stack = deviceStack(&device);
        }
        // The flash file is read further down, once the device that writes it has stopped.
        device.stop();
        outcome = judge(run, &why);
        why += ended;
        // Only a run that judge() accepted is compared; for the others the flash may well be half
        // written, and their outcome already says why.
        if (outcome == Outcome::Completed) {
            QFile flash(flashFile);
            const QByteArray written = flash.open(QIODevice::ReadOnly) ? flash.readAll() : QByteArray();
            if (written != expectedFlash) {
                outcome = Outcome::Failed;
                why = QStringLiteral("\"%1\", but the device's flash (%2 bytes) is not the file's (%3 bytes)")
                          .arg(run.finalText())
                          .arg(written.size())
                          .arg(expectedFlash.size());
            }
        }
    }
    // The device served this run alone, so its log is reported from offset 0.
    finish(index, outcome, why, run, runDir, device.logFile(), 0);
    printDeviceStack(stack);
}

// One version check on the shared device. If the device's process has ended since the last look,
// its log and stack are printed and a new device is started before the check.
void Soak::checkOnce(int index)
{
    const QString runDir = makeRunDir(index);
    UpdaterRun run(QStringLiteral(VEK_UPDATE_PATH), environment, runDir);
    QString why;
    Outcome outcome = Outcome::Failed;
    if (!checkDevice->isRunning()) {
        ++deviceEnds;
        // Printed before the restart, which replaces checkDevice and with it the way to the old
        // log and directory.
        std::printf("    (the device's process ended by itself after run %d: %s; the last lines of its log:)\n",
                    index - 1, qPrintable(checkDevice->ending()));
        printIndented(lastLines(QString::fromUtf8(readFrom(checkDevice->logFile(), 0)), kDeviceEndLines));
        printDeviceStack(deviceStack(checkDevice.get()));
        std::printf("    (device started again before run %d)\n", index);
        if (!startCheckDevice(&why)) {
            why = QStringLiteral("the device did not come up again: ") + why;
            // The run still counts, as Failed, although vek-update was not started: the tally has
            // to add up to the number of runs.
            finish(index, outcome, why, run, runDir, checkDevice->logFile(), 0);
            return;
        }
    }
    // The shared log grows from run to run; the mark taken here lets the report begin where this
    // run did.
    const qint64 deviceFrom = checkDevice->mark();
    const QString trace = QDir(runDir).filePath(QStringLiteral("trace.log"));
    run.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--log"), trace}, kCheckBounds);
    outcome = judge(run, &why);
    why += deviceEnd(checkDevice.get());
    finish(index, outcome, why, run, runDir, checkDevice->logFile(), deviceFrom);
}

// Empty unless the device crashed. CrashReport deletes the core once it has read it, so callers
// ask once and keep the text.
QString Soak::deviceStack(JackDeviceSide* device)
{
    return device->crashed() ? CrashReport(JackDeviceSide::program(), device->directory()).backtrace() : QString();
}

void Soak::printDeviceStack(const QString& stack)
{
    if (stack.isEmpty())
        return;
    std::printf("    (the stack of the device's thread that ended it:)\n");
    printIndented(stack.split(QLatin1Char('\n')));
}

// A tail for the run's reason, so it starts with a semicolon; empty while the process is alive.
QString Soak::deviceEnd(JackDeviceSide* device)
{
    if (device->isRunning())
        return {};
    return QStringLiteral("; the device's process ended during the run (%1)").arg(device->ending());
}

void Soak::finish(int index, Outcome outcome, const QString& why, const UpdaterRun& run, const QString& runDir,
                  const QString& deviceLog, qint64 deviceFrom)
{
    // Counted before the progress line is printed, which includes this run in its numbers.
    ++tally[std::size_t(outcome)];
    printProgress(index, run);
    if (outcome == Outcome::Completed) {
        // Only a completed run loses its directory at once; the others still need theirs for the
        // trace and the core that report() reads.
        QDir(runDir).removeRecursively();
        return;
    }
    failures << QStringLiteral("run %1: %2").arg(index).arg(QLatin1String(nameOf(outcome)));
    report(index, outcome, why, run, runDir, deviceLog, deviceFrom);
}

// Looks first at how the process ended, as an exit code means something only if it exited by
// itself. `why` gets the description and the updater's last text in each case, completed runs
// included.
Soak::Outcome Soak::judge(const UpdaterRun& run, QString* why) const
{
    *why = run.describe();
    if (!run.finalText().isEmpty())
        *why += QStringLiteral(": \"%1\"").arg(run.finalText());
    switch (run.end()) {
    case UpdaterRun::End::Crashed:
        return Outcome::Crashed;
    case UpdaterRun::End::Hung:
        return Outcome::Hung;
    case UpdaterRun::End::HungAtExit:
        return Outcome::HungAtExit;
    case UpdaterRun::End::NotStarted:
        return Outcome::Failed;
    case UpdaterRun::End::Exited:
        break;
    }
    if (run.exitCode() == int(ExitCode::Lost))
        return Outcome::Lost;
    // The check's device runs an older version: its check ends with new firmware available.
    const ExitCode completed =
        options.mode == SoakOptions::Mode::Update ? ExitCode::Success : ExitCode::UpdateAvailable;
    // The exit code alone is not enough: the last event must be "done" as well. An update that
    // exits with Success after some other last event is Failed.
    if (run.exitCode() == int(completed) && run.finalEvent() == QLatin1String("done"))
        return Outcome::Completed;
    return Outcome::Failed;
}

// Updates take long, so each gets a line. Checks are quick and print every 25th run and the last:
// with 60 runs, after 25, 50 and 60.
void Soak::printProgress(int index, const UpdaterRun& run) const
{
    if (options.mode == SoakOptions::Mode::Update) {
        // What is neither completed nor lost is the rest of the runs so far: at run 10 with 7
        // completed and 1 lost, 2 failed otherwise, crashes and hangs among them.
        std::printf("run %d of %d: %d completed, %d lost, %d failed otherwise; this one after %.1f s\n", index,
                    options.runs, count(Outcome::Completed), count(Outcome::Lost),
                    index - count(Outcome::Completed) - count(Outcome::Lost), run.ms() / 1000.0);
    } else if (index % kCheckProgressEvery == 0 || index == options.runs) {
        std::printf("run %d of %d: %d checked, %d crashes, %d hangs, %d failed otherwise\n", index, options.runs,
                    count(Outcome::Completed), count(Outcome::Crashed), count(Outcome::Hung) + count(Outcome::HungAtExit),
                    count(Outcome::Lost) + count(Outcome::Failed));
    }
}

// Prints the ends of the logs and, with a keep directory, stores them whole. It has to run while
// the run's directory still exists.
void Soak::report(int index, Outcome outcome, const QString& why, const UpdaterRun& run, const QString& runDir,
                  const QString& deviceLog, qint64 deviceFrom)
{
    std::printf("--- run %d of %d %s: %s\n", index, options.runs, nameOf(outcome), qPrintable(why));
    const QString name = runName(index);
    if (outcome == Outcome::Crashed) {
        std::printf("  stack of the crashed thread:\n");
        // The core is looked for in the run's directory, the one UpdaterRun was given for this
        // run.
        printIndented(CrashReport(QStringLiteral(VEK_UPDATE_PATH), runDir).backtrace().split(QLatin1Char('\n')));
    }
    if (!run.errors().isEmpty()) {
        std::printf("  last lines on stderr:\n");
        printIndented(lastLines(run.errors(), kErrorTailLines));
    }
    QFile traceFile(QDir(runDir).filePath(QStringLiteral("trace.log")));
    // A run that ended before it wrote a trace gives an empty one, and the report goes on with the
    // other logs.
    const QByteArray trace = traceFile.open(QIODevice::ReadOnly) ? traceFile.readAll() : QByteArray();
    const QByteArray device = readFrom(deviceLog, deviceFrom);
    keep(name + QStringLiteral(".trace"), trace);
    keep(name + QStringLiteral(".device.log"), device);
    keep(name + QStringLiteral(".out"), run.output().toUtf8());
    keep(name + QStringLiteral(".err"), run.errors().toUtf8());
    std::printf("  last lines of the trace%s:\n",
                options.keepDir.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" (all of it in %1)")
                                     .arg(QDir(options.keepDir).filePath(name + QStringLiteral(".trace")))));
    printIndented(lastLines(QString::fromUtf8(trace), kTraceTailLines));
    std::printf("  last lines of the device's log in this run:\n");
    printIndented(lastLines(QString::fromUtf8(device), kDeviceTailLines));
    std::fflush(stdout);
}

// Does nothing without a keep directory. A file that cannot be written whole is only mentioned, as
// a full disk should not end the soak.
void Soak::keep(const QString& name, const QByteArray& data) const
{
    if (options.keepDir.isEmpty())
        return;
    QFile file(QDir(options.keepDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        std::printf("  (cannot keep %s)\n", qPrintable(file.fileName()));
}

void Soak::recordFigures()
{
    const int runs = options.runs;
    // Together with the completed and the lost runs this makes up all runs, as each is counted
    // under one outcome: of 10 with 7 completed and 1 lost, 2 are left for these four.
    const int otherwise = count(Outcome::Crashed) + count(Outcome::Hung) + count(Outcome::HungAtExit)
                          + count(Outcome::Failed);
    std::printf("\n");
    if (options.mode == SoakOptions::Mode::Update) {
        std::printf("%d runs, %d completed, %d lost, %d failed otherwise (%d crashed, %d hung, %d hung at exit, "
                    "%d other ends)\n",
                    runs, count(Outcome::Completed), count(Outcome::Lost), otherwise, count(Outcome::Crashed),
                    count(Outcome::Hung), count(Outcome::HungAtExit), count(Outcome::Failed));
        record(kUpdateFigures[0], count(Outcome::Lost));
        record(kUpdateFigures[1], otherwise);
    } else {
        const int hangs = count(Outcome::Hung) + count(Outcome::HungAtExit);
        // A check has no figure of its own for lost runs, so they go in with the other failures
        // here; the printed line still names them.
        const int failed = count(Outcome::Lost) + count(Outcome::Failed);
        std::printf("%d runs, %d checked, %d crashes, %d hangs (%d at exit), %d failed otherwise (%d lost)\n", runs,
                    count(Outcome::Completed), count(Outcome::Crashed), hangs, count(Outcome::HungAtExit), failed,
                    count(Outcome::Lost));
        record(kCheckFigures[0], count(Outcome::Crashed));
        record(kCheckFigures[1], hangs);
        record(kCheckFigures[2], failed);
    }
    if (!failures.isEmpty())
        std::printf("failed runs: %s\n", qPrintable(failures.join(QStringLiteral(", "))));
    if (deviceEnds > 0)
        std::printf("the device's process ended by itself %d times (its log's last lines are above)\n", deviceEnds);
}

// The same names as recordFigures() uses, so that a soak that could not start shows as figures not
// measured and not as zero failures.
void Soak::recordNothing()
{
    if (options.mode == SoakOptions::Mode::Update) {
        for (const char* what : kUpdateFigures)
            record(what, kNotMeasured);
    } else {
        for (const char* what : kCheckFigures)
            record(what, kNotMeasured);
    }
}

// Gives names such as "update soak, 20 runs: lost". The number of runs is part of the name, so
// soaks of different length do not share a figure.
void Soak::record(const char* what, int runs)
{
    const QString name =
        QStringLiteral("%1 soak, %2 runs: %3").arg(QLatin1String(modeName())).arg(options.runs).arg(QLatin1String(what));
    const QString unit = QStringLiteral("runs");
    if (runs == kNotMeasured)
        figures->missing(name, unit, 0);
    else
        figures->add(name, runs, unit, 0);
}
