// The model's parts in tables: camera-server capabilities and choices,
// address checks, schedule intervals and dates, the timeline's window and
// zoom, the settings records, and thumbnails checked by djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/testing/temp_dir.h"
#include "sim/media.h"
#include "platform/testing/tools.h"

namespace {

// ---- camera servers

TEST(ModelParts, CapabilitiesOfEveryModelType) {
    // kind, image selection, backlight levels, night, IR, camera motion, five levels,
    // sensor inputs, motion areas, outputs, stream kinds
    struct Row {
        // Types 0, 16 and -1 expect the same capabilities, so -1 must answer like an ordinary
        // single-camera type and not fail. A new model type needs a row here and, if it differs, a
        // change to the type conditions at the end of the loop.
        int32_t type, kind;
        bool image;
        int32_t backlight;
        bool night, ir, motion, five;
        int32_t sensors, areas, outputs, kinds;
    } const rows[] = {
        {0, 1, false, 4, true, false, true, false, 2, 3, 3, 3},    {1, 1, false, 2, false, false, false, false, 1, 1, 3, 3},
        {2, 2, false, 2, false, false, false, false, 2, 2, 3, 3},  {3, 2, false, 2, true, true, true, false, 2, 2, 3, 3},
        {4, 1, true, 4, true, true, true, false, 2, 3, 3, 3},      {5, 1, true, 4, true, false, true, false, 2, 3, 3, 3},
        {6, 1, true, 4, true, false, true, false, 2, 3, 3, 3},     {7, 1, false, 2, false, false, false, false, 1, 1, 1, 3},
        {8, 1, false, 2, false, false, false, false, 1, 1, 1, 3},  {9, 1, false, 2, false, false, false, false, 2, 1, 1, 3},
        {10, 1, false, 2, false, false, false, false, 1, 1, 1, 3}, {11, 1, false, 4, true, false, false, true, 2, 1, 3, 3},
        {12, 2, false, 2, false, false, false, false, 2, 2, 3, 3}, {13, 2, false, 2, false, false, false, false, 2, 1, 1, 3},
        {14, 2, false, 2, false, false, false, false, 2, 1, 1, 3}, {15, 1, true, 7, true, false, true, true, 2, 2, 3, 4},
        {16, 1, false, 4, true, false, true, false, 2, 3, 3, 3},   {-1, 1, false, 4, true, false, true, false, 2, 3, 3, 3},
    };
    // A fresh server is built from each type number, so a row depends on that number alone.
    // SCOPED_TRACE adds the type to each failure message, as the checks themselves do not name the
    // row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        CameraServer server(r.type);
        // Only kind 1 is told apart here: a row of kind 2 just requires that IsSingleCameraServer
        // is false.
        EXPECT_EQ(server.IsSingleCameraServer(), r.kind == 1);
        EXPECT_EQ(server.HasImageSelection(), r.image);
        EXPECT_EQ(server.GetBacklightLevelCount(), r.backlight);
        EXPECT_EQ(server.SupportsNightMode(), r.night);
        EXPECT_EQ(server.HasIrLight(), r.ir);
        EXPECT_EQ(server.SupportsCameraMotionDetection(), r.motion);
        EXPECT_EQ(server.HasFiveLevelSensitivity(), r.five);
        EXPECT_EQ(server.GetSensorInputCount(), r.sensors);
        EXPECT_EQ(server.GetMotionAreaCount(), r.areas);
        EXPECT_EQ(server.GetOutputCount(), r.outputs);
        EXPECT_EQ(server.GetStreamKindCount(), r.kinds);
        EXPECT_EQ(server.UsesFrameQualityClass(), r.type == 11 || r.type == 15);
        // FindStreamKind returns a position, or -1 when the server has no such kind. Type 15 has
        // four stream kinds, and MPEG-4 is the last of them, at index 3.
        EXPECT_EQ(server.FindStreamKind(kStreamMpeg4), r.type == 15 ? 3 : -1);
    }
}

