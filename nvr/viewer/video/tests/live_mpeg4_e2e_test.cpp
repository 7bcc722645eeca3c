// Live MPEG-4 tiles on the simulated KX-R6 MPEG-4 camera, through the real camera session and
// the real decode module: of two tiles of one camera only the first feeds the shared decoder and
// closing it returns at once, the other playing on as the feeder; a broken or ended stream gives
// "There is not enough memory." without a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

using namespace std::chrono_literals;
using kxc_testing::wide;

namespace {

using platform::testing::kArrives;
// A closing tile's decode thread is woken by its own event: far less than the 10 seconds a
// wake taken by another tile's thread would cost before the stop signals again.
constexpr auto kAtOnce = 5s;

// The states each tile passed through, noted at every invalidation: a state that lasts a moment
// is seen. The notes outlive the host, which session threads may still call while it goes.
struct Notes {
    std::mutex lock;
    std::vector<int32_t> states;
    bool Saw(int32_t state) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock);
        states.clear();
    }
};

struct NotingHost : TestTileHost {
    explicit NotingHost(Notes& n) : notes(n) {}
    void InvalidateTile(IoPointIcon* tile) override {
        TestTileHost::InvalidateTile(tile);
        std::lock_guard<std::mutex> hold(notes.lock);
        if (auto* v = dynamic_cast<VideoInputIcon*>(tile)) notes.states.push_back(v->GetState());
    }
    Notes& notes;
};

class LiveMpeg4Tiles : public ::testing::Test {
  protected:
    void SetUp() override {
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);  // the waits for the camera keep what a loaded machine needs
        const std::string ini = (dir.path() / "operatorconsole.ini").string();
        FILE* f = fopen(ini.c_str(), "wb");
        // Without the load control: on a loaded machine the module would skip whole groups.
        fputs("[Viewer Framerate]\r\nAutoAdjustment=0\r\n", f);
        fclose(f);
        settings = std::make_unique<nvr_ClientSettings>(ini, std::vector<std::string>{});
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
        profile.mpeg4 = true;
        profile.cameras[0].mpeg4 = true;
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        model = std::make_unique<CameraServer>(u"cam", wide(server->address()), int32_t(NVR_CAMSVR_TYPE_KX_R6));
        model->SetPort(wide(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        camera = std::make_unique<Camera>(u"Lobby", u"", 1, model.get());
    }
    void TearDown() override {
        host.reset();
        kxc_SetDelayScale(1.0);
    }
    VideoInputIcon* AddTile() {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
        positions.back()->SetKind(NVR_IMAGE_CHOICE_MPEG4);
        return host->Place(new VideoInputIcon(host.get(), positions.back().get(), camera.get(), &mgr));
    }
    // Waits as the UI thread (what session threads posted runs) until `pred` holds.
    template <class Pred>
    bool WaitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kArrives;
        while (std::chrono::steady_clock::now() < end) {
            host->RunPosted();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
    // The camera's answered MPEG-4 stream requests.
    size_t Streams() {
        size_t n = 0;
        for (const auto& r : server->observation().requests())
            n += r.authorised && r.target.find("video.cgi?v=mp4") != std::string::npos;
        return n;
    }
    // Runs `close` on a thread of its own; true when it returned within `bound` (a close that
    // hangs fails the test and is left behind instead of hanging it).
    template <class F>
    static bool ReturnsWithin(std::chrono::seconds bound, F close) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> returned = done->get_future();
        std::thread([done, close] {
            close();
            done->set_value();
        }).detach();
        return returned.wait_for(bound) == std::future_status::ready;
    }

    platform::testing::TempDir dir{"live-mpeg4"};
    std::unique_ptr<nvr_ClientSettings> settings;
    std::vector<std::unique_ptr<IoPointPosition>> positions;  // outlive the host
    KXC_CameraMgr mgr;
    std::unique_ptr<camsim::CameraServer> server;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    Notes notes;
    std::unique_ptr<NotingHost> host = std::make_unique<NotingHost>(notes);
};

}  // namespace

