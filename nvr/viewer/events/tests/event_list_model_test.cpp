// The event list on a fake tick: flashing, bold and beeps per the priority's
// settings, acknowledgement by double-click, old events, the maximum with and
// without alert-only entries, rows mapped to entries past alert-only entries,
// time order, and a tick's worth of 200 events.
#include "nvr/viewer/events/list/event_list_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

class CountingSound : public AlertSound {
  public:
    void Play() override { ++plays; }
    int plays = 0;
};

// Keeps its own row count from the model's notices and checks every index,
// as an item view would.
class RecordingListView : public EventListView {
  public:
    explicit RecordingListView(EventListModel& model) : model_(model) { model.SetView(this); }
    void BeginInsertRow(int32_t row) override {
        EXPECT_GE(row, 0);
        EXPECT_LE(row, rows);
        pending_ = row;
    }
    void EndInsertRow() override {
        ++rows;
        inserted.push_back(pending_);
        EXPECT_EQ(rows, model_.RowCount());
    }
    void BeginRemoveRow(int32_t row) override {
        EXPECT_GE(row, 0);
        EXPECT_LT(row, rows);
        pending_ = row;
    }
    void EndRemoveRow() override {
        --rows;
        removed.push_back(pending_);
        EXPECT_EQ(rows, model_.RowCount());
    }
    void BeginReset() override {}
    void EndReset() override { rows = model_.RowCount(); }
    void RowChanged(int32_t row) override { changed.push_back(row); }
    void Repaint() override { ++repaints; }

    int32_t rows = 0;
    std::vector<int32_t> inserted, removed, changed;
    int repaints = 0;

  private:
    EventListModel& model_;
    int32_t pending_ = -1;
};

MDL_EventRecord Event(int64_t time, int32_t priority, int32_t ms = 0, int32_t code = 7) {
    return MDL_EventRecord{.time = time,
                           .milliseconds = ms,
                           .code = code,
                           .priority = priority,
                           .description = u"Sensor " + std::u16string(1, char16_t(u'A' + time % 26))};
}

// One priority's four settings.
struct PrioritySetup {
    int32_t notify = 0;
    int32_t seconds = 10;
    int32_t acknowledge = 0;
    int32_t audio = 0;
};

void Configure(EventListModel& list, int32_t priority, const PrioritySetup& s) {
    EventListModel::PrioritySettings notify{}, seconds{10, 10, 10, 10, 10}, ack{}, audio{};
    notify[size_t(priority - 1)] = s.notify;
    seconds[size_t(priority - 1)] = s.seconds;
    ack[size_t(priority - 1)] = s.acknowledge;
    audio[size_t(priority - 1)] = s.audio;
    list.SetNotifyOperator(notify);
    list.SetNotifyDurations(seconds);
    list.SetAcknowledgeRequired(ack);
    list.SetAudioAlert(audio);
}

void Ticks(EventListModel& list, int n) {
    for (int i = 0; i < n; ++i) list.Tick();
}

struct Fixture {
    Fixture() : list(sound), view(list) {}
    CountingSound sound;
    EventListModel list;
    RecordingListView view;
    IoPoint camera;
    std::vector<std::pair<IoPoint*, int64_t>> activated, selected;
    void Listen() {
        list.SetActivateCallback([this](IoPoint* p, const int64_t* t) {
            activated.push_back({p, t ? *t : -1});
        });
        list.SetSelectCallback([this](IoPoint* p, const int64_t* t) {
            selected.push_back({p, t ? *t : -1});
        });
    }
};

}  // namespace

