// The camera control window's tabs, child views and panorama on the simulator's KX-R6 (the 2008
// protocol, camera type 15): what each view's controls send, the owner's messages, the window's
// height with each view, and the panorama's picture, frame and clicks by region and colour.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"
#include "nvr/viewer/video/control_window/qt/nvr_panorama_control.h"
#include "nvr/viewer/video/tests/qt/control_window_fixture.h"
#include "platform-qt/fonts.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using ccw_testing::kArrivesMs;

class ControlWindowViews : public ccw_testing::ControlWindowTest {
  protected:
    // Waits a fifth as long as the product: the control right (held 30 s, renewed by use) then
    // lasts 6 s between uses, longer than any step here on a loaded machine.
    // The waits for the camera keep their time.
    void SetUp() override {
        kxc_SetDelayScale(0.2);
        kxc_SetBoundScale(1.0);
    }
    void OpenR6(int zoom_tele = 0, int zoom_wide = 100) {
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
        profile.cameras[0].zoomTele = zoom_tele;
        profile.cameras[0].zoomWide = zoom_wide;
        Open(std::move(profile));
    }
    // Clicks the tab of a view kind and waits for the queued work it started.
    void ClickTab(int32_t kind) {
        QTest::mouseClick(window->TabButton(kind), Qt::LeftButton);
        QTest::qWait(0);
    }
    static void Choose(QComboBox* list, const QString& text) {
        const int index = list->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    std::string Log(size_t from) { return kxc_testing::joined(Requests(from)); }
};

QColor At(const QImage& image, QPoint p) { return QColor(image.pixel(p)); }

// A radio button takes clicks on its indicator and text only.
void ClickRadio(QRadioButton* radio) { QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2)); }

// A picture button's face in a grab of its window: inside the bevel, clear of the caption.
QColor FaceOf(const QImage& grab, const QWidget* button) {
    return At(grab, button->geometry().topLeft() + QPoint(3, 3));
}

}  // namespace

// A tab shows its view below the tab row and the window ends with it; the same tab again hides
// it, another replaces it. Views are grey on grey.
TEST_F(ControlWindowViews, TabsToggleTheirViewsAndTheWindowFollows) {
    OpenR6();
    const int bare = window->height();
    const int tab_bottom = window->TabButton(3)->geometry().bottom() + 1;
    EXPECT_EQ(bare, tab_bottom + 3);
    EXPECT_EQ(window->ViewKind(), 0);

    struct Case {
        int32_t kind;
        CMN_CCW_ChildView* (*view)(MN_CameraControlWindow&);
    };
    const Case cases[] = {
        {3, [](MN_CameraControlWindow& w) -> CMN_CCW_ChildView* { return w.ExposeView(); }},
        {2, [](MN_CameraControlWindow& w) -> CMN_CCW_ChildView* { return w.WBView(); }},
        {4, [](MN_CameraControlWindow& w) -> CMN_CCW_ChildView* { return w.ShadeView(); }},
        {1, [](MN_CameraControlWindow& w) -> CMN_CCW_ChildView* { return w.FSView(); }},
    };
    for (const Case& c : cases) {
        ClickTab(c.kind);
        CMN_CCW_ChildView* view = c.view(*window);
        EXPECT_EQ(window->ViewKind(), c.kind);
        EXPECT_EQ(window->CurrentView(), view);
        EXPECT_TRUE(view->isVisible());
        EXPECT_TRUE(window->TabButton(c.kind)->isChecked());
        EXPECT_EQ(view->geometry().top(), tab_bottom);
        EXPECT_EQ(window->height(), tab_bottom + view->height()) << c.kind;
        const QImage grab = window->grab().toImage();
        EXPECT_EQ(At(grab, view->geometry().bottomRight() - QPoint(2, 2)), QColor(120, 120, 120)) << c.kind;
        // The pressed tab in its own face, the others released.
        for (int32_t kind = 1; kind <= 4; ++kind)
            EXPECT_EQ(FaceOf(grab, window->TabButton(kind)),
                      kind == c.kind ? kCcwTabFacePressed : kCcwButtonFace)
                << c.kind << " " << kind;
    }
    ClickTab(1);  // the shown view's tab again
    EXPECT_EQ(window->ViewKind(), 0);
    EXPECT_EQ(window->CurrentView(), nullptr);
    EXPECT_FALSE(window->FSView()->isVisible());
    EXPECT_EQ(window->height(), bare);
    const QImage grab = window->grab().toImage();
    for (int32_t kind = 1; kind <= 4; ++kind) {
        EXPECT_FALSE(window->TabButton(kind)->isChecked());
        EXPECT_EQ(FaceOf(grab, window->TabButton(kind)), kCcwButtonFace) << kind;
    }
}

// Exposure on camera type 15: switching to Manual sends the mode alone (the camera keeps its
// values), a second apply sends the view's; shutter priority is "tv"; the compensation list's
// entries send their values (on/off: 0, 4 and 6); Spot metering.
TEST_F(ControlWindowViews, ExposureViewSendsModesValuesCompensationAndMetering) {
    OpenR6();
    TakeControl();
    ClickTab(3);
    CMN_CCW_ExposeView* view = window->ExposeView();
    // The newer protocol's extended list, filled once the camera's exposure has been read.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->ModeList()->isEnabled() && view->ModeList()->count() == 4; }, kArrivesMs))
        << view->ModeList()->count();

    size_t from = Mark();
    Choose(view->ModeList(), QStringLiteral("Manual"));
    ASSERT_TRUE(WaitFor(from, {"exp=manual"})) << Log(from);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Log(from).find("&iris="), std::string::npos) << Log(from);
    ASSERT_TRUE(view->IrisSlider()->isEnabled());

    // Once the session knows the camera runs Manual, an apply sends the view's values. (A poll
    // answered before the switch may still show the older mode for a moment: wait for both.)
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int32_t mode = -1, iris = 0, shutter = 0, gain = 0;
            return window->GetExposure(1, mode, iris, shutter, gain) && mode == 3 && view->GetExposureMode() == 3 &&
                   view->IrisSlider()->isEnabled();
        },
        kArrivesMs));
    from = Mark();
    view->IrisSlider()->setValue(view->IrisSlider()->minimum() + 1);
    emit view->IrisSlider()->sliderReleased();
    const std::string values = "iris=" + std::to_string(view->GetIris()) + "&shutter=" +
                               std::to_string(view->GetShutterSpeed()) + "&gain=" + std::to_string(view->GetGain());
    ASSERT_TRUE(WaitFor(from, {values})) << values << "\n" << Log(from);

    from = Mark();
    Choose(view->ModeList(), QStringLiteral("Auto (shutter priority)"));
    ASSERT_TRUE(WaitFor(from, {"exp=tv"})) << Log(from);

    // An automatic mode tells the owner that no compensation value applies (-1).
    owner.got.clear();
    Choose(view->ModeList(), QStringLiteral("Auto"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.count(CCW_MSG_COMPENSATION) == 1; }, kArrivesMs));
    EXPECT_EQ(owner.got.back(), (std::pair<uint32_t, int64_t>{CCW_MSG_COMPENSATION, -1}));
    ASSERT_TRUE(view->CompensationList()->isEnabled());
    // This camera's seven brightness levels, then the on/off list of three entries.
    ASSERT_EQ(view->CompensationList()->count(), 8);
    owner.got.clear();
    auto choose_entries = [&](std::initializer_list<int> entries) {
        for (int entry : entries) {
            view->CompensationList()->setCurrentIndex(entry);
            emit view->CompensationList()->activated(entry);
        }
    };
    choose_entries({5});
    view->FillCompensationList(2, 6);
    EXPECT_EQ(view->CompensationList()->count(), 3);
    EXPECT_EQ(view->CompensationList()->currentIndex(), 2);
    choose_entries({1, 2, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.count(CCW_MSG_COMPENSATION) == 4; }, kArrivesMs));
    const std::vector<std::pair<uint32_t, int64_t>> expected = {
        {CCW_MSG_COMPENSATION, 5}, {CCW_MSG_COMPENSATION, 4}, {CCW_MSG_COMPENSATION, 6}, {CCW_MSG_COMPENSATION, 0}};
    EXPECT_EQ(owner.got, expected);

    from = Mark();
    ASSERT_TRUE(view->MeteringRadio(2)->isEnabled());
    ClickRadio(view->MeteringRadio(2));
    ASSERT_TRUE(WaitFor(from, {"ae.photometry=spot"})) << Log(from);
    // A poll answered before the camera took it may show the older mode a moment: wait for Spot.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->GetMeteringMode() == 2; }, kArrivesMs)) << view->GetMeteringMode();
}

