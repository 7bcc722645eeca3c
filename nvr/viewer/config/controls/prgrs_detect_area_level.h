// CFG_PrgrsDetectLevel: what the motion level bar (CFG_PrgrsDetectArea) shows, toolkit-free.
// The bar fills in proportion to the level within its range: green while the level stays below
// the threshold; once it reaches the threshold, yellow until the hold time has passed since the
// crossing, then red; a level back below the threshold clears the crossing. The crossing is
// taken at the first paint that sees the level at or above the threshold, on an injectable
// steady clock. A black one-pixel column marks the threshold.
//
// Both the bar and the marker count from the range's lower end: (value - lower) / (upper -
// lower) of the width. An empty range (both ends equal) draws nothing. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock/clock.h"

enum class CFG_LevelColour { Green, Yellow, Red };

// One paint of the bar, in client pixels from the left edge.
struct CFG_LevelBarPicture {
    bool drawn = false;    // false for an empty range: nothing at all is painted
    int32_t barWidth = 0;  // the bar covers [0, barWidth)
    CFG_LevelColour colour = CFG_LevelColour::Green;
    int32_t markerX = 0;  // the threshold's column, within [0, width - 1]
};

class CFG_PrgrsDetectLevel {
  public:
    static constexpr int32_t kDefaultThreshold = 50;
    static constexpr float kDefaultHoldSeconds = 1000.0f;

    explicit CFG_PrgrsDetectLevel(const platform::clock::Clock& clock = platform::clock::real_clock())
        : clock_(clock) {}

    // The threshold clamped into the range [lower, upper]; clears the crossing. Answers the
    // previous threshold.
    int32_t SetThreshold(int32_t threshold, int32_t lower, int32_t upper);
    int32_t Threshold() const { return threshold_; }
    // Negative times count as 0; clears the crossing. Answers the previous hold time.
    float SetHoldTime(float seconds);
    float HoldTime() const { return holdSeconds_; }
    bool Crossed() const { return crossing_.has_value(); }

    // A paint of a bar `width` pixels wide showing `position` in the range: notes or clears the
    // crossing, then answers what to draw.
    CFG_LevelBarPicture Paint(int32_t lower, int32_t upper, int32_t position, int32_t width);

  private:
    const platform::clock::Clock& clock_;
    int32_t threshold_ = kDefaultThreshold;
    float holdSeconds_ = kDefaultHoldSeconds;
    std::optional<platform::clock::MonoTime> crossing_;
};
