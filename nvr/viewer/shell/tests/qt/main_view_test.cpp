// The main view offscreen inside the real main frame: its commands' enabling
// with and without a storage server, the panels' places, error texts (none
// shown once the program closes), the share of a rectangle the camera control
// window covers, the layout shown first and again after a rebuild, the shown
// tiles entering the window table when the outside interface starts listening,
// the control window following a simulated camera's selected tile, the
// event timeline hearing of the cameras the layout shows, and the
// configuration view waiting while an export window is shown.
#include "nvr/viewer/shell/qt/main_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/events/panel/event_panel_buttons.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/events/search/qt/event_search_dlg.h"
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/layouts/layout_save_rules.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"
#include "nvr/viewer/layouts/picker/qt/camera_list_mfc_slate.h"
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/shell/dde_server.h"
#include "nvr/viewer/shell/tests/qt/app_fixture.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/posted_message.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "platform/text/locale.h"
#include "platform/text/utf.h"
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

    // A simulated camera server in the model: camera 1 of it (a JPEG camera, or an MPEG-4 camera
    // streaming `mpeg4_fps` pictures a second), its camera server under `storage` when given.
    Camera* AddSimulatedCamera(int mpeg4_fps, StorageServer* storage = nullptr) {
        camsim::ServerProfile profile = mpeg4_fps > 0 ? kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6")
                                                      : kxc_testing::profile_of(camsim::Family::Classic, "KX-C");
        if (mpeg4_fps > 0) {
            profile.mpeg4 = true;
            profile.cameras[0].mpeg4 = true;
            profile.mpeg4Fps = mpeg4_fps;
        }
        auto& sim = sims_.emplace_back(std::make_unique<camsim::CameraServer>(std::move(profile)));
        std::string error;
        EXPECT_TRUE(sim->start(error)) << error;
        auto* model = new CameraServer(u"server", platform::text::utf8_to_utf16(sim->address()),
                                       mpeg4_fps > 0 ? NVR_CAMSVR_TYPE_KX_R6 : NVR_CAMSVR_TYPE_KX_R1);
        model->SetPort(platform::text::utf8_to_utf16(std::to_string(sim->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        if (storage)
            storage->AddCameraServer(model);
        else
            theCanvasSystem->GetConfigSystem()->AddCameraServer(model);
        auto* camera = new Camera(mpeg4_fps > 0 ? u"Dock" : u"Gate", u"", 1, model);
        model->AddCamera(camera);
        return camera;
    }

    std::unique_ptr<camsim::CameraServer> camera_server_;
    std::vector<std::unique_ptr<camsim::CameraServer>> sims_;
    // A storage server of the model; it outlives the model's camera servers.
    std::unique_ptr<StorageServer> storage_;
    // The audio control of the event panel's export windows; it outlives the frame.
    audio_window::testing::FakeControl export_control_;
};

TEST_F(MainViewTest, CommandsAreEnabledByTheStorageServerAndTheWindowsThatExist) {
    const struct {
        uint32_t command;
        bool with_server, without_server;
    } cases[] = {
        {32786, true, true},    // Camera Selector
        {678, true, false},     // Timeline
        {124, true, false},     // Live Events
        {680, true, true},      // Camera Control
        {682, true, true},      // Captions
        {679, true, false},     // Search Events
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
        // The search window, made hidden, is shown and hidden by its command with a storage server.
        ASSERT_NE(view->SearchWindow(), nullptr);
        EXPECT_FALSE(view->SearchWindow()->IsShown());
        for (bool expected : {true, false}) {
            host_.frame->OnCommand(32775);
            EXPECT_EQ(view->SearchWindow()->IsShown(), server && expected);
            EXPECT_EQ(view->SearchWindow()->isVisible(), server && expected);
        }
        // The live events log: made hidden, shown by its command with a storage server only.
        ASSERT_NE(view->LiveLog(), nullptr);
        EXPECT_FALSE(view->LiveLog()->isVisible());
        host_.frame->OnCommand(124);
        EXPECT_EQ(view->LiveLog()->isVisible(), server);
        EXPECT_EQ(view->IsCommandChecked(124), server);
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
    // The picker's camera list beside its drop-downs.
    EXPECT_EQ(view->Picker()->ListWindow()->geometry(),
              QRect(kPickerLeftWidth, 0, w - kPickerLeftWidth, kPickerHeight));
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

TEST_F(MainViewTest, APopUpEndsADragFromTheCameraPicker) {
    MainView* view = Start(u"");
    ASSERT_NE(view, nullptr);
    auto* server = new CameraServer(u"server", u"192.0.2.1", NVR_CAMSVR_TYPE_KX_R1);
    theCanvasSystem->GetConfigSystem()->AddCameraServer(server);
    auto* camera = new Camera(u"Gate", u"", 1, server);
    server->AddCamera(camera);
    auto* site = new Location(u"Site");
    site->AddZone(new Zone(u"Z"));
    site->GetZones()[0]->Add(camera->GetPointer());
    theCanvasSystem->GetConfigSystem()->AddLocation(site);
    view->Picker()->SetLocation(site);
    CameraListSlateCore& list = view->Picker()->ListCore();
    list.OnLButtonDown(0, SaPoint{8 + 5 + 30, 2 + 19 + 20});
    list.OnMouseMove(SA_MK_LBUTTON, SaPoint{8 + 5 + 36, 2 + 19 + 26});
    ASSERT_NE(list.MouseState(), SA_MOUSE_IDLE);
    (void)view->Layouts()->Core().PopUpIoPoint(camera->GetPointer());
    EXPECT_EQ(list.MouseState(), SA_MOUSE_IDLE);
    EXPECT_EQ(list.GetDragRecord(), nullptr);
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

TEST_F(MainViewTest, PlainMessageBoxesByIdAndByTextCountAsOpen) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    std::vector<bool> open;
    ui_.set_answerer([&](const platform::ui::RecordingUiServices::Box&) {
        open.push_back(view->IsMessageBoxOpen());
        return platform::ui::IDNO;
    });
    EXPECT_EQ(view->MessageBoxById(382, platform::ui::MB_YESNO), platform::ui::IDNO);
    EXPECT_EQ(view->MessageBoxByText(u"A plain text", platform::ui::MB_YESNO), platform::ui::IDNO);
    const auto boxes = ui_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Storage Server");  // string 382
    EXPECT_EQ(boxes[1].text, u"A plain text");
    for (const auto& box : boxes) EXPECT_EQ(box.caption, kCanvasUIAppName);
    EXPECT_EQ(open, (std::vector<bool>{true, true}));
    EXPECT_FALSE(view->IsMessageBoxOpen());
}

// The boxes of the event windows and of the save dialog come through the view's ShowMessage: each
// counts as open while it is up (so the paint timer and a lost connection's restart wait for it)
// and carries the application's caption. The clip export's error and cut, the export range's
// refusal, the event search's "no events" and the save dialog's refused folder.
TEST_F(MainViewTest, TheEventWindowsAndTheSaveDialogShowTheirBoxesThroughTheView) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    std::vector<bool> open;
    ui_.set_answerer([&](const platform::ui::RecordingUiServices::Box&) {
        open.push_back(view->IsMessageBoxOpen());
        return platform::ui::IDOK;
    });
    {
        ExtractVideoDlg window(view, &export_control_);
        window.Writer().OnMessage(kClipExportCannotCreate, kClipExportStringCannotCreate);
        window.Writer().OnMessage(kClipExportCutMixed, kClipExportStringCutMixed);
    }
    {
        const int64_t ten = 1213092000;  // 2008-06-10 10:00 UTC
        ExtractVidSelDlg range(view, ten, ten + 60, ten);
        range.ToPicker()->setTime(range.FromPicker()->time().addSecs(3601));
        range.OkButton()->click();
    }
    {
        CNVRFileDialog files(false, QStringLiteral("bmp"), QString(), NVR_OFN_OVERWRITEPROMPT,
                             QStringLiteral("Bitmap files (*.bmp)|*.bmp||"), view);
        files.selectFile(QStringLiteral("/etc/snapshot.bmp"));
        files.accept();
    }
    // A search over a configuration without cameras ends with nothing found.
    view->SearchWindow()->StartSearch();
    ASSERT_TRUE(PumpUntil([&] { return ui_.boxes().size() == 5; }));
    const auto boxes = ui_.boxes();
    EXPECT_EQ(boxes[0].text, u"Failed to create the MOV file. Please check the write permission of the file.");
    EXPECT_EQ(boxes[1].text.rfind(u"JPEG and MPEG-4 video were mixed at ", 0), 0u);
    EXPECT_EQ(boxes[2].text, u"The length of the extracted video may not exceed 1 hour.");
    EXPECT_EQ(boxes[3].text, u"The image could not be saved.");
    EXPECT_EQ(boxes[4].text, u"There are no events to display");
    for (const auto& box : boxes) EXPECT_EQ(box.caption, kCanvasUIAppName);
    EXPECT_EQ(open, std::vector<bool>(5, true));
    EXPECT_FALSE(view->IsMessageBoxOpen());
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
    // Every floating window exists (the live events log and the event search dialog too): told.
    EXPECT_EQ(view->GetCoveredPercent(inside), 100);
    // Hidden again: not covered.
    host_.frame->OnCommand(680);
    EXPECT_EQ(view->CoveredShare(inside), 0);
}

// Never placed by the operator (the settings' default place), the camera control window and the
// audio window open at the right edge of the video area, clear of the menu bar and of a layout's
// first tile at the top left; a place the operator chose is kept.
TEST_F(MainViewTest, TheFloatingWindowsOpenClearOfTheMenuBarAndTheFirstTile) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    host_.frame->move(40, 30);
    host_.frame->show();
    ASSERT_TRUE(PumpUntil([&] { return host_.frame->isVisible(); }));
    QMenuBar* menu = host_.frame->menuBar();
    ASSERT_TRUE(menu->isVisible());
    const QRect menu_bar(menu->mapToGlobal(QPoint(0, 0)), menu->size());
    // A first tile of the default size at the top left of the layout's area.
    LayoutPanel* layouts = view->Layouts();
    const QRect first_tile(layouts->mapToGlobal(QPoint(0, 0)), QSize(320, 240 + kTileCaptionBarSmall));
    struct Case {
        const char* name;
        uint32_t command;
        QWidget* window;
    };
    for (const Case& c :
         {Case{"camera control", 680, view->ControlWindow()}, Case{"audio", 32790, view->AudioWindow()}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.window, nullptr);
        host_.frame->OnCommand(c.command);
        ASSERT_TRUE(PumpUntil([&] { return c.window->isVisible(); }));
        const QRect at = c.window->frameGeometry();
        EXPECT_FALSE(at.intersects(menu_bar)) << at.x() << "," << at.y();
        EXPECT_FALSE(at.intersects(first_tile)) << at.x() << "," << at.y();
        EXPECT_LE(at.right(), view->mapToGlobal(QPoint(view->width(), 0)).x());
        // Moved by the operator, hidden and shown again: where the operator put it.
        c.window->move(200, 220);
        host_.frame->OnCommand(c.command);
        ASSERT_TRUE(PumpUntil([&] { return !c.window->isVisible(); }));
        host_.frame->OnCommand(c.command);
        ASSERT_TRUE(PumpUntil([&] { return c.window->isVisible(); }));
        EXPECT_EQ(c.window->pos(), QPoint(200, 220));
        host_.frame->OnCommand(c.command);
    }
}

// The control window reports the user's operations to the view it was made for and lists presets
// in the viewer's language; it hands a chosen preset on instead of moving the camera only while
// the frame shows the configuration view, which it does not while the view exists.
TEST_F(MainViewTest, TheControlWindowReportsToTheViewAndMovesToPresetsOutsideTheConfiguration) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    MN_CameraControlWindow* control = view->ControlWindow();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Owner(), platform::qt::window_handle(view));
    EXPECT_EQ(control->UiLanguage(), GetCanvasUIApp()->GetUILanguage());
    host_.frame->show();
    EXPECT_FALSE(host_.frame->IsConfigViewShown());
    EXPECT_FALSE(control->ConfigSheetVisible());
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    QApplication::processEvents();  // the new client shows itself
    EXPECT_EQ(host_.frame->GetMainView(), nullptr);
    EXPECT_TRUE(host_.frame->IsConfigViewShown());
    host_.frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    ASSERT_NE(host_.frame->GetMainView(), nullptr);
    EXPECT_FALSE(host_.frame->IsConfigViewShown());
    EXPECT_FALSE(host_.frame->GetMainView()->ControlWindow()->ConfigSheetVisible());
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
    EXPECT_EQ(control->ViewerShadeList()->currentIndex(), 0);
    EXPECT_FALSE(control->ViewerShadeList()->isEnabled());
    tile->SetBlcLevel(2);  // the tile's viewer-side level before it is selected
    EXPECT_FALSE(host_.frame->IsCommandEnabled(57632));
    ASSERT_TRUE(host_.frame->IsCommandEnabled(57642));
    host_.frame->OnCommand(57642);
    EXPECT_TRUE(tile->IsSelected());
    EXPECT_EQ(view->ControlWindow()->GetSession(), tile->GetSession());
    EXPECT_EQ(view->ControlWindow()->GetCameraNumber(), tile->GetCameraNumber());
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - Gate"));
    EXPECT_EQ(control->GetTargetCamera(), tile->GetCamera());
    // The viewer shade list shows the selected tile's level and, chosen, sets it.
    EXPECT_EQ(control->ViewerShadeList()->currentIndex(), 2);
    EXPECT_TRUE(control->ViewerShadeList()->isEnabled());
    emit control->ViewerShadeList()->activated(4);
    EXPECT_EQ(tile->GetBlcLevel(), 4);
    // Delete through the frame: the tile goes, its placement leaves the shown layout.
    ASSERT_TRUE(host_.frame->IsCommandEnabled(57632));
    host_.frame->OnCommand(57632);
    EXPECT_TRUE(view->Layouts()->Core().Tiles().empty());
    EXPECT_FALSE(host_.frame->IsCommandEnabled(57642));
    // With the tile gone nothing is selected: the control window leaves the camera.
    EXPECT_EQ(control->GetSession(), nullptr);
    EXPECT_EQ(control->CameraNumber(), -1);
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - No Cameras Selected"));
    EXPECT_EQ(control->GetTargetCamera(), nullptr);
    EXPECT_EQ(control->ViewerShadeList()->currentIndex(), 0);
    EXPECT_FALSE(control->ViewerShadeList()->isEnabled());
}

