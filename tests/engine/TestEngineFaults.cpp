// A misbehaving device, one fault per row: the exact commandDone sequence, the
// end of the run, and nothing left armed once it has ended.
#include "EngineFixture.h"
#include "EngineIds.h"
#include "Midi.h"
#include "NotifyEvent.h"
#include "VirtualDevicePorts.h"
#include "VirtualMidiDevice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <QTest>

using namespace enginetest;

namespace {
constexpr int kRunMs = 600000;     // unscaled bound of one run; the waits allow several times more
constexpr int kModalMs = 6000;     // a warning box stays open this long: past the polls and most time-outs
// How long nothing may happen after the end: past what the step that ended could have left armed.
constexpr int kShortQuietMs = 10000;   // 5 s time-outs and the polls
constexpr int kRestartQuietMs = 20000; // a whole port search and a version request
constexpr int kQuietMs = 35000;        // the 30 s time-outs of the area status and the checksum
constexpr int kEntryQuietMs = 65000;   // the update-mode entry's 61 s
constexpr double kMeasuring = 2;   // a coarser scale where a row depends on the order of two timers

// The fault file: one MAIN area of four sectors (12 to 15) of three blocks.
constexpr int kSectors = 4;
constexpr int kBlocks = 3;

// How a run ends: completed, failed, or a failure answered with a retry that
// rightly brings nothing.
enum class End { Completed, Failed, Answered };

Seq identified()
{
    return Seq().ok(eCmd_PortSearch).ok(eCmd_ModelId);
}

Seq checked()
{
    return identified().ok(eCmd_PortSearch).ok(eCmd_VersionNumber);
}

// The update task up to its versions.
Seq entered()
{
    return checked().ok(eCmd_PortSearch).ok(eCmd_VersionNumber);
}

Seq transferred()
{
    return entered().ok(eCmd_MetaDataTransmit).sectors(kSectors, kBlocks).ok(eCmd_ChecksumNotify);
}

Seq completed()
{
    return transferred().ok(eCmd_PortSearch).ok(eCmd_VersionNumber);
}

// "n=k n=k": commandRequest(n) emitted k times.
QMap<int, int> readCounts(const QString& text)
{
    QMap<int, int> counts;
    for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        counts[pair.section('=', 0, 0).toInt()] = pair.section('=', 1).toInt();
    return counts;
}
} // namespace

class TestEngineFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void beforeTransfer_data();
    void beforeTransfer() { deviceFault(); }
    void duringTransfer_data();
    void duringTransfer() { deviceFault(); }
    void strayReplyKeepsTheTimeOut();
    void staleSectorReplyConfirmsNothing();
    void nothingToWrite_data();
    void nothingToWrite();
    void emptySearchTextMatchesNothing_data();
    void emptySearchTextMatchesNothing();
    void otherDevices_data();
    void otherDevices();

private:
    static void faultColumns();
    void deviceFault();

    QTemporaryDir dir;
    QString faultFile;
    QString twoAreaFile;
};

void TestEngineFaults::initTestCase()
{
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    QVERIFY(dir.isValid());
    faultFile = files::write(dir, QStringLiteral("fault.udf"),
                             {files::area(QStringLiteral("MAIN"), QStringLiteral("1.07"), 12, kSectors, kBlocks, 64)});
    twoAreaFile = files::write(dir, QStringLiteral("two.udf"),
                               {files::area(QStringLiteral("BOOT"), QStringLiteral("2.01"), 3, 1, 2, 64),
                                files::area(QStringLiteral("MAIN"), QStringLiteral("1.07"), 12, 1, 2, 64)});
    QVERIFY(!faultFile.isEmpty() && !twoAreaFile.isEmpty());
}

void TestEngineFaults::faultColumns()
{
    QTest::addColumn<QString>("faults");  // the emulator's options
    QTest::addColumn<QString>("retries"); // "n=k": the listener asks for a retry of the next k failures of n
    QTest::addColumn<int>("entryMs");     // the device's time away when entering update mode
    QTest::addColumn<bool>("twoAreas");
    QTest::addColumn<int>("lastTask");
    QTest::addColumn<QList<int>>("dones");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("counts"); // "n=k": commandRequest(n) emitted k times
    QTest::addColumn<int>("modelId");    // at the identification's done; -1: not looked at
}

