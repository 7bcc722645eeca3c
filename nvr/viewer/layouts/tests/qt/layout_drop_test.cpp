// A camera dragged from the camera picker onto the layout slate through the slates' drag
// protocol, offscreen, with a simulated camera: the new tile's size and place, the camera's log
// of its picture requests, and the grid rules when the tile is resized; a second MPEG-4 tile
// beyond the [MPEG-4] limit asks, and No has it ask the camera for JPEG pictures. The layout
// menu's plain form through the slate window's command router.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QWidget>
#include <chrono>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"
#include "nvr/viewer/layouts/picker/qt/camera_list_mfc_slate.h"
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/ui_services.h"
#include "sim/server.h"

namespace {

using platform::qt::pump_events;
using platform::qt::pump_events_until;

// How long the simulated camera may take to answer before a check fails.
constexpr std::chrono::seconds kSettles{30};

SaPoint ToSa(QPoint p) {
    return {p.x(), p.y()};
}

class LayoutDropTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(model_testing::NewCanvasSystem()); }
    void TearDown() override {
        ClearCurrentLayout();
        CanvasSystem::ReleaseGlobal();
    }

    platform::testing::TempDir dir_{"nvr-layout-drop"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
};

TEST_F(LayoutDropTest, AThumbnailDroppedOnTheSmallGridGetsATileThatAsksTheCameraForPictures) {
    camsim::CameraServer camera_server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    KXC_CreateCameraMgr();
    {
        // The camera in a zone of a location, and an empty layout on the Small Grid.
        Layout* gate = model_testing::AddCameraLayout(camera_server, 320, 240);
        Camera* camera = dynamic_cast<Camera*>(gate->GetPlacements()[0]->GetIoPoint());
        ASSERT_NE(camera, nullptr);
        auto* site = new Location(u"Site");
        site->AddZone(new Zone(u"Z"));
        site->GetZones()[0]->Add(camera->GetPointer());
        theCanvasSystem->GetConfigSystem()->AddLocation(site);
        auto* empty = new Layout;
        empty->SetName(u"Empty");
        empty->SetSizeKind(2);
        theCanvasSystem->GetPersonalLayouts()->AddItem(empty);

        QWidget view;
        view.resize(800, 520);
        auto* picker = new CameraPickerPanel(&view, &settings_);
        picker->setGeometry(0, 0, 800, kPickerHeight);
        auto* layouts = new LayoutPanel(&view);
        layouts->setGeometry(0, kPickerHeight, 800, 520 - kPickerHeight);
        view.show();
        picker->SetLocation(site);
        ASSERT_TRUE(layouts->ShowLayoutItem(empty, false));
        pump_events(50);
        LayoutSlateCore& core = layouts->Core();
        ASSERT_TRUE(core.Tiles().empty());
        const size_t requests_before = camera_server.observation().requests().size();

        // Press on the thumbnail, move out of the list onto the layout slate, release there.
        CameraListSlateCore& list = picker->ListCore();
        QWidget* from = picker->ListWindow()->viewport();
        QWidget* to = layouts->SlateWindow()->viewport();
        const QPoint target(200, 150);
        const SaPoint over = ToSa(from->mapFromGlobal(to->mapToGlobal(target)));
        list.OnLButtonDown(0, SaPoint{8 + 5 + 30, 2 + 19 + 20});
        list.OnMouseMove(SA_MK_LBUTTON, SaPoint{8 + 5 + 36, 2 + 19 + 26});
        list.OnMouseMove(SA_MK_LBUTTON, over);
        list.OnMouseMove(SA_MK_LBUTTON, over);
        list.OnLButtonUp(0, over);
        pump_events(20);

        // A 160 x 120 tile at the drop point (below the header strip), selected.
        ASSERT_EQ(core.Tiles().size(), 1u);
        auto* tile = dynamic_cast<VideoInputIcon*>(core.Tiles().front());
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->GetCamera(), camera);
        EXPECT_EQ(tile->GetBounds(),
                  (SaRect{200, 150 - kLayoutHeaderHeight, 360, 150 - kLayoutHeaderHeight + 120}));
        EXPECT_TRUE(tile->IsSelected());
        EXPECT_EQ(core.GetWorkingLayout()->GetPlacements().size(), 1u);
        // The camera is asked for pictures by the new tile.
        pump_events_until([&] { return tile->GetState() == kTileLive; }, kSettles);
        EXPECT_EQ(tile->GetState(), kTileLive);
        // Its picture request in the camera's log, answered.
        auto pictures_answered = [&] {
            const std::vector<camsim::RequestRecord> requests = camera_server.observation().requests();
            for (size_t i = requests_before; i < requests.size(); ++i)
                if (requests[i].path == "/-qvhttp-01-/GetLiveImage" && requests[i].status == 200 &&
                    requests[i].target.find("connection_id=") != std::string::npos)
                    return true;
            return false;
        };
        pump_events_until(pictures_answered, kSettles);
        EXPECT_TRUE(pictures_answered());
        EXPECT_FALSE(camera_server.observation().frames().empty());

        // Resizing keeps the Small Grid: 250 wide -> 320 x 240, 230 -> 160 x 120.
        struct Case {
            int kind, width, height;
            SaSize out;
        };
        for (const Case& c :
             {Case{2, 250, 100, {320, 240}}, Case{2, 230, 200, {160, 120}}, Case{0, 50, 50, {96, 72}}}) {
            SCOPED_TRACE(c.width);
            core.GetWorkingLayout()->SetSizeKind(c.kind);
            tile->SetSize(c.width, c.height, true);
            tile->UpdatePlacement();
            EXPECT_EQ(tile->GetBounds().Size(), c.out);
            EXPECT_EQ(tile->GetPosition()->GetWidth(), c.out.cx);
            EXPECT_EQ(tile->GetPosition()->GetHeight(), c.out.cy);
        }
    }
    KXC_DestroyCameraMgr();
}

