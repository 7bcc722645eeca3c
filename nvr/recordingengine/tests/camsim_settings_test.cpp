// Camera settings against the camera simulator (classic, KX-R3 and KX-R6
// forms): a wanted setting is sent under the control right (claim, set, give
// back), the simulator's camera ends with the value, a setting the server
// cannot take is asked for no more, and a control right held by another
// client is waited for or retried.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "sim/observe.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim_link_rig.h"

namespace {

using namespace std::chrono_literals;
using camsim::OrderStep;
using enum camsim::StepCount;

void on_frame(EngineThread*, ReMessage& m) {
    re_FrameRelease(reinterpret_cast<FrameSlot*>(m.lparam));
}

class CamSimSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(linkrig::start_proc(startup_, on_frame), 0);
        ReSockOptions o;
        o.delay_scale = 0.01;  // pauses and the control-right retry run fast
        o.load_plugins = false;
        ASSERT_EQ(re_SockStart(o), 0);
    }
    void TearDown() override {
        linkrig::stop(server_);
        if (sim_) sim_->stop();
        if (camera_.image) re_FrameQueueFree(camera_.image.get());
    }
    void start(camsim::Family family, const std::function<void(camsim::ServerProfile&)>& profile = {}) {
        camsim::ServerProfile p;
        p.family = family;
        p.address = "127.0.0.2";
        if (profile) profile(p);
        sim_ = std::make_unique<camsim::CameraServer>(p);
        std::string error;
        ASSERT_TRUE(sim_->start(error)) << error;
        linkrig::point_at(server_, "127.0.0.2", sim_->port(), nvr::e2e::server_type(family));
        ASSERT_TRUE(linkrig::add_camera(server_, camera_, 0));
        ASSERT_NE(re_LinkAttach(&server_), nullptr);
        ASSERT_EQ(re_LinkAttachCamera(&server_, &camera_, 0, 5000), 0);
    }
    void connect() { re_LinkStart(&server_); }
    // A fresh engine side and simulator for the next case of a table.
    void restart() {
        TearDown();
        sim_.reset();
        server_.~CamsvrEntry();
        new (&server_) CamsvrEntry();
        camera_.~CameraEntry();
        new (&camera_) CameraEntry();
        SetUp();
    }
    // What re-evaluation does with new working settings.
    void want(const std::function<void(ReModeSettings&)>& set) {
        {
            std::lock_guard l(camera_.lock);
            camera_.working = ReModeSettings{};
            set(camera_.working);
        }
        re_LinkApplySettings(&camera_);
    }
    // The command socket's requests over all its connections (a refused
    // request may make it connect again).
    std::vector<std::string> command_requests() {
        const auto conns = camsim::requests_by_connection(sim_->observation().requests());
        std::vector<std::string> out;
        for (const auto& [id, targets] : conns) {
            if (targets.empty()) continue;
            const std::string& first = targets[0];
            if (first.find("OpenCameraServer") != std::string::npos ||
                first.find("GetOneShot") != std::string::npos || first.find("video.cgi") != std::string::npos ||
                first.find("-qvaudio-01-") != std::string::npos)
                continue;
            out.insert(out.end(), targets.begin(), targets.end());
        }
        return out;
    }
    static std::string joined(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& t : v) s += "  " + t + "\n";
        return s;
    }
    // `without_retries`: the reads that asking the server again makes (system
    // information, then the priority: a control-right retry, a right given
    // back) are left out after the server's first reads; they come wherever a
    // loaded machine lets a timer or the event stream come.
    void expect_order(const std::vector<OrderStep>& steps, bool without_retries = false) {
        std::vector<std::string> targets = command_requests();
        if (without_retries) {
            bool first = true;
            std::erase_if(targets, [&](const std::string& t) {
                if (t.find("/GetSystemInfo") != std::string::npos && first) return first = false;
                return !first && (t.find("/GetSystemInfo") != std::string::npos ||
                                  t.find("/Priority?") != std::string::npos);
            });
        }
        std::string why;
        EXPECT_TRUE(camsim::order_matches(targets, steps, false, why)) << why << "\n" << joined(targets);
    }
    std::string outputs_state() {
        ReCamLink* link = re_LinkOf(&server_);
        if (link == nullptr) return "no link";
        std::lock_guard l(server_.lock);
        std::string s;
        for (const ReOutput& o : link->set.outputs)
            s += "output state " + std::to_string(o.state) + " on-request " + std::to_string(o.onRequest) + "\n";
        CamSocket* c = link->sockets[0];
        s += "command state " + std::to_string(c->state) + " request " + std::to_string(c->request) + " flags " +
             std::to_string(c->flags) + " progress " + std::to_string(link->progress) + " unsupported " +
             std::to_string(link->cams[0].unsupported) + " switches " + std::to_string(link->set.switchesAnswered) +
             "/" + std::to_string(link->set.switchesAtRead) + "\n";
        return s;
    }
    // The control right is given back once nothing is left to do.
    bool released() {
        ReCamLink* link = re_LinkOf(&server_);
        if (link == nullptr) return false;
        std::lock_guard l(server_.lock);
        return !(link->progress & (RE_PG_CONTROL | RE_PG_CONTROL_PENDING)) && sim_->controlHolder().empty();
    }

    ReManualEvent startup_;
    std::unique_ptr<camsim::CameraServer> sim_;
    CamsvrEntry server_;
    CameraEntry camera_;
};

