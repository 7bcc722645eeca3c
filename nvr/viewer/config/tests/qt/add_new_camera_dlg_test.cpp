// The add camera server dialog offscreen against the simulator: Connect fills the pages of a
// multiplexed server (captions, names), each page's preview shows the live picture and its
// thumbnail is a frame the camera sent; OK hands back the filled server with its zones. Refusals
// before any request, a lost zone, the dialog closed while connecting.
#include "nvr/viewer/config/servers/qt/add_new_camera_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/config/controls/qt/backlight_control.h"
#include "nvr/viewer/config/servers/camera_server_connection.h"
#include "nvr/viewer/config/servers/qt/cam_details_page.h"
#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/config/tests/qt/server_dialog_owner.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace {

using Owner = cfg_testing::DialogOwner;

using cfg_testing::TwoCameraServer;

// Waits, letting the dialog's posted messages through, until `done` holds.
template <class Pred>
bool Eventually(Pred done) {
    return cfg_testing::Eventually(done, [] { QTest::qWait(20); });
}

// The pointer moving over `widget` to `at` with no button down.
void Hover(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

bool Contains(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

bool Uniform(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

class AddNewCameraDlg : public ::testing::Test {
  protected:
    void SetUp() override {
        kxc_SetDelayScale(0.05);
        platform::ui::set_ui_services(&ui_);
        storage_ = new StorageServer(u"Main");
        storage_->SetHost(u"localhost");
        storage_->SetVersion(200);
        config_.AddStorageServer(storage_);
        location_ = new Location(u"Lobby");
        zone_ = new Zone(u"Door");
        location_->AddZone(zone_);
        config_.AddLocation(location_);
    }
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        kxc_SetDelayScale(1.0);
        SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    }
    // An add dialog for `language`, shown, with the document's storage server, location and zone.
    std::unique_ptr<CCFG_PS_CS_AddNewCameraDlg> OpenAdd(uint32_t language) {
        auto dlg =
            std::make_unique<CCFG_PS_CS_AddNewCameraDlg>(nullptr, config_, language, &owner_, &manager_);
        dlg->Model().BeginAdd(u"", u"80", u"", storage_);
        dlg->SetLocationAndZone(location_, zone_);
        dlg->show();
        return QTest::qWaitForWindowExposed(dlg.get()) ? std::move(dlg) : nullptr;
    }
    void Type(CCFG_PS_CS_AddNewCameraDlg& dlg, const camsim::CameraServer& server, const char* password) {
        QTest::keyClicks(dlg.HostEdit(), "127.0.0.8");
        dlg.PortEdit()->clear();
        QTest::keyClicks(dlg.PortEdit(), QString::number(server.port()));
        QTest::keyClicks(dlg.UserEdit(), "admin");
        QTest::keyClicks(dlg.PasswordEdit(), password);
    }

    nvr_ClientSettings settings_;
    platform::ui::RecordingUiServices ui_;
    KXC_CameraMgr manager_;
    ConfigSystem config_;
    StorageServer* storage_ = nullptr;
    Location* location_ = nullptr;
    Zone* zone_ = nullptr;
    Owner owner_;
};

}  // namespace

TEST_F(AddNewCameraDlg, ConnectShowsTheCamerasLiveAndOkHandsBackTheFilledServer) {
    camsim::CameraServer server(TwoCameraServer());
    ASSERT_TRUE(cfg_testing::Started(server));
    const auto opened = OpenAdd(1041);
    ASSERT_NE(opened, nullptr);
    CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
    EXPECT_EQ(dlg.windowTitle(), "Add Camera Server");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(dlg.StorageServerList()->currentText(), "Main");
    EXPECT_TRUE(dlg.StorageServerList()->isEnabled());
    Type(dlg, server, "admin");
    QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return dlg.OkButton()->isEnabled(); }))
        << ::testing::PrintToString(ui_.box_texts());
    EXPECT_FALSE(dlg.ConnectButton()->isEnabled());
    EXPECT_FALSE(dlg.SecondInputCheck()->isVisibleTo(&dlg));  // KX-R1: one external input
    NVR_PropertySheet* sheet = dlg.Sheet();
    ASSERT_EQ(sheet->GetPageCount(), 2);
    EXPECT_EQ(sheet->GetTabControl()->tabText(0), "Cam 1");
    EXPECT_EQ(sheet->GetTabControl()->tabText(1), "Cam 2");
    // The sheet stands 7 pixels up and left of frame 1010, its tabs cover the frame, and a page
    // is as wide as the frame less 6.
    const QRect frame = dlg.SheetFrame()->geometry();
    EXPECT_EQ(sheet->pos(), frame.topLeft() - QPoint(7, 7));
    EXPECT_EQ(QRect(sheet->Tabs()->mapTo(&dlg, QPoint(0, 0)), sheet->Tabs()->size()), frame);
    EXPECT_EQ(dlg.Page(1)->width(), frame.width() - 6);
    EXPECT_EQ(dlg.Page(1)->NameEdit()->text(), "正門");  // Japanese names under 1041
    EXPECT_EQ(dlg.Page(2)->NameEdit()->text(), "中庭");

    // Each page shows its camera live; its thumbnail is a frame the camera sent.
    std::set<std::string> sent;
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        sheet->SetActivePage(n - 1);
        CCFG_PS_CS_ANC_CamDetailsPage* page = dlg.Page(n);
        ASSERT_TRUE(Eventually(
            [&] { return !page->ThumbnailBytes().empty() && !Uniform(page->Preview()->grab().toImage()); }));
        const std::vector<uint8_t> thumbnail = page->ThumbnailBytes();
        const std::string hash = camsim::sha256_hex(thumbnail.data(), thumbnail.size());
        bool found = false;
        for (const camsim::FrameRecord& f : server.observation().frames()) found = found || f.sha256 == hash;
        EXPECT_TRUE(found);
        EXPECT_TRUE(page->UpdateButton()->isEnabled());
        EXPECT_EQ(page->ZoneList()->currentText(), "Door");
    }

    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    ASSERT_EQ(dlg.result(), QDialog::Accepted) << ::testing::PrintToString(ui_.box_texts());
    CFG_CameraServerDialogState result;
    dlg.TakeResult(result);
    ASSERT_NE(result.copy, nullptr);
    EXPECT_EQ(result.storage, storage_);
    EXPECT_EQ(result.zones, (std::vector<Zone*>{zone_, zone_}));
    EXPECT_EQ(result.copy->GetType(), 1);
    EXPECT_TRUE(result.copy->IsCameraNumbered());
    EXPECT_EQ(result.copy->GetRecordingHost(), u"127.0.0.8");
    ASSERT_EQ(result.copy->GetCameraCount(), 2);
    EXPECT_EQ(result.copy->GetCameras()[0]->GetName(), u"Gate");
    EXPECT_EQ(result.copy->GetCameras()[0]->GetJapaneseName(), u"正門");
    // The camera keeps the thumbnail reduced, not the page's live picture.
    const Thumbnail& stored = result.copy->GetCameras()[1]->GetThumbnail();
    ASSERT_TRUE(stored.HasPicture());
    QImage reduced;
    ASSERT_TRUE(reduced.loadFromData(stored.GetData().data(), int(stored.GetData().size()), "JPEG"));
    EXPECT_LE(reduced.width(), 80);
    EXPECT_LT(stored.GetData().size(), dlg.Page(2)->ThumbnailBytes().size());
    // The session ended with the dialog.
    EXPECT_TRUE(Eventually([&] { return cfg_testing::RequestsNaming(server, "CloseCameraServer") >= 1; }));
    EXPECT_EQ(GetCameraControlOwner(), NVR_CAMCTRL_OWNER_NONE);
}

