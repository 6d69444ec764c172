// The command manager without a device: requests, reports, versions and the
// update file.
#include "CommandManager.h"
#include "CommandManagerProbe.h"
#include "EngineIds.h"
#include "Midi.h"
#include "NotifyEvent.h"
#include "Timing.h"
#include "UFAreaData.h"

#include <QSignalSpy>
#include <QSignalSpy>
#include <QTest>

namespace {

QList<int> repeated(int value, int times)
{
    return QList<int>(times, value);
}

} // namespace

class TestCommandManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void sendMessageWithoutDevice();
    void requestCommand_data();
    void requestCommand();
    void parseVersion_data();
    void parseVersion();
    void areaVersionDifferent_data();
    void areaVersionDifferent();
    void loadUpdateFile();
    void onlyNotifyEventsAreRead();
    void taskWithoutPorts_data();
    void taskWithoutPorts();
};

void TestCommandManager::initTestCase()
{
    platform::setTimeScale(1.0);
    // In-process ports only: the tests must not depend on the machine's MIDI services.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestCommandManager::cleanup()
{
    platform::setTimeScale(1.0);
}

void TestCommandManager::sendMessageWithoutDevice()
{
    CommandManager manager;
    QVERIFY(!manager.sendMessage(QByteArray::fromHex("F0433E3E14007002F7")));
    QVERIFY(!manager.sendMessage(QByteArray()));
}

void TestCommandManager::requestCommand_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QString>("logLine"); // empty: none expected
    QTest::addColumn<QString>("armed");   // the time-out line, empty: none

    QTest::newRow("0 does nothing") << false << 0 << 0 << 0 << 0 << true << "" << "";
    QTest::newRow("16 ignored") << false << 16 << 0 << 0 << 0 << false << "" << "";
    QTest::newRow("-1 ignored") << false << -1 << 0 << 0 << 0 << false << "" << "";
    QTest::newRow("negative area") << false << 1 << -1 << 0 << 0 << false << "" << "";
    QTest::newRow("negative sector") << false << 1 << 0 << -1 << 0 << false << "" << "";
    QTest::newRow("negative block") << false << 1 << 0 << 0 << -1 << false << "" << "";
    QTest::newRow("version number") << false << 1 << 0 << 0 << 0 << true << "---> request -- eCmd_VersionNumber"
                                    << "  startTimeOut1 : id=1 time=5000";
    QTest::newRow("update mode entry") << false << 2 << 0 << 0 << 0 << true << "---> request -- eCmd_UpdateModeEntry"
                                       << "  startTimeOut2 : id=2 time=61000";
    QTest::newRow("model name") << false << 4 << 0 << 0 << 0 << true << "---> request -- eCmd_ModelName" << "";
    QTest::newRow("area status") << false << 8 << 0 << 0 << 0 << true << "---> request -- eCmd_UpdateAreaStatus"
                                 << "  startTimeOut1 : id=8 time=30000";
    QTest::newRow("checksum, no areas") << false << 10 << 1 << 0 << 0 << true << "---> request -- eCmd_ChecksumNotify"
                                        << "  startTimeOut1 : id=10 time=30000";
    QTest::newRow("restart") << false << 11 << 0 << 0 << 0 << true << "---> request -- eCmd_Restart" << "";
    QTest::newRow("compound meta data") << false << 12 << 0 << 0 << 0 << true
                                        << "---> request -- eCmd_CompoundMetaDataTransmit"
                                        << "  startTimeOut1 : id=12 time=5000";
    QTest::newRow("model id") << false << 15 << 0 << 0 << 0 << true << "" << "  startTimeOut1 : id=15 time=5000";
    // Without areas the sector requests return before their line.
    QTest::newRow("meta data, no areas") << false << 5 << 1 << 0 << 0 << true << "" << "";
    QTest::newRow("erase and update, no areas") << false << 9 << 1 << 0 << 0 << true << "" << "";

    QTest::newRow("meta data") << true << 5 << 1 << 0 << 0 << true << "---> request -- eCmd_MetaDataTransmit area=0"
                               << "  startTimeOut1 : id=5 time=5000";
    QTest::newRow("area setting") << true << 6 << 1 << 19 << 0 << true
                                  << "---> request -- eCmd_UpdateAreaSetting area=0 sector=19"
                                  << "  startTimeOut1 : id=6 time=5000";
    QTest::newRow("data block, area 0 as 1") << true << 7 << 0 << 3 << 7 << true
                                             << "---> request -- eCmd_UpdateDataTransmit area=0 sector=3 block=7"
                                             << "  startTimeOut1 : id=7 time=5000";
    // A block beyond the sector has nothing to send and arms nothing.
    QTest::newRow("data block beyond the sector") << true << 7 << 1 << 3 << 8 << true
                                                  << "---> request -- eCmd_UpdateDataTransmit area=0 sector=3 block=8"
                                                  << "";
    QTest::newRow("erase and update") << true << 9 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorEraseAndUpdate"
                                      << "  startTimeOut1 : id=9 time=2000";
    QTest::newRow("erase") << true << 13 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorErase"
                           << "  startTimeOut1 : id=13 time=1000";
    QTest::newRow("update") << true << 14 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorUpdate"
                            << "  startTimeOut1 : id=14 time=1000";
    QTest::newRow("area beyond the file") << true << 14 << 2 << 0 << 0 << true << "---> request -- eCmd_SectorUpdate"
                                          << "";
}

