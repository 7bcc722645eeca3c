// The Area page's meter and ratio arithmetic.
#include "tools/motionsetup/core/measure/ms_area_meter.h"

#include <algorithm>

// Scales block counts to positions on a 0 to 1000 scale and back, and turns a meter's positions
// into pixel columns. Conversions go through MS_ScaleRounded, which keeps one extra decimal digit
// for rounding: 120 of 4800 blocks gives 250, then 255 / 10 = 25. The meter stores positions, not
// counts, so SetRange has to come before SetArea, SetThreshold and SetLevel; a later range does
// not convert what is stored.
int32_t MS_ScaleRounded(int64_t x, int64_t num, int64_t den) {
    if (den == 0) return 0;
    // x * num * 10 of two 64-bit values needs more than 64 bits.
    const __int128 v = (__int128(x) * num * 10 / den + 5) / 10;
    return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int64_t(v));
}

bool MS_AreaRatio::SetBlockRange(int32_t minimum, int32_t maximum) {
    if (minimum >= maximum) return false;
    block_min_ = minimum;
    block_max_ = maximum;
    return true;
}

int32_t MS_AreaRatio::BlocksToDisplay(int32_t blocks) const {
    return MS_ScaleRounded(std::clamp(blocks, block_min_, block_max_), display_max_, block_max_);
}

// Not an exact inverse on a coarse scale: 3 blocks display as 1, and 1 converts back to 5 blocks.
int32_t MS_AreaRatio::DisplayToBlocks(int32_t display) const {
    return MS_ScaleRounded(std::clamp(display, display_min_, display_max_), block_max_, display_max_);
}

bool MS_DetectMeter::SetRange(int32_t low, int32_t high) {
    if (low >= high) return false;
    low_ = low;
    high_ = high;
    return true;
}

void MS_DetectMeter::SetArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int64_t size = (int64_t(right) - left) * (int64_t(bottom) - top);
    area_size_ = int32_t(std::clamp<int64_t>(size, low_, high_));
    peak_ = -1;
    value_ = 0;
}

int32_t MS_DetectMeter::BarPosition(int64_t count) const {
    if (high_ == low_) return 0;
    const int32_t p = MS_ScaleRounded(count, kBarHigh - kBarLow, int64_t(high_) - low_);
    return std::clamp(p, kBarLow, kBarHigh);
}

// Stretches the count from the area's size to the full range first: 300 changed blocks in an area
// of 1200 become 1200 of 4800, position 250.
int32_t MS_DetectMeter::LevelPosition(int32_t count) const {
    if (area_size_ == 0) return BarPosition(0);
    return BarPosition(MS_ScaleRounded(count, int64_t(high_) - low_, area_size_));
}

void MS_DetectMeter::SetLevel(int32_t count, int32_t peak) {
    value_ = LevelPosition(count);
    // -1 must bypass the scaling, which would clamp it to 0 and lose the "none" mark.
    peak_ = peak == -1 ? -1 : LevelPosition(peak);
}

MS_DetectMeter::Paint MS_DetectMeter::Layout(int32_t width) const {
    Paint p;
    const int64_t bar = kBarHigh - kBarLow;
    p.bar_end = int32_t(int64_t(width) * value_ / bar);
    p.reached = value_ >= threshold_;
    if (peak_ > 0) p.peak_end = int32_t(int64_t(width) * peak_ / bar);
    p.threshold_x = int32_t(int64_t(width) * threshold_ / bar);
    // A threshold at 1000 would land one column past the edge: at width 200 it gives 200, drawn at
    // 199.
    if (p.threshold_x >= width) p.threshold_x = width - 1;
    return p;
}
