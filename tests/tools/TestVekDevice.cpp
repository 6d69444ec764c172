// The device core against the reply table, a whole update for every embedded
// file, damaged data, malformed input and every fault it can be told to show.
#include "DeviceMessages.h"
#include "DirectLink.h"
#include "ScriptedHost.h"
#include "UFAreaData.h"
#include "UFSector.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "VekDevice.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
// Adjacent literals are joined before the call, so the tables can split a message into its fields,
// and fromHex() skips characters that are not hex digits.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The host's side of a sector's transfer: meta data, sector setting, both
// blocks, then erase and write (or, for a dice area, erase and then write).
QVector<QByteArray> sequence(const UFData& data)
{
    // The index of a step is what the "done" column of replies_data() counts: 0 meta data, 1
    // sector setting, 2 and 3 the blocks, 4 erase and write. The list fits files with one sector
    // of two blocks, such as "tiny", whose 10 bytes at block size 8 make blocks of 8 and 2.
    QVector<QByteArray> steps{DeviceMessages::requestMessage(data, 5, 0, 0, 0),
                              DeviceMessages::requestMessage(data, 6, 0, 0, 0),
                              DeviceMessages::requestMessage(data, 7, 0, 0, 0),
                              DeviceMessages::requestMessage(data, 7, 0, 0, 1)};
    // A dice area has six steps instead of five, so "everything sent" is done = 6 there and done =
    // 5 for the others.
    if (data.areas[0]->areaName == QLatin1String("DICE"))
        steps << DeviceMessages::requestMessage(data, 13, 0, 0, 0) << DeviceMessages::requestMessage(data, 14, 0, 0, 0);
    else
        steps << DeviceMessages::requestMessage(data, 9, 0, 0, 0);
    return steps;
}

QByteArray sentBy(VekDevice& device)
{
    // Taking the outputs empties the device's queue. Port changes are dropped, and several
    // messages are joined into one array, so a request that draws two replies is compared as a
    // single value and in order.
    QByteArray all;
    for (const VekDevice::Output& o : device.takeOutputs()) {
        if (o.kind == VekDevice::Output::Kind::Message)
            all.append(o.bytes);
    }
    return all;
}

VekDevice quietDevice(const DeviceConfig& config = DeviceConfig(), const FaultPlan& faults = FaultPlan())
{
    // The empty sink keeps the device's log lines out of the test output. Tests that look at the
    // log build their device directly.
    VekDevice device(config, faults);
    device.setLogSink([](const QString&) {});
    return device;
}
} // namespace

// The tests feed the device core either with single messages through receive(), or with a whole
// update by ScriptedHost over a DirectLink. Time passes for the device when advance() is called,
// so delays can be checked to the millisecond.
class TestVekDevice : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void malformedInput_data();
    void malformedInput();
    void portsFollowModeChanges();
    void portNames_data();
    void portNames();
    void wholeUpdate_data();
    void wholeUpdate();
    void wrongBlockFailsAreaStatus_data();
    void wrongBlockFailsAreaStatus();
    void faults_data();
    void faults();
    void faultOptionsRejectBadValues_data();
    void faultOptionsRejectBadValues();
};

