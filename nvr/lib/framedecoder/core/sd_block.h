// Block-level helpers of the decoder core: the fixed-point inverse DCT, the DC scaler and
// the rounding division of intra prediction.
#pragma once

#include <cstdint>

namespace framedecoder {

// Separable inverse DCT in place: columns first, then rows, constants in 1/4096.
void InverseDct(int16_t block[64]);

inline int DcScaler(int qp, bool luma) {
    if (qp <= 4) return 8;
    if (luma) return qp <= 8 ? 2 * qp : (qp <= 24 ? qp + 8 : 2 * qp - 16);
    return qp <= 24 ? (qp + 13) / 2 : qp - 6;
}

// Division rounding to the nearest integer, halves away from zero (b > 0).
inline int RoundDiv(int a, int b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

inline int Saturate12(int v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }

}  // namespace framedecoder
