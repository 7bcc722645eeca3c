// An open-ended real-time audio stream over a loopback FastCGI client while
// the recording's clip is written in steps: every sample reaches the client
// once, in order, under one time record (no block was dropped or repeated).
// A request from before the recording gets the recorded sound at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ae_engine_threads.h"
#include "ae_recording_fixture.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_stream.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/recording_names.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "platform/clock/clock.h"

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kStreamCamera = 0x0a0000010000002eull;
constexpr int64_t kStreamStart = 1765620000;  // 2025-12-13 10:00:00 UTC

uint32_t sample_fourcc(const char* s) {
    uint32_t v = 0;
    std::memcpy(&v, s, 4);
    return v;
}

// What the client received after the stream's text header block: the
// samples of the blocks in order, and how many time records and end records.
struct AudioBody {
    std::string samples;
    int time_records = 0;
    int ends = 0;
    bool malformed = false;
};

AudioBody parse(const std::string& out) {
    AudioBody b;
    // The response headers, then the stream's own header block.
    size_t at = out.find("\r\n\r\n");
    if (at != std::string::npos) at = out.find("\r\n\r\n", at + 4);
    if (at == std::string::npos) return b;
    at += 4;
    const std::string end(kAeAudioEnd, AE_AUDIO_END_SIZE);
    const std::string keepalive(kAeAudioKeepalive, AE_AUDIO_KEEPALIVE_SIZE);
    while (at < out.size()) {
        if (out.compare(at, 3, "2\r\n") == 0 && at + AE_AUDIO_TIME_WIRE <= out.size()) {
            ++b.time_records;
            at += AE_AUDIO_TIME_WIRE;
        } else if (out.compare(at, 4, "56\r\n") == 0 && at + AE_AUDIO_BLOCK_WIRE <= out.size()) {
            b.samples += out.substr(at + 10, AE_AUDIO_BLOCK_SAMPLES);
            at += AE_AUDIO_BLOCK_WIRE;
        } else if (out.compare(at, end.size(), end) == 0) {
            ++b.ends;
            at += end.size();
        } else if (out.compare(at, keepalive.size(), keepalive) == 0) {
            at += keepalive.size();
        } else if (out.size() - at < AE_AUDIO_BLOCK_WIRE) {
            break;  // a record still on its way
        } else {
            b.malformed = true;
            break;
        }
    }
    return b;
}

class AudioFollowStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ae_set_reader(AEM_READY_AUDIO, ae_audio_reader_start);
        engine_.ctx.clock = clock_;
        ASSERT_NO_FATAL_FAILURE(engine_.start());
    }
    void TearDown() override {
        engine_.stop();
        ae_set_reader(AEM_READY_AUDIO, ae_reader_empty_start);
        (void)AEFS_stop();
    }

    aetest::DazRoot root_;
    platform::clock::Clock* clock_ = nullptr;  // the stream's clock (null: the system's), set before SetUp
    aetest::EngineThreads engine_;
    std::unique_ptr<NvrFcgiListener>& listener_ = engine_.listener;
};

