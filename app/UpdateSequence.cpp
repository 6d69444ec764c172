#include "UpdateSequence.h"

#include "CommandManager.h"
#include "EngineIds.h"
#include "ModelCatalogue.h"
#include "PortNameRecogniser.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "UpdateView.h"
#include "WindowsVersion.h"

#include <QtDebug>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

const QString UpdateSequence::kNewFirmware = u"New firmware is available."_s;
const QString UpdateSequence::kLatestInstalled = u"The latest firmware is already installed."_s;
const QString UpdateSequence::kErasing = u"Erasing..."_s;
const QString UpdateSequence::kWriting = u"Writing..."_s;
const QString UpdateSequence::kRebooting = u"Rebooting..."_s;
const QString UpdateSequence::kCompleted = u"Completed!"_s;
const QString UpdateSequence::kDowngradeQuestion = u"Do you want to execute the downgrade of the firmware version?"_s;
const QString UpdateSequence::kDriverNotice =
    u"Click [OK] after finishing installation of the driver\nif the \"Found New Hardware Wizard\" was displayed."_s;
const QString UpdateSequence::kPleaseWait = u"Please wait until the update process is complete."_s;

namespace {

struct ReportText {
    QLatin1StringView status;
    QLatin1StringView box;
};

// Indexed by UpdateSequence::Report.
constexpr std::array<ReportText, 5> kReports{{
    {"Error: Update data is corrupted."_L1, "Error: Update data is corrupted."_L1},
    {"Error: VEK is not detected."_L1,
     "Error: VEK is not detected.\nPlease check the connection and reboot this software."_L1},
    {"Error: Communication with VEK was lost."_L1,
     "Error: Communication with VEK was lost.\nPlease check the connection and reboot this software."_L1},
    {"Error: Invalid model ID detected."_L1, "Error: Invalid model ID detected."_L1},
    {"Error: Update failed."_L1,
     "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again."_L1},
}};

// Indexed by UpdateSequence::Report.
constexpr std::array<UpdateSequence::Outcome, 5> kReportOutcomes{
    UpdateSequence::Outcome::Corrupted,    UpdateSequence::Outcome::NotDetected,
    UpdateSequence::Outcome::Lost,         UpdateSequence::Outcome::InvalidModel,
    UpdateSequence::Outcome::UpdateFailed,
};

// Area keys of the version line, in key order.
enum AreaKey { kBoot, kMain, kDice, kAreaKeyCount };
constexpr std::array<QLatin1StringView, kAreaKeyCount> kAreaKeys{"boot"_L1, "main"_L1, "dice"_L1};

int areaKeyOf(const QString& name)
{
    for (int key = 0; key < kAreaKeyCount; ++key) {
        if (name.compare(kAreaKeys[key], Qt::CaseInsensitive) == 0)
            return key;
    }
    return -1;
}

constexpr int kUpdateModeRetries = 3;

// What a finished request leads to.
enum class Action {
    Nothing,
    ModelIdDone,      // identified; out of turn the update failed
    ModelIdFailed,    // lost while identifying, else the update failed
    VersionsRead,
    VersionsFailed,   // lost unless the device answered (update and restart)
    PortSearchFailed, // a retry while entering update mode, else lost
    ChecksumConfirmed,
    Lost,
    UpdateFailed,
};

struct DoneRow {
    Action onSuccess;
    Action onError;
};

// Indexed by request number. Requests 2 and 11 expect no report of their own,
// and 4, 12, 13 and 14 fail only inside an update: every failure ends the run.
constexpr std::array<DoneRow, kCommandCount> kDoneTable{{
    /* 0 */ {Action::Nothing, Action::Nothing},
    /* 1 eCmd_VersionNumber */ {Action::VersionsRead, Action::VersionsFailed},
    /* 2 eCmd_UpdateModeEntry */ {Action::Nothing, Action::UpdateFailed},
    /* 3 eCmd_PortSearch */ {Action::Nothing, Action::PortSearchFailed},
    // The device took the update-mode request but stopped answering before
    // anything was written.
    /* 4 eCmd_ModelName */ {Action::Nothing, Action::Lost},
    /* 5 eCmd_MetaDataTransmit */ {Action::Nothing, Action::UpdateFailed},
    /* 6 eCmd_UpdateAreaSetting */ {Action::Nothing, Action::UpdateFailed},
    /* 7 eCmd_UpdateDataTransmit */ {Action::Nothing, Action::UpdateFailed},
    /* 8 eCmd_UpdateAreaStatus */ {Action::Nothing, Action::UpdateFailed},
    /* 9 eCmd_SectorEraseAndUpdate */ {Action::Nothing, Action::UpdateFailed},
    /* 10 eCmd_ChecksumNotify */ {Action::ChecksumConfirmed, Action::UpdateFailed},
    /* 11 eCmd_Restart */ {Action::Nothing, Action::Lost},
    /* 12 eCmd_CompoundMetaDataTransmit */ {Action::Nothing, Action::UpdateFailed},
    /* 13 eCmd_SectorErase */ {Action::Nothing, Action::UpdateFailed},
    /* 14 eCmd_SectorUpdate */ {Action::Nothing, Action::UpdateFailed},
    /* 15 eCmd_ModelId */ {Action::ModelIdDone, Action::ModelIdFailed},
}};

// The instance of an update-mode port name: "Arvendale VEK Series-1" is
// instance 1, "Arvendale VEK Series k-1" instance k. 0 for any other name.
int updateModeInstance(const QString& name)
{
    const int index = catalogue::portNameIndexOf(name);
    if (index < 0 || name.size() != catalogue::portNameTable[index].size()
        || catalogue::slotOfPortName(catalogue::portNameTable[index]) != 0)
        return 0;
    return catalogue::instanceOfPortName(catalogue::portNameTable[index]);
}

} // namespace

