// update --all against single updates: the whole time of one
// "vek-update update --all --yes" for three devices (two VEK-MX instances and
// a VEK-KN) against the sum of three "vek-update update --yes --port NAME",
// one per device, each on devices that need the update. The emulators run on
// a JACK server of our own with their default re-enumeration times.
//
// Usage: bench_cli [all] [--json FILE]
#include "EmulatorProcesses.h"
#include "FigureLog.h"
#include "JackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kTargetRatio = 1.1;
constexpr int kStopMs = 5000;
// One update waits out two port searches and the model-name polls; a run of
// three devices is well inside this.
constexpr int kRunLimitMs = 180000;
constexpr int kSettleMs = 15000;

struct Device {
    const char* model;
    const char* instance;
    const char* portName;
};
constexpr std::array<Device, 3> kDevices{{
    {"MX", "1", "Arvendale VEK-MX-1"},
    {"MX", "2", "Arvendale VEK-MX 2-1"},
    {"KN", "1", "Arvendale VEK-KN-2"},
}};

FigureLog figureLog;

// The three devices at an old version.
std::vector<QStringList> threeDevices()
{
    std::vector<QStringList> options;
    for (const Device& d : kDevices)
        options.push_back({QStringLiteral("--model"), QString::fromLatin1(d.model), QStringLiteral("--instance"),
                           QString::fromLatin1(d.instance), QStringLiteral("--main-version"), QStringLiteral("0.90")});
    return options;
}

// The whole time of one vek-update run in ms; negative when it fails.
double timeUpdate(const QProcessEnvironment& env, const QStringList& arguments)
{
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setStandardOutputFile(QProcess::nullDevice());
    updater.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    updater.start(QStringLiteral(VEK_UPDATE_PATH), arguments);
    const bool ended = updater.waitForFinished(kRunLimitMs);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!ended) {
        updater.kill();
        updater.waitForFinished(kStopMs);
    }
    if (!ended || updater.exitStatus() != QProcess::NormalExit || updater.exitCode() != 0) {
        std::printf("vek-update %s: failed (exit code %d)\n", qPrintable(arguments.join(QLatin1Char(' '))),
                    updater.exitCode());
        return -1;
    }
    return ms;
}

bool benchUpdateAll()
{
    const QString figure = QStringLiteral("update --all of three devices / three single updates");
    const QString unit = QStringLiteral("ratio");
    JackServer jack;
    QTemporaryDir dir;
    QString why;
    if (!dir.isValid() || !jack.start(&why)) {
        std::printf("jack: %s\n", qPrintable(why));
        figureLog.missing(figure, unit, kTargetRatio);
        return false;
    }
    QProcessEnvironment env = jack.clientEnvironment();
    // The updaters' lock of their own, away from any running updater's.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    double all = -1;
    {
        EmulatorProcesses devices(env, dir.path());
        if (devices.start(threeDevices()))
            all = timeUpdate(env, {QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--yes")});
    }
    double singles = 0;
    {
        jack.waitUntilCycling(kSettleMs);
        EmulatorProcesses devices(env, dir.path());
        if (!devices.start(threeDevices()))
            singles = -1;
        for (const Device& device : kDevices) {
            if (singles < 0)
                break;
            // The server settles from the updater before (not counted), as it
            // would between a user's runs.
            jack.waitUntilCycling(kSettleMs);
            const double ms = timeUpdate(env, {QStringLiteral("update"), QStringLiteral("--yes"), QStringLiteral("--port"),
                                               QString::fromLatin1(device.portName)});
            singles = ms < 0 ? -1 : singles + ms;
        }
    }
    if (all < 0 || singles <= 0) {
        figureLog.missing(figure, unit, kTargetRatio);
        return false;
    }
    const double ratio = all / singles;
    std::printf("update --all, three devices: %.0f ms; three single updates: %.0f ms; ratio %.3f (target <= %.2f)\n",
                all, singles, ratio, kTargetRatio);
    return figureLog.add(figure, ratio, unit, kTargetRatio);
}

} // namespace

int main(int argc, char** argv)
{
    QString why;
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_cli: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    bool ok = true;
    if (which == QLatin1String("all"))
        ok = benchUpdateAll();
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_cli: %s\n", qPrintable(why));
        ok = false;
    }
    return ok ? 0 : 1;
}
