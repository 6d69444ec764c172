// Whole updates through the command manager, against the device emulator:
// the request order, the progress, the bytes on the wire and the flash.
#include "EngineFixture.h"
#include "EngineIds.h"
#include "Midi.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace enginetest;

// The areas column of areaKinds_data stores a QVector of this type in a QVariant. Declaring the
// element type is enough, as Qt derives the container's meta type from it.
Q_DECLARE_METATYPE(UdfWriter::Area)

namespace {
// Unscaled bounds of whole runs; the waits allow several times more.
constexpr int kWholeRunMs = 600000;
constexpr int kQuietMs = 20000; // past a port search and a version request, what a restart arms

// Both bounds are included and the last one comes first in the call: oneTo(31, 12) gives the 20
// values 12 to 31. A last value below the first gives an empty list.
QList<int> oneTo(int last, int first = 1)
{
    QList<int> values;
    for (int v = first; v <= last; ++v)
        values << v;
    return values;
}

// Order and repeats are kept, so comparing the result with a plain list also catches a message
// that was sent twice or out of turn.
QList<int> numbers(const QList<Sent>& messages)
{
    QList<int> out;
    for (const Sent& m : messages)
        out << m.number();
    return out;
}

// The transfer as the requests of the areas in file order: compound meta data
// first when there are several, then per area its meta data, its sectors and its checksum.
Seq transferRequests(const QVector<UdfWriter::Area>& areas)
{
    Seq s;
    if (areas.size() > 1)
        s.ok(eCmd_CompoundMetaDataTransmit);
    for (const UdfWriter::Area& a : areas) {
        // Rounds up, so a short last block counts: 300 bytes in blocks of 128 give (300 + 127) /
        // 128 = 3. Only the first sector is measured, so the expectation holds just for areas
        // whose sectors all take the same number of blocks. An area without sectors gets 0 and
        // avoids reading sectors[0].
        const int blocks = a.sectors.isEmpty() ? 0 : int((a.sectors[0].data.size() + a.blockSize - 1) / a.blockSize);
        s.ok(eCmd_MetaDataTransmit)
            .sectors(a.sectors.size(), blocks, a.areaName.compare(QLatin1String("dice"), Qt::CaseInsensitive) == 0)
            .ok(eCmd_ChecksumNotify);
    }
    return s;
}

// Identification and version check as the window runs them, then the update task up to the versions.
Seq untilTransfer()
{
    return Seq().ok(eCmd_PortSearch).ok(eCmd_ModelId).ok(eCmd_PortSearch).ok(eCmd_VersionNumber)
        .ok(eCmd_PortSearch).ok(eCmd_VersionNumber);
}

// After the restart the device has to be found again before it can be asked for its versions, so a
// completed update ends with this pair.
Seq restarted()
{
    return Seq().ok(eCmd_PortSearch).ok(eCmd_VersionNumber);
}
} // namespace

class TestEngineUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void embeddedFile_data();
    void embeddedFile();
    void areaKinds_data();
    void areaKinds();
    void checksumRetryRewritesTheArea();
    void versionComparison_data();
    void versionComparison();
};

void TestEngineUpdate::initTestCase()
{
    // Qt Test calls this once before the other test functions, so the virtual backend is selected
    // before a rig is built.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestEngineUpdate::embeddedFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("instance");
    const QStringList names = files::embeddedNames();
    // One row for each embedded file, with the instance alternating between 1 for even and 3 for
    // odd indexes, so that both values are used as soon as there are two files.
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names[i])) << names[i] << (i % 2 ? 3 : 1);
}

