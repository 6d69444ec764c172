// The updater's window as a user meets it: the real program under a virtual X
// server, the device emulator as its own process on a JACK server of the
// test's own, Start and Close pressed on the keyboard. A run is judged by what
// the device saw: every message of the update, the flash equal to the file,
// the restart and the versions read after it. The ready and the finished
// window are kept as screenshots in the build tree.
#include "DirectLink.h"
#include "JackServer.h"
#include "SignalChild.h"
#include "VerifyTold.h"
#include "ScriptedHost.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "VekDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/prctl.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
constexpr int kPollMs = 100;
// From the window's first search to the versions shown.
constexpr int kReadyMs = 30000;
// A whole update with its port searches and restart; a quick device takes seconds.
constexpr int kUpdateMs = 90000;
// Start pressed, the device should hear of it this soon; pressed again after that.
constexpr int kKeyAnswerMs = 3000;
constexpr int kKeyPresses = 3;
// Lets the window paint what the device has just told it.
constexpr int kSettleMs = 700;
// Older than the firmware carried for every model, so an update is offered.
const QString kDeviceMainVersion = u"0.90"_s;
// Ports stay away this long on entering update mode and restarting.
const QStringList kQuickDevice{u"--entry-ms"_s, u"300"_s, u"--restart-ms"_s, u"300"_s};
const QString kWindowTitle = u"^VEK Firmware Updater$"_s;
// A client that ends without closing stalls the server for ten times this.
constexpr int kJackClientTimeoutMs = 50;

// A child process that dies with the test and is stopped at the end of its scope.
class Child : public QProcess
{
public:
    // The updater refuses SIGTERM during an update: it is sent SIGKILL.
    explicit Child(int deathSignal = SIGTERM)
    {
        setChildProcessModifier([deathSignal] { prctl(PR_SET_PDEATHSIG, deathSignal); });
    }
    ~Child() override { stop(); }

    void stop()
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(kStopMs))
            kill();
        waitForFinished(kStopMs);
    }
};

// One line of the emulator's log: "08:00:00.123 IN  F0 43 ..." or "... --  restarting".
struct LogLine {
    QString direction; // "IN", "OUT" or "--"
    QString text;
    QByteArray bytes() const { return QByteArray::fromHex(text.toLatin1()); }
};

QList<LogLine> readLog(const QString& path)
{
    QList<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QList<QByteArray> raw = file.readAll().split('\n');
    raw.removeLast(); // empty, or a line still being written
    for (const QByteArray& bytes : raw) {
        const QString line = QString::fromUtf8(bytes);
        // Time, a space, the direction in three columns, a space, the text.
        if (line.size() < 17 || line[12] != u' ')
            continue;
        lines.append({line.mid(13, 3).trimmed(), line.mid(17)});
    }
    return lines;
}

bool isVersionReply(const LogLine& line)
{
    return line.direction == "OUT"_L1 && ScriptedHost::replyCommand(line.bytes()) == 0x02
        && !ScriptedHost::versions(line.bytes()).isEmpty();
}

// The versions of the last reply that came after the line at `from`; empty if none.
QStringList versionsAfter(const QList<LogLine>& log, qsizetype from)
{
    QStringList versions;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < log.size(); ++i) {
        if (isVersionReply(log[i]))
            versions = ScriptedHost::versions(log[i].bytes());
    }
    return versions;
}

qsizetype indexOfEvent(const QList<LogLine>& log, const QString& event)
{
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].direction == "--"_L1 && log[i].text == event)
            return i;
    }
    return -1;
}

// Hex of each message, with a message repeated back to back counted once:
// a request sent again after a lost message, a search asked at every tick.
QStringList distinctRuns(const QList<QByteArray>& messages)
{
    QStringList out;
    for (const QByteArray& m : messages) {
        const QString hex = QString::fromLatin1(m.toHex(' ').toUpper());
        if (out.isEmpty() || out.last() != hex)
            out << hex;
    }
    return out;
}

