#pragma once

#include <QString>

// The stack of the thread that crashed, read from the core a crashed process
// left in its working directory, when gdb is installed. The core is removed.
class CrashReport
{
public:
    CrashReport(const QString& program, const QString& workDir);

    // The frames, one a line; a line that says why there are none otherwise.
    QString backtrace();

private:
    QString program;
    QString workDir;
};
