// The motion level bar's state (see prgrs_detect_area_level.h).
#include "nvr/viewer/config/controls/prgrs_detect_area_level.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// width x (value - lower) / (upper - lower), in 64 bits; upper != lower.
int64_t Across(int32_t width, int32_t value, int32_t lower, int32_t upper) {
    return int64_t(width) * (int64_t(value) - lower) / (int64_t(upper) - lower);
}

}  // namespace

int32_t CFG_PrgrsDetectLevel::SetThreshold(int32_t threshold, int32_t lower, int32_t upper) {
    const int32_t previous = threshold_;
    threshold_ = std::clamp(threshold, std::min(lower, upper), std::max(lower, upper));
    crossing_.reset();
    return previous;
}

float CFG_PrgrsDetectLevel::SetHoldTime(float seconds) {
    const float previous = holdSeconds_;
    holdSeconds_ = seconds > 0.0f ? seconds : 0.0f;
    crossing_.reset();
    return previous;
}

CFG_LevelBarPicture CFG_PrgrsDetectLevel::Paint(int32_t lower, int32_t upper, int32_t position,
                                                int32_t width) {
    CFG_LevelBarPicture picture;
    if (lower == upper) return picture;
    const platform::clock::MonoTime now = clock_.monotonic_now();
    if (position >= threshold_) {
        if (!crossing_) crossing_ = now;
    } else {
        crossing_.reset();
    }
    width = std::max(width, 0);
    picture.drawn = true;
    picture.barWidth =
        static_cast<int32_t>(std::clamp<int64_t>(Across(width, position, lower, upper), 0, width));
    if (crossing_) {
        // In whole microseconds, so that 0.2 s holds for 200 ms and not a float's hair longer;
        // a hold beyond 10^9 s (never reached) keeps the count in range.
        const std::chrono::microseconds hold(std::llround(std::min(double(holdSeconds_), 1e9) * 1e6));
        picture.colour = now - *crossing_ < hold ? CFG_LevelColour::Yellow : CFG_LevelColour::Red;
    }
    picture.markerX = static_cast<int32_t>(
        std::clamp<int64_t>(Across(width, threshold_, lower, upper), 0, std::max(width - 1, 0)));
    return picture;
}
