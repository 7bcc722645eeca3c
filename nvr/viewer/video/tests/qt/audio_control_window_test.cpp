// The "Audio" window on the offscreen platform over a fake control: its place, visibility and
// expansion from the settings and back, posted starts reaching the control, the meter's text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSlider>
#include <QLabel>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/qt/toolkit/icon_button.h"
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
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

}  // namespace
