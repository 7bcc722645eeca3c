// Setting requests of the maker's classic and KX-R3 tables without a network:
// the request text of each slot, what each reply does to the camera's current
// values, the command sequencer's rule list, and wanted items a server can
// never be asked to change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "temp_root.h"

namespace {

// Progress of a server whose start-up reads are all done. The sequencer puts missing reads before
// camera work, so a rig starts with these bits set and a test clears the one whose read it wants
// to see; without RE_PG_PRESETS, for instance, slot 11 is chosen.
constexpr uint32_t kServerRead = RE_PG_VERSION | RE_PG_SYSINFO | RE_PG_SERVERINFO | RE_PG_SETTINGS |
                                 RE_PG_SESSION | RE_PG_SELECTED_READ | RE_PG_PRESETS | RE_PG_PRIORITY |
                                 RE_PG_AXIS_INPUTS | RE_PG_SONY_CODEC;
// The same for one camera. Clearing RE_CAMF_INFO brings slot 14, RE_CAMF_VIDEO_INFO slot 32,
// RE_CAMF_NIGHT_KNOWN slot 25 and, on a KX-R3, RE_CAMF_EXPOSURE slot 28.
constexpr uint32_t kCameraRead = RE_CAMF_INFO | RE_CAMF_VIDEO_INFO | RE_CAMF_EXPOSURE | RE_CAMF_NIGHT_KNOWN |
                                 RE_CAMF_IR_READ | RE_CAMF_NIGHT_DONE;

// One camera server with up to four cameras, its link built as the engine
// builds it, never connected.
class Rig {
  public:
    // The type picks the request table. The link is attached before the cameras that hang on it,
    // and session, progress and flags are set last, so they replace whatever attaching left there.
    // At most four cameras fit in cams_.
    explicit Rig(uint32_t type, int cameras = 1) {
        server_.type = type;
        server_.host = "127.0.0.1";
        server_.port = 80;
        link_ = re_LinkAttach(&server_);
        for (int i = 0; i < cameras; ++i) {
            cams_[i].server = &server_;
            cams_[i].slot = i;
            server_.cameras[i] = &cams_[i];
            (void)re_LinkAttachCamera(&server_, &cams_[i], i, 10000);
        }
        link_->session = "S1";
        link_->progress = kServerRead;
        for (int i = 0; i < cameras; ++i) link_->cams[i].flags = kCameraRead;
    }
    // Runs before the members are destroyed, so the link is shut while the entries it was built
    // from still exist.
    ~Rig() { re_LinkShut(&server_); }
    // Not copyable: the camera entries point at this rig's own server_, and server_ points back at
    // them, so a copy would refer to the original's members.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    ReCamLink& link() { return *link_; }
    ReLinkCamera& cam(int i = 0) { return link_->cams[i]; }
    CameraEntry& entry(int i = 0) { return cams_[i]; }
    CamsvrEntry& server() { return server_; }
    // Socket 0 carries the commands; socket 1 is the event socket, which the output report test
    // uses directly.
    CamSocket& command() { return *link_->sockets[0]; }

    // The text the slot's builder appends ("" when it sends nothing).
    std::string build(int32_t slot, uint32_t mask = 1) {
        // Calls the row's builder directly, with no sequencer and no HTTP head, so a case sees
        // just the text the slot contributes. A slot without a builder gives "<no builder>", which
        // can't be mistaken for a builder that chose to send nothing.
        CamSocket& s = command();
        // Builders append to the buffer, so text left from an earlier call would end up in front
        // of this one.
        s.sendBuffer.clear();
        s.cameraMask = mask;
        s.request = slot;
        const CameraRequestSlot& row = re_ReqTableFor(server_.type)[slot];
        if (row.build == nullptr) return "<no builder>";
        int32_t auth = 0;
        const int32_t n = row.build(&s, &auth);
        if (n <= 0) return "";
        return std::string(s.sendBuffer.data.get(), s.sendBuffer.length);
    }
    // Runs the slot's parser on a reply body.
    void parse(int32_t slot, const std::string& body, uint32_t mask = 1, int32_t status = 0, int32_t notice = 0) {
        parse_on(command(), slot, body, mask, status, notice);
    }
    // Makes the socket look as if a reply had just been received: the body starts at offset 0 and
    // contentLength covers all of it. Status and notice are passed in because on a real link they
    // don't come from the body text.
    void parse_on(CamSocket& s, int32_t slot, const std::string& body, uint32_t mask = 1, int32_t status = 0,
                  int32_t notice = 0) {
        s.recvBuffer.clear();
        // Reserves one byte more than the body, so even an empty body gets a buffer. The assertion
        // needs a void function and on failure leaves only this one; the test itself goes on.
        ASSERT_TRUE(s.recvBuffer.reserve(static_cast<uint32_t>(body.size() + 1)));
        std::memcpy(s.recvBuffer.data.get(), body.data(), body.size());
        s.recvBuffer.length = static_cast<uint32_t>(body.size());
        s.bodyStart = 0;
        s.contentLength = static_cast<int32_t>(body.size());
        s.cameraMask = mask;
        s.request = slot;
        s.moonfieldStatus = status;
        s.moonfieldNotice = notice;
        re_ReqTableFor(server_.type)[slot].parse(&s);
    }
    // Marks the command socket idle and asks the sequencer for the next slot. 0 means nothing to
    // do. The choice also leaves its camera or output mask in cameraMask, which the rule test
    // compares.
    int32_t next() {
        command().request = 0;
        return re_CommandNext(&command());
    }

