// Halvi2008: request builders of the 2008 server class. The maker's commands
// under "/-qvhttp-01-/" with the newer claim/yield/control/info/video forms,
// and the night mode over the setting protocol.
#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text/locale.h"
#include "vh_protocol.h"
#include "vh_request_text.h"

using namespace vh_text;
namespace T = vh_halvi2008;

namespace {

// Builds request texts for one class of camera server, each into a text supplied by the caller and
// without state kept between calls. Nearly all builders start with begin or begin_with_id, which
// drop the old content and write this prefix and the command, and then append their query pieces
// in a fixed order. Optional integers arrive as pointers and go through value_of, while operation
// codes are turned into words by the tables below. The R61 night mode request is the exception
// that builds its own path.
constexpr std::string_view kPrefix = "/-qvhttp-01-/";

// Clears the text, so it has to run before anything is appended.
void begin(vh_Text& out, std::string_view command) {
    out.clear();
    append_ascii(out, kPrefix);
    append_ascii(out, command);
}

// The id is the first thing after "?", so whatever a builder adds later must start with "&". No
// key is written for the id here.
void begin_with_id(vh_Text& out, std::string_view command, vh_Id id) {
    begin(out, command);
    out += u'?';
    out += id_text(id);
}

// A null pointer and a stored 0 cannot be told apart afterwards.
int32_t value_of(const int32_t* p) { return p == nullptr ? 0 : *p; }

// "key=word" for an index inside the list; nothing otherwise.
bool append_piece(vh_Text& out, std::string_view key, std::span<const char* const> words, int32_t index) {
    // A null entry marks an index that has no word. The check comes before the key is written, so
    // a refused index leaves the text untouched and the caller can act on the false result.
    if (index < 0 || static_cast<size_t>(index) >= words.size() || words[index] == nullptr) return false;
    append_ascii(out, key);
    append_word(out, words, index);
    return true;
}

// Shares its index with kTiltWords, one index standing for one direction. Index 3 is right and up,
// 4 is right alone and 2 is up alone, so a null here means no pan piece. Changing one table
// without the other would mix up directions.
constexpr std::array<const char*, 9> kPanWords = {"stop", "left", nullptr, "right", "right",
                                                  "right", nullptr, "left", "left"};
constexpr std::array<const char*, 9> kTiltWords = {"stop", "up", "up", "up", nullptr,
                                                   "down", "down", "down", nullptr};
constexpr std::array<const char*, 3> kZoomWords = {"stop", "tele", "wide"};
constexpr std::array<const char*, 3> kFocusMoveWords = {"stop", "near", "far"};
// Indexes 0 and 2 both give "auto". This numbering is not that of the focus modes in
// vh_MakeReqMsgReqOpeCamHalvi2008, where 2 is "dome".
constexpr std::array<const char*, 5> kFocusModeWords = {"auto", "manual", "auto", "infinity", "one_shot"};
constexpr std::array<const char*, 3> kShutterWords = {"auto", "60", "100"};
constexpr std::array<const char*, 11> kWhiteBalanceWords = {
    "auto",    "lock",     "fluorescent_h", "fluorescent_l", "mercury",         "sodium",
    "halogen", "one_shot", "manual",        "fluorescent_w", "highspeed_adjust"};
constexpr std::array<const char*, 4> kExposureWords = {"auto", "flickerfree", "tv", "manual"};
constexpr std::array<const char*, 3> kPhotometryWords = {"center", "average", "spot"};

// Manual exposure text "iris/shutter/gain": at most three parts; a fourth is dropped.
void append_manual_exposure(vh_Text& out, std::u16string_view text) {
    // The keys are used in order, one for each part of the text: "4/100" gives
    // "&me.iris=4&me.shutter=100" and no gain key.
    static constexpr std::array<std::string_view, 3> kKeys = {"&me.iris=", "&me.shutter=", "&me.gain="};
    for (std::string_view key : kKeys) {
        size_t slash = text.find(u'/');
        append_ascii(out, key);
        out += text.substr(0, slash);
        // Without this return, npos + 1 would wrap to 0, nothing would be removed, and the last
        // part would be repeated under the next key.
        if (slash == std::u16string_view::npos) return;
        text.remove_prefix(slash + 1);
    }
}

// Moves a speed strictly between 2500 and 5000 to the nearer of the two, with the midpoint going
// down: 3750 becomes 2500 and 3751 becomes 5000. Values outside that gap pass unchanged.
int32_t snap_speed(int32_t speed) {
    if (speed <= 2500 || speed >= 5000) return speed;
    return speed <= 3750 ? 2500 : 5000;
}

// Codes 1 to 3 run from small to large, so code 2 is "384x288" for PAL and "320x240" otherwise.
// Any other code gives null, which the caller must test before appending.
const char* size_text(int32_t code, bool pal) {
    static constexpr std::array<const char*, 3> kNtsc = {"160x120", "320x240", "640x480"};
    static constexpr std::array<const char*, 3> kPal = {"192x144", "384x288", "768x576"};
    if (code < 1 || code > 3) return nullptr;
    return (pal ? kPal : kNtsc)[code - 1];
}

void append_language(vh_Text& out, const int32_t* language) {
    // Only 1041 selects Japanese; a null pointer reads as 0 and so gives English.
    append_ascii(out, value_of(language) == 1041 ? "&language=japanese" : "&language=english");
    append_ascii(out, "&character_set=unicode");
}

// Here the camera comes before the id. Camera 3 gives "?camera_id=3&" and then the id, while a
// number outside 1 to 4 is left out and the id follows "?" directly.
void append_camera_then_id(vh_Text& out, vh_Id id, int32_t camera) {
    out += u'?';
    if (camera >= 1 && camera <= 4) {
        append_ascii(out, "camera_id=");
        append_int(out, camera);
        out += u'&';
    }
    out += id_text(id);
}

}  // namespace

