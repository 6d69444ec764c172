/*
 * Checks the byte sequences that DeviceMessages builds for requests to a device, without any
 * device or port. The small tests build a UFData model by hand, ask for one message and compare it
 * with literal bytes, or with an empty array where nothing may be sent. Bulk messages are also
 * checked by a shared frame test and unpacked again, so that their content can be compared with
 * the source bytes. The last test loads an update file and builds the messages of a whole update
 * in order, comparing them with the raw bytes of that file.
 */
#include "DeviceMessages.h"
#include "EngineIds.h"
#include "ModelFixture.h"
#include "SysExCodec.h"
#include "UpdateFile.h"

#include <QTest>

using fixture::hex;

namespace {
// Header size of the bulk dump form up to and including the address.
constexpr int kBulkHeader = 9;

int byteAt(const QByteArray& message, int position)
{
    // QByteArray holds plain char, which may be signed. Without the cast, F7 could come back as -9
    // instead of 247, and the sums and range checks would go wrong.
    return static_cast<unsigned char>(message.at(position));
}

// The count bytes and the checksum of a bulk dump agree with its content.
void verifyBulkFrame(const QByteArray& message)
{
    // The shortest frame is the 9 header bytes, the checksum and F7. This check has to come first
    // because at() needs a valid index. A failed check returns from this helper only; the calling
    // test goes on with its next line.
    QVERIFY(message.size() >= kBulkHeader + 2);
    QCOMPARE(message.left(4), hex("F0 43 00 3E"));
    QCOMPARE(message.mid(6, 3), hex("14 00 70"));
    // The count is split into two 7-bit halves, high half first: 03 53 gives 3 * 128 + 83 = 467.
    const int count = byteAt(message, 4) << 7 | byteAt(message, 5);
    QCOMPARE(count, message.size() - 9); // F0 43 00 3E c1 c2, checksum, F7 are not counted
    int sum = 0;
    // The sum starts at index 7, so the 14 at index 6 is in neither the count nor the checksum.
    // The extra step takes in the checksum itself, which brings the total to a multiple of 128.
    // For a content of 00 70 03 the sum is 115, the checksum is 0D (13), and the total is 128.
    for (int i = 7; i < 7 + count + 1; ++i)
        sum += byteAt(message, i);
    QCOMPARE(sum % 128, 0);
    QCOMPARE(byteAt(message, message.size() - 1), 0xF7);
    // Between F0 and F7 a system exclusive message may carry 7-bit values only; a set top bit
    // would be read as a MIDI status byte.
    for (int i = 1; i < message.size() - 1; ++i)
        QVERIFY2(byteAt(message, i) < 0x80, qPrintable(QString("byte %1").arg(i)));
}
} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot ending in _data runs
// first and supplies the rows for the slot of the same name.
class TestDeviceMessages : public QObject
{
    Q_OBJECT
private slots:
    void fixedRequests_data();
    void fixedRequests();
    void parameterSendsNothing_data();
    void parameterSendsNothing();
    void bulkSendsNothing_data();
    void bulkSendsNothing();
    void modelSendsNothing_data();
    void modelSendsNothing();
    void sectorRequests_data();
    void sectorRequests();
    void compoundMetaData();
    void metaDataCount();
    void sectorCutIntoBlocks();
    void checksumRequest();
    void wholeUpdateFromEmbeddedFile();
};