  private:
    CamsvrEntry server_;
    CameraEntry cams_[4];
    ReCamLink* link_ = nullptr;
};

// ---- request texts

struct BuildCase {
    const char* name;
    uint32_t type;
    int32_t slot;
    // Runs after the camera mask has been set to 1, so it may choose another mask. Empty when the
    // fresh rig already is the case.
    std::function<void(Rig&)> setup;
    const char* text;
};

TEST(MakerSettingRequests, EachSlotBuildsItsText) {
    const BuildCase cases[] = {
        {"control", 4, 20, {}, "GetCameraControl?connection_id=S1"},
        {"release", 11, 21, {}, "ReleaseCameraControl?connection_id=S1"},
        {"priority", 4, 19, {}, "Priority?connection_id=S1&priority=7"},
        {"priority while a night-mode change is awaited", 4, 19,
         [](Rig& r) { r.cam(1).flags |= RE_CAMF_NIGHT_AWAIT; }, "Priority?connection_id=S1&priority=0"},
        {"priority after the right was lost", 4, 19, [](Rig& r) { r.link().progress |= RE_PG_CONTROL_ASKED; },
         "Priority?connection_id=S1&priority=6"},
        {"operate pan tilt zoom and backlight (kxp2)", 2, 22,
         [](Rig& r) {
             // RE_WANT_POSITION asks for a move, and the bits beside it name the parts given.
             // Preset -1 means the wanted values themselves are used, not a stored preset. On type
             // 2 the backlight travels with the operation, as ON for 2.
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN | RE_WANT_TILT | RE_WANT_ZOOM | RE_WANT_BACKLIGHT;
             r.cam().set.preset = -1;
             r.cam().wantedPan = 100, r.cam().wantedTilt = -50, r.cam().wantedZoom = 300, r.cam().wantedBacklight = 2;
         },
         "OperateCamera?connection_id=S1&pan=100&tilt=-50&zoom=300&back_light=ON"},
        {"operate: a level type sends no backlight", 4, 22,
         [](Rig& r) {
             // Type 4 sets its backlight through slot 23, so here the wanted value 2 leaves no
             // trace and only the pan is sent.
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN | RE_WANT_BACKLIGHT;
             r.cam().set.preset = -1;
             r.cam().wantedPan = 5, r.cam().wantedBacklight = 2;
         },
         "OperateCamera?connection_id=S1&pan=5"},
        {"operate at a preset on a multi-camera server", 4, 22,
         [](Rig& r) {
             // A multi-camera server needs to be told which camera to move: camera_id is the slot
             // plus one, so slot 0 gives 1.
             r.link().config |= RE_CF_MULTI_CAMERA;
             // The preset index counts from 0, so this is the server's preset 2. The flags say
             // which values were stored: 0x8, 0x10 and 0x20 admit pan, tilt and zoom into the
             // text.
             r.link().presets[1] = {0x1 | 0x8 | 0x10 | 0x20, 0, 0, 1000, -500, 300, 0, 0};
             r.cam().wanted = RE_WANT_POSITION;
             r.cam().set.preset = 1;
         },
         "OperateCamera?connection_id=S1&camera_id=1&pan=1000&tilt=-500&zoom=300"},
        {"operate within the camera's limits", 4, 22,
         [](Rig& r) {
             // The two ends of a range may come in either order: pan and zoom have the larger one
             // first here, tilt the smaller. Pan -20000 becomes -17000, tilt 50 becomes 0 and zoom
             // 5 becomes 100.
             r.cam().limits = {17000, -17000, -9000, 0, 1000, 100};
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN | RE_WANT_TILT | RE_WANT_ZOOM;
             r.cam().set.preset = -1, r.cam().wantedPan = -20000, r.cam().wantedTilt = 50, r.cam().wantedZoom = 5;
         },
         "OperateCamera?connection_id=S1&pan=-17000&tilt=0&zoom=100"},
        {"operate focus mode (KX-R3)", 11, 22,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_FOCUS;
             // The mode is changed before a value is sent: wanted 1 differs from current 0, so the
             // request holds the mode alone. The next case has the modes equal and sends the
             // value.
             r.cam().set.focusMode = 1, r.cam().set.curFocusMode = 0;
         },
         "OperateCamera?connection_id=S1&focus_mode=manual"},
        {"operate focus value (KX-R3)", 11, 22,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_FOCUS;
             r.cam().set.focusMode = 1, r.cam().set.curFocusMode = 1, r.cam().set.focusValue = 77;
         },
         "OperateCamera?connection_id=S1&focus_value=77"},
        {"operate focus restore (KX-R3)", 11, 22,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_FOCUS | RE_WANT_POSITION | RE_WANT_PAN;
             // A restore goes before all else in this slot: the stored mode 2 is sent as "dome",
             // and the pan that is also wanted is left out.
             r.cam().set.focusRestore = true, r.cam().set.storedFocusMode = 2, r.cam().set.curFocusMode = 0;
         },
         "OperateCamera?connection_id=S1&focus_mode=dome"},
        {"backlight level (classic kx-r5)", 4, 23,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_BACKLIGHT;
             // Levels are sent as codes: 2 is written as 576, while the reply tests read 432 back
             // as level 1.
             r.cam().wantedBacklight = 2;
         },
         "OperateCameraEx?connection_id=S1&b=576"},
        {"backlight level equal (KX-R3 sends none)", 11, 23,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_BACKLIGHT;
             // Wanted and current level agree, so the item is left out and only the session
             // remains in the text.
             r.cam().wantedBacklight = 1, r.cam().backlight = 1;
         },
         "OperateCameraEx?connection_id=S1"},
        {"white balance name (KX-R3)", 11, 23,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_WB;
             // The white balance differs from the current one, so its name is sent; 4 stands for
             // "mercury".
             r.cam().set.wb = 4, r.cam().set.curWb = 0;
         },
         "OperateCameraEx?connection_id=S1&w=mercury"},
        {"white balance gains (KX-R3)", 11, 23,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_WB;
             // Mode 8 is the manual one. As the camera already has it, the gains are sent instead,
             // red before blue: 140 and 90 give "140-90".
             r.cam().set.wb = 8, r.cam().set.curWb = 8, r.cam().set.red = 140, r.cam().set.blue = 90;
         },
         "OperateCameraEx?connection_id=S1&r=140-90"},
        {"outputs: 2 on, 1 not asked, 3 off", 4, 24,
         [](Rig& r) {
             // The text has one sign for each output: "1" on, "0" off, "-" leave alone. Mask 6 has
             // the bits of outputs 2 and 3. Output 1 is outside it and gives "-", output 2 is
             // wanted and gives "1", output 3 is not and gives "0".
             for (auto& o : r.link().set.outputs) o.state = RE_OUT_PRESENT;
             r.link().set.outputs[1].onRequest = 1;
             r.command().cameraMask = 6;
         },
         "ExternalIO?o=-10"},
        {"outputs stop at the first absent one", 4, 24,
         [](Rig& r) {
             // Output 2 is absent, so the text ends before it even though output 3 is present:
             // "1", not "1--".
             r.link().set.outputs[0] = {RE_OUT_PRESENT, 1};
             r.link().set.outputs[2] = {RE_OUT_PRESENT, 1};
         },
         "ExternalIO?o=1"},
        {"night (classic)", 4, 25,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1;
         },
         "NightMode?connection_id=S1&n=1"},
        {"night switched off once (classic)", 4, 25, [](Rig& r) { r.cam().set.switchOff = true; },
         "NightMode?connection_id=S1&n=0"},
        {"night read (classic)", 4, 25, {}, "NightMode?connection_id=S1"},
        {"night (KX-R3)", 11, 25,
         [](Rig& r) {
             // The KX-R3 takes a differently named parameter with a word as its value, where the
             // classic table sends n=1.
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1;
         },
         "NightMode?connection_id=S1&night_mode=ON"},
        {"night before it is known (classic)", 4, 25,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1;
             // While the night mode is unknown the request carries no value, even though one is
             // wanted. It then merely reads, and the change follows once the reply has set the
             // flag.
             r.cam().flags &= ~RE_CAMF_NIGHT_KNOWN;
         },
         "NightMode?connection_id=S1"},
        {"night before it is known (KX-R3)", 11, 25,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1;
             r.cam().flags &= ~RE_CAMF_NIGHT_KNOWN;
         },
         "NightMode?connection_id=S1"},
        {"night switched off once (KX-R3)", 11, 25, [](Rig& r) { r.cam().set.switchOff = true; },
         "NightMode?connection_id=S1&night_mode=OFF"},
        {"infrared (classic, slot index)", 3, 26,
         [](Rig& r) {
             // ir_id is the camera's slot plus one, so the second camera, mask 2, gives ir_id=2.
             r.cam(1).wanted = RE_WANT_IR;
             r.cam(1).set.ir = 1;
             r.command().cameraMask = 2;
         },
         "IRLight?connection_id=S1&ir_id=2&s=1"},
        {"infrared read", 4, 26, {}, "IRLight?connection_id=S1&ir_id=1"},
        {"infrared while the switch-off mark is set", 4, 26, [](Rig& r) { r.cam().set.switchOff = true; }, ""},
        {"exposure manual", 11, 29,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_EXPOSURE;
             // In manual mode each value stands for itself except 0, which is sent as "auto": iris
             // 4 and gain 6 go out as numbers, shutter 0 as a word.
             r.cam().set.exposureMode = 1, r.cam().set.iris = 4, r.cam().set.shutter = 0, r.cam().set.gain = 6;
         },
         "Exposure?connection_id=S1&iris=4&shutter=auto&gain=6"},
        {"exposure auto sends auto", 11, 29,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_EXPOSURE;
             // In automatic mode the stored iris of 4 is ignored and all three go out as "auto".
             r.cam().set.exposureMode = 0, r.cam().set.iris = 4;
         },
         "Exposure?connection_id=S1&iris=auto&shutter=auto&gain=auto"},
        {"speed point and zoom", 4, 30,
         [](Rig& r) { r.cam().set.ptSpeed = 8000, r.cam().set.zoomSpeed = 8; },
         "SetPTZSpeed?connection_id=S1&mode=point&p=8000&t=8000&z=7"},
        {"speed zoom only", 11, 30, [](Rig& r) { r.cam().set.zoomSpeed = 3; },
         "SetPTZSpeed?connection_id=S1&mode=direction&&z=2"},
        {"image size", 4, 6, [](Rig& r) { r.cam().wantedSize = 2; }, "-set-?lg=English&pt=4&em=1&el=db05&db05-0=2"},
        {"image size on a multi-camera server", 4, 6,
         [](Rig& r) {
             // This form names the camera by its slot counted from 0, hence db05-1 for the second
             // one, unlike camera_id and ir_id, which count from 1.
             r.link().config |= RE_CF_MULTI_CAMERA;
             r.cam(1).wantedSize = 0;
             r.command().cameraMask = 2;
         },
         "-set-?lg=English&pt=4&em=1&el=db05&db05-1=0"},
        {"camera-server motion (kxp5)", 3, 7,
         [](Rig& r) {
             ReCamsvrMotion& m = r.link().set.motion;
             m.enabled = true;
             // The rectangle is 100 by 50, an area of 5000, and 50 percent of it gives oc06=2500.
             m.x1 = 10, m.y1 = 20, m.x2 = 110, m.y2 = 70, m.area = 50, m.sensitivity = 0;
             // Durations are sent in whole tenths, cut and not rounded: 1.5 gives oc08=15 and 2.25
             // gives oc07=22.
             m.duration1 = 1.5, m.duration2 = 2.25;
         },
         "-set-?lg=English&em=1&pt=4&el=oa00&oa00=1&oa01=1&oc01=10&oc02=20&oc03=110&oc04=70&oc05=257&oc06=2500&"
         "oc07=22&oc08=15"},
        {"camera-server motion off (kxp5)", 3, 7, {}, "-set-?lg=English&em=1&pt=4&el=oa00&oa00=0&oa01=0"},
        {"camera-server motion (kx-r5i)", 4, 7, [](Rig& r) { r.link().set.motion.enabled = true; },
         "-set-?lg=English&em=1&pt=4&el=oa00&oa00=1"},
        {"camera-server motion elsewhere sends nothing", 2, 7, {}, ""},
        {"night by setting (KX-R3)", 11, 31,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_NIGHT;
             // The setting only tells automatic from not automatic: night 3 writes db36-0=1, while
             // the next case writes 0 for night 0.
             r.cam().set.night = 3;
         },
         "-set-?lg=English&pt=4&em=1&db36-0=1"},
        {"night by setting off (KX-R3)", 11, 31,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 0;
         },
         "-set-?lg=English&pt=4&em=1&db36-0=0"},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh rig, so no flag carries over, with two cameras so that a setup
        // may use cam(1).
        Rig r(c.type, 2);
        r.command().cameraMask = 1;
        if (c.setup) c.setup(r);
        // Read back after the setup, because build() overwrites the socket's mask with its
        // argument and would otherwise undo a mask the setup chose.
        const uint32_t mask = r.command().cameraMask;
        EXPECT_EQ(r.build(c.slot, mask), c.text);
    }
}

