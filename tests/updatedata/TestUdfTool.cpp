/*
 * Runs the udftool command line in-process and checks its exit codes, its output and the files it
 * writes. Most tests hand an argument list to runTool and look at the ToolRun it returns, while
 * the last one starts a Python script as a separate process. Packed files are read back through
 * UpdateFile, and damaged ones are built from fixture bytes with one part changed. Scratch files
 * share one temporary directory for the whole run, so tests stay apart only by using different
 * file names.
 */
#include "MessageCapture.h"
#include "UdfFixture.h"
#include "UdfExaminer.h"
#include "UdfTool.h"

#include "UFAreaData.h"
#include "UFFormat.h"
#include "UFSector.h"
#include "UpdateFile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run left behind. The code starts at -1, which is none of the documented exit codes 0 to
// 3, so a run that never set it cannot pass for a real result.
struct ToolRun
{
    int code = -1;
    QString out;
    QString err;
};

// Both streams write straight into the strings of the result, so they are declared before the tool
// and outlive it.
ToolRun runTool(const QStringList& args)
{
    ToolRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    // Must live across the run: it keeps debug messages raised meanwhile off the test's output, so
    // they do not mix with the test log. The tool's own text goes through the two streams and is
    // unaffected.
    MessageCapture quiet;
    {
        UdfTool tool(out, err);
        run.code = tool.run(args);
    }
    return run;
}

// False when the file cannot be opened or fewer bytes were taken than given. Opening for writing
// only truncates an existing file, so one path can serve row after row without leftovers from a
// longer predecessor.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

const QString kMx = QStringLiteral("vek_mx_main_v1.00.udf");
const QString kLv = QStringLiteral("vek_lv_main_v1.03.udf");
// File offset of the fourth sector entry (index 3), for damaging a record that is not the first.
constexpr qint64 kEmbeddedEntry3 = UdfFixture::kEntry0 + 3 * uf::kSectorEntrySize;
// Well past any regeneration on a loaded machine, yet a bound.
constexpr int kScriptTimeoutMs = 60000;

} // namespace

class TestUdfTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so a missing
    // directory is reported as such and not as a puzzling write failure later.
    void init();
    void packRoundTrip();
    // Qt Test pairs a slot with its rows by the _data suffix, so the two must be renamed together.
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void verifyNamesEachBrokenRule_data();
    void verifyNamesEachBrokenRule();
    void infoShowsTheLayout();
    void infoOnDamagedFile();
    void helpDocumentsExitCodes();
    void scriptRegeneratesEmbeddedFiles();

private:
    // Created once with the test object and removed with it, not emptied between tests.
    // badArgumentsAreRefused relies on nobody else writing bad-args.udf here.
    QTemporaryDir m_dir;
};

void TestUdfTool::init()
{
    QVERIFY(m_dir.isValid());
}

