// The schedule item dialog's live-camera decisions as pure functions: which controls the session
// state enables (`EnableCameraControls`), the white-balance codes (item code, panel position,
// camera mode; the sensor dialog uses them too), night-mode list position and value, the camera's
// web page, and the restore plan (what was read from the camera at connection, put back on close).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- camera families of the type table
bool SI_IsSonyType(int32_t type);   // 7..10
bool SI_IsAxisType(int32_t type);   // 13, 14
bool SI_IsNewFamily(int32_t type);  // 11 (KX-R3) and 15 (KX-R6)

// The controls the session state decides (single-camera items).
struct SI_CameraControlEnables {
    bool startControl = false;  // 1366
    bool preset = false;        // 1364
    bool compensation = false;  // 1536
    bool night = false;         // 1043
    bool resolution = false;    // 1047
    bool outputs = false;       // 1608 (the type mask only: false for Sony and Axis)
    bool exposure = false;      // 1628
    bool wb = false;            // 1629
    bool focus = false;         // 1627
    bool shade = false;         // 1795
    bool operator==(const SI_CameraControlEnables&) const = default;
};
struct SI_CameraState {
    int32_t type = 0;
    int32_t version = 0;    // the storage server's
    bool nightMode = false; // the server supports night mode
    bool connected = false;
    bool held = false;      // the control right
    bool tour = false;
    bool exposureOption = false;
};
// The table of `EnableCameraControls`, then the type masks (Sony: compensation, night,
// resolution and outputs off, 7, 8, 10 also presets; Axis all five; Shade only for 15;
// Exposure, WB and Focus only for 11 and 15). `outputs` is true unless the mask clears it.
SI_CameraControlEnables EnableCameraControls(const SI_CameraState& state);

// ---- white balance
struct SI_WhiteBalanceCode {
    int32_t itemCode;
    int32_t panelPosition;
    int32_t cameraMode;
};
// 0->0->0, 10->1->2, 11->2->3, 12->3->9, 4->4->4, 5->5->5, 6->6->6, 8->7->8.
inline constexpr SI_WhiteBalanceCode kSI_WhiteBalanceCodes[] = {{0, 0, 0}, {10, 1, 2}, {11, 2, 3}, {12, 3, 9},
                                                                 {4, 4, 4},  {5, 5, 5},  {6, 6, 6},  {8, 7, 8}};
// An item code's panel position (0 for an unknown code); with a 7-entry panel list (no fourth
// entry) positions above 2 move down by one.
int32_t SI_WhiteBalancePanelPosition(int32_t itemCode, bool sevenEntries);
// A panel position back to the item code (positions above 2 move up by one on a 7-entry list);
// 0 for a position the table does not know.
int32_t SI_WhiteBalanceItemCode(int32_t panelPosition, bool sevenEntries);
// The camera mode of an item code (0 for an unknown code).
int32_t SI_WhiteBalanceCameraMode(int32_t itemCode);
// The item code of a camera mode (0 for an unknown mode).
int32_t SI_WhiteBalanceCodeOfMode(int32_t cameraMode);

// ---- night mode: list positions 0..2 are -1..1, position 3 is "Auto" = 3 (value 2 unused)
int32_t SI_NightValueOfPosition(int32_t position);
int32_t SI_NightPositionOfValue(int32_t value);  // -1 for a value the list does not show

// ---- the camera's web page ("Setup..."): empty for types that have none (0, 11, 12)
// 1..6 and 15: "http://host:port/"; Sony: "http://host:port/<lang>/index.html"; Axis:
// "http://host:port".
std::u16string SI_CameraSetupPageUrl(int32_t type, const std::u16string& host, const std::u16string& port,
                                     uint32_t language);

// ---- the restore plan: the camera's own settings read at connection, put back on close
struct SI_SavedValue {
    bool read = false;
    int32_t value = 0;
    void Set(int32_t v) {
        read = true;
        value = v;
    }
};
struct SI_CameraRestorePlan {
    SI_SavedValue nightMode, irLight;
    SI_SavedValue exposureMode, iris, shutter, gain;
    SI_SavedValue wbMode, redGain, blueGain;
    SI_SavedValue focusMode, focusValue;
    SI_SavedValue shadeLevel;  // -1 off
    SI_SavedValue metering;
};
// One write of the restore on close, in order.
struct SI_RestoreStep {
    enum Kind { kExposure, kWhiteBalanceMode, kWhiteBalanceGains, kFocusMode, kSmartShade, kMetering, kNightMode };
    Kind kind;
    std::vector<int32_t> values;
    bool operator==(const SI_RestoreStep&) const = default;
};
// What OnDestroy sends back: nothing for Sony and Axis, below version 130 or without a
// connection; only values read at connection (a camera that reported nothing gets nothing).
// 11 and 15: exposure (mode, iris, shutter, gain) and the WB mode (with the gains for mode 8);
// all: the focus mode; 15: the smart shade and, unless the exposure mode is 3, the metering;
// then the night mode with its IR light.
std::vector<SI_RestoreStep> SI_RestoreSteps(const SI_CameraRestorePlan& plan, int32_t type, int32_t version,
                                            bool connected);
