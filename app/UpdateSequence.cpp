#include "UpdateSequence.h"

#include "CommandManager.h"
#include "EngineIds.h"
#include "ModelCatalogue.h"
#include "PortNameRecogniser.h"
#include "SharedPorts.h"
#include "TraceCategory.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "UpdateView.h"

#include <QScopedValueRollback>
#include <QtDebug>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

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
    // A chosen device is the only one looked at: a device in update mode is
    // looked for first only when none was chosen, so it is recovered.
    manager->setUpdateModeFirst(choices.portName.isEmpty());
    if (!choices.entryTurn.isEmpty() || !choices.restartTurn.isEmpty())
        manager->sharePorts(choices.entryTurn, choices.restartTurn);
}

void UpdateSequence::slotStartSequence()
{
    if (!filesIntact()) {
        end(Outcome::Corrupted);
        return;
    }
    view.phaseChanged(UpdateView::Phase::Searching);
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
            notDetected();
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
        notDetected();
        return;
    }
    manager->setSearchName(catalogue::portNameTable[inHit]);
    traceOtherDevices(inHit, inputs, outputs);
    manager->startTask(eTask_Identify);
}

void UpdateSequence::notDetected()
{
    // No device is one thing, nowhere to look for one another: a system that
    // answered with no ports is the former.
    std::vector<platform::MidiSystemStatus> systems = manager->midiSystems();
    if (platform::anyMidiSystemOpen(systems)) {
        end(Outcome::NotDetected);
        return;
    }
    for (const platform::MidiSystemStatus& system : systems)
        qCDebug(lcVekTrace, "--- no MIDI system: %s", qPrintable(platform::midiSystemText(system)));
    end(Outcome::NoMidiSystem, std::move(systems));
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
        qCDebug(lcVekTrace, "--- %d VEK devices are connected; this run takes the first, \"%s\"", connected,
                qPrintable(QString(catalogue::portNameTable[std::size_t(taken)])));
        view.otherDevicesConnected(connected - 1);
    }
}

// The input port of a device in update mode, other than the chosen one, that
// the chosen device's update-mode name also names; empty for none. Without an
// instance of its own (a port name no scheme reads) any such device counts.
QString UpdateSequence::otherInUpdateMode() const
{
    const QString own = manager->getOpenInName();
    const QStringList inputs = manager->inPortNames();
    const QStringList outputs = manager->outPortNames();
    const PortNameRecogniser& recogniser = PortNameRecogniser::shared();
    QString updateModeName = options.updateModeName;
    if (updateModeName.isEmpty()) {
        updateModeName = QString(catalogue::updateModeSearchText);
        for (const PortNameRecogniser::Port& port : recogniser.recognise(inputs, outputs)) {
            if (!port.input || port.name != own || port.slot < 0)
                continue;
            // Already in update mode itself: its own ports are kept.
            if (port.slot == 0)
                return {};
            updateModeName = catalogue::instancePortName(0, port.instance);
        }
    }
    // Those of the devices that other runs of this process write now are theirs to tell apart.
    const QStringList othersRuns = SharedPorts::shared().livePairs(manager->portsOwnerId());
    for (int index : recogniser.portsNamedBy(updateModeName, true, inputs, outputs)) {
        if (inputs.value(index) != own && !othersRuns.contains(inputs.value(index)))
            return inputs.value(index);
    }
    return {};
}

void UpdateSequence::slotStartBtnClicked()
{
    if (busy || ended || waitingTurn)
        return;
    waitingTurn = true;
    // Beside other devices being written, this one leaves its ports in its turn.
    manager->awaitTurn(eTask_Update, [this] {
        waitingTurn = false;
        if (!ended)
            startUpdate();
    });
}

void UpdateSequence::startUpdate()
{
    if (!options.portName.isEmpty()) {
        const QString other = otherInUpdateMode();
        if (!other.isEmpty()) {
            view.otherDeviceInUpdateMode(manager->getOpenInName(), other);
            end(Outcome::OtherInUpdateMode);
            return;
        }
    }
    busy = true;
    manager->startTask(eTask_Update);
    retriesLeft = kUpdateModeRetries;
}

void UpdateSequence::slotCommandRequest(int cmdId)
{
    if (ended)
        return;
    switch (cmdId) {
    case eCmd_UpdateModeEntry:
        view.phaseChanged(UpdateView::Phase::Erasing);
        break;
    case eCmd_MetaDataTransmit:
        view.progressChanged(0, manager->getTotalBlocks());
        view.phaseChanged(UpdateView::Phase::Writing);
        break;
    case eCmd_Restart:
        view.phaseChanged(UpdateView::Phase::Rebooting);
        break;
    default:
        break;
    }
}

