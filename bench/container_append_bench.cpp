// Recording write path against a plain sequential write of the same bytes.
//
// Ours: N cameras' file sets (an AVI data file and an index with the engine's
// track capacity), each frame added as the recording writer adds it (time-zone
// check, JPEG sample, time-stamp text sample), round robin over the cameras on
// one thread as a Drive thread writes them, each set's index flushed with the
// engine's flags on its first frame and then whenever its frame time passes the
// last flush by more than 6 s (about every 7 s). The cameras' clocks are
// staggered so that their flushes spread over the 7 s.
//
// Baseline: one plain file per camera, written with write() in the same order,
// two writes per frame (the frame's AVI chunks, the text's AVI chunks), both
// prepared before the timing, fdatasync at the same frames as ours flushes.
//
// Both sides write the same number of bytes: the sample chunks of the AVI, which
// the benchmark checks after each round. Creating and closing a set (once per set
// of up to 1 GB) lie outside the timed part on both sides. Frames are real JPEG
// pictures: ffmpeg's noisy test pattern compressed by cjpeg, VGA about 24 KB,
// 1080p about 370 KB, 30 different frames in turn.
//
// In each round both sides write fresh files side by side, in alternating blocks
// of at least 8 frames (the side that goes first alternating too), so that a
// busy machine disturbs both alike. A round's ratio is plain time / our time, on
// the wall clock and on the writing thread's processor time; the figures are the
// medians over the rounds. Goal: >= 0.9 for VGA and 1080p, 1, 4 and 16 cameras.
// Files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "hnv_container.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "platform/endian/endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartSecond = 1765620000;  // frame time of the first frame
// The writer flushes when a frame is more than this past the last flush.
constexpr int64_t kFlushGapSeconds = 6;

// ---- Frames -----------------------------------------------------------------

using nvrbench::FrameKind;
using nvrbench::frames_of;
using nvrbench::k1080p;
using nvrbench::kVga;

// ---- The plan both sides follow ---------------------------------------------

struct Plan {
    int cameras = 0, frames = 0;  // frames per camera
    // Per camera and frame: the set time (ms from the set's first frame), the
    // time-stamp text, the picture, whether the set is flushed after it.
    std::vector<std::vector<uint64_t>> t;
    std::vector<std::vector<std::string>> stamp;
    std::vector<std::vector<const Bytes*>> jpeg;
    std::vector<std::vector<bool>> flush;
};

// The recording writer's time-stamp text for a frame time: ": Sat Dec 13 2025 10:00:00.033 ".
std::string stamp_text(int64_t ms) {
    const time_t s = time_t(ms / 1000);
    struct tm u {};
    gmtime_r(&s, &u);
    char asc[32], out[64];
    std::strftime(asc, sizeof asc, "%a %b %e %H:%M:%S %Y", &u);
    std::snprintf(out, sizeof out, ": %.10s %.4s %.9s.%03u ", asc, asc + 20, asc + 10, unsigned(ms % 1000));
    return out;
}

Plan make_plan(const std::vector<Bytes>& pictures, int cameras, int frames) {
    Plan p;
    p.cameras = cameras;
    p.frames = frames;
    p.t.resize(size_t(cameras));
    p.stamp.resize(size_t(cameras));
    p.jpeg.resize(size_t(cameras));
    p.flush.resize(size_t(cameras));
    for (int c = 0; c < cameras; ++c) {
        const int64_t first_ms = kStartSecond * 1000 + int64_t(c) * 7000 / cameras;
        int64_t last_flush = 0;
        for (int i = 0; i < frames; ++i) {
            const int64_t rel = int64_t(i) * 1000 / 30;
            const int64_t sec = (first_ms + rel) / 1000;
            const bool flush = i == 0 || sec > last_flush + kFlushGapSeconds;
            if (flush) last_flush = sec;
            p.t[size_t(c)].push_back(uint64_t(rel));
            p.stamp[size_t(c)].push_back(stamp_text(first_ms + rel));
            p.jpeg[size_t(c)].push_back(&pictures[size_t(i + 7 * c) % pictures.size()]);
            p.flush[size_t(c)].push_back(flush);
        }
    }
    return p;
}

