// Helpers of the codec's tests: outside tools (skipped when missing, a failure under CI=true),
// picture files, the reference decodes of djpeg, and our decoder and encoder driven whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/jpeg_make.h"
#include "platform/testing/temp_dir.h"
#include "tools/lib/qvjpeg/qvjpeg.h"
#include "platform/testing/tools.h"

namespace qvjpeg_test {

using Bytes = std::vector<uint8_t>;
using jpegtest::Image;

using platform::testing::have_tool;
using platform::testing::in_ci;

// Runs a command line (no shell metacharacters from outside); its exit status, and its
// standard error when asked for.
int run(const std::string& cmd, std::string* err = nullptr);

Bytes read_file(const std::filesystem::path& p);
bool write_file(const std::filesystem::path& p, const Bytes& data);

// A PPM (3 channels) or PGM (1 channel) file of the picture, and one read back.
bool write_pnm(const std::filesystem::path& p, const Image& img);
bool read_pnm(const Bytes& data, Image* out);

// A test picture: gradients, texture, edges and some noise, RGB or grey.
Image picture(int width, int height, int channels, uint32_t seed);

// cjpeg on the picture with the given options; empty on failure.
Bytes cjpeg(const std::filesystem::path& dir, const Image& img, const std::string& options);
// djpeg to pixels (RGB or grey) with the given options; false on failure or any warning.
bool djpeg(const std::filesystem::path& dir, const Bytes& jpeg, const std::string& options, Image* out);

// Our decoder on memory data: the whole picture at a scale into packed lines (BGR for colour
// turned to RGB so that it compares with djpeg's output; grey as it is).
bool qv_decode(const Bytes& jpeg, int scale, Image* out, uint16_t extra_flags = 0);
// Our encoder from RGB or grey pixels to memory.
struct EncodeParams {
    uint32_t sampling = 0x221111;
    int quality = 75;
    int restart = 0;
    uint16_t flags = 0;
    bool height_late = false;  // height 0 at the prolog (DNL)
};
Bytes qv_encode(const Image& img, const EncodeParams& p);

// Offsets of the markers of a JPEG stream, walked segment by segment and through the
// entropy-coded data.
struct Marker {
    int code;
    size_t offset;
};
std::vector<Marker> markers(const Bytes& jpeg);

}  // namespace qvjpeg_test
