// Bitmap headers, colour tables, packed DIBs and the global block.
#include "platform/dib/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dib = platform::dib;

namespace {

// A BITMAPINFOHEADER laid out by hand from the format's description: little-endian fields
// at offsets 0, 4, 8, 12, 14, 16, 20, 24, 28, 32, 36.
const uint8_t kHeader[40] = {40, 0, 0, 0, 0x41, 0x01, 0, 0, 0xF0, 0xFE, 0xFF, 0xFF, 1, 0, 24, 0, 0, 0, 0, 0,
                             0,  0, 0, 0, 0x13, 0x0B, 0, 0, 0x14, 0x0B, 0,    0,    7, 0, 0,  0, 3, 0, 0, 0};

TEST(InfoHeader, FieldsReadAndWrittenAtTheirOffsets) {
    dib::InfoHeader h;
    ASSERT_TRUE(dib::read_info_header(kHeader, sizeof kHeader, &h));
    EXPECT_EQ(h.size, 40u);
    // Bytes 0x41 0x01 are 0x0141, or 321; the height bytes form 0xFFFFFEF0, which is -272 once
    // taken as signed.
    EXPECT_EQ(h.width, 321);
    EXPECT_EQ(h.height, -272);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bit_count, 24);
    EXPECT_EQ(h.compression, dib::kBiRgb);
    EXPECT_EQ(h.x_pels_per_meter, 2835);
    EXPECT_EQ(h.y_pels_per_meter, 2836);
    EXPECT_EQ(h.clr_used, 7u);
    EXPECT_EQ(h.clr_important, 3u);
    // Left uninitialised on purpose of the comparison: a match needs all 40 bytes to have been
    // written.
    uint8_t out[40];
    dib::write_info_header(h, out);
    EXPECT_EQ(0, std::memcmp(out, kHeader, 40));
}

TEST(InfoHeader, ShortOrOddHeadersAreRefused) {
    dib::InfoHeader h;
    // The header states 40 bytes, so 39 are one too few.
    EXPECT_FALSE(dib::read_info_header(kHeader, 39, &h));
    uint8_t odd[40];
    std::memcpy(odd, kHeader, 40);
    // A stated size of 20 lies between the two accepted forms and is refused although 40 bytes are
    // present.
    odd[0] = 20;
    EXPECT_FALSE(dib::read_info_header(odd, 40, &h));
    // The 12-byte form: 16-bit width, height, planes and bit count at offsets 4, 6, 8 and 10.
    const uint8_t core[12] = {12, 0, 0, 0, 16, 0, 8, 0, 1, 0, 8, 0};
    ASSERT_TRUE(dib::read_info_header(core, 12, &h));
    EXPECT_EQ(h.size, 12u);
    EXPECT_EQ(h.width, 16);
    EXPECT_EQ(h.height, 8);
    EXPECT_EQ(h.bit_count, 8);
}

TEST(Dib, StrideAndColourTableRules) {
    // The rows sit around the rounding boundary: 33 pixels of 1 bit need a second 32-bit word, so
    // 8 bytes, and 9 pixels of 4 bits are 36 bits, again 8. Width 0 gives 0.
    struct Case {
        int bits;
        int width;
        size_t stride;
    } strides[] = {{1, 1, 4},  {1, 33, 8},     {4, 9, 8},   {8, 5, 8},
                   {16, 3, 8}, {24, 321, 964}, {32, 3, 12}, {24, 0, 0}};
    for (const Case& c : strides)
        EXPECT_EQ(dib::stride(c.width, c.bits), c.stride) << c.bits << " " << c.width;

    // Bit-field rows differ in header size: after 40 bytes the three masks add 12, while a
    // 124-byte header contains them and adds 0. The 8-bit row with 16 colours shows clr_used
    // overriding the full 1024 bytes.
    struct Table {
        uint16_t bits;
        uint32_t compression, clr_used, header_size;
        size_t bytes;
    } tables[] = {{8, dib::kBiRgb, 0, 40, 1024},      {8, dib::kBiRle8, 16, 40, 64},
                  {4, dib::kBiRle4, 0, 40, 64},       {1, dib::kBiRgb, 0, 40, 8},
                  {16, dib::kBiRgb, 0, 40, 0},        {16, dib::kBiBitfields, 0, 40, 12},
                  {32, dib::kBiBitfields, 0, 40, 12}, {16, dib::kBiBitfields, 0, 124, 0},
                  {24, dib::kBiRgb, 0, 40, 0},        {24, dib::kBiRgb, 2, 40, 8}};
    for (const Table& t : tables) {
        dib::InfoHeader h;
        h.bit_count = t.bits;
        h.compression = t.compression;
        h.clr_used = t.clr_used;
        EXPECT_EQ(dib::color_table_bytes(h, t.header_size), t.bytes) << t.bits << " " << t.compression;
    }
}

