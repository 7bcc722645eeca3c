// Device-independent bitmaps as bytes, and the owned global block.
#include "platform/dib/dib.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/endian/endian.h"

struct DibGlobalBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t locks = 0;
};

namespace platform::dib {

using platform::endian::load_le16;
using platform::endian::load_le32;
using platform::endian::store_le16;
using platform::endian::store_le32;

DibGlobal global_alloc(size_t size) {
    auto* block = static_cast<DibGlobalBlock*>(std::calloc(1, sizeof(DibGlobalBlock)));
    if (!block) return nullptr;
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
    if (!block || block->locks) return false;
    if (size == 0) {
        std::free(block->data);
        block->data = nullptr;
        block->size = 0;
        return true;
    }
    auto* data = static_cast<uint8_t*>(std::realloc(block->data, size));
    if (!data) return false;
    if (size > block->size) std::memset(data + block->size, 0, size - block->size);
    block->data = data;
    block->size = size;
    return true;
}

uint8_t* global_lock(DibGlobal block) {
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
    if (!p || n < 4) return false;
    InfoHeader h;
    h.size = load_le32(p);
    if (h.size == kCoreHeaderSize) {
        if (n < kCoreHeaderSize) return false;
        h.width = load_le16(p + 4);
        h.height = load_le16(p + 6);
        h.planes = load_le16(p + 8);
        h.bit_count = load_le16(p + 10);
        *out = h;
        return true;
    }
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
    if (width <= 0 || bit_count <= 0 || bit_count > 32 || width > (int64_t(1) << 31)) return 0;
    return size_t((width * bit_count + 31) / 32 * 4);
}

size_t color_table_bytes(const InfoHeader& h, uint32_t header_size) {
    if (header_size > 35 && h.clr_used != 0) return size_t(h.clr_used) * 4;
    // Bit-field masks follow a 40-byte header; later headers (52 bytes and more) hold them.
    if (h.bit_count == 16 || h.bit_count == 32) return h.compression != kBiRgb && header_size < 52 ? 12 : 0;
    if (h.bit_count == 24) return 0;
    if (h.bit_count > 8) return 0;
    return size_t(4) << h.bit_count;
}

void write_grey_palette(uint8_t* p) {
    for (int i = 0; i < 256; ++i) write_quad({uint8_t(i), uint8_t(i), uint8_t(i), 0}, p + 4 * i);
}

DibGlobal packed_alloc(const InfoHeader& h, const RgbQuad* palette, size_t palette_entries) {
    const size_t line = stride(h.width, h.bit_count);
    const int64_t lines = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
    if (line == 0 || palette_entries > 256) return nullptr;
    if (uint64_t(lines) > (std::numeric_limits<size_t>::max() / 2) / line) return nullptr;
    const size_t colors = palette_entries * 4;
    DibGlobal block = global_alloc(kInfoHeaderSize + colors + line * size_t(lines));
    if (!block) return nullptr;
    uint8_t* p = global_lock(block);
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
    v.color_bytes = v.header_size == kCoreHeaderSize
                        ? (v.header.bit_count <= 8 ? size_t(3) << v.header.bit_count : 0)
                        : color_table_bytes(v.header, v.header_size);
    if (v.color_bytes > n - v.header_size) return false;
    v.colors = p + v.header_size;
    v.bits = v.colors + v.color_bytes;
    v.bits_bytes = n - v.header_size - v.color_bytes;
    *out = v;
    return true;
}

}  // namespace platform::dib
