// Camera lists in both languages and forms, camera information and its
// extended form, the selected camera and the camera selection.
//
// Camera lists come in UTF-16 and 2008 forms; Sony's camera information is the export's
// capabilities plus the position the camera reports. GetSetNightMode is the night-mode operation
// without its state output.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

using kxc_text::narrow;
using kxc_text::iequals;

namespace {

// A whole non-negative decimal number, held to 32 bits; nothing otherwise.
std::optional<int32_t> whole_number(std::u16string_view s) {
    // An empty value counts as unreadable, not as zero, so a bare "number_of_cameras=" fails the
    // list instead of reporting no cameras.
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // Clamping at each digit keeps the 64-bit sum from overflowing however long the text is:
        // "99999999999" ends as 2147483647.
        v = std::min<int64_t>(v * 10 + (c - u'0'), INT32_MAX);
    }
    return int32_t(v);
}

// "Camera %d" of the string resource (its built-in text when none is installed).
std::u16string camera_name(uint32_t id, int32_t number) {
    std::u16string text = platform::ui::ui_services().load_string(id);
    // A resource that loads as empty falls back to this text, so a class 8 camera still gets a
    // name.
    if (text.empty()) text = u"Camera %d";
    const std::u16string n = kxc_text::ascii(std::to_string(number));
    const size_t at = text.find(u"%d");
    // Only the first "%d" is replaced, so number 3 turns "Camera %d" into "Camera 3". A resource
    // text without the mark is used as it stands, the same for every number.
    if (at != std::u16string::npos) text.replace(at, 2, n);
    return text;
}

// The keys of a camera-information reply that must all be seen, in table order.
constexpr std::u16string_view kInfoKeys[] = {
    u"camera_type=",         u"camera_status=",      u"back_light=",         u"camera_id=",
    u"pan_current_value=",   u"tilt_current_value=", u"zoom_current_value=", u"pan_left_end=",
    u"pan_right_end=",       u"tilt_up_end=",        u"tilt_down_end=",      u"zoom_tele_end=",
    u"zoom_wide_end=",       u"pan_left_limit=",     u"pan_right_limit=",    u"tilt_up_limit=",
    u"tilt_down_limit=",     u"zoom_tele_limit=",    u"zoom_wide_limit=",    u"view_left_boundary=",
    u"view_right_boundary=", u"view_up_boundary=",   u"view_down_boundary=",
};
// Index of "back_light=" in kInfoKeys. It must follow that entry if the table is reordered,
// because read_cameras_info sets this bit by name and forgives its absence for some models.
constexpr size_t kBackLightKey = 2;
// One bit for each key; the 23 entries give 0x7FFFFF. The mask is 32 bits wide, so the table has
// to stay below 32 entries.
constexpr uint32_t kAllKeys = (1u << std::size(kInfoKeys)) - 1;

// Ties the table index of a key to the field it fills, so the case numbers and the order of
// kInfoKeys have to change together. Indexes 0 to 2 hold a text and two on/off values that the
// reader parses itself; they give null here, and the reader's loop starts at 3 so that it never
// dereferences that.
int32_t* numeric_field(KXC_CameraInfo& c, size_t key) {
    switch (key) {
        case 3: return &c.camera_id;
        case 4: return &c.pan;
        case 5: return &c.tilt;
        case 6: return &c.zoom;
        case 7: return &c.ends.pan_left;
        case 8: return &c.ends.pan_right;
        case 9: return &c.ends.tilt_up;
        case 10: return &c.ends.tilt_down;
        case 11: return &c.ends.zoom_tele;
        case 12: return &c.ends.zoom_wide;
        case 13: return &c.limits.pan_left;
        case 14: return &c.limits.pan_right;
        case 15: return &c.limits.tilt_up;
        case 16: return &c.limits.tilt_down;
        case 17: return &c.limits.zoom_tele;
        case 18: return &c.limits.zoom_wide;
        case 19: return &c.view_left;
        case 20: return &c.view_right;
        case 21: return &c.view_up;
        case 22: return &c.view_down;
        default: return nullptr;
    }
}

// An unknown word gives nothing rather than a default, and the caller then keeps the focus mode it
// already had.
std::optional<int32_t> focus_mode_of(std::u16string_view v) {
    static constexpr std::pair<std::u16string_view, int32_t> kModes[] = {
        {u"auto", 0}, {u"manual", 1}, {u"dome", 2}, {u"far_fix", 3}, {u"one_shot", 4}};
    for (const auto& [name, mode] : kModes)
        if (iequals(v, name)) return mode;
    return std::nullopt;
}

