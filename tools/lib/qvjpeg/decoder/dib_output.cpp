// The Windows-format outputs over the rectangle output: device bitmaps filled through the
// SetDIBits stand-in, packed DIBs in global blocks, and lines written into a caller's DIB bits
// with conversion to 8 (grey copy or ordered dither of YCbCr), 16 (5-6-5 or 5-5-5), 24 or 32 bits.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dib/dib.h"
#include "platform/endian/endian.h"
#include "tools/lib/qvjpeg/decoder/colour.h"
#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

namespace {

namespace dib = platform::dib;
using platform::endian::load_le32;
using platform::endian::store_le16;

// SetDIBits takes at most this many bytes of lines at a time.
constexpr size_t kSetBitsChunk = size_t(2) << 20;

// ---- the 8-bit dither palette and tables --------------------------------------------------

// Palette entry i is the colour of Y level i div 25, Cb level (i div 5) mod 5 and Cr level
// i mod 5. The tables give, per position of the 4 x 4 ordered-dither matrix, a sample's
// contribution to the index; the brightest samples reach index 224, so the palette is written
// with all 256 entries, levels past the last clamped to 255.
struct Dither {
    uint8_t y[4][4][256], cb[4][4][256], cr[4][4][256];
    dib::RgbQuad palette[256];

    Dither() {
        static constexpr int kMatrix[4][4] = {{1, 13, 4, 16}, {9, 5, 12, 8}, {3, 15, 2, 14}, {11, 7, 10, 6}};
        // Thresholds first, first + step, ... passed by v, times the weight.
        const auto passed = [](int v, int first, int step, int weight) {
            return v < first ? 0 : ((v - first) / step + 1) * weight;
        };
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int m = kMatrix[r][c];
                for (int v = 0; v < 256; ++v) {
                    y[r][c][v] = uint8_t(passed(v, 3 * m, 36, 25));
                    cb[r][c][v] = uint8_t(passed(v, 4 * m, 64, 5));
                    cr[r][c][v] = uint8_t(passed(v, 4 * m, 64, 1));
                }
            }
        for (int i = 0; i < 256; ++i) {
            const uint8_t yy = uint8_t(std::min(255, (i / 25) * 32 + 16));
            const uint8_t b = uint8_t(std::min(255, ((i / 5) % 5) * 51 + 25));
            const uint8_t r = uint8_t(std::min(255, (i % 5) * 51 + 25));
            uint8_t bgr[3];
            colour_line_scalar(&yy, &b, &r, bgr, 1, 0, 0);
            palette[i] = {bgr[0], bgr[1], bgr[2], 0};
        }
    }
};

const Dither& dither() {
    static const Dither d;
    return d;
}

// ---- shared steps -------------------------------------------------------------------------

int32_t pels_per_meter(int units, int density) {
    if (units == 1) return int32_t((int64_t(density) * 10000 + 127) / 254);
    if (units == 2) return int32_t(density) * 100;
    return 0;
}

// The image at a scale (progressive frames have their full size only).
struct Geometry {
    int scale = 3;
    int width = 0, height = 0;
    int done = 0;        // lines of this image already delivered
    bool first = false;  // this call starts the image (a new DIB or bitmap)
};

// Where the image stands for an output call at `scale`: a call at another scale than the last
// one starts the image again from the top (the rectangle output rewinds).
bool geometry(QvjpegState* h, int scale, Geometry* g) {
    Decoder* d = h->dec.get();
    if (d->failed || (d->nf != 1 && d->nf != 3) || scale < 0 || scale > 3) return false;
    g->scale = d->progressive ? 3 : scale;
    int32_t w = 0, ht = 0;
    jpegDecodeGetImageSize(h, &w, &ht, g->scale);
    if (w <= 0 || ht <= 0) return false;
    g->width = w;
    g->height = ht;
    const bool rewinds = d->last_scale != -1 && d->last_scale != g->scale;
    g->done = rewinds ? 0 : d->line_count;
    if (d->progressive && g->done >= ht) g->done = 0;  // the next pass starts at the top
    g->first = g->done == 0;
    return true;
}