namespace {
const int entry = DeviceConfig::kDefaultReenumerateMs;
const int failed = int(End::Failed);
const int done = int(End::Completed);
const int answered = int(End::Answered);

QTestData& row(const char* name)
{
    return QTest::newRow(name);
}

Seq S(int sectors)
{
    return Seq().sectors(sectors, kBlocks);
}
} // namespace

void TestEngineFaults::beforeTransfer_data()
{
    faultColumns();
    // Identification and versions.
    row("model ID unanswered, retry answer ignored") << "--no-reply 15:always" << "15=1" << entry << false
        << int(eTask_Identify) << Seq().ok(eCmd_PortSearch).fail(eCmd_ModelId).ids() << answered << "15=3" << -1;
    // Answered only after two time-outs: the third request is answered.
    row("model ID after two time-outs") << "--no-reply 15:2" << "" << entry << false << int(eTask_Identify)
        << identified().ids() << done << "15=3" << 1;
    row("model ID 9 reported as it is") << "--model-id 9" << "" << entry << false << int(eTask_Identify)
        << identified().ids() << done << "15=1" << 9;
    // A device's failure is final; only a lost message is asked again.
    row("versions NG") << "--ng 1" << "" << entry << false << int(eTask_VersionCheck)
        << identified().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed << "1=1" << -1;
    row("versions NG in a reply one byte too long") << "--long-ng 1" << "" << entry << false
        << int(eTask_VersionCheck) << identified().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed
        << "1=1" << -1;
    // The late replies must not bring the ended run back.
    row("versions later than three time-outs") << "--delay 1:16000" << "" << entry << false
        << int(eTask_VersionCheck) << identified().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed
        << "1=3" << -1;
    row("versions answered after their time-out") << "--late 1/6000" << "" << entry << false
        << int(eTask_VersionCheck) << checked().ids() << done << "1=2" << -1;
    row("version request lost once") << "--lose 1" << "" << entry << false << int(eTask_VersionCheck)
        << checked().ids() << done << "1=2" << -1;
    row("version reply lost twice") << "--no-reply 1:2" << "" << entry << false << int(eTask_VersionCheck)
        << checked().ids() << done << "1=3" << -1;
    row("model ID request lost once") << "--lose 15" << "" << entry << false << int(eTask_Identify)
        << identified().ids() << done << "15=2" << 1;
    row("versions slow but in time") << "--delay 1:2000" << "" << entry << false << int(eTask_VersionCheck)
        << checked().ids() << done << "1=1" << -1;
    // A retry answer counts in the update task only.
    row("retry answer outside the update task") << "--no-reply 1:always" << "1=1" << entry << false
        << int(eTask_VersionCheck) << identified().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << answered
        << "1=3" << -1;

    // Entering update mode.
    row("no update mode, three retries like the window") << "--no-update-mode" << "3=3" << entry << false
        << int(eTask_Restart)
        << checked().fail(eCmd_PortSearch).fail(eCmd_PortSearch).fail(eCmd_PortSearch).fail(eCmd_PortSearch).ids()
        << failed << "2=4 3=20" << -1;
    // Slower than one port search: the retry answer finds it with the second.
    row("update mode after the first search, retry answered") << "" << "3=1" << 20000 << false << int(eTask_Restart)
        << checked().fail(eCmd_PortSearch).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ok(eCmd_MetaDataTransmit)
               .sectors(kSectors, kBlocks).ok(eCmd_ChecksumNotify).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ids()
        << done
        << "2=2" << -1;
    // The device never had the request: the retry asks it again on its normal ports.
    row("entry request lost once, retry answered") << "--lose 2" << "3=1" << entry << false << int(eTask_Restart)
        << checked().fail(eCmd_PortSearch).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ok(eCmd_MetaDataTransmit)
               .sectors(kSectors, kBlocks).ok(eCmd_ChecksumNotify).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ids()
        << done
        << "2=2" << -1;
    row("confirmation before the model name") << "--confirm-first" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "2=1" << -1;
    // Asked as the ports are found, then on five ticks.
    row("model name unanswered") << "--no-reply 4:always" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "4=6" << -1;
    row("model name NG") << "--ng 4" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "" << -1;
    row("update mode entry NG") << "--ng 2" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "" << -1;
    // A device may add bytes to a reply; its status still counts.
    row("update mode entry NG one byte too long") << "--long-ng 2" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "" << -1;
    row("model name NG one byte too long") << "--long-ng 4" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "" << -1;
    // Occurrences of request 1: the check, the update task, after the restart.
    row("versions in update mode NG") << "--ng 1@2" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed << "1=2 5=0" << -1;
    row("versions in update mode NG one byte too long") << "--long-ng 1@2" << "" << entry << false
        << int(eTask_Restart) << checked().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed
        << "1=2 5=0" << -1;
    // Only the 61 s time-out of the entry ends this one.
    row("update mode never confirmed") << "--no-reply 2" << "" << entry << false << int(eTask_Restart)
        << checked().ok(eCmd_PortSearch).fail(eCmd_ModelName).ids() << failed << "" << -1;
    // Replies not of their form, and the updater's own requests sent back.
    row("long model-ID message of another model before the reply") << "--long-reply 15/2000/2" << "" << entry
        << false << int(eTask_Identify) << identified().ids() << done << "15=1" << 1;
    row("long model-ID message in place of the reply") << "--long-reply 15:always/2000/1 --no-reply 15:always"
        << "" << entry << false << int(eTask_Identify) << Seq().ok(eCmd_PortSearch).fail(eCmd_ModelId).ids()
        << failed << "15=3" << -1;
    row("long NG copy before every reply") << "--long-reply 0:always/2000" << "" << entry << false
        << int(eTask_Restart) << completed().ids() << done << "15=1 1=3 5=1 10=1" << 1;
    row("requests echoed") << "--echo" << "" << entry << false << int(eTask_Restart) << completed().ids() << done
        << "15=1 1=3" << 1;
}

