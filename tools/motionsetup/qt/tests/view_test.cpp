// The view offscreen: it takes the frame's view area and view control, delivers what the session
// controller posts from a worker's thread on the user-interface thread, and passes the frame's
// power events and closing on; on an in-process camsim md camera, the session as the camera sees
// it: settings loaded (61205), the status display's MD requests, suspend and resume.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QToolBar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform-qt/qt_ui_services.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/cmdline/cmdline.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/ms_settings.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/core/tests/ms_test_app_host.h"
#include "tools/motionsetup/qt/ms_main_frame.h"
#include "tools/motionsetup/qt/ms_view.h"

using namespace std::chrono_literals;

namespace {

using ms_test::NoWindows;

// The tool with "-solo" and an incomplete record for "cam1", its frame and view shown, with a
// user registry of its own.
struct SoloTool {
    platform::testing::TempDir tmp;
    platform::testing::ScopedEnv registry{"HALVI_USER_REGISTRY", tmp.file("registry").c_str()};
    platform::qt::QtUiServices ui{&MS_Strings()};
    platform::testing::ScopedUiServices scoped{ui};
    NoWindows windows;
    CMotionSetupApp app{windows, "."};
    platform::clock::FakeClock clock;
    std::u16string host = u"cam1";
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CMotionSetupView> view;

    // `before_view` runs once the registry is in place, before the view reads it.
    explicit SoloTool(const std::function<void()>& before_view = {}) {
        const char* argv[] = {"MotionSetup", "-solo", "-vhcam1", "-hp8080"};
        EXPECT_FALSE(app.ParseCommandLine(platform::cmdline::Join(4, argv)));
        if (before_view) before_view();
        frame = std::make_unique<CMainFrame>(clock, &host);
        view = std::make_unique<CMotionSetupView>(app, *frame, clock);
        frame->show();
    }
    ~SoloTool() {
        view.reset();
        frame.reset();
    }
};

TEST(MotionSetupView, RunsTheSessionControllerInTheFrame) {
    SoloTool tool;
    CMainFrame& frame = *tool.frame;
    auto& view = tool.view;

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

    // A worker's report reaches the controller on this thread (while opening the settings, as
    // after a Connect; a report while unconnected is late and changes nothing).
    view->controller().data().SetConnectionState(kMsModeOpeningSettings);
    std::thread worker([&] { view->controller().OnSessionOpened(0); });
    worker.join();
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] { return view->controller().mode() == kMsModeSettingsOnly; }, 20s));

    // The frame's suspend goes to the view: the session waits for the resume.
    frame.OnPowerEvent(kMsPowerSuspend);
    EXPECT_EQ(view->controller().mode(), kMsModeSuspended);
    view->controller().data().SetConnectionState(kMsModeUnconnected);

    // Unmodified settings: the window closes without a question.
    EXPECT_TRUE(frame.close());
    view.reset();
}

// The view reads the user settings as it is made (the display size written back as read), and
// runs the frame's session commands, which the frame enables by the session's state.
TEST(MotionSetupView, SettingsAndCommands) {
    SoloTool tool([] {
        ASSERT_TRUE(MS_WriteSetting("ScreenSize", 7u));
        ASSERT_TRUE(MS_WriteSetting("MaxRecordTime", 240u));
        ASSERT_TRUE(MS_WriteSetting("SelfTimer", 5u));
        ASSERT_TRUE(MS_WriteSetting("Toolbar", 0u));
    });
    CMainFrame& frame = *tool.frame;
    auto& view = tool.view;
    MS_SessionController& session = view->controller();

    EXPECT_EQ(session.data().GetMaxRecordTime(), 240);
    EXPECT_EQ(session.data().GetSelfTimer(), 5);
    EXPECT_EQ(session.screen_size(), 1);
    EXPECT_EQ(MS_ReadSettings().screen_size, 1u);
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !frame.ToolBar()->isVisible(); }, 20s));

    view->OnInitialUpdate();
    platform::qt::pump_events(20);
    frame.UpdateCommandStates();
    EXPECT_TRUE(frame.CommandAction(kMsCmdConnect)->isEnabled());
    for (uint32_t id : {kMsCmdDisconnect, kMsCmdLoad, kMsCmdSave})
        EXPECT_FALSE(frame.CommandAction(id)->isEnabled()) << id;

    // Receiving (as far as the menu knows): Disconnect is enabled and closes the session.
    session.data().SetConnectionState(kMsModeReceiving);
    frame.UpdateCommandStates();
    EXPECT_FALSE(frame.CommandAction(kMsCmdConnect)->isEnabled());
    ASSERT_TRUE(frame.CommandAction(kMsCmdDisconnect)->isEnabled());
    frame.CommandAction(kMsCmdDisconnect)->trigger();
    EXPECT_EQ(session.mode(), kMsModeUnconnected);
    EXPECT_TRUE(frame.CommandAction(kMsCmdConnect)->isEnabled()) << "states follow a command";
    EXPECT_FALSE(frame.CommandAction(kMsCmdDisconnect)->isEnabled());

    EXPECT_TRUE(frame.close());
    view.reset();
}

