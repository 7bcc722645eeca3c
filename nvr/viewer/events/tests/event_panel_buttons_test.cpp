// The event panel's buttons: the mask from the panel's state, which buttons
// it enables, and where the buttons sit.
#include "nvr/viewer/events/panel/event_panel_buttons.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The commands enabled by a state, in table order.
std::string Enabled(const EventPanelState& state) {
    const uint32_t mask = EventPanelMask(state);
    std::string out;
    // A space follows each command, the last one too, so the expected strings below end in a
    // space.
    for (const EventPanelButton& b : EventPanelButtons())
        if (EventPanelButtonEnabled(b, mask)) out += std::to_string(b.command) + " ";
    return out;
}

// Each state copies an earlier one and changes only a few fields, so the difference between two
// masks shows which bits those fields drive.
TEST(EventPanelButtons, MasksAndEnabledButtons) {
    EventPanelState none;  // live, nothing selected, default span
    EventPanelState live_tile = none;
    live_tile.selected_tiles = 1;
    live_tile.video_tile_selected = true;
    live_tile.tile_camera_on_master = true;
    EventPanelState jpeg_replay = live_tile;
    jpeg_replay.live = false;
    EventPanelState mpeg4_replay = jpeg_replay;
    // Clears only 0x200 from the JPEG mask (0x33E to 0x13E), which drops commands 2080 and 2020.
    mpeg4_replay.tile_replays_mpeg4 = true;
    EventPanelState two_tiles = jpeg_replay;
    // The second tile clears 0x8 (0x33E to 0x336), and 2020, 2030, 214, 822 and 819 go with it.
    two_tiles.selected_tiles = 2;
    EventPanelState loose_camera = live_tile;
    loose_camera.tile_camera_on_master = false;
    EventPanelState zoomed_in = none;
    // At this span 0x10 is gone and 2085 is disabled; at 230400 seconds it is 0x20 and 2090
    // instead.
    zoomed_in.span_seconds = 450;
    EventPanelState zoomed_out = none;
    zoomed_out.span_seconds = 230400;
    // The range adds 0x40 to the mask, yet with no tile selected it enables no further button.
    zoomed_out.range_selected = true;

    const struct {
        const char* name;
        EventPanelState state;
        uint32_t mask;
        const char* enabled;
    } cases[] = {
        {"nothing selected", none, 0x231, "2070 551 694 2090 2085 "},
        {"one live tile", live_tile, 0x13D, "2070 214 551 694 2090 2085 822 819 "},
        {"one JPEG replay", jpeg_replay, 0x33E,
         "2060 2080 2020 2050 2030 2000 2010 2070 214 551 694 2090 2085 822 819 "},
        {"one MPEG-4 replay: no rewind, no step back", mpeg4_replay, 0x13E,
         "2060 2050 2030 2000 2010 2070 214 551 694 2090 2085 822 819 "},
        {"two tiles", two_tiles, 0x336, "2060 2080 2050 2000 2010 2070 551 694 2090 2085 "},
        {"a camera of no master", loose_camera, 0x3D, "2070 551 694 2090 2085 "},
        {"zoomed in fully", zoomed_in, 0x221, "2070 551 694 2090 "},
        {"zoomed out fully, a range", zoomed_out, 0x251, "2070 551 694 2085 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventPanelMask(c.state), c.mask);
        EXPECT_EQ(Enabled(c.state), c.enabled);
    }
}

TEST(EventPanelButtons, Placement) {
    const auto buttons = EventPanelButtons();
    // Fatal, because the fixed indexes below need all the entries.
    ASSERT_EQ(buttons.size(), 15u);
    // 1033 is US English and 1041 Japanese; both panels are 1000 pixels wide.
    const auto other = EventPanelButtonRects(1033, 1000);
    const auto japanese = EventPanelButtonRects(1041, 1000);
    ASSERT_EQ(other.size(), 15u);
    // Left buttons at their x, one pixel apart.
    EXPECT_EQ(other[0], (SaRect{2, 1, 25, 23}));
    EXPECT_EQ(other[3], (SaRect{74, 1, 112, 23}));
    EXPECT_EQ(other[6], (SaRect{161, 1, 184, 23}));
    // Right-anchored ones from the right edge leftwards.
    EXPECT_EQ(other[7], (SaRect{999 - 108, 1, 999, 23}));  // live
    EXPECT_EQ(other[8], (SaRect{890 - 109, 1, 890, 23}));  // export
    // The wider Japanese live button starts at 999 - 119 = 880, so export must end at 879 rather
    // than 890.
    EXPECT_EQ(japanese[7], (SaRect{999 - 119, 1, 999, 23}));
    EXPECT_EQ(japanese[8], (SaRect{879 - 117, 1, 879, 23}));
    // Starts at 8 because button 7 is anchored to the panel edge and has no right-hand neighbour.
    for (size_t i = 8; i < other.size(); ++i) EXPECT_EQ(other[i].right, other[i - 1].left - 1) << i;
    EXPECT_EQ(japanese[0], other[0]);
}

}  // namespace