template <typename T>
bool sized(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

dib::InfoHeader image_header(const Decoder* d, int width, int height) {
    dib::InfoHeader hd;
    hd.width = width;
    hd.height = height;
    hd.bit_count = uint16_t(d->nf * 8);
    hd.x_pels_per_meter = pels_per_meter(d->units, d->x_density);
    hd.y_pels_per_meter = pels_per_meter(d->units, d->y_density);
    return hd;
}

// ---- DIB bits -----------------------------------------------------------------------------

// Converts `n` decoded top-down lines (`nf` bytes a pixel: grey, blue-green-red, or Y, Cb, Cr
// for the dither) into the DIB, its line `rows - 1 - i` from `bits` taking line i.
void convert_lines(const uint8_t* tmp, int n, int rows, int width, int nf, uint8_t* bits, size_t stride,
                   const dib::InfoHeader& hd, bool is565) {
    const int out_w = std::min(width, hd.width);
    const Dither* dt = hd.bit_count == 8 && nf == 3 ? &dither() : nullptr;
    for (int i = 0; i < n; ++i) {
        const uint8_t* s = tmp + size_t(i) * size_t(width) * size_t(nf);
        uint8_t* o = bits + size_t(rows - 1 - i) * stride;
        // The dither row counts the lines still to convert, bottom line first.
        const int dr = (i + 1) % 4;
        for (int x = 0; x < out_w; ++x) {
            const uint8_t* p = s + size_t(x) * size_t(nf);
            const uint8_t b = p[0], g = nf == 3 ? p[1] : p[0], r = nf == 3 ? p[2] : p[0];
            switch (hd.bit_count) {
                case 8:
                    o[x] = dt ? uint8_t(dt->y[dr][x & 3][p[0]] + dt->cb[dr][x & 3][p[1]] +
                                        dt->cr[dr][x & 3][p[2]])
                              : p[0];
                    break;
                case 16:
                    store_le16(o + 2 * x, is565 ? uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                                : uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3));
                    break;
                case 24:
                    o[3 * x] = b;
                    o[3 * x + 1] = g;
                    o[3 * x + 2] = r;
                    break;
                default:  // 32: the fourth byte stays as it was
                    o[4 * x] = b;
                    o[4 * x + 1] = g;
                    o[4 * x + 2] = r;
                    break;
            }
        }
    }
}

// Fills a header (and the palette of an 8-bit one) for the image at the scale.
void fill_header(QvjpegState* h, uint8_t* info, const Geometry& g) {
    const Decoder* d = h->dec.get();
    dib::InfoHeader hd = image_header(d, g.width, g.height);
    hd.bit_count = platform::endian::load_le16(info + 14);
    dib::write_info_header(hd, info);
    if (hd.bit_count != 8) return;
    if (d->nf == 1) {
        dib::write_grey_palette(info + dib::kInfoHeaderSize);
    } else {
        for (int i = 0; i < 256; ++i)
            dib::write_quad(dither().palette[i], info + dib::kInfoHeaderSize + 4 * i);
    }
}

