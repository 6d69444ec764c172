// The command manager against devices over in-process ports: a fake device
// for the port search and the emulator for the tasks and the transfer.
#include "CommandManager.h"
#include "CommandManagerProbe.h"
#include "DeviceRunner.h"
#include "EngineIds.h"
#include "Midi.h"
#include "ModelFixture.h"
#include "NotifyEvent.h"
#include "Timing.h"
#include "UFAreaData.h"
#include "UFSector.h"
#include "UdfWriter.h"
#include "UpdateFixture.h"
#include "VirtualDevicePorts.h"
#include "VirtualMidiDevice.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

using fixture::hex;
using platform::VirtualMidiDevice;

namespace {

constexpr int kWaitMs = 5000;
// Time-outs 250 ms per 5 s; twice that where a whole transfer must go
// through without a single retry, even on a loaded machine.
constexpr double kTimeScale = 0.05;
constexpr double kTransferScale = 0.1;
constexpr int kTaskWaitMs = 60000;

// A device at the other end of an in-process port pair: keeps what it gets and
// answers a version request with one entry, unless told to stay silent.
class FakeDevice
{
public:
    explicit FakeDevice(const QString& name, bool answers = true)
        : answers(answers), device(name, [this](const std::vector<unsigned char>& message) { take(message); })
    {
    }
    // The receiver runs on the device's own thread: it must have ended
    // before the members it uses go.
    ~FakeDevice() { device.unregister(); }

    QList<QByteArray> received()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    void take(const std::vector<unsigned char>& message)
    {
        const QByteArray bytes(reinterpret_cast<const char*>(message.data()), int(message.size()));
        {
            QMutexLocker lock(&mutex);
            messages.append(bytes);
        }
        if (answers && bytes == hex("F0 43 30 3E 14 00 70 02 F7")) {
            QByteArray reply = hex("F0 43 10 3E 14 00 70 02 00");
            reply += QByteArray("MAIN").leftJustified(8, '\0') + QByteArray("1.00").leftJustified(8, '\0');
            reply += hex("F7");
            device.send(reinterpret_cast<const unsigned char*>(reply.constData()), reply.size());
        }
    }

    const bool answers;
    QMutex mutex;
    QList<QByteArray> messages;

public:
    // Last, so it goes first: no message arrives while the rest is torn down.
    VirtualMidiDevice device;
};

QString embeddedPath(const QString& name)
{
    return QDir(QStringLiteral(VEK_UPDATEFILE_DIR)).filePath(name);
}

// Distinct bytes, so a block in the wrong place shows in the flash.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 31);
    return data;
}

