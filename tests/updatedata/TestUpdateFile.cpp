/*
 * Tests loading of update files, from bytes with parse() and from a path with load(). The good
 * inputs are the embedded files and small files produced by the project's writer; the bad ones are
 * copies with a field or some bytes altered. Most helpers renew the closing check value after an
 * edit, so a failure comes from the altered field and not from a stale check value. The expected
 * errors also fix the order of the checks: the layout is walked first, then the total size is
 * compared, then the check value. Further tests cover splitting sectors into blocks, text field
 * limits and ownership of the parsed objects.
 */
#include "MessageCapture.h"
#include "UdfFixture.h"
#include "UdfWriter.h"

#include "UFAreaData.h"
#include "UFFormat.h"
#include "UFSector.h"
#include "UpdateFile.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected values for one embedded file. Plain C strings allow the table below to be constexpr; Qt
// Test turns them into QString when they are fed into a QString column.
struct EmbeddedFile
{
    const char* name;
    const char* model;
    const char* version;
};

// The loading tests and the image comparison loop over this table, so an embedded file missing
// from it is not covered by them.
constexpr EmbeddedFile kEmbedded[] = {
    {"vek_mx_main_v1.00.udf", "VEK-MX", "1.00"}, {"vek_st_main_v1.00.udf", "VEK-ST", "1.00"},
    {"vek_rn_main_v1.00.udf", "VEK-RN", "1.00"}, {"vek_lv_main_v1.03.udf", "VEK-LV", "1.03"},
    {"vek_kn_main_v1.00.udf", "VEK-KN", "1.00"}, {"vek_bt_main_v1.02.udf", "VEK-BT", "1.02"},
};

// 20 bytes of file header, 404 of area header, 20 sectors of 1024 bytes and the 4-byte check
// value.
constexpr qint64 kEmbeddedSize = 20908;
// The fixed 84 bytes plus 20 sector entries of 16 bytes.
constexpr int kEmbeddedHeaderSize = 404;
// Offset 424, the first byte of the first sector's data.
constexpr qint64 kEmbeddedData0 = UdfFixture::kArea + kEmbeddedHeaderSize;

// Offsets in UdfFixture::small() and twoAreas().
constexpr qint64 kSmallSize = 268;
// Where the first area ends: 20 + 116 bytes of header and table + 100 + 28 bytes of data. In the
// one-area file the check value starts at this same offset.
constexpr qint64 kSecondArea = 264;

const QString kMx = QStringLiteral("vek_mx_main_v1.00.udf");

} // namespace

class TestUpdateFile : public QObject
{
    Q_OBJECT

private slots:
    void embeddedFileLoads_data();
    void embeddedFileLoads();
    void embeddedImagesDifferPerModel();
    void everyChangedByteFails();
    void wrongLengthOrCheckValueFails_data();
    void wrongLengthOrCheckValueFails();
    void uncheckedFieldsStillLoad_data();
    void uncheckedFieldsStillLoad();
    void malformedFileFails_data();
    void malformedFileFails();
    void failureNamesThePath();
    void unreadablePathFails_data();
    void unreadablePathFails();
    void failedCheckKeepsParsedAreas();
    void secondLoadReplacesModel();
    void blocks_data();
    void blocks();
    void twoAreasAreWalked();
    void textFields_data();
    void textFields();
    void clearAndDestructionDeleteTheModel();

private:
    // Holds the oversized file, which must last from the _data function until its row has run.
    QTemporaryDir m_dir;
};

// Each file is listed twice, once as compiled-in resource and once from disk, so that a resource
// that was not rebuilt or a path that differs shows up by row name.
void TestUpdateFile::embeddedFileLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    for (const EmbeddedFile& f : kEmbedded) {
        const QString name = QLatin1String(f.name);
        QTest::addRow("%s resource", f.name) << QStringLiteral(":/updatefile/") + name << f.model << f.version;
        QTest::addRow("%s disk", f.name) << UdfFixture::embeddedPath(name) << f.model << f.version;
    }
}

