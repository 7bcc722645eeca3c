// The camera settings thread on the simulator: the start sequence of each
// model class (requests in the simulator's log, names decoded), the replies
// the reader must refuse or bound, the command loop with the motion
// detection commands, and a stop during a stalled request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "nvr/viewer/camera/kxc_cd_param.h"
#include "nvr/viewer/camera/kxc_setng_thread.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/testing/scoped_env.h"

namespace {

using namespace kxc_testing;

// Makes a fault that answers a request matching the first text with the second text as its body.
// The tests inject it just before the request it is meant for.
camsim::Fault body_fault(const char* match, const char* text) {
    camsim::Fault f;
    f.kind = camsim::FaultKind::BodyText;
    f.match = match;
    f.text = text;
    return f;
}

// A settings thread started on a server record, as the session's main thread
// starts it: the record filled, the thread started, its start sequence waited for.
struct Setng {
    // Returns once the start sequence has ended, whether it succeeded or not; callers read
    // settings_read to tell which. The checks are EXPECT because GoogleTest's ASSERT cannot be
    // used in a constructor.
    Setng(camsim::CameraServer& server, const char16_t* model, const char16_t* password = u"admin") {
        r.host = wide(server.address());
        r.port = server.port();
        r.user = u"admin";
        r.password = password;
        r.admin_path = u"admin";
        r.server_model = model;
        r.connection_state = 1;
        // The thread works on this object's own record through pointers to r and info, so a Setng
        // must stay where it was built.
        info.server = &r;
        // Taken before the thread starts, so requests counted from here include the start
        // sequence.
        from = server.observation().requests().size();
        thread = std::make_unique<CHttpKxSetngThread>(&info);
        EXPECT_TRUE(thread->StartThread("kxc-setng"));
        EXPECT_TRUE(info.idle_event.wait(std::chrono::seconds(60))) << "the start sequence never ended";
        info.idle_event.set();  // given back, as the main thread does after reading the flag
    }
    // Posts without a kill event. The return value only tells whether the thread took and finished
    // the command; whether the command succeeded is in LastResult().
    int32_t post(int32_t command, const KXC_CdParam* block = nullptr) {
        return thread->PostCommand(command, block, nullptr);
    }