// The control window is titled by the selected camera's display name in its UI language: the
// Japanese name under Japanese, the default name otherwise.
TEST_F(MainViewTest, TheControlWindowIsTitledByTheCamerasNameInItsLanguage) {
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
    ASSERT_NE(tile->GetCamera(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return tile->GetState() == kTileLive && tile->GetSession() != nullptr; }));
    tile->GetCamera()->SetJapaneseName(u"\u6b63\u9580");
    MN_CameraControlWindow* control = view->ControlWindow();
    struct Case {
        uint32_t language;
        QString title;
    };
    const Case cases[] = {
        {platform::text::kLanguageJapanese, QString::fromUtf16(u"Camera Control - \u6b63\u9580")},
        {1033, QStringLiteral("Camera Control - Gate")},
    };
    for (const Case& c : cases) {
        view->Layouts()->Core().Selection().DeselectAll();
        EXPECT_EQ(control->windowTitle(), QStringLiteral("Camera Control - No Cameras Selected"));
        control->SetUiLanguage(c.language);
        host_.frame->OnCommand(57642);  // Select All
        ASSERT_TRUE(tile->IsSelected());
        EXPECT_EQ(control->GetSession(), tile->GetSession());
        EXPECT_EQ(control->windowTitle(), c.title) << c.language;
    }
}

