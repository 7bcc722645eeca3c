// QVJPEG beside libjpeg-turbo on camera-like frames: decoding to blue-green-red (VGA 4:2:0,
// 1280 x 960 4:2:2) against TurboJPEG with fast upsampling (replicated chroma, as our decoder
// does), 1/8-scale decoding against TurboJPEG's 1/8 decode, and encoding (4:2:0, quality 75)
// against libjpeg-turbo with optimised Huffman tables (as our two-pass encoder makes them), and
// the packed DIB output (jpegDecodeToWinDIB, VGA 4:2:0) against TurboJPEG decoding to bottom-up
// blue-green-red lines padded to 4 bytes in a buffer of its own.
// Each benchmark reports "vs_libjpeg", our frames per second over libjpeg-turbo's (best of
// interleaved rounds of thread processor time); the last line sums them up.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/dib/dib.h"
#include "platform/testing/jpeg_make.h"
#include "tools/lib/qvjpeg/qvjpeg.h"

namespace {

// Filled by Report and read by main once the benchmarks have run. A benchmark function can be
// called more than once while the library settles its iteration count, so a later result under the
// same name replaces the earlier one.
std::map<std::string, double> g_ratios;

// h and v are the sampling factors handed to the compressor: 2 and 2 give 4:2:0, 2 and 1 give
// 4:2:2.
jpegtest::Bytes Frame(int width, int height, int h, int v) {
    jpegtest::Options o;
    o.width = width;
    o.height = height;
    o.h = h;
    o.v = v;
    o.quality = 75;
    return jpegtest::compress(o, jpegtest::camera_scene(width, height));
}

// Decodes one whole frame, from opening the decoder to closing it, so each timed call includes the
// set-up. True only if every line came out and the close reported no error.
bool OurDecode(const jpegtest::Bytes& jpeg, int scale, std::vector<uint8_t>& out) {
    JPEGINFO info{};
    info.flags = JPEG_MEMORY;
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    if (!h) return false;
    int32_t w = 0, ht = 0;
    jpegDecodeGetImageSize(h, &w, &ht, scale);
    // The size asked for above is the one at this scale, so the lines are packed at w * 3 bytes.
    // Callers pass the same vector each time, which spares an allocation after the first call.
    out.resize(size_t(w) * size_t(ht) * 3);
    JPEGRECT rect{w, ht, w * 3, 24, {0, 0}, out.data(), 0};
    const bool ok = jpegDecodeScaleOutputToRect(h, &rect, uint32_t(ht), scale) == ht;
    // The epilog stands first in the condition so that it runs even when lines are missing; with
    // ok in front, a short decode would skip it.
    return jpegDecodeEpilog(h) == 0 && ok;
}

struct Turbo {
    // One handle serves every frame this object decodes, and the destructor gives it back.
    tjhandle dec = tjInitDecompress();
    ~Turbo() { tjDestroy(dec); }
    bool Decode(const jpegtest::Bytes& jpeg, int scale, std::vector<uint8_t>& out) {
        int w = 0, h = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(dec, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) != 0) return false;
        // Scale counts in powers of two up to 3: 3 gives a divisor of 1, and 0 gives 8, so 640 x
        // 480 becomes 80 x 60. The division rounds up, as TurboJPEG does for its scaled sizes.
        const int div = 1 << (3 - scale);
        const int sw = (w + div - 1) / div, sh = (h + div - 1) / div;
        out.resize(size_t(sw) * size_t(sh) * 3);
        return tjDecompress2(dec, jpeg.data(), jpeg.size(), out.data(), sw, sw * 3, sh, TJPF_BGR,
                             TJFLAG_FASTUPSAMPLE) == 0;
    }
};

