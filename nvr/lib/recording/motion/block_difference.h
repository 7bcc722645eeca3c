// Sum of absolute differences of two 8x8 coefficient blocks (64 int16 values each), exact over
// the whole int16 range, and of two blocks packed as bytes: in plain C++ and, the same sums, on
// SSE2 (baseline on x86-64); the packed one also on AVX2, for processors found to have it.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define MOTION_HAVE_AVX2_SUM 1
#include <immintrin.h>
#endif

// At most 64 x 65535, so the sum fits 32 bits.
inline uint32_t motion_block_difference_plain(const int16_t* a, const int16_t* b) {
    uint32_t u = 0;
    for (int k = 0; k < 64; ++k) {
        const int32_t d = int32_t(a[k]) - int32_t(b[k]);
        u += uint32_t(d < 0 ? -d : d);
    }
    return u;
}

#if defined(__SSE2__)
// |a - b| is max - min taken as unsigned 16 bits (0 to 65535). Shifted by -32768 (the top bit
// flipped) it is a signed 16-bit value that _mm_madd_epi16 with ones sums in pairs into 32
// bits; each lane then holds 16 such values (no overflow), and 64 x 32768 puts the shift back.
// a and b need not be aligned.
inline uint32_t motion_block_difference_sse2(const int16_t* a, const int16_t* b) {
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i d = _mm_sub_epi16(_mm_max_epi16(va, vb), _mm_min_epi16(va, vb));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_xor_si128(d, flip), ones));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(acc)) + 64u * 32768u;
}
#endif

// The change level of a block from its sum of absolute coefficient differences, scaled by the
// JPEG quality q that the maker's cameras put in byte 22 of their "KX" APP0: q up to 68 keeps
// the sum, 69 to 96 scales it by (100 - q) / 32, 97 and above by (112 - q) / 128; 255 at most.
struct motion_level_scale {
    int64_t factor;
    int shift;
};
constexpr motion_level_scale motion_level_scale_for(int32_t q) {
    if (q <= 68) return {1, 0};
    if (q <= 96) return {100 - int64_t(q), 5};
    return {112 - int64_t(q), 7};
}
constexpr int32_t motion_scaled_level(uint32_t sum, motion_level_scale s) {
    const int64_t v = (int64_t(sum) * s.factor) >> s.shift;
    return v > 255 ? 255 : int32_t(v);
}
constexpr int32_t motion_block_level(uint32_t sum, int32_t q) { return motion_scaled_level(sum, motion_level_scale_for(q)); }

// Writes a block's entries, (value << 6) | position, into the 64 values of `block` (zig-zag
// order); the positions without an entry are left as they are (zeros, in every caller).
inline void motion_entries_lay_out(const int32_t* entries, int n, int16_t* block) {
    for (int i = 0; i < n; ++i) block[entries[i] & 63] = int16_t(entries[i] >> 6);
}

// Sum of absolute differences of two blocks kept as entries (value << 6) | position, a position
// at most once a block, values in the int16 range; the same sum as the dense blocks give.
// `scratch` holds 64 zeros on entry and again on return: a's values are laid out there, b's are
// read against them, so that only the entries are touched, not all 64 values of both blocks.
inline uint32_t motion_entries_difference(const int32_t* a, int na, const int32_t* b, int nb, int16_t* scratch) {
    uint32_t u = 0;
    for (int i = 0; i < na; ++i) {
        const int32_t v = a[i] >> 6;
        scratch[a[i] & 63] = int16_t(v);
        u += uint32_t(v < 0 ? -v : v);
    }
    // Where a has a value too, its magnitude counted above gives way to the difference.
    for (int j = 0; j < nb; ++j) {
        const int32_t x = scratch[b[j] & 63], d = x - (b[j] >> 6);
        u += uint32_t(d < 0 ? -d : d) - uint32_t(x < 0 ? -x : x);
    }
    for (int i = 0; i < na; ++i) scratch[a[i] & 63] = 0;
    return u;
}

// Zeros a block of 64 values aligned to 16 bytes, by vector stores (a memset of this size
// may become a string instruction whose start-up costs more than the stores).
inline void motion_block_clear(int16_t* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) _mm_store_si128(reinterpret_cast<__m128i*>(block + k), zero);
#else
    for (int k = 0; k < 64; ++k) block[k] = 0;
#endif
}

// The packed form of a block's values (zig-zag order): each as a byte biased by 128 (the top
// bit of its int8 flipped), so that |a - b| of two values in [-128, 127] is the distance of
// their unsigned bytes. A block's bytes are handled in sixteens of values.
constexpr uint8_t kPackedZero = 0x80;

