// A video tile's caption bar drawn by the Qt tile host: live black with its pictures, recorded
// light grey with the status picture at the left, the time and date in black and the mark picture
// at the right end, read back by region and colour; the name's font from the viewer's strings,
// drawn in the font that stands for the Windows face. And the state caption of a tile still
// connecting to its simulated camera, read back from a grab of the window.
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/qt/tile_pictures.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/server.h"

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

// The caption bar's texts are kept between paints: a bar drawn again and again on a picture of
// the window's kind has the pixels of its texts laid out anew each time. Live and recorded, a
// short name with the live mark's text or the time and date, a long name alone cut with an
// ellipsis, and the time moving on between paints.
TEST(TileCaptionBar, KeptTextsGiveThePixelsOfTextsLaidOutEachTime) {
    RegisterPictures();
    QtTileHost host;
    Camera shortName(u"Lobby", u"", 1, nullptr);
    Camera longName(u"Lobby West Gate by the long corridor to the car park and the loading bays", u"", 2, nullptr);
    IoPointPosition position(IoPointer{}, 0, 0, kWidth, kHeight);
    const SaRect whole{0, 0, kWidth, kHeight};
    auto draw = [&](VideoInputIcon* tile, bool kept, int32_t state, int64_t time) {
        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        picture.fill(QColor(0x40, 0x40, 0x40));
        QPainter painter(&picture);
        SaQtDc dc(&painter, whole);
        dc.SetReadyTexts(kept);
        tile->DrawCaptionBar(dc, whole, state, time);
        return picture;
    };
    struct Case {
        const char* what;
        Camera* camera;
        bool recorded;
        int32_t state;
    };
    const Case cases[] = {
        {"live", &shortName, false, kTileLive},
        {"live, the name cut", &longName, false, kTileLive},
        {"recorded", &shortName, true, kTileRecorded},
        {"recorded, the name cut", &longName, true, kTileRecorded},
    };
    const int64_t time = 1772600767;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* tile = host.Place(new VideoInputIcon(&host, &position, c.camera, nullptr));
        if (c.recorded) {
            tile->setPlayMode(time, pmForward, 0);
            ASSERT_EQ(tile->GetPlayMode(), pmForward);
        }
        for (const int64_t at : {time, time, time + 1, time + 1, time + 1, time}) {
            const QImage laidOut = draw(tile, false, c.state, at);
            EXPECT_TRUE(draw(tile, true, c.state, at) == laidOut) << at;
        }
        host.DeleteTiles();
    }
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

namespace {

// A slate whose camera names are in the other language than the default one.
struct OtherLanguageHost : QtTileHost {
    std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) override {
        defaultLanguage = false;
        return camera ? camera->GetName() : std::u16string();
    }
};

// How many columns a text's pixels of `colour` span in rows [y0, y1) of a picture (0 for none).
int InkWidth(const Bar& bar, int x0, int x1, int y0, int y1, Rgb colour) {
    int first = x1, last = x0 - 1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (bar.At(x, y) == colour) first = std::min(first, x), last = std::max(last, x);
    return last < first ? 0 : last - first + 1;
}

// The width of `text`'s pixels when the picture's painter draws it, unsmoothed, in `family`.
int ReferenceInkWidth(const QString& family, int points, const QString& text) {
    Bar bar;
    QImage image(bar.bgr.data(), kWidth, kHeight, kWidth * 3, QImage::Format_BGR888);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        QFont font(family);
        font.setPointSize(points);
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        painter.setPen(QColor(150, 150, 150));
        painter.drawText(QPoint(10, 100), text);
    }
    return InkWidth(bar, 0, kWidth, 0, kHeight, Rgb{150, 150, 150});
}

}  // namespace

// The live bar's name is drawn in the caption font the viewer's strings give (face and points),
// its Windows face drawn in the font standing for it: DejaVu Sans for "Verdana", Noto Sans CJK
// JP for "MS UI Gothic". Measured by the width of the name's grey pixels.
TEST(TileCaptionBar, TheNamesFontComesFromTheStringsInTheFontStandingForItsFace) {
    if (QFontInfo(QFont(QStringLiteral("Noto Sans CJK JP"))).family() != QStringLiteral("Noto Sans CJK JP"))
        GTEST_SKIP() << "Noto Sans CJK JP is not installed";
    const QString name = QStringLiteral("Lobby West Gate");
    const int latin8 = ReferenceInkWidth(QStringLiteral("DejaVu Sans"), 8, name);
    const int japanese10 = ReferenceInkWidth(QStringLiteral("Noto Sans CJK JP"), 10, name);
    // The two faces tell apart at the same size: an unsubstituted Japanese face would not pass.
    ASSERT_GT(std::abs(ReferenceInkWidth(QStringLiteral("DejaVu Sans"), 10, name) - japanese10), 2);
    ASSERT_GT(std::abs(latin8 - japanese10), 2);
    struct Case {
        const char* what;
        bool otherLanguage;
        std::vector<std::pair<uint32_t, std::u16string>> strings;
        int width;
    };
    const Case cases[] = {
        {"built-in Verdana 8", false, {}, latin8},
        {"built-in MS UI Gothic 10", true, {}, japanese10},
        {"face and size from the strings", false, {{385, u"MS UI Gothic"}, {773, u"10"}}, japanese10},
        {"a size that is no number", false, {{773, u"8pt"}}, latin8},
        {"the other language's strings", true, {{387, u"Verdana"}, {775, u" 8 "}}, latin8},
    };
    RegisterTilePictures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::RecordingUiServices ui;
        for (const auto& [id, text] : c.strings) ui.set_string(id, text);
        platform::testing::ScopedUiServices installed(ui);
        std::unique_ptr<QtTileHost> host = c.otherLanguage ? std::make_unique<OtherLanguageHost>()
                                                           : std::make_unique<QtTileHost>();
        IoPointPosition position(IoPointer{}, 0, 0, kWidth, kHeight);
        Camera camera(name.toStdU16String(), u"", 1, nullptr);
        auto* tile = host->Place(new VideoInputIcon(host.get(), &position, &camera, nullptr));
        Bar live;
        ASSERT_TRUE(host->DrawOnPicture(live.bgr.data(), kWidth * 3, kWidth, kHeight, [&](Dc& dc) {
            tile->DrawCaptionBar(dc, SaRect{0, 0, kWidth, kHeight}, kTileLive, 0);
        }));
        // The name runs from after the status picture to the middle; "Live" is further right.
        EXPECT_NEAR(InkWidth(live, 21, kWidth / 2 + 20, kBarTop, kHeight, Rgb{150, 150, 150}), c.width, 1);
        EXPECT_EQ(live.At(2, kBarTop + 1), (Rgb{0, 0, 0}));
        host->DeleteTiles();
    }
}

