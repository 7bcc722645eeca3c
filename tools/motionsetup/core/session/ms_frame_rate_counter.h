// MS_FrameRateCounter: the frame rate the view shows for live and played frames. The first
// counted frame starts a count (rate 0 shown); each later frame adds one; once 2000 ms have
// passed, the rate is count x 100000 / elapsed ms in hundredths of a frame a second, shown as
// (rate + 5) / 10 tenths, and the count starts again.
//
// Threads: Count on the decoding or player thread, Reset on the user-interface thread; a lock
// guards the count. Times come from the injected clock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock/clock.h"

class MS_FrameRateCounter {
  public:
    static constexpr int64_t kPeriodMs = 2000;

    explicit MS_FrameRateCounter(platform::clock::Clock& clock = platform::clock::real_clock()) : clock_(clock) {}

    // A frame was shown: the rate to show now in tenths of a frame a second, or nothing.
    std::optional<int32_t> Count();
    void Reset();

  private:
    platform::clock::Clock& clock_;
    std::mutex lock_;
    bool counting_ = false;
    platform::clock::MonoTime start_{};
    int64_t frames_ = 0;
};
