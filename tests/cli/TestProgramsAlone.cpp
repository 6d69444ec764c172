// The programs as a user starts them on a machine with no MIDI system to
// reach: no JACK server under the name they look for, and the ALSA library
// pointed at an empty configuration (ALSA_CONFIG_PATH), so that no sequencer
// opens even where the machine has one. Nothing here needs a device.
#include "VerifyTold.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Nothing here waits on a device or a time-out: a run that takes this long hangs.
constexpr int kRunBoundMs = 20000;
constexpr int kStopMs = 5000;

struct Ran {
    int exitCode = -1;
    qint64 ms = 0;
    QString out;
    QString err;
    QString story() const { return u"exit code %1 after %2 ms\nstdout:\n%3\nstderr:\n%4"_s.arg(exitCode).arg(ms).arg(out, err); }
};

} // namespace

class TestProgramsAlone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void versionOfEveryProgram_data();
    void versionOfEveryProgram();
    void noMidiSystemIsSaid_data();
    void noMidiSystemIsSaid();
    void helpFitsTheTerminal_data();
    void helpFitsTheTerminal();
    void readmeExitCodesAreTheHelps();
    void runScriptHelpNamesItsOwnOptionsFirst();

private:
    Ran run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) const;

    QTemporaryDir dir;
    QProcessEnvironment env;
    QString jackServer;
};

void TestProgramsAlone::initTestCase()
{
    QVERIFY(dir.isValid());
    QFile empty(dir.filePath(u"empty-alsa.conf"_s));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    env = QProcessEnvironment::systemEnvironment();
    // A server name that no server runs under.
    jackServer = u"vek-none-%1"_s.arg(QCoreApplication::applicationPid());
    env.insert(u"JACK_DEFAULT_SERVER"_s, jackServer);
    env.insert(u"JACK_NO_START_SERVER"_s, u"1"_s);
    env.insert(u"ALSA_CONFIG_PATH"_s, empty.fileName());
    env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
    env.remove(u"COLUMNS"_s);
}

Ran TestProgramsAlone::run(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(kRunBoundMs);
    Ran r;
    r.ms = timer.elapsed();
    if (!ended) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
    r.exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

void TestProgramsAlone::versionOfEveryProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("carriesFirmware");

    QTest::newRow("vek-update") << QStringLiteral(VEK_UPDATE_PATH) << "vek-update" << true;
    QTest::newRow("window") << QStringLiteral(VEK_WINDOW_PATH) << "vek-firmware-updater" << true;
    QTest::newRow("vek-ports") << QStringLiteral(VEK_PORTS_PATH) << "vek-ports" << false;
    QTest::newRow("udftool") << QStringLiteral(VEK_UDFTOOL_PATH) << "udftool" << false;
    QTest::newRow("vek-emulator") << QStringLiteral(VEK_EMULATOR_PATH) << "vek-emulator" << false;
}

void TestProgramsAlone::versionOfEveryProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(bool, carriesFirmware);

    // No display: a program that began a window here would end with an error.
    QProcessEnvironment environment = env;
    environment.insert(u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s);
    const Ran r = run(program, {u"--version"_s}, environment);
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    VERIFY_TOLD(r.exitCode == 0 && r.err.isEmpty() && lines.value(0) == name + u' ' + QStringLiteral(VEK_PROJECT_VERSION),
                r.story());
    if (!carriesFirmware) {
        VERIFY_TOLD(lines.size() == 1, r.story());
        return;
    }
    // What the embedded files carry, by their names: "vek_lv_main_v1.03.udf" is VEK-LV's MAIN 1.03.
    static const QRegularExpression fileName(u"^vek_(\\w+)_(\\w+)_v(\\d+\\.\\d+)\\.udf$"_s);
    QStringList expected;
    for (const QString& file : QDir(QStringLiteral(VEK_UPDATEFILE_DIR)).entryList({u"*.udf"_s}, QDir::Files)) {
        const QRegularExpressionMatch m = fileName.match(file);
        QVERIFY2(m.hasMatch(), qPrintable(file));
        expected << u"VEK-%1 %2 %3"_s.arg(m.captured(1).toUpper(), m.captured(2).toUpper(), m.captured(3));
    }
    QCOMPARE(expected.size(), 6);
    VERIFY_TOLD(lines.value(1) == u"Firmware carried:"_s, r.story());
    QStringList shown;
    for (const QString& line : lines.mid(2))
        shown << line.simplified();
    expected.sort();
    shown.sort();
    VERIFY_TOLD(shown == expected, r.story() + u"\nexpected:\n"_s + expected.join(u'\n'));
}

