// End to end: the real CaptureDaemon records a simulated KX-R6 server with an
// MPEG-4 camera and a JPEG camera. The JPEG frames of the final AVI files are
// the frames the simulator logged, in order and without a gap; the fragment
// files read back sample for sample as the simulator sent them; a sensor input
// switched in the simulator leaves a SENS line in the camera's event file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/sent_mpeg4.h"
#include "deploy/testing/subprocess.h"
#include "engine_process.h"
#include "nvr/lib/recording/container/mp4/hnvmp4.h"
#include "deploy/testing/recorded_media.h"
#include "sim/observe.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

using recmedia::files_named;
using recmedia::hex_id;

// Every weekday 00:00-24:00 at `fps` with image size code `r`; sensor input 2
// (id 1) records as an event.
NvrDay* every_day(uint64_t id, double fps, int32_t r) {
    NvrSchedule sched = nvr::e2e::all_day(fps);
    sched.base.r = r;
    sched.sensor_count = 1;
    sched.sensors[0].id = 1;
    // Stored as EVENT trigger="1": the only form that keeps the event enabled.
    sched.sensors[0].event.flags = kNvrModeEnabled | kNvrModeTrigger;
    sched.sensors[0].event.rate = fps;
    sched.sensors[0].event.priority = 3;
    sched.sensors[0].event.preset = -2;
    return nvr::e2e::every_day(id, sched);
}

// The samples of the complete groups of an MPEG-4 stream read so far (`in`,
// with its HTTP head); `whole` gets the stream up to its last complete group.
std::vector<std::string> complete_groups(const std::string& in, std::string* whole) {
    std::vector<std::string> samples;
    size_t at = in.find("\r\n\r\n");
    if (at == std::string::npos) return samples;
    at += 4;
    const size_t head = at;
    size_t group = at;
    while (at + 8 <= in.size()) {
        const uint32_t size = recmedia::mp4_be32(in, at);
        if (size < 8 || at + size > in.size()) break;
        const bool media = in.compare(at + 4, 4, "mdat") == 0;
        at += size;
        if (media) {
            for (std::string& s : recmedia::mpeg4_group(in.substr(group, at - group)).samples)
                samples.push_back(std::move(s));
            group = at;
        }
    }
    *whole = in.substr(head, group - head);
    return samples;
}

// Reads the simulator's MPEG-4 stream on a connection of its own until it
// holds `wanted` samples in complete groups (or `bound` passed, or the server
// closed): what the server sends, sample by sample; `whole` gets the stream up
// to its last complete group.
std::vector<std::string> fetch_mpeg4(const std::string& host, uint16_t port, size_t wanted,
                                     std::chrono::milliseconds bound, std::string* whole) {
    std::vector<std::string> samples;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return samples;
    timeval tv{5, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    (void)::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return samples;
    }
    const std::string req =
        "GET /-qvhttp-01-/video.cgi?v=mp4&type=live HTTP/1.0\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string in;
    const auto end = std::chrono::steady_clock::now() + bound;
    char buf[65536];
    while (samples.size() < wanted && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (n < 0) continue;  // nothing for a while: a loaded machine; the bound decides
        in.append(buf, size_t(n));
        samples = complete_groups(in, whole);
    }
    ::close(fd);
    return samples;
}

class SessionRecordE2eTest : public TempRootTest {};

