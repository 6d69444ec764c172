#pragma once

#include "CallbackThread.h"

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// RtMidi objects of one direction kept between uses, per API. Making one
// starts a client of the service (JACK: a client opened and activated, tens to
// hundreds of milliseconds on a busy machine), so a spare is always being made
// ahead on the pool's own thread and an open on the caller's thread only
// registers and connects a port.
//
// A closed object comes back with the time from which it may be used again:
// the service's thread may still be in the cycle that saw its last port. When
// the service went away (restart()) its objects are worthless: idle ones are
// deleted and those still in use are deleted when they come back.
//
// Unit is the pooled object; it has a member `unsigned generation` that only
// the pool sets.
template <typename Unit>
class RtMidiPool
{
public:
    using Clock = std::chrono::steady_clock;
    using Make = std::function<std::unique_ptr<Unit>(RtMidi::Api)>;

    struct Limits
    {
        std::size_t alive;              // objects per API at most, in use or not
        std::size_t idle;               // idle objects kept per API; more are deleted
        std::chrono::milliseconds wait; // how long take() waits for one to be ready
        std::chrono::milliseconds settle; // from a close until the object is used again
        std::chrono::milliseconds end;    // how long the end of the process waits for the pool's work
    };

    RtMidiPool(Make make, Limits limits) : make(std::move(make)), limits(limits) {}

    RtMidiPool(const RtMidiPool&) = delete;
    RtMidiPool& operator=(const RtMidiPool&) = delete;

    // A ready object: an idle one, or one being made (waited for, bounded), or
    // as the last resort one made here. Null at the limit or when the service
    // refuses a new client.
    std::unique_ptr<Unit> take(RtMidi::Api api)
    {
        std::unique_lock<std::mutex> lock(mutex);
        PerApi& pool = byApi[api];
        const auto deadline = Clock::now() + limits.wait;
        std::unique_ptr<Unit> unit;
        for (;;) {
            const auto now = Clock::now();
            auto ready = std::find_if(pool.idle.begin(), pool.idle.end(),
                                      [&](const Held& held) { return held.readyAt <= now; });
            if (ready != pool.idle.end()) {
                unit = std::move(ready->unit);
                pool.idle.erase(ready);
                break;
            }
            if (now >= deadline)
                break;
            if (pool.idle.empty() && pool.making == 0 && pool.alive >= limits.alive)
                break; // all in use: nothing to wait for
            startMakingLocked(api, pool, false);
            auto until = deadline;
            for (const Held& held : pool.idle)
                until = std::min(until, held.readyAt);
            changed.wait_until(lock, until);
        }
        if (unit) {
            startMakingLocked(api, pool, true); // the next spare
            return unit;
        }
        if (pool.alive >= limits.alive)
            return nullptr;
        ++pool.alive;
        const unsigned generation = pool.generation;
        lock.unlock();
        unit = make(api);
        lock.lock();
        if (!unit) {
            --pool.alive;
            return nullptr;
        }
        unit->generation = generation;
        return unit;
    }

    // Has a spare made now, unless one is there or on its way.
    void prepare(RtMidi::Api api)
    {
        std::lock_guard<std::mutex> guard(mutex);
        startMakingLocked(api, byApi[api], true);
    }