// Small files in the layout of the embedded ones, block size 128: "twoareas"
// (BOOT of one sector of 300 bytes, MAIN of two of 256), "dice" (MAIN and
// Dice of one sector each), "small" (MAIN of two sectors of 256 bytes),
// "emptysector" (MAIN whose one sector holds no data), "zerotimes" (MAIN of
// one sector whose erase and write times are 0).
QString writeSynthetic(const QTemporaryDir& dir, const QString& name)
{
    UdfWriter writer;
    UdfWriter::Area area;
    area.modelName = QStringLiteral("VEK-MX");
    area.version = QStringLiteral("1.07");
    UdfWriter::Area second = area;
    if (name == QLatin1String("twoareas")) {
        area.areaName = QStringLiteral("BOOT");
        area.sectors << UdfWriter::Sector{3, 10, 10, pattern(300, 1)};
        second.areaName = QStringLiteral("MAIN");
        second.sectors << UdfWriter::Sector{12, 10, 10, pattern(256, 9)}
                       << UdfWriter::Sector{13, 10, 10, QByteArray(256, '\xFF')};
    } else if (name == QLatin1String("dice")) {
        area.areaName = QStringLiteral("MAIN");
        area.sectors << UdfWriter::Sector{12, 10, 10, pattern(200, 3)};
        second.areaName = QStringLiteral("Dice");
        second.sectors << UdfWriter::Sector{40, 4, 6, pattern(130, 7)};
    } else {
        area.areaName = QStringLiteral("MAIN");
        if (name == QLatin1String("small"))
            area.sectors << UdfWriter::Sector{12, 10, 10, pattern(256, 5)} << UdfWriter::Sector{13, 10, 10, pattern(256, 6)};
        else if (name == QLatin1String("zerotimes"))
            area.sectors << UdfWriter::Sector{12, 0, 0, pattern(256, 5)};
        else
            area.sectors << UdfWriter::Sector{12, 10, 10, QByteArray()};
        second.areaName.clear();
    }
    writer.areas << area;
    if (!second.areaName.isEmpty())
        writer.areas << second;
    QByteArray bytes;
    QString error;
    if (!writer.write(&bytes, &error))
        return {};
    const QString path = dir.filePath(name + QStringLiteral(".udf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The emulator and a command manager on this thread, and what the manager
// reports. The manager closes its ports before the device goes.
struct Rig {
    explicit Rig(const DeviceConfig& config = DeviceConfig(), const FaultPlan& faults = FaultPlan())
        : runner(VekDevice(config, faults), std::make_unique<VirtualDevicePorts>()), probe(&manager)
    {
        runner.setTraceSink([this](const QString& line) {
            if (line.contains(QLatin1String(" IN ")))
                received << line.section(QLatin1String(" IN "), 1).trimmed();
        });
    }

    bool start()
    {
        QString why;
        return runner.start(&why);
    }

    // Runs a task to its end: its last report is a failure or lastStep's
    // success. What was recorded before goes unless kept.
    bool run(int task, int lastStep, bool keep = false)
    {
        if (!keep)
            probe.clear();
        const int before = probe.done.size();
        manager.startTask(task);
        return QTest::qWaitFor([&] { return probe.done.size() > before && probe.finished(lastStep); }, kTaskWaitMs);
    }

    bool identify()
    {
        manager.setSearchName(runner.device().config().normalPortName());
        return run(eTask_Identify, eCmd_ModelId) && probe.done.last() == Report{false, eCmd_ModelId};
    }

    // Waits `ms` on the device's clock; true when nothing was requested or
    // reported meanwhile.
    bool quietFor(int ms)
    {
        const int reports = probe.done.size();
        const int requests = probe.requests.size();
        QTest::qWait(platform::scaledMs(ms));
        return probe.done.size() == reports && probe.requests.size() == requests;
    }

    // The messages the device received whose bytes start with prefix.
    QStringList receivedWith(const QString& prefix) const { return received.filter(QRegularExpression("^" + prefix)); }

    TraceLog trace;       // the manager's debug lines, kept out of the test's output
    QStringList received; // hex of every message the device got
    DeviceRunner runner;
    CommandManager manager;
    CommandManagerProbe probe;
};

// A fault in the emulator's option form, "name value" ("ng 7:3", "no-return");
// an empty text is no fault.
FaultPlan faultPlan(const QString& fault)
{
    FaultPlan faults;
    QString why;
    if (!fault.isEmpty() && !faults.applyOption(fault.section(' ', 0, 0), fault.section(' ', 1), &why))
        qFatal("fault %s: %s", qPrintable(fault), qPrintable(why));
    return faults;
}

QList<int> repeated(int value, int times)
{
    return QList<int>(times, value);
}

// The requests and reports of one area in the order of a whole transfer.
void expectArea(const UFAreaData& area, bool dice, QList<int>* requests, QList<Report>* done)
{
    *requests << eCmd_MetaDataTransmit;
    *done << Report{false, eCmd_MetaDataTransmit};
    for (const UFSector* sector : area.sectors) {
        *requests << eCmd_UpdateAreaSetting << repeated(eCmd_UpdateDataTransmit, sector->blockCount)
                  << eCmd_UpdateAreaStatus;
        *done << Report{false, eCmd_UpdateAreaSetting};
        for (int b = 0; b < sector->blockCount; ++b)
            *done << Report{false, eCmd_UpdateDataTransmit};
        *done << Report{false, eCmd_UpdateAreaStatus};
        if (dice) {
            *requests << eCmd_SectorErase << eCmd_SectorUpdate;
            *done << Report{false, eCmd_SectorErase} << Report{false, eCmd_SectorUpdate};
        } else {
            *requests << eCmd_SectorEraseAndUpdate;
            *done << Report{false, eCmd_SectorEraseAndUpdate};
        }
    }
    *requests << eCmd_ChecksumNotify;
}

// What comes after the version request of the update task.
QList<int> tail(const QList<int>& requests)
{
    const int at = requests.indexOf(eCmd_VersionNumber);
    return at < 0 ? QList<int>() : requests.mid(at + 1);
}

QList<Report> tail(const QList<Report>& done)
{
    const int at = done.indexOf(Report{false, eCmd_VersionNumber});
    return at < 0 ? QList<Report>() : done.mid(at + 1);
}

} // namespace

class TestCommandManagerPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void findPort_data();
    void findPort();
    void opensOnlyThePortFound();
    void replyRightAfterTheOpenIsSeen();
    void requestAndReplyThroughPorts();
    void closedPortsSendNothing();
    void strayReplyKeepsTheTimeOut();
    void wholeUpdate_data();
    void wholeUpdate();
    void severalAreas_data();
    void severalAreas();
    void deviceFaults_data();
    void deviceFaults();
    void retryAnswer_data();
    void retryAnswer();
    void timing_data();
    void timing();
    void modalListenerSeesOneReport();
};

void TestCommandManagerPorts::initTestCase()
{
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestCommandManagerPorts::cleanup()
{
    platform::setTimeScale(1.0);
}

void TestCommandManagerPorts::findPort_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index"); // -1: not found
    const QStringList two{"Other Synth", "Arvendale VEK Series 1", "Arvendale VEK Series 2"};
    QTest::newRow("lowest matching index") << two << "Arvendale VEK Series" << 1;
    QTest::newRow("case ignored") << two << "arvendale vek series 2" << 2;
    QTest::newRow("middle of the name") << two << "VEK Ser" << 1;
    // An empty text would otherwise pick the first port of the system.
    QTest::newRow("empty text matches nothing") << two << "" << -1;
    QTest::newRow("no match") << two << "VEK-ST" << -1;
    QTest::newRow("no devices") << QStringList() << "VEK" << -1;
}

void TestCommandManagerPorts::findPort()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(int, index);
    std::vector<std::unique_ptr<VirtualMidiDevice>> devices;
    for (const QString& name : names)
        devices.push_back(std::make_unique<VirtualMidiDevice>(name));

    CommandManager manager;
    int out = 99;
    int in = 99;
    QCOMPARE(manager.findOutPort(text, &out), index >= 0);
    QCOMPARE(manager.findInPort(text, &in), index >= 0);
    QCOMPARE(out, index >= 0 ? index : 99);
    QCOMPARE(in, index >= 0 ? index : 99);
}

