// Session record operations: finding a camera's record, the camera-number
// rule, resets, copies, presets and name sets, and our own control answers
// against the camera's reports of the right.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_records.h"

namespace {

// Cameras 1, 2 and 4 present with their ids; camera 3 absent (id 3, not present).
KXC_CameraServerInfo server_with_cameras(bool multiplexed, int32_t selected) {
    KXC_CameraServerInfo s;
    s.multiplexed = multiplexed ? 1 : 0;
    s.selected_camera = selected;
    for (int32_t n = 1; n <= 4; ++n) {
        s.cameras[n - 1].camera_id = n;
        s.cameras[n - 1].present = n != 3;
        s.cameras_ex[n - 1].camera_id = n;
    }
    return s;
}

TEST(CameraRecords, FindAndVerifyByCameraNumber) {
    struct Row {
        bool multiplexed;
        int32_t selected;
        int32_t asked;
        int32_t found_index;  // -1: none
        int32_t ex_index;     // -1: none
        bool verified;
        int32_t verified_number;
    };
    const Row rows[] = {
        {true, 1, 0, 0, 0, false, 0},   // 0: first record, but no camera for the rule
        {true, 1, 2, 1, 1, true, 2},
        {true, 1, 3, -1, 2, false, 3},  // absent camera: the extended record still matches by id
        {true, 1, 5, -1, -1, false, 5},
        {true, 1, -1, -1, -1, false, -1},
        {false, 2, 4, 1, 1, true, 2},   // single server: every number is the selected camera
        {false, 2, 3, 1, 1, true, 2},
        {false, 2, 0, 1, 1, false, 0},
        {false, -1, 1, -1, -1, false, -1},  // session ended: never index with -1
        {false, 7, 1, -1, -1, false, 7},
    };
    for (const Row& row : rows) {
        KXC_CameraServerInfo s = server_with_cameras(row.multiplexed, row.selected);
        int32_t n = row.asked;
        const KXC_CameraInfo* info = KXC_FindCameraInfo(s, n);
        EXPECT_EQ(info, row.found_index < 0 ? nullptr : &s.cameras[row.found_index])
            << row.multiplexed << " " << row.selected << " " << row.asked;
        n = row.asked;
        const KXC_CameraInfoEx* ex = KXC_FindCameraInfoEx(s, n);
        EXPECT_EQ(ex, row.ex_index < 0 ? nullptr : &s.cameras_ex[row.ex_index]) << row.asked;
        n = row.asked;
        EXPECT_EQ(KXC_VerifyCamId(s, n), row.verified) << row.multiplexed << " " << row.asked;
        EXPECT_EQ(n, row.verified_number) << row.asked;
    }
}

TEST(CameraRecords, FreshRecordsCarryTheirDefaults) {
    const KXC_CameraServerInfo s;
    EXPECT_EQ(s.connection_state, 3);
    EXPECT_EQ(s.control_right, 0);
    EXPECT_EQ(s.selected_camera, -1);
    for (const KXC_CameraInfo& c : s.cameras) {
        EXPECT_EQ(c.camera_id, -1);
        EXPECT_EQ(c.present, 0);
        EXPECT_EQ(c.head_class, 1);
    }
}

TEST(CameraRecords, ResetKeepsWhatTheRuleKeeps) {
    KXC_CameraInfo c;
    c.camera_id = 3;
    c.present = c.enabled = c.type_known = c.backlight = c.restricted = 1;
    c.restricted_mask = 0x3F;
    c.name1 = u"Gate";
    c.head_model = u"Halvi KX-R3";
    c.pan = 5;
    c.ends.zoom_wide = 9;
    c.limits.pan_left = -4;
    c.white_balance = 7;
    c.shade_on = 0;
    c.iris = 3;
    // kept
    c.night_state = 1;
    c.speed_a[0] = 11;
    c.head_class = 5;
    c.connection_host = u"cam";
    c.image_size = 3;
    c.pal = 1;
    c.default_focus = 2;
    c.shutter_list[0] = 60;
    KXC_ResetCameraInfo(c);
    EXPECT_EQ(c.camera_id, 0);
    EXPECT_EQ(c.present + c.enabled + c.type_known + c.backlight + c.restricted, 0);
    EXPECT_EQ(c.restricted_mask, 0);
    EXPECT_TRUE(c.name1.empty());
    EXPECT_TRUE(c.head_model.empty());
    EXPECT_EQ(c.pan, 0);
    EXPECT_EQ(c.ends.zoom_wide, 0);
    EXPECT_EQ(c.limits.pan_left, 0);
    EXPECT_EQ(c.white_balance, 0);
    EXPECT_EQ(c.shade_on, 1);
    EXPECT_EQ(c.iris, -1);
    EXPECT_EQ(c.shutter, -1);
    EXPECT_EQ(c.gain, -1);
    EXPECT_EQ(c.night_state, 1);
    EXPECT_EQ(c.speed_a[0], 11);
    EXPECT_EQ(c.head_class, 5);
    EXPECT_EQ(c.connection_host, u"cam");
    EXPECT_EQ(c.image_size, 3);
    EXPECT_EQ(c.pal, 1);
    EXPECT_EQ(c.default_focus, 2);
    EXPECT_EQ(c.shutter_list[0], 60);
}

TEST(CameraRecords, CopyValuesCopiesOnlyTheReplyFields) {
    KXC_CameraInfo from;
    from.camera_id = 2;
    from.head_model = u"SNC-P5";
    from.pan = 100;
    from.limits.tilt_down = -20;
    from.focus_mode = 1;
    from.red_gain = 120;
    from.name1 = u"new name";
    from.focus_value = 77;
    from.image_size = 3;
    KXC_CameraInfo to;
    to.name1 = u"old name";
    to.focus_value = 5;
    to.image_size = 1;
    KXC_CopyCameraValues(from, to);
    EXPECT_EQ(to.camera_id, 2);
    EXPECT_EQ(to.head_model, u"SNC-P5");
    EXPECT_EQ(to.pan, 100);
    EXPECT_EQ(to.limits.tilt_down, -20);
    EXPECT_EQ(to.focus_mode, 1);
    EXPECT_EQ(to.red_gain, 120);
    EXPECT_EQ(to.name1, u"old name");
    EXPECT_EQ(to.focus_value, 5);
    EXPECT_EQ(to.image_size, 1);
}

TEST(CameraRecords, ServerCopyTakesTheSourceLockButNotItsState) {
    KXC_CameraServerInfo from = server_with_cameras(true, 2);
    from.host = u"camera.example";
    from.presets[4].name2 = u"Door";
    KXC_CameraServerInfo to;
    std::scoped_lock held(from.lock);  // recursive: the copy on this thread may take it again
    KXC_CopyServerInfo(from, to);
    EXPECT_EQ(to.host, u"camera.example");
    EXPECT_EQ(to.presets[4].name2, u"Door");
    EXPECT_EQ(to.cameras[3].camera_id, 4);
    bool free_elsewhere = false;
    std::thread([&] {
        free_elsewhere = to.lock.try_lock();
        if (free_elsewhere) to.lock.unlock();
    }).join();
    EXPECT_TRUE(free_elsewhere);
}

TEST(CameraRecords, PresetsWithoutNamesDoNotExistAndResetClears) {
    KXC_PresetInfo p;
    p.number = 3;
    p.pan = 10;
    p.valid = 0x0E;
    EXPECT_FALSE(KXC_PresetExists(p));
    p.name2 = u"x";
    EXPECT_TRUE(KXC_PresetExists(p));
    KXC_ResetPresetInfo(p);
    EXPECT_FALSE(KXC_PresetExists(p));
    EXPECT_EQ(p.number, 0);
    EXPECT_EQ(p.pan, 0);
    EXPECT_EQ(p.valid, 0);
}

TEST(CameraRecords, NameSetByLanguageWithFallback) {
    const std::u16string en = u"Gate", ja = u"門", none;
    EXPECT_EQ(KXC_PickName(en, ja, 1041), ja);
    EXPECT_EQ(KXC_PickName(en, ja, 1033), en);
    EXPECT_EQ(KXC_PickName(en, none, 1041), en);
    EXPECT_EQ(KXC_PickName(none, ja, 1033), none);
}

}  // namespace

