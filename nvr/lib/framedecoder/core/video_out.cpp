// VideoOut picture conversion (planar copy, 24- and 32-bit DIB) and the DIB output.
#include "nvr/lib/framedecoder/core/video_out.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/endian/endian.h"

namespace framedecoder {

// Converts decoded 4:2:0 planes into a planar or DIB buffer. SetFormat records the input format,
// and a null input marks that there is none, which makes WritePicture return without writing.
// DibVideoOut and PlanarVideoOut first prepare a buffer of their own in SetFormat and then call
// this base version, so SetFormat has to come before WritePicture.
bool VideoOut::SetFormat(const VideoFormat* input) {
    if (input != nullptr) {
        in_ = *input;
        hasInput_ = true;
    } else {
        hasInput_ = false;
    }
    return true;
}

// Only forgets the buffer and does not free it; the input and output formats and the picture count
// stay.
bool VideoOut::Clear() {
    buffer_ = nullptr;
    bufferSize_ = 0;
    written_ = 0;
    return true;
}

static inline uint8_t Clip(int v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

uint32_t VideoOut::WritePicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    if (buffer_ == nullptr || !hasInput_) return written_;
    ++pictures_;
    // The decoder's planes are padded to 16 pixels, so rows are stepped by this stride and not by
    // the visible width: a width of 100 steps by 112.
    const uint32_t srcStride = (uint32_t(in_.width) + 15) & ~15u;
    const uint32_t cStride = srcStride / 2;
    switch (out_.code) {
        case kFormatPlanar420:
        case kFormatPlanar420Vu: {
            const uint32_t s = std::min(out_.size, bufferSize_);
            // Splits the size 4:1:1 between luma and the two chroma planes: 38016 gives 25344 and
            // twice 6336.
            const uint32_t ySize = 2 * s / 3, cSize = s / 6;
            // Planes of the decoder hold exactly the padded picture the record's size covers.
            const uint32_t padH = 16 * ((uint32_t(in_.height) + 15) / 16);
            const uint32_t yAvail = srcStride * padH, cAvail = yAvail / 4;
            std::memcpy(buffer_, y, std::min(ySize, yAvail));
            // The two planar codes differ only in chroma order: 83 stores cb first, 339 stores cr
            // first.
            const uint8_t* first = out_.code == kFormatPlanar420 ? cb : cr;
            const uint8_t* second = out_.code == kFormatPlanar420 ? cr : cb;
            std::memcpy(buffer_ + ySize, first, std::min(cSize, cAvail));
            std::memcpy(buffer_ + ySize + cSize, second, std::min(cSize, cAvail));
            written_ = ySize + 2 * cSize;
            return written_;
        }
        case kFormatDib24:
        case kFormatDib32: {
            const bool dib32 = out_.code == kFormatDib32;
            const uint32_t bpp = dib32 ? 4 : 3;
            const uint32_t w = std::min<uint32_t>(in_.width, out_.width);
            const uint32_t h = std::min<uint32_t>(in_.height, out_.height);
            // The product is taken in 64 bits so that it cannot wrap before the comparison. A
            // buffer that is too small is left unwritten.
            if (uint64_t(out_.stride) * h > bufferSize_) return written_;
            for (uint32_t r = 0; r < h; ++r) {
                uint8_t* line = buffer_ + size_t(h - 1 - r) * out_.stride;
                const uint8_t* yl = y + size_t(r) * srcStride;
                // Chroma has half the resolution both ways, so rows 0 and 1 share chroma row 0,
                // just as pixels 0 and 1 share a sample.
                const uint8_t* ul = cb + size_t(r / 2) * cStride;
                const uint8_t* vl = cr + size_t(r / 2) * cStride;
                for (uint32_t x = 0; x < w; ++x) {
                    const int u = int(ul[x / 2]) - 128, v = int(vl[x / 2]) - 128;
                    int rr, gg, bb;
                    if (dib32) {
                        // Fixed point with 12 fraction bits, where adding 2048 rounds to nearest:
                        // v = 100 gives (574300 + 2048) >> 12 = 140. The 24-bit branch does the
                        // same with 16 fraction bits.
                        rr = (5743 * v + 2048) >> 12;
                        gg = (-1415 * u - 2926 * v + 2048) >> 12;
                        bb = (7254 * u + 2048) >> 12;
                    } else {
                        rr = (91881 * v + 32768) >> 16;
                        gg = (-22655 * u - 46824 * v + 32768) >> 16;
                        bb = (116064 * u + 32768) >> 16;
                    }
                    const int yy = yl[x];
                    uint8_t* px = line + size_t(x) * bpp;
                    // Bytes go out in the DIB order blue, green, red. The sums can leave 0 to 255,
                    // so Clip must come before the narrowing.
                    px[0] = Clip(yy + bb);
                    px[1] = Clip(yy + gg);
                    px[2] = Clip(yy + rr);
                    if (dib32) px[3] = 0;
                }
            }
            written_ = out_.stride * h;
            return written_;
        }
        default:
            return written_;
    }
}

bool DibVideoOut::SetFormat(const VideoFormat* input) {
    // A DIB is built only while there is no buffer. If the input size changes later, the old DIB
    // stays until Clear, and WritePicture converts just the area both sizes share.
    if (input != nullptr && buffer_ == nullptr) {
        VideoFormat f = *input;
        f.SetCode(kFormatDib24);
        // Rows are rounded up to whole 32-bit units: 5 pixels need 120 bits, so 4 units or 16
        // bytes, which matches the stride set by SetCode.
        const uint32_t imageSize = ((uint32_t(f.width) * 24 + 31) / 32) * f.height * 4;
        try {
            dib_.assign(kHeaderSize + imageSize, 0);
        } catch (const std::bad_alloc&) {
            // buffer_ is still null here, so WritePicture does nothing and the next SetFormat
            // tries again.
            dib_.clear();
            return false;
        }
        using namespace platform::endian;
        uint8_t* h = dib_.data();
        store_le32(h, kHeaderSize);
        store_le32(h + 4, f.width);
        // A positive height marks the DIB as bottom-up, which the row order in WritePicture relies
        // on.
        store_le32(h + 8, f.height);
        store_le16(h + 12, 1);
        store_le16(h + 14, 24);
        store_le32(h + 16, 0);
        store_le32(h + 20, imageSize);
        out_ = f;
        buffer_ = dib_.data() + kHeaderSize;
        bufferSize_ = imageSize;
    }
    return VideoOut::SetFormat(input);
}

bool PlanarVideoOut::SetFormat(const VideoFormat* input) {
    if (input != nullptr && input->size != out_.size) {
        VideoFormat f = *input;
        f.SetCode(kFormatPlanar420);
        out_ = f;
        store_.assign(f.size, 0);
        // assign may move the storage, so the buffer pointer has to be set again after it.
        SetBuffer(store_.data(), f.size);
    }
    return VideoOut::SetFormat(input);
}

bool DibVideoOut::Clear() {
    // The next SetFormat creates a new DIB.
    return VideoOut::Clear();
}

// The pixel destination must hold the whole image: 176x144 needs 528 * 144 = 76032 bytes. After
// Clear this answers 0 even though dib_ still has its bytes, because buffer_ is tested first.
int32_t DibVideoOut::CopyPicture(uint8_t* pixels, uint8_t* header) const {
    if (buffer_ == nullptr || dib_.size() < kHeaderSize) {
        if (header != nullptr) std::memset(header, 0, kHeaderSize);
        return 0;
    }
    if (pixels == nullptr || header == nullptr) return 0;
    std::memcpy(header, dib_.data(), kHeaderSize);
    std::memcpy(pixels, dib_.data() + kHeaderSize, dib_.size() - kHeaderSize);
    return 1;
}

}  // namespace framedecoder
