// The session object's preset, output and copy operations on the simulator,
// and the camera client's text and web-page helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_setting_reply.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/kxc_web_page.h"
#include "nvr/viewer/camera/tests/recording_client.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

using namespace std::chrono_literals;
using kxc_testing::Client;
using kxc_testing::narrow;
using kxc_testing::wide;

namespace {

// Fixture with a live session on a simulated KX-R3 server. Each test starts connected but without
// the control right, so a test that moves the camera has to call Claim() first.
class ObjectOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        // The delay scale is set by a free function and outlives a single test, so it is put back
        // to real time before the session starts.
        kxc_SetDelayScale(1.0);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        o = mgr.AttachClient(&client, wide(server.address()), wide(std::to_string(server.port())));
        o->SetUser(u"admin");
        o->SetPassword(u"admin");
        // A return of 1 does not yet mean the session is up. The client is told later through its
        // "conn 0 0" event, and the tests read the record as soon as SetUp ends, so the wait is
        // needed.
        ASSERT_EQ(o->Connect(0), 1);
        ASSERT_TRUE(client.wait_event("conn 0 0"));
    }
    void TearDown() override {
        // o is still null when the server failed to start, because the assertion leaves SetUp
        // before AttachClient, and TearDown runs all the same.
        if (o != nullptr) mgr.DetachClient(&client, o);
    }
    // Claims the right and waits for the camera's notice granting it.
    void Claim() {
        // RequestControl only starts the claim. The right counts as held once "control 1" arrives,
        // and a command sent before that could still be refused.
        ASSERT_EQ(o->RequestControl(30, 10), 1);
        ASSERT_TRUE(client.wait_event("control 1"));
    }
    // Static because it feeds the initializer of server, which runs while the fixture is being
    // constructed. Three outputs make number 4 the first invalid one and fit the three-byte state
    // array of the output test.
    static camsim::ServerProfile profile() {
        camsim::ServerProfile p = kxc_testing::profile_of(camsim::Family::KxR3, "KX-R3");
        p.inputs = 2;
        p.outputs = 3;
        return p;
    }
    // Declared first and therefore destroyed last, so the simulator outlives the manager and the
    // client that talk to it.
    camsim::CameraServer server{profile()};
    KXC_CameraMgr mgr;
    Client client;
    KXC_CameraObject* o = nullptr;
};

// Builds a named preset for camera 1 with every value filled in. The valid bits alone decide which
// values count, so a caller can withhold one by clearing its bit while the field still holds a
// number.
KXC_PresetInfo preset(int32_t number, uint16_t valid) {
    KXC_PresetInfo p;
    p.number = number;
    p.valid = valid;
    p.camera_id = 1;
    p.pan = 1200, p.tilt = -300, p.zoom = 400, p.backlight = 1;
    p.focus_mode = 1, p.focus_value = 777;
    p.name1 = u"Gate " + wide(std::to_string(number));
    return p;
}

}  // namespace

