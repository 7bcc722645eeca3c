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
    // The six values, 0 for an absent one.
    void ToValues(int32_t (&out)[6]) const {
        for (int i = 0; i < 6; ++i) out[i] = values[i].value_or(0);
    }
};

// What the viewer keeps of a camera and hands to its owner: the texts (empty when the camera
// gave none), the operation record, ends, limits and view boundaries (0 when absent).
struct CQVCameraInfo {
    std::u16string type, status;
    CQVDataCamOpe operation;
    int32_t ends[6] = {}, limits[6] = {}, boundaries[6] = {};

    void Reset() { *this = CQVCameraInfo{}; }
    bool operator==(const CQVCameraInfo&) const = default;
};

// GetCameraInfoEx's data: the digital zoom boundary ("digital_zoom_boundary=").
struct CQVDataCamDataEx {
    std::optional<int32_t> digital_zoom_boundary;
    bool operator==(const CQVDataCamDataEx&) const = default;
};

struct CQVHttpCameraDataEx {
    CQVDataCamDataEx data;
    void Reset() { data = CQVDataCamDataEx{}; }
    // One reply line; false when it is not the boundary.
    bool ParseLine(std::u16string_view line);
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
    void ToCameraInfo(CQVCameraInfo* info) const;
};
