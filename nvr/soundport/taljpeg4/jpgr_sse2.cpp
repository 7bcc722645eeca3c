// TalJPEG4 vector forms (SSE2, present on every x86-64): the inverse DCT with the scalar
// form's constants and column rounding, whose row pass shifts by 9, saturates to 16 bits and
// adds 128 around a shift by 8; the MCU decoder that uses it; and the YCbCr conversion with
// 14-bit constants on whole 8 x 8 tiles (partial tiles row by row with the same formula).
// Chosen when a picture is opened, unless the caller asks for the scalar form.
#include "nvr/soundport/taljpeg4/jpgr_context.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace {

using namespace jpgr_idct;

// The constant pair (ka for a, kb for b) of _mm_madd_epi16 over interleaved a, b.
inline __m128i Pair(int16_t ka, int16_t kb) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(ka)) | uint32_t(uint16_t(kb)) << 16));
}

// a x ka + b x kb in 32 bits, lanes 0-3 and 4-7.
struct Wide {
    __m128i lo, hi;
};
inline Wide Madd(__m128i a, __m128i b, __m128i k) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}
inline Wide Add(Wide a, Wide b) {
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline Wide Sub(Wide a, Wide b) {
    return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}

// ((x + 2048) >> 12) x c4, the rotation of the odd part.
inline Wide RoundTimesC4(Wide x) {
    const __m128i r = _mm_set1_epi32(2048);
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(x.lo, r), 12),
                                      _mm_srai_epi32(_mm_add_epi32(x.hi, r), 12));
    return Madd(v, _mm_setzero_si128(), Pair(c4, 0));
}

// The butterfly over eight lanes at once: out[i] is output i before rounding, 32 bits.
inline void Butterfly(const __m128i x[8], Wide out[8]) {
    const Wide u = Madd(x[0], x[4], Pair(c4, c4)), v = Madd(x[0], x[4], Pair(c4, -c4));
    const Wide w = Madd(x[2], x[6], Pair(c2, c6)), a = Madd(x[2], x[6], Pair(c6, -c2));
    const Wide t0 = Add(u, w), t3 = Sub(u, w), t1 = Add(v, a), t2 = Sub(v, a);
    const Wide f = Madd(x[1], x[7], Pair(c7, -c1)), g = Madd(x[1], x[7], Pair(c1, c7));
    const Wide l = Madd(x[5], x[3], Pair(c3, -c5)), h = Madd(x[5], x[3], Pair(c5, c3));
    const Wide e0 = Add(f, l), fp = Sub(f, l), hp = Add(g, h), gp = Sub(g, h);
    const Wide p = RoundTimesC4(Add(fp, gp)), q = RoundTimesC4(Sub(gp, fp));
    out[0] = Add(t0, hp);
    out[7] = Sub(t0, hp);
    out[1] = Add(t1, p);
    out[6] = Sub(t1, p);
    out[2] = Add(t2, q);
    out[5] = Sub(t2, q);
    out[3] = Add(t3, e0);
    out[4] = Sub(t3, e0);
}

inline void Transpose(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

void IdctSse2(int16_t* block) {
    __m128i x[8];
    for (int r = 0; r < 8; ++r) x[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    Wide out[8];
    Butterfly(x, out);  // columns: lanes are the eight columns
    const __m128i round9 = _mm_set1_epi32(256);
    for (int r = 0; r < 8; ++r)
        x[r] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(out[r].lo, round9), 9),
                               _mm_srai_epi32(_mm_add_epi32(out[r].hi, round9), 9));
    Transpose(x);
    Butterfly(x, out);  // rows: lanes are the eight rows
    const __m128i k128 = _mm_set1_epi16(128);
    for (int c = 0; c < 8; ++c) {
        const __m128i s = _mm_packs_epi32(_mm_srai_epi32(out[c].lo, 9), _mm_srai_epi32(out[c].hi, 9));
        x[c] = _mm_adds_epi16(_mm_srai_epi16(_mm_adds_epi16(s, k128), 8), k128);
    }
    Transpose(x);
    for (int r = 0; r < 8; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * r), x[r]);
}

uint32_t DecodeMcuSse2(jpgRContext* ctx) {
    int16_t* block = ctx->blocks;
    for (int c = 0; c < ctx->components; ++c) {
        jpgRComponent* comp = &ctx->comp[c];
        for (int b = 0; b < comp->blocks; ++b, block += 64) {
            const __m128i zero = _mm_setzero_si128();
            for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(block + i), zero);
            int last = 0;
            const uint32_t st = jpgRDecodeBlock(&ctx->input, block, comp, &last);
            if (st != kJpgOk) return st;
            if (last == 0)
                jpgRIdctDcOnly(block);
            else
                IdctSse2(block);
        }
    }
    jpgRCountMcu(ctx);
    return kJpgOk;
}

// ---- YCbCr to blue, green, red -----------------------------------------------------------

// (k x v + 8192) >> 14 for eight v of -128 to 127, given 8 x v: the high half of 8 v k is
// (k v) >> 13, and halving it rounded up is the same as rounding at bit 14.
inline __m128i Term(__m128i v8, int16_t k) {
    return _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(v8, _mm_set1_epi16(k)), _mm_set1_epi16(1)), 1);
}

