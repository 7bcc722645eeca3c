// The command connection against a scripted access engine on loopback: one
// shared connection per server, the setup and its data connection,
// keepalives, stream ids, the loopback redirect, and what each kind of
// refusal or failure does to the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/stream_recorder.h"

namespace {

using namespace std::chrono_literals;
using vsptest::FakeAccessEngine;
using vsptest::FakeReply;
using vsptest::FakeRequest;
using vsptest::NotifyRecorder;

using vsptest::kCamera;
using vsptest::kHost;
using vsptest::kPassword;
using vsptest::kUser;

int64_t ms_between(const FakeRequest& a, const FakeRequest& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count();
}

// The commands the fake saw, by name, without the data connections and the
// keepalives of idle moments.
std::vector<std::string> commands(const FakeAccessEngine& fake) {
    std::vector<std::string> out;
    for (const FakeRequest& r : fake.requests())
        if (r.command != "data" && r.command != "keepalive") out.push_back(r.command);
    return out;
}

// Holds a reference on a connection (with a notification callback) for a test.
struct Held {
    VSP_Connect* connection = nullptr;
    NotifyRecorder notices;
    Held(const FakeAccessEngine& fake, std::u16string host = kHost) {
        connection = VSP_Mgr::vm_GetInstance()->vm_Connect(host, fake.port_text(), kUser, kPassword, &notices,
                                                           &NotifyRecorder::callback);
    }
    ~Held() { VSP_Mgr::vm_GetInstance()->vm_Release(connection); }
};

TEST(StreamConnect, StreamsOfOneServerShareOneSetupAndTheLastReleaseShutsDown) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    VSP_Video a, b;
    ASSERT_TRUE(a.vv_Connect(kHost, fake.port_text(), kUser, kPassword));
    ASSERT_TRUE(b.vv_Connect(kHost, fake.port_text(), kUser, kPassword));
    ASSERT_EQ(a.Connection(), b.Connection());
    ASSERT_TRUE(a.vv_StartVideo(kCamera, 1199243045, 1199246400, false));
    ASSERT_TRUE(b.vv_StartVideo(kCamera, 1199243045, 0, true));
    ASSERT_TRUE(fake.wait_count("video", 2));
    EXPECT_TRUE(a.vv_IsConnected());
    EXPECT_NE(a.ClientId(), b.ClientId());

    // The setup's ids: the data request names both, each video its connection.
    const std::vector<FakeRequest> data = fake.requests("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].param("connection_id"), "12");
    EXPECT_EQ(data[0].param("command_id"), "11");
    const std::vector<FakeRequest> videos = fake.requests("video");
    EXPECT_EQ(
        videos[0].target,
        "/pelorin-nvr/control.fcgi?command=video&camera_id=7f00000700000001&client_id=" +
            std::to_string(a.ClientId()) +
            "&connection_id=11&frame_rate=5&no_skip=0&play_rate=100&time_range=20080102_030405_20080102_"
            "040000&transfer=0");
    EXPECT_EQ(videos[1].param("time_range"), "20080102_030405_30000101_000000");
    EXPECT_EQ(videos[1].param("transfer"), "1");

    a.vv_Disconnect();
    ASSERT_TRUE(b.vv_StopVideo(true));  // executed: everything queued before it went out
    EXPECT_EQ(commands(fake), (std::vector<std::string>{"setup", "video", "video", "stop"}));
    b.vv_Disconnect();  // the last holder: "shutdown" goes out before it returns
    EXPECT_EQ(commands(fake), (std::vector<std::string>{"setup", "video", "video", "stop", "shutdown"}));
    EXPECT_EQ(fake.requests("shutdown")[0].param("connection_id"), "11");
}

TEST(StreamConnect, LoopbackNamesReachTheMasterAddress) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    VSP_Mgr* mgr = VSP_Mgr::vm_GetInstance();
    mgr->vm_SetMasterHost(u"127.0.0.1");
    // Each case reaches the fake only at the address the rule gives it.
    struct Case {
        const char16_t* host;
        bool redirected;
    } cases[] = {
        {u"localhost", true},
        {u"127.0.0.1", true},
        {u"localhost.localdomain", true},
        {u"LOCALHOST", false},  // not a loopback name by its text: its own address (127.0.0.1)
    };
    size_t setups = 0;
    for (const Case& c : cases) {
        mgr->vm_SetMasterPort(c.redirected ? fake.port_text() : u"1");
        VSP_Video v;
        ASSERT_TRUE(v.vv_Connect(c.host, c.redirected ? u"1" : fake.port_text(), kUser, kPassword));
        EXPECT_TRUE(fake.wait_count("setup", ++setups)) << std::u16string(c.host).size();
        v.vv_Disconnect();
    }
    // Without a master address a loopback name is reached on its own port.
    mgr->vm_SetMasterHost(u"");
    mgr->vm_SetMasterPort(u"");
    VSP_Video v;
    ASSERT_TRUE(v.vv_Connect(u"localhost", fake.port_text(), kUser, kPassword));
    EXPECT_TRUE(fake.wait_count("setup", ++setups));
}

