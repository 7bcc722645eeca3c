// Frame rules of the live image threads: JPEG end repair, the camera byte of
// multiplexed stills, the frame-rate meter and regulator, and the MPEG-4
// fragment splitter (with an ffmpeg-made fragmented file as the oracle).
#include "nvr/viewer/camera/kxc_live_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(LiveFrames, JpegEndRepairAndCameraByte) {
    struct Case {
        Bytes frame;
        int repair;
    } repairs[] = {
        {{0xFF, 0xD8, 0x01, 0xFF, 0xD9}, 0},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0x0A}, -1},  // one byte past the end marker
        {{0xFF, 0xD8, 0x01, 0x02, 0xFF}, 1},   // the end marker cut after FF
        {{0xFF, 0xD9}, 0},                     // too short to judge
        {{0xFF}, 0},
        {{}, 0},
    };
    for (const Case& c : repairs) EXPECT_EQ(kxc_JpegEndRepair(c.frame.data(), c.frame.size()), c.repair);

    const Bytes mux = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x26, 'K', 'X', 0x00, 0x03, 0xFF, 0xD9};
    EXPECT_EQ(kxc_MuxCameraNumber(mux.data(), mux.size()), 3);
    EXPECT_EQ(kxc_MuxCameraNumber(mux.data(), 9), 0);  // the byte would lie past the frame
    const Bytes early = {0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0};  // only from offset 2 on
    EXPECT_EQ(kxc_MuxCameraNumber(early.data(), early.size()), 0);
}

TEST(LiveFrames, RateMeter) {
    PictureInfoCal m;
    EXPECT_EQ(m.Rate(0), 0);
    m.Add(1000, 0);
    EXPECT_EQ(m.Rate(0), 0);  // one frame gives no rate
    EXPECT_EQ(m.AverageSize(), 1000);
    for (int i = 1; i <= 10; ++i) m.Add(3000, i * 100);  // 11 frames, the last 10 kept
    EXPECT_DOUBLE_EQ(m.Rate(1000), 1000);  // 10 frames a second
    EXPECT_DOUBLE_EQ(m.AverageSize(), 3000 - 2000.0 / 1024);
    // Half a second without a frame: 10 / (0.5 + 0.9) frames a second.
    EXPECT_NEAR(m.Rate(1500), 100 * 10 / 1.4, 1e-9);
    m.Reset();
    EXPECT_EQ(m.Rate(1500), 0);
    EXPECT_EQ(m.AverageSize(), -1);
}

TEST(LiveFrames, RegulatorSteps) {
    struct Case {
        double measured, output;
    } cases[] = {
        {400, 3 * (0.5 * 0.2 + 0.5 * 0.2 / 2 + 0.2 / 2) * 5},  // too slow: x5
        {600, -3 * (0.5 * 0.2 + 0.5 * 0.2 / 2 + 0.2 / 2)},     // too fast: x1
        {510, 0},                                              // within 5 %
        {476, 0},
        {0, 0},  // no measure yet: taken as the set point
    };
    for (const Case& c : cases) {
        PidControl pid;
        pid.SetPoint(500);
        pid.SetTimeStep(1);
        EXPECT_EQ(pid.Compute(500), 0);  // previous measurement = set point
        EXPECT_NEAR(pid.Compute(c.measured), c.output, 1e-9) << c.measured;
    }
    PidControl zero;
    zero.SetTimeStep(1);
    EXPECT_EQ(zero.Compute(300), 0);  // a set point of 0 divides nothing
}

