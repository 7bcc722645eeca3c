// Device-independent bitmaps as bytes, and the owned global block.
#include "platform/dib/dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/endian/endian.h"

// The handle points at this record and not at the bytes, so it stays valid when a resize moves
// them. An empty block has null data and size 0.
struct DibGlobalBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t locks = 0;
};

struct DibDeviceBitmap {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;  // top-down, width × 4 bytes a line
};

namespace platform::dib {

using platform::endian::load_le16;
using platform::endian::load_le32;
using platform::endian::store_le16;
using platform::endian::store_le32;

DibGlobal global_alloc(size_t size) {
    auto* block = static_cast<DibGlobalBlock*>(std::calloc(1, sizeof(DibGlobalBlock)));
    if (!block) return nullptr;
    // A size of 0 still yields a valid handle, just without a buffer; the record is released again
    // if the buffer cannot be had.
    if (size) {
        block->data = static_cast<uint8_t*>(std::calloc(size, 1));
        if (!block->data) {
            std::free(block);
            return nullptr;
        }
    }
    block->size = size;
    return block;
}

bool global_resize(DibGlobal block, size_t size) {
    // realloc may move the bytes, which would leave a pointer obtained from global_lock dangling.
    if (!block || block->locks) return false;
    // Handled apart because realloc with size 0 is no dependable way to free, and its null result
    // would read as a failure below.
    if (size == 0) {
        std::free(block->data);
        block->data = nullptr;
        block->size = 0;
        return true;
    }
    auto* data = static_cast<uint8_t*>(std::realloc(block->data, size));
    // A failed realloc leaves the old buffer allocated, and the fields have not been touched yet,
    // so the block is still whole.
    if (!data) return false;
    // Needs the old size, so it comes before the update: growing from 10 to 5000 clears bytes 10
    // to 4999.
    if (size > block->size) std::memset(data + block->size, 0, size - block->size);
    block->data = data;
    block->size = size;
    return true;
}

uint8_t* global_lock(DibGlobal block) {
    // An empty block gives null without counting a lock, so no unlock is owed for it.
    if (!block || !block->data) return nullptr;
    ++block->locks;
    return block->data;
}

bool global_unlock(DibGlobal block) {
    if (!block || block->locks == 0) return false;
    --block->locks;
    return true;
}

size_t global_size(DibGlobal block) {
    return block ? block->size : 0;
}

bool global_free(DibGlobal block) {
    if (!block) return false;
    std::free(block->data);
    std::free(block);
    return true;
}

bool read_info_header(const uint8_t* p, size_t n, InfoHeader* out) {
    // Four bytes are enough to learn the stated size, which decides how many more must be present.
    if (!p || n < 4) return false;
    InfoHeader h;
    h.size = load_le32(p);
    if (h.size == kCoreHeaderSize) {
        if (n < kCoreHeaderSize) return false;
        // Core dimensions are unsigned 16-bit values, so the height cannot come out negative.
        // Fields the core header lacks keep their defaults, among them compression kBiRgb.
        h.width = load_le16(p + 4);
        h.height = load_le16(p + 6);
        h.planes = load_le16(p + 8);
        h.bit_count = load_le16(p + 10);
        *out = h;
        return true;
    }
    // Sizes 13 to 39 fall out here. A longer header must be present in full, though the fields
    // read below lie in its first 40 bytes.
    if (h.size < kInfoHeaderSize || n < h.size) return false;
    h.width = int32_t(load_le32(p + 4));
    h.height = int32_t(load_le32(p + 8));
    h.planes = load_le16(p + 12);
    h.bit_count = load_le16(p + 14);
    h.compression = load_le32(p + 16);
    h.size_image = load_le32(p + 20);
    h.x_pels_per_meter = int32_t(load_le32(p + 24));
    h.y_pels_per_meter = int32_t(load_le32(p + 28));
    h.clr_used = load_le32(p + 32);
    h.clr_important = load_le32(p + 36);
    *out = h;
    return true;
}

void write_info_header(const InfoHeader& h, uint8_t* p) {
    // h.size is ignored: a header read from a longer form is written back as the plain 40-byte
    // one.
    store_le32(p, kInfoHeaderSize);
    store_le32(p + 4, uint32_t(h.width));
    store_le32(p + 8, uint32_t(h.height));
    store_le16(p + 12, h.planes);
    store_le16(p + 14, h.bit_count);
    store_le32(p + 16, h.compression);
    store_le32(p + 20, h.size_image);
    store_le32(p + 24, uint32_t(h.x_pels_per_meter));
    store_le32(p + 28, uint32_t(h.y_pels_per_meter));
    store_le32(p + 32, h.clr_used);
    store_le32(p + 36, h.clr_important);
}

size_t stride(int64_t width, int bit_count) {
    // With these limits the product below is at most 2^36, well inside 64 bits.
    if (width <= 0 || bit_count <= 0 || bit_count > 32 || width > (int64_t(1) << 31)) return 0;
    // Rounds the bits up to whole 32-bit words: 321 pixels of 24 bits are 7704 bits, hence 241
    // words or 964 bytes.
    return size_t((width * bit_count + 31) / 32 * 4);
}

size_t color_table_bytes(const InfoHeader& h, uint32_t header_size) {
    // clr_used occupies bytes 32 to 35, so a header must be longer than 35 bytes to have it. A
    // nonzero count wins at any depth: 24 bits with 2 colours still has 8 bytes of table.
    if (header_size > 35 && h.clr_used != 0) return size_t(h.clr_used) * 4;
    // Bit-field masks follow a 40-byte header; later headers (52 bytes and more) hold them.
    if (h.bit_count == 16 || h.bit_count == 32) return h.compression != kBiRgb && header_size < 52 ? 12 : 0;
    if (h.bit_count == 24) return 0;
    if (h.bit_count > 8) return 0;
    // Four bytes for each possible index: 8 at 1 bit, 64 at 4 bits, 1024 at 8 bits.
    return size_t(4) << h.bit_count;
}

void write_grey_palette(uint8_t* p) {
    for (int i = 0; i < 256; ++i) write_quad({uint8_t(i), uint8_t(i), uint8_t(i), 0}, p + 4 * i);
}

DibGlobal packed_alloc(const InfoHeader& h, const RgbQuad* palette, size_t palette_entries) {
    const size_t line = stride(h.width, h.bit_count);
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t lines = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
    if (line == 0 || palette_entries > 256) return nullptr;
    // Dividing avoids an overflowing product, and halving the maximum leaves room for the header
    // and up to 1024 palette bytes.
    if (uint64_t(lines) > (std::numeric_limits<size_t>::max() / 2) / line) return nullptr;
    const size_t colors = palette_entries * 4;
    DibGlobal block = global_alloc(kInfoHeaderSize + colors + line * size_t(lines));
    if (!block) return nullptr;
    uint8_t* p = global_lock(block);
    // The header goes in as given; palette_entries is not copied into clr_used. packed_view works
    // the table size out from the header, so the two must agree: 8 bits with clr_used 0 means 256
    // entries.
    write_info_header(h, p);
    if (palette)
        for (size_t i = 0; i < palette_entries; ++i) write_quad(palette[i], p + kInfoHeaderSize + 4 * i);
    global_unlock(block);
    return block;
}

bool packed_view(const uint8_t* p, size_t n, PackedView* out) {
    PackedView v;
    if (!read_info_header(p, n, &v.header)) return false;
    v.header_size = v.header.size;
    v.info = p;
    // Core headers are followed by 3-byte colours, so 8 bits take 768 bytes, not 1024.
    v.color_bytes = v.header_size == kCoreHeaderSize
                        ? (v.header.bit_count <= 8 ? size_t(3) << v.header.bit_count : 0)
                        : color_table_bytes(v.header, v.header_size);
    // read_info_header has made sure that n covers the header, so the subtraction cannot wrap.
    if (v.color_bytes > n - v.header_size) return false;
    v.colors = p + v.header_size;
    v.bits = v.colors + v.color_bytes;
    // Whatever remains, not a size computed from the header; a caller compares it with stride ×
    // lines before walking the bits. The view's pointers borrow from `p`.
    v.bits_bytes = n - v.header_size - v.color_bytes;
    *out = v;
    return true;
}

// ---- device bitmaps ------------------------------------------------------------------------

DibBitmap bitmap_create(DibDc dc, const InfoHeader& header, const void* init_bits,
                        const uint8_t* bitmap_info) {
    const int64_t lines = header.height < 0 ? -int64_t(header.height) : int64_t(header.height);
    // 2^29 pixels of 4 bytes are 2^31 bytes. The limit also keeps `lines` within the int32_t it is
    // stored in.
    if (header.width <= 0 || lines <= 0 || uint64_t(header.width) * uint64_t(lines) > (uint64_t(1) << 29))
        return nullptr;
    auto* b = static_cast<DibDeviceBitmap*>(std::calloc(1, sizeof(DibDeviceBitmap)));
    if (!b) return nullptr;
    const size_t n = size_t(header.width) * size_t(lines);
    b->pixels = static_cast<uint8_t*>(std::malloc(n * 4));
    if (!b->pixels) {
        std::free(b);
        return nullptr;
    }
    b->width = header.width;
    b->height = int32_t(lines);
    // malloc leaves the memory undefined, so every pixel is set to black with its fourth byte
    // 0xFF.
    for (size_t i = 0; i < n; ++i) store_le32(b->pixels + 4 * i, 0xFF000000u);
    // The count is ignored: a DIB in a format that bitmap_set_bits refuses leaves a black bitmap,
    // not a null one.
    if (init_bits && bitmap_info) bitmap_set_bits(dc, b, 0, uint32_t(lines), init_bits, bitmap_info);
    return b;
}

int32_t bitmap_set_bits(DibDc, DibBitmap b, uint32_t start_scan, uint32_t scans, const void* bits,
                        const uint8_t* bitmap_info) {
    if (!b || !bits || !bitmap_info || scans == 0) return 0;
    const uint32_t header_size = load_le32(bitmap_info);
    InfoHeader h;
    // No lengths are passed in, so the header's own size serves as the limit. The caller must
    // supply the full header, its colour table and `scans` lines of stride bytes.
    if (header_size < kInfoHeaderSize || !read_info_header(bitmap_info, header_size, &h)) return 0;
    if (h.height <= 0 || h.width <= 0 || h.compression != kBiRgb) return 0;
    if (h.bit_count != 8 && h.bit_count != 24 && h.bit_count != 32) return 0;
    const size_t line = stride(h.width, h.bit_count);
    const uint8_t* colors = bitmap_info + header_size;
    // With clr_used 2 the table has 2 entries, with 0 it has 256.
    const size_t entries = h.bit_count == 8 ? color_table_bytes(h, header_size) / 4 : 0;
    const int32_t width = std::min(h.width, b->width);
    const auto* src = static_cast<const uint8_t*>(bits);
    int32_t copied = 0;
    for (uint32_t i = 0; i < scans; ++i) {
        // Scan s of a bottom-up DIB of height H is its line H - 1 - s from the top.
        const int64_t row = int64_t(h.height) - 1 - (int64_t(start_scan) + i);
        if (row < 0 || row >= b->height) continue;
        // Counted by i and not by `copied`, so a dropped scan still uses up its line of the
        // source.
        const uint8_t* s = src + size_t(i) * line;
        uint8_t* d = b->pixels + size_t(row) * size_t(b->width) * 4;
        for (int32_t x = 0; x < width; ++x, d += 4) {
            if (h.bit_count == 8) {
                const size_t index = s[x];
                // An index past the table must not read beyond it; it becomes black.
                const uint8_t* q = index < entries ? colors + 4 * index : nullptr;
                d[0] = q ? q[0] : 0;
                d[1] = q ? q[1] : 0;
                d[2] = q ? q[2] : 0;
            } else {
                // Steps 3 or 4 bytes. The fourth byte of a 32-bit pixel is not taken over, since
                // d[3] is set to 0xFF below.
                const uint8_t* p = s + size_t(x) * (h.bit_count / 8);
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            }
            d[3] = 0xFF;
        }
        ++copied;
    }
    return copied;
}

bool bitmap_delete(DibBitmap b) {
    if (!b) return false;
    std::free(b->pixels);
    std::free(b);
    return true;
}

int32_t bitmap_width(DibBitmap b) {
    return b ? b->width : 0;
}

int32_t bitmap_height(DibBitmap b) {
    return b ? b->height : 0;
}

uint8_t* bitmap_pixels(DibBitmap b) {
    return b ? b->pixels : nullptr;
}

size_t bitmap_stride(DibBitmap b) {
    // Four-byte pixels already end on a 4-byte boundary, so lines need no padding.
    return b ? size_t(b->width) * 4 : 0;
}

}  // namespace platform::dib
