// The arithmetic of the Area page's controls, without widgets: the detection meter
// (CMdProgressDetectArea: an area's changed-block count against its threshold on a bar) and the
// area ratio (CSliderAreaRatio and CEditValueAreaRatio: a size in 8 x 8 blocks as a position of
// 0 to 1000, tenths of a percent of the picture's blocks). Integer arithmetic with 64-bit
// intermediates; results held to their ranges.
#pragma once

#include <cstdint>

// (x x num x 10 / den + 5) / 10: x scaled by num / den, rounded to the nearest; 0 for den 0;
// saturated to int32.
int32_t MS_ScaleRounded(int64_t x, int64_t num, int64_t den);

// A size in blocks against a display range (the slider's 0 to 1000, the edit's tenths).
class MS_AreaRatio {
  public:
    MS_AreaRatio(int32_t display_min, int32_t display_max)
        : display_min_(display_min), display_max_(display_max) {}
    // Taken only when minimum < maximum.
    bool SetBlockRange(int32_t minimum, int32_t maximum);
    int32_t BlocksToDisplay(int32_t blocks) const;
    int32_t DisplayToBlocks(int32_t display) const;

  private:
    int32_t display_min_, display_max_;
    int32_t block_min_ = 0, block_max_ = 4800;
};

class MS_DetectMeter {
  public:
    static constexpr int32_t kBarLow = 0, kBarHigh = 1000;

    // Taken only when low < high.
    bool SetRange(int32_t low, int32_t high);
    // Area size = its blocks, held to the range; the level and peak start again.
    void SetArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetThreshold(int32_t blocks) { threshold_ = BarPosition(blocks); }
    // The count of changed blocks of the area (and its peak, -1 none), shown against the
    // whole frame's range.
    void SetLevel(int32_t count, int32_t peak);
    // The bar position of a count, within the bar.
    int32_t BarPosition(int64_t count) const;

    int32_t value() const { return value_; }
    int32_t peak() const { return peak_; }
    int32_t threshold() const { return threshold_; }
    int32_t area_size() const { return area_size_; }

    // What a paint of `width` pixels draws: the bar's end, yellow once at the threshold, the
    // peak mark's end (-1 none) and the threshold line's column.
    struct Paint {
        int32_t bar_end = 0;
        bool reached = false;
        int32_t peak_end = -1;
        int32_t threshold_x = 0;
    };
    Paint Layout(int32_t width) const;

  private:
    int32_t LevelPosition(int32_t count) const;

    int32_t peak_ = -1, value_ = 0;
    int32_t area_size_ = 4800, threshold_ = 120;
    int32_t low_ = 0, high_ = 4800;
};
