#pragma once

#include "AreaVersion.h"
#include "DeviceReply.h"
#include "EngineIds.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class UFAreaData;
class UFData;
class UFSector;

// Every decision of the engine: which request goes out, what a reply, a
// time-out or a search tick means in the step the engine is in, the retry
// budgets and the walk over areas, sectors and blocks. It has no timers, no
// ports and no event loop: each input returns the actions that its owner
// carries out in order (send, arm a time-out, search the ports, report ...).
//
// A report is always the last action of its input, and the machine has
// settled before it: what follows a report is the input reportAnswered,
// which does nothing once another task has started.
// Likewise a port search or opening is the last action; its result is the
// input portSearchDone.
class CommandMachine
{
public:
    // The step the engine is in; decides how a reply is read.
    enum class Process {
        eProcess_None = 0,
        eProcess_UpdateModeEntryRequest = 1,
        eProcess_PortSearch = 2,
        eProcess_ModelNameRequest = 3,
        eProcess_VersionNumberRequest = 4,
        eProcess_MetaDataTransmit = 5,
        eProcess_UpdateAreaSettingRequest = 6,
        eProcess_UpdateDataTransmit = 7,
        eProcess_UpdateAreaStatus = 8,
        eProcess_SectorEraseAndUpdateRequest = 9,
        eProcess_ChecksumNotify = 10,
        eProcess_RestartRequest = 11,
        eProcess_CompoundMetaDataTransmit = 12,
        eProcess_SectorEraseRequest = 13,
        eProcess_SectorUpdateRequest = 14,
        eProcess_ModelIdRequest = 15,
    };
    static constexpr int kProcessCount = 16;

    enum class TimeOut {
        One, // per request
        Two, // update-mode entry
    };

    // How the port pair is looked for.
    enum class PortLookup {
        Search,      // a step of the periodic search ("--- searchPort")
        Open,        // at once, when an identify or version task starts
        NormalPorts, // the device's normal ports only; no result is awaited
    };

    struct Action {
        enum class Kind {
            Trace,        // text, through the debug channel
            Warning,      // text, as a warning
            Announce,     // commandRequest(request)
            Send,         // message, the whole request
            ArmTimeOut,   // timeOut, ms (nominal), request guarded
            StopTimeOut,  // timeOut
            StopTimers,   // both time-outs and the polling
            StartPolling, // ms (nominal); replaces a polling that runs
            StopPolling,
            LookForPorts, // lookup; Search and Open end the input, answered by portSearchDone
            Progress,     // value
            Report,       // error, request, report; ends the input, answered by reportAnswered
        };
        Kind kind = Kind::Trace;
        QString text;
        int request = 0;
        QByteArray message;
        TimeOut timeOut = TimeOut::One;
        int ms = 0;
        PortLookup lookup = PortLookup::Search;
        int value = 0;
        bool error = false;
        quint64 report = 0;
    };
    using Actions = std::vector<Action>;

    // How the last version request ended.
    enum class VersionRead {
        None,
        Read,
        Unanswered, // no reply within its time-outs
        Refused,    // the device answered with a failure
        Mismatch,   // after the restart, an area is not at the file's version
    };
    struct VersionMismatch {
        QString area;
        QString device; // empty when the device reported no such area
        QString file;
    };

    // The update file to write; null for none. Not owned: it must stay while
    // it is used. Its areas' selected flags are read as they are.
    void useFile(const UFData* file);

    // Whether the inputs make trace actions. Off, no trace text is built at
    // all: the owner sets it from whether the trace is read.
    void setTracing(bool on) { tracing = on; }

    // ---- inputs ----
    Actions startTask(int task);
    // A decoded reply of the device.
    Actions reply(const DeviceReply& reply);
    Actions timeOut(TimeOut which);
    // A tick of the periodic search.
    Actions pollTick();
    // The MIDI system told of new ports: a search step at once.
    Actions portsAppeared();
    // The result of the last port search or opening. pairStays: not found,
    // but the pair the last request went through is still there and open.
    Actions portSearchDone(bool found, bool pairStays = false);
    // The listener's answer to a report (1 asks for a retry of a failed update step).
    Actions reportAnswered(quint64 report, int answer);

    // Actions carried out, given back: the next input's actions take their
    // storage, and a message they held frees the machine's buffer.
    void recycle(Actions&& spent);

    // ---- state ----
    int task() const { return currentTask; }
    int totalBlocks() const { return blocksInFile; }
    int modelId() const { return lastModelId; }
    const QList<AreaVersion>& deviceVersions() const { return versions; }
    VersionRead versionRead() const { return lastVersionRead; }
    const QList<VersionMismatch>& versionMismatches() const { return mismatches; }

private:
    // Which periodic search runs.
    enum class Polling { None, PortSearch, ModelName };

