// DctProbe: every luminance block against libjpeg-turbo's jpeg_read_coefficients (camsim frames
// and cjpeg files of each sampling), the APP0 byte, the result codes of edited and hand-built
// streams, the size refusals, the export by name, and the motion tool's per-frame loop.
#include <dlfcn.h>

#include <array>
#include <functional>
#include <string>

#include "platform/dib/dib.h"
#include "sim/media.h"
#include "tools/lib/dctprobe/dctprobe.h"
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace {

namespace dib = platform::dib;
using qvjpeg_test::Bytes;
using qvjpeg_test::Image;

// The probe's result, its block freed with the test.
struct Probe {
    SjCoeffInfo info{};
    int16_t app0 = 0x7777;  // untouched unless an APP0 byte is read
    int result = 1;
    explicit Probe(const Bytes& jpeg) { result = SjGetQuantizedDCTCoeff(jpeg.data(), int(jpeg.size()), &info, &app0); }
    ~Probe() {
        if (info.coefficients) dib::global_free(info.coefficients);
    }
};

// Every block of the probe's buffer against libjpeg-turbo's luminance coefficients (zig-zag
// mapped to natural order); blocks outside libjpeg's array (padding to whole MCUs of a
// one-component scan) must be zero.
void expect_oracle(const Bytes& jpeg, const SjCoeffInfo& info) {
    jpegtest::Coefficients ref;
    ASSERT_TRUE(jpegtest::read_coefficients(jpeg, &ref));
    // libjpeg's array covers the picture and lies inside the probe's blocks.
    ASSERT_GE(ref.w * 8, info.width);
    ASSERT_GE(ref.h * 8, info.height);
    ASSERT_LE(ref.w, info.blocks_across);
    ASSERT_LE(ref.h, info.blocks_down);
    ASSERT_NE(info.coefficients, nullptr);
    ASSERT_EQ(dib::global_size(info.coefficients), size_t(info.blocks_across) * size_t(info.blocks_down) * 128);
    const auto* c = reinterpret_cast<const int16_t*>(dib::global_lock(info.coefficients));
    for (int by = 0; by < info.blocks_down; ++by)
        for (int bx = 0; bx < info.blocks_across; ++bx) {
            const int16_t* b = c + (size_t(by) * size_t(info.blocks_across) + size_t(bx)) * 64;
            const bool inside = bx < ref.w && by < ref.h;
            for (int k = 0; k < 64; ++k) {
                const int16_t want =
                    inside ? ref.values[(size_t(by) * size_t(ref.w) + size_t(bx)) * 64 + size_t(jpegtest::natural_order(k))]
                           : 0;
                if (b[k] != want) {
                    dib::global_unlock(info.coefficients);
                    FAIL() << "block (" << bx << ", " << by << ") value " << k << ": " << b[k] << ", libjpeg " << want;
                }
            }
        }
    dib::global_unlock(info.coefficients);
}

class DctProbeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    platform::testing::TempDir tmp_{"dctprobe"};
};

// cjpeg files of each sampling, grey with 2x2 (a one-component scan codes its blocks in raster
// order, one per MCU), odd sizes, image-specific tables and the large values of quality 100.
TEST_F(DctProbeTest, CjpegFilesEqualJpegReadCoefficients) {
    NVR_REQUIRE_TOOL("cjpeg");
    struct Case {
        int width, height, channels;
        const char* options;
        int across, down;
    } cases[] = {
        {64, 48, 3, "-sample 1x1", 8, 6},
        {64, 48, 3, "-sample 2x1", 8, 6},
        {64, 48, 3, "-sample 1x2", 8, 6},
        {64, 48, 3, "-sample 2x2", 8, 6},
        {100, 36, 3, "-sample 2x2", 14, 6},  // 13 blocks cover the width; whole MCUs make 14
        {77, 45, 3, "-sample 2x1 -optimize", 10, 6},
        {40, 24, 3, "-sample 1x1 -quality 100", 5, 3},
        {64, 48, 1, "-grayscale", 8, 6},
        {100, 36, 1, "-grayscale -sample 2x2", 14, 6},
        {77, 45, 1, "-grayscale -sample 1x2", 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.options);
        const Bytes jpeg = qvjpeg_test::cjpeg(tmp_.path(), qvjpeg_test::picture(c.width, c.height, c.channels, 3),
                                              c.options);
        ASSERT_FALSE(jpeg.empty());
        Probe p(jpeg);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.info.width, c.width);
        EXPECT_EQ(p.info.height, c.height);
        EXPECT_EQ(p.info.blocks_across, c.across);
        EXPECT_EQ(p.info.blocks_down, c.down);
        expect_oracle(jpeg, p.info);
    }
}

