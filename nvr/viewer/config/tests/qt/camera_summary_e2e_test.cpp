// The Camera Summary page in a whole viewer against a whole storage server: the three polls
// in Apache's access log, the fixture's recording camera in red, a camera server added through
// the dialogs' interface and saved as one "add" that reaches the engine's cameras.cfg, its
// deletion as one "delete" that takes it out again, and an operator without the page. The
// page's own "Add Camera Server" dialog against a simulated camera server: a live session,
// OK, Save, and the engine's cameras.cfg (xmllint), the uploaded model with its names, places
// and thumbnails (djpeg), the engine's own session to the camera server; given an all-day
// schedule both cameras read "Recording" and the frames stored of each are a run of those the
// camera sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/viewer/config/servers/cam_details_rules.h"
#include "nvr/viewer/config/servers/qt/add_new_camera_dlg.h"
#include "nvr/viewer/config/servers/qt/area_dialogs.h"
#include "nvr/viewer/config/servers/qt/cam_details_page.h"
#include "nvr/viewer/config/servers/qt/zone_server_detail_view.h"
#include "nvr/viewer/config/servers/tests/zone_server_dialogs_stub.h"
#include "nvr/viewer/config/summary/qt/camera_summary_page.h"
#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/config/tests/qt/login_host.h"
#include "nvr/viewer/config/tests/qt/viewer_e2e.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform-qt/qt_ui_services.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The camera-server dialog as the add dialog will fill it: a camera server at 127.0.0.8 with
// two cameras recorded on drive D, placed in the working copy's zone, on the master.
class AddDialog final : public cfg_testing::ZoneServerDialogsStub {
  public:
    bool RunCameraServerDialog(CFG_CameraServerDialogState& state) override {
        ConfigSystem* working = CFG_GetConfigSystem();
        if (state.IsEdit()) {
            // A new password as typed; the cameras stay where they are.
            state.copy->SetPassword(u"new-pw");
            state.zones.assign(size_t(state.copy->GetCameraCount()),
                               working->GetLocations()[0]->GetZones()[0]);
            return true;
        }
        state.copy->SetType(NVR_CAMSVR_TYPE_KXP2);
        state.copy->SetName(u"Yard");
        state.copy->SetHost(u"127.0.0.8");
        state.copy->SetRecordingHost(u"127.0.0.8");
        state.copy->SetUser(u"root");
        state.copy->SetPassword(u"typed-pw");
        for (int32_t i = 1; i <= 2; ++i) {
            auto* cam = new Camera(u"Yard " + std::u16string(1, char16_t(u'0' + i)), u"", i, nullptr);
            cam->SetDriveLetter('D');
            state.copy->AddCamera(cam);
        }
        state.zones.assign(2, working->GetLocations()[0]->GetZones()[0]);
        state.storage = working->GetStorageServers()[0];
        return true;
    }
};

class CameraSummaryE2e : public cfg_testing::ViewerSuite<CameraSummaryE2e> {
  protected:
    static void SetUpTestSuite() {
        if (!StartSuite()) return;
        // The server's viewer model, as an installation gets it: a location with a zone per
        // camera server.
        cfg_testing::GiveViewerModel(server_);
    }
    void SetUp() override {
        ViewerSuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        Admin_Options options;
        options.poll = 500ms;
        Admin_Mgr::am_GetInstance()->am_SetOptions(options);
    }
    // Logged in, then View -> Configuration. The view, or null.
    CFGView* Configure(const std::string& login) {
        const std::string line = "-h=127.0.0.1 -p=" + std::to_string(server_->apache().port()) +
                                 " -u=" + login + " -pw=" + (login == "admin" ? "admin-pw" : "op-pw") +
                                 " -nosplash=1 -l=4";
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(std::u16string(line.begin(), line.end())));
        if (!host_.frame) return nullptr;
        host_.frame->resize(1200, 800);
        QApplication::processEvents();
        host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
        QApplication::processEvents();
        return host_.frame->GetConfigView();
    }
    // The view's Camera Summary page with the master selected and its details in (null: not so).
    static CCFG_PS_CameraSummaryPage* OnTheMaster(CFGView* view) {
        CCFG_PS_CameraSummaryPage* page = view ? view->SummaryPage() : nullptr;
        if (page == nullptr) return nullptr;
        page->SelectFirstStorageServer();
        StorageServer* master = CFG_GetConfigSystem()->GetStorageServers()[0];
        if (platform::qt::pump_events_until([&] { return !master->GetDriveStats().empty(); }, 120s))
            return page;
        ADD_FAILURE() << "no details reply";
        return nullptr;
    }
    static std::vector<std::string> AccessLog(const std::string& text,
                                              nvr::e2e::StorageServer* server = nullptr) {
        std::ifstream log((server ? server : server_.get())->root() / "run" / "apache" / "logs" /
                          "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.find(text) != std::string::npos && line.find("\" 401 ") == std::string::npos)
                lines.push_back(line);  // not the digest challenges
        return lines;
    }
    // The engine's camera servers as the document library reads its cameras.cfg.
    static NvrDocumentPtr Cameras(nvr::e2e::StorageServer* server = nullptr) {
        return NvrDocumentPtr(nvrxml_load_file(
            ((server ? server : server_.get())->root() / "conf" / "cameras.cfg").c_str(), nullptr));
    }
    static const NvrCameraServer* Find(const NvrDocument& doc, const char* host) {
        for (uint32_t i = 0; i < doc.camsvr_count; ++i)
            if (std::string(doc.camsvrs[i].host) == host) return &doc.camsvrs[i];
        return nullptr;
    }
    static QTreeWidgetItem* Row(CCFG_PS_CameraSummaryPage& page, const QString& prefix) {
        QTreeWidget* list = page.GetDetailView()->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(4).startsWith(prefix)) return list->topLevelItem(i);
        return nullptr;
    }

};

