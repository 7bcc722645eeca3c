// The play head and the extract marker on the timeline: geometry, hit band,
// drawing, dragging into the selected tiles, and the export selection's band.
#include "nvr/viewer/events/timeline/timeline_icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/viewer/events/tests/event_slate_fixture.h"

namespace {

using namespace timeline_test;

class PlayheadTest : public EventSlateCoreTest {
  protected:
    // A timeline of `span` seconds on 1000 pixels, the play head at `position` in recorded mode.
    void Recorded(int64_t span, int64_t position) {
        Show();
        host.selectedTiles = host.selectedVideoTiles = 1;
        core->ResetToLive();
        timeline.SetSpan(span);
        timeline.SetStart(position - span / 2, TimelineMgr::kAnchorStart);
        timeline.SetPlayhead(position, 2);
    }
    std::vector<std::string> PlayheadLines() {
        return Matching(Paint(), "line", "");
    }
};

TEST_F(PlayheadTest, RectangleHitBandAndDrawing) {
    const struct {
        int64_t span;
        int32_t half;  // half of 15 pixels, in seconds, truncated
        int32_t band;  // half of the 10-pixel hit band, in seconds
    } cases[] = {{1000, 7, 5}, {14400, 108, 72}, {450, 3, 2}};
    for (const auto& c : cases) {
        const int64_t position = kTenUtc - 2 * c.span;
        Recorded(c.span, position);
        const int64_t start = timeline.GetStart();
        const int32_t x = int32_t(position - start);
        EXPECT_EQ(core->Playhead()->GetBounds(), (SaRect{x - c.half, 0, x + c.half, 83})) << c.span;
        EXPECT_EQ(core->HitTest(SaPoint{x + c.band, 20}), core->Playhead()) << c.span;
        EXPECT_EQ(core->HitTest(SaPoint{x - c.band, 70}), core->Playhead()) << c.span;
        EXPECT_EQ(core->HitTest(SaPoint{x + c.band + 1, 20}), nullptr) << c.span;
        EXPECT_EQ(core->HitTest(SaPoint{x, 84}), nullptr) << c.span;
    }

    // Drawn at 500 pixels in grey, its handle picture below the band at (X - 7, 52).
    Recorded(1000, kTenUtc - 2000);
    std::vector<std::string> calls = Paint();
    const std::string grey = Hex(SaRgb(120, 120, 120));
    EXPECT_EQ(Matching(calls, "line", grey), std::vector<std::string>{"line 500 6 500 45 " + grey + " 1"});
    EXPECT_EQ(Matching(calls, "picture"), std::vector<std::string>{"picture 493 52 630"});
    // The triangles: five rows at the top and at the bottom, widest at the edge (d = 15 * 5 / 15).
    const std::vector<std::string> rows = Matching(calls, "fill", grey);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], "fill 495 0 506 1 " + grey);
    EXPECT_EQ(rows[1], "fill 495 49 506 50 " + grey);
    EXPECT_EQ(rows[8], "fill 499 4 502 5 " + grey);
    // Selected, it is drawn light with the highlighted picture.
    core->Selection().SetSelected(core->Playhead(), true, true);
    calls = Paint();
    EXPECT_EQ(Matching(calls, "line", Hex(SaRgb(181, 181, 181))).size(), 1u);
    EXPECT_EQ(Matching(calls, "picture"), std::vector<std::string>{"picture 493 52 554"});

    // Up to a day before the visible range it is drawn (off the window), further away not.
    timeline.SetPlayhead(timeline.GetStart() - 86400, 2);
    EXPECT_EQ(Matching(Paint(), "picture").size(), 1u);
    timeline.SetPlayhead(timeline.GetStart() - 86401, 2);
    EXPECT_TRUE(Matching(Paint(), "picture").empty());
}

TEST_F(PlayheadTest, DraggingRepositionsTheSelectedTilesHorizontallyOnly) {
    Recorded(1000, kTenUtc - 2000);
    const int64_t start = timeline.GetStart();
    core->Selection().SetSelected(core->Playhead(), true, true);
    window->Press(SaPoint{500, 30});
    window->Move(SaPoint{550, 10});
    window->Move(SaPoint{600, 70});
    // The feedback is an outline in the window's overlay; the play head itself waits.
    EXPECT_TRUE(window->Overlay().Contains(SaRect{593, 0, 607, 50}));
    EXPECT_TRUE(Matching(Paint(), "line", Hex(SaRgb(181, 181, 181))).empty());
    window->Release(SaPoint{600, 70});
    EXPECT_TRUE(window->Overlay().empty());
    const int64_t dropped = kTenUtc - 2000 + 100;
    ASSERT_EQ(host.playModes.size(), 1u);
    EXPECT_EQ(host.playModes[0], std::make_pair(dropped, 7));
    EXPECT_EQ(timeline.GetCurrentTime(), dropped);
    EXPECT_EQ(timeline.GetMode(), 2);
    EXPECT_EQ(timeline.GetStart(), start);
    EXPECT_EQ(core->Playhead()->GetBounds(), (SaRect{600 - 7, 0, 600 + 7, 83}));
}

TEST_F(PlayheadTest, DroppedBeyondNowTheTilesGoLive) {
    Recorded(1000, kTenUtc - 400);  // the play head at x 500, now at x 900
    core->Selection().SetSelected(core->Playhead(), true, true);
    window->Press(SaPoint{500, 30});
    window->Move(SaPoint{700, 30});
    window->Move(SaPoint{950, 30});
    window->Release(SaPoint{950, 30});
    ASSERT_EQ(host.playModes.size(), 1u);
    EXPECT_EQ(host.playModes[0], std::make_pair(kTenUtc, 0));
    EXPECT_EQ(timeline.GetMode(), TimelineMgr::kLive);
}

TEST_F(PlayheadTest, ExtractMarkerHandsItsBandBackAsTheSelection) {
    Recorded(1000, kTenUtc - 2000);
    const int64_t start = timeline.GetStart();
    const int64_t anchor = timeline.GetScrollBase();
    core->SetSelection(100 + anchor, 250 + anchor);
    VideoExtractIcon* marker = core->ExtractMarker();
    EXPECT_EQ(marker->GetBounds(), (SaRect{100, 0, 250, 50}));
    EXPECT_TRUE(marker->IsVisible());
    marker->SetExtent(300, 400);
    marker->Moved();
    int64_t from = 0, to = 0;
    core->GetSelection(from, to);
    EXPECT_EQ(from, 300 + anchor);
    EXPECT_EQ(to, 400 + anchor);
    EXPECT_EQ(marker->GetBounds(), (SaRect{300, 0, 400, 50}));
    // The band follows the view: the same times further right after a step back.
    timeline.SetStart(start - 100, TimelineMgr::kAnchorStart);
    EXPECT_EQ(marker->GetBounds(), (SaRect{400, 0, 500, 50}));
    host.selectedVideoTiles = 2;
    EXPECT_FALSE(marker->IsVisible());
    core->ClearSelection();
    host.selectedVideoTiles = 1;
    EXPECT_FALSE(marker->IsVisible());
}

}  // namespace
