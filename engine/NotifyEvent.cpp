#include "NotifyEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <new>

namespace {

// Made on the MIDI thread, deleted on the engine's: a place is taken and
// given back through its flag alone.
constexpr std::size_t kPlaces = 8;

struct Place
{
    alignas(NotifyEvent) unsigned char bytes[sizeof(NotifyEvent)];
};

std::array<Place, kPlaces> g_places;
std::array<std::atomic<bool>, kPlaces> g_taken{};

} // namespace

void* NotifyEvent::operator new(std::size_t size)
{
    if (size == sizeof(NotifyEvent)) {
        for (std::size_t i = 0; i < kPlaces; ++i) {
            if (!g_taken[i].load(std::memory_order_relaxed) && !g_taken[i].exchange(true, std::memory_order_acquire))
                return g_places[i].bytes;
        }
    }
    return ::operator new(size);
}

void NotifyEvent::operator delete(void* event) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(event);
    const auto first = reinterpret_cast<std::uintptr_t>(g_places.data());
    if (at >= first && at < first + sizeof(g_places)) {
        g_taken[(at - first) / sizeof(Place)].store(false, std::memory_order_release);
        return;
    }
    ::operator delete(event);
}
