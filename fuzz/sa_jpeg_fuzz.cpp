// Fuzz target of the viewer's slate pictures (SaJpeg over libjpeg-turbo):
// the camera-segment patch and header read of SetData, the marker scan of
// ReadFrameSize and Decode, on arbitrary bytes. The first byte picks the
// target width (full, 320, 160, 60), whether 640 x 240 may be reduced, and
// whether ReadFrameSize or Decode runs first. Each call works on an
// exact-size copy, so that any read past the end is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nvr/viewer/foundation/slate/sa_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (8u << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    static const int32_t kTargets[4] = {-1, 320, 160, 60};
    const int32_t target = kTargets[mode & 3];
    const bool allow = (mode & 4) != 0;
    auto* bytes = new uint8_t[size ? size : 1];
    if (size) std::memcpy(bytes, data, size);
    SaJpeg picture;
    picture.SetData(bytes, int32_t(size), true);
    const bool decoded = (mode & 8) ? picture.ReadFrameSize(target, 0, allow) : picture.Decode(target, 0, allow);
    if (decoded) {
        const uint8_t* bits = nullptr;
        int32_t w = 0, h = 0;
        if (picture.GetDecodedImage(&bits, &w, &h) && w > 0 && h > 0) {
            volatile uint8_t last = bits[size_t((w * 3 + 3) / 4 * 4) * size_t(h - 1) + size_t(w) * 3 - 1];
            (void)last;
        }
    }
    (void)picture.ReadFrameSize(-1, 0, true);
    return 0;
}
