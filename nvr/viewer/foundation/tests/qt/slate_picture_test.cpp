// Pictures on screen: the simulator's frames decoded through SaJpeg and
// drawn by an icon on an offscreen slate window equal djpeg's decode at the
// same scale pixel for pixel; a stretched picture fills exactly its
// rectangle, each pixel its nearest source pixel.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "platform/testing/temp_dir.h"
#include "sim/media.h"
#include "platform/testing/tools.h"

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGB rows
};

// djpeg's decode of `jpeg` at 1/denom (its defaults otherwise), read from its PPM.
bool Djpeg(const camsim::Bytes& jpeg, int denom, Rgb* out) {
    platform::testing::TempDir dir("sajpeg");
    const std::string in = (dir.path() / "in.jpg").string(), ppm = (dir.path() / "out.ppm").string();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    const std::string cmd = "djpeg -scale 1/" + std::to_string(denom) + " -ppm -outfile " + ppm + " " + in;
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream f(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> out->width >> out->height >> maxval;
    f.get();
    if (magic != "P6" || maxval != 255) return false;
    out->pixels.resize(size_t(out->width) * out->height * 3);
    f.read(reinterpret_cast<char*>(out->pixels.data()), std::streamsize(out->pixels.size()));
    return bool(f);
}

// An icon that shows a picture stretched into its bounds.
class PictureIcon : public Icon {
  public:
    PictureIcon(SaSlateCore* slate, SaRect bounds, SaJpeg* picture, bool opaque)
        : Icon(slate, bounds, nullptr), picture_(picture), opaque_(opaque) {}
    uint32_t GetStyle() override { return 0; }
    bool IsOpaque() override { return opaque_ && picture_->IsDecoded(); }
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override {
        (void)clip, (void)flag;
        picture_->Draw(dc, bounds_.left, bounds_.top, bounds_.Width(), bounds_.Height());
    }

  private:
    SaJpeg* picture_;
    bool opaque_;
};

// A slate window of 700 x 540 showing one picture icon.
struct PictureSlate {
    PictureSlate() : slate(&core, false) {
        slate.setGeometry(0, 0, 700, 540);
        slate.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&slate));
    }
    QImage Show(SaJpeg& picture, SaRect bounds, bool opaque = false) {
        core.RemoveAllIcons();
        core.AddIcon(new PictureIcon(&core, bounds, &picture, opaque), false);
        return slate.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    SaSlateCore core;
    SaMfcSlate slate;
};

// Pixels of the picture's rectangle at (x0, y0) that differ from djpeg's.
int Differences(const QImage& shown, int x0, int y0, const Rgb& expected) {
    int n = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const uint8_t* e = &expected.pixels[(size_t(y) * expected.width + x) * 3];
            const QRgb p = shown.pixel(x0 + x, y0 + y);
            n += qRed(p) != e[0] || qGreen(p) != e[1] || qBlue(p) != e[2];
        }
    return n;
}

}  // namespace

TEST(SlatePictures, FramesDrawnThroughSaJpegEqualDjpegAtEveryScale) {
    NVR_REQUIRE_TOOL("djpeg");
    camsim::KxSegment kx;
    kx.cameraTime = 0x5FFFFFFF;
    const camsim::Bytes vga = camsim::jpeg_test_frame(640, 480, 17, 80, &kx);
    const camsim::Bytes odd = camsim::jpeg_test_frame(350, 250, 3, 80, &kx);
    // An "XK" segment whose payload holds 0xFF bytes: cleared before decoding,
    // which a decoder skipping the segment never sees.
    camsim::Bytes tagged = vga;
    tagged[6] = 'X';  // the camera segment's identifier
    tagged[7] = 'K';
    for (int i = 24; i < 30; ++i) tagged[size_t(i)] = 0xFF;
    struct Case {
        const char* name;
        const camsim::Bytes* jpeg;
        int target, denom, width, height;
    };
    const Case cases[] = {
        {"640x480 full", &vga, -1, 1, 640, 480}, {"640x480 at 320", &vga, 320, 2, 320, 240},
        {"640x480 at 160", &vga, 160, 4, 160, 120}, {"640x480 at 60", &vga, 60, 8, 80, 60},
        {"350x250 at 60", &odd, 60, 4, 88, 63},   {"XK with 0xFF", &tagged, 160, 4, 160, 120},
    };
    PictureSlate window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rgb expected;
        ASSERT_TRUE(Djpeg(*c.jpeg, c.denom, &expected));
        ASSERT_EQ(expected.width, c.width);
        ASSERT_EQ(expected.height, c.height);
        camsim::Bytes bytes = *c.jpeg;
        SaJpeg picture(bytes.data(), int32_t(bytes.size()), true);
        ASSERT_TRUE(picture.Decode(c.target, 0, false)) << picture.LastError();
        ASSERT_EQ(picture.Width(), c.width);
        ASSERT_EQ(picture.Height(), c.height);
        const QImage shown = window.Show(picture, SaRect{13, 7, 13 + c.width, 7 + c.height});
        EXPECT_EQ(Differences(shown, 13, 7, expected), 0);
        // Nothing beyond the rectangle.
        EXPECT_EQ(shown.pixel(12, 7 + c.height / 2), 0xFFFFFFFFu);
        EXPECT_EQ(shown.pixel(13 + c.width, 7 + c.height / 2), 0xFFFFFFFFu);
        EXPECT_EQ(shown.pixel(13 + c.width / 2, 7 + c.height), 0xFFFFFFFFu);
    }
}