// The reads of a connection, anything, then `middle`, then at most the
// priority sent again and the event requests' absence (this is the command
// connection): nothing else may follow.
std::vector<OrderStep> reads_then(const std::vector<OrderStep>& middle) {
    std::vector<OrderStep> v = {{"/-qvhttp-01-/GetProtocolVersion"},
                                {"/-qvhttp-01-/GetSystemInfo"},
                                {"/-qvhttp-01-/GetCameraServerInfo"},
                                {"/admin/-set-?lg=English&em=1&el=da03,*"},
                                {"**", ZeroOrMore}};
    v.insert(v.end(), middle.begin(), middle.end());
    // The right given back is reported by notice 32: the server is then asked again from its
    // system information on (the priority, the system information, the priority). A KX-R3
    // whose night mode reads off reads the camera information again, before or between them.
    for (int i = 0; i < 3; ++i) {
        v.push_back({"/-qvhttp-01-/GetCameraInfo?connection_id=*&camera_id=1", ZeroOrMore});
        v.push_back({"/-qvhttp-01-/Priority?connection_id=*&priority=*", Optional});
        v.push_back({"/-qvhttp-01-/GetSystemInfo", Optional});
    }
    v.push_back({"/-qvhttp-01-/GetCameraInfo?connection_id=*&camera_id=1", ZeroOrMore});
    return v;
}

// The same for a KX-R6, whose event stream reports the right given back as
// "disabled": the server is then asked again from its system information.
std::vector<OrderStep> r6_reads_then(const std::vector<OrderStep>& middle) {
    std::vector<OrderStep> v = {{"/-qvhttp-01-/GetProtocolVersion"},
                                {"/-qvhttp-01-/GetSystemInfo"},
                                {"/-qvhttp-01-/GetCameraServerInfo"},
                                {"/admin/-set-?lg=english&em=1&el=db00,*"},
                                {"**", ZeroOrMore}};
    v.insert(v.end(), middle.begin(), middle.end());
    // The event stream's camera items, which may come after the right was
    // given back, make the camera information and night mode read again, in
    // any order. (The system information asked again after "disabled" is left
    // out with the retries' reads: see expect_order.)
    for (int i = 0; i < 3; ++i) {
        v.push_back({"/-qvhttp-01-/GetCameraInfo?connection_id=*&camera_id=1", ZeroOrMore});
        v.push_back({"/-qvhttp-01-/NightMode?connection_id=*&camera_id=1", ZeroOrMore});
    }
    return v;
}

constexpr OrderStep kClaim = {"/-qvhttp-01-/GetCameraControl?connection_id=*"};
// Reads the event session causes (the camera information again) may come between.
constexpr OrderStep kAny = {"**", ZeroOrMore};
constexpr OrderStep kRelease = {"/-qvhttp-01-/ReleaseCameraControl?connection_id=*"};
constexpr OrderStep kR6Claim = {"/-qvhttp-01-/claim.cgi?s=*"};
constexpr OrderStep kR6Yield = {"/-qvhttp-01-/yield.cgi?s=*"};

