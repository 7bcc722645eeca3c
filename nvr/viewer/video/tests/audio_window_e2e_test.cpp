// The audio window's logic with the real audio control: libSoundPort.so registered in a
// temporary registry and created by class id, the null sound device, and the simulated camera
// server's sound paths. The window's own messages and timers run on a headless dispatcher of
// their own, beside the control's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/video/audio_window/audio_window_logic.h"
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

struct CamsimTile final : AudioTile {
    AudioServer server;
    std::vector<int32_t> notices;
    int32_t info_in = -1, info_out = -1;
    bool live = true;
    std::optional<AudioServer> depot;
    uint64_t camera_id = 0;
    int64_t picture_ms = 0;
    std::vector<int64_t> rates;
    bool HasAudioType() override { return true; }
    bool IsShowingLive() override { return live; }
    bool IsPlayingForward() override { return !live; }
    bool HasUsableRecordedStream() override { return !live; }
    bool IsConnected() override { return true; }
    bool IsViaProxy() override { return false; }
    void GetAudioInfo(int32_t& a, int32_t& b) override { a = info_in, b = info_out; }
    void SetAudioInfo(int32_t a, int32_t b) override { info_in = a, info_out = b; }
    int64_t GetPictureTimeMs() override { return picture_ms; }
    void PlayTemporaryRate(int64_t offset) override { rates.push_back(offset); }
    void SetAudioNoticeState(int32_t n) override { notices.push_back(n); }
    AudioServer CameraServer() override { return server; }
    std::u16string SessionHostName() override { return {}; }
    std::optional<AudioServer> StorageServer() override { return depot; }
    uint64_t CameraId() override { return camera_id; }
};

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
    void ConnectClient(AudioTile&) override {}
    void DisconnectClient() override {}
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
    CamsimTile tile_;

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
    EXPECT_GT(logic_->Receive().bar, 0);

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

// Recorded sound: the storage server recording the simulated camera with sound, a tile playing
// forward, and the window pointed at the storage server's Apache through the stream client's
// address (the storage server is "127.0.0.1").
class RecordedAudioE2E : public WindowRig<nvr::e2e::StorageServerFixture> {
  protected:
    bool StartRecording() {
        nvr::e2e::StorageServerOptions o;
        o.profile.audio = true;
        o.audio = true;
        if (!start_server(o)) return false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(server().video_folder(), ec))
                if (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0 &&
                    e.file_size(ec) >= 16000)
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no recorded sound: " << server().diagnostics();
        return false;
    }
    std::string AccessLog() {
        return nvr::e2e::read_file(server().root() / "run" / "apache" / "logs" / "access.log");
    }
};

TEST_F(RecordedAudioE2E, RecordedSoundFromTheStorageServerFollowsThePictures) {
    if (!StartRecording()) return;
    const uint16_t port = server().apache().port();
    tile_.live = false;
    tile_.depot = AudioServer{u"127.0.0.1", port, u"operator", u"op-pw"};
    tile_.camera_id = 0x7F00000700000001ull;
    host_.stream_manager = {u"127.0.0.1", port, {}, {}};
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    host_.timeline = now_ms / 1000 - 3;
    // Corrections every second; the pictures stand 700 ms ahead of the sound played.
    settings_->AudioVideoSyncInterval = 1;
    logic_ = std::make_unique<AudioWindowLogic>(control_, host_, *settings_);
    host_.logic = logic_.get();
    logic_->Init();
    control_.SetEventHandler([this](int32_t id, std::span<const Variant> a) {
        if (id == soundport::kEventNoticeSession && a.size() == 2)
            sessions_.emplace_back(a[0].integer().value_or(0), a[1].integer().value_or(0));
        if (id == soundport::kEventNoticeTimePacketReceived && !a.empty())
            tile_.picture_ms = a[0].integer().value_or(0) + 700;
        logic_->OnControlEvent(id, a);
    });
    logic_->SetVisible(true);
    logic_->OnSelection(1, &tile_);
    logic_->OnReceiveToggle();
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(20) || SessionSeen(22) || SessionSeen(23); }))
        << server().diagnostics();
    ASSERT_TRUE(SessionSeen(20)) << AccessLog();
    const std::string range = platform::text::utf16_to_utf8(AudioTimeRange(host_.timeline));
    const std::string asked = "control.fcgi?command=audio&camera_id=" + server().camera_id_text() +
                              "&client_id=17&time_range=" + range;
    EXPECT_EQ(range.substr(15), "_30000101_000000");

    // The tile is told to close the gap.
    ASSERT_TRUE(PumpUntil([&] { return std::count(tile_.rates.begin(), tile_.rates.end(), 700) > 0; }));
    logic_->SetVisible(false);
    ASSERT_TRUE(PumpUntil([&] { return SessionSeen(21) || SessionSeen(22); }));
    // Apache's log, once the stream ended: the Digest challenge (401), then the request let through.
    const auto let_through = [&] {
        std::istringstream access(AccessLog());
        for (std::string line; std::getline(access, line);)
            if (line.find(asked) != std::string::npos && line.find("\" 200 ") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(let_through)) << AccessLog();
}

}  // namespace