// Questions of the slate, answered No.
struct NoHost : LayoutSlateHost {
    std::vector<std::u16string> questions;
    int ShowMessage(std::u16string_view text, uint32_t) override {
        questions.emplace_back(text);
        return platform::ui::IDNO;
    }
};

TEST_F(LayoutDropTest, ASecondMpeg4TileBeyondTheLimitAsksAndNoAsksTheCameraForJpeg) {
    NVR_REQUIRE_TOOL("ffmpeg");
    settings_.MaxReceiveNumber = 1;
    kxc_SetDelayScale(0.05);
    kxc_SetBoundScale(1.0);  // the waits for the camera keep what a loaded machine needs
    camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
    profile.mpeg4 = true;
    profile.cameras[0].mpeg4 = true;
    camsim::CameraServer camera_server(std::move(profile));
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    KXC_CreateCameraMgr();
    {
        CameraServer* server =
            model_testing::NewSimulatedServerModel(camera_server, NVR_CAMSVR_TYPE_KX_R6, u"r6");
        theCanvasSystem->GetConfigSystem()->AddCameraServer(server);
        auto* camera = new Camera(u"Lobby", u"", 1, server);
        server->AddCamera(camera);
        // A layout with one tile receiving MPEG-4 from the camera.
        auto* layout = new Layout;
        layout->SetName(u"Lobby");
        auto* placement = new IoPointPosition(camera->GetPointer(), 0, 0, 320, 257);
        placement->SetKind(NVR_IMAGE_CHOICE_MPEG4);
        layout->AddPlacement(placement);
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
        NoHost host;
        LayoutPanel panel(nullptr, &host);
        panel.resize(800, 500);
        panel.show();
        ASSERT_TRUE(panel.ShowLayoutItem(layout, false));
        LayoutSlateCore& core = panel.Core();
        ASSERT_EQ(core.Tiles().size(), 1u);
        auto* first = dynamic_cast<VideoInputIcon*>(core.Tiles().front());
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->Mpeg4().IsLoaded()) << first->Mpeg4().LoadError();
        pump_events_until([&] { return first->IsLiveConnected() && first->IsLiveMpeg4(); }, kSettles);
        ASSERT_TRUE(first->IsLiveMpeg4()) << "state " << first->GetState();
        EXPECT_TRUE(host.questions.empty());
        const size_t before = camera_server.observation().requests().size();
        // The MPEG-4 tile asked for no JPEG picture so far.
        for (const auto& r : camera_server.observation().requests())
            EXPECT_EQ(r.target.find("GetLiveImage"), std::string::npos) << r.target;
        VideoInputIcon* second = core.DropCamera(camera, SaPoint{400, 40});
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0], u"The number of MPEG-4 video windows exceeds 1.\nDo you wish to switch this video "
                                     u"window to display MPEG-4?");
        EXPECT_EQ(second->GetPosition()->GetKind(), NVR_IMAGE_CHOICE_DEFAULT);
        // JPEG pictures asked of the camera after the answer.
        auto jpeg_after = [&] {
            const auto requests = camera_server.observation().requests();
            for (size_t i = before; i < requests.size(); ++i)
                if (requests[i].target.find("GetLiveImage") != std::string::npos ||
                    requests[i].target.find("v=jpg") != std::string::npos)
                    return true;
            return false;
        };
        pump_events_until(jpeg_after, kSettles);
        EXPECT_TRUE(jpeg_after());
    }
    KXC_DestroyCameraMgr();
    kxc_SetDelayScale(1.0);
}

TEST_F(LayoutDropTest, ThePlainLayoutMenuReachesTheSlateThroughTheCommandRouter) {
    LayoutPanel panel;
    panel.resize(640, 400);
    panel.show();
    panel.NewLayout();
    ASSERT_NE(panel.Core().GetWorkingLayout(), nullptr);
    EXPECT_TRUE(panel.SlateWindow()->ExecuteCommand(kLayoutPlainGridFirst + 2));
    EXPECT_EQ(panel.Core().GetWorkingLayout()->GetSizeKind(), 2);
    EXPECT_EQ(panel.Core().GetGridSize(), (SaSize{160, 120}));
    EXPECT_TRUE(panel.SlateWindow()->ExecuteCommand(kLayoutPlainGridFirst));
    EXPECT_EQ(panel.Core().GetWorkingLayout()->GetSizeKind(), 0);
}

}  // namespace
