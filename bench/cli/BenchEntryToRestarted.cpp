// From the update-mode entry to the versions read after the restart: the wall
// time of that part of a whole update against the vek-emulator process on a
// JACK server of our own, its update-mode entry and restart each taking
// 0.5 s, divided by what cannot be avoided: the two times the device is away
// (from the request that sends it away until its ports are open again, its
// own closing and re-opening included), one output pass for each message
// between them but the last, and a server cycle after each re-opening for the
// first message to leave in. Measured for vek-update and for the window, and
// printed for the least host, whose figure the target is set from; the times
// come from the emulator's log, so all are timed alike.
//
// Usage: bench_entry_to_restarted [cli|window|all] [--json FILE]
#include "EmulatorLog.h"
#include "FigureLog.h"
#include "JackDeviceSide.h"
#include "JackServer.h"
#include "Midi.h"
#include "MidiOutThread.h"
#include "UpdaterDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The least host scores about 1.005 here.
constexpr double kTargetRatio = 1.03;
// The bench's server: 128 frames at 48 kHz.
constexpr double kCycleMs = 128.0 / 48.0;
constexpr int kDeviceDelayMs = 500; // the emulator's update-mode entry and restart each
constexpr int kRuns = 3;
constexpr int kRunLimitMs = 120000;
constexpr int kStopMs = 5000;
constexpr int kSettleMs = 15000;
constexpr int kJackStartAttempts = 3;
constexpr int kJackRetryPauseMs = 2000;
const char* const kChildFlag = "--window-child";
const char* const kCompleted = "Completed!";

FigureLog figureLog;

// The window of a user who presses Start as soon as it is offered; ends with
// 0 once the status reads "Completed!", 1 at any other end.
class StartPresser : public QObject
{
public:
    explicit StartPresser(UpdaterDlg* dialog)
        : button(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_start"))),
          status(dialog->findChild<QLabel*>(QStringLiteral("label_status")))
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button || event->type() != QEvent::EnabledChange || !button->isEnabled())
            return false;
        if (!pressed) {
            pressed = true;
            QTimer::singleShot(0, button, &QPushButton::click);
        } else {
            const bool completed = status != nullptr && status->text() == QLatin1String(kCompleted);
            std::printf("window: %s\n", qPrintable(status != nullptr ? status->text() : QStringLiteral("?")));
            QCoreApplication::exit(completed ? 0 : 1);
        }
        return false;
    }

private:
    QPushButton* button;
    QLabel* status;
    bool pressed = false;
};

int runWindowChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::setMidiBackends(platform::kMidiBackendSystem);
    UpdaterDlg dialog;
    StartPresser presser(&dialog);
    dialog.show();
    QTimer::singleShot(kRunLimitMs, [] { QCoreApplication::exit(2); });
    return app.exec();
}

// Runs a front end to its end; false when it did not complete.
bool runFrontEnd(const QString& frontEnd, const QProcessEnvironment& env)
{
    QProcess process;
    QProcessEnvironment childEnv = env;
    childEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    childEnv.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    process.setProcessEnvironment(childEnv);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (frontEnd == QLatin1String("cli"))
        process.start(QStringLiteral(VEK_UPDATE_PATH), {QStringLiteral("update"), QStringLiteral("--yes")});
    else if (frontEnd == QLatin1String("least"))
        process.start(QStringLiteral(VEK_LEAST_HOST_PATH), {QStringLiteral("--port"), QStringLiteral("Arvendale VEK-MX-1"),
                                                           QStringLiteral("--file"), QStringLiteral(VEK_UPDATE_FILE)});
    else
        process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
    const bool ended = process.waitForFinished(kRunLimitMs + kStopMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::printf("%s: failed (exit code %d)\n%s\n", qPrintable(frontEnd), process.exitCode(),
                    process.readAll().right(2000).constData());
        return false;
    }
    return true;
}