// The p values of the MD requests the camera received, in order ("list" for the parameters).
std::vector<std::string> md_requests(camsim::CameraServer& camera) {
    std::vector<std::string> out;
    for (const auto& r : camera.observation().requests()) {
        if (r.target.find("/MD?") == std::string::npos) continue;
        const size_t p = r.target.find("&p=");
        if (p == std::string::npos) continue;
        const std::string value = r.target.substr(p + 3);
        out.push_back(value.find('=') == std::string::npos ? value : "list");
    }
    return out;
}

size_t count_requests(camsim::CameraServer& camera, const std::string& what) {
    size_t n = 0;
    for (const auto& r : camera.observation().requests()) n += r.target.find(what) != std::string::npos;
    return n;
}

TEST(MotionSetupView, SessionOnACamera) {
    platform::testing::TempDir data;
    platform::testing::ScopedEnv videos("XDG_DATA_HOME", data.path().c_str());
    platform::testing::ScopedEnv registry("HALVI_USER_REGISTRY", data.file("registry").c_str());
    camsim::ServerProfile profile = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    profile.md.enabled = true;
    profile.cameras.resize(1);
    auto camera = camsim::test::start_server(std::move(profile));
    platform::qt::QtUiServices ui(&MS_Strings());
    platform::testing::ScopedUiServices scoped(ui);
    NoWindows windows;
    CMotionSetupApp app(windows, ".");
    const std::string port = "-hp" + std::to_string(camera->port());
    const char* argv[] = {"MotionSetup", "-vh127.0.0.1", port.c_str(), "-useradmin", "-pwcadmin"};
    ASSERT_TRUE(app.ParseCommandLine(platform::cmdline::Join(5, argv)));
    // The camera's workers pace and stop on the clock: the real one here.
    platform::clock::Clock& clock = platform::clock::real_clock();
    std::u16string host = u"127.0.0.1";
    CMainFrame frame(clock, &host);
    auto view = std::make_unique<CMotionSetupView>(app, frame, clock);
    MS_SessionController& session = view->controller();
    auto until = [](const std::function<bool()>& done) { return platform::qt::pump_events_until(done, 60s); };
    auto open = [&] { return session.mode() == kMsModeWaitingImage || session.mode() == kMsModeReceiving; };

    view->OnInitialUpdate();
    ASSERT_TRUE(until(open));
    EXPECT_EQ(frame.MessagePane()->text(), "Motion detection settings have been loaded.");
    EXPECT_EQ(frame.windowTitle(), "Motion Detection Setting Tool - 127.0.0.1");

    // Ticking the status display: p=1, the parameters, p=2; a resend of an unchanged set sends
    // nothing; unticking: the stop form (the selected area differs) and p=5.
    ASSERT_TRUE(session.data().SelectArea(1));
    session.PostNotify(kMsNoteStatusDisplay, 1);
    ASSERT_TRUE(until([&] { return md_requests(*camera).size() >= 3; }));
    session.PostNotify(kMsNoteAreaSelected, 1);
    session.PostNotify(kMsNoteStatusDisplay, 0);
    ASSERT_TRUE(until([&] { return md_requests(*camera).size() >= 5; }));
    platform::qt::pump_events(50);
    EXPECT_EQ(md_requests(*camera), (std::vector<std::string>{"1", "list", "2", "list", "5"}));

    // Suspend and resume: the session closes to 7 and opens again, images too.
    const size_t opens = count_requests(*camera, "OpenCameraServer");
    frame.OnPowerEvent(kMsPowerSuspend);
    EXPECT_EQ(session.mode(), kMsModeSuspended);
    frame.OnPowerEvent(kMsPowerResumeSuspend);
    ASSERT_TRUE(until(open));
    const size_t reopened = count_requests(*camera, "OpenCameraServer");
    EXPECT_GT(reopened, opens);

    // In video mode the resume reads the settings only.
    const size_t setting_reads = count_requests(*camera, "/-set-");
    session.data().SelectVideoImage();
    frame.OnPowerEvent(kMsPowerSuspend);
    frame.OnPowerEvent(kMsPowerResumeSuspend);
    ASSERT_TRUE(until([&] { return session.mode() == kMsModeSettingsOnly; }));
    platform::qt::pump_events(200);
    EXPECT_EQ(session.mode(), kMsModeSettingsOnly);
    EXPECT_EQ(count_requests(*camera, "OpenCameraServer"), reopened);
    EXPECT_GT(count_requests(*camera, "/-set-"), setting_reads);

    EXPECT_TRUE(frame.close());
    view.reset();
}

}  // namespace
