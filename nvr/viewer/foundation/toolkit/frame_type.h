// What a frame buffer holds: a JPEG image or MPEG-4 Visual data. A pure
// function, called from the UI thread and from decoder threads.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int NVR_FRAME_UNKNOWN = 0;
inline constexpr int NVR_FRAME_JPEG = 1;            // FF D8 (with `complete`: ... FF D9 as well, FF fill after it)
inline constexpr int NVR_FRAME_MPEG4_SEQUENCE = 2;  // 00 00 01 B0: visual object sequence header
inline constexpr int NVR_FRAME_MPEG4_PICTURE = 3;   // 00 00 01 B3 (group of VOPs) or B6 (VOP)
inline constexpr int NVR_FRAME_NOT_WHOLE_JPEG = 4;  // `complete` set, not FF D8 ... FF D9
inline constexpr int NVR_FRAME_FOUR_BYTES = 5;      // `complete` set, 4 bytes that are no JPEG

// Below 4 bytes: unknown. With `complete` the buffer is taken as one whole
// frame: a JPEG from its start to its end marker, which 0xFF fill bytes may
// follow (a recorded frame as the access engine sends it), else 4 (5 for 4
// bytes). Without it only the start is looked at.
int nvr_GetFrameType(const uint8_t* data, size_t length, bool complete);
