// The KX-R6 session protocol against the camera simulator: one server with a
// JPEG camera and an MPEG-4 camera. Frames and fragments at Proc equal the
// simulator's frame log, every connection follows its golden request order,
// and inputs and motion switched in the simulator become SENS and MOTN events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "sim/observe.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim_link_rig.h"

namespace {

using namespace std::chrono_literals;

struct Seen {
    CameraEntry* camera;
    int32_t code, state, value;
};

std::mutex g_lock;
std::vector<std::string> g_jpeg, g_mp4;  // SHA-256 of what Proc received
std::vector<Seen> g_events;

void on_frame(EngineThread*, ReMessage& m) {
    auto* f = reinterpret_cast<FrameSlot*>(m.lparam);
    {
        std::lock_guard l(g_lock);
        (f->kind == RE_KIND_MPEG4 ? g_mp4 : g_jpeg).push_back(camsim::sha256_hex(f->data, f->used));
    }
    re_FrameRelease(f);
}

void on_event(EngineThread*, ReMessage& m) {
    auto* e = reinterpret_cast<EngineEvent*>(m.lparam);
    if (e == nullptr) return;
    {
        std::lock_guard l(g_lock);
        g_events.push_back({reinterpret_cast<CameraEntry*>(m.wparam), e->code, e->state, e->value});
    }
    re_EventRelease(e);
}

size_t count(const std::vector<std::string>& v) {
    std::lock_guard l(g_lock);
    return v.size();
}

bool saw_event(CameraEntry* c, int32_t code, int32_t state, int32_t value) {
    std::lock_guard l(g_lock);
    for (const Seen& s : g_events)
        if (s.camera == c && s.code == code && s.state == state && s.value == value) return true;
    return false;
}

class SessionSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard l(g_lock);
            g_jpeg.clear();
            g_mp4.clear();
            g_events.clear();
        }
        ASSERT_EQ(linkrig::start_proc(startup_, on_frame, on_event), 0);
        ReSockOptions o;
        o.delay_scale = 0.01;
        o.load_plugins = false;
        ASSERT_EQ(re_SockStart(o), 0);

        camsim::ServerProfile p;
        p.family = camsim::Family::KxR6;
        p.address = "127.0.0.3";
        p.mpeg4 = true;
        p.cameras.resize(2);
        p.cameras[0].mpeg4 = true;
        sim_ = std::make_unique<camsim::CameraServer>(p);
        std::string error;
        ASSERT_TRUE(sim_->start(error)) << error;
        // The settings reply comes one byte per write, so that the event
        // session opens before the per-camera requests (the golden order).
        camsim::Fault f;
        f.kind = camsim::FaultKind::ByteWrites;
        f.match = "-set-";
        sim_->injectFault(f);

        linkrig::point_at(server_, p.address, sim_->port(), nvr::e2e::server_type(p.family));
        for (int i = 0; i < 2; ++i) {
            CameraEntry& c = cams_[i];
            c.server = &server_;
            c.slot = i;
            for (auto* q : {&c.image, &c.fragment}) {
                *q = std::make_unique<FrameQueue>();
                (*q)->kind = q == &c.image ? RE_KIND_IMAGE : RE_KIND_MPEG4;
                (*q)->camera = &c;
                (*q)->sequence = &c.sequence;
                ASSERT_EQ(re_FrameQueueInit(q->get(), 256, 2, RE_VIDEO_UNIT * 4, RE_VIDEO_UNIT), 1);
            }
            server_.cameras[i] = &c;
        }
        // The first camera (the one the server selects) records the MPEG-4
        // stream (size code 16), the second JPEG.
        cams_[0].working.present |= RE_SET_R;
        cams_[0].working.m.r = 16;
        ASSERT_NE(re_LinkAttach(&server_), nullptr);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(re_LinkAttachCamera(&server_, &cams_[i], i, 10000), 0);
        re_LinkStart(&server_);
    }
    void TearDown() override {
        linkrig::stop(server_);
        if (sim_) sim_->stop();
        for (CameraEntry& c : cams_) {
            if (c.image) re_FrameQueueFree(c.image.get());
            if (c.fragment) re_FrameQueueFree(c.fragment.get());
        }
    }
    // Every item Proc got is the one the simulator logged at that place.
    // Across reconnects the frames a closed connection still had in flight
    // are lost, never one of a connection that went on.
    void expect_log(camsim::MediaKind kind, const std::vector<std::string>& got_ref, bool reconnects = false) {
        std::vector<std::string> got;
        std::vector<camsim::FrameRecord> sent;
        {
            std::lock_guard l(g_lock);
            got = got_ref;
        }
        for (const camsim::FrameRecord& r : sim_->observation().frames())
            if (r.kind == kind) sent.push_back(r);
        ASSERT_LE(got.size(), sent.size());
        size_t next = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            size_t k = next;
            if (reconnects)
                while (k < sent.size() && sent[k].sha256 != got[i]) ++k;
            ASSERT_LT(k, sent.size()) << "item " << i << " was never sent";
            ASSERT_EQ(got[i], sent[k].sha256) << "item " << i;
            for (size_t m = next; m < k; ++m)
                ASSERT_NE(sent[m].connection, sent[k].connection) << "item " << i << ": frame " << m << " lost";
            next = k + 1;
        }
    }
    ReManualEvent startup_;
    std::unique_ptr<camsim::CameraServer> sim_;
    CamsvrEntry server_;
    CameraEntry cams_[2];
};

