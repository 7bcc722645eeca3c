// Test videos of camsim's frames against ffprobe and ffmpeg: the container,
// the codec and the frame count, a silent decode, and the samples ffmpeg
// copies out are the cameras' JPEGs plus the 12-byte frame header. The
// reader gives back time, status and capture time; the frame header goes
// after SOI or after the camera's APP0; refusals of a foreign APP0, a JPEG
// shorter than its APP0, and a sample larger than the player's buffer; the
// header scan never reads past a cut sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/endian/endian.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/media.h"
#include "tools/motionsetup/core/ms_avi_file.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::run;
using Bytes = std::vector<uint8_t>;

Bytes slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr uint32_t kCaptureBase = 0x48233A32;

// Camera frame n: camsim's picture with the maker's "KX" APP0 and its capture time.
Bytes camera_frame(uint32_t n) {
    camsim::KxSegment kx;
    kx.cameraTime = kCaptureBase + n;
    kx.sensitivity = 80;
    return camsim::jpeg_test_frame(320, 240, n, 80, &kx);
}

class TestVideo : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new platform::testing::TempDir("motionsetup-video");
        CMotionSetupAviWriteFile w(file(), 320, 240, 10);
        ASSERT_TRUE(w.Create());
        for (uint32_t n = 0; n < kFrames; ++n) {
            sources_.push_back(camera_frame(n));
            ASSERT_TRUE(w.WriteFrame(sources_.back().data(), sources_.back().size(), n * 100, n % 3));
        }
        EXPECT_EQ(w.FrameCount(), kFrames);
        ASSERT_TRUE(w.Close());
    }
    static void TearDownTestSuite() {
        delete dir_;
        sources_.clear();
    }
    static fs::path file() { return dir_->path() / "video-000.qvf"; }

    static constexpr uint32_t kFrames = 50;
    static inline platform::testing::TempDir* dir_ = nullptr;
    static inline std::vector<Bytes> sources_;
};

TEST_F(TestVideo, FfprobeAndFfmpegReadItAsMotionJpegAvi) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    int status = -1;
    const std::string probe = run("ffprobe -v error -count_frames -show_entries "
                                  "format=format_name:stream=codec_name,nb_read_frames,width,height "
                                  "-of default=nw=1 '" + file().string() + "' 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << probe;
    for (const char* want :
         {"format_name=avi", "codec_name=mjpeg", "nb_read_frames=50", "width=320", "height=240"})
        EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
    const std::string decode = run("ffmpeg -v error -nostdin -i '" + file().string() + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decode, "");

    // The samples as ffmpeg copies them out: the camera's JPEG with the header after its APP0.
    const fs::path out = dir_->path() / "copied";
    fs::create_directories(out);
    const std::string copy = run("ffmpeg -v error -nostdin -i '" + file().string() + "' -c copy -f image2 '" +
                                     (out / "f%03d.jpg").string() + "' 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << copy;
    for (uint32_t n = 0; n < kFrames; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03u.jpg", n + 1);
        const Bytes got = slurp_bytes(out / name);
        const Bytes& src = sources_[n];
        ASSERT_EQ(got.size(), src.size() + 12) << n;
        const size_t at = 2 + camsim::kKxSegmentLength;  // after SOI and the camera's APP0
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + at, got.begin())) << n;
        EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + 4), (Bytes{0xFF, 0xE1, 0x00, 0x0A})) << n;
        EXPECT_EQ(platform::endian::load_be32(&got[at + 4]), n * 100) << n;
        EXPECT_EQ(platform::endian::load_be32(&got[at + 8]), n % 3) << n;
        EXPECT_TRUE(std::equal(src.begin() + at, src.end(), got.begin() + at + 12)) << n;
    }
}

TEST_F(TestVideo, ReaderGivesTimeStatusAndCaptureTime) {
    CMotionSetupAviReadFile r(file());
    ASSERT_TRUE(r.Open());
    EXPECT_FALSE(r.Open());  // open already
    ASSERT_EQ(r.GetFrameCount(), int(kFrames));
    Bytes buffer(format_sample_limit(kFormatVga));
    for (int n : {0, 1, 49}) {
        size_t size = buffer.size();
        FrameHeaderInfo info;
        ASSERT_TRUE(r.ReadFrame(n, buffer.data(), &size, &info)) << n;
        EXPECT_EQ(size, sources_[size_t(n)].size() + 12);
        EXPECT_EQ(info.time_ms, uint32_t(n) * 100);
        EXPECT_EQ(info.status, uint32_t(n) % 3);
        EXPECT_EQ(info.capture_time, uint64_t(kCaptureBase) + uint64_t(n));
    }
    size_t small = 100;
    EXPECT_FALSE(r.ReadFrame(0, buffer.data(), &small, nullptr));  // does not fit
    size_t size = buffer.size();
    EXPECT_FALSE(r.ReadFrame(50, buffer.data(), &size, nullptr));
    r.Close();
    EXPECT_EQ(r.GetFrameCount(), -1);
    // A name that is taken is never written over.
    CMotionSetupAviWriteFile again(file(), 320, 240, 10);
    EXPECT_FALSE(again.Create());
}

