// The audio window's logic with the real audio control: libSoundPort.so registered in a
// temporary registry and created by class id, the null sound device, and the simulated camera
// server's sound paths; recorded sound from a whole storage server beside a real video tile
// playing the recording. The window's own messages and timers run on a headless dispatcher of
// their own, beside the control's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/audio_window/audio_tile_follower.h"
#include "nvr/viewer/video/audio_window/audio_window_logic.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/component/component.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/thread/dispatcher.h"
#include "platform/thread/messages.h"
#include "sim/server.h"

namespace {

using namespace audio_window;
using namespace std::chrono_literals;
using platform::component::Variant;

// The window's messages and timers on their own dispatcher.
struct HeadlessWindowHost final : AudioWindowHost {
    platform::thread::HeadlessDispatcher dispatcher;
    AudioWindowLogic* logic = nullptr;
    int meter_ticks = 0;
    HeadlessWindowHost() {
        dispatcher.attach([this](const platform::thread::Message& m) {
            if (m.message == platform::thread::WM_TIMER) {
                meter_ticks += m.wparam == kMeterTimer;
                logic->OnTimer(uintptr_t(m.wparam));
            } else {
                logic->OnMessage(m.message, int64_t(m.wparam), int64_t(m.lparam));
            }
        });
    }
    void Post(uint32_t m, int64_t w, int64_t l) override {
        EXPECT_EQ(dispatcher.post(m, platform::thread::Param(w), platform::thread::Param(l)),
                  platform::thread::PostResult::kPosted);
    }
    void SetTimer(uintptr_t id, int32_t ms) override {
        EXPECT_TRUE(dispatcher.set_timer(uint32_t(id), std::chrono::milliseconds(ms)));
    }
    void KillTimer(uintptr_t id) override { (void)dispatcher.kill_timer(uint32_t(id)); }
    int64_t TimelineTime() override { return timeline; }
    AudioServer StreamManagerAddress() override { return stream_manager; }
    int32_t NextClientId() override { return 17; }
    int64_t timeline = 0;
    AudioServer stream_manager;
    void Refresh() override {}
};

template <class Base>
class WindowRig : public Base {
  protected:
    platform::testing::TempDir dir_{"audio-window-e2e"};
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};
    platform::testing::ScopedEnv registry_{"HALVI_REGISTRY", dir_.file("registry").c_str()};
    std::unique_ptr<nvr_ClientSettings> settings_;
    platform::thread::HeadlessDispatcher control_dispatcher_;
    CSoundPortctrl1 control_;
    HeadlessWindowHost host_;
    std::unique_ptr<AudioWindowLogic> logic_;
    std::vector<std::pair<int64_t, int64_t>> sessions_;  // NoticeSession (type, error)
    std::unique_ptr<camsim::CameraServer> server_;
    audio_window::testing::FakeTile tile_ = [] {
        audio_window::testing::FakeTile t;
        t.session_host.clear();  // the session resolves nothing: the server's host is used
        return t;
    }();
    std::function<void()> each_pump_;  // more to run on the test's thread while it waits