// The shutter row of lists of none, one and several entries (the ends' labels, the row's use).
TEST_F(ControlWindowViews, ShutterRowEnds) {
    OpenR6();
    TakeControl();
    ClickTab(3);
    CMN_CCW_ExposeView* view = window->ExposeView();
    Choose(view->ModeList(), QStringLiteral("Manual"));
    struct Case {
        std::vector<int32_t> list;
        QString low, high;
        int max;
        bool usable;
    };
    const Case cases[] = {
        {{0}, "", "", 0, false},
        {{60, 0}, "1/60", "1/60", 0, true},
        {{30, 60, 250, 0}, "1/30", "1/250", 2, true},
    };
    for (const Case& c : cases) {
        view->SetShutterList(c.list);
        view->Update(true, true, true, true);
        EXPECT_EQ(view->ShutterLow()->text(), c.low);
        EXPECT_EQ(view->ShutterHigh()->text(), c.high);
        EXPECT_EQ(view->ShutterSlider()->maximum(), c.max);
        EXPECT_EQ(view->ShutterSlider()->isEnabled(), c.usable) << c.list.size();
    }
    // End goes to the last entry, as a drag does.
    view->ShutterSlider()->setFocus();
    QTest::keyClick(view->ShutterSlider(), Qt::Key_End);
    EXPECT_EQ(view->GetShutterSpeed(), 250);
}

// Focus: Far and Near move while held and stop on release, also by Enter or when turned off
// while held; One Shot AF in Manual; the speed radios set the camera's speeds.
TEST_F(ControlWindowViews, FocusAndSpeedViewSendsFocusMovesAndSpeeds) {
    // The product's waits: a focus setting waits at most its bound for the session's setting
    // slot, which a loaded machine may keep busy past a shortened bound.
    kxc_SetDelayScale(1.0);
    OpenR6();
    TakeControl();
    ClickTab(1);
    CMN_CCW_FSView* view = window->FSView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FocusRadio(3)->isEnabled(); }, kArrivesMs));
    EXPECT_FALSE(view->FocusRadio(1)->isEnabled());  // no "Auto (for domes)" for this type
    ClickRadio(view->FocusRadio(3));
    ASSERT_TRUE(view->FocusButton(CMN_CCW_FSView::kFar)->isEnabled());
    ASSERT_TRUE(view->OneShotAf()->isEnabled());
    // Until the session knows of Manual, a notice read before may still show the older mode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFocusMode() == 1 && view->GetFocusMode() == 1; }, kArrivesMs))
        << window->GetFocusMode() << " " << view->GetFocusMode() << "\n" << Log(0);

    size_t from = Mark();
    nvr_HoldButton* far = view->FocusButton(CMN_CCW_FSView::kFar);
    const bool far_enabled = far->isEnabled();
    QTest::mousePress(far, Qt::LeftButton, {}, far->rect().center());
    ASSERT_TRUE(WaitFor(from, {"focus=far"})) << "Far enabled " << far_enabled << ", right " << window->HasControl()
                                              << "\n" << Log(0);
    QTest::mouseRelease(far, Qt::LeftButton, {}, far->rect().center());
    ASSERT_TRUE(WaitFor(from, {"focus=far", "focus=stop"})) << Log(from);

    from = Mark();
    nvr_HoldButton* near = view->FocusButton(CMN_CCW_FSView::kNear);
    QTest::mousePress(near, Qt::LeftButton, {}, near->rect().center());
    ASSERT_TRUE(WaitFor(from, {"focus=near"})) << Log(from);
    QTest::keyRelease(near, Qt::Key_Return);
    ASSERT_TRUE(WaitFor(from, {"focus=near", "focus=stop"})) << Log(from);
    QTest::mouseRelease(near, Qt::LeftButton, {}, near->rect().center());

    from = Mark();
    QTest::mousePress(view->OneShotAf(), Qt::LeftButton, {}, view->OneShotAf()->rect().center());
    QTest::mouseRelease(view->OneShotAf(), Qt::LeftButton, {}, view->OneShotAf()->rect().center());
    ASSERT_TRUE(WaitFor(from, {"focus=one_shot"})) << Log(from);

    from = Mark();
    ClickRadio(view->PanTiltSpeedRadio(2));
    ASSERT_TRUE(WaitFor(from, {"SetPTZSpeed"})) << Log(from);
    EXPECT_EQ(view->GetPanTiltSpeedMode(), 2);

    // A held Far turned off (as when the right goes) gets no release of its own: it lets go.
    from = Mark();
    QTest::mousePress(far, Qt::LeftButton, {}, far->rect().center());
    ASSERT_TRUE(WaitFor(from, {"focus=far"})) << Log(from);
    view->EnableFocusSection(false);
    EXPECT_FALSE(far->isDown());
    ASSERT_TRUE(WaitFor(from, {"focus=far", "focus=stop"})) << Log(from);
}

// A speed radio sets the pan speed relative to the zoom (fast 2z, normal z, slow z/2; tilt three
// quarters of it), which the 2008 protocol snaps to 2500 or 5000 between those two.
TEST_F(ControlWindowViews, PanTiltSpeedRadiosSendTheSnappedSpeeds) {
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.cameras[0].zoomTele = 0;
    profile.cameras[0].zoomWide = 10000;
    profile.cameras[0].zoom = 3000;
    Open(std::move(profile));
    TakeControl();
    ClickTab(1);
    CMN_CCW_FSView* view = window->FSView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PanTiltSpeedRadio(0)->isEnabled(); }, kArrivesMs));
    int32_t camera = 0, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    ASSERT_TRUE(window->GetSession()->GetPtzPosition(camera, pan, tilt, zoom, backlight));
    ASSERT_EQ(zoom, 3000);
    struct Case {
        int radio;
        std::string sent;  // pan 2z, z or z/2 and tilt 3/4 of it, snapped
    };
    for (const Case& c : {Case{0, "&pan=6000&tilt=5000"}, Case{1, "&pan=2500&tilt=2250"},
                          Case{2, "&pan=1500&tilt=1125"}, Case{0, "&pan=6000&tilt=5000"}}) {
        // The grant and position notices also set the class shown: those go out first.
        ASSERT_TRUE(Settle());
        const size_t from = Mark();
        ClickRadio(view->PanTiltSpeedRadio(c.radio));
        EXPECT_EQ(view->GetPanTiltSpeedMode(), c.radio);
        ASSERT_TRUE(WaitFor(from, {"&mode=direction" + c.sent})) << c.radio << ": " << Log(from);
    }
}