    // An object in use is on its way back (being closed): no spare is made
    // ahead for it.
    void leaving(RtMidi::Api api)
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++byApi[api].returning;
    }

    // One said to be leaving is in use again (taken back before its close).
    void stayed(RtMidi::Api api)
    {
        std::lock_guard<std::mutex> guard(mutex);
        PerApi& pool = byApi[api];
        if (pool.returning > 0)
            --pool.returning;
    }

    // An object back after its close; usable from `readyAt` on. One that is
    // not `usable` any more is deleted.
    void give(RtMidi::Api api, std::unique_ptr<Unit> unit, Clock::time_point readyAt, bool usable = true)
    {
        std::unique_ptr<Unit> surplus;
        bool ending = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            PerApi& pool = byApi[api];
            if (pool.returning > 0)
                --pool.returning;
            if (!usable || unit->generation != pool.generation || pool.idle.size() >= limits.idle || stopped) {
                surplus = std::move(unit);
                --pool.alive;
                ending = stopped;
            } else {
                pool.idle.push_back(Held{std::move(unit), readyAt});
            }
        }
        changed.notify_all();
        if (ending) {
            std::this_thread::sleep_until(readyAt);
            surplus.reset();
        } else if (surplus) {
            deleteWhenSettled(std::move(surplus), readyAt);
        }
    }

    // The service went away: its objects are of no more use.
    void restart(RtMidi::Api api)
    {
        std::vector<Held> dropped;
        {
            std::lock_guard<std::mutex> guard(mutex);
            PerApi& pool = byApi[api];
            ++pool.generation;
            dropped.swap(pool.idle);
            pool.alive -= dropped.size();
        }
        for (Held& held : dropped)
            deleteWhenSettled(std::move(held.unit), held.readyAt);
    }

    // While the process ends: deletes the idle objects, so the service does
    // not keep clients of an ended process, and makes no more. Waits (bounded)
    // for objects being made or deleted on the pool's thread.
    void drain(RtMidi::Api api)
    {
        std::vector<Held> dropped;
        {
            std::unique_lock<std::mutex> lock(mutex);
            stopped = true;
            changed.wait_for(lock, limits.end, [&] {
                std::size_t making = 0;
                for (const auto& entry : byApi)
                    making += entry.second.making;
                return making == 0 && deleting == 0;
            });
            PerApi& pool = byApi[api];
            dropped.swap(pool.idle);
            pool.alive -= dropped.size();
        }
        for (Held& held : dropped) {
            std::this_thread::sleep_until(held.readyAt);
            held.unit.reset();
        }
    }

private:
    struct Held
    {
        std::unique_ptr<Unit> unit;
        Clock::time_point readyAt;
    };
    struct PerApi
    {
        std::vector<Held> idle;
        std::size_t alive = 0;  // idle, in use and being made
        std::size_t making = 0;    // posted to the worker
        std::size_t returning = 0; // being closed
        unsigned generation = 0;
    };

    // `ahead`: a spare for a later open, not needed while an object is on its way back.
    void startMakingLocked(RtMidi::Api api, PerApi& pool, bool ahead)
    {
        if (stopped || !pool.idle.empty() || pool.making > 0 || pool.alive >= limits.alive
            || (ahead && pool.returning > 0))
            return;
        ++pool.making;
        ++pool.alive;
        const unsigned generation = pool.generation;
        if (!worker.post([this, api, generation] { makeSpare(api, generation); })) {
            --pool.making;
            --pool.alive;
        }
    }

    void makeSpare(RtMidi::Api api, unsigned generation)
    {
        std::unique_ptr<Unit> unit = make(api);
        if (unit)
            unit->generation = generation;
        {
            std::lock_guard<std::mutex> guard(mutex);
            PerApi& pool = byApi[api];
            --pool.making;
            if (unit && generation == pool.generation && !stopped) {
                pool.idle.push_back(Held{std::move(unit), Clock::now()});
            } else {
                --pool.alive;
            }
        }
        changed.notify_all();
        // A unit of a gone service or of an ending process ends here.
    }

    // The service's thread may still read a port closed just now; the object
    // is deleted on the worker once that time has passed.
    void deleteWhenSettled(std::unique_ptr<Unit> unit, Clock::time_point readyAt)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++deleting;
        }
        auto shared = std::make_shared<std::unique_ptr<Unit>>(std::move(unit));
        auto task = [this, shared, readyAt] {
            std::this_thread::sleep_until(readyAt);
            shared->reset();
            {
                std::lock_guard<std::mutex> guard(mutex);
                --deleting;
            }
            changed.notify_all();
        };
        if (!worker.post(task))
            task();
    }

    const Make make;
    const Limits limits;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<RtMidi::Api, PerApi> byApi;
    std::size_t deleting = 0; // posted to the worker
    bool stopped = false;
    CallbackThread worker; // last: ends first, while the rest is still there
};

} // namespace platform
