// Sixteen live tiles' JPEG frame paths: each tile (320 x 240) is fed the simulator's 640 x 480
// frames from memory by a thread of its own, through the live road (image buffer, ImageCallback,
// OnLiveJpegFrame, the frame buffer's decode at 1/2), while one UI thread draws every new picture
// into its tile's place on an offscreen 4 x 4 picture as the repaints ask. Beside it, in the same
// run, libjpeg-turbo alone decodes the same frames at 1/2 on sixteen threads into reused buffers.
// Alternating rounds; the medians of frames per second (drawn against decoded) and their ratio
// are printed: goal drawn / decoded >= 0.8.
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/camsim_jpeg.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/video/nvr_live_road.h"

namespace {

using nvrbench::kTileHeight;
using nvrbench::kTileWidth;
constexpr int kTiles = nvrbench::kWallTiles;
constexpr auto kRoundTime = std::chrono::seconds(3);
constexpr int kRounds = 3;

using Bytes = std::vector<uint8_t>;

const std::vector<Bytes>& Frames() {
    return nvrbench::camsim_vga_frames();
}

// The live road's JPEG side, fed from memory.
class Tile : public nvrbench::WallTile {
  public:
    Tile(int index, nvrbench::RepaintQueue& ui) : WallTile(index, ui), road_(*this, frames_) {}

    // The feeding thread: the next frame into the image buffer, then the session's callback; after
    // a stored picture it waits until the UI has drawn it (a faster feed is only dropped).
    void Feed(const std::atomic<bool>& stop) {
        const std::vector<Bytes>& frames = Frames();
        for (size_t i = size_t(index()); !stop.load(std::memory_order_relaxed); ++i) {
            const Bytes& f = frames[i % frames.size()];
            int32_t slot = -1;
            uint8_t* data = nullptr;
            if (!buffer_.IB_GetAddImageBuffer(slot, data)) continue;
            if (buffer_.IB_GetSlotCapacity(slot) < f.size()) {
                (void)buffer_.IB_GrowImageSlot(slot, f.size(), false);
                buffer_.IB_UnlockImage(slot);
                continue;
            }
            std::memcpy(data, f.data(), f.size());
            buffer_.IB_CommitImage(slot, f.size());
            const uint64_t before = road_.stored_frames();
            road_.ImageCallback(&buffer_, 1, 1);
            if (road_.stored_frames() == before) continue;
            std::unique_lock<std::mutex> hold(drawn_mutex_);
            drawn_cv_.wait(hold, [&] { return drawn_ >= road_.stored_frames() || stop.load(); });
        }
    }
    // The UI thread draws the tile's picture at its place.
    void Draw(Dc& dc) {
        frames_.Draw(dc, place());
        {
            std::lock_guard<std::mutex> hold(drawn_mutex_);
            ++drawn_;
        }
        drawn_cv_.notify_one();
    }
    void Release() {
        { std::lock_guard<std::mutex> hold(drawn_mutex_); }
        drawn_cv_.notify_all();
    }
    uint64_t drawn() {
        std::lock_guard<std::mutex> hold(drawn_mutex_);
        return drawn_;
    }

  private:
    nvr_LiveRoad road_;
    IB_ImageBuffer buffer_;
    std::mutex drawn_mutex_;
    std::condition_variable drawn_cv_;
    uint64_t drawn_ = 0;
};

// Pictures drawn per second by the sixteen tiles.
double RunTiles() {
    nvrbench::TileWall<Tile> wall;
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    wall.StartFeeders([&](Tile& tile) { tile.Feed(stop); });
    uint64_t drawn = 0;
    while (std::chrono::steady_clock::now() - start < kRoundTime) drawn += wall.Draw(wall.Repaints());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    for (auto& t : wall.tiles()) t->Release();
    wall.JoinFeeders();
    return double(drawn) / seconds;
}

// Frames decoded per second by libjpeg-turbo alone at 1/2 on sixteen threads.
double RunDecoders() {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> decoded{0};
    std::vector<std::thread> threads;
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
    return double(decoded.load()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
    QGuiApplication app(argc, argv);
    (void)Frames();
    std::vector<double> drawn, decoded;
    for (int round = 0; round < kRounds; ++round) {
        decoded.push_back(RunDecoders());
        drawn.push_back(RunTiles());
        std::printf("round %d: drawn %8.1f  decoded %8.1f  frames/s  (load %.1f)\n", round + 1, drawn.back(),
                    decoded.back(), nvrbench::load_average());
    }
    const double d = nvrbench::median(drawn), j = nvrbench::median(decoded);
    std::printf(
        "16 tiles 320x240 from 640x480 frames, median of %d alternating rounds:\n"
        "  drawn through the live road %.1f/s, libjpeg-turbo alone at 1/2 %.1f/s: %.2fx (goal >= 0.8)\n",
        kRounds, d, j, j > 0 ? d / j : 0.0);
    return 0;
}
