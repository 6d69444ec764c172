// A whole update through vek-update against the emulator process, on each
// JACK server users run: jackd in its default asynchronous mode, and
// PipeWire's JACK server. The device shows its ports on new clients at every
// showing, so the server numbers their names ("...-01"). A VEK-KN that shows
// the names the ALSA sequencer gives a USB device is found and updated too.
#include "JackMidiBackend.h"
#include "JackServer.h"
#include "StoppedServer.h"
#include "VerifyTold.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
// A whole update of the scaled program with room for a loaded machine.
constexpr int kUpdateMs = 90000;
const QString kLvFile = u"vek_lv_main_v1.03.udf"_s;
const QString kKnFile = u"vek_kn_main_v1.00.udf"_s;

QString tail(const QString& fileName)
{
    constexpr qsizetype kLines = 80;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    return lines.mid(std::max<qsizetype>(0, lines.size() - kLines)).join(u'\n');
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopMs))
        process.kill();
    process.waitForFinished(kStopMs);
}

// A JACK server of the test's own with the emulated device on it, and the
// updater that a test starts against them.
class Rig
{
public:
    explicit Rig(JackServer::Kind kind) : server(kind) {}
    ~Rig()
    {
        stop(updater);
        stop(emulator);
    }

    // Starts the server and the device; false with the reason.
    bool start(const QStringList& device, QString* why)
    {
        if (!dir.isValid()) {
            *why = u"no temporary directory"_s;
            return false;
        }
        server.setSynchronous(false); // the mode most users run
        if (!server.start(why))
            return false;
        env = server.clientEnvironment();
        if (server.kind() == JackServer::Kind::Jackd)
            env.insert(u"XDG_RUNTIME_DIR"_s, dir.path()); // the updater's per-user directory, private here
        // The device stands in for hardware and is no code under test: a
        // sanitizer's report there would end the device, not fail the test.
        QProcessEnvironment deviceEnv = env;
        deviceEnv.insert(u"TSAN_OPTIONS"_s, u"report_bugs=0"_s);
        emulator.setProcessEnvironment(deviceEnv);
        emulator.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        emulator.setStandardOutputFile(QProcess::nullDevice());
        emulator.setStandardErrorFile(QProcess::nullDevice());
        emulator.start(QStringLiteral(VEK_EMULATOR_PATH),
                       device + QStringList{u"--entry-ms"_s, u"100"_s, u"--restart-ms"_s, u"100"_s, u"--new-clients"_s,
                                            u"--flash-file"_s, flash, u"--log"_s, deviceLog});
        if (!emulator.waitForStarted(kStartMs)) {
            *why = u"the emulator did not start"_s;
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!tail(deviceLog).contains(u"ports presented"_s) && waited.elapsed() < kStartMs)
            QTest::qWait(20);
        *why = tail(deviceLog);
        return tail(deviceLog).contains(u"ports presented"_s);
    }

    void startUpdater(const QStringList& arguments)
    {
        updater.setProcessEnvironment(env);
        updater.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        updater.start(QStringLiteral(VEK_UPDATE_SCALED_PATH), arguments + QStringList{u"--log"_s, trace});
    }

    // Until the updater has said `text` on stdout or stderr, or ended.
    bool waitForWords(const QString& text, int boundMs)
    {
        QElapsedTimer waited;
        waited.start();
        const auto told = [&] { return out.contains(text) || err.contains(text); };
        while (!told() && updater.state() != QProcess::NotRunning && waited.elapsed() < boundMs) {
            updater.waitForReadyRead(20);
            readOutput();
        }
        readOutput();
        return told();
    }

    // What the updater said, its trace and the device's log, for a failure message.
    QString story()
    {
        readOutput();
        return out + err + u"\nthe trace:\n"_s + tail(trace) + u"\nthe device:\n"_s + tail(deviceLog);
    }

    QTemporaryDir dir;
    JackServer server;
    QProcessEnvironment env;
    QProcess emulator;
    QProcess updater;
    const QString flash = dir.filePath(u"flash.bin"_s);
    const QString deviceLog = dir.filePath(u"device.log"_s);
    const QString trace = dir.filePath(u"trace.log"_s);
    QString out; // what the updater wrote to stdout so far
    QString err; // ... and to stderr

private:
    void readOutput()
    {
        out += QString::fromUtf8(updater.readAllStandardOutput());
        err += QString::fromUtf8(updater.readAllStandardError());
    }
};

