// Tests of the read cursor: stepping, positioning by time, batch reads,
// refreshing while a writer appends, and the MPEG-4 sample description.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hnv_container.h"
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
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, times[i], js[i % 3].data(),
                                        uint32_t(js[i % 3].size()), &err));
    ASSERT_EQ(r.close(times.back() + 100, &err), 0);
}

TEST(HnvCursor, SeekByTimeLandsOnTheSampleFromEitherSide) {
    TempDir dir;
    write_recording(dir, "seek", {0, 100, 200, 250, 300, 400});
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(dir.file("seek.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx);
    hnvtrack* v = idx->first;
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
    EXPECT_EQ(hnvtrack_move(idx.get(), v, 3, &err), 3);
    EXPECT_EQ(v->table.cursor->number, 4u);
    EXPECT_EQ(hnvtrack_move(idx.get(), v, -2, &err), -2);
    EXPECT_EQ(hnvtrack_move(idx.get(), v, -5, &err), 1) << "ran off the start after one step";
    hnvsample** batch = nullptr;
    uint32_t count = 10;
    ASSERT_EQ(hnvtrack_read_samples(idx.get(), v, 0, &batch, &count, &err), 0);
    ASSERT_EQ(count, 5u);
    const auto js = hnvtest::frames();
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(batch[i]->number, i + 1);
        EXPECT_EQ(batch[i]->time, uint64_t(i) * 40);
        ASSERT_EQ(hnv_sample_load(batch[i], &err), 0);
        EXPECT_EQ(std::vector<uint8_t>(batch[i]->data.begin(), batch[i]->data.end() - 1),
                  stored_jpeg(js[i % 3]));
    }
    hnv_free_samples(batch, count, true);
    hnvidx_reset_cursors(idx.get());
    EXPECT_EQ(v->table.cursor, nullptr);
}

TEST(HnvCursor, SelfContainedMovieReadsBack) {
    TempDir dir;
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    {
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
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 352, 240, vol, sizeof vol, &err), 1);
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 352, 240, vol, sizeof vol, &err), 1);
    EXPECT_EQ(hnvtrack_config_mpeg4(r.video, 640, 480, vol, sizeof vol, &err), 2);
    uint32_t v = 0;
    ASSERT_TRUE(hnv_atom_get32(r.video->table.stsd, HNV_FROM_START, 8, &v, &err));
    EXPECT_EQ(v, 123u + sizeof vol);
    ASSERT_TRUE(hnv_atom_get32(r.video->table.stsc, HNV_FROM_START, 4, &v, &err));
    EXPECT_EQ(v, 1u) << "both changes came before the first sample";
    EXPECT_EQ(r.video->max_width, 640u);
    EXPECT_EQ(hnvtrack_config_mpeg4(nullptr, 1, 1, vol, sizeof vol, &err), -1);
    EXPECT_EQ(err, HNV_E_TRACK_POINTER);
}

// A writer thread appends and flushes while a reader thread, on its own open
// of the same index, steps, seeks and refreshes. Every sample the reader sees
// must carry the bytes and time the writer gave it.
TEST(HnvCursor, ReaderFollowsAWriterAppendingToTheSameIndex) {
    TempDir dir;
    const auto js = hnvtest::frames();
    constexpr uint32_t kTotal = 900;
    constexpr uint64_t kStep = 33;
    std::atomic<bool> started{false}, done{false};
    std::atomic<uint32_t> written{0};
    std::thread writer([&] {
        Recording r;
        ASSERT_TRUE(r.create(dir, "live", 2000));
        uint32_t err = 0;
        for (uint32_t i = 0; i < kTotal; ++i) {
            ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, i * kStep, js[i % 3].data(),
                                            uint32_t(js[i % 3].size()), &err));
            if (i % 7 == 6) {
                ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
                written = i + 1;
                started = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
        ASSERT_EQ(r.close(kTotal * kStep, &err), 0);
        written = kTotal;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(started.load());
    uint32_t err = 0;
    // An open that meets a flush half done may be refused; try again.
    hnvidx_ptr idx;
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
        if (!v->table.cursor && !hnvtrack_seek_time(idx.get(), v, (next - 1) * kStep, &err)) {
            ASSERT_EQ(hnvtrack_refresh(v, &err), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(hnvtrack_read_samples(idx.get(), v, 0, &batch, &count, &err), 0);
        for (uint32_t k = 0; k < count; ++k) {
            hnvsample* s = batch[k];
            if (s->number < next) continue;  // read again after a stop at the end
            ASSERT_EQ(s->number, next);
            ASSERT_EQ(s->time, (next - 1) * kStep);
            ASSERT_EQ(hnv_sample_load(s, &err), 0);
            ASSERT_EQ(std::vector<uint8_t>(s->data.begin(), s->data.end() - 1),
                      stored_jpeg(js[(next - 1) % 3]));
            ++next;
        }
        hnv_free_samples(batch, count, true);
        if (count < 16) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (next >= last_seek + 50) {
            last_seek = next;
            // Jump back and forth by time, then carry on where we were.
            const uint32_t back = next / 2;
            hnvsample* s = hnvtrack_seek_time(idx.get(), v, (back - 1) * kStep + 1, &err);
            ASSERT_TRUE(s);
            ASSERT_EQ(s->number, back + 1);
            s = hnvtrack_seek_time(idx.get(), v, (next - 1) * kStep, &err);
            if (s) {
                ASSERT_EQ(s->number, next);
            }
            ++seeks;
        }
    }
    writer.join();
    EXPECT_EQ(next, kTotal + 1);
    EXPECT_GT(seeks, 5u);
    EXPECT_TRUE(done.load());
}

}  // namespace