TEST_F(AddNewCameraDlg, RefusalsKeepTheDialogOpen) {
    camsim::ServerProfile single = TwoCameraServer();
    single.multiCamera = false;
    single.cameras.resize(1);
    camsim::CameraServer server(single);
    ASSERT_TRUE(cfg_testing::Started(server));

    // An empty password: 267 before any request. A viewer without a storage server offers no
    // recording choice.
    {
        owner_.served = false;
        const auto opened = OpenAdd(1033);
        owner_.served = true;
        ASSERT_NE(opened, nullptr);
        CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
        EXPECT_FALSE(dlg.StorageServerList()->isEnabled());
        Type(dlg, server, "");
        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        ASSERT_EQ(ui_.box_texts().size(), 1u);
        EXPECT_EQ(ui_.box_texts().back().substr(0, 57),
                  u"Connection to the camera server could not be established.");
        EXPECT_TRUE(server.observation().requests().empty());
        EXPECT_TRUE(dlg.ConnectButton()->isEnabled());
    }
    // A single camera: one tab "Camera Settings".
    {
        const auto opened = OpenAdd(1033);
        ASSERT_NE(opened, nullptr);
        CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
        Type(dlg, server, "admin");
        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        ASSERT_TRUE(Eventually([&] { return dlg.OkButton()->isEnabled(); }));
        ASSERT_EQ(dlg.Sheet()->GetPageCount(), 1);
        EXPECT_EQ(dlg.Sheet()->GetTabControl()->tabText(0), "Camera Settings");
        EXPECT_FALSE(dlg.RecordingStreamCheck()->isEnabled());  // type 1, not 15
        // No zone anywhere: 249, the dialog stays.
        location_->RemoveZone(zone_);
        dlg.Page(1)->SetZone(nullptr);
        const size_t before = ui_.box_texts().size();
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        ASSERT_EQ(ui_.box_texts().size(), before + 1);
        EXPECT_EQ(ui_.box_texts().back(), u"Please select a location and a zone.");
        EXPECT_TRUE(dlg.isVisible());
        delete zone_;
        zone_ = nullptr;
    }
}