TEST(TestVideoFrames, HeaderPlacesRefusalsAndTheBoundedScan) {
    const auto header = CMotionSetupAviWriteFile::MakeFrameHeader(1234, 1);
    Bytes out;
    // No APP0: right after SOI.
    const Bytes bare = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xD9};
    ASSERT_TRUE(CMotionSetupAviWriteFile::InsertFrameHeader(bare, header, out));
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 14), Bytes(header.begin(), header.end()));
    FrameHeaderInfo info;
    EXPECT_FALSE(CMotionSetupAviReadFile::ParseFrameHeader(out, &info));  // no camera APP0
    EXPECT_EQ(info.time_ms, 1234u);

    // The header inserted after SOI is the one read, though a later APP1 looks like one too and
    // the camera's APP0 comes only after it.
    camsim::KxSegment late;
    const Bytes late_kx = camsim::jpeg_test_frame(32, 16, 1, 50, &late);
    Bytes mixed = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 0, 0, 0, 9, 0, 0, 0, 7};
    mixed.insert(mixed.end(), late_kx.begin() + 2, late_kx.end());
    ASSERT_TRUE(CMotionSetupAviWriteFile::InsertFrameHeader(mixed, header, out));
    ASSERT_TRUE(CMotionSetupAviReadFile::ParseFrameHeader(out, &info));
    EXPECT_EQ(info.time_ms, 1234u);
    EXPECT_EQ(info.status, 1u);

    // A foreign APP0 is refused although the header is there.
    Bytes jfif = camsim::jpeg_test_frame(32, 16, 1, 50, nullptr);
    ASSERT_TRUE(CMotionSetupAviWriteFile::InsertFrameHeader(jfif, header, out));
    EXPECT_FALSE(CMotionSetupAviReadFile::ParseFrameHeader(out, nullptr));

    // The camera's frame: found, and every cut of it is read within its bytes.
    camsim::KxSegment kx;
    kx.cameraTime = 77;
    const Bytes cam = camsim::jpeg_test_frame(32, 16, 1, 50, &kx);
    ASSERT_TRUE(CMotionSetupAviWriteFile::InsertFrameHeader(cam, header, out));
    ASSERT_TRUE(CMotionSetupAviReadFile::ParseFrameHeader(out, &info));
    EXPECT_EQ(info.capture_time, 77u);
    EXPECT_EQ(info.status, 1u);
    const size_t whole_header = 2 + camsim::kKxSegmentLength + 12;
    for (size_t cut = 0; cut < out.size(); ++cut) {
        const Bytes part(out.begin(), out.begin() + long(cut));  // its own allocation: ASan sees any overread
        EXPECT_EQ(CMotionSetupAviReadFile::ParseFrameHeader(part, nullptr), cut >= whole_header) << cut;
    }

    // Writer refusals: no SOI, an APP0 longer than the JPEG.
    platform::testing::TempDir dir;
    CMotionSetupAviWriteFile w(dir.path() / "v.qvf", 32, 16, 10);
    const Bytes no_soi = {0x00, 0xD8, 0xFF, 0xD9};
    EXPECT_FALSE(w.WriteFrame(cam.data(), cam.size(), 0, 0));  // not created
    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.WriteFrame(no_soi.data(), no_soi.size(), 0, 0));
    EXPECT_FALSE(w.WriteFrame(cam.data(), 20, 0, 0));  // cut inside the camera's APP0
    ASSERT_TRUE(w.WriteFrame(cam.data(), cam.size(), 0, 0));
    // A sample larger than the player's buffer for the format.
    Bytes big = cam;
    big.insert(big.end() - 2, format_sample_limit(kFormatVga), 0x11);
    ASSERT_TRUE(w.WriteFrame(big.data(), big.size(), 100, 0));
    EXPECT_EQ(w.FrameCount(), 2u);
    ASSERT_TRUE(w.Close());
    CMotionSetupAviReadFile r(dir.path() / "v.qvf");
    ASSERT_TRUE(r.Open());
    Bytes buffer(format_sample_limit(kFormatVga));
    size_t size = buffer.size();
    EXPECT_TRUE(r.ReadFrame(0, buffer.data(), &size, nullptr));
    size = buffer.size();
    EXPECT_FALSE(r.ReadFrame(1, buffer.data(), &size, nullptr));
}

}  // namespace