bool held_by_engine(CamsvrEntry& server) {
    ReCamLink* link = re_LinkOf(&server);
    if (link == nullptr) return false;
    std::lock_guard l(server.lock);
    return (link->progress & RE_PG_CONTROL) != 0;
}

TEST_F(CamSimSettingsTest, ClassicNightModeIsHeldWhileWantedAndSwitchedOffOnce) {
    start(camsim::Family::Classic);
    want([](ReModeSettings& w) {
        w.present = RE_SET_NIGHT;
        w.night = 1;
    });
    connect();
    // The right stays with the engine while a night mode is wanted.
    ASSERT_TRUE(wait_until([&] { return sim_->camera(1).night && held_by_engine(server_); }))
        << joined(command_requests());
    expect_order(reads_then({kClaim, kAny, {"/-qvhttp-01-/NightMode?connection_id=*&n=1", OneOrMore}}));
    // Another client takes the right (notice 32): the engine asks the server
    // again after the retry pause, waits its turn and holds the right again.
    const auto claims = [&] {
        int n = 0;
        for (const std::string& t : command_requests()) n += t.find("GetCameraControl") != std::string::npos;
        return n;
    };
    const int before = claims();
    sim_->takeControlAsOther();
    ASSERT_TRUE(wait_until([&] { return claims() > before && !held_by_engine(server_); }))
        << joined(command_requests());
    sim_->releaseControlAsOther();
    ASSERT_TRUE(wait_until([&] { return held_by_engine(server_) && sim_->controlHolder() != "other"; }))
        << joined(command_requests());
    // The period ends: the night mode is switched off once and the right given back.
    want([](ReModeSettings&) {});
    ASSERT_TRUE(wait_until([&] { return !sim_->camera(1).night && released(); }))
        << joined(command_requests());
    expect_order(reads_then({kClaim, kAny, {"/-qvhttp-01-/NightMode?connection_id=*&n=1", OneOrMore},
                             {"**", ZeroOrMore}, kClaim, {"**", ZeroOrMore},
                             {"/-qvhttp-01-/NightMode?connection_id=*&n=0", OneOrMore}, kRelease}),
                 true);
}

TEST_F(CamSimSettingsTest, EarlyKxR5FirmwareTakesTheNightModeAtTheLowestPriority) {
    // Firmware 1.0 ignores the first night-mode write: the camera awaits the
    // change, sends priority 0 and writes again.
    start(camsim::Family::Classic, [](camsim::ServerProfile& p) {
        p.firmware = "1.0.0";
        p.ignoreFirstNightWrite = true;
    });
    want([](ReModeSettings& w) {
        w.present = RE_SET_NIGHT;
        w.night = 1;
    });
    connect();
    ASSERT_TRUE(wait_until([&] {
        ReCamLink* link = re_LinkOf(&server_);
        std::lock_guard l(server_.lock);
        return sim_->camera(1).night && link != nullptr && !(link->cams[0].flags & RE_CAMF_NIGHT_AWAIT) &&
               (link->progress & RE_PG_PRIORITY);
    })) << joined(command_requests());
    expect_order(reads_then({kClaim, kAny, {"/-qvhttp-01-/NightMode?connection_id=*&n=1"},
                             {"/-qvhttp-01-/Priority?connection_id=*&priority=0"},
                             {"/-qvhttp-01-/NightMode?connection_id=*&n=1"}}));
}

struct SettingCase {
    const char* name;
    camsim::Family family;
    std::function<void(ReModeSettings&)> settings;
    std::function<bool(camsim::CameraServer&)> reached;
    std::vector<OrderStep> steps;  // from the claim on
};

