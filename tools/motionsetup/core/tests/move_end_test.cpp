// The movement-end worker: the estimate's table of cases, the camera types, and the wait on a
// fake clock (a report exactly when the estimate has passed, two moves added, the cap).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/thread/event.h"
#include "tools/motionsetup/core/camera/ms_move_end.h"

namespace {

using platform::clock::FakeClock;
using platform::clock::Millis;
using Worker = CMotionSetupMoveCamEndThread;

// Sets all four values the estimate's cases vary, in contrast to an operation with only some of
// them set, which the cases use separately.
CQVDataCamOpe at(int32_t pan, int32_t tilt, int32_t zoom, int32_t back_light) {
    CQVDataCamOpe o;
    o.pan = pan;
    o.tilt = tilt;
    o.zoom = zoom;
    o.back_light = back_light;
    return o;
}

TEST(MsMoveEnd, EstimateTable) {
    // Only pan is set. As a target, the values left unset add no time, giving 266 + 500; as a
    // starting point it is incomplete and the estimate is 0.
    CQVDataCamOpe pan_only;
    pan_only.pan = 2000;
    const struct {
        const char* what;
        CQVDataCamOpe from, to;
        int32_t type;
        int64_t ms;
    } cases[] = {
        {"type 4 pan 2000", at(0, 0, 1000, 0), pan_only, 4, 266 + 500},
        {"type 2 tilt 600", at(0, 0, 1000, 0), at(0, 600, 1000, 0), 2, 100 + 500},
        {"type 3 pan 1 rounds to 0", at(0, 0, 1000, 0), at(1, 0, 1000, 0), 3, 500},
        {"type 3 pan 2 is raised to 2500", at(0, 0, 1000, 0), at(2, 0, 1000, 0), 3, 3000},
        {"type 3 zoom 6", at(0, 0, 1000, 0), at(0, 0, 1006, 0), 3, 10 + 100 + 500},
        {"type 0 zoom 100", at(0, 0, 1000, 0), at(0, 0, 1100, 0), 0, 600},
        {"back light alone", at(0, 0, 1000, 0), at(0, 0, 1000, 1), 4, 3500},
        {"type 4 zoom within the telephoto part", at(0, 0, 100, 0), at(0, 0, 300, 0), 4,
         200 + 500 + 300 + 500},
        {"type 4 zoom out of it", at(0, 0, 700, 0), at(0, 0, 1000, 0), 4, 300 + 250 + 300 + 500},
        {"type 4 zoom into it", at(0, 0, 1000, 0), at(0, 0, 799, 0), 4, 201 + 3 + 300 + 500},
        {"type 3 telephoto 250", at(0, 0, 0, 0), at(0, 0, 3, 0), 3, 5 + 100 + 8 + 600 + 500},
        {"an incomplete from", pan_only, at(0, 0, 0, 0), 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Worker::EstimateMoveTime(c.from, c.to, c.type), c.ms) << c.what;
    // The constant need not resemble the model name: a KX-R6 is timed as kMsMoveKh5.
    EXPECT_EQ(MS_MoveCameraTypeOf(u"Halvi KX-R6"), kMsMoveKh5);
    EXPECT_EQ(MS_MoveCameraTypeOf(u"Halvi KH-3"), kMsMoveKh3);
    EXPECT_EQ(MS_MoveCameraTypeOf(u"Halvi KH-4R"), kMsMoveKh4);
    EXPECT_EQ(MS_MoveCameraTypeOf(u"Halvi KJ-7"), kMsMoveKj7);
    EXPECT_EQ(MS_MoveCameraTypeOf(u"halvi KJ-7"), kMsMoveOther) << "names match exactly";
}

class Reports : public CMotionSetupMCEThreadEventLisner {
  public:
    explicit Reports(FakeClock& clock) : clock_(clock) {}
    void OnStatus(int type, int code) override {
        // The lock covers the list, which the test's thread reads through taken() while reports
        // may still arrive.
        std::lock_guard<std::mutex> g(mutex_);
        seen.push_back({type, code, clock_.monotonic_now()});
        // Set after the entry is stored, so a test woken by the event finds the report in the
        // list.
        event.set();
    }
    struct Seen {
        int type, code;
        platform::clock::MonoTime at;
    };
    std::vector<Seen> taken() {
        std::lock_guard<std::mutex> g(mutex_);
        return seen;
    }
    // Auto reset lets one successful wait use up one report. Otherwise the first report's signal
    // would end the later waits that expect nothing.
    platform::thread::Event event{platform::thread::Event::Reset::kAuto};

  private:
    FakeClock& clock_;
    std::mutex mutex_;
    std::vector<Seen> seen;
};

// Waits (in real time, bounded) until the worker has taken the movement handed to it and read
// the clock for it.
void taken(Worker& w) {
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(w.WaitTaken(std::chrono::milliseconds(10000)));
}

TEST(MsMoveEnd, ReportsWhenTheEstimatedTimeHasPassedOnTheClock) {
    FakeClock clock;
    Reports reports(clock);
    Worker w(&reports, clock);
    w.SetCameraInfo(u"Halvi KX-R5i", {-17000, 17000, -3000, 9000, 0, 1500});
    // The full travel of each axis is summed: pan 34000 gives 4533, tilt 12000 gives 2000, zoom
    // 1500 plus 2000 for its 800 telephoto units plus 300, and the final 500, in all 10833 ms.
    EXPECT_EQ(w.maximum_wait(), 4533 + 2000 + 1500 + 800 * 5 / 2 + 300 + 500);
    ASSERT_TRUE(w.Start());
    CQVDataCamOpe to;
    to.pan = 2000;
    const auto t0 = clock.monotonic_now();
    ASSERT_EQ(w.StartMove(at(0, 0, 1000, 0), to), 1);
    // The clock may move only after the worker has read it for this move. Advanced earlier, the
    // wait would start from the later time and the report would come late.
    taken(w);
    clock.advance(Millis(765));
    // This wait is in real time, giving a report sent 1 ms too early a chance to show up.
    EXPECT_FALSE(reports.event.wait(std::chrono::milliseconds(50)));
    clock.advance(Millis(1));
    ASSERT_TRUE(reports.event.wait(std::chrono::milliseconds(10000)));
    auto seen = reports.taken();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 2);
    EXPECT_EQ(seen[0].code, 5);
    EXPECT_EQ(seen[0].at - t0, Millis(766));

    // A second move 300 ms into the first adds its time to what is left: 466 + 766.
    const auto t1 = clock.monotonic_now();
    ASSERT_EQ(w.StartMove(at(0, 0, 1000, 0), to), 1);
    taken(w);
    clock.advance(Millis(300));
    // The first move has 766 - 300 = 466 ms left, so the report is now due 1232 ms from here. The
    // two moves share one report, which is why the list grows only to 2.
    ASSERT_EQ(w.StartMove(at(0, 0, 1000, 0), to), 1);
    taken(w);
    clock.advance(Millis(1231));
    EXPECT_FALSE(reports.event.wait(std::chrono::milliseconds(50)));
    clock.advance(Millis(1));
    ASSERT_TRUE(reports.event.wait(std::chrono::milliseconds(10000)));
    seen = reports.taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].at - t1, Millis(300 + 466 + 766));
    w.Stop();
}

TEST(MsMoveEnd, WaitIsCappedAtTheFullRange) {
    FakeClock clock;
    Reports reports(clock);
    Worker w(&reports, clock);
    w.SetCameraInfo(u"Halvi KH-3", {0, 900, 0, 0, 0, 0});  // full range 100 + 3000 floor + 500
    // The 100 ms for the range is raised to the floor of 3000, not added to it, so the cap is 3000
    // + 500.
    ASSERT_EQ(w.maximum_wait(), 3500);
    ASSERT_TRUE(w.Start());
    const auto t0 = clock.monotonic_now();
    // At the rate that gives 100 ms for 900 units, this pan would take 10000 ms, well over the
    // cap.
    ASSERT_EQ(w.StartMove(at(0, 0, 0, 0), at(90000, 0, 0, 0)), 1);
    taken(w);
    clock.advance(Millis(3500));
    // The clock stops at 3500, so a wait longer than the cap would never end and this would time
    // out.
    ASSERT_TRUE(reports.event.wait(std::chrono::milliseconds(10000)));
    EXPECT_EQ(reports.taken().at(0).at - t0, Millis(3500));
    w.Stop();
}

}  // namespace
