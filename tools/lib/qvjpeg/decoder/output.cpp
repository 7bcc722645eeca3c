// Output to caller rectangles: MCU rows decoded (sequential, at a scale) or reconstructed
// (progressive, full size) into per-component sample planes, chroma replicated up to the
// luminance resolution, and lines written as blue-green-red, grey or raw components; lossless
// frames line by line; rewinding for a new scale and continuing with partial data.
#include <algorithm>
#include <cstring>

#include "tools/lib/qvjpeg/decoder/bits.h"
#include "tools/lib/qvjpeg/decoder/colour.h"
#include "tools/lib/qvjpeg/decoder/decoder.h"

namespace qvjpeg {

namespace {

int scaled(int size, int scale) {
    // Rounds up, so a partly covered sample still counts. Scale 3 is full size and 0 an eighth: 17
    // becomes 9 at scale 2 and 3 at scale 0.
    return (size + (1 << (3 - scale)) - 1) >> (3 - scale);
}

void size_planes(Decoder* d, int bs) {
    for (int c = 0; c < d->nf; ++c) {
        // Each plane holds one MCU row, with the stride covering whole MCUs; the padding at the
        // right is decoded too but not written out. bs is the side of a block at the current
        // scale.
        d->plane_stride[c] = d->mcus_x * d->comp[c].h * bs;
        d->plane[c].assign(size_t(d->plane_stride[c]) * size_t(d->comp[c].v * bs), 0);
    }
}

// Writes `count` lines of the buffered MCU row, from its line `first`, to rect lines from `at`.
void write_lines(QvjpegState* h, const JPEGRECT* rect, int at, int first, int count, int width) {
    Decoder* d = h->dec.get();
    const bool raw = h->flags & JPEG_RAW;
    for (int i = 0; i < count; ++i) {
        const int ly = first + i;
        uint8_t* out = rect->first_line + int64_t(at + i) * rect->stride;
        const uint8_t* line[4];
        int sx[4];
        for (int c = 0; c < d->nf; ++c) {
            const Component& comp = d->comp[c];
            const int cy = comp.v < d->vmax ? ly >> 1 : ly;
            line[c] = d->plane[c].data() + size_t(cy) * size_t(d->plane_stride[c]);
            sx[c] = comp.h < d->hmax ? 1 : 0;
        }
        if (raw) {
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < d->nf; ++c) *out++ = line[c][x >> sx[c]];
        } else if (d->nf >= 3) {
            // A fourth component is decoded but takes no part in the colour output; raw output is
            // the way to get it.
            colour_line(line[0], line[1], line[2], out, width, sx[1], sx[2]);
        } else {
            std::memcpy(out, line[0], size_t(width));
        }
    }
}

// Lossless lines straight into the rectangle: Nf samples per pixel, 8 or 16 bits.
int lossless_to_rect(QvjpegState* h, JPEGRECT* rect, int rows) {
    Decoder* d = h->dec.get();
    // ss selects the predictor and al is the point transform. al must be below the precision, or
    // the shift for the very first prediction would be negative.
    if (d->ss < 1 || d->ss > 7 || d->al >= d->precision) return 0;
    const int nf = d->nf, width = d->width, pt = d->al;
    const bool wide = d->precision > 8;
    const uint32_t mask = wide ? 0xFFFF : 0xFF;
    const int out_w = std::min(rect->width, width);
    if ((rect->bits_per_pixel != nf * (wide ? 16 : 8)) || out_w <= 0) return 0;
    // The line above lives in the decoder, so a later call can go on where this one stopped.
    if (d->prev_line.size() != size_t(nf) * size_t(width)) d->prev_line.assign(size_t(nf) * size_t(width), 0);
    std::vector<uint16_t> cur(size_t(nf) * size_t(width));
    int delivered = 0;
    // With an unknown height, the loop runs until the end of the image is flagged.
    while (delivered < rows && (d->height == 0 || d->line_count < d->height) && !d->eoi) {
        const bool first_line = d->line_count == 0;
        for (int x = 0; x < width; ++x)
            for (int i = 0; i < nf; ++i) {
                const int ci = d->scan_comp[i];
                const int s = decode_symbol(d, d->dc[d->comp[ci].dc_table]);
                if (s < 0 || s > 15) return 0;  // category 16 is refused with the coding errors
                const int diff = get_value(d, s);
                // Symbols arrive in scan order, but samples are stored in frame order, hence ci
                // and not i.
                const size_t at = size_t(x) * size_t(nf) + size_t(ci);
                int pred;
                const int ra = x > 0 ? cur[at - size_t(nf)] : 0, rb = d->prev_line[at],
                          rc = x > 0 ? d->prev_line[at - size_t(nf)] : 0;
                // The first line has nothing above it and predicts from the left, starting at
                // mid-range: 1 << 7 = 128 for 8 bits and pt 0. Later lines begin from the sample
                // above, and ss applies from the second pixel on.
                if (first_line)
                    pred = x == 0 ? 1 << (d->precision - pt - 1) : ra;
                else if (x == 0)
                    pred = rb;
                else {
                    switch (d->ss) {
                        case 1:
                            pred = ra;
                            break;
                        case 2:
                            pred = rb;
                            break;
                        case 3:
                            pred = rc;
                            break;
                        case 4:
                            pred = ra + rb - rc;
                            break;
                        case 5:
                            pred = ra + ((rb - rc) >> 1);
                            break;
                        case 6:
                            pred = rb + ((ra - rc) >> 1);
                            break;
                        default:
                            pred = (ra + rb) >> 1;
                            break;
                    }
                }
                // Sums wrap at the sample size: 250 + 10 gives 4 with 8 bits.
                cur[at] = uint16_t(uint32_t(pred + diff) & mask);
            }
        // Tested before the line is written. The 0 makes decode_to_rect mark the decoder as
        // failed, even if this call had already written earlier lines.
        if (read_past_data(d)) return 0;
        uint8_t* out = rect->first_line + int64_t(delivered) * rect->stride;
        // Lines are decoded at full width, as the prediction needs them; just the part that fits
        // the rectangle is copied.
        for (int k = 0; k < out_w * nf; ++k) {
            if (wide)
                std::memcpy(out + 2 * k, &cur[size_t(k)], 2);
            else
                out[k] = uint8_t(cur[size_t(k)]);
        }
        // The finished line becomes the line above, and cur takes over the old buffer, which the
        // next line overwrites completely.
        d->prev_line.swap(cur);
        ++d->line_count;
        ++delivered;
        // Fewer than eight bits left, not counting the padding, means that no whole byte stands
        // before the DNL marker, so this line was the last.
        if (d->height == 0 && d->br.marker == kDNL && d->br.bits - d->br.pad < 8) {
            take_marker(d);
            if (!finish_sequential(d, kDNL)) return 0;
        } else if (d->height && d->line_count == d->height) {
            take_marker(d);
            d->eoi = true;
        }
    }
    return delivered;
}

bool progressive_pass(QvjpegState* h) {
    Decoder* d = h->dec.get();
    while (d->scan_open) {
        if (!decode_scan(d) || !next_scan(h)) return false;
        // Bit 0 of the mode asks for one scan per pass, so that each picture delivered is a
        // refinement; without it, all remaining scans are read first.
        if (d->progressive_mode & 1) break;
    }
    return true;
}

}  // namespace

