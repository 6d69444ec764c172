/*
 * Checks that one guard at a time holds a directory and that a later copy passes its argument to
 * the holder instead of running. The holder keeps a lock and listens on a local socket; the later
 * copy connects, waits for a greeting byte, sends one message and gets HandedOver, upon which the
 * holder emits activationRequested. The holder is served by the test thread's event loop, so
 * handOver() runs the later copy on a second thread while it turns that loop, and openPeer() plays
 * single, often misbehaving, peers. Every test has its own temporary directory, and the time
 * scale, which is shared by the process, is set back around each.
 */
#include "ArgumentBlock.h"
#include "SingleInstanceGuard.h"
#include "Timing.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

using Claim = SingleInstanceGuard::Claim;

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(SingleInstanceGuard::Claim)

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// Used as a mask: if anything remains after combining it with a directory's permissions, the group
// or others have access.
constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// A peer that connects to `guard` and sends `bytes`, leaving the connection
// open; when it sends, it has waited for the greeting, as a later copy does.
std::unique_ptr<QLocalSocket> openPeer(const SingleInstanceGuard& guard, const QByteArray& bytes = {})
{
    // A null result means that the connection or the greeting failed, so callers have to check it.
    // Without bytes the peer is returned as soon as it is connected, before the guard has
    // necessarily noticed it.
    auto peer = std::make_unique<QLocalSocket>();
    peer->connectToServer(guard.serverPath());
    if (!peer->waitForConnected(5000))
        return nullptr;
    if (!bytes.isEmpty()) {
        // The guard greets from this thread's loop.
        if (!QTest::qWaitFor([&] { return peer->bytesAvailable() > 0; }, 5000)
            || peer->read(1) != QByteArray(1, SingleInstanceGuard::kGreeting))
            return nullptr;
        // The write is only buffered until the wait pushes it out; the caller may not turn the
        // event loop right away.
        peer->write(bytes);
        peer->waitForBytesWritten(5000);
    }
    return peer;
}

// A later copy, on a thread of its own as it would be in its own process,
// while this thread's loop serves the running guard.
Claim handOver(const QString& directory, const QByteArray& argument)
{
    // The launch policy matters: a deferred call would never report ready, and the loop below
    // would not end. The values are captured by copy, and the guard is created, used and destroyed
    // on the one thread.
    std::future<Claim> claimed = std::async(std::launch::async, [directory, argument] {
        return SingleInstanceGuard(directory).claimOrHandOver(argument);
    });
    // claimOrHandOver has bounds of its own.
    while (claimed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The result is ready by now, so this does not block the loop that the holder depends on.
    return claimed.get();
}

} // namespace

// Each test function, and each row of one, runs between init() and cleanup().
class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void directoryIsPrivate_data();
    void directoryIsPrivate();
    void oneHolderAtATime();
    void handsOverArgument_data();
    void handsOverArgument();
    void malformedMessagesAreDropped_data();
    void malformedMessagesAreDropped();
    void silentPeerIsDropped();
    void copyGoneBeforeTheGreetingIsNotRaised();
    void silentPeersDoNotBlockOthers();
    void unansweringHolderEndsTheHandOver_data();
    void unansweringHolderEndsTheHandOver();
    void successorTakesOver();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSingleInstanceGuard::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::setPermissions(m_dir->path(), kOwnerOnly));
    platform::setTimeScale(1.0);
}

void TestSingleInstanceGuard::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so neither the redirected directories nor a
    // shortened time scale reach the next one.
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");
    platform::setTimeScale(1.0);
    m_dir.reset();
}

void TestSingleInstanceGuard::directoryIsPrivate_data()
{
    QTest::addColumn<QString>("existing");   // "", "open" (mode 0755) or "link"
    QTest::addColumn<QString>("expected");   // "run" or "cache": under which base it ends up
    QTest::newRow("made") << QString() << QStringLiteral("run");
    QTest::newRow("left open by someone") << QStringLiteral("open") << QStringLiteral("run");
    QTest::newRow("a symbolic link: the cache instead") << QStringLiteral("link") << QStringLiteral("cache");
}

