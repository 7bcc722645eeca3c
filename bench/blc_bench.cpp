// The tiles' backlight compensation (CQVBLC::Process at level Extreme, parameters unchanged from
// picture to picture: one analysis, one apply and one copy each) on camera-like 320 x 240 and
// 640 x 480 pictures, against libjpeg-turbo decoding the same picture's JPEG (quality 75, 4:2:0)
// to blue-green-red at that size into a reused buffer: the work a tile does for every frame
// before it compensates. Alternating rounds; the run ends with the median rates and their
// ratio: goal compensated / decoded >= 0.5 at 640 x 480 (320 x 240 reported).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "bench/bench_support.h"
#include "bench/counter_reporter.h"
#include "nvr/viewer/video/decode/cqv_blc.h"
#include "platform/testing/jpeg_make.h"

namespace {

struct Size {
    const char* name;
    int width, height;
};
constexpr Size kSizes[] = {{"320x240", 320, 240}, {"640x480", 640, 480}};
constexpr CQVBLCLevel kExtreme{1, 1000, 4000, 256, 256, 0, 10000};

const std::vector<uint8_t>& Jpeg(int s) {
    static std::map<int, std::vector<uint8_t>> cache;
    auto it = cache.find(s);
    if (it != cache.end()) return it->second;
    jpegtest::Options o;
    o.width = kSizes[s].width;
    o.height = kSizes[s].height;
    o.chroma_h = o.chroma_v = 1;
    o.h = o.v = 2;
    o.quality = 75;
    return cache[s] = jpegtest::compress(o, jpegtest::camera_scene(o.width, o.height));
}

// libjpeg-turbo's decode of the picture to BGR rows; false on an error.
bool Decode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* bgr) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), (unsigned long)jpeg.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const size_t stride = (size_t(cinfo.output_width) * 3 + 3) & ~size_t(3);
    bgr->resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bgr->data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void BM_Decoded(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = Jpeg(int(state.range(0)));
    std::vector<uint8_t> bgr;
    for (auto _ : state) {
        if (!Decode(jpeg, &bgr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bgr.data());
    }
    state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Compensated(benchmark::State& state) {
    const Size& size = kSizes[state.range(0)];
    std::vector<uint8_t> picture;
    if (!Decode(Jpeg(int(state.range(0))), &picture)) state.SkipWithError("decode failed");
    const std::vector<uint8_t> decoded = picture;
    CQVBLC filter;
    // The context and table are built by the first picture, as for a tile's stream.
    if (!filter.Process(size.width, size.height, picture.data(), kExtreme)) state.SkipWithError("compensation failed");
    for (auto _ : state) {
        state.PauseTiming();
        picture = decoded;  // each round compensates the decoded picture
        state.ResumeTiming();
        if (!filter.Process(size.width, size.height, picture.data(), kExtreme))
            state.SkipWithError("compensation failed");
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int kRounds = 5;

using nvrbench::median;

class RateReporter : public nvrbench::CounterReporter {
  public:
    RateReporter() : CounterReporter("rate") {}

  protected:
    void Take(const std::string& name, double value) override {
        const int size = std::stoi(name.substr(name.find('/') + 1));
        (name.rfind("BM_Compensated", 0) == 0 ? ours_ : decoded_)[size].push_back(value);
    }
    void Summarize() override {
        std::printf("\npictures per second (median of %d alternating rounds), compensated against decoded\n", kRounds);
        double vga = 0;
        for (int s = 0; s < 2; ++s) {
            const double ours = median(ours_[s]), decoded = median(decoded_[s]);
            if (ours <= 0 || decoded <= 0) continue;
            std::printf("  %-8s compensated %8.1f  decoded %8.1f  %5.2fx\n", kSizes[s].name, ours, decoded,
                        ours / decoded);
            if (s == 1) vga = ours / decoded;
        }
        std::printf("compensated / decoded at 640x480: %.2fx (goal >= 0.5)\n", vga);
    }

  private:
    std::map<int, std::vector<double>> ours_, decoded_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int round = 0; round < kRounds; ++round)
        for (int s = 0; s < 2; ++s) {
            const std::string arg = "/" + std::to_string(s);
            benchmark::RegisterBenchmark(("BM_Decoded" + arg).c_str(), BM_Decoded)->Arg(s)->MinTime(0.2);
            benchmark::RegisterBenchmark(("BM_Compensated" + arg).c_str(), BM_Compensated)->Arg(s)->MinTime(0.2);
        }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
