// The event panel's rules on video tiles of a simulated camera: which buttons the selection and
// the timeline enable, the title, and the playback commands reaching the timeline and the
// selected tiles (live, play/pause, rewind, fast forward, steps, jump to a time, GoLive and
// PlayFromTime).
#include "nvr/viewer/events/event_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "nvr/viewer/events/jump_to_time.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/testing/temp_dir.h"

using namespace panel_testing;
using platform::clock::SystemTime;

namespace {

SystemTime Local(int64_t seconds) {
    SystemTime t;
    EXPECT_TRUE(platform::clock::local_system_time(seconds, t));
    return t;
}

// The enabled commands of the table, in table order.
std::string Enabled(const EventPanelLogic& panel) {
    std::string out;
    for (const EventPanelButton& b : EventPanelButtons())
        if (panel.IsCommandEnabled(b.command)) out += std::to_string(b.command) + " ";
    return out;
}

int32_t ModeOf(VideoInputIcon* tile) {
    return tile->GetPlayMode();
}

int64_t TimeOf(VideoInputIcon* tile) {
    int64_t time = 0;
    int32_t mode = 0;
    tile->GetCurrentTime(time, mode);
    return time;
}

}  // namespace

TEST(EventPanelRules, TheMasterStorageServerIsTheLoopbackHost) {
    const struct {
        const char16_t* host;  // null: the camera server is on no storage server
        bool master;
    } cases[] = {
        {u"localhost", true},   {u"localhost.localdomain", true}, {u"127.0.0.1", true},
        {u"10.1.2.3", false},   {u"storage.example", false},      {nullptr, false},
    };
    for (const auto& c : cases) {
        StorageServer storage(u"Storage");
        CameraServer server(u"cam", u"10.0.0.9", 0);
        if (c.host) {
            storage.SetHost(c.host);
            server.SetStorageServer(&storage);
        }
        Camera camera(u"Lobby", u"", 1, &server);
        EXPECT_EQ(CameraIsOnMasterStorageServer(&camera), c.master) << (c.host ? "host" : "none");
    }
    EXPECT_FALSE(CameraIsOnMasterStorageServer(nullptr));
}

TEST(EventPanelRules, ButtonsFollowTheSelectionAndTheTimeline) {
    const int64_t past = kNow - 3600;
    struct Case {
        const char* name;
        const char16_t* storage_host;
        int selected;  // tiles selected of two
        bool playing;  // the timeline plays back (paused at `past`)
        const char* enabled;
    };
    const Case cases[] = {
        {"nothing selected, live", u"localhost", 0, false, "2070 551 "},
        {"nothing selected, paused", u"localhost", 0, true, "2070 551 "},
        {"one tile, live", u"localhost", 1, false, "2070 551 "},
        {"one tile, paused", u"localhost", 1, true, "2080 2020 2050 2030 2000 2070 551 "},
        {"two tiles, paused: no single steps", u"localhost", 2, true, "2080 2050 2000 2070 551 "},
        {"a camera of another storage server", u"10.1.2.3", 1, true, "2070 551 "},
        {"a camera of no storage server", u"", 1, true, "2070 551 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld world(c.storage_host);
        ASSERT_TRUE(world.started);
        VideoInputIcon* a = world.AddTile();
        VideoInputIcon* b = world.AddTile();
        EventPanelLogic panel(&world.timeline, world.clock, 1033);
        panel.SetTiles(&world.tiles);
        if (c.selected >= 1) world.Select(a);
        if (c.selected >= 2) world.Select(b);
        if (c.playing) world.timeline.SetPlayhead(past, kPanelModePaused);  // the observer re-evaluates
        EXPECT_EQ(Enabled(panel), c.enabled);
        // Commands the panel does not carry out yet stay disabled whatever the mask says.
        for (uint32_t command : {kCmdPreviousEvent, kCmdNextEvent, kCmdExport, kCmdEventSearch, kCmdZoomIn,
                                 kCmdZoomOut, kCmdSnapshot, kCmdTrigger}) {
            EXPECT_FALSE(panel.IsCommandEnabled(command)) << command;
            EXPECT_FALSE(panel.OnCommand(command)) << command;
        }
    }
}

TEST(EventPanelRules, TheTitleNamesTheSelection) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    VideoInputIcon* b = world.AddTile();
    world.host->name = u"Front Door";
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTiles(&world.tiles);
    EXPECT_EQ(panel.Title(), u"No Cameras Selected");
    world.Select(a);
    panel.UpdateTitle();
    EXPECT_EQ(panel.Title(), u"Front Door");
    EXPECT_TRUE(panel.TitleIsDefaultName());
    world.Select(b);
    panel.UpdateTitle();
    EXPECT_EQ(panel.Title(), u"Multiple Cameras Selected");
    EXPECT_GE(view.titles, 3);
}

