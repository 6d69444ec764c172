// The updater itself, started as separate processes that share one private
// runtime directory: a later copy hands over and ends, the running one comes
// to the front. What each process did is read from its debug output.
#include "SingleInstanceGuard.h"
#include "SignalChild.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QByteArray kListening = "Updater instance: listening at";
const QByteArray kRaised = "Updater: brought to the front for a later copy, argument";
const QByteArray kAnotherUpdater = "vek-firmware-updater: Error: Another VEK Firmware Updater is running";
const QByteArray kNoLock = "vek-firmware-updater: Error: Cannot make sure that no other updater runs";

// One updater process with its debug output collected.
class Updater
{
public:
    // `more`: further variables, over those set here.
    Updater(const QString& runtimeDir, const QStringList& arguments, bool withDisplay = true,
            const QProcessEnvironment& more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // A copy that tried to make a window would fail to load this platform and abort.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   withDisplay ? QStringLiteral("offscreen") : QStringLiteral("no-such-platform"));
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        // What each copy did is read from its trace.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vek.trace.debug=true"));
        env.insert(more);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(VEK_UPDATER_PATH), arguments);
    }

    // The running copy does not end by itself in these tests, so a test that returns early on a
    // failed check still has its process killed and reaped here.
    ~Updater()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    // Waits until the debug output holds `text` after `from`; the offset past it, or -1.
    qsizetype waitFor(const QByteArray& text, qsizetype from = 0)
    {
        // One deadline covers the whole loop, so a process that keeps writing other lines cannot
        // extend the wait.
        const QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            // Reading comes before the state check, so the last lines of a process that has just
            // ended are still searched. Appending to `output` also lets a text split over two
            // reads be found.
            output += process.readAllStandardError();
            const qsizetype at = output.indexOf(text, from);
            if (at >= 0)
                return at + text.size();
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return -1;
            // Besides waiting for data, this lets QProcess notice that the process has ended,
            // which the next pass sees in state().
            process.waitForReadyRead(int(deadline.remainingTime()));
        }
    }

    bool finishedCleanly()
    {
        // waitForFinished() also returns false for a process that has already ended, so its result
        // is ignored and the state is checked afterwards.
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(kWaitMs);
        output += process.readAllStandardError();
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QProcess process;
    QByteArray output;
};


} // namespace

class TestUpdaterInstances : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void laterCopyBringsTheRunningOneToFront_data();
    void laterCopyBringsTheRunningOneToFront();
    void malformedBlockChangesNothing_data();
    void malformedBlockChangesNothing();
    void refusedWithABox_data();
    void refusedWithABox();
    void crashedCopyLeavesNoBlockingLock();
    void copiesStartedTogetherLeaveOneRunning();

private:
    // Starts the first copy and waits until it serves later ones.
    std::unique_ptr<Updater> startFirst();
    QString serverPath() const;

    std::unique_ptr<QTemporaryDir> m_runtime;
};

