// Reader thread of a video task, driven through its queue as a stream drives
// it: frames of two files in order across the boundary, sleep at the end and
// wake when the recording grows, transfer tasks without recordings, and the
// end that always reaches the stream and the master reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "ae_recording_fixture.h"
#include "reader_harness.h"
#include "hnvmp4.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/support/malloc_ptr.h"
#include "nvr/lib/support/recording_names.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

namespace {

using aetest::ReaderHarness;
using aetest::RecordingWriter;
using aetest::stored_jpeg;
using aetest::utc;

constexpr uint64_t kReaderCamera = 0x0a0000010000002aull;
constexpr const char* kReaderCameraText = "0a0000010000002a";
constexpr int64_t kReaderStart = 1765620000;  // 2025-12-13 10:00:00 UTC
constexpr uint32_t kReaderTask = 7;


AeTask video_task(const NvrTime& start, const NvrTime& end, uint32_t transfer = 0) {
    AeTask t{};
    std::strncpy(t.camera_id, kReaderCameraText, sizeof t.camera_id - 1);
    t.frame_rate = 0;
    t.play_rate = 100;
    t.transfer = transfer;
    t.start = start;
    t.end = end;
    t.direction = 1;
    t.task_id = kReaderTask;
    t.type = AE_TASK_VIDEO;
    return t;
}

NvrTime frame_time(int i) {
    NvrTime t = utc(kReaderStart);
    UT_nvrtime_add_ms(t, int64_t(i) * 40);
    return t;
}

class AeReader : public ::testing::Test {
  protected:
    void TearDown() override { (void)AEFS_stop(); }
    // Two finished files, known to the file list: frames 0..49 and 50..99,
    // 40 ms apart throughout.
    void record_two_files() {
        for (int part = 0; part < 2; ++part) {
            RecordingWriter w;
            ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart + part * 2));
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[(part * 50 + i) % 3]));
            ASSERT_FALSE(w.finish().empty());
        }
        ASSERT_EQ(AEFS_init({root_.video()}), 1);
    }
    // Frames 0..n-1 in order, each at its time with the bytes written for it.
    void expect_written_frames(const std::vector<const AEF_Frame*>& all) const {
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i]->time, frame_time(int(i))) << i;
            const auto want = stored_jpeg(js_[i % 3]);
            ASSERT_EQ(all[i]->length, want.size()) << i;
            EXPECT_EQ(std::memcmp(aef_frame_data(all[i]), want.data(), want.size()), 0) << i;
        }
    }
    aetest::DazRoot root_;
    std::vector<std::vector<uint8_t>> js_ = aetest::jpeg_frames();
};

TEST_F(AeReader, FramesOfTwoFilesInOrderThenSleep) {
    ASSERT_NO_FATAL_FAILURE(record_two_files());
    ReaderHarness r(video_task(frame_time(0), frame_time(1000)));
    ASSERT_TRUE(r.started());
    std::vector<const AEF_Frame*> all;
    uint32_t other = AEM_NO_TYPE;
    while (other == AEM_NO_TYPE && all.size() < 200) {
        r.fetch(10);
        const auto batch = r.frames(&other);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(other, AEM_NO_MORE_VIDEO);
    ASSERT_EQ(all.size(), 100u);
    for (const AEF_Frame* f : all) EXPECT_EQ(f->task_id, kReaderTask);
    ASSERT_NO_FATAL_FAILURE(expect_written_frames(all));
    // Asleep: a fetch is answered with no more video.
    r.fetch(10);
    EXPECT_EQ(r.next().code, AEM_NO_MORE_VIDEO);
    EXPECT_TRUE(r.end());
}

TEST_F(AeReader, RangeEndStopsTheTaskAndStartPositionsIt) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_FALSE(w.finish().empty());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    // Frames 10..20 (the end is inclusive), as a transfer: then no frame.
    ReaderHarness r(video_task(frame_time(10), frame_time(20), 1));
    std::vector<const AEF_Frame*> all;
    uint32_t other = AEM_NO_TYPE;
    while (other == AEM_NO_TYPE && all.size() < 100) {
        r.fetch(4);
        const auto batch = r.frames(&other);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(other, AEM_NO_FRAME);
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all.front()->time, frame_time(10));
    EXPECT_EQ(all.back()->time, frame_time(20));
    EXPECT_EQ(all.back()->remaining, 1u);
    EXPECT_TRUE(r.end());
}

