// Recording throughput of the real CaptureDaemon: N simulated cameras (classic
// servers of up to four cameras) streaming 30 fps of noisy JPEG frames of the
// sizes cameras send (VGA about 34 KB, 1080p about 360 KB), configured in
// conf/cameras.cfg to record all day at 30 fps onto drive D, for a given time.
// Reported per size and N: frames written per second (counted in the final AVI
// files), frames lost (the simulator's frame log against the frames in the
// files: sent before the last frame recorded and missing from the files),
// frames sent at the stop (after the last frame recorded, on the way while the
// engine closed its connections), the engine's CPU time (user + system, whole
// run) per frame written, and the write-path baseline: the processor time per
// frame of a plain sequential write of the same bytes (each camera's AVI bytes
// in as many writes as it has frames, round robin, fdatasync every 7 s of
// frames), and its ratio to the engine's. Files go to $NVR_BENCH_DIR (default
// the temporary folder).
//
//   camera_record_bench [--seconds=30] [--cameras=1,2,3,4] [--sizes=vga,1080p] [benchmark options]
//
// The engine's registry holds at most RE_MAX_CAMERAS (4) cameras: N goes up to that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/recorded_media.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the recording engine"
#endif

namespace {

constexpr double kFps = 30.0;
int g_seconds = 30;

struct FrameKind {
    const char* name;
    const char* option;        // its name in --sizes
    int width, height, noise;  // noise for the sizes cameras send at quality code 3
};
constexpr FrameKind kKinds[] = {{"VGA", "vga", 640, 480, 16}, {"1080p", "1080p", 1920, 1080, 26}};

struct Ratio {
    std::string name;
    double ratio;
    uint64_t lost;
};
std::vector<Ratio> g_ratios;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The write-path baseline: processor seconds of writing bytes[c] for each
// camera c in frames[c] equal writes to a plain file, round robin over the
// cameras, with an fdatasync every 7 s of frames per camera. Negative when a
// write fails.
double plain_write_seconds(const std::filesystem::path& dir, const std::vector<uint64_t>& bytes,
                           const std::vector<uint64_t>& frames) {
    const size_t n = bytes.size();
    std::vector<int> fds;
    std::vector<uint64_t> size(n), left(n);
    uint64_t most = 0, largest = 0;
    for (size_t c = 0; c < n; ++c) {
        fds.push_back(::open((dir / ("plain_" + std::to_string(c))).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        size[c] = frames[c] ? bytes[c] / frames[c] : 0;
        left[c] = frames[c] ? bytes[c] - size[c] * (frames[c] - 1) : 0;  // the last write takes the rest
        most = std::max(most, frames[c]);
        largest = std::max({largest, size[c], left[c]});
    }
    std::vector<uint8_t> buffer(size_t(largest), 0x5A);
    const uint64_t per_flush = uint64_t(kFps) * 7;
    bool ok = true;
    const double t0 = thread_seconds();
    for (uint64_t i = 0; i < most && ok; ++i)
        for (size_t c = 0; c < n && ok; ++c) {
            if (i >= frames[c]) continue;
            const size_t len = size_t(i + 1 == frames[c] ? left[c] : size[c]);
            ok = fds[c] >= 0 && ::write(fds[c], buffer.data(), len) == ssize_t(len) &&
                 ((i + 1) % per_flush != 0 || ::fdatasync(fds[c]) == 0);
        }
    for (size_t c = 0; c < n && ok; ++c) ok = ::fdatasync(fds[c]) == 0;
    const double spent = thread_seconds() - t0;
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    return ok ? spent : -1;
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// conf/cameras.cfg naming every camera of the simulator's servers, in the
// engine's own form (cameras as records beside their servers).
bool write_cameras_cfg(camsim::Simulator& sim, const std::vector<int>& per_server,
                       const std::filesystem::path& conf, std::vector<uint64_t>& ids) {
    NvrDocumentPtr doc = nvr::e2e::cameras_document();
    for (size_t i = 0; i < per_server.size(); ++i) {
        camsim::CameraServer& server = sim.server(i);
        nvr::e2e::add_server(*doc, nvr::e2e::server_type(camsim::Family::Classic), server.address(),
                             server.port());
        for (int slot = 0; slot < per_server[i]; ++slot) {
            // Ids as the engine gives them: the server's IPv4 address, then the slot from 1.
            unsigned a = 0, b = 0, c = 0, d = 0;
            std::sscanf(server.address().c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            const uint64_t id =
                (uint64_t(a) << 56 | uint64_t(b) << 48 | uint64_t(c) << 40 | uint64_t(d) << 32) +
                uint64_t(slot + 1);
            const std::u16string name =
                platform::text::utf8_to_utf16("Cam" + std::to_string(doc->camera_count + 1));
            nvr::e2e::add_camera(*doc, id, slot, server.address(), server.port(), name,
                                 nvr::e2e::every_day(id, nvr::e2e::all_day(kFps)));
            ids.push_back(id);
        }
    }
    return nvr::e2e::write_cameras_cfg(*doc, conf).empty();
}

struct RunResult {
    bool ok = false;
    std::string error;
    double wall_s = 0;  // from the first frame sent to the stop request
    double cpu_s = 0;   // the engine's user + system time
};

// Starts the engine, lets it record `seconds` after every camera has sent its
// first frame, stops it with SIGTERM and collects its CPU time.
RunResult run_engine(camsim::Simulator& sim, size_t cameras, const std::filesystem::path& root) {
    RunResult r;
    const std::string env_daz = "DAZ_ROOT=" + (root / "daz").string();
    const std::string env_reg = "HALVI_REGISTRY=" + (root / "registry").string();
    const std::string env_fcgi = "RE_FCGI_LISTEN=127.0.0.1:" + std::to_string(free_port());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::putenv(const_cast<char*>(env_daz.c_str()));
        ::putenv(const_cast<char*>(env_reg.c_str()));
        ::putenv(const_cast<char*>(env_fcgi.c_str()));
        const std::string out = (root / "engine.out").string();
        std::FILE* f = std::freopen(out.c_str(), "w", stderr);
        (void)f;
        ::execl(CAPTURE_DAEMON_BIN, CAPTURE_DAEMON_BIN, "-r", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        r.error = "fork failed";
        return r;
    }
    auto streaming = [&] {
        size_t n = 0;
        for (size_t i = 0; i < sim.size(); ++i) {
            bool seen[5] = {};
            for (const camsim::FrameRecord& f : sim.server(i).observation().frames())
                if (f.camera >= 1 && f.camera <= 4) seen[f.camera] = true;
            for (int c = 1; c <= 4; ++c) n += seen[c];
        }
        return n >= cameras;
    };
    const auto start = std::chrono::steady_clock::now();
    while (!streaming() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto first = std::chrono::steady_clock::now();
    if (streaming())
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    else
        r.error = "not every camera streamed within 60 s";
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < stop_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done != pid) {
        ::kill(pid, SIGKILL);
        (void)::wait4(pid, &status, 0, &usage);
        r.error = "the engine did not stop within 120 s";
        return r;
    }
    r.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r.error = "the engine ended with status " + std::to_string(status);
    r.ok = r.error.empty();
    return r;
}

void BM_RecordCameras(benchmark::State& state, const FrameKind& kind) {
    const size_t cameras = size_t(state.range(0));
    for (auto _ : state) {
        const std::filesystem::path root = std::filesystem::path(nvrbench::bench_dir()) /
                                           ("camera-record-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "daz" / "drives" / "D");

        std::vector<camsim::ServerProfile> profiles;
        std::vector<int> per_server;
        for (size_t left = cameras, i = 0; left > 0; ++i) {
            camsim::ServerProfile p;
            p.family = camsim::Family::Classic;
            p.address = "127.0.0." + std::to_string(60 + i);
            p.multiCamera = true;
            const int n = int(std::min<size_t>(4, left));
            p.imageSizes = {{kind.width, kind.height}};
            p.cameras.resize(size_t(n));
            for (camsim::CameraProfile& c : p.cameras) {
                c.sizeCode = 0;
                c.jpegForm.noise = kind.noise;
            }
            profiles.push_back(p);
            per_server.push_back(n);
            left -= size_t(n);
        }
        camsim::Simulator sim;
        std::string error;
        std::vector<uint64_t> ids;
        if (!sim.start(profiles, error) || !write_cameras_cfg(sim, per_server, root / "daz" / "conf", ids)) {
            state.SkipWithError(("set-up failed: " + error).c_str());
            return;
        }
        const RunResult run = run_engine(sim, cameras, root);
        std::vector<std::vector<camsim::FrameRecord>> logs;
        for (size_t i = 0; i < sim.size(); ++i) logs.push_back(sim.server(i).observation().frames());
        sim.stop();
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            return;
        }

        // Per camera: the frames in its final AVI files against what its camera sent.
        const std::filesystem::path videos = root / "daz" / "drives" / "D" / "Pelorin-DAZ" / "videofiles";
        uint64_t written = 0, sent_total = 0, lost = 0, at_stop = 0;
        std::vector<uint64_t> avi_bytes, avi_frames;
        size_t k = 0;
        for (size_t i = 0; i < per_server.size(); ++i) {
            const std::vector<camsim::FrameRecord>& log = logs[i];
            for (int slot = 0; slot < per_server[i]; ++slot, ++k) {
                const std::vector<std::string> sent = recmedia::sent_jpegs(log, slot + 1);
                const std::vector<std::string> got = recmedia::recorded_jpegs(videos, ids[k], error);
                if (!error.empty()) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                written += got.size();
                sent_total += sent.size();
                avi_frames.push_back(got.size());
                avi_bytes.push_back(0);
                for (const auto& avi :
                     recmedia::files_named(videos, "NVR_MEDIA_" + recmedia::hex_id(ids[k]) + "_.*\\.avi"))
                    avi_bytes.back() += std::filesystem::file_size(avi);
                // Lost: what the camera sent before the last frame in the files and
                // the files lack. Frames sent after it were on the way while the
                // engine closed its connections at the stop.
                const auto last = got.empty() ? sent.end() : std::find(sent.begin(), sent.end(), got.back());
                if (!got.empty() && last == sent.end()) {
                    state.SkipWithError("a frame in the files was never sent by its camera");
                    return;
                }
                const size_t before_last = last == sent.end() ? 0 : size_t(last - sent.begin()) + 1;
                lost += before_last > got.size() ? before_last - got.size() : 0;
                at_stop += sent.size() - std::min(sent.size(), before_last);
            }
        }
        std::filesystem::remove_all(root / "daz");
        const double plain_s = plain_write_seconds(root, avi_bytes, avi_frames);
        if (plain_s < 0 || written == 0) {
            state.SkipWithError(written ? "the plain write failed" : "no frame was recorded");
            return;
        }
        const double ours_us = run.cpu_s * 1e6 / double(written), plain_us = plain_s * 1e6 / double(written);
        state.SetIterationTime(run.wall_s);
        state.counters["cameras"] = double(cameras);
        state.counters["frames_written"] = double(written);
        state.counters["frames_sent"] = double(sent_total);
        state.counters["written_per_s"] = double(written) / run.wall_s;
        state.counters["frames_lost"] = double(lost);
        state.counters["sent_at_stop"] = double(at_stop);
        state.counters["frame_kB"] =
            double(std::accumulate(avi_bytes.begin(), avi_bytes.end(), uint64_t(0))) / double(written) / 1024;
        state.counters["cpu_us/frame"] = ours_us;
        state.counters["plain_cpu_us/frame"] = plain_us;
        state.counters["ratio_cpu"] = plain_us / ours_us;
        g_ratios.push_back(
            {std::string(kind.name) + " x" + std::to_string(cameras), plain_us / ours_us, lost});
        std::filesystem::remove_all(root);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> counts = {1, 2, 3, 4};
    std::vector<const FrameKind*> kinds = {&kKinds[0], &kKinds[1]};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--seconds=", 0) == 0) {
            g_seconds = std::max(1, std::atoi(a.c_str() + 10));
        } else if (a.rfind("--cameras=", 0) == 0) {
            counts.clear();
            for (size_t at = 10; at < a.size();) {
                const size_t comma = std::min(a.find(',', at), a.size());
                const int64_t n = std::atoll(a.substr(at, comma - at).c_str());
                if (n >= 1 && n <= int64_t(RE_MAX_CAMERAS)) counts.push_back(n);
                at = comma + 1;
            }
        } else if (a.rfind("--sizes=", 0) == 0) {
            kinds.clear();
            for (const FrameKind& k : kKinds)
                if (("," + a.substr(8) + ",").find("," + std::string(k.option) + ",") != std::string::npos)
                    kinds.push_back(&k);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_argc = int(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    for (const FrameKind* k : kinds)
        for (int64_t n : counts)
            benchmark::RegisterBenchmark((std::string("RecordCameras30fps") + k->name).c_str(),
                                         BM_RecordCameras, *k)
                ->Arg(n)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("plain write / engine, processor time per frame recorded (frames lost):");
    for (const Ratio& r : g_ratios)
        std::printf(" | %s %.2f (%llu)", r.name.c_str(), r.ratio, static_cast<unsigned long long>(r.lost));
    std::printf("\n");
    return 0;
}
