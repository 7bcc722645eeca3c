// A video tile's caption bar drawn by the Qt tile host: live black with its pictures, recorded
// light grey with the status picture at the left, the time and date in black and the mark picture
// at the right end, read back by region and colour.
#include <gtest/gtest.h>

#include <QColor>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <vector>

#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/qt/qt_tile_host.h"
#include "nvr/viewer/video/qt/tile_pictures.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 257, kBarTop = 240;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A tile's caption bar as the host draws it onto a picture.
struct Bar {
    Rgb At(int x, int y) const {
        const uint8_t* p = &bgr[(size_t(y) * kWidth + size_t(x)) * 3];
        return {p[2], p[1], p[0]};
    }
    // Pixels of `colour` in the rectangle [x0, x1) x [y0, y1).
    int Count(int x0, int y0, int x1, int y1, Rgb colour) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == colour;
        return n;
    }
    std::vector<uint8_t> bgr = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3, 0x40);
};

void RegisterPictures() {
    auto square = [](int w, int h, QColor colour) {
        QPixmap p(w, h);
        p.fill(colour);
        return p;
    };
    platform::qt::register_image(239, square(11, 10, QColor(0, 160, 255)));  // live status
    platform::qt::register_image(472, square(9, 9, QColor(255, 64, 64)));    // live mark
    platform::qt::register_image(471, square(11, 10, QColor(0, 200, 0)));    // recorded status
    platform::qt::register_image(628, square(11, 9, QColor(200, 0, 200)));   // recorded mark
}

}  // namespace

TEST(TileCaptionBar, LiveBlackRecordedGreyWithTheirPicturesAndTexts) {
    RegisterPictures();
    QtTileHost host;
    IoPointPosition position(IoPointer{}, 0, 0, kWidth, kHeight);
    Camera camera(u"Lobby", u"", 1, nullptr);
    auto* tile = host.Place(new VideoInputIcon(&host, &position, &camera, nullptr));
    const SaRect whole{0, 0, kWidth, kHeight};
    const int64_t time = 1772600767;
    const Rgb grey{198, 198, 198}, black{0, 0, 0};

    Bar live;
    ASSERT_TRUE(host.DrawOnPicture(live.bgr.data(), kWidth * 3, kWidth, kHeight,
                                   [&](Dc& dc) { tile->DrawCaptionBar(dc, whole, kTileLive, time); }));
    EXPECT_EQ(live.At(2, kBarTop + 1), black);
    EXPECT_EQ(live.Count(5, kBarTop + 3, 16, kBarTop + 13, Rgb{0, 160, 255}), 110);
    EXPECT_EQ(live.Count(kWidth - 20, kBarTop + 4, kWidth - 11, kBarTop + 13, Rgb{255, 64, 64}), 81);
    EXPECT_EQ(live.Count(0, kBarTop, kWidth, kHeight, grey), 0);
    EXPECT_EQ(live.At(10, kBarTop - 1), (Rgb{0x40, 0x40, 0x40}));  // the video area untouched

    tile->setPlayMode(time, pmForward, 0);
    ASSERT_EQ(tile->GetPlayMode(), pmForward);
    Bar recorded;
    ASSERT_TRUE(host.DrawOnPicture(recorded.bgr.data(), kWidth * 3, kWidth, kHeight,
                                   [&](Dc& dc) { tile->DrawCaptionBar(dc, whole, kTileRecorded, time); }));
    EXPECT_EQ(recorded.At(2, kBarTop + 1), grey);
    EXPECT_EQ(recorded.At(kWidth - 3, kHeight - 2), grey);
    EXPECT_EQ(recorded.Count(5, kBarTop + 3, 16, kBarTop + 13, Rgb{0, 200, 0}), 110);
    EXPECT_EQ(recorded.Count(kWidth - 20, kBarTop + 4, kWidth - 9, kBarTop + 13, Rgb{200, 0, 200}), 99);
    // Black text: the name after the status picture, the time and the date before the mark.
    EXPECT_GT(recorded.Count(21, kBarTop, 60, kHeight, black), 10);
    EXPECT_GT(recorded.Count(kWidth / 2, kBarTop, kWidth - 20, kHeight, black), 30);
    EXPECT_EQ(recorded.Count(0, kBarTop, kWidth, kHeight, Rgb{150, 150, 150}), 0);

    // Not set up to record: the name alone, no mark.
    Bar unset;
    ASSERT_TRUE(host.DrawOnPicture(unset.bgr.data(), kWidth * 3, kWidth, kHeight,
                                   [&](Dc& dc) { tile->DrawCaptionBar(dc, whole, kTileNotSetUpToRecord, time); }));
    EXPECT_GT(unset.Count(21, kBarTop, 60, kHeight, black), 10);
    EXPECT_EQ(unset.Count(kWidth / 2, kBarTop, kWidth, kHeight, black), 0);
    EXPECT_EQ(unset.Count(kWidth - 20, kBarTop, kWidth, kHeight, Rgb{200, 0, 200}), 0);
    host.DeleteTiles();
}

// The pictures the program registers at its start show in a live tile's caption bar: the status
// icon at the left, the mark at the right; the selected tile's grip is there too.
TEST(TileCaptionBar, TheProgramsPicturesShowInALiveBar) {
    RegisterTilePictures();
    QtTileHost host;
    IoPointPosition position(IoPointer{}, 0, 0, kWidth, kHeight);
    Camera camera(u"Lobby", u"", 1, nullptr);
    auto* tile = host.Place(new VideoInputIcon(&host, &position, &camera, nullptr));
    const SaRect whole{0, 0, kWidth, kHeight};
    Bar live;
    ASSERT_TRUE(host.DrawOnPicture(live.bgr.data(), kWidth * 3, kWidth, kHeight,
                                   [&](Dc& dc) { tile->DrawCaptionBar(dc, whole, kTileLive, 1772600767); }));
    EXPECT_EQ(live.Count(0, kBarTop, 30, kHeight, Rgb{0, 160, 255}), 11 * 11);
    EXPECT_EQ(live.Count(kWidth - 30, kBarTop, kWidth, kHeight, Rgb{255, 64, 64}), 9 * 9);
    const QPixmap grip = platform::qt::image(kTileGripPicture);
    EXPECT_EQ(grip.width(), 11);
    EXPECT_EQ(grip.height(), 11);
    host.DeleteTiles();
}
