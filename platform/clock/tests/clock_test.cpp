#include "platform/clock/clock.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace platform::clock;
using namespace std::chrono_literals;

namespace {

struct CountingListener : ClockListener {
    int calls = 0;
    void clock_changed() override { ++calls; }
};

}  // namespace

TEST(FakeClock, MovesOnlyWhenToldAndTellsListeners) {
    FakeClock clock(WallTime{1'000'000ms});
    CountingListener listener;
    clock.add_listener(&listener);

    const MonoTime start = clock.monotonic_now();
    EXPECT_EQ(clock.monotonic_now(), start);
    EXPECT_EQ(clock.wall_now(), WallTime{1'000'000ms});

    clock.advance(1500ms);
    EXPECT_EQ(clock.monotonic_now() - start, 1500ms);
    EXPECT_EQ(clock.wall_now(), WallTime{1'001'500ms});
    EXPECT_EQ(listener.calls, 1);

    // A wall clock step backwards leaves monotonic time alone.
    clock.set_wall(WallTime{5'000ms});
    EXPECT_EQ(clock.wall_now(), WallTime{5'000ms});
    EXPECT_EQ(clock.monotonic_now() - start, 1500ms);
    EXPECT_EQ(listener.calls, 2);

    clock.remove_listener(&listener);
    clock.advance(1ms);
    EXPECT_EQ(listener.calls, 2);
}

// A loadable component links its own copy of the clock library and may be loaded and unloaded
// many times: its real clock must live in its image and go with it, not stay behind on the heap.
TEST(RealClock, IsOneObjectInsideTheImageThatHoldsIt) {
    Clock& clock = real_clock();
    EXPECT_EQ(&clock, &real_clock());
    Dl_info info{};
    EXPECT_NE(dladdr(&clock, &info), 0) << "the real clock is outside every loaded image";
}
