// Checks of written files against independent readers: ffprobe and ffmpeg
// (streams, packets, decoded frames, subtitles, data references, the AVI on
// its own) and AtomicParsley (the atom tree). Skipped without the tools,
// except under CI=true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hnv_container.h"
#include "hnv_mpeg4.h"
#include "platform/endian/endian.h"
#include "test_media.h"
#include "test_util.h"

namespace {

using hnvtest::Recording;
using hnvtest::run;
using hnvtest::TempDir;

constexpr int kFrames = 12;

// Writes kFrames JPEG frames (cycling through the fixtures) and their stamps.
void record(Recording& r) {
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, uint64_t(i) * 100, js[i % 3].data(),
                                        uint32_t(js[i % 3].size()), &err))
            << hnv_strerror_utf8(err);
        const std::string s = hnvtest::stamp(i);
        ASSERT_TRUE(
            hnv_add_sample_text(r.idx, r.text, uint64_t(i) * 100, s.data(), uint32_t(s.size()), &err));
        if (i % 5 == 4) {
            ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
        }
    }
    ASSERT_EQ(r.close(kFrames * 100, &err), 0) << hnv_strerror_utf8(err);
}

// framemd5 lines of decoded frames, without the header and timing columns.
std::vector<std::string> decoded_md5s(const std::string& args) {
    std::vector<std::string> out;
    std::string text = run("ffmpeg -v error " + args + " -map 0:v -f framemd5 - 2>/dev/null");
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return out;
}

