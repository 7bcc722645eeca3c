/* QVJPEG: the camera tools' JPEG codec (libQVJPEG.so). C interface: the handle, the records the
 * caller fills, the flag word, and the exported functions, which the tools link by name or bind
 * through qvjpeg_ordinal_table (index = ordinal). Functions fail with a NULL handle, 0 or -1. */
#ifndef QVJPEG_H
#define QVJPEG_H

#include <stdint.h>

#include "platform/dib/dib.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QVJPEG_BUILD)
#define QVJPEG_API __attribute__((visibility("default")))
#else
#define QVJPEG_API
#endif

/* The codec handle: a heap record whose first three 32-bit words are the tag 0x4A504547, the
 * role (0x454E4300 encoder, 0x44454300 decoder) and the version (0x022E0001, 0x032E0001). */
typedef struct QvjpegState* HJPEG;

enum {
    JPEG_ENCODE = 0x0001,
    JPEG_DECODE = 0x0002,
    JPEG_STARTOFFSET = 0x0004,
    JPEG_MEMORY = 0x0008,
    JPEG_RAW = 0x0010,
    JPEG_APP0 = 0x0020,
    JPEG_PROGRESSIVE = 0x0040,
    JPEG_FINEQUANT = 0x0080,
    JPEG_PARTIAL = 0x0100
};

/* The JFIF segment; the thumbnail (thumb_width x thumb_height x 3 RGB bytes) starts at
 * `thumbnail`, and a caller that receives one gives a record with room for it. */
typedef struct JPEGAPP0 {
    uint16_t x_density;
    uint16_t y_density;
    uint8_t units; /* 0 none, 1 dots per inch, 2 dots per cm */
    uint8_t thumb_width;
    uint8_t thumb_height;
    uint8_t thumbnail[1];
} JPEGAPP0;

/* The image information record. Encoder: the caller fills sampling to flags (and app0); with
 * JPEG_MEMORY, jpegEncodeEpilog stores the encoded picture's global block in `buffer` (the
 * caller frees it with platform::dib::global_free) and its byte count in `buffer_length`.
 * Decoder: the caller fills flags, start_offset, app0 and, with JPEG_MEMORY, buffer and
 * buffer_length (the data, read only, valid until jpegDecodeEpilog); the prolog fills the rest. */
typedef struct JPEGINFO {
    uint32_t sampling; /* one byte per component, the first in the most significant used byte:
                          horizontal factor in the high nibble, vertical in the low nibble */
    uint16_t width;
    uint16_t height; /* 0: the height follows in a DNL segment */
    uint16_t restart_interval;
    uint16_t components;
    uint16_t quality;
    uint16_t flags;
    uint32_t start_offset;
    JPEGAPP0* app0;
    void* buffer;
    uint32_t buffer_length;
    uint32_t reserved;
} JPEGINFO;

/* An image buffer: `first_line` is the top line; a negative stride stores lines bottom-up. */
typedef struct JPEGRECT {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bits_per_pixel; /* 8, 16, 24 or 32 */
    int32_t reserved[2];
    uint8_t* first_line;
    int32_t buffer_size;
} JPEGRECT;

/* The frame header (26 bytes, machine byte order). */
typedef struct JPEGFRAMEHEADER {
    uint8_t component[4][4]; /* identifier, H, V, quantisation table */
    uint16_t sof_marker;     /* 0xFFC0 to 0xFFC3 */
    uint16_t lf;             /* frame header length; filled by the encoder only */
    uint16_t y;
    uint16_t x;
    uint8_t p;
    uint8_t nf;
} JPEGFRAMEHEADER;

/* Rows arguments are read as 16-bit values (the upper half is ignored) and count the lines of
 * that call. Scale: 0 = 1/8, 1 = 1/4, 2 = 1/2, 3 = full size. `bitmap_info` points at a
 * BITMAPINFO as bytes: the little-endian header, then its colour table or masks. */