TEST(EventPanelRules, PlayFromTimeCentresTheViewAndPlaysTheSelectedTiles) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    VideoInputIcon* other = world.AddTile();
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTiles(&world.tiles);
    world.Select(a);

    const int64_t t = kNow - 7200;
    panel.PlayFromTime(t);
    EXPECT_EQ(world.timeline.GetMode(), kPanelModeForward);
    int64_t head = 0;
    EXPECT_TRUE(world.timeline.GetPlayhead(head));
    EXPECT_EQ(head, t);
    EXPECT_EQ(world.timeline.GetStart(), t - world.timeline.GetSpan() / 2);
    EXPECT_EQ(ModeOf(a), kPanelModeForward);  // re-positioned, then playing forward
    EXPECT_EQ(TimeOf(a), t);
    EXPECT_EQ(ModeOf(other), kPanelModeLive);  // not selected
    EXPECT_EQ(view.redraws, 1);
    EXPECT_TRUE(panel.IsCommandEnabled(kCmdPlayPause));

    // GoLive: timeline and selected tiles live, title and buttons anew.
    panel.GoLive();
    EXPECT_EQ(world.timeline.GetMode(), kPanelModeLive);
    EXPECT_EQ(ModeOf(a), kPanelModeLive);
    EXPECT_EQ(world.timeline.GetStart(), kNow - world.timeline.GetSpan() + world.timeline.GetSpan() / 10);
    EXPECT_FALSE(panel.IsCommandEnabled(kCmdPlayPause));
    EXPECT_EQ(panel.Title(), u"Camera");
}

TEST(EventPanelRules, PlaybackButtonsSteerTimelineAndTiles) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    VideoInputIcon* b = world.AddTile();
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTiles(&world.tiles);
    world.Select(a);
    const int64_t t = kNow - 3600;
    panel.PlayFromTime(t);

    struct Step {
        uint32_t command;
        int32_t timeline_mode;
        int32_t tile_mode;
        bool pause_face;
    };
    // The tiles keep the last mode that is not a nudge; the live button ends the run.
    const Step steps[] = {
        {kCmdPlayPause, kPanelModePaused, kPanelModePaused, false},
        {kCmdPlayPause, kPanelModeForward, kPanelModeForward, true},
        {kCmdRewind, kPanelModeRewind, kPanelModeRewind, false},
        {kCmdFastForward, kPanelModeFastForward, kPanelModeFastForward, false},
        {kCmdStepForward, kPanelModePaused, kPanelModePaused, false},
        {kCmdStepBackward, kPanelModePaused, kPanelModePaused, false},
        {kCmdPlayPause, kPanelModeForward, kPanelModeForward, true},
        {kCmdLive, kPanelModeLive, kPanelModeLive, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        ASSERT_TRUE(panel.OnCommand(s.command));
        EXPECT_EQ(world.timeline.GetMode(), s.timeline_mode);
        EXPECT_EQ(ModeOf(a), s.tile_mode);
        EXPECT_EQ(panel.ShowsPauseFace(), s.pause_face);
        EXPECT_EQ(ModeOf(b), kPanelModeLive);
    }
    // Live: the trick-play buttons refuse.
    EXPECT_FALSE(panel.OnCommand(kCmdRewind));
    EXPECT_FALSE(panel.OnCommand(kCmdStepForward));
    EXPECT_EQ(ModeOf(a), kPanelModeLive);
}

