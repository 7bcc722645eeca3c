// Clip export through Apache: a storage server (Apache in front of the access
// engine) with a laid 10-minute recording of VGA JPEG frames at 10 fps (6000
// frames, ffmpeg's noisy test pattern through cjpeg, about 24 KB).
//
// Ours: the viewer's clip export writer transferring the whole range into a
// movie (frame and caption samples, index flushes), from `Start` to the movie
// closed at the end of its video part. Baseline: the same transfer read by curl alone: the setup and
// the `video` command (transfer=1) sent by curl, the data connection read by a
// curl process whose output the bench only splits into packets and counts, to
// the end-of-task packet; nothing is kept.
//
// Both sides run in alternating turns, on the wall clock (the work is spread
// over Apache, the access engine and the client). The ratio is ours / the
// baseline's frames per second (medians of the rounds), goal >= 0.8, on the
// last line. Before the rounds, the movie of one export is checked with
// ffprobe to hold every frame of the transfer (when ffprobe is installed).
// Files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ae_recording_fixture.h"
#include "bench/bench_support.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/events/export/clip_export_writer.h"
#include "platform/endian/endian.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 600;
constexpr int kFps = 10;
constexpr const char* kLogin = "operator:op-pw";

struct BenchCaptions final : CaptionFormatter {
    std::string LongDate(const std::tm& t) const override {
        char b[64];
        std::strftime(b, sizeof b, "%A, %d %B %Y", &t);
        return b;
    }
    std::string Time24(const std::tm& t) const override {
        char b[16];
        std::strftime(b, sizeof b, "%H:%M:%S", &t);
        return b;
    }
    std::string DecimalSeparator() const override { return "."; }
};

// The export dialog: the end of the video part is all it waits for; positions are dropped.
struct WaitingHost final : ClipExportHost {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false, failed = false;
    void Post(uint32_t m, int64_t) override {
        std::lock_guard lock(mutex);
        if (m == kClipExportFinish) finished = true;
        if (m == kClipExportNoData || m == kClipExportCannotCreate) failed = true;
        changed.notify_all();
    }
    void ShowPosition(const std::string&, double) override {}
    void ShowError(int32_t) override {}
    void ShowCut(int32_t, int, int, int) override {}
    void SetCaption(int32_t) override {}
    void ShowFinished(const std::string&, bool) override {}
    void EndDialog() override {}
    void Log(const std::string&) override {}
};

// One export of the whole recording into a fresh movie, and its seconds; false on failure.
bool export_round(nvr::e2e::StorageServer& server, int64_t start, const std::string& path, double* seconds) {
    std::filesystem::remove(path + ".mov");
    BenchCaptions captions;
    WaitingHost host;
    ClipExportWriter writer(host, captions, nullptr);
    ClipExportSource s;
    s.host = u"127.0.0.1";
    const std::string port = std::to_string(server.apache().port());
    s.port = std::u16string(port.begin(), port.end());
    s.user = u"operator";
    s.password = u"op-pw";
    s.camera_id = server.options().camera_id;
    s.default_name = s.caption_label = u"Gate";
    const auto t0 = Clock::now();
    if (!writer.Start(path, s, start, start + kSeconds)) return false;
    bool ok = false;
    {
        std::unique_lock lock(host.mutex);
        ok = host.changed.wait_for(lock, std::chrono::minutes(10), [&] { return host.finished || host.failed; }) &&
             !host.failed;
    }
    // The dialog's thread closes the movie (no audio control: no sound part follows).
    if (ok) writer.OnMessage(kClipExportFinish, 1);
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.Destroy();
    return ok;
}