void TestDeviceMessages::fixedRequests_data()
{
    // The values of a row must have exactly the type of their column, which is why the enum
    // constants are cast to int.
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("version number") << int(eCmd_VersionNumber) << hex("F0 43 30 3E 14 00 70 02 F7");
    QTest::newRow("update mode entry") << int(eCmd_UpdateModeEntry) << hex("F0 43 30 3E 14 00 70 0A 01 F7");
    QTest::newRow("model name") << int(eCmd_ModelName) << hex("F0 43 30 3E 14 00 70 01 F7");
    QTest::newRow("restart") << int(eCmd_Restart) << hex("F0 43 30 3E 14 00 70 0A 02 F7");
    QTest::newRow("model id") << int(eCmd_ModelId) << hex("F0 43 30 3E 18 00 00 00 00 F7");
    QTest::newRow("compound, no areas") << int(eCmd_CompoundMetaDataTransmit) << hex("F0 43 00 3E 00 03 14 00 70 03 0D F7");
    QTest::newRow("checksum, no areas") << int(eCmd_ChecksumNotify) << hex("F0 43 10 3E 14 00 70 08 00 00 00 F7");
    // An empty array means that no message is built, as for these two requests and for the numbers
    // 0 and 16.
    QTest::newRow("port search") << int(eCmd_PortSearch) << QByteArray();
    QTest::newRow("area status") << int(eCmd_UpdateAreaStatus) << QByteArray();
    QTest::newRow("request 0") << 0 << QByteArray();
    QTest::newRow("request 16") << 16 << QByteArray();
}

void TestDeviceMessages::fixedRequests()
{
    QFETCH(int, request);
    QFETCH(QByteArray, message);
    const UFData empty;
    QCOMPARE(DeviceMessages::requestMessage(empty, request, 0, 0, 0), message);
}

void TestDeviceMessages::parameterSendsNothing_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("data");
    // These requests give nothing even with data present, while those of the next loop give
    // nothing because their data is missing. The two lists leave out 1, 2, 4 and 11.
    for (int request : {3, 5, 7, 8, 12, 15, 0, -1, 16})
        QTest::addRow("request %d not built", request) << request << hex("00 0C");
    for (int request : {6, 9, 10, 13, 14})
        QTest::addRow("request %d without data", request) << request << QByteArray();
    QTest::newRow("longer than the output takes") << int(eCmd_UpdateAreaSetting) << QByteArray(8192, 0);
}

void TestDeviceMessages::parameterSendsNothing()
{
    QFETCH(int, request);
    QFETCH(QByteArray, data);
    QCOMPARE(DeviceMessages::parameterMessage(request, data), QByteArray());
}

void TestDeviceMessages::bulkSendsNothing_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("data");
    for (int request : {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 15, 0, 16})
        QTest::addRow("request %d not built", request) << request << hex("01 00");
    QTest::newRow("empty data") << int(eCmd_MetaDataTransmit) << QByteArray();
    // One byte too many: 8182 bytes of data, the 9 header bytes, the checksum and F7 make 8193,
    // just over 8192.
    QTest::newRow("longer than the output takes") << int(eCmd_UpdateDataTransmit) << QByteArray(8192 - 11 + 1, 0);
}

void TestDeviceMessages::bulkSendsNothing()
{
    QFETCH(int, request);
    QFETCH(QByteArray, data);
    QCOMPARE(DeviceMessages::bulkDumpMessage(request, data), QByteArray());
}

void TestDeviceMessages::modelSendsNothing_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("metaSize");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("sectorSize");
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("block");
    QTest::newRow("meta data empty") << int(eCmd_MetaDataTransmit) << 0 << 128 << 1024 << 0 << 0;
    QTest::newRow("sector without data") << int(eCmd_UpdateDataTransmit) << 404 << 128 << 0 << 0 << 0;
    QTest::newRow("block size 0") << int(eCmd_UpdateDataTransmit) << 404 << 0 << 1024 << 0 << 0;
    // 1024 bytes in blocks of 128 make 8 blocks, numbered 0 to 7, so 8 is the first number past
    // the end.
    QTest::newRow("block beyond the sector") << int(eCmd_UpdateDataTransmit) << 404 << 128 << 1024 << 0 << 8;
    for (int request : {6, 7, 9, 13, 14})
        QTest::addRow("request %d, sector beyond the area", request) << request << 404 << 128 << 1024 << 1 << 0;
}

