#pragma once

#include "AreaVersion.h"
#include "CommandMachine.h"
#include "EngineIds.h"
#include "MidiSystemStatus.h"
#include "RequestDeadline.h"
#include "UpdateFile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class BulkDump;
class DeviceMessageKind;
class MidiDevManager;
class MidiInDev;
class MidiInDevObserver;
class MidiOutDev;
class ParameterChange;
class PortRecogniser;

// Turns a task of the dialog into device requests, sends each message, waits
// for its reply under a time-out and reports every finished request. What to
// do is the CommandMachine's to decide; this object carries it out with its
// timers and ports. Everything but the reply readers runs on the thread that
// owns the object.
//
// Listeners of commandDone that answer through its result pointer must be
// connected with Qt::DirectConnection. A report is emitted after the engine
// has settled its state, so a listener may run a modal event loop or start
// another task from inside it.
class CommandManager : public QObject
{
    Q_OBJECT
public:
    explicit CommandManager(QObject* parent = nullptr);
    ~CommandManager() override;

    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // Starts eTask_Identify .. eTask_Restart; other values start nothing.
    void startTask(int task);

    // The port pair. An empty text matches no port.
    bool findOutPort(const QString& text, int* index);
    bool findInPort(const QString& text, int* index);
    // One reading of a direction's port names, as the finds see them.
    QStringList inPortNames() const;
    QStringList outPortNames() const;
    // How the last reading of the port names reached each MIDI system.
    std::vector<platform::MidiSystemStatus> midiSystems() const;
    void closePorts();

    // The update file of the identified model.
    bool loadUpdateFile(const QString& path);
    void clearUpdateFile();

    // Version texts: only the digit before the first dot and up to two digits
    // after it count ("V1.00" gives 1 and 0, "12.34" gives 2 and 34).
    static bool parseVersion(const QString& text, int* major, int* minor);
    // Whether an area of the file has a version other than the device's entry of its name.
    bool hasDifferentVersion() const;

    int getTask() const { return machine.task(); }
    int getModelId() const { return machine.modelId(); }
    const QList<AreaVersion>& getDeviceVersions() const { return machine.deviceVersions(); }
    int getTotalBlocks() const { return machine.totalBlocks(); }
    const UpdateFile& getUpdateFile() const { return updateFile; }

    using VersionRead = CommandMachine::VersionRead;
    using VersionMismatch = CommandMachine::VersionMismatch;
    VersionRead getVersionRead() const { return machine.versionRead(); }
    // The areas whose versions after the restart differ from the file's.
    const QList<VersionMismatch>& getVersionMismatches() const { return machine.versionMismatches(); }

    // The MIDI server of the port pair went away since the pair was opened:
    // nothing the engine sends can reach the device any more.
    bool midiServerGone() const;

    const QString& getSearchName() const { return searchName; }
    // The names of the pair open now; empty while none is.
    QString getOpenInName() const { return inDev != nullptr ? inDevName : QString(); }
    QString getOpenOutName() const { return outDev != nullptr ? outDevName : QString(); }
    void setSearchName(const QString& name) { searchName = name; }
    // The text the search for a device in update mode takes; empty for any
    // device in update mode. With several devices connected a front end
    // narrows it to one instance's update-mode name.
    void setUpdateModeSearchName(const QString& name) { updateModeSearchName = name; }
    // Whether identify and version check look for a device in update mode
    // before searchName (so that a device left there is found); a front end
    // that was told which device to take looks only at searchName.
    void setUpdateModeFirst(bool first) { updateModeFirst = first; }
    // A catalogue name of the device's model: after its restart a device not
    // back under searchName is looked for by it among the new devices.
    void setModelSearchName(const QString& name) { modelSearchName = name; }
    // True when the last port search ended because several devices fit what
    // is known of the device and none can be told to be it.
    bool cannotTellDevice() const { return untold; }
    // Writing devices beside other command managers of this process
    // (SharedPorts): the pairs they have taken are never taken for this
    // device, and its update-mode entry and its restart, each until the new
    // pair is taken, wait for the turn of their key (SharedPorts::kEveryPort:
    // of every port). Empty keys: that move waits for no turn.
    void sharePorts(const QString& entryTurn, const QString& restartTurn);
    // Runs `then` once this device may leave its ports for eTask_Update or
    // eTask_Restart; at once when that move waits for no turn.
    void awaitTurn(int task, std::function<void()> then);
    // The turn ends by itself once the new pair is taken; a run that ends
    // before ends it here.
    void endTurn();
    // This manager's owner in SharedPorts; 0 while not sharing.
    int portsOwnerId() const { return portsOwner; }
    // How port names are recognised by every search; null: by containing the
    // search text. Not owned; it must outlive this object.
    void setPortRecogniser(const PortRecogniser* recognition) { recogniser = recognition; }

signals:
    void commandRequest(int cmdId);
    void progressValueChanged(int value);
    void commandDone(bool error, int reqId, int* result = nullptr);

protected:
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private slots:
    void slotTimeOut1();
    void slotTimeOut2();

private:
    // The readers hand over each reply they recognise, on the MIDI callback thread.
    friend class DeviceMessageKind;
    // Decodes the reply and posts it to this object, which applies it on its own thread.
    void receiveReply(int cmdId, const unsigned char* data, int length);
    bool isEchoOfLastSent(const unsigned char* data, int length) const;