TEST(MakerSettingRequests, RowsCarryTheirPathsAndTimeOuts) {
    struct Row {
        uint32_t type;
        int32_t slot;
        // Null marks a slot the type has no request for; its time-out must then be 0. Slot 31, for
        // instance, exists for type 11 but not for type 4.
        const char* path;
        intptr_t timeout;
    };
    // Slots 6 and 7, which write settings under the admin path, wait 120 s for their reply, while
    // slot 31 under the same path waits 15 s like the camera requests.
    const Row rows[] = {{4, 6, "admin", 120000},        {4, 7, "admin", 120000},  {4, 20, "-qvhttp-01-", 15000},
                        {11, 25, "-qvhttp-01-", 15000}, {11, 31, "admin", 15000}, {4, 31, nullptr, 0},
                        {4, 29, "-qvhttp-01-", 15000},  {4, 34, nullptr, 0},      {11, 36, nullptr, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slot);
        const CameraRequestSlot& row = re_ReqTableFor(r.type)[r.slot];
        if (r.path == nullptr)
            EXPECT_EQ(row.path, nullptr);
        else
            EXPECT_STREQ(row.path, r.path);
        EXPECT_EQ(row.timeout_ms, r.timeout);
    }
    // The builder marks the control request pending; a claim refused at once
    // (no notice will come) is no longer pending.
    Rig rig(4);
    rig.link().progress &= ~RE_PG_CONTROL_PENDING;
    (void)rig.build(20);
    EXPECT_TRUE(rig.link().progress & RE_PG_CONTROL_PENDING);
    // An accepted claim stays pending, because the right itself arrives later as notice 31.
    // Clearing the bit on the reply would let the sequencer claim again at once.
    rig.parse(20, "");
    EXPECT_TRUE(rig.link().progress & RE_PG_CONTROL_PENDING);
    rig.parse(20, "", 1, 501);
    EXPECT_FALSE(rig.link().progress & RE_PG_CONTROL_PENDING);
    (void)rig.build(22);
    // Building an operation marks it as under way. The mark holds back another operation until
    // notice 42 or 31 clears it.
    EXPECT_TRUE(rig.link().progress & RE_PG_OPERATING);
}

// ---- replies

