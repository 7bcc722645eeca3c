// Pacing of a whole recording on an injected clock: the stream's per-pass
// choice (newest due JPEG frame, every due MPEG-4 frame) over 10 s of
// recording at 25 frames a second takes 10 s at play rate 100 and 2.5 s at 400.
#include <gtest/gtest.h>

#include <deque>

#include "nvr/accessengine/ae_pacing.h"
#include "platform/clock/clock.h"

namespace {

using platform::clock::FakeClock;
using namespace std::chrono_literals;

int64_t ms(const FakeClock& c) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(c.monotonic_now().time_since_epoch()).count();
}

struct Played {
    int64_t took_ms = 0;  // from the first pass to the last frame sent
    int sent = 0;
};

// Runs passes every 25 ms, as the stream loop wakes, until the queue is empty.
Played play(int32_t rate, bool mpeg4) {
    FakeClock clock;
    const NvrTime zero{36000000, 100, 2026};
    std::deque<NvrTime> queue;
    for (int i = 0; i <= 250; ++i) {
        NvrTime t = zero;
        UT_nvrtime_add_ms(t, int64_t(i) * 40);
        queue.push_back(t);
    }
    AePace pace;
    pace.frame_time_zero = pace.last_frame_time = zero;  // as a new task starts
    pace.last_sent_kind = 1;
    pace.play_rate = rate;
    const int64_t first = ms(clock);
    Played p;
    for (int pass = 0; pass < 100000 && !queue.empty(); ++pass) {
        int due = 0;
        while (!queue.empty() && ae_pace_video(pace, ms(clock), &queue.front(), mpeg4) == AE_PACE_SEND) {
            queue.pop_front();
            ++due;
        }
        // JPEG: only the newest due frame goes out; MPEG-4: all of them.
        if (due) p.sent += mpeg4 ? due : 1;
        if (queue.empty()) p.took_ms = ms(clock) - first;
        clock.advance(25ms);
    }
    return p;
}

TEST(PacingClock, TenSecondsOfRecordingTakeTenSecondsOverThePlayRate) {
    struct Case {
        int32_t rate;
        int64_t expect_ms;
    } cases[] = {{100, 10000}, {400, 2500}, {200, 5000}, {50, 20000}};
    for (const Case& c : cases) {
        const Played jpeg = play(c.rate, false);
        // Due strictly after its distance, seen at the next 25 ms pass.
        EXPECT_GT(jpeg.took_ms, c.expect_ms - 1) << c.rate;
        EXPECT_LE(jpeg.took_ms, c.expect_ms + 25) << c.rate;
        const Played mp4 = play(c.rate, true);
        // MPEG-4 frames go out up to a second early, none dropped.
        EXPECT_EQ(mp4.sent, 251) << c.rate;
        EXPECT_GE(mp4.took_ms, c.expect_ms - 1000) << c.rate;
        EXPECT_LE(mp4.took_ms, c.expect_ms - 1000 + 25) << c.rate;
    }
    // At real time every 40 ms frame is seen in its own pass or with one other.
    EXPECT_GE(play(100, false).sent, 200);
    // At rate 400 four frames fall due per 25 ms pass; only the newest is sent.
    EXPECT_LE(play(400, false).sent, 110);
}

}  // namespace
