#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Keeps every core busy with threads that only compute, as a loaded machine
// does to the JACK clients of the updater and the device.
class LoadGenerator
{
public:
    // `niceness` is added to that of the calling process.
    explicit LoadGenerator(int niceness);
    ~LoadGenerator();

    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    // One thread per core.
    void start();
    void stop();
    int threads() const { return int(workers.size()); }

private:
    void spin();

    int niceness;
    std::atomic<bool> running{false};
    std::vector<std::thread> workers;
};
