// The camera control window on the simulator, driven through QTest: what each control sends
// (the simulator's request log), the owner's messages, and the enabled states.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/control_window/qt/nvr_panorama_control.h"
#include "nvr/viewer/video/control_window/qt/tile_control_window_link.h"
#include "nvr/viewer/video/tests/qt/control_window_fixture.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"
#include "platform-qt/posted_message.h"

using kxc_testing::wide;

namespace {
using ControlWindow = ccw_testing::ControlWindowTest;
using ccw_testing::kArrivesMs;
}  // namespace

// The pad's forms by protocol: up-left, its stop, and home (pan 0, tilt 0 and the slider's
// maximum, the wide end).
TEST_F(ControlWindow, PadSendsDirectionsAndStopsAndTheOwnerHearsOfIt) {
    struct Case {
        camsim::Family family;
        const char* model;
        std::string go, stop, home;
    };
    for (const Case& c : {Case{camsim::Family::KxR6, "KX-R6", "pan=left&tilt=up", "pan=stop&tilt=stop", "control.cgi"},
                          Case{camsim::Family::Classic, "KX-R5i", "pan_tilt=up_left", "pan_tilt=stop",
                               "OperateCamera?"}}) {
        SCOPED_TRACE(c.model);
        owner.got.clear();
        Open(kxc_testing::profile_of(c.family, c.model));
        EXPECT_FALSE(window->PadButton(MN_CameraControlWindow::kUpLeft)->isEnabled());  // without the right
        EXPECT_FALSE(window->OutputRadio(1, true)->isEnabled());
        if (c.family == camsim::Family::KxR6) {
            // Grey on grey; the panorama area's bands above and below the wide panorama.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->Panorama()->HasPicture(); }, kArrivesMs));
            const QImage grab = window->grab().toImage();
            const QRect area = window->PanoramaArea()->geometry();
            const QRect panorama = window->Panorama()->geometry();
            ASSERT_GT(panorama.top(), area.top() + 2);
            EXPECT_EQ(QColor(grab.pixel(area.center().x(), area.top() + 1)), QColor(10, 10, 10));
            EXPECT_EQ(QColor(grab.pixel(area.center().x(), area.bottom() - 1)), QColor(10, 10, 10));
            EXPECT_EQ(QColor(grab.pixel(area.right() + 3, area.bottom() + 3)), QColor(120, 120, 120));
        }
        TakeControl();
        nvr_HoldButton* up_left = window->PadButton(MN_CameraControlWindow::kUpLeft);
        const QPoint centre = up_left->rect().center();

        size_t from = Mark();
        QTest::mousePress(up_left, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(WaitFor(from, {c.go})) << kxc_testing::joined(Requests(from));
        // Off the button while held: the stop at once; back on it: the direction again.
        auto drag_to = [&](QPoint p) {
            QMouseEvent move(QEvent::MouseMove, p, up_left->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(up_left, &move);
        };
        drag_to(centre + QPoint(200, 0));
        ASSERT_TRUE(WaitFor(from, {c.go, c.stop})) << kxc_testing::joined(Requests(from));
        drag_to(centre);
        ASSERT_TRUE(WaitFor(from, {c.go, c.stop, c.go})) << kxc_testing::joined(Requests(from));
        QTest::mouseRelease(up_left, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(WaitFor(from, {c.go, c.stop, c.go, c.stop})) << kxc_testing::joined(Requests(from));
        QTest::qWait(0);
        EXPECT_GE(owner.count(CCW_MSG_USER_OPERATION), 2u);

        from = Mark();
        nvr_HoldButton* home = window->PadButton(MN_CameraControlWindow::kHome);
        QTest::mousePress(home, Qt::LeftButton, {}, home->rect().center());
        QTest::mouseRelease(home, Qt::LeftButton, {}, home->rect().center());
        const std::string zoom = "zoom=" + std::to_string(window->ZoomSlider()->maximum());
        ASSERT_TRUE(WaitFor(from, {"pan=0&tilt=0&" + zoom})) << kxc_testing::joined(Requests(from));
        const std::vector<std::string> sent = Requests(from);
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& r) {
            return r.find(c.home) != std::string::npos && r.find("pan=0&tilt=0&" + zoom) != std::string::npos;
        })) << kxc_testing::joined(sent);
        window.reset();
        SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
    }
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
    ASSERT_TRUE(Settle());
    for (const std::string& r : Requests(from)) EXPECT_EQ(r.find("pan=1000"), std::string::npos) << r;
    EXPECT_EQ(owner.count(CCW_MSG_USER_OPERATION), 1u);
    sheet = false;
    window->PresetList()->activated(1);
    // The second named preset of the profile ("Door" at 1000, -500, 300).
    ASSERT_TRUE(WaitFor(from, {"pan=1000&tilt=-500&zoom=300"}))
        << kxc_testing::joined(Requests(from));
}

