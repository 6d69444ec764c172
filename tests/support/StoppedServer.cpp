/*
 * Pauses a process by signal; a detached shell resumes it after the bound, the destructor sooner.
 */
#include "StoppedServer.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>

StoppedServer::StoppedServer(pid_t server, int boundMs) : server(server)
{
    // A failed STOP skips the sleep, but CONT is still sent; 1500 ms becomes "sleep 1.500".
    const QString script = QStringLiteral("kill -STOP %1 && sleep %2 ; kill -CONT %1")
                               .arg(server)
                               .arg(QString::number(boundMs / 1000.0, 'f', 3));
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QString(), &watchdog))
        return;
    // Stopped once the shell has sent its signal: the state letter in /proc.
    for (int look = 0; look < 1000 && !stopped; ++look) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(server));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QByteArray line = stat.readAll();
        // The command name may itself hold ')', so the last one counts: in "42 (jackd) T" the
        // state is two characters on.
        const int close = line.lastIndexOf(')');
        stopped = close > 0 && line.size() > close + 2 && line.at(close + 2) == 'T';
        if (!stopped)
            QThread::msleep(1);
    }
}

StoppedServer::~StoppedServer()
{
    ::kill(server, SIGCONT);
    // Left running, the shell would send its late SIGCONT into a later stop of the same server.
    if (watchdog > 0)
        ::kill(pid_t(watchdog), SIGTERM);
}
