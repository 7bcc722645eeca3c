// Recorded intervals from RECD and RCNT events, as the timeline shades them.
#include "nvr/viewer/events/timeline/recorded_range_tracker.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/recording_dc.h"

namespace {

constexpr int64_t kTen = 1206871200;  // 10:00:00 (UTC) on a day
// A code is twice the event type plus a low bit. For RECD the bit tells a start (1) from a stop
// (0); for RCNT the table of kinds below expects the same kind with either bit.
constexpr int32_t kRecdStart = 2 * kRecordingEventType + 1;
constexpr int32_t kRecdStop = 2 * kRecordingEventType;
constexpr int32_t kRcnt = 2 * kContinuousRecordingEventType;

MDL_EventRecord Event(int32_t code, int64_t time, int32_t ms = 0, std::u16string description = u"") {
    return MDL_EventRecord{.time = time, .milliseconds = ms, .code = code, .priority = 3, .description = description};
}

// Cameras differ only in the last guid byte, so two calls with the same n give equal keys and can
// look up the same entry in ranges().
IoPointer Camera(uint8_t n) {
    IoPointer::Guid guid{};
    guid[15] = n;
    return IoPointer(guid);
}

// The fills the tracker draws for a view of [start, start + width] seconds at `now`.
std::vector<std::string> Fills(const RecordedRangeTracker& tracker, int64_t start, int32_t width, int64_t now) {
    // No mapping is set on this dc, so one unit is one second and x counts from `start`. The
    // expected fills may begin below 0 or end beyond `width`, because the tracker does not cut
    // them to the view.
    RecordingDc dc;
    tracker.Draw(dc, SaRect{0, 0, width, 50}, start, now);
    return dc.Calls();
}

// The expected text of one interval, with both ends in seconds from the start of the view, over
// the full height of 50 that Fills passes in.
std::string Fill(int64_t from, int64_t to) {
    return "fill " + std::to_string(from) + " 0 " + std::to_string(to) + " 50 #232323";
}

TEST(RecordedRangeTracker, ParseTrailingNumberAndTheLead) {
    const struct {
        std::u16string text;
        int64_t number;
    } cases[] = {
        {u"", 0},
        {u"no digits", 0},
        {u"pre-event 5", 5},
        {u"3 then 12 s", 12},
        {u"007", 7},
        {u"99999999999999999999999", std::numeric_limits<int64_t>::max()},
        {u"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {u"9223372036854775806", std::numeric_limits<int64_t>::max() - 1},
    };
    // The last run of digits counts, even with text after it, and no digits give 0. Values too
    // large for int64_t stop at its maximum, while the maximum less one still comes through
    // exactly.
    for (const auto& c : cases) EXPECT_EQ(ParseTrailingNumber(c.text), c.number);

    // The lead is taken only for a RECD start, and never beyond a day.
    EXPECT_EQ(RecordingMarker::FromRecord(Event(kRecdStart, kTen, 0, u"lead 5")).lead, 5);
    // Two limits act in turn here: the twenty nines do not fit int64_t and stop at its maximum,
    // then the lead is cut to 86400 seconds.
    EXPECT_EQ(RecordingMarker::FromRecord(Event(kRecdStart, kTen, 0, u"lead 99999999999999999999")).lead, 86400);
    EXPECT_EQ(RecordingMarker::FromRecord(Event(kRecdStop, kTen, 0, u"lead 5")).lead, 0);
    EXPECT_EQ(RecordingMarker::FromRecord(Event(kRcnt, kTen, 0, u"lead 5")).lead, 0);

    const struct {
        int32_t code;
        int32_t kind;
    } kinds[] = {{kRecdStart, RecordingMarker::kStart},
                 {kRecdStop, RecordingMarker::kStop},
                 {kRcnt, RecordingMarker::kContinuousStart},
                 {kRcnt + 1, RecordingMarker::kContinuousStart},
                 {2 * 1 + 1, RecordingMarker::kNone}};
    for (const auto& k : kinds) EXPECT_EQ(RecordingMarker::FromRecord(Event(k.code, kTen, 250)).kind, k.kind);
    // Marker times are in milliseconds, so the record's seconds are multiplied by 1000 before its
    // 250 ms are added.
    EXPECT_EQ(RecordingMarker::FromRecord(Event(kRecdStart, kTen, 250)).time, kTen * 1000 + 250);
}

TEST(RecordedRangeTracker, IntervalsOfTheMarkers) {
    const int64_t start = kTen - 3600;  // the view: 09:00 to 11:00
    // An hour past the right edge of the view: an interval still open is expected to end at now -
    // start = 10800, although the view is only 7200 wide.
    const int64_t now = kTen + 7200;
    const struct {
        const char* name;
        std::vector<MDL_EventRecord> events;
        std::vector<std::string> fills;
    } cases[] = {
        {"a start with a lead of 5 s, then a stop: 09:59:55 to 10:10:00",
         {Event(kRecdStart, kTen, 0, u"pre-event 5"), Event(kRecdStop, kTen + 600)},
         {Fill(3595, 4200)}},
        {"two starts: the first closes at the second, the second stays open to now",
         {Event(kRecdStart, kTen), Event(kRecdStart, kTen + 60)},
         {Fill(3600, 3660), Fill(3660, now - start)}},
        {"a stop before any start draws nothing", {Event(kRecdStop, kTen)}, {}},
        {"a start long before the view: full width up to now",
         {Event(kRcnt, kTen - 86400)},
         {Fill(-82800, now - start)}},
        {"an interval opened before the view closes inside it",
         {Event(kRecdStart, kTen - 7200), Event(kRecdStop, kTen - 1800)},
         {Fill(-3600, 1800)}},
        {"an interval around the whole view closes after it",
         {Event(kRecdStart, kTen - 7200), Event(kRecdStop, kTen + 7200)},
         {Fill(-3600, 10800)}},
        {"intervals wholly after the view draw nothing",
         {Event(kRecdStart, kTen + 3700), Event(kRecdStop, kTen + 3800)},
         {}},
        {"other events are not markers",
         {Event(2 * 1 + 1, kTen), Event(kRecdStart, kTen + 10), Event(2 * 3, kTen + 20), Event(kRecdStop, kTen + 30)},
         {Fill(3610, 3630)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRangeTracker tracker;
        for (const auto& e : c.events) tracker.AddEvent(Camera(1), e, true);
        // With kTen at x 3600, the lead of 5 s gives 3595 and the stop 600 s later gives 4200. The
        // whole list is compared, so an extra fill or another order fails too.
        EXPECT_EQ(Fills(tracker, start, 7200, now), c.fills);
    }
}

TEST(RecordedRangeTracker, MarkersOfOneMillisecondKeepArrivalOrder) {
    RecordedRangeTracker tracker;
    // Stop then start in the same millisecond: the stop closes the earlier
    // interval and the start opens the next, in the order they came.
    tracker.AddEvent(Camera(1), Event(kRecdStart, kTen - 60), true);
    tracker.AddEvent(Camera(1), Event(kRecdStop, kTen, 500), true);
    // Were this start sorted before the stop, the stop would close it at once and nothing would
    // stay open up to now.
    tracker.AddEvent(Camera(1), Event(kRecdStart, kTen, 500), true);
    const auto& markers = tracker.ranges().at(Camera(1)).markers();
    ASSERT_EQ(markers.size(), 3u);
    auto it = std::next(markers.begin());
    EXPECT_EQ(it->kind, RecordingMarker::kStop);
    // The stop is the second marker added, yet it has number 0: the numbers tell apart markers of
    // one millisecond and do not run on from earlier times.
    EXPECT_EQ(it->sequenceLow, 0u);
    ++it;
    EXPECT_EQ(it->kind, RecordingMarker::kStart);
    EXPECT_EQ(it->sequenceLow, 1u);
    // The 500 ms do not show in the fills: both markers land on whole second 3600, and the open
    // interval ends at now, 3700.
    EXPECT_EQ(Fills(tracker, kTen - 3600, 7200, kTen + 100),
              (std::vector<std::string>{Fill(3540, 3600), Fill(3600, 3700)}));
}

TEST(RecordedRangeTracker, OnlyHighlightedCamerasDraw) {
    RecordedRangeTracker tracker;
    tracker.AddEvent(Camera(1), Event(kRecdStart, kTen), true);
    // Events of a camera that is not highlighted are still stored. That is why camera 2 can draw
    // as soon as RefreshHighlighted picks it, without its events being sent again.
    tracker.AddEvent(Camera(2), Event(kRecdStart, kTen + 100), false);
    tracker.AddEvent(Camera(1), Event(kRecdStop, kTen + 10), true);
    tracker.AddEvent(Camera(2), Event(kRecdStop, kTen + 110), false);
    const int64_t start = kTen;
    EXPECT_EQ(Fills(tracker, start, 1000, kTen + 500), (std::vector<std::string>{Fill(0, 10)}));

    // The layout now selects camera 2's tile: camera 2 draws, camera 1 keeps its markers.
    tracker.RefreshHighlighted([](const IoPointer& camera) { return camera == Camera(2); });
    EXPECT_EQ(Fills(tracker, start, 1000, kTen + 500), (std::vector<std::string>{Fill(100, 110)}));
    EXPECT_EQ(tracker.ranges().count(Camera(1)), 1u);

    // A removed tile's camera is forgotten; Clear forgets everything.
    tracker.RemoveIoPoint(Camera(2));
    EXPECT_EQ(tracker.ranges().count(Camera(2)), 0u);
    EXPECT_FALSE(tracker.IsHighlighted(Camera(2)));
    // Even a predicate that accepts every camera does not bring the removed one back, so only
    // camera 1's interval is drawn.
    tracker.RefreshHighlighted([](const IoPointer&) { return true; });
    EXPECT_EQ(Fills(tracker, start, 1000, kTen + 500), (std::vector<std::string>{Fill(0, 10)}));
    tracker.Clear();
    EXPECT_TRUE(tracker.ranges().empty());
    EXPECT_TRUE(Fills(tracker, start, 1000, kTen + 500).empty());
}

}  // namespace