namespace {

size_t CountContaining(const std::vector<std::string>& requests, const std::string& part) {
    return size_t(std::count_if(requests.begin(), requests.end(),
                                [&](const std::string& r) { return r.find(part) != std::string::npos; }));
}

}  // namespace

// Shown, the window is the sessions' control window; with the right held only the short status
// poll runs, and it has the window re-read the white balance only while a one-shot is pending and
// the window is shown.
TEST_F(ControlWindow, TheShortPollRereadsTheWhiteBalanceOnlyWhileAOneShotIsPending) {
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    ASSERT_TRUE(KXC_IsControlWindow(window.get()));
    KXC_ControlWindowSnapshot view = window->Snapshot();
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.target_host, wide(server->address()));
    EXPECT_EQ(view.target_camera, 1);
    EXPECT_FALSE(view.right_held);
    TakeControl();
    EXPECT_TRUE(window->Snapshot().right_held);

    const std::string poll = "NightMode", reread = "GetCameraInfo";
    // Polls that began before the right are over once two more have started.
    auto wait_polls = [&](size_t from, size_t n) {
        return QTest::qWaitFor([&] { return CountContaining(Requests(from), poll) >= n; }, kArrivesMs);
    };
    ASSERT_TRUE(wait_polls(Mark(), 2));
    size_t from = Mark();
    ASSERT_TRUE(wait_polls(from, 3));
    EXPECT_EQ(CountContaining(Requests(from), reread), 0u) << kxc_testing::joined(Requests(from));

    from = Mark();
    window->OneShotWhiteBalance();
    EXPECT_TRUE(window->Snapshot().one_shot_pending);
    ASSERT_TRUE(WaitFor(from, {"wb=one_shot"})) << kxc_testing::joined(Requests(from));
    // The camera still answers one-shot: every poll has the window ask again.
    from = Mark();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountContaining(Requests(from), reread) >= 3; }, kArrivesMs))
        << kxc_testing::joined(Requests(from));
    EXPECT_TRUE(window->IsOneShotPending());

    // The camera settles: the next re-read ends the wait, and the polls stop asking.
    ASSERT_TRUE(window->GetSession()->SetWhiteBalance(1, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Snapshot().one_shot_pending; }, kArrivesMs));
    EXPECT_FALSE(window->IsOneShotPending());
    EXPECT_NE(window->Handed().white_balance.white_balance, 7);
    ASSERT_TRUE(wait_polls(Mark(), 2));  // re-reads already asked for are done by then
    from = Mark();
    ASSERT_TRUE(wait_polls(from, 3));
    EXPECT_EQ(CountContaining(Requests(from), reread), 0u) << kxc_testing::joined(Requests(from));

    // Hidden by Esc, the window hears nothing from the polls: a night mode of its own stays over
    // the polls that follow. Shown again by its command, the polls' night mode reaches it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->IsShown());
    EXPECT_FALSE(window->Snapshot().shown);
    ASSERT_TRUE(wait_polls(Mark(), 2));  // polls that began while it was shown are over
    constexpr int32_t kNoCameraMode = 5;
    window->PostNightMode(kNoCameraMode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Handed().night_mode == kNoCameraMode; }, kArrivesMs));
    ASSERT_TRUE(wait_polls(Mark(), 3));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window->Handed().night_mode, kNoCameraMode);
    window->ToggleShow();
    EXPECT_TRUE(window->Snapshot().shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Handed().night_mode != kNoCameraMode; }, kArrivesMs));
    window.reset();
    EXPECT_EQ(KXC_GetControlWindow(), nullptr);
}

// Hand-overs from a session thread change nothing until the window's own thread takes them; the
// camera's output notice shows the outputs only while the right is held.
TEST_F(ControlWindow, HandOversRunOnTheWindowsThreadAndOutputsFollowTheRight) {
    Open(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i"));
    server->setOutput(1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->OutputRadio(1, true)->isChecked(); }, kArrivesMs));
    EXPECT_FALSE(window->OutputRadio(1, true)->isEnabled());
    TakeControl();
    ASSERT_TRUE(window->OutputRadio(1, true)->isEnabled());

    const bool day = window->DayRadio()->isChecked();
    KXC_CameraInfoEx info{};
    info.shutter_value = 7;
    std::thread session([&] {
        window->PostNightMode(day ? 1 : 0);
        window->UpdateOutputControls(1, false);
        window->HandWhiteBalance({8, 11, 22, false});
        window->HandExposure({3, 4, 5, 6});
        window->PostDirectionSpeeds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        window->PostExposureInfo(info);
    });
    session.join();
    EXPECT_EQ(window->DayRadio()->isChecked(), day);
    EXPECT_TRUE(window->OutputRadio(1, true)->isEnabled());
    EXPECT_EQ(window->Handed().white_balance.red_gain, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Handed().exposure_info.shutter_value == 7; }, kArrivesMs));
    // The camera's own status, polled meanwhile, may show its unchanged mode again afterwards:
    // what counts is that the hand-over reached the radio on the window's thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->DayRadio()->isChecked() == !day; }, kArrivesMs));
    EXPECT_FALSE(window->OutputRadio(1, true)->isEnabled());
    EXPECT_EQ(window->Handed().white_balance.red_gain, 11);
    EXPECT_EQ(window->Handed().exposure.gain, 6);
    EXPECT_EQ(window->Handed().direction_speeds[9], 10);

    // The camera's own output notice, with the right held.
    server->setOutput(1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->OutputRadio(1, false)->isChecked(); }, kArrivesMs));
    EXPECT_TRUE(window->OutputRadio(1, false)->isEnabled());
}