void TestDeviceMessages::modelSendsNothing()
{
    QFETCH(int, request);
    QFETCH(int, metaSize);
    QFETCH(int, blockSize);
    QFETCH(int, sectorSize);
    QFETCH(int, sector);
    QFETCH(int, block);
    UFData data;
    UFAreaData* area = fixture::addArea(data, fixture::counting(metaSize), blockSize);
    fixture::addSector(*area, 12, fixture::counting(sectorSize));

    QCOMPARE(DeviceMessages::requestMessage(data, request, 0, sector, block), QByteArray());
    QCOMPARE(DeviceMessages::requestMessage(data, request, 1, 0, 0), QByteArray()); // no second area
}

// Numbers travel as 7-bit groups, highest first. Sector 0x8012 is 2 * 16384 + 0 * 128 + 18, sent
// as 02 00 12. The size 300000 takes five bytes: 18 * 16384 + 39 * 128 + 96 gives 00 00 12 27 60.
// The checksum B6 is 128 + 54, sent as 01 36.
void TestDeviceMessages::sectorRequests_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("message");
    // Sector 0x8012 of 300000 bytes with the stored checksum B6.
    QTest::newRow("area setting") << int(eCmd_UpdateAreaSetting)
                                  << hex("F0 43 30 3E 14 00 70 03 02 00 12 00 00 12 27 60 01 36 F7");
    QTest::newRow("erase and update") << int(eCmd_SectorEraseAndUpdate) << hex("F0 43 30 3E 14 00 70 07 02 00 12 F7");
    QTest::newRow("erase") << int(eCmd_SectorErase) << hex("F0 43 30 3E 14 00 70 05 02 00 12 F7");
    QTest::newRow("update") << int(eCmd_SectorUpdate) << hex("F0 43 30 3E 14 00 70 06 02 00 12 F7");
}

void TestDeviceMessages::sectorRequests()
{
    QFETCH(int, request);
    QFETCH(QByteArray, message);
    UFData data;
    UFAreaData* area = fixture::addArea(data, hex("00"), 128);
    // The request takes an index into the sector list, not a sector number. This first sector
    // makes index 1 differ from the default, so a builder that ignored the index would send 12.
    fixture::addSector(*area, 12, hex("00"));
    UFSector* sector = fixture::addSector(*area, 0x8012, hex("00"), 0xB6);
    sector->dataSize = 300000; // forwarded as stored, not the copy's length

    QCOMPARE(DeviceMessages::requestMessage(data, request, 0, 1, 0), message);
}

void TestDeviceMessages::compoundMetaData()
{
    UFData data;
    fixture::addArea(data, fixture::counting(404, 1), 128);
    fixture::addArea(data, fixture::counting(30, 2), 128, false); // not selected
    fixture::addArea(data, QByteArray(), 128);                     // empty meta data
    fixture::addArea(data, fixture::counting(10, 3), 128);

    const QByteArray message = DeviceMessages::requestMessage(data, eCmd_CompoundMetaDataTransmit, 0, 0, 0);
    verifyBulkFrame(message);
    // Packing turns each started group of 7 bytes into 8: 404 bytes make 58 groups or 464 bytes,
    // and 10 bytes make 2 groups or 16. The other two areas add nothing. Packing both areas as one
    // run of 414 bytes would also give 480, so only the content checks below can tell the two
    // apart.
    QCOMPARE(message.size(), kBulkHeader + 1 + 464 + 16 + 2);
    QCOMPARE(byteAt(message, 9), 0x03);
    // Each area is packed on its own.
    QCOMPARE(fixture::unpack(message.mid(10, 464)).left(404), fixture::counting(404, 1));
    // Two groups unpack to 14 bytes, so the 10 real ones are followed by 4 zeros of padding.
    QCOMPARE(fixture::unpack(message.mid(10 + 464, 16)), fixture::counting(10, 3) + QByteArray(4, 0));
}

