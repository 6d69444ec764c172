// vek-update as a user runs it: its own process, the emulator as another, on
// a JACK server of the test's own. The program runs with its real time-outs;
// the cases are chosen so that none waits longer than one request's.
#include "JackServer.h"
#include "Midi.h"
#include "SingleInstanceGuard.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
// The longest run: an update with its port searches and restart.
constexpr int kRunMs = 90000;
// Emulator ports stay away this long on entering update mode and restarting.
const QStringList kQuickDevice{u"--entry-ms"_s, u"300"_s, u"--restart-ms"_s, u"300"_s};

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The emulator as its own process; stopped with SIGTERM at the end of the scope.
class Emulator
{
public:
    Emulator(const QProcessEnvironment& env, const QString& flashFile)
        : flashFile(flashFile)
        , logFile(flashFile + u".log"_s)
    {
        process.setProcessEnvironment(env);
        // Its log goes to a file: a pipe nobody drains during a run would stall it.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    ~Emulator() { stop(); }

    bool start(const QStringList& arguments, QString* log)
    {
        QFile::remove(logFile);
        process.start(QStringLiteral(VEK_EMULATOR_PATH),
                      kQuickDevice + arguments + QStringList{u"--flash-file"_s, flashFile, u"--log"_s, logFile});
        if (!process.waitForStarted(kStartMs))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStartMs && process.state() == QProcess::Running) {
            QFile file(logFile);
            if (file.open(QIODevice::ReadOnly)) {
                *log = QString::fromUtf8(file.readAll());
                if (log->contains("ports presented"_L1))
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kStopMs))
            process.kill();
        process.waitForFinished(kStopMs);
    }

    QByteArray flash() const
    {
        QFile file(flashFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString flashFile;
    QString logFile;
    QProcess process;
};

// Waits (bounded) until the MIDI system shows no VEK port: a stopped
// device's ports may take a moment to go, and a new one must not meet them.
// The names still shown when it gives up.
QStringList vekPortsLeft()
{
    QStringList left;
    QElapsedTimer timer;
    timer.start();
    do {
        left.clear();
        for (const auto& ports : {platform::midiInList(), platform::midiOutList()}) {
            for (const platform::MidiPortInfo& port : ports) {
                if (port.name.contains("Arvendale"_L1))
                    left << port.name;
            }
        }
        if (left.isEmpty())
            break;
        QTest::qWait(100);
    } while (timer.elapsed() < kStartMs);
    return left;
}

QByteArray embeddedSectors(const QString& fileName)
{
    const std::unique_ptr<UpdateFile> file = UpdateFixture::loadEmbedded(fileName);
    return file ? UpdateFixture::sectorData(*file) : QByteArray();
}

} // namespace

class TestVekUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void usage_data();
    void usage();
    void listShowsEachDevice();
    void checkSaysWhatTheWindowSays();
    void updateWritesTheFile_data();
    void updateWritesTheFile();
    void recoversADeviceInUpdateMode();
    void portChoosesByText_data();
    void portChoosesByText();
    void errorReports_data();
    void errorReports();
    void anotherUpdaterRuns();
    void interruptDuringWritingIsRefused();
    void thirdInterruptAbandonsTheUpdate();
    void jsonLinesEndInOneFinalEvent_data();
    void jsonLinesEndInOneFinalEvent();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    bool startDevice(Emulator& device, const QStringList& arguments);
    QProcess* launch(const QStringList& arguments);
    // An update of a VEK-LV that has begun to write; null if it does not get there.
    QProcess* updaterWriting(Emulator& device, QString* out);
    Run finish(QProcess* process, int timeoutMs = kRunMs);
    Run run(const QStringList& arguments, const QByteArray& input = {});

    QTemporaryDir dir;
    QTemporaryDir runtimeDir; // the updaters' per-user directory, private to this test
    JackServer jack;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TestVekUpdate::initTestCase()
{
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
    QVERIFY(dir.isValid() && runtimeDir.isValid());
    QString why;
    QVERIFY2(jack.start(&why), qPrintable(why));
    platform::setMidiBackends(platform::kMidiBackendSystem);
    env = jack.clientEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
}

void TestVekUpdate::cleanupTestCase()
{
    jack.stop();
}

void TestVekUpdate::cleanup()
{
    for (const auto& p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(kStopMs);
        }
    }
    processes.clear();
    // A port that outlives its emulator is the server's business; the next
    // case may still meet it, so it is told.
    const QStringList left = vekPortsLeft();
    if (!left.isEmpty())
        qWarning("ports of a stopped emulator stay: %s", qPrintable(left.join(u", "_s)));
    QFile::remove(path(u"flash.bin"_s));
    QFile::remove(path(u"flash2.bin"_s));
}

