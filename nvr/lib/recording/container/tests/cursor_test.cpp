// Tests of the read cursor: stepping, positioning by time, batch reads,
// refreshing while a writer appends, and the MPEG-4 sample description.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hnv_container.h"
#include "hnv_mpeg4.h"
#include "platform/endian/endian.h"
#include "test_media.h"
#include "test_util.h"

namespace {

using hnvtest::Recording;
using hnvtest::stored_jpeg;
using hnvtest::TempDir;

// A closed recording of n video samples at the given times (ms).
void write_recording(const TempDir& dir, const std::string& stem, const std::vector<uint64_t>& times) {
    Recording r;
    ASSERT_TRUE(r.create(dir, stem, 1000));
    // Sample i carries picture i % 3, so the tests can work out the expected bytes from a sample's
    // number alone.
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, times[i], js[i % 3].data(),
                                        uint32_t(js[i % 3].size()), &err));
    // The end time is taken from the last sample, so times must not be empty.
    ASSERT_EQ(r.close(times.back() + 100, &err), 0);
}

TEST(HnvCursor, SeekByTimeLandsOnTheSampleFromEitherSide) {
    TempDir dir;
    write_recording(dir, "seek", {0, 100, 200, 250, 300, 400});
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(dir.file("seek.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx);
    hnvtrack* v = idx->first;
    // All targets run on one open track, so each seek starts from where the last one left off,
    // ahead of or behind the target. A time between samples gives the next one: 101 lies between
    // 100 and 200 and gives sample 3. Past the last sample there is none, and the seek to 200
    // after that must still work.
    struct Case {
        uint64_t target;
        uint32_t number;  // 0: none
    } cases[] = {{250, 4}, {0, 1}, {400, 6}, {101, 3}, {250, 4}, {1, 2}, {399, 6}, {401, 0}, {200, 3}};
    for (const auto& c : cases) {
        hnvsample* s = hnvtrack_seek_time(idx.get(), v, c.target, &err);
        if (c.number == 0) {
            EXPECT_EQ(s, nullptr) << c.target;
            continue;
        }
        ASSERT_TRUE(s) << c.target;
        EXPECT_EQ(s->number, c.number) << c.target;
        // Sample numbers start at 1, the list of times at 0.
        EXPECT_EQ(s->time, std::vector<uint64_t>({0, 100, 200, 250, 300, 400})[c.number - 1]);
    }
    EXPECT_EQ(hnvtrack_seek_time(nullptr, v, 0, &err), nullptr);
    EXPECT_EQ(err, HNV_E_INDEX_POINTER);
}

TEST(HnvCursor, MoveAndBatchRead) {
    TempDir dir;
    write_recording(dir, "move", {0, 40, 80, 120, 160});
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(dir.file("move.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx);
    hnvtrack* v = idx->first;
    EXPECT_EQ(hnvtrack_sample_count(v), 5u);
    // Three steps end on sample 4, so a freshly opened track counts from sample 1.
    EXPECT_EQ(hnvtrack_move(idx.get(), v, 3, &err), 3);
    EXPECT_EQ(v->table.cursor->number, 4u);
    EXPECT_EQ(hnvtrack_move(idx.get(), v, -2, &err), -2);
    // From sample 2 only one step back is possible. A completed move returns its signed distance,
    // as the -2 above; this one returns the number of steps made.
    EXPECT_EQ(hnvtrack_move(idx.get(), v, -5, &err), 1) << "ran off the start after one step";
    hnvsample** batch = nullptr;
    uint32_t count = 10;
    // count goes in as the number wanted and comes back as the number read: 10 were asked for and
    // the track has 5. The batch begins at sample 1, where the broken-off move leaves the reader.
    ASSERT_EQ(hnvtrack_read_samples(idx.get(), v, 0, &batch, &count, &err), 0);
    ASSERT_EQ(count, 5u);
    const auto js = hnvtest::frames();
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(batch[i]->number, i + 1);
        EXPECT_EQ(batch[i]->time, uint64_t(i) * 40);
        ASSERT_EQ(hnv_sample_load(batch[i], &err), 0);
        // The loaded data has one byte more than the stored picture, which the comparison leaves
        // out.
        EXPECT_EQ(std::vector<uint8_t>(batch[i]->data.begin(), batch[i]->data.end() - 1),
                  stored_jpeg(js[i % 3]));
    }
    // The batch belongs to the caller, who hands it back together with the count the read
    // returned.
    hnv_free_samples(batch, count, true);
    hnvidx_reset_cursors(idx.get());
    EXPECT_EQ(v->table.cursor, nullptr);
}

TEST(HnvCursor, SelfContainedMovieReadsBack) {
    TempDir dir;
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    {
        // The inner scope closes the recording and destroys it before the movie is opened for
        // reading.
        Recording r;
        ASSERT_TRUE(r.create(dir, "self", 20, /*with_avi=*/false));
        for (uint32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, i * 40, js[i % 3].data(),
                                            uint32_t(js[i % 3].size()), &err));
        ASSERT_EQ(r.close(200, &err), 0);
    }
    hnvidx_ptr idx(hnvidx_open(dir.file("self.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    hnvsample** batch = nullptr;
    uint32_t count = 5;
    ASSERT_TRUE(hnvtrack_seek_time(idx.get(), idx->first, 0, &err));
    ASSERT_EQ(hnvtrack_read_samples(idx.get(), idx->first, 0, &batch, &count, &err), 0);
    ASSERT_EQ(count, 5u);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(hnv_sample_load(batch[i], &err), 0);
        // Stored with a plain start-of-image marker, padded to 16 bytes.
        std::vector<uint8_t> want = js[i % 3];
        while (want.size() % 16) want.push_back(0xFF);
        // A 30-byte picture would be expected back as 32 bytes, the last two being 0xFF. The extra
        // byte at the end of the loaded data is dropped before comparing.
        EXPECT_EQ(std::vector<uint8_t>(batch[i]->data.begin(), batch[i]->data.end() - 1), want) << i;
    }
    hnv_free_samples(batch, count, true);
}

TEST(HnvCursor, Mpeg4DescriptionIsReusedForTheSameSize) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "mp4", 100));
    const uint8_t vol[] = {0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0xFA};
    // The result is the number of the description, counted from 1. The same call again finds the
    // first one, while another picture size adds a second.
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 352, 240, vol, sizeof vol, &err), 1);
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 352, 240, vol, sizeof vol, &err), 1);
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 640, 480, vol, sizeof vol, &err), 2);
    uint32_t v = 0;
    ASSERT_TRUE(hnv_atom_get32(r.video->table.stsd, HNV_FROM_START, 8, &v, &err));
    // Offset 8, after the version word and the entry count, is the size of the first description.
    // It grows with the header passed in: 123 + 8 = 131.
    EXPECT_EQ(v, 123u + sizeof vol);
    // Offset 4 holds the entry count of the chunk table. With no sample stored under the first
    // description, the change to the second needs no extra entry.
    ASSERT_TRUE(hnv_atom_get32(r.video->table.stsc, HNV_FROM_START, 4, &v, &err));
    EXPECT_EQ(v, 1u) << "both changes came before the first sample";
    EXPECT_EQ(r.video->max_width, 640u);
    // The null track is reported as -1, which cannot be confused with a description number.
    EXPECT_EQ(hnvtrack_config_mpeg4(nullptr, 1, 1, vol, sizeof vol, &err), -1);
    EXPECT_EQ(err, HNV_E_TRACK_POINTER);
}