TEST(MakerSettingReplies, ParsersSetTheCurrentValues) {
    {
        SCOPED_TRACE("backlight level and white balance (KX-R3)");
        Rig r(11);
        // The code 432 is read back as level 1 and "manual" as white balance 8, the same numbers
        // the builders start from.
        r.parse(23, "b=432\r\nw=manual\r\nr=140-90\r\n");
        EXPECT_EQ(r.cam().backlight, 1);
        EXPECT_EQ(r.cam().set.curWb, 8);
        EXPECT_EQ(r.cam().set.curRed, 140);
        EXPECT_EQ(r.cam().set.curBlue, 90);
        // A code or name outside the known ones gives -1, so the earlier 1 and 8 do not linger as
        // if the camera still had them.
        r.parse(23, "b=300\r\nw=purple\r\n");
        EXPECT_EQ(r.cam().backlight, -1);
        EXPECT_EQ(r.cam().set.curWb, -1);
    }
    {
        SCOPED_TRACE("camera information: the KX-R3 white balance");
        Rig r(11);
        // The same values under other names: this slot reports white_balance and rb_gain where
        // slot 23 has w and r.
        r.parse(14, "camera_id=1\r\nwhite_balance=outside\r\nrb_gain=120-80\r\n");
        EXPECT_EQ(r.cam().set.curWb, 3);
        EXPECT_EQ(r.cam().set.curRed, 120);
        EXPECT_EQ(r.cam().set.curBlue, 80);
    }
    {
        SCOPED_TRACE("refused white balance: gains as wanted, night read again");
        Rig r(11);
        r.cam().set.red = 10, r.cam().set.blue = 20;
        // The error text means the gains were refused. Taking the wanted gains, 10 and 20, as the
        // current ones removes the difference that would ask for them again, and clearing the
        // night flag makes slot 25 read the night mode anew.
        r.parse(23, "--- Pelorin Moonfield Http Server Error ---\r\nInvalid Parameter\r\nb=288\r\n");
        EXPECT_EQ(r.cam().set.curRed, 10);
        EXPECT_EQ(r.cam().set.curBlue, 20);
        EXPECT_FALSE(r.cam().flags & RE_CAMF_NIGHT_KNOWN);
    }
    {
        SCOPED_TRACE("outputs");
        Rig r(4);
        // Output 1 was switched on by the engine, so "o1=0" has to clear both the on and the
        // pending bit. Output 2 only gains the on bit, as the engine had not asked for it.
        r.link().set.outputs[0].state = RE_OUT_PRESENT | RE_OUT_ON | RE_OUT_PENDING;
        r.link().set.outputs[1].state = RE_OUT_PRESENT;
        r.parse(24, "o1=0\r\no2=1\r\n");
        EXPECT_EQ(r.link().set.outputs[0].state, RE_OUT_PRESENT);
        EXPECT_EQ(r.link().set.outputs[1].state, RE_OUT_PRESENT | RE_OUT_ON);
    }
    {
        SCOPED_TRACE("exposure: the current gain is the wanted one");
        Rig r(11);
        r.cam().flags &= ~RE_CAMF_EXPOSURE;
        r.cam().set.gain = 0;
        // The reported gain of 5 is not taken: curGain becomes the wanted 0. With iris and shutter
        // both automatic, the exposure counts as not manual.
        r.parse(28, "iris=auto\r\nshutter=auto\r\ngain=5\r\n");
        EXPECT_EQ(r.cam().set.curGain, 0);
        EXPECT_EQ(r.cam().set.manual, 0);
        EXPECT_TRUE(r.cam().flags & RE_CAMF_EXPOSURE);
        // One fixed value is enough for manual: iris 4 sets it although shutter and gain stay
        // automatic.
        r.parse(29, "iris=4\r\nshutter=auto\r\ngain=auto\r\n");
        EXPECT_EQ(r.cam().set.curIris, 4);
        EXPECT_EQ(r.cam().set.manual, 1);
    }
    {
        SCOPED_TRACE("speeds");
        Rig r(4);
        r.cam().wanted = RE_WANT_POSITION | RE_WANT_SPEED;
        // The reply settles the speed want and leaves the position want standing, so the move can
        // follow. Zoom speed is one lower on the wire: 7 is read as 8, just as the builder writes
        // 8 as 7.
        r.parse(30, "point_p=8000\r\npoint_z=7\r\n");
        EXPECT_EQ(r.cam().set.curPtSpeed, 8000);
        EXPECT_EQ(r.cam().set.curZoomSpeed, 8);
        EXPECT_EQ(r.cam().wanted, RE_WANT_POSITION);
    }
    {
        SCOPED_TRACE("infrared");
        Rig r(4);
        r.cam().flags &= ~RE_CAMF_IR_READ;
        r.parse(26, "status=ON\r\n");
        EXPECT_EQ(r.cam().set.curIr, 1);
        EXPECT_TRUE(r.cam().flags & RE_CAMF_IR_READ);
    }
    {
        SCOPED_TRACE("image size write");
        Rig r(4);
        r.cam().wantedSize = 2, r.cam().sizeCode = 1;
        // Status 0 accepts the write, and the value echoed for the camera's slot becomes its
        // current size.
        r.parse(6, "Status=0\r\nValdb05-0=2\r\n");
        EXPECT_EQ(r.cam().sizeCode, 2);
        // A size the server refuses is not asked for again.
        r.cam().wantedSize = 0;
        r.cam().wanted = RE_WANT_SIZE;
        // After the refusal the current size stays 2 and still differs from the wanted 0. The
        // unsupported mark alone keeps the sequencer from choosing slot 6 over and over.
        r.parse(6, "Status=1\r\n");
        EXPECT_EQ(r.cam().sizeCode, 2);
        EXPECT_TRUE(r.cam().unsupported & RE_WANT_SIZE);
        EXPECT_EQ(r.next(), 0);
    }
    {
        SCOPED_TRACE("night by setting (KX-R3)");
        Rig r(11);
        r.cam().flags &= ~RE_CAMF_NIGHT_DONE;
        // For plain night the setting is only the first of two steps. The current mode becomes -1,
        // unknown, so it still differs from 1 and slot 25 follows, while RE_CAMF_NIGHT_DONE keeps
        // slot 31 from being chosen again. Automatic, 3, is complete with the setting, as the
        // second half shows.
        r.cam().set.night = 1;
        r.parse(31, "Status=0\r\n");
        EXPECT_EQ(r.cam().set.curNight, -1);
        EXPECT_TRUE(r.cam().flags & RE_CAMF_NIGHT_DONE);
        r.cam().set.night = 3;
        r.parse(31, "Status=0\r\n");
        EXPECT_EQ(r.cam().set.curNight, 3);
    }
    {
        SCOPED_TRACE("preset list: numbers outside 1-20 take no values");
        Rig r(11);
        // Values belong to the position line before them. Those after position_0 and position_21
        // are dropped, so pan=7 does not replace preset 2's pan of 1000. Reading ends at the error
        // marker, which keeps position_3 out, yet the list still counts as read.
        r.parse(11,
                "position_0=x\r\npan=5\r\nposition_2=Door\r\ncamera_id=1\r\npan=1000\r\ntilt=-500\r\nzoom=300\r\n"
                "back_light=on\r\nfocus_mode=manual\r\nfocus_value=9\r\nposition_21=y\r\npan=7\r\n"
                "--- Pelorin Moonfield Http Server Error ---\r\nposition_3=z\r\n");
        const RePreset& p = r.link().presets[1];
        EXPECT_EQ(p.flags, 0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40);
        EXPECT_EQ(p.pan, 1000);
        EXPECT_EQ(p.backlight, 2);
        EXPECT_EQ(p.focusMode, 1);
        EXPECT_EQ(p.focusValue, 9);
        EXPECT_EQ(r.link().presets[0].flags, 0u);
        EXPECT_EQ(r.link().presets[2].flags, 0u);  // behind the error marker
        EXPECT_TRUE(r.link().progress & RE_PG_PRESETS);
    }
}

