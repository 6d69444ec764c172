#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A thread of its own that runs posted tasks in order: a virtual device's
// receiver, the delivery of received messages, the closing of ports.
class CallbackThread
{
public:
    // `name`: the thread's name as the system shows it (15 bytes at most), or none.
    explicit CallbackThread(const char* name = nullptr);
    ~CallbackThread(); // stop()

    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // False once stopped.
    bool post(std::function<void()> task);
    // Runs what is queued, then ends the thread and joins it. Does nothing on
    // the worker itself (false).
    bool stop();
    bool isCurrent() const;

private:
    void run();

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread::id workerId;
    std::thread thread;
};

} // namespace platform