void TestUpdateFile::embeddedFileLoads()
{
    QFETCH(QString, path);
    QFETCH(QString, model);
    QFETCH(QString, version);

    UpdateFile file;
    QVERIFY2(file.load(path), qPrintable(file.lastErrorText()));
    QCOMPARE(file.lastError(), UpdateFile::NoError);
    QCOMPARE(file.fileBytes.size(), kEmbeddedSize);
    QCOMPARE(file.data.common.formatVersion, QStringLiteral("V1.00"));
    QVERIFY(file.data.common.identification.isEmpty());
    QCOMPARE(file.data.areaCount, 1);
    QCOMPARE(file.data.areas.size(), 1);

    const UFAreaData* area = file.data.areas.first();
    QCOMPARE(area->areaName, QStringLiteral("MAIN"));
    QCOMPARE(area->areaName.compare(QLatin1String("main"), Qt::CaseInsensitive), 0);
    QCOMPARE(area->modelName, model);
    QCOMPARE(area->version, version);
    QCOMPARE(area->headerSize, kEmbeddedHeaderSize);
    QCOMPARE(area->dataSize, 20480);
    QCOMPARE(area->blockSize, 128);
    QCOMPARE(area->sectorCount, qint16(20));
    QCOMPARE(area->areaValue, 0);
    QVERIFY(area->areaText.isEmpty());
    QCOMPARE(area->areaWord, qint16(10));
    QVERIFY(area->selected);
    // The area keeps its raw header and sector table as one piece of bytes beside the decoded
    // fields.
    QCOMPARE(area->metaData, file.fileBytes.mid(UdfFixture::kArea, kEmbeddedHeaderSize));

    QCOMPARE(area->sectors.size(), 20);
    int totalBlocks = 0;
    int erased = 0;
    for (int i = 0; i < area->sectors.size(); ++i) {
        const UFSector* sector = area->sectors[i];
        // Sector numbers run without gaps from 12 to 31.
        QCOMPARE(sector->number, quint16(12 + i));
        QCOMPARE(sector->eraseTime, qint16(10));
        QCOMPARE(sector->writeTime, qint16(10));
        QCOMPARE(sector->dataSize, 1024);
        // Sector data follows the table back to back, in table order.
        QCOMPARE(sector->data, file.fileBytes.mid(kEmbeddedData0 + 1024 * i, 1024));
        QCOMPARE(sector->checksum, uf::sectorChecksum(sector->data));
        QCOMPARE(sector->blockCount, 8);
        // Joining the blocks must give back the sector, which rules out gaps, overlaps and a wrong
        // order between them.
        QByteArray joined;
        for (int k = 0; k < sector->blockCount; ++k) {
            QCOMPARE(sector->blockData(k, area->blockSize).size(), 128);
            joined += sector->blockData(k, area->blockSize);
        }
        QCOMPARE(joined, sector->data);
        totalBlocks += sector->blockCount;
        // A sector of 1024 FF bytes has checksum 0, so an erased sector is recognised by its data
        // and not by a special mark in the file.
        if (sector->data == QByteArray(1024, '\xFF')) {
            QCOMPARE(sector->checksum, quint8(0));
            ++erased;
        }
    }
    QCOMPARE(totalBlocks, 160);
    // Guards the test data itself: the files must keep both kinds of sector, or the branch above
    // would prove nothing.
    QVERIFY2(erased > 0 && erased < 20, "some sectors are erased flash, not all");
}

void TestUpdateFile::embeddedImagesDifferPerModel()
{
    QSet<QByteArray> images;
    // Only the sector data goes into the set. Equal images would merge into one entry and make the
    // count fall below the number of files.
    for (const EmbeddedFile& f : kEmbedded)
        images.insert(UdfFixture::embedded(QLatin1String(f.name)).mid(kEmbeddedData0, 20480));
    QCOMPARE(images.size(), int(std::size(kEmbedded)));
}

