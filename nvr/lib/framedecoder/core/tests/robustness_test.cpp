// Damaged streams: truncated pictures are concealed as designed, and corrupt bytes anywhere
// never crash the decoder nor make it loop (run under the sanitizers in the test build).
#include <gtest/gtest.h>

#include <random>

#include "nvr/lib/framedecoder/core/tests/decoder_test_support.h"

namespace framedecoder::testing {
namespace {

// Offsets of the VOP start codes of a stream.
std::vector<size_t> VopOffsets(const std::vector<uint8_t>& s) {
    std::vector<size_t> at;
    // Adding to `i` rather than subtracting from the size keeps the unsigned arithmetic from
    // wrapping on streams shorter than 3 bytes.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) at.push_back(i);
    return at;
}

// Keeps `keep` bytes of VOP number `vop` and drops the rest of its data.
std::vector<uint8_t> TruncateVop(const std::vector<uint8_t>& s, size_t vop, size_t keep) {
    // `vop` must be an existing index; it is not checked. `keep` counts from the start code, whose
    // 4 bytes are included. The next VOP is kept from its own start code on, and for the last VOP
    // the cut runs to the end of the stream.
    const auto at = VopOffsets(s);
    std::vector<uint8_t> out(s.begin(), s.begin() + long(at[vop] + keep));
    const size_t next = vop + 1 < at.size() ? at[vop + 1] : s.size();
    out.insert(out.end(), s.begin() + long(next), s.end());
    return out;
}

TEST(Concealment, MostlyLostPPictureShowsThePreviousOne) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto s = MakeStream(dir, "testsrc2=size=176x144:rate=25", 4, "-c:v mpeg4 -bf 0 -g 12 -q:v 4");
    ASSERT_FALSE(s.empty());
    // With -g 12, VOP 1 is a P picture. Of it 12 bytes stay: the start code and 8 more for the
    // header and the first macroblocks.
    const DecodeResult r = DecodeWithSplitter(TruncateVop(s, 1, 12));
    ASSERT_EQ(r.frames.size(), 4u);
    EXPECT_EQ(r.frames[1], r.frames[0]) << "the damaged P picture is dropped whole";
    const DecodeResult intact = DecodeWithSplitter(s);
    ASSERT_EQ(intact.frames.size(), 4u);
    EXPECT_EQ(r.frames[0], intact.frames[0]);
}

TEST(Concealment, PartlyLostIPictureKeepsWhatDecoded) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto s = MakeStream(dir, "testsrc2=size=176x144:rate=25", 2, "-c:v mpeg4 -bf 0 -g 12 -q:v 4");
    ASSERT_FALSE(s.empty());
    const auto at = VopOffsets(s);
    const size_t len = at[1] - at[0];
    const DecodeResult r = DecodeWithSplitter(TruncateVop(s, 0, len * 4 / 10));
    const DecodeResult intact = DecodeWithSplitter(s);
    ASSERT_EQ(r.frames.size(), 2u);
    ASSERT_EQ(intact.frames.size(), 2u);
    // The first macroblock row decoded; the last one came from the (black) reference.
    const auto& got = r.frames[0];
    const auto& want = intact.frames[0];
    EXPECT_GT(Psnr(got.data(), want.data(), 176 * 16), 45.0);
    for (int y = 128; y < 144; ++y)
        for (int x = 0; x < 176; ++x) ASSERT_EQ(got[size_t(y) * 176 + x], 0) << x << "," << y;
}

struct DamageCase {
    const char* name;
    const char* args;
    // Selects the raw H.263 file name, DecodeDirect instead of the splitter, and a shorter
    // undamaged prefix.
    bool shortHeader;
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, CorruptBytesNeverCrashOrHang) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const auto& c = GetParam();
    TempDir dir;
    const auto s =
        MakeStream(dir, "testsrc2=size=176x144:rate=25", 6, c.args, c.shortHeader ? "s.h263" : "s.m4v");
    ASSERT_GT(s.size(), 200u);
    // H.263 has no VOP start codes to count, so the number of frames asked of ffmpeg is used.
    const size_t vops = c.shortHeader ? 6 : VopOffsets(s).size();
    // The fixed seed repeats the same damage on each run, so the round number in a message is
    // enough to find a failure again.
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> d = s;
        // The first 48 bytes (4 for H.263) stay intact so that initialization succeeds, as
        // asserted below. The size check above keeps the range valid.
        std::uniform_int_distribution<size_t> pos(c.shortHeader ? 4 : 48, d.size() - 1);
        // Rounds cycle through flipped bits, random bytes, a cut, and a run of up to 40 bytes of
        // all zeros or all ones.
        const int kind = round % 4;
        if (kind == 0) {
            for (int k = 0; k < 4; ++k) d[pos(rng)] ^= uint8_t(1u << (rng() % 8));
        } else if (kind == 1) {
            for (int k = 0; k < 3; ++k) d[pos(rng)] = uint8_t(rng());
        } else if (kind == 2) {
            d.resize(pos(rng));
        } else {
            const size_t p = pos(rng);
            std::fill(d.begin() + long(p), d.begin() + long(std::min(d.size(), p + 40)),
                      uint8_t(rng() & 1 ? 0 : 0xFF));
        }
        const DecodeResult r = c.shortHeader ? DecodeDirect(d) : DecodeWithSplitter(d);
        ASSERT_TRUE(r.initOk) << "round " << round;
        // Damage can form new start codes, so slightly more pictures than were encoded are
        // tolerated.
        EXPECT_LE(r.frames.size(), vops + 2) << "round " << round;
        for (const auto& f : r.frames) ASSERT_EQ(f.size(), 176u * 144 * 3 / 2);
    }
}

const DamageCase kDamageCases[] = {
    {"plain", "-c:v mpeg4 -bf 0 -g 3 -q:v 3 -flags +mv4+aic", false},
    {"packets", "-c:v mpeg4 -bf 0 -g 3 -q:v 3 -ps 200", false},
    {"partitioned", "-c:v mpeg4 -bf 0 -g 3 -q:v 3 -ps 200 -data_partitioning 1", false},
    {"mpeg_quant", "-c:v mpeg4 -bf 0 -g 3 -q:v 2 -mpeg_quant 1", false},
    {"h263", "-c:v h263 -g 3 -q:v 3 -ps 200", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, Damage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace framedecoder::testing
