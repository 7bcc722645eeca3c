// The control command thread in a session on the simulator: the default
// focus restored before each movement (per camera family), a move stop
// posted while a slow camera setting holds the thread (also past the stop's
// wait for it) and a position read
// answered while the info stream reports a move.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/quiet_window.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/tests/log_capture.h"

using kxc_testing::Client;
using kxc_testing::wide;

namespace {

// A session on `server` with the control right claimed; the posters' waits
// for the control thread run at full length.
struct ClaimedSession {
    ClaimedSession(KXC_CameraMgr& mgr, camsim::CameraServer& server) : mgr(mgr) {
        o = mgr.AttachClient(&client, wide(server.address()), wide(std::to_string(server.port())));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        ready = o->Connect(0) == 1 && client.wait_event("conn 0 0") && o->RequestControl(30, 10) == 1 &&
                client.wait_event("control 1");
    }
    ~ClaimedSession() { mgr.DetachClient(&client, o); }
    KXC_CameraMgr& mgr;
    Client client;
    KXC_CameraObject* o = nullptr;
    bool ready = false;
};

// `server` started, a session on it with the right claimed, and camera 1 moving up-left;
// `from` is where the camera's requests stood before the move. Null when one step failed.
std::unique_ptr<ClaimedSession> MovingSession(KXC_CameraMgr& mgr, camsim::CameraServer& server, size_t& from) {
    std::string error;
    if (!server.start(error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto s = std::make_unique<ClaimedSession>(mgr, server);
    if (!s->ready) return nullptr;
    from = server.observation().requests().size();
    s->o->Move(1, 1);
    if (!kxc_testing::eventually([&] { return server.moveState(1) != "stop"; })) return nullptr;
    return s;
}

// The camera's steering requests (operations and settings) from `from` on.
std::vector<std::string> steering_since(camsim::CameraServer& server, size_t from) {
    std::vector<std::string> out;
    for (const std::string& r : kxc_testing::requests_since(server, from))
        if (r.find("OperateCamera") != std::string::npos || r.find("control.cgi") != std::string::npos)
            out.push_back(r);
    return out;
}

// Whether `requests` are, one for one and in order, requests holding `pieces`.
bool holds_in_order(const std::vector<std::string>& requests, const std::vector<std::string>& pieces) {
    if (requests.size() != pieces.size()) return false;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (requests[i].find(pieces[i]) == std::string::npos) return false;
    return true;
}

// Remembers what the focus view was told.
class FocusWindow : public kxc_testing::QuietWindow {
  public:
    void SetFocusMode(int32_t mode) override {
        std::lock_guard lock(mutex);
        modes.push_back(mode);
    }
    std::vector<int32_t> told() {
        std::lock_guard lock(mutex);
        return modes;
    }
    std::mutex mutex;
    std::vector<int32_t> modes;
};

// The session's fixed waits at full length: the posters' waits for the
// control thread and the control countdown (whatever an earlier test set).
class ControlThread : public ::testing::Test {
  protected:
    void SetUp() override { kxc_SetDelayScale(1.0); }
};

}  // namespace

// With ReturnDefaultFocus on, a movement first returns the camera to the
// focus mode its stored setting (db16) names: 1 far_fix (3), 2 dome (2),
// 3 manual (1), other auto (0). Cameras older than the KX-R3 family get the
// relative focus-mode setting, the others the absolute focus mode; nothing
// is sent when the camera already has that mode, and a stop restores nothing.
TEST_F(ControlThread, DefaultFocusBeforeEachMovementPerFamily) {
    enum Trigger { PanTilt, Zoom, MoveTo, Stop };
    struct Case {
        const char* what;
        camsim::Family family;
        const char* model;
        int db16;
        int return_default_focus;
        Trigger trigger;
        std::vector<std::string> requests;  // the steering requests the trigger sends, in order
        std::vector<int32_t> told;          // what the focus view is told
    } cases[] = {
        {"older: the relative mode setting",
         camsim::Family::Classic,
         "KX-R1",
         1,
         1,
         PanTilt,
         {"OperateCameraEx?connection_id=", "pan_tilt=up_left"},
         {3}},
        {"KX-R3: the absolute focus mode",
         camsim::Family::KxR3,
         "KX-R3",
         1,
         1,
         PanTilt,
         {"&camera_id=1&focus_mode=far_fix", "pan_tilt=up_left"},
         {3}},
        {"2008: the focus item",
         camsim::Family::KxR6,
         "KX-R6",
         3,
         1,
         PanTilt,
         {"&c=1&focus=manual", "pan=left"},
         {1}},
        {"a zoom", camsim::Family::Classic, "KX-R1", 2, 1, Zoom, {"&mode=dome", "zoom=tele"}, {2}},
        {"an absolute move",
         camsim::Family::KxR3,
         "KX-R3",
         1,
         1,
         MoveTo,
         {"&camera_id=1&focus_mode=far_fix", "&camera_id=1&pan=100&tilt=-100&zoom=200"},
         {3}},
        {"the camera already in that mode",
         camsim::Family::KxR3,
         "KX-R3",
         0,
         1,
         PanTilt,
         {"pan_tilt=up_left"},
         {0}},
        {"the setting off", camsim::Family::KxR3, "KX-R3", 1, 0, PanTilt, {"pan_tilt=up_left"}, {}},
        {"a stop", camsim::Family::KxR3, "KX-R3", 1, 1, Stop, {"pan_tilt=stop"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(4);
        nvr_ClientSettings settings;
        settings.ReturnDefaultFocus = c.return_default_focus;
        camsim::ServerProfile p = kxc_testing::profile_of(c.family, c.model);
        p.cameras[0].storedFocusMode = c.db16;
        camsim::CameraServer server(p);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        FocusWindow window;
        KXC_CameraMgr mgr;
        ClaimedSession s(mgr, server);
        ASSERT_TRUE(s.ready);
        if (c.trigger == Stop) {
            // A move runs (its own focus request included), then the stop.
            s.o->Move(1, 1);
            ASSERT_TRUE(kxc_testing::eventually([&] { return server.moveState(1) != "stop"; }));
        }
        KXC_SetControlWindow(&window);
        const size_t from = server.observation().requests().size();
        switch (c.trigger) {
            case PanTilt:
                s.o->Move(1, 1);
                break;
            case Zoom:
                s.o->Move(1, 10);
                break;
            case MoveTo:
                s.o->MoveTo(1, 100, -100, 200);
                break;
            case Stop:
                s.o->Move(1, 0);
                break;
        }
        const std::string& last = c.requests.back();
        EXPECT_TRUE(kxc_testing::eventually([&] {
            const std::vector<std::string> sent = steering_since(server, from);
            return !sent.empty() && sent.back().find(last) != std::string::npos;
        }));
        const std::vector<std::string> sent = steering_since(server, from);
        EXPECT_TRUE(holds_in_order(sent, c.requests)) << kxc_testing::joined(sent) << log.text();
        KXC_SetControlWindow(nullptr);
        EXPECT_EQ(window.told(), c.told);
    }
}

// A move stop posted while a white-balance change waits for the camera's
// answer is not held back by the setting slot: it goes out once that answer
// is in, and a setting posted right behind the stop neither replaces it nor
// goes out twice.
TEST_F(ControlThread, AStopDuringASlowWhiteBalanceStillReachesTheCamera) {
    struct Case {
        camsim::Family family;
        const char* model;
        std::vector<std::string> requests;  // the move, the slow setting, the stop, the next setting
    } cases[] = {
        {camsim::Family::KxR3,
         "KX-R3",
         {"pan_tilt=up_left", "white_balance=mercury", "pan_tilt=stop", "white_balance=sodium"}},
        {camsim::Family::KxR6, "KX-R6", {"pan=left", "wb=mercury", "pan=stop", "wb=sodium"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        camsim::CameraServer server(kxc_testing::profile_of(c.family, c.model));
        KXC_CameraMgr mgr;
        size_t from = 0;
        std::unique_ptr<ClaimedSession> moving = MovingSession(mgr, server, from);
        ASSERT_TRUE(moving);
        ClaimedSession& s = *moving;

        // The camera takes a second over the white balance (well inside the
        // stop's three-second wait for the control thread).
        server.injectFault(camsim::Fault{camsim::FaultKind::Delay, c.requests[1], 1, 1000, "", 200});
        ASSERT_TRUE(s.o->SetWhiteBalance(1, 4));
        ASSERT_TRUE(kxc_testing::eventually([&] { return server.pendingFaults() == 0; }));
        s.o->Move(1, 0);
        ASSERT_TRUE(s.o->SetWhiteBalance(1, 5));

        EXPECT_TRUE(kxc_testing::eventually([&] { return steering_since(server, from).size() >= 4; }));
        EXPECT_EQ(s.o->WaitCommandsDone(), 1);
        const std::vector<std::string> sent = steering_since(server, from);
        EXPECT_TRUE(holds_in_order(sent, c.requests)) << kxc_testing::joined(sent);
        EXPECT_EQ(server.moveState(1), "stop");
        EXPECT_EQ(server.camera(1).whiteBalance, "sodium");
    }
}

// A move's stop posted while the control thread waits on the camera for longer than the
// poster waits for the thread is not dropped (the camera would keep moving): it goes out
// right after the answer the thread waited for.
TEST_F(ControlThread, AStopTheBusyControlThreadCouldNotTakeInTimeGoesOutOnceItIsFree) {
    struct Case {
        camsim::Family family;
        const char* model;
        std::vector<std::string> requests;  // the move, the held setting, the stop
    } cases[] = {
        {camsim::Family::KxR3, "KX-R3", {"pan_tilt=up_left", "white_balance=mercury", "pan_tilt=stop"}},
        {camsim::Family::KxR6, "KX-R6", {"pan=left", "wb=mercury", "pan=stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        kxc_SetDelayScale(1.0);
        camsim::CameraServer server(kxc_testing::profile_of(c.family, c.model));
        KXC_CameraMgr mgr;
        size_t from = 0;
        std::unique_ptr<ClaimedSession> moving = MovingSession(mgr, server, from);
        ASSERT_TRUE(moving);
        ClaimedSession& s = *moving;
        camsim::Fault held;
        held.kind = camsim::FaultKind::HoldReply;
        held.match = c.requests[1];
        server.injectFault(held);
        ASSERT_TRUE(s.o->SetWhiteBalance(1, 4));
        ASSERT_TRUE(kxc_testing::eventually([&] { return server.heldReplies() == 1; }));

        kxc_SetDelayScale(0.05);  // the stop's wait for the thread runs out while the answer is held
        s.o->Move(1, 0);
        EXPECT_NE(server.moveState(1), "stop");
        kxc_SetDelayScale(1.0);
        server.releaseHeldReplies();
        EXPECT_TRUE(kxc_testing::eventually([&] { return server.moveState(1) == "stop"; }))
            << kxc_testing::joined(steering_since(server, from));
        EXPECT_EQ(s.o->WaitCommandsDone(), 1);
        const std::vector<std::string> sent = steering_since(server, from);
        EXPECT_TRUE(holds_in_order(sent, c.requests)) << kxc_testing::joined(sent);
    }
}

// A position read the camera answers late, while the info stream reports a move: the reported
// position is newer than the answer and stays, in the record and in what the read returns.
TEST_F(ControlThread, APositionReadKeepsWhatTheStreamReportedWhileTheCameraAnswered) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    KXC_CameraMgr mgr;
    ClaimedSession s(mgr, server);
    ASSERT_TRUE(s.ready);
    // The test stands in for the stream's report; the camera's own reports of its unchanged
    // position would overwrite it.
    server.stallStreams(true);
    KXC_CameraServerInfo& r = s.o->record();
    const camsim::CameraProfile at = server.camera(1);
    const int32_t reported_pan = at.pan == 1000 ? 2000 : 1000;
    const int32_t reported_zoom = at.zoom == 700 ? 300 : 700;

    // The camera holds the answer; the request is logged on arrival.
    server.injectFault(camsim::Fault{camsim::FaultKind::Delay, "GetCameraInfo", 1, 5000, ""});
    const size_t from = server.observation().requests().size();
    int32_t camera = 1, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    bool read = false;
    std::thread reader([&] { read = s.o->main_thread().ReadPtzPosition(camera, pan, tilt, zoom, backlight); });
    auto asked = [&] {
        for (const std::string& sent : kxc_testing::requests_since(server, from))
            if (sent.find("GetCameraInfo") != std::string::npos) return true;
        return false;
    };
    const bool was_asked = kxc_testing::eventually(asked);
    int32_t tilt_before = 0;
    {
        // What the event thread stores from the stream's report of a move.
        std::lock_guard lock(r.lock);
        KXC_CameraInfo& c = r.cameras[0];
        c.pan = reported_pan;
        c.zoom = reported_zoom;
        tilt_before = c.tilt;
    }
    reader.join();
    ASSERT_TRUE(was_asked) << kxc_testing::joined(kxc_testing::requests_since(server, from));
    ASSERT_TRUE(read);
    EXPECT_EQ(pan, reported_pan);
    EXPECT_EQ(zoom, reported_zoom);
    EXPECT_EQ(tilt, tilt_before);
    std::lock_guard lock(r.lock);
    EXPECT_EQ(r.cameras[0].pan, reported_pan);
    EXPECT_EQ(r.cameras[0].zoom, reported_zoom);
    EXPECT_EQ(r.cameras[0].tilt, tilt_before);
}