TEST(LiveFrames, StillPacing) {
    EXPECT_EQ(kxc_StillPacer(5).Pause(), 200);
    EXPECT_EQ(kxc_StillPacer(0).Pause(), 1000);  // a rate of 0 or less is 1 a second
    EXPECT_EQ(kxc_StillPacer(-2).Pause(), 1000);

    kxc_StillPacer steady(5);  // frames on time, and 2 % late: the pause stays
    for (int i = 0; i < 15; ++i) EXPECT_EQ(steady.AfterFrame(20000, i * 200 + (i > 7 ? (i - 7) * 4 : 0)), 200) << i;

    kxc_StillPacer slow(5);  // a camera far too slow: the pause shrinks to 0
    int32_t last = slow.Pause();
    for (int i = 0; i < 20; ++i) {
        const int32_t p = slow.AfterFrame(20000, int64_t(i) * 2000);
        EXPECT_LE(p, last);
        last = p;
    }
    EXPECT_EQ(last, 0);
    kxc_StillPacer fast(5);  // frames far too fast: the pause grows to its bound
    last = fast.Pause();
    for (int i = 0; i < 500; ++i) {
        const int32_t p = fast.AfterFrame(20000, int64_t(i) * 10);
        EXPECT_GE(p, last);
        last = p;
    }
    EXPECT_EQ(last, 10000);

    // A camera slow for its first stills, then answering in 5 ms, paced as the image thread
    // paces it (each still asked for after the pause, its answer timed on arrival): the pause
    // is cut while the slow stills fill the meter and grows back once they have left it.
    kxc_StillPacer recovering(2);
    std::vector<int32_t> pauses{recovering.Pause()};
    int64_t now = 0;
    for (int i = 0; i < 60; ++i) {
        now += pauses.back() + (i < 4 ? 1500 : 5);
        pauses.push_back(recovering.AfterFrame(20000, now));
    }
    const auto lowest = std::min_element(pauses.begin(), pauses.end());
    EXPECT_LT(*lowest, 500);
    EXPECT_GT(pauses.back(), *lowest) << ::testing::PrintToString(pauses);
}

Bytes box(const char* type, size_t body, std::optional<uint32_t> size_field = {}) {
    const uint32_t size = size_field.value_or(uint32_t(body + 8));
    Bytes b = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    b.insert(b.end(), type, type + 4);
    b.resize(b.size() + body, 0x5A);
    return b;
}

struct Source {
    Bytes data;
    size_t at = 0;
    bool operator()(uint8_t* out, size_t n) {
        if (data.size() - at < n) return false;
        std::memcpy(out, data.data() + at, n);
        at += n;
        return true;
    }
};

TEST(LiveFrames, FragmentSplitterBoxRules) {
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    auto parent = [](const char* type, const Bytes& children) {
        Bytes b = box(type, 0, uint32_t(children.size() + 8));
        b.insert(b.end(), children.begin(), children.end());
        return b;
    };
    auto cut = [](Bytes b) {
        b.pop_back();
        return b;
    };
    struct Case {
        const char* what;
        Bytes stream;
        kxc_FragmentResult first;
        size_t length;
    } cases[] = {
        {"moof then mdat", cat({parent("moof", box("mfhd", 12)), box("mdat", 100), box("moof", 4)}),
         kxc_FragmentResult::Complete, 136},
        {"mdat cut short", cut(cat({parent("moof", box("mfhd", 12)), box("mdat", 100)})), kxc_FragmentResult::Ended, 0},
        {"child of size 0", cat({parent("moov", cat({box("mvhd", 12), box("free", 0, 0)})), box("mdat", 4)}),
         kxc_FragmentResult::Error, 0},
        {"child past its parent", cat({parent("moof", box("mfhd", 12, 40)), box("mdat", 4)}), kxc_FragmentResult::Error, 0},
        {"size 0", cat({box("moof", 0, 0), box("mdat", 4)}), kxc_FragmentResult::Error, 0},
        {"size below 8", box("moof", 0, 4), kxc_FragmentResult::Error, 0},
        {"64-bit size", box("mdat", 8, 1), kxc_FragmentResult::Error, 0},
        {"size past the cap", box("mdat", 0, 0x7FFFFFFF), kxc_FragmentResult::Error, 0},
        {"empty stream", {}, kxc_FragmentResult::Ended, 0},
    };
    for (const Case& c : cases) {
        Source src{c.stream};
        Bytes fragment;
        const auto r = kxc_ReadMpeg4Fragment(std::ref(src), fragment, 1 << 20);
        EXPECT_EQ(int(r), int(c.first)) << c.what;
        if (r == kxc_FragmentResult::Complete) {
            EXPECT_EQ(fragment.size(), c.length) << c.what;
        }
        if (r == kxc_FragmentResult::Error) {
            EXPECT_LE(fragment.capacity(), size_t(1 << 20)) << c.what;
        }
    }
}

