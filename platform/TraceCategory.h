#pragma once

#include <QLoggingCategory>

// The protocol trace of every layer. Off unless asked for: the programs turn
// it on for -v (or a log file); QT_LOGGING_RULES, read after the program's
// own rules, overrides either way.
Q_DECLARE_LOGGING_CATEGORY(lcVekTrace)

namespace platform {

// On or back to its default (off); rules of the environment still win.
void setTraceEnabled(bool on);

// Passes the trace on to the handler before (stderr, the debugger output) as
// its bare lines: Qt would put the category's name before each.
void keepTraceLinesBare();

} // namespace platform
