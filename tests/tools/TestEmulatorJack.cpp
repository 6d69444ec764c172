// The vek-emulator program on a JACK server of the test's own: the port
// listing tool finds it by name, another process talks to it, a whole update
// runs through it, and a signal makes it release its ports and exit.
#include "CommandManager.h"
#include "EngineIds.h"
#include "JackServer.h"
#include "Midi.h"
#include "PortHostLink.h"
#include "ScriptedHost.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Matches the --model ST and --instance 3 that the emulator is started with.
const QString kPortName = QStringLiteral("Arvendale VEK-ST 3-1");
constexpr int kStartMs = 15000;
constexpr int kReplyMs = 5000;

// Reads lines of a running process until one contains text; bounded.
bool waitForLine(QProcess& process, const QString& text, int timeoutMs, QStringList* seen)
{
    QElapsedTimer timer;
    timer.start();
    // Also ends when the process does, so a failed start is noticed at once and can be tried
    // again.
    while (timer.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        // Waiting is needed only when no full line is buffered; the 50 ms slices let the time and
        // the process state be checked again.
        if (!process.canReadLine())
            process.waitForReadyRead(50);
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            *seen << line;
            // Returns at the first match and leaves later lines unread in the process, where
            // signalReleasesThePorts() can still find them.
            if (line.contains(text))
                return true;
        }
    }
    return false;
}

QString listPorts()
{
    QProcess ports;
    ports.start(QStringLiteral(VEK_PORTS_PATH), {});
    if (!ports.waitForFinished(kReplyMs)) {
        ports.kill();
        // Lets the killed tool finish before its QProcess goes out of scope.
        ports.waitForFinished(kReplyMs);
        return QString();
    }
    return QString::fromUtf8(ports.readAllStandardOutput());
}
} // namespace

class TestEmulatorJack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void portListingFindsTheDevice();
    void answersModelIdFromAnotherProcess();
    void commandManagerReadsTheVersions();
    void wholeUpdateThroughJack();
    void reopeningEndsWhenItsPortsAreOpen();
    void signalReleasesThePorts();

private:
    void stop(QProcess& process);

    // Members are destroyed in reverse order, so the emulator goes before the server and the
    // directory that holds its files.
    QTemporaryDir dir;
    JackServer jack;
    QProcess emulator;
    QStringList log;
};

void TestEmulatorJack::initTestCase()
{
    // A skip in initTestCase() skips the test functions as well.
    if (QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty())
        QSKIP("jackd is not installed");
    QVERIFY(dir.isValid());
    QString why;
    QVERIFY2(jack.start(&why), qPrintable(why));
    platform::setMidiBackends(platform::kMidiBackendSystem);
    const QProcessEnvironment env = jack.clientEnvironment();
    emulator.setProcessEnvironment(env);
    // waitForLine() reads standard output alone; merging lets it see lines from either channel.
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    // The server may need a moment before it takes clients: try a few times.
    QElapsedTimer timer;
    timer.start();
    bool up = false;
    // The limit governs when a new attempt may begin; one begun just before it still gets its own
    // full wait.
    while (!up && timer.elapsed() < kStartMs) {
        emulator.start(QStringLiteral(VEK_EMULATOR_PATH),
                       {QStringLiteral("--model"), QStringLiteral("ST"), QStringLiteral("--instance"), QStringLiteral("3"),
                        QStringLiteral("--entry-ms"), QStringLiteral("300"), QStringLiteral("--restart-ms"), QStringLiteral("300"),
                        QStringLiteral("--flash-file"), dir.filePath(QStringLiteral("flash.bin")),
                        QStringLiteral("--log"), dir.filePath(QStringLiteral("session.log"))});
        QVERIFY2(emulator.waitForStarted(kStartMs), "vek-emulator did not start");
        up = waitForLine(emulator, QStringLiteral("ports presented"), kStartMs, &log);
        if (!up) {
            stop(emulator);
            QTest::qWait(200);
        }
    }
    QVERIFY2(up, qPrintable(log.join('\n')));
}

void TestEmulatorJack::stop(QProcess& process)
{
    // Makes a second call harmless, as when cleanup follows the test that already ended the
    // emulator.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kReplyMs))
        process.kill();
    process.waitForFinished(kReplyMs);
}

void TestEmulatorJack::cleanupTestCase()
{
    // The emulator goes first, so that it can release its ports while the server still runs.
    stop(emulator);
    jack.stop();
    const QString session = qEnvironmentVariable("VEK_EMULATOR_SESSION_LOG");
    if (!session.isEmpty()) {
        // QFile::copy() does not overwrite, so a log from an earlier run has to be removed first.
        QFile::remove(session);
        QFile::copy(dir.filePath(QStringLiteral("session.log")), session);
    }
}

void TestEmulatorJack::portListingFindsTheDevice()
{
    QString listing;
    // Ports may be listed late, so the tool is run again until the name shows. The assignment
    // keeps the matching listing for the count below.
    QTRY_VERIFY_WITH_TIMEOUT((listing = listPorts()).contains(kPortName), kReplyMs);
    QCOMPARE(listing.count(kPortName) >= 2, true); // an input and an output
}

