#include "CommandManager.h"

#include "BulkDump.h"
#include "DeviceMessages.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "NotifyEvent.h"
#include "ParameterChange.h"
#include "ReplyFormat.h"
#include "SysExDispatcher.h"
#include "Timing.h"
#include "UFAreaData.h"
#include "UFSector.h"

#include <QCoreApplication>
#include <QtDebug>

#include <array>

namespace {

// A device in update mode presents ports whose names contain this text.
const char* const kUpdateModePortName = "Arvendale VEK Series";

constexpr int kShortTimeOutMs = 5000;
constexpr int kUpdateModeTimeOutMs = 61000;
constexpr int kLongTimeOutMs = 30000;
constexpr int kSectorTimeUnitMs = 100;

enum class LogArgs { None, Area, AreaSector, AreaSectorBlock };
enum class TimeOut { None, One, Two };
enum class Duration { Fixed, EraseAndWrite, Erase, Write };
enum class Sender { None, Parameter, Bulk, Direct, PortSearch };

struct RequestRow {
    const char* log;   // nullptr: no log line
    LogArgs logArgs;
    Sender sender;
    TimeOut timeOut;
    Duration duration;
    int fixedMs;
    bool usesArea;     // reads an area or sector of the file
};

constexpr std::array<RequestRow, kCommandCount> kRequestRows = {{
    {nullptr, LogArgs::None, Sender::None, TimeOut::None, Duration::Fixed, 0, false},
    {"---> request -- eCmd_VersionNumber", LogArgs::None, Sender::Parameter, TimeOut::One, Duration::Fixed, kShortTimeOutMs, false},
    {"---> request -- eCmd_UpdateModeEntry", LogArgs::None, Sender::Parameter, TimeOut::Two, Duration::Fixed, kUpdateModeTimeOutMs, false},
    {"---> request -- eCmd_PortSearch", LogArgs::None, Sender::PortSearch, TimeOut::None, Duration::Fixed, 0, false},
    {"---> request -- eCmd_ModelName", LogArgs::None, Sender::Parameter, TimeOut::None, Duration::Fixed, 0, false},
    {"---> request -- eCmd_MetaDataTransmit area=%d", LogArgs::Area, Sender::Bulk, TimeOut::One, Duration::Fixed, kShortTimeOutMs, true},
    {"---> request -- eCmd_UpdateAreaSetting area=%d sector=%d", LogArgs::AreaSector, Sender::Parameter, TimeOut::One, Duration::Fixed, kShortTimeOutMs, true},
    {"---> request -- eCmd_UpdateDataTransmit area=%d sector=%d block=%d", LogArgs::AreaSectorBlock, Sender::Bulk, TimeOut::One, Duration::Fixed, kShortTimeOutMs, true},
    {"---> request -- eCmd_UpdateAreaStatus", LogArgs::None, Sender::None, TimeOut::One, Duration::Fixed, kLongTimeOutMs, false},
    {"---> request -- eCmd_SectorEraseAndUpdate", LogArgs::None, Sender::Parameter, TimeOut::One, Duration::EraseAndWrite, 0, true},
    {"---> request -- eCmd_ChecksumNotify", LogArgs::None, Sender::Parameter, TimeOut::One, Duration::Fixed, kLongTimeOutMs, false},
    {"---> request -- eCmd_Restart", LogArgs::None, Sender::Parameter, TimeOut::None, Duration::Fixed, 0, false},
    {"---> request -- eCmd_CompoundMetaDataTransmit", LogArgs::None, Sender::Bulk, TimeOut::One, Duration::Fixed, kShortTimeOutMs, false},
    {"---> request -- eCmd_SectorErase", LogArgs::None, Sender::Parameter, TimeOut::One, Duration::Erase, 0, true},
    {"---> request -- eCmd_SectorUpdate", LogArgs::None, Sender::Parameter, TimeOut::One, Duration::Write, 0, true},
    {nullptr, LogArgs::None, Sender::Direct, TimeOut::One, Duration::Fixed, kShortTimeOutMs, false},
}};

// Time-out of a request; a sector time that is missing or not positive gives
// no negative interval, so the time-out still fires.
int timeOutMs(const RequestRow& row, const UFSector* sector)
{
    if (row.duration == Duration::Fixed)
        return row.fixedMs;
    if (sector == nullptr)
        return kShortTimeOutMs;
    int units = 0;
    if (row.duration == Duration::EraseAndWrite)
        units = sector->eraseTime + sector->writeTime;
    else if (row.duration == Duration::Erase)
        units = sector->eraseTime;
    else
        units = sector->writeTime;
    return units > 0 ? units * kSectorTimeUnitMs : 0;
}

} // namespace

