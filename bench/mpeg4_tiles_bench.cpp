// Sixteen live MPEG-4 tiles: each tile (320 x 240) has a camera of its own, fed the simulator's
// 640 x 480 MPEG-4 clip (movie box, then one fragment a second, 10 pictures a second) by a
// thread of its own at its own phase, as the camera session hands it over: into the tile's
// image buffer, then the live road's ImageCallback, which takes it to the tile's MPEG-4 side
// (the shared live decoder of libFrameDecoder.so, the tile's decode thread), while one UI thread
// draws every picture a repaint asks for into the tile's place on an offscreen 4 x 4 picture.
// After the feeding ends the tiles drain; the pictures drawn are set beside the pictures the
// module decoded for the tiles (fetched from it) in the same run. Goal: drawn / decoded >= 0.95.
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tile_wall.h"
#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "sim/media.h"

namespace {

constexpr int kTiles = nvrbench::kWallTiles;
constexpr int kGroups = 8;  // seconds fed per tile
constexpr int kRounds = 3;

// A camera of its own, through the live road: the image buffer, ImageCallback, the MPEG-4 side.
class Tile : public nvrbench::WallTile {
  public:
    Tile(int index, nvrbench::RepaintQueue& ui)
        : WallTile(index, ui), road_(*this, frames_), live_(*this, frames_, binding_) {
        binding_.SetKey(u"bench-camera-server", index + 1);
        settings_.auto_adjustment = 0;  // the tiles' draw path is measured, not the load control
    }
    ~Tile() override { live_.Stop(); }

    // The road's MPEG-4 data goes to the tile's MPEG-4 side, as a video tile's does.
    void LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) override {
        live_.OnData(data, length, feed, settings_);
    }
    void LiveRoadStopLiveDecode() override { live_.Stop(); }

    // The camera's stream at the clip's own rate, from a phase of the tile's own; answers the
    // pictures fed.
    uint64_t Feed(const camsim::Mpeg4Clip& clip) {
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * index()));
        const auto start = std::chrono::steady_clock::now();
        uint64_t pictures = 0;
        for (int g = 0; g < kGroups; ++g) {
            std::this_thread::sleep_until(start + std::chrono::seconds(g));
            const camsim::Bytes b = g == 0 ? clip.movie(0) : clip.fragment(uint64_t(g));
            if (!Deliver(b)) continue;
            road_.ImageCallback(&buffer_, 1, 1);
            pictures += clip.groupSamples(uint64_t(g));
        }
        return pictures;
    }
    void Draw(Dc& dc) {
        const SaRect at = place();
        binding_.Draw(dc, at.left, at.top, at.Width(), at.Height(), nullptr, 0);
    }
    // Pictures the module decoded for the tile and the tile fetched.
    uint64_t decoded() const { return binding_.fetched_pictures(); }

  private:
    // The data as the session stores it: the latest image of the tile's image buffer.
    bool Deliver(const camsim::Bytes& b) {
        int32_t slot = -1;
        uint8_t* data = nullptr;
        if (!buffer_.IB_GetAddImageBuffer(slot, data)) return false;
        if (buffer_.IB_GetSlotCapacity(slot) < b.size()) {
            const bool grown = buffer_.IB_GrowImageSlot(slot, b.size(), false);
            buffer_.IB_UnlockImage(slot);
            if (!grown || !buffer_.IB_GetAddImageBuffer(slot, data)) return false;
        }
        std::memcpy(data, b.data(), b.size());
        buffer_.IB_CommitImage(slot, b.size());
        return true;
    }

    nvr_Mpeg4Settings settings_;
    nvr_Mpeg4Binding binding_;
    nvr_LiveRoad road_;
    nvr_Mpeg4LiveDecoder live_;
    IB_ImageBuffer buffer_;
};

struct Round {
    double drawn_per_second = 0, decoded_per_second = 0, fed_per_second = 0;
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
    uint64_t decoded = 0;
    for (const auto& tile : wall.tiles()) decoded += tile->decoded();
    return Round{double(drawn) / seconds, double(decoded) / seconds, double(fed.load()) / seconds};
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
        std::printf("round %d: drawn %7.1f  decoded %7.1f  (fed %7.1f)  pictures/s  %.3fx  (load %.1f)\n",
                    round + 1, r.drawn_per_second, r.decoded_per_second, r.fed_per_second, ratios.back(),
                    nvrbench::load_average());
    }
    std::printf("16 MPEG-4 tiles 320x240 from 640x480 at 10 pictures/s, median of %d rounds:\n"
                "  drawn %.1f/s beside decoded %.1f/s: %.3fx (goal >= 0.95)\n",
                kRounds, nvrbench::median(drawn), nvrbench::median(decoded), nvrbench::median(ratios));
    return 0;
}
