// The schedule item dialog's live-camera tables: enabling by session state and type, the
// white-balance codes, night positions, setup pages and the restore plan.
#include "nvr/viewer/config/scheduleitem/camera_control_tables.h"

#include <gtest/gtest.h>

#include "nvr/lib/recording/document/document.h"

namespace {

// Checks the lookup functions behind the dialog's live-camera controls with literal inputs, so no
// camera, window or shared state is involved. One group turns a session state or camera type into
// enabled controls and page addresses. Another converts between list positions, stored codes and
// camera modes in both directions. The last one turns the values read from a camera into the
// ordered steps that put them back.
TEST(CameraControlTables, EnablesFollowSessionStateThenTypeMasks) {
    using E = SI_CameraControlEnables;
    struct Case {
        const char* what;
        // Filled by position: type, version, a flag, connected, control right, tour, Exposure
        // option. Rows that stop early leave the later flags at their defaults, so a member
        // inserted in the middle would shift every row.
        SI_CameraState state;
        E expected;
    };
    // Seven rows share this type, so that only state and version differ between them. With the
    // right held at version 200 everything but startControl is on; version 130 loses shade, and
    // version 120 loses exposure, wb and focus as well.
    const int32_t r6 = NVR_CAMSVR_TYPE_KX_R6;
    // start, preset, compensation, night, resolution, outputs, exposure, wb, focus, shade
    const Case cases[] = {
        {"not connected", {r6, 200, true, false, false}, {false, false, false, false, false, true, false, false, false, false}},
        {"connected, no right", {r6, 200, true, true, false}, {true, false, false, false, false, true, false, false, false, false}},
        {"KX-R6 held", {r6, 200, true, true, true}, {false, true, true, true, true, true, true, true, true, true}},
        {"KX-R6 held, version 130", {r6, 130, true, true, true}, {false, true, true, true, true, true, true, true, true, false}},
        {"KX-R6 held, version 120", {r6, 120, true, true, true}, {false, true, true, true, true, true, false, false, false, false}},
        {"tour", {r6, 200, true, true, true, true}, {false, false, false, true, true, true, false, false, false, true}},
        {"Exposure option", {r6, 200, true, true, true, false, true}, {false, true, false, true, true, true, true, true, true, true}},
        {"KX-R3", {NVR_CAMSVR_TYPE_KX_R3, 200, true, true, true}, {false, true, true, true, true, true, true, true, true, false}},
        {"KX-R5", {NVR_CAMSVR_TYPE_KX_R5, 200, false, true, true}, {false, true, true, false, true, true, false, false, false, false}},
        {"SNC-DF40N", {NVR_CAMSVR_TYPE_SNC_DF40N, 200, true, true, true}, {false, false, false, false, false, false, false, false, false, false}},
        {"SNC-P5", {NVR_CAMSVR_TYPE_SNC_P5, 200, true, true, true}, {false, true, false, false, false, false, false, false, false, false}},
        {"AXIS 241Q", {NVR_CAMSVR_TYPE_AXIS_241Q, 200, true, true, true}, {false, false, false, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const E e = EnableCameraControls(c.state);
        // Fields are compared one by one so that a failure names the control, while the trace
        // names the row.
        EXPECT_EQ(e.startControl, c.expected.startControl);
        EXPECT_EQ(e.preset, c.expected.preset);
        EXPECT_EQ(e.compensation, c.expected.compensation);
        EXPECT_EQ(e.night, c.expected.night);
        EXPECT_EQ(e.resolution, c.expected.resolution);
        EXPECT_EQ(e.outputs, c.expected.outputs);
        EXPECT_EQ(e.exposure, c.expected.exposure);
        EXPECT_EQ(e.wb, c.expected.wb);
        EXPECT_EQ(e.focus, c.expected.focus);
        EXPECT_EQ(e.shade, c.expected.shade);
    }
}

TEST(CameraControlTables, WhiteBalanceCodesAndTheSevenEntryShift) {
    struct Case {
        int32_t code, position, positionOfSeven, mode;
    };
    // Code 12 has position 3 in the eight-entry list but no entry of its own in the seven-entry
    // one, where it falls back to 2, the place of code 11. The codes after it move up by one: code
    // 4 goes from 4 to 3. Codes 7 and -1 are in neither list and give 0 throughout.
    const Case cases[] = {{0, 0, 0, 0}, {10, 1, 1, 2}, {11, 2, 2, 3}, {12, 3, 2, 9}, {4, 4, 3, 4},
                          {5, 5, 4, 5}, {6, 6, 5, 6}, {8, 7, 6, 8},  {7, 0, 0, 0}, {-1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SI_WhiteBalancePanelPosition(c.code, false), c.position);
        EXPECT_EQ(SI_WhiteBalancePanelPosition(c.code, true), c.positionOfSeven);
        EXPECT_EQ(SI_WhiteBalanceCameraMode(c.code), c.mode);
    }
    // Reading back: eight entries give every code; seven entries lose the fourth (12).
    for (int32_t position = 0; position < 8; ++position)
        EXPECT_EQ(SI_WhiteBalancePanelPosition(SI_WhiteBalanceItemCode(position, false), false), position);
    // Position 3 of the short list is code 4, where the long list has 12. Position 2 is still 11,
    // so the shift starts only after it.
    EXPECT_EQ(SI_WhiteBalanceItemCode(3, true), 4);
    EXPECT_EQ(SI_WhiteBalanceItemCode(6, true), 8);
    EXPECT_EQ(SI_WhiteBalanceItemCode(2, true), 11);
    // Mode 9 leads back to code 12. Mode 1 is the mode of no code in the table above and falls
    // back to code 0.
    EXPECT_EQ(SI_WhiteBalanceCodeOfMode(9), 12);
    EXPECT_EQ(SI_WhiteBalanceCodeOfMode(1), 0);
}

TEST(CameraControlTables, NightPositionsAndValues) {
    // Position 0 stands for the value -1. The value 2 belongs to no position, and there the -1
    // returned means "not found", not a night value.
    const int32_t values[] = {-1, 0, 1, 3};
    for (int32_t position = 0; position < 4; ++position) {
        EXPECT_EQ(SI_NightValueOfPosition(position), values[position]);
        EXPECT_EQ(SI_NightPositionOfValue(values[position]), position);
    }
    EXPECT_EQ(SI_NightPositionOfValue(2), -1);
}

TEST(CameraControlTables, SetupPagesByType) {
    struct Case {
        int32_t type;
        uint32_t language;
        std::u16string url;
    };
    // The language picks the folder for the SNC types only: 1041 gives ja, 1033 en and 1028 zh,
    // while the KX-R6 row with 1041 still gets the root page. The Axis address has no closing
    // slash, and an empty string means that the type has no page.
    const Case cases[] = {
        {NVR_CAMSVR_TYPE_KX_R1, 1033, u"http://h:81/"},
        {NVR_CAMSVR_TYPE_KX_R5FSI, 1033, u"http://h:81/"},
        {NVR_CAMSVR_TYPE_KX_R6, 1041, u"http://h:81/"},
        {NVR_CAMSVR_TYPE_SNC_DF40N, 1041, u"http://h:81/ja/index.html"},
        {NVR_CAMSVR_TYPE_SNC_DF40P, 1033, u"http://h:81/en/index.html"},
        {NVR_CAMSVR_TYPE_SNC_P5, 1028, u"http://h:81/zh/index.html"},
        {NVR_CAMSVR_TYPE_AXIS_241QA, 1031, u"http://h:81"},
        {NVR_CAMSVR_TYPE_KX_R3, 1033, u""},
        {NVR_CAMSVR_TYPE_KXP1, 1033, u""},
        {NVR_CAMSVR_TYPE_UNKNOWN, 1033, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(SI_CameraSetupPageUrl(c.type, u"h", u"81", c.language), c.url);
    }
}

TEST(CameraControlTables, RestorePutsBackOnlyWhatWasRead) {
    // Set also marks a value as read. A plan on which nothing was set gives no steps, as the KX-R1
    // check below shows.
    SI_CameraRestorePlan full;
    full.nightMode.Set(1);
    full.irLight.Set(1);
    full.exposureMode.Set(0);
    full.iris.Set(3);
    full.shutter.Set(4);
    full.gain.Set(5);
    full.wbMode.Set(8);
    full.redGain.Set(100);
    full.blueGain.Set(110);
    full.focusMode.Set(1);
    full.focusValue.Set(40);
    full.shadeLevel.Set(-1);
    full.metering.Set(2);
    using S = SI_RestoreStep;
    // The comparison includes the order, with the night mode last. Exposure gathers mode 0, iris
    // 3, shutter 4 and gain 5; the gains are red 100 and blue 110. The focus step does not carry
    // the focus value 40.
    const std::vector<S> r6 = {{S::kExposure, {0, 3, 4, 5}}, {S::kWhiteBalanceMode, {8}},
                               {S::kWhiteBalanceGains, {100, 110}}, {S::kFocusMode, {1, 1}},
                               {S::kSmartShade, {-1}}, {S::kMetering, {2}}, {S::kNightMode, {1, 1}}};
    EXPECT_EQ(SI_RestoreSteps(full, NVR_CAMSVR_TYPE_KX_R6, 200, true), r6);
    // With the last argument false nothing is put back, although every value is set.
    EXPECT_TRUE(SI_RestoreSteps(full, NVR_CAMSVR_TYPE_KX_R6, 200, false).empty());

    // Manual exposure keeps the metering; below 130 only the night mode goes back.
    SI_CameraRestorePlan manual = full;
    // Only the mode differs from the full plan, so it alone accounts for the missing metering
    // step.
    manual.exposureMode.Set(3);
    for (const S& step : SI_RestoreSteps(manual, NVR_CAMSVR_TYPE_KX_R6, 200, true)) EXPECT_NE(step.kind, S::kMetering);
    EXPECT_EQ(SI_RestoreSteps(full, NVR_CAMSVR_TYPE_KX_R6, 120, true), (std::vector<S>{{S::kNightMode, {1, 1}}}));

    // A KX-R1 reports nothing at connection: no focus "auto" forced on close.
    EXPECT_TRUE(SI_RestoreSteps(SI_CameraRestorePlan{}, NVR_CAMSVR_TYPE_KX_R1, 200, true).empty());
    // Sony: the camera's own settings stay as they are, the night mode goes back.
    EXPECT_EQ(SI_RestoreSteps(full, NVR_CAMSVR_TYPE_SNC_DF40N, 200, true), (std::vector<S>{{S::kNightMode, {1, 1}}}));
}

}  // namespace