void rewind(Decoder* d) {
    // Goes back to the position saved by parse_headers, so the tables and dequantisation values
    // stay in use and no header is parsed again.
    d->src.seek(d->first_scan_data);
    d->br.reset();
    for (auto& c : d->comp) c.pred = 0;
    d->eobrun = 0;
    d->mcus_left_in_interval = d->restart_interval;
    d->line_count = 0;
    d->mcu_row = 0;
    d->rows_buffered = 0;
    d->eoi = false;
}

void reset_partial(Decoder* d, const uint8_t* data, uint32_t length) {
    // Swaps the source but leaves line_count and mcu_row alone, so output goes on at the current
    // row. Predictions restart at 0, so the new data has to begin where the coded predictions do
    // too.
    d->src.open_memory(data, length);
    d->br.reset();
    for (auto& c : d->comp) c.pred = 0;
}

int decode_to_rect(QvjpegState* h, JPEGRECT* rect, int rows, int scale) {
    Decoder* d = h->dec.get();
    if (!d || d->failed || !rect || !rect->first_line || rect->width <= 0 || rows <= 0) return 0;
    if (rect->height > 0) rows = std::min(rows, int(rect->height));
    const bool raw = h->flags & JPEG_RAW;
    if (raw && rect->bits_per_pixel != d->nf * 8 && !d->lossless) return 0;
    if (d->lossless) {
        if (scale != 3) return 0;
        const int n = lossless_to_rect(h, rect, rows);
        // No lines at the end of the image is a normal finish; otherwise the failure sticks and
        // later calls return 0 at once.
        if (n == 0 && !d->eoi) d->failed = true;
        return n;
    }
    if (d->progressive) {
        scale = 3;
        // After the last line the counters start over, so another call delivers the picture again,
        // with whatever scans the next pass adds.
        if (d->line_count >= d->height) {
            d->line_count = 0;
            d->mcu_row = 0;
            d->rows_buffered = 0;
        }
        // Scans are read just at the top of a picture. A call that continues part way uses the
        // coefficients already held, so one picture does not mix two passes.
        if (d->line_count == 0 && d->rows_buffered == 0 && d->mcu_row == 0 && !progressive_pass(h)) {
            d->failed = true;
            return 0;
        }
    }
    const int bs = 8 >> (3 - scale);
    // The planes are sized for one scale, so lines buffered at another scale are dropped.
    if (d->last_scale != scale) {
        size_planes(d, bs);
        d->rows_buffered = 0;
        d->last_scale = scale;
    }
    // The product comes before the shift: vmax 2 at scale 1 gives 16 >> 2 = 4 lines.
    const int mcu_h = 8 * d->vmax >> (3 - scale);
    const int out_w = std::min(int(rect->width), scaled(d->width, scale));
    int delivered = 0;
    while (delivered < rows) {
        if (d->rows_buffered == 0) {
            if (d->height != 0 && d->mcu_row >= d->mcus_y) break;
            if (d->progressive) {
                reconstruct_mcu_row(d);
            } else {
                if (d->eoi) break;
                // Without a height nothing else bounds the rows, so the cap is tested before each
                // one, counted at full size whatever the scale.
                if (d->height == 0 &&
                    uint64_t(d->mcu_row + 1) * uint64_t(8 * d->vmax) * uint64_t(d->width) > pixel_cap()) {
                    d->failed = true;
                    return 0;
                }
                if (!decode_mcu_row(d, scale)) {
                    d->failed = true;
                    return 0;
                }
            }
            d->row_first_line = d->mcu_row * mcu_h;
            ++d->mcu_row;
            // Worked out after decoding, because the height may become known during that call.
            // With height 20 and 16-line rows at full size, the second row starts at 16 and has
            // min(16, 4) = 4 lines; a height that ends before this row gives 0.
            const int image_lines = d->height ? scaled(d->height, scale) : d->row_first_line + mcu_h;
            d->rows_buffered = d->row_lines = std::max(0, std::min(mcu_h, image_lines - d->row_first_line));
            if (d->rows_buffered == 0) break;
        }
        const int first = d->row_lines - d->rows_buffered;
        const int n = std::min(d->rows_buffered, rows - delivered);
        write_lines(h, rect, delivered, first, n, out_w);
        d->rows_buffered -= n;
        delivered += n;
        d->line_count += n;
    }
    return delivered;
}

}  // namespace qvjpeg
