// Control right and camera operation against the simulated families: claim,
// move, speed and release in the simulator's request log; the retry rule's
// bounds (one reopen, one claim, no third try); the 2008 claim replies and
// their ControlCallback; the speed and position readers.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "platform/text/utf.h"
#include "sim/request_order.h"
#include "sim/server.h"

namespace {

using namespace kxc_testing;

// P has to stay a macro holding a string literal: adjacent literals join at compile time, so P
// "claim.cgi?s=*" becomes "/-qvhttp-01-/claim.cgi?s=*". A constant could not be joined this way.
#define P "/-qvhttp-01-/"

// Runs the same four calls on each family and compares both the return values and the requests
// that reached the simulator. A result of 0 for the Sony speed call goes with an order list that
// has no speed request, so that refusal is made locally.
TEST(CameraOperation, ClaimMoveSpeedReleaseEveryFamily) {
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    struct Case {
        camsim::Family family;
        const char* model;
        const char16_t* hint;
        int32_t claim, speed, release;  // results
        // The targets expected in the log, in sending order. The star stands for the connection
        // id, which the test does not know beforehand.
        std::vector<camsim::OrderStep> order;
    } cases[] = {
        {camsim::Family::Classic, "KX-R5i", u"", 1, 1, 1,
         {{P "GetCameraControl?connection_id=*"}, {P "OperateCameraEx?connection_id=*&pan_tilt=up"},
          {P "SetPTZSpeed?connection_id=*&mode=point&pan=3000&tilt=4000"}, {P "ReleaseCameraControl?connection_id=*"}}},
        {camsim::Family::KxR3, "KX-R3", u"", 1, 1, 1,
         {{P "GetCameraControl?connection_id=*"}, {P "OperateCameraEx?connection_id=*&pan_tilt=up"},
          {P "SetPTZSpeed?connection_id=*&mode=point&pan=3000&tilt=4000"}, {P "ReleaseCameraControl?connection_id=*"}}},
        {camsim::Family::KxR3, "R61", u"", 1, 1, 1,
         {{P "GetCameraControl?connection_id=*"}, {P "OperateCameraEx?connection_id=*&pan_tilt=up"},
          {P "SetPTZSpeed?connection_id=*&mode=point&pan=3000&tilt=4000"}, {P "ReleaseCameraControl?connection_id=*"}}},
        {camsim::Family::KxR6, "KX-R6", u"", 1, 1, 1,
         {{P "claim.cgi?s=*"}, {P "control.cgi?s=*&tilt=up"},
          {P "SetPTZSpeed?connection_id=*&mode=point&pan=2500&tilt=5000"}, {P "yield.cgi?s=*"}}},
        // Sony: the right is the viewer's own; no speed request.
        {camsim::Family::Sony, "SNC-P5", u"SNC-P5", 1, 0, 1, {{"/command/ptzf.cgi?Move=up,4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        camsim::CameraServer server(profile_of(c.family, c.model));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Session s(server, c.hint);
        ASSERT_TRUE(s.opened);
        // Taken after the session has opened, so the requests that opening makes stay out of the
        // comparison below.
        const size_t from = server.observation().requests().size();

        EXPECT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), c.claim);
        // The 2 in the third field is what comes out as the upward move: pan_tilt=up on the older
        // families, tilt=up on KX-R6, and Move=up,4 on Sony.
        EXPECT_EQ(s.cmd.VH_ReqOpeCamEx(s.r, vh_OpeCamExRecord{0, 0, 2, {}}), 1);
        EXPECT_EQ(server.moveState(1), "up");
        // Classic and KX-R3 are expected to send 3000 and 4000 as given, but KX-R6 must send
        // pan=2500&tilt=5000 for the same arguments, so a family may change the values before
        // sending. No expected target carries a zoom.
        int32_t pan = 3000, tilt = 4000, zoom = 0;
        // A reference into the session's record, so that the check on speed_a further down sees
        // what the speed answer wrote there.
        KXC_CameraInfo& cam = s.r.cameras[0];
        EXPECT_EQ(s.cmd.VH_SetPTZSpeed(s.r, 1, 1, 0x011, &pan, &tilt, &zoom, &cam.speed_a, 0), c.speed);
        EXPECT_EQ(s.cmd.VH_ReleaseCamCtrlRight(s.r), c.release);
        EXPECT_EQ(s.r.control_right, 0);

        std::vector<std::string> targets;
        // Log lines end in a status such as " [0]". Cutting at " [" leaves the bare target that
        // the patterns describe.
        for (const std::string& t : requests_since(server, from)) targets.push_back(t.substr(0, t.find(" [")));
        std::string why;
        EXPECT_TRUE(camsim::order_matches(targets, c.order, false, why)) << why << "\n" << joined(targets);
        if (c.family == camsim::Family::Sony) {
            EXPECT_EQ(s.r.cameras[0].control_change_pending, 1);  // claim and release both mark it
        } else {
            EXPECT_EQ(server.controlHolder(), "");
            EXPECT_NE(cam.speed_a[0], 0) << "the speed answer fills block A";
        }
        if (c.family == camsim::Family::KxR6) {
            // The claim raises the callback with 1 and the release raises it with 0, in that order
            // and once each.
            EXPECT_EQ(s.callback.controls, (std::vector<int32_t>{1, 0}));
        }
        // The session was declared after the server and is destroyed before it, so without this
        // stop its teardown would still run against a live server.
        server.stop();
    }
}

// The retry rule, per maker family: one reopen, one claim, no third try.
TEST(CameraOperation, RetryRuleIsBounded) {
    struct Family {
        camsim::Family family;
        const char* model;
        const char* claim;    // target start of the claim
        const char* release;  // and of the release
        const char* move;     // and of the move up
    } families[] = {
        {camsim::Family::Classic, "KX-R5i", P "GetCameraControl", P "ReleaseCameraControl", P "OperateCameraEx"},
        {camsim::Family::KxR3, "R61", P "GetCameraControl", P "ReleaseCameraControl", P "OperateCameraEx"},
        {camsim::Family::KxR6, "KX-R6", P "claim.cgi", P "yield.cgi", P "control.cgi"},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.model);
        // Plays one scenario on a fresh server and session, so neither faults nor a held control
        // right carry over to the next. It makes a single call, a release or a move up, and
        // compares the requests which that call caused. A failing ASSERT leaves only this lambda,
        // so the remaining scenarios still run.
        auto run = [&](const char* what, int faults, const char* fault_on, int status, bool claim_first,
                       bool release, int32_t result, std::vector<std::string> expected) {
            SCOPED_TRACE(what);
            camsim::CameraServer server(profile_of(f.family, f.model));
            std::string error;
            ASSERT_TRUE(server.start(error)) << error;
            Session s(server);
            ASSERT_TRUE(s.opened);
            if (claim_first) ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
            // With no fault set, the camera answers by its own rules: a move without a claim then
            // draws its 301 reply.
            if (faults > 0) {
                camsim::Fault fault;
                fault.kind = camsim::FaultKind::MoonfieldStatus;
                fault.match = fault_on;
                // The number of matching requests that get this status. One fault lets the repeat
                // succeed; nine outlast the two tries, so the repeat fails as well and a third try
                // would show up in the log.
                fault.count = faults;
                fault.param = status;
                server.injectFault(fault);
            }
            // Marked after the claim and the fault are in place, so sent[0] is the first request
            // of the call under test.
            const size_t from = server.observation().requests().size();
            const int32_t r = release ? s.cmd.VH_ReleaseCamCtrlRight(s.r)
                                      : s.cmd.VH_ReqOpeCamEx(s.r, vh_OpeCamExRecord{0, 0, 2, {}});
            EXPECT_EQ(r, result);
            const std::vector<std::string> sent = requests_since(server, from);
            // The exact count is what proves the bound, since a third try would add a request. It
            // also keeps expected[i] in range in the loop below.
            ASSERT_EQ(sent.size(), expected.size()) << joined(sent);
            // Each expectation is split at " [": the front must start the logged line and the
            // status must end it, while the query between them is not compared. For example, the
            // yield.cgi target with " [0]" also accepts yield.cgi?s=5 [0].
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_TRUE(sent[i].starts_with(expected[i].substr(0, expected[i].find(" ["))) &&
                            sent[i].ends_with(expected[i].substr(expected[i].find(" ["))))
                    << "request " << i << ": " << sent[i] << " (expected " << expected[i] << ")";
            server.stop();
        };
        const std::string claim = f.claim, release = f.release, move = f.move;
        // A reopen appears in the log as these two requests, in this order.
        const std::string sys = P "GetSystemInfo", open = P "OpenCameraServer";
        // The first release gets 501, the session is opened anew, and the second release is
        // answered with 0, so the call returns 1 after four requests.
        run("unknown session: one reopen, one repeat", 1, f.release, 501, true, true, 1,
            {release + " [501 Unknown Connection ID]", sys + " [0]", open + " [0]", release + " [0]"});
        // The second release gets 501 too. The call gives up with 0 instead of reopening again, so
        // the log ends at the fourth request.
        run("unknown session again: no third try", 9, f.release, 501, true, true, 0,
            {release + " [501 Unknown Connection ID]", sys + " [0]", open + " [0]",
             release + " [501 Unknown Connection ID]"});
        // No claim is made beforehand, so the first move is refused, the command claims by itself,
        // and the repeated move succeeds.
        run("no control right: one claim, one repeat", 0, "", 0, false, false, 1,
            {move + " [301 No Camera Control Right]", claim + " [0]", move + " [0]"});
        // The right is already held here and the 301 comes from the fault. The command still
        // claims once more, and the second 301 ends the call with 0.
        run("no control right again: no third try", 9, f.move, 301, true, false, 0,
            {move + " [301 No Camera Control Right]", claim + " [0]", move + " [301 No Camera Control Right]"});
    }
}

// The 2008 claim reply decides the control right; each change is raised once,
// with no lock of the command object held.
TEST(CameraOperation, ClaimReplies2008RaiseControlCallbackOnce) {
    // Whichever way plainWaiting makes the camera word its reply, the second session must end in
    // state 2.
    for (const bool plain : {false, true}) {
        camsim::ServerProfile p = profile_of(camsim::Family::KxR6, "KX-R6");
        p.plainWaiting = plain;
        camsim::CameraServer server(p);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        // Both sessions share one camera. The holder claims first, which is why the waiter is told
        // to wait.
        Session holder(server), waiter(server);
        ASSERT_TRUE(holder.opened && waiter.opened);

        // The callback asks the same command object for the speeds from
        // another thread: it would wait for ever on a held exchange lock.
        int32_t nested = -1;
        holder.callback.on_control = [&](int32_t) {
            // A second thread is needed because a recursive lock would let the calling thread in
            // again and so hide that it was still held.
            std::thread t([&] {
                KXC_CameraInfo& cam = holder.r.cameras[0];
                nested = holder.cmd.VH_GetPTZSpeedInfo(holder.r, 1, &cam.speed_a, &cam.speed_b);
            });
            // Joining inside the callback keeps the captured references valid and makes sure
            // nested is written before the test reads it.
            t.join();
        };
        EXPECT_EQ(holder.cmd.VH_ReqCamCtrlRight(holder.r), 1);
        EXPECT_EQ(holder.r.control_right, 1);
        // Stays at -1 if the callback never ran, so 1 shows both that it was raised and that the
        // speed request inside it went through.
        EXPECT_EQ(nested, 1);
        EXPECT_EQ(holder.cmd.VH_ReqCamCtrlRight(holder.r), 1);  // the same answer changes nothing
        EXPECT_EQ(holder.callback.controls, (std::vector<int32_t>{1}));

        // The return value only says that the exchange worked. What the camera granted is in
        // control_right, so a claim that must wait returns 1 with state 2, and the rejected one
        // further down returns 1 with state 3.
        EXPECT_EQ(waiter.cmd.VH_ReqCamCtrlRight(waiter.r), 1);
        EXPECT_EQ(waiter.r.control_right, 2);
        EXPECT_EQ(waiter.callback.controls, (std::vector<int32_t>{2}));
        server.stop();
    }
    camsim::ServerProfile p = profile_of(camsim::Family::KxR6, "KX-R6");
    // Under this policy a claim made while another session holds the right is turned down instead
    // of queued.
    p.controlPolicy = camsim::ControlPolicy::Reject;
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session holder(server), other(server);
    ASSERT_EQ(holder.cmd.VH_ReqCamCtrlRight(holder.r), 1);
    EXPECT_EQ(other.cmd.VH_ReqCamCtrlRight(other.r), 1);
    EXPECT_EQ(other.r.control_right, 3);
    EXPECT_EQ(other.callback.controls, (std::vector<int32_t>{3}));
}

// The reply word is matched without regard to case, a trailing carriage return does no harm, and
// waiting may carry a number after a colon. Busy, rejected and disabled all give 3.
TEST(CameraOperation, ControlWordOf2008Values) {
    const std::pair<const char16_t*, int32_t> cases[] = {
        {u"enabled", 1}, {u"ENABLED", 1}, {u"enabled\r", 1}, {u"waiting", 2}, {u"waiting:10000", 2},
        {u"busy", 3},    {u"rejected", 3}, {u"disabled", 3}, {u"", 3},
    };
    for (const auto& [value, state] : cases) EXPECT_EQ(kxc_HttpCommand::vh_ControlState(value), state) << narrow(value);
}

TEST(CameraOperation, LocalAnswersOfSonyAndAxis) {
    camsim::CameraServer sony(profile_of(camsim::Family::Sony, "SNC-P5"));
    camsim::CameraServer axis(profile_of(camsim::Family::Axis, "AXIS 241QA"));
    std::string error;
    ASSERT_TRUE(sony.start(error)) << error;
    ASSERT_TRUE(axis.start(error)) << error;
    Session s(sony, u"SNC-P5"), a(axis, u"AXIS");
    ASSERT_TRUE(s.opened && a.opened);
    const size_t sony_from = sony.observation().requests().size();
    const size_t axis_from = axis.observation().requests().size();
    // Set by hand so that the 0 checked after the claim shows that the claim cleared it, not that
    // it was 0 all along.
    a.r.control_right = 1;
    EXPECT_EQ(a.cmd.VH_ReqCamCtrlRight(a.r), 0);
    EXPECT_EQ(a.r.control_right, 0);
    EXPECT_EQ(a.cmd.VH_ReqOpeCam(a.r, vh_OpeCamRecord{0x0F, 1, 100, 100, 100}), 0);
    // Sony class 6: camera and backlight alone send nothing; a position does.
    EXPECT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x11, 1, 0, 0, 0, 1}), 0);
    EXPECT_EQ(requests_since(sony, sony_from).size(), 0u);
    // 0x13 is 0x11 with bit 0x02 added, and that bit brings the pan of 1000 into the move, so this
    // time one request goes out.
    EXPECT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x13, 1, 1000, 0, 0, 1}), 1);
    EXPECT_EQ(requests_since(sony, sony_from).size(), 1u);
    EXPECT_EQ(requests_since(axis, axis_from).size(), 0u);
    int32_t camera = 1, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    EXPECT_EQ(s.cmd.GetCameraPTZPositions(s.r, camera, pan, tilt, zoom, backlight), 1);
    // Compared with the simulator's own pan and not with 1000, so the check covers the reading and
    // not how exactly the move was carried out.
    EXPECT_EQ(pan, sony.camera(1).pan);
}

