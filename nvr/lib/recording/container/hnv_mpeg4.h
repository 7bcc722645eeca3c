// MPEG-4 samples of exported movies: the first frame of a track carries the
// decoder configuration (the VOL header) in front of its first GOV or VOP;
// it is split off, the picture size read from it, the track's sample
// description configured once, and every frame (after the configuration)
// added as one sample. Every scan and bit read stays inside the given bytes.
#pragma once

#include <cstdint>

#include "hnv_container.h"

struct hnv_picture_size {
    uint32_t width = 640;
    uint32_t height = 480;
    bool operator==(const hnv_picture_size&) const = default;
};

// Offset of the first GOV (00 00 01 B3) or VOP (00 00 01 B6) start code, or -1.
int64_t hnv_mpeg4_first_picture(const uint8_t* data, uint32_t length);

// The size of the last rectangular video object layer in the bytes;
// 640 x 480 when there is none or its width or height is 0.
hnv_picture_size hnv_mpeg4_picture_size(const uint8_t* data, uint32_t length);

// One buffer as a sample through hnv_add_sample_multibuf.
[[nodiscard]] hnvsample* hnv_add_sample_single(hnvidx* idx, hnvtrack* track, uint64_t time_ms,
                                               const uint8_t* data, uint32_t length, uint32_t* err = nullptr);

// Adds one MPEG-4 frame. On a track without a configured size the bytes
// before the first GOV or VOP configure it; a first frame with neither
// configures nothing and adds nothing (null, HNV_E_SAMPLE_POINTER).
[[nodiscard]] hnvsample* hnv_add_sample_mpeg4(hnvidx* idx, hnvtrack* track, uint64_t time_ms,
                                              const uint8_t* data, uint32_t length, uint32_t* err = nullptr);