TEST(GlobalBlock, LockResizeAndFree) {
    DibGlobal g = dib::global_alloc(10);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(dib::global_size(g), 10u);
    uint8_t* p = dib::global_lock(g);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
    p[9] = 0xAB;
    EXPECT_FALSE(dib::global_resize(g, 20)) << "a locked block keeps its address";
    EXPECT_TRUE(dib::global_unlock(g));
    // The one lock has already been released, so a second unlock has nothing to end.
    EXPECT_FALSE(dib::global_unlock(g));
    ASSERT_TRUE(dib::global_resize(g, 5000));
    // Locked afresh because growing may have moved the bytes; the old pointer must not be used
    // after the resize.
    p = dib::global_lock(g);
    EXPECT_EQ(p[9], 0xAB);
    EXPECT_EQ(p[4999], 0);
    dib::global_unlock(g);
    EXPECT_TRUE(dib::global_free(g));
    EXPECT_FALSE(dib::global_free(nullptr));
    EXPECT_EQ(dib::global_lock(nullptr), nullptr);
}

TEST(PackedDib, LayoutOfHeaderPaletteAndBits) {
    dib::InfoHeader h;
    h.width = 5;
    h.height = 3;
    h.bit_count = 8;
    // clr_used stays 0 in the header, which for 8 bits stands for the full 256 entries supplied
    // here.
    std::vector<dib::RgbQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    DibGlobal g = dib::packed_alloc(h, grey.data(), grey.size());
    ASSERT_NE(g, nullptr);
    // Five 8-bit pixels pad to a line of 8 bytes, so the three lines add 24 to the 40 of the
    // header and the 1024 of the palette.
    EXPECT_EQ(dib::global_size(g), 40u + 1024u + 8u * 3u);
    const uint8_t* p = dib::global_lock(g);
    dib::PackedView v;
    ASSERT_TRUE(dib::packed_view(p, dib::global_size(g), &v));
    EXPECT_EQ(v.header.width, 5);
    EXPECT_EQ(v.color_bytes, 1024u);
    EXPECT_EQ(v.bits - p, 1064);
    EXPECT_EQ(v.bits_bytes, 24u);
    // Entry 200 of the grey ramp has 200 in its colour bytes, which shows that the table starts
    // right after the header.
    EXPECT_EQ(dib::read_quad(v.colors + 4 * 200).green, 200);
    // Of 500 bytes, 460 remain after the header, fewer than the 1024 the table needs.
    EXPECT_FALSE(dib::packed_view(p, 500, &v)) << "the block ends inside the colour table";
    dib::global_unlock(g);
    dib::global_free(g);
}

// A BITMAPINFO as bytes: the header, then `palette` quads.
std::vector<uint8_t> bitmap_info(int32_t width, int32_t height, uint16_t bits,
                                 std::vector<dib::RgbQuad> palette = {}, uint32_t compression = dib::kBiRgb) {
    dib::InfoHeader h;
    h.width = width;
    h.height = height;
    h.bit_count = bits;
    h.compression = compression;
    // An empty palette writes 0, which for 8 bits would announce 256 entries that are not in the
    // vector; the 8-bit callers therefore pass a palette.
    h.clr_used = uint32_t(palette.size());
    std::vector<uint8_t> out(40 + 4 * palette.size());
    dib::write_info_header(h, out.data());
    for (size_t i = 0; i < palette.size(); ++i) dib::write_quad(palette[i], out.data() + 40 + 4 * i);
    return out;
}

