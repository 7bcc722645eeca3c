// The audio window's logic on a fake audio control (reached by dispatch id through the typed
// wrapper, as the real one is), a fake tile and a host whose timers run on a fake clock; then the
// same window over real video tiles of a simulated camera server, following a test slate's
// selection through the tile adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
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
#include "platform/testing/temp_dir.h"

namespace {

using namespace audio_window;
using namespace soundport;
using audio_window::testing::FakeControl;
using audio_window::testing::FakeTile;
using platform::component::Variant;

// The window's toolkit side: posted messages in a queue (posted from any thread, handled on the
// test's), repeating timers due on a fake clock.
struct FakeHost final : AudioWindowHost {
    platform::clock::FakeClock clock;
    AudioWindowLogic* logic = nullptr;
    struct Posted {
        uint32_t message;
        int64_t w, l;
    };
    std::mutex queue_mutex;
    std::deque<Posted> queue;
    std::vector<std::thread::id> connected_from;  // the threads that posted WM_AUDIO_CAMERA_CONNECTED
    struct Timer {
        int32_t interval;
        int64_t due;
    };
    std::map<uintptr_t, Timer> timers;
    int64_t now_ms = 0;
    int64_t timeline = 0;
    int32_t next_client = 41;

    void Post(uint32_t m, int64_t w, int64_t l) override {
        std::lock_guard lock(queue_mutex);
        queue.push_back({m, w, l});
        if (m == WM_AUDIO_CAMERA_CONNECTED) connected_from.push_back(std::this_thread::get_id());
    }
    size_t Queued() {
        std::lock_guard lock(queue_mutex);
        return queue.size();
    }
    void SetTimer(uintptr_t id, int32_t ms) override { timers[id] = {ms, now_ms + ms}; }
    void KillTimer(uintptr_t id) override { timers.erase(id); }
    int64_t TimelineTime() override { return timeline; }
    AudioServer StreamManagerAddress() override { return {u"depot.lan", 8081, {}, {}}; }
    int32_t NextClientId() override { return ++next_client; }
    void Refresh() override {}

    // Handles the queued messages, as the window's event loop would.
    void Run() {
        for (;;) {
            Posted p;
            {
                std::lock_guard lock(queue_mutex);
                if (queue.empty()) return;
                p = queue.front();
                queue.pop_front();
            }
            logic->OnMessage(p.message, p.w, p.l);
        }
    }
    // Moves the clock on by `ms`, firing the timers that fall due in order (messages between).
    void Advance(int64_t ms) {
        const int64_t end = now_ms + ms;
        Run();
        for (;;) {
            uintptr_t next = 0;
            int64_t due = end + 1;
            for (const auto& [id, t] : timers)
                if (t.due < due) next = id, due = t.due;
            if (due > end) break;
            clock.advance(std::chrono::milliseconds(due - now_ms));
            now_ms = due;
            timers[next].due = due + std::max(timers[next].interval, 1);
            logic->OnTimer(next);
            Run();
        }
        if (end > now_ms) {
            clock.advance(std::chrono::milliseconds(end - now_ms));
            now_ms = end;
        }
    }
};

// A window over the fakes, with settings from a temporary INI.
struct Window {
    platform::testing::TempDir dir{"audio-window"};
    std::unique_ptr<nvr_ClientSettings> settings;
    FakeControl control;
    CSoundPortctrl1 wrapper;
    FakeHost host;
    std::unique_ptr<AudioWindowLogic> logic;

    explicit Window(const std::function<void(nvr_ClientSettings&)>& setup = {},
                    KXC_CameraMgr* camera_manager = nullptr) {
        settings =
            std::make_unique<nvr_ClientSettings>(dir.file("operatorconsole.ini"), std::vector<std::string>{});
        if (setup) setup(*settings);
        wrapper.Attach(&control);
        wrapper.SetEventHandler(
            [this](int32_t id, std::span<const Variant> a) { logic->OnControlEvent(id, a); });
        logic = std::make_unique<AudioWindowLogic>(wrapper, host, *settings, host.clock, camera_manager);
        host.logic = logic.get();
        logic->Init();
    }
    void Select(FakeTile* tile, int32_t count = 1) {
        logic->OnSelection(count, tile);
        host.Run();
    }
    std::vector<std::string> Starts() const {
        std::vector<std::string> out;
        for (const auto& c : control.calls)
            if (c.rfind("Start", 0) == 0 || c.rfind("Stop", 0) == 0 || c.rfind("CamServ", 0) == 0)
                out.push_back(c);
        return out;
    }
};

int64_t UnixUtc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return int64_t(timegm(&t));
}

