// Slate images and JPEG pictures over libjpeg-turbo.
//
// libjpeg-turbo reports errors through a callback that must not return; it
// jumps back (longjmp) into the function that set it up. Those functions
// (MakeDecompressor, ReadJpegHeader, DecodeJpegRows, EncodeJpegRows) keep
// nothing with a destructor in their frames, so the jump skips no clean-up.
// A picture's decompressor is aborted (emptied, its set-up kept) after each
// decode and after each error.
#include "nvr/viewer/foundation/slate/sa_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "nvr/viewer/foundation/slate/sa_jpeg_errors.h"
#include "nvr/viewer/foundation/slate/slate_draw.h"

namespace {

struct HeaderInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
};

}  // namespace

// libjpeg-turbo's state for one picture, kept between its frames.
struct SaJpegDecompressor {
    // cinfo.err points into err of the same object, so the object must stay at its address and not
    // be copied or moved.
    jpeg_decompress_struct cinfo;
    SaJpegErrors err;
};

void SaJpegDecompressorDelete::operator()(SaJpegDecompressor* d) const {
    jpeg_destroy_decompress(&d->cinfo);
    delete d;
}

namespace {

// A decompressor ready for its first picture; null when it cannot be made.
SaJpegDecompressor* MakeDecompressor() {
    SaJpegDecompressor* const d = new (std::nothrow) SaJpegDecompressor;
    if (!d) return nullptr;
    // Zeroed first, so that an error early in jpeg_create_decompress leaves a null memory manager,
    // which jpeg_destroy_decompress takes as nothing to free.
    std::memset(&d->cinfo, 0, sizeof d->cinfo);
    SaInitJpegErrors(d->err);
    d->cinfo.err = &d->err.pub;
    // The jump has to be set before the first library call that can fail. d does not change after
    // this point, so its value still holds after a jump.
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        delete d;
        return nullptr;
    }
    jpeg_create_decompress(&d->cinfo);
    // The memory manager exists after jpeg_create_decompress, so the limit cannot be set earlier.
    d->cinfo.mem->max_memory_to_use = kSaJpegMaxCodecMemory;
    return d;
}

// Reads the header of `data` into the decompressor (whatever it held is dropped first). On
// success the decompressor holds the header until it is aborted.
bool ReadJpegHeader(SaJpegDecompressor& d, const uint8_t* data, size_t length, HeaderInfo* out) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    // Every function that calls the library sets the jump anew: the one left by an earlier
    // function leads into a frame that is gone.
    if (setjmp(d.err.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_abort_decompress(&cinfo);
    // The library keeps the pointer and copies nothing, so the bytes must stay in place and
    // unchanged for as long as the header is held.
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    jpeg_read_header(&cinfo, TRUE);
    out->width = int32_t(cinfo.image_width);
    out->height = int32_t(cinfo.image_height);
    out->channels = cinfo.num_components;
    return true;
}

// Decodes at 1/denom into 32-bit BGRX rows; the output must be width x height. With
// `headerHeld` the decompressor holds the header of `data` already (ReadJpegHeader), otherwise it
// is read first. The decompressor is left empty.
bool DecodeJpegRows(SaJpegDecompressor& d, const uint8_t* data, size_t length, bool headerHeld, int denom,
                    uint8_t* out, int32_t width, int32_t height, size_t stride) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.err.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    if (!headerHeld) {
        jpeg_abort_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data, (unsigned long)length);
        jpeg_read_header(&cinfo, TRUE);
    }
    // Scale and colour space count when set after the header is read and before the decompression
    // starts.
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denom);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&cinfo);
    // The buffer was sized by the caller, so the library's own idea of the size is compared before
    // a row is written. A difference would put rows outside it.
    if (int32_t(cinfo.output_width) != width || int32_t(cinfo.output_height) != height) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[4];
        const JDIMENSION first = cinfo.output_scanline;
        // Up to four rows are asked for at once; a height of 10 gives at most 4, 4 and 2. The
        // library may deliver fewer, so the loop goes by output_scanline and not by n.
        const JDIMENSION n = std::min<JDIMENSION>(4, cinfo.output_height - first);
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = out + (first + k) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    // Every row is there; what follows the picture (its end marker) is not read.
    jpeg_abort_decompress(&cinfo);
    return true;
}

