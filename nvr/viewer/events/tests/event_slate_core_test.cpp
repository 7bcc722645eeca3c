// The event timeline's logic: registration with the cameras' event managers,
// events through the pending map onto the timeline, the ruler and the day
// lines, the mouse, the play head and the export selection.
#include "nvr/viewer/events/timeline/event_slate_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/tests/event_slate_fixture.h"
#include "nvr/viewer/foundation/tests/log_capture.h"

namespace {

using namespace timeline_test;

TEST_F(EventSlateCoreTest, RegistersTheLayoutsCamerasOnAStorageServerWithALiveAndARangeInterest) {
    LogCapture log(LOG_LEVEL_DETAIL);
    const IoPointer unknown = IoPointer::Generate();
    host.layout->push_back(unknown);
    host.layout->push_back(gate->GetPointer());  // twice in the layout, registered once
    Show();
    core->ResetToLive();
    EXPECT_TRUE(core->IsRegistered(gate->GetPointer()));
    EXPECT_TRUE(core->IsRegistered(yard->GetPointer()));
    EXPECT_FALSE(core->IsRegistered(street->GetPointer()));  // its camera server is on no storage server
    EXPECT_FALSE(core->IsRegistered(unknown));
    EXPECT_EQ(core->RegisteredCount(), 2u);
    // Live, now at 90 % of the span.
    const int64_t start = kTenUtc - 14400 + 1440;
    EXPECT_EQ(timeline.GetStart(), start);

    // A new visible range asks each registered camera for it, up to now.
    timeline.SetStart(kTenUtc - 20000, TimelineMgr::kAnchorStart);
    const std::string text = log.text();
    EXPECT_EQ(Occurrences(text, "EventSlateCore registering as client"), 2u);
    EXPECT_EQ(Occurrences(text, Interest(kTenUtc - 120, VSP_EVENT_OPEN_END)), 2u);
    EXPECT_EQ(Occurrences(text, Interest(start - 3600, start + 14400)), 2u);
    EXPECT_EQ(Occurrences(text, Interest(kTenUtc - 23600, kTenUtc - 5600)), 2u);
    // A range reaching past now asks up to now: once when the reset placed now
    // at 90 %, once more here.
    timeline.SetStart(kTenUtc - 7200, TimelineMgr::kAnchorStart);
    EXPECT_EQ(timeline.GetStart(), start);
    EXPECT_EQ(Occurrences(log.text(), Interest(start - 3600, kTenUtc)), 4u);

    core->RemoveIoPoint(gate->GetPointer());
    EXPECT_FALSE(core->IsRegistered(gate->GetPointer()));
    core->RegisterIoPoint(gate->GetPointer());
    EXPECT_TRUE(core->IsRegistered(gate->GetPointer()));
    core->UnregisterAll();
    EXPECT_EQ(core->RegisteredCount(), 0u);

    // With no layout shown nothing is registered.
    host.layout.reset();
    core->ResetToLive();
    EXPECT_EQ(core->RegisteredCount(), 0u);
}

TEST_F(EventSlateCoreTest, TheTimerShowsEventsOfTheLayoutsCamerasOnly) {
    LogCapture log(LOG_LEVEL_DETAIL);
    Show();
    core->ResetToLive();
    host.hiddenSettings[3] = 1;
    core->OnInitialUpdate();  // reads the settings again
    const int64_t t = kTenUtc - 600;
    Deliver(gate, {records.Add(t, 1), records.Add(t + 10, 3),                                 // priority 3 hidden
                   records.Add(t + 20, 2, kFileCode), records.Add(t + 30, 2, kFileCode + 1),            // FILE
                   records.Add(t + 40, 0), records.Add(t + 50, 6),                              // no priority
                   records.Add(t + 60, 5, kRcntCode), records.Add(t - 300, 3, kRecdStartCode, 0, u"5"),  // intervals only
                   records.Add(t + 70, 4)});
    Deliver(street, {records.Add(t, 1)});  // not registered: no storage server
    EXPECT_EQ(core->PendingCount(), 10u);

    core->OnTimer(kEventTimelineTimerId + 1);  // another timer: nothing
    EXPECT_EQ(core->PendingCount(), 10u);
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(core->PendingCount(), 0u);
    EXPECT_EQ(host.caughtUp, std::vector<int64_t>{kTenUtc});
    const std::string text = log.text();
    EXPECT_EQ(Occurrences(text, "EventSlateCore::OnTimer, Event(s) received 9 events for iopoint("), 1u);
    EXPECT_EQ(Occurrences(text, "EventSlateCore::OnTimer, Event(s) received 1 events for iopoint("), 1u);
    // Shown: priorities 1 to 5 but FILE, the hidden priority and RCNT included (they shade).
    EXPECT_EQ(Occurrences(text, "EventSlateCore::OnTimer, Event added, time "), 5u);
    EXPECT_EQ(Occurrences(text, "Event added, time " + std::to_string(t - 300) + ".0"), 1u);
    EXPECT_EQ(core->IconMgr()->MarkerCount(), 2u);  // priorities 1 and 4
    const std::vector<std::string> calls = Paint();
    EXPECT_EQ(core->DrawnMarkerCount(), 2);
    EXPECT_EQ(Matching(calls, "fill", Hex(SaRgb(255, 0, 0))).size(), 1u);
    EXPECT_EQ(Matching(calls, "fill", Hex(SaRgb(153, 204, 0))).size(), 1u);
    EXPECT_TRUE(Matching(calls, "fill", Hex(SaRgb(255, 255, 0))).empty());
    // RECD and RCNT shade: from the start less its lead, closed by the RCNT, which opens again to now.
    EXPECT_EQ(Matching(calls, "fill", Hex(SaRgb(35, 35, 35))),
              (std::vector<std::string>{
                  "fill " + std::to_string(Pixel(t - 305)) + " 0 " + std::to_string(Pixel(t + 60)) + " 50 " +
                      Hex(SaRgb(35, 35, 35)),
                  "fill " + std::to_string(Pixel(t + 60)) + " 0 " + std::to_string(Pixel(kTenUtc)) + " 50 " +
                      Hex(SaRgb(35, 35, 35))}));

    // A camera that left the layout: its records are dropped.
    host.layout = std::vector<IoPointer>{yard->GetPointer()};
    Deliver(gate, {records.Add(t + 100, 1)});
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(core->IconMgr()->MarkerCount(), 2u);
    // With no layout shown nothing is added.
    host.layout.reset();
    Deliver(yard, {records.Add(t + 100, 1)});
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(core->IconMgr()->MarkerCount(), 2u);
}

TEST_F(EventSlateCoreTest, TheTimerHandsNowAndThePlayPositionToTheTimeline) {
    Show();
    clock.set_wall(platform::clock::WallTime{std::chrono::seconds{kTenUtc + 5}});
    timeline.SetPlayhead(kTenUtc - 3500, 2);  // the selected tile plays recorded video
    host.playPosition = kTenUtc - 3000;
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(timeline.GetNow(), kTenUtc + 5);
    EXPECT_NE(timeline.GetMode(), TimelineMgr::kLive);
    EXPECT_EQ(timeline.GetCurrentTime(), kTenUtc - 3000);
    // A position at now goes live.
    host.playPosition = kTenUtc + 5;
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(timeline.GetMode(), TimelineMgr::kLive);
    // No timer before the initial update, none after StopTimer.
    core->StopTimer();
    clock.set_wall(platform::clock::WallTime{std::chrono::seconds{kTenUtc + 50}});
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(timeline.GetNow(), kTenUtc + 5);
}

TEST(EventSlateCoreRuler, LabelIntervalAndFirstTick) {
    const struct {
        int64_t textWidth;
        int64_t labels;
    } cases[] = {{110, 240}, {3500, 7200}, {40, 60}, {50, 60}, {51, 120}, {1000, 1200}, {2999, 3600},
                 {3000, 3600}, {10000, 14400}, {72000, 86400}, {80000, 96000}};
    for (const auto& c : cases) EXPECT_EQ(EventSlateCore::LabelInterval(c.textWidth), c.labels) << c.textWidth;

    ScopedTimeZone berlin("Europe/Berlin");
    const int64_t start = 1206871200 + 1234;  // 2008-03-30 12:20:34 CEST
    EXPECT_EQ(EventSlateCore::FirstTick(start, 43199), 1206871200);  // the local hour
    // Local midnight, an hour more than the day's twelve local hours back on this short day.
    EXPECT_EQ(EventSlateCore::FirstTick(start, 43200), 1206831600);
}

TEST(EventSlateCoreDays, DayLinesLieAtLocalMidnightsAcrossDaylightSavingChanges) {
    ScopedTimeZone berlin("Europe/Berlin");
    // tzdata (zdump -v Europe/Berlin, date -d): CET until 2008-03-30 01:00 UTC, CEST
    // until 2008-10-26 01:00 UTC.
    const struct {
        int64_t from;
        std::vector<int64_t> midnights;
    } cases[] = {
        {1206745200 + 3600, {1206831600, 1206914400, 1207000800}},  // 2008-03-29 01:00 CET
        {1224885600 + 3600, {1224972000, 1225062000, 1225148400}},  // 2008-10-25 01:00 CEST
    };
    for (const auto& c : cases) {
        int64_t t = EventSlateCore::LocalMidnightAtOrBefore(c.from);
        EXPECT_EQ(t, c.midnights.front() - 86400) << c.from;
        for (int64_t expected : c.midnights) {
            t = EventSlateCore::NextLocalMidnight(t);
            EXPECT_EQ(t, expected);
        }
    }
}

}  // namespace

