// The Camera Summary page offscreen against a scripted storage server: the three polls and
// their merge (a recording camera's status in red), one box for many failed polls, the save's
// requests one at a time, the left pane's dialogs and tree, the storage server summary.
#include "nvr/viewer/config/summary/qt/camera_summary_page.h"
#include "nvr/viewer/config/servers/tests/zone_server_dialogs_stub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <mutex>

#include "nvr/lib/recording/document/writer.h"
#include "nvr/viewer/config/controls/qt/config_pictures.h"
#include "nvr/viewer/config/servers/camsvr_request.h"
#include "nvr/viewer/config/servers/detail_row_texts.h"
#include "nvr/viewer/config/servers/qt/add_new_camera_dlg.h"
#include "nvr/viewer/config/servers/qt/area_dialogs.h"
#include "nvr/viewer/config/servers/qt/find_camera_dlg.h"
#include "nvr/viewer/config/servers/qt/summary_display_dlg.h"
#include "nvr/viewer/config/servers/qt/zone_server_detail_view.h"
#include "nvr/viewer/config/servers/qt/zone_server_view.h"
#include "nvr/viewer/config/tests/qt/config_app_fixture.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/model_caches.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/default_button.h"
#include "platform-qt/testing/pixels.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;

std::string Written(const NvrDocument& doc) {
    NvrMemoryBuffer buffer;
    (void)Admin_WriteDocument(&doc, 0, nvrxml_write_to_memory, &buffer, 0);
    std::string text(buffer.data != nullptr ? buffer.data : "", buffer.used);
    nvrxml_memory_free(&buffer);
    return text;
}

// A storage server answering the three polls with documents the test sets, and RE_Set.fcgi
// with a status (or an HTTP status) the test sets.
class PollEngine {
  public:
    PollEngine()
        : server_([this](platform::testing::ScriptedConnection& c) {
              while (auto request = c.read_request()) {
                  std::string status = "200 OK", body;
                  size_t declared = 0;
                  {
                      std::lock_guard lock(mutex_);
                      // Like an engine: what was added is reported from then on.
                      if (request->find("RE_Set.fcgi?action=add") != std::string::npos && !after_add_.empty())
                          replies_["camsvrdetails"] = {"200 OK", after_add_};
                      for (const auto& [action, reply] : replies_)
                          if (request->find(action) != std::string::npos) {
                              status = reply.first;
                              body = reply.second;
                              if (auto cut = short_.find(action); cut != short_.end()) declared = cut->second;
                              break;
                          }
                  }
                  if (!c.send("HTTP/1.1 " + status + "\r\nzd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(std::max(declared, body.size())) + "\r\n\r\n" + body))
                      return;
                  if (declared > body.size()) return;  // the connection ends short of its length
              }
          }) {}
    ~PollEngine() { server_.stop(); }
    // `declared`: a Content-Length above the body's makes the connection end short of it.
    void Set(const std::string& action, std::string body, std::string status = "200 OK", size_t declared = 0) {
        std::lock_guard lock(mutex_);
        replies_[action] = {std::move(status), std::move(body)};
        short_[action] = declared;
    }
    // The three polls' answers changed at once (as a storage server stops or comes back).
    void SetPolls(const std::string& general, const std::string& camsvr, const std::string& cameras,
                  const std::string& status) {
        std::lock_guard lock(mutex_);
        replies_["redetails"] = {status, general};
        replies_["camsvrdetails"] = {status, camsvr};
        replies_["cameradetails"] = {status, cameras};
    }
    size_t Requests(const std::string& text) const {
        size_t n = 0;
        for (const std::string& r : server_.requests()) n += r.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> All() const { return server_.requests(); }
    void SetAfterAdd(std::string camsvr) {
        std::lock_guard lock(mutex_);
        after_add_ = std::move(camsvr);
    }
    uint16_t port() const { return server_.port(); }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> replies_;
    std::map<std::string, size_t> short_;
    std::string after_add_;
    platform::testing::ScriptedHttpServer server_;
};

std::string General(int32_t version) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_GENERAL;
    doc->general.sscver = version;
    platform::text::copy_utf16(doc->general.name_en, 101, u"Depot");
    doc->general.total_use_band = 12.5;
    doc->general.drive_count = 2;
    platform::text::copy_utf16(doc->general.drives[0].path, 16, u"C:\\");
    doc->general.drives[0].waiting_frames = 12;
    platform::text::copy_utf16(doc->general.drives[1].path, 16, u"D:\\");
    doc->general.drives[1].waiting_frames = 3;
    return Written(*doc);
}

// The engine's camera servers: "Gate" (one camera), and with `added` the camera server the
// save test adds (two cameras on drive D, storage ids given by the engine).
std::string Camsvr(bool added = false, uint32_t added_type = 0) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    doc->camsvr_count = added ? 2 : 1;
    if (added) {
        NvrCameraServer& a = doc->camsvrs[1];
        a.type = added_type;
        std::snprintf(a.host, sizeof a.host, "127.0.0.8");
        a.port = 80;
        std::snprintf(a.live_host, sizeof a.live_host, "127.0.0.8");
        a.live_port = 80;
        a.camera_count = 2;
        for (int i = 0; i < 2; ++i) {
            a.cameras[i].id = 0x5000 + uint64_t(i);
            a.cameras[i].server_id = i;
            platform::text::copy_utf16(a.cameras[i].dir.path, 16, u"D");
        }
    }
    NvrCameraServer& c = doc->camsvrs[0];
    c.type = NVR_CAMSVR_TYPE_KX_R1;
    platform::text::copy_utf16(c.name_en, 33, u"Gate");
    std::snprintf(c.host, sizeof c.host, "127.0.0.2");
    c.port = 80;
    std::snprintf(c.live_host, sizeof c.live_host, "127.0.0.2");
    c.live_port = 80;
    c.camera_count = 1;
    c.cameras[0].id = 0x1234;
    c.cameras[0].server_id = 0;
    platform::text::copy_utf16(c.cameras[0].name_en, 17, u"Gate cam");
    platform::text::copy_utf16(c.cameras[0].dir.path, 16, u"D");
    return Written(*doc);
}

std::string CameraStates(uint32_t status, uint32_t error = 0) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMERA;
    doc->camera_count = 1;
    NvrCamera& c = doc->cameras[0];
    c.id = 0x1234;
    c.state.status = status;
    c.state.error_code = error;
    c.state.rec_rate = 1.5;
    c.state.mode = 1;
    return Written(*doc);
}

