// The data connection against a scripted access engine: packets reach the
// streams they belong to, a stopped stream's packets are read and dropped,
// damaged streams end the data connection cleanly (and the command
// connection starts over), and a refused data request is asked again three
// times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_event.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_packet.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/stream_recorder.h"

namespace {

using namespace std::chrono_literals;
using vsptest::FakeAccessEngine;
using vsptest::FakeReply;
using vsptest::FakeRequest;
using vsptest::FrameCall;
using vsptest::FrameRecorder;

using vsptest::kCamera;
using vsptest::kHost;
using vsptest::kPassword;
using vsptest::kUser;
const NvrTime kNoon2007{43200000, 0, 2007};
const int64_t kNoon2007Seconds = 1167652800;

// A video stream of the fake's server, started; its client id as the fake saw it.
struct Playing {
    FrameRecorder frames;
    VSP_Video video;
    uint32_t client = 0;
    bool start(FakeAccessEngine& fake) {
        if (!video.vv_Connect(kHost, fake.port_text(), kUser, kPassword)) return false;
        video.vv_SetDataCallback(&frames, &FrameRecorder::callback);
        const size_t before = fake.requests("video").size();
        if (!video.vv_StartVideo(kCamera, 1199243045, 0, true) || !fake.wait_count("video", before + 1))
            return false;
        client = uint32_t(std::stoul(fake.requests("video").back().param("client_id")));
        return client == uint32_t(video.ClientId());
    }
};

TEST(StreamData, PacketsReachTheirStreams) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    Playing a, b;
    ASSERT_TRUE(a.start(fake));
    ASSERT_TRUE(b.start(fake));
    vsptest::EventTextRecorder texts;
    VSP_Event events;
    ASSERT_TRUE(events.ve_Connect(kHost, fake.port_text(), kUser, kPassword));
    events.ve_SetCallback(&texts, &vsptest::EventTextRecorder::callback);
    ASSERT_TRUE(events.ve_StartEvent(kCamera, 1199243045, VSP_EVENT_OPEN_END));
    ASSERT_TRUE(fake.wait_count("event", 1));
    EXPECT_EQ(fake.requests("event")[0].param("time_range"), "20080102_030405");
    const uint32_t ev = uint32_t(events.ClientId());

    // Frames, a reserved packet, markers and ends, several packets per write.
    fake.send_data(vsptest::frame_packet(7, a.client, kNoon2007, 540, "frame-1") +
                   vsptest::frame_packet(8, b.client, kNoon2007, 0, "b-frame") +
                   vsptest::packet(3, 7, a.client, "??") +
                   vsptest::frame_packet(7, a.client, kNoon2007, 540, ""));
    fake.send_data(vsptest::frame_packet(7, a.client, NvrTime{5, 5, 1968}, 1, "old") +
                   vsptest::marker_packet(7, a.client, kNoon2007, NvrTime{}) +
                   vsptest::events_packet(9, ev, {"line one", "line two"}) +
                   vsptest::end_packet(7, a.client) + vsptest::end_packet(9, ev));
    ASSERT_TRUE(a.frames.wait_code(VSP_FRAME_END_OF_STREAM));
    ASSERT_TRUE(texts.wait_count(2));
    std::vector<FrameCall> got = a.frames.calls();
    // (The connection's set-up notice may come first.)
    ASSERT_EQ(got.size(), 5u + (!got.empty() && !got[0].has_data));
    const size_t first = got.size() - 5;
    got.erase(got.begin(), got.begin() + first);
    EXPECT_EQ(got[0].data, "frame-1");
    EXPECT_EQ(got[0].info, 540u);
    EXPECT_EQ(got[0].time, (VSP_TimeStamp{kNoon2007Seconds, 0}));
    EXPECT_TRUE(got[1].has_data);  // an empty frame is a frame, not a code
    EXPECT_EQ(got[1].size, 0u);
    EXPECT_EQ(got[2].data, "old");
    EXPECT_EQ(got[2].time, (VSP_TimeStamp{-1, 0xFFFF}));
    EXPECT_FALSE(got[3].has_data);
    EXPECT_EQ(got[3].size, VSP_FRAME_MARKER);
    EXPECT_EQ(got[3].time, (VSP_TimeStamp{kNoon2007Seconds, 0}));
    EXPECT_FALSE(got[4].has_data);
    EXPECT_EQ(got[4].size, VSP_FRAME_END_OF_STREAM);
    EXPECT_EQ(got[4].time, VSP_TimeStamp{});
    ASSERT_EQ(b.frames.frames(), 1u);
    EXPECT_EQ(b.frames.calls().back().data, "b-frame");
    EXPECT_EQ(texts.bodies(),
              (std::vector<std::string>{std::string("\0\0\0\2line one\0line two\0", 22), ""}));

