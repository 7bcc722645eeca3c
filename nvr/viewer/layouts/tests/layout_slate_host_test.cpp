// The slate's default host: tiles enter the viewer window table only while the outside
// interface's socket listens, numbered in turn and live; the tiles shown before it listened enter
// when it starts.
#include <gtest/gtest.h>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_icon_group.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/lettered_cameras.h"
#include "nvr/viewer/shell/dde_server.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

TEST(LayoutSlateHost, TilesEnterTheWindowTableWhileTheSocketListens) {
    platform::testing::TempDir dir("nvr-slate-host");
    platform::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    ASSERT_TRUE(model_testing::NewCanvasSystem());
    Camera* camera = model_testing::AddUnreachableCameras({u"Gate"}).front();
    auto* layout = new Layout;
    layout->SetName(u"L");
    theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
    FreeViewerWindowTable();
    {
        LayoutSlateCore core;  // the default host
        // Real video tiles without a camera session.
        core.SetTileFactory([](LayoutSlateCore* slate, IoPointPosition* placement, Camera*) -> IoPointIcon* {
            return new VideoInputIcon(slate, placement, nullptr);
        });
        ASSERT_TRUE(core.ShowLayoutItem(layout, false));
        auto place = [&] {
            return core.TileGroup()->AddTileForPlacement(
                new IoPointPosition(camera->GetPointer(), 0, 0, 160, 120));
        };
        // The table is rebuilt from this slate, as the main view has it.
        SetViewerWindowTableRebuild([&core] { core.RebuildWindowTable(); });
        // Not listening: no record.
        ASSERT_EQ(place(), 1);
        auto* before = dynamic_cast<VideoInputIcon*>(core.Tiles().back());
        ViewerWindowInfo record;
        EXPECT_FALSE(FindViewerWindowInfo(before, record));
        // Listening: the tile shown before is in the table now, and new tiles follow it.
        CDdeServer dde;
        ASSERT_EQ(dde.DdeServerInit(), 0);
        ASSERT_TRUE(FindViewerWindowInfo(before, record));
        EXPECT_EQ(record.slot, 1);
        EXPECT_EQ(record.sequence, 1);
        EXPECT_EQ(record.state, kViewerWindowLive);
        EXPECT_EQ(record.tile, before);
        EXPECT_EQ(record.placement, before->GetPosition());
        ASSERT_EQ(place(), 1);
        ASSERT_TRUE(FindViewerWindowInfo(dynamic_cast<VideoInputIcon*>(core.Tiles().back()), record));
        EXPECT_EQ(record.slot, 2);
        EXPECT_EQ(record.state, kViewerWindowLive);
        EXPECT_EQ(record.sequence, 2);  // the second tile of that camera number
        SetViewerWindowTableRebuild({});
        core.DiscardLayout();
        ClearCurrentLayout();
    }
    FreeViewerWindowTable();
    CanvasSystem::ReleaseGlobal();
}

}  // namespace
