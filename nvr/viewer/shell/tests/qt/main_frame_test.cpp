// The main window offscreen, on an application object whose host makes a
// real frame: the menu and its enable rules, the status bar toggle and its
// panes, full screen and Escape (the layout header hidden meanwhile), the About
// box as a tracked dialog, the configuration view and back (its page's save
// question before it goes, not while it is busy), the details replies (only
// the master's names the title), and a refused close.
#include "nvr/viewer/shell/qt/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "nvr/viewer/config/settings/qt/general_settings_page.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "nvr/viewer/shell/tests/qt/app_fixture.h"
#include "platform-qt/posted_message.h"
#include "platform/clock/clock.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/text/utf.h"

namespace {

constexpr int kFrameWaitMs = 30000;

using MainFrameTest = cui_testing::AppFixture;

// View -> Configuration, the Viewer Settings page shown and its large captions option clicked:
// the page, holding a change.
CCFG_PS_GeneralSettingsPage* ChangeViewerSettings(CUI_MainFrame& frame) {
    frame.OnCommand(ID_VIEW_CONFIGURATION);
    CFGView* config = frame.GetConfigView();
    if (config == nullptr || !config->Sheet()->SetActivePage(config->GeneralPage())) return nullptr;
    CCFG_PS_GeneralSettingsPage* page = config->GeneralPage();
    auto* captions = page->findChild<QCheckBox*>("1433");
    QTest::mouseClick(captions, Qt::LeftButton, {}, QPoint(6, captions->height() / 2));
    return page->HasChanges() ? page : nullptr;
}

TEST_F(MainFrameTest, TheMenuOffersWhatIsBuiltAndDisablesTheRest) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    ASSERT_NE(frame, nullptr);
    struct Case {
        uint32_t command;
        const char* text;
        bool enabled;
    } cases[] = {
        {ID_CHANGE_MASTER_SERVER, "Change Master Storage &Server", true},
        {ID_APP_EXIT, "E&xit", true},
        {57635, "Cu&t\tCtrl+X", false},
        {679, "&Search Events\tCtrl+F", false},
        {ID_VIEW_CONFIGURATION, "&Configuration", true},
        {ID_VIEW_VIEWING_SCREEN, "&Viewing Screen", false},
        {ID_VIEW_FULLSCREEN, "&Fullscreen\tAlt+Enter", true},
        {32790, "Audio Pane&l\tCtrl+L", true},
        {ID_VIEW_STATUS_BAR, "Status &Bar\tCtrl+B", true},
        {ID_APP_ABOUT, "&About", true},
    };
    for (const Case& c : cases) {
        QAction* action = frame->CommandAction(c.command);
        ASSERT_NE(action, nullptr) << c.command;
        EXPECT_EQ(action->text(), c.text);
        EXPECT_EQ(action->isEnabled(), c.enabled) << c.command;
    }
    EXPECT_EQ(frame->menuBar()->actions().size(), 4);
    // The camera picker's left part at the top of the main view.
    EXPECT_EQ(frame->centralWidget()->grab().toImage().pixelColor(5, 5), QColor(80, 80, 80));
}

TEST_F(MainFrameTest, TheStatusBarTogglesIntoTheSettingsAndShowsItsFigures) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    EXPECT_FALSE(frame->IsStatusBarShown());
    EXPECT_FALSE(frame->statusBar()->isVisible());
    frame->OnCommand(ID_ACCEL_STATUS_BAR);
    EXPECT_TRUE(frame->statusBar()->isVisible());
    EXPECT_TRUE(frame->CommandAction(ID_VIEW_STATUS_BAR)->isChecked());
    EXPECT_EQ(app_->Settings().ShowStatusbar.load(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->PaneText(ID_PANE_FRAME_RATE).isEmpty(); }, kFrameWaitMs));
    EXPECT_EQ(frame->PaneText(ID_PANE_FRAME_RATE), "Total framerate : 0.0");
    EXPECT_TRUE(frame->PaneText(ID_PANE_CPU).startsWith("CPU : "));
    EXPECT_EQ(frame->PaneText(ID_PANE_VIDEO_WINDOWS), "Video window : 0");
    EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS), "Display event : 0");
    frame->OnCommand(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame->statusBar()->isVisible());
    EXPECT_EQ(app_->Settings().ShowStatusbar.load(), 0);
}