void TestEngineUpdate::embeddedFile()
{
    QFETCH(QString, file);
    QFETCH(int, instance);
    const QString path = files::embeddedPath(file);
    UpdateFile model;
    QVERIFY(model.load(path));
    DeviceConfig config;
    config.slot = UpdateFixture::slotOf(model);
    config.instance = instance;
    // The comparison before the update must report a difference, as the check of differentVersions
    // at the end expects true first. At least one of these versions therefore has to differ from
    // the file's version of the same area.
    config.areas = {{QStringLiteral("BOOT"), QStringLiteral("1.00")}, {QStringLiteral("MAIN"), QStringLiteral("0.90")}};
    EngineRig rig(config);
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kWholeRunMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Completed, qPrintable(rig.story()));

    const Seq transfer = Seq().ok(eCmd_MetaDataTransmit).sectors(20, 8).ok(eCmd_ChecksumNotify);
    // 20 sectors of 8 blocks each, the same numbers as in the sequence above. An embedded file
    // with another layout needs new numbers here, in the progress and in the wire checks.
    QCOMPARE(rig.engine().getTotalBlocks(), 160);
    // The list of finished commands is not the list of requests. This one starts with a port
    // search, while the requests below start with 15, and the update-mode entry, the model-name
    // polls and the restart show up only among the requests.
    QCOMPARE(runs(rig.doneIds()), Seq(untilTransfer()).then(transfer).then(restarted()).text());
    // Every request in order: identify, versions, update-mode entry, port search ticks,
    // model-name polls, versions, the transfer, restart, port search ticks, versions.
    const QString requests = runs(rig.requestIds());
    // The optional x and digits leave open how often 3 and 4 repeat, as ticks and polls depend on
    // timing. The anchors at both ends make an extra request anywhere else fail the match. The
    // transfer text is escaped so that its characters are taken literally.
    const QRegularExpression order(QStringLiteral("^15 1 2 3(x\\d+)? 4(x\\d+)? 1 %1 11 3(x\\d+)? 1$")
                                       .arg(QRegularExpression::escape(transfer.text())));
    QVERIFY2(order.match(requests).hasMatch(), qPrintable(requests));

    QCOMPARE(rig.progress(), oneTo(160));

    // On the wire: sector numbers 12 to 31 in the settings and in the erase-and-write
    // requests, block numbers 1 to 8 per sector, each exactly once.
    QCOMPARE(numbers(rig.received(0x03)), oneTo(31, 12));
    QCOMPARE(numbers(rig.received(0x07)), oneTo(31, 12));
    // Block numbers start again at 1 in every sector, so the expected list is 1 to 8 repeated 20
    // times, 160 numbers in all.
    QList<int> blockNumbers;
    for (int s = 0; s < 20; ++s)
        blockNumbers << oneTo(8);
    QCOMPARE(numbers(rig.received(0x05, true)), blockNumbers);
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(path));

    // The device runs the file's version after the restart.
    QCOMPARE(rig.differentVersions(), (QList<bool>{true, false}));
    // Completion alone does not show that the engine has stopped. A timer left armed would reveal
    // itself only in this wait.
    QVERIFY2(rig.quietFor(kQuietMs), qPrintable(rig.story()));
}

void TestEngineUpdate::areaKinds_data()
{
    QTest::addColumn<QVector<UdfWriter::Area>>("areas");
    // Called through the pointer, the function needs all its arguments: name, version, first
    // sector number, number of sectors, blocks per sector and block size. area("MAIN", "1.07", 12,
    // 3, 2, 128) thus has the sectors 12, 13 and 14 with 2 blocks each.
    const auto area = &files::area;
    QTest::newRow("boot and main")
        << QVector<UdfWriter::Area>{area("BOOT", "2.01", 3, 2, 3, 128), area("MAIN", "1.07", 12, 3, 2, 128)};
    QTest::newRow("dice") << QVector<UdfWriter::Area>{area("DICE", "1.01", 40, 2, 2, 64)};
    QTest::newRow("main and dice, lower case")
        << QVector<UdfWriter::Area>{area("MAIN", "1.07", 12, 2, 2, 128), area("dice", "1.01", 40, 3, 1, 64)};
    QTest::newRow("three areas")
        << QVector<UdfWriter::Area>{area("BOOT", "2.01", 3, 1, 1, 128), area("MAIN", "1.07", 12, 1, 2, 128),
                                    area("DICE", "1.01", 40, 1, 3, 64)};
}

