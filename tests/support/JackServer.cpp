#include "JackServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
constexpr int kProbeIntervalMs = 50;
constexpr int kSampleRate = 48000;
// JACK keeps at most 8 servers in its registry, and an entry of a server that
// was killed stays until a server of the same name starts. Tests therefore
// take the first free name of a small fixed set instead of a name per process.
// A name is held by a lock file for the life of its JackServer, also while
// its server is down (stopped, or killed to be started again).
constexpr int kNames = 8;

// PipeWire's libjack, as pw-jack puts it on the library path: the loader
// itself fills in $LIB (lib/x86_64-linux-gnu and so on).
const char* const kPipeWireJackDir = "/usr/${LIB}/pipewire-0.3/jack";

// Where libjack keeps its registry of servers and its clients' sockets.
constexpr const char* kShmDir = "/dev/shm";

// Time for a jackd that can't have its name to end.
constexpr int kSettleMs = 300;

void quiet(const char*) {}

// True when a server of the current JACK_DEFAULT_SERVER name takes clients.
bool takesClients()
{
    jack_client_t* probe = jack_client_open("vek-test-probe", JackNoStartServer, nullptr);
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

int countCycle(jack_nframes_t, void* cycles)
{
    static_cast<std::atomic<int>*>(cycles)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

std::string failed(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// libjack (jack2 1.9.21) names the socket on which a server reaches a client
// after the client alone, /dev/shm/jack_<client>_<uid>_0, not after its
// server. Test processes run side by side, each on a server of its own, but
// their clients share names (every emulator of a model has the same ones, and
// so have the updaters): a client opening in one process takes over the
// socket of a client opening in another, whose server then reaches the wrong
// client or none ("Cannot connect to client name = ..."). The open fails, or
// the server waits out ten client time-outs a cycle for a client that never
// runs. So a process of these tests gets a /dev/shm of its own, a tmpfs in a
// mount namespace that jackd and every child it starts share. Empty when
// done, else why not.
std::string privateShm()
{
    // A child of such a process that links this support too (a benchmark
    // that starts itself again) must stay in its parent's /dev/shm, where
    // the parent's server is.
    if (std::getenv(JackServer::kPrivateShmVariable) != nullptr)
        return {};
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of our own grants the mounts; our
        // ids map to themselves, so files and libjack's names keep them.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("unshare");
        // Kernels before 3.19 have no setgroups to deny.
        const bool groupsDenied =
            ::access("/proc/self/setgroups", F_OK) != 0 || writeProcFile("/proc/self/setgroups", "deny");
        if (!groupsDenied
            || !writeProcFile("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1"))
            return failed("mapping the user's ids in a user namespace");
    }
    // Our mounts must not reach the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    if (::mount("tmpfs", kShmDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed("mounting a tmpfs on /dev/shm");
    ::setenv(JackServer::kPrivateShmVariable, "1", 1);
    return {};
}

// Before main(), while the process has one thread: a user namespace takes a
// process of one thread, and threads started before would keep the shared
// /dev/shm.
const std::string privateShmFailure = privateShm();
} // namespace

JackServer::JackServer(Kind kind) : serverKind(kind) {}

JackServer::~JackServer()
{
    stop();
    releaseName();
}

bool JackServer::claimName()
{
    // A lock the system lets go of when its process ends, however it ends.
    // Beside JACK's registry of servers, so the names are as private as it
    // is: a process's own where its /dev/shm is its own.
    const QByteArray path =
        QDir(QString::fromLatin1(kShmDir)).filePath(serverName + QStringLiteral(".jack-name")).toLocal8Bit();
    nameLock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (nameLock >= 0 && ::flock(nameLock, LOCK_EX | LOCK_NB) == 0)
        return true;
    releaseName();
    return false;
}

void JackServer::releaseName()
{
    if (nameLock >= 0)
        ::close(nameLock);
    nameLock = -1;
}

QProcessEnvironment JackServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (serverKind == Kind::PipeWire) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir ? runtimeDir->path() : QString());
        const QString libraries = env.value(QStringLiteral("LD_LIBRARY_PATH"));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"),
                   libraries.isEmpty() ? pipeWireJackDir : pipeWireJackDir + QLatin1Char(':') + libraries);
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        return env;
    }
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), serverName);
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return env;
}

bool JackServer::start(QString* why)
{
    if (serverKind == Kind::PipeWire)
        return startPipeWire(why);
    const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
    if (jackd.isEmpty()) {
        *why = QStringLiteral("jackd is not installed");
        return false;
    }
    if (!privateShmFailure.empty())
        qWarning("JackServer: /dev/shm stays shared with other processes (%s): a client of another test that has "
                 "the name of one of ours can take its socket",
                 privateShmFailure.c_str());
    for (int name = 0; name < kNames; ++name) {
        serverName = QStringLiteral("vek-test-%1").arg(name);
        if (!claimName())
            continue; // another test holds it, though its server may be down for a while
        if (startAs(jackd, why))
            return true;
        releaseName();
        if (!why->isEmpty())
            return false;
    }
    *why = QStringLiteral("no free JACK server name among vek-test-0 to vek-test-%1").arg(kNames - 1);
    return false;
}

