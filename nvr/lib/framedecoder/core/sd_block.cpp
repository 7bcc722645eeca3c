// The decoder's own fixed-point inverse DCT (an 8-point flow graph applied to columns, then
// rows), in plain C++ and, bit for bit the same, on SSE2 (and SSSE3); H.263 inverse
// quantisation of a block.
#include "nvr/lib/framedecoder/core/sd_block.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace framedecoder {

namespace {
constexpr int C1 = 4017, C2 = 3784, C3 = 3406, C4 = 2896, C5 = 2276, C6 = 1567, C7 = 799;

inline int M(int a, int c) {
    return (a * c + 2048) >> 12;
}

void Flow(const int x[8], int y[8]) {
    const int a = (x[1] * C7 - x[7] * C1 + 2048) >> 12;
    const int b = (x[7] * C7 + x[1] * C1 + 2048) >> 12;
    const int r = (x[5] * C3 - x[3] * C5 + 2048) >> 12;
    const int s = (x[5] * C5 + x[3] * C3 + 2048) >> 12;
    const int o3 = a + r, a2 = a - r, o0 = b + s, b2 = b - s;
    const int o1 = M(a2 + b2, C4), o2 = M(b2 - a2, C4);
    const int e0 = M(x[0] + x[4], C4), e1 = M(x[0] - x[4], C4);
    const int r2 = (x[2] * C6 - x[6] * C2 + 2048) >> 12;
    const int s2 = (x[6] * C6 + x[2] * C2 + 2048) >> 12;
    const int E0 = e0 + s2, E3 = e0 - s2, E1 = e1 + r2, E2 = e1 - r2;
    y[0] = E0 + o0;
    y[7] = E0 - o0;
    y[1] = E1 + o1;
    y[6] = E1 - o1;
    y[2] = E2 + o2;
    y[5] = E2 - o2;
    y[3] = E3 + o3;
    y[4] = E3 - o3;
}
}  // namespace

void InverseDctPlain(int16_t block[64]) {
    int tmp[64];
    int x[8], y[8];
    for (int c = 0; c < 8; ++c) {
        bool acZero = true;
        for (int k = 0; k < 8; ++k) {
            x[k] = block[k * 8 + c];
            if (k > 0 && x[k] != 0) acZero = false;
        }
        if (acZero) {
            const int v = M(x[0], C4);
            for (int k = 0; k < 8; ++k) tmp[k * 8 + c] = v;
            continue;
        }
        Flow(x, y);
        for (int k = 0; k < 8; ++k) tmp[k * 8 + c] = y[k];
    }
    for (int r = 0; r < 8; ++r) {
        const int* row = tmp + r * 8;
        bool acZero = true;
        for (int k = 1; k < 8; ++k)
            if (row[k] != 0) acZero = false;
        if (acZero) {
            const int v = (row[0] * C4 + 8192) >> 14;
            for (int k = 0; k < 8; ++k) block[r * 8 + k] = int16_t(v);
            continue;
        }
        for (int k = 0; k < 8; ++k) x[k] = row[k];
        Flow(x, y);
        for (int k = 0; k < 8; ++k) block[r * 8 + k] = int16_t((y[k] + 2) >> 2);
    }
}

#if defined(__SSE2__)

