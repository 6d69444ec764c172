/*
 * Compares the catalogue's constant tables with literal values written out here, and checks that
 * the resource paths in them lead to real embedded files. The first tests pin the port name table
 * and its order, then the lookups from a device name to a table index, slot and instance and back.
 * The later ones cover the per-slot tables, the range of valid slots, and the format and size of
 * the embedded images and update files. An intended change to the catalogue or its resources
 * therefore needs the matching edit here.
 */
#include "ModelCatalogue.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QResource>
#include <QSet>
#include <QString>
#include <QTest>

#include <limits>

using namespace catalogue;

namespace {

// The port names as published for the devices, in search order.
const char* const expectedPortNames[] = {
    "Arvendale VEK Series-1",
    "Arvendale VEK-MX-1",
    "Arvendale VEK-ST-1",
    "Arvendale VEK-RN-1",
    "Arvendale VEK-LV-1",
    "Arvendale VEK-KN-2",
    "Arvendale VEK-BT-2",
    "Arvendale VEK-LV 2-1",
    "Arvendale VEK-LV 3-1",
    "Arvendale VEK-LV 4-1",
    "Arvendale VEK Series 2-1",
    "Arvendale VEK Series 3-1",
    "Arvendale VEK Series 4-1",
    "Arvendale VEK Series 5-1",
    "Arvendale VEK Series 6-1",
    "Arvendale VEK Series 7-1",
    "Arvendale VEK Series 8-1",
    "Arvendale VEK Series 9-1",
    "Arvendale VEK-MX 2-1",
    "Arvendale VEK-MX 3-1",
    "Arvendale VEK-MX 4-1",
    "Arvendale VEK-MX 5-1",
    "Arvendale VEK-MX 6-1",
    "Arvendale VEK-MX 7-1",
    "Arvendale VEK-MX 8-1",
    "Arvendale VEK-MX 9-1",
    "Arvendale VEK-ST 2-1",
    "Arvendale VEK-ST 3-1",
    "Arvendale VEK-ST 4-1",
    "Arvendale VEK-ST 5-1",
    "Arvendale VEK-ST 6-1",
    "Arvendale VEK-ST 7-1",
    "Arvendale VEK-ST 8-1",
    "Arvendale VEK-ST 9-1",
    "Arvendale VEK-RN 2-1",
    "Arvendale VEK-RN 3-1",
    "Arvendale VEK-RN 4-1",
    "Arvendale VEK-RN 5-1",
    "Arvendale VEK-RN 6-1",
    "Arvendale VEK-RN 7-1",
    "Arvendale VEK-RN 8-1",
    "Arvendale VEK-RN 9-1",
    "Arvendale VEK-LV 5-1",
    "Arvendale VEK-LV 6-1",
    "Arvendale VEK-LV 7-1",
    "Arvendale VEK-LV 8-1",
    "Arvendale VEK-LV 9-1",
    "Arvendale VEK-KN 2-2",
    "Arvendale VEK-KN 3-2",
    "Arvendale VEK-KN 4-2",
    "Arvendale VEK-KN 5-2",
    "Arvendale VEK-KN 6-2",
    "Arvendale VEK-KN 7-2",
    "Arvendale VEK-KN 8-2",
    "Arvendale VEK-KN 9-2",
    "Arvendale VEK-BT 2-2",
    "Arvendale VEK-BT 3-2",
    "Arvendale VEK-BT 4-2",
    "Arvendale VEK-BT 5-2",
    "Arvendale VEK-BT 6-2",
    "Arvendale VEK-BT 7-2",
    "Arvendale VEK-BT 8-2",
    "Arvendale VEK-BT 9-2",
};

// The six update files all have this exact size, so replacing one by a file of another length
// fails embeddedUpdateFile() until this is changed.
constexpr qint64 updateFileBytes = 20908;

// PNG signature (8), IHDR length (4) and type (4), width and height (8), then
// bit depth and colour type.
constexpr int pngHeaderTypeOffset = 12;
// 8 + 4 + 4 + 8 = 24 bytes come before the bit depth; the colour type is the byte after it.
constexpr int pngBitDepthOffset = 24;
constexpr int pngColourTypeOffset = 25;
constexpr char pngColourTypeRgb = 2;
constexpr char pngColourTypeRgba = 6;

// The first table index whose text is contained in the device name, as the
// port check walks the table.
} // namespace

