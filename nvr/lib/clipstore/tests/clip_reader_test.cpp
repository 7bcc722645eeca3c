// ClipStore readers (VF_LoadMuLaw, VF_LoadText, VF_LoadMuLaw_0) and region
// deletion: the edge cases of reads across gaps and region edges.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "clip_test_util.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace cliptest;
using platform::testing::TempDirTest;

class ClipReaderTest : public TempDirTest {
  protected:
    std::u16string path() { return u16(tmp_.path() / "clip.mov"); }
    std::filesystem::path fs_path() { return tmp_.path() / "clip.mov"; }

    // Sound track 1 (8000 Hz) and text track 2, flushed.
    VF_FILE* make() {
        VF_FILE* f = VF_Create(path().c_str());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(VF_AddTrack(f, code("soun"), 8000, 4096), 1);
        EXPECT_EQ(VF_AddTrack(f, code("text"), 0, 4), 2);
        EXPECT_EQ(VF_Flush(f), 1);
        return f;
    }

    // Writes a block at `ms` (written at once or staged) and then writes the stage out.
    static void block(VF_FILE* f, uint32_t region, uint32_t ms, const std::vector<uint8_t>& b) {
        ASSERT_GE(VF_AddSample_MuLaw(f, 1, region, ms, 0, 8000, 1, b.data(), uint32_t(b.size())), 0);
        ASSERT_GE(VF_AddSample_MuLaw(f, 1, region, 0, 0, 8000, 1, nullptr, 0), 0);
    }
};

struct LoadCase {
    const char* name;
    int64_t start, length;
    uint32_t capacity;  // 0: no buffer
    int32_t result;
    uint32_t bytes;
    int64_t start_out, length_out;
};

TEST_F(ClipReaderTest, LoadMuLawOnOneContiguousBlock) {
    Clip clip(make());
    const auto a = audio(8000, 1);
    block(clip, 16, 0, a);
    const LoadCase cases[] = {
        {"whole second", 0, 1000, 0, 0, 8000, 0, 1000},
        {"from 500", 500, 1000, 0, 0, 4000, 500, 500},
        {"from 500 into a buffer", 500, 1000, 8000, 0, 4000, 500, 500},
        {"a quarter", 250, 250, 0, 0, 2000, 250, 250},
        {"buffer smaller than the run", 0, 1000, 100, 0, 0, 0, 1000},
        {"beyond the end", 1001, 10, 0, -1, 0, 1001, 10},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.capacity);
        int64_t start = c.start, length = c.length;
        uint32_t size = c.capacity;
        EXPECT_EQ(VF_LoadMuLaw(clip, &start, &length, c.capacity ? buf.data() : nullptr, &size), c.result);
        EXPECT_EQ(size, c.bytes);
        EXPECT_EQ(start, c.start_out);
        EXPECT_EQ(length, c.length_out);
        if (c.capacity && c.bytes) {
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.bytes, a.begin() + c.start * 8));
        }
    }
    // LoadMuLaw_0 refuses a buffer too small for the first run.
    std::vector<uint8_t> small(100);
    uint32_t size = 100;
    EXPECT_EQ(VF_LoadMuLaw_0(clip, 0, 0, 1000, 0, small.data(), &size), -1);
    EXPECT_EQ(size, 0u);
}

TEST_F(ClipReaderTest, AGapEndsLoadMuLawButNotLoadMuLaw0) {
    Clip clip(make());
    const auto a = audio(800, 2), b = audio(800, 3);
    block(clip, 16, 0, a);
    block(clip, 16, 2100, b);  // 100 ms of sound, then a 2 s gap
    int64_t start = 0, length = 5000;
    std::vector<uint8_t> buf(4000);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, buf.data(), &size), 0);
    EXPECT_EQ(size, 800u);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 2100);  // the sound and the gap its last sample carries
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
    // The next read starts behind the gap.
    start = 2100;
    length = 5000;
    size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, buf.data(), &size), 0);
    EXPECT_EQ(size, 800u);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), buf.begin()));
    size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw_0(clip, 0, 0, 5000, 0, buf.data(), &size), 0);
    ASSERT_EQ(size, 1600u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), buf.begin() + 800));
    // A range inside the gap holds nothing.
    size = uint32_t(buf.size());
    EXPECT_EQ(VF_LoadMuLaw_0(clip, 500, 0, 1000, 0, buf.data(), &size), -1);
    EXPECT_EQ(size, 0u);
}

