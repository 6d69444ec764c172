#pragma once

#include "AreaVersion.h"
#include "DeviceReply.h"
#include "EngineIds.h"
#include "UpdateFile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

class BulkDump;
class MidiDevManager;
class MidiInDev;
class MidiInDevObserver;
class MidiOutDev;
class ParameterChange;
class PortRecogniser;
class UFAreaData;
class UFSector;

// Turns a task of the dialog into device requests, sends each message, waits
// for its reply under a time-out and reports every finished request.
// Everything but receiveReply runs on the thread that owns the object.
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
    bool openInPort();
    bool openOutPort();
    void closePorts();
    bool searchPort();
    bool openDevicePorts();

    // The update file of the identified model.
    bool loadUpdateFile(const QString& path);
    void clearUpdateFile();

    // Version texts: only the digit before the first dot and up to two digits
    // after it count ("V1.00" gives 1 and 0, "12.34" gives 2 and 34).
    static bool parseVersion(const QString& text, int* major, int* minor);
    bool isAreaVersionDifferent(int areaIndex) const;
    bool hasDifferentVersion() const;

    // Issues one request; area is 1-based (0 taken as the first), sector and block 0-based.
    void requestCommand(int cmdId, int area, int sector, int block);
    // Enters a process and issues its request.
    void startProcess(int processId);
    // Acts on one reply (its status) or time-out (status 255).
    void handleNotify(int cmdId, unsigned char status);

    // Queues one whole message on the current output; false when none is open
    // or the output refused it.
    bool sendMessage(const QByteArray& message);

    // Called by the readers on the MIDI callback thread: decodes the reply and
    // posts it to this object, which applies it on its own thread.
    void receiveReply(int cmdId, const unsigned char* data, int length);

    int getTask() const { return task.load(); }
    int getModelId() const { return modelId; }
    const QList<AreaVersion>& getDeviceVersions() const { return deviceVersions; }
    int getTotalBlocks() const { return totalBlocks; }
    const UpdateFile& getUpdateFile() const { return updateFile; }
    const QString& getDeviceModelName() const { return deviceModelName; }
    unsigned char getReplyStatus() const { return replyStatus; }

    // The echoed numbers and area status values of the last replies that carried them.
    struct ReplyFields {
        int echoedSector = -1;
        int echoedBlock = -1;
        int reportedSector = -1;
        quint32 reportedValue32 = 0;
        quint8 reportedValue8 = 0;
    };
    const ReplyFields& getReplyFields() const { return replyFields; }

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
    VersionRead getVersionRead() const { return versionRead; }
    // The areas whose versions after the restart differ from the file's.
    const QList<VersionMismatch>& getVersionMismatches() const { return versionMismatches; }

    const QString& getSearchName() const { return searchName; }
    void setSearchName(const QString& name) { searchName = name; }
    // The text the search for a device in update mode takes; empty for any
    // device in update mode. With several devices connected a front end
    // narrows it to one instance's update-mode name.
    void setUpdateModeSearchName(const QString& name) { updateModeSearchName = name; }
    // How port names are recognised by every search; null: by containing the
    // search text. Not owned; it must outlive this object.
    void setPortRecogniser(const PortRecogniser* recognition) { recogniser = recognition; }
    // The naming scheme under which the open pair was found; the searches
    // that follow try it first.
    const QString& getSearchScheme() const { return searchScheme; }

signals:
    void commandRequest(int cmdId);
    void progressValueChanged(int value);
    void updateDataTransmitted(int area, int sector, int block);
    void commandDone(bool error, int reqId, int* result = nullptr);

protected:
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private slots:
    void slotTimeOut1();
    void slotTimeOut2();
    void slotPortStep();

