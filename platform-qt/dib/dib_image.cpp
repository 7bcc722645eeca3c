/*
 * Gives DIB pixels to Qt as RGB32 images. bitmap_image lays a QImage over the bitmap's own memory,
 * while packed_dib_image locks the block, checks its header, size and masks, and then converts it
 * line by line. convert_line relies on those checks and tests only palette indexes itself.
 */
#include "platform-qt/dib/dib_image.h"

#include "platform/endian/endian.h"

namespace platform::qt {

QImage bitmap_image(DibBitmap bitmap) {
    uint8_t* pixels = dib::bitmap_pixels(bitmap);
    if (!pixels) return {};
    return QImage(pixels, dib::bitmap_width(bitmap), dib::bitmap_height(bitmap), qsizetype(dib::bitmap_stride(bitmap)),
                  QImage::Format_RGB32);
}

namespace {

// One DIB line into RGB32 pixels.
void convert_line(const uint8_t* s, QRgb* d, int width, const dib::PackedView& v, uint32_t masks) {
    const int bits = v.header.bit_count;
    for (int x = 0; x < width; ++x) {
        switch (bits) {
            case 8: {
                const size_t i = s[x];
                // An index past the colour table gives black: with 6 entries (24 bytes), index 6
                // would need 28.
                if (4 * i + 4 > v.color_bytes) {
                    d[x] = qRgb(0, 0, 0);
                } else {
                    const uint8_t* q = v.colors + 4 * i;
                    d[x] = qRgb(q[2], q[1], q[0]);
                }
                break;
            }
            case 16: {
                const uint16_t p = endian::load_le16(s + 2 * x);
                // Each field widened to 8 bits by repeating its top bits.
                if (masks == 0xF800) {
                    // Repeating the top bits keeps full scale: 31 becomes 248 + 7 = 255, and 16
                    // becomes 128 + 4 = 132.
                    const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
                    d[x] = qRgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
                } else {
                    const int r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                    d[x] = qRgb(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
                }
                break;
            }
            default: {
                // Covers 24 and 32 bits, stored blue, green, red; a fourth byte is ignored.
                const uint8_t* p = s + size_t(x) * size_t(bits / 8);
                d[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    }
}

}  // namespace

QImage packed_dib_image(DibGlobal dib) {
    const uint8_t* p = dib::global_lock(dib);
    if (!p) return {};
    QImage out;
    dib::PackedView v;
    if (dib::packed_view(p, dib::global_size(dib), &v) && v.header_size >= dib::kInfoHeaderSize) {
        const dib::InfoHeader& h = v.header;
        // Widened first, because negating the lowest 32-bit height would overflow; the INT32_MAX
        // test then refuses it.
        const int64_t lines = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
        const size_t stride = dib::stride(h.width, h.bit_count);
        uint32_t red_mask = 0;
        // Dividing avoids an overflow in stride times lines. With a stride of 12, two lines need
        // 24 bytes; 23 / 12 is 1, so the block is refused.
        bool ok = h.width > 0 && lines > 0 && stride > 0 && v.bits_bytes / stride >= uint64_t(lines) &&
                  lines <= INT32_MAX;
        if (h.bit_count == 8) {
            ok = ok && h.compression == dib::kBiRgb;
        } else if (h.bit_count == 16 || h.bit_count == 32) {
            ok = ok && (h.compression == dib::kBiRgb || h.compression == dib::kBiBitfields);
            if (ok && h.compression == dib::kBiBitfields) {
                // The masks follow the header; those this reader knows are 5-6-5 for 16 bits and
                // 8-8-8 for 32 bits.
                red_mask = v.color_bytes >= 12 ? endian::load_le32(v.colors) : 0;
                // The red mask alone decides. Fewer than 12 mask bytes leave it 0, which matches
                // neither value.
                const uint32_t want = h.bit_count == 16 ? 0xF800 : 0xFF0000;
                ok = red_mask == want;
            }
        } else {
            ok = ok && h.bit_count == 24 && h.compression == dib::kBiRgb;
        }
        if (ok) out = QImage(h.width, int(lines), QImage::Format_RGB32);
        // If the image could not be allocated, the loop is skipped and the null image is returned.
        for (int64_t y = 0; ok && !out.isNull() && y < lines; ++y) {
            // Bottom-up unless the height is negative.
            const int64_t src = h.height > 0 ? lines - 1 - y : y;
            convert_line(v.bits + size_t(src) * stride, reinterpret_cast<QRgb*>(out.scanLine(int(y))), h.width, v,
                         red_mask);
        }
    }
    // Reached on success and refusal alike; the result has its own pixels and outlives the lock.
    dib::global_unlock(dib);
    return out;
}

}  // namespace platform::qt