// Packs with every optional setting away from its usual form, then reads the file back and
// compares field by field, so an option that is parsed but stored in the wrong place shows up.
void TestUdfTool::packRoundTrip()
{
    // The step 31 is odd, so 256 bytes in a row are all different and a slice taken at a slightly
    // wrong offset cannot compare equal. Byte 0 is 5 and byte 1000 is 31005 mod 256 = 29.
    QByteArray image(1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 31 + 5);
    const QString imagePath = m_dir.filePath(QStringLiteral("image.bin"));
    const QString output = m_dir.filePath(QStringLiteral("out.udf"));
    QVERIFY(writeFile(imagePath, image));

    // The spellings are part of the test: a value joined with = beside values given as the next
    // argument, leading zeros that must still read as decimal (08), a hexadecimal time, and the
    // values -5 and -3, which must not be taken for options. The model name has exactly 16
    // characters, the longest allowed. The sizes 1000, 0 and 24 add up to the image's 1024 bytes.
    const ToolRun run = runTool({"pack", "--image", imagePath, "--output", output, "--model", "VEK-ABCDEFGHIJKL",
                                 "--area", "boot", "--version=3.07", "--sectors", "05,7-08", "--sector-size", "1000,0,24",
                                 "--erase-time", "7", "--write-time", "0x9", "--block-size", "100", "--area-value",
                                 "-5", "--area-text", "kept text", "--area-word", "-3", "--format-version", "V2.10",
                                 "--magic", "ABCDEFGH"});
    QVERIFY2(run.code == UdfTool::ExitOk, qPrintable(run.err));

    UpdateFile file;
    QVERIFY2(file.load(output), qPrintable(file.lastErrorText()));
    QCOMPARE(file.fileBytes.left(8), QByteArray("ABCDEFGH"));
    QCOMPARE(file.data.common.formatVersion, QStringLiteral("V2.10"));
    QCOMPARE(file.data.areaCount, 1);
    const UFAreaData* area = file.data.areas.first();
    QCOMPARE(area->modelName, QStringLiteral("VEK-ABCDEFGHIJKL"));
    QCOMPARE(area->areaName, QStringLiteral("boot"));
    QCOMPARE(area->version, QStringLiteral("3.07"));
    QCOMPARE(area->areaValue, -5);
    QCOMPARE(area->areaText, QStringLiteral("kept text"));
    QCOMPARE(area->areaWord, qint16(-3));
    QCOMPARE(area->blockSize, 100);
    // 84 fixed bytes plus one 16-byte entry for each of the three sectors, 132 in all.
    QCOMPARE(area->headerSize, 84 + 3 * 16);
    QCOMPARE(area->dataSize, 1024);
    const quint16 numbers[] = {5, 7, 8};
    const int sizes[] = {1000, 0, 24};
    // Block counts round up: 1000 bytes in blocks of 100 make 10, an empty sector makes 0, and 24
    // bytes still need 1.
    const int blocks[] = {10, 0, 1};
    // Sectors take the image in list order without gaps. Sector 5 covers bytes 0 to 999, sector 7
    // takes nothing, and sector 8 therefore starts at 1000.
    qint64 offset = 0;
    for (int s = 0; s < 3; ++s) {
        const UFSector* sector = area->sectors[s];
        QCOMPARE(sector->number, numbers[s]);
        QCOMPARE(sector->eraseTime, qint16(7));
        QCOMPARE(sector->writeTime, qint16(9));
        QCOMPARE(sector->dataSize, sizes[s]);
        QCOMPARE(sector->data, image.mid(offset, sizes[s]));
        QCOMPARE(sector->checksum, uf::sectorChecksum(sector->data));
        QCOMPARE(sector->blockCount, blocks[s]);
        offset += sizes[s];
    }
    // An empty sector and a partly filled last block must also satisfy the tool's own rules.
    QCOMPARE(runTool({"verify", output}).code, int(UdfTool::ExitOk));
}