CommandManager::CommandManager(QObject* parent)
    : QObject(parent)
{
    timeOut1.setSingleShot(true);
    timeOut2.setSingleShot(true);
    connect(&timeOut1, &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&timeOut2, &QTimer::timeout, this, &CommandManager::slotTimeOut2);

    parameterChange = std::make_unique<ParameterChange>(this);
    bulkDump = std::make_unique<BulkDump>(this);
    observer = std::make_unique<MidiInDevObserver>(
        new SysExDispatcher(new ParameterChange(this), new BulkDump(this)));
    devManager = std::make_unique<MidiDevManager>();
}

CommandManager::~CommandManager()
{
    closePorts();
    devManager->releaseDevs();
    devManager.reset();
    inDev = nullptr;
    outDev = nullptr;
    observer.reset();
    bulkDump.reset();
    parameterChange.reset();
}

// ---- ports ----

namespace {
using CountFn = bool (MidiDevManager::*)(unsigned*);
using NameFn = bool (MidiDevManager::*)(unsigned, QString*);

// The lowest device whose name contains the text, ignoring case; names that
// cannot be read are skipped.
bool findPort(MidiDevManager* manager, CountFn countOf, NameFn nameOf, const QString& text, int* index)
{
    if (manager == nullptr || index == nullptr)
        return false;
    unsigned count = 0;
    (manager->*countOf)(&count);
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if (!(manager->*nameOf)(i, &name))
            continue;
        if (name.indexOf(text, 0, Qt::CaseInsensitive) != -1) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}
} // namespace

bool CommandManager::findOutPort(const QString& text, int* index)
{
    return findPort(devManager.get(), &MidiDevManager::getOutDevCount, &MidiDevManager::getOutDevName, text, index);
}

bool CommandManager::findInPort(const QString& text, int* index)
{
    return findPort(devManager.get(), &MidiDevManager::getInDevCount, &MidiDevManager::getInDevName, text, index);
}

bool CommandManager::openInPort()
{
    if (!devManager || !devManager->createInDev(static_cast<unsigned>(inDevIndex), &inDev) || inDev == nullptr)
        return false;
    if (!inDev->open())
        return false;
    inDev->addObserver(observer.get());
    return true;
}

bool CommandManager::openOutPort()
{
    if (!devManager || !devManager->createOutDev(static_cast<unsigned>(outDevIndex), &outDev) || outDev == nullptr)
        return false;
    return outDev->open();
}

void CommandManager::closePorts()
{
    if (outDev != nullptr && outDev->close()) {
        outDev = nullptr;
        outDevIndex = 0;
    }
    if (inDev != nullptr) {
        if (!inDev->close())
            return;
        inDev->removeObserver(observer.get());
        inDev = nullptr;
        inDevIndex = 0;
    }
}

bool CommandManager::searchPort()
{
    qDebug("--- searchPort");
    closePorts();
    return openDevicePorts();
}

bool CommandManager::tryPortPair(const QString& text)
{
    return findOutPort(text, &outDevIndex) && findInPort(text, &inDevIndex) && openInPort() && openOutPort();
}

bool CommandManager::openDevicePorts()
{
    closePorts();
    const QString updateModeName = QString::fromLatin1(kUpdateModePortName);
    switch (task.load()) {
    case eTask_Identify:
    case eTask_VersionCheck:
        return tryPortPair(updateModeName) || tryPortPair(searchName);
    case eTask_Update:
        return tryPortPair(updateModeName);
    case eTask_Restart:
        return tryPortPair(searchName);
    default:
        return false;
    }
}

bool CommandManager::sendMessage(const QByteArray& message)
{
    if (outDev == nullptr || message.isEmpty())
        return false;
    return outDev->send(reinterpret_cast<const unsigned char*>(message.constData()), message.size());
}

// ---- update file ----