TEST_F(AddNewCameraDlg, ClosingWhileConnectingEndsTheSession) {
    camsim::CameraServer server(TwoCameraServer());
    ASSERT_TRUE(cfg_testing::Started(server));
    server.injectFault(camsim::Fault{camsim::FaultKind::Stall, "OpenCameraServer", 1, 0, ""});
    {
        const auto opened = OpenAdd(1033);
        ASSERT_NE(opened, nullptr);
        CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
        Type(dlg, server, "admin");
        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        ASSERT_TRUE(Eventually([&] { return !server.observation().requests().empty(); }));
        dlg.reject();
    }
    EXPECT_EQ(manager_.ObjectCount(), 0u);
}

namespace {

// Counts the key presses that reach the dialog.
class KeyWatch : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
    int presses = 0;
};

std::vector<std::string> Targets(camsim::CameraServer& server, size_t from) {
    std::vector<std::string> out;
    const auto log = server.observation().requests();
    for (size_t i = from; i < log.size(); ++i) out.push_back(log[i].target);
    return out;
}

size_t IndexOf(const std::vector<std::string>& targets, const std::string& what, size_t from = 0) {
    for (size_t i = from; i < targets.size(); ++i)
        if (targets[i].find(what) != std::string::npos) return i;
    return targets.size();
}

}  // namespace