void TestEngineFaults::duringTransfer_data()
{
    faultColumns();
    row("compound meta data NG") << "--ng 12" << "" << entry << true << int(eTask_Restart)
        << entered().fail(eCmd_CompoundMetaDataTransmit).ids() << failed << "12=1 5=0" << -1;
    // Only the second area's checksum confirmation is reported.
    row("compound meta data request lost once") << "--lose 12" << "" << entry << true << int(eTask_Restart)
        << entered().ok(eCmd_CompoundMetaDataTransmit).ok(eCmd_MetaDataTransmit).sectors(1, 2)
               .ok(eCmd_MetaDataTransmit).sectors(1, 2).ok(eCmd_ChecksumNotify).ok(eCmd_PortSearch)
               .ok(eCmd_VersionNumber).ids()
        << done << "12=2 10=2" << -1;
    // Sending the same meta data again is harmless; only three time-outs end the run.
    row("meta data unanswered three times") << "--no-reply 5:3" << "" << entry << false << int(eTask_Restart)
        << entered().fail(eCmd_MetaDataTransmit).ids() << failed << "5=3 6=0" << -1;
    row("meta data request lost once") << "--lose 5" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "5=2" << -1;
    row("meta data reply lost once") << "--no-reply 5" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "5=2" << -1;
    row("sector setting NG three times") << "--ng 6:3" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).fail(eCmd_UpdateAreaSetting).ids() << failed << "6=3 7=0" << -1;
    row("sector setting NG twice") << "--ng 6:2" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "6=6" << -1;
    row("block NG twice, sent three times") << "--ng 7:2@5" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "7=14" << -1;
    row("block NG three times") << "--ng 7:3@5" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).then(S(1)).ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit)
               .fail(eCmd_UpdateDataTransmit).ids()
        << failed << "7=7" << -1;
    // Re-sent blocks do not count again.
    row("area status fails twice for one sector") << "--fail-sector 13:2" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).then(S(1))
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .then(S(3)).ok(eCmd_ChecksumNotify).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ids()
        << done << "6=6 7=18" << -1;
    // Two sector restarts per task, whichever sectors need them.
    row("area status fails in three sectors") << "--fail-sector 12 --fail-sector 13 --fail-sector 14" << ""
        << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit)
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks).then(S(1))
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks).then(S(1))
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks).fail(eCmd_UpdateAreaStatus).ids()
        << failed << "6=5 9=2" << -1;
    row("area status never sent") << "--no-reply 8" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .then(S(4)).ok(eCmd_ChecksumNotify).ok(eCmd_PortSearch).ok(eCmd_VersionNumber).ids()
        << done << "6=5" << -1;
    row("erase and write NG three times") << "--ng 9:3" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .ok(eCmd_UpdateAreaStatus).fail(eCmd_SectorEraseAndUpdate).ids()
        << failed << "9=3" << -1;
    // The next sector's setting has only what the erase and write left.
    row("erase and write retries leave none for the next setting") << "--ng 9:2 --ng 6@2" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).then(S(1)).fail(eCmd_UpdateAreaSetting).ids() << failed
        << "9=3 6=2" << -1;
    row("checksum NG") << "--ng 10" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).sectors(kSectors, kBlocks).fail(eCmd_ChecksumNotify).ids() << failed
        << "10=1" << -1;
    // A lost checksum costs a time-out; the device's refusal above is final.
    row("checksum request lost once") << "--lose 10" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "10=2" << -1;
    row("checksum reply lost once") << "--no-reply 10" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "10=2" << -1;
    row("checksum unanswered three times") << "--no-reply 10:3" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).sectors(kSectors, kBlocks).fail(eCmd_ChecksumNotify).ids() << failed
        << "10=3" << -1;
    // The same failures in replies one byte longer than their table length.
    row("compound meta data NG one byte too long") << "--long-ng 12" << "" << entry << true << int(eTask_Restart)
        << entered().fail(eCmd_CompoundMetaDataTransmit).ids() << failed << "12=1 5=0" << -1;
    row("meta data NG one byte too long") << "--long-ng 5" << "" << entry << false << int(eTask_Restart)
        << entered().fail(eCmd_MetaDataTransmit).ids() << failed << "5=1 6=0" << -1;
    row("sector setting NG one byte too long three times") << "--long-ng 6:3" << "" << entry << false
        << int(eTask_Restart) << entered().ok(eCmd_MetaDataTransmit).fail(eCmd_UpdateAreaSetting).ids() << failed
        << "6=3 7=0" << -1;
    row("block NG one byte too long three times") << "--long-ng 7:3@5" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).then(S(1)).ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit)
               .fail(eCmd_UpdateDataTransmit).ids()
        << failed << "7=7" << -1;
    row("block NG one byte too long twice") << "--long-ng 7:2@5" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "7=14" << -1;
    row("area status NG one byte too long three times") << "--long-ng 8:3" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit)
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks).fail(eCmd_UpdateAreaStatus).ids()
        << failed << "6=3 9=0" << -1;
    row("erase and write NG one byte too long three times") << "--long-ng 9:3" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, kBlocks)
               .ok(eCmd_UpdateAreaStatus).fail(eCmd_SectorEraseAndUpdate).ids()
        << failed << "9=3" << -1;
    row("checksum NG one byte too long") << "--long-ng 10" << "" << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).sectors(kSectors, kBlocks).fail(eCmd_ChecksumNotify).ids() << failed
        << "10=1" << -1;
    // Block 5 answered after its time-out, together with the answer to its
    // resend; that second answer is stale while block 6 is in flight, and
    // block 6 never reached the device: it must time out and go again.
    row("late block reply, then a lost block") << "--late 7@5/6000 --lose 7@7" << "" << entry << false
        << int(eTask_Restart) << completed().ids() << done << "7=14 6=4" << -1;
    row("block request lost once") << "--lose 7@5" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "7=13" << -1;
    row("device gone after block message 5") << "--vanish-after-block 5" << "" << entry << false
        << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).then(S(1)).ok(eCmd_UpdateAreaSetting)
               .ok(eCmd_UpdateDataTransmit, 2).fail(eCmd_UpdateDataTransmit).ids()
        << failed << "7=8" << -1;
    // The restart.
    row("device gone after the restart") << "--no-return" << "" << entry << false << int(eTask_Restart)
        << transferred().fail(eCmd_PortSearch).ids() << failed << "11=1 1=2" << -1;
    // The device is back but runs its old firmware: not an update.
    row("old version after the restart") << "--keep-version" << "" << entry << false << int(eTask_Restart)
        << transferred().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed << "1=3" << -1;
    row("versions after the restart NG") << "--ng 1@3" << "" << entry << false << int(eTask_Restart)
        << transferred().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed << "1=3" << -1;
    row("version request after the restart lost once") << "--lose 1@3" << "" << entry << false
        << int(eTask_Restart) << completed().ids() << done << "1=4" << -1;
    row("versions after the restart unanswered") << "--no-reply 1:always@3" << "" << entry << false
        << int(eTask_Restart) << transferred().ok(eCmd_PortSearch).fail(eCmd_VersionNumber).ids() << failed
        << "1=5" << -1;
    // A restart request that never arrived: asked again while the update-mode ports stay, within the search.
    row("restart request lost once") << "--lose 11" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "11=2" << -1;
    row("restart request lost twice") << "--lose 11:2" << "" << entry << false << int(eTask_Restart)
        << completed().ids() << done << "11=3" << -1;
    row("restart request never arrives") << "--lose 11:always" << "" << entry << false << int(eTask_Restart)
        << transferred().fail(eCmd_PortSearch).ids() << failed << "11=3 1=2" << -1;
    // Replies not of their form: a long OK over a wrongly stored flash, a
    // whole but long confirmation in place of a block's.
    row("long checksum OK before the NG over a wrong flash") << "--store-wrong 13 --long-reply 10/2000/0" << ""
        << entry << false << int(eTask_Restart)
        << entered().ok(eCmd_MetaDataTransmit).sectors(kSectors, kBlocks).fail(eCmd_ChecksumNotify).ids() << failed
        << "10=1" << -1;
    row("long block confirmation in place of the reply") << "--long-reply 7@5/200/0 --no-reply 7@5" << ""
        << entry << false << int(eTask_Restart) << completed().ids() << done << "7=13" << -1;
}

