#pragma once

#include <QProcess>

#include <csignal>
#include <sys/types.h>

// Signals `process` alone. Once it has ended its id reads 0, and kill(0, ...)
// would signal this test's whole process group, the test runner included.
inline bool signalChild(const QProcess& process, int signalNumber)
{
    return process.state() == QProcess::Running && process.processId() > 0
        && ::kill(pid_t(process.processId()), signalNumber) == 0;
}
