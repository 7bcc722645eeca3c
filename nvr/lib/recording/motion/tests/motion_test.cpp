// The motion detector: block comparison and thresholds, the buffer pair, and the hold /
// rearm state machine on a fake clock with moving and still picture sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "block_difference.h"
#include "motion.h"
#include "platform/testing/jpeg_make.h"

using jpegtest::Bytes;

namespace {

struct FakeClock {
    motion_stamp now;
    void advance_ms(int ms) {
        const int64_t total = now.seconds * 1000 + now.ms + ms;
        now = {total / 1000, int32_t(total % 1000)};
    }
    static motion_stamp read(void* self) { return static_cast<FakeClock*>(self)->now; }
};

// A state with a W x H buffer pair, both filled with zeros.
void make_pair(motion_state* s, int32_t w, int32_t h) {
    int16_t* a = motion_buffer_alloc(s, w, h, size_t(w) * size_t(h) * 64);
    int16_t* b = motion_buffer_alloc(s, w, h, size_t(w) * size_t(h) * 64);
    std::fill(a, a + size_t(w) * size_t(h) * 64, 0);
    std::fill(b, b + size_t(w) * size_t(h) * 64, 0);
}

// Sets block (x, y) of buffer 1 to differ from buffer 2 by u in total.
void set_difference(motion_state* s, int32_t x, int32_t y, int u) {
    int16_t* blk = s->buffers.buf1.get() + (size_t(y) * size_t(s->buffers.w) + size_t(x)) * 64;
    blk[0] = int16_t(u / 2);
    blk[5] = int16_t(-(u - u / 2));
}

}  // namespace

TEST(MotionCompare, GainShiftAndLevel) {
    struct Case {
        int sensitivity, level, u;
        bool changed;
    } cases[] = {
        {30, 200, 57, false},  // unscaled: 57 is not above 257 - 200
        {30, 200, 58, true},
        {90, 227, 100, true},  // 100 x 10 >> 5 = 31 > 30
        {90, 226, 100, false},  // 31 is not above 31
        {68, 200, 58, true},   // still unscaled
        {69, 200, 60, true},   // 60 x 31 >> 5 = 58 > 57
        {100, 250, 100, true},  // 100 x 12 >> 7 = 9 > 7
        {100, 249, 100, true},  // 9 > 8
        {100, 248, 100, false},
        {30, 2, 100000, false},  // capped at 255: a level of 2 never marks a block
        {30, 3, 100000, true},
    };
    for (const auto& c : cases) {
        motion_state s;
        make_pair(&s, 80, 60);
        s.sensitivity = c.sensitivity;
        s.level = c.level;
        set_difference(&s, 10, 10, c.u);
        EXPECT_EQ(motion_compare_frames(&s, s.buffers.buf1.get(), s.buffers.buf2.get()), c.changed ? 1 : 0)
            << c.sensitivity << " " << c.level << " " << c.u;
    }
}

TEST(MotionCompare, RegionOnTheGrid) {
    struct Case {
        int32_t w, h, x1, y1, x2, y2, changed;
    } cases[] = {
        {80, 60, 0, 0, 80, 60, 4800},  // the whole picture
        {80, 60, 0, 0, 40, 30, 1200},  // the top-left quarter
        {40, 30, 0, 0, 80, 60, 1200},  // 320 x 240: one block per two cells
        {40, 30, 0, 0, 40, 30, 300},
        {80, 60, 79, 59, 80, 60, 1},
        {80, 60, 10, 10, 10, 20, 0},   // empty region
        {80, 60, -5, -5, 200, 200, 4800},  // cut to the picture
    };
    for (const auto& c : cases) {
        motion_state s;
        make_pair(&s, c.w, c.h);
        s.level = 200;
        s.x1 = c.x1, s.y1 = c.y1, s.x2 = c.x2, s.y2 = c.y2;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) set_difference(&s, x, y, 1000);
        }
        EXPECT_EQ(motion_compare_frames(&s, s.buffers.buf1.get(), s.buffers.buf2.get()), c.changed)
            << c.w << "x" << c.h << " " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    }
}

