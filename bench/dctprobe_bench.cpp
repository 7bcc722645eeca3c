// DctProbe beside libjpeg-turbo's jpeg_read_coefficients (entropy decoding into coefficient
// blocks, nothing more) on the same VGA 4:2:0 frames: camsim frames with the maker's APP0 and
// camera-like scenes at quality 75. Each benchmark reports "vs_libjpeg", our frames per second
// over libjpeg-turbo's (best of interleaved rounds of thread processor time); the last line sums
// them up. Goal: at least 0.5.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/dib/dib.h"
#include "platform/testing/jpeg_make.h"
#include "sim/media.h"
#include "tools/lib/dctprobe/dctprobe.h"

namespace {

using jpegtest::Bytes;

std::map<std::string, double> g_ratios;

std::vector<Bytes> Frames(bool camsim_frames) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < 8; ++i) {
        if (camsim_frames) {
            camsim::KxSegment kx;
            out.push_back(camsim::jpeg_test_frame(640, 480, i * 7, 75, &kx));
        } else {
            jpegtest::Options o;
            o.width = 640;
            o.height = 480;
            o.h = o.v = 2;
            o.quality = 75;
            Bytes px = jpegtest::camera_scene(640, 480);
            for (size_t k = 0; k < px.size(); k += 97) px[k] = uint8_t(px[k] + i * 13);  // frames differ
            out.push_back(jpegtest::compress(o, px));
        }
    }
    return out;
}

bool Ours(const Bytes& jpeg) {
    SjCoeffInfo info{};
    int16_t app0 = 0;
    if (SjGetQuantizedDCTCoeff(jpeg.data(), int(jpeg.size()), &info, &app0) != 0) return false;
    benchmark::DoNotOptimize(platform::dib::global_lock(info.coefficients));
    platform::dib::global_unlock(info.coefficients);
    platform::dib::global_free(info.coefficients);
    return true;
}

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds per frame over all frames, best of five passes.
template <typename F>
double BestSeconds(F&& f, const std::vector<Bytes>& frames) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const double t0 = ThreadSeconds();
        for (const Bytes& j : frames)
            if (!f(j)) return 0;
        best = std::min(best, (ThreadSeconds() - t0) / double(frames.size()));
    }
    return best;
}

void BM_Coefficients(benchmark::State& state) {
    const bool camsim_frames = state.range(0) != 0;
    const std::vector<Bytes> frames = Frames(camsim_frames);
    for (const Bytes& j : frames)
        if (!Ours(j) || !jpegtest::entropy_decode(j)) {
            state.SkipWithError("a frame does not decode");
            return;
        }
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Ours(frames[i++ % frames.size()]));
    double o = 1e9, r = 1e9;
    for (int round = 0; round < 3; ++round) {
        o = std::min(o, BestSeconds(Ours, frames));
        r = std::min(r, BestSeconds(jpegtest::entropy_decode, frames));
    }
    state.counters["fps"] = 1 / o;
    state.counters["libjpeg_fps"] = 1 / r;
    state.counters["vs_libjpeg"] = r / o;
    g_ratios[camsim_frames ? "camsim VGA 4:2:0" : "scene VGA 4:2:0"] = r / o;
}

}  // namespace

BENCHMARK(BM_Coefficients)->ArgNames({"camsim"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string line = "DctProbe beside jpeg_read_coefficients (frames per second ratio; goal 0.5):";
    for (const auto& [name, ratio] : g_ratios) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s %.2f;", name.c_str(), ratio);
        line += buf;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