// Everything the project's scripted host sends a device of the same model
// through a whole update, on the device core's own clock.
class RecordingLink : public DirectLink
{
public:
    using DirectLink::DirectLink;
    void send(const QByteArray& message) override
    {
        sent.append(message);
        DirectLink::send(message);
    }
    QList<QByteArray> sent;
};

QStringList expectedMessages(const UpdateFile& file, int slot, QString* why)
{
    DeviceConfig config;
    config.slot = slot;
    for (DeviceConfig::Area& area : config.areas) {
        if (area.name == "MAIN"_L1)
            area.version = kDeviceMainVersion;
    }
    VekDevice device(config);
    device.setLogSink([](const QString&) {});
    RecordingLink link(&device);
    const ScriptedHost::Result r = ScriptedHost(&link).update(file.data);
    if (!r.ok)
        *why = r.failure;
    return distinctRuns(link.sent);
}

// Polls until the condition holds; false when it does not within timeoutMs.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(kPollMs);
    }
    return true;
}

QString tail(const QString& text, int lines)
{
    return text.split(u'\n').mid(std::max<qsizetype>(0, text.count(u'\n') - lines)).join(u'\n');
}
} // namespace

class TestGuiUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startOnTheKeyboardUpdatesEachModel_data();
    void startOnTheKeyboardUpdatesEachModel();

    void signalsActAsTheCloseButton_data();
    void signalsActAsTheCloseButton();

private:
    // A tool of the X server (xdotool, import); its standard output, or null when it fails.
    std::optional<QString> x(const QString& tool, const QStringList& arguments);
    QStringList updaterWindows();
    bool shot(const QString& window, const QString& name);
    QString diagnosis(const QString& what);
    // The emulator of `model` at `mainVersion`, its log kept under `name`;
    // true once its ports are presented.
    bool startDevice(Child& emulator, const QString& name, const QString& model, const QString& mainVersion,
                     const QString& flashFile);
    // The updater, its trace kept beside the emulator's log; true once it runs.
    // With -v unless `quiet`.
    bool startUpdater(Child& program, bool quiet = false);
    // True once the device has told its versions and the updater shows a window.
    bool waitUntilVersionsShown(const Child& program);
    // Presses Return on `window` until the device hears of the update.
    bool pressStart(const QString& window);
    // The device restarted and was asked its versions again.
    bool readAfterRestart();

    QTemporaryDir dir;
    QTemporaryDir runtimeDir; // the updater's per-user directory, private to this test
    JackServer jack;
    Child xServer;
    QString display;
    QProcessEnvironment env;
    // Of the model under test.
    QString emulatorLog;
    QString updaterLog;
};

void TestGuiUpdate::initTestCase()
{
    for (const QString& tool : {u"jackd"_s, u"Xvfb"_s, u"xdotool"_s, u"import"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed (scripts/deps.sh installs it)"_s));
    }
    QVERIFY(dir.isValid() && runtimeDir.isValid());
    jack.setClientTimeoutMs(kJackClientTimeoutMs);
    QString why;
    QVERIFY2(jack.start(&why), qPrintable(why));

    // The server picks a free display and writes its number when it takes clients.
    const QString xLog = dir.filePath(u"xvfb.log"_s);
    xServer.setStandardErrorFile(xLog);
    xServer.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"800x600x24"_s, u"-nolisten"_s, u"tcp"_s});
    QVERIFY2(xServer.waitForStarted(kStartMs), "Xvfb did not start");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartMs && xServer.state() == QProcess::Running && !xServer.canReadLine())
        xServer.waitForReadyRead(kPollMs);
    const QString number = QString::fromLatin1(xServer.readLine()).trimmed();
    QFile xMessages(xLog);
    QVERIFY2(!number.isEmpty(), qPrintable(u"Xvfb gave no display: "_s
                                           + (xMessages.open(QIODevice::ReadOnly) ? QString::fromUtf8(xMessages.readAll()) : QString())));
    display = u':' + number;

    env = jack.clientEnvironment();
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
    // Under LeakSanitizer: leaks of system libraries are not the program's, and the
    // count of those suppressed is not written to the stderr the rows read.
    const QString lsan = env.value(u"LSAN_OPTIONS"_s);
    env.insert(u"LSAN_OPTIONS"_s, (lsan.isEmpty() ? QString() : lsan + u':') + u"print_suppressions=0:suppressions="_s
                                      + QStringLiteral(VEK_LSAN_SUPPRESSIONS));
    QVERIFY(QDir().mkpath(QStringLiteral(VEK_KEPT_DIR)));
}

