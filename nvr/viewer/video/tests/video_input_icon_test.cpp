// The video tile: its states and captions on the simulator through a real camera session (waits
// scaled: a second is 50 ms), the countdown, the audio notices that overlay a state, event
// blinking and manual-recording marks on the host's fake window clock, the one backlight tile,
// and what a draw puts on the dc.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;
using kxc_testing::wide;

namespace {

constexpr auto kArrives = 60s;  // what must happen happens well before this on a loaded machine

// Waits (on the test's UI thread, running what the session threads posted) until `pred` holds.
template <class Pred>
bool WaitUntil(TestTileHost& host, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kArrives;
    while (std::chrono::steady_clock::now() < end) {
        host.RunPosted();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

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
        kxc_SetDelayScale(0.05);
        VideoInputIcon::SetClock(&FakeNow);
        ini = (dir.path() / "operatorconsole.ini").string();
    }
    void TearDown() override {
        VideoInputIcon::SetClock(nullptr);
        kxc_SetDelayScale(1.0);
    }
    void Settings(const std::string& text) {
        FILE* f = fopen(ini.c_str(), "wb");
        fputs(text.c_str(), f);
        fclose(f);
        settings = std::make_unique<nvr_ClientSettings>(ini, std::vector<std::string>{});
    }
    // A 2008-protocol camera server (claim and release answered at once).
    void StartCamera(camsim::ControlPolicy policy = camsim::ControlPolicy::Wait) {
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
        profile.controlPolicy = policy;
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        model = std::make_unique<CameraServer>(u"cam", wide(server->address()), int32_t(NVR_CAMSVR_TYPE_KX_R6));
        model->SetPort(wide(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        camera = std::make_unique<Camera>(u"Lobby", u"", 1, model.get());
    }
    VideoInputIcon* AddTile(TestTileHost& host, Camera* cam) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
        return host.Place(new VideoInputIcon(&host, positions.back().get(), cam, &mgr));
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
        if (s.state == kTileCountdown) EXPECT_EQ(a->GetCountdownSeconds(), s.shown);
    }

    // The camera goes: every tile of it shows "Could not connect to camera." over black.
    server->stop();
    ASSERT_TRUE(WaitUntil(host, [&] {
        return a->GetState() == kTileNotConnected && b->GetState() == kTileNotConnected;
    }));
    EXPECT_EQ(a->GetConnectionState(), IoPointIcon::kNotConnected);
    EXPECT_FALSE(a->IsControlHeld());
}

TEST_F(Tile, AStealOfTheHeldRightShowsControlLost) {
    StartCamera();
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, camera.get());
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileLive; }));
    t->UpdateOverlayRect();
    t->OnClick();
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileControlHeld; }));
    server->takeControlAsOther();
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileControlLost; }));
    EXPECT_FALSE(t->IsControlHeld());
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
        int32_t priority;  // blinking afterwards, 0 none
        int32_t halfPeriods;  // blinks left after the events
    };
    const Case cases[] = {
        // Half a second passes between the events: one blink of the first is gone.
        {"3 then 4: no restart", {{1, 3}, {1, 4}}, 3, 2 * 7 - 1},
        {"4 then 3: restart", {{1, 4}, {1, 3}}, 3, 2 * 7},
        {"FILE never", {{7, 3}}, 0, 0},
        {"RCNT never", {{19, 3}}, 0, 0},
        {"priority 1 not notified", {{1, 1}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTileHost host;
        VideoInputIcon* t = AddTile(host, nullptr);
        for (const Event& e : c.events) {
            if (&e != &c.events.front()) host.Advance(500);
            UpdateLatestEvent update(nullptr, 0, e.type * 2 + 1, e.priority, u"");
            t->update(&update);
        }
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
    VideoInputIcon* t = AddTile(host, camera.get());
    ASSERT_TRUE(WaitUntil(host, [&] { return t->GetState() == kTileLive; }));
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
    EXPECT_EQ(host.TimerInterval(late->TriggerMarkTimerId()), 0);
    host.Advance(1);
    EXPECT_EQ(late->GetTriggerMark(), kMarkEnding);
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

TEST_F(Tile, ADrawShowsBlackCaptionAndTheEventBar) {
    Settings("[Event Notification]\r\nNotifyOperator3=1\r\n");  // priority 4
    TestTileHost host;
    VideoInputIcon* t = AddTile(host, nullptr);
    UpdateLatestEvent update(nullptr, 0, 3, 4, u"");
    t->update(&update);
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
