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

private:
    bool waitForLog(const QString& text, int timeoutMs);
    void stop();

    QStringList arguments;
    QTemporaryDir dir;
    QString logPath;
    QProcess emulator;
};
