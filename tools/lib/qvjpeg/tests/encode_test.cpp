// The encoder against libjpeg-turbo: djpeg reads every output without a warning, quantisation
// tables equal cjpeg's, quality and size near cjpeg's, the stream layout (restart markers, DNL,
// four DHT segments, memory output), and every image input: bitmaps written by ImageMagick
// encode to the same bytes as their 24-bit equivalent.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/dib/dib.h"
#include "platform/endian/endian.h"
#include "tools/lib/qvjpeg/encoder/fdct.h"
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace qvjpeg_test {
namespace {

namespace fs = std::filesystem;
namespace dib = platform::dib;

// Encodes generated pictures with the qvjpeg encoder and judges the streams in three ways: against
// cjpeg, djpeg and ImageMagick, by their marker layout, and by byte equality between different
// ways of feeding the same pixels. The pixels come from picture(); qv_encode() or encode_with()
// turns them into a stream, which segments() and the PSNR helper then take apart. An encode to
// memory runs prolog, feed, epilog in that order, after which info.buffer holds a global block
// that the caller copies and frees. Files for the external tools live in the fixture's temporary
// directory.
class EncodeTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a usable
    // directory.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    platform::testing::TempDir tmp_{"qvjpeg-encode"};
};

// The segment bodies of one marker, in stream order.
std::vector<Bytes> segments(const Bytes& jpeg, int code) {
    std::vector<Bytes> out;
    for (const Marker& m : markers(jpeg))
        if (m.code == code) {
            // The big-endian length counts its own two bytes but not the marker, so the body runs
            // from offset + 4 to offset + 2 + len: a length of 19 gives 17 bytes. Ask for markers
            // that carry a length field only; SOI, EOI and RSTn have none.
            const size_t len = size_t(jpeg[m.offset + 2] << 8 | jpeg[m.offset + 3]);
            out.emplace_back(jpeg.begin() + std::ptrdiff_t(m.offset + 4),
                             jpeg.begin() + std::ptrdiff_t(m.offset + 2 + len));
        }
    return out;
}

// One encode to try. The sampling value in params holds one byte per component, horizontal factor
// in the high nibble and vertical in the low one, with the first component in the highest byte:
// 0x221111 is 2x2 luma with two 1x1 chroma components.
struct StreamCase {
    const char* name;
    int width, height, channels;
    EncodeParams params;
};

TEST_F(EncodeTest, DjpegReadsEveryOutputWithoutWarning) {
    NVR_REQUIRE_TOOL("cjpeg");
    NVR_REQUIRE_TOOL("djpeg");
    // The sizes are mostly no multiple of the MCU, so partial blocks at the right and bottom edges
    // are encoded too. The grey 2x2 case has a single component with factors above 1.
    const StreamCase cases[] = {
        {"colour 2x2", 97, 71, 3, {0x221111, 75}},
        {"colour 1x1", 64, 40, 3, {0x111111, 90}},
        {"colour 2x1", 33, 17, 3, {0x211111, 50}},
        {"colour 1x2", 33, 17, 3, {0x121111, 50}},
        {"grey", 45, 30, 1, {0x11, 80}},
        {"grey 2x2", 45, 30, 1, {0x22, 80}},
        {"quality 1", 40, 24, 3, {0x221111, 1}},
        {"quality 100", 40, 24, 3, {0x221111, 100}},
        {"fine tables", 40, 24, 3, {0x221111, 50, 0, JPEG_FINEQUANT}},
        {"restart 4 on 8 MCUs", 32, 16, 3, {0x111111, 75, 4}},
        {"restart 1", 50, 50, 3, {0x221111, 75, 1}},
        {"1 x 1", 1, 1, 3, {0x221111, 75}},
        {"33 x 17", 33, 17, 3, {0x221111, 75}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = picture(c.width, c.height, c.channels, 3);
        const Bytes jpeg = qv_encode(img, c.params);
        ASSERT_FALSE(jpeg.empty());
        Image back, ours;
        // With -nosmooth djpeg repeats chroma samples instead of interpolating them, which keeps
        // the comparison with our decoder below free of a difference in upsampling filters.
        ASSERT_TRUE(djpeg(tmp_.path(), jpeg, "-dct int -nosmooth", &back));
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.channels, c.channels);
        // Both decoders read the same picture from the stream, and it is the picture given.
        ASSERT_TRUE(qv_decode(jpeg, 3, &ours));
        // A threshold rather than equality, because two decoders may round the inverse transform
        // and the colour conversion differently.
        EXPECT_GE(jpegtest::psnr(back, ours), 40.0);
        // Takes the first component's factors out of the packed value, from bits 20 and 16 for
        // colour: 0x211111 gives h = 2 and v = 1, hence "-sample 2x1". For grey the shifts are 4
        // and 0, but the result goes unused because -grayscale is passed instead.
        const int h = int(c.params.sampling >> (c.channels == 1 ? 4 : 20) & 15),
                  v = int(c.params.sampling >> (c.channels == 1 ? 0 : 16) & 15);
        const Bytes ref =
            cjpeg(tmp_.path(), img,
                  "-dct int -quality " + std::to_string(c.params.quality) +
                      (c.channels == 1 ? " -grayscale"
                                       : " -sample " + std::to_string(h) + "x" + std::to_string(v)));
        Image ref_back;
        ASSERT_TRUE(djpeg(tmp_.path(), ref, "-dct int -nosmooth", &ref_back));
        // Both streams go through the same djpeg with the same options, so the difference is down
        // to the encoders. The bound has one side: ours may be better by any amount but at most 1
        // dB worse.
        EXPECT_GE(jpegtest::psnr(back, img), jpegtest::psnr(ref_back, img) - 1.0);
        // Four DHT segments always: DC 0, DC 1, AC 0, AC 1.
        const auto dht = segments(jpeg, 0xC4);
        // Fatal, because the loop and the grey checks below index dht[0] to dht[3].
        ASSERT_EQ(dht.size(), 4u);
        // The first body byte holds the table class in the high nibble (0 for DC, 1 for AC) and
        // the table number in the low one.
        const uint8_t ids[4] = {0x00, 0x01, 0x10, 0x11};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dht[size_t(i)][0], ids[i]);
        if (c.channels == 1) {
            // 17 bytes are the class and number byte plus the 16 counts per code length, with no
            // symbols after them. The segment stays in the stream even though a grey scan has no
            // use for table 1.
            EXPECT_EQ(dht[1].size(), 17u) << "DC 1 has no codes";
            EXPECT_EQ(dht[3].size(), 17u) << "AC 1 has no codes";
        }
    }
}