// Processor time of this thread, which other work on the machine disturbs far less than the
// wall clock.
double ThreadSeconds() {
    timespec ts{};
    // Counts the calling thread alone; work handed to another thread would not show in the
    // figures.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Mean seconds per call in the fastest of five rounds of `count` calls; the fastest round is the
// one least disturbed by other work.
template <typename F>
double BestSeconds(F&& f, int count) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < count; ++i)
            if (!f()) return 0;
        best = std::min(best, (ThreadSeconds() - t0) / count);
    }
    return best;
}

// Both times are seconds per frame, so the ratio of rates is ref / ours: 2 ms for ours against 1
// ms gives 500 and 1000 frames per second and a ratio of 0.5.
void Report(benchmark::State& state, const std::string& name, double ours, double ref) {
    state.counters["fps"] = 1 / ours;
    state.counters["libjpeg_fps"] = 1 / ref;
    state.counters["vs_libjpeg"] = ref / ours;
    g_ratios[name] = ref / ours;
}

void BM_Decode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), scale = int(state.range(4));
    const jpegtest::Bytes jpeg = Frame(w, h, int(state.range(2)), int(state.range(3)));
    std::vector<uint8_t> ours, ref;
    Turbo turbo;
    // Besides checking the frame, this first decode on each side sizes the output buffers before
    // anything is timed.
    if (!OurDecode(jpeg, scale, ours) || !turbo.Decode(jpeg, scale, ref)) {
        state.SkipWithError("the frame does not decode");
        return;
    }
    // This loop only feeds the library's own time column; the reported ratio comes from the rounds
    // below.
    for (auto _ : state) benchmark::DoNotOptimize(OurDecode(jpeg, scale, ours));
    double o = 1e9, r = 1e9;
    // The sides take turns, so a slow spell on the machine is unlikely to fall on one of them
    // alone.
    for (int round = 0; round < 3; ++round) {
        o = std::min(o, BestSeconds([&] { return OurDecode(jpeg, scale, ours); }, 10));
        r = std::min(r, BestSeconds([&] { return turbo.Decode(jpeg, scale, ref); }, 10));
    }
    Report(state,
           "decode " + std::to_string(w) + "x" + std::to_string(h) +
               (state.range(3) == 2 ? " 4:2:0" : " 4:2:2") + (scale == 3 ? "" : " 1/8"),
           o, r);
}

bool OurDib(const jpegtest::Bytes& jpeg) {
    JPEGINFO info{};
    info.flags = JPEG_MEMORY;
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    if (!h) return false;
    // The height is read after the prolog because info starts zeroed and nothing else here sets
    // it.
    DibGlobal d = jpegDecodeToWinDIB(h, nullptr, info.height, 0);
    const bool ok = jpegDecodeEpilog(h) == 0 && d != JPEG_DIB_FAILED;
    // The DIB belongs to the caller, so it is freed even when the epilog fails.
    if (d != JPEG_DIB_FAILED) platform::dib::global_free(d);
    return ok;
}

bool TurboBottomUp(Turbo& turbo, const jpegtest::Bytes& jpeg) {
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(turbo.dec, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) != 0) return false;
    // Rounds the line up to a multiple of 4 bytes: 640 pixels stay at 1920, while 641 need 1923
    // and get 1924.
    const int pitch = (w * 3 + 3) & ~3;
    // Made anew on every call, because OurDib also gets a new DIB for each frame.
    std::vector<uint8_t> out(size_t(pitch) * size_t(h));
    return tjDecompress2(turbo.dec, jpeg.data(), jpeg.size(), out.data(), w, pitch, h, TJPF_BGR,
                         TJFLAG_FASTUPSAMPLE | TJFLAG_BOTTOMUP) == 0;
}

