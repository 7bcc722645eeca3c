// ClipStore lifecycle, error convention and the bytes the writer puts into a
// clip file, read back with an independent atom reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

#include "clip_test_util.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace cliptest;
using platform::testing::TempDirTest;

// VF_GetLastError returns either one of these codes or a plain errno value such as EBADF or
// ENOENT, so a test has to compare against the right family. The calls signal failure through
// their results: null from the opens, 0 from flush and close, -1 from the calls that add tracks or
// samples.
constexpr uint32_t kBadTrack = 0x20030001u, kCapacity = 0x20030003u, kOrder = 0x20030006u;

// Path helpers and the usual two-track clip for the tests below. Both path helpers default to the
// same name, so the exports, which take UTF-16, and the atom reader, which takes a file system
// path, work on the same file.
class ClipStoreTest : public TempDirTest {
  protected:
    std::u16string path(const char* name = "clip.mov") { return u16(tmp_.path() / name); }
    std::filesystem::path fs_path(const char* name = "clip.mov") { return tmp_.path() / name; }

    // The recording engine's clip: sound track of `capacity`, text track, flushed.
    VF_FILE* engine_clip(uint32_t capacity = 4096, uint32_t text_capacity = 1) {
        // The caller owns the returned handle and wraps it in a Clip, which closes it. The checks
        // here are EXPECT because the ASSERT macros return without a value and do not compile in a
        // function that returns a handle.
        VF_FILE* f = VF_Create(path().c_str());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(VF_AddTrack(f, code("soun"), 8000, capacity), 1);
        // With the default text capacity of 1 the track is full after one sample. Tests that add a
        // second text sample pass 8.
        EXPECT_EQ(VF_AddTrack(f, code("text"), 0, text_capacity), 2);
        // The flush puts the headers into the file, so a test can read them through its own stream
        // while the handle is still open.
        EXPECT_EQ(VF_Flush(f), 1);
        return f;
    }
};

TEST_F(ClipStoreTest, TracksAreNumberedFromOneAndTheTextTrackCountsSixThousand) {
    Clip clip(engine_clip());
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    ASSERT_NE(child(top, "moov"), nullptr);
    EXPECT_EQ(child(top, "mdat"), nullptr) << "no media area before the first sample";
    // In mdhd the time scale follows four bytes of version and flags and two four-byte dates,
    // hence body + 12. The text track was added with a rate of 0 and still has to show 6000.
    const Box* mdhd2 = track_box(top, 2, {"mdia", "mdhd"});
    ASSERT_NE(mdhd2, nullptr);
    EXPECT_EQ(be32(bytes, mdhd2->body + 12), 6000u);
    const Box* mdhd1 = track_box(top, 1, {"mdia", "mdhd"});
    ASSERT_NE(mdhd1, nullptr);
    EXPECT_EQ(be32(bytes, mdhd1->body + 12), 8000u);
    // The file reaches the end of moov, though nothing behind the headers was written.
    EXPECT_GE(bytes.size(), child(top, "moov")->size + 8);
    // Tables come in shadow pairs: shpr, the live table, its 'free' twin.
    const Box* stbl = track_box(top, 1, {"mdia", "minf", "stbl"});
    ASSERT_NE(stbl, nullptr);
    ASSERT_GE(stbl->children.size(), 3u);
    EXPECT_EQ(stbl->children[0].type, fcc("shpr"));
    EXPECT_EQ(stbl->children[1].type, fcc("stts"));
    EXPECT_EQ(stbl->children[2].type, fcc("free"));
    // The live table is sized for its full capacity before any sample exists: 4 bytes of version
    // and flags, a 4-byte count and 4096 entries of 8 bytes, 32776 in all. Capacity therefore
    // counts table entries, which for audio is not the number of samples.
    EXPECT_EQ(stbl->children[1].size, 8u * 4096 + 8);
}