TEST_F(CameraSummaryE2e, PollsShowTheRecordingCameraAndSavesReachTheEngine) {
    CFGView* view = Configure("admin");
    ASSERT_NE(view, nullptr);
    CCFG_PS_CameraSummaryPage* page = view->SummaryPage();
    ASSERT_NE(page, nullptr);
    page->SelectFirstStorageServer();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return Row(*page, "Recording : ") != nullptr; }, 120s))
        << "the fixture's camera never read as recording";
    for (const char* action : {"redetails", "camsvrdetails", "cameradetails"})
        EXPECT_FALSE(AccessLog(std::string("GET /pelorin-nvr/RE_Get.fcgi?action=") + action).empty())
            << action;
    QTreeWidgetItem* row = Row(*page, "Recording : ");
    EXPECT_TRUE(row->text(4).endsWith("Mbps")) << row->text(4).toStdString();
    EXPECT_EQ(row->text(0), "Gate");
    QTreeWidget* list = page->GetDetailView()->List();
    list->clearSelection();
    QApplication::processEvents();
    const QRect cell = list->visualItemRect(row).intersected(
        QRect(list->columnViewportPosition(4), 0, list->columnWidth(4), 10000));
    const QImage picture = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(platform::qt::CountColour(picture, cell, QColor(255, 0, 0)), 0) << "the status in red";

    // Added through the dialogs' interface and saved: one add, in the engine's cameras.cfg.
    AddDialog dialogs;
    page->SetDialogs(&dialogs);
    const size_t sets_before = AccessLog("RE_Set.fcgi").size();
    CameraServer* added = page->Document().AddCameraServer(u"", u"80", u"");
    ASSERT_NE(added, nullptr);
    page->OnSaveChanges();
    EXPECT_FALSE(view->IsSaveOutstanding());
    platform::qt::pump_events(300);
    const std::vector<std::string> sets = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(sets.size(), sets_before + 1);
    EXPECT_NE(sets.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=add HTTP/1.1\" 200"),
              std::string::npos)
        << sets.back();
    EXPECT_TRUE(ui_.box_texts().empty()) << platform::qt::to_qstring(ui_.box_texts().front()).toStdString();
    NvrDocumentPtr cameras = Cameras();
    ASSERT_TRUE(cameras);
    const NvrCameraServer* yard = Find(*cameras, "127.0.0.8");
    ASSERT_NE(yard, nullptr) << "cameras.cfg lacks the added camera server";
    EXPECT_EQ(std::string(yard->live_host), "127.0.0.8");
    EXPECT_EQ(std::u16string(yard->credentials.user), u"root");
    EXPECT_EQ(std::u16string(yard->credentials.password), u"typed-pw");
    // The engine keeps the cameras as top-level records naming their camera server.
    size_t yard_cameras = 0;
    for (uint32_t i = 0; i < cameras->camera_count; ++i)
        if (std::string(cameras->cameras[i].server_host) == "127.0.0.8") {
            ++yard_cameras;
            EXPECT_EQ(cameras->cameras[i].dir.path[0], u'D');
        }
    EXPECT_EQ(yard_cameras, 2u);
    // The next camsvrdetails poll brings the engine's storage ids into the model.
    auto model_ids = [&] {
        for (const CameraServer* cs : GetModelConfigSystem()->GetStorageServers()[0]->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8" && cs->GetCameraCount() == 2)
                return cs->GetCameras()[0]->GetStorageId() != 0 && cs->GetCameras()[1]->GetStorageId() != 0;
        return false;
    };
    EXPECT_TRUE(platform::qt::pump_events_until(model_ids, 60s));

    // Its password changed and saved: one edit (document action "modify") into cameras.cfg.
    CameraServer* working = nullptr;
    for (CameraServer* cs : CFG_GetConfigSystem()->GetStorageServers()[0]->GetCameraServers())
        if (cs->GetHost() == u"127.0.0.8") working = cs;
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(page->Document().EditCameraServer(working, nullptr));
    page->OnSaveChanges();
    std::vector<std::string> after = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(after.size(), sets_before + 2);
    EXPECT_NE(after.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=edit HTTP/1.1\" 200"),
              std::string::npos)
        << after.back();
    cameras = Cameras();
    ASSERT_TRUE(cameras);
    yard = Find(*cameras, "127.0.0.8");
    ASSERT_NE(yard, nullptr);
    EXPECT_EQ(std::u16string(yard->credentials.password), u"new-pw");

    // Deleted and saved: one delete, and cameras.cfg lacks it again.
    ASSERT_TRUE(page->Document().DeleteCameraServer(working));
    page->OnSaveChanges();
    after = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(after.size(), sets_before + 3);
    EXPECT_NE(after.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=delete HTTP/1.1\" 200"),
              std::string::npos)
        << after.back();
    cameras = Cameras();
    ASSERT_TRUE(cameras);
    EXPECT_EQ(Find(*cameras, "127.0.0.8"), nullptr);
    EXPECT_NE(Find(*cameras, "127.0.0.7"), nullptr) << "the fixture's camera server stays";
    page->SetDialogs(nullptr);
}

// The simulator's connections: the newest id, those past `after` that carried a request or a
// frame, and those it has shut.
uint64_t LastConnection(camsim::CameraServer& camera) {
    uint64_t last = 0;
    for (const camsim::RequestRecord& r : camera.observation().requests())
        last = std::max(last, r.connection);
    for (const camsim::FrameRecord& f : camera.observation().frames()) last = std::max(last, f.connection);
    return last;
}
std::set<uint64_t> EngineConnections(camsim::CameraServer& camera, uint64_t after) {
    std::set<uint64_t> ids;
    for (const camsim::RequestRecord& r : camera.observation().requests())
        if (r.connection > after) ids.insert(r.connection);
    for (const camsim::FrameRecord& f : camera.observation().frames())
        if (f.connection > after) ids.insert(f.connection);
    return ids;
}
std::set<uint64_t> Ended(camsim::CameraServer& camera) {
    const std::vector<uint64_t> ended = camera.observation().endedConnections();
    return {ended.begin(), ended.end()};
}