// A compensation value goes to the owner (0x40B) and, unless 0, to the camera; an automatic
// mode tells the owner -1; Manual sends the view's values only once the camera runs Manual.
TEST_F(ControlWindow, CompensationAndExposureModesReachTheOwnerAndTheCamera) {
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    TakeControl();
    QTest::qWait(0);
    owner.got.clear();
    auto compensation = [&](int64_t value) { return std::pair<uint32_t, int64_t>{CCW_MSG_COMPENSATION, value}; };

    size_t from = Mark();
    window->PostCompensation(0);
    window->PostCompensation(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.count(CCW_MSG_COMPENSATION) == 2; }, kArrivesMs));
    EXPECT_EQ(owner.got[0], compensation(0));
    EXPECT_EQ(owner.got[1], compensation(5));
    ASSERT_TRUE(WaitFor(from, {"ae.brightness="})) << kxc_testing::joined(Requests(from));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(CountContaining(Requests(from), "ae.brightness="), 1u) << kxc_testing::joined(Requests(from));

    // An applied mode has the view list the camera's shutter speeds again.
    CMN_CCW_ExposeView* view = window->ExposeView();
    const std::vector<int32_t> speeds = window->GetShutterSpeedList(1);
    ASSERT_GE(speeds.size(), 2u);
    const QString high = QString::fromStdU16String(ccw_ShutterRow(speeds).HighLabel());
    view->SetShutterList({500});
    ASSERT_NE(view->ShutterHigh()->text(), high);

    from = Mark();
    owner.got.clear();
    window->PostExposureMode(3, {3, 4, 250, 6});
    ASSERT_TRUE(WaitFor(from, {"exp=manual"})) << kxc_testing::joined(Requests(from));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShutterHigh()->text() == high; }, kArrivesMs))
        << view->ShutterHigh()->text().toStdString();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(CountContaining(Requests(from), "iris=4"), 0u) << kxc_testing::joined(Requests(from));
    // Once the session knows the camera runs Manual (a notice of the camera's earlier state may
    // still come in between), a second apply sends the values: the mode unchanged, they go as the
    // exposure command's iris, shutter and gain, not as the setting's manual values.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int32_t mode = 0, iris = 0, shutter = 0, gain = 0;
            return window->GetExposure(1, mode, iris, shutter, gain) && mode == 3;
        },
        kArrivesMs));
    window->PostExposureMode(3, {3, 4, 250, 6});
    ASSERT_TRUE(WaitFor(from, {"exp=manual", "iris=4&shutter=250&gain=6"})) << kxc_testing::joined(Requests(from));
    const std::vector<std::string> sent = Requests(from);
    const auto values = std::find_if(sent.begin(), sent.end(), [](const std::string& r) {
        return r.find("iris=4&shutter=250&gain=6") != std::string::npos;
    });
    EXPECT_NE(values->find("/Exposure?"), std::string::npos) << *values;
    EXPECT_EQ(CountContaining(sent, "me.iris"), 0u) << kxc_testing::joined(sent);
    QTest::qWait(0);
    EXPECT_EQ(owner.count(CCW_MSG_COMPENSATION), 0u);

    from = Mark();
    window->PostExposureMode(0, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.count(CCW_MSG_COMPENSATION) == 1; }, kArrivesMs));
    EXPECT_EQ(owner.got.back(), compensation(-1));
    ASSERT_TRUE(WaitFor(from, {"exp=auto"})) << kxc_testing::joined(Requests(from));
}

