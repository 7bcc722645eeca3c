// Decoding speed of the MPEG-4 decoder core on one thread against `ffmpeg -threads 1` on the
// same streams (VGA and 1080p). Both sides decode the stream looped (VGA 40 times, 1080p 5
// times: seconds of decoding); ffmpeg's start-up (the fastest of five runs that stop after
// one picture) is taken off its time. Ours is fed as the
// playback engine feeds it: the bytes go through a 1228800-byte work buffer into a
// 2457600-byte frame splitter, the first frame (the headers) is not decoded. Runs of the two
// sides alternate; times are processor times (ours: this thread's; ffmpeg's: the child's
// user and system time), which a machine shared with other work disturbs far less than
// wall-clock times. The ratio is the median of the per-pair ratios (ffmpeg's time over
// ours, so above 1 is faster than ffmpeg). Before any timing, every picture of the first pass is
// checked against ffmpeg's own decode with the decoder tests' PSNR gates, and the hash of our
// output is printed so that a change of the decoder's output shows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"

using namespace framedecoder;

namespace {

constexpr int kFrames = 100;
constexpr size_t kWorkBytes = 1228800;
constexpr size_t kSplitterBytes = 2457600;

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Stream {
    int w = 0, h = 0;
    std::filesystem::path path;
    Bytes bytes;
    Bytes reference;  // ffmpeg's decode, planar 4:2:0
    std::vector<int> types;
};

// Keeps every picture as tight planar 4:2:0 and hashes them.
class Capture : public PlanarVideoOut {
  public:
    bool keep = false;
    std::vector<Bytes> pictures;
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;
    bool Deliver() override {
        if (PictureCount() == seen_) return true;
        seen_ = PictureCount();
        ++count;
        const VideoFormat& f = OutputFormat();
        const uint8_t* base = Buffer();
        const int w = f.width, h = f.height, s = int(f.stride);
        const int ph = int(f.size / uint32_t(s) * 2 / 3);
        auto take = [&](const uint8_t* p, int rows, int cols, int stride) {
            for (int y = 0; y < rows; ++y) {
                const uint8_t* row = p + size_t(y) * size_t(stride);
                for (int x = 0; x < cols; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
                if (keep) current_.insert(current_.end(), row, row + cols);
            }
        };
        current_.clear();
        take(base, h, w, s);
        const uint8_t* cb = base + size_t(s) * size_t(ph);
        const uint8_t* cr = cb + size_t(s / 2) * size_t(ph / 2);
        take(cb, h / 2, w / 2, s / 2);
        take(cr, h / 2, w / 2, s / 2);
        if (keep) pictures.push_back(current_);
        return true;
    }

  private:
    uint64_t seen_ = 0;
    Bytes current_;
};

// Takes each picture without converting it (ffmpeg's null output converts nothing either).
class CountingOut : public VideoOut {
  public:
    CountingOut() {
        VideoFormat none;
        none.SetCode(0);
        SetOutputFormat(none);
        SetBuffer(&byte_, 1);
    }
    uint64_t count = 0;
    bool Deliver() override {
        count = PictureCount();
        return true;
    }

