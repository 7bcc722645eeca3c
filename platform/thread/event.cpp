// In-process events with wait-for-any (see event.h).
//
// Every waiting thread brings one Waiter and registers it with each event it
// waits on, checking the event's state under the same lock, so a set() either
// is seen by the check or finds the waiter registered and wakes it. Locks:
// an event's lock, then a waiter's lock (set() wakes under both); a waiting
// thread never holds an event's lock while it sleeps. A pulse counts itself
// and wakes the registered waiters, which look at the counts they saw when
// they registered; a clock changed by hand wakes the waiters registered with
// it, which read it again.
#include "platform/thread/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace platform::thread {

Event::Event(Reset kind, bool initially_set) : kind_(kind), set_(initially_set) {}

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

void Event::write_fd_locked() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // The counter holds at most one unit, far below its limit, so the write neither blocks nor fails for room.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void Event::drain_fd_locked() {
    if (fd_ < 0) return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

void Event::wake_waiters_locked() {
    for (Waiter* w : waiters_) {
        std::lock_guard wl(w->mutex);
        w->woken = true;
        w->cv.notify_one();
    }
}

void Event::set() {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    write_fd_locked();
    wake_waiters_locked();
}

void Event::pulse() {
    std::lock_guard lock(mutex_);
    ++pulses_;
    set_ = false;
    drain_fd_locked();
    wake_waiters_locked();
}

bool Event::pulsed_since(uint64_t since) const {
    std::lock_guard lock(mutex_);
    return pulses_ != since;
}

void Event::Waiter::clock_changed() {
    std::lock_guard wl(mutex);
    clock_moved = true;
    cv.notify_one();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    if (!set_) return;
    set_ = false;
    drain_fd_locked();
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::try_consume() {
    std::lock_guard lock(mutex_);
    if (!set_) return false;
    if (kind_ == Reset::kAuto) {
        set_ = false;
        drain_fd_locked();
    }
    return true;
}

bool Event::take_or_register(Waiter* w, uint64_t& pulses) {
    std::lock_guard lock(mutex_);
    pulses = pulses_;
    if (set_) {
        if (kind_ == Reset::kAuto) {
            set_ = false;
            drain_fd_locked();
        }
        return true;
    }
    waiters_.push_back(w);
    return false;
}

void Event::unregister(Waiter* w) {
    std::lock_guard lock(mutex_);
    // The same event may appear twice in one wait_any list.
    std::erase(waiters_, w);
}

bool Event::wait(std::chrono::milliseconds timeout) {
    return wait(timeout, clock::real_clock());
}

bool Event::wait(std::chrono::milliseconds timeout, clock::Clock& clock) {
    Event* const self[] = {this};
    return wait_any(self, timeout, clock) == 0;
}

int Event::wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout) {
    return wait_any(events, timeout, clock::real_clock());
}

int Event::wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout, clock::Clock& clock) {
    if (timeout < std::chrono::milliseconds{0}) return wait_events(events, std::nullopt, clock);
    return wait_events(events, clock.monotonic_now() + timeout, clock);
}

int Event::wait_any_until(std::span<Event* const> events, clock::MonoTime deadline, clock::Clock& clock) {
    return wait_events(events, deadline, clock);
}

int Event::wait_events(std::span<Event* const> events, std::optional<clock::MonoTime> deadline,
                       clock::Clock& clock) {
    Waiter w;
    // Registered only for a limited wait (a real clock never calls back), after the deadline
    // was fixed: a change from here on wakes the wait, which then reads the clock again.
    struct ClockRegistration {
        clock::Clock* clock;
        Waiter* waiter;
        ~ClockRegistration() {
            if (clock) clock->remove_listener(waiter);
        }
    } registration{deadline ? &clock : nullptr, &w};
    if (deadline) clock.add_listener(&w);
    std::vector<uint64_t> pulses(events.size(), 0);
    for (;;) {
        {
            std::lock_guard wl(w.mutex);
            w.woken = false;
            w.clock_moved = false;
        }
        // In index order, so that the lowest set event wins.
        size_t registered = 0;
        int hit = kWaitTimedOut;
        for (; registered < events.size(); ++registered) {
            if (events[registered]->take_or_register(&w, pulses[registered])) {
                hit = static_cast<int>(registered);
                break;
            }
        }
        bool timed_out = false;
        if (hit == kWaitTimedOut) {
            // Read after the flags were cleared: a change of the clock from here on wakes the wait.
            const clock::MonoTime now = clock.monotonic_now();
            std::unique_lock wl(w.mutex);
            if (!deadline) {
                w.cv.wait(wl, [&] { return w.woken; });
            } else if (now >= *deadline) {
                timed_out = !w.woken;
            } else {
                w.cv.wait_for(wl, *deadline - now, [&] { return w.woken || w.clock_moved; });
                timed_out = !w.woken && clock.monotonic_now() >= *deadline;
            }
        }
        // A pulse while registered counts as the event set, the lowest index first.
        if (hit == kWaitTimedOut)
            for (size_t i = 0; i < registered && hit == kWaitTimedOut; ++i)
                if (events[i]->pulsed_since(pulses[i])) hit = static_cast<int>(i);
        for (size_t i = 0; i < registered; ++i) events[i]->unregister(&w);
        if (hit != kWaitTimedOut) return hit;
        if (timed_out) return kWaitTimedOut;
        // Woken or the clock moved: look again, as another waiter may have taken an auto-reset event first.
    }
}

int Event::fd() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (set_) write_fd_locked();
    }
    return fd_;
}

}  // namespace platform::thread
