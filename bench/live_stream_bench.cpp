// The viewer's live image thread on the simulator's unpaced streams beside
// libcurl alone fetching the same stream into a callback that discards it, in
// the same run: the multipart JPEG path (part headers, slot, end repair,
// ImageCallback) and the MPEG-4 path (reader thread, splitter, queue, slot).
// Counters: "MB_per_s" (the bytes our path took from the stream as frames or
// fragments), "frames_per_s" (handed to ImageCallback), "dropped_per_s" (MPEG-4
// fragments the two-place queue let go while the consumer was busy),
// "curl_MB_per_s" and "vs_curl", ours divided by libcurl's (medians of
// interleaved rounds, so a loaded machine slows both alike). The target is a
// "vs_curl" of 0.8 or more.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/counter_reporter.h"
#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_image_thread.h"
#include "platform/text/utf.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRound = std::chrono::milliseconds(1500);
constexpr int kRounds = 5;

// Reads each frame the image thread hands over, as a tile does.
class Counter : public KXC_CameraCallbackIF {
  public:
    void ConnectionCallback(int32_t, int32_t) override {}
    void PtzCallback() override {}
    void ControlCallback(int32_t) override {}
    void FocusCallback() override {}
    void CameraInfoCallback() override {}
    void ImageCallback(IB_ImageBuffer* buffer, int32_t, int32_t) override {
        if (buffer == nullptr) return;
        int32_t slot = 0;
        uint8_t* data = nullptr;
        size_t size = 0;
        if (!buffer->IB_LockLatestImage(slot, data, size)) return;
        benchmark::DoNotOptimize(data[0]);
        buffer->IB_UnlockImage(slot);
    }
};

camsim::ServerProfile profile(bool mpeg4) {
    camsim::ServerProfile p;
    p.family = mpeg4 ? camsim::Family::KxR6 : camsim::Family::KxR3;
    p.model = mpeg4 ? "KX-R6" : "KX-R3";
    p.firmware = "2.01";
    p.auth = camsim::AuthMode::None;
    p.unpacedStreams = true;
    p.mpeg4 = mpeg4;
    p.cameras.assign(1, camsim::CameraProfile{});
    p.cameras[0].mpeg4 = mpeg4;
    p.cameras[0].jpegForm.cameraView = true;  // VGA frames of about 42 KB, MPEG-4 pictures of about 21 KB
    p.cameras[0].sizeCode = 1;
    return p;
}

struct Rate {
    double mb_per_s = 0, frames_per_s = 0, dropped_per_s = 0;
};

// One round of the image thread: a record as an opened session leaves it.
Rate ours(camsim::CameraServer& server, bool mpeg4) {
    KXC_CameraServerInfo r;
    r.host = platform::text::utf8_to_utf16(server.address());
    r.port = server.port();
    r.server_model = mpeg4 ? u"KX-R6" : u"KX-R3";
    r.frame_rate = 30;
    r.camera_count = 1;
    r.selected_camera = 1;
    r.cameras[0].present = 1;
    r.cameras[0].camera_id = 1;
    r.cameras[0].image_size = 3;
    r.cameras[0].video_mode = mpeg4 ? 5 : 0;
    Counter counter;
    r.callback = &counter;
    platform::thread::Event died{platform::thread::Event::Reset::kAuto};
    auto thread = std::make_unique<CHttpImageThread>(&r, &died, u"", 0);
    thread->StartStream(false);
    (void)thread->Start();
    // Timed from the first frame on.
    while (thread->FramesDelivered() == 0 && !died.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t b0 = thread->BytesReceived(), f0 = thread->FramesDelivered(), d0 = thread->FragmentsDropped();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRound);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    Rate rate{double(thread->BytesReceived() - b0) / 1e6 / secs, double(thread->FramesDelivered() - f0) / secs,
              double(thread->FragmentsDropped() - d0) / secs};
    thread->StopForGood();
    thread.reset();
    return rate;
}

struct CurlRound {
    Clock::time_point start{}, end{};
    uint64_t bytes = 0;
};

size_t discard(char*, size_t size, size_t n, void* user) {
    auto* round = static_cast<CurlRound*>(user);
    const auto now = Clock::now();
    if (round->start == Clock::time_point{}) round->start = now;  // from the first bytes on
    round->bytes += size * n;
    return now - round->start >= kRound ? 0 : size * n;  // 0 ends the transfer
}

double curl_alone(camsim::CameraServer& server, bool mpeg4) {
    const std::string url = server.url() + (mpeg4 ? "/-qvhttp-01-/video.cgi?v=mp4"
                                                  : "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000&v=640");
    CurlRound round;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &round);
    (void)curl_easy_perform(c);
    round.end = Clock::now();
    curl_easy_cleanup(c);
    const double secs = std::chrono::duration<double>(round.end - round.start).count();
    return secs > 0 ? double(round.bytes) / 1e6 / secs : 0;
}

void run(benchmark::State& state, bool mpeg4) {
    camsim::CameraServer server(profile(mpeg4));
    std::string error;
    if (!server.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> mine, fps, dropped, theirs;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            const Rate r = ours(server, mpeg4);
            mine.push_back(r.mb_per_s);
            fps.push_back(r.frames_per_s);
            dropped.push_back(r.dropped_per_s);
            theirs.push_back(curl_alone(server, mpeg4));
        }
    }
    const double a = nvrbench::median(mine), b = nvrbench::median(theirs);
    state.counters["MB_per_s"] = a;
    state.counters["frames_per_s"] = nvrbench::median(fps);
    state.counters["dropped_per_s"] = nvrbench::median(dropped);
    state.counters["curl_MB_per_s"] = b;
    state.counters["vs_curl"] = b > 0 ? a / b : 0;
    state.counters["load"] = nvrbench::load_average();
}

void BM_MultipartJpeg(benchmark::State& state) { run(state, false); }
void BM_Mpeg4Fragments(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_MultipartJpeg)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Mpeg4Fragments)->Iterations(1)->Unit(benchmark::kSecond);

namespace {

// Both streams' ratios on the last line.
class RatioReporter : public nvrbench::CounterReporter {
  public:
    RatioReporter() : CounterReporter("vs_curl") {}

  protected:
    void Take(const std::string& name, double value) override { ratios_[name] = value; }
    void Summarize() override {
        std::printf("\nour bytes per second / libcurl's (load %.1f): multipart JPEG %.2fx, MPEG-4 fragments %.2fx "
                    "(goal >= 0.8)\n",
                    nvrbench::load_average(), ratios_["BM_MultipartJpeg/iterations:1"],
                    ratios_["BM_Mpeg4Fragments/iterations:1"]);
    }

  private:
    std::map<std::string, double> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return nvrbench::run_benchmarks(argc, argv, reporter);
}
