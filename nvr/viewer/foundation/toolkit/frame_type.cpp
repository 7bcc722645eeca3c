// The frame-type test.
#include "nvr/viewer/foundation/toolkit/frame_type.h"

int nvr_GetFrameType(const uint8_t* data, size_t length, bool complete) {
    if (!data || length < 4) return NVR_FRAME_UNKNOWN;
    bool jpegStart = data[0] == 0xFF && data[1] == 0xD8;
    if (complete) {
        // A recorded frame comes as the recording stored it: its end marker is
        // followed by 0xFF fill bytes (up to a multiple of 16 bytes).
        size_t end = length;
        while (end > 4 && data[end - 1] == 0xFF) --end;
        if (jpegStart && data[end - 2] == 0xFF && data[end - 1] == 0xD9) return NVR_FRAME_JPEG;
        return length == 4 ? NVR_FRAME_FOUR_BYTES : NVR_FRAME_NOT_WHOLE_JPEG;
    }
    if (jpegStart) return NVR_FRAME_JPEG;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
        if (data[3] == 0xB0) return NVR_FRAME_MPEG4_SEQUENCE;
        if (data[3] == 0xB3 || data[3] == 0xB6) return NVR_FRAME_MPEG4_PICTURE;
    }
    return NVR_FRAME_UNKNOWN;
}
