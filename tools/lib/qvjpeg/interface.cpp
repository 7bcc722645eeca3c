// The exported interface: prologs and epilogs of both roles, image size and frame header,
// progressive and partial controls, the pixel cap and the ordinal table.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "tools/lib/qvjpeg/decoder/decoder.h"
#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

namespace {

// The default is 64 x 1048576 = 67108864 pixels, for example 8192 x 8192. One value serves the
// whole process, and it is atomic so one thread may change it while others read it.
std::atomic<uint64_t> g_pixel_cap{uint64_t(64) << 20};

// Keeps the caller's info pointer itself, and returns null when memory runs out. Role and version
// stay unset here; the prolog fills them in once everything has succeeded.
QvjpegState* new_state(uint32_t flags, JPEGINFO* info) {
    auto* h = new (std::nothrow) QvjpegState;
    if (!h) return nullptr;
    h->self = h;
    h->flags = flags;
    h->info = info;
    return h;
}

// The end-of-image check: the last 0xFF before the final byte must start FF D9.
bool ends_with_eoi(Source& s) {
    uint64_t len = 0;
    if (!s.length(&len) || len < 2) return false;
    uint8_t buf[kBlockBytes];
    // Scan backwards from the second-to-last byte, one block at a time.
    uint64_t end = len - 1;  // bytes [0, end) are candidates
    while (end > 0) {
        // With kBlockBytes + 10 candidates, the first pass covers [10, kBlockBytes + 10) and the
        // second [0, 10).
        const uint64_t start = end > kBlockBytes ? end - kBlockBytes : 0;
        if (!s.seek(start)) return false;
        for (uint64_t i = start; i < end; ++i) {
            const int b = s.get();
            if (b < 0) return false;
            buf[i - start] = uint8_t(b);
        }
        // The decrement sits in the test, so i runs from end - 1 down to start and the unsigned
        // count cannot wrap when start is 0.
        for (uint64_t i = end; i-- > start;) {
            if (buf[i - start] != 0xFF) continue;
            // The nearest 0xFF decides alone: a tail of FF D9 00 00 passes, FF D9 FF 00 fails.
            // Since i is at most len - 2, a byte always follows it.
            if (!s.seek(i + 1)) return false;
            return s.get() == 0xD9;
        }
        end = start;
    }
    return false;
}

}  // namespace

uint64_t pixel_cap() {
    return g_pixel_cap.load(std::memory_order_relaxed);
}

}  // namespace qvjpeg

using namespace qvjpeg;