// Our claim or release answered with `answer`, then the camera's reports, each `at` ms after the
// answer on a fake clock: which are believed, and the right left in the record.
TEST(CameraRecords, ReportsOlderThanOurOwnAnswerAreDroppedUntilTheEchoOrTheBound) {
    struct Report {
        int64_t at;
        int32_t right;
        bool believed;
    };
    struct Case {
        const char* what;
        int32_t answer;
        std::vector<Report> reports;
        int32_t right;
    };
    const int64_t bound = KXC_ControlEchoBound.count();
    const Case cases[] = {
        // The stream's "none" from before our claim, then its echo, then a real change.
        {"granted", 1, {{10, 0, false}, {20, 1, true}, {30, 0, true}}, 0},
        // Two reports of "held" from before our release, its echo, then a new grant.
        {"released", 0, {{10, 1, false}, {20, 1, false}, {30, 0, true}, {40, 1, true}}, 1},
        // Waiting: the echo is "waiting", the grant after it is believed.
        {"waiting", 2, {{10, 0, false}, {20, 2, true}, {30, 1, true}}, 1},
        // A camera that never echoes: its reports count again once the bound has passed.
        {"no echo", 1, {{bound - 1, 0, false}, {bound, 0, true}, {bound + 1, 3, true}}, 3},
        // The echo ends the wait even within the bound; the bound does not restart it.
        {"echo at once", 0, {{0, 0, true}, {1, 1, true}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clock::FakeClock clock;
        const platform::clock::MonoTime answered = clock.monotonic_now();
        KXC_CameraServerInfo s;
        s.control_right = c.answer == 1 ? 0 : 1;
        KXC_StoreOwnControlAnswer(s, c.answer, answered);
        EXPECT_EQ(s.control_right, c.answer);
        int64_t now = 0;
        for (const Report& r : c.reports) {
            clock.advance(platform::clock::Millis(r.at - now));
            now = r.at;
            const int32_t before = s.control_right;
            EXPECT_EQ(KXC_StoreReportedControl(s, r.right, clock.monotonic_now()), r.believed)
                << r.at << " ms: " << r.right;
            EXPECT_EQ(s.control_right, r.believed ? r.right : before) << r.at << " ms";
        }
        EXPECT_EQ(s.control_right, c.right);
    }
    // Nothing awaited (a fresh record, or the run ended): every report is believed.
    KXC_CameraServerInfo s;
    KXC_StoreOwnControlAnswer(s, 1, platform::clock::FakeClock().monotonic_now());
    KXC_ForgetControlEcho(s);
    EXPECT_TRUE(KXC_StoreReportedControl(s, 0, platform::clock::FakeClock().monotonic_now()));
    EXPECT_EQ(s.control_right, 0);
}

// Every report believed counts, a restated right too; the echo of our answer and the reports
// dropped do not.
TEST(CameraRecords, ReportsBelievedCountButNotTheEcho) {
    platform::clock::FakeClock clock;
    KXC_CameraServerInfo s;
    struct Step {
        int32_t answer;  // -1: none; else our answer, then the report
        int32_t report;
        uint32_t count;
    };
    const Step steps[] = {{-1, 0, 1}, {-1, 0, 2}, {2, 0, 2}, {-1, 2, 2}, {-1, 1, 3}, {0, 1, 3}};
    for (const Step& step : steps) {
        if (step.answer >= 0) KXC_StoreOwnControlAnswer(s, step.answer, clock.monotonic_now());
        (void)KXC_StoreReportedControl(s, step.report, clock.monotonic_now());
        EXPECT_EQ(s.control_reports, step.count) << step.answer << " " << step.report;
    }
    // Past the bound the report that is not the echo awaited is believed, and counts.
    clock.advance(KXC_ControlEchoBound);
    EXPECT_TRUE(KXC_StoreReportedControl(s, 1, clock.monotonic_now()));
    EXPECT_EQ(s.control_reports, 4u);
}