TEST(AudioWindow, SensitivityMapAndStoredLevel) {
    struct Case {
        int32_t position, level;
    };
    for (const Case c : {Case{1, 1},
                         {50, 50},
                         {51, 55},
                         {59, 95},
                         {60, 100},
                         {61, 140},
                         {70, 500},
                         {71, 550},
                         {80, 1000},
                         {81, 1400},
                         {90, 5000},
                         {91, 5500},
                         {100, 10000}})
        EXPECT_EQ(VadLevelForPosition(c.position), c.level) << c.position;
    // The trackbar shows the first position whose level reaches the stored level.
    for (const Case c : {Case{1, 0},
                         {50, 50},
                         {60, 100},
                         {61, 101},
                         {70, 500},
                         {80, 1000},
                         {90, 5000},
                         {100, 10000},
                         {100, 20000}})
        EXPECT_EQ(VadPositionForLevel(c.level), c.position) << c.level;

    Window w([](nvr_ClientSettings& s) { s.VAD_used = 1, s.VAD_mode = 1, s.VAD_level = 500; });
    EXPECT_EQ(w.logic->Vad().position, 70);
    EXPECT_TRUE(w.logic->Vad().trackbar_enabled);
    w.control.vad_levels.clear();
    w.logic->OnTrackbar(59);
    w.logic->OnTrackbar(60);
    w.logic->OnTrackbar(90);
    EXPECT_EQ(w.control.vad_levels, (std::vector<int32_t>{0, 1, 50}));
    EXPECT_EQ(w.logic->Settings().vad_level, 5000);
}

// After shutdown the silence detection controls change neither the control nor the settings.
TEST(AudioWindow, SilenceDetectionControlsDoNothingAfterShutdown) {
    const std::vector<std::function<void(AudioWindowLogic&)>> handlers = {
        [](AudioWindowLogic& l) { l.OnVadUsed(false); }, [](AudioWindowLogic& l) { l.OnVadDefault(); },
        [](AudioWindowLogic& l) { l.OnVadManual(); }, [](AudioWindowLogic& l) { l.OnTrackbar(90); }};
    for (size_t k = 0; k < handlers.size(); ++k) {
        Window w([](nvr_ClientSettings& s) { s.VAD_used = 1, s.VAD_mode = 0, s.VAD_level = 500; });
        w.logic->Shutdown();
        w.control.vad_levels.clear();
        handlers[k](*w.logic);
        EXPECT_TRUE(w.control.vad_levels.empty()) << k;
        EXPECT_EQ(w.logic->Settings().vad_used, 1) << k;
        EXPECT_EQ(w.logic->Settings().vad_mode, 0) << k;
        EXPECT_EQ(w.logic->Settings().vad_level, 500) << k;
        EXPECT_EQ(w.logic->Vad().position, 70) << k;
    }
}

TEST(AudioWindow, TimeRangeIsTheNextSecondInUtcWithCarry) {
    struct Case {
        int64_t t;
        const char16_t* range;
    };
    for (const Case c : {Case{UnixUtc(2024, 1, 5, 10, 30, 7), u"20240105_103008_30000101_000000"},
                         {UnixUtc(2023, 12, 31, 23, 59, 59), u"20240101_000000_30000101_000000"},
                         {UnixUtc(2024, 2, 28, 23, 59, 59), u"20240229_000000_30000101_000000"},
                         {UnixUtc(2024, 3, 1, 8, 14, 59), u"20240301_081500_30000101_000000"}})
        EXPECT_EQ(AudioTimeRange(c.t), c.range);
}

TEST(AudioWindow, BothTogglesOnLiveSendFirstThenReceiveOnNotice30) {
    Window w;
    FakeTile tile;
    w.logic->OnReceiveToggle();
    w.logic->OnSendToggle();  // no tile yet: nothing starts
    w.Select(&tile);
    EXPECT_EQ(w.control.text(kDispHost), u"cam.example");
    EXPECT_EQ(w.control.number(kDispPort), 8080);
    EXPECT_EQ(w.control.number(kDispPriority), 100);
    EXPECT_EQ(w.control.text(kDispProxyHost), u"");
    EXPECT_EQ(w.control.number(kDispProxyPort), 3128);
    EXPECT_EQ(w.control.text(kDispCameraId), u"");
    EXPECT_TRUE(w.Starts().empty());

    w.host.Advance(kSettleMs);
    EXPECT_EQ(w.Starts(), (std::vector<std::string>{"CamServ_GetSoundInOutSettings", "StartSendingSound"}));
    EXPECT_EQ(tile.info_in, 1);
    w.control.status = kStatusSending;
    w.control.fire_session(kSendStart, 0);
    w.host.Run();
    EXPECT_EQ(w.Starts(),
              (std::vector<std::string>{"CamServ_GetSoundInOutSettings", "StartSendingSound",
                                        "StartCapturingSound", "StopPlayingSound", "StartReceivingSound"}));
    EXPECT_TRUE(w.logic->Send().available);
    w.control.status = kStatusBoth;
    w.control.fire_session(kRecvStart, 0);  // the microphone is on and 1715 is clear: no playing
    EXPECT_EQ(w.control.count("StartPlayingSound"), 0u);
    EXPECT_TRUE(w.logic->Receive().available);

    // A second tile of the same camera server restarts nothing.
    FakeTile second;
    const size_t before = w.control.calls.size();
    w.Select(&second);
    w.host.Advance(2000);
    EXPECT_EQ(w.control.calls.size(), before);

    // Two selected tiles: the host is cleared, both sessions stop.
    w.Select(nullptr, 2);
    EXPECT_EQ(w.control.text(kDispHost), u"");
    EXPECT_EQ(w.control.count("StopReceivingSound"), 1u);
    EXPECT_EQ(w.control.count("StopSendingSound"), 1u);
    EXPECT_FALSE(w.logic->Receive().available);
    EXPECT_FALSE(w.logic->Send().available);
}

