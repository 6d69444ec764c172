#pragma once

#include "AreaVersion.h"
#include "DeviceReply.h"
#include "EngineIds.h"
#include "UpdateFile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class BulkDump;
class MidiDevManager;
class MidiInDev;
class MidiInDevObserver;
class MidiOutDev;
class ParameterChange;

// Turns a task of the dialog into device requests, sends each message, waits
// for its reply under a time-out and reports every finished request.
// Everything but receiveReply runs on the thread that owns the object.
class CommandManager : public QObject
{
    Q_OBJECT
public:
    explicit CommandManager(QObject* parent = nullptr);
    ~CommandManager() override;

    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // The port pair.
    bool findOutPort(const QString& text, int* index);
    bool findInPort(const QString& text, int* index);
    bool openInPort();
    bool openOutPort();
    void closePorts();
    bool searchPort();
    bool openDevicePorts();

    // The update file of the identified model.
    bool loadUpdateFile(const QString& path);
    void clearUpdateFile();

    // Issues one request; area is 1-based (0 taken as the first), sector and block 0-based.
    void requestCommand(int cmdId, int area, int sector, int block);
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
    int getProcessId() const { return processId; }
    int getCurrentCmd() const { return currentCmd; }
    int getTimeOut1Cmd() const { return timeOut1Cmd; }
    int getTimeOut2Cmd() const { return timeOut2Cmd; }
    const QTimer& getTimeOut1() const { return timeOut1; }
    const QTimer& getTimeOut2() const { return timeOut2; }

    // The echoed numbers and area status values of the last replies that carried them.
    struct ReplyFields {
        int echoedSector = -1;
        int echoedBlock = -1;
        int reportedSector = -1;
        quint32 reportedValue32 = 0;
        quint8 reportedValue8 = 0;
    };
    const ReplyFields& getReplyFields() const { return replyFields; }

    const QString& getSearchName() const { return searchName; }
    void setSearchName(const QString& name) { searchName = name; }

signals:
    void commandRequest(int cmdId);
    void progressValueChanged(int value);
    void updateDataTransmitted(int area, int sector, int block);
    void commandDone(bool error, int reqId, int* result = nullptr);

protected:
    void customEvent(QEvent* event) override;

private slots:
    void slotTimeOut1();
    void slotTimeOut2();

private:
    void startTimeOut1(int ms);
    void startTimeOut2(int ms);
    void stopPollTimer();
    void applyReply(const DeviceReply& reply);
    bool takePendingReply(const QEvent* event, DeviceReply* reply);
    bool tryPortPair(const QString& text);

    UpdateFile updateFile;
    int pollTimerId = 0;
    int retryCount = -1;
    int totalBlocks = 0;
    QTimer timeOut1;
    QTimer timeOut2;
    int currentCmd = 0;
    int multiArea = 0;
    QList<AreaVersion> deviceVersions;
    QString deviceModelName;
    ReplyFields replyFields;
    unsigned char replyStatus = 0;
    std::unique_ptr<ParameterChange> parameterChange;
    std::unique_ptr<BulkDump> bulkDump;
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
    int recoveryCount = 2;
    // Read by the reply decoder on the MIDI callback thread.
    std::atomic<int> task{eTask_VersionCheck};
    QList<int> areaBlockOffsets;
    std::unique_ptr<MidiInDevObserver> observer;
    std::unique_ptr<MidiDevManager> devManager;
    MidiInDev* inDev = nullptr;
    MidiOutDev* outDev = nullptr;
    int inDevIndex = 0;
    int outDevIndex = 0;
    QString searchName;
    int modelId = -1;

    // Replies decoded on the MIDI callback thread wait here, in posting order,
    // for the NotifyEvent that announces each of them.
    struct PendingReply {
        const QEvent* event;
        DeviceReply reply;
    };
    std::mutex pendingMutex;
    std::deque<PendingReply> pendingReplies;
};