TEST(EventPanelRules, JumpToTime) {
    const int64_t past = kNow - 5 * 3600 - 17;
    const int64_t paused_at = kNow - 86400;
    struct Case {
        const char* name;
        bool select;
        bool paused;       // the timeline paused at `paused_at` before the jump
        int64_t answer;    // 0: Cancel
        int64_t initial;   // the time the dialog opens with
        int32_t timeline_mode;
        int32_t tile_mode;
        int64_t tile_time;  // 0: not looked at
    };
    const Case cases[] = {
        {"nothing selected: the view moves only", false, false, past, kNow, kPanelModeLive, kPanelModeLive, 0},
        {"a live tile goes back", true, false, past, kNow, kPanelModeForward, kPanelModeForward, past},
        {"paused: the timeline keeps its mode", true, true, past, paused_at, kPanelModePaused, kPanelModeForward,
         past},
        {"a time to come sends the tiles live", true, true, kNow + 3600, paused_at, kPanelModeLive, kPanelModeLive,
         0},
        {"cancel changes nothing", true, true, 0, paused_at, kPanelModePaused, kPanelModePaused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld world;
        ASSERT_TRUE(world.started);
        VideoInputIcon* a = world.AddTile();
        RecordingView view;
        if (c.answer != 0) view.answer = Local(c.answer);
        EventPanelLogic panel(&world.timeline, world.clock, 1033);
        panel.SetView(&view);
        panel.SetTiles(&world.tiles);
        if (c.select) world.Select(a);
        if (c.paused) {
            world.timeline.SetPlayhead(paused_at, kPanelModePaused);
            world.tiles.SetPlayModeOnSelection(paused_at, kPanelModePaused);
        }
        const int64_t start_before = world.timeline.GetStart();
        ASSERT_TRUE(panel.OnCommand(kCmdJumpToTime));
        ASSERT_TRUE(view.asked);
        EXPECT_EQ(view.asked_minimum, (SystemTime{2000, 1, 6, 1, 0, 0, 0, 0}));
        EXPECT_EQ(JumpCompareDays(view.asked_maximum, Local(kNow)), 0);
        EXPECT_EQ(view.asked_initial, Local(c.initial));
        EXPECT_EQ(world.timeline.GetMode(), c.timeline_mode);
        EXPECT_EQ(ModeOf(a), c.tile_mode);
        if (c.tile_time) {
            EXPECT_EQ(TimeOf(a), c.tile_time);
        }
        if (c.answer == 0) {
            EXPECT_EQ(world.timeline.GetStart(), start_before);
        } else if (c.answer < kNow) {
            EXPECT_EQ(world.timeline.GetStart(), c.answer - world.timeline.GetSpan() / 2);
        }
    }
}

TEST(EventPanelRules, ShownStateLivesInTheSettingsWithAStorageServerOnly) {
    platform::testing::TempDir dir("event-panel");
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    EXPECT_TRUE(EventPanelIsShown(settings, true));
    EXPECT_FALSE(EventPanelIsShown(settings, false));
    EventPanelStoreShown(settings, false, false);
    EXPECT_EQ(settings.ShowEventPanel.load(), 1);
    EventPanelStoreShown(settings, true, false);
    EXPECT_FALSE(EventPanelIsShown(settings, true));
}

// The timeline's now moves only with its one-second tick: the panel brings it to the wall
// clock before it compares, so a time of the last hours is not taken as a time to come.
TEST(EventPanelRules, CommandsTakeTheWallClocksNow) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetTiles(&world.tiles);
    world.Select(a);
    world.clock.advance(std::chrono::hours(2));
    const int64_t t = kNow + 3600;  // an hour ago now, after the timeline's last now
    panel.PlayFromTime(t);
    EXPECT_EQ(world.timeline.GetMode(), kPanelModeForward);
    EXPECT_EQ(world.timeline.GetNow(), kNow + 7200);
    world.clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(panel.OnCommand(kCmdPlayPause));
    EXPECT_EQ(world.timeline.GetMode(), kPanelModePaused);
    EXPECT_EQ(ModeOf(a), kPanelModePaused);
}
