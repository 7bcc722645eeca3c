// The timer service (see nvr_timer.h).
//
// One lock guards the id counter and the entries. The service thread waits on
// a condition variable towards the earliest monotonic due time; adding or
// removing a timer, a stop request and a change of an injected clock wake it
// to look again. Callbacks run on the service thread without the lock; the round being run
// is recorded (in flight, the running id) so that CancelTimer can drop a callback that has not
// started or wait for the one that runs.
#include "nvr/viewer/foundation/nvr_timer.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/clock/calendar.h"
#include "platform/thread/thread.h"

using platform::clock::MonoTime;

NVR_Timer::NVR_Timer(platform::clock::Clock& clock) : clock_(clock) {
    clock_.add_listener(this);
    thread_ = platform::thread::named_thread("nvr-timer", [this] { ThreadProc(); });
}

NVR_Timer::~NVR_Timer() {
    clock_.remove_listener(this);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    change_.notify_all();
    thread_.join();
    // The entries left go with their callbacks, none of them run.
}

void NVR_Timer::clock_changed() {
    // Taking the lock orders the wake-up after the service thread's reading of the clock.
    std::lock_guard lock(mutex_);
    change_.notify_all();
}

NVR_Timer::TimerId NVR_Timer::AddTimer(int32_t delayMs, std::unique_ptr<TimerCallbackIF> callback) {
    TimerId id;
    if (!callback) return id;  // id 0: nothing to run, nothing scheduled
    {
        std::lock_guard lock(mutex_);
        do {
            id.id = static_cast<int32_t>(next_id_);
            next_id_ = next_id_ >= uint32_t(std::numeric_limits<int32_t>::max()) ? 1 : next_id_ + 1;
        } while (by_id_.contains(id.id));  // only after two thousand million timers
        const int64_t now_ft = platform::clock::file_time_from_wall(clock_.wall_now());
        id.due = static_cast<uint64_t>(now_ft + int64_t(delayMs) * platform::clock::kFileTimeUnitsPerMilli);
        const MonoTime due = clock_.monotonic_now() + std::chrono::milliseconds{delayMs};
        auto it = entries_.emplace(due, Entry{id, std::move(callback)});
        by_id_.emplace(id.id, it);
    }
    change_.notify_all();
    return id;
}

// Removes a pending timer under the lock (released on success); its callback is deleted
// after the lock is gone.
bool NVR_Timer::RemovePending(std::unique_lock<std::mutex>& lock, const TimerId& id, int32_t* remainingMs) {
    auto found = by_id_.find(id.id);
    if (found == by_id_.end() || found->second->second.id.due != id.due) return false;
    const Entries::iterator it = found->second;
    if (remainingMs != nullptr) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(it->first - clock_.monotonic_now()).count();
        *remainingMs = static_cast<int32_t>(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max()));
    }
    std::unique_ptr<TimerCallbackIF> removed = std::move(it->second.callback);
    entries_.erase(it);
    by_id_.erase(found);
    lock.unlock();
    change_.notify_all();
    // Deleted outside the lock: a callback's destructor may use the service.
    removed.reset();
    return true;
}

bool NVR_Timer::RemoveTimer(const TimerId& id, int32_t* remainingMs) {
    std::unique_lock lock(mutex_);
    return RemovePending(lock, id, remainingMs);
}

bool NVR_Timer::CancelTimer(const TimerId& id, int32_t* remainingMs) {
    std::unique_lock lock(mutex_);
    if (RemovePending(lock, id, remainingMs)) return true;
    auto flying = in_flight_.find(id.id);
    if (flying == in_flight_.end() || flying->second != id.due) return false;
    if (running_ != id.id) {
        // Taken for this round, not started: the service thread drops it uncalled.
        cancelled_.insert(id.id);
        if (remainingMs != nullptr) *remainingMs = 0;
        return true;
    }
    if (std::this_thread::get_id() == thread_.get_id()) return false;  // from the running callback itself
    finished_.wait(lock, [&] {
        auto it = in_flight_.find(id.id);
        return it == in_flight_.end() || it->second != id.due;
    });
    return false;
}

void NVR_Timer::ThreadProc() {
    while (ServiceOnce()) {
    }
}

bool NVR_Timer::ServiceOnce() {
    std::vector<Entry> firing;
    {
        std::unique_lock lock(mutex_);
        MonoTime now;
        for (;;) {
            if (stop_) return false;
            now = clock_.monotonic_now();
            if (!entries_.empty() && entries_.begin()->first <= now) break;
            if (entries_.empty()) {
                change_.wait(lock);
            } else {
                change_.wait_for(lock, entries_.begin()->first - now);
            }
        }
        // Every entry due by now, in due order, ties in insertion order.
        auto end = entries_.upper_bound(now);
        for (auto it = entries_.begin(); it != end; ++it) {
            by_id_.erase(it->second.id.id);
            in_flight_[it->second.id.id] = it->second.id.due;
            firing.push_back(std::move(it->second));
        }
        entries_.erase(entries_.begin(), end);
    }
    for (Entry& e : firing) {
        bool cancelled;
        {
            std::lock_guard lock(mutex_);
            cancelled = cancelled_.erase(e.id.id) > 0;
            running_ = cancelled ? 0 : e.id.id;
        }
        if (!cancelled) (void)e.callback->Invoke(e.id);
        e.callback.reset();
        {
            std::lock_guard lock(mutex_);
            running_ = 0;
            in_flight_.erase(e.id.id);
        }
        finished_.notify_all();
    }
    return true;
}