void TestEngineUpdate::areaKinds()
{
    QFETCH(QVector<UdfWriter::Area>, areas);
    // Declared before the rig, so it is destroyed after it. The directory and the update file in
    // it exist for as long as the rig may read them.
    QTemporaryDir dir;
    const QString path = files::write(dir, QStringLiteral("areas.udf"), areas);
    QVERIFY(!path.isEmpty());
    EngineRig rig;
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kWholeRunMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Completed, qPrintable(rig.story()));

    const Seq requests = transferRequests(areas);
    int totalBlocks = 0;
    // Counts from the real size of every sector, independently of transferRequests, which measures
    // only the first one. The row with three areas gives 1 + 2 + 3 = 6 blocks.
    for (const UdfWriter::Area& a : areas)
        for (const UdfWriter::Sector& s : a.sectors)
            totalBlocks += int((s.data.size() + a.blockSize - 1) / a.blockSize);
    QCOMPARE(rig.engine().getTotalBlocks(), totalBlocks);

    // Each step is reported, but only the last area's checksum ends the transfer.
    QList<int> dones = requests.ids();
    // Starts at the last entry but one, so the final checksum stays in the list. Going backwards
    // keeps the indexes still to be visited valid after a removal. With two areas, one of the two
    // checksums is dropped.
    for (int i = dones.size() - 2; i >= 0; --i) {
        if (dones[i] == eCmd_ChecksumNotify)
            dones.removeAt(i);
    }
    QCOMPARE(runs(rig.doneIds()), runs(untilTransfer().ids() + dones + restarted().ids()));
    const QList<int> sentRequests = rig.requestIds();
    // The transfer opens with the compound meta data only when there are several areas. An index
    // of -1 would mean that it never started, and 0 that nothing was asked of the device before
    // it; both fail the next check.
    const int first = sentRequests.indexOf(areas.size() > 1 ? eCmd_CompoundMetaDataTransmit : eCmd_MetaDataTransmit);
    QVERIFY(first > 0);
    QCOMPARE(runs(sentRequests.mid(first, requests.ids().size())), requests.text());
    QCOMPARE(rig.progress(), oneTo(totalBlocks));
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(path));
    // Only the comparison after the restart is checked, since the versions before the update are
    // those of the default device and may or may not match the row.
    QCOMPARE(rig.differentVersions().last(), false);
    QVERIFY2(rig.quietFor(kQuietMs), qPrintable(rig.story()));
}

// A failed checksum of the second area answered with a retry writes that area
// again from its first sector; the progress goes back to the blocks before it.
void TestEngineUpdate::checksumRetryRewritesTheArea()
{
    QTemporaryDir dir;
    const QVector<UdfWriter::Area> areas{files::area("BOOT", "2.01", 3, 2, 3, 128),
                                         files::area("MAIN", "1.07", 12, 3, 2, 128)};
    const QString path = files::write(dir, QStringLiteral("two.udf"), areas);
    QVERIFY(!path.isEmpty());
    FaultPlan faults;
    faults.failStatus(eCmd_ChecksumNotify, 1, 2);
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    // Set before the run starts, so that the answer is ready when the checksum fails. Without a
    // retry the area would not be written a second time.
    rig.answerRetry(eCmd_ChecksumNotify, 1);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kWholeRunMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Completed, qPrintable(rig.story()));

    // The checksum of BOOT is missing because only the last area's checksum is reported as done.
    // After the failure the sectors of MAIN follow directly: a retry sends neither the meta data
    // nor the first area again.
    const Seq expected = Seq(untilTransfer())
                             .ok(eCmd_CompoundMetaDataTransmit)
                             .ok(eCmd_MetaDataTransmit).sectors(2, 3)
                             .ok(eCmd_MetaDataTransmit).sectors(3, 2).fail(eCmd_ChecksumNotify)
                             .sectors(3, 2).ok(eCmd_ChecksumNotify)
                             .then(restarted());
    QCOMPARE(runs(rig.doneIds()), expected.text());
    // BOOT has 2 * 3 = 6 blocks and MAIN 3 * 2 = 6. The first pass counts from 1 to 12, and the
    // retry goes back to the 6 blocks of BOOT and counts from 7 to 12 again.
    QCOMPARE(rig.progress(), oneTo(12) + oneTo(12, 7));
    // The sectors of BOOT are set up once, those of MAIN twice, which shows on the wire that the
    // first area was left alone.
    QCOMPARE(numbers(rig.received(0x03)), (QList<int>{3, 4, 12, 13, 14, 12, 13, 14}));
    QVERIFY(rig.device().device().flash().image() == files::sectorImage(path));
    QVERIFY2(rig.quietFor(kQuietMs), qPrintable(rig.story()));
}

