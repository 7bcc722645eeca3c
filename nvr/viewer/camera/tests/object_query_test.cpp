// The session object's queries, speeds, names, refreshes and preset table on
// the simulator through a real session: what the camera is asked (its
// request log) and what the answers leave in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"

using kxc_testing::Client;
using kxc_testing::eventually;
using kxc_testing::narrow;
using kxc_testing::wide;

namespace {

// Counts the strings that contain the part, not its occurrences, so a request that holds it twice
// still counts once.
size_t count_in(const std::vector<std::string>& v, const std::string& part) {
    return size_t(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != s.npos; }));
}

// The speed requests the camera has answered (the log names a request when it
// arrives and adds the answer's status when it is sent).
size_t speeds_answered(const std::vector<std::string>& v) {
    // A request still waiting for its answer has no status at its end and is not counted. Waiting
    // for this count to reach 1 therefore means the command is finished, not merely sent.
    return size_t(std::count_if(v.begin(), v.end(), [](const std::string& s) {
        return s.find("SetPTZSpeed") != s.npos && s.ends_with("[0]");
    }));
}

// Fixture whose tests choose their own server. open() may be called several times in a test, each
// time replacing server, client and session, while the manager stays the same. Tests take a
// mark(), act, and then judge the requests logged since that mark.
class ObjectQueries : public ::testing::Test {
  protected:
    void TearDown() override { close(); }
    // Safe to call twice, because o is cleared after the detach: open() calls it before building a
    // new session and TearDown calls it again at the end. The client must still exist here, since
    // the detach names it.
    void close() {
        if (o != nullptr) mgr.DetachClient(client.get(), o);
        o = nullptr;
    }
    // A session (the one before it closed) on a simulated server: connected unless told.
    void open(camsim::ServerProfile profile, bool connect = true) {
        // Must come before the assignments below: they destroy the old server and client, which
        // the old session is still using.
        close();
        kxc_SetDelayScale(1.0);
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        client = std::make_unique<Client>();
        o = mgr.AttachClient(client.get(), wide(server->address()), wide(std::to_string(server->port())));
        // Leaves an attached object that never connected, the state in which it has no camera
        // record.
        if (!connect) return;
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(client->wait_event("conn 0 0"));
    }
    // The camera takes speeds only from the holder of the control right.
    void claim() {
        ASSERT_EQ(o->RequestControl(30, 10), 1);
        ASSERT_TRUE(client->wait_event("control 1"));
    }
    std::vector<std::string> requests(size_t from) { return kxc_testing::requests_since(*server, from); }
    // A position in the server's log. Passed to requests(), it limits the result to what arrived
    // afterwards.
    size_t mark() { return server->observation().requests().size(); }

    std::unique_ptr<camsim::CameraServer> server;
    KXC_CameraMgr mgr;
    std::unique_ptr<Client> client;
    KXC_CameraObject* o = nullptr;
};

}  // namespace