// Ports plugged in and out while the search runs: a search that succeeds has
// opened the device it found, never the one that took its place in the list.
void TestCommandManagerPorts::opensOnlyThePortFound()
{
    constexpr int kSearches = 20000;
    constexpr int kChurnPauseUs = 100;
    const QString vekName = QStringLiteral("Arvendale VEK-MX-1");
    std::atomic<int> wrongDevice{0};
    std::atomic<bool> stop{false};
    const auto make = [&](const QString& name) {
        if (name == vekName)
            return std::make_unique<VirtualMidiDevice>(name);
        return std::make_unique<VirtualMidiDevice>(name, [&](const std::vector<unsigned char>&) { ++wrongDevice; });
    };
    // The oldest port goes, a new one of its name comes last: every index
    // keeps changing what it names.
    std::deque<QString> names{QStringLiteral("Other Synth A"), vekName, QStringLiteral("Other Synth B"),
                              QStringLiteral("Other Synth C")};
    std::deque<std::unique_ptr<VirtualMidiDevice>> ports;
    for (const QString& name : names)
        ports.push_back(make(name));
    std::thread churn([&] {
        while (!stop.load()) {
            ports.pop_front();
            names.push_back(names.front());
            names.pop_front();
            ports.push_back(make(names.back()));
            // Now and then: most searches see one list, some see it change.
            std::this_thread::sleep_for(std::chrono::microseconds(kChurnPauseUs));
        }
    });
    TraceLog quiet; // each check writes its trace lines
    CommandManager manager;
    manager.setSearchName(QStringLiteral("VEK-MX"));
    int opened = 0;
    for (int i = 0; i < kSearches && wrongDevice.load() == 0; ++i) {
        // A pair that opens hears the version request.
        if (opensPortPair(manager))
            ++opened;
        manager.closePorts();
    }
    QTest::qWait(100); // the last message on its way
    stop = true;
    churn.join();
    QCOMPARE(wrongDevice.load(), 0);
    QVERIFY2(opened > 0, qPrintable(QString::number(opened)));
}

