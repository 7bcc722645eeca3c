// The codec handle's record and the state of its parts: byte source and sink (the I/O core),
// the decoder's frame, tables, bit reader and buffers, and the encoder's frame and symbol store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/lib/qvjpeg/qvjpeg.h"

namespace qvjpeg {

inline constexpr uint32_t kTag = 0x4A504547;
inline constexpr uint32_t kRoleEncoder = 0x454E4300, kRoleDecoder = 0x44454300;
inline constexpr uint32_t kVersionEncoder = 0x022E0001, kVersionDecoder = 0x032E0001;
inline constexpr size_t kBlockBytes = 4096;
inline constexpr size_t kMaxFileName = 200;

// Markers.
inline constexpr int kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kSOF3 = 0xC3, kDHT = 0xC4, kDAC = 0xCC;
inline constexpr int kRST0 = 0xD0, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDNL = 0xDC,
                     kDRI = 0xDD;
inline constexpr int kAPP0 = 0xE0, kCOM = 0xFE;

uint64_t pixel_cap();

// ---- I/O core ----------------------------------------------------------------------------

// Byte source: a file (from a start offset) or the caller's memory, read in 4096-byte blocks.
struct Source {
    int fd = -1;
    const uint8_t* mem = nullptr;
    uint64_t mem_len = 0;
    uint64_t base = 0;  // where the JPEG data starts (file start offset)
    uint64_t next = 0;  // offset (from base) of the next block to read
    uint8_t block[kBlockBytes];
    size_t fill = 0, pos = 0;
    bool ended = false;  // a read failed or found nothing

    bool open_file(const std::string& name, uint64_t start);
    void open_memory(const uint8_t* data, uint64_t len);
    void close();
    // Offset (from base) of the next byte get() returns.
    uint64_t tell() const { return next - (fill - pos); }
    // Moves to an offset from base, emptying the block; false past the end of memory data.
    bool seek(uint64_t offset);
    // The data's length from base (files: fstat), or false.
    bool length(uint64_t* out) const;
    bool refill();
    // The next byte, or -1 at the end of the data.
    int get() {
        if (pos == fill && !refill()) return -1;
        return block[pos++];
    }
};

// Byte sink: a file created anew, or memory growing in 4096-byte steps (a global block).
struct Sink {
    int fd = -1;
    bool memory = false;
    DibGlobal out = nullptr;
    uint64_t out_len = 0;
    uint8_t block[kBlockBytes];
    size_t fill = 0;
    bool failed = false;