    // The order of the members matters: they are destroyed from last to first, so the thread goes
    // before the info and the record it points to.
    KXC_CameraServerInfo r;
    kxc_HttpSetngThrdInfo info;
    std::unique_ptr<CHttpKxSetngThread> thread;
    size_t from = 0;
};

// Keeps the setting requests and cuts each line at " [", so the tests compare the bare path and
// query. A line without that mark is kept whole.
std::vector<std::string> setting_requests(camsim::CameraServer& server, size_t from) {
    std::vector<std::string> out;
    for (const std::string& line : requests_since(server, from))
        if (line.find("/-set-") != std::string::npos) out.push_back(line.substr(0, line.find(" [")));
    return out;
}

// Each model class asks for its settings in its own way: the classic model sends five requests in
// a set order, the newer ones a single request for all items. The comparison is exact, down to the
// lower case "english" of the KX-R6 row.
TEST(SettingsThread, StartSequenceByModelClass) {
    kxc_SetDelayScale(0.0);
    struct Case {
        camsim::Family family;
        const char16_t* model;
        std::vector<std::string> requests;
    } cases[] = {
        {camsim::Family::Classic,
         u"KX-R1 1.10",
         {"/admin/-set-?em=1&lg=English&el=bd00", "/admin/-set-?em=1&lg=English&el=fa06,fa07",
          "/admin/-set-?em=1&lg=English&el=fa08,fa09", "/admin/-set-?em=1&lg=English&el=db01,db02",
          "/admin/-set-?em=1&lg=English&el=da03"}},
        {camsim::Family::KxR3,
         u"KX-R3 2.01",
         {"/admin/-set-?em=1&lg=English&el=db01,db02,fa06,fa07,fa08,fa09"}},
        {camsim::Family::KxR6, u"KX-R6", {"/admin/-set-?em=1&lg=english&el=db01,db02,fa06,fa07,fa08,fa09"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.model));
        camsim::ServerProfile p = profile_of(c.family, "");
        // The blanks and the plus sign must both survive the trip: a decoder that mixed them up
        // would not give "Gate + Yard" back.
        p.serverName = "Gate + Yard";
        p.multiCamera = true;
        p.cameras[0].nameJa = "\xE6\xAD\xA3\xE9\x96\x80";  // 正門
        camsim::CameraServer server(p);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Setng s(server, c.model);
        EXPECT_EQ(s.info.settings_read.load(), 1);
        EXPECT_EQ(setting_requests(server, s.from), c.requests);
        const bool older = c.family == camsim::Family::Classic;
        // Only the classic row asks for bd00 and da03. The newer rows leave the display name empty
        // and multiplexed at 0, although the profile sets both for every row.
        EXPECT_EQ(narrow(s.r.display_name), older ? "Gate + Yard" : "");
        EXPECT_EQ(s.r.multiplexed, older ? 1 : 0);
        EXPECT_EQ(narrow(s.r.cameras[0].name1), "Camera 1");
        EXPECT_EQ(narrow(s.r.cameras[0].name2), "\xE6\xAD\xA3\xE9\x96\x80");
        EXPECT_EQ(narrow(s.r.input_names1[1]), "Input2");
        EXPECT_EQ(narrow(s.r.input_names2[0]),
                  "\xE5\x85\xA5\xE5\x8A\x9B"
                  "1");  // 入力1
        EXPECT_EQ(narrow(s.r.output_names2[2]),
                  "\xE5\x87\xBA\xE5\x8A\x9B"
                  "3");  // 出力3
        EXPECT_EQ(narrow(s.r.output_names1[2]), "Output3");
    }
}

// For these two makers the thread starts successfully without a single request and fills in
// default names. These have a blank, "Input 1", unlike the "Input2" that the simulator sends in
// the test above.
TEST(SettingsThread, SonyAndAxisSendNothing) {
    struct Case {
        camsim::Family family;
        const char16_t* model;
        uint8_t multiplexed;
        int32_t outputs;
    } cases[] = {
        {camsim::Family::Sony, u"SNC-P5", 0, 0},
        {camsim::Family::Axis, u"AXIS 241Q", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.model));
        camsim::CameraServer server(profile_of(c.family, ""));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Setng s(server, c.model);
        EXPECT_EQ(s.info.settings_read.load(), 1);
        EXPECT_EQ(narrow(s.r.input_names1[0]), "Input 1");
        EXPECT_EQ(narrow(s.r.input_names2[1]), "Input 2");
        EXPECT_EQ(s.r.multiplexed, c.multiplexed);
        EXPECT_EQ(s.r.output_count, c.outputs);
        // The post is reported as done even though nothing ran, and the 0 in LastResult() is what
        // tells the caller so.
        EXPECT_EQ(s.post(KXC_SETNG_SERVER_NAME), KXC_POST_DONE);
        EXPECT_EQ(s.thread->LastResult(), 0) << "the command is not run";
        EXPECT_EQ(requests_since(server, s.from).size(), 0u);
    }
}

TEST(SettingsThread, StartFailures) {
    struct Case {
        const char* what;
        const char16_t* model;
        const char16_t* password;
        const char* body;  // the start reply, or none
        bool crlf;
        size_t requests;
    } cases[] = {
        {"a newer camera's reply with camera names only", u"KX-R3", u"admin",
         "Status=0\nValdb01-0=Front\nValdb02-0=Front\n", false, 1},
        {"a maker camera with an empty password", u"KX-R3", u"", nullptr, false, 0},
        // The server name (its failure does not matter), then the input names, which stop the start.
        {"an older camera whose reply lines end in CR LF", u"KX-R1", u"admin", nullptr, true, 2},
    };
    // The simulator is of the classic family in each case; the model text in the record chooses
    // the start sequence. That is why the KX-R3 row with its one bad reply ends after one request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::ServerProfile p = profile_of(camsim::Family::Classic, "");
        p.crlfBodies = c.crlf;
        p.auth = camsim::AuthMode::None;  // the fault answers the session's first request
        camsim::CameraServer server(p);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        // Has to come before Setng is built, since its constructor starts the thread and with it
        // the first request.
        if (c.body != nullptr) server.injectFault(body_fault("-set-", c.body));
        Setng s(server, c.model, c.password);
        EXPECT_EQ(s.info.settings_read.load(), 0);
        EXPECT_EQ(setting_requests(server, s.from).size(), c.requests);
        EXPECT_TRUE(s.thread->WaitForDeath(60000)) << "a failed start ends the thread";
        // Once the thread has died a post must come back at once with "ended" and not wait for an
        // answer.
        EXPECT_EQ(s.post(KXC_SETNG_SERVER_NAME), KXC_POST_ENDED);
    }
}