// The comparison tests for inequality, not for age, so an older file is different too. An area
// counts as different only when both versions can be read: a missing entry, a short text or an
// unreadable one on either side gives false.
void TestEngineUpdate::versionComparison_data()
{
    // Device areas as "NAME=version" (an empty version allowed); file areas likewise.
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<bool>("different"); // some area of the file
    QTest::newRow("equal") << QStringList{"BOOT=1.00", "MAIN=1.00"} << QStringList{"MAIN=1.00"} << false;
    QTest::newRow("newer file") << QStringList{"MAIN=1.00"} << QStringList{"MAIN=1.03"} << true;
    QTest::newRow("older file") << QStringList{"MAIN=1.05"} << QStringList{"MAIN=1.03"} << true;
    QTest::newRow("major differs") << QStringList{"MAIN=2.00"} << QStringList{"MAIN=1.00"} << true;
    QTest::newRow("V prefix read") << QStringList{"MAIN=V1.00"} << QStringList{"MAIN=1.00"} << false;
    // Only the digit next to the dot is read, so 12.34 becomes 2.34 and equals the file's version.
    QTest::newRow("one digit before the dot") << QStringList{"MAIN=12.34"} << QStringList{"MAIN=2.34"}
                                              << false;
    QTest::newRow("name compared exactly") << QStringList{"main=1.00"} << QStringList{"MAIN=1.03"}
                                           << false;
    QTest::newRow("no entry for the area") << QStringList{"BOOT=1.00"} << QStringList{"MAIN=1.03"}
                                           << false;
    QTest::newRow("no entries") << QStringList{} << QStringList{"MAIN=1.03"} << false;
    QTest::newRow("device text too short") << QStringList{"MAIN=1.5"} << QStringList{"MAIN=1.03"}
                                           << false;
    QTest::newRow("device text empty") << QStringList{"MAIN="} << QStringList{"MAIN=1.03"} << false;
    QTest::newRow("file text unreadable") << QStringList{"MAIN=1.00"} << QStringList{"MAIN=1.2.3"}
                                          << false;
    // The second MAIN entry would differ from the file, so false shows that the search stops at
    // the first entry with the name.
    QTest::newRow("first equal entry taken") << QStringList{"MAIN=1.00", "MAIN=1.01"} << QStringList{"MAIN=1.00"}
                                             << false;
    QTest::newRow("device text unreadable") << QStringList{"MAIN=2.0.1"} << QStringList{"MAIN=1.00"} << false;
    QTest::newRow("first area differs") << QStringList{"BOOT=1.00", "MAIN=1.00"}
                                        << QStringList{"BOOT=1.01", "MAIN=1.00"} << true;
    QTest::newRow("second area differs") << QStringList{"BOOT=1.00", "MAIN=1.00"}
                                         << QStringList{"BOOT=1.00", "MAIN=1.01"} << true;
}

// The versions come from the device's own reply, the file's from an update file.
void TestEngineUpdate::versionComparison()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, file);
    QFETCH(bool, different);
    DeviceConfig config;
    // Drops whatever areas the default configuration brings, so the device reports exactly the
    // entries of the row and none at all for an empty list.
    config.areas.clear();
    // Splits at the first equals sign: MAIN=1.00 gives MAIN and 1.00, and MAIN= gives MAIN with an
    // empty version, which is still an entry.
    for (const QString& entry : device)
        config.areas.append({entry.section('=', 0, 0), entry.section('=', 1)});
    QVector<UdfWriter::Area> areas;
    // Each area gets one sector of one 16-byte block. The numbers go up from 12, so no two areas
    // claim the same sector.
    for (int i = 0; i < file.size(); ++i)
        areas << files::area(file[i].section('=', 0, 0), file[i].section('=', 1), 12 + i, 1, 1, 16);
    QTemporaryDir dir;
    const QString path = files::write(dir, QStringLiteral("versions.udf"), areas);
    QVERIFY(!path.isEmpty());

    EngineRig rig(config);
    QVERIFY(rig.start());
    rig.setUpdateFile(path);
    // Ends the run after the version check, before anything is transferred. That is why the short
    // bound is enough for the wait below.
    rig.setLastTask(eTask_VersionCheck);
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kQuietMs), qPrintable(rig.story()));
    QVERIFY2(rig.outcome() == EngineRig::Outcome::Completed, qPrintable(rig.story()));
    // Entries whose version is empty or unreadable are still listed; they only play no part in the
    // comparison.
    QCOMPARE(rig.engine().getDeviceVersions().size(), device.size());
    QCOMPARE(rig.engine().hasDifferentVersion(), different);
    // A list of exactly one value also shows that the comparison was reported once, with no second
    // one after it.
    QCOMPARE(rig.differentVersions(), QList<bool>{different});
}

QTEST_GUILESS_MAIN(TestEngineUpdate)
#include "TestEngineUpdate.moc"
