// Camera connections against the camera simulator: frames at Proc equal the
// simulator's frame log (SHA-256, in order, no gap), request order per
// connection follows the golden tables, and injected faults end in the
// stated reaction with the stream recording again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "sim/observe.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim_link_rig.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_lock;
std::vector<std::string> g_hashes;  // SHA-256 of each frame Proc received

std::vector<std::string> g_audio;  // audio blocks Proc received
std::vector<int64_t> g_audio_ms;   // and their times

void on_frame(EngineThread*, ReMessage& m) {
    auto* f = reinterpret_cast<FrameSlot*>(m.lparam);
    {
        std::lock_guard l(g_lock);
        if (f->kind == RE_KIND_AUDIO) {
            g_audio.emplace_back(reinterpret_cast<const char*>(f->data), f->used);
            g_audio_ms.push_back(re_TimeMs(f->time));
        } else {
            g_hashes.push_back(camsim::sha256_hex(f->data, f->used));
        }
    }
    re_FrameRelease(f);
}

// lastError as the communication-state update saw it with each error bit set.
std::atomic<uint32_t> g_error_seen[6];
// Whether the image socket's error bit was seen set (it may clear again soon).
std::atomic<bool> g_bit_seen[6];

void on_comm_state(CamSocket* s) {
    if (s->kind == RE_SOCK_IMAGE)
        for (int b = 0; b < 6; ++b)
            if (s->errorBits.load() & (1u << b)) g_bit_seen[b].store(true);
    for (int b = 0; b < 6; ++b)
        if ((s->errorBits.load() & (1u << b)) && s->server->last_error.load() != 0)
            g_error_seen[b].store(s->server->last_error.load());
}

size_t frames_seen() {
    std::lock_guard l(g_lock);
    return g_hashes.size();
}

class CamSimLinkTest : public ::testing::TestWithParam<camsim::Family> {
  protected:
    void SetUp() override {
        {
            std::lock_guard l(g_lock);
            g_hashes.clear();
            g_audio.clear();
            g_audio_ms.clear();
        }
        ASSERT_EQ(linkrig::start_proc(startup_, on_frame), 0);
        ReSockOptions o;
        o.delay_scale = 0.01;  // 5 s pauses take 50 ms; read time-outs stay
        o.load_plugins = false;
        o.comm_state_update = on_comm_state;
        for (auto& e : g_error_seen) e.store(0);
        ASSERT_EQ(re_SockStart(o), 0);
    }
    void TearDown() override {
        linkrig::stop(server_);
        if (sim_) sim_->stop();
        if (camera_.image) re_FrameQueueFree(camera_.image.get());
        if (camera_.audio) re_FrameQueueFree(camera_.audio.get());
        if (camera2_.image) re_FrameQueueFree(camera2_.image.get());
        re_ReqTableSetImageTimeout(15000);
    }
    // With two cameras the server addresses them by id (camera2_ is slot 1).
    void start(camsim::Family family, std::function<void(camsim::CameraServer&)> before = {},
               bool audio = false, int cameras = 1) {
        camsim::ServerProfile p;
        p.family = family;
        p.audio = audio;
        p.address = "127.0.0.2";
        p.multiCamera = cameras > 1;
        p.cameras.resize(size_t(cameras));
        sim_ = std::make_unique<camsim::CameraServer>(p);
        std::string error;
        ASSERT_TRUE(sim_->start(error)) << error;
        if (before) before(*sim_);
        linkrig::point_at(server_, "127.0.0.2", sim_->port(), nvr::e2e::server_type(family));
        ASSERT_TRUE(linkrig::add_camera(server_, camera_, 0));
        camera_.evaluated = evaluated_;
        if (audio) {
            camera_.audio = std::make_unique<FrameQueue>();
            camera_.audio->kind = RE_KIND_AUDIO;
            ASSERT_EQ(re_FrameQueueInit(camera_.audio.get(), 256, 1, RE_AUDIO_UNIT * 64, RE_AUDIO_UNIT), 1);
        }
        ASSERT_NE(re_LinkAttach(&server_), nullptr);
        ASSERT_EQ(re_LinkAttachCamera(&server_, &camera_, 0, 10000, audio), 0);  // 10 fps
        if (cameras > 1) {
            ASSERT_TRUE(linkrig::add_camera(server_, camera2_, 1));
            ASSERT_EQ(re_LinkAttachCamera(&server_, &camera2_, 1, 10000, false), 0);
        }
        re_LinkStart(&server_);
    }
    // Every frame Proc got is the frame the simulator logged at that place.
    void expect_frames_match_log() {
        std::vector<std::string> got;
        {
            std::lock_guard l(g_lock);
            got = g_hashes;
        }
        linkrig::expect_log_prefix(got, sim_->observation().frames());
    }
    // Whether camera_'s settings are known before the link starts.
    bool evaluated_ = true;
    ReManualEvent startup_;
    std::unique_ptr<camsim::CameraServer> sim_;
    CamsvrEntry server_;
    CameraEntry camera_;
    CameraEntry camera2_;  // slot 1, for a server with two cameras
};

