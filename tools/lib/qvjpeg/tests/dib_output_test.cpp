// The Windows-format outputs: packed DIBs and device bitmaps against the rectangle output
// (flipped, padded, at every scale), DIB bits of every depth against a Python packing of the
// same pixels, the resolution from the JFIF density, BMP files read by ImageMagick, modes,
// pieces and the refusals.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/dib/dib.h"
#include "platform/endian/endian.h"
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace qvjpeg_test {
namespace {

namespace dib = platform::dib;
namespace fs = std::filesystem;

class DibOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    platform::testing::TempDir tmp_{"qvjpeg-dib"};
};

// A decoder on memory data, closed with the test.
struct Open {
    JPEGINFO info{};
    HJPEG h = nullptr;
    explicit Open(const Bytes& jpeg, uint16_t flags = 0) {
        info.flags = uint16_t(JPEG_MEMORY | flags);
        info.buffer = const_cast<uint8_t*>(jpeg.data());
        info.buffer_length = uint32_t(jpeg.size());
        h = jpegDecodeProlog(nullptr, &info);
    }
    ~Open() {
        if (h) jpegDecodeEpilog(h);
    }
};

struct Picture {
    int width, height, channels, h, v;
    int density_unit = 0, x_density = 1, y_density = 1;
};

Bytes make_jpeg(const Picture& p) {
    jpegtest::Options o;
    o.width = p.width;
    o.height = p.height;
    o.components = p.channels;
    o.h = p.h;
    o.v = p.v;
    o.density_unit = p.density_unit;
    o.x_density = p.x_density;
    o.y_density = p.y_density;
    return jpegtest::compress(o, picture(p.width, p.height, p.channels, 7).pixels);
}

// The rectangle output at a scale as the codec lays it out: grey, or blue-green-red (or the raw
// components with JPEG_RAW).
Image rect_output(const Bytes& jpeg, int scale, uint16_t flags = 0) {
    Image img;
    EXPECT_TRUE(qv_decode(jpeg, scale, &img, flags));
    if (img.channels == 3 && !(flags & JPEG_RAW))
        for (size_t i = 0; i < img.pixels.size(); i += 3) std::swap(img.pixels[i], img.pixels[i + 2]);
    return img;
}

// The packed DIB's header, palette and lines against `ref` (lines `first` on), its padding zero.
void expect_dib(DibGlobal g, const Image& ref, int first = 0, int lines = -1) {
    if (lines < 0) lines = ref.height;
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g, JPEG_DIB_FAILED);
    const uint8_t* p = dib::global_lock(g);
    dib::PackedView v;
    ASSERT_TRUE(dib::packed_view(p, dib::global_size(g), &v));
    EXPECT_EQ(v.header.size, 40u);
    EXPECT_EQ(v.header.width, ref.width);
    EXPECT_EQ(v.header.height, lines);
    EXPECT_EQ(v.header.planes, 1);
    EXPECT_EQ(v.header.bit_count, 8 * ref.channels);
    EXPECT_EQ(v.header.compression, dib::kBiRgb);
    EXPECT_EQ(v.header.size_image, 0u);
    EXPECT_EQ(v.header.clr_used, 0u);
    if (ref.channels == 1) {
        ASSERT_EQ(v.color_bytes, 1024u);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(platform::endian::load_le32(v.colors + 4 * i), uint32_t(i * 0x010101));
    }
    const size_t stride = dib::stride(ref.width, 8 * ref.channels);
    ASSERT_EQ(v.bits_bytes, stride * size_t(lines));
    const size_t row = size_t(ref.width) * size_t(ref.channels);
    for (int y = 0; y < lines; ++y) {
        const uint8_t* line = v.bits + size_t(lines - 1 - y) * stride;
        ASSERT_EQ(0, std::memcmp(line, &ref.pixels[size_t(first + y) * row], row)) << "line " << y;
        for (size_t k = row; k < stride; ++k) ASSERT_EQ(line[k], 0) << "padding of line " << y;
    }
    dib::global_unlock(g);
}

