// The viewer's data connection: 100 KB frames from a loopback access engine
// (the scripted one of the stream client's tests) read by VSP_Data and handed
// to a video stream's frame callback, beside a plain blocking socket reading
// the same packet bytes from the same kind of server, in the same run.
// Counters: "MiB_per_s" (ours), "socket_MiB_per_s" and "vs_socket", ours
// divided by the socket's (best of interleaved rounds of each, so that a
// loaded machine slows both alike). The target is a "vs_socket" of 0.5 or more.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr size_t kFrameBytes = 100 * 1000;
constexpr int kFrames = 300;
constexpr char kCamera[] = "7f00000700000001";

// The packets of one transfer for a client id: kFrames frames, then the end.
std::string transfer_bytes(uint32_t client) {
    std::string frame(kFrameBytes, '\0');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = char(i * 131 + 7);
    std::string out;
    out.reserve(kFrames * (kFrameBytes + 25) + 13);
    for (int i = 0; i < kFrames; ++i)
        out += vsptest::frame_packet(1, client, NvrTime{i * 100, 10, 2024}, 0, frame);
    out += vsptest::end_packet(1, client);
    return out;
}

// What the frame callback saw of one transfer.
struct Receiver {
    std::mutex mutex;
    std::condition_variable done_cv;
    uint64_t bytes = 0;
    int frames = 0;
    bool done = false;
    static int callback(void* context, const VSP_TimeStamp&, uint32_t, const uint8_t* data, uint32_t size) {
        auto* self = static_cast<Receiver*>(context);
        std::lock_guard lock(self->mutex);
        if (data != nullptr) {
            benchmark::DoNotOptimize(data[size / 2]);
            self->bytes += size;
            ++self->frames;
        } else if (size == VSP_FRAME_END_OF_STREAM) {
            self->done = true;
            self->done_cv.notify_all();
        }
        return 0;
    }
    void reset() {
        std::lock_guard lock(mutex);
        bytes = 0;
        frames = 0;
        done = false;
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return done_cv.wait_for(lock, 60s, [&] { return done; });
    }
};

// The plain baseline: the data request on a socket of its own, then recv()
// until `expected` bytes behind the answer's head are in.
class SocketReader {
  public:
    explicit SocketReader(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string req =
            "GET /pelorin-nvr/control.fcgi?command=data&connection_id=12&command_id=11 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n\r\n";
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
        // The head and the start packet come at once.
        std::string head;
        char c;
        while (ok_ && head.find("\r\n\r\n") == std::string::npos) {
            ok_ = ::recv(fd_, &c, 1, 0) == 1;
            head += c;
        }
        char start[13 + 4];
        size_t got = 0;
        while (ok_ && got < sizeof start) {
            const ssize_t n = ::recv(fd_, start + got, sizeof start - got, 0);
            ok_ = n > 0;
            got += ok_ ? size_t(n) : 0;
        }
    }
    ~SocketReader() { ::close(fd_); }
    bool ok() const { return ok_; }
    bool read(uint64_t expected, std::vector<uint8_t>& buf) {
        uint64_t got = 0;
        while (got < expected) {
            const ssize_t n = ::recv(fd_, buf.data(), std::min<uint64_t>(buf.size(), expected - got), 0);
            if (n <= 0) return false;
            got += uint64_t(n);
            benchmark::DoNotOptimize(buf.data());
        }
        return true;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

void BM_StreamData(benchmark::State& state) {
    vsptest::FakeAccessEngine ours_server, socket_server;
    ours_server.set_keepalive(0ms);
    socket_server.set_keepalive(0ms);
    if (!ours_server.ok() || !socket_server.ok()) {
        state.SkipWithError("no loopback listener");
        return;
    }
    Receiver receiver;
    VSP_Video video;
    video.vv_Connect(u"127.0.0.1", ours_server.port_text(), u"operator", u"op-pw");
    video.vv_SetDataCallback(&receiver, &Receiver::callback);
    SocketReader socket(socket_server.port());
    if (!socket.ok() || !socket_server.wait_count("data", 1, 10s)) {
        state.SkipWithError("the plain data request failed");
        return;
    }
    const std::string socket_bytes = transfer_bytes(1);
    std::vector<uint8_t> buf(256 * 1024);
    double ours = 1e9, plain = 1e9;
    uint64_t bytes = 0;
    for (auto _ : state) {
        receiver.reset();
        const size_t before = ours_server.requests("video").size();
        video.vv_StartVideo(kCamera, 1704067200, 1704067230, true);
        if (!ours_server.wait_count("video", before + 1, 30s)) {
            state.SkipWithError("no video command");
            return;
        }
        // The servers send the bytes they are given without copying them.
        std::string ours_bytes =
            transfer_bytes(uint32_t(std::stoul(ours_server.requests("video").back().param("client_id"))));
        std::string plain_bytes = socket_bytes;
        bytes = ours_bytes.size();
        const auto t0 = Clock::now();
        ours_server.send_data(std::move(ours_bytes));
        if (!receiver.wait() || receiver.frames != kFrames || receiver.bytes != uint64_t(kFrames) * kFrameBytes) {
            state.SkipWithError("the transfer did not arrive whole");
            return;
        }
        const auto t1 = Clock::now();
        socket_server.send_data(std::move(plain_bytes));
        if (!socket.read(bytes, buf)) {
            state.SkipWithError("the plain read failed");
            return;
        }
        const auto t2 = Clock::now();
        ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
        plain = std::min(plain, std::chrono::duration<double>(t2 - t1).count());
    }
    video.vv_StopVideo(false);
    const double mib = double(bytes) / (1 << 20);
    state.counters["MiB_per_s"] = mib / ours;
    state.counters["socket_MiB_per_s"] = mib / plain;
    state.counters["vs_socket"] = plain / ours;
}

BENCHMARK(BM_StreamData)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
