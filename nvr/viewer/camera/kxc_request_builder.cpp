// Request building by server class (see kxc_request_builder.h).
#include "kxc_request_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kxc_camera_records.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "vh_request_text.h"

using namespace vh_text;

namespace {

using Text = std::u16string;

// Class 4 belongs to both worlds: most methods give it the text built here, so they test this
// range, while those that hand class 4 to kHalviR3 test it first and then use older_only().
// Swapping the two tests changes which side writes the request for class 4.
bool older(int32_t cls) { return cls >= 1 && cls <= 4; }        // built in, R61 included
bool older_only(int32_t cls) { return cls >= 1 && cls <= 3; }   // built in, R61 served by HalviR3
bool sony(int32_t cls) { return cls == 6 || cls == 7; }

// Adds no separator after the name, so the caller decides what follows. A name that already ends
// in '?', such as "GetCameraInfo?", must be followed directly by a parameter.
Text command(std::string_view name) {
    Text out;
    append_ascii(out, "/-qvhttp-01-/");
    append_ascii(out, name);
    return out;
}

// The connection id always comes first in the query and uses up the '?', so everything added
// afterwards has to start with '&'.
Text command_with_id(std::string_view name, const kxc_BuildContext& c) {
    Text out = command(name);
    out += u'?';
    out += id_text(c.connection_id.c_str());
    return out;
}

// The key brings its own separator and equals sign, as in "&camera_id=". Nothing is checked or
// escaped here; negative numbers go out as they are.
void append_number(Text& out, std::string_view key, int64_t value) {
    append_ascii(out, key);
    append_int(out, value);
}

// Without client settings the struct's defaults stand: timeout 0 and speeds 4, 2 and 7. Each value
// is loaded on its own, so a settings change in the middle can give a mix of old and new values.
kxc_BuilderSettings viewer_settings() {
    kxc_BuilderSettings s;
    if (const nvr_ClientSettings* v = GetClientSettings()) {
        s.notice_timeout = v->NoticeTimeout.load();
        s.snc_speed_pt1 = v->SncMoveSpeedPT1.load();
        s.snc_speed_pt2 = v->SncMoveSpeedPT2.load();
        s.snc_speed_zoom = v->SncMoveSpeedZoom.load();
    }
    return s;
}

// Built-in relative operation: word lists by index. Mode and white balance
// send "auto" past their lists; other indexes outside a list add no piece.
void append_older_relative(Text& out, const vh_OpeCamExRecord& op) {
    // The position in each list is the number the operation carries, so the order is part of the
    // protocol. MakeReqMsgReqOpeCamEx also relies on it: in kPanTilt the even values 2, 4, 6 and 8
    // are straight moves and the odd ones are diagonals.
    static constexpr std::array<const char*, 9> kPanTilt = {"stop",       "up_left", "up",        "up_right", "right",
                                                            "down_right", "down",    "down_left", "left"};
    static constexpr std::array<const char*, 3> kZoom = {"stop", "tele", "wide"};
    static constexpr std::array<const char*, 3> kFocus = {"stop", "near", "far"};
    static constexpr std::array<const char*, 4> kMode = {"auto", "manual", "dome", "far_fix"};
    static constexpr std::array<const char*, 3> kShutter = {"auto", "60", "100"};
    static constexpr std::array<const char*, 2> kWhiteBalance = {"auto", "lock"};
    // The range is checked before the key is written, so a bad index never leaves a key without a
    // word behind it. The negative test has to come first, because the cast to size_t would turn
    // -1 into a huge number.
    auto piece = [&](std::string_view key, std::span<const char* const> words, int32_t index) {
        if (index < 0 || static_cast<size_t>(index) >= words.size()) return;
        append_ascii(out, key);
        append_word(out, words, index);
    };
    const int32_t v = op.value;
    switch (op.type) {
    case 0: piece("pan_tilt=", kPanTilt, v); break;
    case 1: piece("zoom=", kZoom, v); break;
    case 2: piece("focus=", kFocus, v); break;
    // Only the upper side falls back: 7 gives "mode=auto", while -1 reaches piece() unchanged and
    // adds nothing.
    case 3: piece("mode=", kMode, v >= 4 ? 0 : v); break;
    case 4: piece("shutter_speed=", kShutter, v); break;
    case 5: piece("white_balance=", kWhiteBalance, v >= 2 ? 0 : v); break;
    // A plain number with no list behind it, so no range applies.
    case 6: append_number(out, "b=", v); break;
    default: break;
    }
}

// Returns null for a code outside 1 to 3, and MakeReqMsgSetReceiveImageSize takes that as "build
// no request". Code 3 gives "768x576" with pal set and "640x480" without.
const char* size_text(int32_t code, bool pal) {
    static constexpr std::array<const char*, 3> kNtsc = {"160x120", "320x240", "640x480"};
    static constexpr std::array<const char*, 3> kPal = {"192x144", "384x288", "768x576"};
    if (code < 1 || code > 3) return nullptr;
    return (pal ? kPal : kNtsc)[code - 1];
}

// Whole frames per second for a rate; a rate of 0 or less (or none) is one.
int32_t whole_rate(float rate) {
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 1. A
    // rate of 0.5 gives 1 too.
    if (!(rate >= 1.0f)) return 1;
    // Casting a float beyond the int32_t range is undefined, so large rates and infinity are
    // caught before the cast. As a float the limit rounds up to 2147483648, which is why the test
    // is >= and not >.
    if (rate >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    // The fraction is dropped, not rounded: 29.97 gives 29.
    return static_cast<int32_t>(rate);
}

}  // namespace

// An empty function is replaced by viewer_settings, so settings_ can be called without a test
// everywhere else.
kxc_RequestBuilder::kxc_RequestBuilder(std::function<kxc_BuilderSettings()> settings,
                                       const std::string& module_folder)
    : settings_(settings ? std::move(settings) : viewer_settings) {
    // The position in this list is the ModuleIndex value. Reordering one without the other would
    // send calls to the wrong plug-in.
    static constexpr std::array<const char*, 4> kFiles = {"SonyLink.dll", "HalviR3.dll", "AxisLink.dll",
                                                          "Halvi2008.dll"};
    for (size_t i = 0; i < kFiles.size(); ++i) {
        // With a folder the name becomes a path inside it; without one the bare file name is
        // passed and the loader decides where to look.
        const std::string name = module_folder.empty() ? std::string(kFiles[i]) : module_folder + "/" + kFiles[i];
        modules_[i] = platform::module::Module::load(name);
    }
}

// Runs one plug-in export. False means the module or the export is absent and the output was not
// touched, which is why most builders can ignore the result and return their still empty text.
// True says only that the export ran; whatever it returns is dropped. F is not deduced and nothing
// checks it against the export, so it must match the real signature exactly. Addresses passed in
// often point to parameters or locals of the builder and are valid only during the call.
template <class F, class... Args>
bool kxc_RequestBuilder::call(ModuleIndex m, const char* name, Args&&... args) {
    if (!modules_[m].loaded()) return false;
    F* f = modules_[m].function<F>(name);
    if (f == nullptr) return false;
    f(std::forward<Args>(args)...);
    return true;
}

namespace H = vh_halvi2008;
namespace R = vh_r61;
namespace S = vh_sony;
namespace A = vh_axis;

// The order of the tests matters here and in the builders below. Classes 5, 6 and 7 of the request
// win over the command object's own class 8, and own class 8 wins over request classes 1 to 4. A
// request of class 2 from an object of class 8 is therefore written by kAxisLink.
Text kxc_RequestBuilder::MakeReqMsgOpenCServer(const kxc_BuildContext& c, int32_t priority) {
    Text out;
    if (c.server_class == 5) {
        call<H::OpenCServer>(kHalvi2008, "vh_MakeReqMsgOpenCServerHalvi2008", out);
        append_number(out, "?priority=", priority);
    } else if (sony(c.server_class)) {
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgOpenCServer", out);
    } else if (c.own_server_class == 8) {
        call<A::NoArgs>(kAxisLink, "vh_MakeReqMsgOpenCServer", out);
    } else if (older(c.server_class)) {
        // No connection id goes into the built-in form, unlike the matching close request.
        out = command("OpenCameraServer");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgCloseCServer(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgCloseCServerHalvi2008", out, c.connection_id.c_str());
    else if (sony(c.server_class))
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgCloseCServer", out);
    else if (c.own_server_class == 8)
        call<A::NoArgs>(kAxisLink, "vh_MakeReqMsgCloseCServer", out);
    else if (older(c.server_class))
        out = command_with_id("CloseCameraServer", c);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetCameraList(const kxc_BuildContext& c, int32_t language) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdLanguage>(kHalvi2008, "vh_MakeReqMsgGetCameraListHalvi2008", out, c.connection_id.c_str(), &language);
    } else if (sony(c.server_class)) {
        // For own class 8 the next test fails as well, so the list request stays empty even when
        // the request's class is 1 to 4.
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetCameraList", out);
    } else if (c.own_server_class != 8 && older(c.server_class)) {
        out = command_with_id("GetCameraList", c);
        // Only 1041 selects Japanese; any other value, 0 included, gives English.
        append_ascii(out, language == 1041 ? "&language=Japanese" : "&language=English");
        append_ascii(out, "&character_set=unicode");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetCameraInfo(const kxc_BuildContext& c, int32_t camera) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdCamera>(kHalvi2008, "vh_MakeReqMsgGetCameraInfoHalvi2008", out, c.connection_id.c_str(), camera);
    } else if (sony(c.server_class)) {
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetCameraInfo", out);
    } else if (c.own_server_class != 8 && older(c.server_class)) {
        // The '?' is part of the command because the camera parameter may be absent. Camera 2
        // gives "GetCameraInfo?camera_id=2&" and then the id; camera 0 or 5 gives "GetCameraInfo?"
        // and the id at once, so the request names no camera.
        out = command("GetCameraInfo?");
        if (camera >= 1 && camera <= 4) {
            append_number(out, "camera_id=", camera);
            out += u'&';
        }
        out += id_text(c.connection_id.c_str());
    }
    return out;
}

// There is no test for own class 8 here, so a request of class 1 to 4 gets the built-in form
// whatever the command object's own class is.
Text kxc_RequestBuilder::MakeReqMsgGetImage(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgGetImageHalvi2008", out, c.connection_id.c_str());
    else if (sony(c.server_class))
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetImage", out);
    else if (older(c.server_class))
        out = command_with_id("GetLiveImage", c);
    return out;
}

// The context serves only for the own class 8 test, and the connection id is not used in any
// branch. Own class 8 comes after head classes 4 to 7 but before 1 to 3.
Text kxc_RequestBuilder::MakeReqMsgGetImageStream(const kxc_BuildContext& c, const KXC_CameraInfo& camera,
                                                  int32_t mux_camera, float rate, int32_t size_code) {
    Text out;
    const int32_t cls = camera.head_class;
    if (cls == 4) {
        call<R::GetImageStream>(kHalviR3, "vh_MakeReqMsgGetImageStreamR61", out, &camera, rate);
    } else if (cls == 5) {
        call<H::GetImageStream>(kHalvi2008, "vh_MakeReqMsgGetImageStreamHalvi2008", out, &camera, rate, size_code);
    } else if (sony(cls)) {
        // The interval in whole milliseconds; a rate of 0 or less asks for one frame a second.
        const int32_t interval = rate > 0.0f ? static_cast<int32_t>(std::min(1000.0f / rate, 1000000.0f)) : 1000;
        call<S::WithInt>(kSonyLink, "vh_MakeReqMsgGetImageStream", out, interval);
    } else if (cls == 8 || c.own_server_class == 8) {
        call<A::GetImageStream>(kAxisLink, "vh_MakeReqMsgGetImageStream", out, mux_camera, whole_rate(rate));
    } else if (older_only(cls)) {
        out = command("GetOneShot?frame_count=0&frame_rate=");
        append_rate_milli(out, rate);
        // A mux camera of 0 or less means no mux parameter at all.
        if (mux_camera > 0) append_number(out, "&mux=c", mux_camera);
        // Codes 0 and 4 both stand for the size kept in the camera record. The next line then
        // treats everything except 1 and 3 as 320, so code 4 with a recorded size of 3 gives
        // "&v=640", and code 0 with a recorded size of 0 gives "&v=320".
        if (size_code == 0 || size_code == 4) size_code = camera.image_size;
        append_ascii(out, size_code == 1 ? "&v=160" : size_code == 3 ? "&v=640" : "&v=320");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetServerVersion(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::NoArgs>(kHalvi2008, "vh_MakeReqMsgGetServerVersionHalvi2008", out);
    else if (sony(c.server_class))
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetServerVersion", out);
    else if (c.own_server_class == 8)
        call<A::NoArgs>(kAxisLink, "vh_MakeReqMsgGetServerVersion", out);
    else if (older(c.server_class))
        out = command("GetSystemInfo");
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetNotice(const kxc_BuildContext& c) {
    Text out;
    // Read once before the class is chosen, so the settings function runs for every class, even
    // those whose request has no timeout.
    const int32_t timeout = settings_().notice_timeout;
    if (c.server_class == 5) {
        call<H::GetNotice>(kHalvi2008, "vh_MakeReqMsgGetNoticeHalvi2008", out, c.connection_id.c_str(), timeout);
    } else if (sony(c.server_class)) {
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetNotice", out);
    } else if (c.own_server_class == 8) {
        call<A::NoArgs>(kAxisLink, "vh_MakeReqMsgGetNotice", out);
    } else if (older(c.server_class)) {
        out = command_with_id("GetNotice", c);
        // A negative timeout leaves the parameter out, 0 is sent as 20, and a positive value goes
        // out unchanged. The class 5 plug-in above gets the raw setting instead, with 0 and
        // negative values as they are.
        if (timeout >= 0) append_number(out, "&timeout=", timeout == 0 ? 20 : timeout);
    }
    return out;
}

// Sony classes and class 8 have no branch, so they get an empty request. The camera number is sent
// without a range check.
Text kxc_RequestBuilder::MakeReqMsgSelectCamera(const kxc_BuildContext& c, int32_t camera) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdCamera>(kHalvi2008, "vh_MakeReqMsgSelectCameraHalvi2008", out, c.connection_id.c_str(), camera);
    } else if (older(c.server_class)) {
        out = command_with_id("SelectCamera", c);
        append_number(out, "&camera_id=", camera);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetPresetList(const kxc_BuildContext& c, int32_t language) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdLanguage>(kHalvi2008, "vh_MakeReqMsgGetPresetListHalvi2008", out, c.connection_id.c_str(), &language);
    } else if (sony(c.server_class)) {
        // Unlike MakeReqMsgGetCameraList, own class 8 is not tested, so such an object still gets
        // the built-in preset request for classes 1 to 4.
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetPresetList", out);
    } else if (older(c.server_class)) {
        out = command_with_id("GetPresetList", c);
        append_ascii(out, language == 1041 ? "&language=Japanese" : "&language=English");
        append_ascii(out, "&character_set=unicode");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgSetExternalOutputState(const kxc_BuildContext& c, int32_t count, int32_t output,
                                                          int32_t state) {
    Text out;
    if (c.server_class == 5) {
        call<H::SetExternalOutputState>(kHalvi2008, "vh_MakeReqMsgSetExternalOutputStateHalvi2008", out, &count,
                                        &output, &state);
    } else if (older(c.server_class)) {
        // One character per output, where the position is the output number counted from 1. With
        // count 3, output 2 and state 1 the text is "output=-1-". An output beyond the count
        // matches no position, so every character is '-'.
        out = command("ExternalIO?output=");
        // The count comes from the camera: never more characters than outputs exist.
        for (int32_t i = 1; i <= std::clamp(count, 0, 3); ++i)
            out += i == output ? (state != 0 ? u'1' : u'0') : u'-';
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetExternalOutputStatus(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgGetExternalOutputStatusHalvi2008", out, c.connection_id.c_str());
    else if (older(c.server_class))
        out = command_with_id("ExternalIOStatus", c);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetSetNightMode(const kxc_BuildContext& c, int32_t camera, int32_t mode,
                                                   int32_t set) {
    Text out;
    if (c.server_class == 5) {
        call<H::GetSetNightMode>(kHalvi2008, "vh_MakeReqMsgGetSetNightModeHalvi2008", out, c.connection_id.c_str(), &camera,
                                 &mode, set);
    } else if (older(c.server_class)) {
        out = command_with_id("NightMode", c);
        append_number(out, "&camera_id=", camera);
        // With set at 0 the mode is ignored and the request names only the camera; otherwise any
        // mode but 0 sends ON.
        if (set != 0) append_ascii(out, mode != 0 ? "&night_mode=ON" : "&night_mode=OFF");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetSetIrLight(const kxc_BuildContext& c, int32_t light, int32_t on,
                                                 int32_t set) {
    Text out;
    // Class 5 is included in the built-in form here, so no plug-in takes part, and the request has
    // no connection id.
    if (c.server_class >= 1 && c.server_class <= 5) {
        out = command("IrLight?");
        append_number(out, "ir_id=", light);
        if (set != 0) append_ascii(out, on != 0 ? "&status=ON" : "&status=OFF");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgSetPriority(const kxc_BuildContext& c, int32_t priority) {
    Text out;
    if (c.server_class == 5) {
        call<H::SetPriority>(kHalvi2008, "vh_MakeReqMsgSetPriorityHalvi2008", out, c.connection_id.c_str(), &priority);
    } else if (older(c.server_class)) {
        out = command_with_id("Priority", c);
        append_number(out, "&priority=", priority);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetImageSize(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 4) {
        call<R::WithId>(kHalviR3, "vh_MakeReqMsgGetImageSizeR61", out, c.connection_id.c_str());
    } else if (c.server_class == 5) {
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgGetImageSizeHalvi2008", out, c.connection_id.c_str());
    } else if (older_only(c.server_class)) {
        // Class 4 has its own export above, hence older_only().
        out = command_with_id("GetVideoInfo", c);
        append_ascii(out, "&item=image_size");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgReqCamCtrlRight(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgReqCamCtrlRightHalvi2008", out, c.connection_id.c_str());
    else if (older(c.server_class))
        out = command_with_id("GetCameraControl", c);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgReleaseCamCtrlRight(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgReleaseCamCtrlRightHalvi2008", out, c.connection_id.c_str());
    else if (older(c.server_class))
        out = command_with_id("ReleaseCameraControl", c);
    return out;
}

// Class 7 is not served here although it counts as Sony elsewhere: only class 6 reaches the
// plug-in, and class 7 gets an empty text.
Text kxc_RequestBuilder::MakeReqMsgReqOpeCam(const kxc_BuildContext& c, const vh_OpeCamRecord& op) {
    Text out;
    if (c.server_class == 4) {
        call<R::ReqOpeCam>(kHalviR3, "vh_MakeReqMsgReqOpeCamR61", out, c.connection_id.c_str(), &op);
    } else if (c.server_class == 5) {
        call<H::ReqOpeCam>(kHalvi2008, "vh_MakeReqMsgReqOpeCamHalvi2008", out, c.connection_id.c_str(), &op);
    } else if (c.server_class == 6) {
        call<S::ReqOpeCam>(kSonyLink, "vh_MakeReqMsgReqOpeCam", out, &op);
    } else if (older_only(c.server_class)) {
        out = command_with_id("OperateCamera", c);
        // Only the low byte decides which parts are sent. The flag and not the value controls each
        // one, so a pan of 0 is still sent when its flag is set, and a value without its flag is
        // left out.
        const unsigned flags = op.flags & 0xFF;
        if (flags & VH_OPE_CAMERA) append_number(out, "&camera_id=", op.camera);
        if (flags & VH_OPE_PAN) append_number(out, "&pan=", op.pan);
        if (flags & VH_OPE_TILT) append_number(out, "&tilt=", op.tilt);
        if (flags & VH_OPE_ZOOM) append_number(out, "&zoom=", op.zoom);
        // Again only the low byte counts: 0x100 in this field gives OFF.
        if (flags & VH_OPE_BACKLIGHT)
            append_ascii(out, (op.backlight & 0xFF) != 0 ? "&back_light=ON" : "&back_light=OFF");
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgReqOpeCamEx(const kxc_BuildContext& c, const vh_OpeCamExRecord& op) {
    Text out;
    if (c.server_class == 4) {
        call<R::ReqOpeCamEx>(kHalviR3, "vh_MakeReqMsgReqOpeCamExR61", out, c.connection_id.c_str(), &op);
    } else if (c.server_class == 5) {
        call<H::ReqOpeCamEx>(kHalvi2008, "vh_MakeReqMsgReqOpeCamExHalvi2008", out, c.connection_id.c_str(), &op);
    } else if (c.server_class == 6) {
        // The Sony move carries its speed in the text: straight moves, diagonals, zoom.
        vh_OpeCamExRecord with_speed = op;
        // Text that came with the operation is dropped, so for a stop (value 0) or an operation
        // other than move or zoom the plug-in gets an empty text.
        with_speed.text.clear();
        const kxc_BuilderSettings s = settings_();
        if (op.type == 0 && op.value >= 1 && op.value <= 8) {
            // Follows the pan and tilt numbering in append_older_relative(): 2 is up and 4 is
            // right, both straight, while 1 is up_left and 3 is up_right.
            const bool straight = op.value % 2 == 0;
            // The two kinds have different ranges, so each setting is clamped on its own. A
            // straight speed of 20 is sent as 15, a diagonal speed of 20 as 7, and 0 becomes 1 for
            // both.
            append_int(with_speed.text, straight ? std::clamp(s.snc_speed_pt1, 1, 15) : std::clamp(s.snc_speed_pt2, 1, 7));
        } else if (op.type == 1) {
            append_int(with_speed.text, std::clamp(s.snc_speed_zoom, 1, 7));
        }
        call<S::ReqOpeCamEx>(kSonyLink, "vh_MakeReqMsgReqOpeCamEx", out, &with_speed);
    } else if (older_only(c.server_class)) {
        out = command_with_id("OperateCameraEx", c);
        // The pieces carry no leading separator, so it is added here, before it is known whether a
        // piece follows. An unknown type or index leaves the request ending in '&'.
        out += u'&';
        append_older_relative(out, op);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetPTZPos(const kxc_BuildContext& c, int32_t camera) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdCamera>(kHalvi2008, "vh_MakeReqMsgGetPTZPosHalvi2008", out, c.connection_id.c_str(), camera);
    } else if (sony(c.server_class)) {
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetPTZPos", out);
    } else if (older(c.server_class)) {
        // The position is asked for with the camera information command, here without a connection
        // id. The '?' belongs to the camera parameter, so a camera below 1 gives the bare command.
        // There is no upper limit of 4 as in MakeReqMsgGetCameraInfo.
        out = command("GetCameraInfo");
        if (camera >= 1) append_number(out, "?camera_id=", camera);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgSetPTZSpeed(const kxc_BuildContext& c, int32_t flags, int32_t pan, int32_t tilt,
                                               int32_t zoom, bool direction) {
    Text out;
    if (c.server_class == 5) {
        call<H::SetPTZSpeed>(kHalvi2008, "vh_MakeReqMsgSetPTZSpeedHalvi2008", out, c.connection_id.c_str(),
                             static_cast<uint8_t>(direction ? 1 : 0), flags, pan, tilt, zoom);
    } else if (older(c.server_class)) {
        out = command_with_id("SetPTZSpeed", c);
        append_ascii(out, direction ? "&mode=direction" : "&mode=point");
        // The flags use one hexadecimal digit per axis, not neighbouring bits: 0x101 sends pan and
        // zoom and leaves out tilt. The class 5 plug-in gets the flags together with all three
        // values.
        if (flags & 0x1) append_number(out, "&pan=", pan);
        if (flags & 0x10) append_number(out, "&tilt=", tilt);
        if (flags & 0x100) append_number(out, "&zoom=", zoom);
    }
    return out;
}

// The camera number is accepted but not used; the request covers only the connection.
Text kxc_RequestBuilder::MakeReqMsgGetPTZSpeedInfo(const kxc_BuildContext& c, int32_t) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgGetPTZSpeedInfoHalvi2008", out, c.connection_id.c_str());
    else if (older(c.server_class))
        out = command_with_id("GetPTZSpeedInfo", c);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetPanoramaList(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgGetPanoramaListHalvi2008", out, c.connection_id.c_str());
    else if (older(c.server_class))
        out = command_with_id("GetPanoramaList", c);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetPanorama(const kxc_BuildContext& c, int32_t camera) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdCamera>(kHalvi2008, "vh_MakeReqMsgGetPanoramaHalvi2008", out, c.connection_id.c_str(), camera);
    } else if (older(c.server_class)) {
        out = command_with_id("GetPanoramaImage", c);
        append_number(out, "&camera_id=", camera);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgSetReceiveImageSize(const kxc_BuildContext& c, int32_t size_code) {
    Text out;
    // Stays a default record when there is no server record or the selected camera is not found in
    // it, and the code below then works with those defaults.
    KXC_CameraInfo selected;
    if (c.server != nullptr) {
        KXC_CameraServerInfo copy;
        KXC_CopyServerInfo(*c.server, copy);
        int32_t camera = copy.selected_camera;
        // The record is copied out by value because the server copy it was looked up in ends with
        // this block.
        if (const KXC_CameraInfo* found = KXC_FindCameraInfo(copy, camera)) selected = *found;
    }
    if (c.server_class == 5) {
        call<H::SetReceiveImageSize>(kHalvi2008, "vh_MakeReqMsgSetReceiveImageSizeHalvi2008", out, c.connection_id.c_str(),
                                     size_code, &selected);
    } else if (older(c.server_class)) {
        // Code 4 takes the size from the selected camera's record. With a recorded size of 2 and
        // pal set, the request ends in "&image_size=384x288". Code 0 is not replaced here, unlike
        // in MakeReqMsgGetImageStream, so it gives an empty request.
        if (size_code == 4) size_code = selected.image_size;
        if (const char* size = size_text(size_code, selected.pal != 0)) {
            out = command_with_id("ChangeImageSize", c);
            append_ascii(out, "&image_size=");
            append_ascii(out, size);
        }
    }
    return out;
}

// The mux value reaches only the built-in form; the plug-ins for classes 4 and 5 get just the
// connection id.
Text kxc_RequestBuilder::MakeReqMsgVideoMode(const kxc_BuildContext& c, int32_t mux) {
    Text out;
    if (c.server_class == 4) {
        call<R::WithId>(kHalviR3, "vh_MakeReqMsgVideoModeR61", out, c.connection_id.c_str());
    } else if (c.server_class == 5) {
        call<H::WithId>(kHalvi2008, "vh_MakeReqMsgVideoModeHalvi2008", out, c.connection_id.c_str());
    } else if (older_only(c.server_class)) {
        out = command_with_id("VideoMode", c);
        append_number(out, "&mux=", mux);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgSetSNCImageCodec(const kxc_BuildContext& c, int32_t codec) {
    Text out;
    if (sony(c.server_class)) call<S::WithInt>(kSonyLink, "vh_MakeReqMsgSetSNCImageCodec", out, codec);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetSNCImageCodec(const kxc_BuildContext& c) {
    Text out;
    if (sony(c.server_class)) call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetSNCImageCodec", out);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetMP4Stream(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5) call<H::NoArgs>(kHalvi2008, "vh_MakeReqMsgGetMP4StreamHalvi2008", out);
    return out;
}

// Tests the request's own class for 8, not the command object's. Every class without a plug-in
// branch, Sony and 0 included, falls through to the built-in command.
Text kxc_RequestBuilder::MakeReqMsgGetCameraServerInfo(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::NoArgs>(kHalvi2008, "vh_MakeReqMsgGetCameraServerInfoHalvi2008", out);
    else if (c.server_class == 8)
        call<A::NoArgs>(kAxisLink, "vh_MakeReqMsgGetCameraServerInfo", out);
    else
        out = command("GetCameraServerInfo");
    return out;
}

// Apart from class 5 there is no separate authentication command: Sony classes use the alarm data
// export, and classes 1 to 4 use a plain GetCameraInfo without a camera or connection id.
Text kxc_RequestBuilder::MakeReqMsgAuthenticate(const kxc_BuildContext& c) {
    Text out;
    if (c.server_class == 5)
        call<H::NoArgs>(kHalvi2008, "vh_MakeReqMsgAuthenticateHalvi2008", out);
    else if (sony(c.server_class))
        call<S::NoArgs>(kSonyLink, "vh_MakeReqMsgGetAlarmData", out);
    else if (older(c.server_class))
        out = command("GetCameraInfo");
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetSetExposure(const kxc_BuildContext& c, int32_t camera, int32_t iris,
                                                  int32_t shutter, int32_t gain, bool set) {
    Text out;
    if (c.server_class == 5) {
        call<H::GetSetExposure>(kHalvi2008, "vh_MakeReqMsgGetSetExposureHalvi2008", out, c.connection_id.c_str(), &camera,
                                &iris, &shutter, &gain, static_cast<uint8_t>(set ? 1 : 0));
        return out;
    }
    out = command_with_id("Exposure", c);
    append_number(out, "&camera_id=", camera);
    if (!set) return out;
    // The iris value decides for all three settings. Iris 0 with shutter 5 and gain 3 sends "auto"
    // three times and ignores the other two numbers; iris 2 sends "&iris=2&shutter=5&gain=3".
    const bool automatic = iris < 1;
    for (auto [key, value] : {std::pair{"&iris=", iris}, std::pair{"&shutter=", shutter}, std::pair{"&gain=", gain}}) {
        append_ascii(out, key);
        if (automatic)
            append_ascii(out, "auto");
        else
            append_int(out, value);
    }
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgGetCameraInfoEx(const kxc_BuildContext& c, int32_t camera) {
    Text out;
    if (c.server_class == 5) {
        call<H::WithIdCameraPtr>(kHalvi2008, "vh_MakeReqMsgGetCameraInfoExHalvi2008", out, c.connection_id.c_str(), &camera);
    } else if (older(c.server_class)) {
        out = command("GetCameraInfoEx?");
        // The same rule as in MakeReqMsgGetCameraInfo: a camera outside 1 to 4 is left out, not
        // sent as given. The class 5 plug-in gets the number unchecked.
        if (camera >= 1 && camera <= 4) {
            append_number(out, "camera_id=", camera);
            out += u'&';
        }
        out += id_text(c.connection_id.c_str());
    }
    return out;
}

// The context is ignored, so the kHalviR3 form is built for every class; choosing when it applies
// is up to the caller.
Text kxc_RequestBuilder::MakeReqMsgCameraReset(const kxc_BuildContext&, int32_t camera) {
    Text out;
    call<R::CameraReset>(kHalviR3, "vh_MakeReqMsgCameraResetR61", out, &camera);
    return out;
}

Text kxc_RequestBuilder::MakeReqMsgPlatformReset(const kxc_BuildContext&, int32_t camera) {
    Text out;
    call<R::CameraReset>(kHalviR3, "vh_MakeReqMsgPlatformResetR61", out, &camera);
    return out;
}

// The caller has to tell three results apart: true with a text to send, true with an empty text
// when the class has no such request, and false when the export could not be called.
bool kxc_RequestBuilder::MakeReqMsgGetSetNightModeR61(const kxc_BuildContext& c, int32_t mode, int32_t set,
                                                      Text& out) {
    // Cleared first so that a string used before cannot pass for a new request when nothing is
    // written.
    out.clear();
    if (sony(c.server_class) || c.server_class == 8) return true;  // not sent: empty request
    KXC_CameraServerInfo server;
    if (c.server != nullptr) KXC_CopyServerInfo(*c.server, server);
    if (c.server_class == 5)
        return call<H::GetSetNightModeR61>(kHalvi2008, "vh_MakeReqMsgGetSetNightModeR61Halvi2008", out, &server,
                                           &mode, set);
    // Takes every remaining class, not only 4. Without a server record the plug-in gets a default
    // one.
    return call<R::GetSetNightMode>(kHalviR3, "vh_MakeReqMsgGetSetNightModeR61", out, &server, &mode, set);
}

// The plug-in works directly on the caller's record. For classes other than 6, 7 and 8 it returns
// false and leaves the record as it was.
bool kxc_RequestBuilder::GetCameraInfoRecord(int32_t server_class, KXC_CameraInfo& camera) {
    if (sony(server_class)) return call<S::GetCameraInfo>(kSonyLink, "VH_GetCameraInfo", &camera);
    if (server_class == 8) return call<A::GetCameraInfo>(kAxisLink, "VH_GetCameraInfo", &camera);
    return false;
}

bool kxc_RequestBuilder::SetConnectionID(int32_t server_class, Text& id) {
    if (sony(server_class)) return call<S::SetConnectionID>(kSonyLink, "VH_SetConnectionID", id);
    if (server_class == 8) return call<A::SetConnectionID>(kAxisLink, "VH_SetConnectionID", id);
    return false;
}

// Takes no class, so the caller must pass only lines from a Sony reply. The plug-in gets a
// temporary copy of the line. True means that the export ran, not that a position was found.
bool kxc_RequestBuilder::ReadPTZPos(const Text& line, int32_t& pan, int32_t& tilt, int32_t& zoom) {
    return call<S::ReadPTZPos>(kSonyLink, "vh_ReadPTZPos", Text(line), &pan, &tilt, &zoom);
}

namespace {

// Always returns true, even when the lines run out without a match. The value is then empty, which
// gives pal 0 and size code 2.
bool read_image_size(const std::function<bool(std::u16string&)>& next_line, KXC_CameraInfo& camera,
                     int32_t& size_code) {
    static constexpr std::u16string_view kKey = u"image_width=";
    std::u16string value;
    for (std::u16string line; next_line(line);) {
        if (line.size() < kKey.size()) continue;
        bool match = true;
        for (size_t i = 0; i < kKey.size() && match; ++i) {
            char16_t ch = line[i];
            // Folds only A to Z, independent of any locale, and kKey must therefore stay in lower
            // case.
            if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
            match = ch == kKey[i];
        }
        if (!match) continue;
        // The rest of the line is compared as a whole later on, so a trailing space or carriage
        // return makes a known width count as unknown. "Image_Width=768" gives pal 1 and code 3.
        value = line.substr(kKey.size());
        // The first match wins, and the lines after it are left unread in the source.
        break;
    }
    // These are the widths of the kPal list in size_text(); the two must stay in step, since the
    // pal mark and size code stored here later choose the text for a size change.
    camera.pal = (value == u"192" || value == u"384" || value == u"768") ? 1 : 0;
    if (value == u"160" || value == u"192")
        size_code = 1;
    else if (value == u"640" || value == u"768")
        size_code = 3;
    else
        size_code = 2;
    camera.image_size = size_code;
    return true;
}

}  // namespace

bool vh_ReadImageSize(int32_t server_class, const std::function<bool(std::u16string&)>& next_line,
                      KXC_CameraInfo& camera, int32_t& size_code) {
    // Class 5 passes this test too. On refusal neither the record nor the size code is changed, so
    // the caller must not use them as a result.
    if (sony(server_class)) return false;
    return read_image_size(next_line, camera, size_code);
}

bool vh_ReadImageSize2008(int32_t server_class, const std::function<bool(std::u16string&)>& next_line,
                          KXC_CameraInfo& camera, int32_t& size_code) {
    if (server_class != 5) return false;
    return read_image_size(next_line, camera, size_code);
}