TEST(AudioWindow, NothingStartsThroughAProxy) {
    Window w;
    FakeTile tile;
    tile.proxy = true;
    w.logic->OnReceiveToggle();
    w.logic->OnSendToggle();
    w.Select(&tile);
    w.host.Advance(3000);
    w.logic->OnReceiveToggle();
    w.logic->OnReceiveToggle();
    w.host.Run();
    EXPECT_TRUE(w.Starts().empty());
    EXPECT_FALSE(w.logic->Receive().available);
    EXPECT_FALSE(w.logic->Send().available);
}

TEST(AudioWindow, RecordedTileUnusableStatesAndRecovery) {
    for (const char* depot_host : {"depot.example", "localhost", "127.0.0.1", "localhost.localdomain"}) {
        SCOPED_TRACE(depot_host);
        Window w;
        FakeTile tile;
        tile.live = false, tile.forward = true, tile.usable = false;  // tile state 9, 10 or 11
        tile.depot =
            AudioServer{std::u16string(depot_host, depot_host + strlen(depot_host)), 80, u"op", u"pw"};
        w.host.timeline = UnixUtc(2024, 1, 5, 10, 30, 7);
        w.logic->OnReceiveToggle();
        w.Select(&tile);
        const bool local = std::string(depot_host) != "depot.example";
        EXPECT_EQ(w.control.text(kDispHost), local ? u"depot.lan" : u"depot.example");
        EXPECT_EQ(w.control.number(kDispPort), local ? 8081 : 80);
        EXPECT_EQ(w.control.text(kDispUser), u"op");
        EXPECT_EQ(w.control.text(kDispCameraId), u"00ab00cd00ef0012");
        EXPECT_EQ(w.control.text(kDispStreamId), u"42");
        w.host.Advance(1000);
        EXPECT_FALSE(w.logic->Receive().available);
        EXPECT_FALSE(w.logic->Send().available);
        EXPECT_EQ(w.control.count("StartReceivingSound"), 0u);

        tile.usable = true;  // the stream recovers: the next meter tick starts receiving
        w.host.Advance(1000);
        EXPECT_EQ(w.control.count("StartReceivingSound"), 1u);
        EXPECT_EQ(w.control.text(kDispTimeRange), u"20240105_103008_30000101_000000");
        EXPECT_TRUE(w.logic->Receive().available);
        EXPECT_EQ(w.control.count("CamServ_GetSoundInOutSettings"), 0u);
    }
}

TEST(AudioWindow, NoStorageServerMeansNoSound) {
    for (const std::optional<AudioServer>& depot :
         {std::optional<AudioServer>{}, std::optional<AudioServer>{AudioServer{u"", 80, {}, {}}},
          std::optional<AudioServer>{AudioServer{u"depot", 0, {}, {}}}}) {
        Window w;
        FakeTile tile;
        tile.live = false, tile.forward = true, tile.depot = depot;
        w.logic->OnReceiveToggle();
        w.Select(&tile);
        w.host.Advance(2000);
        EXPECT_EQ(w.control.text(kDispHost), u"");
        EXPECT_FALSE(w.logic->Receive().available);
        EXPECT_EQ(w.control.count("StartReceivingSound"), 0u);
    }
}

TEST(AudioWindow, AutomaticSwitchOffAfterTheSetMinutes) {
    Window w([](nvr_ClientSettings& s) { s.AudioAutoCutTimerLevel = 2; });
    FakeTile tile;
    w.Select(&tile);
    w.host.Advance(kSettleMs);
    w.logic->OnReceiveToggle();
    w.host.Run();
    EXPECT_EQ(w.control.count("StartReceivingSound"), 1u);
    w.control.status = kStatusReceiving;
    w.host.Advance(60000);
    w.logic->OnSendToggle();  // the last toggle switched on restarts the count
    w.host.Run();
    w.control.status = kStatusBoth;
    w.host.Advance(2 * 60000 - 1);
    EXPECT_TRUE(w.logic->Receive().on);
    EXPECT_TRUE(w.logic->Send().on);
    w.host.Advance(1);
    EXPECT_FALSE(w.logic->Receive().on);
    EXPECT_FALSE(w.logic->Send().on);
    EXPECT_EQ(w.control.count("StopReceivingSound"), 1u);
    EXPECT_EQ(w.control.count("StopSendingSound"), 1u);
}