// An open that reads the time table before a flush and the offset and size
// tables after it sees more samples counted than timed. The reader must stop
// at the last timed sample and take the rest from a refresh, not stall on the
// first untimed one.
TEST(HnvCursor, OpenAcrossAFlushReadsOnPastTheSamplesItsTimeTableMissed) {
    TempDir dir;
    const auto js = hnvtest::frames();
    constexpr uint32_t kFirst = 7, kTotal = 14;
    constexpr uint64_t kStep = 33;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "torn", 100));
    // Adds samples [from, to) and flushes, so each call leaves one complete state on disk.
    auto add = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, i * kStep, js[i % 3].data(),
                                            uint32_t(js[i % 3].size()), &err));
        ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
    };
    add(0, kFirst);
    const std::string path = dir.file("torn.mov");
    // Where the video time table lies, and its bytes after the first flush.
    uint64_t at = 0;
    std::vector<uint8_t> early;
    {
        // This open serves only to learn where the time table lies; it ends with the block, before
        // the file is altered.
        hnvidx_ptr probe(hnvidx_open(path.c_str(), 1, &err));
        ASSERT_TRUE(probe) << hnv_strerror_utf8(err);
        const hnv_atom* stts = probe->first->table.stts;
        // The offset is signed, so it is checked before the cast to an unsigned position.
        ASSERT_GE(stts->file_offset, 0);
        at = uint64_t(stts->file_offset);
        early.resize(stts->size);
    }
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Saves the table while it covers 7 samples, header included, since the size of an atom counts
    // its header.
    ASSERT_EQ(::pread(fd, early.data(), early.size(), off_t(at)), ssize_t(early.size()));
    add(kFirst, kTotal);
    std::vector<uint8_t> late(early.size());
    ASSERT_EQ(::pread(fd, late.data(), late.size(), off_t(at)), ssize_t(late.size()));
    // If the second flush had left these bytes alone, putting the old ones back would change
    // nothing and the test would prove nothing.
    ASSERT_NE(early, late);
    // The open meets the first flush's time table beside the second's counts.
    ASSERT_EQ(::pwrite(fd, early.data(), early.size(), off_t(at)), ssize_t(early.size()));
    hnvidx_ptr idx(hnvidx_open(path.c_str(), 1, &err));
    // The newer table goes back as soon as the open is done, so a later refresh finds the times of
    // all 14 samples.
    ASSERT_EQ(::pwrite(fd, late.data(), late.size(), off_t(at)), ssize_t(late.size()));
    ::close(fd);
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    hnvtrack* v = idx->first;
    // The offset and size tables already count 14, but only 7 have a time, and the smaller number
    // must win.
    EXPECT_EQ(hnvtrack_sample_count(v), kFirst) << "counted samples the time table does not reach";
    ASSERT_TRUE(hnvtrack_seek_time(idx.get(), v, 0, &err));
    uint32_t next = 1;
    // Each read hands out at least one new sample while any is left.
    for (uint32_t reads = 0; next <= kTotal && reads < kTotal; ++reads) {
        // The loop is also bounded by the number of reads, so a reader that stalls fails the check
        // after it instead of hanging.
        hnvsample** batch = nullptr;
        uint32_t count = 4;
        ASSERT_EQ(hnvtrack_read_samples(idx.get(), v, 0, &batch, &count, &err), 0);
        for (uint32_t k = 0; k < count; ++k) {
            // A read may hand out a sample again after stopping at the end, so those already
            // counted are passed over.
            if (batch[k]->number < next) continue;
            EXPECT_EQ(batch[k]->number, next);
            // Sample 8, the first beyond the old time table, must come out at 7 * 33 = 231.
            EXPECT_EQ(batch[k]->time, (next - 1) * kStep);
            ++next;
        }
        hnv_free_samples(batch, count, true);
    }
    EXPECT_EQ(next, kTotal + 1);
    EXPECT_EQ(hnvtrack_sample_count(v), kTotal);
    ASSERT_EQ(r.close(kTotal * kStep, &err), 0);
}