// Enter closes nothing, in the window or in a view; Esc hides the window, from either.
TEST_F(ControlWindowViews, EscHidesTheWindowAndEnterDoesNothing) {
    OpenR6();
    ClickTab(3);
    QWidget* view = window->ExposeView();
    ASSERT_TRUE(view->isVisible());
    struct Case {
        QWidget* target;
        Qt::Key key;
        bool shown_after;
    };
    for (const Case& c : {Case{window.get(), Qt::Key_Return, true}, Case{window.get(), Qt::Key_Enter, true},
                          Case{view, Qt::Key_Return, true}, Case{window.get(), Qt::Key_Escape, false},
                          Case{view, Qt::Key_Escape, false}}) {
        window->Show(true);
        ASSERT_TRUE(window->isVisible());
        QTest::keyClick(c.target, c.key);
        QTest::qWait(0);
        EXPECT_EQ(window->IsShown(), c.shown_after) << c.key;
        EXPECT_EQ(window->isVisible(), c.shown_after) << c.key;
    }
}

// A window bound anew shows the speeds the camera has (here the slowest zoom another window
// chose); the right granted keeps them, as the window sends only what it knows.
TEST_F(ControlWindowViews, SpeedRadiosFollowTheCameraAndAGrantKeepsItsSpeeds) {
    main_view = true;  // Get Control also gives the right back
    OpenR6();
    TakeControl();
    ClickTab(1);
    size_t from = Mark();
    ClickRadio(window->FSView()->ZoomSpeedRadio(1));
    ASSERT_TRUE(WaitFor(from, {"zoom=0"})) << Log(from);
    ASSERT_TRUE(Settle());
    KXC_CameraObject* o = window->GetSession();
    ASSERT_TRUE(o->IsZoomSpeedMinimum(1, true)) << Log(0);
    QTest::mouseClick(window->GetControlButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->HasControl(); }, kArrivesMs));
    ASSERT_TRUE(Settle());

    Bind();
    o = window->GetSession();
    const int32_t pan_tilt = o->GetPanTiltSpeedLevel(1, true);
    CMN_CCW_FSView* view = window->FSView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ZoomSpeedRadio(1)->isChecked(); }, kArrivesMs));
    EXPECT_TRUE(view->PanTiltSpeedRadio(pan_tilt)->isChecked()) << pan_tilt;
    from = Mark();
    TakeControl();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(o->IsZoomSpeedMinimum(1, true)) << Log(from);
    EXPECT_TRUE(view->ZoomSpeedRadio(1)->isChecked());
}

// White balance: Manual shows the camera's gains read back; the sliders send "R-B"; One Shot
// goes to the camera; Night mode turns the view off.
TEST_F(ControlWindowViews, WhiteBalanceViewSendsModesAndGainsAndNightTurnsItOff) {
    OpenR6();
    TakeControl();
    ClickTab(2);
    CMN_CCW_WBView* view = window->WBView();
    // The newer protocol's list, filled once the camera's white balance has been read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ModeList()->isEnabled() && view->IsNewerList(); }, kArrivesMs));
    EXPECT_EQ(view->RedValue()->text(), QStringLiteral("auto"));

    size_t from = Mark();
    Choose(view->ModeList(), QStringLiteral("Manual"));
    ASSERT_TRUE(WaitFor(from, {"wb=manual"})) << Log(from);
    // The simulator's gains (128, 128) read back and shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->RedValue()->text() == QStringLiteral("128"); }, kArrivesMs))
        << view->RedValue()->text().toStdString();
    EXPECT_EQ(view->BlueValue()->text(), QStringLiteral("128"));
    ASSERT_TRUE(view->RedSlider()->isEnabled());

    from = Mark();
    view->RedSlider()->setValue(300);
    view->BlueSlider()->setValue(200);
    emit view->BlueSlider()->sliderReleased();
    ASSERT_TRUE(WaitFor(from, {"wb.value=300-200"})) << Log(from);

    from = Mark();
    owner.got.clear();
    QTest::mousePress(view->OneShot(), Qt::LeftButton, {}, view->OneShot()->rect().center());
    QTest::mouseRelease(view->OneShot(), Qt::LeftButton, {}, view->OneShot()->rect().center());
    ASSERT_TRUE(WaitFor(from, {"wb=one_shot"})) << Log(from);
    EXPECT_FALSE(view->ModeList()->isEnabled());  // while the one-shot runs
    EXPECT_EQ(owner.count(CCW_MSG_USER_OPERATION), 0u);  // a view's setting is not a user operation

    ASSERT_TRUE(window->NightRadio()->isEnabled());
    ClickRadio(window->NightRadio());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->RedSlider()->isEnabled(); }, kArrivesMs));
    EXPECT_FALSE(view->ModeList()->isEnabled());
    EXPECT_FALSE(view->OneShot()->isEnabled());
}

// Smart shade: a level switches it on with that level, the check box off.
TEST_F(ControlWindowViews, ShadeViewSendsLevelsAndOff) {
    OpenR6();
    TakeControl();
    ClickTab(4);
    CMN_CCW_ShadeView* view = window->ShadeView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Check()->isEnabled(); }, kArrivesMs));
    if (!view->Check()->isChecked()) QTest::mouseClick(view->Check(), Qt::LeftButton);
    ASSERT_TRUE(view->Levels()->isEnabled());
    // The level is the list's index: the fourth entry is level 3.
    size_t from = Mark();
    Choose(view->Levels(), QStringLiteral("4"));
    EXPECT_EQ(view->GetSmartShadeLevel(), 3);
    ASSERT_TRUE(WaitFor(from, {"shade=on&shade.param=3"})) << Log(from);
    from = Mark();
    QTest::mouseClick(view->Check(), Qt::LeftButton);
    EXPECT_FALSE(view->Levels()->isEnabled());
    EXPECT_EQ(view->GetSmartShadeLevel(), -1);
    ASSERT_TRUE(WaitFor(from, {"shade=off"})) << Log(from);
}