// A device that speaks the moment the input opens is heard: the reply
// observer is in place before the port opens.
void TestCommandManagerPorts::replyRightAfterTheOpenIsSeen()
{
    constexpr int kOpens = 300;
    const QByteArray reply = hex("F0 43 10 3E 14 00 70 09 00 F7");
    VirtualMidiDevice device(QStringLiteral("Arvendale VEK-MX-1"));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> closesSeen{0};
    std::thread speaker([&] {
        bool wasOpen = false;
        while (!stop.load()) {
            const bool open = device.hostInputsOpen() > 0;
            if (open && !wasOpen && device.send(reinterpret_cast<const unsigned char*>(reply.constData()),
                                                std::size_t(reply.size())))
                ++sent;
            if (!open && wasOpen)
                ++closesSeen;
            wasOpen = open;
        }
    });
    TraceLog trace;
    CommandManager manager;
    manager.setSearchName(QStringLiteral("VEK-MX"));
    for (int i = 0; i < kOpens; ++i) {
        const int before = sent.load();
        QVERIFY(opensPortPair(manager));
        QVERIFY(QTest::qWaitFor([&] { return sent.load() > before; }, kWaitMs));
        manager.closePorts();
        QVERIFY(QTest::qWaitFor([&] { return closesSeen.load() > i; }, kWaitMs));
    }
    stop = true;
    speaker.join();
    const QStringList lines = trace.lines();
    const auto heard = std::count_if(lines.begin(), lines.end(),
                                     [](const QString& line) { return line.startsWith(QLatin1String("  RX: F0 43 10 3E")); });
    QCOMPARE(int(heard), sent.load());
}

