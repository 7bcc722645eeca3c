// The main view offscreen inside the real main frame: its commands' enabling
// with and without a storage server, the panels' places, error texts (none
// shown once the program closes), the share of a rectangle the camera control
// window covers, the layout shown first and again after a rebuild, and the
// control window following a simulated camera's selected tile.
#include "nvr/viewer/shell/qt/main_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <memory>
#include <thread>

#include "nvr/viewer/events/qt/event_panel_window.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/video/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/server.h"

namespace {

using cui_testing::FrameHost;

class MainViewTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override {
        host_.frame.reset();
        app_.reset();
        platform::ui::set_ui_services(nullptr);
    }
    MainView* Start(std::u16string_view line) {
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(line));
        if (!host_.frame) return nullptr;
        host_.frame->resize(1100, 700);
        QApplication::processEvents();
        return host_.frame->GetMainView();
    }
    // Runs the event loop until `done` or a generous bound.
    template <class F>
    bool PumpUntil(F done) {
        QDeadlineTimer deadline(30000);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
    FrameHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
};

TEST_F(MainViewTest, CommandsAreEnabledByTheStorageServerAndTheWindowsThatExist) {
    const struct {
        uint32_t command;
        bool with_server, without_server;
    } cases[] = {
        {32786, true, true},    // Camera Selector
        {678, true, false},     // Timeline
        {124, false, false},    // Live Events: its window is not built
        {680, true, true},      // Camera Control
        {682, true, true},      // Captions
        {679, false, false},    // Search Events: its window is not built
        {32790, true, true},    // Audio Panel
        {57635, false, false},  // Cut: nothing selected
        {57642, false, false},  // Select All: an empty layout
    };
    for (const char16_t* line : {u"", u"-h=nohost"}) {
        const bool server = *line == u'\0';
        SCOPED_TRACE(server ? "with a storage server" : "without");
        host_.connected = server;
        MainView* view = Start(line);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->Created());
        EXPECT_EQ(MainView::Current(), view);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const bool enabled = server ? c.with_server : c.without_server;
            EXPECT_EQ(host_.frame->IsCommandEnabled(c.command), enabled);
            ASSERT_NE(host_.frame->CommandAction(c.command), nullptr);
            host_.frame->OnCommand(ID_VIEW_STATUS_BAR);  // any command refreshes the menu's states
            host_.frame->OnCommand(ID_VIEW_STATUS_BAR);
            EXPECT_EQ(host_.frame->CommandAction(c.command)->isEnabled(), enabled);
        }
        // The timeline's accelerator does nothing without a storage server.
        const bool shown = view->Events()->isVisibleTo(view);
        EXPECT_EQ(shown, server);
        host_.frame->OnCommand(32774);
        EXPECT_EQ(view->Events()->isVisibleTo(view), server ? !shown : false);
        TearDown();
        SetUp();
    }
}

TEST_F(MainViewTest, ThePanelsShareTheClientArea) {
    MainView* view = Start(u"");
    ASSERT_NE(view, nullptr);
    const int w = view->width(), h = view->height();
    ASSERT_GT(h, MainView::kTopStrip + EventPanel::GetTotalHeight());
    EXPECT_EQ(view->Picker()->geometry(), QRect(0, 0, w, MainView::kTopStrip));
    EXPECT_EQ(view->Events()->geometry(), QRect(0, h - 104, w, 104));
    EXPECT_EQ(view->Layouts()->geometry(), QRect(0, MainView::kTopStrip, w, h - MainView::kTopStrip - 104));
    // Camera Selector off, Timeline off: the layout panel takes the whole view.
    host_.frame->OnCommand(32786);
    host_.frame->OnCommand(678);
    EXPECT_FALSE(host_.frame->IsCommandChecked(32786));
    EXPECT_FALSE(host_.frame->IsCommandChecked(678));
    EXPECT_EQ(view->Layouts()->geometry(), QRect(0, 0, w, h));
    EXPECT_EQ(app_->Settings().ShowCameraSelectorPanel.load(), 0);
}

TEST_F(MainViewTest, ErrorTextsAreShownUntilTheProgramCloses) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    // Posted from a worker thread, shown on the UI thread.
    bool posted = false;
    std::thread worker([&] { posted = MainView::PostErrorMessage(u"first"); });
    worker.join();
    EXPECT_TRUE(posted);
    ASSERT_TRUE(PumpUntil([&] { return ui_.boxes().size() == 1; }));
    EXPECT_EQ(ui_.boxes()[0].text, u"first");
    EXPECT_EQ(ui_.boxes()[0].style & platform::ui::MB_ICONERROR, platform::ui::MB_ICONERROR);
    EXPECT_FALSE(view->IsMessageBoxOpen());
    // One posted before the close is handled after it: dropped; one posted after: refused.
    EXPECT_TRUE(MainView::PostErrorMessage(u"second"));
    view->SetClosing();
    EXPECT_FALSE(MainView::PostErrorMessage(u"third"));
    // A marker message through the same queue shows the drop has happened.
    bool marker = false;
    QMetaObject::invokeMethod(
        view, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(PumpUntil([&] { return marker; }));
    QApplication::processEvents();
    EXPECT_EQ(ui_.boxes().size(), 1u);
}