// A fragmented MPEG-4 file from ffmpeg: one fragment per key frame (the first
// with the file's header boxes), together the file's bytes up to its index.
TEST(LiveFrames, FragmentSplitterOnAnFfmpegFile) {
    NVR_REQUIRE_TOOL("ffmpeg", "ffprobe");
    platform::testing::TempDir tmp;
    const std::string file = (tmp.path() / "f.mp4").string();
    int status = -1;
    platform::testing::run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 12 -g 4 -c:v mpeg4 "
                           "-movflags frag_keyframe+empty_moov -y '" + file + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string keys = platform::testing::run(
        "ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 '" + file + "'");
    const size_t key_frames = size_t(std::count(keys.begin(), keys.end(), '1'));
    ASSERT_EQ(key_frames, 3u);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    Source src{Bytes(bytes.begin(), bytes.end())};
    std::vector<Bytes> fragments;
    for (Bytes f; kxc_ReadMpeg4Fragment(std::ref(src), f) == kxc_FragmentResult::Complete;) fragments.push_back(f);
    ASSERT_EQ(fragments.size(), key_frames);
    std::string joined;
    for (const Bytes& f : fragments) joined.append(f.begin(), f.end());
    EXPECT_EQ(joined, bytes.substr(0, joined.size()));
    EXPECT_EQ(fragments[0][4], 'f');  // ftyp first
    // What follows the last fragment is the file's index, not a fragment.
    EXPECT_NE(bytes.find("mfra", joined.size()), std::string::npos);
}

}  // namespace

namespace {

// Lines of a text, each with its line end, as the stream's line reader gives them.
struct Lines {
    std::string text;
    size_t at = 0;
    bool operator()(std::string& line) {
        if (at >= text.size()) return false;
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        line = text.substr(at, stop - at);
        at = stop;
        return true;
    }
};

TEST(LiveFrames, PartHeaders) {
    using F = kxc_PartFormat;
    struct Case {
        F format;
        std::string text;
        int64_t size;
    } cases[] = {
        {F::Maker, "--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: 5120\r\n\r\n", 5120},
        {F::Maker, "--MoonfieldImage--\r\n", 0},
        {F::Maker, "--MoonfieldImage\r\nContent-Type: image/jpeg\r\n", 0},  // the data ends
        {F::Maker, "--MoonfieldImage\r\nContent-Length: 16777217\r\n\r\n", -1},  // over the cap
        {F::Maker, "--MoonfieldImage\r\nContent-Length: 99999999999999999999\r\n\r\n", -1},
        {F::Maker, "--MoonfieldImage\r\nContent-Length: -4\r\n\r\n", -1},
        {F::Maker, "--MoonfieldImage\r\nX-Content-Length: 9\r\n\r\n", 0},
        {F::Sony, "--myboundary\r\nContent-Type: image/jpeg\r\nDataLen: 000777\r\n\r\n", 777},
        {F::Sony, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nDataLen: 5\r\n\r\n", 0},  // 10 lines at most
        {F::Axis, "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 2048\r\n\r\n", 2048},
        {F::Axis, "--myboundary\r\n\r\nContent-Length: 2048\r\n", 0},  // an empty line ends the head
    };
    for (const Case& c : cases) {
        Lines src{c.text};
        EXPECT_EQ(kxc_ReadPartHeader(c.format, "MoonfieldImage", std::ref(src)), c.size) << c.text;
    }
}

// ffmpeg's own multipart JPEG output, read as an Axis stream: every part
// header gives the size of a JPEG that follows, up to the end.
TEST(LiveFrames, PartHeadersOfFfmpegMultipart) {
    NVR_REQUIRE_TOOL("ffmpeg");
    platform::testing::TempDir tmp;
    const std::string file = (tmp.path() / "m.bin").string();
    int status = -1;
    platform::testing::run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 7 -f mpjpeg -y '" +
                               file + "' 2>&1",
                           &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Lines src{ss.str()};
    int frames = 0;
    for (int64_t n; (n = kxc_ReadPartHeader(kxc_PartFormat::Axis, "", std::ref(src))) > 0; ++frames) {
        ASSERT_LE(src.at + size_t(n) + 2, src.text.size());
        const std::string jpeg = src.text.substr(src.at, size_t(n));
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        EXPECT_EQ(kxc_JpegEndRepair(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()), 0);
        src.at += size_t(n) + 2;  // the line end after the part
    }
    EXPECT_EQ(frames, 7);
    EXPECT_EQ(src.at, src.text.size());
}

}  // namespace
