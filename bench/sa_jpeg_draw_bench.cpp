// Camera-like VGA frames decoded through SaJpeg and drawn by an icon on an
// offscreen slate window (SetData, Decode at the tile's width, a synchronous
// repaint of the window), against libjpeg-turbo decoding the same frames
// alone at the same scale into a reused buffer. Three tiles: 640 x 480 (full
// size, 1:1), 160 x 120 (a quarter, 1:1) and 400 x 300 (full decode,
// stretched), in alternating rounds. Neither side's timing holds the making
// of its buffers: the baseline's is made before its loop, and the tile draws
// one frame before its own (a tile keeps its picture from frame to frame),
// checking what the window shows against libjpeg-turbo's decode. The run
// ends with the median frame rates and their ratios: goal drawn / decoded
// >= 0.8 at 1:1 and >= 0.6 stretched.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/camsim_jpeg.h"
#include "bench/counter_reporter.h"
#include "nvr/viewer/foundation/qt/sa_mfc_slate.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"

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
// background left in the tile.
const char* ShownWrongly(SaMfcSlate& slate, const Tile& tile, const std::vector<uint8_t>& frame) {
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
        for (int y = 0; y < tile.height; ++y)
            for (int x = 0; x < tile.width; ++x)
                if (shown.pixel(x, y) != decoded(x, y)) return "the window differs from the decode";
        return nullptr;
    }
    if (shown.pixel(0, 0) != decoded(0, 0) ||
        shown.pixel(tile.width - 1, tile.height - 1) != decoded(decodedWidth - 1, decodedHeight - 1))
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

void BM_Decoded(benchmark::State& state) {
    const Tile& tile = kTiles[state.range(0)];
    const std::vector<std::vector<uint8_t>>& frames = Frames();
    std::vector<uint8_t> rgb(640 * 480 * 3);
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[i++ % frames.size()];
        nvrbench::libjpeg_decode(f, unsigned(tile.denom), JCS_RGB, rgb);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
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
        const int tile = std::stoi(name.substr(name.find('/') + 1));
        (name.rfind("BM_Drawn", 0) == 0 ? drawn_ : decoded_)[tile].push_back(value);
    }
    void Summarize() override {
        std::printf(
            "\nframes per second (median of %d alternating rounds), drawn on the slate window against "
            "decoded alone\n",
            kRounds);
        double worstOneToOne = 1e9, stretched = 0;
        for (int t = 0; t < 3; ++t) {
            const double drawn = median(drawn_[t]), decoded = median(decoded_[t]);
            if (drawn <= 0 || decoded <= 0) continue;
            const double ratio = drawn / decoded;
            std::printf("  %-18s drawn %8.1f  decoded %8.1f  %5.2fx (goal >= %.1f)\n", kTiles[t].name, drawn,
                        decoded, ratio, t == 2 ? 0.6 : 0.8);
            if (t == 2) {
                stretched = ratio;
            } else {
                worstOneToOne = std::min(worstOneToOne, ratio);
            }
        }
        std::printf("drawn / decoded: worst at 1:1 %.2fx (goal >= 0.8), stretched %.2fx (goal >= 0.6); load %.1f\n",
                    worstOneToOne, stretched, nvrbench::load_average());
    }

  private:
    std::map<int, std::vector<double>> drawn_, decoded_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < 3; ++t) {
            const char tile[] = {'/', char('0' + t), '\0'};
            benchmark::RegisterBenchmark((std::string("BM_Decoded") + tile).c_str(), BM_Decoded)
                ->Arg(t)
                ->MinTime(0.2);
            benchmark::RegisterBenchmark((std::string("BM_Drawn") + tile).c_str(), BM_Drawn)
                ->Arg(t)
                ->MinTime(0.2);
        }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
