// Video pacing against the monotonic clock at the task's play rate.
#include "nvr/accessengine/ae_pacing.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

int64_t distance(const NvrTime& a, const NvrTime& b) {
    return std::llabs(UT_nvrtime_diff(b, a));
}

}  // namespace

int ae_pace_video(AePace& pace, int64_t now, const NvrTime* frame, bool mpeg4) {
    if (pace.query_zero == 0) pace.query_zero = now;
    const int64_t elapsed = now - pace.query_zero;
    // Play rate 0 holds playback still: no frame is due and the position does
    // not move, so there is nothing to mark either. Said here outright instead
    // of left to a division by zero.
    if (pace.play_rate == 0) return AE_PACE_WAIT;
    const double scale = pace.play_rate * 0.01;
    if (frame) {
        const int64_t frame_distance = distance(*frame, pace.frame_time_zero);
        const double due_at = double(frame_distance) / scale;
        if (double(elapsed + (mpeg4 ? 1000 : 0)) > due_at) {
            pace.last_frame_time = *frame;
            pace.last_send = now;
            pace.last_sent_kind = 1;
            return AE_PACE_SEND;
        }
        if (UT_nvrtime_is_zero(pace.frame_time_zero)) {
            pace.frame_time_zero = *frame;
            pace.query_zero = now;
        }
    }
    const int64_t last_distance = distance(pace.last_frame_time, pace.frame_time_zero);
    if (frame) {
        const int64_t frame_distance = distance(*frame, pace.frame_time_zero);
        if (frame_distance - last_distance <= AE_MARKER_GAP_MS && pace.last_sent_kind == 1)
            return AE_PACE_WAIT;
    } else if (!pace.no_more_video) {
        return AE_PACE_WAIT;
    }
    if (double(elapsed) - double(last_distance) / scale <= 500.0 ||
        now - pace.last_send <= AE_MARKER_INTERVAL_MS) {
        return AE_PACE_WAIT;
    }
    pace.last_send = now;
    pace.last_sent_kind = 2;
    return AE_PACE_MARKER;
}

int64_t ae_pace_due_at(const AePace& pace, const NvrTime& frame, bool mpeg4) {
    if (pace.play_rate == 0) return INT64_MAX;
    // Due once elapsed (+ 1000 for MPEG-4) > distance / scale, in whole ms.
    const double due_after = double(distance(frame, pace.frame_time_zero)) / (pace.play_rate * 0.01);
    return pace.query_zero + int64_t(std::floor(due_after)) + 1 - (mpeg4 ? 1000 : 0);
}

NvrTime ae_play_position(const AePace& pace, int64_t now, int64_t paused_at) {
    const int64_t base = paused_at != 0 ? paused_at : now;
    const int64_t elapsed = pace.query_zero == 0 ? 0 : base - pace.query_zero;
    NvrTime t = pace.frame_time_zero;
    UT_nvrtime_add_ms(t, pace.direction * elapsed * pace.play_rate / 100);
    return t;
}