QVJPEG_API HJPEG jpegEncodeProlog(const char* file_name, JPEGINFO* info);
QVJPEG_API int32_t jpegEncodeEpilog(HJPEG h);
QVJPEG_API int32_t jpegEncodeFromRect(HJPEG h, const JPEGRECT* rect, uint32_t rows);
QVJPEG_API int32_t jpegEncodeFromWinDIB(HJPEG h, DibGlobal packed_dib);
QVJPEG_API int32_t jpegEncodeFromWinDIBits(HJPEG h, uint32_t rows, const void* bits, const void* bitmap_info);
QVJPEG_API int32_t jpegEncodeFromWinTWAIN(HJPEG h, const uint8_t* rgb_rows, int32_t width, uint32_t rows);
QVJPEG_API HJPEG jpegDecodeProlog(const char* file_name, JPEGINFO* info);
QVJPEG_API int32_t jpegDecodeEpilog(HJPEG h);
QVJPEG_API int32_t jpegDecodeGetImageSize(HJPEG h, int32_t* width, int32_t* height, int32_t scale);
QVJPEG_API int32_t jpegGetFrameHeader(HJPEG h, JPEGFRAMEHEADER* header);
QVJPEG_API int32_t jpegDecodeToRect(HJPEG h, JPEGRECT* rect, uint32_t rows);
QVJPEG_API int32_t jpegDecodeScaleOutputToRect(HJPEG h, JPEGRECT* rect, uint32_t rows, int32_t scale);
QVJPEG_API int32_t jpegDecodeSetProgressiveMode(HJPEG h, int32_t mode);
QVJPEG_API int32_t jpegDecodeQueryProgressiveComplete(HJPEG h);
QVJPEG_API int32_t jpegDecodeSetPartialBitstream(HJPEG h, const uint8_t* data, uint32_t length);
QVJPEG_API int32_t jpegEncodeFromYUV411(HJPEG h, const uint8_t* planes, int32_t width, uint32_t rows);
QVJPEG_API int32_t jpegEncodeFromYVU411(HJPEG h, const uint8_t* planes, int32_t width, uint32_t rows);

/* The Windows-format outputs. A device bitmap (`DibBitmap`, made by the first call of an image
 * and the caller's from then on, freed with platform::dib::bitmap_delete) or a packed DIB in a
 * global block (the caller's, freed with platform::dib::global_free); the device context is
 * accepted and ignored. Later calls of an image pass the bitmap or DIB returned before, which
 * must hold the whole image at that scale. These return JPEG_BITMAP_FAILED or JPEG_DIB_FAILED
 * on failure. Mode 1 makes a new DIB of the call's lines on every call; other modes one DIB of
 * the whole image on the first call. */
#define JPEG_BITMAP_FAILED ((DibBitmap)(intptr_t)-1)
#define JPEG_DIB_FAILED ((DibGlobal)(intptr_t)-1)
QVJPEG_API DibBitmap jpegDecodeToWinBitmap(HJPEG h, DibDc dc, DibBitmap bitmap, uint32_t rows);
QVJPEG_API DibBitmap jpegDecodeScaleOutputToWinBitmap(HJPEG h, DibDc dc, DibBitmap bitmap, uint32_t rows,
                                                      int32_t scale);
QVJPEG_API DibGlobal jpegDecodeToWinDIB(HJPEG h, DibGlobal dib, uint32_t rows, int32_t mode);
QVJPEG_API DibGlobal jpegDecodeScaleOutputToWinDIB(HJPEG h, DibGlobal dib, uint32_t rows, int32_t scale,
                                                   int32_t mode);
/* Lines into the caller's bottom-up DIB bits (8, 16, 24 or 32 bits; a header of 40 bytes or
 * more). NULL bits: fills the header (and, for 8 bits, the palette of 256 entries: grey for a
 * grey image, the dither palette for colour) and returns 0. Otherwise the lines written. */
QVJPEG_API int32_t jpegDecodeScaleOutputToWinDIBits(HJPEG h, uint32_t rows, void* bits, void* bitmap_info,
                                                    int32_t scale);

/* The largest picture (width x height, in pixels) either prolog accepts, and DctProbe too;
 * default 64 Mpixel. Returns the previous cap. */
QVJPEG_API uint64_t qvjpeg_set_pixel_cap(uint64_t pixels);
QVJPEG_API uint64_t qvjpeg_pixel_cap(void);

/* The functions by ordinal (2 to 23; 0 and 1 are NULL). */
typedef void (*QvjpegProc)(void);
#define QVJPEG_ORDINALS 24
QVJPEG_API extern const QvjpegProc qvjpeg_ordinal_table[QVJPEG_ORDINALS];

#ifdef __cplusplus
}
#endif

#endif
