#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the main thread, so the
// program can release its ports before it exits. On Windows Ctrl+C and
// Ctrl+Break arrive as SIGINT, the console's close, log-off and shut-down as
// SIGTERM. SignalWatcher.cpp (POSIX) or SignalWatcherWindows.cpp, chosen by CMake.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    bool isWatching() const { return watching; }

signals:
    void terminationRequested(int signalNumber);

private:
    bool watching = false;
    QSocketNotifier* notifier = nullptr; // POSIX only
};
