// The timeline's event markers: bars merged by colour, the ten groups, moves
// between highlight states, removal of a camera's markers, hit tests,
// tooltips and selection.
#include "nvr/viewer/events/timeline/event_icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "nvr/viewer/events/tests/timeline_fixture.h"
#include "nvr/viewer/foundation/slate/fake_window.h"

namespace {

using timeline_test::FakeTimeline;
using timeline_test::kTenUtc;
using timeline_test::RecordStore;
using timeline_test::Hex;

std::vector<std::string> MarkerFills(const std::vector<std::string>& calls) {
    std::vector<std::string> fills;
    for (const std::string& c : calls)
        if (c.rfind("fill ", 0) == 0) fills.push_back(c);
    return fills;
}

class EventIconsTest : public ::testing::Test {
  protected:
    EventIconsTest() { timeline.AddIcon(mgr, false); }

    EventIcon* Marker(IoPoint& point, int64_t time, int32_t priority, int32_t ms = 0) {
        auto* marker = new EventIcon(&timeline, &timeline, records.Add(time, priority, 5, ms), SaRect{0, 10, 4, 50},
                                     &point);
        marker->SetHighlight(timeline.IsHighlighted(point.GetPointer()));
        mgr->AddMarker(marker);
        return marker;
    }
    // Times of a group's markers, in child order.
    std::vector<int64_t> Times(int32_t index) const {
        std::vector<int64_t> times;
        EventIconGroup* group = mgr->GetGroup(index);
        for (size_t i = 0; i < group->ChildCount(); ++i) times.push_back(group->MarkerAt(i)->GetTime());
        return times;
    }
    std::vector<std::string> Draw() {
        auto dc = timeline.MappedDc();
        int32_t count = -1;
        mgr->DrawRegion(*dc, dc->GetClipBox(), nullptr, count, 0);
        drawn = count;
        return MarkerFills(dc->Calls());
    }