namespace {

TEST_F(EventSlateCoreTest, DrawsDayLinesAtLocalMidnightsOnDaylightSavingDays) {
    ScopedTimeZone berlin("Europe/Berlin");
    // Views of 230,400 s from 01:00 local the day before each change; tzdata's midnights.
    const struct {
        int64_t now;
        int64_t from;
        std::vector<int64_t> midnights;
    } cases[] = {
        {1207137600, 1206745200 + 3600, {1206745200, 1206831600, 1206914400}},  // CET to CEST
        {1225368000, 1224885600 + 3600, {1224885600, 1224972000, 1225062000}},  // CEST to CET
    };
    for (const auto& c : cases) {
        clock.set_wall(platform::clock::WallTime{std::chrono::seconds{c.now}});
        Show();
        core->OnTimer(kEventTimelineTimerId);
        timeline.SetSpan(230400);
        timeline.SetStart(c.from, TimelineMgr::kAnchorStart);
        ASSERT_EQ(timeline.GetStart(), c.from);
        std::vector<int32_t> xs, expected;
        for (const std::string& line : Matching(Paint(), "fill", Hex(EventSlateCore::kDayLine)))
            xs.push_back(std::stoi(line.substr(5)));
        for (int64_t midnight : c.midnights) expected.push_back(Pixel(midnight));
        EXPECT_EQ(xs, expected) << c.from;
    }
}

TEST_F(EventSlateCoreTest, BackgroundRulerAndFutureArea) {
    Show();
    timeline.SetSpan(3600);
    timeline.ShowNow();  // now at 90 %
    const int64_t start = timeline.GetStart();
    EXPECT_EQ(start, kTenUtc - 3600 + 360);
    const std::vector<std::string> calls = Paint();
    EXPECT_EQ(Matching(calls, "fill", Hex(EventSlateCore::kEventBand)).front(), "fill 0 0 1000 50 " + Hex(EventSlateCore::kEventBand));
    EXPECT_EQ(Matching(calls, "fill", Hex(EventSlateCore::kRuler)).front(), "fill 0 50 1000 76 " + Hex(EventSlateCore::kRuler));
    EXPECT_EQ(Matching(calls, "fill", Hex(EventSlateCore::kFuture)),
              std::vector<std::string>{"fill 900 0 1000 50 " + Hex(EventSlateCore::kFuture)});
    EXPECT_EQ(Matching(calls, "text 910 2 Live").size(), 1u);
    // "2400" is 24 pixels (86 s) wide: e = 103, labels every 120 s from the hour, ticks every 60 s.
    std::vector<std::string> labels;
    for (const std::string& c : Matching(calls, "text ")) {
        const std::string text = c.substr(c.rfind(' ') + 1);
        if (std::regex_match(text, std::regex("[0-9]{4}"))) labels.push_back(text);
    }
    ASSERT_FALSE(labels.empty());
    // Ticks count from the local hour before the start (09:00, UTC here); those whose
    // label cannot reach the window are left out: the first one drawn is 09:05.
    EXPECT_EQ(labels.front(), "0906");
    EXPECT_EQ(labels[1], "0908");
    EXPECT_EQ(labels.back(), "1004");  // the last tick before the end, 10:05, has no label
    // Ticks from 09:05 to 10:05: the 31 unlabelled ones a line, the 30 labelled ones a wider mark;
    // and the baseline.
    EXPECT_EQ(Matching(calls, "line", Hex(EventSlateCore::kRulerPen)).size(), 31u + 1u);
    EXPECT_EQ(Matching(calls, "fill", Hex(EventSlateCore::kRulerPen)).size(), 30u);
    EXPECT_EQ(Matching(calls, "line", Hex(EventSlateCore::kRulerPen)).back(), "line 0 51 1000 51 " + Hex(EventSlateCore::kRulerPen) + " 1");
}

// The ruler's labels, the day lines and the days' names and dates after each change are those a
// timeline painting for the first time draws: the hour labels and the local midnights kept from
// paint to paint follow the zone (the same ticks read an hour apart in another zone), moves within
// a day and across midnights and a day of daylight saving's change, a zoom and a narrower window.
TEST_F(EventSlateCoreTest, RulerAndDaysAfterChangesAreThoseOfAFirstPaint) {
    std::optional<ScopedTimeZone> zone;
    zone.emplace("Europe/Berlin");
    Show();
    timeline.SetSpan(3600);
    timeline.ShowNow();
    auto drawn = [](const std::vector<std::string>& calls) {
        std::vector<std::string> out;
        for (const std::string& c : Matching(calls, "text ")) out.push_back(c);
        for (const std::string& c : Matching(calls, "fill", Hex(EventSlateCore::kDayLine))) out.push_back(c);
        return out;
    };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"first paint", [] {}},
        {"another zone, its hours an hour earlier", [&] { zone.emplace("UTC"); }},
        {"back to the first zone", [&] { zone.emplace("Europe/Berlin"); }},
        {"a zone half an hour off", [&] { zone.emplace("Asia/Kolkata"); }},
        {"moved by part of a tick", [&] { core->ScrollBy(100); }},
        {"moved by an hour and a half", [&] { core->ScrollBy(-5400); }},
        {"a day's span", [&] { timeline.SetSpan(86400); }},
        {"the first zone on a day's span", [&] { zone.emplace("Europe/Berlin"); }},
        {"moved by a few minutes", [&] { core->ScrollBy(300); }},
        {"moved past a midnight", [&] { core->ScrollBy(30000); }},
        {"moved back past it", [&] { core->ScrollBy(-40000); }},
        {"four days, over the day of daylight saving's change",
         [&] {
             timeline.SetSpan(345600);
             timeline.SetStart(1206745200 - 86400, TimelineMgr::kAnchorStart);
         }},
        {"moved by an hour over it", [&] { core->ScrollBy(3600); }},
        {"narrower", [&] {
             window.reset();
             window = std::make_unique<FakeWindow>(nullptr, SaRect{0, 0, 400, EventSlateCore::kHeight}, core.get());
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        const std::vector<std::string> kept = drawn(Paint());
        EventSlateCore first(&timeline, host, clock);
        FakeWindow firstWindow(nullptr, SaRect{0, 0, core->ClientWidth(), EventSlateCore::kHeight}, &first);
        RecordingDc dc(SaRect{0, 0, core->ClientWidth(), EventSlateCore::kHeight});
        firstWindow.Paint(dc);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept, drawn(dc.Calls()));
    }
}

