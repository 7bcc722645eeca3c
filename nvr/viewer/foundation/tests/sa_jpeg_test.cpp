// Slate pictures: the reduction chosen from the target width with sizes
// rounded up, the rows against libjpeg-turbo's own decode, the camera
// segment patch, bad input failing with its text, drawing into a
// rectangle, encoding, and the rounding and gradients they use.
#include "nvr/viewer/foundation/slate/sa_jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/slate_draw.h"
#include "platform/testing/jpeg_make.h"
#include "sim/media.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An exact-size heap copy, so that a read past the end is caught.
struct Owned {
    explicit Owned(const Bytes& b) : picture(const_cast<uint8_t*>(b.data()), int32_t(b.size()), true) {}
    SaJpeg picture;
};

Bytes Frame(int width, int height, bool kx = true) {
    camsim::KxSegment segment;
    segment.cameraTime = 0xFFFF0102;
    return camsim::jpeg_test_frame(width, height, 9, 80, kx ? &segment : nullptr);
}

// A four-channel (CMYK) picture.
Bytes Cmyk(int width, int height) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(width) * 4, 0x40);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

// The offset of the first marker `marker` (its FF byte).
size_t MarkerAt(const Bytes& b, uint8_t marker) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return i;
    return b.size();
}

}  // namespace

TEST(SaJpeg, DecodesAtTheReductionTheTargetWidthAllowsWithRowsAsLibjpegTurbo) {
    struct Case {
        int width, height, target;
        bool allow;
        int reduction, outWidth, outHeight;
    };
    const Case cases[] = {
        {640, 480, -1, false, 1, 640, 480}, {640, 480, 320, false, 2, 320, 240}, {640, 480, 160, false, 4, 160, 120},
        {640, 480, 60, false, 8, 80, 60},   {640, 480, 0, false, 8, 80, 60},     {350, 250, 60, false, 4, 88, 63},
        {640, 240, 160, false, 1, 640, 240}, {640, 240, 160, true, 4, 160, 60},  {641, 240, 160, false, 4, 161, 60},
        {33, 17, 1, false, 8, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.target);
        const Bytes jpeg = Frame(c.width, c.height);
        Owned o(jpeg);
        ASSERT_TRUE(o.picture.IsHeaderRead());
        ASSERT_TRUE(o.picture.Decode(c.target, 0, c.allow)) << o.picture.LastError();
        EXPECT_EQ(o.picture.Reduction(), c.reduction);
        const uint8_t* bits = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(o.picture.GetDecodedImage(&bits, &w, &h));
        ASSERT_EQ(w, c.outWidth);
        ASSERT_EQ(h, c.outHeight);

        jpegtest::Image expected;
        jpegtest::DecodeOptions options;
        options.out = jpegtest::DecodeOptions::Out::kBgr;
        options.scale_denom = c.reduction;
        ASSERT_TRUE(jpegtest::decode(jpeg, options, &expected));
        const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            wrong += std::memcmp(bits + y * stride, &expected.pixels[size_t(y) * w * 3], size_t(w) * 3) != 0;
        EXPECT_EQ(wrong, 0);
    }
    // Grey pictures come out as BGR rows too.
    jpegtest::Options grey;
    grey.components = 1;
    const Bytes g = jpegtest::compress(grey, jpegtest::picture(64, 48, 1, 3));
    Owned o(g);
    ASSERT_TRUE(o.picture.Decode(-1, 0, false));
    EXPECT_EQ(o.picture.JpegColour(), SA_JPEG_COLOUR_GREY);
    EXPECT_EQ(o.picture.BitmapChannels(), 3);
}

