// The video tile: its states and captions on the simulator through a real camera session (waits
// scaled: a second is 50 ms), the countdown, the audio notices that overlay a state, event
// blinking and manual-recording marks on the host's fake window clock, the one backlight tile,
// and what a draw puts on the dc.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nvr/lib/support/nvrtime.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/memory_clipboard.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/tile/testing/read_only_folder.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/tile_external.h"
#include "nvr/viewer/foundation/nvr_tool_helper.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/registry/registry.h"
#include "platform/resources/string_table.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/text/utf.h"
#include "nvr/viewer/video/tile/tile_snapshot.h"
#include "nvr/viewer/video/tile/tile_trigger.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "platform/testing/scripted_http_server.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/media.h"
#include "nvr/viewer/model/stream/vsp_time.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/video/tests/recorded_mpeg4_stream.h"
#include "platform/module/module.h"

using namespace std::chrono_literals;
using kxc_testing::wide;
using platform::testing::kArrives;

namespace {

constexpr auto kIconArrives = 60s;  // what must happen happens well before this on a loaded machine

// Waits (on the test's UI thread, running what the session threads posted) until `pred` holds.
template <class Pred>
bool WaitUntil(TestTileHost& host, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kIconArrives;
    while (std::chrono::steady_clock::now() < end) {
        host.RunPosted();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Waits until the tile is live without running what the session threads posted: the test's UI
// thread holds that work back.
bool LiveWithNothingPostedRun(VideoInputIcon* t) {
    const auto end = std::chrono::steady_clock::now() + kIconArrives;
    while (t->GetState() != kTileLive && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return t->GetState() == kTileLive;
}

// The tiles' MPEG-4 decode module is the one named while this lives (the default after).
struct ScopedDecodeModule {
    explicit ScopedDecodeModule(const char* name) { nvr_Mpeg4Binding::SetModuleName(name); }
    ~ScopedDecodeModule() { nvr_Mpeg4Binding::SetModuleName(""); }
    ScopedDecodeModule(const ScopedDecodeModule&) = delete;
    ScopedDecodeModule& operator=(const ScopedDecodeModule&) = delete;
};

std::string Utf8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

int64_t g_now = 1'000'000;
int64_t FakeNow() {
    return g_now;
}

class Tile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pauses and repeats run at a twentieth of their time; the bounds on waits for the
        // camera and the session's threads keep theirs, which a loaded machine needs.
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);
        VideoInputIcon::SetClock(&FakeNow);
        ini = (dir.path() / "operatorconsole.ini").string();
    }
    void TearDown() override {
        if (model) model->SetStorageServer(nullptr);
        VideoInputIcon::SetClock(nullptr);
        kxc_SetDelayScale(1.0);
    }
    // The camera's server records to a storage server on the scripted access engine at `port`,
    // logged in as an operator, until the test ends.
    void UseStorageServer(const std::u16string& port) {
        storage = std::make_unique<StorageServer>(u"store");
        storage->SetHost(u"127.0.0.1");
        storage->SetPort(port);
        storage->SetUser(u"operator");
        storage->SetPassword(u"op-pw");
        model->SetStorageServer(storage.get());
    }
    // Plays the tile forward from `from` and hands its recorded road the first three of `frames`
    // (an MPEG-4 stream), once the road's stream is set up (so that no set-up notice comes
    // between them): the tile then shows recorded MPEG-4.
    template <class Frames>
    void PlayRecordedMpeg4(TestTileHost& host, VideoInputIcon* t, int64_t from, const Frames& frames) {
        ASSERT_TRUE(t->Mpeg4().IsLoaded()) << t->Mpeg4().LoadError();
        ASSERT_TRUE(WaitUntil(host, [&] { return t->RecordedRoad().Stream()->vv_IsConnected(); }));
        t->setPlayMode(from, pmForward, VSP_PLAY_RATE_NORMAL);
        ASSERT_GE(frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(t->RecordedRoad().OnVideoData(VSP_TimeStamp{from, uint16_t(i * 100)}, 0, frames[i].data(),
                                                    uint32_t(frames[i].size())),
                      1);
        ASSERT_TRUE(t->IsRecordedMpeg4());
    }
    void Settings(const std::string& text) {
        FILE* f = fopen(ini.c_str(), "wb");
        fputs(text.c_str(), f);
        fclose(f);
        settings = std::make_unique<nvr_ClientSettings>(ini, std::vector<std::string>{});
    }
    // A 2008-protocol camera server (claim and release answered at once).
    void StartCamera(camsim::ControlPolicy policy = camsim::ControlPolicy::Wait,
                     camsim::Family family = camsim::Family::KxR6, bool mpeg4 = false) {
        const bool classic = family == camsim::Family::Classic;
        camsim::ServerProfile profile = kxc_testing::profile_of(family, classic ? "KX-C" : "KX-R6");
        profile.controlPolicy = policy;
        profile.mpeg4 = mpeg4;
        profile.cameras[0].mpeg4 = mpeg4;
        StartServer(std::move(profile), classic ? NVR_CAMSVR_TYPE_KX_R1 : NVR_CAMSVR_TYPE_KX_R6);
    }
    // The simulated server of `profile`, its model as a camera server of `type`, and its camera
    // `id` as the camera model.
    void StartServer(camsim::ServerProfile profile, uint32_t type, int32_t id = 1) {
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        model = std::make_unique<CameraServer>(u"cam", wide(server->address()), int32_t(type));
        model->SetPort(wide(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        camera = std::make_unique<Camera>(u"Lobby", u"", id, model.get());
    }
    VideoInputIcon* AddTile(TestTileHost& host, Camera* cam, int32_t choice = -1) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
        if (choice >= 0) positions.back()->SetKind(choice);
        return host.Place(new VideoInputIcon(&host, positions.back().get(), cam, &mgr));
    }
    // A tile of the started camera, once it shows the live picture (`t` set either way).
    bool LiveTile(TestTileHost& host, VideoInputIcon*& t) {
        t = AddTile(host, camera.get());
        return WaitUntil(host, [&] { return t->GetState() == kTileLive; });
    }
    // A click on a live tile, as the slate passes it on, asks for the right; true once the tile
    // holds it.
    bool ClickForControl(TestTileHost& host, VideoInputIcon* t) {
        t->UpdateOverlayRect();
        const SaRect r = t->GetBounds();
        SaPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        if (IconGroup* group = t->GetParent()) centre = centre + group->GetOrigin();
        host.OnLButtonDblClk(0, host.SlateToDevice(centre));
        return WaitUntil(host, [&] { return t->GetState() == kTileControlHeld && t->HasControl(); });
    }
    // What the camera told the tile's session so far has been taken in: the replies of the
    // control thread's requests (a query it runs waits until they are done), and the notices
    // before an output change the test makes now (one stream carries them in order).
    bool SessionSettled(TestTileHost& host, VideoInputIcon* t) {
        if (!WaitUntil(host, [&] { return t->GetSession()->QuerySelectedCamera() >= 0; })) return false;
        const bool on = !server->output(1);
        server->setOutput(1, on);
        return WaitUntil(host, [&] {
            int32_t count = 0;
            std::array<uint8_t, 3> states{};
            t->GetSession()->GetOutputStates(count, states);
            return (states[0] != 0) == on;
        });
    }
    size_t Count(const std::string& what) {
        size_t n = 0;
        for (const auto& r : server->observation().requests()) n += r.target.find(what) != std::string::npos;
        return n;
    }

    platform::testing::TempDir dir{"video-tile"};
    std::string ini;
    std::unique_ptr<nvr_ClientSettings> settings = std::make_unique<nvr_ClientSettings>(
        (dir.path() / "none.ini").string(), std::vector<std::string>{});
    std::vector<std::unique_ptr<IoPointPosition>> positions;  // outlive the hosts
    KXC_CameraMgr mgr;
    std::unique_ptr<camsim::CameraServer> server;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<StorageServer> storage;  // the model's, once a test gives it one
};

}  // namespace

TEST(VideoTileCaptions, EachStateItsCaptionAndPicture) {
    struct Case {
        int32_t state;
        const char* caption;
        bool black;
    };
    const Case cases[] = {
        {0, "Could not connect to camera.", true},
        {1, "Connecting to camera.", true},
        {2, "", false},
        {3, "Getting camera control.", false},
        {4, "Waiting for control.", false},
        {5, "", false},
        {7, "Can't get camera control.", false},
        {8, "Camera control lost.", false},
        {9, "Can't connect to Storage Server.", true},
        {10, "No Recorded Video.", true},
        {11, "Not set up to record.", true},
        {12, "", true},
        {13, "", false},
        {14, "", false},
        {15, "Failed to establish the connection to receive audio.", false},
        {16, "Failed to establish the connection to send audio.", false},
        {17, "Another audio client connects to the camera.", false},
        {19, "There is not enough memory.", true},
        {20, "Too many MPEG-4 playback.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(Utf8(VideoTileCaption(c.state)), c.caption);
        EXPECT_EQ(VideoTileStateIsBlack(c.state), c.black);
    }
    EXPECT_EQ(Utf8(VideoTileCountdownCaption(7)), "Control will be lost in 7 seconds.");
    EXPECT_EQ(Utf8(VideoTileMarkText(kMarkRecording, false)), "Manual Rec.");
    EXPECT_EQ(Utf8(VideoTileMarkText(kMarkEnding, false)), "Ending Manual Rec.");
}

// The captions are the viewer's strings: a language file's text replaces the English one by its
// id (a state's caption, the countdown with its seconds, a mark, "Live"), and what the file lacks
// stays English. A translation whose insert does not fit falls back to the English countdown.
TEST(VideoTileCaptions, ALanguageFileGivesTheCaptionsOfItsIds) {
    platform::testing::TempDir dir("tile-strings");
    std::ofstream(dir.path() / "uires411.txt")
        << kTileStateCaptionIds + kTileNotConnected << "=\u30ab\u30e1\u30e9\u306b\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002\n"
        << kTileStateCaptionIds + kTileCountdown << "=\u3042\u3068%1!d!\u79d2\n"
        << kTileStringManualRec << "=\u624b\u52d5\u9332\u753b\n"
        << kTileStringLive << "=\u30e9\u30a4\u30d6\n";
    platform::resources::StringTable table({}, "uires");
    ASSERT_EQ(table.load_language_file(dir.path(), platform::resources::kLangJapanese), 0);
    platform::ui::RecordingUiServices ui(&table);
    platform::testing::ScopedUiServices installed(ui);
    EXPECT_EQ(VideoTileCaption(kTileNotConnected), u"\u30ab\u30e1\u30e9\u306b\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\u3002");
    EXPECT_EQ(VideoTileCaption(kTileConnecting), u"Connecting to camera.");
    EXPECT_EQ(VideoTileCountdownCaption(7), u"\u3042\u30687\u79d2");
    EXPECT_EQ(VideoTileMarkText(kMarkRecording, false), u"\u624b\u52d5\u9332\u753b");
    EXPECT_EQ(VideoTileMarkText(kMarkEnding, false), u"Ending Manual Rec.");
    EXPECT_EQ(VideoTileLiveText(), u"\u30e9\u30a4\u30d6");

    // A tile draws the caption of its state from the table.
    TestTileHost host;
    IoPointPosition position(IoPointer{}, 0, 0, 320, 257);
    VideoInputIcon* t = host.Place(new VideoInputIcon(&host, &position, nullptr));
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);
    const std::string japanese = platform::text::utf16_to_utf8(VideoTileCaption(kTileNotConnected));
    bool drawn = false;
    for (const std::string& call : dc.Calls()) drawn = drawn || call.find(japanese) != std::string::npos;
    EXPECT_TRUE(drawn);
    host.Group()->DeleteAllChildren();

    ui.set_string(kTileStateCaptionIds + kTileCountdown, u"%2!d! left");  // an insert with no argument
    EXPECT_EQ(VideoTileCountdownCaption(7), u"Control will be lost in 7 seconds.");
}

TEST_F(Tile, ConnectsClaimsCountsDownAndShowsTheLostCamera) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* a = AddTile(host, camera.get());
    EXPECT_EQ(a->GetConnectionState(), IoPointIcon::kConnecting);
    ASSERT_TRUE(WaitUntil(host, [&] { return a->GetState() == kTileLive; }));
    EXPECT_EQ(a->GetConnectionState(), IoPointIcon::kConnected);

    // A second tile of the connected camera: live at once, no second session opening.
    VideoInputIcon* b = AddTile(host, camera.get());
    EXPECT_EQ(b->GetState(), kTileLive);
    EXPECT_EQ(Count("OpenCameraServer"), 1u);

    // A click asks for the right; the grant gives state 5 (no caption).
    a->UpdateOverlayRect();
    a->OnClick();
    EXPECT_EQ(a->GetState(), kTileGettingControl);
    ASSERT_TRUE(WaitUntil(host, [&] { return a->GetState() == kTileControlHeld; }));
    EXPECT_TRUE(a->IsControlHeld());

    // The countdown: more than 10 seconds no caption, then the seconds, then none.
    struct Step {
        int32_t seconds, state, shown;
    };
    for (const Step& s : {Step{11, kTileControlHeld, -1}, Step{10, kTileCountdown, 10}, Step{1, kTileCountdown, 1},
                          Step{0, kTileLive, 1}}) {
        SCOPED_TRACE(s.seconds);
        a->ShowControlCountdown(s.seconds);
        EXPECT_EQ(a->GetState(), s.state);
        if (s.state == kTileCountdown) {
            EXPECT_EQ(a->GetCountdownSeconds(), s.shown);
        }
    }

    // The camera goes: every tile of it shows "Could not connect to camera." over black.
    server->stop();
    ASSERT_TRUE(WaitUntil(host, [&] {
        return a->GetState() == kTileNotConnected && b->GetState() == kTileNotConnected;
    }));
    EXPECT_EQ(a->GetConnectionState(), IoPointIcon::kNotConnected);
    EXPECT_FALSE(a->IsControlHeld());
}

// A request that no notice answers (the camera refused the exchange itself): "Getting camera
// control." ends as refused once its bound has passed, and then the tile is plainly live again.
TEST_F(Tile, ARequestNoNoticeAnswersEndsAsRefusedAndNothingStands) {
    StartCamera();
    camsim::Fault refuse;
    refuse.kind = camsim::FaultKind::HttpStatus;
    refuse.match = "claim.cgi";
    refuse.param = 500;
    server->injectFault(refuse);
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    t->UpdateOverlayRect();
    t->OnClick();
    EXPECT_EQ(t->GetState(), kTileGettingControl);
    ASSERT_TRUE(WaitUntil(host, [&] { return Count("claim.cgi") == 1; }));
    host.Advance(int64_t(VideoInputIcon::kStateResetMs) * VideoInputIcon::kControlAnswerPeriods);
    EXPECT_NE(t->GetState(), kTileGettingControl);
    EXPECT_FALSE(t->IsControlHeld());
    host.Advance(VideoInputIcon::kStateResetMs);
    EXPECT_EQ(t->GetState(), kTileLive);
}

// The session's hold runs out: the tile counts the warning down (10 to 1 seconds), the session
// gives the right back to the camera, and the tile shows "Camera control lost." for three seconds
// of its window clock, then no caption. A second of the session is 200 ms here, so that the
// window's thread takes every countdown step in before the next.
TEST_F(Tile, TheHoldRunningOutCountsDownThenShowsTheRightLost) {
    kxc_SetDelayScale(0.2);
    kxc_SetBoundScale(1.0);
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    ASSERT_TRUE(ClickForControl(host, t));
    const std::string holder = server->controlHolder();
    ASSERT_FALSE(holder.empty());
    // The captions the window's thread shows, each change once.
    std::vector<std::string> shown;
    auto caption = [&] {
        RecordingDc dc;
        t->DrawStateCaption(dc, t->GetBounds(), t->GetState());
        std::string text;
        for (const std::string& line : dc.Calls()) {  // "drawtext L T R B FORMAT TEXT"
            if (line.rfind("drawtext ", 0) != 0) continue;
            size_t at = 0;
            for (int field = 0; field < 6 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
            text = at == std::string::npos ? std::string() : line.substr(at + 1);
        }
        return text;
    };
    auto note = [&] {
        const std::string now = caption();
        if (shown.empty() || shown.back() != now) shown.push_back(now);
    };
    // The camera sees the right given back, then the tile shows it lost.
    ASSERT_TRUE(WaitUntil(host, [&] {
        note();
        return server->controlHolder().empty();
    }));
    ASSERT_TRUE(WaitUntil(host, [&] {
        note();
        return t->GetState() == kTileControlLost;
    }));
    note();
    // A countdown of 0 shows no caption until the camera's answer to the release comes in.
    if (shown.size() == 13 && shown[11].empty()) shown.erase(shown.begin() + 11);
    std::vector<std::string> expected{""};
    for (int s = 10; s >= 1; --s) expected.push_back(Utf8(VideoTileCountdownCaption(s)));
    expected.push_back("Camera control lost.");
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(t->IsControlHeld());
    EXPECT_FALSE(t->IsOverlayActive());
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);  // the lost right's three seconds start with the draw
    host.Advance(2999);
    EXPECT_EQ(t->GetState(), kTileControlLost);
    host.Advance(1);
    EXPECT_EQ(t->GetState(), kTileLive);
    EXPECT_EQ(caption(), "");
}

TEST_F(Tile, AStealOfTheHeldRightShowsControlLost) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    ASSERT_TRUE(ClickForControl(host, t));
    server->takeControlAsOther();
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileControlLost; }));
    EXPECT_FALSE(t->IsControlHeld());
}

// Without the decode module an MPEG-4 choice falls back to the camera's default image, even from
// a camera that offers MPEG-4: the camera is asked for JPEG and never for MPEG-4. The connection
// notice comes on a session thread: the tile's position takes the choice on the window's thread,
// from a posted message.
TEST_F(Tile, AnMpeg4ChoiceWithoutTheModuleFallsBackOnTheWindowThread) {
    StartCamera(camsim::ControlPolicy::Wait, camsim::Family::KxR6, true);
    const ScopedDecodeModule decode_module("NoSuchDecoderModule.dll");
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
    ASSERT_FALSE(t->Mpeg4().IsLoaded());
    // Live, with nothing posted run yet: the session thread left the position alone.
    ASSERT_TRUE(LiveWithNothingPostedRun(t)) << t->GetState();
    EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
    host.RunPosted();
    EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_DEFAULT);
    // The camera's JPEG stream is asked for (its default image), MPEG-4 never.
    auto requested = [&](const char* text) {
        size_t n = 0;
        for (const auto& r : server->observation().requests())
            n += r.authorised && r.target.find(text) != std::string::npos;
        return n;
    };
    EXPECT_TRUE(WaitUntil(host, [&] { return requested("GetOneShot?frame_count=0&") > 0; }));
    EXPECT_EQ(requested("mp4"), 0u);
}

// The menu's image choices go the switching way: the operator's choice wins over one a session
// thread posted before it, and "MPEG-4" without the decode module gives the camera's default.
TEST_F(Tile, TheMenusImageChoiceWinsOverAnEarlierPostedOne) {
    StartCamera();
    const ScopedDecodeModule decode_module("NoSuchDecoderModule.dll");
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
    // Live, with the fallback's choice posted and not run yet.
    ASSERT_TRUE(LiveWithNothingPostedRun(t)) << t->GetState();
    ASSERT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
    t->OnMenuCommand(kCmdImageLarge);
    EXPECT_EQ(t->GetVideoSize(), 3);
    host.RunPosted();
    EXPECT_EQ(t->GetVideoSize(), 3);
    t->OnMenuCommand(kCmdImageMpeg4);
    EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_DEFAULT);
    EXPECT_FALSE(t->MenuFacts(true).mpeg4_module);
}

