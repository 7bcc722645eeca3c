// Sixteen live tiles on the layout slate beside the same tiles on the plain tile host. Each tile
// shows a simulated camera of its own (a KX-R1 server; 320 x 240 JPEG stills of the simulator's
// camera view, about 13 KB each, asked at [Viewer Framerate] MaxRate 30, regulated as
// AutoAdjustment 1 asks while a layout is shown) through the whole viewer road: the camera
// session, the live road, the slate window's repaints on an offscreen 1280 x 1040 window. The
// layout slate runs twice, with its paint timer (EnableTimerPaint 1, threshold 10: the whole
// window every 33 ms) and without it (the housekeeping timer; each new picture repaints its tile).
// A tile counts a picture once it is shown, whichever way it went: drawn by a paint, or drawn by
// the tile's receiving thread into the tile's region of the window's picture (a tile nothing
// covers on a slate that offers it one: there the paints stop once the first picture is drawn).
// Alternating rounds of 3 seconds after every tile has shown pictures; after each round every
// tile's area on the screen must have changed within a second (its pictures reach the screen).
// The medians of the pictures drawn per second and their ratios are printed: goal slate / plain
// >= 0.8 for both.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_main_thread.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/text/utf.h"
#include "sim/server.h"

namespace {

constexpr int kTiles = 16;
constexpr int kTileW = 320, kTileH = 240 + kTileCaptionBarSmall;
constexpr int kRoundMs = 3000;
constexpr int kRounds = 3;
constexpr int kStartBoundMs = 60000;

// Pictures the tiles stored and drew over the measured rounds of each side.
struct Tally {
    double stored = 0, drawn = 0;
};
Tally* g_tally = nullptr;

// Runs the event loop for `ms`.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` or the bound; false at the bound.
bool RunUntil(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        RunFor(20);
    }
    return true;
}

uint64_t Drawn(const std::vector<VideoInputIcon*>& tiles) {
    uint64_t sum = 0;
    for (VideoInputIcon* t : tiles) sum += t->Frames().shown_pictures();
    return sum;
}

uint64_t Stored(const std::vector<VideoInputIcon*>& tiles) {
    uint64_t sum = 0;
    for (VideoInputIcon* t : tiles) sum += t->LiveRoad().stored_frames();
    return sum;
}