TEST(HnvOracle, SelfContainedMoviePassesFfprobeAndDecodesToTheSourceFrames) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "movie", 100, /*with_avi=*/false));
    record(r);
    const std::string mov = r.index_path;
    int st = -1;
    std::string streams =
        run("ffprobe -v error -show_entries stream=codec_name,nb_frames -of csv=p=0 '" + mov + "'", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(streams, "mjpeg," + std::to_string(kFrames) + "\nmov_text," + std::to_string(kFrames) + "\n");
    std::string packets = run(
        "ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + mov + "'", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), kFrames);
    EXPECT_NE(packets.find("0.100000"), std::string::npos);
    // The decoded frames are those of the source JPEGs, in order.
    const auto got = decoded_md5s("-i '" + mov + "'");
    ASSERT_EQ(got.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const auto want = decoded_md5s("-i '" + std::string(HNV_TEST_DATA) + "/frame" +
                                       std::to_string(i % 3 + 1) + ".jpg'");
        ASSERT_EQ(want.size(), 1u);
        EXPECT_EQ(got[size_t(i)], want[0]) << "frame " << i;
    }
    // The time stamps come out as subtitles.
    std::string srt = run("ffmpeg -v error -i '" + mov + "' -map 0:s -f srt - 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(srt.find(hnvtest::stamp(0)), std::string::npos) << srt;
    EXPECT_NE(srt.find(hnvtest::stamp(kFrames - 1)), std::string::npos) << srt;
}

// Tracks that never received a sample, dropped (one before the index is closed, one after it
// was opened again): ffprobe lists only the tracks that hold samples, the frames read back, and
// the refusals leave the index as it was.
TEST(HnvOracle, DroppedEmptyTracksLeaveOnlyTheFilledOnes) {
    NVR_REQUIRE_TOOL("ffprobe");
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "dropped", 100, /*with_avi=*/false));
    uint32_t err = 0;
    hnvtrack* mpeg4 = hnvtrack_create(r.idx, HNV_VIDE, nullptr, 100, 30, 1, u"m", &err);
    hnvtrack* sound = hnvtrack_create(r.idx, HNV_SOUN, nullptr, 8000, 0, 0, u"s", &err);
    ASSERT_TRUE(mpeg4 && sound);
    const auto js = hnvtest::frames();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(hnv_add_sample_jpeg(r.idx, r.video, uint64_t(i) * 100, js[0].data(), uint32_t(js[0].size()), &err));
        const std::string stamp = hnvtest::stamp(i);
        ASSERT_TRUE(hnv_add_sample_text(r.idx, r.text, uint64_t(i) * 100, stamp.data(), uint32_t(stamp.size()), &err));
    }
    // A track with samples, or one of no index of this one, is refused.
    EXPECT_EQ(hnvtrack_discard(r.idx, r.video, &err), -1);
    EXPECT_EQ(err, HNV_E_TRACK_POINTER);
    EXPECT_EQ(r.idx->track_count, 4u);
    ASSERT_EQ(hnvtrack_discard(r.idx, mpeg4, &err), 0) << hnv_strerror_utf8(err);
    EXPECT_EQ(r.idx->track_count, 3u);
    const uint64_t size = hnvtest::read_file(r.index_path).size();
    ASSERT_EQ(r.close(400, &err), 0) << hnv_strerror_utf8(err);
    {
        hnvidx_ptr again(hnvidx_open(r.index_path.c_str(), HNV_ACCESS_BOTH, &err));
        ASSERT_TRUE(again) << hnv_strerror_utf8(err);
        ASSERT_EQ(again->track_count, 3u);
        ASSERT_EQ(again->last->media_type, HNV_SOUN);
        ASSERT_EQ(hnvtrack_discard(again.get(), again->last, &err), 0) << hnv_strerror_utf8(err);
        ASSERT_EQ(hnvidx_close(again.release(), 0, &err), 0) << hnv_strerror_utf8(err);
    }
    // Nothing moved: the samples after 'moov' are where the tables say.
    EXPECT_GE(hnvtest::read_file(r.index_path).size(), size);
    int st = -1;
    const std::string streams =
        run("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" +
                r.index_path + "'",
            &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(streams, "mjpeg,4\nmov_text,4\n");
    hnvidx_ptr read(hnvidx_open(r.index_path.c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(read) << hnv_strerror_utf8(err);
    EXPECT_EQ(read->track_count, 2u);
    EXPECT_EQ(hnvtrack_sample_count(read->first), 4u);
}

TEST(HnvOracle, IndexReadsFramesThroughItsAviAndTheAviPlaysAlone) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "NVR_INDEX_x", 100));
    const std::string avi = dir.file("NVR_MEDIA_x.avi");
    uint32_t err = 0;
    ASSERT_EQ(hnv_dref_rename(r.idx, nullptr, avi.c_str(), &err), 0u);
    record(r);
    int st = -1;
    std::string n =
        run("ffprobe -v error -enable_drefs 1 -count_frames -select_streams v -show_entries "
            "stream=nb_read_frames -of csv=p=0 '" +
                r.index_path + "'",
            &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(n, std::to_string(kFrames) + "\n");
    const auto via_index = decoded_md5s("-enable_drefs 1 -i '" + r.index_path + "'");
    const auto via_avi = decoded_md5s("-i '" + avi + "'");
    EXPECT_EQ(via_index.size(), size_t(kFrames));
    EXPECT_EQ(via_index, via_avi);
    std::string out = run("ffmpeg -v error -i '" + avi + "' -f null - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "");
}

// An ffmpeg-made MPEG-4 elementary stream cut into its configuration (everything in front
// of the first picture) and its pictures.
struct Mpeg4Stream {
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> pictures;
};

Mpeg4Stream make_mpeg4(const TempDir& dir, int width, int height, int frames) {
    const std::string out = dir.file("s" + std::to_string(width) + ".m4v");
    int st = -1;
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
            ":rate=10 -frames:v " + std::to_string(frames) + " -c:v mpeg4 -bf 0 -g 100 -q:v 5 -f m4v '" + out +
            "' </dev/null",
        &st);
    Mpeg4Stream m;
    if (st != 0) return m;
    const auto s = hnvtest::read_file(out);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) starts.push_back(i);
    if (starts.empty()) return m;
    m.config.assign(s.begin(), s.begin() + long(starts[0]));
    for (size_t k = 0; k < starts.size(); ++k)
        m.pictures.emplace_back(s.begin() + long(starts[k]),
                                s.begin() + long(k + 1 < starts.size() ? starts[k + 1] : s.size()));
    return m;
}

