#include "CallbackThread.h"

#include "ThreadName.h"

#include <string>

namespace platform {

CallbackThread::CallbackThread(const char* name)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The thread names itself: a std::thread's handle is not the system's on every system.
    thread = std::thread([this, title = std::string(name != nullptr ? name : "")] {
        if (!title.empty())
            setCurrentThreadName(title.c_str());
        run();
    });
    workerId = thread.get_id();
}

CallbackThread::~CallbackThread()
{
    stop();
    // Only reached on the worker itself when a task destroys its own owner.
    if (thread.joinable())
        thread.detach();
}

bool CallbackThread::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping)
            return false;
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
    return true;
}

bool CallbackThread::stop()
{
    // A thread can't join itself. This check also comes before the lock below, because isCurrent
    // takes the same mutex.
    if (isCurrent())
        return false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
    return true;
}

bool CallbackThread::isCurrent() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return std::this_thread::get_id() == workerId;
}

void CallbackThread::run()
{
    {
        // Wait for the constructor to have stored workerId.
        std::lock_guard<std::mutex> guard(mutex);
    }
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !tasks.empty(); });
        if (tasks.empty())
            break; // stopping and drained
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        // Unlocked while the task runs, so it can call post or isCurrent without deadlock.
        lock.unlock();
        task();
        // Frees what the task captured before locking again, since those destructors may post too.
        task = nullptr;
        lock.lock();
    }
}

} // namespace platform