void TestUpdateFile::everyChangedByteFails()
{
    const QByteArray original = UdfFixture::embedded(kMx);
    // More than 20,000 failing parses follow, and each would otherwise print its message.
    MessageCapture quiet;
    UpdateFile file;
    // The untouched bytes must load first; otherwise the failures below would say nothing about
    // the changes.
    QVERIFY(file.parse(original));
    for (qint64 pos = 0; pos < original.size(); ++pos) {
        QByteArray changed = original;
        // XOR with a value other than 0 alters the byte whatever it was, so no offset is tested
        // with unchanged content. The loop includes the four check value bytes.
        changed[pos] = static_cast<char>(changed[pos] ^ 0x21);
        file.clear();
        if (file.parse(changed))
            QFAIL(qPrintable(QStringLiteral("a change at offset %1 still loads").arg(pos)));
    }
}

void TestUpdateFile::wrongLengthOrCheckValueFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<UpdateFile::Error>("error");
    const QByteArray mx = UdfFixture::embedded(kMx);
    // The old check value is wrong here as well, yet the size error is expected, because the size
    // is compared first.
    QTest::newRow("one byte more") << mx + '\0' << UpdateFile::SizeError;
    // One byte less puts the last sector's end past the start of the check value.
    QTest::newRow("one byte less") << mx.left(mx.size() - 1) << UpdateFile::LayoutError;
    // The size error must remain when the last four bytes do match, so the check value cannot
    // stand in for the length check.
    QTest::newRow("one byte more, last four bytes a right CRC") << UdfFixture::padded(mx, 1) << UpdateFile::SizeError;
    QTest::newRow("one byte less, last four bytes a right CRC")
        << UdfFixture::resealed(mx.left(mx.size() - 1)) << UpdateFile::LayoutError;
    QByteArray lastChanged = mx;
    // The last byte belongs to the stored check value. Layout and size still fit, which leaves the
    // check value as the only possible complaint.
    lastChanged[mx.size() - 1] = static_cast<char>(lastChanged[mx.size() - 1] ^ 0x80);
    QTest::newRow("check value changed") << lastChanged << UpdateFile::CheckValueError;
    // The 20 bytes are the whole file header, which still announces one area, but no room is left
    // for its record.
    QTest::newRow("empty area list, no check value") << mx.left(20) << UpdateFile::LayoutError;
    // 24 bytes with area count 0 are a complete file: header and check value. The one byte added
    // in the next row is therefore all that is wrong with it.
    QByteArray noAreas = UdfFixture::patched(mx.left(24), uf::kAreaCountOffset, 0, 4);
    QTest::newRow("no areas, right CRC, trailing byte") << UdfFixture::padded(noAreas, 1) << UpdateFile::SizeError;
}

void TestUpdateFile::wrongLengthOrCheckValueFails()
{
    QFETCH(QByteArray, bytes);
    QFETCH(UpdateFile::Error, error);
    MessageCapture capture;
    UpdateFile file;
    QVERIFY(!file.parse(bytes));
    QCOMPARE(file.lastError(), error);
    // The text kept in lastErrorText() must also have been sent as a debug message.
    QVERIFY(capture.anyContains({file.lastErrorText()}));
}

