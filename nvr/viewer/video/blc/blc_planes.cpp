// The plane operations of the brightness analysis (see blc_planes.h).
#include "nvr/viewer/video/blc/blc_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nvr/viewer/video/blc/blc.h"

namespace blc_detail {
namespace {

// One window shape per reach left, right, up, down (0..2 each): 81 shapes of 5 x 5 weights.
struct SmoothTables {
    // The last index is (dy + 2) * 5 + dx + 2, which puts the centre at 12. Offsets outside a
    // window's reach keep the weight 0.
    int32_t w[3][3][3][3][25];
};

// Fills the 81 windows so that each one totals exactly 65536. The off-centre weights are rounded
// one by one and the centre takes the remainder. For the full window they are 7675, 2823, 382, 141
// and 7, which add up to 44676 over their 24 positions, so the centre gets 20860, where rounding
// it by itself would give 20862. The exact total is what lets a flat area pass through smoothing
// unchanged.
SmoothTables build_smooth_tables() {
    SmoothTables t{};
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 3; ++r)
            for (int u = 0; u < 3; ++u)
                for (int d = 0; d < 3; ++d) {
                    int32_t* w = t.w[l][r][u][d];
                    double sum = 0;
                    for (int dy = -u; dy <= d; ++dy)
                        for (int dx = -l; dx <= r; ++dx) sum += std::exp(-double(dx * dx + dy * dy));
                    int32_t off = 0;
                    for (int dy = -u; dy <= d; ++dy)
                        for (int dx = -l; dx <= r; ++dx) {
                            if (dx == 0 && dy == 0) continue;
                            const double v = 65536.0 * std::exp(-double(dx * dx + dy * dy)) / sum;
                            w[(dy + 2) * 5 + dx + 2] = int32_t(std::lround(v));
                            off += w[(dy + 2) * 5 + dx + 2];
                        }
                    w[12] = 65536 - off;
                }
    return t;
}

// Built on the first call and shared afterwards; the language makes the initialisation of a local
// static happen once, even with several threads calling.
const SmoothTables& smooth_tables() {
    static const SmoothTables tables = build_smooth_tables();
    return tables;
}

// The general path for one sample: the reach is clipped at each plane edge and picks the matching
// window, so at x = 0 nothing to the left is read and the weights still total 65536.
inline uint16_t smooth_at(const uint16_t* in, int w, int h, int x, int y, const SmoothTables& t) {
    const int l = std::min(2, x), r = std::min(2, w - 1 - x);
    const int u = std::min(2, y), d = std::min(2, h - 1 - y);
    const int32_t* wt = t.w[l][r][u][d];
    // Half of 65536, to round the final shift. With weights totalling 65536, even samples of 65535
    // keep the sum below 2^32.
    uint32_t acc = 32768;
    for (int dy = -u; dy <= d; ++dy) {
        const uint16_t* row = in + size_t(y + dy) * size_t(w) + x;
        const int32_t* wr = wt + (dy + 2) * 5 + 2;
        for (int dx = -l; dx <= r; ++dx) acc += uint32_t(wr[dx]) * row[dx];
    }
    return uint16_t(acc >> 16);
}

}  // namespace

int32_t smooth_weight(int left, int right, int up, int down, int dx, int dy) {
    if (left < 0 || left > 2 || right < 0 || right > 2 || up < 0 || up > 2 || down < 0 || down > 2) return 0;
    // With the reaches already limited to 2, this also keeps the table index within 0..24.
    if (dx < -left || dx > right || dy < -up || dy > down) return 0;
    return smooth_tables().w[left][right][up][down][(dy + 2) * 5 + dx + 2];
}