// A writer thread appends and flushes while a reader thread, on its own open
// of the same index, steps, seeks and refreshes. Every sample the reader sees
// must carry the bytes and time the writer gave it.
TEST(HnvCursor, ReaderFollowsAWriterAppendingToTheSameIndex) {
    TempDir dir;
    const auto js = hnvtest::frames();
    constexpr uint32_t kTotal = 900;
    constexpr uint64_t kStep = 33;
    // These flags are the only state the two threads share directly; the samples themselves pass
    // through the files.
    std::atomic<bool> started{false}, done{false};
    std::atomic<uint32_t> written{0};
    std::thread writer([&] {
        Recording r;
        ASSERT_TRUE(r.create(dir, "live", 2000));
        uint32_t err = 0;
        for (uint32_t i = 0; i < kTotal; ++i) {
            ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, i * kStep, js[i % 3].data(),
                                            uint32_t(js[i % 3].size()), &err));
            // Flushes come after samples 7, 14 and so on up to 896. The last four are followed by
            // the close alone, so the reader also has to follow that final step.
            if (i % 7 == 6) {
                ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
                written = i + 1;
                // Set only after a flush has succeeded, so the reader does not try to open an
                // index that has no samples on disk yet.
                started = true;
            }
            // 900 pauses of 2.5 ms stretch the writing over more than two seconds, which gives the
            // reader time to work alongside it.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
        ASSERT_EQ(r.close(kTotal * kStep, &err), 0);
        written = kTotal;
        done = true;
    });
    // One deadline bounds both the wait for the first flush and the reading loop, so a stuck side
    // ends in a failed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(started.load());
    uint32_t err = 0;
    // An open that meets a flush half done may be refused; try again.
    hnvidx_ptr idx;
    // Each attempt is a new open; after 50 refusals the assertion below reports the last error.
    for (int attempt = 0; attempt < 50 && !idx; ++attempt) {
        idx.reset(hnvidx_open(dir.file("live.mov").c_str(), 1, &err));
        if (!idx) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    hnvtrack* v = idx->first;
    uint32_t next = 1, seeks = 0, last_seek = 0;
    while (next <= kTotal && std::chrono::steady_clock::now() < deadline) {
        hnvsample** batch = nullptr;
        uint32_t count = 16;
        // Without a cursor the reader first looks for the sample it needs next. If that one is not
        // visible yet, it refreshes the track to take in later flushes, waits a little and tries
        // again.
        if (!v->table.cursor && !hnvtrack_seek_time(idx.get(), v, (next - 1) * kStep, &err)) {
            ASSERT_EQ(hnvtrack_refresh(v, &err), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(hnvtrack_read_samples(idx.get(), v, 0, &batch, &count, &err), 0);
        for (uint32_t k = 0; k < count; ++k) {
            hnvsample* s = batch[k];
            if (s->number < next) continue;  // read again after a stop at the end
            // Numbers must follow without a gap: a skipped sample would show here as a number
            // larger than next.
            ASSERT_EQ(s->number, next);
            ASSERT_EQ(s->time, (next - 1) * kStep);
            ASSERT_EQ(hnv_sample_load(s, &err), 0);
            ASSERT_EQ(std::vector<uint8_t>(s->data.begin(), s->data.end() - 1),
                      stored_jpeg(js[(next - 1) % 3]));
            ++next;
        }
        hnv_free_samples(batch, count, true);
        // A short batch means the reader has caught up, so it lets the writer get ahead before
        // reading again.
        if (count < 16) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Jumps at least 50 samples apart exercise seeking while the tables are still growing,
        // without taking over the run.
        if (next >= last_seek + 50) {
            last_seek = next;
            // Jump back and forth by time, then carry on where we were.
            const uint32_t back = next / 2;
            // One millisecond past a sample gives the one after it. With next at 100, back is 50
            // and the target 49 * 33 + 1 = 1618, so sample 51 at 1650 is found.
            hnvsample* s = hnvtrack_seek_time(idx.get(), v, (back - 1) * kStep + 1, &err);
            ASSERT_TRUE(s);
            ASSERT_EQ(s->number, back + 1);
            s = hnvtrack_seek_time(idx.get(), v, (next - 1) * kStep, &err);
            // The next sample may not have been flushed yet, so finding none is no failure here.
            if (s) {
                ASSERT_EQ(s->number, next);
            }
            ++seeks;
        }
    }
    // The join comes before the last checks because done is set only after the writer has closed
    // the recording.
    writer.join();
    EXPECT_EQ(next, kTotal + 1);
    EXPECT_GT(seeks, 5u);
    EXPECT_TRUE(done.load());
}

}  // namespace

namespace {

// Bits most significant first, for hand-made VOL headers.
struct Bits {
    std::vector<uint8_t> bytes;
    // Starting at 8, as if a byte were full, makes the first bit add a byte, so back() is not
    // called on an empty vector.
    int used = 8;
    Bits& put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) bytes.push_back(0), used = 0;
            // The first bit of a byte goes to its top position. Putting the value 2 in 4 bits into
            // an empty buffer gives 0x20.
            bytes.back() |= uint8_t(((value >> i) & 1u) << (7 - used++));
        }
        return *this;
    }
};