// No Q_INIT_RESOURCE anywhere: every resource test below also proves that the
// resources register themselves when vek_app is linked statically.
class TestModelCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void portNamesInSearchOrder();
    void portNamesFollowTheNamingRule_data();
    void portNamesFollowTheNamingRule();
    void deviceNameFindsItsEntry_data();
    void deviceNameFindsItsEntry();
    void everyEntryFindsItself();
    void instanceOfAnEntry_data();
    void instanceOfAnEntry();
    void everyEntryIsItsSlotsInstance();
    void slotTables_data();
    void slotTables();
    void singleConstants();
    void modelSlotRange_data();
    void modelSlotRange();
    void embeddedPng_data();
    void embeddedPng();
    void embeddedUpdateFile_data();
    void embeddedUpdateFile();
    void resourceFoldersHoldExactlyTheListedFiles();
    void slotZeroIconIsNotEmbedded();
    void windowIconLoads();
};

void TestModelCatalogue::portNamesInSearchOrder()
{
    // Must come first: a failed QCOMPARE leaves the function, so the loop can't run past the end
    // of the shorter list.
    QCOMPARE(std::size(expectedPortNames), portNameCount);
    for (std::size_t i = 0; i < portNameCount; ++i)
        QCOMPARE(QString(portNameTable[i]), QString::fromLatin1(expectedPortNames[i]));
}

// Each row is a run of numbered instances starting at firstIndex:
// "Arvendale <model> <k>-<digit>" for k = firstInstance..lastInstance.
void TestModelCatalogue::portNamesFollowTheNamingRule_data()
{
    // The eight rows cover indices 7 to 62 without a gap: 7-9, 10-17, 18-25, 26-33, 34-41, 42-46,
    // 47-54 and 55-62. Indices 0 to 6 are the base names, which have no instance number and are
    // checked in slotTables().
    QTest::addColumn<int>("firstIndex");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("firstInstance");
    QTest::addColumn<int>("lastInstance");
    QTest::addColumn<int>("digit");

    // LV has two runs because its instances 2 to 4 stand ahead of all the other numbered names,
    // while 5 to 9 follow in the regular order.
    QTest::newRow("LV 2-4") << 7 << "VEK-LV" << 2 << 4 << 1;
    QTest::newRow("Series") << 10 << "VEK Series" << 2 << 9 << 1;
    QTest::newRow("MX") << 18 << "VEK-MX" << 2 << 9 << 1;
    QTest::newRow("ST") << 26 << "VEK-ST" << 2 << 9 << 1;
    QTest::newRow("RN") << 34 << "VEK-RN" << 2 << 9 << 1;
    QTest::newRow("LV 5-9") << 42 << "VEK-LV" << 5 << 9 << 1;
    QTest::newRow("KN") << 47 << "VEK-KN" << 2 << 9 << 2;
    QTest::newRow("BT") << 55 << "VEK-BT" << 2 << 9 << 2;
}

void TestModelCatalogue::portNamesFollowTheNamingRule()
{
    QFETCH(int, firstIndex);
    QFETCH(QString, model);
    QFETCH(int, firstInstance);
    QFETCH(int, lastInstance);
    QFETCH(int, digit);

    int index = firstIndex;
    // Index and instance advance together. For the KN row, k = 2 is index 47, "Arvendale VEK-KN
    // 2-2", and k = 9 is index 54, "Arvendale VEK-KN 9-2".
    for (int k = firstInstance; k <= lastInstance; ++k, ++index) {
        const QString expected = QStringLiteral("Arvendale %1 %2-%3").arg(model).arg(k).arg(digit);
        QCOMPARE(QString(portNameTable[std::size_t(index)]), expected);
    }
}