// The two reply forms number the fluorescent settings crosswise: "fluorescent_l" is 3 in the 2008
// form and 2 in the older one, "fluorescent_h" the reverse. "fluorescent_w" is known to the 2008
// form alone, as 9. The other words mean the same in both.
std::optional<int32_t> white_balance_of(std::u16string_view v, bool form2008) {
    static constexpr std::pair<std::u16string_view, int32_t> kCommon[] = {
        {u"auto", 0},    {u"lock", 1},     {u"mercury", 4},  {u"sodium", 5},
        {u"halogen", 6}, {u"one_shot", 7}, {u"manual", 8},   {u"highspeed_adjust", 10}};
    for (const auto& [name, wb] : kCommon)
        if (iequals(v, name)) return wb;
    if (iequals(v, u"fluorescent_l")) return form2008 ? 3 : 2;
    if (iequals(v, u"fluorescent_h")) return form2008 ? 2 : 3;
    if (form2008 && iequals(v, u"fluorescent_w")) return 9;
    return std::nullopt;
}

}  // namespace

// Takes a request up to the point where its status can be read; judging the status is left to the
// caller. A failed step leaves by exception without closing the request, so each caller needs a
// vh_CloseRequest after its handlers, and the caller holds the exchange lock throughout.
void kxc_HttpCommand::exchange_step(KXC_CameraServerInfo& server, int32_t server_class, const std::u16string& url,
                                    const char* open_failure, const char* header_failure,
                                    const char* send_failure) {
    if (!vh_OpenRequest(&server, url)) throw kxc_UserException{open_failure};
    add_exchange_headers(server_class, header_failure);
    if (!vh_SendRequest()) throw kxc_UserException{send_failure};
}

// ---- camera lists ---------------------------------------------------------------------

int32_t kxc_HttpCommand::read_camera_list(kxc_CameraNameMap& names, bool utf16, const char* function) {
    // The answer is the announced number of cameras held to 4, or -1 for a closed request or a
    // reply that does not fit the expected form. VH_GetCameraList takes -1 from the UTF-16 reading
    // as the sign to try the other form.
    if (!request_) {
        vh_LogError("kxc_HttpCommand", function, nullptr, "m_pHttpFile is closed.", "");
        return -1;
    }
    names.clear();
    std::u16string line;
    // The two forms differ here only in how a line is fetched and how a name is decoded; the
    // grammar below is shared.
    auto next = [&] { return utf16 ? vh_ReadLineUnicode(line) : vh_ReadTextLine(line); };
    for (;;) {
        if (!next()) return -1;  // the reply ended before its count
        std::u16string value;
        // A reply that names utf-8 as its character set cannot be read on as UTF-16. Giving up at
        // once lets VH_GetCameraList ask again and use the text reader.
        if (utf16 && vh_MatchKey(line, u"character_set=", value) && iequals(value, u"utf-8")) return -1;
        if (!vh_MatchKey(line, u"number_of_cameras=", value)) continue;
        const std::optional<int32_t> announced = whole_number(value);
        if (!announced) return -1;
        // There are records for four cameras only. A reply announcing 9 has its first 4 lines
        // read, and the rest stays unread until the request is closed.
        const int32_t n = std::min(*announced, 4);
        for (int32_t k = 0; k < n; ++k) {
            // The camera lines must follow the count directly. One missing or foreign line fails
            // the whole list, even when earlier names are already in the map.
            if (!next() || !line.starts_with(u"camera_")) return -1;
            const std::u16string_view rest = std::u16string_view(line).substr(7);
            // The search starts at index 1 so that at least one character stands before the '='. A
            // rest shorter than two characters cannot hold both and is refused.
            const size_t eq = rest.size() < 2 ? std::u16string_view::npos : rest.find(u'=', 1);
            if (eq == std::u16string_view::npos) return -1;
            // Camera numbers are sent with 128 added. For "camera_129=Gate" the rest is
            // "129=Gate", the '=' is at 3, the number becomes 1 and the name "Gate".
            const int32_t number = kxc_text::atoi(rest) - 128;
            if (number <= 0) continue;  // skipped, but one of the announced lines
            const std::u16string_view name = rest.substr(eq + 1);
            // emplace leaves an existing entry alone, which is what makes the first name of a
            // repeated number win. In the 2008 form the characters of the line still stand for
            // UTF-8 bytes and are decoded only here.
            names.emplace(number, utf16 ? std::u16string(name) : kxc_text::from_utf8_bytes(name));
        }
        // This is the count of lines read, not of names stored: skipped and repeated numbers are
        // included, so the map may hold fewer entries.
        return n;
    }
}