// `out` must be a different plane from `in`, since later samples still read the unsmoothed
// neighbours to the left and in the rows above. The result equals smooth_at everywhere; the
// interior loop only saves the clipping and most multiplications.
BLC_VECTOR_CLONES void smooth(const uint16_t* in, uint16_t* out, int w, int h) {
    const SmoothTables& t = smooth_tables();
    // The interior window is symmetric: six distinct weights by |dx|, |dy|.
    const int32_t* iw = t.w[2][2][2][2];
    // Taken from the centre and the lower right quarter of the window: index 13 is offset (1, 0),
    // 18 is (1, 1), 14 is (2, 0), 19 is (2, 1) and 24 is (2, 2).
    const uint32_t c = uint32_t(iw[12]), w01 = uint32_t(iw[13]), w11 = uint32_t(iw[18]), w02 = uint32_t(iw[14]),
                   w12 = uint32_t(iw[19]), w22 = uint32_t(iw[24]);
    for (int y = 0; y < h; ++y) {
        uint16_t* o = out + size_t(y) * size_t(w);
        // Rows within two of the top or bottom lack a full window, and a plane narrower than 5 has
        // no column with one.
        if (y < 2 || y >= h - 2 || w < 5) {
            for (int x = 0; x < w; ++x) o[x] = smooth_at(in, w, h, x, y, t);
            continue;
        }
        for (int x = 0; x < 2; ++x) o[x] = smooth_at(in, w, h, x, y, t);
        const uint16_t* r0 = in + size_t(y - 2) * size_t(w);
        const uint16_t* r1 = r0 + w;
        const uint16_t* r2 = r1 + w;
        const uint16_t* r3 = r2 + w;
        const uint16_t* r4 = r3 + w;
        for (int x = 2; x < w - 2; ++x) {
            // Samples that share a weight are added first, so each of the six weights is
            // multiplied once. The integer sum is the same as over the 25 single products.
            const uint32_t v1 = uint32_t(r1[x]) + r3[x], v2 = uint32_t(r0[x]) + r4[x];
            const uint32_t d01 = v1 + r2[x - 1] + r2[x + 1];
            const uint32_t d11 = uint32_t(r1[x - 1]) + r1[x + 1] + r3[x - 1] + r3[x + 1];
            const uint32_t d02 = v2 + r2[x - 2] + r2[x + 2];
            const uint32_t d12 = uint32_t(r0[x - 1]) + r0[x + 1] + r4[x - 1] + r4[x + 1] + r1[x - 2] + r1[x + 2] +
                                 r3[x - 2] + r3[x + 2];
            const uint32_t d22 = uint32_t(r0[x - 2]) + r0[x + 2] + r4[x - 2] + r4[x + 2];
            const uint32_t acc = c * r2[x] + w01 * d01 + w11 * d11 + w02 * d02 + w12 * d12 + w22 * d22 + 32768;
            o[x] = uint16_t(acc >> 16);
        }
        for (int x = std::max(2, w - 2); x < w; ++x) o[x] = smooth_at(in, w, h, x, y, t);
    }
}

namespace {

// The mean of a block of `cols` x `rows` samples (sum `s`) of an n x n block mean.
inline uint32_t block_mean(uint32_t s, int n, int cols, int rows) {
    const uint32_t k = uint32_t(cols), j = uint32_t(rows);
    if (n == 2) {
        if (cols == 2 && rows == 2) return (s + 2) >> 2;
        if (cols == 1 && rows == 1) return s;
        return (s + 1) >> 1;  // a one-wide column or one-high row: two samples
    }
    if (cols == n && rows == n) return n == 4 ? (s + 8) >> 4 : (s + 32) >> 6;
    // Division rounded to nearest: 3 samples with sum 10 give (20 + 3) / 6 = 3.
    if (cols < n && rows < n) return (2 * s + k * j) / (2 * k * j);  // the corner block
    if (n == 4) {
        // Rounds twice, first over the cut side and then over the full side of 4. Twelve samples
        // with sum 17 give (34 + 3) / 6 = 6, then (6 + 2) >> 2 = 2, whereas one rounded division
        // by 12 gives 1. Merging the steps would change results.
        const uint32_t cut = cols < n ? k : j;
        return ((2 * s + cut) / (2 * cut) + 2) >> 2;
    }
    if (cols < n) return ((2 * s + k) / (2 * k) + 4) >> 3;  // n = 8, k columns
    // Here the first division drops its fraction, unlike the column case above. With a cut side of
    // 3 and sum 35, columns give 12 and then 2, rows give 11 and then 1.
    return ((s / j) + 4) >> 3;  // n = 8, j rows
}

}  // namespace

int32_t box_mean(const uint16_t* in, int w, int h, int n, uint16_t* out) {
    if (n == 1) {
        std::memcpy(out, in, size_t(w) * size_t(h) * sizeof(uint16_t));
        return BLC_OK;
    }
    if (n != 2 && n != 4 && n != 8) return BLC_ERR_LEVEL_SIZE;
    // Rounded up, so a cut block still gets its sample: 100 samples at n = 8 make 13 blocks, the
    // last one 4 wide.
    const int ow = (w + n - 1) / n, oh = (h + n - 1) / n;
    for (int by = 0; by < oh; ++by) {
        const int rows = std::min(n, h - by * n);
        for (int bx = 0; bx < ow; ++bx) {
            const int cols = std::min(n, w - bx * n);
            uint32_t s = 0;
            for (int y = 0; y < rows; ++y) {
                const uint16_t* row = in + size_t(by * n + y) * size_t(w) + size_t(bx * n);
                for (int x = 0; x < cols; ++x) s += row[x];
            }
            out[size_t(by) * size_t(ow) + size_t(bx)] = uint16_t(block_mean(s, n, cols, rows));
        }
    }
    return BLC_OK;
}