// "MPEG-4" from the menu beyond the MPEG-4 tile limit asks with message 555: No keeps the JPEG
// choice and the camera is asked for nothing; Yes switches. With the session streaming MPEG-4 the
// command needs nothing more.
TEST_F(Tile, TheMenusMpeg4BeyondTheLimitAsksAndNoKeepsTheChoice) {
    NVR_REQUIRE_TOOL("ffmpeg");
    Settings("[MPEG-4]\r\nMaxReceiveNumber=1\r\n[Viewer Framerate]\r\nAutoAdjustment=0\r\n");
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed(ui);
    StartCamera(camsim::ControlPolicy::Wait, camsim::Family::KxR6, true);
    const auto mpeg4_streams = [&] {
        size_t n = 0;
        for (const auto& r : server->observation().requests()) n += r.target.find("v=mp4") != std::string::npos;
        return n;
    };
    TestTileHost host;
    // Two tiles of the camera on JPEG: switching one counts both.
    VideoInputIcon* a = AddTile(host, camera.get(), 2);
    VideoInputIcon* b = AddTile(host, camera.get(), 2);
    ASSERT_TRUE(WaitUntil(host, [&] { return a->GetState() == kTileLive && b->GetState() == kTileLive; }));
    ASSERT_TRUE(b->Mpeg4().IsLoaded()) << b->Mpeg4().LoadError();
    // The camera's MPEG-4 offer is read after the connection.
    ASSERT_TRUE(WaitUntil(host, [&] { return b->IsMpeg4Capable(); }));
    ASSERT_EQ(mpeg4_streams(), 0u);
    EXPECT_EQ(a->GetMpeg4Stream(), 0);

    ui.answer_next(platform::ui::IDNO);
    b->OnMenuCommand(kCmdImageMpeg4);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_NE(ui.boxes()[0].text.find(u"exceeds 1."), std::u16string::npos);
    EXPECT_EQ(b->GetVideoSize(), 2);
    // Nothing went to the camera: the frames keep coming as JPEG (each drawn takes the next in).
    const uint64_t frames = b->LiveRoad().stored_frames();
    RecordingDc dc;
    ASSERT_TRUE(WaitUntil(host, [&] {
        b->Draw(dc, b->GetBounds(), 0);
        return b->LiveRoad().stored_frames() > frames + 3;
    }));
    EXPECT_EQ(mpeg4_streams(), 0u);
    EXPECT_EQ(b->GetVideoSize(), 2);

    ui.answer_next(platform::ui::IDYES);
    b->OnMenuCommand(kCmdImageMpeg4);
    EXPECT_EQ(ui.boxes().size(), 2u);
    EXPECT_EQ(b->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
    ASSERT_TRUE(WaitUntil(host, [&] { return b->GetSession()->GetStreamCodec() == NVR_IMAGE_CHOICE_MPEG4; }));
    ASSERT_TRUE(WaitUntil(host, [&] { return mpeg4_streams() > 0; }));
    // The session streams MPEG-4 for both tiles of the camera: each counts as an MPEG-4 tile.
    EXPECT_GT(a->GetMpeg4Stream(), 0);
    b->OnMenuCommand(kCmdImageMpeg4);
    EXPECT_EQ(ui.boxes().size(), 2u);
}

// The connection notice reads the image choice on the session's main thread while the window's
// thread sets it (the operator's choice, a posted fallback). The thread checker's step runs this:
// the notice reads the tile's copy of the choice under the tile lock, never the position.
TEST_F(Tile, TheConnectionNoticeReadsTheImageChoiceTheWindowSets) {
    StartCamera(camsim::ControlPolicy::Wait, camsim::Family::Classic);
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    std::atomic<bool> done{false};
    // The main thread's notice of a connection, as each run of the session raises it.
    std::thread session([&] {
        for (int i = 0; i < 100; ++i) t->ConnectionCallback(0, 0);
        done = true;
    });
    int32_t last = NVR_IMAGE_CHOICE_DEFAULT;
    for (int32_t i = 0; !done.load(); ++i) {
        last = 1 + i % 4;
        t->SetVideoSize(last);
    }
    session.join();
    EXPECT_EQ(t->GetVideoSize(), last);
    EXPECT_EQ(t->GetPosition()->GetKind(), last);
    EXPECT_EQ(t->GetConnectionState(), IoPointIcon::kConnected);
    EXPECT_EQ(t->GetState(), kTileLive);
}

// An MPEG-4 choice stays only for a camera that offers MPEG-4 or speaks the 2008 protocol, with
// the decode module loaded; otherwise the default image. The camera model takes the head model
// text of the camera's record, on the window's thread too.
TEST_F(Tile, AnMpeg4ChoiceNeedsACapableCameraAndTheHeadModelIsTaken) {
    struct Case {
        camsim::Family family;
        bool mpeg4;
        int32_t choice;
    };
    for (const Case& c : {Case{camsim::Family::Classic, false, NVR_IMAGE_CHOICE_DEFAULT},
                          Case{camsim::Family::KxR6, false, NVR_IMAGE_CHOICE_MPEG4},
                          Case{camsim::Family::KxR6, true, NVR_IMAGE_CHOICE_MPEG4}}) {
        SCOPED_TRACE(std::string(camsim::family_name(c.family)) + (c.mpeg4 ? " mpeg4" : ""));
        StartCamera(camsim::ControlPolicy::Wait, c.family, c.mpeg4);
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
        ASSERT_TRUE(t->Mpeg4().IsLoaded());
        // The head model message follows a fallback's image choice message.
        ASSERT_TRUE(WaitUntil(host, [&] { return host.Ran(t->HeadModelMessageId()); }));
        EXPECT_EQ(t->GetVideoSize(), c.choice);
        EXPECT_EQ(Utf8(camera->GetModelName()), "SIM-PTZ");
        host.Group()->DeleteAllChildren();
        server.reset();
    }
}

// A single-camera server whose camera is reported not present: the session connects, but the
// tile has no camera to show and treats the connection as lost ("Could not connect to camera.").
TEST_F(Tile, AServerReportingNoPresentCameraLeavesTheTileNotConnected) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
    profile.cameras[0].enabled = false;
    StartServer(std::move(profile), NVR_CAMSVR_TYPE_KX_R1);
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, camera.get());
    KXC_CameraObject* session = t->GetSession();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(WaitUntil(host, [&] {
        return session->IsConnected() && t->GetConnectionState() == IoPointIcon::kNotConnected;
    }));
    EXPECT_FALSE(session->IsMultiplexed());
    EXPECT_EQ(session->GetCameraMask(), 0u);
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);
    EXPECT_EQ(t->GetState(), kTileNotConnected);
}

// On a multiplexed server a tile connecting while the session holds the right for its camera
// takes the right at once and streams its own camera.
TEST_F(Tile, ATileOfAMultiplexedServerConnectingUnderTheRightHoldsIt) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
    profile.multiCamera = true;
    profile.cameras.assign(2, camsim::CameraProfile{});
    profile.cameras[1].cameraType = "SIM-PTZ-2";
    StartServer(std::move(profile), NVR_CAMSVR_TYPE_KX_R1, 2);
    TestTileHost host;
    VideoInputIcon* a = nullptr;
    ASSERT_TRUE(LiveTile(host, a));
    ASSERT_TRUE(WaitUntil(host, [&] { return a->GetSession()->IsMultiplexed(); }));  // the settings read it
    ASSERT_TRUE(ClickForControl(host, a));
    VideoInputIcon* b = AddTile(host, camera.get());
    EXPECT_EQ(b->GetState(), kTileControlHeld);
    EXPECT_TRUE(b->IsControlHeld());
    EXPECT_EQ(b->GetCameraNumber(), 2);
    host.RunPosted();
    EXPECT_EQ(Utf8(camera->GetModelName()), "SIM-PTZ-2");
}

// A tile connecting in a recorded play mode keeps its state, but whether it holds the right (and,
// on a multiplexed server, the camera it steers) follows the session: back in live mode its
// overlay is active exactly when the session holds the right. The tile's own flag starts out
// stale (the notices it last had say the opposite).
TEST_F(Tile, AConnectionInARecordedModeFollowsTheRightForTheReturnToLive) {
    struct Case {
        const char* name;
        bool multiplexed;
        bool session_holds;
    };
    for (const Case& c : {Case{"held", false, true}, Case{"not held", false, false},
                          Case{"multiplexed, held", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.multiplexed) {
            camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
            profile.multiCamera = true;
            profile.cameras.assign(2, camsim::CameraProfile{});
            StartServer(std::move(profile), NVR_CAMSVR_TYPE_KX_R1, 2);
        } else {
            StartCamera();
        }
        TestTileHost host;
        VideoInputIcon* a = nullptr;
        ASSERT_TRUE(LiveTile(host, a));
        if (c.multiplexed) {
            ASSERT_TRUE(WaitUntil(host, [&] { return a->GetSession()->IsMultiplexed(); }));
        }
        VideoInputIcon* b = AddTile(host, camera.get());
        b->setPlayMode(1'000'000, pmPaused, 0);
        if (c.session_holds) {
            // The click goes to the live tile itself: the recorded one lies over it.
            a->OnClick();
            ASSERT_TRUE(WaitUntil(host, [&] { return a->GetState() == kTileControlHeld && a->HasControl(); }));
            // The notice reaches the recorded tile too; then one saying the right is lost.
            ASSERT_TRUE(WaitUntil(host, [&] { return b->IsControlHeld(); }));
            b->OnControlStateChanged(0);
        } else {
            b->OnControlStateChanged(1);
        }
        ASSERT_EQ(b->IsControlHeld(), !c.session_holds);
        KXC_CameraClient& client = *b;
        if (c.multiplexed) client.SetCameraNumber(1);
        const int32_t state = b->GetState();
        std::thread notice([&] { b->ConnectionCallback(0, 0); });  // as the session's main thread raises it
        notice.join();
        EXPECT_EQ(b->GetState(), state);
        EXPECT_EQ(b->GetPlayMode(), pmPaused);
        EXPECT_EQ(b->IsControlHeld(), c.session_holds);
        if (c.multiplexed) {
            EXPECT_EQ(client.GetCameraNumber(), 2);
        }
        b->setPlayMode(1'000'000, pmLive, 0);
        EXPECT_EQ(b->IsOverlayActive(), c.session_holds);
        host.RunPosted();
    }
}

// The right obtained on a live tile of a multiplexed server points the session's command camera
// at the tile's camera again, whatever another command chose meanwhile.
TEST_F(Tile, TheRightObtainedOnAMultiplexedServerSelectsTheTilesCamera) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
    profile.multiCamera = true;
    profile.cameras.assign(2, camsim::CameraProfile{});
    StartServer(std::move(profile), NVR_CAMSVR_TYPE_KX_R1, 2);
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetSession()->IsMultiplexed(); }));
    KXC_CameraClient& client = *t;
    client.SetCameraNumber(1);
    ASSERT_EQ(client.GetCameraNumber(), 1);
    ASSERT_TRUE(ClickForControl(host, t));
    // The notice selects the camera after it has shown the right.
    EXPECT_TRUE(WaitUntil(host, [&] { return client.GetCameraNumber() == 2; }));
}

// Once a KX-R3 camera's right is obtained, a locked white balance becomes manual; other modes,
// and cameras of other kinds, are left as they are.
TEST_F(Tile, TheRightObtainedTurnsALockedWhiteBalanceManual) {
    struct Case {
        camsim::Family family;
        const char* model;
        uint32_t type;
        const char* before;
        const char* after;
    };
    for (const Case& c : {Case{camsim::Family::KxR3, "KX-R3", NVR_CAMSVR_TYPE_KX_R3, "lock", "manual"},
                          Case{camsim::Family::KxR3, "KX-R3", NVR_CAMSVR_TYPE_KX_R3, "halogen", "halogen"},
                          Case{camsim::Family::Classic, "KX-C", NVR_CAMSVR_TYPE_KX_R1, "lock", "lock"}}) {
        SCOPED_TRACE(std::string(c.model) + " " + c.before);
        camsim::ServerProfile profile = kxc_testing::profile_of(c.family, c.model);
        profile.cameras[0].whiteBalance = c.before;
        StartServer(std::move(profile), c.type);
        TestTileHost host;
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        ASSERT_TRUE(ClickForControl(host, t));
        // The white balance is read (and set) on the window's thread.
        const bool posted = c.family == camsim::Family::KxR3;
        if (posted) {
            ASSERT_TRUE(WaitUntil(host, [&] { return host.Ran(t->WhiteBalanceMessageId()); }));
        }
        // A change goes out through the session's setting commands.
        if (std::string(c.after) != c.before) {
            EXPECT_TRUE(WaitUntil(host, [&] { return server->camera(1).whiteBalance == c.after; }));
        } else {
            t->WaitCommandsDone();
            EXPECT_EQ(server->camera(1).whiteBalance, c.after);
        }
        EXPECT_EQ(Count("white_balance="), std::string(c.after) == "manual" ? 1u : 0u);
        host.Group()->DeleteAllChildren();
        server.reset();
    }
}

// A tile on the slate clipboard comes back as a video tile with its placement and nothing of its
// run-time state (no camera, no session, no marks, no compensation); a record without a
// placement is dropped.
TEST_F(Tile, APastedTileComesBackWithItsPlacementAndFreshState) {
    RegisterModelClasses();
    RegisterTileClasses();
    MemoryClipboard clipboard;
    FakeDesktop desktop;
    TestTileHost source;
    FakeWindow sourceWindow(&desktop, SaRect{0, 0, 800, 600}, &source);
    sourceWindow.SetClipboard(&clipboard);
    positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 8, 9, 160, 137));
    auto* tile = new VideoInputIcon(&source, positions.back().get(), nullptr, &mgr);
    auto* bare = new VideoInputIcon(&source, nullptr, nullptr, &mgr);
    source.AddIcon(tile, false);
    source.AddIcon(bare, false);
    tile->SetBlcLevel(2);
    tile->SetAudioNoticeState(23);
    source.Selection().SetSelected(tile, true, true);
    source.Selection().SetSelected(bare, true, true);
    source.Copy();

    TestTileHost target;
    FakeWindow targetWindow(&desktop, SaRect{0, 0, 800, 600}, &target);
    targetWindow.SetClipboard(&clipboard);
    const size_t before = target.Icons().size();
    ASSERT_TRUE(target.Paste());
    ASSERT_EQ(target.Icons().size(), before + 1);
    auto* pasted = dynamic_cast<VideoInputIcon*>(target.Icons()[target.Icons().size() - 1]);
    ASSERT_NE(pasted, nullptr);
    ASSERT_NE(pasted->GetPosition(), nullptr);
    positions.emplace_back(pasted->GetPosition());  // the layout's part: it outlives the slate
    EXPECT_EQ(pasted->classId(), 20104);
    EXPECT_EQ(pasted->GetBounds(), (SaRect{8, 9, 168, 146}));
    EXPECT_EQ(pasted->GetPosition()->GetWidth(), 160);
    EXPECT_EQ(pasted->GetConnectionState(), IoPointIcon::kNotConnected);
    EXPECT_EQ(pasted->GetState(), kTileNotConnected);
    EXPECT_EQ(pasted->GetBlcLevel(), 0);
    EXPECT_FALSE(pasted->BlcApplies());
    EXPECT_EQ(pasted->GetCountdownSeconds(), -1);
    EXPECT_EQ(pasted->GetTriggerMark(), kMarkNone);
    EXPECT_EQ(pasted->GetBlinkPriority(), 0);
    EXPECT_EQ(pasted->GetCamera(), nullptr);
    EXPECT_EQ(pasted->GetSession(), nullptr);
    RecordingDc dc;
    pasted->Draw(dc, pasted->GetBounds(), 1);
    bool caption = false;
    for (const auto& c : dc.Calls()) caption = caption || c.find("Could not connect to camera.") != std::string::npos;
    EXPECT_TRUE(caption);
}

// Another client holds the right: a click waits ("Waiting for control.") and holds the right,
// captionless, once the other lets go; a camera that refuses gives "Can't get camera control."
// for three seconds, and the tile holds nothing.
TEST_F(Tile, AnotherHoldersRightMakesAClickWaitOrBeRefused) {
    struct Case {
        camsim::ControlPolicy policy;
        int32_t after_click;
        const char* caption;
    };
    for (const Case& c : {Case{camsim::ControlPolicy::Wait, kTileWaitingForControl, "Waiting for control."},
                          Case{camsim::ControlPolicy::Reject, kTileControlRejected, "Can't get camera control."}}) {
        SCOPED_TRACE(c.caption);
        StartCamera(c.policy);
        TestTileHost host;
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        server->takeControlAsOther();
        t->UpdateOverlayRect();
        t->OnClick();
        ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == c.after_click; })) << t->GetState();
        // The claim's reply and the notice stream's report of it reach the session on two
        // threads in either order: both are in before the state is judged and the other lets go.
        ASSERT_TRUE(SessionSettled(host, t));
        EXPECT_EQ(t->GetState(), c.after_click);
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 1);
        bool drawn = false;
        for (const auto& call : dc.Calls()) drawn = drawn || call.find(c.caption) != std::string::npos;
        EXPECT_TRUE(drawn) << c.caption;
        EXPECT_FALSE(t->IsControlHeld());
        if (c.policy == camsim::ControlPolicy::Wait) {
            server->releaseControlAsOther();
            ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileControlHeld && t->HasControl(); }))
                << t->GetState();
            ASSERT_TRUE(SessionSettled(host, t));
            EXPECT_EQ(t->GetState(), kTileControlHeld);
            EXPECT_TRUE(VideoTileCaption(t->GetState()).empty());
            const std::string holder = server->controlHolder();
            EXPECT_TRUE(!holder.empty() && holder != "other") << holder;
        } else {
            // The session's notices of the refusal never turn it into a held right.
            host.Advance(2999);
            EXPECT_EQ(t->GetState(), kTileControlRejected);
            host.Advance(1);
            EXPECT_EQ(t->GetState(), kTileLive);
            EXPECT_FALSE(t->IsControlHeld());
            EXPECT_FALSE(t->HasControl());
            EXPECT_EQ(server->controlHolder(), "other");
        }
        host.Group()->DeleteAllChildren();
        server.reset();
    }
}

TEST_F(Tile, ControlNoticesGiveTheirStatesAndLostAndRejectedLastThreeSeconds) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    RecordingDc dc;
    struct Case {
        int32_t notice, state;
        bool resets;
    };
    for (const Case& c : {Case{2, kTileWaitingForControl, false}, Case{3, kTileControlRejected, true},
                          Case{0, kTileControlLost, true}, Case{1, kTileControlHeld, false}}) {
        SCOPED_TRACE(c.notice);
        t->SetConnectionState(IoPointIcon::kConnected);
        t->OnControlStateChanged(c.notice);
        EXPECT_EQ(t->GetState(), c.state);
        t->Draw(dc, t->GetBounds(), 1);  // the draw starts the reset timer
        EXPECT_EQ(host.TimerRunning(t->StateResetTimerId()), c.resets);
        host.Advance(2999);
        EXPECT_EQ(t->GetState(), c.state);
        host.Advance(1);
        EXPECT_EQ(t->GetState(), c.resets ? kTileLive : c.state);
        host.KillTileTimer(t->StateResetTimerId());
    }
}

TEST_F(Tile, AnAudioNoticeOverlaysTheStateWhichComesBack) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    struct Case {
        int32_t before, notice, shown;
    };
    for (const Case& c : {Case{kTileLive, 23, 15}, Case{kTileLive, 33, 16}, Case{kTileLive, 24, 17},
                          Case{kTileNotConnected, 34, 17}, Case{kTileWaitingForControl, 99, kTileWaitingForControl}}) {
        SCOPED_TRACE(c.notice);
        t->SetConnectionState(IoPointIcon::kConnected);
        t->OnControlStateChanged(c.before == kTileWaitingForControl ? 2 : 5);
        if (c.before == kTileLive) t->ShowControlCountdown(0), t->OnControlStateChanged(5);
        if (c.before == kTileNotConnected) t->connectNotify(3);
        const int32_t before = t->GetState();
        t->SetAudioNoticeState(c.notice);
        EXPECT_EQ(t->GetState(), c.shown);
        host.Advance(10000);
        EXPECT_EQ(t->GetState(), before);
        EXPECT_FALSE(host.TimerRunning(t->AudioNoticeTimerId()));
    }
}

TEST_F(Tile, EventsBlinkByPriorityExceptFilesAndReconnects) {
    Settings(
        // Keys count from 0: suffix 2 is priority 3, suffix 3 priority 4.
        "[Event Notification]\r\nNotifyOperator2=1\r\nNotifyOperator3=1\r\nNotifyDuration2=7\r\nNotifyDuration3=4\r\n");
    struct Event {
        int32_t type, priority;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool together;  // the window's thread takes the events in at once, else half a second apart
        int32_t priority;  // blinking afterwards, 0 none
        int32_t halfPeriods;  // blinks left after the events
    };
    const Case cases[] = {
        // Half a second passes between the events: one blink of the first is gone.
        {"3 then 4: no restart", {{1, 3}, {1, 4}}, false, 3, 2 * 7 - 1},
        {"4 then 3: restart", {{1, 4}, {1, 3}}, false, 3, 2 * 7},
        // Both wait for the window's thread: the more urgent one blinks.
        {"3 and 4 at once", {{1, 3}, {1, 4}}, true, 3, 2 * 7},
        {"4 and 3 at once", {{1, 4}, {1, 3}}, true, 3, 2 * 7},
        {"FILE never", {{7, 3}}, false, 0, 0},
        {"RCNT never", {{19, 3}}, false, 0, 0},
        {"priority 1 not notified", {{1, 1}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, nullptr);
        for (const Event& e : c.events) {
            if (&e != &c.events.front() && !c.together) host.Advance(500);
            UpdateLatestEvent update(nullptr, 0, e.type * 2 + 1, e.priority, u"");
            t->update(&update);
        }
        host.RunPosted();
        EXPECT_EQ(t->GetBlinkPriority(), c.priority);
        if (!c.priority) continue;
        // 2 x NotifyDuration half-periods of 500 ms, then steady for a minute, then off.
        int32_t toggles = 0;
        int32_t phase = t->GetBlinkPhase();
        while (t->GetBlinkPhase() != 3 && toggles < 100) {
            host.Advance(500);
            toggles += t->GetBlinkPhase() != phase && t->GetBlinkPhase() != 3;
            phase = t->GetBlinkPhase();
        }
        EXPECT_EQ(toggles, c.halfPeriods);
        EXPECT_EQ(host.TimerInterval(t->BlinkTimerId()), 60000);
        host.Advance(60000);
        EXPECT_EQ(t->GetBlinkPhase(), 0);
        EXPECT_EQ(t->GetBlinkPriority(), 0);
    }
}

TEST_F(Tile, AManualRecordingShowsFiftySecondsThenTenEnding) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    KXC_CameraObject* session = t->GetSession();
    session->ArmEventMark(1);
    UpdateLatestEvent oper(nullptr, 0, 11, 3, u"OPER");
    t->update(&oper);
    EXPECT_EQ(t->GetTriggerMark(), kMarkRecording);
    host.Advance(49999);
    EXPECT_EQ(t->GetTriggerMark(), kMarkRecording);
    host.Advance(1);
    EXPECT_EQ(t->GetTriggerMark(), kMarkEnding);
    host.Advance(10000);
    EXPECT_EQ(t->GetTriggerMark(), kMarkNone);
    EXPECT_FALSE(host.TimerRunning(t->TriggerMarkTimerId()));
    EXPECT_FALSE(session->GetEventMark(1).active);

    // A mark older than its 50 seconds (another tile connects later): the timer starts at 0,
    // never a negative (wrapped) delay.
    session->ArmEventMark(1);
    session->SetEventMark(1);
    g_now = int64_t(std::time(nullptr)) + 120;
    VideoInputIcon* late = AddTile(host, camera.get());
    g_now = 1'000'000;
    EXPECT_EQ(late->GetTriggerMark(), kMarkRecording);
    host.RunPosted();
    EXPECT_EQ(host.TimerInterval(late->TriggerMarkTimerId()), 0);
    host.Advance(1);
    EXPECT_EQ(late->GetTriggerMark(), kMarkEnding);
}

