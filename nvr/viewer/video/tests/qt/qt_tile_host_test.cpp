// The Qt tile host's answers to its tiles: whether the application shows a modal dialog, a
// tile's repaint asked for from another thread reaching the window, the tiles' error texts, the
// event priority colours, which are the events side's, and a tile's menu on a right click. And
// a tile's claim to paint its whole rectangle, on the host's layout slate.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/media.h"

namespace {

// Shows the window at that size; true once it is exposed.
bool ShownAt(QWidget& window, int width, int height) {
    window.resize(width, height);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

}  // namespace

TEST(QtTileHost, TheEventPriorityColoursAreTheEventsSides) {
    QtTileHost host;
    for (int32_t priority = -1; priority <= 6; ++priority)
        for (const bool bright : {true, false})
            EXPECT_EQ(host.EventPriorityColor(priority, bright), GetEventPriorityColor(priority, bright))
                << priority << (bright ? " bright" : " dark");
    EXPECT_EQ(host.EventPriorityColor(1, false), SaRgb(87, 36, 36));
}

TEST(QtTileHost, FollowsTheApplicationsModalDialogs) {
    QtTileHost host;
    TileSlateWindow window(&host);
    ASSERT_TRUE(ShownAt(window, 320, 240));
    EXPECT_FALSE(host.IsModalDialogOpen());
    {
        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.IsModalDialogOpen(); }, 10000));
        dialog.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host.IsModalDialogOpen(); }, 10000));
    }
    // A message box shown modally over the window.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Video"), QStringLiteral("Text"), QMessageBox::Ok, &window);
    box.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.IsModalDialogOpen(); }, 10000));
    box.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.IsModalDialogOpen(); }, 10000));
}

TEST(QtTileHost, ARepaintFromAnotherThreadReachesTheWindow) {
    struct Window : TileSlateWindow {
        using TileSlateWindow::TileSlateWindow;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (object == viewport() && event->type() == QEvent::Paint)
                painted = painted.united(static_cast<QPaintEvent*>(event)->region());
            return TileSlateWindow::eventFilter(object, event);
        }
        QRegion painted;
    };
    QtTileHost host;
    Window window(&host);
    window.viewport()->installEventFilter(&window);
    ASSERT_TRUE(ShownAt(window, 640, 480));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.painted.isEmpty(); }, 10000));  // the first paint
    window.painted = QRegion();
    std::thread([&] { host.RepaintTileRect(SaRect{10, 20, 330, 260}); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.painted.isEmpty(); }, 10000));
    EXPECT_TRUE(window.painted.contains(QRect(10, 20, 320, 240)));
    EXPECT_FALSE(window.painted.intersects(QRect(400, 300, 100, 100)));  // that rectangle only
}