TEST(MotionCompare, AreaThreshold) {
    motion_state s;
    s.level = 200;
    s.area = 1.0f;  // 1 % of 4800 blocks: more than 48 must change
    EXPECT_EQ(motion_test_frame(&s, 30, nullptr, nullptr), 0);  // no pair yet
    make_pair(&s, 80, 60);
    for (int i = 0; i < 48; ++i) set_difference(&s, i, 0, 1000);
    int32_t changed = 0, total = 0;
    EXPECT_EQ(motion_test_frame(&s, 30, &changed, &total), 0);
    EXPECT_EQ(changed, 48);
    EXPECT_EQ(total, 4800);
    set_difference(&s, 48, 0, 1000);
    EXPECT_EQ(motion_test_frame(&s, 30, &changed, &total), 1);
}

// Both forms of the block difference give the exact sum over the whole int16 range, the
// vector one at any alignment.
TEST(MotionCompare, BlockDifferenceExactInBothForms) {
    struct Case {
        const char* name;
        int16_t a[64], b[64];
        uint32_t sum;
    } cases[] = {{"empty blocks", {}, {}, 0}, {"one value", {}, {}, 7}, {"the extremes", {}, {}, 64u * 65535u},
                 {"extremes against zero", {}, {}, 32u * 32768u + 32u * 32767u}, {"mixed", {}, {}, 0}};
    cases[1].a[63] = -7;
    for (int k = 0; k < 64; ++k) {
        cases[2].a[k] = k % 2 ? int16_t(-32768) : int16_t(32767);
        cases[2].b[k] = k % 2 ? int16_t(32767) : int16_t(-32768);
        cases[3].a[k] = k % 2 ? int16_t(-32768) : int16_t(32767);
        cases[4].a[k] = int16_t(k * 1031 - 30000);
        cases[4].b[k] = int16_t(20000 - k * 977);
        const int32_t d = int32_t(cases[4].a[k]) - int32_t(cases[4].b[k]);
        cases[4].sum += uint32_t(d < 0 ? -d : d);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(motion_block_difference_plain(c.a, c.b), c.sum);
        EXPECT_EQ(motion_block_difference_plain(c.b, c.a), c.sum);
#if defined(__SSE2__)
        alignas(16) int16_t a[65], b[65];
        for (const int at : {0, 1}) {
            std::copy(c.a, c.a + 64, a + at);
            std::copy(c.b, c.b + 64, b + 1 - at);
            EXPECT_EQ(motion_block_difference_sse2(a + at, b + 1 - at), c.sum);
            EXPECT_EQ(motion_block_difference_sse2(b + 1 - at, a + at), c.sum);
        }
#endif
    }
}

