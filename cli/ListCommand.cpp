#include "ListCommand.h"

#include "CliOptions.h"
#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "EngineIds.h"
#include "EventKeys.h"
#include "EventWriter.h"
#include "ModelCatalogue.h"
#include "NoMidiSystem.h"
#include "PortNameRecogniser.h"
#include "UpdateFile.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Opening the ports and one version request with its time-out end well before this.
constexpr int kVersionReadLimitMs = 15000;

// Reads the device's area versions into it, beside those of the file that
// its model's port names say the updater carries.
void readVersions(VekDevice* device)
{
    CommandManager manager;
    manager.setPortRecogniser(&PortNameRecogniser::shared());
    manager.setSearchName(device->searchName);
    // The version request looks for a device in update mode first: only for this one's.
    manager.setUpdateModeSearchName(catalogue::instancePortName(0, device->instance));
    QEventLoop loop;
    bool read = false;
    QObject::connect(&manager, &CommandManager::commandDone, &loop, [&](bool error, int reqId) {
        if (error || reqId == eCmd_VersionNumber) {
            read = !error;
            loop.quit();
        }
    });
    QTimer::singleShot(kVersionReadLimitMs, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &manager, [&] { manager.startTask(eTask_VersionCheck); });
    loop.exec();
    manager.closePorts();
    if (!read) {
        device->read = VekDevice::Versions::NoReply;
        return;
    }
    // A device in update mode names no model.
    const auto model = std::find(catalogue::modelNameTable.begin(), catalogue::modelNameTable.end(), device->model);
    const int modelId = int(model - catalogue::modelNameTable.begin());
    UpdateFile file;
    const bool carried = catalogue::carriesFirmware(modelId) && file.load(catalogue::updateFileTable[modelId]);
    device->read = VekDevice::Versions::Read;
    device->versions = AreaVersionPair::pair(manager.getDeviceVersions(), carried ? &file.data : nullptr);
}

} // namespace

ExitCode runList(const CliOptions& options, EventWriter& writer)
{
    const DeviceDirectory directory;
    std::vector<VekDevice> devices = directory.vekDevices();
    writer.listing(devices, options.versions);
    for (VekDevice& device : devices) {
        // One at a time; a device in update mode under this one's update-mode
        // name would answer in its place.
        const bool shadowed = !device.updateMode && std::any_of(devices.begin(), devices.end(), [&](const VekDevice& d) {
            return d.updateMode && d.instance == device.instance;
        });
        if (options.versions && shadowed)
            device.read = VekDevice::Versions::OtherInUpdateMode;
        else if (options.versions)
            readVersions(&device);
        writer.device(device);
    }
    // What else looks like a VEK, and why it makes no device: a device the
    // known naming schemes miss shows here, to be chosen with --port.
    for (const VekPort& port : directory.strayVekPorts())
        writer.port(port);
    // A system that could not be reached (no server, a server that holds its
    // clients without an answer, no sequencer device) is left out of the
    // listing: said, so that its missing ports are not taken for no device.
    for (const platform::MidiSystemStatus& system : directory.systems()) {
        if (system.state != platform::MidiSystemState::Open && !directory.noMidiSystem())
            writer.notice(EventKeys::noticeKey(EventKeys::Notice::MidiSystemUnavailable),
                          platform::midiSystemText(system));
    }
    if (directory.noMidiSystem()) {
        writer.error(EventKeys::outcomeKey(UpdateView::Outcome::NoMidiSystem), noMidiSystem::status(),
                     noMidiSystem::detail(directory.systems()), int(ExitCode::NoMidiSystem), {});
        return ExitCode::NoMidiSystem;
    }
    if (devices.empty()) {
        writer.error(EventKeys::outcomeKey(UpdateView::Outcome::NotDetected), u"Error: VEK is not detected."_s,
                     u"Error: VEK is not detected."_s, int(ExitCode::NotDetected), {});
        return ExitCode::NotDetected;
    }
    return ExitCode::Success;
}
