// MotionSetup's per-frame measurement beside libjpeg-turbo: CImgBuffer::SetJpeg (DctProbe's
// coefficients and QVJPEG's packed DIB) and the two-frame comparison with four areas, against
// libjpeg-turbo decoding the same frame to BGR plus jpeg_read_coefficients, on the simulator's
// camera-like VGA 4:2:0 frames. "vs_libjpeg" is libjpeg-turbo's time over ours (best of
// interleaved rounds of thread processor time). Goal: at least 0.5.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/camsim_jpeg.h"
#include "platform/dib/dib.h"
#include "platform/testing/jpeg_make.h"
#include "tools/motionsetup/core/measure/ms_image_datas.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"

namespace {

namespace dib = platform::dib;
using Frame = std::vector<uint8_t>;

// Carries the result from BM_Measure to main, which prints it after the run; a run that stops on a
// frame that does not decode leaves it as it was, 0 at the start.
double g_ratio = 0;

// Owns one global memory block per frame, filled before any timing so that the copying is not
// measured, and freed in the destructor. The store lives across calls, so what one Take pushes is
// there for the next one's comparison.
struct Measure {
    std::vector<DibGlobal> blocks;
    std::vector<uint32_t> lengths;
    CImageDatas store;
    explicit Measure(const std::vector<Frame>& frames) {
        for (const Frame& f : frames) {
            DibGlobal g = dib::global_alloc(f.size());
            std::memcpy(dib::global_lock(g), f.data(), f.size());
            dib::global_unlock(g);
            blocks.push_back(g);
            lengths.push_back(uint32_t(f.size()));
        }
        (void)store.SetImageSize(640, 480);
    }
    ~Measure() {
        for (DibGlobal g : blocks) dib::global_free(g);
    }
    // False only when SetJpeg refuses the frame; the comparison's own result does not count.
    bool Take(size_t i) {
        auto b = std::make_unique<CImgBuffer>();
        if (!b->SetJpeg(blocks[i], lengths[i])) return false;
        store.Push(std::move(b));
        CImageDatas::CompareRequest req;
        req.selected = 1;
        // The bounds are left, top, right, bottom on an 80 x 60 grid, 640 x 480 in steps of 8
        // pixels: the whole picture, its top left and top right quarters, then the middle of the
        // lower half.
        req.areas[0] = {0, 0, 80, 60, 20};
        req.areas[1] = {0, 0, 40, 30, 20};
        req.areas[2] = {40, 0, 80, 30, 20};
        req.areas[3] = {20, 30, 60, 60, 20};
        (void)store.Compare(req);  // false only for the first frame
        benchmark::DoNotOptimize(req.counts);
        return true;
    }
};

bool Reference(const Frame& f, std::vector<uint8_t>& pixels) {
    nvrbench::libjpeg_decode(f, 1, JCS_EXT_BGR, pixels);
    return jpegtest::entropy_decode(f);
}

// Counts this thread's processor time only, so waiting for a busy machine does not add to it.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds per frame over all frames, best of five passes.
template <typename F>
double BestSeconds(size_t n, F&& f) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const double t0 = ThreadSeconds();
        for (size_t i = 0; i < n; ++i)
            if (!f(i)) return 0;
        best = std::min(best, (ThreadSeconds() - t0) / double(n));
    }
    return best;
}

void BM_Measure(benchmark::State& state) {
    const std::vector<Frame>& frames = nvrbench::camsim_vga_frames();
    Measure m(frames);
    std::vector<uint8_t> pixels;
    // An untimed pass over both sides proves that the frames decode and leaves a previous frame in
    // the store, so the timed calls have one to compare with.
    for (size_t i = 0; i < frames.size(); ++i)
        if (!m.Take(i) || !Reference(frames[i], pixels)) {
            state.SkipWithError("a frame does not decode");
            return;
        }
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m.Take(i++ % frames.size()));
    double o = 1e9, r = 1e9;
    // Each side keeps its fastest of 15 passes (3 rounds of 5); taking turns exposes both to the
    // same changes in machine speed.
    for (int round = 0; round < 3; ++round) {
        o = std::min(o, BestSeconds(frames.size(), [&](size_t k) { return m.Take(k); }));
        r = std::min(r, BestSeconds(frames.size(), [&](size_t k) { return Reference(frames[k], pixels); }));
    }
    state.counters["fps"] = 1 / o;
    state.counters["libjpeg_fps"] = 1 / r;
    // Times, not rates, are divided: 4 ms for ours against 2 ms for libjpeg-turbo gives 0.5.
    state.counters["vs_libjpeg"] = r / o;
    g_ratio = r / o;
}

}  // namespace

BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("MotionSetup measurement beside libjpeg-turbo BGR decode + jpeg_read_coefficients "
                "(frames per second ratio; goal 0.5): camsim VGA 4:2:0 %.2f\n",
                g_ratio);
    return 0;
}