// A version check on the device's update-mode ports: the request on the wire
// and the reply's versions read.
void TestCommandManagerPorts::requestAndReplyThroughPorts()
{
    FakeDevice device(QStringLiteral("Arvendale VEK Series"));
    CommandManager manager;
    CommandManagerProbe probe(&manager);
    manager.startTask(eTask_VersionCheck);
    QCOMPARE(device.device.hostInputsOpen(), 1);
    QCOMPARE(device.device.hostOutputsOpen(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(probe.done.size(), 2, kWaitMs);
    QCOMPARE(probe.done, (QList<Report>{{false, eCmd_PortSearch}, {false, eCmd_VersionNumber}}));
    QCOMPARE(manager.getDeviceVersions(), (QList<AreaVersion>{{"MAIN", "1.00"}}));
    QCOMPARE(device.received(), QList<QByteArray>{hex("F0 43 30 3E 14 00 70 02 F7")});

    manager.closePorts();
    QCOMPARE(device.device.hostInputsOpen(), 0);
    QCOMPARE(device.device.hostOutputsOpen(), 0);
}

// A request made with the pair closed goes nowhere: a restart asked after
// the ports closed, with no port of its search name.
void TestCommandManagerPorts::closedPortsSendNothing()
{
    FakeDevice device(QStringLiteral("Arvendale VEK Series"));
    CommandManager manager;
    CommandManagerProbe probe(&manager);
    QVERIFY(opensPortPair(manager));
    manager.closePorts();
    QTest::qWait(50);
    const int before = device.received().size();
    probe.clear();
    manager.startTask(eTask_Restart);
    QCOMPARE(probe.requests, QList<int>{eCmd_Restart});
    QTest::qWait(50);
    QCOMPARE(device.received().size(), before);
    QCOMPARE(device.device.hostInputsOpen(), 0);
}

// A reply that the waiting step does not read leaves its time-out running:
// the version request still fails in time instead of waiting for ever.
void TestCommandManagerPorts::strayReplyKeepsTheTimeOut()
{
    platform::setTimeScale(0.01);
    FakeDevice device(QStringLiteral("Arvendale VEK-MX-1"), false);
    CommandManager manager;
    CommandManagerProbe probe(&manager);
    manager.setSearchName(QStringLiteral("VEK-MX"));
    manager.startTask(eTask_VersionCheck);
    QCOMPARE(probe.done, (QList<Report>{{false, eCmd_PortSearch}}));
    QCoreApplication::postEvent(&manager, new NotifyEvent(eCmd_UpdateAreaSetting, 0));
    QCoreApplication::postEvent(&manager, new NotifyEvent(eCmd_ModelName, 0));
    QVERIFY(QTest::qWaitFor([&] { return probe.done.size() == 2; }, kWaitMs));
    QCOMPARE(probe.done.last(), (Report{true, eCmd_VersionNumber}));
}

void TestCommandManagerPorts::wholeUpdate_data()
{
    QTest::addColumn<QString>("file");
    for (const QString& name : UpdateFixture::embeddedFiles())
        QTest::newRow(qPrintable(name)) << name;
}

// Identify, update and restart as the window drives them, against a device
// that does everything right.
void TestCommandManagerPorts::wholeUpdate()
{
    QFETCH(QString, file);
    platform::setTimeScale(kTransferScale);
    UpdateFile update;
    QVERIFY(update.load(embeddedPath(file)));
    DeviceConfig config;
    config.slot = DeviceConfig::slotFor(update.data.areas[0]->modelName);
    Rig rig(config);
    QVERIFY(rig.start());
    QVERIFY(rig.identify());
    QCOMPARE(rig.manager.getModelId(), config.slot);

    QVERIFY(rig.manager.loadUpdateFile(embeddedPath(file)));
    QCOMPARE(rig.manager.getTotalBlocks(), 160);
    QVERIFY(rig.run(eTask_Update, eCmd_ChecksumNotify));

    const CommandManagerProbe& probe = rig.probe;
    QList<int> requests;
    QList<Report> done;
    expectArea(*update.data.areas[0], false, &requests, &done);
    done << Report{false, eCmd_ChecksumNotify};
    QCOMPARE(tail(probe.requests), requests);
    QCOMPARE(tail(probe.done), done);
    QCOMPARE(probe.done.mid(0, 2), (QList<Report>{{false, eCmd_PortSearch}, {false, eCmd_VersionNumber}}));
    QList<int> progress;
    for (int i = 1; i <= 160; ++i)
        progress << i;
    QCOMPARE(probe.progress, progress);

    // Sector numbers 12 to 31 on the wire, in the area settings.
    const QStringList settings = rig.receivedWith(QStringLiteral("F0 43 30 3E 14 00 70 03 "));
    QCOMPARE(settings.size(), 20);
    for (int i = 0; i < settings.size(); ++i) {
        const QByteArray bytes = QByteArray::fromHex(settings[i].toLatin1());
        QCOMPARE(int(bytes[8]) << 14 | int(bytes[9]) << 7 | int(bytes[10]), 12 + i);
    }
    QVERIFY(rig.runner.device().flash().image() == UpdateFixture::sectorData(update));

    rig.manager.setSearchName(config.normalPortName());
    QVERIFY(rig.run(eTask_Restart, eCmd_VersionNumber));
    QCOMPARE(probe.done, (QList<Report>{{false, eCmd_PortSearch}, {false, eCmd_VersionNumber}}));
    QVERIFY(!rig.manager.hasDifferentVersion());
}

void TestCommandManagerPorts::severalAreas_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("two areas") << "twoareas";
    QTest::newRow("dice area") << "dice";
}

// Several areas: the compound meta data first, then each area in turn; a dice
// area is erased and written by two requests; only the last checksum ends.
void TestCommandManagerPorts::severalAreas()
{
    QFETCH(QString, file);
    platform::setTimeScale(kTransferScale);
    QTemporaryDir dir;
    const QString path = writeSynthetic(dir, file);
    QVERIFY(!path.isEmpty());
    UpdateFile update;
    QVERIFY(update.load(path));
    DeviceConfig config;
    config.startInUpdateMode = false;
    Rig rig(config);
    QVERIFY(rig.start());
    QVERIFY(rig.identify());
    QVERIFY(rig.manager.loadUpdateFile(path));
    QVERIFY(rig.run(eTask_Update, eCmd_ChecksumNotify));

    QList<int> requests{eCmd_CompoundMetaDataTransmit};
    QList<Report> done{{false, eCmd_CompoundMetaDataTransmit}};
    int blocks = 0;
    for (const UFAreaData* area : update.data.areas) {
        expectArea(*area, area->areaName.compare(QLatin1String("dice"), Qt::CaseInsensitive) == 0, &requests, &done);
        for (const UFSector* sector : area->sectors)
            blocks += sector->blockCount;
    }
    done << Report{false, eCmd_ChecksumNotify};
    QCOMPARE(tail(rig.probe.requests), requests);
    QCOMPARE(tail(rig.probe.done), done);
    QCOMPARE(rig.probe.progress.size(), blocks);
    QCOMPARE(rig.probe.progress.last(), rig.manager.getTotalBlocks());
    QVERIFY(rig.runner.device().flash().image() == UpdateFixture::sectorData(update));
}

void TestCommandManagerPorts::deviceFaults_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fault"); // option of the emulator, "name value"
    QTest::addColumn<int>("restartMs");
    QTest::addColumn<QList<Report>>("failures"); // every failure reported, in order
    QTest::addColumn<int>("request");            // sent `times` times in the whole run
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("quietMs");            // nothing may follow for this long

    constexpr int kStep = 6000;             // longer than a request's time-out
    constexpr int kUpdateModeEntry = 64000; // longer than that one too
    const QString small = QStringLiteral("small");
    using R = QList<Report>;
    QTest::newRow("no fault") << small << "" << 2000 << R{} << int(eCmd_UpdateDataTransmit) << 4 << kStep;
    QTest::newRow("model id unanswered") << small << "no-reply 15:always" << 2000 << R{{true, 15}} << 15 << 3 << kStep;
    QTest::newRow("model id of another model") << small << "model-id 6" << 2000 << R{} << 15 << 1 << kStep;
    QTest::newRow("no update mode") << small << "no-update-mode" << 2000 << R{{true, 3}} << 3 << 5 << kUpdateModeEntry;
    QTest::newRow("confirmation first") << small << "confirm-first" << 2000 << R{{true, 4}} << 2 << 1 << kUpdateModeEntry;
    // Asked as the ports are found, then on five ticks.
    QTest::newRow("model name unanswered") << small << "no-reply 4:always" << 2000 << R{{true, 4}} << 4 << 6
                                           << kUpdateModeEntry;
    // The versions are asked three times before the step fails.
    QTest::newRow("version replies later than three time-outs") << small << "delay 1:16000" << 2000 << R{{true, 1}}
                                                                << 1 << 3 << kStep;
    QTest::newRow("meta data NG") << small << "ng 5" << 2000 << R{{true, 5}} << 5 << 1 << kStep;
    QTest::newRow("sector setting NG twice") << small << "ng 6:2" << 2000 << R{} << 6 << 4 << kStep;
    QTest::newRow("sector setting NG") << small << "ng 6:3" << 2000 << R{{true, 6}} << 6 << 3 << kStep;
    QTest::newRow("block NG twice") << small << "ng 7:2@2" << 2000 << R{} << 7 << 6 << kStep;
    QTest::newRow("block NG") << small << "ng 7:3@2" << 2000 << R{{true, 7}} << 7 << 4 << kStep;
    QTest::newRow("device gone mid-transfer") << small << "vanish-after-block 3" << 2000 << R{{true, 7}} << 7 << 6
                                              << kStep;
    // The sector is sent again from its setting; its blocks count once.
    QTest::newRow("area status NG") << small << "fail-sector 12:1" << 2000 << R{} << 6 << 3 << kStep;
    QTest::newRow("area status NG thrice") << small << "fail-sector 12:3" << 2000 << R{{true, 8}} << 6 << 3 << kStep;
    QTest::newRow("erase and write NG") << small << "ng 9:3" << 2000 << R{{true, 9}} << 9 << 3 << kStep;
    QTest::newRow("checksum NG") << small << "ng 10" << 2000 << R{{true, 10}} << 10 << 1 << kStep;
    QTest::newRow("sector without data") << "emptysector" << "" << 2000 << R{{true, 6}} << 6 << 1 << kStep;
    // Without a file there is no meta data to send: the step fails at once.
    QTest::newRow("no update file") << "none" << "" << 2000 << R{{true, 5}} << 5 << 1 << kStep;
    // A time of 0 gets the short time-out rather than expiring before any reply.
    QTest::newRow("erase and write times 0") << "zerotimes" << "" << 2000 << R{} << 9 << 1 << kStep;
    QTest::newRow("not back after the restart") << small << "no-return" << 2000 << R{{true, 3}} << 3 << 6 << kStep;
    // Back late in the search: the version request keeps its time-out.
    QTest::newRow("back on the last tick, versions unanswered")
        << small << "no-reply 1:always@2" << 13500 << R{{true, 1}} << 1 << 4 << kStep;
}

