// The coefficient decoder against libjpeg-turbo's jpeg_read_coefficients, its error
// codes on unsupported and damaged input, the APP0 sensitivity and the marker finder.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "motion.h"
#include "platform/testing/jpeg_make.h"

using jpegtest::Bytes;

namespace {

// Zig-zag position -> natural (row-major) position of an 8x8 block: the JPEG scan order.
constexpr int kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Receives what the decoder hands to its allocation callback. It owns the coefficient buffer, so
// the values stay readable after the decode returns.
struct Capture {
    int32_t w = 0, h = 0;
    std::vector<int16_t> values;
};

// Matches jpeg_coeff_alloc, so `user` must point to a Capture. The returned pointer holds only
// until the next assign on the same Capture, which may reallocate.
int16_t* capture_alloc(void* user, int32_t w, int32_t h, size_t n) {
    auto* c = static_cast<Capture*>(user);
    c->w = w;
    c->h = h;
    // The nonzero fill shows up any coefficient the decoder leaves unwritten: most quantized
    // values are 0, so a zeroed buffer would hide the omission.
    c->values.assign(n, 0x5A5A);  // the decoder must clear it
    return c->values.data();
}

// Stands for a failed allocation; the decoder has to answer it with jpeg_err_no_buffer.
int16_t* no_buffer(void*, int32_t, int32_t, size_t) { return nullptr; }

// The decoder gets a valid sensitivity pointer even when the caller passes none; the local then
// takes the value and is dropped.
int decode(const Bytes& jpeg, Capture* c, int32_t* sens = nullptr) {
    int32_t s = 30;
    const int rc = jpeg_coeff_decode(jpeg.data(), int64_t(jpeg.size()), capture_alloc, c, sens ? sens : &s);
    return rc;
}

// The picture depends only on the options and the seed, so two calls with equal arguments describe
// the same picture.
Bytes make(const jpegtest::Options& o, uint32_t seed = 1) {
    return jpegtest::compress(o, jpegtest::picture(o.width, o.height, o.components, seed, 5, 7, 13));
}

}  // namespace

