// The session object's picture and device settings on the simulator, per
// family (the 2008 protocol, the KX-R3 family, the older cameras): the
// requests the camera receives, what the camera then reports, and the
// preconditions under which nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/quiet_window.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "platform/thread/event.h"

using kxc_testing::eventually;
using kxc_testing::wide;

namespace {

using F = camsim::Family;

// A connected session on a simulated server, without the status poll (its
// reads would mix with the requests under test).
class Device {
  public:
    explicit Device(camsim::ServerProfile profile) : server(std::move(profile)) {}
    Device(F family, const char* model) : Device(kxc_testing::profile_of(family, model)) {}
    ~Device() {
        if (o != nullptr) mgr.DetachClient(&client, o);
    }
    void Open() {
        kxc_SetDelayScale(1.0);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        o = mgr.AttachClient(&client, wide(server.address()), wide(std::to_string(server.port())));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        o->SetStatusPolling(0);
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(client.wait_event("conn 0 0"));
    }
    void Claim() {
        ASSERT_EQ(o->RequestControl(30, 10), 1);
        ASSERT_TRUE(client.wait_event("control 1"));
    }
    size_t Mark() { return server.observation().requests().size(); }
    // The requests from `from` on that the session sent for the operations,
    // without the notice stream and what the event thread reads (the camera
    // information, the IO states at its start).
    std::vector<std::string> Sent(size_t from) {
        std::vector<std::string> out;
        for (const std::string& r : kxc_testing::requests_since(server, from))
            if (r.find("GetNotice") == r.npos && r.find("info.cgi") == r.npos &&
                r.find("GetCameraInfo") == r.npos && r.find("SelectCamera") == r.npos &&
                r.find("ExternalIOStatus") == r.npos)
                out.push_back(r);
        return out;
    }
    // Waits until a request holding every part has come in since `from`;
    // settings reach the camera from the control thread.
    bool WaitSent(size_t from, std::initializer_list<std::string> parts) {
        return eventually([&] {
            for (const std::string& r : Sent(from)) {
                bool all = true;
                for (const std::string& p : parts) all = all && r.find(p) != r.npos;
                if (all) return true;
            }
            return false;
        });
    }
    // A 2008 camera restates its state after each setting: the session
    // raises PtzCallback for each block. Waiting for the block that follows a
    // setting keeps an older block from overwriting what the next step stores.
    size_t Blocks() {
        const std::vector<std::string> v = client.events();
        return size_t(std::count(v.begin(), v.end(), "ptz"));
    }
    bool WaitBlockAfter(size_t blocks) {
        return client.wait_for([&](const std::vector<std::string>& v) {
            return size_t(std::count(v.begin(), v.end(), "ptz")) > blocks;
        });
    }

    camsim::CameraServer server;
    KXC_CameraMgr mgr;
    kxc_testing::Client client;
    KXC_CameraObject* o = nullptr;
};

// The first state block of a 2008 camera has reached the record (its manual
// exposure values replace the reset's -1), so that later blocks only follow
// the settings made here.
bool FirstStateBlockRead(KXC_CameraObject* o) {
    return eventually([&] {
        std::lock_guard lock(o->record().lock);
        return o->record().cameras[0].iris != -1;
    });
}

}  // namespace

