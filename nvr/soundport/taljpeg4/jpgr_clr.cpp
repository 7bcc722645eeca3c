// TalJPEG4 pixel output: sample replication of subsampled components (by reference, no
// copies), YCbCr to blue-green-red conversion through fixed tables, the pixel writers chosen
// per component layout, palette and bit-field set-up, and the error-diffusion converters to
// 8-bit cube indices and 16-bit RGB565.
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

namespace {

// ---- Fixed tables --------------------------------------------------------------------------

constexpr jpgRColourTables MakeColourTables() {
    // The factors are fixed point with 16 fraction bits: 1.772, 0.344, 0.714 and 1.402 times
    // 65536. Adding 32768 rounds to nearest. For a Cr of 255, x is 127 and the red offset is
    // 11701655 >> 16 = 178; a sample of 128 gives 0 in all four tables.
    jpgRColourTables t{};
    for (int i = 0; i < 256; ++i) {
        const int32_t x = i - 128;
        t.bOffset[i] = (116130 * x + 32768) >> 16;
        t.gPartCb[i] = (-22554 * x + 32768) >> 16;
        t.gPartCr[i] = (-46802 * x + 32768) >> 16;
        t.rOffset[i] = (91881 * x + 32768) >> 16;
    }
    return t;
}
constexpr jpgRColourTables kColourTables = MakeColourTables();

struct ClampTable {
    uint8_t v[1280];  // indices -512 to 767 at v[512 + i]
    constexpr ClampTable() : v() {
        // Entries for negative values are 0 and entries above 255 are 255. A luminance of 0 to 255
        // plus a table offset stays between -227 and 480, well inside the 1280 entries.
        for (int i = 0; i < 1280; ++i) v[i] = uint8_t(i < 512 ? 0 : (i > 767 ? 255 : i - 512));
    }
};
constexpr ClampTable kClampTable;

// Compares instead of using the table, so it takes values of any size, such as the dithering sums.
inline uint8_t Clamp255(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Palette entries 0-9 and 246-255: the 20 standard static colours of a 256-colour display,
// as (red, green, blue); 226-245 stay black.
constexpr uint8_t kStaticColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// Colour-cube level of a value 0 to 255.
inline int CubeLevel(int32_t v) {
    // Cuts 0 to 255 into six nearly equal ranges, while level n stands for the colour value 51 *
    // n. The difference left for dithering is therefore between -42 (213 as level 5) and 42 (42 as
    // level 0).
    return v < 43 ? 0 : v < 85 ? 1 : v < 128 ? 2 : v < 170 ? 3 : v < 213 ? 4 : 5;
}

// ---- Tiles -------------------------------------------------------------------------------

inline const int16_t* RefRow(const jpgRTileRef& r, int y) {
    // The shift repeats rows and the offset picks the part of the block that belongs to this tile.
    // With yShift 1 and yOffset 4, tile row 5 reads block row 2 + 4 = 6.
    return r.block + ((y >> r.yShift) + r.yOffset) * 8 + r.xOffset;
}

// Walks the tiles of an MCU that fall inside `lines` x `width`: fn(tile, first row, first
// column, rows, columns).
template <typename Fn>
inline void ForEachTile(const jpgRContext* ctx, const jpgROutput* out, int32_t width, Fn fn) {
    // Tiles on the right and bottom edges are cut to what is visible: with 12 lines the second
    // tile row gets 4 rows. The tile number must follow the same row-by-row order as in
    // UpsampleByReference.
    for (int ty = 0; ty < ctx->vmax && ty * 8 < out->lines; ++ty) {
        const int rows = out->lines - ty * 8 < 8 ? out->lines - ty * 8 : 8;
        for (int tx = 0; tx < ctx->hmax && tx * 8 < width; ++tx) {
            const int cols = width - tx * 8 < 8 ? width - tx * 8 : 8;
            fn(ty * ctx->hmax + tx, ty * 8, tx * 8, rows, cols);
        }
    }
}

// Writes one byte per pixel, so column is also a byte offset here. jpgRExpandGrey can later widen
// such rows to three bytes per pixel.
void WriteGrey(const jpgRContext* ctx, const jpgROutput* out, int32_t column, int32_t width) {
    ForEachTile(ctx, out, width, [&](int tile, int y0, int x0, int rows, int cols) {
        const jpgRTileRef& r = ctx->tileRefs[tile][0];
        for (int y = 0; y < rows; ++y) {
            const int16_t* s = RefRow(r, y);
            uint8_t* d = out->row0 + (y0 + y) * out->stride + column + x0;
            for (int x = 0; x < cols; ++x) d[x] = kJpgClamp[s[x >> r.xShift]];
        }
    });
}

// YCbCr with the chroma components sampled alike (shifts XS, YS against the tile); the
// luminance at full resolution. Whole tiles take each chroma sample's terms once for the
// pixels it covers.
template <int XS, int YS>
void WriteYcc(const jpgRContext* ctx, const jpgROutput* out, int32_t column, int32_t width) {
    // The luminance is read without shift or offset, and chroma samples index the colour tables
    // directly. This holds only for the layouts jpgRChooseOutput sends here, and needs chroma
    // samples already within 0 to 255.
    const jpgRColourTables& t = kColourTables;
    const uint8_t* clamp = kJpgClamp;
    const int64_t stride = out->stride;
    ForEachTile(ctx, out, width, [&](int tile, int y0, int x0, int rows, int cols) {
        const jpgRTileRef* refs = ctx->tileRefs[tile];
        uint8_t* d0 = out->row0 + y0 * stride + 3 * (column + x0);
        if (rows == 8 && cols == 8) {
            for (int cy = 0; cy < (8 >> YS); ++cy) {
                const int16_t* cb = refs[1].block + (cy + refs[1].yOffset) * 8 + refs[1].xOffset;
                const int16_t* cr = refs[2].block + (cy + refs[2].yOffset) * 8 + refs[2].xOffset;
                // Each chroma sample covers (1 << XS) by (1 << YS) pixels. With both at 1, cx = 3
                // and cy = 1 cover columns 6 and 7 of rows 2 and 3.
                for (int cx = 0; cx < (8 >> XS); ++cx) {
                    const int32_t b = cb[cx], r = cr[cx];
                    const int32_t bo = t.bOffset[b], go = t.gPartCb[b] + t.gPartCr[r], ro = t.rOffset[r];
                    for (int sy = 0; sy < (1 << YS); ++sy) {
                        const int16_t* ys = refs[0].block + ((cy << YS) + sy) * 8 + (cx << XS);
                        uint8_t* d = d0 + ((cy << YS) + sy) * stride + 3 * (cx << XS);
                        for (int sx = 0; sx < (1 << XS); ++sx) {
                            const int32_t l = ys[sx];
                            d[3 * sx] = clamp[l + bo];
                            d[3 * sx + 1] = clamp[l + go];
                            d[3 * sx + 2] = clamp[l + ro];
                        }
                    }
                }
            }
            return;
        }
        // A cut tile goes pixel by pixel, so nothing is written past the width or the last line,
        // at the cost of looking up the chroma terms again for each pixel.
        for (int y = 0; y < rows; ++y) {
            const int16_t* ys = refs[0].block + y * 8;
            const int16_t* cb = refs[1].block + ((y >> YS) + refs[1].yOffset) * 8 + refs[1].xOffset;
            const int16_t* cr = refs[2].block + ((y >> YS) + refs[2].yOffset) * 8 + refs[2].xOffset;
            uint8_t* d = d0 + y * stride;
            for (int x = 0; x < cols; ++x, d += 3) {
                const int32_t l = ys[x], b = cb[x >> XS], r = cr[x >> XS];
                d[0] = clamp[l + t.bOffset[b]];
                d[1] = clamp[l + t.gPartCb[b] + t.gPartCr[r]];
                d[2] = clamp[l + t.rOffset[r]];
            }
        }
    });
}

// YCbCr in any other layout.
void WriteYccAny(const jpgRContext* ctx, const jpgROutput* out, int32_t column, int32_t width) {
    const jpgRColourTables& t = kColourTables;
    ForEachTile(ctx, out, width, [&](int tile, int y0, int x0, int rows, int cols) {
        const jpgRTileRef* refs = ctx->tileRefs[tile];
        for (int y = 0; y < rows; ++y) {
            const int16_t *ys = RefRow(refs[0], y), *cb = RefRow(refs[1], y), *cr = RefRow(refs[2], y);
            uint8_t* d = out->row0 + (y0 + y) * out->stride + 3 * (column + x0);
            for (int x = 0; x < cols; ++x, d += 3) {
                // The samples are clamped before use, which keeps the chroma values within the 256
                // entries of the colour tables. Every component goes through its own shift, the
                // luminance too.
                const int32_t l = kJpgClamp[ys[x >> refs[0].xShift]];
                const int32_t b = kJpgClamp[cb[x >> refs[1].xShift]], r = kJpgClamp[cr[x >> refs[2].xShift]];
                d[0] = kJpgClamp[l + t.bOffset[b]];
                d[1] = kJpgClamp[l + t.gPartCb[b] + t.gPartCr[r]];
                d[2] = kJpgClamp[l + t.rOffset[r]];
            }
        }
    });
}

// Three components written as they stand: component 3, 2, 1 as blue, green, red.
void WriteRgb(const jpgRContext* ctx, const jpgROutput* out, int32_t column, int32_t width) {
    ForEachTile(ctx, out, width, [&](int tile, int y0, int x0, int rows, int cols) {
        const jpgRTileRef* refs = ctx->tileRefs[tile];
        for (int y = 0; y < rows; ++y) {
            // No colour conversion is done; only the order changes, since the output pixel starts
            // with blue.
            const int16_t *c1 = RefRow(refs[0], y), *c2 = RefRow(refs[1], y), *c3 = RefRow(refs[2], y);
            uint8_t* d = out->row0 + (y0 + y) * out->stride + 3 * (column + x0);
            for (int x = 0; x < cols; ++x, d += 3) {
                d[0] = kJpgClamp[c3[x >> refs[2].xShift]];
                d[1] = kJpgClamp[c2[x >> refs[1].xShift]];
                d[2] = kJpgClamp[c1[x >> refs[0].xShift]];
            }
        }
    });
}

// Tile references of the MCU layout: a component sampled below Hmax or Vmax covers its tiles
// with each sample repeated over 2 pixels (or 2 x 2). A lossless frame has no blocks.
void UpsampleByReference(jpgRContext* ctx) {
    if (!ctx->blocks) return;
    for (int ty = 0; ty < ctx->vmax; ++ty)
        for (int tx = 0; tx < ctx->hmax; ++tx)
            for (int c = 0; c < ctx->components; ++c) {
                const jpgRComponent& comp = ctx->comp[c];
                // For a 2 x 2 MCU with chroma sampled once, rh and rv are 2. Tile (1, 1) then uses
                // the one chroma block with shifts of 1 and offsets of 4, so it reads rows and
                // columns 4 to 7. A component at full sampling has ratio 1, a block per tile and
                // offsets of 0.
                const int rh = ctx->hmax / comp.h, rv = ctx->vmax / comp.v;
                const int block = ctx->blockIndex[c] + (ty / rv) * comp.h + tx / rh;
                jpgRTileRef& r = ctx->tileRefs[ty * ctx->hmax + tx][c];
                // The tile only points into ctx->blocks, so the references must be made again if
                // that memory moves.
                r.block = ctx->blocks + 64 * block;
                r.xShift = rh == 2 ? 1 : 0;
                r.yShift = rv == 2 ? 1 : 0;
                r.xOffset = (tx % rh) * 8 / rh;
                r.yOffset = (ty % rv) * 8 / rv;
            }
}

}  // namespace

const jpgRColourTables& kJpgColour = kColourTables;
// Points at the entry for 0, so negative values can be used as an index: kJpgClamp[-3] reads
// v[509], which is 0, and kJpgClamp[300] reads v[812], which is 255.
const uint8_t* const kJpgClamp = kClampTable.v + 512;

// Needs the component layout and the block memory to be set up first, because the tile references
// are built here at once. With a component count other than 1 or 3 writePixels stays null, so
// callers must test it.
void jpgRChooseOutput(jpgRContext* ctx) {
    ctx->upsample = UpsampleByReference;
    ctx->upsample(ctx);
    ctx->writePixels = nullptr;
    if (ctx->components == 1) {
        ctx->writePixels = WriteGrey;
    } else if (ctx->components == 3 && !(ctx->flags & kJpgFlagTransform)) {
        ctx->writePixels = WriteRgb;
    } else if (ctx->components == 3) {
        const jpgRComponent *y = &ctx->comp[0], *cb = &ctx->comp[1], *cr = &ctx->comp[2];
        const bool chromaAlike = cb->h == cr->h && cb->v == cr->v;
        const bool fullLuma = y->h == ctx->hmax && y->v == ctx->vmax;
        // Tested before the layout, so with vector set the SSE2 writer is used for every converted
        // three-component picture.
        if (ctx->vector) {
            ctx->writePixels = jpgRWriteYccSse2;
        } else if (!chromaAlike || !fullLuma) {
            ctx->writePixels = WriteYccAny;
        } else {
            // For hmax 2 and vmax 1 with chroma sampled 1 x 1, xs is 1 and ys is 0, which selects
            // WriteYcc<1, 0>.
            const int xs = ctx->hmax / cb->h == 2, ys = ctx->vmax / cb->v == 2;
            ctx->writePixels =
                xs ? (ys ? WriteYcc<1, 1> : WriteYcc<1, 0>) : (ys ? WriteYcc<0, 1> : WriteYcc<0, 0>);
        }
    }
}

// ---- Palette and bit fields ----------------------------------------------------------------

uint32_t jpgRSetPalette(jpgBitmapInfo* info, int components) {
    switch (info->header.bitCount) {
        case 8:
            // A grey picture needs no dithering to 8 bits: each entry is the grey of its own
            // index, so samples can serve as pixels.
            if (components == 1) {
                for (int i = 0; i < 256; ++i)
                    info->colors[i] = jpgRgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                return kJpgOk;
            }
            // All entries are cleared first, so those that neither the static colours nor the cube
            // fill are defined as black.
            for (int i = 0; i < 256; ++i) info->colors[i] = jpgRgbQuad{0, 0, 0, 0};
            for (int i = 0; i < 20; ++i) {
                const uint8_t* c = kStaticColours[i];
                // The second ten colours go to the top end: i = 10 lands on 246 and i = 19 on 255.
                info->colors[i < 10 ? i : 236 + i] = jpgRgbQuad{c[2], c[1], c[0], 0};
            }
            // The cube fills entries 10 to 225. Red 1, green 2, blue 3 is entry 10 + 36 + 12 + 3 =
            // 61 with the colour (51, 102, 153). jpgRDitherRows8 computes the same index, so the
            // two formulas must change together.
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 6; ++g)
                    for (int b = 0; b < 6; ++b)
                        info->colors[10 + 36 * r + 6 * g + b] =
                            jpgRgbQuad{uint8_t(51 * b), uint8_t(51 * g), uint8_t(51 * r), 0};
            return kJpgOk;
        case 16: {
            // Compression 3 is the bit-field format of Windows bitmaps, where three colour masks
            // stand in place of the palette. They match the pixels jpgRDitherRows16 packs.
            info->header.compression = 3;
            const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};  // red, green, blue
            for (int i = 0; i < 3; ++i)                          // each mask as a little-endian 32-bit word
                info->colors[i] = jpgRgbQuad{uint8_t(masks[i]), uint8_t(masks[i] >> 8),
                                             uint8_t(masks[i] >> 16), uint8_t(masks[i] >> 24)};
            return kJpgOk;
        }
        case 24:
            return kJpgOk;
        // These are real bitmap depths that this code does not write, so they get a different
        // status from a depth that makes no sense.
        case 1:
        case 4:
        case 32:
            return kJpgUnsupported;
        default:
            return kJpgInvalidParameter;
    }
}

