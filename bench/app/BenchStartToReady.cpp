// Start to ready: the time from the start of the updater's process until its
// Start button is enabled, against the device emulator with no reply delay.
//
// Usage: bench_app [virtual|jack|all] [--json FILE]
//
// Each run starts this program again as a child that builds the window and
// reports the moment Start becomes enabled on the system's monotonic clock;
// the parent takes the time just before it starts the child. Over virtual
// ports the child also runs the emulator in-process (its start is counted);
// over JACK the emulator is a separate process on a server of our own.
#include "DeviceRunner.h"
#include "FigureLog.h"
#include "JackServer.h"
#include "Midi.h"
#include "UpdaterDlg.h"
#include "VirtualDevicePorts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 5;
// A JACK server drops the client of a process that has ended only after its
// client time-out; a new client meanwhile waits. A user does not restart the
// updater that fast, so the runs leave the server this long to settle.
constexpr int kJackSettleMs = 6000;
constexpr int kChildTimeoutMs = 20000;
constexpr double kTargetVirtualMs = 300;
constexpr double kTargetJackMs = 120;
const char* const kChildFlag = "--child";

FigureLog figureLog;

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Signals once when the watched button becomes enabled.
class EnabledWatch : public QObject
{
public:
    explicit EnabledWatch(QPushButton* button)
        : button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == button && event->type() == QEvent::EnabledChange && button->isEnabled()) {
            std::printf("ready %.3f\n", monotonicMs());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    QPushButton* button;
};

int runChild(int argc, char** argv, bool virtualPorts)
{
    // As the program's main does: the MIDI services' clients are made while Qt starts.
    if (!virtualPorts) {
        platform::setMidiBackends(platform::kMidiBackendSystem);
        platform::prepareMidiPorts();
    }
    QApplication app(argc, argv);
    std::unique_ptr<DeviceRunner> device;
    if (virtualPorts) {
        platform::setMidiBackends(platform::kMidiBackendVirtual);
        DeviceConfig config;
        config.slot = 4;
        device = std::make_unique<DeviceRunner>(VekDevice(config), std::make_unique<VirtualDevicePorts>());
        device->setTraceSink([](const QString&) {});
        QString why;
        if (!device->start(&why)) {
            std::printf("emulator: %s\n", qPrintable(why));
            return 1;
        }
    } else {
        platform::setMidiBackends(platform::kMidiBackendSystem);
    }
    UpdaterDlg dialog;
    EnabledWatch watch(dialog.findChild<QPushButton*>(QStringLiteral("pushButton_start")));
    dialog.show();
    QTimer::singleShot(kChildTimeoutMs, [] { QCoreApplication::exit(2); });
    return app.exec();
}

// One run: milliseconds from the child's start to ready, or a negative value.
double measure(const QString& mode, const QProcessEnvironment& env)
{
    QProcess child;
    QProcessEnvironment childEnv = env;
    childEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    childEnv.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    child.setProcessEnvironment(childEnv);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const double before = monotonicMs();
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), mode});
    if (!child.waitForFinished(kChildTimeoutMs + 5000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("ready "))
            return line.mid(6).toDouble() - before;
    }
    return -1;
}

// Whether any run reached ready.
bool report(const char* label, std::vector<double> times, double target)
{
    const QString name =
        QStringLiteral("start to ready, %1").arg(QString::fromLatin1(qstrcmp(label, "jack") == 0 ? "JACK" : label));
    if (times.empty()) {
        std::printf("%-8s start to ready: no run reached ready\n", label);
        figureLog.missing(name, QStringLiteral("ms"), target);
        return false;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-8s start to ready median %.1f ms, min %.1f ms, max %.1f ms over %zu runs (target <= %.0f ms) %s\n",
                label, median, times.front(), times.back(), times.size(), target,
                median <= target ? "OK" : "SLOW");
    figureLog.add(name, median, QStringLiteral("ms"), target);
    return true;
}

std::vector<double> runs(const QString& mode, const QProcessEnvironment& env, int pauseMs = 0)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        if (i > 0 && pauseMs > 0)
            QThread::msleep(pauseMs);
        const double ms = measure(mode, env);
        if (ms >= 0)
            times.push_back(ms);
    }
    return times;
}

bool benchVirtual()
{
    return report("virtual", runs(QStringLiteral("virtual"), QProcessEnvironment::systemEnvironment()), kTargetVirtualMs);
}

bool benchJack()
{
    JackServer server;
    QString why;
    if (!server.start(&why)) {
        std::printf("jack: %s\n", qPrintable(why));
        return report("jack", {}, kTargetJackMs);
    }
    QProcess emulator;
    emulator.setProcessEnvironment(server.clientEnvironment());
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    emulator.start(QStringLiteral(VEK_EMULATOR_PATH), {QStringLiteral("--api"), QStringLiteral("jack"),
                                                       QStringLiteral("--model"), QStringLiteral("LV")});
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains("ports presented") && waited.elapsed() < 10000 && emulator.state() != QProcess::NotRunning) {
        emulator.waitForReadyRead(100);
        log += emulator.readAll();
    }
    if (!log.contains("ports presented")) {
        std::printf("jack: the emulator did not show its ports\n");
        emulator.kill();
        emulator.waitForFinished();
        return report("jack", {}, kTargetJackMs);
    }
    const bool reached =
        report("jack", runs(QStringLiteral("jack"), server.clientEnvironment(), kJackSettleMs), kTargetJackMs);
    emulator.terminate();
    if (!emulator.waitForFinished(5000)) {
        emulator.kill();
        emulator.waitForFinished();
    }
    return reached;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return runChild(argc, argv, qstrcmp(argv[2], "virtual") == 0);

    QString why;
    if (!figureLog.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_app: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    bool ok = true;
    if (which == QLatin1String("virtual") || which == QLatin1String("all"))
        ok = benchVirtual() && ok;
    if (which == QLatin1String("jack") || which == QLatin1String("all"))
        ok = benchJack() && ok;
    if (!figureLog.write(&why)) {
        std::fprintf(stderr, "bench_app: %s\n", qPrintable(why));
        ok = false;
    }
    // A run that never reached ready is a failure; a slow one is a figure.
    return ok ? 0 : 1;
}