TEST_F(SessionSimTest, JpegAndMpeg4EqualTheFrameLogAndRequestsFollowTheGoldenOrder) {
    ASSERT_TRUE(wait_until([] { return count(g_jpeg) >= 20 && count(g_mp4) >= 3; }))
        << count(g_jpeg) << " frames, " << count(g_mp4) << " fragments";
    expect_log(camsim::MediaKind::Jpeg, g_jpeg);
    expect_log(camsim::MediaKind::Mpeg4, g_mp4);
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_NE(link, nullptr);
    {
        std::lock_guard l(server_.lock);  // the parsers run under it
        EXPECT_EQ(link->cams[0].sizeCode, 16);
        // The MPEG-4 rate and quality of the video list (quality code 4).
        EXPECT_EQ(link->r6.cams[0].mp4Rate, 10000u);
        EXPECT_EQ(link->r6.cams[0].mp4Quality, 70);
    }
    re_LinkShut(&server_);
    const auto conns = camsim::requests_by_connection(sim_->observation().requests());
    int command = 0, event = 0, image = 0, mpeg4 = 0;
    for (const auto& [id, targets] : conns) {
        ASSERT_FALSE(targets.empty());
        camsim::OrderScript script;
        if (targets[0].find("GetProtocolVersion") != std::string::npos) {
            script = camsim::OrderScript::R6Command;
            ++command;
        } else if (targets[0].find("OpenCameraServer") != std::string::npos) {
            script = camsim::OrderScript::R6Event;
            ++event;
        } else if (targets[0].find("v=mp4") != std::string::npos) {
            script = camsim::OrderScript::R6Mpeg4;
            ++mpeg4;
        } else {
            script = camsim::OrderScript::R6Image;
            ++image;
        }
        std::string why;
        EXPECT_TRUE(camsim::order_matches(targets, camsim::golden_order(script), true, why))
            << camsim::order_script_name(script) << ": " << why;
    }
    EXPECT_EQ(command, 1);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(image, 1);
    EXPECT_EQ(mpeg4, 1);
    EXPECT_EQ(server_.last_error.load(), 0u);
}