// The motion tool's loop on each camera frame: a memory prolog, the whole frame as a packed
// DIB, the epilog, then the probe; both blocks freed. Fifty consecutive 4:2:0 and 4:2:2 frames
// at 160 x 120, ten at VGA (the sanitizers watch for leaks and stray accesses), the probe equal
// to the oracle, and the byte of the maker's APP0 handed back.
TEST_F(DctProbeTest, MotionLoopOverCamsimFrames) {
    struct Case {
        int width, height;
        camsim::JpegForm::Sampling sampling;
        int frames;
        int across, down;
    } cases[] = {
        {160, 120, camsim::JpegForm::Sampling::Yuv420, 50, 20, 16},  // 7.5 MCU rows make 8
        {160, 120, camsim::JpegForm::Sampling::Yuv422, 50, 20, 15},
        {160, 120, camsim::JpegForm::Sampling::Grey, 10, 20, 15},
        {640, 480, camsim::JpegForm::Sampling::Yuv420, 10, 80, 60},
        {640, 480, camsim::JpegForm::Sampling::Yuv422, 10, 80, 60},
    };
    for (const Case& c : cases) {
        for (int n = 0; n < c.frames; ++n) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " form " +
                         std::to_string(int(c.sampling)) + " frame " + std::to_string(n));
            camsim::KxSegment kx;
            kx.sensitivity = uint8_t(40 + n);
            camsim::JpegForm form;
            form.sampling = c.sampling;
            const Bytes jpeg = camsim::jpeg_test_frame(c.width, c.height, uint32_t(n), 75, &kx, form);
            ASSERT_FALSE(jpeg.empty());

            JPEGINFO ji{};
            ji.flags = JPEG_MEMORY;
            ji.buffer = const_cast<uint8_t*>(jpeg.data());
            ji.buffer_length = uint32_t(jpeg.size());
            HJPEG h = jpegDecodeProlog(nullptr, &ji);
            ASSERT_NE(h, nullptr);
            // The height and the restart interval as one word: the upper half is ignored.
            DibGlobal d = jpegDecodeToWinDIB(h, nullptr, uint32_t(ji.restart_interval) << 16 | ji.height, 0);
            EXPECT_EQ(jpegDecodeEpilog(h), 0);
            ASSERT_NE(d, JPEG_DIB_FAILED);
            dib::PackedView v;
            ASSERT_TRUE(dib::packed_view(dib::global_lock(d), dib::global_size(d), &v));
            EXPECT_EQ(v.header.width, c.width);
            EXPECT_EQ(v.header.height, c.height);
            dib::global_unlock(d);
            EXPECT_TRUE(dib::global_free(d));

            Probe p(jpeg);
            ASSERT_EQ(p.result, 0);
            EXPECT_EQ(p.app0, kx.sensitivity);
            EXPECT_EQ(p.info.blocks_across, c.across);
            EXPECT_EQ(p.info.blocks_down, c.down);
            expect_oracle(jpeg, p.info);
            if (HasFatalFailure()) return;
        }
    }
}

// ---- hand-built streams ------------------------------------------------------------------

struct Huffman {
    int cls, num;
    std::array<int, 16> counts;  // codes of each length 1 to 16
    Bytes symbols;
};

// Bits ('0'/'1') as entropy-coded bytes: padded with 1 bits, 0xFF stuffed with 0x00.
Bytes entropy(const std::string& bits) {
    Bytes out;
    int acc = 0, n = 0;
    const auto put = [&] {
        out.push_back(uint8_t(acc));
        if (acc == 0xFF) out.push_back(0);
        acc = n = 0;
    };
    for (char c : bits) {
        acc = acc << 1 | (c == '1');
        if (++n == 8) put();
    }
    if (n) {
        acc = acc << (8 - n) | ((1 << (8 - n)) - 1);
        put();
    }
    return out;
}

void be16(Bytes& b, int v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A one-component frame (identifier 1, sampling 1x1) with all tables in one DHT segment, one
// scan of the given bits and EOI.
Bytes handmade(int width, int height, const std::vector<Huffman>& tables, const std::string& bits) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8};
    be16(j, height);
    be16(j, width);
    j.insert(j.end(), {1, 1, 0x11, 0, 0xFF, 0xC4});
    size_t len = 2;
    for (const Huffman& t : tables) len += 17 + t.symbols.size();
    be16(j, int(len));
    for (const Huffman& t : tables) {
        j.push_back(uint8_t(t.cls << 4 | t.num));
        for (int c : t.counts) j.push_back(uint8_t(c));
        j.insert(j.end(), t.symbols.begin(), t.symbols.end());
    }
    j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    const Bytes data = entropy(bits);
    j.insert(j.end(), data.begin(), data.end());
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

