#include "CommandMachine.h"

#include "CommandTable.h"
#include "DeviceMessages.h"
#include "DeviceText.h"
#include "UFAreaData.h"
#include "UFData.h"
#include "UFSector.h"
#include "VersionText.h"

#include <array>
#include <cstdarg>

namespace {

using Process = CommandMachine::Process;
using CommandTable::Command;

constexpr int kPortPollingMs = 3000;
constexpr int kPortPollingTicks = 5;
constexpr int kModelNamePollingMs = 1000;
constexpr int kModelNamePollingTicks = 6;
constexpr int kStepRetries = 2; // re-sends of one transfer step
constexpr int kRecoveries = 2;  // sector restarts after a failed area status

const char* const kNg = "         --- NG";
const QLatin1String kDiceAreaName("dice");

constexpr const Command* req(int request)
{
    return &CommandTable::kCommands[static_cast<std::size_t>(request)];
}

struct ProcessRow {
    Process process;
    const char* log;          // process 7 prints sectorIndex and blockIndex
    const Command* issues;    // the request sent on entry; nullptr for none
    const Command* reads;     // the reply it waits for; nullptr for none
    const Command* alsoReads; // a second reply it waits for
};

constexpr std::array<ProcessRow, CommandMachine::kProcessCount> kProcesses = {{
    {Process::eProcess_None, "\n*** process -- eProcess_None", nullptr, nullptr, nullptr},
    {Process::eProcess_UpdateModeEntryRequest, "\n*** process -- eProcess_UpdateModeEntryRequest",
     req(eCmd_UpdateModeEntry), nullptr, nullptr},
    // The searches issue their requests on their ticks.
    {Process::eProcess_PortSearch, "\n*** process -- eProcess_PortSearch", nullptr, req(eCmd_PortSearch), nullptr},
    {Process::eProcess_ModelNameRequest, "\n*** process -- eProcess_ModelNameRequest", nullptr, req(eCmd_ModelName),
     req(eCmd_UpdateModeEntry)},
    {Process::eProcess_VersionNumberRequest, "\n*** process -- eProcess_VersionNumberRequest",
     req(eCmd_VersionNumber), req(eCmd_VersionNumber), nullptr},
    {Process::eProcess_MetaDataTransmit, "\n*** process -- eProcess_MetaDataTransmit", req(eCmd_MetaDataTransmit),
     req(eCmd_MetaDataTransmit), nullptr},
    {Process::eProcess_UpdateAreaSettingRequest,
     "\n*** process -- eProcess_UpdateAreaSettingRequest------------------", req(eCmd_UpdateAreaSetting),
     req(eCmd_UpdateAreaSetting), nullptr},
    {Process::eProcess_UpdateDataTransmit, "\n*** process -- eProcess_UpdateDataTransmit sect=%d block=%d",
     req(eCmd_UpdateDataTransmit), req(eCmd_UpdateDataTransmit), nullptr},
    {Process::eProcess_UpdateAreaStatus, "\n*** process -- eProcess_UpdateAreaStatus", req(eCmd_UpdateAreaStatus),
     req(eCmd_UpdateAreaStatus), nullptr},
    {Process::eProcess_SectorEraseAndUpdateRequest, "\n*** process -- eProcess_SectorEraseAndUpdateRequest",
     req(eCmd_SectorEraseAndUpdate), req(eCmd_SectorEraseAndUpdate), nullptr},
    {Process::eProcess_ChecksumNotify, "\n*** process -- eProcess_ChecksumNotify", req(eCmd_ChecksumNotify),
     req(eCmd_ChecksumNotify), nullptr},
    // The device restarts without a reply.
    {Process::eProcess_RestartRequest, "\n*** process -- eProcess_RestartRequest", req(eCmd_Restart), nullptr,
     nullptr},
    {Process::eProcess_CompoundMetaDataTransmit, "\n*** process -- eProcess_CompoundMetaDataTransmit",
     req(eCmd_CompoundMetaDataTransmit), req(eCmd_CompoundMetaDataTransmit), nullptr},
    {Process::eProcess_SectorEraseRequest, "\n*** process -- eProcess_SectorEraseRequest", req(eCmd_SectorErase),
     req(eCmd_SectorErase), nullptr},
    {Process::eProcess_SectorUpdateRequest, "\n*** process -- eProcess_SectorUpdateRequest", req(eCmd_SectorUpdate),
     req(eCmd_SectorUpdate), nullptr},
    {Process::eProcess_ModelIdRequest, "\n*** process -- eProcess_ModelIdRequest", req(eCmd_ModelId),
     req(eCmd_ModelId), nullptr},
}};

constexpr bool processesInOrder()
{
    for (int i = 0; i < CommandMachine::kProcessCount; ++i) {
        if (static_cast<int>(kProcesses[static_cast<std::size_t>(i)].process) != i)
            return false;
    }
    return true;
}
// A process that sends a request waits for that request's reply, if any.
constexpr bool readsWhatItIssues()
{
    for (const ProcessRow& row : kProcesses) {
        if (row.issues != nullptr && row.reads != nullptr && row.issues != row.reads)
            return false;
        if (row.reads != nullptr && row.reads->replyForm == CommandTable::ReplyForm::None
            && row.reads->request != eCmd_PortSearch)
            return false;
    }
    return true;
}
// The steps of the transfer share their numbers with their requests, which
// reports and retries name.
constexpr bool transferStepsNamedByRequest()
{
    for (const ProcessRow& row : kProcesses) {
        const int p = static_cast<int>(row.process);
        const bool transfer = (p >= eCmd_MetaDataTransmit && p <= eCmd_ChecksumNotify)
            || (p >= eCmd_CompoundMetaDataTransmit && p <= eCmd_SectorUpdate);
        if (transfer && (row.issues == nullptr || row.issues->request != p))
            return false;
    }
    return true;
}
static_assert(processesInOrder(), "one row per process, in order");
static_assert(readsWhatItIssues(), "a process waits for the reply of the request it sends");
static_assert(transferStepsNamedByRequest(), "a transfer step is named by its request");

const ProcessRow& rowOf(Process p)
{
    return kProcesses[static_cast<std::size_t>(p)];
}

int requestOf(Process p)
{
    const Command* issued = rowOf(p).issues;
    return issued != nullptr ? issued->request : eCmd_None;
}

// Time-out of a request. A sector time that is not positive would start no
// timer (negative) or fail at once (0), so it gets the short time-out.
int timeOutMs(const Command& row, const UFSector* sector)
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

QString requestLine(const Command& row, int areaIndex, int sector, int block)
{
    switch (row.logArgs) {
    case CommandTable::LogArgs::Area:
        return QString::asprintf(row.log, areaIndex);
    case CommandTable::LogArgs::AreaSector:
        return QString::asprintf(row.log, areaIndex, sector);
    case CommandTable::LogArgs::AreaSectorBlock:
        return QString::asprintf(row.log, areaIndex, sector, block);
    case CommandTable::LogArgs::None:
        break;
    }
    return QString::fromLatin1(row.log);
}

const UFData& noFile()
{
    static const UFData empty;
    return empty;
}

} // namespace