void TestUpdaterInstances::init()
{
    // Runs before each data row as well as each test. Replacing the pointer deletes the previous
    // directory, so no lock or socket passes from one row to the next.
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    QVERIFY(QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

std::unique_ptr<Updater> TestUpdaterInstances::startFirst()
{
    // Waiting for the listening line fixes the roles: a second copy started any earlier could
    // become the running one. Failure is reported as nullptr because QVERIFY cannot be used in a
    // function that returns a value, so callers must check the result.
    auto first = std::make_unique<Updater>(m_runtime->path(), QStringList());
    if (first->waitFor(kListening) < 0) {
        qWarning("first copy never listened: %s", first->output.constData());
        return nullptr;
    }
    return first;
}

QString TestUpdaterInstances::serverPath() const
{
    // The path is worked out in the test process, so the variable must briefly name the same
    // directory the updaters were given. Updater sets its own value for each child and does not
    // depend on this one.
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
    const QString path = SingleInstanceGuard(SingleInstanceGuard::defaultDirectory()).serverPath();
    qunsetenv("XDG_RUNTIME_DIR");
    return path;
}

void TestUpdaterInstances::laterCopyBringsTheRunningOneToFront_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("handedOver");
    // The expected text includes its quotes. The closing one makes the prefix comparison exact:
    // "-x" in quotes would not match a handed-over "-xy".
    QTest::newRow("no argument") << QStringList() << QByteArray("\"\"");
    QTest::newRow("empty first argument") << QStringList{QString()} << QByteArray("\"\"");
    QTest::newRow("only the first of two") << QStringList{"-x", "y"} << QByteArray("\"-x\"");
}

void TestUpdaterInstances::laterCopyBringsTheRunningOneToFront()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, handedOver);

    auto first = startFirst();
    QVERIFY(first);

    Updater later(m_runtime->path(), arguments, false);
    QVERIFY2(later.finishedCleanly(), later.output.constData());

    const qsizetype raised = first->waitFor(kRaised);
    QVERIFY2(raised >= 0, first->output.constData());
    QVERIFY(first->output.mid(raised).trimmed().startsWith(handedOver));
    QCOMPARE(first->process.state(), QProcess::Running);
}

void TestUpdaterInstances::malformedBlockChangesNothing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("N = 0") << QByteArray(4, '\0');
    // The explicit size is needed because the text holds zero bytes. Read low byte first, ff ff 00
    // 00 gives N = 65535.
    QTest::newRow("N over 4096") << QByteArray("\xff\xff\0\0-x\0", 7);
    // N = 2 matches the two bytes that follow, "-x", but neither of them is zero.
    QTest::newRow("no zero byte") << QByteArray("\x02\0\0\0-x", 6);
}

void TestUpdaterInstances::malformedBlockChangesNothing()
{
    QFETCH(QByteArray, message);

    auto first = startFirst();
    QVERIFY(first);

    QLocalSocket peer;
    peer.connectToServer(serverPath());
    QVERIFY(peer.waitForConnected(kWaitMs));
    // As a later copy: the block goes after the greeting.
    QVERIFY(peer.waitForReadyRead(kWaitMs));
    QCOMPARE(peer.read(1), QByteArray(1, SingleInstanceGuard::kGreeting));
    peer.write(message);
    QVERIFY(peer.waitForBytesWritten(kWaitMs));
    peer.disconnectFromServer();

    QVERIFY2(first->waitFor("Updater instance: dropped a message") >= 0, first->output.constData());
    QVERIFY(!first->output.contains(kRaised));
    // Still the one running copy, still serving.
    Updater later(m_runtime->path(), {"-x"}, false);
    QVERIFY(later.finishedCleanly());
    QVERIFY2(first->waitFor(kRaised) >= 0, first->output.constData());
}

void TestUpdaterInstances::refusedWithABox_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("signalNumber"); // closes the box, as its user would
    QTest::addColumn<QByteArray>("told");
    // vek-update holds the lock and takes no hand-over.
    QTest::newRow("a command line run") << u"command line"_s << SIGTERM << kAnotherUpdater;
    // Stopped in its terminal: its socket takes the connection, nobody reads it.
    QTest::newRow("a stopped window") << u"stopped window"_s << SIGINT << kAnotherUpdater;
    // No directory of the user's own for the lock: another copy cannot be ruled out.
    QTest::newRow("no private directory") << u"none"_s << SIGTERM << kNoLock;
}

