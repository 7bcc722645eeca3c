// The tool data object: sizes and judges kept consistent with rectangles and pictures, loading
// the camera's parameters, presets, limits, hold flags and the two resets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock/clock.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"

namespace {

using platform::clock::FakeClock;

// Edges are in blocks, not pixels, and duration is in tenths of a second. The fields not set here,
// such as level and name, keep the defaults of CAreaData.
CAreaData area(int32_t enabled, int32_t l, int32_t t, int32_t r, int32_t b, int32_t size = 120,
               int32_t duration = 0) {
    CAreaData a;
    a.enabled = enabled;
    a.left = l, a.top = t, a.right = r, a.bottom = b;
    a.size = size;
    a.duration = duration;
    return a;
}

TEST(MsSetupData, RectanglesKeepTheAreasProportion) {
    FakeClock clock;
    CMotionSetupData d(clock);
    // A block is 8 x 8 pixels, so 640 x 480 gives 80 x 60 = 4800 blocks. Sizes below are block
    // counts, either against this whole frame (GetAreaSize) or against the area's own rectangle
    // (CAreaData::size and the threshold).
    ASSERT_TRUE(d.SetPictureFrameSize(640, 480));
    EXPECT_EQ(d.GetAreaSize(1), 120);
    EXPECT_EQ(d.Judge(1).GetThreshold(), 120) << "whole frame: the size itself";

    // Size 30 on 40 x 30 blocks is the whole-frame size 120.
    ASSERT_TRUE(d.SetArea(2, area(1, 0, 0, 40, 30, 30, 15)));
    // 30 of the rectangle's 1200 blocks is the same share as 120 of 4800: 30 x 4800 / 1200 = 120.
    EXPECT_EQ(d.GetAreaSize(2), 120);
    EXPECT_EQ(d.Judge(2).GetThreshold(), 30);
    // Durations count tenths of a second, so 15 becomes 1500 ms.
    EXPECT_EQ(d.Judge(2).GetHoldMs(), 1500);

    // The whole-frame size stays: a rectangle of a quarter of the picture holds a quarter.
    ASSERT_TRUE(d.SetAreaRect(1, MS_BlockRect{40, 30, 80, 60}));
    CAreaData a;
    ASSERT_TRUE(d.GetArea(1, &a));
    // The rectangle covers 40 x 30 = 1200 blocks, so the kept whole-frame 120 becomes 120 x 1200 /
    // 4800 = 30.
    EXPECT_EQ(a.size, 30);
    EXPECT_EQ(d.GetAreaSize(1), 120);
    EXPECT_EQ(d.GetAreaBlockCount(1), 1200);

    EXPECT_FALSE(d.SetAreaRect(1, MS_BlockRect{10, 30, 10, 60})) << "left = right";
    EXPECT_FALSE(d.SetAreaRect(1, MS_BlockRect{0, 50, 10, 40}));
    MS_BlockRect r;
    // The refused rectangles must leave the earlier one in place, so 40 and 60 are still read
    // here.
    ASSERT_TRUE(d.GetAreaRefRect(1, &r));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.bottom, 60);

    // Smaller pictures: the rectangle scaled, the threshold from its blocks.
    ASSERT_TRUE(d.SetPictureFrameSize(320, 240));
    // GetAreaRect follows the current picture: at half the width and height, 40..80 becomes
    // 20..40. GetArea further down still reports its size for the 1200-block rectangle.
    ASSERT_TRUE(d.GetAreaRect(1, &r));
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.right, 40);
    // 300 x 120 / 4800 is 7.5 and the threshold drops the fraction. The divisor stays 4800
    // although the picture is now smaller.
    EXPECT_EQ(d.Judge(1).GetThreshold(), 7) << "20 x 15 blocks x 120 / 4800";
    EXPECT_FALSE(d.SetPictureFrameSize(320, 240)) << "unchanged";

    // Whole-frame sizes held to 0..total; the 768 x 576 family's total is 6912.
    ASSERT_TRUE(d.SetAreaSize(1, 99999));
    // The setter accepts an out-of-range size and stores the nearest limit. A full 4800 then means
    // the whole rectangle, hence 1200 for the area's own size.
    EXPECT_EQ(d.GetAreaSize(1), 4800);
    ASSERT_TRUE(d.GetArea(1, &a));
    EXPECT_EQ(a.size, 1200);
    ASSERT_TRUE(d.SetAreaSize(1, -5));
    EXPECT_EQ(d.GetAreaSize(1), 0);
    // The stored size may be 0, but the judge's threshold is held at 1 or more.
    EXPECT_EQ(d.Judge(1).GetThreshold(), 1) << "at least 1";

    // Bad areas: refused, or the defaults.
    for (int32_t bad : {0, 5, -2}) {
        // Area numbers run from 1 to 4. For a bad number the setters return false, while the
        // getters answer with a fixed value: 20 for the sensitivity, -1 for the peak level.
        EXPECT_FALSE(d.SetAreaRect(bad, MS_BlockRect{0, 0, 8, 8})) << bad;
        EXPECT_FALSE(d.SetSensitivityLevel(bad, 5)) << bad;
        EXPECT_EQ(d.GetSensitivityLevel(bad), 20) << bad;
        EXPECT_EQ(d.GetAreaPeakLevel(bad), -1) << bad;
    }
    // -1 stands for the selected area, unlike the bad numbers above. With nothing selected it
    // falls back to the default 20.
    EXPECT_EQ(d.GetSensitivityLevel(-1), 20) << "no area selected";
    ASSERT_TRUE(d.SelectArea(2));
    EXPECT_EQ(d.GetDuration(-1), 15) << "-1: the selected area";
    EXPECT_FALSE(d.SelectArea(5));
}

