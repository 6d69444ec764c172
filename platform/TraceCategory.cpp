#include "TraceCategory.h"

#include <atomic>
#include <cstring>

// Debug lines are below the threshold: off by default.
Q_LOGGING_CATEGORY(lcVekTrace, "vek.trace", QtInfoMsg)

namespace {

std::atomic<QtMessageHandler> g_before{nullptr};

void passOnBare(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QtMessageHandler before = g_before.load();
    if (context.category != nullptr && std::strcmp(context.category, lcVekTrace().categoryName()) == 0) {
        // The default category is the one Qt writes without a name.
        const QMessageLogContext bare(context.file, context.line, context.function, "default");
        before(type, bare, message);
        return;
    }
    before(type, context, message);
}

} // namespace

namespace platform {

void setTraceEnabled(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("vek.trace.debug=true") : QString());
}

void keepTraceLinesBare()
{
    if (g_before.load() == nullptr)
        g_before = qInstallMessageHandler(passOnBare);
}

} // namespace platform
