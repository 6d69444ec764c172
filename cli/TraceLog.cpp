#include "TraceLog.h"

#include "TraceCategory.h"

#include <QFile>

#include <cstdio>
#include <mutex>

namespace {

struct Sinks {
    std::mutex mutex;
    QFile file;
    bool toStderr = false;
    QtMessageHandler previous = nullptr;
};

Sinks& sinks()
{
    static Sinks s;
    return s;
}

void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    Sinks& s = sinks();
    const QByteArray line = message.toLocal8Bit() + '\n';
    const bool trace = type == QtDebugMsg || type == QtInfoMsg;
    // Keeps lines from different threads whole, and keeps the destructor from closing the file
    // during a write.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
    }
    if (s.toStderr || !trace) {
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

} // namespace

bool TraceLog::install(const QString& path, bool toStderr, QString* why)
{
    Sinks& s = sinks();
    if (!path.isEmpty()) {
        s.file.setFileName(path);
        if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            *why = QStringLiteral("cannot open the log file %1: %2").arg(path, s.file.errorString());
            return false;
        }
    }
    s.toStderr = toStderr;
    s.previous = qInstallMessageHandler(handle);
    if (toStderr || s.file.isOpen())
        platform::setTraceEnabled(true);
    return true;
}

TraceLog::~TraceLog()
{
    Sinks& s = sinks();
    platform::setTraceEnabled(false);
    qInstallMessageHandler(s.previous);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file.close();
}
