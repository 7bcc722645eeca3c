// SDBFilter: flat-area and default-mode deblocking of horizontal, then vertical block edges.
#include "nvr/lib/framedecoder/core/sd_bfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace framedecoder {

SDBFilter::SDBFilter(int paddedWidth, int paddedHeight)
    : width_(paddedWidth), height_(paddedHeight), mbw_(paddedWidth / 16) {}

// Must succeed before Run, which takes its copy sizes from these vectors but filters by width_ and
// height_. Each chroma plane has a quarter of the luma samples.
bool SDBFilter::Allocate() {
    try {
        y_.assign(size_t(width_) * height_, 0);
        cb_.assign(size_t(width_) * height_ / 4, 128);
        cr_.assign(size_t(width_) * height_ / 4, 128);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

static inline int ClipToPixel(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

void SDBFilter::FilterLine(int s[10], int qp) {
    int eq = 0;
    for (int i = 0; i < 9; ++i)
        if (std::abs(s[i] - s[i + 1]) <= 2) ++eq;
    // Six or more of the nine neighbouring differences within 2 mark a flat area, where a long
    // smoothing filter is used.
    if (eq >= 6) {
        int mx = s[1], mn = s[1];
        for (int i = 2; i <= 8; ++i) {
            mx = std::max(mx, s[i]);
            mn = std::min(mn, s[i]);
        }
        // A spread this large is taken as real picture content and left alone.
        if (mx - mn >= 2 * qp) return;
        // The weights add up to 16, matching the shift by 4 with 8 for rounding. With qp 4, five
        // samples of 10 followed by five of 14 turn s[1] to s[8] into 10 11 11 12 13 13 14 14.
        static const int kB[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
        const int left = std::abs(s[1] - s[0]) < qp ? s[0] : s[1];
        const int right = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
        auto p = [&](int m) { return m < 1 ? left : (m > 8 ? right : s[m]); };
        int out[9];
        for (int n = 1; n <= 8; ++n) {
            int acc = 8;
            for (int k = -4; k <= 4; ++k) acc += kB[k + 4] * p(n + k);
            out[n] = ClipToPixel(acc >> 4);
        }
        for (int n = 1; n <= 8; ++n) s[n] = out[n];
        return;
    }
    const int a30 = 2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6];
    const int a31 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
    const int a32 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
    // The edge is corrected only where its activity exceeds that of the calmer side. For 0 3 6 9
    // 12 | 32 35 38 41 44 and qp 7, a30 is 48, m is 3 and d becomes -4, giving 16 and 28.
    const int m = std::min(std::abs(a31), std::abs(a32));
    if (std::abs(a30) >= 8 * qp || std::abs(a30) <= m) return;
    int d = ((std::abs(a30) - m) * 5 + 32) >> 6;
    if (a30 > 0) d = -d;
    const int q = s[4] - s[5];
    if (q >= 0)
        d = std::clamp(d, 0, q / 2);
    else
        d = std::clamp(d, -((-q) / 2), 0);
    s[4] = ClipToPixel(s[4] - d);
    s[5] = ClipToPixel(s[5] + d);
}

void SDBFilter::FilterPlane(uint8_t* p, int w, int h, int mbSize, const uint8_t* qpMap) {
    int s[10];
    if (h >= 9) {
        for (int e = 8; e < h; e += 8) {
            // All ten samples must lie inside the plane. Since at most the inner eight change,
            // neighbouring edges never modify the same sample.
            if (e - 5 < 0 || e + 4 >= h) continue;
            for (int x = 0; x < w; ++x) {
                for (int i = 0; i < 10; ++i) s[i] = p[size_t(e - 5 + i) * w + x];
                const int qp = qpMap[(e / mbSize) * mbw_ + x / mbSize];
                FilterLine(s, qp);
                for (int i = 0; i < 10; ++i) p[size_t(e - 5 + i) * w + x] = uint8_t(s[i]);
            }
        }
    }
    if (w >= 9) {
        for (int y = 0; y < h; ++y) {
            uint8_t* line = p + size_t(y) * w;
            for (int e = 8; e < w; e += 8) {
                if (e - 5 < 0 || e + 4 >= w) continue;
                for (int i = 0; i < 10; ++i) s[i] = line[e - 5 + i];
                // The quantiser comes from the macroblock holding the sample just after the edge.
                const int qp = qpMap[(y / mbSize) * mbw_ + e / mbSize];
                FilterLine(s, qp);
                for (int i = 0; i < 10; ++i) line[e - 5 + i] = uint8_t(s[i]);
            }
        }
    }
}

void SDBFilter::Run(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* qpMap) {
    std::memcpy(y_.data(), y, y_.size());
    std::memcpy(cb_.data(), cb, cb_.size());
    std::memcpy(cr_.data(), cr, cr_.size());
    FilterPlane(y_.data(), width_, height_, 16, qpMap);
    // Halved dimensions with 8-sample macroblocks make chroma index the same qpMap entries as
    // luma.
    FilterPlane(cb_.data(), width_ / 2, height_ / 2, 8, qpMap);
    FilterPlane(cr_.data(), width_ / 2, height_ / 2, 8, qpMap);
}

}  // namespace framedecoder
