// TalJPEG4 stream parsing: the bit reader over the input block, the marker search, the table
// loop and its segment parsers (DQT, DHT, DRI, JFIF APP0, Adobe APP14, DNL), the frame and
// scan headers, the header phase of an open, and the markers met at restart points.
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

// ---- Bit reader --------------------------------------------------------------------------

static inline void jpgPush8(jpgInput* in, uint32_t byte) {
    in->acc |= uint64_t(byte) << (56 - in->bits);
    in->bits += 8;
}

static inline void jpgPush16(jpgInput* in, uint32_t word) {
    in->acc |= uint64_t(word) << (48 - in->bits);
    in->bits += 16;
}

// Bytes of entropy-coded data enter the accumulator: 0xFF 0x00 as the 8 bits of 0xFF, 0xFF and
// any other byte M as the 16 bits 0xFF M (markers stay in the bit stream), everything else as
// itself; past the end of the input, 1-bits. Bytes already in the buffer are taken greedily
// (that changes nothing the decoder can see); a refill happens only when bits are missing.
void jpgFillScanBits(jpgInput* in, int n) {
    while (in->bits <= 48 && in->next + 1 < in->count) {
        const uint32_t b = in->buffer[in->next];
        if (b != 0xFF) {
            jpgPush8(in, b);
            in->next += 1;
        } else {
            const uint32_t m = in->buffer[in->next + 1];
            if (m == 0)
                jpgPush8(in, 0xFF);
            else
                jpgPush16(in, 0xFF00 | m);
            in->next += 2;
        }
    }
    while (in->bits < n) {
        const int b = jpgNextByte(in);
        if (b != 0xFF) {
            jpgPush8(in, b < 0 ? 0xFF : uint32_t(b));
            continue;
        }
        const int m = jpgNextByte(in);
        if (m <= 0)
            jpgPush8(in, 0xFF);
        else
            jpgPush16(in, 0xFF00 | uint32_t(m));
    }
}

// A header byte: whole bytes left in the accumulator first, then the input; -1 at its end.
static int jpgHeaderByte(jpgInput* in) {
    if (in->bits >= 8) {
        const int v = int(in->acc >> 56);
        jpgDropBits(in, 8);
        return v;
    }
    return jpgNextByte(in);
}

uint32_t jpgGetBits(jpgInput* in, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i += 8) {
        const int b = jpgHeaderByte(in);
        v = (v << 8) | uint32_t(b < 0 ? 0xFF : b);
    }
    return v >> ((8 - n % 8) % 8);
}

void jpgAlignBits(jpgInput* in) {
    jpgDropBits(in, in->bits % 8);
}

uint32_t jpgPeekMarker(jpgInput* in) {
    const int skip = in->bits % 8;
    const uint32_t first = jpgPeekScanBits(in, skip + 8) & 0xFF;
    if (first != 0xFF) return first;
    return jpgPeekScanBits(in, skip + 16) & 0xFFFF;
}

void jpgSkipMarker(jpgInput* in) {
    const int n = in->bits % 8 + 16;
    if (in->bits < n) jpgFillScanBits(in, n);
    jpgDropBits(in, n);
}

// ---- Marker search -----------------------------------------------------------------------

// A byte of the current segment, counted as consumed.
static int jpgSegByte(jpgRContext* ctx) {
    ++ctx->segConsumed;
    return jpgHeaderByte(&ctx->input);
}

static uint32_t jpgSegBits(jpgRContext* ctx, int n) {
    ctx->segConsumed += n / 8;
    return jpgGetBits(&ctx->input, n);
}

static uint32_t jpgEndOfInputStatus(const jpgInput* in) {
    return in->endState == 1 ? kJpgNoMoreData : kJpgEndAtMarker;
}