void TestProgramsAlone::noMidiSystemIsSaid_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // the line before each system's line

    const QString vekUpdate = QStringLiteral(VEK_UPDATE_PATH);
    const QString error = u"Error: No MIDI system could be opened."_s;
    QTest::newRow("check") << vekUpdate << QStringList{u"check"_s} << 11 << error;
    QTest::newRow("check, verbose") << vekUpdate << QStringList{u"check"_s, u"-v"_s} << 11 << error;
    QTest::newRow("check --port") << vekUpdate << QStringList{u"check"_s, u"--port"_s, u"VEK-LV"_s} << 11 << error;
    QTest::newRow("update") << vekUpdate << QStringList{u"update"_s, u"--yes"_s} << 11 << error;
    QTest::newRow("update --all") << vekUpdate << QStringList{u"update"_s, u"--all"_s, u"--yes"_s} << 11 << error;
    QTest::newRow("list") << vekUpdate << QStringList{u"list"_s} << 11 << error;
    QTest::newRow("check --json") << vekUpdate << QStringList{u"check"_s, u"--json"_s} << 11 << error;
    QTest::newRow("vek-ports") << QStringLiteral(VEK_PORTS_PATH) << QStringList{} << 1
                               << "0 MIDI input(s), 0 MIDI output(s)";
}

// Which systems were tried, and what each said; never "not detected".
void TestProgramsAlone::noMidiSystemIsSaid()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    const Ran r = run(program, arguments, env);
    QString told = r.out + r.err;
    if (arguments.contains(u"--json"_s)) {
        const QJsonObject last = QJsonDocument::fromJson(r.out.trimmed().split(u'\n').constLast().toUtf8()).object();
        VERIFY_TOLD(last.value(u"event"_s) == u"error"_s && last.value(u"code"_s).toInt() == exitCode
                        && last.value(u"text"_s) == says,
                    r.story());
        told = last.value(u"detail"_s).toString();
    }
    const QStringList lines = told.split(u'\n');
    const qsizetype at = lines.indexOf(says);
    VERIFY_TOLD(r.exitCode == exitCode && at >= 0 && !told.contains(u"not detected"_s), r.story());
    // JACK's own words; ALSA's reason depends on whether the machine has a sequencer at all.
    const QString jack = u"JACK: no server is running (server \"%1\")"_s.arg(jackServer);
    const bool jackSaid = std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.trimmed() == jack; });
    const bool alsaSaid = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.trimmed().startsWith(u"ALSA: "_s) && l.contains(u"(/dev/snd/seq: "_s);
    });
    VERIFY_TOLD(jackSaid && alsaSaid, r.story());
    // Nothing to wait for: said at once.
    VERIFY_TOLD(r.ms < kRunBoundMs / 4, r.story());
    if (arguments.contains(u"-v"_s))
        VERIFY_TOLD(r.err.contains(u"--- no MIDI system: "_s + jack), r.story());
    if (arguments == QStringList{u"list"_s})
        VERIFY_TOLD(r.out.isEmpty(), r.story()); // no head row over no devices
}

void TestProgramsAlone::helpFitsTheTerminal_data()
{
    QTest::addColumn<QString>("columns"); // empty: unset, and not a terminal
    QTest::addColumn<int>("width");

    QTest::newRow("not a terminal") << "" << 80;
    QTest::newRow("narrow") << "60" << 60;
    QTest::newRow("wide") << "160" << 160;
}

