// The control window's toolkit-free rules: enabled sets by camera kind and right, zoom stops and
// the digital zoom stretch, panorama coordinates and drags, speed classes, the exposure and
// white balance views' lists, the texts by string id. Expected values are worked out by hand
// from the rules.
#include <gtest/gtest.h>

#include "nvr/viewer/video/control_window/ccw_models.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

// ---- enabling rules ----

CameraControlInputs Bound(int32_t type, bool held) {
    CameraControlInputs in;
    in.type = type;
    in.bound = true;
    in.connected = true;
    in.held = held;
    in.has_subject = true;
    in.selection_count = 1;
    return in;
}

TEST(CameraControlState, DisabledWhenUnboundLostOrForeign) {
    CameraControlInputs unbound = Bound(15, true);
    unbound.bound = false;
    CameraControlInputs lost = Bound(15, true);
    lost.connected = false;
    const CameraControlEnables none{};
    for (const CameraControlInputs& in : {unbound, lost, Bound(7, true), Bound(10, true), Bound(13, true),
                                          Bound(14, true), Bound(0, true)})
        EXPECT_EQ(CameraControlState::Evaluate(in), none) << "type " << in.type;
}

TEST(CameraControlState, KindsAndRight) {
    struct Case {
        int32_t type, head;
        bool held;
        bool directions, home, panorama_active, panorama_shown, pan_tilt_speed, exposure_ranges, wb, shade;
    };
    const Case cases[] = {
        // classic type 1 without and with the right
        {1, 0, false, false, false, false, true, false, false, false, false},
        {1, 0, true, true, true, true, true, true, false, false, false},
        // type 4 reads exposure ranges only without the right (the 4-6/11/15 rule), with it not
        {4, 0, false, false, false, false, true, false, true, false, false},
        {4, 0, true, true, true, true, true, true, false, false, false},
        // dome: no directions, no panorama, no pan/tilt speed; home follows the right
        {5, 0, true, false, true, false, false, false, false, false, false},
        {6, 0, false, false, false, false, false, false, true, false, false},
        {11, 0, true, true, true, true, true, true, true, true, false},
        {15, 0, true, true, true, true, true, true, true, true, true},
        // headless: Get Control and the outputs only
        {15, 3, true, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        CameraControlInputs in = Bound(c.type, c.held);
        in.head_class = c.head;
        const CameraControlEnables e = CameraControlState::Evaluate(in);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " head " << c.head << " held " << c.held);
        EXPECT_EQ(e.directions, c.directions);
        EXPECT_EQ(e.home, c.home);
        EXPECT_EQ(e.zoom, c.home);
        EXPECT_EQ(e.panorama_active, c.panorama_active);
        EXPECT_EQ(e.panorama_shown, c.panorama_shown);
        EXPECT_EQ(e.pan_tilt_speed, c.pan_tilt_speed);
        EXPECT_EQ(e.exposure_ranges, c.exposure_ranges);
        EXPECT_EQ(e.white_balance, c.wb);
        EXPECT_EQ(e.smart_shade, c.shade);
        EXPECT_EQ(e.outputs, c.held);
        EXPECT_EQ(e.presets, c.held);
        EXPECT_TRUE(e.get_control);
    }
}

TEST(CameraControlState, OwnerRulesForGetControl) {
    CameraControlInputs dialog = Bound(15, true);
    dialog.owner = CCW_Owner::SettingDialog;
    dialog.has_subject = false;
    EXPECT_FALSE(CameraControlState::Evaluate(dialog).get_control);  // held: nothing to request
    EXPECT_EQ(CameraControlState::Evaluate(dialog).pictures, CCW_GetControlPictures::HeldSettingDialog);
    dialog.held = false;
    EXPECT_TRUE(CameraControlState::Evaluate(dialog).get_control);

    CameraControlInputs no_subject = Bound(15, true);
    no_subject.has_subject = false;
    EXPECT_FALSE(CameraControlState::Evaluate(no_subject).get_control);
    EXPECT_EQ(CameraControlState::Evaluate(no_subject).pictures, CCW_GetControlPictures::HeldMainView);

    CameraControlInputs two = Bound(15, true);
    two.selection_count = 2;
    const CameraControlEnables e = CameraControlState::Evaluate(two);
    EXPECT_FALSE(e.get_control);
    EXPECT_FALSE(e.directions);  // the whole call runs disabled
    EXPECT_FALSE(e.outputs);
}

