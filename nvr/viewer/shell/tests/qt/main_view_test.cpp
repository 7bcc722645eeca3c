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
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <ctime>
#include <memory>
#include <thread>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/events/event_panel_buttons.h"
#include "nvr/viewer/events/qt/event_panel_window.h"
#include "nvr/viewer/layouts/layout_save_rules.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/shell/tests/qt/app_fixture.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "sim/server.h"

namespace {

class MainViewTest : public cui_testing::AppFixture {
  protected:
    // The window table goes with the frame, before the application object.
    void TearDown() override {
        host_.frame.reset();
        FreeViewerWindowTable();
        AppFixture::TearDown();
    }
    // The main view of the started application's frame, the frame sized as a desktop's window.
    MainView* Start(std::u16string_view line) {
        if (!AppFixture::Start(line)) return nullptr;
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

    // Acts on the next save dialog once it runs modally on the screen.
    template <class F>
    static void WhenSaveDialogShown(F act) {
        auto* timer = new QTimer();
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            auto* dialog = dynamic_cast<CMN_SaveLayout*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        });
        timer->start();
    }

    // A simulated camera shown as the one tile of a personal layout; the tile once it is live.
    VideoInputIcon* ShowCameraTile(MainView* view) {
        camera_server_ = std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
        std::string error;
        EXPECT_TRUE(camera_server_->start(error)) << error;
        Layout* layout = model_testing::AddCameraLayout(*camera_server_, 320, 240 + kTileCaptionBarSmall);
        if (!view->Layouts()->ShowLayoutItem(layout, false) || view->Layouts()->Core().Tiles().size() != 1)
            return nullptr;
        auto* tile = dynamic_cast<VideoInputIcon*>(view->Layouts()->Core().Tiles().front());
        if (tile == nullptr ||
            !PumpUntil([&] { return tile->GetState() == kTileLive && tile->GetSession() != nullptr; }))
            return nullptr;
        return tile;
    }

    std::unique_ptr<camsim::CameraServer> camera_server_;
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
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);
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

TEST_F(MainViewTest, SaveAsStoresTheLayoutUnderItsNewNameInTheFolderAndTheCache) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    LayoutSlateCore& core = view->Layouts()->Core();
    view->Layouts()->NewLayout();
    LayoutFolder* personal = theCanvasSystem->GetPersonalLayouts();
    bool answered = false, ok_enabled = false;
    WhenSaveDialogShown([&](CMN_SaveLayout& dialog) {
        answered = true;
        EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("Untitled"));
        EXPECT_TRUE(dialog.SelectItem(personal));
        dialog.NameEdit()->setText(QStringLiteral("Night"));
        ok_enabled = dialog.OkButton()->isEnabled();
        dialog.OkButton()->click();
    });
    ASSERT_TRUE(core.SaveLayoutAs());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(ok_enabled);
    auto* night = dynamic_cast<Layout*>(FindItemNamed(*personal, u"Night"));
    ASSERT_NE(night, nullptr);
    EXPECT_EQ(core.GetModelLayout(), night);
    EXPECT_EQ(LayoutPanel::CurrentItem(), night);
    // The personal cache on disk holds it.
    LayoutFolder written;
    ASSERT_TRUE(written.LoadItems(app_->Caches()->PathOf(CUI_ModelCaches::kPersonalLayouts)));
    EXPECT_NE(FindItemNamed(written, u"Night"), nullptr);
    // A cancelled Save As changes nothing.
    WhenSaveDialogShown([](CMN_SaveLayout& dialog) { dialog.CancelButton()->click(); });
    const size_t items = personal->GetItems().size();
    EXPECT_FALSE(core.SaveLayoutAs());
    EXPECT_EQ(personal->GetItems().size(), items);
    EXPECT_EQ(core.GetModelLayout(), night);
    // Saved again under the same name, Yes replaces the shown layout; the slate keeps the old one
    // only while it refers to it.
    WhenSaveDialogShown([&](CMN_SaveLayout& dialog) {
        EXPECT_TRUE(dialog.SelectItem(personal));
        dialog.NameEdit()->setText(QStringLiteral("Night"));
        dialog.OkButton()->click();
    });
    ASSERT_TRUE(core.SaveLayoutAs());
    int named = 0;
    for (LayoutBase* item : personal->GetItems()) named += item->GetName() == u"Night" ? 1 : 0;
    EXPECT_EQ(named, 1);
    EXPECT_NE(core.GetModelLayout(), night);
    EXPECT_EQ(FindItemNamed(*personal, u"Night"), core.GetModelLayout());
    EXPECT_EQ(ui_.boxes().back().text,
              u"This will replace an existing layout of the same name. Are you sure?");
    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    EXPECT_EQ(LayoutPanel::CurrentItem(), FindItemNamed(*personal, u"Night"));
}