TEST(JpegCoeff, EqualsLibjpegCoefficients) {
    // The odd sizes make coded blocks and picture blocks differ: 97 pixels at 2x1 sampling take 7
    // MCUs of 16 pixels, so 14 luminance blocks are coded across where 13 cover the picture. One
    // pixel at 2x2 still codes four luminance blocks.
    struct Case {
        const char* name;
        int width, height, components, h, v, quality;
        bool optimize;
    } cases[] = {
        {"4:4:4", 64, 48, 3, 1, 1, 90, false},
        {"4:2:2 (2x1)", 64, 48, 3, 2, 1, 90, false},
        {"4:4:0 (1x2)", 64, 48, 3, 1, 2, 90, false},
        {"4:2:0 (2x2)", 64, 48, 3, 2, 2, 90, false},
        {"greyscale", 64, 48, 1, 1, 1, 90, false},
        {"4:2:0, odd size", 333, 251, 3, 2, 2, 75, false},
        {"4:2:2, odd size", 97, 33, 3, 2, 1, 75, false},
        {"greyscale, odd size", 99, 17, 1, 1, 1, 75, false},
        {"4:4:4, quality 100 (large values)", 120, 80, 3, 1, 1, 100, false},
        {"4:2:0, optimized tables (long codes)", 160, 120, 3, 2, 2, 98, true},
        {"greyscale, optimized tables", 160, 120, 1, 1, 1, 50, true},
        {"VGA 4:2:0", 640, 480, 3, 2, 2, 75, false},
        {"one pixel", 1, 1, 3, 2, 2, 75, false},
    };
    for (const auto& c : cases) {
        jpegtest::Options o;
        o.width = c.width, o.height = c.height, o.components = c.components;
        o.h = c.h, o.v = c.v, o.quality = c.quality, o.optimize = c.optimize;
        const Bytes jpeg = make(o);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        jpegtest::Coefficients want;
        ASSERT_TRUE(jpegtest::read_coefficients(jpeg, &want)) << c.name;
        Capture got;
        ASSERT_EQ(decode(jpeg, &got), 0) << c.name;
        ASSERT_EQ(got.w, want.w) << c.name;
        ASSERT_EQ(got.h, want.h) << c.name;
        // Mismatches are summed over the whole picture, so a broken decode gives one failure per
        // case instead of one per coefficient.
        size_t mismatches = 0;
        int max_abs = 0;
        for (size_t b = 0; b < size_t(got.w) * size_t(got.h); ++b) {
            for (int k = 0; k < 64; ++k) {
                const int16_t ours = got.values[b * 64 + size_t(k)];
                // The decoder stores a block in zig-zag order, the reference in row-major order.
                // For k = 2, kNatural gives 8, so our third value is compared with the first value
                // of the block's second row.
                mismatches += ours != want.values[b * 64 + size_t(kNatural[k])];
                max_abs = std::max(max_abs, std::abs(int(ours)));
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        // Guards the comparison itself: two all-zero results would agree without proving anything.
        EXPECT_GT(max_abs, 0) << c.name;
    }
}

// The decoder's subset: anything else is refused with its own code.
TEST(JpegCoeff, RefusesWhatItDoesNotDecode) {
    jpegtest::Options base;
    const Bytes good = make(base);
    // Each offset is that of the marker's 0xFF byte, so the code is at +1, the two length bytes at
    // +2 and the segment body at +4. The edits below count from there.
    const int32_t sof = jpeg_find_marker(0xC0, good.data(), int32_t(good.size()));
    const int32_t dht = jpeg_find_marker(0xC4, good.data(), int32_t(good.size()));
    const int32_t sos = jpeg_find_marker(0xDA, good.data(), int32_t(good.size()));
    ASSERT_GT(sof, 0);
    ASSERT_GT(dht, 0);
    ASSERT_GT(sos, dht);
    // Overwrites bytes in a fresh copy of the good frame without changing its size, so every other
    // offset stays valid and each case carries a single defect. The bytes written must fit inside
    // the frame.
    auto edit = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        size_t i = at;
        for (uint8_t v : bytes) b[i++] = v;
        return b;
    };
    // Takes the options by value, so a setting changed for one case does not reach the next.
    auto with = [](jpegtest::Options o, auto set) {
        set(o);
        return make(o);
    };
    // Every DHT segment removed: the scan comes without tables.
    Bytes no_tables;
    // Copies everything but the DHT segments. A segment's length counts its own two bytes but not
    // the marker, so a length of 31 drops 33 bytes. The bound at the scan header keeps
    // entropy-coded data from being taken for a segment.
    for (size_t i = 0; i < good.size();) {
        if (i + 3 < size_t(sos) && good[i] == 0xFF && good[i + 1] == 0xC4) {
            i += 2 + (size_t(good[i + 2]) << 8 | good[i + 3]);
        } else {
            no_tables.push_back(good[i++]);
        }
    }
    // From here height is at +1, width at +3 and the component count at +5. Components follow in
    // threes (id, sampling, quantization table): the first id is at +6 and its sampling at +7, the
    // second id at +9 and its sampling at +10.
    const size_t sof_body = size_t(sof) + 4;  // precision, height, width, count, components
    // Huffman edits start at the class and id byte (+4), followed by the 16 counts of codes per
    // length. A segment length of 19 leaves room for just these 17 bytes and no symbols.
    struct Case {
        const char* name;
        Bytes jpeg;
        int rc;
    } cases[] = {
        {"one byte", Bytes{0xFF}, jpeg_err_argument},
        {"no SOI", edit(1, {0xD9}), jpeg_err_no_soi},
        {"progressive", with(base, [](auto& o) { o.progressive = true; }), jpeg_err_no_image},
        {"arithmetic", with(base, [](auto& o) { o.arithmetic = true; }), jpeg_err_no_image},
        {"restart interval", with(base, [](auto& o) { o.restart_interval = 1; }), jpeg_err_unsupported},
        {"no EOI", edit(good.size() - 1, {0xD8}), jpeg_err_no_eoi},
        {"cut inside the scan", Bytes(good.begin(), good.begin() + long(sos + (good.size() - sos) / 2)),
         jpeg_err_truncated},
        {"cut inside a segment", Bytes(good.begin(), good.begin() + long(dht + 10)), jpeg_err_truncated},
        {"cut before EOI", Bytes(good.begin(), good.end() - 2), jpeg_err_truncated},
        {"Huffman class 2", edit(size_t(dht) + 4, {0x20}), jpeg_err_argument},
        {"Huffman id 2", edit(size_t(dht) + 4, {0x02}), jpeg_err_argument},
        {"Huffman lengths overflow", edit(size_t(dht) + 5, {3, 1, 2}), jpeg_err_corrupt},  // 3 codes of 1 bit
        {"Huffman segment too short", edit(size_t(dht) + 2, {0, 19}), jpeg_err_segment_length},
        {"height 0", edit(sof_body + 1, {0, 0}), jpeg_err_unsupported},
        {"width 0", edit(sof_body + 3, {0, 0}), jpeg_err_corrupt},
        {"width above 32767", edit(sof_body + 3, {0x80, 0x00}), jpeg_err_corrupt},
        {"two components", edit(sof_body + 5, {2}), jpeg_err_corrupt},
        {"same component ids", edit(sof_body + 9, {good[sof_body + 6]}), jpeg_err_corrupt},
        {"chroma sampling 2x1", edit(sof_body + 10, {0x21}), jpeg_err_corrupt},
        {"luminance sampling 3x1", edit(sof_body + 7, {0x31}), jpeg_err_corrupt},
        {"frame header too short", edit(size_t(sof) + 2, {0, 10}), jpeg_err_segment_length},
        {"segment length 1", edit(size_t(sof) + 2, {0, 1}), jpeg_err_segment_length},
        {"TEM where a segment is expected", edit(size_t(sof) + 1, {0x01}), jpeg_err_bad_marker},
        {"restart marker where a segment is expected", edit(size_t(sof) + 1, {0xD3}), jpeg_err_bad_marker},
        {"no marker", edit(size_t(sof), {0x00}), jpeg_err_no_image},
        {"scan without tables", no_tables, jpeg_err_no_image},
        {"table selector 2", edit(size_t(sos) + 6, {0x22}), jpeg_err_corrupt},
    };
    for (const auto& c : cases) {
        Capture cap;
        EXPECT_EQ(decode(c.jpeg, &cap), c.rc) << c.name;
    }
    int32_t s = 30;
    // The frame is a good one, so the refusal can come only from the callback's null.
    EXPECT_EQ(jpeg_coeff_decode(good.data(), int64_t(good.size()), no_buffer, nullptr, &s), jpeg_err_no_buffer);
    // The callback gets a null user here and would dereference it, so the arguments must be
    // refused before any buffer is asked for.
    EXPECT_EQ(jpeg_coeff_decode(nullptr, 0, capture_alloc, nullptr, &s), jpeg_err_argument);
}

// Payload byte 18 of APP0 is the camera's sensitivity, read only when the segment has it.
TEST(JpegCoeff, SensitivityFromAnApp0ThatHoldsIt) {
    const Bytes good = make(jpegtest::Options{});  // with a JFIF APP0 of 14 payload bytes
    // Puts an APP0 straight after SOI, ahead of the JFIF one, whose presence must not undo the
    // value read. The length includes its own two bytes: 21 gives payload bytes 0 to 18 and so
    // holds the value, while 20 ends at byte 17 and the value is never written.
    auto with_app0 = [&](uint16_t length, uint8_t value) {
        Bytes seg = {0xFF, 0xE0, uint8_t(length >> 8), uint8_t(length)};
        for (int i = 0; i < length - 2; ++i) seg.push_back(i == 18 ? value : uint8_t('K'));
        Bytes b(good.begin(), good.begin() + 2);
        b.insert(b.end(), seg.begin(), seg.end());
        b.insert(b.end(), good.begin() + 2, good.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes jpeg;
        int rc;
        int32_t sens;
    } cases[] = {
        {"JFIF APP0 only", good, 0, 30},
        {"APP0 of 21 bytes", with_app0(21, 77), 0, 77},
        {"APP0 of 20 bytes", with_app0(20, 77), 0, 30},
        {"APP0 past the data", Bytes(good.begin(), good.begin() + 2), jpeg_err_no_image, 30},
    };
    Bytes cut = with_app0(40, 77);
    // Keeps SOI, the marker with its length, and 10 of the 38 payload bytes. The declared length
    // would cover byte 18 but the data does not, so the sensitivity has to stay at 30.
    cut.resize(2 + 4 + 10);
    Capture cap;
    int32_t sens = 30;
    EXPECT_EQ(decode(cut, &cap, &sens), jpeg_err_truncated);
    EXPECT_EQ(sens, 30);
    for (const auto& c : cases) {
        // Reset for each case, so that 30 afterwards means the decoder left it alone.
        int32_t s = 30;
        Capture k;
        EXPECT_EQ(decode(c.jpeg, &k, &s), c.rc) << c.name;
        EXPECT_EQ(s, c.sens) << c.name;
    }
}

TEST(JpegFindMarker, StepsOverSegmentsAndStopsAtEoi) {
    // Offsets follow from the segment lengths: in "after a segment" the APP0 starts at 2 and its
    // length of 4 spans bytes 4 to 7, so the FF DA at 6 is payload and the match is at 8. With
    // fill bytes, the result is the last 0xFF before the code.
    struct Case {
        const char* name;
        Bytes data;
        uint8_t code;
        int32_t at;
    } cases[] = {
        {"start of image", {0xFF, 0xD8, 0xFF, 0xDA}, 0xD8, 0},
        {"after a segment", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xDA, 0xFF, 0xDA}, 0xDA, 8},
        {"inside a comment", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xC4, 0, 0, 0xFF, 0xC4}, 0xC4, 10},
        {"after fill bytes", {0xFF, 0xFF, 0xFF, 0xC0}, 0xC0, 2},
        {"end of image first", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA}, 0xDA, -1},
        {"missing", {0xFF, 0xD8, 0x00, 0x00}, 0xDA, -1},
        {"segment length past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0xFF, 0xDA}, 0xDA, -1},
        {"empty", {}, 0xD8, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpeg_find_marker(c.code, c.data.data(), int32_t(c.data.size())), c.at) << c.name;
    }
    // The data does start with the marker, so only the negative length can give -1.
    EXPECT_EQ(jpeg_find_marker(0xD8, Bytes{0xFF, 0xD8}.data(), -1), -1);
}

