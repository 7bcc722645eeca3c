// The baseline encoder in two passes: lines gathered into MCU rows, each block transformed by
// the integer forward DCT, quantised and reduced to stored, counted Huffman symbols; at the
// epilog optimal code lengths (limited to 16 bits), the headers, the entropy-coded data with
// restart markers, DNL for a height given late, and EOI.
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tools/lib/qvjpeg/encoder/fdct.h"
#include "tools/lib/qvjpeg/qvjpeg_state.h"
#include "tools/lib/qvjpeg/tables.h"

namespace qvjpeg {

namespace {

// The fixed fine quantisation tables, zig-zag order.
const uint8_t kFine0[64] = {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,
                            2, 3, 2, 2, 2, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 3, 3, 3};
// encoder_setup copies these into qt[1], used by the components after the first, and kFine0 into
// qt[0]. With JPEG_FINEQUANT set they replace the scaled tables, so the quality setting then has
// no effect on quantisation.
const uint8_t kFine1[64] = {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3,
                            3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                            3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Number of bits in the magnitude of v: 0 for 0, 3 for both 5 and -5. The zero test is needed
// because __builtin_clz has no defined result for 0.
inline int size_of(int v) {
    const unsigned a = unsigned(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// The value bits of v in s bits (negative values as v - 1, T.81 F.1.2.1).
inline uint32_t value_bits(int v, int s) {
    // For v = -5 and s = 3, v - 1 is -6, whose low three bits are 010, the complement of 101. With
    // s = 0 the mask is 0, so a zero value adds no bits.
    return uint32_t(v < 0 ? v - 1 : v) & ((1u << s) - 1);
}

// Replaces the store with one of twice the room plus 4096 entries, copying only the entries in
// use. If the allocation fails the old store and its counts stay as they were. A pointer taken
// from store.get() before the call is dead after a successful one.
bool grow_store(Encoder* e) {
    const size_t room = e->store_room * 2 + 4096;
    std::unique_ptr<uint32_t[]> bigger(new (std::nothrow) uint32_t[room]);
    if (!bigger) return false;
    if (e->stored) std::memcpy(bigger.get(), e->store.get(), e->stored * sizeof(uint32_t));
    e->store = std::move(bigger);
    e->store_room = room;
    return true;
}

// Transforms and quantises one 8 x 8 block, then appends its symbols to the store and counts them
// for optimal_table. An entry holds the Huffman symbol in bits 0 to 7 and the value bits from bit
// 8 up. Component 0 uses table pair 0, the others share pair 1. Since c.pred chains from block to
// block, blocks must arrive in scan order.
void code_block(Encoder* e, int ci, const int16_t* samples) {
    alignas(32) int32_t coef[64];
    fdct_8x8(samples, coef);
    Encoder::EncComponent& c = e->comp[ci];
    int64_t* dcf = e->dc[ci ? 1 : 0].freq.data();
    int64_t* acf = e->ac[ci ? 1 : 0].freq.data();
    // Room for the block's symbols: at most 64 plus the zero runs of 16.
    if (e->store_room - e->stored < 72 && !grow_store(e)) {
        e->sink.failed = true;  // out of memory: the epilog reports it
        return;
    }
    size_t n = e->stored;
    // Taken only after the room check, because grow_store may have moved the store.
    uint32_t* out = e->store.get();
    const int32_t q0 = c.divisor[0];
    const int32_t d = coef[0];
    // Rounds to nearest with halves away from zero. Integer division truncates towards zero, so
    // the half is added or subtracted by sign: with q0 = 32, 100 gives 116 / 32 = 3 and -100 gives
    // -3.
    const int dc = d >= 0 ? (d + q0 / 2) / q0 : (d - q0 / 2) / q0;
    const int diff = dc - c.pred;
    c.pred = dc;
    int s = size_of(diff);
    out[n++] = uint32_t(s) | value_bits(diff, s) << 8;
    ++dcf[s];
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = coef[kZigzagToNatural[k]];
        // The magnitude with half the divisor added, so that the later division rounds. A sum
        // below the divisor means the coefficient quantises to zero and needs no division. With
        // divisor 24, 11 gives 23 and is dropped, while -30 gives 42 and becomes -1.
        const uint32_t a = uint32_t(v < 0 ? -v : v) + uint32_t(c.divisor[k] >> 1);
        if (a < uint32_t(c.divisor[k])) {
            ++run;
            continue;
        }
        // a / divisor by the reciprocal: exact for every a below 2^32 / divisor.
        const int mag = int((uint64_t(a) * c.reciprocal[k]) >> 32);
        const int qv = v < 0 ? -mag : mag;
        // A symbol has four bits for the run, so longer runs shed groups of 16 as 0xF0: a run of
        // 35 emits two and leaves 3. This happens only once a nonzero coefficient follows;
        // trailing zeros are covered by the end-of-block symbol alone.
        for (; run >= 16; run -= 16) {
            out[n++] = 0xF0;
            ++acf[0xF0];
        }
        s = size_of(qv);
        // Run in the high nibble, size in the low one. A run of 3 before the value -5 gives symbol
        // 0x33 and value bits 2, stored as 0x233.
        const uint32_t sym = uint32_t(run << 4 | s);
        out[n++] = sym | value_bits(qv, s) << 8;
        ++acf[sym];
        run = 0;
    }
    // End of block, needed only when zeros trail. If coefficient 63 is nonzero the run is 0 here
    // and nothing is written; write_entropy then ends the block because its own position reaches
    // 64.
    if (run) {
        out[n++] = 0x00;
        ++acf[0];
    }
    e->stored = n;
}

// Codes the buffered MCU row (one plane of mcu_h lines per component).
void code_mcu_row(Encoder* e) {
    alignas(32) int16_t block[64];
    const size_t line_px = size_t(e->mcus_x) * size_t(e->mcu_w);
    for (int mx = 0; mx < e->mcus_x; ++mx) {
        for (int ci = 0; ci < e->nf; ++ci) {
            const Encoder::EncComponent& c = e->comp[ci];
            // How many picture samples one component sample spans in each direction. With hmax =
            // 2, a component with h = 1 gets a step of 2 and covers the whole 16-pixel MCU width
            // with one block.
            const int step_x = e->hmax / c.h, step_y = e->vmax / c.v;
            // The rows buffer holds one plane after another, mcu_h lines of line_px samples each,
            // all at full picture resolution. Subsampling happens only below, when the block is
            // gathered.
            const int16_t* plane = e->rows.data() + size_t(ci) * size_t(e->mcu_h) * line_px;
            for (int bv = 0; bv < c.v; ++bv)
                for (int bh = 0; bh < c.h; ++bh) {
                    const size_t x0 = size_t(mx * e->mcu_w + bh * 8 * step_x);
                    for (int j = 0; j < 8; ++j) {
                        const int16_t* line = plane + size_t((bv * 8 + j) * step_y) * line_px + x0;
                        int16_t* out = block + j * 8;
                        // A subsampled component takes the mean of each 2 x 1, 1 x 2 or 2 x 2 group.
                        if (step_x == 1 && step_y == 1) {
                            std::memcpy(out, line, 8 * sizeof(int16_t));
                        } else if (step_y == 1) {
                            // The added 1 makes the shift round halves upwards, for negative
                            // samples too: -3 and -4 sum to -7, and (-7 + 1) >> 1 is -3.
                            for (int i = 0; i < 8; ++i)
                                out[i] = int16_t((line[2 * i] + line[2 * i + 1] + 1) >> 1);
                        } else if (step_x == 1) {
                            const int16_t* below = line + line_px;
                            for (int i = 0; i < 8; ++i) out[i] = int16_t((line[i] + below[i] + 1) >> 1);
                        } else {
                            const int16_t* below = line + line_px;
                            for (int i = 0; i < 8; ++i)
                                out[i] = int16_t(
                                    (line[2 * i] + line[2 * i + 1] + below[2 * i] + below[2 * i + 1] + 2) >>
                                    2);
                        }
                    }
                    code_block(e, ci, block);
                }
        }
        ++e->mcus;
        // A decoder clears its DC predictions at a restart marker, so the differences stored from
        // here on must start from 0 as well. write_entropy counts the same interval again to place
        // the markers; the two counts have to agree.
        if (e->restart_interval && ++e->mcus_in_interval == e->restart_interval) {
            e->mcus_in_interval = 0;
            for (auto& c : e->comp) c.pred = 0;
        }
    }
    // The next line taken goes to the top of the planes. The samples themselves stay in place,
    // which repeat_last_line relies on.
    e->rows_filled = 0;
}

// ---- optimal tables -----------------------------------------------------------------------

void optimal_table(FreqTable& t) {
    // Builds Huffman code lengths by repeatedly merging the two least frequent trees, limits them
    // to 16 bits and assigns the codes. The reserved entry takes part with a count of 1 so that
    // the all-ones code can be left unused. With counts 3 and 1 plus the reserved 1, the lengths
    // come out as 1, 2 and 2; after the reserved code is dropped, the two symbols get codes 0 and
    // 10.
    const int n = int(t.freq.size());  // the last entry is the reserved one
    // A copy, because merging adds counts together and zeroes the absorbed ones.
    std::vector<int64_t> freq = t.freq;
    freq[size_t(n - 1)] = 1;
    // others links the symbols of one tree into a chain, ended by -1. A merge puts both trees one
    // level deeper, so the length of each symbol on either chain grows by one, and the second
    // chain is hung on the end of the first.
    std::vector<int> codesize(size_t(n), 0), others(size_t(n), -1);
    for (;;) {
        int v1 = -1;
        for (int i = 0; i < n; ++i) {
            if (!freq[size_t(i)]) continue;
            // Equal counts go to the later index, except that entry 0 keeps a tie with entry 1.
            // The reserved entry, last and with the smallest possible count, is therefore picked
            // in the first merge. Changing the tie rule can change the tables and the bytes
            // written.
            if (v1 < 0 || freq[size_t(i)] < freq[size_t(v1)] ||
                (freq[size_t(i)] == freq[size_t(v1)] && !(v1 == 0 && i == 1)))
                v1 = i;
        }
        int v2 = -1;
        for (int i = 0; i < n; ++i) {
            if (!freq[size_t(i)] || i == v1) continue;
            if (v2 < 0 || freq[size_t(i)] <= freq[size_t(v2)]) v2 = i;
        }
        // Only one tree is left. If no symbol was counted, this happens at once: the lengths stay
        // 0 and the table comes out empty, as for the second pair in a one-component image.
        if (v2 < 0) break;
        freq[size_t(v1)] += freq[size_t(v2)];
        freq[size_t(v2)] = 0;
        ++codesize[size_t(v1)];
        int k = v1;
        while (others[size_t(k)] >= 0) {
            k = others[size_t(k)];
            ++codesize[size_t(k)];
        }
        others[size_t(k)] = v2;
        k = v2;
        ++codesize[size_t(k)];
        while (others[size_t(k)] >= 0) {
            k = others[size_t(k)];
            ++codesize[size_t(k)];
        }
    }
    std::vector<int> bits(size_t(n) + 2, 0);
    int longest = 0;
    for (int i = 0; i < n; ++i)
        if (codesize[size_t(i)]) {
            ++bits[size_t(codesize[size_t(i)])];
            longest = std::max(longest, codesize[size_t(i)]);
        }
    // Shortens codes beyond 16 bits, longest first. Two codes leave length s: one takes their
    // common prefix at s - 1, the other joins a code of length j, which becomes the prefix of two
    // codes of length j + 1. The number of codes and the sum of 2^-length are unchanged, so the
    // lengths still form a full prefix code.
    for (int s = longest; s > 16; --s)
        while (bits[size_t(s)] > 0) {
            int j = s - 2;
            while (bits[size_t(j)] == 0) --j;
            bits[size_t(s)] -= 2;
            bits[size_t(s - 1)] += 1;
            bits[size_t(j + 1)] += 2;
            bits[size_t(j)] -= 1;
        }
    // Takes the reserved entry's code away from the longest length in use. Codes are handed out in
    // rising order, so the one given up is the all-ones code. The list of values below stops at n
    // - 1 for the same reason.
    for (int s = std::min(longest, 16); s > 0; --s)
        if (bits[size_t(s)]) {
            --bits[size_t(s)];
            break;
        }
    std::memset(t.bits, 0, sizeof t.bits);
    for (int s = 1; s <= 16; ++s) t.bits[s] = uint8_t(bits[size_t(s)]);
    t.vals.clear();
    for (int s = 1; s <= std::max(longest, 1); ++s)
        for (int i = 0; i < n - 1; ++i)
            if (codesize[size_t(i)] == s) t.vals.push_back(uint8_t(i));
    // The symbols of codes longer than 16 bits moved to shorter lengths: HUFFVAL keeps the order
    // by original size, the counts say how many codes each length has.
    t.vals.resize(std::min(t.vals.size(), size_t(256)));
    // Size 0 marks symbols without a code. Codes count upwards within a length and double on
    // moving to the next, the order a decoder rebuilds from the counts and values in DHT.
    std::memset(t.size, 0, sizeof t.size);
    int code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < t.bits[len] && k < t.vals.size(); ++i, ++k, ++code) {
            t.code[t.vals[k]] = uint16_t(code);
            t.size[t.vals[k]] = uint8_t(len);
        }
        code <<= 1;
    }
}

// ---- output -------------------------------------------------------------------------------

void put_bits(Encoder* e, uint32_t bits, int n) {
    // Appends the low n bits of bits, most significant first, and sends whole bytes to the sink.
    // Fewer than 8 bits stay pending between calls: with 3 pending and n = 7, one byte goes out
    // and 2 bits remain.
    if (n == 0) return;
    e->bitbuf = e->bitbuf << n | (bits & uint32_t((uint64_t(1) << n) - 1));
    e->bitcount += n;
    while (e->bitcount >= 8) {
        e->bitcount -= 8;
        const uint8_t b = uint8_t(e->bitbuf >> e->bitcount);
        e->sink.put(b);
        // A zero byte after 0xFF in entropy data tells a decoder that it is data and not the start
        // of a marker.
        if (b == 0xFF) e->sink.put(0);
    }
}

// Fills the pending byte with one bits: with 5 bits pending, 3 ones are added. On a byte boundary
// nothing is written. Going through put_bits means that a padded byte of 0xFF also gets its zero
// byte.
void pad_bits(Encoder* e) {
    if (e->bitcount) put_bits(e, 0x7F, 8 - e->bitcount);
    e->bitbuf = 0;
}

// Marker bytes go straight to the sink, without the stuffing of put_bits, so the pending bits must
// be padded out first or they would land after the marker.
void put_marker(Encoder* e, int m) {
    pad_bits(e);
    e->sink.put(0xFF);
    e->sink.put(uint8_t(m));
}

void put16(Encoder* e, int v) {
    e->sink.put(uint8_t(v >> 8));
    e->sink.put(uint8_t(v));
}

// Writes everything from SOI to the scan header. It has to run after optimal_table, since DHT
// takes its counts and values from there, and before write_entropy.
void write_headers(QvjpegState* h) {
    Encoder* e = h->enc.get();
    const JPEGINFO* info = h->info;
    put_marker(e, kSOI);
    if ((h->flags & JPEG_APP0) && !(h->flags & JPEG_RAW) && (e->nf == 1 || e->nf == 3) && info->app0) {
        const JPEGAPP0* a = info->app0;
        const int thumb = 3 * a->thumb_width * a->thumb_height;
        put_marker(e, kAPP0);
        // The length counts itself (2), the identifier (5), the version (2), units (1), densities
        // (4) and thumbnail size (2), 16 in all, plus three bytes per thumbnail pixel.
        put16(e, 16 + thumb);
        for (const char ch : {'J', 'F', 'I', 'F', '\0'}) e->sink.put(uint8_t(ch));
        put16(e, 0x0102);
        e->sink.put(a->units);
        put16(e, a->x_density);
        put16(e, a->y_density);
        e->sink.put(a->thumb_width);
        e->sink.put(a->thumb_height);
        for (int i = 0; i < thumb; ++i) e->sink.put(a->thumbnail[i]);
    }
    put_marker(e, kDQT);
    // Both tables share one segment: 2 length bytes plus twice 1 + 64. The qt arrays are already
    // in zig-zag order, as DQT requires.
    put16(e, 132);
    for (int t = 0; t < 2; ++t) {
        e->sink.put(uint8_t(t));
        for (int k = 0; k < 64; ++k) e->sink.put(e->qt[t][k]);
    }
    const FreqTable* tables[4] = {&e->dc[0], &e->dc[1], &e->ac[0], &e->ac[1]};
    const uint8_t ids[4] = {0x00, 0x01, 0x10, 0x11};
    for (int i = 0; i < 4; ++i) {
        put_marker(e, kDHT);
        // 2 length bytes, 1 for class and id, 16 counts, then the values. An empty table is still
        // written, with length 19.
        put16(e, 19 + int(tables[i]->vals.size()));
        e->sink.put(ids[i]);
        for (int s = 1; s <= 16; ++s) e->sink.put(tables[i]->bits[s]);
        for (uint8_t v : tables[i]->vals) e->sink.put(v);
    }
    put_marker(e, kSOF0);
    put16(e, 8 + 3 * e->nf);
    e->sink.put(8);
    // Stays 0 when the height was not declared; encoder_finish then gives the real line count in a
    // DNL segment after the scan.
    put16(e, e->height);
    put16(e, e->width);
    e->sink.put(uint8_t(e->nf));
    for (int i = 0; i < e->nf; ++i) {
        e->sink.put(uint8_t(i + 1));
        // Taken from the frame header, not from e->comp, because encoder_setup sets a single
        // component to 1 x 1 for coding while the header keeps the factors the caller asked for.
        e->sink.put(uint8_t(h->frame.component[i][1] << 4 | h->frame.component[i][2]));
        e->sink.put(uint8_t(i ? 1 : 0));
    }
    if (e->restart_interval) {
        put_marker(e, kDRI);
        put16(e, 4);
        put16(e, e->restart_interval);
    }
    put_marker(e, kSOS);
    put16(e, 6 + 2 * e->nf);
    e->sink.put(uint8_t(e->nf));
    for (int i = 0; i < e->nf; ++i) {
        e->sink.put(uint8_t(i + 1));
        e->sink.put(i ? 0x11 : 0x00);
    }
    e->sink.put(0);
    e->sink.put(63);
    e->sink.put(0);
}

// Replays the stored symbols as Huffman codes. The store has no block boundaries, so the loops
// must visit components and blocks in the order code_mcu_row coded them, and the position k must
// advance just as code_block laid the symbols down.
void write_entropy(Encoder* e) {
    size_t p = 0;
    int rst = 0, in_interval = 0;
    for (uint64_t mcu = 0; mcu < e->mcus; ++mcu) {
        for (int ci = 0; ci < e->nf; ++ci) {
            const FreqTable& dct = e->dc[ci ? 1 : 0];
            const FreqTable& act = e->ac[ci ? 1 : 0];
            for (int b = 0; b < e->comp[ci].h * e->comp[ci].v; ++b) {
                // Each symbol's code and value bits go out together (at most 16 + 15 bits).
                uint32_t entry = e->store[p++];
                int sym = int(entry & 0xFF);
                // A DC symbol is itself the number of value bits. With code 10 and symbol 3
                // carrying value bits 010, the five bits 10010 go out in one call.
                put_bits(e, uint32_t(dct.code[sym]) << sym | (entry >> 8), dct.size[sym] + sym);
                for (int k = 1; k < 64;) {
                    entry = e->store[p++];
                    sym = int(entry & 0xFF);
                    const int size = sym & 15;
                    put_bits(e, uint32_t(act.code[sym]) << size | (entry >> 8), act.size[sym] + size);
                    if (sym == 0) break;
                    // 0xF0 stands for 16 zeros; another symbol covers its run plus the coefficient
                    // itself, so 0x33 at k = 1 moves on to 5.
                    k += sym == 0xF0 ? 16 : (sym >> 4) + 1;
                }
            }
        }
        // No restart marker follows the last MCU, even when it completes an interval. The marker
        // number cycles through 0 to 7.
        if (e->restart_interval && ++in_interval == e->restart_interval && mcu + 1 < e->mcus) {
            in_interval = 0;
            put_marker(e, kRST0 + rst);
            rst = (rst + 1) & 7;
        }
    }
}

}  // namespace

// Integer forward DCT, columns first and then rows, with constants scaled by 4096. The result is 8
// times the true coefficient, which encoder_setup matches with divisors of 8 times the table
// entry. A flat block of 10 gives 640 at position 0 where the DCT proper gives 80; with a table
// entry of 4 the divisor is 32 and the result 20.
void fdct_8x8_scalar(const int16_t* in, int32_t* out) {
    int32_t t[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t x0 = in[c], x1 = in[8 + c], x2 = in[16 + c], x3 = in[24 + c], x4 = in[32 + c],
                      x5 = in[40 + c], x6 = in[48 + c], x7 = in[56 + c];
        // The column pass keeps three extra bits of precision: sums are multiplied by 8, and
        // products with the 4096-scaled constants are shifted by 9 instead of 12, with 256 as the
        // rounding half.
        const int32_t l = x0 + x7 + x3 + x4, m = x1 + x6, o = x5 + x2;
        t[0 * 8 + c] = (l + m + o) * 8;
        t[4 * 8 + c] = (l - m - o) * 8;
        const int32_t tt = (x0 + x7 + m - x4 - x3 - o) * 2217;
        t[2 * 8 + c] = (tt + (x0 + x7 - x4 - x3) * 3135 + 256) >> 9;
        t[6 * 8 + c] = (tt - (m - o) * 7569 + 256) >> 9;
        const int32_t dd = x3 - x4;
        // u and v are rounded to integers here, before they are used further. Moving or merging
        // these roundings would change low bits of the result, and the AVX2 version rounds at the
        // same places.
        const int32_t u = ((x1 + x5 - x6 - x2) * 2896 + 2048) >> 12;
        const int32_t v = ((x2 + x1 - x5 - x6) * 2896 + 2048) >> 12;
        const int32_t w = x0 + v - x7;
        const int32_t A = (w + u + dd) * 1130;
        t[1 * 8 + c] = (w * 1517 + A + w * 3034 + 256) >> 9;
        t[7 * 8 + c] = (A - (u + dd) * 6811 + 256) >> 9;
        const int32_t B = (x0 + dd - x7 - v - u) * 4816;
        t[3 * 8 + c] = (B - (dd - u) * 8034 + 256) >> 9;
        t[5 * 8 + c] = (B - (x0 - x7 - v) * 1598 + 256) >> 9;
    }
    // The row pass also removes the three extra bits: sums are shifted by 3, products by 12 + 3 =
    // 15.
    for (int r = 0; r < 8; ++r) {
        const int32_t* y = t + r * 8;
        int32_t* z = out + r * 8;
        const int32_t l = y[0] + y[7] + y[3] + y[4], m = y[2] + y[5], o = y[1] + y[6];
        z[0] = (l + m + o + 4) >> 3;
        z[4] = (l - m - o + 4) >> 3;
        const int32_t tt = y[0] + y[7] - y[4] - y[3];
        const int32_t u = (tt + o - m) * 2217;
        z[2] = (u + tt * 3135 + 16384) >> 15;
        z[6] = (u - (o - m) * 7569 + 16384) >> 15;
        const int32_t v = ((y[1] + y[5] - y[6] - y[2]) * 2896 + 2048) >> 12;
        const int32_t f = ((y[2] + y[1] - y[5] - y[6]) * 2896 + 2048) >> 12;
        const int32_t w = y[0] + f - y[7];
        const int32_t A = (w + y[3] + v - y[4]) * 1130;
        z[1] = (w * 1517 + A + w * 3034 + 16384) >> 15;
        z[7] = (A - (y[3] + v - y[4]) * 6811 + 16384) >> 15;
        const int32_t B = (y[0] + y[3] - y[7] - f - y[4] - v) * 4816;
        z[3] = (B - (y[3] - y[4] - v) * 8034 + 16384) >> 15;
        z[5] = (B - (y[0] - y[7] - f) * 1598 + 16384) >> 15;
    }
}

#if defined(__x86_64__)

namespace {

// Lets the compiler use AVX2 in the marked functions alone. They may run only on a processor that
// has it, which choose_fdct checks.
#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i mul(__m256i v, int k) {
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(k));
}
QV_AVX2 inline __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
QV_AVX2 inline __m256i sub(__m256i a, __m256i b) {
    return _mm256_sub_epi32(a, b);
}
// Rounding right shift by T. The caller passes half of 2^T as c: 4 for 3, 256 for 9, 2048 for 12,
// 16384 for 15.
template <int T>
QV_AVX2 inline __m256i rshift(__m256i v, int c) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(c)), T);
}