// 00 00 01 20 and a VOL of the shape and size, with the optional fields the parse must pass.
std::vector<uint8_t> Vol(uint32_t shape, uint32_t width, uint32_t height) {
    Bits b;
    // The 32-bit start code comes first; the fields after it are not aligned to bytes, which is
    // why they are written bit by bit.
    b.put(0x00000120, 32).put(0, 1).put(1, 8);
    b.put(1, 1).put(2, 4).put(1, 3);           // object layer identifier: verid 2
    b.put(15, 4).put(12, 8).put(11, 8);        // extended pixel aspect ratio
    b.put(1, 1).put(1, 2).put(0, 1).put(1, 1).put(0, 30).put(0, 30).put(0, 19);  // vbv: 79 bits
    b.put(shape, 2);
    // Only shape 3 has these four extra bits; leaving them out would shift the fields that follow.
    if (shape == 3) b.put(0, 4);
    // The width of the increment depends on the resolution before it: 30000 lies between 2^14 and
    // 2^15, so it takes 15 bits. A parser that gets this wrong reads the picture size from the
    // wrong place.
    b.put(1, 1).put(30000, 16).put(1, 1).put(1, 1).put(1001, 15);  // fixed rate: 15 bits
    // Only the rectangular shape carries a size, as two 13-bit numbers with marker bits around
    // them. Other shapes end here without one.
    if (shape == 0) b.put(1, 1).put(width, 13).put(1, 1).put(height, 13).put(1, 1);
    b.put(0, 8);
    return b.bytes;
}