void TestGuiUpdate::cleanupTestCase()
{
    xServer.stop();
    jack.stop();
}

std::optional<QString> TestGuiUpdate::x(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tool, arguments);
    if (!process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The shown windows of the updater: its dialog, and a message box while one is open.
QStringList TestGuiUpdate::updaterWindows()
{
    // xdotool exits 1 when it finds none.
    const std::optional<QString> ids = x(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, kWindowTitle});
    return ids ? ids->split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

bool TestGuiUpdate::shot(const QString& window, const QString& name)
{
    const QString path = QDir(QStringLiteral(VEK_KEPT_DIR)).filePath(name + u".png"_s);
    QFile::remove(path);
    return x(u"import"_s, {u"-window"_s, window, path}).has_value() && QFile::exists(path);
}

QString TestGuiUpdate::diagnosis(const QString& what)
{
    QFile device(emulatorLog);
    QFile program(updaterLog);
    const QString deviceLog = device.open(QIODevice::ReadOnly) ? QString::fromUtf8(device.readAll()) : QString();
    const QString programLog = program.open(QIODevice::ReadOnly) ? QString::fromUtf8(program.readAll()) : QString();
    return what + u"\n--- the device's log (%1), last lines:\n"_s.arg(emulatorLog) + tail(deviceLog, 30)
        + u"\n--- the updater's trace (%1), last lines:\n"_s.arg(updaterLog) + tail(programLog, 40)
        + u"\n--- the JACK server, last lines:\n"_s + jack.logTail(20);
}

bool TestGuiUpdate::startDevice(Child& emulator, const QString& name, const QString& model,
                                const QString& mainVersion, const QString& flashFile)
{
    // Kept beside the screenshots for a look after a failure.
    const QDir kept(QStringLiteral(VEK_KEPT_DIR));
    emulatorLog = kept.filePath(name + u"-emulator.log"_s);
    updaterLog = kept.filePath(name + u"-updater.log"_s);
    QFile::remove(emulatorLog);
    emulator.setProcessEnvironment(env);
    // Logs go to files: a pipe nobody drains during a run would stall the writer.
    emulator.setStandardOutputFile(QProcess::nullDevice());
    emulator.setStandardErrorFile(QProcess::nullDevice());
    emulator.start(QStringLiteral(VEK_EMULATOR_PATH),
                   kQuickDevice
                       + QStringList{u"--model"_s, model, u"--main-version"_s, mainVersion, u"--flash-file"_s,
                                     flashFile, u"--log"_s, emulatorLog});
    if (!emulator.waitForStarted(kStartMs))
        return false;
    const auto presented = [&] {
        const QList<LogLine> log = readLog(emulatorLog);
        return std::any_of(log.begin(), log.end(), [](const LogLine& l) { return l.text.startsWith("ports presented"_L1); });
    };
    return waitFor(presented, kStartMs);
}

bool TestGuiUpdate::startUpdater(Child& program, bool quiet)
{
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(updaterLog); // the program's own trace
    program.start(QStringLiteral(VEK_UPDATER_PATH), quiet ? QStringList() : QStringList{u"-v"_s});
    return program.waitForStarted(kStartMs);
}

bool TestGuiUpdate::waitUntilVersionsShown(const Child& program)
{
    const auto versionsTold = [&] {
        return program.state() == QProcess::Running && !versionsAfter(readLog(emulatorLog), 0).isEmpty()
            && !updaterWindows().isEmpty();
    };
    if (!waitFor(versionsTold, kReadyMs))
        return false;
    QTest::qWait(kSettleMs);
    return true;
}

bool TestGuiUpdate::pressStart(const QString& window)
{
    // The device hears of it as the first message after the versions; a key
    // that came too early is pressed again.
    const qsizetype readyLines = readLog(emulatorLog).size();
    const auto heardOfStart = [&] {
        const QList<LogLine> log = readLog(emulatorLog);
        for (qsizetype i = readyLines; i < log.size(); ++i) {
            if (log[i].direction == "IN"_L1)
                return true;
        }
        return false;
    };
    for (int press = 0; press < kKeyPresses; ++press) {
        if (!x(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window}) || !x(u"xdotool"_s, {u"key"_s, u"Return"_s}))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kKeyAnswerMs) {
            QTest::qWait(kPollMs);
            if (heardOfStart())
                return true;
        }
    }
    return false;
}