// A tile's snapshot asks for its file through the view's tracked modal run: while the save
// dialog is up it counts as covering the screen under it; cancelled, nothing is saved.
TEST_F(MainViewTest, ATilesSnapshotDialogIsTrackedByTheView) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    VideoInputIcon* tile = ShowCameraTile(view);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return tile->Frames().HasPicture(); }));
    int32_t covered = -1;
    bool seen = false;
    auto* timer = new QTimer();
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* dialog = dynamic_cast<CNVRFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        seen = true;
        const QRect r = dialog->frameGeometry();
        covered = view->CoveredShare(SaRect{r.left(), r.top(), r.left() + 64, r.top() + 48});
        dialog->reject();
    });
    timer->start();
    EXPECT_EQ(tile->SaveSnapshot(), 1);  // cancelled
    EXPECT_TRUE(seen);
    EXPECT_EQ(covered, 100);
    EXPECT_EQ(view->CoveredShare(SaRect{0, 0, 64, 48}), 0);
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

TEST_F(MainViewTest, ExitWithAChangedLayoutAsksCancelOrACancelledSaveKeepsRunningNoLeavesItUnsaved) {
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
    // Yes, then the save dialog cancelled: the program keeps running with the edited layout.
    LayoutSlateCore& core = view->Layouts()->Core();
    constexpr int32_t kEditedGrid = 3;
    core.RunLayoutMenuCommand(kEditedGrid);
    Layout* working = core.GetWorkingLayout();
    answer = platform::ui::IDYES;
    bool dialog_shown = false;
    WhenSaveDialogShown([&](CMN_SaveLayout& dialog) {
        dialog_shown = true;
        dialog.reject();
    });
    EXPECT_FALSE(host_.frame->close());
    EXPECT_TRUE(dialog_shown);
    EXPECT_EQ(asked(), 2);
    EXPECT_TRUE(host_.frame->isVisible());
    EXPECT_EQ(core.GetWorkingLayout(), working);
    ASSERT_NE(core.GetWorkingLayout(), nullptr);
    EXPECT_EQ(core.GetWorkingLayout()->GetSizeKind(), kEditedGrid);
    EXPECT_FALSE(core.IsSaved());
    answer = platform::ui::IDNO;
    EXPECT_FALSE(host_.frame->close());  // agreed: the next pass ends the close
    EXPECT_EQ(asked(), 3);
    EXPECT_FALSE(host_.frame->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return host_.frame->HasClosed(); }));
    EXPECT_EQ(asked(), 3);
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