// At 1x1 sampling an MCU is 8 x 8, so 32 x 16 pixels make 8 MCUs and an interval of 4 splits them
// in two. That needs one RST0 between the halves and none after the last, where EOI follows
// directly.
TEST_F(EncodeTest, RestartMarkersBetweenIntervalsOnly) {
    const Bytes jpeg = qv_encode(picture(32, 16, 3, 1), {0x111111, 75, 4});  // 4 x 2 MCUs
    std::vector<int> codes;
    for (const Marker& m : markers(jpeg)) codes.push_back(m.code);
    // In order: SOI, one DQT, four DHT, SOF0, DRI, SOS, RST0, EOI. Comparing the whole list also
    // catches any additional segment, such as an APP0 that was not asked for.
    const std::vector<int> expect = {0xD8, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xC0, 0xDD, 0xDA, 0xD0, 0xD9};
    EXPECT_EQ(codes, expect);
}

// A height given late: SOF0 says 0 lines and a DNL segment before EOI gives them; with Y
// patched into the frame header and the DNL segment dropped, djpeg reads the picture.
TEST_F(EncodeTest, DnlCarriesALateHeight) {
    NVR_REQUIRE_TOOL("djpeg");
    const Image img = picture(40, 27, 3, 6);
    EncodeParams p{0x221111, 80};
    p.height_late = true;
    Bytes jpeg = qv_encode(img, p);
    ASSERT_FALSE(jpeg.empty());
    const auto ms = markers(jpeg);
    // Zero can stand for "not found" because offset 0 belongs to SOI.
    size_t sof = 0, dnl = 0;
    for (const Marker& m : ms) {
        if (m.code == 0xC0) sof = m.offset;
        if (m.code == 0xDC) dnl = m.offset;
    }
    ASSERT_TRUE(sof && dnl);
    // After the marker and the length (2 bytes each) SOF0 has one byte of precision, which puts
    // the height at + 5 and + 6. DNL has no precision byte, so its line count sits at + 4 and + 5.
    EXPECT_EQ(jpeg[sof + 5] << 8 | jpeg[sof + 6], 0);
    EXPECT_EQ(jpeg[dnl + 4] << 8 | jpeg[dnl + 5], 27);
    EXPECT_EQ(ms.back().code, 0xD9);
    // A DNL segment is 6 bytes long in all: marker, length and line count. EOI must follow it at
    // once.
    EXPECT_EQ(ms.back().offset, dnl + 6);
    // Our decoder takes the height from DNL (JPEGINFO keeps the 0 of the frame header).
    JPEGINFO info{};
    info.flags = JPEG_MEMORY;
    info.buffer = jpeg.data();
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info.height, 0);
    // Room for 32 rows, not 27: two MCU rows of 16 at 2x2 sampling. The call asks for all 32 and
    // must report 27, the count from DNL, since the frame header cannot tell it.
    Bytes late(size_t(40) * 32 * 3);
    JPEGRECT rect{40, 32, 120, 24, {0, 0}, late.data(), 0};
    EXPECT_EQ(jpegDecodeToRect(h, &rect, 32), 27);
    jpegDecodeEpilog(h);
    // The handle was opened on jpeg.data(), so the bytes are changed after its epilog. Writing the
    // low byte is enough, as 27 fits in it and the high byte was just checked to be 0.
    jpeg[sof + 6] = 27;
    // Erasing the 6 bytes joins the scan data to EOI. DNL lies behind the frame header, so the
    // patched height does not move.
    jpeg.erase(jpeg.begin() + std::ptrdiff_t(dnl), jpeg.begin() + std::ptrdiff_t(dnl + 6));
    Image back, ours;
    ASSERT_TRUE(djpeg(tmp_.path(), jpeg, "-dct int -nosmooth", &back));
    EXPECT_EQ(back.height, 27);
    ASSERT_TRUE(qv_decode(jpeg, 3, &ours));
    EXPECT_GE(jpegtest::psnr(back, ours), 40.0);
    late.resize(ours.pixels.size());
    for (size_t i = 0; i < late.size(); i += 3) std::swap(late[i], late[i + 2]);
    EXPECT_EQ(late, ours.pixels);
}

