// Motion detection per frame against libjpeg-turbo on the same camera-like frames: VGA and
// 1080p, quality 80, 4:2:0, a clean scene and the same with sensor noise (alike in both
// frames, and changing between them as a camera's does), an object moving between the two
// frames that alternate. Four workloads run in turns within each round, on
// this thread's processor time: motion_detect (ours: coefficient decode and comparison), our
// coefficient decode alone (the form motion_detect keeps, without the comparison),
// libjpeg-turbo's full decode to pixels, and libjpeg-turbo's
// jpeg_read_coefficients (entropy decoding only). The ratios are medians over the rounds:
// motion / full decode (goal <= 0.35), the comparison's share on top of our coefficient
// decode (goal <= 15%), and our coefficient decode / jpeg_read_coefficients.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "motion.h"
#include "platform/testing/jpeg_make.h"

namespace {

using jpegtest::Bytes;

struct FrameSet {
    std::string name;
    std::vector<Bytes> jpegs;  // two frames, the object moved between them
};

// `changing`: the noise differs between the two pictures, as a camera's does from frame to
// frame (every block then differs); otherwise it is the same in both, as in a still picture.
const FrameSet& Frames(int w, int h, int noise, bool changing) {
    static std::map<int64_t, FrameSet> cache;
    const int64_t key = (int64_t(w) * 100000000 + int64_t(h) * 1000 + noise) * 2 + (changing ? 1 : 0);
    auto [it, fresh] = cache.try_emplace(key);
    if (fresh) {
        jpegtest::Options o;
        o.width = w, o.height = h, o.h = 2, o.v = 2, o.quality = 80;
        it->second.name = std::to_string(w) + "x" + std::to_string(h) +
                          (noise ? (changing ? " noisy, changing" : " noisy") : " clean");
        const uint32_t second_seed = changing ? 54321 : 12345;
        it->second.jpegs = {
            jpegtest::compress(o, jpegtest::room_scene(w, h, w / 6, h / 5, noise)),
            jpegtest::compress(o, jpegtest::room_scene(w, h, w / 6 + w / 16, h / 5 + h / 24, noise, second_seed))};
    }
    return it->second;
}

// Before timing: motion_detect on the two frames (either order, and as many turns as the
// detector takes to settle in the form it chooses for them, its switch included) gives every
// block's sum of absolute differences of libjpeg-turbo's coefficients.
bool DifferencesAreLibjpegs(const FrameSet& set, motion_state* s) {
    jpegtest::Coefficients c[2];
    for (int i = 0; i < 2; ++i)
        if (!jpegtest::read_coefficients(set.jpegs[size_t(i)], &c[i])) return false;
    if (motion_detect(s, set.jpegs[0].data(), int64_t(set.jpegs[0].size()), nullptr, nullptr, false) !=
        motion_nothing)
        return false;
    for (int turn = 1; turn <= 4; ++turn) {
        const int now = turn & 1;
        const Bytes& f = set.jpegs[size_t(now)];
        (void)motion_detect(s, f.data(), int64_t(f.size()), nullptr, nullptr, false);
        const size_t blocks = size_t(c[now].w) * size_t(c[now].h);
        if (s->pair.difference.size() != blocks) return false;
        for (size_t b = 0; b < blocks; ++b) {
            uint32_t u = 0;
            for (size_t k = b * 64; k < b * 64 + 64; ++k)
                u += uint32_t(std::abs(int(c[now].values[k]) - int(c[1 - now].values[k])));
            if (s->pair.difference[b] != u) return false;
        }
    }
    return true;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Ratios {
    double vsFull = 0, comparisonShare = 0, coefficientsVsLibjpeg = 0;
};
std::map<std::string, Ratios> g_ratios;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Motion(benchmark::State& state) {
    const FrameSet& set = Frames(int(state.range(0)), int(state.range(1)), int(state.range(2)), state.range(4) != 0);
    const int frames = int(state.range(3));  // per workload and round
    for (const Bytes& j : set.jpegs)
        if (j.empty()) {
            state.SkipWithError("libjpeg-turbo could not make the frames");
            return;
        }
    motion_state s;
    s.level = 200, s.area = 1.0f, s.hold = 1.0f, s.rearm = 1.0f;
    if (!DifferencesAreLibjpegs(set, &s)) {
        state.SkipWithError("motion_detect's block differences are not those of libjpeg-turbo's coefficients");
        return;
    }
    motion_frame coefficients;
    Bytes pixels;
    jpegtest::StreamDecoder libjpeg;  // one decompressor for every frame, as a stream's decoder keeps it
    std::vector<double> vsFull, share, vsLibjpeg;
    double motion = 0, coeff = 0, full = 0, read = 0;
    int32_t changed = 0, total = 0;
    // The four workloads, each timed on this thread's processor time. Each round starts with
    // the next one in turn, so that none always runs after the same other (whose data then
    // fills the caches).
    // The detector sees the two frames alternate across rounds as well (the check left it at
    // the first): a frame compared with itself where a round starts would be no scene's.
    size_t shown = 1;
    const auto run_motion = [&] {
        for (int i = 0; i < frames; ++i) {
            const Bytes& f = set.jpegs[shown++ & 1];
            benchmark::DoNotOptimize(motion_detect(&s, f.data(), int64_t(f.size()), &changed, &total, false));
        }
    };
    const auto run_coefficients = [&] {
        for (int i = 0; i < frames; ++i) {
            const Bytes& f = set.jpegs[size_t(i) & 1];
            int32_t sens = 30;
            benchmark::DoNotOptimize(
                jpeg_coeff_decode_frame(f.data(), int64_t(f.size()), &coefficients, false, nullptr, nullptr, &sens));
        }
    };
    const auto run_full = [&] {
        for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(libjpeg.pixels(set.jpegs[size_t(i) & 1], &pixels));
    };
    const auto run_read = [&] {
        for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(libjpeg.coefficients(set.jpegs[size_t(i) & 1]));
    };
    const std::function<void()> workloads[4] = {run_motion, run_coefficients, run_full, run_read};
    int round = 0;
    for (auto _ : state) {
        double seconds[4] = {};
        for (int w = 0; w < 4; ++w) {
            const int which = (round + w) % 4;
            const double t0 = ThreadSeconds();
            workloads[which]();
            seconds[which] = ThreadSeconds() - t0;
        }
        ++round;
        const double tm = seconds[0], tc = seconds[1], tf = seconds[2], tr = seconds[3];
        state.SetIterationTime(tm / frames);
        motion += tm, coeff += tc, full += tf, read += tr;
        vsFull.push_back(tm / tf);
        share.push_back((tm - tc) / tc);
        vsLibjpeg.push_back(tc / tr);
    }
    const double n = double(state.iterations()) * frames;
    state.counters["motion_us"] = motion / n * 1e6;
    state.counters["coeff_us"] = coeff / n * 1e6;
    state.counters["libjpeg_full_us"] = full / n * 1e6;
    state.counters["libjpeg_coeff_us"] = read / n * 1e6;
    state.counters["changed"] = changed;
    // The form the detector settled in, and the share of blocks that differ at all, which chose it.
    state.counters["packed"] = s.pair.frame[s.pair.current].packed ? 1 : 0;
    state.counters["differing"] =
        double(std::count_if(s.pair.difference.begin(), s.pair.difference.end(), [](uint32_t d) { return d != 0; })) /
        double(s.pair.difference.size());
    state.counters["blocks"] = total;
    state.counters["frame_bytes"] = double(set.jpegs[0].size());
    g_ratios[set.name] = {Median(vsFull), Median(share), Median(vsLibjpeg)};
}

}  // namespace

BENCHMARK(BM_Motion)
    ->Args({640, 480, 0, 200, 0})
    ->Args({640, 480, 12, 100, 0})
    ->Args({640, 480, 12, 100, 1})
    ->Args({1920, 1080, 0, 30, 0})
    ->Args({1920, 1080, 12, 15, 0})
    ->Args({1920, 1080, 12, 15, 1})
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("motion / libjpeg-turbo full decode (goal <= 0.35), comparison on top of coefficients (goal <= "
                "15%%), coefficients / jpeg_read_coefficients:");
    for (const auto& [name, r] : g_ratios)
        std::printf(" | %s %.2f, %.0f%%, %.2f", name.c_str(), r.vsFull, 100 * r.comparisonShare,
                    r.coefficientsVsLibjpeg);
    std::printf("\n");
    return 0;
}