bool TestVekUpdate::startDevice(Emulator& device, const QStringList& arguments)
{
    QString log;
    // The server may need a moment before it takes a new client: try twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (device.start(arguments, &log))
            return true;
        device.stop();
    }
    qWarning("emulator did not come up: %s", qPrintable(log));
    return false;
}

QProcess* TestVekUpdate::launch(const QStringList& arguments)
{
    processes.push_back(std::make_unique<QProcess>());
    QProcess* process = processes.back().get();
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(VEK_UPDATE_PATH), arguments);
    return process;
}

QProcess* TestVekUpdate::updaterWriting(Emulator& device, QString* out)
{
    // Slow blocks leave time to interrupt while writing.
    if (!startDevice(device, {u"--model"_s, u"LV"_s, u"--main-version"_s, u"1.00"_s, u"--delay"_s, u"7:20"_s}))
        return nullptr;
    QProcess* updater = launch({u"update"_s, u"--yes"_s});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kRunMs && updater->state() != QProcess::NotRunning) {
        updater->waitForReadyRead(50);
        *out += QString::fromUtf8(updater->readAllStandardOutput());
        if (out->contains(u"Writing..."_s))
            return updater;
    }
    qWarning("the update did not begin to write: %s", qPrintable(*out));
    return nullptr;
}

Run TestVekUpdate::finish(QProcess* process, int timeoutMs)
{
    Run r;
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished(kStopMs);
    }
    r.out = QString::fromUtf8(process->readAllStandardOutput());
    r.err = QString::fromUtf8(process->readAllStandardError());
    r.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    return r;
}

Run TestVekUpdate::run(const QStringList& arguments, const QByteArray& input)
{
    QProcess* process = launch(arguments);
    process->waitForStarted(kStartMs);
    process->write(input);
    process->closeWriteChannel();
    return finish(process);
}

void TestVekUpdate::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("no command") << QStringList{} << 2 << "name a command";
    QTest::newRow("unknown command") << QStringList{u"flash"_s} << 2 << "unknown command \"flash\"";
    QTest::newRow("unknown option") << QStringList{u"update"_s, u"--fast"_s} << 2 << "Unknown option 'fast'";
    QTest::newRow("update option on check") << QStringList{u"check"_s, u"--yes"_s} << 2 << "--yes is not an option of check";
    QTest::newRow("port on list") << QStringList{u"list"_s, u"--port"_s, u"VEK"_s} << 2 << "--port is not an option of list";
    QTest::newRow("log file cannot be made") << QStringList{u"check"_s, u"--log"_s, u"/nonexistent/dir/trace.log"_s} << 2
                                            << "cannot open the log file";
    QTest::newRow("help lists the exit codes") << QStringList{u"--help"_s} << 0 << " 8  the device has newer firmware";
}

void TestVekUpdate::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const Run r = run(arguments);
    QVERIFY2(r.exitCode == exitCode && (r.out + r.err).contains(says),
             qPrintable(u"exit code %1\n"_s.arg(r.exitCode) + r.out + r.err));
}

void TestVekUpdate::listShowsEachDevice()
{
    Emulator st(env, path(u"flash.bin"_s));
    Emulator kn(env, path(u"flash2.bin"_s));
    QVERIFY(startDevice(st, {u"--model"_s, u"ST"_s, u"--instance"_s, u"3"_s}));
    QVERIFY(startDevice(kn, {u"--model"_s, u"KN"_s, u"--update-mode"_s}));

    const Run r = run({u"list"_s});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QString st3 = lines.filter(u"Arvendale VEK-ST 3-1"_s).value(0);
    QVERIFY2(st3.startsWith(u"VEK-ST"_s) && st3.contains(u"JACK"_s) && st3.endsWith(u"normal"_s), qPrintable(r.out));
    const QString update = lines.filter(u"Arvendale VEK Series"_s).value(0);
    QVERIFY2(update.contains(u"update mode"_s), qPrintable(r.out));

    st.stop();
    kn.stop();
    QVERIFY(vekPortsLeft().isEmpty());
    const Run none = run({u"list"_s});
    QCOMPARE(none.exitCode, 3);
    QVERIFY(none.err.contains(u"Error: VEK is not detected."_s));
}