// Two sockets talk to the server at once, so a report on the event socket can be older than a
// switch sent on the command socket. Taking it would show the output as off and hide what the
// engine just did. Reports therefore count only if their read was sent after the switch was
// answered.
TEST(MakerSettingReplies, AnOutputReportReadBeforeTheEnginesSwitchIsNotTaken) {
    Rig r(4);
    CamSocket& event = *r.link().sockets[1];
    for (ReOutput& x : r.link().set.outputs) x = {RE_OUT_PRESENT, 0};
    ReOutput& o = r.link().set.outputs[1];
    o.onRequest = 1;
    // Building the request stands for sending the read; no data leaves the rig. When it is called
    // relative to the switch decides whether the following report counts.
    const auto read = [&] {
        int32_t auth = 0;
        event.sendBuffer.clear();
        ASSERT_GT(re_ReqTableFor(4)[17].build(&event, &auth), 0);
    };
    const std::string off = "i1=0\r\no1=0\r\no2=0\r\no3=0\r\n";
    // The event socket reads the outputs, then the engine switches output 2 on.
    read();
    // Mask 2 names output 2 alone, so outputs 1 and 3 are sent as "-" and keep their state.
    ASSERT_EQ(r.build(24, 2), "ExternalIO?o=-1-");
    o.state |= RE_OUT_PENDING;  // as the sequencer marks it
    // The older read answers "off" before the switch is answered: not taken.
    r.parse_on(event, 17, off);
    EXPECT_EQ(o.state, RE_OUT_PRESENT | RE_OUT_PENDING);
    // A read sent while the switch is under way is not taken either.
    read();
    r.parse_on(event, 17, off);
    EXPECT_EQ(o.state, RE_OUT_PRESENT | RE_OUT_PENDING);
    // The answer marks the output the engine's even when it is no longer wanted.
    o.onRequest = 0;
    // The pending bit stays after the answer and now records that the engine switched this output
    // on. The sequencer relies on it to switch off its own outputs and leave alone those somebody
    // else turned on.
    r.parse(24, "o1=0\r\no2=1\r\no3=0\r\n", 2);
    EXPECT_EQ(o.state, RE_OUT_PRESENT | RE_OUT_ON | RE_OUT_PENDING);
    // A read sent after the answer counts.
    read();
    // The report is newer than the switch, so "off" is believed and clears the on and pending bits
    // together.
    r.parse_on(event, 17, off);
    EXPECT_EQ(o.state, RE_OUT_PRESENT);
}

TEST(MakerSettingReplies, NightModeStateMachines) {
    {
        SCOPED_TRACE("classic: the first reply only makes the night mode known");
        Rig r(4);
        r.cam().flags &= ~RE_CAMF_NIGHT_KNOWN;
        // Night is wanted and the reply says OFF, but the request behind it was only a read, so
        // this is no failed change and nothing is awaited.
        r.cam().wanted = RE_WANT_NIGHT, r.cam().set.night = 1;
        r.parse(25, "night_mode=OFF\r\n");
        EXPECT_TRUE(r.cam().flags & RE_CAMF_NIGHT_KNOWN);
        EXPECT_FALSE(r.cam().flags & RE_CAMF_NIGHT_AWAIT);
        EXPECT_EQ(r.cam().set.curNight, 0);
    }
    {
        SCOPED_TRACE("classic kx-r5 firmware 1.0 awaits the change at a lower priority");
        Rig r(4);
        r.link().fw[0] = 1, r.link().fw[1] = 0;
        r.cam().wanted = RE_WANT_NIGHT, r.cam().set.night = 1;
        // The change was asked for and the camera still says OFF. It is now awaited, and the
        // cleared priority bit makes the sequencer send slot 19 again, which carries priority 0
        // during the wait.
        r.parse(25, "night_mode=OFF\r\n");
        EXPECT_TRUE(r.cam().flags & RE_CAMF_NIGHT_AWAIT);
        EXPECT_FALSE(r.link().progress & RE_PG_PRIORITY);
        // Set by hand as if that priority had been sent. A second OFF after it makes the change
        // count as given up.
        r.link().progress |= RE_PG_PRIORITY;
        r.parse(25, "night_mode=OFF\r\n");
        EXPECT_TRUE(r.cam().flags & RE_CAMF_NIGHT_GIVEN_UP);
        // Undone by hand to try the other outcome from the same waiting state: ON ends the wait
        // and clears the priority bit, so the usual priority is sent again.
        r.cam().flags &= ~RE_CAMF_NIGHT_GIVEN_UP;
        r.parse(25, "night_mode=ON\r\n");
        EXPECT_FALSE(r.cam().flags & (RE_CAMF_NIGHT_AWAIT | RE_CAMF_NIGHT_GIVEN_UP | RE_CAMF_NIGHT_DONE));
        EXPECT_FALSE(r.link().progress & RE_PG_PRIORITY);
    }
    {
        SCOPED_TRACE("KX-R3: automatic day and night reads as 3; off clears the camera information");
        Rig r(11);
        // curNight holds the chosen mode, 3 for automatic, and curNight2 whether night is on at
        // the moment. Both are needed: the white balance rule waits on the second one.
        r.parse(25, "auto_dn=auto\r\nnight_mode=ON\r\n");
        EXPECT_EQ(r.cam().set.curNight, 3);
        EXPECT_EQ(r.cam().set.curNight2, 1);
        r.parse(25, "auto_dn=manual\r\nnight_mode=OFF\r\n");
        EXPECT_EQ(r.cam().set.curNight, 0);
        // The camera information is marked unread, so slot 14 is chosen again once night is off.
        EXPECT_FALSE(r.cam().flags & RE_CAMF_INFO);
        EXPECT_FALSE(r.cam().flags & RE_CAMF_NIGHT_DONE);
    }
    {
        SCOPED_TRACE("KX-R3: an output tied to the night mode follows it");
        Rig r(11, 2);
        // A bit mask of outputs, whereas onRequest below is a bit mask of cameras: output 2 is
        // wanted by the second camera, hence 0x2 in both.
        r.cam(1).nightOutputs = 0x2;  // output 2
        r.link().set.outputs[1].state = RE_OUT_PRESENT | RE_OUT_ON;
        r.parse(25, "auto_dn=manual\r\nnight_mode=ON\r\n", 0x2);
        EXPECT_EQ(r.link().set.outputs[1].onRequest, 0x2u);
        // The output was reported on, yet its on bit is cleared. That makes it differ from what is
        // wanted, so the sequencer sends the switch even though the output seemed right. Night off
        // does the opposite and sets the bit.
        EXPECT_FALSE(r.link().set.outputs[1].state & RE_OUT_ON);  // switched on again
        EXPECT_EQ(r.link().set.outputs[0].onRequest, 0u);
        r.parse(25, "auto_dn=manual\r\nnight_mode=OFF\r\n", 0x2);
        EXPECT_EQ(r.link().set.outputs[1].onRequest, 0u);
        EXPECT_TRUE(r.link().set.outputs[1].state & RE_OUT_ON);  // switched off again
    }
}

TEST(MakerSettingReplies, ControlAndPositionNotices) {
    {
        SCOPED_TRACE("31 obtained");
        Rig r(4);
        r.link().progress |= RE_PG_CONTROL_PENDING | RE_PG_OPERATING;
        // Notice 31 grants the right. It also ends any operation under way and clears the priority
        // bit, so slot 19 comes next.
        r.parse(18, "", 1, 0, 31);
        EXPECT_TRUE(r.link().progress & RE_PG_CONTROL);
        EXPECT_TRUE(r.link().progress & RE_PG_CONTROL_ASKED);
        EXPECT_FALSE(r.link().progress & (RE_PG_CONTROL_PENDING | RE_PG_OPERATING | RE_PG_PRIORITY));
    }
    {
        SCOPED_TRACE("42 position (classic kx-r5: on is 255)");
        Rig r(4);
        r.link().selected = 0;
        r.link().progress |= RE_PG_OPERATING;
        // On type 4 a plain "on" says nothing of the level, so it is stored as 255, apart from the
        // levels 1 and 2 that slot 23 deals in.
        r.parse(18, "pan=10\r\ntilt=-20\r\nzoom=300\r\nback_light=on\r\nnight_mode=on\r\n", 1, 0, 42);
        EXPECT_EQ(r.cam().pan, 10);
        EXPECT_EQ(r.cam().tilt, -20);
        EXPECT_EQ(r.cam().zoom, 300);
        EXPECT_EQ(r.cam().backlight, 255);
        EXPECT_EQ(r.cam().set.curNight, 1);
        EXPECT_FALSE(r.link().progress & RE_PG_OPERATING);
    }
    {
        SCOPED_TRACE("42 position (KX-R3 focus ends a restore)");
        Rig r(11);
        r.cam().set.focusRestore = true, r.cam().set.storedFocusMode = 2;
        // "dome" is mode 2, the stored one, so the restore is finished. A different mode would not
        // show that the camera has reached it.
        r.parse(18, "focus_mode=dome\r\nfocus_value=3\r\nnight_mode=off\r\n", 1, 0, 42);
        EXPECT_EQ(r.cam().set.curFocusMode, 2);
        EXPECT_FALSE(r.cam().set.focusRestore);
        EXPECT_FALSE(r.cam().flags & RE_CAMF_INFO);
    }
}

