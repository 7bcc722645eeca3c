// Baseline JPEG entropy decoder that stops at the quantized DCT coefficients of the
// luminance blocks (chroma blocks are decoded and dropped), and the marker finder.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "block_difference.h"
#include "motion.h"
#include "platform/endian/endian.h"

using platform::endian::load_be16;

namespace {

constexpr int kLookBits = 11;  // codes (DC: code and value bits) up to this length by one look-up
// AC: one or two coefficients' codes and value bits by one look-up (8-byte entries: the
// luminance and chroma tables fill 32 KB).
constexpr int kPairBits = 11;
constexpr int32_t kMaxDimension = 32767;

// After the scan's data, its copy holds kPadBytes zero bytes: the bit reader loads eight
// bytes at a time and reads zeros past the data, as the standard's decoder does, without a
// test per byte. A decode that has run kGuardBytes past the data stops there (see
// decode_scan); no MCU reads more than about 1.3 KB, so the loads stay inside the copy.
constexpr size_t kGuardBytes = 4096;
constexpr size_t kPadBytes = kGuardBytes + 4096;

struct HuffTable {
    bool defined = false;  // defined by the frame being decoded
    // The definition the lookup tables were built from (counts, then symbols): a camera
    // sends the same tables with every frame, and a table defined again alike is not rebuilt.
    int definition_len = 0;
    uint8_t definition[16 + 256];
    uint8_t look_len[1 << kLookBits];  // 0: longer code, decoded by the canonical tables
    uint8_t look_sym[1 << kLookBits];
    // DC fast path: code and difference bits together within kLookBits; see build_fast_dc.
    uint32_t fast[1 << kLookBits];
    // AC fast path: one or two coefficients (or runs, or the end of the block) whose codes
    // and value bits fit in kPairBits; see build_pairs.
    uint64_t pairs[1 << kPairBits];
    // AC symbols passed over without their values (blocks not kept): as many whole ones as
    // fit in kPairBits; see build_skips.
    uint16_t skips[1 << kPairBits];
    int32_t maxcode[18];  // largest code of each length, -1 when none; [17] sentinel
    int32_t valoffset[17];  // symbol index minus code, per length
    uint8_t symbols[256];
};

struct Component {
    uint8_t id = 0;
    uint8_t h = 0, v = 0;
};

struct Decoder {
    const uint8_t* data = nullptr;
    size_t len = 0;
    size_t pos = 0;
    bool have_frame = false;
    bool have_tables = false;
    uint32_t restart_interval = 0;
    int32_t width = 0, height = 0;
    int ncomp = 0;
    Component comp[3];
    HuffTable dc[2], ac[2];
    std::vector<uint8_t> scan;  // the scan's data without stuffing, then kPadBytes zeros
};

// Builds the canonical decoding tables; -17 for lengths that overflow the code space.
int build_table(const uint8_t* counts, const uint8_t* symbols, int total, HuffTable* t) {
    std::memset(t->look_len, 0, sizeof t->look_len);
    std::memcpy(t->symbols, symbols, size_t(total));
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = counts[l - 1];
        t->valoffset[l] = k - code;
        if (n) {
            for (int i = 0; i < n; ++i, ++k, ++code) {
                if (code >= (1 << l)) return jpeg_err_corrupt;  // more codes than the length allows
                if (l <= kLookBits) {
                    const int shift = kLookBits - l;
                    for (int fill = 0; fill < (1 << shift); ++fill) {
                        t->look_len[(code << shift) | fill] = uint8_t(l);
                        t->look_sym[(code << shift) | fill] = symbols[k];
                    }
                }
            }
            t->maxcode[l] = code - 1;
        } else {
            t->maxcode[l] = -1;
        }
        code <<= 1;
    }
    t->maxcode[17] = INT32_MAX;
    t->defined = true;
    return 0;
}

inline int32_t extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? int32_t(v) - int32_t((1u << s) - 1) : int32_t(v);
}

// The symbol whose code starts the `avail` bits of `bits` (most significant first): its code
// length, or 0 when the bits hold no whole code.
int code_at(const HuffTable& t, uint32_t bits, int avail, int* symbol) {
    for (int l = 1; l <= avail && l <= 16; ++l) {
        const int32_t code = int32_t(bits >> (avail - l));
        if (code <= t.maxcode[l]) {
            *symbol = t.symbols[t.valoffset[l] + code];
            return l;
        }
    }
    return 0;
}

// One AC symbol with its value bits at the start of `avail` bits, as the pair table holds it.
struct AcStep {
    int bits = 0;  // code and value bits; 0: they do not fit, or not a coefficient, run or end
    bool end = false;  // end of block
    int run = 0;       // zeros before the value (15 and a zero value: sixteen zeros)
    int32_t value = 0;
};

AcStep ac_step_at(const HuffTable& t, uint32_t bits, int avail) {
    AcStep st;
    int rs = 0;
    const int l = code_at(t, bits, avail, &rs);
    if (!l) return st;
    const int r = rs >> 4, size = rs & 15;
    if (size == 0) {
        if (rs == 0) {
            st.end = true;
        } else if (r != 15) {
            return st;  // no such symbol in baseline data: the long way decides
        }
        st.run = r;
        st.bits = l;
        return st;
    }
    if (size > 10 || l + size > avail) return st;
    st.run = r;
    st.value = extend((bits >> (avail - l - size)) & ((1u << size) - 1), size);
    st.bits = l + size;
    return st;
}