std::string times(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

// DC: one 1-bit code '0' for category 0.
const Huffman kDc{0, 0, {1}, {0x00}};

// A table of 256 codes: 255 of 8 bits, the last (index 255) of 9 bits, '111111110'. Index 0
// ('00000000') is the end of block, index 255 a value of one bit.
Huffman table256(int extra_codes = 0) {
    Huffman t{1, 0, {0, 0, 0, 0, 0, 0, 0, 255, 1 + extra_codes}, Bytes(256 + size_t(extra_codes), 0x02)};
    t.symbols[0] = 0x00;
    t.symbols[255] = 0x01;
    return t;
}

// AC: '00' sixteen zeros, '01' run 14 then one bit, '10' run 15 then one bit, '11' end of block.
const Huffman kRuns{1, 0, {0, 4}, {0xF0, 0xE1, 0xF1, 0x00}};

TEST(DctProbeCodes, HandBuiltStreams) {
    struct Case {
        const char* name;
        Bytes jpeg;
        int result;
        int at = -1, value = 0;  // a coefficient of block 0 (zig-zag index) on success
    } cases[] = {
        {"the last of 256 codes", handmade(8, 8, {kDc, table256()}, "0" "111111110" "1" "00000000"), 0, 1, 1},
        {"257 codes", handmade(8, 8, {kDc, table256(1)}, "0"), -17},
        {"runs to the last coefficient", handmade(8, 8, {kDc, kRuns}, "0" + times("00", 3) + "01" "1"), 0, 63, 1},
        {"a run past the block's end", handmade(8, 8, {kDc, kRuns}, "0" + times("00", 3) + "10" "1"), -17},
        {"DC category 12", handmade(8, 8, {{0, 0, {1}, {12}}, kRuns}, "0" "11"), -17},
        {"AC size 11", handmade(8, 8, {kDc, {1, 0, {1}, {0x0B}}}, "0" "0"), -17},
        {"bits that begin no code", handmade(8, 8, {kDc, {1, 0, {0, 1}, {0x00}}}, "0"), -17},
        {"a later table replaces an earlier one",
         handmade(8, 8, {kDc, {1, 0, {0, 1}, {0x00}}, kRuns}, "0" "11"), 0, 1, 0},
        {"table class 2", handmade(8, 8, {kDc, {2, 0, {1}, {0x00}}}, "0"), -1},
        {"table number 2", handmade(8, 8, {kDc, {1, 2, {1}, {0x00}}}, "0"), -1},
        {"a table without codes", handmade(8, 8, {kDc, {1, 0, {}, {}}, kRuns}, "0" "11"), -1},
        {"lengths that overflow", handmade(8, 8, {kDc, {1, 0, {3}, {0, 0, 0}}}, "0"), -17},
        // Two bits a block: DC '0', end of block '0'; the least the data can carry.
        {"two bits a block", handmade(64, 64, {kDc, {1, 0, {1}, {0x00}}}, times("00", 64)), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p(c.jpeg);
        EXPECT_EQ(p.result, c.result);
        if (c.result != 0) {
            EXPECT_EQ(p.info.coefficients, nullptr);
            continue;
        }
        ASSERT_NE(p.info.coefficients, nullptr);
        const auto* b = reinterpret_cast<const int16_t*>(dib::global_lock(p.info.coefficients));
        for (int k = 0; k < 64; ++k) EXPECT_EQ(b[k], k == c.at ? c.value : 0) << "value " << k;
        dib::global_unlock(p.info.coefficients);
    }
}

// ---- edited libjpeg streams --------------------------------------------------------------

size_t at(const Bytes& j, int code) {
    for (const auto& m : qvjpeg_test::markers(j))
        if (m.code == code) return m.offset;
    ADD_FAILURE() << "no marker " << std::hex << code;
    return 0;
}
void insert_before(Bytes& j, int code, const Bytes& b) {
    j.insert(j.begin() + std::ptrdiff_t(at(j, code)), b.begin(), b.end());
}
void remove_all(Bytes& j, int code) {
    for (const auto& m : qvjpeg_test::markers(j))
        if (m.code == code) {
            j.erase(j.begin() + std::ptrdiff_t(m.offset),
                    j.begin() + std::ptrdiff_t(m.offset + 2 + size_t(j[m.offset + 2] << 8 | j[m.offset + 3])));
            return remove_all(j, code);
        }
}

TEST(DctProbeCodes, EditedStreams) {
    jpegtest::Options o;
    o.width = 48;
    o.height = 32;
    o.h = o.v = 2;
    o.segments = {{0xE1, Bytes(30, 0xAA)}, {0xFE, Bytes(5, 0xBB)}};
    const Bytes base = jpegtest::compress(o, jpegtest::picture(48, 32, 3, 5));
    ASSERT_FALSE(base.empty());
    using Edit = std::function<void(Bytes&)>;
    const auto sof = [&](size_t off, uint8_t v) -> Edit { return [=](Bytes& j) { j[at(j, 0xC0) + off] = v; }; };
    struct Case {
        const char* name;
        Edit edit;
        int result;
    } cases[] = {
        {"as written (APP1 and COM passed over)", [](Bytes&) {}, 0},
        {"fill bytes before the scan", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xFF, 0xFF}); }, 0},
        {"DRI with interval 0", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xDD, 0, 4, 0, 0}); }, 0},
        {"data after EOI", [](Bytes& j) { j.insert(j.end(), {0x12, 0xFF, 0xD8}); }, 0},
        {"one byte", [](Bytes& j) { j.resize(1); }, -1},
        {"no SOI", [](Bytes& j) { j[1] = 0xD9; }, -12},
        {"progressive frame (SOF2)", [](Bytes& j) { j[at(j, 0xC0) + 1] = 0xC2; }, -11},
        {"no DHT", [](Bytes& j) { remove_all(j, 0xC4); }, -11},
        {"a byte where a marker belongs", [](Bytes& j) { insert_before(j, 0xDA, {0x00}); }, -11},
        {"DRI with interval 1", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xDD, 0, 4, 0, 1}); }, -16},
        {"DRI of length 5", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xDD, 0, 5, 0, 0, 0}); }, -15},
        {"RST before the scan", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xD0}); }, -14},
        {"TEM before the scan", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0x01}); }, -14},
        {"SOI before the scan", [](Bytes& j) { insert_before(j, 0xDA, {0xFF, 0xD8}); }, -14},
        {"SOF0 of length 10", sof(3, 10), -15},
        {"height 0", [&](Bytes& j) { j[at(j, 0xC0) + 5] = j[at(j, 0xC0) + 6] = 0; }, -16},
        {"width 0", [&](Bytes& j) { j[at(j, 0xC0) + 7] = j[at(j, 0xC0) + 8] = 0; }, -17},
        {"width 32768", [&](Bytes& j) { j[at(j, 0xC0) + 7] = 0x80, j[at(j, 0xC0) + 8] = 0; }, -17},
        {"two components", sof(9, 2), -17},
        {"duplicate identifiers", [](Bytes& j) { j[at(j, 0xC0) + 13] = j[at(j, 0xC0) + 10]; }, -17},
        {"luminance sampling 3x1", sof(11, 0x31), -17},
        {"chrominance sampling 2x1", sof(14, 0x21), -17},
        {"scan table number 2", [](Bytes& j) { j[at(j, 0xDA) + 6] = 0x22; }, -17},
        {"DHT class 2", [](Bytes& j) { j[at(j, 0xC4) + 4] = 0x20; }, -1},
        {"cut inside a DHT", [](Bytes& j) { j.resize(at(j, 0xC4) + 10); }, -10},
        {"cut inside the scan", [](Bytes& j) { j.resize(at(j, 0xDA) + (j.size() - at(j, 0xDA)) / 2); }, -10},
        {"a second scan",
         [](Bytes& j) {
             const size_t s = at(j, 0xDA);
             Bytes scan(j.begin() + std::ptrdiff_t(s), j.begin() + std::ptrdiff_t(s + 2 + (j[s + 2] << 8 | j[s + 3])));
             scan.insert(scan.end(), {0x12, 0x34});
             insert_before(j, 0xD9, scan);
         },
         -13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes j = base;
        c.edit(j);
        Probe p(j);
        EXPECT_EQ(p.result, c.result);
        if (c.result == 0)
            expect_oracle(j, p.info);
        else
            EXPECT_EQ(p.info.coefficients, nullptr);
    }
    SjCoeffInfo info{};
    int16_t app0 = 0;
    EXPECT_EQ(SjGetQuantizedDCTCoeff(nullptr, int(base.size()), &info, &app0), -1);
    EXPECT_EQ(SjGetQuantizedDCTCoeff(base.data(), int(base.size()), nullptr, &app0), -1);
    EXPECT_EQ(SjGetQuantizedDCTCoeff(base.data(), int(base.size()), &info, nullptr), -1);
}

