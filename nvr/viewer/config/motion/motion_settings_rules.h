// The motion detection settings dialog's rules, toolkit-free: which detection methods a camera
// offers and what the dialog then enables, how many area pages it shows, the trackbars' maps
// (sensitivity 0..25 x 10, area ratio 0..20 x 0.05), where they start, the level the bar shows
// for the detector's counts, the checks and the write-back of OK, the area pages' rules (records,
// enabling, the area record a page gives), the detector's settings, and the camera-side tool's
// start (refusal and argument vector).
//
// Region: in 8 x 8 blocks of a 640 x 480 frame, as the area selector gives it (right and bottom
// exclusive for the detector); it is stored as given and the recording engine reads it so.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nvr/viewer/model/settings/record_settings.h"

struct motion_state;
class CameraServer;

// Strings of the dialog and its pages.
inline constexpr uint32_t IDS_MD_CAMERA_SERVER = 355;          // "Camera Server"
inline constexpr uint32_t IDS_MD_STORAGE_SERVER = 356;         // "Storage Server"
inline constexpr uint32_t IDS_MD_LOW = 357;                    // "Low"
inline constexpr uint32_t IDS_MD_HIGH = 359;                   // "High"
inline constexpr uint32_t IDS_MD_PRIORITY_FIRST = 295;         // "1. Highest" .. 299 "5. Lowest"
inline constexpr uint32_t IDS_MD_PRE_EVENT_TOO_LONG = 471;     // "The pre-event time must be ..."
inline constexpr uint32_t IDS_MD_TOOL_NOT_MANAGER = 512;       // the tool needs the camera's manager
inline constexpr uint32_t IDS_MD_RECORDING_SETTINGS = 520;     // "Recording Settings"; 521..524 "Area 1".."Area 4"
inline constexpr uint32_t IDS_MD_DURATION = 625;               // "%.1f sec"
inline constexpr uint32_t IDS_MD_ANALYSIS_RATE_RANGE = 677;    // "The analysis frame rate must be ..."
inline constexpr uint32_t IDS_MD_RECORDING_RATE_RANGE = 678;   // "The recording frame rate must be ..."

// Entries of "Detect Motion Using" (the record's engine).
inline constexpr int32_t kMotionOnStorageServer = 0;
inline constexpr int32_t kMotionOnCameraServer = 1;

// Trackbar ranges.
inline constexpr int32_t kMotionSensitivitySteps = 25;
inline constexpr int32_t kMotionAreaSteps = 20;
// The level bar's range.
inline constexpr int32_t kMotionLevelUpper = 1000;

// What the dialog needs of the camera server (the model's, as the live session last reported
// its type and multiplexed flag).
struct CFG_MotionCamera {
    int32_t type = 0;
    bool cameraMotion = false;  // the model supports camera-side detection
    bool multiplexed = false;   // the camera-numbered flag
    bool singleCamera = false;
    static CFG_MotionCamera Of(const CameraServer& server);
    bool IsKxR6() const;
};

// "Detect Motion Using": "Camera Server" offered only for a type-15 server that supports
// camera-side detection and is not multiplexed; forced detection (an MPEG-4 item) disables the
// list with "Camera Server" selected; when it is not offered a stored camera-server engine
// counts as a change.
struct CFG_MotionMethodList {
    bool cameraOffered = false;
    bool enabled = false;
    int32_t selected = kMotionOnStorageServer;
    bool modified = false;
    bool operator==(const CFG_MotionMethodList&) const = default;
};
CFG_MotionMethodList CFG_MotionMethods(const CFG_MotionCamera& camera, int32_t recordEngine, bool forced);

// Camera mode: camera-side support, a single-camera server and "Camera Server" selected.
bool CFG_MotionCameraMode(const CFG_MotionCamera& camera, int32_t selected);
// The camera-side tool's version: 2008 for type 15, else 2.
int32_t CFG_MotionToolVersion(int32_t type);
// 4 with camera-side support, type 15, "Camera Server" selected and the notice flag; else 1.
int32_t CFG_MotionAreaCount(const CFG_MotionCamera& camera, int32_t selected, bool notice);
// The area count stored at OK: 4 for one page with camera-side detection on a type-15 camera
// that supports it and the notice flag clear; else the page count.
int32_t CFG_MotionStoredAreaCount(const CFG_MotionCamera& camera, int32_t selected, bool notice, int32_t pages);

// ---- trackbars

// Block value of a sensitivity position: position x 10, at least 1.
int32_t CFG_MotionBlockOf(int32_t position);
// Area threshold (fraction) of an area position: position x 0.05.
float CFG_MotionAreaOf(int32_t position);
// The area text: position x 5 percent as "%.1f%%".
std::u16string CFG_MotionAreaText(int32_t position);
// The level bar's threshold of an area threshold: x 1000, "%.0f" read back.
int32_t CFG_MotionThresholdOf(float area);

// The "Details" flag at opening: the record's detail flag from version 200, else 1.
bool CFG_MotionDetailsFlag(int32_t serverVersion, int32_t recordDetail);

// Where the dialog starts. With the details flag, the trackbars start from the settings
// file ([Motion Parameter] Sensitivity / 10, AreaRatio x 20), else from the record (block / 10,
// area x 20); positions outside the ranges are clamped. The value texts show the values the
// positions come from (a clamped one: the trackbar's end); the detector and the level bar's threshold take what the trackbars show
// (with the details flag, the positions' values: the record's values would not match the
// trackbars until one moved).
struct CFG_MotionStart {
    int32_t sensitivityPosition = 0;
    int32_t areaPosition = 0;
    int32_t sensitivityText = 0;  // shown as "%d"
    float areaPercent = 0;        // shown as "%.1f%%"
    int32_t detectorBlock = 0;    // the detector's level
    float detectorAreaPercent = 0;
    int32_t threshold = 0;        // the level bar's threshold
    bool modified = false;        // the details flag was set (it is cleared)
};
CFG_MotionStart CFG_MotionStartOf(bool details, int32_t fileSensitivity, float fileAreaRatio,
                                  const MotionDetectionSettings& record);