// The recording mark says "Manual (Audio) Rec." while the camera's sound goes with a trigger (a
// storage server of version 200 on, an audio camera type, live and connected, the camera's sound
// on), else "Manual Rec."; the other marks keep their texts.
TEST_F(Tile, TheRecordingMarkNamesAudioWhenTheSoundIsRecorded) {
    StartCamera();
    StorageServer storage(u"Store");
    model->SetStorageServer(&storage);
    struct Unlink {
        CameraServer* server;
        ~Unlink() { server->SetStorageServer(nullptr); }
    } unlink{model.get()};
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    ASSERT_TRUE(IsAudioCameraType(uint32_t(model->GetType())));
    KXC_CameraObject* session = t->GetSession();
    session->ArmEventMark(1);
    UpdateLatestEvent oper(nullptr, 0, 11, 3, u"OPER");
    t->update(&oper);
    ASSERT_EQ(t->GetTriggerMark(), kMarkRecording);
    struct Case {
        int32_t version, audio;
        const char* text;
    };
    for (const Case& c : {Case{200, 1, "Manual (Audio) Rec."}, Case{200, 0, "Manual Rec."},
                          Case{199, 1, "Manual Rec."}}) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.audio));
        storage.SetVersion(c.version);
        t->SetAudioInfo(c.audio, 0);
        RecordingDc dc;
        t->DrawStateCaption(dc, t->GetBounds(), t->GetState());
        std::vector<std::string> marks;
        for (const auto& line : dc.Calls())
            if (line.find(" Rec.") != std::string::npos) marks.push_back(line.substr(line.find(" Manual") + 1));
        EXPECT_EQ(marks, (std::vector<std::string>{c.text, c.text}));  // shadow, then yellow
    }
    host.Advance(50000);
    RecordingDc dc;
    t->DrawStateCaption(dc, t->GetBounds(), t->GetState());
    bool ending = false;
    for (const auto& line : dc.Calls()) ending = ending || line.find("Ending Manual Rec.") != std::string::npos;
    EXPECT_TRUE(ending);
}

TEST_F(Tile, OneBacklightTileWithOneOnlyBothWithout) {
    for (const char* oneOnly : {"1", "0"}) {
        SCOPED_TRACE(oneOnly);
        Settings(std::string("[BLC]\r\nOneOnly=") + oneOnly + "\r\n");
        TestTileHost host;
        VideoInputIcon* a = AddTile(host, nullptr);
        VideoInputIcon* b = AddTile(host, nullptr);
        a->SetBlcLevel(1);
        EXPECT_TRUE(a->BlcApplies());
        b->SetBlcLevel(2);
        EXPECT_TRUE(b->BlcApplies());
        EXPECT_EQ(a->BlcApplies(), std::string(oneOnly) == "0");
        EXPECT_EQ(a->GetBlcLevel(), 1);
        EXPECT_EQ(VideoInputIcon::BacklightTile(), b);
        host.Group()->DeleteChild(b);
        EXPECT_EQ(VideoInputIcon::BacklightTile(), nullptr);  // never a pointer to a gone tile
    }
}

// The ending mark's timer cannot start (the window is gone): the mark ends at once and the
// session's mark is cleared, without the tile lock held (the session fans its notices out to the
// tiles under its own lock).
TEST_F(Tile, AMarkWhoseEndingTimerCannotStartEndsAtOnce) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    KXC_CameraObject* session = t->GetSession();
    session->ArmEventMark(1);
    UpdateLatestEvent oper(nullptr, 0, 11, 3, u"OPER");
    t->update(&oper);
    host.RunPosted();
    ASSERT_EQ(t->GetTriggerMark(), kMarkRecording);
    ASSERT_TRUE(host.TimerRunning(t->TriggerMarkTimerId()));
    ASSERT_TRUE(session->GetEventMark(1).active);
    host.window = false;  // from now on no timer starts
    host.Advance(50000);
    EXPECT_EQ(t->GetTriggerMark(), kMarkNone);
    EXPECT_FALSE(session->GetEventMark(1).active);
    EXPECT_FALSE(session->IsEventMarkArmed(1));
    host.window = true;
}

// The compensation parameters by camera kind: the 2008-protocol heads take [BLC_KX-2008], the
// KX-R3 family its set ([BLC_KX-R3] where it holds the key, else the file's [BLC_KX-300]), the
// others [BLC].
TEST_F(Tile, TheBacklightSectionFollowsTheCameraKind) {
    Settings(
        "[BLC]\r\nMed_g1=1111\r\n[BLC_KX-300]\r\nMed_g1=3333\r\nMed_g0=3000\r\n[BLC_KX-R3]\r\nMed_g1=9999\r\n"
        "[BLC_KX-2008]\r\nMed_g1=2008\r\n");
    struct Case {
        camsim::Family family;
        const char* model;
        uint32_t type;
        int32_t g0, g1;
    };
    for (const Case& c : {Case{camsim::Family::Classic, "KX-R1", NVR_CAMSVR_TYPE_KX_R1, 1000, 1111},
                          Case{camsim::Family::KxR3, "KX-R3", NVR_CAMSVR_TYPE_KX_R3, 3000, 9999},
                          Case{camsim::Family::KxR6, "KX-R6", NVR_CAMSVR_TYPE_KX_R6, 1000, 2008}}) {
        SCOPED_TRACE(c.model);
        StartServer(kxc_testing::profile_of(c.family, c.model), c.type);
        TestTileHost host;
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        t->SetBlcLevel(2);
        EXPECT_EQ(t->GetBlcParams().g0, c.g0);
        EXPECT_EQ(t->GetBlcParams().g1, c.g1);
        EXPECT_EQ(t->GetBlcParams().enabled, 1);
        t->SetBlcLevel(0);
        EXPECT_EQ(t->GetBlcParams().enabled, 0);
        host.Group()->DeleteAllChildren();
        server.reset();
    }
}

// What the constructor hands the camera session by the camera server's type: the frame rate of
// [Viewer Framerate] MaxRate, the server's user and password, the model hint "SNC-P5" for types
// 7 to 10 and "AXIS" for 13 and 14; and live JPEG at full size except for types 2, 3 and 12.
TEST_F(Tile, TheSessionTakesRateCredentialsAndModelHintByType) {
    Settings("[Viewer Framerate]\r\nMaxRate=2.5\r\n");
    struct Case {
        uint32_t type;
        const char16_t* hint;
        bool full_size;
    };
    const Case cases[] = {{NVR_CAMSVR_TYPE_KX_R1, u"", true},         {NVR_CAMSVR_TYPE_KXP2, u"", false},
                          {NVR_CAMSVR_TYPE_KXP5, u"", false},         {NVR_CAMSVR_TYPE_KX_R5F, u"", true},
                          {NVR_CAMSVR_TYPE_SNC_DF40N, u"SNC-P5", true}, {NVR_CAMSVR_TYPE_SNC_DF70N, u"SNC-P5", true},
                          {NVR_CAMSVR_TYPE_SNC_P5, u"SNC-P5", true},   {NVR_CAMSVR_TYPE_SNC_DF40P, u"SNC-P5", true},
                          {NVR_CAMSVR_TYPE_KX_R3, u"", true},         {NVR_CAMSVR_TYPE_KXP1, u"", false},
                          {NVR_CAMSVR_TYPE_AXIS_241Q, u"AXIS", true},  {NVR_CAMSVR_TYPE_AXIS_241QA, u"AXIS", true},
                          {NVR_CAMSVR_TYPE_KX_R6, u"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A server nobody answers at: the session keeps what it was given.
        CameraServer server_model(u"cam", u"127.0.0.1", int32_t(c.type));
        server_model.SetPort(wide(std::to_string(platform::testing::free_loopback_port())));
        server_model.SetUser(u"viewer");
        server_model.SetPassword(u"secret");
        Camera cam(u"Lobby", u"", 1, &server_model);
        KXC_CameraMgr sessions;  // one session per row
        TestTileHost host;
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
        VideoInputIcon* t = host.Place(new VideoInputIcon(&host, positions.back().get(), &cam, &sessions));
        KXC_CameraObject* session = t->GetSession();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->GetUser(), u"viewer");
        EXPECT_EQ(session->GetPassword(), u"secret");
        {
            KXC_CameraServerInfo& record = session->record();
            std::lock_guard lock(record.lock);
            EXPECT_EQ(record.frame_rate, 2.5f);
            EXPECT_EQ(Utf8(record.server_model), Utf8(c.hint));
        }
        EXPECT_EQ(t->LiveDecodesFullSize(), c.full_size);
        host.Group()->DeleteAllChildren();
    }
}

// The camera's stored backlight level starts again at 0 with the first tile that shows the
// camera; a second tile of the camera leaves it.
TEST_F(Tile, TheFirstTileOfACameraResetsItsStoredBacklight) {
    TestTileHost host;
    camera = std::make_unique<Camera>(u"Lobby", u"", 1, nullptr);
    Camera other(u"Door", u"", 2, nullptr);
    other.SetBacklightState(3);
    camera->SetBacklightState(3);
    AddTile(host, camera.get());
    EXPECT_EQ(camera->GetBacklightState(), 0);
    EXPECT_EQ(other.GetBacklightState(), 3);
    camera->SetBacklightState(3);
    AddTile(host, camera.get());
    EXPECT_EQ(camera->GetBacklightState(), 3);
    AddTile(host, &other);
    EXPECT_EQ(other.GetBacklightState(), 0);
}

// ShowVideoCaptions off: no caption bar, the video rectangle is the whole tile, and the state
// caption is still drawn, its box reaching the tile's bottom from the font's ascent less 4.
TEST_F(Tile, WithoutCaptionsTheVideoIsTheWholeTileAndStateCaptionsStay) {
    for (const char* shown : {"1", "0"}) {
        SCOPED_TRACE(shown);
        Settings(std::string("[Viewing Screen]\r\nShowVideoCaptions=") + shown + "\r\n");
        const bool captions = std::string(shown) == "1";
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, nullptr);
        EXPECT_EQ(t->VideoRect(), (SaRect{0, 0, 320, captions ? 240 : 257}));
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 1);
        const std::vector<std::string>& calls = dc.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fill 0 240 320 257 #000000"), captions ? 1 : 0);
        std::vector<std::string> texts;
        for (const auto& line : calls)
            if (line.find("Could not connect to camera.") != std::string::npos) texts.push_back(line);
        ASSERT_EQ(texts.size(), 2u);  // the shadow, then the yellow text
        // The recording dc's ascent is 10: the box starts 6 below the tile's top.
        const std::string bottom = captions ? "240" : "257";
        EXPECT_EQ(texts[0].rfind("drawtext 10 7 312 " + std::to_string(std::stoi(bottom) + 1) + " ", 0), 0u) << texts[0];
        EXPECT_EQ(texts[1].rfind("drawtext 9 6 311 " + bottom + " ", 0), 0u) << texts[1];
    }
}

// Placing a tile updates its entry of the viewer's window table.
TEST_F(Tile, PlacementUpdatesTheWindowTable) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    host.tabled.clear();
    t->SetBounds(SaRect{10, 10, 330, 267});
    t->UpdatePlacement();
    EXPECT_EQ(host.tabled, (std::vector<IoPointIcon*>{t}));
}

TEST_F(Tile, ADrawShowsBlackCaptionAndTheEventBar) {
    Settings("[Event Notification]\r\nNotifyOperator3=1\r\n");  // priority 4
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    UpdateLatestEvent update(nullptr, 0, 3, 4, u"");
    t->update(&update);
    host.RunPosted();
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);
    const std::vector<std::string> calls = dc.Calls();
    auto has = [&](const std::string& line) {
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    };
    char bar[64];
    std::snprintf(bar, sizeof bar, "fill 0 0 320 5 #%06x", unsigned(host.EventPriorityColor(4, true)));
    EXPECT_TRUE(has("fill 0 0 320 257 #000000"));  // state 0: black
    EXPECT_TRUE(has(bar));
    EXPECT_TRUE(has("fill 0 240 320 257 #000000"));  // the live caption bar
    bool caption = false;
    for (const auto& c : calls) caption = caption || c.find("Could not connect to camera.") != std::string::npos;
    EXPECT_TRUE(caption);
}

namespace {

// A slate whose caption bar time texts are fixed.
struct FixedTimeHost : TestTileHost {
    void CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) override {
        time = seconds ? u"12:34:56" : u"";
        date = seconds ? u"2026/03/04" : u"";
    }
};

}  // namespace

// The caption bar's texts right to left from 20 points before the right edge (the test dc's text
// is 6 points a character, each text 5 more): the date, the time, then the name cut with an
// ellipsis; while they do not fit, the last is dropped, and a name left alone gets the whole room.
TEST_F(Tile, TheCaptionBarFitsItsTextsDroppingTheLast) {
    const std::string fits = "Lobby", cutsDate = std::string(30, 'N'), alone = std::string(40, 'A');
    struct Case {
        const char* name;
        std::string camera;
        int32_t mode, state;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"recorded", fits, pmForward, kTileRecorded,
         {"fill 0 240 320 257 #c6c6c6", "picture 5 243 471", "drawtext 235 240 300 257 2084 2026/03/04",
          "drawtext 182 240 235 257 2084 12:34:56", "picture 300 244 628", "drawtext 21 240 177 257 34852 Lobby"}},
        {"the date dropped", cutsDate, pmForward, kTileRecorded,
         {"fill 0 240 320 257 #c6c6c6", "picture 5 243 471", "drawtext 247 240 300 257 2084 12:34:56",
          "picture 300 244 628", "drawtext 21 240 242 257 34852 " + cutsDate}},
        {"the name alone", alone, pmForward, kTileRecorded,
         {"fill 0 240 320 257 #c6c6c6", "picture 5 243 471", "picture 300 244 628",
          "drawtext 21 240 300 257 34852 " + alone}},
        {"not set up to record", fits, pmForward, kTileNotSetUpToRecord,
         {"fill 0 240 320 257 #c6c6c6", "picture 5 243 471", "drawtext 21 240 300 257 34852 Lobby"}},
        {"live", fits, pmLive, kTileLive,
         {"fill 0 240 320 257 #000000", "picture 5 243 239", "drawtext 271 240 300 257 2084 Live",
          "picture 300 244 472", "drawtext 21 240 266 257 34852 Lobby"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedTimeHost host;
        host.name = std::u16string(c.camera.begin(), c.camera.end());
        VideoInputIcon* t = AddTile(host, nullptr);
        if (c.mode != pmLive) t->setPlayMode(1772600767, c.mode, 0);
        RecordingDc dc;
        t->DrawCaptionBar(dc, t->GetBounds(), c.state, 1772600767);
        std::vector<std::string> drawn;
        for (const auto& line : dc.Calls())
            if (line.rfind("fill", 0) == 0 || line.rfind("picture", 0) == 0 || line.rfind("drawtext", 0) == 0)
                drawn.push_back(line);
        EXPECT_EQ(drawn, c.lines);
    }
}

namespace {

// ffmpeg's decode of the simulator's clip of a size (the camera makes it with the same
// arguments), as top-down 24-bit BGR pictures, converted with the full-range equations the
// decode module uses.
std::vector<std::vector<uint8_t>> ReferencePictures(int width, int height) {
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(width, height, 10, 3, error);
    if (!clip) {
        ADD_FAILURE() << error;
        return {};
    }
    platform::testing::TempDir dir("mpeg4-reference");
    const auto file = dir.path() / "clip.mp4", raw = dir.path() / "clip.bgr";
    {
        std::ofstream out(file, std::ios::binary);
        for (size_t g = 0; g < clip->groupCount(); ++g) {
            const camsim::Bytes b = g == 0 ? clip->movie(0) : clip->fragment(g);
            out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        }
    }
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() +
                            "' -vf scale=in_range=full:out_range=full -f rawvideo -pix_fmt bgr24 '" + raw.string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::vector<uint8_t>> pictures;
    const size_t n = size_t(width) * size_t(height) * 3;
    for (size_t at = 0; at + n <= all.size(); at += n) pictures.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    return pictures;
}

double BestReferencePsnr(const std::vector<uint8_t>& picture, const std::vector<std::vector<uint8_t>>& reference) {
    double best = 0;
    for (const auto& r : reference)
        if (r.size() == picture.size()) best = std::max(best, jpegtest::psnr(picture.data(), r.data(), r.size()));
    return best;
}

}  // namespace

// Hands `bytes` to the tiles as the camera session does: into the image buffer, then each
// tile's ImageCallback, with feed for the first only.
void Deliver(IB_ImageBuffer& buffer, const std::vector<uint8_t>& bytes, std::initializer_list<VideoInputIcon*> tiles) {
    int32_t slot = -1;
    uint8_t* data = nullptr;
    ASSERT_TRUE(buffer.IB_GetAddImageBuffer(slot, data));
    if (buffer.IB_GetSlotCapacity(slot) < bytes.size()) {
        ASSERT_TRUE(buffer.IB_GrowImageSlot(slot, bytes.size(), false));
        buffer.IB_UnlockImage(slot);
        ASSERT_TRUE(buffer.IB_GetAddImageBuffer(slot, data));
    }
    std::memcpy(data, bytes.data(), bytes.size());
    buffer.IB_CommitImage(slot, bytes.size());
    int32_t feed = 1;
    for (VideoInputIcon* t : tiles) {
        t->ImageCallback(&buffer, 1, feed);
        feed = 0;
    }
}

namespace {

// A window's picture as 32-bit rows, every pixel a marker until something draws there, offered
// to the one tile as its surface; the flushes and what the dc below drew are kept.
struct SurfaceHost : TestTileHost {
    static constexpr uint32_t kMarker = 0x00abcdef;
    static constexpr int kWidth = 400, kHeight = 300;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight, kMarker);
    TileVideoSurface surface;
    std::mutex flushed_mutex;
    std::vector<SaRect> flushed;
    SurfaceHost() {
        surface.bits = reinterpret_cast<uint8_t*>(pixels.data());
        surface.stride = kWidth * 4;
        surface.bounds = SaRect{0, 0, kWidth, kHeight};
    }
    TileVideoSurface* LiveVideoSurface(IoPointIcon*) override { return &surface; }
    void FlushTileRect(const SaRect& rect) override {
        std::lock_guard lock(flushed_mutex);
        flushed.push_back(rect);
    }
    size_t Flushes() {
        std::lock_guard lock(flushed_mutex);
        return flushed.size();
    }
    // Pixels of `area` unlike the frame's picture at 1/2 (at the slate's origin); with
    // `outside_too`, also the pixels elsewhere no longer the marker.
    int Wrong(const std::vector<uint8_t>& frame, const SaRect& area, bool outside_too = true) {
        jpegtest::Image ref;
        jpegtest::DecodeOptions options;
        options.out = jpegtest::DecodeOptions::Out::kBgr;
        options.scale_denom = 2;
        if (!jpegtest::decode(frame, options, &ref)) return -1;
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t p = pixels[size_t(y) * kWidth + size_t(x)];
                if (area.Contains(SaPoint{x, y}))
                    wrong += std::memcmp(&p, ref.pixels.data() + (size_t(y) * size_t(ref.width) + size_t(x)) * 3, 3) != 0;
                else if (outside_too)
                    wrong += p != kMarker;
            }
        return wrong;
    }
};

// A dc that writes its fills and 1:1 copies into the surface host's picture, as the window's dc
// writes the pixels the tile's receiving thread also writes.
class SurfaceDc : public RecordingDc {
  public:
    explicit SurfaceDc(SurfaceHost& host) : host_(host) { SetRecording(false); }
    void FillSolidRect(const SaRect& r, SaColor color) override {
        const SaRect a = r.Intersection(host_.surface.bounds);
        for (int y = a.top; y < a.bottom; ++y)
            for (int x = a.left; x < a.right; ++x) host_.pixels[size_t(y) * SurfaceHost::kWidth + size_t(x)] = color;
    }
    void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) override {
        for (int y = 0; y < from.Height() && to.y + y < SurfaceHost::kHeight; ++y)
            std::memcpy(&host_.pixels[size_t(to.y + y) * SurfaceHost::kWidth + size_t(to.x)],
                        image.bits + (from.top + y) * image.stride + from.left * 4,
                        size_t(std::min(from.Width(), SurfaceHost::kWidth - to.x)) * 4);
    }

  private:
    SurfaceHost& host_;
};

}  // namespace