// A 640 x 480 4:2:0 picture gives 1920-byte lines and 80 x 60 at 1/8; width 321 gives 964.
TEST_F(DibOutputTest, DibEqualsTheRectangleOutputFlippedAndPadded) {
    struct Case {
        Picture picture;
        size_t full_line;
    } cases[] = {
        {{640, 480, 3, 2, 2}, 1920},
        {{321, 241, 3, 2, 1}, 964},
        {{100, 75, 1, 1, 1}, 100},
    };
    for (const Case& c : cases) {
        const Bytes jpeg = make_jpeg(c.picture);
        for (int scale = 0; scale <= 3; ++scale) {
            SCOPED_TRACE(std::to_string(c.picture.width) + " scale " + std::to_string(scale));
            const Image ref = rect_output(jpeg, scale);
            Open o(jpeg);
            ASSERT_NE(o.h, nullptr);
            DibGlobal g = scale == 3
                              ? jpegDecodeToWinDIB(o.h, nullptr, uint32_t(ref.height), 0)
                              : jpegDecodeScaleOutputToWinDIB(o.h, nullptr, uint32_t(ref.height), scale, 0);
            expect_dib(g, ref);
            if (scale == 3) {
                EXPECT_EQ(dib::stride(ref.width, 8 * ref.channels), c.full_line);
            }
            if (c.picture.width == 640 && scale == 0) {
                EXPECT_EQ(ref.width * 1000 + ref.height, 80060);
            }
            dib::global_free(g);
        }
    }
}

// Resolution from the JFIF density: per inch (d x 10000 + 127) / 254, per cm d x 100, else 0;
// in a DIB's header and in the header that the DIB bits function fills.
TEST_F(DibOutputTest, ResolutionFromTheJfifDensity) {
    struct Case {
        int unit, x, y;
        int32_t x_ppm, y_ppm;
    } cases[] = {
        {1, 72, 72, 2835, 2835}, {2, 28, 28, 2800, 2800}, {1, 300, 150, 11811, 5906}, {0, 1, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + ":" + std::to_string(c.x));
        const Bytes jpeg = make_jpeg({32, 16, 3, 2, 2, c.unit, c.x, c.y});
        Open o(jpeg);
        ASSERT_NE(o.h, nullptr);
        uint8_t info[40 + 1024] = {40};
        info[14] = 24;
        EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 16, nullptr, info, 3), 0);
        dib::InfoHeader hd;
        ASSERT_TRUE(dib::read_info_header(info, sizeof info, &hd));
        EXPECT_EQ(hd.x_pels_per_meter, c.x_ppm);
        EXPECT_EQ(hd.y_pels_per_meter, c.y_ppm);
        DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, 16, 0);
        ASSERT_NE(g, JPEG_DIB_FAILED);
        ASSERT_TRUE(dib::read_info_header(dib::global_lock(g), dib::global_size(g), &hd));
        EXPECT_EQ(hd.x_pels_per_meter, c.x_ppm);
        EXPECT_EQ(hd.y_pels_per_meter, c.y_ppm);
        dib::global_unlock(g);
        dib::global_free(g);
    }
}

// Mode 0 in pieces fills the first call's DIB; mode 1 gives a DIB of each call's lines; lines
// past the end are dropped, and a call with none left fails.
TEST_F(DibOutputTest, ModesAndPieces) {
    const Bytes jpeg = make_jpeg({96, 70, 3, 2, 2});
    const Image ref = rect_output(jpeg, 3);
    {
        Open o(jpeg);
        DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, 30, 0);
        ASSERT_NE(g, JPEG_DIB_FAILED);
        EXPECT_EQ(jpegDecodeToWinDIB(o.h, g, 25, 0), g);
        EXPECT_EQ(jpegDecodeToWinDIB(o.h, g, 40, 0), g) << "15 lines were left";
        expect_dib(g, ref);
        EXPECT_EQ(jpegDecodeToWinDIB(o.h, g, 10, 0), JPEG_DIB_FAILED);
        expect_dib(g, ref);
        dib::global_free(g);
    }
    {
        Open o(jpeg);
        int first = 0;
        for (int rows : {30, 25, 40}) {
            DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, uint32_t(rows), 1);
            const int lines = std::min(rows, ref.height - first);
            expect_dib(g, ref, first, lines);
            first += lines;
            dib::global_free(g);
        }
        EXPECT_EQ(jpegDecodeToWinDIB(o.h, nullptr, 10, 1), JPEG_DIB_FAILED);
    }
    {  // A piece at another scale starts a new DIB from the top.
        Open o(jpeg);
        DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, 30, 0);
        DibGlobal half = jpegDecodeScaleOutputToWinDIB(o.h, g, 100, 2, 0);
        ASSERT_NE(half, g);
        expect_dib(half, rect_output(jpeg, 2));
        dib::global_free(half);
        dib::global_free(g);
    }
}

