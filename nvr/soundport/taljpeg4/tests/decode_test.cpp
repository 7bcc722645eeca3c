// TalJPEG4 pictures against libjpeg-turbo's decode of the same bytes, the 8- and 16-bit
// conversions, row order and decode calls of partial pictures, the header query, file input
// and restart markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "nvr/soundport/taljpeg4/jpgr_context.h"
#include "platform/testing/temp_dir.h"
#include "taljpeg4_fixtures.h"

using namespace taljpeg4test;

namespace {

int MaxDifference(const Image& a, const Image& b) {
    int d = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return d;
}

// The conversions to 8 and 16 bits written out again here, independently of the library, over
// a top-down 24-bit picture: Floyd-Steinberg onto the 6 x 6 x 6 cube at palette index 10, and RGB565
// with the dropped bits passed half down, half right.
int Level(int v) {
    return v < 43 ? 0 : v < 85 ? 1 : v < 128 ? 2 : v < 170 ? 3 : v < 213 ? 4 : 5;
}

Bytes Dither8(const Image& src) {
    const int w = src.width;
    std::vector<int> cur(size_t(3 * w)), next(size_t(3 * w), 0);
    Bytes out;
    for (int y = 0; y < src.height; ++y) {
        for (int i = 0; i < 3 * w; ++i) cur[size_t(i)] = src.pixels[size_t(y * 3 * w + i)] + next[size_t(i)];
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            int lv[3];
            for (int c = 0; c < 3; ++c) {
                const int v = std::clamp(cur[size_t(3 * x + c)], 0, 255);
                lv[c] = Level(v);
                const int e = v - 51 * lv[c];
                if (x + 1 < w) cur[size_t(3 * (x + 1) + c)] += (7 * e) >> 4;
                if (x + 1 < w) next[size_t(3 * (x + 1) + c)] += e >> 4;
                next[size_t(3 * x + c)] += (5 * e) >> 4;
                if (x > 0) next[size_t(3 * (x - 1) + c)] += (3 * e) >> 4;
            }
            out.push_back(uint8_t(10 + 36 * lv[2] + 6 * lv[1] + lv[0]));
        }
    }
    return out;
}

Bytes Dither16(const Image& src) {
    const int w = src.width;
    std::vector<int> cur(size_t(3 * w)), next(size_t(3 * w), 0);
    Bytes out;
    for (int y = 0; y < src.height; ++y) {
        for (int i = 0; i < 3 * w; ++i) cur[size_t(i)] = src.pixels[size_t(y * 3 * w + i)] + next[size_t(i)];
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            const int b = std::clamp(cur[size_t(3 * x)], 0, 255),
                      g = std::clamp(cur[size_t(3 * x + 1)], 0, 255),
                      r = std::clamp(cur[size_t(3 * x + 2)], 0, 255);
            const int pixel = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
            out.push_back(uint8_t(pixel));
            out.push_back(uint8_t(pixel >> 8));
            const int err[3] = {b & 7, g & 3, r & 7};
            for (int c = 0; c < 3; ++c) {
                next[size_t(3 * x + c)] += err[c] >> 1;
                if (x + 1 < w) cur[size_t(3 * (x + 1) + c)] += err[c] - (err[c] >> 1);
            }
        }
    }
    return out;
}

}  // namespace

// Every fixture, in the scalar form and in the form the processor gets by default, within
// PSNR 45 dB of libjpeg-turbo over the picture and 35 dB in every 16 x 16 area; the two forms
// within one level of each other. Grey pictures come out expanded to 24 bits.
TEST(Decode, FollowsLibjpegTurboOnEveryFixture) {
    double lowestWhole = 99, lowestArea = 99;
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        const Image want = Reference(f.jpeg);
        ASSERT_FALSE(want.pixels.empty());
        Image scalar, vector;
        ASSERT_EQ(Decode24(f.jpeg, kJpgROpenScalar, &scalar), kJpgOk);
        ASSERT_EQ(Decode24(f.jpeg, 0, &vector), kJpgOk);
        for (const Image* got : {&scalar, &vector}) {
            ASSERT_EQ(got->width, want.width);
            ASSERT_EQ(got->height, want.height);
            const double whole = jpegtest::psnr(*got, want), area = jpegtest::min_area_psnr(*got, want, 16);
            EXPECT_GE(whole, 45.0);
            EXPECT_GE(area, 35.0);
            lowestWhole = std::min(lowestWhole, whole);
            lowestArea = std::min(lowestArea, area);
        }
        EXPECT_LE(MaxDifference(scalar, vector), 1);
    }
    std::printf("lowest PSNR against libjpeg-turbo: %.2f dB per picture, %.2f dB per 16x16 area\n",
                lowestWhole, lowestArea);
}