void TestModelCatalogue::deviceNameFindsItsEntry_data()
{
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<int>("index");

    QTest::newRow("exact base name") << "Arvendale VEK-MX-1" << 1;
    // The entry only has to be contained in the device name, so text that the system adds around
    // it doesn't matter; letter case doesn't either, as the next rows show.
    QTest::newRow("prefix and suffix") << "MIDIIN2 (Arvendale VEK-MX-1) port" << 1;
    QTest::newRow("upper case") << "ARVENDALE VEK-KN-2" << 5;
    QTest::newRow("lower case instance") << "arvendale vek-kn 3-2" << 48;
    QTest::newRow("update mode") << "Arvendale VEK Series-1" << 0;
    QTest::newRow("LV instance 3 before generic") << "Arvendale VEK-LV 3-1" << 8;
    QTest::newRow("LV instance 5") << "Arvendale VEK-LV 5-1" << 42;
    QTest::newRow("last entry") << "Arvendale VEK-BT 9-2" << 62;
    // The MX names end in 1, so no entry is contained in this one. The instance 10 row fails
    // likewise: "VEK-ST 10-1" contains neither "VEK-ST-1" nor a numbered ST entry.
    QTest::newRow("wrong digit") << "Arvendale VEK-MX-2" << -1;
    QTest::newRow("instance 10") << "Arvendale VEK-ST 10-1" << -1;
    QTest::newRow("other device") << "Some Other Keyboard" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestModelCatalogue::deviceNameFindsItsEntry()
{
    QFETCH(QString, deviceName);
    QFETCH(int, index);
    QCOMPARE(portNameIndexOf(deviceName), index);
}

// No entry contains an earlier one, so a device is never taken for another.
void TestModelCatalogue::everyEntryFindsItself()
{
    // The search returns the first match, so an entry that contained an earlier one would give the
    // smaller index here.
    for (std::size_t i = 0; i < portNameCount; ++i)
        QCOMPARE(portNameIndexOf(QString(portNameTable[i])), int(i));
}

void TestModelCatalogue::instanceOfAnEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("instance");

    QTest::newRow("update mode") << "Arvendale VEK Series-1" << 0 << 1;
    QTest::newRow("update mode 9") << "Arvendale VEK Series 9-1" << 0 << 9;
    // A name without a number is instance 1. The digit after the last hyphen belongs to the model
    // and isn't the instance, which the KN rows show: "VEK-KN-2" is instance 1 and "VEK-KN 3-2" is
    // instance 3.
    QTest::newRow("base name") << "Arvendale VEK-MX-1" << 1 << 1;
    QTest::newRow("numbered") << "Arvendale VEK-MX 2-1" << 1 << 2;
    QTest::newRow("LV 4 before the generic entries") << "Arvendale VEK-LV 4-1" << 4 << 4;
    QTest::newRow("KN ends in 2") << "Arvendale VEK-KN-2" << 5 << 1;
    QTest::newRow("KN 3") << "Arvendale VEK-KN 3-2" << 5 << 3;
}

void TestModelCatalogue::instanceOfAnEntry()
{
    QFETCH(QString, entry);
    QFETCH(int, slot);
    QFETCH(int, instance);
    const int index = portNameIndexOf(entry);
    // Guards the casts below: -1 turned into std::size_t would index far outside the table.
    QVERIFY(index >= 0);
    QCOMPARE(slotOfPortName(portNameTable[std::size_t(index)]), slot);
    QCOMPARE(instanceOfPortName(portNameTable[std::size_t(index)]), instance);
    // Slot and instance together must lead back to the same text, so the two lookups above and
    // instancePortName() are inverses.
    QCOMPARE(instancePortName(slot, instance), entry);
}

// Slot and instance name an entry and nothing else; every slot has instances 1 to 9.
void TestModelCatalogue::everyEntryIsItsSlotsInstance()
{
    for (std::size_t i = 0; i < portNameCount; ++i) {
        const QLatin1StringView entry = portNameTable[i];
        QCOMPARE(instancePortName(slotOfPortName(entry), instanceOfPortName(entry)), QString(entry));
    }
    // Seven slots with nine instances each make 63 names, the size of the table. With the round
    // trip above, each pair therefore stands for exactly one entry.
    for (int slot = 0; slot < int(modelSlotCount); ++slot) {
        for (int instance = 1; instance <= 9; ++instance)
            QVERIFY(!instancePortName(slot, instance).isEmpty());
        QVERIFY(instancePortName(slot, 0).isEmpty());
        QVERIFY(instancePortName(slot, 10).isEmpty());
    }
    // A slot outside 0 to 6 must give an empty string, not a read past the table.
    QVERIFY(instancePortName(int(modelSlotCount), 1).isEmpty());
    QVERIFY(instancePortName(-1, 1).isEmpty());
}