TEST_F(ObjectOperations, MoveToPresetSendsPositionAndFocusModeThenBacklightThenFocusValue) {
    {
        // The session's own threads write to this record as well, so it is changed only under its
        // lock. The block ends before the object is called again.
        std::lock_guard lock(o->record().lock);
        KXC_ResetPresetInfos(o->record().presets);  // the camera's own presets: nameless now, not counted
        // Slot 3 holds preset number 5, yet it is reached below as index 0: the index counts named
        // presets, not slots or numbers.
        o->record().presets[3] = preset(5, 0x7E);
    }
    // The preset is already in place here, so the 0 can only come from the missing control right.
    EXPECT_EQ(o->MoveToPreset(1, 0, true), 0) << "not held";
    Claim();
    // Marked after the claim, so that the claim's own requests are not counted among those of the
    // move.
    const size_t from = server.observation().requests().size();
    ASSERT_EQ(o->MoveToPreset(1, 0, true), 1);
    EXPECT_EQ(o->MoveToPreset(1, 1, true), 0) << "one named preset only";

    // The operate command runs on the control thread, the focus value on
    // this one: by now all of them have been answered.
    std::vector<std::string> sent;
    // The session polls for notices and reads camera information on its own schedule. Those
    // requests can fall between the move's, so they are dropped before the order is checked.
    for (const std::string& r : kxc_testing::requests_since(server, from))
        if (r.find("GetNotice") == std::string::npos && r.find("GetCameraInfo") == std::string::npos)
            sent.push_back(r);
    // The focus value's step repeats the focus mode when the camera's notice
    // of the new mode has not reached the record yet.
    ASSERT_TRUE(sent.size() == 3u || (sent.size() == 4u && sent[2].find("focus_mode=manual") != std::string::npos))
        << kxc_testing::joined(sent);
    EXPECT_NE(sent[0].find("pan=1200"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("tilt=-300"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("zoom=400"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("focus_mode="), std::string::npos) << sent[0];
    // The focus value has to stay out of the first request: it goes in a later one, after the
    // focus mode has been sent.
    EXPECT_EQ(sent[0].find("focus_value"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("OperateCameraEx?"), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("&b=576"), std::string::npos) << sent[1];  // the Medium_bright setting's default
    // Taken from the back, not from index 2, because the optional repeat of the focus mode pushes
    // the value to index 3.
    EXPECT_NE(sent.back().find("focus_value=777"), std::string::npos) << sent.back();
    const camsim::CameraProfile cam = server.camera(1);
    EXPECT_EQ(cam.pan, 1200);
    EXPECT_EQ(cam.tilt, -300);
}

TEST_F(ObjectOperations, AbsoluteMovesAreClampedToTheEndsAndStored) {
    // Called on the spot, so ends is a plain copy and the lock is released at once. position below
    // stays a lambda because it has to read the record afresh each time.
    const auto ends = [&] {
        std::lock_guard lock(o->record().lock);
        return o->record().cameras[0].ends;
    }();
    const auto position = [&] {
        std::lock_guard lock(o->record().lock);
        const KXC_CameraInfo& c = o->record().cameras[0];
        return std::vector<int32_t>{c.pan, c.tilt, c.zoom};
    };
    // The simulated camera moves in steps, so its state is polled: 1200 tries with 10 ms between
    // them, about 12 seconds, before giving up.
    const auto camera_at = [&](int pan, int tilt, int zoom) {
        for (int i = 0; i < 1200; ++i) {
            const camsim::CameraProfile cam = server.camera(1);
            if (cam.pan == pan && cam.tilt == tilt && cam.zoom == zoom) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // The offsets of 1000 used below lie outside the range only if the ends are ordered this way,
    // so that is settled first.
    ASSERT_LT(ends.pan_left, ends.pan_right);
    ASSERT_LT(ends.tilt_down, ends.tilt_up);

    // Not held: nothing stored, nothing sent.
    const std::vector<int32_t> unmoved = position();
    const size_t from = server.observation().requests().size();
    o->SetPanTilt(1, ends.pan_right + 1000, ends.tilt_down - 1000);
    o->SetZoom(1, -1);
    EXPECT_EQ(position(), unmoved);
    for (const std::string& r : kxc_testing::requests_since(server, from))  // the notice poll aside
        EXPECT_NE(r.find("GetNotice"), std::string::npos) << r;

    // The first move stores its clamped values at once (later the camera's
    // position notices rewrite the record).
    Claim();
    o->SetPanTilt(1, ends.pan_right + 1000, ends.tilt_down - 1000);
    EXPECT_EQ(position()[0], ends.pan_right);
    EXPECT_EQ(position()[1], ends.tilt_down);
    // The zoom is expected unchanged, since SetPanTilt touches only two axes. Waiting for arrival
    // also keeps the zoom command below from overlapping this move.
    ASSERT_TRUE(camera_at(ends.pan_right, ends.tilt_down, unmoved[2]));
    // The test does not assume whether tele or wide is the smaller number. The lower of the two is
    // the limit that a value 50 below it must be clamped to.
    const int32_t nearest_zoom = std::min(ends.zoom_tele, ends.zoom_wide);
    o->SetZoom(1, nearest_zoom - 50);
    EXPECT_TRUE(camera_at(ends.pan_right, ends.tilt_down, nearest_zoom));

    // MoveTo sends the position as given.
    o->MoveTo(1, 1200, -300, 400);
    EXPECT_TRUE(camera_at(1200, -300, 400));
}

TEST_F(ObjectOperations, FindPresetValuesGivesMinusOneForEachValueWithoutItsBit) {
    struct Case {
        // Comparing rows shows the bits: 0x7E without 0x10 is 0x6E and loses only the backlight,
        // while 0x12 keeps 0x10 and 0x02, which leaves backlight and pan.
        uint16_t valid;
        int32_t pan, tilt, zoom, backlight;
    } cases[] = {
        {0x7E, 1200, -300, 400, 1},
        {0x6E, 1200, -300, 400, -1},  // no backlight bit
        {0x12, 1200, -1, -1, 1},
        {0x00, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(o->record().lock);
            o->record().presets[7] = preset(9, c.valid);
        }
        // Starting from 0 proves that the call itself writes -1 for a value whose bit is missing.
        int32_t pan = 0, tilt = 0, zoom = 0, backlight = 0;
        ASSERT_TRUE(o->FindPresetValues(9, pan, tilt, zoom, backlight)) << c.valid;
        EXPECT_EQ(std::vector<int32_t>({pan, tilt, zoom, backlight}),
                  std::vector<int32_t>({c.pan, c.tilt, c.zoom, c.backlight}))
            << c.valid;
    }
    int32_t a = 0, b = 0, z = 0, l = 0;
    // The lookup goes by preset number, not by slot: number 9 was found in slot 7, while 20 and 8
    // give false.
    EXPECT_FALSE(o->FindPresetValues(20, a, b, z, l));
    EXPECT_FALSE(o->FindPresetValues(8, a, b, z, l));
}

TEST_F(ObjectOperations, AnExternalOutputIsSetAndReadBack) {
    int32_t count = 0;
    std::array<uint8_t, 3> states{};
    // The profile has three outputs, so number 4 is refused.
    EXPECT_EQ(o->SetExternalOutput(4, 1), 0);
    EXPECT_EQ(o->SetExternalOutput(1, 1), 1);
    EXPECT_TRUE(server.output(1));
    o->GetOutputStates(count, states);
    EXPECT_EQ(count, 3);
    // Outputs are numbered from 1 but the states start at 0, so states[0] belongs to output 1.
    EXPECT_EQ(states[0], 1);
    EXPECT_EQ(o->SetExternalOutput(1, 0), 1);
    EXPECT_FALSE(server.output(1));
    o->GetOutputStates(count, states);
    EXPECT_EQ(states[0], 0);
}

TEST_F(ObjectOperations, PanoramaAndShutterListAreCopies) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> picture = o->GetPanoramaImage(1, width, height);
    // Fatal on purpose: the lines below index into the picture.
    ASSERT_GE(picture.size(), 4u);
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);  // a JPEG
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 160);
    std::vector<int32_t> speeds = o->GetShutterList(1);
    EXPECT_EQ(speeds.size(), 50u);
    {
        // Another connection's picture replaces the bytes: the copies stay.
        std::lock_guard lock(o->record().lock);
        // Overwrites the two bytes checked above. A returned view into the record would now show 0
        // in place of 0xFF; a copy does not.
        std::fill_n(o->record().panorama_images[0].bytes, 2, uint8_t(0));
        o->record().cameras_ex[0].shutter_speeds[0] = 12345;
    }
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_NE(speeds[0], 12345);
}

TEST(CameraText, PercentEscapesDecodeInPlaceAndNeverReadPastTheEnd) {
    // One escape gives one character, so %E9 becomes U+00E9 and is not taken as part of a UTF-8
    // sequence. A plus sign stays a plus. An escape with bad or missing digits is left as it
    // stands, and scanning goes on at the next character: in "%%41" the first percent sign stays
    // and "%41" still becomes A.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Caf%E9", u"Caf\u00E9"}, {u"a+b%20c", u"a+b c"}, {u"%zz%4", u"%zz%4"}, {u"50%", u"50%"},
        {u"%41%4", u"A%4"},        {u"\u9818%41", u"\u9818A"}, {u"%%41", u"%A"},  {u"", u""},
    };
    for (const auto& [text, decoded] : cases) {
        std::u16string s = text;
        KXC_DecodePercentEscapes(s);
        EXPECT_EQ(s, decoded) << narrow(text);
    }
}

TEST(CameraWebPage, OnlyWebAddressesReachTheBrowser) {
    platform::ui::RecordingUiServices ui;
    // While this is in scope, page requests go to the recorder, so no real browser is started.
    platform::testing::ScopedUiServices installed(ui);
    EXPECT_TRUE(KXC_OpenWebPage(u"http://192.0.2.7/admin/"));
    EXPECT_TRUE(KXC_OpenWebPage(u"HTTPS://cam.example/"));
    EXPECT_FALSE(KXC_OpenWebPage(u"file:///etc/passwd"));
    EXPECT_FALSE(KXC_OpenWebPage(u"javascript:alert(1)"));
    EXPECT_FALSE(KXC_OpenWebPage(u"; rm -rf ~"));
    // The scheme is matched without regard to case, but the address is passed on exactly as given.
    // The three refused strings leave no trace in the list.
    EXPECT_EQ(ui.opened_urls(), (std::vector<std::u16string>{u"http://192.0.2.7/admin/", u"HTTPS://cam.example/"}));
}