TEST(ModelParts, SensitivityAndStreamKinds) {
    // Levels 0 to 4 map to 10 + 20 * level, so level 3 gives 70. Level -1 is special and gives 0,
    // while lower values count as level 0 (-5 gives 10) and higher ones as level 4 (7 gives 90).
    const std::pair<int32_t, int32_t> percent[] = {{-5, 10}, {-1, 0}, {0, 10}, {1, 30}, {2, 50},
                                                   {3, 70},  {4, 90}, {7, 90}};
    for (auto [level, expected] : percent) EXPECT_EQ(CameraServer::GetSensitivityPercent(level), expected) << level;
    EXPECT_EQ(CameraServer::GetSensitivityLevelCount(), 5);

    struct Kind {
        // Index -1 gives kind 0 and index 16 gives kind 16, whatever the server's list holds.
        // Other indexes are held to the list: on type 4, which has three kinds, -2 falls back to
        // the first (1) and 9 to the last (3). On type 15 the last is the fourth, so 9 gives 16.
        int32_t type, index, kind;
    } const kinds[] = {{4, -1, 0}, {4, -2, 1}, {4, 0, 1}, {4, 2, 3}, {4, 3, 3},  {4, 9, 3},
                       {4, 16, 16}, {15, 3, 16}, {15, 9, 16}, {15, -2, 1}, {15, 16, 16}};
    for (const Kind& k : kinds) EXPECT_EQ(CameraServer(k.type).GetStreamKind(k.index), k.kind) << k.type << '/' << k.index;
    // The reverse lookup answers with the place in this server's list, not with the value of the
    // kind.
    EXPECT_EQ(CameraServer(4).FindStreamKind(kStreamJpegHigh), 2);
}

TEST(ModelParts, AddressChecks) {
    // The accepted range is 1 to 65535, checked on both sides of each end. Empty text, a sign or a
    // letter among the digits makes the text invalid as a whole; no leading number is picked out
    // of it.
    const std::pair<const char16_t*, bool> ports[] = {{u"0", false},    {u"1", true},      {u"80", true},
                                                      {u"65535", true}, {u"65536", false}, {u"123456", false},
                                                      {u"", false},     {u"8o", false},    {u"-1", false}};
    for (auto [text, ok] : ports) EXPECT_EQ(nvr_IsValidPort(text), ok);

    // A label may have 63 characters, and 64 is one too many. The two strings sit on either side
    // of that limit.
    const std::u16string label63(63, u'a'), label64(64, u'a');
    const std::pair<std::u16string, bool> hosts[] = {
        {u"192.168.0.255", true},   {u"0.0.0.0", true},        {u"1.2.3", false},   {u"1.2.3.256", false},
        {u"1.2.3.4.5", false},      {u"camera-1.local", true}, {u"host.", true},    {u"10.0.0.x1", true},
        {u"a-1", true},             {u"a..b", false},          {u"under_score", false}, {u"", false},
        {label63 + u".com", true},  {label64 + u".com", false}, {u"1a.2.3.4", false}, {u"::1", false},
        {std::u16string(255, u'1'), false},
    };
    // Dotted numbers need exactly four parts of at most 255, yet 10.0.0.x1 passes as a name
    // because its last label starts with a letter. One trailing dot is allowed, an empty label in
    // the middle is not. The message gives the length because a std::u16string has no stream
    // output operator.
    for (const auto& [text, ok] : hosts) EXPECT_EQ(nvr_IsValidHostName(text), ok) << text.size();
    // Four labels of 63 and three dots make 4 * 63 + 3 = 255 characters, the longest name
    // accepted.
    const std::u16string longest = label63 + u"." + label63 + u"." + label63 + u"." + label63;  // 255
    EXPECT_TRUE(nvr_IsValidHostName(longest));
    // The added letter takes the total to 256 and the last label to 64, so it passes both limits
    // at once.
    EXPECT_FALSE(nvr_IsValidHostName(longest + u"a"));

    const std::pair<const char16_t*, bool> loopback[] = {{u"localhost", true},
                                                         {u"localhost.localdomain", true},
                                                         {u"127.0.0.1", true},
                                                         {u"LOCALHOST", false},
                                                         {u"127.0.0.2", false}};
    for (auto [text, ok] : loopback) EXPECT_EQ(IsLoopbackHostName(text), ok);
}

TEST(ModelParts, CamerasAndServersAreListedOnce) {
    StorageServer depot;
    auto* server = new CameraServer(NVR_CAMSVR_TYPE_KXP2);
    // Adding the same pointer twice must leave one entry. The second call is harmless, so callers
    // need not check for membership first.
    depot.AddCameraServer(server);
    depot.AddCameraServer(server);
    EXPECT_EQ(depot.GetCameraServers().size(), 1u);
    auto* camera = new Camera;
    server->AddCamera(camera);
    server->AddCamera(camera);
    EXPECT_EQ(server->GetCameraCount(), 1);
    // The camera answers to id 1 although no id is set here. AddCamera also makes the link back,
    // which is why GetCameraServer returns the server.
    EXPECT_EQ(server->FindCameraById(1), camera);
    EXPECT_EQ(server->FindCameraByPointer(camera->GetPointer()), camera);
    EXPECT_EQ(camera->GetCameraServer(), server);

    depot.SetHost(u"localhost");
    depot.ConnectEvents();
    EXPECT_FALSE(depot.GetFailureReported());
    depot.SetHost(u"10.1.1.1");
    // The flag is cleared by hand after the host changes, so the last check shows only whether
    // DisconnectEvents itself raises it.
    depot.SetFailureReported(false);
    depot.DisconnectEvents();
    EXPECT_FALSE(depot.GetFailureReported());
}

