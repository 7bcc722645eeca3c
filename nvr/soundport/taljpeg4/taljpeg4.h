// TalJPEG4: the audio control's own JPEG reader. Opens a baseline JPEG held in memory (or in a
// file), answers a header query with a 40-byte bitmap header and decodes whole MCU rows into
// 8-, 16- or 24-bit device-independent bitmaps. Every call returns a 32-bit status; nothing
// throws. A handle belongs to the thread that uses it.
#pragma once

#include <cstdint>

// The library's status codes: 0 success, 0xC000xxxx errors that stop the operation,
// 0x8000xxxx stream format errors, 0xFFFFFFFF an invalid marker code.
#define TALJPEG4_STATUS_LIST(X)                                               \
    X(kJpgOk, 0x00000000u, "success")                                         \
    X(kJpgNoMemory, 0xC0000008u, "not enough memory")                         \
    X(kJpgInvalidHandle, 0xC0000009u, "invalid handle or missing argument")   \
    X(kJpgInvalidParameter, 0xC0000057u, "invalid parameter")                 \
    X(kJpgUnsupported, 0xC00000FEu, "unsupported picture or request")         \
    X(kJpgNotJpeg, 0xC0000109u, "not a usable JPEG stream")                   \
    X(kJpgSeekFailed, 0xC0000019u, "positioning failed")                      \
    X(kJpgOpenFailed, 0xC0000301u, "input file could not be opened")          \
    X(kJpgNoMoreData, 0xC0000302u, "no more data")                            \
    X(kJpgEndAtMarker, 0xC000001Eu, "input ended while looking for a marker") \
    X(kJpgSystemError, 0xC0000000u, "a system call failed")                   \
    X(kJpgBadDcCode, 0x80001801u, "invalid DC Huffman code")                  \
    X(kJpgBadAcCode, 0x80001802u, "invalid AC Huffman code")                  \
    X(kJpgHeightTwice, 0x80001880u, "height defined twice")                   \
    X(kJpgBadSegmentLength, 0x80001881u, "segment length wrong")              \
    X(kJpgBadMarker, 0xFFFFFFFFu, "invalid marker code")

enum : uint32_t {
#define TALJPEG4_STATUS_ENUM(name, value, text) name = value,
    TALJPEG4_STATUS_LIST(TALJPEG4_STATUS_ENUM)
#undef TALJPEG4_STATUS_ENUM
};

// The status's name ("kJpgNotJpeg") and its message; "unknown status" for other values.
const char* jpgStatusName(uint32_t status);
const char* jpgStatusText(uint32_t status);

// Flags of the open calls. 2 and 4 each waive the check for an EOI marker; kJpgROpenScalar
// keeps the scalar inverse DCT and colour conversion even where the vector forms exist.
enum : uint32_t {
    kJpgROpenNoEoiCheck = 0x02,
    kJpgROpenNoEoiCheckAlt = 0x04,
    kJpgROpenScalar = 0x100,
};

// The caller's bitmap descriptor: the 40-byte device-independent bitmap header followed by
// its colour table (read and written only for 8- and 16-bit output).
struct jpgBitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;  // positive: bottom-up rows; zero or negative: top-down
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;  // 0 plain, 3 bit fields (16-bit output)
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(jpgBitmapInfoHeader) == 40);

struct jpgRgbQuad {
    uint8_t blue, green, red, reserved;
};

struct jpgBitmapInfo {
    jpgBitmapInfoHeader header;
    jpgRgbQuad colors[256];
};

struct jpgRContext;
using jpgRHandle = jpgRContext*;

// Opens the picture of `length` bytes at `data` (which must stay valid until close) and reads
// its headers up to the first scan. On success *handle is the new handle; on failure it is 0.
[[nodiscard]] uint32_t jpgROpenMemory(const uint8_t* data, int32_t length, uint32_t flags,
                                      jpgRHandle* handle);

// The same over a file, read from byte `startOffset` on (the picture's first byte there).
[[nodiscard]] uint32_t jpgROpenFile(const char* fileName, uint32_t startOffset, uint32_t flags,
                                    jpgRHandle* handle);

// With a null `pixels`: the header query, filling info->header (the line count is not used).
// Otherwise decodes the next `lines` lines into the bitmap at `pixels` laid out as `info` says.
[[nodiscard]] uint32_t jpgRDecode(jpgRHandle handle, int32_t lines, uint8_t* pixels, jpgBitmapInfo* info);

// Frees the handle; needed after every successful open.
[[nodiscard]] uint32_t jpgRClose(jpgRHandle handle);
