// AviWriter against ffprobe and ffmpeg: the streams as they read them, the
// pictures (bottom-up rows, read top-down), empty frames for skipped
// positions, and the sound bytes back.
#include "platform/avi/avi_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/endian/endian.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace platform::avi {
namespace {

using platform::testing::run;

// A 40-byte header of a bottom-up 24-bit picture.
std::vector<uint8_t> bitmap_header(int32_t w, int32_t h) {
    std::vector<uint8_t> b(40, 0);
    platform::endian::store_le32(&b[0], 40);
    platform::endian::store_le32(&b[4], uint32_t(w));
    platform::endian::store_le32(&b[8], uint32_t(h));
    platform::endian::store_le16(&b[12], 1);
    platform::endian::store_le16(&b[14], 24);
    return b;
}

TEST(AviWriter, FfmpegReadsStreamsPicturesEmptySlotsAndSound) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    platform::testing::TempDir dir;
    const auto path = dir.path() / "m.avi";
    constexpr int W = 4, H = 2, kStride = 12;  // 4 × 3 bytes: already a multiple of 4
    VideoStreamInfo v;
    v.rate = 10;
    v.quality = 7500;
    v.width = W;
    v.height = H;
    v.format = bitmap_header(W, H);
    v.name = "camera";
    AudioStreamInfo a;
    a.format = {7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0};
    AviWriter w;
    ASSERT_FALSE(w.open(path, v, a));
    // Two pictures: frame 0 and frame 3 (1 and 2 stay empty); bottom row first.
    std::vector<uint8_t> p0(kStride * H), p3(kStride * H);
    for (size_t k = 0; k < p0.size(); ++k) p0[k] = uint8_t(k), p3[k] = uint8_t(200 - k);
    std::vector<uint8_t> sound(801);  // odd: the chunk is padded
    for (size_t k = 0; k < sound.size(); ++k) sound[k] = uint8_t(k * 7);
    ASSERT_FALSE(w.write_video(0, p0.data(), p0.size()));
    ASSERT_FALSE(w.write_audio(sound.data(), 400));
    ASSERT_FALSE(w.write_video(3, p3.data(), p3.size()));
    EXPECT_TRUE(w.write_video(3, p3.data(), p3.size()));  // a slot already written
    ASSERT_FALSE(w.write_audio(sound.data() + 400, 401));
    ASSERT_FALSE(w.close());
    EXPECT_EQ(std::filesystem::file_size(path) % 2, 0u);

    int status = -1;
    const std::string probe = run("ffprobe -v error -show_streams " + path.string() + " 2>&1", &status);
    ASSERT_EQ(status, 0) << probe;
    for (const char* want :
         {"codec_name=rawvideo", "pix_fmt=bgr24", "width=4", "height=2", "r_frame_rate=10/1", "nb_frames=4",
          "codec_name=pcm_mulaw", "sample_rate=8000", "channels=1"})
        EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;

    // Copied, not decoded and coded again (which would turn 0x7F into 0xFF).
    const std::string mulaw =
        run("ffmpeg -v error -i " + path.string() + " -map 0:a -c:a copy -f mulaw - 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(mulaw, std::string(sound.begin(), sound.end()));

    // The pictures top-down as ffmpeg gives them.
    auto top_down = [&](const std::vector<uint8_t>& p) {
        std::string out;
        for (int y = H - 1; y >= 0; --y) out.append(p.begin() + y * kStride, p.begin() + (y + 1) * kStride);
        return out;
    };
    const std::string frames =
        run("ffmpeg -v error -i " + path.string() +
                " -map 0:v -vsync passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null",
            &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(frames.size(), size_t(2 * kStride * H));
    EXPECT_EQ(frames.substr(0, kStride * H), top_down(p0));
    EXPECT_EQ(frames.substr(frames.size() - kStride * H), top_down(p3));
}

TEST(AviWriter, RefusesWritesWhenNotOpen) {
    AviWriter w;
    const uint8_t b[4] = {};
    EXPECT_TRUE(w.write_video(0, b, 4));
    EXPECT_TRUE(w.write_audio(b, 4));
    VideoStreamInfo v;  // no format
    platform::testing::TempDir dir;
    EXPECT_TRUE(w.open(dir.path() / "x.avi", v, std::nullopt));
    v.format.assign(40, 0);
    EXPECT_TRUE(w.open(dir.path() / "missing" / "x.avi", v, std::nullopt));
}

}  // namespace
}  // namespace platform::avi