void TestVekDevice::replies_data()
{
    // A row sends the first "done" steps of sequence(), then one request, and compares only what
    // that last request draws.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<int>("done");         // steps of the sequence already sent
    QTest::addColumn<QByteArray>("request"); // empty: the next step of the sequence
    QTest::addColumn<QByteArray>("reply");

    const QByteArray name = hex("56454B2D4D5800000000000000000000"); // "VEK-MX" in 16 bytes
    QTest::newRow("model id") << "tiny" << false << 0 << hex("F043303E1800000000F7") << hex("F043103E1800000001F7");
    QTest::newRow("model name") << "tiny" << false << 0 << hex("F043303E14007001F7")
                                << hex("F043103E1400700100") + name + hex("F7");
    // The reply lists name and version pairs, both padded with zeros to eight bytes: "BOOT"
    // "1.00", then "MAIN" "1.00".
    QTest::newRow("versions") << "tiny" << false << 0 << hex("F043303E14007002F7")
                              << hex("F043103E1400700200" "424F4F5400000000" "312E303000000000"
                                     "4D41494E00000000" "312E303000000000" "F7");
    QTest::newRow("model name in update mode") << "tiny" << true << 0 << hex("F043303E14007001F7")
                                               << hex("F043103E1400700100") + name + hex("F7");
    QTest::newRow("model id in update mode") << "tiny" << true << 0 << hex("F043303E1800000000F7") << hex("F043103E1800000001F7");
    // Bulk messages carry a count and a checksum. Here, in hex, 00 04 counts the bytes 00 70 02
    // 00; they add up to 72, and the checksum 0E brings the sum to 80.
    QTest::newRow("meta data") << "tiny" << true << 0 << QByteArray() << hex("F043003E00041400700200" "0E" "F7");
    // Status 00 comes first, then the sector number in three bytes: 00 00 0C for sector 12.
    QTest::newRow("sector setting") << "tiny" << true << 1 << QByteArray() << hex("F043103E140070030000000CF7");
    // Blocks are numbered from 1 in the reply, while sequence() passes block index 0 for the same
    // block.
    QTest::newRow("first block") << "tiny" << true << 2 << QByteArray() << hex("F043003E0007140070060000000109F7");
    // The last block draws two messages: its own confirmation, then an area status with sector 12,
    // size 10 and checksum 01 49. The ten data bytes add up to 55, and 01 49 read as seven-bit
    // digits is 1 * 128 + 73 = 201, which brings the sum to 256.
    QTest::newRow("last block, then area status")
        << "tiny" << true << 3 << QByteArray()
        << hex("F043003E0007140070060000000208F7" "F043103E140070040000000C000000000A0149F7");
    QTest::newRow("erase and write") << "tiny" << true << 4 << QByteArray() << hex("F043103E140070070000000CF7");
    QTest::newRow("sector erase") << "tinydice" << true << 4 << QByteArray() << hex("F043103E140070050000000CF7");
    QTest::newRow("sector write") << "tinydice" << true << 5 << QByteArray() << hex("F043103E140070060000000CF7");
    // With one sector in the area, the area checksum is the same 01 49 as the sector's own.
    QTest::newRow("area checksum") << "tiny" << true << 5 << hex("F043103E14007008000149F7") << hex("F043103E1400700900F7");
    QTest::newRow("dice area checksum") << "tinydice" << true << 6 << hex("F043103E14007008000149F7")
                                        << hex("F043103E1400700900F7");
    // Already in update mode: the confirmation waits for the next model name.
    QTest::newRow("entry again in update mode") << "tiny" << true << 1 << hex("F043303E1400700A01F7") << QByteArray();
    QTest::newRow("compound meta data without areas") << "tiny" << true << 0 << hex("F043003E000314007003" "0D" "F7")
                                                      << hex("F043003E00041400700400" "0C" "F7");
    // Failures carry a non-zero status in the same layout.
    QTest::newRow("area checksum wrong") << "tiny" << true << 5 << hex("F043103E14007008000148F7")
                                         << hex("F043103E1400700904F7");
    // Four steps leave the sector received but not yet written, so the right checksum still gets
    // status 03. A wrong value after the write gets 04, as in the row above.
    QTest::newRow("area checksum before the sector is written") << "tiny" << true << 4 << hex("F043103E14007008000149F7")
                                                                << hex("F043103E1400700903F7");
    // Only the meta data has been sent, so no sector is open to take the block. The frame itself
    // is valid, which is why the status is 03 and not the 01 of a damaged frame.
    QTest::newRow("block before any sector setting") << "tiny" << true << 1 << hex("F043003E000E1400700500000100000000000000000AF7")
                                                     << hex("F043003E0007140070060300000106F7");
    // The bytes 00 70 03 need the checksum 0D; 0E is one too many. Status 01 reports a damaged
    // bulk frame.
    QTest::newRow("bulk checksum wrong") << "tiny" << true << 0 << hex("F043003E000314007003" "0E" "F7")
                                         << hex("F043003E00041400700401" "0B" "F7");
    // The count says four bytes but three are there. The checksum is right for those three, so the
    // count alone causes the refusal.
    QTest::newRow("bulk count wrong") << "tiny" << true << 0 << hex("F043003E000414007003" "0D" "F7")
                                      << hex("F043003E00041400700401" "0B" "F7");
    // The setting names sector 13, while the meta data announced only sector 12. The reply repeats
    // the number that was asked for.
    QTest::newRow("sector not in the table") << "tiny" << true << 1 << hex("F043303E14007003" "00000D" "000000000A" "0149" "F7")
                                             << hex("F043103E140070030300000DF7");
    // Sector 12 is announced with 10 bytes, and the setting asks for 11.
    QTest::newRow("sector size not as in the table") << "tiny" << true << 1 << hex("F043303E14007003" "00000C" "000000000B" "0149" "F7")
                                                     << hex("F043103E140070030300000CF7");
    // A dice area takes erase and write as two requests, so the combined one is refused even with
    // both blocks in place.
    QTest::newRow("erase and write of a dice area") << "tinydice" << true << 4 << hex("F043303E1400700700000CF7")
                                                    << hex("F043103E140070070300000CF7");
    // The blocks are in place but the erase has been skipped, and the device insists on that
    // order.
    QTest::newRow("write before erase") << "tinydice" << true << 4 << hex("F043303E1400700600000CF7")
                                        << hex("F043103E140070060300000CF7");
}

