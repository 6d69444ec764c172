#pragma once

#include "DeviceConfig.h"
#include "FaultPlan.h"

#include <QString>
#include <QStringList>

// The command line of vek-emulator: the device, its faults and the transport.
class EmulatorOptions
{
public:
    // Reads the arguments (the program name first). False with the reason
    // when one does not read; help and version requests are results too.
    bool parse(const QStringList& arguments, QString* why);
    static QString helpText();

    DeviceConfig config;
    FaultPlan faults;
    QString api = QStringLiteral("jack"); // "jack" or "alsa"
    QString logFile;
    bool newClients = false; // each showing of the ports on new clients
    bool helpRequested = false;
    bool versionRequested = false; // it carries no firmware: the program's version alone
};