TEST_F(ClipStoreTest, TextTrackDisplayBoxIsSettledAtClose) {
    Clip clip(engine_clip());
    ASSERT_EQ(clip.close(), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    // Offsets in the tkhd body: 64 and 68 are the x and y shifts of the matrix, 76 and 80 the
    // width and height. The last two are 16.16 fixed point, so the 16-bit read gives the whole
    // part, and 64 is the height in pixels.
    const Box* tkhd = track_box(top, 2, {"tkhd"});
    ASSERT_NE(tkhd, nullptr);
    EXPECT_EQ(be16(bytes, tkhd->body + 64), 0);
    EXPECT_EQ(be16(bytes, tkhd->body + 68), 0);
    EXPECT_EQ(be16(bytes, tkhd->body + 76), 0);
    EXPECT_EQ(be16(bytes, tkhd->body + 80), 64);
}

// Two files come from one writer: clip.mov, closed when the inner scope ends, and left.mov, copied
// before that close. The first supplies the expected result, the second has to reach it through a
// mere open and close.
TEST_F(ClipStoreTest, AClipLeftWithoutItsCloseGetsTheDisplayBoxesWhenAWriterClosesIt) {
    {
        Clip clip(engine_clip());
        ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "a", 1), 1);
        const std::vector<uint8_t> sound(800, 0x55);
        ASSERT_GE(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, sound.data(), uint32_t(sound.size())), 0);
        ASSERT_EQ(VF_Flush(clip), 1);
        // What a killed writer leaves: the flushed file, never closed.
        std::filesystem::copy_file(fs_path(), fs_path("left.mov"));
    }
    // Collects x, y, width and height of track 1, then of track 2. A missing tkhd gives an empty
    // list, which matches neither expected list, so the comparison fails without a null pointer
    // being followed.
    auto boxes = [&](const char* name) {
        const auto bytes = read_file(fs_path(name));
        const auto top = parse(bytes, 0, bytes.size(), true);
        std::vector<int> out;
        for (uint32_t track : {1u, 2u}) {
            const Box* tkhd = track_box(top, track, {"tkhd"});
            if (tkhd == nullptr) return std::vector<int>{};
            for (uint32_t at : {64u, 68u, 76u, 80u}) out.push_back(be16(bytes, tkhd->body + at));
        }
        return out;
    };
    const std::vector<int> closed = {0, 0, 0, 0, 0, 0, 0, 64};  // sound, then text: a band 0 wide, 64 high
    ASSERT_EQ(boxes("clip.mov"), closed);
    // All eight values are still zero in the copy, which shows that a flush does not settle the
    // boxes. Without this check the last comparison could pass even if closing did nothing.
    EXPECT_EQ(boxes("left.mov"), std::vector<int>(8, 0));
    Clip left(VF_Open(u16(fs_path("left.mov")).c_str()));
    ASSERT_NE(left.f, nullptr);
    ASSERT_EQ(left.close(), 1);
    EXPECT_EQ(boxes("left.mov"), closed);
}