// ---- Error diffusion -----------------------------------------------------------------------

uint32_t jpgRDitherInit(jpgRDither* d, int32_t width) {
    d->width = width;
    // One allocation holds two rows of three values per pixel, carry first and row after it. A
    // width of zero or less still allocates space for one pixel.
    d->carry = static_cast<int32_t*>(jpgAlloc(sizeof(int32_t) * 6 * size_t(width > 0 ? width : 1)));
    if (!d->carry) return kJpgNoMemory;
    d->row = d->carry + 3 * size_t(width > 0 ? width : 1);
    // Only carry needs clearing, since jpgDitherLoad fills row before it is read.
    std::memset(d->carry, 0, sizeof(int32_t) * 3 * size_t(width > 0 ? width : 1));
    return kJpgOk;
}

void jpgRDitherFree(jpgRDither* d) {
    (void)jpgFree(d->carry);
    // row points into the same allocation and must not be freed by itself. With both pointers
    // null, a second call does nothing.
    d->carry = d->row = nullptr;
}

// Loads a source row (blue, green, red bytes) plus the errors carried from the row above into
// the current accumulators; the carried errors start again from zero.
static void jpgDitherLoad(jpgRDither* d, const uint8_t* src) {
    // carry is emptied as it is read because the same array then collects the errors for the
    // following row.
    for (int32_t i = 0; i < 3 * d->width; ++i) {
        d->row[i] = int32_t(src[i]) + d->carry[i];
        d->carry[i] = 0;
    }
}