TEST_F(Tile, ALiveTileWithASurfaceDrawsItsPicturesThereWhileNothingIsOverThem) {
    // The tile's first picture waits for the UI thread's draw; after a draw that left the video
    // area to the picture alone, the receiving thread draws the next one into the surface inside
    // the frame's border and flushes it; anything over the picture at the last draw sends the
    // next picture to a repaint instead, the surface left alone.
    Settings("[Event Notification]\r\nNotifyOperator3=1\r\n");  // priority 4
    const std::vector<uint8_t> first = camsim::jpeg_test_frame(640, 480, 1, 80, nullptr);
    const std::vector<uint8_t> next = camsim::jpeg_test_frame(640, 480, 2, 80, nullptr);
    struct Case {
        const char* what;
        std::function<void(TestTileHost&, VideoInputIcon*)> before_draw;
        bool presented;
        bool repainted = !presented;  // else the frame was dropped
    };
    const Case cases[] = {
        {"the picture alone", [](TestTileHost&, VideoInputIcon*) {}, true},
        {"selected", [](TestTileHost&, VideoInputIcon* t) { t->SetSelected(true); }, false},
        {"an event bar",
         [](TestTileHost& host, VideoInputIcon* t) {
             UpdateLatestEvent update(nullptr, 0, 3, 4, u"");
             t->update(&update);
             host.RunPosted();
         },
         false},
        {"an audio notice's caption", [](TestTileHost&, VideoInputIcon* t) { t->SetAudioNoticeState(23); }, false},
        // The first picture is never drawn: it stays pending and the next frame is dropped.
        {"painting suspended", [](TestTileHost& host, VideoInputIcon*) { host.suspended = true; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceHost host;
        VideoInputIcon* t = AddTile(host, nullptr);
        t->SetConnectionState(IoPointIcon::kConnected);
        IB_ImageBuffer buffer;
        Deliver(buffer, first, {t});
        EXPECT_EQ(host.Repainted().size(), 1u);  // nothing open before a draw
        EXPECT_EQ(host.Flushes(), 0u);
        c.before_draw(host, t);
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 0);
        const size_t repaints = host.Repainted().size();
        Deliver(buffer, next, {t});
        EXPECT_EQ(host.Flushes(), c.presented ? 1u : 0u);
        EXPECT_EQ(host.Repainted().size(), repaints + (c.repainted ? 1u : 0u));
        const SaRect inside{1, 1, 319, 240};  // the video area within the frame's border
        EXPECT_EQ(host.Wrong(next, c.presented ? inside : SaRect{}), 0);
        if (c.presented) {
            EXPECT_EQ(host.flushed[0], (SaRect{0, 0, 320, 240}));
            // The slot is free for the following frame at once.
            Deliver(buffer, first, {t});
            EXPECT_EQ(host.Flushes(), 2u);
            EXPECT_EQ(host.Wrong(first, inside), 0);
        }
    }
}

TEST_F(Tile, TheReceivingThreadsPicturesAndTheUiThreadsDrawsShareTheSurface) {
    // One thread feeds frames while the UI thread draws the tile into the same pixels, turning
    // the event bar on and off; afterwards, with the picture alone again, the receiving thread
    // draws the next picture there whole.
    Settings("[Event Notification]\r\nNotifyOperator3=1\r\n");
    std::vector<std::vector<uint8_t>> stream;
    for (uint32_t i = 0; i < 3; ++i) stream.push_back(camsim::jpeg_test_frame(640, 480, i * 3, 80, nullptr));
    SurfaceHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    t->SetConnectionState(IoPointIcon::kConnected);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        IB_ImageBuffer buffer;
        for (size_t i = 0; !stop.load(); ++i) Deliver(buffer, stream[i % stream.size()], {t});
    });
    SurfaceDc dc(host);
    for (int i = 0; i < 200 || host.Flushes() < 20; ++i) {
        if (i % 50 == 10) {
            UpdateLatestEvent update(nullptr, 0, 3, 4, u"");
            t->update(&update);
        }
        host.Advance(100);  // the blink's phases
        t->Draw(dc, t->GetBounds(), 0);
    }
    stop = true;
    receiver.join();
    host.Advance(70000);  // the blink is over
    t->Draw(dc, t->GetBounds(), 0);
    const size_t flushes = host.Flushes();
    IB_ImageBuffer buffer;
    Deliver(buffer, stream[1], {t});
    EXPECT_EQ(host.Flushes(), flushes + 1);
    EXPECT_EQ(host.Wrong(stream[1], SaRect{1, 1, 319, 240}, /*outside_too=*/false), 0);
}

TEST_F(Tile, TwoMpeg4TilesOfOneCameraShowTheOneFedStreamAndStopAlone) {
    NVR_REQUIRE_TOOL("ffmpeg");
    // Without the load control: the module skips the predicted pictures of a whole group while
    // any processor is fully busy, which on a loaded machine leaves one picture a second.
    Settings("[MPEG-4]\r\nMaxReceiveNumber=1\r\n[Viewer Framerate]\r\nAutoAdjustment=0\r\n");
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed(ui);
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(320, 240, 10, 3, error);
    ASSERT_TRUE(clip) << error;
    TestTileHost host;
    VideoInputIcon* a = AddTile(host, nullptr);
    VideoInputIcon* b = AddTile(host, nullptr);
    ASSERT_TRUE(a->Mpeg4().IsLoaded()) << a->Mpeg4().LoadError();
    for (VideoInputIcon* t : {a, b}) t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    Deliver(buffer, clip->movie(0), {a, b});
    Deliver(buffer, clip->fragment(1), {a, b});
    // Both tiles show pictures of the one stream the first tile fed.
    ASSERT_TRUE(WaitUntil(host, [&] {
        return a->Mpeg4Live().shown_pictures() > 2 && b->Mpeg4Live().shown_pictures() > 2;
    }));
    // Each tile's picture and what its draw does, taken while both play.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<std::string>> draws;
    for (VideoInputIcon* t : {a, b}) {
        EXPECT_TRUE(t->IsLiveMpeg4());
        EXPECT_EQ(t->GetState(), kTileLive);
        std::vector<uint8_t> bgr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(t->Mpeg4().CopyPicture(bgr, w, h));
        pictures.push_back(std::move(bgr));
        RecordingDc dc(SaRect{0, 0, 2000, 2000});
        t->Draw(dc, t->GetBounds(), 1);
        draws.push_back(dc.Calls());
    }
    // The second tile's stop returns and the first plays on, fed by itself alone (the next
    // fragment follows at once, as a camera's does).
    b->Mpeg4Live().Stop();
    EXPECT_FALSE(b->Mpeg4Live().Running());
    const uint64_t before = a->Mpeg4Live().shown_pictures();
    Deliver(buffer, clip->fragment(2), {a});
    ASSERT_TRUE(WaitUntil(host, [&] { return a->Mpeg4Live().shown_pictures() > before + 2; }));

    const auto reference = ReferencePictures(320, 240);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GE(BestReferencePsnr(pictures[i], reference), 38.0) << i;
        // The MPEG-4 picture in the video rectangle: copied at exactly its size, else stretched.
        const SaRect v = (i == 0 ? a : b)->VideoRect();
        const std::string drawn = v.Width() == 320 && v.Height() == 240
                                      ? "blit " + std::to_string(v.left) + " " + std::to_string(v.top) + " from 0 0 320 240"
                                      : "stretch " + SaRectText(v) + " from 0 0 320 240";
        EXPECT_NE(std::find(draws[i].begin(), draws[i].end(), drawn), draws[i].end()) << drawn;
    }

    // The MPEG-4 tile limit: one allowed, so switching another tile (another camera, or the same
    // camera) asks with message 555, and No keeps the choice; with 0 (no limit) nothing is asked
    // and the tiles switch.
    VideoInputIcon* c = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_DEFAULT);
    struct Limit {
        int32_t max_receive;
        bool asks;
    };
    for (const Limit& l : {Limit{1, true}, Limit{0, false}}) {
        SCOPED_TRACE(l.max_receive);
        settings->MaxReceiveNumber = l.max_receive;
        const size_t asked = ui.boxes().size();
        if (l.asks) {
            ui.answer_next(platform::ui::IDNO);
            ui.answer_next(platform::ui::IDNO);
        }
        for (VideoInputIcon* t : {c, b}) {
            const int32_t before = t->GetVideoSize();
            EXPECT_EQ(t->SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4), !l.asks);
            EXPECT_EQ(t->GetVideoSize(), l.asks ? before : NVR_IMAGE_CHOICE_MPEG4);
        }
        const auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), asked + (l.asks ? 2u : 0u));
        for (size_t i = asked; i < boxes.size(); ++i) {
            EXPECT_NE(boxes[i].text.find(u"exceeds 1."), std::u16string::npos);
            EXPECT_EQ(boxes[i].style & platform::ui::MB_TYPEMASK, platform::ui::MB_YESNO);
        }
    }

    // The 4-byte end signal of a broken or ended stream gives state 19, and MPEG-4 data in that
    // state opens nothing.
    Deliver(buffer, {0, 0, 0, 0}, {a});
    EXPECT_EQ(a->GetState(), kTileNoMemory);
    a->Mpeg4Live().Stop();
    Deliver(buffer, clip->movie(0), {a});
    EXPECT_FALSE(a->Mpeg4Live().Running());
    EXPECT_EQ(a->GetState(), kTileNoMemory);
}

// Live MPEG-4 data reaching tiles without the decode module (the session's stream was MPEG-4
// already): both tiles leave their live JPEG picture for "not connected", no decoder thread
// starts, and only the feeding tile turns to the camera's default image.
TEST_F(Tile, LiveMpeg4DataWithoutTheModuleTurnsTheFeedingTileToTheDefaultImage) {
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(160, 120, 10, 1, error);
    ASSERT_TRUE(clip) << error;
    const ScopedDecodeModule decode_module("NoSuchDecoderModule.dll");
    TestTileHost host;
    VideoInputIcon* a = AddTile(host, nullptr, NVR_IMAGE_CHOICE_MPEG4);
    VideoInputIcon* b = AddTile(host, nullptr, NVR_IMAGE_CHOICE_MPEG4);
    ASSERT_FALSE(a->Mpeg4().IsLoaded());
    IB_ImageBuffer buffer;
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    for (VideoInputIcon* t : {a, b}) t->SetConnectionState(IoPointIcon::kConnected);
    Deliver(buffer, jpegtest::compress(o, jpegtest::camera_scene(320, 240)), {a, b});
    for (VideoInputIcon* t : {a, b}) ASSERT_EQ(t->GetState(), kTileLive);

    Deliver(buffer, clip->movie(0), {a, b});
    for (VideoInputIcon* t : {a, b}) {
        EXPECT_TRUE(t->IsLiveMpeg4());
        EXPECT_FALSE(t->Mpeg4Live().Running());
        EXPECT_EQ(t->GetState(), kTileNotConnected);
    }
    host.RunPosted();
    EXPECT_EQ(a->GetVideoSize(), NVR_IMAGE_CHOICE_DEFAULT);
    EXPECT_EQ(b->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
}

// Live and recorded pictures never decode at once on a tile: recorded data ends a running live
// MPEG-4 decode thread, and a live picture ends a running recorded one.
TEST_F(Tile, EachRoadsDataEndsTheOtherRoadsDecodeThread) {
    NVR_REQUIRE_TOOL("ffmpeg");
    Settings("[MPEG-4]\r\nMaxReceiveNumber=1\r\n[Viewer Framerate]\r\nAutoAdjustment=0\r\n");
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(320, 240, 10, 3, error);
    ASSERT_TRUE(clip) << error;
    const auto recorded = RecordedElementaryStream(320, 240, 4);
    ASSERT_GE(recorded.size(), 2u);
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    ASSERT_TRUE(t->Mpeg4().IsLoaded()) << t->Mpeg4().LoadError();
    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    auto feedRecorded = [&] {
        for (size_t i = 0; i < 2; ++i)
            ASSERT_EQ(t->RecordedRoad().OnVideoData(VSP_TimeStamp{1'900'000'000, uint16_t(i * 100)}, 0,
                                                    recorded[i].data(), uint32_t(recorded[i].size())),
                      1);
    };

    Deliver(buffer, clip->movie(0), {t});
    Deliver(buffer, clip->fragment(1), {t});
    ASSERT_TRUE(WaitUntil(host, [&] { return t->Mpeg4Live().shown_pictures() > 0; }));
    ASSERT_TRUE(t->Mpeg4Live().Running());
    feedRecorded();
    EXPECT_FALSE(t->Mpeg4Live().Running());
    ASSERT_TRUE(t->RecordedRoad().DecodeThreadRunning());

    // The live stream starts again (as after a return to live): its first data ends the
    // recorded thread, and live pictures play on.
    const uint64_t before = t->Mpeg4Live().shown_pictures();
    Deliver(buffer, clip->movie(0), {t});
    EXPECT_FALSE(t->RecordedRoad().DecodeThreadRunning());
    Deliver(buffer, clip->fragment(1), {t});
    EXPECT_TRUE(WaitUntil(host, [&] { return t->Mpeg4Live().shown_pictures() > before; }));
    t->Shutdown();
}

// Drags over a tile holding the right, through the slate as a window feeds it: the pointer shows
// the zone's cursor (over a dome the arrow outside the zoom band), the press starts the zone's
// move at the camera (a dome's pan too), moves outside keep it, the release stops it; a right
// taken away mid-drag ends the held move with the stop sent to the camera, and nothing renews the
// right afterwards.
TEST_F(Tile, DragsSteerTheCameraUntilTheReleaseOrTheRightGoes) {
    struct Family {
        camsim::Family family;
        const char* model;  // the camera server's model, as the camera names it
        NvrCamsvrType type;
        bool dome;
        const char *form, *renewal;  // the move request's form, the right's request
    };
    for (const Family& f :
         {Family{camsim::Family::Classic, "KX-C", NVR_CAMSVR_TYPE_KX_R1, false, "OperateCameraEx?",
                 "GetCameraControl"},
          Family{camsim::Family::Classic, "KX-R5Fi", NVR_CAMSVR_TYPE_KX_R5F, true, "OperateCameraEx?",
                 "GetCameraControl"},
          Family{camsim::Family::KxR6, "KX-R6", NVR_CAMSVR_TYPE_KX_R6, false, "control.cgi?", "claim.cgi"}}) {
        const bool classic = f.family == camsim::Family::Classic;
        const std::string right = classic ? "pan_tilt=right" : "pan=right";
        const std::string pan_stop = classic ? "pan_tilt=stop" : "pan=stop";
        SCOPED_TRACE(f.model);
        camsim::ServerProfile profile = kxc_testing::profile_of(f.family, f.model);
        profile.controlPolicy = camsim::ControlPolicy::Wait;
        StartServer(std::move(profile), f.type);
        TestTileHost host;
        FakeWindow window(nullptr, SaRect{0, 0, 700, 600}, &host);
        VideoInputIcon* t = AddTile(host, camera.get());
        ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileLive; }));
        t->UpdateOverlayRect();
        t->OnClick();
        ASSERT_TRUE(WaitUntil(host, [&] { return t->IsControlHeld() && t->IsOverlayActive(); }));
        EXPECT_EQ(t->IsDomeModel(), f.dome);
        // The first press selects the tile (SelectCameraFirst); it moves nothing.
        const SaPoint right_of_centre{280, 120}, tele{160, 100}, outside{600, 500};
        size_t from = server->observation().requests().size();
        window.Move(right_of_centre);
        EXPECT_EQ(window.Cursor(), (SaCursorSpec{false, 30003}));  // not yet selected
        window.Press(right_of_centre);
        window.Release(right_of_centre);
        ASSERT_TRUE(t->IsSelected());
        EXPECT_FALSE(t->IsHeld());
        window.Move(right_of_centre);
        EXPECT_EQ(window.Cursor(), (f.dome ? SaCursorSpec{true, SA_IDC_ARROW} : SaCursorSpec{false, 190}));
        window.Move(tele);
        EXPECT_EQ(window.Cursor(), (SaCursorSpec{false, 192}));
        // The caption bar below the 240-point video: the arrow over its status icon, the tile's
        // own (move) cursor beside it.
        const SaPoint status_icon{5 + 5, 240 + 3 + 5}, bar{200, 248};
        window.Move(status_icon);
        EXPECT_EQ(window.Cursor(), (SaCursorSpec{true, SA_IDC_ARROW}));
        window.Move(bar);
        EXPECT_EQ(window.Cursor(), (SaCursorSpec{false, SA_CURSOR_MOVE}));

        // Requests from `from` on whose target holds `what` (and `part`).
        const auto sent = [&](const std::string& what, const std::string& part) {
            const auto all = server->observation().requests();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].target.find(what) != std::string::npos && all[i].target.find(part) != std::string::npos)
                    return true;
            return false;
        };
        struct Drag {
            SaPoint at;
            std::string move, stop;
        };
        for (const Drag& d : {Drag{right_of_centre, right, pan_stop}, Drag{tele, "zoom=tele", "zoom=stop"}}) {
            SCOPED_TRACE(d.move);
            from = server->observation().requests().size();
            window.Move(d.at);
            window.Press(d.at);
            EXPECT_TRUE(window.Captured());
            ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, d.move); }));
            window.Move(outside);  // the drag keeps its move
            EXPECT_TRUE(t->IsHeld());
            window.Release(outside);
            EXPECT_FALSE(window.Captured());
            EXPECT_FALSE(t->IsHeld());
            ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, d.stop); }));
        }
        // A right press while the left button holds a move stops it at once.
        from = server->observation().requests().size();
        window.Move(right_of_centre);
        window.Press(right_of_centre);
        ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, right); }));
        from = server->observation().requests().size();
        window.RightPress(right_of_centre);
        EXPECT_FALSE(t->IsHeld());
        ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, pan_stop); }));
        window.Release(right_of_centre);
        EXPECT_FALSE(window.Captured());

        // The right taken away mid-drag: the held move ends and nothing renews the right. (On
        // the KX-R6 the session may drop the camera's report of a steal that comes within its
        // own claim's echo window, so the steal is driven on the classic camera; once is enough.)
        if (!classic || f.dome) {
            window.Release(right_of_centre);
            host.Group()->DeleteAllChildren();
            continue;
        }
        from = server->observation().requests().size();
        window.Move(right_of_centre);
        window.Press(right_of_centre);
        ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, right); }));
        from = server->observation().requests().size();
        server->takeControlAsOther();
        // The move the tile started is stopped at the camera although the right has gone.
        ASSERT_TRUE(WaitUntil(host, [&] { return !t->IsControlHeld() && !t->IsHeld(); })) << t->GetState();
        EXPECT_FALSE(t->IsOverlayActive());
        ASSERT_TRUE(WaitUntil(host, [&] { return sent(f.form, pan_stop); }));
        // Waits are scaled (a second is 50 ms): this is twenty repeat intervals; from the steal
        // on, the camera's log shows no claim of the right (the refused stop claims nothing).
        std::this_thread::sleep_for(1s);
        host.RunPosted();
        EXPECT_FALSE(sent(f.renewal, "")) << "the right was renewed after the stop";
        window.Release(right_of_centre);
        EXPECT_FALSE(window.Captured());
        host.Group()->DeleteAllChildren();
    }
}

// The menu opened on the caption bar's status icon, through the window: without the right its
// camera commands send nothing; "Raw" sizes the tile to the picture's width x 3/4.
TEST_F(Tile, MenuCommandsNeedTheRightAndRawTakesThePictureWidth) {
    Settings("[Camera Server]\r\nPollCameraMode=1\r\n");
    StartCamera();
    TestTileHost host;
    FakeWindow window(nullptr, SaRect{0, 0, 900, 700}, &host);
    VideoInputIcon* t = AddTile(host, camera.get());
    // Live, with a picture drawn (a draw takes the pending picture in).
    RecordingDc dc;
    ASSERT_TRUE(WaitUntil(host, [&] {
        t->Draw(dc, t->GetBounds(), 0);
        return t->GetState() == kTileLive && t->Frames().HasPicture();
    }));
    const int32_t width = t->Frames().GetPictureWidth();
    ASSERT_GT(width, 0);
    const SaPoint status_icon{5 + 5, 240 + 3 + 5};  // in the caption bar below the 240-point video
    // Chooses the entry with `text` (searching the submenus).
    std::function<int32_t(PlatformMenu&, const std::u16string&)> find = [&](PlatformMenu& m, const std::u16string& text) {
        for (const PlatformMenuEntry& e : m.Entries()) {
            if (e.popup) {
                if (int32_t id = find(*e.popup, text)) return id;
            } else if (e.text == text && !(e.flags & SA_MF_GRAYED)) {
                return e.id;
            }
        }
        return 0;
    };
    std::u16string choice;
    window.SetMenuChooser([&](SaMenu& menu) { return find(menu.GetPlatformMenu(), choice); });

    // Without the right none of the commands that need it reaches the camera or the control
    // window. The commands run on this thread (a setting the session posts is waited for). With
    // the status polling off the session still reads on its own now and then (the camera's
    // information again, its information stream): those reads are left out, any other request
    // from the mark on fails.
    std::vector<std::string> heard;
    VideoTileWindows hooks;
    hooks.backlight_changed = [&](VideoInputIcon*, int32_t level) {
        heard.push_back("backlight " + std::to_string(level));
    };
    hooks.output_changed = [&](VideoInputIcon*, int32_t output, bool on) {
        heard.push_back("output " + std::to_string(output) + (on ? " on" : " off"));
    };
    VideoInputIcon::SetWindows(hooks);
    struct Unhook {
        ~Unhook() { VideoInputIcon::SetWindows({}); }
    } unhook;
    std::vector<int32_t> gated = {kCmdReleaseControl, kCmdNightOff,   kCmdNightIrOff, kCmdNightIrOn,
                                  kCmdPresetFirst,    kCmdPresetLast, kCmdCameraReset};
    for (int32_t id = kCmdExposureFirst; id <= kCmdExposureLast; ++id) gated.push_back(id);
    for (int32_t id = kCmdOutputFirst; id <= kCmdOutputLast; ++id) gated.push_back(id);
    for (int32_t id : gated) {
        SCOPED_TRACE(id);
        const size_t from = server->observation().requests().size();
        t->OnMenuCommand(id);
        EXPECT_TRUE(t->WaitCommandsDone());
        std::string sent;
        const auto all = server->observation().requests();
        for (size_t i = from; i < all.size(); ++i) {
            const std::string& r = all[i].target;
            const bool own_read = r.find("/GetCameraInfo?") != r.npos ||
                                  (r.find("/info.cgi?") != r.npos && r.find("type=stream") != r.npos);
            if (!own_read) sent += r + " [" + all[i].moonfieldStatus + "]\n";
        }
        EXPECT_EQ(sent, "");
        EXPECT_TRUE(heard.empty()) << heard.front();
        heard.clear();
    }

    // "Raw": the picture's width as shown and three quarters of it.
    choice = u"Raw";
    window.Press(status_icon);
    window.Release(status_icon);
    EXPECT_EQ(window.MenusTracked(), 1);
    EXPECT_TRUE(t->IsSelected());
    EXPECT_EQ(t->GetBounds().Width(), width);
    EXPECT_EQ(t->GetBounds().Height(), width * 3 / 4);
}