TEST_F(ClipStoreTest, FlushAndCloseRefuseWhatIsNoOpenWritableHandle) {
    EXPECT_EQ(VF_Flush(nullptr), 0);
    { Clip clip(engine_clip()); }
    // The snapshot is taken after the writer's close, so a difference found later can only come
    // from the refused flush on the reader.
    const auto before = read_file(fs_path());
    Clip reader(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(reader.f, nullptr);
    EXPECT_EQ(VF_Flush(reader), 0);
    EXPECT_EQ(read_file(fs_path()), before);
    // Handles that were never handed out, or were closed, fail cleanly.
    int not_a_handle = 0;
    // A non-null address that no open or create returned. It points at a mere int, so the exports
    // must turn it down without treating what lies there as a handle.
    auto* fake = reinterpret_cast<VF_FILE*>(&not_a_handle);
    EXPECT_EQ(VF_Close(nullptr), 0);
    EXPECT_EQ(VF_Close(fake), 0);
    EXPECT_EQ(VF_GetLastError(), uint32_t(EBADF));
    EXPECT_EQ(VF_AddTrack(fake, code("soun"), 8000, 10), -1);
    uint32_t size = 10;
    int64_t start = 0, length = 10;
    EXPECT_EQ(VF_LoadMuLaw(fake, &start, &length, nullptr, &size), -1);
    // Clip::close sets its pointer to null, so the raw value is kept to try a stale handle.
    // Nothing is opened between the close and the checks, so the address cannot have been given to
    // a new handle.
    VF_FILE* closed = reader.f;
    ASSERT_EQ(reader.close(), 1);
    EXPECT_EQ(VF_Flush(closed), 0);
    EXPECT_EQ(VF_DeleteRegion(closed, 16), -1);
    EXPECT_EQ(VF_GetLastError(), uint32_t(EBADF));
}

TEST_F(ClipStoreTest, TrackNumbersOutsideTheMovieFailWithBadTrack) {
    Clip clip(engine_clip());
    const uint8_t b[4] = {1, 2, 3, 4};
    // The movie has tracks 1 and 2. The values 0 and 3 lie just outside on either side, and -1
    // checks that the number is treated as signed.
    for (int32_t track : {0, 3, -1}) {
        SCOPED_TRACE(track);
        EXPECT_EQ(VF_AddSample_MuLaw(clip, track, 16, 0, 0, 8000, 1, b, 4), -1);
        EXPECT_EQ(VF_GetLastError(), kBadTrack);
    }
}

// Only the create call may make a file. An open that left an empty one behind would make the next
// open of the same name fail in a different way, so the path is checked as well as the error.
TEST_F(ClipStoreTest, OpenOfAMissingFileCreatesNothing) {
    EXPECT_EQ(VF_Open(path("missing.mov").c_str()), nullptr);
    EXPECT_EQ(VF_GetLastError(), uint32_t(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(fs_path("missing.mov")));
}

TEST_F(ClipStoreTest, TwoReadOnlyOpensCloseInAnyOrder) {
    { Clip clip(engine_clip()); }
    VF_FILE* a = VF_OpenReadOnly(path().c_str());
    VF_FILE* b = VF_OpenReadOnly(path().c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Each open yields its own handle even for the same file, so closing the first must leave the
    // second open for its own successful close.
    EXPECT_NE(a, b);
    EXPECT_EQ(VF_Close(a), 1);
    EXPECT_EQ(VF_Close(b), 1);
}

TEST_F(ClipStoreTest, LoadTextWithoutSizeLeavesItsArgumentsAlone) {
    Clip clip(engine_clip());
    // Start and length are passed by address and a load may change them. The unusual values make
    // any write to them before the missing size is noticed show up.
    int64_t start = 123, length = 456;
    EXPECT_EQ(VF_LoadText(clip, &start, &length, nullptr, nullptr), -1);
    EXPECT_EQ(start, 123);
    EXPECT_EQ(length, 456);
}

TEST_F(ClipStoreTest, EachThreadSeesItsOwnLastError) {
    Clip clip(engine_clip());
    uint32_t first = 0, second = 0;
    std::thread a([&] {
        const uint8_t b = 0;
        (void)VF_AddSample_MuLaw(clip, 9, 16, 0, 0, 8000, 1, &b, 1);
        // The error is fetched inside the thread that made the failing call, since the main thread
        // would not see it. The join orders this write before the main thread's read.
        first = VF_GetLastError();
    });
    a.join();
    std::thread b([&] {
        (void)VF_Open(path("nothing-here.mov").c_str());
        second = VF_GetLastError();
    });
    b.join();
    EXPECT_EQ(first, kBadTrack);
    EXPECT_EQ(second, uint32_t(ENOENT));
}

TEST_F(ClipStoreTest, InitAfterCleanupStartsAfresh) {
    ASSERT_EQ(VF_Cleanup(), 1);
    EXPECT_EQ(VF_Create(path().c_str()), nullptr);
    // Create fails between cleanup and init. This init also restores the library for tests that
    // run later in the same process.
    ASSERT_EQ(VF_Init(), 1);
    Clip clip(VF_Create(path().c_str()));
    EXPECT_NE(clip.f, nullptr);
}

TEST_F(ClipStoreTest, OneBlockOfEightThousandBytesGivesTheExpectedTables) {
    Clip clip(engine_clip());
    const auto block = audio(8000, 1);
    // The block starts at 5000 ms, yet as the track's first audio it leaves no gap in the tables:
    // the durations checked at the end cover only the one second of sound.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 5000, 0, 8000, 1, block.data(), 8000), 8000);
    ASSERT_EQ(VF_Flush(clip), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* stts = track_box(top, 1, {"mdia", "minf", "stbl", "stts"});
    const Box* stsc = track_box(top, 1, {"mdia", "minf", "stbl", "stsc"});
    const Box* stco = track_box(top, 1, {"mdia", "minf", "stbl", "stco"});
    const Box* stsz = track_box(top, 1, {"mdia", "minf", "stbl", "stsz"});
    ASSERT_TRUE(stts && stsc && stco && stsz);
    // Two runs although all 8000 samples last one tick: 7999 x 1, then 1 x 1. The last sample
    // keeps an entry of its own, so a later gap can lengthen it without touching the run before
    // it.
    EXPECT_EQ(be32(bytes, stts->body + 4), 2u);
    EXPECT_EQ(be32(bytes, stts->body + 8), 7999u);
    EXPECT_EQ(be32(bytes, stts->body + 12), 1u);
    EXPECT_EQ(be32(bytes, stts->body + 16), 1u);
    EXPECT_EQ(be32(bytes, stts->body + 20), 1u);
    EXPECT_EQ(be32(bytes, stsc->body + 4), 1u);
    EXPECT_EQ(be32(bytes, stsc->body + 12), 8000u);
    EXPECT_EQ(be32(bytes, stco->body + 4), 1u);
    // A common size of 1 stands for all samples, so no size per sample is listed and the next word
    // is the sample count.
    EXPECT_EQ(be32(bytes, stsz->body + 4), 1u);
    EXPECT_EQ(be32(bytes, stsz->body + 8), 8000u);
    // The bytes sit where stco says, behind the mdat header and a region header.
    const Box* mdat = child(top, "mdat");
    ASSERT_NE(mdat, nullptr);
    EXPECT_EQ(be32(bytes, mdat->body), fcc("DAZ "));
    EXPECT_EQ(be32(bytes, mdat->body + 4), 0x00010000u);
    // The first eight bytes of the mdat body are the two marks checked above, and the regions
    // start behind them. A region header is 16 bytes with the size at 4 and the id at 8, so the
    // first sample lies at area + 16. A lone region spans the whole area.
    const uint32_t area = uint32_t(mdat->body + 8);
    EXPECT_EQ(be32(bytes, area + 4), 0x29E00000u);
    EXPECT_EQ(be32(bytes, area + 8), 16u);
    const uint32_t off = be32(bytes, stco->body + 8);
    EXPECT_EQ(off, area + 16);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + off));
    // Durations: media duration in ticks, movie duration in 1/6000 s.
    const Box* mdhd = track_box(top, 1, {"mdia", "mdhd"});
    EXPECT_EQ(be32(bytes, mdhd->body + 16), 8000u);
    const Box* tkhd = track_box(top, 1, {"tkhd"});
    // 8000 ticks at 8000 per second are one second, which is 6000 in the movie's units.
    EXPECT_EQ(be32(bytes, tkhd->body + 20), 6000u);
}

TEST_F(ClipStoreTest, TextSampleIsStoredWithItsLengthInFront) {
    Clip clip(engine_clip());
    EXPECT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "abc", 3), 1);
    ASSERT_EQ(VF_Flush(clip), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* stco = track_box(top, 2, {"mdia", "minf", "stbl", "stco"});
    ASSERT_NE(stco, nullptr);
    const uint32_t off = be32(bytes, stco->body + 8);
    // The length is a 16-bit big-endian number that counts the text alone: 3 for "abc", five bytes
    // stored.
    const std::vector<uint8_t> want = {0x00, 0x03, 'a', 'b', 'c'};
    ASSERT_LE(off + want.size(), bytes.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + off));
    const Box* stsd = track_box(top, 2, {"mdia", "minf", "stbl", "stsd"});
    ASSERT_NE(stsd, nullptr);
    EXPECT_EQ(be32(bytes, stsd->body + 8), 66u);
    EXPECT_EQ(be32(bytes, stsd->body + 12), fcc("tx3g"));
}

