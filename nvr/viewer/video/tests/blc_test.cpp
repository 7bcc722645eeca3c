// The backlight compensation library: its numbers recomputed from the formulas in double
// precision (smoothing weights, gain table, level geometry), the plane operations against
// double-precision means and interpolations, the refusals, and whole pictures: uniform greys
// against the expected gain, luma-0 pixels, regions, and camera-like pictures decoded by
// libjpeg-turbo, measured by ffmpeg's signalstats after the blc_apply tool.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nvr/viewer/video/blc/blc.h"
#include "nvr/viewer/video/blc/blc_planes.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

// std::unique_ptr calls this only for a non-null pointer, so an empty CtxPtr from a refused
// creation never reaches blc_Free. The result is dropped because a destructor has no way to report
// it.
struct CtxFree {
    void operator()(BLC_Context* c) const { (void)blc_Free(c); }
};
using CtxPtr = std::unique_ptr<BLC_Context, CtxFree>;

// The region fields stay zero, which the library takes as the whole picture: BlcGeometry reads the
// full picture width back as region_width. Both sizes are narrowed to 16 bits, so they must stay
// below 65536.
BLC_ImageDesc Desc(int w, int h) {
    return BLC_ImageDesc{uint16_t(w), uint16_t(h), 0, 0, 0, 0, BLC_KIND_WHOLE, BLC_LAYOUT_BGR, 8};
}

// A 24-bit picture with rows padded to 4 bytes, held exactly (no slack for overreads).
struct Picture {
    int w = 0, h = 0;
    size_t stride = 0;
    std::vector<uint8_t> bytes;
    // The stride rounds up to a multiple of four: at width 641, 1923 bytes become 1924. The
    // pictures in these tests that are 320 or 640 wide have no padding, so the 641 cases are the
    // ones that show a mix-up of width * 3 and stride.
    Picture(int width, int height) : w(width), h(height), stride((size_t(width) * 3 + 3) & ~size_t(3)) {
        bytes.assign(stride * size_t(height), 0);
    }
    // No bounds check: x and y must lie inside the picture. The pointer goes to the blue byte,
    // with green and red after it.
    uint8_t* at(int x, int y) { return bytes.data() + stride * size_t(y) + size_t(x) * 3; }
    void fill(uint8_t b, uint8_t g, uint8_t r) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = at(x, y);
                p[0] = b, p[1] = g, p[2] = r;
            }
    }
};

// The [BLC] parameter rows Low, Med, High, Extreme: g0, g1, ccpn, ccpd, max gain.
struct Params {
    // Strengths in thousandths, turned into the exponent 1000 / g - 1: 1000 gives 0, a flat curve,
    // and 4000 gives -0.75, which lifts dark entries. g0 shapes the gain table's columns and g1
    // its rows.
    uint32_t g0, g1;
    // The fraction of the 256 rows that the g1 curve spans: 130/256 covers rows 0 to 129, and the
    // rows above have a factor of 1.
    uint16_t ccpn, ccpd;
    // In thousandths, so 10000 caps the gain at 10; 0 stands for 63000.
    uint32_t max_gain;
};
// g0 is flat at the four levels, so they differ only in how steep the row curve is and how far up
// it reaches.
constexpr Params kLevels[4] = {
    {1000, 2500, 130, 256, 10000}, {1000, 3000, 160, 256, 10000}, {1000, 3500, 200, 256, 10000},
    {1000, 4000, 256, 256, 10000}};

// Returns an empty pointer when creation is refused, so callers can assert on it. The checks are
// EXPECT because gtest's ASSERT cannot be used in a function that returns a value. BLC_OK is
// required of the range, so the parameters must need no adjusting: ccpn at most ccpd and max_gain
// at most 63000.
CtxPtr Make(const BLC_ImageDesc& d, const Params& p) {
    CtxPtr c(blc_Create(&d, nullptr, 0));
    if (!c) return c;
    const BLC_Range range{p.ccpn, p.ccpd, p.max_gain, 0};
    EXPECT_EQ(blc_SetRange(c.get(), &range), BLC_OK);
    EXPECT_EQ(blc_SetStrength(c.get(), p.g0, p.g1, 8), BLC_OK);
    return c;
}

// Analysis must come first, since blc_Apply is refused without one. The picture is then
// compensated in place, with one buffer as both source and destination. A failed analysis is
// returned as it is and nothing is applied.
int32_t Compensate(BLC_Context* c, const BLC_ImageDesc& d, Picture& pic) {
    BLC_Buffer buf{pic.bytes.data(), 0, BLC_BUFFER_MEMORY};
    int32_t rc = blc_Analyze(c, &buf, &d, nullptr, 0);
    if (rc == BLC_OK) rc = blc_Apply(c, &buf, &buf, &d, nullptr, 0);
    return rc;
}

// ---- the test's own reading of the formulas, in double precision ----