void TestModelCatalogue::slotTables_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("updateFile");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("basePortName");

    // Slot 0 has an empty update path, and its icon path names a file that isn't embedded;
    // slotZeroIconIsNotEmbedded() checks the latter.
    QTest::newRow("0") << 0 << "VEK Series" << "" << ":/image/VEK_Series_icon.png" << "Arvendale VEK Series-1";
    QTest::newRow("1") << 1 << "VEK-MX" << ":/updatefile/vek_mx_main_v1.00.udf" << ":/image/VEK_MX_icon.png" << "Arvendale VEK-MX-1";
    QTest::newRow("2") << 2 << "VEK-ST" << ":/updatefile/vek_st_main_v1.00.udf" << ":/image/VEK_ST_icon.png" << "Arvendale VEK-ST-1";
    QTest::newRow("3") << 3 << "VEK-RN" << ":/updatefile/vek_rn_main_v1.00.udf" << ":/image/VEK_RN_icon.png" << "Arvendale VEK-RN-1";
    // LV is at 1.03 and BT at 1.02 while the others are at 1.00, so a path can't be derived from
    // the model name alone.
    QTest::newRow("4") << 4 << "VEK-LV" << ":/updatefile/vek_lv_main_v1.03.udf" << ":/image/VEK_LV_icon.png" << "Arvendale VEK-LV-1";
    QTest::newRow("5") << 5 << "VEK-KN" << ":/updatefile/vek_kn_main_v1.00.udf" << ":/image/VEK_KN_icon.png" << "Arvendale VEK-KN-2";
    QTest::newRow("6") << 6 << "VEK-BT" << ":/updatefile/vek_bt_main_v1.02.udf" << ":/image/VEK_BT_icon.png" << "Arvendale VEK-BT-2";
}

void TestModelCatalogue::slotTables()
{
    QFETCH(int, slot);
    QFETCH(QString, modelName);
    QFETCH(QString, updateFile);
    QFETCH(QString, icon);
    QFETCH(QString, basePortName);

    QCOMPARE(modelNameTable.size(), modelSlotCount);
    const auto s = std::size_t(slot);
    QCOMPARE(QString(modelNameTable[s]), modelName);
    QCOMPARE(QString(updateFileTable[s]), updateFile);
    QCOMPARE(QString(modelIconTable[s]), icon);
    // The port name table begins with the base names in slot order, so a slot number is also the
    // index of its base name.
    QCOMPARE(QString(portNameTable[s]), basePortName);
    // Slot 0 must fail to load: an empty path opens nothing.
    QCOMPARE(QFile::exists(updateFileTable[s]), slot != 0);
}

void TestModelCatalogue::singleConstants()
{
    QCOMPARE(QString(notDetectedIcon), QStringLiteral(":/image/NotDetected_icon.png"));
    QCOMPARE(QString(noModelText), QStringLiteral("---"));
    QCOMPARE(QString(windowIcon), QStringLiteral(":/image/VEK_ONE_icon.png"));
}

void TestModelCatalogue::modelSlotRange_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<bool>("hasSlot");

    // Tests both sides of each limit: -1 and 0 at the bottom, 6 and 7 at the top.
    QTest::newRow("none yet") << -1 << false;
    QTest::newRow("series") << 0 << true;
    QTest::newRow("last model") << 6 << true;
    QTest::newRow("above last") << 7 << false;
    QTest::newRow("7-bit maximum") << 127 << false;
    // Cut down to 8 bits, this value would become 0 and pass for a valid slot, so the check has to
    // use the whole int.
    QTest::newRow("int minimum") << std::numeric_limits<int>::min() << false;
}

void TestModelCatalogue::modelSlotRange()
{
    QFETCH(int, modelId);
    QFETCH(bool, hasSlot);
    QCOMPARE(isModelSlot(modelId), hasSlot);
}

void TestModelCatalogue::embeddedPng_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("alpha");

    // The two window icons are opaque, with sides of 114 and 57 pixels; the model and "not
    // detected" icons are 128 pixels square with an alpha channel. Slot 0 gets no row, as its icon
    // isn't embedded.
    QTest::newRow("window icon") << ":/image/VEK_ONE_icon.png" << 114 << false;
    QTest::newRow("window icon small") << ":/image/VEK_ONE_icon_s.png" << 57 << false;
    QTest::newRow("not detected") << ":/image/NotDetected_icon.png" << 128 << true;
    QTest::newRow("MX") << ":/image/VEK_MX_icon.png" << 128 << true;
    QTest::newRow("ST") << ":/image/VEK_ST_icon.png" << 128 << true;
    QTest::newRow("RN") << ":/image/VEK_RN_icon.png" << 128 << true;
    QTest::newRow("LV") << ":/image/VEK_LV_icon.png" << 128 << true;
    QTest::newRow("KN") << ":/image/VEK_KN_icon.png" << 128 << true;
    QTest::newRow("BT") << ":/image/VEK_BT_icon.png" << 128 << true;
}