// ---- outputs ----

namespace {
// A batch, the one its report's answer makes, and those of a listener that
// starts another task meanwhile.
constexpr std::size_t kSpareBatches = 4;
}

CommandMachine::Actions CommandMachine::take()
{
    Actions taken;
    taken.swap(out);
    if (!spares.empty()) {
        out.swap(spares.back());
        spares.pop_back();
    }
    return taken;
}

void CommandMachine::recycle(Actions&& spent)
{
    if (spent.capacity() == 0)
        return;
    spent.clear();
    if (spares.capacity() < kSpareBatches)
        spares.reserve(kSpareBatches);
    if (spares.size() < kSpareBatches)
        spares.push_back(std::move(spent));
}

CommandMachine::Action& CommandMachine::act(Action::Kind kind)
{
    out.emplace_back();
    out.back().kind = kind;
    return out.back();
}

void CommandMachine::trace(const char* format, ...)
{
    if (!tracing)
        return;
    va_list args;
    va_start(args, format);
    act(Action::Kind::Trace).text = QString::vasprintf(format, args);
    va_end(args);
}

void CommandMachine::traceLine(const char* text)
{
    if (tracing)
        act(Action::Kind::Trace).text = QString::fromLatin1(text);
}

void CommandMachine::warn(const QString& text)
{
    act(Action::Kind::Warning).text = text;
}

// ---- the file ----

void CommandMachine::useFile(const UFData* data)
{
    file = data;
    areaBlockOffsets.clear();
    blocksInFile = 0;
    const int areas = areaCount();
    for (int i = 0; i < areas; ++i) {
        areaBlockOffsets.append(blocksInFile);
        for (const UFSector* sector : file->areas[i]->sectors)
            blocksInFile += sector->blockCount;
    }
    severalAreas = areas > 1;
}

int CommandMachine::areaCount() const
{
    return file != nullptr ? file->areas.size() : 0;
}

const UFAreaData* CommandMachine::areaAt(int areaIndex) const
{
    return areaIndex >= 0 && areaIndex < areaCount() ? file->areas[areaIndex] : nullptr;
}

const UFSector* CommandMachine::sectorAt(int areaIndex, int sector) const
{
    const UFAreaData* area = areaAt(areaIndex);
    return area != nullptr && sector >= 0 && sector < area->sectors.size() ? area->sectors[sector] : nullptr;
}

// ---- inputs ----