// Eight pixels' blue, green and red bytes (in the low halves) as 24 bytes at d.
inline void StoreBgr(uint8_t* d, __m128i b, __m128i g, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, zero);
    const __m128i lane3 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF),
                  lane3hi = _mm_set_epi32(0xFFFF, int32_t(0xFF000000), 0xFFFF, int32_t(0xFF000000));
    const __m128i low6 = _mm_set_epi32(0, 0, 0xFFFF, -1),
                  high6 = _mm_set_epi32(0, -1, int32_t(0xFFFF0000), 0);
    for (int half = 0; half < 2; ++half) {
        // Four pixels as blue, green, red, 0; each 64-bit lane closed up to 6 bytes, then the
        // two lanes joined into 12.
        const __m128i v = half == 0 ? _mm_unpacklo_epi16(bg, r0) : _mm_unpackhi_epi16(bg, r0);
        const __m128i t = _mm_or_si128(_mm_and_si128(v, lane3), _mm_and_si128(_mm_srli_epi64(v, 8), lane3hi));
        const __m128i out = _mm_or_si128(_mm_and_si128(t, low6), _mm_and_si128(_mm_srli_si128(t, 2), high6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12 * half), out);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
        std::memcpy(d + 12 * half + 8, &tail, 4);
    }
}

inline __m128i LoadRow(const int16_t* p, int xs) {
    if (xs == 0) return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi16(half, half);  // each chroma sample over two pixels
}

inline uint8_t Clamp(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline int32_t TermOf(int32_t k, int32_t v) {
    return (k * v + 8192) >> 14;
}

// Partial tiles, row by row, with the same formula.
void WritePartial(const jpgRTileRef* refs, uint8_t* d0, int64_t stride, int rows, int cols) {
    for (int y = 0; y < rows; ++y) {
        const int16_t* ys = refs[0].block + ((y >> refs[0].yShift) + refs[0].yOffset) * 8 + refs[0].xOffset;
        const int16_t* cb = refs[1].block + ((y >> refs[1].yShift) + refs[1].yOffset) * 8 + refs[1].xOffset;
        const int16_t* cr = refs[2].block + ((y >> refs[2].yShift) + refs[2].yOffset) * 8 + refs[2].xOffset;
        uint8_t* d = d0 + y * stride;
        for (int x = 0; x < cols; ++x, d += 3) {
            const int32_t l = ys[x >> refs[0].xShift], u = cb[x >> refs[1].xShift] - 128,
                          v = cr[x >> refs[2].xShift] - 128;
            d[0] = Clamp(l + TermOf(29033, u));
            d[1] = Clamp(l + TermOf(-5638, u) + TermOf(-11700, v));
            d[2] = Clamp(l + TermOf(22970, v));
        }
    }
}

void WriteYccSse2(const jpgRContext* ctx, const jpgROutput* out, int32_t column, int32_t width) {
    const __m128i k128 = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    for (int ty = 0; ty < ctx->vmax && ty * 8 < out->lines; ++ty) {
        const int rows = out->lines - ty * 8 < 8 ? out->lines - ty * 8 : 8;
        for (int tx = 0; tx < ctx->hmax && tx * 8 < width; ++tx) {
            const int cols = width - tx * 8 < 8 ? width - tx * 8 : 8;
            const jpgRTileRef* refs = ctx->tileRefs[ty * ctx->hmax + tx];
            uint8_t* d0 = out->row0 + ty * 8 * out->stride + 3 * (column + tx * 8);
            const bool lumaWhole = refs[0].xShift == 0 && refs[0].yShift == 0;
            const bool chromaAlike = refs[1].xShift == refs[2].xShift && refs[1].yShift == refs[2].yShift;
            if (rows < 8 || cols < 8 || !lumaWhole || !chromaAlike) {
                WritePartial(refs, d0, out->stride, rows, cols);
                continue;
            }
            const int xs = refs[1].xShift, ys = refs[1].yShift;
            for (int cy = 0; cy < (8 >> ys); ++cy) {
                // The chroma row's terms, shared by the one or two luma rows it covers.
                const int row = cy + refs[1].yOffset;
                const __m128i u = _mm_slli_epi16(
                    _mm_sub_epi16(LoadRow(refs[1].block + row * 8 + refs[1].xOffset, xs), k128), 3);
                const __m128i v = _mm_slli_epi16(
                    _mm_sub_epi16(LoadRow(refs[2].block + row * 8 + refs[2].xOffset, xs), k128), 3);
                const __m128i bt = Term(u, 29033), gt = _mm_add_epi16(Term(u, -5638), Term(v, -11700)),
                              rt = Term(v, 22970);
                for (int y = cy << ys; y < (cy + 1) << ys; ++y) {
                    const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(refs[0].block + 8 * y));
                    StoreBgr(d0 + y * out->stride, _mm_packus_epi16(_mm_adds_epi16(l, bt), zero),
                             _mm_packus_epi16(_mm_adds_epi16(l, gt), zero),
                             _mm_packus_epi16(_mm_adds_epi16(l, rt), zero));
                }
            }
        }
    }
}

}  // namespace

const jpgRDecodeMcuFn jpgRDecodeMcuSse2 = DecodeMcuSse2;
const jpgRWritePixelsFn jpgRWriteYccSse2 = WriteYccSse2;
void (*const jpgRIdctSse2)(int16_t*) = IdctSse2;

#else

const jpgRDecodeMcuFn jpgRDecodeMcuSse2 = nullptr;
const jpgRWritePixelsFn jpgRWriteYccSse2 = nullptr;
void (*const jpgRIdctSse2)(int16_t*) = nullptr;

#endif