// Encodes 32-bit BGRX rows; *out is allocated by the codec (free()).
bool EncodeJpegRows(const uint8_t* bits, int32_t width, int32_t height, size_t stride, int quality,
                    unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    SaJpegErrors err;
    std::memset(&cinfo, 0, sizeof cinfo);
    SaInitJpegErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With the caller's null pointer and size 0 the library allocates the buffer and grows it as
    // needed. *out and *size are final after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // The defaults follow from in_color_space, so that is set before. The quality comes after,
    // since the defaults bring their own tables.
    jpeg_set_defaults(&cinfo);
    // The quality is held to 1..100: 0 becomes 1 and 150 becomes 100. TRUE keeps the tables within
    // baseline JPEG.
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bits + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

int32_t ReducedSide(int32_t side, int32_t reduction) {
    // Rounds up as libjpeg-turbo does, or DecodeJpegRows would refuse the size: 1081 at 1/8 gives
    // (1081 + 7) / 8 = 136.
    return (side + reduction - 1) / reduction;
}

}  // namespace

// ---- SaImage ----

SaImage::~SaImage() {
    SaImage::FreeData();
}

// Takes over the description and not the bytes: length_ and ownsData_ then speak of data this
// object does not have yet. AssignJpeg therefore sets its own copy straight after.
void SaImage::Assign(const SaImage& other) {
    if (&other == this) return;
    FreeData();
    // width_ and height_ are about to become the other picture's. Emptying the buffer makes Decode
    // allocate again; otherwise an equal size could pass off the old, differently sized buffer as
    // fitting.
    decoded_.clear();
    decoded_.shrink_to_fit();
    fromFile_ = other.fromFile_;
    fileName_ = other.fileName_;
    width_ = other.width_;
    height_ = other.height_;
    length_ = other.length_;
    ownsData_ = other.ownsData_;
}

void SaImage::SetData(uint8_t* bytes, int32_t length, bool owns) {
    // The old bytes go under the old ownership flag, before the new one is stored. The buffer now
    // owned must not be passed in again.
    FreeData();
    data_ = bytes;
    length_ = bytes ? length : 0;
    ownsData_ = owns;
    fromFile_ = false;
}

void SaImage::FreeData() {
    if (fromFile_) return;
    // Owned bytes must come from new[]; borrowed ones are just forgotten. length_ keeps its value,
    // so code that reads the bytes tests data_ too.
    if (ownsData_) delete[] data_;
    data_ = nullptr;
}

// ---- SaJpeg ----

SaJpeg::SaJpeg(uint8_t* bytes, int32_t length, bool copy) {
    if (!bytes || length <= 0) return;
    if (!copy) {
        // Borrowed bytes must outlive their use here and be writable, as TakeNewBytes and
        // ReadFrameSize may change them in place.
        SetData(bytes, length, false);
        return;
    }
    uint8_t* own = new (std::nothrow) uint8_t[size_t(length)];
    if (!own) return;
    std::memcpy(own, bytes, size_t(length));
    SetData(own, length, true);
}

SaJpeg::SaJpeg(const SaJpeg& other) : SaImage() {
    AssignJpeg(other);
}

SaJpeg::~SaJpeg() = default;

SaJpegDecompressor* SaJpeg::Decompressor() {
    // Made at first need and kept for later frames. After a failure the pointer stays null and the
    // next call tries again.
    if (!decompressor_) decompressor_.reset(MakeDecompressor());
    return decompressor_.get();
}

void SaJpeg::FreeData() {
    // The decompressor may point into the bytes.
    headerPending_ = false;
    SaImage::FreeData();
}

void SaJpeg::AssignJpeg(const SaJpeg& other) {
    if (&other == this) return;
    Assign(other);
    uint8_t* copy = nullptr;
    if (other.data_ && other.length_ > 0) {
        copy = new (std::nothrow) uint8_t[size_t(other.length_)];
        if (copy) std::memcpy(copy, other.data_, size_t(other.length_));
    }
    // When the copy cannot be allocated the picture ends up empty: null, length 0, not owned.
    SetData(copy, copy ? other.length_ : 0, copy != nullptr);
    headerRead_ = false;
    decoded_flag_ = false;
    bgr24Valid_ = false;
}

void SaJpeg::SetData(uint8_t* bytes, int32_t length, bool owns) {
    SaImage::SetData(bytes, length, owns);
    ownCapacity_ = 0;
    TakeNewBytes();
}