// Fields that the loader reads but does not judge. A stricter loader would make these rows fail,
// whereas the tool's verify command does report the last two kinds.
void TestUpdateFile::uncheckedFieldsStillLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("formatVersion");
    const QByteArray mx = UdfFixture::embedded(kMx);
    // Overwrites one 8-byte text field, pads it with 00 and renews the check value. The value must
    // not exceed 8 characters: leftJustified() does not shorten it, and a longer one would shift
    // everything after the field.
    const auto text = [&](qint64 offset, const char* value) {
        QByteArray copy = mx;
        copy.replace(offset, 8, QByteArray(value).leftJustified(8, '\0'));
        return UdfFixture::resealed(copy);
    };
    QTest::newRow("other magic") << text(uf::kMagicOffset, "XXXXXXXX") << "V1.00";
    QTest::newRow("magic all 00") << text(uf::kMagicOffset, "") << "V1.00";
    QTest::newRow("other format version") << text(uf::kFormatVersionOffset, "V9.99") << "V9.99";
    // Eight characters fill the field and leave no 00 to end the text.
    QTest::newRow("format version of 8 characters") << text(uf::kFormatVersionOffset, "V1.00abc") << "V1.00abc";
    QTest::newRow("stored sector checksum wrong")
        << UdfFixture::patched(mx, UdfFixture::kEntry0 + uf::kSectorChecksumOffset, 0x77, 1) << "V1.00";
    // Header size 16 larger and data size 16 smaller: the walk is unchanged, sectors follow the table.
    const QByteArray bigHeader = UdfFixture::patched(mx, UdfFixture::kArea + uf::kAreaHeaderSizeOffset, 420, 4);
    // 420 + 20464 equals 404 + 20480, so the area still ends in the same place.
    QTest::newRow("header size not matching the sector table")
        << UdfFixture::patched(bigHeader, UdfFixture::kArea + uf::kAreaDataSizeOffset, 20464, 4) << "V1.00";
}

void TestUpdateFile::uncheckedFieldsStillLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, formatVersion);
    const QByteArray mx = UdfFixture::embedded(kMx);
    UpdateFile file;
    QVERIFY2(file.parse(bytes), qPrintable(file.lastErrorText()));
    QCOMPARE(file.data.common.formatVersion, formatVersion);
    const UFAreaData* area = file.data.areas.first();
    // The raw header follows the stated header size, so with 420 it also takes in the first 16
    // bytes of sector data.
    QCOMPARE(area->metaData, bytes.mid(UdfFixture::kArea, area->headerSize));
    QCOMPARE(area->sectors.size(), 20);
    // Sector data is found from the end of the table, at 84 + 20 * 16 within the area, and not
    // from the stated header size.
    QCOMPARE(area->sectors.first()->data, mx.mid(kEmbeddedData0, 1024));
    // The stored checksum is kept as read, even where it does not match the data, so later code
    // can still compare the two.
    QCOMPARE(area->sectors.first()->checksum, quint8(bytes[UdfFixture::kEntry0 + uf::kSectorChecksumOffset]));
}

