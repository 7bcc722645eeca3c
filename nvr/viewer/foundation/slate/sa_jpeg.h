// SaImage: the bytes of a picture and its decoded form. SaJpeg: JPEG bytes
// decoded by libjpeg-turbo at full, half, quarter or eighth size (chosen
// from the width the picture is shown at), drawn stretched into a
// rectangle, and encoded back to JPEG. Every JPEG frame a video tile
// receives, and every camera thumbnail, goes through SaJpeg.
//
// The decoded picture is kept in the layout the window draws without
// conversion: 32-bit pixels, rows top-down, blue, green, red, 0xFF
// (SaBitmapView; Qt's Format_RGB32). GetDecodedImage hands out 24-bit BGR
// rows (stride rounded up to 4 bytes), made on demand. The picture's first
// row starts 8 bytes past a 16-byte boundary, where libjpeg-turbo writes it
// through the cache (sa_jpeg_errors.h): the copy to the screen that follows a
// decode finds it there.
//
// No failure raises or ends the process: libjpeg-turbo's errors (and data
// that ends early) fail the call, LastError() says why. Pictures wider or
// higher than SA_JPEG_MAX_SIDE pixels are refused before any allocation.
//
// A picture keeps one decompressor from frame to frame: the header that
// SetData reads is the one Decode continues from, and the decompressor's
// set-up is not made again for every frame.
//
// Also the cameras' "KX"/"XK" segment patch, the marker scan for the frame size, and a filter pass
// over the decoded picture as 24-bit rows (ProcessDecodedImage).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/dc.h"

// The failure texts.
inline constexpr const char* SA_JPEG_HEADER_FAILED = "Cannot read JPEG file header\n";
inline constexpr const char* SA_JPEG_NO_HEADER = "Header could not be read";
inline constexpr const char* SA_JPEG_DATA_FAILED = "Cannot read image data\n";
inline constexpr const char* SA_JPEG_FOUR_CHANNELS = "Conversion code needed here. Left out of the demo program\n";

// The largest width or height decoded.
inline constexpr int32_t SA_JPEG_MAX_SIDE = 8192;

// Colour codes of the header (the codec's numbering).
inline constexpr int32_t SA_JPEG_COLOUR_BGR = 2;
inline constexpr int32_t SA_JPEG_COLOUR_YCBCR = 3;
inline constexpr int32_t SA_JPEG_COLOUR_GREY = 4;
inline constexpr int32_t SA_JPEG_COLOUR_RGBA = 5;
inline constexpr int32_t SA_JPEG_COLOUR_YCBCRA = 6;
inline constexpr int32_t SA_JPEG_COLOUR_OTHER = 255;

class SaImage {
  public:
    SaImage() = default;
    // Starts empty and assigns (the bytes are not shared).
    SaImage(const SaImage& other) { SaImage::Assign(other); }
    SaImage& operator=(const SaImage&) = delete;
    // Releases owned data and the decoded picture.
    virtual ~SaImage();

    // Releases the data and the decoded picture, then copies the sizes,
    // the data length and the owns flag; the bytes themselves stay with
    // `other` (a subclass sets its own copy).
    virtual void Assign(const SaImage& other);
    // Takes the bytes; with `owns` they were allocated with new uint8_t[]
    // and are released with the image.
    virtual void SetData(uint8_t* bytes, int32_t length, bool owns);
    virtual void FreeData();
    virtual void Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height) {
        (void)dc, (void)x, (void)y, (void)width, (void)height;
    }
    virtual const uint8_t* GetData(int32_t* length) const {
        if (length) *length = length_;
        return data_;
    }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool OwnsData() const { return ownsData_; }

  protected:
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool fromFile_ = false;  // nothing sets it; the bytes are the source
    std::u16string fileName_;
    std::vector<uint8_t> decoded_;  // the decoded picture, 32-bit rows
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    bool ownsData_ = false;
};

// The decompressor a picture keeps (libjpeg-turbo's state and its error handler).
struct SaJpegDecompressor;
struct SaJpegDecompressorDelete {
    void operator()(SaJpegDecompressor* d) const;
};

class SaJpeg : public SaImage {
  public:
    SaJpeg() = default;
    // With `copy` the bytes are copied into an owned buffer; without, they
    // are used (and patched, see SetData) in place, not owned. Null bytes
    // leave the picture empty.
    SaJpeg(uint8_t* bytes, int32_t length, bool copy);
    // Copies the other's bytes (AssignJpeg).
    SaJpeg(const SaJpeg& other);
    ~SaJpeg() override;

