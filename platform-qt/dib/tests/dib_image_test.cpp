// The device bitmap as a QImage (no copy) against QVJPEG's rectangle output, drawn with a
// QPainter; packed DIBs of each depth and direction against their pixels.
#include <QPainter>

#include "platform-qt/dib/dib_image.h"
#include "platform/endian/endian.h"
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace {

namespace dib = platform::dib;
using qvjpeg_test::Bytes;
using qvjpeg_test::Image;

// The colour of pixel (x, y) of a top-down grey or RGB picture.
QRgb pixel(const Image& img, int x, int y) {
    const uint8_t* p = &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels)];
    return img.channels == 1 ? qRgb(p[0], p[0], p[0]) : qRgb(p[0], p[1], p[2]);
}

void expect_equal(const QImage& q, const Image& ref) {
    ASSERT_EQ(q.width(), ref.width);
    ASSERT_EQ(q.height(), ref.height);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
            if (q.pixel(x, y) != pixel(ref, x, y)) FAIL() << "pixel (" << x << ", " << y << ")";
}

// A decoder on memory data, closed with the struct.
struct Open {
    JPEGINFO info{};
    HJPEG h = nullptr;
    explicit Open(const Bytes& jpeg) {
        info.flags = JPEG_MEMORY;
        info.buffer = const_cast<uint8_t*>(jpeg.data());
        info.buffer_length = uint32_t(jpeg.size());
        h = jpegDecodeProlog(nullptr, &info);
    }
    ~Open() {
        if (h) jpegDecodeEpilog(h);
    }
};

Bytes make_jpeg(int width, int height, int channels) {
    jpegtest::Options o;
    o.width = width;
    o.height = height;
    o.components = channels;
    o.h = o.v = channels == 3 ? 2 : 1;
    return jpegtest::compress(o, jpegtest::picture(width, height, channels, 11));
}

TEST(DibImage, DeviceBitmapWrappedEqualsTheRectangleOutput) {
    for (int channels : {3, 1}) {
        SCOPED_TRACE(channels);
        const Bytes jpeg = make_jpeg(99, 70, channels);
        Image ref;
        ASSERT_TRUE(qvjpeg_test::qv_decode(jpeg, 3, &ref));
        Open o(jpeg);
        ASSERT_NE(o.h, nullptr);
        // In two pieces, as the tools may ask for the lines.
        DibBitmap bm = jpegDecodeToWinBitmap(o.h, nullptr, nullptr, 33);
        ASSERT_NE(bm, JPEG_BITMAP_FAILED);
        ASSERT_EQ(jpegDecodeToWinBitmap(o.h, nullptr, bm, 37), bm);
        const QImage q = platform::qt::bitmap_image(bm);
        EXPECT_EQ(q.format(), QImage::Format_RGB32);
        EXPECT_EQ(q.constBits(), dib::bitmap_pixels(bm));  // no copy
        expect_equal(q, ref);
        // Drawn onto another picture, the same pixels arrive.
        QImage canvas(q.size(), QImage::Format_RGB32);
        canvas.fill(Qt::magenta);
        {
            QPainter p(&canvas);
            p.drawImage(0, 0, q);
        }
        expect_equal(canvas, ref);
        dib::bitmap_delete(bm);
    }
    EXPECT_TRUE(platform::qt::bitmap_image(nullptr).isNull());
}

TEST(DibImage, PackedDibFromTheCodecEqualsTheRectangleOutput) {
    for (int channels : {3, 1}) {
        SCOPED_TRACE(channels);
        const Bytes jpeg = make_jpeg(101, 45, channels);
        Image ref;
        ASSERT_TRUE(qvjpeg_test::qv_decode(jpeg, 3, &ref));
        Open o(jpeg);
        ASSERT_NE(o.h, nullptr);
        DibGlobal d = jpegDecodeToWinDIB(o.h, nullptr, 45, 0);
        ASSERT_NE(d, JPEG_DIB_FAILED);
        expect_equal(platform::qt::packed_dib_image(d), ref);
        dib::global_free(d);
    }
}