template <class Done>
bool WaitFor(Done done) {
    return cfg_testing::Eventually(done, [] { QTest::qWait(20); });
}

// The modal dialog of type D once it is up (null when none comes).
template <class D>
D* ModalDialog() {
    D* dlg = nullptr;
    WaitFor([&] {
        dlg = dynamic_cast<D*>(QApplication::activeModalWidget());
        return dlg != nullptr && dlg->isVisible();
    });
    return dlg;
}

// Names the next location or zone a page adds: the dialog's name edit `id` gets `name`, OK.
template <class D>
void AnswerAreaDialog(int id, const char* name) {
    QTimer::singleShot(0, [id, name] {
        D* dlg = ModalDialog<D>();
        ASSERT_NE(dlg, nullptr) << "no dialog for " << name;
        auto* edit = dlg->template findChild<QLineEdit*>(QString::number(id));
        if (edit == nullptr) {
            dlg->reject();  // the page goes on
            FAIL() << "no name edit " << id;
        }
        edit->setText(QString::fromUtf8(name));
        dlg->accept();
    });
}

// Drives the add dialog the page runs modally under the Japanese interface: the camera
// server's address and login typed, Connect, both cameras' pages live with their Japanese names
// (each page's thumbnail a frame the camera sent); camera 1 in the first location's first zone,
// camera 2 in a location and zone added from its page; OK. A dialog left open (a refusal) is
// closed, so the page goes on. The location and zone added must be new to the model.
void DriveAddDialog(camsim::CameraServer& camera, const char* location = "Annex", const char* zone = "Back door") {
    CCFG_PS_CS_AddNewCameraDlg* dlg = ModalDialog<CCFG_PS_CS_AddNewCameraDlg>();
    ASSERT_NE(dlg, nullptr) << "the page opened no add dialog";
    struct CloseLeftOpen {
        CCFG_PS_CS_AddNewCameraDlg* dlg;
        ~CloseLeftOpen() {
            if (dlg->isVisible()) dlg->reject();
        }
    } close{dlg};
    EXPECT_EQ(dlg->windowTitle(), "Add Camera Server");
    QTest::keyClicks(dlg->HostEdit(), "127.0.0.8");
    dlg->PortEdit()->clear();
    QTest::keyClicks(dlg->PortEdit(), QString::number(camera.port()));
    QTest::keyClicks(dlg->UserEdit(), "admin");
    QTest::keyClicks(dlg->PasswordEdit(), "admin");
    QTest::mouseClick(dlg->ConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return dlg->OkButton()->isEnabled(); })) << "Connect never enabled OK";
    ASSERT_EQ(dlg->Sheet()->GetPageCount(), 2);
    EXPECT_EQ(dlg->Sheet()->GetTabControl()->tabText(0), "Cam 1");
    EXPECT_EQ(dlg->Sheet()->GetTabControl()->tabText(1), "Cam 2");
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        dlg->Sheet()->SetActivePage(n - 1);
        CCFG_PS_CS_ANC_CamDetailsPage* page = dlg->Page(n);
        ASSERT_TRUE(WaitFor([&] { return !page->ThumbnailBytes().empty(); }));
        const std::vector<uint8_t> thumbnail = page->ThumbnailBytes();
        const std::string hash = camsim::sha256_hex(thumbnail.data(), thumbnail.size());
        bool sent = false;
        for (const camsim::FrameRecord& f : camera.observation().frames()) sent = sent || f.sha256 == hash;
        EXPECT_TRUE(sent) << "the thumbnail is not a frame the camera sent";
        EXPECT_EQ(page->NameEdit()->text(), n == 1 ? "正門" : "中庭");
        if (n == 1) {
            ASSERT_GT(page->LocationList()->count(), 0);
            page->LocationList()->setCurrentIndex(0);
            emit page->LocationList()->activated(0);
            ASSERT_GT(page->ZoneList()->count(), 0);
            page->ZoneList()->setCurrentIndex(0);
            emit page->ZoneList()->activated(0);
            continue;
        }
        // A new location leaves the page without a zone until one is added there.
        AnswerAreaDialog<CCFG_PS_CS_AddLocationDlg>(IDC_CFG_LOCATION_NAME, location);
        QTest::mouseClick(page->findChild<QPushButton*>(QString::number(kCFG_PageAddLocation)),
                          Qt::LeftButton);
        EXPECT_EQ(page->LocationList()->currentText(), location);
        EXPECT_EQ(page->ZoneList()->count(), 0);
        AnswerAreaDialog<CCFG_PS_CS_AddZoneDlg>(IDC_CFG_ZONE_NAME, zone);
        QTest::mouseClick(page->findChild<QPushButton*>(QString::number(kCFG_PageAddZone)), Qt::LeftButton);
        EXPECT_EQ(page->ZoneList()->currentText(), zone);
    }
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted) << "OK refused";
}