void TestUpdateFile::malformedFileFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");
    const QByteArray small = UdfFixture::small();
    const QByteArray two = UdfFixture::twoAreas();
    const qint64 a = UdfFixture::kArea;
    const qint64 e0 = UdfFixture::kEntry0;
    const qint64 e1 = e0 + uf::kSectorEntrySize;
    // Writes four bytes unless told otherwise; the sector count fields need width 2, or the patch
    // would run into the bytes behind them.
    const auto patch = [](const QByteArray& bytes, qint64 offset, quint32 value, int width = 4) {
        return UdfFixture::patched(bytes, offset, value, width);
    };

    QTest::newRow("empty") << QByteArray() << "shorter than the 20-byte file header";
    QTest::newRow("19 bytes") << small.left(19) << "shorter than the 20-byte file header";
    // The header alone is long enough to be read, so the complaint must be about the area it
    // announces.
    QTest::newRow("file header only, one area") << small.left(20) << "area count 1 at offset 16 cannot fit";
    // Too large for a signed 32-bit number. The message must show the value unsigned, and the
    // loader must refuse it before treating it as an amount of work.
    QTest::newRow("area count 4,000,000,000") << patch(small, uf::kAreaCountOffset, 4000000000u) << "area count 4000000000";
    QTest::newRow("area count 0xFFFFFFFF") << patch(small, uf::kAreaCountOffset, 0xFFFFFFFFu) << "area count 4294967295";
    // The first area ends at 264, where only the 4-byte check value is left, far too little for
    // another 84-byte header.
    QTest::newRow("area count 2, one record") << patch(small, uf::kAreaCountOffset, 2) << "area record 2 at offset 264: its 84-byte header";
    QTest::newRow("area count 3, two records") << patch(two, uf::kAreaCountOffset, 3) << "area record 3 at offset 404: its 84-byte header";
    QTest::newRow("header size negative") << patch(small, a + uf::kAreaHeaderSizeOffset, quint32(-16)) << "header size -16";
    // One byte less than the fixed part of an area header.
    QTest::newRow("header size below the fixed header") << patch(small, a + uf::kAreaHeaderSizeOffset, 83) << "header size 83";
    // Stepping over such a record would not move forward at all, so a zero size must be refused
    // and not skipped.
    QTest::newRow("header size 0, data size 0") << patch(patch(small, a, 0), a + uf::kAreaDataSizeOffset, 0) << "header size 0";
    // The largest signed 32-bit value: adding offsets to it in 32 bits would overflow, so it tests
    // the arithmetic as well as the limit.
    QTest::newRow("header size past the end") << patch(small, a + uf::kAreaHeaderSizeOffset, 0x7FFFFFFF) << "run past offset";
    QTest::newRow("data size negative") << patch(small, a + uf::kAreaDataSizeOffset, quint32(-1)) << "data size -1 is negative";
    // One byte too many: 20 + 116 + 129 = 265, while the check value starts at 264.
    QTest::newRow("data size past the end") << patch(small, a + uf::kAreaDataSizeOffset, 129) << "run past offset";
    QTest::newRow("data size 0x7FFFFFFF") << patch(small, a + uf::kAreaDataSizeOffset, 0x7FFFFFFF) << "run past offset";
    QTest::newRow("block size 0") << patch(small, a + uf::kBlockSizeOffset, 0) << "block size 0 is not positive";
    QTest::newRow("block size negative") << patch(small, a + uf::kBlockSizeOffset, quint32(-128)) << "block size -128";
    // The 16 bits FFFF are read as signed, hence -1.
    QTest::newRow("sector count negative") << patch(small, a + uf::kSectorCountOffset, 0xFFFF, 2) << "sector count -1";
    QTest::newRow("sector count 32767") << patch(small, a + uf::kSectorCountOffset, 0x7FFF, 2) << "sector table of 32767 entries";
    // Eleven is the smallest count that fails: ten entries end at 20 + 84 + 160 = 264, exactly at
    // the check value, and one more passes it.
    QTest::newRow("sector table past the end") << patch(small, a + uf::kSectorCountOffset, 11, 2) << "sector table of 11 entries";
    QTest::newRow("sector data size negative") << patch(small, e1 + uf::kSectorDataSizeOffset, quint32(-5)) << "data size -5 is negative";
    // The second sector starts at 20 + 116 + 100 = 236, and 30 bytes take it to 266. That is still
    // inside the 268-byte file but past 264, so the limit is the check value and not the end of
    // the file.
    QTest::newRow("sector data into the check value") << patch(small, e1 + uf::kSectorDataSizeOffset, 30) << "30 data bytes at offset 236";
    // The message gives both the position in the table and the sector number, which differ here:
    // entry 0 has number 3.
    QTest::newRow("sector data size 0x7FFFFFFF") << patch(small, e0 + uf::kSectorDataSizeOffset, 0x7FFFFFFF) << "sector entry 0 (number 3)";
    QTest::newRow("second area sector past the end")
        << patch(two, kSecondArea + uf::kAreaFixedSize + uf::kSectorDataSizeOffset, 41) << "area record 2 at offset 264";
    QTest::newRow("second area block size 0") << patch(two, kSecondArea + uf::kBlockSizeOffset, 0) << "area record 2";
}

void TestUpdateFile::malformedFileFails()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    MessageCapture capture;
    UpdateFile file;
    QVERIFY(!file.parse(bytes));
    // Every row must fail in the layout walk, not later by size or check value.
    QCOMPARE(file.lastError(), UpdateFile::LayoutError);
    QVERIFY2(file.lastErrorText().contains(problem), qPrintable(file.lastErrorText()));
    QVERIFY2(capture.anyContains({problem}), qPrintable(capture.messages().join('\n')));
    // Only whole areas enter the model, and the count always matches them.
    QCOMPARE(file.data.areaCount, qint32(file.data.areas.size()));
    for (const UFAreaData* area : file.data.areas)
        QCOMPARE(area->sectors.size(), int(area->sectorCount));
}