TEST(AudioWindow, FailureNoticesGoToTheTile) {
    struct Case {
        int32_t type, error;
        std::vector<int32_t> notices;
    };
    for (const Case& c : {Case{kRecvReject, kErrorDeviceBusy, {24}}, Case{kRecvReject, 0, {}},
                          Case{kSendReject, kErrorDeviceBusy, {34}}, Case{kRecvFail, 0, {23}},
                          Case{kSendFail, 0, {33}}, Case{kRecvAbort, kErrorDeviceBusy, {}}}) {
        Window w;
        FakeTile tile;
        w.Select(&tile);
        w.control.fire_session(c.type, c.error);
        w.host.Run();
        EXPECT_EQ(tile.notices, c.notices) << c.type << " " << c.error;
    }
}

// "Play audio also when using the microphone": ticked starts the loudspeaker while receiving,
// cleared stops it while sending; the choice is kept for the settings.
TEST(AudioWindow, PlayWithMicStartsOrStopsTheLoudspeaker) {
    struct Case {
        bool ticked;
        int32_t status;
        std::vector<std::string> calls;
    };
    for (const Case& c : {Case{true, kStatusReceiving, {"StartPlayingSound"}},
                          Case{true, kStatusBoth, {"StartPlayingSound"}},
                          Case{true, kStatusSending, {}},
                          Case{true, kStatusNone, {}},
                          Case{false, kStatusSending, {"StopPlayingSound"}},
                          Case{false, kStatusBoth, {"StopPlayingSound"}},
                          Case{false, kStatusReceiving, {}},
                          Case{false, kStatusNone, {}}}) {
        Window w([&](nvr_ClientSettings& s) { s.PlaySoundUseMic = c.ticked ? 0 : 1; });
        FakeTile tile;
        w.Select(&tile);
        w.control.status = c.status;
        const size_t before = w.Starts().size();
        w.logic->OnPlayWithMic(c.ticked);
        const std::vector<std::string> all = w.Starts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + ptrdiff_t(before), all.end()), c.calls)
            << c.ticked << " " << c.status;
        EXPECT_EQ(w.logic->PlayWithMic(), c.ticked);
        EXPECT_EQ(w.logic->Settings().play_with_mic, c.ticked ? 1 : 0);
    }
}

// The stop notices of a direction start it again when a start was asked for while it ran, and
// the send abort hands over to receiving or to the loudspeaker.
TEST(AudioWindow, StopNoticesRestartAndHandOver) {
    struct Case {
        const char* name;
        std::function<void(Window&, FakeTile&)> setup;  // leaves the control's status to set
        int32_t status, notice;
        std::vector<std::string> calls;  // the control's starts and stops after the notice
    };
    // A start asked for while the direction runs: the window sets the restart flag.
    const auto restart_receiving = [](Window& w, FakeTile& tile) {
        w.Select(&tile);
        w.control.status = kStatusReceiving;
        w.logic->OnReceiveToggle();
        w.host.Post(WM_AUDIO_START, 0, 0);
        w.host.Run();
    };
    const auto restart_sending = [](Window& w, FakeTile& tile) {
        w.Select(&tile);
        w.control.status = kStatusSending;
        w.logic->OnSendToggle();
        w.host.Post(WM_AUDIO_START, 0, 0);
        w.host.Run();
    };
    const auto recorded = [](FakeTile& tile) {
        tile.live = false, tile.forward = true;
        tile.depot = AudioServer{u"depot.example", 80, {}, {}};
    };
    const auto both_toggles_live = [](Window& w, FakeTile& tile) {
        w.logic->OnReceiveToggle();
        w.logic->OnSendToggle();
        w.Select(&tile);  // receive after send
    };
    const auto selected = [](Window& w, FakeTile& tile) { w.Select(&tile); };
    const auto ticked = [](Window& w, FakeTile& tile) {
        w.logic->OnPlayWithMic(true);
        w.Select(&tile);
    };
    for (const Case& c : {
             Case{"21 restarts receiving", restart_receiving, kStatusNone, kRecvStop, {"StartReceivingSound"}},
             Case{"21 recorded: no restart",
                  [&](Window& w, FakeTile& tile) { recorded(tile), restart_receiving(w, tile); },
                  kStatusNone, kRecvStop, {}},
             Case{"21 without a restart", selected, kStatusNone, kRecvStop, {}},
             Case{"31 restarts sending", restart_sending, kStatusNone, kSendStop, {"StartSendingSound"}},
             Case{"31 while receiving plays", selected, kStatusReceiving, kSendStop, {"StartPlayingSound"}},
             Case{"31 with the microphone ticked", ticked, kStatusReceiving, kSendStop, {}},
             Case{"32 while receiving plays", both_toggles_live, kStatusReceiving, kSendAbort,
                  {"StartPlayingSound"}},
             Case{"32 receives after send", both_toggles_live, kStatusNone, kSendAbort, {"StartReceivingSound"}},
             Case{"32 with nothing to hand over", ticked, kStatusReceiving, kSendAbort, {}}}) {
        Window w;
        FakeTile tile;
        c.setup(w, tile);
        w.control.status = c.status;
        const size_t before = w.Starts().size();
        w.control.fire_session(c.notice, 0);
        w.host.Run();
        std::vector<std::string> after = w.Starts();
        after.erase(after.begin(), after.begin() + ptrdiff_t(before));
        EXPECT_EQ(after, c.calls) << c.name;
        if (c.notice == kSendAbort) {
            EXPECT_FALSE(w.logic->Send().available) << c.name;
        }
        // A restart or a receive after send is spent: the same notice again starts nothing.
        if (c.calls != std::vector<std::string>{"StartReceivingSound"} &&
            c.calls != std::vector<std::string>{"StartSendingSound"})
            continue;
        const size_t again = w.Starts().size();
        w.control.status = kStatusNone;
        w.control.fire_session(c.notice, 0);
        w.host.Run();
        EXPECT_EQ(w.Starts().size(), again) << c.name;
    }
}