TEST_F(ClipStoreTest, SamplesBeforeTheLastOneAreRefused) {
    Clip clip(engine_clip(4096, 8));
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 200, 0, "a", 1), 1);
    EXPECT_EQ(VF_AddSample_Text(clip, 2, 16, 100, 0, "b", 1), -1);
    EXPECT_EQ(VF_GetLastError(), kOrder);
    // An equal time is allowed, only an earlier one is refused. The result is the sample's number,
    // and 2 shows that the refused sample used none.
    EXPECT_EQ(VF_AddSample_Text(clip, 2, 16, 200, 0, "c", 1), 2);
}

// The call returns the track's total of written samples when it writes, and 0 when it only
// collects. One mu-law byte is one sample, so the totals below are also byte counts.
TEST_F(ClipStoreTest, MuLawIsStagedUntilOverflowTimeJumpOrEmptyCall) {
    Clip clip(engine_clip());
    const auto b = audio(80, 2);
    // The first block is written at once.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, b.data(), 80), 80);
    // Contiguous blocks (10 ms = 80 bytes apart) are collected.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 10, 0, 8000, 1, b.data(), 80), 0);
    // The stage now holds 160 bytes. The jump to 1000 ms writes them, giving 80 + 160 = 240, and
    // keeps its own 80 back until the empty call brings the total to 320.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 20, 0, 8000, 1, b.data(), 80), 0);
    // A jump writes what was collected and starts collecting again.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 1000, 0, 8000, 1, b.data(), 80), 240);
    // An empty call writes the stage out.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0), 320);
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0), 0);
    // Filling the 40000-byte stage: 500 blocks fit, the next one flushes them.
    int64_t ms = 2000;
    for (int i = 0; i < 500; ++i, ms += 10)
        ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, uint32_t(ms), 0, 8000, 1, b.data(), 80), 0) << i;
    // The 501st block, at 7000 ms, finds the stage full at 500 x 80 bytes. The stage is written
    // and this block starts the next one, so the total is 40320 and does not include it.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, uint32_t(ms), 0, 8000, 1, b.data(), 80), 320 + 40000);
}