TEST_F(MainViewTest, TheShownTilesEnterTheWindowTableOnceTheOutsideInterfaceListens) {
    // No runtime folder, and in the data folder's run/ a plain file where the socket would be:
    // the application's socket does not listen, and a tile shown meanwhile has no record.
    std::optional<platform::testing::ScopedEnv> runtime_env(std::in_place, "XDG_RUNTIME_DIR", nullptr);
    std::filesystem::create_directories(root_.path() / "run");
    std::ofstream(root_.path() / "run" / "OPERATORCONSOLE.sock") << "not a socket";
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(IsDdeServerActive());
    VideoInputIcon* tile = ShowCameraTile(view);
    ASSERT_NE(tile, nullptr);
    ViewerWindowInfo record;
    EXPECT_FALSE(FindViewerWindowInfo(tile, record));
    // The socket starts listening: the table is reset and the shown tile is in it, live, first.
    platform::testing::TempDir runtime("nvr-main-view-runtime");
    runtime_env.emplace("XDG_RUNTIME_DIR", runtime.path().c_str());
    CDdeServer dde;
    ASSERT_EQ(dde.DdeServerInit(), 0);
    ASSERT_TRUE(FindViewerWindowInfo(tile, record));
    EXPECT_EQ(record.slot, 1);
    EXPECT_EQ(record.sequence, 1);
    EXPECT_EQ(record.state, kViewerWindowLive);
    EXPECT_EQ(record.camera, tile->GetCameraNumber());
    EXPECT_EQ(record.host, tile->GetCamera()->GetCameraServer()->GetHost());
    EXPECT_EQ(TheViewerWindowTable().Count(), CDdeServerCmd::kGrowth);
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
    // Selected again: the timeline takes its play position and mode, the button the face of a
    // playing tile; paused, the face of a paused one.
    tile->SelectOnly(true);
    EXPECT_EQ(timeline->GetMode(), kPanelModeForward);
    EXPECT_TRUE(panel.ShowsPauseFace());
    tile->ChangePlayMode(then, kPanelModePaused);
    view->Layouts()->Core().Selection().DeselectAll();
    timeline->GoLive();
    tile->SelectOnly(true);
    EXPECT_EQ(timeline->GetMode(), kPanelModePaused);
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

TEST_F(MainViewTest, TheTimelineRegistersTheCamerasTheLayoutShowsAndBringsAMarkersCameraIn) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    // The timeline window fills the panel's timeline area.
    EventSlateCore* timeline = view->Timeline();
    ASSERT_NE(timeline, nullptr);
    ASSERT_NE(view->Events()->TimelineWindow(), nullptr);
    EXPECT_EQ(view->Events()->TimelineWindow()->parentWidget(), view->Events()->TimelineSlate());
    // The layout's camera is recorded by a storage server (nothing listens there); a second camera
    // of the server is in no layout.
    Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);
    auto* gate = dynamic_cast<Camera*>((*layout->GetPlacements().begin())->GetIoPoint());
    ASSERT_NE(gate, nullptr);
    storage_ = std::make_unique<StorageServer>(u"Storage");
    storage_->SetHost(u"localhost");
    storage_->SetPort(u"1");
    gate->GetCameraServer()->SetStorageServer(storage_.get());
    auto* yard = new Camera(u"Yard", u"", 2, gate->GetCameraServer());
    gate->GetCameraServer()->AddCamera(yard);

    // Shown: the timeline registers the layout's camera and shows now at 90 % of its span.
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    EXPECT_TRUE(timeline->IsRegistered(gate->GetPointer()));
    EXPECT_EQ(timeline->RegisteredCount(), 1u);
    const int64_t now = int64_t(std::time(nullptr));
    EXPECT_NEAR(double(timeline->VisibleStart() + timeline->VisibleSpan() * 9 / 10), double(now), 2.0);

    // A marker's camera brought into the layout gets a tile, and the timeline registers it.
    timeline->BringCameraIntoLayout(yard->GetPointer());
    ASSERT_EQ(view->Layouts()->Core().Tiles().size(), 2u);
    EXPECT_TRUE(timeline->IsRegistered(yard->GetPointer()));
    EXPECT_EQ(timeline->RegisteredCount(), 2u);

    // Its tile deleted: the timeline lets the camera go, the other stays.
    IoPointIcon* yardTile = view->Layouts()->Core().Tiles().back();
    ASSERT_EQ(yardTile->GetPosition()->GetPointer(), yard->GetPointer());
    yardTile->SelectOnly(true);
    ASSERT_TRUE(host_.frame->IsCommandEnabled(57632));
    host_.frame->OnCommand(57632);
    EXPECT_FALSE(timeline->IsRegistered(yard->GetPointer()));
    EXPECT_TRUE(timeline->IsRegistered(gate->GetPointer()));

    // A new, empty layout: nothing is registered.
    view->Layouts()->NewLayout();
    EXPECT_EQ(timeline->RegisteredCount(), 0u);
}

}  // namespace