TEST_F(MainViewTest, ExitWithAChangedLayoutAsksCancelKeepsRunningNoLeavesItUnsaved) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    host_.ask_view = true;
    const std::u16string question = u"Do you want to save changes to this layout?";
    int answer = platform::ui::IDCANCEL;
    ui_.set_answerer([&](const platform::ui::RecordingUiServices::Box& box) {
        return box.text == question ? answer : platform::ui::IDOK;
    });
    auto asked = [&] {
        int count = 0;
        for (const auto& box : ui_.boxes()) count += box.text == question ? 1 : 0;
        return count;
    };
    // The layout shown first is unchanged: no question.
    EXPECT_TRUE(view->QueryCloseLayout());
    EXPECT_EQ(asked(), 0);
    view->Layouts()->NewLayout();
    EXPECT_FALSE(host_.frame->close());
    EXPECT_EQ(asked(), 1);
    EXPECT_TRUE(host_.frame->isVisible());
    EXPECT_EQ(host_.frame->GetMainView(), view);
    answer = platform::ui::IDNO;
    EXPECT_TRUE(host_.frame->close());
    EXPECT_EQ(asked(), 2);
    EXPECT_FALSE(host_.frame->isVisible());
    EXPECT_EQ(FindItemNamed(*theCanvasSystem->GetPersonalLayouts(), u"Untitled"), nullptr);
    EXPECT_EQ(FindItemNamed(*theCanvasSystem->GetSharedLayouts(), u"Untitled"), nullptr);
}

TEST_F(MainViewTest, ThePanelsCommandsReachTheTilesThroughTheSlateAndItsWindowTable) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    VideoInputIcon* tile = ShowCameraTile(view);
    ASSERT_NE(tile, nullptr);
    // The outside interface's record of the tile: live.
    ViewerWindowInfo record;
    record.placement = tile->GetPosition();
    record.tile = tile;
    record.host = u"server";
    record.camera = tile->GetCameraNumber();
    ASSERT_TRUE(UpdateViewerWindowTable(record, CDdeServerCmd::kAdd));
    auto state = [&] {
        ViewerWindowInfo found;
        return FindViewerWindowInfo(tile, found) ? found.state : -1;
    };
    ASSERT_EQ(state(), kViewerWindowLive);
    tile->SelectOnly(true);
    ASSERT_EQ(view->Layouts()->Core().SelectedTileCount(), 1);
    // An event list entry: the tile plays the recording from there; its record says playback.
    const int64_t then = int64_t(std::time(nullptr)) - 3600;
    view->Events()->PlayFromTime(then);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeForward);
    EXPECT_EQ(state(), kViewerWindowPlayback);
    // The live button: live again, and so is the record.
    ASSERT_TRUE(view->Events()->Logic().OnCommand(kCmdLive));
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeLive);
    EXPECT_EQ(state(), kViewerWindowLive);
}

TEST_F(MainViewTest, SelectingATileGivesTheTimelineItsTimeAndThePlayButtonItsFace) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    VideoInputIcon* tile = ShowCameraTile(view);
    ASSERT_NE(tile, nullptr);
    TimelineMgr* timeline = view->Events()->Logic().Timeline();
    ASSERT_NE(timeline, nullptr);
    EventPanelLogic& panel = view->Events()->Logic();
    // The tile plays a recording from an hour ago; the timeline is sent live meanwhile.
    tile->SelectOnly(true);
    const int64_t then = int64_t(std::time(nullptr)) - 3600;
    view->Events()->PlayFromTime(then);
    ASSERT_EQ(tile->GetPlayMode(), kPanelModeForward);
    view->Layouts()->Core().Selection().DeselectAll();
    timeline->GoLive();
    panel.ShowPauseFace();
    // Selected again: the timeline takes its play position, the button its recorded face.
    tile->SelectOnly(true);
    EXPECT_NE(timeline->GetMode(), TimelineMgr::kLive);
    EXPECT_EQ(timeline->GetCurrentTime(), then);
    EXPECT_FALSE(panel.ShowsPauseFace());
    // Live again and selected anew: the timeline goes live, the button takes its live face.
    tile->ChangePlayMode(int64_t(std::time(nullptr)), kPanelModeLive);
    view->Layouts()->Core().Selection().DeselectAll();
    timeline->SetPlayhead(then, kPanelModePaused);
    tile->SelectOnly(true);
    EXPECT_EQ(timeline->GetMode(), TimelineMgr::kLive);
    EXPECT_TRUE(panel.ShowsPauseFace());
}

}  // namespace
