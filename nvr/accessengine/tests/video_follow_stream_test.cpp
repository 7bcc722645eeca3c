// A real-time video task that plays a recording up to its end while the
// recording engine goes on appending to it, over a loopback FastCGI client
// with the stream's clock in the test's hand: the frames appended after the
// task's reader went to sleep reach the client, each once, in order, with
// their bytes, through more than one wake of the reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ae_engine_threads.h"
#include "ae_recording_fixture.h"
#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/nvrtime.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kVideoFollowStart = 1765620000;  // 2025-12-13 10:00:00 UTC
constexpr uint64_t kVideoFollowCamera = 0x0a0000010000002full;
constexpr int kVideoFollowGapMs = 40;

std::string follow_be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
uint32_t follow_read_be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

NvrTime follow_frame_time(int i) {
    NvrTime t = aetest::utc(kVideoFollowStart);
    UT_nvrtime_add_ms(t, int64_t(i) * kVideoFollowGapMs);
    return t;
}
// The time of a frame packet as it goes out: a frame's unique mark in the stream.
std::string follow_time_bytes(const NvrTime& t) {
    return follow_be32(uint32_t(t.ms)) + follow_be32(uint32_t(t.day) << 16 | uint32_t(t.year));
}

struct FollowFrame {
    std::string time;  // ms, day and year as sent
    std::string data;
};

// The frame packets of task 1 after the response headers; false when the
// packets do not line up.
bool follow_frames(const std::string& out, std::vector<FollowFrame>& frames) {
    frames.clear();
    size_t at = out.find("\r\n\r\n");
    if (at == std::string::npos) return true;
    for (at += 4; at + 13 <= out.size();) {
        const uint32_t length = follow_read_be32(out, at + 8);
        if (at + 13 + length > out.size()) break;  // still on its way
        if (uint8_t(out[at + 12]) == 1) {
            if (length < 12 || follow_read_be32(out, at) != 1u) return false;
            frames.push_back({out.substr(at + 13, 8), out.substr(at + 25, length - 12)});
        }
        at += 13 + length;
    }
    return true;
}

