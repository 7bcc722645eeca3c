// The session manager and the shared session object: attach and detach, the
// callback fan-out, the control countdown, and the main thread's runs
// against the simulator (retry timing, reconnect, stop while retrying).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/quiet_window.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/clock/clock.h"
#include "platform/testing/thread_names.h"
#include "platform/thread/event.h"
#include "sim/observe.h"

using namespace std::chrono_literals;
using kxc_testing::wide;
using kxc_testing::Client;
using kxc_testing::kArrives;

namespace {

camsim::ServerProfile classic() { return kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"); }

std::u16string port_of(const camsim::CameraServer& s) { return wide(std::to_string(s.port())); }

// The record's connection state, read as the session's threads write it: under the record lock.
int32_t connection_state_of(KXC_CameraObject* o) {
    std::lock_guard lock(o->record().lock);
    return o->record().connection_state;
}

size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Starts the simulator, or says why it could not.
::testing::AssertionResult Started(camsim::CameraServer& server) {
    std::string error;
    if (server.start(error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the simulator did not start: " << error;
}

// Starts the simulator with its listener suspended: connections are refused until it resumes.
::testing::AssertionResult StartedRefusing(camsim::CameraServer& server) {
    ::testing::AssertionResult started = Started(server);
    if (started) server.suspendListener();
    return started;
}

// A scaled clock for the session's fixed waits, the manager, and the sessions the tests open
// on the simulator.
class SessionObject : public ::testing::Test {
  protected:
    static constexpr double kScale = 0.05;  // a second is 50 ms
    void SetUp() override { kxc_SetDelayScale(kScale); }
    void TearDown() override { kxc_SetDelayScale(1.0); }

    // The session for `client` to the started `server` (named by `host`, by its address when
    // empty), signed in as the simulator's administrator; not connected yet.
    KXC_CameraObject* SignIn(Client& client, const camsim::CameraServer& server, const std::u16string& host = u"") {
        KXC_CameraObject* o = mgr.AttachClient(&client, host.empty() ? wide(server.address()) : host, port_of(server));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        return o;
    }

    // Starts `server` and connects once the one session of `viewers` (attached in this order,
    // signed in, at `frame_rate` frames a second where one is given); true when the first
    // viewer is told `status`.
    ::testing::AssertionResult Open(camsim::CameraServer& server, std::initializer_list<Client*> viewers,
                                    float frame_rate = 0, const std::string& status = "conn 0 0") {
        if (::testing::AssertionResult started = Started(server); !started) return started;
        Client& first = **viewers.begin();
        KXC_CameraObject* o = SignIn(first, server);
        for (auto v = viewers.begin() + 1; v != viewers.end(); ++v)
            if (mgr.AttachClient(*v, wide(server.address()), port_of(server)) != o)
                return ::testing::AssertionFailure() << "a viewer of the same host and port got another session";
        if (frame_rate > 0) {
            std::lock_guard lock(o->record().lock);
            o->record().frame_rate = frame_rate;
        }
        if (o->Connect(0) != 1) return ::testing::AssertionFailure() << "the connect was refused";
        if (!first.wait_event(status)) return ::testing::AssertionFailure() << "no \"" << status << "\"";
        return ::testing::AssertionSuccess();
    }

    KXC_CameraMgr mgr;
};

}  // namespace

TEST_F(SessionObject, OneObjectPerHostAndPortAsSpelled) {
    Client a, b, c;
    KXC_CameraObject* oa = mgr.AttachClient(&a, u"cam.local", u"80");
    KXC_CameraObject* ob = mgr.AttachClient(&b, u"cam.local", u"80");
    KXC_CameraObject* oc = mgr.AttachClient(&c, u"CAM.local", u"80");
    EXPECT_EQ(oa, ob);
    EXPECT_NE(oa, oc);
    EXPECT_EQ(mgr.ObjectCount(), 2u);
    EXPECT_EQ(oa->GetClientCount(), 2);
    EXPECT_EQ(a.GetCameraObject(), oa);
    EXPECT_LT(a.GetClientKey(), b.GetClientKey());

    mgr.DetachClient(&a, oa);
    EXPECT_EQ(a.GetCameraObject(), nullptr);
    EXPECT_EQ(mgr.ObjectCount(), 2u);  // b still holds it
    mgr.DetachClient(&b, ob);
    mgr.DetachClient(&c, oc);
    EXPECT_EQ(mgr.ObjectCount(), 0u);
}

TEST_F(SessionObject, DisplayNameByHeadAndServer) {
    Client client;
    KXC_CameraObject* o = mgr.AttachClient(&client, u"gate.local", u"80");
    KXC_CameraServerInfo& r = o->record();
    const struct {
        const char* what;
        int32_t head_class, state;
        std::u16string server_model, expected;
    } cases[] = {
        {"Sony head: its model", 6, 1, u"KXP2", u"SNC-RZ30"},
        {"Axis head: the server model", 8, 1, u"AXIS 213", u"AXIS 213"},
        {"the maker's camera server: the host", 1, 1, u"KXP2", u"gate.local"},
        {"a camera: its first name", 1, 1, u"KX-R6", u"Gate"},
        {"a camera server not connected: the camera's name", 1, 3, u"KXP2", u"Gate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(r.lock);
            r.host = u"gate.local";
            r.connection_state = c.state;
            r.server_model = c.server_model;
            r.display_name.clear();
            r.cameras[0].head_class = c.head_class;
            r.cameras[0].head_model = u"SNC-RZ30";
            r.cameras[0].name1 = u"Gate";
        }
        EXPECT_EQ(o->GetDisplayName(), c.expected);
    }
    {
        std::lock_guard lock(r.lock);
        r.connection_state = 3;
    }
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, FanOutInAttachOrderAndImagesOnlyToUnpausedViewersOfTheCamera) {
    std::vector<std::string> all;
    std::mutex all_mutex;
    Client one("1"), two("2"), three("3");
    for (Client* c : {&one, &two, &three}) {
        c->shared = &all;
        c->shared_mutex = &all_mutex;
    }
    KXC_CameraObject* o = mgr.AttachClient(&one, u"127.0.0.9", u"80");
    {
        std::lock_guard lock(o->record().lock);
        o->record().multiplexed = 1;
        for (int i = 0; i < 4; ++i) {
            o->record().cameras[size_t(i)].present = 1;
            o->record().cameras[size_t(i)].camera_id = i + 1;
        }
    }
    ASSERT_EQ(mgr.AttachClient(&two, u"127.0.0.9", u"80"), o);
    ASSERT_EQ(mgr.AttachClient(&three, u"127.0.0.9", u"80"), o);

    // A fresh client is paused: a camera number alone asks for no stream.
    one.SetCameraNumber(2);
    EXPECT_EQ(o->record().image_wanted[1], 0);
    one.Resume();
    EXPECT_EQ(o->record().image_wanted[1], 1);
    three.SetCameraNumber(2);
    three.Resume();
    two.SetCameraNumber(3);  // paused

    {
        std::lock_guard lock(o->record().lock);
        o->record().control_right = 1;
    }
    o->ControlCallback(1);
    EXPECT_TRUE(o->IsControlHeld());
    o->PtzCallback();
    o->ImageCallback(nullptr, 2, 1);
    o->ConnectionCallback(1, 0);
    EXPECT_FALSE(o->IsControlHeld());
    EXPECT_EQ(all, (std::vector<std::string>{"1:control 1", "2:control 1", "3:control 1", "1:ptz", "2:ptz",
                                             "3:ptz", "1:image 2 1", "3:image 2 0", "1:conn 1 0", "2:conn 1 0",
                                             "3:conn 1 0"}));

    // Camera 3's frame finds only a paused viewer: its stream is stopped,
    // camera 2's stays wanted.
    o->StartImage(3);
    EXPECT_EQ(o->record().image_wanted[2], 1);
    o->ImageCallback(nullptr, 3, 1);
    EXPECT_EQ(o->record().image_wanted[2], 0);
    EXPECT_EQ(o->record().image_wanted[1], 1);
    EXPECT_EQ(two.events().back(), "conn 1 0");

    for (Client* c : {&one, &two, &three}) mgr.DetachClient(c, o);
}

TEST_F(SessionObject, ConnectsRetriesAndReconnectsWhenTheServerComesBack) {
    LogCapture log(4);
    camsim::CameraServer server(classic());
    ASSERT_TRUE(StartedRefusing(server));

    Client client;
    KXC_CameraObject* o = SignIn(client, server);
    // A failed assertion still detaches the client before it goes (the session calls it back).
    struct Detach {
        KXC_CameraMgr& mgr;
        Client& client;
        KXC_CameraObject* o;
        ~Detach() {
            if (o) mgr.DetachClient(&client, o);
        }
    } detach{mgr, client, o};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(o->Connect(1), 1);
    EXPECT_EQ(o->Connect(1), 1);  // already running: nothing more
    ASSERT_TRUE(client.wait_event("conn 2 0"));
    // Three openings, two pauses of a second between them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kxc_WaitTime(kxc_Wait::RetryOpenPause));
    EXPECT_EQ(count_of(log.text(), "CHttpMainThread::MainLoop() - attempting connection"), 3u);

    // After the long pause the down server is asked once a second without
    // another callback.
    const auto ended = std::chrono::steady_clock::now();
    // The fourth opening came after the last look that did not find it: the spacing that
    // follows is measured from there, as seeing it late would shorten it.
    auto before_fourth = ended;
    for (int i = 0; i < 600; ++i) {
        const auto look = std::chrono::steady_clock::now();
        if (count_of(log.text(), "attempting connection") >= 4) break;
        before_fourth = look;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(count_of(log.text(), "attempting connection"), 4u);
    const auto fourth = std::chrono::steady_clock::now();
    EXPECT_GE(fourth - ended, kxc_WaitTime(kxc_Wait::RetryRunPause) - kxc_WaitTime(kxc_Wait::RetryOpenPause));
    for (int i = 0; i < 600 && count_of(log.text(), "attempting connection") < 6; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(count_of(log.text(), "attempting connection"), 6u);
    EXPECT_GE(std::chrono::steady_clock::now() - before_fourth, 2 * kxc_WaitTime(kxc_Wait::RetryOpenPause));
    // The fifth and sixth openings belong to the fourth's run: no run ended (and took the long
    // pause) between them.
    {
        const std::string text = log.text();
        size_t at = 0;
        std::vector<size_t> openings;
        while ((at = text.find("attempting connection", at)) != std::string::npos) openings.push_back(at++);
        ASSERT_GE(openings.size(), 6u);
        const size_t end = text.find("- end connection", openings[3]);
        EXPECT_TRUE(end == std::string::npos || end > openings[5]) << text;
    }
    const auto events = client.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "conn 2 0"), 1);

    std::string error;
    ASSERT_TRUE(server.resumeListener(error)) << error;
    ASSERT_TRUE(client.wait_event("conn 0 0")) << log.text();
    EXPECT_TRUE(o->IsConnected());
    EXPECT_EQ(o->GetHostName(), wide(server.address()));
    EXPECT_EQ(server.sessionCount(), 1u);

    // Stopped by the user: status 1, no retry.
    EXPECT_EQ(o->Disconnect(), 1);
    ASSERT_TRUE(client.wait_event("conn 1 0"));
    ASSERT_TRUE(o->main_thread().WaitForDeath(int(kArrives / 1ms)));
    EXPECT_EQ(o->record().connection_state, 3);
    EXPECT_EQ(o->record().selected_camera, -1);
    // And connected again on the same object.
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(client.wait_for([](const std::vector<std::string>& v) {
        return std::count(v.begin(), v.end(), "conn 0 0") == 2;
    }));
    mgr.DetachClient(&client, o);
    detach.o = nullptr;
    EXPECT_EQ(mgr.ObjectCount(), 0u);
}

TEST_F(SessionObject, RetryZeroTriesOnceAndAStopWhileWaitingEndsTheRun) {
    LogCapture log(4);
    camsim::CameraServer server(classic());
    ASSERT_TRUE(StartedRefusing(server));

    Client once;
    KXC_CameraObject* o = mgr.AttachClient(&once, wide(server.address()), port_of(server));
    EXPECT_EQ(o->QuerySelectedCamera(), -1);  // not connected
    EXPECT_EQ(o->main_thread().QuerySelectedCamera(), -1);  // no control thread answers
    int32_t camera = 1, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    EXPECT_FALSE(o->main_thread().ReadPtzPosition(camera, pan, tilt, zoom, backlight));
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(once.wait_event("conn 2 0"));
    ASSERT_TRUE(o->main_thread().WaitForDeath(int(kArrives / 1ms)));
    EXPECT_EQ(o->record().connection_state, 3);
    EXPECT_EQ(count_of(log.text(), "attempting connection"), 1u);

    // Retrying: detaching the last client deletes the object and its run.
    ASSERT_EQ(o->Connect(1), 1);
    ASSERT_TRUE(once.wait_for([](const std::vector<std::string>& v) {
        return std::count(v.begin(), v.end(), "conn 2 0") == 2;
    }));
    // The run's last line before its long pause.
    const std::string ended = "CHttpMainThread::MainLoop() - end connection (status = 2, retry = 1)";
    for (int i = 0; i < 1200 && count_of(log.text(), ended) == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(count_of(log.text(), ended), 1u);
    mgr.DetachClient(&once, o);
    EXPECT_EQ(count_of(log.text(), "CHttpMainThread::MainLoop() told to quit (while waiting to retry)"), 1u);
    EXPECT_EQ(count_of(log.text(), "KXC_CameraObject::~KXC_CameraObject() - complete"), 1u);
}

TEST_F(SessionObject, ControlCountdownWarnsThenReleasesTheRight) {
    LogCapture log(4);
    // The 2008 protocol answers claim and release at once (the others by notice).
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    Client client;
    ASSERT_TRUE(Open(server, {&client})) << log.text();
    KXC_CameraObject* o = client.GetCameraObject();

    EXPECT_EQ(o->QuerySelectedCamera(), 1);
    EXPECT_EQ(o->RenewControl(3, 2), 0);
    EXPECT_EQ(o->ReleaseControl(), 0);
    // Nothing held: nothing renewed (the info stream's notices may have arrived meanwhile).
    const std::vector<std::string> before = client.events();
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& e) { return e.rfind("control", 0) == 0; }),
              0);
    ASSERT_EQ(o->RequestControl(30, 30), 1);
    ASSERT_TRUE(client.wait_event("control 1"));
    // A renewal restarts the count and tells the clients.
    // A stop with no move running sends nothing; a move and its stop do.
    const size_t from = server.observation().requests().size();
    o->Move(1, 0);
    EXPECT_EQ(o->WaitCommandsDone(), 1);
    const std::vector<std::string> after_stop = kxc_testing::requests_since(server, from);
    EXPECT_EQ(std::count_if(after_stop.begin(), after_stop.end(),
                            [](const std::string& s) { return s.find("control.cgi") != std::string::npos; }),
              0)
        << kxc_testing::joined(after_stop);  // the status poll may ask meanwhile
    o->Move(1, 1);
    EXPECT_EQ(o->WaitCommandsDone(), 1);
    for (int i = 0; i < 1200 && server.moveState(1) == "stop"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_NE(server.moveState(1), "stop");
    o->Move(1, 0);
    for (int i = 0; i < 1200 && server.moveState(1) != "stop"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.moveState(1), "stop");

    const auto claimed = std::chrono::steady_clock::now();
    EXPECT_EQ(o->RenewControl(3, 2), 0);
    EXPECT_TRUE(client.wait_event("control 4"));
    ASSERT_TRUE(client.wait_event("control 0"));  // the release answers with the right given back
    // Warning after the hold, once a second, the last 0 with the release:
    // H + W + 1 ticks from the claim (the first of them partly elapsed). The
    // right stays held until the camera's answer to the release is in, but
    // the ticks meanwhile neither count nor release again.
    EXPECT_EQ(client.times(), (std::vector<std::string>{"time 2", "time 1", "time 0", "time 0"}))
        << kxc_testing::joined(client.events());
    EXPECT_GE(std::chrono::steady_clock::now() - claimed, 5 * kxc_WaitTime(kxc_Wait::ControlTick));
    EXPECT_EQ(server.controlHolder(), "");
    EXPECT_FALSE(o->IsControlHeld());
    const std::vector<std::string> requests = kxc_testing::requests_since(server, 0);
    const auto claim = std::find_if(requests.begin(), requests.end(),
                                    [](const std::string& s) { return s.find("claim.cgi") != std::string::npos; });
    ASSERT_NE(claim, requests.end());
    // One release.
    EXPECT_EQ(std::count_if(claim, requests.end(),
                            [](const std::string& s) { return s.find("yield.cgi") != std::string::npos; }),
              1)
        << kxc_testing::joined(requests);
    EXPECT_EQ(o->RequestControl(30, 30), 1);  // given back: may be claimed again
    mgr.DetachClient(&client, o);
}

// A right is stored, then told to the clients outside the record lock: one told after a newer
// right was stored (the camera's report of a release, late behind the answer to our next claim)
// is not told at all, and the clients keep the newer right.
TEST_F(SessionObject, ARightToldAfterANewerOneWasStoredIsNotTold) {
    Client client;
    KXC_CameraObject* o = mgr.AttachClient(&client, u"127.0.0.9", u"80");
    auto store = [&](int32_t right) {
        std::lock_guard lock(o->record().lock);
        o->record().control_right = right;
    };
    struct Step {
        int32_t stored;  // -1: nothing stored before the call
        int32_t told;
        bool reaches;
    };
    const Step steps[] = {
        {1, 1, true},    // a grant
        {-1, 0, false},  // a release report stored before the grant, told after it
        {-1, 4, true},   // a renewal of the right held
        {-1, 2, false},
        {0, 0, true},    // the release itself
        {-1, 1, false},  // a grant stored before it, told after it
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.stored) + " " + std::to_string(step.told));
        if (step.stored >= 0) store(step.stored);
        const size_t before = client.events().size();
        o->ControlCallback(step.told);
        const std::vector<std::string> events = client.events();
        ASSERT_EQ(events.size(), before + (step.reaches ? 1 : 0));
        if (step.reaches) EXPECT_EQ(events.back(), "control " + std::to_string(step.told));
    }
    EXPECT_FALSE(o->IsControlHeld());
    mgr.DetachClient(&client, o);
}