TEST_F(SessionRecordE2eTest, RecordsJpegAndMpeg4CamerasOfAKxR6Server) {
    // The simulator makes its MPEG-4 clip with ffmpeg.
    if (nvr::e2e::find_in_path("ffmpeg").empty()) {
        if (nvr::e2e::ci_mode()) FAIL() << "ffmpeg is missing";
        GTEST_SKIP() << "ffmpeg is missing: the simulator cannot make its MPEG-4 clip";
    }
    camsim::ServerProfile profile;
    profile.family = camsim::Family::KxR6;
    profile.address = "127.0.0.8";
    profile.mpeg4 = true;
    profile.cameras.resize(2);
    profile.cameras[0].mpeg4 = true;
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    camsim::CameraServer& server = sim.server(0);
    const uint16_t port = server.port();

    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    const uint64_t mp4_id = 0x7F00000800000001ull, jpeg_id = 0x7F00000800000002ull;
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        nvr::e2e::add_server(*doc, nvr::e2e::server_type(profile.family), profile.address, port);
        for (int i = 0; i < 2; ++i) {
            const uint64_t id = i == 0 ? mp4_id : jpeg_id;
            // The first camera records the MPEG-4 stream (image size code 16).
            nvr::e2e::add_camera(*doc, id, i, profile.address, port, i == 0 ? u"Hall" : u"Gate",
                                 every_day(id, 10.0, i == 0 ? 16 : 1));
        }
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

    // What the server sends on its MPEG-4 stream, read beside the engine.
    std::vector<std::string> reference;
    std::string stream;
    // Two and a half turns of the simulator's clip (30 pictures), however long a loaded machine takes.
    std::thread fetch([&] { reference = fetch_mpeg4(profile.address, port, 75, 120s, &stream); });

    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
    if (!engine.started()) fetch.join();
    ASSERT_TRUE(engine.started());
    const std::filesystem::path videos = disk / "Pelorin-DAZ" / "videofiles";
    const bool recording = wait_until(
        [&] {
            bool jpeg = false;
            for (const auto& f : files_named(videos, "NVR_STANDBY_MEDIA_.*\\.avi"))
                jpeg = jpeg || std::filesystem::file_size(f) > 64 * 1024;
            return jpeg && !files_named(videos, "NVR_STANDBY_MPEG4_.*").empty();
        },
        30s);
    fetch.join();
    EXPECT_TRUE(recording) << engine.err();
    // A sensor input on and off: a SENS event from each camera.
    server.setInput(2, true);
    std::this_thread::sleep_for(1500ms);
    server.setInput(2, false);
    std::this_thread::sleep_for(1500ms);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();
    EXPECT_TRUE(files_named(videos, "NVR_STANDBY_.*").empty());

    // JPEG: every stored frame is the next one the simulator logged.
    const std::vector<std::string> sent = recmedia::sent_jpegs(server.observation().frames());
    ASSERT_FALSE(files_named(videos, "NVR_MEDIA_" + hex_id(jpeg_id) + "_.*\\.avi").empty()) << engine.err();
    std::string read_error;
    const std::vector<std::string> stored = recmedia::recorded_jpegs(videos, jpeg_id, read_error);
    EXPECT_EQ(read_error, "");
    EXPECT_GE(stored.size(), 20u);
    EXPECT_EQ(recmedia::run_break(stored, sent, "JPEG frame"), "");
    const std::string ffprobe = nvr::e2e::find_in_path("ffprobe");
    if (ffprobe.empty() && nvr::e2e::ci_mode()) ADD_FAILURE() << "ffprobe is missing";
    // Independent checks: ffprobe counts the frames of the JPEG camera's
    // indexes, and the samples of the simulator's own stream.
    auto probe_frames = [&](const std::filesystem::path& f, bool drefs) {
        std::vector<std::string> args{ffprobe, "-v", "error"};
        if (drefs) args.insert(args.end(), {"-enable_drefs", "1"});
        args.insert(args.end(), {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", f.string()});
        EngineProcess probe(args, {}, root_ / "out");
        EXPECT_EQ(probe.wait_exit(120s), 0) << EngineProcess::slurp(root_ / "out" / "stderr.txt");
        return std::atoll(EngineProcess::slurp(root_ / "out" / "stdout.txt").c_str());
    };
    if (!ffprobe.empty()) {
        int64_t indexed = 0;
        for (const auto& f : files_named(videos, "NVR_INDEX_" + hex_id(jpeg_id) + "_.*\\.mov"))
            indexed += probe_frames(f, true);
        EXPECT_EQ(indexed, int64_t(stored.size()));
        const std::filesystem::path sent_mp4 = root_ / "out" / "sent.mp4";
        std::ofstream(sent_mp4, std::ios::binary) << stream;
        EXPECT_EQ(probe_frames(sent_mp4, false), int64_t(reference.size()));
    }

    // MPEG-4: the fragment files read back sample for sample as sent; the
    // clip repeats, so the reference runs on cyclically.
    ASSERT_GE(reference.size(), 30u);
    const size_t period = 30;  // the simulator's clip: 3 s at 10 pictures a second
    for (size_t i = period; i < reference.size(); ++i) ASSERT_EQ(reference[i], reference[i - period]) << i;
    reference.resize(period);
    const auto mp4 = files_named(videos, "NVR_MPEG4_" + hex_id(mp4_id) + "_.*\\.mov");
    ASSERT_FALSE(mp4.empty());
    std::vector<std::string> read_back;
    for (const auto& f : mp4) {
        std::unique_ptr<hnvmp4_file, void (*)(hnvmp4_file*)> h(
            hnvmp4_open_read(platform::text::utf8_to_utf16(f.string())),
            [](hnvmp4_file* x) { hnvmp4_close(x, nullptr, false); });
        ASSERT_NE(h, nullptr) << f;
        for (int guard = 0; guard < 10000; ++guard) {
            hnvmp4_frame* frames[16] = {};
            uint32_t count = 16;
            const int r = hnvmp4_read_frames(h.get(), frames, &count, false, false);
            for (uint32_t k = 0; k < count; ++k)
                read_back.emplace_back(reinterpret_cast<const char*>(frames[k]->data.data()), frames[k]->data.size());
            hnvmp4_free_frames(frames, count);
            if (r != 0 || count == 0) break;
        }
    }
    EXPECT_GE(read_back.size(), 20u);
    EXPECT_EQ(recmedia::run_break(read_back, reference, "MPEG-4 sample", period), "");

    // The sensor event in the JPEG camera's event file.
    const auto events = files_named(disk / "Pelorin-DAZ" / "eventfiles", "NVR_EVENT_" + hex_id(jpeg_id) + "_.*");
    ASSERT_FALSE(events.empty());
    std::string lines;
    for (const auto& f : events) lines += recmedia::file_bytes(f);
    std::string requests;
    for (const auto& r : server.observation().requests()) requests += r.target + "\n";
    std::string logs;
    for (const auto& f : files_named(daz() / "logs", ".*")) logs += recmedia::file_bytes(f);
    EXPECT_NE(lines.find(":SENS1:"), std::string::npos) << lines << requests << logs;
    EXPECT_NE(lines.find(":SENS0:"), std::string::npos) << lines;
}

}  // namespace
