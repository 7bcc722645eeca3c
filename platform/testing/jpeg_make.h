// Test JPEGs made with libjpeg-turbo, and its coefficient reader as the oracle.
#pragma once

#include <cstdint>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

struct Options {
    int width = 64, height = 48;
    int components = 3;  // 3 (YCbCr) or 1 (greyscale)
    int h = 1, v = 1;    // luminance sampling factors; chroma 1x1
    int quality = 90;
    bool optimize = false;  // image-specific Huffman tables
    bool progressive = false;
    bool arithmetic = false;
    int restart_interval = 0;  // in MCUs
};

// A test picture (RGB or grey): gradients, texture and noise of +-noise/2, with a bright
// square at (square_x, square_y) of the given size when size > 0.
Bytes picture(int width, int height, int components, uint32_t seed, int square_x = 0, int square_y = 0,
              int square_size = 0, int noise = 32);

Bytes compress(const Options& o, const Bytes& pixels);

// Quantized luminance coefficients by jpeg_read_coefficients: blocks of the first
// component's coefficient array (its padded size in blocks), natural order.
struct Coefficients {
    int w = 0, h = 0;
    std::vector<int16_t> values;  // w * h * 64
};
bool read_coefficients(const Bytes& jpeg, Coefficients* out);

// Full decode to pixels (the work motion detection avoids).
bool decode_pixels(const Bytes& jpeg, Bytes* out);

}  // namespace jpegtest
