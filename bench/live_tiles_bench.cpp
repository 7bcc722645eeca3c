// Sixteen live video tiles' JPEG frame paths: sixteen real tiles (`VideoInputIcon`, 320 x 240
// pictures under a 17-point caption bar) on the viewer's Qt slate window of tiles (offscreen), in a
// 4 x 4 layout, without camera sessions; each is fed the simulator's camera view (30 distinct
// 640 x 480 frames, about 42 KB) from memory by a thread of its own through the live road (image
// buffer, ImageCallback, OnLiveJpegFrame, the frame buffer's decode at 1/2). The window runs as the
// viewer's does: it keeps its drawing in its picture and offers each tile nothing covers its region
// there, so once the UI thread's paint drew a tile's first picture, the feeding thread draws the
// next ones there itself and the window only copies the flushed areas to the screen, once per
// refresh; any other picture waits for the UI thread's paint. A picture counts as drawn when it
// reached the window's picture either way, and at the end every tile's area on the screen must show
// its current picture's pixels. Beside it, in the same run, libjpeg-turbo alone decodes the same
// frames at 1/2 on sixteen threads into reused buffers. Alternating rounds (three, or the count
// given as the first argument); the medians of frames per second (drawn against decoded) and their
// ratio are printed: goal drawn / decoded >= 0.8. A second argument, "tiles" or "decoders", runs
// that side alone (for a profile of it). Each round also prints the processor time a frame took on
// each side (all threads of the process over the round, divided by the frames): on a loaded
// machine, where the rates swing with the share of the processors each side gets, it shows what a
// frame costs. And where the sixteen threads' time went on each side: blocked (waiting on a lock,
// on a paint or on each other) and runnable but waiting for a processor, as the kernel counts them.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "bench/bench_support.h"
#include "bench/camsim_jpeg.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/foundation/slate/sa_jpeg_errors.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

using nvrbench::kTileHeight;
using nvrbench::kTileWidth;
constexpr int kTiles = nvrbench::kWallTiles;
constexpr auto kRoundTime = std::chrono::seconds(3);
int rounds = 3;  // the first argument gives another count

using Bytes = std::vector<uint8_t>;

// A thread's time since it started counting, as the kernel's scheduler statistics give it.
class ThreadTimes {
  public:
    // On the thread itself.
    void Start() {
        const pid_t tid = gettid();
        start_ = std::chrono::steady_clock::now();
        Read(tid, running_, runnable_);
        tid_.store(tid, std::memory_order_release);  // the rest is set
    }
    // From any thread, while the thread lives: the seconds it ran, was runnable but waited for a
    // processor, and was blocked since Start (added to the totals).
    void AddTo(double& running, double& runnable, double& blocked) const {
        const pid_t tid = tid_.load(std::memory_order_acquire);
        double run = 0, wait = 0;
        if (tid == 0 || !Read(tid, run, wait)) return;
        const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        running += run - running_;
        runnable += wait - runnable_;
        blocked += std::max(0.0, whole - (run - running_) - (wait - runnable_));
    }

  private:
    static bool Read(pid_t tid, double& run, double& wait) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        uint64_t run_ns = 0, wait_ns = 0;
        if (!(in >> run_ns >> wait_ns)) return false;
        run = double(run_ns) * 1e-9;
        wait = double(wait_ns) * 1e-9;
        return true;
    }
    std::atomic<pid_t> tid_{0};
    std::chrono::steady_clock::time_point start_;
    double running_ = 0, runnable_ = 0;
};

// Frames per second of a round and the processor time each frame took (all threads).
struct Rate {
    double per_second = 0;
    double cpu_us_per_frame = 0;
    double painted_share = 0;  // the tiles' pictures drawn by the UI thread's paints
    // The sixteen threads' time blocked, and runnable but waiting for a processor.
    double blocked_share = 0;
    double runnable_share = 0;
    double screen_updates = 0;  // the window's paints a second (each a copy to the screen)
};

// Counts the paints a widget gets.
class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(object, event);
    }
    uint64_t paints = 0;
};

// The shares of the threads' time blocked and waiting for a processor, into the rate.
void AddThreadShares(const std::vector<const ThreadTimes*>& threads, Rate& rate) {
    double running = 0, runnable = 0, blocked = 0;
    for (const ThreadTimes* t : threads) t->AddTo(running, runnable, blocked);
    const double whole = running + runnable + blocked;
    if (whole <= 0) return;
    rate.blocked_share = blocked / whole;
    rate.runnable_share = runnable / whole;
}

const std::vector<Bytes>& Frames() {
    return nvrbench::camsim_vga_frames();
}

constexpr int kCaptionBar = 17;  // the small caption bar below each tile's picture
constexpr int kSlotHeight = kTileHeight + kCaptionBar;