// Damaged frames: never a crash or a read outside the data; always a known result.
TEST(JpegCoeff, SurvivesDamagedFrames) {
    jpegtest::Options o;
    // Small, so that thousands of rounds stay quick, with 2x2 sampling and optimized tables.
    o.width = 48, o.height = 32, o.h = 2, o.v = 2, o.optimize = true;
    const Bytes good = make(o);
    // Success and every jpeg_err_ code. 0 belongs here because a changed byte may still leave a
    // decodable frame. A new error code has to be added to this set.
    const std::set<int> known = {0, -1, -2, -3, -10, -11, -12, -13, -14, -15, -16, -17};
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % b.size();
            if (rng() % 8 == 0) {
                // Cuts after the chosen byte, so at least one byte remains and the next edit's
                // modulo never divides by zero.
                b.resize(at + 1);
            } else {
                // A quarter of the overwrites are forced to 0xFF, the byte that introduces
                // markers, which random bytes would seldom hit.
                b[at] = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
            }
        }
        // An exact-size copy, so that any read past the end is caught.
        auto heap = std::make_unique<uint8_t[]>(b.size());
        // A vector shrunk by resize keeps its capacity, so a read just past its end could land in
        // memory it still owns and go unnoticed.
        std::copy(b.begin(), b.end(), heap.get());
        Capture cap;
        int32_t s = 30;
        const int rc = jpeg_coeff_decode(heap.get(), int64_t(b.size()), capture_alloc, &cap, &s);
        EXPECT_TRUE(known.count(rc)) << rc;
    }
}