// Frames go to the stream as they are read, not when the whole batch is: the
// next set's index is a FIFO, whose open blocks the reader until the test
// opens its other end, so the first set's frame can only arrive before it
// when the reader passed it on before going on with the batch.
TEST_F(AeReader, FirstFramesOfABatchGoOutBeforeTheRestIsRead) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i]));
    ASSERT_FALSE(w.finish().empty());
    const std::string blocking =
        rn_final_name(RnKind::Index, root_.video(), rn_final_stem(kReaderCamera, kReaderStart + 2, kReaderStart + 3));
    ASSERT_EQ(::mkfifo(blocking.c_str(), 0600), 0);
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(frame_time(0), frame_time(1000), 1));
    r.fetch(20);
    const MqMessage first = r.next();
    // The reader now waits in the FIFO's open (or reaches it): let it go on,
    // whatever came, so that the test ends either way.
    const int fd = ::open(blocking.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(first.code, uint32_t(AEM_FRAME));
    EXPECT_EQ(static_cast<const AEF_Frame*>(first.data)->time, frame_time(0));
    // The second frame, the last of the batch, once the unreadable set was passed over.
    uint32_t other = AEM_NO_TYPE;
    const auto rest = r.frames(&other);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]->time, frame_time(1));
    EXPECT_EQ(rest[0]->remaining, 1u);
    EXPECT_EQ(r.next().code, uint32_t(AEM_NO_FRAME));
    EXPECT_TRUE(r.end());
}

TEST_F(AeReader, TransferWithoutRecordingsHasNoFrame) {
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(frame_time(0), frame_time(100), 1));
    EXPECT_EQ(r.next().code, AEM_NO_FRAME);
    EXPECT_TRUE(r.end());
}

// The recording engine goes on writing the standby file the task reached the
// end of: the sleeping reader wakes, asks where playback stands, and goes on
// from there with a batch of ten.
TEST_F(AeReader, SleepingReaderWakesWhenTheRecordingGrows) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(frame_time(0), NvrTime{}));  // open-ended
    uint32_t other = AEM_NO_TYPE;
    r.fetch(20);
    EXPECT_EQ(r.frames(&other).size(), 10u);
    if (other == AEM_NO_TYPE) other = r.next().code;
    EXPECT_EQ(other, AEM_NO_MORE_VIDEO);
    for (int i = 10; i < 30; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    const auto asked = std::chrono::steady_clock::now();
    MqMessage m = r.next(AE_READER_WAKE * 3);
    ASSERT_EQ(m.code, AEM_TASK_TIME);
    // Within the wake-up interval (and some slack for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, AE_READER_WAKE * 2);
    const NvrTime position = frame_time(10);
    r.post_copy(AEM_TASK_TIME, &position, sizeof position);
    const auto frames = r.frames(&other);
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]->time, frame_time(int(10 + i)));
    EXPECT_TRUE(r.end());
}


// An open-ended transfer (no end time) reads to the end of the recording,
// sleeps, and when the file grows goes on right after the last frame it
// delivered: without asking for a play position, none twice, none left out.
TEST_F(AeReader, OpenEndedTransferFollowsTheRecording) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(frame_time(0), NvrTime{}, 1));
    uint32_t other = AEM_NO_TYPE;
    r.fetch(20);
    EXPECT_EQ(r.frames(&other).size(), 10u);
    if (other == AEM_NO_TYPE) other = r.next().code;
    EXPECT_EQ(other, AEM_NO_MORE_VIDEO);
    for (int i = 10; i < 30; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    const auto frames = r.frames(&other);
    ASSERT_EQ(other, AEM_NO_TYPE) << "the transfer ended or asked for a play position";
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]->time, frame_time(int(10 + i))) << i;
    EXPECT_TRUE(r.end());
}

