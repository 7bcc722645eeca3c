// Recording write path against a plain sequential write of the same bytes.
//
// Ours: N cameras' frames through the recording engine's writer
// (re_WriteFrameData, as a Drive thread writes them: the space check, the cut,
// the set created on demand with its AVI data file and index, the JPEG sample
// and its time-stamp text, the index flushed on a set's first frame and then
// whenever a frame's time passes the last flush by more than 6 s), round robin
// over the cameras on one thread, and the sets closed at the end
// (re_FileSetClose: the data file completed, the index's final flush and sync,
// the renames to final names, the folder synced). Sets run the whole round, or
// are cut every 30 s of frames (a set time limit of 30 s, as short recordings
// are kept): their creation and closing are timed with the frames. The
// cameras' clocks are staggered so that their flushes spread over the 7 s.
//
// Baseline: one plain file per camera and set, created as the set starts,
// written with write() in the same order, two writes per frame (the frame's
// AVI chunks, the text's AVI chunks), both prepared before the timing,
// fdatasync at the same frames as ours flushes, and at the set's end
// fdatasync, close and a sync of the folder (the file made durable, as ours
// makes its set at its close).
//
// Both sides write the same number of sample bytes: the AVI's sample chunks,
// which the benchmark checks after each round. Frames are real JPEG pictures:
// ffmpeg's noisy test pattern compressed by cjpeg, VGA about 24 KB, 1080p
// about 370 KB, 30 different frames in turn.
//
// In each round both sides write fresh files side by side, in alternating blocks
// of at least 8 frames (the side that goes first alternating too), so that a
// busy machine disturbs both alike. A round's ratio is plain time / our time, on
// the wall clock and on the writing thread's processor time; the figures are the
// medians over the rounds. Goal: >= 0.9 for VGA and 1080p, 1, 4 and 16 cameras,
// whole sets and sets of 30 s.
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "hnv_container.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/re_time.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/storage/re_writer.h"
#include "platform/endian/endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartSecond = 1765620000;  // frame time of the first frame
// The writer flushes when a frame is more than this past the last flush.
constexpr int64_t kFlushGapSeconds = 6;
constexpr uint64_t kAviHeader = 2048;  // bytes of a data file before its first sample chunk

// ---- Frames -----------------------------------------------------------------

using nvrbench::FrameKind;
using nvrbench::frames_of;
using nvrbench::k1080p;
using nvrbench::kVga;

// ---- The plan both sides follow ---------------------------------------------

struct Plan {
    int cameras = 0, frames = 0;  // frames per camera
    // Per camera and frame: the frame time (ms), the time-stamp text's length, the picture,
    // whether a set starts with it, whether the set is flushed after it.
    std::vector<std::vector<int64_t>> ms;
    std::vector<std::vector<size_t>> stamp;
    std::vector<std::vector<const Bytes*>> jpeg;
    std::vector<std::vector<bool>> starts, flush;
};