// False with an empty reason when the name is taken.
bool JackServer::startAs(const QString& jackd, QString* why)
{
    why->clear();
    qputenv("JACK_DEFAULT_SERVER", serverName.toUtf8());
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    if (takesClients())
        return false; // a live server has this name
    QProcessEnvironment env = clientEnvironment();
    env.remove(QStringLiteral("JACK_NO_START_SERVER"));
    server.setProcessEnvironment(env);
    // A server of a test that crashed must not outlive it, and ends as stop() ends it.
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGINT); });
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(logDir.filePath(QStringLiteral("server.log")));
    // Synchronous mode unless asked otherwise: in the default asynchronous
    // mode a client that is late for a cycle makes the server repeat or drop
    // MIDI events of that cycle.
    QStringList arguments{QStringLiteral("--no-realtime")};
    if (synchronous)
        arguments << QStringLiteral("--sync");
    if (clientTimeoutMs > 0)
        arguments << QStringLiteral("-t") << QString::number(clientTimeoutMs);
    arguments << QStringLiteral("-d") << QStringLiteral("dummy") << QStringLiteral("-r") << QString::number(kSampleRate)
              << QStringLiteral("-p") << QString::number(periodFrames);
    server.start(jackd, arguments);
    if (!server.waitForStarted(kStartMs)) {
        *why = QStringLiteral("jackd did not start: %1").arg(server.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartMs && server.state() == QProcess::Running) {
        // A server that took the name just before ours answers as well; ours
        // then ends within moments, as it can't register the name.
        if (takesClients() && !server.waitForFinished(kSettleMs))
            return true;
        QThread::msleep(kProbeIntervalMs);
    }
    if (server.state() == QProcess::NotRunning)
        return false;
    *why = QStringLiteral("jackd server %1 did not take clients within %2 ms").arg(serverName).arg(kStartMs);
    stop();
    return false;
}

bool JackServer::startPipeWire(QString* why)
{
    const QString pipewire = QStandardPaths::findExecutable(QStringLiteral("pipewire"));
    pipeWireJackDir = QString::fromLatin1(kPipeWireJackDir);
    if (pipewire.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pw-jack")).isEmpty()) {
        *why = QStringLiteral("pipewire or its JACK library (pipewire-jack) is not installed");
        return false;
    }
    runtimeDir = std::make_unique<QTemporaryDir>();
    if (!runtimeDir->isValid()) {
        *why = QStringLiteral("no runtime directory for pipewire");
        return false;
    }
    serverName = QStringLiteral("pipewire");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir->path());
    // Headless: no session bus to reach.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server.setProcessEnvironment(env);
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(logDir.filePath(QStringLiteral("server.log")));
    server.start(pipewire, {});
    if (!server.waitForStarted(kStartMs)) {
        *why = QStringLiteral("pipewire did not start: %1").arg(server.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartMs && server.state() == QProcess::Running) {
        if (pipeWireTakesClients())
            return true;
        QThread::msleep(kProbeIntervalMs);
    }
    *why = QStringLiteral("pipewire did not take JACK clients within %1 ms").arg(kStartMs);
    stop();
    return false;
}

QString JackServer::logTail(int lines) const
{
    QFile file(logDir.filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QLatin1Char('\n'));
}

bool JackServer::pipeWireTakesClients() const
{
    QProcess probe;
    probe.setProcessEnvironment(clientEnvironment());
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(QStringLiteral("jack_lsp"), {});
    if (!probe.waitForFinished(kStopMs)) {
        probe.kill();
        probe.waitForFinished(kStopMs);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

bool JackServer::waitUntilCycling(int boundMs)
{
    if (serverKind == Kind::PipeWire)
        return true; // no client of this process reaches it; it keeps no stalled clients

    // A stall starts with the first cycle after a client's process ended.
    constexpr int kStartOfStallMs = 50;
    // Half the cycles a window holds at the server's rate is a pace (128
    // frames at 48 kHz: 37 in 100 ms).
    constexpr int kWindowMs = 100;
    const int paceCycles = kSampleRate * kWindowMs / 1000 / periodFrames / 2;
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(kStartOfStallMs);
    jack_client_t* probe = jack_client_open("vek-test-pace", JackNoStartServer, nullptr);
    if (probe == nullptr)
        return false;
    std::atomic<int> cycles{0};
    bool cycling = false;
    if (jack_set_process_callback(probe, countCycle, &cycles) == 0 && jack_activate(probe) == 0) {
        while (!cycling && timer.elapsed() < boundMs) {
            const int before = cycles.load();
            QThread::msleep(kWindowMs);
            cycling = cycles.load() - before >= paceCycles;
        }
        jack_deactivate(probe);
    }
    jack_client_close(probe);
    return cycling;
}

void JackServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(server.processId()), SIGINT);
    if (!server.waitForFinished(kStopMs))
        server.kill();
    server.waitForFinished(kStopMs);
}

void JackServer::kill()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.kill();
    server.waitForFinished(kStopMs);
}

bool JackServer::startAgain(QString* why)
{
    if (serverKind == Kind::PipeWire)
        return startPipeWire(why);
    const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
    if (startAs(jackd, why))
        return true;
    if (why->isEmpty())
        *why = QStringLiteral("jackd did not start again as %1: %2").arg(serverName, logTail(5));
    return false;
}
