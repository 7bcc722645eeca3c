// The decoder's inverse transforms: the full 8x8 integer IDCT (12-bit constants, column shift
// 9, row shift 17) and the scaled 4x4, 2x2 and DC-only forms. Input: dequantised coefficients in
// natural order (each within the 16-bit range); output: samples + 128, limited to 0..255.
#pragma once

#include <cstdint>

namespace qvjpeg {

// The full form, through the fastest routine of the processor (chosen once), and its scalar
// definition; both give the same samples for every input.
void idct_8x8(const int32_t* in, uint8_t* out, int stride);
void idct_8x8_scalar(const int32_t* in, uint8_t* out, int stride);
// A block whose AC coefficients are all zero: one value, as the full form gives it.
uint8_t idct_flat(int32_t x00);
void idct_4x4(const int32_t* in, uint8_t* out, int stride);
void idct_2x2(const int32_t* in, uint8_t* out, int stride);
inline uint8_t idct_dc(int32_t x00) {
    int v = (x00 + 4) >> 3;
    v = v < -128 ? -128 : (v > 127 ? 127 : v);
    return uint8_t(v + 128);
}

}  // namespace qvjpeg
