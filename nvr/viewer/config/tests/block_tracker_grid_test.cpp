// The block tracker's arithmetic: frame blocks to image units and back, the snapping and
// clamping of rectangles and bounds, refused sizes, and the steps of a drag of each edge and of
// the body, on a 1:1 grid and a scaled, offset one.
#include "nvr/viewer/config/controls/block_tracker_grid.h"

#include <gtest/gtest.h>

#include <ostream>

static std::ostream& operator<<(std::ostream& out, const SaRect& r) {
    return out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

// A window of w x h pixels as the motion area selector sets it up: 8 x 8 blocks, bounds the
// window, image and display sizes the window rounded up to the blocks.
BlockTrackerGrid Window(int32_t w, int32_t h) {
    BlockTrackerGrid g;
    EXPECT_TRUE(g.SetBlockSize(8, 8));
    EXPECT_TRUE(g.SetBounds({0, 0, w, h}));
    const SaSize size{(w + 7) / 8 * 8, (h + 7) / 8 * 8};
    EXPECT_TRUE(g.SetScale(&size, &size));
    return g;
}

}  // namespace

TEST(BlockTrackerGrid, FrameBlocksRoundTripAndRoundOutward) {
    BlockTrackerGrid g = Window(200, 150);
    ASSERT_TRUE(g.SetBlockRect({0, 0, 80, 60}));
    EXPECT_EQ(g.ImageRect(), (SaRect{0, 0, 200, 150})) << "clamped to the bounds";
    EXPECT_EQ(g.GetBlockRect(), (SaRect{0, 0, 80, 60}));
    EXPECT_EQ(g.DisplayRect(), (SaRect{0, 0, 200, 150}));

    // Blocks 10..20 x 10..30 are pixels 25..50 x 25..76, snapped out to 24..56 x 24..80.
    ASSERT_TRUE(g.SetBlockRect({10, 10, 20, 30}));
    EXPECT_EQ(g.ImageRect(), (SaRect{24, 24, 56, 80}));
    EXPECT_EQ(g.GetBlockRect(), (SaRect{9, 9, 23, 32}));

    const BlockTrackerGrid odd = Window(212, 148);
    EXPECT_EQ(odd.ImageSize(), (SaSize{216, 152}));
    EXPECT_EQ(odd.ImageRect(), (SaRect{0, 0, 212, 148}));
    EXPECT_EQ(odd.GetBlockRect(), (SaRect{0, 0, 79, 59}));
}