// The sum over two blocks' entries equals the dense sum of the same blocks, whether their
// positions are shared, one-sided or both, with values at the int16 extremes; the scratch
// block is left as it was given: all zeros.
TEST(MotionCompare, EntriesDifferenceEqualsTheDenseSum) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> a, b;  // (position, value), positions ascending
    } cases[] = {
        {"both empty", {}, {}},
        {"one side empty", {{0, -5}, {9, 3}}, {}},
        {"other side empty", {}, {{0, 7}, {63, -2}}},
        {"the same positions", {{0, 12}, {1, -3}, {8, 1}}, {{0, 10}, {1, 4}, {8, 1}}},
        {"disjoint positions", {{0, 4}, {2, -1}}, {{1, 6}, {3, -9}}},
        {"shared and not", {{0, 30}, {5, -7}, {40, 2}}, {{0, -30}, {6, 1}, {40, 2}, {63, -1}}},
        {"the extremes", {{0, 32767}, {1, -32768}, {2, 32767}}, {{0, -32768}, {1, 32767}, {3, -32768}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t a[64] = {}, b[64] = {};
        std::vector<int32_t> ea, eb;
        for (const auto& [k, v] : c.a) a[k] = int16_t(v), ea.push_back(int32_t(uint32_t(v) << 6) | k);
        for (const auto& [k, v] : c.b) b[k] = int16_t(v), eb.push_back(int32_t(uint32_t(v) << 6) | k);
        const uint32_t dense = motion_block_difference_plain(a, b);
        int16_t scratch[64] = {};
        EXPECT_EQ(motion_entries_difference(ea.data(), int(ea.size()), eb.data(), int(eb.size()), scratch), dense);
        EXPECT_EQ(motion_entries_difference(eb.data(), int(eb.size()), ea.data(), int(ea.size()), scratch), dense);
        EXPECT_TRUE(std::all_of(scratch, scratch + 64, [](int16_t v) { return v == 0; }));
    }
}

// The packed blocks' distance over all four sixteens, in every form the build has: the bytes
// past either block's sixteens count as zeros whatever they hold, the extremes give 255 a byte.
// The batch over a frame's blocks gives each block's sum with its DCs' difference.
TEST(MotionCompare, PackedDistanceIgnoresBytesPastTheSixteens) {
    uint8_t a[64], b[64];
    for (int k = 0; k < 64; ++k) {
        a[k] = k % 3 ? uint8_t(0xFF) : uint8_t(k * 37);
        b[k] = k % 2 ? uint8_t(0x00) : uint8_t(255 - k * 11);
    }
    uint8_t ac[2 * 64];
    std::copy_n(a, 64, ac);
    std::copy_n(b, 64, ac + 64);
    const uint32_t first[2] = {0, 64}, first_swapped[2] = {64, 0};
    const int16_t dc[2] = {-300, 7}, dc_other[2] = {5, 7};
    for (int a_chunks = 0; a_chunks <= 4; ++a_chunks) {
        for (int b_chunks = 0; b_chunks <= 4; ++b_chunks) {
            SCOPED_TRACE(testing::Message() << a_chunks << " " << b_chunks);
            uint32_t sum = 0;
            for (int k = 0; k < 64; ++k) {
                const int va = k < 16 * a_chunks ? a[k] : kPackedZero;
                const int vb = k < 16 * b_chunks ? b[k] : kPackedZero;
                sum += uint32_t(va > vb ? va - vb : vb - va);
            }
            EXPECT_EQ(motion_block_distance_plain(a, a_chunks, b, b_chunks), sum);
            EXPECT_EQ(motion_block_distance(a, a_chunks, b, b_chunks), sum);
            const uint8_t chunks[2] = {uint8_t(a_chunks), uint8_t(b_chunks)};
            const uint8_t chunks_swapped[2] = {uint8_t(b_chunks), uint8_t(a_chunks)};
            const motion_packed_view now{ac, first, chunks, dc};
            const motion_packed_view before{ac, first_swapped, chunks_swapped, dc_other};
            for (const bool avx2 : {false, motion_have_avx2_sum()}) {
                uint32_t out[2] = {1, 1};
                const uint32_t differing = motion_packed_distances(now, before, 0, 2, out, avx2);
                EXPECT_EQ(out[0], sum + 305);
                EXPECT_EQ(out[1], sum);
                EXPECT_EQ(differing, 1u + (sum != 0));
            }
        }
    }
}

TEST(MotionBuffers, PairAlternatesAndFollowsTheSize) {
    motion_state s;
    int16_t* a = motion_buffer_alloc(&s, 4, 3, 4 * 3 * 64);
    EXPECT_EQ(s.buffers.count, 1);
    int16_t* b = motion_buffer_alloc(&s, 4, 3, 4 * 3 * 64);
    EXPECT_EQ(s.buffers.count, 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(motion_buffer_alloc(&s, 4, 3, 4 * 3 * 64), a);
    EXPECT_EQ(motion_buffer_alloc(&s, 4, 3, 4 * 3 * 64), b);
    // A new size restarts the count; a smaller one reuses the buffers.
    EXPECT_EQ(motion_buffer_alloc(&s, 2, 2, 2 * 2 * 64), a);
    EXPECT_EQ(s.buffers.count, 1);
    EXPECT_EQ(s.buffers.capacity, size_t(4 * 3 * 64));
    motion_init(&s);
    EXPECT_EQ(s.buffers.count, 0);
    EXPECT_EQ(s.buffers.current, -1);
    EXPECT_FALSE(s.buffers.buf1);
    motion_free(&s);
    motion_state_free(&s);
}

namespace {

// Pictures of 320 x 240: a square that moves 24 pixels a frame, or stays.
class Scene {
public:
    const Bytes& frame(char kind) {
        if (kind == 'M') ++pos_;
        if (kind == 'S') pos_ = 0;
        auto& slot = cache_[pos_];
        if (slot.empty()) {
            jpegtest::Options o;
            o.width = 320, o.height = 240, o.h = 2, o.v = 2, o.quality = 75;
            slot = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 9, 20 + 24 * (pos_ % 10), 60, 64));
        }
        return slot;
    }

private:
    int pos_ = 0;
    std::map<int, Bytes> cache_;
};

struct Step {
    char frame;  // 'S' still picture, 'M' the square moved, 'R' the last picture again
    int expected;
};

}  // namespace

