// CMDJudge: rise, hold and release of one area's detection.
#include "tools/motionsetup/core/measure/ms_md_judge.h"

#include <chrono>

// Counts at or above the threshold must last for the hold time before an area becomes detected,
// and the same time then bridges gaps below it. Update drives this on the clock read by NowMs,
// tracking when the rise began and when the threshold was last reached; a new threshold or hold
// starts over through Clear.
int64_t CMDJudge::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic_now().time_since_epoch())
        .count();
}

void CMDJudge::Reset() {
    threshold_ = -1;
    hold_ms_ = 0;
    level_ = 0;
    Clear();
}

void CMDJudge::Clear() {
    maximum_ = -1;
    detected_ = above_ = false;
    rise_valid_ = last_valid_ = false;
    rise_ms_ = last_ms_ = 0;
}

void CMDJudge::SetThreshold(int32_t blocks) {
    threshold_ = blocks;
    Clear();
}

void CMDJudge::SetHoldTime(int32_t tenths) {
    hold_ms_ = int64_t(tenths) * 100;
    Clear();
}

// With a hold of 500 ms, counts at the threshold at 0, 200 and 500 ms detect at 500; a low count
// at 1000 still holds, one at 1001 clears. Before detection a single low count discards the rise.
void CMDJudge::Update(int32_t level) {
    const int64_t now = NowMs();
    const bool reached = level >= threshold_;
    if (!reached) {
        // Detection holds while the last count at the threshold is no older than the hold.
        if (!(detected_ && last_valid_ && now - last_ms_ <= hold_ms_)) Clear();
    } else if (above_) {
        last_ms_ = now;
        last_valid_ = true;
        if (!detected_ && rise_valid_ && now - rise_ms_ >= hold_ms_) detected_ = true;
    } else {
        last_ms_ = now;
        last_valid_ = true;
        if (!detected_) {
            rise_ms_ = now;
            rise_valid_ = true;
            if (hold_ms_ == 0) detected_ = true;
        }
    }
    above_ = reached;
    level_ = level;
    if (detected_ && level > maximum_) maximum_ = level;
}
