// First frame of a `video` request through Apache, end to end: a storage
// server (Apache in front of the access engine) with a recording of 1080p
// JPEG frames (ffmpeg's noisy test pattern through cjpeg, about 370 KB); a
// client opens its data connection as the viewer does (setup, data request,
// start packet), then sends the `video` command (real-time play from the
// recording's start) and times it from the command's send to the first frame
// packet received whole on the data connection.
//
// Baseline, interleaved with it: a `keepalive` command of the same connection,
// sent to its reply, the round trip through Apache and the engine's control
// thread that every command costs. Goal: first frame <= 50 ms (median of the
// rounds). The last line gives both medians and their ratio.
// Files go to $NVR_BENCH_DIR (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ae_recording_fixture.h"
#include "bench/bench_support.h"
#include "deploy/testing/storage_server.h"
#include "platform/endian/endian.h"
#include "platform/http/http.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace http = platform::http;

constexpr const char* kHeaders =
    "zd90-client: Viewer\r\nzd90-client-version: 2.0mn\r\nzd90-vap-version: 1.0\r\nzd90-rap-version: 1.0\r\n";
constexpr int kFrames = 90;  // three seconds at 30 fps

using nvrbench::median;

class Client {
  public:
    explicit Client(uint16_t port) : conn_(session_.connect("127.0.0.1", port, "operator", "op-pw")) {}

    // A control command's reply body; empty on failure.
    std::string command(const std::string& query) {
        auto r = conn_->open_request("GET", "/pelorin-nvr/control.fcgi?" + query);
        if (!r->add_headers(kHeaders, http::HeaderMode::Replace) || !r->send() || r->status() != 200) return {};
        std::string body;
        char buf[4096];
        for (size_t got = 0; r->read(buf, sizeof buf, got) && got > 0;) body.append(buf, got);
        return body;
    }

  private:
    http::Session session_;
    std::shared_ptr<http::Connection> conn_;
};

// One round: setup, data connection, then the timed `keepalive` and `video`.
// False when something failed.
bool round(uint16_t port, const std::string& camera, const std::string& range, double* keepalive_ms,
           double* first_ms) {
    Client control(port);
    const std::string setup = control.command("command=setup");
    const size_t at = setup.find("Connection-id: ");
    if (at == std::string::npos) return false;
    const std::string id = std::to_string(std::atoi(setup.c_str() + at + 15));
    http::Session data_session;
    auto data_conn = data_session.connect("127.0.0.1", port, "operator", "op-pw");
    auto data = data_conn->open_request("GET", "/pelorin-nvr/control.fcgi?command=data&connection_id=" +
                                                   std::to_string(std::stoi(id) + 1) + "&command_id=" + id);
    if (!data->add_headers(kHeaders, http::HeaderMode::Replace) || !data->send() || data->status() != 200)
        return false;
    uint8_t head[13];
    std::vector<uint8_t> body;
    const auto next_packet = [&](int* type) {
        if (!data->read_exactly(head, sizeof head)) return false;
        body.resize(platform::endian::load_be32(head + 8));
        *type = head[12];
        return body.empty() || data->read_exactly(body.data(), body.size());
    };
    int type = -1;
    if (!next_packet(&type) || type != 0) return false;  // the start packet

    auto t0 = Clock::now();
    if (control.command("command=keepalive&connection_id=" + id).find("200") == std::string::npos) return false;
    *keepalive_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    t0 = Clock::now();
    if (control.command("command=video&connection_id=" + id + "&camera_id=" + camera +
                        "&client_id=3&time_range=" + range)
            .find("200") == std::string::npos)
        return false;
    do {
        if (!next_packet(&type)) return false;
    } while (type != 1);
    *first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    (void)control.command("command=shutdown&connection_id=" + id);
    data->abort();
    return true;
}

double g_first = 0, g_keepalive = 0;

void BM_FirstFrame1080p(benchmark::State& state) {
    const auto& pictures = nvrbench::frames_of(nvrbench::k1080p);
    if (pictures.empty()) {
        state.SkipWithError("ffmpeg and cjpeg are needed to make the frames");
        return;
    }
    nvr::e2e::StorageServer server;
    nvr::e2e::StorageServerOptions o;
    o.start_recording_engine = false;
    const std::string why = server.start(o);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    // A recording that began an hour ago.
    const int64_t start = int64_t(::time(nullptr)) - 3600;
    // The recording engine is not started: the folder is made here.
    std::error_code ec;
    std::filesystem::create_directories(server.video_folder(), ec);
    aetest::RecordingWriter w;
    if (!w.create(server.video_folder().string() + "/", o.camera_id, start)) {
        state.SkipWithError("the recording could not be written");
        return;
    }
    for (int i = 0; i < kFrames; ++i) (void)w.add(uint64_t(i) * 33, pictures[size_t(i) % pictures.size()]);
    if (w.finish().empty()) {
        state.SkipWithError("the recording could not be written");
        return;
    }
    const std::string camera = server.camera_id_text();
    const std::string range = nvr::e2e::StorageServer::range_time(start * 1000);
    std::vector<double> first, keepalive;
    bool warmed = false;
    for (auto _ : state) {
        double k = 0, f = 0;
        // The catalogue sees the new recording a moment after it was written:
        // rounds before the first frame came are not counted.
        bool ok = round(server.apache().port(), camera, range, &k, &f);
        for (int tries = 0; !warmed && !ok && tries < 50; ++tries) {
            ::usleep(100000);
            ok = round(server.apache().port(), camera, range, &k, &f);
        }
        if (!ok) {
            state.SkipWithError(("no frame came: " + server.diagnostics()).c_str());
            break;
        }
        warmed = true;
        state.SetIterationTime(f / 1000);
        first.push_back(f);
        keepalive.push_back(k);
    }
    server.stop();
    if (first.empty()) return;
    g_first = median(first);
    g_keepalive = median(keepalive);
    state.counters["first_frame_ms"] = g_first;
    state.counters["keepalive_ms"] = g_keepalive;
    state.counters["frame_kB"] = double(pictures[0].size()) / 1024;
}
BENCHMARK(BM_FirstFrame1080p)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double load = nvrbench::load_average();
    std::printf("first 1080p frame of a video request through Apache, median ms (goal <= 50), load %.1f: "
                "first frame %.1f | keepalive round trip %.1f | ratio first frame / keepalive %.2f\n",
                load, g_first, g_keepalive, g_keepalive > 0 ? g_first / g_keepalive : 0.0);
    return 0;
}
