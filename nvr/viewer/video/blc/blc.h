// Backlight compensation of decoded pictures: brightens the dark parts of a picture and leaves
// its bright parts alone. The local brightness of every pixel is estimated at three scales (its
// 5x5 neighbourhood, cells of 2 to 8 samples, a coarse grid of about 16 x 12 over the picture);
// a 256 x 256 gain table indexed by local brightness and pixel luma gives three gains, whose sum
// scales the pixel. Integer fixed point per pixel; floating point only when the table is built.
//
// C-style module: every entry point answers an int32 result (0 success, negative errors from
// the one table below). One context per picture size holds all working memory in one block;
// nothing is allocated per picture. Built: 24-bit blue-green-red pictures (layout 0) given
// whole (kind 0) in memory buffers; the band and file kinds and the other layouts answer -1.
// A context has no lock: one thread at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLC_IDENTIFICATION "zodAZU version 1.2.1.0"

// The result codes: name, value, message.
#define BLC_RESULTS(X)                                                                   \
    X(BLC_OK, 0, "success")                                                              \
    X(BLC_ERR_ARGUMENT, -1, "bad argument, foreign context or unsupported value")        \
    X(BLC_ERR_BUFFER, -2, "a buffer of the context is missing")                          \
    X(BLC_ERR_TOO_SMALL, -3, "a side is below 64 pixels")                                \
    X(BLC_ERR_TOO_LARGE, -4, "a side is above 800 pixels")                               \
    X(BLC_ERR_FILE, -5, "a file failed to open, read or write")                          \
    X(BLC_ERR_FILE_SHORT, -6, "file too short for the region")                           \
    X(BLC_ERR_LEVEL_SIZE, -100, "a level size the algorithm does not support")

enum BLC_Result {
#define BLC_RESULT_ENUM_(name, value, text) name = value,
    BLC_RESULTS(BLC_RESULT_ENUM_)
#undef BLC_RESULT_ENUM_
};
// Set by blc_SetRange when it had to adjust a value (not an error, but not what was asked).
#define BLC_ADJUSTED 1

// Name and message of a result code ("BLC_UNKNOWN" / "unknown result" for others).
const char* blc_ResultName(int32_t result);
const char* blc_ResultMessage(int32_t result);

#define BLC_MIN_SIDE 64
#define BLC_MAX_SIDE 800
#define BLC_MAX_GAIN_LIMIT 63000u

enum { BLC_KIND_WHOLE = 0, BLC_KIND_BANDS = 1, BLC_KIND_FILE = 101 };
enum { BLC_LAYOUT_BGR = 0, BLC_LAYOUT_YCBCR = 1, BLC_LAYOUT_GREY = 101 };
enum { BLC_BUFFER_MEMORY = 0, BLC_BUFFER_MEMORY_ALT = 1, BLC_BUFFER_FILE = 101 };

// The picture: given at creation and again, unchanged, with every call. Rows of
// width x 3 bytes rounded up to a multiple of 4, top-down or bottom-up (either works).
typedef struct BLC_ImageDesc {
    uint16_t width, height;                // the whole picture, 64 to 800 each
    uint16_t x, y;                         // top-left corner of the processed region
    uint16_t region_width, region_height;  // 0: up to the right or bottom edge
    uint16_t kind;                         // BLC_KIND_*
    uint8_t layout;                        // BLC_LAYOUT_*
    uint8_t bits_per_sample;               // 8
} BLC_ImageDesc;

// A picture in memory: the region starts at data + offset + stride * y + 3 * x. The memory
// must hold offset + stride * height bytes.
typedef struct BLC_Buffer {
    void* data;
    int32_t offset;
    uint16_t kind;  // BLC_BUFFER_*
} BLC_Buffer;

// Share ccpn/ccpd of the local-brightness levels that get extra gain; the gain cap in
// thousandths (0: 63000). The minimum gain is carried and not used.
typedef struct BLC_Range {
    uint16_t ccpn, ccpd;
    uint32_t max_gain;
    uint32_t min_gain;
} BLC_Range;

// The level geometry chosen at creation (read by tests and tools).
typedef struct BLC_Geometry {
    uint16_t region_width, region_height;
    uint16_t decimation;          // r: 1 or 2
    uint16_t plane_w, plane_h;    // a' x b': the region at 1/r
    uint16_t cell;                // v: 2, 4 or 8 samples
    uint16_t cells_w, cells_h;    // w x A
    uint16_t block;               // D: 1, 2, 4 or 8 cells
    uint16_t blocks_w, blocks_h;  // E x F
    uint16_t grid_w, grid_h;      // h x l: the coarse grid
} BLC_Geometry;

typedef struct BLC_Context BLC_Context;

// Bytes of work memory a context for the descriptor needs (0 when it is not supported).
uint32_t blc_ContextSize(const BLC_ImageDesc* desc);
// A context for pictures like `desc`, placed in `work` when work and work_size are given (the
// block must hold blc_ContextSize bytes and outlive the context), else in a block of its own.
// Null for an invalid or unsupported descriptor, too little memory, or none to be had.
BLC_Context* blc_Create(const BLC_ImageDesc* desc, void* work, uint32_t work_size);
// Stores the range; it takes effect at the next blc_SetStrength. Answers BLC_ADJUSTED when
// ccpn > ccpd (both become 1) or the cap is above 63000 (becomes 63000); -1 for ccpd 0.
int32_t blc_SetRange(BLC_Context* ctx, const BLC_Range* range);
// The strengths g0 (pixel luma) and g1 (local brightness) in thousandths, 1000 neutral; builds
// the curves and the gain table. -1 for a strength 0 or bits other than 8.
int32_t blc_SetStrength(BLC_Context* ctx, uint32_t g0, uint32_t g1, uint32_t bits_per_sample);
// Computes the brightness planes of the picture (the reserved arguments are null and 0).
int32_t blc_Analyze(BLC_Context* ctx, const BLC_Buffer* in, const BLC_ImageDesc* desc, void* reserved,
                    int32_t reserved2);
// Writes the compensated picture into `out` (the input copied first when out is another
// buffer). Needs a successful blc_Analyze of the picture and a gain table, else -2.
int32_t blc_Apply(BLC_Context* ctx, const BLC_Buffer* in, BLC_Buffer* out, const BLC_ImageDesc* desc,
                  void* reserved, int32_t reserved2);
// Frees the block the library allocated; -1 when `ctx` is no context.
int32_t blc_Free(BLC_Context* ctx);

// Inspection: the geometry, the stored range, one gain table entry (row: local brightness,
// column: luma, both 0..255; -1 when there is no table or an index is outside).
int32_t blc_GetGeometry(const BLC_Context* ctx, BLC_Geometry* out);
int32_t blc_GetRange(const BLC_Context* ctx, BLC_Range* out);
int32_t blc_GetGain(const BLC_Context* ctx, int32_t row, int32_t column);

#ifdef __cplusplus
}
#endif