void TestDeviceMessages::metaDataCount()
{
    UFData data;
    fixture::addArea(data, fixture::counting(404), 128);
    const QByteArray message = DeviceMessages::requestMessage(data, eCmd_MetaDataTransmit, 0, 0, 0);
    // 9 header bytes, the command byte, 464 packed bytes, the checksum and F7.
    QCOMPARE(message.size(), 476);
    QCOMPARE(message.mid(4, 2), hex("03 53")); // count 467
    QCOMPARE(byteAt(message, 9), 0x01);
    verifyBulkFrame(message);
}

void TestDeviceMessages::sectorCutIntoBlocks()
{
    UFData data;
    UFAreaData* area = fixture::addArea(data, hex("00"), 128);
    const QByteArray bytes = fixture::counting(1000, 7);
    fixture::addSector(*area, 12, bytes);

    QByteArray joined;
    int block = 0;
    // The loop relies on an empty message for the first block past the end of the sector. Blocks
    // are requested from 0 but numbered from 1 in the message.
    for (;; ++block) {
        const QByteArray message = DeviceMessages::requestMessage(data, eCmd_UpdateDataTransmit, 0, 0, block);
        if (message.isEmpty())
            break;
        verifyBulkFrame(message);
        QCOMPARE(byteAt(message, 9), 0x05);
        QCOMPARE(int(SysExCodec::threeByteJoin(reinterpret_cast<const unsigned char*>(message.constData()) + 10)), block + 1);
        const QByteArray packed = message.mid(13, message.size() - 15);
        // 1000 bytes are 7 blocks of 128 and a last one of 104. Packed, these take 19 and 15
        // groups, or 152 and 120 bytes; left() then cuts off the padding.
        QCOMPARE(packed.size(), block < 7 ? 152 : 120);
        joined += fixture::unpack(packed).left(block < 7 ? 128 : 104);
    }
    QCOMPARE(block, 8);
    QCOMPARE(joined, bytes);
}

void TestDeviceMessages::checksumRequest()
{
    UFData data;
    UFAreaData* area = fixture::addArea(data, hex("00"), 128);
    fixture::addSector(*area, 12, hex("10 20"));
    fixture::addSector(*area, 13, hex("FF"));
    // 0x10 + 0x20 + 0xFF = 0x12F; 0 - 0x2F = 0xD1, sent as 01 51.
    QCOMPARE(DeviceMessages::requestMessage(data, eCmd_ChecksumNotify, 0, 0, 0),
             hex("F0 43 10 3E 14 00 70 08 00 01 51 F7"));
    // Unlike the requests in modelSendsNothing, a checksum request for an area that does not exist
    // still gives a message, with a checksum of 0.
    QCOMPARE(DeviceMessages::requestMessage(data, eCmd_ChecksumNotify, 1, 0, 0),
             hex("F0 43 10 3E 14 00 70 08 00 00 00 F7"));
}

