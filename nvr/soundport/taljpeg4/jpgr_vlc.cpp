// TalJPEG4 Huffman decoding: code lists in the canonical order of the JPEG standard (Annex C),
// index tables, the three-level merged AC lookup that decodes a code together with its
// magnitude bits, and block decoding (DC differences, AC run/size codes, EXTEND, zig-zag).
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

// Coding position -> position in the row-major 8 x 8 block (the standard's zig-zag order).
const uint8_t kJpgZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// EXTEND: a magnitude value v of size s below the first member gets the second added.
static const int32_t kJpgExtend[16][2] = {{0, 0},        {1, -1},       {2, -3},        {4, -7},
                                          {8, -15},      {16, -31},     {32, -63},      {64, -127},
                                          {128, -255},   {256, -511},   {512, -1023},   {1024, -2047},
                                          {2048, -4095}, {4096, -8191}, {8192, -16383}, {16384, -32767}};

static inline int32_t jpgExtend(uint32_t v, int s) {
    return int32_t(v) < kJpgExtend[s][0] ? int32_t(v) + kJpgExtend[s][1] : int32_t(v);
}

// The lookup of a table with no codes: every pattern lands on this one entry.
static uint32_t kJpgNoCodeEntry[1] = {kJpgNoCode};

static void jpgSetEmptyLevels(jpgHuffTable* t) {
    for (auto& l : t->level) l = jpgHuffLevel{kJpgNoCodeEntry, 0, 0, 0};
}

void jpgRFreeHuffTable(jpgHuffTable* t) {
    (void)jpgFree(t->codes);
    (void)jpgFree(t->index);
    for (auto& l : t->level)
        if (l.table != kJpgNoCodeEntry) (void)jpgFree(l.table);
    std::memset(static_cast<void*>(t), 0, sizeof(*t));
    jpgSetEmptyLevels(t);
}

static int jpgLeadingOnes16(uint32_t v16) {
    int n = 0;
    while (n < 16 && (v16 & (0x8000u >> n))) ++n;
    return n;
}

static uint32_t* jpgAllocLevel(int entries) {
    auto* table = static_cast<uint32_t*>(jpgAlloc(sizeof(uint32_t) * size_t(entries)));
    if (table)
        for (int i = 0; i < entries; ++i) table[i] = kJpgNoCode;
    return table;
}

// Fills the entries of code `c` in a level indexed by the (width - skip) bits after the first
// `skip`: with its magnitude bits merged when `merge`, else the code alone.
static void jpgFillLevel(jpgHuffLevel* l, const jpgHuffCode& c, bool merge) {
    const int n = c.length, s = merge ? (c.symbol & 15) : 0;
    const uint32_t codeBits = c.code & ((1u << (n - l->skip)) - 1);  // without the leading ones
    const int free = l->width - n - s;
    const uint32_t base = uint32_t(c.symbol) << 8;
    if (s == 0) {
        const uint32_t first = codeBits << free;
        for (uint32_t i = 0; i < (1u << free); ++i) l->table[first + i] = base + uint32_t(n);
        return;
    }
    for (uint32_t j = 0; j < (1u << s); ++j) {
        const uint32_t value = uint32_t(uint16_t(int16_t(jpgExtend(j, s))));
        const uint32_t entry = base + uint32_t(n + s) + (value << 16);
        const uint32_t first = ((codeBits << s) | j) << free;
        for (uint32_t i = 0; i < (1u << free); ++i) l->table[first + i] = entry;
    }
}