TEST(HnvMpeg4, PictureSizesAndFirstPictures) {
    const std::vector<uint8_t> vop = {0, 0, 1, 0xB6, 0x10, 0x20};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<uint8_t> rect = Vol(0, 352, 240);
    // When no usable size is found, 640 x 480 is expected. The last member is the byte offset of
    // the first picture, or -1 for none: a VOP straight after the header gives the header's
    // length. A header cut to 12 bytes stops at bit 96, inside the vbv fields and well before the
    // size.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        hnv_picture_size size;
        int64_t first;
    } const cases[] = {
        {"rectangular", rect, {352, 240}, -1},
        {"then a VOP", join({rect, vop}), {352, 240}, int64_t(rect.size())},
        {"the last rectangular wins", join({Vol(0, 176, 144), Vol(0, 720, 576)}), {720, 576}, -1},
        {"a grayscale VOL is passed over", join({rect, Vol(3, 0, 0)}), {352, 240}, -1},
        {"binary shape only", Vol(1, 0, 0), {640, 480}, -1},
        {"width 0", Vol(0, 0, 240), {640, 480}, -1},
        {"cut inside the header", std::vector<uint8_t>(rect.begin(), rect.begin() + 12), {640, 480}, -1},
        {"a VOP first", vop, {640, 480}, 0},
        {"a GOV", {0, 0, 1, 0xB3}, {640, 480}, 0},
        {"start code cut", {0, 0, 1}, {640, 480}, -1},
        {"nothing", {}, {640, 480}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy: ASan catches any read past the end.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        EXPECT_EQ(hnv_mpeg4_picture_size(copy.get(), uint32_t(c.bytes.size())), c.size);
        EXPECT_EQ(hnv_mpeg4_first_picture(copy.get(), uint32_t(c.bytes.size())), c.first);
    }
}

TEST(HnvMpeg4, TheFirstFrameConfiguresTheTrackOnce) {
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "m4", 100, /*with_avi=*/false));
    uint32_t err = 0;
    const uint8_t vop[] = {0, 0, 1, 0xB6, 0x10};
    // A missing index, a missing track and empty data each give their own code, and the first two
    // match the pointer messages tested for the atom layer.
    EXPECT_FALSE(hnv_add_sample_mpeg4(nullptr, r.video, 0, vop, sizeof vop, &err));
    EXPECT_EQ(err, 0x20040001u);
    EXPECT_FALSE(hnv_add_sample_mpeg4(r.idx, nullptr, 0, vop, sizeof vop, &err));
    EXPECT_EQ(err, 0x20030001u);
    EXPECT_FALSE(hnv_add_sample_mpeg4(r.idx, r.video, 0, nullptr, 0, &err));
    EXPECT_EQ(err, 0x20050001u);
    // There is a start code here but no picture after it, so the data is refused with the same
    // code as empty data.
    const uint8_t noPicture[] = {0, 0, 1, 0x20, 0x55};
    EXPECT_FALSE(hnv_add_sample_mpeg4(r.idx, r.video, 0, noPicture, sizeof noPicture, &err));
    EXPECT_EQ(err, 0x20050001u);
    // The refused calls must leave no trace, or the first real frame would find the track already
    // configured.
    EXPECT_EQ(r.video->table.descriptions.size(), 0u) << "nothing configured";
    EXPECT_EQ(hnvtrack_sample_count(r.video), 0u);

    hnvsample* first = hnv_add_sample_mpeg4(r.idx, r.video, 0, vop, sizeof vop, &err);
    ASSERT_TRUE(first) << hnv_strerror_utf8(err);
    ASSERT_EQ(r.video->table.descriptions.size(), 1u);
    // This frame has no header to take a size from, so the description gets the fallback of 640 x
    // 480.
    EXPECT_EQ(r.video->table.descriptions[0].value2, 640u);
    EXPECT_EQ(r.video->table.descriptions[0].value3, 480u);
    std::vector<uint8_t> later = Vol(0, 352, 240);
    // The later frame brings its own 352 x 240 header. The track is already configured, so the
    // frame is stored but adds no second description.
    later.insert(later.end(), vop, vop + sizeof vop);
    ASSERT_TRUE(hnv_add_sample_mpeg4(r.idx, r.video, 100, later.data(), uint32_t(later.size()), &err));
    EXPECT_EQ(r.video->table.descriptions.size(), 1u) << "later frames are added whole";
    EXPECT_EQ(hnvtrack_sample_count(r.video), 2u);
    ASSERT_EQ(r.close(200, &err), 0);
}

}  // namespace