void TestUpdaterInstances::refusedWithABox()
{
    QFETCH(QString, holder);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, told);

    std::unique_ptr<SingleInstanceGuard> commandLine;
    std::unique_ptr<Updater> window;
    QString runtime = m_runtime->path();
    QProcessEnvironment nowhere;
    if (holder == "none"_L1) {
        // Without a runtime directory Qt makes a stand-in in the temporary
        // directory, which it takes as "/" when that does not exist: /proc
        // takes no directory, even from root. The cache lies under a plain file.
        QFile plain(m_runtime->filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        runtime.clear();
        nowhere.insert(u"TMPDIR"_s, u"/proc"_s);
        nowhere.insert(u"XDG_CACHE_HOME"_s, plain.fileName() + u"/cache"_s);
    } else if (holder == "command line"_L1) {
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
        commandLine = std::make_unique<SingleInstanceGuard>(SingleInstanceGuard::defaultDirectory());
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(commandLine->claim(), SingleInstanceGuard::Claim::Acquired);
    } else {
        window = startFirst();
        QVERIFY(window);
        QVERIFY(signalChild(window->process, SIGSTOP));
    }

    Updater later(runtime, {u"-x"_s}, true, nowhere);
    const qsizetype said = later.waitFor(told);
    if (window)
        signalChild(window->process, SIGCONT);
    QVERIFY2(said >= 0, later.output.constData());
    // The box waits for its user; the signal is the user's close.
    QVERIFY2(!later.process.waitForFinished(500), later.output.constData());
    QVERIFY(signalChild(later.process, signalNumber));
    QVERIFY(later.process.waitForFinished(kWaitMs));
    QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.process.exitCode(), 9);

    if (window) {
        // Back, it is not raised for the copy that has already said why it does not run.
        QVERIFY2(window->waitFor("Updater instance: dropped a later copy: gone before it was greeted") >= 0,
                 window->output.constData());
        QVERIFY(!window->output.contains(kRaised));
        QCOMPARE(window->process.state(), QProcess::Running);
    }
}

void TestUpdaterInstances::crashedCopyLeavesNoBlockingLock()
{
    auto crashed = startFirst();
    QVERIFY(crashed);
    // kill() gives the process no chance to clean up, and the check on the server path confirms
    // that the socket really was left behind.
    crashed->process.kill();
    QVERIFY(crashed->process.waitForFinished(kWaitMs));
    QVERIFY(QFile::exists(serverPath()));

    // Takes over the lock and the socket left behind.
    auto next = startFirst();
    QVERIFY(next);
    Updater later(m_runtime->path(), {}, false);
    QVERIFY(later.finishedCleanly());
    QVERIFY2(next->waitFor(kRaised) >= 0, next->output.constData());
}

void TestUpdaterInstances::copiesStartedTogetherLeaveOneRunning()
{
    for (int round = 0; round < 3; ++round) {
        Updater a(m_runtime->path(), {"-a"});
        Updater b(m_runtime->path(), {"-b"});
        QVERIFY(a.process.waitForStarted(kWaitMs) && b.process.waitForStarted(kWaitMs));

        // Exactly one ends at once, having handed over; the other comes to the front.
        QDeadlineTimer deadline(kWaitMs);
        while (a.process.state() == QProcess::Running && b.process.state() == QProcess::Running
               && !deadline.hasExpired())
            QTest::qWait(20);
        Updater& ended = a.process.state() == QProcess::Running ? b : a;
        Updater& running = &ended == &a ? b : a;
        QVERIFY2(ended.finishedCleanly(), ended.output.constData());
        const qsizetype raised = running.waitFor(kRaised);
        QVERIFY2(raised >= 0, (running.output + "\n--- the copy that ended:\n" + ended.output).constData());
        const QByteArray expected = &ended == &a ? "\"-a\"" : "\"-b\"";
        QVERIFY(running.output.mid(raised).trimmed().startsWith(expected));
        QCOMPARE(running.process.state(), QProcess::Running);

        running.process.kill();
        QVERIFY(running.process.waitForFinished(kWaitMs));
    }
}

// Gives the test a QCoreApplication, enough for the event loop, so the test process itself needs
// no display.
QTEST_GUILESS_MAIN(TestUpdaterInstances)
#include "TestUpdaterInstances.moc"