    void SetUp() override {
        platform::module::Module m = platform::module::Module::load(SOUNDPORT_LIBRARY);
        ASSERT_TRUE(m) << m.error();
        auto* reg = m.function<platform::component::RegisterServerFn>(platform::component::kRegisterServer);
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), platform::component::kOk);
        std::string why;
        ASSERT_EQ(control_.Create(platform::registry::Root::machine(), control_dispatcher_, &why),
                  platform::component::kOk)
            << why;
        settings_ = std::make_unique<nvr_ClientSettings>(dir_.file("operatorconsole.ini"),
                                                         std::vector<std::string>{});
        logic_ = std::make_unique<AudioWindowLogic>(control_, host_, *settings_);
        host_.logic = logic_.get();
        control_.SetEventHandler([this](int32_t id, std::span<const Variant> a) {
            if (id == soundport::kEventNoticeSession && a.size() == 2)
                sessions_.emplace_back(a[0].integer().value_or(0), a[1].integer().value_or(0));
            logic_->OnControlEvent(id, a);
        });
        logic_->Init();
    }
    void TearDown() override {
        if (logic_) logic_->Shutdown();
        control_.Release();
        if (server_) server_->stop();
        Base::TearDown();
    }

    void StartCamera(const std::vector<camsim::Fault>& faults = {}) {
        camsim::ServerProfile p;
        p.family = camsim::Family::Classic;
        p.address = "127.0.0.2";
        p.audio = true;
        p.firmware = "2.00";
        server_ = std::make_unique<camsim::CameraServer>(std::move(p));
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        for (const auto& f : faults) server_->injectFault(f);
        tile_.server = {platform::text::utf8_to_utf16(server_->address()), server_->port(), u"admin",
                        u"admin"};
    }
    // Runs both dispatchers until done() holds; false after a minute.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            (void)control_dispatcher_.pump(10ms, done);
            (void)host_.dispatcher.pump(10ms, done);
            if (each_pump_) each_pump_();
        }
        return true;
    }
    size_t Index(const std::string& target_prefix, size_t from = 0) {
        const auto requests = server_->observation().requests();
        for (size_t k = from; k < requests.size(); ++k)
            if (requests[k].target.rfind(target_prefix, 0) == 0) return k;
        return SIZE_MAX;
    }
    bool SessionSeen(int64_t type) {
        return std::any_of(sessions_.begin(), sessions_.end(),
                           [&](const auto& s) { return s.first == type; });
    }
    // The window has read the camera's sound settings after the selection.
    void SelectAndSettle() {
        logic_->SetVisible(true);
        logic_->OnSelection(1, &tile_);
        ASSERT_TRUE(PumpUntil([&] { return tile_.info_in != -1; }));
        EXPECT_EQ(tile_.info_in, 1);
        EXPECT_EQ(tile_.info_out, 1);
    }
};

using AudioWindowE2E = WindowRig<::testing::Test>;

TEST_F(AudioWindowE2E, ListenTalkAndHideAgainstTheCamera) {
    StartCamera();
    SelectAndSettle();
    logic_->OnReceiveToggle();
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(20); })) << server_->observation().requests().size();
    EXPECT_NE(Index("/-qvaudio-01-/send?t=win-a-300&l=100"), SIZE_MAX);
    EXPECT_TRUE(logic_->Receive().available);
    // The meter shows sound within two of its ticks after the stream started.
    const int ticks = host_.meter_ticks;
    ASSERT_TRUE(PumpUntil([&] { return logic_->Receive().text != u"0.00"; }));
    EXPECT_LE(host_.meter_ticks - ticks, 2);
    // The bar follows the level of the tick that shows it (a first quiet block rounds to none).
    EXPECT_TRUE(PumpUntil([&] { return logic_->Receive().bar > 0; }));

    const size_t before = server_->observation().requests().size();
    logic_->OnSendToggle();
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(30); }));
    const size_t info = Index("/-qvaudio-01-/info", before);
    const size_t talk = Index("/-qvaudio-01-/recv?t=win-a-300&l=100", before);
    ASSERT_NE(info, SIZE_MAX);
    ASSERT_NE(talk, SIZE_MAX);
    EXPECT_LT(info, talk);
    EXPECT_TRUE(logic_->Send().available);

    // Hiding the window stops both sessions: every sound connection at the camera ends.
    logic_->SetVisible(false);
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(21) && SessionSeen(31); }));
    ASSERT_TRUE(PumpUntil([&] {
        const auto ended = server_->observation().endedConnections();
        for (const auto& r : server_->observation().requests())
            if (r.target.find("-qvaudio-01-") != std::string::npos &&
                std::find(ended.begin(), ended.end(), r.connection) == ended.end())
                return false;
        return true;
    }));
    EXPECT_FALSE(logic_->Receive().on);
    EXPECT_FALSE(logic_->Send().on);
}

TEST_F(AudioWindowE2E, BusyAudioDeviceIsShownOnTheTile) {
    camsim::Fault busy;
    busy.kind = camsim::FaultKind::AudioRefused;
    busy.match = "/-qvaudio-01-/send";
    busy.text = "I";
    StartCamera({busy});
    SelectAndSettle();
    logic_->OnReceiveToggle();
    ASSERT_TRUE(PumpUntil([&] { return !tile_.notices.empty(); }));
    EXPECT_EQ(sessions_.back(), (std::pair<int64_t, int64_t>{24, 98}));
    EXPECT_EQ(tile_.notices, std::vector<int32_t>{24});
    EXPECT_FALSE(logic_->Receive().available);
}