void TestCommandManager::requestCommand()
{
    QFETCH(bool, withFile);
    QFETCH(int, cmdId);
    QFETCH(int, area);
    QFETCH(int, sector);
    QFETCH(int, block);
    QFETCH(bool, emitted);
    QFETCH(QString, logLine);
    QFETCH(QString, armed);

    CommandManager manager;
    if (withFile)
        QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    QSignalSpy requests(&manager, &CommandManager::commandRequest);
    TraceLog log;
    manager.requestCommand(cmdId, area, sector, block);
    const QStringList lines = log.lines();

    QCOMPARE(requests.size(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(requests[0][0].toInt(), cmdId);
    const QStringList requestLines = lines.filter(QStringLiteral("---> request"));
    QCOMPARE(requestLines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
    const QStringList armedLines = lines.filter(QStringLiteral("startTimeOut"));
    QCOMPARE(armedLines, armed.isEmpty() ? QStringList() : QStringList{armed});
}

void TestCommandManager::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("V1.00") << "V1.00" << true << 1 << 0;
    QTest::newRow("1.03") << "1.03" << true << 1 << 3;
    QTest::newRow("only the digit before the dot") << "12.34" << true << 2 << 34;
    QTest::newRow("V1.0") << "V1.0" << true << 1 << 0;
    QTest::newRow("two digits after the dot") << "1.234" << true << 1 << 23;
    QTest::newRow("too short") << "1.5" << false << 0 << 0;
    QTest::newRow("three parts") << "1.2.3" << false << 0 << 0;
    QTest::newRow("no dot") << "V100" << false << 0 << 0;
    QTest::newRow("dot first") << ".100" << false << 0 << 0;
    QTest::newRow("letters") << "Va.bc" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void TestCommandManager::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, major);
    QFETCH(int, minor);
    int readMajor = -7;
    int readMinor = -7;
    QCOMPARE(CommandManager::parseVersion(text, &readMajor, &readMinor), ok);
    if (ok) {
        QCOMPARE(readMajor, major);
        QCOMPARE(readMinor, minor);
    }
}

void TestCommandManager::areaVersionDifferent_data()
{
    // The embedded file has one area, MAIN, version 1.00.
    QTest::addColumn<QList<AreaVersion>>("device");
    QTest::addColumn<int>("areaIndex");
    QTest::addColumn<bool>("different");
    QTest::newRow("same") << QList<AreaVersion>{{"MAIN", "1.00"}} << 0 << false;
    QTest::newRow("older minor") << QList<AreaVersion>{{"BOOT", "9.99"}, {"MAIN", "V0.99"}} << 0 << true;
    QTest::newRow("newer major") << QList<AreaVersion>{{"MAIN", "2.00"}} << 0 << true;
    QTest::newRow("same after the quirk") << QList<AreaVersion>{{"MAIN", "11.00"}} << 0 << false;
    QTest::newRow("first entry of the name counts")
        << QList<AreaVersion>{{"MAIN", "1.00"}, {"MAIN", "1.07"}} << 0 << false;
    QTest::newRow("name compared with case") << QList<AreaVersion>{{"main", "2.00"}} << 0 << false;
    QTest::newRow("no entry") << QList<AreaVersion>{} << 0 << false;
    QTest::newRow("empty device version") << QList<AreaVersion>{{"MAIN", ""}} << 0 << false;
    QTest::newRow("unreadable device version") << QList<AreaVersion>{{"MAIN", "2.0.1"}} << 0 << false;
    QTest::newRow("index beyond the file") << QList<AreaVersion>{{"MAIN", "2.00"}} << 1 << false;
    QTest::newRow("negative index") << QList<AreaVersion>{{"MAIN", "2.00"}} << -1 << false;
}

void TestCommandManager::areaVersionDifferent()
{
    QFETCH(QList<AreaVersion>, device);
    QFETCH(int, areaIndex);
    QFETCH(bool, different);
    CommandManager manager;
    QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    DeviceReply reply;
    reply.cmdId = eCmd_VersionNumber;
    reply.versions = device;
    QCoreApplication::postEvent(&manager, new NotifyEvent(reply));
    QCoreApplication::sendPostedEvents(&manager, NotifyEvent::kType);
    QCOMPARE(manager.getDeviceVersions(), device);
    QCOMPARE(manager.isAreaVersionDifferent(areaIndex), different);
    if (areaIndex == 0)
        QCOMPARE(manager.hasDifferentVersion(), different);
}

void TestCommandManager::loadUpdateFile()
{
    CommandManager manager;
    QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    QCOMPARE(manager.getTotalBlocks(), 160);
    QCOMPARE(manager.getUpdateFile().data.areas.size(), 1);
    QVERIFY(manager.getUpdateFile().data.areas[0]->selected);

    QVERIFY(!manager.loadUpdateFile(QStringLiteral("/nonexistent/file.udf")));
    QCOMPARE(manager.getUpdateFile().data.areas.size(), 0);
    QCOMPARE(manager.getTotalBlocks(), 0);

    QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    manager.clearUpdateFile();
    QCOMPARE(manager.getTotalBlocks(), 0);
}

// Another event of the same type is not a reply and is not read as one.
void TestCommandManager::onlyNotifyEventsAreRead()
{
    CommandManager manager;
    TraceLog log;
    QCoreApplication::postEvent(&manager, new QEvent(NotifyEvent::kType));
    QCoreApplication::sendPostedEvents(&manager, NotifyEvent::kType);
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_None")), 0);
    QCoreApplication::postEvent(&manager, new NotifyEvent(eCmd_VersionNumber, 3));
    QCoreApplication::sendPostedEvents(&manager, NotifyEvent::kType);
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_None")), 1);
    QCOMPARE(int(manager.getReplyStatus()), 3);
}

// Tasks on a system with no ports at all; the answer column is what the
// listener writes back to every report.
void TestCommandManager::taskWithoutPorts_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<int>>("requests");
    QTest::addColumn<int>("reports"); // each one commandDone(true, 3)

    const QList<int> updateRound = QList<int>{eCmd_UpdateModeEntry} + repeated(eCmd_PortSearch, 5);
    QTest::newRow("identify") << int(eTask_Identify) << 0 << QList<int>{} << 1;
    QTest::newRow("version check") << int(eTask_VersionCheck) << 0 << QList<int>{} << 1;
    QTest::newRow("identify, retry not honoured") << int(eTask_Identify) << 1 << QList<int>{} << 1;
    QTest::newRow("update: five search ticks") << int(eTask_Update) << 0 << updateRound << 1;
    QTest::newRow("restart: five search ticks")
        << int(eTask_Restart) << 0 << (QList<int>{eCmd_Restart} + repeated(eCmd_PortSearch, 5)) << 1;
    QTest::newRow("restart, retry not honoured")
        << int(eTask_Restart) << 1 << (QList<int>{eCmd_Restart} + repeated(eCmd_PortSearch, 5)) << 1;
    // The retry answer starts the update over; the second round is answered 0.
    QTest::newRow("update, retried once") << int(eTask_Update) << 1 << (updateRound + updateRound) << 2;
}

void TestCommandManager::taskWithoutPorts()
{
    QFETCH(int, task);
    QFETCH(int, answer);
    QFETCH(QList<int>, requests);
    QFETCH(int, reports);
    platform::setTimeScale(0.002); // search ticks 6 ms apart, time-out 2 after 122 ms
    CommandManager manager;
    CommandManagerProbe seen(&manager);
    int answers = answer;
    seen.answer = [&](bool, int) { return answers-- > 0 ? 1 : 0; };

    manager.startTask(task);
    QVERIFY(QTest::qWaitFor([&] { return seen.done.size() >= reports; }, 5000));
    // Long enough for time-out 2 to have fired had it been left armed.
    QTest::qWait(300);
    QCOMPARE(seen.done, QList<Report>(reports, Report{true, eCmd_PortSearch}));
    QCOMPARE(seen.requests, requests);
    QCOMPARE(manager.getTask(), task);
}

QTEST_GUILESS_MAIN(TestCommandManager)
#include "TestCommandManager.moc"
