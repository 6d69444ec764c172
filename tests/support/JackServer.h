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
    void stop();

    QString name() const { return serverName; }
    QProcessEnvironment clientEnvironment() const;

private:
    bool startAs(const QString& jackd, QString* why);

    QString serverName;
    QProcess server;
};