// The AC pair table, for every kPairBits-bit pattern: the first coefficient (or run of
// sixteen zeros, or end of block) whose code and value bits fit, and the second one too when
// it fits in the bits left. An entry (0: decode the long way):
//   bits 0-7    the bits both take (the first's alone when there is no second)
//   bits 8-15   the bits the first takes
//   bits 16-23  the first's run: its position from the block's next one
//   bits 24-31  the second's position from the block's next one (no second: kSpare, a
//               position past the block's 64 where a zero value is written, which leaves
//               no entry and no value)
//   bits 32-38  the span: positions both take (runs and values; 0 when the first ends the
//               block). Taken whole only while the block has that many positions left.
//   bit 39      a value outside [-128, 127]
//   bit 40      the block ends after them
//   bits 41-51  the first's value, bits 52-63 the second's (signed; zero for runs)
// An end of block as the second counts a position, so that it is taken only where
// one-at-a-time decoding would read it: after a value at position 63 the block is complete
// and the bits that follow are the next block's.
constexpr int kSpare = 64;
constexpr int pair_bits(uint64_t e) { return int(e & 0xFF); }
constexpr int pair_first_bits(uint64_t e) { return int(e >> 8) & 0xFF; }
constexpr int pair_run(uint64_t e) { return int(e >> 16) & 0xFF; }
constexpr int pair_second(uint64_t e) { return int(e >> 24) & 0xFF; }
constexpr int pair_span(uint64_t e) { return int(e >> 32) & 0x7F; }
constexpr uint64_t kPairWide = uint64_t(1) << 39;
constexpr bool pair_end(uint64_t e) { return (e >> 40 & 1) != 0; }
constexpr int32_t pair_value(uint64_t e) { return int32_t(int64_t(e << 12) >> 53); }
constexpr int32_t pair_value2(uint64_t e) { return int32_t(int64_t(e) >> 52); }

void build_pairs(HuffTable* t) {
    constexpr uint32_t mask = (1u << kPairBits) - 1;
    for (uint32_t look = 0; look <= mask; ++look) {
        t->pairs[look] = 0;
        const AcStep a = ac_step_at(*t, look, kPairBits);
        if (!a.bits) continue;
        uint64_t bits = uint64_t(a.bits), span = 0, second = uint64_t(kSpare), end = a.end ? 1 : 0;
        int32_t value2 = 0;
        if (!a.end) {
            span = uint64_t(a.run) + 1;
            const int left = kPairBits - a.bits;
            const AcStep b = left > 0 ? ac_step_at(*t, look & ((1u << left) - 1), left) : AcStep{};
            if (b.bits) {
                bits += uint64_t(b.bits);
                if (b.end) {
                    end = 1;
                    span += 1;  // the end of block is read only with a position left
                } else {
                    second = span + uint64_t(b.run);
                    span += uint64_t(b.run) + 1;
                    value2 = b.value;
                }
            }
        }
        const bool wide = a.value < -128 || a.value > 127 || value2 < -128 || value2 > 127;
        t->pairs[look] = (wide ? kPairWide : 0) | bits | uint64_t(a.bits) << 8 | uint64_t(a.run) << 16 | second << 24 | span << 32 |
                         end << 40 | (uint64_t(uint32_t(a.value)) & 0x7FF) << 41 | uint64_t(uint32_t(value2)) << 52;
    }
}

// The AC skip table, for every kPairBits-bit pattern: the AC symbols from its start whose codes
// and value bits fit whole, one after the other as one-at-a-time decoding reads them, up to
// and with an end of block. An entry: bits 0-7 the bits they take, bits 8-14 the positions
// they move the block on (a run and its value, sixteen for a run of zeros; an end of block
// counts one, so that it is taken only where a position is left), bit 15 the block ends
// with them; 0 when the first does not fit (or is no coefficient, run or end): the long way.
// Taken only while the block has the positions for them.
constexpr int skip_bits(uint32_t e) { return int(e & 0xFF); }
constexpr int skip_span(uint32_t e) { return int(e >> 8) & 0x7F; }
constexpr bool skip_end(uint32_t e) { return (e & 0x8000) != 0; }

void build_skips(HuffTable* t) {
    constexpr uint32_t mask = (1u << kPairBits) - 1;
    for (uint32_t look = 0; look <= mask; ++look) {
        int bits = 0, span = 0;
        bool end = false;
        while (bits < kPairBits && span <= 64) {
            const int left = kPairBits - bits;
            const AcStep a = ac_step_at(*t, look & ((1u << left) - 1), left);
            if (!a.bits) break;
            bits += a.bits;
            span += a.end ? 1 : a.run + 1;
            if (a.end) {
                end = true;
                break;
            }
        }
        t->skips[look] = span > 64 || !bits ? 0 : uint16_t(bits | span << 8 | (end ? 0x8000 : 0));
    }
}

// The DC fast table: for every kLookBits-bit pattern whose code and difference bits both
// fit, the bits taken (bits 0-7) and the difference (bits 16-31); 0: decode the long way.
void build_fast_dc(HuffTable* t) {
    for (uint32_t look = 0; look < (1u << kLookBits); ++look) {
        t->fast[look] = 0;
        const int l = t->look_len[look];
        const int size = t->look_sym[look];
        if (!l || size > 11 || l + size > kLookBits) continue;
        const uint32_t bits = size ? (look >> (kLookBits - l - size)) & ((1u << size) - 1) : 0;
        const int32_t diff = size ? extend(bits, size) : 0;
        t->fast[look] = uint32_t(l + size) | uint32_t(uint16_t(int16_t(diff))) << 16;
    }
}