class CameraSummaryPageTest : public cfg_testing::ConfigAppFixture {
  protected:
    void SetUp() override {
        ConfigAppFixture::SetUp();
        ASSERT_TRUE(QApplication::instance());
        Admin_Options options;
        options.poll = 100ms;
        options.connect = 5000ms;
        options.receive = 5000ms;
        Admin_Mgr::am_GetInstance()->am_SetOptions(options);
        engine_.Set("redetails", General(200));
        engine_.Set("camsvrdetails", Camsvr());
        engine_.Set("cameradetails", CameraStates(NVR_CAMERA_RECORDING));
        engine_.Set("RE_Set", "<?xml version=\"1.0\"?>\r\n<HNV-STATUS>success</HNV-STATUS>\r\n");
    }

    // Logged in as an administrator, with a location "Lobby" holding zone "Door" in the model.
    CCFG_PS_CameraSummaryPage& Open() {
        host_.old_server_copy = true;
        StartConnected(true, u"127.0.0.1", engine_.port());
        ConfigSystem* model = GetModelConfigSystem();
        EXPECT_NE(model, nullptr);
        auto* lobby = new Location(u"Lobby");
        lobby->AddZone(new Zone(u"Door"));
        model->AddLocation(lobby);
        MakeView();
        CCFG_PS_CameraSummaryPage* page = view_->SummaryPage();
        EXPECT_NE(page, nullptr);
        return *page;
    }

    QTreeWidgetItem* RowOf(CCFG_PS_CameraSummaryPage& page, const QString& status_prefix) {
        QTreeWidget* list = page.GetDetailView()->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(4).startsWith(status_prefix)) return list->topLevelItem(i);
        return nullptr;
    }

    // The page shown in an active window, its first storage server selected and polled until
    // the summary button is enabled (a version 200 server).
    CCFG_PS_CameraSummaryPage& OpenFocused() {
        CCFG_PS_CameraSummaryPage& page = Open();
        view_->activateWindow();
        QApplication::setActiveWindow(view_.get());
        page.SelectFirstStorageServer();
        EXPECT_TRUE(platform::qt::pump_events_until([&] { return page.SummaryButton()->isEnabled(); }, 60s));
        return page;
    }
    static bool Focused(const QWidget* w) { return w != nullptr && QApplication::focusWidget() == w; }

    PollEngine engine_;
};

TEST_F(CameraSummaryPageTest, PollsMergeAndShowARecordingCameraInRed) {
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s))
        << "no recording row";
    for (const char* action : {"redetails", "camsvrdetails", "cameradetails"})
        EXPECT_GT(engine_.Requests(std::string("RE_Get.fcgi?action=") + action), 0u) << action;
    QTreeWidgetItem* row = RowOf(page, "Recording");
    EXPECT_EQ(row->text(4), "Recording : 1.500Mbps");
    EXPECT_EQ(row->text(3), "Record");
    // The merge reached the model too, placed in the first zone.
    const ConfigSystem* model = GetModelConfigSystem();
    ASSERT_EQ(model->GetStorageServers()[0]->GetCameraServers().size(), 1u);
    EXPECT_EQ(model->GetLocations()[0]->GetZones()[0]->GetMembers().size(), 1u);
    // The status cell is drawn in red.
    QTreeWidget* list = page.GetDetailView()->List();
    list->clearSelection();
    QApplication::processEvents();
    const QRect cell = list->visualItemRect(row).intersected(
        QRect(list->columnViewportPosition(4), 0, list->columnWidth(4), 10000));
    const QImage picture = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(platform::qt::CountColour(picture, cell, QColor(255, 0, 0)), 0);
    EXPECT_TRUE(page.SummaryButton()->isEnabled()) << "SSCVER 200";
}