TEST(SettingsThread, CameraInfoLimitsAndUnrequestedNames) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, ""));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Setng s(server, u"KX-R3");
    ASSERT_EQ(s.info.settings_read.load(), 1);
    // A mark in a camera that the reply below does not mention, to tell a command that keeps the
    // records from one that resets them.
    s.r.cameras[2].name1 = u"kept";
    // The number after the dash is the camera, counted from 0. Angles are stored in hundredths and
    // held to -17999 to 18000: -200 would be -20000 and becomes -17999, 200 becomes 18000, and
    // -179.99 is stored as it is. Further digits are cut, not rounded, so 12.345 gives 1234 and
    // the 2.9 of db16 gives 2.
    server.injectFault(body_fault("-set-",
                                  "Status=0\nValdb00-0=1\nValdb01-0=Front\nValdb02-0=%B0%EC\nValdb16-0=2.9\n"
                                  "Valdb20-0=1\nValdb21-0=-200\nValdb22-0=200\nValdb23-0=-179.99\n"
                                  "Valdb25-0=12.345\nValdb21-4=5\nValdb00-1=0\nvaldb16-1=3\n"));
    // Counted anew after the start sequence, so that only the request of the command is compared.
    const size_t from = server.observation().requests().size();
    ASSERT_EQ(s.post(KXC_SETNG_CAMERA_INFO), KXC_POST_DONE);
    EXPECT_EQ(s.thread->LastResult(), 1);
    EXPECT_EQ(
        setting_requests(server, from),
        std::vector<std::string>{"/admin/-set-?em=1&lg=English&el=db00,db01,db16,db20,db21,db22,db23,db24,"
                                 "db25,db26"});
    const KXC_CameraInfo& c = s.r.cameras[0];
    EXPECT_EQ(c.camera_id, 1);
    EXPECT_EQ(c.present, 1);
    EXPECT_EQ(narrow(c.name1), "Front");
    // The two percent-encoded bytes B0 EC are one character in EUC-JP, and the record must hold it
    // as a single decoded character.
    EXPECT_EQ(narrow(c.name2), "\xE4\xB8\x80") << "db02 is stored though not asked for";  // 一
    EXPECT_EQ(c.default_focus, 2);
    EXPECT_EQ(c.restricted, 1);
    EXPECT_EQ(c.view_up, -17999);
    EXPECT_EQ(c.view_down, 18000);
    EXPECT_EQ(c.view_left, -17999);
    EXPECT_EQ(c.limits.zoom_tele, 1234);
    // One bit for each limit that arrived: db21, db22, db23 and db25. db24 and db26 were asked
    // for, but the reply lacks them, so their bits stay clear.
    EXPECT_EQ(c.restricted_mask, KXC_LIMIT_UP | KXC_LIMIT_DOWN | KXC_LIMIT_LEFT | KXC_LIMIT_ZOOM_TELE);
    // The camera gets its number although the reply says it is not present.
    EXPECT_EQ(s.r.cameras[1].camera_id, 2);
    EXPECT_EQ(s.r.cameras[1].present, 0);
    EXPECT_EQ(s.r.cameras[1].default_focus, 0) << "item names match exactly";
    EXPECT_EQ(narrow(s.r.cameras[2].name1), "kept") << "command 10 keeps the records";
    // Command 1 resets them first.
    server.injectFault(body_fault("-set-", "Status=0\nValdb00-0=1\n"));
    ASSERT_EQ(s.post(KXC_SETNG_CAMERA_INFO_RESET), KXC_POST_DONE);
    // The mark is gone, and view_up is back at 0 because this reply has no db21.
    EXPECT_EQ(s.r.cameras[2].name1, u"");
    EXPECT_EQ(s.r.cameras[0].view_up, 0);
}

TEST(SettingsThread, JapaneseAsksForTheSecondNames) {
    // Set before the thread exists and, being declared first, undone after it has gone. The locale
    // changes both the language in the request and its item list, which now has db02.
    platform::testing::ScopedEnv lang("LC_ALL", "ja_JP.UTF-8");
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, ""));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Setng s(server, u"KX-R3");
    const size_t from = server.observation().requests().size();
    ASSERT_EQ(s.post(KXC_SETNG_CAMERA_INFO), KXC_POST_DONE);
    EXPECT_EQ(
        setting_requests(server, from),
        std::vector<std::string>{"/admin/-set-?em=1&lg=Japanese&el=db00,db01,db02,db16,db20,db21,db22,db23,"
                                 "db24,db25,db26"});
    EXPECT_EQ(narrow(s.r.cameras[0].name2),
              "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9"
              "1");  // カメラ1
}