int32_t shrink(const uint16_t* in, int sw, int sh, uint16_t* out, int tw, int th) {
    // With a ratio above 1 and at most 2, the two neighbouring samples blended per direction are
    // close enough that no source row or column is stepped over.
    if (tw <= 0 || th <= 0 || tw >= sw || th >= sh || sw > 2 * tw || sh > 2 * th) return BLC_ERR_ARGUMENT;
    if (sw == 2 * tw && sh == 2 * th) return box_mean(in, sw, sh, 2, out);
    // Source samples per target sample in 1/32768, rounded down. From 100 to 60 the step is 54613,
    // and target 59 lands at 98 plus 10903/32768, inside the source.
    const uint32_t sx = (uint32_t(sw) << 15) / uint32_t(tw), sy = (uint32_t(sh) << 15) / uint32_t(th);
    for (int k = 0; k < th; ++k) {
        const uint32_t py = uint32_t(k) * sy;
        const int y0 = int(py >> 15);
        const uint32_t fy = py & 0x7FFF;
        const int y1 = y0 < sh - 1 ? y0 + 1 : y0;
        const uint16_t* a = in + size_t(y0) * size_t(sw);
        const uint16_t* b = in + size_t(y1) * size_t(sw);
        for (int i = 0; i < tw; ++i) {
            const uint32_t px = uint32_t(i) * sx;
            const int x0 = int(px >> 15);
            const uint32_t fx = px & 0x7FFF;
            uint32_t v;
            if (x0 == sw - 1) {
                v = (a[x0] * (32768 - fy) + b[x0] * fy + 16384) >> 15;
            } else {
                // Each product of two fractions reaches at most 2^30 and is brought back to
                // 1/32768 before it meets a sample; multiplied directly, it would overflow 32
                // bits. With both fractions at 16384 each weight is 8192, a quarter.
                const uint32_t w00 = ((32768 - fx) * (32768 - fy) + 16384) >> 15;
                const uint32_t w01 = (fx * (32768 - fy) + 16384) >> 15;
                const uint32_t w10 = ((32768 - fx) * fy + 16384) >> 15;
                const uint32_t w11 = (fx * fy + 16384) >> 15;
                v = (w00 * a[x0] + w01 * a[x0 + 1] + w10 * b[x0] + w11 * b[x0 + 1] + 16384) >> 15;
            }
            out[size_t(k) * size_t(tw) + size_t(i)] = uint16_t(v);
        }
    }
    return BLC_OK;
}

BLC_VECTOR_CLONES void upsample(const uint16_t* in, int gw, int gh, uint16_t* out, int ow, int oh) {
    // Rounded down, so positions stay below the grid size. A grid of 16 over 400 samples has step
    // 5; sample 399 sits at 1995, which is column 15 with fraction 75, and so also reads the
    // repeated column 16.
    const uint32_t sx = (uint32_t(gw) << 7) / uint32_t(ow), sy = (uint32_t(gh) << 7) / uint32_t(oh);
    // Each output row: the grid's two rows blended vertically once (col), then each output
    // sample blends two of those horizontally; the same sums as blending per sample.
    uint32_t col[BLC_MAX_SIDE + 1];  // gw is at most a plane's width
    uint16_t x0s[BLC_MAX_SIDE];  // ow is at most a plane's width too
    uint8_t fxs[BLC_MAX_SIDE];
    // The horizontal positions are the same for every output row, so they are worked out once.
    for (int x = 0; x < ow; ++x) {
        const uint32_t px = uint32_t(x) * sx;
        x0s[x] = uint16_t(px >> 7);
        fxs[x] = uint8_t(px & 0x7F);
    }
    for (int y = 0; y < oh; ++y) {
        const uint32_t py = uint32_t(y) * sy;
        const int y0 = int(py >> 7);
        const uint32_t fy = py & 0x7F;
        const int y1 = y0 < gh - 1 ? y0 + 1 : y0;
        const uint16_t* a = in + size_t(y0) * size_t(gw);
        const uint16_t* b = in + size_t(y1) * size_t(gw);
        // Kept at 128 times the sample without rounding; the only rounding comes after the
        // horizontal blend, where the shift by 14 removes both factors of 128.
        for (int i = 0; i < gw; ++i) col[i] = a[i] * (128 - fy) + b[i] * fy;
        // In the last grid column a sample takes that column alone, (c + 64) >> 7, which is
        // what the two-column sum gives with the column repeated: (128c + 8192) >> 14.
        col[gw] = col[gw - 1];
        uint16_t* o = out + size_t(y) * size_t(ow);
        for (int x = 0; x < ow; ++x) {
            const uint32_t x0 = x0s[x], fx = fxs[x];
            const uint32_t v = (col[x0] * (128 - fx) + col[x0 + 1] * fx + 8192) >> 14;
            // The weights total 16384, so a blend never exceeds its largest grid sample, and the
            // clamp acts only when the grid itself holds values above 4095.
            o[x] = uint16_t(std::min<uint32_t>(v, 4095));
        }
    }
}

}  // namespace blc_detail