// "Add Camera Server" on the page, the interface in Japanese, against a simulated multiplexed
// camera server: the dialog's live session, OK and Save Changes send one "add"; the engine's
// cameras.cfg (xmllint) holds the server with both cameras named in both languages as the camera
// names them, the master's model copy changed, places each camera where its page put it (one in
// a location and zone added from the page) and gives each a thumbnail djpeg decodes at the
// reduced size, and the engine opens its own session to the camera server; recording all day,
// both rows read "Recording" and what the engine stored of each camera is an unbroken run of the
// frames the camera sent it (SHA-256).
TEST_F(CameraSummaryE2e, TheAddDialogOnThePageReachesTheEngine) {
    NVR_REQUIRE_TOOL("xmllint", "djpeg");
    camsim::CameraServer camera(cfg_testing::TwoCameraServer());
    ASSERT_TRUE(cfg_testing::Started(camera));
    // The viewer's interface in Japanese (1041): the pages show and store the Japanese names.
    const platform::testing::ScopedEnv japanese("LC_ALL", "ja_JP.UTF-8");
    CFGView* view = Configure("admin");
    ASSERT_NE(GetCanvasUIApp(), nullptr);
    ASSERT_EQ(GetCanvasUIApp()->GetUILanguage(), 1041u);
    CCFG_PS_CameraSummaryPage* page = OnTheMaster(view);
    ASSERT_NE(page, nullptr);
    const fs::path cui = server_->root() / "conf" / "config.cui.SS";
    auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string cui_before = bytes(cui);
    const size_t sets_before = AccessLog("RE_Set.fcgi").size();

    auto* add = page->GetDetailView()->findChild<QAbstractButton*>(QString::number(IDC_CFG_CS_ADD));
    ASSERT_NE(add, nullptr);
    QTimer::singleShot(0, [&] { DriveAddDialog(camera); });
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(
        cfg_testing::Eventually([&] { return cfg_testing::RequestsNaming(camera, "CloseCameraServer") >= 1; },
                                [] { QTest::qWait(20); }))
        << "the dialog's session did not end with it";
    // Connections the dialog opened; the engine's come after them.
    const uint64_t dialog_connections = LastConnection(camera);
    ASSERT_TRUE(page->SaveButton()->isEnabled());
    QTest::mouseClick(page->SaveButton(), Qt::LeftButton);
    EXPECT_FALSE(view->IsSaveOutstanding());
    EXPECT_TRUE(ui_.box_texts().empty()) << platform::qt::to_qstring(ui_.box_texts().front()).toStdString();
    const std::vector<std::string> sets = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(sets.size(), sets_before + 1);
    EXPECT_NE(sets.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=add HTTP/1.1\" 200"),
              std::string::npos)
        << sets.back();

    // The engine's file, read by xmllint.
    const fs::path cfg = server_->root() / "conf" / "cameras.cfg";
    auto xpath = [&](const std::string& expression) {
        return platform::testing::run("xmllint --xpath \"" + expression + "\" " + cfg.string() + " 2>&1");
    };
    SCOPED_TRACE(bytes(cfg));
    EXPECT_EQ(xpath("count(//CAMSVR[starts-with(HOST,'127.0.0.8:')])"), "1\n");
    EXPECT_EQ(xpath("string(//CAMSVR[starts-with(HOST,'127.0.0.8:')]/LIVE)"),
              "127.0.0.8:" + std::to_string(camera.port()) + "\n");
    // The engine keeps the cameras as top-level records naming their camera server.
    const std::string cameras = "//CAMERA[starts-with(@server,'127.0.0.8:')]";
    EXPECT_EQ(xpath("count(" + cameras + ")"), "2\n");
    EXPECT_EQ(xpath("string(" + cameras + "[@serverid='0']/NAME[@language='English'])"), "Gate\n");
    EXPECT_EQ(xpath("string(" + cameras + "[@serverid='0']/NAME[@language='Japanese'])"), "正門\n");
    EXPECT_EQ(xpath("string(" + cameras + "[@serverid='1']/NAME[@language='English'])"), "Yard\n");
    EXPECT_EQ(xpath("string(" + cameras + "[@serverid='1']/NAME[@language='Japanese'])"), "中庭\n");
    // The login as typed (the document library undoes the file's encoding).
    NvrDocumentPtr doc = Cameras();
    ASSERT_TRUE(doc);
    const NvrCameraServer* engine_yard = Find(*doc, "127.0.0.8");
    ASSERT_NE(engine_yard, nullptr);
    EXPECT_EQ(std::u16string(engine_yard->credentials.user), u"admin");
    EXPECT_EQ(std::u16string(engine_yard->credentials.password), u"admin");

    // The master's model copy changed; loaded by the model library, each camera carries a
    // thumbnail djpeg decodes at the reduction suited to 60 x 45 (the largest libjpeg scale
    // that keeps at least 60 x 45).
    const std::string cui_after = bytes(cui);
    EXPECT_NE(cui_after, cui_before);
    std::unique_ptr<ConfigSystem> stored = CanvasSystem::LoadFileCopy(cui.string());
    ASSERT_NE(stored, nullptr);
    const CameraServer* yard = nullptr;
    for (const StorageServer* s : stored->GetStorageServers())
        for (const CameraServer* cs : s->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8") yard = cs;
    ASSERT_NE(yard, nullptr) << "the uploaded model lacks the camera server";
    ASSERT_EQ(yard->GetCameraCount(), 2);
    // Both names of each camera, and each where its page placed it: camera 2 in the location and
    // zone added from its page.
    struct Placed {
        std::u16string name, japanese, location, zone;
    };
    std::vector<Placed> placed;
    for (const Camera* cam : yard->GetCameras()) {
        Location* location = nullptr;
        Zone* zone = nullptr;
        ASSERT_TRUE(stored->FindZoneOf(cam->GetPointer(), location, zone)) << cam->GetCameraId();
        placed.push_back({cam->GetName(), cam->GetJapaneseName(), location->GetName(), zone->GetName()});
    }
    const Location* first = stored->GetLocations()[0];
    EXPECT_EQ(placed[0].name + u"|" + placed[0].japanese + u"|" + placed[0].location + u"|" + placed[0].zone,
              u"Gate|正門|" + first->GetName() + u"|" + first->GetZones()[0]->GetName());
    EXPECT_EQ(placed[1].name + u"|" + placed[1].japanese + u"|" + placed[1].location + u"|" + placed[1].zone,
              u"Yard|中庭|Annex|Back door");
    for (const Camera* cam : yard->GetCameras()) {
        SCOPED_TRACE(cam->GetCameraId());
        const std::vector<uint8_t>& jpeg = cam->GetThumbnail().GetData();
        ASSERT_FALSE(jpeg.empty());
        const fs::path file = root_.path() / ("thumbnail" + std::to_string(cam->GetCameraId()) + ".jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        int status = -1;
        const std::string header =
            platform::testing::run("djpeg -pnm '" + file.string() + "' | head -c 16", &status);
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(header.c_str(), "P6 %d %d", &width, &height), 2) << header;
        EXPECT_TRUE(width >= 60 && width < 120 && height >= 45 && height < 90) << width << " x " << height;
    }

    // The engine records it: its own session to the camera server.
    EXPECT_TRUE(cfg_testing::Eventually(
        [&] {
            for (const camsim::RequestRecord& r : camera.observation().requests())
                if (r.connection > dialog_connections &&
                    r.target.find("OpenCameraServer") != std::string::npos)
                    return true;
            return false;
        },
        [] { QTest::qWait(50); }))
        << "the engine opened no session";

    // Recording all day (the test's schedule, as the schedule page would send it): both rows read
    // "Recording", and what the engine stores of each camera is a run of the frames the camera
    // sent on the engine's session (checked once the delete below has closed the files).
    std::vector<const Camera*> yard_cameras;
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] {
            yard_cameras.clear();
            for (const CameraServer* cs : CFG_GetConfigSystem()->GetStorageServers()[0]->GetCameraServers())
                if (cs->GetHost() == u"127.0.0.8")
                    for (const Camera* cam : cs->GetCameras())
                        if (cam->GetStorageId() != 0) yard_cameras.push_back(cam);
            return yard_cameras.size() == 2;
        },
        120s))
        << "no storage ids for the added cameras";
    std::vector<std::pair<uint64_t, int>> recorded;  // storage id, camera number
    for (const Camera* cam : yard_cameras) {
        recorded.emplace_back(cam->GetStorageId(), cam->GetCameraId());
        NvrDocumentPtr schedule(nvrxml_alloc_document());
        schedule->type = NVR_DOC_SCHEDULE;
        schedule->action = NVR_ACTION_MODIFY;
        schedule->camera_count = 1;
        schedule->cameras[0].id = cam->GetStorageId();
        schedule->cameras[0].days = nvr::e2e::every_day(cam->GetStorageId(), nvr::e2e::all_day(5.0));
        NvrMemoryBuffer buffer{};
        ASSERT_GT(Admin_WriteDocument(schedule.get(), NVR_ACTION_MODIFY, nvrxml_write_to_memory, &buffer, 0), 0);
        const std::string body(buffer.data, buffer.used);
        nvrxml_memory_free(&buffer);
        const nvr::e2e::EngineReply set = server_->re_request("RE_Set.fcgi?action=edit", "admin:admin-pw", &body);
        ASSERT_EQ(set.status, 200) << set.body;
        EXPECT_NE(set.body.find("success"), std::string::npos) << set.body;
    }
    // The fixture's camera and both added ones.
    std::string rows;
    auto recording_rows = [&] {
        int n = 0;
        rows.clear();
        QTreeWidget* list = page->GetDetailView()->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            n += item->text(4).startsWith("Recording : ");
            rows += (item->text(0) + " | " + item->text(4) + "\n").toStdString();
        }
        return n;
    };
    page->SelectFirstStorageServer();
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return recording_rows() == 3; }, 120s))
        << "the added cameras never read as recording:\n" << rows;
    auto engine_frames = [&](int number) {
        std::vector<std::string> sent;
        for (const camsim::FrameRecord& f : camera.observation().frames())
            if (f.connection > dialog_connections && f.camera == number && f.kind == camsim::MediaKind::Jpeg)
                sent.push_back(f.sha256);
        return sent;
    };
    EXPECT_TRUE(platform::qt::pump_events_until(
        [&] { return engine_frames(1).size() >= 10 && engine_frames(2).size() >= 10; }, 120s))
        << "the camera sent the engine too little";

    // Removed and saved: one "delete", cameras.cfg lacks it, and the engine ends its session
    // (every connection it opened is shut).
    CameraServer* working = nullptr;
    for (CameraServer* cs : CFG_GetConfigSystem()->GetStorageServers()[0]->GetCameraServers())
        if (cs->GetHost() == u"127.0.0.8") working = cs;
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(page->Document().DeleteCameraServer(working));
    QTest::mouseClick(page->SaveButton(), Qt::LeftButton);
    const std::vector<std::string> deletes = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(deletes.size(), sets_before + 2 + recorded.size()) << "add, the schedules, delete";
    EXPECT_NE(deletes.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=delete HTTP/1.1\" 200"),
              std::string::npos)
        << deletes.back();
    EXPECT_EQ(xpath("count(//CAMSVR[starts-with(HOST,'127.0.0.8:')])"), "0\n");
    EXPECT_TRUE(cfg_testing::Eventually(
        [&] {
            const std::set<uint64_t> ended = Ended(camera);
            for (uint64_t c : EngineConnections(camera, dialog_connections))
                if (!ended.contains(c)) return false;
            return true;
        },
        [] { QTest::qWait(50); }))
        << "the engine kept its session";
    for (const auto& [storage_id, camera_number] : recorded) {
        const uint64_t id = storage_id;
        const int number = camera_number;
        SCOPED_TRACE("camera " + std::to_string(number));
        std::string error;
        std::vector<std::string> stored;
        EXPECT_TRUE(platform::qt::pump_events_until(
            [&] {
                error.clear();
                stored = recmedia::recorded_jpegs(server_->video_folder(), id, error);
                return !stored.empty() && error.empty();
            },
            120s))
            << "no whole recording: " << error;
        // Connection by connection, an unbroken run of what that connection carried: the engine
        // sets its streams up anew when the recording changes (a camera joins it), ending a
        // connection with what was still in flight on it unread.
        const std::vector<camsim::FrameRecord> all = camera.observation().frames();
        std::map<std::string, uint64_t> connection_of;
        for (const camsim::FrameRecord& f : all)
            if (f.connection > dialog_connections && f.camera == number) connection_of[f.sha256] = f.connection;
        uint64_t previous = 0;
        for (size_t at = 0; at < stored.size();) {
            ASSERT_TRUE(connection_of.contains(stored[at])) << "frame " << at << " was never sent to the engine";
            const uint64_t connection = connection_of[stored[at]];
            EXPECT_GT(connection, previous) << "frame " << at << " came on an earlier connection";
            previous = connection;
            std::vector<std::string> run, carried;
            for (; at < stored.size() && connection_of[stored[at]] == connection; ++at) run.push_back(stored[at]);
            for (const camsim::FrameRecord& f : all)
                if (f.connection == connection && f.camera == number) carried.push_back(f.sha256);
            EXPECT_EQ(recmedia::run_break(run, carried, "frame"), "") << "connection " << connection;
        }
    }
}

