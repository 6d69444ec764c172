#pragma once

#include "CliOptions.h"
#include "ExitCode.h"

#include <QObject>

class CliFrontEnd;
class EventWriter;

// vek-update update --all: every connected device, one after another, each by
// the same run as a single update. Devices found in update mode come first.
// Ends with one row per device and the first failure's exit code.
class UpdateAllCommand : public QObject
{
    Q_OBJECT
public:
    UpdateAllCommand(const CliOptions& options, EventWriter& writer, QObject* parent = nullptr);

    ExitCode run();

    // SIGINT or SIGTERM: the device being updated takes it as a single update
    // does; the devices not yet started are left alone.
    void interrupt();

private:
    const CliOptions& options;
    EventWriter& writer;
    CliFrontEnd* current = nullptr;
    bool interrupted = false;
};