// A right press on a tile, as the slate window passes it on, opens the tile's menu; with Shift
// the full one ("Camera Reset" for a camera that can be reset). The entry chosen runs the tile's
// command: "Small" sizes the tile, "Close Window" takes it off the slate.
TEST_F(Tile, ARightPressOpensTheTilesMenuAndShiftTheFullOne) {
    StartServer(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"), NVR_CAMSVR_TYPE_KX_R3);
    TestTileHost host;
    FakeWindow window(nullptr, SaRect{0, 0, 900, 700}, &host);
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    ASSERT_TRUE(WaitUntil(host, [&] { return t->CanResetCamera(); }));
    std::function<int32_t(PlatformMenu&, const std::u16string&)> find = [&](PlatformMenu& m,
                                                                            const std::u16string& text) {
        for (const PlatformMenuEntry& e : m.Entries()) {
            if (e.popup) {
                if (int32_t id = find(*e.popup, text)) return id;
            } else if (e.text == text && !(e.flags & SA_MF_GRAYED)) {
                return e.id;
            }
        }
        return 0;
    };
    std::vector<std::u16string> shown;  // the top entries of the menu opened last
    std::u16string choice;
    window.SetMenuChooser([&](SaMenu& menu) {
        shown.clear();
        for (const PlatformMenuEntry& e : menu.GetPlatformMenu().Entries()) shown.push_back(e.text);
        return find(menu.GetPlatformMenu(), choice);
    });
    auto offered = [&](const char16_t* text) {
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    };
    const SaPoint inside{60, 50};

    window.RightPress(inside);
    ASSERT_EQ(window.MenusTracked(), 1);
    EXPECT_TRUE(offered(u"Get Camera Control"));
    EXPECT_TRUE(offered(u"Close Window"));
    EXPECT_FALSE(offered(u"Camera Reset"));
    EXPECT_EQ(t->GetBounds().Width(), 320);  // nothing chosen

    window.RightPress(inside, SA_MK_SHIFT);
    ASSERT_EQ(window.MenusTracked(), 2);
    EXPECT_TRUE(offered(u"Camera Reset"));
    EXPECT_TRUE(offered(u"Close Window"));

    choice = u"Small";
    window.RightPress(inside);
    ASSERT_EQ(window.MenusTracked(), 3);
    EXPECT_EQ(t->GetBounds().Width(), 160);

    choice = u"Close Window";
    window.RightPress(inside);
    ASSERT_EQ(window.MenusTracked(), 4);
    EXPECT_EQ(host.Group()->ChildCount(), 0u);
    // The slate keeps nothing of the tile: a press where it was opens the slate's own menu.
    choice.clear();
    shown.clear();
    window.RightPress(inside);
    EXPECT_FALSE(offered(u"Close Window"));
}

// With the right held, the camera commands chosen from the tile's full menu reach the camera: a
// preset moves there with its backlight, which the control window is told (6 on, 4 off); the
// three night modes write the night mode and the IR light; an exposure level goes out as the
// model's brightness; "Camera Reset" resets the platform and "Release Camera Control" gives the
// right back. Each family's steps run in order on one tile (the night-mode entries that can be
// chosen follow the mode the one before set).
TEST_F(Tile, CameraCommandsWithTheRightReachTheCamera) {
    struct Step {
        const char* choice;             // "Submenu/Entry" or "Entry" of the full menu
        std::vector<std::string> sent;  // each a part of some request from the choice on
        const char* heard;              // what the control window was told
    };
    struct Family {
        camsim::Family family;
        const char* model;
        NvrCamsvrType type;
        std::vector<Step> steps;
    };
    const Family families[] = {
        {camsim::Family::Classic,
         "KX-R5i",
         NVR_CAMSVR_TYPE_KX_R5,
         {{"Preset Camera Angles/Gate",
           {"OperateCamera?", "pan=2000&tilt=100&zoom=200", "OperateCameraEx?", "b=288"},
           "backlight 4"},
          {"Preset Camera Angles/Door", {"pan=1000&tilt=-500&zoom=300", "b=576"}, "backlight 6"},
          {"Night mode/Enabled, IR light off",
           {"NightMode?", "night_mode=ON", "IrLight?ir_id=1&status=OFF"},
           ""},
          {"Night mode/Enabled, IR light on", {"night_mode=ON", "IrLight?ir_id=1&status=ON"}, ""},
          {"Night mode/Disabled", {"night_mode=OFF", "IrLight?ir_id=1&status=OFF"}, ""},
          {"Exposure Compensation/High", {"OperateCameraEx?", "b=720"}, "backlight 7"}}},
        {camsim::Family::KxR3,
         "KX-R3",
         NVR_CAMSVR_TYPE_KX_R3,
         {{"Exposure Compensation/Low", {"OperateCameraEx?", "b=432"}, "backlight 5"},
          {"Camera Reset", {"PlatformReset?camera_id=1"}, ""}}},
        {camsim::Family::KxR6,
         "KX-R6",
         NVR_CAMSVR_TYPE_KX_R6,
         {{"Exposure Compensation/+2", {"control.cgi?", "ae.brightness=4"}, "backlight 6"},
          {"Release Camera Control", {"yield.cgi?"}, ""}}},
    };
    std::vector<std::string> heard;
    VideoTileWindows hooks;
    hooks.backlight_changed = [&](VideoInputIcon*, int32_t level) {
        heard.push_back("backlight " + std::to_string(level));
    };
    VideoInputIcon::SetWindows(hooks);
    struct Unhook {
        ~Unhook() { VideoInputIcon::SetWindows({}); }
    } unhook;
    // The enabled entry at `path` ("Submenu/Entry") of a menu, 0 when there is none.
    std::function<int32_t(PlatformMenu&, const std::u16string&)> find = [&](PlatformMenu& m,
                                                                            const std::u16string& path) {
        const size_t slash = path.find(u'/');
        for (const PlatformMenuEntry& e : m.Entries()) {
            if (e.text != path.substr(0, slash) || (e.flags & SA_MF_GRAYED)) continue;
            if (slash == std::u16string::npos) return e.popup ? 0 : e.id;
            return e.popup ? find(*e.popup, path.substr(slash + 1)) : 0;
        }
        return 0;
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.model);
        camsim::ServerProfile profile = kxc_testing::profile_of(f.family, f.model);
        profile.presets = {{"Gate", 2000, 100, 200, 7, false}, {"Door", 1000, -500, 300, 2, true}};
        StartServer(std::move(profile), f.type);
        TestTileHost host;
        FakeWindow window(nullptr, SaRect{0, 0, 900, 700}, &host);
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        t->OnMenuCommand(kCmdGetControl);
        ASSERT_TRUE(WaitUntil(host, [&] { return t->IsControlHeld(); }));
        std::u16string choice;
        int32_t chosen = 0;
        window.SetMenuChooser([&](SaMenu& menu) { return chosen = find(menu.GetPlatformMenu(), choice); });
        for (const Step& step : f.steps) {
            SCOPED_TRACE(step.choice);
            heard.clear();
            const size_t from = server->observation().requests().size();
            const auto sent = [&](const std::string& part) {
                const auto all = server->observation().requests();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].target.find(part) != std::string::npos) return true;
                return false;
            };
            choice = platform::text::utf8_to_utf16(step.choice);
            window.RightPress({60, 50}, SA_MK_SHIFT);
            ASSERT_NE(chosen, 0) << "not offered";
            EXPECT_TRUE(t->WaitCommandsDone());
            for (const std::string& part : step.sent)
                EXPECT_TRUE(WaitUntil(host, [&] { return sent(part); }))
                    << part << "\n"
                    << kxc_testing::joined(kxc_testing::requests_since(*server, from));
            std::string told;
            for (const std::string& h : heard) told += (told.empty() ? "" : ", ") + h;
            EXPECT_EQ(told, step.heard);
        }
        // The camera's answer to the release takes the right from the tile.
        if (f.family == camsim::Family::KxR6) {
            EXPECT_TRUE(WaitUntil(host, [&] { return !t->IsControlHeld(); }));
        }
        host.Group()->DeleteAllChildren();
        server.reset();
    }
}

// The display sizes a tile offers follow the kind of the layout its host shows (and a custom
// grid's cell width); "Raw" wants a free or kind-1 layout and a picture.
TEST_F(Tile, DisplaySizesFollowTheHostsLayoutKind) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    const auto sizes = [&] {
        std::string enabled;
        for (const TileMenuItem& item : BuildTileMenu(t->MenuFacts(true)))
            if (item.text == u"Video Display Size")
                for (const TileMenuItem& size : item.items) enabled += size.enabled ? '1' : '0';
        return enabled;
    };
    EXPECT_EQ(sizes(), "1110") << "no picture: no raw size";
    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    Deliver(buffer, jpegtest::compress(o, jpegtest::camera_scene(320, 240)), {t});
    ASSERT_TRUE(WaitUntil(host, [&] {
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 1);
        return t->Frames().HasPicture();
    }));
    struct Case {
        int32_t kind, cell;
        const char* small_medium_large_raw;
    };
    const Case cases[] = {{0, 0, "1111"},   {1, 0, "1111"},   {2, 0, "1110"},   {3, 0, "0110"},
                          {4, 0, "0010"},   {5, 160, "1110"}, {5, 161, "0110"}, {5, 320, "0110"},
                          {5, 321, "0010"}, {5, 640, "0010"}, {5, 641, "0000"}};
    for (const Case& c : cases) {
        host.layout_kind = c.kind;
        host.cell_width = c.cell;
        EXPECT_EQ(sizes(), c.small_medium_large_raw) << c.kind << " " << c.cell;
    }
}

// "Admin Viewer" by the camera type the session reads from the server's model: the older maker
// models start the registered administration viewer (a stub here, recording the argv it was
// started with), type 11 the external viewer of the registered folder (audio switches by the
// configured server type), type 15 the camera's root page, Sony models their operation page in
// the desktop's language at priority 0 (then 25), the Axis types 13 and 14 their home page. No
// command line reaches the log.
TEST_F(Tile, TheAdminViewerCommandGoesByTheCamerasType) {
    LogCapture log(5);
    platform::testing::ScopedEnv registry("HALVI_REGISTRY", (dir.path() / "registry").c_str());
    const std::filesystem::path tools = dir.path() / "tools", argv_file = dir.path() / "argv.txt";
    // A stub program that writes its arguments, one a line, then renames the file whole.
    const auto stub = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream f(path);
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << argv_file.string() << ".part'\nmv '" << argv_file.string()
          << ".part' '" << argv_file.string() << "'\n";
        f.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const auto set = [](const char16_t* key_path, const char* name, const std::string& value) {
        platform::registry::Key key;
        ASSERT_FALSE(platform::registry::Key::create(platform::registry::Root::machine(),
                                                     platform::text::utf16_to_utf8(key_path), key));
        ASSERT_FALSE(key.set(name, platform::registry::Value::sz(value)));
    };
    set(kPelorinToolsKey, "DestPath", tools.string());
    set(kPelorinToolsKey, "Version", "2.0");
    stub(tools / "SuiteLauncher" / "2.0" / "kxalv");
    const std::filesystem::path watchdesk = dir.path() / "watchdesk";
    set(kWatchDeskUninstallKey, "InstallLocation", watchdesk.string());
    stub(watchdesk / "WatchDesk.exe");

    std::vector<std::u16string> urls;
    TileLaunchers& launch = TileLaunch();
    const TileLaunchers saved = launch;
    launch.open_url = [&](const std::u16string& url) {
        urls.push_back(url);
        return true;
    };
    struct Restore {
        TileLaunchers& launch;
        TileLaunchers saved;
        ~Restore() { launch = saved; }
    } restore{launch, saved};

    using F = camsim::Family;
    struct Case {
        F family;
        const char* model;
        int32_t server_type;  // the configured camera server type
        const char* lang;     // the desktop's LANG
        // "argv" with {h} the host, {p} the port, {v} {c} the server's video and control ports;
        // or the URL opened
        std::string argv, url;
    };
    const Case cases[] = {
        {F::Classic, "KX-R1", NVR_CAMSVR_TYPE_KX_R1, "en_US.UTF-8",
         "-vh{h}\n-vp{v}\n-ch{h}\n-cp{c}\n-ah{h}\n-ap{p}\n-useradmin\n-pwh1e1d1c\n", ""},
        {F::KxR3, "KX-R3", NVR_CAMSVR_TYPE_KX_R3, "en_US.UTF-8",
         "-hh{h}\n-hp{p}\n-ah{h}\n-ap{p}\n-useradmin\n-pwh1e1d1c\n", ""},
        {F::KxR3, "KX-R3", NVR_CAMSVR_TYPE_KX_R1, "en_US.UTF-8", "-hh{h}\n-hp{p}\n-useradmin\n-pwh1e1d1c\n",
         ""},
        {F::KxR6, "KX-R6", NVR_CAMSVR_TYPE_KX_R6, "en_US.UTF-8", "", "http://{h}:{p}/"},
        {F::Sony, "SNC-P5", NVR_CAMSVR_TYPE_SNC_P5, "en_US.UTF-8", "", "http://{h}:{p}/en/OpsPage.html"},
        {F::Sony, "SNC-P5", NVR_CAMSVR_TYPE_SNC_P5, "ja_JP.UTF-8", "", "http://{h}:{p}/ja/OpsPage.html"},
        {F::Sony, "SNC-P5", NVR_CAMSVR_TYPE_SNC_P5, "de_DE.UTF-8", "", "http://{h}:{p}/de/OpsPage.html"},
        {F::Axis, "AXIS 241Q", NVR_CAMSVR_TYPE_AXIS_241Q, "de_DE.UTF-8", "", "http://{h}:{p}"},
        {F::Axis, "AXIS 241QA", NVR_CAMSVR_TYPE_AXIS_241QA, "ja_JP.UTF-8", "", "http://{h}:{p}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.server_type) + " " + c.lang);
        platform::testing::ScopedEnv lc_all("LC_ALL", nullptr);
        platform::testing::ScopedEnv lc_messages("LC_MESSAGES", nullptr);
        platform::testing::ScopedEnv lang("LANG", c.lang);
        std::filesystem::remove(argv_file);
        urls.clear();
        server = std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(c.family, c.model));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        model = std::make_unique<CameraServer>(u"cam", wide(server->address()), c.server_type);
        model->SetPort(wide(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        camera = std::make_unique<Camera>(u"Lobby", u"", 1, model.get());
        // The model text the shell passes for servers that do not name themselves.
        nvr_CameraControlClient hint(30, 10, 20, &mgr);
        hint.Connect(model->GetHost(), model->GetPort(), 1);
        ASSERT_NE(hint.GetSession(), nullptr);
        if (c.family == F::Sony || c.family == F::Axis) hint.GetSession()->SetModelHint(wide(c.model));
        TestTileHost host;
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        model->SetPassword(u"abc");  // signed in: the command lines carry the configured password
        std::u16string video, control;
        t->GetSession()->GetServerPorts(video, control);
        const auto fill = [&](std::string text) {
            const std::pair<std::string, std::string> keys[] = {
                {"{h}", server->address()}, {"{p}", std::to_string(server->port())},
                {"{v}", platform::text::utf16_to_utf8(video)}, {"{c}", platform::text::utf16_to_utf8(control)}};
            for (const auto& [key, value] : keys)
                for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
            return text;
        };
        t->OnMenuCommand(kCmdAdminViewer);
        if (!c.argv.empty()) {
            const auto end = std::chrono::steady_clock::now() + kArrives;
            while (!std::filesystem::exists(argv_file) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(platform::testing::read_text(argv_file.string()), fill(c.argv));
            EXPECT_TRUE(urls.empty());
        } else {
            ASSERT_EQ(urls.size(), 1u);
            EXPECT_EQ(platform::text::utf16_to_utf8(urls[0]), fill(c.url));
            EXPECT_FALSE(std::filesystem::exists(argv_file));
        }
        if (c.family == F::Sony) {
            EXPECT_EQ(t->GetSession()->GetPriority(), 25);
        }
        if (c.family == F::Axis) {  // the camera types 13 and 14
            EXPECT_EQ(KXC_CameraTypeOfServer(t->GetSession()->record(), true),
                      c.server_type == NVR_CAMSVR_TYPE_AXIS_241Q ? KXC_CameraType::AXIS_241Q
                                                                 : KXC_CameraType::AXIS_241QA);
        }
        hint.Disconnect();
        host.Group()->DeleteAllChildren();
        server.reset();
    }
    const std::string logged = log.text();
    EXPECT_FALSE(logged.empty());  // the sessions did log
    EXPECT_EQ(logged.find("-pwh"), std::string::npos);
    EXPECT_EQ(logged.find("kxalv"), std::string::npos);
    EXPECT_EQ(logged.find("WatchDesk"), std::string::npos);
}

// Selecting a tile gives it the first selected tile's play mode and time; a paused first tile
// sends every tile of the slate to forward play at its time first.
TEST_F(Tile, SelectionTakesTheFirstSelectedTilesPlayMode) {
    struct Case {
        int32_t first_mode;
        int32_t taken;  // the mode both tiles play afterwards
    };
    const Case cases[] = {{pmPaused, pmForward}, {pmRewind, pmRewind}, {pmFastForward, pmFastForward}};
    const int64_t late = (int64_t(1) << 31) + 3600;  // past January 2038
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_mode);
        TestTileHost host;
        VideoInputIcon* first = AddTile(host, nullptr);
        VideoInputIcon* other = AddTile(host, nullptr);
        first->setPlayMode(late, pmForward, 0);
        first->setPlayMode(late, c.first_mode, 0);
        ASSERT_EQ(first->GetPlayMode(), c.first_mode);
        first->SetSelected(true);
        other->SetSelected(true);
        int64_t time = 0;
        int32_t mode = -1;
        for (VideoInputIcon* tile : {first, other}) {
            tile->GetCurrentTime(time, mode);
            EXPECT_EQ(mode, c.taken);
            EXPECT_EQ(time, late);
        }
        // Without a storage server the tile has no stream: "Not set up to record.".
        RecordingDc dc;
        other->Draw(dc, other->GetBounds(), 0);
        EXPECT_EQ(other->GetState(), kTileNotSetUpToRecord);
    }
}

// A temporary play rate applies in the timeline's mode 2 only: 200 % for a negative span, 50 %
// for a positive one, back to 100 % when its timer ends, for the timeline's tile; a play-mode
// change ends it at once.
TEST_F(Tile, TemporaryPlayRatesLastTheirSpan) {
    StartCamera();
    StorageServer storage(u"store");
    storage.SetHost(u"127.0.0.1");
    storage.SetPort(wide(std::to_string(platform::testing::free_loopback_port())));
    model->SetStorageServer(&storage);
    TestTileHost host;
    VideoInputIcon* tile = AddTile(host, camera.get());
    ASSERT_NE(tile->RecordedRoad().Stream(), nullptr);
    tile->setPlayMode(1'700'000'000, pmForward, VSP_PLAY_RATE_NORMAL);

    tile->PlayTemporaryRate(-3000);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_NORMAL) << "the timeline is not in mode 2";
    host.timeline_mode = 2;
    tile->PlayTemporaryRate(-3000);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_FAST);
    host.Advance(2999);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_FAST);
    host.Advance(1);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_NORMAL);
    EXPECT_FALSE(host.TimerRunning(tile->RateTimerId()));

    tile->PlayTemporaryRate(2000);
    EXPECT_EQ(tile->GetPlayRateIndex(), 9);
    host.timeline_tile = AddTile(host, nullptr);  // another tile is the timeline's: the rate stays
    host.Advance(2000);
    EXPECT_EQ(tile->GetPlayRateIndex(), 9);
    EXPECT_FALSE(host.TimerRunning(tile->RateTimerId()));

    host.timeline_tile = nullptr;
    tile->PlayTemporaryRate(2000);
    tile->ChangePlayMode(1'700'000'000, pmPaused);
    EXPECT_FALSE(host.TimerRunning(tile->RateTimerId()));
    tile->Shutdown();
    model->SetStorageServer(nullptr);
}

