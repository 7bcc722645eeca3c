// JPEG frame-difference motion detection: quantized luminance DCT coefficients of each
// frame (no pixel decoding) compared block by block with the previous frame, and a
// hold / rearm state machine that turns per-frame verdicts into motion events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// ---- time ---------------------------------------------------------------------------

// A reading of a monotonic clock. Hold and rearm times are measured on it, so that a
// wall-clock step (time set, NTP) never starts or ends a motion event.
struct motion_stamp {
    int64_t seconds = 0;
    int32_t ms = 0;
};

// The clock a detector reads; tests inject their own. now == nullptr: CLOCK_MONOTONIC.
struct motion_clock {
    motion_stamp (*now)(void* user) = nullptr;
    void* user = nullptr;
};

motion_stamp motion_monotonic_now();

// later - earlier in seconds.
double motion_elapsed_seconds(motion_stamp later, motion_stamp earlier);

// ---- the detector state ---------------------------------------------------------------

// Two coefficient buffers of W x H blocks x 64 values, used alternately.
struct motion_buffers {
    int32_t count = 0;  // frames decoded since the last size change (0, 1, 2)
    int32_t w = 0;      // width and height in 8x8 luminance blocks
    int32_t h = 0;
    size_t capacity = 0;  // values per buffer
    int32_t current = -1;  // 1 or 2: the buffer of the latest frame; -1 none
    std::unique_ptr<int16_t[]> buf1;
    std::unique_ptr<int16_t[]> buf2;
};

// The quantized luminance coefficients of one frame as the comparison keeps them, all it needs
// (the dense form holds W x H x 64 values of 16 bits, most of them 0), in one of two forms:
// - sparse: block i (raster order) has count[i] entries from entries[first[i]], each
//   (value << 6) | position, positions ascending: the nonzero values alone; the blocks'
//   entries follow one another in the order they were decoded;
// - packed: block i's AC values (zig-zag order) as bytes biased by 128 (see motion_block_distance)
//   from ac[first[i]], the first 16 chunks[i] of them (position 0 unused, the rest zeros, whatever
//   the bytes past them hold: the next block's follow), its
//   DC apart in dc[i]; a block with an AC value outside [-128, 127] is wide (wide[i] != 0), its
//   bytes of no use, its 64 values (DC included) being the 64 from wide_values[64 (wide[i] - 1)].
// Values are taken to 16 bits, as the dense form keeps them. Only the form held keeps storage.
struct motion_frame {
    int32_t w = 0, h = 0;
    int32_t order = 0;  // the order blocks were decoded in: an MCU's blocks across x 16 + down
    bool packed = false;  // the form held
    size_t differing = 0;  // blocks whose difference from the previous frame's is not 0
    std::vector<uint32_t> first;
    // Sparse.
    std::vector<uint8_t> count;
    std::vector<int32_t> entries;
    // Packed.
    std::vector<uint8_t> ac;
    std::vector<int16_t> dc;
    std::vector<uint8_t> chunks;
    std::vector<uint32_t> wide;
    std::vector<int16_t> wide_values;
    size_t wide_blocks = 0;  // packed: how many blocks are wide
    // Block i's 64 values (zig-zag order), in either form.
    void block(size_t i, int16_t* out) const;
};

// The frames motion_detect compares: two frames used alternately, and each block's sum of
// absolute differences between them, taken while the newer one was decoded. The next frame
// is decoded packed when most blocks differed lately (the sparse form then costs more to
// compare), sparse otherwise (a block alike to the previous frame's costs it nothing).
struct motion_pair {
    int32_t count = 0;     // frames decoded since the last size change (0, 1, 2)
    int32_t current = -1;  // 0 or 1: the frame of the latest picture; -1 none
    bool packed = false;   // the form the next frame is decoded into
    motion_frame frame[2];
    std::vector<uint32_t> difference;
};

// The share of differing blocks from which the next frame is decoded packed, and below which
// a packed frame's successor goes back to sparse (between them the form is kept, so that a
// scene near the border does not switch every frame). Measured on camera-like frames, the
// packed form costs about 12% on top of the decode for noisy pictures and 40-50% for clean
// ones whatever their share, the sparse form 4-15% with nearly all blocks alike and 65% with
// all differing: the forms cost the same at about a sixth of the blocks differing for noisy
// pictures and about a half for clean ones.
constexpr double kMotionPackedFrom = 0.4;
constexpr double kMotionSparseBelow = 0.2;