    // After a stop no callback comes for the stopped id, though its packets
    // still come (read whole and dropped: the next one is read cleanly).
    ASSERT_TRUE(a.video.vv_StopVideo(false));
    fake.send_data(vsptest::frame_packet(7, a.client, kNoon2007, 0, std::string(5000, 's')) +
                   vsptest::frame_packet(8, b.client, kNoon2007, 0, "after"));
    ASSERT_TRUE(b.frames.wait_frames(2));
    EXPECT_EQ(b.frames.calls().back().data, "after");
    EXPECT_EQ(a.frames.calls().size(), first + 5);
    EXPECT_EQ(a.video.Connection()->State(), VSP_STATE_SET_UP);
}

// A damaged stream ends the data connection: nothing after the damage is
// delivered, the streams hear the connection is lost, and the command
// connection shuts down and sets up anew.
TEST(StreamData, DamagedPacketsEndTheDataConnection) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"type 8", vsptest::packet(8, 7, 0, "")},
        {"oversized body", std::string("\0\0\0\7\0\0\0\0\x01\0\0\x0d\x01", 13)},
        {"short frame", vsptest::packet(1, 7, 0, std::string(11, 'x'))},
        {"short marker", vsptest::packet(7, 7, 0, std::string(15, 'x'))},
        {"closed by the server", ""},
    };
    bool first = true;
    for (const Case& c : cases) {
        FakeAccessEngine fake;
        ASSERT_TRUE(fake.ok());
        Playing p;
        ASSERT_TRUE(p.start(fake)) << c.what;
        std::string damage = c.bytes;
        if (damage.empty()) {
            fake.send_data(vsptest::frame_packet(7, p.client, kNoon2007, 0, "before"));
            ASSERT_TRUE(p.frames.wait_frames(1)) << c.what;
            fake.drop_data();
        } else {
            // The bad head carries the stream's client id.
            for (int i = 0; i < 4; ++i) damage[4 + i] = char(p.client >> (24 - 8 * i));
            fake.send_data(vsptest::frame_packet(7, p.client, kNoon2007, 0, "before") + damage +
                           vsptest::frame_packet(7, p.client, kNoon2007, 0, "after"));
        }
        ASSERT_TRUE(p.frames.wait_code(VSP_FRAME_CONNECTION_LOST)) << c.what;
        ASSERT_TRUE(fake.wait_count("shutdown", 1)) << c.what;
        if (first) {
            // A round later (about 5 s): set up anew.
            ASSERT_TRUE(fake.wait_count("setup", 2)) << c.what;
            ASSERT_TRUE(p.frames.wait_code(VSP_FRAME_CONNECTION_SET_UP)) << c.what;
            first = false;
        }
        std::vector<std::string> frames;
        for (const FrameCall& f : p.frames.calls())
            if (f.has_data) frames.push_back(f.data);
        EXPECT_EQ(frames, std::vector<std::string>{"before"}) << c.what;
    }
}

// The access engine's version refusal as the answer of the data request: the
// reader asks again three times, 500 ms apart, then gives up; the command
// connection goes down and starts over later.
TEST(StreamData, RefusedDataRequestIsAskedAgainThreeTimes) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_handler([](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.command == "data") return FakeReply{200, vsptest::reply_line(413, "Invalid client version")};
        return std::nullopt;
    });
    vsptest::NotifyRecorder notices;
    VSP_Connect* c = VSP_Mgr::vm_GetInstance()->vm_Connect(kHost, fake.port_text(), kUser, kPassword,
                                                           &notices, &vsptest::NotifyRecorder::callback);
    ASSERT_TRUE(notices.wait_code(VSP_NOTIFY_DOWN));
    const std::vector<FakeRequest> all = fake.requests();
    std::vector<std::string> names;  // (a keepalive follows the setup at its own pace)
    std::vector<FakeRequest> data;
    for (const FakeRequest& r : all) {
        if (r.command != "keepalive") names.push_back(r.command);
        if (r.command == "data") data.push_back(r);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"setup", "data", "data", "data", "data", "shutdown"}));
    for (size_t i = 1; i < data.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(data[i].at - data[i - 1].at).count(),
                  500);
    EXPECT_EQ(notices.codes().front(), VSP_NOTIFY_SET_UP);
    VSP_Mgr::vm_GetInstance()->vm_Release(c);
}

}  // namespace