void TestVekDevice::replies()
{
    QFETCH(QString, file);
    QFETCH(bool, updateMode);
    QFETCH(int, done);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    const auto update = UpdateFixture::synthetic(file);
    QVERIFY(update);
    DeviceConfig config;
    config.startInUpdateMode = updateMode;
    VekDevice device = quietDevice(config);
    const QVector<QByteArray> steps = sequence(update->data);
    for (int i = 0; i < done; ++i)
        device.receive(steps[i]);
    // Replies to the preparing steps are thrown away, so that only the answer to the request under
    // test is compared.
    device.takeOutputs();
    // An empty request stands for the next step, so such a row needs "done" to be a valid index
    // into the sequence.
    device.receive(request.isEmpty() ? steps[done] : request);
    // Spaced hex makes the differing byte easy to find in a failure message.
    QCOMPARE(sentBy(device).toHex(' '), reply.toHex(' '));
}

void TestVekDevice::malformedInput_data()
{
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<QByteArray>("message");
    // A fragment of the log line that gives the reason. It ties a row to the check that should
    // catch it, since being ignored looks the same from outside whatever the cause.
    QTest::addColumn<QString>("logged");

    QTest::newRow("empty") << false << QByteArray() << "not a whole";
    QTest::newRow("start and end only") << false << hex("F0F7") << "not a whole";
    QTest::newRow("no end byte") << false << hex("F043303E14007001") << "not a whole";
    // 94 has its top bit set, which MIDI does not allow for data inside a system exclusive
    // message.
    QTest::newRow("status byte inside") << false << hex("F043303E9400700100F7") << "status byte";
    QTest::newRow("other manufacturer") << false << hex("F041303E14007001F7") << "not for this device";
    QTest::newRow("other group") << false << hex("F043303F14007001F7") << "not for this device";
    QTest::newRow("form 2") << false << hex("F043203E14007001F7") << "form 2";
    QTest::newRow("other address") << false << hex("F043303E14007101F7") << "address";
    QTest::newRow("unknown command") << false << hex("F043303E1400700BF7") << "unknown command";
    QTest::newRow("unknown sub-byte of 0A") << false << hex("F043303E1400700A03F7") << "unknown command";
    QTest::newRow("model byte 18 with command 01") << false << hex("F043303E1800000100F7") << "unknown command";
    // Nine bytes in all, one less than the model id request needs.
    QTest::newRow("model id one byte short") << false << hex("F043303E18000000F7") << "must be 10 bytes";
    QTest::newRow("version request one byte long") << false << hex("F043303E1400700200F7") << "must be 9 bytes";
    // The message is well formed and would be accepted in update mode, so the mode is the only
    // reason to ignore it.
    QTest::newRow("sector setting in normal operation") << false << hex("F043303E1400700300000C000000000A0149F7")
                                                        << "update mode only";
    QTest::newRow("meta data in normal operation") << false << hex("F043003E000314007003" "0D" "F7") << "update mode only";
    // Too short to hold a full frame, so it is ignored without a reply. A frame of full length
    // with a wrong count or checksum is answered with status 01 instead, as replies() checks.
    QTest::newRow("bulk shorter than its frame") << true << hex("F043003E00031400700DF7") << "bulk header";
    // The checksum is right, since 00 70 07 and 09 add up to hex 80, so it is the command that
    // gets refused.
    QTest::newRow("unknown bulk command") << true << hex("F043003E000314007007" "09" "F7") << "unknown bulk command";
    // The message is 9005 bytes long: four of header, 9000 of data and the end byte.
    QTest::newRow("longer than the device takes") << true << hex("F043003E") + QByteArray(9000, '\0') + hex("F7")
                                                  << "longer than";
}