namespace {

// Two 16-bit constants for _mm_madd_epi16 on interleaved pairs (p, q): p * k0 + q * k1.
inline __m128i K(int k0, int k1) {
    return _mm_set_epi16(short(k1), short(k0), short(k1), short(k0), short(k1), short(k0), short(k1), short(k0));
}

// (p * k0 + q * k1 + 2048) >> 12 for the pairs of the low and the high four lanes.
struct Pair32 {
    __m128i lo, hi;
};
inline Pair32 Mul(__m128i p, __m128i q, __m128i k) {
    const __m128i r = _mm_set1_epi32(2048);
    return {_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p, q), k), r), 12),
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p, q), k), r), 12)};
}
inline Pair32 Add(Pair32 a, Pair32 b) {
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline Pair32 Sub(Pair32 a, Pair32 b) {
    return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
inline __m128i Pack(Pair32 a) {
    return _mm_packs_epi32(a.lo, a.hi);
}

// The flow graph on eight lanes at once: x[k] holds input k of each lane's transform. The
// differences a2 and b2 are taken to 16 bits for the multiplication by C4: with 12-bit
// inputs they stay below 2^15 in both passes.
[[gnu::always_inline]] inline void Flow8(const __m128i x[8], Pair32 y[8]) {
    const Pair32 a = Mul(x[1], x[7], K(C7, -C1));
    const Pair32 b = Mul(x[1], x[7], K(C1, C7));
    const Pair32 r = Mul(x[5], x[3], K(C3, -C5));
    const Pair32 s = Mul(x[5], x[3], K(C5, C3));
    const Pair32 o3 = Add(a, r), o0 = Add(b, s);
    const __m128i a2 = Pack(Sub(a, r)), b2 = Pack(Sub(b, s));
    const Pair32 o1 = Mul(a2, b2, K(C4, C4)), o2 = Mul(a2, b2, K(-C4, C4));
    const Pair32 e0 = Mul(x[0], x[4], K(C4, C4)), e1 = Mul(x[0], x[4], K(C4, -C4));
    const Pair32 r2 = Mul(x[2], x[6], K(C6, -C2)), s2 = Mul(x[2], x[6], K(C2, C6));
    const Pair32 E0 = Add(e0, s2), E3 = Sub(e0, s2), E1 = Add(e1, r2), E2 = Sub(e1, r2);
    y[0] = Add(E0, o0);
    y[7] = Sub(E0, o0);
    y[1] = Add(E1, o1);
    y[6] = Sub(E1, o1);
    y[2] = Add(E2, o2);
    y[5] = Sub(E2, o2);
    y[3] = Add(E3, o3);
    y[4] = Sub(E3, o3);
}

[[gnu::always_inline]] inline void Transpose(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Blocks where every product sum of the flow graph meets at most one input that is not 0: in
// each column at most one of the rows 1 and 7, 3 and 5, 2 and 6, 0 and 4 holds a value, and at
// most one column of each of those pairs holds any (then each row of the column pass's output
// has the same property). On SSSE3 a product (x * c + 2048) >> 12 is _mm_mulhrs_epi16 of x and
// 8c exactly ((8xc + 2^14) >> 15), and a sum of two products of which one is 0 is the sum of
// the two products rounded apart. Both passes stay in 16-bit lanes: from 12-bit inputs with at
// most four in a line the columns give at most 7053 in magnitude, the rows' sums at most 24315.
[[gnu::target("ssse3")]] inline __m128i MulC(__m128i v, int c) {
    return _mm_mulhrs_epi16(v, _mm_set1_epi16(short(8 * c)));
}

[[gnu::target("ssse3"), gnu::always_inline]] inline void FlowOnePerPair(const __m128i x[8], __m128i y[8]) {
    const __m128i a = _mm_add_epi16(MulC(x[1], C7), MulC(x[7], -C1));
    const __m128i b = _mm_add_epi16(MulC(x[1], C1), MulC(x[7], C7));
    const __m128i r = _mm_add_epi16(MulC(x[5], C3), MulC(x[3], -C5));
    const __m128i s = _mm_add_epi16(MulC(x[5], C5), MulC(x[3], C3));
    const __m128i o3 = _mm_add_epi16(a, r), o0 = _mm_add_epi16(b, s);
    const __m128i a2 = _mm_sub_epi16(a, r), b2 = _mm_sub_epi16(b, s);
    const __m128i o1 = MulC(_mm_add_epi16(a2, b2), C4), o2 = MulC(_mm_sub_epi16(b2, a2), C4);
    const __m128i e0 = MulC(_mm_add_epi16(x[0], x[4]), C4), e1 = MulC(_mm_sub_epi16(x[0], x[4]), C4);
    const __m128i r2 = _mm_add_epi16(MulC(x[2], C6), MulC(x[6], -C2));
    const __m128i s2 = _mm_add_epi16(MulC(x[6], C6), MulC(x[2], C2));
    const __m128i E0 = _mm_add_epi16(e0, s2), E3 = _mm_sub_epi16(e0, s2);
    const __m128i E1 = _mm_add_epi16(e1, r2), E2 = _mm_sub_epi16(e1, r2);
    y[0] = _mm_add_epi16(E0, o0);
    y[7] = _mm_sub_epi16(E0, o0);
    y[1] = _mm_add_epi16(E1, o1);
    y[6] = _mm_sub_epi16(E1, o1);
    y[2] = _mm_add_epi16(E2, o2);
    y[5] = _mm_sub_epi16(E2, o2);
    y[3] = _mm_add_epi16(E3, o3);
    y[4] = _mm_sub_epi16(E3, o3);
}

[[gnu::target("ssse3")]] void InverseDctOnePerPair(__m128i v[8], int16_t block[64]) {
    __m128i y[8];
    FlowOnePerPair(v, y);
    // Rows: after the transposition input k of row r is lane r of y[k].
    Transpose(y);
    const __m128i zero = _mm_setzero_si128();
    __m128i acRow = y[1];
    for (int k = 2; k < 8; ++k) acRow = _mm_or_si128(acRow, y[k]);
    const __m128i lone = _mm_cmpeq_epi16(acRow, zero);
    const __m128i loneValue = _mm_mulhrs_epi16(y[0], _mm_set1_epi16(short(2 * C4)));  // (x * C4 + 8192) >> 14
    FlowOnePerPair(y, v);
    const __m128i two = _mm_set1_epi16(2);
    for (int k = 0; k < 8; ++k) {
        const __m128i full = _mm_srai_epi16(_mm_add_epi16(v[k], two), 2);
        v[k] = _mm_or_si128(_mm_and_si128(lone, loneValue), _mm_andnot_si128(lone, full));
    }
    Transpose(v);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), v[k]);
}

// Column sets (bit c: column c holds a value) with at most one column of each pair.
constexpr std::array<bool, 256> kOnePerPair = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[size_t(b)] = !((b & 1) && (b & 16)) && !((b & 2) && (b & 128)) && !((b & 4) && (b & 64)) &&
                       !((b & 8) && (b & 32));
    return t;
}();