uint32_t jpgRReadMarker(jpgRContext* ctx, uint32_t* marker, int32_t* length) {
    jpgInput* in = &ctx->input;
    for (int32_t rest = ctx->segLength - ctx->segConsumed; rest > 0; --rest)
        if (jpgHeaderByte(in) < 0) break;
    ctx->segLength = 0;
    ctx->segConsumed = 0;
    jpgAlignBits(in);

    int b;
    for (;;) {
        b = jpgHeaderByte(in);
        if (b < 0) return jpgEndOfInputStatus(in);
        if (b != 0xFF) continue;
        do b = jpgHeaderByte(in);
        while (b == 0xFF);
        if (b < 0) return jpgEndOfInputStatus(in);
        if (b != 0) break;
    }
    *marker = 0xFF00u | uint32_t(b);
    *length = 0;
    if (b <= 0xBF) return kJpgBadMarker;
    if ((*marker >= kMarkerRst0 && *marker <= kMarkerRst7) || *marker == kMarkerSoi || *marker == kMarkerEoi)
        return kJpgOk;
    const int hi = jpgHeaderByte(in);
    const int lo = hi < 0 ? -1 : jpgHeaderByte(in);
    if (lo < 0) return jpgEndOfInputStatus(in);
    const int32_t l = ((hi << 8) | lo) - 2;
    *length = l;
    ctx->segLength = l > 0 ? l : 0;
    return kJpgOk;
}

// ---- Segment parsers ---------------------------------------------------------------------

static int32_t jpgSegLeft(const jpgRContext* ctx) {
    return ctx->segLength - ctx->segConsumed;
}

static uint32_t jpgParseDqt(jpgRContext* ctx) {
    while (jpgSegLeft(ctx) > 0) {
        const int pqtq = jpgSegByte(ctx);
        const int entry = (pqtq >> 4) == 1 ? 2 : 1;
        if (jpgSegLeft(ctx) - 64 * entry < 0) return kJpgBadSegmentLength;
        const int id = pqtq & 15;
        if (id > 3) return kJpgNotJpeg;
        for (int k = 0; k < 64; ++k) ctx->quant[id][k] = int32_t(jpgSegBits(ctx, 8 * entry));
    }
    return kJpgOk;
}

static uint32_t jpgParseDht(jpgRContext* ctx) {
    while (jpgSegLeft(ctx) > 0) {
        const int tcth = jpgSegByte(ctx);
        uint8_t counts[16];
        int32_t total = 0;
        for (auto& c : counts) {
            c = uint8_t(jpgSegByte(ctx));
            total += c;
        }
        if (jpgSegLeft(ctx) - total < 0) return kJpgBadSegmentLength;
        const int tableClass = tcth >> 4, id = tcth & 15;
        if (tableClass > 1 || id > 3 || total > 256) return kJpgNotJpeg;
        uint8_t symbols[256];
        for (int32_t i = 0; i < total; ++i) symbols[i] = uint8_t(jpgSegByte(ctx));
        const uint32_t st = jpgRBuildCodeList(ctx, tableClass, id, counts, symbols);
        if (st != kJpgOk) return st;
        int i = 0;
        while (ctx->pending[i] >= 0 && ctx->pending[i] != tcth) ++i;
        if (ctx->pending[i] < 0) {  // at most the 8 identifiers of 4 DC and 4 AC tables
            ctx->pending[i] = tcth;
            ctx->pending[i + 1] = -1;
        }
    }
    return kJpgOk;
}

static uint32_t jpgParseDri(jpgRContext* ctx) {
    if (ctx->segLength != 2) return kJpgBadSegmentLength;
    ctx->restartInterval = jpgSegBits(ctx, 16);
    return kJpgOk;
}

static void jpgReadSegBytes(jpgRContext* ctx, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const int b = jpgSegByte(ctx);
        out[i] = uint8_t(b < 0 ? 0xFF : b);
    }
}

static void jpgParseApp0(jpgRContext* ctx) {
    if (ctx->segLength < 14) return;
    uint8_t b[14];
    jpgReadSegBytes(ctx, b, 14);
    if (std::memcmp(b, "JFIF", 5) != 0) return;
    ctx->jfifUnits = b[7];
    ctx->xDensity = uint16_t(b[8] << 8 | b[9]);
    ctx->yDensity = uint16_t(b[10] << 8 | b[11]);
    ctx->flags |= kJpgFlagJfif;
}

