// Recorded playback as the operator drives it in the main view offscreen: a click on the event
// timeline's band plays the selected tile from there, the play button shows the face of what the
// tile does, and one press of it acts (pauses, then plays again).
#include "nvr/viewer/shell/qt/main_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <chrono>
#include <ctime>
#include <memory>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/events/panel/event_panel_buttons.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/shell/tests/qt/app_fixture.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/testing/event_pump.h"
#include "sim/server.h"

namespace {

using platform::qt::pump_events_until;

// Whether the play button draws the pause face: two bars with a gap at the centre, where the
// play face's triangle is filled.
bool DrawsPauseFace(QAbstractButton* button) {
    const QImage face = button->grab().toImage();
    const QPoint centre(face.width() / 2 - 1, face.height() / 2);
    const QColor ground = face.pixelColor(1, 1), middle = face.pixelColor(centre);
    const QColor bar = face.pixelColor(centre.x() - 2, centre.y());
    // The bar left of the gap is drawn in both faces; the gap is the ground only in the pause face.
    EXPECT_NE(bar, ground);
    return middle == ground;
}

class MainViewPlaybackTest : public cui_testing::AppFixture {
  protected:
    void TearDown() override {
        host_.frame.reset();
        AppFixture::TearDown();
    }

    // A tile of a simulated camera recorded by the master storage server ("localhost"), shown live
    // and selected alone in the main view of a started viewer.
    VideoInputIcon* StartWithRecordedCameraTile() {
        if (!Start(u"-h=nohost")) return nullptr;
        host_.frame->resize(1100, 700);
        QApplication::processEvents();
        view_ = host_.frame->GetMainView();
        camera_server_ = std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
        std::string error;
        if (!view_ || !camera_server_->start(error)) return nullptr;
        Layout* layout = model_testing::AddCameraLayout(*camera_server_, 320, 240 + kTileCaptionBarSmall);
        storage_ = std::make_unique<StorageServer>(u"Storage");
        storage_->SetHost(u"localhost");
        storage_->SetPort(u"1");  // nothing listens: the recorded stream never connects
        auto* camera = dynamic_cast<Camera*>(layout->GetPlacements()[0]->GetIoPoint());
        if (!camera) return nullptr;
        camera->GetCameraServer()->SetStorageServer(storage_.get());
        if (!view_->Layouts()->ShowLayoutItem(layout, false) || view_->Layouts()->Core().Tiles().size() != 1)
            return nullptr;
        auto* tile = dynamic_cast<VideoInputIcon*>(view_->Layouts()->Core().Tiles().front());
        if (!tile || !pump_events_until([&] { return tile->GetState() == kTileLive; }, std::chrono::seconds(30)))
            return nullptr;
        tile->SelectOnly(true);
        return tile;
    }

    MainView* view_ = nullptr;
    std::unique_ptr<camsim::CameraServer> camera_server_;
    // Outlives the model's camera server it holds.
    std::unique_ptr<StorageServer> storage_;
};

TEST_F(MainViewPlaybackTest, AfterATimelineClickTheTileAndThePlayButtonAgreeAndOnePressActs) {
    VideoInputIcon* tile = StartWithRecordedCameraTile();
    ASSERT_NE(tile, nullptr);
    EventPanel* panel = view_->Events();
    EventMfcSlate* timeline = panel->TimelineWindow();
    ASSERT_NE(timeline, nullptr);
    QAbstractButton* play = panel->Button(kCmdPlayPause);
    // Live at the start: the face of a playing tile, drawn from the first.
    EXPECT_TRUE(panel->Logic().ShowsPauseFace());
    EXPECT_TRUE(DrawsPauseFace(play));
    // Paused in a recording of an hour ago.
    panel->PlayFromTime(int64_t(std::time(nullptr)) - 3600);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_EQ(tile->GetPlayMode(), kPanelModePaused);
    EXPECT_FALSE(panel->Logic().ShowsPauseFace());
    EXPECT_FALSE(DrawsPauseFace(play));

    // A click on the band, in the past part of the view: the tile plays from there, and the
    // button shows the pause face of a playing tile.
    const int64_t start = panel->Logic().Timeline()->GetStart();
    QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(timeline->width() / 4, 30));
    int64_t time = 0;
    int32_t mode = 0;
    tile->GetCurrentTime(time, mode);
    EXPECT_EQ(mode, kPanelModeForward);
    EXPECT_GT(time, start);
    EXPECT_TRUE(panel->Logic().ShowsPauseFace());
    EXPECT_TRUE(DrawsPauseFace(play));

    // One press pauses it, the next plays it again; the face follows each time.
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModePaused);
    EXPECT_FALSE(panel->Logic().ShowsPauseFace());
    EXPECT_FALSE(DrawsPauseFace(play));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeForward);
    EXPECT_TRUE(panel->Logic().ShowsPauseFace());

    // Fast forward plays too: the pause face, and one press pauses.
    QTest::mouseClick(panel->Button(kCmdFastForward), Qt::LeftButton);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModeFastForward);
    EXPECT_TRUE(panel->Logic().ShowsPauseFace());
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(tile->GetPlayMode(), kPanelModePaused);
}

}  // namespace