// Wall-clock and processor time of the writing thread, summed over the
// stretches one side runs.
struct Stopwatch {
    double wall = 0, cpu = 0;
    double wall0 = 0, cpu0 = 0;
    static double thread_seconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    static double wall_seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void start() {
        wall0 = wall_seconds();
        cpu0 = thread_seconds();
    }
    void stop() {
        cpu += thread_seconds() - cpu0;
        wall += wall_seconds() - wall0;
    }
};

std::string path_of(const char* what, int camera) {
    return nvrbench::bench_dir() + "/nvr_bench_" + std::to_string(::getpid()) + "_" + what + "_" +
           std::to_string(camera);
}

// ---- Ours -------------------------------------------------------------------

struct Set {
    hnvidx* index = nullptr;
    hnvdat* data = nullptr;
    hnvtrack *video = nullptr, *text = nullptr;
    std::string index_path, media_path;
};

class Ours {
  public:
    // As the file set opens a set: data file, index, video and text track, first flush.
    bool open(const Plan& p) {
        sets_.resize(size_t(p.cameras));
        for (int c = 0; c < p.cameras; ++c) {
            Set& s = sets_[size_t(c)];
            s.media_path = path_of("media", c) + ".avi";
            s.index_path = path_of("index", c) + ".mov";
            uint32_t err = 0;
            s.data = hnvdat_create(HNVDAT_AVI, s.media_path.c_str(), 0, &err);
            s.index = s.data ? hnvidx_create(s.index_path.c_str(), 0, &err) : nullptr;
            if (s.index)
                s.video = hnvtrack_create(s.index, HNV_VIDE, s.data, RE_TRACK_CAPACITY, 30, 1, u"1", &err);
            if (s.video)
                s.text = hnvtrack_create(s.index, HNV_TEXT, s.data, RE_TRACK_CAPACITY, 30, 1, u"1", &err);
            if (!s.text || hnv_index_flush(s.index, RE_INDEX_FLUSH_FLAGS, &err) != 0) {
                std::fprintf(stderr, "cannot open a set: %s\n", hnv_strerror_utf8(err));
                return false;
            }
        }
        return true;
    }
    // One frame as the recording writer adds it, and the flush when it is due.
    bool frame(const Plan& p, int c, int i) {
        Set& s = sets_[size_t(c)];
        const size_t cc = size_t(c), ii = size_t(i);
        const uint64_t t = p.t[cc][ii];
        const Bytes& j = *p.jpeg[cc][ii];
        const std::string& text = p.stamp[cc][ii];
        uint32_t err = 0;
        if (hnv_get_timezone(s.index, uint32_t(t), false, &err) != 0)
            hnv_add_timezone(s.index, uint32_t(t), 0, 0, &err);
        if (hnv_add_sample_jpeg(s.index, s.video, t, j.data(), uint32_t(j.size()), &err) &&
            hnv_add_sample_text(s.index, s.text, t, text.data(), uint32_t(text.size()), &err) &&
            (!p.flush[cc][ii] || hnv_index_flush(s.index, RE_INDEX_FLUSH_FLAGS, &err) == 0))
            return true;
        std::fprintf(stderr, "recording failed: %s\n", hnv_strerror_utf8(err));
        return false;
    }
    // The sample chunks written (after the 2048-byte AVI header).
    uint64_t bytes() const {
        uint64_t n = 0;
        for (const Set& s : sets_)
            if (s.data) n += s.data->end - 2048;
        return n;
    }
    bool close(const Plan& p) {
        bool ok = true;
        for (Set& s : sets_) {
            uint32_t err = 0;
            if (s.index && hnvidx_close(s.index, uint64_t(p.frames) * 1000 / 30, &err) != 0) ok = false;
            if (!s.index && s.data) (void)hnvdat_close(s.data, 0, &err);
            s.index = nullptr, s.data = nullptr;
            std::filesystem::remove(s.index_path);
            std::filesystem::remove(s.media_path);
        }
        return ok;
    }
    ~Ours() {
        for (Set& s : sets_)
            if (s.index) hnvidx_destroy(s.index);
    }