// The panorama shows the camera's picture with the frame of its view at the camera's position:
// blue without the right, yellow with it. A click points the camera at the clicked spot; a
// frame dragged out moves and zooms to it.
TEST_F(ControlWindowViews, PanoramaShowsTheFrameAndClicksAndDragsSteer) {
    OpenR6();
    nvr_PanoramaControl* panorama = window->Panorama();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panorama->HasPicture() && panorama->HasRanges(); }, kArrivesMs));
    // The simulator's 4:1 panorama fits the area's width and is centred vertically.
    const QRect area = window->PanoramaArea()->geometry();
    EXPECT_EQ(panorama->width(), area.width());
    EXPECT_NEAR(panorama->height(), area.width() / 4, 1);
    EXPECT_NEAR(panorama->geometry().center().y(), area.center().y(), 1);

    auto frame_colour = [&] {
        const auto frame = panorama->Geometry().FrameInPixels();
        EXPECT_TRUE(frame.has_value());
        const QImage grab = panorama->grab().toImage();
        // The middle of the frame's top edge, inside the control.
        const int x = std::clamp((frame->left + frame->right) / 2, 1, panorama->width() - 2);
        const int y = std::clamp(frame->top, 1, panorama->height() - 2);
        return At(grab, QPoint(x, y));
    };
    EXPECT_EQ(frame_colour(), QColor(0, 0, 255));
    const auto centre = panorama->Geometry().Centre();
    EXPECT_EQ(centre, (std::pair<int32_t, int32_t>{0, 0}));  // the simulator's position

    TakeControl();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panorama->Geometry().Active(); }, kArrivesMs));
    EXPECT_EQ(frame_colour(), QColor(255, 255, 0));

    // A click away from the frame: the camera is pointed at the spot the formula gives.
    const QPoint spot(panorama->width() / 8, panorama->height() / 2);
    const auto target = panorama->Geometry().ToCamera(spot.x(), spot.y());
    ASSERT_TRUE(target.has_value());
    size_t from = Mark();
    owner.got.clear();
    QTest::mouseClick(panorama, Qt::LeftButton, {}, spot);
    ASSERT_TRUE(WaitFor(from, {"pan=" + std::to_string(target->first) + "&tilt=" + std::to_string(target->second)}))
        << Log(from);
    QTest::qWait(0);
    EXPECT_EQ(owner.count(CCW_MSG_USER_OPERATION), 1u);

    // A frame dragged out from a spot: the camera moves to its centre with its width as zoom.
    const QPoint press(panorama->width() * 3 / 4, panorama->height() / 2);
    const QPoint to = press + QPoint(12, 9);
    from = Mark();
    QTest::mousePress(panorama, Qt::LeftButton, {}, press);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), panorama->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(panorama, &move);
    ASSERT_TRUE(panorama->Geometry().RubberBand().has_value());
    const CCW_Rect band = *panorama->Geometry().RubberBand();
    QTest::mouseRelease(panorama, Qt::LeftButton, {}, to);
    const std::string expected = "pan=" + std::to_string((band.left + band.right) / 2) + "&tilt=" +
                                 std::to_string((band.top + band.bottom) / 2) + "&zoom=" + std::to_string(band.width());
    ASSERT_TRUE(WaitFor(from, {expected})) << expected << "\n" << Log(from);
}

// The main view's window takes its place, shown flag and view from the settings file and writes
// them back when it goes; the file holds them for the next start.
TEST(ControlWindowPlace, RestoredFromAndWrittenBackToTheSettingsFile) {
    platform::testing::TempDir dir("ccw-place");
    const std::string ini = (dir.path() / "operatorconsole.ini").string();
    {
        std::ofstream out(ini);
        out << "[Viewing Screen]\nShowCameraControlWindow=1\nCameraControlWindowX=40\nCameraControlWindowY=50\n"
               "ExpandCameraControlWindow=2\n";
    }
    KXC_CameraMgr mgr;
    {
        nvr_ClientSettings settings(ini, {});
        auto window = std::make_unique<MN_CameraControlWindow>(30, 10, 20, nullptr, &mgr);
        window->RestorePlace(settings);
        EXPECT_EQ(window->pos(), QPoint(40, 50));
        EXPECT_TRUE(window->IsShown());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->ViewKind(), 2);
        EXPECT_TRUE(window->WBView()->isVisible());
        EXPECT_TRUE(window->TabButton(2)->isChecked());

        window->move(70, 80);
        QTest::mouseClick(window->TabButton(3), Qt::LeftButton);
        window->Show(false);
        window.reset();
        ASSERT_TRUE(settings.Write(false));
    }
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    for (const char* line : {"ShowCameraControlWindow=0", "CameraControlWindowX=70", "CameraControlWindowY=80",
                             "ExpandCameraControlWindow=3"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
    nvr_ClientSettings again(ini, {});
    EXPECT_EQ(CCW_WindowPlace::From(again), (CCW_WindowPlace{70, 80, false, 3}));
}

// Every call that may wait for the camera runs off the window's thread: while the camera holds
// its answer for 3 s (a read of the ranges and the panorama, the day/night setting, an output)
// a call posted to the window runs, with the camera work still outstanding and the held request
// unanswered; once the camera answers, the window shows the outcome and is usable.
TEST_F(ControlWindowViews, ACameraHoldingItsAnswerDoesNotHoldTheWindow) {
    struct Case {
        const char* name;
        camsim::Family family;
        const char* model;
        const char* held;  // the request the camera holds
        int count;         // how many such requests it holds
        std::function<void()> act;
        std::function<bool()> shown;  // the outcome, once the camera answered
    };
    int32_t ranges_before = 0;
    const Case cases[] = {
        // The window's own read, and a poll's that may come first.
        {"ranges", camsim::Family::KxR6, "KX-R6", "GetCameraInfo?", 2, [&] { window->CameraInfoCallback(); },
         [&] { return window->RangesShown() > ranges_before && window->Panorama()->HasPicture(); }},
        {"day", camsim::Family::Classic, "KX-R5i", "night_mode=OFF", 1, [&] { ClickRadio(window->DayRadio()); },
         [&] { return window->DayRadio()->isChecked() && !window->NightRadio()->isChecked(); }},
        {"output", camsim::Family::Classic, "KX-R5i", "ExternalIO?output=", 1,
         [&] { ClickRadio(window->OutputRadio(2, true)); },
         [&] { return window->OutputRadio(2, true)->isChecked() && !window->OutputRadio(2, false)->isChecked(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        Open(kxc_testing::profile_of(c.family, c.model));
        TakeControl();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->RangesShown() > 0; }, kArrivesMs));
        ASSERT_TRUE(Settle());
        ranges_before = window->RangesShown();

        camsim::Fault hold;
        hold.kind = camsim::FaultKind::Delay;
        hold.match = c.held;
        hold.param = 3000;
        hold.count = c.count;
        server->injectFault(hold);
        const size_t from = Mark();
        c.act();
        // The held request has reached the camera and is not answered yet.
        auto held_unanswered = [&] {
            const std::vector<camsim::RequestRecord> log = server->observation().requests();
            for (size_t i = from; i < log.size(); ++i)
                if (log[i].target.find(c.held) != std::string::npos && log[i].status == 0) return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(held_unanswered, kArrivesMs)) << Log(from);
        bool ran = false, held_then = false;
        int32_t pending_then = 0;
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                ran = true;
                held_then = held_unanswered();
                pending_then = window->CameraWorkPending();
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, kArrivesMs));
        EXPECT_TRUE(held_then);
        EXPECT_GT(pending_then, 0);

        // Shown once the camera answers; the window is usable (the right may have run out
        // meanwhile on the tests' shortened hold, so it offers Get Control or steers).
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.shown() && window->CameraWorkPending() == 0; }, kArrivesMs))
            << Log(from);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window->GetControlButton()->isEnabled() ||
                       window->PadButton(MN_CameraControlWindow::kUp)->isEnabled();
            },
            kArrivesMs));
    }
}