// Rows must come from top to bottom. The errors stay in d between calls, so a picture can be
// passed in strips without a visible seam, as long as the same d is used.
void jpgRDitherRows8(jpgRDither* d, const jpgROutput* dst, const uint8_t* src, int64_t srcStride,
                     int32_t rows) {
    const int32_t w = d->width;
    for (int32_t y = 0; y < rows; ++y) {
        jpgDitherLoad(d, src + y * srcStride);
        int32_t *cur = d->row, *next = d->carry;
        uint8_t* out = dst->row0 + y * dst->stride;
        for (int32_t x = 0; x < w; ++x) {
            int level[3];
            for (int c = 0; c < 3; ++c) {
                // Clamping before the level is chosen drops what lies outside 0 to 255, which
                // keeps the error passed on small.
                const int32_t v = Clamp255(cur[3 * x + c]);
                level[c] = CubeLevel(v);
                // The error is spread as in Floyd-Steinberg: 7/16 right, 1/16 below right, 5/16
                // below and 3/16 below left. A value of 70 becomes level 1 (51) with error 19,
                // which gives 8, 1, 5 and 3. The shifts round down, so the shares need not add up
                // to the error.
                const int32_t e = v - 51 * level[c];
                // In the last column there is no pixel to the right, so those two shares are
                // dropped.
                if (x + 1 < w) {
                    cur[3 * (x + 1) + c] += (7 * e) >> 4;
                    next[3 * (x + 1) + c] += e >> 4;
                }
                next[3 * x + c] += (5 * e) >> 4;
                if (x > 0) next[3 * (x - 1) + c] += (3 * e) >> 4;
            }
            // Channel 0 is blue and channel 2 is red, as in the source bytes.
            out[x] = uint8_t(10 + 36 * level[2] + 6 * level[1] + level[0]);
        }
    }
}