// The whole road of a camera server added on the page: "Add Camera Server" with a simulated
// multiplexed camera server, Save Changes, and its cameras get their storage ids and record
// nothing. On the Recording Schedules page a band over the current time on today's column of its
// first camera's row, saved: the engine records that camera, and its recording files hold one
// unbroken run of the frames the camera sent after the save (SHA-256 of the simulator's frame
// log). Deleted on the Camera Summary page and saved, it leaves cameras.cfg again.
TEST_F(CameraSummaryE2e, AnAddedCameraServerRecordsABandSavedOnTheSchedulesPage) {
    camsim::CameraServer camera(cfg_testing::TwoCameraServer());
    ASSERT_TRUE(cfg_testing::Started(camera));
    // The add dialog is driven under the Japanese interface, as it names the cameras.
    const platform::testing::ScopedEnv japanese("LC_ALL", "ja_JP.UTF-8");
    CFGView* view = Configure("admin");
    CCFG_PS_CameraSummaryPage* summary = OnTheMaster(view);
    ASSERT_NE(summary, nullptr);
    const size_t sets_before = AccessLog("RE_Set.fcgi").size();
    auto* add = summary->GetDetailView()->findChild<QAbstractButton*>(QString::number(IDC_CFG_CS_ADD));
    ASSERT_NE(add, nullptr);
    QTimer::singleShot(0, [&] { DriveAddDialog(camera, "Loading bay", "Ramp"); });
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(
        cfg_testing::Eventually([&] { return cfg_testing::RequestsNaming(camera, "CloseCameraServer") >= 1; },
                                [] { QTest::qWait(20); }))
        << "the dialog's session did not end with it";
    // Connections the dialog opened (its thumbnails are frames too); the engine's come after them.
    const uint64_t dialog_connections = LastConnection(camera);
    const auto engine_frames = [&] {
        size_t n = 0;
        for (const camsim::FrameRecord& f : camera.observation().frames()) n += f.connection > dialog_connections;
        return n;
    };
    QTest::mouseClick(summary->SaveButton(), Qt::LeftButton);
    EXPECT_TRUE(ui_.box_texts().empty()) << platform::qt::to_qstring(ui_.box_texts().front()).toStdString();
    ASSERT_EQ(AccessLog("RE_Set.fcgi").size(), sets_before + 1);

    // The camsvrdetails poll brings the engine's storage ids into the model.
    uint64_t id = 0;
    const auto storage_ids = [&] {
        for (const CameraServer* cs : GetModelConfigSystem()->GetStorageServers()[0]->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8" && cs->GetCameraCount() == 2 &&
                cs->GetCameras()[1]->GetStorageId() != 0)
                id = cs->GetCameras()[0]->GetStorageId();
        return id != 0;
    };
    ASSERT_TRUE(platform::qt::pump_events_until(storage_ids, 120s)) << "no storage ids";
    EXPECT_EQ(engine_frames(), 0u) << "a stream without a schedule";

    // The Recording Schedules page with the engine's schedules: the fixture's camera records all
    // day, the added one not at all.
    CCFG_PS_RecordingSchedulePage* page = view->SchedulePage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(view->Sheet()->SetActivePage(page));
    page->SetItemDialogRunner(cfg_testing::ContinuousAtFiveFps());
    CCFG_PS_RS_ScheduleCtrl& ctrl = *page->GetScheduleCtrl();
    Camera* added = nullptr;
    const auto fetched = [&] {
        bool gate = false;
        added = nullptr;
        for (const auto& [row, top] : ctrl.GetMarginView()->Layout().cameras) {
            if (row->GetStorageId() == id) added = const_cast<Camera*>(row);
            gate = gate || (row->GetStorageId() == server_->options().camera_id && row->GetSchedule() &&
                            !row->GetSchedule()->GetItems().empty());
        }
        return gate && added != nullptr;
    };
    ASSERT_TRUE(platform::qt::pump_events_until(fetched, 120s)) << "the page never showed the engine's schedules";
    ASSERT_TRUE(added->GetSchedule() == nullptr || added->GetSchedule()->GetItems().empty());
    EXPECT_EQ(engine_frames(), 0u) << "a stream without a schedule";

    // A band over now on its row, saved: the engine records the camera.
    cfg_testing::BandOverNow(ctrl, added);
    ASSERT_EQ(added->GetSchedule()->GetItems().size(), 1u);
    const size_t sent_before = recmedia::sent_jpegs(camera.observation().frames(), 1).size();
    // The camera's id comes from its address and number: an earlier test's camera server at the
    // same address may have left recordings under it.
    const std::vector<std::filesystem::path> earlier =
        recmedia::files_named(server_->video_folder(), "NVR_MEDIA_" + recmedia::hex_id(id) + "_.*\\.avi");
    ASSERT_TRUE(cfg_testing::SaveSchedules(*page, *view, ui_));
    EXPECT_EQ(cfg_testing::RecordedRunSince(*server_.get(), camera, 1, id, earlier, sent_before), "");

    // Deleted on the Camera Summary page and saved: one "delete", and cameras.cfg lacks it.
    const size_t boxes = ui_.box_texts().size();
    ASSERT_TRUE(view->Sheet()->SetActivePage(summary));
    CameraServer* working = nullptr;
    for (CameraServer* cs : CFG_GetConfigSystem()->GetStorageServers()[0]->GetCameraServers())
        if (cs->GetHost() == u"127.0.0.8") working = cs;
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(summary->Document().DeleteCameraServer(working));
    QTest::mouseClick(summary->SaveButton(), Qt::LeftButton);
    const std::vector<std::string> sets = AccessLog("RE_Set.fcgi");
    ASSERT_FALSE(sets.empty());
    EXPECT_NE(sets.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=delete HTTP/1.1\" 200"), std::string::npos)
        << sets.back();
    NvrDocumentPtr cameras = Cameras();
    ASSERT_TRUE(cameras);
    EXPECT_EQ(Find(*cameras, "127.0.0.8"), nullptr);
    EXPECT_EQ(ui_.box_texts().size(), boxes + 1) << "more than the delete's question";
}