TEST(SaJpeg, ClearsTheFFBytesOfTheCamerasSegmentOnly) {
    const Bytes frame = Frame(64, 48);
    // The segment starts at 2, its identifier at 6.
    ASSERT_EQ(frame[6], 'K');
    ASSERT_EQ(frame[7], 'X');
    struct Case {
        char a, b;
        bool patched;
    };
    for (const Case& c : {Case{'K', 'X', true}, Case{'X', 'K', true}, Case{'A', 'B', false}}) {
        SCOPED_TRACE((std::string{c.a, c.b}));
        Bytes bytes = frame;
        bytes[6] = uint8_t(c.a);
        bytes[7] = uint8_t(c.b);
        for (size_t i = 30; i < 36; ++i) bytes[i] = 0xFF;  // inside the 40-byte segment at 2
        Bytes expected = bytes;
        if (c.patched)
            for (size_t i = 8; i < 42; ++i)
                if (expected[i] == 0xFF) expected[i] = 0x00;
        SaJpeg in_place(bytes.data(), int32_t(bytes.size()), false);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(bytes[42], 0xFF) << "the following marker is left alone";
        EXPECT_TRUE(in_place.Decode(-1, 0, false));
    }
    // Seven bytes or fewer are not scanned.
    Bytes tiny = {0xFF, 0xE0, 0x00, 0x08, 'K', 'X', 0xFF};
    SaJpeg picture(tiny.data(), int32_t(tiny.size()), false);
    EXPECT_EQ(tiny[6], 0xFF);
    Bytes eight = {0xFF, 0xE0, 0x00, 0x08, 'K', 'X', 0xFF, 0xFF};
    SaJpeg scanned(eight.data(), int32_t(eight.size()), false);
    EXPECT_EQ(eight[6], 0x00);
    EXPECT_EQ(eight[7], 0x00);
}

TEST(SaJpeg, BadInputFailsWithItsTextAndNothingElse) {
    const Bytes good = Frame(160, 120);
    const size_t sos = MarkerAt(good, 0xDA);
    const size_t sof = MarkerAt(good, 0xC0);
    Bytes huge = good;
    huge[sof + 5] = 0xEA;  // height 60000
    huge[sof + 6] = 0x60;
    huge[sof + 7] = 0xEA;  // width 60000
    huge[sof + 8] = 0x60;
    Bytes kxPastEnd(good.begin(), good.begin() + 30);  // inside the camera segment
    Bytes comPastEnd(good.begin(), good.begin() + long(sof));
    for (int b : {0xFF, 0xFE, 0x40, 0x00, int('c'), int('o'), int('m')}) comPastEnd.push_back(uint8_t(b));
    Bytes noise(3000);
    std::mt19937 rng(7);
    for (uint8_t& b : noise) b = uint8_t(rng());
    Bytes noisyBody(good.begin(), good.begin() + long(sos) + 20);
    for (int i = 0; i < 40; ++i) noisyBody.push_back(uint8_t(rng()));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    const Case cases[] = {
        {"cut in the headers", Bytes(good.begin(), good.begin() + long(sof) + 6), SA_JPEG_NO_HEADER},
        {"cut after the scan header", Bytes(good.begin(), good.begin() + long(sos) + 14), SA_JPEG_DATA_FAILED},
        {"cut in the middle", Bytes(good.begin(), good.begin() + long(good.size() / 2)), SA_JPEG_DATA_FAILED},
        {"random bytes", noise, SA_JPEG_NO_HEADER},
        {"60000 x 60000", huge, SA_JPEG_DATA_FAILED},
        {"camera segment past the end", kxPastEnd, SA_JPEG_NO_HEADER},
        {"comment past the end", comPastEnd, SA_JPEG_NO_HEADER},
        {"four channels", Cmyk(32, 16), SA_JPEG_FOUR_CHANNELS},
        {"empty", Bytes{}, SA_JPEG_NO_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned o(c.bytes);
        EXPECT_FALSE(o.picture.Decode(160, 0, false));
        EXPECT_STREQ(o.picture.LastError(), c.error);
        EXPECT_FALSE(o.picture.IsDecoded());
        EXPECT_FALSE(o.picture.ReadFrameSize(160, 0, false));
        EXPECT_STREQ(o.picture.LastError(), c.error);
        EXPECT_FALSE(o.picture.GetDecodedImage(nullptr, nullptr, nullptr));
        RecordingDc dc;
        o.picture.Draw(dc, 0, 0, 100, 100);
        EXPECT_TRUE(dc.Calls().empty());
    }
    // A header that cannot be read says so as soon as the bytes are set.
    Owned o(noise);
    EXPECT_FALSE(o.picture.IsHeaderRead());
    EXPECT_STREQ(o.picture.LastError(), SA_JPEG_HEADER_FAILED);
    // Random bytes after a good scan header either fail with the data text or
    // give the header's size; nothing else.
    Owned noisy(noisyBody);
    if (noisy.picture.Decode(-1, 0, false)) {
        EXPECT_EQ(noisy.picture.Width(), 160);
        EXPECT_EQ(noisy.picture.Height(), 120);
    } else {
        EXPECT_STREQ(noisy.picture.LastError(), SA_JPEG_DATA_FAILED);
    }
}

TEST(SaJpeg, ACopyIntoAPictureDecodedBeforeActsAsAFreshPicture) {
    // One picture (and its one decompressor) fed frame after frame: sizes change, bad frames fail
    // as they do for a fresh picture, and the next good one decodes in full. Each frame is decoded
    // three times: from the header its bytes left in the decompressor, again at another scale, and
    // after the marker scan.
    const Bytes big = Frame(320, 240), small = Frame(96, 64), nothing;
    const Bytes cut(big.begin(), big.begin() + long(big.size() / 2));
    const Bytes headerOnly(big.begin(), big.begin() + long(MarkerAt(big, 0xC0)) + 6);
    SaJpeg reused;
    for (const Bytes* bytes : {&big, &cut, &small, &headerOnly, &big, &nothing, &small}) {
        SCOPED_TRACE(testing::Message() << bytes->size() << " bytes");
        EXPECT_EQ(reused.CopyData(bytes->data(), int32_t(bytes->size())), !bytes->empty());
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(mode);
            Owned fresh(*bytes);
            EXPECT_EQ(reused.IsHeaderRead(), fresh.picture.IsHeaderRead());
            const int32_t target = mode == 1 ? -1 : 160;
            const bool decoded = mode == 2 ? fresh.picture.ReadFrameSize(target, 0, false)
                                           : fresh.picture.Decode(target, 0, false);
            EXPECT_EQ(mode == 2 ? reused.ReadFrameSize(target, 0, false) : reused.Decode(target, 0, false), decoded);
            EXPECT_STREQ(reused.LastError(), fresh.picture.LastError());
            EXPECT_EQ(reused.IsDecoded(), decoded);
            if (!decoded) continue;
            const SaBitmapView a = reused.DecodedView(), b = fresh.picture.DecodedView();
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            EXPECT_EQ(std::memcmp(a.bits, b.bits, size_t(a.stride) * size_t(a.height)), 0);
            int32_t n = 0, m = 0;
            const uint8_t* x = reused.GetData(&n);
            const uint8_t* y = fresh.picture.GetData(&m);
            EXPECT_EQ(Bytes(x, x + n), Bytes(y, y + m));  // the camera segment patched alike
        }
    }
}

