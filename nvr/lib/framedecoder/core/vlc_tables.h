// Variable-length code tables, scan orders and default matrices of MPEG-4 Visual
// (Simple Profile) and its H.263 baseline short header, with a table-driven VLC reader.
#pragma once

#include <cstdint>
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
    int32_t Read(rt_BitIn& in) const;
    int MaxBits() const { return maxBits_; }

private:
    struct Entry {
        int32_t symbol = kInvalid;
        uint8_t length = 0;
    };
    int maxBits_ = 0;
    std::vector<Entry> lut_;
};

// Coefficient events: symbol = last << 12 | run << 6 | level; kEscape for the escape code.
constexpr int32_t kTcoefEscape = 0x7FFF;
inline int TcoefLast(int32_t s) { return (s >> 12) & 1; }
inline int TcoefRun(int32_t s) { return (s >> 6) & 63; }
inline int TcoefLevel(int32_t s) { return s & 63; }

struct Tables {
    VlcTable mcbpcIntra;  // symbol = type << 2 | cbpc; 0x7F stuffing
    VlcTable mcbpcInter;
    VlcTable cbpy;        // intra value of cbpy
    VlcTable mvd;         // |motion_code|; the sign follows when not 0
    VlcTable dcLum;       // dct_dc_size
    VlcTable dcChrom;
    VlcTable tcoefIntra;
    VlcTable tcoefInter;  // also the H.263 TCOEF table
    // LMAX and RMAX of both tables: [last][run] -> max level, [last][level] -> max run.
    uint8_t lmaxIntra[2][64];
    uint8_t lmaxInter[2][64];
    uint8_t rmaxIntra[2][64];
    uint8_t rmaxInter[2][64];
};
constexpr int32_t kMcbpcStuffing = 0x7F;

const Tables& GetTables();

extern const uint8_t kZigzag[64];
extern const uint8_t kAltHorizontal[64];
extern const uint8_t kAltVertical[64];
extern const uint8_t kDefaultIntraMatrix[64];
extern const uint8_t kDefaultInterMatrix[64];

}  // namespace framedecoder
