/*
 * open() starts at the file's end and sets an inotify watch; next() sleeps on that watch, then
 * reads what was added into a buffer from which text leaves only once its newline is there.
 */
#include "LogFollower.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

LogFollower::~LogFollower()
{
    if (file >= 0)
        ::close(file);
    if (notify >= 0)
        ::close(notify);
}

bool LogFollower::open(const QString& path, QString* why)
{
    const QByteArray name = path.toLocal8Bit();
    file = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (file < 0 || notify < 0 || inotify_add_watch(notify, name.constData(), IN_MODIFY) < 0) {
        *why = QStringLiteral("cannot follow %1").arg(path);
        return false;
    }
    ::lseek(file, 0, SEEK_END);
    return true;
}

QList<LogFollower::Line> LogFollower::next(int waitMs)
{
    QList<Line> lines;
    pollfd watch{notify, POLLIN, 0};
    if (::poll(&watch, 1, waitMs) > 0) {
        char events[4096];
        // Empties the event queue, or the next poll would return at once; the non-blocking read
        // ends the loop.
        while (::read(notify, events, sizeof events) > 0) {
        }
    }
    const qint64 seen = ChildProcess::steadyNs();
    char buffer[65536];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
        partial.append(buffer, n);
    // A tail without its newline stays in partial for a later call.
    for (qsizetype end; (end = partial.indexOf('\n')) >= 0;) {
        lines.append({seen, partial.left(end)});
        partial.remove(0, end + 1);
    }
    return lines;
}