// One fault of the device at a time: the failures reported, how often the
// step in question went out, and silence afterwards (nothing left armed).
void TestCommandManagerPorts::deviceFaults()
{
    QFETCH(QString, file);
    QFETCH(QString, fault);
    QFETCH(int, restartMs);
    QFETCH(QList<Report>, failures);
    QFETCH(int, request);
    QFETCH(int, times);
    QFETCH(int, quietMs);
    // Only faults that make the engine wait out a time-out need the short ones
    // to keep the test quick; every other run must never time out at all.
    static const QStringList kTimeOutFaults{QStringLiteral("no-reply"), QStringLiteral("no-update-mode"),
                                            QStringLiteral("confirm-first"), QStringLiteral("delay"),
                                            QStringLiteral("vanish-after-block"), QStringLiteral("no-return")};
    const bool waitsOut = std::any_of(kTimeOutFaults.begin(), kTimeOutFaults.end(),
                                      [&](const QString& name) { return fault.startsWith(name); });
    platform::setTimeScale(waitsOut ? kTimeScale : kTransferScale);
    QTemporaryDir dir;
    const QString path = file == QLatin1String("none") ? QString() : writeSynthetic(dir, file);
    QVERIFY(!path.isEmpty() || file == QLatin1String("none"));
    DeviceConfig config;
    config.restartMs = restartMs;
    Rig rig(config, faultPlan(fault));
    QVERIFY(rig.start());

    // Identification failures end the run before the update.
    const bool identified = rig.identify();
    if (identified) {
        if (!path.isEmpty())
            QVERIFY(rig.manager.loadUpdateFile(path));
        QVERIFY(rig.run(eTask_Update, eCmd_ChecksumNotify, true));
        if (!rig.probe.done.last().error) {
            rig.manager.setSearchName(config.normalPortName());
            QVERIFY(rig.run(eTask_Restart, eCmd_VersionNumber, true));
        }
    }
    const CommandManagerProbe& probe = rig.probe;
    QList<Report> failed;
    for (const Report& r : probe.done) {
        if (r.error)
            failed << r;
    }
    QCOMPARE(failed, failures);
    if (failures.isEmpty()) {
        QCOMPARE(probe.done.last(), (Report{false, eCmd_VersionNumber}));
        UpdateFile update;
        QVERIFY(update.load(path));
        QVERIFY(rig.runner.device().flash().image() == UpdateFixture::sectorData(update));
    }
    // A failure is the last word of its run.
    if (!failures.isEmpty())
        QCOMPARE(probe.done.last(), failures.last());
    QCOMPARE(probe.requests.count(request), times);
    // Progress counts each block once and never passes the total.
    for (int i = 0; i < probe.progress.size(); ++i)
        QCOMPARE(probe.progress[i], i + 1);
    QVERIFY(probe.progress.size() <= rig.manager.getTotalBlocks());
    if (fault.startsWith(QLatin1String("model-id")))
        QCOMPARE(rig.manager.getModelId(), 6);
    QVERIFY(rig.quietFor(quietMs));
}

