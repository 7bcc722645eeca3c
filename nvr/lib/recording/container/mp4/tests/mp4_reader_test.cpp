// Reader of fragment files, against the writer's layout: the golden file, positioning,
// key frames, configuration, restarted and cut files, and damaged input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "mp4_test_util.h"
#include "platform/endian/endian.h"

using hnvmp4::fourcc;
using mp4test::Bytes;

namespace {

const std::filesystem::path kData = NVR_MP4_TESTDATA;
constexpr int64_t kGoldenBase = 1700000000;
const Bytes kReaderConfig = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0, 0, 0, 1, 0x20};
const Bytes kConfig2 = {0, 0, 1, 0xB0, 3, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0, 0, 0, 1, 0x20, 0x08};

struct Frames {
    std::vector<hnvmp4_frame*> v;
    ~Frames() { hnvmp4_free_frames(v.data(), uint32_t(v.size())); }
};

// Reads up to n frames; the result code goes to *rc.
std::unique_ptr<Frames> read(hnvmp4_file* f, uint32_t n, bool config, bool key_only, int* rc) {
    auto out = std::make_unique<Frames>();
    out->v.resize(n);
    uint32_t count = n;
    *rc = hnvmp4_read_frames(f, out->v.data(), &count, config, key_only);
    out->v.resize(count);
    return out;
}

struct Reader {
    hnvmp4_file* f;
    explicit Reader(const std::string& path) : f(hnvmp4_open_read(mp4test::u16(path))) {}
    ~Reader() { hnvmp4_close(f); }
};

// A synthetic recording: groups of 1 to 3 samples of 1000-unit (ms) durations, group g
// at kReaderBase + 10 g seconds; with restart, a second head follows group `restart`, the
// camera's stream begun anew: its time scale 2000 (samples of 500 ms) and its own
// decoder configuration (kConfig2).
constexpr uint32_t kReaderBase = 1600000000;
std::string write_synthetic(const mp4test::TempDir& dir, int groups, int restart = -1) {
    const std::string path = (dir.path() / "syn.mp4").string();
    uint32_t err = 0;
    hnvmp4_file* f = hnvmp4_open(path, &err);
    hnvmp4_init_part saved;
    const Bytes head = mp4test::make_head(1000, kReaderConfig, true);
    uint32_t len = uint32_t(head.size());
    EXPECT_TRUE(hnvmp4_write_frame(f, head.data(), &len, kReaderBase, 0, 0, 0, 0, 0, true, false, &saved, &err));
    for (int g = 0; g < groups; ++g) {
        const Bytes grp = mp4test::make_group({40, 30, 20}, {1000, 1000, 1000}, "IPP", uint8_t(g));
        len = uint32_t(grp.size());
        EXPECT_TRUE(hnvmp4_write_frame(f, grp.data(), &len, kReaderBase + 10 * g, 0, 5 | 3 << 16, 0, 3000, 0, false,
                                       false, &saved, &err));
        if (g == restart) {
            const Bytes again = mp4test::make_head(2000, kConfig2, true);
            len = uint32_t(again.size());
            EXPECT_TRUE(
                hnvmp4_write_frame(f, again.data(), &len, kReaderBase, 0, 0, 0, 0, 0, true, false, &saved, &err));
        }
    }
    hnvmp4_close(f, &saved, false);
    return path;
}

}  // namespace

// The golden file is the ffmpeg-made input laid out as the recording format describes it,
// with fixed times, by the test's own builder (never by the writer); the writer must
// reproduce it byte for byte. NVR_UPDATE_GOLDEN=1 rewrites it from the builder.
TEST(Mp4Golden, GoldenFileFollowsTheLayout) {
    const Bytes built = mp4test::layout_recording(mp4test::read_file(kData / "cam_in.mp4"), kGoldenBase);
    ASSERT_FALSE(built.empty());
    if (std::getenv("NVR_UPDATE_GOLDEN")) mp4test::write_file(kData / "golden.mp4", built);
    EXPECT_EQ(built, mp4test::read_file(kData / "golden.mp4"));
}

