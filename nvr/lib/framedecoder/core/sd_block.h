// Block-level helpers of the decoder core: the fixed-point inverse DCT, the DC scaler, the
// rounding division of intra prediction and H.263 inverse quantisation.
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

// H.263 inverse quantisation of one level: (2|level| + 1) QP, less 1 for an even QP, with the
// level's sign, saturated to 12 bits; 0 stays 0.
inline int DequantH263(int level, int qp) {
    if (level == 0) return 0;
    const int a = (2 * (level < 0 ? -level : level) + 1) * qp - ((qp & 1) ? 0 : 1);
    return Saturate12(level < 0 ? -a : a);
}

// DequantH263 on a block's 64 values (QP 1 to 511).
void DequantH263Block(const int16_t q[64], int16_t out[64], int qp);

}  // namespace framedecoder