// Smoothing weights of a window reaching l, r, u, d from its centre: [dy + 2][dx + 2].
std::array<std::array<int, 5>, 5> GaussWeights(int l, int r, int u, int d) {
    // Zeroed, so positions outside a cut window read as weight 0, which the comparison with
    // smooth_weight relies on.
    std::array<std::array<int, 5>, 5> w{};
    double sum = 0;
    for (int dy = -u; dy <= d; ++dy)
        for (int dx = -l; dx <= r; ++dx) sum += std::exp(-double(dx * dx + dy * dy));
    int off = 0;
    for (int dy = -u; dy <= d; ++dy)
        for (int dx = -l; dx <= r; ++dx)
            if (dx != 0 || dy != 0) off += w[dy + 2][dx + 2] = int(std::floor(65536.0 * std::exp(-double(dx * dx + dy * dy)) / sum + 0.5));
    // The centre takes whatever the rounded neighbours leave, so the weights sum to exactly 65536
    // and a flat plane keeps its value. For the full window the neighbours sum to 4 * (7675 + 2823
    // + 382 + 7) + 8 * 141 = 44676, leaving 20860.
    w[2][2] = 65536 - off;
    return w;
}

double CurveEntry(double x, int n, int k) {
    // Tested first so that a curve of a single entry (n = 1) returns before the divisions by n -
    // 1.
    if (k == n - 1) return 1.0;
    // Zero to a negative power would be infinite, so entry 0 then repeats the value of entry 1.
    // For any other exponent, 0 included, it is 0, although std::pow(0, 0) would give 1; that is
    // why a neutral strength has an empty first row and column.
    if (k == 0) return x < 0 ? std::pow(1.0 / (n - 1), x) : 0.0;
    return std::pow(double(k) / (n - 1), x);
}

// Gain table entry from the curve formulas (max gain 0 taken as 63000).
int GainEntry(const Params& p, int i, int j) {
    // Integer division: 3/4 gives 192 rows, 100/200 gives 128.
    const int n = p.ccpn * 256 / p.ccpd;
    const double a = CurveEntry(1000.0 / p.g0 - 1.0, 256, j);
    const double b = i < n ? CurveEntry(1000.0 / p.g1 - 1.0, n, i) : 1.0;
    double c = a * b;
    // Keeps luma times gain within 255. Column 0 cannot reach the division, because c * 0 is never
    // above 255.
    if (c * j > 255) c = 255.0 / j;
    c = std::min(c, (p.max_gain ? p.max_gain : 63000) * 0.001);
    // The table holds a third of the gain in 1024ths, because a pixel's gain is the sum of three
    // lookups. A gain of 1 is stored as 341 and a gain of 10 as 3413.
    return int(c * (1024.0 / 3.0) + 0.5);
}

// ---- numbers of the formulas ----

TEST(BlcSmooth, WeightsFollowTheGaussian) {
    const auto interior = GaussWeights(2, 2, 2, 2);
    // Literal numbers pin the helper itself before it serves as the reference for the library in
    // the loops below.
    EXPECT_EQ(interior[2][2], 20860);
    EXPECT_EQ(interior[2][3], 7675);
    EXPECT_EQ(interior[3][3], 2823);
    EXPECT_EQ(interior[2][4], 382);
    EXPECT_EQ(interior[3][4], 141);
    EXPECT_EQ(interior[4][4], 7);
    const auto corner = GaussWeights(0, 2, 0, 2);
    EXPECT_EQ(corner[2][2], 34105);
    EXPECT_EQ(corner[2][3], 12547);
    EXPECT_EQ(corner[3][3], 4616);
    EXPECT_EQ(corner[2][4], 625);
    EXPECT_EQ(corner[3][4], 230);
    EXPECT_EQ(corner[4][4], 11);
    // Every window shape the library uses.
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 3; ++r)
            for (int u = 0; u < 3; ++u)
                for (int d = 0; d < 3; ++d) {
                    // Each reach runs from 0 to 2, so 81 shapes are compared over the whole 5 x 5
                    // square, including the zeros outside the window.
                    const auto w = GaussWeights(l, r, u, d);
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx)
                            ASSERT_EQ(blc_detail::smooth_weight(l, r, u, d, dx, dy), w[dy + 2][dx + 2])
                                << l << r << u << d << " at " << dx << "," << dy;
                }
}