void TestSingleInstanceGuard::directoryIsPrivate()
{
    QFETCH(QString, existing);
    QFETCH(QString, expected);

    const QString runtime = m_dir->filePath(QStringLiteral("run"));
    // Mode 0700 is what Qt expects of a runtime directory.
    QVERIFY(QDir().mkdir(runtime, kOwnerOnly));
    const QString ours = runtime + QStringLiteral("/vek-firmware-updater");
    const QString cache = m_dir->filePath(QStringLiteral("cache"));
    if (existing == QLatin1String("open")) {
        QVERIFY(QDir().mkdir(ours));
        // Set explicitly, as the mode that mkdir() gives depends on the process's umask.
        QVERIFY(QFile::setPermissions(ours, kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::ExeOther));
    } else if (existing == QLatin1String("link")) {
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        // The link takes the very place where the guard would put its directory and leads to an
        // existing one. It must not be followed, hence the fallback to the cache.
        QVERIFY(QFile::link(elsewhere, ours));
    }

    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    if (QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) != runtime)
        QSKIP("Qt does not take the runtime directory from XDG_RUNTIME_DIR on this system (Windows)");
    const QString directory = SingleInstanceGuard::defaultDirectory();
    QCOMPARE(directory, (expected == QLatin1String("run") ? runtime : cache) + QStringLiteral("/vek-firmware-updater"));
    const QFileInfo info(directory);
    QVERIFY(info.isDir());
    // The row that starts with mode 0755 passes only if defaultDirectory() took the rights of
    // group and others away: 0755 masked with 0077 would leave 0055.
    QCOMPARE(info.permissions() & kOthers, QFile::Permissions());
}

void TestSingleInstanceGuard::oneHolderAtATime()
{
    // Held by pointer so that it can be destroyed halfway through, which is what releases the
    // lock.
    auto first = std::make_unique<SingleInstanceGuard>(m_dir->path());
    SingleInstanceGuard second(m_dir->path());
    QCOMPARE(first->claim(), Claim::Acquired);
    // Claiming again while holding the lock is harmless and gives the same answer.
    QCOMPARE(first->claim(), Claim::Acquired);
    QCOMPARE(second.claim(), Claim::Running);
    QVERIFY(!second.holdsLock());

    first.reset();
    // A guard that was refused can try again; the earlier Running is not remembered.
    QCOMPARE(second.claim(), Claim::Acquired);

    SingleInstanceGuard nowhere(m_dir->filePath(QStringLiteral("missing/dir")));
    // The lock file cannot be created in a directory that does not exist. That is told apart from
    // a lock held by another copy.
    QCOMPARE(nowhere.claim(), Claim::Failed);
}

void TestSingleInstanceGuard::handsOverArgument_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("none") << QByteArray() << QByteArray();
    QTest::newRow("option") << QByteArray("-x") << QByteArray("-x");
    // These bytes are not valid UTF-8, so they arrive unchanged only if the argument is never
    // converted to text on the way.
    QTest::newRow("8-bit bytes") << QByteArray("\xe9t\xe9") << QByteArray("\xe9t\xe9");
    // Still brought to the front; the argument is not carried.
    QTest::newRow("too long") << QByteArray(5000, 'a') << QByteArray();
}

void TestSingleInstanceGuard::handsOverArgument()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, received);

    SingleInstanceGuard running(m_dir->path());
    // With no holder present claimOrHandOver() takes the lock just as claim() does, and there is
    // nobody to send the argument to.
    QCOMPARE(running.claimOrHandOver({}), Claim::Acquired);
    QVERIFY(running.listen());
    QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

    QCOMPARE(handOver(m_dir->path(), argument), Claim::HandedOver);
    // Handing over must not cost the running guard its lock.
    QCOMPARE(SingleInstanceGuard(m_dir->path()).claim(), Claim::Running);
    // The later copy may be finished before the holder has read the message, so the loop has to go
    // on turning until the signal comes.
    QTRY_COMPARE_WITH_TIMEOUT(activations.size(), 1, 5000);
    QCOMPARE(activations.at(0).at(0).toByteArray(), received);
}