CommandMachine::Actions CommandMachine::startTask(int t)
{
    if (t < eTask_Identify || t > eTask_Restart)
        return take();
    // A report still out belongs to the task before: nothing follows it.
    pending.reset();
    stopAllTimers();
    currentTask = t;
    switch (t) {
    case eTask_Identify:
    case eTask_VersionCheck: {
        searchFor = SearchFor::TaskStart;
        act(Action::Kind::LookForPorts).lookup = PortLookup::Open;
        break;
    }
    case eTask_Update:
        sectorRestartsLeft = kRecoveries;
        startProcess(Process::eProcess_UpdateModeEntryRequest);
        startProcess(Process::eProcess_PortSearch);
        break;
    case eTask_Restart:
        restartResendsLeft = req(eCmd_Restart)->resends;
        startProcess(Process::eProcess_RestartRequest);
        startProcess(Process::eProcess_PortSearch);
        break;
    default:
        break;
    }
    return take();
}

CommandMachine::Actions CommandMachine::reply(const DeviceReply& decoded)
{
    const int cmdId = decoded.cmdId;
    const bool reads = readsReply(cmdId, decoded.status);
    // A reply to a request sent before the one in flight (it came after its
    // time-out) confirms nothing now, and the time-out keeps running.
    if (reads && isStale(decoded))
        return take();
    applyReply(decoded);
    // Only a reply that the current step reads ends its guard: a stray or late
    // one must not leave a request without its time-out.
    if (reads) {
        if (cmdId == eCmd_ModelName) {
            stopPolling();
        } else if (cmdId == eCmd_UpdateModeEntry) {
            trace("  stopTimeOut2 : id=%d ", lastRequest);
            timeOut2Guards = false;
            act(Action::Kind::StopTimeOut).timeOut = TimeOut::Two;
        } else {
            trace("  stopTimeOut1 : id=%d", lastRequest);
            timeOut1Guards = 0;
            act(Action::Kind::StopTimeOut).timeOut = TimeOut::One;
        }
    }
    handleNotify(cmdId, decoded.status);
    return take();
}

CommandMachine::Actions CommandMachine::timeOut(TimeOut which)
{
    if (which == TimeOut::One) {
        trace("slotTimeOut : %d\n", lastRequest);
        const int guarded = timeOut1Guards;
        timeOut1Guards = 0;
        // A time-out that no step waits for any more ends nothing else.
        if (!readsReply(guarded, kTimeOutStatus))
            return take();
        stopAllTimers();
        handleNotify(guarded, kTimeOutStatus);
        return take();
    }
    trace("slotTimeOut2 : %d\n", lastRequest);
    const bool guarded = timeOut2Guards;
    timeOut2Guards = false;
    if (!guarded || !readsReply(eCmd_UpdateModeEntry, kTimeOutStatus))
        return take();
    stopAllTimers();
    handleNotify(eCmd_UpdateModeEntry, kTimeOutStatus);
    return take();
}

CommandMachine::Actions CommandMachine::pollTick()
{
    const Polling polled = polling;
    if (polled == Polling::PortSearch) {
        traceLine("--- port search step (tick)");
        issueRequest(eCmd_PortSearch, 0, 0, 0);
        // The countdown follows the search's result.
        searchFor = SearchFor::Tick;
        return take();
    }
    if (polled == Polling::ModelName)
        issueRequest(eCmd_ModelName, 0, 0, 0);
    countDown(polled);
    return take();
}

// New ports while a search is on: a step of the search at once, besides its
// ticks. It neither uses up the ticks nor ends the search when it finds nothing:
// the ports of one device appear a few at a time, each with its own notice.
CommandMachine::Actions CommandMachine::portsAppeared()
{
    if (polling != Polling::PortSearch || current != Process::eProcess_PortSearch)
        return take();
    traceLine("--- port search step (port notification)");
    issueRequest(eCmd_PortSearch, 0, 0, 0);
    searchFor = SearchFor::Step;
    return take();
}

CommandMachine::Actions CommandMachine::portSearchDone(bool found, bool pairStays)
{
    const SearchFor why = searchFor;
    searchFor = SearchFor::Nothing;
    if (why == SearchFor::TaskStart) {
        if (!found)
            reportFinal(true, eCmd_PortSearch);
        else
            reportStep(eCmd_PortSearch, currentTask == eTask_Identify ? Next::EnterModelId : Next::EnterVersionNumber);
        return take();
    }
    if (found) {
        stopPolling();
        handleNotify(eCmd_PortSearch, 0);
    } else if (why == SearchFor::Tick) {
        if (pairStays)
            askRestartAgain();
        countDown(Polling::PortSearch);
    }
    return take();
}