TEST(BlcSmooth, EverySampleIsItsWindowsWeightedSum) {
    std::mt19937 rng(7);
    // The small sizes matter: in the 4 x 3 picture the middle row's window is cut both above and
    // below, and 5 x 5 has just one full window.
    for (auto [w, h] : {std::pair{23, 17}, std::pair{5, 5}, std::pair{4, 3}, std::pair{16, 12}}) {
        std::vector<uint16_t> in(size_t(w * h)), out(in.size());
        // 0 to 4080 is the range of the luma plane, which holds sixteenths: white gives (255 *
        // 1024 + 32) >> 6 = 4080.
        for (auto& s : in) s = uint16_t(rng() % 4081);
        blc_detail::smooth(in.data(), out.data(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = std::min(2, x), r = std::min(2, w - 1 - x), u = std::min(2, y), d = std::min(2, h - 1 - y);
                const auto wt = GaussWeights(l, r, u, d);
                // Half of 65536, so the final shift rounds to nearest instead of down.
                int64_t acc = 32768;
                for (int dy = -u; dy <= d; ++dy)
                    for (int dx = -l; dx <= r; ++dx) acc += int64_t(wt[dy + 2][dx + 2]) * in[(y + dy) * w + x + dx];
                ASSERT_EQ(out[y * w + x], acc >> 16) << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(BlcGainTable, NeutralStrengthsGive341OutsideRowAndColumnZero) {
    // Strength 1000 makes both exponents 0, so the curves are 1 except at entry 0, where they are
    // 0. The product is a gain of 1, stored as int(341.33 + 0.5) = 341.
    CtxPtr c = Make(Desc(320, 240), {1000, 1000, 1, 1, 0});
    ASSERT_TRUE(c);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) ASSERT_EQ(blc_GetGain(c.get(), i, j), i == 0 || j == 0 ? 0 : 341) << i << "," << j;
}

TEST(BlcGainTable, EveryEntryFollowsTheCurves) {
    // Beyond the four levels, these cover an open cap, a lower cap of 3 with a curve over 128
    // rows, and a g0 and g1 below 1000, whose positive exponents darken instead of lifting.
    const Params sets[] = {kLevels[0], kLevels[1], kLevels[2], kLevels[3],
                           {1000, 4000, 256, 256, 0}, {1500, 2000, 100, 200, 3000}, {700, 900, 3, 4, 63000}};
    for (const Params& p : sets) {
        CtxPtr c = Make(Desc(320, 240), p);
        ASSERT_TRUE(c);
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j)
                ASSERT_EQ(blc_GetGain(c.get(), i, j), GainEntry(p, i, j))
                    << "g1 " << p.g1 << " ccpn " << p.ccpn << " at " << i << "," << j;
    }
    // The cap: max gain 0 is 63000 (63 x 1024/3), 10000 caps at 10.
    CtxPtr open = Make(Desc(320, 240), {1000, 4000, 256, 256, 0});
    CtxPtr capped = Make(Desc(320, 240), {1000, 4000, 256, 256, 10000});
    // Row 1 of the curve is 255 to the power 0.75, about 63.8, so it passes both caps: 63 * 1024 /
    // 3 = 21504 and 10 * 1024 / 3 = 3413.
    EXPECT_EQ(blc_GetGain(open.get(), 1, 1), 21504);
    EXPECT_EQ(blc_GetGain(capped.get(), 1, 1), 3413);
}

TEST(BlcGeometry, LevelsOfPictureSizes) {
    struct Case {
        // In the order of the comparison below: picture size, decimation, plane size, cell, cell
        // counts, block, block counts, grid size. The divisions round up: 641 x 481 halves to 321
        // x 241, cells of 8 give 41 x 31, blocks of 2 give 21 x 16, and the grid is 16 x 12.
        int W, H, r, a, b, v, w, A, D, E, F, gw, gh;
    };
    const Case cases[] = {
        {320, 240, 1, 320, 240, 8, 40, 30, 2, 20, 15, 16, 12}, {640, 480, 2, 320, 240, 8, 40, 30, 2, 20, 15, 16, 12},
        {240, 320, 1, 240, 320, 8, 30, 40, 2, 15, 20, 12, 16}, {800, 600, 2, 400, 300, 8, 50, 38, 2, 25, 19, 16, 12},
        {720, 480, 2, 360, 240, 8, 45, 30, 2, 23, 15, 18, 12}, {64, 64, 1, 64, 64, 2, 32, 32, 2, 16, 16, 16, 16},
        {800, 64, 1, 800, 64, 2, 400, 32, 2, 200, 16, 150, 12}, {641, 481, 2, 321, 241, 8, 41, 31, 2, 21, 16, 16, 12},
    };
    for (const Case& k : cases) {
        const BLC_ImageDesc d = Desc(k.W, k.H);
        CtxPtr c = Make(d, kLevels[3]);
        ASSERT_TRUE(c) << k.W << "x" << k.H;
        BLC_Geometry g{};
        ASSERT_EQ(blc_GetGeometry(c.get(), &g), BLC_OK);
        EXPECT_EQ((std::array<int, 12>{g.decimation, g.plane_w, g.plane_h, g.cell, g.cells_w, g.cells_h, g.block,
                                       g.blocks_w, g.blocks_h, g.grid_w, g.grid_h, g.region_width}),
                  (std::array<int, 12>{k.r, k.a, k.b, k.v, k.w, k.A, k.D, k.E, k.F, k.gw, k.gh, k.W}))
            << k.W << "x" << k.H;
        // Every size analyses and applies on an exact-size buffer.
        Picture pic(k.W, k.H);
        // Seeded from the size, so a failing size repeats with the same bytes.
        std::mt19937 rng(k.W * 1000 + k.H);
        for (auto& byte : pic.bytes) byte = uint8_t(rng() % 96);
        EXPECT_EQ(Compensate(c.get(), d, pic), BLC_OK) << k.W << "x" << k.H;
    }
}

// ---- plane operations against double precision ----

TEST(BlcPlanes, BlockMeansStayWithinOneOfTheTrueMean) {
    std::mt19937 rng(3);
    for (int n : {2, 4, 8})
        for (auto [w, h] : {std::pair{16, 16}, std::pair{13, 11}, std::pair{17, 9}, std::pair{7, 5}}) {
            std::vector<uint16_t> in(size_t(w * h));
            for (auto& s : in) s = uint16_t(rng() % 4081);
            const int ow = (w + n - 1) / n, oh = (h + n - 1) / n;
            std::vector<uint16_t> out(size_t(ow * oh));
            ASSERT_EQ(blc_detail::box_mean(in.data(), w, h, n, out.data()), BLC_OK);
            for (int by = 0; by < oh; ++by)
                for (int bx = 0; bx < ow; ++bx) {
                    double sum = 0;
                    int count = 0;
                    for (int y = by * n; y < std::min(h, by * n + n); ++y)
                        for (int x = bx * n; x < std::min(w, bx * n + n); ++x) sum += in[y * w + x], ++count;
                    // The reference divides by the samples really present in a cut block: at width
                    // 13 and n = 8 the second block has five columns, not eight. The tolerance of
                    // 1 leaves room for integer rounding.
                    EXPECT_NEAR(out[by * ow + bx], sum / count, 1.0) << "n " << n << " " << w << "x" << h << " block "
                                                                      << bx << "," << by;
                }
            // Equal samples keep their value under every edge rule.
            std::vector<uint16_t> flat(size_t(w * h), 4080);
            // Here the match must be exact: a divisor wrong for a cut edge block would shift even
            // a flat plane. 4080 is the largest luma sample, so it also loads the sums most.
            ASSERT_EQ(blc_detail::box_mean(flat.data(), w, h, n, out.data()), BLC_OK);
            for (uint16_t v : out) ASSERT_EQ(v, 4080) << "n " << n << " " << w << "x" << h;
        }
    std::vector<uint16_t> in(256), out(1);
    EXPECT_EQ(blc_detail::box_mean(in.data(), 16, 16, 16, out.data()), BLC_ERR_LEVEL_SIZE);
}

// The right and lower neighbours are clamped to the last sample, so a position past its centre
// repeats it. The base sample is not clamped: x and y must be at least 0 and below w and h.
double Bilinear(const std::vector<uint16_t>& s, int w, int h, double x, double y) {
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    return (s[y0 * w + x0] * (1 - fx) + s[y0 * w + x1] * fx) * (1 - fy) +
           (s[y1 * w + x0] * (1 - fx) + s[y1 * w + x1] * fx) * fy;
}

TEST(BlcPlanes, ShrinkAndUpsampleInterpolateBilinearly) {
    std::mt19937 rng(11);
    struct Size {
        int sw, sh, tw, th;
    };
    // Block counts and grid sizes taken from the geometry table, so these are reductions that real
    // picture sizes lead to.
    for (const Size& z : {Size{20, 15, 16, 12}, Size{25, 19, 16, 12}, Size{200, 16, 150, 12}, Size{23, 15, 18, 12}}) {
        std::vector<uint16_t> in(size_t(z.sw * z.sh)), out(size_t(z.tw * z.th));
        for (auto& s : in) s = uint16_t(rng() % 4081);
        ASSERT_EQ(blc_detail::shrink(in.data(), z.sw, z.sh, out.data(), z.tw, z.th), BLC_OK);
        // The step is cut to 15 fractional bits, as the reference must follow the same sampling
        // positions: 23 to 18 gives 41870 / 32768, slightly below 23 / 18.
        const double sx = double((z.sw << 15) / z.tw) / 32768, sy = double((z.sh << 15) / z.th) / 32768;
        for (int k = 0; k < z.th; ++k)
            for (int i = 0; i < z.tw; ++i)
                ASSERT_NEAR(out[k * z.tw + i], Bilinear(in, z.sw, z.sh, i * sx, k * sy), 1.0)
                    << z.sw << "x" << z.sh << " at " << i << "," << k;
    }
    std::vector<uint16_t> in(40 * 30), out(16 * 12);
    EXPECT_EQ(blc_detail::shrink(in.data(), 40, 30, out.data(), 16, 12), BLC_ERR_ARGUMENT);  // above 2:1
    EXPECT_EQ(blc_detail::shrink(in.data(), 16, 12, out.data(), 16, 12), BLC_ERR_ARGUMENT);  // not smaller

    for (auto [gw, gh, ow, oh] : {std::array{16, 12, 320, 240}, std::array{40, 30, 320, 240}, std::array{12, 16, 240, 320},
                                  std::array{150, 12, 800, 64}}) {
        std::vector<uint16_t> grid(size_t(gw * gh)), up(size_t(ow * oh));
        for (auto& s : grid) s = uint16_t(rng() % 4096);
        blc_detail::upsample(grid.data(), gw, gh, up.data(), ow, oh);
        // Only 7 fractional bits here, so the cut shows: 16 to 320 gives 6 / 128 = 0.046875
        // instead of 0.05. Column 319 samples the grid at 14.95, not 15.95, and a reference with
        // the exact step would compare different places.
        const double sx = double((gw << 7) / ow) / 128, sy = double((gh << 7) / oh) / 128;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                ASSERT_NEAR(up[y * ow + x], Bilinear(grid, gw, gh, x * sx, y * sy), 1.0)
                    << gw << "x" << gh << " at " << x << "," << y;
    }
}

// ---- the entry points ----

TEST(BlcCreate, RefusesWhatItCannotProcess) {
    struct Case {
        const char* what;
        BLC_ImageDesc d;
        int32_t analyze;
    };
    // Each case changes a valid 320 x 240 descriptor in one respect, so the refusal can only come
    // from that change.
    auto with = [](auto change) {
        BLC_ImageDesc d = Desc(320, 240);
        change(d);
        return d;
    };
    // The size limits are inclusive: 64 and 800 pass in BlcGeometry, 63 and 801 fail here. A
    // region width of 0 runs to the right edge, so x = 257 leaves 63 columns, while 100 + 221 =
    // 321 passes the edge by one.
    const Case cases[] = {
        {"width 63", with([](auto& d) { d.width = 63; }), BLC_ERR_TOO_SMALL},
        {"height 63", with([](auto& d) { d.height = 63; }), BLC_ERR_TOO_SMALL},
        {"width 801", with([](auto& d) { d.width = 801; }), BLC_ERR_TOO_LARGE},
        {"height 801", with([](auto& d) { d.height = 801; }), BLC_ERR_TOO_LARGE},
        {"region 63 wide", with([](auto& d) { d.x = 257; }), BLC_ERR_TOO_SMALL},
        {"region outside", with([](auto& d) { d.x = 100, d.region_width = 221; }), BLC_ERR_ARGUMENT},
        {"layout YCbCr", with([](auto& d) { d.layout = BLC_LAYOUT_YCBCR; }), BLC_ERR_ARGUMENT},
        {"layout grey", with([](auto& d) { d.layout = BLC_LAYOUT_GREY; }), BLC_ERR_ARGUMENT},
        {"bands", with([](auto& d) { d.kind = BLC_KIND_BANDS; }), BLC_ERR_ARGUMENT},
        {"files", with([](auto& d) { d.kind = BLC_KIND_FILE; }), BLC_ERR_ARGUMENT},
        {"16 bits", with([](auto& d) { d.bits_per_sample = 16; }), BLC_ERR_ARGUMENT},
    };
    // A working context of the valid size, so that blc_Analyze refuses the descriptor and not the
    // context.
    CtxPtr c = Make(Desc(320, 240), kLevels[0]);
    ASSERT_TRUE(c);
    Picture pic(801, 801);  // large enough for every descriptor above
    BLC_Buffer buf{pic.bytes.data(), 0, BLC_BUFFER_MEMORY};
    for (const Case& k : cases) {
        CtxPtr refused(blc_Create(&k.d, nullptr, 0));
        EXPECT_EQ(refused, nullptr) << k.what;
        EXPECT_EQ(blc_Analyze(c.get(), &buf, &k.d, nullptr, 0), k.analyze) << k.what;
    }
    // A valid descriptor other than the creation one, and a file buffer.
    const BLC_ImageDesc region = with([](auto& d) { d.x = 8; });
    EXPECT_EQ(blc_Analyze(c.get(), &buf, &region, nullptr, 0), BLC_ERR_ARGUMENT);
    const BLC_ImageDesc d = Desc(320, 240);
    BLC_Buffer file{pic.bytes.data(), 0, BLC_BUFFER_FILE};
    EXPECT_EQ(blc_Analyze(c.get(), &file, &d, nullptr, 0), BLC_ERR_ARGUMENT);
    // Nothing to apply before an analysis or a gain table.
    EXPECT_EQ(blc_Apply(c.get(), &buf, &buf, &d, nullptr, 0), BLC_ERR_BUFFER);
    CtxPtr no_table(blc_Create(&d, nullptr, 0));
    ASSERT_EQ(blc_Analyze(no_table.get(), &buf, &d, nullptr, 0), BLC_OK);
    EXPECT_EQ(blc_Apply(no_table.get(), &buf, &buf, &d, nullptr, 0), BLC_ERR_BUFFER);
    EXPECT_EQ(blc_SetStrength(c.get(), 0, 1000, 8), BLC_ERR_ARGUMENT);
    EXPECT_EQ(blc_SetStrength(c.get(), 1000, 1000, 16), BLC_ERR_ARGUMENT);
    // A foreign pointer.
    uint64_t junk[16] = {};
    EXPECT_EQ(blc_Free(reinterpret_cast<BLC_Context*>(junk)), BLC_ERR_ARGUMENT);
    EXPECT_STREQ(blc_ResultName(BLC_ERR_TOO_LARGE), "BLC_ERR_TOO_LARGE");
}

TEST(BlcCreate, PlacesTheContextInGivenMemory) {
    const BLC_ImageDesc d = Desc(640, 480);
    const uint32_t need = blc_ContextSize(&d);
    // A table of 256 x 256 gains that reach 21504 takes two bytes per entry, 128 KiB by itself.
    ASSERT_GT(need, 128u * 1024);
    std::vector<uint8_t> block(need);
    EXPECT_EQ(blc_Create(&d, block.data(), need - 64), nullptr);
    // A plain pointer on purpose: the memory belongs to the vector, and the two explicit blc_Free
    // calls below are the test, so an owning CtxPtr would add a third.
    BLC_Context* c = blc_Create(&d, block.data(), need);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(blc_SetStrength(c, 1000, 1000, 8), BLC_OK);
    EXPECT_EQ(blc_Free(c), BLC_OK);
    EXPECT_EQ(blc_Free(c), BLC_ERR_ARGUMENT);  // the caller's memory is no context any more
}

TEST(BlcRange, AdjustsAndRefuses) {
    struct Case {
        BLC_Range in;
        int32_t rc;
        BLC_Range stored;
    };
    // The default for a max gain of 0 counts as BLC_OK, though 63000 is stored. A ratio above 1
    // becomes 1/1 and a gain above 63000 is clamped, both reported as BLC_ADJUSTED, which is still
    // no failure.
    const Case cases[] = {
        {{130, 256, 10000, 5}, BLC_OK, {130, 256, 10000, 5}},
        {{1, 1, 0, 0}, BLC_OK, {1, 1, 63000, 0}},
        {{1, 1, 63000, 0}, BLC_OK, {1, 1, 63000, 0}},
        {{257, 256, 10000, 0}, BLC_ADJUSTED, {1, 1, 10000, 0}},
        {{1, 1, 70000, 0}, BLC_ADJUSTED, {1, 1, 63000, 0}},
    };
    const BLC_ImageDesc d = Desc(320, 240);
    for (const Case& k : cases) {
        CtxPtr c(blc_Create(&d, nullptr, 0));
        ASSERT_EQ(blc_SetRange(c.get(), &k.in), k.rc) << k.in.ccpn << "/" << k.in.ccpd << " " << k.in.max_gain;
        BLC_Range got{};
        ASSERT_EQ(blc_GetRange(c.get(), &got), BLC_OK);
        EXPECT_EQ((std::array<uint32_t, 4>{got.ccpn, got.ccpd, got.max_gain, got.min_gain}),
                  (std::array<uint32_t, 4>{k.stored.ccpn, k.stored.ccpd, k.stored.max_gain, k.stored.min_gain}));
    }
    CtxPtr c(blc_Create(&d, nullptr, 0));
    // A zero denominator has no usable correction, so it is refused rather than adjusted.
    const BLC_Range zero{1, 0, 0, 0};
    EXPECT_EQ(blc_SetRange(c.get(), &zero), BLC_ERR_ARGUMENT);
}

// ---- whole pictures ----

TEST(BlcApply, UniformGreyGetsThreeTimesItsTableGain) {
    for (auto [w, h] : {std::pair{128, 96}, std::pair{320, 240}, std::pair{640, 480}, std::pair{641, 481}})
        for (const Params& p : {kLevels[0], kLevels[3]})
            for (int L : {1, 16, 64, 128, 200, 255}) {
                CtxPtr c = Make(Desc(w, h), p);
                Picture pic(w, h);
                pic.fill(uint8_t(L), uint8_t(L), uint8_t(L));
                ASSERT_EQ(Compensate(c.get(), Desc(w, h), pic), BLC_OK);
                // A grey L has the sample 16 * L in the planes, so the three lookups meet at row
                // L, column L. Grey 64 at Extreme: the curve gives 2.82, the entry is 963 and g is
                // 2889.
                const int g = 3 * GainEntry(p, L, L);
                // Grey 64 becomes (64 * 2889 + 512) >> 10 = 181. The added 512 also keeps white
                // white: its g is 3 * 341 = 1023, and 255 * 1023 / 1024 is 254.75, which would
                // otherwise be cut to 254.
                const int want = std::min(255, (L * g + 512) >> 10);
                for (int y = 0; y < h; y += 7)
                    for (int x = 0; x < w; x += 5)
                        ASSERT_EQ(pic.at(x, y)[1], want) << w << "x" << h << " grey " << L << " g1 " << p.g1 << " at "
                                                         << x << "," << y;
            }
}

// On a uniform picture every plane holds the first stage's sample, so each pixel's gain is three
// lookups of one table entry: the luma scales by g / 1024, the colour differences by
// (g + 1024) / 2048, and results outside 0..255 are clamped (a weak pixel strength darkens).
TEST(BlcApply, UniformColoursScaleLumaAndColourDifferences) {
    const uint8_t colours[][3] = {
        {40, 40, 255}, {255, 0, 0}, {0, 200, 30}, {10, 20, 30}, {128, 64, 0}};  // BGR
    const Params sets[] = {kLevels[3], {500, 1000, 1, 1, 0}, {1500, 2000, 100, 200, 3000}};
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}})
        for (const Params& p : sets)
            for (const auto& c : colours) {
                CtxPtr ctx = Make(Desc(w, h), p);
                Picture pic(w, h);
                pic.fill(c[0], c[1], c[2]);
                ASSERT_EQ(Compensate(ctx.get(), Desc(w, h), pic), BLC_OK);
                // The weights sum to 1024, so a grey keeps its own value as luma.
                const int weighted = 601 * c[1] + 306 * c[2] + 117 * c[0];
                const int sample = (weighted + 32) >> 6, luma = (weighted + 512) >> 10;
                // The row comes from the truncated sample and the column from the rounded luma, so
                // they can differ: for 10, 20, 30 the weighted sum is 22370, the sample 350 gives
                // row 21, and the luma is 22.
                const int g = 3 * GainEntry(p, sample >> 4, luma);
                for (int ch = 0; ch < 3; ++ch) {
                    // This is luma * g / 1024 + (c - luma) * (g + 1024) / 2048, brought over one
                    // divisor; at g = 1024 it returns the channel unchanged.
                    const int v = (((luma * (g - 1024) + c[ch] * (g + 1024)) >> 1) + 512) >> 10;
                    // Negative results do occur: pure blue with g0 = 500 has luma 29 and g = 117,
                    // and its green channel comes to -13.
                    const int want = v <= 0 ? 0 : std::min(v, 255);
                    for (auto [x, y] : {std::pair{0, 0}, std::pair{w / 2, h / 2}, std::pair{w - 1, h - 1}})
                        ASSERT_EQ(pic.at(x, y)[ch], want)
                            << w << "x" << h << " g0 " << p.g0 << " colour " << int(c[0]) << "," << int(c[1])
                            << "," << int(c[2]) << " channel " << ch;
                }
            }
}

