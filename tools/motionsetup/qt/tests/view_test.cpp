// The view offscreen: it takes the frame's view area and view control, delivers what the session
// controller posts from a worker's thread on the user-interface thread, and passes the frame's
// power events and closing on. The camera record has no account, so nothing is connected.
#include <gtest/gtest.h>

#include <thread>

#include "platform-qt/qt_ui_services.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/cmdline/cmdline.h"
#include "platform/testing/scoped_ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/qt/ms_main_frame.h"
#include "tools/motionsetup/qt/ms_view.h"

using namespace std::chrono_literals;

namespace {

class NoWindows final : public MS_AppHost {
  public:
    platform::ui::WindowHandle FindVisibleWindow(std::u16string_view) override { return nullptr; }
    void ActivateWindow(platform::ui::WindowHandle) override {}
    void PostClose(platform::ui::WindowHandle) override {}
    bool CreateMainWindow(bool) override { return true; }
    void CloseMainWindow() override {}
};

TEST(MotionSetupView, RunsTheSessionControllerInTheFrame) {
    platform::qt::QtUiServices ui(&MS_Strings());
    platform::testing::ScopedUiServices scoped(ui);
    NoWindows windows;
    CMotionSetupApp app(windows, ".");
    const char* argv[] = {"MotionSetup", "-solo", "-vhcam1", "-hp8080"};
    EXPECT_FALSE(app.ParseCommandLine(platform::cmdline::Join(4, argv)));
    platform::clock::FakeClock clock;
    std::u16string host = u"cam1";
    CMainFrame frame(clock, &host);
    auto view = std::make_unique<CMotionSetupView>(app, frame, clock);
    frame.show();

    EXPECT_EQ(view->parentWidget(), frame.ViewArea());
    EXPECT_TRUE(view->findChild<QWidget*>("MotionSetupImageSheet"));
    EXPECT_TRUE(view->findChild<QWidget*>("MotionSetupPanel"));
    const MS_Size sheet = view->GetSheetSize(), full = view->GetMinWindowSize();
    EXPECT_GT(full.width, sheet.width);
    EXPECT_GE(full.height, sheet.height);

    // An incomplete record: the first update shows the unconnected title.
    view->OnInitialUpdate();
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] { return frame.windowTitle() == "Motion Detection Setting Tool - [Unconnected]"; }, 20s));

    // A worker's report reaches the controller on this thread.
    std::thread worker([&] { view->controller().OnSessionOpened(0); });
    worker.join();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return view->controller().mode() == kMsModeSettingsOnly; }, 20s));

    // The frame's suspend goes to the view: the session waits for the resume.
    frame.OnPowerEvent(kMsPowerSuspend);
    EXPECT_EQ(view->controller().mode(), kMsModeSuspended);
    view->controller().data().SetConnectionState(kMsModeUnconnected);

    // Unmodified settings: the window closes without a question.
    EXPECT_TRUE(frame.close());
    view.reset();
}

}  // namespace