bool TestGuiUpdate::readAfterRestart()
{
    const QList<LogLine> log = readLog(emulatorLog);
    const qsizetype restart = indexOfEvent(log, u"restarting"_s);
    return restart >= 0 && !versionsAfter(log, restart).isEmpty();
}

void TestGuiUpdate::startOnTheKeyboardUpdatesEachModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("quiet"); // without -v: nothing on stderr
    const QStringList models{u"MX"_s, u"ST"_s, u"RN"_s, u"LV"_s, u"KN"_s, u"BT"_s};
    const QStringList files = UpdateFixture::embeddedFiles();
    for (qsizetype i = 0; i < models.size(); ++i)
        QTest::newRow(qPrintable(u"VEK-"_s + models[i])) << models[i] << files[i] << false;
    QTest::newRow("VEK-LV without -v") << models[3] << files[3] << true;
}

void TestGuiUpdate::startOnTheKeyboardUpdatesEachModel()
{
    QFETCH(QString, model);
    QFETCH(QString, file);
    QFETCH(bool, quiet);
    const std::unique_ptr<UpdateFile> update = UpdateFixture::loadEmbedded(file);
    QVERIFY(update);
    const int slot = UpdateFixture::slotOf(*update);
    QCOMPARE(DeviceConfig::slotFor(model), slot);
    QString why;
    const QStringList expected = expectedMessages(*update, slot, &why);
    QVERIFY2(why.isEmpty(), qPrintable(u"the scripted update of the reference device failed: "_s + why));
    QString fileMain;
    for (const UFAreaData* area : update->data.areas) {
        if (area->areaName.compare("MAIN"_L1, Qt::CaseInsensitive) == 0)
            fileMain = u"MAIN="_s + area->version;
    }

    const QString flashFile = dir.filePath(model + u"-flash.bin"_s);

    // The updater of the model before left its output clients open at its end.
    QVERIFY2(jack.waitUntilCycling(kStartMs), "the JACK server does not run its cycles");
    QElapsedTimer clock;
    clock.start();
    const auto phase = [&](const char* what) { qInfo("%s after %lld ms", what, clock.elapsed()); };

    Child emulator;
    const QString name = quiet ? model + u"-quiet"_s : model;
    VERIFY_TOLD(startDevice(emulator, name, model, kDeviceMainVersion, flashFile),
                diagnosis(u"the emulator's ports did not appear"_s));
    phase("ports presented");

    Child program(SIGKILL);
    QVERIFY2(startUpdater(program, quiet), "vek-firmware-updater did not start");

    // Ready: the device told its versions and the window shows them. A message
    // box means the window reports an error instead.
    VERIFY_TOLD(waitUntilVersionsShown(program), diagnosis(u"the window did not get ready"_s));
    QStringList windows = updaterWindows();
    VERIFY_TOLD(windows.size() == 1, diagnosis(u"the window shows a message box before Start"_s));
    const QString window = windows.first();
    QCOMPARE(versionsAfter(readLog(emulatorLog), 0), (QStringList{u"BOOT=1.00"_s, u"MAIN="_s + kDeviceMainVersion}));
    QVERIFY2(shot(window, name + u"-ready"_s), "no screenshot of the ready window");
    phase("ready");

    // Start has the focus: Return presses it.
    VERIFY_TOLD(pressStart(window), diagnosis(u"Return did not start the update"_s));
    phase("started");

    // Finished: the device restarted and was asked its versions again. Any
    // message box on the way is an error the window reports.
    const auto over = [&] {
        return program.state() != QProcess::Running || updaterWindows().size() != 1 || readAfterRestart();
    };
    VERIFY_TOLD(waitFor(over, kUpdateMs), diagnosis(u"the update did not finish"_s));
    QTest::qWait(kSettleMs);
    windows = updaterWindows();
    if (windows.size() > 1)
        shot(windows.last(), name + u"-box"_s);
    VERIFY_TOLD(program.state() == QProcess::Running && windows == QStringList{window},
                diagnosis(u"the window reports an error (its box is kept as %1-box.png)"_s.arg(name)));
    VERIFY_TOLD(readAfterRestart(), diagnosis(u"the device was not asked its versions after the restart"_s));
    QVERIFY2(shot(window, name + u"-finished"_s), "no screenshot of the finished window");
    phase("finished");

    // Close has the focus now: Return closes the window and ends the program.
    QVERIFY(x(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window}));
    QVERIFY(x(u"xdotool"_s, {u"key"_s, u"Return"_s}));
    VERIFY_TOLD(program.waitForFinished(kStartMs), diagnosis(u"Return did not close the finished window"_s));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    phase("updater ended");
    emulator.stop();
    phase("closed");

    // What the device saw.
    const QList<LogLine> log = readLog(emulatorLog);
    QList<QByteArray> received;
    for (const LogLine& line : log) {
        if (line.direction == "IN"_L1)
            received.append(line.bytes());
    }
    const QStringList seen = distinctRuns(received);
    if (seen != expected) {
        qsizetype at = 0;
        while (at < std::min(seen.size(), expected.size()) && seen[at] == expected[at])
            ++at;
        QFAIL(qPrintable(u"the device's messages differ from the update's at message %1 of %2:\n  saw      %3\n  expected %4"_s
                             .arg(at + 1)
                             .arg(expected.size())
                             .arg(seen.value(at, u"(nothing)"_s).left(120), expected.value(at, u"(nothing)"_s).left(120))));
    }
    const qsizetype restart = indexOfEvent(log, u"restarting"_s);
    QVERIFY(restart >= 0);
    QVERIFY2(versionsAfter(log, restart).contains(fileMain), qPrintable(versionsAfter(log, restart).join(u' ')));
    QFile flash(flashFile);
    QVERIFY(flash.open(QIODevice::ReadOnly));
    const QByteArray written = flash.readAll();
    const QByteArray sectors = UpdateFixture::sectorData(*update);
    QCOMPARE(written.size(), sectors.size());
    QVERIFY2(written == sectors, "the device's flash differs from the update file");

    QFile trace(updaterLog);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArray told = trace.readAll();
    if (quiet)
        QCOMPARE(told, QByteArray());
    else
        QVERIFY(told.contains("\n---> request -- eCmd_UpdateDataTransmit"));
}