// Each row gives the arguments, the exit code and a fragment of the error text. The codes are
// plain numbers on purpose of comparison with the help text: 2 for arguments that are refused, 3
// for a file that cannot be opened or written.
void TestUdfTool::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString image = m_dir.filePath(QStringLiteral("bad-args.bin"));
    // 2048 bytes are exactly two sectors of the default 1024, so "--sectors 0-1" fits this image.
    QVERIFY(writeFile(image, QByteArray(2048, '\xFF')));
    const QString out = m_dir.filePath(QStringLiteral("bad-args.udf"));
    // Complete except for --sectors. With "--sectors 0-1" added it would be a valid command, so
    // each row built on it is refused for the one thing it adds or leaves out.
    const QStringList pack = {"pack", "--image", image, "--output", out, "--model", "VEK-MX", "--area", "MAIN",
                              "--version", "1.00"};
    QTest::newRow("no command") << QStringList() << 2 << "no command given";
    QTest::newRow("unknown command") << QStringList{"unpack"} << 2 << "unknown command \"unpack\"";
    QTest::newRow("info without a file") << QStringList{"info"} << 2 << "info takes exactly one FILE";
    QTest::newRow("verify with two files") << QStringList{"verify", out, out} << 2 << "verify takes exactly one FILE";
    QTest::newRow("verify a missing file") << QStringList{"verify", m_dir.filePath("none.udf")} << 3 << "none.udf: cannot be opened";
    QTest::newRow("missing --sectors") << pack << 2 << "option --sectors is required";
    QTest::newRow("unknown option") << pack + QStringList{"--sectors", "0-1", "--colour", "red"} << 2 << "unknown option --colour";
    QTest::newRow("option twice") << pack + QStringList{"--sectors", "0-1", "--model", "X"} << 2 << "--model is given twice";
    QTest::newRow("option without value") << pack + QStringList{"--sectors"} << 2 << "--sectors needs a value";
    QTest::newRow("descending range") << pack + QStringList{"--sectors", "31-12"} << 2 << "--sectors \"31-12\"";
    // Sector numbers are 16 bits wide: 65535 is the last one that fits, so the range fails at its
    // upper end.
    QTest::newRow("sector number too big") << pack + QStringList{"--sectors", "65535-65536"} << 2 << "--sectors";
    QTest::newRow("sector list not numbers") << pack + QStringList{"--sectors", "a,b"} << 2 << "--sectors \"a,b\"";
    QTest::newRow("erase time 0") << pack + QStringList{"--sectors", "0-1", "--erase-time", "0"} << 2 << "--erase-time \"0\"";
    QTest::newRow("block size 0") << pack + QStringList{"--sectors", "0-1", "--block-size", "0"} << 2 << "--block-size \"0\"";
    // The area word is a signed 16-bit value, which ends at 32767.
    QTest::newRow("area word too big") << pack + QStringList{"--sectors", "0-1", "--area-word", "40000"} << 2 << "--area-word";
    QTest::newRow("sizes for other sector count")
        << pack + QStringList{"--sectors", "0-2", "--sector-size", "1024,1024"} << 2 << "gives 2 sizes for 3 sectors";
    // Three sectors of the default 1024 bytes take 3072, one sector more than the image holds.
    QTest::newRow("image size mismatch") << pack + QStringList{"--sectors", "0-2"} << 2 << "image is 2048 bytes but 3 sectors take 3072";
    // One character more than the model name packRoundTrip gets accepted, so the two tests
    // together pin the limit at 16.
    QTest::newRow("model name of 17 characters")
        << QStringList{"pack", "--image", image, "--output", out, "--model", "VEK-ABCDEFGHIJKLM", "--area", "MAIN",
                       "--version", "1.00", "--sectors", "0-1"}
        << 2 << "model name \"VEK-ABCDEFGHIJKLM\" must be at most 16";
    QTest::newRow("non-ASCII area name")
        << QStringList{"pack", "--image", image, "--output", out, "--model", "VEK", "--area", QString::fromUtf8("M\xC3\xA4IN"),
                       "--version", "1.00", "--sectors", "0-1"}
        << 2 << "area name";
    QTest::newRow("missing image")
        << QStringList{"pack", "--image", m_dir.filePath("none.bin"), "--output", out, "--model", "VEK", "--area", "MAIN",
                       "--version", "1.00", "--sectors", "0-1"}
        << 3 << "none.bin: cannot be opened";
    // The directory no-dir is never created, so the arguments are fine and only the writing fails.
    QTest::newRow("unwritable output")
        << QStringList{"pack", "--image", image, "--output", m_dir.filePath("no-dir/out.udf"), "--model", "VEK", "--area",
                       "MAIN", "--version", "1.00", "--sectors", "0-1"}
        << 3 << "out.udf: cannot be written";
}

void TestUdfTool::badArgumentsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const ToolRun run = runTool(args);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A refused command must leave no output file behind. Since the directory is shared by all
    // rows, a file written by one row would also fail the rows after it.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("bad-args.udf"))));
}

void TestUdfTool::verifyNamesEachBrokenRule_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Rules expected to break, in the order the tool lists them, because the summary line is
    // compared as joined text. Rows made with patched expect the check value to hold, while rows
    // that change bytes directly expect it to break. With sector count 19 the header should be 84
    // + 19 * 16 = 388 bytes, but 404 is stored.
    QTest::addColumn<QStringList>("broken");

    const QByteArray mx = UdfFixture::embedded(kMx);
    const qint64 a = UdfFixture::kArea;
    QTest::newRow("valid") << mx << QStringList();
    // 16 extra bytes after the sector data keep the file size rule when a size grows by 16.
    QTest::newRow("header size")
        << UdfFixture::patched(UdfFixture::padded(mx, 16), a + uf::kAreaHeaderSizeOffset, 420, 4)
        << QStringList{"header size"};
    QTest::newRow("data size")
        << UdfFixture::patched(UdfFixture::padded(mx, 16), a + uf::kAreaDataSizeOffset, 20496, 4)
        << QStringList{"data size"};
    QTest::newRow("file size") << UdfFixture::padded(mx, 1) << QStringList{"file size"};
    QTest::newRow("sector checksum")
        << UdfFixture::patched(mx, kEmbeddedEntry3 + uf::kSectorChecksumOffset, 0x5A, 1) << QStringList{"sector checksum"};
    QByteArray crc = mx;
    // The check value is the last four bytes of the file. Flipping a bit in it leaves everything
    // it covers intact, so no other rule may be reported.
    crc[crc.size() - 4] = static_cast<char>(crc[crc.size() - 4] ^ 0x10);
    QTest::newRow("check value") << crc << QStringList{"check value"};
    QByteArray data = mx;
    // Offset 5000 lies in the sector data, which starts at 424 in this layout. XOR guarantees that
    // the byte really changes, whatever it held.
    data[5000] = static_cast<char>(data[5000] ^ 0x01);
    QTest::newRow("one data byte changed") << data << QStringList{"sector checksum", "check value"};
    // The sector data then starts 16 bytes early, so every sector holding data sums wrong too.
    QTest::newRow("sector count 19") << UdfFixture::patched(mx, a + uf::kSectorCountOffset, 19, 2)
                                     << QStringList{"header size", "data size", "sector checksum"};
    QTest::newRow("truncated inside the records") << mx.left(1000) << QStringList{"file size", "check value"};
    // Too short even for the four-byte check value. The tool must still finish and name these two
    // rules, without reporting the other three as broken.
    QTest::newRow("three bytes") << mx.left(3) << QStringList{"file size", "check value"};
}

