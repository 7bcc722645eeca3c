// Recording throughput of the container library: 30 fps VGA JPEG frames with
// their time-stamp texts appended to an index and an AVI data file (flushed
// once a second, as a recording does), next to a plain sequential write of
// the same bytes to the same disk. The ratio of the two is the figure.
// The files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "hnv_container.h"

namespace {

using nvrbench::bench_dir;
using nvrbench::vga_jpeg;

constexpr int kFramesPerSecond = 30;
constexpr int kSeconds = 20;

std::string stamp(int i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "CAM1: Sat Dec 13 2026 10:%02d:%02d.%03d", i / 1800 % 60, i / 30 % 60,
                  (i % 30) * 33);
    return buf;
}

void BM_ContainerAppend(benchmark::State& state) {
    const auto jpeg = vga_jpeg();
    const std::string mov = bench_dir() + "/nvr_bench_index.mov", avi = bench_dir() + "/nvr_bench_media.avi";
    const int frames = kFramesPerSecond * kSeconds;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint32_t err = 0;
        hnvidx* idx = hnvidx_create(mov.c_str(), 0, &err);
        hnvdat* dat = idx ? hnvdat_create(HNVDAT_AVI, avi.c_str(), 0, &err) : nullptr;
        hnvtrack* v = dat ? hnvtrack_create(idx, HNV_VIDE, dat, 108000, 30, 1, u"bench", &err) : nullptr;
        hnvtrack* t = v ? hnvtrack_create(idx, HNV_TEXT, dat, 108000, 30, 1, u"bench", &err) : nullptr;
        if (!t) {
            state.SkipWithError(hnv_strerror_utf8(err));
            hnvidx_destroy(idx);
            return;
        }
        for (int i = 0; i < frames; ++i) {
            const std::string s = stamp(i);
            if (!hnv_add_sample_jpeg(idx, v, uint64_t(i) * 33, jpeg.data(), uint32_t(jpeg.size()), &err) ||
                !hnv_add_sample_text(idx, t, uint64_t(i) * 33, s.data(), uint32_t(s.size()), &err) ||
                (i % kFramesPerSecond == kFramesPerSecond - 1 && hnv_index_flush(idx, 0, &err) != 0)) {
                state.SkipWithError(hnv_strerror_utf8(err));
                break;
            }
        }
        bytes = dat->end;
        if (hnvidx_close(idx, uint64_t(frames) * 33, &err) != 0) state.SkipWithError(hnv_strerror_utf8(err));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    std::filesystem::remove(mov);
    std::filesystem::remove(avi);
}

// The same frame and text bytes written one after the other, synced once a
// second like the recording's flushes.
void BM_PlainSequentialWrite(benchmark::State& state) {
    const auto jpeg = vga_jpeg();
    const std::string path = bench_dir() + "/nvr_bench_plain.bin";
    const int frames = kFramesPerSecond * kSeconds;
    uint64_t bytes = 0;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bytes = 0;
        for (int i = 0; i < frames; ++i) {
            const std::string s = stamp(i);
            if (::write(fd, jpeg.data(), jpeg.size()) != ssize_t(jpeg.size()) ||
                ::write(fd, s.data(), s.size()) != ssize_t(s.size())) {
                state.SkipWithError("write failed");
                break;
            }
            bytes += jpeg.size() + s.size();
            if (i % kFramesPerSecond == kFramesPerSecond - 1) (void)::fdatasync(fd);
        }
        (void)::fsync(fd);
        ::close(fd);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    std::filesystem::remove(path);
}

BENCHMARK(BM_ContainerAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