TEST_F(MainFrameTest, FullScreenAndEscapeWithAndWithoutTheMenu) {
    for (const char16_t* line : {u"-h=nohost", u"-h=nohost -disablemenu=1"}) {
        CUI_MainFrame* frame = Start(line);
        const bool menu = frame->CommandAction(ID_APP_EXIT) != nullptr;
        EXPECT_EQ(frame->menuBar()->isVisible(), menu);
        frame->OnCommand(ID_ACCEL_ESCAPE);  // not in full screen: nothing
        EXPECT_FALSE(frame->IsFullScreen());
        LayoutPanel* panel = frame->GetMainView()->Layouts();
        ASSERT_NE(panel, nullptr);
        EXPECT_GT(panel->GetStripHeight(), 0);
        EXPECT_TRUE(panel->Core().IsHeaderShown());
        frame->OnCommand(ID_ACCEL_FULLSCREEN);
        EXPECT_TRUE(frame->IsFullScreen());
        EXPECT_TRUE(frame->IsCommandChecked(ID_VIEW_FULLSCREEN));
        EXPECT_FALSE(frame->menuBar()->isVisible());
        // The layout panel's header goes with the menu, and comes back with it.
        EXPECT_EQ(panel->GetStripHeight(), 0);
        EXPECT_FALSE(panel->Core().IsHeaderShown());
        frame->OnCommand(ID_ACCEL_ESCAPE);
        EXPECT_FALSE(frame->IsFullScreen());
        EXPECT_EQ(frame->menuBar()->isVisible(), menu);
        EXPECT_GT(panel->GetStripHeight(), 0);
        EXPECT_TRUE(panel->Core().IsHeaderShown());
        host_.frame.reset();
        app_.reset();
    }
}

TEST_F(MainFrameTest, TheAboutBoxIsOneOfTheMainViewsTrackedDialogs) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    MainView* view = frame->GetMainView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->IsModalDialogPending());
    // No floating window is on the screen to cover anything.
    ASSERT_FALSE(view->ControlWindow()->isVisible());
    ASSERT_FALSE(view->AudioWindow() && view->AudioWindow()->isVisible());
    bool seen = false, covered = false, pending = false;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box->objectName() != "CAboutDlg" || !box->isVisible()) return;
        watcher.stop();
        seen = true;
        // Tracked: the box covers a cell of its own; hidden, it is a dialog not on the screen.
        const QPoint at = box->frameGeometry().topLeft();
        covered = view->CoveredShare(SaRect{at.x(), at.y(), at.x() + 32, at.y() + 24}) == 100;
        box->hide();
        pending = view->IsModalDialogPending();
    });
    watcher.start();
    frame->OnCommand(ID_APP_ABOUT);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(covered);
    EXPECT_TRUE(pending);
    EXPECT_FALSE(view->IsModalDialogPending());
}

// View -> Configuration: the configuration view with the pages of an offline start; Viewing
// Screen waits while a save is outstanding and brings the main view back; a second view while
// one exists is refused and logged.
TEST_F(MainFrameTest, TheConfigurationViewAndBack) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_FALSE(frame->IsMainViewShown());
    EXPECT_EQ(frame->centralWidget()->objectName(), "CFGView");
    CFGView* config = frame->GetConfigView();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(g_pCFGView, config);
    ASSERT_NE(config->Sheet(), nullptr);
    EXPECT_EQ(config->Sheet()->GetPageCount(), 2);
    EXPECT_TRUE(frame->IsCommandEnabled(ID_VIEW_VIEWING_SCREEN));
    EXPECT_FALSE(frame->IsCommandEnabled(ID_VIEW_FULLSCREEN));

    config->ResetWaitEvent();  // a save outstanding
    EXPECT_FALSE(frame->IsCommandEnabled(ID_VIEW_VIEWING_SCREEN));
    frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    EXPECT_EQ(frame->GetConfigView(), config);
    ASSERT_TRUE(platform::qt::post_message(config->Handle(), CFGM_CLOSEWAIT, 0, 0));
    QCoreApplication::sendPostedEvents(config, platform::qt::PostedMessageEvent::kind());
    EXPECT_TRUE(frame->IsCommandEnabled(ID_VIEW_VIEWING_SCREEN));

    frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
    EXPECT_TRUE(frame->IsMainViewShown());
    EXPECT_EQ(frame->centralWidget()->objectName(), "MainView");
    EXPECT_EQ(frame->GetConfigView(), nullptr);
    EXPECT_EQ(g_pCFGView, nullptr);

    {
        CFGView stray;
        frame->OnCommand(ID_VIEW_CONFIGURATION);
        EXPECT_TRUE(frame->IsMainViewShown());
        EXPECT_EQ(
            cui_testing::LogLinesWith(root_.path(), "ShowConfigView() Failed to create config view window"),
            1u);
    }
    frame->OnCommand(ID_VIEW_CONFIGURATION);
    EXPECT_NE(frame->GetConfigView(), nullptr);
}