TEST(SaJpeg, ReadFrameSizeScansTheMarkersAndDecodes) {
    const Bytes good = Frame(96, 64);
    Owned o(good);
    ASSERT_TRUE(o.picture.ReadFrameSize(-1, 0, false));
    EXPECT_EQ(o.picture.Width(), 96);
    EXPECT_EQ(o.picture.Height(), 64);
    // The size itself lies within the last bytes: every cut of the frame
    // header is scanned without reading past the end.
    const size_t sof = MarkerAt(good, 0xC0);
    for (size_t cut = sof + 1; cut <= sof + 10; ++cut) {
        Owned part(Bytes(good.begin(), good.begin() + long(cut)));
        EXPECT_FALSE(part.picture.ReadFrameSize(-1, 0, false));
    }
    // A comment running past the end has its payload cleared.
    Bytes com(good.begin(), good.begin() + long(sof));
    for (int b : {0xFF, 0xFE, 0x40, 0x00, int('a'), 0xFF, int('b')}) com.push_back(uint8_t(b));
    SaJpeg picture(com.data(), int32_t(com.size()), false);
    EXPECT_FALSE(picture.ReadFrameSize(-1, 0, false));
    EXPECT_EQ(Bytes(com.end() - 3, com.end()), (Bytes{0, 0, 0}));
}

