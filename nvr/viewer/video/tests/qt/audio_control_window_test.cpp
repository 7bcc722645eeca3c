// The "Audio" window on the offscreen platform over a fake control: its place, visibility and
// expansion from the settings and back, its collapsed and expanded heights, the toggles' icons,
// the silence detection controls, closing, posted starts reaching the control, the meter's text,
// the layout slate's selection it follows, and its camera client's connection heard on its thread.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/icon_button.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"
#include "nvr/viewer/video/audio_window/qt/audio_window_pictures.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

using audio_window::testing::FakeControl;
using audio_window::testing::FakeTile;

TEST(AudioControlWindow, ComesBackAsStoredAndStoresItselfAtShutdown) {
    platform::testing::TempDir dir("audio-window-qt");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    settings.ShowAudioControlWindow = 1;
    settings.AudioControlWindowX = 123;
    settings.AudioControlWindowY = 45;
    settings.ExpandAudioControlWindow = 1;
    settings.VAD_used = 1;
    settings.VAD_mode = 1;
    settings.VAD_level = 500;
    FakeControl control;
    FakeTile tile;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(123, 45));
    EXPECT_TRUE(window->IsExpanded());
    EXPECT_EQ(window->Trackbar()->value(), 70);
    EXPECT_TRUE(window->Trackbar()->isEnabled());

    // A click queues the start; the window's own message reaches the control.
    window->SetSelection(1, &tile);
    window->ReceiveToggle()->click();
    EXPECT_EQ(control.count("StartReceivingSound"), 0u);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(control.count("StartReceivingSound"), 1u);
    EXPECT_TRUE(window->ReceiveToggle()->IsOn());
    control.recv_rate = 12340;
    window->Logic().OnTimer(audio_window::kMeterTimer);
    EXPECT_EQ(window->ReceiveRateText()->text(), QStringLiteral("12.34"));

    window->Trackbar()->setValue(90);
    window->move(200, 60);
    window->ToggleExpanded();
    window->Shutdown();
    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(settings.AudioControlWindowX.load(), 200);
    EXPECT_EQ(settings.AudioControlWindowY.load(), 60);
    EXPECT_EQ(settings.ShowAudioControlWindow.load(), 1);
    EXPECT_EQ(settings.ExpandAudioControlWindow.load(), 0);
    EXPECT_EQ(settings.VAD_level.load(), 5000);
    EXPECT_EQ(control.count("StopPlayingSound"), 1u);
}

