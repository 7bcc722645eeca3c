// blc_apply: compensates a 24-bit BMP picture with given parameters and writes the result as a
// BMP of the same size and row order. A developer's tool for looking at the compensation and
// for measuring it with outside programs.
//
//   blc_apply <in.bmp> <out.bmp> <g0> <g1> <ccpn> <ccpd> <max_gain>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/viewer/video/blc/blc.h"
#include "platform/dib/dib.h"
#include "platform/endian/endian.h"

namespace {

// The bitmap info header starts right after these 14 bytes, and the 32-bit value at byte 10 of
// them says where the pixels begin.
constexpr size_t kFileHeader = 14;

int fail(const std::string& what) {
    std::fprintf(stderr, "blc_apply: %s\n", what.c_str());
    return 1;
}

// Accepts a decimal number only when strtoul consumed the whole text: `end == text` catches text
// without digits, `*end` catches a tail as in "12x". On failure `*out` is left as it was.
bool parse_u32(const char* text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return fail("usage: blc_apply <in.bmp> <out.bmp> <g0> <g1> <ccpn> <ccpd> <max_gain>");
    uint32_t values[5];
    for (int i = 0; i < 5; ++i)
        if (!parse_u32(argv[3 + i], &values[i])) return fail(std::string("not a number: ") + argv[3 + i]);
    // Checked before the narrowing casts into BLC_Range below, where 65537 would silently become
    // 1.
    if (values[2] > 0xFFFF || values[3] > 0xFFFF) return fail("ccpn and ccpd are 16-bit values");

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return fail(std::string("cannot read ") + argv[1]);
    if (file.size() < kFileHeader || file[0] != 'B' || file[1] != 'M') return fail("not a BMP file");
    const uint32_t bits_at = platform::endian::load_le32(&file[10]);
    platform::dib::InfoHeader h;
    if (!platform::dib::read_info_header(file.data() + kFileHeader, file.size() - kFileHeader, &h))
        return fail("bad bitmap header");
    if (h.bit_count != 24 || h.compression != platform::dib::kBiRgb) return fail("only 24-bit BI_RGB pictures");
    // Widened to 64 bits before the negation, because the lowest 32-bit value has no positive
    // counterpart. A negative height marks top-down rows; only the row count matters here.
    const int64_t height = h.height < 0 ? -int64_t(h.height) : h.height;
    if (h.width < BLC_MIN_SIDE || h.width > BLC_MAX_SIDE || height < BLC_MIN_SIDE || height > BLC_MAX_SIDE)
        return fail("each side must be 64 to 800 pixels");
    const size_t stride = platform::dib::stride(h.width, 24);
    const size_t bytes = stride * size_t(height);
    // The first comparison keeps the unsigned subtraction in the second from wrapping when the
    // pixel offset lies beyond the end of the file.
    if (bits_at > file.size() || file.size() - bits_at < bytes) return fail("the file ends inside the pixels");

    BLC_ImageDesc desc{uint16_t(h.width), uint16_t(height), 0, 0, 0, 0, BLC_KIND_WHOLE, BLC_LAYOUT_BGR, 8};
    BLC_Context* ctx = blc_Create(&desc, nullptr, 0);
    if (ctx == nullptr) return fail("no context for this picture size");
    const BLC_Range range{uint16_t(values[2]), uint16_t(values[3]), values[4], 0};
    // The range has to be stored before blc_SetStrength, which builds the gain table from it. From
    // here each step runs only if the one before answered BLC_OK, so rc keeps the first other
    // result.
    int32_t rc = blc_SetRange(ctx, &range);
    if (rc == BLC_OK) rc = blc_SetStrength(ctx, values[0], values[1], 8);
    BLC_Buffer buf{file.data() + bits_at, 0, BLC_BUFFER_MEMORY};
    if (rc == BLC_OK) rc = blc_Analyze(ctx, &buf, &desc, nullptr, 0);
    // Input and output are the same buffer inside `file`, so the pixels change in place while the
    // headers and any bytes after the pixels are written back as read.
    if (rc == BLC_OK) rc = blc_Apply(ctx, &buf, &buf, &desc, nullptr, 0);
    (void)blc_Free(ctx);
    if (rc != BLC_OK) return fail(std::string(blc_ResultName(rc)) + ": " + blc_ResultMessage(rc));

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    // Tested after close(), so that a failure while flushing the last buffered bytes also counts.
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