void TestVekDevice::malformedInput()
{
    QFETCH(bool, updateMode);
    QFETCH(QByteArray, message);
    QFETCH(QString, logged);

    DeviceConfig config;
    config.startInUpdateMode = updateMode;
    VekDevice device(config);
    QStringList lines;
    device.setLogSink([&](const QString& line) { lines << line; });
    device.receive(message);
    // A reply could also be queued for later, so plenty of device time passes before the queue is
    // expected to be empty.
    device.advance(100000);
    QVERIFY(device.takeOutputs().isEmpty());
    // Exactly one line: the message must be neither dropped silently nor reported twice.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("ignored")) && lines.first().contains(logged), qPrintable(lines.first()));
    // Still answers afterwards.
    device.receive(hex("F043303E1800000000F7"));
    QCOMPARE(sentBy(device), hex("F043103E1800000001F7"));
}

void TestVekDevice::portsFollowModeChanges()
{
    DeviceConfig config;
    config.slot = 5;
    config.instance = 3;
    config.updateModeEntryMs = 700;
    config.restartMs = 1200;
    VekDevice device = quietDevice(config);
    QCOMPARE(device.portName(), QStringLiteral("Arvendale VEK-KN 3-2"));

    // Entering update mode takes the ports away at once and presents them under the other name
    // only after updateModeEntryMs.
    device.receive(hex("F043303E1400700A01F7"));
    auto out = device.takeOutputs();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].kind, VekDevice::Output::Kind::PortsRemoved);
    QVERIFY(!device.portsPresent());
    device.receive(hex("F043303E1800000000F7")); // nobody can reach it now
    // 699 ms is one short of the configured 700, and the single millisecond after it must bring
    // the ports back. The empty queue also shows that the model id request sent in between drew no
    // answer.
    device.advance(699);
    QVERIFY(device.takeOutputs().isEmpty());
    device.advance(1);
    out = device.takeOutputs();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].kind, VekDevice::Output::Kind::PortsPresented);
    QCOMPARE(out[0].portName, QStringLiteral("Arvendale VEK Series 3-1"));
    QCOMPARE(device.mode(), VekDevice::Mode::Update);
    // Model name first, then the confirmation of the entry; only once.
    device.receive(hex("F043303E14007001F7"));
    const QByteArray name = hex("F043103E1400700100" "56454B2D4B4E00000000000000000000" "F7");
    // Both messages come from one request, and their order matters: faults_data() has a row where
    // the confirmation comes first and the host gives up.
    QCOMPARE(sentBy(device).toHex(' '), (name + hex("F043103E1400700A0100F7")).toHex(' '));
    device.receive(hex("F043303E14007001F7"));
    QCOMPARE(sentBy(device).toHex(' '), name.toHex(' '));

    // Sub-byte 02 leaves update mode, where 01 entered it. The one output is the removal of the
    // ports; the restart then takes restartMs.
    device.receive(hex("F043303E1400700A02F7"));
    QCOMPARE(device.takeOutputs().size(), 1);
    QCOMPARE(device.msUntilNext(), 1200);
    device.advance(1200);
    out = device.takeOutputs();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].portName, QStringLiteral("Arvendale VEK-KN 3-2"));
    QCOMPARE(device.mode(), VekDevice::Mode::Normal);
    // -1 means that nothing is pending any more.
    QCOMPARE(device.msUntilNext(), -1);
}