// ---- schedules

// An item on `weekdays` from `start` to `end` (hhmm) added to `schedule`.
ScheduleItem* AddItem(CameraSchedule& schedule, int32_t weekdays, int32_t start, int32_t end) {
    // Weekdays and times are set before AddToSchedule, so the item is complete when it joins the
    // schedule. The returned pointer lets a caller pass the item on as the one to leave out of a
    // check.
    auto* item = new ScheduleItem(&schedule);
    item->SetWeekdays(weekdays);
    item->SetStart(start);
    item->SetEnd(end);
    item->AddToSchedule();
    return item;
}

// Weekday masks use one bit a day, with Monday as bit 0 and Sunday as bit 6; 1 << 5 below is
// therefore Saturday.
constexpr int32_t kMonday = 1 << 0, kSunday = 1 << 6;

TEST(ModelParts, ScheduleIntervals) {
    NormalCameraSchedule week(IoPointer::Generate());
    const ScheduleItem* night = AddItem(week, kSunday, 2200, 600);
    // Intervals are minutes from Monday 00:00. Sunday 22:00 is 6 * 1440 + 1320 = 9960, and 06:00
    // the next morning is 10440. The end is not wrapped at 10080, the length of a week, so it
    // stays greater than the start.
    EXPECT_EQ(week.CollectIntervals(nullptr), (std::vector<ScheduleInterval>{{6 * 1440 + 1320, 7 * 1440 + 360}}));

    struct Case {
        // Times are hhmm. Monday 05:00 to 07:00 is 300 to 420, or 10380 to 10500 a week later,
        // which meets the night item ending at 10440. Saturday 23:00 for 24 hours is 8580 to 10020
        // and runs past 9960; ending at Sunday 22:00 it stops exactly at 9960 and stays clear.
        int32_t weekdays, start, end;
        bool overlaps;
    } const cases[] = {
        {kMonday, 500, 700, true},    // day 7 is Monday again
        {kMonday, 600, 700, false},   // half-open: 06:00 is free
        {kSunday, 2100, 2200, false}, {kSunday, 2100, 2201, true},
        {1 << 5, 2300, 2300, true},   // start = end: 24 hours past midnight into Sunday
        {1 << 5, 2300, 2200, false},  // Saturday 23:00 to Sunday 22:00
    };
    for (const Case& c : cases)
        EXPECT_EQ(week.Overlaps(c.weekdays, ScheduleMinutes(c.start), ScheduleMinutes(c.end), nullptr), c.overlaps)
            << c.weekdays << ' ' << c.start << '-' << c.end;
    // The item's own Overlaps leaves the item out. Without that, an item already in its schedule
    // would collide with itself when its unchanged times are checked.
    EXPECT_FALSE(night->Overlaps(kSunday, ScheduleMinutes(2200), ScheduleMinutes(600)));

    // A special day: every item counts as mask 1, one day is walked.
    SpecialCameraSchedule special(IoPointer::Generate());
    // Equal start and end mean a full 24 hours, hence 0 to 1440 and not an empty interval. The
    // weekday mask that was set is still kept and comes back from GetStoredWeekdays; only
    // GetWeekdays reports 1.
    ScheduleItem* allDay = AddItem(special, kSunday, 0, 0);
    EXPECT_EQ(allDay->GetWeekdays(), 1);
    EXPECT_EQ(allDay->GetStoredWeekdays(), kSunday);
    EXPECT_EQ(special.CollectIntervals(nullptr), (std::vector<ScheduleInterval>{{0, 1440}}));
    // Overlaps takes minutes, so 600 and 700 here are 10:00 and 11:40, not hhmm values. The last
    // argument names an item to ignore; with the only item ignored, the day is free.
    EXPECT_TRUE(special.Overlaps(1, 600, 700, nullptr));
    EXPECT_FALSE(special.Overlaps(1, 600, 700, allDay));
}