void TestCommandManagerPorts::retryAnswer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("entryMs");  // the device's time to show its update-mode ports
    QTest::addColumn<int>("answered"); // the failed request that is answered with a retry
    QTest::addColumn<QList<int>>("progress");
    QList<int> once{1, 2, 3, 4};
    // Later than the fifth search tick: found by the search of the second round.
    QTest::newRow("port search starts the update over") << "" << 18000 << int(eCmd_PortSearch) << once;
    QTest::newRow("checksum rewrites the area") << "ng 10" << 2000 << int(eCmd_ChecksumNotify) << once + once;
}

// A listener's retry answer to a failed step, after which the device behaves.
void TestCommandManagerPorts::retryAnswer()
{
    QFETCH(QString, fault);
    QFETCH(int, entryMs);
    QFETCH(int, answered);
    QFETCH(QList<int>, progress);
    platform::setTimeScale(kTransferScale);
    QTemporaryDir dir;
    const QString path = writeSynthetic(dir, QStringLiteral("small"));
    DeviceConfig config;
    config.updateModeEntryMs = entryMs;
    Rig rig(config, faultPlan(fault));
    QVERIFY(rig.start());
    QVERIFY(rig.identify());
    QVERIFY(rig.manager.loadUpdateFile(path));
    int answers = 0;
    rig.probe.answer = [&](bool error, int reqId) {
        if (!error || reqId != answered || answers++ > 0)
            return 0;
        rig.runner.device().faults() = FaultPlan();
        return 1;
    };
    rig.probe.clear();
    rig.manager.startTask(eTask_Update);
    QVERIFY(QTest::qWaitFor([&] { return rig.probe.done.count(Report{true, answered}) > 1
                                         || rig.probe.done.endsWith(Report{false, eCmd_ChecksumNotify}); },
                            kTaskWaitMs));
    QCOMPARE(answers, 1);
    QCOMPARE(rig.probe.done.count(Report{true, answered}), 1);
    QCOMPARE(rig.probe.done.last(), (Report{false, eCmd_ChecksumNotify}));
    QCOMPARE(rig.probe.progress, progress);
    UpdateFile update;
    QVERIFY(update.load(path));
    QVERIFY(rig.runner.device().flash().image() == UpdateFixture::sectorData(update));
}