    bool create_file(const std::string& name);
    void start_memory() { memory = true; }
    void flush();
    void put(uint8_t b) {
        block[fill++] = b;
        if (fill == kBlockBytes) flush();
    }
    void close();
};

// ---- decoder -----------------------------------------------------------------------------

struct HuffTable {
    bool defined = false;
    uint8_t bits[17] = {};  // codes per length 1..16
    uint8_t vals[256] = {};
    int count = 0;
    // Decoding: one 9-bit look-ahead (length << 8 | symbol; 0 = longer code), then the
    // canonical limits for longer codes.
    static constexpr int kLookBits = 9;
    uint16_t look[1 << kLookBits] = {};
    int32_t maxcode[18] = {};
    int32_t valoff[18] = {};
    bool built = false;
};

struct Component {
    int id = 0, h = 1, v = 1, tq = 0;
    uint8_t sampling = 0x11;   // as in the frame header
    int32_t dequant[64] = {};  // zig-zag order, copied at the frame header
    // Scan bindings.
    int dc_table = 0, ac_table = 0;
    int pred = 0;
    // Sizes in blocks: over whole MCUs, and what a non-interleaved scan covers.
    int bw = 0, bh = 0, scan_bw = 0, scan_bh = 0;
    std::vector<int16_t> coef;  // progressive: bw * bh blocks of 64, natural order (quantized)
};

struct BitReader {
    uint64_t acc = 0;    // bits left-aligned
    int bits = 0;        // valid bits in acc (real data and padding)
    int pad = 0;         // of them, padding bits after a marker or the end of the data
    int marker = 0;      // the marker met in the entropy data (0 none)
    bool ended = false;  // the source ran out inside entropy data
    void reset() { *this = BitReader{}; }
};

struct Decoder {
    Source src;
    int sof = 0;
    int precision = 8;
    int width = 0, height = 0;  // height: from the frame header or DNL
    int nf = 0;
    Component comp[4];
    int hmax = 1, vmax = 1;
    int mcus_x = 0, mcus_y = 0;
    bool progressive = false, lossless = false;
    uint16_t qt[4][64] = {};  // zig-zag order
    bool qt_defined[4] = {};
    HuffTable dc[4], ac[4];
    int restart_interval = 0;
    // JFIF.
    int units = 0, x_density = 0, y_density = 0;
    // Scan.
    int ns = 0;
    int scan_comp[4] = {};
    int ss = 0, se = 63, ah = 0, al = 0;
    int eobrun = 0;
    int mcus_left_in_interval = 0;
    int next_rst = 0;
    BitReader br;
    uint64_t first_scan_data = 0;  // source offset of the first scan's entropy data
    bool eoi = false;
    bool scan_open = false;  // a scan header was read and its data not yet decoded (progressive)
    // Output.
    int line_count = 0;
    int last_scale = -1;
    int mcu_row = 0;                // next MCU row to decode (sequential) or reconstruct (progressive)
    int row_lines = 0;              // lines of the current MCU row inside the image
    int rows_buffered = 0;          // of them, the lines not yet delivered
    int row_first_line = 0;         // first output line of the buffered MCU row
    std::vector<uint8_t> plane[4];  // one MCU row of samples per component (+128, clamped)
    int plane_stride[4] = {};
    int progressive_mode = 0;
    bool pass_done = false;  // progressive: the scans of the current pass are decoded
    // The BITMAPINFO (header and palette, as bytes) of a device bitmap being filled, kept from
    // the call that made the bitmap until its last line.
    std::vector<uint8_t> bitmap_info;
    // Lossless.
    std::vector<uint16_t> prev_line;
    bool lossless_started = false;
    bool failed = false;
};

// ---- encoder -----------------------------------------------------------------------------

struct FreqTable {
    // Counts per symbol plus the reserved entry (17 for DC, 257 for AC).
    std::vector<int64_t> freq;
    uint8_t bits[17] = {};
    std::vector<uint8_t> vals;
    uint16_t code[256] = {};
    uint8_t size[256] = {};
};

struct Encoder {
    Sink sink;
    int width = 0, height = 0, nf = 0;
    struct EncComponent {
        int h = 1, v = 1;              // coding factors (1x1 for a single component: raster block order)
        int32_t divisor[64] = {};      // zig-zag order: table value x 8
        uint32_t reciprocal[64] = {};  // ceil(2^32 / divisor)
        int pred = 0;
    } comp[4];
    bool codable = false;  // a component count and sampling the input functions can take
    int hmax = 1, vmax = 1, mcu_w = 8, mcu_h = 8, mcus_x = 0;
    uint8_t qt[2][64] = {};  // zig-zag order
    int restart_interval = 0, mcus_in_interval = 0;
    FreqTable dc[2], ac[2];
    // Symbol store (grows as needed): the symbol in the low byte, its value bits above it.
    std::unique_ptr<uint32_t[]> store;
    size_t store_room = 0, stored = 0;
    uint64_t mcus = 0;
    // Lines waiting for a whole MCU row: one plane of mcu_h lines per component, mcus_x x mcu_w
    // level-shifted samples wide.
    std::vector<int16_t> rows;
    int rows_filled = 0;
    uint64_t lines = 0;  // lines taken from the caller
    // Bit output.
    uint64_t bitbuf = 0;
    int bitcount = 0;
};

}  // namespace qvjpeg

// The handle record. The first three words are fixed; the rest is ours.
struct QvjpegState {
    uint32_t tag = qvjpeg::kTag;
    uint32_t role = 0;
    uint32_t version = 0;
    QvjpegState* self = nullptr;
    uint32_t flags = 0;
    JPEGINFO* info = nullptr;
    JPEGFRAMEHEADER frame{};
    std::string file_name;
    std::unique_ptr<qvjpeg::Decoder> dec;
    std::unique_ptr<qvjpeg::Encoder> enc;
};

namespace qvjpeg {

// Decoder steps (decoder/*.cpp).
bool parse_headers(QvjpegState* h);  // SOI to the first scan header
int decode_to_rect(QvjpegState* h, JPEGRECT* rect, int rows, int scale);
void rewind(Decoder* d);
void reset_partial(Decoder* d, const uint8_t* data, uint32_t length);

// Encoder steps (encoder/*.cpp).
// The next line: one row of level-shifted samples per component, to be filled from the left;
// false once the line would pass the declared height or the pixel cap.
bool encoder_line(Encoder* e, int16_t** planes);
// Ends the line (`filled` samples given per component; the rest repeats the last one) and codes
// the MCU row once it is whole.
bool encoder_commit_line(Encoder* e, int filled);

}  // namespace qvjpeg