// The 'mp4v' sample description with its 'esds', byte by byte as the recording format lays
// it out (all numbers big-endian; descriptor lengths single bytes).
std::vector<uint8_t> expected_mp4v(uint16_t width, uint16_t height, const std::vector<uint8_t>& config) {
    const uint8_t n = uint8_t(config.size());
    std::vector<uint8_t> e = {
        0, 0, 0, uint8_t(123 + n), 'm', 'p', '4', 'v',  // entry size, type
        0, 0, 0, 0, 0, 0, 0, 1,                          // reserved, data reference index 1
        0, 1, 0, 0, 'a', 'p', 'p', 'l',                  // version 1, revision 0, vendor
        0, 0, 0, 0, 0, 0, 2, 0,                          // temporal quality 0, spatial quality 512
        uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height),
        0, 0x48, 0, 0, 0, 0x48, 0, 0,  // 72 dpi both ways
        0, 0, 0, 0, 0, 1,              // data size 0, frame count 1
    };
    static const char kName[] = "MPEG4 Video Elementary";
    std::vector<uint8_t> name(32, 0);
    name[0] = uint8_t(sizeof kName - 1);
    std::copy(kName, kName + sizeof kName - 1, name.begin() + 1);
    e.insert(e.end(), name.begin(), name.end());
    const std::vector<uint8_t> tail = {
        0, 24, 0xFF, 0xFF,                                       // depth 24, colour table -1
        0, 0, 0, uint8_t(37 + n), 'e', 's', 'd', 's', 0, 0, 0, 0,  // esds, version and flags
        3, uint8_t(n + 23), 0, 2, 31,                            // ES descriptor, ES id 2, flags 31
        4, uint8_t(n + 15), 32, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // MPEG-4 Visual, visual stream
        5, n,                                                    // decoder specific information
    };
    e.insert(e.end(), tail.begin(), tail.end());
    e.insert(e.end(), config.begin(), config.end());
    e.insert(e.end(), {6, 1, 2});  // SL configuration: predefined 2
    return e;
}

// The body of the live box of a type at a path of containers, in a file's bytes.
std::vector<uint8_t> box_body(const std::vector<uint8_t>& b, std::initializer_list<const char*> path) {
    size_t from = 0, to = b.size();
    for (const char* type : path) {
        size_t at = from;
        bool found = false;
        while (at + 8 <= to) {
            const uint32_t size = platform::endian::load_be32(&b[at]);
            if (size < 8 || at + size > to) break;
            if (std::memcmp(&b[at + 4], type, 4) == 0) {
                from = at + 8;
                to = at + size;
                found = true;
                break;
            }
            at += size;
        }
        if (!found) return {};
    }
    return std::vector<uint8_t>(b.begin() + long(from), b.begin() + long(to));
}

// The MPEG-4 sample descriptions as written, against the layout and against ffprobe's
// reading of the stream's extradata; a size change after samples adds a description and a
// sample-to-chunk entry from the next chunk on, and the same size again reuses its entry.
TEST(HnvOracle, Mpeg4DescriptionsAreReadBackByFfprobe) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const Mpeg4Stream a = make_mpeg4(dir, 176, 144, 6), b = make_mpeg4(dir, 320, 240, 4);
    ASSERT_EQ(a.pictures.size(), 6u);
    ASSERT_EQ(b.pictures.size(), 4u);
    ASSERT_FALSE(a.config.empty());
    Recording r;
    ASSERT_TRUE(r.create(dir, "mp4v", 100, /*with_avi=*/false));
    uint32_t err = 0;
    uint64_t t = 0;
    auto add = [&](const Mpeg4Stream& m) {
        for (const auto& p : m.pictures) {
            const hnv_buffer buf{uint32_t(p.size()), p.data(), nullptr};
            ASSERT_TRUE(hnv_add_sample_multibuf(r.idx, r.video, t, &buf, &err)) << hnv_strerror_utf8(err);
            const std::string s = hnvtest::stamp(int(t / 100));
            ASSERT_TRUE(hnv_add_sample_text(r.idx, r.text, t, s.data(), uint32_t(s.size()), &err));
            t += 100;
        }
    };
    ASSERT_EQ(hnvtrack_config_mpeg4(r.video, 176, 144, a.config.data(), uint32_t(a.config.size()), &err), 1);
    add(a);
    ASSERT_EQ(hnvtrack_config_mpeg4(r.video, 320, 240, b.config.data(), uint32_t(b.config.size()), &err), 2);
    add(b);
    ASSERT_EQ(hnvtrack_config_mpeg4(r.video, 176, 144, a.config.data(), uint32_t(a.config.size()), &err), 1)
        << "the same size takes its description again";
    add(Mpeg4Stream{a.config, {a.pictures[0], a.pictures[1]}});
    ASSERT_EQ(r.close(t, &err), 0) << hnv_strerror_utf8(err);

    const auto file = hnvtest::read_file(r.index_path);
    const auto stbl = box_body(file, {"moov", "trak", "mdia", "minf", "stbl"});
    ASSERT_FALSE(stbl.empty());
    const auto stsd = box_body(stbl, {"stsd"});
    const auto da = expected_mp4v(176, 144, a.config), db = expected_mp4v(320, 240, b.config);
    ASSERT_EQ(stsd.size(), 8 + da.size() + db.size());
    EXPECT_EQ(platform::endian::load_be32(&stsd[4]), 2u) << "two descriptions";
    EXPECT_EQ(std::vector<uint8_t>(stsd.begin() + 8, stsd.begin() + 8 + long(da.size())), da);
    EXPECT_EQ(std::vector<uint8_t>(stsd.begin() + 8 + long(da.size()), stsd.end()), db);
    // Sample-to-chunk: one sample per chunk; the 320x240 pictures from chunk 7 on, the
    // 176x144 ones again from chunk 11 on.
    const auto stsc = box_body(stbl, {"stsc"});
    ASSERT_GE(stsc.size(), 8u + 36u);
    ASSERT_EQ(platform::endian::load_be32(&stsc[4]), 3u);
    const uint32_t want[3][3] = {{1, 1, 1}, {7, 1, 2}, {11, 1, 1}};
    for (int e = 0; e < 3; ++e)
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(platform::endian::load_be32(&stsc[8 + 12 * e + 4 * f]), want[e][f]) << e << " " << f;

    int st = -1;
    const std::string stream = run(
        "ffprobe -v error -select_streams v -show_data_hash adler32 -show_entries "
        "stream=codec_name,width,height,extradata_size,extradata_hash -of default=nw=1 '" +
            r.index_path + "'",
        &st);
    EXPECT_EQ(st, 0);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", hnvtest::adler32(a.config.data(), a.config.size()));
    EXPECT_EQ(stream, "codec_name=mpeg4\nwidth=176\nheight=144\nextradata_size=" + std::to_string(a.config.size()) +
                          "\nextradata_hash=adler32:" + hash + "\n");
    // Where the demuxer meets a new description it hands the new configuration on: at the
    // first 320x240 picture and at the first picture of the size that came back.
    const std::string packets =
        run("ffprobe -v error -select_streams v -show_entries packet=size:packet_side_data=side_data_type "
            "-of csv=p=0 '" +
                r.index_path + "'",
            &st);
    EXPECT_EQ(st, 0);
    std::string expected;
    const Mpeg4Stream* order[] = {&a, &b};
    for (int part = 0; part < 3; ++part) {
        const Mpeg4Stream& m = *order[part % 2];
        for (size_t i = 0; i < (part == 2 ? 2 : m.pictures.size()); ++i)
            expected += std::to_string(m.pictures[i].size()) + (i == 0 && part > 0 ? ",New Extradata\n\n" : "\n");
    }
    EXPECT_EQ(packets, expected);
}