void TestVekUpdate::checkSaysWhatTheWindowSays()
{
    Emulator lv(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(lv, {u"--model"_s, u"LV"_s, u"--main-version"_s, u"1.00"_s}));
    const Run r = run({u"check"_s});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(u"Model: VEK-LV"_s), qPrintable(r.out));
    QVERIFY2(r.out.contains(u"1.00 -> V1.03"_s), qPrintable(r.out));
    QVERIFY2(r.out.trimmed().endsWith(u"New firmware is available."_s), qPrintable(r.out));
    QVERIFY(lv.flash().isEmpty()); // nothing written

    // The same device again: the guard and the ports were released.
    const Run again = run({u"check"_s});
    QCOMPARE(again.exitCode, 0);
}

void TestVekUpdate::updateWritesTheFile_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("VEK-LV 1.00 to 1.03") << "LV" << "vek_lv_main_v1.03.udf" << "1.00 -> V1.03" << "1.03";
    QTest::newRow("VEK-BT 1.00 to 1.02") << "BT" << "vek_bt_main_v1.02.udf" << "1.00 -> V1.02" << "1.02";
}

void TestVekUpdate::updateWritesTheFile()
{
    QFETCH(QString, model);
    QFETCH(QString, file);
    QFETCH(QString, before);
    QFETCH(QString, after);

    Emulator device(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(device, {u"--model"_s, model, u"--main-version"_s, u"1.00"_s}));
    const Run r = run({u"update"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // Not a terminal: one plain line per phase, in order.
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected{u"Firmware: "_s + before, u"Erasing..."_s, u"Writing..."_s, u"Rebooting..."_s,
                               u"Firmware: "_s + after, u"Completed!"_s};
    QCOMPARE(lines.mid(lines.indexOf(expected.first())), expected);
    QVERIFY(device.flash() == embeddedSectors(file));
    QFile trace(path(u"trace.log"_s));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QVERIFY(trace.readAll().contains("---> request -- eCmd_ChecksumNotify"));
}

void TestVekUpdate::recoversADeviceInUpdateMode()
{
    Emulator device(env, path(u"flash.bin"_s));
    // Left in update mode, its versions equal to the file's: written all the same.
    QVERIFY(startDevice(device, {u"--model"_s, u"KN"_s, u"--update-mode"_s}));
    const Run r = run({u"update"_s, u"--yes"_s});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(u"The device is in update mode"_s) && r.err.contains(u"Recovering"_s), qPrintable(r.err));
    QVERIFY2(r.out.trimmed().endsWith(u"Completed!"_s), qPrintable(r.out));
    QVERIFY(device.flash() == embeddedSectors(u"vek_kn_main_v1.00.udf"_s));
}

void TestVekUpdate::portChoosesByText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("no port") << "VEK-XY" << 3 << "no MIDI input port name contains \"VEK-XY\"";
    QTest::newRow("one port") << "vek-st 3" << 0 << "New firmware is available.";
    QTest::newRow("two ports") << "VEK-" << 2 << "is contained in several port names";
}

void TestVekUpdate::portChoosesByText()
{
    QFETCH(QString, text);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Emulator st(env, path(u"flash.bin"_s));
    Emulator rn(env, path(u"flash2.bin"_s));
    QVERIFY(startDevice(st, {u"--model"_s, u"ST"_s, u"--instance"_s, u"3"_s, u"--main-version"_s, u"0.90"_s}));
    QVERIFY(startDevice(rn, {u"--model"_s, u"RN"_s}));
    const Run r = run({u"check"_s, u"--port"_s, text});
    QVERIFY2(r.exitCode == exitCode && (r.out + r.err).contains(says),
             qPrintable(u"exit code %1\n"_s.arg(r.exitCode) + r.out + r.err));
    if (exitCode == 0)
        QVERIFY2(r.out.contains(u"Model: VEK-ST"_s), qPrintable(r.out));
}

void TestVekUpdate::errorReports_data()
{
    QTest::addColumn<QStringList>("device"); // empty: no device at all
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QStringList update{u"update"_s, u"--yes"_s};
    QTest::newRow("not detected") << QStringList{} << QStringList{u"check"_s} << 3
                                  << "Error: VEK is not detected.\nPlease check the connection and reboot this software.";
    QTest::newRow("lost: versions unanswered") << QStringList{u"--no-reply"_s, u"1:always"_s} << QStringList{u"check"_s} << 4
                                               << "Error: Communication with VEK was lost.\nPlease check the connection";
    QTest::newRow("invalid model") << QStringList{u"--model-id"_s, u"7"_s} << QStringList{u"check"_s} << 5
                                   << "Error: Invalid model ID detected.";
    QTest::newRow("corrupted: model without firmware") << QStringList{u"--model-id"_s, u"0"_s} << QStringList{u"check"_s} << 6
                                                       << "Error: Update data is corrupted.";
    QTest::newRow("update failed: blocks refused") << QStringList{u"--main-version"_s, u"0.90"_s, u"--ng"_s, u"7:always"_s}
                                                   << update << 7 << "Error: Update failed.\nPlease check the connection";
    QTest::newRow("downgrade refused") << QStringList{u"--main-version"_s, u"1.05"_s} << update << 8
                                       << "Downgrade refused";
    QTest::newRow("not confirmed") << QStringList{u"--main-version"_s, u"0.90"_s} << QStringList{u"update"_s} << 10
                                   << "Cancelled: nothing was written.";
}