TEST(ModelParts, FreeWindows) {
    struct Case {
        bool special;
        std::vector<std::tuple<int32_t, int32_t, int32_t>> others;  // weekdays, start, end
        int32_t weekdays, start, end;
        // The window is in minutes from the start of the item's day. In a week it can reach 2880,
        // the end of the next day, since an item may run past midnight; on a special day it stops
        // at 1440. Neighbours narrow it: one ending at 0600 gives a start of 360, one starting at
        // 1800 an end of 1080.
        int32_t freeStart, freeEnd;
    } const cases[] = {
        {false, {}, 1 << 3, 900, 1000, 0, 2880},              // alone in a week
        {true, {}, 1, 900, 1000, 0, 1440},                    // alone on a special day
        {false, {{kMonday, 0, 600}}, kMonday, 900, 1000, 360, 2880},
        {false, {{kMonday, 1800, 2000}}, kMonday, 900, 1000, 0, 1080},
        {false, {{kMonday, 0, 600}, {kMonday, 1800, 2000}}, kMonday, 900, 1000, 360, 1080},
        {true, {{1, 1800, 2000}}, 1, 900, 1000, 0, 1080},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CameraSchedule> schedule;
        if (c.special)
            schedule = std::make_unique<SpecialCameraSchedule>(IoPointer::Generate());
        else
            schedule = std::make_unique<NormalCameraSchedule>(IoPointer::Generate());
        for (auto [w, s, e] : c.others) AddItem(*schedule, w, s, e);
        // The item is itself in the schedule, yet its 540 to 600 does not bound the answer:
        // between the two neighbours the window is still 360 to 1080.
        const ScheduleItem* item = AddItem(*schedule, c.weekdays, c.start, c.end);
        // Neither -1 is an expected result, so an output that FreeWindow leaves unwritten shows up
        // as a failure.
        int32_t start = -1, end = -1;
        schedule->FreeWindow(*item, start, end);
        EXPECT_EQ(start, c.freeStart) << c.others.size() << (c.special ? " special" : "");
        EXPECT_EQ(end, c.freeEnd) << c.others.size() << (c.special ? " special" : "");
    }
}

TEST(ModelParts, DatesOfSpecialDaysAndWeekdays) {
    SpecialSchedule holiday(u"Holiday");
    WeekdaySpecialSchedule friday(4);
    for (Date d : {Date(2024, 12, 25), Date(2024, 1, 2), Date(2023, 12, 31), Date(2024, 1, 2)}) {
        // Only the fourth date is a repeat. When 2 January 2024 first comes, the list holds one
        // date; the second time it holds three. The size is read before AddDate changes it.
        const bool fresh = !(d.GetYear() == 2024 && d.GetMonth() == 1 && holiday.GetDates().size() == 3);
        EXPECT_EQ(holiday.AddDate(d), fresh);
        // None of these dates falls on a Friday, and they are accepted all the same: AddDate
        // refuses a repeat, not a date of another weekday.
        EXPECT_EQ(friday.AddDate(d), fresh);
    }
    std::vector<int32_t> years, weekdayYears;
    // Each date is packed as yyyymmdd, so one integer comparison covers year, month and day.
    for (const Date* d : holiday.GetDates()) years.push_back(d->GetYear() * 10000 + d->GetMonth() * 100 + d->GetDay());
    for (const Date* d : friday.GetDates()) weekdayYears.push_back(d->GetYear() * 10000 + d->GetMonth() * 100 + d->GetDay());
    EXPECT_EQ(years, (std::vector<int32_t>{20231231, 20240102, 20241225}));
    // The two kinds list their dates in opposite orders: a special day oldest first, a weekday
    // schedule newest first. As the dates went in newest first, the second result is also the
    // order of adding. RemoveDate takes a position in this list, so the same index means different
    // dates in the two.
    EXPECT_EQ(weekdayYears, (std::vector<int32_t>{20241225, 20240102, 20231231}));
    // With three dates the last position is 2, so 3 is just past the end and must be refused
    // without removing anything.
    EXPECT_FALSE(holiday.RemoveDate(3));
    EXPECT_FALSE(friday.RemoveDate(3));
    EXPECT_TRUE(holiday.RemoveDate(0));

    // Special days order by name in their storage server.
    StorageServer depot;
    for (const char16_t* name : {u"b", u"c", u"a"}) depot.AddSpecialSchedule(new SpecialSchedule(name));
    std::u16string names;
    for (const SpecialSchedule* s : depot.GetSpecialSchedules()) names += s->GetName();
    EXPECT_EQ(names, u"abc");
    // A new storage server already holds one schedule for each weekday, and the position equals
    // the weekday number, from 0 for Monday to 6 for Sunday.
    EXPECT_EQ(depot.GetWeekdaySchedules().size(), 7u);
    EXPECT_EQ(depot.GetWeekdaySchedules()[6]->GetWeekday(), 6);
}

// ---- timeline