// Sound appended in 10-ms records with a gap to an empty movie reopened, as
// the audio control extracts it: ffprobe sees 8000 Hz mono mu-law lasting the span, and ffmpeg's copy of
// the stream is the appended bytes with the gap as 0x7F silence (a copy, as
// decoding would turn 0x7F into 0xFF, the other code of zero).
TEST(HnvOracle, SoundTrackIsMulawWithItsSpanAndFilledGaps) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string mov = dir.file("sound.mov");
    uint32_t err = 0;
    hnvidx* idx = hnvidx_create(mov.c_str(), 0, &err);
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    ASSERT_TRUE(hnvtrack_create(idx, HNV_SOUN, nullptr, 0, 0, 0, u"sound", &err)) << hnv_strerror_utf8(err);
    // The movie is made empty and reopened for the sound, as an extraction does.
    ASSERT_EQ(hnvidx_close(idx, 0, &err), 0) << hnv_strerror_utf8(err);
    idx = hnvidx_open(mov.c_str(), HNV_ACCESS_BOTH, &err);
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    hnvtrack* t = idx->first;
    ASSERT_TRUE(t && t->media_type == HNV_SOUN);
    std::string want;
    const uint64_t times[] = {0, 10, 20, 60, 70, 250};
    for (uint64_t ms : times) {
        uint8_t block[80];
        for (int k = 0; k < 80; ++k) block[k] = uint8_t(0x20 + (k + ms) % 90);
        if (ms != 0) want.append(size_t(ms * 8 - want.size()), char(0x7F));
        want.append(reinterpret_cast<const char*>(block), 80);
        ASSERT_TRUE(hnv_add_sample_sound(idx, t, ms, block, 80, 1, &err)) << hnv_strerror_utf8(err);
    }
    ASSERT_EQ(hnvidx_close(idx, 0, &err), 0) << hnv_strerror_utf8(err);
    int st = -1;
    const std::string stream = run(
        "ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,duration -of "
        "csv=p=0 '" + mov + "'", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(stream, "pcm_mulaw,8000,1,0.260000\n");
    const std::string bytes = run("ffmpeg -v error -i '" + mov + "' -map 0:a -c copy -f mulaw - 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(bytes.size(), want.size());
    const auto diff = std::mismatch(bytes.begin(), bytes.end(), want.begin());
    EXPECT_TRUE(diff.first == bytes.end()) << "first difference at byte " << (diff.first - bytes.begin()) << ": "
                                      << int(uint8_t(*diff.first)) << ", want " << int(uint8_t(*diff.second));
}

TEST(HnvOracle, AtomicParsleyListsTheTreeAndReservedTablesAreHoles) {
    NVR_REQUIRE_TOOL("AtomicParsley");
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "tree", 200000));
    record(r);
    // The tool reads only files that start with a file type box; it sees
    // our tree behind one prepended to a copy.
    std::vector<uint8_t> copy = {0,   0,   0, 20, 'f', 't', 'y', 'p', 'i', 's',
                                 'o', 'm', 0, 0,  2,   0,   'i', 's', 'o', 'm'};
    const auto index = hnvtest::read_file(r.index_path);
    copy.insert(copy.end(), index.begin(), index.end());
    hnvtest::write_file(dir.file("tree.mp4"), copy);
    int st = -1;
    std::string tree = run("AtomicParsley '" + dir.file("tree.mp4") + "' -T 2>&1", &st);
    for (const char* atom :
         {"moov", "mvhd", "udta", "nvrd", "trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd", "gmhd",
          "stbl", "stts", "stsz", "stco", "stsc", "stsd", "dinf", "dref", "edts", "elst", "tref", "free"})
        EXPECT_NE(tree.find(std::string("Atom ") + atom), std::string::npos) << atom << "\n" << tree;
    EXPECT_EQ(tree.find("rror"), std::string::npos) << tree;
    struct stat s {};
    ASSERT_EQ(::stat(r.index_path.c_str(), &s), 0);
    // About 6.4 MB of reserved tables, a few kilobytes of them written.
    EXPECT_GT(s.st_size, 6'000'000);
    if (s.st_blocks * 512 >= s.st_size) GTEST_SKIP() << "file system without holes";
    EXPECT_LT(s.st_blocks * 512, 1'000'000);
}

}  // namespace