TEST(BlcApply, LumaZeroPixelsHalveUnderNeutralPixelStrength) {
    // The weighted sums are 351, 306, 468 and 423; below 512, they round to luma 0.
    const uint8_t dark[4][3] = {{3, 0, 0}, {0, 0, 1}, {4, 0, 0}, {1, 0, 1}};  // BGR, all of luma 0
    for (const Params& p : {kLevels[0], kLevels[3]}) {
        CtxPtr c = Make(Desc(64, 64), p);
        Picture pic(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) std::copy_n(dark[(x + y) % 4], 3, pic.at(x, y));
        ASSERT_EQ(Compensate(c.get(), Desc(64, 64), pic), BLC_OK);
        // Luma 0 selects column 0, which is empty at g0 = 1000 whatever the row, so g is 0 and the
        // luma term vanishes. What remains is (c * 512 + 512) >> 10, half the channel rounded up:
        // 3 becomes 2 and 1 stays 1.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(pic.at(x, y)[ch], (dark[(x + y) % 4][ch] + 1) >> 1);
    }
}

TEST(BlcApply, RegionIntoAnotherBufferLeavesTheRestAsCopied) {
    BLC_ImageDesc d = Desc(200, 150);
    d.x = 10, d.y = 20, d.region_width = 100, d.region_height = 80;
    CtxPtr c = Make(d, kLevels[3]);
    ASSERT_TRUE(c);
    Picture in(200, 150);
    std::mt19937 rng(5);
    for (auto& b : in.bytes) b = uint8_t(20 + rng() % 40);
    const std::vector<uint8_t> original = in.bytes;
    constexpr int kOffset = 7;
    // Filled with a value the source never holds (its bytes are 20 to 59), so a pixel outside the
    // region can match the source only if blc_Apply copied it. The offset of 7 also shifts the
    // picture off any alignment.
    std::vector<uint8_t> out(in.bytes.size() + kOffset, 0xAA);
    BLC_Buffer src{in.bytes.data(), 0, BLC_BUFFER_MEMORY};
    BLC_Buffer dst{out.data(), kOffset, BLC_BUFFER_MEMORY_ALT};
    ASSERT_EQ(blc_Analyze(c.get(), &src, &d, nullptr, 0), BLC_OK);
    ASSERT_EQ(blc_Apply(c.get(), &src, &dst, &d, nullptr, 0), BLC_OK);
    // With a separate destination the source must stay untouched.
    EXPECT_EQ(in.bytes, original);
    EXPECT_EQ(out[0], 0xAA);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t at = in.stride * y + 3 * x;
            const bool inside = x >= 10 && x < 110 && y >= 20 && y < 100;
            const int before = original[at + 1], after = out[kOffset + at + 1];
            if (inside)
                ASSERT_GT(after, before) << x << "," << y;  // dark: every pixel gains
            else
                ASSERT_EQ(after, before) << x << "," << y;
        }
}