// Tab goes round: the page's buttons, the left pane's tabs, the detail view's "Find Camera
// Servers" ... its list, the configuration sheet's tabs; Down on the left tabs enters the page;
// Enter in a pane runs the page's default button.
TEST_F(CameraSummaryPageTest, TabCyclesThroughThePanesAndEnterRunsThePageDefault) {
    CCFG_PS_CameraSummaryPage& page = OpenFocused();
    CCFG_PS_CS_SC_ZoneServerView* left = page.GetZoneServerView();
    QWidget* left_tabs = left->Tabs()->tabBar();
    QWidget* find = page.GetDetailView()->findChild<QWidget*>(QString::number(IDC_CFG_CS_FIND));
    QWidget* sheet_tabs = view_->Sheet()->GetTabControl();

    // Save disabled: the summary button is the last; its Tab goes to the left pane's tabs.
    page.SummaryButton()->setFocus();
    QTest::keyClick(page.SummaryButton(), Qt::Key_Tab);
    EXPECT_TRUE(Focused(left_tabs));
    QTest::keyClick(left_tabs, Qt::Key_Tab);
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return Focused(find); }, 10s)) << "Tab on the tabs: Find";
    QTest::keyClick(page.GetDetailView()->List(), Qt::Key_Tab);
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return Focused(sheet_tabs); }, 10s))
        << "Tab in the list: the configuration sheet's tabs";

    // Save enabled (and focused): Tab on it goes on to Discard as usual; Discard's to the tabs.
    page.SetModified();
    ASSERT_TRUE(Focused(page.SaveButton()));
    QTest::keyClick(page.SaveButton(), Qt::Key_Tab);
    EXPECT_TRUE(Focused(page.DiscardButton()));
    QTest::keyClick(page.DiscardButton(), Qt::Key_Tab);
    EXPECT_TRUE(Focused(left_tabs));
    // Down enters the storage-server page (its buttons are disabled: the list).
    QTest::keyClick(left_tabs, Qt::Key_Down);
    EXPECT_TRUE(Focused(left->ServerList()));
    EXPECT_EQ(left->GetActivePageIndex(), 0) << "Down does not change the tab";

    // Enter in the left pane and in the detail list: the page's default button (Discard here).
    platform::qt::set_default_button(&page, IDC_CFG_SUMMARY_DISCARD);
    QTest::keyClick(left->ServerList(), Qt::Key_Return);
    EXPECT_FALSE(page.IsModified()) << "Discard ran";
    page.SetModified();
    platform::qt::set_default_button(&page, IDC_CFG_SUMMARY_DISCARD);
    page.GetDetailView()->List()->setFocus();
    QTest::keyClick(page.GetDetailView()->List(), Qt::Key_Enter);
    EXPECT_FALSE(page.IsModified()) << "Discard ran";

    // "Add Camera Server" clears the page's default button first (the dialog cancelled).
    cfg_testing::ZoneServerDialogsStub dialogs;
    page.SetDialogs(&dialogs);
    QTest::mouseClick(page.GetDetailView()->findChild<QPushButton*>(QString::number(IDC_CFG_CS_ADD)), Qt::LeftButton);
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return platform::qt::default_button(&page) == 0; }, 10s));
}

// Commands reach the pane that had the focus last, then the page: Delete deletes the left
// pane's zone or the detail view's camera server; a page command climbing back through the
// left pane runs once.
TEST_F(CameraSummaryPageTest, CommandsGoToTheActivePaneThenThePage) {
    CCFG_PS_CameraSummaryPage& page = OpenFocused();
    // Every question answered Yes; a new location "Yard", a new zone "Empty" in the preferred one.
    struct Dialogs : cfg_testing::ZoneServerDialogsStub {
        bool RunLocationDialog(bool, const Location*, std::u16string& name) override {
            name = u"Yard";
            return true;
        }
        bool RunZoneDialog(bool, const Zone*, std::u16string& name, Location*& location) override {
            name = u"Empty";
            return location != nullptr;
        }
    } dialogs;
    page.SetDialogs(&dialogs);
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s));
    CCFG_PS_CS_SC_ZoneServerView* left = page.GetZoneServerView();
    ConfigSystem* working = CFG_GetConfigSystem();

    // The left pane: the location page's Delete, enabled only with a location or zone selected.
    left->SetActivePage(1);
    QTreeWidgetItem* root = left->LocationTree()->topLevelItem(0);
    left->LocationTree()->setFocus();
    left->LocationTree()->setCurrentItem(root);
    EXPECT_EQ(page.GetActivePane(), left);
    EXPECT_FALSE(view_->CommandState(ID_CFG_EDIT_CLEAR).enabled) << "the root: nothing to delete";
    // "Add Location" and "Add Zone": the new item selected, in the tree and the document.
    auto* add_location = left->findChild<QPushButton*>(QString::number(IDC_CFG_ADD_LOCATION));
    QTest::mouseClick(add_location, Qt::LeftButton);
    ASSERT_EQ(working->GetLocations().size(), 2u);
    Location* yard = working->GetLocations()[1];
    EXPECT_EQ(left->LocationTree()->currentItem(), root->child(1));
    EXPECT_EQ(page.Document().GetSelectedLocation(), yard);
    EXPECT_TRUE(Focused(add_location));
    QTest::mouseClick(left->findChild<QPushButton*>(QString::number(IDC_CFG_ADD_ZONE)), Qt::LeftButton);
    ASSERT_EQ(yard->GetZones().size(), 1u);
    EXPECT_EQ(left->LocationTree()->currentItem(), root->child(1)->child(0));
    EXPECT_EQ(page.Document().GetSelectedZone(), yard->GetZones()[0]);
    left->LocationTree()->setFocus();
    EXPECT_TRUE(view_->CommandState(ID_CFG_EDIT_CLEAR).enabled);
    EXPECT_TRUE(view_->RouteCommand(ID_CFG_EDIT_CLEAR));
    EXPECT_TRUE(yard->GetZones().empty()) << "the zone went";
    EXPECT_EQ(root->child(1)->childCount(), 0);

    // A page command with the left pane active: through the pane, up to the page, run once.
    page.SetModified();
    left->LocationTree()->setFocus();
    EXPECT_EQ(page.GetActivePane(), left);
    EXPECT_TRUE(view_->RouteCommand(IDC_CFG_SUMMARY_DISCARD));
    EXPECT_FALSE(page.IsModified());
    EXPECT_FALSE(view_->RouteCommand(IDC_CFG_SUMMARY_DISCARD)) << "disabled now";

    // The detail view: Delete as "Remove Camera Server", enabled with a camera server selected.
    // The storage-server page shown without a selection: the first server.
    left->ServerList()->clearSelection();
    left->SetActivePage(0);
    EXPECT_EQ(left->ServerList()->currentRow(), 0);
    EXPECT_EQ(page.Document().GetSelectedStorageServer(), working->GetStorageServers()[0]);
    QTreeWidget* list = page.GetDetailView()->List();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s));
    list->setFocus();
    EXPECT_EQ(page.GetActivePane(), page.GetDetailView());
    list->clearSelection();
    EXPECT_FALSE(view_->CommandState(ID_CFG_EDIT_CLEAR).enabled);
    list->setCurrentItem(RowOf(page, "Recording"));
    EXPECT_TRUE(view_->RouteCommand(ID_CFG_EDIT_CLEAR));
    EXPECT_EQ(page.Document().DeleteQueue().size(), 1u);
    EXPECT_TRUE(page.IsModified());
}

