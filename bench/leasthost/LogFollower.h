#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Follows a log that another process appends whole lines to, and hands out
// each new line with the moment (steady-clock nanoseconds) it was read:
// woken by the system when the file grows, so a line is seen within
// microseconds of its writing.
class LogFollower
{
public:
    ~LogFollower();
    // From the file's present end on; false with the reason.
    bool open(const QString& path, QString* why);
    struct Line
    {
        qint64 seenNs = 0;
        QByteArray text;
    };
    // The lines written since the last call, waiting at most `waitMs` for one.
    QList<Line> next(int waitMs);

private:
    int file = -1;
    int notify = -1;
    QByteArray partial;
};
