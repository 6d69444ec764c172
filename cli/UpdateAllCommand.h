#pragma once

#include "CliOptions.h"
#include "EventWriter.h"
#include "ExitCode.h"

#include <QEventLoop>
#include <QObject>

#include <memory>
#include <utility>
#include <vector>

class CliFrontEnd;

// vek-update update --all: every connected device, each by the same run as a
// single update; one after another, or with --jobs up to N at the same time.
// Devices found in update mode come first. Ends with one row per device and
// the first failure's exit code.
class UpdateAllCommand : public QObject
{
    Q_OBJECT
public:
    UpdateAllCommand(const CliOptions& options, EventWriter& writer, QObject* parent = nullptr);
    ~UpdateAllCommand() override;

    ExitCode run();

    // SIGINT or SIGTERM: each device being updated takes it as a single
    // update does; the devices not yet started are left alone.
    void interrupt();

private:
    struct Job {
        std::size_t device = 0;
        std::unique_ptr<CliOptions> options; // the front end keeps a reference
        std::unique_ptr<EventWriter> writer;
        std::unique_ptr<CliFrontEnd> frontEnd;
    };
    void startMore();
    // False when the device was not started; its row says why.
    bool start(std::size_t device);
    void deviceFinished(CliFrontEnd* frontEnd);
    // The turn keys of its update-mode entry and of its restart (SharedPorts).
    std::pair<QString, QString> turnsOf(const VekDevice& device) const;

    const CliOptions& options;
    EventWriter& writer;
    std::vector<VekDevice> devices;
    std::vector<DeviceResult> rows;
    std::vector<Job> running;
    std::size_t next = 0;
    bool interrupted = false;
    bool stopped = false;
    QEventLoop loop;
};