TEST(Mp4Golden, WriterReproducesTheGoldenFile) {
    mp4test::TempDir dir;
    const auto out = dir.path() / "out.mp4";
    ASSERT_TRUE(mp4test::write_fragmented(out, mp4test::read_file(kData / "cam_in.mp4"), kGoldenBase));
    const Bytes written = mp4test::read_file(out), golden = mp4test::read_file(kData / "golden.mp4");
    ASSERT_EQ(written.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) ASSERT_EQ(written[i], golden[i]) << "first difference at byte " << i;
}

TEST(Mp4Golden, ReaderDeliversEveryFrameAsItWentIn) {
    const auto input = mp4test::split_fragmented(mp4test::read_file(kData / "cam_in.mp4"));
    std::vector<mp4test::StdSample> expected;
    for (const auto& g : input.groups) {
        for (auto& s : mp4test::group_samples(g, 0, 0)) expected.push_back(std::move(s));
    }
    ASSERT_EQ(expected.size(), 20u);

    Reader r((kData / "golden.mp4").string());
    ASSERT_TRUE(r.f);
    int rc = 0;
    auto frames = read(r.f, 100, false, false, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(frames->v.size(), expected.size());
    uint64_t units = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto* fr = frames->v[i];
        EXPECT_EQ(fr->data, expected[i].data) << i;
        EXPECT_EQ(fr->key, i % 5 == 0) << i;  // made with a group of pictures of 5
        const uint64_t ms = units * 1000 / 10240;
        EXPECT_EQ(fr->seconds, kGoldenBase + int64_t(ms / 1000)) << i;
        EXPECT_EQ(fr->ms, ms % 1000) << i;
        units += expected[i].duration;
    }
}