// ---- the command sequencer's rule list

struct RuleCase {
    const char* name;
    uint32_t type;
    int cameras;
    std::function<void(Rig&)> setup;
    int32_t slot;
    // One bit per camera, or per output for slot 24; 0 for a request that concerns the whole
    // server.
    uint32_t mask;  // checked when slot is not 0
};

// Gives the rig the control right. Camera operations need it, and when nothing wants it any more
// the sequencer hands it back through slot 21.
void held(Rig& r) {
    r.link().progress |= RE_PG_CONTROL;
}

// Each case starts from a rig with nothing to read and nothing wanted, so its setup is the one
// reason for the slot chosen. Expecting 21 means no work is left and the right is returned;
// expecting 0 with the right held means something still needs it.
TEST(CommandSequencer, FollowsTheRuleList) {
    const RuleCase cases[] = {
        {"nothing to do, control not held", 4, 1, {}, 0, 0},
        {"nothing to do, control held: release", 4, 1, held, 21, 0},
        {"control held while an operation runs", 4, 1,
         [](Rig& r) { r.link().progress |= RE_PG_CONTROL | RE_PG_OPERATING; }, 0, 0},
        {"kxp2 without the selected camera: slot 15 to all", 2, 1,
         [](Rig& r) { r.link().progress &= ~RE_PG_SELECTED_READ; }, 15, 0xF},
        {"camera information", 4, 1, [](Rig& r) { r.cam().flags &= ~RE_CAMF_INFO; }, 14, 1},
        {"video information of the second camera", 4, 2, [](Rig& r) { r.cam(1).flags &= ~RE_CAMF_VIDEO_INFO; },
         32, 2},
        {"exposure read", 11, 1, [](Rig& r) { r.cam().flags &= ~RE_CAMF_EXPOSURE; }, 28, 1},
        {"output 3 wanted on", 4, 1,
         [](Rig& r) {
             // Output 3 is wanted but not reported on. The mask is 4, the bit of the output and
             // not of a camera, and no control right is needed.
             r.link().set.outputs[2] = {RE_OUT_PRESENT, 1};
         },
         24, 4},
        {"output 3 wanted on and reported on: nothing more", 4, 1,
         [](Rig& r) { r.link().set.outputs[2] = {RE_OUT_PRESENT | RE_OUT_ON, 1}; }, 0, 0},
        {"output 3 no longer wanted, switched on by the engine", 4, 1,
         [](Rig& r) { r.link().set.outputs[2] = {RE_OUT_PRESENT | RE_OUT_ON | RE_OUT_PENDING, 0}; }, 24, 4},
        {"output switched on by someone else stays", 4, 1,
         [](Rig& r) { r.link().set.outputs[2] = {RE_OUT_PRESENT | RE_OUT_ON, 0}; }, 0, 0},
        {"backlight level without the control right: claim", 4, 1,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         20, 0},
        {"backlight level with the control right", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         23, 1},
        {"invalid backlight level does nothing but keeps the right", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_BACKLIGHT;
             // 7 is not a level that can be sent. The want still counts as needing the right, so
             // the answer is 0 and not the release, 21.
             r.cam().wantedBacklight = 7;
         },
         0, 0},
        {"backlight on a kxp2 operates the camera", 2, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 1;
         },
         22, 1},
        {"backlight on a kxp2 already on (reported as 2): the right goes back", 2, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 1;
             // Type 2 only knows on and off: a wanted 1 and a reported 2 both mean on, so nothing
             // is left to do.
             r.cam().backlight = 2;
         },
         21, 0},
        {"a night mode reached keeps the right while it is wanted", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_NIGHT;
             // Unlike a backlight that has been reached, a night mode in place holds on to the
             // right for as long as it is wanted.
             r.cam().set.night = 1, r.cam().set.curNight = 1;
         },
         0, 0},
        {"a control request pending: nothing", 4, 1,
         [](Rig& r) {
             r.link().progress |= RE_PG_CONTROL_PENDING;
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         0, 0},
        {"no event session yet: the claim waits for it", 4, 1,
         [](Rig& r) {
             // The answer to a claim arrives as a notice to the event session, so without that
             // session no claim is sent.
             r.link().progress &= ~RE_PG_SESSION;
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         0, 0},
        {"the retry timer runs: nothing", 4, 1,
         [](Rig& r) {
             r.link().set.retryTimer = 99;
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         0, 0},
        {"the server's reads come before the camera work", 4, 1,
         [](Rig& r) {
             r.link().progress &= ~RE_PG_PRESETS;
             r.cam().wanted = RE_WANT_BACKLIGHT;
             r.cam().wantedBacklight = 2;
         },
         11, 0},
        {"preset: speed first on a kx-r5", 4, 1,
         [](Rig& r) {
             held(r);
             r.link().presets[0] = {0x1 | 0x8, 0, 0, 500, 0, 0, 0, 0};
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_SPEED;
             // The speeds are settled before the move they apply to: both differ from the current
             // ones, so slot 30 goes ahead of slot 22.
             r.cam().set.preset = 0, r.cam().set.ptSpeed = 8000, r.cam().set.zoomSpeed = 8;
         },
         30, 1},
        {"preset: then the position", 4, 1,
         [](Rig& r) {
             held(r);
             r.link().presets[0] = {0x1 | 0x8, 0, 0, 500, 0, 0, 0, 0};
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_SPEED;
             r.cam().set.preset = 0, r.cam().set.ptSpeed = r.cam().set.curPtSpeed = 8000;
         },
         22, 1},
        {"preset: no speed slot on a kxp2", 2, 1,
         [](Rig& r) {
             held(r);
             r.link().presets[0] = {0x1 | 0x8, 0, 0, 500, 0, 0, 0, 0};
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_SPEED;
             // Type 2 has no speed request, so the differing speed is passed over; waiting for it
             // would block the move for good.
             r.cam().set.preset = 0, r.cam().set.ptSpeed = 8000;
         },
         22, 1},
        {"pan 12 away on a kx-r5 moves", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN;
             r.cam().set.preset = -1, r.cam().wantedPan = 112, r.cam().pan = 100;
         },
         22, 1},
        {"a pan beyond the camera's limit counts as reached at the limit", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().limits = {-17000, 17000, -9000, 0, 1000, 100};
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN;
             // The wanted pan of 20000 is first held to the limit of 17000, which is where the
             // camera stands. Comparing the raw value would send the same move without end.
             r.cam().set.preset = -1, r.cam().wantedPan = 20000, r.cam().pan = 17000;
         },
         0, 0},
        {"a camera operation under way is not repeated before its notice", 4, 1,
         [](Rig& r) {
             // The camera is 12 away from its target, which would normally send a move, but the
             // operation bit holds it back until the position notice arrives.
             r.link().progress |= RE_PG_CONTROL | RE_PG_OPERATING;
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN;
             r.cam().set.preset = -1, r.cam().wantedPan = 112, r.cam().pan = 100;
         },
         0, 0},
        {"at the position: the right is kept while the position is wanted", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_POSITION | RE_WANT_PAN;
             r.cam().set.preset = -1, r.cam().wantedPan = r.cam().pan = 100;
         },
         0, 0},
        {"tour on keeps the control right", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().set.tour = true;
         },
         0, 0},
        {"tour on asks for the control right", 4, 1, [](Rig& r) { r.cam().set.tour = true; }, 20, 0},
        {"focus (KX-R3)", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_FOCUS;
             r.cam().set.optFocus = true, r.cam().set.focusMode = 1, r.cam().set.curFocusMode = 0;
         },
         22, 1},
        {"focus option off", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_FOCUS;
             // The same wish as in the case before without optFocus: it is ignored altogether, so
             // it does not hold the right either.
             r.cam().set.focusMode = 1, r.cam().set.curFocusMode = 0;
         },
         21, 0},
        {"white balance (KX-R3)", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_WB;
             // The mode already matches, so the red gain of 3 is what makes the request due.
             r.cam().set.optWb = true, r.cam().set.wb = 8, r.cam().set.curWb = 8, r.cam().set.red = 3;
         },
         23, 1},
        {"white balance waits while night is on", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_WB;
             // Night is on at the moment, so the change is put off but not dropped: the right is
             // kept, and no slot is chosen.
             r.cam().set.optWb = true, r.cam().set.wb = 3, r.cam().set.curNight2 = 1;
         },
         0, 0},
        {"exposure (KX-R3)", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_EXPOSURE;
             r.cam().set.optExpose = true, r.cam().set.exposureMode = 1, r.cam().set.curExposureMode = 1;
             r.cam().set.iris = 5;
         },
         29, 1},
        {"night mode unknown: read it", 4, 1, [](Rig& r) { r.cam().flags &= ~RE_CAMF_NIGHT_KNOWN; }, 25, 1},
        {"night mode not on a kxp2", 2, 1, [](Rig& r) { r.cam().flags &= ~RE_CAMF_NIGHT_KNOWN; }, 0, 0},
        {"night mode (classic)", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1, r.cam().set.curNight = 0;
         },
         25, 1},
        {"night mode given up: no request and no need of the right", 4, 1,
         [](Rig& r) {
             held(r);
             // The mark removes both the request and the claim on the right, although the wanted
             // and current modes still differ.
             r.cam().flags |= RE_CAMF_NIGHT_GIVEN_UP;
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1, r.cam().set.curNight = 0;
         },
         21, 0},
        {"night mode (KX-R3) first by setting", 11, 1,
         [](Rig& r) {
             held(r);
             // RE_CAMF_NIGHT_DONE is what tells the two steps apart. Without it the setting is
             // written through slot 31; in the next case it is set, the mode is unknown, and slot
             // 25 does the rest.
             r.cam().flags &= ~RE_CAMF_NIGHT_DONE;
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1, r.cam().set.curNight = 0;
         },
         31, 1},
        {"night mode (KX-R3) then by NightMode", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1, r.cam().set.curNight = -1;
         },
         25, 1},
        {"night mode automatic (KX-R3)", 11, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_NIGHT;
             // Automatic is reached through the setting alone, so slot 31 is chosen even though
             // RE_CAMF_NIGHT_DONE is already set.
             r.cam().set.night = 3, r.cam().set.curNight = 0;
         },
         31, 1},
        {"night switch-off once", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().set.switchOff = true;
         },
         25, 1},
        {"infrared not read yet (kxp5)", 3, 1,
         [](Rig& r) {
             held(r);
             r.cam().flags &= ~RE_CAMF_IR_READ;
             r.cam().wanted = RE_WANT_IR;
         },
         26, 1},
        {"infrared differs (kx-r5)", 4, 1,
         [](Rig& r) {
             held(r);
             r.cam().wanted = RE_WANT_IR;
             r.cam().set.ir = 1;
         },
         26, 1},
        {"image size without a size list", 4, 1,
         [](Rig& r) {
             r.cam().wanted = RE_WANT_SIZE;
             // Slot 6 is chosen without the control right being held or claimed: the size is a
             // setting of the server, not an operation of the camera.
             r.cam().wantedSize = 2, r.cam().sizeCode = 1;
         },
         6, 1},
        {"image size with a size list goes with the stream", 4, 1,
         [](Rig& r) {
             r.link().config |= RE_CF_SIZE_LIST;
             r.cam().wanted = RE_WANT_SIZE;
             r.cam().wantedSize = 2, r.cam().sizeCode = 1;
         },
         0, 0},
        {"the first camera that needs a request wins", 4, 2,
         [](Rig& r) {
             held(r);
             r.cam(1).wanted = RE_WANT_NIGHT;
             r.cam(1).set.night = 1;
             // Camera 1 has a night change ready and the right is held, but cameras are taken in
             // order and the missing information of camera 0 comes first.
             r.cam(0).flags &= ~RE_CAMF_INFO;
         },
         14, 1},
        {"kxp5 camera-server motion replaces the camera's slot", 3, 1,
         [](Rig& r) {
             // The motion settings are written before the camera's own night change, and without a
             // claim for the right. Once they are marked written, as in the next case, the slot is
             // not chosen again.
             r.link().set.motion.enabled = true;
             r.cam().wanted = RE_WANT_NIGHT;
             r.cam().set.night = 1;
         },
         7, 0},
        {"kxp5 camera-server motion written", 3, 1,
         [](Rig& r) {
             held(r);
             r.link().set.motion.enabled = true;
             r.link().set.motion.written = true;
         },
         21, 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.type, c.cameras);
        if (c.setup) c.setup(r);
        EXPECT_EQ(r.next(), c.slot);
        // With no slot chosen the mask has no meaning, so it is not compared.
        if (c.slot != 0) {
            EXPECT_EQ(r.command().cameraMask, c.mask);
        }
    }
}

