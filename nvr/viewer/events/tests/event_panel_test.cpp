// The event panel's rules on video tiles of a simulated camera: which buttons the selection and
// the timeline enable, the title, and the playback commands reaching the timeline and the
// selected tiles (live, play/pause, rewind, fast forward, steps, jump to a time, GoLive and
// PlayFromTime).
#include "nvr/viewer/events/panel/event_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/jump_to_time/jump_to_time.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/video/tile/testing/read_only_folder.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/testing/tools.h"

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

// Runs what the tiles' threads posted until `done` holds (at most a minute).
template <class Done>
bool WaitUntil(PanelWorld& world, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        world.host->RunPosted();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The tile has drawn a picture of the camera.
bool ShowsPicture(PanelWorld& world, VideoInputIcon* tile) {
    return WaitUntil(world, [&] {
        RecordingDc dc;
        tile->Draw(dc, tile->GetBounds(), 1);
        return tile->Frames().HasPicture();
    });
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
        int64_t span;
        const char* enabled;
    };
    // Event steps need the timeline played back; export, snapshot and trigger one tile on the
    // master storage server; zoom in a span above 450 s, zoom out one below 230400 s.
    const Case cases[] = {
        {"nothing selected, live", u"localhost", 0, false, 14400, "2070 551 694 2090 2085 "},
        {"nothing selected, paused", u"localhost", 0, true, 14400, "2070 551 694 2090 2085 "},
        {"one tile, live", u"localhost", 1, false, 14400, "2070 214 551 694 2090 2085 822 819 "},
        {"one tile, paused", u"localhost", 1, true, 14400,
         "2060 2080 2020 2050 2030 2000 2010 2070 214 551 694 2090 2085 822 819 "},
        {"two tiles, paused: no single steps, no snapshot, no trigger", u"localhost", 2, true, 14400,
         "2060 2080 2050 2000 2010 2070 551 694 2090 2085 "},
        {"a camera of another storage server", u"10.1.2.3", 1, true, 14400, "2070 551 694 2090 2085 "},
        {"a camera of no storage server", u"", 1, false, 14400, "2070 551 694 2090 2085 "},
        {"zoomed in fully", u"localhost", 1, false, 450, "2070 214 551 694 2090 822 819 "},
        {"zoomed out fully", u"localhost", 0, false, 230400, "2070 551 694 2085 "},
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
        world.timeline.SetSpan(c.span);
        if (c.playing) world.timeline.SetPlayhead(past, kPanelModePaused);  // the observer re-evaluates
        panel.UpdateButtons();
        EXPECT_EQ(Enabled(panel), c.enabled);
    }
}