// Set up with nothing to send: a keepalive without "connection_id" at once,
// then about every 5 s; one answered 503 only makes the thread pause, the
// connection stays.
TEST(StreamConnect, IdleConnectionSendsKeepalivesEveryFiveSeconds) {
    std::atomic<int> keepalives{0};
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_handler([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.command == "keepalive" && keepalives++ == 0) return FakeReply{503, "busy"};
        return std::nullopt;
    });
    Held held(fake);
    ASSERT_TRUE(fake.wait_count("keepalive", 2, 40s));
    const std::vector<FakeRequest> all = fake.requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].command, "setup");
    EXPECT_EQ(all[1].command, "data");
    EXPECT_EQ(all[2].target, "/pelorin-nvr/control.fcgi?command=keepalive");
    EXPECT_EQ(all[3].target, "/pelorin-nvr/control.fcgi?command=keepalive");
    EXPECT_GE(ms_between(all[2], all[3]), 4900);
    EXPECT_EQ(held.connection->State(), VSP_STATE_SET_UP);
    EXPECT_EQ(held.notices.codes(), std::vector<int32_t>{VSP_NOTIFY_SET_UP});
}

TEST(StreamConnect, CommandsCarryTheStreamIdFromVideoUntilStop) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_ids(11, 7);
    VSP_Video v;
    ASSERT_TRUE(v.vv_Connect(kHost, fake.port_text(), kUser, kPassword));
    ASSERT_TRUE(v.vv_StartVideo(kCamera, 1199243045, 0, false));
    ASSERT_TRUE(v.vv_Pause());
    v.vv_Faster();
    ASSERT_TRUE(v.vv_StopVideo(true));
    ASSERT_TRUE(v.vv_Resume());
    ASSERT_TRUE(fake.wait_count("resume", 1));
    const std::vector<FakeRequest> rs = fake.requests();
    std::vector<std::string> seen;
    for (const FakeRequest& r : rs)
        if (r.command != "setup" && r.command != "data" && r.command != "keepalive")
            seen.push_back(r.command + (r.has("stream_id") ? "/" + r.param("stream_id") : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"video", "pause/7", "modify/7", "stop/7", "resume"}));
    EXPECT_EQ(fake.requests("modify")[0].param("play_rate"), "200");
}

