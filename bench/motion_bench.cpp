// Motion detection time per VGA frame next to a full libjpeg-turbo decode of the same
// frame: the detector entropy-decodes only the luminance coefficients, so the ratio of
// the two is the figure to watch.
#include <benchmark/benchmark.h>

#include "motion.h"
#include "platform/testing/jpeg_make.h"

namespace {

// A camera-like scene: smooth shading, a few edges, light sensor noise, and a dark object
// at (ox, oy).
jpegtest::Bytes scene(int ox, int oy) {
    jpegtest::Bytes px(640 * 480 * 3);
    uint32_t r = 12345;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            r = r * 1664525u + 1013904223u;
            const int noise = int((r >> 8) % 7) - 3;
            int base = 60 + y / 4 + ((x / 80 + y / 120) % 2) * 40;  // floor and wall panels
            if (y > 300 && x > 200 && x < 420) base = 180;          // a table
            const bool object = x >= ox && x < ox + 96 && y >= oy && y < oy + 96;
            for (int c = 0; c < 3; ++c) {
                const int v = (object ? 40 + c * 10 : base + c * 12) + noise;
                px[(size_t(y) * 640 + size_t(x)) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

// Two VGA 4:2:0 frames, quality 75, of a scene where an object moved: range(0) 0 for the
// camera-like scene, 1 for a heavily textured and noisy picture (large frames).
const std::vector<jpegtest::Bytes>& frames(int64_t textured) {
    static const auto make = [](bool busy) {
        jpegtest::Options o;
        o.width = 640, o.height = 480, o.h = 2, o.v = 2, o.quality = 75;
        if (busy) {
            return std::vector<jpegtest::Bytes>{
                jpegtest::compress(o, jpegtest::picture(640, 480, 3, 5, 100, 100, 96)),
                jpegtest::compress(o, jpegtest::picture(640, 480, 3, 5, 140, 110, 96)),
            };
        }
        return std::vector<jpegtest::Bytes>{jpegtest::compress(o, scene(100, 100)),
                                            jpegtest::compress(o, scene(140, 110))};
    };
    static const std::vector<jpegtest::Bytes> camera = make(false), busy = make(true);
    return textured ? busy : camera;
}

void BM_MotionDetectVga(benchmark::State& state) {
    motion_state s;
    s.level = 200, s.area = 1.0f, s.hold = 1.0f, s.rearm = 1.0f;
    size_t i = 0;
    for (auto _ : state) {
        const auto& f = frames(state.range(0))[i++ & 1];
        int32_t changed = 0, total = 0;
        benchmark::DoNotOptimize(motion_detect(&s, f.data(), int64_t(f.size()), &changed, &total, false));
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frame_bytes"] = double(frames(state.range(0))[0].size());
}
BENCHMARK(BM_MotionDetectVga)->Arg(0)->Arg(1);

void BM_CoefficientsOnlyVga(benchmark::State& state) {
    motion_state s;
    size_t i = 0;
    for (auto _ : state) {
        const auto& f = frames(state.range(0))[i++ & 1];
        int32_t sens = 30;
        benchmark::DoNotOptimize(jpeg_coeff_decode(f.data(), int64_t(f.size()), motion_buffer_alloc, &s, &sens));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frame_bytes"] = double(frames(state.range(0))[0].size());
}
BENCHMARK(BM_CoefficientsOnlyVga)->Arg(0)->Arg(1);

void BM_LibjpegFullDecodeVga(benchmark::State& state) {
    jpegtest::Bytes pixels;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jpegtest::decode_pixels(frames(state.range(0))[i++ & 1], &pixels));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frame_bytes"] = double(frames(state.range(0))[0].size());
}
BENCHMARK(BM_LibjpegFullDecodeVga)->Arg(0)->Arg(1);

}  // namespace