void TestDeviceMessages::wholeUpdateFromEmbeddedFile()
{
    UpdateFile file;
    QVERIFY2(file.load(QStringLiteral(VEK_MX_UDF)), VEK_MX_UDF);
    const UFData& data = file.data;
    QCOMPARE(data.areas.size(), 1);
    const UFAreaData* area = data.areas[0];

    struct Step {
        int request;
        int sector;
        int block;
    };
    QList<Step> steps{{eCmd_ModelId, 0, 0}, {eCmd_VersionNumber, 0, 0}, {eCmd_UpdateModeEntry, 0, 0},
                      {eCmd_ModelName, 0, 0}, {eCmd_VersionNumber, 0, 0}, {eCmd_MetaDataTransmit, 0, 0}};
    // The order matters to the checks below: the setting comes before its blocks and the erase
    // comes last, so the erase can be compared with the sector set most recently.
    for (int s = 0; s < area->sectors.size(); ++s) {
        steps.append({eCmd_UpdateAreaSetting, s, 0});
        for (int b = 0; b < area->sectors[s]->blockCount; ++b)
            steps.append({eCmd_UpdateDataTransmit, s, b});
        steps.append({eCmd_SectorEraseAndUpdate, s, 0});
    }
    steps.append({eCmd_ChecksumNotify, 0, 0});
    steps.append({eCmd_Restart, 0, 0});

    // Sizes include F0 and F7. A data message has one fixed size, 9 + 1 + 3 + 152 + 2 = 167,
    // because every block here is a full 128 bytes. A request missing from this map would be
    // expected to have size 0.
    const QMap<int, int> sizes{{eCmd_ModelId, 10}, {eCmd_VersionNumber, 9}, {eCmd_UpdateModeEntry, 10},
                               {eCmd_ModelName, 9}, {eCmd_MetaDataTransmit, 476}, {eCmd_UpdateAreaSetting, 19},
                               {eCmd_UpdateDataTransmit, 167}, {eCmd_SectorEraseAndUpdate, 12},
                               {eCmd_ChecksumNotify, 12}, {eCmd_Restart, 10}};
    const QByteArray& fileBytes = file.fileBytes;
    // The expected bytes are read straight from the file, not from the parsed model: 404 bytes of
    // meta data start at 20, and the sector data follows at 424.
    const int recordStart = 20;
    const int sectorDataStart = recordStart + 404;

    QList<int> settingSectors;
    QByteArray sentImage;
    int blocks = 0;
    for (const Step& step : steps) {
        const QByteArray message = DeviceMessages::requestMessage(data, step.request, 0, step.sector, step.block);
        QCOMPARE(message.size(), sizes.value(step.request));
        const auto* raw = reinterpret_cast<const unsigned char*>(message.constData());
        switch (step.request) {
        case eCmd_MetaDataTransmit:
            verifyBulkFrame(message);
            QCOMPARE(fixture::unpack(message.mid(10, 464)).left(404), fileBytes.mid(recordStart, 404));
            break;
        case eCmd_UpdateAreaSetting: {
            settingSectors.append(SysExCodec::threeByteJoin(raw + 8));
            QCOMPARE(SysExCodec::fiveByteJoin(raw + 11), 1024u);
            const QByteArray sector = fileBytes.mid(sectorDataStart + step.sector * 1024, 1024);
            int sum = 0;
            for (char byte : sector)
                sum += static_cast<unsigned char>(byte);
            // The checksum is what brings the byte sum to a multiple of 256. The outer modulo
            // turns 256 into 0 when the sum already is one.
            QCOMPARE(int(SysExCodec::twoByteJoin(raw + 16)), (256 - sum % 256) % 256);
            break;
        }
        case eCmd_UpdateDataTransmit:
            verifyBulkFrame(message);
            QCOMPARE(int(SysExCodec::threeByteJoin(raw + 10)), step.block + 1);
            sentImage += fixture::unpack(message.mid(13, 152)).left(128);
            ++blocks;
            break;
        case eCmd_SectorEraseAndUpdate:
            QCOMPARE(int(SysExCodec::threeByteJoin(raw + 8)), settingSectors.last());
            break;
        case eCmd_ChecksumNotify: {
            int sum = 0;
            // This sum runs over all 20 sectors of the area, where the one in the setting covers a
            // single sector.
            for (int i = sectorDataStart; i < sectorDataStart + 20 * 1024; ++i)
                sum += static_cast<unsigned char>(fileBytes.at(i));
            QCOMPARE(message.mid(8, 1), hex("00"));
            QCOMPARE(int(SysExCodec::twoByteJoin(raw + 9)), (256 - sum % 256) % 256);
            break;
        }
        // The remaining requests are checked by their size alone; fixedRequests compares their
        // bytes.
        default:
            break;
        }
    }
    QList<int> expectedSectors;
    for (int n = 12; n <= 31; ++n)
        expectedSectors.append(n);
    QCOMPARE(settingSectors, expectedSectors);
    // 20 sectors of 8 blocks each.
    QCOMPARE(blocks, 160);
    QCOMPARE(sentImage, fileBytes.mid(sectorDataStart, 20 * 1024));
}

// Runs the tests without creating an application object, so nothing here may depend on an event
// loop.
QTEST_APPLESS_MAIN(TestDeviceMessages)
#include "TestDeviceMessages.moc"