// A DIB handed to a later call must hold the image: one too small, cut short or with a core
// header fails the call and stays the caller's.
TEST_F(DibOutputTest, DibTooSmallForTheImageFails) {
    const Bytes jpeg = make_jpeg({96, 70, 3, 2, 2});
    const Bytes small_jpeg = make_jpeg({96, 50, 3, 2, 2});
    Open small(small_jpeg), small_again(small_jpeg);
    DibGlobal too_short = jpegDecodeToWinDIB(small.h, nullptr, 50, 0);
    DibGlobal cut = jpegDecodeToWinDIB(small_again.h, nullptr, 10, 1);
    ASSERT_NE(cut, JPEG_DIB_FAILED);
    ASSERT_TRUE(dib::global_resize(cut, dib::global_size(cut) - 1));
    DibGlobal core = dib::global_alloc(12 + 96 * 3 * 70 + 1024);
    const uint8_t core_header[12] = {12, 0, 0, 0, 96, 0, 70, 0, 1, 0, 24, 0};
    std::memcpy(dib::global_lock(core), core_header, 12);
    dib::global_unlock(core);
    for (DibGlobal wrong : {too_short, cut, core}) {
        Open o(jpeg);
        DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, 20, 0);
        ASSERT_NE(g, JPEG_DIB_FAILED);
        EXPECT_EQ(jpegDecodeToWinDIB(o.h, wrong, 20, 0), JPEG_DIB_FAILED);
        dib::global_free(g);
    }
    EXPECT_EQ(jpegDecodeToWinDIB(nullptr, nullptr, 20, 0), JPEG_DIB_FAILED);
    for (DibGlobal g : {too_short, cut, core}) EXPECT_TRUE(dib::global_free(g));
}

// ---- DIB bits ---------------------------------------------------------------------------