// The verdicts of a moving-object sequence and of still ones, every 250 ms, with a hold
// of 1 s and a rearm of 3 s.
TEST(MotionDetect, HoldAndRearmOnAFakeClock) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"still picture",
         {
             {'S', -2}, {'R', -2}, {'R', -2}, {'R', -2},  // still for less than the hold
             {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0},  // 1 s to 3 s
             {'R', -2}, {'R', -2},  // nothing latched to clear
         }},
        {"moving object, then still until the rearm",
         {
             {'S', -2}, {'R', -2},  // start
             {'M', -2}, {'M', -2}, {'M', -2}, {'M', -2},  // motion not yet held 1 s
             {'M', 4},  // held exactly 1 s: a new event
             {'M', 2},  // continues
             {'R', 2}, {'R', 2}, {'R', 2}, {'R', 2},  // still, not yet for 1 s
             {'R', 1},  // still for 1 s: the event ends
             {'R', 2}, {'R', 2}, {'R', 2},  // hold after the end
             {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0}, {'R', 0},
             {'R', -1},  // 3 s still after the end: the latch clears
             {'R', -2},
             {'M', -2}, {'M', -2}, {'M', -2}, {'M', -2}, {'M', 4},  // a new event
         }},
        {"motion again before the rearm",
         {
             {'S', -2}, {'M', -2}, {'M', -2}, {'M', -2}, {'M', -2}, {'M', 4},
             {'R', 2}, {'R', 2}, {'R', 2}, {'R', 2}, {'R', 1},
             {'R', 2}, {'R', 2}, {'R', 2}, {'R', 0},
             {'M', -2}, {'M', -2}, {'M', -2}, {'M', -2}, {'M', 3},  // still latched: no new event
             {'M', 2},
         }},
    };
    Scene scene;
    for (const auto& c : cases) {
        FakeClock clock;
        clock.now = {1000, 0};
        motion_state s;
        s.level = 200, s.area = 0.5f, s.hold = 1.0f, s.rearm = 3.0f;
        s.clock = {FakeClock::read, &clock};
        motion_init(&s);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Bytes& jpeg = scene.frame(c.steps[i].frame);
            int32_t changed = -1, total = -1;
            EXPECT_EQ(motion_detect(&s, jpeg.data(), int64_t(jpeg.size()), &changed, &total, false),
                      c.steps[i].expected)
                << c.name << ", step " << i << " (" << c.steps[i].frame << ", changed " << changed << ")";
            if (i > 0) {
                EXPECT_EQ(total, 40 * 30) << c.name;
                if (c.steps[i].frame == 'R') {
                    EXPECT_EQ(changed, 0) << c.name << ", step " << i;
                } else if (c.steps[i].frame == 'M') {
                    EXPECT_GT(changed, 6) << c.name << ", step " << i;  // above the area threshold
                }
            }
            clock.advance_ms(250);
        }
    }
}

TEST(MotionDetect, BadFramesLeaveThePairAlone) {
    Scene scene;
    const Bytes a = scene.frame('S');
    const Bytes b = scene.frame('M');
    motion_state s;
    s.level = 200, s.area = 0.5f;
    int32_t changed = -1, total = -1;
    EXPECT_EQ(motion_detect(&s, a.data(), int64_t(a.size()), &changed, &total, false), -2);
    EXPECT_EQ(changed, 0);  // the first frame: nothing to compare
    EXPECT_EQ(total, 0);
    const Bytes cut(b.begin(), b.begin() + long(b.size() / 2));
    EXPECT_EQ(motion_detect(&s, cut.data(), int64_t(cut.size()), &changed, &total, false), motion_undecodable);
    EXPECT_EQ(motion_detect(&s, a.data(), int64_t(a.size()), &changed, &total, false), -2);
    EXPECT_EQ(changed, 0);  // compared with the good frame, not the half-decoded one
    EXPECT_EQ(total, 1200);
    // A frame of another size starts the pair again.
    jpegtest::Options o;
    o.width = 640, o.height = 480;
    const Bytes vga = jpegtest::compress(o, jpegtest::picture(640, 480, 3, 3));
    EXPECT_EQ(motion_detect(&s, vga.data(), int64_t(vga.size()), &changed, &total, false), -2);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(motion_detect(&s, vga.data(), int64_t(vga.size()), &changed, &total, false), -2);
    EXPECT_EQ(total, 80 * 60);
}

