// The event panel's export command on video tiles of a simulated camera: the range it proposes
// (the timeline's selection, else a minute around the current time never past now), and the road
// from the command through the range dialog and the file name to the export window, which stops
// wherever the operator cancels and never starts for a selection it cannot export.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/events/tests/panel_fixture.h"

using namespace panel_testing;

TEST(EventPanelExport, ProposesTheSelectionOrAMinuteAroundTheCurrentTime) {
    const struct {
        const char* name;
        std::optional<ExtractRange> selection;
        std::optional<int64_t> paused_at;  // none: live
        ExtractRange proposed;
    } cases[] = {
        {"a selection", ExtractRange{kNow - 900, kNow - 300}, kNow - 3600, {kNow - 900, kNow - 300}},
        {"paused an hour ago", std::nullopt, kNow - 3600, {kNow - 3630, kNow - 3570}},
        {"live: never past now", std::nullopt, std::nullopt, {kNow - 30, kNow}},
        {"paused 10 s ago: never past now", std::nullopt, kNow - 10, {kNow - 40, kNow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld world;
        ASSERT_TRUE(world.started);
        EventPanelLogic panel(&world.timeline, world.clock, 1033);
        panel.SetTiles(&world.tiles);
        panel.SetSelectionQuery([&](int64_t& from, int64_t& to) {
            if (!c.selection) return false;
            from = c.selection->start;
            to = c.selection->end;
            return true;
        });
        if (c.paused_at) world.timeline.SetPlayhead(*c.paused_at, kPanelModePaused);
        EXPECT_EQ(panel.ProposedExportRange(), c.proposed);
    }
}

TEST(EventPanelExport, CommandRunsRangeDialogFileNameThenTheExportWindow) {
    const ExtractRange chosen{kNow - 600, kNow - 540};
    const struct {
        const char* name;
        const char16_t* storage_host;       // of the camera's storage server ("": none)
        int selected;                       // tiles selected of two
        std::optional<ExtractRange> range;  // the range dialog's answer
        std::optional<std::string> path;    // the file dialog's answer
        bool enabled;
        int ranges_asked, names_asked, started;
    } cases[] = {
        {"both answered", u"localhost", 1, chosen, "/clips/gate.mov", true, 1, 1, 1},
        {"range cancelled", u"localhost", 1, std::nullopt, "/clips/gate.mov", true, 1, 0, 0},
        {"file name cancelled", u"localhost", 1, chosen, std::nullopt, true, 1, 1, 0},
        {"two tiles", u"localhost", 2, chosen, "/clips/gate.mov", false, 0, 0, 0},
        {"no tile", u"localhost", 0, chosen, "/clips/gate.mov", false, 0, 0, 0},
        {"another storage server", u"10.1.2.3", 1, chosen, "/clips/gate.mov", false, 0, 0, 0},
        {"no storage server", u"", 1, chosen, "/clips/gate.mov", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld world(c.storage_host);
        ASSERT_TRUE(world.started);
        VideoInputIcon* a = world.AddTile();
        VideoInputIcon* b = world.AddTile();
        world.host->name = u"Gate";
        RecordingView view;
        view.export_range = c.range;
        view.export_path = c.path;
        EventPanelLogic panel(&world.timeline, world.clock, 1033);
        panel.SetView(&view);
        panel.SetTiles(&world.tiles);
        if (c.selected >= 1) world.Select(a);
        if (c.selected >= 2) world.Select(b);
        panel.UpdateButtons();
        EXPECT_EQ(panel.IsCommandEnabled(kCmdExport), c.enabled);
        EXPECT_EQ(panel.OnCommand(kCmdExport), c.enabled);
        ASSERT_EQ(int(view.export_proposed.size()), c.ranges_asked);
        if (c.ranges_asked) {
            EXPECT_EQ(view.export_proposed[0], (ExtractRange{kNow - 30, kNow}));
        }
        EXPECT_EQ(view.export_names_asked, c.names_asked);
        ASSERT_EQ(int(view.exports.size()), c.started);
        if (c.started) {
            EXPECT_EQ(view.exports[0].path, *c.path);
            EXPECT_EQ(view.exports[0].camera, world.camera.get());
            EXPECT_EQ(view.exports[0].label, u"Gate");
            EXPECT_EQ(view.exports[0].range, chosen);
        }
    }
}