    FakeTimeline timeline;
    EventIconMgr* mgr = new EventIconMgr(&timeline, &timeline, SaRect{0, 0, INT32_MAX, 50});
    RecordStore records;
    IoPoint front{u"Front door", u""};
    IoPoint yard{u"Yard", u""};
    int32_t drawn = 0;
};

TEST_F(EventIconsTest, TenMarkersOneSecondApartMergeWhenZoomedOutAndSeparateWhenZoomedIn) {
    const struct {
        int64_t span;
        size_t bars;
    } cases[] = {{14400, 1}, {3600, 1}, {450, 10}};
    for (int i = 0; i < 10; ++i) Marker(front, kTenUtc + 100 + i, 3);
    for (const auto& c : cases) {
        timeline.span = c.span;
        const std::vector<std::string> fills = Draw();
        EXPECT_EQ(fills.size(), c.bars) << c.span;
        EXPECT_EQ(drawn, 10) << c.span;
        for (const std::string& f : fills) EXPECT_NE(f.find(Hex(SaRgb(255, 255, 0))), std::string::npos) << f;
    }
    // At span 14400 on 1000 pixels a marker is 57 s wide: the bar runs from the first
    // marker's left edge to the last one's right edge, in device pixels.
    // Logical 72 to 138 at 1000 / 14400 pixels a second.
    timeline.span = 14400;
    EXPECT_EQ(Draw(), std::vector<std::string>{"fill 5 10 10 50 " + Hex(SaRgb(255, 255, 0))});
}

TEST_F(EventIconsTest, ColoursAndGroupsByPriorityAndHighlight) {
    const struct {
        bool bright;
        int32_t priority;
        int32_t index;
        SaColor colour;
    } cases[] = {
        {false, 5, 0, SaRgb(41, 69, 37)},  {false, 1, 4, SaRgb(87, 36, 36)}, {true, 5, 5, SaRgb(51, 153, 0)},
        {true, 3, 7, SaRgb(255, 255, 0)}, {true, 1, 9, SaRgb(255, 0, 0)},
    };
    timeline.dark.insert(yard.GetPointer());
    int64_t t = kTenUtc + 60;
    for (const auto& c : cases) {
        EXPECT_EQ(EventIconMgr::GroupIndex(c.bright, c.priority), c.index);
        Marker(c.bright ? front : yard, t, c.priority);
        EXPECT_EQ(Times(c.index), std::vector<int64_t>{t});
        t += 600;
    }
    // Priorities outside 1 to 5 are not taken.
    Marker(front, kTenUtc, 0);
    Marker(front, kTenUtc, 6);
    EXPECT_EQ(mgr->MarkerCount(), 5u);
    // Groups draw in index order: dark ones first, the brightest priority last.
    const std::vector<std::string> fills = Draw();
    ASSERT_EQ(fills.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_NE(fills[i].find(Hex(cases[i].colour)), std::string::npos) << fills[i];
}

TEST_F(EventIconsTest, MarkersKeepTimeOrderAndRegroupWhenHighlightsChange) {
    for (int64_t t : {50, 10, 30}) Marker(front, kTenUtc + t, 2);
    for (int64_t t : {40, 20}) Marker(yard, kTenUtc + t, 2);
    Marker(front, kTenUtc + 10, 2, 500);
    const int32_t bright = EventIconMgr::GroupIndex(true, 2), dark = EventIconMgr::GroupIndex(false, 2);
    EXPECT_EQ(Times(bright), (std::vector<int64_t>{kTenUtc + 10, kTenUtc + 10, kTenUtc + 20, kTenUtc + 30, kTenUtc + 40, kTenUtc + 50}));
    EXPECT_EQ(mgr->GetGroup(bright)->MarkerAt(1)->GetRecord()->milliseconds, 500);

    timeline.dark.insert(yard.GetPointer());
    mgr->Regroup();
    EXPECT_EQ(Times(bright), (std::vector<int64_t>{kTenUtc + 10, kTenUtc + 10, kTenUtc + 30, kTenUtc + 50}));
    EXPECT_EQ(Times(dark), (std::vector<int64_t>{kTenUtc + 20, kTenUtc + 40}));
    EXPECT_FALSE(mgr->GetGroup(dark)->MarkerAt(0)->GetHighlight());
    EXPECT_EQ(mgr->GetGroup(dark)->MarkerAt(0)->GetParent(), mgr->GetGroup(dark));

    timeline.dark = {front.GetPointer()};
    mgr->Regroup();
    EXPECT_EQ(Times(bright), (std::vector<int64_t>{kTenUtc + 20, kTenUtc + 40}));
    EXPECT_EQ(Times(dark), (std::vector<int64_t>{kTenUtc + 10, kTenUtc + 10, kTenUtc + 30, kTenUtc + 50}));
    EXPECT_EQ(mgr->MarkerCount(), 6u);
}

TEST_F(EventIconsTest, RemovingACameraRemovesAllItsMarkersIncludingNeighbours) {
    for (int64_t t : {1, 2, 3, 4, 5, 6}) Marker(t == 3 ? yard : front, kTenUtc + t, 4);
    Marker(front, kTenUtc + 9, 1);
    EXPECT_EQ(Icon::LiveIconCount() >= 7, true);
    const int before = Icon::LiveIconCount();
    mgr->RemoveIoPoint(front.GetPointer());
    EXPECT_EQ(Icon::LiveIconCount(), before - 6);
    EXPECT_EQ(mgr->MarkerCount(), 1u);
    EXPECT_EQ(Times(EventIconMgr::GroupIndex(true, 4)), std::vector<int64_t>{kTenUtc + 3});
    mgr->Clear();
    EXPECT_EQ(mgr->MarkerCount(), 0u);
    EXPECT_EQ(Icon::LiveIconCount(), before - 7);
    EXPECT_TRUE(Draw().empty());
    EXPECT_EQ(drawn, 0);
}

TEST_F(EventIconsTest, LowerBoundAndHitTestToleratingOneMiss) {
    timeline.span = 1000;  // a marker is 4 s wide: [t - 2, t + 2)
    const int32_t group = EventIconMgr::GroupIndex(true, 3);
    EXPECT_EQ(mgr->GetGroup(group)->LowerBoundByTime(kTenUtc), -1);
    EventIcon* a = Marker(front, kTenUtc + 100, 3);
    EventIcon* b = Marker(front, kTenUtc + 101, 3);
    Marker(front, kTenUtc + 110, 3);
    EventIcon* d = Marker(front, kTenUtc + 111, 3);
    const struct {
        int64_t t;
        int32_t index;
    } bounds[] = {{kTenUtc, 0}, {kTenUtc + 100, 0}, {kTenUtc + 101, 1}, {kTenUtc + 102, 2}, {kTenUtc + 111, 3}, {kTenUtc + 112, 4}};
    for (const auto& c : bounds) EXPECT_EQ(mgr->GetGroup(group)->LowerBoundByTime(c.t), c.index) << c.t;

    const struct {
        int32_t x, y;
        Icon* hit;
    } hits[] = {
        {99, 30, b},   // a and b both hold x 99: the last one walked wins
        {98, 30, a},   // b's bounds start at 99
        {105, 30, nullptr},
        {111, 30, d},
        {100, 5, nullptr},  // above the markers
    };
    for (const auto& h : hits) EXPECT_EQ(mgr->GetGroup(group)->HitTest(SaPoint{h.x, h.y}), h.hit) << h.x;
    // Through the slate: the manager answers the marker, empty band answers nothing.
    EXPECT_EQ(timeline.HitTest(SaPoint{111, 30}), d);
    EXPECT_EQ(timeline.HitTest(SaPoint{300, 30}), nullptr);
}

TEST_F(EventIconsTest, TooltipIsCutAt511CharactersWithAmpersandsDoubled) {
    const struct {
        std::u16string description;
        std::u16string tooltip;
    } cases[] = {
        {u"Door & window", u"Front door: Door && window 10:01:40"},
        {std::u16string(600, u'x'), u"Front door: " + std::u16string(511 - 12, u'x')},
        {std::u16string(494, u'x') + u"&", u"Front door: " + std::u16string(494, u'x') + u"&& 10:"},
    };
    for (const auto& c : cases) {
        auto* marker = new EventIcon(&timeline, &timeline, records.Add(kTenUtc + 100, 3, 5, 0, c.description),
                                     SaRect{0, 10, 4, 50}, &front);
        mgr->AddMarker(marker);
        EXPECT_EQ(marker->GetToolTipText(), c.tooltip);
    }
}

TEST_F(EventIconsTest, SelectingAMarkerMovesThePlayheadAndBringsADarkCameraIn) {
    timeline.dark.insert(yard.GetPointer());
    timeline.selectedTiles = 1;
    EventIcon* bright = Marker(front, kTenUtc + 100, 3);
    EventIcon* dark = Marker(yard, kTenUtc + 200, 3);

    timeline.Selection().SetSelected(bright, true, true);
    EXPECT_TRUE(bright->IsSelected());
    EXPECT_TRUE(timeline.broughtIn.empty());
    EXPECT_EQ(timeline.playheadMoves, std::vector<int64_t>{kTenUtc + 100 - timeline.anchor});

    // A marker of a camera no selected tile shows clears the other selections.
    timeline.Selection().SetSelected(dark, true, true);
    EXPECT_FALSE(bright->IsSelected());
    EXPECT_TRUE(dark->IsSelected());
    EXPECT_EQ(timeline.broughtIn, std::vector<IoPointer>{yard.GetPointer()});
    EXPECT_EQ(timeline.playheadMoves.back(), kTenUtc + 200 - timeline.anchor);
    EXPECT_EQ(dark->GetStyle(), kEventIconActiveStyle);
    dark->SetActive(false);
    EXPECT_EQ(dark->GetStyle(), kEventIconInactiveStyle);
}

TEST_F(EventIconsTest, NothingIsSelectedDuringARubberBand) {
    timeline.span = 1000;
    FakeWindow window(nullptr, SaRect{0, 0, 1000, 76}, &timeline);
    EventIcon* marker = Marker(front, kTenUtc + 500, 3);
    window.Press(SaPoint{10, 30});  // empty band: a rubber band begins
    ASSERT_EQ(timeline.DragMode(), SA_DRAG_BAND);
    timeline.Selection().SetSelected(marker, true, true);
    EXPECT_FALSE(marker->IsSelected());
    EXPECT_TRUE(timeline.playheadMoves.empty());
    window.Release(SaPoint{10, 30});
}

}  // namespace

namespace {

TEST_F(EventIconsTest, BarsOfAPaintAreThoseOfTheWalkAtEveryClipAndAfterChanges) {
    // Runs of markers closer than a marker's width, with gaps, in one group; the paint
    // cut to a clip draws each run's part in view (x at 14.4 s a pixel, a marker 57 s wide).
    for (int64_t t : {0, 10, 50, 100, 300, 320, 1000, 1056, 1112, 2000}) Marker(front, kTenUtc + t, 2);
    const struct {
        int32_t left, right;  // clip, logical
        size_t bars;
        int32_t drawn;
    } cases[] = {
        {0, 14400, 4, 10},  // [0 .. 100] [300 320] [1000 1056 1112] [2000]
        {200, 1050, 2, 3},  // 300 to 1000: [300 320] [1000]
        {1100, 1200, 1, 2},  // from 1100 - 57: [1056 1112]
        {2100, 14400, 0, 0},
    };
    for (const auto& c : cases) {
        auto dc = timeline.MappedDc();
        int32_t count = -1;
        mgr->DrawRegion(*dc, SaRect{c.left, 0, c.right, 76}, nullptr, count, 0);
        EXPECT_EQ(MarkerFills(dc->Calls()).size(), c.bars) << c.left;
        EXPECT_EQ(count, c.drawn) << c.left;
    }
    // Markers added into a gap join two runs; a hidden marker is skipped as the walk skips it.
    Marker(front, kTenUtc + 150, 2);
    EventIcon* middle = Marker(front, kTenUtc + 200, 2);
    Marker(front, kTenUtc + 250, 2);
    EXPECT_EQ(Draw().size(), 3u);
    EXPECT_EQ(drawn, 13);
    middle->SetVisible(false);
    EXPECT_EQ(Draw().size(), 4u);
    EXPECT_EQ(drawn, 12);
    middle->SetVisible(true);
    EXPECT_EQ(Draw().size(), 3u);
    // A highlight change splits nothing until the markers move to their group.
    timeline.dark.insert(front.GetPointer());
    mgr->Regroup();
    EXPECT_EQ(Times(EventIconMgr::GroupIndex(false, 2)).size(), 13u);
    EXPECT_EQ(Draw().size(), 3u);
    mgr->Clear();
    EXPECT_TRUE(Draw().empty());
}

}  // namespace
