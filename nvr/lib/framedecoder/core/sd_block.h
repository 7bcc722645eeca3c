// Block-level helpers of the decoder core: the fixed-point inverse DCT, the DC scaler and
// the rounding division of intra prediction.
#pragma once

#include <cstdint>

namespace framedecoder {

// Separable inverse DCT in place: columns first, then rows, constants in 1/4096. Inputs are
// 12-bit (-2048 to 2047), as dequantisation leaves them.
void InverseDct(int16_t block[64]);
// The two implementations behind it, equal bit for bit: the plain one, and the one on SSE2
// (eight columns, then eight rows, at a time) that InverseDct uses where SSE2 exists.
void InverseDctPlain(int16_t block[64]);
void InverseDctSse2(int16_t block[64]);
bool HaveSse2Idct();

inline int DcScaler(int qp, bool luma) {
    if (qp <= 4) return 8;
    if (luma) return qp <= 8 ? 2 * qp : (qp <= 24 ? qp + 8 : 2 * qp - 16);
    return qp <= 24 ? (qp + 13) / 2 : qp - 6;
}

// Division rounding to the nearest integer, halves away from zero (b > 0).
inline int RoundDiv(int a, int b) {
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

inline int Saturate12(int v) {
    return v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
}

}  // namespace framedecoder
