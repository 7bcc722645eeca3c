// CAreaData: the settings of one motion detection area, as the tool edits them and the camera
// stores them ("e:l:t:r:b:s:z:d").
#pragma once

#include <cstdint>
#include <string>

struct CAreaData {
    static constexpr int32_t kMinLevel = 1, kMaxLevel = 256;
    static constexpr int32_t kMaxDuration = 50;

    int32_t enabled = 0;
    // In blocks of the reference picture (80 x 60, or 96 x 72 for the 768 x 576 family); right
    // and bottom exclusive.
    int32_t left = 0, top = 0, right = 80, bottom = 60;
    // The block change level from which a block counts as changed (1 to 256; shown as 257 - it).
    int32_t level = 20;
    // Changed reference blocks from which the area detects.
    int32_t size = 120;
    // Hold time in tenths of a second (0 to 50).
    int32_t duration = 0;
    std::u16string name, second_name;

    bool IsRectValid() const { return left < right && top < bottom; }
    bool operator==(const CAreaData&) const = default;
};