// `set_frames`: frames a set holds before the writer cuts it (0: the whole round).
Plan make_plan(const std::vector<Bytes>& pictures, int cameras, int frames, int set_frames) {
    Plan p;
    p.cameras = cameras;
    p.frames = frames;
    p.ms.resize(size_t(cameras));
    p.stamp.resize(size_t(cameras));
    p.jpeg.resize(size_t(cameras));
    p.starts.resize(size_t(cameras));
    p.flush.resize(size_t(cameras));
    for (int c = 0; c < cameras; ++c) {
        const int64_t first_ms = kStartSecond * 1000 + int64_t(c) * 7000 / cameras;
        int64_t last_flush = 0;
        for (int i = 0; i < frames; ++i) {
            const int64_t ms = first_ms + int64_t(i) * 1000 / 30;
            const bool starts = set_frames > 0 ? i % set_frames == 0 : i == 0;
            if (starts) last_flush = 0;
            const bool flush = starts || ms / 1000 > last_flush + kFlushGapSeconds;
            if (flush) last_flush = ms / 1000;
            p.ms[size_t(c)].push_back(ms);
            p.stamp[size_t(c)].push_back(re_TextStamp(re_TimeFromMs(ms)).size());
            p.jpeg[size_t(c)].push_back(&pictures[size_t(i + 7 * c) % pictures.size()]);
            p.starts[size_t(c)].push_back(starts);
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

// The round's folder of one side: below $DAZ_ROOT, on the same file system for both.
std::string side_root(const char* side) {
    return std::string(std::getenv("DAZ_ROOT")) + "/" + side;
}

// ---- Ours -------------------------------------------------------------------

class Ours {
  public:
    Ours() : drive_(re_DriveMake('R', side_root("ours"))) {}
    bool open(const Plan& p) {
        std::error_code ec;
        std::filesystem::create_directories(drive_->video, ec);
        if (ec) return false;
        cameras_.resize(size_t(p.cameras));
        for (int c = 0; c < p.cameras; ++c) {
            ReCameraFiles& cf = cameras_[size_t(c)];
            re_FileSetReset(&cf);
            cf.id = 0x0a00000100000100ull + uint64_t(c);
            cf.events.camera_id = cf.id;
            cf.name = u"cam";
            cf.server_type = NVR_CAMSVR_TYPE_KX_R1;
        }
        return true;
    }
    // One frame through the writer.
    bool frame(const Plan& p, int c, int i) {
        ReCameraFiles& cf = cameras_[size_t(c)];
        const Bytes& j = *p.jpeg[size_t(c)][size_t(i)];
        const uint32_t set = cf.set.count;
        const uint64_t end = cf.set.data ? cf.set.data->end : 0;
        ReFrameIn f;
        f.kind = 1;
        f.data = j.data();
        f.length = uint32_t(j.size());
        f.time = re_TimeFromMs(p.ms[size_t(c)][size_t(i)]);
        if (re_WriteFrameData(drive_.get(), &cf, f) != 0 || !cf.set.data) {
            std::fprintf(stderr, "recording failed\n");
            return false;
        }
        // The sample chunks written: a new set's from its header on.
        bytes_ += cf.set.count != set ? cf.set.data->end - kAviHeader : cf.set.data->end - end;
        return true;
    }
    // The sets of the cameras closed, as the writer closes a set it cuts.
    void close() {
        for (ReCameraFiles& cf : cameras_) re_FileSetClose(drive_.get(), &cf, true);
    }
    uint64_t bytes() const { return bytes_; }
    ~Ours() {
        close();
        std::error_code ec;
        std::filesystem::remove_all(drive_->root, ec);
    }

  private:
    std::unique_ptr<RecordingDrive> drive_;
    std::vector<ReCameraFiles> cameras_;
    uint64_t bytes_ = 0;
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

Bytes text_chunks(size_t length) {
    const std::string text(length, 'x');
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
        folder_ = side_root("plain");
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        fds_.assign(size_t(p.cameras), -1);
        sets_.assign(size_t(p.cameras), 0);
        for (int c = 0; c < p.cameras; ++c)
            // The texts change with every frame but keep their length: one per camera stands for all.
            texts_.push_back(text_chunks(p.stamp[size_t(c)][0]));
        return !ec;
    }
    bool frame(const Plan& p, int c, int i) {
        const size_t cc = size_t(c), ii = size_t(i);
        if (p.starts[cc][ii] && !(end_set(cc) && start_set(cc))) return false;
        return put(fds_[cc], pictures_.at(p.jpeg[cc][ii])) && put(fds_[cc], texts_[cc]) &&
               (!p.flush[cc][ii] || ::fdatasync(fds_[cc]) == 0);
    }
    bool close() {
        bool ok = true;
        for (size_t c = 0; c < fds_.size(); ++c) ok = end_set(c) && ok;
        return ok;
    }
    uint64_t bytes() const { return bytes_; }
    ~Plain() {
        (void)close();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

  private:
    bool start_set(size_t c) {
        const std::string path = folder_ + "/set_" + std::to_string(c) + "_" + std::to_string(sets_[c]++);
        fds_[c] = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fds_[c] >= 0;
    }
    // The set's file made durable and closed, and its name in the folder.
    bool end_set(size_t c) {
        if (fds_[c] < 0) return true;
        bool ok = ::fdatasync(fds_[c]) == 0;
        ::close(fds_[c]);
        fds_[c] = -1;
        const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0 && ok;
        if (dir >= 0) ::close(dir);
        return ok;
    }
    bool put(int fd, const Bytes& b) {
        if (::write(fd, b.data(), b.size()) != ssize_t(b.size())) return false;
        bytes_ += b.size();
        return true;
    }
    const std::map<const Bytes*, Bytes>& pictures_;
    std::string folder_;
    std::vector<Bytes> texts_;
    std::vector<int> fds_;
    std::vector<int> sets_;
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
// first alternating from block to block; each side's sets closed in its last
// block.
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
            if (i1 == p.frames && ok) {
                if (our_turn)
                    ours.close();
                else
                    ok = plain.close();
            }
            w.stop();
        }
    }
    r.bytes = ours.bytes();
    if (!ok)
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

// range(0): 0 VGA, 1 1080p; range(1): cameras; range(2): frames per camera; range(3): seconds
// a set lasts (0: the whole round).
void BM_WritePath(benchmark::State& state) {
    const FrameKind& kind = state.range(0) == 0 ? kVga : k1080p;
    const std::vector<Bytes>& pictures = frames_of(kind);
    if (pictures.empty()) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the frames");
        return;
    }
    const int cameras = int(state.range(1));
    const int set_seconds = int(state.range(3));
    re_SettingsDefaults();
    {
        std::lock_guard lock(re_SettingsLock());
        if (set_seconds > 0) {
            re_Settings().flags |= RE_SETTINGS_BYTIME;
            re_Settings().time_limit_ms = uint64_t(set_seconds) * 1000;
        }
    }
    const Plan plan = make_plan(pictures, cameras, int(state.range(2)), set_seconds * 30);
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
    g_ratios.push_back({std::string(kind.name) + " x" + std::to_string(cameras) +
                            (set_seconds ? " sets of " + std::to_string(set_seconds) + " s" : ""),
                        median(wall), median(cpu)});
}

// Frames per camera: at least two flushes per set, and at most about 1.5 GB
// per side and round (both sides' files exist together). Whole sets, then sets
// of 30 s (900 frames).
BENCHMARK(BM_WritePath)
    ->ArgNames({"1080p", "cameras", "frames", "set_s"})
    ->Args({0, 1, 1800, 0})
    ->Args({0, 4, 900, 0})
    ->Args({0, 16, 450, 0})
    ->Args({1, 1, 420, 0})
    ->Args({1, 4, 300, 0})
    ->Args({1, 16, 240, 0})
    ->Args({0, 1, 2700, 30})
    ->Args({0, 4, 1800, 30})
    ->Args({1, 1, 1800, 30})
    ->Args({1, 4, 900, 30})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The engine's data folder (its file-access lock, the drives' folders): this run's own.
    const std::string root = nvrbench::bench_dir() + "/nvr_bench_write_" + std::to_string(::getpid());
    std::filesystem::create_directories(root);
    ::setenv("DAZ_ROOT", root.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    const double load = nvrbench::load_average();
    std::printf(
        "write path / plain write, medians of per-round ratios (goal >= 0.9), wall | processor, load %.1f:",
        load);
    for (const Ratio& r : g_ratios) std::printf(" | %s %.2f %.2f", r.name.c_str(), r.wall, r.cpu);
    std::printf("\n");
    return 0;
}