// Covers the readers in three steps on one session: the two speed blocks, an absolute move read
// back, and a position reply that must be refused.
TEST(CameraOperation, SpeedAndPositionReaders) {
    // The direction answer 1/1/0 keeps block B, or fills an unset one.
    camsim::ServerProfile p = profile_of(camsim::Family::Classic, "KX-R5i");
    p.ptzDirectionSpecial = true;
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    // Both blocks start zeroed, which is the unset case: the direction answer then fills block B
    // with 8152, 6189 and 7. The second read below starts with 5, 6 and 8 and must leave them
    // alone.
    kxc_HttpCommand::SpeedBlock a{}, b{};
    ASSERT_EQ(s.cmd.VH_GetPTZSpeedInfo(s.r, 1, &a, &b), 1);
    EXPECT_EQ(b[0], 8152);
    EXPECT_EQ(b[1], 6189);
    EXPECT_EQ(b[2], 7);
    EXPECT_NE(a[3], 0) << "point_p_max read";
    kxc_HttpCommand::SpeedBlock kept{5, 6, 8, 1, 1, 1, 1, 1, 1, 1};
    b = kept;
    ASSERT_EQ(s.cmd.VH_GetPTZSpeedInfo(s.r, 1, &a, &b), 1);
    EXPECT_EQ(b, kept);

    // The absolute move lands in the camera, and the position reads it back.
    ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
    ASSERT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x0F, 1, 1200, -300, 250}), 1);
    int32_t camera = 1, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 9;
    ASSERT_EQ(s.cmd.GetCameraPTZPositions(s.r, camera, pan, tilt, zoom, backlight), 1);
    EXPECT_EQ(camera, 1);
    EXPECT_EQ(pan, server.camera(1).pan);
    EXPECT_EQ(tilt, server.camera(1).tilt);
    EXPECT_EQ(zoom, server.camera(1).zoom);
    // The literal guards against reader and simulator agreeing only because the camera never
    // moved.
    EXPECT_EQ(pan, 1200);

    // Without "camera_id=" the position read fails.
    camsim::Fault body;
    body.kind = camsim::FaultKind::BodyText;
    body.match = "GetCameraInfo";
    // Well-formed values that lack the camera's id, so the failure can only come from the missing
    // key.
    body.text = "pan_current_value=5\ntilt_current_value=6\n";
    server.injectFault(body);
    EXPECT_EQ(s.cmd.GetCameraPTZPositions(s.r, camera, pan, tilt, zoom, backlight), 0);
}

