// VideoFormat rules and record layout, the picture conversions of VideoOut and DibVideoOut,
// the VideoDec pass-through and the facade without an inner decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_format.h"
#include "nvr/lib/framedecoder/core/video_out.h"
#include "platform/endian/endian.h"

namespace framedecoder {
namespace {

struct StrideCase {
    uint32_t code;
    uint16_t w, h;
    uint32_t stride, size;
};

TEST(VideoFormat, StrideAndSizeByCode) {
    // The expected values show the rounding by code: 83 pads both sides to 16, so 350x286 counts
    // as 352x288 and takes 352 * 288 * 3 / 2 = 152064 bytes. Code 2304 pads rows to 4 bytes, 101 *
    // 3 = 303 becoming 304, while 1045 keeps 303.
    const StrideCase cases[] = {
        {0, 352, 288, 0, 0},           {83, 352, 288, 352, 152064},   {83, 350, 286, 352, 152064},
        {339, 176, 144, 176, 38016},   {530, 100, 10, 150, 1500},     {20, 100, 10, 200, 2000},
        {1045, 101, 2, 303, 606},      {2304, 101, 2, 304, 608},      {2304, 352, 288, 1056, 304128},
        {10496, 101, 2, 204, 408},     {26880, 101, 2, 404, 808},
    };
    for (const auto& c : cases) {
        VideoFormat f;
        f.SetDimensions(c.w, c.h);
        f.SetCode(c.code);
        EXPECT_EQ(f.stride, c.stride) << "code " << c.code;
        EXPECT_EQ(f.size, c.size) << "code " << c.code;
    }
    VideoFormat f;
    f.SetDimensions(16, 16);
    f.SetCode(83);
    f.SetCode(12345);  // unknown: stride and size stay
    EXPECT_EQ(f.stride, 16u);
    EXPECT_EQ(f.size, 384u);
}

TEST(VideoFormat, RecordIsLittleEndianFieldByField) {
    VideoFormat f;
    f.SetDimensions(352, 288);
    f.SetCode(83);
    f.rate = 2500;
    // The record takes 36 bytes. Its fields are read back at fixed offsets with little-endian
    // loads, so the check holds whatever the host's byte order.
    std::array<uint8_t, 36> b{};
    f.Store(b);
    EXPECT_EQ(std::memcmp(b.data(), "VFMT", 4), 0);
    EXPECT_EQ(platform::endian::load_le32(&b[4]), 83u);
    EXPECT_EQ(platform::endian::load_le16(&b[8]), 352);
    EXPECT_EQ(platform::endian::load_le16(&b[10]), 288);
    EXPECT_EQ(platform::endian::load_le32(&b[12]), 352u);
    EXPECT_EQ(platform::endian::load_le32(&b[20]), 152064u);
    EXPECT_EQ(platform::endian::load_le32(&b[24]), 2500u);
    VideoFormat back;
    ASSERT_TRUE(VideoFormat::Load(b, back));
    EXPECT_EQ(back.size, f.size);
    // One byte short of a full record must be refused.
    EXPECT_FALSE(VideoFormat::Load(std::span<const uint8_t>(b.data(), 35), back));
}

// One 16x16 picture of constant Y, Cb, Cr converted by a DibVideoOut.
std::vector<uint8_t> ConvertFlat(uint8_t y, uint8_t cb, uint8_t cr, int w = 16, int h = 16) {
    VideoFormat in;
    in.SetDimensions(uint16_t(w), uint16_t(h));
    in.SetCode(83);
    // The planes are padded to whole 16x16 macroblocks, as a decoder would hold them: a 17x3
    // picture gets 32x16 luma and 16x8 chroma planes.
    const int pw = (w + 15) & ~15, ph = (h + 15) & ~15;
    std::vector<uint8_t> Y(size_t(pw) * ph, y), U(Y.size() / 4, cb), V(Y.size() / 4, cr);
    DibVideoOut out;
    EXPECT_TRUE(out.SetFormat(&in));
    EXPECT_EQ(out.WritePicture(Y.data(), U.data(), V.data()), out.OutputFormat().size);
    std::vector<uint8_t> header(40), pixels(out.OutputFormat().size);
    EXPECT_EQ(out.CopyPicture(pixels.data(), header.data()), 1);
    // The header is a BITMAPINFOHEADER: its own size, 40, comes first and the bits per pixel are
    // at offset 14.
    EXPECT_EQ(platform::endian::load_le32(&header[0]), 40u);
    EXPECT_EQ(platform::endian::load_le16(&header[14]), 24);
    return pixels;
}

TEST(DibVideoOut, ConvertsAndSaturates) {
    const auto grey = ConvertFlat(128, 128, 128);
    EXPECT_EQ(grey[0], 128);
    EXPECT_EQ(grey[1], 128);
    EXPECT_EQ(grey[2], 128);
    // Cb at 128 leaves blue equal to Y, 200. Cr is 127 above neutral, so red would be about 200 +
    // 1.402 * 127 = 378 and clamps to 255, while green falls to about 200 - 0.714 * 127 = 109.
    const auto red = ConvertFlat(200, 128, 255);
    EXPECT_EQ(red[0], 200);  // B
    EXPECT_EQ(red[1], 109);  // G
    EXPECT_EQ(red[2], 255);  // R saturated
}

TEST(DibVideoOut, CifDibIsBottomUp) {
    VideoFormat in;
    in.SetDimensions(352, 288);
    in.SetCode(83);
    std::vector<uint8_t> Y(352 * 288, 0), U(Y.size() / 4, 128), V(Y.size() / 4, 128);
    for (int x = 0; x < 352; ++x) Y[x] = 255;  // top row white
    DibVideoOut out;
    // Filled with 0xEE so that the zeros expected below must have been written by CopyPicture,
    // which answers 0 while no format is set.
    std::vector<uint8_t> header(40, 0xEE);
    EXPECT_EQ(out.CopyPicture(nullptr, header.data()), 0);
    EXPECT_EQ(header, std::vector<uint8_t>(40, 0));
    ASSERT_TRUE(out.SetFormat(&in));
    out.WritePicture(Y.data(), U.data(), V.data());
    // A row takes 352 * 3 = 1056 bytes, and 288 rows make 304128 behind the 40-byte header.
    ASSERT_EQ(out.Dib().size(), 40u + 304128u);
    EXPECT_EQ(platform::endian::load_le32(&out.Dib()[20]), 304128u);
    // The white top row must start the last stored row, and the first stored row, the picture's
    // bottom, must be black.
    EXPECT_EQ(out.Dib()[40 + 304128 - 1056], 255);
    EXPECT_EQ(out.Dib()[40], 0);
}

TEST(VideoOut, OddSizesWriteOnlyInsideThePicture) {
    const auto px = ConvertFlat(50, 128, 128, 17, 3);
    // 17 pixels take 51 bytes, padded to 52, so three rows make 156. Byte 48 starts the 17th
    // pixel, the first one in the second macroblock column.
    EXPECT_EQ(px.size(), size_t(((17 * 3 + 3) & ~3) * 3));
    EXPECT_EQ(px[3 * 16], 50);
}

// A source handing out a fixed byte block.
class BlockSource : public rt_BitIn {
public:
    explicit BlockSource(std::vector<uint8_t> d) : data_(std::move(d)) {}
    // The bytes are attached without a copy of their own here, so data_ must outlive the reads
    // between Prepare and Release.
    const TimingRecord* Prepare() override {
        AttachBuffer(data_.data(), data_.size());
        return nullptr;
    }
    bool Release() override {
        DetachBuffer();
        return true;
    }

private:
    std::vector<uint8_t> data_;
};

TEST(VideoDec, PassThroughCopiesAtMostTheOutputsImage) {
    // The decoder's record announces a larger picture than the output was set up for.
    VideoFormat big;
    // The 64x64 picture takes 12288 bytes at three bytes per pixel, the 8x8 output only 192.
    big.SetDimensions(64, 64);
    big.SetCode(2304);
    std::array<uint8_t, 36> rec{};
    big.Store(rec);
    VideoDec dec;
    ASSERT_TRUE(dec.InitFromMemory(rec.data(), rec.size(), nullptr));
    EXPECT_FALSE(dec.InitFromMemory(rec.data(), 35, nullptr));
    VideoFormat small;
    small.SetDimensions(8, 8);
    small.SetCode(2304);
    // Sixteen extra 0xCC bytes act as a guard: byte 191 must be overwritten and byte 192 must not.
    std::vector<uint8_t> outBuf(small.size + 16, 0xCC);
    VideoOut out;
    out.SetOutputFormat(small);
    out.SetBuffer(outBuf.data(), small.size);
    BlockSource src(std::vector<uint8_t>(big.size, 0x11));
    dec.SetInput(&src);
    dec.SetOutput(&out);
    EXPECT_GT(dec.DecodeFrame(), 0);
    EXPECT_EQ(outBuf[small.size - 1], 0x11);
    EXPECT_EQ(outBuf[small.size], 0xCC) << "nothing written past the output's image";
    EXPECT_EQ(dec.SkipFrame(), -1);
    EXPECT_STREQ(dec.GetName(), "VideoDec");
}

TEST(VideoDecProxy, WithoutInnerDecoderAnswersNothing) {
    // A null inner decoder is passed on purpose; the default constructor used further down creates
    // an MP4SPdec.
    VideoDecProxy p(nullptr);
    std::string text;
    EXPECT_EQ(p.GetName(), nullptr);
    EXPECT_EQ(p.GetFormat(), nullptr);
    EXPECT_FALSE(p.SetInput(nullptr));
    EXPECT_FALSE(p.Describe(text));
    EXPECT_FALSE(p.ResetPictures());
    EXPECT_EQ(p.DecodeFrame(), -1);
    EXPECT_EQ(p.SkipFrame(), -1);
    VideoDecProxy real;
    EXPECT_STREQ(real.GetName(), "MP4SPdec");
    // Before Init the format exists but carries code 0, so callers get a valid pointer with no
    // picture layout yet.
    EXPECT_EQ(real.GetFormat()->code, 0u);
    EXPECT_FALSE(real.ResetPictures()) << "no decoder object before Init";
}

}  // namespace
}  // namespace framedecoder