// Error texts wait their turn: queued from any thread, each reaches the handler in order once the
// caller is done; without a handler each is an error box; a host that goes drops what it had not
// shown yet.
TEST(QtTileHost, ErrorTextsReachTheHandlerQueuedInOrderOrAnErrorBox) {
    QtTileHost host;
    std::vector<std::u16string> shown;
    host.SetErrorHandler([&](const std::u16string& text) { shown.push_back(text); });
    std::thread([&] { host.ShowErrorText(u"first"); }).join();
    host.ShowErrorText(u"second");
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"first", u"second"}));

    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed(ui);
    host.SetErrorHandler(nullptr);
    host.ShowErrorText(u"Version mismatch.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes().size() == 1; }, 10000));
    EXPECT_EQ(ui.boxes()[0].text, u"Version mismatch.");
    EXPECT_EQ(ui.boxes()[0].style, platform::ui::MB_OK | platform::ui::MB_ICONERROR);

    auto going = std::make_unique<QtTileHost>();
    going->ShowErrorText(u"never shown");
    going.reset();
    // A call queued after it has run: the text's own call would have run before it.
    QObject later;
    bool ran = false;
    QMetaObject::invokeMethod(&later, [&] { ran = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_EQ(ui.boxes().size(), 1u);
}

// A right click on a tile in the slate window opens the tile's menu as a popup; the entry chosen
// reaches the tile ("Close Window" takes it off the slate).
TEST(QtTileHost, ARightClickOnATileOpensItsMenuAndTheChoiceReachesIt) {
    IoPointPosition position(IoPointer{}, 0, 0, 320, 257);
    QtTileHost host;
    TileSlateWindow window(&host);
    ASSERT_TRUE(ShownAt(window, 640, 480));
    host.Place(new VideoInputIcon(&host, &position, nullptr));
    ASSERT_EQ(host.Group()->ChildCount(), 1u);
    QStringList texts, radio;
    bool popup = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        popup = true;
        QAction* close = nullptr;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            if (a->text() == QStringLiteral("Close Window")) close = a;
            // The shade in force (none: "Off") carries the radio mark of an exclusive group.
            if (a->text() == QStringLiteral("Viewer Shade Control") && a->menu())
                for (QAction* level : a->menu()->actions())
                    if (level->isChecked() && level->actionGroup() &&
                        level->actionGroup()->exclusionPolicy() == QActionGroup::ExclusionPolicy::Exclusive)
                        radio << level->text();
        }
        if (!close) {
            menu->close();
            return;
        }
        menu->setActiveAction(close);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mousePress(window.viewport(), Qt::RightButton, {}, QPoint(60, 50));
    QTest::mouseRelease(window.viewport(), Qt::RightButton, {}, QPoint(60, 50));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(texts.contains(QStringLiteral("Get Camera Control"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Close Window")));
    EXPECT_EQ(radio, QStringList{QStringLiteral("Off")});
    EXPECT_EQ(host.Group()->ChildCount(), 0u);
    host.DeleteTiles();
}

// The snapshot's save dialog runs through the modal runner the main view sets (its tracked run):
// a save dialog for "bmp" files, asking before a file is replaced; cancelled, no name.
TEST(QtTileHost, TheSnapshotsSaveDialogRunsThroughTheModalRunner) {
    QtTileHost host;
    TileSlateWindow window(&host);
    ASSERT_TRUE(ShownAt(window, 320, 240));
    struct Seen {
        bool save = false, confirms = false;
        QString suffix;
        QStringList filters;
        QWidget* parent = nullptr;
    } seen;
    int runs = 0;
    const QString chosen = QDir::temp().filePath(QStringLiteral("snapshot-choice.bmp"));
    bool accept = false;
    host.SetModalRunner([&](QDialog& dialog) {
        ++runs;
        auto* files = dynamic_cast<CNVRFileDialog*>(&dialog);
        if (!files) return int(QDialog::Rejected);
        seen.save = files->acceptMode() == QFileDialog::AcceptSave;
        seen.confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
        seen.suffix = files->defaultSuffix();
        seen.filters = files->nameFilters();
        seen.parent = files->parentWidget();
        if (!accept) return int(QDialog::Rejected);
        files->selectFile(chosen);
        return int(QDialog::Accepted);
    });
    std::string path = "unchanged";
    EXPECT_FALSE(host.AskSnapshotFileName(path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(seen.save);
    EXPECT_TRUE(seen.confirms);
    EXPECT_EQ(seen.suffix, QStringLiteral("bmp"));
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Bitmap files (*.bmp)")});
    EXPECT_EQ(seen.parent, &window);
    accept = true;
    ASSERT_TRUE(host.AskSnapshotFileName(path));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(QString::fromStdString(path), chosen);
}

// A tile that says it is opaque paints every pixel of its rectangle, in each of its states: the
// slate drawn over the slate's own background colour and over two other colours gives the same
// pixels, and no background is laid under such a tile. One that does not say so is drawn on the
// background, with the same pixels too.
TEST(QtTileHost, ATileThatSaysItIsOpaquePaintsItsWholeRectangle) {
    struct Host : QtTileHost {
        bool IsTilePaintingSuspended() override { return suspended; }
        bool suspended = false;
    };
    struct Case {
        const char* name;
        SaRect tile;
        bool connected;  // then waiting for control: a state that shows the picture
        bool picture;
        bool selected;
        bool suspended;
        bool opaque;
    };
    const Case cases[] = {
        {"not connected", {30, 20, 350, 277}, false, false, false, false, true},
        {"connected, no picture yet", {30, 20, 350, 277}, true, false, false, false, true},
        {"a picture 1:1", {30, 20, 350, 277}, true, true, false, false, true},
        {"a picture stretched, selected", {10, 15, 510, 415}, true, true, true, false, true},
        {"a picture, past the window's edges", {-40, 300, 280, 557}, true, true, false, false, true},
        {"not connected, painting suspended", {30, 20, 350, 277}, false, false, false, true, false},
        {"a picture, painting suspended", {30, 20, 350, 277}, true, true, true, true, false},
    };
    constexpr int kWidth = 600, kHeight = 480;
    const SaColor ground = SaRgb(0, 128, 255);
    const camsim::Bytes frame = camsim::jpeg_test_frame(320, 240, 5, 80, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.SetBackgroundColor(ground);
        IoPointPosition position(IoPointer{}, c.tile.left, c.tile.top, c.tile.Width(), c.tile.Height());
        Camera camera(u"Lobby", u"", 1, nullptr);
        auto* tile = host.Place(new VideoInputIcon(&host, &position, &camera, nullptr));
        ASSERT_EQ(tile->GetSlateBounds(), c.tile);
        if (c.connected) {
            tile->SetConnectionState(IoPointIcon::kConnected);
            tile->OnControlStateChanged(2);
            ASSERT_EQ(tile->GetState(), kTileWaitingForControl);
        }
        if (c.picture) {
            ASSERT_TRUE(tile->Frames().Decode(frame.data(), frame.size(), tile->VideoRect().Width(),
                                              tile->VideoRect().Height(), nullptr, 0, true));
        }
        if (c.selected) host.Selection().SetSelected(tile, true, true);
        host.suspended = c.suspended;
        EXPECT_EQ(tile->IsOpaque(), c.opaque);

        // The same pixels whatever lies under the slate.
        auto paint = [&](QRgb under) {
            QImage image(kWidth, kHeight, QImage::Format_RGB32);
            image.fill(under);
            QPainter painter(&image);
            SaQtDc dc(&painter, SaRect{0, 0, kWidth, kHeight});
            host.Draw(dc, 0, SaRect{0, 0, kWidth, kHeight});
            painter.end();
            return image;
        };
        const QImage onGround = paint(qRgb(0, 128, 255));
        for (const QRgb under : {qRgb(255, 0, 255), qRgb(0, 255, 0)}) {
            const QImage shown = paint(under);
            int differ = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) differ += shown.pixel(x, y) != onGround.pixel(x, y);
            EXPECT_EQ(differ, 0) << std::hex << under;
        }
        if (c.picture && !c.suspended) {
            EXPECT_TRUE(tile->Frames().HasPicture());  // it was drawn
        }

        // The background's fills meeting the tile: none under an opaque one.
        RecordingDc recording(SaRect{0, 0, kWidth, kHeight});
        host.Draw(recording, 0, SaRect{0, 0, kWidth, kHeight});
        int under = 0;
        for (const std::string& line : recording.Calls()) {
            int l, t, r, b;
            unsigned colour;
            if (std::sscanf(line.c_str(), "fill %d %d %d %d #%x", &l, &t, &r, &b, &colour) == 5 &&
                SaColor(colour) == ground)
                under += SaRect{l, t, r, b}.Intersects(c.tile);
        }
        EXPECT_EQ(under == 0, c.opaque);
        host.DeleteTiles();
    }
}

namespace {

// A slate that counts the draws of its icons reaching a rectangle (slate units): a tile's picture
// drawn on the UI thread is one of them.
struct CountingTileHost : QtTileHost {
    void DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) override {
        if (clip.Intersects(watched)) ++draws;
        QtTileHost::DrawIcons(dc, flags, clip);
    }
    SaRect watched;
    int draws = 0;
};

// A plain icon that fills its rectangle, drawn over whatever lies under it.
struct CoverIcon : Icon {
    CoverIcon(SaSlateCore* slate, SaRect bounds) : Icon(slate, bounds, nullptr) {}
    uint32_t GetStyle() override { return SA_STYLE_BASE; }
    void Draw(Dc& dc, const SaRect&, int32_t) override { dc.FillSolidRect(bounds_, SaRgb(200, 0, 200)); }
};

// Feeds one frame through the tile's live road, as the camera session's image thread does.
void FeedLiveFrame(VideoInputIcon& tile, IB_ImageBuffer& buffer, const camsim::Bytes& frame) {
    int32_t slot = -1;
    uint8_t* data = nullptr;
    ASSERT_TRUE(buffer.IB_GetAddImageBuffer(slot, data));
    if (buffer.IB_GetSlotCapacity(slot) < frame.size()) {
        ASSERT_TRUE(buffer.IB_GrowImageSlot(slot, frame.size(), false));
        buffer.IB_UnlockImage(slot);
        ASSERT_TRUE(buffer.IB_GetAddImageBuffer(slot, data));
    }
    std::memcpy(data, frame.data(), frame.size());
    buffer.IB_CommitImage(slot, frame.size());
    tile.ImageCallback(&buffer, 1, 1);
}

// What the window shows on the screen (its viewport's pixels there; a grab of the widget would
// draw it anew).
QImage OnScreen(TileSlateWindow& window) {
    const QPoint at = window.viewport()->mapTo(&window, QPoint(0, 0));
    return window.screen()
        ->grabWindow(window.winId(), at.x(), at.y(), window.viewport()->width(), window.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The window's pixels inside the tile's frame, but for `except`, equal the tile's current picture's.
bool WindowShowsCurrentPicture(TileSlateWindow& window, VideoInputIcon& tile, const SaRect& except) {
    const std::shared_ptr<SaJpeg> picture = tile.Frames().CurrentPicture();
    if (!picture) return false;
    const SaPoint scroll = window.ScrollPosition();
    const QImage shown = OnScreen(window);
    const SaBitmapView pixels = picture->DecodedView();
    const SaRect video = tile.VideoRect().Offset(tile.GetSlateBounds().TopLeft() - tile.GetBounds().TopLeft());
    const SaRect inside = video.Intersection(tile.GetSlateBounds().Inflated(-1, -1));
    for (int y = inside.top; y < inside.bottom; ++y)
        for (int x = inside.left; x < inside.right; ++x) {
            if (except.Contains(SaPoint{x, y})) continue;
            const uint8_t* p = pixels.bits + (y - video.top) * pixels.stride + (x - video.left) * 4;
            if ((shown.pixel(x - scroll.x, y - scroll.y) & 0xFFFFFF) != (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])) return false;
        }
    return true;
}

bool SurfaceOpen(QtTileHost& host, VideoInputIcon* tile) {
    TileVideoSurface* surface = host.LiveVideoSurface(tile);
    if (!surface) return false;
    std::lock_guard hold(surface->lock);
    return !surface->open.IsEmpty();
}

}  // namespace

// On the slate window, a live tile that nothing covers gets its region of the window's picture:
// once the UI thread has drawn its first picture, the thread that receives the frames draws the
// next ones there itself, the window only copies them to the screen (flushes, no draw of the
// tile), and its pixels show each new picture, also after the window scrolled. A tile under
// another icon gets no surface and its pictures are drawn by the UI thread.
TEST(QtTileHost, ALiveTileDrawsItsPicturesFromItsReceivingThreadUnlessCovered) {
    struct Case {
        const char* name;
        bool covered;
        int scroll;  // the window scrolls this far right and down after the first picture
    };
    for (const Case c : {Case{"alone", false, 0}, Case{"under another icon", true, 0},
                         Case{"alone, scrolled", false, 15}}) {
        SCOPED_TRACE(c.name);
        CountingTileHost host;
        TileSlateWindow window(&host);
        ASSERT_TRUE(ShownAt(window, 600, 400));
        KXC_CameraMgr sessions;
        IoPointPosition position(IoPointer{}, 20, 30, 320, 257);
        auto* tile = host.Place(new VideoInputIcon(&host, &position, nullptr, &sessions));
        tile->SetConnectionState(IoPointIcon::kConnected);
        const SaRect cover = c.covered ? SaRect{300, 100, 400, 150} : SaRect{};
        if (c.covered) host.AddIcon(new CoverIcon(&host, cover), false);
        host.watched = tile->GetSlateBounds().Inflated(-2, -2);
        window.InvalidateView();

        IB_ImageBuffer buffer;
        auto feed = [&](uint32_t counter) {
            const camsim::Bytes frame = camsim::jpeg_test_frame(640, 480, counter, 80, nullptr);
            std::thread([&] { FeedLiveFrame(*tile, buffer, frame); }).join();
        };
        // The first picture waits for the UI thread's draw; after it the surface opens (unless covered).
        feed(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return WindowShowsCurrentPicture(window, *tile, cover); }, 10000));
        if (!c.covered) ASSERT_TRUE(QTest::qWaitFor([&] { return SurfaceOpen(host, tile); }, 10000));
        EXPECT_EQ(host.LiveVideoSurface(tile) != nullptr, !c.covered);
        EXPECT_TRUE(host.IsTileCovered(tile) == c.covered);
        if (c.scroll) {
            // The slate moves under the picture: the surface closes and opens again at the new place.
            window.SetScrollSizes(SaSize{1200, 900});
            window.horizontalScrollBar()->setValue(c.scroll);
            window.verticalScrollBar()->setValue(c.scroll);
            ASSERT_EQ(window.ScrollPosition(), (SaPoint{c.scroll, c.scroll}));
            EXPECT_FALSE(SurfaceOpen(host, tile));
            ASSERT_TRUE(QTest::qWaitFor([&] { return SurfaceOpen(host, tile); }, 10000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return WindowShowsCurrentPicture(window, *tile, cover); }, 10000));
        }

        const int drawsBefore = host.draws;
        QImage previous = OnScreen(window);
        for (uint32_t counter = 2; counter <= 4; ++counter) {
            feed(counter);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return WindowShowsCurrentPicture(window, *tile, cover) &&
                           OnScreen(window) != previous;
                },
                10000))
                << counter;
            previous = OnScreen(window);
        }
        if (c.covered) {
            EXPECT_GE(host.draws, drawsBefore + 3);  // each picture drawn on the UI thread
            EXPECT_FALSE(SurfaceOpen(host, tile));
        } else {
            EXPECT_EQ(host.draws, drawsBefore);  // no draw of the tile: only flushes
            EXPECT_TRUE(SurfaceOpen(host, tile));
        }
        // The icon over it keeps its colour.
        if (c.covered) EXPECT_EQ(OnScreen(window).pixel(320, 120) & 0xFFFFFFu, 0xC800C8u);
        host.DeleteTiles();
    }
}