TEST(CameraControlState, NightDisablesWhiteBalance) {
    CameraControlInputs in = Bound(15, true);
    in.night_selected = true;
    EXPECT_FALSE(CameraControlState::Evaluate(in).white_balance);
    EXPECT_TRUE(CameraControlState::Evaluate(in).smart_shade);
}

// ---- zoom slider ----

TEST(ZoomSlider, Stops) {
    struct Case {
        int32_t lo, hi;
        CCW_ZoomStops stops;
    };
    const Case cases[] = {
        {0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}},
        {0, 100, {0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 100}},
        {1200, 5000, {1200, 1581, 1962, 2343, 2724, 3105, 3486, 3867, 4248, 4629, 5000}},
        {-900, 5000, {-900, -309, 282, 873, 1464, 2055, 2646, 3237, 3828, 4419, 5000}},
    };
    for (const Case& c : cases) EXPECT_EQ(ccw_ZoomStops(c.lo, c.hi), c.stops) << c.lo << ".." << c.hi;
}

// Type 15 with digital zoom: t0 = 1000, B = 2000, t10 = 10000: the slider runs from -8000.
ZoomSliderMapping Digital() {
    ZoomSliderMapping m;
    m.stops = ccw_ZoomStops(1000, 10000);  // step 901: 1000, 1901, 2802, ...
    m.digital_available = true;
    m.boundary = 2000;
    m.type = 15;
    std::tie(m.min, m.max) = m.Range(true);
    return m;
}

TEST(ZoomSlider, DigitalRangeAndMapping) {
    const ZoomSliderMapping m = Digital();
    EXPECT_EQ(m.min, -8000);
    EXPECT_EQ(m.max, 10000);
    EXPECT_TRUE(m.MarkerShown());
    struct Case {
        int32_t position, zoom, back;
    };
    // z = 1000 + 1000 * (p + 8000) / 10000 and p = -8000 + (z - 1000) * 10 up to B, identity above.
    const Case cases[] = {{-8000, 1000, -8000}, {-3000, 1500, -3000}, {1999, 1999, 1990},
                          {2000, 2000, 2000},   {5000, 5000, 5000},   {10000, 10000, 10000}};
    for (const Case& c : cases) {
        EXPECT_EQ(m.ToZoom(c.position), c.zoom) << c.position;
        EXPECT_EQ(m.ToPosition(c.zoom), c.back) << c.zoom;
    }
    EXPECT_TRUE(m.DigitalPictures(-3000));
    EXPECT_FALSE(m.DigitalPictures(2000));
}

TEST(ZoomSlider, NoStretchWithoutDigitalZoomOrOtherTypes) {
    ZoomSliderMapping m = Digital();
    m.type = 11;
    EXPECT_EQ(m.Range(true), std::make_pair(1000, 10000));
    ZoomSliderMapping outside = Digital();
    outside.boundary = 900;  // below t0
    EXPECT_EQ(outside.Range(true), std::make_pair(1000, 10000));
    std::tie(outside.min, outside.max) = outside.Range(true);
    EXPECT_FALSE(outside.MarkerShown());
    EXPECT_EQ(outside.ToZoom(1500), 1500);
    ZoomSliderMapping none = Digital();
    none.digital_available = false;
    EXPECT_EQ(none.Range(true), std::make_pair(1000, 10000));
    EXPECT_FALSE(none.DigitalPictures(1000));
}

TEST(ZoomSlider, ZeroDivisorsAndLargeValuesStaySound) {
    ZoomSliderMapping m = Digital();
    m.boundary = m.stops[0];  // B = t0: no digital part on the slider, the identity
    m.min = -5;
    EXPECT_EQ(m.ToPosition(1000), 1000);
    m.boundary = m.min;  // B = min below t0
    EXPECT_EQ(m.ToZoom(-5), -5);
    ZoomSliderMapping big = Digital();
    big.stops = ccw_ZoomStops(-2000000000, 2100000000);
    big.boundary = 2000000000;
    EXPECT_EQ(big.Range(true).first, INT32_MIN);  // 10 t0 - 9 B clamped
}