// A notified priority-2 event of 10 s: 20 ticks flashing (bold on every other
// tick), then 60 s bold, then normal with its unacknowledged icon; silent.
TEST(EventListModel, NotifiedEventFlashesItsDurationThenStaysBoldAMinute) {
    Fixture f;
    Configure(f.list, 2, {.notify = 1, .seconds = 10});
    f.list.AddEvent(Event(1000, 2), &f.camera, false);
    ASSERT_EQ(f.list.RowCount(), 1);
    for (int tick = 1; tick <= 19; ++tick) {
        f.list.Tick();
        ASSERT_EQ(f.list.EntryAtRow(0)->state, kEventShownFlashing) << tick;
        EXPECT_EQ(f.list.RowBold(0), tick % 2 == 1) << tick;
    }
    f.list.Tick();
    EXPECT_EQ(f.list.EntryAtRow(0)->state, kEventShownBold);
    Ticks(f.list, 119);
    EXPECT_EQ(f.list.EntryAtRow(0)->state, kEventShownBold);
    EXPECT_TRUE(f.list.RowBold(0));
    f.list.Tick();
    EXPECT_EQ(f.list.EntryAtRow(0)->state, kEventShownNormal);
    EXPECT_FALSE(f.list.RowBold(0));
    EXPECT_FALSE(f.list.EntryAtRow(0)->acknowledged);
    EXPECT_EQ(f.list.RowImage(0), 1);  // priority 2 unacknowledged
    EXPECT_EQ(f.sound.plays, 0);
    EXPECT_GT(f.view.repaints, 20);
}

