// HalviR3: the requests of the R61 server class whose syntax differs from the
// maker's older protocol: camera operations, stream, image size, video mode,
// noise reduction, resets and the night mode over the setting protocol.
#include <array>
#include <string_view>

#include "platform/text/locale.h"
#include "vh_protocol.h"
#include "vh_request_text.h"

using namespace vh_text;
namespace T = vh_r61;

namespace {

// Clears the caller's text before writing the fixed path, so a builder must call this before it
// appends anything. The command may already hold its own query, as the GetOneShot builders pass
// it.
void begin(vh_Text& out, std::string_view command) {
    out.clear();
    append_ascii(out, "/-qvhttp-01-/");
    append_ascii(out, command);
}

// Writes the id straight after the "?" with no key of its own, so parameters added later each
// start with "&". A null id leaves nothing between the two.
void begin_with_id(vh_Text& out, std::string_view command, vh_Id id) {
    begin(out, command);
    out += u'?';
    out += id_text(id);
}

int32_t value_of(const int32_t* p) { return p == nullptr ? 0 : *p; }

// The index is checked before the key is written, so a value outside the list leaves the request
// as it was instead of ending in a key without a word. The word lists must hold no null entries,
// because the key is already out when append_word tests for one.
bool append_piece(vh_Text& out, std::string_view key, std::span<const char* const> words, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= words.size()) return false;
    append_ascii(out, key);
    append_word(out, words, index);
    return true;
}

// The position in each list is the caller's value, so the order is fixed: 4 sends "right". These
// words use underscores where the Sony list uses hyphens.
constexpr std::array<const char*, 9> kPanTiltWords = {"stop",       "up_left", "up",        "up_right", "right",
                                                      "down_right", "down",    "down_left", "left"};
constexpr std::array<const char*, 3> kZoomWords = {"stop", "tele", "wide"};
constexpr std::array<const char*, 3> kFocusMoveWords = {"stop", "near", "far"};
constexpr std::array<const char*, 5> kFocusModeWords = {"auto", "manual", "dome", "far_fix", "one_shot"};
// The value is an index and not a speed: 1 sends "60", 2 sends "100".
constexpr std::array<const char*, 3> kShutterWords = {"auto", "60", "100"};
constexpr std::array<const char*, 10> kWhiteBalanceWords = {"auto",    "lock",    "fluorescent_l", "fluorescent_h",
                                                            "mercury", "sodium",  "halogen",       "one_shot",
                                                            "manual",  "highspeed_adjust"};
constexpr std::array<const char*, 2> kExposureWords = {"auto", "lock"};

// Resets carry no connection id, and a null camera is sent as camera_id=0.
void reset_request(vh_Text& out, std::string_view command, const int32_t* camera) {
    begin(out, command);
    append_ascii(out, "?camera_id=");
    append_int(out, value_of(camera));
}

}  // namespace

// Sends just the fields whose flag is set, in a fixed order. Flags 0x6 with pan 100 and tilt -50
// give "&pan=100&tilt=-50" after the id; a null record gives the command and id alone.
VH_EXPORT void vh_MakeReqMsgReqOpeCamR61(vh_Text& out, vh_Id id, const vh_OpeCamRecord* op) {
    begin_with_id(out, "OperateCamera", id);
    if (op == nullptr) return;
    const unsigned flags = op->flags & 0xFF;
    auto number = [&](std::string_view key, int32_t v) {
        append_ascii(out, key);
        append_int(out, v);
    };
    if (flags & VH_OPE_CAMERA) number("&camera_id=", op->camera);
    if (flags & VH_OPE_PAN) number("&pan=", op->pan);
    if (flags & VH_OPE_TILT) number("&tilt=", op->tilt);
    if (flags & VH_OPE_ZOOM) number("&zoom=", op->zoom);
    // Just the low byte counts, so a value of 256 sends OFF.
    if (flags & VH_OPE_BACKLIGHT) append_ascii(out, (op->backlight & 0xFF) != 0 ? "&back_light=ON" : "&back_light=OFF");
    if (flags & VH_OPE_FOCUS_MODE) {
        static constexpr std::array<const char*, 4> kModes = {"auto", "manual", "dome", "far_fix"};
        append_ascii(out, "&focus_mode=");
        // The range test keeps the index inside the table. Mode 0 and every value outside 1 to 3,
        // such as -1 or 4, send "auto".
        append_ascii(out, op->focus_mode >= 1 && op->focus_mode <= 3 ? kModes[op->focus_mode] : "auto");
    }
    // Depends on the record's mode being manual, not on the focus mode flag, so the value can go
    // out without a focus_mode parameter.
    if ((flags & VH_OPE_FOCUS_VALUE) && op->focus_mode == 1) number("&focus_value=", op->focus_value);
}

