#include "SingleInstanceGuard.h"

#include "ArgumentBlock.h"
#include "SingleInstancePlace.h"
#include "Timing.h"
#include "TraceCategory.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {

const QString kDirectoryName = QStringLiteral("vek-firmware-updater");
const QString kLockName = QStringLiteral("instance.lock");
const QString kServerName = QStringLiteral("instance.socket");

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kGroupOrOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// `base`/<our name>, made or kept as a real directory of the owner of `base`
// with mode 0700; empty if that cannot be had.
QString privateDirectoryIn(const QString& base)
{
    if (base.isEmpty() || !QDir().mkpath(base))
        return {};
    const QString path = QDir(base).filePath(kDirectoryName);
    QDir().mkdir(path, kOwnerOnly);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != QFileInfo(base).ownerId()) {
        qCDebug(lcVekTrace, "Updater instance: %s is not a directory of this user", qPrintable(path));
        return {};
    }
    if ((info.permissions() & kGroupOrOthers) && !QFile::setPermissions(path, kOwnerOnly)) {
        qCDebug(lcVekTrace, "Updater instance: cannot make %s private", qPrintable(path));
        return {};
    }
    return path;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

void SingleInstanceGuard::release()
{
    if (m_server) {
        // Peers closed by the server's end are not messages.
        for (QLocalSocket* peer : m_server->findChildren<QLocalSocket*>())
            peer->disconnect(this);
        // Close the socket while the lock is still held: closing removes the
        // socket file by name, which must not hit a successor's.
        delete m_server;
        m_server = nullptr;
        m_peers = 0;
    }
    m_lock.reset();
}

QString SingleInstanceGuard::defaultDirectory()
{
    for (const QString& base : singleInstanceBases()) {
        const QString path = privateDirectoryIn(base);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QString SingleInstanceGuard::lockPath() const
{
    return m_directory.isEmpty() ? QString() : QDir(m_directory).filePath(kLockName);
}

QString SingleInstanceGuard::serverPath() const
{
    return m_directory.isEmpty() ? QString() : QDir(m_directory).filePath(kServerName);
}

bool SingleInstanceGuard::holdsLock() const
{
    return m_lock && m_lock->isLocked();
}

SingleInstanceGuard::Claim SingleInstanceGuard::claim()
{
    if (holdsLock())
        return Claim::Acquired;
    if (m_directory.isEmpty()) {
        qCDebug(lcVekTrace, "Updater instance: no private directory for the lock");
        return Claim::Failed;
    }
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(lockPath());
        // Stale only when its holder is gone, never by age: an update runs for minutes.
        m_lock->setStaleLockTime(0);
    }
    // QLockFile takes over a lock whose process has ended, one taker at a time.
    if (m_lock->tryLock(0))
        return Claim::Acquired;
    if (m_lock->error() == QLockFile::LockFailedError)
        return Claim::Running;
    qCDebug(lcVekTrace, "Updater instance: cannot create %s", qPrintable(lockPath()));
    return Claim::Failed;
}

SingleInstanceGuard::Claim SingleInstanceGuard::claimOrHandOver(const QByteArray& argument)
{
    const QByteArray message = argumentblock::encode(argument);
    if (message.isEmpty() && !argument.isEmpty())
        qCDebug(lcVekTrace, "Updater instance: argument of %lld bytes is too long to hand over",
                qlonglong(argument.size()));

    // The holder may still be starting up (locked, not yet listening), or be
    // gone and have left its lock behind; both settle within the limit.
    const QDeadlineTimer deadline(platform::scaledMs(kHandOverLimitMs));
    for (;;) {
        const Claim claimed = claim();
        if (claimed != Claim::Running)
            return claimed;
        if (sendTo(message, deadline))
            return Claim::HandedOver;
        if (deadline.hasExpired()) {
            qCDebug(lcVekTrace, "Updater instance: another copy holds %s but does not answer", qPrintable(lockPath()));
            return Claim::Running;
        }
        QThread::msleep(static_cast<unsigned long>(platform::scaledMs(kRetryGapMs)));
    }
}

bool SingleInstanceGuard::sendTo(const QByteArray& message, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(serverPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // Connected: the holder has its own bound to greet, as it has to read us.
    const QDeadlineTimer answer(platform::scaledMs(kReadLimitMs));
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(answer.remainingTime()))) {
            qCDebug(lcVekTrace, "Updater instance: the holder of %s took the connection but did not greet within %d ms",
                    qPrintable(lockPath()), kReadLimitMs);
            return false;
        }
    }
    char greeting = 0;
    if (!socket.getChar(&greeting) || greeting != kGreeting) {
        qCDebug(lcVekTrace, "Updater instance: %s greeted with byte %d, not as an updater", qPrintable(serverPath()),
                int(static_cast<unsigned char>(greeting)));
        return false;
    }
    if (!message.isEmpty()) {
        socket.write(message);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(int(answer.remainingTime())))
                return false;
        }
    }
    // The receiver reads the message up to our close.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(answer.remainingTime()));
    return true;
}

