// Fuzz target of a video tile's JPEG frame buffer (nvr_JpegFrameBuffer): Decode with its size
// limit, the reduction for the tile's width, the repair retry (a comment running past the end,
// the frame size from SOF0) and the backlight filter; then Draw, which decodes again and
// compensates when the level changed, and Clear. The first byte picks the tile's width (full,
// 0, 320, 160, 80, 64), whether 640 x 240 may be reduced, whether the frame is compensated at
// decode, and whether the draw asks for another level. The frame buffer copies the bytes, so
// the input's own bounds are the ones checked.
#include <cstddef>
#include <cstdint>

#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (8u << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    static const int32_t kTargets[8] = {-1, 0, 320, 160, 80, 64, 320, 160};
    const int32_t target = kTargets[mode & 7];
    const bool full_size = (mode & 8) != 0;
    const bool compensate = (mode & 16) != 0;
    const bool other_level = (mode & 32) != 0;
    const CQVBLCLevel low{1, 1300, 1100, 1, 2, 0, 0};
    const CQVBLCLevel high{1, 2200, 1600, 1, 2, 0, 0};

    nvr_JpegFrameBuffer frames;
    const bool stored =
        frames.Decode(data, size, target, target * 3 / 4, compensate ? &low : nullptr, compensate ? 1 : 0, full_size);
    RecordingDc dc;
    dc.SetRecording(false);
    frames.Draw(dc, 0, 0, 320, 240, other_level ? &high : nullptr, other_level ? 2 : (compensate ? 1 : 0));
    if (stored != frames.HasPicture()) __builtin_trap();
    frames.Draw(dc, 0, 0, frames.GetPictureWidth(), 240, nullptr, 0);
    frames.Clear();
    return 0;
}