TEST(SaJpeg, DrawsStretchedIntoTheRectangleOrOneToOne) {
    Bytes bytes = Frame(320, 240);
    SaJpeg picture(bytes.data(), int32_t(bytes.size()), false);
    RecordingDc dc;
    picture.Draw(dc, 0, 0, 640, 480);
    EXPECT_TRUE(dc.TakeCalls().empty()) << "nothing before a decode";
    ASSERT_TRUE(picture.Decode(-1, 0, false));
    struct Case {
        int32_t x, y, w, h;
        const char* call;
    };
    const Case cases[] = {
        {0, 0, 640, 480, "stretch 0 0 640 480 from 0 0 320 240"},
        {5, 6, 320, 240, "blit 5 6 from 0 0 320 240"},
        {10, 20, 400, 300, "stretch 10 20 410 320 from 0 0 320 240"},
        {0, 0, 321, 240, "stretch 0 0 321 240 from 0 0 320 240"},
        {0, 0, 160, 80, "stretch 0 0 160 80 from 0 0 320 240"},
    };
    for (const Case& c : cases) {
        picture.Draw(dc, c.x, c.y, c.w, c.h);
        EXPECT_EQ(dc.TakeCalls(), std::vector<std::string>{c.call});
    }
}

TEST(SaJpeg, EncodesOnlyADecodedPicture) {
    Bytes bytes = Frame(160, 120);
    SaJpeg picture(bytes.data(), int32_t(bytes.size()), true);
    int32_t size = -1;
    EXPECT_EQ(picture.EncodeToJpeg(&size, 75), nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(picture.Decode(60, 0, false));
    std::unique_ptr<uint8_t[]> encoded = picture.EncodeToJpeg(&size, 90);
    ASSERT_NE(encoded, nullptr);
    jpegtest::Image back, original;
    jpegtest::DecodeOptions bgr;
    bgr.out = jpegtest::DecodeOptions::Out::kBgr;
    ASSERT_TRUE(jpegtest::decode(Bytes(encoded.get(), encoded.get() + size), bgr, &back));
    EXPECT_EQ(back.width, 80);
    EXPECT_EQ(back.height, 60);
    bgr.scale_denom = 2;
    ASSERT_TRUE(jpegtest::decode(bytes, bgr, &original));
    EXPECT_GT(jpegtest::psnr(back, original), 24.0);

    // A copy holds its own bytes and starts undecoded.
    SaJpeg copy(picture);
    EXPECT_FALSE(copy.IsDecoded());
    int32_t length = 0;
    EXPECT_NE(copy.GetData(&length), picture.GetData(nullptr));
    EXPECT_EQ(length, int32_t(bytes.size()));
    EXPECT_TRUE(copy.Decode(-1, 0, false));
}

TEST(SlateDraw, RoundsHalvesUpAndFillsGradientsOnAQuarterSine) {
    struct Round {
        double x;
        int32_t r;
    };
    for (const Round& c : {Round{0.5, 1}, Round{0.49, 0}, Round{-0.5, 0}, Round{-0.51, -1}, Round{2.5, 3},
                           Round{-2.5, -2}, Round{7.0, 7}})
        EXPECT_EQ(SaRound(c.x), c.r) << c.x;

    // Red 0 to 200, green 0 to 100 over four rows: sin(0), sin(pi/8),
    // sin(pi/4), sin(3 pi/8) of the way, truncated.
    RecordingDc dc;
    SaFillVerticalGradient(dc, SaRect{0, 0, 10, 4}, SaRgb(0, 0, 0), SaRgb(200, 100, 0));
    EXPECT_EQ(dc.TakeCalls(), (std::vector<std::string>{"fill 0 0 10 1 #000000", "fill 0 1 10 2 #00264c",
                                                        "fill 0 2 10 3 #00468d", "fill 0 3 10 4 #005cb8"}));
    SaFillHorizontalGradient(dc, SaRect{0, 0, 2, 5}, SaRgb(100, 0, 0), SaRgb(0, 0, 0));
    EXPECT_EQ(dc.TakeCalls(), (std::vector<std::string>{"fill 0 0 1 5 #000064", "fill 1 0 2 5 #00001d"}));
    SaFillVerticalGradient(dc, SaRect{0, 0, 10, 0}, SA_BLACK, SA_WHITE);
    EXPECT_TRUE(dc.TakeCalls().empty());
}