bool SingleInstanceGuard::listen()
{
    if (m_server)
        return true;
    if (!holdsLock())
        return false;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file here was left by a copy that crashed.
    QLocalServer::removeServer(serverPath());
    if (!server->listen(serverPath())) {
        qCDebug(lcVekTrace, "Updater instance: cannot listen at %s: %s", qPrintable(serverPath()),
                qPrintable(server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptPeers);
    m_server = server;
    qCDebug(lcVekTrace, "Updater instance: listening at %s", qPrintable(serverPath()));
    return true;
}

void SingleInstanceGuard::acceptPeers()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        if (m_peers >= kMaxPeers) {
            qCDebug(lcVekTrace, "Updater instance: dropped a later copy: %d already being read", m_peers);
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // Greeted at once and before anything listens to the peer: writing to
        // one that has gone (it stopped waiting for us) fails, and the socket
        // then throws away whatever it had received, which must not read as
        // a copy without an argument.
        if (peer->state() == QLocalSocket::ConnectedState && !(peer->putChar(kGreeting) && peer->flush())) {
            qCDebug(lcVekTrace, "Updater instance: dropped a later copy: gone before it was greeted");
            peer->abort();
            peer->deleteLater();
            continue;
        }
        ++m_peers;
        // One byte more than the longest message shows a message too long.
        peer->setReadBufferSize(argumentblock::kMaxMessageSize + 1);
        auto* limit = new QTimer(peer);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this, peer, limit] {
            qCDebug(lcVekTrace, "Updater instance: dropped a later copy: no whole message within %d ms", kReadLimitMs);
            dropPeer(peer, limit);
        });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer, limit] { readPeer(peer, limit); });
        connect(peer, &QLocalSocket::disconnected, this, [this, peer, limit] { finishPeer(peer, limit); });
        limit->start(platform::scaledMs(kReadLimitMs));
        if (peer->state() == QLocalSocket::UnconnectedState)
            finishPeer(peer, limit);
        else if (peer->bytesAvailable() > 0)
            readPeer(peer, limit);
    }
}

void SingleInstanceGuard::readPeer(QLocalSocket* peer, QTimer* limit)
{
    if (peer->bytesAvailable() > argumentblock::kMaxMessageSize) {
        qCDebug(lcVekTrace, "Updater instance: dropped a later copy: message longer than %d bytes",
                argumentblock::kMaxMessageSize);
        dropPeer(peer, limit);
    }
}

void SingleInstanceGuard::finishPeer(QLocalSocket* peer, QTimer* limit)
{
    const QByteArray message = peer->readAll();
    dropPeer(peer, limit);
    const argumentblock::Parsed parsed = argumentblock::parse(message);
    if (!argumentblock::isAccepted(parsed.status)) {
        qCDebug(lcVekTrace, "Updater instance: dropped a message of %lld bytes from a later copy: %s",
                qlonglong(message.size()), argumentblock::describe(parsed.status));
        return;
    }
    emit activationRequested(parsed.argument);
}

void SingleInstanceGuard::dropPeer(QLocalSocket* peer, QTimer* limit)
{
    limit->stop();
    peer->disconnect(this);
    peer->abort();
    peer->deleteLater();
    --m_peers;
}