UpdateSequence::UpdateSequence(UpdateView& view, QObject* parent)
    : QObject(parent)
    , view(view)
    , manager(new CommandManager(this))
{
    // Every search of the run knows the device's ports by the same names.
    manager->setPortRecogniser(&PortNameRecogniser::shared());
    connect(manager, &CommandManager::commandRequest, this, &UpdateSequence::slotCommandRequest,
            Qt::DirectConnection);
    // Direct, so a retry written through the result pointer is read when the emit returns.
    connect(manager, &CommandManager::commandDone, this, &UpdateSequence::slotCommandDone,
            Qt::DirectConnection);
    connect(manager, &CommandManager::progressValueChanged, this, &UpdateSequence::slotProgressChanged,
            Qt::DirectConnection);
}

UpdateSequence::~UpdateSequence() = default;

void UpdateSequence::setOptions(const Options& choices)
{
    options = choices;
    manager->setUpdateModeSearchName(choices.updateModeName);
}

bool UpdateSequence::requestClose()
{
    if (!busy)
        return true;
    view.warning(kPleaseWait);
    return false;
}

void UpdateSequence::slotStartSequence()
{
    if (!filesIntact()) {
        report(Report::Corrupted);
        return;
    }
    findDevice();
}

bool UpdateSequence::filesIntact()
{
    for (std::size_t slot = 1; slot < catalogue::modelSlotCount; ++slot) {
        UpdateFile file;
        if (!file.load(catalogue::updateFileTable[slot]))
            return false;
    }
    return true;
}

void UpdateSequence::findDevice()
{
    if (!options.portName.isEmpty()) {
        int device = -1;
        if (!manager->findInPort(options.portName, &device) || !manager->findOutPort(options.portName, &device)) {
            report(Report::NotDetected);
            return;
        }
        manager->setSearchName(options.portName);
        manager->startTask(eTask_Identify);
        return;
    }
    // The first catalogue name that finds a port, walked once per direction,
    // on one reading of the ports: a system's listing can take milliseconds.
    const QStringList inputs = manager->inPortNames();
    const QStringList outputs = manager->outPortNames();
    const PortNameRecogniser& recogniser = PortNameRecogniser::shared();
    const auto firstHit = [&](bool input) {
        for (std::size_t i = 0; i < catalogue::portNameCount; ++i) {
            if (recogniser.findPort(catalogue::portNameTable[i], input, inputs, outputs) >= 0)
                return int(i);
        }
        return -1;
    };
    const int inHit = firstHit(true);
    const int outHit = firstHit(false);
    if (inHit < 0 || outHit < 0 || inHit != outHit) {
        report(Report::NotDetected);
        return;
    }
    manager->setSearchName(catalogue::portNameTable[inHit]);
    traceOtherDevices(inHit, inputs, outputs);
    manager->startTask(eTask_Identify);
}