namespace {

// The columns of [x0, x1) x [y0, y1) holding a caption-yellow pixel: the first and one past the
// last (0, 0 without one).
template <class IsYellow>
std::pair<int, int> YellowColumns(int x0, int y0, int x1, int y1, IsYellow yellow) {
    int first = x1, last = x0 - 1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (yellow(x, y)) first = std::min(first, x), last = std::max(last, x);
    return last < first ? std::pair{0, 0} : std::pair{first, last + 1};
}

bool Yellowish(int r, int g, int b) {
    return r > 200 && g > 200 && b < 90;
}

}  // namespace

// A tile whose camera does not answer yet shows "Connecting to camera." over black: the grab's
// caption box holds the state's text, as wide as the tile's own drawing of that caption.
TEST(TileStateCaption, ConnectingToTheCameraIsDrawnOverBlack) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::Classic, "KX-C"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    // The session's opening request is held unanswered: the tile stays connecting.
    server.injectFault(camsim::Fault{camsim::FaultKind::Stall, "OpenCameraServer", 1, 0, "", 200});
    CameraServer model(u"cam", platform::text::utf8_to_utf16(server.address()), int32_t(NVR_CAMSVR_TYPE_KX_R1));
    model.SetPort(platform::text::utf8_to_utf16(std::to_string(server.port())));
    model.SetUser(u"admin");
    model.SetPassword(u"admin");
    Camera camera(u"Lobby", u"", 1, &model);
    KXC_CameraMgr manager;
    RegisterTilePictures();
    QtTileHost host;
    TileSlateWindow window(&host);
    window.resize(kWidth + 2, kHeight + 2);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    IoPointPosition position(IoPointer{}, 0, 0, kWidth, kHeight);
    auto* tile = host.Place(new VideoInputIcon(&host, &position, &camera, &manager));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.pendingFaults() == 0; }, 30000));  // the request hangs
    ASSERT_EQ(tile->GetState(), kTileConnecting);
    EXPECT_EQ(VideoTileCaption(tile->GetState()), u"Connecting to camera.");

    const QImage grab = window.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const SaRect video = tile->VideoRect();
    const SaRect box{video.left + 9, video.top + 1, video.right - 9, video.bottom};  // where captions go
    const auto [first, end] = YellowColumns(box.left, box.top, box.right, box.bottom, [&](int x, int y) {
        const QRgb p = grab.pixel(x, y);
        return Yellowish(qRed(p), qGreen(p), qBlue(p));
    });
    ASSERT_LT(first, end) << "no caption in the grab";
    // The tile's own drawing of that caption onto black: as wide as the grab's.
    Bar own;
    std::fill(own.bgr.begin(), own.bgr.end(), uint8_t(0));
    ASSERT_TRUE(host.DrawOnPicture(own.bgr.data(), kWidth * 3, kWidth, kHeight,
                                   [&](Dc& dc) { tile->DrawStateCaption(dc, video, kTileConnecting); }));
    const auto [own_first, own_end] = YellowColumns(box.left, box.top, box.right, box.bottom, [&](int x, int y) {
        const Rgb p = own.At(x, y);
        return Yellowish(p.r, p.g, p.b);
    });
    EXPECT_NEAR(first, own_first, 1);
    EXPECT_NEAR(end, own_end, 2);
    // Black around the text: the video area below the caption's lines and right of its end.
    int other = 0;
    for (int y = video.top + 40; y < video.bottom; ++y)
        for (int x = video.left + 1; x < video.right - 1; ++x) other += (grab.pixel(x, y) & 0xFFFFFF) != 0;
    for (int y = box.top; y < video.top + 40; ++y)
        for (int x = end + 2; x < box.right; ++x) other += (grab.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_EQ(other, 0);
    host.DeleteTiles();
}