// With digital zoom (t0 < B < t10) the slider's range gives the digital part ten times its width
// and the yellow marker (its picture's top row) sits at B, where the thumb would be, with or without the
// right; unbound it goes. A refresh gives the slider back its standard height.
TEST_F(ControlWindow, ZoomMarkerSitsAtTheDigitalBoundary) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.cameras[0].zoomTele = 0;  // the simulator's boundary is 10
    profile.cameras[0].zoomWide = 100;
    main_view = true;  // Get Control gives the right back
    Open(std::move(profile));
    QSlider* slider = window->ZoomSlider();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ZoomMarker()->isVisible(); }, kArrivesMs));
    EXPECT_FALSE(slider->isEnabled());  // without the right
    EXPECT_EQ(slider->minimum(), 10 * 0 - 9 * 10);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(window->ZoomMapping().boundary, 10);

    auto marker_at_boundary = [&] {
        const QRect marker = window->ZoomMarker()->geometry();
        const QRect track = slider->geometry();
        EXPECT_EQ(marker.size(), QSize(15, 1));
        // B at (10 - -90) / 190 of the travel from the top, within one thumb of the proportion.
        const double expected = track.top() + track.height() * (10.0 + 90.0) / 190.0;
        EXPECT_NEAR(marker.top(), expected, track.width()) << track.top() << ".." << track.bottom();
        // It shows the top row of its picture, unscaled: amber ends, yellow between; the row below
        // is the slider's again.
        const QImage grab = window->grab().toImage();
        const QImage picture = platform::qt::image(kCcwZoomMarkerPicture).toImage();
        ASSERT_EQ(picture.size(), QSize(15, 100));
        for (int x = 0; x < 15; ++x) {
            EXPECT_EQ(QColor(grab.pixel(marker.left() + x, marker.top())), QColor(picture.pixel(x, 0))) << x;
            EXPECT_EQ(QColor(picture.pixel(x, 0)),
                      x == 0 || x == 14 ? kCcwZoomMarkerEdge : QColor(255, 255, 0))
                << x;
        }
        EXPECT_NE(QColor(grab.pixel(marker.left() + 7, marker.top() + 1)), QColor(255, 255, 0));
    };
    marker_at_boundary();
    TakeControl();
    EXPECT_TRUE(window->ZoomMarker()->isVisible());
    marker_at_boundary();

    // Taller or shorter, the slider is set back to its height, its bottom kept, by the next
    // position notice.
    const QRect standard = slider->geometry();
    for (int height : {standard.height() / 2, standard.height() + 20}) {
        slider->setGeometry(standard.left(), standard.bottom() + 1 - height, standard.width(), height);
        std::thread notice([o = window->GetSession()] { o->PtzCallback(); });
        notice.join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return slider->geometry() == standard; }, kArrivesMs))
            << height << ": " << slider->geometry().top() << ".." << slider->geometry().bottom();
        marker_at_boundary();
    }

    // The right given back leaves the marker; unbound, it goes.
    ASSERT_TRUE(window->GetControlButton()->isEnabled());
    QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slider->isEnabled(); }, kArrivesMs));
    EXPECT_TRUE(window->ZoomMarker()->isVisible());
    window->Unbind();
    EXPECT_FALSE(window->ZoomMarker()->isVisible());
}

// The backlight value belongs to the model's camera the window steers: the compensation chosen
// in the window, a preset's backlight and the tile menu's value are stored there, and a camera
// information notice shows the camera's value in the exposure view's list. A camera the model
// deletes is forgotten.
TEST_F(ControlWindow, TheTargetCameraKeepsTheBacklightValue) {
    auto camera = std::make_unique<Camera>(u"Lobby", u"", 1, nullptr);
    target = camera.get();
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i");
    profile.presets = {{"Gate", 2000, 100, 200, 7, false}, {"Door", 1000, -500, 300, 2, true}};
    Open(std::move(profile));
    EXPECT_EQ(window->GetTargetCamera(), camera.get());
    TakeControl();
    const int32_t kind = KXC_BacklightControlKind(KXC_CameraTypeOfServer(window->GetSession()->record(), true));
    QComboBox* compensation = window->ExposeView()->CompensationList();

    window->PostCompensation(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->GetBacklightState() == 5; }, kArrivesMs));
    QComboBox* presets = window->PresetList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presets->isEnabled(); }, kArrivesMs));
    presets->setCurrentIndex(1);
    emit presets->activated(1);  // "Door", backlight on
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->GetBacklightState() == 6; }, kArrivesMs));
    ASSERT_TRUE(Settle());
    window->SetBacklightCompensation(4);
    EXPECT_EQ(camera->GetBacklightState(), 4);
    EXPECT_EQ(compensation->currentIndex(), ccw_CompensationEntry(kind, 4));

    // Changed elsewhere: the session's camera information notice has the list show it.
    camera->SetBacklightState(6);
    std::thread notice([o = window->GetSession()] { o->CameraInfoCallback(); });
    notice.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return compensation->currentIndex() == ccw_CompensationEntry(kind, 6); },
                                kArrivesMs));
    EXPECT_EQ(window->BacklightValue(), 6);

    camera.reset();
    EXPECT_EQ(window->GetTargetCamera(), nullptr);
    window->SetBacklightCompensation(4);
    EXPECT_EQ(window->BacklightValue(), 4);
}