TEST_F(CamSimSettingsTest, AWantedSettingIsClaimedSetAndGivenBack) {
    const SettingCase cases[] = {
        {"classic backlight level",
         camsim::Family::Classic,
         [](ReModeSettings& w) {
             w.present = RE_SET_LIGHT;
             w.m.light = 2;
         },
         [](camsim::CameraServer& s) { return s.camera(1).brightness == 576; },
         {kClaim, kAny, {"/-qvhttp-01-/OperateCameraEx?connection_id=*&b=576"}}},
        {"KX-R3 backlight level",
         camsim::Family::KxR3,
         [](ReModeSettings& w) {
             w.present = RE_SET_LIGHT;
             w.m.light = 1;
         },
         [](camsim::CameraServer& s) { return s.camera(1).brightness == 432; },
         {kClaim, kAny, {"/-qvhttp-01-/OperateCameraEx?connection_id=*&b=432"}}},
        {"KX-R3 white balance",
         camsim::Family::KxR3,
         [](ReModeSettings& w) {
             w.present = RE_SET_WB;
             w.m.option_wb = 1;
             w.m.white_balance = 8;
             w.m.red_gain = 140;
             w.m.blue_gain = 90;
         },
         [](camsim::CameraServer& s) {
             const camsim::CameraProfile c = s.camera(1);
             return c.whiteBalance == "manual" && c.redGain == 140 && c.blueGain == 90;
         },
         {kClaim,
          kAny,
          {"/-qvhttp-01-/OperateCameraEx?connection_id=*&w=manual"},
          {"/-qvhttp-01-/OperateCameraEx?connection_id=*&r=140-90"}}},
        {"KX-R3 night mode: the setting protocol first",
         camsim::Family::KxR3,
         [](ReModeSettings& w) {
             w.present = RE_SET_NIGHT;
             w.night = 1;
         },
         [](camsim::CameraServer& s) { return s.camera(1).night; },
         {kClaim,
          kAny,
          {"/admin/-set-?lg=English&pt=4&em=1&db36-0=0"},
          {"/-qvhttp-01-/NightMode?connection_id=*&night_mode=ON", OneOrMore}}},
        {"classic preset position",
         camsim::Family::Classic,
         [](ReModeSettings& w) {
             w.present = RE_SET_PRESET;
             w.m.preset = 1;  // the second preset: pan 1000, tilt -500, zoom 300
             w.m.pt_speed = 8000;
             w.m.zoom_speed = 8;
         },
         [](camsim::CameraServer& s) {
             const camsim::CameraProfile c = s.camera(1);
             return c.pan == 1000 && c.tilt == -500 && c.zoom == 300;
         },
         {kClaim, kAny, {"/-qvhttp-01-/OperateCamera?connection_id=*&pan=1000&tilt=-500&zoom=300", OneOrMore}}},
        {"classic pan beyond the camera's limit",
         camsim::Family::Classic,
         [](ReModeSettings& w) {
             w.present = RE_SET_PAN | RE_SET_TILT | RE_SET_ZOOM;
             w.m.preset = -1;
             w.m.pan = 20000;
             w.m.tilt = -100;
             w.m.zoom = 500;
         },
         [](camsim::CameraServer& s) {
             const camsim::CameraProfile c = s.camera(1);
             return c.pan == 17000 && c.tilt == -100 && c.zoom == 500;
         },
         {kClaim, kAny, {"/-qvhttp-01-/OperateCamera?connection_id=*&pan=17000&tilt=-100&zoom=500", OneOrMore}}},
        {"classic infrared light",
         camsim::Family::Classic,
         [](ReModeSettings& w) {
             w.present = RE_SET_NIGHT2;
             w.night2 = 1;
         },
         [](camsim::CameraServer& s) { return s.camera(1).ir; },
         {kClaim, kAny, {"/-qvhttp-01-/IRLight?connection_id=*&ir_id=1&s=1", OneOrMore}}},
        {"KX-R3 exposure",
         camsim::Family::KxR3,
         [](ReModeSettings& w) {
             w.present = RE_SET_EXPOSURE;
             w.m.option_expose = 1;
             w.m.exposure_mode = 1;
             w.m.exposure_iris = 4;
             w.m.exposure_gain = 6;
         },
         [](camsim::CameraServer& s) {
             const camsim::CameraProfile c = s.camera(1);
             return c.iris == "4" && c.gain == "6" && c.shutter == "auto";
         },
         {kClaim, kAny, {"/-qvhttp-01-/Exposure?connection_id=*&iris=4&shutter=auto&gain=6"}}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.family);
        connect();
        // Connected and idle first: the setting arrives as a re-evaluation does.
        ASSERT_TRUE(wait_until([&] {
            ReCamLink* link = re_LinkOf(&server_);
            std::lock_guard l(server_.lock);
            return link != nullptr && (link->cams[0].flags & RE_CAMF_NIGHT_KNOWN) &&
                   link->sockets[0]->request == 0;
        })) << joined(command_requests());
        want(c.settings);
        ASSERT_TRUE(wait_until([&] { return c.reached(*sim_); })) << joined(command_requests());
        // Settings that keep the right give it back when they are no longer wanted.
        want([](ReModeSettings&) {});
        ASSERT_TRUE(wait_until([&] { return released(); })) << joined(command_requests());
        // A value the camera has taken is not sent again and again.
        int sets = 0;
        for (const std::string& r : command_requests()) sets += camsim::order_pattern_matches(c.steps.back().pattern, r);
        EXPECT_LE(sets, 3) << joined(command_requests());
        std::vector<OrderStep> steps = c.steps;
        steps.push_back({"**", ZeroOrMore});
        steps.push_back(kRelease);
        expect_order(reads_then(steps));
        restart();
    }
}

