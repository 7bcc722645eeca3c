// The event panel's commands through a whole storage server: the simulated camera recorded by
// CaptureDaemon and played by RetrievalDaemon behind Apache into a selected tile on a test host.
// What the panel asked for is read from Apache's access log: the stream started at the chosen
// time, paused, stepped and stopped again for live; started again at each event the steps
// reach (the events read from the engine's own event files); the trigger posted.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/tile/testing/read_only_folder.h"
#include "nvr/viewer/video/tile/testing/recorded_tile_fixture.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/clock/clock.h"
#include "platform/testing/tools.h"

using Storage = nvr::e2e::StorageServer;

namespace {

class PanelOnStorage : public tile_testing::RecordedTileFixture {
  protected:
    void TearDown() override {
        panel.reset();
        if (camera) camera->GetEventMgr().mem_Disconnect();
        tile_testing::RecordedTileFixture::TearDown();
    }
    // The server records until the camera has sent `count` frames; then one selected tile of
    // the camera, recorded by the master storage server (a loopback host), under the panel.
    bool Start(size_t count, const nvr::e2e::StorageServerOptions& options = {}) {
        if (!StartRecorded(count, options)) return false;
        host->Selection().SetSelected(tile, true, true);
        tiles = std::make_unique<TileLayoutPanelTiles>(*host);
        panel = std::make_unique<EventPanelLogic>(&timeline, platform::clock::real_clock(), 1033);
        panel->SetView(&view);
        panel->SetTiles(tiles.get());
        return true;
    }
    std::string VideoAt(int64_t seconds) { return "time_range=" + Storage::range_time(seconds * 1000); }

    TimelineMgr timeline{platform::clock::real_clock()};
    std::unique_ptr<TileLayoutPanelTiles> tiles;
    panel_testing::RecordingView view;
    std::unique_ptr<EventPanelLogic> panel;
};

}  // namespace

TEST_F(PanelOnStorage, PlaybackCommandsReachTheAccessEngine) {
    if (!Start(40)) return;
    const int64_t from = RecordedFrom();

    // An event list entry: the recording plays from its time.
    const size_t started = Logged({"command=video", VideoAt(from)});
    panel->PlayFromTime(from);
    EXPECT_EQ(timeline.GetMode(), kPanelModeForward);
    std::vector<int64_t> times;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t t = tile->GetPictureTimeMs();
        if (tile->GetState() == kTileRecorded && tile->RecordedRoad().stored_frames() > 0 &&
            (times.empty() || times.back() != t))
            times.push_back(t);
        return times.size() >= 3 && Logged({"command=video", VideoAt(from)}) > started;
    })) << "state " << tile->GetState() << "\n"
        << server().diagnostics();
    EXPECT_GE(times.front(), from * 1000);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;

    // Pause, one step forward, play again: the engine's pause, next and resume.
    struct Step {
        uint32_t command;
        std::vector<std::string> logged;
    };
    const Step steps[] = {
        {kCmdPlayPause, {"command=pause"}},
        {kCmdStepForward, {"command=next"}},
        {kCmdPlayPause, {"command=resume"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.logged.back());
        EXPECT_TRUE(LoggedOnceMore(s.logged, [&] { ASSERT_TRUE(panel->OnCommand(s.command)); }))
            << server().diagnostics();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeForward);

    // Jump to a time three seconds on: the stream starts again there.
    platform::clock::SystemTime local;
    ASSERT_TRUE(platform::clock::local_system_time(from + 3, local));
    view.answer = local;
    EXPECT_TRUE(LoggedOnceMore({"command=video", VideoAt(from + 3)}, [&] {
        ASSERT_TRUE(panel->OnCommand(kCmdJumpToTime));
    })) << server().diagnostics();
    if (HasFatalFailure()) return;

    // Live: the recorded stream stops and the tile shows the camera again.
    EXPECT_TRUE(LoggedOnceMore({"command=stop"}, [&] {
        panel->GoLive();
        EXPECT_EQ(timeline.GetMode(), kPanelModeLive);
        EXPECT_EQ(tile->GetPlayMode(), kPanelModeLive);
    })) << server().diagnostics();
}

namespace {

// The time (seconds since 1970, UTC) of an event file line whose code and priority make it a
// step's target (neither FILE nor RCNT, priority 1 to 5); -1 for any other line.
int64_t StepTargetTime(const std::string& line, const std::string& camera) {
    char day[4] = {}, month[4] = {};
    int mday = 0, hour = 0, minute = 0, second = 0, ms = 0, year = 0;
    if (std::sscanf(line.c_str(), "%3s %3s %d %d:%d:%d.%d %d", day, month, &mday, &hour, &minute, &second, &ms,
                    &year) != 8)
        return -1;
    const size_t at = line.find(":" + camera + ":");
    if (at == std::string::npos) return -1;
    const std::string rest = line.substr(at + camera.size() + 2);  // "CODE:priority:text"
    const std::string code = rest.substr(0, rest.find(':'));
    const int priority = std::atoi(rest.substr(code.size() + 1).c_str());
    if (code.rfind("FILE", 0) == 0 || code.rfind("RCNT", 0) == 0 || priority < 1 || priority > 5) return -1;
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = int(kMonths.find(month) / 3);
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return int64_t(timegm(&tm));
}

}  // namespace