struct WindowRecorder : ObserverRef {
    using ObserverRef::ObserverRef;
    // The cast is tried first, so a window move is recorded as a move and not also counted as a
    // plain change. The data is copied, which lets a test read it after the notification has
    // returned. The base class still gets every update.
    void update(UpdateData* data) override {
        if (auto* t = dynamic_cast<TimelineUpdateData*>(data)) moves.push_back(*t);
        else if (data->kind() == UPDATE_CHANGED) ++plain;
        ObserverRef::update(data);
    }
    std::vector<TimelineUpdateData> moves;
    int plain = 0;
};

class Timeline : public ::testing::Test {
  protected:
    static constexpr int64_t kNow = 1'700'000'000;
    // The order of these members matters: the manager is built with the clock, and the recorder
    // with the manager. They are destroyed in reverse, so the recorder goes before what it
    // observes.
    platform::clock::FakeClock clock_{platform::clock::WallTime{std::chrono::seconds{kNow}}};
    TimelineMgr timeline_{clock_};
    WindowRecorder recorder_{&timeline_};
};

TEST_F(Timeline, StartsLiveWithTheWindowEndingATenthPastNow) {
    EXPECT_EQ(GetCurrentTimeline(), &timeline_);
    EXPECT_EQ(timeline_.GetMode(), TimelineMgr::kLive);
    EXPECT_EQ(timeline_.GetSpan(), 14400);
    // The span is four hours, 14400 seconds, and a tenth of it, 1440, lies after now. The start is
    // therefore 12960 seconds before now.
    EXPECT_EQ(timeline_.GetStart(), kNow - 14400 + 1440);
    // The window is already in place, yet ShowNow still sends one notification, with equal old and
    // new starts.
    timeline_.ShowNow();
    ASSERT_EQ(recorder_.moves.size(), 1u);
    EXPECT_EQ(recorder_.moves[0].oldStart, recorder_.moves[0].newStart);
    EXPECT_FALSE(recorder_.moves[0].flag);
}

TEST_F(Timeline, EveryMoveNotifiesOnceAndIsClamped) {
    struct Move {
        // The rows run in order on one timeline, so the first four starts build on each other;
        // moving or removing one changes those after it. A step is a tenth of the span. The centre
        // anchor subtracts half the span, 7200, and the end anchor all 14400.
        const char* what;
        std::function<void(TimelineMgr&)> move;
        int64_t start;
    };
    // The live start is also the latest start allowed, which is why the far future row ends up
    // here.
    const int64_t live = kNow - 14400 + 1440;
    const Move moves[] = {
        {"page back", [](TimelineMgr& t) { t.Page(false); }, live - 14400},
        {"week back", [](TimelineMgr& t) { t.Week(false); }, live - 14400 - 604800},
        {"day forward", [](TimelineMgr& t) { t.Day(true); }, live - 14400 - 604800 + 86400},
        {"step forward", [](TimelineMgr& t) { t.Step(true); }, live - 14400 - 604800 + 86400 + 1440},
        {"centre", [](TimelineMgr& t) { t.SetStart(kNow - 100000, TimelineMgr::kAnchorCentre); }, kNow - 100000 - 7200},
        {"end", [](TimelineMgr& t) { t.SetStart(kNow - 100000, TimelineMgr::kAnchorEnd); }, kNow - 100000 - 14400},
        {"before 2000", [](TimelineMgr& t) { t.SetStart(0, TimelineMgr::kAnchorStart); }, TheEarliestTime()},
        {"far future", [](TimelineMgr& t) { t.SetStart(kNow * 2, TimelineMgr::kAnchorStart); }, live},
    };
    for (const Move& m : moves) {
        const int64_t old = timeline_.GetStart();
        // Earlier moves are dropped so that the count of one belongs to this move alone.
        recorder_.moves.clear();
        m.move(timeline_);
        ASSERT_EQ(recorder_.moves.size(), 1u) << m.what;
        EXPECT_EQ(recorder_.moves[0].newStart, m.start) << m.what;
        EXPECT_EQ(recorder_.moves[0].oldStart, old) << m.what;
        EXPECT_EQ(timeline_.GetStart(), m.start) << m.what;
        // The scroll base lies strictly before the window but no more than kScrollRange before it.
        // This holds even for a window at the earliest time, so the base may be earlier than any
        // start allowed.
        EXPECT_LT(timeline_.GetScrollBase(), timeline_.GetStart()) << m.what;
        EXPECT_GE(timeline_.GetScrollBase(), timeline_.GetStart() - TimelineMgr::kScrollRange) << m.what;
    }
}