// Recorded sound: the storage server recording the simulated camera with sound, a real video
// tile playing the recording forward on a test layout slate, selected there, and the window
// following that selection. The window is pointed at the storage server's Apache through the
// stream client's address (the storage server is "127.0.0.1"); the tile's window timers run on
// the wall clock.
class RecordedAudioE2E : public WindowRig<nvr::e2e::StorageServerFixture> {
  protected:
    void TearDown() override {
        follower_.reset();
        slate_.reset();  // the tiles leave the selection and their sessions first
        WindowRig<nvr::e2e::StorageServerFixture>::TearDown();
    }
    // Records until the camera's first frame lies `seconds` back and some sound is stored.
    bool StartRecording(int64_t seconds) {
        nvr::e2e::StorageServerOptions o;
        o.profile.audio = true;
        o.audio = true;
        if (!start_server(o)) return false;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline) {
            bool sound = false;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(server().video_folder(), ec))
                sound = sound || (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0 &&
                                  e.file_size(ec) >= 16000);
            const int64_t first = FirstFrameMs();
            if (sound && first != 0 && WallMs() - first >= seconds * 1000) return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no recorded sound: " << server().diagnostics();
        return false;
    }
    int64_t FirstFrameMs() {
        for (const auto& f : server().camera_server().observation().frames())
            if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) return f.cameraTimeMs;
        return 0;
    }
    static int64_t WallMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::string AccessLog() {
        return nvr::e2e::read_file(server().root() / "run" / "apache" / "logs" / "access.log");
    }
    // Apache's lines answered 200 that hold `text`, in order.
    std::vector<std::string> Answered(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream access(AccessLog());
        for (std::string line; std::getline(access, line);)
            if (line.find(text) != std::string::npos && line.find("\" 200 ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // The play rate of a "modify" line, -1 without one.
    static int PlayRate(const std::string& line) {
        const size_t at = line.find("play_rate=");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 10);
    }
    // The model of the recorded camera, a slate with its tile, the tile connected to the camera.
    void PlaceTile() {
        const uint16_t port = server().apache().port();
        depot_ = std::make_unique<StorageServer>(u"store");
        depot_->SetHost(u"127.0.0.1");
        depot_->SetPort(platform::text::utf8_to_utf16(std::to_string(port)));
        depot_->SetUser(u"operator");
        depot_->SetPassword(u"op-pw");
        camsim::CameraServer& cam = server().camera_server();
        model_ = std::make_unique<::CameraServer>(u"cam", platform::text::utf8_to_utf16(cam.address()),
                                                  int32_t(NVR_CAMSVR_TYPE_KX_R5));
        model_->SetPort(platform::text::utf8_to_utf16(std::to_string(cam.port())));
        model_->SetUser(u"admin");
        model_->SetPassword(u"admin");
        model_->SetStorageServer(depot_.get());
        camera_ = std::make_unique<Camera>(u"Gate", u"", 1, model_.get());
        camera_->SetStorageId(server().options().camera_id);
        slate_ = std::make_unique<TestTileHost>();
        slate_->timeline_mode = 2;  // the timeline's mode in which the corrections apply
        position_ = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 240 + TileCaptionBarHeight());
        tile_ = slate_->Place(new VideoInputIcon(slate_.get(), position_.get(), camera_.get(), &mgr_));
        host_.stream_manager = {u"127.0.0.1", port, {}, {}};
        // While the test waits: the tile's posted work and window timers on the wall clock, and
        // its picture drawn (a picture waiting to be drawn lets the next one in).
        last_tick_ = std::chrono::steady_clock::now();
        each_pump_ = [this] {
            const auto now = std::chrono::steady_clock::now();
            slate_->Advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick_).count());
            last_tick_ = now;
            RecordingDc dc;
            tile_->Draw(dc, tile_->GetBounds(), 0);
        };
    }

    KXC_CameraMgr mgr_;
    std::unique_ptr<StorageServer> depot_;
    std::unique_ptr<::CameraServer> model_;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<IoPointPosition> position_;  // outlives the slate
    std::unique_ptr<TestTileHost> slate_;
    VideoInputIcon* tile_ = nullptr;
    std::unique_ptr<AudioTileFollower> follower_;
    std::chrono::steady_clock::time_point last_tick_;
};