void TestEngineFaults::deviceFault()
{
    QFETCH(QString, faults);
    QFETCH(QString, retries);
    QFETCH(int, entryMs);
    QFETCH(bool, twoAreas);
    QFETCH(int, lastTask);
    QFETCH(QList<int>, dones);
    QFETCH(int, end);
    QFETCH(QString, counts);
    QFETCH(int, modelId);

    FaultPlan plan;
    QString why;
    QVERIFY2(EngineRig::applyFaults(&plan, faults, &why), qPrintable(why));
    DeviceConfig config;
    config.updateModeEntryMs = entryMs;
    EngineRig rig(config, plan);
    QVERIFY(rig.start());
    const QString file = twoAreas ? twoAreaFile : faultFile;
    rig.setUpdateFile(file);
    rig.setLastTask(lastTask);
    rig.setModalMs(kModalMs);
    const QMap<int, int> answers = readCounts(retries);
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        rig.answerRetry(it.key(), it.value());
    rig.runLikeWindow();

    QVERIFY2(rig.waitUntil([&] { return rig.outcome() != EngineRig::Outcome::Running || rig.dones().size() >= dones.size(); },
                           kRunMs),
             qPrintable(rig.story()));
    QVERIFY2(runs(rig.doneIds()) == runs(dones),
             qPrintable(QStringLiteral("expected: %1\n%2").arg(runs(dones), rig.story())));
    const End seen = rig.outcome() == EngineRig::Outcome::Completed ? End::Completed
                     : rig.outcome() == EngineRig::Outcome::Failed  ? End::Failed
                                                                     : End::Answered;
    QVERIFY2(int(seen) == end, qPrintable(rig.story()));
    // Nothing armed may speak after the end: not while the warning box is open,
    // not after it, not even past the longest time-out.
    QVERIFY2(!rig.busyWhileModal(), qPrintable(rig.story()));
    const int task = rig.engine().getTask();
    const int last = std::abs(rig.doneIds().last());
    const int quiet = task == eTask_Update && !rig.doneIds().contains(eCmd_MetaDataTransmit) ? kEntryQuietMs
                      : last == eCmd_UpdateAreaStatus || last == eCmd_ChecksumNotify       ? kQuietMs
                      : task == eTask_Restart                                              ? kRestartQuietMs
                                                                                           : kShortQuietMs;
    QVERIFY2(rig.quietFor(quiet), qPrintable(rig.story()));

    const QMap<int, int> expectedCounts = readCounts(counts);
    const QList<int> requests = rig.requestIds();
    for (auto it = expectedCounts.cbegin(); it != expectedCounts.cend(); ++it)
        QVERIFY2(requests.count(it.key()) == it.value(),
                 qPrintable(QStringLiteral("request %1 sent %2 times, expected %3\n%4")
                                .arg(it.key()).arg(requests.count(it.key())).arg(it.value()).arg(rig.story())));
    if (modelId >= 0)
        QCOMPARE(rig.identifiedModel(), modelId);

    // Each confirmed block counts once, in order, never past the total.
    const QList<int> progress = rig.progress();
    for (int i = 0; i < progress.size(); ++i)
        QCOMPARE(progress[i], i + 1);
    QVERIFY(progress.size() <= rig.engine().getTotalBlocks());
    if (rig.outcome() == EngineRig::Outcome::Completed && lastTask >= eTask_Update) {
        QCOMPARE(progress.size(), rig.engine().getTotalBlocks());
        QVERIFY(rig.device().device().flash().image() == files::sectorImage(file));
    }
}

