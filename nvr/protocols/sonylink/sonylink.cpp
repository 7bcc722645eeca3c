// SonyLink: requests of the Sony SNC CGI interface, the made-up connection id,
// the cameras' fixed movement ranges and the absolute position reply reader.
#include <array>
#include <string_view>

#include "vh_connection_id.h"
#include "vh_protocol.h"
#include "vh_request_text.h"

using namespace vh_text;
namespace T = vh_sony;

namespace {

// Assigns instead of appending, so a second call on the same text replaces the first request
// whole. The preset case of vh_MakeReqMsgReqOpeCamEx relies on this.
void command(vh_Text& out, std::string_view rest) {
    out.assign(u"/command");
    append_ascii(out, rest);
}

constexpr std::array<const char*, 9> kMoveWords = {"stop",       "up-left", "up",        "up-right", "right",
                                                   "down-right", "down",    "down-left", "left"};
constexpr std::array<const char*, 3> kZoomWords = {"stop", "tele", "wide"};

// A 16-bit field as four upper-case hex digits (two's complement).
void append_hex16(vh_Text& out, int32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Keeps the low 16 bits, so a negative number becomes its two's complement: -562 is 0xFDCE and
    // is sent as "FDCE". Values beyond 16 bits lose their upper part.
    const auto bits = static_cast<uint16_t>(static_cast<uint32_t>(value));
    // Takes the highest digit first and always writes four, so 337 becomes "0151".
    for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(kDigits[(bits >> shift) & 0xF]);
}

// Up to four hex digits, stopping at the first other character; sign-extended from 16 bits.
int32_t read_hex16(std::u16string_view text) {
    uint32_t value = 0;
    // The limit of four digits keeps the value within 16 bits for the cast at the end. Text that
    // is empty or starts with another character gives 0.
    for (size_t i = 0; i < text.size() && i < 4; ++i) {
        const char16_t c = text[i];
        uint32_t digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    // Narrowing to 16 bits and then to a signed type brings the sign back: "FDCE" is 64974 and
    // returns -562, the reverse of append_hex16.
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// For exports that have no request to send here. The text is still cleared, so the caller does not
// find an earlier request in it.
void empty(vh_Text& out) { out.clear(); }
// One inquiry serves the camera info, position and speed exports, so a change here alters all
// three.
void camera_inquiry(vh_Text& out) { command(out, "/inquiry.cgi?inq=ptzf"); }
void system_inquiry(vh_Text& out) { command(out, "/inquiry.cgi?inq=system"); }
void still(vh_Text& out) { out.assign(u"/oneshotimage"); }

}  // namespace

// Type 0 with value 2 and text "10" gives "Move=up,10". A null record, an unlisted type or an
// index outside the word list leaves "Move=" with nothing after it.
VH_EXPORT void vh_MakeReqMsgReqOpeCamEx(vh_Text& out, const vh_OpeCamExRecord* op) {
    command(out, "/ptzf.cgi?Move=");
    if (op == nullptr) return;
    switch (op->type) {
    case 0:
    case 1:
        // The two lists differ in length and so in type; converting both to a span gives the
        // conditional one common type. The comma and speed follow only when a word was written.
        if (append_word(out, op->type == 0 ? std::span<const char* const>(kMoveWords) : std::span<const char* const>(kZoomWords), op->value)) {
            out += u',';
            out += op->text;
        }
        break;
    case 7:
        // Replaces the Move request begun above. Number 1 and value 3 give "PresetCall=1,3".
        command(out, "/presetposition.cgi?PresetCall=");
        append_int(out, op->number);
        out += u',';
        append_int(out, op->value);
        break;
    default: break;
    }
}

// Fills in fixed values without asking the camera. Fields not set here keep what the caller's
// record held.
VH_EXPORT void VH_GetCameraInfo(KXC_CameraInfo* camera) {
    if (camera == nullptr) return;
    camera->camera_id = 1;
    camera->present = 1;
    // The values are matched to KXC_Range6 by position, so reordering that struct's members would
    // change their meaning without a compile error. Ends and limits get the same range.
    const KXC_Range6 range{-562, 562, 337, -225, 0, 1031};
    camera->ends = range;
    camera->limits = range;
}

// The id looks like "SONY14:05:09"; two ids made within the same second are equal.
VH_EXPORT void VH_SetConnectionID(vh_Text& id) { make_time_connection_id(id, "SONY"); }

VH_EXPORT void vh_MakeReqMsgCloseCServer(vh_Text& out) { empty(out); }
VH_EXPORT void vh_MakeReqMsgGetAlarmData(vh_Text& out) { command(out, "/inquiry.cgi?inq=alarmdata"); }
VH_EXPORT void vh_MakeReqMsgGetCameraInfo(vh_Text& out) { camera_inquiry(out); }
VH_EXPORT void vh_MakeReqMsgGetCameraList(vh_Text& out) { empty(out); }
VH_EXPORT void vh_MakeReqMsgGetImage(vh_Text& out) { still(out); }

VH_EXPORT void vh_MakeReqMsgGetImageStream(vh_Text& out, int32_t interval) {
    out.assign(u"/mjpeg?interval=");
    append_int(out, interval);
}

VH_EXPORT void vh_MakeReqMsgGetMuxImage(vh_Text& out) { still(out); }
VH_EXPORT void vh_MakeReqMsgGetNotice(vh_Text& out) { system_inquiry(out); }
VH_EXPORT void vh_MakeReqMsgGetPTZPos(vh_Text& out) { camera_inquiry(out); }
VH_EXPORT void vh_MakeReqMsgGetPTZSpeedInfo(vh_Text& out) { camera_inquiry(out); }
VH_EXPORT void vh_MakeReqMsgGetPresetList(vh_Text& out) { command(out, "/inquiry.cgi?inq=presetposition"); }
VH_EXPORT void vh_MakeReqMsgGetSNCImageCodec(vh_Text& out) { command(out, "/inquiry.cgi?inq=camera"); }
VH_EXPORT void vh_MakeReqMsgGetServerVersion(vh_Text& out) { system_inquiry(out); }
VH_EXPORT void vh_MakeReqMsgOpenCServer(vh_Text& out) { empty(out); }
VH_EXPORT void vh_MakeReqMsgReleaseCamCtrlRight(vh_Text& out) { command(out, "/system.cgi?CamCtrlRight=off"); }
VH_EXPORT void vh_MakeReqMsgReqCamCtrlRight(vh_Text& out) { command(out, "/system.cgi?CamCtrlRight=on"); }

// The place of a field tells which axis it is, so each comma is written even when its field is
// not. Pan -562 and zoom 1031 without tilt give "FDCE,,0407,". The camera, backlight and focus
// flags have no effect here.
VH_EXPORT void vh_MakeReqMsgReqOpeCam(vh_Text& out, const vh_OpeCamRecord* op) {
    command(out, "/ptzf.cgi?AbsolutePTZF=");
    // A null record reads as no flags, which also keeps the lines below from touching it; the
    // result is then ",,,".
    const unsigned flags = op == nullptr ? 0 : op->flags & 0xFF;
    if (flags & VH_OPE_PAN) append_hex16(out, op->pan);
    out += u',';
    if (flags & VH_OPE_TILT) append_hex16(out, op->tilt);
    out += u',';
    if (flags & VH_OPE_ZOOM) append_hex16(out, op->zoom);
    out += u',';
}

VH_EXPORT void vh_MakeReqMsgSetJpFrameRate(vh_Text& out, int32_t rate) {
    command(out, "/camera.cgi?JpFrameRate=");
    // Must stay in ascending order, because the first step not below the rate is taken: 7 becomes
    // 8, 0 becomes 5, and anything above 20 keeps the preset 25.
    static constexpr std::array<int32_t, 6> kSteps = {5, 6, 8, 10, 15, 20};
    int32_t step = 25;
    for (int32_t s : kSteps) {
        if (rate <= s) {
            step = s;
            break;
        }
    }
    append_int(out, step);
}

VH_EXPORT void vh_MakeReqMsgSetPTZSpeed(vh_Text& out, int32_t flags, int32_t pan, int32_t tilt, int32_t) {
    // The two commas leave the pan and tilt places empty, so the request carries just a speed.
    command(out, "/ptzf.cgi?AbsolutePanTilt=,,");
    int32_t speed = 0;
    // Pan wins when both flags are set. The division drops the remainder: pan 0 to 1284 gives
    // speed 1 and 1285 gives 2, while tilt moves up a step every 964. With neither flag the speed
    // sent is 0.
    if (flags & 0x1)
        speed = pan / 1285 + 1;
    else if (flags & 0x10)
        speed = tilt / 964 + 1;
    append_int(out, speed);
}

VH_EXPORT void vh_MakeReqMsgSetPriority(vh_Text& out, int32_t priority) {
    // Just the sign matters: 0 and below send "off", 1 and above send "on".
    command(out, priority <= 0 ? "/system.cgi?CgiAuthen=off" : "/system.cgi?CgiAuthen=on");
}

VH_EXPORT void vh_MakeReqMsgSetSNCImageCodec(vh_Text& out, int32_t codec) {
    command(out, "/camera.cgi?ImageCodec=");
    // Any codec other than 0 or 1 leaves the parameter without a value.
    if (codec == 0) append_ascii(out, "jpeg");
    if (codec == 1) append_ascii(out, "mpeg4");
}

// Reads "AbsolutePTZF=<pan>,<tilt>,<zoom>,". A line without the key (the reply's
// other lines) changes nothing, nor does a field the line does not reach.
VH_EXPORT void vh_ReadPTZPos(vh_Text line, int32_t* pan, int32_t* tilt, int32_t* zoom) {
    static constexpr std::u16string_view kKey = u"AbsolutePTZF=";
    const size_t at = line.find(kKey);
    if (at == vh_Text::npos) return;
    // A view into the by-value line, which lives until the function returns, so stepping through
    // the fields copies nothing.
    std::u16string_view rest = std::u16string_view(line).substr(at + kKey.size());
    // The targets stand in the order of the reply's fields: "FDCE,0151,0407," stores -562, 337 and
    // 1031.
    for (int32_t* target : {pan, tilt, zoom}) {
        const size_t comma = rest.find(u',');
        // A null target is skipped, but its field is still stepped over so the next one lines up.
        // An empty field stores 0. Without a further comma the rest of the line is taken, so a
        // last field needs no closing comma.
        if (target != nullptr) *target = read_hex16(rest.substr(0, comma));
        if (comma == std::u16string_view::npos) return;
        rest.remove_prefix(comma + 1);
    }
}

// These types take no connection id, unlike most of the R61 ones, so the same request name can
// have a different signature in each plug-in.
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCamEx, T::ReqOpeCamEx);
VH_CHECK_EXPORT(VH_GetCameraInfo, T::GetCameraInfo);
VH_CHECK_EXPORT(VH_SetConnectionID, T::SetConnectionID);
VH_CHECK_EXPORT(vh_MakeReqMsgCloseCServer, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetAlarmData, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraInfo, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraList, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImage, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageStream, T::WithInt);
VH_CHECK_EXPORT(vh_MakeReqMsgGetMuxImage, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetNotice, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPTZPos, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPTZSpeedInfo, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetPresetList, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetSNCImageCodec, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetServerVersion, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgOpenCServer, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgReleaseCamCtrlRight, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgReqCamCtrlRight, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgReqOpeCam, T::ReqOpeCam);
VH_CHECK_EXPORT(vh_MakeReqMsgSetJpFrameRate, T::WithInt);
VH_CHECK_EXPORT(vh_MakeReqMsgSetPTZSpeed, T::SetPTZSpeed);
VH_CHECK_EXPORT(vh_MakeReqMsgSetPriority, T::WithInt);
VH_CHECK_EXPORT(vh_MakeReqMsgSetSNCImageCodec, T::WithInt);
VH_CHECK_EXPORT(vh_ReadPTZPos, T::ReadPTZPos);
