// Fuzz target of QVJPEG's bitmap inputs: arbitrary bytes as a packed DIB (header, colour table
// or masks, bits or RLE data) encoded by a colour (first byte even) or grey encoder of the
// bitmap's own size. Bitmaps are capped at 256 x 256.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dib/dib.h"
#include "tools/lib/qvjpeg/qvjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + 40 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    platform::dib::InfoHeader header;
    if (!platform::dib::read_info_header(data, size, &header)) return 0;
    const int64_t height = header.height < 0 ? -int64_t(header.height) : header.height;
    if (header.width <= 0 || header.width > 256 || height <= 0 || height > 256) return 0;
    DibGlobal dib = platform::dib::global_alloc(size);
    if (!dib) return 0;
    std::memcpy(platform::dib::global_lock(dib), data, size);
    platform::dib::global_unlock(dib);
    JPEGINFO info{};
    info.width = uint16_t(header.width);
    info.height = uint16_t(height);
    info.components = mode & 1 ? 1 : 3;
    info.sampling = mode & 1 ? 0x11 : (mode & 2 ? 0x221111 : 0x111111);
    info.quality = uint16_t(1 + mode % 100);
    info.flags = JPEG_MEMORY;
    HJPEG h = jpegEncodeProlog(nullptr, &info);
    if (h) {
        (void)jpegEncodeFromWinDIB(h, dib);
        if (jpegEncodeEpilog(h) == 0) platform::dib::global_free(static_cast<DibGlobal>(info.buffer));
    }
    platform::dib::global_free(dib);
    return 0;
}