TEST_F(Timeline, ZoomLimits) {
    struct Case {
        bool in;
        // The limit is tested on the span before the zoom, so the result can pass it: 451 is above
        // 450 and halves to 225 in whole seconds, and 230399 is below 230400 and doubles to
        // 460798. A span already at the limit stays as it is.
        int64_t span, after;
    } const cases[] = {{true, 450, 450}, {true, 451, 225}, {false, 230399, 460798}, {false, 230400, 230400}};
    for (const Case& c : cases) {
        TimelineMgr t(clock_);
        t.SetSpan(c.span);
        c.in ? t.ZoomIn() : t.ZoomOut();
        EXPECT_EQ(t.GetSpan(), c.after);
    }
}

TEST_F(Timeline, PlayheadModes) {
    // A playhead later than now means live, whatever mode is asked for.
    timeline_.SetPlayhead(kNow + 10, 1);
    EXPECT_EQ(timeline_.GetMode(), TimelineMgr::kLive);
    // Mode 7 is not kept as given; it becomes 2.
    timeline_.SetPlayhead(kNow - 3600, 7);
    EXPECT_EQ(timeline_.GetMode(), 2);
    int64_t at = 0;
    EXPECT_TRUE(timeline_.GetPlayhead(at));
    EXPECT_EQ(at, kNow - 3600);
    // Time 0 is raised to the earliest time, the same lower bound that window starts have.
    timeline_.SetPlayhead(0, 1);
    EXPECT_EQ(timeline_.GetCurrentTime(), TheEarliestTime());

    // Playback carries the playhead past the window's end: mode 3 puts it at
    // the end, mode 1 at the start.
    for (int32_t mode : {3, 1}) {
        const int64_t start = kNow - 100000;
        timeline_.SetStart(start, TimelineMgr::kAnchorStart);
        // The playhead starts inside the window, 400 seconds before its end, and Advance carries
        // it 600 seconds beyond. Mode 3 then shifts the window by just those 600 seconds, while
        // mode 1 shifts it by the full 15000.
        timeline_.SetPlayhead(start + 14000, mode);
        // Setting the start has already sent a move, so the list is emptied to count only what
        // Advance sends.
        recorder_.moves.clear();
        timeline_.Advance(kNow, start + 15000, 0, 0);
        ASSERT_EQ(recorder_.moves.size(), 1u) << mode;
        EXPECT_EQ(timeline_.GetStart(), mode == 3 ? start + 15000 - 14400 : start + 15000) << mode;
    }
}

TEST_F(Timeline, TimesAfter2038) {
    // 2^32 seconds fits neither a signed nor an unsigned 32-bit integer; cut to 32 bits it would
    // become 0, so a narrow type on the way would show.
    const int64_t after2038 = int64_t(1) << 32;  // 2106
    // The clock is moved before a new manager is built, because the first window is placed from
    // the time at construction. The fixture's own manager was built at kNow.
    clock_.set_wall(platform::clock::WallTime{std::chrono::seconds{after2038}});
    TimelineMgr t(clock_);
    EXPECT_EQ(t.GetStart(), after2038 - 14400 + 1440);
    t.SetPlayhead(after2038 - 7200, 1);
    int64_t at = 0;
    EXPECT_TRUE(t.GetPlayhead(at));
    EXPECT_EQ(at, after2038 - 7200);
    EXPECT_EQ(t.SetNow(after2038 + 60, after2038 - 7000), 1);
    EXPECT_TRUE(t.GetPlayhead(at));
    EXPECT_EQ(at, after2038 - 7000);
}

// ---- settings records

std::string WriteText(Pobject& record) {
    auto bytes = std::make_unique<MemoryOutputStream>(true);
    // The output stream takes ownership of the buffer, so a plain pointer is kept to reach it. It
    // is valid only while out lives; the returned string is made before out is destroyed.
    MemoryOutputStream* raw = bytes.get();
    ObjOutputStream out(std::move(bytes), 0, 4);
    record.write(out);
    return raw->data();
}

template <class T>
void ReadText(T& record, const std::string& text) {
    // The first 23 characters of the text are replaced by this fixed header, so the reader sees
    // the same header whatever the writer put there. Text shorter than the header makes substr
    // throw std::out_of_range.
    std::string header = "00000000 0004 00000000 ";
    ObjInputStream in(std::make_unique<MemoryInputStream>(text.substr(header.size()).insert(0, header), true), 0);
    record.read(in);
    // This fails only when the stream is both bad and truncated. ASSERT_TRUE needs a function
    // returning void, hence the record filled by reference, and a failure leaves only this helper:
    // the caller carries on.
    ASSERT_TRUE(in.good() || !in.stream().truncated());
}