TEST_F(ClipStoreTest, AudioBeforeTheStagedAudioIsRefused) {
    Clip clip(engine_clip());
    const auto b = audio(80, 8);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, b.data(), 80), 80);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 10, 0, 8000, 1, b.data(), 80), 0);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 20, 0, 8000, 1, b.data(), 80), 0);
    // 15 ms lies after the last written sample but inside the staged audio.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 15, 0, 8000, 1, b.data(), 80), -1);
    EXPECT_EQ(VF_GetLastError(), kOrder);
    // 80 written at once plus the two staged blocks: the refused block neither joined the stage
    // nor emptied it.
    EXPECT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0), 240);
}

TEST_F(ClipStoreTest, StagedAudioIsWrittenAtClose) {
    {
        Clip clip(engine_clip());
        const auto b = audio(80, 3);
        ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, b.data(), 80), 80);
        ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 10, 0, 8000, 1, b.data(), 80), 0);
        ASSERT_EQ(clip.close(), 1);
    }
    Clip clip(VF_OpenReadOnly(path().c_str()));
    ASSERT_NE(clip.f, nullptr);
    int64_t start = 0, length = 1000;
    uint32_t size = 0;
    // With a null buffer the call succeeds and reports only the size. 160 is the first block plus
    // the one that was still staged when the clip was closed.
    ASSERT_EQ(VF_LoadMuLaw(clip, &start, &length, nullptr, &size), 0);
    EXPECT_EQ(size, 160u);
}