// A device still showing its update-mode ports a whole tick after the restart
// request never had it (lost on the way): it is asked again through them,
// while the search has a tick left to find it back.
void CommandMachine::askRestartAgain()
{
    if (currentTask != eTask_Restart || current != Process::eProcess_PortSearch || polling != Polling::PortSearch
        || pollTicksLeft <= 1 || restartResendsLeft <= 0)
        return;
    --restartResendsLeft;
    trace("  the update-mode ports are still there: restart asked again, %d more time(s) after this",
          restartResendsLeft);
    issueRequest(eCmd_Restart, 0, 0, 0);
}

CommandMachine::Actions CommandMachine::reportAnswered(quint64 id, int answer)
{
    if (!pending || pending->id != id)
        return take();
    const PendingReport done = *pending;
    pending.reset();
    if (!done.error)
        continueWith(done.next);
    else if (answer == 1)
        retryAfter(done.request);
    return take();
}

// ---- requests, time-outs and the periodic search ----

// False when the request needs a message and there is nothing to send.
bool CommandMachine::issueRequest(int cmdId, int area, int sector, int block)
{
    using CommandTable::Form;
    const Command* row = CommandTable::command(cmdId);
    if (row == nullptr || area < 0 || sector < 0 || block < 0)
        return false;
    lastRequest = cmdId;
    act(Action::Kind::Announce).request = cmdId;

    if (row->usesSector && areaCount() == 0)
        return false;
    const int areaIndex = area >= 1 ? area - 1 : 0;
    if (row->log != nullptr && tracing)
        act(Action::Kind::Trace).text = requestLine(*row, areaIndex, sector, block);

    if (row->form == Form::None && cmdId == eCmd_PortSearch) {
        searchFor = SearchFor::Nothing;
        act(Action::Kind::LookForPorts).lookup = PortLookup::Search;
        return true;
    }
    if (row->form != Form::None) {
        // Built where the last one was: its storage is free again once the
        // actions that carried it are spent (recycle).
        if (!DeviceMessages::writeRequestMessage(messageBuffer, file != nullptr ? *file : noFile(), cmdId, areaIndex,
                                                 sector, block)) {
            warn(QString::asprintf("  request %d: nothing to send (area=%d sector=%d block=%d)", cmdId, areaIndex,
                                   sector, block));
            return false;
        }
        Action& send = act(Action::Kind::Send);
        send.request = cmdId;
        send.message = messageBuffer;
    }

    const int ms = timeOutMs(*row, row->usesSector ? sectorAt(areaIndex, sector) : nullptr);
    if (row->timeOut == CommandTable::TimeOut::One)
        armTimeOut(TimeOut::One, ms);
    else if (row->timeOut == CommandTable::TimeOut::Two)
        armTimeOut(TimeOut::Two, ms);
    return true;
}

void CommandMachine::startProcess(Process p)
{
    const ProcessRow& row = rowOf(p);
    // A read entered afresh gets its whole budget; asking again keeps what is left.
    if (p != current)
        lostResendsLeft = row.issues != nullptr ? row.issues->resends : 0;
    current = p;
    if (p == Process::eProcess_UpdateDataTransmit) {
        if (tracing)
            act(Action::Kind::Trace).text = QString::asprintf(row.log, sectorIndex, blockIndex);
    } else
        traceLine(row.log);

    switch (p) {
    case Process::eProcess_None:
        break;
    case Process::eProcess_PortSearch:
        lastRequest = eCmd_PortSearch;
        startPolling(Polling::PortSearch, kPortPollingTicks, kPortPollingMs);
        break;
    case Process::eProcess_ModelNameRequest:
        modelNameSeen = false;
        modeEntrySeen = false;
        lastRequest = eCmd_ModelName;
        startPolling(Polling::ModelName, kModelNamePollingTicks, kModelNamePollingMs);
        // The device is found: the first request goes now, as one of the count.
        --pollTicksLeft;
        issueRequest(eCmd_ModelName, 0, 0, 0);
        break;
    case Process::eProcess_UpdateModeEntryRequest:
    case Process::eProcess_VersionNumberRequest:
    case Process::eProcess_RestartRequest:
    case Process::eProcess_ModelIdRequest:
        issueRequest(row.issues->request, 0, 0, 0);
        break;
    default: {
        // The transfer: a step with nothing to send fails at once instead of
        // waiting for a reply that cannot come.
        const bool status = p == Process::eProcess_UpdateAreaStatus;
        const int block = p == Process::eProcess_UpdateDataTransmit ? blockIndex : 0;
        if (!issueRequest(row.issues->request, status ? 0 : areaNo, status ? 0 : sectorIndex, block))
            failStep(row.issues->request);
        break;
    }
    }
}