// A real tile, connected without a session, that counts each new picture its UI-thread draw
// brought to the window; with its feeding thread's image buffer.
struct FedTile;
class CountedTile : public VideoInputIcon {
  public:
    CountedTile(SaSlateCore* host, IoPointPosition* position, KXC_CameraMgr* sessions, FedTile& fed)
        : VideoInputIcon(host, position, nullptr, sessions), fed_(fed) {}
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;

  private:
    FedTile& fed_;
};

struct FedTile {
    CountedTile* tile = nullptr;
    IB_ImageBuffer buffer;
    std::mutex drawn_mutex;
    std::condition_variable drawn_cv;
    uint64_t drawn = 0;

    ThreadTimes times;  // of the feeding thread

    // The next frame into the image buffer, then the session's callback; after a stored picture
    // it waits until it was drawn (a faster feed is only dropped).
    void Feed(size_t first, const std::atomic<bool>& stop) {
        times.Start();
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
    uint64_t painted = 0;  // of them, drawn by the UI thread's paint (the rest by the feeding thread)
    void Drawn() {
        {
            std::lock_guard<std::mutex> hold(drawn_mutex);
            ++drawn;
        }
        drawn_cv.notify_one();
    }
    // A paint drew the pictures stored up to `stored`.
    void DrawnUpTo(uint64_t stored) {
        {
            std::lock_guard<std::mutex> hold(drawn_mutex);
            if (stored <= drawn) return;
            painted += stored - drawn;
            drawn = stored;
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
    uint64_t PaintedSoFar() {
        std::lock_guard<std::mutex> hold(drawn_mutex);
        return painted;
    }
};

void CountedTile::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    // The frame buffer's draw promotes the pending picture: every picture stored before is drawn
    // (the repaint a stored picture asks for comes after its count).
    const uint64_t stored = LiveRoad().stored_frames();
    VideoInputIcon::Draw(dc, clip, flag);
    // A paint that passes by the tile draws nothing of it.
    if (Frames().HasPicture() && dc.RectVisible(GetBounds())) fed_.DrawnUpTo(stored);
}

// The slate of the viewer's tile window; a flush from a feeding thread counts its picture drawn
// (it is in the window's picture), then goes to the window.
class WallHost : public QtTileHost {
  public:
    void FlushTileRect(const SaRect& rect) override {
        (*fed_)[size_t(rect.top / kSlotHeight * 4 + rect.left / kTileWidth)]->Drawn();
        QtTileHost::FlushTileRect(rect);
    }
    void Attach(std::vector<std::unique_ptr<FedTile>>& fed) { fed_ = &fed; }

  private:
    std::vector<std::unique_ptr<FedTile>>* fed_ = nullptr;
};

// The window's pixels on the screen.
QImage OnScreen(TileSlateWindow& window) {
    return window.screen()
        ->grabWindow(window.winId(), 0, 0, window.viewport()->width(), window.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The tile's area on the screen shows its current picture's pixels inside the frame.
bool ShowsCurrentPicture(const QImage& screen, VideoInputIcon& tile) {
    const std::shared_ptr<SaJpeg> picture = tile.Frames().CurrentPicture();
    if (!picture) return false;
    const SaBitmapView view = picture->DecodedView();
    const SaRect video = tile.VideoRect();
    const SaRect inside = video.Intersection(tile.GetBounds().Inflated(-1, -1));
    if (view.width != video.Width() || view.height != video.Height()) return false;
    for (int y = inside.top; y < inside.bottom; ++y)
        for (int x = inside.left; x < inside.right; ++x) {
            const uint8_t* p = view.bits + (y - video.top) * view.stride + (x - video.left) * 4;
            if ((screen.pixel(x, y) & 0xFFFFFFu) != (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])) return false;
        }
    return true;
}

// Runs the event loop as the viewer does (it sleeps until an event comes) for `time`.
void RunEventLoop(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pictures drawn per second by the sixteen tiles on the slate window.
Rate RunTiles() {
    std::vector<std::unique_ptr<IoPointPosition>> positions;  // outlive the host's tiles
    std::vector<std::unique_ptr<FedTile>> fed;
    WallHost host;
    host.Attach(fed);
    TileSlateWindow window(&host);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window.resize(4 * kTileWidth, 4 * kSlotHeight);
    window.show();
    KXC_CameraMgr sessions;
    for (int i = 0; i < kTiles; ++i) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, (i % 4) * kTileWidth,
                                                              (i / 4) * kSlotHeight, kTileWidth, kSlotHeight));
        auto f = std::make_unique<FedTile>();
        f->tile = host.Place(new CountedTile(&host, positions.back().get(), &sessions, *f));
        f->tile->SetConnectionState(IoPointIcon::kConnected);
        fed.push_back(std::move(f));
    }
    QApplication::processEvents();
    PaintCounter paints;
    window.viewport()->installEventFilter(&paints);
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    const double cpu = nvrbench::process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTiles; ++i) feeders.emplace_back([&, i] { fed[size_t(i)]->Feed(size_t(i), stop); });
    RunEventLoop(kRoundTime);
    uint64_t drawn = 0, painted = 0;
    for (auto& f : fed) {
        drawn += f->DrawnSoFar();
        painted += f->PaintedSoFar();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<const ThreadTimes*> times;
    for (auto& f : fed) times.push_back(&f->times);
    Rate rate{double(drawn) / seconds, drawn ? (nvrbench::process_cpu_seconds() - cpu) * 1e6 / double(drawn) : 0,
              drawn ? double(painted) / double(drawn) : 0};
    AddThreadShares(times, rate);
    rate.screen_updates = double(paints.paints) / seconds;
    window.viewport()->removeEventFilter(&paints);
    stop = true;
    for (auto& f : fed) f->Release();
    for (auto& t : feeders) t.join();
    // Every tile showed pictures (not a black state's fill).
    int showing = 0;
    for (auto& f : fed) showing += f->tile->GetState() == kTileLive && f->tile->Frames().HasPicture();
    if (showing != kTiles) std::printf("only %d of %d tiles showed pictures\n", showing, kTiles);
    // The last flushes and paints reach the screen.
    int right = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         right != kTiles && std::chrono::steady_clock::now() < until;) {
        RunEventLoop(std::chrono::milliseconds(50));
        const QImage screen = OnScreen(window);
        right = 0;
        for (auto& f : fed) right += ShowsCurrentPicture(screen, *f->tile);
    }
    if (right != kTiles) {
        std::printf("only %d of %d tiles showed their current picture's pixels\n", right, kTiles);
        std::exit(1);
    }
    host.DeleteTiles();
    return rate;
}