    // Takes the bytes, clears the decoded and header flags, clears the 0xFF
    // bytes of a "KX" or "XK" APP0 segment within the first 256 bytes (the
    // cameras' own header may hold bytes a decoder would take for markers),
    // then reads the header.
    void SetData(uint8_t* bytes, int32_t length, bool owns) override;
    void FreeData() override;
    // Draws the decoded picture stretched into the rectangle (aspect not
    // kept, each pixel its nearest source pixel); 1:1 when the sizes agree.
    void Draw(Dc& dc, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Draw(Dc& dc, const SaRect& rect) { Draw(dc, rect.left, rect.top, rect.Width(), rect.Height()); }

    // Assign, then a private copy of the other's bytes; not decoded.
    virtual void AssignJpeg(const SaJpeg& other);
    // Takes a private copy of the bytes as SetData(copy, length, true) does, reusing the
    // picture's own byte buffer when it is large enough; the decoded picture's buffer is kept
    // for the next Decode of the same size. For a picture reused frame after frame. False (the
    // picture empty) for no bytes or when the copy cannot be allocated.
    bool CopyData(const uint8_t* bytes, int32_t length);
    virtual bool IsHeaderRead() const { return headerRead_; }
    // The size and colour of the picture from its header; false (and
    // LastError) when it cannot be read.
    virtual bool ReadHeader();
    // Decodes at the largest reduction (1, 2, 4 or 8) that keeps the
    // picture at least twice `targetWidth` wide before halving again; a
    // negative width decodes at full size, and a 640 x 240 picture is only
    // reduced when `allow640x240`. Sizes round up. Answers the decoded flag.
    virtual bool Decode(int32_t targetWidth, int32_t ignored, bool allow640x240);
    // Scans the markers for the frame size (SOF0) up to the scan, clears
    // the payload of a comment segment that runs past the end, then Decode.
    virtual bool ReadFrameSize(int32_t targetWidth, int32_t ignored, bool allow640x240);
    // The decoded picture encoded at `quality`; null (size 0) when nothing
    // is decoded or the encoder fails. The caller owns the bytes.
    virtual std::unique_ptr<uint8_t[]> EncodeToJpeg(int32_t* size, int quality);

    // The decoded picture as 24-bit BGR rows, top-down, each row padded to
    // a multiple of 4 bytes; valid until the next decode. False when
    // nothing is decoded.
    bool GetDecodedImage(const uint8_t** bits, int32_t* width, int32_t* height);
    // Runs `process` over the decoded picture as 24-bit BGR rows (as GetDecodedImage gives
    // them); when it answers true the rows become the decoded picture. False when nothing is
    // decoded or `process` failed (the picture is then unchanged).
    bool ProcessDecodedImage(const std::function<bool(uint8_t* bits, int32_t width, int32_t height)>& process);
    // The decoded picture as the window draws it (32-bit rows).
    SaBitmapView DecodedView() const;
    bool IsDecoded() const { return decoded_flag_; }
    // Why the last call failed; "" after success.
    const char* LastError() const { return lastError_; }
    // The header's values.
    int32_t JpegWidth() const { return jpegWidth_; }
    int32_t JpegHeight() const { return jpegHeight_; }
    int32_t JpegChannels() const { return jpegChannels_; }
    int32_t JpegColour() const { return jpegColour_; }
    int32_t BitmapChannels() const { return bitmapChannels_; }
    int32_t BitmapColour() const { return bitmapColour_; }
    // The reduction of the last decode (1, 2, 4 or 8).
    int32_t Reduction() const { return reduction_; }

  private:
    bool Fail(const char* text);
    // The decoded picture's first pixel (decoded_ holds a few bytes more; see above).
    uint8_t* Pixels() { return decoded_.empty() ? nullptr : decoded_.data() + pixelsOffset_; }
    const uint8_t* Pixels() const { return decoded_.empty() ? nullptr : decoded_.data() + pixelsOffset_; }
    // After new bytes: the camera segment cleared, then the header read.
    void TakeNewBytes();
    // The picture's decompressor, made on first use; null when it cannot be made.
    SaJpegDecompressor* Decompressor();

    int32_t jpegWidth_ = 0;
    int32_t jpegHeight_ = 0;
    int32_t jpegChannels_ = 0;
    int32_t jpegColour_ = 0;
    int32_t bitmapChannels_ = 0;
    int32_t bitmapColour_ = 0;
    int32_t reduction_ = 1;
    bool decoded_flag_ = false;
    bool headerRead_ = false;
    const char* lastError_ = "";
    size_t pixelsOffset_ = 0;     // where the picture starts in decoded_
    int32_t ownCapacity_ = 0;     // the size of the byte buffer CopyData allocated; 0 when not its
    std::vector<uint8_t> bgr24_;  // GetDecodedImage's rows, made on demand
    bool bgr24Valid_ = false;
    std::unique_ptr<SaJpegDecompressor, SaJpegDecompressorDelete> decompressor_;
    // The decompressor holds the header of the bytes as they are (read, not decoded since): the
    // next Decode starts from it.
    bool headerPending_ = false;
};
