// NVR_Timer: the viewer's one timer service. One service thread runs one-shot
// callbacks when they are due, in due order and, for equal due times, in the
// order they were added. Due times are kept as UTC file times (the TimerId's
// form) but waited for on the monotonic clock, so a wall-clock change neither
// stalls nor fires timers. The clock is injectable: a test advances a FakeClock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/clock/clock.h"

class NVR_Timer final : private platform::clock::ClockListener {
  public:
    struct TimerId {
        int32_t id = 0;
        uint32_t spare = 0;  // not set
        uint64_t due = 0;    // UTC, 100-ns units since 1601-01-01
        bool operator==(const TimerId&) const = default;
    };

    class TimerCallbackIF {
      public:
        virtual int32_t Invoke(TimerId id) = 0;
        virtual ~TimerCallbackIF() = default;
    };

    // A callback made of a callable taking the TimerId: an
    // NVR_CB::ObjectCallback1Wrapper (an object and its member function), or a lambda.
    template <class Wrapper>
    class TimerCallbackImpl final : public TimerCallbackIF {
      public:
        explicit TimerCallbackImpl(Wrapper w) : wrapper_(std::move(w)) {}
        int32_t Invoke(TimerId id) override { return static_cast<int32_t>(wrapper_(id)); }

      private:
        Wrapper wrapper_;
    };

    // Starts the service thread.
    explicit NVR_Timer(platform::clock::Clock& clock = platform::clock::real_clock());
    // Stops the service thread (after a callback that is running has
    // returned) and drops the pending callbacks without running them. Never
    // call it from a callback.
    ~NVR_Timer();
    NVR_Timer(const NVR_Timer&) = delete;
    NVR_Timer& operator=(const NVR_Timer&) = delete;

    // Schedules `callback`, which the service owns from now on, to run once on
    // the service thread `delayMs` from now; a delay of 0 or less runs it at
    // the next round. Safe from any thread, also from a callback. Without a
    // callback nothing is scheduled and the id is 0.
    TimerId AddTimer(int32_t delayMs, std::unique_ptr<TimerCallbackIF> callback);
    // Removes a pending timer and deletes its callback: false for an unknown,
    // fired or removed one, and for one whose callback was already taken for
    // running. `remainingMs` receives the time left (0 or less when overdue).
    bool RemoveTimer(const TimerId& id, int32_t* remainingMs = nullptr);
    // Makes sure the timer's callback is not running and will not run: a pending timer is
    // removed as by RemoveTimer, one taken for running but not yet started is dropped
    // uncalled (both answer true); while its callback runs on the service thread, waits until
    // it has returned and been deleted, then answers false (as for a fired or unknown timer).
    // Called from a callback it never waits (a callback cannot wait for itself or the one
    // running it). An owner destroying the object a callback uses calls this first.
    bool CancelTimer(const TimerId& id, int32_t* remainingMs = nullptr);

  private:
    struct Entry {
        TimerId id;
        std::unique_ptr<TimerCallbackIF> callback;
    };
    using Entries = std::multimap<platform::clock::MonoTime, Entry>;

    void clock_changed() override;
    void ThreadProc();
    bool ServiceOnce();
    bool RemovePending(std::unique_lock<std::mutex>& lock, const TimerId& id, int32_t* remainingMs);

    platform::clock::Clock& clock_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable change_;
    bool stop_ = false;
    uint32_t next_id_ = 1;
    // Equal keys keep their insertion order (multimap inserts at the end of the range).
    Entries entries_;
    std::unordered_map<int32_t, Entries::iterator> by_id_;
    // The due round taken by the service thread and not finished yet: id -> due time, and the
    // ids cancelled among them before they started. `running_` is the id whose callback runs.
    std::unordered_map<int32_t, uint64_t> in_flight_;
    std::unordered_set<int32_t> cancelled_;
    int32_t running_ = 0;
    std::condition_variable finished_;  // a callback of the round returned and was deleted
    std::thread thread_;
};

namespace NVR_CB {

// Binds an object and its member function taking one argument.
template <class T, class R, class A>
class ObjectCallback1Wrapper {
  public:
    ObjectCallback1Wrapper(T* object, R (T::*function)(A)) : object_(object), function_(function) {}
    R operator()(A a) const { return (object_->*function_)(a); }

  private:
    T* object_;
    R (T::*function_)(A);
};

}  // namespace NVR_CB

// A timer callback that calls object->function(timer id).
template <class T>
std::unique_ptr<NVR_Timer::TimerCallbackIF> NVR_MakeTimerCallback(T* object,
                                                                  int32_t (T::*function)(NVR_Timer::TimerId)) {
    using Wrapper = NVR_CB::ObjectCallback1Wrapper<T, int32_t, NVR_Timer::TimerId>;
    return std::make_unique<NVR_Timer::TimerCallbackImpl<Wrapper>>(Wrapper(object, function));
}