void TestUdfTool::verifyNamesEachBrokenRule()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, broken);
    const QString path = m_dir.filePath(QStringLiteral("verify.udf"));
    QVERIFY(writeFile(path, bytes));

    const ToolRun run = runTool({"verify", path});
    QCOMPARE(run.code, broken.isEmpty() ? int(UdfTool::ExitOk) : int(UdfTool::ExitInvalidFile));
    // Goes through all rules, not just the expected ones, so a rule reported without cause fails
    // the row just as a missing one does.
    for (int r = 0; r < UdfExaminer::RuleCount; ++r) {
        const QString name = UdfExaminer::ruleName(static_cast<UdfExaminer::Rule>(r));
        const QString line = path + QStringLiteral(": ") + name + QStringLiteral(" rule broken: ");
        QVERIFY2(run.out.contains(line) == broken.contains(name), qPrintable(name + QStringLiteral("\n") + run.out));
    }
    QVERIFY(run.out.contains(broken.isEmpty() ? QStringLiteral("OK, all five rules hold")
                                              : QStringLiteral("INVALID, broken: ") + broken.join(QStringLiteral(", "))));
}

// Checks the printed layout of an embedded file against values from UpdateFile and fixed numbers,
// one table row for each sector.
void TestUdfTool::infoShowsTheLayout()
{
    const QString path = UdfFixture::embeddedPath(kLv);
    const ToolRun run = runTool({"info", path});
    QCOMPARE(run.code, int(UdfTool::ExitOk));
    UpdateFile file;
    QVERIFY(file.load(path));
    const UFAreaData* area = file.data.areas.first();
    QVERIFY(run.out.contains(QStringLiteral("Magic: \"MMPFUPDD\"")));
    QVERIFY(run.out.contains(QStringLiteral("model name \"VEK-LV\", area name \"MAIN\", version \"1.03\"")));
    QVERIFY(run.out.contains(QStringLiteral("header size 404, data size 20480, block size 128, sector count 20")));
    for (int s = 0; s < area->sectors.size(); ++s) {
        const UFSector* sector = area->sectors[s];
        const QString checksum = QStringLiteral("0x%1").arg(sector->checksum, 2, 16, QLatin1Char('0'));
        // Sector data follows the 424 bytes of headers without gaps, so sector index 3 is expected
        // at 424 + 3 * 1024 = 3496. The stored and computed checksums must be the same, hence %4
        // twice, and 1024 bytes in blocks of 128 give the 8 at the end. Spaces are matched loosely
        // so that column widths may change.
        const QRegularExpression row(QStringLiteral("\\n\\s+%1\\s+%2\\s+%3\\s+1024\\s+1000\\s+1000\\s+%4/%4\\s+8\\n")
                                         .arg(s)
                                         .arg(sector->number)
                                         .arg(424 + 1024 * s)
                                         .arg(checksum));
        QVERIFY2(row.match(run.out).hasMatch(), qPrintable(row.pattern() + QStringLiteral("\n") + run.out));
    }
    // The check value covers everything before itself: 424 bytes of headers plus 20480 of data,
    // 20904 in all. The 160 blocks are 20 sectors of 8.
    const QString crc = QStringLiteral("0x%1").arg(uf::checkValue(file.fileBytes, 20904), 8, 16, QLatin1Char('0'));
    QVERIFY(run.out.contains(QStringLiteral("Blocks in all: 160")));
    QVERIFY2(run.out.contains(QStringLiteral("stored %1, computed %1 (match)").arg(crc)), qPrintable(run.out));
}