// The bar's position for the detector's counts: lower + (upper - lower) x changed / (region
// width x height x total / 4800), in integer arithmetic; lower when the denominator is 0.
int32_t CFG_MotionLevel(int32_t lower, int32_t upper, int32_t changed, int32_t total,
                        const MotionDetectionSettings::Region& region);

// The detector's settings: level = block value, area = percent, hold = duration, region as
// stored (right and bottom exclusive).
void CFG_SetMotionDetector(motion_state& state, int32_t block, float areaPercent, float duration,
                           const MotionDetectionSettings::Region& region);

// ---- area pages

// A page's title: 520 "Recording Settings" for one area, else "Area i" (520 + i), i from 1.
std::u16string CFG_MotionPageTitle(int32_t areaCount, int32_t index);
// The area a page starts from: a copy of area `index`; with one area it records.
MotionArea CFG_MotionPageArea(const MotionDetectionSettings& settings, int32_t areaCount, int32_t index);

// What a page's controls hold, as the dialog reads them back.
struct CFG_MotionPageValues {
    bool shown = false;     // its dialog was created
    bool modified = false;
    bool record = true;     // "Record on this area"
    int32_t prioritySelection = 2;  // entry = priority - 1
    double rate = 5.0;
    std::u16string preText;
    std::u16string postText;
    std::array<int32_t, 3> outputSelections{};  // 0 "Not Specified", 1 "On"
};
// The page's values of an area record (texts "%d").
CFG_MotionPageValues CFG_MotionPageValuesOf(const MotionArea& area);
// The area record a page gives: priority = selection + 1, rate rounded to one decimal (5.0
// under forced camera-side detection), pre and post the texts' numbers (negatives 0), outputs
// 0 or 1; the rest from `current`.
MotionArea CFG_MotionAreaFromPage(const CFG_MotionPageValues& page, const MotionArea& current, bool forced);

// Whether a page's "Record on this area" ends set after a click that asks for `wanted`: it
// stays set when no other area records.
bool CFG_MotionRecordAfterClick(bool wanted, bool othersRecord);
// Whether another area than `index` records (records by page).
bool CFG_MotionOthersRecord(const std::array<bool, MotionDetectionSettings::kAreas>& records, int32_t index);

// A page's enabling (once its dialog exists).
struct CFG_MotionPageEnabling {
    bool recordBox = false;
    bool priority = false;
    bool rate = false;
    bool pre = false;
    bool post = false;
    bool outputs = false;  // the shown outputs' state lists
    bool operator==(const CFG_MotionPageEnabling&) const = default;
};
// `single`: the one "Recording Settings" page; `noOutputs`: Sony and Axis cameras.
CFG_MotionPageEnabling CFG_MotionPageEnable(bool single, bool records, bool forced, bool continuous,
                                            bool noOutputs);
// Sony and Axis cameras (types 7..10, 13, 14): their outputs are not switched from here.
bool CFG_MotionOutputsFixed(int32_t type);

// ---- OK

// The first refusal of OK: 677 for an analysis rate outside the offered steps, then per shown
// page 471 for pre-event seconds above 30 and 678 for a recording rate outside the steps; 0
// when everything passes. `low` and `high` are the steps' ends ("0.1", "30.0") for the message.
struct CFG_MotionRefusal {
    uint32_t message = 0;
    std::u16string low;
    std::u16string high;
};
CFG_MotionRefusal CFG_CheckMotionOk(double analysisRate, std::span<const CFG_MotionPageValues> pages);
// The message's text with the steps' ends put in (677, 678) or as it stands (471).
std::u16string CFG_MotionRefusalText(const CFG_MotionRefusal& refusal);

// What OK writes besides the pages.
struct CFG_MotionDialogValues {
    int32_t method = kMotionOnStorageServer;
    double analysisRate = 5.0;
    int32_t sensitivityPosition = 0;
    int32_t areaPosition = 0;
    float duration = 0.2f;  // [Motion Parameter] Duration
    MotionDetectionSettings::Region region;
    bool notice = false;
    bool forced = false;
};
// Writes the record as OK does: rate rounded to one decimal, engine, block, area, time, detail
// 0, region, the shown pages' areas (forced: rate 5.0), area count and part flag. True when
// something counts as a change: the region differs from the stored one or a shown page reports
// a change.
bool CFG_WriteMotionSettings(MotionDetectionSettings& record, const CFG_MotionDialogValues& values,
                             const CFG_MotionCamera& camera, std::span<const CFG_MotionPageValues> pages);
// Stores the shown pages' areas (rebuilding the pages, and at OK); true when one reports a change.
bool CFG_StoreMotionPages(MotionDetectionSettings& record, std::span<const CFG_MotionPageValues> pages, bool forced);

// ---- the camera-side tool

// 512 for a type-15 camera whose user is not "root"; 0 when the tool may start.
uint32_t CFG_MotionToolRefusal(int32_t type, const std::u16string& user);
// The tool's argument vector: the path, then "-vh", "-hp", "-user", "-pwc", "-adPath", each
// with its value glued on and quoted as the C runtime splits it (platform/cmdline QuoteMsCrt),
// so the tool reads every value back unchanged. Never logged: it holds the password.
std::vector<std::u16string> CFG_MotionToolCommand(const std::u16string& path, const std::u16string& host,
                                                  const std::u16string& port, const std::u16string& user,
                                                  const std::u16string& password, const std::u16string& adminPath);
