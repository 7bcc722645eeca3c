// The camera control client and the movement handler on the simulator through the shared camera
// session (its waits scaled: a second is 50 ms): one session for two clients, the control right
// and its hold rules, held moves and their renewals, stops, presets, the detached answers, the
// callback outside the client lock, and destruction against the repeat timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/video/control/gmh_movement_handler.h"
#include "nvr/viewer/video/control/nvr_window_ptz_overlay.h"
#include "platform/testing/temp_dir.h"
#include "platform/thread/event.h"
#include "platform/testing/tools.h"

using namespace std::chrono_literals;
using kxc_testing::wide;

namespace {

using platform::testing::kArrives;

// A movement handler (or a class built on one) that records its callbacks as text ("control 1",
// "time 0", "conn 0 0").
template <class Handler>
class RecorderOf : public Handler {
  public:
    RecorderOf(KXC_CameraMgr& mgr, int32_t hold = 30, int32_t warning = 10) : Handler(hold, warning, 20, &mgr) {}
    // Stopped and detached before this part goes: no session thread calls into it afterwards.
    ~RecorderOf() override {
        this->StopMove();
        this->Disconnect();
    }

    void ConnectionCallback(int32_t status, int32_t reason) override {
        add("conn " + std::to_string(status) + " " + std::to_string(reason));
    }
    void ControlCallback(int32_t state) override {
        if (on_control) on_control(state);
        add("control " + std::to_string(state));
    }
    void ControlTimeCallback(int32_t seconds) override { add("time " + std::to_string(seconds)); }

    void add(const std::string& e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kArrives, [&] { return pred(events_); });
    }
    bool wait_event(const std::string& e) {
        return wait_for([&](const std::vector<std::string>& v) { return std::count(v.begin(), v.end(), e) > 0; });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits for `e` after the last `marker` (one this test added).
    bool wait_after(const std::string& marker, const std::string& e) {
        return wait_for([&](const std::vector<std::string>& v) {
            const auto from = std::find(v.rbegin(), v.rend(), marker);
            return std::find(v.rbegin(), from, e) != from;
        });
    }

    std::function<void(int32_t)> on_control;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};
using Recorder = RecorderOf<GMH_CameraMovementHandler>;

// The clients of these tests live on the heap. The thread checker knows a lock by its address
// and forgets it when its memory is freed, but is never told that a standard mutex on the stack
// went: two tests' clients at one stack address would join their lock orders into one graph,
// with a cycle neither of them has.
template <class Client = Recorder, class... Args>
std::unique_ptr<Client> fresh(KXC_CameraMgr& mgr, Args... args) {
    return std::make_unique<Client>(mgr, args...);
}

size_t count_in(const std::vector<std::string>& v, const std::string& part) {
    return size_t(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != s.npos; }));
}

// A timer callback running `f`.
std::unique_ptr<NVR_Timer::TimerCallbackIF> blocker_of(std::function<void()> f) {
    struct Run {
        std::function<void()> f;
        int32_t operator()(NVR_Timer::TimerId) const {
            f();
            return 0;
        }
    };
    return std::make_unique<NVR_Timer::TimerCallbackImpl<Run>>(Run{std::move(f)});
}

class ControlClient : public ::testing::Test {
  protected:
    static constexpr double kScale = 0.05;
    void SetUp() override { kxc_SetDelayScale(kScale); }
    void TearDown() override { kxc_SetDelayScale(1.0); }

    // A 2008-protocol server: claim and release are answered at once.
    void start(camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6")) {
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        host = wide(server->address());
        port = wide(std::to_string(server->port()));
    }
    // Attaches; the first client connects the session and waits for it.
    // Another maker's server is known by the model the layout names (`hint`).
    template <class Client>
    void connect(Client& client, const std::u16string& hint = {}) {
        client.Connect(host, port, 1);
        KXC_CameraObject* o = client.GetSession();
        ASSERT_NE(o, nullptr);
        if (o->IsConnected()) return;
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        if (!hint.empty()) o->SetModelHint(hint);
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(client.wait_event("conn 0 0"));
    }
    std::vector<std::string> requests(size_t from = 0) { return kxc_testing::requests_since(*server, from); }
    size_t mark() { return server->observation().requests().size(); }
    // Polls `holds` until it is true or `bound` has passed; its last answer.
    template <class Pred>
    static bool eventually(Pred holds, std::chrono::milliseconds bound = kArrives) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!holds() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return holds();
    }

    KXC_CameraMgr mgr;
    std::unique_ptr<camsim::CameraServer> server;
    std::u16string host, port;
};

}  // namespace

TEST(MovementHandlerZones, ZoneToDirectionHeldAndReleased) {
    struct Case {
        GMH_Zone zone;
        GMH_Direction held, released;
    };
    using D = GMH_Direction;
    const Case cases[] = {
        {GMH_Zone::Left, D::Left, D::StopPanTilt},         {GMH_Zone::Right, D::Right, D::StopPanTilt},
        {GMH_Zone::Up, D::Up, D::StopPanTilt},             {GMH_Zone::Down, D::Down, D::StopPanTilt},
        {GMH_Zone::UpRight, D::UpRight, D::StopPanTilt},   {GMH_Zone::DownRight, D::DownRight, D::StopPanTilt},
        {GMH_Zone::DownLeft, D::DownLeft, D::StopPanTilt}, {GMH_Zone::UpLeft, D::UpLeft, D::StopPanTilt},
        {GMH_Zone::ZoomIn, D::Tele, D::StopZoom},          {GMH_Zone::ZoomOut, D::Wide, D::StopZoom},
        {GMH_Zone::None, D::StopPanTilt, D::StopPanTilt},  {GMH_Zone(10), D::StopPanTilt, D::StopPanTilt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int32_t(c.zone));
        EXPECT_EQ(GMH_DirectionOfZone(int32_t(c.zone), true), c.held);
        EXPECT_EQ(GMH_DirectionOfZone(int32_t(c.zone), false), c.released);
    }
    // The codes the session's Move reads.
    EXPECT_EQ(int32_t(D::UpLeft), 1);
    EXPECT_EQ(int32_t(D::Left), 8);
    EXPECT_EQ(int32_t(D::Wide), 11);
}

