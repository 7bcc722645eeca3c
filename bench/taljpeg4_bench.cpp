// Decoding speed of TalJPEG4 on camera-like pictures into 24-bit bottom-up bitmaps, beside
// libjpeg-turbo decoding the same bytes to the same output (accurate integer inverse DCT,
// replicated chroma, blue-green-red) in the same run. Counters: "fps" (ours), "libjpeg_fps",
// and "vs_libjpeg", our speed divided by libjpeg-turbo's (best of interleaved rounds of each,
// so that a loaded machine slows both alike).
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "nvr/soundport/taljpeg4/taljpeg4.h"
#include "platform/testing/jpeg_make.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Seconds per picture of the faster of `rounds` runs of `count` decodes.
template <typename Decoder>
double BestSeconds(Decoder& d, const jpegtest::Bytes& jpeg, int count) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!d.Decode(jpeg)) return 0;
    return std::chrono::duration<double>(Clock::now() - t0).count() / count;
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

    double oursBest = 1e9, refBest = 1e9;
    for (int round = 0; round < 7; ++round) {
        oursBest = std::min(oursBest, BestSeconds(ours, jpeg, 20));
        refBest = std::min(refBest, BestSeconds(reference, jpeg, 20));
    }
    state.counters["fps"] = 1 / oursBest;
    state.counters["libjpeg_fps"] = 1 / refBest;
    state.counters["vs_libjpeg"] = refBest / oursBest;
    state.counters["bytes"] = double(jpeg.size());
}

}  // namespace

BENCHMARK(BM_TalJpeg4)
    ->ArgNames({"w", "h", "hy", "vy"})
    ->Args({640, 480, 2, 2})
    ->Args({640, 480, 2, 1})
    ->Args({768, 576, 2, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