TEST_F(SessionSimTest, InputsAndMotionOfTheEventStreamBecomeEvents) {
    // The event stream runs once the first frames come.
    ASSERT_TRUE(wait_until([] { return count(g_jpeg) >= 3; }));
    ASSERT_TRUE(wait_until([&] {
        for (const auto& r : sim_->observation().requests())
            if (r.target.find("info.cgi") != std::string::npos) return true;
        return false;
    }));
    std::this_thread::sleep_for(200ms);
    sim_->setInput(2, true);
    for (CameraEntry& c : cams_) EXPECT_TRUE(wait_until([&] { return saw_event(&c, NVR_EVENT_SENS, 1, 1); }));
    {
        std::lock_guard l(server_.lock);
        EXPECT_TRUE(server_.sensors[1].state);
    }
    sim_->setInput(2, false);
    for (CameraEntry& c : cams_) EXPECT_TRUE(wait_until([&] { return saw_event(&c, NVR_EVENT_SENS, 0, 1); }));
    // The server drops every connection: the event socket opens a new
    // session and stream, and the next input change still arrives.
    auto info_requests = [&] {
        size_t n = 0;
        for (const auto& r : sim_->observation().requests()) n += r.target.find("info.cgi") != std::string::npos;
        return n;
    };
    const size_t streams = info_requests();
    sim_->dropConnections();
    ASSERT_TRUE(wait_until([&] { return info_requests() > streams; }));
    std::this_thread::sleep_for(200ms);
    sim_->setInput(3, true);
    EXPECT_TRUE(wait_until([&] { return saw_event(&cams_[1], NVR_EVENT_SENS, 1, 2); }));
    // Motion of the selected camera (the first).
    sim_->setMotion(1, true);
    EXPECT_TRUE(wait_until([&] { return saw_event(&cams_[0], NVR_EVENT_MOTN, 1, 1); }));
    // A state reported again raises nothing new.
    size_t before;
    {
        std::lock_guard l(g_lock);
        before = g_events.size();
    }
    sim_->setOutput(1, true);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);  // the parsers run under it
        ReCamLink* link = re_LinkOf(&server_);
        return link != nullptr && (link->set.outputs[0].state & RE_OUT_ON);
    }));
    std::lock_guard l(g_lock);
    EXPECT_EQ(g_events.size(), before);
}

TEST_F(SessionSimTest, AnImageRestartWithASessionIsAContinuationOfTheSockThread) {
    ASSERT_TRUE(wait_until([] { return count(g_jpeg) >= 5 && count(g_mp4) >= 2; }));
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_NE(link, nullptr);
    CamSocket* image = link->sockets[3];  // the JPEG camera's
    ASSERT_NE(image, nullptr);
    // An image session the server does not know: closing it never succeeds,
    // so the restart waits its whole time for it, on timers.
    std::atomic<bool> returned{false};
    re_SockLoop()->post([&] {
        {
            std::lock_guard l(server_.lock);
            link->imageSession = "0123";
        }
        re_ImageRestart(image);
        returned = true;
    });
    ASSERT_TRUE(wait_until([&] { return returned.load(); }));
    // Meanwhile the Sock thread serves the other camera.
    const size_t fragments = count(g_mp4);
    EXPECT_TRUE(wait_until([&] { return count(g_mp4) >= fragments + 3; }));
    // The image sequencer asked the server to close that session.
    EXPECT_TRUE(wait_until([&] {
        for (const auto& r : sim_->observation().requests())
            if (r.target.find("CloseCameraServer?connection_id=0123") != std::string::npos) return true;
        return false;
    }));
    // The restart gives the session up and the JPEG stream comes back.
    const size_t frames = count(g_jpeg);
    EXPECT_TRUE(wait_until([&] { return count(g_jpeg) >= frames + 5; }, 60s)) << count(g_jpeg);
    {
        std::lock_guard l(server_.lock);
        EXPECT_TRUE(link->imageSession.empty());
    }
    expect_log(camsim::MediaKind::Jpeg, g_jpeg, true);
}

}  // namespace