// As with jpgRDitherRows8, rows must follow each other from the top with the same d, which carries
// the errors between calls.
void jpgRDitherRows16(jpgRDither* d, const jpgROutput* dst, const uint8_t* src, int64_t srcStride,
                      int32_t rows) {
    const int32_t w = d->width;
    for (int32_t y = 0; y < rows; ++y) {
        jpgDitherLoad(d, src + y * srcStride);
        int32_t *cur = d->row, *next = d->carry;
        uint8_t* out = dst->row0 + y * dst->stride;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t b = Clamp255(cur[3 * x]), g = Clamp255(cur[3 * x + 1]),
                          r = Clamp255(cur[3 * x + 2]);
            // Red keeps 5 bits, green 6 and blue 5. Red 200, green 100, blue 50 gives 25, 25 and
            // 6, packed as 0xCB26.
            const uint16_t pixel = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
            // Written byte by byte, low byte first, so the layout does not depend on the
            // processor's byte order.
            out[2 * x] = uint8_t(pixel);
            out[2 * x + 1] = uint8_t(pixel >> 8);
            // The error is just the low bits that the packing cuts off, so it is never negative:
            // up to 7 for blue and red, up to 3 for green.
            const int32_t err[3] = {b & 7, g & 3, r & 7};
            for (int c = 0; c < 3; ++c) {
                // Half goes down and the rest goes right, so an odd error loses nothing: 5 is
                // split into 2 and 3. In the last column the right part is dropped.
                next[3 * x + c] += err[c] >> 1;
                if (x + 1 < w) cur[3 * (x + 1) + c] += err[c] - (err[c] >> 1);
            }
        }
    }
}

