// The camera control window on the simulator, driven through QTest: what each control sends
// (the simulator's request log), the owner's messages, and the enabled states.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/qt/toolkit/hold_button.h"
#include "nvr/viewer/video/qt/mn_camera_control_window.h"
#include "platform-qt/posted_message.h"

using kxc_testing::wide;

namespace {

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

class ControlWindow : public ::testing::Test {
  protected:
    void SetUp() override { kxc_SetDelayScale(0.05); }
    void TearDown() override {
        window.reset();
        kxc_SetDelayScale(1.0);
    }

    void Open(camsim::ServerProfile profile) {
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        window = std::make_unique<MN_CameraControlWindow>(30, 10, 20, nullptr, &mgr);
        window->SetOwner(owner.receiver.handle());
        window->Show(true);
        window->SetCamera(wide(server->address()), wide(std::to_string(server->port())), 1, QStringLiteral("cam"));
        KXC_CameraObject* o = window->GetSession();
        ASSERT_NE(o, nullptr);
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetControlButton()->isEnabled(); }, kArrivesMs));
    }
    void TakeControl() {
        QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->PadButton(MN_CameraControlWindow::kUp)->isEnabled(); },
                                    kArrivesMs));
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

    KXC_CameraMgr mgr;
    Owner owner;
    std::unique_ptr<camsim::CameraServer> server;
    std::unique_ptr<MN_CameraControlWindow> window;
};

}  // namespace

TEST_F(ControlWindow, PadSendsDirectionsAndStopsAndTheOwnerHearsOfIt) {
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    EXPECT_FALSE(window->PadButton(MN_CameraControlWindow::kUpLeft)->isEnabled());  // without the right
    EXPECT_FALSE(window->OutputRadio(1, true)->isEnabled());
    // Grey on grey; the panorama area's band.
    const QImage grab = window->grab().toImage();
    const QRect area = window->PanoramaArea()->geometry();
    EXPECT_EQ(QColor(grab.pixel(area.center())), QColor(10, 10, 10));
    EXPECT_EQ(QColor(grab.pixel(area.right() + 3, area.bottom() + 3)), QColor(120, 120, 120));
    TakeControl();
    nvr_HoldButton* up_left = window->PadButton(MN_CameraControlWindow::kUpLeft);
    const QPoint centre = up_left->rect().center();

    // The 2008 protocol's continuous move: up-left is pan left and tilt up.
    const std::string go = "pan=left&tilt=up", stop = "pan=stop&tilt=stop";
    size_t from = Mark();
    QTest::mousePress(up_left, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(WaitFor(from, {go})) << kxc_testing::joined(Requests(from));
    // Off the button while held: the stop at once; back on it: the direction again.
    auto drag_to = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, up_left->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(up_left, &move);
    };
    drag_to(centre + QPoint(200, 0));
    ASSERT_TRUE(WaitFor(from, {go, stop})) << kxc_testing::joined(Requests(from));
    drag_to(centre);
    ASSERT_TRUE(WaitFor(from, {go, stop, go})) << kxc_testing::joined(Requests(from));
    QTest::mouseRelease(up_left, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(WaitFor(from, {go, stop, go, stop})) << kxc_testing::joined(Requests(from));
    QTest::qWait(0);
    EXPECT_GE(owner.count(CCW_MSG_USER_OPERATION), 2u);

    // Home: pan 0, tilt 0 and the slider's maximum (the wide end).
    from = Mark();
    nvr_HoldButton* home = window->PadButton(MN_CameraControlWindow::kHome);
    QTest::mousePress(home, Qt::LeftButton, {}, home->rect().center());
    QTest::mouseRelease(home, Qt::LeftButton, {}, home->rect().center());
    const std::string zoom = "zoom=" + std::to_string(window->ZoomSlider()->maximum());
    ASSERT_TRUE(WaitFor(from, {"pan=0&tilt=0&" + zoom})) << kxc_testing::joined(Requests(from));
}

TEST_F(ControlWindow, DayNightOutputsAndPresetsWhileTheSheetIsVisible) {
    Open(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i"));
    TakeControl();
    size_t from = Mark();
    ASSERT_TRUE(window->DayRadio()->isEnabled());
    QTest::mouseClick(window->DayRadio(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor(from, {"night_mode=OFF", "status=OFF"})) << kxc_testing::joined(Requests(from));

    from = Mark();
    ASSERT_TRUE(window->OutputRadio(1, true)->isEnabled());
    QTest::mouseClick(window->OutputRadio(1, true), Qt::LeftButton);
    ASSERT_TRUE(WaitFor(from, {"ExternalIO?output=1--"})) << kxc_testing::joined(Requests(from));

    // With the configuration sheet visible a preset goes to the owner and the camera stays.
    bool sheet = true;
    window->SetConfigSheetVisible([&] { return sheet; });
    ASSERT_GE(window->PresetList()->count(), 2);
    from = Mark();
    owner.got.clear();
    window->PresetList()->activated(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.count(CCW_MSG_PRESET) == 1; }, kArrivesMs));
    EXPECT_EQ(owner.got.back(), (std::pair<uint32_t, int64_t>{CCW_MSG_PRESET, 1}));
    ASSERT_TRUE(window->WaitCommandsDone());
    for (const std::string& r : Requests(from)) EXPECT_EQ(r.find("pan=1000"), std::string::npos) << r;
    EXPECT_EQ(owner.count(CCW_MSG_USER_OPERATION), 1u);
    sheet = false;
    window->PresetList()->activated(1);
    // The second named preset of the profile ("Door" at 1000, -500, 300).
    ASSERT_TRUE(WaitFor(from, {"pan=1000&tilt=-500&zoom=300"}))
        << kxc_testing::joined(Requests(from));
}