TEST(SettingsThread, FailedRepliesOfACommand) {
    LogCapture log(4);
    camsim::CameraServer server(profile_of(camsim::Family::Classic, ""));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Setng s(server, u"KX-R1");
    ASSERT_EQ(s.info.settings_read.load(), 1);
    // In the first row the status is accepted but the name is not found in a line ending in CR LF.
    // In the second the text after the status line is joined to it without a blank. In the third
    // the name is there, yet the reply is refused because it has no status.
    struct Case {
        const char* body;
        const char* logged;  // empty: only the result is checked
    } cases[] = {
        {"Status=0\r\nValbd00=Gate\r\n", "GetServerName() failed : ReadServerName(): Server name not read\n"},
        {"Status=1\nbusy updating\n", "GetServerName() failed : Status=1busy updating\n"},
        {"Valbd00=Gate\n", "GetServerName() failed : KX status code is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.injectFault(body_fault("-set-", c.body));
        ASSERT_EQ(s.post(KXC_SETNG_SERVER_NAME), KXC_POST_DONE);
        EXPECT_EQ(s.thread->LastResult(), 0);
        // A failed command must leave the name read by the start sequence untouched.
        EXPECT_EQ(narrow(s.r.display_name), "camsim");
        EXPECT_NE(log.text().find(std::string("CHttpKxSetngThread(Excep): ") + c.logged), std::string::npos)
            << log.text();
    }
    // No fault is waiting any more, so the same command now succeeds: the failures have not ended
    // the thread or spoiled its state.
    ASSERT_EQ(s.post(KXC_SETNG_SERVER_NAME), KXC_POST_DONE);
    EXPECT_EQ(s.thread->LastResult(), 1);
}

TEST(SettingsThread, MotionDetectionCommands) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, ""));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Setng s(server, u"KX-R3");
    ASSERT_EQ(s.post(KXC_SETNG_GET_CD_INFO), KXC_POST_DONE);
    ASSERT_EQ(s.thread->LastResult(), 1);
    KXC_CdParam b = s.thread->CdParam();
    EXPECT_EQ(b.area_count, 9);
    EXPECT_EQ(b.od05, 1) << "the store's initial value";
    // Change a value of every kind, write them, read them back.
    b.oa00 = 1;
    b.areas[3].ob02 = -2;
    b.areas[3].ob06 = -5;
    b.areas[8].ob04 = 59;
    b.areas[0].oc[6] = 4800;
    b.areas[8].oc[3] = 80;
    // Taken after the first read, so the list below holds five requests in this order: write, read
    // back, action, pt=4 and pt=5.
    const size_t from = server.observation().requests().size();
    ASSERT_EQ(s.post(KXC_SETNG_SET_CD_PARAM, &b), KXC_POST_DONE);
    EXPECT_EQ(s.thread->LastResult(), 1);
    EXPECT_EQ(s.thread->WriteStatus(), KXC_kCdWritten);
    ASSERT_EQ(s.post(KXC_SETNG_GET_CD_INFO), KXC_POST_DONE);
    const KXC_CdParam back = s.thread->CdParam();
    // Compares the whole block, so a field that the write or the read disturbed shows up even if
    // no line here names it.
    EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
    // od00 is set to 7 on purpose: the request checked below must still carry od00=1, so this
    // value is not taken from the block, while od03, od04, od05, od11 and od21 are.
    b.od03 = 2, b.od04 = 5, b.od05 = 30, b.od11 = 3, b.od21 = 4, b.od00 = 7;
    ASSERT_EQ(s.post(KXC_SETNG_PUT_CD_ACTION, &b), KXC_POST_DONE);
    ASSERT_EQ(s.post(KXC_SETNG_WRITE_CD_PARAM), KXC_POST_DONE);
    ASSERT_EQ(s.post(KXC_SETNG_CLOSE_SESSION), KXC_POST_DONE);
    const std::vector<std::string> sent = setting_requests(server, from);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2],
              "/admin/"
              "-set-?em=1&lg=English&od00=1&od02=0&od01=0&od03=2&od04=5&od05=30&od10=0&od11=3&od20=0&od21=4");
    EXPECT_EQ(sent[3], "/admin/-set-?em=1&lg=English&pt=4");
    EXPECT_EQ(sent[4], "/admin/-set-?em=1&lg=English&pt=5");
    // Another client's setting session: the write status tells the conflict.
    camsim::ServerProfile p = profile_of(camsim::Family::KxR3, "");
    p.settingConflict = true;
    camsim::CameraServer busy(p);
    ASSERT_TRUE(busy.start(error)) << error;
    Setng t(busy, u"KX-R3");
    ASSERT_EQ(t.post(KXC_SETNG_SET_CD_PARAM, &b), KXC_POST_DONE);
    // The result alone says only that the write failed; the write status gives the reason.
    EXPECT_EQ(t.thread->LastResult(), 0);
    EXPECT_EQ(t.thread->WriteStatus(), KXC_kCdConflict);
}

