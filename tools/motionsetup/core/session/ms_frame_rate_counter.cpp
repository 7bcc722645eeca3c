// The view's frame-rate counter.
#include "tools/motionsetup/core/session/ms_frame_rate_counter.h"

// Turns the moments at which frames are shown into a rate, measured over periods of at least
// kPeriodMs.
std::optional<int32_t> MS_FrameRateCounter::Count() {
    const auto now = clock_.monotonic_now();
    std::lock_guard g(lock_);
    if (!counting_) {
        counting_ = true;
        start_ = now;
        frames_ = 0;
        return 0;
    }
    ++frames_;
    const int64_t elapsed = std::chrono::duration_cast<platform::clock::Millis>(now - start_).count();
    if (elapsed < kPeriodMs) return std::nullopt;
    // 30 frames in 2010 ms give 1492 hundredths, returned as 149 tenths, or 14.9 frames a second.
    const int64_t hundredths = frames_ * 100000 / elapsed;
    start_ = now;
    frames_ = 0;
    return int32_t((hundredths + 5) / 10);
}

void MS_FrameRateCounter::Reset() {
    std::lock_guard g(lock_);
    counting_ = false;
}