// What the setting dialogs read and show through the window: the focus value only in manual
// focus; the exposure values only while a camera is bound; the white balance with its gains
// enabled by the right.
TEST_F(ControlWindow, SettingDialogsReadTheFocusValueAndShowExposureAndWhiteBalance) {
    MN_CameraControlWindow unbound(30, 10, 20, nullptr, &mgr);
    unbound.SetExposureControls(3, 5, 250, 7);
    EXPECT_EQ(unbound.ExposeView()->GetIris(), 8);
    EXPECT_EQ(unbound.GetFocusValue(), -1);

    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    CMN_CCW_WBView* wb = window->WBView();
    window->SetWhiteBalanceControls(8, 300, 400);
    EXPECT_EQ(wb->Mode(), 8);
    EXPECT_EQ(wb->Red(), 300);
    EXPECT_EQ(wb->Blue(), 400);
    EXPECT_FALSE(wb->RedSlider()->isEnabled());  // without the right

    TakeControl();
    ASSERT_TRUE(Settle());
    struct FocusCase {
        int32_t mode, value, expected;
    };
    for (const FocusCase& c : {FocusCase{1, 321, 321}, FocusCase{0, 0, -1}, FocusCase{1, 77, 77}}) {
        window->SetFocus(c.mode, c.value);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFocusValue() == c.expected; }, kArrivesMs))
            << c.mode << "/" << c.value << ": " << window->GetFocusValue();
    }

    CMN_CCW_ExposeView* exposure = window->ExposeView();
    const std::vector<int32_t> speeds = window->GetShutterSpeedList(1);
    ASSERT_GE(speeds.size(), 2u);
    window->SetExposureControls(3, 5, speeds[1], 7);
    EXPECT_EQ(exposure->GetExposureMode(), 3);
    EXPECT_EQ(exposure->GetIris(), 5);
    EXPECT_EQ(exposure->GetShutterSpeed(), speeds[1]);
    EXPECT_EQ(exposure->GetGain(), 7);

    window->SetWhiteBalanceControls(8, 500, 600);
    EXPECT_EQ(wb->Red(), 500);
    EXPECT_EQ(wb->Blue(), 600);
    EXPECT_TRUE(wb->RedSlider()->isEnabled());
}

// The session's own focus notice has the focus/speed view show the session's focus mode, also
// while the window is hidden (when the sessions hand it nothing).
TEST_F(ControlWindow, AFocusNoticeShowsTheSessionsFocusMode) {
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    ASSERT_TRUE(Settle());
    window->Show(false);
    const int32_t mode = window->GetFocusMode();
    ASSERT_GE(mode, 0);
    CMN_CCW_FSView* view = window->FSView();
    const int32_t other = mode == 1 ? 0 : 1;
    view->SetFocusMode(other);
    ASSERT_EQ(view->GetFocusMode(), other);
    std::thread notice([o = window->GetSession()] { o->FocusCallback(); });
    notice.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->GetFocusMode() == mode; }, kArrivesMs)) << view->GetFocusMode();
}

// The main view's instance leaves its camera when the selection is not one tile: no session, no
// panorama (the area's grey instead of its dark bands), the selection's title, camera -1, the
// viewer shade list at its first entry and off, every control disabled.
TEST_F(ControlWindow, ASelectionOfNoneSeveralOrNoTileUnbinds) {
    struct Case {
        int32_t count;
        const char* title;
    };
    for (const Case& c :
         {Case{0, "Camera Control - No Cameras Selected"},
          Case{2, "Camera Control - Multiple Cameras Selected"}, Case{1, "Camera Control - "}}) {
        SCOPED_TRACE(c.count);
        window.reset();
        main_view = true;
        Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Panorama()->HasPicture(); }, kArrivesMs));
        window->BindViewerShade(3, [](int32_t) {});
        ASSERT_TRUE(window->ViewerShadeList()->isEnabled());
        TakeControl();
        ASSERT_GT(window->PresetList()->count(), 0);

        window->SetSelectionCount(c.count);
        window->Unbind();
        EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(window->GetSession(), nullptr);
        EXPECT_EQ(window->CameraNumber(), -1);
        EXPECT_FALSE(window->Panorama()->HasPicture());
        EXPECT_EQ(window->ViewerShadeList()->currentIndex(), 0);
        EXPECT_FALSE(window->ViewerShadeList()->isEnabled());
        EXPECT_FALSE(window->GetControlButton()->isEnabled());
        EXPECT_FALSE(window->PadButton(MN_CameraControlWindow::kHome)->isEnabled());
        EXPECT_FALSE(window->ZoomSlider()->isEnabled());
        EXPECT_EQ(window->PresetList()->count(), 0);
        EXPECT_FALSE(window->PresetList()->isEnabled());
        // Work still on its way when it left brings nothing back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->CameraWorkPending() == 0; }, kArrivesMs));
        QTest::qWait(0);
        EXPECT_FALSE(window->Panorama()->HasPicture());
        const QImage grab = window->grab().toImage();
        const QRect area = window->PanoramaArea()->geometry();
        EXPECT_EQ(QColor(grab.pixel(area.center().x(), area.top() + 1)), QColor(80, 80, 80));
    }
}