bool SaJpeg::CopyData(const uint8_t* bytes, int32_t length) {
    // The header's values are the new bytes' alone (the repair reads a missing size from SOF0).
    jpegWidth_ = jpegHeight_ = jpegChannels_ = jpegColour_ = bitmapChannels_ = bitmapColour_ = 0;
    if (!bytes || length <= 0) {
        SetData(nullptr, 0, false);
        return false;
    }
    // A buffer of the object's own is used again if it is large enough: one of 100,000 bytes takes
    // a 60,000-byte frame and keeps its capacity for the next. Borrowed bytes are not written over
    // by this path.
    if (ownsData_ && data_ && ownCapacity_ >= length) {
        std::memcpy(data_, bytes, size_t(length));
        length_ = length;
        TakeNewBytes();
        return true;
    }
    uint8_t* own = new (std::nothrow) uint8_t[size_t(length)];
    if (!own) {
        SetData(nullptr, 0, false);
        return false;
    }
    std::memcpy(own, bytes, size_t(length));
    SetData(own, length, true);
    // SetData has just put the capacity to 0, so it is stored after that call; before it, the
    // value would be lost and the buffer not reused.
    ownCapacity_ = length;
    return true;
}

// Drops what was known of the old bytes, blanks 0xFF bytes in a tagged APP0 segment, and reads the
// new header. The blanking comes first because the decompressor reads these same bytes.
void SaJpeg::TakeNewBytes() {
    decoded_flag_ = false;
    headerRead_ = false;
    headerPending_ = false;
    bgr24Valid_ = false;
    uint8_t* d = data_;
    if (d && length_ > 7) {
        // Looks at the first 256 offsets, and i + 7 < length_ keeps the reads up to d[i + 5]
        // inside the data.
        for (int32_t i = 0; i < 256 && i + 7 < length_; ++i) {
            if (d[i] != 0xFF || d[i + 1] != 0xE0) continue;
            const int32_t segment = d[i + 2] << 8 | d[i + 3];
            const bool tagged = (d[i + 4] == 'K' && d[i + 5] == 'X') || (d[i + 4] == 'X' && d[i + 5] == 'K');
            if (segment <= 5 || !tagged) continue;
            // The identifier's payload: L - 2 bytes from the identifier.
            const int32_t end = std::min(i + 2 + segment, length_);
            // The segment's length counts its own two bytes. At i = 2 with length 16 the segment
            // ends before 20, the tag is at 6 and 7, and bytes 8 to 19 are cleaned.
            for (int32_t j = i + 6; j < end; ++j)
                if (d[j] == 0xFF) d[j] = 0x00;
            break;
        }
    }
    ReadHeader();
}

// Clearing the flag hides the rows from DecodedView, Draw and the encoder, even if a failed decode
// has overwritten some of them.
bool SaJpeg::Fail(const char* text) {
    lastError_ = text;
    decoded_flag_ = false;
    return false;
}

// headerRead_ says that the values below are this picture's. headerPending_ says that the
// decompressor still holds the header, which saves the next Decode from reading it again. After a
// failure the size fields keep what they had.
bool SaJpeg::ReadHeader() {
    if (headerRead_) return true;
    HeaderInfo info;
    headerPending_ = false;
    SaJpegDecompressor* const d = data_ && length_ > 0 ? Decompressor() : nullptr;
    if (!d || !ReadJpegHeader(*d, data_, size_t(length_), &info)) {
        lastError_ = SA_JPEG_HEADER_FAILED;
        return false;
    }
    headerPending_ = true;
    jpegWidth_ = info.width;
    jpegHeight_ = info.height;
    jpegChannels_ = info.channels;
    switch (info.channels) {
        case 1:
            jpegColour_ = SA_JPEG_COLOUR_GREY;
            // A grey picture counts as three channels once decoded, since DecodeJpegRows asks for
            // BGRX whatever the source.
            bitmapChannels_ = 3;
            bitmapColour_ = SA_JPEG_COLOUR_BGR;
            break;
        case 3:
            jpegColour_ = SA_JPEG_COLOUR_YCBCR;
            bitmapChannels_ = 3;
            bitmapColour_ = SA_JPEG_COLOUR_BGR;
            break;
        case 4:
            jpegColour_ = SA_JPEG_COLOUR_YCBCRA;
            bitmapChannels_ = 4;
            // Decode refuses a picture by this value, so four-channel files get as far as their
            // header.
            bitmapColour_ = SA_JPEG_COLOUR_RGBA;
            break;
        default:
            jpegColour_ = SA_JPEG_COLOUR_OTHER;
            bitmapColour_ = SA_JPEG_COLOUR_OTHER;
            bitmapChannels_ = info.channels;
            break;
    }
    headerRead_ = true;
    lastError_ = "";
    return true;
}

