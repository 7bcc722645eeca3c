// The application object on its Qt host, offscreen: an offline start shows
// the main window titled for working without a storage server; File, Exit
// closes it and the shutdown writes the settings; SIGTERM closes it the same
// way; "-disablemenu=1" leaves the frame without a menu.
#include "nvr/viewer/shell/qt/app_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform-qt/qt_ui_services.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AppHostTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override { platform::ui::set_ui_services(nullptr); }
    std::filesystem::path Ini() const { return root_.path() / "operatorconsole.ini"; }

    platform::testing::TempDir root_;
    platform::testing::TempDir runtime_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    platform::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
};

TEST_F(AppHostTest, AnOfflineStartShowsItsTitleAndExitWritesTheSettings) {
    CUI_QtAppHost host;
    CCanvasUIApp app(host);
    host.SetApp(&app);
    ASSERT_TRUE(app.InitInstance(u"-h=nohost -l=4"));
    CUI_MainFrame* frame = host.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Not use Storage Server");
    app.Settings().ShowStatusbar.store(1);
    QAction* exit = frame->CommandAction(ID_APP_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Ini()));
    exit->trigger();
    EXPECT_FALSE(frame->isVisible());
    host.DestroyMainFrame();
    app.Shutdown();
    const std::string ini = ReadFile(Ini());
    EXPECT_NE(ini.find("[Storage Server]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ShowStatusbar=1"), std::string::npos) << ini;
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(AppHostTest, AStopSignalClosesTheFrameAsExitDoes) {
    CUI_QtAppHost host;
    CCanvasUIApp app(host);
    host.SetApp(&app);
    ASSERT_TRUE(app.InitInstance(u"-h=nohost -disablemenu=1"));
    ASSERT_NE(host.Frame(), nullptr);
    EXPECT_EQ(host.Frame()->CommandAction(ID_APP_EXIT), nullptr);
    EXPECT_TRUE(host.Frame()->menuBar()->actions().isEmpty());
    host.CatchStopSignals();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.Frame()->isVisible(); }, 30000));
    host.DestroyMainFrame();
    app.Shutdown();
    EXPECT_TRUE(std::filesystem::exists(Ini()));
}

}  // namespace
