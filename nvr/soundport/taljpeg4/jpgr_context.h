// TalJPEG4 internals: the decoder context one open picture owns, its input block with the
// 4096-byte read buffer and bit accumulator, Huffman tables, and the routines of the modules
// (jpg_share: context and input; jpgr_core: stream parsing; jpgr_vlc: Huffman decoding;
// jpgr_scal: inverse DCT and MCU decoders; jpgr_clr: upsampling and pixel output; jpgr_win:
// the calling interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvr/soundport/taljpeg4/taljpeg4.h"

constexpr uint32_t kJpgTag = 0x4A504547;  // 'J' 'P' 'E' 'G', J in the most significant byte
constexpr int32_t kJpgBufferSize = 4096;

// Working-memory bounds: a frame side above kJpgMaxSide or working buffers above kJpgMaxMemory
// are refused with kJpgUnsupported before anything is allocated for them.
constexpr int32_t kJpgMaxSide = 8192;
constexpr int64_t kJpgMaxMemory = int64_t(64) << 20;

// The inverse DCT's constants, round(4096 x cos(k pi / 16)) for k = 1 .. 7, of the scalar and
// the SSE2 transforms alike.
namespace jpgr_idct {
inline constexpr int16_t c1 = 4017, c2 = 3784, c3 = 3406, c4 = 2896, c5 = 2276, c6 = 1567, c7 = 799;
}  // namespace jpgr_idct

// Marker codes acted on.
enum : uint32_t {
    kMarkerSof0 = 0xFFC0,
    kMarkerSof1 = 0xFFC1,
    kMarkerSof2 = 0xFFC2,
    kMarkerSof3 = 0xFFC3,
    kMarkerDht = 0xFFC4,
    kMarkerRst0 = 0xFFD0,
    kMarkerRst7 = 0xFFD7,
    kMarkerSoi = 0xFFD8,
    kMarkerEoi = 0xFFD9,
    kMarkerSos = 0xFFDA,
    kMarkerDqt = 0xFFDB,
    kMarkerDnl = 0xFFDC,
    kMarkerDri = 0xFFDD,
    kMarkerApp0 = 0xFFE0,
    kMarkerApp14 = 0xFFEE,
};

// ---- Input block -------------------------------------------------------------------------

enum : uint32_t {
    kJpgInputOpened = 0x02,
    kJpgInputMemory = 0x10,
};

struct jpgInput {
    uint32_t flags;
    char fileName[256];
    int file;  // descriptor, -1 when none
    int64_t fileSize;
    uint32_t startOffset;  // a file is read from this byte on; positions count from here
    uint32_t fileState;    // 3 when the file could not be opened
    const uint8_t* memBase;
    const uint8_t* memCur;
    int64_t memSize;
    int64_t memPos;
    uint8_t buffer[kJpgBufferSize];
    int32_t count;      // bytes in the buffer
    int32_t next;       // index of the next byte
    int64_t bufferPos;  // input position of buffer[0]
    int64_t total;      // bytes read so far
    int32_t endState;   // 0 reading; 2 after the first refill that delivered nothing; 1 later
    // Bit accumulator: the next bit in bit 63, `bits` of them valid. Header reads take whole
    // bytes from it before they read the buffer.
    uint64_t acc;
    int32_t bits;
};

enum : int32_t { kJpgFileCouldNotOpen = 3 };

void* jpgAlloc(size_t bytes);
uint32_t jpgFree(void* p);

int jpgOpenFile(const char* name, int mode);  // mode 0 read, 1 write, 2 read-write; -1 invalid
int64_t jpgFileSizeByName(const char* name);  // -1 when it cannot be opened
int64_t jpgReadFile(int handle, void* buffer, int64_t n);
int64_t jpgSetFilePointer(int handle, int64_t distance, int origin);
uint32_t jpgCloseFile(int handle);

[[nodiscard]] uint32_t jpgOpenInput(jpgInput* in);
[[nodiscard]] bool jpgSeekInput(jpgInput* in, int64_t position);
int64_t jpgReadInput(jpgInput* in, uint8_t* destination, int64_t n);
void jpgCloseInput(jpgInput* in);
int jpgRefill(jpgInput* in);  // the buffer's first byte, or -1 when nothing came
inline int jpgNextByte(jpgInput* in) {
    return in->next < in->count ? in->buffer[in->next++] : jpgRefill(in);
}
// Input position of the next byte not yet taken into the accumulator.
inline int64_t jpgInputPosition(const jpgInput* in) {
    return in->bufferPos + in->next;
}

// ---- Huffman tables ----------------------------------------------------------------------

struct jpgHuffCode {
    uint32_t code;
    uint16_t symbol;
    uint16_t length;  // 0 in the final entry
};