// The source must hold three bytes per pixel, and its width and line count set the size of the
// work, so the destination needs at least as much room. The error rows last for one call, so each
// picture starts with no carried error.
static uint32_t jpgDitherAll(const jpgROutput* dst, const jpgROutput* src, uint16_t bits) {
    if (dst->bitCount != bits) return kJpgInvalidParameter;
    jpgRDither d;
    const uint32_t st = jpgRDitherInit(&d, src->width);
    if (st != kJpgOk) return st;
    if (bits == 8)
        jpgRDitherRows8(&d, dst, src->row0, src->stride, src->lines);
    else
        jpgRDitherRows16(&d, dst, src->row0, src->stride, src->lines);
    jpgRDitherFree(&d);
    return kJpgOk;
}

uint32_t jpgRDither8(const jpgROutput* dst, const jpgROutput* src) {
    return jpgDitherAll(dst, src, 8);
}
uint32_t jpgRDither16(const jpgROutput* dst, const jpgROutput* src) {
    return jpgDitherAll(dst, src, 16);
}

// Widens rows in place, so each row must have room for 3 * width bytes.
void jpgRExpandGrey(const jpgROutput* dst, int32_t width, int32_t lines) {
    for (int32_t y = 0; y < lines; ++y) {
        uint8_t* row = dst->row0 + y * dst->stride;
        // Runs from right to left because pixel x is written at 3 * x, at or beyond its source
        // byte. At x = 2 it fills bytes 6 to 8 while bytes 0 and 1 are still unread; going the
        // other way would overwrite them.
        for (int32_t x = width - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
    }
}