TEST_F(ControlClient, TwoClientsShareOneSessionAndTheRightWithTheHoldRules) {
    start();
    const auto a_heap = fresh(mgr), b_heap = fresh(mgr);
    Recorder& a = *a_heap;
    Recorder& b = *b_heap;
    connect(a);
    connect(b);
    EXPECT_EQ(a.GetSession(), b.GetSession());
    EXPECT_EQ(count_in(requests(), "OpenCameraServer"), 1u) << kxc_testing::joined(requests());
    EXPECT_FALSE(a.HasControl());

    ASSERT_TRUE(a.RequestControl());
    ASSERT_TRUE(a.wait_event("control 1"));
    ASSERT_TRUE(b.wait_event("control 1"));
    EXPECT_EQ(count_in(requests(), "claim.cgi"), 1u);
    EXPECT_TRUE(b.HasControl());

    // A window attached while the right is held is told so at once.
    {
        const auto late_heap = fresh(mgr);
        Recorder& late = *late_heap;
        late.Connect(host, port, 1);
        const std::vector<std::string> told = late.events();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), "control 1");
    }

    // Without force only the session's sole client gives the right back.
    const size_t from = mark();
    EXPECT_FALSE(a.ReleaseControl(false));
    EXPECT_TRUE(a.WaitCommandsDone());
    EXPECT_EQ(count_in(requests(from), "yield.cgi"), 0u);
    EXPECT_TRUE(a.HasControl());
    EXPECT_TRUE(a.ReleaseControl(true));
    // (Each attached with its "control 0": nothing was held then.)
    ASSERT_TRUE(b.wait_for([](const std::vector<std::string>& v) { return v.back() == "control 0"; }));
    EXPECT_EQ(count_in(requests(from), "yield.cgi"), 1u) << kxc_testing::joined(requests(from));
}

TEST_F(ControlClient, AHeldMoveRenewsEverySecondAndNeverCountsDown) {
    start();
    const auto h_heap = fresh(mgr, 2, 1);
    Recorder& h = *h_heap;
    connect(h);
    // Held for three hold times (seven renewals), then held and released at once: a repeat
    // scheduled twice would leave one behind that renews after the release.
    for (const int renewals : {7, 0}) {
        SCOPED_TRACE(renewals);
        h.add("requesting");
        ASSERT_TRUE(h.RequestControl());
        ASSERT_TRUE(h.wait_after("requesting", "control 1"));
        for (int i = 0; i < 2400 && !h.HasControl(); ++i) std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(h.HasControl());
        h.add("held");
        const size_t from = mark();
        ASSERT_TRUE(h.StartMove(int32_t(GMH_Zone::Right)));
        EXPECT_TRUE(h.IsHeld());
        ASSERT_TRUE(h.wait_for([&](const std::vector<std::string>& v) {
            const auto held = std::find(v.rbegin(), v.rend(), "held");
            return size_t(std::count(v.rbegin(), held, "control 4")) >= size_t(renewals);
        }));
        if (renewals > 0) {
            for (int i = 0; i < 1200 && server->moveState(1) == "stop"; ++i) std::this_thread::sleep_for(25ms);
            EXPECT_NE(server->moveState(1), "stop");
        }

        // The stop renews the right once more, then posts the stop command, which may wait for
        // a busy control thread while the countdown goes on: the count is read from before it.
        h.add("stopping");
        ASSERT_TRUE(h.StopMove());
        EXPECT_EQ(h.GetZone(), -1);
        EXPECT_FALSE(h.StopMove());
        // Nothing renews after the stop: the countdown runs out (warning, then the release).
        ASSERT_TRUE(h.wait_after("stopping", "control 0"));
        const std::vector<std::string> events = h.events();
        const auto held = std::find(events.rbegin(), events.rend(), "held").base();
        const auto stopping = std::find(held, events.end(), "stopping");
        // While held no countdown (the camera's notices may restate the right meanwhile).
        EXPECT_EQ(std::count_if(held, stopping, [](const std::string& e) { return e.rfind("time ", 0) == 0; }), 0)
            << kxc_testing::joined(events);
        std::vector<std::string> after;
        std::copy_if(stopping + 1, events.end(), std::back_inserter(after),
                     [](const std::string& e) { return e.rfind("time ", 0) == 0 || e == "control 4"; });
        // The stop's own renewal (and a repeat that ran just before the stop) come first; none after.
        after.erase(after.begin(), std::find_if(after.begin(), after.end(),
                                                [](const std::string& e) { return e != "control 4"; }));
        EXPECT_EQ(after, (std::vector<std::string>{"time 1", "time 0", "time 0"})) << kxc_testing::joined(events);
        for (int i = 0; i < 1200 && server->moveState(1) != "stop"; ++i) std::this_thread::sleep_for(25ms);
        EXPECT_EQ(server->moveState(1), "stop");
        // (Released at once, the stop may take the move's place before it is sent.)
        if (renewals > 0) {
            EXPECT_GE(count_in(requests(from), "control.cgi"), 2u);
        }
    }
}

TEST_F(ControlClient, StopsByFamilyAndTheSpeedClassAfterAZoomStop) {
    // Unscaled: the speed poster's bounded wait for a busy control thread must not run out.
    kxc_SetDelayScale(1.0);
    start();
    const auto h_heap = fresh(mgr);
    Recorder& h = *h_heap;
    connect(h);
    // Nothing held: no stop is sent. (The session's own information stream may open again at any
    // time; it is not the client's.)
    size_t from = mark();
    EXPECT_FALSE(h.StopMove());
    EXPECT_TRUE(h.WaitCommandsDone());
    std::vector<std::string> unheld = requests(from);
    std::erase_if(unheld, [](const std::string& r) { return r.find("info.cgi?") != r.npos && r.find("type=stream") != r.npos; });
    EXPECT_EQ(unheld, std::vector<std::string>{});

    ASSERT_TRUE(h.RequestControl());
    ASSERT_TRUE(h.wait_event("control 1"));
    struct Case {
        GMH_Zone zone;
        const char* stop;    // what the stop request carries
        bool speed_after;    // the pan/tilt speed class is read and set again
    };
    const Case cases[] = {{GMH_Zone::UpLeft, "pan", false}, {GMH_Zone::ZoomIn, "zoom", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int32_t(c.zone));
        ASSERT_TRUE(h.StartMove(int32_t(c.zone)));
        EXPECT_TRUE(h.WaitCommandsDone());
        from = mark();
        ASSERT_TRUE(h.StopMove());
        EXPECT_TRUE(h.WaitCommandsDone());
        // The speed setting comes after the stop: wait for it where it is due.
        for (int i = 0; c.speed_after && i < 2400 && count_in(requests(from), "SetPTZSpeed") == 0; ++i)
            std::this_thread::sleep_for(25ms);
        const std::vector<std::string> sent = requests(from);
        const auto stop = std::find_if(sent.begin(), sent.end(), [&](const std::string& s) {
            return s.find("control.cgi") != s.npos && s.find(c.stop) != s.npos;
        });
        ASSERT_NE(stop, sent.end()) << kxc_testing::joined(sent);
        if (c.speed_after) {
            EXPECT_NE(std::find_if(stop, sent.end(), [](const std::string& s) { return s.find("SetPTZSpeed") != s.npos; }),
                      sent.end())
                << kxc_testing::joined(sent);
        } else {
            EXPECT_EQ(count_in(sent, "PTZSpeed"), 0u) << kxc_testing::joined(sent);
        }
    }
}

