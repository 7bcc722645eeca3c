// MotionSetup's live image loop on the simulator's md camera: how the regulation meets its
// target and what the loop costs at a slow rate.
// - regulation: every image answered 60 ms late, target 5 frames a second (50 tenths); the mean
//   interval between the camera's GetLiveImage requests over images 30 to 50, against the
//   200 ms frame time: goal within 10 %.
// - cost: target 1 frame a second for 5 s; the main worker's processor time (its thread's
//   utime + stime from /proc) over the wall time: goal below 5 %.
// Prints both and the machine's load; the last line is the regulation's ratio.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/server.h"
#include "tools/motionsetup/core/camera/ms_main_thread.h"

namespace {

class Images final : public CQVHMainThreadEventLisner {
  public:
    int OnCameraOperation(const CQVDataCamOpe&) override { return 0; }
    void OnStatus(int, int) override {}
    int OnImage(DibGlobal, uint32_t) override {
        ++images;
        return 0;
    }
    void OnExternalIO(int32_t, int) override {}
    void OnCameraInfo(int, const CQVHttpNameData&, const CQVCameraInfo&, const CQVDataCamDataEx&) override {}
    std::atomic<int> images{0};
};

std::unique_ptr<camsim::CameraServer> start_camera() {
    camsim::ServerProfile p;
    p.family = camsim::Family::KxR3;
    p.address = "127.0.0.1";
    p.md.enabled = true;
    auto cam = std::make_unique<camsim::CameraServer>(p);
    std::string error;
    if (!cam->start(error)) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        std::exit(1);
    }
    return cam;
}

std::unique_ptr<CKxsHost> host_of(const camsim::CameraServer& cam) {
    auto h = std::make_unique<CKxsHost>(u"127.0.0.1", cam.port());
    (void)h->SetAccount(u"admin", u"admin");
    return h;
}

// The processor time (s) of this process's thread named `name`; -1 when none.
double thread_cpu_seconds(const std::string& name) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    double out = -1;
    while (dirent* e = readdir(d)) {
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string n;
        if (!std::getline(comm, n) || n != name) continue;
        std::ifstream stat(task + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            const size_t sp = text.find(' ', at);
            fields.push_back(text.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            if (sp == std::string::npos) break;
            at = sp + 1;
        }
        // Fields after the name: state is 3, utime 14, stime 15 (counted from 1 at the pid).
        if (fields.size() > 12) out = double(std::stoull(fields[11]) + std::stoull(fields[12])) / sysconf(_SC_CLK_TCK);
    }
    closedir(d);
    return out;
}

double load_average() {
    double l = 0;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

}  // namespace

int main() {
    using namespace std::chrono_literals;

    // Regulation.
    auto cam = start_camera();
    camsim::Fault delay;
    delay.kind = camsim::FaultKind::Delay;
    delay.match = "GetLiveImage";
    delay.count = 100000;
    delay.param = 60;
    delay.authorisedOnly = true;
    cam->injectFault(delay);
    Images images;
    {
        CQVHMainThread main(&images, *host_of(*cam), 60);
        main.SetTargetFrameRate(50);
        if (!main.Start()) return 1;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (images.images < 52 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        (void)main.Stop();
    }
    std::vector<int64_t> at;
    for (const auto& r : cam->observation().requests())
        if (r.authorised && r.target.find("GetLiveImage") != std::string::npos) at.push_back(r.steadyMs);
    if (at.size() < 51) {
        std::fprintf(stderr, "only %zu images\n", at.size());
        return 1;
    }
    const double mean = double(at[50] - at[30]) / 20.0;
    std::printf("regulation: 60 ms replies, target 5 fps: mean interval over images 30-50 %.1f ms (200 wanted)\n",
                mean);
    cam.reset();

    // Cost at 1 frame a second.
    cam = start_camera();
    Images slow;
    double cpu = 0, wall = 0;
    {
        CQVHMainThread main(&slow, *host_of(*cam), 60);
        main.SetTargetFrameRate(10);
        if (!main.Start()) return 1;
        while (slow.images < 1) std::this_thread::sleep_for(10ms);
        const double cpu0 = thread_cpu_seconds("msMain");
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        cpu = thread_cpu_seconds("msMain") - cpu0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (void)main.Stop();
    }
    std::printf("cost: 1 fps for %.1f s: main worker %.3f s of processor time, %.2f %% of the wall time "
                "(goal < 5 %%); %d images\n",
                wall, cpu, 100.0 * cpu / wall, slow.images.load());
    std::printf("load %.2f\n", load_average());
    std::printf("regulation mean / frame time: %.3f (goal 0.9 to 1.1)\n", mean / 200.0);
    return 0;
}
