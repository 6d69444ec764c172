// update --all --jobs against update --all, and a soak of --jobs runs.
//
// wall: 16 emulated devices (VEK-MX 1-9 and VEK-ST 1-7) at an old version,
// one "update --all --yes" and, on the same devices started again, one
// "update --all --yes --jobs 16": the ratio of their wall times, under the
// known port names and under ALSA-style names; and the updater's CPU time per
// device in the --jobs run against that of one single update.
//
// soak: runs of "update --all --yes --jobs 8 --json" on 8 devices started
// afresh each time, 4 VEK-MX under ALSA-style names, some with faults (a lost
// block, an NG erase, a device that does not come back, one up to date): every
// device's flash must equal its file or its row must have failed with a
// reason, and no device may hold data its own run did not write.
//
// Usage: bench_jobs [all|wall|soak] [--runs N] [--traces DIR] [--json FILE]
// To look into a failure: BENCH_JOBS_ONLY set leaves out the runs without
// --jobs; set to "catalogue", the ALSA-style ones as well.
#include "EmulatorProcesses.h"
#include "FigureLog.h"
#include "JackServer.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kCatalogueRatio = 0.2;
constexpr double kAlsaRatio = 0.5;
constexpr double kCpuRatio = 1.2;
constexpr int kSoakRuns = 20;
constexpr int kStopMs = 5000;
constexpr int kSettleMs = 15000;
// 16 updates one after another, each waiting out its port searches.
constexpr int kRunLimitMs = 600000;

FigureLog figureLog;
// --traces DIR: each updater run's protocol trace there, trace-N.log.
QString traceDir;
int traceCount = 0;

// One emulated device: its options and the text its rows' ports contain.
struct Device {
    QStringList options;
    QString model;   // "mx"
    QString portText;
};

Device catalogueDevice(const QString& model, int instance, const QStringList& more = {})
{
    // The KN's and BT's names end in their second port's number.
    const int port = model == u"KN"_s || model == u"BT"_s ? 2 : 1;
    const QString name = instance == 1 ? u"Arvendale VEK-%1-%2"_s.arg(model).arg(port)
                                       : u"Arvendale VEK-%1 %2-%3"_s.arg(model).arg(instance).arg(port);
    return {QStringList{u"--model"_s, model, u"--instance"_s, QString::number(instance), u"--main-version"_s,
                        u"0.90"_s} + more,
            model.toLower(), name};
}

// Client number 20 + 4 x instance, as the emulator names them.
Device alsaDevice(const QString& model, int instance, const QStringList& more = {})
{
    Device d = catalogueDevice(model, instance, QStringList{u"--port-names"_s, u"alsa"_s} + more);
    d.portText = u"VEK-%1 MIDI 1 %2:0"_s.arg(model).arg(20 + 4 * instance);
    return d;
}

// The options of each device, for EmulatorProcesses.
std::vector<QStringList> optionsOf(const std::vector<Device>& list)
{
    std::vector<QStringList> options;
    for (const Device& d : list)
        options.push_back(d.options);
    return options;
}

double cpuMsOfChildren()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timed {
    double wallMs = -1;
    double cpuMs = -1; // the updater's: the devices are not reaped during its run
    int exitCode = -1;
    QString out;
};

Timed timeUpdate(const QProcessEnvironment& env, const QStringList& arguments)
{
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setStandardErrorFile(QProcess::nullDevice());
    Timed t;
    const double cpuBefore = cpuMsOfChildren();
    QElapsedTimer timer;
    timer.start();
    QStringList all = arguments;
    if (!traceDir.isEmpty())
        all << u"--log"_s << u"%1/trace-%2.log"_s.arg(traceDir).arg(++traceCount);
    updater.start(QStringLiteral(VEK_UPDATE_PATH), all);
    const bool ended = updater.waitForFinished(kRunLimitMs);
    const double wall = double(timer.nsecsElapsed()) / 1e6;
    if (!ended) {
        updater.kill();
        updater.waitForFinished(kStopMs);
        std::printf("vek-update %s: not ended in %d ms\n", qPrintable(arguments.join(u' ')), kRunLimitMs);
        return t;
    }
    t.out = QString::fromUtf8(updater.readAllStandardOutput());
    t.exitCode = updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
    t.wallMs = wall;
    t.cpuMs = cpuMsOfChildren() - cpuBefore;
    return t;
}

QByteArray fileOf(const QString& model)
{
    // The LV's embedded release is another than the others'.
    const QString name = model == u"lv"_s ? u"vek_lv_main_v1.03.udf"_s : u"vek_%1_main_v1.00.udf"_s.arg(model);
    const std::unique_ptr<UpdateFile> file = UpdateFixture::loadEmbedded(name);
    return file ? UpdateFixture::sectorData(*file) : QByteArray();
}