// A child view's activity sets the activity-renewal flag; the next control notice takes it. The
// right obtained with the flag set enables nothing again (the renewal of the user's own change),
// without it the controls are enabled for the right; a renewal never re-enables.
TEST(ControlWindowActivity, TheRenewalOfAViewsActivityEnablesNothingAgain) {
    KXC_CameraMgr mgr;
    MN_CameraControlWindow window(30, 10, 20, nullptr, &mgr);
    QSlider* iris = window.ExposeView()->IrisSlider();
    struct Step {
        bool activity;
        int32_t state;
        bool enabled_again;
    };
    const Step steps[] = {{true, 1, false}, {false, 1, true}, {true, 4, false}, {false, 4, false}, {true, 0, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.state) + (s.activity ? " after activity" : ""));
        if (s.activity) {
            iris->triggerAction(iris->value() == iris->minimum() ? QAbstractSlider::SliderToMaximum
                                                                 : QAbstractSlider::SliderToMinimum);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.ActivityRenewal(); }, ccw_testing::kArrivesMs));
        }
        const int32_t applied = window.EnablesApplied();
        window.ControlCallback(s.state);  // as the session's thread reports it
        bool taken = false;  // posted after the notice: runs once the notice is taken
        QMetaObject::invokeMethod(&window, [&] { taken = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken; }, ccw_testing::kArrivesMs));
        EXPECT_FALSE(window.ActivityRenewal());
        EXPECT_EQ(window.EnablesApplied() > applied, s.enabled_again);
    }
}

// The hidden viewer shade list mirrors a bound tile's viewer-side backlight level: off and at
// "Off" unbound or bound to a camera without a tile; a tile's level selects its entry, and a
// choice in the list goes back to the tile.
TEST(ControlWindowViewerShade, MirrorsTheTilesLevelAndIsOffWithoutATile) {
    KXC_CameraMgr mgr;
    MN_CameraControlWindow window(30, 10, 20, nullptr, &mgr);
    window.Show(true);
    QComboBox* list = window.ViewerShadeList();
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(list->currentIndex(), 0);
    ASSERT_EQ(list->count(), 5);
    const char* names[] = {"Off", "Low", "Medium", "High", "Very high"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->itemText(i), QString::fromLatin1(names[i]));

    std::vector<int32_t> sent;
    window.BindViewerShade(2, [&](int32_t level) { sent.push_back(level); });
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(list->currentIndex(), 2);
    for (int32_t level : {4, 5, -1}) window.SetViewerShadeLevel(level);  // out of range: kept
    EXPECT_EQ(list->currentIndex(), 4);
    EXPECT_TRUE(sent.empty());  // mirroring sends nothing back
    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_EQ(sent, std::vector<int32_t>{1});

    window.SetCamera(u"127.0.0.1", u"9", 1, QStringLiteral("cam"));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_FALSE(list->isEnabled());
    emit list->activated(3);
    EXPECT_EQ(sent, std::vector<int32_t>{1});
    EXPECT_FALSE(list->isVisible());
}

// The rows below the panorama are laid out in dialog units of the window's font: one label and
// field column, rows downwards without overlap, the radios' height; the tab row starts 7 pixels
// below output 3's ON radio.
// While the application runs hidden the window keeps its shown flag but stays off the screen,
// also when a tab is toggled.
TEST(ControlWindowLayout, StaysHiddenWhileTheApplicationIs) {
    KXC_CameraMgr mgr;
    for (const bool hidden : {true, false}) {
        MN_CameraControlWindow window(30, 10, 20, nullptr, &mgr);
        window.SetStaysHidden([hidden] { return hidden; });
        window.Show(true);
        EXPECT_TRUE(window.IsShown());
        EXPECT_EQ(window.isVisible(), !hidden) << hidden;
        QTest::mouseClick(window.TabButton(1), Qt::LeftButton);
        EXPECT_EQ(window.isVisible(), !hidden) << hidden;
        window.Show(false);
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(ControlWindowLayout, RowsInDialogUnitsOfTheWindowsFont) {
    KXC_CameraMgr mgr;
    MN_CameraControlWindow window(30, 10, 20, nullptr, &mgr);
    window.Show(true);
    const QFont font = window.font();
    EXPECT_EQ(window.width(), platform::qt::dialog_units_to_pixels_x(248, font));
    const std::vector<QWidget*> rows = {window.PresetList(), window.DayRadio(), window.OutputRadio(1, false),
                                        window.OutputRadio(2, false), window.OutputRadio(3, false)};
    EXPECT_GT(rows[0]->y(), window.PanoramaArea()->geometry().bottom());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->x(), platform::qt::dialog_units_to_pixels_x(60, font)) << i;
        if (i > 0) {
            EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << i;
        }
    }
    for (QWidget* radio : {static_cast<QWidget*>(window.DayRadio()), static_cast<QWidget*>(window.NightRadio()),
                           static_cast<QWidget*>(window.OutputRadio(3, true))})
        EXPECT_EQ(radio->height(), platform::qt::dialog_units_to_pixels_y(10, font));
    EXPECT_EQ(window.PresetList()->height(), platform::qt::dialog_units_to_pixels_y(12, font));
    EXPECT_EQ(window.OutputRadio(3, true)->y(), window.OutputRadio(3, false)->y());
    EXPECT_GT(window.OutputRadio(3, true)->x(), window.OutputRadio(3, false)->geometry().right());
    EXPECT_EQ(window.TabButton(3)->y(), window.OutputRadio(3, true)->geometry().bottom() + 1 + 7);
    if (const char* out = std::getenv("CCW_GRAB")) window.grab().save(QString::fromLocal8Bit(out));
}

namespace {

// What a grab of the window shows for a camera kind and the right.
struct KindCase {
    const char* name;
    camsim::Family family;
    const char* model;  // null: no camera bound
    bool take_control;
    bool directions, home_and_zoom, get_control, panorama;
};

class ControlWindowKinds : public ControlWindowViews, public ::testing::WithParamInterface<KindCase> {};

}  // namespace

