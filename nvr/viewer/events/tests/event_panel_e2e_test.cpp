// The event panel's playback commands through a whole storage server: the simulated camera
// recorded by CaptureDaemon and played by RetrievalDaemon behind Apache into a selected tile on
// a test host. What the panel asked for is read from Apache's access log: the stream started
// at the chosen time, paused, stepped and stopped again for live.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/events/event_panel.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/testing/utf_text.h"

using namespace std::chrono_literals;
using Storage = nvr::e2e::StorageServer;
using platform::testing::kArrives;
using platform::testing::wide;

namespace {

class PanelOnStorage : public nvr::e2e::StorageServerFixture {
  protected:
    void SetUp() override {
        settings = std::make_unique<nvr_ClientSettings>((dir.path() / "none.ini").string(), std::vector<std::string>{});
    }
    void TearDown() override {
        panel.reset();
        host.reset();
        nvr::e2e::StorageServerFixture::TearDown();
    }
    // The server records until the camera has sent `count` frames; then one selected tile of
    // the camera, recorded by the master storage server (a loopback host), under the panel.
    bool Start(size_t count) {
        if (!start_server({})) return false;
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (Sent() < count || !server().standby_index_exists()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "nothing recorded\n" << server().diagnostics();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        storage = std::make_unique<StorageServer>(u"store");
        storage->SetHost(u"127.0.0.1");
        storage->SetPort(wide(std::to_string(server().apache().port())));
        storage->SetUser(u"operator");
        storage->SetPassword(u"op-pw");
        camsim::CameraServer& cam = server().camera_server();
        model = std::make_unique<CameraServer>(u"cam", wide(cam.address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
        model->SetPort(wide(std::to_string(cam.port())));
        model->SetStorageServer(storage.get());
        camera = std::make_unique<Camera>(u"Gate", u"", 1, model.get());
        camera->SetStorageId(server().options().camera_id);
        host = std::make_unique<TestTileHost>();
        position = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257);
        tile = host->Place(new VideoInputIcon(host.get(), position.get(), camera.get(), &mgr));
        host->Selection().SetSelected(tile, true, true);
        tiles = std::make_unique<TileLayoutPanelTiles>(*host);
        panel = std::make_unique<EventPanelLogic>(&timeline, platform::clock::real_clock(), 1033);
        panel->SetView(&view);
        panel->SetTiles(tiles.get());
        return true;
    }
    size_t Sent() {
        size_t n = 0;
        for (const auto& f : server().camera_server().observation().frames())
            n += f.camera == 1 && f.kind == camsim::MediaKind::Jpeg;
        return n;
    }
    int64_t RecordedFrom() {
        for (const auto& f : server().camera_server().observation().frames())
            if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) return f.cameraTimeMs / 1000 + 2;
        return 0;
    }
    // Waits as the UI thread: posted work runs and the tile is painted.
    template <class Pred>
    bool WaitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kArrives;
        while (std::chrono::steady_clock::now() < end) {
            host->RunPosted();
            RecordingDc dc;
            tile->Draw(dc, tile->GetBounds(), 0);
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }
    size_t Logged(const std::vector<std::string>& texts) { return server().apache_requests(texts, 200); }
    std::string VideoAt(int64_t seconds) { return "time_range=" + Storage::range_time(seconds * 1000); }

    platform::testing::TempDir dir{"event-panel-e2e"};
    std::unique_ptr<nvr_ClientSettings> settings;
    KXC_CameraMgr mgr;
    std::unique_ptr<StorageServer> storage;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<IoPointPosition> position;  // outlives the host
    TimelineMgr timeline{platform::clock::real_clock()};
    std::unique_ptr<TestTileHost> host;
    std::unique_ptr<TileLayoutPanelTiles> tiles;
    panel_testing::RecordingView view;
    std::unique_ptr<EventPanelLogic> panel;
    VideoInputIcon* tile = nullptr;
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