namespace {

// The status bar over the shown layout's tiles: a JPEG tile counts at MaxRate (5.0), a live
// MPEG-4 tile at its session's rate.
TEST_F(MainViewTest, TheStatusBarCountsEachTileByItsKindAndTheTimelinesEvents) {
    const struct {
        std::vector<int> mpeg4_fps;  // 0: a JPEG tile
        const char* frame_rate;
        const char* video_windows;
    } cases[] = {
        {{0}, "Total framerate : 5.0", "Video window : 1"},
        {{0, 15}, "Total framerate : 20.0", "Video window : 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video_windows);
        MainView* view = Start(u"");
        ASSERT_NE(view, nullptr);
        CUI_MainFrame* frame = host_.frame.get();
        auto* layout = new Layout;
        layout->SetName(u"Dock view");
        int x = 0;
        for (int fps : c.mpeg4_fps) {
            auto* place = new IoPointPosition(AddSimulatedCamera(fps)->GetPointer(), x, 0, 320,
                                              240 + kTileCaptionBarSmall);
            if (fps > 0) place->SetKind(NVR_IMAGE_CHOICE_MPEG4);
            layout->AddPlacement(place);
            x += 320;
        }
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
        ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
        ASSERT_EQ(view->Layouts()->Core().Tiles().size(), c.mpeg4_fps.size());
        for (size_t i = 0; i < c.mpeg4_fps.size(); ++i) {
            auto* tile = dynamic_cast<VideoInputIcon*>(view->Layouts()->Core().Tiles()[i]);
            ASSERT_NE(tile, nullptr);
            const int fps = c.mpeg4_fps[i];
            ASSERT_TRUE(PumpUntil([&] {
                return tile->GetState() == kTileLive && tile->GetMpeg4Stream() == fps * 1000;
            })) << "tile " << i << " state " << tile->GetState() << " rate " << tile->GetMpeg4Stream();
        }
        if (!frame->IsStatusBarShown()) frame->OnCommand(ID_VIEW_STATUS_BAR);  // the settings remember it
        ASSERT_TRUE(frame->IsStatusBarShown());
        // The timeline shown: the events it draws, as its source tells them.
        if (!frame->IsCommandChecked(678)) frame->OnCommand(678);  // the settings remember it
        ASSERT_TRUE(frame->IsCommandChecked(678));
        frame->SetDisplayedEventSource([] { return 7; });
        int64_t second = int64_t(std::time(nullptr)) + 100000;  // later than any refresh so far
        frame->RefreshStatusBar(second);
        EXPECT_EQ(frame->PaneText(ID_PANE_FRAME_RATE), c.frame_rate);
        EXPECT_EQ(frame->PaneText(ID_PANE_VIDEO_WINDOWS), c.video_windows);
        EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS), "Display event : 7");
        // Hidden, it draws none.
        frame->OnCommand(678);
        ASSERT_FALSE(frame->IsCommandChecked(678));
        frame->RefreshStatusBar(++second);
        EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS), "Display event : 0");
        TearDown();
        sims_.clear();
        SetUp();
    }
}

