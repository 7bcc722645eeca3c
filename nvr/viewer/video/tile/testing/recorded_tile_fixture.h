// RecordedTileFixture: one video tile playing what a whole storage server recorded. The fixture's
// storage server (the simulated camera recorded by CaptureDaemon and played by RetrievalDaemon
// behind Apache) records; the tile's model is that storage server, the simulated camera server
// it records and its camera, and the tile sits on a test host whose thread is the test's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/testing/utf_text.h"
#include "sim/server.h"

namespace tile_testing {

class RecordedTileFixture : public nvr::e2e::StorageServerFixture {
  protected:
    // The tile shows the camera's 320 x 240 pictures above its caption bar.
    static constexpr int kVideoWidth = 320, kVideoHeight = 240;

    void SetUp() override {
        settings = std::make_unique<nvr_ClientSettings>((dir.path() / "none.ini").string(),
                                                        std::vector<std::string>{});
    }
    void TearDown() override {
        host.reset();
        nvr::e2e::StorageServerFixture::TearDown();
    }

    // The server records until the camera has sent `count` frames; then the model (the fixture's
    // storage server recording the simulated camera server) and the camera's tile on the host.
    bool StartRecorded(size_t count, const nvr::e2e::StorageServerOptions& options = {}) {
        using namespace std::chrono_literals;
        if (!start_server(options)) return false;
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (Sent().size() < count || !server().standby_index_exists()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "nothing recorded\n" << server().diagnostics();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        MakeTile();
        return true;
    }
    // The model (the fixture's storage server recording the simulated camera server) and the
    // camera's tile on the host, for a server already started.
    void MakeTile() {
        using platform::testing::wide;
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
        position = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, kVideoWidth,
                                                     kVideoHeight + TileCaptionBarHeight());
        tile = host->Place(new VideoInputIcon(host.get(), position.get(), camera.get(), &mgr));
    }
    // The pictures the camera sent so far (JPEG or MPEG-4).
    std::vector<camsim::FrameRecord> Sent() {
        std::vector<camsim::FrameRecord> out;
        for (const auto& f : server().camera_server().observation().frames())
            if (f.camera == 1 && (f.kind == camsim::MediaKind::Jpeg || f.kind == camsim::MediaKind::Mpeg4))
                out.push_back(f);
        return out;
    }
    // The start of the recording, in seconds (0 before any picture was sent).
    int64_t RecordedFrom() {
        const std::vector<camsim::FrameRecord> sent = Sent();
        return sent.empty() ? 0 : sent.front().cameraTimeMs / 1000 + 2;
    }
    // Waits, as the UI thread: what other threads posted runs, and the tile is painted (a
    // picture waiting to be drawn lets the next one in).
    template <class Pred>
    bool WaitUntil(Pred pred) {
        using namespace std::chrono_literals;
        const auto end = std::chrono::steady_clock::now() + platform::testing::kArrives;
        while (std::chrono::steady_clock::now() < end) {
            host->RunPosted();
            RecordingDc dc;
            tile->Draw(dc, tile->GetBounds(), 0);
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }
    // Lines of Apache's access log answered 200 (any status with `any_status`) that hold every
    // one of `texts`.
    size_t Logged(const std::vector<std::string>& texts, bool any_status = false) {
        return server().apache_requests(texts, any_status ? 0 : 200);
    }
    // Runs `act`, then waits until Apache's access log holds one more line answered 200 with
    // every one of `texts` than before it. False when none came, or `act` failed fatally.
    template <class Act>
    bool LoggedOnceMore(const std::vector<std::string>& texts, Act act) {
        const size_t before = Logged(texts);
        act();
        if (::testing::Test::HasFatalFailure()) return false;
        return WaitUntil([&] { return Logged(texts) > before; });
    }

    platform::testing::TempDir dir{"recorded-tile"};
    std::unique_ptr<nvr_ClientSettings> settings;
    KXC_CameraMgr mgr;
    std::unique_ptr<StorageServer> storage;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<IoPointPosition> position;  // outlives the host
    std::unique_ptr<TestTileHost> host;
    VideoInputIcon* tile = nullptr;
};

}  // namespace tile_testing