// Unsaved Viewer Settings: Viewing Screen asks string 388; Cancel stays on the page, No discards
// and Yes saves, each then going back to the main view.
TEST_F(MainFrameTest, LeavingTheConfigurationAsksItsActivePageToSave) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    const std::u16string question = u"Do you want to save your Viewer Settings changes?";
    for (int answer : {platform::ui::IDCANCEL, platform::ui::IDNO, platform::ui::IDYES}) {
        const bool before = app_->Settings().LargeVideoCaptions.load() != 0;
        CCFG_PS_GeneralSettingsPage* page = ChangeViewerSettings(*frame);
        ASSERT_NE(page, nullptr);
        CFGView* config = frame->GetConfigView();
        ui_.answer_next(answer);
        frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
        if (answer == platform::ui::IDCANCEL) {
            EXPECT_EQ(frame->GetConfigView(), config);
            EXPECT_TRUE(page->HasChanges());
            EXPECT_EQ(config->Sheet()->GetActivePage(), page);
            ui_.answer_next(platform::ui::IDNO);
            frame->OnCommand(ID_VIEW_VIEWING_SCREEN);
        }
        EXPECT_TRUE(frame->IsMainViewShown());
        EXPECT_EQ(app_->Settings().LargeVideoCaptions.load() != 0,
                  answer == platform::ui::IDYES ? !before : before);
    }
    EXPECT_EQ(cui_testing::BoxesWith(ui_, question), 4u);
}

// File, Exit from the configuration with unsaved settings: Cancel keeps the frame open and
// clears a requested restart; Yes saves them and the frame closes.
TEST_F(MainFrameTest, ExitFromTheConfigurationAsksItsActivePageToSave) {
    host_.ask_view = true;
    CUI_MainFrame* frame = Start(u"-h=nohost");
    CCFG_PS_GeneralSettingsPage* page = ChangeViewerSettings(*frame);
    ASSERT_NE(page, nullptr);
    app_->OnChangeMasterServer();  // restart after this run, then Exit
    ASSERT_TRUE(app_->RestartRequested());
    ui_.answer_next(platform::ui::IDCANCEL);
    EXPECT_FALSE(frame->CloseFrame());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->HasClosed());
    EXPECT_FALSE(app_->RestartRequested());
    EXPECT_TRUE(page->HasChanges());

    ui_.answer_next(platform::ui::IDYES);
    (void)frame->CloseFrame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->HasClosed(); }, kFrameWaitMs));
    EXPECT_EQ(app_->Settings().LargeVideoCaptions.load(), 1);
    EXPECT_EQ(cui_testing::BoxesWith(ui_, u"Do you want to save your Viewer Settings changes?"), 2u);
}

// A schedule item dialog open on the Recording Schedules page: Viewing Screen waits, and the
// close comes back ten times before the page's own question decides.
TEST_F(MainFrameTest, AnEditedScheduleHoldsTheCloseForItsTenPasses) {
    host_.administrator = true;
    host_.ask_view = true;
    CUI_MainFrame* frame = Start(u"-h=srv");
    frame->OnCommand(ID_VIEW_CONFIGURATION);
    CFGView* config = frame->GetConfigView();
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->Sheet()->GetPageCount(), 4);
    CCFG_PS_RecordingSchedulePage* schedules = config->SchedulePage();
    ASSERT_TRUE(config->Sheet()->SetActivePage(schedules));
    // The item dialog runs while the operator closes the program.
    bool dialog_ran = false;
    schedules->SetItemDialogRunner([&](const ScheduleItemDialogRequest&, bool& modified) {
        dialog_ran = true;
        modified = false;
        EXPECT_TRUE(config->IsScheduleEdited());
        EXPECT_FALSE(frame->IsCommandEnabled(ID_VIEW_VIEWING_SCREEN));
        for (int pass = 0; pass < CUI_CloseSequence::kMaxScheduleRetries; ++pass) {
            EXPECT_FALSE(frame->CloseFrame()) << pass;
            EXPECT_TRUE(frame->IsCloseWaiting()) << pass;
            EXPECT_TRUE(frame->isVisible()) << pass;
        }
        (void)frame->CloseFrame();
        return false;
    });
    ScheduleItem item;
    EXPECT_FALSE(schedules->GetScheduleCtrl()->GetDocument().EditScheduleItem(item, false));
    EXPECT_TRUE(dialog_ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->HasClosed(); }, kFrameWaitMs));
    // The view gone, with it every page: none asks the servers any more.
    host_.frame.reset();
    Admin_Mgr::PageRegistration registered;
    EXPECT_FALSE(Admin_Mgr::am_GetInstance()->am_GetPageRegistration(0, registered)) << registered.action;
}