TEST_F(ClipReaderTest, ConsecutiveReadsContinueWhereTheLastEnded) {
    Clip clip(make());
    const auto a = audio(16000, 4);
    block(clip, 16, 0, a);
    std::vector<uint8_t> got;
    for (int64_t ms = 0; ms < 2000; ms += 250) {
        std::vector<uint8_t> buf(2000);
        int64_t start = ms, length = 250;
        uint32_t size = uint32_t(buf.size());
        ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, buf.data(), &size), 0);
        ASSERT_EQ(size, 2000u) << ms;
        got.insert(got.end(), buf.begin(), buf.end());
    }
    EXPECT_EQ(got, a);
}

TEST_F(ClipReaderTest, LoadTextFindsTheCaptionOnceItIsWritten) {
    Clip clip(make());
    int64_t start = 0, length = 1000;
    uint32_t size = 55;
    EXPECT_EQ(VF_LoadText(clip, &start, &length, nullptr, &size), -1);
    EXPECT_EQ(size, 0u);
    const char caption[] = ": Tue Mar  4 2008  05:06:07.089 ";
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, caption, sizeof caption - 1), 1);
    start = 0;
    length = 1000;
    EXPECT_EQ(VF_LoadText(clip, &start, &length, nullptr, &size), 0);
    EXPECT_EQ(size, 2 + sizeof caption - 1);
    // The same through a reader of the closed file.
    ASSERT_EQ(clip.close(), 1);
    Clip reader(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(reader.f, nullptr);
    std::vector<uint8_t> buf(64);
    start = 0;
    length = 1000;
    size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadText(reader, &start, &length, buf.data(), &size), 0);
    ASSERT_EQ(size, 2 + sizeof caption - 1);
    EXPECT_EQ(be16(buf, 0), sizeof caption - 1);
    EXPECT_EQ(std::string(buf.begin() + 2, buf.begin() + size), caption);
}

TEST_F(ClipReaderTest, ReadsOfAClosedClipMatchTheWritersHandle) {
    const auto a = audio(4000, 5), b = audio(4000, 6);
    {
        Clip clip(make());
        block(clip, 16, 0, a);
        block(clip, 16, 500, b);
    }
    Clip clip(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(clip.f, nullptr);
    std::vector<uint8_t> buf(8000);
    int64_t start = 0, length = 1000;
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, buf.data(), &size), 0);
    ASSERT_EQ(size, 8000u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), buf.begin() + 4000));
}

TEST_F(ClipReaderTest, DeletingARegionDropsItsSamplesAndFreesItsBlocks) {
    const auto a = audio(8000, 7), gone = audio(200000, 8), c = audio(8000, 9);
    {
        Clip clip(make());
        block(clip, 16, 0, a);
        block(clip, 17, 1000, gone);  // 25 s under another region id
        block(clip, 16, 26000, c);
        ASSERT_EQ(VF_Flush(clip), 1);
    }
    const uint64_t before = allocated_blocks(fs_path());
    {
        Clip clip(VF_Open(path().c_str()));
        ASSERT_NE(clip.f, nullptr);
        EXPECT_EQ(VF_DeleteRegion(clip, 17), 0);
        ASSERT_EQ(clip.close(), 1);
    }
    const uint64_t after = allocated_blocks(fs_path());
    EXPECT_LT(after + 200000 / 512 / 2, before) << "blocks before " << before << ", after " << after;
    Clip clip(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(clip.f, nullptr);
    std::vector<uint8_t> buf(300000);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw_0(clip, 0, 0, 60000, 0, buf.data(), &size), 0);
    ASSERT_EQ(size, 16000u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
    EXPECT_TRUE(std::equal(c.begin(), c.end(), buf.begin() + 8000));
    // The kept samples keep their time distance: the hole is in the duration
    // of the sample before it.
    int64_t start = 26000, length = 1000;
    size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, buf.data(), &size), 0);
    EXPECT_EQ(start, 26000);
    EXPECT_EQ(size, 8000u);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), buf.begin()));
    // The shadow pairs now read live-after-free.
    const auto bytes = read_at(fs_path(), 0, 1 << 20);
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* stbl = track_box(top, 1, {"mdia", "minf", "stbl"});
    ASSERT_NE(stbl, nullptr);
    EXPECT_EQ(stbl->children[1].type, fcc("free"));
    EXPECT_EQ(stbl->children[2].type, fcc("stts"));
}