namespace {

// Which of `pictures` (libjpeg-turbo's decodes, 24-bit BGR rows the size of the tile's video
// area at `video`) the screen shows inside `inside`: the one every row of it belongs to (rows
// alike in several pictures count for each), or -1 when rows of different pictures, or a row of
// none, are there together.
int WholePictureShown(const QImage& screen, const SaRect& video, const SaRect& inside,
                      const std::vector<jpegtest::Image>& pictures) {
    std::vector<bool> possible(pictures.size(), true);
    for (int y = inside.top; y < inside.bottom; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        bool any = false;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (!possible[i]) continue;
            const uint8_t* row = pictures[i].pixels.data() + size_t(y - video.top) * size_t(pictures[i].width) * 3;
            for (int x = inside.left; x < inside.right && possible[i]; ++x) {
                const uint8_t* p = row + size_t(x - video.left) * 3;
                possible[i] = (line[x] & 0xFFFFFFu) == (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
            }
            any = any || possible[i];
        }
        if (!any) return -1;
    }
    for (size_t i = 0; i < pictures.size(); ++i)
        if (possible[i]) return int(i);
    return -1;
}

}  // namespace

// Two live tiles side by side, each fed frame after frame by a thread of its own that draws the
// pictures into the window's picture while the UI thread copies the flushed areas to the screen:
// every look at the screen shows each tile's area as one whole picture, never the top of one
// over the bottom of another.
TEST(QtTileHost, TwoTilesDrawnFromTheirThreadsAtOnceNeverShowATornPicture) {
    QtTileHost host;
    TileSlateWindow window(&host);
    ASSERT_TRUE(ShownAt(window, 680, 300));
    KXC_CameraMgr sessions;
    // A dark bar crosses every row at another place in each frame.
    std::vector<camsim::Bytes> frames;
    std::vector<jpegtest::Image> pictures;
    for (const uint32_t counter : {1u, 30u, 60u}) {
        frames.push_back(camsim::jpeg_test_frame(640, 480, counter, 80, nullptr));
        jpegtest::DecodeOptions half;
        half.out = jpegtest::DecodeOptions::Out::kBgr;
        half.scale_denom = 2;
        pictures.emplace_back();
        ASSERT_TRUE(jpegtest::decode(frames.back(), half, &pictures.back()));
    }
    std::vector<std::unique_ptr<IoPointPosition>> positions;
    std::vector<VideoInputIcon*> tiles;
    std::vector<std::unique_ptr<IB_ImageBuffer>> buffers;
    for (int i = 0; i < 2; ++i) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 10 + i * 330, 10, 320, 257));
        tiles.push_back(host.Place(new VideoInputIcon(&host, positions.back().get(), nullptr, &sessions)));
        tiles.back()->SetConnectionState(IoPointIcon::kConnected);
        buffers.push_back(std::make_unique<IB_ImageBuffer>());
    }
    window.InvalidateView();
    // The first pictures go through the UI thread's draw, which opens the tiles' surfaces.
    for (int i = 0; i < 2; ++i) {
        std::thread([&] { FeedLiveFrame(*tiles[size_t(i)], *buffers[size_t(i)], frames[0]); }).join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return WindowShowsCurrentPicture(window, *tiles[size_t(i)], SaRect{}); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return SurfaceOpen(host, tiles[size_t(i)]); }, 10000));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < 2; ++i)
        feeders.emplace_back([&, i] {
            for (size_t n = size_t(i); !stop.load(); ++n) FeedLiveFrame(*tiles[size_t(i)], *buffers[size_t(i)], frames[n % frames.size()]);
        });
    // Looks at the screen until each tile was seen changing pictures a number of times.
    int changes[2] = {0, 0};
    int last[2] = {0, 0};
    int looks = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((changes[0] < 15 || changes[1] < 15 || looks < 60) && std::chrono::steady_clock::now() < until) {
        QTest::qWait(1);
        const QImage screen = OnScreen(window);
        ++looks;
        for (int i = 0; i < 2; ++i) {
            VideoInputIcon& tile = *tiles[size_t(i)];
            const SaRect video = tile.VideoRect().Offset(tile.GetSlateBounds().TopLeft() - tile.GetBounds().TopLeft());
            const int shown = WholePictureShown(screen, video, video.Intersection(tile.GetSlateBounds().Inflated(-1, -1)), pictures);
            EXPECT_GE(shown, 0) << "tile " << i << ", look " << looks;
            if (shown < 0) break;
            changes[i] += shown != last[i];
            last[i] = shown;
        }
        if (HasFailure()) break;
    }
    stop = true;
    for (std::thread& t : feeders) t.join();
    EXPECT_GE(changes[0], 15);
    EXPECT_GE(changes[1], 15);
    host.DeleteTiles();
}

