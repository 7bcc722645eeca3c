// The four protocol plug-ins, loaded by their Windows names as the viewer loads
// them: golden requests per export (the forms and their edge cases), the reply
// line reader, and the export set of each built library.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/testing/scoped_env.h"
#include "platform/text/utf.h"
#include "vh_protocol.h"

namespace {

using platform::module::Module;

// Turns the UTF-16 text that the exports fill into UTF-8, so that expectations can be plain string
// literals and gtest can print both sides of a mismatch.
std::string narrow(const vh_Text& text) { return platform::text::utf16_to_utf8(text); }

// One table row: a label for the failure message, a closure that calls an export, and the exact
// request text expected. std::function hides the differing signatures, so exports with different
// arguments can share one table.
struct Golden {
    const char* what;
    std::function<void(vh_Text&)> build;
    const char* expected;
};

// Shares one set of loaded libraries between the tests. gtest builds a new fixture object for each
// test, so the modules are static and are loaded once for the whole suite.
class ProtocolModules : public ::testing::Test {
  protected:
    // The order of these names is a contract: kHalvi2008, kR61, kSony and kAxis index modules_ by
    // position, so a name inserted or moved here must be matched there. A failed load ends this
    // function at once and leaves the later names unloaded.
    static void SetUpTestSuite() {
        for (const char* name : {"Halvi2008.dll", "HalviR3.dll", "SonyLink.dll", "AxisLink.dll"}) {
            modules_.push_back(Module::load(name));
            // The module is pushed before it is tested, so back() is the one just loaded and can
            // supply the error text.
            ASSERT_TRUE(modules_.back().loaded()) << name << ": " << modules_.back().error();
        }
    }
    // Empties the list when the suite ends instead of leaving the Module objects to static
    // destruction at process exit.
    static void TearDownTestSuite() { modules_.clear(); }

