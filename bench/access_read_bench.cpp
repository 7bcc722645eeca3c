// Playback read path of the access engine against a plain read of the same files.
//
// Ours: R reader threads, each serving a transfer task (the fastest play rate:
// no pacing) over its own camera's recording, each driven from its own thread
// as a stream thread drives it (batches of 20 frames, the next fetch once the
// frame marked last has come).
//
// Baseline: R threads, each reading the same camera's AVI data file from start
// to end with 1 MiB read() calls into buffers that turn over as our frames'
// memory does: one more than hold what a reader has read and the stream not
// yet taken (a fetch of 20 frames and the read-ahead behind it), used in turn,
// so that the plain read, as ours, writes into memory the processor's caches
// no longer hold. NVR_BENCH_PLAIN_BUFFERS=N sets N buffers (1: one buffer
// that stays in the caches).
//
// Both sides count the same bytes: the frames' data (ours checks that its
// readers delivered every frame's bytes). The recordings are real JPEG frames
// (ffmpeg's noisy test pattern through cjpeg: VGA about 24 KB, 1080p about
// 370 KB), 1, 4 and 16 readers. Warm: both sides find the files in the page
// cache. Cold: posix_fadvise(DONTNEED) on every file of the recordings before
// each pass (untimed); it empties this system's page cache only (under a
// virtual machine the host's cache may still hold the files).
//
// Each round runs both sides one after the other, the side that goes first
// alternating, so that a busy machine disturbs both alike; a side reads the
// recordings again and again (passes) until it has read for at least a
// second. A round's ratio is plain time / our time per byte of frame data, on
// the wall clock and on the process's processor time; the figures are the
// medians over the rounds. Goal: >= 0.8, warm and cold. The time from a task's
// start to its first frame is printed beside.
// Files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ae_recording_fixture.h"
#include "bench/bench_support.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/support/malloc_ptr.h"

namespace {

constexpr uint64_t kCameraBase = 0x0a00000100000100ull;
constexpr int64_t kStart = 1765620000;
constexpr size_t kChunk = 1 << 20;  // a plain read
constexpr uint32_t kFetch = 20;     // frames a fetch asks for

struct Recordings {
    std::string root, video;
    std::vector<std::string> media;  // each camera's AVI data file
    std::vector<std::string> files;  // every file of the recordings
    uint64_t frame_bytes = 0;        // per camera
    int frames = 0;                  // per camera
};

std::string camera_text(int i) {
    char t[17];
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(kCameraBase + uint64_t(i)));
    return t;
}

// One recording per reader, `frames` frames at 30 fps, synced to disk.
bool make_recordings(Recordings& r, const std::vector<std::vector<uint8_t>>& pictures, int readers, int frames) {
    r.root = (std::filesystem::path(nvrbench::bench_dir()) / ("ae-read-bench-" + std::to_string(::getpid())))
                 .string();
    r.video = r.root + "/drives/D/Pelorin-DAZ/videofiles/";
    std::filesystem::create_directories(r.video);
    r.frames = frames;
    r.frame_bytes = 0;
    // As the data file keeps them (a prefix in place of the start marker, padding).
    for (int i = 0; i < frames; ++i)
        r.frame_bytes += aetest::stored_jpeg(pictures[size_t(i) % pictures.size()]).size();
    for (int c = 0; c < readers; ++c) {
        aetest::RecordingWriter w;
        if (!w.create(r.video, kCameraBase + uint64_t(c), kStart)) return false;
        for (int i = 0; i < frames; ++i)
            if (!w.add(uint64_t(i) * 33, pictures[size_t(i) % pictures.size()])) return false;
        const std::string index = w.finish();
        if (index.empty()) return false;
        r.media.push_back(rn_sibling(index, RnKind::Media));
        r.files.push_back(index);
        r.files.push_back(r.media.back());
    }
    ::sync();
    // The file list's named event lives below the data folder: this run's, not the system's.
    ::setenv("DAZ_ROOT", r.root.c_str(), 1);
    return AEFS_init({r.video}) == 1;
}