TEST_F(ControlClient, OnAMultiplexedServerOnlyAPresentCameraIsAvailable) {
    // An older server: its settings tell the multiplexing.
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
    profile.multiCamera = true;
    profile.cameras.assign(2, camsim::CameraProfile{});
    start(profile);
    const auto present_heap = fresh(mgr), absent_heap = fresh(mgr);
    Recorder& present = *present_heap;
    Recorder& absent = *absent_heap;
    connect(present);
    absent.Connect(host, port, 3);
    struct Row {
        Recorder& client;
        bool available;
        int32_t command_camera;
    };
    for (const Row& row : {Row{present, true, 1}, Row{absent, false, 3}}) {
        SCOPED_TRACE(row.command_camera);
        EXPECT_EQ(row.client.IsCameraAvailable(), row.available);
        EXPECT_EQ(row.client.CanPanTilt(), row.available);
        EXPECT_EQ(row.client.IsKxCameraAvailable(), row.available);
        EXPECT_TRUE(row.client.IsKxModel());  // the model, whatever the camera
        EXPECT_EQ(row.client.GetCommandCameraId(), row.command_camera);
    }
}

// The model tests answer by the camera type of the server's model, on a connected session.
TEST_F(ControlClient, ModelTestsFollowTheServersCameraType) {
    struct Case {
        camsim::Family family;
        const char* model;
        const char* firmware;  // null: the simulator's
        // CanPanTilt, IsKxCameraAvailable, IsKxModel, IsDomeModel, IsSonyModel, IsAxisModel,
        // IsSonyDomeModel, IsKxR3OrR61Camera, IsKxR5OrNewerCamera, IsR61Camera, CanResetCamera
        const char* answers;
    };
    using F = camsim::Family;
    const Case cases[] = {
        {F::Classic, "KX-R1", nullptr, "11100000000"},    // type 1
        {F::Classic, "KX-R5i", "1.2.74", "11100000101"},  // 4: a reset from firmware 1.2.74 on
        {F::Classic, "KX-R5i", "1.2.73", "11100000100"},
        {F::Classic, "KX-R5Fi", nullptr, "11110000100"},  // 5: a dome
        {F::KxR3, "KX-R3", nullptr, "11100001101"},       // 11
        {F::KxR6, "KX-R6", nullptr, "11100001110"},       // 15, but no reset for a KX-R6
        {F::Sony, "SNC-P5", nullptr, "10001000000"},      // 9
        {F::Sony, "SNC-DF40N", nullptr, "00001010000"},   // 7: a Sony dome, steered by its own window
        {F::Axis, "AXIS 241QA", nullptr, "00000100000"},  // 14
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + (c.firmware ? c.firmware : ""));
        camsim::ServerProfile profile = kxc_testing::profile_of(c.family, c.model);
        if (c.firmware != nullptr) profile.firmware = c.firmware;
        start(profile);
        const auto h_heap = fresh(mgr);
        Recorder& h = *h_heap;
        connect(h, c.family == F::Sony || c.family == F::Axis ? wide(c.model) : std::u16string());
        EXPECT_TRUE(h.IsCameraAvailable());
        std::string answers;
        for (bool b : {h.CanPanTilt(), h.IsKxCameraAvailable(), h.IsKxModel(), h.IsDomeModel(),
                       h.IsSonyModel(), h.IsAxisModel(), h.IsSonyDomeModel(), h.IsKxR3OrR61Camera(),
                       h.IsKxR5OrNewerCamera(), h.IsR61Camera(), h.CanResetCamera()})
            answers += b ? '1' : '0';
        EXPECT_EQ(answers, c.answers);
        h.Disconnect();
    }
}

// Absolute moves renew the right and reach the camera; the whole move sets the pan/tilt speed
// class again after it; the overlay's step scale is max(zoom, 200) / 8 of the camera's zoom.
TEST_F(ControlClient, AbsoluteMovesRenewAndReachTheCamera) {
    kxc_SetDelayScale(1.0);  // a move posted to a busy control thread must not be dropped
    start();
    const auto h_heap = fresh(mgr);
    Recorder& h = *h_heap;
    connect(h);
    ASSERT_TRUE(h.RequestControl());
    ASSERT_TRUE(h.wait_event("control 1"));
    struct Step {
        const char* what;
        std::function<bool()> move;
        int pan, tilt, zoom;
        int32_t scale;
    };
    const Step steps[] = {
        {"pan/tilt", [&] { return h.MovePanTiltTo(1000, -500); }, 1000, -500, 0, 25},
        {"zoom", [&] { return h.ZoomTo(700); }, 1000, -500, 700, 87},
        {"all three", [&] { return h.MovePtzTo(-2000, -400, 150); }, -2000, -400, 150, 25},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        h.add(s.what);
        const size_t from = mark();
        ASSERT_TRUE(s.move());
        EXPECT_TRUE(h.wait_after(s.what, "control 4"));
        EXPECT_TRUE(eventually([&] {
            const camsim::CameraProfile at = server->camera(1);
            return at.pan == s.pan && at.tilt == s.tilt && at.zoom == s.zoom;
        })) << server->camera(1).pan
            << " " << server->camera(1).tilt << " " << server->camera(1).zoom;
        EXPECT_TRUE(eventually([&] { return h.GetPanTiltStepScale() == s.scale; }))
            << h.GetPanTiltStepScale();
        ASSERT_TRUE(h.WaitCommandsDone());
        if (std::string(s.what) == "all three") {
            EXPECT_TRUE(eventually([&] { return count_in(requests(from), "SetPTZSpeed") > 0; }))
                << kxc_testing::joined(requests(from));
        } else {
            EXPECT_EQ(count_in(requests(from), "SetPTZSpeed"), 0u) << kxc_testing::joined(requests(from));
        }
    }
}

// A 2008 camera that lists an MPEG-4 stream in its state is MPEG-4 capable; one that lists only
// JPEG is not, once its state (the zoom in the same block) has arrived.
TEST_F(ControlClient, Mpeg4CapableWhenTheCameraListsAnMpeg4Stream) {
    for (const bool mpeg4 : {true, false}) {
        SCOPED_TRACE(mpeg4);
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
        profile.mpeg4 = mpeg4;
        profile.cameras[0].zoom = 700;
        start(profile);
        const auto h_heap = fresh(mgr);
        Recorder& h = *h_heap;
        connect(h);
        (void)eventually([&] { return h.GetPanTiltStepScale() == 87 && h.IsMpeg4Capable() == mpeg4; });
        EXPECT_EQ(h.GetPanTiltStepScale(), 87);
        EXPECT_EQ(h.IsMpeg4Capable(), mpeg4);
        h.Disconnect();
    }
}