TEST(MotionDetect, SensitivityLevels) {
    Scene scene;
    const Bytes base = scene.frame('S');
    for (int level = 0; level <= 5; ++level) {
        Bytes jpeg(base.begin(), base.begin() + 2);
        const Bytes app0 = {0xFF, 0xE0, 0, 21, 'K', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(level)};
        jpeg.insert(jpeg.end(), app0.begin(), app0.end());
        jpeg.insert(jpeg.end(), base.begin() + 2, base.end());
        for (bool use_levels : {false, true}) {
            motion_state s;
            (void)motion_detect(&s, jpeg.data(), int64_t(jpeg.size()), nullptr, nullptr, use_levels);
            (void)motion_detect(&s, jpeg.data(), int64_t(jpeg.size()), nullptr, nullptr, use_levels);
            const int want = use_levels && level <= 4 ? 10 + 20 * level : level;
            EXPECT_EQ(s.sensitivity, want) << level << " " << use_levels;
        }
    }
}

// motion_detect keeps only the nonzero coefficients and takes each block's difference while
// it decodes: on real frames (smooth, textured and noisy, two sizes) the kept values are the
// dense decode's, every block's difference is the one of the dense buffers, and the changed
// blocks are those motion_compare_frames counts.
TEST(MotionDetect, SparseFramesGiveTheDenseComparison) {
    struct Case {
        int w, h, noise;
    } cases[] = {{320, 240, 0}, {320, 240, 32}, {640, 480, 4}, {1280, 720, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " noise " + std::to_string(c.noise));
        jpegtest::Options o;
        o.width = c.w, o.height = c.h, o.h = 2, o.v = 2, o.quality = 80;
        const Bytes a = jpegtest::compress(o, jpegtest::picture(c.w, c.h, 3, 4, c.w / 5, c.h / 4, c.w / 6, c.noise));
        const Bytes b =
            jpegtest::compress(o, jpegtest::picture(c.w, c.h, 3, 5, c.w / 5 + 24, c.h / 4 + 8, c.w / 6, c.noise));
        motion_state dense;
        int32_t sens = 30;
        ASSERT_EQ(jpeg_coeff_decode(a.data(), int64_t(a.size()), motion_buffer_alloc, &dense, &sens), 0);
        ASSERT_EQ(jpeg_coeff_decode(b.data(), int64_t(b.size()), motion_buffer_alloc, &dense, &sens), 0);
        const int32_t w = dense.buffers.w, h = dense.buffers.h;
        const int16_t* da = dense.buffers.buf1.get();
        const int16_t* db = dense.buffers.buf2.get();

        motion_state s;
        ASSERT_EQ(motion_detect(&s, a.data(), int64_t(a.size()), nullptr, nullptr, false), -2);
        (void)motion_detect(&s, b.data(), int64_t(b.size()), nullptr, nullptr, false);
        const motion_frame& sb = s.pair.frame[s.pair.current];
        ASSERT_EQ(sb.w, w);
        ASSERT_EQ(sb.h, h);
        ASSERT_EQ(s.pair.difference.size(), size_t(w) * size_t(h));
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            int16_t expanded[64];
            sb.block(i, expanded);
            ASSERT_TRUE(std::equal(expanded, expanded + 64, db + i * 64)) << "block " << i;
            uint32_t u = 0;
            for (int k = 0; k < 64; ++k) u += uint32_t(std::abs(int(da[i * 64 + k]) - int(db[i * 64 + k])));
            ASSERT_EQ(s.pair.difference[i], u) << "block " << i;
        }
        for (const int level : {-5, 2, 150, 200, 240, 256, 300}) {
            for (const int sensitivity : {0, 30, 68, 69, 80, 96, 97, 100, 111, 112, 200}) {
                dense.level = s.level = level;
                dense.sensitivity = s.sensitivity = sensitivity;
                EXPECT_EQ(motion_count_changed(&s, w, h, s.pair.difference.data()),
                          motion_compare_frames(&dense, da, db))
                    << "level " << level << ", sensitivity " << sensitivity;
            }
        }
    }
}