TEST(Mp4Golden, KeyFramesOnlyAndConfiguration) {
    Reader r((kData / "golden.mp4").string());
    int rc = 0;
    auto keys = read(r.f, 100, false, true, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(keys->v.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(keys->v[i]->key);
        EXPECT_EQ(keys->v[i]->seconds * 1000 + keys->v[i]->ms, kGoldenBase * 1000 + int64_t(i) * 500);
    }
    Reader r2((kData / "golden.mp4").string());
    auto first = read(r2.f, 1, true, false, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(first->v.size(), 1u);
    // The stream's decoder configuration (ffprobe: extradata_size=30, adler32 445204b8).
    const auto& d = first->v[0]->data;
    ASSERT_GT(d.size(), 30u);
    EXPECT_EQ(mp4test::adler32(d.data(), 30), 0x445204b8u);
    EXPECT_EQ(Bytes(d.begin() + 30, d.end()), keys->v[0]->data);
}

TEST(Mp4Reader, SeeksByTimeOverLinksAndBoxes) {
    mp4test::TempDir dir;
    const std::string path = write_synthetic(dir, 40);  // 400 s: links every minute
    Reader r(path);
    struct Case {
        uint32_t offset_ms;
        int found;
        int64_t seconds;
    } cases[] = {
        {0, 1, kReaderBase},           {1, 1, kReaderBase + 10},       {10'000, 1, kReaderBase + 10},
        {10'006, 1, kReaderBase + 20}, {125'000, 1, kReaderBase + 130}, {390'000, 1, kReaderBase + 390},
        {390'001, 0, 0},         {4'000'000, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hnvmp4_seek_offset(r.f, c.offset_ms), c.found) << c.offset_ms;
        int rc = 0;
        auto frames = read(r.f, 1, false, false, &rc);
        if (c.found) {
            ASSERT_EQ(frames->v.size(), 1u) << c.offset_ms;
            EXPECT_EQ(frames->v[0]->seconds, c.seconds) << c.offset_ms;
            EXPECT_EQ(frames->v[0]->ms, 5) << c.offset_ms;
            EXPECT_EQ(frames->v[0]->zone, 3) << c.offset_ms;
        } else {
            EXPECT_TRUE(frames->v.empty()) << c.offset_ms;
            EXPECT_EQ(rc, hnvmp4_end);
        }
    }
}

// Link slots are followed only to a fragment of the time they claim: slots that point
// into the middle of a box, or to a fragment of another time, are passed over.
TEST(Mp4Reader, SeekPassesOverBadLinks) {
    mp4test::TempDir dir;
    const std::string path = write_synthetic(dir, 40);
    Bytes file = mp4test::read_file(path);
    std::vector<size_t> moofs;
    for (const auto& b : mp4test::top_boxes(file)) {
        if (b.type == fourcc("moof")) moofs.push_back(b.pos);
    }
    ASSERT_EQ(moofs.size(), 40u);
    // Group 0's minute slot really points at group 20 (groups of 3 s); aim it elsewhere.
    const size_t slot = moofs[0] + 8 + 14;
    ASSERT_EQ(platform::endian::load_be32(&file[slot + 10]), moofs[20]);
    struct Case {
        const char* name;
        uint32_t seconds, pos;
    } cases[] = {
        {"into a box", kReaderBase + 390, uint32_t(moofs[39] + 3)},
        {"a fragment of another time", kReaderBase + 100, uint32_t(moofs[30])},
        {"backwards", kReaderBase + 1, uint32_t(moofs[0])},
        {"past the end", kReaderBase + 100, uint32_t(file.size() + 100)},
    };
    for (const auto& c : cases) {
        Bytes bad = file;
        platform::endian::store_be32(&bad[slot + 4], c.seconds);
        platform::endian::store_be32(&bad[slot + 10], c.pos);
        mp4test::write_file(path, bad);
        Reader r(path);
        ASSERT_EQ(hnvmp4_seek_offset(r.f, 200'000), 1) << c.name;
        int rc = 0;
        auto frames = read(r.f, 1, false, false, &rc);
        ASSERT_EQ(frames->v.size(), 1u) << c.name;
        EXPECT_EQ(frames->v[0]->seconds, kReaderBase + 200) << c.name;
    }
}

TEST(Mp4Reader, FragmentTimesAndStepping) {
    mp4test::TempDir dir;
    Reader r(write_synthetic(dir, 5));
    hnvmp4_time t;
    ASSERT_TRUE(hnvmp4_fragment_time(r.f, 3, &t));
    EXPECT_EQ(t.seconds, kReaderBase + 30);
    EXPECT_FALSE(hnvmp4_fragment_time(r.f, 5, &t));
    ASSERT_EQ(hnvmp4_seek_offset(r.f, 0), 1);
    for (int g = 1; g < 5; ++g) {
        ASSERT_TRUE(hnvmp4_next_time(r.f, &t)) << g;
        EXPECT_EQ(t.seconds, kReaderBase + 10 * g);
    }
    EXPECT_FALSE(hnvmp4_next_time(r.f, &t));
    EXPECT_EQ(hnvmp4_next_fragment(r.f), hnvmp4_end);
}

TEST(Mp4Reader, ReadsAcrossFragmentsInPieces) {
    mp4test::TempDir dir;
    Reader r(write_synthetic(dir, 4));
    std::vector<int64_t> ms;
    int rc = 0;
    for (int call = 0; call < 10 && rc == 0; ++call) {
        auto frames = read(r.f, 2, false, false, &rc);
        for (auto* f : frames->v) ms.push_back(f->seconds * 1000 + f->ms);
    }
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(ms.size(), 12u);
    for (size_t i = 0; i < ms.size(); ++i) {
        EXPECT_EQ(ms[i], (int64_t(kReaderBase) + 10 * int64_t(i / 3)) * 1000 + 5 + 1000 * int64_t(i % 3)) << i;
    }
}

// A second head (the camera's stream begun anew within the recording) ends the run
// with hnvmp4_restarted; the next run begins at the fragment after it, with that head's
// decoder configuration and time scale. A seek past the head takes them too.
TEST(Mp4Reader, ANewHeadBeginsANewRunAfterIt) {
    mp4test::TempDir dir;
    Reader r(write_synthetic(dir, 4, 1));
    int rc = 0;
    auto frames = read(r.f, 100, false, false, &rc);
    EXPECT_EQ(rc, hnvmp4_restarted);
    EXPECT_EQ(frames->v.size(), 6u);
    // Group 2, at kReaderBase + 20 s, its samples 500 ms apart, the first with kConfig2.
    auto again = read(r.f, 100, true, false, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(again->v.size(), 6u);
    for (size_t i = 0; i < again->v.size(); ++i) {
        const int64_t ms = again->v[i]->seconds * 1000 + again->v[i]->ms;
        EXPECT_EQ(ms, (int64_t(kReaderBase) + 20 + 10 * int64_t(i / 3)) * 1000 + 5 + 500 * int64_t(i % 3)) << i;
    }
    ASSERT_GT(again->v[0]->data.size(), kConfig2.size());
    EXPECT_TRUE(std::equal(kConfig2.begin(), kConfig2.end(), again->v[0]->data.begin()));
    EXPECT_FALSE(std::equal(kConfig2.begin(), kConfig2.end(), again->v[1]->data.begin()));

    ASSERT_EQ(hnvmp4_seek_offset(r.f, 30'000), 1);
    auto sought = read(r.f, 2, true, false, &rc);
    ASSERT_EQ(sought->v.size(), 2u);
    EXPECT_EQ(sought->v[1]->seconds * 1000 + sought->v[1]->ms, (int64_t(kReaderBase) + 30) * 1000 + 505);
    EXPECT_TRUE(std::equal(kConfig2.begin(), kConfig2.end(), sought->v[0]->data.begin()));
}

// A file cut mid-group (a crash, or a group still being written) reads up to its last
// whole group, and goes on when the rest arrives.
TEST(Mp4Reader, ReadsACutFileUpToItsLastWholeGroup) {
    mp4test::TempDir dir;
    const std::string path = write_synthetic(dir, 3);
    const Bytes whole = mp4test::read_file(path);
    const auto boxes = mp4test::top_boxes(whole);
    ASSERT_EQ(boxes.size(), 2u + 9u);
    mp4test::write_file(path, Bytes(whole.begin(), whole.begin() + long(boxes[9].pos + 10)));
    Reader r(path);
    int rc = 0;
    auto frames = read(r.f, 100, false, false, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    EXPECT_EQ(frames->v.size(), 6u);
    mp4test::write_file(path, whole);
    auto rest = read(r.f, 100, false, false, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(rest->v.size(), 3u);
    EXPECT_EQ(rest->v[0]->seconds, kReaderBase + 20);
}

// Damaged files never crash the reader or the scan, and every size they hold is bounded.
TEST(Mp4Reader, SurvivesDamagedFiles) {
    mp4test::TempDir dir;
    const Bytes golden = mp4test::read_file(kData / "golden.mp4");
    const std::string path = (dir.path() / "bad.mp4").string();
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        Bytes b = golden;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % b.size();
            switch (rng() % 3) {
                case 0: b[at] = uint8_t(rng()); break;
                case 1: b[at & ~size_t(3)] = 0xFF; break;  // huge sizes and counts
                default: b.resize(at); break;
            }
            if (b.empty()) break;
        }
        mp4test::write_file(path, b);
        Reader r(path);
        ASSERT_TRUE(r.f);
        int rc = 0;
        (void)hnvmp4_seek_offset(r.f, uint32_t(rng() % 3000));
        for (int i = 0; i < 30 && rc != hnvmp4_end && rc != hnvmp4_bad_box; ++i) {
            auto frames = read(r.f, 8, true, rng() % 2, &rc);
        }
        hnvmp4_time t;
        (void)hnvmp4_fragment_time(r.f, 2, &t);
        uint32_t err = 0;
        hnvmp4_file* w = hnvmp4_open(path, &err);
        std::tm a{}, z{};
        (void)hnvmp4_scan(w, &a, &z);
        hnvmp4_close(w);
    }
}