TEST_F(EventSlateCoreTest, RubberBandSelectsAtMostAnHourAndNothingBeyondNow) {
    Show();
    core->ResetToLive();
    timeline.SetSpan(14400);
    timeline.ShowNow();
    const int64_t start = timeline.GetStart();  // 1000 pixels: 14.4 s a pixel, now at x 900
    auto band = [&](int32_t from, int32_t to) {
        window->Press(SaPoint{from, 30});
        window->Move(SaPoint{(from + to) / 2, 30});
        window->Move(SaPoint{to, 30});
        window->Release(SaPoint{to, 30});
        int64_t a = 0, b = 0;
        core->GetSelection(a, b);
        return std::pair<int64_t, int64_t>{a, b};
    };
    const int64_t anchor = timeline.GetScrollBase();
    const struct {
        int32_t from, to;
        int32_t tiles;
        int64_t selectionFrom, selectionTo;  // times, -1 none
    } cases[] = {
        {100, 200, 1, start + 1440, start + 2880},
        {200, 100, 0, start + 1440, start + 2880},  // either direction
        {100, 500, 1, start + 1440, start + 1440 + 3600},  // more than an hour: one hour
        {850, 990, 1, start + 12240, kTenUtc},         // beyond now: to now
        {950, 990, 1, -1, -1},                      // wholly beyond now: none
        {100, 200, 2, -1, -1},                      // two tiles selected: none
    };
    for (const auto& c : cases) {
        host.selectedTiles = host.selectedVideoTiles = c.tiles;
        const auto [a, b] = band(c.from, c.to);
        if (c.selectionFrom == -1) {
            EXPECT_EQ(a, -1) << c.from;
            EXPECT_EQ(b, -1) << c.from;
        } else {
            EXPECT_EQ(a, c.selectionFrom - start + anchor) << c.from;
            EXPECT_EQ(b, c.selectionTo - start + anchor) << c.from;
        }
        EXPECT_EQ(core->ExtractMarker()->IsVisible(), c.selectionFrom != -1) << c.from;
    }
    // A selection shows as the extract marker; with two tiles selected it is hidden.
    host.selectedTiles = host.selectedVideoTiles = 1;
    band(100, 200);
    EXPECT_EQ(Matching(Paint(), "fill", Hex(VideoExtractIcon::kColour)),
              std::vector<std::string>{"fill 100 0 200 50 " + Hex(VideoExtractIcon::kColour)});
    host.selectedTiles = host.selectedVideoTiles = 2;
    EXPECT_TRUE(Matching(Paint(), "fill", Hex(VideoExtractIcon::kColour)).empty());
    // SetSelection takes selection values back.
    core->SetSelection(anchor + 10, anchor + 20);
    int64_t a = 0, b = 0;
    core->GetSelection(a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(anchor + 10, anchor + 20));
    EXPECT_GT(host.buttonsChanged, 0);
}