// The trigger command posted three times gives three operator events; next and previous event
// move the play head from one event to the next as the engine's event files list them, each
// starting the tile's stream there; with none in view the view pages back one span. The snapshot
// of the recorded picture shown is a BMP of its size, refused into a read-only folder with the
// message.
TEST_F(PanelOnStorage, TriggerEventStepsAndSnapshotReachTheServer) {
    NVR_REQUIRE_TOOL("ffprobe");
    if (!Start(40)) return;
    const std::string id = server().camera_id_text();

    // Three triggers from the panel, each in a second of its own: posted to the recording
    // engine, which writes an operator event for each.
    auto operator_events = [&] {
        size_t n = 0;
        for (const std::string& l : recmedia::event_file_lines(server().event_folder(), id))
            n += l.find(":OPER1:") != std::string::npos;
        return n;
    };
    for (size_t i = 1; i <= 3; ++i) {
        const int64_t second = Storage::wall_ms() / 1000;
        ASSERT_TRUE(WaitUntil([&] { return Storage::wall_ms() / 1000 > second; }));
        const size_t posted = Logged({"POST", "RE_Trigger.fcgi"});
        ASSERT_TRUE(panel->OnCommand(kCmdTrigger));
        ASSERT_TRUE(WaitUntil([&] { return Logged({"POST", "RE_Trigger.fcgi"}) > posted; })) << server().diagnostics();
        ASSERT_TRUE(WaitUntil([&] { return operator_events() >= i; })) << server().diagnostics();
    }
    // Every event a step may reach (the recording's start among them), one per second.
    std::vector<int64_t> targets;
    for (const std::string& l : recmedia::event_file_lines(server().event_folder(), id))
        if (const int64_t t = StepTargetTime(l, id); t >= 0) targets.push_back(t);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    ASSERT_GE(targets.size(), 4u) << [&] {
        std::string all;
        for (const std::string& l : recmedia::event_file_lines(server().event_folder(), id)) all += l + "\n";
        return all;
    }();

    // The camera's event manager knows the recorded events (as the timeline has it fetch them).
    MDL_EventMgr& events = camera->GetEventMgr();
    ASSERT_TRUE(events.mem_Connect(id, u"127.0.0.1", storage->GetPort(), u"operator", u"op-pw"));
    events.mem_RegisterClient(this, nullptr);
    auto known = std::make_shared<panel_testing::Known>();
    const int64_t until = targets.back() + 2;
    ASSERT_TRUE(WaitUntil([&] { return Storage::wall_ms() / 1000 > until; }));
    events.mem_AddInterest(this, new panel_testing::RangeInterest(targets.front() - 600, until, known));
    ASSERT_TRUE(known->Wait()) << server().diagnostics();

    // Paused just before the first: the steps visit each one in turn, forward and back.
    timeline.SetPlayhead(targets.front() - 1, kPanelModePaused);
    tiles->SetPlayModeOnSelection(targets.front() - 1, kPanelModePaused);
    timeline.SetStart(targets.front() - 60, TimelineMgr::kAnchorStart);
    auto step = [&](uint32_t command, int64_t to) {
        SCOPED_TRACE(std::to_string(command) + " to " + std::to_string(to - targets.front()));
        const size_t before = Logged({"command=video", VideoAt(to)});
        ASSERT_TRUE(panel->OnCommand(command));
        int64_t head = 0;
        EXPECT_TRUE(timeline.GetPlayhead(head));
        EXPECT_EQ(head, to) << [&] {
            std::string k;
            for (const auto& r : events.mem_KnownRanges())
                k += std::to_string(r.begin - targets.front()) + ".." + std::to_string(r.end - targets.front()) + " " +
                     std::to_string(r.events) + (r.complete ? " complete\n" : "\n");
            for (int64_t t : targets) k += std::to_string(t - targets.front()) + " ";
            return k;
        }();
        EXPECT_TRUE(WaitUntil([&] { return Logged({"command=video", VideoAt(to)}) > before; }))
            << server().diagnostics();
    };
    for (const int64_t t : targets) step(kCmdNextEvent, t);
    for (size_t i = targets.size() - 1; i-- > 0;) step(kCmdPreviousEvent, targets[i]);
    // Before the first nothing in view: a page back.
    const int64_t start = timeline.GetStart();
    ASSERT_TRUE(panel->OnCommand(kCmdPreviousEvent));
    EXPECT_EQ(timeline.GetStart(), start - timeline.GetSpan());

    // The snapshot of the recorded picture shown.
    ASSERT_TRUE(WaitUntil([&] { return tile->GetState() == kTileRecorded && tile->Frames().HasPicture(); }))
        << tile->GetState() << "\n"
        << server().diagnostics();
    const auto snap = dir.path() / "snap.bmp";
    host->snapshot_path = snap.string();
    ASSERT_TRUE(panel->OnCommand(kCmdSnapshot));
    EXPECT_EQ(platform::testing::probe_picture(snap), "bmp bgr24 320 240");
    const auto folder = dir.path() / "read-only";
    std::filesystem::create_directories(folder);
    {
        ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.Refuses());
        host->snapshot_path = (folder / "snap.bmp").string();
        ASSERT_TRUE(panel->OnCommand(kCmdSnapshot));
    }
    EXPECT_EQ(view.messages, std::vector<std::u16string>{u"The image could not be saved."});
}
