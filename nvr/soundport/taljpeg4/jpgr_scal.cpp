// TalJPEG4 scalar decoding: the fixed-point inverse DCT with 12-bit constants, the scalar MCU
// decoder and its restart counting, the processor capability set and the choice of the MCU
// decoder when a picture is opened.
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

namespace {

using namespace jpgr_idct;

// Row results are taken as signed 10-bit numbers; the sample is that number + 128, clamped.
struct RangeLimit {
    uint8_t v[1024];
    constexpr RangeLimit() : v() {
        for (int i = 0; i < 1024; ++i) {
            const int s = (i < 512 ? i : i - 1024) + 128;
            v[i] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
    }
};
constexpr RangeLimit kRangeLimit;

// The butterfly of one column or row: inputs x[0..7] at `step` apart, outputs before rounding.
// T is int32_t for the columns (16-bit inputs cannot overflow it) and int64_t for the rows,
// whose inputs may exceed 16 bits on hostile data.
template <typename T, typename In>
inline void Butterfly(const In* x, int step, T out[8]) {
    const T x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step], x4 = x[4 * step], x5 = x[5 * step],
            x6 = x[6 * step], x7 = x[7 * step];
    T t0, t1, t2, t3;
    if (x2 == 0 && x6 == 0) {
        const T u = (x0 + x4) * c4, v = (x0 - x4) * c4;
        t0 = t3 = u;
        t1 = t2 = v;
    } else {
        const T u = (x0 + x4) * c4, v = (x0 - x4) * c4;
        const T w = x2 * c2 + x6 * c6, a = x2 * c6 - x6 * c2;
        t0 = u + w;
        t3 = u - w;
        t1 = v + a;
        t2 = v - a;
    }
    if (x1 == 0 && x3 == 0 && x5 == 0 && x7 == 0) {
        out[0] = out[7] = t0;
        out[1] = out[6] = t1;
        out[2] = out[5] = t2;
        out[3] = out[4] = t3;
        return;
    }
    const T f = x1 * c7 - x7 * c1, g = x1 * c1 + x7 * c7;
    const T l = x5 * c3 - x3 * c5, h = x5 * c5 + x3 * c3;
    const T e0 = f + l, fp = f - l, hp = g + h, gp = g - h;
    const T p = ((fp + gp + 2048) >> 12) * c4, q = ((gp - fp + 2048) >> 12) * c4;
    out[0] = t0 + hp;
    out[7] = t0 - hp;
    out[1] = t1 + p;
    out[6] = t1 - p;
    out[2] = t2 + q;
    out[5] = t2 - q;
    out[3] = t3 + e0;
    out[4] = t3 - e0;
}

}  // namespace

void jpgRIdct(int16_t* block) {
    int32_t ws[64];
    for (int col = 0; col < 8; ++col) {
        const int16_t* x = block + col;
        int32_t* w = ws + col;
        if ((x[8] | x[16] | x[24] | x[32] | x[40] | x[48] | x[56]) == 0) {
            const int32_t dc = (int32_t(x[0]) * c4 + 256) >> 9;
            for (int r = 0; r < 8; ++r) w[8 * r] = dc;
            continue;
        }
        int32_t out[8];
        Butterfly<int32_t>(x, 8, out);
        for (int r = 0; r < 8; ++r) w[8 * r] = (out[r] + 256) >> 9;
    }
    for (int row = 0; row < 8; ++row) {
        int64_t out[8];
        Butterfly<int64_t>(ws + 8 * row, 1, out);
        int16_t* s = block + 8 * row;
        for (int c = 0; c < 8; ++c) s[c] = kRangeLimit.v[((out[c] + 65536) >> 17) & 1023];
    }
}

// A block whose only nonzero coefficient is DC: every sample is the same.
void jpgRIdctDcOnly(int16_t* block) {
    const int32_t col = (int32_t(block[0]) * c4 + 256) >> 9;
    const int16_t s = kRangeLimit.v[((int64_t(col) * c4 + 65536) >> 17) & 1023];
    for (int i = 0; i < 64; ++i) block[i] = s;
}

void jpgRCountMcu(jpgRContext* ctx) {
    if (--ctx->mcusLeft <= 0) {
        ctx->endState = kMarkerEoi;
        return;
    }
    if (++ctx->restartCount == ctx->restartInterval) jpgRProcessMarkers(ctx);
}

uint32_t jpgRDecodeMcuScalar(jpgRContext* ctx) {
    int16_t* block = ctx->blocks;
    for (int c = 0; c < ctx->components; ++c) {
        jpgRComponent* comp = &ctx->comp[c];
        for (int b = 0; b < comp->blocks; ++b, block += 64) {
            std::memset(block, 0, 64 * sizeof(int16_t));
            int last = 0;
            const uint32_t st = jpgRDecodeBlock(&ctx->input, block, comp, &last);
            if (st != kJpgOk) return st;
            if (last == 0)
                jpgRIdctDcOnly(block);
            else
                jpgRIdct(block);
        }
    }
    jpgRCountMcu(ctx);
    return kJpgOk;
}

uint32_t jpgCpuFeatures() {
    static const uint32_t features = [] {
        uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("mmx")) f |= kJpgCpuMmx;
        if (__builtin_cpu_supports("sse")) f |= kJpgCpuSse;
        if (__builtin_cpu_supports("sse2")) f |= kJpgCpuSse2;
#endif
        return f;
    }();
    return features;
}

void jpgRChooseMcuDecoder(jpgRContext* ctx) {
    ctx->vector = !ctx->forceScalar && jpgRDecodeMcuSse2 && (jpgCpuFeatures() & kJpgCpuSse2);
    ctx->decodeMcu = ctx->vector ? jpgRDecodeMcuSse2 : jpgRDecodeMcuScalar;
}
