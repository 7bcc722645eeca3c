// The camera page's rules, without a toolkit: which controls are usable, the exposure
// compensation of a preset, the current location and zone, and the page's own Tab order with
// the default button it moves along.
#pragma once

#include <cstdint>
#include <functional>

class ConfigSystem;
class Location;
class Zone;

// Control ids of the camera page.
enum CFG_CamDetailsControl : int32_t {
    kCFG_PageName = 1037,
    kCFG_PageLocation = 1039,
    kCFG_PageZone = 1040,
    kCFG_PageUpdate = 1049,
    kCFG_PageStartControl = 1050,
    kCFG_PagePreset = 1052,
    kCFG_PageStorageServer = 1054,
    kCFG_PageDrive = 1056,
    kCFG_PageAddLocation = 1219,
    kCFG_PageAddZone = 1220,
    kCFG_PagePreview = 1221,
    kCFG_PageThumbnail = 1348,
    kCFG_PageExposure = 1531,
};
// Start Control's image in the configuration image list (a camera).
inline constexpr int kCFG_StartControlImage = 4;

struct CFG_CamDetailsEnabling {
    bool startControl = false;
    bool presets = false;
    bool exposure = false;
    bool update = false;
};

// By the session's state and the camera's kind.
CFG_CamDetailsEnabling CFG_CamDetailsEnabled(bool connected, bool held, bool sonyDome, bool sony, bool axis);

// The exposure compensation a preset shows: 6 with its backlight flag, else 4.
inline int32_t CFG_PresetExposureLevel(bool backlight) {
    return backlight ? 6 : 4;
}

// The page's location: the one holding `zone`; without a zone the chosen one; without that the
// working copy's first; null when there is none.
Location* CFG_CurrentLocation(const ConfigSystem& config, const Zone* zone, Location* chosen);

// Where Tab goes from `focus` and the page's default button after it (0: none; 1: OK, the closing
// rule when connected). `enabled` tells whether a control of the page is usable; `next` 0: no move.
struct CFG_TabStep {
    int32_t next = 0;
    int32_t defaultButton = 0;
};
CFG_TabStep CFG_CamDetailsTab(int32_t focus, bool connected, const std::function<bool(int32_t)>& enabled);

// F1..F24 (the virtual keys 112..135): swallowed over the preview or while dragging.
inline bool CFG_IsFunctionKey(int32_t virtualKey) {
    return virtualKey >= 112 && virtualKey <= 135;
}