// One level of the merged AC lookup. Level 1 is indexed by the next `width` bits; levels 2
// and 3 by the (width - skip) bits that follow the first `skip` bits of the next 16.
struct jpgHuffLevel {
    uint32_t* table;
    int32_t width;
    int32_t skip;
    uint32_t limit;  // level 1: in `width` bits; level 2: as a 16-bit number
};

// Merged lookup entry: bits 0-7 bits to consume, 8-11 size, 12-15 run, 16-31 the value.
constexpr uint32_t kJpgNoCode = 0xFFFF0000;

struct jpgHuffTable {
    jpgHuffCode* codes;  // count + 1 entries
    int32_t count;
    int32_t longest;
    uint8_t* index;  // 2^longest entries, 255 where no code begins
    jpgHuffLevel level[3];
};

// ---- Context -----------------------------------------------------------------------------

struct jpgRComponent {
    uint8_t id;
    uint8_t sampling;  // horizontal factor in the high nibble
    uint8_t quantId;
    const int32_t* quant;  // 64 entries in zig-zag order
    int32_t h, v;
    int32_t blocks;  // h x v
    int32_t dcPredictor;
    const jpgHuffTable* dc;
    const jpgHuffTable* ac;
    int32_t eobRun;
};

// Where a tile's samples of one component come from: sample (x, y) of the 8 x 8 tile is
// block[((y >> yShift) + yOffset) * 8 + (x >> xShift) + xOffset].
struct jpgRTileRef {
    const int16_t* block;
    int32_t xShift, yShift, xOffset, yOffset;
};

// The lines one decode call writes: `lines` rows from `row0`, `stride` bytes apart.
struct jpgROutput {
    int32_t width;
    int32_t lines;
    int64_t stride;
    uint16_t bitCount;
    int32_t components;
    uint8_t* row0;
};

using jpgRUpsampleFn = void (*)(jpgRContext* ctx);
using jpgRWritePixelsFn = void (*)(const jpgRContext* ctx, const jpgROutput* out, int32_t column,
                                   int32_t width);
using jpgRDecodeMcuFn = uint32_t (*)(jpgRContext* ctx);

enum : uint32_t {
    kJpgFlagJfif = 0x01,
    kJpgFlagAdobe = 0x02,
    kJpgFlagTransform = 0x04,
    kJpgFlagHeadersRead = 0x08,
};

struct jpgRContext {
    uint32_t tag;
    uint32_t recordSize;
    jpgRUpsampleFn upsample;
    jpgRWritePixelsFn writePixels;
    jpgRDecodeMcuFn decodeMcu;
    bool vector;        // the SSE2 forms were chosen at open
    bool forceScalar;   // kJpgROpenScalar
    uint32_t endState;  // 0 while MCUs remain, kMarkerEoi after the last one
    uint32_t frameType;
    uint32_t restartInterval;
    uint32_t restartCount;
    uint32_t samplingWord;
    uint32_t flags;
    int32_t linesDecoded;
    int32_t segLength;
    int32_t segConsumed;
    int32_t height, width, precision, components;
    int64_t dataStart;
    int32_t quant[4][64];
    jpgHuffTable dcTables[4];
    jpgHuffTable acTables[4];
    int32_t pending[9];  // identifier bytes (class x 16 + id) of tables defined since the last scan, -1 ends
    jpgRComponent comp[4];
    int32_t hmax, vmax, mcuWidth, mcuHeight, mcusPerRow, mcuRows, totalMcus, mcusLeft, blocksPerMcu, tiles;
    int32_t scanComponents, firstComponent, spectralStart, spectralEnd, approxHigh, approxLow;
    int32_t firstBlock;  // block offset of the first scan component inside the MCU
    uint8_t jfifUnits;
    uint16_t xDensity, yDensity;
    uint8_t adobeTransform;
    void* blockMemory;           // as allocated
    int16_t* blocks;             // 16-byte aligned MCU blocks (or every MCU's for a progressive frame)
    int32_t blockIndex[4];       // first block of each component inside the MCU
    jpgRTileRef tileRefs[4][4];  // [tile][component]
    uint8_t* lineBuffer;         // lossless frames
    jpgInput input;
};

jpgRContext* jpgRCreateContext(const char* fileName);
jpgRContext* jpgRCheckContext(jpgRHandle handle);
void jpgRFreeContext(jpgRContext* ctx);
// Empty bit reader and buffer, input at `position`; false when the seek failed.
[[nodiscard]] bool jpgRReposition(jpgRContext* ctx, int64_t position);
// Re-positioning plus the state of a frame decoded again from its start.
[[nodiscard]] bool jpgRFullReset(jpgRContext* ctx, int64_t position);

// ---- Bit reader (jpgr_core) --------------------------------------------------------------

