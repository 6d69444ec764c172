#include "MidiPortWatch.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Held while callbacks run, so a watch that goes waits for its call to end.
// Both outlive the statics: a backend's thread may announce while the
// process ends.
std::mutex& watchMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<MidiPortWatch*>& watches()
{
    static auto* list = new std::vector<MidiPortWatch*>;
    return *list;
}

} // namespace

MidiPortWatch::MidiPortWatch(std::function<void()> portsAppeared) : callback(std::move(portsAppeared))
{
    std::lock_guard<std::mutex> guard(watchMutex());
    watches().push_back(this);
}

MidiPortWatch::~MidiPortWatch()
{
    std::lock_guard<std::mutex> guard(watchMutex());
    auto& list = watches();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void MidiPortWatch::announce()
{
    std::lock_guard<std::mutex> guard(watchMutex());
    for (MidiPortWatch* watch : watches()) {
        if (watch->callback)
            watch->callback();
    }
}

} // namespace platform