// A multi-camera server's camera rows show its type picture over their leading spaces; its
// heading row does not.
TEST_F(CameraSummaryPageTest, CameraRowsOfAMultiCameraServerShowTheTypePicture) {
    engine_.Set("camsvrdetails", Camsvr(true, NVR_CAMSVR_TYPE_KXP5));
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    QTreeWidget* list = page.GetDetailView()->List();
    auto heading = [&]() -> QTreeWidgetItem* {
        const auto found = list->findItems("127.0.0.8", Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.front();
    };
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return heading() != nullptr; }, 60s));
    QTreeWidgetItem* camera_row = list->itemBelow(heading());
    ASSERT_NE(camera_row, nullptr);
    EXPECT_TRUE(camera_row->text(0).startsWith("     "));
    list->clearSelection();
    QApplication::processEvents();
    // Type 3 (several cameras) draws picture 4 over the spaces, the row's own picture is 10 or 11.
    const QImage picture = CFG_GetImage(CFG_CameraServerTypeImage(3, false)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Whether the picture's opaque pixels stand somewhere in the row's first cell.
    auto shows_picture = [&](QTreeWidgetItem* item) {
        const QRect cell = list->visualItemRect(item).intersected(
            QRect(list->columnViewportPosition(0), 0, list->columnWidth(0), 10000));
        for (int top = cell.top(); top + picture.height() <= cell.bottom() + 1; ++top)
            for (int left = cell.left(); left + picture.width() <= cell.right() + 1; ++left) {
                bool same = true;
                for (int y = 0; same && y < picture.height(); ++y)
                    for (int x = 0; same && x < picture.width(); ++x)
                        if (qAlpha(picture.pixel(x, y)) == 255)
                            same = (shown.pixel(left + x, top + y) | 0xff000000u) == picture.pixel(x, y);
                if (same) return true;
            }
        return false;
    };
    EXPECT_TRUE(shows_picture(camera_row)) << "the type picture on the camera row";
    EXPECT_FALSE(shows_picture(heading())) << "none on the heading row";
}

// The page's layout and look: the panes 8 pixels inside their area, the buttons on one line
// right-aligned; a panel round the panes (double 3-D frame, grey title strip, lighter body)
// on the page's grey; the left pane's two tabs in the system's colours.
TEST_F(CameraSummaryPageTest, PanelFrameStripAndButtonsLine) {
    CCFG_PS_CameraSummaryPage& page = Open();
    const int w = page.width(), h = page.height();
    auto* splitter = page.findChild<QSplitter*>("CCFG_PS_CS_SplitterControl");
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->geometry(), QRect(QPoint(23 + 8, 45 + 8), QPoint(w - 23 - 8 - 1, h - 55 - 8 - 1)));
    EXPECT_EQ(page.DiscardButton()->geometry().right(), w - 28 - 1);
    EXPECT_EQ(page.SaveButton()->geometry().right(), page.DiscardButton()->x() - 10 - 1);
    EXPECT_EQ(page.SummaryButton()->geometry().right(), page.SaveButton()->x() - 10 - 1);
    for (QPushButton* b : {page.SummaryButton(), page.SaveButton(), page.DiscardButton()}) EXPECT_EQ(b->y(), h - 34);

    const QImage shot = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor light = page.palette().color(QPalette::Light), shadow = page.palette().color(QPalette::Dark);
    const int left = 23, top = 16, right = w - 23 - 1, bottom = h - 55 - 1;
    auto all = [&](const QRect& r, const QColor& c) { return platform::qt::CountColour(shot, r, c) == r.width() * r.height(); };
    EXPECT_TRUE(all(QRect(QPoint(left, top), QPoint(right - 1, top)), light)) << "outer top: raised";
    EXPECT_TRUE(all(QRect(QPoint(left, bottom), QPoint(right, bottom)), shadow)) << "outer bottom";
    EXPECT_TRUE(all(QRect(QPoint(left + 1, top + 1), QPoint(right - 2, top + 1)), shadow)) << "inner top: sunk";
    EXPECT_TRUE(all(QRect(QPoint(right - 1, top + 1), QPoint(right - 1, bottom - 1)), light)) << "inner right";
    EXPECT_TRUE(all(QRect(QPoint(right - 40, top + 2), QPoint(right - 2, 45 + 1)), QColor(90, 90, 90)))
        << "the title strip past its text";
    EXPECT_TRUE(all(QRect(QPoint(left + 2, 47), QPoint(left + 7, 52)), QColor(160, 160, 160))) << "the body";
    EXPECT_TRUE(all(QRect(2, 100, 18, 100), kCFG_PageColour)) << "the page outside the panel";

    QTabWidget* tabs = page.GetZoneServerView()->Tabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Locations / Zones");
    EXPECT_NE(tabs->tabBar()->palette().color(QPalette::WindowText), kCFG_PageTextColour);
}