// A right we only wait for is not renewed: "renewed" reads as held to every client.
TEST_F(SessionObject, ARightWaitedForIsNotRenewed) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();
    server.takeControlAsOther();
    ASSERT_EQ(o->RequestControl(30, 30), 1);
    ASSERT_TRUE(client.wait_event("control 2"));
    EXPECT_EQ(o->RenewControl(3, 2), 0);  // the fan-out would be synchronous
    const std::vector<std::string> events = client.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "control 4"), 0);
    // The grant when the other holder lets go reaches the client (the camera may send it in one
    // block with the echo of our claim), and the right granted is renewed.
    server.releaseControlAsOther();
    ASSERT_TRUE(client.wait_event("control 1"));
    EXPECT_EQ(o->RenewControl(3, 2), 0);
    EXPECT_TRUE(client.wait_event("control 4"));
    mgr.DetachClient(&client, o);
}

// The camera answers our claim with "waiting", but the answer comes in only after its info stream
// has reported the wait and the grant that followed: the late answer leaves the right held.
TEST_F(SessionObject, AClaimAnsweredAfterTheReportedGrantLeavesTheRightHeld) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();
    server.takeControlAsOther();
    camsim::Fault late;
    late.kind = camsim::FaultKind::HoldReply;
    late.match = "claim.cgi";
    late.authorisedOnly = true;  // not the challenge a new connection's first request gets
    server.injectFault(late);
    ASSERT_EQ(o->RequestControl(30, 30), 1);
    ASSERT_TRUE(kxc_testing::eventually([&] { return server.heldReplies() == 1; }));
    ASSERT_TRUE(client.wait_event("control 2"));  // the stream's report: the answer is held
    server.releaseControlAsOther();
    ASSERT_TRUE(client.wait_event("control 1"));
    server.releaseHeldReplies();
    // The control thread takes the next command once the claim's answer has been read.
    ASSERT_TRUE(kxc_testing::eventually([&] { return o->QuerySelectedCamera() >= 1; }));
    {
        std::lock_guard lock(o->record().lock);
        EXPECT_EQ(o->record().control_right, 1);
    }
    const std::vector<std::string> events = client.events();
    EXPECT_EQ(std::find(std::find(events.begin(), events.end(), "control 1"), events.end(), "control 2"),
              events.end())
        << kxc_testing::joined(events);
    EXPECT_EQ(o->RenewControl(3, 2), 0);
    EXPECT_TRUE(client.wait_event("control 4"));
    mgr.DetachClient(&client, o);
}