TEST(SlatePictures, AStretchedPictureFillsItsRectangleWithNearestPixels) {
    const camsim::Bytes qvga = camsim::jpeg_test_frame(320, 240, 5, 80, nullptr);
    camsim::Bytes bytes = qvga;
    SaJpeg picture(bytes.data(), int32_t(bytes.size()), true);
    ASSERT_TRUE(picture.Decode(-1, 0, false));
    const SaBitmapView source = picture.DecodedView();
    // A frame of magenta around the target tells any pixel drawn outside.
    PictureSlate window;
    window.core.SetBackgroundColor(SaRgb(255, 0, 255));
    const QImage shown = window.Show(picture, SaRect{30, 20, 670, 500});
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* s = source.bits + (y / 2) * source.stride + (x / 2) * 4;
            wrong += shown.pixel(30 + x, 20 + y) != qRgb(s[2], s[1], s[0]);
        }
    EXPECT_EQ(wrong, 0);
    const QRgb magenta = qRgb(255, 0, 255);
    int outside = 0;
    for (int x = 29; x <= 670; ++x) outside += (shown.pixel(x, 19) != magenta) + (shown.pixel(x, 500) != magenta);
    for (int y = 20; y < 500; ++y) outside += (shown.pixel(29, y) != magenta) + (shown.pixel(670, y) != magenta);
    EXPECT_EQ(outside, 0);
}

TEST(SlatePictures, AnOpaquePictureShowsTheSameWithTheBackgroundAroundIt) {
    // The slate paints no background under an opaque picture: the window shows the picture
    // where it lies (1:1 or stretched, partly out of the window) and the background elsewhere.
    const camsim::Bytes qvga = camsim::jpeg_test_frame(320, 240, 9, 80, nullptr);
    camsim::Bytes bytes = qvga;
    SaJpeg picture(bytes.data(), int32_t(bytes.size()), true);
    ASSERT_TRUE(picture.Decode(-1, 0, false));
    const SaBitmapView source = picture.DecodedView();
    const QRgb magenta = qRgb(255, 0, 255);
    struct Case {
        const char* name;
        SaRect bounds;
    };
    const Case cases[] = {
        {"1:1 inside", {40, 30, 360, 270}},
        {"1:1 past the right and bottom edges", {500, 400, 820, 640}},
        {"stretched, past the left and top edges", {-100, -60, 540, 420}},
    };
    PictureSlate window;
    window.core.SetBackgroundColor(SaRgb(255, 0, 255));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage plain = window.Show(picture, c.bounds, false);
        const QImage shown = window.Show(picture, c.bounds, true);
        ASSERT_EQ(shown.size(), QSize(700, 540));
        const int sx = c.bounds.Width() / 320, sy = c.bounds.Height() / 240;
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                QRgb expected = magenta;
                if (c.bounds.Contains(SaPoint{x, y})) {
                    const uint8_t* s =
                        source.bits + (y - c.bounds.top) / sy * source.stride + (x - c.bounds.left) / sx * 4;
                    expected = qRgb(s[2], s[1], s[0]);
                }
                wrong += shown.pixel(x, y) != expected || plain.pixel(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}
