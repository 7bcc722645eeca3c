// TalJPEG4 calling interface: open from memory or a file, the header query, decoding whole MCU
// rows into a device-independent bitmap (8-bit palette, 16-bit RGB565 or 24-bit blue-green-red,
// bottom-up or top-down), and close.
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

namespace {

// The EOI search of an open: some 0xFF 0xD9 pair at an offset from length - 2 down to 1.
bool FindEoi(jpgInput* in, int64_t length) {
    // Reads backwards in windows of at most kJpgBufferSize bytes, since the marker is normally
    // near the end. Successive windows share one byte, so a pair split across a boundary is still
    // seen whole in the earlier window.
    uint8_t chunk[kJpgBufferSize + 1];
    int64_t end = length;  // the pairs examined start below `end - 1`
    while (end > 2) {
        const int64_t start = end - kJpgBufferSize > 1 ? end - kJpgBufferSize : 1;
        const int64_t n = end - start;  // bytes start .. end - 1
        if (!jpgSeekInput(in, start)) return false;
        int64_t got = 0;
        // A read may return fewer bytes than asked, so reads are joined until the window is full.
        // On end of data or an error, only the bytes that arrived are searched.
        while (got < n) {
            const int64_t r = jpgReadInput(in, chunk + got, n - got);
            if (r <= 0) break;
            got += r;
        }
        for (int64_t i = got - 2; i >= 0; --i)
            if (chunk[i] == 0xFF && chunk[i + 1] == 0xD9) return true;
        end = start + 1;  // the next chunk ends with this one's first byte
    }
    return false;
}

uint32_t OpenInput(jpgRContext* ctx, int64_t length, uint32_t flags) {
    jpgInput* in = &ctx->input;
    // Opened before the length is checked, so a file that cannot be opened reports that status
    // rather than a bad length.
    uint32_t st = jpgOpenInput(in);
    if (st != kJpgOk) return st;
    if (length <= 0) return kJpgInvalidParameter;
    if (jpgNextByte(in) != 0xFF || jpgNextByte(in) != 0xD8) return kJpgNotJpeg;
    if (!(flags & (kJpgROpenNoEoiCheck | kJpgROpenNoEoiCheckAlt))) {
        if (!FindEoi(in, length)) return kJpgNotJpeg;
        // The search has moved the input, so go back to just after the two SOI bytes, where header
        // reading also starts when the search is skipped.
        if (!jpgRReposition(ctx, 2)) return kJpgSeekFailed;
    }
    return jpgRReadHeaders(ctx);
}

// Takes over ctx: on failure it is freed here and the caller's handle keeps the null stored by the
// open functions.
uint32_t Open(jpgRContext* ctx, int64_t length, uint32_t flags, jpgRHandle* handle) {
    if (!ctx) return kJpgNoMemory;
    // Set before the headers are read because jpgRChooseMcuDecoder consults it when picking the
    // MCU decoder.
    ctx->forceScalar = (flags & kJpgROpenScalar) != 0;
    const uint32_t st = OpenInput(ctx, length, flags);
    if (st != kJpgOk) {
        jpgRFreeContext(ctx);
        return st;
    }
    *handle = ctx;
    return kJpgOk;
}

int32_t PixelsPerMetre(uint8_t units, uint16_t density) {
    // Dots per inch, rounded to nearest: 72 gives 720127 / 254 = 2835.
    if (units == 1) return int32_t((int64_t(density) * 10000 + 127) / 254);
    if (units == 2) return int32_t(density) * 100;
    // Other unit codes carry no absolute density, so the result is 0.
    return 0;
}

void HeaderQuery(const jpgRContext* ctx, jpgBitmapInfoHeader* h) {
    // bitCount is input as well as output: 8, 16 or 24 is kept, and other values become 8 per
    // component. The caller must therefore set it before the query.
    const uint16_t asked = h->bitCount;
    h->size = 40;
    h->width = ctx->width;
    h->height = ctx->height;
    h->planes = 1;
    h->bitCount = asked == 8 || asked == 16 || asked == 24 ? asked : uint16_t(8 * ctx->components);
    h->compression = 0;
    h->sizeImage = 0;
    const bool jfif = (ctx->flags & kJpgFlagJfif) != 0;
    h->xPelsPerMeter = jfif ? PixelsPerMetre(ctx->jfifUnits, ctx->xDensity) : 0;
    h->yPelsPerMeter = jfif ? PixelsPerMetre(ctx->jfifUnits, ctx->yDensity) : 0;
    h->clrUsed = 0;
    h->clrImportant = 0;
}

// How decoded MCU rows reach the caller's rows.
enum class Path { kStraight, kGreyExpand, kDither8, kDither16, kDiscard };

// Decodes `lines` lines (whole MCU rows) into `out`; colour output through `temp` (one MCU row
// of 24-bit lines) and `dither` for the 8- and 16-bit paths.
uint32_t DecodeRows(jpgRContext* ctx, const jpgROutput* out, Path path, uint8_t* temp, jpgRDither* dither) {
    // Tested here and not at open, so the header query still answers for other frame types.
    if (ctx->frameType != kMarkerSof0 && ctx->frameType != kMarkerSof1) return kJpgUnsupported;
    // Only the first decode after the headers rewinds to the scan data; later calls continue where
    // the previous one stopped.
    if (ctx->flags & kJpgFlagHeadersRead) {
        if (!jpgRFullReset(ctx, ctx->dataStart)) return kJpgSeekFailed;
        ctx->flags &= ~uint32_t(kJpgFlagHeadersRead);
    }
    int32_t lines = out->lines;
    const int32_t remaining = ctx->height - ctx->linesDecoded;
    if (remaining < 1) return kJpgNoMoreData;
    if (lines > remaining) lines = remaining;

    uint32_t st = kJpgOk;
    const int64_t tempStride = 3 * int64_t(ctx->width);
    // MCU rows are decoded whole, so every call but the last should ask for a multiple of
    // mcuHeight. With mcuHeight 16 and 20 lines, the passes write 16 and 4 lines, and the next
    // call starts at the following MCU row.
    for (int32_t done = 0; done < lines && st == kJpgOk; done += ctx->mcuHeight) {
        jpgROutput rows = *out;
        rows.lines = lines - done < ctx->mcuHeight ? lines - done : ctx->mcuHeight;
        rows.row0 = out->row0 + done * out->stride;
        jpgROutput target = rows;
        // With temp, each MCU row overwrites the same buffer, while rows still points at the
        // caller's lines for the dither step below.
        if (temp) {
            target.row0 = temp;
            target.stride = tempStride;
        }
        for (int32_t mcu = 0; mcu < ctx->mcusPerRow; ++mcu) {
            const int32_t column = mcu * ctx->mcuWidth;
            // jpgRCountMcu sets this state after the final MCU, so the test comes before decoding
            // and that MCU itself still succeeds.
            if (ctx->endState == kMarkerEoi) {
                st = kJpgNoMoreData;
                break;
            }
            st = ctx->decodeMcu(ctx);
            if (st != kJpgOk) break;
            // The rightmost MCU is clipped to the picture: width 100 with 16-pixel MCUs leaves 4
            // pixels at column 96.
            const int32_t width = ctx->width - column < ctx->mcuWidth ? ctx->width - column : ctx->mcuWidth;
            ctx->writePixels(ctx, &target, column, width);
        }
        // An incomplete MCU row is not expanded or dithered.
        if (st != kJpgOk) break;
        switch (path) {
            case Path::kGreyExpand:
                // No temp is used on this path: the grey samples already lie in the caller's rows
                // and are widened there.
                jpgRExpandGrey(&rows, ctx->width, rows.lines);
                break;
            case Path::kDither8:
                jpgRDitherRows8(dither, &rows, temp, tempStride, rows.lines);
                break;
            case Path::kDither16:
                jpgRDitherRows16(dither, &rows, temp, tempStride, rows.lines);
                break;
            case Path::kStraight:
            case Path::kDiscard:
                break;
        }
    }
    ctx->linesDecoded += lines;
    return st;
}

uint32_t Decode(jpgRContext* ctx, int32_t lines, uint8_t* pixels, jpgBitmapInfo* info) {
    if (lines <= 0) return kJpgInvalidParameter;
    const jpgBitmapInfoHeader& h = info->header;
    // A bitmap wider than the picture is accepted; the stride follows the bitmap's width, not the
    // picture's.
    if (h.width < ctx->width) return kJpgInvalidParameter;
    // Rows are padded to 4 bytes: 101 pixels of 24 bits take 303 bytes, giving a stride of 304.
    const int64_t stride = (int64_t(h.bitCount / 8) * h.width + 3) & ~int64_t(3);
    jpgROutput out{};
    out.width = ctx->width;
    out.lines = lines;
    out.bitCount = h.bitCount;
    out.components = ctx->components;
    if (h.height > 0) {
        // Bottom-up: the first decoded line goes to the last row of this call's band, and the
        // negative stride climbs from there. The position depends on lines, not on the header's
        // height.
        out.row0 = pixels + (int64_t(lines) - 1) * stride;
        out.stride = -stride;
    } else {
        out.row0 = pixels;
        out.stride = stride;
    }

    Path path;
    // When decoding in bands, the palette is filled in by the first call only.
    const bool first = ctx->linesDecoded == 0;
    if (ctx->components == 1) {
        if (h.bitCount == 8) {
            path = Path::kStraight;
            if (first) (void)jpgRSetPalette(info, 1);
        } else if (h.bitCount == 24) {
            path = Path::kGreyExpand;
        } else {
            return kJpgUnsupported;
        }
    } else if (ctx->components == 3) {
        if (h.bitCount == 24) {
            path = Path::kStraight;
        } else if (h.bitCount == 8 || h.bitCount == 16) {
            path = h.bitCount == 8 ? Path::kDither8 : Path::kDither16;
            if (first) (void)jpgRSetPalette(info, 3);
        } else {
            path = Path::kDiscard;  // decoded, then refused: no converter for this bit count
        }
    } else {
        return kJpgUnsupported;
    }

    uint8_t* temp = nullptr;
    // Zeroed because the discard path reaches jpgRDitherFree without jpgRDitherInit. The state
    // lasts for one call and is not carried to the next band.
    jpgRDither dither{};
    if (path == Path::kDither8 || path == Path::kDither16 || path == Path::kDiscard) {
        temp = static_cast<uint8_t*>(jpgAlloc(size_t(3 * int64_t(ctx->width) * ctx->mcuHeight + 4)));
        if (!temp) return kJpgNoMemory;
        if (path != Path::kDiscard && jpgRDitherInit(&dither, ctx->width) != kJpgOk) {
            (void)jpgFree(temp);
            return kJpgNoMemory;
        }
    }
    uint32_t st = DecodeRows(ctx, &out, path, temp, &dither);
    if (temp) {
        jpgRDitherFree(&dither);
        (void)jpgFree(temp);
    }
    // A decoding error takes precedence over the refusal of the bit count.
    if (st == kJpgOk && path == Path::kDiscard) st = kJpgInvalidParameter;
    return st;
}

}  // namespace

