// The session's notice thread against the simulator: notices of both
// protocols reach the clients as callbacks, the output notice reaches the
// control window, turns that end at once without a notice are paced, a kill
// ends a waiting long poll at once, and an ended info stream is reopened
// without a burst until a refused reopening ends the thread as a lost child;
// the stream's reports from before our own claim or release change nothing,
// and an answer that comes in after the stream reported past it changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_event_thread.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/quiet_window.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/tests/log_capture.h"

using namespace std::chrono_literals;
using kxc_testing::Client;
using kxc_testing::kArrives;
using kxc_testing::wide;

namespace {

// Counts the output refreshes; shows no camera.
class OutputWindow : public kxc_testing::QuietWindow {
  public:
    void UpdateOutputControls(int32_t enable, bool) override {
        if (enable == 1) refreshed.set();
    }
    platform::thread::Event refreshed{platform::thread::Event::Reset::kManual};
};

class EventThread : public ::testing::Test {
  protected:
    void TearDown() override {
        KXC_SetControlWindow(nullptr);
        kxc_SetDelayScale(1.0);
    }
    KXC_CameraMgr mgr;
};

// A client attached to the simulator's server and connected; detached at
// the end of the scope whatever happened (the session calls it until then).
struct Attached {
    Attached(KXC_CameraMgr& m, camsim::CameraServer& server) : mgr(m) {
        o = mgr.AttachClient(&client, wide(server.address()), wide(std::to_string(server.port())));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        EXPECT_EQ(o->Connect(0), 1);
        connected = client.wait_event("conn 0 0");
    }
    ~Attached() { Detach(); }
    void Detach() {
        if (client.GetCameraObject() != nullptr) mgr.DetachClient(&client, o);
    }
    KXC_CameraMgr& mgr;
    Client client;
    KXC_CameraObject* o = nullptr;
    bool connected = false;
};

bool follows(const std::vector<std::string>& v, const std::string& first, const std::string& then) {
    const auto a = std::find(v.begin(), v.end(), first);
    return a != v.end() && std::find(a + 1, v.end(), then) != v.end();
}

size_t authorised_requests_with(camsim::CameraServer& server, const std::string& part) {
    size_t n = 0;
    for (const auto& r : server.observation().requests())
        if (r.authorised && r.target.find(part) != std::string::npos) ++n;
    return n;
}

kxc_BuilderSettings notice_timeout(int32_t seconds) {
    kxc_BuilderSettings b;
    b.notice_timeout = seconds;
    return b;
}

}  // namespace

TEST_F(EventThread, OlderProtocolNoticesReachTheClientsAndTheWindow) {
    LogCapture log(4);
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    OutputWindow window;
    KXC_SetControlWindow(&window);
    Attached session(mgr, server);
    ASSERT_TRUE(session.connected);
    Client& client = session.client;
    KXC_CameraObject* o = session.o;

    // The claim is answered by notice 31 alone.
    ASSERT_EQ(o->RequestControl(30, 10), 1);
    ASSERT_TRUE(client.wait_event("control 1")) << log.text();
    EXPECT_TRUE(o->IsControlHeld());

    // A move announces itself with 41: on a KX-R3 the focus, then the position.
    o->Move(1, 1);
    ASSERT_TRUE(client.wait_for([](const std::vector<std::string>& v) { return follows(v, "focus", "ptz"); }));
    o->Move(1, 0);
    // The stop goes out on the control thread; sent after another viewer's
    // claim, it would be refused and the right claimed back (and held).
    for (int i = 0; i < 1200 && server.moveState(1) != "stop"; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.moveState(1), "stop");

    server.setOutput(1, true);
    EXPECT_TRUE(window.refreshed.wait(kArrives));

    // Another viewer takes the right: the clients hear it from the camera only.
    server.takeControlAsOther();
    ASSERT_TRUE(client.wait_event("control 0"));
    EXPECT_EQ(o->GetControlRight(), 0);
    EXPECT_FALSE(o->IsControlHeld());

    // The long poll in progress is aborted by the detach: by the kill, or,
    // when the session's closing reaches the camera first, by the camera's
    // answer that it no longer knows the connection (the notice service
    // ended, which ends the thread without its closing line).
    const auto start = std::chrono::steady_clock::now();
    session.Detach();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the camera holds a poll for 20 s
    const std::string text = log.text();
    EXPECT_TRUE(text.find("CHttpEventThread::MainLoop() ends") != std::string::npos ||
                text.find("GetNotice(): Moonfield-Status: 501") != std::string::npos)
        << text;
}

