/* DctProbe (libDctProbe.so): the quantized luminance DCT coefficients of one baseline JPEG frame
 * held in memory, exactly as the entropy-coded data carry them, and one byte of its APP0 segment
 * (the maker's cameras put the JPEG quality there). One function, exported by name. */
#ifndef DCTPROBE_H
#define DCTPROBE_H

#include <stdint.h>

#include "platform/dib/dib.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DCTPROBE_BUILD)
#define DCTPROBE_API __attribute__((visibility("default")))
#else
#define DCTPROBE_API
#endif

/* The result record. `coefficients` is a global block of blocks_across x blocks_down blocks in
 * raster order of their 8 x 8 areas, each 64 int16 values in zig-zag order (value 0: DC with its
 * prediction applied; values the data do not set are 0). The caller frees it with
 * platform::dib::global_free. */
typedef struct SjCoeffInfo {
    int32_t width;
    int32_t height;
    int32_t blocks_across; /* (width + 7) >> 3 for H = 1, ((width + 15) >> 3) & ~1 for H = 2 */
    int32_t blocks_down;   /* the same rule on height with V */
    DibGlobal coefficients;
} SjCoeffInfo;

enum {
    SJ_OK = 0,
    SJ_ERR_ARGUMENT = -1,       /* null data, record or APP0 value, length under 2; a DHT table of
                                   class or number above 1, or with no codes */
    SJ_ERR_MEMORY = -2,         /* the coefficient block or a Huffman table could not be had */
    SJ_ERR_GEOMETRY = -3,       /* blocks or sampling out of range, a table number above 1, more
                                   blocks than the pixel cap or the remaining data allow */
    SJ_ERR_SHORT = -10,         /* the data end inside a segment, a table or the scan */
    SJ_ERR_NO_SCAN = -11,       /* no marker where one belongs before the scan; a scan without a
                                   preceding SOF0 or DHT */
    SJ_ERR_NO_SOI = -12,        /* the data do not begin with SOI */
    SJ_ERR_NO_EOI = -13,        /* the scan is not followed by EOI */
    SJ_ERR_MARKER = -14,        /* TEM, SOI, EOI or RSTn before the scan */
    SJ_ERR_LENGTH = -15,        /* a segment length out of range */
    SJ_ERR_HEIGHT_RESTART = -16, /* frame height 0, or a restart interval other than 0 */
    SJ_ERR_INVALID = -17        /* unsupported or invalid content */
};

/* Fills `info` (its five fields set to 0 first; a block it still held is not freed) and, for
 * each APP0 segment of a length other than 0, `app0_value` with the byte 22 bytes after the
 * segment's 0xFF (when the data reach it). 0 or one of the SJ_ERR codes; on failure no block is
 * left in `info`. Frames larger than the pixel cap of qvjpeg_set_pixel_cap are refused. */
DCTPROBE_API int SjGetQuantizedDCTCoeff(const uint8_t* jpeg, int length, SjCoeffInfo* info, int16_t* app0_value);

#ifdef __cplusplus
}
#endif

#endif
