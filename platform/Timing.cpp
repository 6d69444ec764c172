/*
 * Scales millisecond waits by one process-wide factor, keeping a positive wait at 1 ms or more.
 */
#include "Timing.h"

#include <atomic>
#include <cmath>

namespace platform {
namespace {
std::atomic<double> g_scale{1.0};
}

int scaledMs(int ms)
{
    if (ms <= 0)
        return ms;
    // Rounds up: 10 ms at scale 0.25 is 2.5, so 3.
    const double scaled = std::ceil(ms * g_scale.load(std::memory_order_relaxed));
    return scaled < 1.0 ? 1 : static_cast<int>(scaled);
}

void setTimeScale(double scale)
{
    if (scale > 0.0)
        g_scale.store(scale, std::memory_order_relaxed);
}

double timeScale()
{
    return g_scale.load(std::memory_order_relaxed);
}

} // namespace platform