// Another client takes the right while a move of ours runs: the move's stop still goes to the
// camera, once, and its refusal does not claim the right back; a new move without the right
// sends nothing.
TEST_F(SessionObject, AMoveRunningWhenTheRightIsTakenIsStillStopped) {
    // Unscaled: the stop's post waits a bounded time for the control thread, and WaitCommandsDone
    // for the command to be carried out; scaled down, a slow machine outlasts both and the stop
    // is dropped or counted before it is sent.
    kxc_SetDelayScale(1.0);
    struct Case {
        camsim::Family family;
        const char* model;
        const char *move, *stop;
    };
    for (const Case& c : {Case{camsim::Family::Classic, "KX-C", "pan_tilt=up_left", "pan_tilt=stop"},
                          Case{camsim::Family::KxR3, "KX-R3", "pan_tilt=up_left", "pan_tilt=stop"}}) {
        SCOPED_TRACE(c.model);
        camsim::CameraServer server(kxc_testing::profile_of(c.family, c.model));
        Client client;
        struct Detach {
            KXC_CameraMgr& mgr;
            Client& client;
            ~Detach() {
                if (KXC_CameraObject* o = client.GetCameraObject()) mgr.DetachClient(&client, o);
            }
        } detach{mgr, client};
        ASSERT_TRUE(Open(server, {&client}));
        KXC_CameraObject* o = client.GetCameraObject();
        // Held far longer than the test runs (waits are scaled): the countdown gives nothing back.
        ASSERT_EQ(o->RequestControl(3600, 10), 1);
        ASSERT_TRUE(client.wait_event("control 1"));
        const auto count = [&](size_t from, const char* what) {
            const std::vector<std::string> r = kxc_testing::requests_since(server, from);
            return std::count_if(r.begin(), r.end(), [&](const std::string& s) { return s.find(what) != std::string::npos; });
        };
        size_t from = server.observation().requests().size();
        o->Move(1, 1);
        EXPECT_EQ(o->WaitCommandsDone(), 1);
        ASSERT_EQ(count(from, c.move), 1) << kxc_testing::joined(kxc_testing::requests_since(server, from));
        // The camera's own report of our claim is in before the steal (a report of the grant
        // arriving after the steal's would stand for the newer state): an output change made
        // now comes after it on the same notice stream.
        const bool on = !server.output(1);
        server.setOutput(1, on);
        const auto until = std::chrono::steady_clock::now() + kArrives;
        const auto output_seen = [&] {
            int32_t outputs = 0;
            std::array<uint8_t, 3> states{};
            o->GetOutputStates(outputs, states);
            return (states[0] != 0) == on;
        };
        while (!output_seen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(output_seen());
        server.takeControlAsOther();
        while (o->GetControlRight() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(o->GetControlRight(), 0);
        from = server.observation().requests().size();
        o->Move(1, 0);
        o->Move(1, 0);  // nothing runs any more
        o->Move(1, 1);  // needs the right
        EXPECT_EQ(o->WaitCommandsDone(), 1);
        EXPECT_EQ(count(from, c.stop), 1) << kxc_testing::joined(kxc_testing::requests_since(server, from));
        EXPECT_EQ(count(from, c.move), 0);
        EXPECT_EQ(count(from, "GetCameraControl"), 0);
        EXPECT_EQ(server.controlHolder(), "other");
    }
}

TEST_F(SessionObject, AttachDetachAndDestroyFromManyThreads) {
    camsim::CameraServer server(classic());
    ASSERT_TRUE(Started(server));
    const std::u16string hosts[] = {wide(server.address()), u"127.0.0.1"};
    const std::u16string port = port_of(server);
    std::vector<std::thread> threads;
    std::atomic<int> connected{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Client c;
                KXC_CameraObject* o = mgr.AttachClient(&c, hosts[(t + i) % 2], port);
                c.SetCameraNumber(1);
                c.Resume();
                o->SetUser(u"admin");
                o->SetPassword(u"admin");
                if (o->Connect(i % 2) == 1) ++connected;
                {
                    std::lock_guard lock(o->record().lock);
                    o->record().control_right = 1;
                }
                o->ControlCallback(1);
                (void)o->GetDisplayName();
                mgr.DetachClient(&c, o);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mgr.ObjectCount(), 0u);
    EXPECT_GT(connected.load(), 0);
}

TEST_F(SessionObject, DetachWhileARequestStallsReturnsAtOnce) {
    // The main thread's own request, and the settings thread's.
    for (const char* stalled : {"GetCameraList", "-set-"}) {
        SCOPED_TRACE(stalled);
        camsim::CameraServer server(classic());
        ASSERT_TRUE(Started(server));
        server.injectFault(camsim::Fault{camsim::FaultKind::Stall, stalled, 1, 0, "", 200});
        Client client;
        KXC_CameraObject* o = SignIn(client, server);
        ASSERT_EQ(o->Connect(1), 1);
        for (int i = 0; i < 1200 && server.pendingFaults() != 0; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(server.pendingFaults(), 0u);  // the request hangs now
        const auto start = std::chrono::steady_clock::now();
        mgr.DetachClient(&client, o);
        // Long before the channel's 120 s time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_EQ(mgr.ObjectCount(), 0u);
    }
}

namespace {

// A manager whose countdown runs on a fake clock, one step at a time.
struct PacedCountdown {
    platform::clock::FakeClock clock;
    KXC_CameraMgr paced{clock};

    // Attaches `client` to `server` and connects; null when the session did not come up.
    KXC_CameraObject* Open(Client& client, const camsim::CameraServer& server) {
        KXC_CameraObject* o = paced.AttachClient(&client, wide(server.address()), port_of(server));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        if (o->Connect(0) != 1 || !client.wait_event("conn 0 0")) {
            paced.DetachClient(&client, o);
            return nullptr;
        }
        return o;
    }
    // One countdown step: a marker due with the tick runs after it on the timer service.
    bool Tick() {
        const int32_t step = int32_t(kxc_WaitTime(kxc_Wait::ControlTick).count());
        auto ran = std::make_shared<platform::thread::Event>(platform::thread::Event::Reset::kManual);
        struct Mark {
            std::shared_ptr<platform::thread::Event> ran;
            int32_t operator()(NVR_Timer::TimerId) const {
                ran->set();
                return 0;
            }
        };
        paced.AddTimer(step, std::make_unique<NVR_Timer::TimerCallbackImpl<Mark>>(Mark{ran}));
        clock.advance(platform::clock::Millis(step));
        return ran->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kArrives));
    }
};

size_t releases_sent(camsim::CameraServer& server) {
    const std::vector<std::string> requests = kxc_testing::requests_since(server, 0);
    return size_t(std::count_if(requests.begin(), requests.end(),
                                [](const std::string& s) { return s.find("yield.cgi") != std::string::npos; }));
}

}  // namespace

// The countdown on a fake clock, the camera slow to answer the release: the ticks that come
// before its answer neither count again nor release a second time.
TEST_F(SessionObject, TheCountdownReleasesOnceWhileTheCameraIsSlowToAnswer) {
    PacedCountdown countdown;
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    ASSERT_TRUE(Started(server));
    Client client;
    KXC_CameraObject* o = countdown.Open(client, server);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->RequestControl(1, 1), 1);
    ASSERT_TRUE(client.wait_event("control 1"));
    server.injectFault(camsim::Fault{camsim::FaultKind::Delay, "yield.cgi", 1, 2000, "", 200});

    // Hold, warning, the release; then two ticks while the camera still holds its answer.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(countdown.Tick()) << i;
    EXPECT_EQ(client.times(), (std::vector<std::string>{"time 1", "time 0", "time 0"}));
    ASSERT_TRUE(client.wait_event("control 0"));
    EXPECT_FALSE(o->IsControlHeld());
    EXPECT_EQ(server.controlHolder(), "");
    EXPECT_EQ(releases_sent(server), 1u) << kxc_testing::joined(kxc_testing::requests_since(server, 0));
    ASSERT_TRUE(countdown.Tick());
    EXPECT_EQ(client.times().size(), 3u) << kxc_testing::joined(client.events());
    countdown.paced.DetachClient(&client, o);
}

