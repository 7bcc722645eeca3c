// The video tile harness offscreen: four live tiles on simulated classic and KX-R3 cameras, their
// pictures moving between grabs a second apart in every video rectangle, the caption bars and
// frames in their colours, and the state dump; bad streams, backlight compensation, the caption
// bars' pictures and the frame-rate logs.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/events/event_priority_colors.h"
#include "platform/testing/temp_dir.h"
#include "sim/observe.h"
#include "platform/testing/tools.h"

namespace {

constexpr int kTileW = 320, kVideoH = 240, kTileH = 257;

// The numbers of a key, in the order of the tiles of a state dump.
std::vector<long> JsonNumbers(const std::string& json, const std::string& key) {
    std::vector<long> numbers;
    const std::string field = "\"" + key + "\": ";
    for (size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1))
        numbers.push_back(std::stol(json.substr(at + field.size())));
    numbers.resize(std::max<size_t>(numbers.size(), 4), -1);
    return numbers;
}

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

// Event bars in the viewer's bright priority colours (GetEventPriorityColor: priority 2
// RGB(255,153,0), priority 4 RGB(153,204,0)); then streams of bad frames (every other part random bytes, one cut without
// its end marker, every frame ending in FF, every frame followed by a stray byte; then a part
// stating 16 MiB that the camera gives up on, and frames behind a comment of the largest size)
// keep every tile live with moving pictures, and no camera is asked for another image size or
// kind.
TEST(VideoTileHarness, EventBarsInTheirColoursAndBadFramesKeepTheTilesLive) {
    platform::testing::TempDir dir("tile-events");
    const std::string out = dir.path().string();
    // Keys count from 0: suffix 1 is priority 2, suffix 3 priority 4.
    std::ofstream(out + "/operatorconsole.ini") << "[Event Notification]\r\nNotifyOperator1=1\r\nNotifyOperator3=1\r\n";
    std::ofstream(out + "/script") << "live\nevent 0 1 2\nevent 1 1 4\ngrab e\ndump before\n"
                                      "fault 0 jpeg-random\nfault 1 jpeg-truncated\nfault 2 jpeg-tail-ff\n"
                                      "fault 3 jpeg-tail-byte\nframes 10\nlive\ngrab f\nframes 3\ngrab g\ndump state\n"
                                      // A part stating more bytes than the camera sends before it
                                      // gives up, and parts with a comment of the largest size.
                                      "fault 0 jpeg-oversize\nfault 1 jpeg-long-comment\nframes 10\nlive\ngrab h\n"
                                      "frames 3\ngrab i\ndump after\n";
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
    auto bright = [](int32_t priority) {
        const SaColor c = GetEventPriorityColor(priority, true);
        return QColor(SaRed(c), SaGreen(c), SaBlue(c));
    };
    ASSERT_EQ(bright(2), QColor(255, 153, 0));
    for (const Bar& b : {Bar{0, bright(2)}, Bar{1, bright(4)}}) {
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
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int x = (i % 2) * kTileW, y = (i / 2) * kTileH;
        EXPECT_GT(ChangedShare(f, g, x + 2, y + 8, kTileW - 4, kVideoH - 10), 0.001);
    }
    // Every tile live, each fault served (none left pending), the image size requests as before.
    const std::string before = platform::testing::read_text(out + "/before.json");
    const std::string state = platform::testing::read_text(out + "/state.json");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(state.find("{\"index\": " + std::to_string(i) + ", \"state\": 2, \"caption\": \"\", \"connection\": 2"),
                  std::string::npos)
            << state;
        EXPECT_EQ(JsonNumbers(state, "image_size_requests")[size_t(i)], JsonNumbers(before, "image_size_requests")[size_t(i)])
            << i;
    }
    EXPECT_EQ(state.find("\"faults_pending\": 1"), std::string::npos) << state;
    // After the oversized part and the long comments: the tiles show new pictures, still live, and
    // ask no camera for another image.
    QImage h(QString::fromStdString(out + "/h.png")), i(QString::fromStdString(out + "/i.png"));
    ASSERT_FALSE(h.isNull());
    ASSERT_EQ(h.size(), i.size());
    const std::string after = platform::testing::read_text(out + "/after.json");
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const int x = (n % 2) * kTileW, y = (n / 2) * kTileH;
        EXPECT_GT(ChangedShare(h, i, x + 2, y + 8, kTileW - 4, kVideoH - 10), 0.001);
        EXPECT_NE(after.find("{\"index\": " + std::to_string(n) + ", \"state\": 2, \"caption\": \"\", \"connection\": 2"),
                  std::string::npos)
            << after;
        EXPECT_EQ(JsonNumbers(after, "image_size_requests")[size_t(n)], JsonNumbers(before, "image_size_requests")[size_t(n)]);
    }
    EXPECT_EQ(after.find("\"faults_pending\": 1"), std::string::npos) << after;
}

