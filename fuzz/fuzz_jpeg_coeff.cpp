// Fuzz target: JPEG motion detection on two frames per input: the coefficient
// decoder and marker finder on both, and the detector's state machine across
// them (first frame, comparison, a size change between frames, hold and rearm
// on a clock the input steps), then both once more (the detector may decode them
// in its other form by then, and compares across forms at the switch). Each block's
// difference the detector took while decoding must be the one of the two frames'
// dense coefficient blocks.
//
// Input: [0] level, [1] area in percent (% 101), [2] hold and [3] rearm in
// tenths of a second, [4..7] region x1 y1 x2 y2 on the 80 x 60 grid (shifted
// by 8, so the region may reach outside the picture), [8] clock step between
// frames in tenths of a second (bit 7: sensitivity levels from the APP0
// segment), [9..10] length of the first frame (little-endian), then the first
// frame and the second (the rest).
#include <cstddef>
#include <cstdint>

#include "block_difference.h"
#include "fuzz/check.h"
#include "motion.h"

namespace {

struct StepClock {
    motion_stamp now{1000, 0};
    static motion_stamp read(void* self) { return static_cast<StepClock*>(self)->now; }
    void advance_tenths(int tenths) {
        const int64_t ms = now.seconds * 1000 + now.ms + int64_t(tenths) * 100;
        now = {ms / 1000, int32_t(ms % 1000)};
    }
};

// The differences of the pair's latest frame (b) against the one before it (a).
void check_differences(const motion_state& s, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
    motion_state dense;
    int32_t sens = 30;
    fuzz::check(jpeg_coeff_decode(a, int64_t(alen), motion_buffer_alloc, &dense, &sens) == 0,
                "a frame motion_detect decoded decodes dense");
    fuzz::check(jpeg_coeff_decode(b, int64_t(blen), motion_buffer_alloc, &dense, &sens) == 0,
                "a frame motion_detect decoded decodes dense");
    const size_t blocks = size_t(dense.buffers.w) * size_t(dense.buffers.h);
    fuzz::check(dense.buffers.count == 2 && s.pair.difference.size() == blocks, "both forms have the same blocks");
    const int16_t* da = dense.buffers.buf1.get();
    const int16_t* db = dense.buffers.buf2.get();
    for (size_t i = 0; i < blocks; ++i)
        fuzz::check(s.pair.difference[i] == motion_block_difference_plain(da + i * 64, db + i * 64),
                    "a block's difference is the one of the dense blocks");
    motion_free(&dense);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 11;
    if (size < kHead) return 0;
    StepClock clock;
    motion_state s;
    s.clock = motion_clock{StepClock::read, &clock};
    s.level = data[0];
    s.area = float(data[1] % 101);
    s.hold = float(data[2]) / 10.0f;
    s.rearm = float(data[3]) / 10.0f;
    s.x1 = int32_t(data[4] % 96) - 8;
    s.y1 = int32_t(data[5] % 76) - 8;
    s.x2 = int32_t(data[6] % 96) - 8;
    s.y2 = int32_t(data[7] % 76) - 8;
    const int step = data[8] & 0x7F;
    const bool levels = (data[8] & 0x80) != 0;
    size_t first = size_t(data[9]) | size_t(data[10]) << 8;
    const uint8_t* a = data + kHead;
    const size_t rest = size - kHead;
    if (first > rest) first = rest;
    const uint8_t* b = a + first;
    const size_t second = rest - first;

    (void)jpeg_find_marker(0xDA, a, int32_t(first));
    (void)jpeg_find_marker(0xD9, b, int32_t(second));
    motion_init(&s);
    int32_t changed = 0, total = 0;
    const struct {
        const uint8_t* bytes;
        size_t len;
    } frames[] = {{a, first}, {b, second}, {a, first}, {b, second}};
    bool decoded[4] = {};
    for (int i = 0; i < 4; ++i) {
        decoded[i] = motion_detect(&s, frames[i].bytes, int64_t(frames[i].len), &changed, &total, levels) !=
                     motion_undecodable;
        clock.advance_tenths(step);
        if (i > 0 && decoded[i - 1] && decoded[i] && s.pair.count == 2)
            check_differences(s, frames[i - 1].bytes, frames[i - 1].len, frames[i].bytes, frames[i].len);
    }
    motion_free(&s);

    // The decoder alone, into a state of its own.
    motion_state d;
    int32_t sens = 30;
    (void)jpeg_coeff_decode(b, int64_t(second), motion_buffer_alloc, &d, &sens);
    motion_free(&d);
    return 0;
}