TEST_F(ClipStoreTest, ATimeGapMakesASecondChunkAndTheSampleBeforeItCarriesTheGap) {
    Clip clip(engine_clip());
    const auto b = audio(800, 4);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, b.data(), 800), 800);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 2100, 0, 8000, 1, b.data(), 800), 0);
    ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0), 1600);
    ASSERT_EQ(VF_Flush(clip), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* stts = track_box(top, 1, {"mdia", "minf", "stbl", "stts"});
    const Box* stco = track_box(top, 1, {"mdia", "minf", "stbl", "stco"});
    ASSERT_TRUE(stts && stco);
    EXPECT_EQ(be32(bytes, stco->body + 4), 2u);
    // {799 x 1} {1 x gap} {799 x 1} {1 x 1}
    ASSERT_EQ(be32(bytes, stts->body + 4), 4u);
    EXPECT_EQ(be32(bytes, stts->body + 8), 799u);
    EXPECT_EQ(be32(bytes, stts->body + 16), 1u);
    // The second block starts at 2100 ms, tick 2100 x 8 = 16800. The first block's last sample is
    // number 799 counted from 0 and starts at tick 799, so it has to last 16800 - 799 = 16001
    // ticks.
    EXPECT_EQ(be32(bytes, stts->body + 20), 2100u * 8 - 799);
    EXPECT_EQ(be32(bytes, stts->body + 24), 799u);
}

TEST_F(ClipStoreTest, ASecondRegionIdSplitsTheFirstRegion) {
    Clip clip(engine_clip(4096, 8));
    const auto b = audio(100, 5);
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "x", 1), 1);
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 17, 10, 0, "y", 1), 2);
    ASSERT_EQ(VF_Flush(clip), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* mdat = child(top, "mdat");
    ASSERT_NE(mdat, nullptr);
    const uint32_t area = uint32_t(mdat->body + 8);
    // Region 16 used 16 + 3 bytes; it keeps used + free/2 + 64 KiB, down to 64 KiB.
    const uint64_t free16 = 0x29E00000u - 19;
    // Region 16 used its 16-byte header plus two length bytes and one character, 19 in all. The
    // sum is 0x14F10009, rounded down to 0x14F10000. A change to the writer's split rule has to be
    // repeated here.
    const uint32_t keep = uint32_t((19 + free16 / 2 + 0x10000) & ~uint64_t(0xFFFF));
    EXPECT_EQ(be32(bytes, area + 4), keep);
    EXPECT_EQ(be32(bytes, area + 8), 16u);
    // The new region takes what the first gives up, 0x29E00000 - 0x14F10000 = 0x14EF0000, so the
    // two sizes still add up to the whole area.
    EXPECT_EQ(be32(bytes, area + keep + 4), 0x29E00000u - keep);
    EXPECT_EQ(be32(bytes, area + keep + 8), 17u);
}

