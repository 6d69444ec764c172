#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

// A private JACK server for one test or benchmark process, and it dies with
// its owner. jackd runs on the dummy driver, synchronous unless asked
// otherwise, under a name no other running server has, which this process and the
// children started with clientEnvironment() use. PipeWire's JACK server runs
// headless in a runtime directory of its own; only children started with
// clientEnvironment() reach it (they load PipeWire's libjack). A process that
// links this has a /dev/shm of its own, shared with its children, so that its
// JACK clients never meet those of another test on another server.
class JackServer
{
public:
    enum class Kind { Jackd, PipeWire };
    // Set in a process that has its own /dev/shm (see JackServer.cpp); its
    // children inherit it and stay in their parent's.
    static constexpr const char* kPrivateShmVariable = "VEK_TEST_PRIVATE_SHM";

    explicit JackServer(Kind kind = Kind::Jackd);
    ~JackServer();

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts jackd and waits (bounded) until it takes clients. False with the
    // reason when jackd is missing or does not come up.
    bool start(QString* why);
    // Before start: how long (ms) the server waits for a client each cycle.
    // A client that ends without closing costs ten times this in a stall of
    // the whole server; jackd's default is 500.
    void setClientTimeoutMs(int ms) { clientTimeoutMs = ms; }
    // Before start: the server's mode (synchronous by default) and its
    // period in frames (128 by default).
    void setSynchronous(bool on) { synchronous = on; }
    void setPeriodFrames(int frames) { periodFrames = frames; }
    // Ends the server with SIGINT, so that it frees its entry in JACK's table
    // of at most 8 servers (an entry of a killed server stays until a server
    // of the same name starts).
    void stop();
    // Ends it as a crash does (SIGKILL), its entry left behind.
    void kill();
    // After stop or kill: a server again, under the name it had.
    bool startAgain(QString* why);
    pid_t processId() const { return pid_t(server.processId()); }

    Kind kind() const { return serverKind; }

    // Waits (bounded) until the server runs its cycles at their pace again:
    // a process that ended without closing its client stalls them for a while,
    // and whatever a test times next must not start inside that stall.
    bool waitUntilCycling(int boundMs);

    QString name() const { return serverName; }
    // What the server printed (its errors and warnings), for a test's failure
    // message: the last `lines` lines.
    QString logTail(int lines) const;
    QProcessEnvironment clientEnvironment() const;

private:
    // The name in serverName for this object alone, among the test processes.
    bool claimName();
    void releaseName();
    bool startAs(const QString& jackd, QString* why);
    bool startPipeWire(QString* why);
    // PipeWire: does a JACK client of a child reach the server?
    bool pipeWireTakesClients() const;

    QString serverName;
    int nameLock = -1; // file descriptor of the name's lock
    QProcess server;
    int clientTimeoutMs = 0; // 0: jackd's own
    bool synchronous = true;
    int periodFrames = 128;
    Kind serverKind;
    QTemporaryDir logDir;                      // the server's output
    std::unique_ptr<QTemporaryDir> runtimeDir; // PipeWire's
    QString pipeWireJackDir;                   // where PipeWire's libjack is
};