// The unpack instructions work within 128-bit halves, so after two rounds u[i] holds four entries
// of column i in its low half and four of column i + 4 in its high half. The last loop joins the
// halves: 0x20 takes the two low ones, 0x31 the two high ones.
QV_AVX2 inline void transpose_8x8(__m256i* r) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// The same arithmetic as fdct_8x8_scalar on eight columns or rows at once. A change to a constant,
// a rounding or the order of steps has to be made in both, or the encoded output would depend on
// the processor.
QV_AVX2 void fdct_8x8_avx2(const int16_t* in, int32_t* out) {
    __m256i x[8], t[8];
    for (int k = 0; k < 8; ++k)
        x[k] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * k)));
    {  // columns: x[k] is row k across the eight columns
        const __m256i l = add(add(x[0], x[7]), add(x[3], x[4])), m = add(x[1], x[6]), o = add(x[5], x[2]);
        t[0] = _mm256_slli_epi32(add(add(l, m), o), 3);
        t[4] = _mm256_slli_epi32(sub(sub(l, m), o), 3);
        const __m256i s07 = add(x[0], x[7]), s34 = add(x[4], x[3]);
        const __m256i tt = mul(sub(sub(add(s07, m), s34), o), 2217);
        t[2] = rshift<9>(add(tt, mul(sub(s07, s34), 3135)), 256);
        t[6] = rshift<9>(sub(tt, mul(sub(m, o), 7569)), 256);
        const __m256i dd = sub(x[3], x[4]);
        const __m256i u = rshift<12>(mul(sub(sub(add(x[1], x[5]), x[6]), x[2]), 2896), 2048);
        const __m256i v = rshift<12>(mul(sub(sub(add(x[2], x[1]), x[5]), x[6]), 2896), 2048);
        const __m256i w = sub(add(x[0], v), x[7]);
        const __m256i A = mul(add(add(w, u), dd), 1130);
        t[1] = rshift<9>(add(add(mul(w, 1517), A), mul(w, 3034)), 256);
        t[7] = rshift<9>(sub(A, mul(add(u, dd), 6811)), 256);
        const __m256i B = mul(sub(sub(sub(add(x[0], dd), x[7]), v), u), 4816);
        t[3] = rshift<9>(sub(B, mul(sub(dd, u), 8034)), 256);
        t[5] = rshift<9>(sub(B, mul(sub(sub(x[0], x[7]), v), 1598)), 256);
    }
    transpose_8x8(t);  // t[k] is column k across the eight rows
    {
        const __m256i* y = t;
        const __m256i l = add(add(y[0], y[7]), add(y[3], y[4])), m = add(y[2], y[5]), o = add(y[1], y[6]);
        x[0] = rshift<3>(add(add(l, m), o), 4);
        x[4] = rshift<3>(sub(sub(l, m), o), 4);
        const __m256i tt = sub(sub(add(y[0], y[7]), y[4]), y[3]);
        const __m256i u = mul(sub(add(tt, o), m), 2217);
        x[2] = rshift<15>(add(u, mul(tt, 3135)), 16384);
        x[6] = rshift<15>(sub(u, mul(sub(o, m), 7569)), 16384);
        const __m256i v = rshift<12>(mul(sub(sub(add(y[1], y[5]), y[6]), y[2]), 2896), 2048);
        const __m256i f = rshift<12>(mul(sub(sub(add(y[2], y[1]), y[5]), y[6]), 2896), 2048);
        const __m256i w = sub(add(y[0], f), y[7]);
        const __m256i d3 = sub(add(y[3], v), y[4]);
        const __m256i A = mul(add(w, d3), 1130);
        x[1] = rshift<15>(add(add(mul(w, 1517), A), mul(w, 3034)), 16384);
        x[7] = rshift<15>(sub(A, mul(d3, 6811)), 16384);
        const __m256i B = mul(sub(sub(sub(sub(add(y[0], y[3]), y[7]), f), y[4]), v), 4816);
        x[3] = rshift<15>(sub(B, mul(sub(sub(y[3], y[4]), v), 8034)), 16384);
        x[5] = rshift<15>(sub(B, mul(sub(sub(y[0], y[7]), f), 1598)), 16384);
    }
    transpose_8x8(x);  // x[r] is row r of coefficients
    for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), x[r]);
}

