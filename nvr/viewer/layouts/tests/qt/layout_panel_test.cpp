// The layout panel offscreen: an empty layout's ground and alignment dots, the top strip and the
// header, the strip hidden in full screen, the edit commands' enabling, and a layout with a tile
// on a simulated camera showing the camera's picture.
#include "nvr/viewer/layouts/qt/layout_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <memory>
#include <set>
#include <thread>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_selection_state.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/temp_dir.h"
#include "sim/server.h"

namespace {

using platform::qt::pump_events;

using platform::qt::At;
using platform::qt::Rgb;

constexpr Rgb kGround{65, 65, 65}, kDot{90, 90, 90}, kHeaderPicture{0, 200, 255};

class LayoutPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        QPixmap picture(19, 19);
        picture.fill(QColor(kHeaderPicture.r, kHeaderPicture.g, kHeaderPicture.b));
        platform::qt::register_image(kLayoutHeaderPicture, picture);
    }
    void TearDown() override {
        ClearCurrentLayout();
        CanvasSystem::ReleaseGlobal();
    }
    QImage Grab(LayoutPanel& panel) {
        pump_events(50);
        return panel.SlateWindow()->viewport()->grab().toImage();
    }

    platform::testing::TempDir dir_{"nvr-layout-panel"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
};

TEST_F(LayoutPanelTest, AnEmptyLayoutIsTheGroundWithAlignmentDotsBelowTheHeader) {
    LayoutPanel panel;
    panel.resize(640, 406);
    panel.show();
    panel.NewLayout();
    ASSERT_NE(LayoutPanel::CurrentItem(), nullptr);
    EXPECT_EQ(panel.SlateWindow()->geometry(), QRect(0, 6, 640, 400));
    const QImage slate = Grab(panel);
    ASSERT_EQ(slate.size(), QSize(640, 400));
    // Dots every 32 x 24 from (0, 23): the grid point and the pixels left of and above it.
    for (int gx : {1, 5, 12})
        for (int gy : {1, 4, 10}) {
            const int x = 32 * gx, y = 23 + 24 * gy;
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(At(slate, x, y), kDot);
            EXPECT_EQ(At(slate, x - 1, y - 1), kDot);
            EXPECT_EQ(At(slate, x + 1, y), kGround);
            EXPECT_EQ(At(slate, x, y + 1), kGround);
            EXPECT_EQ(At(slate, x + 16, y + 12), kGround);
        }
    // The header's picture at (13, 0); the panel's strip above the slate in the ground colour.
    EXPECT_EQ(At(slate, 20, 8), kHeaderPicture);
    const QImage whole = panel.grab().toImage();
    EXPECT_EQ(At(whole, 300, 2), kGround);
    // Full screen: no strip, no header; the dots start at the top.
    panel.SetHeaderHidden(true);
    EXPECT_EQ(panel.GetStripHeight(), 0);
    EXPECT_EQ(panel.SlateWindow()->geometry(), QRect(0, 0, 640, 406));
    const QImage full = Grab(panel);
    EXPECT_EQ(At(full, 32, 24), kDot);
    EXPECT_EQ(At(full, 20, 8), kGround);
}

TEST_F(LayoutPanelTest, CaptionsAndEditCommandsGoThroughThePanel) {
    LayoutPanel panel;
    panel.resize(400, 300);
    panel.show();
    panel.NewLayout();
    EXPECT_TRUE(panel.AreCaptionsShown());
    panel.ToggleCaptions();
    EXPECT_FALSE(panel.AreCaptionsShown());
    EXPECT_EQ(settings_.ShowVideoCaptions.load(), 0);
    panel.ToggleCaptions();
    EXPECT_TRUE(panel.AreCaptionsShown());
    // No tile: nothing to select, cut or delete; pasting waits for its hook.
    for (int32_t id : {SA_ID_EDIT_SELECT_ALL, SA_ID_EDIT_CUT, SA_ID_EDIT_COPY, SA_ID_EDIT_DELETE, SA_ID_EDIT_PASTE})
        EXPECT_FALSE(panel.EditCommandState(id).enabled) << id;
    EXPECT_EQ(panel.SelectionSubject().GetCore(), &panel.Core());
}