// An erase and write answered after its time-out has been sent again; the
// second answer arrives while the next sector's setting waits for a reply that
// is lost. That setting must still time out and be sent again.
void TestEngineFaults::strayReplyKeepsTheTimeOut()
{
    // Erase and write time-out 3000 ms; its answers come 4500 ms after each request.
    UdfWriter::Area area = files::area(QStringLiteral("MAIN"), QStringLiteral("1.07"), 12, 2, kBlocks, 64);
    for (UdfWriter::Sector& sector : area.sectors) {
        sector.eraseTime = 15;
        sector.writeTime = 15;
    }
    const QString path = files::write(dir, QStringLiteral("slow.udf"), {area});
    QVERIFY(!path.isEmpty());
    FaultPlan faults;
    faults.delayReply(eCmd_SectorEraseAndUpdate, 4500);
    faults.dropReply(eCmd_UpdateAreaSetting, 1, 2);
    const SlowerScope slower(kMeasuring);
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kRunMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()),
             entered().ok(eCmd_MetaDataTransmit).sectors(2, kBlocks).ok(eCmd_ChecksumNotify)
                 .ok(eCmd_PortSearch).ok(eCmd_VersionNumber).text());
    const QList<int> requests = rig.requestIds();
    QCOMPARE(requests.count(eCmd_SectorEraseAndUpdate), 4);
    QCOMPARE(requests.count(eCmd_UpdateAreaSetting), 3);
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(path));
}