TEST_F(ControlClient, GetPresetReadsTheNthNamedPresetWhereGoToPresetMoves) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    // Slots 1 and 3 have no name: the named presets are not in slot order.
    profile.presets = {{"Home", 0, 0, 100}, {"", 111, 222, 333}, {"Door", 1000, -500, 300},
                       {"", 444, 555, 666}, {"Gate", -2000, -400, 700}};
    start(profile);
    const auto h_heap = fresh(mgr);
    Recorder& h = *h_heap;
    connect(h);
    std::vector<std::u16string> names;
    ASSERT_TRUE(h.GetPresetNames(names, 0x409));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Home", u"Door", u"Gate"}));
    const camsim::PresetProfile* named[] = {&profile.presets[0], &profile.presets[2], &profile.presets[4]};
    for (int32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        int32_t pan = 0, tilt = 0, zoom = 0;
        uint8_t backlight = 0;
        ASSERT_TRUE(h.GetPreset(n, pan, tilt, zoom, backlight));
        EXPECT_EQ(pan, named[n]->pan);
        EXPECT_EQ(tilt, named[n]->tilt);
        EXPECT_EQ(zoom, named[n]->zoom);
    }
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    EXPECT_FALSE(h.GetPreset(3, pan, tilt, zoom, backlight));
    EXPECT_FALSE(h.GetPreset(-1, pan, tilt, zoom, backlight));

    // GoToPreset(n) moves the camera to the preset GetPreset(n) read. Unscaled: a move posted
    // to a control thread that stays busy beyond its bounded wait is dropped.
    kxc_SetDelayScale(1.0);
    ASSERT_TRUE(h.RequestControl());
    ASSERT_TRUE(h.wait_event("control 1"));
    for (int32_t n : {2, 1, 0}) {
        SCOPED_TRACE(n);
        h.GoToPreset(n, false);
        (void)eventually([&] {
            const camsim::CameraProfile at = server->camera(1);
            return at.pan == named[n]->pan && at.tilt == named[n]->tilt && at.zoom == named[n]->zoom;
        });
        const camsim::CameraProfile at = server->camera(1);
        EXPECT_EQ(at.pan, named[n]->pan);
        EXPECT_EQ(at.tilt, named[n]->tilt);
        EXPECT_EQ(at.zoom, named[n]->zoom);
    }
}

// The zoom speed mode through the client reaches the camera, which then reports the slowest
// speed or not; a camera-information notice makes the client read the information again.
TEST_F(ControlClient, ZoomSpeedModeAndTheCameraInformationAgain) {
    kxc_SetDelayScale(1.0);  // the speed poster's bounded wait for a busy control thread
    start();
    const auto h_heap = fresh(mgr);
    Recorder& h = *h_heap;
    connect(h);
    // The camera takes speeds only from the holder of the control right.
    ASSERT_TRUE(h.RequestControl());
    ASSERT_TRUE(h.wait_event("control 1"));
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const size_t from = mark();
        h.SetZoomSpeedMode(mode);
        // The log adds the answer's status to a request once the camera has answered it.
        (void)eventually([&] {
            const std::vector<std::string> sent = requests(from);
            return std::any_of(sent.begin(), sent.end(), [](const std::string& s) {
                return s.find("SetPTZSpeed") != s.npos && s.ends_with("[0]");
            });
        });
        EXPECT_EQ(count_in(requests(from), mode == 1 ? "zoom=0" : "zoom=7"), 1u) << kxc_testing::joined(requests(from));
        EXPECT_EQ(h.IsZoomSpeedMinimum(), mode == 1 ? 1 : 0);
    }

    KXC_CameraServerInfo& r = h.GetSession()->record();
    {
        std::lock_guard lock(r.lock);
        r.cameras[0].ends = KXC_Range6{};
    }
    const size_t from = mark();
    h.CameraInfoCallback();
    EXPECT_GE(count_in(requests(from), "GetCameraInfo"), 1u) << kxc_testing::joined(requests(from));
    std::lock_guard lock(r.lock);
    EXPECT_EQ(r.cameras[0].ends.pan_left, server->camera(1).panLeft);
}

