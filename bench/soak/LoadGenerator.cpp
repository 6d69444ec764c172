#include "LoadGenerator.h"

#include <algorithm>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Work between two looks at the stop flag: well under a millisecond.
constexpr int kStepsPerLook = 100000;
const char* const kThreadName = "soak load";
} // namespace

LoadGenerator::LoadGenerator(int niceness) : niceness(niceness) {}

LoadGenerator::~LoadGenerator()
{
    stop();
}

void LoadGenerator::start()
{
    if (running.exchange(true))
        return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        workers.emplace_back(&LoadGenerator::spin, this);
}

void LoadGenerator::stop()
{
    running.store(false);
    for (std::thread& worker : workers)
        worker.join();
    workers.clear();
}

void LoadGenerator::spin()
{
    pthread_setname_np(pthread_self(), kThreadName);
    // On Linux a thread has a niceness of its own; the load's is added to
    // what the soak runs at, so that a soak started with nice stays below others.
    if (niceness != 0) {
        const id_t self = id_t(gettid());
        setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) + niceness);
    }
    volatile double sink = 1.0;
    while (running.load(std::memory_order_relaxed)) {
        double x = sink;
        for (int i = 0; i < kStepsPerLook; ++i)
            x = x * 1.0000001 + 1e-9;
        sink = x;
    }
}