// Every target depth against the Python packing of the same decoded pixels; the header-only
// call first (the palette of 256 entries for 8 bits: grey, or the dither palette).
TEST_F(DibOutputTest, DibBitsEqualAPythonPacking) {
    NVR_REQUIRE_TOOL("python3");
    struct Target {
        uint16_t bits;
        uint32_t compression;
        uint32_t red_mask;
        int extra_width;  // the DIB's width beside the image's
    } targets[] = {
        {8, dib::kBiRgb, 0, 0},  {16, dib::kBiBitfields, 0xF800, 1},
        {16, dib::kBiRgb, 0, 1}, {16, dib::kBiBitfields, 0x7C00, 0},
        {24, dib::kBiRgb, 0, 0}, {24, dib::kBiRgb, 0, -5},
        {32, dib::kBiRgb, 0, 2},
    };
    for (const Picture& pic : {Picture{53, 37, 3, 2, 2}, Picture{50, 33, 1, 1, 1}}) {
        const Bytes jpeg = make_jpeg(pic);
        const Image px = rect_output(jpeg, 3);
        const fs::path px_file = tmp_.path() / "px.bin", ycc_file = tmp_.path() / "ycc.bin";
        ASSERT_TRUE(write_file(px_file, px.pixels));
        if (pic.channels == 3) {
            ASSERT_TRUE(write_file(ycc_file, rect_output(jpeg, 3, JPEG_RAW).pixels));
        }
        // Ours for every target, then the Python packing of all of them in one run.
        std::vector<Bytes> ours, palettes;
        std::ostringstream cmd;
        cmd << "python3 " << QVJPEG_TEST_DIR << "/dib_packing.py " << pic.width << " " << pic.height << " "
            << pic.channels << " " << px_file << " " << ycc_file << " " << tmp_.path();
        for (const Target& t : targets) {
            SCOPED_TRACE(std::to_string(t.bits) + " bits, mask " + std::to_string(t.red_mask));
            Open o(jpeg);
            ASSERT_NE(o.h, nullptr);
            std::vector<uint8_t> info(40 + 1024, 0xCD);
            platform::endian::store_le32(info.data(), 40);
            platform::endian::store_le16(info.data() + 14, t.bits);
            EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, uint32_t(pic.height), nullptr, info.data(), 3),
                      0);
            dib::InfoHeader hd;
            ASSERT_TRUE(dib::read_info_header(info.data(), info.size(), &hd));
            EXPECT_EQ(hd.width, pic.width);
            EXPECT_EQ(hd.height, pic.height);
            EXPECT_EQ(hd.planes, 1);
            EXPECT_EQ(hd.bit_count, t.bits);
            EXPECT_EQ(hd.compression, 0u);
            EXPECT_EQ(hd.clr_used, 0u);
            palettes.emplace_back(info.begin() + 40, info.end());
            hd.width = pic.width + t.extra_width;
            hd.compression = t.compression;
            dib::write_info_header(hd, info.data());
            platform::endian::store_le32(info.data() + 40, t.red_mask);
            ours.emplace_back(dib::stride(hd.width, t.bits) * size_t(pic.height), 0xAB);
            EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, uint32_t(pic.height), ours.back().data(),
                                                       info.data(), 3),
                      pic.height);
            cmd << " " << hd.width << ":" << t.bits << ":"
                << (t.compression != 0 && (t.red_mask & 0x8000) ? 1 : 0);
        }
        ASSERT_EQ(run(cmd.str()), 0) << cmd.str();
        for (size_t i = 0; i < std::size(targets); ++i) {
            const Target& t = targets[i];
            SCOPED_TRACE(std::to_string(pic.channels) + " components to " + std::to_string(t.bits) +
                         " bits, mask " + std::to_string(t.red_mask) + ", width " +
                         std::to_string(t.extra_width));
            const Bytes expected = read_file(tmp_.path() / ("expected-" + std::to_string(i) + ".bin"));
            const Bytes& bits = ours[i];
            ASSERT_EQ(expected.size(), bits.size() + (t.bits == 8 ? 1024 : 0));
            const size_t stride = bits.size() / size_t(pic.height);
            for (size_t line = 0; line < size_t(pic.height); ++line)
                ASSERT_EQ(0, std::memcmp(&bits[line * stride], &expected[line * stride], stride))
                    << "DIB line " << line;
            if (t.bits == 8) {
                EXPECT_TRUE(std::equal(palettes[i].begin(), palettes[i].end(), expected.end() - 1024));
            }
        }
    }
}