// A session that never connected has no camera record: every query gives its
// documented default, and nothing reaches the camera.
TEST_F(ObjectQueries, WithoutRecordTheDefaultsAndNothingSent) {
    open(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"), false);
    std::vector<std::u16string> names;
    KXC_CameraObject::MovementRanges ranges;
    // time starts at 5 so that the GetEventMark row, which expects "00", shows that the call sets
    // it to 0 even when there is no mark.
    int32_t pan = 0, tilt = 0, zoom = 0, light = 0, time = 5;
    struct Row {
        const char* name;
        std::function<std::string()> call;
        std::string result;
    };
    // A bool is promoted to int here, so false reads "0" and true "1" in the expected results.
    // Rows that join two values give a pair such as "00": no success and an empty list.
    auto s = [](auto v) { return std::to_string(v); };
    const Row rows[] = {
        {"GetPanTiltSpeed", [&] { o->GetPanTiltSpeed(1, true, 1, pan, tilt); return s(pan) + "/" + s(tilt); }, "4126/3093"},
        {"GetZoomSpeed", [&] { return s(o->GetZoomSpeed(1, true, 1)); }, "7"},
        {"IsZoomSpeedMinimum", [&] { return s(o->IsZoomSpeedMinimum(1, true)); }, "0"},
        {"GetCameraInfo", [&] { int32_t c = 1; return s(o->GetCameraInfo(c).has_value()); }, "0"},
        {"GetFirstPresentCamera", [&] { return s(o->GetFirstPresentCamera(2)); }, "-1"},
        {"GetCameraMask", [&] { return s(o->GetCameraMask()); }, "0"},
        {"GetMovementRanges", [&] { return s(o->GetMovementRanges(1, ranges)); }, "0"},
        {"GetMpeg4Stream", [&] { return s(o->GetMpeg4Stream(1)); }, "0"},
        {"RefreshCameraInfo", [&] { return s(o->RefreshCameraInfo()); }, "0"},
        {"RefreshCameraStatus", [&] { return s(o->RefreshCameraStatus()); }, "0"},
        {"GetPresetNames", [&] { return s(o->GetPresetNames(names, 0, 1033)) + s(names.size()); }, "00"},
        {"GetPreset", [&] { return s(o->GetPreset(0, 0, pan, tilt, zoom, light)); }, "0"},
        {"GetPresetNumberAt", [&] { return s(o->GetPresetNumberAt(0)); }, "-1"},
        {"GetPresetIndexAt", [&] { return s(o->GetPresetIndexAt(0)); }, "-1"},
        {"SetPanTiltSpeedLevel", [&] { return s(o->SetPanTiltSpeedLevel(1, 3, 1)); }, "0"},
        {"SetZoomSpeedMode", [&] { return s(o->SetZoomSpeedMode(1, 0, 1)); }, "0"},
        {"GetEventMark", [&] { const bool active = o->GetEventMark(1, time); return s(active) + s(time); }, "00"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.result) << row.name;
    // Counted from the start of the log, so this covers the attach as well as every row above.
    EXPECT_EQ(requests(0), std::vector<std::string>{});
}

// Which cameras a server has, by number: a multiplexed server names them,
// a single one answers every valid number with its selected camera.
TEST_F(ObjectQueries, CamerasByNumberOnMultiplexedAndSingleServers) {
    // One kind of server with what each camera number should give. In the mask, camera n has bit n
    // - 1, so 0x3 stands for cameras 1 and 2.
    struct Server {
        bool multiplexed;
        uint32_t mask;
        int32_t first_present;  // GetFirstPresentCamera(2)
        // Cameras 0..5: present, speed accepted (VerifyCamId), display name.
        std::vector<bool> present, accepted;
        std::vector<std::string> names;
    };
    // Presence and acceptance differ on the single server. Only camera 1 is present and named
    // there, yet speeds for 1 to 5 are all accepted, because every valid number means the one
    // selected camera. Number 0 is refused on both servers.
    const Server servers[] = {
        {true, 0x3, 2, {false, true, true, false, false, false}, {false, true, true, false, false, false},
         {"", "Camera 1", "Camera 2", "", "", ""}},
        {false, 0x1, 0, {false, true, false, false, false, false}, {false, true, true, true, true, true},
         {"", "Camera 1", "", "", "", ""}},
    };
    for (const Server& c : servers) {
        SCOPED_TRACE(c.multiplexed);
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::Classic, "KX-R1");
        profile.multiCamera = c.multiplexed;
        // multiCamera alone does not create cameras; the list needs one entry for each camera the
        // server is to have.
        profile.cameras.assign(c.multiplexed ? 2 : 1, camsim::CameraProfile{});
        open(profile);
        // Without the right the camera would take no speeds, and the accepted column could not be
        // told from a general refusal.
        claim();
        EXPECT_EQ(o->IsMultiplexed(), c.multiplexed);
        EXPECT_EQ(o->GetCameraMask(), c.mask);
        EXPECT_EQ(o->GetFirstPresentCamera(2), c.first_present);
        // Runs from the invalid 0 past the last camera of either server, so both edges are
        // covered.
        for (int32_t n = 0; n <= 5; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(o->IsCameraPresent(n), c.present[size_t(n)]);
            EXPECT_EQ(narrow(o->GetCameraDisplayName(n)), c.names[size_t(n)]);
            EXPECT_EQ(narrow(o->GetCameraRecordName(n)), c.names[size_t(n)]);
            const size_t from = mark();
            EXPECT_EQ(o->SetZoomSpeed(n, 3, 1), c.accepted[size_t(n)] ? 1 : 0);
            // A refused number sends no speed request, so waiting for an answer would only run
            // into the time limit.
            if (!c.accepted[size_t(n)]) continue;
            // The next command waits a second at most for the control thread: let this one end.
            ASSERT_TRUE(eventually([&] { return speeds_answered(requests(from)) == 1; }))
                << kxc_testing::joined(requests(from));
            // The camera's answer shows in its log before the session need have taken in the new
            // speed, hence a second wait.
            EXPECT_TRUE(eventually([&] { return o->GetZoomSpeed(n, false, 1) == 3; }));
        }
        EXPECT_EQ(narrow(o->GetCameraDisplayName2(1)), "カメラ1");
    }
}

// The speed operations against the camera: what each one sends, and the
// speeds the camera then reports back.
TEST_F(ObjectQueries, SpeedLevelsAndModesReachTheCamera) {
    nvr_ClientSettings settings;  // [PTSpeed] PTSpeed1..8
    // Every level gets its own speed, so a wrong index shows up: level 0 is 1100, level 7 is 1100
    // + 100 * 7 = 1800.
    for (int i = 0; i < kNvrPtSpeeds; ++i) settings.PTSpeed[i] = 1100 + 100 * i;
    open(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"));
    claim();
    // A null sent also means that the call must return 0. In the speed columns -1 means the value
    // is not checked for that row.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        const char* sent;  // the speed request's values; null: nothing sent
        int32_t pan, tilt, zoom;  // block B read back from the camera afterwards
    };
    // The order of the rows matters, because a refused call must leave the speeds of the rows
    // before it: level 8 still reads 1800 from level 7, and zoom mode 2 still reads 7 from mode 0.
    // Values out of range are not all treated alike. Pan/tilt level 8 and zoom mode 2 are refused,
    // whereas zoom level 12 is brought down to 7 and sent.
    const Case cases[] = {
        {"level 0", [&] { return o->SetPanTiltSpeedLevel(1, 0, 1); }, "pan=1100&tilt=1100", 1100, 1100, -1},
        {"level 7", [&] { return o->SetPanTiltSpeedLevel(1, 7, 1); }, "pan=1800&tilt=1800", 1800, 1800, -1},
        {"level 8", [&] { return o->SetPanTiltSpeedLevel(1, 8, 1); }, nullptr, 1800, 1800, -1},
        {"zoom mode 1", [&] { return o->SetZoomSpeedMode(1, 1, 1); }, "zoom=0", -1, -1, 0},
        {"zoom mode 0", [&] { return o->SetZoomSpeedMode(1, 0, 1); }, "zoom=7", -1, -1, 7},
        {"zoom mode 2", [&] { return o->SetZoomSpeedMode(1, 2, 1); }, nullptr, -1, -1, 7},
        {"zoom level 0", [&] { return o->SetZoomSpeedLevel(1, 0, 1); }, "zoom=0", -1, -1, 0},
        {"zoom level 5", [&] { return o->SetZoomSpeedLevel(1, 5, 1); }, "zoom=4", -1, -1, 4},
        {"zoom level 12", [&] { return o->SetZoomSpeedLevel(1, 12, 1); }, "zoom=7", -1, -1, 7},
        {"camera 0", [&] { return o->SetPanTiltSpeed(0, 900, 900, 1); }, nullptr, 1800, 1800, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = mark();
        EXPECT_EQ(c.call(), c.sent != nullptr ? 1 : 0);
        if (c.sent != nullptr) {
            // Waits for the answer before looking at the log or reading speeds back; otherwise the
            // read could overtake the change.
            ASSERT_TRUE(eventually([&] { return speeds_answered(requests(from)) == 1; }));
            const std::vector<std::string> sent = requests(from);
            // Exactly one request, so a command that is sent twice fails here even though the
            // resulting speed would be right.
            EXPECT_EQ(count_in(sent, "mode=direction"), 1u) << kxc_testing::joined(sent);
            EXPECT_EQ(count_in(sent, c.sent), 1u) << kxc_testing::joined(sent);
        }
        // Read again from the camera: its own report of the speeds now.
        const size_t asked = mark();
        int32_t pan = 0, tilt = 0;
        o->GetPanTiltSpeed(1, true, 1, pan, tilt);
        if (c.pan >= 0) {
            EXPECT_EQ(pan, c.pan);
        }
        if (c.tilt >= 0) {
            EXPECT_EQ(tilt, c.tilt);
        }
        if (c.zoom >= 0) {
            EXPECT_EQ(o->GetZoomSpeed(1, true, 1), c.zoom);
            // Only speed 0 counts as the minimum: true after zoom mode 1 and level 0, false at 4
            // and 7.
            EXPECT_EQ(o->IsZoomSpeedMinimum(1, true), c.zoom <= 0);
        }
        const std::vector<std::string> later = requests(asked);
        // At least one, not exactly one, since a zoom row reads the speeds up to three times. The
        // check after it makes sure that reading never sets a speed.
        EXPECT_GE(count_in(later, "GetPTZSpeedInfo"), 1u) << kxc_testing::joined(later);
        EXPECT_EQ(count_in(later, "SetPTZSpeed"), 0u) << kxc_testing::joined(later);
    }
}

// The refreshes read the camera again: a record spoiled here gets the
// camera's values back, and the outputs' states follow the camera.
TEST_F(ObjectQueries, RefreshesReadTheCameraAgain) {
    open(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"));
    // The simulator's own values serve as the expected ones, so the test does not depend on the
    // numbers in the profile.
    const camsim::CameraProfile cam = server->camera(1);
    // Wipes the ranges and part of the view in the session's record. Correct values seen
    // afterwards must then have come from the camera and not from what the connect left behind.
    auto spoil = [&] {
        std::lock_guard lock(o->record().lock);
        o->record().cameras[0].ends = KXC_Range6{};
        o->record().cameras[0].limits = KXC_Range6{};
        o->record().cameras[0].view_left = o->record().cameras[0].view_down = 0;
    };
    spoil();
    size_t from = mark();
    KXC_CameraObject::MovementRanges r;
    ASSERT_TRUE(o->GetMovementRanges(1, r));
    // A single request has to be enough to restore the ends, the limits and the bounds together.
    EXPECT_EQ(count_in(requests(from), "GetCameraInfo?"), 1u) << kxc_testing::joined(requests(from));
    // The rectangle runs left, top, right, bottom, so the upper tilt end comes before the lower
    // one.
    EXPECT_EQ(r.ends, (SaRect{cam.panLeft, cam.tiltUp, cam.panRight, cam.tiltDown}));
    EXPECT_EQ(std::make_pair(r.zoom_tele, r.zoom_wide), std::make_pair(cam.zoomTele, cam.zoomWide));
    EXPECT_EQ(r.limits, (SaRect{cam.panLeft, cam.tiltUp, cam.panRight, cam.tiltDown}));
    EXPECT_EQ(std::make_pair(r.limit_tele, r.limit_wide), std::make_pair(cam.zoomTele, cam.zoomWide));
    EXPECT_EQ(r.bounds, (SaRect{cam.panLeft, cam.tiltUp, cam.panRight, cam.tiltDown}));

    // The call above has repaired the record, so it is spoiled again; otherwise the next check
    // would pass without any reading.
    spoil();
    EXPECT_EQ(o->RefreshCameraInfo(), 1);
    {
        std::lock_guard lock(o->record().lock);
        EXPECT_EQ(o->record().cameras[0].ends.pan_left, cam.panLeft);
        EXPECT_EQ(narrow(o->record().cameras[0].name1), "Camera 1");  // the name stays
    }

    // Switched at the server, behind the session's back, so only a fresh read can bring the new
    // state into the record. It is output 2, hence states[1] below.
    server->setOutput(2, true);
    from = mark();
    EXPECT_EQ(o->RefreshCameraStatus(), 1);
    const std::vector<std::string> sent = requests(from);
    EXPECT_EQ(count_in(sent, "GetCameraInfo?"), 1u) << kxc_testing::joined(sent);
    int32_t count = 0;
    std::array<uint8_t, 3> states{};
    o->GetOutputStates(count, states);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(states[1], 1);
    std::vector<std::u16string> outputs;
    o->GetOutputNames(outputs);
    EXPECT_EQ(outputs.size(), 3u);
}

// The preset table counts named presets in slot order, per camera or over all.
TEST_F(ObjectQueries, PresetTableOverNamedPresets) {
    open(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"));
    {
        std::lock_guard lock(o->record().lock);
        auto& p = o->record().presets;
        // Clears the presets loaded from the camera, so the four set below are the only candidates
        // for the counts.
        KXC_ResetPresetInfos(p);
        auto set = [&](size_t slot, int32_t number, int32_t camera, const char16_t* name1, const char16_t* name2) {
            p[slot].number = number;
            p[slot].camera_id = camera;
            // The pan is derived from the number, so a pan of 700 later proves that preset 7 was
            // returned and not a neighbour.
            p[slot].pan = 100 * number;
            p[slot].name1 = name1;
            p[slot].name2 = name2;
        };
        set(2, 7, 2, u"Door", u"");
        set(4, 3, 1, u"", u"門");
        set(5, 9, 1, u"", u"");  // nameless: no preset
        set(9, 5, 1, u"Gate", u"ゲート");
    }
    struct Case {
        int32_t camera;
        uint32_t language;
        std::vector<std::u16string> names;
        std::vector<int32_t> numbers;  // GetPresetNumber(camera, 0..)
    };
    // Camera 0 means all cameras. Language 1033 (English) prefers name1 and 1041 (Japanese) name2,
    // each falling back to the other when its own is empty: "Door" appears under 1041 and "門"
    // under 1033, while slot 9 has both and changes with the language. A camera without presets
    // gives an empty list, which still counts as success.
    const Case cases[] = {
        {0, 1033, {u"Door", u"門", u"Gate"}, {7, 3, 5}},
        {0, 1041, {u"Door", u"門", u"ゲート"}, {7, 3, 5}},
        {1, 1033, {u"門", u"Gate"}, {3, 5}},
        {2, 1041, {u"Door"}, {7}},
        {3, 1033, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        std::vector<std::u16string> names;
        ASSERT_TRUE(o->GetPresetNames(names, c.camera, c.language));
        EXPECT_EQ(names, c.names);
        // Goes one step past the last preset on purpose: that index must give -1 and false. For
        // camera 3 it is the only index tried.
        for (size_t n = 0; n <= c.numbers.size(); ++n) {
            const int32_t number = n < c.numbers.size() ? c.numbers[n] : -1;
            EXPECT_EQ(o->GetPresetNumber(c.camera, int32_t(n)), number);
            int32_t pan = -1, tilt = 0, zoom = 0, light = 0;
            EXPECT_EQ(o->GetPreset(c.camera, int32_t(n), pan, tilt, zoom, light), number >= 0);
            if (number >= 0) {
                EXPECT_EQ(pan, 100 * number);
                // The way back: the index found for a number must be the one that gave the number,
                // within the same camera's count.
                EXPECT_EQ(o->GetPresetIndex(c.camera, number), int32_t(n));
            }
        }
    }
    EXPECT_EQ(o->GetPresetIndex(2, 3), -1);   // another camera's preset
    EXPECT_EQ(o->GetPresetIndexAt(9), -1);    // nameless
    // The argument is a preset number, not a slot. Number 5 is "Gate", third among the named
    // presets of all cameras, so its index is 2; slot 5 holds the nameless one.
    EXPECT_EQ(o->GetPresetIndexAt(5), 2);
    EXPECT_EQ(o->GetPresetNumberAt(1), 3);
    // Checked fatally first, because the next line dereferences the result.
    ASSERT_TRUE(o->FindPresetByNumber(5).has_value());
    EXPECT_EQ(o->FindPresetByNumber(5)->camera_id, 1);
    EXPECT_FALSE(o->FindPresetByNumber(9).has_value());
}

// Event marks of cameras 1..4 under the object lock; other numbers are not kept.
TEST_F(ObjectQueries, EventMarksByCamera) {
    open(kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3"));
    // Marks carry whole seconds, so the bounds are rounded outwards. With the clock at 10.3 before
    // and 10.4 after, a mark of 10 has to fall between 10 and 11; an unrounded lower bound would
    // reject it.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // 0 and 5 lie just outside the valid numbers on either side. Setting them must neither be kept
    // nor spill over into cameras 1 and 4, which the second loop checks.
    for (int32_t n : {0, 2, 5}) {
        o->ArmEventMark(n);
        o->SetEventMark(n);
    }
    const auto after = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    int32_t time = -1;
    EXPECT_TRUE(o->IsEventMarkArmed(2));
    ASSERT_TRUE(o->GetEventMark(2, time));
    EXPECT_GE(time, before.time_since_epoch().count());
    EXPECT_LE(time, after.time_since_epoch().count());
    for (int32_t n : {0, 1, 3, 4, 5}) {
        EXPECT_FALSE(o->IsEventMarkArmed(n)) << n;
        EXPECT_FALSE(o->GetEventMark(n, time)) << n;
    }
    // One call takes back both the arming and the mark, although they were set by two separate
    // calls.
    o->ClearEventMark(2);
    EXPECT_FALSE(o->IsEventMarkArmed(2));
    EXPECT_FALSE(o->GetEventMark(2, time));
}