// Offscreen grabs by camera kind: which controls are enabled, the grey window, the panorama's
// dark bands, and its frame yellow while it steers and blue otherwise.
TEST_P(ControlWindowKinds, GrabShowsTheEnabledSetAndTheColours) {
    const KindCase& c = GetParam();
    if (c.model == nullptr) {
        window = std::make_unique<MN_CameraControlWindow>(30, 10, 20, nullptr, &mgr);
        window->Show(true);
        QTest::qWait(0);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera Control - No Cameras Selected"));
    } else {
        server = std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(c.family, c.model));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        window = std::make_unique<MN_CameraControlWindow>(30, 10, 20, nullptr, &mgr);
        window->Show(true);
        // The main view's instance with its one tile selected.
        SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
        window->SetSelectionCount(1);
        window->SetCamera(kxc_testing::wide(server->address()), kxc_testing::wide(std::to_string(server->port())), 1,
                          QStringLiteral("cam"));
        KXC_CameraObject* o = window->GetSession();
        ASSERT_NE(o, nullptr);
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->SessionConnected(); }, kArrivesMs));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera Control - cam"));
        if (c.get_control || c.take_control) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetControlButton()->isEnabled(); }, kArrivesMs));
        }
        if (c.take_control) TakeControl();
        if (c.panorama) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->Panorama()->HasPicture(); }, kArrivesMs));
        }
        ASSERT_TRUE(Settle());
        QTest::qWait(0);
    }
    EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kUpLeft)->isEnabled(), c.directions);
    EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kDown)->isEnabled(), c.directions);
    EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kHome)->isEnabled(), c.home_and_zoom);
    EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kZoomIn)->isEnabled(), c.home_and_zoom);
    EXPECT_EQ(window->ZoomSlider()->isEnabled(), c.home_and_zoom);
    EXPECT_EQ(window->GetControlButton()->isEnabled(), c.get_control);
    EXPECT_EQ(window->Panorama()->HasPicture(), c.panorama);
    if (!c.take_control) {
        EXPECT_FALSE(window->PresetList()->isEnabled());
        EXPECT_FALSE(window->OutputRadio(1, true)->isEnabled());
        EXPECT_FALSE(window->DayRadio()->isEnabled());
    }

    const QImage grab = window->grab().toImage();
    const QRect area = window->PanoramaArea()->geometry();
    EXPECT_EQ(At(grab, QPoint(area.right() + 3, area.bottom() + 3)), QColor(120, 120, 120));
    // Get Control's pictures: green with the right held, else raised grey, dimmed when off; it
    // sits below down-left, left-aligned with it, at its pictures' size.
    const QWidget* get = window->GetControlButton();
    EXPECT_EQ(FaceOf(grab, get), c.take_control  ? kCcwHeldFace
                                 : c.get_control ? kCcwButtonFace
                                                 : kCcwButtonFaceDisabled);
    EXPECT_EQ(get->size(), QSize(90, 21));
    EXPECT_EQ(get->geometry().topLeft(),
              window->PadButton(MN_CameraControlWindow::kDownLeft)->geometry().bottomLeft() + QPoint(0, 1));
    // The tabs released; the separator lines beside the zoom column and along the tab row.
    for (int32_t kind = 1; kind <= 4; ++kind) {
        EXPECT_EQ(FaceOf(grab, window->TabButton(kind)), kCcwButtonFace) << kind;
        EXPECT_EQ(window->TabButton(kind)->size(), QSize(93, 24)) << kind;
    }
    const QRect zoom_in = window->PadButton(MN_CameraControlWindow::kZoomIn)->geometry();
    const QRect zoom_out = window->PadButton(MN_CameraControlWindow::kZoomOut)->geometry();
    const QRect tab = window->TabButton(3)->geometry();
    const QRect expected_lines[] = {
        QRect(window->width() - 1, zoom_in.top(), 1, zoom_out.bottom() + 1 - zoom_in.top()),
        QRect(zoom_in.left() - 1, zoom_in.top(), 1, zoom_out.bottom() + 1 - zoom_in.top()),
        QRect(0, tab.top(), window->width(), 1), QRect(0, tab.bottom(), window->width(), 1)};
    for (size_t i = 0; i < 4; ++i) {
        const QWidget* line = window->SeparatorLines()[i];
        EXPECT_EQ(line->geometry(), expected_lines[i]) << i;
        for (const QPoint p :
             {line->geometry().topLeft(), line->geometry().center(), line->geometry().bottomRight()})
            EXPECT_EQ(At(grab, p), kCcwSeparator) << i << " at " << p.x() << "," << p.y();
    }
    EXPECT_EQ(At(grab, QPoint(area.center().x(), area.top() + 1)), c.panorama ? QColor(10, 10, 10) : QColor(80, 80, 80));
    if (c.panorama) {
        const auto frame = window->Panorama()->Geometry().FrameInPixels();
        ASSERT_TRUE(frame.has_value());
        const QPoint edge = window->Panorama()->geometry().topLeft() +
                            QPoint((frame->left + frame->right) / 2, std::max(frame->top, 1));
        EXPECT_EQ(At(grab, edge), c.directions ? QColor(255, 255, 0) : QColor(0, 0, 255));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByKind, ControlWindowKinds,
    ::testing::Values(
        KindCase{"unbound", camsim::Family::KxR6, nullptr, false, false, false, false, false},
        KindCase{"without_right", camsim::Family::KxR6, "KX-R6", false, false, false, true, true},
        KindCase{"held", camsim::Family::KxR6, "KX-R6", true, true, true, true, true},
        KindCase{"dome_held", camsim::Family::Classic, "KX-R5Fi", true, false, true, true, false},
        KindCase{"sony", camsim::Family::Sony, "SNC-DF40N", false, false, false, false, false},
        KindCase{"axis", camsim::Family::Axis, "AXIS 241Q", false, false, false, false, false}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

namespace {

// The zoom values of the camera's zoom requests in a request log.
std::vector<int> ZoomsSent(const std::vector<std::string>& requests) {
    std::vector<int> zooms;
    for (const std::string& r : requests) {
        if (r.find("GetCameraInfo") != std::string::npos || r.find("Preset") != std::string::npos ||
            r.find("SetPTZSpeed") != std::string::npos)
            continue;
        const size_t at = r.find("zoom=");
        if (at != std::string::npos) zooms.push_back(std::atoi(r.c_str() + at + 5));
    }
    return zooms;
}

}  // namespace

// Dragging the zoom slider's thumb sends nothing while it moves and one zoom on release; a
// wheel step lands on one of the eleven stops.
TEST_F(ControlWindowViews, ZoomSliderTracksSilentlyAndWheelStepsLandOnStops) {
    OpenR6();
    TakeControl();
    QSlider* slider = window->ZoomSlider();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->isEnabled() && slider->minimum() == -90; }, kArrivesMs));
    ASSERT_TRUE(Settle());

    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = opt.sliderValue = slider->sliderPosition();
    opt.upsideDown = !slider->invertedAppearance();  // a vertical slider's minimum is at the bottom unless inverted
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    size_t from = Mark();
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    for (int dy = 4; dy <= 24; dy += 4) {
        const QPoint p = handle.center() + QPoint(0, dy);
        QMouseEvent move(QEvent::MouseMove, QPointF(p), slider->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(slider, &move);
    }
    QTest::qWait(0);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ZoomsSent(Requests(from)).empty()) << Log(from);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle.center() + QPoint(0, 24));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ZoomsSent(Requests(from)).empty(); }, kArrivesMs));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ZoomsSent(Requests(from)).size(), 1u) << Log(from);

    const CCW_ZoomStops stops = window->ZoomMapping().stops;
    for (int delta : {-120, 120}) {
        from = Mark();
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(slider, &wheel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ZoomsSent(Requests(from)).empty(); }, kArrivesMs)) << delta;
        const int zoom = ZoomsSent(Requests(from)).front();
        EXPECT_NE(std::find(stops.begin(), stops.end(), zoom), stops.end()) << delta << ": " << zoom;
    }
}


