// The motion level bar's state on a fake clock: green below the threshold, yellow for the hold
// time after the crossing, then red, green again below it; the bar and the marker counted from
// the range's lower end; an empty range; the threshold's clamping and the hold time's floor.
#include "nvr/viewer/config/controls/prgrs_detect_area_level.h"

#include <gtest/gtest.h>

using platform::clock::FakeClock;
using platform::clock::Millis;

namespace {

struct LevelBar : ::testing::Test {
    FakeClock clock;
    CFG_PrgrsDetectLevel level{clock};
    // Range 0..1000, threshold 100, hold 0.2 s, 100 pixels wide.
    LevelBar() {
        level.SetThreshold(100, 0, 1000);
        level.SetHoldTime(0.2f);
    }
    CFG_LevelBarPicture Paint(int32_t position) { return level.Paint(0, 1000, position, 100); }
};

}  // namespace

TEST_F(LevelBar, YellowForTheHoldTimeAfterTheCrossingThenRedAndGreenBelowIt) {
    CFG_LevelBarPicture p = Paint(50);
    EXPECT_TRUE(p.drawn);
    EXPECT_EQ(p.barWidth, 5);
    EXPECT_EQ(p.colour, CFG_LevelColour::Green);
    EXPECT_EQ(p.markerX, 10);

    EXPECT_EQ(Paint(150).colour, CFG_LevelColour::Yellow);
    EXPECT_EQ(Paint(150).barWidth, 15);
    clock.advance(Millis(199));
    EXPECT_EQ(Paint(900).colour, CFG_LevelColour::Yellow) << "the first crossing counts";
    clock.advance(Millis(1));
    EXPECT_EQ(Paint(150).colour, CFG_LevelColour::Red);

    EXPECT_EQ(Paint(50).colour, CFG_LevelColour::Green);
    EXPECT_FALSE(level.Crossed());
    EXPECT_EQ(Paint(100).colour, CFG_LevelColour::Yellow) << "at the threshold counts as above";

    // A new threshold or hold time starts the crossing again.
    clock.advance(Millis(500));
    EXPECT_EQ(Paint(150).colour, CFG_LevelColour::Red);
    EXPECT_EQ(level.SetThreshold(120, 0, 1000), 100);
    EXPECT_EQ(Paint(150).colour, CFG_LevelColour::Yellow);
    clock.advance(Millis(500));
    EXPECT_FLOAT_EQ(level.SetHoldTime(-3.0f), 0.2f);
    EXPECT_FLOAT_EQ(level.HoldTime(), 0.0f);
    EXPECT_EQ(Paint(150).colour, CFG_LevelColour::Red) << "no hold at all";
}

TEST_F(LevelBar, BarAndMarkerCountFromTheLowerEnd) {
    EXPECT_EQ(level.Paint(200, 1200, 700, 100).barWidth, 50);
    EXPECT_EQ(level.Paint(200, 1200, 200, 100).barWidth, 0);
    EXPECT_EQ(level.Paint(200, 1200, 1200, 100).barWidth, 100);
    level.SetThreshold(450, 200, 1200);
    EXPECT_EQ(level.Paint(200, 1200, 700, 100).markerX, 25);

    level.SetThreshold(1000, 0, 1000);
    EXPECT_EQ(Paint(0).markerX, 99) << "the last column";
    EXPECT_EQ(Paint(1000).barWidth, 100);

    EXPECT_FALSE(level.Paint(0, 0, 0, 100).drawn);
    EXPECT_FALSE(level.Paint(500, 500, 500, 100).drawn);
}

TEST_F(LevelBar, TheThresholdIsClampedIntoTheRange) {
    const struct {
        int32_t asked, lower, upper, kept;
    } cases[] = {
        {2000, 0, 1000, 1000}, {-5, 0, 1000, 0}, {100, 200, 1200, 200}, {50, 100, 0, 50}, {500, 100, 0, 100}};
    for (const auto& c : cases) {
        level.SetThreshold(c.asked, c.lower, c.upper);
        EXPECT_EQ(level.Threshold(), c.kept) << c.asked << " in " << c.lower << ".." << c.upper;
    }
}
