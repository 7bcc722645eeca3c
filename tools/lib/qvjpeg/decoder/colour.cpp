// The colour line writer. The scalar form uses the tables of truncated products and the range
// limit; the AVX2 form computes the same truncated products exactly with 16-bit fixed-point
// multipliers (floor(k |s|) = |s| M >> 16 holds for every |s| <= 128, checked for each k) and
// limits by saturation.
#include "tools/lib/qvjpeg/decoder/colour.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qvjpeg {

namespace {

// Turns one line of Y, Cb and Cr samples into three-byte pixels, blue first. Both entry points end
// in a line template instantiated per pair of chroma shifts, so the inner loops carry no shift
// variable. The vector path handles blocks of 16 pixels and hands the remainder to the scalar
// loop, which therefore takes a starting x. The tables, masks and processor flag are filled once
// and then only read.
struct ColourTables {
    int16_t cb_blue[256], cb_green[256], cr_green[256], cr_red[256];
    uint8_t limit[768];
    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            const int s = i - 128;  // indexed by the sample + 128
            // The int cast truncates toward zero, so s = -1 gives -1 here, not -2.
            cb_blue[i] = int16_t(int(1.772 * s));
            cb_green[i] = int16_t(int(-0.34414 * s));
            cr_green[i] = int16_t(int(-0.71414 * s));
            cr_red[i] = int16_t(int(1.402 * s));
        }
        for (int v = -384; v < 384; ++v) limit[v + 384] = uint8_t(std::clamp(v + 128, 0, 255));
    }
};
// Built on the first call, so callers running during static initialisation also find it filled.
const ColourTables& tables() {
    static const ColourTables t;
    return t;
}

template <int SX1, int SX2>
void scalar_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int from, int width) {
    const ColourTables& t = tables();
    // The sums run from -226 (0 - 226) to 480 (255 + 225), inside the -256..511 that this base
    // allows, so no bounds check is needed.
    const uint8_t* lim = t.limit + 384 - 128;  // Y arrives + 128
    out += 3 * from;
    for (int x = from; x < width; ++x) {
        const int yy = y[x], b = cb[x >> SX1], r = cr[x >> SX2];
        out[0] = lim[yy + t.cb_blue[b]];
        // The two green terms are truncated separately: with both samples at 130 they give 0 and
        // -1, where truncating the sum would give -2.
        out[1] = lim[yy + t.cb_green[b] + t.cr_green[r]];
        out[2] = lim[yy + t.cr_red[r]];
        out += 3;
    }
}

// Both shifts must be 0 or 1, since they are packed into a two-bit case number: 1 and 0 make case
// 2.
void scalar_dispatch(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int from,
                     int width, int sx_cb, int sx_cr) {
    switch (sx_cb * 2 + sx_cr) {
        case 0:
            scalar_line<0, 0>(y, cb, cr, out, from, width);
            break;
        case 1:
            scalar_line<0, 1>(y, cb, cr, out, from, width);
            break;
        case 2:
            scalar_line<1, 0>(y, cb, cr, out, from, width);
            break;
        default:
            scalar_line<1, 1>(y, cb, cr, out, from, width);
            break;
    }
}

#if defined(__x86_64__)

#define QV_AVX2 __attribute__((target("avx2")))

// Shuffle masks interleaving 16 blue, green and red bytes into 48 bytes: [chunk][channel].
struct InterleaveMasks {
    // Read through __m128i pointers, which need 16-byte alignment.
    alignas(16) uint8_t m[3][3][16];
    InterleaveMasks() {
        for (int j = 0; j < 3; ++j)
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < 16; ++i) {
                    const int p = 16 * j + i;
                    // 0x80 makes the shuffle write zero, so the three channels can be ORed. Output
                    // byte 16 has 16 % 3 = 1 and 16 / 3 = 5: the green of pixel 5.
                    m[j][ch][i] = p % 3 == ch ? uint8_t(p / 3) : 0x80;
                }
    }
};
const InterleaveMasks g_masks;