TEST_P(CamSimLinkTest, TwoCamerasOfOneServerEachStreamTheirOwnPictures) {
    // The server tells in its settings that it addresses its cameras by id;
    // each stream must name its camera from its first request on.
    start(GetParam(), {}, false, 2);
    ASSERT_TRUE(wait_until([] { return frames_seen() >= 40; })) << frames_seen();

    std::map<std::string, int> camera_of;
    for (const camsim::FrameRecord& r : sim_->observation().frames()) camera_of[r.sha256] = r.camera;
    int per_camera[3] = {};
    {
        std::lock_guard l(g_lock);
        for (const std::string& h : g_hashes) {
            ASSERT_EQ(camera_of.count(h), 1u);
            ++per_camera[camera_of[h] == 2 ? 2 : 1];
        }
    }
    EXPECT_GE(per_camera[1], 10);
    EXPECT_GE(per_camera[2], 10);
    std::vector<std::string> streams;
    for (const auto& r : sim_->observation().requests())
        if (r.target.find("GetOneShot") != std::string::npos) streams.push_back(r.target);
    std::sort(streams.begin(), streams.end());
    EXPECT_EQ(streams,
              (std::vector<std::string>{"/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=10000&mux=1",
                                        "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=10000&mux=2"}));
}

TEST_P(CamSimLinkTest, FramesEqualTheFrameLogAndRequestsFollowTheGoldenOrder) {
    // The settings reply comes one byte per write (headers cut anywhere); it
    // also lets the event session open before the per-camera requests, the
    // order the golden table was taken in.
    start(GetParam(), [](camsim::CameraServer& sim) {
        camsim::Fault f;
        f.kind = camsim::FaultKind::ByteWrites;
        f.match = "-set-";
        sim.injectFault(f);
    });
    ASSERT_TRUE(wait_until([] { return frames_seen() >= 20; })) << frames_seen();
    expect_frames_match_log();
    const auto conns = camsim::requests_by_connection(sim_->observation().requests());
    int command = 0, event = 0, image = 0;
    for (const auto& [id, targets] : conns) {
        ASSERT_FALSE(targets.empty());
        camsim::OrderScript script;
        if (targets[0].find("GetProtocolVersion") != std::string::npos) {
            script = camsim::OrderScript::ClassicCommand;
            ++command;
        } else if (targets[0].find("OpenCameraServer") != std::string::npos) {
            script = camsim::OrderScript::ClassicEvent;
            ++event;
        } else {
            script = camsim::OrderScript::ClassicImage;
            ++image;
        }
        std::string why;
        EXPECT_TRUE(camsim::order_matches(targets, camsim::golden_order(script), true, why))
            << camsim::order_script_name(script) << ": " << why;
    }
    EXPECT_EQ(command, 1);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(image, 1);
    EXPECT_EQ(server_.last_error.load(), 0u);
}

TEST_P(CamSimLinkTest, AnImageSocketWithNothingToAskStreamsOnceTheCamerasSettingsArrive) {
    // The camera's settings come after its server was read (a loaded machine
    // evaluates the schedule late): its image socket has nothing to ask and
    // closes; the settings reaching the link make it ask, once.
    evaluated_ = false;
    start(GetParam());
    auto image_closed = [&] {
        const ReCamLink* k = re_LinkOf(&server_);
        std::lock_guard l(server_.lock);
        return k != nullptr && (k->progress & RE_PG_SERVERINFO) && k->cams[0].image != nullptr &&
               k->cams[0].image->state == RE_SOCK_CLOSED;
    };
    ASSERT_TRUE(wait_until(image_closed));
    auto streams = [&] {
        size_t n = 0;
        for (const auto& r : sim_->observation().requests()) n += r.target.find("GetOneShot") != std::string::npos;
        return n;
    };
    EXPECT_EQ(streams(), 0u);
    camera_.evaluated = true;
    re_LinkApplySettings(&camera_);
    ASSERT_TRUE(wait_progress([] { return size_t(frames_seen()); }, 10)) << frames_seen();
    expect_frames_match_log();
    EXPECT_EQ(streams(), 1u);
}

struct FaultCase {
    camsim::FaultKind kind;
    int param;
    int error_bit;        // expected error bit on the image socket, -1 none checked
    uint32_t last_error;  // expected lastError at the reaction, 0 none checked
};