static void jpgParseApp14(jpgRContext* ctx) {
    if (ctx->segLength < 12) return;
    uint8_t b[12];
    jpgReadSegBytes(ctx, b, 12);
    if (std::memcmp(b, "Adobe", 5) != 0 || b[5] != 0) return;
    ctx->adobeTransform = b[11];
    ctx->flags |= kJpgFlagAdobe;
}

// DNL between MCUs; the marker has been taken out of the bit stream.
static uint32_t jpgParseDnl(jpgRContext* ctx) {
    jpgInput* in = &ctx->input;
    const uint32_t length = jpgGetBits(in, 16);
    if (length != 4) return kJpgBadSegmentLength;
    const uint32_t height = jpgGetBits(in, 16);
    if (ctx->height != 0) return kJpgHeightTwice;
    ctx->height = int32_t(height);
    return kJpgOk;
}

// ---- Table loop, frame and scan headers --------------------------------------------------

static bool jpgEndsTableLoop(uint32_t m) {
    switch (m) {
        case 0xFFC0:
        case 0xFFC1:
        case 0xFFC2:
        case 0xFFC3:
        case 0xFFC5:
        case 0xFFC6:
        case 0xFFC9:
        case 0xFFCA:
        case 0xFFCB:
        case 0xFFCC:
        case 0xFFCD:
        case 0xFFCE:
        case 0xFFCF:
        case kMarkerSos:
            return true;
        default:
            return false;
    }
}

uint32_t jpgRReadTables(jpgRContext* ctx, uint32_t* marker, int32_t* length) {
    for (;;) {
        uint32_t st = jpgRReadMarker(ctx, marker, length);
        if (st != kJpgOk) return st;
        switch (*marker) {
            case kMarkerDht:
                st = jpgParseDht(ctx);
                break;
            case kMarkerDqt:
                st = jpgParseDqt(ctx);
                break;
            case kMarkerDri:
                st = jpgParseDri(ctx);
                break;
            case kMarkerApp0:
                jpgParseApp0(ctx);
                break;
            case kMarkerApp14:
                jpgParseApp14(ctx);
                break;
            default:
                if (jpgEndsTableLoop(*marker)) return kJpgOk;
                break;  // skipped: the next search steps over the segment's content
        }
        if (st != kJpgOk) return st;
    }
}

static bool jpgIsSequential(uint32_t frameType) {
    return frameType == kMarkerSof0 || frameType == kMarkerSof1;
}

static uint32_t jpgReadFrameHeader(jpgRContext* ctx, uint32_t marker) {
    if (marker < kMarkerSof0 || marker > kMarkerSof3) return kJpgUnsupported;
    ctx->frameType = marker;
    ctx->precision = int32_t(jpgSegBits(ctx, 8));
    ctx->height = int32_t(jpgSegBits(ctx, 16));
    ctx->width = int32_t(jpgSegBits(ctx, 16));
    ctx->components = int32_t(jpgSegBits(ctx, 8));
    if (ctx->components < 1 || ctx->components > 4) return kJpgUnsupported;
    // A height of 0 waits for a DNL segment, which would come after the MCU count is fixed.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > kJpgMaxSide || ctx->height > kJpgMaxSide)
        return kJpgUnsupported;
    ctx->hmax = ctx->vmax = 1;
    ctx->samplingWord = 0;
    for (int i = 0; i < ctx->components; ++i) {
        jpgRComponent& c = ctx->comp[i];
        c.id = uint8_t(jpgSegBits(ctx, 8));
        c.sampling = uint8_t(jpgSegBits(ctx, 8));
        c.quantId = uint8_t(jpgSegBits(ctx, 8));
        // One component is always one block per MCU, whatever its sampling byte says.
        c.h = ctx->components == 1 ? 1 : c.sampling >> 4;
        c.v = ctx->components == 1 ? 1 : c.sampling & 15;
        if (c.h < 1 || c.v < 1 || c.h > 2 || c.v > 2) return kJpgUnsupported;
        c.blocks = c.h * c.v;
        ctx->samplingWord |= uint32_t(c.sampling) << (24 - 8 * i);
        if (c.h > ctx->hmax) ctx->hmax = c.h;
        if (c.v > ctx->vmax) ctx->vmax = c.v;
    }
    ctx->blocksPerMcu = 0;
    for (int i = 0; i < ctx->components; ++i) {
        ctx->blockIndex[i] = ctx->blocksPerMcu;
        ctx->blocksPerMcu += ctx->comp[i].blocks;
    }
    ctx->tiles = ctx->hmax * ctx->vmax;
    ctx->mcuWidth = 8 * ctx->hmax;
    ctx->mcuHeight = 8 * ctx->vmax;
    ctx->mcusPerRow = (ctx->width + ctx->mcuWidth - 1) / ctx->mcuWidth;
    ctx->mcuRows = (ctx->height + ctx->mcuHeight - 1) / ctx->mcuHeight;
    ctx->totalMcus = ctx->mcusPerRow * ctx->mcuRows;
    ctx->mcusLeft = ctx->totalMcus;
    return kJpgOk;
}