TEST_F(ControlClient, ADetachedClientAnswersItsDetachedResultsAndSendsNothing) {
    start();
    const auto anchor_heap = fresh(mgr), h_heap = fresh(mgr);
    Recorder& anchor = *anchor_heap;
    Recorder& h = *h_heap;
    connect(anchor);
    ASSERT_TRUE(anchor.RequestControl());
    ASSERT_TRUE(anchor.wait_event("control 1"));
    connect(h);
    h.Disconnect();
    EXPECT_EQ(h.GetSession(), nullptr);

    const size_t from = mark();
    int32_t a = 7, b = 7, c = 7, e = 7;
    uint8_t d = 7;
    std::vector<std::u16string> names;
    struct Row {
        const char* name;
        std::function<std::string()> call;
        std::string detached;
    };
    auto s = [](auto v) { return std::to_string(v); };
    const Row rows[] = {
        {"IsCameraAvailable", [&] { return s(h.IsCameraAvailable()); }, "0"},
        {"CanPanTilt", [&] { return s(h.CanPanTilt()); }, "0"},
        {"IsKxCameraAvailable", [&] { return s(h.IsKxCameraAvailable()); }, "0"},
        {"IsKxModel", [&] { return s(h.IsKxModel()); }, "0"},
        {"IsDomeModel", [&] { return s(h.IsDomeModel()); }, "0"},
        {"IsSonyModel", [&] { return s(h.IsSonyModel()); }, "0"},
        {"IsAxisModel", [&] { return s(h.IsAxisModel()); }, "0"},
        {"IsSonyDomeModel", [&] { return s(h.IsSonyDomeModel()); }, "0"},
        {"IsKxR3OrR61Camera", [&] { return s(h.IsKxR3OrR61Camera()); }, "0"},
        {"IsKxR5OrNewerCamera", [&] { return s(h.IsKxR5OrNewerCamera()); }, "0"},
        {"IsR61Camera", [&] { return s(h.IsR61Camera()); }, "0"},
        {"IsHeadless", [&] { return s(h.IsHeadless()); }, "0"},
        {"CanResetCamera", [&] { return s(h.CanResetCamera()); }, "0"},
        {"IsMpeg4Capable", [&] { return s(h.IsMpeg4Capable()); }, "0"},
        {"GetCommandCameraId", [&] { return s(h.GetCommandCameraId()); }, "0"},
        {"HasControl", [&] { return s(h.HasControl()); }, "0"},
        {"RequestControl", [&] { return s(h.RequestControl()); }, "0"},
        {"RenewControl", [&] { return s(h.RenewControl()); }, "0"},
        {"ReleaseControl", [&] { return s(h.ReleaseControl(true)); }, "0"},
        {"WaitCommandsDone", [&] { return s(h.WaitCommandsDone()); }, "1"},
        {"GetPresetNames", [&] { return s(h.GetPresetNames(names, 0)) + s(names.size()); }, "00"},
        {"GetPreset", [&] { return s(h.GetPreset(0, a, b, c, d)); }, "0"},
        {"GetPanTiltSpeedLevel", [&] { return s(h.GetPanTiltSpeedLevel()); }, "-1"},
        {"GetIrisRange", [&] { return s(h.GetIrisRange(1, a, b)); }, "0"},
        {"GetGainRange", [&] { return s(h.GetGainRange(1, a, b)); }, "0"},
        {"GetDigitalZoomInfo", [&] { return s(h.GetDigitalZoomInfo(1, a, b)); }, "0"},
        {"MovePanTiltTo", [&] { return s(h.MovePanTiltTo(10, 10)); }, "0"},
        {"ZoomTo", [&] { return s(h.ZoomTo(10)); }, "0"},
        {"MovePtzTo", [&] { return s(h.MovePtzTo(10, 10, 10)); }, "0"},
        {"StartMove", [&] { return s(h.StartMove(int32_t(GMH_Zone::Left))); }, "1"},
        {"StopMove", [&] { return s(h.StopMove()); }, "1"},
        {"Move", [&] { h.Move(int32_t(GMH_Direction::Tele)); return std::string("-"); }, "-"},
        {"SetPanTiltSpeedMode", [&] { h.SetPanTiltSpeedMode(0); return std::string("-"); }, "-"},
        {"GetPanTiltStepScale", [&] { return s(h.GetPanTiltStepScale()); }, "25"},
        {"SetFocusMode", [&] { h.SetFocusMode(1); return std::string("-"); }, "-"},
        {"SetFocus", [&] { h.SetFocus(1, 300); return std::string("-"); }, "-"},
        {"GetFocusMode", [&] { return s(h.GetFocusMode()); }, "-1"},
        {"GetExposure", [&] { return s(h.GetExposure(1, a, b, c, e)); }, "0"},
        {"SetExposure", [&] { return s(h.SetExposure(1, 2, -1, 250, -1)); }, "0"},
        {"SetBacklightLevel", [&] { return s(h.SetBacklightLevel(1, 2)); }, "0"},
        {"GetShutterSpeedList", [&] { return s(h.GetShutterSpeedList(1).size()); }, "0"},
        {"GetWhiteBalance", [&] { return s(h.GetWhiteBalance(1, a, b, c)); }, "0"},
        {"SetWhiteBalanceMode", [&] { return s(h.SetWhiteBalanceMode(1, 8)); }, "0"},
        {"SetWhiteBalanceGains", [&] { return s(h.SetWhiteBalanceGains(1, 10, 20)); }, "0"},
        {"GetMeteringMode", [&] { return s(h.GetMeteringMode(1, a)); }, "0"},
        {"SetMeteringMode", [&] { return s(h.SetMeteringMode(1, 1)); }, "0"},
        {"GetSmartShade", [&] { return s(h.GetSmartShade(1, a, b)); }, "0"},
        {"SetSmartShade", [&] { return s(h.SetSmartShade(0, 3)); }, "0"},
        {"GoToPreset", [&] { h.GoToPreset(0, true); return std::string("-"); }, "-"},
        {"SetZoomSpeedMode", [&] { h.SetZoomSpeedMode(1); return std::string("-"); }, "-"},
        {"IsZoomSpeedMinimum", [&] { return s(h.IsZoomSpeedMinimum()); }, "-1"},
        {"CameraInfoCallback", [&] { h.CameraInfoCallback(); return std::string("-"); }, "-"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.detached) << row.name;
    EXPECT_EQ(a, 7);
    EXPECT_TRUE(anchor.WaitCommandsDone());
    const std::vector<std::string> sent = requests(from);
    EXPECT_EQ(count_in(sent, "control.cgi") + count_in(sent, "yield.cgi") + count_in(sent, "claim.cgi") +
                  count_in(sent, "SetPTZSpeed"),
              0u)
        << kxc_testing::joined(sent);
    EXPECT_EQ(count_in(anchor.events(), "control 4"), 0u);
}

TEST_F(ControlClient, PictureSettingsRenewTheRightAndFocusDoesNot) {
    // Unscaled: the setting posts' bounded waits for a busy control thread must not run out.
    kxc_SetDelayScale(1.0);
    start();
    const auto anchor_heap = fresh(mgr), h_heap = fresh(mgr);
    Recorder& anchor = *anchor_heap;
    Recorder& h = *h_heap;
    connect(anchor);
    connect(h);
    ASSERT_TRUE(anchor.RequestControl());
    ASSERT_TRUE(h.wait_event("control 1"));
    struct Row {
        const char* name;
        std::function<bool()> call;
        const char* sent;
    };
    const Row renewing[] = {
        {"SetBacklightLevel", [&] { return h.SetBacklightLevel(1, 2); }, "ae.brightness=-4"},
        {"SetExposure", [&] { return h.SetExposure(1, 2, -1, 250, -1); }, "exp=tv&ae.shutter=250"},
        {"SetWhiteBalanceMode", [&] { return h.SetWhiteBalanceMode(1, 8); }, "wb=manual"},
        {"SetWhiteBalanceGains", [&] { return h.SetWhiteBalanceGains(1, 10, 20); }, "wb.value=10-20"},
        {"SetMeteringMode", [&] { return h.SetMeteringMode(1, 1); }, "ae.photometry=average"},
        {"SetSmartShade", [&] { return h.SetSmartShade(0, 3); }, "shade=on&shade.param=3"},
    };
    for (const Row& row : renewing) {
        SCOPED_TRACE(row.name);
        anchor.add(row.name);
        const size_t from = mark();
        ASSERT_TRUE(row.call());
        // The renewal reaches every client of the session.
        ASSERT_TRUE(anchor.wait_after(row.name, "control 4"));
        ASSERT_TRUE(h.WaitCommandsDone());
        EXPECT_EQ(count_in(requests(from), row.sent), 1u) << kxc_testing::joined(requests(from));
    }

    // Focus is sent without renewing.
    anchor.add("focus");
    const size_t from = mark();
    h.SetFocusMode(1);
    h.SetFocus(-1, 300);
    EXPECT_EQ(count_in(requests(from), "focus=manual"), 1u) << kxc_testing::joined(requests(from));
    EXPECT_EQ(count_in(requests(from), "focus.value=300"), 1u) << kxc_testing::joined(requests(from));
    const std::vector<std::string> events = anchor.events();
    EXPECT_EQ(std::find(std::find(events.begin(), events.end(), "focus"), events.end(), "control 4"), events.end());

    // What the camera reports back: its information and its state stream.
    int32_t mode = -2, red = -2, blue = -2, on = -2, level = -2;
    ASSERT_TRUE(h.GetWhiteBalance(1, mode, red, blue));
    EXPECT_EQ(std::vector<int32_t>({mode, red, blue}), std::vector<int32_t>({8, 10, 20}));
    ASSERT_TRUE(h.GetMeteringMode(1, mode));
    EXPECT_EQ(mode, 1);
    ASSERT_TRUE(h.GetSmartShade(1, on, level));
    EXPECT_EQ(std::vector<int32_t>({on, level}), std::vector<int32_t>({1, 3}));
    (void)eventually([&] { return h.GetFocusMode() == 1; });
    EXPECT_EQ(h.GetFocusMode(), 1);
    // In the shutter-priority mode a 2008 camera's own list (its state stream's).
    std::vector<int32_t> list;
    (void)eventually([&] { return !(list = h.GetShutterSpeedList(1)).empty(); });
    EXPECT_EQ(list, (std::vector<int32_t>{60, 100, 250, 500, 1000}));
}

// A window's lock, taken by its ControlCallback before it asks its client: Connect calls back
// outside the client lock, so the session's fan-out (window lock, then client lock) and Connect
// never take the two in opposite orders.
TEST_F(ControlClient, ConnectCallsBackOutsideTheClientLock) {
    start();
    std::mutex window_lock;
    std::atomic<int> available{0};
    auto window = [&](Recorder& r) {
        r.on_control = [&](int32_t) {
            std::lock_guard lock(window_lock);
            if (r.IsKxCameraAvailable(true)) ++available;
        };
    };
    const auto a_heap = fresh(mgr), b_heap = fresh(mgr);
    Recorder& a = *a_heap;
    Recorder& b = *b_heap;
    window(a);
    window(b);
    connect(a);
    ASSERT_TRUE(a.RequestControl());
    ASSERT_TRUE(a.wait_event("control 1"));  // fanned out by the control thread
    b.Connect(host, port, 1);
    const std::vector<std::string> told = b.events();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "control 1");
    // Renewals fan out to both from another thread while b connects again.
    std::thread renewer([&] {
        for (int i = 0; i < 20; ++i) a.RenewControl();
    });
    for (int i = 0; i < 20; ++i) b.Connect(host, port, 1);
    renewer.join();
    EXPECT_GE(available.load(), 2);
    // Each Connect detaches for a moment, so the renewals above may all have fanned out while b
    // was away: one more, with b attached, must reach it.
    a.RenewControl();
    EXPECT_TRUE(b.wait_event("control 4"));
}

