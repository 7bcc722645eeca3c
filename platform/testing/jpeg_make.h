// Test JPEGs made with libjpeg-turbo, and libjpeg-turbo as the reference reader: pictures
// encoded from pixels or from chosen DCT coefficients, decoded with chosen options, and
// compared by PSNR. Shared by the tests and benchmarks of every codec in the tree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// A marker segment written after the encoder's own headers: APPn (0xE0 to 0xEF) or COM
// (0xFE); the payload without marker and length.
struct Segment {
    int marker = 0xFE;
    Bytes payload;
};

struct Options {
    int width = 64, height = 48;
    int components = 3;  // 3 (colour) or 1 (greyscale)
    int h = 1, v = 1;    // luminance sampling factors
    int chroma_h = 1, chroma_v = 1;
    int quality = 90;
    bool baseline = true;   // false: quantizers above 255 allowed (16-bit tables, extended frame)
    bool optimize = false;  // image-specific Huffman tables
    bool progressive = false;
    bool arithmetic = false;
    int restart_interval = 0;  // in MCUs
    // A colour picture is stored as YCbCr (components 1, 2, 3) or as RGB (components
    // 'R', 'G', 'B'); the input pixels are RGB either way.
    bool store_rgb = false;
    // The JFIF APP0 and Adobe APP14 segments; unset: libjpeg-turbo's choice for the colour
    // space (JFIF for YCbCr and grey, Adobe for RGB).
    std::optional<bool> jfif{}, adobe{};
    // The JFIF resolution: units 0 (none), 1 (dots per inch) or 2 (dots per cm).
    int density_unit = 0, x_density = 1, y_density = 1;
    std::vector<Segment> segments{};
};

// A test picture (RGB or grey): gradients, texture and noise of +-noise/2, with a bright
// square at (square_x, square_y) of the given size when size > 0.
Bytes picture(int width, int height, int components, uint32_t seed, int square_x = 0, int square_y = 0,
              int square_size = 0, int noise = 32);

// A camera-like RGB scene: smooth shading, objects with edges, fine texture in places and a
// little sensor noise (at quality 75 a VGA frame of some 40 kB).
Bytes camera_scene(int width, int height);

// A fixed camera's view for motion detection: shaded floor and wall panels, a table, a dark
// object (a seventh of the width square) at (object_x, object_y), and sensor noise of
// +-noise/2 drawn from `noise_seed`: the same in every picture of that size and seed, as a
// still picture's; a seed per picture gives noise that changes as a camera's does.
Bytes room_scene(int width, int height, int object_x, int object_y, int noise, uint32_t noise_seed = 12345);

Bytes compress(const Options& o, const Bytes& pixels);

// A picture given by its quantized DCT coefficients, encoded by libjpeg-turbo's entropy
// coder (the example Huffman tables of the JPEG standard unless `optimize`).
struct CoefficientPicture {
    int width = 8, height = 8;
    struct Component {
        int h = 1, v = 1;
        std::array<uint16_t, 64> quant{};  // natural (row-major) order
        std::vector<int16_t> blocks;       // blocks_wide x blocks_high blocks of 64, natural order
    };
    std::vector<Component> components;  // 1 (grey) or 3 (YCbCr, or RGB with store_rgb)
    bool store_rgb = false;
    bool optimize = false;
    int restart_interval = 0;
};
// The blocks of component c, counted over whole MCUs (what `blocks` must hold).
int blocks_wide(const CoefficientPicture& p, int c);
int blocks_high(const CoefficientPicture& p, int c);
Bytes compress_coefficients(const CoefficientPicture& p);

// Quantized luminance coefficients by jpeg_read_coefficients: blocks of the first
// component's coefficient array (its padded size in blocks), natural order.
struct Coefficients {
    int w = 0, h = 0;
    std::vector<int16_t> values;  // w * h * 64
};
bool read_coefficients(const Bytes& jpeg, Coefficients* out);
// libjpeg-turbo's entropy decoding alone (jpeg_read_coefficients, every component), the
// coefficients dropped: the baseline of the coefficient decoders' benchmarks.
bool entropy_decode(const Bytes& jpeg);
// libjpeg-turbo's table of the standard's zig-zag order: the natural (row-major) position of
// zig-zag position k (0 to 63).
int natural_order(int k);

// The frame as libjpeg-turbo reads it from the headers.
struct FrameInfo {
    int width = 0, height = 0, precision = 0, components = 0;
    bool progressive = false, arithmetic = false;
    struct Component {
        int id = 0, h = 0, v = 0, quant_table = 0;
    } component[4];
};
bool read_frame(const Bytes& jpeg, FrameInfo* out);

// One libjpeg-turbo decompressor used for frame after frame, as a decoder of a camera's
// stream keeps it: entropy decoding alone (jpeg_read_coefficients, every component, the
// coefficients dropped) or the full decode to pixels with libjpeg-turbo's defaults, into a
// buffer used again. The baselines of the motion benchmark.
class StreamDecoder {
public:
    StreamDecoder();
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    bool coefficients(const Bytes& jpeg);
    bool pixels(const Bytes& jpeg, Bytes* out);

private:
    struct State;
    State* state_;
};


// Pixels top-down, rows packed (width x channels bytes).
struct Image {
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
};
struct DecodeOptions {
    enum class Out { kDefault, kRgb, kBgr, kGrey, kYcbcr };
    Out out = Out::kDefault;
    bool islow = true;             // the accurate integer inverse DCT
    bool fancy_upsampling = true;  // false: chroma samples replicated
    int scale_num = 1, scale_denom = 1;
};
bool decode(const Bytes& jpeg, const DecodeOptions& o, Image* out);

// Peak signal-to-noise ratio in dB over all bytes (99 for equal pictures).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);
double psnr(const Image& a, const Image& b);
// The lowest PSNR over the area x area squares of two pictures of the same shape (squares
// at the right and bottom edges are cut to the picture).
double min_area_psnr(const Image& a, const Image& b, int area);

}  // namespace jpegtest