TEST(ZoomSlider, WheelStops) {
    ZoomSliderMapping plain;
    plain.stops = ccw_ZoomStops(0, 100);
    plain.min = 0, plain.max = 100;
    struct Case {
        int32_t position, delta, target;
    };
    const Case cases[] = {
        {50, 1, 44},   // nearest 55 is above: the stop before it
        {50, -1, 55},  // nearest 55 lies more than 1 below: it
        {45, 1, 33},   // nearest 44 within 1: the stop before it
        {44, -1, 55},
        {0, 1, 0},      // telephoto end stays
        {100, -1, 100}, // wide end stays
        {99, -1, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(plain.WheelTarget(c.position, c.delta), c.target) << c.position << " " << c.delta;

    // In the stretched digital part the stop is found in zoom values, the answer is a position.
    const ZoomSliderMapping m = Digital();
    EXPECT_EQ(m.WheelTarget(-3000, 1), -8000);  // zoom 1500 -> stop 1000 -> position -8000
    EXPECT_EQ(m.WheelTarget(-3000, -1), 1010);  // -> stop 1901, below B: position 1010
}

// ---- panorama ----

TEST(Panorama, Numbers) {
    EXPECT_EQ(PanoramaGeometry::ViewHalfSize(4700), std::make_pair(2350, 1762));
    EXPECT_EQ(PanoramaGeometry::ViewHalfSize(199), std::make_pair(100, 75));
    EXPECT_EQ(PanoramaGeometry::ViewHalfSize(203), std::make_pair(100, 75));
    struct Case {
        CCW_Rect placement;
        int32_t w, h;
        CCW_Rect fit;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, 200, 100, {0, 25, 100, 75}},    // 2:1 in a square: full width, half height
        {{0, 0, 100, 100}, 100, 200, {25, 0, 75, 100}},
        {{10, 20, 170, 140}, 640, 480, {10, 20, 170, 140}},  // same aspect
        {{0, 0, 100, 100}, 0, 480, {0, 0, 0, 0}},
        {{0, 0, 100, 100}, 640, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(PanoramaGeometry::Fit(c.placement, c.w, c.h), c.fit) << c.w << "x" << c.h;
}

PanoramaGeometry Pano() {
    PanoramaGeometry p;
    PanoramaGeometry::Ranges r;
    r.pan_left = -17000, r.pan_right = 17000, r.tilt_up = 0, r.tilt_down = -9000;
    r.zoom_tele = 300, r.zoom_wide = 6000;
    r.limit_left = -17000, r.limit_top = 0, r.limit_right = 17000, r.limit_bottom = -9000;
    r.zoom_limit_tele = 300, r.zoom_limit_wide = 6000;
    p.SetRanges(r);  // a = 3000, b = 2250: extents -20000, 2250, 20000, -11250
    p.SetClientSize(200, 100);
    p.SetCurrentView(0, -4000, 4000);  // half 2000 x 1500
    p.SetActive(true);
    return p;
}

TEST(Panorama, ExtentsAndCoordinates) {
    PanoramaGeometry p = Pano();
    EXPECT_EQ(p.Extents(), (CCW_Rect{-20000, 2250, 20000, -11250}));
    // x = (x * 1000 / 200) * 40000 / 1000 - 20000; y = 2250 - (y * 1000 / 100) * 13500 / 1000
    EXPECT_EQ(p.ToCamera(50, 40), std::make_pair(-10000, -3150));
    EXPECT_EQ(p.ToCamera(199, 99), std::make_pair(19800, -11115));
    EXPECT_EQ(p.ToPixel(-10000, -3150), std::make_pair(50, 40));
    EXPECT_EQ(p.FrameInPixels(), (CCW_Rect{90, 35, 110, 57}));
}

TEST(Panorama, ClickDragAndRubberBand) {
    PanoramaGeometry p = Pano();
    // A click outside the frame, inside the limits: kind 16 with the point, the frame recentred.
    p.Press(50, 40);
    EXPECT_EQ(p.Release(51, 41), (CCW_PanoramaNotice{16, -9800, -3285, 0}));
    EXPECT_EQ(p.Centre(), std::make_pair(-9800, -3285));

    // Drag the frame: pressed on its centre, released 40 px right: kind 3 with the moved centre.
    p = Pano();
    p.Press(100, 46);  // (0, -3960)
    ASSERT_TRUE(p.Dragging());
    p.MoveTo(140, 46);
    const auto moved = p.Release(140, 46);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->kind, 3);
    EXPECT_EQ(moved->x, 8000);
    EXPECT_EQ(moved->y, -4000);
    EXPECT_EQ(moved->width, 4000);

    // Rubber band: e = min(|dx|, 4/3 |dy|), 4:3 around the press point.
    p = Pano();
    p.Press(150, 50);   // (10000, -4500)
    p.MoveTo(155, 70);  // (11000, -7200): e = min(1000, 3600) = 1000
    ASSERT_TRUE(p.RubberBand().has_value());
    EXPECT_EQ(*p.RubberBand(), (CCW_Rect{9000, -3750, 11000, -5250}));
    p.MoveTo(170, 70);  // (14000, -7200): e = 3600, 2e above the wide limit: 3000
    EXPECT_EQ(*p.RubberBand(), (CCW_Rect{7000, -2250, 13000, -6750}));
    EXPECT_EQ(p.Release(170, 70), (CCW_PanoramaNotice{3, 10000, -4500, 6000}));
    EXPECT_EQ(p.Frame(), (CCW_Rect{7000, -2250, 13000, -6750}));

    // Purely sideways: e = 0 before the clamp, the telephoto limit after it.
    p = Pano();
    p.Press(150, 50);
    p.MoveTo(170, 50);
    EXPECT_EQ(p.RubberBand()->width(), 300);
}

TEST(Panorama, InactiveAndZeroSize) {
    PanoramaGeometry p = Pano();
    p.SetActive(false);
    p.Press(50, 40);
    EXPECT_FALSE(p.Dragging());
    EXPECT_FALSE(p.Release(50, 40).has_value());
    EXPECT_EQ(p.DoubleClick(50, 40), (CCW_PanoramaNotice{17, -10000, -3150, 0}));

    // A picture of width or height 0 leaves an empty control: mouse input is ignored.
    for (auto [w, h] : {std::pair{0, 100}, std::pair{200, 0}}) {
        PanoramaGeometry z = Pano();
        z.SetClientSize(w, h);
        z.Press(0, 0);
        z.MoveTo(1, 1);
        EXPECT_FALSE(z.Release(0, 0).has_value());
        z.SetActive(false);
        EXPECT_FALSE(z.DoubleClick(0, 0).has_value());
    }
}

TEST(Panorama, LargeExtentsUse64Bits) {
    PanoramaGeometry p;
    PanoramaGeometry::Ranges r;
    r.pan_left = -1000000000, r.pan_right = 1000000000, r.tilt_up = 500000000, r.tilt_down = -500000000;
    p.SetRanges(r);
    p.SetClientSize(1000, 1000);
    EXPECT_EQ(p.ToCamera(1000, 1000), std::make_pair(1000000000, -500000000));
    EXPECT_EQ(p.ToPixel(0, 0), std::make_pair(500, 500));
}

// ---- speeds and focus ----

TEST(SpeedClassifier, Classes) {
    struct Case {
        int32_t s, z, type, cls;
    };
    const Case cases[] = {
        {8000, 4000, 1, 0},    // 2z
        {4000, 4000, 1, 1},    // z
        {2000, 4000, 1, 2},    // z/2
        {3000, 4000, 1, 2},    // between z and z/2 at equal distance: slow
        {6000, 4000, 1, 1},    // between 2z and z at equal distance: normal
        {9000, 6000, 1, 1},    // 2z is 3000 away, z too
        {9000, 6000, 11, 0},   // type 11 compares fast with 9000
        {12000, 10000, 11, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ccw_PanSpeedClass(c.s, c.z, c.type), c.cls) << c.s << " " << c.z << " " << c.type;
    for (int32_t f = 0; f < 8; ++f) EXPECT_EQ(ccw_ZoomSpeedRadio(f), f <= 3 ? 1 : 0) << f;  // |f - 7| >= |f|: Slow
}

TEST(FocusView, RadiosAndOneShot) {
    for (auto [mode, radio] : {std::pair{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 3}})
        EXPECT_EQ(ccw_FocusRadioOfMode(mode), radio) << mode;
    for (auto [radio, mode] : {std::pair{0, 0}, {1, 2}, {2, 3}, {3, 1}}) EXPECT_EQ(ccw_FocusModeOfRadio(radio), mode);
    for (int32_t type : {1, 4, 5, 6, 11, 12, 15})
        EXPECT_EQ(ccw_OneShotAfEnabled(type, true, true), type == 11 || type == 15) << type;
    EXPECT_FALSE(ccw_OneShotAfEnabled(15, false, true));
}

// ---- exposure view ----

TEST(ExposeView, CompensationLists) {
    struct Case {
        int32_t kind, value, entry;
    };
    const Case cases[] = {{4, 0, 0}, {4, 4, 1}, {4, 7, 4}, {4, 2, -1}, {7, 0, 0}, {7, 7, 7}, {7, 8, -1},
                          {2, 0, 0}, {2, 4, 1}, {2, 6, 2}, {2, 1, 2}};
    for (const Case& c : cases) EXPECT_EQ(ccw_CompensationEntry(c.kind, c.value), c.entry) << c.kind << " " << c.value;
    for (int32_t kind : {2, 4, 7}) {
        const CCW_CompensationList list = ccw_CompensationList(kind);
        for (size_t e = 0; e < list.entries.size(); ++e)
            EXPECT_EQ(ccw_CompensationValue(list.entries.size(), int32_t(e)), list.values[e]) << kind << " " << e;
    }
    EXPECT_EQ(ccw_CompensationList(2).values, (std::vector<int32_t>{0, 4, 6}));
}

TEST(ExposeView, ShutterRowEnds) {
    struct Case {
        std::vector<int32_t> camera;
        bool usable;
        std::u16string low, high;
        int32_t right_end;
    };
    const Case cases[] = {
        {{0}, false, u"", u"", 0},
        {{}, false, u"", u"", 0},
        {{60, 0}, true, u"1/60", u"1/60", 0},
        {{60, 100, 250, 0}, true, u"1/60", u"1/250", 2},
    };
    for (const Case& c : cases) {
        const CCW_ShutterRow row = ccw_ShutterRow(c.camera);
        EXPECT_EQ(row.usable(), c.usable);
        EXPECT_EQ(row.LowLabel(), c.low);
        EXPECT_EQ(row.HighLabel(), c.high);
        EXPECT_EQ(row.RightEnd(), c.right_end);
    }
    const CCW_ShutterRow one = ccw_ShutterRow({60, 0});
    EXPECT_EQ(one.Speed(0), 250);  // fewer than two entries
    const CCW_ShutterRow three = ccw_ShutterRow({60, 100, 250, 0});
    EXPECT_EQ(three.Speed(1), 100);
    EXPECT_EQ(three.Speed(3), 0);  // the terminator: automatic modes
    EXPECT_EQ(three.Speed(4), 250);
    EXPECT_EQ(three.IndexOf(120), -1);
}

TEST(ExposeView, ApplyRule) {
    struct Case {
        int32_t m, current;
        CCW_ExposureApply out;
    };
    // view values 8 / 100 / 20, read values 5 / 60 / 7
    const Case cases[] = {
        {3, 0, {3, -1, -1, -1, false}},   // into Manual: the camera keeps its values
        {3, 3, {3, 8, 100, 20, false}},   // second apply in Manual: the view's values
        {2, 0, {2, -1, -1, -1, false}},   // into shutter priority
        {2, 2, {2, -1, 100, -1, false}},
        {0, 3, {0, 5, 60, 7, true}},      // automatic: the values read, 0x40B(-1)
        {1, 1, {1, 5, 60, 7, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(ccw_ApplyExposure(c.m, c.current, 5, 60, 7, 8, 100, 20), c.out) << c.m;
    const CCW_ExposureModeNames names = ccw_LoadExposureModeNames();
    EXPECT_EQ(ccw_ExposureModeOfName(names, u"Auto (shutter priority)"), 2);
    EXPECT_EQ(ccw_ExposureModeOfName(names, u"x"), -1);
    EXPECT_EQ(ccw_ExposureModeList(names, false), (std::vector<std::u16string>{u"Auto", u"Manual"}));
    EXPECT_EQ(ccw_ExposureModeList(names, true),
              (std::vector<std::u16string>{u"Auto", u"Auto (Flickerless)", u"Auto (shutter priority)", u"Manual"}));
}

// ---- white balance ----

TEST(WhiteBalanceView, Lists) {
    EXPECT_EQ(ccw_WhiteBalanceNames(true).size(), 8u);
    EXPECT_EQ(ccw_WhiteBalanceNames(false),
              (std::vector<std::u16string>{u"Auto", u"fluorescent", u"fluorescent H", u"Mercury Lamp", u"Sodium Lamp",
                                           u"Halogen Lamp", u"Manual"}));
    struct Case {
        int32_t mode, newer_entry, older_entry;
    };
    const Case cases[] = {{0, 0, 0}, {2, 1, 1}, {3, 2, 2}, {9, 3, 2}, {4, 4, 3}, {6, 6, 5},
                          {8, 7, 6}, {1, 7, 6}, {7, -1, -1}, {12, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ccw_WhiteBalanceEntryOfMode(true, c.mode), c.newer_entry) << c.mode;
        EXPECT_EQ(ccw_WhiteBalanceEntryOfMode(false, c.mode), c.older_entry) << c.mode;
    }
    for (int32_t e = 0; e < 7; ++e) {
        const int32_t mode = ccw_WhiteBalanceModeOfEntry(false, e);
        EXPECT_EQ(ccw_WhiteBalanceEntryOfMode(false, mode), e);
        EXPECT_NE(mode, 9);
    }
    EXPECT_EQ(ccw_WhiteBalanceModeOfEntry(true, 3), 9);
}

}  // namespace

// ---- tabs and the window's place ----

TEST(ControlWindowTabs, ATabTogglesItsViewAndReplacesAnother) {
    struct Case {
        int32_t shown, tab, expected;
    };
    for (const Case& c : {Case{0, 3, 3}, Case{3, 3, 0}, Case{3, 1, 1}, Case{2, 4, 4}, Case{4, 4, 0}})
        EXPECT_EQ(ccw_ToggleView(c.shown, c.tab), c.expected) << c.shown << " " << c.tab;
}

TEST(ControlWindowTitle, BySelection) {
    EXPECT_EQ(ccw_Title(0, u"x"), u"Camera Control - No Cameras Selected");
    EXPECT_EQ(ccw_Title(1, u"Gate"), u"Camera Control - Gate");
    EXPECT_EQ(ccw_Title(1, u""), u"Camera Control - ");  // one item that is not a tile
    EXPECT_EQ(ccw_Title(3, u"Gate"), u"Camera Control - Multiple Cameras Selected");
    EXPECT_EQ(ccw_Title(1, u"100%s"), u"Camera Control - 100%s");  // a name is shown as it is
}

// A text takes one value at its first %s or %d, whatever else a translation writes.
TEST(ControlWindowTexts, OneValueIsInserted) {
    struct Case {
        std::u16string text, insert, expected;
    };
    const Case cases[] = {
        {u"Camera Control - %s", u"Gate", u"Camera Control - Gate"},
        {u"1/%dsec", u"250", u"1/250sec"},
        {u"%s: 100%%", u"Gate", u"Gate: 100%"},
        {u"%s / %s / %d", u"Gate", u"Gate / %s / %d"},  // nothing is read for the others
        {u"Camera Control", u"Gate", u"Camera Control"},  // a text without a conversion
        {u"%x %", u"Gate", u"%x %"},
        {u"", u"Gate", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(ccw_Insert(c.text, c.insert), c.expected);
}

// Under a translated string table every text of the window is the table's, by its id; the ids
// the table lacks keep their English text.
TEST(ControlWindowTexts, FromTheViewersStringsByIdElseEnglish) {
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices scope(ui);
    const std::pair<uint32_t, std::u16string> table[] = {
        {142, u"Kamerasteuerung: %s"}, {445, u"Keine Kamera"}, {444, u"Mehrere Kameras"},
        {187, u"%d-tel s"},            {240, u"automatisch"},  {181, u"Automatik"},
        {502, u"Automatik (flimmerfrei)"}, {511, u"Blendenautomatik"}, {185, u"Manuell"},
        {530, u"Nicht angegeben"},     {531, u"minus 3"},      {537, u"plus 3"},
        {434, u"Aus"},                 {433, u"An"},           {478, u"Mittel"},
        {175, u"Automatisch"},         {563, u"Warmweiss"},    {244, u"Leuchtstoff"},
        {177, u"Halogen"},             {180, u"Manuell"},      {150, u"Niedrig"},
        {140, u"Sehr hoch"},
    };
    for (const auto& [id, text] : table) ui.set_string(id, text);

    EXPECT_EQ(ccw_Title(0, u"x"), u"Kamerasteuerung: Keine Kamera");
    EXPECT_EQ(ccw_Title(1, u"Gate"), u"Kamerasteuerung: Gate");
    EXPECT_EQ(ccw_Title(2, u"Gate"), u"Kamerasteuerung: Mehrere Kameras");
    EXPECT_EQ(ccw_ShutterValueText(250), u"250-tel s");
    EXPECT_EQ(ccw_AutoText(), u"automatisch");

    const CCW_ExposureModeNames names = ccw_LoadExposureModeNames();
    EXPECT_EQ(ccw_ExposureModeList(names, true),
              (std::vector<std::u16string>{u"Automatik", u"Automatik (flimmerfrei)", u"Blendenautomatik", u"Manuell"}));
    EXPECT_EQ(ccw_ExposureModeOfName(names, u"Blendenautomatik"), 2);
    EXPECT_EQ(ccw_ExposureModeOfName(names, u"Manuell"), 3);
    EXPECT_EQ(ccw_ExposureModeOfName(names, u"Manual"), -1);  // the English name is not in the list

    EXPECT_EQ(ccw_CompensationList(7).entries,
              (std::vector<std::u16string>{u"Nicht angegeben", u"minus 3", u"-2", u"-1", u"0", u"+1", u"+2",
                                           u"plus 3"}));
    EXPECT_EQ(ccw_CompensationList(4).entries,
              (std::vector<std::u16string>{u"Nicht angegeben", u"Aus", u"Low", u"Mittel", u"High"}));
    EXPECT_EQ(ccw_CompensationList(2).entries, (std::vector<std::u16string>{u"Nicht angegeben", u"Aus", u"An"}));

    EXPECT_EQ(ccw_WhiteBalanceNames(true),
              (std::vector<std::u16string>{u"Automatisch", u"Daylight Fluorescent", u"White Fluorescent", u"Warmweiss",
                                           u"Mercury Lamp", u"Sodium Lamp", u"Halogen", u"Manuell"}));
    EXPECT_EQ(ccw_WhiteBalanceNames(false),
              (std::vector<std::u16string>{u"Automatisch", u"Leuchtstoff", u"fluorescent H", u"Mercury Lamp",
                                           u"Sodium Lamp", u"Halogen", u"Manuell"}));
    EXPECT_EQ(ccw_ViewerShadeNames(),
              (std::vector<std::u16string>{u"Off", u"Niedrig", u"Medium", u"High", u"Sehr hoch"}));
}

// A control notice and the activity-renewal flag: the renewal a view's activity causes enables
// nothing again; an obtained right without it does; a lost right disables and forgets the flag.
TEST(ControlWindowNotices, ActivityRenewalFlag) {
    struct Case {
        int32_t state;
        bool activity;
        CCW_ControlNoticeEffect expected;  // enable, disable, held pictures, flag after
    };
    const Case cases[] = {
        {1, false, {true, false, true, false}},  {1, true, {false, false, true, false}},
        {4, false, {false, false, true, false}}, {4, true, {false, false, true, false}},
        {0, true, {false, true, false, false}},  {2, false, {false, true, false, false}},
        {3, true, {false, true, false, false}},  {5, true, {false, false, false, true}},
        {5, false, {false, false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ccw_ControlNotice(c.state, c.activity), c.expected) << c.state << " " << c.activity;
}
