// Playback read throughput of the access engine: a reader thread serving a
// transfer task (the fastest play rate: no pacing) over a recording of 30 fps
// VGA JPEG frames, fetched in batches of 20 as the stream thread fetches,
// next to a plain sequential read of the same AVI data file. Reported: frames
// per second, MB/s, the ratio to the plain read (the figure), and the time
// from the task's start to its first frame. Both reads find the files in the
// page cache. The files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ae_recording_fixture.h"
#include "bench/bench_support.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/support/malloc_ptr.h"

namespace {

constexpr uint64_t kCamera = 0x0a0000010000002aull;
constexpr int64_t kStart = 1765620000;
constexpr int kFrames = 1800;  // a minute at 30 fps

struct Recording {
    std::string root, video, media;
    Recording() {
        root = (std::filesystem::path(nvrbench::bench_dir()) / ("ae-read-bench-" + std::to_string(::getpid())))
                   .string();
        video = root + "/drives/D/Pelorin-DAZ/videofiles/";
        std::filesystem::create_directories(video);
        aetest::RecordingWriter w;
        const auto j = nvrbench::vga_jpeg();
        if (!w.create(video, kCamera, kStart)) std::abort();
        for (int i = 0; i < kFrames; ++i)
            if (!w.add(uint64_t(i) * 33, j)) std::abort();
        const std::string index = w.finish();
        media = rn_sibling(index, RnKind::Media);
        if (!AEFS_init({video})) std::abort();
    }
    ~Recording() {
        (void)AEFS_stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Recording& recording() {
    static Recording r;
    return r;
}

// Reads the whole task through a reader thread; bytes of frame data.
uint64_t read_task(double* first_frame_ms, uint64_t* frames) {
    auto stream = MQueue::create();
    auto mreader = MQueue::create();
    auto p = std::make_unique<AeReaderParams>();
    p->queue = MQueue::create();
    MQueue* reader = p->queue.get();
    p->stream_queue = stream.get();
    p->mreader_queue = mreader.get();
    std::strncpy(p->task.camera_id, "0a0000010000002a", sizeof p->task.camera_id - 1);
    p->task.play_rate = 100;
    p->task.transfer = 1;
    p->task.start = aetest::utc(kStart);
    p->task.end = aetest::utc(kStart + 3600);
    p->task.direction = 1;
    p->task.task_id = 1;
    p->task.type = AE_TASK_VIDEO;
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t id = 0;
    if (ae_reader_start(p, &id) != 1) std::abort();
    uint64_t bytes = 0;
    bool first = true, done = false;
    while (!done) {
        (void)reader->post(stream.get(), AEM_FETCH_FRAMES, reinterpret_cast<void*>(uintptr_t(20)), 0);
        for (bool batch = true; batch;) {
            stream->wait();
            MqMessage m;
            while (stream->take(m) == MQ_OK) {
                MallocPtr owned(m.size ? m.data : nullptr);
                if (m.code == AEM_NO_FRAME) {
                    done = true;
                    batch = false;
                } else if (m.code == AEM_FRAME) {
                    const auto* f = static_cast<const AEF_Frame*>(m.data);
                    if (first) {
                        *first_frame_ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                                .count();
                        first = false;
                    }
                    bytes += f->length;
                    ++*frames;
                    if (f->remaining == 1) batch = false;
                }
            }
        }
    }
    (void)reader->post(stream.get(), AEM_END_VIDEO, nullptr, 0);
    for (;;) {
        stream->wait();
        MqMessage m;
        bool exited = false;
        while (stream->take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            exited = exited || m.code == AEM_STREAM_EXIT;
        }
        if (exited) break;
    }
    MqMessage m;
    while (!mreader->wait_for(std::chrono::seconds(10)) || mreader->take(m) != MQ_OK) {
    }
    return bytes;
}

double plain_read_mb_s(const std::string& path) {
    std::vector<char> buf(1 << 20);
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t total = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += uint64_t(n);
    ::close(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(total) / 1e6 / s;
}

void BM_ReaderTransfer(benchmark::State& state) {
    Recording& r = recording();
    uint64_t bytes = 0, frames = 0;
    double first_ms = 0, seconds = 0;
    for (auto _ : state) {
        double f = 0;
        const auto t0 = std::chrono::steady_clock::now();
        bytes += read_task(&f, &frames);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        first_ms += f;
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["first_frame_ms"] = first_ms / double(state.iterations());
    const double reader_mb_s = double(bytes) / 1e6 / seconds;
    double plain = 0;
    for (int i = 0; i < 3; ++i) plain = std::max(plain, plain_read_mb_s(r.media));
    state.counters["MB/s"] = reader_mb_s;
    state.counters["plain_MB/s"] = plain;
    state.counters["vs_plain_read"] = reader_mb_s / plain;
}
BENCHMARK(BM_ReaderTransfer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_PlainSequentialRead(benchmark::State& state) {
    Recording& r = recording();
    uint64_t bytes = 0;
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(r.media.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) bytes += uint64_t(n);
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace
