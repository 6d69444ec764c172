/*
 * Runs one program through posix_spawn and collects its exit status and CPU time with wait4. The
 * pid carries the state: it is nonzero from a successful start until ended() or kill() has reaped
 * the child, and both return at once when it is zero. The destructor kills a child that still
 * runs.
 */
#include "ChildProcess.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <vector>

ChildProcess::~ChildProcess()
{
    kill();
}

qint64 ChildProcess::steadyNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool ChildProcess::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const QString& outputFile, QString* why)
{
    // Owns the bytes that argv and envp point into, so it has to live until the spawn has
    // returned.
    std::vector<QByteArray> texts{program.toLocal8Bit()};
    for (const QString& a : arguments)
        texts.push_back(a.toLocal8Bit());
    const std::size_t argumentCount = texts.size();
    for (const QString& e : environment.toStringList())
        texts.push_back(e.toLocal8Bit());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::size_t i = 0; i < texts.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(texts[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = outputFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 1 must be open by now: 2 becomes a copy of it, so both streams share one file and
    // one offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    startedNs = steadyNs();
    // The error number comes back as the result, not in errno, which is why strerror gets it
    // below.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid = 0;
        *why = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(failed)));
        return false;
    }
    return true;
}

bool ChildProcess::ended()
{
    if (pid == 0)
        return true;
    rusage usage{};
    int st = 0;
    // With WNOHANG the result is 0 while the child still runs, so it differs from pid.
    if (wait4(pid, &st, WNOHANG, &usage) != pid)
        return false;
    endedNs = steadyNs();
    exitStatus = st;
    usedCpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    pid = 0;
    return true;
}

void ChildProcess::kill()
{
    if (pid == 0)
        return;
    ::kill(pid, SIGKILL);
    rusage usage{};
    // Blocks until the killed child is reaped; endedNs and usedCpuMs keep their earlier values.
    wait4(pid, &exitStatus, 0, &usage);
    pid = 0;
}

bool ChildProcess::succeeded() const
{
    return pid == 0 && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
}