// Shows where info differs from verify: a wrong checksum is only marked and the run still
// succeeds, whereas a layout that cannot be followed ends with the invalid file code.
void TestUdfTool::infoOnDamagedFile()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.udf"));
    // 0x11 has to differ from the sector's real checksum, or there would be no mismatch to mark.
    QByteArray bytes = UdfFixture::patched(UdfFixture::small(), UdfFixture::kEntry0 + uf::kSectorChecksumOffset, 0x11, 1);
    QVERIFY(writeFile(path, bytes));
    ToolRun run = runTool({"info", path});
    QCOMPARE(run.code, int(UdfTool::ExitOk));
    QVERIFY2(run.out.contains(QStringLiteral("0x11/")) && run.out.contains(QStringLiteral(" !")), qPrintable(run.out));

    // Builds on the bytes already damaged. A block size of 0 allows no block count, so the listing
    // has to stop and say why.
    QVERIFY(writeFile(path, UdfFixture::patched(bytes, UdfFixture::kArea + uf::kBlockSizeOffset, 0, 4)));
    run = runTool({"info", path});
    QCOMPARE(run.code, int(UdfTool::ExitInvalidFile));
    QVERIFY2(run.out.contains(QStringLiteral("Layout stops: ")) && run.out.contains(QStringLiteral("block size 0")),
             qPrintable(run.out));
}

void TestUdfTool::helpDocumentsExitCodes()
{
    for (const char* flag : {"--help", "-h", "help"}) {
        const ToolRun run = runTool({QLatin1String(flag)});
        QCOMPARE(run.code, int(UdfTool::ExitOk));
        // Compared whole, so the help command may print nothing before or after the text.
        QCOMPARE(run.out, UdfTool::helpText());
    }
    const QString help = UdfTool::helpText();
    // The exit codes are searched with the spaces around them, so a digit elsewhere in the text
    // does not count as documentation.
    for (const char* text : {"pack", "info", "verify", "Exit codes:", "  0  ", "  1  ", "  2  ", "  3  "})
        QVERIFY2(help.contains(QLatin1String(text)), text);
    // A rule added to UdfExaminer fails here until the help text names it.
    for (int r = 0; r < UdfExaminer::RuleCount; ++r)
        QVERIFY(help.contains(UdfExaminer::ruleName(static_cast<UdfExaminer::Rule>(r))));
}

// Runs the generating script with the built udftool and requires its files to equal the embedded
// ones byte for byte, so a change to the packing, the script or an embedded file must be matched
// by the others.
void TestUdfTool::scriptRegeneratesEmbeddedFiles()
{
    if (QStringLiteral(VEK_PYTHON).isEmpty())
        QSKIP("a cross build: the script's Python and this udftool run on different systems");
    const QString outdir = m_dir.filePath(QStringLiteral("regenerated"));
    QProcess script;
    // Puts the script's error output into what readAll returns, so a failure message shows both.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(VEK_PYTHON),
                 {QStringLiteral(VEK_MAKE_UPDATEFILES_SCRIPT), QStringLiteral(VEK_UDFTOOL_PATH), outdir});
    // Also false when the script could not be started at all; errorString then tells that from a
    // time-out.
    QVERIFY2(script.waitForFinished(kScriptTimeoutMs), qPrintable(script.errorString()));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0, script.readAll().constData());

    const QStringList names = QDir(QStringLiteral(VEK_UPDATEFILE_DIR)).entryList({QStringLiteral("*.udf")}, QDir::Files);
    // Guards the comparisons below: with a wrong or empty directory both lists could be empty and
    // the loop would check nothing. The number has to follow when an update file is added or
    // removed.
    QCOMPARE(names.size(), 6);
    // entryList sorts by name, so equal lists mean that no file is missing and none is extra.
    QCOMPARE(QDir(outdir).entryList({QStringLiteral("*.udf")}, QDir::Files), names);
    for (const QString& name : names) {
        QFile regenerated(QDir(outdir).filePath(name));
        QVERIFY(regenerated.open(QIODevice::ReadOnly));
        QVERIFY2(regenerated.readAll() == UdfFixture::embedded(name), qPrintable(name));
    }
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestUdfTool)
#include "TestUdfTool.moc"