// The search button is always there: each press asks the view to show or hide the search window.
TEST(EventPanelRules, TheSearchCommandTogglesTheSearchWindow) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetTiles(&world.tiles);
    RecordingView view;
    panel.SetView(&view);
    for (int pressed = 1; pressed <= 2; ++pressed) {
        ASSERT_TRUE(panel.OnCommand(kCmdEventSearch));
        EXPECT_EQ(view.searches, pressed);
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

TEST(EventPanelRules, TheTitleFontFaceComesFromTheStringsOfTheNamesLanguage) {
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    platform::ui::RecordingUiServices ui;
    ui.set_string(IDS_PANEL_FONT_FACE, u"Face Of 385");
    ui.set_string(IDS_JAPANESE_FONT_FACE, u"Face Of 387");
    platform::ui::UiServices* before = &platform::ui::ui_services();
    platform::ui::set_ui_services(&ui);
    EventPanelLogic panel(&world.timeline, world.clock, 1041);
    panel.SetTiles(&world.tiles);
    EXPECT_EQ(EventPanelButtonFontFace(), u"Face Of 385");
    EXPECT_EQ(panel.TitleFontFace(), u"Face Of 385");  // "No Cameras Selected"
    world.host->japanese_name = true;
    world.Select(a);
    panel.UpdateTitle();
    EXPECT_FALSE(panel.TitleIsDefaultName());
    EXPECT_EQ(panel.TitleFontFace(), u"Face Of 387");
    world.host->japanese_name = false;
    panel.UpdateTitle();
    EXPECT_EQ(panel.TitleFontFace(), u"Face Of 385");
    platform::ui::set_ui_services(before);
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
    // The tiles keep the last mode that is not a nudge; the face shows the pause face while they
    // play (fast and slow too) and one press of it pauses; the live button ends the run.
    const Step steps[] = {
        {kCmdPlayPause, kPanelModePaused, kPanelModePaused, false},
        {kCmdPlayPause, kPanelModeForward, kPanelModeForward, true},
        {kCmdRewind, kPanelModeRewind, kPanelModeRewind, true},
        {kCmdPlayPause, kPanelModePaused, kPanelModePaused, false},
        {kCmdFastForward, kPanelModeFastForward, kPanelModeFastForward, true},
        {kCmdPlayPause, kPanelModePaused, kPanelModePaused, false},
        {kCmdFastForward, kPanelModeFastForward, kPanelModeFastForward, true},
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
        {"paused: the tiles play from there, the timeline with them", true, true, past, paused_at,
         kPanelModeForward, kPanelModeForward, past},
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

// The snapshot command saves the one selected tile's picture where the operator chooses; a file
// that cannot be written (a read-only folder) tells the operator so, and only then.
TEST(EventPanelCamera, SnapshotOfTheSelectedTileOrTheMessage) {
    NVR_REQUIRE_TOOL("ffprobe");
    PanelWorld world;
    ASSERT_TRUE(world.started);
    VideoInputIcon* a = world.AddTile();
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTiles(&world.tiles);
    world.Select(a);
    ASSERT_TRUE(ShowsPicture(world, a));
    platform::testing::TempDir dir("event-panel-snapshot");

    const auto snap = dir.path() / "snap.bmp";
    world.host->snapshot_path = snap.string();
    ASSERT_TRUE(panel.OnCommand(kCmdSnapshot));
    EXPECT_TRUE(view.messages.empty());
    const std::string probed = platform::testing::probe_picture(snap);
    EXPECT_EQ(probed.rfind("bmp bgr24 ", 0), 0u) << probed;
    EXPECT_EQ(world.host->snapshot_asks, 1);

    const auto folder = dir.path() / "read-only";
    std::filesystem::create_directories(folder);
    {
        ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.Refuses());
        world.host->snapshot_path = (folder / "snap.bmp").string();
        ASSERT_TRUE(panel.OnCommand(kCmdSnapshot));
    }
    EXPECT_EQ(view.messages, std::vector<std::u16string>{u"The image could not be saved."});
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // Cancelled: nothing saved, nothing said.
    world.host->snapshot_path.clear();
    ASSERT_TRUE(panel.OnCommand(kCmdSnapshot));
    EXPECT_EQ(view.messages.size(), 1u);
}

// The trigger of the one selected tile goes to its camera's storage server; from version 200 on
// the audio window is asked whether the camera delivers sound, and audio goes with the trigger
// when it does; an older server takes no audio and the audio window is not asked.
TEST(EventPanelCamera, TriggerAsksTheAudioWindowFromVersion200) {
    std::mutex m;
    std::vector<std::string> bodies;
    platform::testing::ScriptedHttpServer engine([&](platform::testing::ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            std::string body;
            int status = 404;
            if (r->find("RE_Trigger.fcgi") != std::string::npos) {
                std::lock_guard lock(m);
                bodies.push_back(r->substr(r->find("\r\n\r\n") + 4));
                status = 200;
                body = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n</GENERAL>\r\n</DAZ>\r\n";
            }
            const std::string a = "HTTP/1.1 " + std::to_string(status) +
                                  " S\r\nzd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n"
                                  "Content-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
            if (!c.send(a)) return;
        }
    });
    ASSERT_TRUE(engine.ok());
    PanelWorld world(u"127.0.0.1");
    ASSERT_TRUE(world.started);
    world.storage->SetPort(Wide(std::to_string(engine.port())));
    world.camera->SetStorageId(0x2a);
    VideoInputIcon* a = world.AddTile();
    VideoInputIcon* b = world.AddTile();
    ASSERT_TRUE(WaitUntil(world, [&] { return a->IsLiveConnected(); }))
        << a->GetState() << " " << a->GetConnectionState() << " " << a->GetPlayMode();
    world.model->SetType(4);  // a camera server type with audio
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetTiles(&world.tiles);
    int asked = 0;
    int32_t camera_sends = 0;
    // As the audio window does: the camera's answer is kept in the tile's session.
    panel.SetSoundQuery([&](int32_t& input, int32_t& output) {
        ++asked;
        input = camera_sends;
        output = 0;
        a->SetAudioInfo(input, output);
        return int32_t(1);
    });
    world.Select(a);

    const struct {
        int32_t version;
        int32_t sends;  // the camera delivers sound
        int asked;      // the audio window asked so far
        bool audio;
    } cases[] = {
        {100, 1, 0, false},
        {200, 1, 1, true},
        {200, 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.sends));
        world.storage->SetVersion(c.version);
        camera_sends = c.sends;
        a->SetAudioInfo(1, 0);  // an older answer: the version decides before it counts
        size_t before = 0;
        {
            std::lock_guard lock(m);
            before = bodies.size();
        }
        ASSERT_TRUE(panel.OnCommand(kCmdTrigger));
        ASSERT_TRUE(WaitUntil(world, [&] {
            std::lock_guard lock(m);
            return bodies.size() > before;
        }));
        EXPECT_EQ(asked, c.asked);
        std::lock_guard lock(m);
        EXPECT_NE(bodies.back().find("<TRIGGER id=\"2a\">"), std::string::npos) << bodies.back();
        EXPECT_EQ(bodies.back().find("<AUDIO>1</AUDIO>") != std::string::npos, c.audio) << bodies.back();
    }
    // Two tiles selected: no trigger.
    world.Select(b);
    EXPECT_FALSE(panel.OnCommand(kCmdTrigger));
    std::lock_guard lock(m);
    EXPECT_EQ(bodies.size(), std::size(cases));
}
