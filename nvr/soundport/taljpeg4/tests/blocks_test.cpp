// TalJPEG4 block decoding against coefficients libjpeg-turbo encoded (every run/size code of
// the example and optimised Huffman tables, every DC category, zig-zag order), and the worked
// examples of the inverse DCT and the colour conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "nvr/soundport/taljpeg4/jpgr_context.h"
#include "taljpeg4_fixtures.h"

using namespace taljpeg4test;

namespace {

constexpr std::array<uint8_t, 64> kNatural = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

using Block = std::array<int16_t, 64>;

// Blocks (natural order) in coding order that hold every AC run 0-15 with every size 1-10 at
// both ends of its range and both signs, a coefficient at every position, runs of 16 and more
// (ZRL), blocks whose last coefficient sits at position 63 (no end-of-block code), and DC
// differences of every category 0-11 in both directions.
std::vector<Block> CodeExercise() {
    std::vector<Block> blocks;
    Block b{};
    int k = 0;
    int i = 0;
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size, ++i) {
            if (k + run + 1 > 63) {
                blocks.push_back(b);
                b = Block{};
                k = 0;
            }
            k += run + 1;
            const int big = (1 << size) - 1, small = 1 << (size - 1);
            const int v = i % 4 == 0 ? big : i % 4 == 1 ? -big : i % 4 == 2 ? small : -small;
            b[kNatural[size_t(k)]] = int16_t(v);
        }
    blocks.push_back(b);
    Block dense{};  // every coding position 1-63 once: the whole zig-zag order
    for (int m = 1; m < 64; ++m) dense[kNatural[size_t(m)]] = int16_t(m % 2 ? m : -3 * m);
    blocks.push_back(dense);
    for (auto positions : {std::vector<int>{1, 40, 63}, {17, 63}, {63}, {2, 50}, {5, 22, 39, 56}}) {
        Block z{};
        for (int p : positions) z[kNatural[size_t(p)]] = int16_t(p % 2 ? 3 : -700);
        blocks.push_back(z);
    }
    // DC: from 0, differences of category 0 to 11 (alternately the smallest and largest value
    // of the category), the sign chosen to head back towards 0.
    int dc = 0;
    for (size_t n = 0; n < 48; ++n) {
        if (n >= blocks.size()) blocks.push_back(blocks[n % 8]);
        const int category = int(n % 12);
        const int magnitude = category == 0 ? 0 : (n / 12) % 2 ? (1 << category) - 1 : 1 << (category - 1);
        dc += dc > 0 ? -magnitude : magnitude;
        blocks[n][0] = int16_t(dc);
    }
    return blocks;
}

// A 4:2:0 picture whose every component runs through the exercise blocks in coding order.
jpegtest::CoefficientPicture ExercisePicture(const std::vector<Block>& seq, bool optimize) {
    jpegtest::CoefficientPicture p;
    p.width = 128;
    p.height = 96;
    p.optimize = optimize;
    p.components.resize(3);
    p.components[0].h = p.components[0].v = 2;
    for (int c = 0; c < 3; ++c) {
        auto& comp = p.components[size_t(c)];
        comp.quant.fill(1);
        comp.blocks.resize(size_t(jpegtest::blocks_wide(p, c) * jpegtest::blocks_high(p, c)) * 64);
    }
    size_t next[3] = {0, 0, 0};
    for (int my = 0; my < 6; ++my)
        for (int mx = 0; mx < 8; ++mx)
            for (int c = 0; c < 3; ++c) {
                auto& comp = p.components[size_t(c)];
                const int bw = jpegtest::blocks_wide(p, c);
                for (int by = 0; by < comp.v; ++by)
                    for (int bx = 0; bx < comp.h; ++bx) {
                        const Block& b = seq[next[c]++ % seq.size()];
                        const size_t at = size_t((my * comp.v + by) * bw + mx * comp.h + bx) * 64;
                        std::copy(b.begin(), b.end(), comp.blocks.begin() + ptrdiff_t(at));
                    }
            }
    return p;
}

