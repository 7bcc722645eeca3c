// Fuzz target of TalJPEG4, the audio control's JPEG reader: open, header query and decode of
// arbitrary bytes. The first byte picks the open flags (EOI check waived, scalar form), the bit
// count (24, 8 or 16) and whether lines are asked for in one call or 16 at a time; the rest is
// the picture. Pictures above 1 Mpixel are only opened and queried.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nvr/soundport/taljpeg4/taljpeg4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x7FFFFFFF) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const uint32_t flags = (mode & 1 ? kJpgROpenNoEoiCheck : 0) | (mode & 2 ? kJpgROpenScalar : 0);
    jpgRHandle h = nullptr;
    if (jpgROpenMemory(data, int32_t(size), flags, &h) != kJpgOk) return 0;
    static const uint16_t kBits[4] = {24, 24, 8, 16};
    jpgBitmapInfo info{};
    info.header.bitCount = kBits[(mode >> 2) & 3];
    (void)jpgRDecode(h, 0, nullptr, &info);
    const int64_t width = info.header.width, height = info.header.height;
    if (width > 0 && height > 0 && width * height <= (int64_t(1) << 20)) {
        info.header.bitCount = kBits[(mode >> 2) & 3];
        const int64_t stride = (info.header.bitCount / 8 * width + 3) & ~int64_t(3);
        std::vector<uint8_t> pixels(size_t(stride * height));
        const int32_t step = mode & 16 ? 16 : int32_t(height);
        for (int32_t done = 0; done < height; done += step) {
            const int32_t n = height - done < step ? int32_t(height - done) : step;
            if (jpgRDecode(h, n, pixels.data() + (height - done - n) * stride, &info) != kJpgOk) break;
        }
    }
    (void)jpgRClose(h);
    return 0;
}
