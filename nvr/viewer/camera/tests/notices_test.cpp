// The older protocol's long poll against the simulator: position notices
// fill the selected camera's record, 404 ends a poll without a notice, 500
// and 501 end the notice service, a reply without its notice number fails;
// the focus hand-over reaches the control window only when it shows this
// camera; Sony's own control-right changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/quiet_window.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace kxc_testing;

// Records the hand-overs; shows what a test sets.
class FakeWindow : public kxc_testing::QuietWindow {
  public:
    KXC_ControlWindowSnapshot Snapshot() const override {
        std::lock_guard lock(mutex);
        return snapshot;
    }
    void UpdateOutputControls(int32_t, bool) override { ++outputs; }
    void SetFocusMode(int32_t mode) override { focus.push_back(mode); }

    mutable std::mutex mutex;
    KXC_ControlWindowSnapshot snapshot;
    std::vector<int32_t> focus;
    int outputs = 0;
};

struct Poller {
    std::mutex thread_mutex;
    platform::thread::Event kill{platform::thread::Event::Reset::kManual};
    int32_t timed_out = 0;
    // Polls until a notice other than the control right's arrives (at most a few).
    int32_t next(Session& s, int32_t& notice) {
        for (int i = 0; i < 4; ++i) {
            notice = 0;
            const int32_t r = s.cmd.VH_GetNotice(notice, s.r, timed_out, thread_mutex, kill);
            if (r != 1 || (notice != 31 && notice != 32 && notice != 33)) return r;
        }
        return 0;
    }
};

camsim::Fault status_fault(int status) {
    camsim::Fault f;
    f.kind = camsim::FaultKind::MoonfieldStatus;
    f.match = "GetNotice";
    f.param = status;
    return f;
}

TEST(CameraNotices, PositionNoticesFillTheSelectedCamera) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    s.r.cameras[0].connection_address = s.r.address;
    FakeWindow window;
    KXC_SetControlWindow(&window);
    Poller p;
    ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);

    // A continuous move announces itself with 41; the absolute move ends with 42.
    ASSERT_EQ(s.cmd.VH_ReqOpeCamEx(s.r, vh_OpeCamExRecord{0, 0, 2, {}}), 1);
    int32_t notice = 0;
    ASSERT_EQ(p.next(s, notice), 1);
    EXPECT_EQ(notice, 41);
    EXPECT_TRUE(window.focus.empty()) << "the window shows no camera";

    window.snapshot = {true, s.r.address, 1, true};
    ASSERT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x0F, 1, 1500, -200, 300}), 1);
    do {
        ASSERT_EQ(p.next(s, notice), 1);
    } while (notice == 41);  // the move's last steps
    EXPECT_EQ(notice, 42);
    const camsim::CameraProfile cam = server.camera(1);
    EXPECT_EQ(s.r.cameras[0].pan, cam.pan);
    EXPECT_EQ(s.r.cameras[0].tilt, cam.tilt);
    EXPECT_EQ(s.r.cameras[0].zoom, cam.zoom);
    EXPECT_EQ(s.r.cameras[0].pan, 1500);
    ASSERT_FALSE(window.focus.empty());
    EXPECT_EQ(window.focus.back(), s.r.cameras[0].focus_mode);

    // Another camera in the window: no hand-over.
    const size_t focus_before = window.focus.size();
    window.snapshot = {true, s.r.address, 2, true};
    ASSERT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x0F, 1, 0, 0, 100}), 1);
    ASSERT_EQ(p.next(s, notice), 1);
    EXPECT_EQ(window.focus.size(), focus_before);
    KXC_SetControlWindow(nullptr);
}

TEST(CameraNotices, StatusRulesOfTheLongPoll) {
    struct Case {
        int status;
        int32_t result, notice;
    } cases[] = {{404, 1, 404}, {500, 1, 23}, {501, 1, 23}, {503, 0, 0}};
    camsim::CameraServer server(profile_of(camsim::Family::Classic, "KX-R5i"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    Poller p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.injectFault(status_fault(c.status));
        int32_t notice = 0;
        EXPECT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), c.result);
        EXPECT_EQ(notice, c.notice);
    }
    // After a 404 the next poll is a new request that gets the notice.
    ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);  // queues 31
    server.injectFault(status_fault(404));
    const size_t from = server.observation().requests().size();
    int32_t notice = 0;
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 404);
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 31);
    const std::vector<std::string> sent = requests_since(server, from);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].starts_with("/-qvhttp-01-/GetNotice?") &&
                sent[1].starts_with("/-qvhttp-01-/GetNotice?"));

    // An accepted reply without its notice number fails.
    camsim::Fault body;
    body.kind = camsim::FaultKind::BodyText;
    body.match = "GetNotice";
    body.text = "pan=1\n";
    server.injectFault(body);
    EXPECT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 0);
    EXPECT_EQ(p.timed_out, 0);
}