TEST(AudioWindow, RecordedSoundFollowsThePictures) {
    Window w([](nvr_ClientSettings& s) { s.AudioVideoSyncInterval = 5; });
    FakeTile tile;
    tile.live = false, tile.forward = true;
    tile.depot = AudioServer{u"depot.example", 80, {}, {}};
    w.Select(&tile);
    w.logic->OnReceiveToggle();
    w.host.Run();
    ASSERT_EQ(w.control.count("StartReceivingSound"), 1u);
    struct Case {
        int64_t picture, sound, offset;
    };
    int64_t step = 1000;  // the first correction comes after a second, then every interval
    for (const Case c : {Case{1'700'000'010'000, 1'700'000'009'300, 700},  // pictures ahead: sound behind
                         {1'700'000'020'000, 1'700'000'020'450, -450},     // pictures behind
                         {0, 1'700'000'030'000, 0}}) {                     // no picture yet
        tile.picture_ms = c.picture;
        w.control.fire_time(c.sound);
        w.host.Advance(step - 1);
        tile.rates.clear();
        w.host.Advance(1);
        EXPECT_EQ(tile.rates, (std::vector<int64_t>{c.offset}));
        step = 5000;
    }
}

TEST(AudioWindow, ReadingTheCameraIsNotReentered) {
    Window w;
    FakeTile tile;
    w.logic->OnReceiveToggle();
    w.Select(&tile);
    // While the camera is asked, the UI thread keeps dispatching: timers, toggles, a start.
    w.control.during_reading = [&] {
        w.control.during_reading = nullptr;
        w.host.Post(WM_AUDIO_START, 0, 0);
        w.host.Advance(3000);
        w.logic->OnSendToggle();
        int32_t a = 0, b = 0;
        EXPECT_EQ(w.logic->GetSoundInOutSettings(a, b), 1);
        w.host.Run();
    };
    w.host.Advance(kSettleMs);
    EXPECT_EQ(w.control.count("CamServ_GetSoundInOutSettings"), 1u);
    EXPECT_EQ(w.control.count("StartReceivingSound"), 1u);
    EXPECT_EQ(w.control.count("StartSendingSound"), 0u);
    EXPECT_FALSE(w.logic->Send().on);
}

TEST(AudioWindow, SoundSettingsForTheTriggerAreCachedHalfASecond) {
    Window w;
    FakeTile tile;
    w.Select(&tile);
    int32_t in = 0, out = 0;
    w.control.cam_input = 1, w.control.cam_output = 0;
    EXPECT_EQ(w.logic->GetSoundInOutSettings(in, out), 1);
    EXPECT_EQ(in, 1);
    w.control.cam_input = 0;
    w.host.Advance(kSettingsFreshMs);
    EXPECT_EQ(w.logic->GetSoundInOutSettings(in, out), 1);
    EXPECT_EQ(in, 1);  // from the camera session
    EXPECT_EQ(w.control.count("CamServ_GetSoundInOutSettings"), 1u);
    w.host.Advance(1);
    (void)w.logic->GetSoundInOutSettings(in, out);
    EXPECT_EQ(in, 0);
    tile.proxy = true;
    in = out = 7;
    EXPECT_EQ(w.logic->GetSoundInOutSettings(in, out), 1);
    EXPECT_EQ(in + out, 0);
    w.logic->Shutdown();
    EXPECT_EQ(w.logic->GetSoundInOutSettings(in, out), 0);
}

TEST(AudioWindow, SettingsRoundTrip) {
    platform::testing::TempDir dir("audio-settings");
    const std::string ini = dir.file("operatorconsole.ini");
    {
        nvr_ClientSettings s(ini, {});
        s.AudioVideoSyncInterval = 7;
        AudioWindowPlace{123, 45, true, true}.WriteTo(s);
        AudioSettings a = AudioSettings::From(s);
        EXPECT_EQ(a.vad_level, 50);
        a = {1, 1, 5000, 0, 3, 1, 99};
        a.WriteTo(s);
        EXPECT_EQ(s.AudioVideoSyncInterval.load(), 7);  // never written back from the window
        ASSERT_TRUE(s.Write(false));
    }
    nvr_ClientSettings back(ini, {});
    const AudioSettings a = AudioSettings::From(back);
    EXPECT_EQ(std::vector<int32_t>({a.vad_used, a.vad_mode, a.vad_level, a.auto_cut_mode, a.auto_cut_minutes,
                                    a.play_with_mic, a.sync_interval_s}),
              std::vector<int32_t>({1, 1, 5000, 0, 3, 1, 7}));
    const AudioWindowPlace p = AudioWindowPlace::From(back);
    EXPECT_EQ(p.x, 123);
    EXPECT_EQ(p.y, 45);
    EXPECT_TRUE(p.shown);
    EXPECT_TRUE(p.expanded);
}

