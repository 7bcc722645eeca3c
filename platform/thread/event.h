// An event inside the process, manual or auto reset, that a thread waits on
// alone or together with others (wait_any, the first set one wins), and that
// can join a poll set through an eventfd readable exactly while it is set.
// A pulse releases the threads waiting at that moment and leaves the event
// clear. Time-outs run on an injected clock when one is given: a fake clock
// moved by hand ends the waits whose deadline it passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock/clock.h"

namespace platform::thread {

// Any negative time-out waits without limit.
inline constexpr std::chrono::milliseconds kWaitForever{-1};
// What wait_any answers when the time-out passed with no event set.
inline constexpr int kWaitTimedOut = -1;

class Event {
  public:
    enum class Reset {
        kManual,  // stays set until reset()
        kAuto,    // a successful wait takes it back to clear
    };

    explicit Event(Reset kind, bool initially_set = false);
    // No thread may still wait on it.
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Releases every thread waiting on the event now (each sees it as set),
    // then leaves it clear; a thread that starts waiting later is not
    // released. What a pulse of a Windows event does, without its lost
    // wake-ups: a pulse is counted, so a waiter woken by it cannot miss it.
    void pulse();

    // The state, without consuming an auto-reset event.
    bool is_set() const;
    // True when the event is set; an auto-reset event is cleared by it. Never waits.
    bool try_consume();

    // True when the event was (or became) set within `timeout`; an auto-reset
    // event is cleared by it.
    bool wait(std::chrono::milliseconds timeout = kWaitForever);
    // The same with the time-out measured on `clock`.
    bool wait(std::chrono::milliseconds timeout, clock::Clock& clock);

    // Waits for the first of `events` to be set and answers its index: the
    // lowest index when several are set, so that an earlier event (a kill
    // request, say) wins over later ones. Only that event is consumed when it
    // is auto reset. kWaitTimedOut when `timeout` passed first. Time-outs run on
    // the monotonic clock. An empty list just waits out the time-out.
    static int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout = kWaitForever);
    // The same with the time-out measured on `clock`'s monotonic time: a
    // change of a fake clock wakes the wait, which ends when the clock has
    // reached its deadline. A pulse of an event counts as that event set.
    static int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout, clock::Clock& clock);
    // The same up to a deadline of `clock`'s monotonic time, for a waiter that
    // computed it from its own reading: a change of the clock after that
    // reading cannot move the deadline.
    static int wait_any_until(std::span<Event* const> events, clock::MonoTime deadline, clock::Clock& clock);

    // A descriptor that polls readable (POLLIN) exactly while the event is
    // set, for a poll or epoll set beside sockets; made on the first call and
    // owned by the event: never read or write it. -1 when the kernel refuses
    // one (errno says why); waits still work then. Readiness does not consume
    // an auto-reset event: call try_consume() after poll() reports it.
    int fd();

    Reset kind() const { return kind_; }

  private:
    // One waiting thread, registered with every event it waits on, and with
    // the clock its time-out runs on.
    struct Waiter final : clock::ClockListener {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;        // an event was set or pulsed
        bool clock_moved = false;  // the clock was changed by hand
        void clock_changed() override;
    };

    // Waits for the first set event until `deadline` (none: for ever).
    static int wait_events(std::span<Event* const> events, std::optional<clock::MonoTime> deadline,
                           clock::Clock& clock);
    // Registers w unless the event is set; then it is consumed (auto) and true
    // answered. `pulses` receives the pulse count at registration.
    bool take_or_register(Waiter* w, uint64_t& pulses);
    // True when the event was pulsed since the count `since`.
    bool pulsed_since(uint64_t since) const;
    void unregister(Waiter* w);
    void wake_waiters_locked();
    void write_fd_locked();
    void drain_fd_locked();

    const Reset kind_;
    mutable std::mutex mutex_;
    bool set_ = false;
    uint64_t pulses_ = 0;
    int fd_ = -1;
    std::vector<Waiter*> waiters_;
};

}  // namespace platform::thread