extern "C" {

uint64_t qvjpeg_set_pixel_cap(uint64_t pixels) {
    // Hands back the former cap, so a caller can restore it later.
    return g_pixel_cap.exchange(pixels);
}

uint64_t qvjpeg_pixel_cap(void) {
    return pixel_cap();
}

HJPEG jpegDecodeProlog(const char* file_name, JPEGINFO* info) {
    if (!info) return nullptr;
    const uint32_t flags = uint32_t(info->flags) | JPEG_DECODE;
    if (flags & JPEG_ENCODE) return nullptr;
    // A start offset is only used when opening a file, and partial input only comes from memory,
    // so the opposite pairings are refused before anything is allocated.
    if ((flags & JPEG_STARTOFFSET) && (flags & JPEG_MEMORY)) return nullptr;
    if ((flags & JPEG_PARTIAL) && !(flags & JPEG_MEMORY)) return nullptr;
    QvjpegState* h = new_state(flags, info);
    if (!h) return nullptr;
    h->dec.reset(new (std::nothrow) Decoder);
    Decoder* d = h->dec.get();
    bool ok = d != nullptr;
    if (ok && (flags & JPEG_MEMORY)) {
        d->src.open_memory(static_cast<const uint8_t*>(info->buffer), info->buffer_length);
    } else if (ok) {
        ok = file_name && std::strlen(file_name) <= kMaxFileName;
        if (ok) h->file_name = file_name;
        ok = ok && d->src.open_file(h->file_name, (flags & JPEG_STARTOFFSET) ? info->start_offset : 0);
    }
    // Partial data may not hold its end yet, so the check is skipped. Otherwise the check moves
    // the read position, and the seek puts it back for parse_headers.
    if (ok && !(flags & JPEG_PARTIAL)) ok = ends_with_eoi(d->src) && d->src.seek(0);
    ok = ok && parse_headers(h);
    if (ok && d->progressive) {
        for (int c = 0; c < d->nf && ok; ++c) {
            Component& comp = d->comp[c];
            // One zeroed value for each of a block's 64 coefficients: 100 x 80 blocks need 512000.
            // The product is formed in 64 bits so it does not overflow int.
            const uint64_t n = uint64_t(comp.bw) * uint64_t(comp.bh) * 64;
            try {
                comp.coef.assign(size_t(n), 0);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
    }
    // Every failure after the state exists ends here, including a failed Decoder allocation, which
    // is why d may be null.
    if (!ok) {
        if (d) d->src.close();
        delete h;
        return nullptr;
    }
    info->width = uint16_t(d->width);
    info->height = uint16_t(d->height);
    info->components = uint16_t(d->nf);
    info->restart_interval = uint16_t(d->restart_interval);
    if (d->progressive) {
        // Reported through the caller's structure only; h->flags keeps the value taken on entry.
        info->flags = uint16_t(info->flags | JPEG_PROGRESSIVE);
        d->progressive_mode = 0;
    }
    h->role = kRoleDecoder;
    h->version = kVersionDecoder;
    return h;
}

int32_t jpegDecodeEpilog(HJPEG h) {
    if (!h) return -1;
    if (h->dec) h->dec->src.close();
    delete h;
    return 0;
}

int32_t jpegDecodeGetImageSize(HJPEG h, int32_t* width, int32_t* height, int32_t scale) {
    if (!h || !h->dec) return -1;
    const Decoder* d = h->dec.get();
    int w = d->width, ht = d->height;
    // Scales 0, 1 and 2 divide by 8, 4 and 2, rounding up: width 100 at scale 0 gives (100 + 7) >>
    // 3 = 13. Other scales and frame types report full size.
    if ((d->sof == kSOF0 || d->sof == kSOF1) && scale >= 0 && scale < 3) {
        const int shift = 3 - scale;
        w = (w + (1 << shift) - 1) >> shift;
        ht = (ht + (1 << shift) - 1) >> shift;
    }
    if (width) *width = w;
    if (height) *height = ht;
    return 0;
}

int32_t jpegGetFrameHeader(HJPEG h, JPEGFRAMEHEADER* header) {
    if (!h || h->tag != kTag || !header) return -1;
    std::memcpy(header, &h->frame, sizeof(JPEGFRAMEHEADER));
    return 0;
}

int32_t jpegDecodeToRect(HJPEG h, JPEGRECT* rect, uint32_t rows) {
    if (!h || !h->dec) return 0;
    // Scale 3 is full size. Only the low 16 bits of rows count, so 65536 asks for none.
    return decode_to_rect(h, rect, int(rows & 0xFFFF), 3);
}

int32_t jpegDecodeScaleOutputToRect(HJPEG h, JPEGRECT* rect, uint32_t rows, int32_t scale) {
    if (!h || !h->dec || scale < 0 || scale > 3) return 0;
    Decoder* d = h->dec.get();
    if (scale < 3 && (h->flags & JPEG_RAW)) return 0;
    // A new scale starts the image again from the top (progressive frames have one size only).
    if (!d->progressive && !d->lossless && d->last_scale != -1 && d->last_scale != scale) rewind(d);
    // Must follow the restart above, because jpegDecodeToRect compares no scales itself.
    if (scale == 3) return jpegDecodeToRect(h, rect, rows);
    return decode_to_rect(h, rect, int(rows & 0xFFFF), scale);
}

int32_t jpegDecodeSetProgressiveMode(HJPEG h, int32_t mode) {
    if (!h || !h->dec) return -1;
    h->dec->progressive_mode = mode;
    return 1;
}

int32_t jpegDecodeQueryProgressiveComplete(HJPEG h) {
    // A missing decoder counts as complete, so a loop polling for the end stops.
    if (!h || !h->dec) return 1;
    return h->dec->eoi ? 1 : 0;
}

int32_t jpegDecodeSetPartialBitstream(HJPEG h, const uint8_t* data, uint32_t length) {
    if (!h || !h->dec || !(h->flags & JPEG_MEMORY) || !(h->flags & JPEG_PARTIAL)) return -1;
    reset_partial(h->dec.get(), data, length);
    return 0;
}

#define QVJPEG_PROC(f) reinterpret_cast<QvjpegProc>(&f)
// The index is the ordinal: 0 and 1 are empty, 2 is jpegEncodeProlog, 8 is jpegDecodeProlog.
// Inserting or reordering entries would redirect callers that look up by number. Each pointer must
// be cast back to its function's real type before the call.
const QvjpegProc qvjpeg_ordinal_table[QVJPEG_ORDINALS] = {
    nullptr,
    nullptr,
    QVJPEG_PROC(jpegEncodeProlog),
    QVJPEG_PROC(jpegEncodeEpilog),
    QVJPEG_PROC(jpegEncodeFromRect),
    QVJPEG_PROC(jpegEncodeFromWinDIB),
    QVJPEG_PROC(jpegEncodeFromWinDIBits),
    QVJPEG_PROC(jpegEncodeFromWinTWAIN),
    QVJPEG_PROC(jpegDecodeProlog),
    QVJPEG_PROC(jpegDecodeEpilog),
    QVJPEG_PROC(jpegDecodeGetImageSize),
    QVJPEG_PROC(jpegGetFrameHeader),
    QVJPEG_PROC(jpegDecodeToRect),
    QVJPEG_PROC(jpegDecodeScaleOutputToRect),
    QVJPEG_PROC(jpegDecodeScaleOutputToWinBitmap),
    QVJPEG_PROC(jpegDecodeScaleOutputToWinDIB),
    QVJPEG_PROC(jpegDecodeScaleOutputToWinDIBits),
    QVJPEG_PROC(jpegDecodeToWinBitmap),
    QVJPEG_PROC(jpegDecodeToWinDIB),
    QVJPEG_PROC(jpegDecodeSetProgressiveMode),
    QVJPEG_PROC(jpegDecodeQueryProgressiveComplete),
    QVJPEG_PROC(jpegDecodeSetPartialBitstream),
    QVJPEG_PROC(jpegEncodeFromYUV411),
    QVJPEG_PROC(jpegEncodeFromYVU411),
};

}  // extern "C"