  private:
    uint8_t byte_ = 0;
};

// Decodes `bytes` as the playback engine does (work buffer, splitter, first frame skipped).
template <typename Out>
uint64_t DecodeAsTheEngine(const Bytes& bytes, Out& out) {
    FrameSplitter splitter(kSplitterBytes);
    VideoDecProxy dec;
    dec.SetInput(&splitter);
    dec.SetOutput(&out);
    Bytes work(kWorkBytes);
    size_t fed = 0, held = 0;
    held = std::min(kWorkBytes, bytes.size());
    std::memcpy(work.data(), bytes.data(), held);
    fed = held;
    if (!dec.InitFromMemory(work.data(), held, nullptr)) return 0;
    bool first = true;
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB1};
    bool ended = false;
    for (;;) {
        const int32_t took = splitter.Append(work.data(), int32_t(held));
        if (took < 0) break;
        std::memmove(work.data(), work.data() + took, held - size_t(took));
        held -= size_t(took);
        while (splitter.NextFrame() > 0) {
            if (first) {
                first = false;
                continue;
            }
            if (dec.DecodeFrame() <= 0) return 0;
        }
        if (fed == bytes.size() && held == 0) {
            if (ended) break;
            ended = true;
            std::memcpy(work.data(), kEnd, 4);  // completes the last picture
            held = 4;
            continue;
        }
        const size_t n = std::min(kWorkBytes - held, bytes.size() - fed);
        std::memcpy(work.data() + held, bytes.data() + fed, n);
        held += n;
        fed += n;
    }
    dec.ReleaseDecoder();
    return out.count;
}

bool Run(const std::string& cmd) {
    return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// Makes (once) the stream of a size and ffmpeg's decode of it; empty without ffmpeg.
Stream& GetStream(int w, int h) {
    static std::map<int, Stream> cache;
    auto [it, fresh] = cache.try_emplace(w * 10000 + h);
    Stream& s = it->second;
    if (!fresh) return s;
    s.w = w;
    s.h = h;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    s.path = std::filesystem::temp_directory_path() / ("nvr-bench-" + size + ".m4v");
    const auto yuv = std::filesystem::temp_directory_path() / ("nvr-bench-" + size + ".yuv");
    if (!Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
             ":rate=25 -frames:v " + std::to_string(kFrames) + " -threads 1 -c:v mpeg4 -bf 0 -g 25 -q:v 4 -f m4v " +
             s.path.string()) ||
        !Run("ffmpeg -hide_banner -loglevel error -y -threads 1 -i " + s.path.string() +
             " -f rawvideo -pix_fmt yuv420p " + yuv.string()))
        return s;
    s.bytes = ReadFile(s.path);
    s.reference = ReadFile(yuv);
    std::filesystem::remove(yuv);
    for (size_t i = 0; i + 4 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1 && s.bytes[i + 3] == 0xB6)
            s.types.push_back(s.bytes[i + 4] >> 6);
    return s;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Every picture against ffmpeg's: I pictures at 45 dB or more, P pictures at 38 dB or more.
std::string CheckOutput(const Stream& s, uint64_t& hash) {
    Capture out;
    out.keep = true;
    if (DecodeAsTheEngine(s.bytes, out) != uint64_t(kFrames)) return "not every picture was decoded";
    hash = out.hash;
    const size_t n = size_t(s.w) * size_t(s.h) * 3 / 2;
    if (s.reference.size() != n * kFrames || s.types.size() != size_t(kFrames)) return "no reference decode";
    for (int i = 0; i < kFrames; ++i) {
        const double p = Psnr(out.pictures[size_t(i)].data(), s.reference.data() + size_t(i) * n, n);
        if (p < (s.types[size_t(i)] == 0 ? 45.0 : 38.0))
            return "picture " + std::to_string(i) + " at " + std::to_string(p) + " dB";
    }
    return "";
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User and system time of the children waited for so far.
double ChildSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double FfmpegSeconds(const Stream& s, const std::string& limit, int loops) {
    const double t0 = ChildSeconds();
    if (!Run("ffmpeg -hide_banner -loglevel error -threads 1 -stream_loop " + std::to_string(loops - 1) + " -i " +
             s.path.string() + " " + limit + " -f null -"))
        return -1;
    return ChildSeconds() - t0;
}

std::map<std::string, double> g_ratios;

void BM_Decode(benchmark::State& state) {
    Stream& s = GetStream(int(state.range(0)), int(state.range(1)));
    if (s.bytes.empty()) {
        state.SkipWithError("ffmpeg is missing: cannot make the stream");
        return;
    }
    uint64_t hash = 0;
    const std::string bad = CheckOutput(s, hash);
    if (!bad.empty()) {
        state.SkipWithError(("output differs from ffmpeg's decode: " + bad).c_str());
        return;
    }
    const int loops = int(state.range(2));
    Bytes looped;
    for (int i = 0; i < loops; ++i) looped.insert(looped.end(), s.bytes.begin(), s.bytes.end());
    double start = -1;
    for (int i = 0; i < 5; ++i) {
        const double t = FfmpegSeconds(s, "-frames:v 1", 1);
        if (t > 0 && (start < 0 || t < start)) start = t;
    }
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        CountingOut out;
        const double t0 = ThreadSeconds();
        const uint64_t pictures = DecodeAsTheEngine(looped, out);
        const double t = ThreadSeconds() - t0;
        state.SetIterationTime(t);
        const double all = FfmpegSeconds(s, "", loops);
        if (pictures != uint64_t(kFrames) * uint64_t(loops) || start < 0 || all <= start) {
            state.SkipWithError(("a decode failed: " + std::to_string(pictures) + " pictures, ffmpeg " +
                                 std::to_string(all) + " s, start " + std::to_string(start) + " s")
                                    .c_str());
            return;
        }
        ours += t;
        theirs += all - start;
        ratios.push_back((all - start) / t);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    const double pictures = double(kFrames) * loops * double(state.iterations());
    state.counters["fps"] = pictures / ours;
    state.counters["ffmpeg_fps"] = pictures / theirs;
    state.counters["vs_ffmpeg"] = ratio;
    char h[20];
    std::snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(hash));
    state.SetLabel(std::string("output ") + h);
    g_ratios[std::to_string(s.w) + "x" + std::to_string(s.h)] = ratio;
}

}  // namespace

BENCHMARK(BM_Decode)
    ->Args({640, 480, 40})
    ->Args({1920, 1080, 5})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("mpeg4 decode / ffmpeg -threads 1 (median of pairs, goal >= 0.5):");
    for (const auto& [name, r] : g_ratios) std::printf(" %s %.2f", name.c_str(), r);
    std::printf("\n");
    return 0;
}