// Every device written with its own file, as --json rows say "updated".
bool allUpdated(const EmulatorProcesses& devices, const std::vector<Device>& list, const Timed& run)
{
    if (run.exitCode != 0) {
        // The table says which device and why.
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        std::printf("exit code %d:\n%s\n", run.exitCode,
                    qPrintable(lines.mid(std::max<qsizetype>(0, lines.size() - qsizetype(list.size()) - 2)).join(u'\n')));
        return false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (devices.flash(i) != fileOf(list[i].model)) {
            std::printf("device %zu (%s): flash not its file\n", i, qPrintable(list[i].options.join(u' ')));
            return false;
        }
    }
    return true;
}

class Bench
{
public:
    bool setUp()
    {
        QString why;
        if (!dir.isValid() || !jack.start(&why)) {
            std::printf("jack: %s\n", qPrintable(why));
            return false;
        }
        env = jack.clientEnvironment();
        // The updaters' lock of their own, away from any running updater's.
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return true;
    }

    // One --all and one --all --jobs 16 on the same devices, each started at the old version.
    bool wall(const QString& names, const std::vector<Device>& list, double target, Timed* jobsRun)
    {
        const QString figure = u"update --all --jobs 16 / update --all, 16 devices, %1 names"_s.arg(names);
        Timed serial;
        Timed jobs;
        if (qEnvironmentVariableIsSet("BENCH_JOBS_ONLY"))
            serial.wallMs = 1;
        else {
            EmulatorProcesses devices(env, dir.path(), true);
            if (devices.start(optionsOf(list))) {
                serial = timeUpdate(env, {u"update"_s, u"--all"_s, u"--yes"_s});
                if (!allUpdated(devices, list, serial))
                    serial.wallMs = -1;
            }
        }
        jack.waitUntilCycling(kSettleMs);
        {
            EmulatorProcesses devices(env, dir.path(), true);
            if (devices.start(optionsOf(list))) {
                jobs = timeUpdate(env, {u"update"_s, u"--all"_s, u"--yes"_s, u"--jobs"_s, u"16"_s});
                if (!allUpdated(devices, list, jobs))
                    jobs.wallMs = -1;
            }
        }
        jack.waitUntilCycling(kSettleMs);
        *jobsRun = jobs;
        if (serial.wallMs <= 0 || jobs.wallMs <= 0) {
            std::printf("%s: a run failed (exit codes %d, %d)\n", qPrintable(figure), serial.exitCode, jobs.exitCode);
            figureLog.missing(figure, u"ratio"_s, target);
            return false;
        }
        const double ratio = jobs.wallMs / serial.wallMs;
        std::printf("%s names: --all %.0f ms, --all --jobs 16 %.0f ms: ratio %.3f (target <= %.2f)\n",
                    qPrintable(names), serial.wallMs, jobs.wallMs, ratio, target);
        return figureLog.add(figure, ratio, u"ratio"_s, target);
    }

    bool cpu(const Timed& jobs, std::size_t count)
    {
        const QString figure = u"updater CPU per device in --jobs 16 / one update"_s;
        Timed one;
        {
            const std::vector<Device> list{catalogueDevice(u"MX"_s, 1)};
            EmulatorProcesses devices(env, dir.path(), true);
            if (devices.start(optionsOf(list))) {
                one = timeUpdate(env, {u"update"_s, u"--yes"_s, u"--port"_s, list.front().portText});
                if (!allUpdated(devices, list, one))
                    one.cpuMs = -1;
            }
        }
        jack.waitUntilCycling(kSettleMs);
        if (jobs.cpuMs <= 0 || one.cpuMs <= 0) {
            figureLog.missing(figure, u"ratio"_s, kCpuRatio);
            return false;
        }
        const double perDevice = jobs.cpuMs / double(count);
        const double ratio = perDevice / one.cpuMs;
        std::printf("updater CPU: %.0f ms per device in --jobs 16, %.0f ms for one update: ratio %.3f "
                    "(target <= %.2f)\n",
                    perDevice, one.cpuMs, ratio, kCpuRatio);
        return figureLog.add(figure, ratio, u"ratio"_s, kCpuRatio);
    }