TEST(DeviceOperations, BacklightLevelByFamily) {
    struct Step {
        int32_t level;
        std::string sent;
    };
    struct Case {
        F family;
        const char* model;
        std::vector<Step> steps;
    } cases[] = {
        // 2008 protocol: brightness -6..6 in steps of 2.
        {F::KxR6, "KX-R6", {{1, "ae.brightness=-6"}, {4, "ae.brightness=0"}, {7, "ae.brightness=6"}}},
        // Four levels: the [Backlight] values (the settings' defaults here).
        {F::KxR3, "KX-R3", {{2, "&b=200"}, {5, "&b=432"}}},
        {F::Classic, "KX-R5i", {{6, "&b=576"}, {3, "&b=250"}}},
        // On/off backlight: an operate command, off only for level 4.
        {F::Classic, "KX-R1", {{3, "back_light=ON"}, {4, "back_light=OFF"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Device d(c.family, c.model);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        ASSERT_NO_FATAL_FAILURE(d.Claim());
        for (const Step& s : c.steps) {
            const size_t from = d.Mark();
            ASSERT_EQ(d.o->SetBacklightLevel(1, s.level), 1) << s.level;
            ASSERT_TRUE(d.WaitSent(from, {s.sent})) << s.level << "\n" << kxc_testing::joined(d.Sent(from));
        }
        if (c.family == F::KxR3) {
            EXPECT_EQ(d.server.camera(1).brightness, 432);
        }
        if (c.family == F::KxR6) {
            // The camera's state stream brings the new brightness back as a level.
            const size_t from = d.Mark();
            ASSERT_EQ(d.o->SetBacklightLevel(1, 2), 1);
            ASSERT_TRUE(d.WaitSent(from, {"ae.brightness=-4"}));
            EXPECT_TRUE(eventually([&] { return d.o->GetBacklightLevel(1) == 2; }))
                << d.o->GetBacklightLevel(1);
        }
    }
    EXPECT_FALSE(KXC_IsBacklightAdjusted(4));
    EXPECT_TRUE(KXC_IsBacklightAdjusted(1));
}

TEST(DeviceOperations, PreconditionsSendNothing) {
    Device d(F::KxR6, "KX-R6");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    int32_t a = 0, b = 0, c = 0, e = 0;
    struct Row {
        const char* name;
        std::function<int32_t()> call;
    };
    // Not held.
    const Row unheld[] = {
        {"SetBacklightLevel", [&] { return d.o->SetBacklightLevel(1, 2); }},
        {"SetExposure", [&] { return int32_t(d.o->SetExposure(1, 3, 1, 2, 3)); }},
        {"SetWhiteBalance", [&] { return int32_t(d.o->SetWhiteBalance(1, 1)); }},
        {"SetWhiteBalanceGain", [&] { return int32_t(d.o->SetWhiteBalanceGain(1, 10, 20)); }},
        {"SetPhotometry", [&] { return int32_t(d.o->SetPhotometry(1, 1)); }},
        {"SetSmartShade", [&] { return int32_t(d.o->SetSmartShade(1, 3)); }},
    };
    // Held, but a camera number that fails the check (or a level outside 1..7).
    const Row unverified[] = {
        {"SetBacklightLevel 0", [&] { return d.o->SetBacklightLevel(1, 0); }},
        {"SetBacklightLevel 8", [&] { return d.o->SetBacklightLevel(1, 8); }},
        {"SetBacklightLevel camera 0", [&] { return d.o->SetBacklightLevel(0, 2); }},
        {"SetNightMode", [&] { return int32_t(d.o->SetNightMode(0, 1)); }},
        {"SetIrLight", [&] { return int32_t(d.o->SetIrLight(0, 1)); }},
        {"SetFocusMode",
         [&] {
             d.o->SetFocusMode(0, 1);
             return 0;
         }},
        {"GetExposure", [&] { return int32_t(d.o->GetExposure(0, a, b, c, e)); }},
        {"SetExposure", [&] { return int32_t(d.o->SetExposure(-1, 3, 1, 2, 3)); }},
        {"ReadCameraParams", [&] { return int32_t(d.o->ReadCameraParams(0, a, b, c)); }},
        {"SetSmartShade", [&] { return int32_t(d.o->SetSmartShade(0, 3)); }},
        {"GetSmartShade", [&] { return int32_t(d.o->GetSmartShade(0, a, b)); }},
        {"GetIrisRange", [&] { return int32_t(d.o->GetIrisRange(0, a, b)); }},
        {"ResetCamera", [&] { return int32_t(d.o->ResetCamera(0)); }},
    };
    size_t from = d.Mark();
    for (const Row& r : unheld) EXPECT_EQ(r.call(), 0) << r.name;
    EXPECT_TRUE(d.o->WaitCommandsDone());
    EXPECT_EQ(d.Sent(from), std::vector<std::string>{}) << "not held";

    ASSERT_NO_FATAL_FAILURE(d.Claim());
    from = d.Mark();
    for (const Row& r : unverified) EXPECT_EQ(r.call(), 0) << r.name;
    EXPECT_TRUE(d.o->WaitCommandsDone());
    EXPECT_EQ(d.Sent(from), std::vector<std::string>{}) << "not verified";
}

TEST(DeviceOperations, NightModeInfraredLightAndFocusMode) {
    struct Step {
        int32_t mode;
        bool result;
        std::vector<std::string> sent;  // in order
        bool night;                     // the camera's night mode afterwards
    };
    struct Case {
        F family;
        const char* model;
        std::vector<Step> steps;
    } cases[] = {
        // The KX-R3 family: the automatic switch over the setting protocol,
        // then a fixed mode itself.
        {F::KxR3,
         "KX-R3",
         {{1, true, {"db36-0=0", "night_mode=ON"}, true},
          {0, true, {"db36-0=0", "night_mode=OFF"}, false},
          {3, true, {"db36-0=1"}, true},
          {-1, true, {"db36-0=0"}, false}}},
        // Older cameras: the night mode alone; none for -1.
        {F::Classic,
         "KX-R5i",
         {{1, true, {"night_mode=ON"}, true}, {-1, false, {}, true}, {0, true, {"night_mode=OFF"}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Device d(c.family, c.model);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        ASSERT_NO_FATAL_FAILURE(d.Claim());
        for (const Step& s : c.steps) {
            const size_t from = d.Mark();
            EXPECT_EQ(d.o->SetNightMode(1, s.mode), s.result) << s.mode;
            const std::vector<std::string> sent = d.Sent(from);
            ASSERT_EQ(sent.size(), s.sent.size()) << s.mode << "\n" << kxc_testing::joined(sent);
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_NE(sent[i].find(s.sent[i]), std::string::npos) << sent[i];
            EXPECT_EQ(d.server.camera(1).night, s.night) << s.mode;
            EXPECT_EQ(d.o->GetNightMode(1), s.mode) << "stored before sending";
        }
    }

    // The infrared light of an older camera, and a focus mode sent only when it changes.
    Device d(F::Classic, "KX-R5i");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    ASSERT_NO_FATAL_FAILURE(d.Claim());
    size_t from = d.Mark();
    EXPECT_TRUE(d.o->SetIrLight(1, 1));
    EXPECT_TRUE(d.server.camera(1).ir);
    EXPECT_EQ(d.o->GetIrLight(1), 1);
    EXPECT_TRUE(d.o->SetIrLight(1, 0));
    EXPECT_FALSE(d.server.camera(1).ir);
    EXPECT_EQ(d.o->GetIrLight(1), 0);
    ASSERT_EQ(d.o->GetFocusMode(1), 0);  // the camera reported "auto"
    d.o->SetFocusMode(1, 0);
    d.o->SetFocusMode(1, 1);
    const std::vector<std::string> sent = d.Sent(from);
    ASSERT_EQ(sent.size(), 3u) << kxc_testing::joined(sent);
    EXPECT_NE(sent[0].find("IrLight?ir_id=1&status=ON"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("status=OFF"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("mode=manual"), std::string::npos) << sent[2];
    EXPECT_EQ(d.server.camera(1).focusMode, "manual");
}

// A focus mode chosen while another thread runs an exchange on the session's main channel (a
// speed read here; a refresh or the status poll alike) waits for it, then reaches the camera.
TEST(DeviceOperations, AFocusModeChosenDuringAnotherExchangeReachesTheCamera) {
    Device d(F::KxR6, "KX-R6");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    ASSERT_NO_FATAL_FAILURE(d.Claim());
    ASSERT_TRUE(FirstStateBlockRead(d.o));
    ASSERT_EQ(d.o->GetFocusMode(1), 0);  // the camera reported "auto"
    camsim::Fault late;
    late.kind = camsim::FaultKind::HoldReply;
    late.match = "GetPTZSpeedInfo";
    late.authorisedOnly = true;
    d.server.injectFault(late);
    const size_t from = d.Mark();
    std::thread reader([&] { (void)d.o->GetZoomSpeed(1, true, 0); });
    const bool held = eventually([&] { return d.server.heldReplies() == 1; });
    platform::thread::Event chosen{platform::thread::Event::Reset::kManual};
    std::thread chooser([&] {
        d.o->SetFocusMode(1, 1);
        chosen.set();
    });
    // Not a synchronisation: while the read's answer is held the choice cannot have been sent.
    EXPECT_FALSE(chosen.wait(std::chrono::milliseconds(500)));
    d.server.releaseHeldReplies();
    reader.join();
    chooser.join();
    ASSERT_TRUE(held);
    const std::vector<std::string> sent = d.Sent(from);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) { return r.find("focus=manual") != r.npos; }),
              1)
        << kxc_testing::joined(sent);
    EXPECT_TRUE(eventually([&] { return d.o->GetFocusMode(1) == 1; }));
    EXPECT_EQ(d.server.camera(1).focusMode, "manual");
}

TEST(DeviceOperations, ExposureOfA2008Camera) {
    Device d(F::KxR6, "KX-R6");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    ASSERT_NO_FATAL_FAILURE(d.Claim());
    ASSERT_TRUE(FirstStateBlockRead(d.o));
    struct Step {
        int32_t mode, iris, shutter, gain;
        std::vector<std::string> sent;  // parts of the one request; empty: nothing sent
    } steps[] = {
        // A new mode with its values (setting 10).
        {3, 4, 5, 6, {"control.cgi?", "exp=manual&me.iris=4&me.shutter=5&me.gain=6"}},
        // Manual again: the values by request.
        {3, 7, 8, 9, {"Exposure?", "iris=7&shutter=8&gain=9"}},
        {2, -1, 250, -1, {"exp=tv&ae.shutter=250"}},
        // The shutter alone in an unchanged mode 2 (setting 13).
        {2, -1, 500, -1, {"control.cgi?", "ae.shutter=500"}},
        // A manual mode with a value unset carries none.
        {3, -1, 8, 9, {"&exp=manual ["}},
        {0, -1, -1, -1, {"&exp=auto ["}},
        // Already automatic: nothing to send.
        {0, -1, -1, -1, {}},
    };
    for (const Step& s : steps) {
        const size_t from = d.Mark(), blocks = d.Blocks();
        EXPECT_TRUE(d.o->SetExposure(1, s.mode, s.iris, s.shutter, s.gain)) << s.mode;
        ASSERT_TRUE(d.o->WaitCommandsDone());
        if (s.sent.empty()) {
            EXPECT_EQ(d.Sent(from), std::vector<std::string>{});
            continue;
        }
        std::initializer_list<std::string> parts = {s.sent[0], s.sent.size() > 1 ? s.sent[1] : s.sent[0]};
        ASSERT_TRUE(d.WaitSent(from, parts)) << s.mode << "\n" << kxc_testing::joined(d.Sent(from));
        const std::vector<std::string> sent = d.Sent(from);
        EXPECT_EQ(sent.size(), 1u) << kxc_testing::joined(sent);
        if (sent[0].find("control.cgi") != std::string::npos) {
            ASSERT_TRUE(d.WaitBlockAfter(blocks));
        }
        // The record holds the mode, stored before sending and then
        // restated by the camera's state stream.
        int32_t mode = -2, iris = -2, shutter = -2, gain = -2;
        ASSERT_TRUE(d.o->GetExposure(1, mode, iris, shutter, gain));
        EXPECT_EQ(mode, s.mode);
    }
}

TEST(DeviceOperations, ExposureOfOtherCamerasIsReadAndWrittenByRequest) {
    for (const auto& [family, model] : {std::pair{F::KxR3, "KX-R3"}, {F::Classic, "KX-R5i"}}) {
        SCOPED_TRACE(model);
        Device d(family, model);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        int32_t mode = -2, iris = -2, shutter = -2, gain = -2;
        ASSERT_TRUE(d.o->GetExposure(1, mode, iris, shutter, gain));
        EXPECT_EQ(std::vector<int32_t>({mode, iris, shutter, gain}), std::vector<int32_t>({0, 0, 0, 0}));
        ASSERT_NO_FATAL_FAILURE(d.Claim());

        ASSERT_TRUE(d.o->SetExposure(1, 3, 4, 5, 6));
        EXPECT_EQ(d.server.camera(1).iris, "4");
        EXPECT_EQ(d.server.camera(1).gain, "6");
        {
            std::lock_guard lock(d.o->record().lock);
            const KXC_CameraInfoEx& ex = d.o->record().cameras_ex[0];
            EXPECT_EQ(
                std::vector<int32_t>({ex.exposure_mode, ex.iris_value, ex.shutter_value, ex.gain_value}),
                std::vector<int32_t>({3, 4, 5, 6}));
        }
        ASSERT_TRUE(d.o->GetExposure(1, mode, iris, shutter, gain));
        EXPECT_EQ(std::vector<int32_t>({mode, iris, shutter, gain}), std::vector<int32_t>({3, 4, 5, 6}));

        ASSERT_TRUE(d.o->SetExposure(1, 0, 0, 0, 0));
        EXPECT_EQ(d.server.camera(1).shutter, "auto");
        ASSERT_TRUE(d.o->GetExposure(1, mode, iris, shutter, gain));
        EXPECT_EQ(mode, 0);
        std::lock_guard lock(d.o->record().lock);
        EXPECT_EQ(d.o->record().cameras_ex[0].exposure_mode, 0);
    }
}

TEST(DeviceOperations, WhiteBalanceAsTheCameraReportsIt) {
    struct Case {
        F family;
        const char* model;
        const char* mode_sent;
        const char* gains_sent;
    } cases[] = {
        {F::KxR3, "KX-R3", "white_balance=manual", "rb_gain=100-200"},
        {F::KxR6, "KX-R6", "wb=manual", "wb.value=100-200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Device d(c.family, c.model);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        ASSERT_NO_FATAL_FAILURE(d.Claim());
        const size_t from = d.Mark();
        ASSERT_TRUE(d.o->SetWhiteBalance(1, 8));
        ASSERT_TRUE(d.o->SetWhiteBalanceGain(1, 100, 200));
        ASSERT_TRUE(d.WaitSent(from, {c.mode_sent})) << kxc_testing::joined(d.Sent(from));
        ASSERT_TRUE(d.WaitSent(from, {c.gains_sent})) << kxc_testing::joined(d.Sent(from));
        int32_t mode = -2, red = -2, blue = -2;
        ASSERT_TRUE(d.o->ReadCameraParams(1, mode, red, blue));
        EXPECT_EQ(std::vector<int32_t>({mode, red, blue}), std::vector<int32_t>({8, 100, 200}));
    }
    // An older camera reports no white balance.
    Device d(F::Classic, "KX-R5i");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    int32_t mode = -2, red = -2, blue = -2;
    EXPECT_FALSE(d.o->ReadCameraParams(1, mode, red, blue));
    EXPECT_EQ(mode, -2);
}

TEST(DeviceOperations, MeteringAndSmartShadeOfA2008Camera) {
    Device d(F::KxR6, "KX-R6");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    ASSERT_NO_FATAL_FAILURE(d.Claim());
    ASSERT_TRUE(FirstStateBlockRead(d.o));
    size_t from = d.Mark(), blocks = d.Blocks();
    ASSERT_TRUE(d.o->SetPhotometry(1, 2));
    EXPECT_EQ(d.o->GetMeteringMode(1), 2);
    ASSERT_TRUE(d.WaitSent(from, {"ae.photometry=spot"})) << kxc_testing::joined(d.Sent(from));
    ASSERT_TRUE(d.WaitBlockAfter(blocks));

    struct Step {
        int32_t value;
        std::string sent;
        int32_t on, level;
    } steps[] = {
        {5, "shade=on&shade.param=5", 1, 5}, {-1, "shade=off", 0, 5}, {0, "shade=on&shade.param=0", 1, 0}};
    for (const Step& s : steps) {
        from = d.Mark(), blocks = d.Blocks();
        ASSERT_TRUE(d.o->SetSmartShade(1, s.value));
        int32_t on = -2, level = -2;
        ASSERT_TRUE(d.o->GetSmartShade(1, on, level));
        EXPECT_EQ(std::vector<int32_t>({on, level}), std::vector<int32_t>({s.on, s.level})) << s.value;
        ASSERT_TRUE(d.WaitSent(from, {s.sent})) << kxc_testing::joined(d.Sent(from));
        ASSERT_TRUE(d.WaitBlockAfter(blocks));
    }
    // The camera's state stream agrees with what was stored.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(d.o->record().lock);
        const KXC_CameraInfo& c = d.o->record().cameras[0];
        return c.photometry == 2 && c.shade_on == 1 && c.shade_value == 0;
    }));

    // Smart shade is the 2008 cameras' own.
    Device r3(F::KxR3, "KX-R3");
    ASSERT_NO_FATAL_FAILURE(r3.Open());
    ASSERT_NO_FATAL_FAILURE(r3.Claim());
    from = r3.Mark();
    int32_t on = 0, level = 0;
    EXPECT_FALSE(r3.o->SetSmartShade(1, 5));
    EXPECT_FALSE(r3.o->GetSmartShade(1, on, level));
    EXPECT_TRUE(r3.o->WaitCommandsDone());
    EXPECT_EQ(r3.Sent(from), std::vector<std::string>{});
}

TEST(DeviceOperations, ResetByModelAndFirmware) {
    struct Case {
        F family;
        const char* model;
        const char* firmware;
        bool can;
        const char* sent;  // null: nothing
    } cases[] = {
        {F::KxR3, "KX-R3", "2.01", true, "PlatformReset"},
        {F::KxR3, "R61", "2.01", true, "PlatformReset"},
        {F::Classic, "KX-R5i", "1.2.80", true, "CameraReset"},
        {F::Classic, "KX-R5i", "1.2.70", false, nullptr},
        {F::KxR6, "KX-R6", "2.01", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.firmware);
        camsim::ServerProfile p = kxc_testing::profile_of(c.family, c.model);
        p.firmware = c.firmware;
        Device d(p);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        EXPECT_EQ(d.o->CanResetCamera(), c.can);
        if (!c.can && c.family == F::KxR6) continue;  // not offered; its request form is the platform's
        const size_t from = d.Mark();
        EXPECT_EQ(d.o->ResetCamera(1), c.sent != nullptr);
        const std::vector<std::string> sent = d.Sent(from);
        if (c.sent == nullptr) {
            EXPECT_EQ(sent, std::vector<std::string>{});
        } else {
            ASSERT_EQ(sent.size(), 1u) << kxc_testing::joined(sent);
            EXPECT_NE(sent[0].find(c.sent), std::string::npos) << sent[0];
        }
    }
}

namespace {

// A control window that shows camera 1 of one host and keeps what its
// white-balance and exposure views are handed.
class ViewsWindow : public kxc_testing::QuietWindow {
  public:
    explicit ViewsWindow(std::u16string host) : host_(std::move(host)) {}
    KXC_ControlWindowSnapshot Snapshot() const override { return {true, host_, 1, true}; }
    void HandExposure(const KXC_ExposureValues& v) override {
        std::lock_guard lock(mutex);
        exposures.push_back({v.mode, v.iris, v.shutter, v.gain});
    }
    void HandWhiteBalance(const KXC_WhiteBalanceValues& v) override {
        std::lock_guard lock(mutex);
        balances.push_back({v.white_balance, v.red_gain, v.blue_gain, v.right_held ? 1 : 0});
    }
    // Waits for a hand-over that `pred` accepts.
    bool Got(const std::vector<std::vector<int32_t>>& list,
             const std::function<bool(const std::vector<int32_t>&)>& pred) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return std::any_of(list.begin(), list.end(), pred);
        });
    }
    std::mutex mutex;
    std::vector<std::vector<int32_t>> exposures, balances;

  private:
    std::u16string host_;
};

}  // namespace

