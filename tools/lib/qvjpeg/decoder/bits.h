// The decoder's bit reader over the byte source: stuffed zero bytes dropped, a marker stops the
// data (zero bits follow it as padding, counted, so that reading into them is an error), and
// Huffman symbols decoded with a 9-bit look-ahead, then the canonical limits.
#pragma once

#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

// Tops the accumulator up to at least 57 bits.
inline void fill_bits(Decoder* d) {
    BitReader& br = d->br;
    Source& s = d->src;
    while (br.bits <= 56) {
        if (br.marker || br.ended) {
            br.bits += 8;
            br.pad += 8;
            continue;
        }
        // Fast path: whole bytes from the block while none is 0xFF.
        if (s.pos < s.fill) {
            const uint8_t b = s.block[s.pos];
            if (b != 0xFF) {
                ++s.pos;
                br.acc |= uint64_t(b) << (56 - br.bits);
                br.bits += 8;
                continue;
            }
        }
        int b = s.get();
        if (b < 0) {
            br.ended = true;
            continue;
        }
        if (b == 0xFF) {
            int c;
            do c = s.get();
            while (c == 0xFF);
            if (c < 0) {
                br.ended = true;
                continue;
            }
            if (c != 0) {
                br.marker = c;
                continue;
            }
        }
        br.acc |= uint64_t(b) << (56 - br.bits);
        br.bits += 8;
    }
}

inline uint32_t peek_bits(Decoder* d, int n) {
    if (d->br.bits < n) fill_bits(d);
    return uint32_t(d->br.acc >> (64 - n));
}

inline void skip_bits(Decoder* d, int n) {
    d->br.acc <<= n;
    d->br.bits -= n;
}

inline uint32_t get_bits(Decoder* d, int n) {
    if (n == 0) return 0;
    const uint32_t v = peek_bits(d, n);
    skip_bits(d, n);
    return v;
}

// The s-bit value extended to its signed meaning (T.81 F.2.2.1).
inline int extend(uint32_t v, int s) {
    return int(v) - (int(v < (1u << (s - 1))) << s) + int(v < (1u << (s - 1)));
}

inline int get_value(Decoder* d, int s) {
    if (s == 0) return 0;
    return extend(get_bits(d, s), s);
}

// Decodes one symbol; -1 for a pattern with no code.
inline int decode_symbol(Decoder* d, const HuffTable& t) {
    if (d->br.bits < 16) fill_bits(d);
    const uint32_t look = uint32_t(d->br.acc >> (64 - HuffTable::kLookBits));
    const uint16_t e = t.look[look];
    if (e) {
        skip_bits(d, e >> 8);
        return e & 0xFF;
    }
    const uint32_t code16 = uint32_t(d->br.acc >> 48);
    for (int len = HuffTable::kLookBits + 1; len <= 16; ++len) {
        const int32_t code = int32_t(code16 >> (16 - len));
        if (code <= t.maxcode[len]) {
            skip_bits(d, len);
            return t.vals[code + t.valoff[len]];
        }
    }
    return -1;
}

// True when the decoder has read padding (beyond a marker or the end of the data).
inline bool read_past_data(const Decoder* d) {
    return d->br.pad > d->br.bits;
}

}  // namespace qvjpeg