void CommandMachine::armTimeOut(TimeOut which, int ms)
{
    if (which == TimeOut::One) {
        trace("  startTimeOut1 : id=%d time=%d", lastRequest, ms);
        timeOut1Guards = lastRequest;
    } else {
        trace("  startTimeOut2 : id=%d time=%d", lastRequest, ms);
        timeOut2Guards = true;
    }
    Action& a = act(Action::Kind::ArmTimeOut);
    a.timeOut = which;
    a.request = which == TimeOut::One ? lastRequest : eCmd_UpdateModeEntry;
    a.ms = ms;
}

// Replaces a search that runs.
void CommandMachine::startPolling(Polling what, int ticks, int ms)
{
    polling = what;
    pollTicksLeft = ticks;
    act(Action::Kind::StartPolling).ms = ms;
}

void CommandMachine::stopPolling()
{
    polling = Polling::None;
    act(Action::Kind::StopPolling);
}

void CommandMachine::stopAllTimers()
{
    timeOut1Guards = 0;
    timeOut2Guards = false;
    polling = Polling::None;
    act(Action::Kind::StopTimers);
}

// The countdown belongs to the search that is on now: a port search that
// ended on this tick leaves the model-name search with its whole count (as a
// search ended by a port notification does), or no search at all (and the
// next request's time-out stays).
void CommandMachine::countDown(Polling polled)
{
    if (polling == Polling::None || polling != polled)
        return;
    if (pollTicksLeft > 0)
        --pollTicksLeft;
    if (pollTicksLeft == 0)
        endPolling(polled);
}

// The count ran out: the search fails as its request's time-out would.
void CommandMachine::endPolling(Polling polled)
{
    for (TimeOut which : {TimeOut::One, TimeOut::Two}) {
        act(Action::Kind::StopTimeOut).timeOut = which;
    }
    timeOut1Guards = 0;
    timeOut2Guards = false;
    stopPolling();
    handleNotify(polled == Polling::PortSearch ? eCmd_PortSearch : eCmd_ModelName, kTimeOutStatus);
}

// ---- replies ----

// Whether the current process waits for this reply (or this time-out).
bool CommandMachine::readsReply(int cmdId, unsigned char status) const
{
    const ProcessRow& row = rowOf(current);
    if (row.reads == nullptr)
        return false;
    if (current == Process::eProcess_CompoundMetaDataTransmit)
        return cmdId == eCmd_CompoundMetaDataTransmit && severalAreas;
    // The model-ID reply carries no status: any failure ends its wait.
    if (current == Process::eProcess_ModelIdRequest)
        return cmdId == eCmd_ModelId || status != 0;
    return cmdId == row.reads->request || (row.alsoReads != nullptr && cmdId == row.alsoReads->request);
}

bool CommandMachine::isStale(const DeviceReply& decoded)
{
    const Command* row = CommandTable::command(decoded.cmdId);
    if (row == nullptr)
        return false;
    std::optional<int> echoed;
    int inFlight = -1;
    switch (row->echo) {
    case CommandTable::Echo::None:
        return false;
    case CommandTable::Echo::Block:
        echoed = decoded.echoedBlock;
        inFlight = blockIndex + 1;
        break;
    case CommandTable::Echo::Sector: {
        echoed = decoded.echoedSector ? decoded.echoedSector : decoded.reportedSector;
        const UFSector* sector = sectorAt(areaNo - 1, sectorIndex);
        if (sector == nullptr)
            return false;
        inFlight = sector->number;
        break;
    }
    }
    if (!echoed || *echoed == inFlight)
        return false;
    trace("  stale reply %d: echoes %d, %d is in flight; ignored", decoded.cmdId, *echoed, inFlight);
    return true;
}

// The versions and the model ID are what the front ends read of a reply.
void CommandMachine::applyReply(const DeviceReply& decoded)
{
    if (decoded.versions)
        versions = *decoded.versions;
    if (decoded.modelId)
        lastModelId = *decoded.modelId;
}

void CommandMachine::handleNotify(int cmdId, unsigned char status)
{
    switch (current) {
    case Process::eProcess_None:
        traceLine("<--- notify -- eProcess_None");
        return;
    case Process::eProcess_UpdateModeEntryRequest:
        traceLine("<--- notify -- eProcess_UpdateModeEntryRequest");
        return;
    default:
        break;
    }
    if (!readsReply(cmdId, status))
        return;
    switch (current) {
    case Process::eProcess_PortSearch:
        notifyPortSearch(status);
        break;
    case Process::eProcess_ModelNameRequest:
        notifyModelName(cmdId, status);
        break;
    case Process::eProcess_VersionNumberRequest:
        notifyVersionNumber(status);
        break;
    case Process::eProcess_ModelIdRequest:
        notifyModelId(cmdId, status);
        break;
    default:
        notifyTransfer(cmdId, status);
        break;
    }
}

// ---- reports ----

void CommandMachine::report(bool error, int cmdId, Next next)
{
    pending = PendingReport{++reportsMade, error, cmdId, next};
    Action& a = act(Action::Kind::Report);
    a.error = error;
    a.request = cmdId;
    a.report = pending->id;
}

