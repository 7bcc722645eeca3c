// The camera picker offscreen: the left part's ground, separator and gradient column, the zones
// side by side with their widths, the placeholder picture, tool tips, scrolling to a zone, the
// drop-downs and the Camera Selector toggle.
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPixmap>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/layouts/picker/qt/camera_list_mfc_slate.h"
#include "nvr/viewer/layouts/picker/zone_icon.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "platform-qt/image_table.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/temp_dir.h"

namespace {

using platform::qt::pump_events;

using platform::qt::At;
using platform::qt::Rgb;

constexpr Rgb kPickerGround{80, 80, 80}, kSeparator{130, 130, 130}, kColumn{40, 40, 40}, kList{120, 120, 120},
    kZone{40, 40, 40}, kPlaceholder{0, 220, 90};

class CameraPickerPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        QPixmap placeholder(kThumbnailWidth, kThumbnailHeight);
        placeholder.fill(QColor(kPlaceholder.r, kPlaceholder.g, kPlaceholder.b));
        platform::qt::register_image(kThumbnailPlaceholderPicture, placeholder);
        ConfigSystem* config = theCanvasSystem->GetConfigSystem();
        // Two camera servers: two cameras and one.
        auto* first = new CameraServer(u"first", u"127.0.0.2", NVR_CAMSVR_TYPE_KX_R1);
        auto* second = new CameraServer(u"second", u"127.0.0.3", NVR_CAMSVR_TYPE_KX_R1);
        config->AddCameraServer(first);
        config->AddCameraServer(second);
        for (auto [server, name, number] :
             {std::tuple{first, u"Gate", 1}, {first, u"A&B", 2}, {second, u"Yard", 1}}) {
            auto* camera = new Camera(name, u"", number, server);
            server->AddCamera(camera);
            cameras_.push_back(camera);
        }
        site_ = new Location(u"Site");
        for (const char16_t* name : {u"Z", u"E", u"T"}) site_->AddZone(new Zone(name));
        for (Camera* camera : cameras_) site_->GetZones()[0]->Add(camera->GetPointer());
        site_->GetZones()[2]->Add(cameras_[2]->GetPointer());
        config->AddLocation(site_);
        config->AddLocation(new Location(u"Other"));
    }
    void TearDown() override { CanvasSystem::ReleaseGlobal(); }

    QImage GrabList(CameraPickerPanel& panel) {
        pump_events(50);
        return panel.ListWindow()->viewport()->grab().toImage();
    }

    platform::testing::TempDir dir_{"nvr-camera-picker"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    std::vector<Camera*> cameras_;
    Location* site_ = nullptr;
};

TEST_F(CameraPickerPanelTest, TheLeftPartAndTheZonesAreDrawnWithTheirColoursAndWidths) {
    CameraPickerPanel panel(nullptr, &settings_);
    panel.resize(900, kPickerHeight);
    panel.show();
    panel.SetLocation(site_);
    pump_events(50);
    const QImage whole = panel.grab().toImage();
    ASSERT_EQ(whole.size(), QSize(900, kPickerHeight));
    EXPECT_EQ(At(whole, 180, 5), kPickerGround);
    EXPECT_EQ(At(whole, 4, 51), kPickerGround);
    EXPECT_EQ(At(whole, 100, 51), kSeparator);
    EXPECT_EQ(At(whole, 100, 52), kPickerGround);
    EXPECT_EQ(At(whole, 190, 60), kColumn);
    EXPECT_EQ(panel.ListWindow()->geometry(),
              QRect(kPickerLeftWidth, 0, 900 - kPickerLeftWidth, kPickerHeight));

    // Three cameras: 3 x 65 + 8 = 203 pixels from x 8; the empty zone's body is 8 wide, but its
    // tab holds its name; the third zone starts 8 pixels after the second.
    ZoneIcon* three = panel.ListCore().FindZoneIcon(site_->GetZones()[0]);
    ZoneIcon* empty = panel.ListCore().FindZoneIcon(site_->GetZones()[1]);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(three->GetBounds(), (SaRect{8, 2, 211, 2 + kZoneHeight}));
    EXPECT_EQ(three->ChildCount(), 3u);
    EXPECT_EQ(empty->GetBounds().left, 219);
    EXPECT_EQ(empty->GetBounds().Width(), std::max(8, empty->GetCaptionSize().cx + 20));
    const QImage list = GrabList(panel);
    // The body between two thumbnails, its last column, and the list's ground beyond it.
    EXPECT_EQ(At(list, 8 + 67, 2 + 40), kZone);
    EXPECT_EQ(At(list, 8 + 200, 2 + 40), kZone);
    EXPECT_EQ(At(list, 8 + 204, 2 + 40), kList);
    EXPECT_EQ(At(list, 4, 40), kList);
    // No thumbnail picture: the placeholder, 60 x 45 at (5 + 65 n, 19) in the zone.
    for (int n : {0, 1, 2}) {
        EXPECT_EQ(At(list, 8 + 5 + 65 * n + 30, 2 + 19 + 22), kPlaceholder) << n;
        EXPECT_EQ(At(list, 8 + 5 + 65 * n + 59, 2 + 19 + 44), kPlaceholder) << n;
    }
    EXPECT_NE(At(list, 8 + 5 + 30, 2 + 19 + 46), kPlaceholder);
}

