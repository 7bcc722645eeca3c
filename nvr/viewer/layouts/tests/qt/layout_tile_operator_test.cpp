// Tiles on the layout panel's slate window as an operator handles them with the mouse, offscreen,
// on simulated cameras: a tile moved and then resized keeps its place and size through Save and
// a reload of the personal layouts' cache; a double-click asks a camera for its control right
// only when the camera has something to steer (the camera's request log shows what went out).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <string>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_save_rules.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/temp_dir.h"
#include "sim/server.h"

namespace {

using platform::qt::pump_events;
using platform::qt::pump_events_until;

constexpr std::chrono::seconds kSettles{30};

// Saves the personal layouts into a cache file of the test's own.
struct CacheHost : LayoutSlateHost {
    std::string path;
    bool IsAdministrator() override { return false; }
    void SavePersonalLayouts() override { ASSERT_TRUE(theCanvasSystem->GetPersonalLayouts()->SaveItems(path)); }
};

class LayoutTileOperatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        host_.path = (dir_.path() / "ulayout_local.cui").string();
        KXC_CreateCameraMgr();
    }
    void TearDown() override {
        ClearCurrentLayout();
        CanvasSystem::ReleaseGlobal();
        KXC_DestroyCameraMgr();
    }

    // The slate window's pointer, as the window system hands it on: points in the window's pixels.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QWidget* viewport = panel_->SlateWindow()->viewport();
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void Drag(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            Mouse(QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
        pump_events(20);
    }
    // A slate point (layout coordinates below the header) as the window's pixel.
    static QPoint Pixel(int x, int y) { return QPoint(x, y + kLayoutHeaderHeight); }

    // The layout "Gate view" of `camera_server`'s camera shown on a new panel; its tile once live.
    VideoInputIcon* ShowLiveTile(camsim::CameraServer& camera_server) {
        Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);
        layout->SetSizeKind(kLayoutGridNone);
        panel_ = std::make_unique<LayoutPanel>(nullptr, &host_);
        panel_->resize(1000, 700);
        panel_->show();
        if (!panel_->ShowLayoutItem(layout, false) || panel_->Core().Tiles().size() != 1) return nullptr;
        auto* tile = dynamic_cast<VideoInputIcon*>(panel_->Core().Tiles().front());
        if (!tile || !pump_events_until([&] { return tile->GetState() == kTileLive; }, kSettles)) return nullptr;
        return tile;
    }

    platform::testing::TempDir dir_{"nvr-layout-tile-operator"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    CacheHost host_;
    std::unique_ptr<LayoutPanel> panel_;
};

TEST_F(LayoutTileOperatorTest, AMovedAndResizedTileIsSavedAndComesBackFromTheCache) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    VideoInputIcon* tile = ShowLiveTile(camera_server);
    ASSERT_NE(tile, nullptr);
    const SaRect moved{200, 100, 520, 357};
    SaRect resized;
    {
        // Dragged by its picture 200 right and 100 down: the tile and its placement move.
        Drag(Pixel(100, 100), Pixel(300, 200));
        EXPECT_EQ(tile->GetBounds(), moved);
        const IoPointPosition* placement = tile->GetPosition();
        EXPECT_EQ((SaRect{placement->GetLeft(), placement->GetTop(), placement->GetLeft() + placement->GetWidth(),
                          placement->GetTop() + placement->GetHeight()}),
                  moved);
        // Its bottom-right corner dragged up and left: smaller, where it was; the placement
        // takes the size the slate's rules gave.
        Drag(Pixel(moved.right - 2, moved.bottom - 2), Pixel(moved.right - 82, moved.bottom - 62));
        resized = tile->GetBounds();
        EXPECT_EQ(resized.left, moved.left);
        EXPECT_EQ(resized.top, moved.top);
        EXPECT_LT(resized.Width(), moved.Width());
        EXPECT_LT(resized.Height(), moved.Height());
        EXPECT_EQ(placement->GetWidth(), resized.Width());
        EXPECT_EQ(placement->GetHeight(), resized.Height());
    }
    // Save: the tile stays where it is, and the cache holds that place and size.
    ASSERT_TRUE(panel_->Core().SaveLayout());
    ASSERT_EQ(panel_->Core().Tiles().size(), 1u);
    EXPECT_EQ(panel_->Core().Tiles().front()->GetBounds(), resized);
    LayoutFolder reloaded;
    ASSERT_TRUE(reloaded.LoadItems(host_.path));
    const auto* saved = dynamic_cast<const Layout*>(FindItemNamed(reloaded, u"Gate view"));
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->GetPlacements().size(), 1u);
    const IoPointPosition* back = saved->GetPlacements()[0];
    EXPECT_EQ(back->GetLeft(), resized.left);
    EXPECT_EQ(back->GetTop(), resized.top);
    EXPECT_EQ(back->GetWidth(), resized.Width());
    EXPECT_EQ(back->GetHeight(), resized.Height());
}

// A double-click on the picture of a live tile asks for the right only where the camera can be
// steered: a camera with a pan, tilt or zoom range; never one whose every range is a single
// point (a fixed camera).
TEST_F(LayoutTileOperatorTest, ADoubleClickAsksForControlOnlyWhereTheCameraMoves) {
    struct Case {
        const char* name;
        bool fixed;
        bool asks;
    };
    for (const Case& c : {Case{"pan, tilt and zoom", false, true}, Case{"fixed", true, false}}) {
        SCOPED_TRACE(c.name);
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-C");
        camsim::CameraProfile& camera = profile.cameras[0];
        if (c.fixed) {
            camera.panLeft = camera.panRight = camera.tiltUp = camera.tiltDown = 0;
            camera.zoomTele = camera.zoomWide = 100;
        }
        camsim::CameraServer camera_server(std::move(profile));
        std::string error;
        ASSERT_TRUE(camera_server.start(error)) << error;
        VideoInputIcon* tile = ShowLiveTile(camera_server);
        ASSERT_NE(tile, nullptr);
        const auto asked = [&] {
            for (const camsim::RequestRecord& r : camera_server.observation().requests())
                if (r.path.find("GetCameraControl") != std::string::npos) return true;
            return false;
        };
        QTest::mouseDClick(panel_->SlateWindow()->viewport(), Qt::LeftButton, Qt::NoModifier, Pixel(160, 100));
        // The caption goes up as the request goes out, at once.
        EXPECT_EQ(tile->GetState(), c.asks ? kTileGettingControl : kTileLive);
        if (c.asks) {
            EXPECT_TRUE(pump_events_until(asked, kSettles));
            EXPECT_TRUE(pump_events_until([&] { return tile->GetState() == kTileControlHeld; }, kSettles));
        } else {
            // The session's own requests go on (pictures, notices); none asks for the right, and
            // the tile shows no "Getting camera control.".
            const size_t seen = camera_server.observation().requests().size();
            EXPECT_TRUE(pump_events_until([&] { return camera_server.observation().requests().size() > seen + 2; },
                                          kSettles));
            EXPECT_FALSE(asked());
            EXPECT_EQ(tile->GetState(), kTileLive);
        }
        panel_.reset();
        ClearCurrentLayout();
    }
}

}  // namespace