// Apache stopping in the middle of a save (here while the box of the save's first failure, an
// edit of a camera server the engine does not have, is up): the save still ends, one box with
// the save's prefix per failed request, nothing is committed, and the engine never gets the add.
TEST_F(CameraSummaryE2e, ApacheStoppedMidSaveEndsTheSaveAndCommitsNothing) {
    CFGView* view = Configure("admin");
    CCFG_PS_CameraSummaryPage* page = OnTheMaster(view);
    ASSERT_NE(page, nullptr);
    StorageServer* master = CFG_GetConfigSystem()->GetStorageServers()[0];
    auto* unknown = new CameraServer(u"Nowhere", u"127.0.0.9", NVR_CAMSVR_TYPE_KX_R1);
    unknown->AddCamera(new Camera(u"Nowhere", u"", 1, nullptr));
    master->AddCameraServer(unknown);
    page->Document().QueueEdit(unknown, u"127.0.0.9", u"80");
    AddDialog dialogs;
    page->SetDialogs(&dialogs);
    ASSERT_NE(page->Document().AddCameraServer(u"", u"80", u""), nullptr);
    const size_t sets_before = AccessLog("RE_Set.fcgi").size();
    bool stopped = false;
    ui_.set_answerer([&](const platform::ui::RecordingUiServices::Box&) {
        if (!stopped) server_->apache().stop();
        stopped = true;
        return platform::ui::IDOK;
    });
    page->OnSaveChanges();
    EXPECT_FALSE(view->IsSaveOutstanding());
    ASSERT_TRUE(stopped) << "the edit did not fail";
    const std::u16string save = u"The changes you are trying to save cannot be sent to the storage server";
    std::vector<std::u16string> save_boxes;
    for (const std::u16string& t : ui_.box_texts())
        if (t.starts_with(save)) save_boxes.push_back(t);
    ASSERT_EQ(save_boxes.size(), 2u) << ::testing::PrintToString(ui_.box_texts().size());
    EXPECT_TRUE(save_boxes[0].ends_with(u"The camera server does not exist."));
    EXPECT_TRUE(save_boxes[1].ends_with(u"The storage server is not responding."));
    EXPECT_EQ(AccessLog("RE_Set.fcgi").size(), sets_before + 1) << "only the edit reached Apache";
    for (const CameraServer* cs : GetModelConfigSystem()->GetStorageServers()[0]->GetCameraServers())
        EXPECT_NE(cs->GetHost(), u"127.0.0.8") << "committed";
    EXPECT_EQ(Find(*Cameras(), "127.0.0.8"), nullptr);
    ui_.set_answerer(nullptr);
    page->SetDialogs(nullptr);
    ASSERT_TRUE(server_->apache().start_again().empty());
}