// One decode call into 8 or 16 bits equals that error diffusion applied to the
// 24-bit decode of the same picture, and the colour table or bit fields are set on the way.
TEST(Decode, PaletteAndRgb565OutputDitherThe24BitPicture) {
    for (const char* name : {"420 61x47", "KX 320x240", "Adobe RGB"}) {
        SCOPED_TRACE(name);
        const Bytes& jpeg = FixtureNamed(name);
        Image full;
        ASSERT_EQ(Decode24(jpeg, 0, &full), kJpgOk);

        const Bitmap b8 = DecodeBitmap(jpeg, 8);
        ASSERT_EQ(b8.status, kJpgOk);
        EXPECT_TRUE(b8.paddingIntact);
        EXPECT_EQ(TopDown(b8, 1).pixels, Dither8(full));
        const jpgRgbQuad& cube = b8.info.colors[10 + 36 * 5 + 6 * 2 + 1];  // red 5, green 2, blue 1
        EXPECT_EQ((std::array<int, 3>{cube.red, cube.green, cube.blue}), (std::array<int, 3>{255, 102, 51}));
        EXPECT_EQ(b8.info.colors[255].red, 255);  // white among the static colours
        EXPECT_EQ(b8.info.colors[1].red, 128);    // dark red

        const Bitmap b16 = DecodeBitmap(jpeg, 16);
        ASSERT_EQ(b16.status, kJpgOk);
        EXPECT_TRUE(b16.paddingIntact);
        EXPECT_EQ(TopDown(b16, 2).pixels, Dither16(full));
        EXPECT_EQ(b16.info.header.compression, 3u);
        EXPECT_EQ(b16.info.colors[0].green, 0xF8);  // red mask 0x0000F800
        EXPECT_EQ(b16.info.colors[1].blue, 0xE0);   // green mask 0x000007E0
        EXPECT_EQ(b16.info.colors[1].green, 0x07);
        EXPECT_EQ(b16.info.colors[2].blue, 0x1F);  // blue mask 0x0000001F

        // The converters on their own, over the whole 24-bit picture at once.
        jpgROutput src{full.width, full.height, 3 * full.width, 24, 3, full.pixels.data()};
        Bytes to8(full.pixels.size() / 3), to16(full.pixels.size() / 3 * 2);
        jpgROutput dst8{full.width, full.height, full.width, 8, 3, to8.data()};
        jpgROutput dst16{full.width, full.height, 2 * full.width, 16, 3, to16.data()};
        EXPECT_EQ(jpgRDither8(&dst8, &src), kJpgOk);
        EXPECT_EQ(jpgRDither16(&dst16, &src), kJpgOk);
        EXPECT_EQ(to8, Dither8(full));
        EXPECT_EQ(to16, Dither16(full));
        EXPECT_EQ(jpgRDither8(&dst16, &src), kJpgInvalidParameter);
    }
    // Grey pictures: 8 bits straight with the grey ramp.
    const Bitmap grey = DecodeBitmap(FixtureNamed("grey 13x9"), 8);
    ASSERT_EQ(grey.status, kJpgOk);
    EXPECT_EQ(grey.info.colors[200].red, 200);
    Image full;
    ASSERT_EQ(Decode24(FixtureNamed("grey 13x9"), 0, &full), kJpgOk);
    Bytes expanded;
    for (uint8_t v : TopDown(grey, 1).pixels) expanded.insert(expanded.end(), 3, v);
    EXPECT_EQ(expanded, full.pixels);
}

