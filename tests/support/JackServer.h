#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A private JACK server on the dummy driver for one test or benchmark process.
// It runs under a name no other running server has, which this process and the
// children started with clientEnvironment() use, and it dies with its owner.
class JackServer
{
public:
    JackServer();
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
    void stop();

    // Waits (bounded) until the server runs its cycles at their pace again:
    // a process that ended without closing its client stalls them for a while,
    // and whatever a test times next must not start inside that stall.
    bool waitUntilCycling(int boundMs);

    QString name() const { return serverName; }
    QProcessEnvironment clientEnvironment() const;

private:
    bool startAs(const QString& jackd, QString* why);

    QString serverName;
    QProcess server;
    int clientTimeoutMs = 0; // 0: jackd's own
    bool synchronous = true;
    int periodFrames = 128;
};