// Sum of absolute differences of two packed blocks (all four sixteens), each block's values
// from sixteen `a_chunks` (`b_chunks`) on being zeros whatever its bytes there hold (at most
// 64 x 255).
inline uint32_t motion_block_distance_plain(const uint8_t* a, int a_chunks, const uint8_t* b, int b_chunks) {
    uint32_t u = 0;
    for (int k = 0; k < 64; ++k) {
        const int va = k < 16 * a_chunks ? a[k] : kPackedZero;
        const int vb = k < 16 * b_chunks ? b[k] : kPackedZero;
        u += uint32_t(va > vb ? va - vb : vb - va);
    }
    return u;
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline uint32_t motion_block_distance_sse2(const uint8_t* a, int a_chunks, const uint8_t* b,
                                                                 int b_chunks) {
    const __m128i zero = _mm_set1_epi8(int8_t(kPackedZero));
    const __m128i keep_a = _mm_set1_epi8(int8_t(a_chunks)), keep_b = _mm_set1_epi8(int8_t(b_chunks));
    // Sixteen values of a block, zeros from its `keep` sixteens on.
    const auto load = [&](const uint8_t* p, const __m128i& keep, const __m128i& chunk) {
        const __m128i kept = _mm_cmpgt_epi8(keep, chunk);
        return _mm_or_si128(_mm_and_si128(kept, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            _mm_andnot_si128(kept, zero));
    };
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j) {
        const __m128i chunk = _mm_set1_epi8(int8_t(j));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(load(a + 16 * j, keep_a, chunk), load(b + 16 * j, keep_b, chunk)));
    }
    return uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
}
#endif

#if defined(MOTION_HAVE_AVX2_SUM)
// All four sixteens, on AVX2 (only where motion_have_avx2_sum(), from code built for AVX2).
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t motion_block_distance_avx2(const uint8_t* a, int a_chunks,
                                                                                      const uint8_t* b, int b_chunks) {
    const __m256i zero = _mm256_set1_epi8(int8_t(kPackedZero));
    const __m256i lo = _mm256_setr_epi64x(0, 0, 0x0101010101010101, 0x0101010101010101);
    const __m256i hi =
        _mm256_setr_epi64x(0x0202020202020202, 0x0202020202020202, 0x0303030303030303, 0x0303030303030303);
    const __m256i keep_a = _mm256_set1_epi8(int8_t(a_chunks)), keep_b = _mm256_set1_epi8(int8_t(b_chunks));
    const auto load = [&](const uint8_t* p, const __m256i& keep, const __m256i& which)
                          __attribute__((always_inline, target("avx2"))) {
        return _mm256_blendv_epi8(zero, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                  _mm256_cmpgt_epi8(keep, which));
    };
    const __m256i s = _mm256_add_epi64(_mm256_sad_epu8(load(a, keep_a, lo), load(b, keep_b, lo)),
                                       _mm256_sad_epu8(load(a + 32, keep_a, hi), load(b + 32, keep_b, hi)));
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return uint32_t(_mm_cvtsi128_si32(t)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
}
#endif

inline uint32_t motion_block_distance(const uint8_t* a, int a_chunks, const uint8_t* b, int b_chunks) {
#if defined(__SSE2__)
    return motion_block_distance_sse2(a, a_chunks, b, b_chunks);
#else
    return motion_block_distance_plain(a, a_chunks, b, b_chunks);
#endif
}

inline uint32_t motion_block_difference(const int16_t* a, const int16_t* b) {
#if defined(__SSE2__)
    return motion_block_difference_sse2(a, b);
#else
    return motion_block_difference_plain(a, b);
#endif
}

// Whether this processor runs the AVX2 sums (asked once by the caller, not per block).
inline bool motion_have_avx2_sum() {
#if defined(MOTION_HAVE_AVX2_SUM)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// A frame's blocks in the packed form, as the batch below reads them.
struct motion_packed_view {
    const uint8_t* ac;
    const uint32_t* first;
    const uint8_t* chunks;
    const int16_t* dc;
};

// Block i's sum of absolute differences of the two frames (`distance`, the bytes', and the
// DCs') into out[i]; returns whether it is not 0.
[[gnu::always_inline]] inline uint32_t motion_packed_put(const motion_packed_view& a, const motion_packed_view& b,
                                                        size_t i, uint32_t distance, uint32_t* out) {
    const int32_t d = int32_t(a.dc[i]) - int32_t(b.dc[i]);
    const uint32_t sum = distance + uint32_t(d < 0 ? -d : d);
    out[i] = sum;
    return sum != 0;
}

#if defined(MOTION_HAVE_AVX2_SUM)
[[gnu::target("avx2")]] inline uint32_t motion_packed_distances_avx2(const motion_packed_view& a,
                                                                     const motion_packed_view& b, size_t lo,
                                                                     size_t hi, uint32_t* out) {
    uint32_t differing = 0;
    for (size_t i = lo; i < hi; ++i) {
        const uint32_t distance =
            motion_block_distance_avx2(a.ac + a.first[i], a.chunks[i], b.ac + b.first[i], b.chunks[i]);
        differing += motion_packed_put(a, b, i, distance, out);
    }
    return differing;
}
#endif

// Each block's sum of absolute differences of the two frames' blocks lo to hi (the bytes'
// distance and the DCs'), into out[lo, hi); returns how many are not 0. 32 bytes at a time
// when `avx2` (from motion_have_avx2_sum()).
inline uint32_t motion_packed_distances(const motion_packed_view& a, const motion_packed_view& b, size_t lo,
                                        size_t hi, uint32_t* out, bool avx2) {
#if defined(MOTION_HAVE_AVX2_SUM)
    if (avx2) return motion_packed_distances_avx2(a, b, lo, hi, out);
#else
    (void)avx2;
#endif
    uint32_t differing = 0;
    for (size_t i = lo; i < hi; ++i) {
        const uint32_t distance = motion_block_distance(a.ac + a.first[i], a.chunks[i], b.ac + b.first[i], b.chunks[i]);
        differing += motion_packed_put(a, b, i, distance, out);
    }
    return differing;
}