// Destroying a handler while its repeat is due: the repeat has been taken for running by the
// timer service, behind a callback that holds the service until the handler is gone. The
// destructor's cancel drops it uncalled; without it, the repeat would run on a freed handler.
TEST_F(ControlClient, DestroyingAgainstTheRepeatTimer) {
    kxc_SetDelayScale(0);  // repeats due at once
    const auto anchor_heap = fresh(mgr);
    Recorder& anchor = *anchor_heap;
    anchor.Connect(u"127.0.0.9", u"80", 1);  // keeps the session object; never connected
    for (int cycle = 0; cycle < 1000; ++cycle) {
        auto h = std::make_unique<GMH_CameraMovementHandler>(30, 10, 20, &mgr);
        h->Connect(u"127.0.0.9", u"80", 1);
        if (cycle % 2 == 1) {
            // Repeats run back to back while the handler goes.
            h->StartMove(int32_t(GMH_Zone::Up));
            h.reset();
            continue;
        }
        // The gates live as long as the callbacks that wait on them.
        struct Gates {
            platform::thread::Event release_first{platform::thread::Event::Reset::kManual};
            platform::thread::Event in_second{platform::thread::Event::Reset::kManual};
            platform::thread::Event release_second{platform::thread::Event::Reset::kManual};
        };
        auto g = std::make_shared<Gates>();
        // The first holds the service; the second and the repeat fall due meanwhile and are
        // taken together in the next round, the second first.
        mgr.AddTimer(0, blocker_of([g] { g->release_first.wait(); }));
        mgr.AddTimer(0, blocker_of([g] {
            g->in_second.set();
            g->release_second.wait();
        }));
        h->StartMove(int32_t(GMH_Zone::Up));
        g->release_first.set();
        g->in_second.wait();
        h.reset();
        g->release_second.set();
    }
    // The service still runs after every cancel.
    auto last = std::make_shared<platform::thread::Event>(platform::thread::Event::Reset::kManual);
    mgr.AddTimer(0, blocker_of([last] { last->set(); }));
    EXPECT_TRUE(last->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kArrives)));
}

TEST(PtzOverlay, InsideIsTheRectangleGrownByOnePointWithoutItsOuterRightAndBottom) {
    KXC_CameraMgr mgr;
    nvr_WindowPTZOverlay overlay(30, 10, 20, &mgr);
    overlay.WPO_SetWindow(nullptr, SaRect{10, 20, 610, 320});
    struct Case {
        int32_t x, y;
        bool inside;
    };
    const Case cases[] = {{9, 19, true},   {610, 320, true},  {611, 100, false}, {8, 100, false},
                          {100, 18, false}, {100, 321, false}, {300, 150, true}};
    for (const Case& c : cases) EXPECT_EQ(overlay.WPO_IsInside(c.x, c.y), c.inside) << c.x << "," << c.y;
    // Not connected: a click inside asks for control, which fails; outside nothing is asked.
    EXPECT_FALSE(overlay.WPO_OnClick(300, 150));
    EXPECT_FALSE(overlay.WPO_OnClick(700, 150));
    overlay.WPO_Activate(false);
    EXPECT_FALSE(overlay.WPO_IsActive());
    EXPECT_EQ(overlay.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOutside);
}

namespace {

// An overlay set active and into a drag by the test, without a camera.
class ProbeOverlay : public nvr_WindowPTZOverlay {
  public:
    explicit ProbeOverlay(KXC_CameraMgr& mgr) : nvr_WindowPTZOverlay(30, 10, 20, &mgr) {}
    void SetActive(bool on) { active_ = on; }
    void SetDrag(bool dragging, int32_t zone) {
        dragging_ = dragging;
        zone_ = zone;
    }
};

}  // namespace