// Two tiles of one camera: one stream request, both show pictures, only the first feeds. Closing
// the feeding tile returns at once; the other plays on and feeds from then on.
TEST_F(LiveMpeg4Tiles, OnlyTheFirstTileFeedsAndClosingItReturnsAtOnce) {
    NVR_REQUIRE_TOOL("ffmpeg");
    VideoInputIcon* a = AddTile();
    VideoInputIcon* b = AddTile();
    ASSERT_TRUE(a->Mpeg4().IsLoaded()) << a->Mpeg4().LoadError();
    ASSERT_TRUE(WaitUntil([&] { return a->Mpeg4Live().shown_pictures() > 2 && b->Mpeg4Live().shown_pictures() > 2; }))
        << "states " << a->GetState() << " " << b->GetState() << ", MPEG-4 streams " << Streams();
    EXPECT_EQ(Streams(), 1u);
    EXPECT_GT(a->Mpeg4Live().fed_blocks(), 0u);
    EXPECT_EQ(b->Mpeg4Live().fed_blocks(), 0u);
    for (VideoInputIcon* t : {a, b}) EXPECT_EQ(t->GetState(), kTileLive);

    // The slate removes the tile, as "Close Window" does.
    NotingHost* slate = host.get();
    ASSERT_TRUE(ReturnsWithin(kAtOnce, [slate, a] { slate->RemoveIcon(a); })) << "closing the feeding tile hung";
    const uint64_t shown = b->Mpeg4Live().shown_pictures();
    // Pictures the decoder still held come first; then the camera's stream goes on through b.
    ASSERT_TRUE(WaitUntil([&] { return b->Mpeg4Live().fed_blocks() > 0; })) << "MPEG-4 streams " << Streams();
    ASSERT_TRUE(WaitUntil([&] { return b->Mpeg4Live().shown_pictures() > shown + 2; }))
        << "state " << b->GetState() << ", MPEG-4 streams " << Streams();
    EXPECT_GT(b->Mpeg4Live().fed_blocks(), 0u);
    EXPECT_EQ(b->GetState(), kTileLive);

    // The last tile of the camera closes at once too.
    ASSERT_TRUE(ReturnsWithin(kAtOnce, [slate, b] { slate->RemoveIcon(b); })) << "closing the last tile hung";
}

// A stream cut in the middle of a fragment, a stream that ends, and a stream the camera refuses:
// the broken and the ended one show state 19 ("There is not enough memory.") and nothing hangs;
// the camera session ends with the stream (a tile's session does not retry), and the tile is left
// "Could not connect to camera." with its decode thread stopped. The next image choice connects
// the same tile again: one opening of the camera server, which stays open, and pictures again.
TEST_F(LiveMpeg4Tiles, AStreamFaultEndsTheSessionAndTheNextImageChoiceRecovers) {
    NVR_REQUIRE_TOOL("ffmpeg");
    struct Case {
        camsim::FaultKind kind;
        int param;
        bool fault_state;  // state 19 is shown on the way
    };
    const Case cases[] = {
        {camsim::FaultKind::Mpeg4Broken, 2, true},
        {camsim::FaultKind::StreamEnd, 2, true},
        {camsim::FaultKind::HttpStatus, 503, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(camsim::fault_name(c.kind));
        VideoInputIcon* t = AddTile();
        ASSERT_TRUE(t->Mpeg4().IsLoaded()) << t->Mpeg4().LoadError();
        ASSERT_TRUE(WaitUntil([&] { return t->Mpeg4Live().shown_pictures() > 2; })) << "state " << t->GetState();
        camsim::Fault fault;
        fault.kind = c.kind;
        fault.match = "v=mp4";
        fault.param = c.param;
        fault.authorisedOnly = true;
        server->injectFault(fault);
        notes.Clear();
        // The next image choice asks the camera for a new stream, which fails.
        ASSERT_TRUE(t->SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4));
        if (c.fault_state) {
            EXPECT_TRUE(WaitUntil([&] { return notes.Saw(kTileNoMemory); })) << "state " << t->GetState();
        }
        ASSERT_TRUE(WaitUntil([&] { return t->GetConnectionState() == IoPointIcon::kNotConnected; }));
        EXPECT_EQ(server->pendingFaults(), 0u);
        EXPECT_EQ(t->GetState(), kTileNotConnected);
        EXPECT_FALSE(t->Mpeg4Live().Running());

        // Chosen again at once: the same tile connects its session anew and plays.
        const size_t before = server->observation().requests().size();
        ASSERT_TRUE(t->SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4));
        const uint64_t shown = t->Mpeg4Live().shown_pictures();
        ASSERT_TRUE(WaitUntil([&] { return t->Mpeg4Live().shown_pictures() > shown + 2; }))
            << "state " << t->GetState() << ", connection " << t->GetConnectionState();
        EXPECT_EQ(t->GetState(), kTileLive);
        EXPECT_EQ(t->GetConnectionState(), IoPointIcon::kConnected);
        EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
        // One opening; the connection it made is never closed (the earlier one's close may come
        // late: it runs in the background).
        const auto requests = server->observation().requests();
        const std::string key = "connection_id=";
        auto idOf = [&](const std::string& target) {
            const size_t at = target.find(key);
            if (at == std::string::npos) return std::string();
            const size_t from = at + key.size();
            return target.substr(from, target.find('&', from) - from);
        };
        size_t openings = 0;
        std::vector<std::string> ids, closed;
        for (size_t i = before; i < requests.size(); ++i) {
            if (!requests[i].authorised) continue;
            const std::string& target = requests[i].target;
            openings += target.find("/OpenCameraServer") != std::string::npos;
            const std::string id = idOf(target);
            if (id.empty()) continue;
            (target.find("/CloseCameraServer") != std::string::npos ? closed : ids).push_back(id);
        }
        EXPECT_EQ(openings, 1u);
        ASSERT_FALSE(ids.empty());
        for (const std::string& id : closed) {
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "the new connection " << id << " was closed";
        }
        NotingHost* slate = host.get();
        ASSERT_TRUE(ReturnsWithin(kAtOnce, [slate, t] { slate->RemoveIcon(t); })) << "closing the tile hung";
    }
}