// Reply bodies cut short, with a length that says so or ending before the length they
// announced, for each of the three polls and at each kind of place: every one is a failed
// poll (the box "not responding"), nothing of it reaches the working copy, nothing breaks.
TEST_F(CameraSummaryPageTest, TruncatedRepliesAreFailuresAndHarmNothing) {
    const std::pair<std::string, std::string> polls[] = {
        {"redetails", General(200)}, {"camsvrdetails", Camsvr(true)}, {"cameradetails", CameraStates(NVR_CAMERA_RECORDING)}};
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s));
    const ConfigSystem* working = CFG_GetConfigSystem();
    const std::u16string expected = u"Recording settings for camera servers on the storage server (Depot) will not "
                                    u"be available.\n\nThe storage server is not responding.";
    for (const auto& [action, whole] : polls) {
        const size_t header_end = whole.find("?>") + 2;
        const size_t second_tag = whole.find('<', whole.find('<', header_end) + 1);
        const size_t last_tag = whole.rfind("</");
        const size_t root_end = whole.find('>', last_tag);  // the last '>' missing
        const size_t cuts[] = {0, 1, header_end, second_tag + 2, whole.size() / 2, last_tag, last_tag + 3, root_end};
        for (size_t cut : cuts)
            for (bool ends_short : {false, true}) {
                SCOPED_TRACE(action + " cut at " + std::to_string(cut) + (ends_short ? ", connection ends short" : ""));
                const size_t boxes = ui_.box_texts().size();
                engine_.Set(action, whole.substr(0, cut), "200 OK", ends_short ? whole.size() : 0);
                ASSERT_TRUE(platform::qt::pump_events_until([&] { return ui_.box_texts().size() > boxes; }, 60s));
                EXPECT_EQ(ui_.box_texts().back(), expected);
                EXPECT_EQ(working->GetStorageServers()[0]->GetCameraServers().size(), 1u) << "nothing merged";
            }
        engine_.Set(action, action == "camsvrdetails" ? Camsvr() : whole);
    }
    // More camera servers than a document holds (65, past the library's 64): read up to its
    // bound, the rest left, nothing overrun.
    std::string many = Camsvr();
    const size_t from = many.find("<CAMSVR"), to = many.find("</CAMSVR>") + 9;
    std::string records;
    for (int i = 1; i <= 65; ++i) {
        std::string record = many.substr(from, to - from);
        const std::string host = "127.0.1." + std::to_string(i) + ":80";
        for (size_t at; (at = record.find("127.0.0.2:80")) != std::string::npos;) record.replace(at, 12, host);
        records += record + "\r\n";
    }
    many.insert(to, "\r\n" + records);
    engine_.Set("camsvrdetails", many);
    const size_t asked = engine_.Requests("action=camsvrdetails");
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return engine_.Requests("action=camsvrdetails") > asked + 2; }, 60s));
    engine_.Set("camsvrdetails", Camsvr());
    // Whole replies again: the working copy is what they say, nothing more.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s));
    // The servers the whole reply no longer names go with the poll that brings it.
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] { return working->GetStorageServers()[0]->GetCameraServers().size() == 1; }, 60s))
        << working->GetStorageServers()[0]->GetCameraServers().size();
    EXPECT_EQ(working->GetStorageServers()[0]->GetCameraServers()[0]->GetHost(), u"127.0.0.2");
}

// A one-off "camsvrdetails" goes out on the server's connection (the polls stopped here); the
// request ends freed (ASan).
TEST_F(CameraSummaryPageTest, OneOffCamsvrDetailsRequest) {
    CCFG_PS_CameraSummaryPage& page = Open();
    (void)page;
    StorageServer* master = CFG_GetConfigSystem()->GetStorageServers()[0];
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return engine_.Requests("action=camsvrdetails") > 0; }, 60s));
    Admin_Mgr::am_GetInstance()->am_ClearPageRegistrations();
    platform::qt::pump_events(300);  // a pass under way ends
    const size_t before = engine_.Requests("action=camsvrdetails");
    EXPECT_FALSE(CFG_RequestCamsvrDetails(nullptr));
    ASSERT_TRUE(CFG_RequestCamsvrDetails(master));
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return engine_.Requests("action=camsvrdetails") == before + 1; }, 60s));
    platform::qt::pump_events(300);
    EXPECT_EQ(engine_.Requests("action=camsvrdetails"), before + 1);
}

