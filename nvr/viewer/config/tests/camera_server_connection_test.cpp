// The add dialog's connection test against the simulator: the session's states come as posted
// messages, a connected session fills the working server (multiplexing, cameras, names in both
// languages), refusals give their messages, and the session is closed when the test ends.
#include "nvr/viewer/config/servers/camera_server_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/config/servers/add_camera_server_model.h"
#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/observe.h"
#include "sim/server.h"

using namespace std::chrono_literals;

namespace {

// The messages the connection posts, in order, as "message wparam lparam".
class Posted {
  public:
    CFG_CameraServerConnection::Poster Poster() {
        return [this](int32_t m, int32_t w, int32_t l) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l));
            cv_.notify_all();
        };
    }
    // The first message posted that starts with `prefix` (empty when none came within the bound).
    std::string WaitFor(const std::string& prefix) {
        std::unique_lock lock(mutex_);
        std::string found;
        cv_.wait_for(lock, platform::testing::kArrives, [&] {
            for (const std::string& m : messages_)
                if (m.rfind(prefix, 0) == 0) return !(found = m).empty();
            return false;
        });
        return found;
    }
    std::string WaitConnection() { return WaitFor("5120 "); }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> messages_;
};

using cfg_testing::TwoCameraServer;

// Waits until `done` holds (the session's threads work meanwhile).
template <class Pred>
bool Eventually(Pred done) {
    return cfg_testing::Eventually(done, [] { std::this_thread::sleep_for(10ms); });
}

class CameraServerConnection : public ::testing::Test {
  protected:
    void SetUp() override { kxc_SetDelayScale(0.05); }
    void TearDown() override {
        kxc_SetDelayScale(1.0);
        SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    }
    nvr_ClientSettings settings_;  // the viewer settings the session reads
    KXC_CameraMgr manager_;
};

}  // namespace

TEST_F(CameraServerConnection, AMultiplexedServerFillsTheWorkingServerAndIsClosedAfter) {
    camsim::CameraServer server(TwoCameraServer());
    ASSERT_TRUE(cfg_testing::Started(server));
    const std::u16string port = platform::text::utf8_to_utf16(std::to_string(server.port()));
    Posted posted;
    ConfigSystem config;
    AddCameraServerModel model(config, 1041);
    model.BeginAdd(u"127.0.0.8", port, u"", nullptr);
    {
        CFG_CameraServerConnection connection(posted.Poster(), &manager_);
        ASSERT_TRUE(connection.Start(u"127.0.0.8", port, u"admin", u"admin", 5));
        EXPECT_EQ(GetCameraControlOwner(), NVR_CAMCTRL_OWNER_ADD_CAMERA);
        ASSERT_EQ(posted.WaitConnection(), "5120 0 0");
        KXC_CameraObject* session = connection.GetSession();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->GetPriority(), kCFG_AddDialogPriority);
        const CFG_SessionFacts facts = CFG_ReadSessionFacts(*session);
        EXPECT_TRUE(facts.multiplexed);
        EXPECT_EQ(facts.mask, 0b11u);
        EXPECT_EQ(facts.type, 1);
        model.ApplySessionToServer(facts);
        connection.Stop();
        EXPECT_EQ(GetCameraControlOwner(), NVR_CAMCTRL_OWNER_NONE);
    }
    const auto plan = model.PagePlan();
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].caption, u"Cam 1");
    EXPECT_EQ(plan[1].caption, u"Cam 2");
    EXPECT_EQ(plan[0].name, u"正門");
    EXPECT_EQ(plan[1].name, u"中庭");
    EXPECT_EQ(model.Server().GetCameras()[0]->GetName(), u"Gate");
    // The session was opened, then closed with the test.
    EXPECT_GE(cfg_testing::RequestsNaming(server, "OpenCameraServer"), 1u);
    EXPECT_TRUE(Eventually([&] { return cfg_testing::RequestsNaming(server, "CloseCameraServer") >= 1; }));
}

TEST_F(CameraServerConnection, RefusalsAndLossesGiveTheirMessages) {
    struct Case {
        const char* what;
        camsim::Family family;
        const char* model;
        const char* firmware;
        const char16_t* password;
        bool dropped;
        uint32_t message;
    } cases[] = {
        {"a wrong password", camsim::Family::KxR3, "KX-R31", "2.01", u"wrong", false, 267},
        {"Sony firmware 1.01", camsim::Family::Sony, "SNC-P5", "1.01", u"admin", false, 289},
        {"dropped connections", camsim::Family::KxR3, "KX-R31", "2.01", u"admin", true, 268},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::ServerProfile p = TwoCameraServer();
        p.family = c.family;
        p.model = c.model;
        p.firmware = c.firmware;
        camsim::CameraServer server(p);
        ASSERT_TRUE(cfg_testing::Started(server));
        const std::u16string port = platform::text::utf8_to_utf16(std::to_string(server.port()));
        Posted posted;
        CFG_CameraServerConnection connection(posted.Poster(), &manager_);
        ASSERT_TRUE(connection.Start(u"127.0.0.8", port, u"admin", c.password, 5));
        std::string state = posted.WaitConnection();
        if (c.dropped) {
            // Connected; then the server drops every connection and takes no more.
            ASSERT_EQ(state, "5120 0 0");
            server.suspendListener();
            server.dropConnections();
            state = posted.WaitFor("5120 3");
            ASSERT_FALSE(state.empty()) << ::testing::PrintToString(posted.Messages());
        }
        int32_t status = -1, reason = -1;
        ASSERT_EQ(std::sscanf(state.c_str(), "5120 %d %d", &status, &reason), 2) << state;
        EXPECT_EQ(AddCameraServerModel::ConnectionStatusMessage(status, reason), c.message) << state;
        connection.Stop();
    }
}