void TestSingleInstanceGuard::malformedMessagesAreDropped_data()
{
    QTest::addColumn<QByteArray>("message");
    // A message is a four-byte length N, lowest byte first, then N bytes of which the last is NUL.
    // This one stops after two bytes of the length. The sizes are passed explicitly because the
    // literals contain NULs.
    QTest::newRow("short header") << QByteArray("\x03\0", 2);
    // N counts the closing NUL, so zero leaves no room even for an empty argument.
    QTest::newRow("N = 0") << QByteArray(4, '\0');
    // The bytes 01 10 00 00 read as 0x1001, which is 4097. The 4096 letters and the NUL match that
    // length, so the size alone is the reason to drop it.
    QTest::newRow("N = 4097") << QByteArray("\x01\x10\0\0", 4) + QByteArray(4096, 'a') + '\0';
    // Announces nine bytes and delivers three.
    QTest::newRow("truncated") << QByteArray("\x09\0\0\0-r\0", 7);
    // The length of two is right, but the second byte is "r" and not NUL.
    QTest::newRow("not terminated") << QByteArray("\x02\0\0\0-r", 6);
    QTest::newRow("beyond the longest message") << QByteArray(3 * argumentblock::kMaxMessageSize, '\x01');
}

void TestSingleInstanceGuard::malformedMessagesAreDropped()
{
    QFETCH(QByteArray, message);

    SingleInstanceGuard running(m_dir->path());
    QCOMPARE(running.claim(), Claim::Acquired);
    QVERIFY(running.listen());
    QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

    auto peer = openPeer(running, message);
    QVERIFY(peer);
    // Ends the stream, so that an incomplete message is known to be incomplete and no time-out has
    // to pass.
    peer->disconnectFromServer();
    // The server closes its end of a dropped peer; then a good message still gets through.
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QLocalSocket::UnconnectedState, 5000);

    QCOMPARE(handOver(m_dir->path(), "after"), Claim::HandedOver);
    // Exactly one activation, carrying "after", shows that the malformed message raised none.
    QTRY_COMPARE_WITH_TIMEOUT(activations.size(), 1, 5000);
    QCOMPARE(activations.at(0).at(0).toByteArray(), QByteArray("after"));
}

void TestSingleInstanceGuard::silentPeerIsDropped()
{
    platform::setTimeScale(0.01);
    SingleInstanceGuard running(m_dir->path());
    QCOMPARE(running.claim(), Claim::Acquired);
    QVERIFY(running.listen());
    QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

    // Silent, and half a message: both stay open until the server ends them.
    auto silent = openPeer(running);
    // The length says three, but only the "-" follows.
    auto half = openPeer(running, QByteArray("\x03\0\0\0-", 5));
    QVERIFY(silent && half);
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QLocalSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(half->state(), QLocalSocket::UnconnectedState, 5000);
    QCOMPARE(activations.size(), 0);
}

void TestSingleInstanceGuard::copyGoneBeforeTheGreetingIsNotRaised()
{
    SingleInstanceGuard running(m_dir->path());
    QCOMPARE(running.claim(), Claim::Acquired);
    QVERIFY(running.listen());
    QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

    // A later copy that stopped waiting while this loop did not turn (a
    // stopped or busy holder): it has since shown its own refusal.
    {
        QLocalSocket gone;
        gone.connectToServer(running.serverPath());
        QVERIFY(gone.waitForConnected(5000));
        // The loop has not turned since the connection was made, so by the time the guard first
        // sees this peer it has already gone.
        gone.abort();
    }
    // Peers are taken in turn: the one raise is the copy that came next.
    QCOMPARE(handOver(m_dir->path(), "-x"), Claim::HandedOver);
    QTRY_VERIFY_WITH_TIMEOUT(!activations.isEmpty(), 5000);
    QCOMPARE(activations.at(0).at(0).toByteArray(), QByteArray("-x"));
    QCOMPARE(activations.size(), 1);
}

