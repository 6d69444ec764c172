/*
 * Checks the conversions of the codec against worked byte values: numbers split into groups of 7
 * bits and joined again, 8-bit data packed into 7-bit bytes, and the checksums of a bulk message
 * and of an area. Each test takes its input and its expected bytes from a data row and calls the
 * codec directly, with no state kept between rows. What goes on the wire as data must stay below
 * 0x80, so split and packed bytes are also tested for that.
 */
#include "ModelFixture.h"
#include "SysExCodec.h"

#include <QRandomGenerator>
#include <QTest>

using fixture::hex;

class TestSysExCodec : public QObject
{
    Q_OBJECT
private slots:
    void numberSplits_data();
    void numberSplits();
    void packing_data();
    void packing();
    void packedSizes_data();
    void packedSizes();
    void bulkChecksum_data();
    void bulkChecksum();
    void areaChecksum_data();
    void areaChecksum();
};

void TestSysExCodec::numberSplits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("0xB6 two-byte") << 2 << 0xB6u << hex("01 36");
    QTest::newRow("0xFF two-byte") << 2 << 0xFFu << hex("01 7F");
    QTest::newRow("0 two-byte") << 2 << 0u << hex("00 00");
    // 0x1234 is 4660, or 36 * 128 + 52, which gives the groups 0x24 and 0x34 behind a leading 00.
    QTest::newRow("0x1234 three-byte") << 3 << 0x1234u << hex("00 24 34");
    QTest::newRow("sector 12 three-byte") << 3 << 12u << hex("00 00 0C");
    QTest::newRow("0x8000 three-byte") << 3 << 0x8000u << hex("02 00 00");
    QTest::newRow("0xFFFF three-byte") << 3 << 0xFFFFu << hex("03 7F 7F");
    QTest::newRow("300000 five-byte") << 5 << 300000u << hex("00 00 12 27 60");
    QTest::newRow("1024 five-byte") << 5 << 1024u << hex("00 00 00 08 00");
    // The top byte holds only the bits 28 to 31, so bit 31 becomes 08 and no 32-bit value goes
    // beyond 0F there.
    QTest::newRow("bit 31 five-byte") << 5 << 0x80000000u << hex("08 00 00 00 00");
    QTest::newRow("all ones five-byte") << 5 << 0xFFFFFFFFu << hex("0F 7F 7F 7F 7F");
}

void TestSysExCodec::numberSplits()
{
    QFETCH(int, width);
    QFETCH(quint32, value);
    QFETCH(QByteArray, bytes);

    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The column holds 32 bits for every width, so the value is cast to the type of the tested
    // pair. A row must not hold more than its width can carry.
    switch (width) {
    case 2:
        QCOMPARE(SysExCodec::twoByteSplit(static_cast<quint8>(value)), bytes);
        QCOMPARE(SysExCodec::twoByteJoin(raw), static_cast<quint8>(value));
        break;
    case 3:
        QCOMPARE(SysExCodec::threeByteSplit(static_cast<quint16>(value)), bytes);
        QCOMPARE(SysExCodec::threeByteJoin(raw), static_cast<quint16>(value));
        break;
    default:
        QCOMPARE(SysExCodec::fiveByteSplit(value), bytes);
        QCOMPARE(SysExCodec::fiveByteJoin(raw), value);
        break;
    }
    for (char byte : bytes)
        QVERIFY(static_cast<unsigned char>(byte) < 0x80);
}

void TestSysExCodec::packing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("packed");

    // Seven bytes lose their top bits, which are collected in an eighth byte, the first one at bit
    // 6 and the seventh at bit 0. Here 80 and FF have it set, giving 0x40 + 0x01 = 0x41.
    QTest::newRow("full group") << hex("80 01 02 03 04 05 FF") << hex("00 01 02 03 04 05 7F 41");
    // Zeros fill the group up to seven bytes, so the top bit of the first byte is still at 0x40.
    QTest::newRow("short group padded") << hex("FF 01") << hex("7F 01 00 00 00 00 00 40");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("two groups") << hex("00 00 00 00 00 00 80 81") << hex("00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 40");
}