// The view connects the event managers of the storage servers' cameras and starts the timeline
// at now; it disconnects them when it goes. An event of a camera shows the camera's tile.
TEST_F(MainViewTest, TheViewConnectsTheEventManagersAndAnEventShowsItsCamera) {
    vsptest::FakeAccessEngine engine;
    ASSERT_TRUE(engine.ok());
    MainView* view = Start(u"");
    ASSERT_NE(view, nullptr);
    auto* storage = new StorageServer(u"Depot");
    storage->SetHost(u"127.0.0.1");
    storage->SetPort(engine.port_text());
    storage->SetUser(u"operator");
    storage->SetPassword(u"op-pw");
    theCanvasSystem->GetConfigSystem()->AddStorageServer(storage);
    Camera* camera = AddSimulatedCamera(0, storage);
    EXPECT_FALSE(camera->GetEventMgr().mem_IsConnected());
    // The timeline plays an hour ago; a new view starts it live at now.
    TimelineMgr* timeline = theCanvasSystem->GetTimeline();
    const int64_t before = int64_t(std::time(nullptr));
    timeline->SetPlayhead(before - 3600, kPanelModeForward);
    ASSERT_NE(timeline->GetMode(), TimelineMgr::kLive);
    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    view = host_.frame->GetMainView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(camera->GetEventMgr().mem_IsConnected());
    EXPECT_EQ(GetCurrentTimeline(), timeline);
    EXPECT_EQ(timeline->GetMode(), TimelineMgr::kLive);
    EXPECT_GE(timeline->GetNow(), before);
    // An event of the camera: its tile appears; the same again brings that tile forward alone.
    const size_t tiles = view->Layouts()->Core().Tiles().size();
    EXPECT_EQ(MainView::OnEventCallback(view, camera, nullptr), 0);
    ASSERT_EQ(view->Layouts()->Core().Tiles().size(), tiles + 1);
    EXPECT_EQ(view->Layouts()->Core().Tiles().back()->GetPosition()->GetPointer(), camera->GetPointer());
    EXPECT_EQ(MainView::OnEventCallback(view, camera, nullptr), 0);
    EXPECT_EQ(view->Layouts()->Core().Tiles().size(), tiles + 1);
    // The view goes (the configuration view comes): the event connections end.
    view->Layouts()->Core().DiscardLayout();
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    ASSERT_FALSE(host_.frame->IsMainViewShown());
    EXPECT_FALSE(camera->GetEventMgr().mem_IsConnected());
    host_.frame.reset();
}

}  // namespace

namespace {

// View -> Configuration closes the shown layout first, with the save question on an edited one:
// Cancel keeps the view and the edit, No drops the edit and switches.
TEST_F(MainViewTest, TheConfigurationViewComesOnlyAfterTheEditedLayoutsSaveQuestion) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    LayoutSlateCore& core = view->Layouts()->Core();
    Layout* shown = core.GetModelLayout();  // the saved layout shown first
    ASSERT_NE(shown, nullptr);
    const size_t placements = shown->GetPlacements().size();
    const size_t tiles = core.Tiles().size();
    // The edit: a camera's tile added to the layout.
    Camera* camera = AddSimulatedCamera(0);
    ASSERT_EQ(MainView::OnEventCallback(view, camera, nullptr), 0);
    ASSERT_EQ(core.Tiles().size(), tiles + 1);
    const std::u16string question = u"Do you want to save changes to this layout?";