// Without its audio control (nothing is registered for the control's class) the panel says so
// and offers no control that would do nothing; its toggles still show their pictures; Ctrl+L
// with the focus in it closes it, as it opened it.
TEST(AudioControlWindow, WithoutItsControlThePanelSaysSoAndCtrlLClosesIt) {
    RegisterAudioWindowPictures();
    platform::testing::TempDir dir("audio-window-qt-missing");
    platform::testing::ScopedEnv registry("HALVI_REGISTRY", (dir.path() / "registry").c_str());
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, nullptr);
    EXPECT_FALSE(window->ControlCreated());
    ASSERT_NE(window->ControlMissingText(), nullptr);
    EXPECT_TRUE(window->ControlMissingText()->text().contains(QStringLiteral("audio control is not installed")));
    EXPECT_FALSE(window->ReceiveToggle()->isEnabled());
    EXPECT_FALSE(window->SendToggle()->isEnabled());
    EXPECT_FALSE(window->ReceiveRateText()->isEnabled());

    window->ToggleVisible();
    ASSERT_TRUE(window->isVisible());
    // The receive toggle shows the loudspeaker struck through (no sound to be had).
    const QImage face = window->ReceiveToggle()->grab().toImage();
    int struck = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            const QRgb p = face.pixel(x, y);
            struck += qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90;
        }
    EXPECT_GT(struck, 10);

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
    QTest::keyClick(window.data(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// "Setup..." cuts the window just below the top of the silence detection group, or shows the
// whole group with a margin; the group keeps its place either way.
TEST(AudioControlWindow, SetupCollapsesBelowTheGroupTopAndExpandsBelowItsBottom) {
    platform::testing::TempDir dir("audio-window-qt-setup");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->show();
    const QGroupBox* group = window->SilenceGroup();
    ASSERT_FALSE(window->IsExpanded());
    const QRect collapsed_group = group->geometry();
    EXPECT_GT(collapsed_group.y(), 0);
    EXPECT_EQ(window->height(), collapsed_group.y() + 3);
    EXPECT_FALSE(group->isVisible());

    window->ToggleExpanded();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(group->isVisible());
    EXPECT_EQ(group->geometry(), collapsed_group);
    EXPECT_EQ(window->height(), group->geometry().y() + group->geometry().height() + 10);

    window->ToggleExpanded();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window->height(), collapsed_group.y() + 3);
    EXPECT_FALSE(group->isVisible());

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Each toggle draws the on or off icon of its available or its unavailable pair, and looks
// pushed while latched.
TEST(AudioControlWindow, TogglesDrawThePairOfTheirAvailability) {
    // A plain colour per icon: the available pair (on, off), then the unavailable pair.
    const uint32_t receive_icons[] = {852, 853, 854, 855};
    const uint32_t send_icons[] = {858, 851, 856, 857};
    const auto colour = [](uint32_t id) {
        const int k = int(id - 851);  // 0..7
        return QColor(30 * k, 240 - 30 * k, (k % 2) ? 200 : 40);
    };
    for (const uint32_t* icons : {receive_icons, send_icons})
        for (int k = 0; k < 4; ++k) {
            QPixmap square(32, 32);
            square.fill(colour(icons[k]));
            platform::qt::register_image(icons[k], square);
        }

    platform::testing::TempDir dir("audio-window-qt-icons");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    FakeTile tile;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->show();
    struct Toggle {
        CIconButton* button;
        const uint32_t* icons;
    };
    const Toggle toggles[] = {{window->ReceiveToggle(), receive_icons}, {window->SendToggle(), send_icons}};
    const auto expect_look = [&](bool on, bool available) {
        for (const Toggle& t : toggles) {
            const uint32_t id = t.icons[(available ? 0 : 2) + (on ? 0 : 1)];
            EXPECT_TRUE(t.button->rect().contains(t.button->IconRect())) << id;
            const QImage drawn = t.button->grab().toImage();
            EXPECT_EQ(drawn.pixelColor(t.button->IconRect().center()), colour(id))
                << id << " on " << on << " available " << available;
            EXPECT_EQ(t.button->IsOn(), on) << id;
            EXPECT_EQ(t.button->HasPressedLook(), on) << id;
        }
    };

    expect_look(false, false);  // no tile
    window->ReceiveToggle()->click();
    window->SendToggle()->click();
    QCoreApplication::sendPostedEvents();
    expect_look(true, false);
    window->SetSelection(1, &tile);  // a live camera offers both directions
    QCoreApplication::sendPostedEvents();
    expect_look(true, true);
    window->ReceiveToggle()->click();
    window->SendToggle()->click();
    QCoreApplication::sendPostedEvents();
    expect_look(false, true);
    window->SetSelection(0, nullptr);
    QCoreApplication::sendPostedEvents();
    expect_look(false, false);

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    for (const uint32_t* icons : {receive_icons, send_icons})
        for (int k = 0; k < 4; ++k) platform::qt::register_image(icons[k], QPixmap());
}

// A control of the window by its text.
template <typename W>
W* Find(QWidget* window, const QString& text) {
    for (W* w : window->findChildren<W*>())
        if (w->text() == text) return w;
    return nullptr;
}

// The silence detection controls as the operator clicks them: which are ticked, selected and
// enabled in each state, and the level the control gets.
TEST(AudioControlWindow, SilenceDetectionControlStates) {
    platform::testing::TempDir dir("audio-window-qt-vad");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->show();
    window->ToggleExpanded();
    auto* used = Find<QCheckBox>(window, QStringLiteral("Use silence detection to reduce network traffic"));
    auto* by_default = Find<QRadioButton>(window, QStringLiteral("Use the &default sensitivity setting"));
    auto* manual = Find<QRadioButton>(window, QStringLiteral("Set the sensitivity &manually"));
    auto* low = Find<QLabel>(window, QStringLiteral("Low"));
    auto* high = Find<QLabel>(window, QStringLiteral("High"));
    ASSERT_TRUE(used && by_default && manual && low && high);
    QSlider* trackbar = window->Trackbar();
    trackbar->setValue(70);  // manual level 500, sent as 5

    struct Case {
        const char* name;
        QAbstractButton* click;
        bool used, manual, radios_enabled, trackbar_enabled;
        int32_t level;
    };
    for (const Case& c : {Case{"used, default", used, true, false, true, false, 50},
                          Case{"used, manual", manual, true, true, true, true, 5},
                          Case{"off, manual shown", used, false, true, false, false, 0},
                          Case{"used again, manual", used, true, true, true, true, 5},
                          Case{"used, default again", by_default, true, false, true, false, 50}}) {
        control.vad_levels.clear();
        c.click->click();
        EXPECT_EQ(used->isChecked(), c.used) << c.name;
        EXPECT_EQ(by_default->isChecked(), !c.manual) << c.name;
        EXPECT_EQ(manual->isChecked(), c.manual) << c.name;
        EXPECT_EQ(by_default->isEnabled(), c.radios_enabled) << c.name;
        EXPECT_EQ(manual->isEnabled(), c.radios_enabled) << c.name;
        for (const QWidget* w : {static_cast<const QWidget*>(trackbar), static_cast<const QWidget*>(low),
                                 static_cast<const QWidget*>(high)})
            EXPECT_EQ(w->isEnabled(), c.trackbar_enabled) << c.name;
        EXPECT_EQ(control.vad_levels, (std::vector<int32_t>{c.level})) << c.name;
    }
    EXPECT_EQ(trackbar->value(), 70);

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Closing the window hides and collapses it and stops everything it had started.
TEST(AudioControlWindow, CloseHidesCollapsesAndStopsAllAudio) {
    platform::testing::TempDir dir("audio-window-qt-close");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    FakeTile tile;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->show();
    const int collapsed_height = window->height();
    window->ToggleExpanded();
    window->SetSelection(1, &tile);
    window->SendToggle()->click();
    QCoreApplication::sendPostedEvents();
    window->ReceiveToggle()->click();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(control.count("StartSendingSound"), 1u);
    ASSERT_EQ(control.count("StartReceivingSound"), 1u);
    control.status = audio_window::kStatusBoth;

    (void)window->close();  // the window refuses to go: it only hides
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(window.isNull());  // kept for the next "Audio Panel"
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->IsExpanded());
    EXPECT_EQ(window->height(), collapsed_height);
    EXPECT_FALSE(window->ReceiveToggle()->IsOn());
    EXPECT_FALSE(window->SendToggle()->IsOn());
    EXPECT_EQ(control.count("StopSendingSound"), 1u);
    EXPECT_EQ(control.count("StopReceivingSound"), 1u);

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// The window follows a layout slate's selection until it shuts down; after that the slate's
// changes reach nothing of it.
TEST(AudioControlWindow, FollowsTheSlateSelectionUntilShutdown) {
    platform::testing::TempDir dir("audio-window-qt-selection");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    std::vector<std::unique_ptr<IoPointPosition>> positions;
    for (int k = 0; k < 2; ++k)
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 257));
    TestTileHost slate;
    VideoInputIcon* a = slate.Place(new VideoInputIcon(&slate, positions[0].get(), nullptr));
    VideoInputIcon* b = slate.Place(new VideoInputIcon(&slate, positions[1].get(), nullptr));
    (void)slate.Selection().SetSelected(a, true, true);

    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->SetSubject(&slate.SelectionSubject());  // the selection current then is taken
    ASSERT_NE(window->Follower().Current(), nullptr);
    EXPECT_EQ(&window->Follower().Current()->Tile(), a);
    EXPECT_EQ(window->Logic().CurrentTile(), window->Follower().Current());
    (void)slate.Selection().SetSelected(b, true, true);
    EXPECT_EQ(window->Logic().CurrentTile(), nullptr);  // two tiles

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    (void)slate.Selection().SetSelected(b, false, true);
    slate.Group()->DeleteChild(a);
    EXPECT_EQ(slate.Selection().size(), 0u);
}

// The window's camera client reports a connection from a session's thread: the window hears it
// as its own posted message, on its own thread, and points the control at the camera again.
TEST(AudioControlWindow, CameraConnectionArrivesOnTheWindowsThread) {
    platform::testing::TempDir dir("audio-window-qt-connected");
    nvr_ClientSettings settings(dir.file("operatorconsole.ini"), {});
    FakeControl control;
    FakeTile tile;
    QPointer<CAudioControlWindow> window = new CAudioControlWindow(settings, {}, &control);
    window->SetSelection(1, &tile);
    QCoreApplication::sendPostedEvents();
    control.props.erase(soundport::kDispHost);

    std::thread([&] { window->Logic().CameraClient().ConnectionCallback(0, 0); }).join();
    EXPECT_EQ(control.text(soundport::kDispHost), u"?");  // queued, not handled on that thread
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(control.text(soundport::kDispHost), u"cam.example");
    EXPECT_EQ(control.foreign_calls.load(), 0);

    window->Shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

}  // namespace