int32_t write_bits(QvjpegState* h, int rows, uint8_t* bits, const uint8_t* info, const Geometry& g) {
    const Decoder* d = h->dec.get();
    dib::InfoHeader hd;
    if (!dib::read_info_header(info, load_le32(info), &hd) || hd.width <= 0 || hd.height <= 0) return 0;
    const int bpp = hd.bit_count, nf = d->nf;
    const bool rgb = hd.compression == dib::kBiRgb;
    if (!((bpp == 8 && rgb) || bpp == 16 || (bpp == 24 && rgb) ||
          (bpp == 32 && (rgb || hd.compression == dib::kBiBitfields))))
        return 0;
    const size_t stride = dib::stride(hd.width, bpp);
    rows = std::min(rows, int(hd.height));
    if ((nf == 1 && bpp == 8) || (nf == 3 && bpp == 24)) {
        if (hd.width >= g.width) {
            JPEGRECT r{hd.width, rows, -int32_t(stride), nf * 8, {0, 0}, bits + size_t(rows - 1) * stride, 0};
            return jpegDecodeScaleOutputToRect(h, &r, uint32_t(rows), g.scale);
        }
    }
    std::vector<uint8_t> tmp;
    if (!sized(tmp, size_t(rows) * size_t(g.width) * size_t(nf))) return 0;
    JPEGRECT r{g.width, rows, g.width * nf, nf * 8, {0, 0}, tmp.data(), 0};
    // Colour for an 8-bit target is dithered from the components themselves: raw mode for this
    // call only, whatever its outcome.
    struct FlagsKept {
        QvjpegState* h;
        uint32_t flags;
        ~FlagsKept() { h->flags = flags; }
    } kept{h, h->flags};
    if (nf == 3 && bpp == 8) h->flags |= JPEG_RAW;
    const int n = jpegDecodeScaleOutputToRect(h, &r, uint32_t(rows), g.scale);
    if (n <= 0) return 0;
    const bool is565 = bpp == 16 && !rgb && (load_le32(info + 40) & 0x8000);
    convert_lines(tmp.data(), n, rows, g.width, nf, bits, stride, hd, is565);
    return n;
}

// ---- packed DIBs --------------------------------------------------------------------------

