#pragma once

#include "DeviceSide.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// The vek-emulator program on the bench's JACK server. Its log goes to a
// file, so that the bench reads nothing while it measures.
class JackDeviceSide : public DeviceSide
{
public:
    JackDeviceSide(const QProcessEnvironment& environment, const QStringList& arguments);
    ~JackDeviceSide() override;

    bool start(QString* why) override;
    qint64 mark() override;
    int messagesBetween(qint64 from, qint64 to) override;

    // Ends the emulator (SIGTERM, then SIGKILL after a bound), so that its
    // ports go away; the log stays until this object goes.
    void stop();
    // Whether the emulator still runs; notices an end that nobody waited for
    // yet (without an event loop QProcess learns of it only when asked).
    bool isRunning();
    // How it ended, once it has: "exit 0", "signal 6".
    QString ending() const;
    bool crashed() const { return emulator.exitStatus() == QProcess::CrashExit; }
    QString logFile() const { return logPath; }
    // Where it runs: a crash leaves its core there.
    QString directory() const { return dir.path(); }
    static QString program();

private:
    bool waitForLog(const QString& text, int timeoutMs);

    QStringList arguments;
    QTemporaryDir dir;
    QString logPath;
    QProcess emulator;
};