// A 3 x 2 DIB of each format with known pixels; the top line is red, green, blue, the bottom
// line white, black, grey 0x80 (or what the format keeps of them).
TEST(DibImage, PackedDibFormats) {
    const QRgb want[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                             {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(0x84, 0x84, 0x84)}};
    struct Case {
        const char* name;
        int bits;
        uint32_t compression;
        bool top_down;
        std::vector<uint8_t> colours;  // palette or masks
        uint32_t (*encode)(QRgb);      // a pixel's value, little-endian
    } cases[] = {
        {"24 bits", 24, dib::kBiRgb, false, {}, [](QRgb c) { return uint32_t(c) & 0xFFFFFF; }},
        {"32 bits top-down", 32, dib::kBiRgb, true, {}, [](QRgb c) { return uint32_t(c) & 0xFFFFFF; }},
        {"16 bits 5-5-5", 16, dib::kBiRgb, false, {},
         [](QRgb c) { return uint32_t(qRed(c) >> 3 << 10 | qGreen(c) >> 3 << 5 | qBlue(c) >> 3); }},
        {"16 bits 5-6-5", 16, dib::kBiBitfields, false, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
         [](QRgb c) { return uint32_t(qRed(c) >> 3 << 11 | qGreen(c) >> 2 << 5 | qBlue(c) >> 3); }},
        // Palette: entry i is the colour of index i; indexes 0 to 5 in line order.
        {"8 bits", 8, dib::kBiRgb, false,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0x84, 0x84, 0x84, 0},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dib::InfoHeader h;
        h.width = 3;
        h.height = c.top_down ? -2 : 2;
        h.bit_count = uint16_t(c.bits);
        h.compression = c.compression;
        h.clr_used = c.bits == 8 ? 6 : 0;
        std::vector<dib::RgbQuad> quads;
        for (size_t i = 0; i + 3 < c.colours.size(); i += 4)
            quads.push_back(dib::read_quad(&c.colours[i]));
        DibGlobal d = dib::packed_alloc(h, quads.data(), quads.size());
        ASSERT_NE(d, nullptr);
        uint8_t* p = dib::global_lock(d);
        dib::PackedView v;
        ASSERT_TRUE(dib::packed_view(p, dib::global_size(d), &v));
        uint8_t* bits = const_cast<uint8_t*>(v.bits);
        const size_t stride = dib::stride(3, c.bits);
        for (int y = 0; y < 2; ++y) {
            uint8_t* line = bits + size_t(c.top_down ? y : 1 - y) * stride;
            for (int x = 0; x < 3; ++x) {
                if (c.bits == 8) {
                    line[x] = uint8_t(3 * y + x);
                    continue;
                }
                const uint32_t value = c.encode(want[y][x]);
                for (int k = 0; k < c.bits / 8; ++k) line[x * (c.bits / 8) + k] = uint8_t(value >> (8 * k));
            }
        }
        dib::global_unlock(d);
        const QImage q = platform::qt::packed_dib_image(d);
        ASSERT_EQ(q.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                QRgb w = want[y][x];
                // 5 bits of 0x84 (10000) widen to 0x84 again; 6 bits (100001) to 0x86.
                if (c.bits == 16 && c.compression == dib::kBiBitfields && w == qRgb(0x84, 0x84, 0x84))
                    w = qRgb(0x84, 0x86, 0x84);
                EXPECT_EQ(q.pixel(x, y), w) << "pixel (" << x << ", " << y << ")";
            }
        dib::global_free(d);
    }
}

TEST(DibImage, PackedDibRefusals) {
    dib::InfoHeader h;
    h.width = 4;
    h.height = 4;
    h.bit_count = 4;  // palette formats other than 8 bits
    DibGlobal d = dib::packed_alloc(h, nullptr, 16);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(platform::qt::packed_dib_image(d).isNull());
    dib::global_free(d);
    h.bit_count = 24;
    d = dib::packed_alloc(h, nullptr, 0);
    ASSERT_TRUE(dib::global_resize(d, dib::global_size(d) - 1));  // ends inside its bits
    EXPECT_TRUE(platform::qt::packed_dib_image(d).isNull());
    dib::global_free(d);
    EXPECT_TRUE(platform::qt::packed_dib_image(nullptr).isNull());
}

}  // namespace