void TestEmulatorJack::answersModelIdFromAnotherProcess()
{
    PortHostLink link;
    QVERIFY(link.open(kPortName, kReplyMs));
    QByteArray reply;
    QVERIFY(ScriptedHost(&link).exchange(QByteArray::fromHex("F043303E1800000000F7"), 0x00, &reply, kReplyMs));
    // Byte 7 repeats the command, 00, and byte 8 is the model ID, 02, the same 2 that the whole
    // update checks. Comparing hex text makes a mismatch readable.
    QCOMPARE(reply.toHex(' '), QByteArray::fromHex("F043103E1800000002F7").toHex(' '));
}

void TestEmulatorJack::commandManagerReadsTheVersions()
{
    // The updater's own chain: port search by catalogue name, the request
    // built and paced out, the reply recognised, decoded and handed over.
    CommandManager manager;
    // Set up before the task starts, so that no signal is missed.
    QSignalSpy done(&manager, &CommandManager::commandDone);
    manager.setSearchName(kPortName);
    manager.startTask(eTask_VersionCheck);
    // Two signals are expected, in this order: the port search, then the version request.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, kReplyMs);
    QCOMPARE(done[0][0].toBool(), false);
    QCOMPARE(done[0][1].toInt(), int(eCmd_PortSearch));
    QCOMPARE(done[1][0].toBool(), false);
    QCOMPARE(done[1][1].toInt(), int(eCmd_VersionNumber));
    QCOMPARE(manager.getDeviceVersions().size(), 2);
    QCOMPARE(manager.getDeviceVersions()[0], (AreaVersion{QStringLiteral("BOOT"), QStringLiteral("1.00")}));
    QCOMPARE(manager.getDeviceVersions()[1], (AreaVersion{QStringLiteral("MAIN"), QStringLiteral("1.00")}));
    manager.closePorts();
}

void TestEmulatorJack::wholeUpdateThroughJack()
{
    const auto update = UpdateFixture::loadEmbedded(QStringLiteral("vek_st_main_v1.00.udf"));
    QVERIFY(update);
    PortHostLink link;
    QVERIFY(link.open(kPortName, kReplyMs));
    const ScriptedHost::Result r = ScriptedHost(&link).update(update->data);
    link.close();
    QVERIFY2(r.ok, qPrintable(r.failure));
    // JACK may drop a message now and then; the updater's retries cover it, so
    // it is reported rather than failed.
    if (r.timeouts > 0)
        qInfo("%d request(s) had to be repeated over JACK", r.timeouts);
    QCOMPARE(r.modelId, 2);
    // The emulator is still running, so the file must already hold the sectors when the update
    // ends, not just after an exit.
    QFile flash(dir.filePath(QStringLiteral("flash.bin")));
    QVERIFY(flash.open(QIODevice::ReadOnly));
    QVERIFY(flash.readAll() == UpdateFixture::sectorData(*update));
}

// Each time the device comes back (in update mode, then after its restart)
// its log says when the system shows its ports: after it began re-opening
// them, before any message reaches them. Benchmarks time the host's port
// search from there.
void TestEmulatorJack::reopeningEndsWhenItsPortsAreOpen()
{
    QFile file(dir.filePath(QStringLiteral("session.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const auto index = [&](const QString& text, qsizetype from) {
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (lines[i].contains(text))
                return i;
        }
        return qsizetype(-1);
    };
    qsizetype at = index(QStringLiteral("ports removed: ") + kPortName, 0);
    for (const QString& name : {QStringLiteral("Arvendale VEK Series 3-1"), kPortName}) {
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        const qsizetype presented = index(QStringLiteral("ports presented: ") + name, at);
        const qsizetype open = index(QStringLiteral("ports open: ") + name, at);
        const qsizetype firstIn = index(QStringLiteral(" IN "), at);
        QVERIFY2(presented >= 0 && open > presented && (firstIn < 0 || open < firstIn),
                 qPrintable(QStringLiteral("%1: presented at %2, open at %3, first message in at %4\n%5")
                                .arg(name).arg(presented).arg(open).arg(firstIn)
                                .arg(lines.mid(at, 12).join('\n'))));
        at = index(QStringLiteral("ports removed: ") + name, open);
    }
}

void TestEmulatorJack::signalReleasesThePorts()
{
    emulator.terminate(); // SIGTERM
    QVERIFY(emulator.waitForFinished(kReplyMs));
    // A SIGTERM left unhandled would show as CrashExit; a normal exit with code 0 means the
    // program caught it and ended by itself.
    QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(emulator.exitCode(), 0);
    QVERIFY(QString::fromUtf8(emulator.readAll()).contains(QStringLiteral("releasing the ports")));
    // The shorter text matches both the normal name and the update-mode name "Arvendale VEK
    // Series", so neither may remain.
    QTRY_VERIFY_WITH_TIMEOUT(!listPorts().contains(QStringLiteral("Arvendale VEK")), kReplyMs);
}

int main(int argc, char** argv)
{
    // Must exist before the test object and outlive it, since its processes and waits rely on Qt's
    // event handling.
    QCoreApplication app(argc, argv);
    TestEmulatorJack test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestEmulatorJack.moc"