void TestUpdateFile::failureNamesThePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("broken.udf"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(UdfFixture::patched(UdfFixture::small(), UdfFixture::kArea + uf::kBlockSizeOffset, 0, 4));
    // Closed before loading, since bytes still in the write buffer would not be seen by the second
    // reader.
    out.close();

    MessageCapture capture;
    UpdateFile file;
    QVERIFY(!file.load(path));
    // Path and problem must stand in the same message, so that a log line is of use on its own.
    QVERIFY2(capture.anyContains({path, QStringLiteral("block size 0")}), qPrintable(capture.messages().join('\n')));
    QVERIFY(file.lastErrorText().startsWith(path));
}

void TestUpdateFile::unreadablePathFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing file") << QDir::temp().filePath(QStringLiteral("no-such-dir/none.udf")) << "cannot be opened";
    QTest::newRow("missing resource") << QStringLiteral(":/updatefile/none.udf") << "cannot be opened";
    QTest::newRow("empty path") << QString() << "cannot be opened";
    // Checked here because this function writes into the folder itself and the class has no init()
    // to do it.
    QVERIFY(m_dir.isValid());
    const QString huge = m_dir.filePath(QStringLiteral("huge.udf"));
    QFile file(huge);
    // One byte above the limit. The QFile goes out of scope before the row runs, so the file is
    // closed by then.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(UpdateFile::kMaxFileSize + 1)); // sparse, no real bytes
    QTest::newRow("larger than any update file") << huge << "is larger than";
}

void TestUpdateFile::unreadablePathFails()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    MessageCapture capture;
    UpdateFile file;
    QVERIFY(!file.load(path));
    // A file that is too large counts as an open error too: it is turned away before any of its
    // content reaches the model.
    QCOMPARE(file.lastError(), UpdateFile::OpenError);
    QCOMPARE(file.data.areaCount, 0);
    QVERIFY(file.data.areas.isEmpty());
    QVERIFY2(capture.anyContains({path, problem}), qPrintable(capture.messages().join('\n')));
}

// The check value is tested after the areas have been read, so a failed parse can leave a full
// model behind. Callers must go by the return value and not by whether areas are present.
void TestUpdateFile::failedCheckKeepsParsedAreas()
{
    QByteArray bytes = UdfFixture::twoAreas();
    // The second byte from the end is part of the check value; the areas themselves stay intact.
    bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 1);
    MessageCapture quiet;
    UpdateFile file;
    QVERIFY(!file.parse(bytes));
    QCOMPARE(file.lastError(), UpdateFile::CheckValueError);
    QCOMPARE(file.data.areaCount, 2);
    QCOMPARE(file.data.areas.size(), 2);
}

// Loading twice into one object must not add the second file's area to the first one's.
void TestUpdateFile::secondLoadReplacesModel()
{
    UpdateFile file;
    QVERIFY(file.load(UdfFixture::embeddedPath(kMx)));
    QVERIFY(file.load(UdfFixture::embeddedPath(QStringLiteral("vek_bt_main_v1.02.udf"))));
    QCOMPARE(file.data.areaCount, 1);
    QCOMPARE(file.data.areas.size(), 1);
    QCOMPARE(file.data.areas.first()->modelName, QStringLiteral("VEK-BT"));
}

// The block count is the size divided by the block size, rounded up, and the last block takes the
// rest: 1000 = 7 * 128 + 104 gives 8 blocks. An exact multiple ends in a full block, not an empty
// one.
void TestUpdateFile::blocks_data()
{
    QTest::addColumn<int>("sectorSize");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<int>("lastBlockSize");
    QTest::newRow("1000 bytes by 128") << 1000 << 128 << 8 << 104;
    QTest::newRow("0 bytes") << 0 << 128 << 0 << 0;
    QTest::newRow("1024 bytes by 128") << 1024 << 128 << 8 << 128;
    QTest::newRow("1 byte") << 1 << 128 << 1 << 1;
    QTest::newRow("one block exactly") << 128 << 128 << 1 << 128;
    QTest::newRow("one byte over a block") << 129 << 128 << 2 << 1;
    QTest::newRow("block larger than the sector") << 100 << 4096 << 1 << 100;
    QTest::newRow("block size 1") << 5 << 1 << 5 << 1;
}

