// The event panel's buttons (see event_panel_buttons.h).
#include "nvr/viewer/events/panel/event_panel_buttons.h"

#include "platform/text/locale.h"

namespace {

// Any negative x would do: EventPanelButtonRects only tests x >= 0 to tell left buttons from
// right-anchored ones.
constexpr int32_t kRight = -1;
constexpr int32_t kTop = 1;
constexpr int32_t kBottom = 23;  // the row is y 1 to 22
// Both limits are strict in EventPanelMask: at exactly 450 s zooming in is off, at exactly 230400
// s zooming out is off, and between them both are on.
constexpr int64_t kZoomInAbove = 450;
constexpr int64_t kZoomOutBelow = 230400;

// clang-format off
constexpr EventPanelButton kButtons[] = {
    {2, 23, 23, kCmdPreviousEvent, 0x106},
    {26, 23, 23, kCmdRewind, 0x306},
    {50, 23, 23, kCmdStepBackward, 0x30E},
    {74, 38, 38, kCmdPlayPause, 0x106},
    {113, 23, 23, kCmdStepForward, 0x10E},
    {137, 23, 23, kCmdFastForward, 0x106},
    {161, 23, 23, kCmdNextEvent, 0x106},
    {kRight, 119, 108, kCmdLive, 0},
    {kRight, 117, 109, kCmdExport, 0x108},
    {kRight, 78, 93, kCmdJumpToTime, 0},
    {kRight, 94, 106, kCmdEventSearch, 0},
    {kRight, 83, 91, kCmdZoomOut, 0x20},
    {kRight, 86, 83, kCmdZoomIn, 0x10},
    {kRight, 96, 96, kCmdSnapshot, 0x108},
    {kRight, 75, 75, kCmdTrigger, 0x108},
};

constexpr uint32_t kSep = kScrollSeparatorPicture;
constexpr EventPanelScrollButton kScrollButtons[] = {
    {false, kCmdScrollWeekBack, 3006, 0, 28},     {false, 0, kSep, 28, 1},
    {false, kCmdScrollDayBack, 3000, 29, 26},     {false, 0, kSep, 55, 1},
    {false, kCmdScrollTenthBack, 3003, 56, 27},   {true, kCmdScrollTenthForward, 3020, 0, 27},
    {true, 0, kSep, 27, 1},                       {true, kCmdScrollDayForward, 3015, 28, 26},
    {true, 0, kSep, 54, 1},                       {true, kCmdScrollWeekForward, 3025, 55, 28},
};
// clang-format on

}  // namespace

std::span<const EventPanelScrollButton> EventPanelScrollButtons() {
    return kScrollButtons;
}

bool IsEventPanelScrollCommand(uint32_t command) {
    // Separators sit in the table with command 0, so without this test 0 would match one of them
    // and pass as a scroll command.
    if (command == 0) return false;
    for (const EventPanelScrollButton& b : kScrollButtons)
        if (b.command == command) return true;
    return false;
}

std::span<const EventPanelButton> EventPanelButtons() {
    return kButtons;
}

// Exactly one of the live and not-live bits is set. Example: live, one video tile on the master
// server, span 14400 s, no range gives 0x13D; snapshot (0x108) is enabled, rewind (0x306) is not,
// as 0x02 and 0x200 are missing.
uint32_t EventPanelMask(const EventPanelState& s) {
    uint32_t mask = s.live ? kEventPanelLive : kEventPanelNotLive;
    if (s.selected_tiles >= 1) mask |= kEventPanelTileSelected;
    if (s.selected_tiles == 1) mask |= kEventPanelOneTileSelected;
    if (s.span_seconds > kZoomInAbove) mask |= kEventPanelCanZoomIn;
    if (s.span_seconds < kZoomOutBelow) mask |= kEventPanelCanZoomOut;
    if (s.range_selected) mask |= kEventPanelRangeSelected;
    if (s.video_tile_selected && s.tile_camera_on_master) mask |= kEventPanelMasterCamera;
    // Without a video tile this bit is set too, but the buttons that ask for it also ask for the
    // master camera bit, which then stays clear.
    if (!s.video_tile_selected || (!s.live && !s.tile_replays_mpeg4)) mask |= kEventPanelNoMpeg4Replay;
    return mask;
}

// One rectangle per table row, in the same order, so an index here is also an index into
// EventPanelButtons.
std::vector<SaRect> EventPanelButtonRects(uint32_t language, int32_t client_width) {
    const bool japanese = language == platform::text::kLanguageJapanese;
    std::vector<SaRect> rects;
    int32_t right_edge = client_width - 1;
    for (const EventPanelButton& b : kButtons) {
        const int32_t width = japanese ? b.width_japanese : b.width_other;
        if (b.x >= 0) {
            rects.push_back({b.x, kTop, b.x + width, kBottom});
        } else {
            rects.push_back({right_edge - width, kTop, right_edge, kBottom});
            // The extra 1 leaves the gap pixel. With a client width of 800 and a language other
            // than Japanese, live spans 691 to 799 and export 581 to 690.
            right_edge -= width + 1;
        }
    }
    return rects;
}