void TestSingleInstanceGuard::silentPeersDoNotBlockOthers()
{
    SingleInstanceGuard running(m_dir->path());
    QCOMPARE(running.claim(), Claim::Acquired);
    QVERIFY(running.listen());
    QSignalSpy activations(&running, &SingleInstanceGuard::activationRequested);

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    // Fills every place the guard has. The peers send nothing and keep their connections.
    for (int i = 0; i < SingleInstanceGuard::kMaxPeers; ++i) {
        silent.push_back(openPeer(running));
        QVERIFY(silent.back());
    }
    // Beyond the bound a peer is closed at once, not read.
    auto extra = openPeer(running);
    // Connecting still succeeds, because the system accepts it before the guard's loop runs; the
    // refusal shows only afterwards, as a disconnect.
    QVERIFY(extra);
    QTRY_COMPARE_WITH_TIMEOUT(extra->state(), QLocalSocket::UnconnectedState, 2000);
    for (const auto& peer : silent)
        QCOMPARE(peer->state(), QLocalSocket::ConnectedState);

    // Once one is done, a later copy is read while the others still wait.
    silent.front()->disconnectFromServer();
    // A peer that leaves after the greeting without sending a byte still counts as a request, so
    // this is the first of two activations. Waiting for it also ensures that the place is free
    // before the next copy connects.
    QVERIFY(activations.wait(2000));
    QCOMPARE(handOver(m_dir->path(), "-x"), Claim::HandedOver);
    QTRY_COMPARE_WITH_TIMEOUT(activations.size(), 2, 2000);
    QCOMPARE(activations.at(1).at(0).toByteArray(), QByteArray("-x"));
    QCOMPARE(silent.back()->state(), QLocalSocket::ConnectedState);
}

void TestSingleInstanceGuard::unansweringHolderEndsTheHandOver_data()
{
    QTest::addColumn<QString>("holder");
    // A command line run holds the lock and never listens.
    QTest::newRow("never listens") << QStringLiteral("lock");
    // A stopped or hung window: the system takes the connection, nobody reads it.
    QTest::newRow("listens, its loop stopped") << QStringLiteral("stopped");
    QTest::newRow("something else answers") << QStringLiteral("stranger");
}

void TestSingleInstanceGuard::unansweringHolderEndsTheHandOver()
{
    QFETCH(QString, holder);
    // Shortens the waits of the copy that tries to hand over, which would otherwise run to their
    // full length in each row.
    platform::setTimeScale(0.02);
    SingleInstanceGuard holding(m_dir->path());
    QCOMPARE(holding.claim(), Claim::Acquired);
    QLocalServer stranger;
    if (holder == QLatin1String("stopped")) {
        QVERIFY(holding.listen());
    } else if (holder == QLatin1String("stranger")) {
        // Possible because `holding` has the lock but does not listen in this row, which leaves
        // its socket path free.
        QVERIFY(stranger.listen(holding.serverPath()));
        connect(&stranger, &QLocalServer::newConnection, this, [&stranger] {
            while (QLocalSocket* peer = stranger.nextPendingConnection())
                peer->write("HTTP/1.0 400\r\n");
        });
    }

    QElapsedTimer elapsed;
    elapsed.start();
    // From this thread the holder's loop never turns; the stranger's turns.
    const Claim claimed = holder == QLatin1String("stranger") ? handOver(m_dir->path(), "-x")
                                                               : SingleInstanceGuard(m_dir->path()).claimOrHandOver("-x");
    // Neither HandedOver nor Acquired: the lock is still taken, and nobody confirmed that the
    // argument would be read.
    QCOMPARE(claimed, Claim::Running);
    QVERIFY(elapsed.elapsed() < 5000);
}

void TestSingleInstanceGuard::successorTakesOver()
{
    auto first = std::make_unique<SingleInstanceGuard>(m_dir->path());
    QCOMPARE(first->claim(), Claim::Acquired);
    QVERIFY(first->listen());
    // Destroying the guard has to remove both the socket and the lock file.
    first.reset();
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("instance.socket"))));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("instance.lock"))));

    SingleInstanceGuard next(m_dir->path());
    // With the holder gone the argument is not sent anywhere; the new copy becomes the holder and
    // can listen on the same path.
    QCOMPARE(next.claimOrHandOver("-x"), Claim::Acquired);
    QVERIFY(next.listen());
}

// Creates a QCoreApplication, which provides the event loop the local sockets need without
// requiring a display.
QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "TestSingleInstanceGuard.moc"