void TestUpdateFile::blocks()
{
    QFETCH(int, sectorSize);
    QFETCH(int, blockSize);
    QFETCH(int, blockCount);
    QFETCH(int, lastBlockSize);

    QByteArray data(sectorSize, '\0');
    // Varying bytes make swapped or shifted blocks visible in the joined result.
    for (int i = 0; i < sectorSize; ++i)
        data[i] = static_cast<char>(i * 13);
    UdfWriter writer;
    UdfWriter::Area area;
    area.areaName = QStringLiteral("MAIN");
    area.blockSize = blockSize;
    area.sectors = {{7, 10, 10, data}};
    writer.areas = {area};
    const QByteArray bytes = UdfFixture::write(writer);

    UpdateFile file;
    QVERIFY2(file.parse(bytes), qPrintable(file.lastErrorText()));
    const UFSector* sector = file.data.areas.first()->sectors.first();
    QCOMPARE(sector->dataSize, sectorSize);
    QCOMPARE(sector->blockCount, blockCount);
    QByteArray joined;
    for (int k = 0; k < blockCount; ++k) {
        const QByteArray block = sector->blockData(k, blockSize);
        // Only the last block may be shorter; it is not padded to the block size. For an empty
        // sector the loop does not run and the last size goes unused.
        QCOMPARE(block.size(), k == blockCount - 1 ? lastBlockSize : blockSize);
        joined += block;
    }
    QCOMPARE(joined, data);
    // An index past the end, a negative index and a block size of 0 all give empty data, so a
    // caller may probe without checking first.
    QVERIFY(sector->blockData(blockCount, blockSize).isEmpty());
    QVERIFY(sector->blockData(-1, blockSize).isEmpty());
    QVERIFY(sector->blockData(0, 0).isEmpty());
}

void TestUpdateFile::twoAreasAreWalked()
{
    const QByteArray bytes = UdfFixture::twoAreas();
    // The second area adds 84 + 16 bytes of header and 40 bytes of data to the small file.
    QCOMPARE(bytes.size(), kSmallSize + 100 + 40);
    UpdateFile file;
    QVERIFY2(file.parse(bytes), qPrintable(file.lastErrorText()));
    QCOMPARE(file.data.areaCount, 2);
    const UFAreaData* main = file.data.areas[0];
    const UFAreaData* boot = file.data.areas[1];
    QCOMPARE(main->areaName, QStringLiteral("MAIN"));
    QCOMPARE(main->metaData, bytes.mid(UdfFixture::kArea, 116));
    QCOMPARE(main->sectors[1]->number, quint16(4));
    // The second sector's data begins after the 116-byte header and the first sector's 100 bytes.
    QCOMPARE(main->sectors[1]->data, bytes.mid(UdfFixture::kArea + 116 + 100, 28));
    QCOMPARE(main->sectors[1]->blockCount, 2);
    QCOMPARE(boot->areaName, QStringLiteral("BOOT"));
    QCOMPARE(boot->version, QStringLiteral("0.90"));
    QCOMPARE(boot->blockSize, 32);
    // The second area starts right where the first one's data ends, without padding in between.
    QCOMPARE(boot->metaData, bytes.mid(kSecondArea, 100));
    QCOMPARE(boot->sectors.size(), 1);
    QCOMPARE(boot->sectors[0]->number, quint16(0));
    QCOMPARE(boot->sectors[0]->eraseTime, qint16(5));
    QCOMPARE(boot->sectors[0]->writeTime, qint16(6));
    QCOMPARE(boot->sectors[0]->data, bytes.mid(kSecondArea + 100, 40));
    // 40 bytes in blocks of 32 make a full block and one of 8 bytes.
    QCOMPARE(boot->sectors[0]->blockCount, 2);
}

