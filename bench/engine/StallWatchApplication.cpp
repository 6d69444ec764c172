/*
 * Wraps Qt's event delivery in a wall clock and a CPU clock and keeps the figures of the single
 * longest delivery. The depth counter marks a delivery in progress, which is how nested ones are
 * told from the outermost.
 */
#include "StallWatchApplication.h"

#include <QEvent>
#include <QMetaEnum>
#include <QThread>

#include <chrono>
#include <ctime>

namespace {
double threadCpuMs()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    // For example, 2 s and 500000000 ns give 2000 + 500 = 2500 ms.
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}
} // namespace

StallWatchApplication::StallWatchApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

bool StallWatchApplication::notify(QObject* receiver, QEvent* event)
{
    // Only the outermost delivery on the GUI thread counts: a nested one is
    // part of the stall around it.
    if (depth > 0 || QThread::currentThread() != thread())
        return QCoreApplication::notify(receiver, event);
    // Taken before delivery: the receiver may be gone afterwards.
    const char* className = receiver != nullptr ? receiver->metaObject()->className() : "(none)";
    const QEvent::Type type = event->type();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    ++depth;
    const bool handled = QCoreApplication::notify(receiver, event);
    --depth;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The description is built only for a new record and after ms was taken, so this work is not
    // counted in the stall.
    if (ms > longest.ms) {
        // The key is null for a type without a name in the enum, such as an application's own
        // event type; the number is shown then.
        const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        longest.ms = ms;
        longest.cpuMs = threadCpuMs() - cpuStart;
        longest.where = QStringLiteral("%1 %2 event, %3")
                            .arg(QString::fromLatin1(className),
                                 typeName != nullptr ? QString::fromLatin1(typeName) : QString::number(type),
                                 context);
    }
    return handled;
}