// A session lost while the right is held takes the presets with the other controls.
TEST_F(ControlWindow, ASessionLostWhileHeldEmptiesThePresetList) {
    Open(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i"));
    TakeControl();
    ASSERT_GE(window->PresetList()->count(), 2);
    ASSERT_TRUE(window->PresetList()->isEnabled());
    window->ConnectionCallback(2, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->SessionConnected(); }, kArrivesMs));
    EXPECT_EQ(window->PresetList()->count(), 0);
    EXPECT_FALSE(window->PresetList()->isEnabled());
    EXPECT_FALSE(window->PadButton(MN_CameraControlWindow::kHome)->isEnabled());
    EXPECT_FALSE(window->DayRadio()->isEnabled());
}

// A lost session puts a type-15 camera's stretched zoom range back to the plain one (the
// telephoto and wide limits); the next connection stretches it again.
TEST_F(ControlWindow, ALostSessionPutsTheStretchedZoomRangeBack) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.cameras[0].zoomTele = 0;  // the simulator's boundary is 10
    profile.cameras[0].zoomWide = 100;
    Open(std::move(profile));
    QSlider* slider = window->ZoomSlider();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->minimum() == 10 * 0 - 9 * 10; }, kArrivesMs));
    ASSERT_TRUE(Settle());
    for (int32_t status : {1, 2, 3}) {
        window->ConnectionCallback(0, 0);  // as the session's thread reports it
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->SessionConnected() && slider->minimum() == -90; }, kArrivesMs))
            << status;
        ASSERT_TRUE(Settle());
        window->ConnectionCallback(status, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->SessionConnected(); }, kArrivesMs)) << status;
        EXPECT_EQ(slider->minimum(), 0) << status;
        EXPECT_EQ(slider->maximum(), 100) << status;
        EXPECT_FALSE(slider->isEnabled()) << status;
    }
}

// A tile of the window's camera on an offscreen slate: what its menu changes shows in the window
// at once (an output's radios, the exposure compensation list, the hidden viewer shade list), and
// the camera gets the output; a tile of no camera of the window's session changes nothing there.
TEST_F(ControlWindow, FollowsWhatTheTileMenuChanges) {
    Open(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i"));
    // The models and positions outlive the host, whose tiles use them until they go.
    CameraServer model(u"cam", wide(server->address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
    model.SetPort(wide(std::to_string(server->port())));
    model.SetUser(u"admin");
    model.SetPassword(u"admin");
    Camera camera(u"Lobby", u"", 1, &model);
    IoPointPosition position(IoPointer{}, 0, 0, 320, 257), elsewhere(IoPointer{}, 0, 260, 320, 257);
    QtTileHost host;
    TileSlateWindow slate(&host);
    slate.resize(400, 600);
    slate.show();
    VideoInputIcon* tile = host.Place(new VideoInputIcon(&host, &position, &camera, &mgr));
    VideoInputIcon* other = host.Place(new VideoInputIcon(&host, &elsewhere, nullptr, &mgr));
    VideoTileWindows hooks;
    LinkControlWindow(hooks, window.get());
    VideoInputIcon::SetWindows(hooks);
    struct Unhook {
        ~Unhook() { VideoInputIcon::SetWindows({}); }
    } unhook;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->GetState() == kTileLive; }, kArrivesMs));
    tile->OnMenuCommand(kCmdGetControl);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->IsControlHeld(); }, kArrivesMs));
    ASSERT_TRUE(ControlWindowFollows(*window, *tile, true));
    EXPECT_FALSE(ControlWindowFollows(*window, *other, false));

    // Output 1 on, then off: the radios at once, the camera's output after them.
    tile->OnMenuCommand(kCmdOutputFirst);
    EXPECT_TRUE(window->OutputRadio(1, true)->isChecked());
    EXPECT_FALSE(window->OutputRadio(1, false)->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->output(1); }, kArrivesMs));
    tile->OnMenuCommand(kCmdOutputFirst + 1);
    EXPECT_TRUE(window->OutputRadio(1, false)->isChecked());
    EXPECT_FALSE(window->OutputRadio(1, true)->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server->output(1); }, kArrivesMs));

    // Exposure "Low" (level 5 of a four-level camera): the list's third entry.
    QComboBox* compensation = window->ExposeView()->CompensationList();
    ASSERT_EQ(compensation->count(), 5);
    tile->OnMenuCommand(kCmdExposureFirst + 4);
    EXPECT_EQ(compensation->currentText(), QStringLiteral("Low"));

    // Viewer shade "High": the tile's level and the window's mirror of it, which stays hidden.
    tile->OnMenuCommand(kCmdShadeFirst + 3);
    EXPECT_EQ(tile->GetBlcLevel(), 3);
    EXPECT_EQ(window->ViewerShadeList()->currentIndex(), 3);
    EXPECT_EQ(window->ViewerShadeList()->currentText(), QStringLiteral("High"));
    EXPECT_FALSE(window->ViewerShadeList()->isVisible());
    EXPECT_FALSE(window->ViewerShadeList()->isEnabled());

    // The other tile reaches nothing of the window.
    hooks.shade_changed(other, 1);
    hooks.output_changed(other, 1, true);
    hooks.backlight_changed(other, 6);
    EXPECT_EQ(window->ViewerShadeList()->currentIndex(), 3);
    EXPECT_TRUE(window->OutputRadio(1, false)->isChecked());
    EXPECT_EQ(compensation->currentText(), QStringLiteral("Low"));

    // "Camera Control" shows and hides the window, and the menu's check mark follows it.
    ASSERT_TRUE(window->IsShown());
    EXPECT_TRUE(tile->MenuFacts(true).control_window_shown);
    tile->OnMenuCommand(kCmdCameraControl);
    EXPECT_FALSE(window->IsShown());
    EXPECT_FALSE(tile->MenuFacts(true).control_window_shown);
    // Gone, the window is asked nothing.
    window.reset();
    tile->OnMenuCommand(kCmdShadeFirst);
    tile->OnMenuCommand(kCmdCameraControl);
    EXPECT_FALSE(tile->MenuFacts(true).control_window_shown);
}