// The lines this program writes itself (commands, exit codes and the notes
// after them) fill the width and never pass it; every word stays.
void TestProgramsAlone::helpFitsTheTerminal()
{
    QFETCH(QString, columns);
    QFETCH(int, width);

    QProcessEnvironment environment = env;
    if (!columns.isEmpty())
        environment.insert(u"COLUMNS"_s, columns);
    const Ran r = run(QStringLiteral(VEK_UPDATE_PATH), {u"--help"_s}, environment);
    QCOMPARE(r.exitCode, 0);
    const qsizetype from = r.out.indexOf(u"\nCommands:\n"_s);
    QVERIFY2(from > 0, qPrintable(r.out));
    const QStringList lines = r.out.mid(from).split(u'\n');
    qsizetype longest = 0;
    for (const QString& line : lines) {
        VERIFY_TOLD(line.size() <= width, r.story());
        longest = std::max(longest, line.size());
    }
    VERIFY_TOLD(longest > width - 20, r.story());
    // Words wrapped, none lost: the longest command's text reads as one.
    const QString listText = u"every VEK device the MIDI system shows: model, instance, ports, the naming scheme that "
                             u"recognised them, backend, mode"_s;
    VERIFY_TOLD(r.out.mid(from).simplified().contains(listText), r.story());
}

// The README's table of exit codes says what --help says, code for code.
void TestProgramsAlone::readmeExitCodesAreTheHelps()
{
    QProcessEnvironment environment = env;
    environment.insert(u"COLUMNS"_s, u"1000"_s); // one line each
    const Ran help = run(QStringLiteral(VEK_UPDATE_PATH), {u"--help"_s}, environment);
    QCOMPARE(help.exitCode, 0);
    QStringList helpRows;
    const qsizetype from = help.out.indexOf(u"\nExit codes:\n"_s);
    QVERIFY(from > 0);
    static const QRegularExpression helpRow(u"^ *(\\d+)  (.+)$"_s);
    for (const QString& line : help.out.mid(from + 1).split(u'\n').mid(1)) {
        const QRegularExpressionMatch m = helpRow.match(line);
        if (!m.hasMatch())
            break;
        helpRows << m.captured(1) + u" | "_s + m.captured(2);
    }

    QFile readme(QStringLiteral(VEK_SOURCE_DIR) + u"/README.md"_s);
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QStringList readmeLines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const qsizetype head = readmeLines.indexOf(u"| exit code | meaning |"_s);
    QVERIFY2(head >= 0, "the README has no table of exit codes");
    QStringList readmeRows;
    static const QRegularExpression readmeRow(u"^\\| (\\d+) \\| (.+) \\|$"_s);
    for (const QString& line : readmeLines.mid(head + 2)) {
        const QRegularExpressionMatch m = readmeRow.match(line);
        if (!m.hasMatch())
            break;
        readmeRows << m.captured(1) + u" | "_s + QString(m.captured(2)).remove(u'`');
    }
    QVERIFY(helpRows.size() >= 10);
    QCOMPARE(readmeRows, helpRows);
}

// run.sh's own options (--demo) come before the window's.
void TestProgramsAlone::runScriptHelpNamesItsOwnOptionsFirst()
{
    const Ran r = run(u"bash"_s, {QStringLiteral(VEK_SOURCE_DIR) + u"/scripts/run.sh"_s, u"--help"_s}, env);
    const qsizetype demo = r.out.indexOf(u"scripts/run.sh --demo [MODEL]"_s);
    const qsizetype window = r.out.indexOf(u"Usage: vek-firmware-updater"_s);
    VERIFY_TOLD(r.exitCode == 0 && r.out.startsWith(u"Usage: scripts/run.sh"_s) && demo > 0
                    && (window < 0 || window > demo),
                r.story());
}

QTEST_GUILESS_MAIN(TestProgramsAlone)
#include "TestProgramsAlone.moc"