// A curl process on a data connection, its output read through a pipe and split into packets
// (13-byte heads, bodies skipped).
class CurlData {
  public:
    ~CurlData() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool start(const std::vector<std::string>& args) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(p[1]);
        fd_ = p[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    // Reads packets up to the first of `type` (its body left unread); the frame packets
    // before it are counted. False when the output ends first.
    bool read_until(int type, size_t* frames) {
        for (;;) {
            while (at_ < end_) {
                if (skip_ > 0) {
                    const size_t k = size_t(std::min<uint64_t>(skip_, end_ - at_));
                    skip_ -= k;
                    at_ += k;
                    continue;
                }
                const size_t k = std::min(sizeof head_ - have_, end_ - at_);
                std::copy(buf_.begin() + long(at_), buf_.begin() + long(at_ + k), head_ + have_);
                have_ += k;
                at_ += k;
                if (have_ < sizeof head_) continue;
                have_ = 0;
                skip_ = platform::endian::load_be32(head_ + 8);
                if (head_[12] == 1 && frames != nullptr) ++*frames;
                if (head_[12] == type) return true;
            }
            const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n <= 0) return false;
            at_ = 0;
            end_ = size_t(n);
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 20);
    size_t at_ = 0, end_ = 0;
    uint8_t head_[13] = {};
    size_t have_ = 0;
    uint64_t skip_ = 0;
};

// One transfer of the whole recording read by curl, its frames and seconds; 0 on failure.
size_t curl_round(nvr::e2e::StorageServer& server, int64_t start, double* seconds) {
    const auto t0 = Clock::now();
    const int id = server.setup();
    if (id <= 0) return 0;
    CurlData data;
    if (!data.start({server.curl(), "--silent", "--no-buffer", "--path-as-is", "--digest", "--user", kLogin, "-H",
                     "zd90-client: Viewer", "-H", "zd90-client-version: 2.0mn", "-H", "zd90-vap-version: 1.0", "-H",
                     "zd90-rap-version: 1.0",
                     server.apache().url("/pelorin-nvr/control.fcgi?command=data&connection_id=" +
                                         std::to_string(id + 1) + "&command_id=" + std::to_string(id))}) ||
        !data.read_until(0, nullptr))
        return 0;
    const auto reply = server.control("command=video&connection_id=" + std::to_string(id) + "&camera_id=" +
                                      server.camera_id_text() + "&client_id=3&transfer=1&time_range=" +
                                      nvr::e2e::StorageServer::range_time(start * 1000) + "_" +
                                      nvr::e2e::StorageServer::range_time((start + kSeconds) * 1000));
    size_t frames = 0;
    if (reply.status != 200 || !data.read_until(6, &frames)) return 0;
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)server.control("command=shutdown&connection_id=" + std::to_string(id));
    return frames;
}

double g_ours = 0, g_curl = 0;

void BM_ClipExportVga(benchmark::State& state) {
    const auto& pictures = nvrbench::frames_of(nvrbench::kVga);
    if (pictures.empty()) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the frames");
        return;
    }
    nvr::e2e::StorageServer server;
    nvr::e2e::StorageServerOptions o;
    o.start_recording_engine = false;
    o.start_access_engine = false;
    const std::string why = server.start(o);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    // A recording that began two hours ago, laid as the recording engine lays it before the
    // access engine starts (its catalogue then holds it from the first request).
    const int64_t start = int64_t(::time(nullptr)) - 7200;
    std::error_code ec;
    std::filesystem::create_directories(server.video_folder(), ec);
    aetest::RecordingWriter w;
    bool laid = w.create(server.video_folder().string() + "/", o.camera_id, start, kSeconds * kFps + 10);
    for (int i = 0; laid && i < kSeconds * kFps; ++i)
        laid = w.add(uint64_t(i) * (1000 / kFps), pictures[size_t(i) % pictures.size()]);
    if (!laid || w.finish().empty()) {
        state.SkipWithError("the recording could not be written");
        return;
    }
    if (const std::string e = server.start_access_engine(); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    const std::string movie = nvrbench::bench_dir() + "/clip_export_bench";

    // Both sides once, untimed: curl gets every frame, and so does the movie.
    double s = 0;
    const size_t frames = curl_round(server, start, &s);
    if (frames != size_t(kSeconds * kFps)) {
        state.SkipWithError(("curl's transfer brought " + std::to_string(frames) + " frames\n" +
                             server.diagnostics()).c_str());
        return;
    }
    if (!export_round(server, start, movie, &s)) {
        state.SkipWithError(("the export failed\n" + server.diagnostics()).c_str());
        return;
    }
    if (!nvr::e2e::find_in_path("ffprobe").empty()) {
        const auto probe = nvr::e2e::run_process({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                                  "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                                  movie + ".mov"});
        if (probe.out != std::to_string(frames) + "\n") {
            state.SkipWithError(("the movie holds " + probe.out + " frames, not " + std::to_string(frames)).c_str());
            return;
        }
    }

    std::vector<double> ours, curl;
    int round = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        bool ok = true;
        size_t n = 0;
        // The side that goes first alternates.
        if (round++ % 2 == 0) {
            n = curl_round(server, start, &b);
            ok = export_round(server, start, movie, &a);
        } else {
            ok = export_round(server, start, movie, &a);
            n = curl_round(server, start, &b);
        }
        if (n != frames || !ok) {
            state.SkipWithError(("a round failed\n" + server.diagnostics()).c_str());
            break;
        }
        state.SetIterationTime(a);
        ours.push_back(double(frames) / a);
        curl.push_back(double(frames) / b);
    }
    std::filesystem::remove(movie + ".mov", ec);
    server.stop();
    if (ours.empty()) return;
    g_ours = nvrbench::median(ours);
    g_curl = nvrbench::median(curl);
    state.counters["export_fps"] = g_ours;
    state.counters["curl_fps"] = g_curl;
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_ClipExportVga)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("clip export of 10 minutes of VGA JPEG through Apache, frames per second (goal >= 0.8), load %.1f: "
                "export %.0f | curl alone %.0f | ratio %.2f\n",
                nvrbench::load_average(), g_ours, g_curl, g_curl > 0 ? g_ours / g_curl : 0.0);
    return 0;
}
