#include "JackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <jack/jack.h>

#include <csignal>
#include <sys/prctl.h>

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
constexpr int kProbeIntervalMs = 50;

void quiet(const char*) {}
} // namespace

JackServer::JackServer()
    : serverName(QStringLiteral("vek-test-%1").arg(QCoreApplication::applicationPid()))
{
}

JackServer::~JackServer()
{
    stop();
}

QProcessEnvironment JackServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), serverName);
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return env;
}

bool JackServer::start(QString* why)
{
    const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
    if (jackd.isEmpty()) {
        *why = QStringLiteral("jackd is not installed");
        return false;
    }
    qputenv("JACK_DEFAULT_SERVER", serverName.toUtf8());
    QProcessEnvironment env = clientEnvironment();
    env.remove(QStringLiteral("JACK_NO_START_SERVER"));
    server.setProcessEnvironment(env);
    // A server of a test that crashed must not outlive it.
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    // Synchronous mode: in the default asynchronous mode a client that is late
    // for a cycle makes the server repeat or drop MIDI events of that cycle.
    server.start(jackd, {QStringLiteral("--no-realtime"), QStringLiteral("--sync"), QStringLiteral("-d"),
                         QStringLiteral("dummy"), QStringLiteral("-r"), QStringLiteral("48000"),
                         QStringLiteral("-p"), QStringLiteral("128")});
    if (!server.waitForStarted(kStartMs)) {
        *why = QStringLiteral("jackd did not start: %1").arg(server.errorString());
        return false;
    }
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartMs && server.state() == QProcess::Running) {
        if (jack_client_t* probe = jack_client_open("vek-test-probe", JackNoStartServer, nullptr)) {
            jack_client_close(probe);
            return true;
        }
        QThread::msleep(kProbeIntervalMs);
    }
    *why = QStringLiteral("jackd server %1 did not take clients within %2 ms").arg(serverName).arg(kStartMs);
    stop();
    return false;
}

void JackServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    if (!server.waitForFinished(kStopMs))
        server.kill();
    server.waitForFinished(kStopMs);
}