namespace {

// Frames as the access engine delivers them (the VOL in front of the first) become a movie
// through hnv_add_sample_mpeg4; ffprobe reads its size and frame count, and its decoded
// frames are those of the source stream.
TEST(HnvOracle, ExportedMpeg4FramesMakeTheSourceMovie) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    constexpr int kCount = 8;
    const Mpeg4Stream source = make_mpeg4(dir, 352, 240, kCount);
    ASSERT_EQ(source.pictures.size(), size_t(kCount));
    EXPECT_EQ(hnv_mpeg4_picture_size(source.config.data(), uint32_t(source.config.size())),
              (hnv_picture_size{352, 240}));
    Recording r;
    ASSERT_TRUE(r.create(dir, "export", 100, /*with_avi=*/false));
    uint32_t err = 0;
    for (int i = 0; i < kCount; ++i) {
        std::vector<uint8_t> frame = source.pictures[size_t(i)];
        if (i == 0) frame.insert(frame.begin(), source.config.begin(), source.config.end());
        ASSERT_TRUE(hnv_add_sample_mpeg4(r.idx, r.video, uint64_t(i) * 100, frame.data(), uint32_t(frame.size()), &err))
            << hnv_strerror_utf8(err);
        const std::string s = hnvtest::stamp(i);
        ASSERT_TRUE(hnv_add_sample_text(r.idx, r.text, uint64_t(i) * 100, s.data(), uint32_t(s.size()), &err));
    }
    ASSERT_EQ(r.close(kCount * 100, &err), 0) << hnv_strerror_utf8(err);
    int st = -1;
    const std::string stream = run("ffprobe -v error -select_streams v -show_entries "
                                   "stream=codec_name,width,height,nb_frames -of csv=p=0 '" + r.index_path + "'", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(stream, "mpeg4,352,240," + std::to_string(kCount) + "\n");
    const auto got = decoded_md5s("-i '" + r.index_path + "'");
    EXPECT_EQ(got.size(), size_t(kCount));
    EXPECT_EQ(got, decoded_md5s("-i '" + dir.file("s352.m4v") + "'"));
}

}  // namespace
