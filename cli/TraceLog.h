#pragma once

#include <QString>

// Where the protocol trace goes: nowhere by default (its category off), to
// stderr with -v, appended to a file with --log. Warnings of Qt itself always
// reach stderr. Safe from any thread: the MIDI callback thread traces too.
class TraceLog
{
public:
    TraceLog() = default;
    ~TraceLog();

    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Installs the handler; false with the reason when the file cannot be opened.
    bool install(const QString& path, bool toStderr, QString* why);
};