// The engine's 80-byte records run on without a gap from region 16 into region 17 and back:
// the stage never joins records of two regions, so deleting region 17 takes every byte of
// it and none of region 16's, also when region 17's last records are still staged when the
// deletion comes.
TEST_F(ClipReaderTest, DeletingARegionTakesAllItsStagedAudioAndNothingElse) {
    // 80 bytes nobody else writes: a record of region 17 found anywhere in the file is one
    // that survived.
    auto record = [](uint32_t n) {
        std::vector<uint8_t> r(80);
        uint32_t x = 0x9E3779B9u * (n + 1);
        for (auto& v : r) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            v = uint8_t(x >> 24);
        }
        return r;
    };
    auto found = [](const std::vector<std::vector<uint8_t>>& data, const std::vector<uint8_t>& r) {
        for (const auto& d : data)
            if (std::search(d.begin(), d.end(), r.begin(), r.end()) != d.end()) return true;
        return false;
    };
    const struct {
        const char* name;
        bool whileStaged;  // deleted on the writer's handle right after region 17's records
    } cases[] = {{"deleted after close", false}, {"deleted while staged", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fs_path());
        std::vector<uint8_t> kept;
        std::vector<std::vector<uint8_t>> gone;
        uint32_t ms = 0, n = 0;
        auto add = [&](VF_FILE* f, uint32_t region, int records) {
            for (int i = 0; i < records; ++i, ms += 10) {
                const auto r = record(n++);
                ASSERT_GE(VF_AddSample_MuLaw(f, 1, region, ms, 0, 8000, 1, r.data(), 80), 0);
                if (region == 17)
                    gone.push_back(r);
                else
                    kept.insert(kept.end(), r.begin(), r.end());
            }
        };
        {
            Clip clip(make());
            add(clip, 16, 100);
            add(clip, 17, 100);
            if (c.whileStaged) {
                ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
            }
            add(clip, 16, 50);
            ASSERT_EQ(clip.close(), 1);
        }
        if (!c.whileStaged) {
            const auto file = written_ranges(fs_path());
            for (const auto& r : gone) ASSERT_TRUE(found(file, r)) << "the search sees region 17";
            Clip clip(VF_Open(path().c_str()));
            ASSERT_NE(clip.f, nullptr);
            ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
            ASSERT_EQ(clip.close(), 1);
        }
        const auto file = written_ranges(fs_path());
        size_t survivors = 0;
        for (const auto& r : gone) survivors += found(file, r) ? 1 : 0;
        EXPECT_EQ(survivors, 0u) << "records of region 17 still in the file";
        Clip reader(VF_OpenReadOnly(path().c_str()));
        ASSERT_NE(reader.f, nullptr);
        std::vector<uint8_t> buf(40000);
        uint32_t size = uint32_t(buf.size());
        ASSERT_EQ(VF_LoadMuLaw_0(reader, 0, 0, 10000, 0, buf.data(), &size), 0);
        buf.resize(size);
        EXPECT_EQ(buf, kept) << "region 16's audio, whole and alone";
    }
}

// The engine's capacity reserves tens of megabytes of tables that cost no
// disk; tables that stop being live give their written pages back.
TEST_F(ClipReaderTest, EngineSizedClipStaysSparse) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 524288), 1);
    ASSERT_EQ(VF_AddTrack(clip, code("text"), 0, 1), 2);
    ASSERT_EQ(VF_Flush(clip), 1);
    EXPECT_GT(std::filesystem::file_size(fs_path()), 28u << 20);
    EXPECT_LT(allocated_blocks(fs_path()) * 512, 1u << 20);
    block(clip, 16, 0, audio(8000, 19));
    block(clip, 17, 1000, audio(8000, 20));
    ASSERT_EQ(VF_Flush(clip), 1);
    const uint64_t before = allocated_blocks(fs_path());
    ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
    const uint64_t after = allocated_blocks(fs_path());
    // Region 17's bytes and the former live tables' written pages are gone.
    EXPECT_LT((after + (8000 + 4 * 16384) / 512), before) << before << " -> " << after;
    int64_t start = 0, length = 5000;
    uint32_t size = 0;
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, nullptr, &size), 0);
    EXPECT_EQ(size, 8000u);
}