// A main view made takes the keys in its layout panel (its slate); the focus given to the frame
// goes to the view, which hands it to the layout panel.
TEST_F(MainFrameTest, TheLayoutPanelHasTheFocusAndTheFramesFocusGoesToTheView) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    ASSERT_NE(frame, nullptr);
    frame->activateWindow();
    if (!QTest::qWaitForWindowActive(frame)) GTEST_SKIP() << "the platform activates no window";
    LayoutPanel* panel = frame->GetMainView()->Layouts();
    ASSERT_NE(panel->SlateWindow(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), panel->SlateWindow());
    // The focus elsewhere, then given to the frame.
    QWidget* other = frame->GetMainView()->Picker();
    other->setFocusPolicy(Qt::StrongFocus);
    other->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), other);
    frame->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), panel->SlateWindow());
    // A main view made again: its own layout panel.
    frame->OnCommand(ID_BUILD_MAIN_VIEW);
    EXPECT_EQ(QApplication::focusWidget(), frame->GetMainView()->Layouts()->SlateWindow());
}

TEST_F(MainFrameTest, OnlyTheMasterServersDetailsReplyNamesTheTitle) {
    CUI_MainFrame* frame = Start(u"-h=srv");
    EXPECT_EQ(frame->windowTitle(), "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Start");
    StorageServer master(u"m");
    master.SetHost(u"localhost");
    StorageServer other(u"o");
    other.SetHost(u"10.1.2.3");
    frame->OnDetailsReply(&master, 2, u"Failed", 100);  // a failed request changes nothing
    EXPECT_EQ(frame->windowTitle(), "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Start");
    EXPECT_EQ(master.GetVersion(), 0);
    frame->OnDetailsReply(&master, 0, u"Depot", 250);
    EXPECT_EQ(frame->windowTitle(), "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Depot");
    EXPECT_EQ(master.GetVersion(), 250);
    frame->OnDetailsReply(&other, 0, u"Elsewhere", 300);
    EXPECT_EQ(frame->windowTitle(), "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Depot");
    EXPECT_EQ(other.GetVersion(), 300);
}

TEST_F(MainFrameTest, TheMasterServersDetailsReplyReachesTheTitleFromTheConnectionsThread) {
    using platform::testing::ScriptedConnection;
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
        "<NAME language=\"English\">Depot</NAME>\r\n<SSCVER>210</SSCVER>\r\n</GENERAL>\r\n</DAZ>\r\n";
    platform::testing::ScriptedHttpServer server([&body](ScriptedConnection& c) {
        while (c.read_request()) {
            if (!c.send("HTTP/1.1 200 OK\r\nzd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n"
                        "Content-Type: text/xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body))
                return;
        }
    });
    ASSERT_TRUE(server.ok());
    host_.send_details = true;
    // No model comes down: the fresh one's storage server at "localhost" is
    // reached at the master's address.
    CUI_MainFrame* frame =
        Start(u"-h=127.0.0.1 -p=" + platform::text::utf8_to_utf16(std::to_string(server.port())));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle().endsWith(" - Depot"); }, kFrameWaitMs))
        << frame->windowTitle().toStdString();
    EXPECT_EQ(app_->MasterConnectInfo().name, u"Depot");
    // The details request went out (the main view's watch of the server's connection asks too).
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    size_t details = 0;
    std::string seen;
    for (const std::string& request : requests) {
        details += request.find("GET /pelorin-nvr/RE_Get.fcgi?action=redetails") == 0 ? 1 : 0;
        seen += request.substr(0, request.find('\r')) + "\n";
    }
    EXPECT_EQ(details, 1u) << seen;
    host_.frame.reset();
    app_.reset();
    Admin_Mgr::am_GetInstance()->am_ReleaseAll();
    server.stop();
}

TEST_F(MainFrameTest, ClosingWithAnOpenMenuClosesTheMenuFirstThenTheFrame) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    QMenu* edit = frame->menuBar()->actions().at(1)->menu();
    ASSERT_NE(edit, nullptr);
    edit->popup(frame->mapToGlobal(QPoint(40, 20)));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kFrameWaitMs));
    EXPECT_FALSE(frame->CloseFrame());  // this pass closes the menu and comes again
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, kFrameWaitMs));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MainFrameTest, ARefusedCloseKeepsTheFrame) {
    CUI_MainFrame* frame = Start(u"-h=nohost");
    host_.view_may_close = false;
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    host_.view_may_close = true;
    // Agreed: the frame goes at once; the close ends on its next pass, after the audio window.
    EXPECT_FALSE(frame->close());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->HasClosed(); }, kFrameWaitMs));
}

}  // namespace
