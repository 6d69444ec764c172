#include "ListCommand.h"

#include "CliOptions.h"
#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "EngineIds.h"
#include "EventWriter.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Opening the ports and one version request with its time-out end well before this.
constexpr int kVersionReadLimitMs = 15000;

// The device's area versions as "BOOT 1.00, MAIN 1.00"; the reason when they cannot be read.
QString readVersions(const QString& portName)
{
    CommandManager manager;
    manager.setSearchName(portName);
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
    if (!read)
        return u"(versions not read: no reply)"_s;
    QStringList areas;
    for (const AreaVersion& area : manager.getDeviceVersions())
        areas << area.name + u' ' + area.version;
    return areas.join(u", "_s);
}

} // namespace

ExitCode runList(const CliOptions& options, EventWriter& writer)
{
    std::vector<VekDevice> devices = DeviceDirectory().vekDevices();
    // The version request looks for a device in update mode first, so with one
    // present another's versions cannot be told apart.
    const bool anyInUpdateMode
        = std::any_of(devices.begin(), devices.end(), [](const VekDevice& d) { return d.updateMode; });
    for (VekDevice& device : devices) {
        if (options.versions) {
            device.versions = device.updateMode || !anyInUpdateMode
                ? readVersions(device.port)
                : u"(versions not read while a device is in update mode)"_s;
        }
        writer.device(device);
    }
    if (devices.empty()) {
        writer.error(u"Error: VEK is not detected."_s, u"Error: VEK is not detected."_s, int(ExitCode::NotDetected), {});
        return ExitCode::NotDetected;
    }
    return ExitCode::Success;
}