TEST_F(ClipReaderTest, DeletingTheOnlyRegionLeavesNoSamplesAndZeros) {
    const auto a = audio(8000, 10);
    {
        Clip clip(make());
        block(clip, 16, 0, a);
        ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "caption", 7), 1);
    }
    {
        Clip clip(VF_Open(path().c_str()));
        ASSERT_NE(clip.f, nullptr);
        EXPECT_EQ(VF_DeleteRegion(clip, 16), 0);
        // A region id nobody carries changes nothing and still answers 0.
        EXPECT_EQ(VF_DeleteRegion(clip, 99), 0);
    }
    Clip clip(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(clip.f, nullptr);
    int64_t start = 0, length = 1000;
    uint32_t size = 0;
    EXPECT_EQ(VF_LoadMuLaw(clip, &start, &length, nullptr, &size), -1);
    EXPECT_EQ(VF_LoadText(clip, &start, &length, nullptr, &size), -1);
    const auto head = read_at(fs_path(), 0, 8);
    const uint64_t area = be32(head, 0) + 16;
    const auto rest = read_at(fs_path(), area, 8000 + 16);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(ClipReaderTest, DeletionOnTheWritersHandleLetsWritingGoOn) {
    Clip clip(make());
    const auto a = audio(800, 11), b = audio(800, 12), c = audio(800, 13);
    block(clip, 16, 0, a);
    block(clip, 17, 100, b);
    ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
    block(clip, 16, 200, c);
    ASSERT_EQ(clip.close(), 1);
    Clip reader(VF_OpenReadOnly(path().c_str()));
    std::vector<uint8_t> buf(4000);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw_0(reader, 0, 0, 1000, 0, buf.data(), &size), 0);
    ASSERT_EQ(size, 1600u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
    EXPECT_TRUE(std::equal(c.begin(), c.end(), buf.begin() + 800));
    // c still lies 200 ms after a.
    int64_t start = 200, length = 100;
    size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw(reader, &start, &length, buf.data(), &size), 0);
    EXPECT_EQ(start, 200);
    EXPECT_EQ(size, 800u);
}

// Deletion puts the rebuilt tables on disk itself: a reader of the file (or
// a crash) never meets tables that list the zeroed region.
TEST_F(ClipReaderTest, DeletionIsOnDiskBeforeAnyFlush) {
    Clip clip(make());
    const auto a = audio(800, 17), b = audio(800, 18);
    block(clip, 16, 0, a);
    block(clip, 17, 100, b);
    ASSERT_EQ(VF_Flush(clip), 1);
    ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
    Clip reader(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(reader.f, nullptr);
    std::vector<uint8_t> buf(4000);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(VF_LoadMuLaw_0(reader, 0, 0, 1000, 0, buf.data(), &size), 0);
    ASSERT_EQ(size, 800u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buf.begin()));
}

TEST_F(ClipReaderTest, ReadsRefuseMissingArgumentsAndTracks) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("vide"), 0, 4), 1);
    int64_t start = 0, length = 10;
    uint32_t size = 7;
    EXPECT_EQ(VF_LoadMuLaw(clip, &start, &length, nullptr, &size), -1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(VF_LoadMuLaw_0(clip, 0, 0, 10, 0, nullptr, nullptr), -1);
    EXPECT_EQ(VF_LoadMuLaw(nullptr, &start, &length, nullptr, &size), -1);
}

TEST_F(ClipReaderTest, ATimeScaleBelowOneThousandGivesNoReads) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("soun"), 500, 16), 1);
    const auto a = audio(100, 14);
    ASSERT_GT(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 500, 1, a.data(), 100), 0);
    int64_t start = 0, length = 1000;
    uint32_t size = 0;
    EXPECT_EQ(VF_LoadMuLaw(clip, &start, &length, nullptr, &size), -1);
    EXPECT_EQ(size, 0u);
}

}  // namespace