const bool kHaveSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

}  // namespace

void InverseDctSse2(int16_t block[64]) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k));
    const __m128i zero = _mm_setzero_si128();
    // A block with its DC alone: every column is M(dc, C4) or 0, every row takes the row
    // rule for a lone first value.
    __m128i ac = _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), v[0]);
    for (int k = 1; k < 8; ++k) ac = _mm_or_si128(ac, v[k]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF) {
        const int d = M(block[0], C4);
        const __m128i f = _mm_set1_epi16(short((d * C4 + 8192) >> 14));
        for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), f);
        return;
    }
    if (kHaveSsse3) {
        __m128i z[8];
        for (int k = 0; k < 8; ++k) z[k] = _mm_cmpeq_epi16(v[k], zero);
        const __m128i pairsFree = _mm_and_si128(_mm_and_si128(_mm_or_si128(z[1], z[7]), _mm_or_si128(z[3], z[5])),
                                                _mm_and_si128(_mm_or_si128(z[2], z[6]), _mm_or_si128(z[0], z[4])));
        __m128i emptyColumn = z[0];
        for (int k = 1; k < 8; ++k) emptyColumn = _mm_and_si128(emptyColumn, z[k]);
        const int columns = ~_mm_movemask_epi8(_mm_packs_epi16(emptyColumn, emptyColumn)) & 0xFF;
        if (_mm_movemask_epi8(pairsFree) == 0xFFFF && kOnePerPair[size_t(columns)]) {
            InverseDctOnePerPair(v, block);
            return;
        }
    }
    // Columns: input k of every column is row k. The results fit 16 bits.
    Pair32 y[8];
    Flow8(v, y);
    for (int k = 0; k < 8; ++k) v[k] = Pack(y[k]);
    // Rows: after the transposition input k of row r is lane r of v[k].
    Transpose(v);
    __m128i acRow = v[1];
    for (int k = 2; k < 8; ++k) acRow = _mm_or_si128(acRow, v[k]);
    const __m128i lone = _mm_cmpeq_epi16(acRow, zero);  // rows whose values 1 to 7 are all 0
    const __m128i r14 = _mm_set1_epi32(8192);
    const __m128i c4 = K(C4, 0);
    const __m128i loneValue =
        _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v[0], zero), c4), r14), 14),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v[0], zero), c4), r14), 14));
    Flow8(v, y);
    const __m128i two = _mm_set1_epi32(2);
    for (int k = 0; k < 8; ++k) {
        const __m128i full = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y[k].lo, two), 2),
                                             _mm_srai_epi32(_mm_add_epi32(y[k].hi, two), 2));
        v[k] = _mm_or_si128(_mm_and_si128(lone, loneValue), _mm_andnot_si128(lone, full));
    }
    Transpose(v);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), v[k]);
}

bool HaveSse2Idct() {
    return true;
}

void InverseDct(int16_t block[64]) {
    InverseDctSse2(block);
}

#else

void InverseDctSse2(int16_t block[64]) {
    InverseDctPlain(block);
}

bool HaveSse2Idct() {
    return false;
}

void InverseDct(int16_t block[64]) {
    InverseDctPlain(block);
}

#endif

// On SSE2 in 16-bit lanes: |level| is first capped where the result saturates anyway
// (1024 / qp + 1 gives more than 2048), so that the product stays below 2^16.
void DequantH263Block(const int16_t q[64], int16_t out[64], int qp) {
#if defined(__SSE2__)
    const __m128i qmul = _mm_set1_epi16(short(2 * qp)), qadd = _mm_set1_epi16(short((qp - 1) | 1));
    const __m128i cap = _mm_set1_epi16(short(1024 / qp + 1)), top = _mm_set1_epi16(2047);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
        const __m128i sign = _mm_srai_epi16(l, 15);
        __m128i m = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);
        m = _mm_sub_epi16(m, _mm_subs_epu16(m, cap));  // unsigned min
        __m128i a = _mm_add_epi16(_mm_mullo_epi16(m, qmul), qadd);
        a = _mm_sub_epi16(a, _mm_subs_epu16(a, _mm_sub_epi16(top, sign)));  // at most 2047, or 2048 below 0
        a = _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), a));
    }
#else
    for (int i = 0; i < 64; ++i) out[i] = int16_t(DequantH263(q[i], qp));
#endif
}

}  // namespace framedecoder
