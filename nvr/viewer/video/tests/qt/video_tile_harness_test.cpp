// The video tile harness offscreen: four live tiles on simulated classic and KX-R3 cameras, their
// pictures moving between grabs a second apart in every video rectangle, the caption bars and
// frames in their colours, and the state dump.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_dir.h"
#include "sim/observe.h"
#include "platform/testing/tools.h"

namespace {

constexpr int kTileW = 320, kVideoH = 240, kTileH = 257;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Share of the rectangle's pixels that differ between the two pictures.
double ChangedShare(const QImage& a, const QImage& b, int x0, int y0, int w, int h) {
    int changed = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / (w * h);
}

}  // namespace

TEST(VideoTileHarness, FourLiveTilesMoveAndKeepTheirColours) {
    platform::testing::TempDir dir("tile-harness");
    const std::string out = dir.path().string();
    int status = -1;
    const std::string log = platform::testing::run("QT_QPA_PLATFORM=offscreen '" + std::string(VIDEO_TILE_HARNESS_BIN) +
                                                       "' --out '" + out + "' --families classic,kx-r3,classic,kx-r3 2>&1",
                                                   &status);
    ASSERT_EQ(status, 0) << log;
    QImage a(QString::fromStdString(out + "/a.png")), b(QString::fromStdString(out + "/b.png"));
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.width(), 2 * kTileW);
    ASSERT_GE(a.height(), 2 * kTileH);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int x = (i % 2) * kTileW, y = (i / 2) * kTileH;
        // The picture inside the frame moved.
        EXPECT_GT(ChangedShare(a, b, x + 2, y + 2, kTileW - 4, kVideoH - 4), 0.001);  // the frame counter at least
        // The unselected frame: RGB(10,10,10); the live caption bar black at its left end.
        EXPECT_EQ(QColor(a.pixel(x, y + 100)), QColor(10, 10, 10));
        EXPECT_EQ(QColor(a.pixel(x + 2, y + kVideoH + 1)), QColor(0, 0, 0));
        EXPECT_EQ(QColor(a.pixel(x + 3, y + kTileH - 2)), QColor(0, 0, 0));
    }
    const std::string state = ReadAll(out + "/state.json");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(state.find("{\"index\": " + std::to_string(i) + ", \"state\": 2, \"caption\": \"\", \"connection\": 2"),
                  std::string::npos)
            << state;
}

// The pixels of a tile's video rectangle equal libjpeg-turbo's decode (djpeg, ISLOW, default
// upsampling) of the frame it shows at the reduction for its width, and that frame is one the
// camera sent (its SHA-256 in the simulator's frame log).
TEST(VideoTileHarness, PicturePixelsAreTheScaledDecodeOfTheFrameShown) {
    if (!platform::testing::have_tool("djpeg")) {
        if (platform::testing::in_ci()) FAIL() << "djpeg is missing";
        GTEST_SKIP() << "djpeg is missing";
    }
    struct Case {
        int width;
        const char* scale;
    };
    for (const Case& c : {Case{320, "1/2"}, Case{640, "1/1"}, Case{160, "1/4"}}) {
        SCOPED_TRACE(c.width);
        platform::testing::TempDir dir("tile-pixels");
        const std::string out = dir.path().string();
        std::ofstream(out + "/script") << "live\ngrab p\nshown p\n";
        int status = -1;
        const std::string log = platform::testing::run(
            "QT_QPA_PLATFORM=offscreen '" + std::string(VIDEO_TILE_HARNESS_BIN) + "' --out '" + out +
                "' --families classic --width " + std::to_string(c.width) + " --script '" + out + "/script' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << log;
        const std::string jpeg = ReadAll(out + "/p-0.jpg");
        ASSERT_FALSE(jpeg.empty());
        const std::string sha = camsim::sha256_hex(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        EXPECT_NE(ReadAll(out + "/p-0.log").find(sha), std::string::npos);

        platform::testing::run("djpeg -dct int -scale " + std::string(c.scale) + " -outfile '" + out + "/ref.ppm' '" +
                                   out + "/p-0.jpg'",
                               &status);
        ASSERT_EQ(status, 0);
        QImage ref(QString::fromStdString(out + "/ref.ppm")), grab(QString::fromStdString(out + "/p.png"));
        ASSERT_EQ(ref.width(), c.width);
        ASSERT_EQ(ref.height(), c.width * 3 / 4);
        // Inside the one-pixel frame the video rectangle is the decoded picture, pixel for pixel.
        int differing = 0;
        for (int y = 1; y < ref.height(); ++y)
            for (int x = 1; x < ref.width() - 1; ++x) differing += ref.pixel(x, y) != grab.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}