// A paint of two tiles' areas, whose box holds the tile between them, draws those two alone: the
// one between keeps its surface open to its receiving thread (its draws are counted by the
// openings of its surface).
TEST(QtTileHost, APaintPassingByATileLeavesItsSurfaceToItsReceivingThread) {
    QtTileHost host;
    TileSlateWindow window(&host);
    ASSERT_TRUE(ShownAt(window, 1010, 300));
    KXC_CameraMgr sessions;
    const camsim::Bytes frame = camsim::jpeg_test_frame(640, 480, 1, 80, nullptr);
    std::vector<std::unique_ptr<IoPointPosition>> positions;
    std::vector<VideoInputIcon*> tiles;
    for (int i = 0; i < 3; ++i) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, 10 + i * 330, 10, 320, 257));
        tiles.push_back(host.Place(new VideoInputIcon(&host, positions.back().get(), nullptr, &sessions)));
        tiles.back()->SetConnectionState(IoPointIcon::kConnected);
    }
    window.InvalidateView();
    IB_ImageBuffer buffer;
    for (VideoInputIcon* tile : tiles) {
        std::thread([&] { FeedLiveFrame(*tile, buffer, frame); }).join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return SurfaceOpen(host, tile); }, 10000));
    }
    auto openings = [&](VideoInputIcon* tile) {
        TileVideoSurface* surface = host.LiveVideoSurface(tile);
        std::lock_guard hold(surface->lock);
        return surface->openings;
    };
    const uint64_t before[3] = {openings(tiles[0]), openings(tiles[1]), openings(tiles[2])};
    for (VideoInputIcon* tile : {tiles[0], tiles[2]}) {
        const SaRect r = tile->GetSlateBounds();
        window.InvalidateView(QRect(r.left, r.top, r.Width(), r.Height()));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return openings(tiles[0]) > before[0] && openings(tiles[2]) > before[2]; }, 10000));
    EXPECT_EQ(openings(tiles[1]), before[1]);
    EXPECT_TRUE(SurfaceOpen(host, tiles[1]));
    host.DeleteTiles();
}