TEST_F(CamSimSettingsTest, AnOutputIsSwitchedWithoutTheControlRight) {
    start(camsim::Family::Classic);
    connect();
    server_.out_mask2 = 1;  // the camera wants output 2 on
    re_LinkApplySettings(&camera_);
    ASSERT_TRUE(wait_until([&] { return sim_->output(2); })) << joined(command_requests());
    server_.out_mask2 = 0;
    re_LinkApplySettings(&camera_);
    ASSERT_TRUE(wait_until([&] { return !sim_->output(2); }))
        << joined(command_requests()) << outputs_state();
    // Once on and once off; an output switched on by someone else stays.
    sim_->setOutput(3, true);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sim_->output(3));
    // Output 2 only: switched on (again while the server reported it off),
    // then off; output 3, switched on elsewhere, is never named.
    std::vector<std::string> outputs;
    int claims = 0;
    for (const std::string& r : command_requests()) {
        if (r.rfind("/-qvhttp-01-/ExternalIO?", 0) == 0) outputs.push_back(r);
        claims += r.find("GetCameraControl") != std::string::npos;
    }
    const std::vector<OrderStep> steps = {{"/-qvhttp-01-/ExternalIO?o=-1-", OneOrMore},
                                          {"/-qvhttp-01-/ExternalIO?o=-0-", OneOrMore}};
    std::string why;
    EXPECT_TRUE(camsim::order_matches(outputs, steps, false, why)) << why << "\n" << joined(outputs);
    EXPECT_EQ(claims, 0);
}

// The control right held by another client: the engine waits (notice 33 and
// its wait time) or retries after a refusal (notice 34), asking the server
// again from its system information, and sets the value once it holds the right.
TEST_F(CamSimSettingsTest, ARightHeldElsewhereIsWaitedForOrRetried) {
    for (const camsim::ControlPolicy policy : {camsim::ControlPolicy::Wait, camsim::ControlPolicy::Reject}) {
        SCOPED_TRACE(policy == camsim::ControlPolicy::Wait ? "wait" : "reject");
        start(camsim::Family::Classic, [&](camsim::ServerProfile& p) { p.controlPolicy = policy; });
        sim_->takeControlAsOther();
        want([](ReModeSettings& w) {
            w.present = RE_SET_LIGHT;
            w.m.light = 3;
        });
        connect();
        auto claims = [&] {
            int n = 0;
            for (const std::string& t : command_requests()) n += t.find("GetCameraControl") != std::string::npos;
            return n;
        };
        ASSERT_TRUE(wait_until([&] { return claims() >= 3; })) << joined(command_requests());
        EXPECT_NE(sim_->camera(1).brightness, 720);
        sim_->releaseControlAsOther();
        ASSERT_TRUE(wait_until([&] { return sim_->camera(1).brightness == 720 && released(); }))
            << joined(command_requests());
        // Each retry asks the server again from its system information on.
        expect_order(reads_then({kClaim,
                                 kAny,
                                 {"/-qvhttp-01-/GetSystemInfo"},
                                 kAny,
                                 kClaim,
                                 kAny,
                                 {"/-qvhttp-01-/OperateCameraEx?connection_id=*&b=720"},
                                 kAny,
                                 kRelease}));
        restart();
    }
}