TEST(MsSetupData, LoadingTheCamerasParameters) {
    // The rate applies only while rate_on is set; otherwise the maximum is used, 300 for the 640 x
    // 480 family and 250 for 768 x 576. The enabled array is indexed from 0, but want_selected is
    // an area number from 1, with 0 for none.
    const struct {
        const char* what;
        bool large;
        int32_t rate_on, rate;
        int32_t enabled[4];
        int32_t want_rate, want_selected;
    } cases[] = {
        {"no area enabled", false, 1, 100, {0, 0, 0, 0}, 100, 0},
        {"first enabled area", false, 1, 50, {0, 1, 1, 0}, 50, 2},
        {"frame rate off: the maximum", false, 0, 0, {0, 0, 0, 1}, 300, 4},
        {"frame rate off, 768 x 576", true, 0, 40, {1, 0, 0, 0}, 250, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        CMotionSetupData d(clock);
        (void)d.SetLargePicture(c.large);
        (void)d.SetPictureFrameSize(c.large ? 768 : 640, c.large ? 576 : 480);
        CKxsData k;
        k.md_enabled = 0;
        CParameterData p;
        p.frame_rate_on = c.rate_on;
        p.frame_rate = c.rate;
        // A stored selection that loading must not take over: no case expects 3, since the first
        // enabled area is selected instead.
        p.selected = 3;
        for (int i = 0; i < 4; ++i) p.areas[i] = area(c.enabled[i], 0, 0, 40, 30, 30, 5);
        ASSERT_TRUE(k.PutSet(0, p));
        d.LoadParameters(k);
        EXPECT_FALSE(d.IsMotionDetectionEnabled());
        EXPECT_EQ(d.GetFrameRate(), c.want_rate);
        EXPECT_EQ(d.GetSelectedArea(), c.want_selected);
        const int32_t total = c.large ? 6912 : 4800;
        // The whole-frame size is rounded half up by working in tenths. For 6912 blocks: 6912 x 30
        // x 10 / 1200 = 1728, plus 5, divided by 10 gives 173; for 4800 it gives 120.
        EXPECT_EQ(d.GetAreaSize(3), (total * 30 * 10 / 1200 + 5) / 10);
        // Rounding to 173 must not shift the threshold: 173 x 1200 / 6912 is just over 30 and is
        // cut back to 30.
        EXPECT_EQ(d.Judge(3).GetThreshold(), 30);
        EXPECT_EQ(d.Judge(3).GetHoldMs(), 500);
        // What is saved back is what was loaded, unless edited.
        CParameterData back = d.GetParameterSet();
        EXPECT_EQ(back, d.GetParameterStore().Set(0));
        EXPECT_EQ(back.areas[1], p.areas[1]);
    }
}

TEST(MsSetupData, ParameterSetsAndTheirEquality) {
    CKxsData k;
    CParameterData other = k.Set(2);
    EXPECT_EQ(other.frame_rate_on, 0) << "an unused set reads as the defaults";
    EXPECT_EQ(other.frame_rate, 300);
    // Index 1 is refused, whereas the loading test stores its set at index 0.
    EXPECT_FALSE(k.PutSet(1, CParameterData{}));

    CParameterData a;
    // Changes a copy of the default set, so each comparison differs from `a` only in the fields
    // its lambda touches.
    const auto with = [&](auto change) {
        CParameterData b = a;
        change(b);
        return b;
    };
    EXPECT_EQ(a, with([](CParameterData& p) { p.selected = 3; })) << "the tool's selection is not compared";
    EXPECT_NE(a, with([](CParameterData& p) { p.frame_rate = 100; }));
    EXPECT_NE(a, with([](CParameterData& p) { p.preset = 1; }));
    EXPECT_NE(a, with([](CParameterData& p) { p.areas[3].name = u"Door"; }));
    CParameterData off = with([](CParameterData& p) { p.frame_rate_on = 0; });
    EXPECT_EQ(off, with([](CParameterData& p) {
                  p.frame_rate_on = 0;
                  p.frame_rate = 10;
              })) << "rates differ only while the setting is on";
    CParameterData named = with([](CParameterData& p) { p.areas[0].name = u"door"; });
    EXPECT_NE(named, with([](CParameterData& p) { p.areas[0].name = u"Door"; })) << "names keep their case";
}

TEST(MsSetupData, PresetsAndLimits) {
    CMotionSetupData d;
    const auto preset = [](int32_t n, const char* name) {
        CPresetData p;
        p.number = n;
        p.name = name;
        return p;
    };
    // 0 and 21 lie just outside the valid preset numbers 1 to 20.
    EXPECT_FALSE(d.StorePreset(preset(0, "zero")));
    EXPECT_FALSE(d.StorePreset(preset(21, "21")));
    ASSERT_TRUE(d.StorePreset(preset(7, "gate")));
    ASSERT_TRUE(d.StorePreset(preset(7, "gate 2"))) << "replaced";
    EXPECT_EQ(d.GetPresetCount(), 1);
    CPresetData got;
    ASSERT_TRUE(d.GetPreset(7, &got));
    EXPECT_EQ(got.name, "gate 2");
    EXPECT_FALSE(d.GetPreset(8, &got));
    // Number 7 is already stored and is replaced again, so the count ends at 20, not 21.
    for (int32_t n = 1; n <= 20; ++n) ASSERT_TRUE(d.StorePreset(preset(n, "p")));
    EXPECT_EQ(d.GetPresetCount(), 20);

    EXPECT_FALSE(d.SetMdPreset(21));
    EXPECT_TRUE(d.SetMdPreset(20));
    EXPECT_EQ(d.GetMdPreset(), 20);

    // Out-of-range values are moved to the nearest limit, not refused: record time to 60..300,
    // self timer to 0..30.
    const struct {
        void (CMotionSetupData::*set)(int32_t);
        int32_t (CMotionSetupData::*get)() const;
        int32_t given, stored;
    } limits[] = {
        {&CMotionSetupData::SetMaxRecordTime, &CMotionSetupData::GetMaxRecordTime, 30, 60},
        {&CMotionSetupData::SetMaxRecordTime, &CMotionSetupData::GetMaxRecordTime, 400, 300},
        {&CMotionSetupData::SetMaxRecordTime, &CMotionSetupData::GetMaxRecordTime, 120, 120},
        {&CMotionSetupData::SetSelfTimer, &CMotionSetupData::GetSelfTimer, -1, 0},
        {&CMotionSetupData::SetSelfTimer, &CMotionSetupData::GetSelfTimer, 45, 30},
    };
    for (const auto& l : limits) {
        (d.*l.set)(l.given);
        EXPECT_EQ((d.*l.get)(), l.stored) << l.given;
    }
    // Sensitivity is limited to 1..256, and the setter still returns true when it had to adjust
    // the value.
    for (auto [given, stored] : {std::pair{0, 1}, std::pair{300, 256}, std::pair{77, 77}}) {
        ASSERT_TRUE(d.SetSensitivityLevel(1, given));
        EXPECT_EQ(d.GetSensitivityLevel(1), stored);
    }
    // Area 0 is valid for this setter, though the sensitivity and rectangle setters refuse it. 99
    // tenths are cut to 50.
    ASSERT_TRUE(d.SetDuration(0, 99));
    for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(d.GetDuration(k), 50) << "area 0: all four, at most 5 s";
    ASSERT_TRUE(d.SetDuration(2, 80));
    EXPECT_EQ(d.Judge(2).GetHoldMs(), 5000);
}

TEST(MsSetupData, HoldFlagsClearTheJudges) {
    // The flags are two bits. Type 1 sets bit 1 and type 2 clears it; type 3 sets bit 2 and type 5
    // clears it. Type 4 with false clears bit 2, and with true leaves it set.
    const struct {
        int32_t before, type;
        bool flag;
        int32_t after;
    } cases[] = {
        {0, 1, false, 1}, {3, 2, true, 2}, {0, 3, true, 2}, {2, 4, false, 0},
        {3, 5, true, 1},  {1, 6, true, 1}, {2, 4, true, 2},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        CMotionSetupData d(clock);
        (void)d.SetPictureFrameSize(640, 480);
        // The starting flags must be in place before the level is set, because a hold change of a
        // known type clears the judges and would wipe the level.
        if (c.before & 1) d.ChangeImageHoldFlags(1, true);
        if (c.before & 2) d.ChangeImageHoldFlags(3, true);
        ASSERT_TRUE(d.SetArea(1, area(1, 0, 0, 80, 60, 1)));
        ASSERT_TRUE(d.SetAreaLevel(1, 5));
        ASSERT_EQ(d.GetAreaPeakLevel(1), 5);
        d.ChangeImageHoldFlags(c.type, c.flag);
        EXPECT_EQ(d.GetImageHoldFlags(), c.after) << c.type;
        // -1 means no level since the judge was cleared. The last case shows that clearing does
        // not depend on the flags changing: they stay 2, yet the peak is gone.
        EXPECT_EQ(d.GetAreaPeakLevel(1), c.type == 6 ? 5 : -1) << "an unknown type changes nothing";
    }
}

TEST(MsSetupData, ModesAndResets) {
    FakeClock clock;
    CMotionSetupData d(clock);
    (void)d.SetPictureFrameSize(320, 240);
    d.SetAutoSensitivityRunning(true);
    d.ChangeImageHoldFlags(1, true);
    // Switching to video images must drop the picture size, the running auto sensitivity and the
    // hold flags set just above.
    d.SelectVideoImage();
    int32_t w = 0, h = 0;
    EXPECT_EQ(d.GetImageMode(), 1);
    EXPECT_FALSE(d.GetPictureFrameSize(&w, &h));
    EXPECT_FALSE(d.IsAutoSensitivityRunning());
    EXPECT_EQ(d.GetImageHoldFlags(), 0);

    CQVDataCamOpe o;
    o.pan = 5;
    d.SetCameraOperation(o);
    CQVDataCamOpe got;
    EXPECT_FALSE(d.GetCameraOperation(&got)) << "only with a camera number";
    o.camera = 1;
    // Without a value, pan must keep the 5 from the first operation, which was stored even though
    // it could not be read back without a camera number.
    o.pan.reset();
    d.SetCameraOperation(o);
    ASSERT_TRUE(d.GetCameraOperation(&got));
    EXPECT_EQ(got.pan, 5) << "values not given are kept";

    d.SetModifiedFlag(true);
    d.SetControlRightState(CMotionSetupData::kControlHeld);
    d.SetCameraInfoKnown(true);
    d.SetZoomOperable(false);
    ASSERT_TRUE(d.SetMdPreset(3));
    d.SetConnectionState(4);
    EXPECT_TRUE(d.IsSettingsLoaded());
    EXPECT_TRUE(d.IsModified());

    // The partial reset drops the control right, the camera information and the camera position,
    // but keeps the user's edits and the chosen preset.
    d.ResetPartial();
    EXPECT_EQ(d.GetControlRightState(), 0);
    EXPECT_FALSE(d.IsCameraInfoKnown());
    EXPECT_FALSE(d.GetPan(nullptr));
    EXPECT_FALSE(d.CanZoom()) << "a camera fact the partial reset keeps";
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.GetMdPreset(), 3);

    d.ResetAll();
    EXPECT_TRUE(d.CanZoom());
    EXPECT_FALSE(d.IsModified());
    EXPECT_EQ(d.GetMdPreset(), 0);
    EXPECT_EQ(d.GetConnectionState(), 4) << "the connection is the view's";

    (void)d.SetLargePicture(true);
    d.ResetAll();
    // The large-picture setting survives the full reset, and the default size keeps its share of
    // the frame: 120 x 6912 / 4800 = 172.8, rounded to 173.
    EXPECT_EQ(d.GetAreaSize(1), 173);
}

}  // namespace