// ---- camera-like pictures: ffmpeg's test scene, libjpeg-turbo's decode, ffmpeg's measure ----

// The mean luma (ffmpeg's signalstats YAVG) of one cropped area of every picture of a
// numbered sequence ("name-%d.bmp" from 0), in order.
std::vector<double> Yavg(const std::string& pattern, const std::string& crop) {
    int status = 0;
    // The metadata filter prints to standard output, and standard error is merged in, so a failing
    // command shows its message in the assertion below.
    const std::string out = platform::testing::run(
        "ffmpeg -v error -i '" + pattern + "' -vf 'crop=" + crop +
            ",signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-' -f null - 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<double> values;
    // Five is the length of "YAVG=", and atof stops at the end of the number. Output without a
    // match gives an empty vector, so callers check the count before they index.
    for (size_t at = out.find("YAVG="); at != std::string::npos; at = out.find("YAVG=", at + 5))
        values.push_back(std::atof(out.c_str() + at + 5));
    return values;
}

TEST(BlcTool, DarkRegionRisesWithTheLevelWhileWhiteStays) {
    NVR_REQUIRE_TOOL("ffmpeg", "djpeg");
    platform::testing::TempDir dir("blc");
    ASSERT_TRUE(dir.ok());
    for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Number 0 is the untouched picture, so one ffmpeg pattern reads it together with the four
        // compensated ones.
        const std::string jpg = dir.file(size + ".jpg"), bmp = dir.file(size + "-0.bmp");
        int status = 0;
        // The test scene, its left half under a dark veil, a white card on the right; decoded by
        // libjpeg-turbo.
        const std::string made = platform::testing::run(
            "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=" + size +
                ":rate=1,drawbox=x=0:y=0:w=iw/2:h=ih:color=black@0.75:t=fill,"
                "drawbox=x=iw*5/8:y=ih/4:w=iw/4:h=ih/2:color=white:t=fill' -frames:v 1 -q:v 2 '" +
                jpg + "' 2>&1 && djpeg -bmp -outfile '" + bmp + "' '" + jpg + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << made;
        // Levels Low to Extreme into pictures 1 to 4 of the sequence.
        for (int level = 1; level <= 4; ++level) {
            const Params& p = kLevels[level - 1];
            const std::string out = dir.file(size + "-" + std::to_string(level) + ".bmp");
            const std::string said = platform::testing::run(
                std::string(BLC_APPLY_BIN) + " '" + bmp + "' '" + out + "' " + std::to_string(p.g0) + " " +
                    std::to_string(p.g1) + " " + std::to_string(p.ccpn) + " " + std::to_string(p.ccpd) + " " +
                    std::to_string(p.max_gain) + " 2>&1",
                &status);
            ASSERT_EQ(status, 0) << said;
        }
        const std::string sequence = dir.file(size + "-%d.bmp");
        // Both crops keep clear of the edges, where smoothing and JPEG ringing mix the areas. At
        // 320 x 240 the dark one spans columns 20 to 139 of the 160 veiled; the white one spans
        // columns 220 to 259 of a card at 200 to 279.
        const std::vector<double> dark = Yavg(sequence, "iw*3/8:ih*3/4:iw/16:ih/8");
        const std::vector<double> white = Yavg(sequence, "iw/8:ih*3/8:iw*11/16:ih*5/16");
        ASSERT_EQ(dark.size(), 5u) << size;
        ASSERT_EQ(white.size(), 5u) << size;
        // These two check the scene itself: without a dark left and a bright card the comparisons
        // below would prove nothing.
        EXPECT_LT(dark[0], 100) << size;
        EXPECT_GT(white[0], 200) << size;
        for (int level = 1; level <= 4; ++level) {
            // Each level is compared with the one before, not with the original, so two levels
            // that come out alike fail.
            EXPECT_GT(dark[level], dark[level - 1] + 2) << size << " level " << level;
            EXPECT_NEAR(white[level], white[0], 1.0) << size << " level " << level;
        }
        std::printf("%s dark YAVG: %.1f %.1f %.1f %.1f %.1f; white: %.1f .. %.1f\n", size.c_str(), dark[0], dark[1],
                    dark[2], dark[3], dark[4], white[0], white[4]);
    }
}

}  // namespace