TEST_F(EventSlateCoreTest, ClickMovesThePlayheadAndPanningMovesTheView) {
    Show();
    core->ResetToLive();
    timeline.SetSpan(14400);
    timeline.ShowNow();
    const int64_t start = timeline.GetStart();
    // Without a selected tile the play head is hidden and a click moves nothing.
    window->Press(SaPoint{500, 30});
    window->Release(SaPoint{500, 30});
    EXPECT_TRUE(host.playModes.empty());
    EXPECT_FALSE(core->Playhead()->IsVisible());

    host.selectedTiles = host.selectedVideoTiles = 1;
    core->RefreshHighlight(true);
    EXPECT_TRUE(core->Playhead()->IsVisible());
    window->Press(SaPoint{500, 30});
    window->Release(SaPoint{500, 30});
    ASSERT_EQ(host.playModes.size(), 1u);
    EXPECT_EQ(host.playModes[0], std::make_pair(start + 7200, 7));
    EXPECT_EQ(timeline.GetMode(), 2);
    EXPECT_EQ(timeline.GetCurrentTime(), start + 7200);

    // Dragging on the ruler pans: 100 pixels right shows 1440 s earlier.
    window->Press(SaPoint{300, 60});
    window->Move(SaPoint{350, 60});
    window->Move(SaPoint{400, 60});
    window->Release(SaPoint{400, 60});
    EXPECT_EQ(timeline.GetStart(), start - 1440);
    EXPECT_EQ(host.playModes.size(), 1u);

    // The last tile deselected hides the play head.
    host.selectedTiles = host.selectedVideoTiles = 0;
    core->RefreshHighlight(true);
    EXPECT_FALSE(core->Playhead()->IsVisible());
}

}  // namespace

