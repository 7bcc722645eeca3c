// Decoding speed of TalJPEG4 on camera-like pictures into 24-bit bottom-up bitmaps, beside
// libjpeg-turbo decoding the same bytes to the same output (accurate integer inverse DCT,
// replicated chroma, blue-green-red) in the same run. Counters: "fps" (ours), "libjpeg_fps",
// and "vs_libjpeg", our speed divided by libjpeg-turbo's (medians of eleven rounds in which the
// two alternate, the side that goes first alternating too, on this thread's processor time).
// The last line gives each case's ratio and the worst of them.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/counter_reporter.h"
#include "nvr/soundport/taljpeg4/taljpeg4.h"
#include "platform/testing/jpeg_make.h"

namespace {

// A camera-like scene at quality 75 (a VGA frame of some 40 kB).
jpegtest::Bytes Picture(int width, int height, int h, int v) {
    jpegtest::Options o;
    o.width = width;
    o.height = height;
    o.h = h;
    o.v = v;
    o.quality = 75;
    return jpegtest::compress(o, jpegtest::camera_scene(width, height));
}

struct OurDecoder {
    std::vector<uint8_t> pixels;
    bool Decode(const jpegtest::Bytes& jpeg) {
        jpgRHandle h = nullptr;
        if (jpgROpenMemory(jpeg.data(), int32_t(jpeg.size()), 0, &h) != kJpgOk) return false;
        jpgBitmapInfo info{};
        info.header.bitCount = 24;
        bool ok = jpgRDecode(h, 0, nullptr, &info) == kJpgOk;
        const size_t stride = (size_t(info.header.width) * 3 + 3) & ~size_t(3);
        pixels.resize(stride * size_t(info.header.height));
        ok = ok && jpgRDecode(h, info.header.height, pixels.data(), &info) == kJpgOk;
        return jpgRClose(h) == kJpgOk && ok;
    }
};

struct LibjpegDecoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    std::vector<uint8_t> pixels;
    std::vector<JSAMPROW> rows;
    LibjpegDecoder() {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
    }
    ~LibjpegDecoder() { jpeg_destroy_decompress(&cinfo); }
    bool Decode(const jpegtest::Bytes& jpeg) {
        jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        const size_t stride = (size_t(cinfo.output_width) * 3 + 3) & ~size_t(3);
        pixels.resize(stride * cinfo.output_height);
        rows.resize(cinfo.output_height);
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + (rows.size() - 1 - y) * stride;
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        jpeg_finish_decompress(&cinfo);
        return true;
    }
};

// Processor seconds a picture took over `count` decodes; 0 when one failed.
template <typename Decoder>
double SecondsPerPicture(Decoder& d, const jpegtest::Bytes& jpeg, int count) {
    const double start = nvrbench::thread_cpu_seconds();
    for (int i = 0; i < count; ++i)
        if (!d.Decode(jpeg)) return 0;
    return (nvrbench::thread_cpu_seconds() - start) / count;
}

void BM_TalJpeg4(benchmark::State& state) {
    const jpegtest::Bytes jpeg =
        Picture(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
    OurDecoder ours;
    LibjpegDecoder reference;
    if (jpeg.empty() || !ours.Decode(jpeg) || !reference.Decode(jpeg)) {
        state.SkipWithError("the picture does not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ours.Decode(jpeg));

    std::vector<double> oursTimes, refTimes, ratios;
    for (int round = 0; round < 11; ++round) {
        double o = 0, r = 0;
        if (round % 2 == 0) {
            o = SecondsPerPicture(ours, jpeg, 20);
            r = SecondsPerPicture(reference, jpeg, 20);
        } else {
            r = SecondsPerPicture(reference, jpeg, 20);
            o = SecondsPerPicture(ours, jpeg, 20);
        }
        if (o <= 0 || r <= 0) {
            state.SkipWithError("a decode failed");
            return;
        }
        oursTimes.push_back(o);
        refTimes.push_back(r);
        ratios.push_back(r / o);
    }
    state.counters["fps"] = 1 / nvrbench::median(oursTimes);
    state.counters["libjpeg_fps"] = 1 / nvrbench::median(refTimes);
    state.counters["vs_libjpeg"] = nvrbench::median(ratios);
    state.counters["bytes"] = double(jpeg.size());
}

// The ratios of the cases on the last line, with the worst.
class RatioReporter : public nvrbench::CounterReporter {
  public:
    RatioReporter() : CounterReporter("vs_libjpeg") {}

  protected:
    void Take(const std::string& name, double value) override { ratios_[name] = value; }
    void Summarize() override {
        if (ratios_.empty()) return;
        double worst = 1e9;
        std::printf("\nTalJPEG4 / libjpeg-turbo pictures per second (load %.1f):", nvrbench::load_average());
        for (const auto& [name, ratio] : ratios_) {
            std::printf(" %s %.2fx;", name.c_str(), ratio);
            worst = std::min(worst, ratio);
        }
        std::printf(" the worst %.2fx\n", worst);
    }

  private:
    std::map<std::string, double> ratios_;
};

}  // namespace

BENCHMARK(BM_TalJpeg4)
    ->ArgNames({"w", "h", "hy", "vy"})
    ->Args({640, 480, 2, 2})
    ->Args({640, 480, 2, 1})
    ->Args({768, 576, 2, 2})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    RatioReporter reporter;
    return nvrbench::run_benchmarks(argc, argv, reporter);
}