const QStringList kLvDevice{u"--model"_s, u"LV"_s, u"--main-version"_s, u"1.00"_s};
// The end of the updater with a stopped server: the client's close waited
// for, and room for a loaded machine.
constexpr int kEndWithStoppedServerMs = int(platform::JackMidiBackend::kCloseWait.count()) + 3000;
// Longer than every bound above: the server is continued only after it.
constexpr int kStoppedMs = 20000;
} // namespace

class TestJackUpdate : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpdate_data();
    void wholeUpdate();
    void aStoppedServerIsLeftOutNotWaitedFor_data();
    void aStoppedServerIsLeftOutNotWaitedFor();
    void anInterruptEndsTheProgramWhileTheServerIsStopped();
    void aServerKilledDuringAnUpdateEndsItAndStartsAgain();
};

void TestJackUpdate::wholeUpdate_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("device"); // the emulator's device options
    QTest::addColumn<QString>("file");       // the update file it must end up holding
    QTest::addColumn<QString>("scheme");     // the naming scheme the trace must name
    QTest::newRow("jackd asynchronous") << int(JackServer::Kind::Jackd) << kLvDevice << kLvFile << u"catalogue"_s;
    QTest::newRow("PipeWire") << int(JackServer::Kind::PipeWire) << kLvDevice << kLvFile << u"catalogue"_s;
    QTest::newRow("jackd, ALSA names")
        << int(JackServer::Kind::Jackd)
        << QStringList{u"--model"_s, u"KN"_s, u"--main-version"_s, u"0.90"_s, u"--port-names"_s, u"alsa"_s}
        << kKnFile << u"ALSA"_s;
}

void TestJackUpdate::wholeUpdate()
{
    QFETCH(int, kind);
    QFETCH(QStringList, device);
    QFETCH(QString, file);
    QFETCH(QString, scheme);
    const auto serverKind = JackServer::Kind(kind);
    const QString needed = serverKind == JackServer::Kind::Jackd ? u"jackd"_s : u"pipewire"_s;
    if (QStandardPaths::findExecutable(needed).isEmpty())
        QSKIP(qPrintable(needed + u" is not installed"_s));
    Rig rig(serverKind);
    QString why;
    QVERIFY2(rig.start(device, &why), qPrintable(why));
    rig.startUpdater({u"update"_s, u"--yes"_s});
    QVERIFY(rig.updater.waitForStarted(kStartMs));
    const bool ended = rig.updater.waitForFinished(kUpdateMs);
    if (!ended)
        stop(rig.updater);
    const QString story = rig.story();
    const QString out = rig.out;
    VERIFY_TOLD(ended && rig.updater.exitCode() == 0, story);
    VERIFY_TOLD(out.trimmed().endsWith(u"Completed!"_s), story);
    // Found under its own names at the start, in update mode and after the restart.
    QFile traced(rig.trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QString traceText = QString::fromUtf8(traced.readAll());
    VERIFY_TOLD(traceText.count(u"recognised by the %1 names"_s.arg(scheme)) >= 3, story);
    stop(rig.emulator);
    QFile written(rig.flash);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const std::unique_ptr<UpdateFile> embedded = UpdateFixture::loadEmbedded(file);
    QVERIFY(embedded);
    QVERIFY(written.readAll() == UpdateFixture::sectorData(*embedded));
}

// A stopped (or hung) server holds no command long: the listing goes on
// without JACK after its bound, and says so. With ALSA's library pointed at
// an empty configuration JACK is the only system: none is left to look in.
void TestJackUpdate::aStoppedServerIsLeftOutNotWaitedFor_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("told"); // a line of stderr
    QTest::newRow("list") << QStringList{u"list"_s} << u"Error: No MIDI system could be opened."_s;
    QTest::newRow("check") << QStringList{u"check"_s} << u"Error: No MIDI system could be opened."_s;
}

