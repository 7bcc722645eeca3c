// Pacing of played video: when a queued frame is due, and when a position
// marker tells the client where playback stands. Times are milliseconds of a
// monotonic clock; recorded times are recorder times.
#pragma once

#include <cstdint>

#include "nvr/lib/support/nvrtime.h"

struct AePace {
    NvrTime frame_time_zero;  // recorded time at query_zero
    NvrTime last_frame_time;  // of the last frame sent
    int64_t query_zero = 0;   // monotonic ms at which the task's clock started; 0: not yet
    int64_t last_send = 0;    // monotonic ms of the last frame or marker
    int last_sent_kind = 0;   // 1 frame, 2 marker, 0 after a re-zeroing
    int32_t play_rate = 100;  // hundredths of real time; 0 holds playback still
    int32_t direction = 1;
    bool no_more_video = false;
};

inline constexpr int AE_PACE_WAIT = 0;
inline constexpr int AE_PACE_SEND = 1;
inline constexpr int AE_PACE_MARKER = 2;
inline constexpr int64_t AE_MARKER_INTERVAL_MS = 500;
inline constexpr int64_t AE_MARKER_GAP_MS = 13000;

// JPEG pacing (MPEG-4 frames are due up to one second early). `frame` is the
// first queued frame's time, or null. AE_PACE_SEND updates the last frame.
int ae_pace_video(AePace& pace, int64_t now, const NvrTime* frame, bool mpeg4);
// The monotonic ms from which a frame at `frame` is due (ae_pace_video sends
// it from then on, given the task's clock has started); INT64_MAX at play rate 0.
int64_t ae_pace_due_at(const AePace& pace, const NvrTime& frame, bool mpeg4);
// Position of the task at `now` (`paused_at`, when non-zero, stands for now).
NvrTime ae_play_position(const AePace& pace, int64_t now, int64_t paused_at = 0);
