// One clock for schedules, pacing and time-outs: monotonic time for intervals,
// wall time (to the millisecond) for stamps, and a fake clock tests advance by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::clock {

// Monotonic time: never jumps, only for measuring intervals and deadlines.
using MonoTime = std::chrono::steady_clock::time_point;
// Wall time to the millisecond: for stamps and calendar schedules; may jump.
using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;
using Millis = std::chrono::milliseconds;

// Told when a clock's time was changed by hand, so that waits computed from
// the old reading are recomputed. A real clock never calls it: its time
// simply passes while a wait runs.
class ClockListener {
  public:
    virtual void clock_changed() = 0;

  protected:
    ~ClockListener() = default;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual MonoTime monotonic_now() const = 0;
    virtual WallTime wall_now() const = 0;

    // A listener must stay alive until it is removed. Neither call may be made
    // from inside clock_changed().
    virtual void add_listener(ClockListener* listener) = 0;
    virtual void remove_listener(ClockListener* listener) = 0;
};

// The system's clocks (CLOCK_MONOTONIC and CLOCK_REALTIME).
class RealClock final : public Clock {
  public:
    MonoTime monotonic_now() const override;
    WallTime wall_now() const override;
    void add_listener(ClockListener*) override {}
    void remove_listener(ClockListener*) override {}
};

// The process-wide real clock, the default wherever a clock can be injected.
Clock& real_clock();

// A clock that moves only when told. Readings are lock-free so that code
// holding its own locks may read it; listeners are called after each change,
// outside the reading path, from the thread that made the change.
class FakeClock final : public Clock {
  public:
    // Starts at monotonic 1000 s (so "zero" is never a valid reading) and at
    // the given wall time.
    explicit FakeClock(WallTime wall = WallTime{std::chrono::seconds{1'700'000'000}});

    MonoTime monotonic_now() const override;
    WallTime wall_now() const override;
    void add_listener(ClockListener* listener) override;
    void remove_listener(ClockListener* listener) override;

    // Moves both clocks forward by d (negative d is ignored for the
    // monotonic clock, which never goes back).
    void advance(Millis d);
    // Sets the wall clock alone, as an administrator or time sync would.
    void set_wall(WallTime wall);

  private:
    void notify();

    std::atomic<int64_t> mono_ns_;
    std::atomic<int64_t> wall_ms_;
    std::mutex listeners_mutex_;
    std::vector<ClockListener*> listeners_;
};

}  // namespace platform::clock
