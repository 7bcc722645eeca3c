// Baseline JPEG entropy decoder that stops at the quantized DCT coefficients of the
// luminance blocks (chroma blocks are decoded and dropped), and the marker finder.
#include <cstring>
#include <new>
#include <vector>

#include "motion.h"
#include "platform/endian/endian.h"

using platform::endian::load_be16;

namespace {

constexpr int kLookBits = 10;  // codes up to this length are found by one table look-up
constexpr uint8_t kEndOfBlock = 0xFF;
constexpr int32_t kMaxDimension = 32767;

struct HuffTable {
    bool defined = false;  // defined by the frame being decoded
    // The definition the lookup tables were built from (counts, then symbols): a camera
    // sends the same tables with every frame, and a table defined again alike is not rebuilt.
    int definition_len = 0;
    uint8_t definition[16 + 256];
    uint8_t look_len[1 << kLookBits];  // 0: longer code, decoded by the canonical tables
    uint8_t look_sym[1 << kLookBits];
    // AC fast path: code and value bits together within kLookBits give the run and the
    // value at once (len 0: decode the long way). run kEndOfBlock marks EOB.
    uint8_t fast_len[1 << kLookBits];
    uint8_t fast_run[1 << kLookBits];
    int16_t fast_val[1 << kLookBits];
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

// The AC fast table: for every kLookBits-bit pattern whose code and value bits both fit.
void build_fast_ac(HuffTable* t) {
    for (uint32_t look = 0; look < (1u << kLookBits); ++look) {
        t->fast_len[look] = 0;
        const int l = t->look_len[look];
        if (!l) continue;
        const int rs = t->look_sym[look];
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (rs == 0) {
                t->fast_len[look] = uint8_t(l);
                t->fast_run[look] = kEndOfBlock;
            } else if (r == 15) {  // sixteen zeros: the run of 15 lands on a zero
                t->fast_len[look] = uint8_t(l);
                t->fast_run[look] = 15;
                t->fast_val[look] = 0;
            }
            continue;
        }
        if (size > 10 || l + size > kLookBits) continue;
        const uint32_t bits = (look >> (kLookBits - l - size)) & ((1u << size) - 1);
        t->fast_len[look] = uint8_t(l + size);
        t->fast_run[look] = uint8_t(r);
        t->fast_val[look] = int16_t(extend(bits, size));
    }
}

// Entropy-coded data with byte stuffing removed; zeros are fed past a marker or the end,
// and counted, so that running into them can be told apart from whole data.
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    void fill() {
        // Eight bytes at a time while none of them is 0xFF (no stuffing, no marker).
        if (!stopped_ && end_ - p_ >= 8 && count_ <= 56) {
            const uint64_t w = platform::endian::load_be64(p_);
            const uint64_t inv = ~w;
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                const int nb = (64 - count_) >> 3;
                buf_ |= (w >> (64 - 8 * nb)) << (64 - 8 * nb - count_);
                count_ += 8 * nb;
                p_ += nb;
                return;
            }
        }
        while (count_ <= 56) {
            uint64_t byte = 0;
            if (!stopped_ && p_ < end_) {
                byte = *p_;
                if (byte == 0xFF) {
                    if (p_ + 1 < end_ && p_[1] == 0x00) {
                        p_ += 2;
                    } else {
                        stopped_ = true;  // a marker (or the end): the scan's data ends here
                        byte = 0;
                        fake_bits_ += 8;
                    }
                } else {
                    ++p_;
                }
            } else {
                stopped_ = true;
                fake_bits_ += 8;
            }
            buf_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    uint32_t peek(int n) {
        if (count_ < n) fill();
        return uint32_t(buf_ >> (64 - n));
    }
    void skip(int n) {
        buf_ <<= n;
        count_ -= n;
    }
    uint32_t get(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Bits taken beyond the real data.
    bool overran() const { return int64_t(count_) < fake_bits_; }
    // Whole bytes of real data not consumed.
    int64_t unread_real_bits() const { return int64_t(count_) - fake_bits_; }
    const uint8_t* position() const { return p_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    int count_ = 0;
    int64_t fake_bits_ = 0;
    bool stopped_ = false;
};

// One Huffman symbol, or -1 for a code that decodes to nothing.
inline int decode_symbol(BitReader& br, const HuffTable& t) {
    const uint32_t look = br.peek(kLookBits);
    if (const int l = t.look_len[look]) {
        br.skip(l);
        return t.look_sym[look];
    }
    const uint32_t bits16 = br.peek(16);
    for (int l = kLookBits + 1; l <= 16; ++l) {
        const int32_t code = int32_t(bits16 >> (16 - l));
        if (code <= t.maxcode[l]) {
            br.skip(l);
            return t.symbols[t.valoffset[l] + code];
        }
    }
    return -1;
}

// Decodes one block into the sink (begin, put of each coded value, end); without Store the
// values are decoded and dropped.
template <bool Store, typename Sink>
inline int decode_block(BitReader& br, const HuffTable& dc, const HuffTable& ac, int32_t* pred, Sink* sink,
                        size_t index) {
    const int s = decode_symbol(br, dc);
    if (s < 0 || s > 11) return jpeg_err_corrupt;
    if (s) *pred += extend(br.get(s), s);
    if (Store) {
        if (!sink->begin(index)) return jpeg_err_no_buffer;
        sink->put(0, *pred);
    }
    for (int k = 1; k < 64;) {
        const uint32_t look = br.peek(kLookBits);
        if (const int len = ac.fast_len[look]) {
            br.skip(len);
            const int run = ac.fast_run[look];
            if (run == kEndOfBlock) break;
            k += run;
            if (k > 63) break;
            if (Store) sink->put(k, ac.fast_val[look]);
            ++k;
            continue;
        }
        const int rs = decode_symbol(br, ac);
        if (rs < 0) return jpeg_err_corrupt;
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) break;  // end of block
            k += 16;
            continue;
        }
        if (size > 10) return jpeg_err_corrupt;
        k += r;
        const uint32_t bits = br.get(size);
        if (k > 63) break;  // a run past the last coefficient ends the block
        if (Store) sink->put(k, extend(bits, size));
        ++k;
    }
    if (Store) sink->end(index);
    return 0;
}

// The dense form: 64 values a block in the caller's buffer, the block cleared before it is
// decoded (while it is in cache).
struct DenseSink {
    jpeg_coeff_alloc alloc;
    void* user;
    int16_t* out = nullptr;
    int16_t* block = nullptr;
    bool start(int32_t w, int32_t h) {
        out = alloc ? alloc(user, w, h, size_t(w) * size_t(h) * 64) : nullptr;
        return out != nullptr;
    }
    bool begin(size_t index) {
        block = out + index * 64;
        std::memset(block, 0, 64 * sizeof(int16_t));
        return true;
    }
    void put(int k, int32_t v) { block[k] = int16_t(v); }
    void end(size_t) {}
};

// The sparse form: the nonzero values of each block as (value << 6) | position, the values
// taken to 16 bits as the dense form keeps them; and, against the previous frame of the
// same size, each block's sum of absolute differences as soon as the block is complete. The
// block being decoded is also held dense (then cleared where it was written), so that the
// difference is its sum of magnitudes corrected at the previous block's positions alone:
// sum |a - b| = sum |a| + sum over b's positions of (|a - b| - |a|), without a merge.
struct SparseSink {
    motion_sparse_frame* frame;
    const motion_sparse_frame* previous;  // null: nothing to compare with
    std::vector<uint32_t>* difference;
    size_t used = 0;
    uint32_t magnitude = 0;  // sum |a| of the block being decoded
    int32_t block[64] = {};
    // The previous frame's block: its entries, how many of them the new block has matched
    // so far, and whether all of those matched (most blocks of a still background do).
    const int32_t* before = nullptr;
    size_t beforeCount = 0, matched = 0;
    bool same = true;
    bool start(int32_t w, int32_t h) {
        const size_t blocks = size_t(w) * size_t(h);
        if (previous && (previous->w != w || previous->h != h)) previous = nullptr;
        try {
            frame->w = w;
            frame->h = h;
            frame->first.resize(blocks);
            frame->count.resize(blocks);
            // Room for a quarter of the values; grown on demand (at most every value).
            if (frame->entries.size() < blocks * 16) frame->entries.resize(blocks * 16);
            if (previous) difference->resize(blocks);
        } catch (const std::bad_alloc&) {
            return false;
        }
        used = 0;
        return true;
    }
    bool begin(size_t index) {
        frame->first[index] = uint32_t(used);
        magnitude = 0;
        if (previous) {
            before = &previous->entries[previous->first[index]];
            beforeCount = previous->count[index];
            matched = 0;
            same = true;
        }
        if (frame->entries.size() - used < 64) {
            try {
                frame->entries.resize(frame->entries.size() * 2 + 64);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        return true;
    }
    void put(int k, int32_t v) {
        const int32_t value = int16_t(v);
        if (value == 0) return;
        const int32_t entry = int32_t(uint32_t(value) << 6) | k;
        frame->entries[used++] = entry;
        block[k] = value;
        magnitude += uint32_t(value < 0 ? -value : value);
        same = same && matched < beforeCount && before[matched] == entry;
        ++matched;
    }
    void end(size_t index) {
        const uint32_t first = frame->first[index];
        const size_t n = used - first;
        frame->count[index] = uint8_t(n);
        if (previous) {
            int32_t u = 0;
            if (!same || matched != beforeCount) {
                u = int32_t(magnitude);
                for (size_t j = 0; j < beforeCount; ++j) {
                    const int32_t va = block[before[j] & 63], vb = before[j] >> 6;
                    const int32_t d = va - vb;
                    u += (d < 0 ? -d : d) - (va < 0 ? -va : va);
                }
            }
            (*difference)[index] = uint32_t(u);
        }
        for (size_t e = first; e < used; ++e) block[frame->entries[e] & 63] = 0;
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
            if (cls == 1) build_fast_ac(&t);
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

    if (!sink.start(w, h)) return jpeg_err_no_buffer;

    BitReader br(d.data + seg + seglen, d.data + d.len);
    int32_t pred[3] = {0, 0, 0};
    const HuffTable& ydc = d.dc[sc[0].dc];
    const HuffTable& yac = d.ac[sc[0].ac];
    const int32_t mcus_x = w / hs, mcus_y = h / vs;
    for (int32_t my = 0; my < mcus_y; ++my) {
        for (int32_t mx = 0; mx < mcus_x; ++mx) {
            for (int by = 0; by < vs; ++by) {
                const size_t row = (size_t(my) * vs + by) * size_t(w) + size_t(mx) * hs;
                for (int bx = 0; bx < hs; ++bx) {
                    if (const int rc = decode_block<true>(br, ydc, yac, &pred[0], &sink, row + bx)) return rc;
                }
            }
            for (int i = 1; i < ns; ++i) {
                if (const int rc = decode_block<false, Sink>(br, d.dc[sc[i].dc], d.ac[sc[i].ac], &pred[i], nullptr, 0))
                    return rc;
            }
        }
        if (br.overran()) return jpeg_err_truncated;
    }
    if (br.overran()) return jpeg_err_truncated;
    // The padding bits of the last byte are dropped; a whole byte left over is not a marker.
    if (br.unread_real_bits() >= 8) return jpeg_err_no_eoi;
    size_t at = size_t(br.position() - d.data);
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
    thread_local Decoder t_decoder;
    Decoder* d = &t_decoder;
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

int jpeg_coeff_decode_sparse(const uint8_t* bytes, int64_t len, motion_sparse_frame* frame,
                             const motion_sparse_frame* previous, std::vector<uint32_t>* difference,
                             int32_t* sensitivity) {
    if (!frame || (previous && !difference)) return jpeg_err_argument;
    SparseSink sink{frame, previous, difference};
    return decode_jpeg(bytes, len, sink, sensitivity);
}