// Levels 1 and 2 take codes whose length plus magnitude size fits in 11 bits (level 2 after
// skipping up to 5 leading 1-bits); level 3 holds the rest, with magnitudes read separately.
static uint32_t jpgBuildMergedLookup(jpgHuffTable* t) {
    const jpgHuffCode* codes = t->codes;
    const int count = t->count;
    auto size = [&](int i) { return int(codes[i].symbol & 15); };
    auto left16 = [&](int i) { return codes[i].code << (16 - codes[i].length); };

    int i = 0, width = 0;
    while (i < count && codes[i].length + size(i) <= 11) {
        width = codes[i].length + size(i) > width ? codes[i].length + size(i) : width;
        ++i;
    }
    const int end1 = i;
    if (end1 > 0) {
        jpgHuffLevel& l = t->level[0];
        l = jpgHuffLevel{jpgAllocLevel(1 << width), width, 0, 0};
        if (!l.table) return kJpgNoMemory;
        for (int c = 0; c < end1; ++c) jpgFillLevel(&l, codes[c], true);
        l.limit = end1 < count ? left16(end1) >> (16 - width) : (1u << width);
    }
    if (end1 == count) {
        t->level[1].limit = 0x10000;
        return kJpgOk;
    }

    const int skip2 = jpgLeadingOnes16(left16(end1));
    const int bonus = skip2 < 5 ? skip2 : 5;
    width = skip2;
    while (i < count && codes[i].length + size(i) - bonus <= 11) {
        width = codes[i].length + size(i) > width ? codes[i].length + size(i) : width;
        ++i;
    }
    const int end2 = i;
    {
        jpgHuffLevel& l = t->level[1];
        l = jpgHuffLevel{jpgAllocLevel(1 << (width - skip2)), width, skip2, 0};
        if (!l.table) return kJpgNoMemory;
        for (int c = end1; c < end2; ++c) jpgFillLevel(&l, codes[c], true);
        l.limit = end2 < count ? left16(end2) : 0x10000;
    }
    if (end2 == count) return kJpgOk;

    const int skip3 = jpgLeadingOnes16(left16(end2));
    width = skip3;
    for (int c = end2; c < count; ++c) width = codes[c].length > width ? codes[c].length : width;
    jpgHuffLevel& l = t->level[2];
    l = jpgHuffLevel{jpgAllocLevel(1 << (width - skip3)), width, skip3, 0};
    if (!l.table) return kJpgNoMemory;
    for (int c = end2; c < count; ++c) jpgFillLevel(&l, codes[c], false);
    return kJpgOk;
}

uint32_t jpgRBuildCodeList(jpgRContext* ctx, int tableClass, int id, const uint8_t counts[16],
                           const uint8_t* symbols) {
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    if (total > 256) return kJpgNotJpeg;
    // DC symbols are magnitude categories; more than 15 bits cannot be a difference.
    if (tableClass == 0)
        for (int i = 0; i < total; ++i)
            if (symbols[i] > 15) return kJpgNotJpeg;

    jpgHuffTable t{};
    jpgSetEmptyLevels(&t);
    t.codes = static_cast<jpgHuffCode*>(jpgAlloc(sizeof(jpgHuffCode) * size_t(total + 1)));
    if (!t.codes) return kJpgNoMemory;
    uint32_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i, ++k, ++code)
            t.codes[k] = jpgHuffCode{code, symbols[k], uint16_t(length)};
        // One past the last code must still fit in the length: no code is all 1-bits.
        if (code >= (1u << length)) {
            jpgRFreeHuffTable(&t);
            return kJpgNotJpeg;
        }
        if (counts[length - 1]) t.longest = length;
        code <<= 1;
    }
    t.codes[total] = jpgHuffCode{0, 0, 0};
    t.count = total;
    if (tableClass == 1) {
        const uint32_t st = jpgBuildMergedLookup(&t);
        if (st != kJpgOk) {
            jpgRFreeHuffTable(&t);
            return st;
        }
    }
    jpgHuffTable& slot = tableClass == 0 ? ctx->dcTables[id] : ctx->acTables[id];
    jpgRFreeHuffTable(&slot);  // also drops the old index table: it is rebuilt at the next scan
    slot = t;
    return kJpgOk;
}

uint32_t jpgRBuildIndexTables(jpgRContext* ctx) {
    for (int p = 0; p < 8 && ctx->pending[p] >= 0; ++p) {
        const int tableClass = ctx->pending[p] >> 4, id = ctx->pending[p] & 15;
        jpgHuffTable& t = tableClass == 0 ? ctx->dcTables[id] : ctx->acTables[id];
        (void)jpgFree(t.index);
        t.index = nullptr;
        if (!t.codes || t.longest == 0) continue;
        const int entries = 1 << t.longest;
        t.index = static_cast<uint8_t*>(jpgAlloc(size_t(entries)));
        if (!t.index) return kJpgNoMemory;
        std::memset(t.index, 255, size_t(entries));
        for (int c = 0; c < t.count; ++c) {
            const int free = t.longest - t.codes[c].length;
            const uint32_t first = t.codes[c].code << free;
            std::memset(t.index + first, c < 255 ? c : 255, size_t(1) << free);
        }
    }
    ctx->pending[0] = -1;
    return kJpgOk;
}