// A step that leads on. No process reads replies while its report is out.
void CommandMachine::reportStep(int cmdId, Next next)
{
    current = Process::eProcess_None;
    report(false, cmdId, next);
}

// The end of a task: nothing armed, no process reading.
void CommandMachine::reportFinal(bool error, int cmdId)
{
    stopAllTimers();
    startProcess(Process::eProcess_None);
    report(error, cmdId, Next::None);
}

void CommandMachine::failStep(int cmdId)
{
    traceLine(kNg);
    reportFinal(true, cmdId);
}

// The same request again while the step's budget lasts.
void CommandMachine::retryStep(Process p)
{
    traceLine(kNg);
    if (stepRetriesLeft > 0) {
        --stepRetriesLeft;
        startProcess(p);
    } else {
        reportFinal(true, requestOf(p));
    }
}

// A request that only reads is asked again while its budget lasts.
bool CommandMachine::askAgain(Process p)
{
    if (lostResendsLeft <= 0)
        return false;
    --lostResendsLeft;
    trace("  asking again, %d more time(s) after this", lostResendsLeft);
    startProcess(p);
    return true;
}

// A device's refusal is final; a request lost on the way costs its time-out
// and goes again while its budget lasts.
void CommandMachine::failUnlessLost(Process p, unsigned char status)
{
    traceLine(kNg);
    if (status == kTimeOutStatus && askAgain(p))
        return;
    reportFinal(true, requestOf(p));
}

void CommandMachine::continueWith(Next next)
{
    switch (next) {
    case Next::None:
        break;
    case Next::EnterModelId:
        startProcess(Process::eProcess_ModelIdRequest);
        break;
    case Next::EnterVersionNumber:
        startProcess(Process::eProcess_VersionNumberRequest);
        break;
    case Next::EnterModelName:
        startProcess(Process::eProcess_ModelNameRequest);
        break;
    case Next::StartTransfer:
        startTransfer();
        break;
    case Next::AfterCompoundMetaData:
        startProcess(Process::eProcess_MetaDataTransmit);
        break;
    case Next::AfterMetaData:
        sectorIndex = 0;
        stepRetriesLeft = kStepRetries;
        startProcess(Process::eProcess_UpdateAreaSettingRequest);
        break;
    case Next::AfterAreaSetting:
        startProcess(Process::eProcess_UpdateDataTransmit);
        break;
    case Next::AfterBlock:
        if (countProgress && progressValue < blocksInFile) {
            ++progressValue;
            act(Action::Kind::Progress).value = progressValue;
        }
        ++blockIndex;
        stepRetriesLeft = kStepRetries;
        startProcess(blockIndex < blockCount ? Process::eProcess_UpdateDataTransmit
                                             : Process::eProcess_UpdateAreaStatus);
        break;
    case Next::AfterAreaStatus:
        countProgress = true;
        if (isDiceArea(areaNo - 1)) {
            stepRetriesLeft = kStepRetries;
            startProcess(Process::eProcess_SectorEraseRequest);
        } else {
            startProcess(Process::eProcess_SectorEraseAndUpdateRequest);
        }
        break;
    case Next::AfterErase:
        stepRetriesLeft = kStepRetries;
        startProcess(Process::eProcess_SectorUpdateRequest);
        break;
    case Next::AfterSectorWritten:
        ++sectorIndex;
        startProcess(sectorIndex < sectorCount ? Process::eProcess_UpdateAreaSettingRequest
                                               : Process::eProcess_ChecksumNotify);
        break;
    }
}

// The listener asked to retry a failed step: only the update task's steps
// are retried, the update-mode entry and the restart never.
void CommandMachine::retryAfter(int cmdId)
{
    if (cmdId < eCmd_VersionNumber || cmdId > eCmd_SectorUpdate || currentTask != eTask_Update
        || cmdId == eCmd_UpdateModeEntry || cmdId == eCmd_Restart)
        return;
    sectorRestartsLeft = kRecoveries;
    if (cmdId == eCmd_ChecksumNotify) {
        // The area is written again from its first sector.
        progressValue = areaBlockOffset();
        sectorIndex = 0;
        startProcess(Process::eProcess_UpdateAreaSettingRequest);
        return;
    }
    // A device that never left normal operation (its request was lost) hears
    // the request again on its normal ports, which the failed search closed.
    if (cmdId == eCmd_PortSearch) {
        act(Action::Kind::LookForPorts).lookup = PortLookup::NormalPorts;
    }
    startProcess(Process::eProcess_UpdateModeEntryRequest);
    startProcess(Process::eProcess_PortSearch);
}

// ---- replies of the tasks ----