TEST(CameraNotices, SonyReportsItsOwnControlChanges) {
    kxc_SetDelayScale(0.0);
    camsim::CameraServer server(profile_of(camsim::Family::Sony, "SNC-P5"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server, u"SNC-P5");
    ASSERT_TRUE(s.opened);
    Poller p;
    const size_t from = server.observation().requests().size();
    int32_t notice = -1;
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 0);
    ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 31);
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 0) << "the change is reported once";
    ASSERT_EQ(s.cmd.VH_ReleaseCamCtrlRight(s.r), 1);
    ASSERT_EQ(s.cmd.VH_GetNotice(notice, s.r, p.timed_out, p.thread_mutex, p.kill), 1);
    EXPECT_EQ(notice, 32);
    EXPECT_EQ(requests_since(server, from).size(), 0u);
    kxc_SetDelayScale(1.0);
}

}  // namespace

namespace {

// The event side of a session: its own command object on the session's id,
// with the info stream open.
struct EventSide {
    EventSide(Session& s) {
        cmd.Connect(&s.r, s.r.host, s.r.port, s.r.address, s.r.user, s.r.password, 120000);
        cmd.SetConnectionID(s.r, s.cmd.connection_id());
        opened = cmd.VH_GetNotice2008_Open(s.r, p.timed_out) == 1;
    }
    int32_t block(Session& s, int32_t& notice) {
        notice = 0;
        return cmd.VH_GetNotice2008(notice, s.r, p.timed_out, p.thread_mutex, p.kill);
    }
    kxc_HttpCommand cmd{builder_settings};
    Poller p;
    bool opened = false;
};

TEST(CameraNotices, StateBlocksOfThe2008Stream) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain waiting" : "waiting:<ms>");
        camsim::ServerProfile profile = profile_of(camsim::Family::KxR6, "KX-R6");
        profile.imageSizes = {{384, 288}, {768, 576}};
        profile.mpeg4 = true;
        profile.plainWaiting = plain;
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Session s(server), other(server);
        ASSERT_TRUE(s.opened && other.opened);
        s.r.cameras[0].connection_address = s.r.address;
        FakeWindow window;
        window.snapshot = {true, s.r.address, 2, false};  // another camera first
        KXC_SetControlWindow(&window);
        EventSide ev(s);
        ASSERT_TRUE(ev.opened);

        // The first block holds the whole state, limits among it.
        int32_t notice = 0;
        ASSERT_EQ(ev.block(s, notice), 1);
        EXPECT_EQ(notice, 44);
        EXPECT_EQ(s.r.mp4_offered, 1);
        EXPECT_EQ(s.r.mp4_size_class, 2);  // 384x288
        EXPECT_EQ(s.r.cameras[0].pan, server.camera(1).pan);
        EXPECT_EQ(narrow(s.r.camera_names1[0]), "Area1");  // the simulator's area names, ASCII
        EXPECT_EQ(narrow(s.r.camera_names2[0]), "領域1");  // and UTF-8
        EXPECT_TRUE(window.focus.empty()) << "the window shows another camera";

        // A move: its ':' items give 41, the '=' pass of the same lines 42.
        window.snapshot = {true, s.r.address, 1, true};
        ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
        ASSERT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x0F, 1, 1500, -200, 300}), 1);
        do {
            ASSERT_EQ(ev.block(s, notice), 1);
        } while (notice == 31 || notice == 0);
        EXPECT_EQ(notice, 42);
        EXPECT_EQ(s.r.cameras[0].pan, 1500);
        EXPECT_FALSE(window.focus.empty()) << "the view update reaches the window showing this camera";

        // Waiting for the right, in both of the camera's forms.
        ASSERT_EQ(s.cmd.VH_ReleaseCamCtrlRight(s.r), 1);
        ASSERT_EQ(other.cmd.VH_ReqCamCtrlRight(other.r), 1);
        ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
        do {
            ASSERT_EQ(ev.block(s, notice), 1);
        } while (notice == 32 || notice == 0);
        EXPECT_EQ(notice, 33);
        KXC_SetControlWindow(nullptr);
        ev.cmd.VH_kill();
    }
}

}  // namespace

