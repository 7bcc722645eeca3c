// The motion detection settings dialog's preview step per 640 x 480 picture of the simulator's
// scene (a still background, a rectangle moving through it): the picture decoded into the
// dialog's frame buffer (nvr_JpegFrameBuffer, as the image thread does) and the recording
// engine's detector run under the preview's lock (CFG_MotionPreview::Step), beside
// libjpeg-turbo's full decode plus motion_detect alone on the same pictures in the same run.
// Both workloads run in turns within each round on this thread's processor time; the ratio of
// their frames a second (preview / baseline) is the median over the rounds (goal >= 0.9).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "motion.h"
#include "nvr/viewer/config/motion/motion_preview.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "platform/testing/jpeg_make.h"
#include "sim/md_camera.h"

namespace {

constexpr int kSequence = 30;

std::vector<camsim::Bytes> SceneFrames() {
    camsim::MdProfile p;
    p.enabled = true;
    p.counter = false;
    p.objects = {camsim::SceneObject{64, 160, 96, 96, 8, 0, -1}, camsim::SceneObject{400, 300, 64, 48, -4, -2, -1}};
    std::vector<camsim::Bytes> frames;
    for (int i = 1; i <= kSequence; ++i)
        frames.push_back(camsim::encode_scene(camsim::render_scene(p, 640, 480, uint32_t(i), 1), 80,
                                              camsim::JpegForm::Sampling::Yuv420, camsim::KxSegment{}));
    return frames;
}

void BM_MotionPreviewStep(benchmark::State& state) {
    static const std::vector<camsim::Bytes> frames = SceneFrames();
    const int perRound = int(state.range(0));
    const MotionDetectionSettings::Region region{0, 0, 80, 60};
    CFG_MotionPreview preview;
    preview.Reset(220, 10.0f, 0.2f, region);
    nvr_JpegFrameBuffer picture;
    motion_state baseline;
    baseline.level = 220, baseline.area = 10.0f, baseline.hold = 0.2f;
    jpegtest::StreamDecoder libjpeg;
    jpegtest::Bytes pixels;
    size_t a = 0, b = 0;
    int64_t decoded = 0;
    std::vector<double> ratios;
    double previewSeconds = 0, baselineSeconds = 0;
    const auto run_preview = [&] {
        for (int i = 0; i < perRound; ++i) {
            const camsim::Bytes& f = frames[a++ % frames.size()];
            decoded += picture.Decode(f.data(), f.size(), 0, 0, nullptr, 0, true) ? 1 : 0;
            picture.Clear();  // drawn: the next picture is taken
            benchmark::DoNotOptimize(preview.Step(f.data(), f.size(), false));
        }
    };
    const auto run_baseline = [&] {
        int32_t changed = 0, total = 0;
        for (int i = 0; i < perRound; ++i) {
            const camsim::Bytes& f = frames[b++ % frames.size()];
            benchmark::DoNotOptimize(libjpeg.pixels(f, &pixels));
            benchmark::DoNotOptimize(motion_detect(&baseline, f.data(), int64_t(f.size()), &changed, &total, false));
        }
    };
    int round = 0;
    for (auto _ : state) {
        double tp = 0, tb = 0;
        for (int k = 0; k < 2; ++k) {
            const bool previewTurn = ((round + k) % 2) == 0;
            const double t0 = nvrbench::thread_cpu_seconds();
            previewTurn ? run_preview() : run_baseline();
            (previewTurn ? tp : tb) = nvrbench::thread_cpu_seconds() - t0;
        }
        ++round;
        previewSeconds += tp;
        baselineSeconds += tb;
        if (tp > 0) ratios.push_back(tb / tp);  // preview fps / baseline fps
    }
    motion_free(&baseline);
    if (decoded != int64_t(round) * perRound) {
        state.SkipWithError("the frame buffer dropped pictures: the preview step was not measured whole");
        return;
    }
    const double frameCount = double(round) * perRound;
    state.counters["preview_fps"] = previewSeconds > 0 ? frameCount / previewSeconds : 0;
    state.counters["baseline_fps"] = baselineSeconds > 0 ? frameCount / baselineSeconds : 0;
    state.counters["ratio"] = nvrbench::median(ratios);
    state.counters["load"] = nvrbench::load_average();
}

BENCHMARK(BM_MotionPreviewStep)->Arg(30)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