// A recorded MPEG-4 stream's play modes steer its decoder together with the stream (the decode
// module is the probe, which notes the steering calls and passes them on): a second fast forward
// does nothing, a pause pauses the decoder, a nudge steps it, a pause while paused resumes both
// at normal speed. A stream without its sequence header plays again one second later.
TEST_F(Tile, RecordedMpeg4PlayModesSteerTheDecoderWithTheStream) {
    NVR_REQUIRE_TOOL("ffmpeg");
    StartCamera();
    const ScopedDecodeModule decode_module("FrameDecoderProbe.dll");
    platform::module::Module probe = platform::module::Module::load("FrameDecoderProbe.dll");
    auto* take = probe.function<void(char*, uint32_t)>("ProbeTakeCalls");
    ASSERT_NE(take, nullptr) << probe.error();
    auto decoder_calls = [&] {
        char text[1024];
        take(text, sizeof text);
        return std::string(text);
    };
    auto* arm_feed = probe.function<void(int32_t)>("ProbeArmRecordedFeed");
    ASSERT_NE(arm_feed, nullptr) << probe.error();
    vsptest::FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    auto wire = [](const std::vector<vsptest::FakeRequest>& requests) {
        std::vector<std::string> out;
        for (const vsptest::FakeRequest& r : requests) {
            if (r.command == "modify")
                out.push_back("modify " + r.param("play_rate"));
            else if (r.command == "pause" || r.command == "resume" || r.command == "next" || r.command == "prev")
                out.push_back(r.command);
        }
        return out;
    };
    UseStorageServer(fake.port_text());
    TestTileHost host;
    VideoInputIcon* tile = AddTile(host, camera.get());
    const int64_t from = 1'900'000'000;
    const auto frames = RecordedElementaryStream(320, 240, 4);
    ASSERT_NO_FATAL_FAILURE(PlayRecordedMpeg4(host, tile, from, frames));
    (void)decoder_calls();

    struct Step {
        int32_t mode;
        const char* decoder;            // what the decoder is told
        std::vector<std::string> wire;  // what the stream sends
        int32_t kept;                   // the tile's mode afterwards
    };
    const Step steps[] = {
        {pmFastForward, "fast 2", {"modify 200"}, pmFastForward},
        {pmFastForward, "", {}, pmFastForward},
        {pmPaused, "pause", {"pause"}, pmPaused},
        {pmNudgeForward, "step", {"next"}, pmPaused},
        {pmNudgeBackward, "", {"prev"}, pmPaused},
        {pmPaused, "fast 1,resume", {"modify 100", "resume"}, pmForward},
        {pmPaused, "pause", {"pause"}, pmPaused},
        {pmFastForward, "fast 2,resume", {"modify 200", "resume"}, pmFastForward},
        {pmForward, "fast 1,resume", {"modify 100"}, pmForward},
        {pmRewind, "", {"modify -100"}, pmRewind},
    };
    std::vector<std::string> sent{"modify 100"};  // the start's rate
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode << " after " << tile->GetPlayMode());
        tile->ChangePlayMode(from, s.mode);
        EXPECT_EQ(decoder_calls(), s.decoder);
        EXPECT_EQ(tile->GetPlayMode(), s.kept);
        sent.insert(sent.end(), s.wire.begin(), s.wire.end());
    }
    // One command thread sends in order: nothing came for the steps that send nothing.
    ASSERT_TRUE(fake.wait_for([&](const std::vector<vsptest::FakeRequest>& r) { return wire(r).size() >= sent.size(); }));
    EXPECT_EQ(wire(fake.requests()), sent);

    // What the decode thread asks of the stream is posted and done on the window's thread.
    auto count_in = [&](const std::vector<vsptest::FakeRequest>& requests, const std::string& command) {
        const std::vector<std::string> w = wire(requests);
        return size_t(std::count(w.begin(), w.end(), command));
    };
    auto sent_count = [&](const std::string& command) { return count_in(fake.requests(), command); };
    // Paused, a decode thread that starts (a new sequence header, no picture yet) asks for the
    // next picture: the stream's next and the decoder's step.
    tile->ChangePlayMode(from, pmPaused);
    const size_t nexts = sent_count("next");
    const std::vector<uint8_t> vop{0, 0, 1, 0xB6};
    const auto first_vop = std::search(frames[0].begin() + 4, frames[0].end(), vop.begin(), vop.end());
    ASSERT_NE(first_vop, frames[0].end());
    const std::vector<uint8_t> header(frames[0].begin(), first_vop);
    ASSERT_EQ(tile->RecordedRoad().OnVideoData(VSP_TimeStamp{from, 300}, 0, header.data(), uint32_t(header.size())), 1);
    ASSERT_TRUE(WaitUntil(host, [&] { return host.Ran(tile->NudgeMessageId()) && sent_count("next") > nexts; }));
    EXPECT_TRUE(std::regex_match(decoder_calls(), std::regex("pause(,step)+"))) << "the pause, then steps";
    // Playing on, a decoder input that was full has room again: the stream resumes. The frames
    // come from the engine, on the stream's data thread, as every frame does (the pause for the
    // full input is sent from there).
    const size_t resumed = sent_count("resume");
    tile->ChangePlayMode(from, pmPaused);
    ASSERT_EQ(tile->GetPlayMode(), pmForward);
    ASSERT_TRUE(fake.wait_for([&](const std::vector<vsptest::FakeRequest>& r) { return count_in(r, "resume") > resumed; }));
    const uint32_t client = uint32_t(std::stoul(fake.requests("video").back().param("client_id")));
    auto send = [&](const std::vector<uint8_t>& frame, int32_t ms) {
        fake.send_data(vsptest::frame_packet(7, client, UT_nvrtime_from_seconds(from + 1, ms), 0,
                                             std::string(frame.begin(), frame.end())));
    };
    const size_t pauses = sent_count("pause"), resumes = sent_count("resume");
    send(frames[0], 0);
    send(frames[1], 100);
    ASSERT_TRUE(WaitUntil(host, [&] { return tile->GetPictureTimeMs() >= (from + 1) * 1000; }));
    arm_feed(NVR_MPEG4_FEED_SLOW_DOWN);
    send(frames[2], 200);
    ASSERT_TRUE(fake.wait_for([&](const std::vector<vsptest::FakeRequest>& r) { return count_in(r, "pause") > pauses; }));
    send(frames[3], 300);
    ASSERT_TRUE(WaitUntil(host, [&] { return host.Ran(tile->ResumeMessageId()) && sent_count("resume") > resumes; }));
    tile->ChangePlayMode(from, pmRewind);
    (void)decoder_calls();

    // The stream ends; a stream that then begins with a picture plays again a second after the
    // tile's time, at the tile's rate.
    tile->RecordedRoad().OnVideoData(VSP_TimeStamp{from, 500}, 0, nullptr, VSP_FRAME_END_OF_STREAM);
    ASSERT_FALSE(tile->IsRecordedMpeg4());
    const size_t videos = fake.requests("video").size();
    EXPECT_EQ(tile->RecordedRoad().OnVideoData(VSP_TimeStamp{from + 5, 0}, 0, frames[1].data(), uint32_t(frames[1].size())),
              0);
    ASSERT_TRUE(WaitUntil(host, [&] { return fake.requests("video").size() > videos; }));
    EXPECT_EQ(fake.requests("video").back().param("time_range"), VSP_VideoTimeRange(from + 1, 0));
    EXPECT_EQ(tile->GetPlayMode(), pmRewind);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_SLOW);
    EXPECT_EQ(decoder_calls(), "");
    tile->Shutdown();
    model->SetStorageServer(nullptr);
}

// A mark active when the connection notice comes (on a session thread): its timer starts on the
// window's thread, from the posted message, with the rest of its 50 seconds.
TEST_F(Tile, AMarkFoundAtAConnectionNoticeStartsItsTimerOnTheWindowThread) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    KXC_CameraObject* session = t->GetSession();
    session->ArmEventMark(1);
    session->SetEventMark(1);
    g_now = int64_t(std::time(nullptr));
    std::thread notice([&] { t->ConnectionCallback(0, 0); });  // as the session's main thread raises it
    notice.join();
    EXPECT_EQ(t->GetTriggerMark(), kMarkRecording);
    host.RunPosted();
    g_now = 1'000'000;
    EXPECT_FALSE(host.timer_off_ui_thread.load());
    const int64_t interval = host.TimerInterval(t->TriggerMarkTimerId());
    EXPECT_GT(interval, 0);
    EXPECT_LE(interval, 50000);
}

// The latest event comes from the events log's thread: the blink and the recording mark start
// their window timers from posted messages, on the window's thread.
TEST_F(Tile, ALatestEventFromAnotherThreadStartsItsTimersOnTheWindowThread) {
    Settings("[Event Notification]\r\nNotifyOperator2=1\r\nNotifyDuration2=3\r\n");  // priority 3
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    KXC_CameraObject* session = t->GetSession();
    session->ArmEventMark(1);
    std::thread log([&] {
        UpdateLatestEvent oper(nullptr, 0, 11, 3, u"OPER");
        t->update(&oper);
    });
    log.join();
    EXPECT_FALSE(host.timer_off_ui_thread.load());
    EXPECT_FALSE(host.TimerRunning(t->BlinkTimerId()));
    EXPECT_FALSE(host.TimerRunning(t->TriggerMarkTimerId()));
    EXPECT_EQ(t->GetTriggerMark(), kMarkRecording);
    EXPECT_TRUE(session->GetEventMark(1).active);
    const int64_t before = host.Invalidations();
    host.RunPosted();
    EXPECT_FALSE(host.timer_off_ui_thread.load());
    EXPECT_EQ(host.TimerInterval(t->BlinkTimerId()), VideoInputIcon::kBlinkMs);
    EXPECT_EQ(t->GetBlinkPriority(), 3);
    EXPECT_EQ(t->GetBlinkPhase(), 1);
    EXPECT_GT(host.Invalidations(), before);  // the bar is shown
    EXPECT_EQ(host.TimerInterval(t->TriggerMarkTimerId()), VideoInputIcon::kRecordingMarkSeconds * 1000);
}

namespace {

// A tile whose drag the test begins as a button-down in a direction zone does, counting the
// renewals its held move fans out.
class DraggingTile : public VideoInputIcon {
  public:
    using VideoInputIcon::VideoInputIcon;
    // Detached here, as the most derived part: no callback reaches a part being taken apart.
    ~DraggingTile() override { Shutdown(); }
    bool BeginDrag() {
        {
            std::lock_guard lock(LiveRoadLock());
            dragging_ = true;
            mouse_state_ = kMouseConfined;
        }
        return StartMove(int32_t(GMH_Zone::Right));
    }
    void ControlCallback(int32_t state) override {
        if (state == 4) ++renewals;
        VideoInputIcon::ControlCallback(state);
    }
    std::atomic<int> renewals{0};
};

}  // namespace

// A drag ended by the countdown or by leaving live mode (UI thread), or by the right taken away
// (a session thread): the
// held move ends (the camera gets its stop while the right is the tile's), and the tile never calls into the session under its own lock nor stops
// a move from a session thread (whose renewal holds the movement lock while it fans out; the
// thread checker's lock-order detection sees either).
TEST_F(Tile, ADragEndedByTheCountdownOrALostRightStopsTheCamera) {
    StartCamera();
    TestTileHost host;
    positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
    // Attached once whole: a session thread may call it at once.
    auto* t = host.Place(new DraggingTile(&host, positions.back().get(), nullptr, &mgr));
    t->Connect(model->GetHost(), model->GetPort(), 1);
    ASSERT_NE(t->GetSession(), nullptr);
    t->GetSession()->SetUser(model->GetUser());
    t->GetSession()->SetPassword(model->GetPassword());
    t->ConnectCamera();
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileLive; }));
    struct Case {
        const char* name;
        std::function<void()> end;
        bool held;  // the right is still the tile's
        const char* holder = "";  // who holds the right at the camera afterwards, when not the tile
    };
    const Case cases[] = {
        {"taken", [&] { server->takeControlAsOther(); }, false, "other"},
        {"countdown", [&] { t->ShowControlCountdown(0); }, true},
        // Last: the tile plays a recording afterwards. Leaving live mode gives the right back.
        {"recorded", [&] { t->setPlayMode(1772600767, pmForward, 0); }, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The countdown's end leaves the right with the tile. After "taken", the other holder's
        // release reaches the session by its notices: until then the session refuses a request.
        if (!t->HasControl()) {
            ASSERT_TRUE(WaitUntil(host, [&] { return t->HasControl() || t->RequestControl(); }));
        }
        ASSERT_TRUE(WaitUntil(host, [&] { return t->HasControl(); }));
        t->OnControlStateChanged(1);  // the overlay active again, as a grant makes it
        const int before = t->renewals.load();
        ASSERT_TRUE(t->BeginDrag());
        ASSERT_TRUE(WaitUntil(host, [&] { return server->moveState(1) != "stop" && t->renewals.load() > before; }));
        c.end();
        ASSERT_TRUE(WaitUntil(host, [&] { return !t->IsHeld() && (c.held || !t->IsControlHeld()); }));
        EXPECT_EQ(t->WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOver);
        if (c.held) {
            // The camera takes the stop from the holder of the right (whose renewal notices may
            // still show the right held afterwards).
            ASSERT_TRUE(WaitUntil(host, [&] { return server->moveState(1) == "stop"; }));
        } else {
            // The stop sent without the right does not take the right back.
            EXPECT_FALSE(t->IsOverlayActive());
            EXPECT_TRUE(t->WaitCommandsDone());
            EXPECT_EQ(server->controlHolder(), c.holder);
            // Given back by the tile itself, the camera still gets the move's stop.
            if (std::string(c.holder).empty()) {
                ASSERT_TRUE(WaitUntil(host, [&] { return server->moveState(1) == "stop"; }));
            }
        }
        if (std::string(c.name) == "taken") server->releaseControlAsOther();
    }
    // Back to live: the right obtained again while the tile played a recording (whose notice
    // activates nothing off live) brings the overlay back, the live pictures come again, and the
    // tile shows state 14.
    ASSERT_TRUE(t->RequestControl());
    ASSERT_TRUE(WaitUntil(host, [&] { return t->IsControlHeld(); }));
    EXPECT_FALSE(t->IsOverlayActive());
    const uint64_t frames = t->LiveRoad().stored_frames();
    t->setPlayMode(1772600767, pmLive, 0);
    EXPECT_EQ(t->GetPlayMode(), kPmLive);
    EXPECT_EQ(t->GetState(), kTileLiveAgain);
    EXPECT_TRUE(t->IsOverlayActive());
    RecordingDc dc;
    EXPECT_TRUE(WaitUntil(host, [&] {
        t->Draw(dc, t->GetBounds(), 0);
        return t->LiveRoad().stored_frames() > frames + 1;
    }));
}

// The session reads the camera information again when it tells the tile of it; the overlay
// follows under the tile lock while the UI thread writes it too. The selection is refreshed for
// the tile unless the camera server's model flag is set.
TEST_F(Tile, CameraInformationIsReadAgainAndTheOverlayFollows) {
    for (const bool modelFlag : {false, true}) {
        SCOPED_TRACE(modelFlag);
        StartCamera();
        model->SetExtraFlag(modelFlag);
        TestTileHost host;
        VideoInputIcon* t = nullptr;
        ASSERT_TRUE(LiveTile(host, t));
        ASSERT_TRUE(ClickForControl(host, t));
        const size_t before = Count("GetCameraInfo");
        host.refreshes.clear();
        // As the event thread raises it: the session's fan-out from another thread.
        KXC_CameraObject* session = t->GetSession();
        std::thread notice([&] { session->CameraInfoCallback(); });
        for (int i = 0; i < 50; ++i) t->OnControlStateChanged(1);
        notice.join();
        EXPECT_GT(Count("GetCameraInfo"), before);
        EXPECT_TRUE(t->IsOverlayActive());
        host.RunPosted();
        // The selection refresh is posted for the tile (the camera may tell its information again).
        EXPECT_EQ(host.refreshes.empty(), modelFlag);
        for (IoPointIcon* refreshed : host.refreshes) EXPECT_EQ(refreshed, t);
    }
}

namespace {

// A dc whose first fill asks another thread (as a session thread would) for the tile lock and
// waits, bounded, until that thread has had it.
class LockProbeDc : public RecordingDc {
  public:
    explicit LockProbeDc(VideoInputIcon* tile) : tile_(tile) {}
    void FillSolidRect(const SaRect& r, SaColor color) override {
        if (!probed_) {
            probed_ = true;
            auto done = std::async(std::launch::async, [this] { tile_->ControlCallback(2); });
            took_lock = done.wait_for(10s) == std::future_status::ready;
            done.wait();
        }
        RecordingDc::FillSolidRect(r, color);
    }
    bool took_lock = false;

  private:
    VideoInputIcon* tile_;
    bool probed_ = false;
};

}  // namespace

TEST_F(Tile, ADrawPaintsWithoutTheTileLock) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    t->SetConnectionState(IoPointIcon::kConnected);
    LockProbeDc dc(t);
    t->Draw(dc, t->GetBounds(), 1);
    EXPECT_TRUE(dc.took_lock);
    EXPECT_EQ(t->GetState(), kTileWaitingForControl);
}

// A live JPEG picture covers the video area: the draw blits it once and fills black only the
// rest of the tile (the caption bar's strip when the bar itself is not drawn); before the
// first picture the whole tile is black.
TEST_F(Tile, ALivePictureIsBlittedOnceAndOnlyTheRestOfTheTileIsFilled) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    t->SetConnectionState(IoPointIcon::kConnected);
    const SaRect video = t->VideoRect();
    ASSERT_EQ(video, (SaRect{0, 0, 320, 240}));
    // Fills reaching into the video area.
    auto fills_over_video = [&](const std::vector<std::string>& calls) {
        int n = 0;
        for (const std::string& c : calls) {
            int l, tp, r, b;
            if (std::sscanf(c.c_str(), "fill %d %d %d %d", &l, &tp, &r, &b) == 4)
                n += l < video.right && r > video.left && tp < video.bottom && b > video.top;
        }
        return n;
    };
    {
        RecordingDc dc;
        t->Draw(dc, video, 0);
        EXPECT_EQ(fills_over_video(dc.Calls()), 1);
        EXPECT_EQ(std::count(dc.Calls().begin(), dc.Calls().end(), "fill 0 0 320 257 #000000"), 1);
    }
    IB_ImageBuffer buffer;
    Deliver(buffer, camsim::jpeg_test_frame(640, 480, 7, 80, nullptr), {t});
    ASSERT_EQ(t->GetState(), kTileLive);
    for (const SaRect& clip : {video, t->GetBounds()}) {
        SCOPED_TRACE(clip == video ? "the video area" : "the whole tile");
        RecordingDc dc;
        t->Draw(dc, clip, 0);
        const std::vector<std::string> calls = dc.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "blit 0 0 from 0 0 320 240"), 1);
        EXPECT_EQ(fills_over_video(calls), 0);
        // The strip below the picture is black, or the live caption bar's black.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "fill 0 240 320 257 #000000"), calls.end());
    }
}

namespace {

// A host whose next tile invalidation asks another thread (as a session thread would) for the
// tile lock and waits, bounded, until that thread has had it.
class LockProbeHost : public TestTileHost {
  public:
    void InvalidateTile(IoPointIcon* tile) override {
        TestTileHost::InvalidateTile(tile);
        if (!probe) return;
        VideoInputIcon* t = std::exchange(probe, nullptr);
        probed_ = std::async(std::launch::async, [t] { (void)t->GetState(); });
        free_of_lock = probed_.wait_for(10s) == std::future_status::ready;
    }
    VideoInputIcon* probe = nullptr;
    bool free_of_lock = false;

  private:
    std::future<void> probed_;  // waited for when the host goes, after the tile has let go
};

}  // namespace

// The state-reset timer runs on after it ends a rejected or lost state (the next arming restarts
// it): an expiry asks for a repaint only when it changed the state, and without the tile lock.
TEST_F(Tile, TheStateResetRepaintsOnlyAChangeAndWithoutTheTileLock) {
    LockProbeHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    t->SetConnectionState(IoPointIcon::kConnected);
    t->OnControlStateChanged(3);
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);
    ASSERT_TRUE(host.TimerRunning(t->StateResetTimerId()));
    host.Advance(2999);
    ASSERT_EQ(t->GetState(), kTileControlRejected);
    const int64_t before = host.Invalidations();
    host.probe = t;
    host.Advance(1);
    EXPECT_EQ(t->GetState(), kTileLive);
    EXPECT_EQ(host.Invalidations(), before + 1);
    EXPECT_TRUE(host.free_of_lock);
    host.Advance(3 * VideoInputIcon::kStateResetMs);
    EXPECT_TRUE(host.TimerRunning(t->StateResetTimerId()));
    EXPECT_EQ(t->GetState(), kTileLive);
    EXPECT_EQ(host.Invalidations(), before + 1);
}

// The live decode follows the tile's placement while frames arrive and the UI thread re-places
// and draws the tile: each width gets the reduction whose picture is less than twice as wide.
TEST_F(Tile, TheLiveDecodeFollowsThePlacement) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    auto place = [&](int32_t width) {
        const SaRect b = t->GetBounds();
        t->SetBounds(SaRect{b.left, b.top, b.left + width, b.top + 240});
        t->UpdatePlacement();
    };
    RecordingDc dc;
    auto shows = [&](int32_t width) {
        return WaitUntil(host, [&] {
            t->Draw(dc, t->GetBounds(), 1);
            return t->Frames().GetPictureWidth() == width;
        });
    };
    place(1600);  // wider than any simulated picture: full size
    ASSERT_TRUE(WaitUntil(host, [&] {
        t->Draw(dc, t->GetBounds(), 1);
        return t->Frames().GetPictureWidth() > 0;
    }));
    ASSERT_TRUE(shows(t->Frames().GetPictureWidth()));
    const int32_t full = t->Frames().GetPictureWidth();
    ASSERT_EQ(full % 8, 0) << full;
    for (const int32_t asked : {full / 2, full / 4, full / 2 + 1}) {
        SCOPED_TRACE(asked);
        place(asked);
        const int32_t width = t->VideoRect().Width();  // as the host's grid kept it
        // The smallest reduction of 1, 2, 4, 8 whose picture is less than twice the width.
        int32_t expected = full;
        for (int32_t r : {1, 2, 4, 8}) {
            if (full / r < 2 * width) {
                expected = full / r;
                break;
            }
        }
        EXPECT_TRUE(shows(expected)) << t->Frames().GetPictureWidth();
    }
}

