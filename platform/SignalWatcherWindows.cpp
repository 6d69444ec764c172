#include "SignalWatcher.h"

#include <QMetaObject>

#include <csignal>
#include <mutex>
#include <windows.h>

namespace {

// The console calls the handler on a thread of its own.
std::mutex g_mutex;
SignalWatcher* g_watcher = nullptr; // guarded by g_mutex
HANDLE g_released = nullptr;        // set when the watcher goes

// After a close, log-off or shut-down event the system ends the process when
// the handler returns (and at the latest after 5 s): the handler waits that
// long for the program to wind down itself.
constexpr DWORD kWindDownWaitMs = 4500;

int signalFor(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return SIGINT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return SIGTERM;
    default:
        return 0;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int number = signalFor(event);
    if (number == 0)
        return FALSE;
    HANDLE released = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_watcher == nullptr)
            return FALSE;
        SignalWatcher* watcher = g_watcher;
        // Queued: delivered on the watcher's thread, or dropped if it is gone by then.
        QMetaObject::invokeMethod(
            watcher, [watcher, number] { emit watcher->terminationRequested(number); }, Qt::QueuedConnection);
        released = g_released;
    }
    if (number == SIGTERM && released != nullptr)
        WaitForSingleObject(released, kWindDownWaitMs);
    return TRUE;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_watcher != nullptr)
        return; // one watcher per process, as with POSIX signal handlers
    if (g_released == nullptr)
        g_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(g_released);
    if (g_released == nullptr || !SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        return;
    g_watcher = this;
    watching = true;
}

SignalWatcher::~SignalWatcher()
{
    if (!watching)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard<std::mutex> guard(g_mutex);
    g_watcher = nullptr;
    SetEvent(g_released); // the event stays for a handler still waiting on it
}
