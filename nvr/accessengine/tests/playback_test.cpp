// Playback records built from commands, message names, and video pacing
// (play rates, MPEG-4 lead, markers, and play rate 0 holding still).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvr/accessengine/ae_pacing.h"
#include "nvr/accessengine/ae_playback.h"

namespace {

// Wraps the query as "/x?..." because ae_split_query is given a path with its query. A failed
// split is recorded by EXPECT but does not stop the parse.
AeOptions options_of(const std::string& query, AeQuery& q) {
    EXPECT_EQ(ae_split_query(("/x?" + query).c_str(), q), 0);
    AeOptions o;
    ae_parse_options(q, o);
    return o;
}

TEST(PlaybackRecords, VideoTask) {
    AeQuery q;
    AeTask t;
    // 0x100000002 needs more than 32 bits: cut to 32 it would come back as 2. The frame rate of 45
    // is held to the limit of 30.
    ae_build_video_task(
        options_of("camera_id=0123456789abcdef0123456&transfer=yes&frame_rate=45&play_rate=200"
                   "&client_id=0x100000002",
                   q),
        7, t);
    EXPECT_STREQ(t.camera_id, "0123456789abcdef012");  // cut to 19 characters
    EXPECT_EQ(t.transfer, 1u);
    EXPECT_EQ(t.frame_rate, 30);
    EXPECT_EQ(t.play_rate, 200);
    // Without a time_range both ends stay zero.
    EXPECT_TRUE(UT_nvrtime_is_zero(t.start));
    EXPECT_TRUE(UT_nvrtime_is_zero(t.end));
    EXPECT_EQ(t.direction, 1);
    EXPECT_EQ(t.task_id, 7u);
    EXPECT_EQ(t.type, AE_TASK_VIDEO);
    EXPECT_EQ(t.client_id, 0x100000002LL);

    // q and t are used again on purpose: the transfer, frame rate and play rate left by the first
    // build must give way to the defaults 0, 0 and 100.
    ae_build_video_task(options_of("camera_id=1&time_range=20070101_120000&client_id=1", q), 8, t);
    EXPECT_EQ(t.transfer, 0u);
    EXPECT_EQ(t.frame_rate, 0);
    EXPECT_EQ(t.play_rate, 100);
    // 12:00:00 is 12 * 3600 * 1000 = 43200000 ms into the day, and January 1 is day 0.
    EXPECT_EQ(t.start, (NvrTime{43200000, 0, 2007}));

    // An event task has transfer set without being asked, and the camera id of the build before
    // must be gone.
    ae_build_event_task(options_of("client_id=1&frame_rate=5", q), 9, t);
    EXPECT_EQ(t.type, AE_TASK_EVENTS);
    EXPECT_EQ(t.play_rate, 0);
    EXPECT_EQ(t.transfer, 1u);
    EXPECT_EQ(t.frame_rate, 5);
    EXPECT_STREQ(t.camera_id, "");
}

// A negative rate plays backward at its magnitude, as modify takes it (the
// audio command builds its task the same way).
TEST(PlaybackRecords, VideoTaskRatesAndDirection) {
    // A play rate that is given decides the direction, so -5 frames with play rate 150 runs
    // forward; alone, the negative frame rate turns it backward. -2147483648 has no positive
    // int32_t counterpart, so its magnitude becomes INT32_MAX.
    struct Case {
        const char* query;
        int32_t frame_rate, play_rate, direction;
    } cases[] = {
        {"play_rate=-100", 0, 100, -1},
        {"frame_rate=-5", 5, 100, -1},
        {"frame_rate=-5&play_rate=150", 5, 150, 1},
        {"frame_rate=45&play_rate=-200", 30, 200, -1},
        {"play_rate=-2147483648", 0, INT32_MAX, -1},
    };
    for (const Case& c : cases) {
        AeQuery q;
        AeTask t;
        ae_build_video_task(options_of(std::string("camera_id=1&client_id=1&") + c.query, q), 3, t);
        EXPECT_EQ(t.frame_rate, c.frame_rate) << c.query;
        EXPECT_EQ(t.play_rate, c.play_rate) << c.query;
        EXPECT_EQ(t.direction, c.direction) << c.query;
    }
}

TEST(PlaybackRecords, Modify) {
    // In frame_rate and transfer, -1 means no usable value was given, as for "maybe". Direction is
    // 0 when neither rate is in the query, while play_rate falls back to 100.
    struct Case {
        const char* query;
        int32_t frame_rate, play_rate, transfer, direction;
    } cases[] = {
        {"play_rate=-200", -1, 200, -1, -1},
        {"frame_rate=-5&play_rate=150", 5, 150, -1, 1},
        {"transfer=no", -1, 100, 0, 0},
        {"transfer=TRUE&frame_rate=99", 30, 100, 1, 1},
        {"transfer=maybe&play_rate=0", -1, 0, -1, 1},
    };
    for (const Case& c : cases) {
        AeQuery q;
        AeModify m;
        ae_build_modify(options_of(c.query, q), 3, m);
        EXPECT_EQ(m.task_id, 3u);
        EXPECT_EQ(m.frame_rate, c.frame_rate) << c.query;
        EXPECT_EQ(m.play_rate, c.play_rate) << c.query;
        EXPECT_EQ(m.transfer, c.transfer) << c.query;
        EXPECT_EQ(m.direction, c.direction) << c.query;
    }
}

TEST(PlaybackRecords, SteppingDirections) {
    AeSendFrames s;
    for (auto [code, dir] :
         {std::pair{AE_CMD_NEXT, 1}, std::pair{AE_CMD_PREV, -1}, std::pair{AE_CMD_FRAME, -1}}) {
        ae_build_send_frames(code, 4, s);
        EXPECT_EQ(s.direction, dir);
        EXPECT_EQ(s.count, 1u);
        EXPECT_EQ(s.task_id, 4u);
    }
}

TEST(PlaybackRecords, MessageNames) {
    EXPECT_STREQ(ae_message_name(AEM_FRAME), "AEM_FRAME");
    EXPECT_STREQ(ae_message_name(AEM_NO_MORE_VIDEO), "AEM_NO_MORE_VIDEO");
    // The bare numbers pin the code's value on the wire side of the enum, and show that a code
    // without a name gets a text, not null.
    EXPECT_STREQ(ae_message_name(29), "AEM_EVENT_NOTIFY");
    EXPECT_STREQ(ae_message_name(35), "unknown message");
}

// A task whose clock starts at 1000 ms on frame time zero 12:00:00.000.
AePace started_pace(int32_t rate) {
    // Clock time 1000 and frame_time_zero are the same moment; the tests count both elapsed time
    // and recorded time from there.
    AePace p;
    p.frame_time_zero = p.last_frame_time = NvrTime{43200000, 10, 2007};
    p.query_zero = 1000;
    p.last_sent_kind = 1;
    p.play_rate = rate;
    return p;
}

NvrTime after(int64_t ms) {
    NvrTime t{43200000, 10, 2007};
    UT_nvrtime_add_ms(t, ms);
    return t;
}

TEST(Pacing, FramesFallDueAtThePlayRate) {
    const NvrTime frame = after(2000);
    // Rates are percentages: 2000 ms of recording last 2000 * 100 / 200 = 1000 ms at rate 200 and
    // 4000 ms at 50. At exactly that moment the frame still waits; it goes out one millisecond
    // later.
    for (auto [rate, due_after] : {std::pair{100, 2000}, std::pair{200, 1000}, std::pair{50, 4000}}) {
        AePace p = started_pace(rate);
        EXPECT_EQ(ae_pace_video(p, 1000 + due_after, &frame, false), AE_PACE_WAIT) << rate;
        EXPECT_EQ(ae_pace_video(p, 1000 + due_after + 1, &frame, false), AE_PACE_SEND) << rate;
        EXPECT_EQ(p.last_frame_time, frame);
    }
    AePace mpeg4 = started_pace(100);
    EXPECT_EQ(ae_pace_video(mpeg4, 1000 + 1001, &frame, true), AE_PACE_SEND);  // a second early
}

// The time a frame falls due is the first at which the pacing sends it.
TEST(Pacing, DueTimeIsWhenThePacingSendsTheFrame) {
    const NvrTime frame = after(2000);
    // 2000 ms at rate 300 last 666.67 ms, so the due time and the pacing must round alike.
    for (auto [rate, mpeg4] : {std::pair{100, false}, std::pair{300, false}, std::pair{70, false},
                               std::pair{100, true}, std::pair{33, true}}) {
        AePace p = started_pace(rate);
        const int64_t due = ae_pace_due_at(p, frame, mpeg4);
        // Pacing writes to the record it is given, so the early try runs on a copy.
        AePace early = p;
        EXPECT_EQ(ae_pace_video(early, due - 1, &frame, mpeg4), AE_PACE_WAIT) << rate << mpeg4;
        EXPECT_EQ(ae_pace_video(p, due, &frame, mpeg4), AE_PACE_SEND) << rate << mpeg4;
    }
    // Rate 0 has no due time.
    EXPECT_EQ(ae_pace_due_at(started_pace(0), frame, false), INT64_MAX);
}

TEST(Pacing, MarkersAcrossAGap) {
    AePace p = started_pace(100);
    const NvrTime far = after(20000);  // 20 s of recorded time with nothing in it
    int markers = 0;
    for (int64_t now = 1000; now <= 1000 + 3000; now += 25) {
        if (ae_pace_video(p, now, &far, false) == AE_PACE_MARKER) ++markers;
    }
    // From 500 ms on, at most one marker per half second.
    EXPECT_GE(markers, 4);
    // Half-second marks from 500 to 3000 ms make six at most. The frame itself is not due until 20
    // s have passed.
    EXPECT_LE(markers, 6);
}

TEST(Pacing, PlayRateZeroHoldsStill) {
    AePace p = started_pace(0);
    p.no_more_video = true;
    const NvrTime frame = after(0);
    const NvrTime later = after(40);
    // One frame is due at the start and the other 40 ms later, yet neither goes out in 99 s, nor
    // does running out of video change the answer.
    for (int64_t now = 1000; now < 100000; now += 250) {
        EXPECT_EQ(ae_pace_video(p, now, &later, false), AE_PACE_WAIT);
        EXPECT_EQ(ae_pace_video(p, now, &frame, false), AE_PACE_WAIT);
        EXPECT_EQ(ae_pace_video(p, now, nullptr, false), AE_PACE_WAIT);
    }
    EXPECT_EQ(ae_play_position(p, 100000), p.frame_time_zero);
}

TEST(Pacing, PlayPosition) {
    AePace p = started_pace(200);
    p.direction = -1;
    // 1000 ms elapsed at rate 200 cover 2000 ms of recording, backward.
    EXPECT_EQ(ae_play_position(p, 2000), after(-2000));
    // The pause time replaces the current one: (1500 - 1000) * 2 = 1000 ms back, not 8000.
    EXPECT_EQ(ae_play_position(p, 5000, 1500), after(-1000));  // paused at 1500
}

}  // namespace