VH_EXPORT void vh_MakeReqMsgOpenCServerHalvi2008(vh_Text& out) { begin(out, "OpenCameraServer"); }

VH_EXPORT void vh_MakeReqMsgCloseCServerHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "CloseCameraServer", id);
}

VH_EXPORT void vh_MakeReqMsgGetImageHalvi2008(vh_Text& out, vh_Id id) { begin_with_id(out, "GetLiveImage", id); }

VH_EXPORT void vh_MakeReqMsgGetNoticeHalvi2008(vh_Text& out, vh_Id id, int32_t timeout) {
    begin(out, "info.cgi?");
    append_short_id(out, id);
    append_ascii(out, "&type=stream");
    // A negative timeout leaves the piece out, 0 is sent as 20, and a positive value is sent as it
    // is.
    if (timeout >= 0) {
        append_ascii(out, "&timeout=");
        append_int(out, timeout == 0 ? 20 : timeout);
    }
}

VH_EXPORT void vh_MakeReqMsgReqCamCtrlRightHalvi2008(vh_Text& out, vh_Id id) {
    begin(out, "claim.cgi?");
    append_short_id(out, id);
}

VH_EXPORT void vh_MakeReqMsgReleaseCamCtrlRightHalvi2008(vh_Text& out, vh_Id id) {
    begin(out, "yield.cgi?");
    append_short_id(out, id);
}