TEST_F(AddNewCameraDlg, TheCameraPageSteersTheCameraWhileItHoldsTheRight) {
    camsim::ServerProfile p = TwoCameraServer();
    p.multiCamera = false;
    p.cameras.resize(1);
    p.presets = {{"Home", 0, 0, 100}, {"Door", 1000, -500, 300, 0, true, "扉"}};
    camsim::CameraServer server(p);
    ASSERT_TRUE(cfg_testing::Started(server));
    const auto opened = OpenAdd(1041);
    ASSERT_NE(opened, nullptr);
    CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
    CCFG_PS_CS_ANC_CamDetailsPage* page = dlg.Page(1);
    EXPECT_FALSE(page->StartControlButton()->isEnabled());  // never connected
    EXPECT_FALSE(page->UpdateButton()->isEnabled());
    Type(dlg, server, "admin");
    QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return page->StartControlButton()->isEnabled(); }));
    EXPECT_FALSE(page->PresetList()->isEnabled());
    ASSERT_TRUE(Eventually([&] { return !page->ThumbnailBytes().empty(); }));
    // Start Control shows the configuration list's camera picture.
    EXPECT_TRUE(Contains(page->StartControlButton()->grab().toImage(), QColor(110, 110, 120)));
    // The pointer reaches the page's controls: what lies under it over the preview and over Start
    // Control are they (the sheet's placeholder frame lets it through).
    for (QWidget* w : {page->Preview(), static_cast<QWidget*>(page->StartControlButton())})
        EXPECT_EQ(dlg.childAt(w->mapTo(&dlg, w->rect().center())), w) << w->objectName().toStdString();
    // Without the right the preview keeps the arrow.
    Hover(page->Preview(), QPoint(8, 60));
    EXPECT_EQ(page->Preview()->cursor().shape(), Qt::ArrowCursor);

    // Start Control: the claim, then the two speed requests.
    const size_t before = server.observation().requests().size();
    QTest::mouseClick(page->StartControlButton(), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return page->IsControlHeld(); }));
    ASSERT_TRUE(Eventually([&] {
        const auto t = Targets(server, before);
        return IndexOf(t, "Speed", IndexOf(t, "GetCameraControl")) < t.size();
    })) << ::testing::PrintToString(Targets(server, before));
    EXPECT_TRUE(page->PresetList()->isEnabled());
    EXPECT_FALSE(page->StartControlButton()->isEnabled());

    // A drag in the preview's left part pans the camera until the release. The pointer shows its
    // zone: the left's cursor differs from the centre's.
    ASSERT_TRUE(page->WPO_IsActive());
    const int pan = server.camera(1).pan;
    Hover(page->Preview(), QPoint(80, 60));
    const QImage centre = page->Preview()->cursor().pixmap().toImage();
    Hover(page->Preview(), QPoint(8, 60));
    EXPECT_EQ(page->Preview()->cursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(centre.isNull());
    EXPECT_NE(page->Preview()->cursor().pixmap().toImage(), centre);
    // The drag confines the pointer to the preview's screen rectangle; the release frees it.
    const QPoint origin = page->Preview()->mapToGlobal(QPoint(0, 0));
    const SaRect onScreen{origin.x(), origin.y(), origin.x() + 160, origin.y() + 120};
    const CFG_PreviewWindow* window = page->PreviewWindow();
    const auto press = [&] {
        QTest::mousePress(page->Preview(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 60));
    };
    const auto release = [&] {
        QTest::mouseRelease(page->Preview(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 60));
    };
    press();
    EXPECT_TRUE(page->WPO_IsDragging());
    EXPECT_EQ(window->Confinement(), onScreen);
    const bool panned = Eventually([&] { return server.camera(1).pan != pan; });
    release();
    EXPECT_TRUE(panned) << ::testing::PrintToString(Targets(server, before));
    EXPECT_FALSE(page->WPO_IsDragging());
    EXPECT_EQ(window->Confinement(), std::nullopt);
    // Leaving the page and the dialog going inactive free it too.
    QWidget other;
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"page left",
         [&] {
             NVR_PropertyPage* base = page;
             base->OnKillActive();
             base->OnSetActive();
         }},
        {"dialog inactive",
         [&] {
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             dlg.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
         }},
    };
    for (const auto& [name, end] : ends) {
        press();
        EXPECT_EQ(window->Confinement(), onScreen) << name;
        end();
        EXPECT_EQ(window->Confinement(), std::nullopt) << name;
        release();
        EXPECT_FALSE(page->WPO_IsDragging()) << name;
    }

    // Presets in the interface's language; a preset with its backlight on shows level 6.
    QComboBox* presets = page->PresetList();
    ASSERT_EQ(presets->count(), 3);
    EXPECT_EQ(presets->itemText(0), "Select camera preset");
    EXPECT_EQ(presets->itemText(2), "扉");
    presets->setCurrentIndex(2);
    emit presets->activated(2);
    EXPECT_EQ(page->ExposureControl()->GetBacklight(), 6);
    presets->setCurrentIndex(1);
    emit presets->activated(1);
    EXPECT_EQ(page->ExposureControl()->GetBacklight(), 4);

    // The exposure compensation reaches the camera.
    CCFG_BacklightControl* exposure = page->ExposureControl();
    ASSERT_TRUE(exposure->isEnabled());
    const int on = exposure->findData(6);
    ASSERT_GE(on, 0);
    exposure->setCurrentIndex(on);
    emit exposure->activated(on);
    EXPECT_TRUE(Eventually([&] { return server.camera(1).backlight; }));

    // Update: the next frame received becomes the thumbnail (one in flight at the click may be it).
    const std::vector<uint8_t> first = page->ThumbnailBytes();
    QTest::mouseClick(page->UpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] {
        const auto now = page->ThumbnailBytes();
        return !now.empty() && now != first;
    }));
    const std::vector<uint8_t> taken = page->ThumbnailBytes();
    const std::string hash = camsim::sha256_hex(taken.data(), taken.size());
    bool sent = false;
    for (const camsim::FrameRecord& f : server.observation().frames()) sent = sent || f.sha256 == hash;
    EXPECT_TRUE(sent);

    // F1..F24 over the preview go nowhere; other keys go their way.
    KeyWatch watch;
    dlg.installEventFilter(&watch);
    page->Preview()->setFocus();
    QTest::keyClick(page->Preview(), Qt::Key_F1);
    QTest::keyClick(page->Preview(), Qt::Key_F24);
    EXPECT_EQ(watch.presses, 0);
    QTest::keyClick(page->Preview(), Qt::Key_A);
    EXPECT_EQ(watch.presses, 1);
    dlg.removeEventFilter(&watch);

    // The connection lost while the page steers: 268, the page's right and steering gone (the
    // drag's pointer freed), Connect usable again.
    ASSERT_TRUE(page->IsControlHeld());
    press();
    ASSERT_EQ(window->Confinement(), onScreen);
    const size_t boxes = ui_.box_texts().size();
    server.dropConnections();
    ASSERT_TRUE(Eventually([&] { return ui_.box_texts().size() > boxes; }));
    EXPECT_EQ(ui_.box_texts().back(), u"Connection to the camera server has been lost.");
    EXPECT_FALSE(page->IsControlHeld());
    EXPECT_FALSE(page->WPO_IsActive());
    EXPECT_FALSE(page->WPO_IsDragging());
    EXPECT_EQ(window->Confinement(), std::nullopt);
    release();
    EXPECT_FALSE(page->PresetList()->isEnabled());
    EXPECT_TRUE(dlg.ConnectButton()->isEnabled());
    dlg.reject();
}