struct motion_state {
    // Settings, filled by the caller.
    int32_t level = 0;   // a block changed when its scaled difference exceeds 257 - level
    float area = 0;      // % of the region's blocks that must change
    float hold = 0;      // seconds motion (or its absence) must last to change the state
    float rearm = 0;     // seconds without motion after its end before the latch clears
    int32_t x1 = 0, y1 = 0, x2 = 80, y2 = 60;  // region on an 80 x 60 grid (x2, y2 exclusive)
    int32_t sensitivity = 30;  // set from every frame
    motion_clock clock;

    motion_buffers buffers;  // the dense pair (motion_buffer_alloc, motion_test_frame)
    motion_pair pair;        // what motion_detect decodes into and compares
    bool on = false;        // motion is reported
    bool latched = false;   // an event was raised and not yet re-armed
    bool started = false;   // a first frame was seen
    bool seen = false;      // motion was seen since the reset
    bool previous = false;  // the previous frame had motion
    motion_stamp motion_since;
    motion_stamp still_since;
};

// Results of motion_detect.
enum : int {
    motion_undecodable = -3,
    motion_nothing = -2,
    motion_rearmed = -1,
    motion_still = 0,
    motion_ended = 1,
    motion_continues = 2,
    motion_restarted = 3,
    motion_started = 4,
};

// Resets the flags and frees the buffers; settings and clock are kept.
void motion_init(motion_state* s);
// Frees both coefficient buffers and resets their record.
void motion_buffers_free(motion_state* s);
inline void motion_free(motion_state* s) { motion_buffers_free(s); }
inline void motion_state_free(motion_state* s) { motion_buffers_free(s); }

// Decodes one JPEG frame, compares it with the previous one and advances the state.
// changed and total (both or none) receive the changed blocks and W x H.
[[nodiscard]] int motion_detect(motion_state* s, const uint8_t* jpeg, int64_t len, int32_t* changed, int32_t* total,
                                bool use_levels);
// 1 when the last two frames differ in more than the area threshold.
int motion_test_frame(motion_state* s, int32_t sensitivity, int32_t* changed, int32_t* total);
// Changed blocks inside the region between two coefficient buffers of the state's size.
int32_t motion_compare_frames(const motion_state* s, const int16_t* a, const int16_t* b);
// Changed blocks inside the region from the blocks' sums of absolute differences (W x H, raster
// order); the same rule as motion_compare_frames.
int32_t motion_count_changed(const motion_state* s, int32_t w, int32_t h, const uint32_t* difference);
// Allocation callback of jpeg_coeff_decode over the state's buffer pair (user = state).
int16_t* motion_buffer_alloc(void* user, int32_t w, int32_t h, size_t values);

// ---- the coefficient decoder ----------------------------------------------------------

enum : int {
    jpeg_err_argument = -1,      // bad argument or Huffman table id
    jpeg_err_no_buffer = -2,     // the callback gave no buffer
    jpeg_err_geometry = -3,      // bad block geometry
    jpeg_err_truncated = -10,    // data ends inside a segment or the scan
    jpeg_err_no_image = -11,     // no marker where one is expected, or no frame header / tables
    jpeg_err_no_soi = -12,
    jpeg_err_no_eoi = -13,
    jpeg_err_bad_marker = -14,   // SOI, EOI, TEM or RSTn where a segment is expected
    jpeg_err_segment_length = -15,
    jpeg_err_unsupported = -16,  // a restart interval, or height 0
    jpeg_err_corrupt = -17,      // components, sampling, ids, selectors, code lengths, codes
};

using jpeg_coeff_alloc = int16_t* (*)(void* user, int32_t w, int32_t h, size_t values);

// Like jpeg_coeff_decode, into `frame` in the form asked for; with a previous frame of the same
// size (in either form), `difference` receives each block's sum of absolute differences against
// it (W x H values).
[[nodiscard]] int jpeg_coeff_decode_frame(const uint8_t* bytes, int64_t len, motion_frame* frame, bool packed,
                                          const motion_frame* previous, std::vector<uint32_t>* difference,
                                          int32_t* sensitivity);

// Offset of the marker's 0xFF byte, or -1.
int32_t jpeg_find_marker(uint8_t code, const uint8_t* bytes, int32_t len);

// Decodes the quantized DCT coefficients of every luminance block of a baseline JPEG
// (3 components, or 1 for greyscale) into the buffer the callback gives for W x H blocks:
// blocks in raster order, 64 values each in zig-zag order, DC with its prediction added.
// *sensitivity is set from the APP0 segment when it carries one. 0 or a jpeg_err_ code.
[[nodiscard]] int jpeg_coeff_decode(const uint8_t* bytes, int64_t len, jpeg_coeff_alloc alloc, void* user,
                                    int32_t* sensitivity);