TEST_F(EventThread, InfoStreamNoticesReachTheClients) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Attached session(mgr, server);
    ASSERT_TRUE(session.connected);
    Client& client = session.client;
    KXC_CameraObject* o = session.o;
    // The stream's first block carries the limits: camera information changed.
    ASSERT_TRUE(client.wait_event("info"));

    ASSERT_EQ(o->RequestControl(30, 10), 1);
    ASSERT_TRUE(client.wait_event("control 1"));
    o->Move(1, 3);
    ASSERT_TRUE(client.wait_event("ptz"));
    o->Move(1, 0);
    // The stop must reach the camera before another viewer claims: refused
    // there, it would claim the right back for us, as a held move does.
    for (int i = 0; i < 1200 && server.moveState(1) != "stop"; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.moveState(1), "stop");

    // Waiting for the right ("waiting:<ms>" in this camera's stream).
    server.takeControlAsOther();
    ASSERT_TRUE(client.wait_event("control 0"));
    // A claim waits only a second for the control thread, which may still be
    // sending the stop on a slow machine: let the commands finish first.
    (void)o->WaitCommandsDone();  // always 1: it waits (bounded) for the setting slot
    ASSERT_EQ(o->RequestControl(30, 10), 1);
    ASSERT_TRUE(client.wait_event("control 2"));
    EXPECT_EQ(o->GetControlRight(), 2);
}