TEST_F(AddNewCameraDlg, EditingDropsACameraTheServerLostAndAsksBeforeSchedulesGo) {
    camsim::CameraServer server(TwoCameraServer());  // cameras 1 and 2
    ASSERT_TRUE(cfg_testing::Started(server));
    const std::u16string port = platform::text::utf8_to_utf16(std::to_string(server.port()));
    auto* edited = new CameraServer(u"front", u"127.0.0.8", 1);
    edited->SetPort(port);
    edited->SetUser(u"admin");
    edited->SetPassword(u"admin");
    edited->SetCameraNumbered(true);
    for (int32_t n : {1, 2, 3})
        edited->AddCamera(new Camera(u"Cam" + std::u16string(1, char16_t(u'0' + n)), u"", n, edited));
    storage_->AddCameraServer(edited);

    // Another client of this viewer (as the main view's picture would) keeps the session connected.
    CFG_CameraServerConnection viewer([](int32_t, int32_t, int32_t) {}, &manager_);
    ASSERT_TRUE(viewer.Start(u"127.0.0.8", port, u"admin", u"admin", 5.0f));
    ASSERT_TRUE(Eventually([&] {
        KXC_CameraObject* session = viewer.GetSession();
        return session != nullptr && session->IsConnected();
    }));

    CCFG_PS_CS_AddNewCameraDlg dlg(nullptr, config_, 1033, &owner_, &manager_);
    dlg.Model().BeginEdit(*edited, storage_, 3);
    dlg.SetLocationAndZone(location_, zone_);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), "Edit Camera Server");
    // The pages are on that session from the start: the first camera's preview is live before
    // Connect.
    dlg.Sheet()->SetActivePage(0);
    EXPECT_TRUE(Eventually([&] { return !Uniform(dlg.Page(1)->Preview()->grab().toImage()); }));
    dlg.Sheet()->SetActivePage(2);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_FALSE(dlg.HostEdit()->isEnabled());
    NVR_PropertySheet* sheet = dlg.Sheet();
    ASSERT_EQ(sheet->GetPageCount(), 3);
    EXPECT_EQ(sheet->GetActiveIndex(), 2);  // the camera the edit started from
    QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(Eventually([&] { return sheet->GetPageCount() == 2; }));
    EXPECT_EQ(sheet->GetTabControl()->tabText(1), "Cam 2");
    EXPECT_EQ(sheet->GetActiveIndex(), 1);  // the last tab

    // Camera 3 is gone: the question names it; No keeps the dialog.
    ui_.answer_next(platform::ui::IDNO);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    ASSERT_FALSE(ui_.box_texts().empty());
    EXPECT_EQ(ui_.box_texts().back(),
              u"Proceeding will delete any schedules associated with the following : Cam3.\nClick Yes to "
              u"proceed, No "
              u"to reconsider.");
    EXPECT_TRUE(dlg.isVisible());
    // "Do not record": every camera it had.
    dlg.StorageServerList()->setCurrentIndex(0);
    emit dlg.StorageServerList()->activated(0);
    ui_.answer_next(platform::ui::IDNO);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(
        ui_.box_texts().back(),
        u"Proceeding will delete any schedules associated with the following : Cam1, Cam2, Cam3.\nClick Yes "
        u"to proceed, No to reconsider.");
    ui_.answer_next(platform::ui::IDYES);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << ::testing::PrintToString(ui_.box_texts());
    CFG_CameraServerDialogState result;
    dlg.TakeResult(result);
    EXPECT_EQ(result.storage, nullptr);
    EXPECT_EQ(result.copy->GetCameraCount(), 2);
}

