#include "CommandManager.h"

#include "BulkDump.h"
#include "CommandTable.h"
#include "DeviceMessages.h"
#include "Midi.h"
#include "MidiDevManager.h"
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
#include <QTimerEvent>
#include <QtDebug>

#include <array>
#include <optional>

namespace {

constexpr int kPortPollingMs = 3000;
constexpr int kPortPollingTicks = 5;
constexpr int kModelNamePollingMs = 1000;
constexpr int kModelNamePollingTicks = 6;
// Ports of one device appear a few at a time: one search step looks at them all.
constexpr int kPortStepMs = 5;

struct ProcessRow {
    const char* log; // process 7 prints sectorIndex and blockIndex
    int request;     // issued on entry; eCmd_None for none
};

constexpr std::array<ProcessRow, 16> kProcesses = {{
    {"\n*** process -- eProcess_None", eCmd_None},
    {"\n*** process -- eProcess_UpdateModeEntryRequest", eCmd_UpdateModeEntry},
    {"\n*** process -- eProcess_PortSearch", eCmd_None},
    {"\n*** process -- eProcess_ModelNameRequest", eCmd_None},
    {"\n*** process -- eProcess_VersionNumberRequest", eCmd_VersionNumber},
    {"\n*** process -- eProcess_MetaDataTransmit", eCmd_MetaDataTransmit},
    {"\n*** process -- eProcess_UpdateAreaSettingRequest------------------", eCmd_UpdateAreaSetting},
    {"\n*** process -- eProcess_UpdateDataTransmit sect=%d block=%d", eCmd_UpdateDataTransmit},
    {"\n*** process -- eProcess_UpdateAreaStatus", eCmd_UpdateAreaStatus},
    {"\n*** process -- eProcess_SectorEraseAndUpdateRequest", eCmd_SectorEraseAndUpdate},
    {"\n*** process -- eProcess_ChecksumNotify", eCmd_ChecksumNotify},
    {"\n*** process -- eProcess_RestartRequest", eCmd_Restart},
    {"\n*** process -- eProcess_CompoundMetaDataTransmit", eCmd_CompoundMetaDataTransmit},
    {"\n*** process -- eProcess_SectorEraseRequest", eCmd_SectorErase},
    {"\n*** process -- eProcess_SectorUpdateRequest", eCmd_SectorUpdate},
    {"\n*** process -- eProcess_ModelIdRequest", eCmd_ModelId},
}};

// Time-out of a request. A sector time that is not positive would start no
// timer (negative) or fail at once (0), so it gets the short time-out.
int timeOutMs(const CommandTable::Command& row, const UFSector* sector)
{
    using CommandTable::Duration;
    if (row.duration == Duration::Fixed)
        return row.timeOutMs;
    int units = 0;
    if (sector != nullptr) {
        if (row.duration == Duration::EraseAndWrite)
            units = sector->eraseTime + sector->writeTime;
        else if (row.duration == Duration::Erase)
            units = sector->eraseTime;
        else
            units = sector->writeTime;
    }
    return units > 0 ? units * CommandTable::kSectorTimeUnitMs : CommandTable::kShortTimeOutMs;
}

void logRequest(const CommandTable::Command& row, int areaIndex, int sector, int block)
{
    using CommandTable::LogArgs;
    if (row.log == nullptr)
        return;
    switch (row.logArgs) {
    case LogArgs::None:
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
}

} // namespace

CommandManager::CommandManager(QObject* parent)
    : QObject(parent)
{
    // Coarse timers may fire up to 5 % early; a time-out is a promise to wait.
    timeOut1.setTimerType(Qt::PreciseTimer);
    timeOut2.setTimerType(Qt::PreciseTimer);
    timeOut1.setSingleShot(true);
    timeOut2.setSingleShot(true);
    connect(&timeOut1, &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&timeOut2, &QTimer::timeout, this, &CommandManager::slotTimeOut2);
    portStep.setSingleShot(true);
    connect(&portStep, &QTimer::timeout, this, &CommandManager::slotPortStep);

    // One pair of message kinds sends the requests and reads the replies.
    parameterChange = new ParameterChange(this);
    bulkDump = new BulkDump(this);
    observer = std::make_unique<MidiInDevObserver>(new SysExDispatcher(parameterChange, bulkDump));
    devManager = std::make_unique<MidiDevManager>();
    // Told on a thread of the MIDI system: the news is queued to this thread.
    devManager->watchPorts(
        [this] { QMetaObject::invokeMethod(this, &CommandManager::portsAppeared, Qt::QueuedConnection); });
    // A service's first client takes long to make: it is made while the rest starts.
    platform::prepareMidiPorts();
}

CommandManager::~CommandManager()
{
    devManager->watchPorts({});
    closePorts();
    devManager->releaseDevs();
    devManager.reset();
    inDev = nullptr;
    outDev = nullptr;
    observer.reset();
    parameterChange = nullptr;
    bulkDump = nullptr;
}

bool CommandManager::sendMessage(const QByteArray& message)
{
    if (outDev == nullptr || message.isEmpty())
        return false;
    return outDev->send(reinterpret_cast<const unsigned char*>(message.constData()), message.size());
}

// ---- requests ----

void CommandManager::requestCommand(int cmdId, int area, int sector, int block)
{
    issueRequest(cmdId, area, sector, block);
}

// False when the request needs a message and there is nothing to send.
bool CommandManager::issueRequest(int cmdId, int area, int sector, int block)
{
    using CommandTable::Form;
    const CommandTable::Command* row = CommandTable::command(cmdId);
    if (row == nullptr || area < 0 || sector < 0 || block < 0)
        return false;
    currentCmd = cmdId;
    emit commandRequest(cmdId);

    const UFData& file = updateFile.data;
    if (row->usesSector && file.areas.isEmpty())
        return false;
    const int areaIndex = area >= 1 ? area - 1 : 0;
    logRequest(*row, areaIndex, sector, block);

    bool sent = true;
    switch (row->form) {
    case Form::None:
        if (cmdId == eCmd_PortSearch) {
            if (searchPort()) {
                stopPollTimer();
                pollCmd = 0;
                handleNotify(eCmd_PortSearch, 0);
            }
            return true;
        }
        break;
    case Form::ParameterRequest:
    case Form::ParameterChange:
        sent = parameterChange->sendRequest(cmdId, DeviceMessages::requestData(file, cmdId, areaIndex, sector, block));
        break;
    case Form::BulkDump:
        sent = bulkDump->sendRequest(cmdId, DeviceMessages::requestData(file, cmdId, areaIndex, sector, block));
        break;
    case Form::ModelId:
        sendMessage(DeviceMessages::modelIdMessage());
        break;
    }
    if (!sent) {
        qWarning("  request %d: nothing to send (area=%d sector=%d block=%d)", cmdId, areaIndex, sector, block);
        return false;
    }

    const int ms = timeOutMs(*row, row->usesSector ? sectorAt(areaIndex, sector) : nullptr);
    if (row->timeOut == CommandTable::TimeOut::One)
        startTimeOut1(ms);
    else if (row->timeOut == CommandTable::TimeOut::Two)
        startTimeOut2(ms);
    return true;
}

void CommandManager::startProcess(int p)
{
    if (p < 0 || p >= static_cast<int>(kProcesses.size()))
        return;
    const ProcessRow& row = kProcesses[static_cast<std::size_t>(p)];
    // A read entered afresh gets its whole budget; asking again keeps what is left.
    if (p != processId) {
        const CommandTable::Command* command = CommandTable::command(row.request);
        readResends = command != nullptr ? command->resends : 0;
    }
    processId = p;
    if (p == eProcess_UpdateDataTransmit)
        qDebug(row.log, sectorIndex, blockIndex);
    else
        qDebug("%s", row.log);

    switch (p) {
    case eProcess_None:
        break;
    case eProcess_PortSearch:
        startPortPolling();
        break;
    case eProcess_ModelNameRequest:
        replyMask = 0;
        startModelNamePolling();
        // The device is found: the first request goes now, as one of the count.
        --retryCount;
        requestCommand(eCmd_ModelName, 0, 0, 0);
        break;
    case eProcess_UpdateModeEntryRequest:
    case eProcess_VersionNumberRequest:
    case eProcess_RestartRequest:
    case eProcess_ModelIdRequest:
        requestCommand(row.request, 0, 0, 0);
        break;
    default: {
        // The transfer: a step with nothing to send fails at once instead of
        // waiting for a reply that cannot come.
        const int block = p == eProcess_UpdateDataTransmit ? blockIndex : 0;
        const int area = p == eProcess_UpdateAreaStatus ? 0 : areaNo;
        const int sector = p == eProcess_UpdateAreaStatus ? 0 : sectorIndex;
        if (!issueRequest(row.request, area, sector, block))
            failStep(row.request);
        break;
    }
    }
}

// ---- time-outs and the periodic timer ----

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

void CommandManager::stopAllTimers()
{
    timeOut1.stop();
    timeOut2.stop();
    portStep.stop();
    pollCmd = 0;
    stopPollTimer();
}

// New ports while a search is on: a step of the search at once, besides its
// ticks. It neither uses up the ticks nor ends the search when it finds nothing.
void CommandManager::portsAppeared()
{
    if (pollCmd == eCmd_PortSearch && processId == eProcess_PortSearch && !portStep.isActive())
        portStep.start(platform::scaledMs(kPortStepMs));
}

void CommandManager::slotPortStep()
{
    if (pollCmd != eCmd_PortSearch || processId != eProcess_PortSearch)
        return;
    qDebug("--- port search step (port notification)");
    requestCommand(eCmd_PortSearch, 0, 0, 0);
}

void CommandManager::startPortPolling()
{
    currentCmd = eCmd_PortSearch;
    pollCmd = eCmd_PortSearch;
    stopPollTimer();
    retryCount = kPortPollingTicks;
    pollTimerId = startTimer(platform::scaledMs(kPortPollingMs), Qt::PreciseTimer);
}

void CommandManager::startModelNamePolling()
{
    currentCmd = eCmd_ModelName;
    pollCmd = eCmd_ModelName;
    stopPollTimer();
    retryCount = kModelNamePollingTicks;
    pollTimerId = startTimer(platform::scaledMs(kModelNamePollingMs), Qt::PreciseTimer);
}

void CommandManager::timerEvent(QTimerEvent* event)
{
    if (event == nullptr || pollTimerId == 0 || event->timerId() != pollTimerId)
        return;
    const quint64 run = taskRun;
    const int polled = pollCmd;
    if (polled == eCmd_PortSearch)
        qDebug("--- port search step (tick)");
    if (polled == eCmd_ModelName || polled == eCmd_PortSearch)
        requestCommand(polled, 0, 0, 0);
    // The countdown belongs to the search that is on now: a port search that
    // ended on this tick leaves the model-name search with its whole count
    // (as a search ended by a port notification does), or no search at all
    // (and the next request's time-out stays).
    if (run != taskRun || pollCmd == 0 || pollCmd != polled)
        return;
    if (retryCount > 0)
        --retryCount;
    if (retryCount == 0) {
        timeOut1.stop();
        timeOut2.stop();
        pollCmd = 0;
        stopPollTimer();
        handleNotify(polled, kTimeOutStatus);
    }
}

void CommandManager::slotTimeOut1()
{
    qDebug("slotTimeOut : %d\n", currentCmd);
    const int cmd = timeOut1Cmd;
    timeOut1Cmd = 0;
    // A time-out that no step waits for any more ends nothing else.
    if (!readsReply(cmd, kTimeOutStatus))
        return;
    stopAllTimers();
    handleNotify(cmd, kTimeOutStatus);
}

void CommandManager::slotTimeOut2()
{
    qDebug("slotTimeOut2 : %d\n", currentCmd);
    const int cmd = timeOut2Cmd;
    timeOut2Cmd = 0;
    if (cmd != eCmd_UpdateModeEntry || !readsReply(cmd, kTimeOutStatus))
        return;
    stopAllTimers();
    handleNotify(cmd, kTimeOutStatus);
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
    if (!reply.confirms) {
        qDebug("  reply %d too short to hold its status: ignored", cmdId);
        return;
    }
    auto* event = new NotifyEvent(std::move(reply));
    repliesPosted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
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

// Whether the current process waits for this reply (or this time-out).
bool CommandManager::readsReply(int cmdId, unsigned char status) const
{
    switch (processId) {
    case eProcess_PortSearch:
        return cmdId == eCmd_PortSearch;
    case eProcess_ModelNameRequest:
        return cmdId == eCmd_ModelName || cmdId == eCmd_UpdateModeEntry;
    case eProcess_VersionNumberRequest:
        return cmdId == eCmd_VersionNumber;
    case eProcess_CompoundMetaDataTransmit:
        return cmdId == eCmd_CompoundMetaDataTransmit && multiArea == 1;
    case eProcess_ModelIdRequest:
        return cmdId == eCmd_ModelId || status != 0;
    case eProcess_MetaDataTransmit:
    case eProcess_UpdateAreaSettingRequest:
    case eProcess_UpdateDataTransmit:
    case eProcess_UpdateAreaStatus:
    case eProcess_SectorEraseAndUpdateRequest:
    case eProcess_ChecksumNotify:
    case eProcess_SectorEraseRequest:
    case eProcess_SectorUpdateRequest:
        // These processes share their numbers with their requests.
        return cmdId == processId;
    default:
        // No step waits in eProcess_None, eProcess_UpdateModeEntryRequest or
        // eProcess_RestartRequest.
        return false;
    }
}

void CommandManager::customEvent(QEvent* event)
{
    repliesPosted.load(std::memory_order_acquire);
    if (event == nullptr || event->type() != NotifyEvent::kType)
        return;
    const auto* notify = dynamic_cast<const NotifyEvent*>(event);
    if (notify == nullptr)
        return;
    const int cmdId = notify->cmdId;
    // A reply to a request sent before the one in flight (it came after its
    // time-out) confirms nothing now, and the time-out keeps running.
    if (readsReply(cmdId, notify->result) && isStale(notify->reply))
        return;
    applyReply(notify->reply);

    // Only a reply that the current step reads ends its guard: a stray or late
    // one must not leave a request without its time-out.
    if (readsReply(cmdId, notify->result)) {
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
    }
    handleNotify(cmdId, notify->result);
}

bool CommandManager::isStale(const DeviceReply& reply) const
{
    const CommandTable::Command* row = CommandTable::command(reply.cmdId);
    if (row == nullptr)
        return false;
    std::optional<int> echoed;
    int inFlight = -1;
    switch (row->echo) {
    case CommandTable::Echo::None:
        return false;
    case CommandTable::Echo::Block:
        echoed = reply.echoedBlock;
        inFlight = blockIndex + 1;
        break;
    case CommandTable::Echo::Sector: {
        echoed = reply.echoedSector ? reply.echoedSector : reply.reportedSector;
        const UFSector* sector = sectorAt(areaNo - 1, sectorIndex);
        if (sector == nullptr)
            return false;
        inFlight = sector->number;
        break;
    }
    }
    if (!echoed || *echoed == inFlight)
        return false;
    qDebug("  stale reply %d: echoes %d, %d is in flight; ignored", reply.cmdId, *echoed, inFlight);
    return true;
}

// A request that only reads is asked again while its budget lasts.
bool CommandManager::askAgain(int p)
{
    if (readResends <= 0)
        return false;
    --readResends;
    qDebug("  asking again, %d more time(s) after this", readResends);
    startProcess(p);
    return true;
}

// A device's refusal is final; a request lost on the way costs its time-out
// and goes again while its budget lasts.
void CommandManager::failUnlessLost(int p, unsigned char status)
{
    qDebug("         --- NG");
    if (status == kTimeOutStatus && askAgain(p))
        return;
    reportFinal(true, kProcesses[static_cast<std::size_t>(p)].request);
}

void CommandManager::handleNotify(int cmdId, unsigned char status)
{
    switch (processId) {
    case eProcess_None:
        qDebug("<--- notify -- eProcess_None");
        return;
    case eProcess_UpdateModeEntryRequest:
        qDebug("<--- notify -- eProcess_UpdateModeEntryRequest");
        return;
    case eProcess_RestartRequest:
        return;
    default:
        break;
    }
    if (!readsReply(cmdId, status))
        return;
    switch (processId) {
    case eProcess_PortSearch:
        notifyPortSearch(status);
        break;
    case eProcess_ModelNameRequest:
        notifyModelName(cmdId, status);
        break;
    case eProcess_VersionNumberRequest:
        notifyVersionNumber(status);
        break;
    case eProcess_ModelIdRequest:
        notifyModelId(cmdId, status);
        break;
    default:
        notifyTransfer(cmdId, status);
        break;
    }
}

// ---- reports ----

void CommandManager::reportCommandDone(bool error, int cmdId)
{
    const quint64 run = taskRun;
    int answer = 0;
    emit commandDone(error, cmdId, &answer);
    // A retry is honoured for a failed update step only, and not once a
    // listener has started another task.
    if (!error || answer != 1 || cmdId < 1 || cmdId > eCmd_SectorUpdate || run != taskRun
        || task.load() != eTask_Update)
        return;
    if (cmdId == eCmd_UpdateModeEntry || cmdId == eCmd_Restart)
        return;
    ++taskRun;
    recoveryCount = kRecoveries;
    if (cmdId == eCmd_ChecksumNotify) {
        // The area is written again from its first sector.
        progressValue = areaBlockOffset();
        sectorIndex = 0;
        startProcess(eProcess_UpdateAreaSettingRequest);
        return;
    }
    startProcess(eProcess_UpdateModeEntryRequest);
    startProcess(eProcess_PortSearch);
}

// A step that leads on. No process reads replies while its report is out;
// false when a listener started another task meanwhile.
bool CommandManager::reportStep(int cmdId)
{
    const quint64 run = taskRun;
    processId = eProcess_None;
    reportCommandDone(false, cmdId);
    return run == taskRun;
}

void CommandManager::reportFinal(bool error, int cmdId)
{
    stopAllTimers();
    startProcess(eProcess_None);
    reportCommandDone(error, cmdId);
}

void CommandManager::failStep(int cmdId)
{
    qDebug("         --- NG");
    reportFinal(true, cmdId);
}

// The same request again while the step's budget lasts.
void CommandManager::retryStep(int p)
{
    qDebug("         --- NG");
    if (retryCount > 0) {
        --retryCount;
        startProcess(p);
    } else {
        reportFinal(true, p);
    }
}
