#pragma once

#include <QProcess>

#include <sys/types.h>

// Stops a server (SIGSTOP) until this goes out of scope, or until `boundMs`
// have passed: a caller that waits for the server returns late instead of
// never. The server is continued by a process of its own, so it runs again
// within the bound also when the test that stopped it dies: a stopped server
// would neither end on its owner's death nor answer the next test's probe.
class StoppedServer
{
public:
    StoppedServer(pid_t server, int boundMs);
    ~StoppedServer();

    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    // False when the server could not be stopped.
    bool isStopped() const { return stopped; }

private:
    const pid_t server;
    qint64 watchdog = 0;
    bool stopped = false;
};