void jpgFillScanBits(jpgInput* in, int n);
inline uint32_t jpgPeekScanBits(jpgInput* in, int n) {
    if (in->bits < n) jpgFillScanBits(in, n);
    return uint32_t(in->acc >> (64 - n));
}
inline void jpgDropBits(jpgInput* in, int n) {
    in->acc <<= n;
    in->bits -= n;
}
inline uint32_t jpgGetScanBits(jpgInput* in, int n) {
    const uint32_t v = jpgPeekScanBits(in, n);
    jpgDropBits(in, n);
    return v;
}
uint32_t jpgGetBits(jpgInput* in, int n);  // header fields, raw bytes
void jpgAlignBits(jpgInput* in);
uint32_t jpgPeekMarker(jpgInput* in);
void jpgSkipMarker(jpgInput* in);

// ---- Stream parsing (jpgr_core) ----------------------------------------------------------

[[nodiscard]] uint32_t jpgRReadHeaders(jpgRContext* ctx);
[[nodiscard]] uint32_t jpgRReadMarker(jpgRContext* ctx, uint32_t* marker, int32_t* length);
[[nodiscard]] uint32_t jpgRReadTables(jpgRContext* ctx, uint32_t* marker, int32_t* length);
[[nodiscard]] uint32_t jpgRReadScanHeader(jpgRContext* ctx);
void jpgRProcessMarkers(jpgRContext* ctx);

// ---- Huffman decoding (jpgr_vlc) ---------------------------------------------------------

// Builds table `id` of class `tableClass` (0 DC, 1 AC) from the 16 counts and the symbols.
[[nodiscard]] uint32_t jpgRBuildCodeList(jpgRContext* ctx, int tableClass, int id, const uint8_t counts[16],
                                         const uint8_t* symbols);
[[nodiscard]] uint32_t jpgRBuildIndexTables(jpgRContext* ctx);
void jpgRFreeHuffTable(jpgHuffTable* t);
// Decodes one block (cleared by the caller) into dequantised coefficients in natural order;
// *last is the coding position of the last coefficient written (0 for DC only).
[[nodiscard]] uint32_t jpgRDecodeBlock(jpgInput* in, int16_t* block, jpgRComponent* comp, int* last);

extern const uint8_t kJpgZigZag[64];

// ---- Inverse DCT and MCU decoders (jpgr_scal, jpgr_sse2) ---------------------------------

enum : uint32_t {
    kJpgCpuMmx = 1,
    kJpgCpuSse = 2,
    kJpgCpuSse2 = 4,
    kJpgCpuMmxExt = 8,
    kJpgCpu3dNow = 16,
    kJpgCpu3dNowExt = 32,
};
uint32_t jpgCpuFeatures();
void jpgRIdct(int16_t* block);
void jpgRIdctDcOnly(int16_t* block);
uint32_t jpgRDecodeMcuScalar(jpgRContext* ctx);
// Counts a decoded MCU: end state after the last, markers at a restart point.
void jpgRCountMcu(jpgRContext* ctx);
// The vector forms (jpgr_sse2); null where they are not built.
extern const jpgRDecodeMcuFn jpgRDecodeMcuSse2;
extern const jpgRWritePixelsFn jpgRWriteYccSse2;
extern void (*const jpgRIdctSse2)(int16_t* block);
void jpgRChooseMcuDecoder(jpgRContext* ctx);

// ---- Upsampling and pixel output (jpgr_clr) ----------------------------------------------

struct jpgRColourTables {
    int32_t bOffset[256], gPartCb[256];  // per Cb
    int32_t gPartCr[256], rOffset[256];  // per Cr
};
extern const jpgRColourTables& kJpgColour;
extern const uint8_t* const kJpgClamp;  // valid for indices -512 to 767

void jpgRChooseOutput(jpgRContext* ctx);  // upsampler and pixel writer for the frame
[[nodiscard]] uint32_t jpgRSetPalette(jpgBitmapInfo* info, int components);
[[nodiscard]] uint32_t jpgRDither8(const jpgROutput* dst, const jpgROutput* src);
[[nodiscard]] uint32_t jpgRDither16(const jpgROutput* dst, const jpgROutput* src);
void jpgRExpandGrey(const jpgROutput* dst, int32_t width, int32_t lines);

// Streaming error diffusion over rows handed over in order (top to bottom of the picture);
// the same result as one conversion of all the rows.
struct jpgRDither {
    int32_t width;
    int32_t* carry;  // 3 x width: errors for the next row (blue, green, red)
    int32_t* row;    // 3 x width: the current row's accumulators
};
[[nodiscard]] uint32_t jpgRDitherInit(jpgRDither* d, int32_t width);
void jpgRDitherFree(jpgRDither* d);
void jpgRDitherRows8(jpgRDither* d, const jpgROutput* dst, const uint8_t* src, int64_t srcStride,
                     int32_t rows);
void jpgRDitherRows16(jpgRDither* d, const jpgROutput* dst, const uint8_t* src, int64_t srcStride,
                      int32_t rows);
