// The data object's size arithmetic.
#include "tools/motionsetup/core/data/ms_area_sizes.h"

#include <algorithm>

#include "tools/motionsetup/core/measure/ms_area_meter.h"

namespace {

// The rectangle's blocks; sides of up to 2^32 each give a product beyond 64 bits, held to it.
int64_t blocks_of(const CAreaData& a) {
    const __int128 v = __int128(int64_t(a.right) - a.left) * (int64_t(a.bottom) - a.top);
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

}  // namespace

// Scales by the area's share of the picture. In the 640 x 480 family, an area of 40 x 30 blocks
// holds 1200 of 4800, so n = 120 gives 30; MS_WholeFrameFromSize turns 30 back into 120.
int32_t MS_SizeFromWholeFrame(const CAreaData& area, int32_t n, MS_PictureFamily f) {
    if (!area.IsRectValid()) return f.DefaultWholeFrameSize();
    return std::clamp(MS_ScaleRounded(blocks_of(area), n, f.TotalBlocks()), 0, f.TotalBlocks());
}

int32_t MS_WholeFrameFromSize(const CAreaData& area, int32_t s, MS_PictureFamily f) {
    if (!area.IsRectValid()) return f.DefaultWholeFrameSize();
    return std::clamp(MS_ScaleRounded(f.TotalBlocks(), s, blocks_of(area)), 0, f.TotalBlocks());
}

bool MS_ScaledAreaRect(const CAreaData& area, int32_t width, int32_t height, MS_PictureFamily f,
                       MS_BlockRect* out) {
    if (!area.IsRectValid() || width <= 0 || height <= 0) return false;
    // Each edge is scaled by itself and truncated toward zero: left 5 at width 320 against 640
    // gives 2. The 64-bit product of two 32-bit values cannot overflow.
    const auto scale = [](int32_t v, int32_t size, int32_t reference) {
        return int32_t(std::clamp<int64_t>(int64_t(v) * size / reference, INT32_MIN, INT32_MAX));
    };
    out->left = scale(area.left, width, f.ReferenceWidth());
    out->right = scale(area.right, width, f.ReferenceWidth());
    out->top = scale(area.top, height, f.ReferenceHeight());
    out->bottom = scale(area.bottom, height, f.ReferenceHeight());
    return true;
}

// The total stays that of the reference picture, so the threshold grows with the received one: the
// full 80 x 60 blocks of a 640 x 480 picture at size 120 give 120, and 160 x 120 blocks give 480.
// An empty rectangle gives 1.
int32_t MS_JudgeThreshold(const MS_BlockRect& r, int32_t whole_frame_size, MS_PictureFamily f) {
    __int128 blocks = __int128(int64_t(r.right) - r.left) * (int64_t(r.bottom) - r.top);
    if (blocks < 0) blocks = -blocks;
    const __int128 t = blocks * whole_frame_size / f.TotalBlocks();
    if (t < 1) return 1;
    return t > INT32_MAX ? INT32_MAX : int32_t(t);
}
