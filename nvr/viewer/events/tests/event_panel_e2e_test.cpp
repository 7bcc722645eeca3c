// The event panel's playback commands through a whole storage server: the simulated camera
// recorded by CaptureDaemon and played by RetrievalDaemon behind Apache into a selected tile on
// a test host. What the panel asked for is read from Apache's access log: the stream started
// at the chosen time, paused, stepped and stopped again for live.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/events/event_panel.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/tile/testing/recorded_tile_fixture.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/clock/clock.h"

using Storage = nvr::e2e::StorageServer;

namespace {

class PanelOnStorage : public tile_testing::RecordedTileFixture {
  protected:
    void TearDown() override {
        panel.reset();
        tile_testing::RecordedTileFixture::TearDown();
    }
    // The server records until the camera has sent `count` frames; then one selected tile of
    // the camera, recorded by the master storage server (a loopback host), under the panel.
    bool Start(size_t count) {
        if (!StartRecorded(count)) return false;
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
        const size_t before = Logged(s.logged);
        ASSERT_TRUE(panel->OnCommand(s.command));
        EXPECT_TRUE(WaitUntil([&] { return Logged(s.logged) > before; })) << server().diagnostics();
    }
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeForward);

    // Jump to a time three seconds on: the stream starts again there.
    platform::clock::SystemTime local;
    ASSERT_TRUE(platform::clock::local_system_time(from + 3, local));
    view.answer = local;
    const size_t jumps = Logged({"command=video", VideoAt(from + 3)});
    ASSERT_TRUE(panel->OnCommand(kCmdJumpToTime));
    EXPECT_TRUE(WaitUntil([&] { return Logged({"command=video", VideoAt(from + 3)}) > jumps; }))
        << server().diagnostics();

    // Live: the recorded stream stops and the tile shows the camera again.
    const size_t stops = Logged({"command=stop"});
    panel->GoLive();
    EXPECT_EQ(timeline.GetMode(), kPanelModeLive);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeLive);
    EXPECT_TRUE(WaitUntil([&] { return Logged({"command=stop"}) > stops; })) << server().diagnostics();
}