// Copies the entropy-coded data from `from` with byte stuffing removed into `out`, followed
// by kPadBytes zeros. The data ends at a marker (0xFF not followed by 0x00) or at the end
// of the bytes: *stop receives that offset, *real the bytes of data copied.
bool unstuff(const uint8_t* data, size_t from, size_t len, std::vector<uint8_t>& out, size_t* stop, size_t* real) {
    const size_t need = len - from + kPadBytes;
    if (out.size() < need) {
        try {
            out.resize(need);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    uint8_t* o = out.data();
    size_t at = from;
    for (;;) {
        const void* ff = std::memchr(data + at, 0xFF, len - at);
        const size_t run = (ff ? size_t(static_cast<const uint8_t*>(ff) - data) : len) - at;
        std::memcpy(o, data + at, run);
        o += run;
        at += run;
        if (!ff) break;
        if (at + 1 < len && data[at + 1] == 0x00) {
            *o++ = 0xFF;
            at += 2;
            continue;
        }
        break;  // a marker (or a 0xFF ending the bytes): the scan's data ends here
    }
    *stop = at;
    *real = size_t(o - out.data());
    std::memset(o, 0, kPadBytes);
    return true;
}

// Bits of the unstuffed scan, most significant first: `buf` holds `count` bits from its
// top (and a few more behind them, the same bits the next load brings again).
struct Bits {
    const uint8_t* p;
    uint64_t buf = 0;
    int count = 0;
    explicit Bits(const uint8_t* at) : p(at) {}
    // At least 56 bits in `buf`.
    [[gnu::always_inline]] void refill() {
        uint64_t w;
        std::memcpy(&w, p, 8);
        buf |= __builtin_bswap64(w) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    [[gnu::always_inline]] uint32_t peek(int n) const { return uint32_t(buf >> (64 - n)); }
    [[gnu::always_inline]] void skip(int n) {
        buf <<= n;
        count -= n;
    }
    // n from 1 to 16.
    [[gnu::always_inline]] uint32_t get(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Bits taken from the start of the copy.
    uint64_t taken(const uint8_t* start) const { return uint64_t(p - start) * 8 - uint64_t(count); }
};

// One Huffman symbol, or -1 for a code that decodes to nothing; needs 16 bits in `b`.
[[gnu::always_inline]] inline int decode_symbol(Bits& b, const HuffTable& t) {
    const uint32_t look = b.peek(kLookBits);
    if (const int l = t.look_len[look]) {
        b.skip(l);
        return t.look_sym[look];
    }
    const uint32_t bits16 = b.peek(16);
    for (int l = kLookBits + 1; l <= 16; ++l) {
        const int32_t code = int32_t(bits16 >> (16 - l));
        if (code <= t.maxcode[l]) {
            b.skip(l);
            return t.symbols[t.valoffset[l] + code];
        }
    }
    return -1;
}

// The nonzero coefficients of one luminance block (the values taken to 16 bits) as
// (value << 6) | zig-zag position, positions ascending. A block's decode writes up to
// kBlockRoom entries: a zero value is written where the next entry goes, and then overwritten.
// With Compare, each entry kept is compared as it is written with the entry at the same index
// of `previous` (the previous frame's block, kBlockRoom entries readable): `mismatch` is 0
// when all were alike.
// With Bytes, the AC values are written as packed bytes into `bytes` instead (zeros, 0x80, on
// entry; kByteRoom writable: the zero values written where a pair has no second land past
// the block's 64), the DC into `dc`, and a value outside [-128, 127] marks the block wide.
constexpr size_t kBlockRoom = 65;
constexpr size_t kByteRoom = 64 + kSpare;
struct BlockOut {
    int32_t* entries = nullptr;
    const int32_t* previous = nullptr;
    int n = 0;
    int32_t mismatch = 0;
    uint8_t* bytes = nullptr;
    int16_t dc = 0;
    int end = 0;  // with Bytes: the values written are at positions below this one
    bool wide = false;
};

// A block's DC code and difference bits (a refill made): 0 with the difference in `diff`, or an
// error.
[[gnu::always_inline]] inline int decode_dc(Bits& b, const HuffTable& dc, int32_t* diff) {
    if (const uint32_t e = dc.fast[b.peek(kLookBits)]; e & 0xFF) {
        b.skip(int(e & 0xFF));
        *diff = int32_t(e) >> 16;
        return 0;
    }
    const int s = decode_symbol(b, dc);
    if (s < 0 || s > 11) return jpeg_err_corrupt;
    *diff = s ? extend(b.get(s), s) : 0;
    return 0;
}

// Decodes one block; without Store the values are decoded and dropped.
template <bool Store, bool Bytes = false, bool Compare = false>
[[gnu::always_inline]] inline int decode_block(Bits& b, const HuffTable& dc, const HuffTable& ac, int32_t* pred,
                                               BlockOut* out) {
    b.refill();
    int32_t diff = 0;
    if (const int rc = decode_dc(b, dc, &diff)) return rc;
    *pred += diff;
    int n = 0;
    int32_t* entries = Store && !Bytes ? out->entries : nullptr;
    uint8_t* bytes = Bytes ? out->bytes : nullptr;
    // A value outside the bytes' range, rare: the block is marked (in memory, which leaves the
    // decode's registers alone).
    const auto mark_wide = [out]() __attribute__((noinline, cold)) { out->wide = true; };
    const int32_t* previous = Compare ? out->previous : nullptr;
    int32_t mismatch = 0;
    // Writes an entry; with Compare, returns its difference from the previous frame's (0: alike).
    // A zero value is written where the next entry goes and then overwritten: with `mask` it
    // counts as no difference. Without, it marks the block as differing, which only sends it to
    // the exact sum (for a pair's first value, zero only for sixteen zeros: rare).
    const auto put = [&](int k, int32_t v, bool mask = true) __attribute__((always_inline)) -> int32_t {
        if constexpr (Bytes) {
            bytes[k] = uint8_t(uint8_t(v) ^ kPackedZero);
            return 0;
        }
        const int32_t value = int16_t(v);
        const int32_t entry = int32_t(uint32_t(value) << 6) | k;
        entries[n] = entry;
        const int32_t differs = Compare ? (entry ^ previous[n]) & (mask ? -int32_t(value != 0) : -1) : 0;
        n += value != 0;
        return differs;
    };
    if (Bytes) {
        out->dc = int16_t(*pred);
    } else if (Store) {
        mismatch = put(0, *pred);
    }
    // One or two coefficients (or runs): 0 to go on, 1 at the end of the block, or an error.
    // At most 26 bits, so that two of them follow one refill.
    int k = 1;
    const auto step = [&]() __attribute__((always_inline)) -> int {
        // The second put of an entry without a second writes a zero value: it is not kept
        // (nor compared), which costs less than a branch on it.
        const uint64_t e = ac.pairs[b.peek(kPairBits)];
        if (pair_bits(e)) {
            const int span = pair_span(e);
            if (k + span <= 64) {
                b.skip(pair_bits(e));
                if (span == 0) return 1;  // the end of block
                if (Store) mismatch |= put(k + pair_run(e), pair_value(e), false);
                if (Bytes && (e & kPairWide)) [[unlikely]] mark_wide();
                if (pair_end(e)) {  // a value, then the end of block
                    if (Bytes) k += pair_run(e) + 1;
                    return 1;
                }
                if (Store) mismatch |= put(k + pair_second(e), pair_value2(e));
                k += span;
                return k < 64 ? 0 : 1;
            }
            // The pair runs past the block's end: the first alone.
            b.skip(pair_first_bits(e));
            k += pair_run(e);
            if (k > 63) return 1;
            if (Store) mismatch |= put(k, pair_value(e));
            // The second's range too, which only costs a decode again.
            if (Bytes && (e & kPairWide)) [[unlikely]] mark_wide();
            return ++k < 64 ? 0 : 1;
        }
        const int rs = decode_symbol(b, ac);
        if (rs < 0) return jpeg_err_corrupt;
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) return 1;  // end of block
            k += 16;
            return k < 64 ? 0 : 1;
        }
        if (size > 10) return jpeg_err_corrupt;
        k += r;
        const uint32_t bits = b.get(size);
        if (k > 63) return 1;  // a run past the last coefficient ends the block
        if (Store) mismatch |= put(k, extend(bits, size));
        if (Bytes && size >= 8) [[unlikely]] mark_wide();
        return ++k < 64 ? 0 : 1;
    };
    for (;;) {
        b.refill();
        int rc = step();
        if (rc == 0) rc = step();
        if (rc > 0) break;
        if (rc < 0) return rc;
    }
    if (Store) out->n = n;
    if (Compare) out->mismatch = mismatch;
    if (Bytes) out->end = k;
    return 0;
}

// Passes over one block whose values are not kept (a chroma block): its DC code and difference
// bits, then its AC symbols several at a look-up where they fit (build_skips), one at a time
// where they do not, exactly as decode_block reads them.
[[gnu::always_inline]] inline int skip_block(Bits& b, const HuffTable& dc, const HuffTable& ac) {
    b.refill();
    int32_t diff = 0;  // not wanted
    if (const int rc = decode_dc(b, dc, &diff)) return rc;
    int k = 1;
    for (;;) {
        b.refill();
        // Up to four look-ups of kPairBits bits from one refill.
        int turn = 0;
        for (; turn < 4; ++turn) {
            const uint32_t e = ac.skips[b.peek(kPairBits)];
            if (!skip_bits(e) || k + skip_span(e) > 64) break;
            b.skip(skip_bits(e));
            k += skip_span(e);
            if (skip_end(e) || k >= 64) return 0;
        }
        if (turn < 4) {
            // One symbol the long way (longer codes, a value of more bits, the block's last
            // positions), as decode_block takes it.
            b.refill();
            const int rs = decode_symbol(b, ac);
            if (rs < 0) return jpeg_err_corrupt;
            const int r = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (r != 15) return 0;  // end of block
                k += 16;
                if (k >= 64) return 0;
                continue;
            }
            if (size > 10) return jpeg_err_corrupt;
            k += r;
            b.skip(size);
            if (k > 63 || ++k >= 64) return 0;
        }
    }
}

// The dense form: 64 values a block in the caller's buffer, zig-zag order.
struct DenseSink {
    static constexpr bool kBytes = false;
    jpeg_coeff_alloc alloc;
    void* user;
    int16_t* out = nullptr;
    int32_t scratch[kBlockRoom] = {};
    bool start(int32_t w, int32_t h, int32_t) {
        out = alloc ? alloc(user, w, h, size_t(w) * size_t(h) * 64) : nullptr;
        return out != nullptr;
    }
    int32_t* begin(size_t) { return scratch; }
    const int32_t* previous_block(size_t) const { return nullptr; }
    bool compares() const { return false; }
    void end(size_t index, const BlockOut& b) {
        int16_t* block = out + index * 64;
        std::memset(block, 0, 64 * sizeof(int16_t));
        motion_entries_lay_out(b.entries, b.n, block);
    }
};

// Each block of a previous frame in the other form (or whose blocks were decoded in another
// order) is laid out dense with its counterpart for the exact sum: a frame whose form differs
// from its predecessor's costs that once.
uint32_t difference_across_forms(const int16_t* now, const motion_frame& previous, size_t index) {
    alignas(16) int16_t before[64];
    previous.block(index, before);
    return motion_block_difference(now, before);
}

// The sparse form: the nonzero values of each block as (value << 6) | position, the values
// taken to 16 bits as the dense form keeps them; and, against the previous frame of the
// same size, each block's sum of absolute differences as soon as the block is complete (for a
// block whose entries differ from the previous frame's: see few_entries_difference).
struct SparseSink {
    static constexpr bool kBytes = false;
    motion_frame* frame;
    const motion_frame* previous;  // null: nothing to compare with in this form
    std::vector<uint32_t>* difference;
    // A previous frame in the packed form, or decoded in another order: compared laid out dense.
    const motion_frame* across = nullptr;
    const int32_t* previous_at = nullptr;  // the previous frame's entries of the next block
    size_t used = 0;
    // The block being compared and the previous frame's, zig-zag order; zeros between blocks.
    alignas(16) int16_t now[64] = {};
    alignas(16) int16_t before[64] = {};
    bool start(int32_t w, int32_t h, int32_t order) {
        const size_t blocks = size_t(w) * size_t(h);
        if (previous && (previous->w != w || previous->h != h)) previous = nullptr;
        // The previous frame's entries are read in turn as this frame's blocks are decoded:
        // only one decoded in the same order is compared during the decode.
        if (previous && (previous->packed || previous->order != order)) std::swap(previous, across);
        frame->differing = 0;
        try {
            if (frame->packed) *frame = motion_frame{};  // the packed form's storage goes
            frame->w = w;
            frame->h = h;
            frame->order = order;
            frame->first.resize(blocks);
            frame->count.resize(blocks);
            // Room for a quarter of the values; grown on demand (at most every value).
            if (frame->entries.size() < blocks * 16) frame->entries.resize(blocks * 16);
            if (previous || across) difference->resize(blocks);
        } catch (const std::bad_alloc&) {
            return false;
        }
        used = 0;
        previous_at = previous ? previous->entries.data() : nullptr;
        return true;
    }
    // Room for the block's entries (kBlockRoom), or null.
    int32_t* begin(size_t) {
        if (frame->entries.size() - used < kBlockRoom) {
            try {
                frame->entries.resize(frame->entries.size() * 2 + kBlockRoom);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        return frame->entries.data() + used;
    }
    // The previous frame's entries of the block when it is compared during the decode, or null:
    // those after the blocks before it (no look-up of where the block's entries begin). kBlockRoom
    // entries from there can be read: its decode had that room.
    const int32_t* previous_block(size_t) const { return previous_at; }
    // Whether this frame's blocks are compared during the decode (see previous_block).
    bool compares() const { return previous_at != nullptr; }
    // A differing block with few entries on both sides (a clean picture's) is summed over its
    // entries alone, out of line: inlined, it slowed the decode of the blocks that come again
    // alike. One with more (a noisy picture's) is laid out dense and summed on SSE2.
    static constexpr int kFewEntries = 8;
    [[gnu::noinline]] uint32_t few_entries_difference(const int32_t* a, int na, const int32_t* b, int nb) {
        return motion_entries_difference(a, na, b, nb, now);
    }
    void end(size_t index, const BlockOut& b) {
        frame->first[index] = uint32_t(used);
        frame->count[index] = uint8_t(b.n);
        used += size_t(b.n);
        if (!previous) {
            if (across) [[unlikely]] {
                motion_entries_lay_out(b.entries, b.n, now);
                const uint32_t sum = difference_across_forms(now, *across, index);
                (*difference)[index] = sum;
                frame->differing += sum != 0;
                motion_block_clear(now);
            }
            return;
        }
        const int32_t* old = b.previous;
        const size_t oldCount = previous->count[index];
        previous_at += oldCount;
        // Most blocks of a still scene come again alike, as the decode found.
        uint32_t sum = 0;
        if (b.mismatch != 0 || oldCount != size_t(b.n)) {
            if (b.n + int(oldCount) <= kFewEntries) {
                sum = few_entries_difference(b.entries, b.n, old, int(oldCount));
            } else {
                motion_entries_lay_out(b.entries, b.n, now);
                motion_entries_lay_out(old, int(oldCount), before);
                sum = motion_block_difference(now, before);
                motion_block_clear(now);
                motion_block_clear(before);
            }
            frame->differing += sum != 0;
        }
        (*difference)[index] = sum;
    }
};

// The packed form: each block's AC values written as bytes while it is decoded, kept as far
// as its last value goes, and, against the previous frame of the same size, the sums of
// absolute differences of a row of MCUs once it is decoded (rows()): the bytes' distance and
// the DCs', every block (a noisy scene, where this form is chosen, has few blocks alike), in
// one loop apart from the decode's. A wide block is decoded again (see decode_scan) and its
// values kept exactly.
struct PackedSink {
    static constexpr bool kBytes = true;
    motion_frame* frame;
    const motion_frame* previous;  // null: nothing to compare with
    std::vector<uint32_t>* difference;
    size_t used = 0;  // bytes kept in frame->ac
    uint8_t* ac = nullptr;  // frame->ac's, room reserved for the row decoded
    size_t wide_used = 0;
    bool short_of_room = false;
    bool wide_in_row = false;  // a block of the row not yet compared is wide
    const bool avx2 = motion_have_avx2_sum();
    // A wide block's entries, decoded again.
    int32_t exact[kBlockRoom] = {};
    int exact_n = 0;
    alignas(16) int16_t values[64] = {};
    bool start(int32_t w, int32_t h, int32_t order) {
        const size_t blocks = size_t(w) * size_t(h);
        if (previous && (previous->w != w || previous->h != h)) previous = nullptr;
        try {
            if (!frame->packed) *frame = motion_frame{};  // the sparse form's storage goes
            frame->packed = true;
            frame->order = order;
            frame->differing = 0;
            frame->w = w;
            frame->h = h;
            // Room for a quarter of the bytes; grown on demand (at most every byte).
            if (frame->ac.size() < blocks * 16 + kByteRoom) frame->ac.resize(blocks * 16 + kByteRoom);
            frame->first.resize(blocks);
            frame->dc.resize(blocks);
            frame->chunks.resize(blocks);
            frame->wide.resize(blocks);
            if (previous) difference->resize(blocks);
        } catch (const std::bad_alloc&) {
            return false;
        }
        used = wide_used = 0;
        frame->wide_blocks = 0;
        return true;
    }
    // Room for the bytes of the next `blocks` blocks (each moves on by at most 64 and writes
    // kByteRoom); false when there is none, or when a wide block found none.
    bool reserve(size_t blocks) {
        if (short_of_room) return false;
        const size_t need = used + blocks * 64 + kByteRoom;
        if (frame->ac.size() < need) {
            try {
                frame->ac.resize(std::max(need, frame->ac.size() * 2));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        ac = frame->ac.data();
        return true;
    }
    // The block's bytes (room reserved), its 64 set to zeros.
    uint8_t* begin(size_t) {
        uint8_t* at = ac + used;
#if defined(__SSE2__)
        const __m128i zero = _mm_set1_epi8(int8_t(kPackedZero));
        for (int k = 0; k < 64; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k), zero);
#else
        std::memset(at, kPackedZero, 64);
#endif
        return at;
    }
    void end(size_t index, const BlockOut& b) {
        // The sixteens up to the last position a value may have been written to (none when the
        // block has its DC alone).
        const int last = (b.end < 64 ? b.end : 64) - 1;
        const int chunks = last ? (last + 16) >> 4 : 0;
        frame->dc[index] = b.dc;
        frame->chunks[index] = uint8_t(chunks);
        frame->first[index] = uint32_t(used);
        frame->wide[index] = 0;
        used += size_t(16 * chunks);
        if (b.wide) [[unlikely]] {
            keep_wide(index, b.dc);
            wide_in_row = true;
        }
    }
    // Blocks lo to hi are complete: their sums against the previous frame's, together (the
    // bytes just written are read back by vector loads once they have left the store buffer).
    void rows(size_t lo, size_t hi) {
        if (!previous) return;
        const bool wide = std::exchange(wide_in_row, false);
        if (!previous->packed) [[unlikely]] {
            for (size_t i = lo; i < hi; ++i) exact_difference(i);
            return;
        }
        const motion_packed_view now{frame->ac.data(), frame->first.data(), frame->chunks.data(), frame->dc.data()};
        const motion_packed_view before{previous->ac.data(), previous->first.data(), previous->chunks.data(),
                                        previous->dc.data()};
        frame->differing += motion_packed_distances(now, before, lo, hi, difference->data(), avx2);
        if (wide || previous->wide_blocks) [[unlikely]] {
            const uint32_t* wide_now = frame->wide.data();
            const uint32_t* wide_before = previous->wide.data();
            for (size_t i = lo; i < hi; ++i) {
                if (wide_now[i] | wide_before[i]) {
                    frame->differing -= (*difference)[i] != 0;
                    exact_difference(i);
                }
            }
        }
    }
    // A wide block, or one of a previous frame in the other form: both laid out dense.
    [[gnu::noinline, gnu::cold]] void exact_difference(size_t index) {
        frame->block(index, values);
        const uint32_t sum = difference_across_forms(values, *previous, index);
        (*difference)[index] = sum;
        frame->differing += sum != 0;
    }
    // A block with a value outside the bytes' range: its values kept exactly, from `exact`.
    [[gnu::noinline, gnu::cold]] void keep_wide(size_t index, int16_t dc) {
        std::vector<int16_t>& v = frame->wide_values;
        if (v.size() < wide_used + 64) {
            try {
                v.resize(wide_used + 64 + v.size());
            } catch (const std::bad_alloc&) {
                short_of_room = true;  // the next row's reserve() stops the decode
                return;
            }
        }
        int16_t* out = v.data() + wide_used;
        std::fill_n(out, 64, int16_t(0));
        motion_entries_lay_out(exact, exact_n, out);
        out[0] = dc;
        wide_used += 64;
        frame->wide[index] = uint32_t(wide_used / 64);
        ++frame->wide_blocks;
    }
};

int read_frame_header(Decoder& d, size_t seg, size_t seglen) {
    if (seglen <= 10) return jpeg_err_segment_length;
    const uint8_t* p = d.data + seg + 2;
    const int precision = p[0];
    const int32_t height = load_be16(p + 1);
    const int32_t width = load_be16(p + 3);
    const int n = p[5];
    if (height == 0) return jpeg_err_unsupported;
    if (width == 0 || width > kMaxDimension || height > kMaxDimension) return jpeg_err_corrupt;
    if (precision != 8 || (n != 3 && n != 1)) return jpeg_err_corrupt;
    if (seglen < size_t(8 + 3 * n)) return jpeg_err_segment_length;
    for (int i = 0; i < n; ++i) {
        d.comp[i].id = p[6 + 3 * i];
        d.comp[i].h = p[7 + 3 * i] >> 4;
        d.comp[i].v = p[7 + 3 * i] & 15;
        for (int j = 0; j < i; ++j) {
            if (d.comp[j].id == d.comp[i].id) return jpeg_err_corrupt;
        }
    }
    d.width = width;
    d.height = height;
    d.ncomp = n;
    d.have_frame = true;
    return 0;
}

int read_huffman_tables(Decoder& d, size_t seg, size_t seglen) {
    if (seglen < 20) return jpeg_err_segment_length;
    size_t at = seg + 2;
    const size_t end = seg + seglen;
    while (at < end) {
        if (end - at < 17) return jpeg_err_segment_length;
        const int cls = d.data[at] >> 4, id = d.data[at] & 15;
        if (cls > 1 || id > 1) return jpeg_err_argument;
        const uint8_t* counts = d.data + at + 1;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (total == 0 || total > 256) return jpeg_err_corrupt;
        if (end - at - 17 < size_t(total)) return jpeg_err_segment_length;
        HuffTable& t = cls == 0 ? d.dc[id] : d.ac[id];
        const int n = 16 + total;
        if (t.definition_len == n && std::memcmp(t.definition, counts, size_t(n)) == 0) {
            t.defined = true;
        } else {
            t.definition_len = 0;
            if (const int rc = build_table(counts, d.data + at + 17, total, &t)) return rc;
            if (cls == 1) {
                build_pairs(&t);
                build_skips(&t);
            } else {
                build_fast_dc(&t);
            }
            std::memcpy(t.definition, counts, size_t(n));
            t.definition_len = n;
        }
        at += 17 + size_t(total);
    }
    d.have_tables = true;
    return 0;
}

struct ScanComponent {
    int frame_index;
    int dc, ac;
};

template <typename Sink>
int decode_scan(Decoder& d, size_t seg, size_t seglen, Sink& sink) {
    if (seglen < 8) return jpeg_err_segment_length;
    const uint8_t* p = d.data + seg + 2;
    const int ns = p[0];
    if (!d.have_frame || !d.have_tables) return jpeg_err_no_image;
    if (ns != d.ncomp || seglen != size_t(6 + 2 * ns)) return ns != d.ncomp ? jpeg_err_corrupt : jpeg_err_segment_length;
    ScanComponent sc[3];
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = p[1 + 2 * i], sel = p[2 + 2 * i];
        sc[i].frame_index = -1;
        for (int j = 0; j < d.ncomp; ++j) {
            if (d.comp[j].id == id) sc[i].frame_index = j;
        }
        for (int j = 0; j < i; ++j) {
            if (sc[j].frame_index == sc[i].frame_index) sc[i].frame_index = -1;
        }
        sc[i].dc = sel >> 4;
        sc[i].ac = sel & 15;
        if (sc[i].frame_index < 0 || sc[i].dc > 1 || sc[i].ac > 1) return jpeg_err_corrupt;
        if (!d.dc[sc[i].dc].defined || !d.ac[sc[i].ac].defined) return jpeg_err_no_image;
    }
    const uint8_t ss = p[1 + 2 * ns], se = p[2 + 2 * ns], a = p[3 + 2 * ns];
    if (ss != 0 || se != 63 || a != 0) return jpeg_err_corrupt;

    // A single-component scan codes one block per MCU whatever its sampling factors.
    const Component& y = d.comp[sc[0].frame_index];
    const int hs = ns == 1 ? 1 : y.h, vs = ns == 1 ? 1 : y.v;
    if (ns == 3) {
        if (y.h < 1 || y.h > 2 || y.v < 1 || y.v > 2) return jpeg_err_corrupt;
        for (int i = 1; i < 3; ++i) {
            const Component& c = d.comp[sc[i].frame_index];
            if (c.h != 1 || c.v != 1) return jpeg_err_corrupt;
        }
    }
    const int32_t w = hs == 1 ? (d.width + 7) / 8 : ((d.width + 15) / 8) & ~1;
    const int32_t h = vs == 1 ? (d.height + 7) / 8 : ((d.height + 15) / 8) & ~1;
    if (w < 1 || w > kMaxDimension || h < 1 || h > kMaxDimension) return jpeg_err_geometry;
    if (d.restart_interval != 0) return jpeg_err_unsupported;

    if (!sink.start(w, h, hs * 16 + vs)) return jpeg_err_no_buffer;

    size_t stop = 0, real = 0;
    if (!unstuff(d.data, seg + seglen, d.len, d.scan, &stop, &real)) return jpeg_err_no_buffer;
    const uint8_t* const start = d.scan.data();
    // Past kGuardBytes of zeros the decode goes no further: at least one whole MCU was then
    // decoded from zeros alone without an error, so every later one would be too, and the
    // frame is truncated.
    const uint8_t* const guard = start + real + kGuardBytes;
    const uint64_t real_bits = uint64_t(real) * 8;
    Bits bits(start);
    const HuffTable& ydc = d.dc[sc[0].dc];
    const HuffTable& yac = d.ac[sc[0].ac];
    const HuffTable* cdc[3] = {nullptr, &d.dc[sc[1 % ns].dc], &d.dc[sc[2 % ns].dc]};
    const HuffTable* cac[3] = {nullptr, &d.ac[sc[1 % ns].ac], &d.ac[sc[2 % ns].ac]};
    const int32_t mcus_x = w / hs, mcus_y = h / vs;
    // The MCU loop in two copies, chosen once a frame: one comparing every luminance block with
    // the previous frame's as it is decoded, one not (a frame with nothing to compare with, in
    // this form, decodes as fast as a plain decode). The bit reader and the luminance DC
    // prediction are the copy's own locals, so that they stay in registers (the chroma blocks'
    // values, their DCs with them, are passed over).
    const auto mcus = [&]<bool Compare>() -> int {
        Bits b = bits;
        int32_t pred[1] = {0};
        for (int32_t my = 0; my < mcus_y; ++my) {
            if constexpr (Sink::kBytes) {
                if (!sink.reserve(size_t(vs) * size_t(w))) return jpeg_err_no_buffer;
            }
            for (int32_t mx = 0; mx < mcus_x; ++mx) {
                for (int by = 0; by < vs; ++by) {
                    const size_t row = (size_t(my) * vs + by) * size_t(w) + size_t(mx) * hs;
                    for (int bx = 0; bx < hs; ++bx) {
                        BlockOut out;
                        if constexpr (Sink::kBytes) {
                            out.bytes = sink.begin(row + bx);
                            const Bits at = b;
                            const int32_t dc_before = pred[0];
                            if (const int rc = decode_block<true, true>(b, ydc, yac, &pred[0], &out))
                                return rc;
                            if (out.wide) [[unlikely]] {
                                // Rare: the block once more, exactly (the same bits, the same end).
                                Bits again = at;
                                int32_t dc = dc_before;
                                BlockOut exact;
                                exact.entries = sink.exact;
                                (void)decode_block<true>(again, ydc, yac, &dc, &exact);
                                sink.exact_n = exact.n;
                            }
                        } else {
                            out.entries = sink.begin(row + bx);
                            if (!out.entries) return jpeg_err_no_buffer;
                            if constexpr (Compare) {
                                out.previous = sink.previous_block(row + bx);
                                if (const int rc =
                                        decode_block<true, false, true>(b, ydc, yac, &pred[0], &out))
                                    return rc;
                            } else {
                                if (const int rc = decode_block<true>(b, ydc, yac, &pred[0], &out)) return rc;
                            }
                        }
                        sink.end(row + bx, out);
                    }
                }
                for (int i = 1; i < ns; ++i) {
                    if (const int rc = skip_block(b, *cdc[i], *cac[i])) return rc;
                }
                if (b.p > guard) return jpeg_err_truncated;
            }
            if constexpr (Sink::kBytes) sink.rows(size_t(my) * vs * size_t(w), size_t(my + 1) * vs * size_t(w));
            if (b.taken(start) > real_bits) return jpeg_err_truncated;
        }
        bits = b;
        return 0;
    };
    if constexpr (Sink::kBytes) {
        if (const int rc = mcus.template operator()<false>()) return rc;
    } else if (sink.compares()) {
        if (const int rc = mcus.template operator()<true>()) return rc;
    } else {
        if (const int rc = mcus.template operator()<false>()) return rc;
    }
    const uint64_t taken = bits.taken(start);
    if (taken > real_bits) return jpeg_err_truncated;
    // The padding bits of the last byte are dropped; a whole byte left over is not a marker.
    if (real_bits - taken >= 8) return jpeg_err_no_eoi;
    size_t at = stop;
    if (d.len - at < 2) return jpeg_err_truncated;
    while (at + 2 < d.len && d.data[at] == 0xFF && d.data[at + 1] == 0xFF) ++at;
    return d.data[at] == 0xFF && d.data[at + 1] == 0xD9 ? 0 : jpeg_err_no_eoi;
}

}  // namespace

int32_t jpeg_find_marker(uint8_t code, const uint8_t* b, int32_t len) {
    if (len < 0 || !b) return -1;
    int32_t i = 0;
    while (i < len - 1) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t c = b[i + 1];
        if (c == code) return i;
        if (c == 0xD9) return -1;
        if (c == 0xFF) {  // fill byte: the marker code follows later
            ++i;
            continue;
        }
        i += 2;
        const bool segment = c == 0xC0 || c == 0xC1 || c == 0xC4 || c == 0xDB || (c >= 0xE0 && c <= 0xEF) || c == 0xFE;
        if (segment && i - 1 < len - 3) i += load_be16(b + i);
    }
    return -1;
}

namespace {

template <typename Sink>
int decode_jpeg(const uint8_t* bytes, int64_t len, Sink& sink, int32_t* sensitivity) {
    if (!bytes || len < 2) return jpeg_err_argument;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return jpeg_err_no_soi;
    // One decoder per thread, so that its Huffman lookup tables outlive the frame.
    // (Held by pointer: the decode loops then keep a plain address of its tables.)
    thread_local std::unique_ptr<Decoder> t_decoder;
    if (!t_decoder) {
        t_decoder.reset(new (std::nothrow) Decoder);
        if (!t_decoder) return jpeg_err_no_buffer;
    }
    Decoder* d = t_decoder.get();
    d->data = bytes;
    d->len = size_t(len);
    d->pos = 2;
    d->have_frame = d->have_tables = false;
    d->restart_interval = 0;
    d->width = d->height = 0;
    d->ncomp = 0;
    for (Component& c : d->comp) c = Component{};
    for (HuffTable* t : {&d->dc[0], &d->dc[1], &d->ac[0], &d->ac[1]}) t->defined = false;
    for (;;) {
        if (d->len - d->pos < 2 || d->data[d->pos] != 0xFF) return jpeg_err_no_image;
        while (d->pos < d->len && d->data[d->pos] == 0xFF) ++d->pos;  // fill bytes
        if (d->pos >= d->len) return jpeg_err_no_image;
        const uint8_t code = d->data[d->pos++];
        if (code == 0x01 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7)) return jpeg_err_bad_marker;
        // Every other marker heads a segment with its length.
        const size_t seg = d->pos;
        if (d->len - seg < 2) return jpeg_err_truncated;
        const size_t seglen = load_be16(d->data + seg);
        if (seglen < 2) return jpeg_err_segment_length;
        if (seglen > d->len - seg) return jpeg_err_truncated;
        int rc = 0;
        switch (code) {
            case 0xC0: rc = read_frame_header(*d, seg, seglen); break;
            case 0xC4: rc = read_huffman_tables(*d, seg, seglen); break;
            case 0xDA: return decode_scan(*d, seg, seglen, sink);
            case 0xDD:
                if (seglen != 4) return jpeg_err_segment_length;
                d->restart_interval = load_be16(d->data + seg + 2);
                break;
            case 0xE0:
                // The camera's sensitivity: payload byte 18, only when the segment holds it.
                if (sensitivity && seglen >= 21) *sensitivity = d->data[seg + 20];
                break;
            default: break;
        }
        if (rc) return rc;
        d->pos = seg + seglen;
    }
}

}  // namespace

int jpeg_coeff_decode(const uint8_t* bytes, int64_t len, jpeg_coeff_alloc alloc, void* user, int32_t* sensitivity) {
    DenseSink sink{alloc, user};
    return decode_jpeg(bytes, len, sink, sensitivity);
}

int jpeg_coeff_decode_frame(const uint8_t* bytes, int64_t len, motion_frame* frame, bool packed,
                            const motion_frame* previous, std::vector<uint32_t>* difference, int32_t* sensitivity) {
    if (!frame || (previous && !difference) || previous == frame) return jpeg_err_argument;
    if (packed) {
        PackedSink sink{frame, previous, difference};
        const int rc = decode_jpeg(bytes, len, sink, sensitivity);
        return rc == 0 && sink.short_of_room ? jpeg_err_no_buffer : rc;
    }
    SparseSink sink{frame, previous, difference};
    return decode_jpeg(bytes, len, sink, sensitivity);
}