class VideoFollowStream : public platform::testing::TempDirTest {
  protected:
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(aetest::open_engine_log(tmp_.path()));
        ae_set_reader(AEM_READY_VIDEO, ae_reader_start);
        engine_.ctx.clock = &clock_;
        ASSERT_NO_FATAL_FAILURE(engine_.start());
    }
    void TearDown() override {
        engine_.stop();
        ae_set_reader(AEM_READY_VIDEO, ae_reader_empty_start);
        (void)AEFS_stop();
        log_shutdown();
        platform::testing::TempDirTest::TearDown();
    }

    void send(FcgiTestClient& c, const std::string& query) {
        EXPECT_TRUE(c.send_request({{"REQUEST_URI", "/pelorin-nvr/control.fcgi?" + query},
                                    {"REMOTE_USER", "alice"},
                                    {"HTTP_ZD90_CLIENT", "Viewer"},
                                    {"HTTP_ZD90_CLIENT_VERSION", "2.0"},
                                    {"HTTP_ZD90_VAP_VERSION", "1.0"}}));
    }
    std::string body_of(const std::string& query) {
        FcgiTestClient c(engine_.listener->port());
        send(c, query);
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? out : out.substr(end + 4);
    }
    // How often the log holds `text` so far.
    size_t log_count(const std::string& text) {
        const std::string log = platform::testing::read_text(tmp_.path() / "retrievaldaemon_log_0.txt");
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool wait_log_count(const std::string& text, size_t count, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (log_count(text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    platform::clock::FakeClock clock_;
    aetest::DazRoot root_;
    aetest::EngineThreads engine_;
};

TEST_F(VideoFollowStream, FramesAppendedWhileTheReaderSleepsArriveOnceInOrder) {
    const auto js = aetest::jpeg_frames();
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kVideoFollowCamera, kVideoFollowStart));
    int written = 0;
    const auto append = [&](int n) {
        for (int i = 0; i < n; ++i, ++written)
            ASSERT_TRUE(w.add(uint64_t(written) * kVideoFollowGapMs, js[size_t(written) % 3]));
        ASSERT_TRUE(w.flush());
    };
    ASSERT_NO_FATAL_FAILURE(append(10));
    ASSERT_EQ(AEFS_init({root_.video()}), 1);

    ASSERT_EQ(body_of("command=setup").substr(0, 15), "Reply: 200 OK\r\n");
    FcgiTestClient data(engine_.listener->port());
    send(data, "command=data&connection_id=2&command_id=1");
    std::string out;
    ASSERT_FALSE(data.read_stdout(out, std::string("\0\0\0\2", 4)));  // the start packet
    ASSERT_EQ(body_of("command=video&connection_id=1&camera_id=0a0000010000002f&client_id=5"
                      "&time_range=20251213_100000")
                  .substr(0, 15),
              "Reply: 200 OK\r\n");

    // The task's clock starts with the first frame the stream holds, and
    // the first frame is due a millisecond later: the clock moves a
    // millisecond at a time until it has gone out (fewer steps than would
    // make the second one due with it).
    const std::string first = follow_time_bytes(follow_frame_time(0));
    for (int step = 0; step + 1 < kVideoFollowGapMs && out.find(first) == std::string::npos; ++step) {
        clock_.advance(1ms);
        (void)data.read_stdout(out, first, 1s);
    }
    ASSERT_NE(out.find(first), std::string::npos) << "the first frame never came";
    // Plays on, one frame falling due per step of the stream's clock, so no
    // frame is ever late (a real-time task sends only the newest of the frames
    // due together), until the client holds every frame written so far. Each
    // step waits for its frame however long the reader takes to wake.
    int played = 1;
    const auto play_all = [&] {
        for (; played < written; ++played) {
            clock_.advance(std::chrono::milliseconds(kVideoFollowGapMs));
            (void)data.read_stdout(out, follow_time_bytes(follow_frame_time(played)), 30s);
            ASSERT_NE(out.find(follow_time_bytes(follow_frame_time(played))), std::string::npos)
                << "frame " << played << " of " << written << " never came; log:\n"
                << platform::testing::read_text(tmp_.path() / "retrievaldaemon_log_0.txt");
        }
    };
    // The reader reaches the end, sleeps, and wakes for each growth: the
    // first bigger than the batch a wake reads on its own, so the stream must
    // ask for the rest; the second after a fetch the sleeping reader answered
    // with "no more video".
    const std::string asleep = "has been put to sleep";
    const std::string resumed = "Reader resuming in task time";
    const int growth[] = {25, 13};
    size_t sleeps = 0;
    ASSERT_NO_FATAL_FAILURE(play_all());
    for (const int n : growth) {
        ASSERT_TRUE(wait_log_count(asleep, ++sleeps, 30s)) << "the reader never slept at frame " << written;
        ASSERT_NO_FATAL_FAILURE(append(n));
        // The clock stands still until the reader has woken and taken the play
        // position, so that the position is still before the new frames (a
        // woken reader goes on from the play position: a frame already behind
        // it would never be shown by a real-time task anyway).
        ASSERT_TRUE(wait_log_count(resumed, sleeps, 30s)) << "the reader never woke at frame " << written;
        ASSERT_NO_FATAL_FAILURE(play_all());
    }

    // The whole stream, to its close: a frame sent twice would show up after the last.
    EXPECT_EQ(body_of("command=shutdown&connection_id=1"), "Reply: 200 OK\r\n");
    EXPECT_TRUE(data.read_stdout(out));
    std::vector<FollowFrame> frames;
    ASSERT_TRUE(follow_frames(out, frames));
    ASSERT_EQ(frames.size(), size_t(written));
    for (int i = 0; i < written; ++i) {
        EXPECT_EQ(frames[size_t(i)].time, follow_time_bytes(follow_frame_time(i))) << i;
        const auto want = aetest::stored_jpeg(js[size_t(i) % 3]);
        EXPECT_EQ(frames[size_t(i)].data, std::string(want.begin(), want.end())) << i;
    }
}

}  // namespace
