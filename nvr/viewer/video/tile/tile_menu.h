// The video tile's context menu as data: items with their texts, command ids, enabled state,
// check and radio marks, and the seven submenus, built from what the tile knows at the moment
// the menu opens (TileMenuFacts). The slate window shows it; the tile carries out the command
// chosen (VideoInputIcon::OnMenuCommand).
//
// Command ids 23010..23069.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Command ids of the tile's menu.
enum TileCommand : int32_t {
    kCmdGetControl = 23010,
    kCmdReleaseControl = 23011,
    kCmdCameraControl = 23012,
    kCmdBringToFront = 23013,
    kCmdCloseWindow = 23014,
    kCmdSizeSmall = 23015,
    kCmdSizeMedium = 23016,
    kCmdSizeLarge = 23017,
    kCmdSizeRaw = 23018,
    kCmdExposureFirst = 23019,  // level 1 .. 7: 23019 .. 23025
    kCmdExposureLast = 23025,
    kCmdNightOff = 23027,
    kCmdNightIrOff = 23028,
    kCmdNightIrOn = 23030,
    kCmdOutputFirst = 23031,  // output n on: 23031 + 2 (n - 1), off: the next id
    kCmdOutputLast = 23036,
    kCmdShadeFirst = 23037,  // level 0 .. 4: 23037 .. 23041
    kCmdShadeLast = 23041,
    kCmdAdminViewer = 23042,
    kCmdPresetFirst = 23043,  // preset 1 .. 20
    kCmdPresetLast = 23062,
    kCmdImageSmall = 23063,
    kCmdImageMedium = 23064,
    kCmdImageLarge = 23065,
    kCmdImageDefault = 23066,
    kCmdImageMpeg4 = 23067,
    kCmdAudioPanel = 23068,
    kCmdCameraReset = 23069,
};

// The commands that do nothing without the control right: releasing it and everything that
// writes to the camera (exposure, night mode, outputs, presets, reset).
bool TileCommandNeedsControl(int32_t id);

struct TileMenuItem {
    std::u16string text;
    int32_t id = 0;  // 0 for separators and submenus
    bool enabled = true;
    bool checked = false;  // a check mark
    bool radio = false;    // the current choice of a submenu
    bool separator = false;
    bool submenu = false;
    std::vector<TileMenuItem> items;  // a submenu's items
    bool operator==(const TileMenuItem&) const = default;
};

// What decides the menu.
struct TileMenuFacts {
    bool connected = false;  // live mode and connected
    bool held = false;       // the control right is held
    bool can_pan_tilt = false;
    bool full = false;       // the full menu (with "Camera Reset" when the camera offers it)
    bool can_reset = false;
    bool control_window_shown = false;
    bool audio_window_shown = false;
    int32_t state = 0;        // the tile's state (19: out of memory)
    int32_t server_type = 0;  // the camera server's type
    int32_t camera_type = 0;  // the session's camera type (7..10 Sony, 13, 14 Axis, 11, 15 ...)
    bool maker_type = false;  // one of the maker's camera types
    bool sony_dome = false;
    bool axis = false;
    bool image_choice_offered = false;  // the model lets the viewer choose the image received
    int32_t image_choice = 4;
    bool mpeg4_capable = false;
    bool mpeg4_module = false;
    int32_t layout_kind = 0;
    int32_t cell_width = 0;  // custom grids (kind 5)
    bool picture_present = false;
    std::vector<std::u16string> presets;
    int32_t backlight_levels = 0;  // 2, 4 or 7
    int32_t backlight_level = 0;   // the stored level L
    bool night_mode_supported = false;
    int32_t night_mode = 3;  // N, 3 or more: unknown
    bool ir_light_on = false;
    bool ir_control = false;
    std::vector<std::u16string> outputs;  // names ("" for none), as many as the server has
    std::vector<bool> output_on;
    int32_t shade_level = 0;  // the level in force for the tile
    bool admin_viewer_found = false;
    bool watchdesk_folder_known = false;
};

std::vector<TileMenuItem> BuildTileMenu(const TileMenuFacts& f);

class SaMenu;
// The menu model into the slate's menu. A submenu that cannot open (greyed, or without items)
// becomes a greyed item: it is never a command of its own. The current choice of a submenu
// carries the radio mark (SA_MF_RADIOCHECK), other marks are check marks.
void AppendTileMenuItems(SaMenu& menu, const std::vector<TileMenuItem>& items);
// "&" doubled (a menu text shows a single one).
std::u16string TileMenuEscape(const std::u16string& text);