// 503: the command goes back to the head of the queue and is sent again after
// 500 ms, before anything queued behind it.
TEST(StreamConnect, BusyAnswerPutsTheCommandBackFirst) {
    std::atomic<int> busy{0};
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_handler([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.command == "video" && busy++ < 2) return FakeReply{503, "busy"};
        return std::nullopt;
    });
    VSP_Video v;
    ASSERT_TRUE(v.vv_Connect(kHost, fake.port_text(), kUser, kPassword));
    ASSERT_TRUE(v.vv_StartVideo(kCamera, 1199243045, 0, false));
    ASSERT_TRUE(v.vv_Pause());
    ASSERT_TRUE(fake.wait_count("pause", 1));
    EXPECT_EQ(commands(fake), (std::vector<std::string>{"setup", "video", "video", "video", "pause"}));
    const std::vector<FakeRequest> videos = fake.requests("video");
    EXPECT_GE(ms_between(videos[0], videos[1]), 500);
    EXPECT_GE(ms_between(videos[1], videos[2]), 500);
    EXPECT_EQ(fake.requests("setup").size(), 1u);  // no reconnect
}

// A server of another version (a 200 without the version header, or the
// access engine's refusal line) is asked three more times, 500 ms apart;
// then the connection is down (state 0, notice 1) and tries again later.
TEST(StreamConnect, VersionRefusalsAreRetriedThreeTimes) {
    struct Case {
        const char* what;
        FakeReply reply;
    } cases[] = {
        {"no version header", FakeReply{200, vsptest::reply_line(200) + "Connection-id: 1\r\n", false}},
        {"refusal line", FakeReply{200, vsptest::reply_line(413, "Invalid client version")}},
    };
    for (const Case& c : cases) {
        FakeAccessEngine fake;
        ASSERT_TRUE(fake.ok());
        fake.set_handler([&](const FakeRequest& r) -> std::optional<FakeReply> {
            if (r.command == "setup") return c.reply;
            return std::nullopt;
        });
        Held held(fake);
        ASSERT_TRUE(held.notices.wait_code(VSP_NOTIFY_DOWN)) << c.what;
        const std::vector<FakeRequest> setups = fake.requests("setup");
        ASSERT_EQ(setups.size(), 4u) << c.what;
        for (size_t i = 1; i < setups.size(); ++i)
            EXPECT_GE(ms_between(setups[i - 1], setups[i]), 500) << c.what;
        EXPECT_EQ(fake.data_connections(), 0) << c.what;
        // (It goes on cycling between states 0 and 1.)
        EXPECT_NE(held.connection->State(), VSP_STATE_SET_UP) << c.what;
    }
}

// Setups that fail in other ways leave the connection down: commands queued
// meanwhile complete unsent, the notice 1 comes every round.
TEST(StreamConnect, FailedSetupsKeepTheConnectionDown) {
    struct Case {
        const char* what;
        FakeReply reply;
    } cases[] = {
        {"404", FakeReply{404, "not here"}},
        {"reply 201", FakeReply{200, vsptest::reply_line(201, "OK, already setup")}},
        {"no reply line", FakeReply{200, "Connection-id: 1\r\n"}},
        {"500", FakeReply{500, "oops"}},
    };
    for (const Case& c : cases) {
        FakeAccessEngine fake;
        ASSERT_TRUE(fake.ok());
        fake.set_handler([&](const FakeRequest&) -> std::optional<FakeReply> { return c.reply; });
        Held held(fake);
        ASSERT_TRUE(held.notices.wait_code(VSP_NOTIFY_DOWN)) << c.what;
        // Executed as far as it goes: completed unsent in the next round.
        EXPECT_TRUE(held.connection->vc_Execute(VSP_Command("pause"))) << c.what;
        EXPECT_EQ(fake.requests("pause").size(), 0u) << c.what;
        EXPECT_EQ(fake.data_connections(), 0) << c.what;
        // (It goes on cycling between states 0 and 1.)
        EXPECT_NE(held.connection->State(), VSP_STATE_SET_UP) << c.what;
    }
}

