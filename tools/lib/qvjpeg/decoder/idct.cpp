// The inverse transforms. The full form: one pass down the eight columns (shift 9), one along
// the eight rows (shift 17); a column or row whose AC terms are all zero takes the shortcut,
// which gives the same values. Column results are limited to +-65535, far outside what a real
// picture produces, so that no product of the row pass can overflow on corrupt data.
#include "tools/lib/qvjpeg/decoder/idct.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qvjpeg {

namespace {

inline uint8_t sample(int v) {
    // Limited before the level shift, so the sum always fits a byte: 200 becomes 127 + 128 = 255.
    v = v < -128 ? -128 : (v > 127 ? 127 : v);
    return uint8_t(v + 128);
}

inline int32_t limit(int32_t v) {
    // With inputs held to this range, the largest sum of the row pass is about 1418 million, below
    // the 2147 million of an int32_t.
    return v < -65535 ? -65535 : (v > 65535 ? 65535 : v);
}

// One column or row; C and T are the rounding constant and the shift.
template <int32_t C, int T>
inline void idct_1d(int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t x4, int32_t x5, int32_t x6,
                    int32_t x7, int32_t* y) {
    // The even inputs give e0 to e3 and the odd ones s, n, m and dd; outputs k and 7 - k are the
    // same even part plus and minus the same odd part. The constants are cosines times 4096, and
    // each pass leaves a further factor of 2. The shifts 9 and 17 take off all 26 bits together,
    // so column results still carry four fraction bits.
    int32_t a = x1 * 4017 + x7 * 799;
    int32_t b = x1 * 799 - x7 * 4017;
    const int32_t o = x5 * 3406 - x3 * 2276;
    const int32_t r = x5 * 2276 + x3 * 3406;
    const int32_t s = a + r, dd = b + o, g = a - r, hh = b - o;
    // These terms meet a second constant. Rounding off 12 bits first brings the product back to
    // the scale of the even part and keeps it within 32 bits.
    const int32_t m = ((g - hh + 2048) >> 12) * 2896;
    const int32_t n = ((g + hh + 2048) >> 12) * 2896;
    const int32_t v = (x0 - x4) * 2896, w = (x0 + x4) * 2896;
    const int32_t A = x2 * 1567 - x6 * 3784, B = x6 * 1567 + x2 * 3784;
    const int32_t e0 = w + B, e1 = v + A, e2 = v - A, e3 = w - B;
    y[0] = (e0 + s + C) >> T;
    y[7] = (e0 - s + C) >> T;
    y[1] = (e1 + n + C) >> T;
    y[6] = (e1 - n + C) >> T;
    y[2] = (e2 + m + C) >> T;
    y[5] = (e2 - m + C) >> T;
    y[3] = (e3 + dd + C) >> T;
    y[4] = (e3 - dd + C) >> T;
}

}  // namespace

uint8_t idct_flat(int32_t x00) {
    // Both shortcuts of the full form in a row, with the same rounding and limit. For 80: (231680
    // + 256) >> 9 = 453, then (453 * 2896 + 65536) >> 17 = 10, giving sample 138.
    return sample((limit((x00 * 2896 + 256) >> 9) * 2896 + 65536) >> 17);
}

void idct_8x8_scalar(const int32_t* in, uint8_t* out, int stride) {
    // Holds the column results in row order; the row pass needs all eight columns to be finished.
    int32_t t[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t* x = in + c;
        if ((x[8] | x[16] | x[24] | x[32] | x[40] | x[48] | x[56]) == 0) {
            const int32_t dc = limit((x[0] * 2896 + 256) >> 9);
            for (int k = 0; k < 8; ++k) t[k * 8 + c] = dc;
            continue;
        }
        int32_t y[8];
        idct_1d<256, 9>(x[0], x[8], x[16], x[24], x[32], x[40], x[48], x[56], y);
        for (int k = 0; k < 8; ++k) t[k * 8 + c] = limit(y[k]);
    }
    for (int r = 0; r < 8; ++r) {
        const int32_t* x = t + r * 8;
        uint8_t* o = out + r * stride;
        if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
            // No limit() needed here, as the column pass has already applied it to x[0].
            const uint8_t v = sample((x[0] * 2896 + 65536) >> 17);
            for (int k = 0; k < 8; ++k) o[k] = v;
            continue;
        }
        int32_t y[8];
        idct_1d<65536, 17>(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], y);
        for (int k = 0; k < 8; ++k) o[k] = sample(y[k]);
    }
}

