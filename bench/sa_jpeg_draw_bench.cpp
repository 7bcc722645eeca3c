// The simulator's camera view (30 distinct VGA frames, about 42 KB each) decoded through SaJpeg
// and drawn on an offscreen slate window, against libjpeg-turbo decoding the same frames alone at
// the same scale into a reused buffer, in two baselines: RGB (three bytes a pixel) and BGRX (four, the layout the slate's pictures take). Two
// drawing sides: a plain picture icon (SetData, Decode at the tile's width, a synchronous repaint
// of the window), and the product's live video tile (a VideoInputIcon on the tiles' layout
// slate in its window, its caption bar under the picture): each frame through the tile's frame
// buffer as the live road hands it over, then a synchronous repaint of the tile's video area (the
// live road's repaint of a new picture). Three tiles: 640 x 480
// (full size, 1:1), 160 x 120 (a quarter, 1:1) and 400 x 300 (full decode, stretched), in
// alternating rounds. Neither side's timing holds the making of its buffers: the baseline's is
// made before its loop, and each drawing side draws one frame before its own (a tile keeps its
// picture from frame to frame), checking what the window shows against libjpeg-turbo's decode.
// The run ends with the median frame rates and their ratios against each baseline: goal drawn /
// decoded >= 0.8 at 1:1 and >= 0.6 stretched.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/camsim_jpeg.h"
#include "bench/counter_reporter.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/foundation/slate/sa_jpeg_errors.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

struct Tile {
    const char* name;
    int32_t target;  // the width SaJpeg is asked for
    int denom;       // the scale that gives
    int width, height;
};
constexpr Tile kTiles[] = {
    {"full 640x480", -1, 1, 640, 480},
    {"quarter 160x120", 160, 4, 160, 120},
    {"stretched 400x300", 400, 1, 400, 300},
};

// The slate's background, a colour hardly ever seen in the frames.
constexpr SaColor kGround = SaRgb(255, 0, 255);

const std::vector<std::vector<uint8_t>>& Frames() {
    return nvrbench::camsim_vga_frames();
}

class PictureIcon : public Icon {
  public:
    PictureIcon(SaSlateCore* slate, SaRect bounds, SaJpeg* picture)
        : Icon(slate, bounds, nullptr), picture_(picture) {}
    uint32_t GetStyle() override { return 0; }
    // The picture covers the tile: no background under it.
    bool IsOpaque() override { return picture_->IsDecoded(); }
    void Draw(Dc& dc, const SaRect&, int32_t) override {
        picture_->Draw(dc, bounds_.left, bounds_.top, bounds_.Width(), bounds_.Height());
    }

  private:
    SaJpeg* picture_;
};

// Why the window does not show the frame as libjpeg-turbo decodes it at the tile's scale, or
// null: every pixel at 1:1; stretched, the corners (each the source's corner pixel) and no
// background left in the tile. A border `inset` pixels wide is the tile's frame, drawn over the
// picture: at 1:1 the pixels inside it are compared, stretched the first pixels inside it each
// come from the source's four nearest its corner.
const char* ShownWrongly(SaMfcSlate& slate, const Tile& tile, const std::vector<uint8_t>& frame, int inset = 0) {
    const QImage shown = slate.viewport()->grab(QRect(0, 0, tile.width, tile.height)).toImage().convertToFormat(
        QImage::Format_RGB32);
    if (shown.width() != tile.width || shown.height() != tile.height) return "the window is not the tile's size";
    std::vector<uint8_t> rgb;
    nvrbench::libjpeg_decode(frame, unsigned(tile.denom), JCS_RGB, rgb);
    const int decodedWidth = 640 / tile.denom, decodedHeight = 480 / tile.denom;
    auto decoded = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * decodedWidth + x) * 3];
        return qRgb(p[0], p[1], p[2]);
    };
    if (decodedWidth == tile.width) {
        for (int y = inset; y < tile.height - inset; ++y)
            for (int x = inset; x < tile.width - inset; ++x)
                if (shown.pixel(x, y) != decoded(x, y)) return "the window differs from the decode";
        return nullptr;
    }
    // The shown pixel at (x, y) is one of the decode's `span` x `span` from (x0, y0).
    auto near = [&](int x, int y, int x0, int y0, int span) {
        for (int dy = 0; dy < span; ++dy)
            for (int dx = 0; dx < span; ++dx)
                if (shown.pixel(x, y) == decoded(x0 + dx, y0 + dy)) return true;
        return false;
    };
    const int span = inset == 0 ? 1 : 4;
    if (!near(inset, inset, 0, 0, span) ||
        !near(tile.width - 1 - inset, tile.height - 1 - inset, decodedWidth - span, decodedHeight - span, span))
        return "the stretched picture's corners differ from the decode's";
    const QRgb ground = qRgb(SaRed(kGround), SaGreen(kGround), SaBlue(kGround));
    int background = 0;
    for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) background += shown.pixel(x, y) == ground;
    return background > tile.width * tile.height / 100 ? "the stretched picture leaves background in the tile"
                                                       : nullptr;
}

