// G.711 against sox, and the bit-rate meter on a fake clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "nvr/soundport/http/audio_signal.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace soundport {
namespace {

using platform::testing::TempDir;

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void Sox(const std::string& args) {
    int status = 0;
    platform::testing::run("sox -D " + args + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << args;
}

TEST(G711, ReferenceValues) {
    EXPECT_EQ(LinearToALaw(0), 0xD5);
    EXPECT_EQ(LinearToMuLaw(0), 0xFF);
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(LinearToMuLaw(32767), 0x80);
    EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
}

TEST(G711, DecodersEqualSoxForEveryCode) {
    NVR_REQUIRE_TOOL("sox");
    TempDir tmp("g711");
    std::string codes(256, 0);
    for (int i = 0; i < 256; ++i) codes[size_t(i)] = char(i);
    WriteFile(tmp.path() / "codes.raw", codes);
    for (const char* type : {"ul", "al"}) {
        const auto out = tmp.path() / (std::string(type) + ".s16");
        Sox("-t " + std::string(type) + " -r 8000 -c 1 " + (tmp.path() / "codes.raw").string() +
            " -t raw -e signed-integer -b 16 -L " + out.string());
        const std::string pcm = platform::testing::read_text(out);
        ASSERT_EQ(pcm.size(), 512u) << type;
        for (int c = 0; c < 256; ++c) {
            const int16_t want = int16_t(uint8_t(pcm[size_t(2 * c)]) | uint8_t(pcm[size_t(2 * c + 1)]) << 8);
            const int16_t got = type[0] == 'u' ? MuLawToLinear(uint8_t(c)) : ALawToLinear(uint8_t(c));
            EXPECT_EQ(got, want) << type << " code " << c;
        }
    }
}

TEST(G711, EncodersRoundTripEveryCode) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(LinearToALaw(ALawToLinear(uint8_t(c))), c);
        // 0x7F is mu-law's negative zero: it decodes to 0, which encodes as 0xFF.
        if (c != 0x7F) {
            EXPECT_EQ(LinearToMuLaw(MuLawToLinear(uint8_t(c))), c);
        }
    }
    EXPECT_EQ(LinearToMuLaw(MuLawToLinear(0x7F)), 0xFF);
}

// Position of a code on its law's level scale, so that neighbouring levels
// differ by one.
int Level(bool mulaw, uint8_t code) {
    const int16_t v = mulaw ? MuLawToLinear(code) : ALawToLinear(code);
    return v;
}

// sox encodes from 14 (mu-law) or 13 (A-law) significant bits, the reference
// conversion from all 16: the codes differ for a few inputs at the step
// boundaries, each by one level. Those inputs are pinned in
// data/g711_sox_differences.txt (ranges, one line per law).
TEST(G711, EncodersDifferFromSoxOnlyByOneLevelAtBoundaries) {
    NVR_REQUIRE_TOOL("sox");
    TempDir tmp("g711");
    const std::string pinned = platform::testing::read_text(SOUNDPORT_TEST_DATA "/g711_sox_differences.txt");
    ASSERT_FALSE(pinned.empty());
    std::string found;
    std::string all;
    for (int v = -32768; v <= 32767; ++v) {
        all.push_back(char(v & 0xFF));
        all.push_back(char((v >> 8) & 0xFF));
    }
    WriteFile(tmp.path() / "all.s16", all);
    for (bool mulaw : {true, false}) {
        const auto out = tmp.path() / (mulaw ? "all.ul" : "all.al");
        Sox("-t raw -r 8000 -e signed-integer -b 16 -L -c 1 " + (tmp.path() / "all.s16").string() + " -t " +
            (mulaw ? "ul " : "al ") + out.string());
        const std::string sox = platform::testing::read_text(out);
        ASSERT_EQ(sox.size(), 65536u);
        std::vector<std::pair<int, int>> ranges;
        for (int v = -32768; v <= 32767; ++v) {
            const uint8_t ours = mulaw ? LinearToMuLaw(int16_t(v)) : LinearToALaw(int16_t(v));
            const uint8_t theirs = uint8_t(sox[size_t(v + 32768)]);
            if (ours == theirs) continue;
            // Neighbouring levels: the decoded values are adjacent on the law's scale.
            const int a = Level(mulaw, ours), b = Level(mulaw, theirs);
            int between = 0;
            for (int c = 0; c < 256; ++c) {
                const int l = Level(mulaw, uint8_t(c));
                if (l > std::min(a, b) && l < std::max(a, b)) ++between;
            }
            EXPECT_EQ(between, 0) << (mulaw ? "mu" : "A") << "-law input " << v << " ours " << int(ours)
                                  << " sox " << int(theirs);
            if (!ranges.empty() && ranges.back().second == v - 1)
                ranges.back().second = v;
            else
                ranges.emplace_back(v, v);
        }
        found += mulaw ? "mu:" : "A:";
        for (auto [f, l] : ranges) found += " " + std::to_string(f) + ".." + std::to_string(l);
        found += "\n";
    }
    EXPECT_EQ(found, pinned);
}

TEST(BitRateMeter, HundredBytesEveryTwentyMs) {
    platform::clock::FakeClock clock;
    BitRateMeter meter(clock);
    for (int i = 0; i < 250; ++i) {
        meter.Add(100);
        clock.advance(std::chrono::milliseconds(20));
    }
    // 250 entries span exactly 5 s; the oldest is now 5000 ms old and leaves.
    EXPECT_EQ(meter.Rate(), 8 * 24900 / 5);
    meter.Add(100);
    EXPECT_EQ(meter.Rate(), 8 * 25000 / 5);
}

TEST(BitRateMeter, CapAndExpiry) {
    platform::clock::FakeClock clock;
    BitRateMeter meter(clock);
    for (int i = 0; i < 600; ++i) meter.Add(10);
    EXPECT_EQ(meter.Count(), BitRateMeter::kMaxEntries);
    EXPECT_EQ(meter.Rate(), 8 * 5120 / 5);
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(meter.Rate(), 0);
    EXPECT_EQ(meter.Count(), 0);
}

TEST(BitRateMeter, WrappedTicks) {
    platform::clock::FakeClock clock;
    BitRateMeter meter(clock);
    const uint32_t t = meter.Tick();
    meter.Add(50);
    // A "now" before the entry's tick: the counter wrapped; the age rule
    // makes it tick - now - 1, so an entry 10 ms "ahead" counts as young.
    EXPECT_EQ(meter.Rate(int64_t(t) - 10), 80);
    BitRateMeter absolute(clock);
    absolute.SetAbsoluteAge(true);
    absolute.Add(50);
    EXPECT_EQ(absolute.Rate(int64_t(t) - 6000), 0);
}

}  // namespace
}  // namespace soundport