#if defined(__x86_64__)

namespace {

#define QV_AVX2 __attribute__((target("avx2")))

// Keeps the low 32 bits of each product, which is the whole product for the ranges that the scalar
// form allows.
QV_AVX2 inline __m256i mul(__m256i v, int k) {
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(k));
}

template <int C, int T>
QV_AVX2 inline void idct_1d_avx2(const __m256i* x, __m256i* y) {
    // The steps of idct_1d on eight columns at once: x[k] holds input k of each column, one column
    // per lane. Any change to the scalar arithmetic has to be made here too, or the two routines
    // stop agreeing.
    const __m256i a = _mm256_add_epi32(mul(x[1], 4017), mul(x[7], 799));
    const __m256i b = _mm256_sub_epi32(mul(x[1], 799), mul(x[7], 4017));
    const __m256i o = _mm256_sub_epi32(mul(x[5], 3406), mul(x[3], 2276));
    const __m256i r = _mm256_add_epi32(mul(x[5], 2276), mul(x[3], 3406));
    const __m256i s = _mm256_add_epi32(a, r), dd = _mm256_add_epi32(b, o), g = _mm256_sub_epi32(a, r),
                  hh = _mm256_sub_epi32(b, o);
    const __m256i k2048 = _mm256_set1_epi32(2048);
    const __m256i m = mul(_mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(g, hh), k2048), 12), 2896);
    const __m256i n = mul(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(g, hh), k2048), 12), 2896);
    const __m256i v = mul(_mm256_sub_epi32(x[0], x[4]), 2896), w = mul(_mm256_add_epi32(x[0], x[4]), 2896);
    const __m256i A = _mm256_sub_epi32(mul(x[2], 1567), mul(x[6], 3784));
    const __m256i B = _mm256_add_epi32(mul(x[6], 1567), mul(x[2], 3784));
    const __m256i c = _mm256_set1_epi32(C);
    // The rounding constant goes into the even part once, and both outputs of a pair inherit it;
    // the sums equal those of the scalar form.
    const __m256i e0 = _mm256_add_epi32(_mm256_add_epi32(w, B), c),
                  e1 = _mm256_add_epi32(_mm256_add_epi32(v, A), c),
                  e2 = _mm256_add_epi32(_mm256_sub_epi32(v, A), c),
                  e3 = _mm256_add_epi32(_mm256_sub_epi32(w, B), c);
    y[0] = _mm256_srai_epi32(_mm256_add_epi32(e0, s), T);
    y[7] = _mm256_srai_epi32(_mm256_sub_epi32(e0, s), T);
    y[1] = _mm256_srai_epi32(_mm256_add_epi32(e1, n), T);
    y[6] = _mm256_srai_epi32(_mm256_sub_epi32(e1, n), T);
    y[2] = _mm256_srai_epi32(_mm256_add_epi32(e2, m), T);
    y[5] = _mm256_srai_epi32(_mm256_sub_epi32(e2, m), T);
    y[3] = _mm256_srai_epi32(_mm256_add_epi32(e3, dd), T);
    y[4] = _mm256_srai_epi32(_mm256_sub_epi32(e3, dd), T);
}

QV_AVX2 inline void transpose_8x8(__m256i* r) {
    // The unpack steps work inside each 128-bit half, so they transpose the four 4x4 quarters
    // separately: u[0] holds column 0 of rows 0 to 3, then column 4 of the same rows. The last
    // step joins matching halves, u[0] with u[4], into whole columns.
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// May run only on a processor with AVX2, which choose_idct makes sure of. It has no shortcut for
// zero AC terms, as the full arithmetic gives the same values.
QV_AVX2 void idct_8x8_avx2(const int32_t* in, uint8_t* out, int stride) {
    __m256i x[8], t[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * k));
    idct_1d_avx2<256, 9>(x, t);
    const __m256i lo = _mm256_set1_epi32(-65535), hi = _mm256_set1_epi32(65535);
    // The same limit as the scalar form, and at the same point: after the column pass, before any
    // row product.
    for (int k = 0; k < 8; ++k) t[k] = _mm256_min_epi32(_mm256_max_epi32(t[k], lo), hi);
    // Turns rows into lanes so that the same routine can do the row pass; the second transpose
    // restores the row order for storing.
    transpose_8x8(t);
    idct_1d_avx2<65536, 17>(t, x);
    transpose_8x8(x);
    const __m256i bias = _mm256_set1_epi32(128);
    for (int r = 0; r < 8; r += 2) {
        // The two saturating packs do the work of sample(): -300 + 128 = -172 ends as 0, and 200 +
        // 128 = 328 as 255.
        __m256i p = _mm256_packs_epi32(_mm256_add_epi32(x[r], bias), _mm256_add_epi32(x[r + 1], bias));
        // The pack interleaves the halves of the two rows, so the middle quarters have to change
        // places.
        p = _mm256_permute4x64_epi64(p, 0xD8);  // row r, then row r + 1
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
        // Stores exactly eight bytes per row, leaving the neighbouring block untouched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_srli_si128(bytes, 8));
    }
}