// The countdown runs out while the control thread is busy with another exchange: the release is
// sent by a later tick once the thread is free, and the clients hear the count's last "0" once.
TEST_F(SessionObject, AReleaseTheBusyControlThreadDidNotTakeIsSentLaterAndCountedOnce) {
    PacedCountdown countdown;
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    ASSERT_TRUE(Started(server));
    Client client;
    KXC_CameraObject* o = countdown.Open(client, server);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->RequestControl(1, 1), 1);
    ASSERT_TRUE(client.wait_event("control 1"));
    // The control thread tells "control 1" before it is free again: on a loaded machine it
    // may still be busy past the speed setting's one-second wait.
    ASSERT_TRUE(kxc_testing::eventually([&] { return o->QuerySelectedCamera() >= 1; }));
    // A speed setting whose answer the camera holds keeps the control thread busy.
    camsim::Fault held;
    held.kind = camsim::FaultKind::HoldReply;
    held.match = "SetPTZSpeed";
    server.injectFault(held);
    ASSERT_EQ(o->main_thread().SetPanTiltSpeed(1, 100, 100, 1), 1);
    ASSERT_TRUE(kxc_testing::eventually([&] { return server.heldReplies() == 1; }));

    // Hold, warning, the release that finds the thread busy, and a retry that finds it busy still.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(countdown.Tick()) << i;
    EXPECT_EQ(releases_sent(server), 0u);
    EXPECT_FALSE(server.controlHolder().empty());
    server.releaseHeldReplies();
    ASSERT_TRUE(kxc_testing::eventually([&] { return o->QuerySelectedCamera() >= 1; }));  // the thread is free
    ASSERT_TRUE(countdown.Tick());
    ASSERT_TRUE(client.wait_event("control 0"));
    EXPECT_EQ(releases_sent(server), 1u) << kxc_testing::joined(kxc_testing::requests_since(server, 0));
    EXPECT_EQ(server.controlHolder(), "");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(countdown.Tick());
    EXPECT_EQ(client.times(), (std::vector<std::string>{"time 1", "time 0", "time 0"}))
        << kxc_testing::joined(client.events());
    EXPECT_EQ(releases_sent(server), 1u);
    countdown.paced.DetachClient(&client, o);
}