TEST_F(EventThread, NoticelessTurnsThatEndAtOnceArePacedAndAKillEndsTheWaitingPoll) {
    LogCapture log(4);
    kxc_SetDelayScale(0.2);
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_testing::Session s(server);
    ASSERT_TRUE(s.opened);
    // Four polls answered at once with "no notice", then one that waits.
    camsim::Fault f;
    f.kind = camsim::FaultKind::MoonfieldStatus;
    f.match = "GetNotice";
    f.param = 404;
    f.count = 4;
    server.injectFault(f);

    platform::thread::Event died(platform::thread::Event::Reset::kManual);
    auto thread = std::make_unique<CHttpEventThread>(&s.r, [] { return notice_timeout(30); });
    thread->SetConnectionID(s.cmd.connection_id());
    thread->SetChildDied(&died);
    ASSERT_TRUE(thread->StartThread("kxc-event"));
    for (int i = 0; i < 1200 && authorised_requests_with(server, "GetNotice") < 5; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(authorised_requests_with(server, "GetNotice"), 5u);

    std::vector<int64_t> at;
    for (const auto& r : server.observation().requests())
        if (r.target.find("GetNotice") != std::string::npos) at.push_back(r.timeMs);
    // Four turns, each at least a pause long (a turn begins a little before
    // its request arrives, so single gaps may look a little shorter).
    const int64_t pause = kxc_WaitTime(kxc_Wait::NoticeRetryPause).count();
    EXPECT_GE(at.back() - at.front(), 3 * pause);

    const auto start = std::chrono::steady_clock::now();
    thread.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the poll would last 30 s
    EXPECT_FALSE(died.is_set()) << "a killed thread is no lost child";
    EXPECT_NE(log.text().find("CHttpEventThread::MainLoop() ends"), std::string::npos) << log.text();
    EXPECT_EQ(authorised_requests_with(server, "GetNotice"), 5u) << "no poll opens after the kill";
}

TEST_F(EventThread, EndedInfoStreamIsReopenedWithoutABurstAndARefusedReopeningIsALostChild) {
    LogCapture log(4);
    kxc_SetDelayScale(1.0);
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.infoStreamEnd = true;  // the stream ends at its time-out when nothing changed
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_testing::Session s(server);
    ASSERT_TRUE(s.opened);

    platform::thread::Event died(platform::thread::Event::Reset::kManual);
    CHttpEventThread thread(&s.r, [] { return notice_timeout(1); });
    thread.SetConnectionID(s.cmd.connection_id());
    thread.SetChildDied(&died);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(thread.StartThread("kxc-event"));
    for (int i = 0; i < 1200 && authorised_requests_with(server, "info.cgi") < 4; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(authorised_requests_with(server, "info.cgi"), 4u);
    // Each stream lasts its one-second time-out: no more openings than seconds, plus the first.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(authorised_requests_with(server, "info.cgi"), size_t(seconds.count()) + 2);
    EXPECT_FALSE(died.is_set());

    server.suspendListener();
    ASSERT_TRUE(died.wait(kArrives)) << log.text();
    // The end of the notice service ends the thread at once, without its closing line.
    EXPECT_EQ(log.text().find("CHttpEventThread::MainLoop() ends"), std::string::npos) << log.text();
    std::string resumed;
    EXPECT_TRUE(server.resumeListener(resumed)) << resumed;
}

// A 2008 camera answers our claim and release at once and reports them again on its info stream,
// where a report from before the request may still come after the answer: the answer stands until
// the stream echoes it (the bound for a camera that never echoes: CameraRecords tests).
TEST_F(EventThread, AReportFromBeforeOurClaimOrReleaseDoesNotOverturnItsAnswer) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_testing::Session s(server);
    ASSERT_TRUE(s.opened);
    CHttpEventThread thread(&s.r);  // not started: the test plays the stream's reports
    struct Step {
        const char* what;
        int32_t notice;  // 0: our claim, -1: our release; else the stream's report
        int32_t right;
        std::vector<int32_t> raised;
    };
    const Step steps[] = {
        {"claim granted", 0, 1, {1}},
        {"stale none", 32, 1, {}},
        {"echo of the grant", 31, 1, {1}},
        {"release", -1, 0, {0}},
        {"stale held", 31, 0, {}},
        {"stale waiting", 33, 0, {}},
        {"echo of the release", 32, 0, {0}},
        {"a later change is believed", 34, 3, {3}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s.callback.controls.clear();
        if (step.notice == 0) {
            ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
        } else if (step.notice == -1) {
            ASSERT_EQ(s.cmd.VH_ReleaseCamCtrlRight(s.r), 1);
        } else {
            thread.OnControlNotice(step.notice);
        }
        EXPECT_EQ(s.r.control_right, step.right);
        EXPECT_EQ(s.callback.controls, step.raised);
    }
}

// The camera's answer to our claim or release may come in after its info stream has already
// reported what followed it. A claim answered "waiting" after the stream reported the wait and
// the grant leaves the right held; the echo of our earlier claim is no report past a release, so
// the release answered after that echo is stored.
TEST_F(EventThread, AnAnswerOlderThanTheStreamsReportsChangesNothing) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_testing::Session s(server);
    ASSERT_TRUE(s.opened);
    CHttpEventThread thread(&s.r);  // not started: the test plays the stream's blocks
    auto right = [&] {
        std::lock_guard lock(s.r.lock);
        return s.r.control_right;
    };
    // One block of control lines, as the thread's loop takes it.
    auto block = [&](const std::vector<int32_t>& notices) {
        uint32_t seen = 0;
        for (const int32_t n : notices) seen |= 1u << uint32_t(n - 31);
        thread.SeeControlEchoes(seen, notices.back());
        thread.OnControlNotice(notices.back());
    };
    // Runs `request` with its answer held by the camera until `blocks` have been played; the
    // right then is `reported`. True when the request succeeded.
    auto answered_late = [&](const char* path, const std::function<int32_t()>& request,
                             const std::vector<std::vector<int32_t>>& blocks, int32_t reported) {
        camsim::Fault late;
        late.kind = camsim::FaultKind::HoldReply;
        late.match = path;
        late.authorisedOnly = true;
        server.injectFault(late);
        int32_t result = 0;
        std::thread requester([&] { result = request(); });
        const bool held = kxc_testing::eventually([&] { return server.heldReplies() == 1; });
        for (const auto& b : blocks) block(b);
        EXPECT_EQ(right(), reported);
        server.releaseHeldReplies();
        requester.join();
        return held && result == 1;
    };
    auto claim = [&] { return s.cmd.VH_ReqCamCtrlRight(s.r); };
    auto release = [&] { return s.cmd.VH_ReleaseCamCtrlRight(s.r); };

    ASSERT_EQ(claim(), 1);  // granted at once; its echo is still to come
    ASSERT_EQ(right(), 1);
    ASSERT_TRUE(answered_late("yield.cgi", release, {{31}}, 1));
    EXPECT_EQ(right(), 0);
    EXPECT_EQ(s.callback.controls, (std::vector<int32_t>{1, 1, 0}));
    block({32});  // the release's echo

    server.takeControlAsOther();
    s.callback.controls.clear();
    ASSERT_TRUE(answered_late("claim.cgi", claim, {{33}, {31}}, 1));
    EXPECT_EQ(right(), 1);
    EXPECT_EQ(s.callback.controls, (std::vector<int32_t>{2, 1}));
    // Nothing awaited: the next report is believed.
    block({32});
    EXPECT_EQ(right(), 0);
}