using IdctRoutine = void (*)(const int32_t*, uint8_t*, int);
IdctRoutine choose_idct() {
    // This runs during static initialisation, where the processor data may not have been set up
    // yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? idct_8x8_avx2 : idct_8x8_scalar;
}
// Set before main and null until then, so no static initialiser in another file may call idct_8x8.
const IdctRoutine g_idct = choose_idct();

}  // namespace

void idct_8x8(const int32_t* in, uint8_t* out, int stride) {
    g_idct(in, out, stride);
}

#else

void idct_8x8(const int32_t* in, uint8_t* out, int stride) {
    idct_8x8_scalar(in, out, stride);
}

#endif

void idct_4x4(const int32_t* in, uint8_t* out, int stride) {
    int32_t t[16];
    for (int c = 0; c < 4; ++c) {
        // Just the lowest 4x4 coefficients are read, out of a block that is still eight wide,
        // hence the steps of 8.
        const int32_t a = in[c], cc = in[8 + c], b = in[16 + c], d = in[24 + c];
        const int32_t e = d * 2217 + cc * 5352, f = d * 5352 - cc * 2217;
        // The column pass takes off its 12 constant bits in full, and the row pass takes 12 plus 3
        // for the division by 8. A lone DC of 80 stays 80 and then gives (327680 + 16384) >> 15 =
        // 10. With 16-bit inputs the sums here reach about 516 million, so 32 bits suffice.
        t[0 * 4 + c] = limit(((a + b) * 4096 + e + 2048) >> 12);
        t[3 * 4 + c] = limit(((a + b) * 4096 - e + 2048) >> 12);
        t[1 * 4 + c] = limit(((a - b) * 4096 - f + 2048) >> 12);
        t[2 * 4 + c] = limit(((a - b) * 4096 + f + 2048) >> 12);
    }
    for (int r = 0; r < 4; ++r) {
        const int32_t a = t[r * 4], cc = t[r * 4 + 1], b = t[r * 4 + 2], d = t[r * 4 + 3];
        const int64_t e = int64_t(d) * 2217 + int64_t(cc) * 5352, f = int64_t(d) * 5352 - int64_t(cc) * 2217;
        const int64_t p = int64_t(a + b) * 4096, q = int64_t(a - b) * 4096;
        uint8_t* o = out + r * stride;
        o[0] = sample(int((p + e + 16384) >> 15));
        o[3] = sample(int((p - e + 16384) >> 15));
        o[1] = sample(int((q - f + 16384) >> 15));
        o[2] = sample(int((q + f + 16384) >> 15));
    }
}

void idct_2x2(const int32_t* in, uint8_t* out, int stride) {
    // The four lowest coefficients; at this size the transform is sums and differences. For 80 and
    // 16 in the first row, the left samples are (96 + 4) >> 3 = 12 and the right ones (64 + 4) >>
    // 3 = 8, before the shift by 128.
    const int32_t x00 = in[0], x01 = in[1], x10 = in[8], x11 = in[9];
    out[0] = sample((x00 + x01 + x10 + x11 + 4) >> 3);
    out[1] = sample((x00 - x01 + x10 - x11 + 4) >> 3);
    out[stride] = sample((x00 + x01 - x10 - x11 + 4) >> 3);
    out[stride + 1] = sample((x00 - x01 - x10 + x11 + 4) >> 3);
}

}  // namespace qvjpeg