void UpdateSequence::traceOtherDevices(int taken, const QStringList& inputs, const QStringList& outputs)
{
    // One device per run; the others are only named in the trace.
    int connected = 0;
    const PortNameRecogniser& recogniser = PortNameRecogniser::shared();
    for (QLatin1StringView text : catalogue::portNameTable) {
        if (recogniser.findPort(text, true, inputs, outputs) >= 0
            && recogniser.findPort(text, false, inputs, outputs) >= 0)
            ++connected;
    }
    if (connected > 1) {
        qDebug("--- %d VEK devices are connected; this run takes the first, \"%s\"", connected,
               qPrintable(QString(catalogue::portNameTable[std::size_t(taken)])));
    }
}

void UpdateSequence::slotStartBtnClicked()
{
    if (busy || finished)
        return;
    view.showUpdating();
    busy = true;
    manager->startTask(eTask_Update);
    retriesLeft = kUpdateModeRetries;
}

void UpdateSequence::slotCommandRequest(int cmdId)
{
    if (finished)
        return;
    switch (cmdId) {
    case eCmd_UpdateModeEntry:
        view.showStatus(kErasing);
        setProgressRange(0, 0);
        break;
    case eCmd_MetaDataTransmit:
        setProgressRange(0, manager->getTotalBlocks());
        setProgressValue(0);
        view.showStatus(kWriting);
        view.startBlink();
        break;
    case eCmd_Restart:
        view.showStatus(kRebooting);
        setProgressRange(0, 0);
        if (manager->getTask() == eTask_Restart) {
            view.showVersionLine(fileMainVersion);
            view.startBlink();
        }
        break;
    default:
        break;
    }
}

void UpdateSequence::slotCommandDone(bool error, int reqId, int* result)
{
    // A late completion after the end must not re-enable Start or open a second box.
    if (finished || reqId < 0 || reqId >= kCommandCount)
        return;
    const DoneRow& row = kDoneTable[reqId];
    switch (error ? row.onError : row.onSuccess) {
    case Action::Nothing:
        break;
    case Action::ModelIdDone:
        if (manager->getTask() != eTask_Identify)
            report(Report::UpdateFailed);
        else
            modelIdentified();
        break;
    case Action::ModelIdFailed:
        report(manager->getTask() == eTask_Identify ? Report::Lost : Report::UpdateFailed);
        break;
    case Action::VersionsRead:
        versionsRead();
        break;
    case Action::VersionsFailed:
        versionsFailed();
        break;
    case Action::PortSearchFailed:
        if (manager->getTask() == eTask_Update)
            retryUpdateMode(result);
        else
            report(Report::Lost);
        break;
    case Action::ChecksumConfirmed:
        checksumConfirmed();
        break;
    case Action::Lost:
        report(Report::Lost);
        break;
    case Action::UpdateFailed:
        report(Report::UpdateFailed);
        break;
    }
}

void UpdateSequence::slotProgressChanged(int value)
{
    if (!finished)
        setProgressValue(value);
}

void UpdateSequence::modelIdentified()
{
    const int modelId = manager->getModelId();
    if (!catalogue::isModelSlot(modelId)) {
        report(Report::InvalidModel);
        return;
    }
    if (!manager->loadUpdateFile(catalogue::updateFileTable[modelId])) {
        report(Report::Corrupted);
        return;
    }
    view.showModel(catalogue::modelIconTable[modelId], catalogue::modelNameTable[modelId]);
    manager->startTask(eTask_VersionCheck);
}

void UpdateSequence::showVersions()
{
    std::array<QString, kAreaKeyCount> fileTexts;
    std::array<QString, kAreaKeyCount> deviceTexts;
    if (manager->hasDifferentVersion()) {
        for (const UFAreaData* area : manager->getUpdateFile().data.areas) {
            const int key = areaKeyOf(area->areaName);
            if (key >= 0)
                fileTexts[key] = u'V' + area->version;
        }
    }
    for (const AreaVersion& entry : manager->getDeviceVersions()) {
        const int key = areaKeyOf(entry.name);
        if (key >= 0)
            deviceTexts[key] = entry.version;
    }
    deviceMainVersion = deviceTexts[kMain];
    fileMainVersion = fileTexts[kMain];
    QString line = deviceMainVersion;
    if (!fileMainVersion.isEmpty())
        line += " -> "_L1 + fileMainVersion;
    view.showVersionLine(line);
}

void UpdateSequence::versionsRead()
{
    showVersions();
    switch (manager->getTask()) {
    case eTask_VersionCheck:
        view.showStatus(QString());
        setProgressRange(-1, 0);
        setProgressValue(-1);
        offerUpdate();
        break;
    case eTask_Update:
        view.showStatus(QString());
        setProgressRange(-1, 0);
        setProgressValue(-1);
        break;
    case eTask_Restart:
        restartConfirmed();
        break;
    default:
        break;
    }
}