// Covers the whole quality range, because the scaling formula changes at 50 and the clamping of
// entries to 1 and 255 shows at the two ends. The -baseline option holds cjpeg's entries to 8
// bits, the size compared here.
TEST_F(EncodeTest, QuantisationTablesEqualCjpegBaselineForEveryQuality) {
    NVR_REQUIRE_TOOL("cjpeg");
    const Image img = picture(8, 8, 3, 1);
    for (int q = 1; q <= 100; ++q) {
        SCOPED_TRACE(q);
        const Bytes ref = cjpeg(tmp_.path(), img, "-baseline -quality " + std::to_string(q));
        const Bytes ours = qv_encode(img, {0x111111, q});
        // libjpeg-turbo writes one segment per table; we write both in one.
        Bytes ref_tables;
        // Each table is one byte of precision and number followed by 64 entries, so the joined
        // reference is 2 x 65 = 130 bytes. Equality therefore fixes the table order and the zigzag
        // order as well as the values.
        for (const Bytes& s : segments(ref, 0xDB)) ref_tables.insert(ref_tables.end(), s.begin(), s.end());
        const auto our_dqt = segments(ours, 0xDB);
        ASSERT_EQ(our_dqt.size(), 1u);
        EXPECT_EQ(our_dqt[0], ref_tables);
    }
}

// Decoded by djpeg, our pictures come within 0.5 dB of cjpeg's at the same quality and within
// 10 % of the size of cjpeg's optimised output (same sampling, accurate integer DCT).
TEST_F(EncodeTest, QualityAndSizeBesideCjpeg) {
    NVR_REQUIRE_TOOL("cjpeg");
    NVR_REQUIRE_TOOL("djpeg");
    // 321 x 239 leaves partial MCUs at both edges under 2x2 sampling; 320 x 240 divides evenly
    // into 8 x 8 blocks.
    struct Case {
        int width, height, channels;
        uint32_t sampling;
        const char* sample;
    } cases[] = {{320, 240, 3, 0x111111, "1x1"}, {320, 240, 1, 0x11, "1x1"}, {321, 239, 3, 0x221111, "2x2"}};
    double worst_db = 99, worst_size = 0;
    for (const Case& c : cases)
        for (int q : {30, 50, 75, 90, 95}) {
            SCOPED_TRACE(std::to_string(c.channels) + " components " + c.sample + " q" + std::to_string(q));
            const Image img = picture(c.width, c.height, c.channels, uint32_t(q));
            const std::string base = "-dct int -quality " + std::to_string(q) +
                                     (c.channels == 1 ? " -grayscale" : std::string(" -sample ") + c.sample);
            const Bytes ref = cjpeg(tmp_.path(), img, base);
            // Optimised Huffman tables change the size but not the coefficients, so this stream
            // serves for the size and the plain one above for the PSNR.
            const Bytes ref_opt = cjpeg(tmp_.path(), img, base + " -optimize");
            const Bytes ours = qv_encode(img, {c.sampling, q});
            Image a, b;
            ASSERT_TRUE(djpeg(tmp_.path(), ours, "-dct int", &a));
            ASSERT_TRUE(djpeg(tmp_.path(), ref, "-dct int", &b));
            // Negative when our picture is the worse one. Both values are measured against the
            // source image, not against each other.
            const double d = jpegtest::psnr(a, img) - jpegtest::psnr(b, img);
            const double size = double(ours.size()) / double(ref_opt.size());
            EXPECT_GE(d, -0.5);
            // Limits the size on both sides: a stream more than 10 % smaller than cjpeg's fails
            // just like a larger one.
            EXPECT_LE(std::fabs(size - 1), 0.10);
            worst_db = std::min(worst_db, d);
            worst_size = std::max(worst_size, std::fabs(size - 1));
        }
    // Printed on success too, so that a shrinking margin shows before a limit is crossed.
    std::printf("beside cjpeg: PSNR at worst %+.2f dB, size at worst %.1f %% off the optimised size\n",
                worst_db, 100 * worst_size);
}