void TestVekDevice::portNames_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("instance");
    QTest::addColumn<QString>("normal");
    QTest::addColumn<QString>("update");

    // Instance 1 leaves the number out, others put it before the dash: "VEK-ST 9-1". KN and BT end
    // in 2 under their normal name, but in update mode the rows all share the series name ending
    // in 1, so that name no longer tells the model.
    QTest::newRow("MX") << 1 << 1 << "Arvendale VEK-MX-1" << "Arvendale VEK Series-1";
    QTest::newRow("ST 9") << 2 << 9 << "Arvendale VEK-ST 9-1" << "Arvendale VEK Series 9-1";
    QTest::newRow("LV 2") << 4 << 2 << "Arvendale VEK-LV 2-1" << "Arvendale VEK Series 2-1";
    QTest::newRow("KN") << 5 << 1 << "Arvendale VEK-KN-2" << "Arvendale VEK Series-1";
    QTest::newRow("BT 4") << 6 << 4 << "Arvendale VEK-BT 4-2" << "Arvendale VEK Series 4-1";
    // With slot 0 the normal name is already the series name, so both modes use the same one.
    QTest::newRow("series") << 0 << 1 << "Arvendale VEK Series-1" << "Arvendale VEK Series-1";
}

void TestVekDevice::portNames()
{
    QFETCH(int, slot);
    QFETCH(int, instance);
    QFETCH(QString, normal);
    QFETCH(QString, update);
    DeviceConfig config;
    config.slot = slot;
    config.instance = instance;
    QCOMPARE(config.normalPortName(), normal);
    QCOMPARE(config.updatePortName(), update);
}

void TestVekDevice::wholeUpdate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("embedded");
    // The flag tells wholeUpdate() which loader to use, as both kinds of file are given by name.
    for (const QString& f : UpdateFixture::embeddedFiles())
        QTest::newRow(qPrintable(f)) << f << true;
    for (const char* f : {"tinydice", "twoareas", "odd"})
        QTest::newRow(f) << QString::fromLatin1(f) << false;
}

void TestVekDevice::wholeUpdate()
{
    QFETCH(QString, file);
    QFETCH(bool, embedded);
    const auto update = embedded ? UpdateFixture::loadEmbedded(file) : UpdateFixture::synthetic(file);
    QVERIFY2(update, qPrintable(file));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceConfig config;
    config.slot = UpdateFixture::slotOf(*update);
    // The flash file lives in a temporary directory, so a run starts without saved contents and
    // leaves nothing behind.
    config.flashFile = dir.filePath(QStringLiteral("flash.bin"));
    VekDevice device = quietDevice(config);
    DirectLink link(&device);

    const ScriptedHost::Result r = ScriptedHost(&link).update(update->data);

    QVERIFY2(r.ok, qPrintable(r.failure));
    QCOMPARE(r.modelId, config.slot);
    QCOMPARE(r.timeouts, 0);
    QCOMPARE(r.ngReplies, 0);
    int blocks = 0;
    // The expected number of confirmations is worked out from the file, so sectors of uneven size
    // need no numbers of their own here.
    for (const UFAreaData* a : update->data.areas) {
        for (const UFSector* s : a->sectors)
            blocks += s->blockCount;
        QVERIFY2(r.versionsAfter.contains(a->areaName + QLatin1Char('=') + a->version), qPrintable(r.versionsAfter.join(' ')));
    }
    QCOMPARE(r.blocksConfirmed, blocks);
    // These are the versions a fresh device reports, whatever file is about to be loaded.
    QCOMPARE(r.versionsBefore, QStringList({"BOOT=1.00", "MAIN=1.00"}));
    const QByteArray expected = UpdateFixture::sectorData(*update);
    QCOMPARE(device.flash().image().size(), expected.size());
    QVERIFY(device.flash().image() == expected);
    // The device still exists at this point, so the file must have been written during the update
    // and not on destruction.
    QFile saved(config.flashFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == expected);
}