TEST_F(CameraSummaryPageTest, NotConnectedShowsTheCameraErrorAndOldEnginesNoSummary) {
    engine_.Set("redetails", General(199));
    engine_.Set("cameradetails", CameraStates(NVR_CAMERA_DISCONNECTED, 20401));
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Not Connected") != nullptr; }, 60s));
    EXPECT_EQ(RowOf(page, "Not Connected")->text(4), "Not Connected (HT401 : Authentication required)");
    EXPECT_TRUE(platform::qt::pump_events_until(
        [&] { return CFG_GetConfigSystem()->GetStorageServers()[0]->GetVersion() == 199; }, 60s));
    platform::qt::pump_events(300);
    EXPECT_FALSE(page.SummaryButton()->isEnabled());
    EXPECT_EQ(RowOf(page, "Not Connected")->text(8), "") << "no waiting frames below 200";
}

TEST_F(CameraSummaryPageTest, ManyFailedPollsGiveOneBoxUntilASuccess) {
    // A storage server that stops answering: every poll fails.
    auto fail_all = [&] { engine_.SetPolls("", "", "", "500 Internal Server Error"); };
    fail_all();
    CCFG_PS_CameraSummaryPage& page = Open();
    (void)page;
    const std::u16string prefix = u"Recording settings for camera servers on the storage server (";
    const std::u16string reason = u") will not be available.\n\nThe storage server is not responding.";
    auto count = [&] {
        size_t n = 0;
        for (const auto& t : ui_.box_texts())
            n += t.rfind(prefix, 0) == 0 && t.ends_with(reason) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return engine_.Requests("camsvrdetails") >= 4; }, 60s));
    platform::qt::pump_events(200);
    EXPECT_EQ(count(), 1u);
    engine_.SetPolls(General(200), Camsvr(), CameraStates(NVR_CAMERA_IDLE), "200 OK");
    const size_t seen = engine_.Requests("camsvrdetails");
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return engine_.Requests("camsvrdetails") >= seen + 2; }, 60s));
    EXPECT_EQ(count(), 1u);
    fail_all();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return count() == 2; }, 60s)) << "a success re-arms the box";
    platform::qt::pump_events(500);
    EXPECT_EQ(count(), 2u);
}

// The camera-server dialog as a test double: a camsim-like server with two cameras.
class TwoCameraDialog : public cfg_testing::ZoneServerDialogsStub {
  public:
    bool RunCameraServerDialog(CFG_CameraServerDialogState& state) override {
        state.copy->SetHost(u"127.0.0.8");
        state.copy->SetRecordingHost(u"127.0.0.8");
        state.copy->SetUser(u"root");
        state.copy->SetPassword(u"typed");
        for (int32_t i = 1; i <= 2; ++i) {
            auto* cam = new Camera(u"cam", u"", i, nullptr);
            cam->SetDriveLetter('D');
            state.copy->AddCamera(cam);
        }
        state.zones.assign(2, zone);
        state.storage = storage;
        return true;
    }
    Zone* zone = nullptr;
    StorageServer* storage = nullptr;
};

TEST_F(CameraSummaryPageTest, SavingAnAddedCameraServerSendsOneAdd) {
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    TwoCameraDialog dialogs;
    ConfigSystem* working = CFG_GetConfigSystem();
    dialogs.zone = working->GetLocations()[0]->GetZones()[0];
    dialogs.storage = working->GetStorageServers()[0];
    page.SetDialogs(&dialogs);
    engine_.SetAfterAdd(Camsvr(true));
    QTest::mouseClick(page.GetDetailView()->findChild<QPushButton*>(QString::number(IDC_CFG_CS_ADD)), Qt::LeftButton);
    EXPECT_TRUE(page.SaveButton()->isEnabled());
    EXPECT_TRUE(page.IsModified());
    page.OnSaveChanges();
    EXPECT_FALSE(view_->IsSaveOutstanding());
    EXPECT_FALSE(page.IsModified());
    std::vector<std::string> sets;
    for (const std::string& r : engine_.All())
        if (r.find("RE_Set.fcgi") != std::string::npos) sets.push_back(r);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].rfind("POST /pelorin-nvr/RE_Set.fcgi?action=add", 0), 0u) << sets[0];
    EXPECT_NE(sets[0].find("<HOST>127.0.0.8:80</HOST>"), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("encoded=\"1\""), std::string::npos);
    // Committed: the model holds the new camera server; the next poll brings the engine's ids.
    auto added_ids = [&] {
        uint64_t ids = 0;
        for (const CameraServer* cs : GetModelConfigSystem()->GetStorageServers()[0]->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8")
                for (const Camera* cam : cs->GetCameras()) ids += cam->GetStorageId();
        return ids;
    };
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return added_ids() == 0x5000 + 0x5001; }, 60s));
    page.SetDialogs(nullptr);
}