TEST_F(EncodeTest, MemoryOutputIsSoiToEoiAndEqualsTheFile) {
    const Image img = picture(50, 30, 3, 8);
    const Bytes mem = qv_encode(img, {0x221111, 75});
    // Guards the front() and back() calls below, which need at least one marker.
    ASSERT_GE(mem.size(), 4u);
    const auto ms = markers(mem);
    EXPECT_EQ(ms.front().code, 0xD8);
    EXPECT_EQ(ms.front().offset, 0u);
    EXPECT_EQ(ms.back().code, 0xD9);
    // EOI is two bytes, so this rules out padding or slack of the memory block counted into the
    // length.
    EXPECT_EQ(ms.back().offset + 2, mem.size());

    const fs::path path = tmp_.path() / "out.jpg";
    JPEGINFO info{};
    info.width = 50;
    info.height = 30;
    info.components = 3;
    info.sampling = 0x221111;
    info.quality = 75;
    HJPEG h = jpegEncodeProlog(path.c_str(), &info);
    ASSERT_NE(h, nullptr);
    // A 24-bit rectangle is read as blue, green, red while picture() yields red first, hence the
    // swap.
    Bytes bgr = img.pixels;
    for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    JPEGRECT rect{50, 30, 150, 24, {0, 0}, bgr.data(), 0};
    EXPECT_EQ(jpegEncodeFromRect(h, &rect, 30), 30);
    EXPECT_EQ(jpegEncodeEpilog(h), 0);
    // Read after the epilog has returned 0, which is when the file is complete.
    EXPECT_EQ(read_file(path), mem);
}

// APP0 with JPEG_APP0: the caller's JFIF record, read back by our decoder; without a record
// pointer no APP0 is written.
TEST_F(EncodeTest, Jfif) {
    const Image img = picture(16, 16, 3, 2);
    const Bytes plain = qv_encode(img, {0x221111, 75, 0, JPEG_APP0});
    EXPECT_TRUE(segments(plain, 0xE0).empty());
    // The record ends in a one-byte thumbnail array, and the 11 bytes behind it extend that to the
    // 12 bytes of a 2 x 2 thumbnail at 3 bytes per pixel. The receiving copy needs the same room,
    // because the decoder is given just a pointer to its head.
    struct {
        JPEGAPP0 head;
        uint8_t more[11];
    } app0{}, back{};
    app0.head = {72, 96, 1, 2, 2, {9}};
    for (int i = 0; i < 11; ++i) app0.more[i] = uint8_t(10 + i);
    JPEGINFO info{};
    info.width = 16;
    info.height = 16;
    info.components = 3;
    info.sampling = 0x221111;
    info.quality = 75;
    info.flags = JPEG_MEMORY | JPEG_APP0;
    info.app0 = &app0.head;
    HJPEG h = jpegEncodeProlog(nullptr, &info);
    Bytes bgr = img.pixels;
    JPEGRECT rect{16, 16, 48, 24, {0, 0}, bgr.data(), 0};
    ASSERT_EQ(jpegEncodeFromRect(h, &rect, 16), 16);
    ASSERT_EQ(jpegEncodeEpilog(h), 0);
    // For a memory encode the epilog leaves a global block handle in info.buffer and its used
    // length in buffer_length. The bytes may be read between lock and unlock, and freeing the
    // block falls to the caller.
    DibGlobal g = static_cast<DibGlobal>(info.buffer);
    const uint8_t* p = dib::global_lock(g);
    const Bytes jpeg(p, p + info.buffer_length);
    dib::global_unlock(g);
    dib::global_free(g);
    const auto app = segments(jpeg, 0xE0);
    ASSERT_EQ(app.size(), 1u);
    // 14 bytes are the fixed JFIF part: identifier 5, version 2, units 1, densities 4, thumbnail
    // size 2. The 12 thumbnail bytes follow.
    EXPECT_EQ(app[0].size(), 14u + 12u);
    JPEGINFO dinfo{};
    dinfo.flags = JPEG_MEMORY | JPEG_APP0;
    dinfo.buffer = const_cast<uint8_t*>(jpeg.data());
    dinfo.buffer_length = uint32_t(jpeg.size());
    dinfo.app0 = &back.head;
    HJPEG d = jpegDecodeProlog(nullptr, &dinfo);
    ASSERT_NE(d, nullptr);
    jpegDecodeEpilog(d);
    EXPECT_EQ(back.head.x_density, 72);
    EXPECT_EQ(back.head.y_density, 96);
    EXPECT_EQ(back.head.units, 1);
    // Starts at the thumbnail byte in head and runs on into more, so the full 12 bytes are
    // compared.
    EXPECT_EQ(0, std::memcmp(back.head.thumbnail, app0.head.thumbnail, 12));
}

TEST(Fdct, AgainstDoublePrecision) {
    // The fixed seed and the plain use of rng() without a distribution object give the same blocks
    // on every run and platform.
    std::mt19937 rng(5);
    double worst = 0;
    for (int round = 0; round < 3000; ++round) {
        int16_t in[64];
        // Three kinds of block in turn: random samples from -128 to 127, a horizontal ramp from
        // -110 to 100, and random extremes of -128 or 127, which drive the integer arithmetic to
        // its largest sums.
        const int kind = round % 3;
        for (int i = 0; i < 64; ++i)
            in[i] = int16_t(kind == 0 ? int(rng() % 256) - 128
                                      : (kind == 1 ? (i % 8) * 30 - 110 : (rng() % 2 ? 127 : -128)));
        int32_t out[64];
        qvjpeg::fdct_8x8(in, out);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                // The two-dimensional DCT straight from its definition, with u as horizontal and v
                // as vertical frequency. A flat block of value 127 gives 64 * 127 * 0.5 / 4 = 1016
                // at u = v = 0.
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                             std::cos((2 * y + 1) * v * M_PI / 16);
                s *= (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) / 4;
                // fdct_8x8 returns coefficients scaled by 8, in row order and not in zigzag. That
                // flat block should come out near 8128, and the limit of 1.0 below allows 8 units
                // of the raw output.
                worst = std::max(worst, std::fabs(out[v * 8 + u] / 8.0 - s));
            }
    }
    EXPECT_LE(worst, 1.0) << "in units of the orthonormal transform";
}

