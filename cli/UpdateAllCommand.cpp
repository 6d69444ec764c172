#include "UpdateAllCommand.h"

#include "CliFrontEnd.h"
#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "EventKeys.h"
#include "EventWriter.h"
#include "ModelCatalogue.h"
#include "NoMidiSystem.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// One device's run inside the whole: its end is a row of the table, not the
// end of the output.
class DeviceRunWriter : public EventWriter
{
public:
    explicit DeviceRunWriter(EventWriter& to) : to(to) {}

    void device(const VekDevice& d) override { to.device(d); }
    void port(const VekPort& p) override { to.port(p); }
    void found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode) override
    {
        to.found(inPort, outPort, backend, updateMode);
    }
    void identified(const QString& model) override { to.identified(model); }
    void versions(const QString& line, const QList<AreaVersionPair>& areas) override { to.versions(line, areas); }
    void phase(QLatin1StringView key, const QString& text) override { to.phase(key, text); }
    void progress(int blocks, int total) override { to.progress(blocks, total); }
    void notice(QLatin1StringView key, const QString& text) override { to.notice(key, text); }
    void question(QLatin1StringView key, const QString& text) override { to.question(key, text); }
    // Its outcome goes into its row; the words are said now.
    void done(QLatin1StringView, const QString& text, int) override
    {
        to.notice(EventKeys::noticeKey(EventKeys::Notice::DeviceEnded), text);
    }
    void error(QLatin1StringView, const QString&, const QString& detail, int, const QList<AreaVersionPair>&) override
    {
        to.notice(EventKeys::noticeKey(EventKeys::Notice::DeviceEnded), detail);
    }
    void summary(const std::vector<DeviceResult>& rows, int code) override { to.summary(rows, code); }

private:
    EventWriter& to;
};

bool sameVersion(const QString& a, const QString& b)
{
    int aMajor = 0, aMinor = 0, bMajor = 0, bMinor = 0;
    return CommandManager::parseVersion(a, &aMajor, &aMinor) && CommandManager::parseVersion(b, &bMajor, &bMinor)
        && aMajor == bMajor && aMinor == bMinor;
}

// The row of a run that ended with `code`.
void judge(DeviceResult* row, ExitCode code, const CliFrontEnd::Record& record)
{
    row->code = int(code);
    switch (code) {
    case ExitCode::Success:
        if (!record.writing) {
            row->result = DeviceResult::Result::UpToDate;
        } else if (!record.file.isEmpty() && !sameVersion(record.after, record.file)) {
            // Written and restarted, but not running what was written.
            row->result = DeviceResult::Result::Failed;
            row->reason = u"came back with version %1, not %2"_s.arg(record.after, record.file);
            row->code = int(ExitCode::UpdateFailed);
        } else {
            row->result = DeviceResult::Result::Updated;
        }
        break;
    case ExitCode::DowngradeRefused:
        row->result = DeviceResult::Result::SkippedNewer;
        row->reason = u"the device's firmware is newer; --allow-downgrade writes the older one"_s;
        break;
    case ExitCode::Cancelled:
        if (!record.writing) {
            row->result = DeviceResult::Result::NotStarted;
            row->reason = u"cancelled"_s;
            break;
        }
        [[fallthrough]];
    default:
        row->result = DeviceResult::Result::Failed;
        row->reason = record.failure;
        // It keeps the others of its update-mode name from being started.
        if (record.inUpdateMode)
            row->reason += u" It stays in update mode."_s;
        break;
    }
}

} // namespace

UpdateAllCommand::UpdateAllCommand(const CliOptions& options, EventWriter& writer, QObject* parent)
    : QObject(parent)
    , options(options)
    , writer(writer)
{
}

void UpdateAllCommand::interrupt()
{
    interrupted = true;
    if (current)
        current->interrupt();
}

ExitCode UpdateAllCommand::run()
{
    const DeviceDirectory directory;
    std::vector<VekDevice> devices = directory.vekDevices();
    if (!options.port.isEmpty()) {
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [&](const VekDevice& d) {
                                         return !d.port.contains(options.port, Qt::CaseInsensitive)
                                             && !d.outPort.contains(options.port, Qt::CaseInsensitive);
                                     }),
                      devices.end());
    }
    if (devices.empty() && directory.noMidiSystem()) {
        writer.error(EventKeys::outcomeKey(UpdateView::Outcome::NoMidiSystem), noMidiSystem::status(),
                     noMidiSystem::detail(directory.systems()), int(ExitCode::NoMidiSystem), {});
        return ExitCode::NoMidiSystem;
    }
    if (devices.empty()) {
        const QString detail = options.port.isEmpty()
            ? u"Error: VEK is not detected.\nPlease check the connection and reboot this software."_s
            : u"Error: No VEK port name contains \"%1\"."_s.arg(options.port);
        writer.error(EventKeys::outcomeKey(UpdateView::Outcome::NotDetected), u"Error: VEK is not detected."_s, detail,
                     int(ExitCode::NotDetected), {});
        return ExitCode::NotDetected;
    }
    // Devices left in update mode first: while one is, another's update-mode
    // ports of the same instance could not be told from its.
    std::stable_partition(devices.begin(), devices.end(), [](const VekDevice& d) { return d.updateMode; });

    std::vector<DeviceResult> rows;
    for (const VekDevice& d : devices) {
        DeviceResult row;
        row.model = d.model;
        row.instance = d.instance;
        row.port = d.port;
        row.outPort = d.outPort;
        rows.push_back(row);
    }
    bool stopped = false;
    for (std::size_t i = 0; i < devices.size() && !interrupted && !stopped; ++i) {
        const VekDevice& device = devices[i];
        DeviceResult& row = rows[i];
        const QString updateModeName = catalogue::instancePortName(0, device.instance);
        if (!device.updateMode) {
            // A device that stays in update mode under this one's update-mode
            // name would answer in its place.
            const DeviceDirectory now;
            if (!now.inputsContaining(updateModeName).isEmpty() || !now.outputsContaining(updateModeName).isEmpty()) {
                row.reason = u"another device stays in update mode as \"%1\""_s.arg(updateModeName);
                row.code = int(ExitCode::UpdateFailed);
                continue;
            }
        }
        CliOptions one = options;
        // By what it shows now: a rank among the devices of its model changes
        // as the others come and go.
        one.port = DeviceDirectory().pinText(device);
        DeviceRunWriter deviceWriter(writer);
        CliFrontEnd frontEnd(one, deviceWriter);
        frontEnd.setDevice(updateModeName, device.updateMode ? QString() : device.model);
        current = &frontEnd;
        const ExitCode code = frontEnd.run();
        current = nullptr;
        const CliFrontEnd::Record& record = frontEnd.record();
        if (!record.model.isEmpty())
            row.model = record.model;
        row.before = record.before;
        row.after = record.after;
        row.outcome = record.outcome;
        judge(&row, code, record);
        stopped = options.stopOnError && row.result == DeviceResult::Result::Failed;
    }

    ExitCode exit = interrupted ? ExitCode::Cancelled : ExitCode::Success;
    // Rows not started because of an interrupt or --stop-on-error carry no code of their own.
    const auto firstFailure = std::find_if(rows.begin(), rows.end(), [](const DeviceResult& r) {
        return r.result != DeviceResult::Result::Updated && r.result != DeviceResult::Result::UpToDate && r.code != 0;
    });
    if (firstFailure != rows.end())
        exit = ExitCode(firstFailure->code);
    writer.summary(rows, int(exit));
    return exit;
}