void TestJackUpdate::aStoppedServerIsLeftOutNotWaitedFor()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, told);
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
    Rig rig(JackServer::Kind::Jackd);
    QString why;
    QVERIFY2(rig.server.start(&why), qPrintable(why));
    rig.env = rig.server.clientEnvironment();
    rig.env.insert(u"XDG_RUNTIME_DIR"_s, rig.dir.path());
    QFile emptyAlsa(QDir(rig.dir.path()).filePath(u"empty-alsa.conf"_s));
    QVERIFY(emptyAlsa.open(QIODevice::WriteOnly));
    emptyAlsa.close();
    rig.env.insert(u"ALSA_CONFIG_PATH"_s, emptyAlsa.fileName());
    const StoppedServer pause(rig.server.processId(), kStoppedMs);
    QVERIFY(pause.isStopped());
    QElapsedTimer held;
    held.start();
    rig.startUpdater(arguments);
    const int boundMs = int(platform::JackMidiBackend::kAnswerWait.count()) + kEndWithStoppedServerMs;
    const bool ended = rig.updater.waitForFinished(boundMs);
    const qint64 heldMs = held.elapsed();
    const QString story = rig.story() + u"\nheld %1 ms"_s.arg(heldMs);
    VERIFY_TOLD(ended && rig.updater.exitStatus() == QProcess::NormalExit, story);
    VERIFY_TOLD(rig.updater.exitCode() == 11, story); // no MIDI system
    const QStringList lines = rig.err.split(u'\n');
    VERIFY_TOLD(lines.contains(told), story);
    VERIFY_TOLD(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(u"  JACK: the server does not answer"_s); }),
                story);
}

// SIGTERM while the updater waits for the user's word, before anything is
// written, with the server stopped under its open client: the program ends,
// and does not wait for the server to close its client.
void TestJackUpdate::anInterruptEndsTheProgramWhileTheServerIsStopped()
{
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
    Rig rig(JackServer::Kind::Jackd);
    QString why;
    QVERIFY2(rig.start(kLvDevice, &why), qPrintable(why));
    rig.startUpdater({u"update"_s});
    VERIFY_TOLD(rig.waitForWords(u"Write the firmware now?"_s, kUpdateMs), rig.story());
    const StoppedServer pause(rig.server.processId(), kStoppedMs);
    QVERIFY(pause.isStopped());
    QElapsedTimer held;
    held.start();
    rig.updater.terminate();
    const bool ended = rig.updater.waitForFinished(kEndWithStoppedServerMs);
    const QString story = rig.story() + u"\nheld %1 ms"_s.arg(held.elapsed());
    VERIFY_TOLD(ended && rig.updater.exitStatus() == QProcess::NormalExit, story);
    VERIFY_TOLD(rig.updater.exitCode() == 10, story); // cancelled
}

// The server dies (as a crash ends it) while the firmware is written: the
// updater says it lost the device and ends; a server of the same name starts
// again, and takes clients.
void TestJackUpdate::aServerKilledDuringAnUpdateEndsItAndStartsAgain()
{
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
    Rig rig(JackServer::Kind::Jackd);
    QString why;
    QVERIFY2(rig.start(kLvDevice, &why), qPrintable(why));
    rig.startUpdater({u"update"_s, u"--yes"_s});
    VERIFY_TOLD(rig.waitForWords(u"Writing..."_s, kUpdateMs), rig.story());
    const QString name = rig.server.name();
    rig.server.kill();
    const bool ended = rig.updater.waitForFinished(kUpdateMs);
    const QString story = rig.story();
    VERIFY_TOLD(ended && rig.updater.exitStatus() == QProcess::NormalExit, story);
    VERIFY_TOLD(rig.updater.exitCode() != 0, story);
    stop(rig.emulator);
    QVERIFY2(rig.server.startAgain(&why), qPrintable(why));
    QCOMPARE(rig.server.name(), name);
    QProcess list;
    list.setProcessEnvironment(rig.env);
    list.start(QStringLiteral(VEK_UPDATE_SCALED_PATH), {u"list"_s});
    QVERIFY(list.waitForFinished(kStartMs));
    const QString listed = QString::fromUtf8(list.readAllStandardError());
    VERIFY_TOLD(list.exitCode() == 3 && !listed.contains(u"does not answer"_s), listed);
}

QTEST_GUILESS_MAIN(TestJackUpdate)
#include "TestJackUpdate.moc"
