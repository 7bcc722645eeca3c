// Snapshot files: a picture written as an uncompressed 24-bit BMP (BITMAPFILEHEADER,
// BITMAPINFOHEADER, rows bottom-up, each padded to a multiple of 4 bytes).
//
// RenderBmp refuses sides above kSnapshotMaxSide. BmpRowBytes / BmpImageBytes compute a header's
// image size of 0 from width, height and the padded row. WriteWholeFile is false when the file
// cannot be made, a write is short or the close fails, and removes a partial file. StampSnapshot
// draws the time stamp in shadowed yellow at the bottom-right, through the host's DrawOnPicture.
// The tile's side (VideoInputIcon::CaptureSnapshot / SaveSnapshot) captures the picture before the
// save dialog opens; a recorded picture is taken with its own time under the tile lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Widest and highest picture a snapshot takes (as the JPEG decoder's bound).
inline constexpr int32_t kSnapshotMaxSide = 8192;

// Bytes of one row of `width` pixels at `bits` per pixel, padded to a multiple of 4.
uint32_t BmpRowBytes(int32_t width, int32_t bits);
// The pixel bytes of a picture: `stated` (a header's image size) when not 0, else computed from
// width, |height| and the padded row (an uncompressed header may state 0).
uint32_t BmpImageBytes(int32_t width, int32_t height, int32_t bits, uint32_t stated);

// The whole BMP file of a picture given as top-down 24-bit BGR rows `stride` bytes apart. Empty
// when the size is not positive or above kSnapshotMaxSide.
std::vector<uint8_t> RenderBmp(const uint8_t* bgr, int32_t stride, int32_t width, int32_t height);

// Creates (or replaces) the file and writes the bytes. False when it cannot be created, a write
// is short or the file cannot be closed cleanly; a partial file is removed.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

class TileHost;

// Draws the time stamp `text` into a 24-bit picture (top-down BGR rows) through the host: "Verdana"
// 8 points, or "MS UI Gothic" 10 points under the Japanese UI language (1041); the text's
// rectangle has its bottom-right corner at the picture's; right-aligned, first in black one pixel
// right and down, then in yellow. False when there is no text or the host cannot draw.
bool StampSnapshot(TileHost& host, const std::u16string& text, uint32_t language, uint8_t* bgr, int32_t stride,
                   int32_t width, int32_t height);