TEST_F(CameraPickerPanelTest, ToolTipsNameTheCameraWithASingleAmpersand) {
    CameraPickerPanel panel(nullptr, &settings_);
    panel.resize(900, kPickerHeight);
    panel.show();
    panel.SetLocation(site_);
    pump_events(20);
    SaMfcSlate::ToolInfo info;
    Icon* hit = panel.ListWindow()->OnToolHitTest(SaPoint{8 + 5 + 65 + 20, 2 + 19 + 10}, &info);
    auto* thumbnail = dynamic_cast<CameraThumbnail*>(hit);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->GetCamera(), cameras_[1]);
    EXPECT_EQ(info.text, u"Site: Z: A&B");
    EXPECT_EQ(info.rect, (SaRect{8 + 70, 21, 8 + 130, 2 + 81}));
    // A press on the list's empty ground starts no area selection.
    panel.ListCore().OnLButtonDown(0, SaPoint{600, 50});
    EXPECT_EQ(panel.ListCore().DragMode(), SA_DRAG_CLICK);
    panel.ListCore().OnLButtonUp(0, SaPoint{600, 50});
}

TEST_F(CameraPickerPanelTest, DropDownsChooseTheLocationAndScrollToTheZone) {
    CameraPickerPanel panel(nullptr, &settings_);
    panel.resize(500, kPickerHeight);
    panel.show();
    // The drop-downs from the model: the first location chosen, no zones before a location.
    ASSERT_EQ(panel.LocationCombo()->count(), 2);
    EXPECT_EQ(panel.LocationCombo()->currentIndex(), 0);
    EXPECT_EQ(panel.ZoneCombo()->count(), 0);
    EXPECT_EQ(panel.LocationCombo()->geometry().topLeft(), QPoint(8, 22));
    EXPECT_EQ(panel.ZoneCombo()->geometry().topLeft(), QPoint(8, 71));
    panel.OnLocationChosen();
    EXPECT_EQ(panel.GetLocation(), site_);
    EXPECT_EQ(panel.GetZone(), site_->GetZones()[0]);
    ASSERT_EQ(panel.ZoneCombo()->count(), 3);
    EXPECT_EQ(panel.ZoneCombo()->currentText(), "Z");
    // The third zone starts 8 pixels from the left; the last zone can get there too.
    panel.ZoneCombo()->setCurrentIndex(2);
    panel.OnZoneChosen();
    pump_events(20);
    const int left = panel.ListCore().FindZoneIcon(site_->GetZones()[2])->GetBounds().left;
    EXPECT_EQ(panel.ListWindow()->ScrollPosition().x, left - 8);
    const QImage list = GrabList(panel);
    EXPECT_EQ(At(list, 4, 40), kList);
    EXPECT_EQ(At(list, 8 + 30, 2 + 19 + 22), kPlaceholder);
    // Another location: its zones (none), scrolled back to the start.
    panel.LocationCombo()->setCurrentIndex(1);
    panel.OnLocationChosen();
    EXPECT_EQ(panel.ZoneCombo()->count(), 0);
    EXPECT_TRUE(panel.ListCore().Icons().empty());
    EXPECT_EQ(panel.ListWindow()->ScrollPosition().x, 0);
}

TEST_F(CameraPickerPanelTest, CameraSelectorStoresTheStripsVisibility) {
    QWidget view;
    view.resize(600, 300);
    auto* panel = new CameraPickerPanel(&view, &settings_);
    view.show();
    EXPECT_TRUE(panel->IsShown());
    panel->ToggleShow();
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(settings_.ShowCameraSelectorPanel.load(), 0);
    // The next one starts hidden.
    auto* next = new CameraPickerPanel(&view, &settings_);
    EXPECT_FALSE(next->IsShown());
    panel->ToggleShow();
    EXPECT_EQ(settings_.ShowCameraSelectorPanel.load(), 1);
}

}  // namespace