// ---- image inputs ---------------------------------------------------------------------------

// An encoder over memory for `nf` components, fed by `feed`, and its output.
template <typename Feed>
Bytes encode_with(int width, int height, int nf, uint32_t sampling, Feed feed, uint16_t flags = 0) {
    JPEGINFO info{};
    info.width = uint16_t(width);
    info.height = uint16_t(height);
    info.components = uint16_t(nf);
    info.sampling = sampling;
    info.quality = 85;
    info.flags = uint16_t(JPEG_MEMORY | flags);
    HJPEG h = jpegEncodeProlog(nullptr, &info);
    if (!h) return {};
    // The epilog runs whatever the feed returned, since it is what closes the handle. The row
    // count is judged at the very end, after the block is freed, so a refused input leaks nothing.
    const int rows = feed(h);
    if (jpegEncodeEpilog(h) != 0) return {};
    DibGlobal g = static_cast<DibGlobal>(info.buffer);
    const uint8_t* p = dib::global_lock(g);
    Bytes out(p, p + info.buffer_length);
    dib::global_unlock(g);
    dib::global_free(g);
    if (rows != height) return {};
    return out;
}

// A packed DIB (global block) from a BMP file: everything after the 14-byte file header.
DibGlobal packed_from_bmp(const Bytes& bmp) {
    if (bmp.size() < 54) return nullptr;
    const uint32_t off = platform::endian::load_le32(&bmp[10]);
    const uint32_t header = platform::endian::load_le32(&bmp[14]);
    DibGlobal g = dib::global_alloc(bmp.size() - 14);
    uint8_t* p = dib::global_lock(g);
    std::memcpy(p, bmp.data() + 14, bmp.size() - 14);
    dib::global_unlock(g);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. For a 40-byte header and 16 palette entries of 4 bytes the offset is 14 +
    // 40 + 64 = 118.
    EXPECT_EQ(off, 14 + header +
                       dib::color_table_bytes(
                           dib::InfoHeader{header, 0, 0, 1, platform::endian::load_le16(&bmp[28]),
                                           platform::endian::load_le32(&bmp[30]), 0, 0, 0,
                                           platform::endian::load_le32(&bmp[46]), 0},
                           header))
        << "the bits follow the colour table";
    return g;
}

// Leaves g with the caller, so the same block can be encoded more than once.
Bytes encode_packed(DibGlobal g, int width, int height, int nf) {
    return encode_with(width, height, nf, nf == 1 ? 0x11 : 0x221111,
                       [&](HJPEG h) { return jpegEncodeFromWinDIB(h, g); });
}

// Prefers the versioned ImageMagick 6 name and falls back to the generic one. The test then
// requires whichever name comes back.
std::string im_convert() {
    return have_tool("convert-im6.q16") ? "convert-im6.q16" : "convert";
}

// A 24-bit packed DIB with the given top-down blue-green-red pixels.
DibGlobal packed24(int width, int height, const Bytes& bgr) {
    dib::InfoHeader h;
    h.width = width;
    h.height = height;
    h.bit_count = 24;
    DibGlobal g = dib::packed_alloc(h, nullptr, 0);
    // With 24 bits there is no colour table here, so the bits start right behind the 40-byte
    // header.
    uint8_t* p = dib::global_lock(g) + 40;
    const size_t stride = dib::stride(width, 24);
    // DIB lines are stored bottom up, so picture row y lands in line height - 1 - y. Lines are
    // padded to 4 bytes: 37 pixels take 111 bytes and a stride of 112.
    for (int y = 0; y < height; ++y)
        std::memcpy(p + size_t(height - 1 - y) * stride, &bgr[size_t(y) * width * 3], size_t(width) * 3);
    dib::global_unlock(g);
    return g;
}

