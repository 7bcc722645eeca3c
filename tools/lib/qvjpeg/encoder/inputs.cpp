// The encoder's image inputs: rectangles of pixels (grey, blue-green-red converted to YCbCr,
// raw components, four components), planar 4:2:0 YUV and YVU, device-independent bitmaps (every
// bit depth, RLE8 and RLE4 expanded with runs clipped to the bitmap) and TWAIN RGB rows. Each
// turns the caller's lines into level-shifted sample lines for the block coder.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/dib/dib.h"
#include "platform/endian/endian.h"
#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

namespace {

namespace dib = platform::dib;

// RGB to level-shifted YCbCr: Y = (1225 R + 2404 G + 467 B - 522240) >> 12 and the like
// (12-bit fractions; -522240 is -128 x 4096 + 2048).

Encoder* usable(HJPEG h) {
    if (!h || !h->enc) return nullptr;
    Encoder* e = h->enc.get();
    return e->codable && !e->sink.failed ? e : nullptr;
}

// Pixel layouts of the lines an input hands to `take`.
enum class Layout { kGrey, kBgr, kRaw };

// Converts one line of `width` source pixels (repeating the last pixel up to the encoder's
// width) and passes it to the encoder.
bool take(Encoder* e, Layout layout, const uint8_t* src, int width) {
    int16_t* plane[4];
    if (!encoder_line(e, plane)) return false;
    const int nf = e->nf;
    const int n = std::min(width, e->width);
    if (layout == Layout::kBgr && nf == 3) {
        int16_t *yl = plane[0], *cbl = plane[1], *crl = plane[2];
        for (int x = 0; x < n; ++x) {
            const int b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
            yl[x] = int16_t((1225 * r + 2404 * g + 467 * b - 522240) >> 12);
            cbl[x] = int16_t((2048 * b - 1357 * g - 691 * r + 2048) >> 12);
            crl[x] = int16_t((2048 * r - 1715 * g - 333 * b + 2048) >> 12);
        }
    } else if (layout == Layout::kBgr) {
        for (int x = 0; x < n; ++x) plane[0][x] = int16_t(src[3 * x + 1] - 128);
    } else {
        const int bpp = layout == Layout::kGrey ? 1 : nf;
        for (int c = 0; c < nf; ++c)
            for (int x = 0; x < n; ++x) plane[c][x] = int16_t(src[x * bpp + (bpp == 1 ? 0 : c)] - 128);
    }
    return encoder_commit_line(e, n);
}

// Lines in a top-down buffer of Nf bytes per pixel (grey, or blue-green-red for colour).
int encode_lines(Encoder* e, const uint8_t* first, int64_t stride, int width, int rows, Layout layout) {
    int done = 0;
    for (; done < rows; ++done)
        if (!take(e, layout, first + int64_t(done) * stride, width)) break;
    return done;
}

// ---- bitmaps ------------------------------------------------------------------------------

// Expands RLE8 (`four` false) or RLE4 data into palette indexes, bottom line first, `width` per
// line; runs, literal runs and moves that would pass the line or the bitmap are clipped.
void expand_rle(const uint8_t* p, size_t n, bool four, int width, int height, std::vector<uint8_t>* idx) {
    idx->assign(size_t(width) * size_t(height), 0);
    size_t i = 0;
    int x = 0, y = 0;
    auto put = [&](uint8_t v) {
        if (x < width && y < height) (*idx)[size_t(y) * size_t(width) + size_t(x)] = v;
        ++x;
    };
    while (i + 1 < n && y < height) {
        const int count = p[i], value = p[i + 1];
        i += 2;
        if (count > 0) {
            const int run = std::min(count, std::max(0, width - x));
            for (int k = 0; k < run; ++k) put(uint8_t(four ? (k & 1 ? value & 15 : value >> 4) : value));
            x += count - run;
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= n) break;
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else {
            const size_t bytes = four ? size_t((value + 1) / 2) : size_t(value);
            if (bytes > n - i) break;
            for (int k = 0; k < value; ++k) {
                const uint8_t b = p[i + size_t(four ? k / 2 : k)];
                put(uint8_t(four ? (k & 1 ? b & 15 : b >> 4) : b));
            }
            i += (bytes + 1) & ~size_t(1);
        }
    }
}

// A bitmap's lines converted to top-down grey or blue-green-red, then encoded. `bits_len` is
// the number of bytes known to follow `bits` (for RLE data; max when unknown).
int encode_dib(Encoder* e, int rows, const uint8_t* bits, size_t bits_len, const uint8_t* info) {
    if (!bits || !info || rows <= 0) return 0;
    dib::InfoHeader hd;
    const uint32_t header_size = platform::endian::load_le32(info);
    if (header_size < dib::kInfoHeaderSize || header_size > 1024) return 0;  // core headers refused
    if (!dib::read_info_header(info, header_size, &hd)) return 0;
    if (hd.width != e->width) return 0;
    const bool top_down = hd.height < 0;
    const int64_t dib_lines = top_down ? -int64_t(hd.height) : hd.height;
    if (dib_lines > 0) rows = int(std::min<int64_t>(rows, dib_lines));
    const int width = hd.width;
    const int bpp = hd.bit_count;
    const size_t stride = dib::stride(width, bpp);
    if (stride == 0) return 0;
    const bool rle =
        (bpp == 8 && hd.compression == dib::kBiRle8) || (bpp == 4 && hd.compression == dib::kBiRle4);
    if ((bpp == 8 || bpp == 4 || bpp == 1) && hd.compression != dib::kBiRgb && !rle) return 0;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
    if (!rle && bits_len / stride < size_t(rows)) return 0;  // fewer bits than the lines need
    if (e->nf == 4) return 0;                                // four components cannot take a converted bitmap
    const uint8_t* colors = info + header_size;  // bit-field masks sit at offset 40 of every header
    const size_t color_bytes = dib::color_table_bytes(hd, header_size);
    // A 3-component encoder takes 24-bit lines as they are.
    auto src_line = [&](int i) {  // top-down line i of the source bits
        const int64_t at = top_down ? i : rows - 1 - i;
        return bits + at * int64_t(stride);
    };
    if (e->nf == 3 && bpp == 24) {
        const uint8_t* first = src_line(0);
        return encode_lines(e, first, top_down ? int64_t(stride) : -int64_t(stride), width, rows,
                            Layout::kBgr);
    }
    const int out_bpp = e->nf;  // 1 grey, 3 blue-green-red
    const Layout layout = e->nf == 1 ? Layout::kGrey : Layout::kBgr;
    std::vector<uint8_t> out(size_t(width) * size_t(out_bpp));
    std::vector<uint8_t> rle_idx;
    if (rle) {
        if (top_down) return 0;
        expand_rle(bits, hd.size_image ? std::min<size_t>(bits_len, hd.size_image) : bits_len, bpp == 4,
                   width, rows, &rle_idx);
    }
    const size_t palette_entries = color_bytes / 4;
    const bool is565 =
        hd.compression != dib::kBiRgb && bpp == 16 && (platform::endian::load_le32(info + 40) & 0x8000);
    for (int i = 0; i < rows; ++i) {
        const uint8_t* s = src_line(i);
        for (int x = 0; x < width; ++x) {
            uint8_t b = 0, g = 0, r = 0;
            if (bpp <= 8) {
                int index;
                if (rle)
                    index = rle_idx[size_t(rows - 1 - i) * size_t(width) + size_t(x)];
                else if (bpp == 8)
                    index = s[x];
                else if (bpp == 4)
                    index = x & 1 ? s[x / 2] & 15 : s[x / 2] >> 4;
                else
                    index = (s[x / 8] >> (7 - (x & 7))) & 1;
                if (size_t(index) < palette_entries) {
                    b = colors[4 * index];
                    g = colors[4 * index + 1];
                    r = colors[4 * index + 2];
                }
            } else if (bpp == 16) {
                const int v = platform::endian::load_le16(s + 2 * x);
                b = uint8_t(v << 3);
                g = uint8_t(is565 ? (v >> 3) & 0xFC : (v >> 2) & 0xF8);
                r = uint8_t(is565 ? (v >> 8) & 0xF8 : (v >> 7) & 0xF8);
            } else {
                const int step = bpp / 8;
                b = s[step * x];
                g = s[step * x + 1];
                r = s[step * x + 2];
            }
            if (out_bpp == 1) {
                out[size_t(x)] = g;
            } else {
                out[3 * size_t(x)] = b;
                out[3 * size_t(x) + 1] = g;
                out[3 * size_t(x) + 2] = r;
            }
        }
        if (!take(e, layout, out.data(), width)) return i;
    }
    return rows;
}

}  // namespace

}  // namespace qvjpeg