TEST(ModelSettings, MotionDefaultsComeFromTheSettingsFile) {
    platform::testing::TempDir dir("model-settings");
    const std::string ini = (dir.path() / "operatorconsole.ini").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the settings are read from it.
    std::ofstream(ini) << "[Motion Parameter]\r\nSensitivity=150\r\nAreaRatio=0.25\r\nDuration=1.5\r\n";
    {
        // The settings object must exist before the motion record is built, as the record is given
        // no argument and still picks up the three values from the file.
        nvr_ClientSettings settings(ini, {});
        MotionDetectionSettings motion;
        EXPECT_EQ(motion.GetBlock(), 150);
        EXPECT_FLOAT_EQ(motion.GetArea(), 0.25f);
        EXPECT_FLOAT_EQ(motion.GetTime(), 1.5f);
        // The file says nothing of the region, the area count or the areas, so these are defaults.
        // All four areas are enabled although the count is 1.
        EXPECT_EQ(motion.GetRegion(), (MotionDetectionSettings::Region{0, 0, 79, 59}));
        EXPECT_EQ(motion.GetAreaCount(), 1);
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(motion.GetDetectionArea(i).enabled, 1);
            EXPECT_EQ(motion.GetDetectionArea(i).priority, 3);
            EXPECT_EQ(motion.GetDetectionArea(i).rate, 5.0);
        }
        std::remove(ini.c_str());
    }
}

TEST(ModelSettings, HundredthsComeBackAsSet) {
    // Values such as 29 guard against truncation: 0.29 * 100 is slightly under 29 in double
    // arithmetic, and cutting it off would give 28. Negative values and 36000 must come back
    // unchanged as well, for tilt as for pan.
    for (int32_t v : {2999, 3000, 1234, 1, 29, 0, -2999, 36000}) {
        PTZSettings ptz;
        ptz.SetTilt(v);
        ptz.SetPan(v);
        EXPECT_EQ(ptz.GetTilt(), v);
        EXPECT_EQ(ptz.GetPan(), v);
    }
    PTZSettings ptz;
    EXPECT_EQ(ptz.FormatXml(), "0.00/30.00/3.36");
    // Levels 4 to 7 become 0 to 3, and levels 1 to 3 run backwards from 6 to 4. Anything outside 1
    // to 7 gives -1.
    const std::pair<int32_t, int32_t> light[] = {{1, 6}, {4, 0}, {7, 3}, {0, -1}, {8, -1}};
    for (auto [level, xml] : light) EXPECT_EQ(BacklightLevelToXml(level), xml);
    const std::pair<int32_t, int32_t> exposure[] = {{0, 0}, {1, 2}, {2, 3}, {3, 1}, {4, -1}};
    for (auto [mode, xml] : exposure) EXPECT_EQ(ExposureModeToXml(mode), xml);
    // The read direction: LIGHT 0..6 back to levels, anything else "not set"; an exposure
    // mode the engine does not know leaves the model's value.
    const std::pair<int32_t, int32_t> lightRead[] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {4, 3}, {5, 2},
                                                     {6, 1}, {7, 0}, {-1, 0}};
    for (auto [xml, level] : lightRead) EXPECT_EQ(BacklightLevelFromXml(xml), level) << xml;
    for (int32_t level = 1; level <= 7; ++level) EXPECT_EQ(BacklightLevelFromXml(BacklightLevelToXml(level)), level);
    const std::pair<int32_t, int32_t> exposureRead[] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {5, 9}, {-1, 9}};
    // The second argument is returned for a mode that is not known. It is 9 here, which no known
    // mode maps to, so a fallback cannot be taken for a real result.
    for (auto [xml, mode] : exposureRead) EXPECT_EQ(ExposureModeFromXml(xml, 9), mode) << xml;
}

TEST(ModelSettings, RecordsKeepTheirBounds) {
    SensorEventSettings sensor;
    sensor.SetOutputState(3, 4);
    EXPECT_EQ(sensor.GetOutputState(3), 0);
    sensor.SetNightMode(2);
    sensor.SetControl(kIris, 11);
    // The record is written and read back before these checks. Night mode 2 ends as -1, while iris
    // 11 survives, and the shutter speed, which was not set, keeps its default of 125.
    ReadText(sensor, WriteText(sensor));
    EXPECT_EQ(sensor.GetNightMode(), -1);
    EXPECT_EQ(sensor.GetControl(kIris), 11);
    EXPECT_EQ(sensor.GetControl(kShutterSpeed), 125);

    ScheduleItem item;
    PresetTourEntry entry;
    entry.SetName(u"a name longer than fifteen");
    // Tour positions run from 0 to 19. Position 20 is refused on writing and gives a null pointer
    // on reading, so callers must check the pointer.
    EXPECT_FALSE(item.SetTourEntry(20, entry));
    EXPECT_EQ(item.GetTourEntry(20), nullptr);
    EXPECT_TRUE(item.SetTourEntry(19, entry));
    // The name is cut to its first 15 characters.
    EXPECT_EQ(item.GetTourEntry(19)->Name(), u"a name longer t");
}