// Every bitmap format ImageMagick writes, each against its 24-bit equivalent (ImageMagick's own
// 24-bit rewrite of the same file; for 16 bits the 5- and 6-bit fields widened by shifting, as
// the format's reader here defines them).
TEST_F(EncodeTest, BitmapsEncodeLikeTheir24BitEquivalent) {
    const std::string im = im_convert();
    NVR_REQUIRE_TOOL(im);
    // Odd sizes on purpose: 37 pixels fill neither a whole byte at 1 or 4 bits nor a 4-byte line
    // at 24 bits, so unpacking and padding both matter.
    const int w = 37, ht = 19;
    const Image img = picture(w, ht, 3, 12);
    const fs::path src = tmp_.path() / "src.ppm";
    ASSERT_TRUE(write_pnm(src, img));
    // The options end in the format prefix, to which the output path is appended without a space.
    // The bits and compression values are what the file header must contain, and sixteen selects
    // how the 24-bit reference is made.
    struct Format {
        const char* name;
        const char* options;
        bool sixteen;
        int bits, compression;
    } formats[] = {
        {"1-bit", "-colors 2 -type Palette -compress None BMP3:", false, 1, 0},
        {"4-bit", "-colors 16 -type Palette -compress None BMP3:", false, 4, 0},
        {"8-bit", "-colors 200 -type Palette -compress None BMP3:", false, 8, 0},
        {"RLE8", "-colors 50 -type Palette -compress RLE BMP3:", false, 8, 1},
        {"5-6-5", "-define bmp:subtype=RGB565 BMP:", true, 16, 3},
        {"5-5-5", "-define bmp:subtype=RGB555 BMP:", true, 16, 3},
        {"32-bit", "-define bmp:subtype=ARGB8888 -alpha on BMP:", false, 32, 3},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const fs::path bmp = tmp_.path() / "x.bmp", bmp24 = tmp_.path() / "x24.bmp";
        ASSERT_EQ(run(im + " " + src.string() + " " + f.options + bmp.string()), 0);
        const Bytes file = read_file(bmp);
        ASSERT_GT(file.size(), 54u);
        // Confirms that ImageMagick wrote the format asked for; otherwise a case could pass while
        // testing a different reader path.
        EXPECT_EQ(platform::endian::load_le16(&file[28]), f.bits);
        EXPECT_EQ(platform::endian::load_le32(&file[30]), uint32_t(f.compression));
        Bytes file24;
        if (f.sixteen) {
            // The 16-bit fields widened: 5-6-5 or 5-5-5 by the red mask.
            const bool is565 = platform::endian::load_le32(&file[14 + 40]) & 0x8000;
            // The pixel offset is read from the file, since the headers and masks ahead of the
            // bits may take more than 54 bytes.
            const uint32_t off = platform::endian::load_le32(&file[10]);
            const size_t stride = dib::stride(w, 16);
            Bytes bgr(size_t(w) * ht * 3);
            for (int y = 0; y < ht; ++y)
                for (int x = 0; x < w; ++x) {
                    const int v =
                        platform::endian::load_le16(&file[off + size_t(ht - 1 - y) * stride + 2 * size_t(x)]);
                    uint8_t* o = &bgr[(size_t(y) * w + size_t(x)) * 3];
                    // Plain shifts leave the low bits at zero, so a full 5-bit field becomes 248
                    // and a full 6-bit field 252, not 255.
                    o[0] = uint8_t((v & 0x1F) << 3);
                    o[1] = uint8_t(is565 ? ((v >> 5) & 0x3F) << 2 : ((v >> 5) & 0x1F) << 3);
                    o[2] = uint8_t(is565 ? ((v >> 11) & 0x1F) << 3 : ((v >> 10) & 0x1F) << 3);
                }
            DibGlobal g = packed24(w, ht, bgr);
            const uint8_t* p = dib::global_lock(g);
            // Puts an otherwise empty 14-byte file header in front, with the pixel offset 54, so
            // that this reference goes through packed_from_bmp like the files from ImageMagick.
            file24.assign(14, 0);
            platform::endian::store_le32(&file24[10], 54);
            file24.insert(file24.end(), p, p + dib::global_size(g));
            dib::global_unlock(g);
            dib::global_free(g);
        } else {
            // Converts the reduced bitmap and not the source picture, so both inputs hold the same
            // colours after palette reduction.
            ASSERT_EQ(run(im + " " + bmp.string() + " -type TrueColor -alpha off BMP3:" + bmp24.string()), 0);
            file24 = read_file(bmp24);
        }
        for (int nf : {3, 1}) {
            SCOPED_TRACE(nf == 1 ? "to grey" : "to colour");
            DibGlobal g = packed_from_bmp(file), g24 = packed_from_bmp(file24);
            const Bytes ours = encode_packed(g, w, ht, nf), ref = encode_packed(g24, w, ht, nf);
            // Freed before the assertion, which would leave the test at once on failure.
            dib::global_free(g);
            dib::global_free(g24);
            // Needed because two failed encodes are both empty and would pass the comparison.
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, ref);
        }
    }
}

