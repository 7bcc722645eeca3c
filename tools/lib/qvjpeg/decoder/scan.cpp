// Entropy-coded data: sequential MCU rows into sample planes (at any scale), progressive scans
// into the coefficient room and its reconstruction, restart markers, and the markers that end a
// scan (DNL, EOI, the next scan's tables and header).
#include <algorithm>
#include <cstring>

#include "tools/lib/qvjpeg/decoder/bits.h"
#include "tools/lib/qvjpeg/decoder/decoder.h"
#include "tools/lib/qvjpeg/decoder/idct.h"
#include "tools/lib/qvjpeg/tables.h"

namespace qvjpeg {

namespace {

inline int32_t clamp16(int64_t v) {
    return int32_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Adds a DC difference to a prediction, modulo 2^16 as the coefficient it becomes.
inline int add_dc(int pred, int diff) {
    return int(int16_t(uint16_t(uint32_t(pred + diff))));
}

}  // namespace

// The marker that ends the entropy data just read; -1 when other bytes come first or none does.
int take_marker(Decoder* d) {
    BitReader& br = d->br;
    if (br.bits - br.pad >= 8) return -1;  // whole bytes of data left: not the end of a segment
    if (!br.marker && !br.ended) {
        br.acc = 0;
        br.bits = br.pad = 0;
        fill_bits(d);
        if (br.bits - br.pad > 0) return -1;
    }
    const int m = br.marker;
    br.reset();
    return m ? m : -1;
}

bool read_dnl(Decoder* d) {
    const int a = d->src.get(), b = d->src.get(), c = d->src.get(), e = d->src.get();
    if (a < 0 || b < 0 || c < 0 || e < 0 || (a << 8 | b) != 4) return false;
    const int lines = c << 8 | e;
    if (lines == 0) return false;
    if (d->height == 0) {
        d->height = lines;
        d->mcus_y = (lines + 8 * d->vmax - 1) / (8 * d->vmax);
    }
    return true;
}

// After the last MCU of an image (or at a DNL met in a frame of unknown height): DNL and EOI.
// What follows (EOI) is not needed: the image is complete.
bool finish_sequential(Decoder* d, int m) {
    if (m == kDNL && !read_dnl(d)) return false;
    d->eoi = true;
    return true;
}

// Restart processing between intervals: the RSTn marker, predictions and run reset.
bool restart(Decoder* d) {
    const int m = take_marker(d);
    if (m == kDNL && d->height == 0 && !d->progressive) return finish_sequential(d, m);
    if (m < kRST0 || m > kRST0 + 7) return false;
    for (auto& c : d->comp) c.pred = 0;
    d->eobrun = 0;
    d->mcus_left_in_interval = d->restart_interval;
    return true;
}

namespace {

// One sequential block: coefficients up to zig-zag position kmax - 1 kept (dequantised), the
// rest read and dropped. False on a coding error.
// Returns 1 when AC coefficients were kept, 0 when only the DC was, -1 on a coding error.
template <int KMAX>
inline int decode_block(Decoder* d, Component& c, int32_t* coef) {
    const int s = decode_symbol(d, d->dc[c.dc_table]);
    if (s < 0 || s > 15) return -1;
    c.pred = add_dc(c.pred, get_value(d, s));
    coef[0] = clamp16(int64_t(c.pred) * c.dequant[0]);
    const HuffTable& ac = d->ac[c.ac_table];
    int kept = 0;
    for (int k = 1; k < 64;) {
        const int rs = decode_symbol(d, ac);
        if (rs < 0) return -1;
        const int r = rs >> 4, sz = rs & 15;
        if (sz == 0) {
            if (r == 15) {
                k += 16;
                continue;
            }
            if (r == 0) break;
        }
        k += r;
        if (k > 63) return -1;
        const int v = get_value(d, sz);
        if (KMAX == 64 || k < KMAX) {
            coef[kZigzagToNatural[k]] = clamp16(int64_t(v) * c.dequant[k]);
            kept = 1;
        }
        ++k;
    }
    return kept;
}

using BlockOut = void (*)(const int32_t*, uint8_t*, int);

void out_dc(const int32_t* in, uint8_t* out, int) {
    out[0] = idct_dc(in[0]);
}

template <int KMAX>
bool decode_mcu_row_at(Decoder* d, int bs, BlockOut transform) {
    alignas(16) int32_t coef[64];
    const int my = d->mcu_row;
    const int total = d->mcus_x * d->mcus_y;
    for (int mx = 0; mx < d->mcus_x; ++mx) {
        for (int i = 0; i < d->ns; ++i) {
            const int ci = d->scan_comp[i];
            Component& c = d->comp[ci];
            uint8_t* plane = d->plane[ci].data();
            const int stride = d->plane_stride[ci];
            for (int v = 0; v < c.v; ++v)
                for (int hh = 0; hh < c.h; ++hh) {
                    std::memset(coef, 0, sizeof coef);
                    const int kept = decode_block<KMAX>(d, c, coef);
                    if (kept < 0) return false;
                    uint8_t* at = plane + v * bs * stride + (mx * c.h + hh) * bs;
                    if (KMAX == 64 && kept == 0) {
                        const uint8_t flat = idct_flat(coef[0]);
                        for (int row = 0; row < 8; ++row) std::memset(at + row * stride, flat, 8);
                    } else {
                        transform(coef, at, stride);
                    }
                }
        }
        if (read_past_data(d)) return false;
        const int done = my * d->mcus_x + mx + 1;
        if (d->height != 0 && done == total) {
            const int m = take_marker(d);
            if (m == kEOI || m == kDNL) return finish_sequential(d, m);
            d->eoi = true;  // every MCU is decoded; what follows is not needed
            return true;
        }
        if (d->restart_interval && --d->mcus_left_in_interval == 0 && !restart(d)) return false;
        if (d->eoi) return true;
    }
    // A frame of unknown height ends at its DNL marker.
    if (d->height == 0 && d->br.marker == kDNL && d->br.bits - d->br.pad < 8) {
        take_marker(d);
        return finish_sequential(d, kDNL);
    }
    return true;
}

// ---- progressive --------------------------------------------------------------------------

bool dc_first(Decoder* d, Component& c, int16_t* b) {
    const int s = decode_symbol(d, d->dc[c.dc_table]);
    if (s < 0 || s > 15) return false;
    c.pred = add_dc(c.pred, get_value(d, s));
    b[0] = int16_t(uint16_t(uint32_t(c.pred) << d->al));
    return true;
}

bool dc_refine(Decoder* d, Component&, int16_t* b) {
    if (get_bits(d, 1)) b[0] = int16_t(b[0] | (1 << d->al));
    return true;
}

bool ac_first(Decoder* d, Component& c, int16_t* b) {
    if (d->eobrun > 0) {
        --d->eobrun;
        return true;
    }
    const HuffTable& t = d->ac[c.ac_table];
    for (int k = d->ss; k <= d->se; ++k) {
        const int rs = decode_symbol(d, t);
        if (rs < 0) return false;
        const int r = rs >> 4, s = rs & 15;
        if (s) {
            k += r;
            if (k > 63) return false;
            b[kZigzagToNatural[k]] = int16_t(uint16_t(uint32_t(get_value(d, s)) << d->al));
        } else if (r == 15) {
            k += 15;
        } else {
            d->eobrun = (1 << r) - 1 + int(get_bits(d, r));
            break;
        }
    }
    return true;
}

inline void refine_bit(Decoder* d, int16_t* coefp, int p1) {
    const int c = *coefp;
    if (get_bits(d, 1) && (c & p1) == 0) *coefp = int16_t(c >= 0 ? c + p1 : c - p1);
}

bool ac_refine(Decoder* d, Component& c, int16_t* b) {
    const int p1 = 1 << d->al;
    int k = d->ss;
    if (d->eobrun == 0) {
        const HuffTable& t = d->ac[c.ac_table];
        for (; k <= d->se; ++k) {
            const int rs = decode_symbol(d, t);
            if (rs < 0) return false;
            int r = rs >> 4;
            const int s = rs & 15;
            int value = 0;
            if (s) {
                if (s != 1) return false;
                value = get_bits(d, 1) ? p1 : -p1;
            } else if (r != 15) {
                d->eobrun = (1 << r) + int(get_bits(d, r));
                break;
            }
            for (; k <= d->se; ++k) {
                int16_t* coef = b + kZigzagToNatural[k];
                if (*coef != 0) {
                    refine_bit(d, coef, p1);
                } else {
                    if (r == 0) break;
                    --r;
                }
            }
            if (value && k <= d->se) b[kZigzagToNatural[k]] = int16_t(value);
        }
    }
    if (d->eobrun > 0) {
        for (; k <= d->se; ++k) {
            int16_t* coef = b + kZigzagToNatural[k];
            if (*coef != 0) refine_bit(d, coef, p1);
        }
        --d->eobrun;
    }
    return true;
}

using BlockRoutine = bool (*)(Decoder*, Component&, int16_t*);

}  // namespace

bool decode_mcu_row(Decoder* d, int scale) {
    switch (scale) {
        case 3:
            return decode_mcu_row_at<64>(d, 8, idct_8x8);
        case 2:
            return decode_mcu_row_at<25>(d, 4, idct_4x4);
        case 1:
            return decode_mcu_row_at<5>(d, 2, idct_2x2);
        default:
            return decode_mcu_row_at<1>(d, 1, out_dc);
    }
}

// Decodes the current progressive scan into the coefficient room.
bool decode_scan(Decoder* d) {
    BlockRoutine routine =
        d->ss == 0 ? (d->ah == 0 ? dc_first : dc_refine) : (d->ah == 0 ? ac_first : ac_refine);
    const bool interval = d->restart_interval != 0;
    if (d->ns == 1) {
        Component& c = d->comp[d->scan_comp[0]];
        const int total = c.scan_bw * c.scan_bh;
        for (int by = 0; by < c.scan_bh; ++by)
            for (int bx = 0; bx < c.scan_bw; ++bx) {
                int16_t* b = c.coef.data() + (size_t(by) * size_t(c.bw) + size_t(bx)) * 64;
                if (!routine(d, c, b) || read_past_data(d)) return false;
                if (interval && --d->mcus_left_in_interval == 0 && by * c.scan_bw + bx + 1 < total &&
                    !restart(d))
                    return false;
            }
        return true;
    }
    const int total = d->mcus_x * d->mcus_y;
    for (int my = 0; my < d->mcus_y; ++my)
        for (int mx = 0; mx < d->mcus_x; ++mx) {
            for (int i = 0; i < d->ns; ++i) {
                Component& c = d->comp[d->scan_comp[i]];
                for (int v = 0; v < c.v; ++v)
                    for (int hh = 0; hh < c.h; ++hh) {
                        int16_t* b = c.coef.data() +
                                     (size_t(my * c.v + v) * size_t(c.bw) + size_t(mx * c.h + hh)) * 64;
                        if (!routine(d, c, b)) return false;
                    }
            }
            if (read_past_data(d)) return false;
            if (interval && --d->mcus_left_in_interval == 0 && my * d->mcus_x + mx + 1 < total && !restart(d))
                return false;
        }
    return true;
}

// Reconstructs MCU row `d->mcu_row` from the coefficient room into the sample planes.
void reconstruct_mcu_row(Decoder* d) {
    alignas(16) int32_t coef[64];
    for (int ci = 0; ci < d->nf; ++ci) {
        Component& c = d->comp[ci];
        int32_t dq[64];
        for (int k = 0; k < 64; ++k) dq[kZigzagToNatural[k]] = c.dequant[k];
        for (int v = 0; v < c.v; ++v)
            for (int bx = 0; bx < c.bw; ++bx) {
                const int16_t* b =
                    c.coef.data() + (size_t(d->mcu_row * c.v + v) * size_t(c.bw) + size_t(bx)) * 64;
                for (int k = 0; k < 64; ++k) coef[k] = clamp16(int64_t(b[k]) * dq[k]);
                idct_8x8(coef, d->plane[ci].data() + v * 8 * d->plane_stride[ci] + bx * 8,
                         d->plane_stride[ci]);
            }
    }
}

// After a progressive scan: the next marker; EOI ends the image, anything else starts the
// tables and header of the next scan.
bool next_scan(QvjpegState* h) {
    Decoder* d = h->dec.get();
    const int m = take_marker(d);
    if (m < kSOF0) return false;
    if (m == kEOI) {
        d->eoi = true;
        d->scan_open = false;
        return true;
    }
    if (!parse_tables_then_scan(h, m)) return false;
    d->scan_open = true;
    return true;
}

}  // namespace qvjpeg
