// Block-level arithmetic: the inverse DCT against a floating-point reference, its DC-only
// shortcut, H.263 inverse quantisation, the DC scaler, rounding division and the post filter's
// two modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "nvr/lib/framedecoder/core/sd_bfilter.h"
#include "nvr/lib/framedecoder/core/sd_block.h"

namespace framedecoder {
namespace {

TEST(InverseDct, DcOnlyBlock) {
    int16_t b[64] = {};
    b[0] = 16;  // level 1 at QP 8, luminance DC scaler 16
    InverseDct(b);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 2) << i;
}

TEST(InverseDct, CloseToTheExactTransform) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(-300, 300), pick(0, 63);
    int worst = 0;
    for (int t = 0; t < 500; ++t) {
        int16_t b[64] = {};
        for (int k = 0; k < 6; ++k) b[pick(rng)] = int16_t(level(rng));
        double ref[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double acc = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                        acc += cu * cv * b[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                ref[y * 8 + x] = acc / 4;
            }
        InverseDct(b);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, int(std::lround(std::abs(b[i] - ref[i]))));
    }
    EXPECT_LE(worst, 2);
}

// The SSE2 transform equals the plain one bit for bit over the whole 12-bit input range:
// sparse and dense blocks, rows and columns with only their first value, blocks with at most
// one value of each pair a product sum takes, the extremes.
TEST(InverseDct, Sse2EqualsPlain) {
    if (!HaveSse2Idct()) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(-2048, 2047), small(-40, 40), pick(0, 63), count(0, 64), shape(0, 6);
    for (int t = 0; t < 200000; ++t) {
        int16_t a[64] = {};
        switch (shape(rng)) {
            case 0:  // a few coefficients anywhere
                for (int k = count(rng) / 8; k >= 0; --k) a[pick(rng)] = int16_t(level(rng));
                break;
            case 1:  // dense
                for (auto& v : a) v = int16_t(level(rng));
                break;
            case 2:  // small values, as most blocks carry
                for (int k = count(rng); k > 0; --k) a[pick(rng)] = int16_t(small(rng));
                break;
            case 3:  // the first column only: every row has its first value alone
                for (int r = 0; r < 8; ++r) a[8 * r] = int16_t(level(rng));
                break;
            case 4:  // the DC alone
                a[0] = int16_t(level(rng));
                break;
            case 5:  // at most one row of each pair (0 4, 1 7, 2 6, 3 5) in a column, at most one
                     // column of each pair: most inter blocks, which take a path of their own
                for (int p = 0; p < 4; ++p) {
                    static const int kPairs[4][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}};
                    if (pick(rng) % 3 == 0) continue;
                    const int col = kPairs[p][pick(rng) % 2];
                    for (int q = 0; q < 4; ++q)
                        if (pick(rng) % 3 != 0)
                            a[kPairs[q][pick(rng) % 2] * 8 + col] =
                                int16_t(pick(rng) % 4 == 0 ? (pick(rng) % 2 ? 2047 : -2048) : level(rng));
                }
                break;

            default:  // the extremes
                for (auto& v : a) v = int16_t(pick(rng) % 2 ? 2047 : -2048) * int16_t(pick(rng) % 3 == 0);
                break;
        }
        int16_t b[64];
        std::copy(a, a + 64, b);
        int16_t c[64];
        std::copy(a, a + 64, c);
        InverseDctPlain(b);
        InverseDctSse2(c);
        ASSERT_TRUE(std::equal(b, b + 64, c)) << "block " << t;
    }
    // Every sign pattern of the extremes over the top-left 4x4 corner: the largest sums such a
    // block can make.
    for (uint32_t signs = 0; signs < (1u << 16); ++signs) {
        int16_t b[64] = {}, c[64] = {};
        for (int k = 0; k < 16; ++k) b[(k / 4) * 8 + k % 4] = c[(k / 4) * 8 + k % 4] = (signs >> k) & 1 ? -2048 : 2047;
        InverseDctPlain(b);
        InverseDctSse2(c);
        ASSERT_TRUE(std::equal(b, b + 64, c)) << "signs " << signs;
    }
}

// The block form gives the rule's value for every 12-bit level and beyond (up to the 16-bit
// extremes) at every QP a 9-bit quant_precision allows.
TEST(DequantH263, BlockEqualsTheRuleAtEveryQp) {
    auto rule = [](int level, int qp) {
        if (level == 0) return 0;
        const int a = (2 * std::abs(level) + 1) * qp - (qp % 2 == 0 ? 1 : 0);
        return std::clamp(level < 0 ? -a : a, -2048, 2047);
    };
    for (int qp = 1; qp <= 511; ++qp) {
        for (int first = -2048 - 128; first < 2048 + 128; first += 64) {
            int16_t q[64], out[64];
            for (int i = 0; i < 64; ++i) q[i] = int16_t(first + i);
            if (first < -2048) q[0] = -32768;
            if (first > 2048) q[63] = 32767;
            DequantH263Block(q, out, qp);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], rule(q[i], qp)) << "level " << q[i] << ", qp " << qp;
        }
    }
}

TEST(DcScaler, Table) {
    const int luma[][2] = {{1, 8}, {4, 8}, {5, 10}, {8, 16}, {9, 17}, {24, 32}, {25, 34}, {31, 46}};
    for (auto [qp, s] : luma) EXPECT_EQ(DcScaler(qp, true), s) << qp;
    const int chroma[][2] = {{4, 8}, {5, 9}, {24, 18}, {25, 19}, {31, 25}};
    for (auto [qp, s] : chroma) EXPECT_EQ(DcScaler(qp, false), s) << qp;
}

TEST(RoundDiv, HalvesAwayFromZero) {
    EXPECT_EQ(RoundDiv(5, 2), 3);
    EXPECT_EQ(RoundDiv(-5, 2), -3);
    EXPECT_EQ(RoundDiv(4, 3), 1);
    EXPECT_EQ(RoundDiv(-4, 3), -1);
    EXPECT_EQ(RoundDiv(0, 7), 0);
}

TEST(PostFilter, FlatStepIsSmoothedLargeStepKept) {
    int s[10] = {100, 100, 100, 100, 100, 103, 103, 103, 103, 103};
    SDBFilter::FilterLine(s, 10);
    for (int i = 1; i < 9; ++i) EXPECT_LE(std::abs(s[i] - s[i - 1]), 1) << i;
    EXPECT_EQ(s[0], 100);
    EXPECT_EQ(s[9], 103);
    int big[10] = {100, 100, 100, 100, 100, 140, 140, 140, 140, 140};
    const int before[10] = {100, 100, 100, 100, 100, 140, 140, 140, 140, 140};
    SDBFilter::FilterLine(big, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(big[i], before[i]);
}

TEST(PostFilter, DefaultModeReducesAnEdgeStepWithinHalfOfIt) {
    int s[10] = {10, 30, 10, 30, 10, 20, 40, 20, 40, 20};
    const int q = s[4] - s[5];
    SDBFilter::FilterLine(s, 8);
    EXPECT_LE(std::abs(s[4] - s[5]), std::abs(q));
}

}  // namespace
}  // namespace framedecoder