// RLE4 written by hand from the format's description: runs of two alternating colours, a
// literal run, an end of line, a move and the end of the bitmap; and the same picture as plain
// 4-bit lines. Runs and moves past the line or the bitmap are clipped.
TEST_F(EncodeTest, Rle4AndClippedRuns) {
    // A 4-bit line is 6 bytes here. In the first line the run (6, 0x12) gives 1 2 1 2 1 2; the
    // literal (0, 6) takes three bytes, and a fourth one pads it to an even count.
    const int w = 12, ht = 3;
    // Palette of 16 greys; bottom line first.
    const Bytes rle = {6,  0x12, 0, 6, 0x34, 0x56, 0x70, 0, 0, 0,   // line 0: run, literal of 6
                       12, 0xAB, 0, 0,                              // line 1: one run
                       0,  2,    3, 0, 4,    0xCD, 0,    0, 0, 1};  // line 2: move 3, run of 4, EOL, end
    // The move skips three pixels of the last line, and these are expected as colour 0; the run
    // 0xCD then covers pixels 3 to 6, giving 00 0C DC D0.
    const Bytes plain_lines[3] = {{0x12, 0x12, 0x12, 0x34, 0x56, 0x70},
                                  {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB},
                                  {0x00, 0x0C, 0xDC, 0xD0, 0x00, 0x00}};
    // Builds header, 16 grey entries and bits by hand, with the bits at 40 + 64 = 104. Setting
    // clr_used matters for the 8-bit case, where 0 would mean a table of 256 entries and move the
    // start of the bits.
    auto make = [&](uint32_t compression, const Bytes& bits) {
        dib::InfoHeader h;
        h.width = w;
        h.height = ht;
        h.bit_count = compression == dib::kBiRle8 ? 8 : 4;
        h.compression = compression;
        h.size_image = uint32_t(bits.size());
        std::vector<dib::RgbQuad> pal(16);
        for (int i = 0; i < 16; ++i) pal[size_t(i)] = {uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16), 0};
        h.clr_used = 16;
        DibGlobal g = dib::global_alloc(40 + 64 + bits.size());
        uint8_t* p = dib::global_lock(g);
        dib::write_info_header(h, p);
        for (int i = 0; i < 16; ++i) dib::write_quad(pal[size_t(i)], p + 40 + 4 * i);
        std::memcpy(p + 104, bits.data(), bits.size());
        dib::global_unlock(g);
        return g;
    };
    Bytes plain;
    for (const Bytes& l : plain_lines) {
        plain.insert(plain.end(), l.begin(), l.end());
        // Rounds the running total up to a multiple of 4, which pads each 6-byte line to 8 because
        // the total was aligned before it.
        plain.resize((plain.size() + 3) & ~size_t(3));
    }
    DibGlobal a = make(dib::kBiRle4, rle), b = make(dib::kBiRgb, plain);
    EXPECT_EQ(encode_packed(a, w, ht, 3), encode_packed(b, w, ht, 3));
    dib::global_free(a);
    dib::global_free(b);

    // Runs longer than the line, a move below the bitmap and literal runs past the data.
    const Bytes wild = {255, 0x11, 0, 2, 200, 200, 255, 0x22, 0, 9, 1, 2};
    DibGlobal c = make(dib::kBiRle4, wild);
    EXPECT_FALSE(encode_packed(c, w, ht, 3).empty());
    dib::global_free(c);
    // The same bytes as RLE8, where a run value is a whole colour index: 0x11 is 17, beyond the 16
    // palette entries.
    DibGlobal d = make(dib::kBiRle8, wild);
    EXPECT_FALSE(encode_packed(d, w, ht, 3).empty());
    dib::global_free(d);
}