bool CommandManager::loadUpdateFile(const QString& path)
{
    updateFile.clear();
    areaBlockOffsets.clear();
    totalBlocks = 0;
    multiArea = 0;
    if (!updateFile.load(path)) {
        updateFile.clear();
        return false;
    }
    for (UFAreaData* area : updateFile.data.areas) {
        areaBlockOffsets.append(totalBlocks);
        for (const UFSector* sector : area->sectors)
            totalBlocks += sector->blockCount;
        area->selected = true;
    }
    multiArea = updateFile.data.areas.size() > 1 ? 1 : 0;
    return true;
}

void CommandManager::clearUpdateFile()
{
    updateFile.clear();
}

// ---- requests ----

void CommandManager::requestCommand(int cmdId, int area, int sector, int block)
{
    if (cmdId < 0 || cmdId >= kCommandCount || area < 0 || sector < 0 || block < 0)
        return;
    currentCmd = cmdId;
    emit commandRequest(cmdId);

    const RequestRow& row = kRequestRows[cmdId];
    const int areaIndex = area >= 1 ? area - 1 : 0;
    const UFData& file = updateFile.data;
    const UFAreaData* areaData = areaIndex < file.areas.size() ? file.areas[areaIndex] : nullptr;
    const UFSector* sectorData =
        areaData != nullptr && sector < areaData->sectors.size() ? areaData->sectors[sector] : nullptr;

    switch (row.logArgs) {
    case LogArgs::None:
        if (row.log != nullptr)
            qDebug("%s", row.log);
        break;
    case LogArgs::Area:
        qDebug(row.log, areaIndex);
        break;
    case LogArgs::AreaSector:
        qDebug(row.log, areaIndex, sector);
        break;
    case LogArgs::AreaSectorBlock:
        qDebug(row.log, areaIndex, sector, block);
        break;
    }

    bool sent = true;
    QByteArray data;
    switch (row.sender) {
    case Sender::None:
        break;
    case Sender::PortSearch:
        if (searchPort()) {
            stopPollTimer();
            pollCmd = 0;
            handleNotify(eCmd_PortSearch, 0);
        }
        return;
    case Sender::Parameter:
        data = DeviceMessages::requestData(file, cmdId, areaIndex, sector, block);
        sent = !(DeviceMessages::requestFormat(cmdId)->needsData && data.isEmpty());
        if (sent)
            parameterChange->sendRequest(cmdId, data);
        break;
    case Sender::Bulk:
        data = DeviceMessages::requestData(file, cmdId, areaIndex, sector, block);
        sent = !data.isEmpty();
        if (sent)
            bulkDump->sendRequest(cmdId, data);
        break;
    case Sender::Direct:
        sendMessage(DeviceMessages::modelIdMessage());
        break;
    }
    // A request with nothing to send still arms its time-out: the step then
    // fails instead of waiting for a reply that cannot come.
    if (!sent)
        qWarning("  request %d: nothing to send (area=%d sector=%d block=%d)", cmdId, areaIndex, sector, block);

    const int ms = timeOutMs(row, row.usesArea ? sectorData : nullptr);
    if (row.timeOut == TimeOut::One)
        startTimeOut1(ms);
    else if (row.timeOut == TimeOut::Two)
        startTimeOut2(ms);
}

void CommandManager::startTimeOut1(int ms)
{
    qDebug("  startTimeOut1 : id=%d time=%d", currentCmd, ms);
    timeOut1Cmd = currentCmd;
    timeOut1.stop();
    timeOut1.start(platform::scaledMs(ms));
}

void CommandManager::startTimeOut2(int ms)
{
    qDebug("  startTimeOut2 : id=%d time=%d", currentCmd, ms);
    timeOut2Cmd = eCmd_UpdateModeEntry;
    timeOut2.stop();
    timeOut2.start(platform::scaledMs(ms));
}

void CommandManager::stopPollTimer()
{
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
}

void CommandManager::slotTimeOut1()
{
    qDebug("slotTimeOut : %d\n", currentCmd);
    timeOut1.stop();
    timeOut2.stop();
    pollCmd = 0;
    stopPollTimer();
    const int cmd = timeOut1Cmd;
    const bool answered = cmd == eCmd_VersionNumber || (cmd >= eCmd_ModelName && cmd <= eCmd_ChecksumNotify)
        || (cmd >= eCmd_CompoundMetaDataTransmit && cmd <= eCmd_ModelId);
    if (answered)
        handleNotify(cmd, kTimeOutStatus);
}

