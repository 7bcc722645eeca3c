// Decoding speed of the MPEG-4 decoder core, single-threaded, in frames per second, with
// ffmpeg's single-threaded decode of the same stream timed in the same run; the counter
// "vs_ffmpeg" is our speed divided by ffmpeg's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"

using namespace framedecoder;

namespace {

constexpr int kFrames = 100;

struct Stream {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
};

// Makes (once) a stream of kFrames pictures at the given size; empty without ffmpeg.
const Stream& GetStream(int w, int h) {
    static std::vector<std::pair<int, Stream>> cache;
    for (auto& [key, s] : cache)
        if (key == w * 10000 + h) return s;
    Stream s;
    s.path = std::filesystem::temp_directory_path() /
             ("nvr-bench-" + std::to_string(w) + "x" + std::to_string(h) + ".m4v");
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
        std::to_string(h) + ":rate=25 -frames:v " + std::to_string(kFrames) +
        " -c:v mpeg4 -bf 0 -g 25 -q:v 4 -f m4v " + s.path.string() + " </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(s.path, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    cache.emplace_back(w * 10000 + h, std::move(s));
    return cache.back().second;
}

int DecodeAll(const std::vector<uint8_t>& bytes) {
    FrameSplitter splitter(bytes.size() + 16);
    PlanarVideoOut out;
    VideoDecProxy dec;
    dec.SetInput(&splitter);
    dec.SetOutput(&out);
    if (!dec.InitFromMemory(bytes.data(), std::min<size_t>(64, bytes.size()), nullptr)) return 0;
    (void)splitter.Append(bytes.data(), int32_t(bytes.size()));
    const uint8_t end[4] = {0, 0, 1, 0xB1};
    (void)splitter.Append(end, 4);
    while (splitter.NextFrame() > 0) (void)dec.DecodeFrame();
    return int(out.PictureCount());
}

// Seconds ffmpeg takes for `frames` pictures of the stream read `loops` + 1 times over.
double FfmpegSeconds(const Stream& s, int loops, int frames) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -threads 1 -stream_loop " +
                            std::to_string(loops) + " -i " + s.path.string() + " -frames:v " +
                            std::to_string(frames) + " -f null - </dev/null >/dev/null 2>&1";
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return 0;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (run == 0 || t < best) best = t;
    }
    return best;
}

// ffmpeg's frames per second without its start-up: the time of ten passes over the stream
// less that of one picture.
double FfmpegFps(const Stream& s) {
    const int frames = 10 * kFrames;
    const double all = FfmpegSeconds(s, 9, frames), one = FfmpegSeconds(s, 0, 1);
    return all > one ? double(frames - 1) / (all - one) : 0;
}

void BM_Decode(benchmark::State& state) {
    const Stream& s = GetStream(int(state.range(0)), int(state.range(1)));
    if (s.bytes.empty()) {
        state.SkipWithError("ffmpeg is missing: cannot make the stream");
        return;
    }
    int pictures = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pictures = DecodeAll(s.bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(pictures);
    }
    const double fps = seconds > 0 ? double(pictures) * double(state.iterations()) / seconds : 0;
    const double ffFps = FfmpegFps(s);
    state.counters["fps"] = fps;
    state.counters["ffmpeg_fps"] = ffFps;
    if (ffFps > 0) state.counters["vs_ffmpeg"] = fps / ffFps;
    state.counters["pictures"] = pictures;
}

}  // namespace

BENCHMARK(BM_Decode)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