int32_t kxc_HttpCommand::vh_ReadCameraList(kxc_CameraNameMap& names) {
    return read_camera_list(names, true, "vh_ReadCameraList");
}

int32_t kxc_HttpCommand::vh_ReadHalvi2008CameraList(kxc_CameraNameMap& names) {
    return read_camera_list(names, false, "vh_ReadHalvi2008CameraList");
}

// Answers 1 with the names and count filled in, or 0 after logging. Classes 6, 7 and 8 are settled
// without asking for a list; class 5 is read in the 2008 form; the others are tried as UTF-16
// first and then, if need be, once more in the 2008 form.
int32_t kxc_HttpCommand::VH_GetCameraList(KXC_CameraServerInfo* server, kxc_CameraNameMap& names,
                                          int32_t language, int32_t& count) {
    // A missing connection or a request still open gives 0 at once, with names and count
    // untouched.
    if (!connection_ || has_request()) return 0;
    std::lock_guard exchange(exchange_lock_);
    // Without a server the class is taken as 1. That also keeps the null pointer away from the
    // branch for classes 6 and 7, which reads the server's host.
    const int32_t cls = server != nullptr ? GetServerClass(*server) : 1;
    // These classes have a single camera, which is listed under the server's host name. The inner
    // block ends the server lock before the request is closed.
    if (cls == 6 || cls == 7) {
        {
            std::scoped_lock lock(server->lock);
            names[1] = server->host;
        }
        count = 1;
        vh_CloseRequest();
        return 1;
    }
    if (cls == 8) {
        // For this class count is an input: the caller says how many cameras there are, and the
        // names are made up from the string resources. With count 6 only cameras 1 to 4 are named,
        // while count itself stays 6.
        for (int32_t n = 1; n <= count && n <= 4; ++n)
            names[n] = camera_name(language == 1041 ? kxc_kIdsCameraNumberJa : kxc_kIdsCameraNumber, n);
        vh_CloseRequest();
        return 1;
    }
    std::u16string message;
    // Kept as one step because it may run twice. It builds the URL anew each time and leaves an
    // accepted request open for a reader; every failure leaves by exception to the handlers below.
    auto ask = [&] {
        const std::u16string url = builder_.MakeReqMsgGetCameraList(build_context(cls), language);
        if (!vh_OpenRequest(server, url)) throw kxc_UserException{"Error in vh_OpenRequest"};
        add_exchange_headers(cls, "VH_GetCameraList: Add request headers Error");
        if (!vh_SendRequest()) throw kxc_UserException{narrow(message) + ": Send Request Error"};
        if (!vh_IsStatusOK(message)) throw kxc_UserException{message.empty() ? "Error reading status" : narrow(message)};
    };
    try {
        ask();
        if (cls == 5) {
            count = vh_ReadHalvi2008CameraList(names);
        } else {
            count = vh_ReadCameraList(names);
            // The channel holds one open request at a time, so this one has to be closed before
            // the list can be asked for again.
            vh_CloseRequest();
            // Any -1 leads here, so a UTF-16 reply that broke off or was malformed costs a second
            // request as well.
            if (count == -1) {
                // The server answered in the 2008 form: ask again and read it so.
                ask();
                count = vh_ReadHalvi2008CameraList(names);
            }
        }
        vh_CloseRequest();
        return 1;
    } catch (const kxc_UserException& e) {
        log_warn("kxc_HttpCommand::VH_GetCameraList() has failed with %s - %s\n", e.message.c_str(), "");
    } catch (const kxc_InternetException& e) {
        log_warn("kxc_HttpCommand::VH_GetCameraList() has failed with %s - %s\n", narrow(message).c_str(),
                 e.text.c_str());
    }
    // Both handlers continue here, so a failed exchange does not leave its request open and block
    // the next one.
    vh_CloseRequest();
    return 0;
}