TEST_F(AddNewCameraDlg, TheStorageServersVersionAndTheFirmwareDecideAtConnect) {
    struct Case {
        const char* what;
        camsim::Family family;
        const char* model;
        const char* firmware;
        int32_t version;      // the document's storage server
        const char16_t* box;  // none: connected, OK enabled
    } cases[] = {
        {"Axis under version 140", camsim::Family::Axis, "AXIS 241QA", "4.40", 139,
         u"The storage server of this version does not support the specified camera."},
        {"Axis at version 140", camsim::Family::Axis, "AXIS 241QA", "4.40", 140, nullptr},
        {"Sony firmware 1.01", camsim::Family::Sony, "SNC-P5", "1.01", 200,
         u"Connection to the camera server could not be established.\nPlease verify the camera server "
         u"settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::ServerProfile p = TwoCameraServer();
        p.family = c.family;
        p.model = c.model;
        p.firmware = c.firmware;
        p.multiCamera = false;
        p.cameras.resize(1);
        camsim::CameraServer server(p);
        ASSERT_TRUE(cfg_testing::Started(server));
        StorageServer current;
        current.SetVersion(c.version);
        owner_.current = &current;
        const auto opened = OpenAdd(1033);
        ASSERT_NE(opened, nullptr);
        CCFG_PS_CS_AddNewCameraDlg& dlg = *opened;
        Type(dlg, server, "admin");
        EXPECT_FALSE(dlg.SecondInputCheck()->isVisibleTo(&dlg));  // adding: not before a connection
        const size_t boxes = ui_.box_texts().size();
        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        if (c.box == nullptr) {
            EXPECT_TRUE(Eventually([&] { return dlg.OkButton()->isEnabled(); }))
                << ::testing::PrintToString(ui_.box_texts());
            EXPECT_TRUE(dlg.SecondInputCheck()->isVisibleTo(&dlg));  // the Axis model has two inputs
        } else {
            ASSERT_TRUE(Eventually([&] { return ui_.box_texts().size() > boxes; }));
            EXPECT_EQ(ui_.box_texts().back(), c.box);
            EXPECT_FALSE(dlg.OkButton()->isEnabled());
            EXPECT_TRUE(dlg.ConnectButton()->isEnabled());
        }
        owner_.current = nullptr;
    }
}