// Sends several settings in one request, one piece for each flag set in the record. With a null
// record the request still holds the command and the id.
VH_EXPORT void vh_MakeReqMsgReqOpeCamHalvi2008(vh_Text& out, vh_Id id, const vh_OpeCamRecord* op) {
    begin(out, "control.cgi?");
    append_short_id(out, id);
    if (op == nullptr) return;
    // Only the low eight bits select pieces; higher bits are ignored.
    const unsigned flags = op->flags & 0xFF;
    auto number = [&](std::string_view key, int32_t v) {
        append_ascii(out, key);
        append_int(out, v);
    };
    if (flags & VH_OPE_CAMERA) number("&c=", op->camera);
    if (flags & VH_OPE_PAN) number("&pan=", op->pan);
    if (flags & VH_OPE_TILT) number("&tilt=", op->tilt);
    if (flags & VH_OPE_ZOOM) number("&zoom=", op->zoom);
    if (flags & VH_OPE_BACKLIGHT) number("&ae.brightness=", op->backlight);
    if (flags & VH_OPE_FOCUS_MODE) {
        static constexpr std::array<const char*, 4> kModes = {"auto", "manual", "dome", "infinity"};
        append_ascii(out, "&focus=");
        // The range test keeps the table index valid, and a mode outside 1 to 3 is sent as "auto".
        append_ascii(out, op->focus_mode >= 1 && op->focus_mode <= 3 ? kModes[op->focus_mode] : "auto");
    }
    // The value depends on the mode stored in the record, not on whether the mode flag is set. In
    // mode 2, for instance, it is left out even when its own flag is set.
    if ((flags & VH_OPE_FOCUS_VALUE) && (op->focus_mode == 1 || op->focus_mode == -1))
        number("&focus.value=", op->focus_value);
}

// Sends one operation per request, chosen by type, with value as a table index or a plain number.
// The "&" is written up front, so the first piece of each case has none of its own.
VH_EXPORT void vh_MakeReqMsgReqOpeCamExHalvi2008(vh_Text& out, vh_Id id, const vh_OpeCamExRecord* op) {
    begin(out, "control.cgi?");
    append_short_id(out, id);
    out += u'&';
    if (op == nullptr) return;
    const int32_t v = op->value;
    switch (op->type) {
    // One value can give two pieces: 3 becomes "pan=right&tilt=up", 4 only "pan=right" and 2 only
    // "tilt=up".
    case 0: {
        bool pan = append_piece(out, "pan=", kPanWords, v);
        // The tilt word is looked up before anything is written, because the "&" may stand only
        // between two pieces.
        if (v >= 0 && v < 9 && kTiltWords[v] != nullptr) {
            if (pan) out += u'&';
            append_piece(out, "tilt=", kTiltWords, v);
        }
        break;
    }
    case 1: append_piece(out, "zoom=", kZoomWords, v); break;
    case 2: append_piece(out, "focus=", kFocusMoveWords, v); break;
    case 3: append_piece(out, "focus=", kFocusModeWords, v); break;
    case 4: append_piece(out, "shutter_speed=", kShutterWords, v); break;
    case 5: append_piece(out, "wb=", kWhiteBalanceWords, v); break;
    case 6:
        append_ascii(out, "ae.brightness=");
        append_int(out, v);
        break;
    // The text goes out as given and value is not used.
    case 8:
        append_ascii(out, "wb.value=");
        out += op->text;
        break;
    case 10:
        // The extra text counts only for indexes 2 and 3. Value 2 with "100" gives
        // "exp=tv&ae.shutter=100", and value 3 with "4/100/2" gives
        // "exp=manual&me.iris=4&me.shutter=100&me.gain=2".
        if (!append_piece(out, "exp=", kExposureWords, v) || op->text.empty()) break;
        if (v == 2) {
            append_ascii(out, "&ae.shutter=");
            out += op->text;
        } else if (v == 3) {
            append_manual_exposure(out, op->text);
        }
        break;
    case 11: append_piece(out, "ae.photometry=", kPhotometryWords, v); break;
    case 12:
        // The sign is the switch: -1 turns shading off, while 0 turns it on with parameter 0.
        if (v < 0) {
            append_ascii(out, "shade=off");
        } else {
            append_ascii(out, "shade=on&shade.param=");
            append_int(out, v);
        }
        break;
    case 13:
        append_ascii(out, "ae.shutter=");
        append_int(out, v);
        break;
    default: break;  // no piece: the request ends in "&"
    }
}