// ---- camera information ------------------------------------------------------------------

int32_t kxc_HttpCommand::read_cameras_info(KXC_CameraInfo& info, bool form2008, const char* function) {
    // Collects the reply in a scratch record, marking each table key with a bit, and returns 1 at
    // the first line that makes the set complete; later lines are not read. If the body ends
    // earlier the answer is 0 and `info` is unchanged. Keys may come in any order.
    if (!request_) {
        vh_LogError("kxc_HttpCommand", function, nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    std::u16string model;
    {
        // The model comes from the object's own copy of the session record, not from the caller's
        // server, so that copy must already hold the model when a reply is read.
        std::scoped_lock lock(server_.lock);
        model = server_.server_model;
    }
    const bool r3_group = IsKxR3OrLaterModel(model);
    // The R3 group has to report its white balance, with one exception: an R61 model answering in
    // the older form.
    const bool wb_required = r3_group && (form2008 || !IsR61Model(model));
    // These models may leave out "back_light=" in the 2008 form, but must then still report white
    // balance.
    const bool group2008 = form2008 && IsTq004OrLaterModel(model);

    KXC_CameraInfo scratch;
    KXC_ResetCameraInfo(scratch);
    // Stays -1 when the reply names no white balance, or one that white_balance_of does not know.
    scratch.white_balance = -1;
    uint32_t seen = 0;
    bool focus = false, wb = false;
    std::u16string line, value;
    while (vh_ReadLine(line)) {
        if (vh_MatchKey(line, u"camera_type=", value)) {
            scratch.head_model = value;
            seen |= 1u << 0;
        } else if (vh_MatchKey(line, u"camera_status=", value)) {
            scratch.enabled = iequals(value, u"enabled") ? 1 : 0;
            seen |= 1u << 1;
        } else if (vh_MatchKey(line, u"back_light=", value)) {
            scratch.backlight = iequals(value, u"ON") ? 1 : 0;
            seen |= 1u << kBackLightKey;
        } else if (vh_MatchKey(line, u"focus_mode=", value)) {
            if (const auto mode = focus_mode_of(value)) scratch.focus_mode = *mode;
            // In the R3 group manual focus (mode 1) is not complete by itself: the "focus_value="
            // line has to arrive too. Every other mode settles focus at once.
            if (!(r3_group && scratch.focus_mode == 1)) focus = true;
        } else if (vh_MatchKey(line, u"focus_value=", value)) {
            // Only the arrival of the line counts here; the number is not taken over into the
            // record.
            focus = true;
        } else if (vh_MatchKey(line, u"white_balance=", value)) {
            if (const auto w = white_balance_of(value, form2008)) scratch.white_balance = *w;
            // Manual white balance waits for the "rb_gain=" line in the same way; any other value
            // settles it, even an unknown word.
            if (!iequals(value, u"manual")) wb = true;
        } else if (vh_MatchKey(line, u"rb_gain=", value)) {
            const std::string text = narrow(value);
            int red = 0, blue = 0;
            // "120-85" gives red 120 and blue 85, and a lone "120" gives blue 0. A text without a
            // leading number leaves both gains alone, yet still settles the white balance below.
            if (std::sscanf(text.c_str(), "%d-%d", &red, &blue) >= 1) {
                scratch.red_gain = red;
                scratch.blue_gain = blue;
            }
            wb = true;
        } else {
            // Starts at 3 because the first three keys are handled above and have no numeric
            // field.
            for (size_t k = 3; k < std::size(kInfoKeys); ++k) {
                if (!vh_MatchKey(line, kInfoKeys[k], value)) continue;
                *numeric_field(scratch, k) = kxc_text::atoi(std::u16string_view(value));
                seen |= 1u << k;
                break;
            }
        }
        // Tested after every line. For the 2008 group the back-light bit is added before
        // comparing: with only that key absent, 0x7FFFFB becomes 0x7FFFFF and the reply is
        // complete, the back light keeping its reset value.
        const bool complete =
            (seen == kAllKeys && focus && (!wb_required || wb)) ||
            (group2008 && (seen | (1u << kBackLightKey)) == kAllKeys && focus && wb);
        if (!complete) continue;
        // A direction is restricted when its limit differs from the mechanical end. With tilt_up
        // end 90 and limit 60, KXC_LIMIT_UP is set; equal values set nothing, and an empty mask
        // means an unrestricted camera.
        uint16_t mask = 0;
        if (scratch.limits.tilt_up != scratch.ends.tilt_up) mask |= KXC_LIMIT_UP;
        if (scratch.limits.tilt_down != scratch.ends.tilt_down) mask |= KXC_LIMIT_DOWN;
        if (scratch.limits.pan_left != scratch.ends.pan_left) mask |= KXC_LIMIT_LEFT;
        if (scratch.limits.pan_right != scratch.ends.pan_right) mask |= KXC_LIMIT_RIGHT;
        if (scratch.limits.zoom_tele != scratch.ends.zoom_tele) mask |= KXC_LIMIT_ZOOM_TELE;
        if (scratch.limits.zoom_wide != scratch.ends.zoom_wide) mask |= KXC_LIMIT_ZOOM_WIDE;
        scratch.restricted_mask = mask;
        scratch.restricted = mask != 0 ? 1 : 0;
        // Whether the camera's kind is known follows from its head model alone.
        scratch.type_known = !scratch.head_model.empty() && !iequals(scratch.head_model, u"(unknown)") ? 1 : 0;
        KXC_CopyCameraValues(scratch, info);
        return 1;
    }
    return 0;
}

int32_t kxc_HttpCommand::vh_ReadCamerasInfo(KXC_CameraInfo& info) {
    return read_cameras_info(info, false, "vh_ReadCamerasInfo");
}

// The 2008 form changes the numbers of the fluorescent settings, asks R61 models for white
// balance, and lets some models omit the back light.
int32_t kxc_HttpCommand::vh_ReadHalvi2008CamerasInfo(KXC_CameraInfo& info) {
    return read_cameras_info(info, true, "vh_ReadHalvi2008CamerasInfo");
}

// Classes 6 to 8 are answered from the capability table; the others by one exchange with the
// camera. Camera 0 asks for whichever camera is selected and accepts any number in the reply. When
// the exchange fails the answer is 0 and `info` is as it was.
int32_t kxc_HttpCommand::VH_GetCameraInfo(KXC_CameraServerInfo& server, int32_t camera, KXC_CameraInfo& info,
                                          bool keep_present) {
    const int32_t cls = GetServerClass(server);
    if (cls == 6 || cls == 7 || cls == 8) {
        // The table is laid over a copy of the caller's record, so whatever it does not supply
        // keeps the caller's value.
        KXC_CameraInfo caps = info;
        (void)builder_.GetCameraInfoRecord(cls, caps);
        if (cls != 8) {
            // The capability export knows no position: the camera is asked for it.
            int32_t position_camera = 1;
            (void)GetCameraPTZPositions(server, position_camera, caps.pan, caps.tilt, caps.zoom, caps.backlight);
        }
        KXC_CopyServerInfo(server, server_);
        std::scoped_lock lock(server.lock);
        info = caps;
        // `keep_present` has no part in this branch: a camera taken from the table is marked
        // present in either case.
        info.present = 1;
        if (cls == 8) {
            // Class 8 has no reply to take a number from, so the one asked for is used, and 0
            // becomes camera 1.
            info.camera_id = camera == 0 ? 1 : camera;
            info.head_model = u"(none)";
            info.enabled = 1;
        } else {
            info.camera_id = 1;
            info.head_model = server.server_model;
        }
        return 1;
    }
    // The lock is recursive, which VH_SelectCamera relies on: it calls this method while already
    // holding it.
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgGetCameraInfo(build_context(cls), camera),
                      "GetCameraInfo: Open Request for Get Camera Info Error",
                      "GetCameraInfo: Add request headers Error", "GetCameraInfo: Send Request for Get Camera Info Error");
        if (!vh_IsStatusOK(message)) {
            log_info("GetCameraInfo() received : %s\n", narrow(message).c_str());
            throw kxc_UserException{narrow(message)};
        }
        // The reply is read into a copy, which replaces `info` only after the camera number has
        // been checked.
        KXC_CameraInfo read = info;
        const uint8_t present = read.present;
        const int32_t ok = cls == 5 ? vh_ReadHalvi2008CamerasInfo(read) : vh_ReadCamerasInfo(read);
        // Asking for camera 3 and receiving camera_id 2 is an error, although the reply itself was
        // complete.
        if (ok == 0 || (camera != 0 && camera != read.camera_id))
            throw kxc_UserException{"GetCamerasInfo: Camera Info Read Error"};
        // Puts back the caller's flag, which GetCamerasInfo has set before calling.
        if (keep_present) read.present = present;
        std::scoped_lock lock(server.lock);
        info = read;
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(CUserException): GetCameraInfo() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException& e) {
        log_info("kxc_HttpCommand(CException): VH_GetCameraInfo() : %s\n", e.text.substr(0, 255).c_str());
    }
    vh_CloseRequest();
    return result;
}