namespace {

using namespace cliptest;

// Clips cut short or with bytes flipped open or fail cleanly, and whatever
// opens reads only what is whole.
TEST_F(ClipReaderTest, DamagedClipsOpenOrFailCleanly) {
    {
        Clip clip(make());
        ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "caption", 7), 1);
        block(clip, 16, 0, audio(4000, 15));
        block(clip, 17, 1000, audio(4000, 16));
    }
    // The clip is sparse and large (the second region starts far into the
    // media area): damaged copies are made by a sparse copy and one change.
    // Each copy's deletion syncs it, hundreds of times in all: the copies live
    // in memory where a sync costs nothing (a loaded disk took most of a
    // minute for them).
    const auto head = read_at(fs_path(), 0, 1 << 20);
    const uint64_t file_size = std::filesystem::file_size(fs_path());
    // The clip's blocks that hold anything but zeros, read once: a copy writes
    // them at their places in a new file of the clip's size and leaves the rest
    // a hole. (A copying process per copy forked this sanitized program
    // hundreds of times, which cost more than everything else the test does.)
    struct DamagedClipBlock {
        off_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<DamagedClipBlock> blocks;
    {
        const int in = ::open(fs_path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        constexpr size_t kBlock = 64 * 1024;
        off_t at = 0;
        for (;;) {
            const off_t data = ::lseek(in, at, SEEK_DATA);
            if (data < 0) break;
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole <= data) hole = off_t(file_size);
            for (off_t b = data; b < hole; b += off_t(kBlock)) {
                std::vector<uint8_t> bytes(std::min(kBlock, size_t(hole - b)));
                ASSERT_EQ(::pread(in, bytes.data(), bytes.size(), b), ssize_t(bytes.size()));
                if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c != 0; }))
                    blocks.push_back({b, std::move(bytes)});
            }
            at = hole;
        }
        ::close(in);
    }
    ASSERT_FALSE(blocks.empty());
    std::error_code shm_error;
    const platform::testing::TempDir copies(
        "nvr-clip-damaged", std::filesystem::is_directory("/dev/shm", shm_error)
                                ? std::filesystem::path("/dev/shm")
                                : std::filesystem::temp_directory_path());
    ASSERT_TRUE(copies.ok());
    const auto damaged = copies.path() / "damaged.mov";
    auto try_read = [&](uint64_t cut, int64_t flip_at) {
        {
            const int out = ::open(damaged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(out, 0);
            for (const DamagedClipBlock& b : blocks)
                ASSERT_EQ(::pwrite(out, b.bytes.data(), b.bytes.size(), b.at), ssize_t(b.bytes.size()));
            ASSERT_EQ(::ftruncate(out, off_t(file_size)), 0);
            ASSERT_EQ(::close(out), 0);
        }
        if (cut < file_size) std::filesystem::resize_file(damaged, cut);
        if (flip_at >= 0) {
            std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(flip_at);
            const char c = char(head[size_t(flip_at)] ^ 0xFF);
            f.write(&c, 1);
        }
        {
            // Deletion rebuilds the tables of whatever track it can read.
            Clip writer(VF_Open(u16(damaged).c_str()));
            if (writer.f) {
                EXPECT_EQ(VF_DeleteRegion(writer, 17), 0);
            }
        }
        Clip clip(VF_OpenReadOnly(u16(damaged).c_str()));
        if (!clip.f) return;
        std::vector<uint8_t> buf(16000);
        int64_t start = 0, length = 10000;
        uint32_t size = uint32_t(buf.size());
        // Damaged tables may point anywhere in the file; reads stay within the
        // buffer and the file (the sanitizers watch the rest).
        (void)VF_LoadMuLaw(clip, &start, &length, buf.data(), &size);
        EXPECT_LE(size, buf.size());
        size = uint32_t(buf.size());
        (void)VF_LoadMuLaw_0(clip, 0, 0, 10000, 0, buf.data(), &size);
        EXPECT_LE(size, buf.size());
        start = 0;
        size = uint32_t(buf.size());
        (void)VF_LoadText(clip, &start, &length, buf.data(), &size);
        EXPECT_LE(size, buf.size());
        size = 0;
        (void)VF_LoadMuLaw(clip, &start, &length, nullptr, &size);
        EXPECT_LE(size, file_size);
    };
    for (uint64_t cut : {uint64_t(0), uint64_t(7), uint64_t(100), uint64_t(300), uint64_t(2000),
                         uint64_t(head.size() / 2), file_size / 2, file_size - 1}) {
        SCOPED_TRACE(cut);
        try_read(cut, -1);
    }
    // Flipped bytes in every atom's size and type and in the counts that
    // open each table.
    std::vector<size_t> spots;
    std::function<void(const std::vector<Box>&)> collect = [&](const std::vector<Box>& list) {
        for (const Box& x : list) {
            for (size_t d : {size_t(8), size_t(5), size_t(4)}) spots.push_back(x.body - d);
            if (x.children.empty() && x.size >= 16)
                for (size_t d : {size_t(4), size_t(7), size_t(8), size_t(11), size_t(15)})
                    spots.push_back(x.body + d);
            collect(x.children);
        }
    };
    const auto top = parse(head, 0, head.size(), true);
    ASSERT_NE(child(top, "moov"), nullptr);
    collect(child(top, "moov")->children);
    ASSERT_GT(spots.size(), 100u);
    for (size_t at : spots) {
        SCOPED_TRACE(at);
        try_read(file_size, int64_t(at));
    }
}

}  // namespace