// The camera-server buttons run the real dialogs modally over the page, the document their
// owner: "Add Camera Server" starts on the selected storage server with port 80, "Edit Camera
// Server" on the selected camera server, "Search Results" searches (here on loopback) and its
// Add runs the add dialog preset with the found server. Cancelled, nothing is queued.
TEST_F(CameraSummaryPageTest, TheCameraServerButtonsRunTheDialogs) {
    CCFG_PS_CameraSummaryPage& page = Open();
    page.SelectFirstStorageServer();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return RowOf(page, "Recording") != nullptr; }, 60s));
    // A camera server on loopback that answers the search.
    camsim::ServerProfile gate;
    gate.family = camsim::Family::KxR3;
    gate.model = "KX-R31";
    gate.address = "127.0.0.2";
    gate.serverName = "gate-cs";
    gate.auth = camsim::AuthMode::None;
    gate.cameras.assign(1, camsim::CameraProfile{});
    gate.cameras[0].name = "Gate";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({gate}, error)) << error;
    ASSERT_TRUE(sim.startDiscovery(0, error)) << error;
    kxc_SearchNetwork network;
    network.table = [] { return std::vector<kxc_Ipv4Entry>{}; };
    network.port = sim.discoveryPort();
    network.limited = ntohl(inet_addr("127.255.255.255"));
    page.SetSearchNetwork(network);

    // Clicks the button and looks at the modal dialog it opens, then cancels it.
    auto look = [&](int button, auto check) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = nullptr;
            for (int i = 0; i < 3000 && !(modal = QApplication::activeModalWidget()); ++i) QTest::qWait(20);
            if (modal == nullptr) return;
            seen = true;
            check(modal);
            static_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseClick(page.GetDetailView()->findChild<QPushButton*>(QString::number(button)), Qt::LeftButton);
        EXPECT_TRUE(seen) << "button " << button << " opened no dialog";
    };
    look(IDC_CFG_CS_ADD, [](QWidget* modal) {
        auto* add = dynamic_cast<CCFG_PS_CS_AddNewCameraDlg*>(modal);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->windowTitle(), "Add Camera Server");
        EXPECT_EQ(add->PortEdit()->text(), "80");
        EXPECT_EQ(add->StorageServerList()->currentIndex(), 1) << "the selected storage server";
    });
    QTreeWidget* list = page.GetDetailView()->List();
    list->setCurrentItem(RowOf(page, "Recording"));
    CameraServer* selected = page.GetDetailView()->GetSelectedCameraServer();
    ASSERT_NE(selected, nullptr);
    look(IDC_CFG_CS_EDIT, [&](QWidget* modal) {
        auto* edit = dynamic_cast<CCFG_PS_CS_AddNewCameraDlg*>(modal);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->windowTitle(), "Edit Camera Server");
        EXPECT_EQ(edit->HostEdit()->text(), QString::fromStdU16String(selected->GetHost()));
        EXPECT_EQ(edit->Model().EditedServer(), selected);
    });
    // Search Results lists the server; its Add runs the add dialog preset with the row.
    look(IDC_CFG_CS_FIND, [&](QWidget* modal) {
        auto* find = dynamic_cast<CCFG_PS_CS_FindCameraDlg*>(modal);
        ASSERT_NE(find, nullptr);
        EXPECT_TRUE(find->IsSearching());
        for (int i = 0; i < 3000 && find->List()->topLevelItemCount() < 1; ++i) QTest::qWait(20);
        ASSERT_EQ(find->List()->topLevelItemCount(), 1);
        EXPECT_EQ(find->List()->topLevelItem(0)->text(1), "gate-cs");
        find->List()->topLevelItem(0)->setSelected(true);
        const QString address = find->List()->topLevelItem(0)->text(1);  // its host name
        bool preset = false;
        QTimer::singleShot(0, [&] {
            CCFG_PS_CS_AddNewCameraDlg* add = nullptr;
            for (int i = 0; i < 3000 && !(add = dynamic_cast<CCFG_PS_CS_AddNewCameraDlg*>(QApplication::activeModalWidget())); ++i)
                QTest::qWait(20);
            if (add == nullptr) return;
            preset = true;
            EXPECT_EQ(add->HostEdit()->text(), address);
            EXPECT_EQ(add->PortEdit()->text(), QString::number(sim.server(0).port()));
            EXPECT_EQ(add->NameEdit()->text(), "Gate");
            add->reject();
        });
        QTest::mouseClick(find->AddButton(), Qt::LeftButton);
        EXPECT_TRUE(preset) << "Add opened no add dialog";
        EXPECT_EQ(find->List()->topLevelItem(0)->text(3), "") << "cancelled: not registered";
    });
    EXPECT_FALSE(page.IsModified());
    EXPECT_TRUE(page.Document().AddQueue().empty());
    EXPECT_TRUE(page.Document().EditQueue().empty());
}

// Another administrator saved the configuration since: Save sends nothing and says so (331),
// the edits stay, Save and Discard are disabled.
TEST_F(CameraSummaryPageTest, ANewerMasterCopyRefusesTheSave) {
    CCFG_PS_CameraSummaryPage& page = Open();
    bool refused = false;
    ASSERT_TRUE(app_->Caches()->SaveConfig(refused)) << "the local model file, as after a login";
    host_.newer_server_copy = true;
    // The engine's own camera server, once a poll brought it.
    StorageServer* master = CFG_GetConfigSystem()->GetStorageServers()[0];
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !master->GetCameraServers().empty(); }, 60s));
    page.Document().QueueDelete(master->GetCameraServers()[0]);
    page.SetModified();
    page.OnSaveChanges();
    platform::qt::pump_events(200);
    EXPECT_EQ(engine_.Requests("RE_Set"), 0u);
    const auto texts = ui_.box_texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::u16string& t) {
                                return t.starts_with(u"Changes you have made have not been saved because the "
                                                     u"configuration on the Master Storage Server");
                            }),
              1);
    EXPECT_FALSE(page.SaveButton()->isEnabled());
    EXPECT_FALSE(page.DiscardButton()->isEnabled());
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(page.Document().DeleteQueue().size(), 1u);
}