void BM_DecodeToWinDIB(benchmark::State& state) {
    const jpegtest::Bytes jpeg = Frame(int(state.range(0)), int(state.range(1)), 2, 2);
    Turbo turbo;
    if (!OurDib(jpeg) || !TurboBottomUp(turbo, jpeg)) {
        state.SkipWithError("the frame does not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(OurDib(jpeg));
    double o = 1e9, r = 1e9;
    for (int round = 0; round < 3; ++round) {
        o = std::min(o, BestSeconds([&] { return OurDib(jpeg); }, 10));
        r = std::min(r, BestSeconds([&] { return TurboBottomUp(turbo, jpeg); }, 10));
    }
    Report(state, "DIB " + std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + " 4:2:0", o, r);
}

bool OurEncode(const std::vector<uint8_t>& bgr, int w, int h, std::vector<uint8_t>& out) {
    JPEGINFO info{};
    info.width = uint16_t(w);
    info.height = uint16_t(h);
    info.components = 3;
    info.sampling = 0x221111;
    info.quality = 75;
    info.flags = JPEG_MEMORY;
    HJPEG enc = jpegEncodeProlog(nullptr, &info);
    if (!enc) return false;
    JPEGRECT rect{w, h, w * 3, 24, {0, 0}, const_cast<uint8_t*>(bgr.data()), 0};
    const bool ok = jpegEncodeFromRect(enc, &rect, uint32_t(h)) == h;
    // The epilog has to come before info.buffer and info.buffer_length are used: both start at
    // zero and describe the finished JPEG only afterwards.
    if (jpegEncodeEpilog(enc) != 0) return false;
    DibGlobal g = static_cast<DibGlobal>(info.buffer);
    const uint8_t* p = platform::dib::global_lock(g);
    // The bytes must be copied out while the block is locked, before it is freed below.
    out.assign(p, p + info.buffer_length);
    platform::dib::global_unlock(g);
    platform::dib::global_free(g);
    return ok;
}

void BM_Encode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const jpegtest::Bytes rgb = jpegtest::camera_scene(w, h);
    std::vector<uint8_t> bgr(rgb.begin(), rgb.end()), out;
    // Our encoder is given blue-green-red and jpegtest::compress red-green-blue, so the first and
    // third bytes of each pixel change places; both sides encode the same picture.
    for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    jpegtest::Options o;
    o.width = w;
    o.height = h;
    o.h = o.v = 2;
    o.quality = 75;
    o.optimize = true;
    for (auto _ : state) benchmark::DoNotOptimize(OurEncode(bgr, w, h, out));
    double ours = 1e9, ref = 1e9;
    size_t ref_size = 0;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, BestSeconds([&] { return OurEncode(bgr, w, h, out); }, 5));
        ref = std::min(ref, BestSeconds(
                                [&] {
                                    // The size is kept for the counter below and also tells
                                    // whether the compression succeeded.
                                    ref_size = jpegtest::compress(o, rgb).size();
                                    return ref_size > 0;
                                },
                                5));
    }
    // The sizes stand beside the speeds, so a gain in speed paid for with larger files can be
    // seen.
    state.counters["bytes"] = double(out.size());
    state.counters["libjpeg_bytes"] = double(ref_size);
    Report(state, "encode " + std::to_string(w) + "x" + std::to_string(h) + " 4:2:0", ours, ref);
}

}  // namespace

// The last argument is the scale: 3 decodes at full size, 0 at 1/8.
BENCHMARK(BM_Decode)
    ->ArgNames({"w", "h", "hy", "vy", "scale"})
    ->Args({640, 480, 2, 2, 3})
    ->Args({1280, 960, 2, 1, 3})
    ->Args({640, 480, 2, 2, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeToWinDIB)->ArgNames({"w", "h"})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->ArgNames({"w", "h"})->Args({640, 480})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string line = "QVJPEG beside libjpeg-turbo (frames per second ratio; goal 0.5):";
    // Only benchmarks that ran have an entry, so a filter shortens the line. The map sorts by
    // name, capitals first, which puts the DIB result ahead of the decode and encode ones.
    for (const auto& [name, ratio] : g_ratios) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s %.2f;", name.c_str(), ratio);
        line += buf;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