// ---- the window over real video tiles on a test layout slate ----

using namespace std::chrono_literals;

// A simulated KX-R6 camera server (a type with sound), its model and tiles of its camera on a
// test slate whose selection the window follows; the camera session's waits are scaled down.
class AudioWindowTiles : public ::testing::Test {
  protected:
    void SetUp() override {
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);  // the waits for the camera keep what a loaded machine needs
        server_ =
            std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        model_ = std::make_unique<CameraServer>(u"cam", kxc_testing::wide(server_->address()),
                                                int32_t(NVR_CAMSVR_TYPE_KX_R6));
        model_->SetPort(kxc_testing::wide(std::to_string(server_->port())));
        model_->SetUser(u"admin");
        model_->SetPassword(u"admin");
        camera_ = std::make_unique<Camera>(u"Lobby", u"", 1, model_.get());
        camera_->SetStorageId(0x7f00000a00000001ull);
        follower_ = std::make_unique<AudioTileFollower>(*window_.logic);
        follower_->SetSubject(&slate_->SelectionSubject());
    }
    void TearDown() override {
        follower_.reset();
        slate_.reset();
        kxc_SetDelayScale(1.0);
    }
    VideoInputIcon* AddTile(Camera* camera) {
        positions_.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
        return slate_->Place(new VideoInputIcon(slate_.get(), positions_.back().get(), camera, &mgr_));
    }
    // Runs the tiles' posted work until `done` holds; false after a minute.
    bool WaitUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            slate_->RunPosted();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The slate's selection becomes exactly `tiles`, in one change (as a click makes it).
    void Select(std::initializer_list<VideoInputIcon*> tiles) {
        IconManager& selection = slate_->Selection();
        selection.BeginUpdate();
        selection.DeselectAll();
        for (VideoInputIcon* t : tiles) (void)selection.SetSelected(t, true, true);
        selection.EndUpdate();
        window_.host.Run();
    }

    std::vector<std::unique_ptr<IoPointPosition>> positions_;  // outlive the slate
    KXC_CameraMgr mgr_;
    std::unique_ptr<camsim::CameraServer> server_;
    std::unique_ptr<CameraServer> model_;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<TestTileHost> slate_ = std::make_unique<TestTileHost>();
    Window window_{{}, &mgr_};  // its camera client attaches to the tiles' sessions
    std::unique_ptr<AudioTileFollower> follower_;
};

TEST(AudioWindowPorts, ModelPortText) {
    for (const auto& [text, port] : std::vector<std::pair<std::u16string, int32_t>>{
             {u"80", 80}, {u"65535", 65535}, {u"", 0}, {u"65536", 0}, {u"8a", 0}, {u"-1", 0}, {u"0080", 80}})
        EXPECT_EQ(AudioPortOf(text), port) << std::string(text.begin(), text.end());
}

