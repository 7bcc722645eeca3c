// The motion preview's detector on the simulator's scene (a still background and a moving
// rectangle): each level equals the dialog's formula over the changed blocks counted from
// libjpeg-turbo's coefficients of the same frame pair; a region away from the rectangle and
// pictures the detector cannot decode give 0; the image thread's steps and the UI thread's
// settings share the detector under its lock.
#include "nvr/viewer/config/motion/motion_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nvr/viewer/config/motion/motion_settings_rules.h"
#include "nvr/viewer/config/motion/tests/motion_oracle.h"
#include "sim/md_camera.h"

namespace {

using Region = MotionDetectionSettings::Region;

// The scene as a camera with one rectangle moving right 8 pixels a frame through the left half.
std::vector<camsim::Bytes> SceneFrames(int count) {
    camsim::MdProfile p;
    p.enabled = true;
    p.counter = false;
    p.objects = {camsim::SceneObject{64, 160, 96, 96, 8, 0, -1}};
    std::vector<camsim::Bytes> frames;
    for (int i = 1; i <= count; ++i) {
        const camsim::ScenePicture picture = camsim::render_scene(p, 640, 480, uint32_t(i), 1);
        frames.push_back(camsim::encode_scene(picture, 80, camsim::JpegForm::Sampling::Yuv420, camsim::KxSegment{}));
    }
    return frames;
}

TEST(MotionPreview, LevelsFollowTheOracleInsideTheRegionAndStayZeroAway) {
    const auto frames = SceneFrames(8);
    const struct {
        const char* what;
        Region region;
        bool moves;
    } cases[] = {{"left half, over the rectangle", {0, 0, 40, 60}, true},
                 {"right half, away from it", {40, 0, 80, 60}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFG_MotionPreview preview;
        preview.Reset(220, 10.0f, 0.2f, c.region);
        (void)preview.Step(frames[0].data(), frames[0].size(), false);
        EXPECT_EQ(preview.GetCounts().total, 0);  // the first picture is only stored
        for (size_t i = 1; i < frames.size(); ++i) {
            ASSERT_NE(preview.Step(frames[i].data(), frames[i].size(), false), motion_undecodable);
            const CFG_MotionPreview::Counts n = preview.GetCounts();
            EXPECT_EQ(n.total, 4800);
            const int32_t expected = motion_testing::OracleChanged(frames[i - 1], frames[i], 220, c.region);
            EXPECT_EQ(n.changed, expected) << "frame " << i;
            const int32_t level = CFG_MotionLevel(0, kMotionLevelUpper, n.changed, n.total, c.region);
            EXPECT_EQ(level, CFG_MotionLevel(0, kMotionLevelUpper, expected, 4800, c.region));
            if (c.moves)
                EXPECT_GT(level, 0) << "frame " << i;
            else
                EXPECT_EQ(level, 0) << "frame " << i;
        }
    }
}

TEST(MotionPreview, PicturesItCannotDecodeDropTheLevelToZero) {
    const auto frames = SceneFrames(4);
    CFG_MotionPreview preview;
    preview.Reset(220, 10.0f, 0.2f, {0, 0, 40, 60});
    (void)preview.Step(frames[0].data(), frames[0].size(), false);
    (void)preview.Step(frames[1].data(), frames[1].size(), false);
    ASSERT_GT(preview.GetCounts().changed, 0);

    // The simulator's truncated picture (its last two bytes missing), and bytes that are no JPEG.
    camsim::Bytes truncated = frames[2];
    truncated.resize(truncated.size() - 2);
    EXPECT_EQ(preview.Step(truncated.data(), truncated.size(), false), motion_undecodable);
    EXPECT_EQ(preview.GetCounts().changed, 0);
    EXPECT_EQ(preview.GetCounts().total, 0);
    const std::vector<uint8_t> garbage(3000, 0x5A);
    EXPECT_EQ(preview.Step(garbage.data(), garbage.size(), false), motion_undecodable);
    EXPECT_EQ(preview.GetCounts().changed, 0);
}

// The image thread steps while the UI thread moves the trackbars and the region and reads the
// counts (ThreadSanitizer sees every access under the lock).
TEST(MotionPreview, ImageThreadAndUiThreadShareTheDetector) {
    const auto frames = SceneFrames(6);
    CFG_MotionPreview preview;
    preview.Reset(220, 10.0f, 0.2f, {0, 0, 80, 60});
    std::atomic<int> steps{0};
    std::atomic<bool> stop{false};
    std::thread image([&] {
        for (size_t i = 0; !stop.load(); i = (i + 1) % frames.size()) {
            (void)preview.Step(frames[i].data(), frames[i].size(), false);
            steps.fetch_add(1);
        }
    });
    for (int k = 0; steps.load() < 40; ++k) {
        preview.SetBlock(CFG_MotionBlockOf(k % 26));
        preview.SetAreaPercent(CFG_MotionAreaOf(k % 21) * 100);
        preview.SetRegion({k % 40, 0, 40 + k % 40, 60});
        const CFG_MotionPreview::Counts n = preview.GetCounts();
        EXPECT_LE(n.changed, n.total);
        std::this_thread::yield();
    }
    stop = true;
    image.join();
}

}  // namespace
