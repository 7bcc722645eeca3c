// CQDCT_COEFF and CImgBuffer: one frame's coefficients and picture.
#include "tools/motionsetup/core/measure/ms_img_buffer.h"

#include <cstdlib>

#include "tools/lib/qvjpeg/qvjpeg.h"

namespace dib = platform::dib;

// Turns one JPEG into two forms held side by side: quantized coefficients and a packed DIB.
// CImgBuffer::SetJpeg drives both under one lock of the caller's block, coefficients first, so a
// frame that yields none is not decoded. Declared geometry is checked against the real block size,
// by BlockCount for coefficients and MS_CheckPackedDib for pictures. A failed read leaves
// CQDCT_COEFF empty, whereas CImgBuffer keeps its previous picture until a new one is ready.
bool CQDCT_COEFF::SetJpeg(const uint8_t* data, uint32_t length) {
    Free();
    if (!data || length < 2 || length > uint32_t(INT32_MAX)) return false;
    const int r = SjGetQuantizedDCTCoeff(data, int(length), &info, &quality);
    if (r != SJ_OK || info.width <= 0 || info.height <= 0) {
        // Also reached when the call succeeded but reported a side of 0, so a coefficient block it
        // handed out is released.
        Free();
        return false;
    }
    return true;
}

void CQDCT_COEFF::Free() {
    if (info.coefficients) dib::global_free(info.coefficients);
    info = SjCoeffInfo{};
    quality = 0;
}

int64_t CQDCT_COEFF::BlockCount() const {
    if (!info.coefficients || info.blocks_across <= 0 || info.blocks_down <= 0) return 0;
    const int64_t blocks = int64_t(info.blocks_across) * info.blocks_down;
    // 64 coefficients of 2 bytes each: 80 x 60 blocks need 4800 * 128 = 614400 bytes. A smaller
    // block counts as having none.
    if (dib::global_size(info.coefficients) < size_t(blocks) * 64 * sizeof(int16_t)) return 0;
    return blocks;
}

bool MS_CheckPackedDib(const uint8_t* p, size_t n, dib::PackedView* view) {
    if (!p || !dib::packed_view(p, n, view)) return false;
    const dib::InfoHeader& h = view->header;
    if (view->header_size != dib::kInfoHeaderSize || h.compression != dib::kBiRgb) return false;
    if (h.width < 1 || h.width > 32767 || h.height == 0 || h.height < -32767 || h.height > 32767)
        return false;
    const size_t line = dib::stride(h.width, h.bit_count);
    const int64_t rows = h.height < 0 ? -int64_t(h.height) : h.height;
    // A stride of 0 must fail here, since 0 * rows would accept a DIB with no bits at all.
    // Negative heights were turned positive above for the row count.
    return line != 0 && view->bits_bytes >= line * size_t(rows);
}

CImgBuffer::~CImgBuffer() {
    delete coeff_;
    if (dib_) dib::global_free(dib_);
}

DibGlobal CImgBuffer::DecodeToDib(const uint8_t* data, uint32_t length) {
    JPEGINFO ji{};
    ji.flags = JPEG_MEMORY;
    ji.buffer = const_cast<uint8_t*>(data);
    ji.buffer_length = length;
    HJPEG h = jpegDecodeProlog(nullptr, &ji);
    if (!h) return nullptr;
    DibGlobal out = nullptr;
    if (ji.width > 0 && ji.height > 0) {
        out = jpegDecodeToWinDIB(h, nullptr, ji.height, 0);
        // The failure value is not a block, so it becomes nullptr before the check and the free
        // below can touch it.
        if (out == JPEG_DIB_FAILED) out = nullptr;
    }
    jpegDecodeEpilog(h);
    if (out) {
        dib::PackedView v;
        const bool usable = MS_CheckPackedDib(dib::global_lock(out), dib::global_size(out), &v);
        dib::global_unlock(out);
        if (!usable) {
            dib::global_free(out);
            out = nullptr;
        }
    }
    return out;
}

bool CImgBuffer::SetJpeg(DibGlobal jpeg, uint32_t length) {
    const uint8_t* data = dib::global_lock(jpeg);
    if (!data) return false;
    bool ok = false;
    if (length <= dib::global_size(jpeg)) {
        if (!coeff_) coeff_ = new CQDCT_COEFF;
        if (coeff_->SetJpeg(data, length)) {
            if (DibGlobal picture = DecodeToDib(data, length)) {
                if (dib_) dib::global_free(dib_);
                dib_ = picture;
                ok = true;
            }
        }
    }
    dib::global_unlock(jpeg);
    return ok;
}

void CImgBuffer::GetImageSize(int32_t* width, int32_t* height) const {
    *width = 0;
    *height = 0;
    if (!dib_) return;
    dib::InfoHeader h;
    // A top-down DIB stores a negative height, so -480 is reported as 480. DecodeToDib has already
    // limited it to 32767 either way, so the negation cannot overflow.
    if (dib::read_info_header(dib::global_lock(dib_), dib::global_size(dib_), &h)) {
        *width = h.width;
        *height = h.height < 0 ? -h.height : h.height;
    }
    dib::global_unlock(dib_);
}
