// AviReader on files of AviWriter: the first stream's header and samples come
// back as written, in both index offset forms; every cut of a file, an index
// entry that names no chunk of its size, a short index and a sample beyond the
// limits are refused. The writer's exclusive create and its chunk id.
#include "platform/avi/avi_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/avi/avi_writer.h"
#include "platform/endian/endian.h"
#include "platform/testing/temp_dir.h"

namespace platform::avi {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class AviReaderTest : public ::testing::Test {
  protected:
    // Three Motion JPEG-like samples of 5, 6 and 0 bytes (a skipped slot), '00dc'.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        VideoStreamInfo v;
        v.handler = fourcc("mjpg");
        v.chunk_id = fourcc("00dc");
        v.quality = 0xFFFFFFFF;
        v.suggested_buffer = 921600;
        v.width = 640;
        v.height = 480;
        v.format.assign(40, 0);
        v.name = "motionsetup";
        AviWriter w;
        ASSERT_FALSE(w.open(file_, v, std::nullopt, AviWriter::Create::kExclusive));
        ASSERT_FALSE(w.write_video(0, first_, sizeof first_));
        ASSERT_FALSE(w.write_video(2, second_, sizeof second_));
        ASSERT_FALSE(w.close());
        bytes_ = slurp(file_);
    }
    platform::testing::TempDir dir_;
    const fs::path file_ = dir_.path() / "video-000.qvf";
    const uint8_t first_[5] = {0xFF, 0xD8, 1, 0xFF, 0xD9};
    const uint8_t second_[6] = {0xFF, 0xD8, 2, 3, 0xFF, 0xD9};
    std::string bytes_;
};

TEST_F(AviReaderTest, ReadsTheStreamAndItsSamplesAsWritten) {
    AviReader r;
    ASSERT_FALSE(r.open(file_));
    EXPECT_EQ(r.stream().type, fourcc("vids"));
    EXPECT_EQ(r.stream().handler, fourcc("mjpg"));
    EXPECT_EQ(r.stream().quality, 0xFFFFFFFFu);
    EXPECT_EQ(r.stream().suggested_buffer, 921600u);
    EXPECT_EQ(r.stream().width, 640);
    EXPECT_EQ(r.stream().height, 480);
    EXPECT_EQ(r.stream().name, "motionsetup");
    EXPECT_EQ(r.stream().format.size(), 40u);
    ASSERT_EQ(r.sample_count(), 3u);
    uint8_t buf[16];
    size_t n = 0;
    ASSERT_FALSE(r.read(0, buf, n));
    EXPECT_EQ(std::string(buf, buf + n), std::string(first_, first_ + 5));
    ASSERT_FALSE(r.read(1, buf, n));
    EXPECT_EQ(n, 0u);
    ASSERT_FALSE(r.read(2, buf, n));
    EXPECT_EQ(std::string(buf, buf + n), std::string(second_, second_ + 6));
    EXPECT_EQ(r.read(3, buf, n), std::errc::invalid_argument);
    EXPECT_EQ(r.read(2, std::span<uint8_t>(buf, 5), n), std::errc::value_too_large);
    EXPECT_EQ(n, 0u);

    // Offsets from the file's start (another writer's form) read the same.
    std::string absolute = bytes_;
    const size_t movi = absolute.find("movi"), idx1 = absolute.find("idx1");
    for (size_t e = idx1 + 8; e + 16 <= absolute.size(); e += 16) {
        auto* p = reinterpret_cast<uint8_t*>(&absolute[e + 8]);
        platform::endian::store_le32(p, uint32_t(platform::endian::load_le32(p) + movi));
    }
    put(file_, absolute);
    ASSERT_FALSE(r.open(file_));
    ASSERT_FALSE(r.read(2, buf, n));
    EXPECT_EQ(std::string(buf, buf + n), std::string(second_, second_ + 6));
}

TEST_F(AviReaderTest, RefusesEveryCutAndEveryIndexThatLies) {
    AviReader r;
    for (size_t cut = bytes_.size(); cut-- > 0;) {
        fs::resize_file(file_, cut);
        EXPECT_TRUE(r.open(file_)) << cut;
        EXPECT_FALSE(r.is_open());
    }
    const size_t idx1 = bytes_.find("idx1"), entry = idx1 + 8 + 16 * 2;  // the third entry
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } lies[] = {
        {"offset", entry + 8, 0},
        {"size", entry + 12, 7},
        {"offset past movi", entry + 8, 0x7FFFFFF0},
        {"id", entry, fourcc("01wb")},  // the stream then counts one sample short
        {"index length", idx1 + 4, 17},
        {"stream length", bytes_.find("strh") + 8 + 32, 4},
    };
    for (const auto& lie : lies) {
        std::string bad = bytes_;
        platform::endian::store_le32(reinterpret_cast<uint8_t*>(&bad[lie.at]), lie.value);
        put(file_, bad);
        EXPECT_EQ(r.open(file_), std::errc::invalid_argument) << lie.what;
    }
    put(file_, bytes_);
    EXPECT_EQ(r.open(file_, ReaderLimits{5}), std::errc::file_too_large);
    EXPECT_EQ(r.open(file_, ReaderLimits{16u << 20, 1u << 20, 2}), std::errc::file_too_large);
    EXPECT_FALSE(r.open(file_, ReaderLimits{6}));
}

TEST_F(AviReaderTest, ExclusiveCreateLeavesAnExistingFileAlone) {
    VideoStreamInfo v;
    v.format.assign(40, 0);
    AviWriter w;
    EXPECT_EQ(w.open(file_, v, std::nullopt, AviWriter::Create::kExclusive), std::errc::file_exists);
    EXPECT_EQ(slurp(file_), bytes_);
    // The pictures go into '00dc' chunks, the skipped slot too.
    EXPECT_EQ(bytes_.find("00db"), std::string::npos);
    EXPECT_NE(bytes_.find("00dc"), std::string::npos);
}

}  // namespace
}  // namespace platform::avi