// A colour 8-bit call switches raw mode on for itself only; formats the output does not write
// are refused, and colour to 8 bits works at full size only.
TEST_F(DibOutputTest, DibBitsRefusalsAndRawModeForOneCallOnly) {
    const Bytes jpeg = make_jpeg({48, 40, 3, 2, 2});
    const Image ref = rect_output(jpeg, 3);
    auto header = [](int32_t w, int32_t ht, uint16_t bits, uint32_t size = 40) {
        std::vector<uint8_t> info(40 + 1024, 0);
        dib::InfoHeader hd;
        hd.width = w;
        hd.height = ht;
        hd.bit_count = bits;
        dib::write_info_header(hd, info.data());
        platform::endian::store_le32(info.data(), size);
        return info;
    };
    {
        Open o(jpeg);
        Bytes grey(48 * 16), bgr(48 * 3 * 24);
        auto h8 = header(48, 16, 8), h24 = header(48, 24, 24);
        EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 16, grey.data(), h8.data(), 3), 16);
        EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 24, bgr.data(), h24.data(), 3), 24);
        for (int y = 0; y < 24; ++y)
            ASSERT_EQ(0, std::memcmp(&bgr[size_t(23 - y) * 144], &ref.pixels[size_t(16 + y) * 144], 144))
                << y;
    }
    struct Refused {
        const char* name;
        std::vector<uint8_t> info;
        int scale;
    } refused[] = {
        {"1 bit", header(48, 40, 1), 3},
        {"4 bits", header(48, 40, 4), 3},
        {"core header", header(48, 40, 24, 12), 3},
        {"top-down", header(48, -40, 24), 3},
        {"colour to 8 bits at 1/2", header(24, 20, 8), 2},
    };
    Bytes bits(48 * 4 * 40);
    for (Refused& r : refused) {
        Open o(jpeg);
        EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 40, bits.data(), r.info.data(), r.scale), 0)
            << r.name;
    }
    Open o(jpeg);
    std::vector<uint8_t> core = header(48, 40, 24, 12);
    EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 40, nullptr, core.data(), 3), 0);
    EXPECT_EQ(platform::endian::load_le32(core.data() + 4), 48u) << "a core header is not filled";
    EXPECT_EQ(jpegDecodeScaleOutputToWinDIBits(o.h, 0, bits.data(), header(48, 40, 24).data(), 3), 0);
}

// ---- device bitmaps ---------------------------------------------------------------------

// The bitmap's pixels against the rectangle output (grey spread to blue, green and red).
void expect_bitmap(DibBitmap b, const Image& ref) {
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, JPEG_BITMAP_FAILED);
    ASSERT_EQ(dib::bitmap_width(b), ref.width);
    ASSERT_EQ(dib::bitmap_height(b), ref.height);
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* line = dib::bitmap_pixels(b) + size_t(y) * dib::bitmap_stride(b);
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p =
                &ref.pixels[(size_t(y) * size_t(ref.width) + size_t(x)) * size_t(ref.channels)];
            const uint8_t want[4] = {p[0], p[ref.channels == 3 ? 1 : 0], p[ref.channels == 3 ? 2 : 0], 0xFF};
            ASSERT_EQ(0, std::memcmp(line + 4 * x, want, 4)) << x << ", " << y;
        }
    }
}

// Whole or in pieces, full size or scaled; the grey 2048-pixel picture needs two SetDIBits
// chunks of 2 MiB.
TEST_F(DibOutputTest, BitmapEqualsTheRectangleOutput) {
    for (const Picture& pic : {Picture{321, 241, 3, 2, 2}, Picture{2048, 1030, 1, 1, 1}}) {
        const Bytes jpeg = make_jpeg(pic);
        for (int scale : {3, 1}) {
            SCOPED_TRACE(std::to_string(pic.width) + " scale " + std::to_string(scale));
            const Image ref = rect_output(jpeg, scale);
            Open o(jpeg);
            auto out = [&](DibBitmap given, int rows) {
                return scale == 3
                           ? jpegDecodeToWinBitmap(o.h, nullptr, given, uint32_t(rows))
                           : jpegDecodeScaleOutputToWinBitmap(o.h, nullptr, given, uint32_t(rows), scale);
            };
            DibBitmap b = out(nullptr, ref.height / 2);
            ASSERT_NE(b, JPEG_BITMAP_FAILED);
            EXPECT_EQ(out(b, 0xFFFF), b) << "lines past the end are dropped";
            expect_bitmap(b, ref);
            EXPECT_EQ(out(b, 10), JPEG_BITMAP_FAILED) << "no line left";
            dib::bitmap_delete(b);
        }
    }
}