uint32_t jpgRReadScanHeader(jpgRContext* ctx) {
    uint32_t marker = 0;
    int32_t length = 0;
    uint32_t st = jpgRReadTables(ctx, &marker, &length);
    if (st != kJpgOk) return st;
    if (ctx->pending[0] >= 0) {
        if (ctx->frameType < kMarkerSof0 || ctx->frameType > kMarkerSof3) return kJpgUnsupported;
        st = jpgRBuildIndexTables(ctx);
        if (st != kJpgOk) return st;
    }
    if (marker != kMarkerSos) return kJpgNotJpeg;  // a frame header with no scan

    // Parsed into locals first: a scan read between MCUs changes nothing unless it is whole.
    const int ns = int(jpgSegBits(ctx, 8));
    if (ns < 1 || ns > 4) return kJpgNotJpeg;
    int frameIndex[4], dcId[4], acId[4];
    for (int i = 0; i < ns; ++i) {
        const uint32_t selector = jpgSegBits(ctx, 8);
        const uint32_t tables = jpgSegBits(ctx, 8);
        frameIndex[i] = -1;
        for (int f = 0; f < ctx->components && frameIndex[i] < 0; ++f)
            if (ctx->comp[f].id == selector) frameIndex[i] = f;
        dcId[i] = int(tables >> 4);
        acId[i] = int(tables & 15);
        if (frameIndex[i] < 0 || dcId[i] > 3 || acId[i] > 3) return kJpgNotJpeg;
    }
    const int ss = int(jpgSegBits(ctx, 8)), se = int(jpgSegBits(ctx, 8));
    const uint32_t a = jpgSegBits(ctx, 8);
    if (ctx->frameType == kMarkerSof0)
        for (int i = 0; i < ns; ++i)
            if (!ctx->dcTables[dcId[i]].codes) return kJpgNotJpeg;
    // Block decoding takes the i-th scan component to be the i-th frame component: a scan that
    // does not carry every component in frame order cannot be decoded.
    if (jpgIsSequential(ctx->frameType)) {
        if (ns != ctx->components) return kJpgUnsupported;
        for (int i = 0; i < ns; ++i)
            if (frameIndex[i] != i) return kJpgUnsupported;
    }
    if (ctx->frameType == kMarkerSof2) {
        const bool acScan = ss != 0 || se != 0;
        for (int i = 0; i < ns; ++i) {
            const jpgHuffTable& t = acScan ? ctx->acTables[acId[i]] : ctx->dcTables[dcId[i]];
            if (!t.codes) return kJpgNotJpeg;
        }
    }
    for (int i = 0; i < ns; ++i) {
        ctx->comp[i].dc = &ctx->dcTables[dcId[i]];
        ctx->comp[i].ac = &ctx->acTables[acId[i]];
    }
    ctx->scanComponents = ns;
    ctx->firstComponent = frameIndex[0];
    ctx->firstBlock = ctx->blockIndex[frameIndex[0]];
    ctx->spectralStart = ss;
    ctx->spectralEnd = se;
    ctx->approxHigh = int32_t(a >> 4);
    ctx->approxLow = int32_t(a & 15);
    ctx->restartCount = 0;
    return kJpgOk;
}

// ---- Header phase ------------------------------------------------------------------------

