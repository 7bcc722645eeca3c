// Sixteen live MPEG-4 tiles: each tile (320 x 240) has a camera of its own, fed the simulator's
// 640 x 480 MPEG-4 clip (movie box, then one fragment a second, 10 pictures a second) by a
// thread of its own at its own phase, through the live road's MPEG-4 side (the shared live
// decoder of libFrameDecoder.so, the tile's decode thread), while one UI thread draws every
// picture a repaint asks for into the tile's place on an offscreen 4 x 4 picture. After the
// feeding ends the tiles drain; the pictures drawn are set beside the pictures the module
// decoded for them (every picture fed) in the same run. Goal: drawn / decoded >= 0.95.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "nvr/viewer/foundation/qt/sa_qt_dc.h"
#include "nvr/viewer/video/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/nvr_live_road.h"
#include "nvr/viewer/video/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/nvr_mpeg4_live.h"
#include "sim/media.h"

namespace {

constexpr int kTiles = 16;
constexpr int kTileWidth = 320, kTileHeight = 240;
constexpr int kGroups = 8;  // seconds fed per tile
constexpr int kRounds = 3;

struct Ui {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<int> waiting;
};

class Tile : public nvr_LiveRoadTile {
  public:
    Tile(int index, Ui& ui) : index_(index), ui_(ui), live_(*this, frames_, binding_) {
        binding_.SetKey(u"bench-camera-server", index + 1);
    }
    ~Tile() override { live_.Stop(); }

    std::recursive_mutex& LiveRoadLock() override { return lock_; }
    int32_t LiveRoadConnectionState() override { return 2; }
    int32_t LiveRoadState() override { return state_; }
    void LiveRoadSetState(int32_t s) override { state_ = s; }
    void LiveRoadSetPictureTime(int64_t) override {}
    nvr_LiveDecodeParams LiveRoadDecodeParams() override { return {kTileWidth, kTileHeight, false, {}, 0, true}; }
    void LiveRoadRepaintVideo() override {
        {
            std::lock_guard<std::mutex> hold(ui_.mutex);
            ui_.waiting.push_back(index_);
        }
        ui_.wake.notify_one();
    }
    void LiveRoadInvalidate() override {}
    bool LiveRoadModalOpen() override { return false; }
    void LiveRoadSetLiveMpeg4(bool) override {}

    // The camera's stream at the clip's own rate, from a phase of the tile's own; answers the
    // pictures fed.
    uint64_t Feed(const camsim::Mpeg4Clip& clip) {
        nvr_Mpeg4Settings settings;
        settings.auto_adjustment = 0;  // the tiles' draw path is measured, not the load control
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * index_));
        const auto start = std::chrono::steady_clock::now();
        uint64_t pictures = 0;
        for (int g = 0; g < kGroups; ++g) {
            std::this_thread::sleep_until(start + std::chrono::seconds(g));
            const camsim::Bytes b = g == 0 ? clip.movie(0) : clip.fragment(uint64_t(g));
            live_.OnData(b.data(), b.size(), true, settings);
            pictures += clip.groupSamples(uint64_t(g));
        }
        return pictures;
    }
    void Draw(Dc& dc) {
        const int x = (index_ % 4) * kTileWidth, y = (index_ / 4) * kTileHeight;
        binding_.Draw(dc, x, y, kTileWidth, kTileHeight, nullptr, 0);
    }

  private:
    int index_;
    Ui& ui_;
    std::recursive_mutex lock_;
    int32_t state_ = NVR_TILE_STATE_CONNECTING;
    nvr_JpegFrameBuffer frames_;
    nvr_Mpeg4Binding binding_;
    nvr_Mpeg4LiveDecoder live_;
};

struct Round {
    double drawn_per_second = 0, decoded_per_second = 0;
};

Round Run(const camsim::Mpeg4Clip& clip) {
    Ui ui;
    std::vector<std::unique_ptr<Tile>> tiles;
    for (int i = 0; i < kTiles; ++i) tiles.push_back(std::make_unique<Tile>(i, ui));
    QImage screen(4 * kTileWidth, 4 * kTileHeight, QImage::Format_RGB32);
    QPainter painter(&screen);
    SaQtDc dc(&painter, SaRect{0, 0, screen.width(), screen.height()});
    std::atomic<uint64_t> fed{0};
    std::atomic<int> feeding{kTiles};
    std::vector<std::thread> feeders;
    const auto start = std::chrono::steady_clock::now();
    for (auto& t : tiles)
        feeders.emplace_back([&, tile = t.get()] {
            fed += tile->Feed(clip);
            --feeding;
        });
    uint64_t drawn = 0;
    auto idle_since = std::chrono::steady_clock::now();
    // Until the feeding has ended and no repaint came for two seconds (the decoders drained).
    while (feeding.load() > 0 || std::chrono::steady_clock::now() - idle_since < std::chrono::seconds(2)) {
        std::vector<int> now;
        {
            std::unique_lock<std::mutex> hold(ui.mutex);
            ui.wake.wait_for(hold, std::chrono::milliseconds(50), [&] { return !ui.waiting.empty(); });
            now.swap(ui.waiting);
        }
        if (!now.empty()) idle_since = std::chrono::steady_clock::now();
        for (int i : now) {
            tiles[size_t(i)]->Draw(dc);
            ++drawn;
        }
    }
    const double seconds =
        std::chrono::duration<double>(idle_since - start).count();
    for (auto& f : feeders) f.join();
    tiles.clear();
    return Round{double(drawn) / seconds, double(fed.load()) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(640, 480, 10, 3, error);
    if (!clip) {
        std::fprintf(stderr, "no clip: %s\n", error.c_str());
        return 1;
    }
    {
        nvr_Mpeg4Binding probe;
        if (!probe.IsLoaded()) {
            std::fprintf(stderr, "FrameDecoder.dll: %s\n", probe.LoadError().c_str());
            return 1;
        }
    }
    std::vector<double> ratios, drawn, decoded;
    for (int round = 0; round < kRounds; ++round) {
        const Round r = Run(*clip);
        drawn.push_back(r.drawn_per_second);
        decoded.push_back(r.decoded_per_second);
        ratios.push_back(r.decoded_per_second > 0 ? r.drawn_per_second / r.decoded_per_second : 0);
        std::printf("round %d: drawn %7.1f  decoded %7.1f  pictures/s  %.3fx  (load %.1f)\n", round + 1,
                    r.drawn_per_second, r.decoded_per_second, ratios.back(), nvrbench::load_average());
    }
    std::printf("16 MPEG-4 tiles 320x240 from 640x480 at 10 pictures/s, median of %d rounds:\n"
                "  drawn %.1f/s beside decoded %.1f/s: %.3fx (goal >= 0.95)\n",
                kRounds, nvrbench::median(drawn), nvrbench::median(decoded), nvrbench::median(ratios));
    return 0;
}