// A set cut while an open-ended transfer follows: the finished set's name
// ends in the very second the next set begins. The reader goes on after the
// next set's first frame, looks in the finished set (whose frames may run to
// the end of that second) and then reads the next set again from its start:
// the frame it already delivered does not go out twice.
TEST_F(AeReader, OpenEndedTransferAcrossACutSendsNoFrameTwice) {
    RecordingWriter finished;
    ASSERT_TRUE(finished.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(finished.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_FALSE(finished.finish().empty());  // frames 0..760 ms, named up to kReaderStart's second
    RecordingWriter next;
    ASSERT_TRUE(next.create(root_.video(), kReaderCamera, kReaderStart, 20000, 900));  // from kReaderStart + 900 ms
    ASSERT_TRUE(next.add(0, js_[0]));
    ASSERT_TRUE(next.flush());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(utc(kReaderStart), NvrTime{}, 1));
    std::vector<NvrTime> times;
    uint32_t other = AEM_NO_TYPE;
    while (other == AEM_NO_TYPE && times.size() < 50) {
        r.fetch(8);
        for (const AEF_Frame* f : r.frames(&other)) times.push_back(f->time);
    }
    ASSERT_EQ(other, AEM_NO_MORE_VIDEO);
    ASSERT_EQ(times.size(), 21u);
    EXPECT_EQ(times.back(), utc(kReaderStart, 900));
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(next.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(next.flush());
    // The reader wakes by itself (again, should it have looked while the
    // frames were being added), and is asked for more as a stream asks.
    times.clear();
    while (times.size() < 10) {
        const auto batch = r.frames(&other);
        for (const AEF_Frame* f : batch) times.push_back(f->time);
        if (other == AEM_NO_TYPE && batch.empty()) break;
        if (other == AEM_NO_TYPE) r.fetch(10);
    }
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 0; i < times.size(); ++i) {
        NvrTime want = utc(kReaderStart);
        UT_nvrtime_add_ms(want, 940 + 40 * int64_t(i));
        EXPECT_EQ(times[i], want) << i;
    }
    EXPECT_TRUE(r.end());
}

}  // namespace

namespace {

// A direction change while playing: the reader asks for the position, answers
// with the new direction and that position, and reads backward from there,
// also across into the earlier file.
TEST_F(AeReader, DirectionChangeReadsBackwardFromThePosition) {
    ASSERT_NO_FATAL_FAILURE(record_two_files());
    ReaderHarness r(video_task(frame_time(45), frame_time(1000)));
    uint32_t other = AEM_NO_TYPE;
    r.fetch(10);
    ASSERT_EQ(r.frames(&other).size(), 10u);  // 45..54, across the boundary
    AeModify m{kReaderTask, -1, -1, -1, NvrTime{}, NvrTime{}, -1};
    r.post_copy(AEM_MODIFY_TASK, &m, sizeof m);
    ASSERT_EQ(r.next().code, AEM_TASK_TIME);
    const NvrTime position = frame_time(53);
    r.post_copy(AEM_TASK_TIME, &position, sizeof position);
    MqMessage done = r.next();
    ASSERT_EQ(done.code, AEM_MODIFY_DONE);
    ASSERT_EQ(done.size, sizeof(AeModifyDone));
    const auto* d = static_cast<const AeModifyDone*>(done.data);
    EXPECT_EQ(d->direction, -1);
    EXPECT_EQ(d->time, position);
    const auto back = r.frames(&other);
    ASSERT_EQ(back.size(), 10u);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i]->time, frame_time(52 - int(i))) << i;
    // A modify without a direction change is answered at once.
    AeModify rate{kReaderTask, -1, 200, -1, NvrTime{}, NvrTime{}, 0};
    r.post_copy(AEM_MODIFY_TASK, &rate, sizeof rate);
    done = r.next();
    ASSERT_EQ(done.code, AEM_MODIFY_DONE);
    EXPECT_EQ(static_cast<const AeModifyDone*>(done.data)->direction, 0);
    EXPECT_TRUE(r.end());
}

}  // namespace