// The window's pixels on the screen where the slate's viewport shows them.
QImage OnScreen(SaMfcSlate& slate) {
    const QPoint at = slate.viewport()->mapTo(slate.window(), QPoint(0, 0));
    return slate.screen()
        ->grabWindow(slate.window()->winId(), at.x(), at.y(), slate.viewport()->width(), slate.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Each tile's pictures reach the screen: over up to three seconds, a tile whose road stored
// pictures shows them, and a tile that showed two or more has its video area on the screen
// changed (each of the camera's pictures differs from the one before). Prints the tiles that fail
// and those that got no pictures meanwhile (their camera's feed, not the drawing).
bool TilesReachTheScreen(SaMfcSlate& slate, const std::vector<VideoInputIcon*>& tiles) {
    auto areas = [&] {
        const QImage screen = OnScreen(slate);
        std::vector<QImage> each;
        for (VideoInputIcon* t : tiles) {
            const SaRect r = t->ToDeviceRect(t->VideoRect().Inflated(-2, -2));
            each.push_back(screen.copy(QRect(r.left, r.top, r.Width(), r.Height())));
        }
        return each;
    };
    const size_t n = tiles.size();
    const std::vector<QImage> before = areas();
    std::vector<uint64_t> stored(n), shown(n);
    for (size_t i = 0; i < n; ++i) {
        stored[i] = tiles[i]->LiveRoad().stored_frames();
        shown[i] = tiles[i]->Frames().shown_pictures();
    }
    std::vector<bool> changed(n, false);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && std::count(changed.begin(), changed.end(), false) > 0) {
        RunFor(50);
        const std::vector<QImage> now = areas();
        for (size_t i = 0; i < n; ++i) changed[i] = changed[i] || now[i] != before[i];
    }
    bool all = true;
    for (size_t i = 0; i < n; ++i) {
        if (changed[i]) continue;
        const uint64_t newStored = tiles[i]->LiveRoad().stored_frames() - stored[i],
                       newShown = tiles[i]->Frames().shown_pictures() - shown[i];
        if (newShown >= 2 || newStored > newShown + 1) {
            std::fprintf(stderr, "  tile %zu: %llu pictures stored, %llu shown, its area on the screen unchanged\n",
                         i + 1, (unsigned long long)newStored, (unsigned long long)newShown);
            all = false;
        } else {
            std::printf("  tile %zu: no pictures came for three seconds\n", i + 1);
        }
    }
    return all;
}

// Every tile live with pictures drawn, then the pictures drawn per second over one round; -1
// when the tiles did not start or their pictures did not reach the screen.
double Measure(SaMfcSlate& slate, const std::vector<VideoInputIcon*>& tiles) {
    const bool started = RunUntil(
        [&] {
            for (VideoInputIcon* t : tiles)
                if (t->GetState() != kTileLive || t->Frames().shown_pictures() < 2) return false;
            return true;
        },
        kStartBoundMs);
    if (!started) {
        for (VideoInputIcon* t : tiles)
            std::fprintf(stderr, "  tile state %d, pictures stored %llu, drawn %llu\n", int(t->GetState()),
                         (unsigned long long)t->LiveRoad().stored_frames(),
                         (unsigned long long)t->Frames().shown_pictures());
        return -1;
    }
    const uint64_t before = Drawn(tiles), stored = Stored(tiles);
    QElapsedTimer t;
    t.start();
    RunFor(kRoundMs);
    const double ms = double(t.elapsed());
    const uint64_t drawn = Drawn(tiles) - before, storedNow = Stored(tiles) - stored;
    if (g_tally) {
        g_tally->stored += double(storedNow);
        g_tally->drawn += double(drawn);
    }
    std::printf("    pictures stored by the tiles %.1f/s, drawn %.1f/s\n", double(storedNow) * 1000.0 / ms,
                double(drawn) * 1000.0 / ms);
    if (!TilesReachTheScreen(slate, tiles)) return -1;
    return double(drawn) * 1000.0 / ms;
}

SaRect Place(int i) {
    const int x = (i % 4) * kTileW, y = (i / 4) * kTileH;
    return SaRect{x, y, x + kTileW, y + kTileH};
}

// The sixteen cameras of the model, one per simulated camera server.
struct Cameras {
    std::vector<std::unique_ptr<camsim::CameraServer>> servers;
    std::vector<Camera*> cameras;

    bool Start() {
        for (int i = 0; i < kTiles; ++i) {
            camsim::ServerProfile profile;
            profile.family = camsim::Family::Classic;
            profile.address = "127.0.0." + std::to_string(20 + i);  // a host of its own per camera
            profile.model = "KX-R1";  // the model's server type; its requests are all built in
            profile.firmware = "2.01";
            profile.cameras.assign(1, camsim::CameraProfile{});
            profile.cameras[0].sizeCode = 0;
            profile.cameras[0].jpegForm.cameraView = true;  // camera-like pictures, 30 distinct
            profile.maxSessions = 32;
            auto server = std::make_unique<camsim::CameraServer>(std::move(profile));
            std::string error;
            if (!server->start(error)) {
                std::fprintf(stderr, "camera simulator: %s\n", error.c_str());
                return false;
            }
            CameraServer* model = model_testing::NewSimulatedServerModel(
                *server, NVR_CAMSVR_TYPE_KX_R1, u"server" + platform::text::utf8_to_utf16(std::to_string(i)));
            theCanvasSystem->GetConfigSystem()->AddCameraServer(model);
            auto* camera =
                new Camera(u"Camera " + platform::text::utf8_to_utf16(std::to_string(i + 1)), u"", 1, model);
            model->AddCamera(camera);
            cameras.push_back(camera);
            servers.push_back(std::move(server));
        }
        return true;
    }
};

// The plain tile host in its slate window.
double RunPlain(Cameras& cams, std::vector<std::unique_ptr<IoPointPosition>>& places) {
    // The camera client connects while a live layout is shown, as the layout slate tells it.
    KXC_SetLayoutViewActive(true);
    QtTileHost host;
    TileSlateWindow window(&host);
    window.resize(4 * kTileW, 4 * kTileH);
    window.show();
    std::vector<VideoInputIcon*> tiles;
    for (int i = 0; i < kTiles; ++i)
        tiles.push_back(
            host.Place(new VideoInputIcon(&host, places[size_t(i)].get(), cams.cameras[size_t(i)])));
    const double rate = Measure(window, tiles);
    host.DeleteTiles();
    KXC_SetLayoutViewActive(false);
    return rate;
}

// The layout slate in its panel, showing a layout of the sixteen cameras.
double RunSlate(Cameras& cams, Layout* layout, nvr_ClientSettings& settings, bool timerPaint) {
    settings.EnableTimerPaint = timerPaint ? 1 : 0;
    LayoutPanel panel;
    panel.resize(4 * kTileW, 4 * kTileH + kLayoutHeaderHeight + panel.GetStripHeight());
    panel.show();
    if (!panel.ShowLayoutItem(layout, false)) return -1;
    if (panel.Core().IsPaintTimerArmed() != timerPaint) {
        std::fprintf(stderr, "the paint timer is not as asked\n");
        return -1;
    }
    std::vector<VideoInputIcon*> tiles;
    for (IoPointIcon* t : panel.Core().Tiles())
        if (auto* c = dynamic_cast<VideoInputIcon*>(t)) tiles.push_back(c);
    (void)cams;
    const double rate = tiles.size() == size_t(kTiles) ? Measure(*panel.SlateWindow(), tiles) : -1;
    panel.Core().DiscardLayout();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
    QApplication app(argc, argv);
    if (!model_testing::NewCanvasSystem()) return 1;
    const std::string ini = nvrbench::bench_dir() + "/layout_tiles_bench.ini";
    nvr_ClientSettings settings(ini, {});
    settings.MaxRate = 30.0;
    settings.MinRateForTimerPaint = 10.0;
    KXC_CreateCameraMgr();
    int result = 0;
    {
        Cameras cams;
        if (!cams.Start()) return 1;
        std::vector<std::unique_ptr<IoPointPosition>> places;
        auto* layout = new Layout;
        layout->SetName(u"Sixteen");
        for (int i = 0; i < kTiles; ++i) {
            const SaRect r = Place(i);
            places.push_back(std::make_unique<IoPointPosition>(cams.cameras[size_t(i)]->GetPointer(), r.left,
                                                               r.top, kTileW, kTileH));
            layout->AddPlacement(
                new IoPointPosition(cams.cameras[size_t(i)]->GetPointer(), r.left, r.top, kTileW, kTileH));
        }
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);

        std::vector<double> plain, timed, untimed;
        Tally plainTally, timedTally, untimedTally;
        const std::string only = argc > 1 ? argv[1] : "";
        for (int round = 0; round < kRounds && result == 0; ++round) {
            g_tally = &timedTally;
            timed.push_back(only.empty() || only == "timer" ? RunSlate(cams, layout, settings, true) : 0);
            g_tally = &untimedTally;
            untimed.push_back(only.empty() || only == "notimer" ? RunSlate(cams, layout, settings, false)
                                                                : 0);
            g_tally = &plainTally;
            plain.push_back(only.empty() || only == "plain" ? RunPlain(cams, places) : 0);
            g_tally = nullptr;
            if (plain.back() < 0 || timed.back() < 0 || untimed.back() < 0) {
                std::fprintf(stderr, "round %d: the tiles did not start or did not reach the screen\n", round + 1);
                result = 1;
            }
            std::printf(
                "round %d: plain host %6.1f  slate, paint timer %6.1f  slate, no timer %6.1f  pictures/s  "
                "(load %.1f)\n",
                round + 1, plain.back(), timed.back(), untimed.back(), nvrbench::load_average());
        }
        if (result == 0) {
            const double p = nvrbench::median(plain), t = nvrbench::median(timed),
                         u = nvrbench::median(untimed);
            auto share = [](const Tally& k) { return k.stored > 0 ? k.drawn / k.stored : 0.0; };
            std::printf("16 live tiles 320x240, MaxRate 30, median of %d alternating rounds of %d s:\n"
                        "  pictures drawn / stored by the tiles: plain %.2f, slate with the timer %.2f, without "
                        "%.2f\n",
                        kRounds, kRoundMs / 1000, share(plainTally), share(timedTally), share(untimedTally));
            std::printf("plain tile host %.1f/s; layout slate with the paint timer %.1f/s (%.2fx), without %.1f/s "
                        "(%.2fx) (goal >= 0.8)\n",
                        p, t, p > 0 ? t / p : 0.0, u, p > 0 ? u / p : 0.0);
        }
        ClearCurrentLayout();
    }
    KXC_DestroyCameraMgr();
    CanvasSystem::ReleaseGlobal();
    return result;
}
