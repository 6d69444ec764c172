#include "UpdateAllCommand.h"

#include "CliFrontEnd.h"
#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "EventKeys.h"
#include "EventWriter.h"
#include "ModelCatalogue.h"
#include "PortNameSchemes.h"
#include "SharedPorts.h"
#include "NoMidiSystem.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// One device's run inside the whole: its end is a row of the table, not the
// end of the output.
class DeviceRunWriter : public EventWriter
{
public:
    // `label` names the device among several written at the same time; empty: alone.
    DeviceRunWriter(EventWriter& to, const QString& label) : to(to), label(label) {}

    void device(const VekDevice& d) override { as([&] { to.device(d); }); }
    void port(const VekPort& p) override { as([&] { to.port(p); }); }
    void found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode) override
    {
        as([&] { to.found(inPort, outPort, backend, updateMode); });
    }
    void identified(const QString& model) override { as([&] { to.identified(model); }); }
    void versions(const QString& line, const QList<AreaVersionPair>& areas) override
    {
        as([&] { to.versions(line, areas); });
    }
    void phase(QLatin1StringView key, const QString& text) override { as([&] { to.phase(key, text); }); }
    void progress(int blocks, int total) override { as([&] { to.progress(blocks, total); }); }
    void notice(QLatin1StringView key, const QString& text) override { as([&] { to.notice(key, text); }); }
    void question(QLatin1StringView key, const QString& text) override { as([&] { to.question(key, text); }); }
    // Its outcome goes into its row; the words are said now.
    void done(QLatin1StringView, const QString& text, int) override
    {
        as([&] { to.notice(EventKeys::noticeKey(EventKeys::Notice::DeviceEnded), text); });
    }
    void error(QLatin1StringView, const QString&, const QString& detail, int, const QList<AreaVersionPair>&) override
    {
        as([&] { to.notice(EventKeys::noticeKey(EventKeys::Notice::DeviceEnded), detail); });
    }
    void summary(const std::vector<DeviceResult>& rows, int code) override { to.summary(rows, code); }

private:
    template<typename Event>
    void as(Event event)
    {
        if (!label.isEmpty())
            to.job(label);
        event();
        if (!label.isEmpty())
            to.job({});
    }

    EventWriter& to;
    QString label;
};

// Compares numbers, not text. If either version cannot be parsed the answer is false, so an
// unreadable version counts as different.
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

UpdateAllCommand::~UpdateAllCommand() = default;

void UpdateAllCommand::interrupt()
{
    interrupted = true;
    for (Job& job : running)
        job.frontEnd->interrupt();
}

ExitCode UpdateAllCommand::run()
{
    const DeviceDirectory directory;
    devices = directory.vekDevices();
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

    for (const VekDevice& d : devices) {
        DeviceResult row;
        row.model = d.model;
        row.instance = d.instance;
        row.port = d.port;
        row.outPort = d.outPort;
        rows.push_back(row);
    }
    startMore();
    if (!running.empty())
        loop.exec();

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

void UpdateAllCommand::startMore()
{
    while (next < devices.size() && running.size() < std::size_t(options.jobs) && !interrupted && !stopped)
        start(next++);
    if (running.empty())
        loop.exit();
}

bool UpdateAllCommand::start(std::size_t i)
{
    const VekDevice& device = devices[i];
    DeviceResult& row = rows[i];
    const QString updateModeName = catalogue::instancePortName(0, device.instance);
    if (!device.updateMode) {
        // A device that stays in update mode under this one's update-mode
        // name would answer in its place; those that other runs write now
        // are theirs to tell apart.
        const DeviceDirectory now;
        const QStringList writtenNow = SharedPorts::shared().livePairs();
        const auto others = [&](const QStringList& names) {
            return std::any_of(names.begin(), names.end(), [&](const QString& n) { return !writtenNow.contains(n); });
        };
        if (others(now.inputsContaining(updateModeName)) || others(now.outputsContaining(updateModeName))) {
            row.reason = u"another device stays in update mode as \"%1\""_s.arg(updateModeName);
            row.code = int(ExitCode::UpdateFailed);
            return false;
        }
    }
    Job job;
    job.device = i;
    job.options = std::make_unique<CliOptions>(options);
    // By what it shows now: a rank among the devices of its model changes
    // as the others come and go.
    job.options->port = DeviceDirectory().pinText(device);
    // Model and instance; the port as well where they do not tell it from another.
    const bool alike = std::count_if(devices.begin(), devices.end(), [&](const VekDevice& d) {
                           return d.model == device.model && d.instance == device.instance;
                       }) > 1;
    const QString label = options.jobs == 1 ? QString()
        : alike ? u"%1 %2 (%3)"_s.arg(device.model).arg(device.instance).arg(device.port)
                : u"%1 %2"_s.arg(device.model).arg(device.instance);
    job.writer = std::make_unique<DeviceRunWriter>(writer, label);
    job.frontEnd = std::make_unique<CliFrontEnd>(*job.options, *job.writer);
    job.frontEnd->setDevice(updateModeName, device.updateMode ? QString() : device.model);
    if (options.jobs > 1) {
        const auto [entry, restart] = turnsOf(device);
        job.frontEnd->setTurns(entry, restart);
    }
    CliFrontEnd* frontEnd = job.frontEnd.get();
    // Queued: the end comes from deep inside the run, which must unwind first.
    connect(frontEnd, &CliFrontEnd::finished, this, [this, frontEnd] { deviceFinished(frontEnd); },
            Qt::QueuedConnection);
    running.push_back(std::move(job));
    frontEnd->launch();
    return true;
}

// Names that carry the instance tell the devices apart while they move:
// only devices of one update-mode name enter it one after another, and each
// restarts in a turn of its own name. Names that rank the devices by their
// order tell only the model: one device enters update mode at a time, beside
// no other move, and devices of one model restart one after another. With
// both kinds of names in one run, the ranked ones move beside no other move.
std::pair<QString, QString> UpdateAllCommand::turnsOf(const VekDevice& device) const
{
    const auto named = [](const VekDevice& d) { return d.scheme == catalogue::catalogueScheme && !d.updateMode; };
    const QString every = SharedPorts::kEveryPort;
    if (named(device))
        return {catalogue::instancePortName(0, device.instance), device.searchName};
    const bool mixed = std::any_of(devices.begin(), devices.end(), named);
    return {every, mixed || device.updateMode ? every : every + device.model};
}

void UpdateAllCommand::deviceFinished(CliFrontEnd* frontEnd)
{
    const auto it = std::find_if(running.begin(), running.end(),
                                 [&](const Job& job) { return job.frontEnd.get() == frontEnd; });
    if (it == running.end())
        return;
    DeviceResult& row = rows[it->device];
    const CliFrontEnd::Record& record = frontEnd->record();
    if (!record.model.isEmpty())
        row.model = record.model;
    row.before = record.before;
    row.after = record.after;
    row.outcome = record.outcome;
    judge(&row, frontEnd->exitCodeOfRun(), record);
    stopped = stopped || (options.stopOnError && row.result == DeviceResult::Result::Failed);
    running.erase(it);
    startMore();
}