    ui_.answer_next(platform::ui::IDCANCEL);
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_EQ(ui_.box_texts(), std::vector<std::u16string>{question});
    EXPECT_TRUE(host_.frame->IsMainViewShown());
    ASSERT_EQ(host_.frame->GetMainView(), view);
    EXPECT_EQ(core.Tiles().size(), tiles + 1);
    EXPECT_EQ(core.GetModelLayout(), shown);

    ui_.answer_next(platform::ui::IDNO);
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_EQ(ui_.box_texts(), (std::vector<std::u16string>{question, question}));
    EXPECT_FALSE(host_.frame->IsMainViewShown());
    EXPECT_EQ(host_.frame->GetMainView(), nullptr);
    EXPECT_EQ(host_.frame->centralWidget()->objectName(), "CFGView");
    EXPECT_EQ(shown->GetPlacements().size(), placements);
}

// View -> Configuration would drop the view and with it the event panel's export windows: it is
// disabled, and refused before any question, while an export window is on the screen; once the
// window has ended it switches again.
TEST_F(MainViewTest, TheConfigurationWaitsWhileAnExportWindowIsShown) {
    vsptest::FakeAccessEngine engine;
    ASSERT_TRUE(engine.ok());
    MainView* view = Start(u"");
    ASSERT_NE(view, nullptr);
    auto* storage = new StorageServer(u"Depot");
    storage->SetHost(u"127.0.0.1");
    storage->SetPort(engine.port_text());
    theCanvasSystem->GetConfigSystem()->AddStorageServer(storage);
    Camera* camera = AddSimulatedCamera(0, storage);
    ASSERT_EQ(MainView::OnEventCallback(view, camera, nullptr), 0);
    LayoutSlateCore& core = view->Layouts()->Core();
    core.Selection().DeselectAll();
    (void)core.Selection().SetSelected(core.Tiles().back(), true, true);
    ASSERT_TRUE(core.Tiles().back()->IsSelected());
    EventPanel* panel = view->Events();
    panel->UpdateButtons();
    ASSERT_TRUE(panel->Button(kCmdExport)->isEnabled());
    EXPECT_TRUE(host_.frame->IsCommandEnabled(ID_VIEW_CONFIGURATION));

    platform::testing::TempDir clips("main-view-export");
    panel->SetExportSoundControl(&export_control_);
    panel->SetModalRunner([&](QDialog& dialog) {
        if (auto* range = dynamic_cast<ExtractVidSelDlg*>(&dialog)) {
            range->OkButton()->click();
            return dialog.result();
        }
        auto* save = dynamic_cast<CNVRFileDialog*>(&dialog);
        if (!save) return int(QDialog::Rejected);
        save->selectFile(QString::fromStdString((clips.path() / "gate.mov").string()));
        return int(QDialog::Accepted);
    });
    panel->Button(kCmdExport)->click();
    ASSERT_EQ(panel->ExportWindows().size(), 1u);
    ExtractVideoDlg& window = *panel->ExportWindows().front();
    ASSERT_TRUE(window.isVisible());

    // Neither the menu nor the command itself switches; the layout is not even asked about.
    EXPECT_FALSE(host_.frame->IsCommandEnabled(ID_VIEW_CONFIGURATION));
    host_.frame->OnCommand(ID_VIEW_STATUS_BAR);  // any command refreshes the menu's states
    host_.frame->OnCommand(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(host_.frame->CommandAction(ID_VIEW_CONFIGURATION)->isEnabled());
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_TRUE(ui_.box_texts().empty());
    EXPECT_TRUE(host_.frame->IsMainViewShown());
    ASSERT_EQ(host_.frame->GetMainView(), view);
    ASSERT_EQ(panel->ExportWindows().size(), 1u);
    EXPECT_TRUE(window.isVisible());

    // Cancel ends the window: the command is back and switches (the added tile is not saved).
    window.CancelButton()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(host_.frame->IsCommandEnabled(ID_VIEW_CONFIGURATION));
    ui_.answer_next(platform::ui::IDNO);
    host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_FALSE(host_.frame->IsMainViewShown());
    EXPECT_EQ(host_.frame->GetMainView(), nullptr);
}

// The close with the audio window on the screen: the first pass asks, hides the frame, shows the
// closing box, shuts the audio window down and sets the view's closing flag, then waits; the
// second discards the layout while the box is up, and the close ends there. Error texts of the
// stopping tiles are dropped.
TEST_F(MainViewTest, TheCloseShutsTheAudioWindowDownFirstAndShowsTheClosingBoxOverTheDiscard) {
    MainView* view = Start(u"-h=nohost");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(ShowCameraTile(view), nullptr);
    host_.frame->OnCommand(32790);  // Audio Panel
    const QPointer<CAudioControlWindow> audio(view->AudioWindow());
    ASSERT_TRUE(audio && audio->isVisible());
    auto closing_box_text = [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() != "ClosingDialog" || !window->isVisible()) continue;
            const auto* text = window->findChild<QLabel*>("1816");
            return text ? text->text() : QString("(no text)");
        }
        return QString();
    };
    struct AtDiscard {
        int calls = 0;
        bool audio_gone = false, closing = false, text_taken = true;
        size_t tiles = 0;
        QString box;
    } at;
    host_.frame->SetBeforeDiscard([&] {
        ++at.calls;
        at.audio_gone = audio.isNull();
        at.closing = view->IsClosing();
        at.text_taken = MainView::PostErrorMessage(u"stopping");
        at.tiles = view->Layouts()->Core().Tiles().size();
        at.box = closing_box_text();
    });
    // A text posted before the close is handled after its first pass: dropped.
    ASSERT_TRUE(MainView::PostErrorMessage(u"posted before"));

    EXPECT_FALSE(host_.frame->CloseFrame());
    EXPECT_TRUE(host_.frame->IsCloseWaiting());
    EXPECT_FALSE(host_.frame->HasClosed());
    EXPECT_FALSE(host_.frame->isVisible());
    EXPECT_TRUE(view->IsClosing());
    EXPECT_EQ(view->AudioWindow(), nullptr);
    EXPECT_FALSE(audio && audio->isVisible());
    EXPECT_EQ(closing_box_text(), "Closing the ZD Viewer. Please wait for a while.");
    EXPECT_EQ(at.calls, 0);

    ASSERT_TRUE(PumpUntil([&] { return host_.frame->HasClosed(); }));
    EXPECT_EQ(at.calls, 1);
    EXPECT_TRUE(at.audio_gone);
    EXPECT_TRUE(at.closing);
    EXPECT_FALSE(at.text_taken);
    EXPECT_EQ(at.tiles, 1u);  // the discard had not begun
    EXPECT_EQ(at.box, "Closing the ZD Viewer. Please wait for a while.");
    // Done: the layout discarded, the box gone, no pass pending.
    EXPECT_TRUE(view->Layouts()->Core().Tiles().empty());
    EXPECT_TRUE(closing_box_text().isEmpty());
    EXPECT_FALSE(host_.frame->IsCloseWaiting());
    QApplication::processEvents();
    EXPECT_TRUE(ui_.boxes().empty());
}