void UpdateSequence::slotCommandDone(bool error, int reqId, int* answer)
{
    // A late completion after the end must not re-enable Start or open a second box.
    if (ended || reqId < 0 || reqId >= kCommandCount)
        return;
    // Restored on the way out: a modal box of the front end may let another completion in.
    const QScopedValueRollback<int> handling(doneReqId, reqId);
    const DoneRow& row = kDoneTable[reqId];
    switch (error ? row.onError : row.onSuccess) {
    case Action::Nothing:
        break;
    case Action::ModelIdDone:
        if (manager->getTask() != eTask_Identify)
            end(Outcome::UpdateFailed);
        else
            modelIdentified();
        break;
    case Action::ModelIdFailed:
        end(manager->getTask() == eTask_Identify ? Outcome::Lost : Outcome::UpdateFailed);
        break;
    case Action::VersionsRead:
        versionsRead();
        break;
    case Action::VersionsFailed:
        versionsFailed();
        break;
    case Action::PortSearchFailed:
        if (manager->cannotTellDevice())
            end(Outcome::DeviceNotToldApart);
        else if (manager->getTask() == eTask_Update)
            retryUpdateMode(answer);
        else
            end(Outcome::Lost);
        break;
    case Action::ChecksumConfirmed:
        checksumConfirmed();
        break;
    case Action::Lost:
        end(Outcome::Lost);
        break;
    case Action::UpdateFailed:
        end(Outcome::UpdateFailed);
        break;
    }
}

void UpdateSequence::slotProgressChanged(int value)
{
    if (!ended)
        view.progressChanged(value, manager->getTotalBlocks());
}

void UpdateSequence::modelIdentified()
{
    const int modelId = manager->getModelId();
    if (!catalogue::carriesFirmware(modelId)) {
        end(Outcome::InvalidModel);
        return;
    }
    if (!manager->loadUpdateFile(catalogue::updateFileTable[modelId])) {
        end(Outcome::Corrupted);
        return;
    }
    view.modelIdentified(modelId, manager->getTotalBlocks());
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
                fileTexts[key] = area->version;
        }
    }
    for (const AreaVersion& entry : manager->getDeviceVersions()) {
        const int key = areaKeyOf(entry.name);
        if (key >= 0)
            deviceTexts[key] = entry.version;
    }
    deviceMainVersion = deviceTexts[kMain];
    fileMainVersion = fileTexts[kMain];
    view.versionsRead(deviceMainVersion, fileMainVersion);
}

void UpdateSequence::versionsRead()
{
    showVersions();
    switch (manager->getTask()) {
    case eTask_VersionCheck:
        offerUpdate();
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
        end(Outcome::UpdateFailed);
    else
        end(Outcome::Lost);
}

void UpdateSequence::offerUpdate()
{
    if (!manager->hasDifferentVersion()) {
        if (options.offerWhenCurrent)
            offer(UpdateView::Offer::SameFirmware);
        else
            end(Outcome::UpToDate);
        return;
    }
    // Only the main area decides between newer and older; a text that does not
    // parse counts as 0.0.
    int deviceMajor = 0, deviceMinor = 0, fileMajor = 0, fileMinor = 0;
    if (!CommandManager::parseVersion(deviceMainVersion, &deviceMajor, &deviceMinor))
        deviceMajor = deviceMinor = 0;
    // Read as the version line shows it, "V" and all, as it always was.
    if (!CommandManager::parseVersion(u'V' + fileMainVersion, &fileMajor, &fileMinor))
        fileMajor = fileMinor = 0;
    const bool newer = fileMajor > deviceMajor || (fileMajor == deviceMajor && fileMinor > deviceMinor);
    if (newer)
        offer(UpdateView::Offer::NewerFirmware);
    else if (view.ask(UpdateView::Question::Downgrade))
        offer(UpdateView::Offer::Downgrade);
    else
        end(Outcome::DowngradeDeclined);
}

void UpdateSequence::retryUpdateMode(int* answer)
{
    if (retriesLeft <= 0) {
        end(Outcome::Lost);
        return;
    }
    // Still present under its normal name, the device never left normal
    // operation: its request may have been lost on the way, and one lost
    // message must not end an update that has written nothing. It is asked
    // again within the same budget.
    int device = -1;
    if (manager->findInPort(manager->getSearchName(), &device))
        qCDebug(lcVekTrace, "--- still under its normal name: update mode asked again");
    if (answer)
        *answer = 1;
    --retriesLeft;
}

void UpdateSequence::checksumConfirmed()
{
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
    if (catalogue::isModelSlot(manager->getModelId()) && manager->getModelId() > 0)
        manager->setModelSearchName(catalogue::portNameTable[std::size_t(manager->getModelId())]);
    manager->awaitTurn(eTask_Restart, [this] {
        if (!ended)
            manager->startTask(eTask_Restart);
    });
}

void UpdateSequence::restartConfirmed()
{
    manager->clearUpdateFile();
    view.phaseChanged(UpdateView::Phase::Completed);
    end(Outcome::Completed);
}

void UpdateSequence::offer(UpdateView::Offer why)
{
    // Never once an update runs.
    if (!busy)
        view.updateOffered(why);
}

void UpdateSequence::end(Outcome outcome, std::vector<platform::MidiSystemStatus> systems)
{
    if (ended)
        return;
    ended = outcome;
    manager->endTurn();
    // Busy until the front end returns: a modal box of the end leaves closing refused.
    view.runEnded({outcome, doneReqId, manager->midiServerGone(), std::move(systems)});
    busy = false;
}