    bool soak(int runs)
    {
        // What each must end as: w updated with its file, f failed (flash
        // anything), u up to date (nothing written).
        struct Expected {
            Device device;
            char end;
        };
        const std::vector<Expected> list{
            {alsaDevice(u"MX"_s, 1), 'w'},
            {alsaDevice(u"MX"_s, 2, {u"--lose"_s, u"7@5"_s}), 'w'},
            {alsaDevice(u"MX"_s, 3, {u"--ng"_s, u"9:3"_s}), 'f'},
            {alsaDevice(u"MX"_s, 4, {u"--main-version"_s, u"1.00"_s}), 'u'},
            {catalogueDevice(u"ST"_s, 1, {u"--no-return"_s}), 'f'},
            {catalogueDevice(u"ST"_s, 2), 'w'},
            {catalogueDevice(u"KN"_s, 1), 'w'},
            {catalogueDevice(u"LV"_s, 1, {u"--main-version"_s, u"1.00"_s}), 'w'},
        };
        std::vector<Device> devicesOnly;
        for (const Expected& e : list)
            devicesOnly.push_back(e.device);
        int wrong = 0;   // flash not its file and no failed row with a reason
        int crossed = 0; // data its own run did not write
        int failedRuns = 0;
        for (int run = 0; run < runs; ++run) {
            EmulatorProcesses devices(env, dir.path(), true);
            if (!devices.start(optionsOf(devicesOnly))) {
                ++failedRuns;
                continue;
            }
            const Timed t = timeUpdate(env, {u"update"_s, u"--all"_s, u"--yes"_s, u"--jobs"_s, u"8"_s, u"--json"_s});
            if (t.wallMs < 0) {
                ++failedRuns;
                continue;
            }
            std::vector<QJsonObject> rows(list.size());
            for (const QString& line : t.out.split(u'\n', Qt::SkipEmptyParts)) {
                const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                if (o.value(u"event"_s).toString() != u"device"_s)
                    continue;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (o.value(u"ports"_s).toObject().value(u"in"_s).toString().contains(list[i].device.portText))
                        rows[i] = o;
                }
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                const QByteArray flash = devices.flash(i);
                const QString result = rows[i].value(u"result"_s).toString();
                const bool failedWithReason = result == u"failed"_s && !rows[i].value(u"reason"_s).toString().isEmpty();
                const bool own = flash == fileOf(list[i].device.model);
                const bool untouched = flash.isEmpty();
                const bool asExpected = list[i].end == 'w' ? own && result == u"updated"_s
                    : list[i].end == 'f'                   ? failedWithReason
                                                           : untouched && result == u"up-to-date"_s;
                const bool upToDate = untouched && result == u"up-to-date"_s;
                if (!(own || failedWithReason || upToDate) || !asExpected) {
                    ++wrong;
                    std::printf("run %d, device %zu (%s): %s, %lld bytes of flash, its file %s\n", run + 1, i,
                                qPrintable(list[i].device.options.join(u' ')),
                                qPrintable(QString::fromUtf8(QJsonDocument(rows[i]).toJson(QJsonDocument::Compact))),
                                qlonglong(flash.size()), own ? "yes" : "no");
                }
                // Written though its run wrote nothing, or another file than its own.
                if ((result == u"up-to-date"_s && !untouched) || (result == u"updated"_s && !own))
                    ++crossed;
            }
            devices.stop();
            jack.waitUntilCycling(kSettleMs);
        }
        std::printf("soak of %d runs of --all --jobs 8, 8 devices: %d runs failed to run, %d device ends not as "
                    "they should be, %d devices written by another's run\n",
                    runs, failedRuns, wrong, crossed);
        bool ok = figureLog.add(u"soak --jobs 8: runs that failed to run"_s, failedRuns, u"runs"_s, 0);
        ok = figureLog.add(u"soak --jobs 8: devices neither with their file nor failed with a reason"_s, wrong,
                           u"devices"_s, 0) && ok;
        ok = figureLog.add(u"soak --jobs 8: devices written by another device's run"_s, crossed, u"devices"_s, 0) && ok;
        return ok;
    }

private:
    JackServer jack;
    QTemporaryDir dir;
    QProcessEnvironment env;
};

std::vector<Device> sixteen(bool alsa)
{
    std::vector<Device> list;
    for (int i = 1; i <= 9; ++i)
        list.push_back(alsa ? alsaDevice(u"MX"_s, i) : catalogueDevice(u"MX"_s, i));
    for (int i = 1; i <= 7; ++i)
        list.push_back(alsa ? alsaDevice(u"ST"_s, i) : catalogueDevice(u"ST"_s, i));
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QString why;
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_jobs: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int runs = kSoakRuns;
    const qsizetype runsAt = arguments.indexOf(u"--runs"_s);
    if (runsAt >= 0) {
        runs = arguments.value(runsAt + 1).toInt();
        arguments.remove(runsAt, 2);
    }
    const qsizetype tracesAt = arguments.indexOf(u"--traces"_s);
    if (tracesAt >= 0) {
        traceDir = arguments.value(tracesAt + 1);
        arguments.remove(tracesAt, 2);
    }
    const QString which = arguments.value(0, u"all"_s);
    Bench bench;
    const bool ready = bench.setUp();
    bool ok = ready;
    if (ready && (which == u"all"_s || which == u"wall"_s)) {
        Timed catalogueJobs;
        Timed alsaJobs;
        ok = bench.wall(u"catalogue"_s, sixteen(false), kCatalogueRatio, &catalogueJobs) && ok;
        if (qEnvironmentVariable("BENCH_JOBS_ONLY") != u"catalogue"_s)
            ok = bench.wall(u"ALSA-style"_s, sixteen(true), kAlsaRatio, &alsaJobs) && ok;
        ok = bench.cpu(catalogueJobs, 16) && ok;
    }
    if (ready && (which == u"all"_s || which == u"soak"_s))
        ok = bench.soak(runs) && ok;
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_jobs: %s\n", qPrintable(why));
        ok = false;
    }
    return ok ? 0 : 1;
}