TEST_P(CamSimLinkTest, ImageStreamFaultsAreSurvived) {
    const FaultCase cases[] = {
        {camsim::FaultKind::JpegOversize, 0, RE_ERR_STREAM, 0},
        {camsim::FaultKind::StreamEnd, 3, -1, 0},
        {camsim::FaultKind::HttpStatus, 503, RE_ERR_STREAM, 0},
        {camsim::FaultKind::ErrorPage, 0, RE_ERR_STREAM, 0},
        {camsim::FaultKind::JpegNoLength, 0, RE_ERR_STREAM, 0},
        {camsim::FaultKind::Close, 0, -1, 0},
    };
    re_ReqTableSetImageTimeout(1000);  // a stalled stream is given up after 1 s
    start(GetParam());
    ASSERT_TRUE(wait_until([] { return frames_seen() >= 3; }));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(camsim::fault_name(c.kind));
        camsim::Fault f;
        f.kind = c.kind;
        f.match = "GetOneShot";
        f.param = c.param;
        if (c.kind == camsim::FaultKind::ErrorPage) f.text = "Invalid Parameter";
        for (auto& b : g_bit_seen) b.store(false);
        sim_->injectFault(f);
        // The engine ends the running stream (from this thread, as the Web
        // thread does); the next stream request meets the fault.
        (void)Reconnect(re_LinkOf(&server_)->sockets[2]);
        if (c.error_bit >= 0) {
            EXPECT_TRUE(wait_until([&] { return g_bit_seen[c.error_bit].load(); }));
        }
        if (c.last_error != 0) {
            EXPECT_EQ(g_error_seen[c.error_bit].load(), c.last_error);
        }
        // Recording resumes: new frames after the fault, each the logged one.
        const size_t before = frames_seen();
        EXPECT_TRUE(wait_until([&] { return frames_seen() >= before + 5; })) << frames_seen();
        EXPECT_EQ(sim_->pendingFaults(), 0u);
    }
    // A stream that stops sending: the image time-out (1 s here) gives error
    // bit 5 with lastError 10060 and a new stream request; frames come back
    // when the camera sends again.
    for (auto& b : g_bit_seen) b.store(false);
    sim_->stallStreams(true);
    EXPECT_TRUE(wait_until([] { return g_bit_seen[RE_ERR_TIMEOUT].load(); }));
    EXPECT_EQ(g_error_seen[RE_ERR_TIMEOUT].load(), 10060u);
    sim_->stallStreams(false);
    const size_t before_stall_end = frames_seen();
    EXPECT_TRUE(wait_until([&] { return frames_seen() >= before_stall_end + 5; })) << frames_seen();
    // Every frame handed on is a complete frame the camera sent.
    std::vector<std::string> sent;
    for (const camsim::FrameRecord& r : sim_->observation().frames()) sent.push_back(r.sha256);
    std::lock_guard l(g_lock);
    for (const std::string& h : g_hashes) EXPECT_NE(std::find(sent.begin(), sent.end(), h), sent.end());
}

TEST_P(CamSimLinkTest, AudioBlocksHoldTheRecordsTheCameraSent) {
    start(GetParam(), {}, true);
    // 10 ms records: a second of audio is a hundred.
    auto records_got = [] {
        std::lock_guard l(g_lock);
        size_t n = 0;
        for (const std::string& b : g_audio) n += b.size() > 6 ? (b.size() - 6) / 80 : 0;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return records_got() >= 150; })) << records_got();
    // Rebuild each record from its block (the block keeps its first record's
    // head; the counters run on by one) and compare with the frame log.
    std::vector<std::string> rebuilt;
    std::vector<int64_t> times;
    {
        std::lock_guard l(g_lock);
        times = g_audio_ms;
        for (const std::string& b : g_audio) {
            ASSERT_GE(b.size(), 6u);
            ASSERT_EQ((b.size() - 6) % 80, 0u);
            const uint32_t first = (uint32_t(uint8_t(b[2])) << 24) | (uint32_t(uint8_t(b[3])) << 16) |
                                   (uint32_t(uint8_t(b[4])) << 8) | uint32_t(uint8_t(b[5]));
            for (size_t k = 0; k * 80 + 6 < b.size(); ++k) {
                std::string r = b.substr(0, 2);
                const uint32_t c = first + uint32_t(k);
                r += char(c >> 24), r += char(c >> 16), r += char(c >> 8), r += char(c);
                r += b.substr(6 + k * 80, 80);
                rebuilt.push_back(camsim::sha256_hex(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
            }
        }
    }
    std::vector<std::string> sent;
    for (const camsim::FrameRecord& r : sim_->observation().frames())
        if (r.kind == camsim::MediaKind::Audio) sent.push_back(r.sha256);
    ASSERT_LE(rebuilt.size(), sent.size());
    for (size_t i = 0; i < rebuilt.size(); ++i) ASSERT_EQ(rebuilt[i], sent[i]) << "record " << i;
    // Blocks are dated in order.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]);
    const auto conns = camsim::requests_by_connection(sim_->observation().requests());
    // The information reply closes its connection, so the stream request
    // goes out on the next one: the audio connections together follow the order.
    std::vector<std::string> audio;
    for (const auto& [id, targets] : conns)
        if (!targets.empty() && targets[0].find("-qvaudio-01-") != std::string::npos)
            audio.insert(audio.end(), targets.begin(), targets.end());
    std::string why;
    EXPECT_TRUE(
        camsim::order_matches(audio, camsim::golden_order(camsim::OrderScript::ClassicAudio), false, why))
        << why;
}

INSTANTIATE_TEST_SUITE_P(Families, CamSimLinkTest,
                         ::testing::Values(camsim::Family::Classic, camsim::Family::KxR3),
                         [](const auto& info) {
                             return std::string(camsim::family_name(info.param)) == "kx-r3"
                                        ? std::string("KxR3")
                                        : std::string("Classic");
                         });

}  // namespace