// x is sent as the pan value and y as the tilt value, neither of them limited here.
VH_EXPORT void vh_MakeReqMsgReqOpeCamOnScreenHalvi2008(vh_Text& out, vh_Id id, int32_t x, int32_t y) {
    begin_with_id(out, "OperateCameraOnScreen", id);
    append_ascii(out, "&pan=");
    append_int(out, x);
    append_ascii(out, "&tilt=");
    append_int(out, y);
}

// The id is accepted but not sent. A camera of 0 or less is left out, and the request is then the
// bare command.
VH_EXPORT void vh_MakeReqMsgGetPTZPosHalvi2008(vh_Text& out, vh_Id, int32_t camera) {
    begin(out, "GetCameraInfo");
    if (camera > 0) {
        append_ascii(out, "?camera_id=");
        append_int(out, camera);
    }
}

VH_EXPORT void vh_MakeReqMsgSelectCameraHalvi2008(vh_Text& out, vh_Id id, int32_t camera) {
    begin_with_id(out, "SelectCamera", id);
    append_ascii(out, "&camera_id=");
    append_int(out, camera);
}

VH_EXPORT void vh_MakeReqMsgGetPTZSpeedInfoHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "GetPTZSpeedInfo", id);
}

// Uses the SetPTZSpeed command with a mode but no speeds, unlike the builder below, which adds the
// values.
VH_EXPORT void vh_MakeReqMsgGetPTZDirectionSpeedHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "SetPTZSpeed", id);
    append_ascii(out, "&mode=direction");
}

// Each axis has its own hex digit in flags, so 0x11 sends pan and tilt and leaves zoom out. Any
// nonzero direction selects the direction mode, and 0 selects point mode.
VH_EXPORT void vh_MakeReqMsgSetPTZSpeedHalvi2008(vh_Text& out, vh_Id id, uint8_t direction, int32_t flags,
                                                 int32_t pan, int32_t tilt, int32_t zoom) {
    begin_with_id(out, "SetPTZSpeed", id);
    append_ascii(out, direction ? "&mode=direction" : "&mode=point");
    if (flags & 0x1) {
        append_ascii(out, "&pan=");
        append_int(out, snap_speed(pan));
    }
    if (flags & 0x10) {
        append_ascii(out, "&tilt=");
        append_int(out, snap_speed(tilt));
    }
    if (flags & 0x100) {
        append_ascii(out, "&zoom=");
        // Zoom is sent unchanged; only pan and tilt go through snap_speed.
        append_int(out, zoom);
    }
}

VH_EXPORT void vh_MakeReqMsgSetPriorityHalvi2008(vh_Text& out, vh_Id id, const int32_t* priority) {
    begin_with_id(out, "Priority", id);
    append_ascii(out, "&priority=");
    // A null priority is sent as 0 rather than left out.
    append_int(out, value_of(priority));
}

VH_EXPORT void vh_MakeReqMsgVideoModeHalvi2008(vh_Text& out, vh_Id id) { begin_with_id(out, "VideoMode", id); }

VH_EXPORT void vh_MakeReqMsgGetPanoramaListHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "GetPanoramaList", id);
}

VH_EXPORT void vh_MakeReqMsgGetPanoramaInfoHalvi2008(vh_Text& out, vh_Id id, int32_t camera) {
    begin_with_id(out, "GetPanoramaInfo", id);
    // The camera is optional here, whereas vh_MakeReqMsgGetPanoramaHalvi2008 writes whatever
    // number it gets.
    if (camera > 0) {
        append_ascii(out, "&camera_id=");
        append_int(out, camera);
    }
}

VH_EXPORT void vh_MakeReqMsgGetPanoramaHalvi2008(vh_Text& out, vh_Id id, int32_t camera) {
    begin_with_id(out, "GetPanoramaImage", id);
    append_ascii(out, "&camera_id=");
    append_int(out, camera);
}

