// The video tile harness offscreen: four live tiles on simulated classic and KX-R3 cameras, their
// pictures moving between grabs a second apart in every video rectangle, the caption bars and
// frames in their colours, and the state dump.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "platform/testing/temp_dir.h"
#include "sim/observe.h"
#include "platform/testing/tools.h"

namespace {

constexpr int kTileW = 320, kVideoH = 240, kTileH = 257;

// Share of the rectangle's pixels that differ between the two pictures.
double ChangedShare(const QImage& a, const QImage& b, int x0, int y0, int w, int h) {
    int changed = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / (w * h);
}

// The frame a tile holds is the frame sent but for the 0xFF bytes of the payload of the camera's
// "KX" header segment (the first APP0 within the first 256 bytes), which read 0x00; every other
// byte is the same. Empty when that holds, otherwise what differs.
std::string DifferenceFromSent(const std::string& sent, const std::string& held) {
    if (sent.size() != held.size())
        return "lengths " + std::to_string(sent.size()) + " and " + std::to_string(held.size());
    const auto byte = [&](size_t i) { return uint8_t(sent[i]); };
    size_t payload = 0, end = 0;
    for (size_t i = 0; i < 256 && i + 7 < sent.size(); ++i) {
        if (byte(i) != 0xFF || byte(i + 1) != 0xE0) continue;
        const size_t length = size_t(byte(i + 2)) << 8 | byte(i + 3);
        if (length > 5 && sent.compare(i + 4, 2, "KX") == 0)
            payload = i + 6, end = std::min(i + 2 + length, sent.size());
        break;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        const bool cleared = i >= payload && i < end && byte(i) == 0xFF && held[i] == 0;
        if (held[i] != sent[i] && !cleared) return "byte " + std::to_string(i);
    }
    return "";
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
    const std::string state = platform::testing::read_text(out + "/state.json");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(state.find("{\"index\": " + std::to_string(i) + ", \"state\": 2, \"caption\": \"\", \"connection\": 2"),
                  std::string::npos)
            << state;
}

// The pixels of a tile's video rectangle equal libjpeg-turbo's decode (djpeg, ISLOW, default
// upsampling) of the frame it shows at the reduction for its width, and that frame is one the
// camera sent (its SHA-256 in the simulator's frame log), byte for byte but for the camera
// header's 0xFF bytes the tile clears.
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
        const std::string jpeg = platform::testing::read_text(out + "/p-0.jpg");
        ASSERT_FALSE(jpeg.empty());
        const std::string sent = platform::testing::read_text(out + "/p-0-sent.jpg");
        ASSERT_FALSE(sent.empty()) << "the frame shown is none of the frames the camera sent last";
        const std::string sha = camsim::sha256_hex(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
        EXPECT_NE(platform::testing::read_text(out + "/p-0.log").find(sha), std::string::npos);
        EXPECT_EQ(DifferenceFromSent(sent, jpeg), "");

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

// Event bars in the viewer's bright priority colours (priority 2 RGB(255,153,0), priority 4
// RGB(153,204,0)); then streams of bad frames (one cut without its end marker, every frame
// ending in FF, every frame followed by a stray byte) keep every tile live with moving pictures.
TEST(VideoTileHarness, EventBarsInTheirColoursAndBadFramesKeepTheTilesLive) {
    platform::testing::TempDir dir("tile-events");
    const std::string out = dir.path().string();
    // Keys count from 0: suffix 1 is priority 2, suffix 3 priority 4.
    std::ofstream(out + "/operatorconsole.ini") << "[Event Notification]\r\nNotifyOperator1=1\r\nNotifyOperator3=1\r\n";
    std::ofstream(out + "/script") << "live\nevent 0 1 2\nevent 1 1 4\ngrab e\n"
                                      "fault 1 jpeg-truncated\nfault 2 jpeg-tail-ff\nfault 3 jpeg-tail-byte\n"
                                      "frames 10\nlive\ngrab f\nframes 3\ngrab g\ndump state\n";
    int status = -1;
    const std::string log = platform::testing::run("QT_QPA_PLATFORM=offscreen '" + std::string(VIDEO_TILE_HARNESS_BIN) +
                                                       "' --out '" + out + "' --script '" + out + "/script' 2>&1",
                                                   &status);
    ASSERT_EQ(status, 0) << log;
    QImage e(QString::fromStdString(out + "/e.png"));
    ASSERT_FALSE(e.isNull());
    struct Bar {
        int tile;
        QColor color;
    };
    for (const Bar& b : {Bar{0, QColor(255, 153, 0)}, Bar{1, QColor(153, 204, 0)}}) {
        SCOPED_TRACE(b.tile);
        const int x = (b.tile % 2) * kTileW, y = (b.tile / 2) * kTileH;
        // Five rows across the top inside the frame.
        for (const auto& [px, py] :
             {std::pair{x + 2, y + 1}, std::pair{x + kTileW / 2, y + 4}, std::pair{x + kTileW - 3, y + 2}})
            EXPECT_EQ(QColor(e.pixel(px, py)), b.color) << px << "," << py;
        EXPECT_NE(QColor(e.pixel(x + kTileW / 2, y + 5)), b.color);
    }
    QImage f(QString::fromStdString(out + "/f.png")), g(QString::fromStdString(out + "/g.png"));
    ASSERT_FALSE(f.isNull());
    ASSERT_EQ(f.size(), g.size());
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int x = (i % 2) * kTileW, y = (i / 2) * kTileH;
        EXPECT_GT(ChangedShare(f, g, x + 2, y + 8, kTileW - 4, kVideoH - 10), 0.001);
    }
    // Every tile live, and each fault was served (none left pending).
    const std::string state = platform::testing::read_text(out + "/state.json");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(state.find("{\"index\": " + std::to_string(i) + ", \"state\": 2, \"caption\": \"\", \"connection\": 2"),
                  std::string::npos)
            << state;
    EXPECT_EQ(state.find("\"faults_pending\": 1"), std::string::npos) << state;
}