// One whole update; the ratio, or a negative value when it failed.
double measureOnce(const QString& frontEnd, const QProcessEnvironment& env, double* wallMs, double* floorMs)
{
    const QString ms = QString::number(kDeviceDelayMs);
    JackDeviceSide device(env, {QStringLiteral("--model"), QStringLiteral("MX"), QStringLiteral("--main-version"),
                                QStringLiteral("0.90"), QStringLiteral("--entry-ms"), ms, QStringLiteral("--restart-ms"),
                                ms});
    QString why;
    if (!device.start(&why)) {
        std::printf("%s: %s\n", qPrintable(frontEnd), qPrintable(why));
        return -1;
    }
    if (!runFrontEnd(frontEnd, env))
        return -1;
    device.stop();
    EmulatorLog log;
    EmulatorLog::Update update;
    if (!log.read(device.logFile(), &why) || !log.update(&update, &why) || update.transferMessages <= 0) {
        std::printf("%s: %s\n", qPrintable(frontEnd), qPrintable(why));
        return -1;
    }
    *wallMs = update.entryToLastReplyMs;
    *floorMs = update.awayMs + (update.presentMessages - 1) * double(MidiOutThread::kPassMs) + 2 * kCycleMs;
    return update.entryToLastReplyMs / *floorMs;
}

QString figureName(const QString& frontEnd)
{
    return QStringLiteral("update-mode entry to versions after restart, %1")
        .arg(frontEnd == QLatin1String("cli") ? QStringLiteral("vek-update") : QStringLiteral("window"));
}

bool bench(const QString& frontEnd, JackServer& jack, const QProcessEnvironment& env)
{
    const bool judged = frontEnd != QLatin1String("least");
    const QString figure = figureName(frontEnd);
    const QString unit = QStringLiteral("x floor");
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        // The server settles from the run before, as between a user's runs.
        jack.waitUntilCycling(kSettleMs);
        double wallMs = 0;
        double floorMs = 0;
        const double ratio = measureOnce(frontEnd, env, &wallMs, &floorMs);
        if (ratio < 0) {
            if (judged)
                figureLog.missing(figure, unit, kTargetRatio);
            return false;
        }
        std::printf("%-10s entry to versions after restart %.0f ms; floor %.0f ms; ratio %.3f\n", qPrintable(frontEnd),
                    wallMs, floorMs, ratio);
        std::fflush(stdout);
        ratios.push_back(ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("%-10s median ratio %.3f over %d runs (target <= %.2f) %s\n", qPrintable(frontEnd), median, kRuns,
                kTargetRatio, median <= kTargetRatio ? "ok" : "OVER");
    return !judged || figureLog.add(figure, median, unit, kTargetRatio);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && qstrcmp(argv[1], kChildFlag) == 0)
        return runWindowChild(argc, argv);
    qputenv("JACK_NO_START_SERVER", "1");
    QString why;
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_entry_to_restarted: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    if (which != QLatin1String("all") && which != QLatin1String("cli") && which != QLatin1String("window")) {
        std::fprintf(stderr, "usage: bench_entry_to_restarted [cli|window|all] [--json FILE]\n");
        return 2;
    }
    QStringList frontEnds{QStringLiteral("least")};
    if (which != QLatin1String("window"))
        frontEnds << QStringLiteral("cli");
    if (which != QLatin1String("cli"))
        frontEnds << QStringLiteral("window");
    JackServer jack;
    QTemporaryDir dir;
    bool started = false;
    for (int attempt = 0; attempt < kJackStartAttempts && !started && dir.isValid(); ++attempt) {
        started = jack.start(&why);
        if (!started)
            QThread::msleep(kJackRetryPauseMs);
    }
    bool ok = started;
    if (!started) {
        std::printf("jack: %s\n", qPrintable(why));
        for (const QString& frontEnd : frontEnds) {
            if (frontEnd != QLatin1String("least"))
                figureLog.missing(figureName(frontEnd), QStringLiteral("x floor"), kTargetRatio);
        }
    } else {
        QProcessEnvironment env = jack.clientEnvironment();
        // The updaters' lock of their own, away from any running updater's.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const QString& frontEnd : frontEnds)
            ok = bench(frontEnd, jack, env) && ok;
    }
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_entry_to_restarted: %s\n", qPrintable(why));
        ok = false;
    }
    return ok ? 0 : 1;
}