namespace {

TEST_F(EventSlateCoreTest, EventsFromADataThreadReachTheTimelineThroughTheTimer) {
    Show();
    core->ResetToLive();
    constexpr int kBatches = 200;
    constexpr int kPerBatch = 5;
    std::vector<std::vector<const MDL_EventRecord*>> batches(kBatches);
    for (int b = 0; b < kBatches; ++b)
        for (int i = 0; i < kPerBatch; ++i) batches[size_t(b)].push_back(records.Add(kTenUtc - 3000 + b, 1 + i % 5));
    std::atomic<int> delivered{0};
    std::thread feeder([&] {
        for (int b = 0; b < kBatches; ++b) {
            Deliver(b % 2 ? gate : yard, batches[size_t(b)]);
            delivered.fetch_add(1, std::memory_order_release);
        }
    });
    // The UI thread's timer, until every record is on the timeline (bounded in rounds, never in time).
    size_t markers = 0;
    for (int round = 0; round < 10'000'000 && markers < size_t(kBatches * kPerBatch); ++round) {
        core->OnTimer(kEventTimelineTimerId);
        markers = core->IconMgr()->MarkerCount();
        if (delivered.load(std::memory_order_acquire) < kBatches) std::this_thread::yield();
    }
    feeder.join();
    core->OnTimer(kEventTimelineTimerId);
    EXPECT_EQ(core->IconMgr()->MarkerCount(), size_t(kBatches * kPerBatch));
    EXPECT_EQ(core->PendingCount(), 0u);
    // The pending map is emptied under its lock when the core lets go of the managers.
    Deliver(gate, batches[0]);
    core->UnregisterAll();
    EXPECT_EQ(core->PendingCount(), 0u);
}

}  // namespace