// A reply that echoes another sector than the one in flight (the late answer
// to an earlier request) confirms nothing: here the erase and write it seems
// to answer never reached the device, and has to time out and go again.
void TestEngineFaults::staleSectorReplyConfirmsNothing()
{
    constexpr int kEarlierSector = 11;
    FaultPlan faults;
    faults.loseRequest(eCmd_SectorEraseAndUpdate);
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY(rig.start());
    rig.setUpdateFile(faultFile);
    bool posted = false;
    connect(&rig.engine(), &CommandManager::commandRequest, &rig, [&](int cmdId) {
        if (cmdId != eCmd_SectorEraseAndUpdate || posted)
            return;
        posted = true;
        DeviceReply stale;
        stale.cmdId = eCmd_SectorEraseAndUpdate;
        stale.echoedSector = kEarlierSector;
        QCoreApplication::postEvent(&rig.engine(), new NotifyEvent(stale));
    });
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kRunMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Completed, qPrintable(rig.story()));
    QCOMPARE(rig.requestIds().count(eCmd_SectorEraseAndUpdate), kSectors + 1);
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(faultFile));
}

void TestEngineFaults::nothingToWrite_data()
{
    QTest::addColumn<int>("sectors");
    QTest::addColumn<int>("lastSize"); // bytes of the last sector
    QTest::newRow("sector without blocks") << 2 << 0;
    QTest::newRow("area without sectors") << 0 << 0;
}

