// The event panel's top row of buttons: the two tables (by user interface
// language; they differ in the widths of the right-anchored buttons), where
// each button sits, and which are enabled: a button is enabled exactly when
// every bit of its condition mask is present in the panel's state.
//
// EventPanelButtonRects places the left buttons at their x and packs the right-anchored ones from
// the right edge. The scroll controls' table (EventPanelScrollButtons): a week, a day and a tenth
// of the span each way, their pictures and places in the 83 x 23 containers, separators 705.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"

// Condition bits.
inline constexpr uint32_t kEventPanelLive = 0x01;
inline constexpr uint32_t kEventPanelNotLive = 0x02;
inline constexpr uint32_t kEventPanelTileSelected = 0x04;     // at least one
inline constexpr uint32_t kEventPanelOneTileSelected = 0x08;  // exactly one
inline constexpr uint32_t kEventPanelCanZoomIn = 0x10;
inline constexpr uint32_t kEventPanelCanZoomOut = 0x20;
inline constexpr uint32_t kEventPanelRangeSelected = 0x40;
inline constexpr uint32_t kEventPanelMasterCamera =
    0x100;  // the camera's storage server is the master (loopback host)
inline constexpr uint32_t kEventPanelNoMpeg4Replay = 0x200;  // no video tile, or not live and not MPEG-4

// Button commands.
inline constexpr uint32_t kCmdPreviousEvent = 2060;
inline constexpr uint32_t kCmdRewind = 2080;
inline constexpr uint32_t kCmdStepBackward = 2020;
inline constexpr uint32_t kCmdPlayPause = 2050;
inline constexpr uint32_t kCmdStepForward = 2030;
inline constexpr uint32_t kCmdFastForward = 2000;
inline constexpr uint32_t kCmdNextEvent = 2010;
inline constexpr uint32_t kCmdLive = 2070;
inline constexpr uint32_t kCmdExport = 214;
inline constexpr uint32_t kCmdJumpToTime = 551;
inline constexpr uint32_t kCmdEventSearch = 694;
inline constexpr uint32_t kCmdZoomOut = 2090;
inline constexpr uint32_t kCmdZoomIn = 2085;
inline constexpr uint32_t kCmdSnapshot = 822;
inline constexpr uint32_t kCmdTrigger = 819;

// The timeline's scroll commands (repeat buttons at its bottom corners).
inline constexpr uint32_t kCmdScrollWeekBack = 1468;
inline constexpr uint32_t kCmdScrollDayBack = 1469;
inline constexpr uint32_t kCmdScrollTenthBack = 1490;
inline constexpr uint32_t kCmdScrollTenthForward = 1491;
inline constexpr uint32_t kCmdScrollDayForward = 1470;
inline constexpr uint32_t kCmdScrollWeekForward = 1471;

struct EventPanelButton {
    int32_t x;  // below 0: right-anchored
    int32_t width_japanese;
    int32_t width_other;
    uint32_t command;
    uint32_t mask;
};
// The table, in placement order.
std::span<const EventPanelButton> EventPanelButtons();

// The scroll controls: in each of the two containers (backward at the bottom-left corner,
// forward at the bottom-right) three buttons with one-pixel separators (command 0) between
// them, 23 pixels high. A button's pictures are bitmap, bitmap + 1 (pressed) and bitmap + 2
// (disabled); a separator shows its one picture in every state.
inline constexpr uint32_t kScrollSeparatorPicture = 705;
inline constexpr int32_t kScrollContainerWidth = 83;
inline constexpr int32_t kScrollButtonHeight = 23;
struct EventPanelScrollButton {
    bool forward;  // in the right container
    uint32_t command;
    uint32_t bitmap;
    int32_t x;  // in its container
    int32_t width;
};
// Both containers' controls, the backward ones first, each in creation order.
std::span<const EventPanelScrollButton> EventPanelScrollButtons();
// The scroll commands, false for any other.
bool IsEventPanelScrollCommand(uint32_t command);

// What the mask is built from.
struct EventPanelState {
    bool live = true;  // the timeline's play mode is live
    int32_t selected_tiles = 0;
    bool video_tile_selected = false;    // the first selected tile is a video tile
    bool tile_camera_on_master = false;  // its camera's storage server has a loopback host
    bool tile_replays_mpeg4 = false;     // its recorded video is MPEG-4
    int64_t span_seconds = 14400;        // the timeline's span
    bool range_selected = false;         // an export range is selected
};
uint32_t EventPanelMask(const EventPanelState& state);
inline bool EventPanelButtonEnabled(const EventPanelButton& button, uint32_t mask) {
    return (mask & button.mask) == button.mask;
}

// The buttons' rectangles in the panel (client coordinates, right and bottom
// exclusive, y 1 to 22): left ones at their x; right-anchored ones in table
// order from the right edge leftwards, the first ending at the client width
// - 1, each further one ending 1 pixel left of the previous one.
std::vector<SaRect> EventPanelButtonRects(uint32_t language, int32_t client_width);
