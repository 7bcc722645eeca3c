// Fuzz target of QVJPEG's decoder: prolog and output of arbitrary bytes. The first byte picks
// the scale (bits 0-1), raw output (bit 2), progressive display mode 1 (bit 3), partial mode
// (bit 4: the data arrives in two pieces, split where the second byte says) and lines asked for
// in one call or 8 at a time (bit 5). Pictures are capped at 1 Mpixel.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/lib/qvjpeg/qvjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0x7FFFFFFF) return 0;
    static const bool capped = (qvjpeg_set_pixel_cap(uint64_t(1) << 20), true);
    (void)capped;
    const uint8_t mode = data[0];
    const size_t split = size_t(data[1]) * (size - 2) / 256;
    data += 2;
    size -= 2;
    const int scale = mode & 3;
    const bool partial = mode & 16;
    JPEGINFO info{};
    info.flags = uint16_t(JPEG_MEMORY | (mode & 4 ? JPEG_RAW : 0) | (partial ? JPEG_PARTIAL : 0));
    info.buffer = const_cast<uint8_t*>(data);
    info.buffer_length = uint32_t(partial ? split : size);
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    if (!h) return 0;
    JPEGFRAMEHEADER frame;
    (void)jpegGetFrameHeader(h, &frame);
    int32_t width = 0, height = 0;
    (void)jpegDecodeGetImageSize(h, &width, &height, scale);
    if (height == 0) height = 64;  // the height comes with DNL
    if (mode & 8) (void)jpegDecodeSetProgressiveMode(h, 1);
    const int channels = mode & 4 ? info.components : (info.components >= 3 ? 3 : 1);
    const int sample_bytes = frame.sof_marker == 0xFFC3 && frame.p > 8 ? 2 : 1;
    const int bpp = (frame.sof_marker == 0xFFC3 ? info.components : channels) * sample_bytes;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(bpp));
    JPEGRECT rect{width, height, width * bpp, 8 * bpp, {0, 0}, pixels.data(), 0};
    const int step = mode & 32 ? 8 : height;
    for (int pass = 0; pass < (mode & 8 ? 12 : 1); ++pass) {
        for (int done = 0; done < height; done += step) {
            if (partial && done >= height / 2 && info.buffer_length == split) {
                (void)jpegDecodeSetPartialBitstream(h, data + split, uint32_t(size - split));
                info.buffer_length = 0;
            }
            rect.first_line = pixels.data() + size_t(done) * size_t(width) * size_t(bpp);
            rect.height = height - done < step ? height - done : step;
            if (jpegDecodeScaleOutputToRect(h, &rect, uint32_t(rect.height), scale) <= 0) break;
        }
        if (jpegDecodeQueryProgressiveComplete(h)) break;
    }
    (void)jpegDecodeEpilog(h);
    return 0;
}