// Frames of one size in blocks whose blocks come in another order (the luminance sampling
// changes between them: 2x2, 1x1, 2x1 blocks an MCU) are compared block by block all the same:
// every block's difference is the one of the dense decodes.
TEST(MotionDetect, FramesDecodedInAnotherOrderCompareBlockByBlock) {
    struct Frame {
        int h, v, variant;
    } frames[] = {{2, 2, 0}, {1, 1, 1}, {1, 1, 0}, {2, 1, 1}, {2, 2, 0}, {2, 2, 1}, {1, 2, 0}};
    motion_state s;
    Bytes before;
    for (const Frame& f : frames) {
        SCOPED_TRACE(std::to_string(f.h) + "x" + std::to_string(f.v) + " picture " + std::to_string(f.variant));
        jpegtest::Options o;
        o.width = 64, o.height = 48, o.h = f.h, o.v = f.v, o.quality = 80;  // 8 x 6 blocks
        const Bytes now = jpegtest::compress(o, jpegtest::picture(64, 48, 3, 4 + f.variant, 12 + 8 * f.variant, 10, 12, 24));
        ASSERT_FALSE(now.empty());
        ASSERT_NE(motion_detect(&s, now.data(), int64_t(now.size()), nullptr, nullptr, false), motion_undecodable);
        if (!before.empty()) {
            motion_state dense;
            int32_t sens = 30;
            ASSERT_EQ(jpeg_coeff_decode(before.data(), int64_t(before.size()), motion_buffer_alloc, &dense, &sens), 0);
            ASSERT_EQ(jpeg_coeff_decode(now.data(), int64_t(now.size()), motion_buffer_alloc, &dense, &sens), 0);
            ASSERT_EQ(s.pair.difference.size(), size_t(48));
            for (size_t i = 0; i < 48; ++i)
                EXPECT_EQ(s.pair.difference[i], motion_block_difference_plain(dense.buffers.buf1.get() + i * 64,
                                                                              dense.buffers.buf2.get() + i * 64))
                    << "block " << i;
        }
        before = now;
    }
}

// The benchmark's frames (a room, an object moved between two pictures, clean and with sensor
// noise, VGA and 1080p at quality 80): each block's difference is the one libjpeg-turbo's
// coefficients give, and the changed blocks are as many as the detector counted before its
// decoder was rewritten for speed.
TEST(MotionDetect, BenchmarkFramesGiveLibjpegDifferencesAndTheKnownCount) {
    struct Case {
        int w, h, noise;
        int32_t changed;
    } cases[] = {{640, 480, 0, 178}, {640, 480, 12, 178}, {1920, 1080, 0, 1318}, {1920, 1080, 12, 1318}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " noise " + std::to_string(c.noise));
        jpegtest::Options o;
        o.width = c.w, o.height = c.h, o.h = 2, o.v = 2, o.quality = 80;
        const Bytes a = jpegtest::compress(o, jpegtest::room_scene(c.w, c.h, c.w / 6, c.h / 5, c.noise));
        const Bytes b = jpegtest::compress(
            o, jpegtest::room_scene(c.w, c.h, c.w / 6 + c.w / 16, c.h / 5 + c.h / 24, c.noise));
        jpegtest::Coefficients ca, cb;
        ASSERT_TRUE(jpegtest::read_coefficients(a, &ca));
        ASSERT_TRUE(jpegtest::read_coefficients(b, &cb));
        motion_state s;
        s.level = 200, s.area = 1.0f, s.hold = 1.0f, s.rearm = 1.0f;
        int32_t changed = -1, total = -1;
        ASSERT_EQ(motion_detect(&s, a.data(), int64_t(a.size()), &changed, &total, false), motion_nothing);
        // Both orders: a frame compared with the one before it, whichever that is.
        for (const Bytes* next : {&b, &a}) {
            (void)motion_detect(&s, next->data(), int64_t(next->size()), &changed, &total, false);
            const jpegtest::Coefficients& now = next == &b ? cb : ca;
            const jpegtest::Coefficients& before = next == &b ? ca : cb;
            ASSERT_EQ(total, now.w * now.h);
            ASSERT_EQ(s.pair.difference.size(), size_t(total));
            for (size_t i = 0; i < size_t(total); ++i) {
                uint32_t u = 0;
                for (size_t k = i * 64; k < i * 64 + 64; ++k)
                    u += uint32_t(std::abs(int(now.values[k]) - int(before.values[k])));
                ASSERT_EQ(s.pair.difference[i], u) << "block " << i;
            }
            EXPECT_EQ(changed, c.changed);
        }
    }
}