// Tab runs through the window's controls to F/S V, on into the view shown below the tab row,
// and from the view's last control back to the window's first; without a view F/S V hands Tab
// straight back to the window's first control.
TEST_F(ControlWindowViews, TabRunsFromTheWindowThroughTheShownViewAndBack) {
    kxc_SetDelayScale(1.0);  // the product's hold: the right (and with it the pad) lasts the test
    OpenR6();
    TakeControl();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* first = window->PadButton(MN_CameraControlWindow::kUpLeft);
    QWidget* fs_tab = window->TabButton(1);
    auto tab_from = [&](QWidget* w) {
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    // The window's own order: the pad first, then the zoom column; the tab row last, in its
    // order (EXPOSE V, WB V, SHADE V, F/S V).
    EXPECT_EQ(tab_from(window->PadButton(MN_CameraControlWindow::kDownRight)),
              window->PadButton(MN_CameraControlWindow::kZoomIn));
    EXPECT_EQ(tab_from(window->TabButton(3)), window->TabButton(2));
    EXPECT_EQ(tab_from(window->TabButton(4)), fs_tab);
    EXPECT_EQ(tab_from(fs_tab), first);

    for (int32_t kind : {3, 2, 1}) {
        SCOPED_TRACE(kind);
        ClickTab(kind);
        QWidget* view = window->CurrentView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* w : view->findChildren<QWidget*>())
                    if (w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) != 0) return true;
                return false;
            },
            kArrivesMs));
        QWidget* at = tab_from(fs_tab);
        ASSERT_NE(at, nullptr);
        EXPECT_TRUE(view->isAncestorOf(at)) << at->metaObject()->className();
        // On through the view's controls; the one after its last is the window's first.
        int steps = 0;
        while (at != nullptr && view->isAncestorOf(at) && steps++ < 50) {
            QTest::keyClick(at, Qt::Key_Tab);
            at = QApplication::focusWidget();
        }
        EXPECT_GT(steps, 0);
        EXPECT_EQ(at, first);
    }
}

// Under a translated string table the window and its views show the table's texts, and a mode
// chosen by its translated name in the exposure view is applied as that mode.
TEST_F(ControlWindowViews, TranslatedTextsAreShownAndATranslatedModeStillApplies) {
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices scope(ui);
    ui.set_string(142, u"Kamerasteuerung: %s");
    ui.set_string(150, u"Niedrig");
    ui.set_string(185, u"Manuell");
    ui.set_string(511, u"Blendenautomatik");
    ui.set_string(187, u"%d-tel s");
    ui.set_string(240, u"automatisch");
    ui.set_string(530, u"Nicht angegeben");
    OpenR6();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kamerasteuerung: cam"));
    EXPECT_EQ(window->ViewerShadeList()->itemText(1), QStringLiteral("Niedrig"));
    TakeControl();

    ClickTab(3);
    CMN_CCW_ExposeView* view = window->ExposeView();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->ModeList()->isEnabled() && view->ModeList()->count() == 4; }, kArrivesMs));
    EXPECT_EQ(view->ModeList()->itemText(3), QStringLiteral("Manuell"));
    EXPECT_EQ(view->CompensationList()->itemText(0), QStringLiteral("Nicht angegeben"));
    size_t from = Mark();
    Choose(view->ModeList(), QStringLiteral("Manuell"));
    ASSERT_TRUE(WaitFor(from, {"exp=manual"})) << Log(from);
    // The view shows what the camera reports, which may be the older mode for a moment.
    auto camera_and_view_in = [&](int32_t mode) {
        return QTest::qWaitFor(
            [&] {
                int32_t m = -1, iris = 0, shutter = 0, gain = 0;
                return window->GetExposure(1, m, iris, shutter, gain) && m == mode && view->GetExposureMode() == mode;
            },
            kArrivesMs);
    };
    ASSERT_TRUE(camera_and_view_in(3));
    EXPECT_EQ(view->ModeList()->currentText(), QStringLiteral("Manuell"));
    EXPECT_TRUE(view->IrisSlider()->isVisible());
    from = Mark();
    Choose(view->ModeList(), QStringLiteral("Blendenautomatik"));
    ASSERT_TRUE(WaitFor(from, {"exp=tv"})) << Log(from);
    ASSERT_TRUE(camera_and_view_in(2));
    EXPECT_EQ(view->ShutterValue()->text(), QString::number(view->GetShutterSpeed()) + QStringLiteral("-tel s"));

    ClickTab(2);
    CMN_CCW_WBView* wb = window->WBView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wb->ModeList()->isEnabled() && wb->IsNewerList(); }, kArrivesMs));
    EXPECT_EQ(wb->RedValue()->text(), QStringLiteral("automatisch"));
    EXPECT_EQ(wb->BlueValue()->text(), QStringLiteral("automatisch"));
}

namespace {

// An exposure view on its own, with the messages it posts to its window.
struct LoneExposeView {
    QWidget window;
    std::vector<std::pair<uint32_t, int64_t>> posts;
    CMN_CCW_ExposeView view{&window, [this](uint32_t m, int64_t w, int64_t) { posts.emplace_back(m, w); }};
    LoneExposeView() {
        view.FillModeList(false, 3, 8, 250, 20);  // Manual, the two-entry list
        view.SetShutterList({60, 100, 250, 0});
        view.FillCompensationList(2, 0);
        view.Update(true, true, true, true);
        window.resize(view.size());
        window.show();
        view.show();
    }
    size_t count(uint32_t m) const {
        return size_t(std::count_if(posts.begin(), posts.end(), [&](const auto& p) { return p.first == m; }));
    }
};

}  // namespace

// Page Up/Down, End, Home and the arrows released on any of the exposure view's controls apply
// the mode shown, once; other keys do not.
TEST(ControlWindowExposeView, NavigationKeysReleasedAnywhereInTheViewApply) {
    LoneExposeView lone;
    CMN_CCW_ExposeView& view = lone.view;
    ASSERT_EQ(view.GetExposureMode(), 3);
    struct Case {
        const char* where;
        QWidget* control;
        Qt::Key key;
        bool applies;
    };
    const Case cases[] = {
        {"iris slider", view.IrisSlider(), Qt::Key_PageUp, true},
        {"gain slider", view.GainSlider(), Qt::Key_Left, true},
        {"mode list", view.ModeList(), Qt::Key_Home, true},
        {"compensation list", view.CompensationList(), Qt::Key_End, true},
        {"metering radio", view.MeteringRadio(1), Qt::Key_Down, true},
        {"shutter value", view.ShutterValue(), Qt::Key_PageDown, true},
        {"iris slider, a letter", view.IrisSlider(), Qt::Key_A, false},
        {"metering radio, space", view.MeteringRadio(1), Qt::Key_Space, false},
    };
    for (const Case& c : cases) {
        lone.posts.clear();
        QTest::keyRelease(c.control, c.key);
        const std::vector<std::pair<uint32_t, int64_t>> expected =
            c.applies ? std::vector<std::pair<uint32_t, int64_t>>{{CCW_MSG_EXPOSURE_APPLY, 3}}
                      : std::vector<std::pair<uint32_t, int64_t>>{};
        EXPECT_EQ(lone.posts, expected) << c.where;
    }
}