jpegtest::CoefficientPicture Flat(int components, int width, int height, int16_t dc, uint16_t q0) {
    jpegtest::CoefficientPicture p;
    p.width = width;
    p.height = height;
    p.components.resize(size_t(components));
    for (int c = 0; c < components; ++c) {
        auto& comp = p.components[size_t(c)];
        comp.quant.fill(1);
        comp.quant[0] = q0;
        comp.blocks.assign(size_t(jpegtest::blocks_wide(p, c) * jpegtest::blocks_high(p, c)) * 64, 0);
        for (size_t b = 0; b < comp.blocks.size(); b += 64) comp.blocks[b] = dc;
    }
    return p;
}

}  // namespace

// Every block of the exercise pictures decodes to exactly the coefficients libjpeg-turbo
// encoded, in natural order: the example tables of the standard and image-optimised ones,
// through all three levels of the merged AC lookup, the EXTEND of every size, the zig-zag order.
TEST(Blocks, EveryCodeDecodesToTheEncodedCoefficients) {
    const std::vector<Block> seq = CodeExercise();
    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimised tables" : "example tables");
        const jpegtest::CoefficientPicture p = ExercisePicture(seq, optimize);
        const Bytes jpeg = jpegtest::compress_coefficients(p);
        ASSERT_FALSE(jpeg.empty());
        jpgRHandle h = nullptr;
        ASSERT_EQ(jpgROpenMemory(jpeg.data(), int32_t(jpeg.size()), 0, &h), kJpgOk);
        jpgRContext* ctx = jpgRCheckContext(h);
        ASSERT_TRUE(jpgRFullReset(ctx, ctx->dataStart));
        if (!optimize) {
            EXPECT_GT(ctx->acTables[0].level[2].width, 0);  // 16-bit codes: all three levels
        }
        size_t next[3] = {0, 0, 0};
        for (int mcu = 0; mcu < ctx->totalMcus; ++mcu)
            for (int c = 0; c < 3; ++c)
                for (int b = 0; b < ctx->comp[c].blocks; ++b) {
                    Block got{};
                    int last = 0;
                    ASSERT_EQ(jpgRDecodeBlock(&ctx->input, got.data(), &ctx->comp[c], &last), kJpgOk)
                        << "MCU " << mcu << " component " << c;
                    ASSERT_EQ(got, seq[next[c]++ % seq.size()]) << "MCU " << mcu << " component " << c;
                }
        EXPECT_EQ(jpgRClose(h), kJpgOk);
    }
}

// The worked examples. DC 8 with Q 1 alone: 129 everywhere (in the full inverse DCT, its
// DC-only shortcut and a whole picture).
TEST(Blocks, DcEightGives129Everywhere) {
    int16_t block[64] = {8};
    jpgRIdct(block);
    for (int16_t s : block) EXPECT_EQ(s, 129);
    int16_t shortcut[64] = {8};
    jpgRIdctDcOnly(shortcut);
    for (int16_t s : shortcut) EXPECT_EQ(s, 129);

    const Bitmap b = DecodeBitmap(jpegtest::compress_coefficients(Flat(1, 8, 8, 8, 1)), 8);
    ASSERT_EQ(b.status, kJpgOk);
    EXPECT_EQ(TopDown(b, 1).pixels, Bytes(64, 129));
}

// Y = Cb = Cr = 0 gives blue 0, green 135 (0 + 44 + 91), red 0.
TEST(Blocks, BlackYccGivesGreen135) {
    EXPECT_EQ(kJpgColour.bOffset[0], -227);
    EXPECT_EQ(kJpgColour.gPartCb[0], 44);
    EXPECT_EQ(kJpgColour.gPartCr[0], 91);
    EXPECT_EQ(kJpgColour.rOffset[0], -179);
    for (uint32_t flags : {uint32_t(kJpgROpenScalar), 0u}) {
        Image got;  // DC -128 with Q 8: the sample 0 in all three components
        ASSERT_EQ(Decode24(jpegtest::compress_coefficients(Flat(3, 8, 8, -128, 8)), flags, &got), kJpgOk);
        for (size_t i = 0; i < got.pixels.size(); i += 3)
            ASSERT_EQ((std::array<int, 3>{got.pixels[i], got.pixels[i + 1], got.pixels[i + 2]}),
                      (std::array<int, 3>{0, 135, 0}));
    }
}