VH_EXPORT void vh_MakeReqMsgSetReceiveImageSizeHalvi2008(vh_Text& out, vh_Id id, int32_t size_code,
                                                         const KXC_CameraInfo* camera) {
    // Code 4 stands for the size stored in the camera record. Without a record it becomes 0, which
    // has no size text.
    if (size_code == 4) size_code = camera == nullptr ? 0 : camera->image_size;
    const char* size = size_text(size_code, camera != nullptr && camera->pal != 0);
    // The size is settled before the request is begun, so an unknown code yields an empty text
    // instead of a request without a size.
    if (size == nullptr) {
        out.clear();
        return;
    }
    begin_with_id(out, "ChangeImageSize", id);
    append_ascii(out, "&image_size=");
    append_ascii(out, size);
}

// Writes one character per output: "1" or "0" for the chosen output and "-" for the others. Count
// 3, output 2 and a nonzero state give "-1-". Outputs count from 1, so a null output pointer reads
// as 0 and matches none.
VH_EXPORT void vh_MakeReqMsgSetExternalOutputStateHalvi2008(vh_Text& out, const int32_t* count,
                                                            const int32_t* output, const int32_t* state) {
    begin(out, "ExternalIO?output=");
    // The count comes from the camera: never more characters than outputs exist.
    const int32_t n = std::clamp(value_of(count), 0, 3);
    for (int32_t i = 1; i <= n; ++i)
        out += i == value_of(output) ? (value_of(state) != 0 ? u'1' : u'0') : u'-';
}

// Sets two outputs independently, in order. With the first in use and on and the second not in
// use, the text ends in "1-".
VH_EXPORT void vh_MakeReqMsgGetSetExternalOutputStatusHalvi2008(vh_Text& out, const int32_t* use1,
                                                                const int32_t* state1, const int32_t* use2,
                                                                const int32_t* state2) {
    begin(out, "ExternalIO?output=");
    auto one = [&](const int32_t* use, const int32_t* state) {
        out += value_of(use) == 0 ? u'-' : (value_of(state) != 0 ? u'1' : u'0');
    };
    one(use1, state1);
    one(use2, state2);
}

VH_EXPORT void vh_MakeReqMsgGetExternalOutputStatusHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "ExternalIOStatus", id);
}

VH_EXPORT void vh_MakeReqMsgGetSetNightModeHalvi2008(vh_Text& out, vh_Id id, const int32_t* camera,
                                                     const int32_t* mode, int32_t set) {
    begin_with_id(out, "NightMode", id);
    append_ascii(out, "&camera_id=");
    append_int(out, value_of(camera));
    // With set at 0 the mode is left out and only the camera is named; otherwise any nonzero mode
    // means ON.
    if (set != 0) append_ascii(out, value_of(mode) != 0 ? "&night_mode=ON" : "&night_mode=OFF");
}

VH_EXPORT void vh_MakeReqMsgGetCameraListHalvi2008(vh_Text& out, vh_Id id, const int32_t* language) {
    begin_with_id(out, "GetCameraList", id);
    append_language(out, language);
}

VH_EXPORT void vh_MakeReqMsgGetPresetListHalvi2008(vh_Text& out, vh_Id id, const int32_t* language) {
    begin_with_id(out, "GetPresetList", id);
    append_language(out, language);
}

VH_EXPORT void vh_MakeReqMsgGetMuxModeHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "GetVideoInfo", id);
    append_ascii(out, "&item=video_input");
}

VH_EXPORT void vh_MakeReqMsgGetImageSizeHalvi2008(vh_Text& out, vh_Id id) {
    begin_with_id(out, "GetVideoInfo", id);
    append_ascii(out, "&item=image_size");
}

VH_EXPORT void vh_MakeReqMsgGetCameraInfoHalvi2008(vh_Text& out, vh_Id id, int32_t camera) {
    begin(out, "GetCameraInfo");
    append_camera_then_id(out, id, camera);
}

// The camera comes by pointer here; null reads as 0, which is outside 1 to 4, so no camera is
// named.
VH_EXPORT void vh_MakeReqMsgGetCameraInfoExHalvi2008(vh_Text& out, vh_Id id, const int32_t* camera) {
    begin(out, "GetCameraInfoEx");
    append_camera_then_id(out, id, value_of(camera));
}