TEST(ModelSettings, ScheduleItemRoundTripKeepsEveryField) {
    ScheduleItem item;
    item.SetStart(2200);
    item.SetEnd(600);
    item.SetWeekdays(kSunday);
    // Each control gets its own value, so two controls swapped between writing and reading would
    // show. The exposure mode is set after the loop, which would otherwise overwrite it.
    for (int32_t c = 0; c < kCameraControlCount; ++c) item.SetControl(CameraControl(c), 100 + c);
    item.SetControl(kExposureMode, 3);
    PresetTourEntry stop;
    stop.preset = 7;
    stop.SetName(u"Gate");
    stop.flag = 1;
    item.SetTourEntry(2, stop);
    item.SetQuality(70);
    item.SetMpeg4Rate(12.5);
    SensorEventSettings sensor;
    // The sensor's exposure mode is 2 and the item's is 3, so the checks can tell the nested
    // record from the outer one.
    sensor.SetControl(kExposureMode, 2);
    item.SetSensorSettings(1, sensor);

    const std::string text = WriteText(item);
    EXPECT_NE(text.find("/Sensor Event Settings/"), std::string::npos);
    // The cast gives the null argument a type, selecting the constructor that takes a schedule;
    // the item belongs to none.
    ScheduleItem back(static_cast<CameraSchedule*>(nullptr));
    ReadText(back, text);
    EXPECT_EQ(back.GetControl(kExposureMode), 3);
    EXPECT_EQ(back.GetControl(kTourReturnFocus), 100 + kTourReturnFocus);
    EXPECT_EQ(back.GetControl(kTourCount), 100 + kTourCount);
    EXPECT_EQ(back.GetSensorSettings(1).GetControl(kExposureMode), 2);
    EXPECT_EQ(*back.GetTourEntry(2), stop);
    EXPECT_EQ(back.GetMpeg4Rate(), 12.5);
    // Writing the copy again must give identical text. This brings in values without a check of
    // their own, such as start, end, weekdays and quality, as far as they are written.
    EXPECT_EQ(WriteText(back), text);
}

// ---- thumbnails

// The width and height djpeg reads from the picture's PPM header.
std::pair<int, int> DjpegSize(const std::vector<uint8_t>& jpeg) {
    platform::testing::TempDir dir("thumbnail");
    const std::string in = (dir.path() / "in.jpg").string(), ppm = (dir.path() / "out.ppm").string();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // If djpeg cannot run or rejects the picture, the size is 0 by 0, which fails the caller's
    // comparison instead of stopping the run.
    if (std::system(("djpeg -ppm -outfile " + ppm + " " + in).c_str()) != 0) return {0, 0};
    std::ifstream file(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0;
    // A PPM file starts with a magic word, the width and the height, separated by white space, so
    // plain extraction is enough. If it fails, the numbers stay 0.
    file >> magic >> width >> height;
    return {width, height};
}

TEST(ModelThumbnail, ASimulatorFrameBecomesAnEightyBySixtyJpeg) {
    NVR_REQUIRE_TOOL("djpeg");
    camsim::KxSegment kx;
    // The frame is 640 by 480, so the expected 80 by 60 is an eighth of each side and keeps the
    // shape.
    const camsim::Bytes frame = camsim::jpeg_test_frame(640, 480, 7, 80, &kx);
    Camera camera;
    EXPECT_TRUE(camera.GetThumbnail().SetJpeg(frame.data(), frame.size()));
    // The bytes are copied out here, to compare with what the thumbnail holds after the calls that
    // must fail.
    const std::vector<uint8_t> bytes = camera.GetThumbnail().GetData();
    EXPECT_EQ(DjpegSize(bytes), std::make_pair(80, 60));

    EXPECT_FALSE(camera.GetThumbnail().SetJpeg(frame.data(), 0));
    const uint8_t garbage[] = {1, 2, 3};
    EXPECT_FALSE(camera.GetThumbnail().SetJpeg(garbage, sizeof garbage));
    // A refused picture, whether empty or not a JPEG, leaves the previous one in place.
    EXPECT_EQ(camera.GetThumbnail().GetData(), bytes);
    Camera copy(camera);
    EXPECT_EQ(copy.GetThumbnail().GetData(), bytes);
    EXPECT_TRUE(copy.GetThumbnail().HasPicture());
}

}  // namespace
