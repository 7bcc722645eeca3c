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
    EXPECT_EQ(h.width, 321);
    EXPECT_EQ(h.height, -272);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bit_count, 24);
    EXPECT_EQ(h.compression, dib::kBiRgb);
    EXPECT_EQ(h.x_pels_per_meter, 2835);
    EXPECT_EQ(h.y_pels_per_meter, 2836);
    EXPECT_EQ(h.clr_used, 7u);
    EXPECT_EQ(h.clr_important, 3u);
    uint8_t out[40];
    dib::write_info_header(h, out);
    EXPECT_EQ(0, std::memcmp(out, kHeader, 40));
}

TEST(InfoHeader, ShortOrOddHeadersAreRefused) {
    dib::InfoHeader h;
    EXPECT_FALSE(dib::read_info_header(kHeader, 39, &h));
    uint8_t odd[40];
    std::memcpy(odd, kHeader, 40);
    odd[0] = 20;
    EXPECT_FALSE(dib::read_info_header(odd, 40, &h));
    const uint8_t core[12] = {12, 0, 0, 0, 16, 0, 8, 0, 1, 0, 8, 0};
    ASSERT_TRUE(dib::read_info_header(core, 12, &h));
    EXPECT_EQ(h.size, 12u);
    EXPECT_EQ(h.width, 16);
    EXPECT_EQ(h.height, 8);
    EXPECT_EQ(h.bit_count, 8);
}

TEST(Dib, StrideAndColourTableRules) {
    struct Case {
        int bits;
        int width;
        size_t stride;
    } strides[] = {{1, 1, 4},  {1, 33, 8},     {4, 9, 8},   {8, 5, 8},
                   {16, 3, 8}, {24, 321, 964}, {32, 3, 12}, {24, 0, 0}};
    for (const Case& c : strides)
        EXPECT_EQ(dib::stride(c.width, c.bits), c.stride) << c.bits << " " << c.width;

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
    EXPECT_FALSE(dib::global_unlock(g));
    ASSERT_TRUE(dib::global_resize(g, 5000));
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
    std::vector<dib::RgbQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    DibGlobal g = dib::packed_alloc(h, grey.data(), grey.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(dib::global_size(g), 40u + 1024u + 8u * 3u);
    const uint8_t* p = dib::global_lock(g);
    dib::PackedView v;
    ASSERT_TRUE(dib::packed_view(p, dib::global_size(g), &v));
    EXPECT_EQ(v.header.width, 5);
    EXPECT_EQ(v.color_bytes, 1024u);
    EXPECT_EQ(v.bits - p, 1064);
    EXPECT_EQ(v.bits_bytes, 24u);
    EXPECT_EQ(dib::read_quad(v.colors + 4 * 200).green, 200);
    EXPECT_FALSE(dib::packed_view(p, 500, &v)) << "the block ends inside the colour table";
    dib::global_unlock(g);
    dib::global_free(g);
}

}  // namespace