void TestModelCatalogue::embeddedPng()
{
    QFETCH(QString, path);
    QFETCH(int, side);
    QFETCH(bool, alpha);

    const QResource resource(path);
    QVERIFY2(resource.isValid(), qPrintable(path));
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = file.readAll();
    // Makes sure that byte 25, the last one read directly below, exists.
    QVERIFY(bytes.size() > pngColourTypeOffset);
    // The signature contains no zero byte, so the plain literal is compared in full.
    QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(bytes.mid(pngHeaderTypeOffset, 4), QByteArray("IHDR"));
    QCOMPARE(int(bytes[pngBitDepthOffset]), 8);
    // Reads the colour type from the file itself, since a decoder may pick another pixel format
    // for the image it returns. The decoded image is checked separately below.
    QCOMPARE(bytes[pngColourTypeOffset], alpha ? pngColourTypeRgba : pngColourTypeRgb);

    QImage image;
    QVERIFY(image.loadFromData(bytes, "PNG"));
    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(image.hasAlphaChannel(), alpha);
}

void TestModelCatalogue::embeddedUpdateFile_data()
{
    QTest::addColumn<int>("slot");
    // Starts at 1 because slot 0 has no file. The paths come from the catalogue's own table, whose
    // text slotTables() compares with literals.
    for (int slot = 1; slot < int(modelSlotCount); ++slot)
        QTest::addRow("%s", modelNameTable[std::size_t(slot)].data()) << slot;
}

void TestModelCatalogue::embeddedUpdateFile()
{
    QFETCH(int, slot);
    const QString path = updateFileTable[std::size_t(slot)];

    const QResource resource(path);
    QVERIFY2(resource.isValid(), qPrintable(path));
    // QResource::size() gives the stored size, which equals the file's size only while the data is
    // uncompressed. The size check below depends on this.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.size(), updateFileBytes);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(file.size(), updateFileBytes);
    // Reads the content as well, so the reported size is backed by bytes that can really be read.
    QCOMPARE(file.readAll().size(), updateFileBytes);
}

void TestModelCatalogue::resourceFoldersHoldExactlyTheListedFiles()
{
    // Sets are compared without regard to order, so a missing file and an extra one both fail, but
    // the listing order doesn't matter.
    const QSet<QString> images{
        "VEK_ONE_icon.png", "VEK_ONE_icon_s.png", "NotDetected_icon.png",
        "VEK_MX_icon.png", "VEK_ST_icon.png", "VEK_RN_icon.png",
        "VEK_LV_icon.png", "VEK_KN_icon.png", "VEK_BT_icon.png",
    };
    const QSet<QString> updateFiles{
        "vek_mx_main_v1.00.udf", "vek_st_main_v1.00.udf", "vek_rn_main_v1.00.udf",
        "vek_lv_main_v1.03.udf", "vek_kn_main_v1.00.udf", "vek_bt_main_v1.02.udf",
    };
    const auto entries = [](const QString& dir) {
        // The list is kept in a variable because both iterators must come from the same list; two
        // entryList() calls would give iterators into different ones. AllEntries makes an
        // unexpected subfolder count too.
        const QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return QSet<QString>(list.begin(), list.end());
    };
    QCOMPARE(entries(":/image"), images);
    QCOMPARE(entries(":/updatefile"), updateFiles);
}

void TestModelCatalogue::slotZeroIconIsNotEmbedded()
{
    // The table still names a path for slot 0, so code that shows this icon has to cope with a
    // file that doesn't load.
    QVERIFY(!QFile::exists(modelIconTable[0]));
    QVERIFY(!QResource(modelIconTable[0]).isValid());
}

void TestModelCatalogue::windowIconLoads()
{
    // The braces are needed: with parentheses this line would declare a function taking a QString
    // parameter named windowIcon.
    const QIcon icon{QString(windowIcon)};
    QVERIFY(!icon.isNull());
    // A single size means that only the 114-pixel image is behind the icon; the 57-pixel file
    // isn't picked up by itself.
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(114, 114)});
    QVERIFY(!QPixmap(QString(notDetectedIcon)).isNull());
}

// Creates an application object before the tests run, which QPixmap needs; the variant without one
// wouldn't do here.
QTEST_MAIN(TestModelCatalogue)
#include "TestModelCatalogue.moc"