TEST_F(RecordedAudioE2E, RecordedSoundFromTheStorageServerFollowsThePictures) {
    if (!StartRecording(12)) return;
    PlaceTile();
    ASSERT_TRUE(PumpUntil([&] { return tile_->IsConnected(); }))
        << "state " << tile_->GetState() << " connection " << tile_->GetConnectionState();
    // The pictures from two seconds into the recording, the sound from three seconds later.
    const int64_t video_from = FirstFrameMs() / 1000 + 2;
    host_.timeline = video_from + 3;
    tile_->setPlayMode(video_from, pmForward, VSP_PLAY_RATE_NORMAL);
    ASSERT_TRUE(PumpUntil([&] {
        return tile_->GetState() == kTileRecorded && tile_->GetPictureTimeMs() != 0;
    })) << "state "
        << tile_->GetState() << "\n"
        << server().diagnostics();

    // A correction every two seconds: one that closes the gap ends before the next one starts.
    settings_->AudioVideoSyncInterval = 2;
    logic_ = std::make_unique<AudioWindowLogic>(control_, host_, *settings_);
    host_.logic = logic_.get();
    logic_->Init();
    std::vector<std::pair<int64_t, int64_t>> played;  // (sound time, picture time)
    control_.SetEventHandler([this, &played](int32_t id, std::span<const Variant> a) {
        if (id == soundport::kEventNoticeSession && a.size() == 2)
            sessions_.emplace_back(a[0].integer().value_or(0), a[1].integer().value_or(0));
        if (id == soundport::kEventNoticeTimePacketReceived && !a.empty())
            played.emplace_back(a[0].integer().value_or(0), tile_->GetPictureTimeMs());
        logic_->OnControlEvent(id, a);
    });
    logic_->SetVisible(true);
    // The window follows the slate's selection: the tile selected there is the window's tile.
    follower_ = std::make_unique<AudioTileFollower>(*logic_);
    follower_->SetSubject(&slate_->SelectionSubject());
    EXPECT_EQ(logic_->CurrentTile(), nullptr);
    (void)slate_->Selection().SetSelected(tile_, true, true);
    ASSERT_NE(follower_->Current(), nullptr);
    EXPECT_EQ(&follower_->Current()->Tile(), tile_);
    EXPECT_EQ(logic_->CurrentTile(), follower_->Current());
    EXPECT_TRUE(logic_->Receive().available);
    EXPECT_FALSE(logic_->Send().available);  // no talking to a recording

    // The tile's own start of the stream sets 100 % once; the window's corrections come after it.
    ASSERT_TRUE(PumpUntil([&] { return !Answered("command=modify").empty(); })) << AccessLog();
    const size_t modified = Answered("command=modify").size();
    logic_->OnReceiveToggle();
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(20) || SessionSeen(22) || SessionSeen(23); }))
        << server().diagnostics();
    ASSERT_TRUE(SessionSeen(20)) << AccessLog();
    const std::string range = platform::text::utf16_to_utf8(AudioTimeRange(host_.timeline));
    EXPECT_EQ(range.substr(15), "_30000101_000000");
    const std::string asked = "control.fcgi?command=audio&camera_id=" + server().camera_id_text() +
                              "&client_id=17&time_range=" + range;

    // The pictures stand behind the sound (ahead of it when setting the window up took longer
    // than the gap): the tile plays faster (200 %) or slower (50 %) for the gap, then at 100 %
    // again, and the sound played comes within two seconds of the pictures shown.
    size_t corrected = SIZE_MAX;
    const auto rates = [&] {
        std::vector<int> out;
        const std::vector<std::string> lines = Answered("command=modify");
        for (size_t k = modified; k < lines.size(); ++k) out.push_back(PlayRate(lines[k]));
        return out;
    };
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<int> r = rates();
        const auto fast = std::find_if(r.begin(), r.end(), [](int v) { return v == 200 || v == 50; });
        if (fast == r.end() || std::find(fast, r.end(), 100) == r.end()) return false;
        corrected = played.size();
        return true;
    })) << AccessLog();
    ASSERT_TRUE(PumpUntil([&] {
        for (size_t k = corrected; k < played.size(); ++k)
            if (played[k].second != 0 && std::llabs(played[k].second - played[k].first) <= 2000) return true;
        return false;
    })) << (played.empty() ? 0 : played.back().second - played.back().first);

    // Hidden, the window stops receiving.
    logic_->SetVisible(false);
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(21) || SessionSeen(22); }));
    // Apache logs the sound request once its stream has ended: the Digest challenge (401), then
    // the request let through.
    ASSERT_TRUE(PumpUntil([&] { return !Answered(asked).empty(); })) << AccessLog();
}

}  // namespace