static uint32_t jpgAllocateWorkingBuffers(jpgRContext* ctx) {
    if (ctx->frameType == kMarkerSof3) {
        const int64_t bytes = 2 * int64_t(ctx->components) * ctx->width;
        ctx->lineBuffer = static_cast<uint8_t*>(jpgAlloc(size_t(bytes)));
        return ctx->lineBuffer ? kJpgOk : kJpgNoMemory;
    }
    for (int i = 0; i < ctx->components; ++i) {
        jpgRComponent& c = ctx->comp[i];
        if (c.quantId > 3 || ctx->quant[c.quantId][0] == 0) return kJpgNotJpeg;
        c.quant = ctx->quant[c.quantId];
    }
    // The blocks of one MCU, transformed in place (replication works by reference, no
    // upsampled copies), or for a progressive frame the coefficients of every MCU as well.
    const int64_t blockBytes = 128;
    int64_t bytes = blockBytes * ctx->blocksPerMcu;
    if (ctx->frameType == kMarkerSof2) bytes += blockBytes * ctx->blocksPerMcu * int64_t(ctx->totalMcus);
    if (bytes > kJpgMaxMemory) return kJpgUnsupported;
    ctx->blockMemory = jpgAlloc(size_t(bytes) + 15);
    if (!ctx->blockMemory) return kJpgNoMemory;
    ctx->blocks =
        reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(ctx->blockMemory) + 15) & ~uintptr_t(15));
    return kJpgOk;
}

static void jpgDecideTransform(jpgRContext* ctx) {
    if (ctx->components != 3) return;
    bool transform;
    if (ctx->flags & kJpgFlagJfif)
        transform = true;
    else if (ctx->flags & kJpgFlagAdobe)
        transform = ctx->adobeTransform != 0;
    else
        transform = !(ctx->comp[0].id == 'R' && ctx->comp[1].id == 'G' && ctx->comp[2].id == 'B');
    if (transform) ctx->flags |= kJpgFlagTransform;
}

uint32_t jpgRReadHeaders(jpgRContext* ctx) {
    jpgRChooseMcuDecoder(ctx);
    ctx->endState = 0;
    ctx->width = ctx->height = 0;
    ctx->restartInterval = 0;
    ctx->segLength = ctx->segConsumed = 0;
    ctx->flags = 0;
    ctx->jfifUnits = 0;
    ctx->pending[0] = -1;
    for (auto& q : ctx->quant) q[0] = 0;

    uint32_t marker = 0;
    int32_t length = 0;
    uint32_t st = jpgRReadTables(ctx, &marker, &length);
    if (st == kJpgOk) st = jpgReadFrameHeader(ctx, marker);
    if (st == kJpgOk) st = jpgRReadScanHeader(ctx);
    if (st != kJpgOk) return st;
    ctx->dataStart = jpgInputPosition(&ctx->input) - ctx->input.bits / 8;
    st = jpgAllocateWorkingBuffers(ctx);
    if (st != kJpgOk) return st;
    jpgDecideTransform(ctx);
    jpgRChooseOutput(ctx);
    ctx->flags |= kJpgFlagHeadersRead;  // the first decode call re-positions at the data start
    return kJpgOk;
}

// ---- Markers at a restart point ----------------------------------------------------------

void jpgRProcessMarkers(jpgRContext* ctx) {
    jpgInput* in = &ctx->input;
    for (;;) {
        const uint32_t m = jpgPeekMarker(in);
        if (m < 0xFFC0) return;  // no marker: decoding goes on with nothing reset
        if (m >= kMarkerRst0 && m <= kMarkerRst7) {
            jpgSkipMarker(in);
            ctx->restartCount = 0;
            for (auto& c : ctx->comp) {
                c.eobRun = 0;
                c.dcPredictor = 0;
            }
        } else if (m == kMarkerEoi) {
            ctx->endState = kMarkerEoi;
            return;
        } else if (m == kMarkerDnl) {
            jpgSkipMarker(in);
            (void)jpgParseDnl(ctx);
        } else if (jpgRReadScanHeader(ctx) != kJpgOk) {
            // Nothing more to read here (for example the input has ended and supplies
            // 1-bits, which look like a marker forever): the next block decode reports it.
            return;
        }
    }
}