void CommandManager::slotTimeOut2()
{
    qDebug("slotTimeOut2 : %d\n", currentCmd);
    timeOut1.stop();
    timeOut2.stop();
    pollCmd = 0;
    stopPollTimer();
    if (timeOut2Cmd == eCmd_UpdateModeEntry)
        handleNotify(eCmd_UpdateModeEntry, kTimeOutStatus);
}

void CommandManager::handleNotify(int cmdId, unsigned char status)
{
    Q_UNUSED(cmdId);
    Q_UNUSED(status);
    switch (processId) {
    case eProcess_None:
        qDebug("<--- notify -- eProcess_None");
        break;
    case eProcess_UpdateModeEntryRequest:
        qDebug("<--- notify -- eProcess_UpdateModeEntryRequest");
        break;
    default:
        // The task and transfer processes read their replies by their own rules.
        break;
    }
}

// ---- replies ----

void CommandManager::receiveReply(int cmdId, const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || cmdId < 0 || cmdId >= kCommandCount)
        return;
    if (ReplyFormat::replyLength(cmdId) == ReplyFormat::kNoDecoder)
        return;
    // While an update runs the version list of the device stays as it was.
    const bool readVersionEntries = task.load() != eTask_Update;
    DeviceReply reply = ReplyFormat::decode(cmdId, data, length, readVersionEntries);

    // The reply is queued and its event posted under one lock, so the queue
    // keeps the order in which the events arrive.
    std::lock_guard<std::mutex> lock(pendingMutex);
    auto* event = new NotifyEvent(reply.cmdId, reply.status);
    pendingReplies.push_back({event, std::move(reply)});
    QCoreApplication::postEvent(this, event);
}

bool CommandManager::takePendingReply(const QEvent* event, DeviceReply* reply)
{
    // Called with pendingMutex held. Entries before the event's own belong to
    // events that were never delivered.
    for (auto it = pendingReplies.begin(); it != pendingReplies.end(); ++it) {
        if (it->event == event) {
            *reply = std::move(it->reply);
            pendingReplies.erase(pendingReplies.begin(), it + 1);
            return true;
        }
    }
    return false;
}

void CommandManager::applyReply(const DeviceReply& reply)
{
    replyStatus = reply.status;
    if (reply.versions)
        deviceVersions = *reply.versions;
    if (reply.modelName)
        deviceModelName = *reply.modelName;
    if (reply.modelId)
        modelId = *reply.modelId;
    if (reply.echoedSector)
        replyFields.echoedSector = *reply.echoedSector;
    if (reply.echoedBlock)
        replyFields.echoedBlock = *reply.echoedBlock;
    if (reply.reportedSector)
        replyFields.reportedSector = *reply.reportedSector;
    if (reply.reportedValue32)
        replyFields.reportedValue32 = *reply.reportedValue32;
    if (reply.reportedValue8)
        replyFields.reportedValue8 = *reply.reportedValue8;
}

void CommandManager::customEvent(QEvent* event)
{
    if (event == nullptr)
        return;
    int cmdId = 0;
    unsigned char result = 0;
    DeviceReply decoded;
    bool haveDecoded = false;
    {
        // The event was made under this lock on the callback thread.
        std::lock_guard<std::mutex> lock(pendingMutex);
        if (event->type() != NotifyEvent::kType)
            return;
        const auto* notify = static_cast<const NotifyEvent*>(event);
        cmdId = notify->cmdId;
        result = notify->result;
        haveDecoded = takePendingReply(event, &decoded);
    }
    if (haveDecoded)
        applyReply(decoded);
    else
        replyStatus = result;

    if (cmdId == eCmd_ModelName) {
        pollCmd = 0;
        stopPollTimer();
    } else if (cmdId == eCmd_UpdateModeEntry) {
        qDebug("  stopTimeOut2 : id=%d ", currentCmd);
        timeOut2Cmd = 0;
        timeOut2.stop();
    } else {
        qDebug("  stopTimeOut1 : id=%d", currentCmd);
        timeOut1Cmd = 0;
        timeOut1.stop();
    }
    handleNotify(cmdId, result);
}