template <int SX>
QV_AVX2 inline __m256i chroma16(const uint8_t* c, int x) {
    __m128i v;
    if (SX) {
        // Loads just the 8 samples that 16 pixels share; x is a multiple of 16, so doubling starts
        // on a pair.
        const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + (x >> 1)));
        v = _mm_unpacklo_epi8(half, half);
    } else {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
    }
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(v), _mm256_set1_epi16(128));
}

// trunc(k s) for k = whole + M / 65536, s a 16-bit sample of -128..127.
template <int WHOLE, int M>
QV_AVX2 inline __m256i product(__m256i s) {
    const __m256i a = _mm256_abs_epi16(s);
    // An M above 32767 turns negative in the cast, but the unsigned multiply reads the same bits
    // as intended.
    __m256i p = _mm256_mulhi_epu16(a, _mm256_set1_epi16(int16_t(uint16_t(M))));
    if (WHOLE) p = _mm256_add_epi16(p, a);
    // The sign goes back on last, to truncate toward zero: for s = -100 and k = 1.772, 77 + 100
    // becomes -177.
    return _mm256_sign_epi16(p, s);
}

// Packs the two halves explicitly because the 256-bit pack works per lane and would break the
// pixel order.
QV_AVX2 inline __m128i to_bytes(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <int SX1, int SX2>
QV_AVX2 void avx2_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width) {
    int x = 0;
    const __m128i* mk = reinterpret_cast<const __m128i*>(g_masks.m);
    for (; x + 16 <= width; x += 16) {
        const __m256i Y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i B = chroma16<SX1>(cb, x), R = chroma16<SX2>(cr, x);
        const __m256i blue = _mm256_add_epi16(Y, product<1, 50596>(B));
        // The green factors are negative, so their positive products are subtracted; truncation is
        // symmetric, so the result is the same.
        const __m256i green =
            _mm256_sub_epi16(_mm256_sub_epi16(Y, product<0, 22556>(B)), product<0, 46770>(R));
        const __m256i red = _mm256_add_epi16(Y, product<1, 26346>(R));
        const __m128i b = to_bytes(blue), g = to_bytes(green), r = to_bytes(red);
        uint8_t* o = out + 3 * x;
        for (int j = 0; j < 3; ++j) {
            const __m128i chunk =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, mk[j * 3]), _mm_shuffle_epi8(g, mk[j * 3 + 1])),
                             _mm_shuffle_epi8(r, mk[j * 3 + 2]));
            // Three stores write exactly the 48 bytes of 16 pixels, so nothing lands past the
            // line.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * j), chunk);
        }
    }
    if (x < width) scalar_line<SX1, SX2>(y, cb, cr, out, x, width);
}

void avx2_dispatch(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width, int sx_cb,
                   int sx_cr) {
    switch (sx_cb * 2 + sx_cr) {
        case 0:
            avx2_line<0, 0>(y, cb, cr, out, width);
            break;
        case 1:
            avx2_line<0, 1>(y, cb, cr, out, width);
            break;
        case 2:
            avx2_line<1, 0>(y, cb, cr, out, width);
            break;
        default:
            avx2_line<1, 1>(y, cb, cr, out, width);
            break;
    }
}

bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
// Defined after g_masks, so the masks are filled before this can be true; until then it is zero
// and calls take the scalar path.
const bool g_avx2 = have_avx2();

#endif

}  // namespace

void colour_line_scalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width,
                        int sx_cb, int sx_cr) {
    scalar_dispatch(y, cb, cr, out, 0, width, sx_cb, sx_cr);
}

void colour_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width, int sx_cb,
                 int sx_cr) {
#if defined(__x86_64__)
    if (g_avx2) return avx2_dispatch(y, cb, cr, out, width, sx_cb, sx_cr);
#endif
    scalar_dispatch(y, cb, cr, out, 0, width, sx_cb, sx_cr);
}

}  // namespace qvjpeg