void drop_cache(const Recordings& r) {
    for (const std::string& f : r.files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Reads camera c's whole recording through a reader thread, fetching as the
// stream does; bytes of frame data. `first_ms`: the task's start to its first frame.
uint64_t read_task(int c, double* first_ms) {
    auto stream = MQueue::create();
    auto mreader = MQueue::create();
    auto p = std::make_unique<AeReaderParams>();
    p->queue = MQueue::create();
    MQueue* reader = p->queue.get();
    p->stream_queue = stream.get();
    p->mreader_queue = mreader.get();
    const std::string id = camera_text(c);
    std::strncpy(p->task.camera_id, id.c_str(), sizeof p->task.camera_id - 1);
    p->task.play_rate = 100;
    p->task.transfer = 1;
    p->task.start = aetest::utc(kStart);
    p->task.end = aetest::utc(kStart + 3600);
    p->task.direction = 1;
    p->task.task_id = 1;
    p->task.type = AE_TASK_VIDEO;
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t thread = 0;
    if (ae_reader_start(p, &thread) != 1) std::abort();
    uint64_t bytes = 0;
    bool first = true, done = false;
    while (!done) {
        (void)reader->post(stream.get(), AEM_FETCH_FRAMES, reinterpret_cast<void*>(uintptr_t(kFetch)), 0);
        for (bool batch = true; batch;) {
            stream->wait();
            MqMessage m;
            while (stream->take(m) == MQ_OK) {
                MallocPtr owned(m.size ? m.data : nullptr);
                if (m.code == AEM_NO_FRAME) {
                    done = true;
                    batch = false;
                } else if (m.code == AEM_FRAME) {
                    // Frame records come unsized and are released, not freed.
                    const AefFramePtr f(static_cast<AEF_Frame*>(m.data));
                    if (first) {
                        *first_ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                                .count();
                        first = false;
                    }
                    bytes += f->length;
                    if (f->remaining == 1) batch = false;
                }
            }
        }
    }
    (void)reader->post(stream.get(), AEM_END_VIDEO, nullptr, 0);
    for (bool exited = false; !exited;) {
        stream->wait();
        MqMessage m;
        while (stream->take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            const AefFramePtr frame(m.code == AEM_FRAME ? static_cast<AEF_Frame*>(m.data) : nullptr);
            exited = exited || m.code == AEM_STREAM_EXIT;
        }
    }
    MqMessage m;
    while (!mreader->wait_for(std::chrono::seconds(10)) || mreader->take(m) != MQ_OK) {
    }
    return bytes;
}

// The plain read's buffers a thread reads into in turn: NVR_BENCH_PLAIN_BUFFERS
// when set; else one more than hold what our reader has in memory at most, its
// frames read for the stream and those read ahead of its next fetch (as many
// frames, at most AE_READER_AHEAD_BYTES), for frames of `frame_bytes`: ours
// reads on into other memory while the stream still holds those.
size_t plain_buffers(uint64_t frame_bytes) {
    if (const char* v = std::getenv("NVR_BENCH_PLAIN_BUFFERS"))
        return size_t(std::clamp<long>(std::strtol(v, nullptr, 10), 1, 64));
    const uint64_t fetch = kFetch * frame_bytes;
    const uint64_t held = fetch + std::min<uint64_t>(fetch, AE_READER_AHEAD_BYTES);
    return size_t(std::clamp<uint64_t>((held + kChunk - 1) / kChunk + 1, 1, 64));
}

// Bytes of frame data, counted as ours counts them.
uint64_t plain_read(const Recordings& r, int c) {
    std::vector<std::vector<char>> buffers(plain_buffers(r.frame_bytes / uint64_t(r.frames)),
                                           std::vector<char>(kChunk));
    const int fd = ::open(r.media[size_t(c)].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    uint64_t total = 0;
    size_t turn = 0;
    for (ssize_t n; (n = ::read(fd, buffers[turn++ % buffers.size()].data(), kChunk)) > 0;) total += uint64_t(n);
    ::close(fd);
    if (total < r.frame_bytes) std::abort();
    return r.frame_bytes;
}

double process_cpu() {
    timespec t{};
    (void)::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Voluntary context switches of the whole process so far: how often its
// threads went to sleep (to be woken), a figure that a busy machine changes
// far less than it changes the times.
double process_sleeps() {
    rusage u{};
    (void)::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw);
}

using nvrbench::median;

struct Run {
    double wall = 0, cpu = 0, first_ms = 0, sleeps = 0;
    int passes = 0;
    bool bytes_ok = true;
};

// A side's run: passes over every reader's recording (the files' pages
// dropped before each pass when cold, outside the times), at least one, until
// the passes have taken at least `seconds` on the wall clock.
template <typename Read>
Run run_side(const Recordings& r, int readers, bool cold, double seconds, Read read) {
    Run out;
    std::vector<double> first_ms;  // each pass's, the slowest reader's
    do {
        if (cold) drop_cache(r);
        std::vector<std::thread> threads;
        std::vector<double> first(size_t(readers), 0);
        std::atomic<bool> ok{true};
        const double cpu0 = process_cpu();
        const double sleeps0 = process_sleeps();
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < readers; ++c)
            threads.emplace_back([&, c] {
                if (read(c, &first[size_t(c)]) != r.frame_bytes) ok = false;
            });
        for (std::thread& t : threads) t.join();
        out.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        out.cpu += process_cpu() - cpu0;
        out.sleeps += process_sleeps() - sleeps0;
        first_ms.push_back(*std::max_element(first.begin(), first.end()));
        out.bytes_ok = out.bytes_ok && ok;
        ++out.passes;
    } while (out.wall < seconds);
    out.first_ms = median(first_ms);
    return out;
}

struct Ratio {
    std::string name;
    double wall = 0, cpu = 0;
};
std::vector<Ratio> g_ratios;


// range(0): 0 VGA, 1 1080p; range(1): readers; range(2): frames per reader; range(3): 1 cold.
void BM_ReadPath(benchmark::State& state) {
    const nvrbench::FrameKind& kind = state.range(0) == 0 ? nvrbench::kVga : nvrbench::k1080p;
    const auto& pictures = nvrbench::frames_of(kind);
    if (pictures.empty()) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the frames");
        return;
    }
    const int readers = int(state.range(1));
    const bool cold = state.range(3) != 0;
    Recordings rec;
    if (!make_recordings(rec, pictures, readers, int(state.range(2)))) {
        state.SkipWithError("the recordings could not be written");
        return;
    }
    // Each side reads for at least a second a round; one pass each first, which also brings
    // the files into the page cache for a warm run.
    const auto ours_side = [&](double seconds) { return run_side(rec, readers, cold, seconds, read_task); };
    const auto plain_side = [&](double seconds) {
        return run_side(rec, readers, cold, seconds, [&](int c, double*) { return plain_read(rec, c); });
    };
    (void)ours_side(0);
    (void)plain_side(0);
    const double pass_mb = double(rec.frame_bytes) * readers / 1e6;
    std::vector<double> wall, cpu, first, ours_sleeps, plain_sleeps;
    double ours_wall = 0, plain_wall = 0, ours_mb = 0, plain_mb = 0;
    int round = 0;
    for (auto _ : state) {
        Run ours, plain;
        const auto run_ours = [&] { ours = ours_side(1.0); };
        const auto run_plain = [&] { plain = plain_side(1.0); };
        if (round++ % 2 == 0) {
            run_ours();
            run_plain();
        } else {
            run_plain();
            run_ours();
        }
        if (!ours.bytes_ok || !plain.bytes_ok) {
            state.SkipWithError("a side did not read every frame's bytes");
            break;
        }
        // Per byte: the sides may have made different numbers of passes.
        const double mb = pass_mb * ours.passes, pmb = pass_mb * plain.passes;
        state.SetIterationTime(ours.wall);
        wall.push_back((plain.wall / pmb) / (ours.wall / mb));
        cpu.push_back((plain.cpu / pmb) / (ours.cpu / mb));
        first.push_back(ours.first_ms);
        ours_sleeps.push_back(ours.sleeps / mb);
        plain_sleeps.push_back(plain.sleeps / pmb);
        ours_wall += ours.wall, plain_wall += plain.wall;
        ours_mb += mb, plain_mb += pmb;
    }
    (void)AEFS_stop();
    std::error_code ec;
    std::filesystem::remove_all(rec.root, ec);
    if (wall.empty()) return;
    state.counters["frame_kB"] = double(rec.frame_bytes) / rec.frames / 1024;
    state.counters["ours_MB/s"] = ours_mb / ours_wall;
    state.counters["plain_MB/s"] = plain_mb / plain_wall;
    state.counters["first_frame_ms"] = median(first);
    state.counters["plain_buffers"] = double(plain_buffers(rec.frame_bytes / uint64_t(rec.frames)));
    // Per MB of frame data read, on each side.
    state.counters["ours_sleeps/MB"] = median(ours_sleeps);
    state.counters["plain_sleeps/MB"] = median(plain_sleeps);
    state.counters["ratio_wall"] = median(wall);
    state.counters["ratio_cpu"] = median(cpu);
    g_ratios.push_back({std::string(kind.name) + (cold ? " cold" : " warm") + " x" + std::to_string(readers),
                        median(wall), median(cpu)});
}

// Frames per reader: VGA about 86 MB, 1080p about 180 MB in all, shared by the readers.
BENCHMARK(BM_ReadPath)
    ->ArgNames({"1080p", "readers", "frames", "cold"})
    ->ArgsProduct({{0}, {1}, {3600}, {0, 1}})
    ->ArgsProduct({{0}, {4}, {900}, {0, 1}})
    ->ArgsProduct({{0}, {16}, {225}, {0, 1}})
    ->ArgsProduct({{1}, {1}, {480}, {0, 1}})
    ->ArgsProduct({{1}, {4}, {120}, {0, 1}})
    ->ArgsProduct({{1}, {16}, {30}, {0, 1}})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the engine sets its allocator up at its start.
    AEF_tune_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double load = nvrbench::load_average();
    std::printf("read path / plain read, medians of per-round ratios (goal >= 0.8), wall | processor, load %.1f:",
                load);
    for (const Ratio& r : g_ratios) std::printf(" | %s %.2f %.2f", r.name.c_str(), r.wall, r.cpu);
    std::printf("\n");
    return 0;
}