struct R6Case {
    const char* name;
    std::function<void(ReModeSettings&)> settings;
    std::vector<std::pair<const char*, const char*>> items;  // the simulator's camera items at the end
    std::vector<OrderStep> steps;                             // from the claim on
};

// The session table's setting requests: claim.cgi, control.cgi with the
// camera items (or SetPTZSpeed), yield.cgi; the simulator's camera ends with
// the values.
TEST_F(CamSimSettingsTest, AKxR6SettingIsClaimedSetAndGivenBack) {
    const R6Case cases[] = {
        {"brightness",
         [](ReModeSettings& w) {
             w.present = RE_SET_LIGHT;
             w.m.light = 2;
         },
         {{"c.1.ae.brightness", "4"}},
         {kR6Claim, kAny, {"/-qvhttp-01-/control.cgi?s=*&c.1.ae.brightness=4"}}},
        {"manual white balance, then its gains",
         [](ReModeSettings& w) {
             w.present = RE_SET_WB;
             w.m.option_wb = 1;
             w.m.white_balance = 8;
             w.m.red_gain = 140;
             w.m.blue_gain = 90;
         },
         {{"c.1.wb", "manual"}, {"c.1.wb.value", "140-90"}},
         {kR6Claim,
          kAny,
          {"/-qvhttp-01-/control.cgi?s=*&c.1.wb=manual"},
          kAny,
          {"/-qvhttp-01-/control.cgi?s=*&c.1.wb.value=140-90"}}},
        {"manual exposure",
         [](ReModeSettings& w) {
             w.present = RE_SET_EXPOSURE;
             w.m.option_expose = 1;
             w.m.exposure_mode = 1;
             w.m.exposure_iris = 3;
             w.m.shutter_speed = 5;
             w.m.exposure_gain = 2;
         },
         {{"c.1.exp", "manual"}, {"c.1.me.iris", "3"}, {"c.1.me.shutter", "5"}, {"c.1.me.gain", "2"}},
         {kR6Claim,
          kAny,
          {"/-qvhttp-01-/control.cgi?s=*&c.1.exp=manual&c.1.me.iris=3&c.1.me.shutter=5&c.1.me.gain=2"}}},
        {"shade",
         [](ReModeSettings& w) {
             w.present = RE_SET_SHADE;
             w.m.option_shade = 1;
             w.m.shade_value = 5;
         },
         {{"c.1.shade", "on"}, {"c.1.shade.param", "5"}},
         {kR6Claim, kAny, {"/-qvhttp-01-/control.cgi?s=*&c.1.shade=on&c.1.shade.param=5"}}},
        {"photometry under automatic exposure",
         [](ReModeSettings& w) {
             w.present = RE_SET_EXPOSURE | RE_SET_PHOTOMETRY;
             w.m.option_expose = 1;
             w.m.exposure_mode = 0;
             w.m.photometry = 2;
         },
         {{"c.1.ae.photometry", "spot"}},
         {kR6Claim, kAny, {"/-qvhttp-01-/control.cgi?s=*&c.1.ae.photometry=spot"}}},
        {"position",
         [](ReModeSettings& w) {
             w.present = RE_SET_PAN | RE_SET_TILT | RE_SET_ZOOM;
             w.m.preset = -1;
             w.m.pan = 1000;
             w.m.tilt = -500;
             w.m.zoom = 300;
         },
         {{"pan", "1000"}, {"tilt", "-500"}, {"zoom", "300"}},
         {kR6Claim, kAny, {"/-qvhttp-01-/control.cgi?s=*&c=1&pan=1000&tilt=-500&zoom=300"}}},
        {"preset with its move speeds",
         [](ReModeSettings& w) {
             w.present = RE_SET_PRESET;
             w.m.preset = 1;  // the second preset: pan 1000, tilt -500, zoom 300
             w.m.pt_speed = 50;
             w.m.zoom_speed = 4;
         },
         {{"pan", "1000"}, {"tilt", "-500"}, {"zoom", "300"}},
         {kR6Claim,
          kAny,
          {"/-qvhttp-01-/SetPTZSpeed?connection_id=*&mode=point&pan=50&tilt=50&zoom=3"},
          kAny,
          {"/-qvhttp-01-/control.cgi?s=*&c=1&pan=1000&tilt=-500&zoom=300"}}},
        {"night mode: the setting protocol first",
         [](ReModeSettings& w) {
             w.present = RE_SET_NIGHT;
             w.night = 1;
         },
         {{"night", "1"}},
         {kR6Claim,
          kAny,
          {"/admin/-set-?lg=english&pt=4&em=1&db36-0=0"},
          kAny,
          {"/-qvhttp-01-/NightMode?connection_id=*&camera_id=1&night_mode=ON", OneOrMore}}},
    };
    for (const R6Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(camsim::Family::KxR6);
        connect();
        // Connected and idle first: the setting arrives as a re-evaluation does.
        ASSERT_TRUE(wait_until([&] {
            ReCamLink* link = re_LinkOf(&server_);
            std::lock_guard l(server_.lock);
            return link != nullptr && (link->cams[0].flags & RE_CAMF_NIGHT_KNOWN) &&
                   (link->progress & RE_PG_SESSION) && link->sockets[0]->request == 0;
        })) << joined(command_requests());
        want(c.settings);
        auto reached = [&] {
            const camsim::CameraProfile cam = sim_->camera(1);
            for (const auto& [name, value] : c.items) {
                const std::string n = name;
                const std::string got = n == "pan"    ? std::to_string(cam.pan)
                                        : n == "tilt" ? std::to_string(cam.tilt)
                                        : n == "zoom" ? std::to_string(cam.zoom)
                                        : n == "night" ? std::to_string(int(cam.night))
                                                      : sim_->r6Item(n);
                if (got != value) return false;
            }
            return true;
        };
        ASSERT_TRUE(wait_until(reached)) << joined(command_requests());
        // Settings that keep the right (a position) give it back when no longer wanted.
        want([](ReModeSettings&) {});
        ASSERT_TRUE(wait_until([&] { return released(); })) << joined(command_requests());
        // A value the camera has taken is not sent again and again.
        int sets = 0;
        for (const std::string& r : command_requests()) sets += camsim::order_pattern_matches("**control.cgi**", r);
        EXPECT_LE(sets, 3) << joined(command_requests());
        std::vector<OrderStep> steps = c.steps;
        steps.push_back({"**", ZeroOrMore});
        steps.push_back(kR6Yield);
        expect_order(r6_reads_then(steps), true);
        restart();
    }
}

