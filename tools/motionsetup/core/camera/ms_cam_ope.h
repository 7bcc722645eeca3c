// CQVDataCamOpe: a camera operation record, seven optional values in the camera's integer units
// (camera number, pan, tilt, zoom, back light, focus mode 0 auto / 1 far fix / 3 manual, focus
// value).
#pragma once

#include <cstdint>
#include <optional>

struct CQVDataCamOpe {
    std::optional<int32_t> camera, pan, tilt, zoom, back_light, focus_mode, focus_value;

    void Clear() { *this = CQVDataCamOpe{}; }
    // Takes every value `other` has.
    void Merge(const CQVDataCamOpe& other) {
        for (auto [mine, theirs] :
             {std::pair{&camera, &other.camera}, std::pair{&pan, &other.pan}, std::pair{&tilt, &other.tilt},
              std::pair{&zoom, &other.zoom}, std::pair{&back_light, &other.back_light},
              std::pair{&focus_mode, &other.focus_mode}, std::pair{&focus_value, &other.focus_value}})
            if (*theirs) *mine = *theirs;
    }
    int32_t GetCameraNumber() const { return camera.value_or(0); }
    bool operator==(const CQVDataCamOpe&) const = default;
};