// Blocks with AC values outside [-128, 127] (a strong edge, or what a damaged stream gives)
// in either frame or in both are compared exactly, beside blocks with values at the limits of
// a byte, blocks with their DC alone and values at the last position; each kept block holds
// the dense decode's values.
TEST(MotionDetect, ValuesOutsideAByteCompareExactly) {
    const auto picture = [](int variant) {
        jpegtest::CoefficientPicture p;
        p.width = 64, p.height = 16;  // 8 x 2 blocks
        p.components.resize(1);
        auto& c = p.components[0];
        c.quant.fill(1);
        c.blocks.assign(16 * 64, 0);
        for (size_t b = 0; b < 16; ++b) {
            int16_t* v = &c.blocks[b * 64];
            v[0] = int16_t(40 * int(b) - 300 + variant * 9);
            if (b >= 8) continue;  // the second row: the DC alone
            for (int k = 1; k < 20; k += 3) v[k] = int16_t((k * 13 + int(b) * 5 + variant * 7) % 61 - 30);
        }
        int16_t* v = c.blocks.data();
        if (variant == 0) {
            v[0 * 64 + 9] = 200;     // outside in this frame only
            v[2 * 64 + 1] = 1023;    // outside in both
            v[3 * 64 + 63] = 127;    // a byte's limits
            v[3 * 64 + 62] = -128;
            v[4 * 64 + 5] = 128;     // just past them
            v[9 * 64 + 63] = -1023;  // against a block with its DC alone
        } else {
            v[1 * 64 + 40] = -129;   // outside in this frame only
            v[2 * 64 + 1] = -1023;
            v[3 * 64 + 63] = -128;
            v[3 * 64 + 62] = 127;
            v[4 * 64 + 5] = -129;
            v[5 * 64 + 63] = 5;      // the last position, in one frame only
        }
        return p;
    };
    const jpegtest::CoefficientPicture pictures[2] = {picture(0), picture(1)};
    const Bytes jpegs[2] = {jpegtest::compress_coefficients(pictures[0]), jpegtest::compress_coefficients(pictures[1])};
    ASSERT_FALSE(jpegs[0].empty());
    ASSERT_FALSE(jpegs[1].empty());
    motion_state s;
    ASSERT_EQ(motion_detect(&s, jpegs[0].data(), int64_t(jpegs[0].size()), nullptr, nullptr, false), motion_nothing);
    // Both orders, then the first frame against itself.
    int previous = 0;
    for (const int now : {1, 0, 0}) {
        SCOPED_TRACE("frame " + std::to_string(now));
        ASSERT_NE(motion_detect(&s, jpegs[now].data(), int64_t(jpegs[now].size()), nullptr, nullptr, false),
                  motion_undecodable);
        ASSERT_EQ(s.pair.difference.size(), size_t(16));
        motion_state dense;
        int32_t sens = 30;
        ASSERT_EQ(jpeg_coeff_decode(jpegs[now].data(), int64_t(jpegs[now].size()), motion_buffer_alloc, &dense, &sens), 0);
        const motion_frame& f = s.pair.frame[s.pair.current];
        const std::vector<int16_t>& a = pictures[now].components[0].blocks;
        const std::vector<int16_t>& b = pictures[previous].components[0].blocks;
        for (size_t i = 0; i < 16; ++i) {
            int16_t kept[64];
            f.block(i, kept);
            ASSERT_TRUE(std::equal(kept, kept + 64, dense.buffers.buf1.get() + i * 64)) << "block " << i;
            uint32_t u = 0;  // in natural order: the same sum
            for (size_t k = i * 64; k < i * 64 + 64; ++k) u += uint32_t(std::abs(int(a[k]) - int(b[k])));
            ASSERT_EQ(s.pair.difference[i], u) << "block " << i;
        }
        previous = now;
    }
}