bool SaJpeg::Decode(int32_t targetWidth, int32_t ignored, bool allow640x240) {
    (void)ignored;
    if (!headerRead_) ReadHeader();
    if (!headerRead_) return Fail(SA_JPEG_NO_HEADER);
    // The reduction doubles up to 8 while the result is still at least the target width. For 1920
    // and a target of 400 it goes 1, 2, 4 and stops, as 1920 < 3200, giving 480. A target of 0
    // gives 8 and a negative one full size. The product is 64-bit because a large target would
    // overflow 32 bits.
    int32_t c = 1;
    if (targetWidth >= 0)
        while (c < 8 && int64_t(jpegWidth_) >= int64_t(targetWidth) * c * 2) c *= 2;
    if (jpegWidth_ == 640 && jpegHeight_ == 240 && !allow640x240) c = 1;
    if (bitmapColour_ == SA_JPEG_COLOUR_RGBA) return Fail(SA_JPEG_FOUR_CHANNELS);
    // Sizes from the header are bounded before they size a buffer.
    if (jpegWidth_ <= 0 || jpegHeight_ <= 0 || jpegWidth_ > SA_JPEG_MAX_SIDE || jpegHeight_ > SA_JPEG_MAX_SIDE)
        return Fail(SA_JPEG_DATA_FAILED);
    const int32_t w = ReducedSide(jpegWidth_, c), h = ReducedSide(jpegHeight_, c);
    const size_t stride = size_t(w) * 4;
    // Frames of the same size decode into the same buffer without allocating.
    if (decoded_.empty() || w != width_ || h != height_) {
        // The rows start where libjpeg-turbo writes them through the cache (sa_jpeg_errors.h).
        decoded_.assign(stride * size_t(h) + kSaJpegRowsSlack, 0);
        // The offset is taken from the buffer's address, which the assign may have moved.
        pixelsOffset_ = SaJpegRowsOffset(decoded_.data());
        width_ = w;
        height_ = h;
    }
    reduction_ = c;
    bgr24Valid_ = false;
    SaJpegDecompressor* const d = data_ && length_ > 0 ? Decompressor() : nullptr;
    // A held header serves one decode, as DecodeJpegRows leaves the decompressor empty. Decoding
    // the same bytes again, say at another reduction, reads the header anew.
    const bool headerHeld = std::exchange(headerPending_, false);
    if (!d || !DecodeJpegRows(*d, data_, size_t(length_), headerHeld, c, Pixels(), w, h, stride))
        return Fail(SA_JPEG_DATA_FAILED);
    decoded_flag_ = true;
    lastError_ = "";
    return true;
}

bool SaJpeg::ReadFrameSize(int32_t targetWidth, int32_t ignored, bool allow640x240) {
    // The scan may change the bytes: the decode reads their header again.
    headerPending_ = false;
    uint8_t* d = data_;
    const int32_t n = d ? length_ : 0;
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t i = 0;
    // Every read below is checked against the end of the data.
    while (i < n - 1) {
        // With fewer than five bytes left there is no room for a marker, its length and a byte of
        // content, so the scan steps on to the end.
        if (d[i] != 0xFF || i + 4 >= n) {
            ++i;
            continue;
        }
        const uint8_t marker = d[i + 1];
        const int32_t segment = d[i + 2] << 8 | d[i + 3];
        if (marker == 0xDA) break;  // start of scan
        if (marker == 0xC0) {
            // The size takes the bytes up to i + 8: height first, then width, high byte first.
            if (i + 8 >= n) break;
            frameHeight = d[i + 5] << 8 | d[i + 6];
            frameWidth = d[i + 7] << 8 | d[i + 8];
        }
        // A comment that claims to run past the end has its remaining bytes zeroed. With n = 1000,
        // i = 900 and length 200, it would end at 1102, so bytes 904 to 999 are cleared.
        if (marker == 0xFE && i + 2 + segment > n) {
            std::memset(d + i + 4, 0, size_t(n - i - 4));
            break;
        }
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC4 || marker == 0xDB || (marker >= 0xE0 && marker <= 0xEF)) {
            // These segments are skipped whole, so their content is not searched for markers:
            // length 16 at i = 2 leads to 20. Even a length of 0 moves on by 2, so the loop ends.
            i += 2 + segment;
        } else {
            ++i;
        }
    }
    // The scanned size fills in a missing one; a size from the header stays.
    if (jpegWidth_ == 0) jpegWidth_ = frameWidth;
    if (jpegHeight_ == 0) jpegHeight_ = frameHeight;
    return Decode(targetWidth, ignored, allow640x240);
}