// Beeps and looks after a number of ticks, per setting.
TEST(EventListModel, AlertsFollowThePrioritySettings) {
    struct Case {
        const char* name;
        PrioritySetup setup;
        bool old;
        bool live;
        int ticks;
        int beeps;
        int32_t state;
        bool acknowledged;
    };
    const Case cases[] = {
        // A beep each second (every other tick) until acknowledged.
        {"acknowledge+audio",
         {.acknowledge = 1, .audio = 1},
         false,
         true,
         40,
         20,
         kEventShownFlashing,
         false},
        // Audio alone: flashes its 10 s with a beep a second (the pending beep joins the first).
        {"audio alone", {.audio = 1}, false, true, 40, 10, kEventShownNormal, true},
        {"notify+audio", {.notify = 1, .audio = 1}, false, true, 40, 10, kEventShownBold, false},
        {"notify, 0 s, audio",
         {.notify = 1, .seconds = 0, .audio = 1},
         false,
         true,
         4,
         1,
         kEventShownFlashing,
         false},
        {"notify alone", {.notify = 1}, false, true, 40, 0, kEventShownBold, false},
        {"old event",
         {.notify = 1, .acknowledge = 1, .audio = 1},
         true,
         true,
         40,
         0,
         kEventShownNormal,
         true},
        {"not live",
         {.notify = 1, .acknowledge = 1, .audio = 1},
         false,
         false,
         40,
         0,
         kEventShownNormal,
         true},
        {"nothing set", {}, false, true, 40, 0, kEventShownNormal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.list.SetLiveMode(c.live);
        Configure(f.list, 1, c.setup);
        f.list.AddEvent(Event(1000, 1), &f.camera, c.old);
        Ticks(f.list, c.ticks);
        EXPECT_EQ(f.sound.plays, c.beeps);
        ASSERT_EQ(f.list.RowCount(), 1);
        EXPECT_EQ(f.list.EntryAtRow(0)->state, c.state);
        EXPECT_EQ(f.list.EntryAtRow(0)->acknowledged, c.acknowledged);
        EXPECT_EQ(f.list.RowImage(0), c.acknowledged ? 5 : 0);
    }
}

// Beeps until the double-click; it changes the icon and activates nothing;
// the second double-click activates the entry.
TEST(EventListModel, DoubleClickAcknowledgesThenActivates) {
    Fixture f;
    f.Listen();
    Configure(f.list, 1, {.acknowledge = 1, .audio = 1});
    f.list.AddEvent(Event(1234, 1), &f.camera, false);
    Ticks(f.list, 10);
    EXPECT_EQ(f.sound.plays, 5);
    EXPECT_EQ(f.list.RowImage(0), 0);
    f.list.DoubleClick(0);
    EXPECT_EQ(f.list.RowImage(0), 5);
    EXPECT_EQ(f.view.changed, std::vector<int32_t>{0});
    EXPECT_TRUE(f.activated.empty());
    Ticks(f.list, 10);
    EXPECT_EQ(f.sound.plays, 5);
    EXPECT_EQ(f.list.ActiveCount(), 0u);
    f.list.DoubleClick(0);
    ASSERT_EQ(f.activated.size(), 1u);
    EXPECT_EQ(f.activated[0].first, &f.camera);
    EXPECT_EQ(f.activated[0].second, 1234);

    // Out of live mode a double-click activates at once.
    Fixture search;
    search.Listen();
    search.list.SetLiveMode(false);
    search.list.AddEvent(Event(77, 3), &search.camera, false);
    search.list.DoubleClick(0);
    ASSERT_EQ(search.activated.size(), 1u);
    EXPECT_EQ(search.activated[0].second, 77);
}

// Newest first; of equal times the later added first; RCNT never listed.
TEST(EventListModel, RowsNewestFirstAndRecordingMarkersLeftOut) {
    Fixture f;
    f.list.SetLiveMode(false);
    f.list.AddEvent(Event(20, 3), &f.camera, false);
    f.list.AddEvent(Event(40, 3), &f.camera, false);
    f.list.AddEvent(Event(30, 3, 5), &f.camera, false);
    f.list.AddEvent(Event(30, 3, 5, 9), &f.camera, false);  // same time, added later
    f.list.AddEvent(Event(30, 3, 6), &f.camera, false);
    f.list.AddEvent(Event(50, 3, 0, 38), &f.camera, false);  // RCNT0
    f.list.AddEvent(Event(50, 3, 0, 39), &f.camera, false);  // RCNT1
    ASSERT_EQ(f.list.RowCount(), 5);
    const std::vector<std::pair<int64_t, int32_t>> order = {{40, 0}, {30, 6}, {30, 5}, {30, 5}, {20, 0}};
    for (int32_t row = 0; row < 5; ++row) {
        EXPECT_EQ(f.list.EntryAtRow(row)->seconds, order[size_t(row)].first) << row;
        EXPECT_EQ(f.list.EntryAtRow(row)->milliseconds, order[size_t(row)].second) << row;
    }
    EXPECT_EQ(f.list.EntryAtRow(2)->code, 9);
    EXPECT_EQ(f.view.inserted, (std::vector<int32_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(f.list.RowText(0, 1), u"3");
    EXPECT_EQ(f.list.RowText(0, 2), u"Sensor O");
    EXPECT_EQ(f.list.RowText(0, 5), u"");  // no zone
}

// The maximum drops the oldest entry and its row; an alert-only oldest entry
// goes without taking another entry's row.
TEST(EventListModel, MaximumDropsTheOldestEntryWithItsOwnRowOnly) {
    Fixture f;
    f.list.SetMaxEntries(3);
    Configure(f.list, 1, {.audio = 1});
    for (int64_t t : {10, 20, 30, 40}) f.list.AddEvent(Event(t, 2), &f.camera, false);
    EXPECT_EQ(f.list.RowCount(), 3);
    EXPECT_EQ(f.view.removed, std::vector<int32_t>{3});
    EXPECT_EQ(f.list.EntryAtRow(2)->seconds, 20);

    Fixture g;
    g.list.SetMaxEntries(3);
    Configure(g.list, 1, {.audio = 1});
    g.list.AddAlertOnlyEvent(Event(5, 1), &g.camera, false);
    g.list.AddEvent(Event(10, 2), &g.camera, false);
    g.list.AddEvent(Event(20, 2), &g.camera, false);
    ASSERT_EQ(g.list.RowCount(), 2);
    g.list.AddEvent(Event(30, 2), &g.camera, false);
    EXPECT_EQ(g.list.EntryCount(), 3u);
    ASSERT_EQ(g.list.RowCount(), 3);
    EXPECT_TRUE(g.view.removed.empty());
    EXPECT_EQ(g.view.rows, 3);
    EXPECT_EQ(g.list.EntryAtRow(0)->seconds, 30);
    EXPECT_EQ(g.list.EntryAtRow(2)->seconds, 10);
    g.list.AddEvent(Event(40, 2), &g.camera, false);
    EXPECT_EQ(g.view.removed, std::vector<int32_t>{3});
    EXPECT_EQ(g.list.EntryAtRow(2)->seconds, 20);
}

// Rows map to entries past alert-only entries: selection, activation and
// double-click reach the entry shown in the row.
TEST(EventListModel, RowsMapPastAlertOnlyEntries) {
    Fixture f;
    f.Listen();
    Configure(f.list, 1, {.audio = 1});
    IoPoint other;
    f.list.AddEvent(Event(10, 2), &f.camera, false);
    f.list.AddAlertOnlyEvent(Event(20, 1), &other, false);
    f.list.AddAlertOnlyEvent(Event(25, 1), &other, false);
    f.list.AddEvent(Event(30, 2), &f.camera, false);
    f.list.AddAlertOnlyEvent(Event(35, 1), &other, false);
    ASSERT_EQ(f.list.RowCount(), 2);
    EXPECT_EQ(f.view.inserted, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(f.list.EntryAtRow(0)->seconds, 30);
    EXPECT_EQ(f.list.EntryAtRow(1)->seconds, 10);
    EXPECT_EQ(f.list.EntryAtRow(2), nullptr);

    f.list.SelectionChanged(1, true);
    f.list.SelectionChanged(1, false);
    ASSERT_EQ(f.selected.size(), 2u);
    EXPECT_EQ(f.selected[0], std::make_pair(&f.camera, int64_t(10)));
    EXPECT_EQ(f.selected[1], std::make_pair(static_cast<IoPoint*>(nullptr), int64_t(-1)));

    EXPECT_EQ(f.list.ActivateRows({1, 0}), 2);
    ASSERT_EQ(f.activated.size(), 2u);
    EXPECT_EQ(f.activated[0].second, 10);
    EXPECT_EQ(f.activated[1].second, 30);
}

// An alert-only entry beeps and has no row; it needs live mode, a fresh
// event, audio alert and no required acknowledgement.
TEST(EventListModel, AlertOnlyEntriesBeepWithoutRows) {
    struct Case {
        PrioritySetup setup;
        bool old;
        size_t entries;
        int beeps;
    };
    const Case cases[] = {
        {{.audio = 1}, false, 1, 10},
        {{.audio = 1}, true, 0, 0},
        {{.acknowledge = 1, .audio = 1}, false, 0, 0},
        {{.notify = 1}, false, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        Configure(f.list, 4, c.setup);
        f.list.AddAlertOnlyEvent(Event(100, 4), &f.camera, c.old);
        Ticks(f.list, 40);
        EXPECT_EQ(f.list.EntryCount(), c.entries);
        EXPECT_EQ(f.list.RowCount(), 0);
        EXPECT_EQ(f.sound.plays, c.beeps);
    }
}

// 200 events between two ticks: all listed in order, one beep on the tick.
TEST(EventListModel, TwoHundredEventsInOneTick) {
    Fixture f;
    Configure(f.list, 3, {.audio = 1});
    for (int i = 0; i < 200; ++i) f.list.AddEvent(Event(5000 + (i * 7919) % 200, 3, i), &f.camera, false);
    f.list.Tick();
    EXPECT_EQ(f.sound.plays, 1);
    ASSERT_EQ(f.list.RowCount(), 200);
    EXPECT_EQ(f.view.rows, 200);
    for (int32_t row = 1; row < 200; ++row) {
        const EventListEntry* a = f.list.EntryAtRow(row - 1);
        const EventListEntry* b = f.list.EntryAtRow(row);
        EXPECT_TRUE(a->seconds > b->seconds ||
                    (a->seconds == b->seconds && a->milliseconds >= b->milliseconds));
    }
    f.list.Clear();
    EXPECT_EQ(f.list.RowCount(), 0);
    EXPECT_EQ(f.view.rows, 0);
    EXPECT_EQ(f.list.ActiveCount(), 0u);
}