TEST(CameraOperation, Move2008ReadsPositionAndRaisesPtzAfterUnlocking) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
    ASSERT_EQ(s.cmd.VH_ReqOpeCam(s.r, vh_OpeCamRecord{0x0F, 1, 1200, -300, 250}), 1);
    // The test never asks for the position; the move itself has brought the new pan and tilt into
    // the record.
    EXPECT_EQ(s.r.cameras[0].pan, 1200);
    EXPECT_EQ(s.r.cameras[0].tilt, server.camera(1).tilt);
    EXPECT_EQ(s.callback.ptz, 1);
}

// Refreshing a camera's information while the info stream renews its record: the reply's values
// go into the record, but what the stream renewed during the exchange stays: the values only the
// stream carries (exposure mode, shutter list, focus value) and a newer zoom.
TEST(CameraOperation, InformationRefreshKeepsWhatTheStreamRenewedMeanwhile) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    {
        std::lock_guard lock(s.r.lock);
        s.r.cameras[0].pan = 12345;  // not the camera's: the reply must replace it
    }
    // The camera answers the information request late; the request is logged on arrival.
    camsim::Fault hold;
    // Holds the reply back so that the writes below fall between the request and its answer.
    hold.kind = camsim::FaultKind::Delay;
    hold.match = "GetCameraInfo";
    hold.param = 5000;
    server.injectFault(hold);
    const size_t from = server.observation().requests().size();
    int32_t result = -1;
    // The thread writes result through a reference, so it may be read only after the join.
    std::thread refresh([&] { result = s.cmd.GetCamerasInfo(s.r, {kxc_CameraEntry{1, {}, {}}}); });
    auto asked = [&] {
        for (const std::string& sent : requests_since(server, from))
            if (sent.find("GetCameraInfo") != std::string::npos) return true;
        return false;
    };
    // Bounds the wait: if the request is never sent, the test fails after a minute instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Kept in a variable and asserted only after the join. An ASSERT here would return while the
    // thread is still joinable, and its destructor would end the whole program.
    const bool was_asked = asked();
    // What the event thread writes from a state block while the reply is outstanding.
    {
        std::lock_guard lock(s.r.lock);
        KXC_CameraInfo& c = s.r.cameras[0];
        c.exposure_mode = 2;
        c.focus_value = 300;
        c.zoom = 700;
        // Clearing first leaves a zero behind the five values, and the check on six entries below
        // relies on it.
        c.shutter_list.fill(0);
        for (size_t i = 0; i < 5; ++i) c.shutter_list[i] = std::array{60, 100, 250, 500, 1000}[i];
    }
    refresh.join();
    ASSERT_TRUE(was_asked) << joined(requests_since(server, from));
    EXPECT_EQ(result, 1);
    // Held to the end of the test, as c refers into the shared record.
    std::lock_guard lock(s.r.lock);
    const KXC_CameraInfo& c = s.r.cameras[0];
    EXPECT_EQ(c.exposure_mode, 2);
    EXPECT_EQ(c.focus_value, 300);
    EXPECT_EQ((std::vector<int32_t>(c.shutter_list.begin(), c.shutter_list.begin() + 6)),
              (std::vector<int32_t>{60, 100, 250, 500, 1000, 0}));
    // The zoom was written after the request went out, so it outranks the older one in the reply.
    // The pan of 12345 was set before the request and not touched since, so there the reply wins.
    EXPECT_EQ(c.zoom, 700);
    EXPECT_EQ(c.pan, server.camera(1).pan);  // unchanged during the exchange: the reply's
    EXPECT_EQ(c.present, 1);
}

}  // namespace

#undef P  // the files of a test program may compile as one unit