void CommandMachine::notifyPortSearch(unsigned char status)
{
    trace("<--- notify -- eProcess_PortSearch task%d", currentTask + 1);
    if (status != 0) {
        failStep(eCmd_PortSearch);
        return;
    }
    traceLine("         --- OK");
    if (currentTask == eTask_Update)
        reportStep(eCmd_PortSearch, Next::EnterModelName);
    else if (currentTask == eTask_VersionCheck || currentTask == eTask_Restart)
        reportStep(eCmd_PortSearch, Next::EnterVersionNumber);
    else
        reportFinal(false, eCmd_PortSearch);
}

// The model name must come before the update-mode confirmation.
void CommandMachine::notifyModelName(int cmdId, unsigned char status)
{
    if (status != 0) {
        failStep(eCmd_ModelName);
        return;
    }
    if (cmdId == eCmd_ModelName) {
        modelNameSeen = true;
        traceLine("<--- notify -- eCmd_ModelName");
    } else {
        modeEntrySeen = true;
        traceLine("<--- notify -- eCmd_UpdateModeEntry");
    }
    if (modelNameSeen && modeEntrySeen)
        startProcess(Process::eProcess_VersionNumberRequest);
    else if (modeEntrySeen)
        failStep(eCmd_ModelName);
}

void CommandMachine::notifyVersionNumber(unsigned char status)
{
    if (status != 0) {
        traceLine(kNg);
        // A lost message costs a time-out; a device's refusal is final.
        if (status == kTimeOutStatus && askAgain(Process::eProcess_VersionNumberRequest))
            return;
        lastVersionRead = status == kTimeOutStatus ? VersionRead::Unanswered : VersionRead::Refused;
        reportFinal(true, eCmd_VersionNumber);
        return;
    }
    traceLine("<--- notify -- eCmd_VersionNumber");
    if (currentTask == eTask_Restart && !versionsMatchFile()) {
        lastVersionRead = VersionRead::Mismatch;
        failStep(eCmd_VersionNumber);
        return;
    }
    lastVersionRead = VersionRead::Read;
    if (currentTask != eTask_Update)
        reportFinal(false, eCmd_VersionNumber);
    else
        reportStep(eCmd_VersionNumber, Next::StartTransfer);
}

// After the restart every area of the file must run the file's version.
bool CommandMachine::versionsMatchFile()
{
    mismatches.clear();
    for (int i = 0; i < areaCount(); ++i) {
        const UFAreaData* area = file->areas[i];
        if (area->version.isEmpty())
            continue;
        QString device;
        for (const AreaVersion& entry : versions) {
            if (entry.name.compare(area->areaName, Qt::CaseInsensitive) == 0) {
                device = entry.version;
                break;
            }
        }
        if (VersionText::same(device, area->version))
            continue;
        mismatches.append({area->areaName, device, area->version});
        if (tracing) {
            trace("  version after restart -- area %s: device %s, file %s", qPrintable(area->areaName),
                  device.isEmpty() ? "(none)" : qPrintable(DeviceText::shown(device)), qPrintable(area->version));
        }
    }
    return mismatches.isEmpty();
}

// The model-ID reply carries no status; only a time-out or another failed
// reply fails the step, which is sent again while the resends last.
void CommandMachine::notifyModelId(int cmdId, unsigned char status)
{
    if (status == 0) {
        if (cmdId == eCmd_ModelId)
            reportFinal(false, eCmd_ModelId);
        return;
    }
    if (!askAgain(Process::eProcess_ModelIdRequest))
        reportFinal(true, eCmd_ModelId);
}

// ---- the transfer: meta data, then per sector its setting, its blocks, the
// device's status report and the erase and write, then the area checksum;
// area by area ----

void CommandMachine::startTransfer()
{
    countProgress = true;
    sectorIndex = 0;
    progressValue = 0;
    areaNo = firstSelectedArea();
    startProcess(severalAreas ? Process::eProcess_CompoundMetaDataTransmit : Process::eProcess_MetaDataTransmit);
}

// Called for replies that the current transfer process reads.
void CommandMachine::notifyTransfer(int cmdId, unsigned char status)
{
    const bool ok = status == 0;
    switch (current) {
    case Process::eProcess_CompoundMetaDataTransmit:
        if (!ok) {
            failUnlessLost(current, status);
            return;
        }
        traceLine("<--- notify -- eCmd_CompoundMetaDataTransmit");
        sectorIndex = 0;
        stepRetriesLeft = kStepRetries;
        reportStep(cmdId, Next::AfterCompoundMetaData);
        return;
    case Process::eProcess_MetaDataTransmit:
        if (!ok) {
            failUnlessLost(current, status);
            return;
        }
        traceLine("<--- notify -- eCmd_MetaDataTransmit");
        reportStep(cmdId, Next::AfterMetaData);
        return;
    case Process::eProcess_UpdateAreaSettingRequest:
        notifyAreaSetting(status);
        return;
    case Process::eProcess_UpdateDataTransmit:
        notifyBlock(status);
        return;
    case Process::eProcess_UpdateAreaStatus:
        notifyAreaStatus(status);
        return;
    case Process::eProcess_SectorEraseAndUpdateRequest:
    case Process::eProcess_SectorUpdateRequest:
        notifySectorWritten(cmdId, status);
        return;
    case Process::eProcess_SectorEraseRequest:
        if (!ok) {
            retryStep(current);
            return;
        }
        traceLine("<--- notify -- eCmd_SectorErase");
        reportStep(cmdId, Next::AfterErase);
        return;
    case Process::eProcess_ChecksumNotify:
        notifyChecksum(status);
        return;
    default:
        return;
    }
}

