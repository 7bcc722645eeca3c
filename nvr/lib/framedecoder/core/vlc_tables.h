// Variable-length code tables, scan orders and default matrices of MPEG-4 Visual
// (Simple Profile) and its H.263 baseline short header, with a table-driven VLC reader.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"

namespace framedecoder {

// A prefix code looked up by up to maxBits bits at once.
class VlcTable {
  public:
    struct Code {
        const char* bits;
        int32_t symbol;
    };
    static constexpr int32_t kInvalid = -1;

    VlcTable(const Code* codes, size_t count);
    // Reads one code: its symbol, or kInvalid (nothing consumed) for bits outside the table.
    // Codes of up to kShortBits bits are found in a small table of their own (symbol << 8 |
    // length, 0 for longer codes and bits outside the table), which stays in the cache.
    int32_t Read(rt_BitIn& in) const {
        const uint32_t s = short_[in.PeekBits(kShortBits)];
        if (s != 0) {
            in.SkipBits(int(s & 0xFF));
            return int32_t(s) >> 8;
        }
        const Entry& e = lut_[in.PeekBits(maxBits_)];
        if (e.length == 0) return kInvalid;
        in.SkipBits(e.length);
        return e.symbol;
    }
    int MaxBits() const { return maxBits_; }
    // The symbol and code length for maxBits bits (first bit most significant); length 0
    // for bits outside the table.
    std::pair<int32_t, int> Lookup(uint32_t bits) const {
        const Entry& e = lut_[bits & ((1u << maxBits_) - 1)];
        return {e.symbol, e.length};
    }

  private:
    struct Entry {
        int32_t symbol = kInvalid;
        uint8_t length = 0;
    };
    static constexpr int kShortBits = 9;
    int maxBits_ = 0;
    std::vector<Entry> lut_;
    std::vector<uint32_t> short_;
};

// Coefficient events: symbol = last << 12 | run << 6 | level; kEscape for the escape code.
constexpr int32_t kTcoefEscape = 0x7FFF;
inline int TcoefLast(int32_t s) {
    return (s >> 12) & 1;
}
inline int TcoefRun(int32_t s) {
    return (s >> 6) & 63;
}
inline int TcoefLevel(int32_t s) {
    return s & 63;
}

// Coefficient events whose code and sign bit together take at most kTcoefFastBits bits, found
// by one look-up of that many bits: an entry holds (code length + 1) | last << 5 | run << 6 |
// signed level << 16; it is 0 for every other prefix (longer codes, the escape, bits outside
// the table), which the full table then decodes.
constexpr int kTcoefFastBits = 10;
inline int FastLength(uint32_t e) {
    return int(e & 31);
}
inline int FastLast(uint32_t e) {
    return int((e >> 5) & 1);
}
inline int FastRun(uint32_t e) {
    return int((e >> 6) & 63);
}
inline int FastLevel(uint32_t e) {
    return int32_t(e) >> 16;
}

struct Tables {
    VlcTable mcbpcIntra;  // symbol = type << 2 | cbpc; 0x7F stuffing
    VlcTable mcbpcInter;
    VlcTable cbpy;   // intra value of cbpy
    VlcTable mvd;    // |motion_code|; the sign follows when not 0
    VlcTable dcLum;  // dct_dc_size
    VlcTable dcChrom;
    VlcTable tcoefIntra;
    VlcTable tcoefInter;  // also the H.263 TCOEF table
    VlcTable rvlcIntra;   // reversible VLC of data-partitioned texture; escape "00001"
    VlcTable rvlcInter;
    // The reversible tables read backwards: reversed code words, and "0000" (the reversed
    // end of an escape) as kTcoefEscape.
    VlcTable rvlcIntraReverse;
    VlcTable rvlcInterReverse;
    std::vector<uint32_t> tcoefIntraFast;  // 1 << kTcoefFastBits entries each
    std::vector<uint32_t> tcoefInterFast;
    // LMAX and RMAX of both tables: [last][run] -> max level, [last][level] -> max run.
    uint8_t lmaxIntra[2][64];
    uint8_t lmaxInter[2][64];
    uint8_t rmaxIntra[2][64];
    uint8_t rmaxInter[2][64];
};
constexpr int32_t kMcbpcStuffing = 0x7F;

const Tables& GetTables();

// The coefficient tables' code words (without the sign bit) and meanings, for tests that
// prove each entry against a reference decoder.
struct TcoefCode {
    const char* bits;
    int last, run, level;
};
enum class TcoefTable { kIntra, kInter, kRvlcIntra, kRvlcInter };
std::span<const TcoefCode> TcoefCodes(TcoefTable table);

extern const uint8_t kZigzag[64];
extern const uint8_t kAltHorizontal[64];
extern const uint8_t kAltVertical[64];
extern const uint8_t kDefaultIntraMatrix[64];
extern const uint8_t kDefaultInterMatrix[64];

}  // namespace framedecoder