// Follows one wish through its whole cycle: claim, notice, priority, the change, release. Each
// reply is fed in by hand, and the next slot depends on what that reply left in the link.
TEST(CommandSequencer, ControlComesBeforeTheCameraSlotAndIsGivenBack) {
    Rig r(4);
    r.cam().wanted = RE_WANT_BACKLIGHT;
    r.cam().wantedBacklight = 1;
    ASSERT_EQ(r.next(), 20);
    (void)r.build(20);
    EXPECT_EQ(r.next(), 0);  // the claim is pending
    r.parse(18, "", 0, 0, 31);
    // The right obtained: the priority is sent again, then the camera's slot.
    ASSERT_EQ(r.next(), 19);
    r.parse(19, "");
    ASSERT_EQ(r.next(), 23);
    // 432 reads as level 1, the level wanted, so the difference is gone and the release is due.
    r.parse(23, "b=432\r\n");
    // The backlight reached: nothing else needs the right.
    EXPECT_EQ(r.next(), 21);
    r.parse(21, "");
    EXPECT_FALSE(r.link().progress & RE_PG_CONTROL);
    // Giving the right back makes the priority due once more, as gaining it did.
    EXPECT_EQ(r.next(), 19);
}

// ---- wanted items a server can never be asked to change

class UnsupportedSettings : public TempRootTest {
  protected:
    void SetUp() override {
        // The base class goes first, because the log is placed under the root that daz() returns.
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000,
                           LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
        // Lowers the threshold so that the "no longer asked for" lines reach the file that
        // marks_logged() reads. The level is process-wide, so TearDown sets it back.
        log_set_level(LOG_LEVEL_WARN);
    }
    void TearDown() override {
        log_set_level(LOG_LEVEL_ERROR);
        // The log has its file under the temporary root, so it is shut before the base class tears
        // that down.
        log_shutdown();
        TempRootTest::TearDown();
    }
    // How often the log says an item is no longer asked for.
    size_t marks_logged() {
        const std::string text = slurp(daz() / "logs" / "capturedaemon_log_0.txt");
        size_t n = 0;
        // Steps on by one character after each hit, so the search finds the next occurrence and
        // not the same one again.
        for (size_t at = 0; (at = text.find("no longer asked for", at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

TEST_F(UnsupportedSettings, ASlotWithoutRequestStopsBeingChosen) {
    // An Axis server (without its plug-in) has no camera operation: a wanted
    // backlight would choose the parse-only slot for ever.
    Rig r(13);
    held(r);
    r.cam().wanted = RE_WANT_BACKLIGHT;
    r.cam().wantedBacklight = 1;
    // One call does it all: the backlight's slot has nothing to send, the item is marked, and the
    // search goes on to the release. The repeated calls give the same slot without logging a
    // second time.
    EXPECT_EQ(r.next(), 21);
    EXPECT_TRUE(r.cam().unsupported & RE_WANT_BACKLIGHT);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.next(), 21);
    EXPECT_EQ(marks_logged(), 1u);
    // The same value again keeps the mark; a changed one asks again.
    r.entry().working.present = RE_SET_LIGHT;
    r.entry().working.m.light = 1;
    re_LinkApplySettings(&r.entry());
    EXPECT_TRUE(r.cam().unsupported & RE_WANT_BACKLIGHT);
    // The mark is tied to the value that failed: applying 1 again changes nothing, while 0 is a
    // new wish and gets a fresh try.
    r.entry().working.m.light = 0;
    re_LinkApplySettings(&r.entry());
    EXPECT_FALSE(r.cam().unsupported & RE_WANT_BACKLIGHT);
    EXPECT_EQ(r.cam().wanted & RE_WANT_BACKLIGHT, RE_WANT_BACKLIGHT);
}

TEST_F(UnsupportedSettings, ABuildThatSendsNothingMarksItsItem) {
    // A kx-r5 whose night change was given up still carries the one-time
    // switch-off mark: the infrared request is chosen and sends nothing.
    Rig r(4);
    held(r);
    r.cam().flags |= RE_CAMF_NIGHT_GIVEN_UP;
    r.cam().set.switchOff = true;
    ASSERT_EQ(r.next(), 26);
    // Goes through re_HttpBuildRequest and not the rig's build(), which would run the row's
    // builder alone. A length of 0 with an empty buffer means nothing may be sent.
    EXPECT_EQ(re_HttpBuildRequest(&r.command()), 0);
    EXPECT_EQ(r.command().sendBuffer.length, 0u);
    EXPECT_TRUE(r.cam().unsupported & RE_WANT_IR);
    EXPECT_EQ(r.next(), 21);
    EXPECT_EQ(r.next(), 21);
    EXPECT_EQ(marks_logged(), 1u);
}

TEST(WantedSettings, WorkingSettingsBecomeWantedValues) {
    Rig r(4);
    ReModeSettings& w = r.entry().working;
    // One setting can raise several wants: the preset brings position and speed, RE_SET_NIGHT2 the
    // infrared, RE_SET_LIGHT the backlight and RE_SET_R the image size. An infrared value of 0 is
    // still a want, namely for off.
    w.present = RE_SET_PRESET | RE_SET_NIGHT | RE_SET_NIGHT2 | RE_SET_LIGHT | RE_SET_R;
    w.m.preset = 1;
    w.m.pt_speed = 8000;
    w.m.zoom_speed = 8;
    w.night = 1;
    w.night2 = 0;
    w.m.light = 2;
    w.m.r = 2;
    // Camera slot 0 is bit 0 of the mask for output 2, so outputs[1] ends up requested by camera
    // bit 1.
    r.server().out_mask2 = 1;
    re_LinkApplySettings(&r.entry());
    const ReLinkCamera& c = r.cam();
    EXPECT_EQ(c.wanted, RE_WANT_POSITION | RE_WANT_SPEED | RE_WANT_NIGHT | RE_WANT_IR | RE_WANT_BACKLIGHT |
                            RE_WANT_SIZE);
    EXPECT_EQ(c.set.preset, 1);
    EXPECT_EQ(c.set.ptSpeed, 8000);
    EXPECT_EQ(c.set.night, 1);
    EXPECT_EQ(c.wantedBacklight, 2);
    EXPECT_EQ(c.wantedSize, 2);
    EXPECT_EQ(r.link().set.outputs[1].onRequest, 1u);
    // Night mode no longer wanted: switched off once.
    w.present = 0;
    re_LinkApplySettings(&r.entry());
    EXPECT_EQ(r.cam().wanted, 0u);
    EXPECT_TRUE(r.cam().set.switchOff);
    EXPECT_EQ(r.cam().set.preset, -2);
}

TEST(WantedSettings, APositionOnAOneCameraServerNamesItsCamera) {
    // A kxp2 shows one of its cameras at a time: a position of its second
    // camera selects that camera by its id with the operation.
    Rig r(2, 2);
    r.link().selected = 0;
    r.link().progress |= RE_PG_CONTROL;
    ReModeSettings& w = r.entry(1).working;
    w.present = RE_SET_PRESET | RE_SET_PAN | RE_SET_TILT | RE_SET_ZOOM | RE_WANT_CAMERA_ID;
    w.m.preset = -1;
    w.m.pan = 100, w.m.tilt = -50, w.m.zoom = 300;
    re_LinkApplySettings(&r.entry(1));
    EXPECT_TRUE(r.cam(1).wanted & RE_WANT_CAMERA_ID);
    // With pan, tilt and zoom already equal to the wanted ones, only the camera selection can be
    // the reason for slot 22.
    r.cam(1).pan = 100, r.cam(1).tilt = -50, r.cam(1).zoom = 300;  // in place, on the other camera's picture
    EXPECT_EQ(r.next(), 22);
    EXPECT_EQ(r.command().cameraMask, 0x2u);
    EXPECT_EQ(r.build(22, 0x2), "OperateCamera?connection_id=S1&camera_id=2&pan=100&tilt=-50&zoom=300");
    r.link().selected = 1;
    // The build above marked an operation as under way, and that alone would hold back slot 22. It
    // is cleared so that the check shows the selection itself is settled.
    r.link().progress &= ~RE_PG_OPERATING;
    EXPECT_NE(r.next(), 22);
    // A server that addresses its cameras by id needs no selection.
    Rig m(2, 2);
    // The same settings on a server that takes a camera id with its requests: no camera has to be
    // brought up first, so the want is not raised.
    m.link().config |= RE_CF_MULTI_CAMERA;
    m.entry(1).working = w;
    re_LinkApplySettings(&m.entry(1));
    EXPECT_FALSE(m.cam(1).wanted & RE_WANT_CAMERA_ID);
}

}  // namespace
