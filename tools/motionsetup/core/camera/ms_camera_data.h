// The camera data of the camera's replies (GetCameraInfo, notices 43 and 44): type and status,
// the operation record, mechanical ends, limits and view boundaries, read line by line.
// Numbers are read as the C library's atoi does, saturated to 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/motionsetup/core/camera/ms_cam_ope.h"

// Six optional values in the order left/up/tele pairs: pan left, pan right, tilt up, tilt down,
// zoom tele, zoom wide.
struct CQVHttpCameraRange {
    std::optional<int32_t> values[6];
    bool operator==(const CQVHttpCameraRange&) const = default;
};

// The operation record's lines ("camera_id=", "pan=" or "pan_current_value=", ..., "back_light=",
// "focus_mode=", and "focus_value=" or "focus_current_value=" after a manual focus mode). True
// when the line was one of them.
bool MS_ParseOperationLine(std::u16string_view line, CQVDataCamOpe* ope);

struct CQVHttpCameraData {
    std::optional<std::u16string> type, status, view_focus_mode;
    CQVDataCamOpe operation;
    CQVHttpCameraRange ends, limits, boundaries;

    void Reset() { *this = CQVHttpCameraData{}; }
    bool operator==(const CQVHttpCameraData&) const = default;
    // One reply line (trailing LF and CR trimmed); false when no rule took it.
    bool ParseLine(std::u16string_view line);
};
