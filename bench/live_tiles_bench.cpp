// Sixteen live video tiles' JPEG frame paths: sixteen real tiles (`VideoInputIcon`, 320 x 240
// pictures under a 17-point caption bar) on a window-free tile host, without camera sessions;
// each is fed the simulator's 640 x 480 frames from memory by a thread of its own through the
// live road (image buffer, ImageCallback, OnLiveJpegFrame, the frame buffer's decode at 1/2).
// The host gives each tile its own region of an offscreen 4 x 4 picture, as a window whose tiles
// never overlap does: once the UI thread's Draw of a tile left its video area to the picture
// alone, the feeding thread draws each stored picture there itself and the UI thread only takes
// the flushes; any other picture waits for the UI thread's Draw. A picture counts as drawn when
// it was drawn either way, and at the end every tile's region must hold its current picture's
// pixels. Beside it, in the same run, libjpeg-turbo alone decodes the same frames at 1/2 on
// sixteen threads into reused buffers.
// Alternating rounds (three, or the count given as the first argument); the medians of frames
// per second (drawn against decoded) and their ratio are printed: goal drawn / decoded >= 0.8.
// Each round also prints the processor time a frame took on each side (all threads of the
// process over the round, divided by the frames): on a loaded machine, where the rates swing
// with the share of the processors each side gets, it shows what a frame costs.
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>
#include <memory>

#include "bench/bench_support.h"
#include "bench/camsim_jpeg.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

using nvrbench::kTileHeight;
using nvrbench::kTileWidth;
constexpr int kTiles = nvrbench::kWallTiles;
constexpr auto kRoundTime = std::chrono::seconds(3);
int rounds = 3;  // the first argument gives another count

using Bytes = std::vector<uint8_t>;

// The process's processor time in seconds (all threads).
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Frames per second of a round and the processor time each frame took (all threads).
struct Rate {
    double per_second = 0;
    double cpu_us_per_frame = 0;
};

const std::vector<Bytes>& Frames() {
    return nvrbench::camsim_vga_frames();
}

constexpr int kCaptionBar = 17;  // the small caption bar below each tile's picture
constexpr int kSlotHeight = kTileHeight + kCaptionBar;

int TileAt(const SaRect& rect) {
    return rect.top / kSlotHeight * 4 + rect.left / kTileWidth;
}

struct FedTile;

// A tile host whose repaints go to the UI thread's queue, by the tile at the rectangle's place,
// and whose tiles draw their live pictures into their own regions of the picture the UI thread
// draws on; a flush counts the picture drawn and, unless one is waiting, queues a flush for the
// UI thread (queued as the tile's index less 16).
class WallHost : public TestTileHost {
  public:
    WallHost(nvrbench::RepaintQueue& ui, QImage& screen) : ui_(ui), screen_(screen) {}
    void RepaintTileRect(const SaRect& rect) override { ui_.Post(TileAt(rect)); }
    TileVideoSurface* LiveVideoSurface(IoPointIcon* tile) override;
    void FlushTileRect(const SaRect& rect) override;
    // Before the feeding threads start.
    void Attach(std::vector<std::unique_ptr<FedTile>>& fed) { fed_ = &fed; }

  private:
    nvrbench::RepaintQueue& ui_;
    QImage& screen_;
    std::vector<std::unique_ptr<FedTile>>* fed_ = nullptr;
};

// A real tile, connected without a session, and its feeding thread's image buffer.
struct FedTile {
    VideoInputIcon* tile = nullptr;
    TileVideoSurface surface;
    std::atomic<bool> flush_waiting{false};
    IB_ImageBuffer buffer;
    std::mutex drawn_mutex;
    std::condition_variable drawn_cv;
    uint64_t drawn = 0;

    // The next frame into the image buffer, then the session's callback; after a stored picture
    // it waits until the UI has drawn it (a faster feed is only dropped).
    void Feed(size_t first, const std::atomic<bool>& stop) {
        const std::vector<Bytes>& frames = Frames();
        nvr_LiveRoad& road = tile->LiveRoad();
        for (size_t i = first; !stop.load(std::memory_order_relaxed); ++i) {
            const Bytes& f = frames[i % frames.size()];
            int32_t slot = -1;
            uint8_t* data = nullptr;
            if (!buffer.IB_GetAddImageBuffer(slot, data)) continue;
            if (buffer.IB_GetSlotCapacity(slot) < f.size()) {
                (void)buffer.IB_GrowImageSlot(slot, f.size(), false);
                buffer.IB_UnlockImage(slot);
                continue;
            }
            std::memcpy(data, f.data(), f.size());
            buffer.IB_CommitImage(slot, f.size());
            const uint64_t before = road.stored_frames();
            tile->ImageCallback(&buffer, 1, 1);
            if (road.stored_frames() == before) continue;
            std::unique_lock<std::mutex> hold(drawn_mutex);
            drawn_cv.wait(hold, [&] { return drawn >= road.stored_frames() || stop.load(); });
        }
    }
    void Drawn() {
        {
            std::lock_guard<std::mutex> hold(drawn_mutex);
            ++drawn;
        }
        drawn_cv.notify_one();
    }
    void Release() {
        { std::lock_guard<std::mutex> hold(drawn_mutex); }
        drawn_cv.notify_all();
    }
    uint64_t DrawnSoFar() {
        std::lock_guard<std::mutex> hold(drawn_mutex);
        return drawn;
    }
};

TileVideoSurface* WallHost::LiveVideoSurface(IoPointIcon* tile) {
    for (auto& f : *fed_)
        if (f->tile == tile) return &f->surface;
    return nullptr;
}

void WallHost::FlushTileRect(const SaRect& rect) {
    const int i = TileAt(rect);
    FedTile& f = *(*fed_)[size_t(i)];
    f.Drawn();
    if (!f.flush_waiting.exchange(true)) ui_.Post(i - kTiles);
}