void TestVekDevice::wrongBlockFailsAreaStatus_data()
{
    // "sector" is an index into the area's list, not the sector number, which the test reads from
    // the sector itself. The file has 20 sectors, so 19 is the last.
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("offset");
    QTest::newRow("first byte of the first sector") << 0 << 0;
    QTest::newRow("a byte in the middle of sector 7") << 7 << 500;
    QTest::newRow("last byte of the last sector") << 19 << 1023;
}

void TestVekDevice::wrongBlockFailsAreaStatus()
{
    QFETCH(int, sector);
    QFETCH(int, offset);
    const auto update = UpdateFixture::loadEmbedded(QStringLiteral("vek_mx_main_v1.00.udf"));
    QVERIFY(update);
    UFSector* damaged = update->data.areas[0]->sectors[sector];
    // One flipped bit changes the data but not the checksum stored for the sector. The blocks
    // still arrive intact, so the mismatch shows only when the device reports on the whole sector.
    damaged->data[offset] = static_cast<char>(damaged->data[offset] ^ 0x01); // stored checksum stays
    VekDevice device = quietDevice();
    DirectLink link(&device);

    const ScriptedHost::Result r = ScriptedHost(&link).update(update->data);

    QVERIFY(!r.ok);
    QCOMPARE(r.failedRequest, 8);
    QCOMPARE(r.failedAreaStatus, 3); // the first report and both re-sends
    // Three entries with the same number, one for each of the three failed reports.
    QCOMPARE(r.ngSectors, QVector<int>(3, damaged->number));
    QCOMPARE(r.ngReplies, 3); // every block itself was taken
    QVERIFY(!device.flash().contains(damaged->number));
    // Sectors are written in turn, so the index equals the number already in flash: damage at
    // index 7 leaves seven, damage at index 0 leaves none.
    QCOMPARE(device.flash().all().size(), sector);
}

