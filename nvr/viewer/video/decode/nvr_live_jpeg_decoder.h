// nvr_LiveJpegDecoder: one tile's JPEG decoder for the pictures it shows straight in its place on
// the screen. One libjpeg-turbo decompressor is made with the decoder and used for every frame
// (its tables and buffers stay), the header is read once a frame, and the rows come out in bands:
// by default of a small strip that stays in the processor's cache, so the caller copies each band
// where it belongs while it is fresh; or the whole picture in one band, for a caller that must
// hold its place while it writes there and so holds it for one copy, not for the decode. Either
// way a picture is written once to its final place.
//
// The pixels are those SaJpeg makes of the same bytes: 32-bit blue, green, red, 0xFF, the same
// reduction for a width (1, 2, 4 or 8, sizes rounded up), libjpeg-turbo's default DCT and
// upsampling. Data that ends before the picture does fails, as there. A frame that leans on
// tables it does not define itself (or is progressive, arithmetic-coded or of several scans) is
// refused before any row: SaJpeg decodes it.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class nvr_LiveJpegDecoder {
  public:
    nvr_LiveJpegDecoder();
    ~nvr_LiveJpegDecoder();
    nvr_LiveJpegDecoder(const nvr_LiveJpegDecoder&) = delete;
    nvr_LiveJpegDecoder& operator=(const nvr_LiveJpegDecoder&) = delete;

    // SaJpeg's reduction for a picture `jpeg_width` x `jpeg_height` shown `target_width` wide (a
    // negative width keeps the full size; a 640 x 240 picture is reduced only with `full_size`).
    static int32_t Reduction(int32_t jpeg_width, int32_t jpeg_height, int32_t target_width, bool full_size);

    // Each band of decoded rows as it comes: `count` rows from picture row `y`, `stride` bytes
    // apart. False stops the decode.
    using Band = std::function<bool(const uint8_t* rows, int32_t stride, int32_t y, int32_t count)>;

    // How the rows come out: in small cached strips, or all of them in one band at the end.
    enum class Bands { kStrips, kWholePicture };

    // Decodes the frame at 1/`reduction` into bands when its picture is `width` x `height`. False
    // when it does not decode, is of another size, or `band` stopped it; `started` tells whether
    // a band was handed out before (never, with the whole picture, when the frame breaks).
    bool Decode(const uint8_t* data, size_t length, int32_t reduction, int32_t width, int32_t height,
                const Band& band, bool* started, Bands bands = Bands::kStrips);

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<uint8_t> strip_;
    std::vector<uint8_t*> rows_;  // the strip's row pointers
};