TEST_F(LayoutPanelTest, TheShowLayoutMessageNamesTheLayoutById) {
    auto* first = new Layout;
    first->SetName(u"First");
    auto* second = new Layout;
    second->SetName(u"Second");
    theCanvasSystem->GetPersonalLayouts()->AddItem(first);
    theCanvasSystem->GetPersonalLayouts()->AddItem(second);
    LayoutPanel panel;
    panel.resize(400, 300);
    panel.show();
    ASSERT_TRUE(panel.ShowLayoutItem(first, false));
    const platform::ui::WindowHandle window = platform::qt::window_handle(panel.SlateWindow());
    // Posted from another thread (as a sequence's timer does): shown on the UI thread.
    const uint64_t id = second->GetId();
    std::thread([&] { EXPECT_TRUE(platform::qt::post_message(window, kShowLayoutMessage, id, 0)); }).join();
    pump_events(50);
    EXPECT_EQ(panel.Core().GetModelLayout(), second);
    // A layout deleted between the post and its handling is not shown.
    const uint64_t gone = first->GetId();
    ASSERT_TRUE(platform::qt::post_message(window, kShowLayoutMessage, gone, 0));
    theCanvasSystem->GetPersonalLayouts()->DeleteItem(first);
    pump_events(50);
    EXPECT_EQ(panel.Core().GetModelLayout(), second);
    EXPECT_NE(panel.Core().GetWorkingLayout(), nullptr);
}

TEST_F(LayoutPanelTest, ALayoutOnASimulatedCameraShowsItsPicture) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    KXC_CreateCameraMgr();
    {
        Layout* layout = model_testing::AddCameraLayout(camera_server, 320, 240 + kTileCaptionBarSmall);

        LayoutPanel panel;
        panel.resize(640, 406);
        panel.show();
        ASSERT_TRUE(panel.ShowLayoutItem(layout, true));
        ASSERT_EQ(panel.Core().Tiles().size(), 1u);
        auto* tile = dynamic_cast<VideoInputIcon*>(panel.Core().Tiles().front());
        ASSERT_NE(tile, nullptr);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 &&
               !(tile->GetState() == kTileLive && tile->LiveRoad().stored_frames() >= 2))
            pump_events(20);
        ASSERT_EQ(tile->GetState(), kTileLive);
        ASSERT_GE(tile->LiveRoad().stored_frames(), 2u);
        const QImage slate = Grab(panel);
        // The tile's video area (below the header, inside its frame) holds a picture: many
        // colours, neither the ground nor the tile's dark background alone.
        std::set<QRgb> colours;
        int ground = 0;
        for (int y = 23 + 10; y < 23 + 230; y += 3)
            for (int x = 10; x < 310; x += 3) {
                colours.insert(slate.pixel(x, y));
                ground += At(slate, x, y) == kGround;
            }
        EXPECT_GT(colours.size(), 20u);
        EXPECT_EQ(ground, 0);
        // Beside the tile the ground and the dots stay.
        EXPECT_EQ(At(slate, 32 * 15, 23 + 24 * 5), kDot);
        EXPECT_EQ(At(slate, 32 * 15 + 10, 23 + 24 * 5 + 5), kGround);
        // The edit commands follow the tiles and the selection: a selected tile can be deleted,
        // and its placement leaves the shown layout (the model layout keeps it until saved).
        panel.Core().Selection().DeselectAll();
        EXPECT_TRUE(panel.EditCommandState(SA_ID_EDIT_SELECT_ALL).enabled);
        EXPECT_FALSE(panel.EditCommandState(SA_ID_EDIT_DELETE).enabled);
        EXPECT_TRUE(panel.ExecuteEditCommand(SA_ID_EDIT_SELECT_ALL));
        EXPECT_TRUE(tile->IsSelected());
        EXPECT_TRUE(panel.EditCommandState(SA_ID_EDIT_DELETE).enabled);
        EXPECT_TRUE(panel.ExecuteEditCommand(SA_ID_EDIT_DELETE));
        EXPECT_TRUE(panel.Core().Tiles().empty());
        EXPECT_TRUE(panel.Core().GetWorkingLayout()->GetPlacements().empty());
        EXPECT_EQ(layout->GetPlacements().size(), 1u);
        const QImage emptied = Grab(panel);
        EXPECT_EQ(At(emptied, 150, 23 + 100), kGround);
        EXPECT_EQ(At(emptied, 160, 23 + 96), kDot);
    }
    KXC_DestroyCameraMgr();
}

}  // namespace
