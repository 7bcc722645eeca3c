// VideoFormat: stride and size rules per format code, field-by-field little-endian I/O.
#include "nvr/lib/framedecoder/core/video_format.h"

#include "platform/endian/endian.h"

namespace framedecoder {

using namespace platform::endian;

// Keeps stride and size in step with a picture's code and dimensions, and converts the record to
// and from its 36-byte little-endian form. Both setters end in Recompute, so they can be called in
// either order, whereas Load takes stride and size from the bytes without recomputing them.
void VideoFormat::SetCode(uint32_t c) {
    code = c;
    Recompute();
}

void VideoFormat::SetDimensions(uint16_t w, uint16_t h) {
    width = w;
    height = h;
    Recompute();
}

void VideoFormat::Recompute() {
    const uint32_t w = width, h = height;
    switch (code) {
        case 0:
            stride = 0;
            size = 0;
            break;
        case 83:
        case 339:
            stride = (w + 15) & ~15u;
            // Rows are padded to 16 as well, and the two chroma planes add half the luma size:
            // 100x50 gives stride 112, 64 rows and 112 * 64 * 3 / 2 = 10752 bytes.
            size = stride * 16 * ((h + 15) / 16) * 3 / 2;
            break;
        case 530:
            stride = 3 * w / 2;
            size = stride * h;
            break;
        case 20:
        case 276:
        case 532:
            stride = 2 * w;
            size = stride * h;
            break;
        case 1045:
            stride = 3 * w;
            size = stride * h;
            break;
        case 2304:
            // Rounds the row up to a multiple of 4 bytes: 5 pixels take 15 bytes and get a stride
            // of 16.
            stride = (3 * w + 3) & ~3u;
            size = stride * h;
            break;
        case 10496:
        case 18688:
            stride = (2 * w + 3) & ~3u;
            size = stride * h;
            break;
        case 26880:
            stride = (4 * w + 3) & ~3u;
            size = stride * h;
            break;
        default:
            break;
    }
}

// Writes field by field, so the layout depends on neither struct padding nor the byte order of the
// host.
void VideoFormat::Store(std::span<uint8_t, kSize> out) const {
    uint8_t* p = out.data();
    for (int i = 0; i < 4; ++i) p[i] = tag[i];
    store_le32(p + 4, code);
    store_le16(p + 8, width);
    store_le16(p + 10, height);
    store_le32(p + 12, stride);
    store_le32(p + 16, reserved1);
    store_le32(p + 20, size);
    store_le32(p + 24, rate);
    store_le32(p + 28, reserved2);
    store_le32(p + 32, reserved3);
}

// Leaves out untouched when the input is too short. The tag is copied, not compared.
bool VideoFormat::Load(std::span<const uint8_t> in, VideoFormat& out) {
    if (in.size() < kSize) return false;
    const uint8_t* p = in.data();
    for (int i = 0; i < 4; ++i) out.tag[i] = p[i];
    out.code = load_le32(p + 4);
    out.width = load_le16(p + 8);
    out.height = load_le16(p + 10);
    out.stride = load_le32(p + 12);
    out.reserved1 = load_le32(p + 16);
    out.size = load_le32(p + 20);
    out.rate = load_le32(p + 24);
    out.reserved2 = load_le32(p + 28);
    out.reserved3 = load_le32(p + 32);
    return true;
}

}  // namespace framedecoder