TEST_F(SessionObject, ABusyControlThreadDropsTheSecondReleaseWithItsLine) {
    LogCapture log(4);
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();
    // The first release hangs at the camera until the session ends.
    server.injectFault(camsim::Fault{camsim::FaultKind::Stall, "yield.cgi", 1, 0, "", 200});
    EXPECT_EQ(o->main_thread().ReleaseControl(), 1);
    for (int i = 0; i < 1200 && server.pendingFaults() != 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.pendingFaults(), 0u);
    EXPECT_EQ(o->main_thread().ReleaseControl(), 0);
    EXPECT_EQ(o->main_thread().SetPanTiltSpeed(1, 100, 100, 1), 0);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "CHttpMainThread Timeout on relinquish control: busy"), 1u);
    EXPECT_EQ(count_of(text, "CHttpMainThread Timeout on SetPTZSpeed(): busy"), 1u);
    mgr.DetachClient(&client, o);  // the stop aborts the hanging release
}

namespace {

// Counts the status poll's posts; shows what a test sets.
class PostCounter : public kxc_testing::QuietWindow {
  public:
    KXC_ControlWindowSnapshot Snapshot() const override {
        std::lock_guard lock(mutex);
        return snapshot;
    }
    void PostPolled() override { ++posts, ++polled; }
    void PostNightMode(int32_t) override { ++posts, ++night; }
    void PostDirectionSpeeds(const std::array<int32_t, 10>&) override { ++posts; }
    void PostExposureInfo(const KXC_CameraInfoEx&) override { ++posts; }

    mutable std::mutex mutex;
    KXC_ControlWindowSnapshot snapshot;
    std::atomic<int> posts{0};
    std::atomic<int> polled{0};  // 1540
    std::atomic<int> night{0};   // 1541, one a poll of the shown camera
};

}  // namespace

TEST_F(SessionObject, TheStatusPollPostsOnlyToAWindowShowingThisCamera) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.address = "127.0.0.1";  // reached as "localhost"
    camsim::CameraServer server(profile);
    ASSERT_TRUE(Started(server));
    PostCounter window;
    KXC_SetControlWindow(&window);
    Client client;
    // The session is given a host name; the window names the host as its
    // camera's server was configured, in any letter case.
    KXC_CameraObject* o = SignIn(client, server, u"localhost");
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(client.wait_event("conn 0 0"));

    // Shown, another camera; hidden; shown with another server that has the
    // same address: polls run (the camera is asked), nothing is posted.
    const KXC_ControlWindowSnapshot others[] = {
        {true, u"localhost", 2, false}, {false, u"localhost", 1, false}, {true, u"127.0.0.1", 1, false}};
    for (const KXC_ControlWindowSnapshot& other : others) {
        {
            std::lock_guard lock(window.mutex);
            window.snapshot = other;
        }
        const size_t from = server.observation().requests().size();
        for (int i = 0; i < 1200 && kxc_testing::requests_since(server, from).size() < 6; ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_GE(kxc_testing::requests_since(server, from).size(), 6u);
        EXPECT_EQ(window.posts, 0);
    }
    {
        std::lock_guard lock(window.mutex);
        window.snapshot = {true, u"LocalHost", 1, false};
    }
    for (int i = 0; i < 1200 && window.posts == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(window.posts, 0);
    mgr.DetachClient(&client, o);
    KXC_SetControlWindow(nullptr);
}

TEST_F(SessionObject, TheShortPollPosts1540WhileTheShownWindowWaitsForAOneShot) {
    // Holding the right makes the poll the short one (night mode only); the
    // simulated camera is in day mode, so only the window's flag asks for 1540.
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    ASSERT_TRUE(Started(server));
    PostCounter window;
    KXC_SetControlWindow(&window);
    Client client;
    const std::u16string host = kxc_testing::wide(server.address());
    KXC_CameraObject* o = SignIn(client, server, host);
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(client.wait_event("conn 0 0"));
    auto show = [&](bool shown, bool pending) {
        std::lock_guard lock(window.mutex);
        window.snapshot = {shown, host, 1, true, pending};
    };
    auto polls_after = [&](int count) {
        const int from = window.night;
        for (int i = 0; i < 1500 && window.night < from + count; ++i) std::this_thread::sleep_for(20ms);
        return window.night >= from + count;
    };

    show(true, false);
    ASSERT_TRUE(polls_after(2));
    EXPECT_EQ(window.polled, 0);
    show(true, true);
    ASSERT_TRUE(polls_after(2));
    EXPECT_GT(window.polled, 0);

    // Hidden with the flag set: the polls go on, nothing is posted.
    show(false, true);
    auto requests_pass = [&](size_t count) {
        const size_t from = server.observation().requests().size();
        for (int i = 0; i < 1500 && kxc_testing::requests_since(server, from).size() < count; ++i)
            std::this_thread::sleep_for(20ms);
        return kxc_testing::requests_since(server, from).size() >= count;
    };
    ASSERT_TRUE(requests_pass(2));  // a poll that read the shown state has ended
    const int posts = window.posts;
    ASSERT_TRUE(requests_pass(4));
    EXPECT_EQ(window.posts, posts);
    mgr.DetachClient(&client, o);
    KXC_SetControlWindow(nullptr);
}

namespace {

// A client that also keeps the hash of every frame, read from the buffer's
// latest slot under its lock after the callback, as a tile reads it.
class FrameClient : public Client {
  public:
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) override {
        if (buffer != nullptr) {
            int32_t slot = 0;
            uint8_t* data = nullptr;
            size_t size = 0;
            if (buffer->IB_LockLatestImage(slot, data, size)) {
                std::lock_guard lock(hash_mutex_);
                hashes_.push_back(camsim::sha256_hex(data, size));
                buffer->IB_UnlockImage(slot);
            }
        }
        Client::ImageCallback(buffer, camera, first);
    }
    std::vector<std::string> hashes() {
        std::lock_guard lock(hash_mutex_);
        return hashes_;
    }
    size_t frames() { return hashes().size(); }
    bool wait_frames(size_t n) {
        return wait_for([&](const std::vector<std::string>&) { return frames_locked() >= n; });
    }

  private:
    size_t frames_locked() {
        std::lock_guard lock(hash_mutex_);
        return hashes_.size();
    }
    std::mutex hash_mutex_;
    std::vector<std::string> hashes_;
};

std::vector<std::string> logged_jpegs(camsim::CameraServer& server, int camera) {
    std::vector<std::string> out;
    for (const camsim::FrameRecord& f : server.observation().frames())
        if (f.kind == camsim::MediaKind::Jpeg && f.camera == camera) out.push_back(f.sha256);
    return out;
}

size_t requests_with(camsim::CameraServer& server, const std::string& piece) {
    size_t n = 0;
    for (const auto& r : server.observation().requests()) n += r.target.find(piece) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(SessionObject, LiveFramesReachTheClientAsTheCameraSentThem) {
    camsim::CameraServer server(classic());
    FrameClient client;
    client.SetCameraNumber(1);
    ASSERT_TRUE(Open(server, {&client}, 30));
    KXC_CameraObject* o = client.GetCameraObject();
    client.Resume();  // as a tile does once connected
    ASSERT_TRUE(client.wait_frames(8));
    // Each frame is one the camera sent, in the order sent (a stream
    // restarted as the session settles may leave a sent frame unread).
    auto in_log_order = [&] {
        const std::vector<std::string> log = logged_jpegs(server, 1);
        size_t at = 0;
        for (const std::string& h : client.hashes()) {
            while (at < log.size() && log[at] != h) ++at;
            if (at == log.size()) return false;
            ++at;
        }
        return true;
    };
    EXPECT_TRUE(in_log_order());

    // A new image size is a new stream on the same session (this server's
    // stream request names no size: the size is the camera's setting).
    const size_t streams = requests_with(server, "GetOneShot");
    ASSERT_TRUE(o->ChangeImageSize(1));
    for (int i = 0; i < 20 && requests_with(server, "GetOneShot") == streams; ++i) {
        const size_t now = client.frames();
        ASSERT_TRUE(client.wait_frames(now + 1));
    }
    EXPECT_GT(requests_with(server, "GetOneShot"), streams);
    const size_t now = client.frames();
    ASSERT_TRUE(client.wait_frames(now + 3));
    EXPECT_TRUE(in_log_order());
    EXPECT_EQ(o->Disconnect(), 1);
    ASSERT_TRUE(client.wait_event("conn 1 0"));
    const auto events = client.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "conn 3 0"), 0);  // no stream counted as lost
    mgr.DetachClient(&client, o);  // the last client: the session's threads are joined
}