// "Display event" shows how many markers the shown view's timeline drew; a new view starts at 0.
TEST_F(MainViewTest, TheStatusBarShowsTheMarkersTheTimelineDraws) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    MainView* view = Start(u"");
    ASSERT_NE(view, nullptr);
    CUI_MainFrame* frame = host_.frame.get();
    if (!frame->IsStatusBarShown()) frame->OnCommand(ID_VIEW_STATUS_BAR);
    if (!frame->IsCommandChecked(678)) frame->OnCommand(678);
    ASSERT_TRUE(frame->IsCommandChecked(678));
    EventSlateCore* timeline = view->Timeline();
    ASSERT_NE(timeline, nullptr);
    // A camera recorded by a storage server, shown by the layout: the timeline registers it.
    Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);
    auto* gate = dynamic_cast<Camera*>((*layout->GetPlacements().begin())->GetIoPoint());
    ASSERT_NE(gate, nullptr);
    storage_ = std::make_unique<StorageServer>(u"Storage");
    storage_->SetHost(u"localhost");
    storage_->SetPort(u"1");
    gate->GetCameraServer()->SetStorageServer(storage_.get());
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    ASSERT_TRUE(timeline->IsRegistered(gate->GetPointer()));

    // Three events of the last hour, far apart: three markers, drawn by the timeline's window.
    const int64_t now = int64_t(std::time(nullptr));
    std::deque<MDL_EventRecord> records;
    for (const auto& [ago, priority] : {std::pair{3000, 1}, std::pair{1800, 2}, std::pair{600, 4}})
        records.push_back(MDL_EventRecord{.time = now - ago, .code = 5, .priority = priority, .description = u"Motion"});
    EventInterestForTimeline interest(0, VSP_EVENT_OPEN_END, gate, timeline);
    interest.OnEvents({&records[0], &records[1], &records[2]});
    EventMfcSlate* window = view->Events()->TimelineWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        (void)window->grab();
        return timeline->DrawnMarkerCount() == 3;
    })) << timeline->DrawnMarkerCount();
    int64_t second = now + 100000;  // later than any refresh so far
    frame->RefreshStatusBar(second);
    EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS), "Display event : 3");

    // A new main view: its own timeline, which has drawn none.
    frame->OnCommand(ID_BUILD_MAIN_VIEW);
    ASSERT_NE(frame->GetMainView(), view);
    frame->RefreshStatusBar(++second);
    EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS), "Display event : 0");
}

}  // namespace