namespace {

// The event side of a session whose info stream asks for a one-second time-out.
struct ShortStream {
    explicit ShortStream(Session& s) {
        cmd.Connect(&s.r, s.r.host, s.r.port, s.r.address, s.r.user, s.r.password, 120000);
        cmd.SetConnectionID(s.r, s.cmd.connection_id());
    }
    kxc_HttpCommand cmd{[] {
        kxc_BuilderSettings b;
        b.notice_timeout = 1;
        return b;
    }};
    Poller p;
};

size_t info_requests(camsim::CameraServer& server) {
    size_t n = 0;
    for (const auto& r : server.observation().requests())
        if (r.authorised && r.target.find("info.cgi") != std::string::npos) ++n;
    return n;
}

TEST(CameraNotices, EndedInfoStreamIsReopenedWithoutABurst) {
    kxc_SetDelayScale(1.0);
    camsim::ServerProfile profile = profile_of(camsim::Family::KxR6, "KX-R6");
    profile.infoStreamEnd = true;  // the stream ends at its time-out when nothing changed
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    ShortStream ev(s);
    ASSERT_EQ(ev.cmd.VH_GetNotice2008_Open(s.r, ev.p.timed_out), 1);
    // Two ends of the stream, each followed by one reopening.
    int calls = 0;
    int32_t notice = 0;
    while (info_requests(server) < 3 && calls < 50) {
        ++calls;
        notice = 0;
        ASSERT_EQ(ev.cmd.VH_GetNotice2008(notice, s.r, ev.p.timed_out, ev.p.thread_mutex, ev.p.kill), 1);
        ASSERT_NE(notice, 23);
    }
    EXPECT_EQ(info_requests(server), 3u);
    // Each stream gives its state block and its end: a handful of calls, never a spin.
    EXPECT_LE(calls, 8);

    // A reopening the camera refuses ends the notice service.
    server.suspendListener();
    do {
        notice = 0;
        ASSERT_EQ(ev.cmd.VH_GetNotice2008(notice, s.r, ev.p.timed_out, ev.p.thread_mutex, ev.p.kill), 1);
    } while (notice != 23 && ++calls < 50);
    EXPECT_EQ(notice, 23);
    EXPECT_EQ(ev.p.timed_out, 0);
}

TEST(CameraNotices, RefusingCameraIsAskedAboutOnceASecond) {
    kxc_SetDelayScale(1.0);
    camsim::CameraServer server(profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    ShortStream ev(s);
    server.suspendListener();
    // The event thread's opening loop: open until it succeeds, paced.
    platform::thread::Event kill(platform::thread::Event::Reset::kManual);
    platform::thread::Event third_turn(platform::thread::Event::Reset::kManual);
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::thread loop([&] {
        kxc_TurnPacer pacer;
        for (;;) {
            pacer.BeginTurn();
            starts.push_back(std::chrono::steady_clock::now());
            if (starts.size() == 3) third_turn.set();
            int32_t timed_out = 0;
            if (ev.cmd.VH_GetNotice2008_Open(s.r, timed_out) == 1 || !pacer.AfterFailure(kill)) return;
        }
    });
    const bool reached = third_turn.wait(std::chrono::seconds(60));
    kill.set();
    loop.join();
    ASSERT_TRUE(reached);
    // Two refusals lie between the first and the third turn, each followed by the pause.
    EXPECT_GE(starts[2] - starts[0], std::chrono::milliseconds(1990));
}

}  // namespace

namespace {

// Pinned state blocks of the 2008 info stream, one part each as the camera
// sends it. All but the last two were captured from the simulator's stream (the
// whole state of a KX-R6 server offering MPEG-4 at 384x288; a move; waiting
// for the control right in both forms; a refused claim); the last two are
// written from the protocol's description of a control line after a camera
// key changed.
TEST(CameraNotices, GoldenStateBlocks) {
    struct Case {
        const char* file;
        int32_t notice;
        int32_t view;
        int32_t control;  // what the block said of the control right, kept beside its notice
        uint32_t seen;    // every control notice of the block: bit n - 31 for notice n
    } cases[] = {
        {"first_block.txt", 44, 1, 32, 1u << 1},    // limit lines: 44 whatever else the block said
        {"move.txt", 42, 1, 0, 0},                  // the ':' pass gives 41, the '=' pass of the same lines 42
        {"waiting_ms.txt", 33, 0, 33, 1u << 2},     // "waiting:<ms>"
        {"waiting_plain.txt", 33, 0, 33, 1u << 2},  // "waiting"
        {"rejected.txt", 34, 0, 34, 1u << 3},       // a refusal, never a granted right
        {"control_colon_after_move.txt", 42, 1, 31, 1u << 0},
        {"control_equals_after_move.txt", 32, 1, 32, 1u << 1},
        {"echo_then_grant.txt", 31, 0, 31, 1u << 2 | 1u << 0},  // a claim's echo and the grant in one block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string part =
            platform::testing::read_text(std::string(NVR_CAMERA_TEST_DATA "/state_blocks/") + c.file);
        ASSERT_FALSE(part.empty());
        platform::testing::ScriptedHttpServer server([&](platform::testing::ScriptedConnection& conn) {
            if (conn.read_request())
                (void)conn.send(
                    "HTTP/1.0 200 OK\r\nContent-Type: "
                    "multipart/x-mixed-replace;boundary=MoonfieldInfo\r\n\r\n" +
                    part);
        });
        ASSERT_TRUE(server.ok());
        kxc_HttpCommand cmd{builder_settings};
        cmd.Connect(nullptr, u"127.0.0.1", server.port(), u"127.0.0.1", u"", u"", 20000);
        KXC_CameraServerInfo r;
        r.server_model = u"KX-R6";
        for (KXC_CameraInfo& camera : r.cameras) camera.head_class = 5;
        r.selected_camera = 1;
        r.cameras[0].camera_id = 1;
        r.cameras[0].present = 1;
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/-qvhttp-01-/info.cgi?s=A&type=stream"));
        ASSERT_TRUE(cmd.vh_SendRequest());
        int32_t notice = 0, view = 0, control = -1;
        uint32_t seen = 99;
        ASSERT_EQ(cmd.vh_ReadStateBlock2008(notice, r, view, &control, &seen), 1);
        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(view, c.view);
        EXPECT_EQ(control, c.control);
        EXPECT_EQ(seen, c.seen);
        if (c.notice == 44) {
            EXPECT_EQ(r.mp4_offered, 1);
            EXPECT_EQ(r.mp4_size_class, 2);  // 384x288
            EXPECT_EQ(r.mp4_parameter, 10000);
            EXPECT_EQ((std::vector<int32_t>(r.cameras[0].shutter_list.begin(),
                                            r.cameras[0].shutter_list.begin() + 6)),
                      (std::vector<int32_t>{60, 100, 250, 500, 1000, 0}));
            EXPECT_EQ(narrow(r.camera_names2[0]),
                      "\xE9\xA0\x98\xE5\x9F\x9F"
                      "1");  // 領域1
        }
        if (std::string(c.file) == "move.txt") {
            EXPECT_EQ(r.cameras[0].pan, 100);
            EXPECT_EQ(r.cameras[0].tilt, -562);
            EXPECT_EQ(r.cameras[0].zoom, 300);
        }
        cmd.vh_CloseRequest();
    }
}

}  // namespace

// A session thread may keep the window across long work. Removing the window waits for a
// hand-over in flight, and afterwards what the thread kept calls nothing and shows no window.
TEST(ControlWindowSeam, ARemovedWindowIsNeverCalledAgain) {
    struct Window : kxc_testing::QuietWindow {
        std::atomic<int> polled{0};
        std::atomic<bool> inside{false}, release{false};
        KXC_ControlWindowSnapshot Snapshot() const override { return {.shown = true}; }
        void PostPolled() override {
            inside = true;
            while (!release) std::this_thread::yield();
            ++polled;
        }
    };
    auto window = std::make_unique<Window>();
    KXC_SetControlWindow(window.get());
    ASSERT_TRUE(KXC_IsControlWindow(window.get()));
    const std::shared_ptr<KXC_ControlWindowIF> kept = KXC_GetControlWindow();
    ASSERT_TRUE(kept->Snapshot().shown);
    std::thread session([&] { kept->PostPolled(); });
    while (!window->inside) std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread ui([&] {
        KXC_RemoveControlWindow(window.get());
        removed = true;
    });
    // The removal cannot finish while the hand-over runs.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(removed);
        std::this_thread::yield();
    }
    window->release = true;
    session.join();
    ui.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(window->polled, 1);
    EXPECT_EQ(KXC_GetControlWindow(), nullptr);
    window.reset();  // the window goes; what the session kept is safe to use
    kept->PostPolled();
    EXPECT_FALSE(kept->Snapshot().shown);
}
