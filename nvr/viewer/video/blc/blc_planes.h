// The plane operations of the brightness analysis: 5x5 smoothing, block means, bilinear
// shrinking and upsampling. Planes are 16-bit samples in 1/16 luma (0..4080, 4095 after
// upsampling), row after row without gaps. Internal to the library; the tests call them.
#pragma once

#include <cstdint>

// The per-pixel loops are compiled twice on x86-64, for AVX2 and the baseline, and the loader
// picks one by the processor at start-up. Not under ThreadSanitizer: the loader runs the
// choosing resolvers before the sanitizer's runtime is set up, and its instrumented code crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define BLC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BLC_VECTOR_CLONES
#endif

namespace blc_detail {

// The integer weight of offset (dx, dy), each -2..2, for a window that reaches `left`,
// `right`, `up` and `down` samples (0..2 each) from its centre inside the plane. Off-centre
// weights are 65536 x exp(-(dx^2 + dy^2)) / (sum over the window) rounded; the centre takes
// what makes the window's total 65536. 0 for an offset outside the window.
int32_t smooth_weight(int left, int right, int up, int down, int dx, int dy);

// Same size in and out: (sum of weight x sample + 32768) >> 16 over the window inside.
void smooth(const uint16_t* in, uint16_t* out, int w, int h);

// ceil(w/n) x ceil(h/n) means of n x n blocks, blocks cut by the right or bottom edge averaged
// over what they contain. n is 1, 2, 4 or 8; anything else answers -100 (BLC_ERR_LEVEL_SIZE).
int32_t box_mean(const uint16_t* in, int w, int h, int n, uint16_t* out);

// Bilinear reduction of sw x sh to tw x th in 1/32768 steps; the target must be strictly
// smaller and at least half the source in both directions, else -1 (an exact 2:1 is a 2 x 2
// block mean).
int32_t shrink(const uint16_t* in, int sw, int sh, uint16_t* out, int tw, int th);

// Bilinear enlargement of a gw x gh grid (gw at most 800) to ow x oh in 1/128 steps, clamped
// to 4095.
void upsample(const uint16_t* in, int gw, int gh, uint16_t* out, int ow, int oh);

}  // namespace blc_detail