// The list holds the named presets in the order the camera lists them (its slots), whatever
// their numbers; a choice moves to that preset, and the exposure view's compensation entry
// follows that preset's backlight.
TEST_F(ControlWindow, PresetsOutOfNumberOrderMoveToTheChosenOneWithItsBacklight) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i");
    profile.presets = {{"Gate", 2000, 100, 200, 7, false}, {"Door", 1000, -500, 300, 2, true},
                       {"Hall", -1500, 0, 400, 4, false}};
    Open(std::move(profile));
    TakeControl();
    QComboBox* list = window->PresetList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isEnabled(); }, kArrivesMs));
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), QStringLiteral("Gate"));
    EXPECT_EQ(list->itemText(1), QStringLiteral("Door"));
    EXPECT_EQ(list->itemText(2), QStringLiteral("Hall"));

    const int32_t kind = KXC_BacklightControlKind(KXC_CameraTypeOfServer(window->GetSession()->record(), true));
    const int on = ccw_CompensationEntry(kind, 6), off = ccw_CompensationEntry(kind, 4);
    ASSERT_NE(on, off);
    QComboBox* compensation = window->ExposeView()->CompensationList();
    struct Case {
        int index;
        std::string move;
        int entry;
    };
    for (const Case& c : {Case{1, "pan=1000&tilt=-500&zoom=300", on}, Case{2, "pan=-1500&tilt=0&zoom=400", off},
                          Case{1, "pan=1000&tilt=-500&zoom=300", on}}) {
        const size_t from = Mark();
        list->setCurrentIndex(c.index);
        emit list->activated(c.index);
        ASSERT_TRUE(WaitFor(from, {c.move})) << kxc_testing::joined(Requests(from));
        ASSERT_TRUE(QTest::qWaitFor([&] { return compensation->currentIndex() == c.entry; }, kArrivesMs))
            << c.index << ": " << compensation->currentIndex();
    }
}

// The preset names come in the viewer's language: the camera's Japanese names under 1041.
TEST_F(ControlWindow, PresetNamesAreListedInTheViewersLanguage) {
    struct Case {
        uint32_t language;
        QString second;
    };
    for (const Case& c : {Case{1033, QStringLiteral("Door")}, Case{1041, QString::fromUtf8("門")}}) {
        SCOPED_TRACE(c.language);
        window.reset();
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i");
        profile.presets = {{"Home", 0, 0, 100}, {"Door", 1000, -500, 300, 0, false, "門"}};
        Open(std::move(profile));
        window->SetUiLanguage(c.language);
        TakeControl();  // the grant lists the presets again
        QComboBox* list = window->PresetList();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isEnabled() && list->count() == 2; }, kArrivesMs));
        EXPECT_EQ(list->itemText(0), QStringLiteral("Home"));
        EXPECT_EQ(list->itemText(1), c.second);
    }
}

// The session's night mode notice (0x605) shows the camera's mode; the radios are offered only
// with the right held and a server that has night mode; the white balance view is off at night.
TEST_F(ControlWindow, NightModeNoticesShowTheModeAndOfferItOnlyWithTheRight) {
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    const int32_t camera_mode = window->GetSession()->GetNightMode(1);
    ASSERT_TRUE(camera_mode == 0 || camera_mode == 1) << camera_mode;
    QRadioButton* shown = camera_mode == 0 ? window->DayRadio() : window->NightRadio();
    window->PostNightMode(camera_mode);  // what the camera has, as the poll also says
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->Handed().night_mode == camera_mode && shown->isChecked(); }, kArrivesMs));
    EXPECT_FALSE(shown->isEnabled());
    TakeControl();
    window->PostNightMode(camera_mode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isEnabled() && shown->isChecked(); }, kArrivesMs));

    struct Case {
        int32_t state;
        bool supported;
        bool day, night, offered, white_balance;
    };
    QComboBox* white_balance = window->WBView()->ModeList();
    for (const Case& c :
         {Case{0, true, true, false, true, true}, Case{1, true, false, true, true, false},
          Case{3, true, false, false, false, true}, Case{0, false, false, false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.state << (c.supported ? " supported" : " unsupported"));
        window->SetNightModeSupported(c.supported);
        window->UpdateNightModeControls(c.state);
        EXPECT_EQ(window->DayRadio()->isChecked(), c.day);
        EXPECT_EQ(window->NightRadio()->isChecked(), c.night);
        EXPECT_EQ(window->DayRadio()->isEnabled(), c.offered);
        EXPECT_EQ(window->NightRadio()->isEnabled(), c.offered);
        EXPECT_EQ(white_balance->isEnabled(), c.white_balance);
    }
}