using namespace qvjpeg;

extern "C" {

int32_t jpegEncodeFromRect(HJPEG h, const JPEGRECT* rect, uint32_t rows) {
    Encoder* e = usable(h);
    if (!e || !rect || !rect->first_line || rect->width <= 0) return 0;
    const Layout layout = (e->nf == 3 && !(h->flags & JPEG_RAW)) ? Layout::kBgr : Layout::kRaw;
    return encode_lines(e, rect->first_line, rect->stride, rect->width, int(rows & 0xFFFF), layout);
}

int32_t jpegEncodeFromWinDIBits(HJPEG h, uint32_t rows, const void* bits, const void* bitmap_info) {
    Encoder* e = usable(h);
    if (!e) return 0;
    return encode_dib(e, int(rows & 0xFFFF), static_cast<const uint8_t*>(bits),
                      std::numeric_limits<size_t>::max(), static_cast<const uint8_t*>(bitmap_info));
}

int32_t jpegEncodeFromWinDIB(HJPEG h, DibGlobal packed_dib) {
    Encoder* e = usable(h);
    if (!e || !packed_dib) return 0;
    const uint8_t* p = platform::dib::global_lock(packed_dib);
    int32_t result = 0;
    platform::dib::PackedView v;
    if (p && platform::dib::packed_view(p, platform::dib::global_size(packed_dib), &v) &&
        v.header_size >= platform::dib::kInfoHeaderSize && v.header.width == e->width &&
        (v.header.height < 0 ? -int64_t(v.header.height) : v.header.height) == e->height && e->height > 0) {
        result = encode_dib(e, e->height, v.bits, v.bits_bytes, v.info);
    }
    if (p) platform::dib::global_unlock(packed_dib);
    return result;
}

int32_t jpegEncodeFromWinTWAIN(HJPEG h, const uint8_t* rgb_rows, int32_t width, uint32_t rows) {
    Encoder* e = usable(h);
    if (!e || e->nf != 3 || !rgb_rows || width <= 0) return 0;
    const int n = int(rows & 0xFFFF);
    const size_t line_len = (size_t(width) * 3 + 1) & ~size_t(1);
    std::vector<uint8_t> bgr(size_t(width) * 3);
    for (int y = 0; y < n; ++y) {
        const uint8_t* s = rgb_rows + size_t(y) * line_len;
        for (int x = 0; x < width; ++x) {
            bgr[3 * size_t(x)] = s[3 * x + 2];
            bgr[3 * size_t(x) + 1] = s[3 * x + 1];
            bgr[3 * size_t(x) + 2] = s[3 * x];
        }
        if (!take(e, Layout::kBgr, bgr.data(), width)) return y;
    }
    return n;
}

namespace {

int32_t encode_planar(HJPEG h, const uint8_t* planes, int32_t width, uint32_t rows, bool u_first) {
    Encoder* e = usable(h);
    const int n = int(rows & 0xFFFF);
    if (!e || !planes || e->nf != 3 || width < 2 || n < 2) return 0;
    if (e->comp[0].h != 2 || e->comp[0].v != 2 || e->comp[1].h != 1 || e->comp[1].v != 1 ||
        e->comp[2].h != 1 || e->comp[2].v != 1)
        return 0;
    const size_t cw = size_t(width) / 2, ch = size_t(n) / 2;
    const uint8_t* y_plane = planes;
    const uint8_t* first = planes + size_t(width) * size_t(n);
    const uint8_t* second = first + cw * ch;
    const uint8_t* u = u_first ? first : second;
    const uint8_t* v = u_first ? second : first;
    std::vector<uint8_t> raw(size_t(width) * 3);
    for (int y = 0; y < n; ++y) {
        const size_t cy = std::min(size_t(y) / 2, ch - 1);
        for (int x = 0; x < width; ++x) {
            const size_t cx = std::min(size_t(x) / 2, cw - 1);
            raw[3 * size_t(x)] = y_plane[size_t(y) * size_t(width) + size_t(x)];
            raw[3 * size_t(x) + 1] = u[cy * cw + cx];
            raw[3 * size_t(x) + 2] = v[cy * cw + cx];
        }
        if (!take(e, Layout::kRaw, raw.data(), width)) return y;
    }
    return n;
}

}  // namespace

int32_t jpegEncodeFromYUV411(HJPEG h, const uint8_t* planes, int32_t width, uint32_t rows) {
    return encode_planar(h, planes, width, rows, true);
}

int32_t jpegEncodeFromYVU411(HJPEG h, const uint8_t* planes, int32_t width, uint32_t rows) {
    return encode_planar(h, planes, width, rows, false);
}

}  // extern "C"