private:
    static constexpr int kStepRetries = 2; // re-sends of one transfer step
    static constexpr int kRecoveries = 2;  // sector restarts after a failed area status

    // Requests and timers.
    bool issueRequest(int cmdId, int area, int sector, int block);
    void startTimeOut1(int ms);
    void startTimeOut2(int ms);
    void startPortPolling();
    void startModelNamePolling();
    void stopPollTimer();
    void stopAllTimers();
    void portsAppeared();
    bool readsReply(int cmdId, unsigned char status) const;
    bool isStale(const DeviceReply& reply) const;
    bool askAgain(int processId);
    void failUnlessLost(int processId, unsigned char status);
    bool versionsMatchFile();
    void applyReply(const DeviceReply& reply);

    // Reports. A step that leads on reports and then enters the next process,
    // unless a listener started another task meanwhile; a final report leaves
    // the engine in eProcess_None with nothing armed.
    void reportCommandDone(bool error, int cmdId);
    bool reportStep(int cmdId);
    void reportFinal(bool error, int cmdId);
    void failStep(int cmdId);
    void retryStep(int processId);

    // Tasks (processes 2, 3, 4 and 15).
    bool tryPortPair(const QString& text);
    bool findPort(bool input, const QString& text, int* index) const;
    bool findPortPair(const QString& text, int* in, int* out, QString* inName, QString* outName, QString* scheme) const;
    void notifyPortSearch(unsigned char status);
    void notifyModelName(int cmdId, unsigned char status);
    void notifyVersionNumber(unsigned char status);
    void notifyModelId(int cmdId, unsigned char status);

    // Transfer (processes 5 to 10 and 12 to 14).
    void startTransfer();
    void notifyTransfer(int cmdId, unsigned char status);
    void notifyBlock(unsigned char status);
    void notifyAreaStatus(unsigned char status);
    void notifySectorWritten(int cmdId, unsigned char status);
    void notifyChecksum(unsigned char status);
    int firstSelectedArea() const;
    int nextSelectedArea() const;
    bool isDiceArea(int areaIndex) const;
    int areaBlockOffset() const;
    const UFAreaData* areaAt(int areaIndex) const;
    const UFSector* sectorAt(int areaIndex, int sector) const;

    UpdateFile updateFile;
    int pollTimerId = 0;
    int retryCount = -1;
    int totalBlocks = 0;
    QTimer timeOut1;
    QTimer timeOut2;
    // A search step of its own when the MIDI system tells of new ports; one
    // for a burst of them.
    QTimer portStep;
    int currentCmd = 0;
    int multiArea = 0;
    QList<AreaVersion> deviceVersions;
    QString deviceModelName;
    ReplyFields replyFields;
    unsigned char replyStatus = 0;
    // Owned by the observer's dispatcher, which reads replies with them too.
    ParameterChange* parameterChange = nullptr;
    BulkDump* bulkDump = nullptr;
    int timeOut1Cmd = 0;
    int timeOut2Cmd = 0;
    int pollCmd = 0;
    quint8 replyMask = 0;
    int processId = eProcess_None;
    int areaNo = 0;
    int sectorIndex = 0;
    int blockIndex = 0;
    int blockCount = 0;
    int sectorCount = 0;
    bool progressEnabled = false;
    int progressValue = 0;
    int recoveryCount = kRecoveries;
    int readResends = 0; // times the read in flight may still be asked again
    VersionRead versionRead = VersionRead::None;
    QList<VersionMismatch> versionMismatches;
    // Read by the reply decoder on the MIDI callback thread.
    std::atomic<int> task{eTask_VersionCheck};
    QList<int> areaBlockOffsets;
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
    const PortRecogniser* recogniser = nullptr;
    QString searchScheme;
    int modelId = -1;
    // Posting hands each decoded reply over with its event; counting the
    // posts makes that hand-over visible to thread checkers, which cannot see
    // into Qt's event queue.
    std::atomic<unsigned> repliesPosted{0};
    // Counts started tasks; a report whose listener started another task does
    // not carry the old one on.
    quint64 taskRun = 0;
};