// A confirmed sector setting with nothing to send after it ends the transfer
// with a failure of the setting at once, instead of waiting for ever.
void TestEngineFaults::nothingToWrite()
{
    QFETCH(int, sectors);
    QFETCH(int, lastSize);
    UdfWriter::Area area = files::area(QStringLiteral("MAIN"), QStringLiteral("1.07"), 12, sectors, kBlocks, 64);
    if (!area.sectors.isEmpty())
        area.sectors.last().data.resize(lastSize);
    const QString path = files::write(dir, QStringLiteral("empty%1.udf").arg(sectors), {area});
    QVERIFY(!path.isEmpty());
    EngineRig rig;
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    rig.setModalMs(kModalMs);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kRunMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Failed, qPrintable(rig.story()));
    QCOMPARE(rig.doneIds().last(), -int(eCmd_UpdateAreaSetting));
    // At once: not after a time-out of the last request.
    QVERIFY2(rig.dones().last().ms - rig.requests().last().ms < 2500, qPrintable(rig.story()));
    QVERIFY2(!rig.busyWhileModal(), qPrintable(rig.story()));
    QVERIFY2(rig.quietFor(kShortQuietMs), qPrintable(rig.story()));
}

void TestEngineFaults::emptySearchTextMatchesNothing_data()
{
    QTest::addColumn<int>("task");
    QTest::newRow("identify") << int(eTask_Identify);
    QTest::newRow("version check") << int(eTask_VersionCheck);
}

// An empty search text must not open the first port of the system, which
// would send firmware requests to an unrelated device.
void TestEngineFaults::emptySearchTextMatchesNothing()
{
    QFETCH(int, task);
    platform::VirtualMidiDevice other(QStringLiteral("Other Synth"));
    EngineRig rig;
    QVERIFY(rig.start());
    rig.engine().setSearchName(QString());
    rig.engine().startTask(task);
    QVERIFY2(rig.waitDones(1, kShortQuietMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()), Seq().fail(eCmd_PortSearch).text());
    QCOMPARE(other.hostInputsOpen(), 0);
    QCOMPARE(other.hostOutputsOpen(), 0);
    QVERIFY2(rig.quietFor(kShortQuietMs), qPrintable(rig.story()));
    std::vector<unsigned char> message;
    QVERIFY(!other.takeReceived(&message, 0));
    QVERIFY(rig.received().isEmpty());
}