// Every step, page or end key on a slider is activity, also at the slider's end where the value
// stays as it is; a value set by the window is not.
TEST(ControlWindowExposeView, EverySliderActionIsActivityAlsoAtTheEnd) {
    LoneExposeView lone;
    CMN_CCW_ExposeView& view = lone.view;
    QSlider* iris = view.IrisSlider();
    iris->setValue(iris->maximum());  // as the window shows a value
    EXPECT_EQ(lone.count(CCW_MSG_EXPOSURE_ACTIVITY), 0u);
    struct Case {
        QSlider* slider;
        Qt::Key key;
    };
    for (const Case& c : {Case{iris, Qt::Key_End}, Case{iris, Qt::Key_Right}, Case{iris, Qt::Key_PageUp},
                          Case{view.ShutterSlider(), Qt::Key_Home}, Case{view.GainSlider(), Qt::Key_Left}}) {
        if (c.key == Qt::Key_Home) c.slider->setValue(c.slider->minimum());
        const int before = c.slider->value();
        lone.posts.clear();
        QTest::keyPress(c.slider, c.key);
        EXPECT_EQ(lone.count(CCW_MSG_EXPOSURE_ACTIVITY), 1u) << c.key;
        if (c.slider == iris) {
            EXPECT_EQ(c.slider->value(), before) << c.key;  // already at its end
            QTest::keyRelease(c.slider, c.key);
        }
    }
    EXPECT_EQ(view.GetIris(), iris->maximum());
}

// The white balance view's gain rows end in "0" and "1023", the sliders' ends.
TEST(ControlWindowWBView, GainRowsEndInTheirRangesEnds) {
    QWidget window;
    CMN_CCW_WBView view(&window, nullptr);
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts.count(QStringLiteral("0")), 2) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts.count(QStringLiteral("1023")), 2) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("L")));
    EXPECT_FALSE(texts.contains(QStringLiteral("H")));
    for (const QSlider* slider : {view.RedSlider(), view.BlueSlider()}) {
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 1023);
    }
}

// Edge cases of the pad and the control right on camera type 15, with the right held: a pad
// button let go away from itself sends nothing after the stop it sent on leaving; a countdown
// of some seconds changes nothing, one of 0 ends the right as control notice 0 does.
TEST_F(ControlWindowViews, APadReleaseOutsideAndTheCountdownsEnd) {
    OpenR6();
    TakeControl();
    nvr_HoldButton* up = window->PadButton(MN_CameraControlWindow::kUp);
    const QPoint centre = up->rect().center();
    const QPoint outside = centre + QPoint(200, 0);
    const std::string go = "tilt=up", stop = "pan=stop&tilt=stop";
    size_t from = Mark();
    QTest::mousePress(up, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(WaitFor(from, {go})) << Log(from);
    QMouseEvent move(QEvent::MouseMove, outside, up->mapToGlobal(outside), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(up, &move);
    ASSERT_TRUE(WaitFor(from, {go, stop})) << Log(from);
    QTest::mouseRelease(up, Qt::LeftButton, {}, outside);
    ASSERT_TRUE(Settle());
    const std::vector<std::string> sent = Requests(from);
    auto count = [&](const std::string& part) {
        return std::count_if(sent.begin(), sent.end(),
                             [&](const std::string& r) { return r.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count(go), 1) << Log(from);
    EXPECT_EQ(count(stop), 1) << Log(from);

    ASSERT_TRUE(window->PresetList()->isEnabled());
    struct Case {
        int32_t seconds;
        bool held_after;
    };
    for (const Case& c : {Case{5, true}, Case{1, true}, Case{0, false}}) {
        window->ControlTimeCallback(c.seconds);  // as the session's countdown reports it
        bool taken = false;  // posted after the countdown's notice: runs once that is taken
        QMetaObject::invokeMethod(window.get(), [&] { taken = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken; }, kArrivesMs)) << c.seconds;
        EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kHome)->isEnabled(), c.held_after) << c.seconds;
        EXPECT_EQ(window->PadButton(MN_CameraControlWindow::kUp)->isEnabled(), c.held_after) << c.seconds;
        EXPECT_EQ(window->ZoomSlider()->isEnabled(), c.held_after) << c.seconds;
        EXPECT_EQ(window->PresetList()->isEnabled(), c.held_after) << c.seconds;
        EXPECT_EQ(window->GetControlButton()->isEnabled(), !c.held_after) << c.seconds;  // to be asked for again
    }
}

// A dome (type 5) with the right held: the focus/speed view offers the zoom speeds and "Auto
// (for domes)" but never the pan/tilt speeds.
TEST_F(ControlWindowViews, ADomesPanTiltSpeedRadiosStayDisabled) {
    Open(kxc_testing::profile_of(camsim::Family::Classic, "KX-R5Fi"));
    TakeControl();
    ClickTab(1);
    CMN_CCW_FSView* view = window->FSView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ZoomSpeedRadio(0)->isEnabled(); }, kArrivesMs));
    EXPECT_TRUE(view->ZoomSpeedRadio(1)->isEnabled());
    EXPECT_TRUE(view->FocusRadio(1)->isEnabled());
    for (int s = 0; s < 3; ++s) EXPECT_FALSE(view->PanTiltSpeedRadio(s)->isEnabled()) << s;
    EXPECT_FALSE(window->PadButton(MN_CameraControlWindow::kUp)->isEnabled());
    EXPECT_TRUE(window->PadButton(MN_CameraControlWindow::kHome)->isEnabled());
}

// Choosing Manual white balance keeps the gains shown when Manual already was the mode, and
// starts from 0 when it comes from another mode.
TEST(ControlWindowWBView, ManualChosenAgainKeepsTheGains) {
    struct Case {
        int32_t mode_before;
        QString red, blue;
    };
    for (const Case& c : {Case{8, QStringLiteral("300"), QStringLiteral("200")},
                          Case{0, QStringLiteral("0"), QStringLiteral("0")},
                          Case{1, QStringLiteral("0"), QStringLiteral("0")}}) {
        QWidget window;
        std::vector<std::pair<uint32_t, int64_t>> posts;
        CMN_CCW_WBView view(&window, [&](uint32_t m, int64_t w, int64_t) { posts.emplace_back(m, w); });
        view.FillModeList(true, c.mode_before, 300, 200, true);
        const int manual = view.ModeList()->count() - 1;
        ASSERT_EQ(view.ModeList()->itemText(manual), QStringLiteral("Manual"));
        posts.clear();
        view.ModeList()->setCurrentIndex(manual);
        emit view.ModeList()->activated(manual);
        EXPECT_EQ(view.Mode(), 8) << c.mode_before;
        EXPECT_EQ(view.Red(), c.red.toInt()) << c.mode_before;
        EXPECT_EQ(view.Blue(), c.blue.toInt()) << c.mode_before;
        view.UpdateGainControls(true);  // as the window answers the view's enabling message
        EXPECT_EQ(view.RedValue()->text(), c.red) << c.mode_before;
        EXPECT_EQ(view.BlueValue()->text(), c.blue) << c.mode_before;
        EXPECT_EQ(view.RedSlider()->value(), c.red.toInt()) << c.mode_before;
        EXPECT_EQ(view.BlueSlider()->value(), c.blue.toInt()) << c.mode_before;
        EXPECT_EQ(posts, (std::vector<std::pair<uint32_t, int64_t>>{{CCW_MSG_WB_ENABLE, 1}, {CCW_MSG_WB_MODE, 8}}))
            << c.mode_before;
    }
}
