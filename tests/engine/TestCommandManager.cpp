#include "CommandManager.h"
#include "EngineIds.h"
#include "Midi.h"
#include "NotifyEvent.h"
#include "Timing.h"
#include "UFAreaData.h"

#include <QSignalSpy>
#include <QtTest>

class TestCommandManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sendMessageWithoutDevice();
    void requestCommand_data();
    void requestCommand();
    void replyStopsItsTimeOut_data();
    void replyStopsItsTimeOut();
    void timeOutReportsFailure_data();
    void timeOutReportsFailure();
    void portsWithoutDevices();
    void loadUpdateFile();
};

void TestCommandManager::initTestCase()
{
    platform::setTimeScale(1.0);
    // In-process ports only: the tests must not depend on the machine's MIDI services.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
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
    QTest::addColumn<int>("timeOut1");    // -1: not armed
    QTest::addColumn<int>("timeOut2");

    QTest::newRow("0 does nothing") << false << 0 << 0 << 0 << 0 << true << "" << -1 << -1;
    QTest::newRow("16 ignored") << false << 16 << 0 << 0 << 0 << false << "" << -1 << -1;
    QTest::newRow("-1 ignored") << false << -1 << 0 << 0 << 0 << false << "" << -1 << -1;
    QTest::newRow("negative area") << false << 1 << -1 << 0 << 0 << false << "" << -1 << -1;
    QTest::newRow("negative sector") << false << 1 << 0 << -1 << 0 << false << "" << -1 << -1;
    QTest::newRow("negative block") << false << 1 << 0 << 0 << -1 << false << "" << -1 << -1;
    QTest::newRow("version number") << false << 1 << 0 << 0 << 0 << true << "---> request -- eCmd_VersionNumber" << 5000 << -1;
    QTest::newRow("update mode entry") << false << 2 << 0 << 0 << 0 << true << "---> request -- eCmd_UpdateModeEntry" << -1 << 61000;
    QTest::newRow("model name") << false << 4 << 0 << 0 << 0 << true << "---> request -- eCmd_ModelName" << -1 << -1;
    QTest::newRow("area status") << false << 8 << 0 << 0 << 0 << true << "---> request -- eCmd_UpdateAreaStatus" << 30000 << -1;
    QTest::newRow("checksum, no areas") << false << 10 << 1 << 0 << 0 << true << "---> request -- eCmd_ChecksumNotify" << 30000 << -1;
    QTest::newRow("restart") << false << 11 << 0 << 0 << 0 << true << "---> request -- eCmd_Restart" << -1 << -1;
    QTest::newRow("compound meta data") << false << 12 << 0 << 0 << 0 << true << "---> request -- eCmd_CompoundMetaDataTransmit" << 5000 << -1;
    QTest::newRow("model id") << false << 15 << 0 << 0 << 0 << true << "" << 5000 << -1;
    // Nothing to send still ends in a time-out rather than a wait without end.
    QTest::newRow("meta data, no areas") << false << 5 << 1 << 0 << 0 << true << "---> request -- eCmd_MetaDataTransmit area=0" << 5000 << -1;
    QTest::newRow("erase and update, no areas") << false << 9 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorEraseAndUpdate" << 5000 << -1;

    QTest::newRow("meta data") << true << 5 << 1 << 0 << 0 << true << "---> request -- eCmd_MetaDataTransmit area=0" << 5000 << -1;
    QTest::newRow("area setting") << true << 6 << 1 << 19 << 0 << true << "---> request -- eCmd_UpdateAreaSetting area=0 sector=19" << 5000 << -1;
    QTest::newRow("data block, area 0 as 1") << true << 7 << 0 << 3 << 7 << true << "---> request -- eCmd_UpdateDataTransmit area=0 sector=3 block=7" << 5000 << -1;
    QTest::newRow("data block beyond the sector") << true << 7 << 1 << 3 << 8 << true << "---> request -- eCmd_UpdateDataTransmit area=0 sector=3 block=8" << 5000 << -1;
    QTest::newRow("erase and update") << true << 9 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorEraseAndUpdate" << 2000 << -1;
    QTest::newRow("erase") << true << 13 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorErase" << 1000 << -1;
    QTest::newRow("update") << true << 14 << 1 << 0 << 0 << true << "---> request -- eCmd_SectorUpdate" << 1000 << -1;
    QTest::newRow("area beyond the file") << true << 14 << 2 << 0 << 0 << true << "---> request -- eCmd_SectorUpdate" << 5000 << -1;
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
    QFETCH(int, timeOut1);
    QFETCH(int, timeOut2);

    CommandManager manager;
    if (withFile)
        QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    QSignalSpy requests(&manager, &CommandManager::commandRequest);
    if (!logLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));
    if (timeOut1 >= 0)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("  startTimeOut1 : id=%1 time=%2").arg(cmdId).arg(timeOut1)));

    manager.requestCommand(cmdId, area, sector, block);

    QCOMPARE(requests.size(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(requests[0][0].toInt(), cmdId);
    QCOMPARE(manager.getTimeOut1().isActive(), timeOut1 >= 0);
    QCOMPARE(manager.getTimeOut2().isActive(), timeOut2 >= 0);
    if (timeOut1 >= 0) {
        QCOMPARE(manager.getTimeOut1().interval(), timeOut1);
        QCOMPARE(manager.getTimeOut1Cmd(), cmdId);
    }
    if (timeOut2 >= 0) {
        QCOMPARE(manager.getTimeOut2().interval(), timeOut2);
        QCOMPARE(manager.getTimeOut2Cmd(), int(eCmd_UpdateModeEntry));
    }
}

void TestCommandManager::replyStopsItsTimeOut_data()
{
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<bool>("timeOut1Runs");
    QTest::addColumn<bool>("timeOut2Runs");
    QTest::newRow("model name touches neither") << int(eCmd_ModelName) << true << true;
    QTest::newRow("update mode entry stops time-out 2") << int(eCmd_UpdateModeEntry) << true << false;
    QTest::newRow("version number stops time-out 1") << int(eCmd_VersionNumber) << false << true;
    QTest::newRow("data block stops time-out 1") << int(eCmd_UpdateDataTransmit) << false << true;
}

void TestCommandManager::replyStopsItsTimeOut()
{
    QFETCH(int, cmdId);
    QFETCH(bool, timeOut1Runs);
    QFETCH(bool, timeOut2Runs);

    CommandManager manager;
    manager.requestCommand(eCmd_UpdateModeEntry, 0, 0, 0);
    manager.requestCommand(eCmd_VersionNumber, 0, 0, 0);
    QVERIFY(manager.getTimeOut1().isActive() && manager.getTimeOut2().isActive());

    QCoreApplication::postEvent(&manager, new NotifyEvent(cmdId, 3));
    QCoreApplication::sendPostedEvents(&manager, NotifyEvent::kType);
    QCOMPARE(manager.getTimeOut1().isActive(), timeOut1Runs);
    QCOMPARE(manager.getTimeOut2().isActive(), timeOut2Runs);
    QCOMPARE(int(manager.getReplyStatus()), 3);
}

void TestCommandManager::timeOutReportsFailure_data()
{
    QTest::addColumn<int>("cmdId");
    QTest::addColumn<QString>("slotLine");
    QTest::newRow("time-out 1") << int(eCmd_VersionNumber) << "slotTimeOut : 1\n";
    QTest::newRow("time-out 2") << int(eCmd_UpdateModeEntry) << "slotTimeOut2 : 2\n";
}

void TestCommandManager::timeOutReportsFailure()
{
    QFETCH(int, cmdId);
    QFETCH(QString, slotLine);
    platform::setTimeScale(0.001);
    CommandManager manager;
    manager.requestCommand(cmdId, 0, 0, 0);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(slotLine));
    QTest::ignoreMessage(QtDebugMsg, "<--- notify -- eProcess_None");
    QTRY_VERIFY_WITH_TIMEOUT(!manager.getTimeOut1().isActive() && !manager.getTimeOut2().isActive(), 2000);
    platform::setTimeScale(1.0);
}

void TestCommandManager::portsWithoutDevices()
{
    CommandManager manager;
    int index = 7;
    QVERIFY(!manager.findOutPort(QStringLiteral("Arvendale VEK Series"), &index));
    QVERIFY(!manager.findInPort(QString(), &index));
    QCOMPARE(index, 7);
    manager.closePorts();
    QVERIFY(!manager.searchPort());
    QVERIFY(!manager.sendMessage(QByteArray(1, char(0xF0))));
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
}

QTEST_GUILESS_MAIN(TestCommandManager)
#include "TestCommandManager.moc"