// Other devices beside the one a run is for: their ports, seen before it
// left, are never taken for it, and after its restart it is the one new
// device of its model or it is not told apart.
void TestEngineFaults::otherDevices_data()
{
    QTest::addColumn<int>("slot");            // the device's model
    QTest::addColumn<int>("returnInstance");  // after its restart; 0: its own
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("others");      // other devices, "slot/instance/u" for one in update mode
    QTest::addColumn<QString>("appearing");   // a port pair shown as the device comes back from its restart
    QTest::addColumn<bool>("updateModeFirst");
    QTest::addColumn<QString>("modelName");   // the text a device back under other names is looked for by
    QTest::addColumn<QList<int>>("dones");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("modelId");
    QTest::addColumn<bool>("untold");

    row("another in update mode is not taken for the chosen device") << 2 << 0 << "" << "1/2/u" << "" << false
        << "" << completed().ids() << done << 2 << false;
    row("update-mode ports shown before the entry are another device's") << 1 << 0 << "" << "2/2/u" << "" << false
        << "" << completed().ids() << done << 1 << false;
    row("back under another instance number, the one new device of its model") << 1 << 2 << "" << "" << ""
        << true << "Arvendale VEK-MX" << completed().ids() << done << 1 << false;
    row("two new devices of its model after the restart: not told apart") << 1 << 2 << "" << ""
        << "Arvendale VEK-MX 3-1" << true << "Arvendale VEK-MX" << transferred().fail(eCmd_PortSearch).ids()
        << failed << 1 << true;
    // Guards the search by model: the device of its model seen before is not it.
    row("never back, another of its model stays") << 1 << 0 << "--no-return" << "1/2/n" << "" << true
        << "Arvendale VEK-MX" << transferred().fail(eCmd_PortSearch).ids() << failed << 1 << false;
}

void TestEngineFaults::otherDevices()
{
    QFETCH(int, slot);
    QFETCH(int, returnInstance);
    QFETCH(QString, faults);
    QFETCH(QString, others);
    QFETCH(QString, appearing);
    QFETCH(bool, updateModeFirst);
    QFETCH(QString, modelName);
    QFETCH(QList<int>, dones);
    QFETCH(int, end);
    QFETCH(int, modelId);
    QFETCH(bool, untold);

    // Shown first: they are listed before the device.
    std::vector<std::unique_ptr<DeviceRunner>> otherRunners;
    for (const QString& other : others.split(u' ', Qt::SkipEmptyParts)) {
        DeviceConfig config;
        config.slot = other.section(u'/', 0, 0).toInt();
        config.instance = other.section(u'/', 1, 1).toInt();
        config.startInUpdateMode = other.section(u'/', 2, 2) == QStringLiteral("u");
        otherRunners.push_back(std::make_unique<DeviceRunner>(VekDevice(config), std::make_unique<VirtualDevicePorts>()));
        otherRunners.back()->setTraceSink([](const QString&) {});
        QString why;
        QVERIFY2(otherRunners.back()->start(&why), qPrintable(why));
    }
    FaultPlan plan;
    QString why;
    QVERIFY2(EngineRig::applyFaults(&plan, faults, &why), qPrintable(why));
    DeviceConfig config;
    config.slot = slot;
    config.returnInstance = returnInstance;
    EngineRig rig(config, plan);
    QVERIFY(rig.start());
    rig.setUpdateFile(faultFile);
    rig.engine().setUpdateModeFirst(updateModeFirst);
    rig.engine().setModelSearchName(modelName);
    // Together with the device: no search can see one without the other.
    std::unique_ptr<platform::VirtualMidiDevice> newcomer;
    bool restarting = false;
    connect(&rig.engine(), &CommandManager::commandRequest, &rig,
            [&](int cmdId) { restarting = restarting || cmdId == eCmd_Restart; });
    connect(&rig.device(), &DeviceRunner::portsPresented, &rig, [&] {
        if (restarting && !appearing.isEmpty() && !newcomer)
            newcomer = std::make_unique<platform::VirtualMidiDevice>(appearing);
    });
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kRunMs), qPrintable(rig.story()));
    QVERIFY2(runs(rig.doneIds()) == runs(dones), qPrintable(QStringLiteral("expected: %1\n%2").arg(runs(dones), rig.story())));
    QVERIFY2(rig.outcome() == (end == done ? EngineRig::Outcome::Completed : EngineRig::Outcome::Failed),
             qPrintable(rig.story()));
    QCOMPARE(rig.engine().getModelId(), modelId);
    QCOMPARE(rig.engine().cannotTellDevice(), untold);
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(faultFile));
    for (const auto& other : otherRunners)
        QVERIFY2(other->device().flash().image().isEmpty(), qPrintable(other->device().config().normalPortName()));
}

QTEST_GUILESS_MAIN(TestEngineFaults)
#include "TestEngineFaults.moc"