uint32_t jpgROpenMemory(const uint8_t* data, int32_t length, uint32_t flags, jpgRHandle* handle) {
    if (!data || !handle) return kJpgInvalidHandle;
    if (length <= 0) return kJpgInvalidParameter;
    *handle = nullptr;
    jpgRContext* ctx = jpgRCreateContext(nullptr);
    if (ctx) {
        // The caller's pointer is stored, not a copy, so the data must outlive the handle.
        ctx->input.memBase = ctx->input.memCur = data;
        ctx->input.memSize = length;
        ctx->input.memPos = 0;
    }
    // A null context is passed on too; Open turns it into kJpgNoMemory.
    return Open(ctx, length, flags, handle);
}

uint32_t jpgROpenFile(const char* fileName, uint32_t startOffset, uint32_t flags, jpgRHandle* handle) {
    if (!fileName || !handle) return kJpgInvalidHandle;
    *handle = nullptr;
    jpgRContext* ctx = jpgRCreateContext(fileName);
    if (!ctx) return kJpgNoMemory;
    ctx->input.startOffset = startOffset;
    const int64_t size = jpgFileSizeByName(fileName);
    // An unreadable file fails in the input's open with its own status.
    const int64_t length = size < 0 ? 1 : size - int64_t(startOffset);
    // Length counts from startOffset, so an offset at or past the end of the file gives zero or
    // less and is refused as an invalid parameter.
    return Open(ctx, length, flags, handle);
}

uint32_t jpgRDecode(jpgRHandle handle, int32_t lines, uint8_t* pixels, jpgBitmapInfo* info) {
    jpgRContext* ctx = jpgRCheckContext(handle);
    if (!ctx || !info) return kJpgInvalidHandle;
    // Null pixels selects the header query, which ignores lines and lets the caller size its
    // bitmap before decoding.
    if (!pixels) {
        HeaderQuery(ctx, &info->header);
        return kJpgOk;
    }
    return Decode(ctx, lines, pixels, info);
}

uint32_t jpgRClose(jpgRHandle handle) {
    jpgRContext* ctx = jpgRCheckContext(handle);
    if (!ctx) return kJpgInvalidHandle;
    jpgRFreeContext(ctx);
    return kJpgOk;
}
