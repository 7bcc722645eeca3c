// Motion detection per frame against libjpeg-turbo on camera-like frame sequences: VGA and
// 1080p, each a sequence of 30 distinct pictures that the detector sees in turn, as a camera
// sends them: a fixed camera's view (quality 80, 4:2:0) with an object going round the picture
// and sensor noise drawn anew for every picture, and the same view without noise; and ffmpeg's
// moving test pattern with temporal noise through cjpeg (the other benchmarks' camera-like
// frames, when ffmpeg and cjpeg are installed). Four workloads run in turns within each round,
// on this thread's processor time, each over the sequence in order: motion_detect (ours:
// coefficient decode and comparison), our coefficient decode alone (the sparse form, without
// the comparison), libjpeg-turbo's full decode to pixels, and libjpeg-turbo's
// jpeg_read_coefficients (entropy decoding only). The ratios are medians over the rounds:
// motion / full decode (goal <= 0.35 on the noisy sequences), the comparison's share on top of
// our coefficient decode (goal <= 15%), and our coefficient decode / jpeg_read_coefficients.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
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

#include "bench/bench_support.h"
#include "motion.h"
#include "platform/testing/jpeg_make.h"

namespace {

using jpegtest::Bytes;

constexpr int kSequence = 30;  // distinct pictures a sequence

struct FrameSet {
    std::string name;
    std::vector<Bytes> jpegs;  // the sequence, seen in this order and then again from its start
};

// A fixed camera's view: the object goes once round an ellipse over the sequence (the last
// picture leads on to the first), the noise is seeded per picture (none when `noise` is 0).
FrameSet RoomSequence(int w, int h, int noise) {
    jpegtest::Options o;
    o.width = w, o.height = h, o.h = 2, o.v = 2, o.quality = 80;
    FrameSet set;
    set.name = std::to_string(w) + "x" + std::to_string(h) + (noise ? " room, noise" : " room, clean");
    const double pi = std::acos(-1.0);
    for (int i = 0; i < kSequence; ++i) {
        const double a = 2 * pi * i / kSequence;
        const int x = int(w * (0.43 + 0.3 * std::cos(a))), y = int(h * (0.4 + 0.25 * std::sin(a)));
        set.jpegs.push_back(
            jpegtest::compress(o, jpegtest::room_scene(w, h, x, y, noise, 1000u + 7919u * uint32_t(i))));
    }
    return set;
}

// kind 0: the room with noise (range 3), 1: the room clean, 2: ffmpeg's test pattern.
const FrameSet& Frames(int kind, int w, int h, int noise) {
    static std::map<int64_t, FrameSet> cache;
    const int64_t key = (int64_t(w) * 100000 + h) * 1000 + kind * 100 + noise;
    auto [it, fresh] = cache.try_emplace(key);
    if (fresh) {
        if (kind == 2) {
            const nvrbench::FrameKind& k = w == nvrbench::kVga.width ? nvrbench::kVga : nvrbench::k1080p;
            it->second.name = std::to_string(w) + "x" + std::to_string(h) + " pattern, noise";
            it->second.jpegs = nvrbench::frames_of(k);
        } else {
            it->second = RoomSequence(w, h, kind == 0 ? noise : 0);
        }
    }
    return it->second;
}

// Sum of absolute differences of every block of libjpeg-turbo's luminance coefficients.
bool LibjpegDifferences(const jpegtest::Coefficients& now, const jpegtest::Coefficients& before,
                        std::vector<uint32_t>* out) {
    if (now.w != before.w || now.h != before.h) return false;
    const size_t blocks = size_t(now.w) * size_t(now.h);
    out->assign(blocks, 0);
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t u = 0;
        for (size_t k = b * 64; k < b * 64 + 64; ++k)
            u += uint32_t(std::abs(int(now.values[k]) - int(before.values[k])));
        (*out)[b] = u;
    }
    return true;
}