// The camera-server dialog handing back another storage server: a move.
class MoveDialog final : public cfg_testing::ZoneServerDialogsStub {
  public:
    explicit MoveDialog(size_t to) : to_(to) {}
    bool RunCameraServerDialog(CFG_CameraServerDialogState& state) override {
        ConfigSystem* working = CFG_GetConfigSystem();
        state.zones.assign(size_t(state.copy->GetCameraCount()), working->GetLocations()[0]->GetZones()[0]);
        state.storage = working->GetStorageServers()[to_];
        return true;
    }

  private:
    size_t to_;
};

// A camera server moved to a second storage server (at 127.0.0.3, its own camera server at
// 127.0.0.5): with the second's Apache stopped the move-in fails there, nothing reaches the
// first and nothing is committed; with it running the move goes there as "add" (movein), then
// leaves the first as "delete" (moveout).
TEST_F(CameraSummaryE2e, AMoveAddsThereThenDeletesHere) {
    nvr::e2e::StorageServerOptions options;
    options.listen_address = "127.0.0.3";
    options.profile.address = "127.0.0.5";
    nvr::e2e::StorageServer second;
    const std::string error = second.start(options);
    ASSERT_TRUE(error.empty()) << error;
    CFGView* view = Configure("admin");
    ASSERT_NE(view, nullptr);
    CCFG_PS_CameraSummaryPage* page = view->SummaryPage();
    ASSERT_NE(page, nullptr);
    // The second storage server joins the model, with the login the viewer uses there, and the
    // working copy made again from it.
    auto* there = new StorageServer(u"Second");
    there->SetHost(u"127.0.0.3");
    const std::string port = std::to_string(second.apache().port());
    there->SetPort(std::u16string(port.begin(), port.end()));
    there->SetUser(u"admin");
    there->SetPassword(u"admin-pw");
    GetModelConfigSystem()->AddStorageServer(there);
    view->RefreshPages(nullptr);
    ASSERT_EQ(CFG_GetConfigSystem()->GetStorageServers().size(), 2u);
    AddDialog add;
    page->SetDialogs(&add);
    ASSERT_NE(page->Document().AddCameraServer(u"", u"80", u""), nullptr);
    page->OnSaveChanges();
    ASSERT_NE(Find(*Cameras(), "127.0.0.8"), nullptr);
    auto yard_on = [](size_t server) -> CameraServer* {
        for (CameraServer* cs : CFG_GetConfigSystem()->GetStorageServers()[server]->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8") return cs;
        return nullptr;
    };
    auto model_yard_on = [](size_t server) {
        for (const CameraServer* cs : GetModelConfigSystem()->GetStorageServers()[server]->GetCameraServers())
            if (cs->GetHost() == u"127.0.0.8") return true;
        return false;
    };
    MoveDialog move(1);
    page->SetDialogs(&move);

    // The second does not answer: nothing reaches the first, nothing is committed.
    second.apache().stop();
    const size_t here_before = AccessLog("RE_Set.fcgi").size();
    ASSERT_NE(yard_on(0), nullptr);
    ASSERT_TRUE(page->Document().EditCameraServer(yard_on(0), nullptr));
    page->OnSaveChanges();
    EXPECT_FALSE(view->IsSaveOutstanding());
    ASSERT_FALSE(ui_.box_texts().empty());
    EXPECT_TRUE(ui_.box_texts().back().ends_with(u"The storage server is not responding."));
    EXPECT_EQ(AccessLog("RE_Set.fcgi").size(), here_before);
    EXPECT_TRUE(model_yard_on(0));
    EXPECT_FALSE(model_yard_on(1));
    EXPECT_NE(Find(*Cameras(), "127.0.0.8"), nullptr);

    // It answers again: add there, then delete here.
    ASSERT_TRUE(second.apache().start_again().empty());
    platform::qt::pump_events(200);
    const size_t boxes = ui_.box_texts().size();
    ASSERT_NE(yard_on(0), nullptr) << "the failed save's working copy came again from the model";
    ASSERT_TRUE(page->Document().EditCameraServer(yard_on(0), nullptr));
    page->OnSaveChanges();
    const std::vector<std::string> there_sets = AccessLog("RE_Set.fcgi", &second);
    ASSERT_EQ(there_sets.size(), 1u);
    EXPECT_NE(there_sets.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=add HTTP/1.1\" 200"),
              std::string::npos)
        << there_sets.back();
    const std::vector<std::string> here_sets = AccessLog("RE_Set.fcgi");
    ASSERT_EQ(here_sets.size(), here_before + 1);
    EXPECT_NE(here_sets.back().find("\"POST /pelorin-nvr/RE_Set.fcgi?action=delete HTTP/1.1\" 200"),
              std::string::npos)
        << here_sets.back();
    EXPECT_EQ(Find(*Cameras(), "127.0.0.8"), nullptr) << "the first no longer records it";
    EXPECT_NE(Find(*Cameras(&second), "127.0.0.8"), nullptr) << "the second does";
    EXPECT_EQ(ui_.box_texts().size(), boxes);
    EXPECT_TRUE(model_yard_on(1));
    page->SetDialogs(nullptr);
    // The server's model forgets the second storage server again, for the tests after this one.
    ConfigSystem* model = GetModelConfigSystem();
    ASSERT_TRUE(model->DeleteStorageServer(model->GetStorageServers()[1]));
    bool refused = false;
    EXPECT_TRUE(app_->Caches()->SaveConfig(refused));
}

