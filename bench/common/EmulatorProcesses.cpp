/*
 * Runs one emulator process per device and learns from its log file when it is ready. start()
 * launches them in turn, waiting for each before the next, and a device's index names its log and
 * flash files. flash() reads the file back by the same index, and stop(), which the destructor
 * also calls, ends the processes but leaves the files.
 */
#include "EmulatorProcesses.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
constexpr int kPollMs = 20;

// Polls the log from its beginning on each pass; a file that cannot be opened yet just means
// another try.
bool presented(QProcess& process, const QString& log)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStartMs && process.state() != QProcess::NotRunning) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("ports presented"))
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}
} // namespace

EmulatorProcesses::EmulatorProcesses(const QProcessEnvironment& env, const QString& dir, bool withFlash)
    : env(env)
    , dir(dir)
    , withFlash(withFlash)
{
}

EmulatorProcesses::~EmulatorProcesses()
{
    stop();
}

QString EmulatorProcesses::flashFile(std::size_t i) const
{
    return dir + QStringLiteral("/flash%1.bin").arg(i);
}

bool EmulatorProcesses::start(const std::vector<QStringList>& devices)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const QString log = dir + QStringLiteral("/device%1.log").arg(i);
        // A log left by an earlier run could already hold the awaited text and make the device
        // look ready at once.
        QFile::remove(log);
        QStringList arguments = devices[i] + QStringList{QStringLiteral("--log"), log};
        if (withFlash) {
            QFile::remove(flashFile(i));
            arguments << QStringLiteral("--flash-file") << flashFile(i);
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QStringLiteral(VEK_EMULATOR_PATH), arguments);
        // Stored before the wait, so that stop() also ends a device that never showed its ports.
        processes.push_back(std::move(process));
        if (!presented(*processes.back(), log)) {
            std::printf("device %zu (%s) did not present its ports\n", i, qPrintable(devices[i].join(QLatin1Char(' '))));
            return false;
        }
    }
    return true;
}

void EmulatorProcesses::stop()
{
    // All are asked to end before any is waited for, so their shutdowns overlap.
    for (const auto& p : processes)
        p->terminate();
    for (const auto& p : processes) {
        if (!p->waitForFinished(kStopMs))
            p->kill();
        // Collects a killed process before its QProcess is destroyed; returns at once for one that
        // has already finished.
        p->waitForFinished(kStopMs);
    }
    processes.clear();
}

QByteArray EmulatorProcesses::flash(std::size_t i) const
{
    QFile file(flashFile(i));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