TEST_F(CameraSummaryPageTest, LocationDialogTreeAndMasterRefusal) {
    CCFG_PS_CameraSummaryPage& page = Open();
    CCFG_PS_CS_SC_ZoneServerView* left = page.GetZoneServerView();
    QTreeWidget* tree = left->LocationTree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* lobby = root->child(0);
    EXPECT_EQ(lobby->text(0), "Lobby");
    EXPECT_EQ(lobby->child(0)->text(0), "Door");
    lobby->setExpanded(true);

    // A second "Lobby" is refused with 344, the dialog stays open; "Yard" is taken.
    ConfigSystem* working = CFG_GetConfigSystem();
    CCFG_PS_CS_AddLocationDlg dialog(false, &working->GetLocations(), nullptr, u"", &page);
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>(QString::number(IDC_CFG_LOCATION_NAME));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "Lobby");
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_FALSE(ui_.box_texts().empty());
    EXPECT_EQ(ui_.box_texts().back(),
              u"A location with this name already exists. Please use a different name and try again.");
    edit->clear();
    QTest::keyClicks(edit, "A name longer than twenty");
    EXPECT_EQ(edit->text().size(), 20);
    dialog.accept();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));

    // A rename keeps the item and its expansion.
    working->GetLocations()[0]->SetName(u"Hall");
    left->RefreshLocationTree();
    EXPECT_EQ(root->child(0), lobby);
    EXPECT_EQ(lobby->text(0), "Hall");
    EXPECT_TRUE(lobby->isExpanded());

    // Deleting the master storage server is refused and changes nothing.
    left->SetActivePage(0);
    left->UpdateServerListItem(nullptr);
    QListWidget* servers = left->ServerList();
    ASSERT_EQ(servers->count(), 1);
    servers->setCurrentRow(0);
    QTest::keyClick(servers, Qt::Key_Delete);
    EXPECT_EQ(ui_.box_texts().back(), u"The Master Storage Server cannot be deleted.");
    EXPECT_EQ(working->GetStorageServers().size(), 1u);
    EXPECT_FALSE(page.IsModified());
}

TEST_F(CameraSummaryPageTest, SummaryListsTheDrivesAndCopiesRows) {
    CCFG_PS_CameraSummaryPage& page = Open();
    (void)page;
    CCFG_PS_CS_SummaryDisplayDlg dialog;
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->general.total_use_band = 12.5;
    doc->general.drive_count = 2;
    platform::text::copy_utf16(doc->general.drives[0].path, 16, u"C:\\");
    doc->general.drives[0].waiting_frames = 12;
    platform::text::copy_utf16(doc->general.drives[1].path, 16, u"D:\\");
    dialog.SetGeneral(doc->general);
    dialog.FillList();
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(1), "C:");
    EXPECT_EQ(dialog.List()->topLevelItem(2)->text(2), "0");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QString::number(IDC_CFG_SUMMARY_COPY)), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Total network band :12.500Mbps\r\nNumber of frames waiting to write for each drive :C:12\r\nD:0\r\n");
}

}  // namespace

namespace {

// What a delete's reply makes of the save: result 5 is done; HTTP failures and result codes
// give the 128 box with their reason, and the save still ends.
TEST_F(CameraSummaryPageTest, SaveReplyFailuresReadAsTheirReason) {
    CCFG_PS_CameraSummaryPage& page = Open();
    const std::string status_doc = "<?xml version=\"1.0\"?>\r\n<HNV-STATUS>";
    const struct {
        const char* status;
        std::string body;
        const char16_t* reason;  // null: done, no box
        size_t declared = 0;     // above the body's length: the connection ends short
    } cases[] = {
        {"200 OK", status_doc + "err_camsvr_noexists</HNV-STATUS>\r\n", nullptr},
        {"401 Unauthorized", "", u"Access to the storage server is denied."},
        {"505 HTTP Version Not Supported", "", u"Version mismatch."},
        {"500 Internal Server Error", "", u"The storage server is not responding."},
        {"200 OK", status_doc + "err_day_noexists</HNV-STATUS>\r\n", u"The requested schedule type does not exist."},
        {"200 OK", status_doc + "err_from_a_newer_engine</HNV-STATUS>\r\n", u"Storage Server error 18."},
        // Cut short: a failure, never taken for the success it began to say.
        {"200 OK", status_doc + "succ", u"The storage server is not responding."},
        {"200 OK", status_doc + "success</HNV-STATUS>", u"The storage server is not responding.", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + (" " + c.body));
        // A failed save makes the working copy again from the model: its servers are new ones.
        platform::qt::pump_events(100);
        StorageServer* master = CFG_GetConfigSystem()->GetStorageServers()[0];
        engine_.Set("RE_Set", c.body, c.status, c.declared);
        auto* cs = new CameraServer(u"cs", u"10.0.0.9", NVR_CAMSVR_TYPE_KX_R1);
        master->AddCameraServer(cs);
        const size_t boxes = ui_.box_texts().size();
        page.Document().QueueDelete(cs);
        page.OnSaveChanges();
        EXPECT_FALSE(page.Document().IsSaving());
        EXPECT_FALSE(view_->IsSaveOutstanding());
        const auto texts = ui_.box_texts();
        if (c.reason == nullptr) {
            EXPECT_EQ(texts.size(), boxes);
            EXPECT_EQ(std::count(master->GetCameraServers().begin(), master->GetCameraServers().end(), cs), 0);
            continue;
        }
        ASSERT_GT(texts.size(), boxes);
        const std::u16string& box = texts[boxes];
        EXPECT_TRUE(box.starts_with(u"The changes you are trying to save cannot be sent to the storage server ("))
            << platform::text::utf16_to_utf8(box);
        EXPECT_TRUE(box.ends_with(c.reason)) << platform::text::utf16_to_utf8(box);
    }
}

}  // namespace