// Frames decoded per second by libjpeg-turbo alone at 1/2 on sixteen threads.
Rate RunDecoders() {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> decoded{0};
    std::vector<std::thread> threads;
    std::vector<ThreadTimes> times(kTiles);
    const double cpu = nvrbench::process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kTiles; ++t)
        threads.emplace_back([&, t] {
            times[size_t(t)].Start();
            const std::vector<Bytes>& frames = Frames();
            // The rows start where the tiles' decoder starts its strip's, libjpeg-turbo's faster place.
            std::vector<uint8_t> pixels(size_t(kTileWidth) * kTileHeight * 4 + kSaJpegRowsSlack);
            const size_t at = SaJpegRowsOffset(pixels.data());
            for (size_t i = size_t(t); !stop.load(std::memory_order_relaxed); ++i) {
                const Bytes& f = frames[i % frames.size()];
                nvrbench::libjpeg_decode(f, 2, JCS_EXT_BGRX, pixels, at);
                decoded.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::this_thread::sleep_for(kRoundTime);
    Rate rate;
    std::vector<const ThreadTimes*> of_threads;
    for (const ThreadTimes& t : times) of_threads.push_back(&t);
    AddThreadShares(of_threads, rate);
    stop = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t n = decoded.load();
    rate.per_second = double(n) / seconds;
    rate.cpu_us_per_frame = n ? (nvrbench::process_cpu_seconds() - cpu) * 1e6 / double(n) : 0;
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
    QApplication app(argc, argv);
    (void)Frames();
    std::vector<double> drawn, decoded;
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    const std::string side = argc > 2 ? argv[2] : "";
    if (!side.empty() && side != "tiles" && side != "decoders") {
        std::fprintf(stderr, "usage: live_tiles_bench [rounds] [tiles|decoders]\n");
        return 2;
    }
    for (int round = 0; round < rounds; ++round) {
        const Rate j = side == "tiles" ? Rate{} : RunDecoders();
        const Rate d = side == "decoders" ? Rate{} : RunTiles();
        decoded.push_back(j.per_second);
        drawn.push_back(d.per_second);
        std::printf("round %d: drawn %8.1f  decoded %8.1f  frames/s, %.0f against %.0f us of processor time a frame, "
                    "%.1f%% drawn by paints, %.0f screen updates/s; threads blocked %.1f%% against %.1f%%, waiting "
                    "for a processor %.0f%% against %.0f%% (load %.1f)\n",
                    round + 1, d.per_second, j.per_second, d.cpu_us_per_frame, j.cpu_us_per_frame,
                    100 * d.painted_share, d.screen_updates, 100 * d.blocked_share, 100 * j.blocked_share,
                    100 * d.runnable_share, 100 * j.runnable_share, nvrbench::load_average());
    }
    const double d = nvrbench::median(drawn), j = nvrbench::median(decoded);
    std::printf(
        "16 tiles 320x240 from 640x480 frames, median of %d alternating rounds:\n"
        "  drawn by real tiles through the live road %.1f/s, libjpeg-turbo alone at 1/2 %.1f/s: %.2fx (goal >= 0.8)\n",
        rounds, d, j, j > 0 ? d / j : 0.0);
    return 0;
}
