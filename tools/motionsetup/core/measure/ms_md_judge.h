// CMDJudge: turns an area's changed-block counts, frame by frame, into a detected state with the
// area's duration as hold time, on the injected clock. One per area; user-interface thread only.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

class CMDJudge {
  public:
    explicit CMDJudge(platform::clock::Clock& clock = platform::clock::real_clock()) : clock_(&clock) {}

    // Threshold -1, hold 0, level 0 and the state cleared.
    void Reset();
    // Maximum -1; detected, above, rise and last cleared.
    void Clear();
    // Both clear the state. The hold is given in tenths of a second.
    void SetThreshold(int32_t blocks);
    void SetHoldTime(int32_t tenths);
    // One frame's count of changed blocks.
    void Update(int32_t level);

    // The largest count since detection began while detected, else -1.
    int32_t GetDetectedLevel() const { return detected_ ? maximum_ : -1; }
    int32_t GetLevel() const { return level_; }
    int32_t GetThreshold() const { return threshold_; }
    int64_t GetHoldMs() const { return hold_ms_; }
    bool IsDetected() const { return detected_; }

  private:
    int64_t NowMs() const;

    platform::clock::Clock* clock_;
    int32_t threshold_ = -1;
    int64_t hold_ms_ = 0;
    int32_t level_ = 0;
    int32_t maximum_ = -1;
    bool detected_ = false;
    bool above_ = false;
    bool rise_valid_ = false, last_valid_ = false;
    int64_t rise_ms_ = 0, last_ms_ = 0;
};