// The byte 22 after an APP0's 0xFF, of the last APP0 with a length other than 0, whatever the
// segment's length, and only when the data reach it.
TEST(DctProbeApp0, ByteOfTheLastApp0) {
    const auto app0 = [](uint8_t marked) {
        Bytes p(24, 0);
        p[18] = marked;  // 22 after the 0xFF
        return jpegtest::Segment{0xE0, p};
    };
    jpegtest::Options two;
    two.jfif = false;
    two.segments = {app0(0x11), app0(0x22)};
    const Bytes two_app0 = jpegtest::compress(two, jpegtest::picture(64, 48, 3, 1));
    const Bytes jfif = jpegtest::compress(jpegtest::Options{}, jpegtest::picture(64, 48, 3, 1));
    ASSERT_EQ(jfif[3], 0xE0);
    ASSERT_EQ(jfif[5], 16);  // a JFIF APP0 of 16 bytes: the byte read lies in the next segment
    Bytes zero_length = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
    zero_length.resize(40, 0x55);
    const Bytes short_data = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0x55, 0x55};
    struct Case {
        const char* name;
        Bytes jpeg;
        int result, app0;
    } cases[] = {
        {"two APP0, the second wins", two_app0, 0, 0x22},
        {"a JFIF APP0", jfif, 0, jfif[2 + 22]},
        {"length 0", zero_length, -11, 0x7777},
        {"the byte past the data", short_data, -11, 0x7777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p(c.jpeg);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.app0, c.app0);
    }
}