// Once writing has begun, a device that answered (with a failure, or after the
// restart with other versions than the ones written) did not lose contact.
void UpdateSequence::versionsFailed()
{
    const CommandManager::VersionRead read = manager->getVersionRead();
    const bool writing = manager->getTask() == eTask_Update || manager->getTask() == eTask_Restart;
    if (read == CommandManager::VersionRead::Mismatch
        || (writing && read == CommandManager::VersionRead::Refused))
        report(Report::UpdateFailed);
    else
        report(Report::Lost);
}

void UpdateSequence::offerUpdate()
{
    if (!manager->hasDifferentVersion()) {
        if (options.offerWhenCurrent)
            setReadyState(kLatestInstalled);
        else
            end(Outcome::UpToDate, kLatestInstalled, kLatestInstalled);
        return;
    }
    // Only the main area decides between newer and older; a text that does not
    // parse counts as 0.0.
    int deviceMajor = 0, deviceMinor = 0, fileMajor = 0, fileMinor = 0;
    if (!CommandManager::parseVersion(deviceMainVersion, &deviceMajor, &deviceMinor))
        deviceMajor = deviceMinor = 0;
    if (!CommandManager::parseVersion(fileMainVersion, &fileMajor, &fileMinor))
        fileMajor = fileMinor = 0;
    const bool newer = fileMajor > deviceMajor || (fileMajor == deviceMajor && fileMinor > deviceMinor);
    if (newer) {
        setReadyState(kNewFirmware);
    } else if (view.question(kDowngradeQuestion)) {
        setReadyState(kLatestInstalled);
    } else {
        end(Outcome::DowngradeDeclined, kLatestInstalled, QString());
    }
}

void UpdateSequence::retryUpdateMode(int* result)
{
    if (retriesLeft <= 0) {
        report(Report::Lost);
        return;
    }
    // Still present under its normal name, the device never left normal
    // operation: its request may have been lost on the way, and one lost
    // message must not end an update that has written nothing. It is asked
    // again within the same budget, and only a device that left normal
    // operation can be waiting for a driver.
    int device = -1;
    if (manager->findInPort(manager->getSearchName(), &device))
        qDebug("--- still under its normal name: update mode asked again");
    else if (platform::isWindowsXp())
        view.warning(kDriverNotice);
    if (finished)
        return;
    if (result)
        *result = 1;
    --retriesLeft;
}

void UpdateSequence::checksumConfirmed()
{
    view.stopBlink();
    // A device found in update mode comes back from the restart under its own
    // name, of the same instance. The restart search closes the ports itself,
    // so the restart request still reaches the device.
    const int instance = updateModeInstance(manager->getSearchName());
    if (instance > 0) {
        // Slot 0 has no normal name of its own.
        const QString name
            = manager->getModelId() > 0 ? catalogue::instancePortName(manager->getModelId(), instance) : QString();
        if (!name.isEmpty())
            manager->setSearchName(name);
    }
    manager->startTask(eTask_Restart);
}

void UpdateSequence::restartConfirmed()
{
    manager->clearUpdateFile();
    view.stopBlink();
    setProgressRange(0, 1);
    setProgressValue(1);
    end(Outcome::Completed, kCompleted, QString());
}

void UpdateSequence::report(Report which)
{
    const ReportText& text = kReports[std::size_t(which)];
    end(kReportOutcomes[std::size_t(which)], text.status, text.box);
}

void UpdateSequence::end(Outcome outcome, const QString& status, const QString& box)
{
    if (finished)
        return;
    finished = true;
    result = outcome;
    if (!box.isEmpty())
        view.warning(box);
    setFinishState(status);
}

bool UpdateSequence::setReadyState(const QString& text)
{
    if (busy)
        return false;
    view.showStatus(text);
    view.showReady();
    return true;
}

bool UpdateSequence::setFinishState(const QString& text)
{
    busy = false;
    view.stopBlink();
    if (progressMaximum == 0) {
        setProgressRange(0, manager->getTotalBlocks());
        setProgressValue(0);
    }
    view.showStatus(text);
    view.showFinished();
    return true;
}

void UpdateSequence::setProgressRange(int minimum, int maximum)
{
    progressMaximum = maximum;
    view.showProgressRange(minimum, maximum);
}

void UpdateSequence::setProgressValue(int value)
{
    view.showProgressValue(value);
}
