// The camera control window on the simulator: a window bound to camera 1 of a simulated camera
// server, the owner window that records what it is told, and the simulator's request log.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/video/control_window/qt/control_window_pictures.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "platform-qt/posted_message.h"

namespace ccw_testing {

using kxc_testing::wide;

constexpr int kArrivesMs = 60000;

struct Owner {
    platform::qt::MessageReceiver receiver;
    std::vector<std::pair<uint32_t, int64_t>> got;
    Owner() {
        for (uint32_t m : {CCW_MSG_USER_OPERATION, CCW_MSG_COMPENSATION, CCW_MSG_PRESET})
            receiver.on(m, [this](platform::thread::Message& msg) { got.emplace_back(msg.message, int64_t(msg.wparam)); });
    }
    size_t count(uint32_t m) const {
        return size_t(std::count_if(got.begin(), got.end(), [&](const auto& g) { return g.first == m; }));
    }
};

class ControlWindowTest : public ::testing::Test {
  protected:
    ControlWindowTest() { RegisterControlWindowPictures(); }
    // Pauses and repeats at a twentieth of their time; the waits for the camera keep theirs.
    void SetUp() override {
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);
    }
    void TearDown() override {
        window.reset();
        SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
        kxc_SetDelayScale(1.0);
    }

    void Open(camsim::ServerProfile profile) {
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        Bind();
    }
    // A new window bound to camera 1 of the running simulator.
    void Bind() {
        window.reset();
        window = std::make_unique<MN_CameraControlWindow>(30, 10, 20, nullptr, &mgr);
        window->SetOwner(owner.receiver.handle());
        window->Show(true);
        if (main_view) {  // the main view's instance with one tile selected
            SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
            window->SetSelectionCount(1);
        }
        window->SetCamera(wide(server->address()), wide(std::to_string(server->port())), 1, QStringLiteral("cam"),
                           target);
        KXC_CameraObject* o = window->GetSession();
        ASSERT_NE(o, nullptr);
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        if (!o->IsConnected()) {
            ASSERT_EQ(o->Connect(0), 1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetControlButton()->isEnabled(); }, kArrivesMs));
    }
    void TakeControl() {
        QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->PadButton(MN_CameraControlWindow::kHome)->isEnabled(); },
                                    kArrivesMs));
    }
    // Waits until the camera work the window handed to its camera thread is done and the
    // session has sent the settings that work queued.
    bool Settle() {
        return QTest::qWaitFor([&] { return window->CameraWorkPending() == 0; }, kArrivesMs) &&
               window->WaitCommandsDone();
    }
    size_t Mark() { return server->observation().requests().size(); }
    std::vector<std::string> Requests(size_t from) { return kxc_testing::requests_since(*server, from); }
    // Waits until a request from `from` on contains every part, in order; the requests seen.
    bool WaitFor(size_t from, std::vector<std::string> parts) {
        return QTest::qWaitFor(
            [&] {
                size_t k = 0;
                for (const std::string& r : Requests(from))
                    if (k < parts.size() && r.find(parts[k]) != std::string::npos) ++k;
                return k == parts.size();
            },
            kArrivesMs);
    }

    bool main_view = false;  // Open binds the main view's instance instead of a setting dialog's
    Camera* target = nullptr;  // the model's camera Open binds the window to, if any
    KXC_CameraMgr mgr;
    Owner owner;
    std::unique_ptr<camsim::CameraServer> server;
    std::unique_ptr<MN_CameraControlWindow> window;
};

}  // namespace ccw_testing
