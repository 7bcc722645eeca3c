// Fragment files made from ffmpeg's MPEG-4 Part 2 streams, checked against ffprobe and
// ffmpeg: frame bytes, key flags, times, configuration, the stripped copy, the convert
// path and a crash cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "mp4_test_util.h"

using mp4test::Bytes;

namespace {

// Recording start in UTC seconds, which the scan test compares through timegm. It must fit 32
// bits, since the convert test passes it as uint32_t.
constexpr int64_t kBase = 1750000000;

// Owns the frames the library hands out and frees them when the test leaves scope. A copy would
// free the same pointers twice, so it is passed around by unique_ptr.
struct Frames {
    std::vector<hnvmp4_frame*> v;
    ~Frames() { hnvmp4_free_frames(v.data(), uint32_t(v.size())); }
};

// Reads the file in a single call, so a recording of more than 10000 frames would not come back
// whole. If the open fails, the list is empty and *rc keeps the caller's value.
std::unique_ptr<Frames> read_all(const std::string& path, bool config, int* rc) {
    auto out = std::make_unique<Frames>();
    hnvmp4_file* f = hnvmp4_open_read(mp4test::u16(path));
    if (!f) return out;
    out->v.resize(10000);
    // Goes in as the capacity of the array and comes back as the number of frames delivered; the
    // resize after the read drops the unused slots, so the destructor frees just the delivered
    // ones.
    uint32_t n = uint32_t(out->v.size());
    *rc = hnvmp4_read_frames(f, out->v.data(), &n, config, false);
    out->v.resize(n);
    hnvmp4_close(f);
    return out;
}

// Takes the denominator of ffprobe's time base, so "1/10240" gives 10240 units per second. A
// failed run or an answer without a slash gives 0, which callers must not divide by.
int64_t timescale_of(const std::filesystem::path& file) {
    const auto tb = mp4test::run("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" +
                                 file.string() + "'");
    if (!tb || tb->find('/') == std::string::npos) return 0;
    return std::atoll(tb->c_str() + tb->find('/') + 1);
}

class Mp4Ffmpeg : public ::testing::Test {
protected:
    // Runs before each test, so a test may cut or rewrite `out` without affecting the others. Six
    // seconds at 10 frames per second make 60 frames; a key frame every 10 frames, with a fragment
    // cut at each, makes six one-second groups. Without B-frames, decoding order equals display
    // order.
    void SetUp() override {
        NVR_REQUIRE_TOOL("ffmpeg");
        NVR_REQUIRE_TOOL("ffprobe");
        cam = dir.path() / "cam.mp4";
        ASSERT_TRUE(mp4test::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 6 "
                                 "-c:v mpeg4 -bf 0 -g 10 -movflags +frag_keyframe+empty_moov+default_base_moof '" +
                                 cam.string() + "' 2>&1"));
        out = (dir.path() / "NVR_MPEG4_out.mp4").string();
        ASSERT_TRUE(mp4test::write_fragmented(out, mp4test::read_file(cam), kBase));
    }
    mp4test::TempDir dir;
    std::filesystem::path cam;
    std::string out;
};

}  // namespace

TEST_F(Mp4Ffmpeg, FramesReadBackAsFfprobeSeesThem) {
    const auto packets = mp4test::ffprobe_packets(cam);
    const int64_t timescale = timescale_of(cam);
    ASSERT_EQ(packets.size(), 60u);
    ASSERT_GT(timescale, 0);
    int rc = 0;
    auto frames = read_all(out, false, &rc);
    EXPECT_EQ(rc, hnvmp4_end);
    ASSERT_EQ(frames->v.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto* f = frames->v[i];
        EXPECT_EQ(f->data.size(), packets[i].size) << i;
        EXPECT_EQ(mp4test::adler32(f->data.data(), f->data.size()), packets[i].adler) << i;
        EXPECT_EQ(f->key, packets[i].key) << i;
        // Integer division drops the fraction of a millisecond, and the reader is expected to do
        // the same. At a time scale of 10240, pts 3072 gives 300 ms.
        const int64_t ms = packets[i].pts * 1000 / timescale;
        EXPECT_EQ(f->seconds * 1000 + f->ms, kBase * 1000 + ms) << i;
    }
}

TEST_F(Mp4Ffmpeg, ConfigurationIsTheStreamsExtradataAndTheStreamDecodes) {
    const auto info = mp4test::run("ffprobe -v error -select_streams v:0 -show_streams -show_data_hash adler32 '" +
                                   cam.string() + "'");
    ASSERT_TRUE(info);
    const size_t size_at = info->find("extradata_size=");
    const size_t hash_at = info->find("extradata_hash=adler32:");
    ASSERT_NE(size_at, std::string::npos);
    ASSERT_NE(hash_at, std::string::npos);
    // Skips the 15 characters of "extradata_size="; the hash below skips the 23 of
    // "extradata_hash=adler32:" and reads eight hex digits.
    const size_t extradata_size = size_t(std::atoll(info->c_str() + size_at + 15));
    const uint32_t extradata_hash = uint32_t(std::stoul(info->substr(hash_at + 23, 8), nullptr, 16));

    int rc = 0;
    // With `config` set, the decoder configuration comes in front of the first frame's data. That
    // is why the first frame must be longer than the extradata, and why the joined frames can be
    // decoded as a bare stream with no container around them.
    auto frames = read_all(out, true, &rc);
    ASSERT_EQ(frames->v.size(), 60u);
    const auto& first = frames->v[0]->data;
    ASSERT_GT(first.size(), extradata_size);
    EXPECT_EQ(mp4test::adler32(first.data(), extradata_size), extradata_hash);

    Bytes stream;
    for (const auto* f : frames->v) stream.insert(stream.end(), f->data.begin(), f->data.end());
    const auto m4v = dir.path() / "out.m4v";
    mp4test::write_file(m4v, stream);
    const auto log = mp4test::run("ffmpeg -nostdin -v error -f m4v -i '" + m4v.string() + "' -f null - 2>&1");
    ASSERT_TRUE(log);
    // ffmpeg prints errors alone at this log level and stderr is merged into the output, so an
    // empty log means the decoder had no complaint.
    EXPECT_EQ(*log, "");
}