TEST(PtzOverlay, ZonesOfTheRectangleAndOffsetsByTheStepScale) {
    KXC_CameraMgr mgr;
    ProbeOverlay o(mgr);
    o.WPO_SetWindow(nullptr, SaRect{0, 0, 600, 300});
    // Centre (300, 150); zoom band 200..400 x 100..200; direction lines x 240/360, y 120/180.
    struct Case {
        int32_t x, y;
        bool dragging;
        int32_t drag_zone, zone;
    };
    const Case cases[] = {
        {300, 130, false, 0, 10}, {300, 160, false, 0, 11}, {300, 150, false, 0, 10}, {300, 100, false, 0, 10},
        {300, 200, false, 0, 11}, {300, 50, false, 0, 2},   {500, 150, false, 0, 4},  {100, 50, false, 0, 9},
        {500, 50, false, 0, 3},   {300, 250, false, 0, 6},  {100, 150, false, 0, 8},  {100, 250, false, 0, 7},
        {500, 250, false, 0, 5},  {201, 99, false, 0, 9},   {240, 120, true, 4, 8},   {360, 180, true, 4, 6},
        // A pan or tilt drag never enters the band; a zoom drag keeps it.
        {300, 130, true, 4, 1},   {250, 125, true, 4, 1},   {300, 160, true, 2, 1},   {300, 130, true, 11, 10},
        {300, 160, true, 10, 11},
    };
    for (const Case& c : cases) {
        o.SetDrag(c.dragging, c.drag_zone);
        EXPECT_EQ(o.ComputeZone(c.x, c.y), c.zone) << c.x << "," << c.y << " drag " << c.drag_zone;
    }
    // No camera: the step scale is max(0, 200) / 8 = 25; quotients in float, products truncated.
    struct Offset {
        int32_t x, y, pan, tilt;
    };
    for (const Offset& c : {Offset{450, 75, 12, 12}, Offset{0, 300, -25, -25}, Offset{600, 0, 25, 25},
                            Offset{301, 149, 0, 0}, Offset{420, 210, 10, -10}}) {
        o.ComputeOffsets(c.x, c.y);
        EXPECT_EQ(o.WPO_PanOffset(), c.pan) << c.x << "," << c.y;
        EXPECT_EQ(o.WPO_TiltOffset(), c.tilt) << c.x << "," << c.y;
    }
}

TEST(PtzOverlay, PointerMovesPressesAndReleasesConfineAndFreeThePointer) {
    KXC_CameraMgr mgr;
    SaSlateCore core;
    FakeWindow window(nullptr, SaRect{100, 50, 800, 450}, &core);
    ProbeOverlay o(mgr);
    o.WPO_SetWindow(&window, SaRect{0, 0, 600, 300});
    // Inactive: over the picture, no zone.
    EXPECT_FALSE(o.WPO_OnMouseMove(500, 150));
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOver);
    EXPECT_EQ(o.WPO_Zone(), 0);
    EXPECT_FALSE(o.WPO_OnButtonDown(500, 150));
    o.SetActive(true);
    EXPECT_TRUE(o.WPO_OnMouseMove(500, 150));
    EXPECT_EQ(o.WPO_Zone(), 4);

    // The zoom band: the pointer confined to the grown rectangle on the screen, zoom in held.
    EXPECT_TRUE(o.WPO_OnButtonDown(300, 130));
    EXPECT_EQ(window.Confinement(), (SaRect{99, 49, 701, 351}));
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseConfined);
    EXPECT_EQ(o.GetZone(), int32_t(GMH_Zone::ZoomIn));
    // Outside during the drag: zone and state kept; inside again the band stays the zoom's.
    EXPECT_FALSE(o.WPO_OnMouseMove(900, 900));
    EXPECT_EQ(o.WPO_Zone(), 10);
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseConfined);
    EXPECT_TRUE(o.WPO_OnMouseMove(300, 160));
    EXPECT_EQ(o.WPO_Zone(), 11);
    EXPECT_TRUE(o.WPO_OnButtonUp(900, 900));
    EXPECT_FALSE(o.IsHeld());
    EXPECT_TRUE(window.Confinement().IsEmpty());
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOver);
    EXPECT_FALSE(o.WPO_IsDragging());
    // A pan drag moved into the middle shows the centre; the release there stops the move.
    EXPECT_TRUE(o.WPO_OnButtonDown(500, 150));
    EXPECT_TRUE(o.WPO_OnMouseMove(300, 150));
    EXPECT_EQ(o.WPO_Zone(), 1);
    EXPECT_TRUE(o.WPO_OnButtonUp(300, 150));
    EXPECT_FALSE(o.WPO_OnButtonUp(300, 150));  // nothing held any more

    // A direction zone holds its move until the release; a pointer that cannot be confined
    // does not stop the move (the state stays "over").
    window.SetConfineError(5);
    EXPECT_TRUE(o.WPO_OnMouseMove(550, 150));
    EXPECT_TRUE(o.WPO_OnButtonDown(550, 150));
    EXPECT_TRUE(o.IsHeld());
    EXPECT_EQ(o.GetZone(), int32_t(GMH_Zone::Right));
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOver);
    window.SetConfineError(0);
    EXPECT_TRUE(o.WPO_OnButtonUp(550, 150));
    EXPECT_FALSE(o.IsHeld());

    // A release while inactive still ends a move that is held.
    EXPECT_TRUE(o.WPO_OnButtonDown(550, 150));
    o.SetActive(false);
    EXPECT_TRUE(o.WPO_OnButtonUp(550, 150));
    EXPECT_FALSE(o.IsHeld());
    EXPECT_FALSE(o.WPO_IsDragging());

    // Outside without a drag: zone 0, state 0.
    EXPECT_FALSE(o.WPO_OnMouseMove(700, 10));
    EXPECT_EQ(o.WPO_Zone(), 0);
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOutside);
}