TEST_F(EncodeTest, InputsAgreeWithTheRectangleInput) {
    const int w = 34, ht = 18;
    const Image img = picture(w, ht, 3, 21);
    Bytes bgr = img.pixels;
    for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    // The reference stream for the comparisons with the TWAIN and DIB inputs below.
    const Bytes from_rect = encode_with(w, ht, 3, 0x221111, [&](HJPEG h) {
        JPEGRECT r{w, ht, w * 3, 24, {0, 0}, bgr.data(), 0};
        return jpegEncodeFromRect(h, &r, ht);
    });
    ASSERT_FALSE(from_rect.empty());
    // TWAIN: RGB lines padded to an even length.
    Bytes twain;
    // At 34 pixels a line is 102 bytes, already even, so no pad byte is added with this width; an
    // odd width would need one.
    for (int y = 0; y < ht; ++y) {
        twain.insert(twain.end(), img.pixels.begin() + y * w * 3, img.pixels.begin() + (y + 1) * w * 3);
        if (twain.size() % 2) twain.push_back(0);
    }
    EXPECT_EQ(from_rect, encode_with(w, ht, 3, 0x221111, [&](HJPEG h) {
                  return jpegEncodeFromWinTWAIN(h, twain.data(), w, ht);
              }));
    // Bottom-up 24-bit DIB bits, in two calls of 16 and 2 rows (the top rows first).
    DibGlobal g = packed24(w, ht, bgr);
    const uint8_t* p = dib::global_lock(g);
    const size_t stride = dib::stride(w, 24);
    // Bands arrive in picture order while the lines inside them are bottom up. The top 16 rows
    // thus start two strides into the bits, and the last two rows at the start. The height field
    // at offset 8 of the copied header is set to each band's size.
    EXPECT_EQ(from_rect, encode_with(w, ht, 3, 0x221111, [&](HJPEG h) {
                  Bytes info(p, p + 40);
                  platform::endian::store_le32(&info[8], 16);
                  int rows = jpegEncodeFromWinDIBits(h, 16, p + 40 + 2 * stride, info.data());
                  platform::endian::store_le32(&info[8], 2);
                  return rows + jpegEncodeFromWinDIBits(h, 2, p + 40, info.data());
              }));
    // Changes just the width field at offset 4, to 35, in a copy of the header.
    Bytes wide(p, p + 40);
    platform::endian::store_le32(&wide[4], w + 1);
    EXPECT_TRUE(encode_with(w, ht, 3, 0x221111,
                            [&](HJPEG h) { return jpegEncodeFromWinDIBits(h, ht, p + 40, wide.data()); })
                    .empty())
        << "a bitmap of another width is refused";
    dib::global_unlock(g);
    dib::global_free(g);

    // Planar Y, U, V (and Y, V, U) against raw components with the chroma repeated 2 x 2.
    Bytes planes(size_t(w) * ht + 2 * size_t(w / 2) * (ht / 2)), raw(size_t(w) * ht * 3);
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
            // Chroma comes from the top left pixel of each 2 x 2 block, and the picture's channels
            // serve merely as numbers. Pixel (5, 3) takes its U from (4, 2), stored at row 1,
            // column 2 of the plane. As raw repeats that value over the block, averaging it down
            // gives the plane's sample exactly.
            const uint8_t yy = img.pixels[(size_t(y) * w + x) * 3],
                          u = img.pixels[(size_t(y / 2 * 2) * w + x / 2 * 2) * 3 + 1],
                          v = img.pixels[(size_t(y / 2 * 2) * w + x / 2 * 2) * 3 + 2];
            planes[size_t(y) * w + x] = yy;
            planes[size_t(w) * ht + size_t(y / 2) * (w / 2) + size_t(x / 2)] = u;
            planes[size_t(w) * ht + size_t(w / 2) * (ht / 2) + size_t(y / 2) * (w / 2) + size_t(x / 2)] = v;
            raw[(size_t(y) * w + x) * 3] = yy;
            raw[(size_t(y) * w + x) * 3 + 1] = u;
            raw[(size_t(y) * w + x) * 3 + 2] = v;
        }
    const Bytes from_raw = encode_with(
        w, ht, 3, 0x221111,
        [&](HJPEG h) {
            JPEGRECT r{w, ht, w * 3, 24, {0, 0}, raw.data(), 0};
            return jpegEncodeFromRect(h, &r, ht);
        },
        JPEG_RAW);
    ASSERT_FALSE(from_raw.empty());
    EXPECT_EQ(from_raw,
              encode_with(
                  w, ht, 3, 0x221111, [&](HJPEG h) { return jpegEncodeFromYUV411(h, planes.data(), w, ht); },
                  JPEG_RAW));
    Bytes swapped = planes;
    // Exchanges the two chroma planes, so that the YVU entry point has to produce the same stream
    // from V first.
    std::swap_ranges(swapped.begin() + w * ht, swapped.begin() + w * ht + (w / 2) * (ht / 2),
                     swapped.begin() + w * ht + (w / 2) * (ht / 2));
    EXPECT_EQ(from_raw,
              encode_with(
                  w, ht, 3, 0x221111, [&](HJPEG h) { return jpegEncodeFromYVU411(h, swapped.data(), w, ht); },
                  JPEG_RAW));

    // Four components pass as they are; libjpeg-turbo reads them back.
    Bytes four(size_t(w) * ht * 4);
    // Index i * 3 / 4 stays inside the smaller picture (2447 maps to 1835, its last byte), and the
    // XOR with 0, 40, 80 or 120 makes the four components differ.
    for (size_t i = 0; i < four.size(); ++i) four[i] = uint8_t(img.pixels[i * 3 / 4] ^ (i % 4 * 40));
    const Bytes cmyk = encode_with(w, ht, 4, 0x11111111, [&](HJPEG h) {
        JPEGRECT r{w, ht, w * 4, 32, {0, 0}, four.data(), 0};
        return jpegEncodeFromRect(h, &r, ht);
    });
    jpegtest::Image back4;
    ASSERT_TRUE(jpegtest::decode(cmyk, {}, &back4));
    ASSERT_EQ(back4.channels, 4);
    EXPECT_GE(jpegtest::psnr(back4.pixels.data(), four.data(), four.size()), 30.0);
    EXPECT_TRUE(encode_with(w, ht, 4, 0x22111111,
                            [&](HJPEG h) {
                                JPEGRECT r{w, ht, w * 4, 32, {0, 0}, four.data(), 0};
                                return jpegEncodeFromRect(h, &r, ht);
                            })
                    .empty())
        << "four components are taken at 1x1 only";

    // A grey encoder takes the green channel of a colour bitmap.
    Bytes green(size_t(w) * ht);
    // Plane of the middle channel alone. Exact equality with the bitmap's grey encode shows that
    // green is taken as it is, not a weighted mix of the three colours.
    for (size_t i = 0; i < green.size(); ++i) green[i] = img.pixels[i * 3 + 1];
    const Bytes grey = encode_with(w, ht, 1, 0x11, [&](HJPEG h) {
        JPEGRECT r{w, ht, w, 8, {0, 0}, green.data(), 0};
        return jpegEncodeFromRect(h, &r, ht);
    });
    DibGlobal g2 = packed24(w, ht, bgr);
    EXPECT_EQ(grey, encode_packed(g2, w, ht, 1));
    dib::global_free(g2);
}

}  // namespace
}  // namespace qvjpeg_test