// Refreshes the records of the listed cameras one after another and stops with 0 at the first
// failure; cameras finished before that keep their new values. An empty list gives 1. For classes
// 6 and 7 the entries are not looked at, and only the first record is filled.
int32_t kxc_HttpCommand::GetCamerasInfo(KXC_CameraServerInfo& server, const std::vector<kxc_CameraEntry>& entries) {
    const int32_t cls = GetServerClass(server);
    if (cls == 6 || cls == 7) {
        KXC_CameraInfo first;
        {
            std::scoped_lock lock(server.lock);
            first = server.cameras[0];
        }
        // Works on a copy with the server lock released, because VH_GetCameraInfo takes that lock
        // itself and may wait for the camera.
        const int32_t r = VH_GetCameraInfo(server, 1, first, false);
        {
            std::scoped_lock lock(server.lock);
            server.cameras[0] = first;
        }
        KXC_CopyServerInfo(server, server_);
        return r;
    }
    std::u16string model;
    {
        std::scoped_lock lock(server.lock);
        model = server.server_model;
    }
    int32_t result = 1;
    for (const kxc_CameraEntry& e : entries) {
        // Only the cameras of the list (numbers 1 to 4) have records.
        if (e.number < 1 || e.number > 4) continue;
        // Camera numbers start at 1 and records at 0, so camera 4 is cameras[3].
        const size_t i = size_t(e.number - 1);
        KXC_CameraInfo info, before;
        {
            std::scoped_lock lock(server.lock);
            server.cameras[i].present = 1;
            // `before` keeps the state from before the request; the merge below gets it together
            // with the reply and the record as it is by then.
            info = before = server.cameras[i];
        }
        result = VH_GetCameraInfo(server, e.number, info, true);
        {
            // Only what the information reply holds goes back: the record's other values (the
            // info stream's exposure, shutter list, focus value ...) may have been renewed by the
            // event thread while the camera answered, and the copy taken above would undo that.
            // A failed read leaves the record as it is.
            std::scoped_lock lock(server.lock);
            if (result == 1 && cls == 8)
                server.cameras[i] = info;  // filled from the capability table, not from a reply
            else if (result == 1)
                KXC_MergeCameraReply(before, info, server.cameras[i]);
        }
        if (result == 0) return 0;
        // Newer models need a second exchange. Its result goes into a local record first, so a
        // failure leaves the stored extended information alone.
        if (IsNewerCameraModel(model)) {
            KXC_CameraInfoEx ex;
            result = VH_GetCameraInfoEx(server, e.number, ex);
            if (result == 0) return 0;
            std::scoped_lock lock(server.lock);
            server.cameras_ex[i] = ex;
        }
        std::scoped_lock lock(server.lock);
        // The names come from the camera lists, not from the information reply, and are stored
        // only after all exchanges for this camera have succeeded.
        server.cameras[i].name1 = e.name1;
        server.cameras[i].name2 = e.name2;
        server.cameras[i].present = 1;
    }
    return result;
}

