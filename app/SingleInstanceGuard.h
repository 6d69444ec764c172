#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;
class QTimer;

// Keeps one updater per user: a lock file held for the life of the process and
// a local socket through which later copies ask the running one to come to the
// front. Both live in a directory only the user can enter (the runtime
// directory, else the user's cache directory; on Windows the user's local
// application data, and the socket is a named pipe), never under a shared name.
//
// A window front end calls claimOrHandOver() before it creates any application
// object and exits unless it got Acquired; then listen() once the application
// exists, and release() after its window is gone. A front end without a window
// calls claim() and refuses to run when another updater holds the lock.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Acquired,   // this process holds the lock
        HandedOver, // another updater runs and received our message
        Running,    // another updater holds the lock (not asked, or not reachable)
        Failed,     // no private directory or no lock file can be made
    };

    // Bound on reading one peer's message; a silent peer is dropped after it.
    // A later copy waits as long for the greeting after it has connected.
    static constexpr int kReadLimitMs = 3000;
    // How long a later copy keeps trying to reach the holder of the lock.
    static constexpr int kHandOverLimitMs = 3000;
    static constexpr int kRetryGapMs = 50;
    // Peers read at the same time; further ones are closed at once.
    static constexpr int kMaxPeers = 8;
    // Sent by the running updater to each peer it reads: the system accepts a
    // connection even for a holder that is stopped or hung, so only this shows
    // that the hand-over is heard.
    static constexpr char kGreeting = '\x06';

    // `directory` empty: defaultDirectory().
    explicit SingleInstanceGuard(QString directory = {}, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // The private directory under the user's runtime directory (or the cache
    // directory when there is none), created with mode 0700 if missing; empty
    // when it cannot be made private.
    static QString defaultDirectory();

    QString directory() const { return m_directory; }
    QString lockPath() const;
    QString serverPath() const;

    // Tries the lock once. Acquired, Running or Failed; never blocks.
    Claim claim();

    // Takes the lock, or hands `argument` (empty: none) to the updater that
    // holds it. Retries for at most kHandOverLimitMs while the holder is
    // still starting up, or takes over a lock its holder left by crashing.
    // Running when the holder does not answer: a command line run, or a copy
    // that does not greet. Needs no application object.
    Claim claimOrHandOver(const QByteArray& argument);

    bool holdsLock() const;

    // Starts serving later copies (after Acquired, with an event loop to
    // come). Returns false if the socket cannot be made; the lock stays held.
    bool listen();

    // Stops serving and lets the next updater start; done by the destructor
    // too. Call it while the application object still exists and after the
    // devices have been let go.
    void release();

signals:
    // A later copy asked to bring the updater to the front; `argument` is its
    // first command-line argument, empty if it had none.
    void activationRequested(const QByteArray& argument);

private:
    void acceptPeers();
    void readPeer(QLocalSocket* peer, QTimer* limit);
    void finishPeer(QLocalSocket* peer, QTimer* limit);
    void dropPeer(QLocalSocket* peer, QTimer* limit);
    bool sendTo(const QByteArray& message, const QDeadlineTimer& deadline);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    int m_peers = 0;
};