  private:
    std::vector<Set> sets_;
};

// ---- Baseline ---------------------------------------------------------------

// The chunks the AVI holds for a picture: the time record, the data chunk with
// the 20-byte "AVI1" start of image, the picture after its own start of image,
// 0xFF up to a multiple of 16. And for a text: the time record, the text with a
// zero, its 16-bit length and the text again.
void time_record(uint8_t* p) {
    static const uint8_t kRecord[32] = {'H', 'N', 'V', 'D', 24, 0, 0, 0, 't', 'i', 'm',
                                        'e', 4,   0,   0,   0,  0, 0, 0, 0,   't', 'z',
                                        'o', 'n', 4,   0,   0,  0, 0, 0, 0,   0};
    std::memcpy(p, kRecord, sizeof kRecord);
}

Bytes picture_chunks(const Bytes& jpeg) {
    const size_t body = 20 + jpeg.size() - 2;
    const size_t data = body + (16 - body % 16) % 16;
    Bytes b(40 + data, 0xFF);
    time_record(b.data());
    std::memcpy(b.data() + 32, "00dc", 4);
    platform::endian::store_le32(b.data() + 36, uint32_t(data));
    static const uint8_t kAvi1[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
    std::memcpy(b.data() + 40, kAvi1, 20);
    std::memcpy(b.data() + 60, jpeg.data() + 2, jpeg.size() - 2);
    return b;
}

Bytes text_chunks(const std::string& text) {
    Bytes b(40 + text.size() + 1 + 2 + text.size(), 0);
    time_record(b.data());
    std::memcpy(b.data() + 32, "01db", 4);
    platform::endian::store_le32(b.data() + 36, uint32_t(b.size() - 40));
    std::memcpy(b.data() + 40, text.data(), text.size());
    platform::endian::store_be16(b.data() + 41 + text.size(), uint16_t(text.size()));
    std::memcpy(b.data() + 43 + text.size(), text.data(), text.size());
    return b;
}

class Plain {
  public:
    explicit Plain(const std::map<const Bytes*, Bytes>& pictures) : pictures_(pictures) {}
    bool open(const Plan& p) {
        for (int c = 0; c < p.cameras; ++c) {
            // The texts change with every frame but keep their length: one per camera stands for all.
            texts_.push_back(text_chunks(p.stamp[size_t(c)][0]));
            fds_.push_back(
                ::open(path_of("plain", c).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (fds_.back() < 0) return false;
        }
        return true;
    }
    bool frame(const Plan& p, int c, int i) {
        const size_t cc = size_t(c), ii = size_t(i);
        return put(fds_[cc], pictures_.at(p.jpeg[cc][ii])) && put(fds_[cc], texts_[cc]) &&
               (!p.flush[cc][ii] || ::fdatasync(fds_[cc]) == 0);
    }
    uint64_t bytes() const { return bytes_; }
    bool close() {
        bool ok = true;
        for (size_t c = 0; c < fds_.size(); ++c) {
            if (fds_[c] >= 0) {
                ok = ::fdatasync(fds_[c]) == 0 && ok;
                ::close(fds_[c]);
                fds_[c] = -1;
            }
            std::filesystem::remove(path_of("plain", int(c)));
        }
        return ok;
    }
    ~Plain() { (void)close(); }

  private:
    bool put(int fd, const Bytes& b) {
        if (::write(fd, b.data(), b.size()) != ssize_t(b.size())) return false;
        bytes_ += b.size();
        return true;
    }
    const std::map<const Bytes*, Bytes>& pictures_;
    std::vector<Bytes> texts_;
    std::vector<int> fds_;
    uint64_t bytes_ = 0;
};

// ---- The benchmark ----------------------------------------------------------

struct Round {
    Stopwatch ours, plain;
    uint64_t bytes = 0;
    const char* error = nullptr;
};

// Both sides on fresh files, in alternating blocks of at least 8 frames (one
// frame of every camera, or more turns of fewer cameras), the side that goes
// first alternating from block to block.
Round run_round(const Plan& p, const std::map<const Bytes*, Bytes>& pictures, int round) {
    Round r;
    Ours ours;
    Plain plain(pictures);
    if (!ours.open(p) || !plain.open(p)) {
        r.error = "cannot create the files";
        return r;
    }
    const int turns = std::max(1, 8 / p.cameras);
    bool ok = true;
    for (int i0 = 0, block = round; i0 < p.frames && ok; i0 += turns, ++block) {
        const int i1 = std::min(p.frames, i0 + turns);
        for (int side = 0; side < 2 && ok; ++side) {
            const bool our_turn = (side == 0) == (block % 2 == 0);
            Stopwatch& w = our_turn ? r.ours : r.plain;
            w.start();
            for (int i = i0; i < i1 && ok; ++i)
                for (int c = 0; c < p.cameras && ok; ++c)
                    ok = our_turn ? ours.frame(p, c, i) : plain.frame(p, c, i);
            w.stop();
        }
    }
    r.bytes = ours.bytes();
    const bool closed = ours.close(p) && plain.close();
    if (!ok || !closed)
        r.error = "a write failed";
    else if (r.bytes != plain.bytes())
        r.error = "the two sides wrote different amounts of sample bytes";
    return r;
}

struct Ratio {
    std::string name;
    double wall = 0, cpu = 0;
};
std::vector<Ratio> g_ratios;

using nvrbench::median;

// range(0): 0 VGA, 1 1080p; range(1): cameras; range(2): frames per camera.
void BM_WritePath(benchmark::State& state) {
    const FrameKind& kind = state.range(0) == 0 ? kVga : k1080p;
    const std::vector<Bytes>& pictures = frames_of(kind);
    if (pictures.empty()) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the frames");
        return;
    }
    const int cameras = int(state.range(1));
    const Plan plan = make_plan(pictures, cameras, int(state.range(2)));
    std::map<const Bytes*, Bytes> chunks;
    for (const Bytes& j : pictures) chunks[&j] = picture_chunks(j);
    std::vector<double> wall, cpu;
    Round sum;
    int round = 0;
    for (auto _ : state) {
        const Round r = run_round(plan, chunks, round++);
        if (r.error) {
            state.SkipWithError(r.error);
            return;
        }
        state.SetIterationTime(r.ours.wall);
        wall.push_back(r.plain.wall / r.ours.wall);
        cpu.push_back(r.plain.cpu / r.ours.cpu);
        sum.ours.wall += r.ours.wall, sum.ours.cpu += r.ours.cpu;
        sum.plain.wall += r.plain.wall, sum.plain.cpu += r.plain.cpu;
        sum.bytes += r.bytes;
    }
    const double frames = double(state.iterations()) * cameras * double(plan.frames);
    state.counters["frame_kB"] = double(sum.bytes) / frames / 1024;
    state.counters["ours_MB/s"] = double(sum.bytes) / sum.ours.wall / 1e6;
    state.counters["plain_MB/s"] = double(sum.bytes) / sum.plain.wall / 1e6;
    state.counters["ours_cpu_us/frame"] = sum.ours.cpu / frames * 1e6;
    state.counters["plain_cpu_us/frame"] = sum.plain.cpu / frames * 1e6;
    state.counters["ratio_wall"] = median(wall);
    state.counters["ratio_cpu"] = median(cpu);
    g_ratios.push_back({std::string(kind.name) + " x" + std::to_string(cameras), median(wall), median(cpu)});
}

// Frames per camera: at least two flushes per set, and at most about 1.5 GB
// per side and round (both sides' files exist together).
BENCHMARK(BM_WritePath)
    ->ArgNames({"1080p", "cameras", "frames"})
    ->Args({0, 1, 1800})
    ->Args({0, 4, 900})
    ->Args({0, 16, 450})
    ->Args({1, 1, 420})
    ->Args({1, 4, 300})
    ->Args({1, 16, 240})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double load = nvrbench::load_average();
    std::printf(
        "write path / plain write, medians of per-round ratios (goal >= 0.9), wall | processor, load %.1f:",
        load);
    for (const Ratio& r : g_ratios) std::printf(" | %s %.2f %.2f", r.name.c_str(), r.wall, r.cpu);
    std::printf("\n");
    return 0;
}