using FdctRoutine = void (*)(const int16_t*, int32_t*);
FdctRoutine choose_fdct() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? fdct_8x8_avx2 : fdct_8x8_scalar;
}
// Chosen once during start-up, so coding a block costs no processor check.
const FdctRoutine g_fdct = choose_fdct();

}  // namespace

void fdct_8x8(const int16_t* in, int32_t* out) {
    g_fdct(in, out);
}

#else

void fdct_8x8(const int16_t* in, int32_t* out) {
    fdct_8x8_scalar(in, out);
}

#endif

// Points planes at the next free line of each component; planes needs room for nf pointers.
// Nothing advances until encoder_commit_line is called. It refuses a line beyond a declared
// height, and checks the pixel cap line by line because an undeclared height has no total to check
// in advance.
bool encoder_line(Encoder* e, int16_t** planes) {
    if (e->height && e->lines >= uint64_t(e->height)) return false;
    if ((e->lines + 1) * uint64_t(e->width) > pixel_cap()) return false;
    const size_t line_px = size_t(e->mcus_x) * size_t(e->mcu_w);
    for (int c = 0; c < e->nf; ++c)
        planes[c] = e->rows.data() + (size_t(c) * size_t(e->mcu_h) + size_t(e->rows_filled)) * line_px;
    return true;
}