    // What follows a successful report when no other task has started meanwhile.
    enum class Next {
        None,
        EnterModelId,
        EnterVersionNumber,
        EnterModelName,
        StartTransfer,
        AfterCompoundMetaData,
        AfterMetaData,
        AfterAreaSetting,
        AfterBlock,
        AfterAreaStatus,
        AfterErase,
        AfterSectorWritten,
    };
    struct PendingReport {
        quint64 id;
        bool error;
        int request;
        Next next;
    };
    // What the pending port search was for.
    enum class SearchFor { Nothing, Tick, Step, TaskStart };

    Actions take();
    // Both make nothing while the trace is not read.
    void trace(const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void traceLine(const char* text);
    void warn(const QString& text);
    Action& act(Action::Kind kind);

    bool issueRequest(int cmdId, int area, int sector, int block);
    void startProcess(Process process);
    void armTimeOut(TimeOut which, int ms);
    void startPolling(Polling what, int ticks, int ms);
    void stopPolling();
    void stopAllTimers();
    void countDown(Polling polled);
    void endPolling(Polling polled);

    bool readsReply(int cmdId, unsigned char status) const;
    bool isStale(const DeviceReply& reply);
    void applyReply(const DeviceReply& reply);
    void handleNotify(int cmdId, unsigned char status);

    void reportStep(int cmdId, Next next);
    void reportFinal(bool error, int cmdId);
    void report(bool error, int cmdId, Next next);
    void failStep(int cmdId);
    void retryStep(Process process);
    bool askAgain(Process process);
    void failUnlessLost(Process process, unsigned char status);
    void continueWith(Next next);
    void retryAfter(int cmdId);

    void askRestartAgain();
    void notifyPortSearch(unsigned char status);
    void notifyModelName(int cmdId, unsigned char status);
    void notifyVersionNumber(unsigned char status);
    void notifyModelId(int cmdId, unsigned char status);
    bool versionsMatchFile();

    void startTransfer();
    void notifyTransfer(int cmdId, unsigned char status);
    void notifyAreaSetting(unsigned char status);
    void notifyBlock(unsigned char status);
    void notifyAreaStatus(unsigned char status);
    void notifySectorWritten(int cmdId, unsigned char status);
    void notifyChecksum(unsigned char status);
    int areaCount() const;
    int firstSelectedArea() const;
    int nextSelectedArea() const;
    bool isDiceArea(int areaIndex) const;
    int areaBlockOffset() const;
    const UFAreaData* areaAt(int areaIndex) const;
    const UFSector* sectorAt(int areaIndex, int sector) const;

    Actions out;
    std::vector<Actions> spares; // empty, their storage kept for the next inputs
    QByteArray messageBuffer; // the last request's message
    bool tracing = true;

    const UFData* file = nullptr;
    int blocksInFile = 0;
    QList<int> areaBlockOffsets; // per area, the blocks of all areas before it
    bool severalAreas = false;

    Process current = Process::eProcess_None;
    int currentTask = eTask_VersionCheck;
    int lastRequest = 0; // the last request issued; for trace lines only

    // Which request each time-out guards; 0 when none.
    int timeOut1Guards = 0;
    bool timeOut2Guards = false;
    Polling polling = Polling::None;
    int pollTicksLeft = 0;
    SearchFor searchFor = SearchFor::Nothing;

    // Replies seen by the model-name step; the name must come first.
    bool modelNameSeen = false;
    bool modeEntrySeen = false;

    // Budgets: re-sends of a failed transfer step, sector restarts after a
    // failed area status, and re-sends of a read whose reply was lost.
    int stepRetriesLeft = -1;
    int sectorRestartsLeft = 2;
    int lostResendsLeft = 0;
    int restartResendsLeft = 0; // while the restart search still sees the update-mode ports

    // The walk: areaNo is 1-based, the indices 0-based.
    int areaNo = 0;
    int sectorIndex = 0;
    int blockIndex = 0;
    int blockCount = 0;
    int sectorCount = 0;
    bool countProgress = false; // off while a sector is sent again after a failed status
    int progressValue = 0;

    std::optional<PendingReport> pending;
    quint64 reportsMade = 0;

    QList<AreaVersion> versions;
    int lastModelId = -1;
    VersionRead lastVersionRead = VersionRead::None;
    QList<VersionMismatch> mismatches;
};