VH_EXPORT void vh_MakeReqMsgGetServerVersionHalvi2008(vh_Text& out) { begin(out, "GetSystemInfo"); }
VH_EXPORT void vh_MakeReqMsgGetCameraServerInfoHalvi2008(vh_Text& out) { begin(out, "GetCameraServerInfo"); }
// Sends the bare GetCameraInfo command, the same text as vh_MakeReqMsgGetPTZPosHalvi2008 gives
// without a camera.
VH_EXPORT void vh_MakeReqMsgAuthenticateHalvi2008(vh_Text& out) { begin(out, "GetCameraInfo"); }
VH_EXPORT void vh_MakeReqMsgGetProtocolVersionHalvi2008(vh_Text& out) { begin(out, "GetProtocolVersion"); }
VH_EXPORT void vh_MakeReqMsgGetOneShotImageHalvi2008(vh_Text& out) { begin(out, "GetOneShot?frame_count=0"); }

VH_EXPORT void vh_MakeReqMsgGetImageStreamHalvi2008(vh_Text& out, const KXC_CameraInfo* camera, float rate,
                                                    int32_t size_code) {
    begin(out, "GetOneShot?frame_count=0&frame_rate=");
    append_rate_milli(out, rate);
    // Codes 0 and 4 both defer to the camera's own size. Without a record they stay as they are
    // and end up as 320 below.
    if ((size_code == 0 || size_code == 4) && camera != nullptr) size_code = camera->image_size;
    // Only the width is sent, and the camera's PAL setting plays no part. Codes other than 1 and 3
    // give 320.
    append_ascii(out, size_code == 1 ? "&v=160" : size_code == 3 ? "&v=640" : "&v=320");
}

VH_EXPORT void vh_MakeReqMsgGetSetExposureHalvi2008(vh_Text& out, vh_Id id, const int32_t* camera,
                                                    const int32_t* iris, const int32_t* shutter,
                                                    const int32_t* gain, uint8_t set) {
    begin_with_id(out, "Exposure", id);
    append_ascii(out, "&camera_id=");
    append_int(out, value_of(camera));
    // Without set the request names only the camera and carries no exposure values.
    if (!set) return;
    // The iris decides for all three values: an iris of 0 with shutter 100 and gain 3 sends "auto"
    // three times. A null iris counts as 0 and does the same.
    const bool automatic = value_of(iris) <= 0;
    auto piece = [&](std::string_view key, const int32_t* value) {
        append_ascii(out, key);
        if (automatic)
            append_ascii(out, "auto");
        else
            append_int(out, value_of(value));
    };
    piece("&iris=", iris);
    piece("&shutter=", shutter);
    piece("&gain=", gain);
}

// Does not use begin, because the path starts with the server's own admin path instead of the
// common prefix.
VH_EXPORT void vh_MakeReqMsgGetSetNightModeR61Halvi2008(vh_Text& out, const KXC_CameraServerInfo* server,
                                                        const int32_t* mode, int32_t set) {
    out.assign(u"/");
    if (server != nullptr) out += server->admin_path;
    append_ascii(out, "/-set-?em=1&lg=");
    // The language comes from the system's user interface, not from a parameter as in the list
    // requests.
    append_ascii(out, platform::text::system_ui_language() == platform::text::kLanguageJapanese ? "japanese"
                                                                                                 : "english");
    out += u'&';
    // Only mode 3 sends the value 1, unlike the NightMode command, where any nonzero mode is ON.
    // With set at 0 nothing follows and the request ends in "&".
    if (set != 0) append_ascii(out, value_of(mode) == 3 ? "pt=4&db36-0=1" : "pt=4&db36-0=0");
}