// What the adapter answers for a live tile, for a tile playing forward without a storage server to
// play from, and for a tile without a camera.
TEST_F(AudioWindowTiles, TheAdapterAnswersFromTheTileItsSessionAndModel) {
    VideoInputIcon* live = AddTile(camera_.get());
    ASSERT_TRUE(WaitUntil([&] { return live->GetState() == kTileLive; }));
    VideoTileAudio a(*live);
    EXPECT_TRUE(a.HasAudioType());
    EXPECT_TRUE(a.IsShowingLive());
    EXPECT_FALSE(a.IsPlayingForward());
    EXPECT_TRUE(a.IsConnected());
    EXPECT_FALSE(a.IsViaProxy());
    EXPECT_TRUE(a.HasUsableRecordedStream());
    const AudioServer cam = a.CameraServer();
    EXPECT_EQ(cam.host, kxc_testing::wide(server_->address()));
    EXPECT_EQ(cam.port, server_->port());
    EXPECT_EQ(cam.user, u"admin");
    EXPECT_EQ(cam.passwd, u"admin");
    EXPECT_EQ(a.SessionHostName(), kxc_testing::wide(server_->address()));
    EXPECT_EQ(a.CameraId(), 0x7f00000a00000001ull);
    EXPECT_FALSE(a.StorageServer().has_value());
    StorageServer depot(u"store");
    depot.SetHost(u"depot.example"), depot.SetPort(u"8081"), depot.SetUser(u"op"), depot.SetPassword(u"pw");
    model_->SetStorageServer(&depot);
    const std::optional<AudioServer> d = a.StorageServer();
    model_->SetStorageServer(nullptr);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->host, u"depot.example");
    EXPECT_EQ(d->port, 8081);
    EXPECT_EQ(d->user, u"op");
    EXPECT_EQ(d->passwd, u"pw");

    // The sound input and output live in the camera session: a second tile of the camera sees
    // what the first one was given.
    VideoInputIcon* second = AddTile(camera_.get());
    a.SetAudioInfo(1, 0);
    int32_t in = -1, out = -1;
    VideoTileAudio(*second).GetAudioInfo(in, out);
    EXPECT_EQ(std::make_pair(in, out), std::make_pair(1, 0));

    // A type without sound.
    model_->SetType(NVR_CAMSVR_TYPE_KX_R1);
    EXPECT_FALSE(a.HasAudioType());
    model_->SetType(NVR_CAMSVR_TYPE_KX_R6);

    // Played forward with no storage server to play from: "Not set up to record." (state 11).
    second->setPlayMode(1'700'000'000, pmForward, VSP_PLAY_RATE_NORMAL);
    RecordingDc dc;
    second->Draw(dc, second->GetBounds(), 0);
    VideoTileAudio b(*second);
    EXPECT_EQ(second->GetState(), kTileNotSetUpToRecord);
    EXPECT_FALSE(b.IsShowingLive());
    EXPECT_TRUE(b.IsPlayingForward());
    EXPECT_FALSE(b.HasUsableRecordedStream());
    // An audio notice covering the state changes nothing: the state beneath decides.
    second->SetAudioNoticeState(23);
    EXPECT_NE(second->GetState(), kTileNotSetUpToRecord);
    EXPECT_FALSE(b.HasUsableRecordedStream());
    EXPECT_EQ(b.GetPictureTimeMs(), second->GetPictureTimeMs());
    EXPECT_TRUE(a.IsShowingLive());

    // A tile without a camera offers nothing.
    VideoInputIcon* empty = AddTile(nullptr);
    VideoTileAudio c(*empty);
    EXPECT_FALSE(c.HasAudioType());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_FALSE(c.IsViaProxy());
    EXPECT_EQ(c.CameraServer().host, u"");
    EXPECT_FALSE(c.StorageServer().has_value());
    EXPECT_EQ(c.CameraId(), 0u);
    in = out = 7;
    c.GetAudioInfo(in, out);
    EXPECT_EQ(in + out, 0);
}

// The window follows the slate's selection: one live tile points the control at its camera
// server; a second tile of that server changes nothing; two tiles clear the host and stop the
// sessions; a busy audio device shows on the tile for ten seconds.
TEST_F(AudioWindowTiles, TheWindowFollowsTheSelectedTiles) {
    VideoInputIcon* a = AddTile(camera_.get());
    VideoInputIcon* b = AddTile(camera_.get());
    ASSERT_TRUE(WaitUntil([&] { return a->GetState() == kTileLive && b->GetState() == kTileLive; }));
    FakeControl& control = window_.control;
    EXPECT_EQ(window_.logic->CurrentTile(), nullptr);  // nothing selected yet
    window_.logic->SetVisible(true);
    window_.logic->OnReceiveToggle();

    Select({a});
    ASSERT_NE(follower_->Current(), nullptr);
    EXPECT_EQ(&follower_->Current()->Tile(), a);
    EXPECT_EQ(window_.logic->CurrentTile(), follower_->Current());
    EXPECT_EQ(window_.logic->CameraClient().GetSession(), a->GetSession());
    EXPECT_EQ(control.text(kDispHost), kxc_testing::wide(server_->address()));
    EXPECT_EQ(control.number(kDispPort), server_->port());
    EXPECT_EQ(control.text(kDispUser), u"admin");
    EXPECT_EQ(control.text(kDispCameraId), u"");
    window_.host.Advance(kSettleMs);
    EXPECT_EQ(window_.Starts(),
              (std::vector<std::string>{"CamServ_GetSoundInOutSettings", "StartReceivingSound"}));
    int32_t in = -1, out = -1;
    a->GetAudioInfo(in, out);
    EXPECT_EQ(std::make_pair(in, out), std::make_pair(1, 1));  // kept in the camera session
    control.status = kStatusReceiving;
    control.fire_session(kRecvStart, 0);
    window_.host.Run();
    EXPECT_TRUE(window_.logic->Receive().available);
    EXPECT_TRUE(window_.logic->Send().available);

    // The same tile selected again, then a second tile of the same camera server: nothing restarts.
    const size_t calls = control.calls.size();
    Select({a});
    Select({b});
    window_.host.Advance(2000);
    EXPECT_EQ(&follower_->Current()->Tile(), b);
    EXPECT_EQ(control.calls.size(), calls);
    EXPECT_EQ(control.text(kDispHost), kxc_testing::wide(server_->address()));

    // The busy device: the tile shows it for ten seconds, then its earlier state.
    control.fire_session(kRecvReject, kErrorDeviceBusy);
    window_.host.Run();
    EXPECT_EQ(b->GetState(), kTileAudioBusy);
    EXPECT_EQ(VideoTileCaption(b->GetState()), u"Another audio client connects to the camera.");
    slate_->Advance(9999);
    EXPECT_EQ(b->GetState(), kTileAudioBusy);
    slate_->Advance(1);
    EXPECT_EQ(b->GetState(), kTileLive);

    // Two tiles: the client goes, the host is cleared, receiving stops.
    Select({a, b});
    EXPECT_EQ(window_.logic->CurrentTile(), nullptr);
    EXPECT_EQ(follower_->Current(), nullptr);
    EXPECT_EQ(window_.logic->CameraClient().GetSession(), nullptr);
    EXPECT_EQ(control.text(kDispHost), u"");
    EXPECT_EQ(control.count("StopReceivingSound"), 1u);
    EXPECT_FALSE(window_.logic->Receive().available);

    // A selected tile that goes leaves the selection first: the window lets it go.
    Select({a});
    ASSERT_EQ(window_.logic->CurrentTile(), follower_->Current());
    slate_->Group()->DeleteChild(a);
    window_.host.Run();
    EXPECT_EQ(window_.logic->CurrentTile(), nullptr);
    EXPECT_EQ(follower_->Current(), nullptr);
    EXPECT_EQ(control.text(kDispHost), u"");

    // The slate goes: the window follows nothing.
    Select({b});
    slate_.reset();
    EXPECT_EQ(follower_->subject(), nullptr);
    EXPECT_EQ(window_.logic->CurrentTile(), nullptr);
}

