// The motion-detection preview's use of the shared detector: motion_free
// when the dialog goes, on the simulator's frames.
#include <gtest/gtest.h>

#include "motion.h"
#include "sim/media.h"

namespace {

motion_state settings() {
    motion_state s;
    s.level = 200;
    s.area = 1.5f;
    s.hold = 0.5f;
    s.x1 = 4, s.y1 = 2, s.x2 = 30, s.y2 = 20;
    return s;
}

void expect_settings_kept(const motion_state& s) {
    const motion_state want = settings();
    EXPECT_EQ(s.level, want.level);
    EXPECT_EQ(s.area, want.area);
    EXPECT_EQ(s.hold, want.hold);
    EXPECT_EQ(s.x1, want.x1);
    EXPECT_EQ(s.y2, want.y2);
}

// Never allocated: only the buffers' record is reset; the settings and the
// state machine stay as they were.
TEST(MotionPreview, FreeWithoutBuffersTouchesOnlyTheCounters) {
    motion_state s = settings();
    motion_init(&s);
    s.latched = true;
    s.buffers.count = 2;  // counters left from an earlier size, without buffers
    s.buffers.current = 1;
    motion_free(&s);
    EXPECT_EQ(s.buffers.count, 0);
    EXPECT_EQ(s.buffers.current, -1);
    EXPECT_EQ(s.buffers.capacity, 0u);
    EXPECT_FALSE(s.buffers.buf1);
    EXPECT_FALSE(s.buffers.buf2);
    EXPECT_TRUE(s.latched);
    expect_settings_kept(s);
}

// Frames that differ compare; after motion_free the next frame of the same
// size is only stored (no blocks compared), and the one after compares again.
TEST(MotionPreview, DetectAfterFreeStartsAFreshPair) {
    const int w = 320, h = 240;
    camsim::JpegForm form;
    form.noise = 8;
    motion_state s = settings();
    motion_init(&s);
    int32_t changed = -1, total = -1;
    const auto f1 = camsim::jpeg_test_frame(w, h, 1, 70, nullptr, form);
    ASSERT_NE(motion_detect(&s, f1.data(), int64_t(f1.size()), &changed, &total, false), motion_undecodable);
    EXPECT_EQ(total, 0);  // the first frame is only stored
    const auto f2 = camsim::jpeg_test_frame(w, h, 9, 70, nullptr, form);
    ASSERT_NE(motion_detect(&s, f2.data(), int64_t(f2.size()), &changed, &total, false), motion_undecodable);
    EXPECT_EQ(total, (w / 8) * (h / 8));
    EXPECT_GT(changed, 0);  // the bar moved

    motion_free(&s);
    EXPECT_EQ(s.pair.count, 0);
    EXPECT_TRUE(s.pair.frame[0].entries.empty() && s.pair.frame[1].entries.empty());

    const auto f3 = camsim::jpeg_test_frame(w, h, 20, 70, nullptr, form);
    ASSERT_NE(motion_detect(&s, f3.data(), int64_t(f3.size()), &changed, &total, false), motion_undecodable);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(s.pair.count, 1);
    EXPECT_EQ(s.pair.frame[s.pair.current].w, w / 8);  // decoded into fresh storage
    const auto f4 = camsim::jpeg_test_frame(w, h, 28, 70, nullptr, form);
    ASSERT_NE(motion_detect(&s, f4.data(), int64_t(f4.size()), &changed, &total, false), motion_undecodable);
    EXPECT_EQ(total, (w / 8) * (h / 8));
    EXPECT_GT(changed, 0);
    expect_settings_kept(s);
}

}  // namespace
