// Session record operations: finding a camera's record, the camera-number
// rule, resets, copies, presets and name sets.
#include <gtest/gtest.h>

#include <thread>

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