namespace {

// A multiplexed server of the older setting protocol, which names its
// multiplex mode: four cameras, each sent on a stream of its own.
camsim::ServerProfile multiplexed() {
    camsim::ServerProfile p = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
    p.multiCamera = true;
    p.cameras.assign(4, camsim::CameraProfile{});
    return p;
}

// The connection of the first image stream that sent a frame of `camera`; 0 while none.
uint64_t stream_of(camsim::CameraServer& server, int camera) {
    std::set<uint64_t> streams;
    for (const camsim::RequestRecord& r : server.observation().requests())
        if (r.target.find("GetOneShot") != std::string::npos) streams.insert(r.connection);
    for (const camsim::FrameRecord& f : server.observation().frames())
        if (f.camera == camera && streams.count(f.connection) != 0) return f.connection;
    return 0;
}

bool ended(camsim::CameraServer& server, uint64_t connection) {
    const std::vector<uint64_t> e = server.observation().endedConnections();
    return std::find(e.begin(), e.end(), connection) != e.end();
}

}  // namespace

TEST_F(SessionObject, AFrameNoViewerShowsStopsOnlyThatCamerasStream) {
    LogCapture log(4);
    camsim::CameraServer server(multiplexed());
    FrameClient one, two;
    one.SetCameraNumber(1);
    two.SetCameraNumber(2);
    ASSERT_TRUE(Open(server, {&one, &two}, 30)) << log.text();
    KXC_CameraObject* o = one.GetCameraObject();
    one.Resume();  // as tiles do once connected
    two.Resume();
    o->StartImage(3);  // asked for by a viewer that has gone since
    {
        std::lock_guard lock(o->record().lock);
        EXPECT_EQ(o->record().multiplexed, 1);
    }
    ASSERT_TRUE(one.wait_frames(3)) << log.text();
    ASSERT_TRUE(two.wait_frames(3));

    // Camera 3's first frame finds no viewer: its stream is stopped, and the
    // camera sees that stream's connection closed.
    uint64_t three = 0;
    for (int i = 0; i < 1200 && (three = stream_of(server, 3)) == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(three, 0u);
    for (int i = 0; i < 1200 && !ended(server, three); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ended(server, three)) << log.text();
    {
        std::lock_guard lock(o->record().lock);
        EXPECT_EQ(o->record().image_wanted[2], 0);
    }

    // Cameras 1 and 2 go on, on the connections they had.
    const size_t a = one.frames(), b = two.frames();
    ASSERT_TRUE(one.wait_frames(a + 5));
    ASSERT_TRUE(two.wait_frames(b + 5));
    EXPECT_FALSE(ended(server, stream_of(server, 1)));
    EXPECT_FALSE(ended(server, stream_of(server, 2)));
    EXPECT_EQ(stream_of(server, 3), three);
    size_t streams3 = 0;  // camera 3's stream was not asked for again
    for (const camsim::RequestRecord& r : server.observation().requests())
        streams3 += r.authorised && r.target.find("GetOneShot") != std::string::npos &&
                    r.target.find("mux=c3") != std::string::npos;
    EXPECT_EQ(streams3, 1u);
    // Each viewer got its own camera's frames only, as the camera sent them.
    for (FrameClient* c : {&one, &two}) {
        const std::string camera = c == &one ? "1" : "2";
        const std::vector<std::string> own = logged_jpegs(server, std::stoi(camera));
        size_t at = 0;
        for (const std::string& h : c->hashes()) {
            while (at < own.size() && own[at] != h) ++at;
            ASSERT_LT(at, own.size()) << "camera " << camera;
            ++at;
        }
        for (const std::string& e : c->events()) {
            if (e.rfind("image", 0) == 0) {
                EXPECT_EQ(e.substr(0, 8), "image " + camera + " ") << e;
            }
        }
    }
    mgr.DetachClient(&one, o);
    mgr.DetachClient(&two, o);
}

// The stream cut by the camera ends the session as lost. A client that connects again as soon as
// it hears of the end starts a new run: the session reports itself closed with the notice, and
// the new run identifies the 2008-class server from the model hint as the first run did, opens
// it once and connects.
TEST_F(SessionObject, AnMpeg4StreamCutByTheCameraEndsTheSessionAsLostAndItConnectsAgain) {
    camsim::ServerProfile p = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    p.mpeg4 = true;
    p.cameras[0].mpeg4 = true;
    p.auth = camsim::AuthMode::None;  // the fault meets the stream request, not a challenged first try
    camsim::CameraServer server(p);
    ASSERT_TRUE(Started(server));
    camsim::Fault cut;
    cut.kind = camsim::FaultKind::Mpeg4Broken;
    cut.match = "v=mp4";
    server.injectFault(cut);
    // Notes whether the session still called itself connected when it told of the loss.
    struct EndWatcher : Client {
        void ConnectionCallback(int32_t status, int32_t reason) override {
            if (status == 3 && object != nullptr) connected_at_loss = object->IsConnected() ? 1 : 0;
            Client::ConnectionCallback(status, reason);
        }
        KXC_CameraObject* object = nullptr;
        std::atomic<int> connected_at_loss{-1};
    } client;
    client.SetCameraNumber(1);
    KXC_CameraObject* o = SignIn(client, server);
    client.object = o;
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(client.wait_event("conn 0 0"));
    {
        std::lock_guard lock(o->record().lock);
        o->record().cameras[0].video_mode = 5;  // the camera's MPEG-4 mode
    }
    LogCapture log(4);
    client.Resume();
    // The second group is cut inside its data: the end signal (its four zero
    // bytes, then no buffer), then the connection is lost.
    ASSERT_TRUE(client.wait_event("conn 3 0")) << log.text();
    EXPECT_EQ(server.pendingFaults(), 0u);
    const std::vector<std::string> events = client.events();
    const auto lost = std::find(events.begin(), events.end(), "conn 3 0");
    ASSERT_GE(lost - events.begin(), 3);
    EXPECT_EQ(std::vector<std::string>(lost - 3, lost + 1),
              (std::vector<std::string>{"image 0 1", "image 0 1", "image 0 1", "conn 3 0"}));
    EXPECT_EQ(client.connected_at_loss.load(), 0);

    // Connected again at once, on the same object.
    const size_t before = server.observation().requests().size();
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(client.wait_for([](const std::vector<std::string>& v) {
        return std::count(v.begin(), v.end(), "conn 0 0") == 2 || std::count(v.begin(), v.end(), "conn 2 0") > 0;
    })) << log.text();
    const std::vector<std::string> again = client.events();
    EXPECT_EQ(std::count(again.begin(), again.end(), "conn 0 0"), 2) << log.text();
    EXPECT_EQ(std::count(again.begin(), again.end(), "conn 2 0"), 0);
    EXPECT_TRUE(o->IsConnected());
    size_t openings = 0;
    const auto requests = server.observation().requests();
    for (size_t i = before; i < requests.size(); ++i)
        openings += requests[i].target.find("/OpenCameraServer") != std::string::npos;
    EXPECT_EQ(openings, 1u);
    mgr.DetachClient(&client, o);
}

// A thread list (ps -L, a debugger) tells a streaming session's threads apart: each carries the
// name of its kind.
TEST_F(SessionObject, AStreamingSessionsThreadsCarryTheirOwnNames) {
    camsim::ServerProfile p = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    p.mpeg4 = true;
    p.cameras[0].mpeg4 = true;
    camsim::CameraServer server(p);
    FrameClient client;
    client.SetCameraNumber(1);
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();
    {
        std::lock_guard lock(o->record().lock);
        o->record().cameras[0].video_mode = 5;  // the MPEG-4 stream: its reader thread runs too
    }
    client.Resume();
    ASSERT_TRUE(client.wait_for([](const std::vector<std::string>& v) {
        return std::count_if(v.begin(), v.end(),
                             [](const std::string& e) { return e.rfind("image", 0) == 0; }) >= 3;
    }));
    const std::vector<std::string> names = platform::testing::thread_names();
    for (const char* name :
         {"nvr-timer", "kxc-main", "kxc-event", "kxc-camctrl", "kxc-setng", "kxc-image", "kxc-mp4read"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, MultiplexedStillsReachTheViewerOfTheCameraTheirPictureNames) {
    // While a layout is shown the cameras send paced stills; a still is the
    // server's selected camera's picture (camera 2 here), whichever camera's
    // thread asked, and its own segment says which camera it shows.
    struct LayoutShown {
        LayoutShown() { KXC_SetLayoutViewActive(true); }
        ~LayoutShown() { KXC_SetLayoutViewActive(false); }
    } shown;
    camsim::CameraServer server(multiplexed());
    FrameClient one, two;
    one.SetCameraNumber(1);
    two.SetCameraNumber(2);
    ASSERT_TRUE(Open(server, {&one, &two}, 10));
    KXC_CameraObject* o = one.GetCameraObject();
    kxc_testing::Session other(server);  // another viewer selects camera 2 at the server
    ASSERT_TRUE(other.opened);
    ASSERT_TRUE(other.cmd.VH_SelectCamera(other.r, 2));
    ASSERT_EQ(server.selectedCamera(), 2);
    two.Resume();
    one.Resume();
    // Both cameras' threads ask for stills.
    auto askers = [&] {
        std::set<uint64_t> c;
        for (const camsim::RequestRecord& r : server.observation().requests())
            if (r.authorised && r.target.find("GetLiveImage") != std::string::npos) c.insert(r.connection);
        return c.size();
    };
    for (int i = 0; i < 1200 && askers() < 2; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(askers(), 2u);
    const size_t before = two.frames();
    ASSERT_TRUE(two.wait_frames(before + 6));
    mgr.DetachClient(&one, o);
    mgr.DetachClient(&two, o);
    EXPECT_EQ(one.frames(), 0u);
    for (const std::string& e : two.events()) {
        if (e.rfind("image", 0) == 0) {
            EXPECT_EQ(e.substr(0, 8), "image 2 ") << e;
        }
    }
    // Both threads fetch camera 2's stills at once, so their frames reach the
    // viewer in no set order between the two: each is one the camera sent for
    // camera 2, and none comes twice.
    const std::vector<std::string> own = logged_jpegs(server, 2);
    const std::set<std::string> sent(own.begin(), own.end());
    std::set<std::string> seen;
    for (const std::string& h : two.hashes()) {
        EXPECT_EQ(sent.count(h), 1u) << h;
        EXPECT_TRUE(seen.insert(h).second) << "delivered twice: " << h;
    }
}

TEST_F(SessionObject, ViewersOfOneHostAndPortShareOneSessionAndTwoSpellingsOpenTwo) {
    camsim::ServerProfile profile = classic();
    profile.address = "127.0.0.1";  // also reached as "localhost"
    camsim::CameraServer server(profile);
    ASSERT_TRUE(Started(server));
    Client a, b, c;
    KXC_CameraObject* oa = mgr.AttachClient(&a, u"127.0.0.1", port_of(server));
    KXC_CameraObject* ob = mgr.AttachClient(&b, u"127.0.0.1", port_of(server));
    KXC_CameraObject* oc = mgr.AttachClient(&c, u"localhost", port_of(server));
    ASSERT_EQ(oa, ob);
    ASSERT_NE(oa, oc);
    for (KXC_CameraObject* o : {oa, ob, oc}) {
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        ASSERT_EQ(o->Connect(0), 1);  // the second viewer's Connect finds the run going
    }
    for (Client* client : {&a, &b, &c}) ASSERT_TRUE(client->wait_event("conn 0 0"));
    EXPECT_EQ(requests_with(server, "OpenCameraServer"), 2u);
    EXPECT_EQ(server.sessionCount(), 2u);
    for (Client* client : {&a, &b}) {
        const auto events = client->events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "conn 0 0"), 1);
    }
    mgr.DetachClient(&a, oa);
    mgr.DetachClient(&b, ob);
    mgr.DetachClient(&c, oc);
    EXPECT_EQ(mgr.ObjectCount(), 0u);
}

TEST_F(SessionObject, PollModeOneAsksNothingAndAFrameRateChangeSendsNoRequest) {
    LogCapture log(4);
    nvr_ClientSettings settings;  // the viewer's settings the main thread reads
    settings.PollCameraInterval = 1;
    settings.PollCameraMode = 1;
    camsim::CameraServer server(classic());
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();

    // The camera's own notice poll aside, a frame-rate change asks the camera nothing. The
    // requests only: an entry's answer (" [code]") may come in after it is listed.
    const auto asked = [&] {
        std::vector<std::string> out;
        for (const std::string& r : kxc_testing::requests_since(server, 0))
            if (r.find("GetNotice") == std::string::npos) out.push_back(r.substr(0, r.rfind(" [")));
        return out;
    };
    // The notice thread opens with an IO read of its own, which may follow the connect report.
    ASSERT_TRUE(kxc_testing::eventually([&] {
        const std::vector<std::string> now = asked();
        return std::any_of(now.begin(), now.end(),
                           [](const std::string& r) { return r.find("ExternalIOStatus") != std::string::npos; });
    }));
    const std::vector<std::string> before = asked();
    o->ChangeFrameRate(5.0f);
    for (int i = 0; i < 1200 && count_of(log.text(), "CHttpMainThread::MainLoop() change of framerate") == 0; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(count_of(log.text(), "CHttpMainThread::MainLoop() change of framerate"), 1u);
    // Several poll intervals pass with the poll off.
    std::this_thread::sleep_for(8 * kxc_WaitTime(kxc_Wait::ControlTick));
    EXPECT_EQ(asked(), before) << kxc_testing::joined(asked());
    EXPECT_EQ(requests_with(server, "GetPTZSpeedInfo"), 0u);

    // Switched on, the same watch loop polls.
    settings.PollCameraMode = 0;
    for (int i = 0; i < 1200 && requests_with(server, "GetPTZSpeedInfo") == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(requests_with(server, "GetPTZSpeedInfo"), 0u);
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, ASpeedForACameraWithoutRecordIsConsumedWithoutARequest) {
    kxc_SetDelayScale(1.0);  // the posters' waits for the control thread at full length
    camsim::ServerProfile profile = multiplexed();
    profile.cameras.assign(2, camsim::CameraProfile{});  // cameras 1 and 2 only
    camsim::CameraServer server(profile);
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();

    ASSERT_EQ(o->main_thread().SetPanTiltSpeed(3, 100, 100, 0), 1);
    // The next command is taken only once the control thread is idle again.
    EXPECT_EQ(o->main_thread().QuerySelectedCamera(), 1);
    EXPECT_EQ(requests_with(server, "SetPTZSpeed"), 0u);

    ASSERT_EQ(o->main_thread().SetPanTiltSpeed(2, 100, 100, 0), 1);
    for (int i = 0; i < 1200 && requests_with(server, "SetPTZSpeed") == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(requests_with(server, "SetPTZSpeed"), 1u);
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, ASelectedCameraOfZeroEndsTheAttemptAsNotEstablished) {
    LogCapture log(4);
    camsim::ServerProfile profile = multiplexed();
    profile.noSelectedCamera = true;  // the server shows no one camera
    camsim::CameraServer server(profile);
    Client client;
    ASSERT_TRUE(Open(server, {&client}, 0, "conn 2 0")) << log.text();
    KXC_CameraObject* o = client.GetCameraObject();
    ASSERT_TRUE(o->main_thread().WaitForDeath(int(kArrives / 1ms)));
    EXPECT_EQ(client.events(), std::vector<std::string>{"conn 2 0"});
    EXPECT_EQ(count_of(log.text(), "CHttpMainThread::MainLoop() - failed to get selected camera"), 1u);
    EXPECT_EQ(o->record().connection_state, 3);
    EXPECT_EQ(o->record().selected_camera, -1);
    // No child thread ran: no notice poll, no settings read, no image stream.
    for (const char* piece : {"GetNotice", "-set-", "GetOneShot", "GetLiveImage"})
        EXPECT_EQ(requests_with(server, piece), 0u) << piece;
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, NothingFollowsWhileTheSettingsReadHangs) {
    camsim::CameraServer server(classic());
    ASSERT_TRUE(Started(server));
    server.injectFault(camsim::Fault{camsim::FaultKind::Stall, "-set-", 1, 0, "", 200});
    Client client;
    KXC_CameraObject* o = SignIn(client, server);
    ASSERT_EQ(o->Connect(0), 1);
    ASSERT_TRUE(kxc_testing::eventually([&] { return server.pendingFaults() == 0; }));
    // The settings thread's first read hangs at the camera: the session is
    // still connecting and has asked for no status and no images.
    std::this_thread::sleep_for(4 * kxc_WaitTime(kxc_Wait::ControlTick));
    EXPECT_EQ(connection_state_of(o), 0);
    EXPECT_TRUE(client.events().empty());
    for (const char* piece : {"GetPTZSpeedInfo", "GetOneShot", "GetLiveImage"})
        EXPECT_EQ(requests_with(server, piece), 0u) << piece;
    // The read fails when the camera drops it: a maker camera without its
    // settings is not established.
    server.dropConnections();
    ASSERT_TRUE(client.wait_event("conn 2 0"));
    ASSERT_TRUE(o->main_thread().WaitForDeath(int(kArrives / 1ms)));
    EXPECT_EQ(client.events(), std::vector<std::string>{"conn 2 0"});
    mgr.DetachClient(&client, o);
}

TEST_F(SessionObject, OnlySonyAndAxisHeadsGoOnWithoutTheirSettings) {
    struct Case {
        camsim::Family family;
        const char* model;
        const char16_t* hint;  // the model the server was registered with
        const char* status;    // what the session reports
    } cases[] = {
        {camsim::Family::Classic, "KX-R1", u"", "conn 2 0"},
        {camsim::Family::KxR3, "KX-R3", u"", "conn 2 0"},
        {camsim::Family::KxR6, "KX-R6", u"", "conn 2 0"},
        {camsim::Family::Sony, "SNC-P5", u"SNC-P5", "conn 0 0"},
        {camsim::Family::Axis, "AXIS 241QA", u"AXIS", "conn 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // A camera without a password: the settings thread reads nothing.
        camsim::ServerProfile profile = kxc_testing::profile_of(c.family, c.model);
        profile.auth = camsim::AuthMode::None;
        camsim::CameraServer server(profile);
        ASSERT_TRUE(Started(server));
        LogCapture log(4);
        Client client;
        KXC_CameraObject* o = mgr.AttachClient(&client, wide(server.address()), port_of(server));
        o->SetUser(u"admin");
        o->SetModelHint(c.hint);
        ASSERT_EQ(o->Connect(0), 1);
        // The 2008 info stream may bring its notices first.
        const auto conn = [](const std::string& e) { return e.rfind("conn ", 0) == 0; };
        ASSERT_TRUE(client.wait_for([&](const std::vector<std::string>& v) {
            return std::any_of(v.begin(), v.end(), conn);
        }));
        const std::vector<std::string> events = client.events();
        EXPECT_EQ(*std::find_if(events.begin(), events.end(), conn), c.status) << log.text();
        EXPECT_EQ(requests_with(server, "-set-"), 0u);
        EXPECT_EQ(count_of(log.text(), "CHttpKxSetngThread::MainLoop() - hostname, hostport, server version"), 1u);
        mgr.DetachClient(&client, o);
    }
}

// The info stream opens only after our claim has been answered "waiting" and the other holder has
// let go: its first block, the camera's whole state as it is then, holds the grant, which is
// believed (no later report would bring it).
TEST_F(SessionObject, AStreamOpenedAfterTheAnswerBringsTheGrant) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    camsim::Fault late;  // the notice thread's first request, before it opens the stream
    late.kind = camsim::FaultKind::HoldReply;
    late.match = "ExternalIOStatus";
    late.authorisedOnly = true;
    server.injectFault(late);
    Client client;
    ASSERT_TRUE(Open(server, {&client}));
    KXC_CameraObject* o = client.GetCameraObject();
    ASSERT_TRUE(kxc_testing::eventually([&] { return server.heldReplies() == 1; }));
    server.takeControlAsOther();
    ASSERT_EQ(o->RequestControl(30, 30), 1);
    ASSERT_TRUE(client.wait_event("control 2"));  // the answer: the stream is not open yet
    server.releaseControlAsOther();
    ASSERT_NE(server.controlHolder(), "other");  // granted to our session
    ASSERT_NE(server.controlHolder(), "");
    server.releaseHeldReplies();
    EXPECT_TRUE(client.wait_event("control 1")) << kxc_testing::joined(client.events());
    EXPECT_EQ(o->RenewControl(3, 2), 0);
    EXPECT_TRUE(client.wait_event("control 4"));
    mgr.DetachClient(&client, o);
}