TEST_F(MainViewTest, ARectangleUnderTheVisibleControlWindowIsWhollyCovered) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    MN_CameraControlWindow* control = view->ControlWindow();
    ASSERT_NE(control, nullptr);
    host_.frame->OnCommand(680);
    ASSERT_TRUE(control->isVisible());
    EXPECT_TRUE(host_.frame->IsCommandChecked(680));
    const QRect r = control->frameGeometry();
    ASSERT_GE(r.width(), 64);
    ASSERT_GE(r.height(), 48);
    const SaRect inside{r.left(), r.top(), r.left() + 64, r.top() + 48};
    EXPECT_EQ(view->CoveredShare(inside), 100);
    // Beside it: nothing; under one cell: 0.
    const SaRect beside{r.right() + 10, r.top(), r.right() + 10 + 64, r.top() + 48};
    EXPECT_EQ(view->CoveredShare(beside), 0);
    EXPECT_EQ(view->CoveredShare(SaRect{r.left(), r.top(), r.left() + 10, r.top() + 10}), 0);
    // The live events log and the event search dialog do not exist: not told.
    EXPECT_EQ(view->GetCoveredPercent(inside), -1);
    // Hidden again: not covered.
    host_.frame->OnCommand(680);
    EXPECT_EQ(view->CoveredShare(inside), 0);
}

TEST_F(MainViewTest, TheLayoutShownFirstIsShownAgainAfterARebuild) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    LayoutBase* first = LayoutPanel::CurrentItem();
    ASSERT_NE(first, nullptr);
    // A shared layout is shown; the rebuilt view shows it again while the model holds it.
    auto* shared = new Layout;
    shared->SetName(u"shared one");
    theCanvasSystem->GetSharedLayouts()->AddItem(shared);
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(shared, false));
    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    MainView* rebuilt = host_.frame->GetMainView();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(MainView::Current(), rebuilt);
    EXPECT_EQ(LayoutPanel::CurrentItem(), shared);
    // Once the model no longer holds it, the next view shows the first personal or shared layout.
    rebuilt->Layouts()->NewLayout();
    LayoutBase* untitled = LayoutPanel::CurrentItem();
    ASSERT_NE(untitled, nullptr);
    ASSERT_FALSE(theCanvasSystem->GetLayoutsFolder()->ContainsItem(untitled));
    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    EXPECT_EQ(LayoutPanel::CurrentItem(), CUI_ChooseFirstLayout(theCanvasSystem, nullptr));
}

TEST_F(MainViewTest, TheControlWindowFollowsTheSelectedTileAndTheEditCommandsReachTheSlate) {
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.model = "KX-C";
    profile.firmware = "2.01";
    profile.cameras.assign(1, camsim::CameraProfile{});
    camsim::CameraServer camera_server(std::move(profile));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    auto* server = new CameraServer(u"server", platform::text::utf8_to_utf16(camera_server.address()),
                                    NVR_CAMSVR_TYPE_KX_R1);
    server->SetPort(platform::text::utf8_to_utf16(std::to_string(camera_server.port())));
    server->SetUser(u"admin");
    server->SetPassword(u"admin");
    theCanvasSystem->GetConfigSystem()->AddCameraServer(server);
    auto* camera = new Camera(u"Gate", u"", 1, server);
    server->AddCamera(camera);
    auto* layout = new Layout;
    layout->SetName(u"Gate view");
    layout->AddPlacement(new IoPointPosition(camera->GetPointer(), 0, 0, 320, 240 + kTileCaptionBarSmall));
    theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    ASSERT_EQ(view->Layouts()->Core().Tiles().size(), 1u);
    auto* tile = dynamic_cast<VideoInputIcon*>(view->Layouts()->Core().Tiles().front());
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return tile->GetState() == kTileLive && tile->GetSession() != nullptr; }));
    // Nothing selected: the control window is on no session; Select All through the frame binds it.
    view->Layouts()->Core().Selection().DeselectAll();
    MN_CameraControlWindow* control = view->ControlWindow();
    EXPECT_EQ(control->GetSession(), nullptr);
    EXPECT_EQ(control->CameraNumber(), -1);
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - No Cameras Selected"));
    EXPECT_FALSE(host_.frame->IsCommandEnabled(57632));
    ASSERT_TRUE(host_.frame->IsCommandEnabled(57642));
    host_.frame->OnCommand(57642);
    EXPECT_TRUE(tile->IsSelected());
    EXPECT_EQ(view->ControlWindow()->GetSession(), tile->GetSession());
    EXPECT_EQ(view->ControlWindow()->GetCameraNumber(), tile->GetCameraNumber());
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - Gate"));
    // Delete through the frame: the tile goes, its placement leaves the shown layout.
    ASSERT_TRUE(host_.frame->IsCommandEnabled(57632));
    host_.frame->OnCommand(57632);
    EXPECT_TRUE(view->Layouts()->Core().Tiles().empty());
    EXPECT_FALSE(host_.frame->IsCommandEnabled(57642));
    // With the tile gone nothing is selected: the control window leaves the camera.
    EXPECT_EQ(control->GetSession(), nullptr);
    EXPECT_EQ(control->CameraNumber(), -1);
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - No Cameras Selected"));
}

}  // namespace
