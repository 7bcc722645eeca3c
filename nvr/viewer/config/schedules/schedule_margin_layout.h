// The schedule control's margin layout (weekly kind): per location a heading (and a
// placeholder without zones), per zone a heading, per camera of the shown storage server a row
// with its strips, empty zones, then the location gap. The margin view draws it and the slate
// asks it for the cameras' rows; CFG_ComputeScrollSteps gives the scroll views' page and line
// sizes. Toolkit-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class Camera;
class ConfigSystem;
class StorageServer;

inline constexpr int32_t kMarginLocationGap = 7;
inline constexpr int32_t kMarginWidth = 185;
inline constexpr int32_t kMarginCameraRowHeight = 28;
// Heights of the 13 row pictures, by index (see MarginRowPicture).
inline constexpr std::array<int32_t, 13> kMarginRowHeights = {27, 5, 6, 24, 25, 4, 6, 6, 21, 21, 28, 28, 28};

enum MarginRowPicture : int32_t {
    kLocationHeading = 0,
    kZoneClosingStrip = 1,      // under a zone that is not the location's last
    kLastZoneClosingStrip = 2,  // under the location's last zone
    kLocationPlaceholder = 3,
    kZoneHeading = 4,
    kCameraStrip = 5,
    kZoneLastCameraStrip = 6,
    kLastZoneLastCameraStrip = 7,
    kEmptyZone = 8,
    kEmptyLastZone = 9,
    kCameraRow = 10,
    kZoneLastCameraRow = 11,
    kLastZoneLastCameraRow = 12,
};

struct MarginRow {
    int32_t picture = 0;  // MarginRowPicture
    int32_t y = 0;
};

struct MarginLabel {
    enum Kind { kLocation, kZone, kCamera } kind = kLocation;
    int32_t y = 0;  // the top of its heading or row
    std::u16string text;
    const Camera* camera = nullptr;  // for a camera row
};

struct MarginLayout {
    std::vector<MarginRow> rows;
    std::vector<MarginLabel> labels;
    std::vector<std::pair<const Camera*, int32_t>> cameras;  // shown cameras and their row tops
    int32_t total = 0;

    // The camera's row top; -1 when not shown; the total height for null.
    int32_t GetCameraRowTop(const Camera* camera) const;
    // Shown cameras whose row (top .. top + 28, ends included) meets the range between the
    // smaller and the larger of y1 and y2, in layout order.
    void GetCamerasInRange(int32_t y1, int32_t y2, std::vector<const Camera*>& out) const;
};

// The layout of the configuration's locations for the cameras of `server` (none shown
// without one). Camera names by `language` (the display-name rule).
MarginLayout CFG_LayoutScheduleMargin(const ConfigSystem& config, const StorageServer* server,
                                      uint32_t language);

struct CFG_ScrollSteps {
    int32_t pageX = 0, pageY = 0, lineX = 0, lineY = 0;
    friend bool operator==(const CFG_ScrollSteps&, const CFG_ScrollSteps&) = default;
};
// Per axis with n = |total|: step = floor(sqrt(n)) for 1 < n < 100, 1 for n <= 1, 10 from 100;
// page = n / step, line = page / step.
CFG_ScrollSteps CFG_ComputeScrollSteps(int32_t totalX, int32_t totalY);