void CommandMachine::notifyAreaSetting(unsigned char status)
{
    if (status != 0) {
        retryStep(Process::eProcess_UpdateAreaSettingRequest);
        return;
    }
    traceLine("<--- notify -- eCmd_UpdateAreaSetting");
    stepRetriesLeft = kStepRetries;
    blockIndex = 0;
    const UFAreaData* area = areaAt(areaNo - 1);
    sectorCount = area != nullptr ? area->sectors.size() : 0;
    const UFSector* sector = sectorAt(areaNo - 1, sectorIndex);
    blockCount = sector != nullptr ? sector->blockCount : 0;
    // Nothing to write would leave the step waiting for ever.
    if (sectorCount == 0 || blockCount <= 0) {
        failStep(eCmd_UpdateAreaSetting);
        return;
    }
    reportStep(eCmd_UpdateAreaSetting, Next::AfterAreaSetting);
}

void CommandMachine::notifyBlock(unsigned char status)
{
    if (status != 0) {
        retryStep(Process::eProcess_UpdateDataTransmit);
        return;
    }
    traceLine("<--- notify -- eCmd_UpdateDataTransmit");
    if (sectorIndex >= sectorCount)
        return;
    reportStep(eCmd_UpdateDataTransmit, Next::AfterBlock);
}

// A failed status sends the whole sector again from its setting; its blocks
// do not count twice.
void CommandMachine::notifyAreaStatus(unsigned char status)
{
    if (status != 0) {
        countProgress = false;
        traceLine(kNg);
        if (sectorRestartsLeft > 0) {
            --sectorRestartsLeft;
            startProcess(Process::eProcess_UpdateAreaSettingRequest);
        } else {
            reportFinal(true, eCmd_UpdateAreaStatus);
        }
        return;
    }
    traceLine("<--- notify -- eCmd_UpdateAreaStatus");
    reportStep(eCmd_UpdateAreaStatus, Next::AfterAreaStatus);
}

// The sector is written (request 9, or 14 after 13 in a dice area): on to
// the next sector or the area checksum.
void CommandMachine::notifySectorWritten(int cmdId, unsigned char status)
{
    if (status != 0) {
        retryStep(current);
        return;
    }
    traceLine(cmdId == eCmd_SectorUpdate ? "<--- notify -- eCmd_SectorUpdate"
                                         : "<--- notify -- eCmd_SectorEraseAndUpdate");
    reportStep(cmdId, Next::AfterSectorWritten);
}

void CommandMachine::notifyChecksum(unsigned char status)
{
    if (status != 0) {
        failUnlessLost(Process::eProcess_ChecksumNotify, status);
        return;
    }
    const int areas = areaCount();
    if (severalAreas && areaNo < areas) {
        areaNo = nextSelectedArea();
        if (areaNo <= areas) {
            sectorIndex = 0;
            stepRetriesLeft = kStepRetries;
            startProcess(Process::eProcess_MetaDataTransmit);
            return;
        }
    }
    reportFinal(false, eCmd_ChecksumNotify);
}

// ---- areas ----

int CommandMachine::firstSelectedArea() const
{
    const int areas = areaCount();
    if (areas == 0)
        return 1;
    for (int i = 0; i < areas; ++i) {
        if (file->areas[i]->selected)
            return i + 1;
    }
    return areas + 1;
}

int CommandMachine::nextSelectedArea() const
{
    const int areas = areaCount();
    if (areaNo >= areas)
        return areaNo + 1;
    // areaNo is 1-based, so index areaNo is the area after the current one.
    for (int i = qMax(areaNo, 0); i < areas; ++i) {
        if (file->areas[i]->selected)
            return i + 1;
    }
    return areas + 1;
}

bool CommandMachine::isDiceArea(int areaIndex) const
{
    const UFAreaData* area = areaAt(areaIndex);
    return area != nullptr && area->areaName.compare(kDiceAreaName, Qt::CaseInsensitive) == 0;
}

int CommandMachine::areaBlockOffset() const
{
    return areaBlockOffsets.value(areaNo < 1 ? 0 : areaNo - 1, 0);
}