// Rows bottom-up for a positive bitmap height, top-down otherwise; decode calls of whole MCU
// rows add up to the one-call picture; a call that ends inside an MCU row loses the rest of
// that row; once every line was delivered, further calls give kJpgNoMoreData.
TEST(Decode, RowOrderAndCallsOfPartialPictures) {
    const Bytes& jpeg = FixtureNamed("420");  // 96 x 80, MCU 16 x 16
    Image whole;
    ASSERT_EQ(Decode24(jpeg, 0, &whole), kJpgOk);
    const size_t row = 96 * 3;

    const Bitmap topDown = DecodeBitmap(jpeg, 24, 0, true);
    ASSERT_EQ(topDown.status, kJpgOk);
    EXPECT_EQ(TopDown(topDown, 3).pixels, whole.pixels);
    const Bitmap bottomUp = DecodeBitmap(jpeg, 24);
    EXPECT_TRUE(std::equal(whole.pixels.begin(), whole.pixels.begin() + ptrdiff_t(row),
                           bottomUp.pixels.end() - ptrdiff_t(row)));  // top line in the last row

    for (int chunk : {16, 32}) {
        const Bitmap b = DecodeBitmap(jpeg, 24, 0, false, chunk);
        ASSERT_EQ(b.status, kJpgOk) << chunk;
        EXPECT_EQ(TopDown(b, 3).pixels, whole.pixels) << chunk;
    }

    jpgRHandle h = nullptr;
    ASSERT_EQ(jpgROpenMemory(jpeg.data(), int32_t(jpeg.size()), 0, &h), kJpgOk);
    jpgBitmapInfo info{};
    info.header.bitCount = 24;
    ASSERT_EQ(jpgRDecode(h, 0, nullptr, &info), kJpgOk);
    info.header.height = -80;
    Bytes first(10 * row), rest(70 * row);
    EXPECT_EQ(jpgRDecode(h, 10, first.data(), &info), kJpgOk);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.pixels.begin()));
    // 70 lines ask for 5 MCU rows; 4 remain: they arrive, then the picture has ended.
    EXPECT_EQ(jpgRDecode(h, 70, rest.data(), &info), kJpgNoMoreData);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + ptrdiff_t(64 * row),
                           whole.pixels.begin() + ptrdiff_t(16 * row)));
    EXPECT_EQ(jpgRDecode(h, 16, rest.data(), &info), kJpgNoMoreData);
    EXPECT_EQ(jpgRClose(h), kJpgOk);
}

