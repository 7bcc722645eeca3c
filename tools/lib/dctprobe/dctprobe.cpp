// The coefficient probe: marker loop (SOF0, DHT, DRI, APP0, SOS; other segments passed over),
// Huffman tables with one direct look-up of the longest code length, and one pass over the
// scan keeping the luminance blocks and parsing the chrominance ones.
#include "tools/lib/dctprobe/dctprobe.h"

#include <cstring>
#include <memory>
#include <new>

#include "tools/lib/qvjpeg/qvjpeg.h"

namespace dctprobe {

namespace {

namespace dib = platform::dib;

// A Huffman table: 2^longest entries, each (code length << 8 | symbol) of the code whose bits
// begin that pattern, 0 where no code does. Sixteen bits an entry keep all 256 codes apart.
struct Table {
    int longest = 0;
    std::unique_ptr<uint16_t[]> lookup;
};

// The entropy-coded data, most significant bit first; 0xFF 0x00 gives the data byte 0xFF.
// Bits past the end of the data are padding that must never be consumed.
class Bits {
  public:
    Bits(const uint8_t* data, size_t pos, size_t end) : data_(data), start_(pos), pos_(pos), end_(end) {}

    // The symbol of the next code of `t`: SJ_ERR_INVALID where no code begins, SJ_ERR_SHORT
    // when the code runs past the data.
    int symbol(const Table& t) {
        if (!t.lookup) return SJ_ERR_INVALID;
        if (n_ < t.longest) fill();
        const uint16_t e = t.lookup[acc_ >> (64 - t.longest)];
        const int len = e >> 8;
        if (e == 0) return n_ - pad_ < t.longest ? SJ_ERR_SHORT : SJ_ERR_INVALID;
        if (len > n_ - pad_) return SJ_ERR_SHORT;
        take(len);
        return e & 0xFF;
    }

    // `s` bits (1 to 16) as an unsigned value, or SJ_ERR_SHORT.
    int32_t value(int s) {
        if (n_ < s) fill();
        if (s > n_ - pad_) return SJ_ERR_SHORT;
        const int32_t v = int32_t(acc_ >> (64 - s));
        take(s);
        return v;
    }

    // Where the data continue after the scan: the rest of a partly used byte is dropped.
    size_t end_of_scan() const {
        const int whole = (n_ - pad_ - n_ % 8) / 8;  // appended data bytes not yet used
        const uint64_t used = appended_ - uint64_t(whole);
        return used == 0 ? start_ : after_[(used - 1) % kRing];
    }

  private:
    static constexpr int kRing = 16;  // more than the bytes the accumulator holds

    void take(int k) {
        acc_ = k == 64 ? 0 : acc_ << k;
        n_ -= k;
    }
    void fill() {
        while (n_ <= 56) {
            uint64_t b = 0xFF;
            if (pos_ < end_) {
                b = data_[pos_++];
                if (b == 0xFF && pos_ < end_ && data_[pos_] == 0) ++pos_;
                after_[appended_++ % kRing] = pos_;
            } else {
                pad_ += 8;
            }
            acc_ |= b << (56 - n_);
            n_ += 8;
        }
    }

