// Checks of written files against independent readers: ffprobe and ffmpeg
// (streams, packets, decoded frames, subtitles, data references, the AVI on
// its own) and AtomicParsley (the atom tree). Skipped without the tools,
// except under CI=true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hnv_container.h"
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
    HNV_REQUIRE_TOOL("ffprobe");
    HNV_REQUIRE_TOOL("ffmpeg");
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

TEST(HnvOracle, IndexReadsFramesThroughItsAviAndTheAviPlaysAlone) {
    HNV_REQUIRE_TOOL("ffprobe");
    HNV_REQUIRE_TOOL("ffmpeg");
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

TEST(HnvOracle, AtomicParsleyListsTheTreeAndReservedTablesAreHoles) {
    HNV_REQUIRE_TOOL("AtomicParsley");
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