void BM_Drawn(benchmark::State& state) {
    const Tile& tile = kTiles[state.range(0)];
    std::vector<std::vector<uint8_t>> frames = Frames();  // patched in place by SetData
    SaJpeg picture;
    SaSlateCore core;
    core.SetBackgroundColor(kGround);
    SaMfcSlate slate(&core, false);
    slate.setGeometry(0, 0, tile.width, tile.height);
    slate.show();
    core.AddIcon(new PictureIcon(&core, SaRect{0, 0, tile.width, tile.height}, &picture), false);
    QApplication::processEvents();
    size_t i = 0;
    auto draw = [&] {
        std::vector<uint8_t>& f = frames[i++ % frames.size()];
        picture.SetData(f.data(), int32_t(f.size()), false);
        if (!picture.Decode(tile.target, 0, false)) state.SkipWithError(picture.LastError());
        slate.viewport()->repaint();
    };
    // The first frame makes the picture's buffer, as the baseline's is made before it is timed, and
    // is checked as the window shows it. (Checking after the timed loop instead leaves the heap
    // of the runs that follow laid out differently, which moved their rates by a tenth.)
    draw();
    if (const char* wrong = ShownWrongly(slate, tile, Frames()[0])) state.SkipWithError(wrong);
    for (auto _ : state) draw();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The product's video tile, live without a camera session: the bench hands its frame buffer the
// frames the live road would.
class LiveTile : public VideoInputIcon {
  public:
    using VideoInputIcon::VideoInputIcon;
    void GoLive() {
        SetConnectionState(kConnected);
        std::lock_guard lock(LiveRoadLock());
        LiveRoadSetState(kTileLive);
    }
};

void BM_Tile(benchmark::State& state) {
    const Tile& tile = kTiles[state.range(0)];
    const std::vector<std::vector<uint8_t>>& frames = Frames();  // the frame buffer decodes a copy
    const int32_t height = tile.height + TileCaptionBarHeight();
    IoPointPosition position(IoPointer{}, 0, 0, tile.width, height);
    Camera camera(u"Bench", u"", 1, nullptr);
    QtTileHost host;
    host.SetBackgroundColor(kGround);
    LiveTile* live = host.Place(new LiveTile(&host, &position, &camera, nullptr));
    live->GoLive();
    {
        TileSlateWindow window(&host);
        window.setGeometry(0, 0, tile.width, height);
        window.show();
        QApplication::processEvents();
        const SaRect video = live->VideoRect();
        if (video.Width() != tile.width || video.Height() != tile.height)
            state.SkipWithError("the tile's video area is not the tile's size");
        // A new picture repaints the tile's video area alone, as the live road asks the host to.
        const QRect area(video.left, video.top, video.Width(), video.Height());
        size_t i = 0;
        auto draw = [&] {
            const std::vector<uint8_t>& f = frames[i++ % frames.size()];
            if (!live->Frames().Decode(f.data(), f.size(), video.Width(), video.Height(), nullptr, 0,
                                       live->LiveDecodesFullSize()))
                state.SkipWithError("the tile's frame buffer dropped a frame");
            window.viewport()->repaint(area);
        };
        draw();
        if (live->GetState() != kTileLive) state.SkipWithError("the tile is not live");
        // The tile's one-pixel frame lies over the picture's edge.
        if (const char* wrong = ShownWrongly(window, tile, Frames()[0], 1)) state.SkipWithError(wrong);
        for (auto _ : state) draw();
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    host.DeleteTiles();
}

// libjpeg-turbo alone, into a reused buffer of the layout given: RGB (three bytes a pixel), or
// BGRX (four, the layout every picture the slate shows is decoded to). The rows start where SaJpeg
// starts its own, libjpeg-turbo's faster place.
void Decoded(benchmark::State& state, J_COLOR_SPACE space, int bytesPerPixel) {
    const Tile& tile = kTiles[state.range(0)];
    const std::vector<std::vector<uint8_t>>& frames = Frames();
    std::vector<uint8_t> pixels(size_t(640) * 480 * size_t(bytesPerPixel) + kSaJpegRowsSlack);
    const size_t at = SaJpegRowsOffset(pixels.data());
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[i++ % frames.size()];
        nvrbench::libjpeg_decode(f, unsigned(tile.denom), space, pixels, at);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decoded(benchmark::State& state) {
    Decoded(state, JCS_RGB, 3);
}

void BM_DecodedBgrx(benchmark::State& state) {
    Decoded(state, JCS_EXT_BGRX, 4);
}

// Baseline and ours in alternating turns, tile by tile, kRounds times: a
// loaded machine slows both sides of a pair alike, and the medians of the
// rounds are compared.
constexpr int kRounds = 5;

using nvrbench::median;

class RateReporter : public nvrbench::CounterReporter {
  public:
    RateReporter() : CounterReporter("fps") {}

  protected:
    void Take(const std::string& name, double value) override {
        const size_t slash = name.find('/');
        const std::string side = name.substr(0, slash);
        const int tile = std::stoi(name.substr(slash + 1));
        (side == "BM_Drawn"         ? drawn_
         : side == "BM_Tile"        ? tiles_
         : side == "BM_DecodedBgrx" ? decodedBgrx_
                                    : decoded_)[tile]
            .push_back(value);
    }
    void Summarize() override {
        std::printf(
            "\nframes per second (median of %d alternating rounds, load %.1f), drawn on the slate window by the "
            "picture icon and by the product's video tile, against decoded alone\n",
            kRounds, nvrbench::load_average());
        Compare(decoded_, "");
        std::printf(
            "\nthe same against libjpeg-turbo decoding into BGRX (four bytes a pixel, as the slate's "
            "pictures)\n");
        Compare(decodedBgrx_, " to BGRX");
    }

  private:
    // A line per tile and the worst ratios of each drawing side against one baseline.
    void Compare(std::map<int, std::vector<double>>& baseline, const char* label) {
        struct Side {
            const char* name;
            std::map<int, std::vector<double>>& rates;
            double worstOneToOne = 1e9, stretched = 0;
        };
        Side sides[] = {{"icon", drawn_}, {"tile", tiles_}};
        for (int t = 0; t < 3; ++t) {
            const double decoded = median(baseline[t]);
            std::printf("  %-18s decoded %8.1f", kTiles[t].name, decoded);
            for (Side& side : sides) {
                const double drawn = median(side.rates[t]);
                const double ratio = drawn > 0 && decoded > 0 ? drawn / decoded : 0;
                std::printf("  %s %8.1f %5.2fx", side.name, drawn, ratio);
                if (t == 2) {
                    side.stretched = ratio;
                } else {
                    side.worstOneToOne = std::min(side.worstOneToOne, ratio);
                }
            }
            std::printf("  (goal >= %.1f)\n", t == 2 ? 0.6 : 0.8);
        }
        for (const Side& side : sides)
            std::printf(
                "%s drawn / decoded%s: worst at 1:1 %.2fx (goal >= 0.8), stretched %.2fx (goal >= 0.6)\n",
                side.name, label, side.worstOneToOne, side.stretched);
    }

    std::map<int, std::vector<double>> drawn_, tiles_, decoded_, decodedBgrx_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // `sa_jpeg_draw_bench SIDE [SECONDS]` runs one side alone (icon, tile, rgb or bgrx), a round
    // of SECONDS (default 5) a tile, for a profile; --benchmark_filter=/0 keeps one tile.
    struct Side {
        const char* name;
        const char* registered;
        void (*run)(benchmark::State&);
    };
    const Side sides[] = {{"rgb", "BM_Decoded", BM_Decoded},
                          {"bgrx", "BM_DecodedBgrx", BM_DecodedBgrx},
                          {"icon", "BM_Drawn", BM_Drawn},
                          {"tile", "BM_Tile", BM_Tile}};
    const Side* alone = nullptr;
    double seconds = 0.2;
    if (argc > 1) {
        for (const Side& side : sides)
            if (std::string(argv[1]) == side.name) alone = &side;
        if (argc > 2) seconds = std::atof(argv[2]);
        if (!alone || argc > 3 || (argc > 2 && seconds <= 0)) {
            std::fprintf(stderr, "usage: sa_jpeg_draw_bench [icon|tile|rgb|bgrx [seconds]]\n");
            return 1;
        }
        if (argc == 2) seconds = 5;
    }
    for (int round = 0; round < (alone ? 1 : kRounds); ++round)
        for (int t = 0; t < 3; ++t) {
            const char tile[] = {'/', char('0' + t), '\0'};
            for (const Side& side : sides)
                if (!alone || alone == &side)
                    benchmark::RegisterBenchmark((std::string(side.registered) + tile).c_str(), side.run)
                        ->Arg(t)
                        ->MinTime(seconds);
        }
    if (alone) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        RateReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}
