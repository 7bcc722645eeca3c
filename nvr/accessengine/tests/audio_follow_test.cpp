// Audio reader of an open-ended real-time task while the recording is still
// being written: it waits at the end of what was flushed, goes on with what
// the clip gains, follows the set to its final name and on into the next
// recording, every sample once and in order; which other tasks wait too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "ae_recording_fixture.h"
#include "reader_harness.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/malloc_ptr.h"
#include "nvr/lib/support/recording_names.h"

namespace {

using aetest::RecordingWriter;
using aetest::utc;
using namespace std::chrono_literals;

constexpr uint64_t kFollowCamera = 0x0a0000010000002bull;
constexpr const char* kFollowCameraText = "0a0000010000002b";
constexpr int64_t kFollowStart = 1765620000;  // 2025-12-13 10:00:00 UTC
constexpr uint32_t kFollowTask = 9;

uint32_t fourcc(const char* s) {
    uint32_t v = 0;
    std::memcpy(&v, s, 4);
    return v;
}

// A clip beside a recording, written in steps as the recording engine does:
// every step's samples are written out and flushed.
class GrowingClip {
  public:
    bool create(const std::string& index_path, int64_t start_seconds) {
        path_ = rn_sibling(index_path, RnKind::Audio);
        const std::u16string wide(path_.begin(), path_.end());
        clip_ = VF_Create(wide.c_str());
        if (!clip_ || VF_AddTrack(clip_, fourcc("soun"), 8000, 100000) != 1 ||
            VF_AddTrack(clip_, fourcc("text"), 0, 4) != 2)
            return false;
        const time_t t = time_t(start_seconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[32];
        std::strftime(date, sizeof date, "%a %b %e %Y  %H:%M:%S", &tm);
        const std::string caption = std::string(": ") + date + ".000 ";
        return VF_AddSample_Text(clip_, 2, 16, 0, 0, caption.data(), uint32_t(caption.size())) == 1 &&
               VF_Flush(clip_) == 1;
    }
    bool add(const std::vector<uint8_t>& samples) {
        const uint64_t ms = written_ / 8;
        written_ += samples.size();
        return VF_AddSample_MuLaw(clip_, 1, 16, uint32_t(ms), 0, 8000, 1, samples.data(),
                                  uint32_t(samples.size())) >= 0 &&
               VF_AddSample_MuLaw(clip_, 1, 16, 0, 0, 8000, 1, nullptr, 0) >= 0 && VF_Flush(clip_) == 1;
    }
    bool close() {
        const bool ok = VF_Close(clip_) == 1;
        clip_ = nullptr;
        return ok;
    }
    ~GrowingClip() {
        if (clip_) (void)VF_Close(clip_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    VF_FILE* clip_ = nullptr;
    size_t written_ = 0;
};

std::vector<uint8_t> samples(size_t n, uint8_t seed) {
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(seed + i * 13 + i / 97);
    return s;
}

// The stream's side of an audio reader.
struct AudioReaderHarness : aetest::ReaderHarness {
    explicit AudioReaderHarness(const AeTask& task) : ReaderHarness(task, ae_audio_reader_start) {}
    void fetch() { ReaderHarness::fetch(5); }
};

AeTask audio_task(const NvrTime& start, const NvrTime& end, uint32_t transfer) {
    AeTask t{};
    std::strncpy(t.camera_id, kFollowCameraText, sizeof t.camera_id - 1);
    t.play_rate = 100;
    t.transfer = transfer;
    t.start = start;
    t.end = end;
    t.direction = 1;
    t.task_id = kFollowTask;
    t.type = AE_TASK_AUDIO;
    return t;
}

class AudioFollow : public ::testing::Test {
  protected:
    void TearDown() override { (void)AEFS_stop(); }

    // Takes the answer to the fetch outstanding, checking that the record
    // starts where the previous one ended (no sample twice, none left out);
    // `false` on the end record or when nothing comes in time.
    bool take_record(AudioReaderHarness& r) {
        const MqMessage m = r.next(30s);
        if (m.code != AEM_AUDIO || m.size < AE_AUDIO_HEAD) {
            ADD_FAILURE() << "message " << m.code << " after " << got_.size() << " bytes";
            return false;
        }
        const auto* a = static_cast<const AeAudio*>(m.data);
        if (a->length == 0) {
            ADD_FAILURE() << "the audio ended after " << got_.size() << " bytes";
            return false;
        }
        EXPECT_EQ(a->task_id, kFollowTask);
        if (!UT_nvrtime_is_zero(expected_time_)) {
            EXPECT_EQ(a->time, expected_time_) << got_.size();
        }
        expected_time_ = a->time;
        UT_nvrtime_add_ms(expected_time_, int64_t(a->length) / 8);
        const auto* bytes = reinterpret_cast<const uint8_t*>(a) + AE_AUDIO_HEAD;
        got_.insert(got_.end(), bytes, bytes + a->length);
        return true;
    }
    // Fetches until `want` more sample bytes arrived, each record checked as
    // by take_record.
    bool receive(AudioReaderHarness& r, size_t want) {
        const size_t goal = got_.size() + want;
        while (got_.size() < goal) {
            r.fetch();
            if (!take_record(r)) return false;
        }
        return got_.size() == goal;
    }

    aetest::DazRoot root_;
    // A set being written from `start` seconds: its first frame and an
    // empty sound clip beside it.
    [[nodiscard]] bool begin_set(RecordingWriter& w, GrowingClip& clip, int64_t start, size_t frame) {
        return w.create(root_.video(), kFollowCamera, start) && w.add(0, js_[frame]) && w.flush() &&
               clip.create(w.index_path(), start);
    }
    // The set closed with its final names, its clip renamed with it.
    [[nodiscard]] bool finish_set(RecordingWriter& w, GrowingClip& clip) {
        if (!clip.close()) return false;
        const std::string index = w.finish();
        if (index.empty()) return false;
        std::filesystem::rename(clip.path(), rn_sibling(index, RnKind::Audio));
        return true;
    }

    std::vector<std::vector<uint8_t>> js_ = aetest::jpeg_frames();
    std::vector<uint8_t> got_;
    NvrTime expected_time_{};
};

TEST_F(AudioFollow, OpenEndedRealTimeAudioFollowsTheRecordingAsItIsWritten) {
    RecordingWriter w;
    GrowingClip clip;
    ASSERT_TRUE(begin_set(w, clip, kFollowStart, 0));
    std::vector<uint8_t> sent = samples(800, 1);  // 100 ms
    ASSERT_TRUE(clip.add(sent));
    ASSERT_EQ(AEFS_init({root_.video()}), 1);

    AudioReaderHarness r(audio_task(utc(kFollowStart), NvrTime{}, 0));
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(receive(r, 800));
    // At the end of what was flushed the fetch stays open: no end record.
    r.fetch();
    EXPECT_EQ(r.next(1500ms).code, AEM_NO_TYPE);

    // The clip grows in steps while the task waits and reads.
    for (int step = 0; step < 4; ++step) {
        const auto more = samples(400 + 240 * size_t(step), uint8_t(40 + step));
        ASSERT_TRUE(clip.add(more));
        sent.insert(sent.end(), more.begin(), more.end());
        if (step == 0) {
            // The fetch left open above is answered by the growth.
            ASSERT_TRUE(take_record(r));
        }
        ASSERT_TRUE(receive(r, sent.size() - got_.size()));
    }

    // The set is closed with its final names and the next one begins 2 s
    // later: the task goes on from the new recording's clip.
    const auto last = samples(160, 99);
    ASSERT_TRUE(clip.add(last));
    sent.insert(sent.end(), last.begin(), last.end());
    ASSERT_TRUE(finish_set(w, clip));
    RecordingWriter w2;
    GrowingClip clip2;
    ASSERT_TRUE(begin_set(w2, clip2, kFollowStart + 2, 1));
    const auto next = samples(960, 7);
    ASSERT_TRUE(clip2.add(next));
    ASSERT_TRUE(receive(r, sent.size() - got_.size()));
    EXPECT_EQ(got_, sent);
    // The new recording's audio starts at its own time.
    expected_time_ = utc(kFollowStart + 2);
    ASSERT_TRUE(receive(r, next.size()));
    sent.insert(sent.end(), next.begin(), next.end());
    EXPECT_EQ(got_, sent);
    EXPECT_TRUE(r.end());
}

// Which other tasks wait at the end of what was flushed: those that read a
// clip still being written, until their position passes their end (a range
// recorded but not yet flushed is not cut short); at the end of a finished
// recording they end with what is there.
struct WaitCase {
    const char* name;
    int64_t end_ms;  // after the start; 0: open
    uint32_t transfer;
    bool finished;  // the set closed under its final names
    bool waits;
};

// A task with an end that read the set being written goes on into the next
// recording when the set is closed, up to its end.
TEST_F(AudioFollow, ATaskWithAnEndGoesOnIntoTheNextRecording) {
    RecordingWriter w;
    GrowingClip clip;
    ASSERT_TRUE(begin_set(w, clip, kFollowStart, 0));
    const auto first = samples(800, 5);
    ASSERT_TRUE(clip.add(first));
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    NvrTime end = utc(kFollowStart + 2);
    UT_nvrtime_add_ms(end, 100);
    AudioReaderHarness r(audio_task(utc(kFollowStart), end, 0));
    ASSERT_TRUE(receive(r, first.size()));
    ASSERT_TRUE(finish_set(w, clip));
    RecordingWriter w2;
    GrowingClip clip2;
    ASSERT_TRUE(begin_set(w2, clip2, kFollowStart + 2, 1));
    const auto next = samples(1600, 9);  // 200 ms, of which 100 ms lie in the range
    ASSERT_TRUE(clip2.add(next));
    expected_time_ = utc(kFollowStart + 2);
    ASSERT_TRUE(receive(r, 800));
    EXPECT_EQ(std::vector<uint8_t>(got_.begin() + 800, got_.end()),
              std::vector<uint8_t>(next.begin(), next.begin() + 800));
    r.fetch();
    const MqMessage last = r.next(30s);
    ASSERT_EQ(last.code, AEM_AUDIO);
    EXPECT_EQ(static_cast<const AeAudio*>(last.data)->length, 0u);
    EXPECT_TRUE(r.end());
}

// An extraction "to the end of time" of a recording being written: once the
// camera stops recording (its set finished, no new one), the task ends with
// everything the recording holds instead of waiting for ever.
TEST_F(AudioFollow, AnOpenTransferEndsWhenTheCameraStopsRecording) {
    RecordingWriter w;
    GrowingClip clip;
    ASSERT_TRUE(begin_set(w, clip, kFollowStart, 0));
    std::vector<uint8_t> sent = samples(1200, 4);
    ASSERT_TRUE(clip.add(sent));
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    AudioReaderHarness r(audio_task(utc(kFollowStart), utc(kFollowStart + 100000000), 1));
    ASSERT_TRUE(receive(r, sent.size()));
    const auto more = samples(800, 6);
    ASSERT_TRUE(clip.add(more));
    sent.insert(sent.end(), more.begin(), more.end());
    ASSERT_TRUE(finish_set(w, clip));
    ASSERT_TRUE(receive(r, more.size()));
    EXPECT_EQ(got_, sent);
    r.fetch();
    const MqMessage last = r.next(60s);
    ASSERT_EQ(last.code, AEM_AUDIO);
    EXPECT_EQ(static_cast<const AeAudio*>(last.data)->length, 0u);
    EXPECT_TRUE(r.end());
}

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioWait : public AudioFollow, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(AudioWait, AtTheEndOfTheFlushedSound) {
    const WaitCase& c = GetParam();
    RecordingWriter w;
    GrowingClip clip;
    ASSERT_TRUE(begin_set(w, clip, kFollowStart, 0));
    std::vector<uint8_t> sent = samples(1200, 3);  // 150 ms
    ASSERT_TRUE(clip.add(sent));
    if (c.finished) {
        ASSERT_TRUE(finish_set(w, clip));
    }
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    NvrTime end{};
    if (c.end_ms) {
        end = utc(kFollowStart);
        UT_nvrtime_add_ms(end, c.end_ms);
    }
    AudioReaderHarness r(audio_task(utc(kFollowStart), end, c.transfer));
    ASSERT_TRUE(receive(r, sent.size()));
    r.fetch();
    if (!c.waits) {
        const MqMessage m = r.next(30s);
        ASSERT_EQ(m.code, AEM_AUDIO);
        EXPECT_EQ(static_cast<const AeAudio*>(m.data)->length, 0u);
        EXPECT_EQ(got_, sent);
        EXPECT_TRUE(r.end());
        return;
    }
    EXPECT_EQ(r.next(1500ms).code, AEM_NO_TYPE);
    // 600 ms more: the fetch left open is answered, the rest follows.
    const auto more = samples(4800, 77);
    ASSERT_TRUE(clip.add(more));
    sent.insert(sent.end(), more.begin(), more.end());
    const size_t want = c.end_ms ? size_t(c.end_ms) * 8 : sent.size();
    ASSERT_TRUE(take_record(r));
    ASSERT_TRUE(receive(r, want - got_.size()));
    EXPECT_EQ(got_, std::vector<uint8_t>(sent.begin(), sent.begin() + ptrdiff_t(want)));
    if (c.end_ms) {
        // Past its end a bounded task ends.
        r.fetch();
        const MqMessage last = r.next(30s);
        ASSERT_EQ(last.code, AEM_AUDIO);
        EXPECT_EQ(static_cast<const AeAudio*>(last.data)->length, 0u);
        EXPECT_TRUE(r.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, AudioWait,
    ::testing::Values(WaitCase{"RealTimeWithAnEnd", 500, 0, false, true},
                      WaitCase{"TransferWithAnEndWhileWritten", 500, 1, false, true},
                      WaitCase{"OpenTransferWhileWritten", 0, 1, false, true},
                      WaitCase{"TransferWithAnEndOfAFinishedRecording", 500, 1, true, false},
                      WaitCase{"RealTimeWithAnEndOfAFinishedRecording", 500, 0, true, false}),
    [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

}  // namespace