// Before timing: motion_detect, from a fresh state, through the sequence twice (the detector's
// switch of form and the form it settles in), gives every block's sum of absolute differences
// of libjpeg-turbo's coefficients of each picture and the one before it. The state is left
// after the sequence's last picture, as the timed rounds go on from its first.
bool DifferencesAreLibjpegs(const FrameSet& set, motion_state* s) {
    const size_t n = set.jpegs.size();
    jpegtest::Coefficients before, now;
    if (!jpegtest::read_coefficients(set.jpegs[0], &before)) return false;
    if (motion_detect(s, set.jpegs[0].data(), int64_t(set.jpegs[0].size()), nullptr, nullptr, false) !=
        motion_nothing)
        return false;
    std::vector<uint32_t> expected;
    for (size_t turn = 1; turn <= 2 * n - 1; ++turn) {
        const Bytes& f = set.jpegs[turn % n];
        if (!jpegtest::read_coefficients(f, &now) || !LibjpegDifferences(now, before, &expected)) return false;
        (void)motion_detect(s, f.data(), int64_t(f.size()), nullptr, nullptr, false);
        if (s->pair.difference != expected) return false;
        std::swap(before, now);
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

using nvrbench::median;

void BM_Motion(benchmark::State& state) {
    const FrameSet& set = Frames(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
    const int frames = int(state.range(4));  // per workload and round
    if (set.jpegs.size() < size_t(kSequence)) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the test pattern's frames");
        return;
    }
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
    // fills the caches). Each goes through the sequence in order; the detector goes on across
    // rounds from the picture after the last it saw (the check left it before the first).
    const size_t n = set.jpegs.size();
    size_t shown = 0;
    size_t differing = 0, compared = 0;
    const auto run_motion = [&] {
        for (int i = 0; i < frames; ++i) {
            const Bytes& f = set.jpegs[shown++ % n];
            benchmark::DoNotOptimize(motion_detect(&s, f.data(), int64_t(f.size()), &changed, &total, false));
            differing += s.pair.frame[s.pair.current].differing;
            compared += s.pair.difference.size();
        }
    };
    const auto run_coefficients = [&] {
        for (int i = 0; i < frames; ++i) {
            const Bytes& f = set.jpegs[size_t(i) % n];
            int32_t sens = 30;
            benchmark::DoNotOptimize(
                jpeg_coeff_decode_frame(f.data(), int64_t(f.size()), &coefficients, false, nullptr, nullptr, &sens));
        }
    };
    const auto run_full = [&] {
        for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(libjpeg.pixels(set.jpegs[size_t(i) % n], &pixels));
    };
    const auto run_read = [&] {
        for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(libjpeg.coefficients(set.jpegs[size_t(i) % n]));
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
    const double timed = double(state.iterations()) * frames;
    state.counters["motion_us"] = motion / timed * 1e6;
    state.counters["coeff_us"] = coeff / timed * 1e6;
    state.counters["libjpeg_full_us"] = full / timed * 1e6;
    state.counters["libjpeg_coeff_us"] = read / timed * 1e6;
    state.counters["changed"] = changed;
    // The form the detector settled in, and the share of blocks that differ at all, which chose it.
    state.counters["packed"] = s.pair.frame[s.pair.current].packed ? 1 : 0;
    state.counters["differing"] = compared ? double(differing) / double(compared) : 0;
    state.counters["blocks"] = total;
    double bytes = 0;
    for (const Bytes& j : set.jpegs) bytes += double(j.size());
    state.counters["frame_kB"] = bytes / double(n) / 1000;
    g_ratios[set.name] = {median(vsFull), median(share), median(vsLibjpeg)};
}

}  // namespace

// kind (0 room with noise, 1 room clean, 2 test pattern), width, height, noise, pictures per
// workload and round.
BENCHMARK(BM_Motion)
    ->ArgNames({"kind", "w", "h", "noise", "frames"})
    ->Args({1, 640, 480, 0, 60})
    ->Args({0, 640, 480, 12, 60})
    ->Args({2, 640, 480, 0, 60})
    ->Args({1, 1920, 1080, 0, 30})
    ->Args({0, 1920, 1080, 12, 30})
    ->Args({2, 1920, 1080, 0, 30})
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("motion / libjpeg-turbo full decode (goal <= 0.35 with noise), comparison on top of coefficients "
                "(goal <= 15%%), coefficients / jpeg_read_coefficients, load %.1f:",
                nvrbench::load_average());
    for (const auto& [name, r] : g_ratios)
        std::printf(" | %s %.2f, %.0f%%, %.2f", name.c_str(), r.vsFull, 100 * r.comparisonShare,
                    r.coefficientsVsLibjpeg);
    std::printf("\n");
    return 0;
}