void SaJpeg::Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!decoded_flag_ || width_ <= 0 || height_ <= 0) return;
    // Each side has its own factor, so the picture fills the target and its proportions may
    // change.
    const float sx = float(width) / float(width_), sy = float(height) / float(height_);
    const int32_t left = x + SaRound((width - sx * float(width_)) / 2);
    const int32_t top = y + SaRound((height - sy * float(height_)) / 2);
    const SaRect whole{0, 0, width_, height_};
    // Equal sides divide to exactly 1.0f, so a picture at its own size is copied and not
    // stretched.
    if (sx != 1.0f || sy != 1.0f) {
        dc.StretchBlt(SaRect{left, top, left + SaRound(sx * float(width_)), top + SaRound(sy * float(height_))},
                      DecodedView(), whole);
    } else {
        dc.BitBlt(SaPoint{left, top}, DecodedView(), whole);
    }
}

SaBitmapView SaJpeg::DecodedView() const {
    if (!decoded_flag_) return {};
    // The view borrows the rows, four bytes a pixel without padding. It must not be kept past the
    // next decode or change of data.
    return SaBitmapView{Pixels(), width_, height_, width_ * 4};
}

bool SaJpeg::GetDecodedImage(const uint8_t** bits, int32_t* width, int32_t* height) {
    if (!decoded_flag_) {
        if (bits) *bits = nullptr;
        return false;
    }
    if (!bgr24Valid_) {
        // Rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16. The
        // result is kept until the next decode, and the caller gets a pointer into it.
        const size_t stride = (size_t(width_) * 3 + 3) / 4 * 4;
        bgr24_.assign(stride * size_t(height_), 0);
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* from = Pixels() + size_t(y) * size_t(width_) * 4;
            uint8_t* to = bgr24_.data() + size_t(y) * stride;
            for (int32_t x = 0; x < width_; ++x, from += 4, to += 3) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        bgr24Valid_ = true;
    }
    if (bits) *bits = bgr24_.data();
    if (width) *width = width_;
    if (height) *height = height_;
    return true;
}

bool SaJpeg::ProcessDecodedImage(const std::function<bool(uint8_t* bits, int32_t width, int32_t height)>& process) {
    const uint8_t* rows = nullptr;
    if (!GetDecodedImage(&rows, nullptr, nullptr)) return false;
    if (!process(bgr24_.data(), width_, height_)) {
        bgr24Valid_ = false;  // the rows may be half changed: made again on demand
        return false;
    }
    // The changed colours go back into the 32-bit rows, because Draw and EncodeToJpeg read those.
    // The fourth byte stays as it was, and both copies agree again, so bgr24Valid_ remains set.
    const size_t stride = (size_t(width_) * 3 + 3) / 4 * 4;
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* from = bgr24_.data() + size_t(y) * stride;
        uint8_t* to = Pixels() + size_t(y) * size_t(width_) * 4;
        for (int32_t x = 0; x < width_; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return true;
}

std::unique_ptr<uint8_t[]> SaJpeg::EncodeToJpeg(int32_t* size, int quality) {
    if (size) *size = 0;
    if (!decoded_flag_) return nullptr;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    // The decoded rows are encoded, not the original bytes, so a picture decoded at 1/2 comes out
    // at half size.
    if (!EncodeJpegRows(Pixels(), width_, height_, size_t(width_) * 4, quality, &encoded, &encodedSize))
        return nullptr;
    // The codec's buffer must go through free(), while the returned pointer uses delete[], hence
    // the copy. If it cannot be allocated the result is null and *size stays 0.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[encodedSize]);
    if (out) std::memcpy(out.get(), encoded, encodedSize);
    std::free(encoded);
    if (out && size) *size = int32_t(encodedSize);
    return out;
}