int32_t kxc_HttpCommand::VH_GetCameraInfoEx(KXC_CameraServerInfo& server, int32_t camera, KXC_CameraInfoEx& ex) {
    const int32_t cls = GetServerClass(server);
    std::u16string model;
    {
        std::scoped_lock lock(server.lock);
        model = server.server_model;
    }
    // These servers give 0 without a request. GetCamerasInfo therefore tests the model before
    // calling; otherwise that 0 would end its walk as a failure.
    if (cls == 6 || cls == 7 || !IsNewerCameraModel(model)) return 0;
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgGetCameraInfoEx(build_context(cls), camera),
                      "GetCameraInfoEx: Open Request for Get Camera Info Error",
                      "GetCameraInfoEx: Add request headers Error",
                      "GetCameraInfoEx: Send Request for Get Camera Info Error");
        if (!vh_IsStatusOK(message)) {
            log_info("GetCameraInfoEx() received : %s\n", narrow(message).c_str());
            throw kxc_UserException{narrow(message)};
        }
        KXC_CameraInfoEx read;
        // As in VH_GetCameraInfo, camera 0 accepts any number. For a definite camera this check
        // also turns away a reply without its "camera_id=" line, provided the reset value is not
        // that number.
        if (vh_ReadCameraInfoEx(read) == 0 || (camera != 0 && camera != read.camera_id))
            throw kxc_UserException{"GetCameraInfoEx: Camera Info Read Error"};
        ex = read;
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(CUserException): GetCameraInfoEx() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException& e) {
        log_info("kxc_HttpCommand(CException): VH_GetCameraInfoEx() : %s\n", e.text.substr(0, 255).c_str());
    }
    vh_CloseRequest();
    return result;
}