// A setup refused with 413 (other than the version refusal) ends the command
// thread for good: nothing more is sent, and executing returns at once.
TEST(StreamConnect, SetupRefusalEndsTheCommandThread) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_handler([](const FakeRequest&) -> std::optional<FakeReply> {
        return FakeReply{200, vsptest::reply_line(413, "Not for you")};
    });
    Held held(fake);
    ASSERT_TRUE(fake.wait_count("setup", 1));
    const auto asked = std::chrono::steady_clock::now();
    // Until the thread has ended, the command waits for a round that never
    // sends it; afterwards it is refused at once.
    while (held.connection->vc_Execute(VSP_Command("pause")) &&
           std::chrono::steady_clock::now() - asked < 30s) {
    }
    EXPECT_FALSE(held.connection->vc_Execute(VSP_Command("pause")));
    EXPECT_EQ(commands(fake), std::vector<std::string>{"setup"});
    EXPECT_EQ(held.connection->State(), VSP_STATE_CONNECTED);
}

// A command stuck behind one the server keeps answering 503 (Apache while the
// engine is down) does not hold its caller longer than the receive time-out
// plus 5 s; it is then taken back and never sent.
TEST(StreamConnect, ExecuteWaitsNoLongerThanItsBound) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    fake.set_keepalive(200ms);  // the data connection stays within the short receive time-out
    fake.set_handler([](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.command == "pause") return FakeReply{503, "busy"};
        return std::nullopt;
    });
    VSP_Mgr* mgr = VSP_Mgr::vm_GetInstance();
    const VSP_ConnectOptions saved = mgr->vm_GetConnectOptions();
    mgr->vm_SetConnectOptions({2000ms, 2000ms});
    {
        Held held(fake);
        mgr->vm_SetConnectOptions(saved);
        ASSERT_TRUE(fake.wait_count("data", 1));
        ASSERT_TRUE(held.connection->Queue(VSP_Command("pause")));
        ASSERT_TRUE(fake.wait_count("pause", 2));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(held.connection->vc_Execute(VSP_Command("stop")));
        const auto waited = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(waited, 7s);
        EXPECT_LT(waited, 20s);
        EXPECT_EQ(fake.requests("stop").size(), 0u);
        EXPECT_EQ(held.connection->State(), VSP_STATE_SET_UP);
    }
    mgr->vm_SetConnectOptions(saved);
}

TEST(StreamConnect, ALaterNotificationCallbackReplacesTheFirst) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    Held first(fake);
    ASSERT_TRUE(first.notices.wait_code(VSP_NOTIFY_SET_UP));
    NotifyRecorder second;
    VSP_Connect* again = VSP_Mgr::vm_GetInstance()->vm_Connect(kHost, fake.port_text(), kUser, kPassword,
                                                               &second, &NotifyRecorder::callback);
    EXPECT_EQ(again, first.connection);
    fake.stop();  // the server goes: the data connection ends, the connection goes down
    EXPECT_TRUE(second.wait_code(VSP_NOTIFY_DOWN));
    EXPECT_EQ(first.notices.codes(), std::vector<int32_t>{VSP_NOTIFY_SET_UP});
    VSP_Mgr::vm_GetInstance()->vm_Release(again);
}

// An earlier owner going clears only its own callback: the later owner still hears.
TEST(StreamConnect, ClearingAnEarlierOwnersCallbackKeepsTheLaterOne) {
    FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    Held first(fake);
    ASSERT_TRUE(first.notices.wait_code(VSP_NOTIFY_SET_UP));
    NotifyRecorder second;
    VSP_Connect* again = VSP_Mgr::vm_GetInstance()->vm_Connect(kHost, fake.port_text(), kUser, kPassword,
                                                               &second, &NotifyRecorder::callback);
    first.connection->ClearNotifyCallback(&first.notices);
    fake.stop();
    EXPECT_TRUE(second.wait_code(VSP_NOTIFY_DOWN));
    again->ClearNotifyCallback(&second);
    VSP_Mgr::vm_GetInstance()->vm_Release(again);
}

}  // namespace