// Sizes come from the header: a frame over the pixel cap, and a header of 4096 x 4096 blocks
// with a few bytes of data, fail before a block is sized from them.
TEST(DctProbeLimits, PixelCapAndBlocksTheDataCannotCarry) {
    const Bytes frame = camsim::jpeg_test_frame(640, 480, 1, 75, nullptr);
    const uint64_t cap = qvjpeg_set_pixel_cap(640 * 480 - 1);
    {
        Probe p(frame);
        EXPECT_EQ(p.result, -3);
        EXPECT_EQ(p.info.coefficients, nullptr);
        // What the headers gave stays in the record.
        EXPECT_EQ(p.info.width, 640);
        EXPECT_EQ(p.info.height, 480);
        EXPECT_EQ(p.info.blocks_across, 80);
        EXPECT_EQ(p.info.blocks_down, 60);
    }
    qvjpeg_set_pixel_cap(640 * 480);
    EXPECT_EQ(Probe(frame).result, 0);
    const Bytes huge = handmade(32767, 32767, {kDc, {1, 0, {1}, {0x00}}}, times("00", 40));
    for (uint64_t c : {cap, ~uint64_t(0)}) {
        qvjpeg_set_pixel_cap(c);
        Probe p(huge);
        EXPECT_EQ(p.result, -3) << "cap " << c;
        EXPECT_EQ(p.info.blocks_across, 4096);
        EXPECT_EQ(p.info.coefficients, nullptr);
    }
    qvjpeg_set_pixel_cap(cap);
}

// camsim's restart knob: a DRI segment with an interval other than 0 is refused, while the APP0
// before it has been read.
TEST(DctProbeLimits, CamsimFrameWithRestartInterval) {
    camsim::KxSegment kx;
    kx.sensitivity = 61;
    camsim::JpegForm form;
    form.restartInterval = 4;
    Probe p(camsim::jpeg_test_frame(160, 120, 1, 75, &kx, form));
    EXPECT_EQ(p.result, -16);
    EXPECT_EQ(p.app0, 61);
    EXPECT_EQ(p.info.coefficients, nullptr);
}

// libDctProbe.so exports the function by name; its buffer is the global block.
TEST(DctProbeLibrary, ExportedByName) {
    void* lib = dlopen(DCTPROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Fn = int (*)(const uint8_t*, int, SjCoeffInfo*, int16_t*);
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "SjGetQuantizedDCTCoeff"));
    ASSERT_NE(fn, nullptr);
    camsim::KxSegment kx;
    kx.sensitivity = 93;
    const Bytes frame = camsim::jpeg_test_frame(160, 120, 2, 75, &kx);
    SjCoeffInfo info{};
    int16_t app0 = 0;
    EXPECT_EQ(fn(frame.data(), int(frame.size()), &info, &app0), 0);
    EXPECT_EQ(app0, 93);
    expect_oracle(frame, info);
    EXPECT_TRUE(dib::global_free(info.coefficients));
    dlclose(lib);
}

}  // namespace
