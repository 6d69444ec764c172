#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A thread of its own that runs posted tasks in order. Port callbacks run
// here so that a caller never sees its own callback on its own thread.
class CallbackThread
{
public:
    CallbackThread();
    ~CallbackThread(); // stop()

    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // False once stopped.
    bool post(std::function<void()> task);
    // Waits until every task posted before has run, at most timeoutMs.
    // True at once on the worker itself (it can't wait for itself).
    bool flush(int timeoutMs);
    // Runs what is queued, then ends the thread and joins it. Does nothing on
    // the worker itself (false).
    bool stop();
    bool isCurrent() const;

private:
    void run();

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable progress;
    std::deque<std::function<void()>> tasks;
    std::uint64_t posted = 0;
    std::uint64_t finished = 0;
    bool stopping = false;
    std::thread::id workerId;
    std::thread thread;
};

} // namespace platform