// Many region ids halve the free space again and again; a large sample under
// a new id must then either fit its new region or be refused, never run into
// the region behind it.
TEST_F(ClipStoreTest, ASplitTooSmallForTheSampleIsRefused) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 16384), 1);
    ASSERT_EQ(VF_Flush(clip), 1);
    const uint8_t one = 0xAB;
    const VF_PIECE small{&one, 1};
    const auto big = audio(0x18000, 6);
    const VF_PIECE large{big.data(), uint32_t(big.size())};
    uint32_t id = 1;
    int refused = 0;
    for (; id < 12000 && refused == 0; ++id) {
        ASSERT_GT(VF_AddSample(clip, 1, id, id, 0, 1, &small), 0) << id;
        // Every 64th round tries 98304 bytes under an id of its own; ids from 100000 up cannot
        // meet the small ones, which stay below 12000. It uses the time of the small sample just
        // added, which the order rule allows. The loop ends at the first refusal.
        if (id % 64 == 0 && VF_AddSample(clip, 1, 100000 + id, id, 0, 1, &large) < 0) {
            EXPECT_EQ(VF_GetLastError(), kCapacity);
            ++refused;
        }
    }
    EXPECT_EQ(refused, 1) << "never reached a region too small for the sample";
    ASSERT_EQ(VF_Flush(clip), 1);
    // The region headers still tile the whole area.
    const auto head = read_at(fs_path(), 0, 8);
    ASSERT_EQ(head.size(), 8u);
    const uint64_t mdat = be32(head, 0);  // moov's size: mdat follows it
    ASSERT_EQ(read_at(fs_path(), mdat + 4, 4), (std::vector<uint8_t>{'m', 'd', 'a', 't'}));
    // Skips the 8-byte atom header and the 8 bytes of marks in front of the first region.
    uint64_t at = mdat + 16;
    const uint64_t end = at + 0x29E00000u;
    size_t regions = 0;
    while (at < end) {
        const auto h = read_at(fs_path(), at, 16);
        ASSERT_EQ(h.size(), 16u) << "region header missing at " << at;
        const uint32_t size = be32(h, 4);
        // A size below 16 could not even hold its own header, and a size of 0 would keep this walk
        // from ever ending.
        ASSERT_GE(size, 16u) << "region header overwritten at " << at;
        ASSERT_EQ(be32(h, 0), 0u);
        ASSERT_EQ(be32(h, 12), 0u);
        at += size;
        ++regions;
    }
    // Landing exactly on the end means the last region neither stops short of the area nor runs
    // past it. The count below proves that the splits really took place.
    EXPECT_EQ(at, end);
    EXPECT_GT(regions, 1000u);
}

TEST_F(ClipStoreTest, JpegWithoutFrameMarkersOrCutShortIsRefused) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("vide"), 0, 16), 1);
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0xFF, 0xD8, 0xFF, 0xD9},
        {0x00, 0x11, 0x22},
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08},  // cut inside the frame header
        {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00},  // APP0 longer than the data
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VF_AddSample_Jpeg(clip, 1, 16, 0, 0, bad[i].data(), uint32_t(bad[i].size())), -1);
        EXPECT_EQ(VF_GetLastError(), 0x20020002u);
    }
    // The APP0 segment carries FF C0 as its payload, so a plain search for the frame marker would
    // stop there and read a wrong size. Skipping segments by their length reaches the real header:
    // height 0x0078 = 120, width 0x00A0 = 160.
    const std::vector<uint8_t> good = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xC0, 0xFF, 0xC0,
                                       0x00, 0x11, 0x08, 0x00, 0x78, 0x00, 0xA0, 0x03, 0xFF, 0xD9};
    // The result 1 is the first sample number, so none of the refused pictures was counted.
    EXPECT_EQ(VF_AddSample_Jpeg(clip, 1, 16, 0, 0, good.data(), uint32_t(good.size())), 1);
    ASSERT_EQ(clip.close(), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* tkhd = track_box(top, 1, {"tkhd"});
    ASSERT_NE(tkhd, nullptr);
    EXPECT_EQ(be16(bytes, tkhd->body + 76), 160);
    EXPECT_EQ(be16(bytes, tkhd->body + 80), 120);
}

