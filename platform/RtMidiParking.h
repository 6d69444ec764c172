#pragma once

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Objects whose port was closed a moment ago, still connected to their peer.
// The port search closes a device's ports and opens the same ones again at
// once; taking the parked object back then costs no new client, no round with
// the service and no change of the service's graph. An object not taken back
// within its time is closed for real on the closing thread.
template <typename Unit>
class RtMidiParking
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RtMidiParking(std::chrono::milliseconds linger) : linger(linger) {}

    RtMidiParking(const RtMidiParking&) = delete;
    RtMidiParking& operator=(const RtMidiParking&) = delete;

    // Parks `unit`, connected to `peer`. Its closing thread then waits in due().
    const Unit* park(RtMidi::Api api, const std::string& peer, std::unique_ptr<Unit> unit)
    {
        const Unit* key = unit.get();
        {
            std::lock_guard<std::mutex> guard(mutex);
            parked.push_back(Parked{api, peer, std::move(unit), Clock::now() + linger, false});
        }
        changed.notify_all();
        return key;
    }

    // The object parked for this peer, or null.
    std::unique_ptr<Unit> reclaim(RtMidi::Api api, const std::string& peer)
    {
        std::unique_ptr<Unit> unit;
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto found = std::find_if(parked.begin(), parked.end(), [&](const Parked& entry) {
                return entry.api == api && entry.peer == peer && !entry.closeNow;
            });
            if (found == parked.end())
                return nullptr;
            unit = std::move(found->unit);
            parked.erase(found);
        }
        changed.notify_all();
        return unit;
    }

    // On the closing thread: waits until the object parked as `key` is due,
    // and hands it over to be closed; null when it was taken back.
    std::unique_ptr<Unit> due(const Unit* key)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            auto found = std::find_if(parked.begin(), parked.end(),
                                      [&](const Parked& entry) { return entry.unit.get() == key; });
            if (found == parked.end())
                return nullptr;
            if (found->closeNow || Clock::now() >= found->until) {
                std::unique_ptr<Unit> unit = std::move(found->unit);
                parked.erase(found);
                return unit;
            }
            const Clock::time_point until = found->until; // the entry may move while we wait
            changed.wait_until(lock, until);
        }
    }

    // The service went away or the process ends: nothing parked of `api`
    // (of any API when unspecified) is kept.
    void closeAll(RtMidi::Api api = RtMidi::UNSPECIFIED)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (Parked& entry : parked) {
                if (api == RtMidi::UNSPECIFIED || entry.api == api)
                    entry.closeNow = true;
            }
        }
        changed.notify_all();
    }

private:
    struct Parked
    {
        RtMidi::Api api;
        std::string peer;
        std::unique_ptr<Unit> unit;
        Clock::time_point until;
        bool closeNow;
    };

    const std::chrono::milliseconds linger;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Parked> parked;
};

} // namespace platform