TEST_F(Mp4Ffmpeg, StrippedCopyIsReadByFfprobe) {
    const auto stripped = dir.path() / "stripped.mp4";
    mp4test::write_file(stripped, mp4test::strip_insertions(mp4test::read_file(out)));
    const auto want = mp4test::ffprobe_packets(cam);
    const auto got = mp4test::ffprobe_packets(stripped);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].adler, want[i].adler) << i;
        EXPECT_EQ(got[i].key, want[i].key) << i;
        // Timestamps are compared in raw container units, without kBase: the stripped copy must
        // keep the camera's own timeline.
        EXPECT_EQ(got[i].pts, want[i].pts) << i;
    }
}

// Small complete movies (the segment muxer's): each converted into a fragment whose
// trun sizes and durations are ffprobe's packet sizes and durations.
TEST_F(Mp4Ffmpeg, ConvertedMoviesKeepEveryPacket) {
    const auto pattern = dir.path() / "seg%03d.mp4";
    ASSERT_TRUE(mp4test::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 3 -c:v mpeg4 "
                             "-bf 0 -g 10 -f segment -segment_time 1 -segment_format mp4 "
                             "-segment_format_options movflags=+faststart '" +
                             pattern.string() + "' 2>&1"));
    // Three seconds, cut at the key frame of each second, give seg000 to seg002.
    for (int s = 0; s < 3; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "seg%03d.mp4", s);
        const auto seg = dir.path() / name;
        const auto packets = mp4test::ffprobe_packets(seg);
        const int64_t timescale = timescale_of(seg);
        ASSERT_FALSE(packets.empty()) << name;
        const Bytes movie = mp4test::read_file(seg);
        const std::string path = (dir.path() / ("conv_" + std::string(name))).string();
        uint32_t err = 0;
        hnvmp4_file* f = hnvmp4_open(path, &err);
        ASSERT_TRUE(f);
        hnvmp4_init_part saved;
        uint32_t len = uint32_t(movie.size());
        // The whole movie goes in with one call, which also fills `saved`; the close below needs
        // that same `saved`.
        ASSERT_TRUE(hnvmp4_write_frame(f, movie.data(), &len, uint32_t(kBase), 0, 0, 0, 1000, 0, true, true, &saved,
                                       &err))
            << hnvmp4_strerror(err);
        hnvmp4_close(f, &saved, false);

        int rc = 0;
        auto frames = read_all(path, false, &rc);
        ASSERT_EQ(frames->v.size(), packets.size()) << name;
        // Sums durations in time scale units and converts the total, so rounding does not pile up:
        // at 3 units per second, three 1-unit frames reach 1000 ms, not 3 x 333 = 999. Starting
        // from 0 puts each segment's first frame at kBase, whatever its own timestamps say.
        int64_t units = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(frames->v[i]->data.size(), packets[i].size) << name << " " << i;
            EXPECT_EQ(mp4test::adler32(frames->v[i]->data.data(), frames->v[i]->data.size()), packets[i].adler);
            EXPECT_EQ(frames->v[i]->seconds * 1000 + frames->v[i]->ms, kBase * 1000 + units * 1000 / timescale);
            units += packets[i].duration;
        }
    }
}

// A crash cuts the file mid-group: the scan cuts it back and the reader reads every
// whole group.
TEST_F(Mp4Ffmpeg, CrashCutFileIsScannedAndRead) {
    const Bytes whole = mp4test::read_file(out);
    const auto boxes = mp4test::top_boxes(whole);
    // A group is three boxes, 'moof', 'uuid' and 'mdat', so the next-to-last box of a whole file
    // is the last group's 'uuid'.
    ASSERT_EQ(mp4test::type_name(boxes[boxes.size() - 2].type), "uuid");
    // Cut inside the last group's 'mdat'.
    const size_t cut = boxes.back().pos + boxes.back().size / 2;
    ASSERT_TRUE(mp4test::run("truncate -s " + std::to_string(cut) + " '" + out + "'"));
    uint32_t err = 0;
    hnvmp4_file* f = hnvmp4_open(out, &err);
    std::tm first{}, last{};
    ASSERT_TRUE(hnvmp4_scan(f, &first, &last));
    hnvmp4_close(f);
    // Counting back from the end, the fourth box is the 'mdat' of the group before the cut one.
    // The scan must shorten the file to exactly where that box ends, removing the partial 'mdat'
    // along with its 'moof' and 'uuid'.
    EXPECT_EQ(mp4test::read_file(out).size(), boxes[boxes.size() - 4].pos + boxes[boxes.size() - 4].size);
    EXPECT_EQ(timegm(&first), kBase);
    EXPECT_EQ(timegm(&last), kBase + 5);  // the last whole group ends at 5.0 s

    int rc = 0;
    auto frames = read_all(out, false, &rc);
    // Five whole groups of 10 frames remain of the six.
    EXPECT_EQ(frames->v.size(), 50u);
}
