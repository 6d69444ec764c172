// The command manager without a device: tasks, reports, version texts and the
// update file. Requests byte by byte are the machine's tests.
#include "CommandManager.h"
#include "AllocationCount.h"
#include "CommandManagerProbe.h"
#include "EngineIds.h"
#include "Midi.h"
#include "NotifyEvent.h"
#include "Timing.h"
#include "UFAreaData.h"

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
    void parseVersion_data();
    void parseVersion();
    void loadUpdateFile();
    void onlyNotifyEventsAreRead();
    void repliesTakeNoAllocation();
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
    QTest::newRow("V1.000, four characters") << "V1.000" << true << 1 << 0;
    QTest::newRow("too short") << "1.5" << false << 0 << 0;
    QTest::newRow("three parts") << "1.2.3" << false << 0 << 0;
    QTest::newRow("no dot") << "V100" << false << 0 << 0;
    QTest::newRow("dot first") << ".100" << false << 0 << 0;
    QTest::newRow("letters") << "Va.bc" << false << 0 << 0;
    QTest::newRow("letters after the dot") << "1.a0" << false << 0 << 0;
    QTest::newRow("letter before the dot") << "Vx.00" << false << 0 << 0;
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
}

// A reply's event takes a place made once; more replies at once than there
// are places come from the heap, and every place is free again after them.
void TestCommandManager::repliesTakeNoAllocation()
{
    if (!AllocationCount::available())
        QSKIP("the sanitizer's allocator is not counted");
    constexpr int kMany = 20;
    std::vector<NotifyEvent*> events;
    events.reserve(kMany);
    int one = 0;
    {
        AllocationCount count;
        delete new NotifyEvent(eCmd_UpdateDataTransmit, 0);
        one = count.taken();
    }
    QCOMPARE(one, 0);
    for (int i = 0; i < kMany; ++i)
        events.push_back(new NotifyEvent(eCmd_UpdateDataTransmit, static_cast<unsigned char>(i)));
    for (int i = 0; i < kMany; ++i)
        QCOMPARE(int(events[std::size_t(i)]->result), i);
    for (NotifyEvent* event : events)
        delete event;
    AllocationCount again;
    events.clear();
    for (int i = 0; i < 3; ++i)
        events.push_back(new NotifyEvent(eCmd_UpdateDataTransmit, 0));
    for (NotifyEvent* event : events)
        delete event;
    QCOMPARE(again.taken(), 0);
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