void TestVekUpdate::errorReports()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Emulator emulator(env, path(u"flash.bin"_s));
    if (!device.isEmpty())
        QVERIFY(startDevice(emulator, QStringList{u"--model"_s, u"ST"_s} + device));
    const Run r = run(arguments);
    QVERIFY2(r.exitCode == exitCode && r.err.contains(says),
             qPrintable(u"exit code %1\n"_s.arg(r.exitCode) + r.out + r.err));
}

void TestVekUpdate::anotherUpdaterRuns()
{
    SingleInstanceGuard other(QDir(runtimeDir.path()).filePath(u"vek-firmware-updater"_s));
    QVERIFY(QDir().mkpath(other.directory()));
    QCOMPARE(other.claim(), SingleInstanceGuard::Claim::Acquired);
    const Run r = run({u"check"_s});
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains(u"another VEK Firmware Updater (window or command line) is running"_s), qPrintable(r.err));
}

void TestVekUpdate::interruptDuringWritingIsRefused()
{
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterWriting(device, &out);
    QVERIFY(updater);
    ::kill(pid_t(updater->processId()), SIGINT);
    const Run r = finish(updater);
    QVERIFY2(r.exitCode == 0, qPrintable(out + r.out + r.err));
    QVERIFY2(r.err.contains(u"Please wait until the update process is complete."_s), qPrintable(r.err));
    QVERIFY(r.out.trimmed().endsWith(u"Completed!"_s));
    QVERIFY(device.flash() == embeddedSectors(u"vek_lv_main_v1.03.udf"_s));
}

void TestVekUpdate::thirdInterruptAbandonsTheUpdate()
{
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterWriting(device, &out);
    QVERIFY(updater);
    // Apart: signals of one kind sent at once may arrive as one.
    for (int i = 0; i < 3; ++i) {
        ::kill(pid_t(updater->processId()), SIGINT);
        QTest::qWait(300);
    }
    const Run r = finish(updater, kStopMs * 2);
    QCOMPARE(r.exitCode, 10);
    QVERIFY2(r.err.contains(u"the device stays in update mode. Run \"vek-update update\" to recover it."_s), qPrintable(r.err));
}

void TestVekUpdate::jsonLinesEndInOneFinalEvent_data()
{
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("update") << QStringList{u"--model"_s, u"BT"_s, u"--main-version"_s, u"1.00"_s} << "done"
                            << QStringList{u"found"_s, u"identified"_s, u"versions"_s, u"phase"_s, u"progress"_s};
    QTest::newRow("no device") << QStringList{} << "error" << QStringList{};
}

void TestVekUpdate::jsonLinesEndInOneFinalEvent()
{
    QFETCH(QStringList, device);
    QFETCH(QString, final);
    QFETCH(QStringList, events);

    Emulator emulator(env, path(u"flash.bin"_s));
    if (!device.isEmpty())
        QVERIFY(startDevice(emulator, device));
    const Run r = run({u"update"_s, u"--yes"_s, u"--json"_s});
    QStringList seen;
    int finals = 0;
    int lastProgress = -1;
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        const QString event = object.value(u"event"_s).toString();
        QVERIFY2(!event.isEmpty(), qPrintable(line));
        QCOMPARE(finals, 0); // nothing after the final event
        if (event == "done"_L1 || event == "error"_L1) {
            ++finals;
            QCOMPARE(event, final);
            QCOMPARE(object.value(u"code"_s).toInt(), r.exitCode);
        }
        if (event == "progress"_L1) {
            QVERIFY(object.value(u"blocks"_s).toInt() > lastProgress);
            lastProgress = object.value(u"blocks"_s).toInt();
            QCOMPARE(object.value(u"total"_s).toInt(), 160);
        }
        seen << event;
    }
    QCOMPARE(finals, 1);
    for (const QString& event : events)
        QVERIFY2(seen.contains(event), qPrintable(seen.join(u' ')));
    if (final == "done"_L1)
        QCOMPARE(lastProgress, 160);
}

QTEST_GUILESS_MAIN(TestVekUpdate)
#include "TestVekUpdate.moc"