// Values read request:count@occurrence, so "7:1@3" hits request 7 once, from its third reply on.
// Without a count the fault happens once, and without an occurrence it starts at the first.
// fail-sector takes a sector number in the first place. The file used has 20 sectors of 8 blocks,
// which gives the 160 in the table.
void TestVekDevice::faults_data()
{
    QTest::addColumn<QStringList>("options"); // "name=value" or "name", as on the command line
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("failedRequest");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("ngReplies");
    QTest::addColumn<QVector<int>>("ngSectors");
    QTest::addColumn<int>("modelId");
    QTest::addColumn<int>("blocks");      // blocks confirmed, -1 not checked
    QTest::addColumn<qint64>("minimumMs"); // device time the whole run takes at least

    using S = QVector<int>;
    QTest::newRow("no reply to block 3 once") << QStringList{"no-reply=7:1@3"} << true << 0 << 1 << 0 << S{} << 1 << 160 << qint64(5000);
    // The host tries a block three times and waits at least 5000 ms each time, which makes 15000.
    QTest::newRow("no reply to blocks always") << QStringList{"no-reply=7:always"} << false << 7 << 3 << 0 << S{} << 1 << 0 << qint64(15000);
    QTest::newRow("no reply to model id twice") << QStringList{"no-reply=15:2"} << true << 0 << 2 << 0 << S{} << 1 << 160 << qint64(10000);
    // The model id stays at -1 when no reply to that request ever arrives.
    QTest::newRow("no reply to model id always") << QStringList{"no-reply=15:always"} << false << 15 << 3 << 0 << S{} << -1 << 0 << qint64(15000);
    QTest::newRow("no reply to the last erase and write") << QStringList{"no-reply=9:1@20"} << true << 0 << 1 << 0 << S{} << 1 << 160 << qint64(2000);
    // Without an area status the host waits 30 seconds and sends the whole sector again: 160 + 8 =
    // 168 blocks.
    QTest::newRow("no area status once") << QStringList{"no-reply=8"} << true << 0 << 1 << 0 << S{} << 1 << 168 << qint64(30000);
    // A missing confirmation ends the run as request 4 and is not counted among the timeouts.
    QTest::newRow("no update-mode confirmation") << QStringList{"no-reply=2"} << false << 4 << 0 << 0 << S{} << 1 << 0 << qint64(5000);
    QTest::newRow("NG for a sector setting once") << QStringList{"ng=6"} << true << 0 << 0 << 1 << S{} << 1 << 160 << qint64(0);
    QTest::newRow("NG for blocks 100 and 101") << QStringList{"ng=7:2@100"} << true << 0 << 0 << 2 << S{} << 1 << 160 << qint64(0);
    // Eight blocks are confirmed because the run ends while the first sector is being written.
    QTest::newRow("NG for erase and write 3 times") << QStringList{"ng=9:3"} << false << 9 << 0 << 3 << S{} << 1 << 8 << qint64(0);
    // One refusal ends the run here, unlike for sector settings and blocks, which are sent again.
    // The rows for area checksum and versions behave the same way.
    QTest::newRow("NG for meta data") << QStringList{"ng=5"} << false << 5 << 0 << 1 << S{} << 1 << 0 << qint64(0);
    QTest::newRow("NG for the area checksum") << QStringList{"ng=10"} << false << 10 << 0 << 1 << S{} << 1 << 160 << qint64(0);
    QTest::newRow("NG for the first versions") << QStringList{"ng=1"} << false << 1 << 0 << 1 << S{} << 1 << 0 << qint64(0);
    QTest::newRow("NG update-mode confirmation") << QStringList{"ng=2"} << false << 4 << 0 << 0 << S{} << 1 << 0 << qint64(0);
    // The refused report names sector 12, the first one sent, and its eight blocks are confirmed a
    // second time.
    QTest::newRow("NG area status once") << QStringList{"ng=8"} << true << 0 << 0 << 1 << S{12} << 1 << 168 << qint64(0);
    // 160 blocks, 20 sector settings and 20 erase and write requests are 200 replies, and 200 *
    // 250 ms = 50000 ms.
    QTest::newRow("every reply delayed") << QStringList{"delay=250"} << true << 0 << 0 << 0 << S{} << 1 << 160 << qint64(50000);
    // 3000 ms stays below the wait for a block, so nothing times out: 160 * 3000 = 480000.
    QTest::newRow("block replies delayed") << QStringList{"delay=7:3000"} << true << 0 << 0 << 0 << S{} << 1 << 160 << qint64(480000);
    QTest::newRow("model id 0") << QStringList{"model-id=0"} << true << 0 << 0 << 0 << S{} << 0 << 160 << qint64(0);
    QTest::newRow("model id 7") << QStringList{"model-id=7"} << true << 0 << 0 << 0 << S{} << 7 << 160 << qint64(0);
    QTest::newRow("never enters update mode") << QStringList{"no-update-mode"} << false << 3 << 0 << 0 << S{} << 1 << 0 << qint64(15000);
    QTest::newRow("confirmation before the model name") << QStringList{"confirm-first"} << false << 4 << 0 << 0 << S{} << 1 << 0 << qint64(0);
    // Fails with the same request number as the row for a device that never enters update mode.
    // The 160 confirmed blocks show that this happens at the other end of the run.
    QTest::newRow("not back after restart") << QStringList{"no-return"} << false << 3 << 0 << 0 << S{} << 1 << 160 << qint64(15000);
    // The twenty-first block is tried three times without an answer, hence three timeouts.
    QTest::newRow("vanishes after block 20") << QStringList{"vanish-after-block=20"} << false << 7 << 3 << 0 << S{} << 1 << 20 << qint64(15000);
    QTest::newRow("failed status for sector 15 once") << QStringList{"fail-sector=15"} << true << 0 << 0 << 1 << S{15} << 1 << 168 << qint64(0);
    // Two failed reports cost two re-sends of eight blocks: 160 + 16 = 176. A third failure, as in
    // the next row, is one too many.
    QTest::newRow("failed status for sector 12 twice") << QStringList{"fail-sector=12:2"} << true << 0 << 0 << 2 << S{12, 12} << 1 << 176 << qint64(0);
    QTest::newRow("failed status for sector 15 three times") << QStringList{"fail-sector=15:3"} << false << 8 << 0 << 3 << S{15, 15, 15} << 1 << -1 << qint64(0);
    // The fault waits for a second report on sector 12, which never comes because the first one is
    // good.
    QTest::newRow("failed status only from the second report") << QStringList{"fail-sector=12:1@2"} << true << 0 << 0 << 0 << S{} << 1 << 160 << qint64(0);
}