// Reads to the end of the body and demands no particular key: 1 says that the reply was read, and
// keys that were absent keep their reset values. Whether the reply belongs to the right camera is
// for the caller to check.
int32_t kxc_HttpCommand::vh_ReadCameraInfoEx(KXC_CameraInfoEx& ex) {
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadCameraInfoEx", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    KXC_ResetCameraInfoEx(ex);
    auto flag = [](std::u16string_view v) -> uint8_t { return iequals(v, u"available") ? 1 : 0; };
    auto num = [](std::u16string_view v) { return kxc_text::atoi(v); };
    std::u16string line, v;
    for (;;) {
        if (!vh_ReadTextLine(line)) {
            // A false from the reader does not mean the end by itself, since an empty line gives
            // it too. Only an ended body or a closed request ends the loop.
            if (body_ended_ || !request_->is_open()) break;
            continue;  // the LF of a CR LF pair
        }
        if (vh_MatchKey(line, u"camera_id=", v)) ex.camera_id = num(v);
        else if (vh_MatchKey(line, u"far_fixed_focus=", v)) ex.far_fix_focus = flag(v);
        else if (vh_MatchKey(line, u"dome_focus=", v)) ex.dome_focus = flag(v);
        else if (vh_MatchKey(line, u"one_shot_focus=", v)) ex.one_shot_focus = flag(v);
        else if (vh_MatchKey(line, u"shutter_ex=", v)) ex.shutter_available = flag(v);
        else if (vh_MatchKey(line, u"shutter_speed_", v)) {
            // The key stops before the number, so "shutter_speed_5=60" leaves "5=60": the '=' is
            // at 1, the speed 60 goes to index 4, and bit 4 is set. The range 1 to 30 bounds both
            // the array index and the shift; other numbers are dropped.
            const size_t eq = v.find(u'=');
            const int32_t n = kxc_text::atoi(std::u16string_view(v));
            if (eq != std::u16string::npos && n >= 1 && n <= 30) {
                ex.shutter_speeds[size_t(n - 1)] = num(std::u16string_view(v).substr(eq + 1));
                ex.speeds_received |= 1u << (n - 1);
            }
        } else if (vh_MatchKey(line, u"aperture_ex=", v)) ex.aperture_available = flag(v);
        else if (vh_MatchKey(line, u"gain_ex=", v)) ex.gain_available = flag(v);
        else if (vh_MatchKey(line, u"gain_min=", v)) ex.gain_min = num(v);
        else if (vh_MatchKey(line, u"gain_max=", v)) ex.gain_max = num(v);
        else if (vh_MatchKey(line, u"gain_res=", v)) ex.gain_resolution = num(v);
        else if (vh_MatchKey(line, u"manual_ex=", v)) ex.manual_available = flag(v);
        else if (vh_MatchKey(line, u"auto_slow_shutter_ex=", v)) ex.auto_slow_shutter = flag(v);
        else if (vh_MatchKey(line, u"slow_shutter_boundary=", v)) ex.slow_shutter_boundary = num(v);
        else if (vh_MatchKey(line, u"night_mode=", v)) ex.night_mode_available = flag(v);
        else if (vh_MatchKey(line, u"digital_zoom_boundary=", v)) ex.digital_zoom_boundary = num(v);
        else if (vh_MatchKey(line, u"digital_zoom=", v)) ex.digital_zoom = v == u"1" ? 1 : 0;
        else if (vh_MatchKey(line, u"ir0=", v)) ex.ir_setting = num(v);
        else if (vh_MatchKey(line, u"iris_min=", v)) ex.iris_min = num(v);
        else if (vh_MatchKey(line, u"iris_max=", v)) ex.iris_max = num(v);
        else if (vh_MatchKey(line, u"iris_res=", v)) ex.iris_resolution = num(v);
    }
    return 1;
}