// The detector decodes a frame packed after one whose blocks mostly differed and sparse after
// one whose blocks mostly came again: through clean frames, noise that changes from frame to
// frame and clean frames again it switches both ways, and every frame's differences (the
// switches' included, values outside a byte's range among them, in one frame or both) are
// those of libjpeg-turbo's coefficients, and every block kept holds the dense decode's values.
TEST(MotionDetect, FormFollowsTheShareOfDifferingBlocks) {
    constexpr int kW = 16, kH = 8;  // blocks
    uint32_t seed = 1;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 8);
    };
    // clean(k): one scene with a few strong edges, its first block's DC moved by k. noisy:
    // every block's values drawn afresh, some outside a byte's range (to 1023, baseline's limit)
    // in the row of blocks `wide` only (kAll: in any; kNone: in none; a named row has at least
    // one), some at the last position.
    constexpr int kAll = -1, kNone = -2;
    const auto picture = [&](bool noisy, int k, int wide) {
        jpegtest::CoefficientPicture p;
        p.width = kW * 8, p.height = kH * 8;
        p.components.resize(1);
        auto& c = p.components[0];
        c.quant.fill(1);
        c.blocks.assign(size_t(kW * kH) * 64, 0);
        for (size_t b = 0; b < size_t(kW * kH); ++b) {
            int16_t* v = &c.blocks[b * 64];
            if (!noisy) {
                v[0] = int16_t(int(b % 9) * 30 - 100);
                for (int j = 1; j < 10; j += 4) v[j] = int16_t(int(b + size_t(j)) % 11 - 5);
                if (b % 13 == 3) v[2] = 700;      // an edge, outside a byte
                if (b % 17 == 5) v[63] = -128;   // a byte's limit at the last position
                continue;
            }
            v[0] = int16_t(next() % 600 - 300);
            for (int j = 1; j < 64; ++j)
                if (next() % 3 == 0) v[j] = int16_t(next() % 41 - 20);
            const bool wide_here = wide == kAll || int(b) / kW == wide;
            if (next() % 5 == 0 || (wide_here && int(b) % kW == 5)) {
                const int at = 1 + next() % 63;
                const int16_t value = int16_t(next() % 2 ? 129 + next() % 895 : -129 - next() % 895);
                if (wide_here) v[at] = value;
            }
            if (next() % 4 == 0) v[63] = int16_t(next() % 255 - 127);
        }
        c.blocks[0] = int16_t(c.blocks[0] + k);
        return p;
    };
    // Among the packed frames, wide blocks in one row only after a frame with none, and then
    // none after it: a row is compared exactly where either frame has a wide block.
    struct Step {
        bool noisy;
        int k;
        bool packed;  // the form this frame is decoded into
        int wide = kAll;
    } steps[] = {{false, 0, false},    {false, 1, false},    {true, 0, false},     {true, 1, true},
                 {true, 2, true, kNone}, {true, 3, true, 3},  {true, 4, true, kNone}, {true, 5, true},
                 {false, 2, true},     {false, 3, true},     {false, 4, false},    {false, 5, false}};
    motion_state s;
    jpegtest::Coefficients cb;
    for (size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Bytes jpeg = jpegtest::compress_coefficients(picture(steps[n].noisy, steps[n].k, steps[n].wide));
        ASSERT_FALSE(jpeg.empty());
        jpegtest::Coefficients cn;
        ASSERT_TRUE(jpegtest::read_coefficients(jpeg, &cn));
        ASSERT_NE(motion_detect(&s, jpeg.data(), int64_t(jpeg.size()), nullptr, nullptr, false), motion_undecodable);
        const motion_frame& f = s.pair.frame[s.pair.current];
        EXPECT_EQ(f.packed, steps[n].packed);
        motion_state dense;
        int32_t sens = 30;
        ASSERT_EQ(jpeg_coeff_decode(jpeg.data(), int64_t(jpeg.size()), motion_buffer_alloc, &dense, &sens), 0);
        for (size_t i = 0; i < size_t(kW * kH); ++i) {
            int16_t kept[64];
            f.block(i, kept);
            ASSERT_TRUE(std::equal(kept, kept + 64, dense.buffers.buf1.get() + i * 64)) << "block " << i;
        }
        if (n > 0) {
            ASSERT_EQ(s.pair.difference.size(), size_t(kW * kH));
            for (size_t i = 0; i < size_t(kW * kH); ++i) {
                uint32_t u = 0;
                for (size_t k = i * 64; k < i * 64 + 64; ++k)
                    u += uint32_t(std::abs(int(cn.values[k]) - int(cb.values[k])));
                ASSERT_EQ(s.pair.difference[i], u) << "block " << i;
            }
            EXPECT_EQ(f.differing, size_t(std::count_if(s.pair.difference.begin(), s.pair.difference.end(),
                                                         [](uint32_t d) { return d != 0; })));
        }
        cb = cn;
    }
}

TEST(MotionTime, ElapsedSeconds) {
    EXPECT_DOUBLE_EQ(motion_elapsed_seconds({10, 250}, {9, 750}), 0.5);
    EXPECT_DOUBLE_EQ(motion_elapsed_seconds({9, 750}, {10, 250}), -0.5);
    const motion_stamp a = motion_monotonic_now();
    const motion_stamp b = motion_monotonic_now();
    EXPECT_GE(motion_elapsed_seconds(b, a), 0.0);
}