VH_EXPORT void vh_MakeReqMsgReqOpeCamExR61(vh_Text& out, vh_Id id, const vh_OpeCamExRecord* op) {
    begin_with_id(out, "OperateCameraEx", id);
    // Added before the null test, so the pieces below carry no "&" themselves. Type 1 with value 2
    // ends the request in "&zoom=wide"; an index outside its list ends it in the bare "&".
    out += u'&';
    if (op == nullptr) return;
    const int32_t v = op->value;
    switch (op->type) {
    case 0: append_piece(out, "pan_tilt=", kPanTiltWords, v); break;
    case 1: append_piece(out, "zoom=", kZoomWords, v); break;
    case 2: append_piece(out, "focus=", kFocusMoveWords, v); break;
    case 3: append_piece(out, "mode=", kFocusModeWords, v); break;
    case 4: append_piece(out, "shutter_speed=", kShutterWords, v); break;
    case 5: append_piece(out, "white_balance=", kWhiteBalanceWords, v); break;
    case 6:
        append_ascii(out, "b=");
        append_int(out, v);
        break;
    case 8:
        // The gains come from the text field, copied unchanged; the value is not used for this
        // type.
        append_ascii(out, "rb_gain=");
        out += op->text;
        break;
    case 9:
        append_ascii(out, "brightness=");
        append_int(out, v);
        break;
    case 10: append_piece(out, "exposure=", kExposureWords, v); break;
    default: break;  // no piece: the request ends in "&"
    }
}

VH_EXPORT void vh_MakeReqMsgVideoModeR61(vh_Text& out, vh_Id id) { begin_with_id(out, "VideoMode", id); }

VH_EXPORT void vh_MakeReqMsgGetImageSizeR61(vh_Text& out, vh_Id id) {
    begin_with_id(out, "GetVideoInfo", id);
    append_ascii(out, "&item=image_width");
}

VH_EXPORT void vh_MakeReqMsgGetOneShotImageR61(vh_Text& out) { begin(out, "GetOneShot?frame_count=0"); }

// The camera parameter is unnamed and has no effect; it is there to match the export type.
VH_EXPORT void vh_MakeReqMsgGetImageStreamR61(vh_Text& out, const KXC_CameraInfo*, float rate) {
    begin(out, "GetOneShot?frame_count=0&frame_rate=");
    // A rate of 7.5 is sent as 7500, and 0 as "00" because of the two-digit minimum.
    append_rate_milli(out, rate);
}

VH_EXPORT void vh_MakeReqMsgGetSetNRLevelR61(vh_Text& out, const int32_t* level, int32_t set) {
    begin(out, "NRLevel");
    // With set at 0 the bare command goes out and the level is ignored; otherwise a null level is
    // sent as 0.
    if (set == 0) return;
    append_ascii(out, "?nr_level=");
    append_int(out, value_of(level));
}

VH_EXPORT void vh_MakeReqMsgCameraResetR61(vh_Text& out, const int32_t* camera) {
    reset_request(out, "CameraReset", camera);
}

VH_EXPORT void vh_MakeReqMsgLenzResetR61(vh_Text& out, const int32_t* camera) {
    reset_request(out, "LenzReset", camera);
}

VH_EXPORT void vh_MakeReqMsgPlatformResetR61(vh_Text& out, const int32_t* camera) {
    reset_request(out, "PlatformReset", camera);
}

VH_EXPORT void vh_MakeReqMsgGetSetNightModeR61(vh_Text& out, const KXC_CameraServerInfo* server,
                                               const int32_t* mode, int32_t set) {
    // This request goes to the server's admin path, so begin() and its prefix are not used. The
    // slashes on both sides are added here: "admin" gives "/admin/-set-?em=1&lg=".
    out.assign(u"/");
    if (server != nullptr) out += server->admin_path;
    append_ascii(out, "/-set-?em=1&lg=");
    // The language is asked for on each call, and anything but Japanese sends "English".
    append_ascii(out, platform::text::system_ui_language() == platform::text::kLanguageJapanese ? "Japanese"
                                                                                                 : "English");
    out += u'&';
    // Mode 3 alone sends 1; every other mode, and a null pointer, sends 0. Without set the request
    // ends in the "&" above.
    if (set != 0) append_ascii(out, value_of(mode) == 3 ? "pt=4&db36-0=1" : "pt=4&db36-0=0");
}

// The exports have C linkage, so their symbol names say nothing about parameters. These checks
// make a changed signature fail the build before the viewer can call it through the wrong type.
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamR61, T::ReqOpeCam);
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamExR61, T::ReqOpeCamEx);
VH_CHECK_EXPORT(vh_MakeReqMsgVideoModeR61, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageSizeR61, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetOneShotImageR61, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageStreamR61, T::GetImageStream);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetNRLevelR61, T::GetSetNRLevel);
VH_CHECK_EXPORT(vh_MakeReqMsgCameraResetR61, T::CameraReset);
VH_CHECK_EXPORT(vh_MakeReqMsgLenzResetR61, T::CameraReset);
VH_CHECK_EXPORT(vh_MakeReqMsgPlatformResetR61, T::CameraReset);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetNightModeR61, T::GetSetNightMode);