TEST(DeviceOperations, TheWindowsViewsGetWhatA2008CameraRestates) {
    const camsim::ServerProfile p = kxc_testing::profile_of(F::KxR6, "KX-R6");
    // The window outlives the session, which hands it values until it ends.
    ViewsWindow window(wide(p.address));
    struct Installed {
        explicit Installed(KXC_ControlWindowIF* w) { KXC_SetControlWindow(w); }
        ~Installed() { KXC_SetControlWindow(nullptr); }
    } installed(&window);
    Device d(p);
    ASSERT_NO_FATAL_FAILURE(d.Open());
    ASSERT_NO_FATAL_FAILURE(d.Claim());
    ASSERT_TRUE(FirstStateBlockRead(d.o));
    ASSERT_TRUE(d.o->SetWhiteBalance(1, 8));
    ASSERT_TRUE(d.o->SetWhiteBalanceGain(1, 100, 200));
    ASSERT_TRUE(d.o->SetExposure(1, 2, -1, 250, -1));
    // Mode, gains and the right held; the shutter-priority mode with its shutter.
    EXPECT_TRUE(window.Got(window.balances, [](const auto& v) {
        return v == std::vector<int32_t>{8, 100, 200, 1};
    }));
    EXPECT_TRUE(window.Got(window.exposures, [](const auto& v) { return v[0] == 2 && v[2] == 250; }));
}
