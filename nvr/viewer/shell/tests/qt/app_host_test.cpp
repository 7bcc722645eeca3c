// The application object on its Qt host, offscreen: an offline start shows
// the main window titled for working without a storage server, its layout
// area the ground with the grid's dots (read from the window's picture); File, Exit
// closes it and the shutdown writes the settings; SIGTERM closes it the same
// way; "-disablemenu=1" leaves the frame without a menu; "-fullscreenmode=1"
// starts in the frame's own full screen, which Escape leaves.
#include "nvr/viewer/shell/qt/app_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/shell/qt/main_view.h"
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
    // The whole window's picture: the layout area is the ground RGB(65,65,65) with RGB(90,90,90)
    // dots (2 x 2, the grid point at their lower right) every 32 x 24 from (0,23) of the slate.
    MainView* view = frame->GetMainView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Layouts(), nullptr);
    const QWidget* slate = view->Layouts()->SlateWindow();
    ASSERT_NE(slate, nullptr);
    const QImage whole = frame->grab().toImage();
    const QPoint origin = slate->mapTo(frame, QPoint(0, 23));
    const QRect area(slate->mapTo(frame, QPoint(0, 0)), slate->size());
    ASSERT_GE(area.width(), 32 * 5);
    ASSERT_GE(area.height(), 23 + 24 * 4);
    ASSERT_TRUE(whole.rect().contains(area)) << area.right() << "," << area.bottom();
    constexpr QRgb kGround = 0x414141, kDot = 0x5A5A5A;  // RGB(65,65,65), RGB(90,90,90)
    auto at = [&](int x, int y) { return whole.pixel(origin + QPoint(x, y)) & 0xFFFFFF; };
    for (int gx = 1; gx <= 4; ++gx)
        for (int gy = 1; gy <= 3; ++gy) {
            const int x = 32 * gx, y = 24 * gy;
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(at(x, y), kDot);
            EXPECT_EQ(at(x - 1, y - 1), kDot);
            EXPECT_EQ(at(x + 1, y), kGround);
            EXPECT_EQ(at(x, y + 1), kGround);
            EXPECT_EQ(at(x + 16, y + 12), kGround);
        }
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

TEST_F(AppHostTest, AFullScreenStartIsTheFramesOwnFullScreenAndEscapeLeavesIt) {
    CUI_QtAppHost host;
    CCanvasUIApp app(host);
    host.SetApp(&app);
    ASSERT_TRUE(app.InitInstance(u"-h=nohost -fullscreenmode=1"));
    CUI_MainFrame* frame = host.Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->IsFullScreen(); }, 30000));
    LayoutPanel* panel = frame->GetMainView()->Layouts();
    EXPECT_TRUE(frame->IsCommandChecked(ID_VIEW_FULLSCREEN));
    EXPECT_FALSE(frame->menuBar()->isVisible());
    EXPECT_FALSE(panel->Core().IsHeaderShown());
    EXPECT_TRUE(frame->windowState() & Qt::WindowFullScreen);
    // Escape leaves it as after Alt+Enter: the menu and the header come back.
    frame->OnCommand(ID_ACCEL_ESCAPE);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_TRUE(frame->menuBar()->isVisible());
    EXPECT_TRUE(panel->Core().IsHeaderShown());
    EXPECT_FALSE(frame->windowState() & Qt::WindowFullScreen);
    frame->OnCommand(ID_ACCEL_FULLSCREEN);
    EXPECT_TRUE(frame->IsFullScreen());
    host.DestroyMainFrame();
    app.Shutdown();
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
