#pragma once

#include "AreaHeader.h"
#include "DeviceConfig.h"
#include "DeviceFlash.h"
#include "FaultPlan.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

// A VEK device without any I/O: System Exclusive messages in, replies and port
// changes out, on a clock of its own that the caller moves on. A transport
// delivers messages, advances the clock by msUntilNext() and carries out
// what takeOutputs() returns.
class VekDevice
{
public:
    enum class Mode { Normal, Update, Away };

    struct Output
    {
        enum class Kind { Message, PortsRemoved, PortsPresented };
        Kind kind = Kind::Message;
        QByteArray bytes;  // Message
        QString portName;  // PortsPresented
    };

    using LogSink = std::function<void(const QString&)>;

    // Reply status bytes. Anything but kStatusOk is a failure to the updater;
    // the different values only make the device's log and traces easier to read.
    static constexpr std::uint8_t kStatusOk = 0x00;
    static constexpr std::uint8_t kStatusChecksum = 0x01; // byte count or bulk checksum wrong
    static constexpr std::uint8_t kStatusFormat = 0x02;   // packing or header does not read
    static constexpr std::uint8_t kStatusSequence = 0x03; // not expected now
    static constexpr std::uint8_t kStatusVerify = 0x04;   // data does not match its checksum
    static constexpr std::uint8_t kStatusInjected = 0x7F; // a fault asked for it
    static constexpr int kMaxMessage = 8192;

    explicit VekDevice(const DeviceConfig& config = DeviceConfig(), const FaultPlan& faults = FaultPlan());

    // Log lines go to qInfo unless a sink is set.
    void setLogSink(LogSink sink);

    // One whole message from F0 to F7, received now.
    void receive(const QByteArray& message);
    // Moves the clock on and carries out what falls due.
    void advance(qint64 ms);
    qint64 now() const { return clock; }
    // Time until the next scheduled output; -1 when nothing is scheduled.
    qint64 msUntilNext() const;
    QVector<Output> takeOutputs();

    Mode mode() const { return currentMode; }
    bool portsPresent() const { return currentMode != Mode::Away; }
    // Name of the ports while present.
    QString portName() const;
    const DeviceFlash& flash() const { return deviceFlash; }
    FaultPlan& faults() { return plan; }
    const QVector<DeviceConfig::Area>& areas() const { return areaVersions; }
    const DeviceConfig& config() const { return cfg; }

private:
    using Handler = void (VekDevice::*)(const QByteArray& message, int request);
    // One row of the device's command tables.
    struct ShortCommand
    {
        std::uint8_t command;
        int sub; // byte at position 8 that selects the request, or -1 for any
        int length;
        int request;
        bool updateModeOnly;
        Handler handler;
    };
    struct BulkCommand
    {
        std::uint8_t command;
        int request;
        std::uint8_t replyCommand;
        Handler handler;
    };
    static const ShortCommand kShortCommands[];
    static const BulkCommand kBulkCommands[];
    static const ShortCommand* findShort(std::uint8_t modelByte, std::uint8_t command, int sub);
    static const BulkCommand* findBulk(std::uint8_t command);

    struct Pending
    {
        qint64 due = 0;
        Output out;
        Mode modeAfter = Mode::Away; // for PortsPresented
    };

    struct SectorState
    {
        bool active = false;
        AreaHeader::Sector entry;
        QByteArray data;
        QVector<bool> received;
        int receivedCount = 0;
        bool verified = false;
        bool erased = false;
    };

    void log(const QString& line);
    void ignore(const QByteArray& message, const QString& why);
    bool checkFrame(const QByteArray& message, QString* why) const;
    void receiveShort(const QByteArray& message);
    void receiveBulk(const QByteArray& message);
    int count(int request);
    bool injectedNg(int request);
    void schedule(qint64 due, const Output& out, Mode modeAfter = Mode::Away);
    void reply(int request, const QByteArray& message, int occurrence);
    static QByteArray lengthened(int request, const QByteArray& message, int length, std::uint8_t status);
    bool lost(int request, int occurrence);
    void removePorts(qint64 due);
    void presentPorts(qint64 due, Mode mode);
    void fireDue();
    bool inUpdateMode(const QByteArray& message, int request);
    void saveFlash();
    QByteArray statusBody(std::uint8_t status, std::uint16_t sector) const;
    std::uint8_t checkBulk(const QByteArray& message, QByteArray* payload) const;

    void onModelId(const QByteArray& message, int request);
    void onModelName(const QByteArray& message, int request);
    void onVersion(const QByteArray& message, int request);
    void onUpdateModeEntry(const QByteArray& message, int request);
    void onRestart(const QByteArray& message, int request);
    void onSectorSetting(const QByteArray& message, int request);
    void onSectorEraseAndWrite(const QByteArray& message, int request);
    void onSectorErase(const QByteArray& message, int request);
    void onSectorWrite(const QByteArray& message, int request);
    void onChecksum(const QByteArray& message, int request);
    void onMetaData(const QByteArray& message, int request);
    void onCompoundMetaData(const QByteArray& message, int request);
    void onBlock(const QByteArray& message, int request);

    void sendConfirmation();
    void sendAreaStatus();
    void writeSector(int request, std::uint16_t sector, bool erase, bool write, const char* what);

    DeviceConfig cfg;
    FaultPlan plan;
    LogSink sink;
    qint64 clock = 0;
    qint64 lastMessageDue = 0;
    QVector<Pending> pending; // ordered by due time, then by scheduling order
    QVector<Output> ready;
    Mode currentMode = Mode::Normal;
    QString currentPort;
    int showings = 0; // of the ports since the first
    QVector<DeviceConfig::Area> areaVersions;
    QMap<QString, QString> pendingVersions; // area name -> version to run after a restart
    QMap<int, int> occurrences;             // request number -> times received
    QMap<int, int> sectorReports;           // sector number -> area status reports sent
    DeviceFlash deviceFlash;

    // Update-mode session.
    bool confirmationPending = false;
    int entryOccurrence = 0;
    bool hasArea = false;
    AreaHeader area;
    SectorState sector;
    QMap<std::uint16_t, bool> written; // sectors of the area written this session
    int blockMessages = 0;
};