// Two MPEG-4 tiles of one simulated KX-R6 camera through the real camera session: one MPEG-4
// stream request, pictures of the camera's clip in both tiles, one tile's stop leaving the other
// playing, a new choice of MPEG-4 playing on; a stream that ends gives state 19. With -fpsrec=1
// each picture a tile shows is a line of the camera host's "Mpeg4FPSLog_" file in the current
// folder.
TEST_F(Tile, TwoMpeg4TilesOfASimulatedCameraShareItsOneStream) {
    NVR_REQUIRE_TOOL("ffmpeg");
    Settings("[Viewer Framerate]\r\nAutoAdjustment=0\r\n");
    StartCamera(camsim::ControlPolicy::Wait, camsim::Family::KxR6, true);
    // The logs go to the current folder: a folder of the test's own while it runs.
    const std::filesystem::path logs = dir.path() / "fpsrec";
    std::filesystem::create_directory(logs);
    struct InFolder {
        explicit InFolder(const std::filesystem::path& to) : was(std::filesystem::current_path()) {
            std::filesystem::current_path(to);
        }
        ~InFolder() { std::filesystem::current_path(was); }
        std::filesystem::path was;
    } in_folder(logs);
    // The host notes each tile's state and connection state at every invalidation: a state that
    // lasts a moment is seen. The notes outlive the host, which session threads may still call
    // while it goes.
    struct Notes {
        std::mutex lock;
        std::vector<int32_t> states, connections;
        bool Saw(const std::vector<int32_t>& in, int32_t value) {
            std::lock_guard<std::mutex> hold(lock);
            return std::find(in.begin(), in.end(), value) != in.end();
        }
    } notes;
    struct StateHost : TestTileHost {
        explicit StateHost(Notes& n) : notes(n) {}
        void InvalidateTile(IoPointIcon* tile) override {
            TestTileHost::InvalidateTile(tile);
            std::lock_guard<std::mutex> hold(notes.lock);
            notes.connections.push_back(tile->GetConnectionState());
            if (auto* v = dynamic_cast<VideoInputIcon*>(tile)) notes.states.push_back(v->GetState());
        }
        Notes& notes;
    } host(notes);
    host.fpsrec = true;
    // The camera's answered MPEG-4 stream requests (a new connection's first request is
    // challenged and asked again with the credentials).
    auto streams = [&] {
        size_t n = 0;
        for (const auto& r : server->observation().requests())
            n += r.authorised && r.target.find("video.cgi?v=mp4") != std::string::npos;
        return n;
    };
    VideoInputIcon* a = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
    VideoInputIcon* b = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
    ASSERT_TRUE(a->Mpeg4().IsLoaded()) << a->Mpeg4().LoadError();
    ASSERT_TRUE(WaitUntil(host, [&] {
        return a->Mpeg4Live().shown_pictures() > 2 && b->Mpeg4Live().shown_pictures() > 2;
    })) << "states " << a->GetState() << " " << b->GetState() << ", MPEG-4 streams " << streams();
    EXPECT_EQ(streams(), 1u);
    const int32_t width = a->Mpeg4().GetPictureWidth(), height = a->Mpeg4().GetPictureHeight();
    const auto reference = ReferencePictures(width, height);
    for (VideoInputIcon* t : {a, b}) {
        EXPECT_TRUE(t->IsLiveMpeg4());
        EXPECT_EQ(t->GetState(), kTileLive);
        std::vector<uint8_t> bgr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(t->Mpeg4().CopyPicture(bgr, w, h));
        EXPECT_EQ(w, width);
        EXPECT_GE(BestReferencePsnr(bgr, reference), 38.0);
    }
    // One tile's decoder stops (the next frame the camera sends it starts it again, so it is
    // not asked whether it runs); the other plays on.
    b->Mpeg4Live().Stop();
    const uint64_t before = a->Mpeg4Live().shown_pictures();
    ASSERT_TRUE(WaitUntil(host, [&] { return a->Mpeg4Live().shown_pictures() > before + 2; }));

    // MPEG-4 chosen again: the camera's stream starts anew (its movie box again) while the other
    // tile still holds the shared decoder, and plays on with one more request.
    const uint64_t again = a->Mpeg4Live().shown_pictures();
    ASSERT_TRUE(a->SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4));
    ASSERT_TRUE(WaitUntil(host, [&] { return streams() == 2 && a->Mpeg4Live().shown_pictures() > again + 2; }));
    EXPECT_EQ(a->GetState(), kTileLive);

    // A stream that ends: the end signal gives state 19, then the session ends (no hang).
    camsim::Fault end;
    end.kind = camsim::FaultKind::StreamEnd;
    end.match = "v=mp4";
    end.param = 2;
    end.authorisedOnly = true;
    server->injectFault(end);
    {
        std::lock_guard<std::mutex> hold(notes.lock);
        notes.states.clear();
        notes.connections.clear();
    }
    ASSERT_TRUE(a->SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4));
    EXPECT_TRUE(WaitUntil(host, [&] { return notes.Saw(notes.states, kTileNoMemory); })) << a->GetState();
    EXPECT_EQ(server->pendingFaults(), 0u);
    EXPECT_TRUE(WaitUntil(host, [&] { return notes.Saw(notes.connections, IoPointIcon::kNotConnected); }));
    EXPECT_EQ(a->GetConnectionState(), IoPointIcon::kNotConnected);
    EXPECT_EQ(streams(), 3u);

    // One line per picture either tile showed, in the frame-rate log's form.
    a->Mpeg4Live().Stop();
    const std::string name = "Mpeg4FPSLog_" + server->address() + "_" + std::to_string(getpid()) + ".txt";
    std::ifstream in(logs / name);
    ASSERT_TRUE(in.good()) << name;
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\t-?\d+\.\d{3})");
    uint64_t lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines, a->Mpeg4Live().shown_pictures() + b->Mpeg4Live().shown_pictures());
}

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}


// The operator's snapshot into a read-only folder: refused (0), for a new name and for a file
// already there, and the folder keeps exactly what it held.
void ExpectNothingWrittenInAReadOnlyFolder(const std::filesystem::path& parent, TestTileHost& host,
                                           VideoInputIcon* t) {
    const auto folder = parent / "read-only";
    std::filesystem::create_directories(folder);
    const auto kept = folder / "kept.bmp";
    std::ofstream(kept, std::ios::binary) << "earlier";
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    {
        ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.Refuses());
        for (const auto& name : {folder / "snap.bmp", kept}) {
            host.snapshot_path = name.string();
            EXPECT_EQ(t->SaveSnapshot(), 0) << name;
        }
    }
    host.snapshot_path.clear();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.bmp"});
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "earlier");
}

// The pixels of a picture file as top-down 24-bit BGR rows, by ffmpeg.
std::vector<uint8_t> RawBgr(const std::filesystem::path& file, const std::filesystem::path& raw) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() +
                            "' -f rawvideo -pix_fmt bgr24 '" + raw.string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What ffprobe reads of a snapshot: "codec pix_fmt width height".
std::string ProbeBmp(const std::filesystem::path& file) {
    const std::string out = platform::testing::run(
        "ffprobe -v error -show_streams -of default=nw=1 '" + file.string() + "' 2>&1");
    auto field = [&](const std::string& key) {
        const size_t at = out.find("\n" + key + "=");
        if (at == std::string::npos) return std::string("?");
        const size_t from = at + key.size() + 2;
        return out.substr(from, out.find('\n', from) - from);
    };
    return field("codec_name") + " " + field("pix_fmt") + " " + field("width") + " " + field("height");
}

}  // namespace

TEST(SnapshotBmp, SizesHeaderRowsAndBounds) {
    struct Case {
        int32_t width, height, bits;
        uint32_t stated, bytes;
    } cases[] = {
        {3, 2, 24, 0, 24},      // 9 bytes a row padded to 12
        {4, 2, 24, 0, 24},      // no padding
        {5, -3, 24, 0, 48},     // top-down: |height|
        {7, 1, 32, 0, 28},
        {640, 480, 24, 0, 921600},
        {3, 2, 24, 100, 100},   // a stated size is kept
        {0, 5, 24, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmpImageBytes(c.width, c.height, c.bits, c.stated), c.bytes) << c.width << "x" << c.height;

    // Two rows of three pixels, top-down in, bottom-up and padded out.
    const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF,  // one byte beyond the row
                                      11, 12, 13, 14, 15, 16, 17, 18, 19, 0xFF};
    const std::vector<uint8_t> file = RenderBmp(bgr.data(), 10, 3, 2);
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "BM");
    EXPECT_EQ(Le32(file, 2), 78u);
    EXPECT_EQ(Le32(file, 6), 0u);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 3u);
    EXPECT_EQ(Le32(file, 22), 2u);
    EXPECT_EQ(Le32(file, 26), 1u | 24u << 16);  // planes, bits
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Le32(file, at), 0u) << at;
    const std::vector<uint8_t> rows(file.begin() + 54, file.end());
    EXPECT_EQ(rows, (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,  //
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));

    const std::vector<uint8_t> one(3 * (kSnapshotMaxSide + 1), 0);
    EXPECT_TRUE(RenderBmp(one.data(), 3, 1, 0).empty());
    EXPECT_TRUE(RenderBmp(one.data(), 3 * (kSnapshotMaxSide + 1), kSnapshotMaxSide + 1, 1).empty());
    EXPECT_TRUE(RenderBmp(one.data(), 2, 1, 1).empty());  // a stride shorter than the row
    EXPECT_FALSE(RenderBmp(one.data(), 3 * kSnapshotMaxSide, kSnapshotMaxSide, 1).empty());
}

// A new picture repaints the tile's video area where it lies on the slate (moved by its group's
// origin); while a modal dialog is up, frames are neither decoded nor repainted.
TEST_F(Tile, PicturesRepaintTheVideoAreaButNotUnderAModalDialog) {
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    const jpegtest::Bytes jpeg = jpegtest::compress(o, jpegtest::camera_scene(320, 240));
    TestTileHost host;
    host.Group()->SetBounds(SaRect{100, 50, 2100, 2050});
    VideoInputIcon* t = AddTile(host, nullptr);
    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    host.modal = true;
    Deliver(buffer, jpeg, {t});
    EXPECT_TRUE(host.Repainted().empty());
    RecordingDc dc;
    t->Draw(dc, t->GetBounds(), 1);
    EXPECT_FALSE(t->Frames().HasPicture());

    host.modal = false;
    Deliver(buffer, jpeg, {t});
    EXPECT_EQ(host.Repainted(), (std::vector<SaRect>{SaRect{100, 50, 420, 290}}));
    t->Draw(dc, t->GetBounds(), 1);
    EXPECT_TRUE(t->Frames().HasPicture());

    // Outside a group nothing is repainted by the picture.
    positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
    auto* loose = new VideoInputIcon(&host, positions.back().get(), nullptr, &mgr);
    host.AddIcon(loose, false);
    loose->SetConnectionState(IoPointIcon::kConnected);
    Deliver(buffer, jpeg, {loose});
    EXPECT_EQ(host.Repainted().size(), 1u);
}

// A second tile of a camera streaming MPEG-4 keeps the session's stream: its position takes the
// session's stream choice with its pictures, on the window's thread.
TEST_F(Tile, APictureHandsTheStreamsChoiceToThePosition) {
    NVR_REQUIRE_TOOL("ffmpeg");
    StartCamera(camsim::ControlPolicy::Wait, camsim::Family::KxR6, true);
    TestTileHost host;
    VideoInputIcon* a = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_MPEG4);
    ASSERT_TRUE(WaitUntil(host, [&] { return a->Mpeg4Live().shown_pictures() > 0; }));
    VideoInputIcon* b = AddTile(host, camera.get(), NVR_IMAGE_CHOICE_DEFAULT);
    EXPECT_EQ(b->GetVideoSize(), NVR_IMAGE_CHOICE_DEFAULT);
    ASSERT_TRUE(WaitUntil(host, [&] { return b->Mpeg4Live().shown_pictures() > 0; }));
    ASSERT_TRUE(WaitUntil(host, [&] { return b->GetVideoSize() == NVR_IMAGE_CHOICE_MPEG4; }));
}

// A JPEG tile's snapshot is the picture at its full size, whatever size the tile shows it at;
// a file that cannot be written, a tile without a picture and a picture claiming a huge size
// answer 0.
TEST_F(Tile, AJpegSnapshotIsTheFullPictureAsABmpFile) {
    NVR_REQUIRE_TOOL("ffmpeg", "ffprobe", "djpeg");
    jpegtest::Options o;
    o.width = 640;
    o.height = 480;
    const jpegtest::Bytes jpeg = jpegtest::compress(o, jpegtest::camera_scene(640, 480));
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    const auto snap = dir.path() / "snap.bmp";
    EXPECT_EQ(t->SaveSnapshotTo(snap.string()), 0);  // nothing shown yet
    EXPECT_FALSE(std::filesystem::exists(snap));

    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    Deliver(buffer, jpeg, {t});
    ASSERT_TRUE(WaitUntil(host, [&] {
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 1);
        return t->Frames().HasPicture();
    }));
    EXPECT_LT(t->Frames().GetPictureWidth(), 640);  // shown reduced

    ASSERT_EQ(t->SaveSnapshotTo(snap.string()), 1);
    EXPECT_EQ(ProbeBmp(snap), "bmp bgr24 640 480");
    const auto jpegFile = dir.path() / "shown.jpg", ppm = dir.path() / "djpeg.ppm";
    {
        std::ofstream out(jpegFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    const std::string cmd = "djpeg -dct int -pnm -outfile '" + ppm.string() + "' '" + jpegFile.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> ours = RawBgr(snap, dir.path() / "ours.bgr");
    const std::vector<uint8_t> reference = RawBgr(ppm, dir.path() / "djpeg.bgr");
    ASSERT_EQ(ours.size(), size_t(640 * 480 * 3));
    EXPECT_EQ(ours, reference);

    // Files that cannot be written: a missing folder, a folder's own name, a read-only folder.
    for (const auto& bad : {dir.path() / "missing" / "snap.bmp", dir.path()})
        EXPECT_EQ(t->SaveSnapshotTo(bad.string()), 0) << bad;
    ExpectNothingWrittenInAReadOnlyFolder(dir.path(), host, t);

    // A picture whose header claims 65535 x 65535 is refused before anything is allocated.
    jpegtest::Bytes huge = jpeg;
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC1)) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    TestTileHost other;
    VideoInputIcon* h = AddTile(other, nullptr);
    h->SetConnectionState(IoPointIcon::kConnected);
    Deliver(buffer, huge, {h});
    RecordingDc dc;
    h->Draw(dc, h->GetBounds(), 1);
    other.RunPosted();
    EXPECT_EQ(h->SaveSnapshotTo((dir.path() / "huge.bmp").string()), 0);
}

// The menu's model-dependent facts come from the camera server model's capabilities: the image
// choice, night mode and the IR light; a stored MPEG-4 choice the camera cannot serve goes back
// to the default when the menu is built.
TEST_F(Tile, TheMenuFollowsTheServerModelsCapabilities) {
    struct Case {
        NvrCamsvrType type;
        bool image, night, ir;
    };
    const Case cases[] = {
        {NVR_CAMSVR_TYPE_KX_R1, false, false, false},     {NVR_CAMSVR_TYPE_KXP2, false, false, false},
        {NVR_CAMSVR_TYPE_KXP5, false, true, true},        {NVR_CAMSVR_TYPE_KX_R5, true, true, true},
        {NVR_CAMSVR_TYPE_KX_R5F, true, true, false},      {NVR_CAMSVR_TYPE_KX_R5FSI, true, true, false},
        {NVR_CAMSVR_TYPE_KX_R3, false, true, false},      {NVR_CAMSVR_TYPE_SNC_P5, false, false, false},
        {NVR_CAMSVR_TYPE_AXIS_241Q, false, false, false}, {NVR_CAMSVR_TYPE_KX_R6, true, true, false},
    };
    for (const Case& c : cases) {
        // A server nobody answers: the facts do not depend on a connection.
        CameraServer cameraServer(u"cam", u"127.0.0.1", int32_t(c.type));
        cameraServer.SetPort(u"1");
        Camera cam(u"Lobby", u"", 1, &cameraServer);
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, &cam, NVR_IMAGE_CHOICE_MPEG4);
        const TileMenuFacts f = t->MenuFacts(true);
        EXPECT_EQ(f.image_choice_offered, c.image) << c.type;
        EXPECT_EQ(f.night_mode_supported, c.night) << c.type;
        EXPECT_EQ(f.ir_control, c.ir) << c.type;
        EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_MPEG4);
        SaMenu menu(u"", nullptr, -1);
        t->BuildContextMenu(menu, true);
        EXPECT_EQ(t->GetVideoSize(), NVR_IMAGE_CHOICE_DEFAULT) << c.type;  // no MPEG-4 without a connection
        host.Group()->DeleteAllChildren();
    }
}

// The snapshot command captures the picture first, then asks where it goes: a cancel answers 1
// and writes nothing; a picture arriving while the dialog is open is not the one saved.
TEST_F(Tile, TheSnapshotCommandCapturesFirstThenAsks) {
    NVR_REQUIRE_TOOL("ffprobe");
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    const auto snap = dir.path() / "chosen.bmp";
    host.snapshot_path = snap.string();
    EXPECT_EQ(t->SaveSnapshot(), 0);  // nothing to capture: no question either
    EXPECT_EQ(host.snapshot_asks, 0);

    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    auto show = [&](int32_t width, int32_t height) {
        jpegtest::Options o;
        o.width = width;
        o.height = height;
        Deliver(buffer, jpegtest::compress(o, jpegtest::camera_scene(width, height)), {t});
        // Shown once the tile's picture changes size (the two pictures differ in size at every
        // reduction).
        const int32_t before = t->Frames().HasPicture() ? t->Frames().GetPictureWidth() : -1;
        return WaitUntil(host, [&] {
            RecordingDc dc;
            t->Draw(dc, t->GetBounds(), 1);
            return t->Frames().HasPicture() && t->Frames().GetPictureWidth() != before;
        });
    };
    ASSERT_TRUE(show(320, 240));

    host.snapshot_path.clear();  // cancel
    EXPECT_EQ(t->SaveSnapshot(), 1);
    EXPECT_EQ(host.snapshot_asks, 1);
    EXPECT_FALSE(std::filesystem::exists(snap));

    host.snapshot_path = snap.string();
    bool replaced = false;
    host.while_asking = [&] { replaced = show(160, 120); };
    EXPECT_EQ(t->SaveSnapshot(), 1);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(ProbeBmp(snap), "bmp bgr24 320 240");

    host.while_asking = nullptr;
    host.snapshot_path = (dir.path() / "missing" / "snap.bmp").string();
    EXPECT_EQ(t->SaveSnapshot(), 0);
}

// With SuperimposeTime a live snapshot carries the time of the command, drawn in yellow over a
// black shadow one pixel right and down, the text's lines ending at the picture's bottom-right
// corner; without it nothing is drawn.
TEST_F(Tile, ASnapshotCarriesTheTimeWhenSuperimposed) {
    for (const bool superimpose : {false, true}) {
        Settings(superimpose ? "[Still Frame]\r\nSuperimposeTime=1\r\n" : "");
        jpegtest::Options o;
        o.width = 320;
        o.height = 240;
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, nullptr);
        t->SetConnectionState(IoPointIcon::kConnected);
        IB_ImageBuffer buffer;
        Deliver(buffer, jpegtest::compress(o, jpegtest::camera_scene(320, 240)), {t});
        ASSERT_TRUE(WaitUntil(host, [&] {
            RecordingDc dc;
            t->Draw(dc, t->GetBounds(), 1);
            return t->Frames().HasPicture();
        }));
        const auto wallMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        const int64_t before = wallMs();
        ASSERT_EQ(t->SaveSnapshotTo((dir.path() / "stamped.bmp").string()), 1);
        const int64_t after = wallMs();
        if (!superimpose) {
            EXPECT_TRUE(host.stamp_times.empty());
            EXPECT_TRUE(host.stamp_calls.empty());
            continue;
        }
        ASSERT_EQ(host.stamp_times.size(), 1u);
        EXPECT_GE(host.stamp_times[0], before);
        EXPECT_LE(host.stamp_times[0], after);
        const std::string text = "T" + std::to_string(host.stamp_times[0]);
        // The recording dc measures 13 points a line.
        std::vector<std::string> texts;
        for (const std::string& call : host.stamp_calls)
            if (call.rfind("drawtext", 0) == 0) texts.push_back(call);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].rfind("drawtext 1 228 321 241 ", 0), 0u) << texts[0];  // the shadow
        EXPECT_EQ(texts[1].rfind("drawtext 0 227 320 240 ", 0), 0u) << texts[1];
        EXPECT_NE(texts[1].find(text), std::string::npos) << texts[1];
        EXPECT_EQ(host.stamp_final_colour, SaRgb(255, 255, 0));
    }
}

namespace {

// A tile whose recorded picture time the test sets, as the recorded road does for each picture.
class RecordedPictureTile : public VideoInputIcon {
  public:
    using VideoInputIcon::VideoInputIcon;
    void ShowRecordedTime(int64_t seconds, int32_t milliseconds) { RecordedRoadSetPictureTime(seconds, milliseconds); }
};

}  // namespace

