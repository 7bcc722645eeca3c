// Pictures and helpers of the TalJPEG4 tests (and the seeds of its fuzz target): fixtures made
// by libjpeg-turbo's encoder in the layouts cameras send and by the camera simulator, the
// libjpeg-turbo reference decode, TalJPEG4 decodes into bitmaps, and segment surgery.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "nvr/soundport/taljpeg4/taljpeg4.h"
#include "platform/testing/jpeg_make.h"

namespace taljpeg4test {

using jpegtest::Bytes;
using jpegtest::Image;

struct Fixture {
    std::string name;
    Bytes jpeg;
};
// Baseline pictures of every layout the reader handles, each decodable by libjpeg-turbo.
const std::vector<Fixture>& Fixtures();
const Bytes& FixtureNamed(const std::string& name);

// libjpeg-turbo's decode as TalJPEG4 is meant to follow it: accurate integer inverse DCT,
// replicated chroma samples, blue-green-red bytes (grey pictures expanded).
Image Reference(const Bytes& jpeg);

// A TalJPEG4 decode into a bitmap of exactly stride x height bytes.
struct Bitmap {
    uint32_t openStatus = 0;
    uint32_t status = 0;  // of the last decode call
    jpgBitmapInfo info{};
    int64_t stride = 0;
    Bytes pixels;
    bool paddingIntact = true;  // the bytes after each row's pixels kept their fill value
};
// Opens with `flags`, asks the header for `bitCount`, then decodes `chunk` lines per call (0:
// all lines in one call) into rows bottom-up (or top-down), and closes.
Bitmap DecodeBitmap(const Bytes& jpeg, uint16_t bitCount, uint32_t flags = 0, bool topDown = false,
                    int32_t chunk = 0);
// A 24-bit decode as a top-down image; the status of the open or the decode.
uint32_t Decode24(const Bytes& jpeg, uint32_t flags, Image* out);
// The rows of a bottom-up bitmap top-down, without padding.
Image TopDown(const Bitmap& b, int channels);

// Offset of the 0xFF of the n-th marker `code` among the segments before the entropy-coded
// data (SOS counts); npos when there is none.
size_t FindMarker(const Bytes& jpeg, int code, int nth = 0);
Bytes Insert(const Bytes& jpeg, size_t at, const Bytes& bytes);
// The bytes with `bytes` written over them from `at` on.
inline Bytes Patched(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b.at(at++) = v;
    return b;
}

// A hand-made picture of 8 x 8 blocks, every component sampled 1x1 with quantisation table 0
// all 1, Huffman tables DC 0 and AC 0 as given (16 counts then the symbols), `data` as the
// entropy-coded bytes, an EOI after them unless told otherwise.
Bytes HandMade(int width, int height, int components, const Bytes& dcTable, const Bytes& acTable,
               const Bytes& data, bool eoi = true);

}  // namespace taljpeg4test