// Takes the line written through encoder_line, of which the first filled samples are valid, and
// codes the MCU row once it is complete. For a width of 10 and 16-pixel MCUs, samples 10 to 15
// repeat sample 9. With nothing filled, sample 0 is set to 0 and the whole line follows it.
bool encoder_commit_line(Encoder* e, int filled) {
    const size_t line_px = size_t(e->mcus_x) * size_t(e->mcu_w);
    for (int c = 0; c < e->nf; ++c) {
        int16_t* line = e->rows.data() + (size_t(c) * size_t(e->mcu_h) + size_t(e->rows_filled)) * line_px;
        if (filled < 1) line[0] = 0;
        // Padding right of the picture repeats its last pixel.
        for (size_t x = size_t(std::max(filled, 1)); x < line_px; ++x) line[x] = line[x - 1];
    }
    ++e->lines;
    if (++e->rows_filled == e->mcu_h) code_mcu_row(e);
    return true;
}

// The last line taken, again (for a height declared but not reached).
bool repeat_last_line(Encoder* e) {
    const size_t line_px = size_t(e->mcus_x) * size_t(e->mcu_w);
    // When rows_filled is 0 the MCU row has just been coded and the last line is still at the
    // bottom of the planes: with mcu_h = 16 this gives 15. With 5 lines filled it gives 4.
    const int last = (e->rows_filled + e->mcu_h - 1) % e->mcu_h;
    int16_t* planes[4];
    if (!encoder_line(e, planes)) return false;
    for (int c = 0; c < e->nf; ++c)
        std::memcpy(planes[c], e->rows.data() + (size_t(c) * size_t(e->mcu_h) + size_t(last)) * line_px,
                    line_px * sizeof(int16_t));
    return encoder_commit_line(e, e->width);
}

}  // namespace qvjpeg