// A recorded picture's snapshot carries the picture's own time with its milliseconds, whenever
// the command comes; the time of a play-mode change alone is not the picture's.
TEST_F(Tile, ARecordedSnapshotCarriesThePicturesTimeNotTheClock) {
    Settings("[Still Frame]\r\nSuperimposeTime=1\r\n");
    TestTileHost host;
    positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
    auto* t = host.Place(new RecordedPictureTile(&host, positions.back().get(), nullptr, &mgr));
    t->SetConnectionState(IoPointIcon::kConnected);
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    IB_ImageBuffer buffer;
    Deliver(buffer, jpegtest::compress(o, jpegtest::camera_scene(320, 240)), {t});
    ASSERT_TRUE(WaitUntil(host, [&] {
        RecordingDc dc;
        t->Draw(dc, t->GetBounds(), 1);
        return t->Frames().HasPicture();
    }));
    const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Played from 2012; the picture on show is one of 2011 with its milliseconds (a rewind).
    const int64_t played = 1'330'000'000, shown = 1'300'000'123;
    t->setPlayMode(played, pmForward, 0);
    ASSERT_NE(t->GetPlayMode(), kPmLive);
    struct Case {
        int32_t ms;
        int64_t want;
    };
    for (const Case& c : {Case{0, shown * 1000}, Case{457, shown * 1000 + 457}, Case{999, shown * 1000 + 999}}) {
        SCOPED_TRACE(c.ms);
        host.stamp_times.clear();
        t->ShowRecordedTime(shown, c.ms);
        ASSERT_EQ(t->SaveSnapshotTo((dir.path() / "recorded.bmp").string()), 1);
        ASSERT_EQ(host.stamp_times.size(), 1u);
        EXPECT_EQ(host.stamp_times[0], c.want);
        EXPECT_LT(host.stamp_times[0], wall - int64_t(365) * 24 * 3600 * 1000);
        std::vector<std::string> texts;
        for (const std::string& call : host.stamp_calls)
            if (call.rfind("drawtext", 0) == 0) texts.push_back(call);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[1].find("T" + std::to_string(c.want)), std::string::npos) << texts[1];
        EXPECT_EQ(host.stamp_final_colour, SaRgb(255, 255, 0));
    }
    // Back to live: the command's time again.
    t->setPlayMode(played, kPmLive, 0);
    host.stamp_times.clear();
    ASSERT_EQ(t->SaveSnapshotTo((dir.path() / "live.bmp").string()), 1);
    ASSERT_EQ(host.stamp_times.size(), 1u);
    EXPECT_GE(host.stamp_times[0], wall);
}

// A recorded JPEG picture stored while the one before is still on show (it waits to be drawn)
// has already set the picture time: the snapshot is that newest picture with its own time, never
// the drawn picture stamped with the waiting one's time.
TEST_F(Tile, ARecordedJpegSnapshotTakesThePictureWithItsOwnTime) {
    Settings("[Still Frame]\r\nSuperimposeTime=1\r\n");
    TestTileHost host;
    positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
    auto* t = host.Place(new VideoInputIcon(&host, positions.back().get(), nullptr, &mgr));
    t->SetConnectionState(IoPointIcon::kConnected);
    t->setPlayMode(1'300'000'000, pmForward, 0);
    ASSERT_NE(t->GetPlayMode(), kPmLive);
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    const jpegtest::Bytes first = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 1, 40, 40, 60));
    const jpegtest::Bytes second = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 2, 200, 120, 60));
    // The file a snapshot of `jpeg` makes (the test host draws no stamp into the pixels).
    const auto bmp_of = [](const jpegtest::Bytes& jpeg) {
        SaJpeg full;
        const uint8_t* bits = nullptr;
        int32_t w = 0, h = 0;
        if (!full.CopyData(jpeg.data(), int32_t(jpeg.size())) || !full.ReadHeader() ||
            !full.Decode(full.JpegWidth(), 0, false) || !full.GetDecodedImage(&bits, &w, &h))
            return std::vector<uint8_t>();
        return RenderBmp(bits, int32_t(BmpRowBytes(w, 24)), w, h);
    };
    const std::vector<uint8_t> first_bmp = bmp_of(first), second_bmp = bmp_of(second);
    ASSERT_FALSE(second_bmp.empty());
    ASSERT_NE(first_bmp, second_bmp);
    const auto read_file = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };

    const VSP_TimeStamp shown{1'300'000'000, 123}, waiting{1'300'000'001, 456};
    ASSERT_TRUE(t->RecordedRoad().OnJpegFrame(shown, 0, first.data(), uint32_t(first.size())));
    // The tile's draw takes the waiting picture in (the frame buffer's own draw here: without a
    // storage server the tile draws its state in black).
    RecordingDc dc;
    t->Frames().Draw(dc, t->GetBounds());  // the first picture is on show
    ASSERT_TRUE(t->Frames().HasPicture());
    const auto snap = dir.path() / "recorded.bmp";
    host.stamp_times.clear();
    ASSERT_EQ(t->SaveSnapshotTo(snap.string()), 1);
    EXPECT_EQ(host.stamp_times, std::vector<int64_t>{1'300'000'000'123});
    EXPECT_TRUE(read_file(snap) == first_bmp) << "not the picture on show";

    // The next picture waits to be drawn: picture and time are the waiting one's, together.
    ASSERT_TRUE(t->RecordedRoad().OnJpegFrame(waiting, 0, second.data(), uint32_t(second.size())));
    host.stamp_times.clear();
    ASSERT_EQ(t->SaveSnapshotTo(snap.string()), 1);
    EXPECT_EQ(host.stamp_times, std::vector<int64_t>{1'300'000'001'456});
    EXPECT_TRUE(read_file(snap) == second_bmp) << "not the waiting picture";
    // Drawn, it stays the same pair.
    t->Frames().Draw(dc, t->GetBounds());
    host.stamp_times.clear();
    ASSERT_EQ(t->SaveSnapshotTo(snap.string()), 1);
    EXPECT_EQ(host.stamp_times, std::vector<int64_t>{1'300'000'001'456});
    EXPECT_TRUE(read_file(snap) == second_bmp) << "not the picture drawn last";

    // Pictures arriving on another thread (as the stream's data thread gives them) while the UI
    // thread draws and takes snapshots: every snapshot is one picture with that picture's time
    // (even seconds the first picture, odd ones the second).
    constexpr int64_t kFrom = 1'400'000'000;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int64_t i = 0; !stop.load(); ++i) {
            const jpegtest::Bytes& frame = i % 2 == 0 ? first : second;
            (void)t->RecordedRoad().OnJpegFrame(VSP_TimeStamp{kFrom + i, 0}, 0, frame.data(), uint32_t(frame.size()));
            std::this_thread::yield();
        }
    });
    int checked = 0;
    for (int round = 0; round < 20; ++round) {
        t->Frames().Draw(dc, t->GetBounds());
        host.stamp_times.clear();
        ASSERT_EQ(t->SaveSnapshotTo(snap.string()), 1);
        ASSERT_EQ(host.stamp_times.size(), 1u);
        const int64_t seconds = host.stamp_times[0] / 1000;
        if (seconds < kFrom) continue;  // nothing of the feeder's stored yet
        ++checked;
        const bool even = (seconds - kFrom) % 2 == 0;
        EXPECT_TRUE(read_file(snap) == (even ? first_bmp : second_bmp)) << "the picture of second " << seconds;
    }
    stop = true;
    feeder.join();
    EXPECT_GT(checked, 0);
}

// An MPEG-4 tile's snapshot is the picture the tile shows.
TEST_F(Tile, AnMpeg4SnapshotIsTheShownPicture) {
    NVR_REQUIRE_TOOL("ffmpeg", "ffprobe");
    Settings("[MPEG-4]\r\nMaxReceiveNumber=1\r\n[Viewer Framerate]\r\nAutoAdjustment=0\r\n");
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(320, 240, 10, 3, error);
    ASSERT_TRUE(clip) << error;
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    ASSERT_TRUE(t->Mpeg4().IsLoaded()) << t->Mpeg4().LoadError();
    t->SetConnectionState(IoPointIcon::kConnected);
    IB_ImageBuffer buffer;
    Deliver(buffer, clip->movie(0), {t});
    Deliver(buffer, clip->fragment(1), {t});
    ASSERT_TRUE(WaitUntil(host, [&] { return t->Mpeg4Live().shown_pictures() > 2; }));
    ASSERT_TRUE(t->IsLiveMpeg4());
    // The picture copied before and after the snapshot, until both are the same one (the decode
    // runs on; once the fed data is used up the picture stays).
    const auto snap = dir.path() / "snap.bmp";
    std::vector<uint8_t> before, after;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(WaitUntil(host, [&] {
        if (!t->Mpeg4().CopyPicture(before, w, h) || t->SaveSnapshotTo(snap.string()) != 1) return false;
        return t->Mpeg4().CopyPicture(after, w, h) && after == before;
    }));
    EXPECT_EQ(ProbeBmp(snap), "bmp bgr24 320 240");
    EXPECT_EQ(RawBgr(snap, dir.path() / "snap.bgr"), before);
    EXPECT_EQ(t->SaveSnapshotTo((dir.path() / "missing" / "snap.bmp").string()), 0);
    ExpectNothingWrittenInAReadOnlyFolder(dir.path(), host, t);
}

// A recorded MPEG-4 tile's snapshot is the picture the tile decoded, carrying that picture's
// time: the BMP as an outside reader sees it (format, size, a region's pixels) against the
// tile's picture; a read-only folder refuses it.
TEST_F(Tile, ARecordedMpeg4SnapshotIsTheDecodedPicture) {
    NVR_REQUIRE_TOOL("ffmpeg", "identify", "convert");
    Settings("[Still Frame]\r\nSuperimposeTime=1\r\n");
    StartCamera();
    vsptest::FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    UseStorageServer(fake.port_text());
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, camera.get());
    const int64_t from = 1'900'000'000;
    const auto frames = RecordedElementaryStream(320, 240, 4);
    ASSERT_NO_FATAL_FAILURE(PlayRecordedMpeg4(host, t, from, frames));

    // The picture and its time copied before and after the snapshot, until both are the same.
    const auto snap = dir.path() / "recorded.bmp";
    std::vector<uint8_t> before, after;
    int32_t w = 0, h = 0;
    int64_t shown = 0;
    ASSERT_TRUE(WaitUntil(host, [&] {
        host.stamp_times.clear();
        shown = t->GetPictureTimeMs();
        if (!t->Mpeg4().CopyPicture(before, w, h) || t->SaveSnapshotTo(snap.string()) != 1) return false;
        return t->Mpeg4().CopyPicture(after, w, h) && after == before && t->GetPictureTimeMs() == shown;
    }));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // The picture's own time, one of those the stream gave.
    ASSERT_EQ(host.stamp_times.size(), 1u);
    EXPECT_EQ(host.stamp_times[0], shown);
    EXPECT_GE(host.stamp_times[0], from * 1000);
    EXPECT_LE(host.stamp_times[0], from * 1000 + 200);

    EXPECT_EQ(platform::testing::run("identify -format '%m %w %h' '" + snap.string() + "' 2>&1"),
              "BMP3 320 240");  // the 40-byte header
    // A region across the test pattern's bars, as ImageMagick reads it (RGB, top-down).
    constexpr int kX = 40, kY = 60, kW = 240, kH = 100;
    const std::string region = platform::testing::run(
        "convert '" + snap.string() + "' -crop " + std::to_string(kW) + "x" + std::to_string(kH) + "+" +
        std::to_string(kX) + "+" + std::to_string(kY) + " +repage -depth 8 rgb:- 2>/dev/null");
    std::string expected;
    for (int y = kY; y < kY + kH; ++y)
        for (int x = kX; x < kX + kW; ++x) {
            const uint8_t* p = &before[(size_t(y) * 320 + size_t(x)) * 3];
            expected += {char(p[2]), char(p[1]), char(p[0])};
        }
    ASSERT_EQ(region.size(), expected.size());
    EXPECT_TRUE(region == expected);
    EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), std::ptrdiff_t(expected.size()));
    ExpectNothingWrittenInAReadOnlyFolder(dir.path(), host, t);
    t->Shutdown();
}

TEST(TriggerText, FlagsAndCodesGiveTheOperatorsText) {
    EXPECT_EQ(TriggerFlagsOfKind(ADMIN_DONE), 0);
    EXPECT_EQ(TriggerFlagsOfKind(ADMIN_NOT_SENT), kTriggerRunning);
    EXPECT_EQ(TriggerFlagsOfKind(ADMIN_FAILED), kTriggerHttp);
    EXPECT_EQ(TriggerFlagsOfKind(ADMIN_REFUSED), kTriggerEngine);
    const std::u16string head = u"Failed to trigger manual recording for camera \"Lobby\" on storage server \"Store\".\n";
    struct Case {
        int32_t flags, code;
        std::u16string text;  // after the head; "-" for nothing at all
    } cases[] = {
        {0, 0, u"-"},
        {kTriggerRunning, 0, u"-"},
        {kTriggerHttp, 0, u"The storage server is not responding."},
        {kTriggerHttp, 500, u"The storage server is not responding."},
        {kTriggerHttp, 503, u"The storage server is not responding."},  // an engine that is down
        {kTriggerHttp, 401, u"Access to the storage server is denied."},
        {kTriggerHttp, 404, u"HTTP error 404."},
        {kTriggerEngine, 2, u"The camera settings do not permit operator triggered recording."},
        {kTriggerEngine, 17, u"Failed to create an internal data of the storage server."},
        {kTriggerEngine, 19, u"DNS Error"},
        {kTriggerEngine, 15, u""},
        {kTriggerEngine, 20, u"Storage Server error 20."},
        {8, 7, u"Unknown error 7."},
    };
    for (const Case& c : cases) {
        const std::u16string want = c.text == u"-" ? u"" : head + c.text;
        EXPECT_EQ(Utf8(TriggerFailureText(u"Lobby", u"Store", c.flags, c.code)), Utf8(want)) << c.flags << " " << c.code;
    }
    EXPECT_EQ(Utf8(TriggerFailureText(u"Lobby", u"Store", kTriggerHttp, 505)), "Version mismatch.");
}

// The failure texts come from the viewer's strings where the language file has them: the head
// by its id, the engine's result by its code's id; a head whose inserts do not fit the two names,
// and a result without a translation, stay English.
TEST(TriggerText, ALanguageFileGivesTheHeadAndTheResultTexts) {
    platform::testing::TempDir dir("trigger-strings");
    std::ofstream(dir.path() / "uires411.txt")
        << kTriggerFailedStringId
        << "=\u30ab\u30e1\u30e9\u300c%1!s!\u300d\u30b5\u30fc\u30d0\u300c%2!s!\u300d\n"
        << kTriggerResultStringIds + 2 << "=\u8a31\u53ef\u304c\u3042\u308a\u307e\u305b\u3093\n";
    platform::resources::StringTable table({}, "uires");
    ASSERT_EQ(table.load_language_file(dir.path(), platform::resources::kLangJapanese), 0);
    platform::ui::RecordingUiServices ui(&table);
    platform::testing::ScopedUiServices installed(ui);
    const std::u16string head = u"\u30ab\u30e1\u30e9\u300cLobby\u300d\u30b5\u30fc\u30d0\u300cStore\u300d\n";
    EXPECT_EQ(TriggerResultText(2), u"\u8a31\u53ef\u304c\u3042\u308a\u307e\u305b\u3093");
    EXPECT_EQ(TriggerFailureText(u"Lobby", u"Store", kTriggerEngine, 2),
              head + u"\u8a31\u53ef\u304c\u3042\u308a\u307e\u305b\u3093");
    EXPECT_EQ(TriggerFailureText(u"Lobby", u"Store", kTriggerEngine, 1),
              head + u"The camera does not exist.");
    EXPECT_EQ(TriggerFailureText(u"Lobby", u"Store", kTriggerHttp, 401),
              head + u"Access to the storage server is denied.");

    ui.set_string(kTriggerFailedStringId, u"%3!s! failed");  // an insert with no argument
    EXPECT_EQ(Utf8(TriggerFailureText(u"Lobby", u"Store", kTriggerEngine, 1)),
              "Failed to trigger manual recording for camera \"Lobby\" on storage server \"Store\".\n"
              "The camera does not exist.");
}

// Triggers failing one after the other before the window's thread runs: each text reaches the
// host, in order, on that thread.
TEST_F(Tile, FailedTriggersEachGiveTheOperatorTheirText) {
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    std::thread worker([&] {
        t->OnTriggerDone(kTriggerHttp, 401, u"Lobby", u"Store");
        t->OnTriggerDone(kTriggerEngine, 2, u"Lobby", u"Store");
        t->OnTriggerDone(kTriggerHttp, 505, u"Lobby", u"Store");
    });
    worker.join();
    EXPECT_TRUE(host.errors.empty());
    host.RunPosted();
    ASSERT_EQ(host.errors.size(), 3u);
    EXPECT_EQ(host.errors[0], TriggerFailureText(u"Lobby", u"Store", kTriggerHttp, 401));
    EXPECT_EQ(host.errors[1], TriggerFailureText(u"Lobby", u"Store", kTriggerEngine, 2));
    EXPECT_EQ(Utf8(host.errors[2]), "Version mismatch.");
    EXPECT_EQ(t->GetTriggerMark(), kMarkNone);
}

// The trigger goes to the camera's recording storage server as a POST of its document; the
// engine's answer sets the mark or gives the operator a text on the window's thread.
TEST_F(Tile, AManualTriggerPostsItsDocumentAndReportsTheAnswer) {
    NVR_REQUIRE_TOOL("xmllint");
    StartCamera();
    auto reply = [](int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) +
               " S\r\nzd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\nContent-Type: text/xml\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The engine's triggers answered as the case says; the recorded stream's requests refused.
    std::mutex m;
    std::string answer;
    std::vector<std::string> requests;
    platform::testing::ScriptedHttpServer engine([&](platform::testing::ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            std::string a = reply(404, "");
            if (r->find("RE_Trigger.fcgi") != std::string::npos) {
                std::lock_guard lock(m);
                requests.push_back(*r);
                a = answer;
            }
            if (!c.send(a)) return;
        }
    });
    ASSERT_TRUE(engine.ok());
    StorageServer storage(u"Store");
    storage.SetHost(u"127.0.0.1");
    storage.SetPort(wide(std::to_string(engine.port())));
    model->SetStorageServer(&storage);
    struct Unlink {
        CameraServer* server;
        ~Unlink() { server->SetStorageServer(nullptr); }
    } unlink{model.get()};
    camera->SetStorageId(0x2a);

    const std::string ok = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n</GENERAL>\r\n</DAZ>\r\n";
    const std::string head = "Failed to trigger manual recording for camera \"Lobby\" on storage server \"Store\".\n";
    struct Case {
        std::string answer;
        std::string error;  // empty: the mark is set
    } cases[] = {
        {reply(401, ""), head + "Access to the storage server is denied."},
        {reply(500, ""), head + "The storage server is not responding."},
        {reply(505, ""), "Version mismatch."},
        {reply(200, ok), ""},
    };
    TestTileHost host;
    host.name = u"Lobby";
    VideoInputIcon* t = nullptr;
    ASSERT_TRUE(LiveTile(host, t));
    size_t errors = 0;
    for (const Case& c : cases) {
        {
            std::lock_guard lock(m);
            answer = c.answer;
        }
        const size_t before = requests.size();
        t->TriggerRecording(true);
        if (c.error.empty()) {
            ASSERT_TRUE(WaitUntil(host, [&] { return t->GetTriggerMark() == kMarkTriggerSent; }));
            EXPECT_TRUE(t->GetSession()->IsEventMarkArmed(1));
            RecordingDc dc;
            t->Draw(dc, t->GetBounds(), 1);
            bool shown = false;
            for (const auto& call : dc.Calls()) shown = shown || call.find("Starting manual rec.") != std::string::npos;
            EXPECT_TRUE(shown);
        } else {
            ASSERT_TRUE(WaitUntil(host, [&] { return host.errors.size() > errors; })) << c.error;
            EXPECT_EQ(Utf8(host.errors.back()), c.error);
            EXPECT_EQ(t->GetTriggerMark(), kMarkNone);
            ++errors;
        }
        std::lock_guard lock(m);
        ASSERT_GT(requests.size(), before);
    }
    EXPECT_FALSE(host.timer_off_ui_thread.load());
    EXPECT_EQ(host.errors.size(), 3u);

    const std::string request = requests.back();
    EXPECT_EQ(request.substr(0, request.find("\r\n")).rfind("POST /pelorin-nvr/RE_Trigger.fcgi", 0), 0u) << request;
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    const auto file = dir.path() / "trigger.xml";
    std::ofstream(file, std::ios::binary) << body;
    int status = -1;
    EXPECT_EQ(platform::testing::run("xmllint --noout '" + file.string() + "' 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    for (const char* part : {"<DAZ type=\"trigger\"", "<TRIGGER id=\"2a\">", "<PRI>1</PRI>", "<TIME>60</TIME>",
                             "<RATE>5.0</RATE>", "<RECNOW>1</RECNOW>"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    // A storage server older than version 200 records no audio; neither preset nor R is sent.
    for (const char* part : {"<AUDIO>", "<PRESET>", "<R>"}) EXPECT_EQ(body.find(part), std::string::npos) << part;

    // Audio goes with a trigger from a storage server of version 200 on, for a camera server type
    // with audio whose audio is on.
    storage.SetVersion(200);
    t->SetAudioInfo(1, 0);
    const int32_t type = model->GetType();
    struct AudioCase {
        int32_t type;
        bool audio;
    } audioCases[] = {{4, true}, {11, true}, {type, IsAudioCameraType(uint32_t(type))}, {1, false}};
    for (const AudioCase& c : audioCases) {
        model->SetType(c.type);
        size_t before = 0;
        {
            std::lock_guard lock(m);
            before = requests.size();
        }
        t->TriggerRecording(true);
        ASSERT_TRUE(WaitUntil(host, [&] {
            std::lock_guard lock(m);
            return requests.size() > before;
        }));
        std::lock_guard lock(m);
        EXPECT_EQ(requests.back().find("<AUDIO>1</AUDIO>") != std::string::npos, c.audio) << c.type;
    }
    model->SetType(type);
}