// A bitmap of another size handed to a later call fails and keeps its pixels; a caller that
// stops early leaves nothing behind after the epilog.
TEST_F(DibOutputTest, BitmapOfAnotherSizeFailsAndEarlyStopsFreeEverything) {
    const Bytes jpeg = make_jpeg({64, 48, 3, 2, 2});
    dib::InfoHeader hd;
    hd.width = 64;
    hd.height = 40;
    DibBitmap other = dib::bitmap_create(nullptr, hd);
    {
        Open o(jpeg);
        DibBitmap b = jpegDecodeToWinBitmap(o.h, nullptr, nullptr, 16);
        ASSERT_NE(b, JPEG_BITMAP_FAILED);
        EXPECT_EQ(jpegDecodeToWinBitmap(o.h, nullptr, other, 16), JPEG_BITMAP_FAILED);
        EXPECT_EQ(jpegDecodeToWinBitmap(o.h, nullptr, nullptr, 16), JPEG_BITMAP_FAILED);
        for (int i = 0; i < 64 * 40; ++i)
            ASSERT_EQ(platform::endian::load_le32(dib::bitmap_pixels(other) + 4 * i), 0xFF000000u);
        dib::bitmap_delete(b);
    }  // the epilog frees the BITMAPINFO of the unfinished bitmap (LeakSanitizer watches)
    dib::bitmap_delete(other);
    EXPECT_EQ(jpegDecodeToWinBitmap(nullptr, nullptr, nullptr, 16), JPEG_BITMAP_FAILED);
}

// A DIB written as a .bmp file: ImageMagick reads its size, depth, resolution and pixels.
TEST_F(DibOutputTest, BmpFileReadsInImageMagick) {
    NVR_REQUIRE_TOOL("identify");
    NVR_REQUIRE_TOOL("convert");
    struct Case {
        Picture picture;
        const char* cls;  // 24 bits: direct colour; 8 bits: a palette of grey
        double resolution;
    } cases[] = {{{321, 241, 3, 2, 2, 1, 72, 72}, "DirectClass sRGB", 28.35},
                 {{99, 61, 1, 1, 1, 2, 28, 28}, "PseudoClass Gray", 28.0}};
    for (const Case& c : cases) {
        const Bytes jpeg = make_jpeg(c.picture);
        Open o(jpeg);
        DibGlobal g = jpegDecodeToWinDIB(o.h, nullptr, uint32_t(c.picture.height), 0);
        ASSERT_NE(g, JPEG_DIB_FAILED);
        const size_t n = dib::global_size(g);
        Bytes file(14);
        file[0] = 'B';
        file[1] = 'M';
        platform::endian::store_le32(&file[2], uint32_t(14 + n));
        platform::endian::store_le32(&file[10], uint32_t(14 + 40 + (c.picture.channels == 1 ? 1024 : 0)));
        const uint8_t* p = dib::global_lock(g);
        file.insert(file.end(), p, p + n);
        dib::global_unlock(g);
        dib::global_free(g);
        const fs::path bmp = tmp_.path() / "out.bmp", txt = tmp_.path() / "identify.txt",
                       pnm = tmp_.path() / "out.pnm";
        ASSERT_TRUE(write_file(bmp, file));
        ASSERT_EQ(run("identify -format '%w %h %z %r %x %y %U' " + bmp.string() + " > " + txt.string()), 0);
        std::istringstream in(platform::testing::read_text(txt));
        int w = 0, ht = 0, depth = 0;
        std::string cls, space, units;
        double xr = 0, yr = 0;
        in >> w >> ht >> depth >> cls >> space >> xr >> yr >> units;
        EXPECT_EQ(w, c.picture.width);
        EXPECT_EQ(ht, c.picture.height);
        EXPECT_EQ(depth, 8);
        EXPECT_EQ(cls + " " + space, c.cls);
        EXPECT_NEAR(xr, c.resolution, 0.005);
        EXPECT_NEAR(yr, c.resolution, 0.005);
        EXPECT_EQ(units, "PixelsPerCentimeter");
        ASSERT_EQ(
            run("convert " + bmp.string() + (c.picture.channels == 1 ? " pgm:" : " ppm:") + pnm.string()), 0);
        Image read;
        ASSERT_TRUE(read_pnm(read_file(pnm), &read));
        Image ref;
        ASSERT_TRUE(qv_decode(jpeg, 3, &ref));
        EXPECT_EQ(read.pixels, ref.pixels) << "ImageMagick reads the picture the rectangle output gives";
    }
}

}  // namespace
}  // namespace qvjpeg_test
