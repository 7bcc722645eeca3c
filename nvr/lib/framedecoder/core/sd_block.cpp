// The decoder's own fixed-point inverse DCT (an 8-point flow graph applied to columns, then rows).
#include "nvr/lib/framedecoder/core/sd_block.h"

namespace framedecoder {

namespace {
constexpr int C1 = 4017, C2 = 3784, C3 = 3406, C4 = 2896, C5 = 2276, C6 = 1567, C7 = 799;

inline int M(int a, int c) { return (a * c + 2048) >> 12; }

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

void InverseDct(int16_t block[64]) {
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

}  // namespace framedecoder