void TestCommandManagerPorts::timing_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("request");
    QTest::addColumn<QList<int>>("sentAt"); // device ms after the task's start (model name: after the search)
    QTest::addColumn<int>("failedAt");
    QTest::newRow("model id unanswered") << int(eTask_Identify) << "no-reply 15:always" << 15
                                         << QList<int>{0, 5000, 10000} << 15000;
    QTest::newRow("no update-mode ports") << int(eTask_Update) << "no-update-mode" << 3
                                          << QList<int>{3000, 6000, 9000, 12000, 15000} << 15000;
    // The first as the ports are found.
    QTest::newRow("model name unanswered") << int(eTask_Update) << "no-reply 4:always" << 4
                                           << QList<int>{0, 1000, 2000, 3000, 4000, 5000} << 5000;
}

// The time-outs and the periodic search on the scaled clock.
void TestCommandManagerPorts::timing()
{
    QFETCH(int, task);
    QFETCH(QString, fault);
    QFETCH(int, request);
    QFETCH(QList<int>, sentAt);
    QFETCH(int, failedAt);
    constexpr double kScale = 0.1;
    // Device ms: a timer may fire late on a loaded machine, never early.
    constexpr int kEarlyMs = 500;
    constexpr int kLateMs = 3000;
    const auto near = [&](int at, int expected) { return at >= expected - kEarlyMs && at <= expected + kLateMs; };
    platform::setTimeScale(kScale);
    Rig rig(DeviceConfig(), faultPlan(fault));
    QVERIFY(rig.start());
    if (task == eTask_Update)
        QVERIFY(rig.identify());
    rig.manager.setSearchName(rig.runner.device().config().normalPortName());
    QVERIFY(rig.run(task, -1));

    // Times from the port search's report for the model name, else from the
    // first request as expected (opening the ports takes its own time).
    const CommandManagerProbe& probe = rig.probe;
    qint64 origin = 0;
    if (request == eCmd_ModelName) {
        const int found = probe.done.indexOf(Report{false, eCmd_PortSearch});
        QVERIFY(found >= 0);
        origin = probe.doneAt[found];
    } else {
        const int first = probe.requests.indexOf(request);
        QVERIFY(first >= 0);
        origin = probe.requestAt[first] - qint64(sentAt[0] * kScale);
    }
    QList<int> sent;
    for (int i = 0; i < probe.requests.size(); ++i) {
        if (probe.requests[i] == request)
            sent << int((probe.requestAt[i] - origin) / kScale);
    }
    QCOMPARE(sent.size(), sentAt.size());
    for (int i = 0; i < sent.size(); ++i)
        QVERIFY2(near(sent[i], sentAt[i]), qPrintable(QStringLiteral("request %1 at %2 ms").arg(i).arg(sent[i])));
    QVERIFY(probe.done.last().error);
    const int failed = int((probe.doneAt.last() - origin) / kScale);
    QVERIFY2(near(failed, failedAt), qPrintable(QStringLiteral("failed at %1 ms").arg(failed)));
    // A search fails right after its last request, not a tick later.
    if (request != eCmd_ModelId)
        QVERIFY(failed - sent.last() < 500);
}

// A listener that runs an event loop inside its report (a message box): the
// late answer to the first model-ID request arrives meanwhile and must not
// make a second report.
void TestCommandManagerPorts::modalListenerSeesOneReport()
{
    platform::setTimeScale(kTimeScale);
    Rig rig(DeviceConfig(), faultPlan(QStringLiteral("delay 15:6000")));
    QVERIFY(rig.start());
    rig.probe.answer = [](bool, int) {
        QTest::qWait(platform::scaledMs(10000));
        return 0;
    };
    rig.manager.setSearchName(rig.runner.device().config().normalPortName());
    QVERIFY(rig.run(eTask_Identify, eCmd_ModelId));
    QVERIFY(rig.quietFor(6000));
    QCOMPARE(rig.probe.done, (QList<Report>{{false, eCmd_PortSearch}, {false, eCmd_ModelId}}));
    QCOMPARE(rig.probe.requests.count(eCmd_ModelId), 2);
}

QTEST_GUILESS_MAIN(TestCommandManagerPorts)
#include "TestCommandManagerPorts.moc"
