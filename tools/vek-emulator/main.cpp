// vek-emulator: a VEK device on the system's MIDI.
#include "DeviceRunner.h"
#include "EmulatorOptions.h"
#include "RtMidiDevicePorts.h"
#include "SignalWatcher.h"
#include "VekVersion.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EmulatorOptions options;
    QString why;
    if (!options.parse(app.arguments(), &why)) {
        std::fprintf(stderr, "vek-emulator: %s\nTry vek-emulator --help.\n", qPrintable(why));
        return 2;
    }
    if (options.helpRequested) {
        std::fputs(qPrintable(EmulatorOptions::helpText()), stdout);
        return 0;
    }
    if (options.versionRequested) {
        std::fputs(vek::versionLine("vek-emulator").c_str(), stdout);
        return 0;
    }
    QFile logFile(options.logFile);
    if (!options.logFile.isEmpty() && !logFile.open(QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "vek-emulator: cannot open log %s: %s\n", qPrintable(options.logFile),
                     qPrintable(logFile.errorString()));
        return 2;
    }
    const auto log = [&](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
        if (logFile.isOpen()) {
            logFile.write(bytes);
            logFile.flush();
        }
    };

    VekDevice device(options.config, options.faults);
    const auto api = options.api == QLatin1String("alsa") ? RtMidiDevicePorts::Api::Alsa : RtMidiDevicePorts::Api::Jack;
    auto ports = std::make_unique<RtMidiDevicePorts>(api);
    ports->setNewClients(options.newClients);
    DeviceRunner runner(device, std::move(ports));
    runner.setTraceSink(log);
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [&](int number) {
        log(QStringLiteral("signal %1: releasing the ports").arg(number));
        runner.stop();
        app.quit();
    });
    log(QStringLiteral("%1 instance %2, areas:%3, on %4")
            .arg(options.config.modelName())
            .arg(options.config.instance)
            .arg([&] {
                QString areas;
                for (const DeviceConfig::Area& a : options.config.areas)
                    areas += QStringLiteral(" %1 %2").arg(a.name, a.version);
                return areas;
            }(), options.api));
    for (const QString& fault : options.faults.describe())
        log(QStringLiteral("fault: ") + fault);
    if (!runner.start(&why)) {
        std::fprintf(stderr, "vek-emulator: %s\n", qPrintable(why));
        return 1;
    }
    const int code = app.exec();
    runner.stop();
    RtMidiDevicePorts::closeIdleOutputs();
    return code;
}