DibGlobal new_dib(const Decoder* d, int width, int lines) {
    std::vector<dib::RgbQuad> grey;
    if (d->nf == 1) {
        grey.resize(256);
        for (int i = 0; i < 256; ++i) grey[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    return dib::packed_alloc(image_header(d, width, lines), grey.empty() ? nullptr : grey.data(),
                             grey.size());
}

DibGlobal dib_output(HJPEG h, DibGlobal given, uint32_t rows, int32_t scale, int32_t mode) {
    Geometry g;
    if (!h || !h->dec || !geometry(h, scale, &g)) return JPEG_DIB_FAILED;
    const Decoder* d = h->dec.get();
    // Lines past the image end are dropped.
    const int n = std::min(int(rows & 0xFFFF), g.height - g.done);
    if (n <= 0) return JPEG_DIB_FAILED;
    const bool make = mode == 1 || g.first;
    DibGlobal out = make ? new_dib(d, g.width, mode == 1 ? n : g.height) : given;
    if (!out || out == JPEG_DIB_FAILED) return JPEG_DIB_FAILED;
    uint8_t* p = dib::global_lock(out);
    dib::PackedView v;
    bool ok = p && dib::packed_view(p, dib::global_size(out), &v) && v.header_size >= dib::kInfoHeaderSize;
    const size_t stride = ok ? dib::stride(v.header.width, v.header.bit_count) : 0;
    // A DIB handed back must hold the whole image and the bits its header states.
    ok = ok && stride > 0 && v.header.height > 0 && v.bits_bytes / stride >= size_t(v.header.height) &&
         (mode == 1 || (v.header.width >= g.width && v.header.height >= g.height));
    if (ok) {
        // This call's lines go above those already written.
        const int up = mode == 1 ? 0 : v.header.height - n - g.done;
        uint8_t* bits = const_cast<uint8_t*>(v.bits) + size_t(up) * stride;
        try {
            ok = write_bits(h, n, bits, v.info, g) == n;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (p) dib::global_unlock(out);
    if (ok) return out;
    if (make) dib::global_free(out);
    return JPEG_DIB_FAILED;
}

// ---- device bitmaps -----------------------------------------------------------------------

DibBitmap bitmap_output(HJPEG h, DibDc dc, DibBitmap given, uint32_t rows, int32_t scale) {
    Geometry g;
    if (!h || !h->dec || !geometry(h, scale, &g)) return JPEG_BITMAP_FAILED;
    Decoder* d = h->dec.get();
    const int n = std::min(int(rows & 0xFFFF), g.height - g.done);
    if (n <= 0) return JPEG_BITMAP_FAILED;
    // The BITMAPINFO of the image: 8 bits with a grey palette, or 24 bits.
    const dib::InfoHeader hd = [&] {
        dib::InfoHeader x;
        x.width = g.width;
        x.height = g.height;
        x.bit_count = uint16_t(d->nf * 8);
        return x;
    }();
    if (g.first || d->bitmap_info.empty()) {
        if (!sized(d->bitmap_info, dib::kInfoHeaderSize + (d->nf == 1 ? 1024 : 0))) return JPEG_BITMAP_FAILED;
        dib::write_info_header(hd, d->bitmap_info.data());
        if (d->nf == 1) dib::write_grey_palette(d->bitmap_info.data() + dib::kInfoHeaderSize);
    }
    DibBitmap bm = g.first ? dib::bitmap_create(dc, hd) : given;
    if (!bm || bm == JPEG_BITMAP_FAILED) return JPEG_BITMAP_FAILED;
    const size_t stride = dib::stride(g.width, d->nf * 8);
    std::vector<uint8_t> tmp;
    // A bitmap handed back must be the image's size.
    bool ok = dib::bitmap_width(bm) == g.width && dib::bitmap_height(bm) == g.height &&
              sized(tmp, size_t(n) * stride);
    if (ok) {
        JPEGRECT r{g.width, n, -int32_t(stride), d->nf * 8, {0, 0}, tmp.data() + size_t(n - 1) * stride, 0};
        try {
            ok = jpegDecodeScaleOutputToRect(h, &r, uint32_t(n), g.scale) == n;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    // Bottom-up lines from scan (height - n - done), in chunks of at most 2 MiB.
    const int per_chunk = int(std::max<size_t>(1, kSetBitsChunk / stride));
    for (int k = 0; ok && k < n; k += per_chunk) {
        const int count = std::min(per_chunk, n - k);
        ok = dib::bitmap_set_bits(dc, bm, uint32_t(g.height - n - g.done + k), uint32_t(count),
                                  tmp.data() + size_t(k) * stride, d->bitmap_info.data()) == count;
    }
    if (!ok) {
        if (g.first) dib::bitmap_delete(bm);
        return JPEG_BITMAP_FAILED;
    }
    if (g.done + n >= g.height) std::vector<uint8_t>().swap(d->bitmap_info);
    return bm;
}

}  // namespace

}  // namespace qvjpeg

using namespace qvjpeg;

extern "C" {

DibBitmap jpegDecodeToWinBitmap(HJPEG h, DibDc dc, DibBitmap bitmap, uint32_t rows) {
    return bitmap_output(h, dc, bitmap, rows, 3);
}

DibBitmap jpegDecodeScaleOutputToWinBitmap(HJPEG h, DibDc dc, DibBitmap bitmap, uint32_t rows,
                                           int32_t scale) {
    return bitmap_output(h, dc, bitmap, rows, scale);
}

DibGlobal jpegDecodeToWinDIB(HJPEG h, DibGlobal dib, uint32_t rows, int32_t mode) {
    return dib_output(h, dib, rows, 3, mode);
}

DibGlobal jpegDecodeScaleOutputToWinDIB(HJPEG h, DibGlobal dib, uint32_t rows, int32_t scale, int32_t mode) {
    return dib_output(h, dib, rows, scale, mode);
}

int32_t jpegDecodeScaleOutputToWinDIBits(HJPEG h, uint32_t rows, void* bits, void* bitmap_info,
                                         int32_t scale) {
    if (!h || !h->dec || !bitmap_info) return 0;
    Geometry g;
    if (!geometry(h, scale, &g)) return 0;
    auto* info = static_cast<uint8_t*>(bitmap_info);
    // Core headers (12 bytes) are refused, also for the header alone.
    if (load_le32(info) == dib::kCoreHeaderSize) return 0;
    if (!bits) {
        fill_header(h, info, g);
        return 0;
    }
    const int n = int(rows & 0xFFFF);
    if (n == 0 || load_le32(info) < dib::kInfoHeaderSize) return 0;
    try {
        return write_bits(h, n, static_cast<uint8_t*>(bits), info, g);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