namespace {

// A transfer reads ahead between fetches. Whatever size the stream's fetches
// are, the frames of both files come in order, each once, with their bytes,
// the last of each fetch marked, and then no frame.
TEST_F(AeReader, TransferReadAheadKeepsEveryFetchWhole) {
    ASSERT_NO_FATAL_FAILURE(record_two_files());
    for (const uint32_t fetch : {1u, 3u, 7u, 20u, 100u}) {
        SCOPED_TRACE(fetch);
        ReaderHarness r(video_task(frame_time(0), frame_time(1000), 1));
        std::vector<const AEF_Frame*> all;
        uint32_t other = AEM_NO_TYPE;
        while (other == AEM_NO_TYPE && all.size() < 200) {
            r.fetch(fetch);
            const auto batch = r.frames(&other);
            if (other == AEM_NO_TYPE) {
                ASSERT_FALSE(batch.empty());
                EXPECT_LE(batch.size(), fetch);
                for (size_t i = 0; i + 1 < batch.size(); ++i) EXPECT_EQ(batch[i]->remaining, fetch - i) << i;
                EXPECT_EQ(batch.back()->remaining, 1u);
            }
            all.insert(all.end(), batch.begin(), batch.end());
        }
        EXPECT_EQ(other, AEM_NO_FRAME);
        ASSERT_EQ(all.size(), 100u);
        ASSERT_NO_FATAL_FAILURE(expect_written_frames(all));
        EXPECT_TRUE(r.end());
    }
}

// The read-ahead after a fetch meets the end of a file still being written
// (it holds the last two frames and finds no more); the file then grows. The
// next fetches give the frames held and those written since, in order, each
// once, with their bytes.
TEST_F(AeReader, ReadAheadAtTheEndOfAGrowingFileMissesNoFrame) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    ReaderHarness r(video_task(frame_time(0), frame_time(1000), 1));
    std::vector<const AEF_Frame*> all;
    uint32_t other = AEM_NO_TYPE;
    r.fetch(8);
    const auto first = r.frames(&other);
    ASSERT_EQ(other, AEM_NO_TYPE);
    all.insert(all.end(), first.begin(), first.end());
    for (int i = 10; i < 30; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_TRUE(w.flush());
    while (other == AEM_NO_TYPE && all.size() < 30) {
        r.fetch(8);
        const auto batch = r.frames(&other);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(all.size(), 30u);
    ASSERT_NO_FATAL_FAILURE(expect_written_frames(all));
    EXPECT_TRUE(r.end());
}

// A stop while the reader reads ahead (a long recording, fetches of a
// hundred frames, the stop right after the first): the reader ends, tells
// the stream and the master reader, and gives back what it held.
TEST_F(AeReader, StopWhileReadingAheadEndsTheReader) {
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, kReaderStart));
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, js_[i % 3]));
    ASSERT_FALSE(w.finish().empty());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);
    for (const uint32_t batches : {1u, 2u}) {
        SCOPED_TRACE(batches);
        ReaderHarness r(video_task(frame_time(0), frame_time(100000), 1));
        for (uint32_t b = 0; b < batches; ++b) {
            uint32_t other = AEM_NO_TYPE;
            r.fetch(100);
            ASSERT_EQ(r.frames(&other).size(), 100u);
            ASSERT_EQ(other, AEM_NO_TYPE);
        }
        EXPECT_TRUE(r.end());
    }
}

}  // namespace

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append_bytes(const std::string& path, const uint8_t* data, size_t n) {
    std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

// The times of every frame of an MPEG-4 fragment file, in order, and the
// first one's whole seconds.
std::vector<NvrTime> mp4_frame_times(const std::string& path, int64_t* first_seconds) {
    std::vector<NvrTime> out;
    hnvmp4_file* f = hnvmp4_open_read(platform::text::utf8_to_utf16(path));
    if (!f) return out;
    for (bool first = true;;) {
        hnvmp4_frame* batch[32] = {};
        uint32_t n = 32;
        const int rc = hnvmp4_read_frames(f, batch, &n, first, false);
        for (uint32_t i = 0; i < n; ++i) {
            if (out.empty()) *first_seconds = batch[i]->seconds;
            out.push_back(utc(batch[i]->seconds, batch[i]->ms));
        }
        hnvmp4_free_frames(batch, n);
        first = false;
        if (rc != 0 || n == 0) break;
    }
    hnvmp4_close(f, nullptr, false);
    return out;
}

// Where the third movie fragment of the file begins (its top-level boxes
// walked): the file up to there is the head and two whole fragments. 0 when
// there is none.
size_t third_fragment_at(const std::vector<uint8_t>& mp4) {
    int fragments = 0;
    for (size_t at = 0; at + 8 <= mp4.size();) {
        const uint32_t size = platform::endian::load_be32(mp4.data() + at);
        if (size < 8) return 0;
        if (std::memcmp(mp4.data() + at + 4, "moof", 4) == 0 && ++fragments == 3) return at;
        at += size;
    }
    return 0;
}

// An open-ended transfer over a set whose frames are in its MPEG-4 file: the
// reader reads the two fragments there, and the next two are appended after
// its last read, just before it sleeps. What it has read, not the file's size
// when it lies down, is what it watches: it wakes and delivers the appended
// frames, each once and in order, although the file does not grow again.
TEST_F(AeReader, FragmentsAppendedJustBeforeTheSleepAreRead) {
    const std::string golden_path = std::string(AE_TEST_MP4) + "/golden.mp4";
    const std::vector<uint8_t> golden = file_bytes(golden_path);
    const size_t cut = third_fragment_at(golden);
    ASSERT_GT(cut, 0u);
    int64_t first_seconds = 0;
    const std::vector<NvrTime> want = mp4_frame_times(golden_path, &first_seconds);
    ASSERT_FALSE(want.empty());
    RecordingWriter w;
    ASSERT_TRUE(w.create(root_.video(), kReaderCamera, first_seconds));
    ASSERT_TRUE(w.flush());
    const std::string mp4 = rn_sibling(w.index_path(), RnKind::Mpeg4);
    append_bytes(mp4, golden.data(), cut);
    const size_t before = mp4_frame_times(mp4, &first_seconds).size();
    ASSERT_GT(before, 0u);
    ASSERT_LT(before, want.size());
    ASSERT_EQ(AEFS_init({root_.video()}), 1);

    std::atomic<int> sleeps{0};
    const auto append_rest = [&] {
        if (sleeps.fetch_add(1) == 0) append_bytes(mp4, golden.data() + cut, golden.size() - cut);
    };
    ReaderHarness r(video_task(utc(first_seconds), NvrTime{}, 1), ae_reader_start, append_rest);
    std::vector<NvrTime> times;
    uint32_t other = AEM_NO_TYPE;
    r.fetch(100);
    for (const AEF_Frame* f : r.frames(&other)) times.push_back(f->time);
    if (other == AEM_NO_TYPE) other = r.next().code;
    ASSERT_EQ(other, AEM_NO_MORE_VIDEO);
    ASSERT_EQ(times.size(), before);
    ASSERT_EQ(sleeps.load(), 1);
    // Woken, the transfer goes on by itself; later fetches as a stream asks.
    while (times.size() < want.size()) {
        const auto batch = r.frames(&other);
        for (const AEF_Frame* f : batch) {
            EXPECT_EQ(f->kind, AEF_KIND_MPEG4);
            times.push_back(f->time);
        }
        if (other != AEM_NO_TYPE || batch.empty()) break;
        r.fetch(10);
    }
    ASSERT_EQ(times.size(), want.size()) << "the frames appended before the sleep were not read";
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(times[i], want[i]) << i;
    EXPECT_TRUE(r.end());
}

}  // namespace