// `camera` is only read, as the inner call takes it by value; `mode` carries the result back.
int32_t kxc_HttpCommand::GetSetNightMode(KXC_CameraServerInfo& server, int32_t& camera, int32_t& mode, bool set) {
    uint8_t state = 0;  // the callers keep the mode only
    return VH_GetSetNightMode(server, camera, mode, state, set);
}

// Asks for camera 0, so the number in the reply is that of the selected camera; -1 means the query
// failed. Classes 6 and 7 have one camera and answer 1 without a request.
int32_t kxc_HttpCommand::QuerySelectedCamera(KXC_CameraServerInfo& server) {
    const int32_t cls = GetServerClass(server);
    if (cls == 6 || cls == 7) return 1;
    KXC_CameraInfo scratch;
    return VH_GetCameraInfo(server, 0, scratch, false) == 1 ? scratch.camera_id : -1;
}

// First asks which camera is selected and sends the selection only when it differs. True means
// that the camera was already selected, that the class has a single camera, or that the request
// was tried; QuerySelectedCamera tells which camera is selected afterwards.
bool kxc_HttpCommand::VH_SelectCamera(KXC_CameraServerInfo& server, int32_t camera) {
    const int32_t cls = GetServerClass(server);
    // Held from the query to the end of the selection, so no other exchange under this lock can
    // come between the two.
    std::lock_guard exchange(exchange_lock_);
    if (cls == 6 || cls == 7) {
        vh_CloseRequest();
        return true;
    }
    KXC_CameraInfo current;
    if (VH_GetCameraInfo(server, 0, current, false) == 0) return false;
    if (current.camera_id == camera) return true;
    // The query may have ended with the connection gone, so the channel is tested again before a
    // second request is opened.
    if (!connection_ || has_request()) return false;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgSelectCamera(build_context(cls), camera),
                      "VH_SelectCamera(): Open Request for Select Camera Error",
                      "VH_SelectCamera(): Add Request Headers for Select Camera Headers Error",
                      "VH_SelectCamera(): Send Request for Select Camera Headers Error");
        if (!vh_IsStatusOK(message)) {
            // Statuses 210 and 401 get a log line of their own, and this flag keeps the general
            // line from being written as well.
            bool logged = false;
            if (kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status")) {
                const int32_t status = kxc_text::atoi(std::u16string_view(message).substr(18));
                if (status == 210 || status == 401) {
                    log_info("VH_SelectCamera() received %s\n", narrow(message).c_str());
                    logged = true;
                }
            }
            if (!logged) log_info("kxc_HttpCommand(Excep): VH_SelectCamera() : %s\n", narrow(message).c_str());
        }
    } catch (const kxc_UserException&) {
        log_info("kxc_HttpCommand(Excep): VH_SelectCamera() : %s\n", narrow(message).c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): VH_SelectCamera()\n");
    }
    vh_CloseRequest();
    return true;
}

// Reads the class 5 reply to its end; if a key is repeated, its last value counts. `camera` is
// written only on success, but `backlight` as soon as its line is read, so it can change even when
// the answer is 0.
int32_t kxc_HttpCommand::vh_ReadPTZCameraIdAndBacklight(int32_t& camera, uint8_t& backlight) {
    if (!request_ || request_class() != 5) return 0;
    int32_t id = 0;
    std::u16string line, value;
    while (vh_ReadRawLine(line)) {
        if (line.starts_with(u"camera_type=")) continue;
        // Raw lines can still carry their CR, so both "ON" and "ON" followed by CR mean 1, while a
        // longer word such as "ONE" gives 0.
        if (vh_MatchKey(line, u"camera_id=", value)) id = kxc_text::atoi(std::u16string_view(value));
        else if (vh_MatchKey(line, u"back_light=", value)) backlight = kxc_text::istarts_with(std::u16string_view(value), u"ON") && (value.size() == 2 || value[2] == u'\r') ? 1 : 0;
    }
    // Camera numbers start at 1, so 0 stands for a reply without a usable "camera_id=" line.
    if (id <= 0) return 0;
    camera = id;
    return 1;
}