// Each piece ends with its own "&", so pieces can be left out in any combination. A request with
// at least one piece ends in "&", and one with none ends in "?".
VH_EXPORT void vh_MakeReqMsgInfoHalvi2008(vh_Text& out, vh_Id connection, vh_Id item, vh_Id type,
                                          int32_t timeout) {
    begin(out, "info.cgi?");
    auto piece = [&](std::string_view key, vh_Id text) {
        // An empty text drops its key as well, so no "item=" without a value is sent.
        if (id_text(text).empty()) return;
        append_ascii(out, key);
        out += id_text(text);
        out += u'&';
    };
    piece("s=", connection);
    piece("item=", item);
    piece("type=", type);
    // Only 0 leaves the timeout out. A negative value is sent as it is, unlike in
    // vh_MakeReqMsgGetNoticeHalvi2008.
    if (timeout != 0) {
        append_ascii(out, "timeout=");
        append_int(out, timeout);
        out += u'&';
    }
}

VH_EXPORT void vh_MakeReqMsgGetMP4StreamHalvi2008(vh_Text& out) { begin(out, "video.cgi?v=mp4"); }

// Pairs the exports with their types in vh_halvi2008, in the order of their definitions above.
// Builders with the same parameters can share a type, as those taking only the text and an id
// share WithId, so a changed parameter list has to be matched here too.
VH_CHECK_EXPORT(vh_MakeReqMsgOpenCServerHalvi2008, T::OpenCServer);
VH_CHECK_EXPORT(vh_MakeReqMsgCloseCServerHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetNoticeHalvi2008, T::GetNotice);
VH_CHECK_EXPORT(vh_MakeReqMsgReqCamCtrlRightHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgReleaseCamCtrlRightHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamHalvi2008, T::ReqOpeCam);
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamExHalvi2008, T::ReqOpeCamEx);
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamOnScreenHalvi2008, T::ReqOpeCamOnScreen);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPTZPosHalvi2008, T::WithIdCamera);
VH_CHECK_EXPORT(vh_MakeReqMsgSelectCameraHalvi2008, T::WithIdCamera);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPTZSpeedInfoHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPTZDirectionSpeedHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgSetPTZSpeedHalvi2008, T::SetPTZSpeed);
VH_CHECK_EXPORT(vh_MakeReqMsgSetPriorityHalvi2008, T::SetPriority);
VH_CHECK_EXPORT(vh_MakeReqMsgVideoModeHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPanoramaListHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPanoramaInfoHalvi2008, T::WithIdCamera);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPanoramaHalvi2008, T::WithIdCamera);
VH_CHECK_EXPORT(vh_MakeReqMsgSetReceiveImageSizeHalvi2008, T::SetReceiveImageSize);
VH_CHECK_EXPORT(vh_MakeReqMsgSetExternalOutputStateHalvi2008, T::SetExternalOutputState);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetExternalOutputStatusHalvi2008, T::GetSetExternalOutputStatus);
VH_CHECK_EXPORT(vh_MakeReqMsgGetExternalOutputStatusHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetNightModeHalvi2008, T::GetSetNightMode);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraListHalvi2008, T::WithIdLanguage);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPresetListHalvi2008, T::WithIdLanguage);
VH_CHECK_EXPORT(vh_MakeReqMsgGetMuxModeHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageSizeHalvi2008, T::WithId);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraInfoHalvi2008, T::WithIdCamera);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraInfoExHalvi2008, T::WithIdCameraPtr);
VH_CHECK_EXPORT(vh_MakeReqMsgGetServerVersionHalvi2008, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraServerInfoHalvi2008, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgAuthenticateHalvi2008, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetProtocolVersionHalvi2008, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetOneShotImageHalvi2008, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageStreamHalvi2008, T::GetImageStream);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetExposureHalvi2008, T::GetSetExposure);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSetNightModeR61Halvi2008, T::GetSetNightModeR61);
VH_CHECK_EXPORT(vh_MakeReqMsgInfoHalvi2008, T::Info);
VH_CHECK_EXPORT(vh_MakeReqMsgGetMP4StreamHalvi2008, T::NoArgs);