    // Looks an export up by name and returns it as a pointer to F. The caller must pass the
    // export's real function type, because the call is made through that type. The closures below
    // call this when a row runs, not when the table is built.
    template <class F>
    static F* bind(size_t module, const char* name) {
        F* f = modules_[module].function<F>(name);
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
        // return void. The name goes into the message, so a misspelt or missing export can be
        // identified.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // Runs each row and carries on after a mismatch, so one run reports all the wrong forms in a
    // table.
    static void check(const std::vector<Golden>& table) {
        for (const Golden& g : table) {
            // The buffer starts with old text on purpose. An export that appended, or that
            // returned early without clearing its output, would leave these words behind. This is
            // what gives the rows that expect an empty string their force.
            vh_Text out = u"left over";
            g.build(out);
            EXPECT_EQ(narrow(out), g.expected) << g.what;
        }
    }

    static inline std::vector<Module> modules_;
};

// Positions in modules_, in the order in which SetUpTestSuite loads the libraries. kR61 is the
// HalviR3.dll entry.
constexpr size_t kHalvi2008 = 0, kR61 = 1, kSony = 2, kAxis = 3;
// The id is passed in its full key=value form. Some requests repeat it whole, as in
// CloseCameraServer?connection_id=00A1, while others carry just the part after the equals sign, as
// in claim.cgi?s=00A1.
constexpr const char16_t* kId = u"connection_id=00A1";

// Takes type and value first because most rows need no more, then puts them into the record's own
// order of type, number, value, text. Only the Sony preset row sets number: ex(7, 5, {}, 3) has
// value 5 and number 3.
vh_OpeCamExRecord ex(int32_t type, int32_t value, std::u16string text = {}, int32_t number = 0) {
    return vh_OpeCamExRecord{type, number, value, std::move(text)};
}

TEST_F(ProtocolModules, Halvi2008SimpleForms) {
    namespace H = vh_halvi2008;
    // These helpers return closures that capture by value, because each closure runs later inside
    // check, after the helper's own parameters are gone.
    auto with_id = [](const char* name) {
        return [name](vh_Text& o) { bind<H::WithId>(kHalvi2008, name)(o, kId); };
    };
    auto no_args = [](const char* name) {
        return [name](vh_Text& o) { bind<H::NoArgs>(kHalvi2008, name)(o); };
    };
    auto cam = [](const char* name, int32_t c) {
        return [name, c](vh_Text& o) { bind<H::WithIdCamera>(kHalvi2008, name)(o, kId, c); };
    };
    // Named variables, since some exports take a pointer to the number and a literal has no
    // address. The rows capture them by reference, which holds because check runs before this
    // scope ends. 1041 and 1033 are the Windows language identifiers for Japanese and US English.
    const int32_t two = 2, five = 5, japanese = 1041, english = 1033, priority = 25;
    // Several rows pin when a field is dropped. A null id leaves a bare question mark. A notice
    // timeout of -1 is omitted, 0 becomes 20 and 45 is sent as given. Camera 0 is left out of the
    // position and panorama info requests. Camera info keeps camera 2 but drops 5, in both the
    // plain and the Ex form, and puts camera_id before the connection id.
    check({
        {"open", no_args("vh_MakeReqMsgOpenCServerHalvi2008"), "/-qvhttp-01-/OpenCameraServer"},
        {"close", with_id("vh_MakeReqMsgCloseCServerHalvi2008"),
         "/-qvhttp-01-/CloseCameraServer?connection_id=00A1"},
        {"close, null id", [](vh_Text& o) { bind<H::WithId>(kHalvi2008, "vh_MakeReqMsgCloseCServerHalvi2008")(o, nullptr); },
         "/-qvhttp-01-/CloseCameraServer?"},
        {"live", with_id("vh_MakeReqMsgGetImageHalvi2008"), "/-qvhttp-01-/GetLiveImage?connection_id=00A1"},
        {"claim", with_id("vh_MakeReqMsgReqCamCtrlRightHalvi2008"), "/-qvhttp-01-/claim.cgi?s=00A1"},
        {"yield", with_id("vh_MakeReqMsgReleaseCamCtrlRightHalvi2008"), "/-qvhttp-01-/yield.cgi?s=00A1"},
        {"notice -1", [](vh_Text& o) { bind<H::GetNotice>(kHalvi2008, "vh_MakeReqMsgGetNoticeHalvi2008")(o, kId, -1); },
         "/-qvhttp-01-/info.cgi?s=00A1&type=stream"},
        {"notice 0", [](vh_Text& o) { bind<H::GetNotice>(kHalvi2008, "vh_MakeReqMsgGetNoticeHalvi2008")(o, kId, 0); },
         "/-qvhttp-01-/info.cgi?s=00A1&type=stream&timeout=20"},
        {"notice 45", [](vh_Text& o) { bind<H::GetNotice>(kHalvi2008, "vh_MakeReqMsgGetNoticeHalvi2008")(o, kId, 45); },
         "/-qvhttp-01-/info.cgi?s=00A1&type=stream&timeout=45"},
        {"on screen",
         [](vh_Text& o) { bind<H::ReqOpeCamOnScreen>(kHalvi2008, "vh_MakeReqMsgReqOpeCamOnScreenHalvi2008")(o, kId, 12, -7); },
         "/-qvhttp-01-/OperateCameraOnScreen?connection_id=00A1&pan=12&tilt=-7"},
        {"position 0", cam("vh_MakeReqMsgGetPTZPosHalvi2008", 0), "/-qvhttp-01-/GetCameraInfo"},
        {"position 3", cam("vh_MakeReqMsgGetPTZPosHalvi2008", 3), "/-qvhttp-01-/GetCameraInfo?camera_id=3"},
        {"select", cam("vh_MakeReqMsgSelectCameraHalvi2008", 2),
         "/-qvhttp-01-/SelectCamera?connection_id=00A1&camera_id=2"},
        {"speed info", with_id("vh_MakeReqMsgGetPTZSpeedInfoHalvi2008"),
         "/-qvhttp-01-/GetPTZSpeedInfo?connection_id=00A1"},
        {"direction speed", with_id("vh_MakeReqMsgGetPTZDirectionSpeedHalvi2008"),
         "/-qvhttp-01-/SetPTZSpeed?connection_id=00A1&mode=direction"},
        {"priority", [&](vh_Text& o) { bind<H::SetPriority>(kHalvi2008, "vh_MakeReqMsgSetPriorityHalvi2008")(o, kId, &priority); },
         "/-qvhttp-01-/Priority?connection_id=00A1&priority=25"},
        {"video mode", with_id("vh_MakeReqMsgVideoModeHalvi2008"), "/-qvhttp-01-/VideoMode?connection_id=00A1"},
        {"panorama list", with_id("vh_MakeReqMsgGetPanoramaListHalvi2008"),
         "/-qvhttp-01-/GetPanoramaList?connection_id=00A1"},
        {"panorama info 0", cam("vh_MakeReqMsgGetPanoramaInfoHalvi2008", 0),
         "/-qvhttp-01-/GetPanoramaInfo?connection_id=00A1"},
        {"panorama info 4", cam("vh_MakeReqMsgGetPanoramaInfoHalvi2008", 4),
         "/-qvhttp-01-/GetPanoramaInfo?connection_id=00A1&camera_id=4"},
        {"panorama", cam("vh_MakeReqMsgGetPanoramaHalvi2008", 1),
         "/-qvhttp-01-/GetPanoramaImage?connection_id=00A1&camera_id=1"},
        {"io status", with_id("vh_MakeReqMsgGetExternalOutputStatusHalvi2008"),
         "/-qvhttp-01-/ExternalIOStatus?connection_id=00A1"},
        {"camera list ja",
         [&](vh_Text& o) { bind<H::WithIdLanguage>(kHalvi2008, "vh_MakeReqMsgGetCameraListHalvi2008")(o, kId, &japanese); },
         "/-qvhttp-01-/GetCameraList?connection_id=00A1&language=japanese&character_set=unicode"},
        {"preset list en",
         [&](vh_Text& o) { bind<H::WithIdLanguage>(kHalvi2008, "vh_MakeReqMsgGetPresetListHalvi2008")(o, kId, &english); },
         "/-qvhttp-01-/GetPresetList?connection_id=00A1&language=english&character_set=unicode"},
        {"mux mode", with_id("vh_MakeReqMsgGetMuxModeHalvi2008"),
         "/-qvhttp-01-/GetVideoInfo?connection_id=00A1&item=video_input"},
        {"image size", with_id("vh_MakeReqMsgGetImageSizeHalvi2008"),
         "/-qvhttp-01-/GetVideoInfo?connection_id=00A1&item=image_size"},
        {"camera info 2", cam("vh_MakeReqMsgGetCameraInfoHalvi2008", 2),
         "/-qvhttp-01-/GetCameraInfo?camera_id=2&connection_id=00A1"},
        {"camera info 5", cam("vh_MakeReqMsgGetCameraInfoHalvi2008", 5), "/-qvhttp-01-/GetCameraInfo?connection_id=00A1"},
        {"camera info ex 2",
         [&](vh_Text& o) { bind<H::WithIdCameraPtr>(kHalvi2008, "vh_MakeReqMsgGetCameraInfoExHalvi2008")(o, kId, &two); },
         "/-qvhttp-01-/GetCameraInfoEx?camera_id=2&connection_id=00A1"},
        {"camera info ex 5",
         [&](vh_Text& o) { bind<H::WithIdCameraPtr>(kHalvi2008, "vh_MakeReqMsgGetCameraInfoExHalvi2008")(o, kId, &five); },
         "/-qvhttp-01-/GetCameraInfoEx?connection_id=00A1"},
        {"system", no_args("vh_MakeReqMsgGetServerVersionHalvi2008"), "/-qvhttp-01-/GetSystemInfo"},
        {"server info", no_args("vh_MakeReqMsgGetCameraServerInfoHalvi2008"), "/-qvhttp-01-/GetCameraServerInfo"},
        {"authenticate", no_args("vh_MakeReqMsgAuthenticateHalvi2008"), "/-qvhttp-01-/GetCameraInfo"},
        {"protocol", no_args("vh_MakeReqMsgGetProtocolVersionHalvi2008"), "/-qvhttp-01-/GetProtocolVersion"},
        {"one shot", no_args("vh_MakeReqMsgGetOneShotImageHalvi2008"), "/-qvhttp-01-/GetOneShot?frame_count=0"},
        {"mp4", no_args("vh_MakeReqMsgGetMP4StreamHalvi2008"), "/-qvhttp-01-/video.cgi?v=mp4"},
    });
}

TEST_F(ProtocolModules, Halvi2008CameraOperation) {
    // The closure keeps its own copy of the record and passes that copy's address, so the pointer
    // stays valid for the length of the call.
    auto op = [](vh_OpeCamRecord r) {
        return [r](vh_Text& o) { bind<vh_halvi2008::ReqOpeCam>(kHalvi2008, "vh_MakeReqMsgReqOpeCamHalvi2008")(o, kId, &r); };
    };
    // The first member is a bit mask that says which of the others are sent: 0x01 camera, 0x02
    // pan, 0x04 tilt, 0x08 zoom, 0x10 brightness, 0x20 focus mode, 0x40 focus value. Only the low
    // byte counts, so 0x0102 sends pan alone although the camera member is 1. Mode 2 gives dome
    // and drops the value 9 even with bit 0x40 set, while mode -1 gives auto and still sends the
    // value 4.
    check({
        {"all", op({0x7F, 2, 100, -50, 30, 7, 1, 800}),
         "/-qvhttp-01-/control.cgi?s=00A1&c=2&pan=100&tilt=-50&zoom=30&ae.brightness=7&focus=manual&focus.value=800"},
        {"high byte ignored", op({0x0102, 1, 5, 0, 0, 0, 0, 0}), "/-qvhttp-01-/control.cgi?s=00A1&pan=5"},
        {"dome, no value", op({0x60, 0, 0, 0, 0, 0, 2, 9}), "/-qvhttp-01-/control.cgi?s=00A1&focus=dome"},
        {"infinity", op({0x20, 0, 0, 0, 0, 0, 3, 0}), "/-qvhttp-01-/control.cgi?s=00A1&focus=infinity"},
        {"-1 is manual value", op({0x60, 0, 0, 0, 0, 0, -1, 4}),
         "/-qvhttp-01-/control.cgi?s=00A1&focus=auto&focus.value=4"},
        {"none", op({0, 0, 0, 0, 0, 0, 0, 0}), "/-qvhttp-01-/control.cgi?s=00A1"},
    });
}

TEST_F(ProtocolModules, Halvi2008RelativeOperation) {
    auto op = [](vh_OpeCamExRecord r) {
        return [r](vh_Text& o) { bind<vh_halvi2008::ReqOpeCamEx>(kHalvi2008, "vh_MakeReqMsgReqOpeCamExHalvi2008")(o, kId, &r); };
    };
    // The ampersand belongs to the fixed prefix: a type or value with no form of its own still
    // yields a request that ends in one, so those rows have an empty piece.
    const std::string p = "/-qvhttp-01-/control.cgi?s=00A1&";
    struct Row {
        vh_OpeCamExRecord r;
        std::string piece;
    };
    // For type 0 the values run clockwise from up-left at 1 to left at 8, with 0 as stop; -1 and 9
    // add nothing. Type 10 uses the text: value 2 sends 1/250 whole as the shutter, while value 3
    // splits at the slashes into iris, shutter and gain, so "4" gives the iris alone and a fourth
    // part is ignored. For type 12, -1 means off, but 0 means on with parameter 0.
    const Row rows[] = {
        {ex(0, 0), "pan=stop&tilt=stop"}, {ex(0, 1), "pan=left&tilt=up"}, {ex(0, 2), "tilt=up"},
        {ex(0, 4), "pan=right"},          {ex(0, 6), "tilt=down"},        {ex(0, 8), "pan=left"},
        {ex(0, 9), ""},                   {ex(0, -1), ""},                {ex(1, 2), "zoom=wide"},
        {ex(1, 3), ""},                   {ex(2, 1), "focus=near"},       {ex(3, 2), "focus=auto"},
        {ex(3, 3), "focus=infinity"},     {ex(3, 4), "focus=one_shot"},   {ex(3, 7), ""},
        {ex(4, 2), "shutter_speed=100"},  {ex(5, 2), "wb=fluorescent_h"}, {ex(5, 3), "wb=fluorescent_l"},
        {ex(5, 9), "wb=fluorescent_w"},   {ex(5, 10), "wb=highspeed_adjust"}, {ex(5, 11), ""},
        {ex(6, -3), "ae.brightness=-3"},  {ex(7, 1), ""},                 {ex(8, 0, u"120-80"), "wb.value=120-80"},
        {ex(9, 1), ""},                   {ex(10, 0, u"x"), "exp=auto"},  {ex(10, 1), "exp=flickerfree"},
        {ex(10, 2, u"1/250"), "exp=tv&ae.shutter=1/250"},                 {ex(10, 2), "exp=tv"},
        {ex(10, 3, u"4/12/6"), "exp=manual&me.iris=4&me.shutter=12&me.gain=6"},
        {ex(10, 3, u"4/12/6/9"), "exp=manual&me.iris=4&me.shutter=12&me.gain=6"},
        {ex(10, 3, u"4"), "exp=manual&me.iris=4"},                        {ex(10, 4, u"4"), ""},
        {ex(11, 2), "ae.photometry=spot"}, {ex(11, 3), ""},               {ex(12, -1), "shade=off"},
        {ex(12, 0), "shade=on&shade.param=0"},                            {ex(13, 33), "ae.shutter=33"},
        {ex(14, 1), ""},                  {ex(-1, 1), ""},
    };
    // These rows carry no label, so the message names the record's type and value instead.
    for (const Row& row : rows) {
        vh_Text out;
        op(row.r)(out);
        EXPECT_EQ(narrow(out), p + row.piece) << "type " << row.r.type << " value " << row.r.value;
    }
}

TEST_F(ProtocolModules, Halvi2008SpeedSizesOutputsExposure) {
    namespace H = vh_halvi2008;
    // Pan and tilt speeds snap to 2500 or 5000, with the switch just above the midpoint: 3750
    // gives 2500 and 3751 gives 5000. Zoom needs flag 0x100 and is not snapped, so 3000 stays
    // 3000, while the zoom of 9 sent with flags 0x11 does not appear. The first argument picks
    // mode=point for 0 and mode=direction for 1.
    auto speed = [](uint8_t dir, int32_t flags, int32_t pan, int32_t tilt, int32_t zoom) {
        return [=](vh_Text& o) { bind<H::SetPTZSpeed>(kHalvi2008, "vh_MakeReqMsgSetPTZSpeedHalvi2008")(o, kId, dir, flags, pan, tilt, zoom); };
    };
    // Camera records for the size and stream rows. pal3 is copied after the PAL flag is set, so it
    // differs from pal2 only in image size; ntsc1 leaves the flag at its default and gets the
    // 160x120 family of sizes.
    KXC_CameraInfo pal2;
    pal2.image_size = 2;
    pal2.pal = 1;
    KXC_CameraInfo pal3 = pal2;
    pal3.image_size = 3;
    KXC_CameraInfo ntsc1;
    ntsc1.image_size = 1;
    // Code 4 means the size held in the camera record: with pal2 it gives 384x288 and with pal3
    // 768x576. With no record to read, or with code 0 or 5, the request is empty. The PAL flag
    // matters for a direct code too, since code 1 gives 160x120 or 192x144. The closure holds only
    // the pointer, so the record must outlive the check call.
    auto size = [](int32_t code, const KXC_CameraInfo* cam) {
        return [=](vh_Text& o) { bind<H::SetReceiveImageSize>(kHalvi2008, "vh_MakeReqMsgSetReceiveImageSizeHalvi2008")(o, kId, code, cam); };
    };
    // The request has one character per output, with a dash for those not addressed, and the
    // output number counts from 1: output 2 of 3 switched on gives -1-. A count of 200 is cut to
    // three places and a negative one gives none. The export takes pointers, so the closure passes
    // the addresses of its captured copies.
    auto output = [](int32_t count, int32_t which, int32_t state) {
        return [=](vh_Text& o) { bind<H::SetExternalOutputState>(kHalvi2008, "vh_MakeReqMsgSetExternalOutputStateHalvi2008")(o, &count, &which, &state); };
    };
    // Each output has a pair of numbers, a use flag and a state. The state is ignored when the
    // flag is 0, so (1,1,0,1) gives 1- and not 11.
    auto outputs = [](int32_t u1, int32_t s1, int32_t u2, int32_t s2) {
        return [=](vh_Text& o) { bind<H::GetSetExternalOutputStatus>(kHalvi2008, "vh_MakeReqMsgGetSetExternalOutputStatusHalvi2008")(o, &u1, &s1, &u2, &s2); };
    };
    // With set at 0 the three values are ignored and the request only reads. With set at 1, an
    // iris of 0 turns all three to auto, even though shutter 6 and gain 7 were given.
    auto exposure = [](int32_t iris, int32_t shutter, int32_t gain, uint8_t set) {
        return [=](vh_Text& o) {
            const int32_t camera = 1;
            bind<H::GetSetExposure>(kHalvi2008, "vh_MakeReqMsgGetSetExposureHalvi2008")(o, kId, &camera, &iris, &shutter, &gain, set);
        };
    };
    // The mode is sent only when set is nonzero. Mode 2 is expected as ON, so the test is not
    // limited to the value 1; mode 0 gives OFF.
    auto night = [](int32_t mode, int32_t set) {
        return [=](vh_Text& o) {
            const int32_t camera = 3;
            bind<H::GetSetNightMode>(kHalvi2008, "vh_MakeReqMsgGetSetNightModeHalvi2008")(o, kId, &camera, &mode, set);
        };
    };
    // The rate is sent in thousandths, so 7.5 becomes 7500 and 0.5 becomes 500, but a rate of 0 is
    // expected as two zeros. Code 3 gives width 640, codes 0 and 4 take the width from the record,
    // and 9 falls back to 320. The PAL flag does not alter this width: pal3 gives 640 here,
    // against 768 in the size request.
    auto stream = [](const KXC_CameraInfo* cam, float rate, int32_t code) {
        return [=](vh_Text& o) { bind<H::GetImageStream>(kHalvi2008, "vh_MakeReqMsgGetImageStreamHalvi2008")(o, cam, rate, code); };
    };
    // The rows that expect an empty string also show that a refused size clears the caller's
    // buffer, because check fills it beforehand.
    check({
        {"point 3000/4000", speed(0, 0x11, 3000, 4000, 9), "/-qvhttp-01-/SetPTZSpeed?connection_id=00A1&mode=point&pan=2500&tilt=5000"},
        {"3750 and 3751", speed(1, 0x11, 3750, 3751, 0), "/-qvhttp-01-/SetPTZSpeed?connection_id=00A1&mode=direction&pan=2500&tilt=5000"},
        {"ends kept, zoom", speed(0, 0x111, 2500, 5000, 3000), "/-qvhttp-01-/SetPTZSpeed?connection_id=00A1&mode=point&pan=2500&tilt=5000&zoom=3000"},
        {"no flags", speed(0, 0, 1, 1, 1), "/-qvhttp-01-/SetPTZSpeed?connection_id=00A1&mode=point"},
        {"size 1", size(1, &ntsc1), "/-qvhttp-01-/ChangeImageSize?connection_id=00A1&image_size=160x120"},
        {"size 4 PAL 2", size(4, &pal2), "/-qvhttp-01-/ChangeImageSize?connection_id=00A1&image_size=384x288"},
        {"size 4 PAL 3", size(4, &pal3), "/-qvhttp-01-/ChangeImageSize?connection_id=00A1&image_size=768x576"},
        {"size 1 PAL", size(1, &pal2), "/-qvhttp-01-/ChangeImageSize?connection_id=00A1&image_size=192x144"},
        {"size 5", size(5, &ntsc1), ""},
        {"size 0", size(0, &ntsc1), ""},
        {"size 4 unread", size(4, nullptr), ""},
        {"output 2 of 3 on", output(3, 2, 1), "/-qvhttp-01-/ExternalIO?output=-1-"},
        {"output 1 of 2 off", output(2, 1, 0), "/-qvhttp-01-/ExternalIO?output=0-"},
        {"count 200 clamped", output(200, 1, 1), "/-qvhttp-01-/ExternalIO?output=1--"},
        {"count -5", output(-5, 1, 1), "/-qvhttp-01-/ExternalIO?output="},
        {"outputs", outputs(1, 1, 0, 1), "/-qvhttp-01-/ExternalIO?output=1-"},
        {"outputs off", outputs(0, 0, 1, 0), "/-qvhttp-01-/ExternalIO?output=-0"},
        {"exposure read", exposure(5, 6, 7, 0), "/-qvhttp-01-/Exposure?connection_id=00A1&camera_id=1"},
        {"exposure set", exposure(5, 6, 7, 1),
         "/-qvhttp-01-/Exposure?connection_id=00A1&camera_id=1&iris=5&shutter=6&gain=7"},
        {"exposure iris 0", exposure(0, 6, 7, 1),
         "/-qvhttp-01-/Exposure?connection_id=00A1&camera_id=1&iris=auto&shutter=auto&gain=auto"},
        {"night read", night(1, 0), "/-qvhttp-01-/NightMode?connection_id=00A1&camera_id=3"},
        {"night on", night(2, 1), "/-qvhttp-01-/NightMode?connection_id=00A1&camera_id=3&night_mode=ON"},
        {"night off", night(0, 1), "/-qvhttp-01-/NightMode?connection_id=00A1&camera_id=3&night_mode=OFF"},
        {"stream 7.5 code 3", stream(&ntsc1, 7.5f, 3), "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=7500&v=640"},
        {"stream code 0 from record", stream(&ntsc1, 1.0f, 0), "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=1000&v=160"},
        {"stream code 4 from record", stream(&pal3, 0.5f, 4), "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=500&v=640"},
        {"stream code 9", stream(&ntsc1, 0.0f, 9), "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=00&v=320"},
    });
}

TEST_F(ProtocolModules, Halvi2008InfoAndNightModeSetting) {
    namespace H = vh_halvi2008;
    // Null and empty strings are treated alike: the field is left out, as is a timeout of 0. Each
    // field that is present brings its own trailing ampersand, which is why the full form ends in
    // one and the empty form stops at the question mark.
    auto info = [](vh_Id c, vh_Id item, vh_Id type, int32_t t) {
        return [=](vh_Text& o) { bind<H::Info>(kHalvi2008, "vh_MakeReqMsgInfoHalvi2008")(o, c, item, type, t); };
    };
    // The admin path becomes the first segment of the address, giving /admin/-set-? in the rows
    // below.
    KXC_CameraServerInfo server;
    server.admin_path = u"admin";
    // Takes the module as an argument because two libraries export this request with the same
    // signature under different names. The server record is captured by reference and so must
    // outlive the closure; the mode is copied and its address passed.
    auto setting = [&](size_t module, const char* name, int32_t mode, int32_t set) {
        return [=, &server](vh_Text& o) { bind<H::GetSetNightModeR61>(module, name)(o, &server, &mode, set); };
    };
    check({
        {"type only", info(nullptr, u"", u"stream", 0), "/-qvhttp-01-/info.cgi?type=stream&"},
        {"all", info(u"AB", u"c.1.pan", u"stream", 15), "/-qvhttp-01-/info.cgi?s=AB&item=c.1.pan&type=stream&timeout=15&"},
        {"nothing", info(nullptr, nullptr, nullptr, 0), "/-qvhttp-01-/info.cgi?"},
    });
    struct Row {
        const char* lang;
        size_t module;
        const char* name;
        int32_t mode, set;
        const char* expected;
    };
    // The language word follows the environment and its spelling differs by library: japanese in
    // Halvi2008, Japanese in HalviR3. The C locale gives English. Mode 3 sets the last field to 1
    // and mode 2 sets it to 0; with set at 0 both trailing fields vanish and only the ampersand
    // remains.
    const Row rows[] = {
        {"ja_JP.UTF-8", kHalvi2008, "vh_MakeReqMsgGetSetNightModeR61Halvi2008", 3, 1, "/admin/-set-?em=1&lg=japanese&pt=4&db36-0=1"},
        {"en_US.UTF-8", kHalvi2008, "vh_MakeReqMsgGetSetNightModeR61Halvi2008", 2, 1, "/admin/-set-?em=1&lg=english&pt=4&db36-0=0"},
        {"en_US.UTF-8", kHalvi2008, "vh_MakeReqMsgGetSetNightModeR61Halvi2008", 3, 0, "/admin/-set-?em=1&lg=english&"},
        {"ja_JP.UTF-8", kR61, "vh_MakeReqMsgGetSetNightModeR61", 3, 1, "/admin/-set-?em=1&lg=Japanese&pt=4&db36-0=1"},
        {"C", kR61, "vh_MakeReqMsgGetSetNightModeR61", 0, 0, "/admin/-set-?em=1&lg=English&"},
    };
    for (const Row& row : rows) {
        // LC_ALL and LC_MESSAGES outrank LANG in POSIX locale lookup, so they are held at null to
        // let the row's LANG decide whatever the machine's settings are. The three objects live to
        // the end of the loop body, and the export has to be called within it.
        platform::testing::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", row.lang);
        vh_Text out;
        setting(row.module, row.name, row.mode, row.set)(out);
        EXPECT_EQ(narrow(out), row.expected) << row.name << " " << row.lang;
    }
}

// Covers the HalviR3 forms, which take the same records as Halvi2008 but use other paths, keys and
// value tables. The two sets of expectations are not interchangeable.
TEST_F(ProtocolModules, R61Forms) {
    namespace R = vh_r61;
    auto op = [](vh_OpeCamRecord r) {
        return [r](vh_Text& o) { bind<R::ReqOpeCam>(kR61, "vh_MakeReqMsgReqOpeCamR61")(o, kId, &r); };
    };
    // As in the Halvi2008 relative form, a type or value without a word leaves the request ending
    // in an ampersand.
    auto opex = [](vh_OpeCamExRecord r) {
        return [r](vh_Text& o) { bind<R::ReqOpeCamEx>(kR61, "vh_MakeReqMsgReqOpeCamExR61")(o, kId, &r); };
    };
    // The level is sent only when set is nonzero; otherwise the request is the bare path, without
    // even a question mark.
    auto nr = [](int32_t level, int32_t set) {
        return [=](vh_Text& o) { bind<R::GetSetNRLevel>(kR61, "vh_MakeReqMsgGetSetNRLevelR61")(o, &level, set); };
    };
    // The three reset exports share one signature, so the name alone selects the request. The
    // camera number is a local of the closure because the export wants its address.
    auto reset = [](const char* name) {
        return [name](vh_Text& o) {
            const int32_t camera = 2;
            bind<R::CameraReset>(kR61, name)(o, &camera);
        };
    };
    // The same numbers mean different things here than in Halvi2008. Focus mode 3 is far_fix, not
    // infinity; white balance 2 is fluorescent_l, not fluorescent_h; and highspeed_adjust is 9,
    // not 10. Type 9 carries brightness, where Halvi2008 sends nothing. The focus value goes out
    // only with manual, so mode -1 drops its 5. Back light is ON for 1 but OFF for 0x100, a value
    // whose low byte is zero.
    check({
        {"op all", op({0x7F, 1, 10, 20, 30, 0x100, 1, 55}),
         "/-qvhttp-01-/OperateCamera?connection_id=00A1&camera_id=1&pan=10&tilt=20&zoom=30&back_light=OFF&focus_mode=manual&focus_value=55"},
        {"op backlight on, dome", op({0x70, 0, 0, 0, 0, 1, 2, 55}),
         "/-qvhttp-01-/OperateCamera?connection_id=00A1&back_light=ON&focus_mode=dome"},
        {"op far_fix", op({0x20, 0, 0, 0, 0, 0, 3, 0}), "/-qvhttp-01-/OperateCamera?connection_id=00A1&focus_mode=far_fix"},
        {"op -1 is auto, no value", op({0x60, 0, 0, 0, 0, 0, -1, 5}),
         "/-qvhttp-01-/OperateCamera?connection_id=00A1&focus_mode=auto"},
        {"ex pan_tilt", opex(ex(0, 7)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&pan_tilt=down_left"},
        {"ex mode 3", opex(ex(3, 3)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&mode=far_fix"},
        {"ex mode 7", opex(ex(3, 7)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&"},
        {"ex wb 2", opex(ex(5, 2)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&white_balance=fluorescent_l"},
        {"ex wb 9", opex(ex(5, 9)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&white_balance=highspeed_adjust"},
        {"ex wb 10", opex(ex(5, 10)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&"},
        {"ex b", opex(ex(6, 4)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&b=4"},
        {"ex type 7", opex(ex(7, 0)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&"},
        {"ex rb_gain", opex(ex(8, 0, u"10-20")), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&rb_gain=10-20"},
        {"ex brightness", opex(ex(9, -2)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&brightness=-2"},
        {"ex exposure lock", opex(ex(10, 1)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&exposure=lock"},
        {"ex exposure 2", opex(ex(10, 2)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&"},
        {"ex type 11", opex(ex(11, 0)), "/-qvhttp-01-/OperateCameraEx?connection_id=00A1&"},
        {"video mode", [](vh_Text& o) { bind<R::WithId>(kR61, "vh_MakeReqMsgVideoModeR61")(o, kId); },
         "/-qvhttp-01-/VideoMode?connection_id=00A1"},
        {"image size", [](vh_Text& o) { bind<R::WithId>(kR61, "vh_MakeReqMsgGetImageSizeR61")(o, kId); },
         "/-qvhttp-01-/GetVideoInfo?connection_id=00A1&item=image_width"},
        {"one shot", [](vh_Text& o) { bind<R::NoArgs>(kR61, "vh_MakeReqMsgGetOneShotImageR61")(o); },
         "/-qvhttp-01-/GetOneShot?frame_count=0"},
        {"stream", [](vh_Text& o) { bind<R::GetImageStream>(kR61, "vh_MakeReqMsgGetImageStreamR61")(o, nullptr, 2.0f); },
         "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=2000"},
        {"nr read", nr(3, 0), "/-qvhttp-01-/NRLevel"},
        {"nr set", nr(3, 1), "/-qvhttp-01-/NRLevel?nr_level=3"},
        {"camera reset", reset("vh_MakeReqMsgCameraResetR61"), "/-qvhttp-01-/CameraReset?camera_id=2"},
        {"lens reset", reset("vh_MakeReqMsgLenzResetR61"), "/-qvhttp-01-/LenzReset?camera_id=2"},
        {"platform reset", reset("vh_MakeReqMsgPlatformResetR61"), "/-qvhttp-01-/PlatformReset?camera_id=2"},
    });
}

// Unlike the Halvi exports, these take no connection id, so the closures pass only the output
// buffer and the command's own values.
TEST_F(ProtocolModules, SonyForms) {
    namespace S = vh_sony;
    auto no_args = [](const char* name) { return [name](vh_Text& o) { bind<S::NoArgs>(kSony, name)(o); }; };
    auto with_int = [](const char* name, int32_t v) {
        return [=](vh_Text& o) { bind<S::WithInt>(kSony, name)(o, v); };
    };
    // Type 0 sends a direction word and type 1 a zoom word, each followed by a comma and the
    // record's text, so an empty text leaves the comma at the end. Type 7 calls a preset with
    // number first and value second. Other types, and directions out of range, give a bare Move=
    // with no comma.
    auto opex = [](vh_OpeCamExRecord r) {
        return [r](vh_Text& o) { bind<S::ReqOpeCamEx>(kSony, "vh_MakeReqMsgReqOpeCamEx")(o, &r); };
    };
    // Positions are sent as four hex digits of a 16-bit two's complement number: -562 is 65536 -
    // 562 = 64974, or FDCE, and 337 is 0151. A field whose mask bit is clear stays empty but keeps
    // its comma, so mask 0x6 sends pan and tilt and ignores the zoom of 99.
    auto absolute = [](vh_OpeCamRecord r) {
        return [r](vh_Text& o) { bind<S::ReqOpeCam>(kSony, "vh_MakeReqMsgReqOpeCam")(o, &r); };
    };
    // Pan and tilt speeds are reduced to one small step number: pan 5140 gives 5 and tilt 964
    // gives 2, and with no flag set the step is 0. The last argument is fixed at 7 and does not
    // show in the expected text.
    auto speed = [](int32_t flags, int32_t pan, int32_t tilt) {
        return [=](vh_Text& o) { bind<S::SetPTZSpeed>(kSony, "vh_MakeReqMsgSetPTZSpeed")(o, flags, pan, tilt, 7); };
    };
    // Open, close and camera list have no request in this protocol and must give empty text. Frame
    // rates move up to the next accepted step, 7 to 8 and 11 to 15, while 6 and 20 stay; 0 becomes
    // 5 and 30 is held to 25. An unknown codec such as 2 leaves the value blank after the equals
    // sign.
    check({
        {"close", no_args("vh_MakeReqMsgCloseCServer"), ""},
        {"open", no_args("vh_MakeReqMsgOpenCServer"), ""},
        {"list", no_args("vh_MakeReqMsgGetCameraList"), ""},
        {"alarm", no_args("vh_MakeReqMsgGetAlarmData"), "/command/inquiry.cgi?inq=alarmdata"},
        {"camera info", no_args("vh_MakeReqMsgGetCameraInfo"), "/command/inquiry.cgi?inq=ptzf"},
        {"position", no_args("vh_MakeReqMsgGetPTZPos"), "/command/inquiry.cgi?inq=ptzf"},
        {"speed info", no_args("vh_MakeReqMsgGetPTZSpeedInfo"), "/command/inquiry.cgi?inq=ptzf"},
        {"image", no_args("vh_MakeReqMsgGetImage"), "/oneshotimage"},
        {"mux image", no_args("vh_MakeReqMsgGetMuxImage"), "/oneshotimage"},
        {"notice", no_args("vh_MakeReqMsgGetNotice"), "/command/inquiry.cgi?inq=system"},
        {"version", no_args("vh_MakeReqMsgGetServerVersion"), "/command/inquiry.cgi?inq=system"},
        {"presets", no_args("vh_MakeReqMsgGetPresetList"), "/command/inquiry.cgi?inq=presetposition"},
        {"codec", no_args("vh_MakeReqMsgGetSNCImageCodec"), "/command/inquiry.cgi?inq=camera"},
        {"release", no_args("vh_MakeReqMsgReleaseCamCtrlRight"), "/command/system.cgi?CamCtrlRight=off"},
        {"claim", no_args("vh_MakeReqMsgReqCamCtrlRight"), "/command/system.cgi?CamCtrlRight=on"},
        {"stream", with_int("vh_MakeReqMsgGetImageStream", 125), "/mjpeg?interval=125"},
        {"rate 0", with_int("vh_MakeReqMsgSetJpFrameRate", 0), "/command/camera.cgi?JpFrameRate=5"},
        {"rate 6", with_int("vh_MakeReqMsgSetJpFrameRate", 6), "/command/camera.cgi?JpFrameRate=6"},
        {"rate 7", with_int("vh_MakeReqMsgSetJpFrameRate", 7), "/command/camera.cgi?JpFrameRate=8"},
        {"rate 11", with_int("vh_MakeReqMsgSetJpFrameRate", 11), "/command/camera.cgi?JpFrameRate=15"},
        {"rate 20", with_int("vh_MakeReqMsgSetJpFrameRate", 20), "/command/camera.cgi?JpFrameRate=20"},
        {"rate 30", with_int("vh_MakeReqMsgSetJpFrameRate", 30), "/command/camera.cgi?JpFrameRate=25"},
        {"priority 0", with_int("vh_MakeReqMsgSetPriority", 0), "/command/system.cgi?CgiAuthen=off"},
        {"priority 20", with_int("vh_MakeReqMsgSetPriority", 20), "/command/system.cgi?CgiAuthen=on"},
        {"codec 0", with_int("vh_MakeReqMsgSetSNCImageCodec", 0), "/command/camera.cgi?ImageCodec=jpeg"},
        {"codec 1", with_int("vh_MakeReqMsgSetSNCImageCodec", 1), "/command/camera.cgi?ImageCodec=mpeg4"},
        {"codec 2", with_int("vh_MakeReqMsgSetSNCImageCodec", 2), "/command/camera.cgi?ImageCodec="},
        {"speed pan 5140", speed(0x11, 5140, 0), "/command/ptzf.cgi?AbsolutePanTilt=,,5"},
        {"speed tilt 964", speed(0x10, 0, 964), "/command/ptzf.cgi?AbsolutePanTilt=,,2"},
        {"speed none", speed(0, 5140, 964), "/command/ptzf.cgi?AbsolutePanTilt=,,0"},
        {"absolute 0x6", absolute({0x6, 0, -562, 337, 99, 0, 0, 0}), "/command/ptzf.cgi?AbsolutePTZF=FDCE,0151,,"},
        {"absolute all", absolute({0xE, 0, 0, -1, 1031, 0, 0, 0}), "/command/ptzf.cgi?AbsolutePTZF=0000,FFFF,0407,"},
        {"move up-left", opex(ex(0, 1, u"8")), "/command/ptzf.cgi?Move=up-left,8"},
        {"move empty text", opex(ex(0, 4)), "/command/ptzf.cgi?Move=right,"},
        {"move out of range", opex(ex(0, 9, u"8")), "/command/ptzf.cgi?Move="},
        {"zoom", opex(ex(1, 1, u"3")), "/command/ptzf.cgi?Move=tele,3"},
        {"preset", opex(ex(7, 5, {}, 3)), "/command/presetposition.cgi?PresetCall=3,5"},
        {"other", opex(ex(4, 1)), "/command/ptzf.cgi?Move="},
    });
}

// The reverse of the absolute position request: the reader picks the position out of one reply
// line and writes it through three pointers.
TEST_F(ProtocolModules, SonyPositionReplyLine) {
    auto read = bind<vh_sony::ReadPTZPos>(kSony, "vh_ReadPTZPos");
    struct Row {
        const char16_t* line;
        int32_t pan, tilt, zoom;
    };
    // Digits are hex in either case and are read as signed 16-bit numbers, so FF1F is 65311 -
    // 65536 = -225 and 8000 is -32768. The key may follow other fields, as after x&. After an
    // over-long first number, reading still resumes at the next comma. Lines that are empty, hold
    // only a carriage return or lack the key change nothing.
    const Row rows[] = {
        {u"AbsolutePTZF=fdce,0151,0407,", -562, 337, 1031},
        {u"x&AbsolutePTZF=FDCE,FF1F,0000", -562, -225, 0},
        {u"AbsolutePTZF=12345,1,2", 0x1234, 1, 2},  // at most four digits
        {u"AbsolutePTZF=7fff,8000", 32767, -32768, 99},  // no zoom field: zoom kept
        {u"", 11, 22, 99},
        {u"\r", 11, 22, 99},
        {u"ModelName=SNC", 11, 22, 99},
    };
    for (const Row& row : rows) {
        // Set afresh for each row to three distinct values, so a field the reader must leave alone
        // is recognisable and nothing carries over from the row before.
        int32_t pan = 11, tilt = 22, zoom = 99;
        read(row.line, &pan, &tilt, &zoom);
        EXPECT_EQ(pan, row.pan) << narrow(row.line);
        EXPECT_EQ(tilt, row.tilt) << narrow(row.line);
        EXPECT_EQ(zoom, row.zoom) << narrow(row.line);
    }
}

TEST_F(ProtocolModules, AxisForms) {
    namespace A = vh_axis;
    auto no_args = [](const char* name) { return [name](vh_Text& o) { bind<A::NoArgs>(kAxis, name)(o); }; };
    // The stream export takes the camera first and the frame rate second; swapping 2 and 5 would
    // fail the first row. Open and close give empty text, as they do for Sony.
    check({
        {"stream", [](vh_Text& o) { bind<A::GetImageStream>(kAxis, "vh_MakeReqMsgGetImageStream")(o, 2, 5); },
         "/axis-cgi/mjpg/video.cgi?camera=2&fps=5"},
        {"open", no_args("vh_MakeReqMsgOpenCServer"), ""},
        {"close", no_args("vh_MakeReqMsgCloseCServer"), ""},
        {"sources", no_args("vh_MakeReqMsgGetCameraServerInfo"),
         "/axis-cgi/admin/param.cgi?action=list&group=root.ImageSource.NbrOfSources"},
        {"name", no_args("vh_MakeReqMsgGetNotice"), "/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"},
        {"firmware", no_args("vh_MakeReqMsgGetServerVersion"),
         "/axis-cgi/admin/param.cgi?action=list&group=root.Properties.Firmware.Version"},
    });
}

// Runs two exports that the Sony and Axis libraries share by name and signature, which is why the
// vh_sony function types also serve for the Axis module.
TEST_F(ProtocolModules, CameraRecordsAndConnectionIds) {
    struct Row {
        size_t module;
        const char* prefix;
        KXC_Range6 range;
        uint8_t enabled;
    };
    // Sony reports a fixed movement range and leaves enabled at 0; Axis reports an all-zero range
    // and sets enabled to 1.
    const Row rows[] = {
        {kSony, "SONY", {-562, 562, 337, -225, 0, 1031}, 0},
        {kAxis, "AXIS", {0, 0, 0, 0, 0, 0}, 1},
    };
    for (const Row& row : rows) {
        KXC_CameraInfo camera;
        // Both ranges start with numbers that match neither expected set, so a member the export
        // failed to write would show up.
        camera.ends = {1, 2, 3, 4, 5, 6};
        camera.limits = {7, 8, 9, 10, 11, 12};
        // Head model and pan are seeded because the export must fill in its own fields without
        // resetting the rest of the record.
        camera.head_model = u"kept";
        camera.pan = 77;
        bind<vh_sony::GetCameraInfo>(row.module, "VH_GetCameraInfo")(&camera);
        EXPECT_EQ(camera.camera_id, 1);
        EXPECT_EQ(camera.present, 1);
        EXPECT_EQ(camera.enabled, row.enabled);
        // The same range is expected in ends and in limits.
        for (const KXC_Range6* r : {&camera.ends, &camera.limits}) {
            EXPECT_EQ(r->pan_left, row.range.pan_left);
            EXPECT_EQ(r->pan_right, row.range.pan_right);
            EXPECT_EQ(r->tilt_up, row.range.tilt_up);
            EXPECT_EQ(r->tilt_down, row.range.tilt_down);
            EXPECT_EQ(r->zoom_tele, row.range.zoom_tele);
            EXPECT_EQ(r->zoom_wide, row.range.zoom_wide);
        }
        EXPECT_EQ(narrow(camera.head_model), "kept");
        EXPECT_EQ(camera.pan, 77);

        // Starts with old text to show that the export replaces it. The new id is a four-letter
        // prefix plus a time as hh:mm:ss, so 4 + 8 = 12 characters.
        vh_Text id = u"old";
        bind<vh_sony::SetConnectionID>(row.module, "VH_SetConnectionID")(id);
        const std::string text = narrow(id);
        // A fatal check, because the code below reads from offset 4 and needs the text to be at
        // least that long.
        ASSERT_EQ(text.size(), 12u) << text;
        EXPECT_EQ(text.substr(0, 4), row.prefix);
        int h = -1, m = -1, s = -1;
        char tail = 0;
        // The extra %c detects trailing characters: a clean time converts exactly three items, and
        // anything after the seconds would make it four. The -1 starting values fail the range
        // check below if a part was not read.
        EXPECT_EQ(std::sscanf(text.c_str() + 4, "%2d:%2d:%2d%c", &h, &m, &s, &tail), 3) << text;
        // Seconds may reach 60 because the C time structure allows for a leap second.
        EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s <= 60) << text;
    }
}

// Reads a list of names, one per line, skipping blank lines. A file that cannot be opened gives an
// empty set rather than an error, so the caller has to check the size.
std::set<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Compares each library's dynamic symbols with its .exports list, so a symbol that leaks out fails
// the test just as a missing one does.
TEST_F(ProtocolModules, LibrariesExportExactlyTheirNames) {
    if (std::system("command -v nm > /dev/null 2>&1") != 0) {
        // A missing nm is a failure when CI is exactly "true", so the check cannot silently drop
        // out there; on other machines the test is skipped. Both macros return from the test.
        if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") FAIL() << "nm missing";
        GTEST_SKIP() << "nm is not installed";
    }
    struct Row {
        size_t module;
        const char* folder;
        size_t count;
    };
    // The counts are written here as well as in the lists, so removing a name from both the
    // library and its .exports file still fails until the number is changed too.
    for (const Row& row : {Row{kHalvi2008, "halvi2008", 40}, Row{kR61, "halvir3", 11}, Row{kSony, "sonylink", 25},
                           Row{kAxis, "axislink", 8}}) {
        const std::string file = modules_[row.module].file();
        // -D reads the dynamic symbol table, which is what a loader sees, and --defined-only
        // leaves out symbols the library merely imports. The single quotes keep a path with spaces
        // as one argument.
        FILE* pipe = ::popen(("nm -D --defined-only '" + file + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::set<std::string> exported;
        // Each buffer is one larger than the width in the scan format, leaving room for the
        // terminating zero. The three parts are the address, type letter and name of an nm line;
        // reading stops at the first line that does not supply all three.
        char addr[64], type[8], name[512];
        while (std::fscanf(pipe, "%63s %7s %511s", addr, type, name) == 3) exported.insert(name);
        // The exit status is known only once the pipe is closed. It is checked before the
        // comparison so that a failed nm is reported as such and not as a list of missing exports.
        ASSERT_EQ(::pclose(pipe), 0) << file;
        const std::set<std::string> expected =
            lines_of(std::string(VH_EXPORTS_DIR) + "/" + row.folder + "/" + row.folder + ".exports");
        // Also catches a list file that could not be read, since its set would be empty. Repeated
        // names collapse in the set and would lower the count.
        EXPECT_EQ(expected.size(), row.count) << row.folder;
        EXPECT_EQ(exported, expected) << file;
    }
}

}  // namespace