// The pixel at (x, y) from the top, as 0xXXRRGGBB.
uint32_t pixel(DibBitmap b, int x, int y) {
    // No range check: x and y must lie inside the bitmap. Rows count from the top, as the pixels
    // are stored.
    const uint8_t* p = dib::bitmap_pixels(b) + size_t(y) * dib::bitmap_stride(b) + size_t(x) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Bottom-up lines land where the DIB's height puts them, whatever chunk they come in; palette
// indexes beyond the table give black, and lines beyond the bitmap are dropped.
TEST(DeviceBitmap, SetBitsPlacesBottomUpLinesAndConverts) {
    dib::InfoHeader h;
    h.width = 3;
    h.height = 4;
    DibBitmap b = dib::bitmap_create(nullptr, h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dib::bitmap_width(b), 3);
    EXPECT_EQ(dib::bitmap_height(b), 4);
    EXPECT_EQ(dib::bitmap_stride(b), 12u);
    EXPECT_EQ(pixel(b, 2, 3), 0xFF000000u) << "a new bitmap is black";

    // 8 bits, 2 palette entries: lines of 4 bytes; scans 0 and 1 are the bottom two lines.
    const auto pal = bitmap_info(3, 4, 8, {{0x10, 0x20, 0x30, 0}, {0x40, 0x50, 0x60, 0}});
    // 0xEE fills the padding byte of both lines. Index 7 has no palette entry.
    const uint8_t lines8[8] = {0, 1, 7, 0xEE, 1, 0, 1, 0xEE};
    EXPECT_EQ(dib::bitmap_set_bits(nullptr, b, 0, 2, lines8, pal.data()), 2);
    // Scan 0 is the bottom line, row 3. Palette entry 0 has blue 0x10, green 0x20 and red 0x30,
    // which reads as 302010 with red foremost.
    EXPECT_EQ(pixel(b, 0, 3), 0xFF302010u);
    EXPECT_EQ(pixel(b, 1, 3), 0xFF605040u);
    EXPECT_EQ(pixel(b, 2, 3), 0xFF000000u) << "index 7 is outside a 2-entry table";
    EXPECT_EQ(pixel(b, 0, 2), 0xFF605040u);

    // 24 bits (lines of 12 bytes), scans 2 to 4: scan 4 lies above the DIB and is dropped.
    const auto rgb24 = bitmap_info(3, 4, 24);
    // Three lines of 9 pixel bytes and 3 of padding. Byte i holds the value i, so an expected
    // pixel tells which source bytes it came from.
    std::vector<uint8_t> lines24(36);
    for (size_t i = 0; i < lines24.size(); ++i) lines24[i] = uint8_t(i);
    // Scans 2 and 3 go to rows 1 and 0; scan 4 would be row -1, so the count is 2 and not 3.
    EXPECT_EQ(dib::bitmap_set_bits(nullptr, b, 2, 3, lines24.data(), rgb24.data()), 2);
    EXPECT_EQ(pixel(b, 0, 1), 0xFF020100u);  // scan 2, first pixel
    EXPECT_EQ(pixel(b, 2, 0), 0xFF141312u);  // scan 3, third pixel: bytes 12 + 6
    EXPECT_EQ(pixel(b, 0, 3), 0xFF302010u) << "earlier lines stay";

    // A 32-bit DIB wider than the bitmap: its extra pixels are not copied.
    const auto rgb32 = bitmap_info(4, 4, 32);
    std::vector<uint8_t> line32(16, 0x77);
    // Scan 3 of a 4-line DIB is the top row.
    EXPECT_EQ(dib::bitmap_set_bits(nullptr, b, 3, 1, line32.data(), rgb32.data()), 1);
    // The source's fourth byte is 0x77 too, yet the pixel ends with 0xFF there.
    EXPECT_EQ(pixel(b, 2, 0), 0xFF777777u);

    // The DIBs match the bitmap in size, so the format or the line direction is what makes the
    // result 0.
    struct Refused {
        const char* name;
        std::vector<uint8_t> info;
    } refused[] = {
        {"16 bits", bitmap_info(3, 4, 16)},
        {"4 bits", bitmap_info(3, 4, 4, {{0, 0, 0, 0}})},
        {"top-down", bitmap_info(3, -4, 24)},
        {"RLE8", bitmap_info(3, 4, 8, {{0, 0, 0, 0}}, dib::kBiRle8)},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(dib::bitmap_set_bits(nullptr, b, 0, 1, line32.data(), r.info.data()), 0) << r.name;
    EXPECT_TRUE(dib::bitmap_delete(b));
    EXPECT_FALSE(dib::bitmap_delete(nullptr));
}

TEST(DeviceBitmap, CreateWithBitsAndImpossibleSizes) {
    const auto info = bitmap_info(2, 2, 24);
    // Two lines of 8 bytes, 6 for the pixels and 2 of padding. The first is the bottom line, so
    // bytes 7, 8, 9 become the top left pixel.
    const uint8_t bits[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    dib::InfoHeader h;
    ASSERT_TRUE(dib::read_info_header(info.data(), info.size(), &h));
    DibBitmap b = dib::bitmap_create(nullptr, h, bits, info.data());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixel(b, 0, 0), 0xFF090807u) << "the DIB's last line is the bitmap's top";
    EXPECT_EQ(pixel(b, 1, 1), 0xFF060504u);
    dib::bitmap_delete(b);
    // 2^16 × 2^16 is 2^32 pixels, which would wrap to 0 in 32 bits; it is refused because the
    // product is formed in 64 bits.
    for (auto [w, ht] : {std::pair{0, 5}, {5, 0}, {1 << 16, 1 << 16}}) {
        h.width = w;
        h.height = ht;
        EXPECT_EQ(dib::bitmap_create(nullptr, h), nullptr) << w << " x " << ht;
    }
}

}  // namespace