static inline int16_t jpgDequantise(int32_t value, int32_t q) {
    return int16_t(uint16_t(uint32_t(value) * uint32_t(q)));  // kept to 16 bits
}

static uint32_t jpgBadAcCode(const jpgInput* in) {
    return in->endState != 0 ? kJpgNoMoreData : kJpgBadAcCode;
}

// The bit accumulator lives in registers while a block is decoded; it goes back to the input
// block only around a refill.
namespace {
struct Bits {
    jpgInput* in;
    uint64_t acc;
    int32_t bits;
    explicit Bits(jpgInput* i) : in(i), acc(i->acc), bits(i->bits) {}
    void Save() const {
        in->acc = acc;
        in->bits = bits;
    }
    uint32_t Peek(int n) {
        if (bits < n) {
            Save();
            jpgFillScanBits(in, n);
            acc = in->acc;
            bits = in->bits;
        }
        return uint32_t(acc >> (64 - n));
    }
    void Drop(int n) {
        acc <<= n;
        bits -= n;
    }
    uint32_t Get(int n) {
        const uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
};
}  // namespace

uint32_t jpgRDecodeBlock(jpgInput* in, int16_t* block, jpgRComponent* comp, int* last) {
    const jpgHuffTable* dc = comp->dc;
    const int32_t* q = comp->quant;
    *last = 0;
    if (!dc->index) return kJpgBadDcCode;
    Bits b(in);
    const uint32_t dcIndex = dc->index[b.Peek(dc->longest)];
    if (dcIndex == 255) {
        b.Save();
        return kJpgBadDcCode;
    }
    b.Drop(dc->codes[dcIndex].length);
    const int dcSize = dc->codes[dcIndex].symbol;
    if (dcSize) {
        const int32_t diff = jpgExtend(b.Get(dcSize), dcSize);
        comp->dcPredictor = int32_t(uint32_t(comp->dcPredictor) + uint32_t(diff));
    }
    block[0] = jpgDequantise(comp->dcPredictor, q[0]);

    const jpgHuffTable* ac = comp->ac;
    const uint32_t* l1 = ac->level[0].table;
    const int width1 = ac->level[0].width;
    const uint32_t limit1 = ac->level[0].limit, limit2 = ac->level[1].limit;
    int k = 0;
    for (;;) {
        uint32_t e;
        uint32_t p = 0;
        if (width1 > 0) p = b.Peek(width1);
        if (p < limit1) {
            e = l1[p];
        } else {
            const uint32_t p16 = b.Peek(16);
            const jpgHuffLevel& l = p16 >= limit2 ? ac->level[2] : ac->level[1];
            e = l.table[((p16 << l.skip) & 0xFFFF) >> (16 - (l.width - l.skip))];
            if (&l == &ac->level[2]) {
                // Level 3: the code alone; its magnitude bits are read separately.
                if (e == kJpgNoCode) {
                    b.Save();
                    return jpgBadAcCode(in);
                }
                b.Drop(int(e & 0xFF));
                const int size = int(e >> 8) & 15, run = int(e >> 12) & 15;
                if (size == 0) {
                    if (run == 0 || k >= 48) break;
                    k += 16;
                    continue;
                }
                const int m = k + run + 1;
                if (m >= 64) break;
                block[kJpgZigZag[m]] = jpgDequantise(jpgExtend(b.Get(size), size), q[m]);
                *last = m;
                if (m == 63) break;
                k = m;
                continue;
            }
        }
        b.Drop(int(e & 0xFF));
        if (e & 0xF00) {
            const int m = k + int(e >> 12 & 15) + 1;
            if (m >= 64) break;
            block[kJpgZigZag[m]] = jpgDequantise(int16_t(e >> 16), q[m]);
            *last = m;
            if (m == 63) break;
            k = m;
        } else if ((e & 0xF000) == 0) {
            if (e == kJpgNoCode) {
                b.Save();
                return jpgBadAcCode(in);
            }
            break;  // end of block
        } else {
            if (k >= 48) break;
            k += 16;  // a run of 16 zeros
        }
    }
    b.Save();
    return kJpgOk;
}