// An operator has no Camera Summary; a save driven with that login anyway is refused (403)
// and the engine's cameras.cfg keeps its bytes.
TEST_F(CameraSummaryE2e, AnOperatorChangesNothing) {
    CFGView* view = Configure("operator");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->SummaryPage(), nullptr);
    const fs::path cfg = server_->root() / "conf" / "cameras.cfg";
    std::ifstream before_in(cfg, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());
    CCFG_PS_CameraSummaryPage page;
    ConfigSystem* working = CFG_GetConfigSystem();
    ASSERT_FALSE(working->GetStorageServers().empty());
    StorageServer* master = working->GetStorageServers()[0];
    auto* cs = new CameraServer(u"Gate", u"127.0.0.7", NVR_CAMSVR_TYPE_KX_R1);
    master->AddCameraServer(cs);
    page.Document().QueueDelete(cs);
    page.Document().SaveChanges();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !page.Document().IsSaving(); }, 120s));
    ASSERT_FALSE(ui_.box_texts().empty());
    EXPECT_TRUE(ui_.box_texts().back().ends_with(u"HTTP error 403."))
        << platform::qt::to_qstring(ui_.box_texts().back()).toStdString();
    std::ifstream after_in(cfg, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>()),
              before);
}

// A storage server that stops answering gives one box however many polls fail; a success
// re-arms it.
TEST_F(CameraSummaryE2e, AStoppedServerGivesOneBox) {
    CFGView* view = Configure("admin");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->SummaryPage(), nullptr);
    const std::u16string reason = u"The storage server is not responding.";
    auto boxes = [&] {
        size_t n = 0;
        for (const auto& t : ui_.box_texts())
            n += t.starts_with(u"Recording settings for camera servers") && t.ends_with(reason) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !AccessLog("camsvrdetails").empty(); }, 60s));
    server_->apache().stop();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return boxes() >= 1; }, 120s));
    platform::qt::pump_events(3000);  // several more polls fail meanwhile
    EXPECT_EQ(boxes(), 1u);
    const std::string again = server_->apache().start_again();
    ASSERT_TRUE(again.empty()) << again;
    const size_t seen = AccessLog("camsvrdetails").size();
    ASSERT_TRUE(
        platform::qt::pump_events_until([&] { return AccessLog("camsvrdetails").size() > seen + 1; }, 120s));
    server_->apache().stop();
    EXPECT_TRUE(platform::qt::pump_events_until([&] { return boxes() == 2; }, 120s))
        << "a success re-arms it";
    ASSERT_TRUE(server_->apache().start_again().empty());
}

}  // namespace
