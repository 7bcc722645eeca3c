// Sixteen live MPEG-4 tiles: each tile (320 x 240) has a camera of its own, fed the simulator's
// 640 x 480 MPEG-4 clip (movie box, then one fragment a second, 10 pictures a second) by a
// thread of its own at its own phase, through the live road's MPEG-4 side (the shared live
// decoder of libFrameDecoder.so, the tile's decode thread), while one UI thread draws every
// picture a repaint asks for into the tile's place on an offscreen 4 x 4 picture. After the
// feeding ends the tiles drain; the pictures drawn are set beside the pictures the module
// decoded for them (every picture fed) in the same run. Goal: drawn / decoded >= 0.95.
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/video/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/nvr_mpeg4_live.h"
#include "sim/media.h"

namespace {

constexpr int kTiles = nvrbench::kWallTiles;
constexpr int kGroups = 8;  // seconds fed per tile
constexpr int kRounds = 3;

// A camera of its own, through the live road's MPEG-4 side.
class Tile : public nvrbench::WallTile {
  public:
    Tile(int index, nvrbench::RepaintQueue& ui) : WallTile(index, ui), live_(*this, frames_, binding_) {
        binding_.SetKey(u"bench-camera-server", index + 1);
    }
    ~Tile() override { live_.Stop(); }

    // The camera's stream at the clip's own rate, from a phase of the tile's own; answers the
    // pictures fed.
    uint64_t Feed(const camsim::Mpeg4Clip& clip) {
        nvr_Mpeg4Settings settings;
        settings.auto_adjustment = 0;  // the tiles' draw path is measured, not the load control
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * index()));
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
        const SaRect at = place();
        binding_.Draw(dc, at.left, at.top, at.Width(), at.Height(), nullptr, 0);
    }

  private:
    nvr_Mpeg4Binding binding_;
    nvr_Mpeg4LiveDecoder live_;
};

struct Round {
    double drawn_per_second = 0, decoded_per_second = 0;
};

Round Run(const camsim::Mpeg4Clip& clip) {
    nvrbench::TileWall<Tile> wall;
    std::atomic<uint64_t> fed{0};
    std::atomic<int> feeding{kTiles};
    const auto start = std::chrono::steady_clock::now();
    wall.StartFeeders([&](Tile& tile) {
        fed += tile.Feed(clip);
        --feeding;
    });
    uint64_t drawn = 0;
    auto idle_since = std::chrono::steady_clock::now();
    // Until the feeding has ended and no repaint came for two seconds (the decoders drained).
    while (feeding.load() > 0 || std::chrono::steady_clock::now() - idle_since < std::chrono::seconds(2)) {
        const std::vector<int> now = wall.Repaints();
        if (!now.empty()) idle_since = std::chrono::steady_clock::now();
        drawn += wall.Draw(now);
    }
    const double seconds = std::chrono::duration<double>(idle_since - start).count();
    wall.JoinFeeders();
    return Round{double(drawn) / seconds, double(fed.load()) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    nvrbench::use_offscreen_platform();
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