// The fixed-point inverse DCT stays within one level of the exact transform (rounded and
// clamped) over random blocks of the ranges camera pictures produce; its vector form agrees.
TEST(Blocks, InverseDctWithinOneLevelOfTheExactTransform) {
    uint32_t seed = 12345;
    auto next = [&](int span) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(2 * span + 1)) - span;
    };
    int worst = 0;
    for (int n = 0; n < 2000; ++n) {
        int16_t block[64] = {};
        block[0] = int16_t(next(1000));
        for (int i = 0; i < 1 + n % 12; ++i) block[(seed >> 4) % 64] = int16_t(next(n % 3 ? 120 : 400));
        double exact[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * block[8 * v + u] *
                               std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                exact[8 * y + x] = std::clamp(std::round(sum / 4 + 128), 0.0, 255.0);
            }
        alignas(16) int16_t vector[64];
        std::copy(block, block + 64, vector);
        jpgRIdct(block);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, int(std::abs(block[i] - exact[i])));
        if (jpgRIdctSse2) {  // the vector form's rounding gives the same samples
            jpgRIdctSse2(vector);
            ASSERT_TRUE(std::equal(block, block + 64, vector)) << "block " << n;
        }
    }
    EXPECT_LE(worst, 1);
}

// A grey block at 255 whose ringing goes above 255 is written as 255 there, never wrapped to
// a small value; elsewhere it follows the exact inverse DCT within one level.
TEST(Blocks, RingingAbove255StaysWhite) {
    jpegtest::CoefficientPicture p = Flat(1, 8, 8, 1016, 1);  // 1016 / 8 + 128 = 255
    p.components[0].blocks[1] = -160;                         // a horizontal cosine
    p.components[0].blocks[8] = 90;
    const Bitmap b = DecodeBitmap(jpegtest::compress_coefficients(p), 8);
    ASSERT_EQ(b.status, kJpgOk);
    const Bytes got = TopDown(b, 1).pixels;
    int above = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const double exact = 128 + 1016 / 8.0 - 160 / (4 * M_SQRT2) * std::cos((2 * x + 1) * M_PI / 16) +
                                 90 / (4 * M_SQRT2) * std::cos((2 * y + 1) * M_PI / 16);
            if (exact > 255.5) {
                ++above;
                EXPECT_EQ(got[size_t(8 * y + x)], 255) << x << "," << y;
            } else {
                EXPECT_NEAR(got[size_t(8 * y + x)], exact, 1.0) << x << "," << y;
            }
        }
    EXPECT_GT(above, 8);
}

// A flat mid-grey colour picture in 8 bits dithers between the two nearest cube colours,
// (102, 102, 102) and (153, 153, 153), not onto one flat index.
TEST(Blocks, FlatGreyDithersToTwoCubeColours) {
    const Bytes jpeg = jpegtest::compress_coefficients(Flat(3, 16, 16, 0, 1));
    Image full;
    ASSERT_EQ(Decode24(jpeg, 0, &full), kJpgOk);
    EXPECT_EQ(full.pixels, Bytes(16 * 16 * 3, 128));
    const Bitmap b = DecodeBitmap(jpeg, 8);
    ASSERT_EQ(b.status, kJpgOk);
    const Bytes indices = TopDown(b, 1).pixels;
    EXPECT_EQ(std::set<uint8_t>(indices.begin(), indices.end()), (std::set<uint8_t>{96, 139}));
    EXPECT_EQ(b.info.colors[96].green, 102);
    EXPECT_EQ(b.info.colors[139].green, 153);
}

// A ZRL met at position 48 or later ends the block quietly (the bits after it belong to the
// next block); libjpeg-turbo reads the same picture.
TEST(Blocks, ZeroRunAtPosition48EndsTheBlock) {
    // DC: "0" = category 0. AC: "00" = run 15 size 1, "01" = ZRL, "10" = end of block.
    const Bytes dc = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    const Bytes ac = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0xF0, 0x00};
    // Block 1: DC, +1 at 16, 32, 48, then ZRL. Block 2: DC, +1 at 16, end of block.
    // 0 001 001 001 01 | 0 001 10 | 111111 (padding)
    const Bytes jpeg = HandMade(16, 8, 1, dc, ac, {0x12, 0x51, 0xBF});
    Image got;
    ASSERT_EQ(Decode24(jpeg, 0, &got), kJpgOk);
    const Image want = Reference(jpeg);
    ASSERT_EQ(want.pixels.size(), got.pixels.size());
    EXPECT_GE(jpegtest::psnr(got, want), 45.0);
}
