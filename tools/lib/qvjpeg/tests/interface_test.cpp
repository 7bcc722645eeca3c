// The interface: prolog edge cases, rows read as 16 bits, frame header and image sizes against
// libjpeg-turbo, the exported names and the ordinal table, and the refusals of malformed or
// oversized headers.
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace qvjpeg_test {
namespace {

namespace fs = std::filesystem;

// Checks the C interface from outside: which streams and arguments the prolog accepts, what the
// query calls report, what the shared library exports, and how a decode call fails. Valid streams
// come from libjpeg-turbo through baseline(); malformed ones are put together from segment(),
// sof() and stream(), so that a case can differ from a working fixture in a single part. The
// opens() helper answers whether the prolog accepts a stream, while open_memory() hands out a
// handle that must be closed with jpegDecodeEpilog. The pixel cap is state of the whole library,
// so the test that lowers it puts it back.
class InterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    platform::testing::TempDir tmp_{"qvjpeg-interface"};
};

// Points the decoder at the caller's bytes without copying them here, so data has to outlive the
// handle. The JPEGINFO is static, which keeps its address valid after the return, but the next
// call overwrites it; info_out receives a copy as it stood after the prolog.
HJPEG open_memory(const Bytes& data, uint16_t flags = 0, JPEGINFO* info_out = nullptr) {
    static JPEGINFO info;
    info = JPEGINFO{};
    info.flags = uint16_t(JPEG_MEMORY | flags);
    info.buffer = const_cast<uint8_t*>(data.data());
    info.buffer_length = uint32_t(data.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    if (info_out) *info_out = info;
    return h;
}

// Closes the handle again, so a case that opens leaves nothing behind.
bool opens(const Bytes& data, uint16_t flags = 0) {
    HJPEG h = open_memory(data, flags);
    if (h) jpegDecodeEpilog(h);
    return h != nullptr;
}

// A three-component picture with 2x2 luma reports sampling 0x221111. Only the word "progressive"
// in more has an effect; other text leaves the stream sequential.
Bytes baseline(int w, int h, int channels = 3, const std::string& more = "") {
    jpegtest::Options o;
    o.width = w;
    o.height = h;
    o.components = channels;
    o.h = o.v = 2;
    if (more == "progressive") o.progressive = true;
    return jpegtest::compress(o, jpegtest::picture(w, h, channels, 1));
}

TEST_F(InterfaceTest, PrologEdgeCases) {
    const Bytes jpeg = baseline(40, 24);
    Bytes padded = jpeg;
    padded.insert(padded.end(), {0x00, 0x00});
    // Dropping 40 bytes takes away EOI and the end of the entropy data, so the same bytes are
    // refused as a whole stream and accepted as a partial one.
    Bytes cut(jpeg.begin(), jpeg.end() - 40);
    Bytes trailing_ff = jpeg;
    trailing_ff.insert(trailing_ff.end(), {0xFF, 0xFF});
    struct Case {
        const char* name;
        const Bytes* data;
        uint16_t flags;
        bool opens;
    } cases[] = {
        {"whole", &jpeg, 0, true},
        {"FF D9 00 00 at the end", &padded, 0, true},
        {"ends inside the entropy data", &cut, 0, false},
        {"ends inside the entropy data, partial", &cut, JPEG_PARTIAL, true},
        {"0xFF after EOI", &trailing_ff, 0, false},
        {"start offset with memory", &jpeg, JPEG_STARTOFFSET, false},
        {"both roles", &jpeg, JPEG_ENCODE, false},
    };
    for (const Case& c : cases) EXPECT_EQ(opens(*c.data, c.flags), c.opens) << c.name;

    JPEGINFO info{};
    info.flags = JPEG_PARTIAL;
    EXPECT_EQ(jpegDecodeProlog((tmp_.path() / "x.jpg").c_str(), &info), nullptr) << "partial wants memory";
    const fs::path file = tmp_.path() / "a.jpg";
    ASSERT_TRUE(write_file(file, jpeg));
    info = JPEGINFO{};
    HJPEG h = jpegDecodeProlog(file.c_str(), &info);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 24);
    EXPECT_EQ(info.components, 3);
    EXPECT_EQ(info.sampling, 0x221111u);
    EXPECT_EQ(jpegDecodeEpilog(h), 0);
    // A name over 200 characters is refused, also for a file that exists.
    const fs::path deep = tmp_.path() / std::string(210 - tmp_.path().string().size(), 'n');
    // Writing the file first shows that the path itself works, which leaves its length as the
    // reason for the refusal.
    ASSERT_TRUE(write_file(deep, jpeg));
    info = JPEGINFO{};
    EXPECT_EQ(jpegDecodeProlog(deep.c_str(), &info), nullptr);
    JPEGINFO enc{};
    enc.width = enc.height = 8;
    enc.components = 1;
    enc.sampling = 0x11;
    EXPECT_EQ(jpegEncodeProlog(deep.c_str(), &enc), nullptr);
    // NULL handles.
    EXPECT_EQ(jpegDecodeEpilog(nullptr), -1);
    EXPECT_EQ(jpegEncodeEpilog(nullptr), -1);
    EXPECT_EQ(jpegDecodeSetProgressiveMode(nullptr, 1), -1);
    // The odd one out: without a handle this query answers 1, while the other calls return -1.
    EXPECT_EQ(jpegDecodeQueryProgressiveComplete(nullptr), 1);
    EXPECT_EQ(jpegGetFrameHeader(nullptr, nullptr), -1);
    EXPECT_EQ(jpegDecodeGetImageSize(nullptr, nullptr, nullptr, 3), -1);
    h = open_memory(jpeg);
    EXPECT_EQ(jpegDecodeSetPartialBitstream(h, jpeg.data(), uint32_t(jpeg.size())), -1)
        << "not opened partial";
    jpegDecodeEpilog(h);
}

TEST_F(InterfaceTest, RowsAreReadAsSixteenBits) {
    const Bytes jpeg = baseline(64, 200);
    HJPEG h = open_memory(jpeg);
    ASSERT_NE(h, nullptr);
    Bytes px(64 * 200 * 3);
    JPEGRECT rect{64, 200, 192, 24, {0, 0}, px.data(), 0};
    // The low 16 bits of 0x00200078 are 0x78 = 120. Read in full, the count would be 2097272 and
    // the call could deliver all 200 lines, so 120 tells the two readings apart.
    EXPECT_EQ(jpegDecodeToRect(h, &rect, 0x00200078u), 120);
    jpegDecodeEpilog(h);
}

// The frame header and image sizes beside what libjpeg-turbo reads.
TEST_F(InterfaceTest, FrameHeaderAndSizesBesideLibjpeg) {
    for (const char* kind : {"baseline", "progressive"}) {
        SCOPED_TRACE(kind);
        // 641 x 481 is one more than a multiple of 8 both ways, so every reduced size has to round
        // up: 641 / 8 = 80.125 becomes 81.
        const Bytes jpeg = baseline(641, 481, 3, kind);
        jpegtest::FrameInfo ref;
        ASSERT_TRUE(jpegtest::read_frame(jpeg, &ref));
        HJPEG h = open_memory(jpeg);
        ASSERT_NE(h, nullptr);
        JPEGFRAMEHEADER f{};
        ASSERT_EQ(jpegGetFrameHeader(h, &f), 0);
        EXPECT_EQ(f.sof_marker, ref.progressive ? 0xFFC2 : 0xFFC0);
        EXPECT_EQ(f.x, ref.width);
        EXPECT_EQ(f.y, ref.height);
        EXPECT_EQ(f.p, ref.precision);
        EXPECT_EQ(f.nf, ref.components);
        // Each entry holds the identifier, the horizontal factor, the vertical factor and the
        // quantisation table, in that order.
        for (int i = 0; i < ref.components; ++i) {
            EXPECT_EQ(f.component[i][0], ref.component[i].id);
            EXPECT_EQ(f.component[i][1], ref.component[i].h);
            EXPECT_EQ(f.component[i][2], ref.component[i].v);
            EXPECT_EQ(f.component[i][3], ref.component[i].quant_table);
        }
        const int sizes[4][2] = {{81, 61}, {161, 121}, {321, 241}, {641, 481}};
        for (int scale = 0; scale < 4; ++scale) {
            int32_t w = 0, ht = 0;
            EXPECT_EQ(jpegDecodeGetImageSize(h, &w, &ht, scale), 0);
            // A progressive stream reports its full size at each scale; the reduced sizes apply to
            // the baseline one.
            const bool full = std::string(kind) == "progressive";
            EXPECT_EQ(w, full ? 641 : sizes[scale][0]) << "scale " << scale;
            EXPECT_EQ(ht, full ? 481 : sizes[scale][1]) << "scale " << scale;
        }
        jpegDecodeEpilog(h);
    }
}

// The library exports every function by name, and the ordinal table holds them by ordinal.
TEST_F(InterfaceTest, ExportsAndOrdinalTable) {
    // The position in this array is the ordinal, so the order is part of the interface: entries 0
    // and 1 are empty and the functions begin at 2. Inserting a name in the middle would shift
    // those after it.
    const char* names[QVJPEG_ORDINALS] = {nullptr,
                                          nullptr,
                                          "jpegEncodeProlog",
                                          "jpegEncodeEpilog",
                                          "jpegEncodeFromRect",
                                          "jpegEncodeFromWinDIB",
                                          "jpegEncodeFromWinDIBits",
                                          "jpegEncodeFromWinTWAIN",
                                          "jpegDecodeProlog",
                                          "jpegDecodeEpilog",
                                          "jpegDecodeGetImageSize",
                                          "jpegGetFrameHeader",
                                          "jpegDecodeToRect",
                                          "jpegDecodeScaleOutputToRect",
                                          "jpegDecodeScaleOutputToWinBitmap",
                                          "jpegDecodeScaleOutputToWinDIB",
                                          "jpegDecodeScaleOutputToWinDIBits",
                                          "jpegDecodeToWinBitmap",
                                          "jpegDecodeToWinDIB",
                                          "jpegDecodeSetProgressiveMode",
                                          "jpegDecodeQueryProgressiveComplete",
                                          "jpegDecodeSetPartialBitstream",
                                          "jpegEncodeFromYUV411",
                                          "jpegEncodeFromYVU411"};
    NVR_REQUIRE_TOOL("nm");
    const fs::path listing = tmp_.path() / "nm.txt";
    ASSERT_EQ(run(std::string("nm -D --defined-only ") + QVJPEG_LIBRARY + " > " + listing.string()), 0);
    std::ifstream in(listing);
    std::set<std::string> exported;
    // For defined symbols nm prints address, type and name, so three words make one entry.
    for (std::string addr, type, name; in >> addr >> type >> name;) exported.insert(name);
    void* lib = dlopen(QVJPEG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto* table = static_cast<const QvjpegProc*>(dlsym(lib, "qvjpeg_ordinal_table"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(exported.count("qvjpeg_ordinal_table"));
    for (int ord = 0; ord < QVJPEG_ORDINALS; ++ord) {
        if (!names[ord]) {
            EXPECT_EQ(table[ord], nullptr) << ord;
            continue;
        }
        EXPECT_TRUE(exported.count(names[ord])) << names[ord];
        // Both addresses come from the library loaded by the dlopen above, so they are comparable
        // whatever the test program itself is linked to.
        EXPECT_EQ(reinterpret_cast<void*>(table[ord]), dlsym(lib, names[ord])) << ord << " " << names[ord];
    }
    // Checks the other direction as well: a helper that becomes visible by accident fails here.
    // Names with a leading underscore are let through.
    for (const std::string& name : exported)
        EXPECT_TRUE(name.rfind("jpeg", 0) == 0 || name.rfind("qvjpeg_", 0) == 0 || name.rfind("_", 0) == 0)
            << "unexpected export " << name;
    // Comes last because table points into the loaded library.
    dlclose(lib);
}

// ---- malformed headers --------------------------------------------------------------------

// A small stream from its parts: SOI, segments, then EOI.
Bytes stream(std::initializer_list<Bytes> segments) {
    // The parts are joined unchecked, so raw scan data such as kData can be passed along with real
    // segments.
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Bytes segment(uint8_t marker, const Bytes& body) {
    // The length includes its own two bytes: the 65-byte body of kDqt gives 67, written as 00 43.
    Bytes out = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const Bytes kDqt = [] {
    // The first byte selects table 0 with 8-bit entries, and the 64 ones after it make
    // quantisation a multiplication by 1.
    Bytes b(65, 1);
    b[0] = 0;
    return segment(0xDB, b);
}();
// DC table 0 with one 1-bit code for category 0; AC table 0 with one 1-bit code for EOB.
const Bytes kDht = segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                                  0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
Bytes sof(uint8_t marker, int nf, uint8_t sampling = 0x11, uint8_t tq = 0, int x = 8, int y = 8) {
    // The height goes before the width, as in the frame header. Component identifiers count from
    // 1, and the default 8 x 8 makes a single block at 1x1.
    Bytes b = {8, uint8_t(y >> 8), uint8_t(y), uint8_t(x >> 8), uint8_t(x), uint8_t(nf)};
    for (int i = 0; i < nf; ++i) b.insert(b.end(), {uint8_t(i + 1), sampling, tq});
    return segment(marker, b);
}
// One component, identifier 1, DC and AC table 0, coefficients 0 to 63, no successive
// approximation.
const Bytes kSos = segment(0xDA, {1, 1, 0x00, 0, 63, 0});
const Bytes kData = {0x00};  // DC category 0, EOB

TEST_F(InterfaceTest, MalformedHeadersAreRefused) {
    Bytes many_codes = {0x10};
    // Index i stands for code length i + 1: 255 codes of 9 bits and one of 10. The sum is split
    // because a count is one byte. These lengths fit a prefix code (255/512 + 1/1024 is below 1),
    // so the case is about the number of codes.
    for (int i = 0; i < 16; ++i) many_codes.push_back(i == 8 ? 255 : (i == 9 ? 1 : 0));  // 256 codes
    many_codes.resize(17 + 256, 0);
    // Three body bytes where a restart interval has two.
    Bytes long_dri = segment(0xDD, {0, 1, 0});
    // Declares one component but gives two of its three bytes.
    Bytes sof_short = segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11});
    // The first case must open; that shows the shared parts are sound, so a refusal below it comes
    // from the part that was changed.
    struct Case {
        const char* name;
        Bytes data;
        bool opens;
    } cases[] = {
        {"the fixture itself", stream({kDqt, kDht, sof(0xC0, 1), kSos, kData}), true},
        {"zero components", stream({kDqt, kDht, sof(0xC0, 0), kSos, kData}), false},
        {"five components", stream({kDqt, kDht, sof(0xC0, 5), kSos, kData}), false},
        {"sampling factor 0", stream({kDqt, kDht, sof(0xC0, 1, 0x01), kSos, kData}), false},
        {"sampling 0x31", stream({kDqt, kDht, sof(0xC0, 1, 0x31), kSos, kData}), false},
        {"quantisation table 4", stream({kDqt, kDht, sof(0xC0, 1, 0x11, 4), kSos, kData}), false},
        {"SOF9 (arithmetic)", stream({kDqt, kDht, sof(0xC9, 1), kSos, kData}), false},
        {"DQT naming table 4", stream({segment(0xDB, Bytes(65, 4)), kDht, sof(0xC0, 1), kSos, kData}), false},
        {"DHT naming table 4",
         stream({kDqt, segment(0xC4, {0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), sof(0xC0, 1),
                 kSos, kData}),
         false},
        {"DHT of 256 codes", stream({kDqt, kDht, segment(0xC4, many_codes), sof(0xC0, 1), kSos, kData}),
         false},
        {"DRI of the wrong length", stream({kDqt, kDht, long_dri, sof(0xC0, 1), kSos, kData}), false},
        {"frame header too short", stream({kDqt, kDht, sof_short, kSos, kData}), false},
        {"scan header of the wrong length",
         stream({kDqt, kDht, sof(0xC0, 1), segment(0xDA, {1, 1, 0, 0, 63}), kData}), false},
        {"tables ending without a scan", stream({kDqt, kDht, sof(0xC0, 1), kDqt}), false},
        {"scan naming no frame component",
         stream({kDqt, kDht, sof(0xC0, 1), segment(0xDA, {1, 9, 0x00, 0, 63, 0}), kData}), false},
        {"scan of an undefined table",
         stream({kDqt, kDht, sof(0xC0, 1), segment(0xDA, {1, 1, 0x22, 0, 63, 0}), kData}), false},
        {"sequential frame in several scans", stream({kDqt, kDht, sof(0xC0, 2), kSos, kData}), false},
        {"no SOI", Bytes{0xFF, 0xD9}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(opens(c.data), c.opens) << c.name;
}

// Lossless difference category 16 is refused by the output call; category 1 decodes.
TEST_F(InterfaceTest, LosslessCategorySixteenFails) {
    for (int category : {1, 16}) {
        const Bytes dht =
            segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(category)});
        // Two samples, each the code "0" and, for category 1, the bit 1 (+1); then 1-bits.
        const Bytes data = {category == 1 ? uint8_t(0x5F) : uint8_t(0x3F)};
        const Bytes jpeg =
            stream({dht, sof(0xC3, 1, 0x11, 0, 2, 1), segment(0xDA, {1, 1, 0x00, 1, 0, 0}), data});
        HJPEG h = open_memory(jpeg);
        // The prolog accepts both categories, because the difference category is first met while
        // decoding samples.
        ASSERT_NE(h, nullptr);
        uint8_t px[2] = {};
        JPEGRECT rect{2, 1, 2, 8, {0, 0}, px, 0};
        const int lines = jpegDecodeToRect(h, &rect, 1);
        jpegDecodeEpilog(h);
        if (category == 16) {
            EXPECT_EQ(lines, 0);
        } else {
            EXPECT_EQ(lines, 1);
            EXPECT_EQ(px[0], 129);  // 2^(8 - 1) + 1
            EXPECT_EQ(px[1], 130);  // the left neighbour + 1
        }
    }
}

// A header claiming 65535 x 65535 is refused before anything is sized from it; the cap is the
// caller's to set.
TEST_F(InterfaceTest, PixelCapRefusesHugeFramesEarly) {
    // 65535 x 65535 is about 4.3 billion pixels, so any buffer sized from the header would show in
    // the memory or time limits below.
    Bytes huge = stream(
        {kDqt, kDht, sof(0xC2, 3, 0x11, 0, 65535, 65535), segment(0xDA, {1, 1, 0x00, 0, 0, 0}), kData});
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(opens(huge));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak of the process, in kilobytes on Linux, so the difference is the growth
    // during this one call: less than 64 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
    EXPECT_LT(seconds, 5.0);
    const Bytes jpeg = baseline(641, 481);
    // One row short of the picture's 641 x 481. The cap is inclusive: the same stream opens once
    // the cap equals its pixel count. The call returns the previous cap, which is kept for
    // restoring.
    const uint64_t old = qvjpeg_set_pixel_cap(641 * 480);
    EXPECT_FALSE(opens(jpeg));
    qvjpeg_set_pixel_cap(641 * 481);
    EXPECT_TRUE(opens(jpeg));
    JPEGINFO enc{};
    enc.width = 641;
    // One row above the cap, which shows that the encoder's prolog obeys the same limit.
    enc.height = 482;
    enc.components = 1;
    enc.sampling = 0x11;
    enc.flags = JPEG_MEMORY;
    EXPECT_EQ(jpegEncodeProlog(nullptr, &enc), nullptr);
    // Without this, later tests in the same process would run under the small cap.
    qvjpeg_set_pixel_cap(old);
}

// A stream cut inside its scan (EOI put back) fails the output call instead of inventing pixels.
TEST_F(InterfaceTest, TruncatedScanFailsTheCall) {
    const Bytes jpeg = baseline(96, 96);
    Bytes cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    // The prolog refuses a stream that does not end in EOI, so the marker is put back to let the
    // cut reach the decoding call.
    cut.insert(cut.end(), {0xFF, 0xD9});
    HJPEG h = open_memory(cut);
    ASSERT_NE(h, nullptr);
    Bytes px(96 * 96 * 3);
    JPEGRECT rect{96, 96, 288, 24, {0, 0}, px.data(), 0};
    EXPECT_EQ(jpegDecodeToRect(h, &rect, 96), 0);
    // The failure stays with the handle: a second call does not resume or retry. The epilog still
    // returns 0 and has to be called.
    EXPECT_EQ(jpegDecodeToRect(h, &rect, 96), 0) << "the handle serves only its epilog";
    EXPECT_EQ(jpegDecodeEpilog(h), 0);
}

}  // namespace
}  // namespace qvjpeg_test