    // The machine, told before each input whether the trace is read.
    CommandMachine& input();
    // Carries out the machine's actions in order; a report or a port search
    // ends a batch, and its answer is the machine's next input.
    void carryOut(CommandMachine::Actions actions);
    // Queues one whole message on the current output; false when none is open
    // or the output refused it.
    bool sendMessage(const QByteArray& message);
    void stopPollTimer();
    void portsAppeared();

    bool openInPort();
    bool openOutPort();
    bool searchPort();
    bool openDevicePorts();
    bool tryPortPair(const QString& text);
    bool openPairStillShown() const;
    bool findPort(bool input, const QString& text, int* index) const;
    bool findPortPair(const QString& text, int* in, int* out, QString* inName, QString* outName, QString* scheme) const;
    // The device's pair among the ports that appeared since it left, found by
    // its model alone; false when none or several fit.
    bool tryNewPortPair(const QString& text);
    bool openPair(const QString& text, int in, int out, const QString& inName, const QString& outName,
                  const QString& scheme);
    // A direction's names with those of the other devices blanked out.
    QStringList ownCandidates(bool input) const;
    bool isAreaVersionDifferent(int areaIndex) const;

    UpdateFile updateFile;
    CommandMachine machine;
    int pollTimerId = 0;
    RequestDeadline timeOut1;
    RequestDeadline timeOut2;
    // News of ports is queued to this thread and not yet taken.
    std::atomic<bool> portNewsQueued{false};
    // Owned by the observer's dispatcher.
    ParameterChange* parameterChange = nullptr;
    BulkDump* bulkDump = nullptr;
    // The task as the reply decoder reads it on the MIDI callback thread.
    std::atomic<int> decoderTask{eTask_VersionCheck};
    std::unique_ptr<MidiInDevObserver> observer;
    std::unique_ptr<MidiDevManager> devManager;
    MidiInDev* inDev = nullptr;
    MidiOutDev* outDev = nullptr;
    int inDevIndex = 0;
    int outDevIndex = 0;
    // The names the search found at those indices: only they are opened.
    QString inDevName;
    QString outDevName;
    QString searchName;
    QString updateModeSearchName;
    // Kept past the close of a pair whose server went away.
    bool serverWentAway = false;
    bool updateModeFirst = true;
    // The ports shown by other devices when this one was asked to enter
    // update mode: from then on none of them is taken for it, whatever the
    // names that rank devices by order make of them.
    QStringList othersPorts;
    bool following = false; // othersPorts holds since the update-mode entry
    QString modelSearchName;
    bool untold = false;
    const PortRecogniser* recogniser = nullptr;
    // In SharedPorts; 0 while not sharing.
    int portsOwner = 0;
    QString entryTurnKey;
    QString restartTurnKey;
    // The naming scheme under which the open pair was found; the searches
    // that follow try it first.
    QString searchScheme;
    // Posting hands each decoded reply over with its event; counting the
    // posts makes that hand-over visible to thread checkers, which cannot see
    // into Qt's event queue.
    std::atomic<unsigned> repliesPosted{0};
    // The last message sent, to know its echo from a MIDI thru loop; read on
    // the MIDI callback thread.
    mutable std::mutex sentLock;
    std::vector<unsigned char> lastSent;
};