void TestGuiUpdate::signalsActAsTheCloseButton_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("when"); // "ready", "question" (the downgrade's, open) or "writing"
    QTest::newRow("SIGINT before Start") << int(SIGINT) << u"ready"_s;
    QTest::newRow("SIGTERM before Start") << int(SIGTERM) << u"ready"_s;
    // A box over the closed window would keep the process.
    QTest::newRow("SIGTERM while a question is open") << int(SIGTERM) << u"question"_s;
    QTest::newRow("SIGINT while writing, then after the end") << int(SIGINT) << u"writing"_s;
    QTest::newRow("SIGTERM while writing, then after the end") << int(SIGTERM) << u"writing"_s;
}

void TestGuiUpdate::signalsActAsTheCloseButton()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, when);
    const QString model = u"LV"_s;
    const std::unique_ptr<UpdateFile> update = UpdateFixture::loadEmbedded(UpdateFixture::embeddedFiles().value(3));
    QVERIFY(update && UpdateFixture::slotOf(*update) == DeviceConfig::slotFor(model));
    const QString name = u"signal-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const QString flashFile = dir.filePath(name + u"-flash.bin"_s);

    QVERIFY2(jack.waitUntilCycling(kStartMs), "the JACK server does not run its cycles");
    Child emulator;
    // Newer than the file's: the window asks before it offers the older one.
    const QString mainVersion = when == "question"_L1 ? u"9.99"_s : kDeviceMainVersion;
    VERIFY_TOLD(startDevice(emulator, name, model, mainVersion, flashFile),
                diagnosis(u"the emulator's ports did not appear"_s));
    Child program(SIGKILL);
    QVERIFY2(startUpdater(program), "vek-firmware-updater did not start");
    VERIFY_TOLD(waitUntilVersionsShown(program), diagnosis(u"the window did not get ready"_s));
    const auto send = [&] { return signalChild(program, signalNumber); };
    // As the close button: a normal end with 0, not death by the signal.
    const auto closedCleanly = [&] {
        return program.waitForFinished(kStartMs) && program.exitStatus() == QProcess::NormalExit
            && program.exitCode() == 0;
    };

    if (when != "writing"_L1) {
        const int expectedWindows = when == "question"_L1 ? 2 : 1;
        VERIFY_TOLD(updaterWindows().size() == expectedWindows,
                    diagnosis(u"the updater does not show %1 window(s)"_s.arg(expectedWindows)));
        QVERIFY(send());
        VERIFY_TOLD(closedCleanly(), diagnosis(u"the signal did not close the window"_s));
        QCOMPARE(indexOfEvent(readLog(emulatorLog), u"entering update mode"_s), -1);
        return;
    }

    const QStringList windows = updaterWindows();
    VERIFY_TOLD(windows.size() == 1, diagnosis(u"the window shows a message box before Start"_s));
    VERIFY_TOLD(pressStart(windows.first()), diagnosis(u"Return did not start the update"_s));
    const auto traceHas = [&](const QByteArray& text) {
        QFile trace(updaterLog);
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains(text);
    };
    VERIFY_TOLD(waitFor([&] { return traceHas("---> request -- eCmd_UpdateDataTransmit"); }, kUpdateMs),
                diagnosis(u"the update did not get to writing"_s));
    // Twice, apart: signals of one kind sent at once may arrive as one.
    for (int i = 0; i < 2; ++i) {
        VERIFY_TOLD(send(), diagnosis(u"a signal ended the window during the update"_s));
        QTest::qWait(kSettleMs);
    }
    VERIFY_TOLD(program.state() == QProcess::Running, diagnosis(u"a signal ended the window during the update"_s));
    // The refusal is said once in a box, however often it is asked for.
    VERIFY_TOLD(updaterWindows().size() == 2, diagnosis(u"the window shows no box, or more than one"_s));

    VERIFY_TOLD(waitFor([&] { return program.state() != QProcess::Running || readAfterRestart(); }, kUpdateMs),
                diagnosis(u"the update did not finish"_s));
    QTest::qWait(kSettleMs);
    // Over: the end closed the refusal's box, and the signal closes the window.
    VERIFY_TOLD(program.state() == QProcess::Running && updaterWindows().size() == 1,
                diagnosis(u"the refusal's box stayed open after the end of the update"_s));
    QVERIFY(send());
    VERIFY_TOLD(closedCleanly(), diagnosis(u"the signal did not close the window after the update"_s));

    QFile trace(updaterLog);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QCOMPARE(trace.readAll().count("vek-firmware-updater: Please wait until the update process is complete.\n"), 2);
    QFile flash(flashFile);
    QVERIFY(flash.open(QIODevice::ReadOnly));
    QVERIFY2(flash.readAll() == UpdateFixture::sectorData(*update), "the device's flash differs from the update file");
}

QTEST_GUILESS_MAIN(TestGuiUpdate)
#include "TestGuiUpdate.moc"