TEST_F(AudioFollowStream, EverySampleOfAGrowingClipArrivesOnce) {
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kStreamCamera, kStreamStart));
    ASSERT_TRUE(w.add(0, aetest::jpeg_frames()[0]));
    ASSERT_TRUE(w.flush());
    const std::string clip_path = rn_sibling(w.index_path(), RnKind::Audio);
    const std::u16string wide(clip_path.begin(), clip_path.end());
    struct Closer {
        void operator()(VF_FILE* f) const { (void)VF_Close(f); }
    };
    std::unique_ptr<VF_FILE, Closer> owned(VF_Create(wide.c_str()));
    VF_FILE* clip = owned.get();
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(VF_AddTrack(clip, sample_fourcc("soun"), 8000, 100000), 1);
    ASSERT_EQ(VF_AddTrack(clip, sample_fourcc("text"), 0, 4), 2);
    const std::string caption = ": Sat Dec 13 2025  10:00:00.000 ";
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, caption.data(), uint32_t(caption.size())), 1);
    std::string sent;
    // Steps of 80-sample multiples, so that every record fills whole blocks.
    // Random samples: the last block's bytes show up nowhere before it.
    std::mt19937 random(12345);
    auto add = [&](size_t n) {
        std::string s(n, '\0');
        for (char& x : s) x = char(random() & 0xFF);
        const uint32_t ms = uint32_t(sent.size() / 8);
        sent += s;
        ASSERT_GE(VF_AddSample_MuLaw(clip, 1, 16, ms, 0, 8000, 1, s.data(), uint32_t(n)), 0);
        ASSERT_GE(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0), 0);
        ASSERT_EQ(VF_Flush(clip), 1);
    };
    add(1600);  // 200 ms
    ASSERT_EQ(AEFS_init({root_.video()}), 1);

    FcgiTestClient c(listener_->port());
    ASSERT_TRUE(c.send_request({{"REQUEST_URI", "/pelorin-nvr/control.fcgi?command=audio&camera_id=0a0000010000002e"
                                                "&client_id=5&time_range=20251213_100000"},
                                {"REMOTE_USER", "alice"},
                                {"HTTP_ZD90_CLIENT", "Viewer"},
                                {"HTTP_ZD90_CLIENT_VERSION", "2.0"},
                                {"HTTP_ZD90_VAP_VERSION", "1.0"}}));
    std::string out;
    // Reads until the client holds every sample sent so far (the needle, from
    // the last block sent, ends each read once it shows up).
    auto receive_all = [&] {
        const std::string needle = sent.substr(sent.size() - 40, 8);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (parse(out).samples.size() < sent.size() && std::chrono::steady_clock::now() < deadline)
            (void)c.read_stdout(out, needle, 30s);
    };
    receive_all();
    ASSERT_EQ(parse(out).samples, sent);
    // The clip grows in steps while the stream runs, never faster than real
    // time (as a camera's audio does), so each record is due when it comes.
    for (int step = 0; step < 6; ++step) {
        std::this_thread::sleep_for(100ms);
        add(size_t(80 * (3 + step)));
        receive_all();
        const AudioBody b = parse(out);
        ASSERT_FALSE(b.malformed);
        ASSERT_EQ(b.samples.size(), sent.size()) << "step " << step;
    }
    const AudioBody b = parse(out);
    EXPECT_EQ(b.samples, sent);
    EXPECT_EQ(b.time_records, 1);  // blocks in one run: nothing dropped, nothing repeated
    EXPECT_EQ(b.ends, 0);          // still open
    EXPECT_EQ(VF_Close(owned.release()), 1);
    c.close();
}

// The stream's clock held still: only what is due at the stream's start can
// go out. The request asks from 3 s before the recording began; the sound
// recorded from the recording's start is due at once (the clock starts with
// the first recorded audio, at its time), not after 3 s of real time.
class AudioStreamStillClock : public AudioFollowStream {
  protected:
    void SetUp() override {
        clock_ = &still_;
        AudioFollowStream::SetUp();
    }
    platform::clock::FakeClock still_;
};

TEST_F(AudioStreamStillClock, SoundRecordedAfterTheAskedStartGoesOutAtOnce) {
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kStreamCamera, kStreamStart));
    ASSERT_TRUE(w.add(0, aetest::jpeg_frames()[0]));
    const std::string index = w.finish();
    ASSERT_FALSE(index.empty());
    std::string samples(800, '\0');  // 100 ms
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = char(i * 37 + 11);
    ASSERT_TRUE(aetest::write_clip(index, kStreamStart, 0, std::vector<uint8_t>(samples.begin(), samples.end())));
    ASSERT_EQ(AEFS_init({root_.video()}), 1);

    FcgiTestClient c(listener_->port());
    // 09:59:57, open-ended and real time: it follows the recording.
    ASSERT_TRUE(c.send_request({{"REQUEST_URI", "/pelorin-nvr/control.fcgi?command=audio&camera_id=0a0000010000002e"
                                                "&client_id=5&time_range=20251213_095957"},
                                {"REMOTE_USER", "alice"},
                                {"HTTP_ZD90_CLIENT", "Viewer"},
                                {"HTTP_ZD90_CLIENT_VERSION", "2.0"},
                                {"HTTP_ZD90_VAP_VERSION", "1.0"}}));
    std::string out;
    // The first block's samples: they arrive only if they were due at once.
    (void)c.read_stdout(out, samples.substr(0, 40), 30s);
    const AudioBody b = parse(out);
    ASSERT_FALSE(b.malformed);
    ASSERT_GE(b.samples.size(), size_t(AE_AUDIO_BLOCK_SAMPLES)) << "no sound while the clock stood still";
    EXPECT_EQ(b.samples, samples.substr(0, b.samples.size()));
    EXPECT_EQ(b.time_records, 1);
    c.close();
}

}  // namespace
