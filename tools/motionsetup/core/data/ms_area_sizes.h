// The size arithmetic of the tool data object: an area's size (changed reference blocks from
// which it detects) against its whole-frame size (the same size as if the area were the whole
// picture), the area's rectangle scaled to the received pictures, and its judge's threshold.
// 64-bit intermediates; results held to their ranges.
#pragma once

#include <cstdint>

#include "tools/motionsetup/core/measure/ms_area_data.h"

// The picture families: 640 x 480 (80 x 60 reference blocks) and 768 x 576 (96 x 72).
struct MS_PictureFamily {
    bool pal = false;  // the 768 x 576 family
    int32_t TotalBlocks() const { return pal ? 6912 : 4800; }
    int32_t DefaultWholeFrameSize() const { return pal ? 173 : 120; }
    int32_t ReferenceWidth() const { return pal ? 768 : 640; }
    int32_t ReferenceHeight() const { return pal ? 576 : 480; }
};

// The area's size for a whole-frame size n (the default without a valid rectangle).
int32_t MS_SizeFromWholeFrame(const CAreaData& area, int32_t n, MS_PictureFamily f);
// The whole-frame size of a size s (the default without a valid rectangle).
int32_t MS_WholeFrameFromSize(const CAreaData& area, int32_t s, MS_PictureFamily f);

struct MS_BlockRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The area's rectangle in blocks of pictures of width x height; false without a valid rectangle
// or picture size.
bool MS_ScaledAreaRect(const CAreaData& area, int32_t width, int32_t height, MS_PictureFamily f,
                       MS_BlockRect* out);
// The judge's threshold: the scaled rectangle's blocks x the whole-frame size / total, at least 1.
int32_t MS_JudgeThreshold(const MS_BlockRect& scaled, int32_t whole_frame_size, MS_PictureFamily f);