using namespace qvjpeg;

namespace {

// Copies the picture parameters, derives tables, component layout and frame header, and allocates
// the line buffer and symbol store. On false the caller disposes of the handle.
bool encoder_setup(QvjpegState* h) {
    Encoder* e = h->enc.get();
    const JPEGINFO* info = h->info;
    e->width = info->width;
    e->height = info->height;
    e->nf = info->components;
    e->restart_interval = info->restart_interval;
    if (e->width == 0 || e->nf < 1 || e->nf > 4) return false;
    // An undeclared height counts as one line here; encoder_line applies the cap as lines arrive.
    if (uint64_t(e->width) * uint64_t(e->height ? e->height : 1) > pixel_cap()) return false;
    // Quantisation tables.
    int q = info->quality;
    q = q < 1 ? 1 : (q > 100 ? 100 : q);
    // Percentage applied to the base tables: quality 25 gives 200, so 16 becomes 32; 50 leaves
    // them as they are; 75 gives 50, so 16 becomes 8. At 100 the scale is 0 and the lower clamp
    // turns the entries into 1, which also keeps the divisors from being 0.
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int k = 0; k < 64; ++k) {
        if (h->flags & JPEG_FINEQUANT) {
            e->qt[0][k] = kFine0[k];
            e->qt[1][k] = kFine1[k];
            continue;
        }
        const uint8_t* base[2] = {kQuantK1, kQuantK2};
        for (int t = 0; t < 2; ++t) {
            const int v = (scale * base[t][k] + 50) / 100;
            e->qt[t][k] = uint8_t(v < 1 ? 1 : (v > 255 ? 255 : v));
        }
    }
    // Components: byte i of the sampling word, the first in the most significant used byte.
    JPEGFRAMEHEADER& f = h->frame;
    f = JPEGFRAMEHEADER{};
    bool codable = e->nf == 1 || e->nf == 3 || (e->nf == 4 && info->sampling == 0x11111111u);
    for (int i = 0; i < e->nf; ++i) {
        // For three components and a sampling word of 0x221111, component 0 is read with a shift
        // of 16 and gets 0x22, that is h = 2 and v = 2; the other two get 0x11.
        const int byte = int(info->sampling >> (8 * (e->nf - 1 - i)) & 0xFF);
        const int hh = byte >> 4, vv = byte & 15;
        if (hh < 1 || hh > 2 || vv < 1 || vv > 2) codable = false;
        Encoder::EncComponent& c = e->comp[i];
        c.h = hh;
        c.v = vv;
        for (int k = 0; k < 64; ++k) {
            c.divisor[k] = 8 * e->qt[i ? 1 : 0][k];
            // 2^32 / divisor rounded up. Rounding down would lose exact multiples: for divisor 24
            // the value is 178956971, and 48 times it shifted by 32 gives 2, whereas 178956970
            // would give 1.
            c.reciprocal[k] =
                uint32_t(((uint64_t(1) << 32) + uint64_t(c.divisor[k]) - 1) / uint64_t(c.divisor[k]));
        }
        f.component[i][0] = uint8_t(i + 1);
        f.component[i][1] = uint8_t(hh);
        f.component[i][2] = uint8_t(vv);
        f.component[i][3] = uint8_t(i ? 1 : 0);
    }
    e->codable = codable;
    if (codable) {
        // A single component is coded block by block in raster order, whatever its factors.
        if (e->nf == 1) e->comp[0].h = e->comp[0].v = 1;
        for (int i = 0; i < e->nf; ++i) {
            e->hmax = std::max(e->hmax, e->comp[i].h);
            e->vmax = std::max(e->vmax, e->comp[i].v);
        }
    }
    e->mcu_w = 8 * e->hmax;
    e->mcu_h = 8 * e->vmax;
    e->mcus_x = (e->width + e->mcu_w - 1) / e->mcu_w;
    f.sof_marker = 0xFFC0;
    f.lf = uint16_t(8 + 3 * e->nf);
    f.y = uint16_t(e->height);
    f.x = uint16_t(e->width);
    f.p = 8;
    f.nf = uint8_t(e->nf);
    // One entry more than there are symbols, 16 for DC and 256 for AC; optimal_table uses the last
    // as its reserved entry.
    e->dc[0].freq.assign(17, 0);
    e->dc[1].freq.assign(17, 0);
    e->ac[0].freq.assign(257, 0);
    e->ac[1].freq.assign(257, 0);
    try {
        e->rows.assign(size_t(e->mcu_h) * size_t(e->mcus_x) * size_t(e->mcu_w) * size_t(e->nf), 0);
        // A starting guess of one and a half entries per pixel, with some margin, and not a limit:
        // grow_store extends it. 640 x 480 starts with 488064 entries, and an undeclared height is
        // taken as 16 lines.
        e->store_room = size_t(e->width + 16) * size_t((e->height ? e->height : 16) + 16) * 3 / 2;
        e->store.reset(new uint32_t[e->store_room]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Epilog work: the last MCU row, the lines still missing below it, tables, headers, data.
bool encoder_finish(QvjpegState* h) {
    Encoder* e = h->enc.get();
    if (e->codable && e->lines > 0) {
        // A height declared but not reached: the picture goes on with its last line.
        while (e->height && e->lines < uint64_t(e->height))
            if (!repeat_last_line(e)) break;
        // The last MCU row repeats its last line below the picture.
        if (e->rows_filled) {
            const size_t line_px = size_t(e->mcus_x) * size_t(e->mcu_w);
            for (int c = 0; c < e->nf; ++c) {
                int16_t* plane = e->rows.data() + size_t(c) * size_t(e->mcu_h) * line_px;
                // Fills up the unused lines of the MCU row, since code_mcu_row reads all mcu_h
                // lines. These copies do not raise e->lines, so a DNL still reports the real
                // height.
                for (int y = e->rows_filled; y < e->mcu_h; ++y)
                    std::memcpy(plane + size_t(y) * line_px, plane + size_t(e->rows_filled - 1) * line_px,
                                line_px * sizeof(int16_t));
            }
            code_mcu_row(e);
        }
    }
    // The order matters: the tables need the counts of all blocks, the headers need the tables,
    // and the entropy data needs both the codes and its place after the headers.
    for (FreqTable* t : {&e->dc[0], &e->dc[1], &e->ac[0], &e->ac[1]}) optimal_table(*t);
    write_headers(h);
    write_entropy(e);
    e->store.reset();
    e->store_room = e->stored = 0;
    if (e->sink.failed) return false;
    // DNL follows the scan directly; put_marker first pads out the last byte of entropy data.
    if (e->height == 0) {
        put_marker(e, kDNL);
        put16(e, 4);
        put16(e, int(e->lines));
    }
    put_marker(e, kEOI);
    // The flush comes before the last look at failed, so that an error while writing out the
    // remaining bytes is reported too.
    e->sink.flush();
    return !e->sink.failed;
}

}  // namespace

extern "C" {

// Creates an encoder that writes to memory or to the named file, or returns null. The info
// structure is kept by pointer, so it has to outlive the handle: the epilog writes the finished
// buffer and its length into it.
HJPEG jpegEncodeProlog(const char* file_name, JPEGINFO* info) {
    if (!info) return nullptr;
    const uint32_t flags = uint32_t(info->flags) | JPEG_ENCODE;
    if (flags & JPEG_DECODE) return nullptr;
    auto* h = new (std::nothrow) QvjpegState;
    if (!h) return nullptr;
    h->self = h;
    h->flags = flags;
    h->info = info;
    h->enc.reset(new (std::nothrow) Encoder);
    bool ok = h->enc != nullptr;
    if (ok && (flags & JPEG_MEMORY)) {
        h->enc->sink.start_memory();
    } else if (ok) {
        ok = file_name && std::strlen(file_name) <= kMaxFileName;
        if (ok) h->file_name = file_name;
        ok = ok && h->enc->sink.create_file(h->file_name);
    }
    ok = ok && encoder_setup(h);
    if (!ok) {
        // enc is null when its own allocation failed; otherwise the sink is closed and its memory
        // released before the handle goes.
        if (h->enc) {
            h->enc->sink.close();
            platform::dib::global_free(h->enc->sink.out);
        }
        delete h;
        return nullptr;
    }
    h->role = kRoleEncoder;
    h->version = kVersionEncoder;
    return h;
}

// Finishes the image and deletes the handle, whether or not encoding succeeded, so the handle must
// not be used again. Returns 0 on success and -1 on failure.
int32_t jpegEncodeEpilog(HJPEG h) {
    if (!h || !h->enc) return -1;
    Encoder* e = h->enc.get();
    bool ok = encoder_finish(h);
    if (e->sink.memory) {
        // On success the memory block passes to the caller through info; on failure it is freed
        // and info is left untouched. Clearing sink.out afterwards leaves the sink with no hold on
        // the block.
        if (ok) {
            h->info->buffer = e->sink.out;
            h->info->buffer_length = uint32_t(e->sink.out_len);
        } else {
            platform::dib::global_free(e->sink.out);
        }
        e->sink.out = nullptr;
    }
    e->sink.close();
    // Read again after close, so that a failure recorded while closing also counts.
    ok = ok && !e->sink.failed;
    delete h;
    return ok ? 0 : -1;
}

}  // extern "C"