TEST(BlockTrackerGrid, RectanglesSnapOutwardIntoTheBounds) {
    BlockTrackerGrid g = Window(200, 150);
    const struct {
        SaRect asked, kept;
    } cases[] = {
        {{13, 5, 30, 40}, {8, 0, 32, 40}},
        {{-20, -20, 300, 300}, {0, 0, 200, 150}},
        {{100, 100, 197, 149}, {96, 96, 200, 150}},
        {{300, 10, 400, 20}, {200, 8, 200, 24}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(g.SetImageRect(c.asked)) << c.asked;
        EXPECT_EQ(g.ImageRect(), c.kept) << c.asked;
        EXPECT_EQ(g.DisplayRect(), c.kept) << c.asked;
    }
    EXPECT_FALSE(g.SetImageRect({50, 50, 50, 60}));
    EXPECT_FALSE(g.SetBlockRect({5, 5, 5, 9}));
    EXPECT_EQ(g.ImageRect(), (SaRect{200, 8, 200, 24}));

    EXPECT_FALSE(g.SetBounds({10, 10, 10, 20}));
    ASSERT_TRUE(g.SetBounds({13, 21, 190, 140}));
    EXPECT_EQ(g.Bounds(), (SaRect{8, 16, 190, 140}));
    EXPECT_EQ(g.ImageRect(), g.Bounds());

    BlockTrackerGrid unbounded;
    EXPECT_FALSE(unbounded.SetImageRect({0, 0, 8, 8}));
    EXPECT_FALSE(unbounded.SetBlockRect({0, 0, 8, 8}));
}

TEST(BlockTrackerGrid, RefusedSizesChangeNothing) {
    BlockTrackerGrid g = Window(200, 150);
    EXPECT_FALSE(g.SetBlockSize(0, 8));
    EXPECT_FALSE(g.SetBlockSize(8, -1));
    EXPECT_EQ(g.BlockSize(), (SaSize{8, 8}));

    const SaSize tiny{4, 4}, narrow{7, 150}, big{200, 150}, flat{400, 6};
    const struct {
        const SaSize *image, *display;
    } refused[] = {{&tiny, &tiny}, {&narrow, &big}, {&big, &flat}};
    for (const auto& r : refused) {
        EXPECT_FALSE(g.SetScale(r.image, r.display));
        EXPECT_EQ(g.ImageSize(), (SaSize{200, 152}));
        EXPECT_EQ(g.DisplaySize(), (SaSize{200, 152}));
        EXPECT_EQ(g.DisplayRect(), (SaRect{0, 0, 200, 150}));
    }

    // Displayed twice as large 10 pixels in, then back to 1:1 without sizes.
    g.SetDisplayOffset({10, 10});
    const SaSize image{200, 150}, display{400, 300};
    ASSERT_TRUE(g.SetScale(&image, &display));
    EXPECT_EQ(g.DisplayRect(), (SaRect{10, 10, 410, 310}));
    ASSERT_TRUE(g.SetScale(nullptr, &display));
    EXPECT_EQ(g.ImageSize(), (SaSize{1, 1}));
    EXPECT_EQ(g.DisplayRect(), (SaRect{10, 10, 210, 160}));
}

TEST(BlockTrackerGrid, DraggedEdgesSnapAndStopABlockBeforeTheOppositeEdge) {
    enum { TL = 0, TR = 1, BR = 2, BL = 3, T = 4, R = 5, B = 6, L = 7 };
    const SaRect start{40, 40, 120, 96};
    const struct {
        int handle;
        SaRect asked, kept;
    } cases[] = {
        {L, {45, 40, 120, 96}, {40, 40, 120, 96}},     {L, {200, 40, 120, 96}, {112, 40, 120, 96}},
        {L, {-50, 40, 120, 96}, {0, 40, 120, 96}},     {R, {40, 40, 101, 96}, {40, 40, 104, 96}},
        {R, {40, 40, 0, 96}, {40, 40, 48, 96}},        {R, {40, 40, 500, 96}, {40, 40, 200, 96}},
        {T, {40, 200, 120, 96}, {40, 88, 120, 96}},    {B, {40, 40, 120, 0}, {40, 40, 120, 48}},
        {B, {40, 40, 120, 149}, {40, 40, 120, 150}},   {TL, {45, 200, 120, 96}, {40, 88, 120, 96}},
        {BR, {40, 40, 500, 0}, {40, 40, 200, 48}},     {TR, {40, 3, 70, 96}, {40, 0, 72, 96}},
        {BL, {130, 40, 120, 97}, {112, 40, 120, 104}}, {9, {0, 0, 8, 8}, {0, 0, 8, 8}},
    };
    for (const auto& c : cases) {
        BlockTrackerGrid g = Window(200, 150);
        ASSERT_TRUE(g.SetImageRect(start));
        SaRect r = c.asked;
        g.AdjustRect(c.handle, r);
        EXPECT_EQ(r, c.kept) << "handle " << c.handle << " asked " << c.asked;
        if (c.handle <= 8) EXPECT_EQ(g.ImageRect(), c.kept) << "handle " << c.handle;
        if (c.handle > 8) EXPECT_EQ(g.ImageRect(), start) << "another handle changes nothing";
    }
}

TEST(BlockTrackerGrid, AMoveKeepsItsSizeAndStopsAtTheBounds) {
    const SaRect start{40, 40, 120, 96};  // 80 x 56
    const struct {
        SaRect asked, kept;
    } cases[] = {
        {{45, 50, 125, 106}, {40, 48, 120, 104}},
        {{-50, -50, 30, 6}, {0, 0, 80, 56}},
        {{150, 40, 230, 96}, {120, 40, 200, 96}},
        // The bounds' bottom (150) is not on a block: the last part block is cut.
        {{40, 130, 120, 186}, {40, 96, 120, 150}},
    };
    for (const auto& c : cases) {
        BlockTrackerGrid g = Window(200, 150);
        ASSERT_TRUE(g.SetImageRect(start));
        SaRect r = c.asked;
        g.AdjustRect(BlockTrackerGrid::kHandleBody, r);
        EXPECT_EQ(r, c.kept) << c.asked;
        EXPECT_EQ(g.DisplayRect(), c.kept);
    }
}

TEST(BlockTrackerGrid, DragsOnAScaledDisplayConvertBothWays) {
    // 200 x 150 image units shown at 400 x 300 from (10, 10).
    BlockTrackerGrid g = Window(200, 150);
    g.SetDisplayOffset({10, 10});
    const SaSize image{200, 150}, display{400, 300};
    ASSERT_TRUE(g.SetScale(&image, &display));
    ASSERT_TRUE(g.SetImageRect({40, 40, 120, 96}));
    EXPECT_EQ(g.DisplayRect(), (SaRect{90, 90, 250, 202}));

    SaRect r{130, 90, 250, 202};  // left edge to x 130: image 60, snapped to 56
    g.AdjustRect(7, r);
    EXPECT_EQ(r, (SaRect{122, 90, 250, 202}));
    EXPECT_EQ(g.ImageRect(), (SaRect{56, 40, 120, 96}));
    r = {250, 250, 378, 362};  // the body to image (120, 120)
    g.AdjustRect(BlockTrackerGrid::kHandleBody, r);
    EXPECT_EQ(g.ImageRect(), (SaRect{120, 96, 184, 150}));
    EXPECT_EQ(r, (SaRect{250, 202, 378, 310}));
}
