// Device-independent bitmaps as bytes: the 40-byte BITMAPINFOHEADER read and written field by
// field, colour tables, packed DIBs (header, colour table, bits in one block) and the owned
// global block that stands in for movable global memory. The block is the one buffer the
// libraries hand to callers (packed DIBs, encoded pictures, coefficient blocks); whoever holds
// its handle frees it with dib_global_free. The device bitmap stands in for a bitmap of the
// display: 32-bit blue-green-red-X pixels, top-down, filled from DIB lines.
#pragma once

#include <cstddef>
#include <cstdint>

// The global block: a handle to an owned byte buffer, locked for access. Plain C types, so that
// the libraries' C interfaces can carry it.
struct DibGlobalBlock;
typedef DibGlobalBlock* DibGlobal;

// The device bitmap and the device context its functions accept (and ignore): what the
// libraries' C interfaces hand out where a bitmap of the display is meant.
struct DibDeviceBitmap;
typedef DibDeviceBitmap* DibBitmap;
struct DibDeviceContext;
typedef DibDeviceContext* DibDc;

namespace platform::dib {

// Allocates a block of `size` bytes (zeroed); nullptr when the memory cannot be had.
[[nodiscard]] DibGlobal global_alloc(size_t size);
// Resizes an unlocked block, keeping its bytes (new bytes zeroed); false leaves it unchanged.
[[nodiscard]] bool global_resize(DibGlobal block, size_t size);
// The block's bytes (nullptr for a null handle or an empty block). Locks nest; each lock wants
// an unlock, and a locked block keeps its address.
uint8_t* global_lock(DibGlobal block);
// Ends one lock; false when the block was not locked.
bool global_unlock(DibGlobal block);
size_t global_size(DibGlobal block);
// Frees the block, locked or not; false for a null handle.
bool global_free(DibGlobal block);

inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint32_t kCoreHeaderSize = 12;

// BITMAPINFOHEADER compression values.
inline constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

struct InfoHeader {
    uint32_t size = kInfoHeaderSize;
    int32_t width = 0;
    int32_t height = 0;  // positive: bottom-up lines
    uint16_t planes = 1;
    uint16_t bit_count = 0;
    uint32_t compression = kBiRgb;
    uint32_t size_image = 0;
    int32_t x_pels_per_meter = 0;
    int32_t y_pels_per_meter = 0;
    uint32_t clr_used = 0;
    uint32_t clr_important = 0;
};

// Reads the header at `p` (`n` bytes available). A 12-byte core header fills size, width,
// height, planes and bit count; a header of 40 bytes or more fills every field. False when the
// bytes are too few for the size the header states, or the size is neither 12 nor at least 40.
[[nodiscard]] bool read_info_header(const uint8_t* p, size_t n, InfoHeader* out);
// Writes the 40 bytes of the header (size written as 40).
void write_info_header(const InfoHeader& h, uint8_t* p);

// Bytes of one line of bits: width × bit count rounded up to 4 bytes; 0 for impossible values.
size_t stride(int64_t width, int bit_count);

// Bytes of the colour table (or the three bit-field masks) that follow a header of
// `header_size` bytes: clr_used × 4 when the header has the field and it is not 0; 12 for 16
// and 32 bits with a compression other than BI_RGB; none for 16, 24 and 32 bits otherwise;
// 4 × 2^bit_count for palette formats.
size_t color_table_bytes(const InfoHeader& h, uint32_t header_size);

struct RgbQuad {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
inline RgbQuad read_quad(const uint8_t* p) {
    return {p[0], p[1], p[2], p[3]};
}
inline void write_quad(const RgbQuad& q, uint8_t* p) {
    p[0] = q.blue;
    p[1] = q.green;
    p[2] = q.red;
    p[3] = q.reserved;
}
// Writes a 256-entry grey palette (i, i, i, 0).
void write_grey_palette(uint8_t* p);

// A packed DIB in a new global block: the header (its size field 40), `palette_entries` quads
// of `palette` (or zeros when palette is null) and zeroed bits of stride(width, bit count) ×
// |height| bytes. nullptr when the sizes are impossible or the memory cannot be had.
[[nodiscard]] DibGlobal packed_alloc(const InfoHeader& h, const RgbQuad* palette, size_t palette_entries);

// A packed DIB's parts inside locked bytes.
struct PackedView {
    InfoHeader header;
    uint32_t header_size = 0;
    const uint8_t* info = nullptr;  // the header bytes (what BITMAPINFO points at)
    const uint8_t* colors = nullptr;
    size_t color_bytes = 0;
    const uint8_t* bits = nullptr;
    size_t bits_bytes = 0;  // what the block holds after the colour table
};
// Splits a packed DIB; false when the header does not read or the block ends inside the
// header or colour table.
[[nodiscard]] bool packed_view(const uint8_t* p, size_t n, PackedView* out);

// ---- device bitmaps ------------------------------------------------------------------------

// A device bitmap of the header's width × |height| (CreateDIBitmap): black, or, with
// `init_bits`, filled from the DIB lines that `bitmap_info` describes (as bitmap_set_bits does
// with all of them). nullptr for sizes of 0 or beyond 2^31 bytes, or when memory is short.
[[nodiscard]] DibBitmap bitmap_create(DibDc dc, const InfoHeader& header, const void* init_bits = nullptr,
                                      const uint8_t* bitmap_info = nullptr);
// Copies `scans` bottom-up DIB lines (SetDIBits) into the bitmap: `bitmap_info` is the DIB's
// BITMAPINFO as bytes (a header of 40 bytes or more, then its colour table), `bits` starts with
// scan line `start_scan`, counted from the bottom of the DIB's height. Lines are placed as the
// DIB's height places them, at min(DIB width, bitmap width) pixels; lines outside the bitmap
// are dropped. 8-bit (palette), 24-bit and 32-bit BI_RGB bottom-up DIBs; anything else gives 0.
// The result is the number of lines copied.
int32_t bitmap_set_bits(DibDc dc, DibBitmap bitmap, uint32_t start_scan, uint32_t scans, const void* bits,
                        const uint8_t* bitmap_info);
// Frees the bitmap; false for a null handle.
bool bitmap_delete(DibBitmap bitmap);
int32_t bitmap_width(DibBitmap bitmap);
int32_t bitmap_height(DibBitmap bitmap);
// The pixels: top-down lines of width × 4 bytes (blue, green, red, 0xFF).
uint8_t* bitmap_pixels(DibBitmap bitmap);
size_t bitmap_stride(DibBitmap bitmap);

}  // namespace platform::dib