// The tile's region of the picture holds its current picture's pixels inside the frame.
bool ShowsCurrentPicture(const QImage& screen, VideoInputIcon& tile) {
    const std::shared_ptr<SaJpeg> picture = tile.Frames().CurrentPicture();
    if (!picture) return false;
    const SaBitmapView view = picture->DecodedView();
    const SaRect video = tile.VideoRect();
    const SaRect inside = video.Intersection(tile.GetBounds().Inflated(-1, -1));
    if (view.width != video.Width() || view.height != video.Height()) return false;
    for (int y = inside.top; y < inside.bottom; ++y)
        if (std::memcmp(screen.constScanLine(y) + inside.left * 4,
                        view.bits + (y - video.top) * view.stride + (inside.left - video.left) * 4,
                        size_t(inside.Width()) * 4) != 0)
            return false;
    return true;
}

// Pictures drawn per second by the sixteen tiles, each with its own Draw of its video area.
Rate RunTiles() {
    nvrbench::RepaintQueue ui;
    std::vector<std::unique_ptr<IoPointPosition>> positions;  // outlive the host's tiles
    std::vector<std::unique_ptr<FedTile>> fed;
    QImage screen(4 * kTileWidth, 4 * kSlotHeight, QImage::Format_RGB32);
    QPainter painter(&screen);
    SaQtDc dc(&painter, SaRect{0, 0, screen.width(), screen.height()});
    {
        WallHost host(ui, screen);
        host.Attach(fed);
        KXC_CameraMgr sessions;
        for (int i = 0; i < kTiles; ++i) {
            positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, (i % 4) * kTileWidth,
                                                                  (i / 4) * kSlotHeight, kTileWidth, kSlotHeight));
            auto f = std::make_unique<FedTile>();
            f->tile = host.Place(new VideoInputIcon(&host, positions.back().get(), nullptr, &sessions));
            f->tile->SetConnectionState(IoPointIcon::kConnected);
            f->surface.bits = screen.bits();
            f->surface.stride = int32_t(screen.bytesPerLine());
            f->surface.bounds = SaRect{0, 0, screen.width(), screen.height()};
            fed.push_back(std::move(f));
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> feeders;
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTiles; ++i)
            feeders.emplace_back([&, i] { fed[size_t(i)]->Feed(size_t(i), stop); });
        while (std::chrono::steady_clock::now() - start < kRoundTime)
            for (int i : ui.Take()) {
                if (i < 0) {
                    // A flush: the picture is on the screen already (a window would show it).
                    fed[size_t(i + kTiles)]->flush_waiting = false;
                    continue;
                }
                FedTile& f = *fed[size_t(i)];
                f.tile->Draw(dc, f.tile->VideoRect(), 0);
                f.Drawn();
            }
        uint64_t drawn = 0;
        for (auto& f : fed) drawn += f->DrawnSoFar();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        for (auto& f : fed) f->Release();
        for (auto& t : feeders) t.join();
        const Rate rate{double(drawn) / seconds, drawn ? (CpuSeconds() - cpu) * 1e6 / double(drawn) : 0};
        host.RunPosted();
        // Every tile showed pictures (not a black state's fill).
        int showing = 0;
        for (auto& f : fed) showing += f->tile->GetState() == kTileLive && f->tile->Frames().HasPicture();
        if (showing != kTiles) std::printf("only %d of %d tiles showed pictures\n", showing, kTiles);
        int right = 0;
        for (auto& f : fed) right += ShowsCurrentPicture(screen, *f->tile);
        if (right != kTiles) {
            std::printf("only %d of %d tiles drew their current picture's pixels\n", right, kTiles);
            std::exit(1);
        }
        return rate;  // the host deletes its tiles
    }
}

// Frames decoded per second by libjpeg-turbo alone at 1/2 on sixteen threads.
Rate RunDecoders() {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> decoded{0};
    std::vector<std::thread> threads;
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kTiles; ++t)
        threads.emplace_back([&, t] {
            const std::vector<Bytes>& frames = Frames();
            std::vector<uint8_t> pixels(size_t(kTileWidth) * kTileHeight * 4);
            for (size_t i = size_t(t); !stop.load(std::memory_order_relaxed); ++i) {
                const Bytes& f = frames[i % frames.size()];
                nvrbench::libjpeg_decode(f, 2, JCS_EXT_BGRX, pixels);
                decoded.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::this_thread::sleep_for(kRoundTime);
    stop = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t n = decoded.load();
    return {double(n) / seconds, n ? (CpuSeconds() - cpu) * 1e6 / double(n) : 0};
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
    QGuiApplication app(argc, argv);
    (void)Frames();
    std::vector<double> drawn, decoded;
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    for (int round = 0; round < rounds; ++round) {
        const Rate j = RunDecoders();
        const Rate d = RunTiles();
        decoded.push_back(j.per_second);
        drawn.push_back(d.per_second);
        std::printf("round %d: drawn %8.1f  decoded %8.1f  frames/s, %.0f against %.0f us of processor time a frame "
                    "(load %.1f)\n",
                    round + 1, d.per_second, j.per_second, d.cpu_us_per_frame, j.cpu_us_per_frame,
                    nvrbench::load_average());
    }
    const double d = nvrbench::median(drawn), j = nvrbench::median(decoded);
    std::printf(
        "16 tiles 320x240 from 640x480 frames, median of %d alternating rounds:\n"
        "  drawn by real tiles through the live road %.1f/s, libjpeg-turbo alone at 1/2 %.1f/s: %.2fx (goal >= 0.8)\n",
        rounds, d, j, j > 0 ? d / j : 0.0);
    return 0;
}
