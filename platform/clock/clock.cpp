// Real and fake clocks.
#include "platform/clock/clock.h"

#include <algorithm>

namespace platform::clock {

MonoTime RealClock::monotonic_now() const {
    return std::chrono::steady_clock::now();
}

WallTime RealClock::wall_now() const {
    return std::chrono::time_point_cast<Millis>(std::chrono::system_clock::now());
}

namespace {

// The real clock's storage: never destroyed, as detached threads may still unregister from it
// (a message queue's destructor does) while static objects are torn down at exit. Nor is it on
// the heap: a loadable component holds its own copy of this library, and a copy kept behind a
// pointer would stay allocated, out of anyone's reach, each time the component is unloaded.
union ForeverRealClock {
    RealClock clock;
    constexpr ForeverRealClock() : clock() {}
    ~ForeverRealClock() {}
};
constinit ForeverRealClock forever_real_clock;

}  // namespace

Clock& real_clock() {
    return forever_real_clock.clock;
}

FakeClock::FakeClock(WallTime wall)
    : mono_ns_(std::chrono::nanoseconds{std::chrono::seconds{1000}}.count()),
      wall_ms_(wall.time_since_epoch().count()) {}

MonoTime FakeClock::monotonic_now() const {
    return MonoTime{std::chrono::nanoseconds{mono_ns_.load(std::memory_order_acquire)}};
}

WallTime FakeClock::wall_now() const {
    return WallTime{Millis{wall_ms_.load(std::memory_order_acquire)}};
}

void FakeClock::add_listener(ClockListener* listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(listener);
}

void FakeClock::remove_listener(ClockListener* listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void FakeClock::advance(Millis d) {
    if (d.count() > 0) {
        mono_ns_.fetch_add(std::chrono::nanoseconds{d}.count(), std::memory_order_acq_rel);
    }
    wall_ms_.fetch_add(d.count(), std::memory_order_acq_rel);
    notify();
}

void FakeClock::set_wall(WallTime wall) {
    wall_ms_.store(wall.time_since_epoch().count(), std::memory_order_release);
    notify();
}

void FakeClock::notify() {
    // Held while calling, so that a listener being removed is never called
    // after remove_listener() has returned.
    std::lock_guard lock(listeners_mutex_);
    for (ClockListener* l : listeners_) l->clock_changed();
}

}  // namespace platform::clock