// Values the KX-R6 has no name for build no request: the item is marked
// unsupported once, the right is given back, and nothing is asked again.
TEST_F(CamSimSettingsTest, AKxR6ValueWithoutANameIsAskedForNoMore) {
    const struct {
        const char* name;
        std::function<void(ReModeSettings&)> settings;
        uint32_t item;
    } cases[] = {
        {"white balance beyond the list",
         [](ReModeSettings& w) {
             w.present = RE_SET_WB;
             w.m.option_wb = 1;
             w.m.white_balance = 13;
         },
         RE_WANT_WB},
        {"photometry beyond the list",
         [](ReModeSettings& w) {
             w.present = RE_SET_EXPOSURE | RE_SET_PHOTOMETRY;
             w.m.option_expose = 1;
             w.m.exposure_mode = 0;
             w.m.photometry = 3;
         },
         RE_WANT_PHOTOMETRY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(camsim::Family::KxR6);
        want(c.settings);
        connect();
        ReCamLink* link = re_LinkOf(&server_);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard l(server_.lock);
            return (link->cams[0].unsupported & c.item) != 0;
        })) << joined(command_requests());
        // The exposure keeps the right while it is wanted; nothing else does.
        if (c.item == RE_WANT_WB) {
            ASSERT_TRUE(wait_until([&] { return released(); })) << joined(command_requests());
        }
        std::this_thread::sleep_for(300ms);
        int claims = 0, controls = 0;
        for (const std::string& r : command_requests()) {
            claims += r.find("claim.cgi") != std::string::npos;
            controls += r.find("control.cgi") != std::string::npos;
        }
        EXPECT_EQ(claims, 1) << joined(command_requests());
        EXPECT_EQ(controls, 0) << joined(command_requests());
        want([](ReModeSettings&) {});
        ASSERT_TRUE(wait_until([&] { return released(); })) << joined(command_requests());
        restart();
    }
}

}  // namespace