namespace {

// The mean luma (BT.601) of each column of the rectangle; the brightest column mean. The
// simulator's picture has a dark band at the left of every frame, crossed by a darker moving
// bar at times: the brightest column is the band's.
double BandLuma(const QImage& image, int x0, int y0, int w, int h) {
    double best = 0;
    for (int x = x0; x < x0 + w; ++x) {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y) {
            const QRgb p = image.pixel(x, y);
            sum += 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
        }
        best = std::max(best, sum / h);
    }
    return best;
}

}  // namespace

// Backlight compensation on two tiles of one camera: the low level lifts the dark band's luma
// against the other tile's plain picture. With OneOnly 1 a level on the second tile returns the
// first to plain pictures; with OneOnly 0 both compensate. The caption bars carry their
// pictures: the live status icon at the left, the live mark at the right.
TEST(VideoTileHarness, ShadeLiftsTheDarkBandOnItsTilesAndTheCaptionBarsCarryTheirPictures) {
    for (const char* one_only : {"1", "0"}) {
        SCOPED_TRACE(one_only);
        platform::testing::TempDir dir("tile-shade");
        const std::string out = dir.path().string();
        std::ofstream(out + "/operatorconsole.ini") << "[BLC]\r\nOneOnly=" << one_only << "\r\n";
        std::ofstream(out + "/script") << "live\ngrab plain\nshade 0 1\nframes 3\ngrab first\n"
                                          "shade 1 1\nframes 3\ngrab second\n";
        int status = -1;
        const std::string log = platform::testing::run(
            "QT_QPA_PLATFORM=offscreen '" + std::string(VIDEO_TILE_HARNESS_BIN) + "' --out '" + out +
                "' --families classic,same --script '" + out + "/script' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << log;
        QImage plain(QString::fromStdString(out + "/plain.png")), first(QString::fromStdString(out + "/first.png")),
            second(QString::fromStdString(out + "/second.png"));
        ASSERT_FALSE(plain.isNull() || first.isNull() || second.isNull());
        // The band below the frame counter, inside the frame.
        auto band = [](const QImage& image, int tile) { return BandLuma(image, tile * kTileW + 2, 60, 36, 170); };
        const double level = band(plain, 0);
        EXPECT_NEAR(band(plain, 1), level, 4);
        EXPECT_GT(band(first, 0), band(first, 1) + 12);
        EXPECT_NEAR(band(first, 1), level, 4);
        EXPECT_GT(band(second, 1), level + 12);
        if (std::string(one_only) == "1")
            EXPECT_NEAR(band(second, 0), level, 4);
        else
            EXPECT_NEAR(band(second, 0), band(second, 1), 4);

        // The caption bar (17 points below the 240-point video): the status icon 5 points in and 3
        // down, 11 x 11; the live mark 20 points from the right and 4 down, 9 x 9; black between.
        for (int tile = 0; tile < 2; ++tile) {
            SCOPED_TRACE(tile);
            const int x = tile * kTileW, bar = kVideoH;
            for (const auto& [px, py] : {std::pair{x + 5, bar + 3}, std::pair{x + 15, bar + 13}})
                EXPECT_EQ(QColor(plain.pixel(px, py)), QColor(0, 160, 255)) << px << "," << py;
            for (const auto& [px, py] : {std::pair{x + kTileW - 20, bar + 4}, std::pair{x + kTileW - 12, bar + 12}})
                EXPECT_EQ(QColor(plain.pixel(px, py)), QColor(255, 64, 64)) << px << "," << py;
            EXPECT_EQ(QColor(plain.pixel(x + 17, bar + 8)), QColor(0, 0, 0));
            EXPECT_EQ(QColor(plain.pixel(x + kTileW - 22, bar + 2)), QColor(0, 0, 0));
        }
    }
}

// Started with frame-rate logs, a tile writes one "LiveFPSLog_" line per live frame into the
// current folder: as many lines as its camera sent frames (within a fifth), each in the log's
// form.
TEST(VideoTileHarness, FrameRateLogHasALinePerFrameTheCameraSent) {
    platform::testing::TempDir dir("tile-fpsrec");
    const std::string out = dir.path().string();
    std::ofstream(out + "/script") << "live\nframes 40\n";
    int status = -1;
    const std::string log = platform::testing::run("cd '" + out + "' && QT_QPA_PLATFORM=offscreen '" +
                                                       std::string(VIDEO_TILE_HARNESS_BIN) + "' --out '" + out +
                                                       "' --families classic --fpsrec 1 --script '" + out +
                                                       "/script' 2>&1",
                                                   &status);
    ASSERT_EQ(status, 0) << log;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (entry.path().filename().string().starts_with("LiveFPSLog_")) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(LiveFPSLog_127\.0\.0\.\d+_\d+\.txt)")))
        << logs[0];
    std::istringstream lines(platform::testing::read_text(logs[0].string()));
    const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t-?\d+\.\d{3})");
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, form)) << line;
    const size_t sent = std::stoul(platform::testing::read_text(out + "/frame_counts.txt"));
    ASSERT_GE(sent, 40u);
    EXPECT_GE(double(count), 0.8 * double(sent)) << count << " lines, " << sent << " frames";
    EXPECT_LE(double(count), 1.2 * double(sent)) << count << " lines, " << sent << " frames";
}