    const uint8_t* data_;
    size_t start_, pos_, end_;
    uint64_t acc_ = 0;  // left-aligned
    int n_ = 0;         // bits in acc_
    int pad_ = 0;       // of them, padding past the end of the data
    uint64_t appended_ = 0;
    size_t after_[kRing] = {};  // position after each appended data byte
};

int extend(int32_t v, int s) {
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

struct Probe {
    Probe(const uint8_t* d, size_t n, SjCoeffInfo* i, int16_t* a) : data(d), end(n), info(i), app0(a) {}

    const uint8_t* data;
    size_t end;
    size_t pos = 2;  // after SOI
    SjCoeffInfo* info;
    int16_t* app0;
    Table dc[2], ac[2];
    int nf = 0;
    uint8_t id[3] = {}, sampling[3] = {};
    int ns = 0;
    int dc_table[3] = {}, ac_table[3] = {};
    int h = 0, v = 0;
    bool sof = false, dht = false;
    int restart = 0;
    uint8_t* buffer = nullptr;

    size_t left() const { return end - pos; }
    int be16(size_t at) const { return data[at] << 8 | data[at + 1]; }

    int marker_loop();
    int frame_header();
    int tables();
    int build_table(int cls, int num, const uint8_t* counts, const uint8_t* symbols, int n);
    int scan_header();
    int decode_scan();
    int block(Bits& bits, int k, int16_t* pred, int16_t* out);
};

int Probe::marker_loop() {
    for (;;) {
        if (left() < 2 || data[pos] != 0xFF) return SJ_ERR_NO_SCAN;
        while (pos < end && data[pos] == 0xFF) ++pos;  // fill bytes
        if (left() < 2) return SJ_ERR_SHORT;           // the code and at least one byte after it
        const int code = data[pos++];
        int r = SJ_OK;
        switch (code) {
            case 0xC0:
                r = frame_header();
                sof = sof || r == SJ_OK;
                break;
            case 0xC4:
                r = tables();
                dht = dht || r == SJ_OK;
                break;
            case 0xDA:
                if (!sof || !dht) return SJ_ERR_NO_SCAN;
                return scan_header();
            case 0xDD:
                if (left() < 2) return SJ_ERR_SHORT;
                if (be16(pos) != 4) return SJ_ERR_LENGTH;
                if (left() < 4) return SJ_ERR_SHORT;
                restart = be16(pos + 2);
                pos += 4;
                break;
            case 0x01:
            case 0xD8:
            case 0xD9:
                return SJ_ERR_MARKER;
            default: {
                if (code >= 0xD0 && code <= 0xD7) return SJ_ERR_MARKER;
                if (left() < 2) return SJ_ERR_SHORT;
                const size_t len = size_t(be16(pos));
                // The maker's APP0 carries the byte 20 after the length, whatever its length.
                if (code == 0xE0 && len != 0 && left() > 20) *app0 = data[pos + 20];
                if (len > left()) return SJ_ERR_SHORT;
                pos += len;
                break;
            }
        }
        if (r != SJ_OK) return r;
    }
}

int Probe::frame_header() {
    if (left() < 2) return SJ_ERR_SHORT;
    const size_t lf = size_t(be16(pos));
    if (lf > left()) return SJ_ERR_SHORT;
    if (lf < 11) return SJ_ERR_LENGTH;
    const int height = be16(pos + 3), width = be16(pos + 5);
    info->height = height;
    info->width = width;
    if (height == 0) return SJ_ERR_HEIGHT_RESTART;
    if (width == 0 || width > 32767 || height > 32767) return SJ_ERR_INVALID;
    nf = data[pos + 7];
    if (nf != 1 && nf != 3) return SJ_ERR_INVALID;
    if (lf < size_t(8 + 3 * nf)) return SJ_ERR_LENGTH;  // the components lie inside the segment
    for (int c = 0; c < nf; ++c) {
        id[c] = data[pos + 8 + 3 * size_t(c)];
        sampling[c] = data[pos + 9 + 3 * size_t(c)];
    }
    if (nf == 3 && (id[0] == id[1] || id[0] == id[2] || id[1] == id[2])) return SJ_ERR_INVALID;
    pos += lf;
    return SJ_OK;
}

int Probe::tables() {
    if (left() < 2) return SJ_ERR_SHORT;
    const size_t lh = size_t(be16(pos));
    if (lh > left()) return SJ_ERR_SHORT;
    if (lh < 20) return SJ_ERR_LENGTH;
    size_t p = pos + 2;
    const size_t seg_end = pos + lh;
    while (p < seg_end) {
        if (seg_end - p < 17) return SJ_ERR_SHORT;
        int n = 0;
        for (int l = 0; l < 16; ++l) n += data[p + 1 + size_t(l)];
        if (n > 256) return SJ_ERR_INVALID;
        if (seg_end - p - 17 < size_t(n)) return SJ_ERR_SHORT;
        const int r = build_table(data[p] >> 4, data[p] & 15, data + p + 1, data + p + 17, n);
        if (r != SJ_OK) return r;
        p += 17 + size_t(n);
    }
    pos = seg_end;
    return SJ_OK;
}

int Probe::build_table(int cls, int num, const uint8_t* counts, const uint8_t* symbols, int n) {
    if (cls > 1 || num > 1 || n == 0) return SJ_ERR_ARGUMENT;
    // Codes in the order of their lengths (T.81 Annex C); a length whose codes overflow it is
    // no Huffman table.
    int longest = 0;
    uint32_t code = 0;
    struct Code {
        uint8_t len, symbol;
        uint16_t bits;
    } codes[256];
    int j = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < counts[l - 1]; ++i, ++j, ++code) {
            if (code >= (1u << l)) return SJ_ERR_INVALID;
            codes[j] = {uint8_t(l), symbols[j], uint16_t(code)};
            longest = l;
        }
        code <<= 1;
    }
    Table t;
    t.longest = longest;
    t.lookup.reset(new (std::nothrow) uint16_t[size_t(1) << longest]());
    if (!t.lookup) return SJ_ERR_MEMORY;
    for (int k = 0; k < n; ++k) {
        const int shift = longest - codes[k].len;
        const uint16_t e = uint16_t(codes[k].len << 8 | codes[k].symbol);
        const size_t first = size_t(codes[k].bits) << shift;
        for (size_t i = 0; i < size_t(1) << shift; ++i) t.lookup[first + i] = e;
    }
    (cls == 0 ? dc : ac)[num] = std::move(t);
    return SJ_OK;
}

int Probe::scan_header() {
    if (left() < 2) return SJ_ERR_SHORT;
    const size_t ls = size_t(be16(pos));
    if (ls > left()) return SJ_ERR_SHORT;
    if (ls < 8) return SJ_ERR_LENGTH;
    ns = data[pos + 2];
    if ((ns != 1 && ns != 3) || ns > nf) return SJ_ERR_INVALID;
    if (ls < size_t(6 + 2 * ns)) return SJ_ERR_LENGTH;
    for (int k = 0; k < ns; ++k) {
        const uint8_t selector = data[pos + 3 + 2 * size_t(k)], tables = data[pos + 4 + 2 * size_t(k)];
        int c = 0;
        while (c < ns && id[c] != selector) ++c;
        if (c == ns) return SJ_ERR_INVALID;
        const uint8_t s = sampling[c];
        if (k == 0) {
            if (s != 0x11 && s != 0x12 && s != 0x21 && s != 0x22) return SJ_ERR_INVALID;
            h = s >> 4;
            v = s & 15;
            info->blocks_across = h == 1 ? (info->width + 7) >> 3 : ((info->width + 15) >> 3) & ~1;
            info->blocks_down = v == 1 ? (info->height + 7) >> 3 : ((info->height + 15) >> 3) & ~1;
        } else if (s != 0x11) {
            return SJ_ERR_INVALID;
        }
        if (tables & 0xEE) return SJ_ERR_INVALID;
        dc_table[k] = tables >> 4;
        ac_table[k] = tables & 15;
    }
    pos += ls;
    return SJ_OK;
}

// One block of scan position k: into `out` (zig-zag order), or only parsed when `out` is null.
int Probe::block(Bits& bits, int k, int16_t* pred, int16_t* out) {
    const int s = bits.symbol(dc[dc_table[k]]);
    if (s < 0) return s;
    if (s > 11) return SJ_ERR_INVALID;
    int diff = 0;
    if (s > 0) {
        const int32_t raw = bits.value(s);
        if (raw < 0) return raw;
        diff = extend(raw, s);
    }
    *pred = int16_t(*pred + diff);
    if (out) out[0] = *pred;
    for (int i = 1; i < 64;) {
        const int rs = bits.symbol(ac[ac_table[k]]);
        if (rs < 0) return rs;
        const int size = rs & 15, run = rs >> 4;
        if (size == 0) {
            if (run != 15) break;  // end of block
            i += 16;
            continue;
        }
        if (size > 10) return SJ_ERR_INVALID;
        i += run;
        if (i > 63) return SJ_ERR_INVALID;  // a run past the block's end
        const int32_t raw = bits.value(size);
        if (raw < 0) return raw;
        if (out) out[i] = int16_t(extend(raw, size));
        ++i;
    }
    return SJ_OK;
}

int Probe::decode_scan() {
    const int32_t bw = info->blocks_across, bh = info->blocks_down;
    if (bw < 1 || bw > 32767 || bh < 1 || bh > 32767 || h < 1 || h > 2 || v < 1 || v > 2) return SJ_ERR_GEOMETRY;
    for (int k = 0; k < ns; ++k)
        if (dc_table[k] > 1 || ac_table[k] > 1) return SJ_ERR_GEOMETRY;
    // A single-component scan codes its blocks one by one in raster order (T.81 A.2.2).
    const int64_t coded_x = ns == 1 ? (info->width + 7) >> 3 : bw, coded_y = ns == 1 ? (info->height + 7) >> 3 : bh;
    // Every coded block takes at least two bits; more blocks than the data can hold, or a
    // picture over the pixel cap, is refused before anything is sized from the header.
    if (uint64_t(info->width) * uint64_t(info->height) > qvjpeg_pixel_cap() ||
        uint64_t(coded_x * coded_y) > uint64_t(left()) * 4)
        return SJ_ERR_GEOMETRY;
    info->coefficients = dib::global_alloc(size_t(bw) * size_t(bh) * 128);
    if (!info->coefficients) return SJ_ERR_MEMORY;
    buffer = dib::global_lock(info->coefficients);
    if (!buffer) return SJ_ERR_MEMORY;
    auto* coef = reinterpret_cast<int16_t*>(buffer);
    Bits bits(data, pos, end);
    int16_t pred[3] = {};
    int r = SJ_OK;
    if (ns == 1) {
        for (int64_t by = 0; by < coded_y && r == SJ_OK; ++by)
            for (int64_t bx = 0; bx < coded_x && r == SJ_OK; ++bx)
                r = block(bits, 0, &pred[0], coef + (by * bw + bx) * 64);
    } else {
        for (int32_t my = 0; my < bh / v && r == SJ_OK; ++my)
            for (int32_t mx = 0; mx < bw / h && r == SJ_OK; ++mx)
                for (int k = 0; k < ns && r == SJ_OK; ++k) {
                    if (k > 0) {
                        r = block(bits, k, &pred[k], nullptr);
                        continue;
                    }
                    for (int y = 0; y < v && r == SJ_OK; ++y)
                        for (int x = 0; x < h && r == SJ_OK; ++x)
                            r = block(bits, 0, &pred[0], coef + (int64_t(my * v + y) * bw + mx * h + x) * 64);
                }
    }
    if (r != SJ_OK) return r;
    // After the scan: EOI, possibly behind fill bytes and other markers.
    pos = bits.end_of_scan();
    if (left() < 2) return SJ_ERR_SHORT;
    for (;;) {
        if (data[pos] != 0xFF) return SJ_ERR_NO_EOI;
        while (pos < end && data[pos] == 0xFF) ++pos;
        if (pos >= end) return SJ_ERR_SHORT;
        if (data[pos++] == 0xD9) return SJ_OK;
        if (left() < 2) return SJ_ERR_NO_EOI;
    }
}

}  // namespace

}  // namespace dctprobe

extern "C" int SjGetQuantizedDCTCoeff(const uint8_t* jpeg, int length, SjCoeffInfo* info, int16_t* app0_value) {
    using namespace dctprobe;
    if (!jpeg || !info || !app0_value || length < 2) return SJ_ERR_ARGUMENT;
    *info = SjCoeffInfo{};
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return SJ_ERR_NO_SOI;
    Probe p(jpeg, size_t(length), info, app0_value);
    int r = p.marker_loop();
    if (r == SJ_OK && p.restart != 0) r = SJ_ERR_HEIGHT_RESTART;
    if (r == SJ_OK) r = p.decode_scan();
    if (p.buffer) platform::dib::global_unlock(info->coefficients);
    if (r != SJ_OK && info->coefficients) {
        platform::dib::global_free(info->coefficients);
        info->coefficients = nullptr;
    }
    return r;
}