// The first row fills each field to its width, 16 for the model name, 32 for the area text and 8
// for the others, so no 00 is there to end the text.
void TestUpdateFile::textFields_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("areaName");
    QTest::addColumn<QString>("areaText");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("formatVersion");
    QTest::newRow("every field full, no 00")
        << "VEK-ABCDEFGHIJKL" << "MAINAREA" << "0123456789abcdefghijklmnopqrstuv" << "12.34567" << "V1.00xyz";
    QTest::newRow("short texts") << "VEK-MX" << "MAIN" << "x" << "1.00" << "V1.00";
    QTest::newRow("empty texts") << "" << "" << "" << "" << "";
}

void TestUpdateFile::textFields()
{
    QFETCH(QString, model);
    QFETCH(QString, areaName);
    QFETCH(QString, areaText);
    QFETCH(QString, version);
    QFETCH(QString, formatVersion);

    UdfWriter writer;
    writer.formatVersion = formatVersion;
    UdfWriter::Area area;
    area.modelName = model;
    area.areaName = areaName;
    area.areaText = areaText;
    area.version = version;
    area.areaValue = -1; // FF bytes right after the area name: a text must stop at its field's end
    // None of its four bytes is 00, so a text that ran on into it would not stop there. The value
    // is positive, as the loader requires.
    area.blockSize = 0x7F7F7F7F;
    area.sectors = {{1, 10, 10, QByteArray(4, 'z')}};
    writer.areas = {area};
    const QByteArray bytes = UdfFixture::write(writer);

    UpdateFile file;
    QVERIFY2(file.parse(bytes), qPrintable(file.lastErrorText()));
    const UFAreaData* loaded = file.data.areas.first();
    QCOMPARE(loaded->modelName, model);
    QCOMPARE(loaded->areaName, areaName);
    QCOMPARE(loaded->areaText, areaText);
    QCOMPARE(loaded->version, version);
    QCOMPARE(loaded->areaValue, -1);
    QCOMPARE(file.data.common.formatVersion, formatVersion);

    // A 00 inside a field ends the text there.
    QByteArray cut = bytes;
    // Only the one byte is cleared and the rest of the name stays behind it, so "VEK-MX" must come
    // back as "VEK" without the leftover "MX".
    cut[UdfFixture::kArea + uf::kModelNameOffset + 3] = '\0';
    QVERIFY(file.parse(UdfFixture::resealed(cut)));
    // Fetched anew because the second parse has replaced the areas, which leaves the earlier
    // pointer unfit for use.
    QCOMPARE(file.data.areas.first()->modelName, model.left(3));
}

// The model owns its areas and sectors and deletes them both on clear() and with the file.
// Pointers taken from it do not outlive either step.
void TestUpdateFile::clearAndDestructionDeleteTheModel()
{
    auto* file = new UpdateFile;
    QVERIFY(file->load(UdfFixture::embeddedPath(kMx)));
    // A QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    QPointer<UFAreaData> area = file->data.areas.first();
    QPointer<UFSector> sector = area->sectors.last();
    file->clear();
    QCOMPARE(file->data.areaCount, 0);
    QVERIFY(file->data.areas.isEmpty());
    QVERIFY(area.isNull());
    QVERIFY(sector.isNull());
    QCOMPARE(file->fileBytes.size(), kEmbeddedSize); // the bytes stay

    // The same object must be usable again after clear(). This second model is left in place so
    // that the destructor has something to delete.
    QVERIFY(file->load(UdfFixture::embeddedPath(kMx)));
    area = file->data.areas.first();
    sector = area->sectors.first();
    delete file;
    QVERIFY(area.isNull());
    QVERIFY(sector.isNull());
}

// These tests need no window system, so the main function creates just a QCoreApplication. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdateFile)
#include "TestUpdateFile.moc"