// Drags over an offscreen tile holding the right, as the window delivers them: the press right of
// the centre starts the camera's move (classic and KX-R6 forms), the pointer is held by the window
// and a move far outside reaches the slate clamped into the picture, the release stops the move
// and lets the pointer go; the zoom band zooms; a right taken away mid-drag sends the stop, and
// the next 3 s bring no claim of the right.
TEST(VideoTileHarness, DragsSteerTheCameraWithAConfinedPointer) {
    struct Family {
        const char *name, *right, *pan_stop, *claim;
    };
    for (const Family& f : {Family{"classic", "pan_tilt=right", "pan_tilt=stop", "GetCameraControl"},
                            Family{"kx-r6", "pan=right", "pan=stop", "claim.cgi"}}) {
        SCOPED_TRACE(f.name);
        platform::testing::TempDir dir("tile-drags");
        const std::string out = dir.path().string();
        // The video is 320 x 240 at the window's origin: its centre is (160, 120).
        std::ofstream script(out + "/script");
        script << "live\nclick 0\nheld 0\n"
                  "press 0 280 120\nrelease 0 280 120\n"  // selects the tile
                  "mark\npress 0 280 120\nexpect 0 " << f.right << "\n"
               << "move 0 900 700\npointer during\n"
                  "release 0 900 700\nexpect 0 " << f.pan_stop << "\npointer after\n"
                  "mark\npress 0 160 100\nexpect 0 zoom=tele\nrelease 0 160 100\nexpect 0 zoom=stop\n";
        // The steal.
        script << "press 0 280 120\nexpect 0 " << f.right << "\n"
               << "mark\nsteal 0\nexpect 0 " << f.pan_stop << "\nwait 3000\nrequests stolen\n"
                  "release 0 280 120\n";
        script.close();
        int status = -1;
        const std::string log = platform::testing::run("QT_QPA_PLATFORM=offscreen '" + std::string(VIDEO_TILE_HARNESS_BIN) +
                                                           "' --out '" + out + "' --families " + f.name + " --columns 1 --script '" +
                                                           out + "/script' 2>&1",
                                                       &status);
        ASSERT_EQ(status, 0) << log;
        // Held by the window, clamped into the picture (the overlay's rectangle grown by one: the
        // video, right and bottom edges excluded).
        EXPECT_EQ(platform::testing::read_text(out + "/during.txt"), "grabbed 1\nlast 319 239\n");
        EXPECT_EQ(platform::testing::read_text(out + "/after.txt").substr(0, 10), "grabbed 0\n");
        // After the steal: the stop, and no claim.
        const std::string stolen = platform::testing::read_text(out + "/stolen-0.txt");
        const size_t stop = stolen.rfind(f.pan_stop);
        ASSERT_NE(stop, std::string::npos);
        EXPECT_EQ(stolen.find(f.claim, stop), std::string::npos) << stolen.substr(stop);
    }
}