// A settings thread whose sends fail with "address in use" a given number of times first.
class AddressInUse : public CHttpKxSetngThread {
  public:
    AddressInUse(kxc_HttpSetngThrdInfo* info, int failures) : CHttpKxSetngThread(info), failures_(failures) {}
    // The thread must be stopped here and not in the base class: it calls the SendOnce below, and
    // by the time the base destructor runs, sends and failures_ are already gone.
    ~AddressInUse() override { (void)SendKillAndWait(NVR_INFINITE); }
    // Counted on the settings thread and read by the test, hence atomic.
    std::atomic<int> sends{0};

  protected:
    kxc_SendResult SendOnce() override {
        // The count before this send is compared, so with 3 failures the sends numbered 0, 1 and 2
        // fail and the fourth goes out.
        if (sends++ < failures_) return {false, 12029, 10048};
        return CHttpKxSetngThread::SendOnce();
    }

  private:
    const int failures_;
};

TEST(SettingsThread, AddressInUseIsResentTenTimes) {
    LogCapture log(1);
    kxc_SetDelayScale(0.0);
    for (const int failures : {3, 1000}) {
        SCOPED_TRACE(failures);
        camsim::CameraServer server(profile_of(camsim::Family::KxR3, ""));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        // Filled by hand because Setng creates the plain thread class. The thread is declared
        // after the record and the info, so it is destroyed before them.
        KXC_CameraServerInfo r;
        r.host = wide(server.address());
        r.port = server.port();
        r.user = r.password = r.admin_path = u"admin";
        r.server_model = u"KX-R3";
        r.connection_state = 1;
        kxc_HttpSetngThrdInfo info;
        info.server = &r;
        AddressInUse thread(&info, failures);
        ASSERT_TRUE(thread.StartThread("kxc-setng"));
        ASSERT_TRUE(info.idle_event.wait(std::chrono::seconds(60)));
        const bool gives_up = failures > 10;
        // Giving up means the first send and ten resends, 11 in all; with 3 failures the fourth
        // send gets through.
        EXPECT_EQ(thread.sends.load(), gives_up ? 11 : 4);
        EXPECT_EQ(info.settings_read.load(), gives_up ? 0 : 1);
        // A refused send never reaches the simulator, so its log holds the one successful request
        // or none.
        EXPECT_EQ(setting_requests(server, 0).size(), gives_up ? 0u : 1u);
    }
    // The quiet "address in use" is logged once, when the resends give up.
    const std::string text = log.text();
    const std::string line = "CHttpKxSetngThread:inet error=12029, winsock error=10048, count=10(127.0.0.2)";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The ninth resend must leave no line of its own, which shows that the count is not logged
    // along the way.
    EXPECT_EQ(text.find("count=9("), std::string::npos) << text;
}

TEST(SettingsThread, StopDuringAStalledRequestIsPrompt) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, ""));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Setng s(server, u"KX-R3");
    ASSERT_EQ(s.info.settings_read.load(), 1);
    camsim::Fault stall;
    stall.kind = camsim::FaultKind::Stall;
    stall.match = "-set-";  // held until the connection drops
    server.injectFault(stall);
    // Never set in this test, so the waiting poster has to be released by the end of its command
    // or by the death of the thread.
    platform::thread::Event poster_kill(platform::thread::Event::Reset::kManual);
    int32_t posted = 99;
    // Posted from a second thread because the call waits for its command, which the stall holds
    // up. The plain int is read only after the join below.
    std::thread poster([&] { posted = s.thread->PostCommand(KXC_SETNG_SERVER_NAME, nullptr, &poster_kill); });
    // Wait until the stalled request has reached the server.
    const size_t from = s.from;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The fault is no longer pending once a request has met it, so the stop below hits a request
    // that is really under way.
    while (server.pendingFaults() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.pendingFaults(), 0u);
    EXPECT_EQ(s.post(KXC_SETNG_SERVER_NAME), KXC_POST_BUSY) << "one poster at a time";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.thread->SendKillAndWait(60000));
    // The channel's time-outs are 120 s; the abort ends the request at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    poster.join();
    // The aborted command ends as a failure, or the poster sees the thread's death first.
    EXPECT_TRUE(posted == KXC_POST_ENDED || (posted == KXC_POST_DONE && s.thread->LastResult() == 0))
        << posted;
    // The start request and the stalled one; the post refused as busy must not have sent anything.
    EXPECT_EQ(setting_requests(server, from).size(), 2u);
}

}  // namespace