void TestVekDevice::faults()
{
    QFETCH(QStringList, options);
    QFETCH(bool, ok);
    QFETCH(int, failedRequest);
    QFETCH(int, timeouts);
    QFETCH(int, ngReplies);
    QFETCH(QVector<int>, ngSectors);
    QFETCH(int, modelId);
    QFETCH(int, blocks);
    QFETCH(qint64, minimumMs);

    FaultPlan plan;
    for (const QString& option : options) {
        const QStringList parts = option.split(QLatin1Char('='));
        QString why;
        // An option without "=" has only one part, and value(1) then gives an empty string instead
        // of reading past the end.
        QVERIFY2(plan.applyOption(parts[0], parts.value(1), &why), qPrintable(why));
    }
    const auto update = UpdateFixture::loadEmbedded(QStringLiteral("vek_mx_main_v1.00.udf"));
    QVERIFY(update);
    VekDevice device = quietDevice(DeviceConfig(), plan);
    DirectLink link(&device);

    const ScriptedHost::Result r = ScriptedHost(&link).update(update->data);

    QVERIFY2(r.ok == ok, qPrintable(r.failure));
    QCOMPARE(r.failedRequest, failedRequest);
    QCOMPARE(r.timeouts, timeouts);
    QCOMPARE(r.ngReplies, ngReplies);
    QCOMPARE(r.ngSectors, ngSectors);
    QCOMPARE(r.modelId, modelId);
    if (blocks >= 0)
        QCOMPARE(r.blocksConfirmed, blocks);
    // The limit is checked against the device's own clock, not the time the test takes. It is a
    // lower bound, since other steps add to it.
    QVERIFY2(device.now() >= minimumMs, qPrintable(QString::number(device.now())));
    // A run that fails may stop with some of the sectors written, so the image is compared only
    // after a success.
    if (ok)
        QVERIFY(device.flash().image() == UpdateFixture::sectorData(*update));
}

void TestVekDevice::faultOptionsRejectBadValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // 0 and 16 lie just outside the request numbers; faults_data() uses both 1 and 15 as valid
    // ones.
    QTest::newRow("request 0") << "no-reply" << "0";
    QTest::newRow("request 16") << "ng" << "16";
    QTest::newRow("count 0") << "no-reply" << "7:0";
    // "always" is a word accepted as a count, so another word has to be refused and not read as a
    // number.
    QTest::newRow("count word") << "ng" << "7:never";
    QTest::newRow("occurrence 0") << "ng" << "7@0";
    // 65536 is the first value that no longer fits a 16-bit sector number.
    QTest::newRow("sector too large") << "fail-sector" << "65536";
    QTest::newRow("negative delay") << "delay" << "-5";
    QTest::newRow("delay for request 99") << "delay" << "99:10";
    // A MIDI data byte has seven bits, so 127 is the largest id that can be sent.
    QTest::newRow("model id 128") << "model-id" << "128";
    QTest::newRow("block 0") << "vanish-after-block" << "0";
    QTest::newRow("unknown") << "explode" << "";
}

void TestVekDevice::faultOptionsRejectBadValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    FaultPlan plan;
    QString why;
    QVERIFY(!plan.applyOption(name, value, &why));
    QVERIFY(!why.isEmpty());
    // A refused option must leave nothing behind: the plan still describes itself as empty.
    QVERIFY(plan.describe().isEmpty());
}

QTEST_GUILESS_MAIN(TestVekDevice)
#include "TestVekDevice.moc"