void TestSysExCodec::packing()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, packed);
    QCOMPARE(SysExCodec::sevenBitPack(input), packed);
}

void TestSysExCodec::packedSizes_data()
{
    QTest::addColumn<int>("inputSize");
    QTest::addColumn<int>("outputSize");
    // Every started group of 7 bytes takes 8: 128 bytes make 19 groups and 152 bytes, 404 make 58
    // groups and 464.
    QTest::newRow("1") << 1 << 8;
    QTest::newRow("7") << 7 << 8;
    QTest::newRow("8") << 8 << 16;
    QTest::newRow("104, short last block") << 104 << 120;
    QTest::newRow("128, one block") << 128 << 152;
    QTest::newRow("404, area header") << 404 << 464;
}

void TestSysExCodec::packedSizes()
{
    QFETCH(int, inputSize);
    QFETCH(int, outputSize);
    QByteArray input(inputSize, 0);
    for (char& byte : input)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));

    const QByteArray packed = SysExCodec::sevenBitPack(input);
    QCOMPARE(packed.size(), outputSize);
    QCOMPARE(SysExCodec::packedSize(inputSize), outputSize);
    for (char byte : packed)
        QVERIFY(static_cast<unsigned char>(byte) < 0x80);
    // Unpacking also returns the zeros that filled the last group, so only the original length is
    // compared.
    QCOMPARE(fixture::unpack(packed).left(inputSize), input);
}

void TestSysExCodec::bulkChecksum_data()
{
    QTest::addColumn<QByteArray>("counted");
    QTest::addColumn<int>("checksum");
    // The checksum brings the sum up to a multiple of 128: 0x70 + 0x03 = 0x73, and 0x80 - 0x73 =
    // 0x0D. When the sum is already a multiple, the result is 0 and not 0x80, which would not fit
    // in 7 bits.
    QTest::newRow("compound without areas") << hex("00 70 03") << 0x0D;
    QTest::newRow("sum is a multiple of 128") << hex("00 70 10") << 0x00;
    QTest::newRow("sum wraps past 256") << hex("7F 7F 7F 7F") << 0x04;
    QTest::newRow("nothing counted") << QByteArray() << 0x00;
}

void TestSysExCodec::bulkChecksum()
{
    QFETCH(QByteArray, counted);
    QFETCH(int, checksum);
    const quint8 result = SysExCodec::bulkChecksum(counted.constData(), counted.size());
    QCOMPARE(int(result), checksum);
    int sum = result;
    for (char byte : counted)
        sum += static_cast<unsigned char>(byte);
    // Tests the rule itself, apart from the listed value: counted bytes and checksum together
    // leave no remainder.
    QCOMPARE(sum % 128, 0);
}

void TestSysExCodec::areaChecksum_data()
{
    QTest::addColumn<QList<QByteArray>>("sectors");
    QTest::addColumn<int>("checksum");
    QTest::newRow("no sectors") << QList<QByteArray>() << 0x00;
    QTest::newRow("all FF sector") << QList<QByteArray>{QByteArray(1024, char(0xFF))} << 0x00;
    QTest::newRow("one byte") << QList<QByteArray>{hex("10")} << 0xF0;
    // This checksum works modulo 256 and runs on over all sectors: 1 + 2 + 0xFD + 5 = 0x105, and
    // 0x100 - 0x05 = 0xFB. The empty sector adds nothing.
    QTest::newRow("sum over sectors") << QList<QByteArray>{hex("01 02"), QByteArray(), hex("FD 05")} << 0xFB;
}

void TestSysExCodec::areaChecksum()
{
    QFETCH(QList<QByteArray>, sectors);
    QFETCH(int, checksum);
    UFData data;
    UFAreaData* area = fixture::addArea(data, hex("00"), 128);
    // Sector numbers do not enter the sum: the single byte 10 in sector 12 gives 0xF0, which is
    // 0x100 - 0x10.
    quint16 number = 12;
    for (const QByteArray& bytes : sectors)
        fixture::addSector(*area, number++, bytes);
    QCOMPARE(int(SysExCodec::areaChecksum(*area)), checksum);
}

QTEST_APPLESS_MAIN(TestSysExCodec)
#include "TestSysExCodec.moc"