namespace {

// Four camera servers on the one Sock thread at once: every camera's frames
// arrive complete and in the order its simulator logged them.
TEST(CamSimFourServersTest, EveryCameraRecordsItsOwnStream) {
    struct Cam {
        std::unique_ptr<camsim::CameraServer> sim;
        CamsvrEntry server;
        CameraEntry camera;
    };
    static std::mutex lock;
    static std::map<CameraEntry*, std::vector<std::string>> got;
    got.clear();
    ReProcHooks h;
    h.frame_hold = re_FrameHold;
    h.frame_release = re_FrameRelease;
    re_SetProcHooks(h);
    re_ProcResetDispatchTable();
    re_ProcDispatchTable().set(RE_PROC_FRAME, [](EngineThread*, ReMessage& m) {
        auto* f = reinterpret_cast<FrameSlot*>(m.lparam);
        {
            std::lock_guard l(lock);
            got[reinterpret_cast<CameraEntry*>(m.wparam)].push_back(camsim::sha256_hex(f->data, f->used));
        }
        re_FrameRelease(f);
    });
    re_ProcInit(10000);
    ReManualEvent startup;
    startup.set();
    ASSERT_EQ(re_StartProcThread(&startup), 0);
    ReSockOptions o;
    o.delay_scale = 0.01;
    o.load_plugins = false;
    ASSERT_EQ(re_SockStart(o), 0);
    Cam cams[4];
    for (int i = 0; i < 4; ++i) {
        camsim::ServerProfile p;
        p.family = i % 2 ? camsim::Family::KxR3 : camsim::Family::Classic;
        p.address = "127.0.0." + std::to_string(10 + i);
        cams[i].sim = std::make_unique<camsim::CameraServer>(p);
        std::string error;
        ASSERT_TRUE(cams[i].sim->start(error)) << error;
        Cam& c = cams[i];
        c.server.host = p.address;
        c.server.port = c.sim->port();
        c.server.type = i % 2 ? 11 : 4;
        c.server.basic = "YWRtaW46YWRtaW4=";
        c.camera.server = &c.server;
        c.camera.evaluated = true;
        c.camera.image = std::make_unique<FrameQueue>();
        ASSERT_EQ(re_FrameQueueInit(c.camera.image.get(), 256, 2, RE_VIDEO_UNIT * 4, RE_VIDEO_UNIT), 1);
        c.server.cameras[0] = &c.camera;
        ASSERT_NE(re_LinkAttach(&c.server), nullptr);
        ASSERT_EQ(re_LinkAttachCamera(&c.server, &c.camera, 0, 10000), 0);
    }
    for (Cam& c : cams) re_LinkStart(&c.server);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard l(lock);
        for (Cam& c : cams)
            if (got[&c.camera].size() < 20) return false;
        return true;
    }));
    for (Cam& c : cams) re_LinkShut(&c.server);
    for (Cam& c : cams) {
        std::vector<std::string> sent;
        for (const camsim::FrameRecord& r : c.sim->observation().frames()) sent.push_back(r.sha256);
        std::lock_guard l(lock);
        const auto& mine = got[&c.camera];
        ASSERT_LE(mine.size(), sent.size());
        for (size_t k = 0; k < mine.size(); ++k)
            ASSERT_EQ(mine[k], sent[k]) << c.server.host << " frame " << k;
    }
    re_SockStop();
    re_StopProcThread(5s);
    for (Cam& c : cams) {
        c.sim->stop();
        re_FrameQueueFree(c.camera.image.get());
    }
}

}  // namespace
