// WaveFileWriter: the file as sox reads it, the silence in front of late
// sound on a fake clock (through the 32-bit tick's wrap), and the free-space
// and 2 GB rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "nvr/soundport/audio/wave_file_writer.h"
#include "nvr/soundport/http/audio_signal.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace soundport {
namespace {

namespace fs = std::filesystem;
using platform::clock::FakeClock;
using std::chrono::milliseconds;

std::string sox_raw(const fs::path& wav) {
    int status = -1;
    const std::string out = platform::testing::run("sox " + wav.string() + " -t raw - 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    return out;
}

FreeSpaceProbe fixed_free(std::optional<uint64_t> bytes) {
    return [bytes](const fs::path&) { return bytes; };
}

TEST(SoundPortWaveWriter, LateSoundFollowsSilenceAndSoxReadsTheFile) {
    NVR_REQUIRE_TOOL("sox");
    platform::testing::TempDir dir;
    struct Case {
        int raw;
        uint8_t silence;  // a gap's byte
    };
    for (const Case c : {Case{0, LinearToMuLaw(128)}, Case{1, 0x00}}) {
        SCOPED_TRACE(c.raw);
        FakeClock clock;
        // Opened 100 ms before the millisecond tick wraps.
        const auto now_ms =
            std::chrono::duration_cast<milliseconds>(clock.monotonic_now().time_since_epoch()).count();
        clock.advance(milliseconds((int64_t(1) << 32) - now_ms % (int64_t(1) << 32) - 100));
        const fs::path path = dir.path() / ("out" + std::to_string(c.raw) + ".wav");
        WaveFileWriter w(clock, fixed_free(uint64_t(1) << 40));
        ASSERT_TRUE(w.SetPath(path.string()));
        ASSERT_EQ(w.Open(nullptr, SoundFileFormat{}, 0, 0, 0, c.raw), kMediaOk);
        std::string want;
        const std::vector<uint8_t> block(400, 0x21);
        ASSERT_EQ(w.WriteSound(block.data(), int(block.size())), kMediaOk);  // at 0 ms: no gap
        want.append(400, char(0x21));
        clock.advance(milliseconds(300));  // 250 ms behind the 400 bytes (50 ms) written
        const std::vector<uint8_t> odd(401, 0x22);
        ASSERT_EQ(w.WriteSound(odd.data(), int(odd.size())), kMediaOk);
        want.append(2000, char(c.silence));
        want.append(401, char(0x22));
        w.Close();
        EXPECT_EQ(sox_raw(path), want);
        const std::string info = platform::testing::run("sox --i " + path.string() + " 2>&1");
        EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
        EXPECT_NE(info.find("u-law"), std::string::npos) << info;
        EXPECT_EQ(fs::file_size(path), 46u + 2801 + 1);  // header, data, pad byte
    }
}

TEST(SoundPortWaveWriter, FreeSpaceAndSizeRules) {
    platform::testing::TempDir dir;
    const uint8_t b[8] = {};
    struct Case {
        std::optional<uint64_t> free;
        int want;
    };
    const Case cases[] = {
        {kMinFreeBytes, kMediaDiskFull},
        {kMinFreeBytes - 1, kMediaDiskFull},
        {kMinFreeBytes + 1, kMediaOk},
        {std::nullopt, kMediaFailed},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        WaveFileWriter w(clock, fixed_free(c.free));
        ASSERT_TRUE(w.SetPath((dir.path() / "space.wav").string()));
        ASSERT_EQ(w.Open(nullptr, SoundFileFormat{}, 0, 0, 0, 0), kMediaOk);
        EXPECT_EQ(w.WriteSound(b, 8), c.want);
    }
    // Looked at on the first write and every 100th after it.
    FakeClock clock;
    uint64_t free = uint64_t(1) << 40;
    WaveFileWriter w(clock, [&](const fs::path&) { return std::optional<uint64_t>(free); });
    ASSERT_TRUE(w.SetPath((dir.path() / "every.wav").string()));
    ASSERT_EQ(w.WriteSound(b, 8), kMediaFailed);  // not open
    EXPECT_EQ(w.WritePicture(nullptr), kMediaOk);
    ASSERT_EQ(w.Open(nullptr, SoundFileFormat{}, 0, 0, 0, 0), kMediaOk);
    ASSERT_EQ(w.WriteSound(b, 8), kMediaOk);
    free = kMinFreeBytes;
    for (int k = 1; k < 100; ++k) ASSERT_EQ(w.WriteSound(b, 8), kMediaOk) << k;
    EXPECT_EQ(w.WriteSound(b, 8), kMediaDiskFull);
    EXPECT_EQ(w.WriteSound(nullptr, 8), kMediaFailed);
    EXPECT_EQ(w.WriteSound(b, 0), kMediaFailed);
    // Three days behind the clock: the silence alone would pass 2 GB, and nothing is written.
    free = uint64_t(1) << 40;
    WaveFileWriter big(clock, [&](const fs::path&) { return std::optional<uint64_t>(free); });
    ASSERT_TRUE(big.SetPath((dir.path() / "big.wav").string()));
    ASSERT_EQ(big.Open(nullptr, SoundFileFormat{}, 0, 0, 0, 1), kMediaOk);
    clock.advance(std::chrono::hours(75));
    EXPECT_EQ(big.WriteSound(b, 8), kMediaTooLarge);
    EXPECT_EQ(big.DataBytes(), 0u);
    // A file that cannot be made.
    WaveFileWriter none(clock, fixed_free(uint64_t(1) << 40));
    ASSERT_TRUE(none.SetPath((dir.path() / "missing" / "x.wav").string()));
    EXPECT_EQ(none.Open(nullptr, SoundFileFormat{}, 0, 0, 0, 0), kMediaFailed);
}

}  // namespace
}  // namespace soundport