// The window's own camera client: attached to the selected tile's camera session (the one the
// tiles share) while the window is shown; selecting the same tile again or a second tile of the
// camera keeps the attachment and the running sound; a connection of the session reaches the
// window as its own message, handled on the window's thread; hiding and shutting down let the
// session go.
TEST_F(AudioWindowTiles, TheWindowIsItsOwnCameraClient) {
    VideoInputIcon* a = AddTile(camera_.get());
    VideoInputIcon* b = AddTile(camera_.get());
    ASSERT_TRUE(WaitUntil([&] { return a->GetState() == kTileLive && b->GetState() == kTileLive; }));
    KXC_CameraObject* session = a->GetSession();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(b->GetSession(), session);
    ASSERT_EQ(session->GetClientCount(), 2);
    AudioCameraClient& client = window_.logic->CameraClient();
    EXPECT_EQ(client.hold_seconds(), 30);
    EXPECT_EQ(client.warning_seconds(), 10);
    EXPECT_EQ(client.priority(), 20);
    FakeControl& control = window_.control;

    // Hidden: a selection configures the control but attaches nothing.
    window_.logic->OnReceiveToggle();
    Select({a});
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(session->GetClientCount(), 2);
    EXPECT_EQ(control.text(kDispHost), kxc_testing::wide(server_->address()));

    // Shown: attached to the tiles' session. Attaching to a connected session raises no
    // connection callback: the window only reads the camera and starts what the toggle asks.
    window_.logic->SetVisible(true);
    EXPECT_EQ(client.GetSession(), session);
    EXPECT_EQ(client.GetCameraNumber(), a->GetCameraNumber());
    EXPECT_EQ(session->GetClientCount(), 3);
    window_.host.Advance(kSettleMs);
    EXPECT_EQ(window_.Starts(),
              (std::vector<std::string>{"CamServ_GetSoundInOutSettings", "StartReceivingSound"}));
    control.status = kStatusReceiving;
    control.fire_session(kRecvStart, 0);
    window_.host.Run();
    EXPECT_TRUE(window_.host.connected_from.empty());

    // Selected again, then the second tile of the camera: the same attachment, nothing restarts.
    const size_t calls = control.calls.size();
    for (VideoInputIcon* t : {a, b, b, a}) {
        Select({t});
        window_.host.Advance(2000);
        EXPECT_EQ(client.GetSession(), session);
        EXPECT_EQ(session->GetClientCount(), 3);
    }
    EXPECT_EQ(control.calls.size(), calls);
    EXPECT_TRUE(window_.host.connected_from.empty());

    // The session reports a connection from a thread of its own: the window's message is queued,
    // and the window handles it on its own thread, pointing the control at the camera again.
    std::thread::id session_thread;
    std::thread([&] {
        session_thread = std::this_thread::get_id();
        session->ConnectionCallback(0, 0);
    }).join();
    ASSERT_EQ(window_.host.connected_from.size(), 1u);
    EXPECT_EQ(window_.host.connected_from[0], session_thread);
    EXPECT_EQ(control.calls.size(), calls);  // nothing handled on the session's thread
    window_.host.Run();
    EXPECT_EQ(control.count("StopReceivingSound"), 1u);
    EXPECT_TRUE(window_.logic->IsTimerRunning(kSettleTimer));
    EXPECT_EQ(control.foreign_calls.load(), 0);

    // Hidden: the sound stops and the session is let go; shown again: attached again.
    window_.logic->SetVisible(false);
    window_.host.Run();
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(session->GetClientCount(), 2);
    window_.logic->SetVisible(true);
    EXPECT_EQ(client.GetSession(), session);
    EXPECT_EQ(session->GetClientCount(), 3);

    // Shutting down lets it go for good.
    window_.logic->Shutdown();
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(session->GetClientCount(), 2);
    window_.logic->SetVisible(true);
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(control.foreign_calls.load(), 0);
}

}  // namespace