// A position notice re-reads the position; with the right held it sets the pan/tilt speed class
// the focus/speed view shows again (the camera's speeds follow its view angle), without it
// nothing is sent. Either way the view shows the camera's focus mode.
TEST_F(ControlWindow, APositionNoticeSetsTheSpeedClassAgainOnlyWithTheRight) {
    main_view = true;  // Get Control also gives the right back
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    TakeControl();
    window->ShowView(1, true);
    CMN_CCW_FSView* view = window->FSView();
    QRadioButton* slow = view->PanTiltSpeedRadio(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow->isEnabled(); }, kArrivesMs));
    QTest::mouseClick(slow, Qt::LeftButton, {}, QPoint(6, slow->height() / 2));
    ASSERT_EQ(view->GetPanTiltSpeedMode(), 2);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        if (!held) {
            QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window->HasControl(); }, kArrivesMs));
        }
        ASSERT_TRUE(Settle());
        const int32_t focus = window->GetFocusMode();
        ASSERT_GE(focus, 0);
        view->SetFocusMode(focus == 3 ? 0 : 3);  // not what the camera has
        const size_t from = Mark();
        window->PtzCallback();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->GetFocusMode() == (focus == 4 ? 1 : focus); }, kArrivesMs))
            << view->GetFocusMode() << " " << focus;
        if (held) {
            ASSERT_TRUE(WaitFor(from, {"SetPTZSpeed"})) << kxc_testing::joined(Requests(from));
        } else {
            ASSERT_TRUE(Settle());
            EXPECT_EQ(CountContaining(Requests(from), "SetPTZSpeed"), 0u)
                << kxc_testing::joined(Requests(from));
        }
    }
}

// A window bound while the camera's session holds the right already (another client of the
// camera, as its tile, asked for it) shows the right as held from the start, and its Get Control
// then gives it back: the button acts as it shows, never asking for a right it shows as free
// nor giving back one it does not show.
TEST_F(ControlWindow, AWindowBoundWhileTheRightIsHeldShowsItAndItsButtonGivesItBack) {
    main_view = true;
    Open(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    TakeControl();
    MN_CameraControlWindow second(30, 10, 20, nullptr, &mgr);
    second.Show(true);
    second.SetSelectionCount(1);
    second.SetCamera(wide(server->address()), wide(std::to_string(server->port())), 1, QStringLiteral("cam"),
                     nullptr);
    ASSERT_TRUE(second.HasControl());
    EXPECT_TRUE(second.PadButton(MN_CameraControlWindow::kHome)->isEnabled());
    const size_t from = Mark();
    QTest::mouseClick(second.GetControlButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.HasControl(); }, kArrivesMs));
    EXPECT_TRUE(WaitFor(from, {"yield.cgi"}));
    second.Unbind();
}

// The close box hides the window as the operator's choice; the close the program's quit sends
// every window keeps it recorded as shown, so it comes back at the next start.
TEST(ControlWindowClose, TheProgramsCloseKeepsTheWindowRecordedAsShown) {
    RegisterControlWindowPictures();
    KXC_CameraMgr mgr;
    MN_CameraControlWindow window(30, 10, 20, nullptr, &mgr);
    window.Show(true);
    window.close();
    EXPECT_FALSE(window.IsShown());
    window.Show(true);
    window.SetProgramClosing();
    // The close is taken (a refused one would stop the program's quit), the record kept.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.IsShown());
}

// Get Control on a camera server of two cameras, as the operator presses it: the right comes, a
// second press gives it back (the camera tells so by its notice) and the window shows that, and
// the next press asks for the right again and gets it.
TEST_F(ControlWindow, GetControlTakesGivesBackAndTakesAgainWithEachPress) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R5i");
    profile.cameras.assign(2, camsim::CameraProfile{});
    profile.multiCamera = true;
    main_view = true;
    Open(std::move(profile));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TakeControl();
        EXPECT_TRUE(window->HasControl());
        const size_t from = Mark();
        QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor(from, {"ReleaseCameraControl"})) << kxc_testing::joined(Requests(from));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->HasControl(); }, kArrivesMs));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !window->PadButton(MN_CameraControlWindow::kHome)->isEnabled(); }, kArrivesMs));
        EXPECT_TRUE(window->GetControlButton()->isEnabled());
    }
}