// The 40-byte header: size, bottom-up height, the caller's bit count when it can be produced
// (else 8 per component), pixels per metre from the JFIF density.
TEST(Decode, HeaderQuery) {
    const Bytes& colour = FixtureNamed("KX 640x480");
    const size_t jfif = FindMarker(FixtureNamed("420"), 0xFFE0);
    ASSERT_NE(jfif, std::string::npos);
    // Density unit at payload byte 7, densities at 8-9 and 10-11 (offsets from the 0xFF + 4).
    const Bytes dpi = Patched(FixtureNamed("420"), jfif + 4 + 7, {1, 0, 72, 0, 72});
    const Bytes dpcm = Patched(FixtureNamed("420"), jfif + 4 + 7, {2, 0, 28, 0, 30});
    // A JFIF APP0 of 13 payload bytes is too short for its density to be read.
    const Bytes shortJfif = Insert(FixtureNamed("KX 320x240"), 2,
                                   {0xFF, 0xE0, 0x00, 0x0F, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0});
    struct Case {
        const char* name;
        const Bytes* jpeg;
        uint16_t asked;
        int32_t width, height;
        uint16_t bits;
        int32_t xppm, yppm;
    } cases[] = {
        {"640x480 colour, zeroed", &colour, 0, 640, 480, 24, 0, 0},
        {"72 dpi", &dpi, 24, 96, 80, 24, 2835, 2835},
        {"dots per cm", &dpcm, 16, 96, 80, 16, 2800, 3000},
        {"short JFIF", &shortJfif, 8, 320, 240, 8, 0, 0},
        {"grey asked for 32", &FixtureNamed("grey"), 32, 72, 40, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jpgRHandle h = nullptr;
        ASSERT_EQ(jpgROpenMemory(c.jpeg->data(), int32_t(c.jpeg->size()), 0, &h), kJpgOk);
        jpgBitmapInfo info{};
        info.header.bitCount = c.asked;
        EXPECT_EQ(jpgRDecode(h, 0, nullptr, &info), kJpgOk);
        EXPECT_EQ(jpgRClose(h), kJpgOk);
        const jpgBitmapInfoHeader& hd = info.header;
        EXPECT_EQ(hd.size, 40u);
        EXPECT_EQ(hd.width, c.width);
        EXPECT_EQ(hd.height, c.height);
        EXPECT_EQ(hd.planes, 1);
        EXPECT_EQ(hd.bitCount, c.bits);
        EXPECT_EQ(hd.compression, 0u);
        EXPECT_EQ(hd.xPelsPerMeter, c.xppm);
        EXPECT_EQ(hd.yPelsPerMeter, c.yppm);
    }
}

// A file read from a start offset gives the picture that starts there; bytes after the EOI
// do not matter; a file that cannot be opened is kJpgOpenFailed.
TEST(Decode, FileInputFromAStartOffset) {
    platform::testing::TempDir dir("taljpeg4");
    ASSERT_TRUE(dir.ok());
    const Bytes& jpeg = FixtureNamed("422 37x29");
    Image want;
    ASSERT_EQ(Decode24(jpeg, 0, &want), kJpgOk);
    const std::string path = (dir.path() / "offset.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789abcdefXYZ";  // 19 bytes before the picture
        out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        out << "trailing bytes";
    }
    jpgRHandle h = nullptr;
    ASSERT_EQ(jpgROpenFile(path.c_str(), 19, 0, &h), kJpgOk);
    jpgBitmapInfo info{};
    info.header.bitCount = 24;
    ASSERT_EQ(jpgRDecode(h, 0, nullptr, &info), kJpgOk);
    info.header.height = -29;
    Bytes pixels(size_t(29 * 112));
    EXPECT_EQ(jpgRDecode(h, 29, pixels.data(), &info), kJpgOk);
    EXPECT_EQ(jpgRClose(h), kJpgOk);
    for (int y = 0; y < 29; ++y)
        EXPECT_TRUE(std::equal(pixels.begin() + y * 112, pixels.begin() + y * 112 + 111,
                               want.pixels.begin() + y * 111));

    EXPECT_EQ(jpgROpenFile(path.c_str(), 0, 0, &h), kJpgNotJpeg);  // no SOI at offset 0
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(jpgROpenFile((dir.path() / "missing.jpg").c_str(), 0, 0, &h), kJpgOpenFailed);
}

// Restart markers: their numbers are not checked; an EOI met at a restart point ends the
// picture there, the rows before it delivered.
TEST(Decode, RestartMarkers) {
    const Bytes& jpeg = FixtureNamed("444 restart per row");  // 56 x 40: 5 MCU rows, RST after each
    Image want;
    ASSERT_EQ(Decode24(jpeg, 0, &want), kJpgOk);
    const size_t data =
        FindMarker(jpeg, 0xFFDA) + 2 +
        (size_t(jpeg[FindMarker(jpeg, 0xFFDA) + 2]) << 8 | jpeg[FindMarker(jpeg, 0xFFDA) + 3]);
    std::vector<size_t> restarts;
    for (size_t i = data; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) restarts.push_back(i);
    ASSERT_EQ(restarts.size(), 4u);

    Bytes renumbered = jpeg;
    for (size_t at : restarts) renumbered[at + 1] = 0xD5;
    Image got;
    ASSERT_EQ(Decode24(renumbered, 0, &got), kJpgOk);
    EXPECT_EQ(got.pixels, want.pixels);

    Bytes cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(restarts[1]));
    cut.insert(cut.end(), {0xFF, 0xD9});
    const Bitmap b = DecodeBitmap(cut, 24, 0, true);
    EXPECT_EQ(b.status, kJpgNoMoreData);
    const Image rows = TopDown(b, 3);
    EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.begin() + 16 * 56 * 3, rows.pixels.begin()));
}