TEST(PtzOverlay, CursorByZoneDomeSelectionAndSelectFirst) {
    platform::testing::TempDir dir("ptz-cursor");
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    KXC_CameraMgr mgr;
    SaSlateCore core;
    FakeWindow window(nullptr, SaRect{0, 0, 700, 400}, &core);
    ProbeOverlay o(mgr);
    o.WPO_SetWindow(&window, SaRect{0, 0, 600, 300});
    const SaCursorSpec arrow{true, SA_IDC_ARROW}, first{false, 30003};
    const auto zone = [](int32_t id) { return SaCursorSpec{false, id}; };
    struct Case {
        int32_t x, y;  // 500,150 right (190); 300,130 tele (192); 300,175 wide (193)
        bool dome, active, selected;
        int32_t select_first, owner;
        SaCursorSpec shown;
    };
    const int32_t main = NVR_CAMCTRL_OWNER_MAIN_VIEW, other = NVR_CAMCTRL_OWNER_NONE;
    const Case cases[] = {
        {500, 150, false, true, true, 1, main, zone(190)},  {300, 130, false, true, true, 1, main, zone(192)},
        {300, 175, false, true, true, 1, main, zone(193)},  {500, 150, true, true, true, 1, main, arrow},
        {300, 130, true, true, true, 1, main, zone(192)},   {500, 150, false, true, false, 1, main, first},
        {500, 150, false, false, true, 1, main, first},     {500, 150, false, true, false, 0, main, zone(190)},
        {500, 150, false, true, false, 1, other, zone(190)}, {500, 150, false, false, true, 0, main, arrow},
        {500, 150, true, false, true, 1, other, arrow},
    };
    for (const Case& c : cases) {
        settings.SelectCameraFirst = c.select_first;
        SetCameraControlOwner(c.owner);
        o.SetActive(true);
        ASSERT_TRUE(o.WPO_OnMouseMove(c.x, c.y));
        o.SetActive(c.active);
        window.SetSystemCursor(0);
        o.WPO_UpdateCursor(c.dome, c.selected);
        EXPECT_EQ(window.Cursor(), c.shown) << c.x << "," << c.y << " dome " << c.dome << " active " << c.active
                                            << " selected " << c.selected << " first " << c.select_first
                                            << " owner " << c.owner;
    }
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
    // A dome shows the arrow over a pan zone, and a press there still starts the zone's move.
    o.SetActive(true);
    ASSERT_TRUE(o.WPO_OnMouseMove(500, 150));
    EXPECT_TRUE(o.WPO_OnButtonDown(500, 150));
    EXPECT_EQ(o.GetZone(), int32_t(GMH_Zone::Right));
    EXPECT_TRUE(o.WPO_OnButtonUp(500, 150));
}

// After the activation a pointer resting over the picture takes its zone and cursor, and is put
// where it rests again so that the window system shows that cursor; only where the picture's
// window itself lies under it: not under a shown child window or another window above it.
TEST(PtzOverlay, APointerRestingOverThePictureTakesItsZoneWhereTheWindowItselfIsUnderIt) {
    KXC_CameraMgr mgr;
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
    FakeDesktop desktop;
    SaSlateCore core, above_core;
    FakeWindow window(&desktop, SaRect{100, 50, 800, 450}, &core);
    window.AddChild(SaRect{20, 20, 120, 120}, true);    // over the up-left zone, shown
    window.AddChild(SaRect{480, 20, 580, 120}, false);  // over the up-right zone, hidden
    FakeWindow above(&desktop, SaRect{300, 250, 400, 330}, &above_core);  // over client 200..300 x 200..280
    ProbeOverlay o(mgr);
    o.WPO_SetWindow(&window, SaRect{0, 0, 600, 300});
    struct Case {
        const char* what;
        std::optional<SaPoint> client;  // none: the position cannot be read
        bool active;
        int32_t zone;
        bool taken;
    };
    const Case cases[] = {
        {"over the right zone", SaPoint{500, 150}, true, 4, true},
        {"inactive", SaPoint{500, 150}, false, 0, false},
        {"position unreadable", std::nullopt, true, 0, false},
        {"under a shown child", SaPoint{50, 50}, true, 0, false},
        {"under a hidden child", SaPoint{500, 50}, true, 3, true},
        {"under another window", SaPoint{250, 250}, true, 0, false},
    };
    for (const Case& c : cases) {
        o.SetActive(true);
        ASSERT_FALSE(o.WPO_OnMouseMove(-50, -50));  // outside: zone 0
        o.SetActive(c.active);
        window.SetSystemCursor(0);
        const std::optional<SaPoint> screen =
            c.client ? std::optional<SaPoint>(*c.client + SaPoint{100, 50}) : std::nullopt;
        window.PlacePointer(screen);
        const size_t sets = window.PointerSets().size();
        o.WPO_PointerCheck(false);
        EXPECT_EQ(o.WPO_Zone(), c.zone) << c.what;
        ASSERT_EQ(window.PointerSets().size(), sets + (c.taken ? 1 : 0)) << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(window.PointerSets().back(), *screen) << c.what;
        EXPECT_EQ(window.Cursor(), nvr_WindowPTZOverlay::WPO_ZoneCursor(c.zone)) << c.what;
        EXPECT_EQ(o.WPO_LastPoint(), *c.client) << c.what;
    }
}

namespace {

// An overlay whose drag the test begins as a button-down in a direction zone does.
class DraggingOverlay : public RecorderOf<nvr_WindowPTZOverlay> {
  public:
    using RecorderOf::RecorderOf;
    // Detached here, as the most derived part: no callback reaches a part being taken apart.
    ~DraggingOverlay() override {
        StopMove();
        Disconnect();
    }
    bool BeginDrag(GMH_Zone zone) {
        dragging_ = true;
        mouse_state_ = kMouseConfined;
        return StartMove(int32_t(zone));
    }
};

}  // namespace

TEST_F(ControlClient, OverlayClickAsksForControlAndDeactivationEndsADrag) {
    start();
    const auto o_heap = fresh<DraggingOverlay>(mgr);
    DraggingOverlay& o = *o_heap;
    connect(o);
    o.WPO_SetWindow(nullptr, SaRect{0, 0, 320, 240});
    // Outside: no request reaches the camera.
    size_t from = mark();
    EXPECT_FALSE(o.WPO_OnClick(330, 10));
    EXPECT_TRUE(o.WaitCommandsDone());
    EXPECT_EQ(count_in(requests(from), "claim.cgi"), 0u) << kxc_testing::joined(requests(from));
    // Inside, on the rectangle's bottom-right corner: the request for the right.
    o.add("click");
    ASSERT_TRUE(o.WPO_OnClick(320, 240));
    ASSERT_TRUE(o.wait_after("click", "control 1"));
    (void)eventually([&] { return o.HasControl(); });
    ASSERT_TRUE(o.HasControl());
    o.WPO_Activate(false);
    ASSERT_TRUE(o.WPO_IsActive());
    // Active: a click is taken at once, without another request.
    from = mark();
    EXPECT_TRUE(o.WPO_OnClick(700, 700));
    EXPECT_TRUE(o.WaitCommandsDone());
    EXPECT_EQ(count_in(requests(from), "claim.cgi"), 0u) << kxc_testing::joined(requests(from));

    // A drag that deactivation interrupts gets its stop, and the move is held no more.
    ASSERT_TRUE(o.BeginDrag(GMH_Zone::Right));
    (void)eventually([&] { return server->moveState(1) != "stop"; }, 30s);
    ASSERT_NE(server->moveState(1), "stop");
    o.WPO_Deactivate();
    EXPECT_FALSE(o.WPO_IsActive());
    EXPECT_FALSE(o.IsHeld());
    EXPECT_EQ(o.WPO_GetMouseState(), nvr_WindowPTZOverlay::kMouseOver);
    (void)eventually([&] { return server->moveState(1) == "stop"; }, 30s);
    EXPECT_EQ(server->moveState(1), "stop");
}