TEST_F(ClipStoreTest, AReopenedClipTakesNoNewSamples) {
    {
        Clip clip(engine_clip());
        ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "a", 1), 1);
    }
    Clip clip(VF_Open(path().c_str()));
    ASSERT_NE(clip.f, nullptr);
    EXPECT_EQ(VF_AddSample_Text(clip, 2, 16, 10, 0, "b", 1), -1);
    // A clip reopened for writing reports that it has no room, while a read-only handle has a code
    // of its own. Callers can tell the two refusals apart.
    EXPECT_EQ(VF_GetLastError(), kCapacity);
    Clip reader(VF_OpenReadOnly(path().c_str()));
    EXPECT_EQ(VF_AddSample_Text(reader, 2, 16, 10, 0, "b", 1), -1);
    EXPECT_EQ(VF_GetLastError(), 0x20040002u);
}

TEST_F(ClipStoreTest, TracksCannotBeAddedOnceTheMediaAreaStarted) {
    Clip clip(engine_clip());
    ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "a", 1), 1);
    // mdat directly follows moov once the first sample is in, so moov has no room to grow for
    // another track. All tracks must be added before the first sample.
    EXPECT_EQ(VF_AddTrack(clip, code("vide"), 0, 10), -1);
    EXPECT_EQ(VF_GetLastError(), kCapacity);
}

// A file size limit makes the first flush's writes fail: the flush and the
// close must say so instead of reporting success.
TEST_F(ClipStoreTest, FailedWritesMakeFlushAndCloseFail) {
    // The limit applies to the whole process, so the old value is kept for later tests. SIGXFSZ is
    // ignored because its default action would end the process; ignored, it lets the write fail
    // with an error instead.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 4096), 1);
    // Only the soft limit is lowered, since a lowered hard limit could not be raised again without
    // privileges. 1024 bytes are far too few: the stts table alone takes 32776.
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are kept and checked only after the limit is restored, as a failed ASSERT here would
    // return with it still in force. The error is fetched before the close, which may set its own.
    const int32_t flushed = VF_Flush(clip);
    const uint32_t err = VF_GetLastError();
    const int32_t closed = clip.close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(flushed, 0);
    EXPECT_NE(err, 0u);
    EXPECT_EQ(closed, 0);
}

TEST_F(ClipStoreTest, SampleGroupCutsTheRunAndTheLastSampleTakesTheRest) {
    Clip clip(VF_Create(path().c_str()));
    ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 64), 1);
    const auto run = audio(250, 7);
    const VF_PIECE piece{run.data(), 250};
    // 250 bytes cut at 100 give samples of 100, 100 and 50, and the result is their number.
    EXPECT_EQ(VF_AddSampleGroup(clip, 1, 16, 0, 0, 100, 100, &piece), 3);
    const VF_PIECE empty{run.data(), 0};
    // An empty run is no error: it returns 0 and adds nothing, so the sample count below stays at
    // 3.
    EXPECT_EQ(VF_AddSampleGroup(clip, 1, 16, 1000, 0, 100, 100, &empty), 0);
    ASSERT_EQ(VF_Flush(clip), 1);
    const auto bytes = read_file(fs_path());
    const auto top = parse(bytes, 0, bytes.size(), true);
    const Box* stsz = track_box(top, 1, {"mdia", "minf", "stbl", "stsz"});
    const Box* stts = track_box(top, 1, {"mdia", "minf", "stbl", "stts"});
    ASSERT_TRUE(stsz && stts);
    // A common size of 0 means that the sizes differ and are listed one by one behind the count,
    // from body + 12 on.
    EXPECT_EQ(be32(bytes, stsz->body + 4), 0u);
    EXPECT_EQ(be32(bytes, stsz->body + 8), 3u);
    EXPECT_EQ(be32(bytes, stsz->body + 12), 100u);
    EXPECT_EQ(be32(bytes, stsz->body + 16), 100u);
    EXPECT_EQ(be32(bytes, stsz->body + 20), 50u);
    EXPECT_EQ(be32(bytes, stts->body + 8), 2u);  // two samples 80 ticks apart
    EXPECT_EQ(be32(bytes, stts->body + 12), 80u);
}

}  // namespace
