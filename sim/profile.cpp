// Profile file reader of the camera simulator.
#include "sim/profile.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace camsim {

// Turns profile text into at most eight server profiles, or into an error that names the line
// where one is at fault. profile_load hands a file's text to profile_parse, which gives each key
// and value to set_server_key; that asks the key groups first, then handles camera keys and its
// own. A group's return value says whether the key belongs to it, while ok and why carry the
// verdict on the value. Lines take effect in file order, so a later one can replace or resize what
// an earlier one set. The remaining functions supply defaults for names and headers and judge
// addresses.
const char* family_name(Family f) {
    switch (f) {
        case Family::Classic:
            return "classic";
        case Family::KxR3:
            return "kx-r3";
        case Family::KxR6:
            return "kx-r6";
        case Family::Sony:
            return "sony";
        case Family::Axis:
            return "axis";
    }
    return "?";
}

// The reverse of family_name, by trying its result for each listed family, so the spelling lives
// in one place. A new family has to be added to this list as well as to the switch, or its name is
// not found. The comparison is exact, with case.
std::optional<Family> family_from_name(std::string_view name) {
    for (Family f : {Family::Classic, Family::KxR3, Family::KxR6, Family::Sony, Family::Axis})
        if (name == family_name(f)) return f;
    return std::nullopt;
}

// Three cases: "none" gives an empty text, another non-empty setting is returned as written, and
// an empty setting builds the text from model and firmware. A model "KX-R3" with firmware "1.0"
// gives "KX-R3/1.0"; "R3" gives the same, since the prefix is added just where it is lacking.
std::string ServerProfile::server_header() const {
    if (serverHeader == "none") return "";
    if (!serverHeader.empty()) return serverHeader;
    const std::string m = model_or_default();
    return (m.rfind("KX-", 0) == 0 ? m : "KX-" + m) + "/" + firmware;
}

// A model set in the profile wins over the family's default. The return behind the switch serves a
// value outside the enumerators, so the function has a result on every path.
std::string ServerProfile::model_or_default() const {
    if (!model.empty()) return model;
    switch (family) {
        case Family::Classic:
            return "KX-R5i";
        case Family::KxR3:
            return "KX-R3";
        case Family::KxR6:
            return "KX-R6";
        case Family::Sony:
            return "SNC-P5";
        case Family::Axis:
            return "AXIS 241Q";
    }
    return "KX-R5i";
}

// The two languages do not stand in for each other: with only a Japanese name set, the other
// request still gets the numbered default, such as "Camera 2".
std::string ServerProfile::cameraName(int camera, bool japanese) const {
    // Cameras count from 1. A number outside the list gives a null pointer and so the numbered
    // default, not an access beyond the vector.
    const CameraProfile* c =
        camera >= 1 && size_t(camera) <= cameras.size() ? &cameras[size_t(camera - 1)] : nullptr;
    if (c && !japanese && !c->name.empty()) return c->name;
    if (c && japanese && !c->nameJa.empty()) return c->nameJa;
    return (japanese ? std::string("\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9") : std::string("Camera ")) +
           std::to_string(camera);
}

// Stripping the carriage return lets files with CRLF line ends parse like LF files. A text of
// blanks alone gives an empty string; without the npos test, substr would throw for it.
static std::string trim_line(std::string s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

// The whole text must be the number: "12x", an empty text, a leading plus sign and a value beyond
// 64 bits all fail. After a failure out may already hold a part, 12 for "12x", so callers must
// test the result before they use it.
static bool to_int(const std::string& v, int64_t& out) {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc{} && p == v.data() + v.size();
}

// Words count in lower case only. On a bad value out keeps what it had, which lets callers pass a
// profile field directly.
static bool to_bool(const std::string& v, bool& out) {
    if (v == "1" || v == "yes" || v == "true" || v == "on") return out = true, true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return out = false, true;
    return false;
}

// Reads one to three sizes such as "640x480,320x240". The result is built in out itself, so the
// old list is gone even when the text is refused.
static bool parse_sizes(const std::string& v, std::vector<ImageSize>& out) {
    out.clear();
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim_line(item);
        size_t x = item.find('x');
        int64_t w = 0, h = 0;
        // The order matters: the x must be found before the text is split, and w and h are
        // compared only after both parsed. The parts are not trimmed, so "640 x 480" fails.
        if (x == std::string::npos || !to_int(item.substr(0, x), w) || !to_int(item.substr(x + 1), h) ||
            w <= 0 || h <= 0 || w > 4096 || h > 4096)
            return false;
        out.push_back({int(w), int(h)});
    }
    return !out.empty() && out.size() <= 3;
}

// Keys of the tools' camera model; false when `key` is not one of them.
static bool set_camera_tool_key(CameraProfile& cam, const std::string& key, const std::string& v, bool& ok) {
    static const std::pair<const char*, PanoramaForm> kForms[] = {
        {"none", PanoramaForm::None},         {"stored", PanoramaForm::Stored},
        {"small", PanoramaForm::Small},       {"large", PanoramaForm::Large},
        {"oversize", PanoramaForm::Oversize}, {"wrong-length", PanoramaForm::WrongLength},
        {"corrupt", PanoramaForm::Corrupt}};
    // Pointers to members let one loop check and store these number keys; another key with the
    // same range needs just a line here.
    static const std::pair<const char*, int CameraProfile::*> kEnds[] = {
        {"pan_left", &CameraProfile::panLeft},   {"pan_right", &CameraProfile::panRight},
        {"tilt_up", &CameraProfile::tiltUp},     {"tilt_down", &CameraProfile::tiltDown},
        {"zoom_tele", &CameraProfile::zoomTele}, {"zoom_wide", &CameraProfile::zoomWide},
        {"zoom_boundary", &CameraProfile::zoomBoundary}};
    if (key == "control") {
        // Up to 16 characters; a longer or empty text leaves the control field as it was.
        ok = !v.empty() && v.size() <= 16;
        if (ok) cam.control = v;
        return true;
    }
    if (key == "panorama") {
        // Starts as false and turns true on a match. The function still returns true for an
        // unknown form, so the caller reports a bad value and does not try the key elsewhere.
        ok = false;
        for (const auto& [name, form] : kForms)
            if (v == name) cam.panorama = form, ok = true;
        return true;
    }
    for (const auto& [name, field] : kEnds) {
        if (key != name) continue;
        int64_t n = 0;
        // The range is tested before the cast to int, and n only after to_int has succeeded.
        ok = to_int(v, n) && n >= -36000 && n <= 36000;
        if (ok) cam.*field = int(n);
        return true;
    }
    return false;
}

// Keys of a camera: "camera.<n>.<key>", n from 1.
static bool set_camera_key(CameraProfile& cam, const std::string& key, const std::string& v) {
    int64_t n = 0;
    bool b = false;
    // The tools' keys come first. Once the key is known there, its verdict in ok is final and the
    // lines below are not reached.
    if (bool ok = false; set_camera_tool_key(cam, key, v, ok)) return ok;
    if (key == "enabled") return to_bool(v, cam.enabled);
    // The comma operator stores the text and then yields true, so these free texts are taken
    // without a check.
    if (key == "type") return cam.cameraType = v, true;
    if (key == "codec") return cam.codec = v, true;
    if (key == "focus_mode") return cam.focusMode = v, true;
    if (key == "white_balance") return cam.whiteBalance = v, true;
    if (key == "mpeg4") return to_bool(v, cam.mpeg4);
    if (key == "night") return to_bool(v, cam.night);
    if (key == "backlight") return to_bool(v, cam.backlight);
    if (key == "jpeg_sampling") return jpeg_sampling_from_name(v, cam.jpegForm.sampling);
    if (key == "jpeg_progressive") return to_bool(v, cam.jpegForm.progressive);
    if (key == "camera_view") return to_bool(v, cam.jpegForm.cameraView);
    if (key == "name") return cam.name = v, true;
    if (key == "name_ja") return cam.nameJa = v, true;
    if (key == "ir") {
        if (!to_bool(v, b)) return false;
        return cam.ir = b, true;
    }
    // Keys from here on take a number, so a key with a text value must be handled above this line.
    // The common bound also makes the cast to int below lossless.
    if (!to_int(v, n) || n < -100000 || n > 100000) return false;
    int i = int(n);
    if (key == "size_code") return (i >= 0 && i <= 2) ? (cam.sizeCode = i, true) : false;
    if (key == "quality") return (i >= 0 && i <= 4) ? (cam.quality = i, true) : false;
    if (key == "noise") return (i >= 0 && i <= 100) ? (cam.jpegForm.noise = i, true) : false;
    if (key == "pan") return cam.pan = i, true;
    if (key == "tilt") return cam.tilt = i, true;
    if (key == "zoom") return cam.zoom = i, true;
    if (key == "sensitivity") return (i >= 0 && i <= 255) ? (cam.sensitivity = i, true) : false;
    if (key == "focus_value") return cam.focusValue = i, true;
    // 65535 is the largest restart interval that the 16-bit field of a JPEG can carry.
    if (key == "jpeg_restart")
        return (i >= 0 && i <= 65535) ? (cam.jpegForm.restartInterval = i, true) : false;
    return false;
}

// "Home@0/0/100, Door@1000/-500/300": name, then pan, tilt and zoom.
static bool parse_presets(const std::string& v, std::vector<PresetProfile>& out) {
    // Presets are gathered in a local list and moved to out at the end, so a refused line leaves
    // the former presets untouched.
    std::vector<PresetProfile> list;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim_line(item);
        // Empty items are skipped, so an empty value is accepted and leaves no presets.
        if (item.empty()) continue;
        const size_t at = item.find('@');
        // A name is required: "@0/0/100" is refused just like an item without the sign.
        if (at == std::string::npos || at == 0) return false;
        PresetProfile pr;
        pr.name = trim_line(item.substr(0, at));
        std::stringstream pos(item.substr(at + 1));
        std::string part;
        int64_t n[3] = {};
        // Pan, tilt and zoom must all be there; "Door@1000/-500" stops at the third part.
        for (int i = 0; i < 3; ++i)
            if (!std::getline(pos, part, '/') || !to_int(trim_line(part), n[i])) return false;
        // A fourth part means too many numbers, so "Home@0/0/100/5" is refused.
        if (std::getline(pos, part, '/')) return false;
        pr.pan = int(n[0]), pr.tilt = int(n[1]), pr.zoom = int(n[2]);
        list.push_back(pr);
    }
    if (list.size() > 20) return false;
    out = std::move(list);
    return true;
}

// Keys of the viewer's forms; false when `key` is not one of them.
static bool set_viewer_key(ServerProfile& p, const std::string& key, const std::string& v, std::string& why,
                           bool& ok) {
    struct Flag {
        const char* key;
        bool ServerProfile::*field;
    };
    // Plain on/off keys of the server. The loop below needs no change when a flag is added.
    static const Flag kFlags[] = {
        {"crlf_bodies", &ServerProfile::crlfBodies},
        {"pal", &ServerProfile::pal},
        {"list_hybrid", &ServerProfile::listHybrid},
        {"plain_waiting", &ServerProfile::plainWaiting},
        {"no_selected_camera", &ServerProfile::noSelectedCamera},
        {"setting_conflict", &ServerProfile::settingConflict},
        {"setting_unknown_status1", &ServerProfile::settingUnknownStatus1},
        {"setting_end", &ServerProfile::settingEnd},
        {"setting_lower_hex", &ServerProfile::settingLowerHex},
        {"ptz_direction_special", &ServerProfile::ptzDirectionSpecial},
        {"info_stream_end", &ServerProfile::infoStreamEnd},
        {"unpaced_streams", &ServerProfile::unpacedStreams},
    };
    for (const auto& f : kFlags) {
        if (key != f.key) continue;
        ok = to_bool(v, p.*f.field);
        if (!ok) why = "expected 0 or 1";
        // A PAL server's sizes (an "image_sizes" line after it may name others).
        if (ok && key == "pal" && p.pal) p.imageSizes = {{192, 144}, {384, 288}, {768, 576}};
        return true;
    }
    if (key == "setting_profile") {
        // The first four names are tested before apply_tool_profile, which therefore runs only for
        // other names. It receives the whole profile and not just this one field.
        ok = v == "ptz-audio" || v == "box" || v == "constant" || v == "untyped" || apply_tool_profile(p, v);
        if (ok) p.settingProfile = v;
        else why = "ptz-audio, box, constant, untyped or a tools' profile (dome, four-cameras, ...)";
        return true;
    }
    if (key == "wb_sticky_writes" || key == "wb_gain_sticky_writes") {
        int64_t n = 0;
        ok = to_int(v, n) && n >= 0 && n <= 1000;
        // The conditional picks the field itself, not its value, so the assignment writes to
        // whichever key was given.
        if (ok) (key == "wb_sticky_writes" ? p.wbStickyWrites : p.wbGainStickyWrites) = int(n);
        else why = "0-1000 writes";
        return true;
    }
    if (key == "refuse_items") {
        // A second line with this key replaces the first one's items and does not add to them.
        p.refusedItems.clear();
        // Walks from comma to comma without trimming. For "A,,B" it stores A, finds nothing
        // between positions 2 and 2, stores B from 3 to 4, then sets start to 5 and ends. The min
        // turns a missing comma into the end of the text, which keeps start from overflowing.
        for (size_t start = 0; start <= v.size();) {
            const size_t comma = std::min(v.find(',', start), v.size());
            if (comma > start) p.refusedItems.push_back(v.substr(start, comma - start));
            start = comma + 1;
        }
        ok = true;
        return true;
    }
    if (key == "setting_lease_ms" || key == "reboot_ms" || key == "session_idle_ms") {
        int64_t n = 0;
        // The limit is one hour. The three keys share the check, and the nested conditional below
        // picks the field.
        ok = to_int(v, n) && n >= 0 && n <= 3600000;
        if (ok) (key == "reboot_ms" ? p.rebootMs : key == "session_idle_ms" ? p.sessionIdleMs : p.settingLeaseMs) = int(n);
        else why = "0-3600000 ms";
        return true;
    }
    if (key == "discovery_port") {
        int64_t n = 0;
        ok = to_int(v, n) && n >= 0 && n <= 65535;
        if (ok) p.discoveryPort = uint16_t(n);
        else why = "port 0-65535";
        return true;
    }
    if (key == "discovery_reply") {
        static const std::pair<const char*, DiscoveryReply> kReplies[] = {
            {"normal", DiscoveryReply::Normal},          {"no-port", DiscoveryReply::NoPort},
            {"port-0", DiscoveryReply::PortZero},        {"server-no-slash", DiscoveryReply::ServerNoSlash},
            {"st-other", DiscoveryReply::StOther},       {"twice", DiscoveryReply::Twice}};
        // As with the panorama forms, an unknown word leaves the field alone and is reported
        // through ok and why.
        ok = false;
        for (const auto& [name, r] : kReplies)
            if (v == name) p.discoveryReply = r, ok = true;
        if (!ok) why = "normal, no-port, port-0, server-no-slash, st-other or twice";
        return true;
    }
    return false;
}

// Accepts IPv4 in dotted form only, so host names and IPv6 texts are refused. With
// harness_namespace false, just the loopback range passes.
bool address_usable(const std::string& address, bool harness_namespace) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    // Host byte order puts the first octet on top, so the shifts compare prefixes: 0x7F000005 >>
    // 24 is 127 on machines of either byte order.
    const uint32_t host = ntohl(a.s_addr);
    return (host >> 24) == 127 || (harness_namespace && (host >> 8) == 0xC63364);  // 198.51.100.0/24
}

// Keys of the tools' control commands; false when `key` is not one of them.
static bool set_tool_key(ServerProfile& p, const std::string& key, const std::string& v, std::string& why,
                         bool& ok) {
    int64_t n = 0;
    if (key == "selected_camera" || key == "position_camera_id") {
        ok = to_int(v, n) && n >= 0 && n <= 99;
        if (ok) (key == "selected_camera" ? p.selectedCamera : p.positionCameraId) = int(n);
        else why = "0-99";
        return true;
    }
    if (key == "position_needs_control" || key == "short_degree_texts") {
        // to_bool gets the chosen field by reference and writes it only for a valid word.
        ok = to_bool(v, key == "short_degree_texts" ? p.shortDegreeTexts : p.positionNeedsControl);
        if (!ok) why = "expected 0 or 1";
        return true;
    }
    if (key == "camera_info_ex") {
        ok = v == "full" || v == "no-boundary" || v == "none";
        if (ok) p.cameraInfoEx = v == "full" ? CameraInfoExForm::Full
                                 : v == "none" ? CameraInfoExForm::None
                                               : CameraInfoExForm::NoBoundary;
        else why = "full, no-boundary or none";
        return true;
    }
    if (key == "no_privilege_user") {
        // Splits at the first colon, so the password may contain more of them: "guest:a:b" gives
        // the user "guest" and the password "a:b". An empty user is refused, an empty password is
        // not.
        const size_t colon = v.find(':');
        ok = colon != std::string::npos && colon > 0;
        if (ok) p.limitedUser = v.substr(0, colon), p.limitedPassword = v.substr(colon + 1);
        else why = "expected <user>:<password>";
        return true;
    }
    return false;
}

static bool set_server_key(ServerProfile& p, const std::string& key, const std::string& v, std::string& why) {
    int64_t n = 0;
    // Each group is asked in turn and the first one that knows the key decides. A key added to an
    // earlier group therefore hides the same key further down.
    if (bool ok = false; set_viewer_key(p, key, v, why, ok)) return ok;
    if (bool ok = false; md_profile_key(p.md, key, v, why, ok)) return ok;
    if (bool ok = false; set_tool_key(p, key, v, why, ok)) return ok;
    if (key.rfind("camera.", 0) == 0) {
        // 7 is the length of "camera.". For "camera.2.pan" the next dot is at 8, so the number is
        // the one character at 7 and the rest, "pan", goes to set_camera_key.
        size_t dot = key.find('.', 7);
        int64_t idx = 0;
        if (dot == std::string::npos || !to_int(key.substr(7, dot - 7), idx) || idx < 1 || idx > 4) {
            why = "camera number must be 1 to 4";
            return false;
        }
        // The list only grows here. A first line for camera 3 also creates cameras 1 and 2 with
        // their defaults.
        if (p.cameras.size() < size_t(idx)) p.cameras.resize(size_t(idx));
        if (!set_camera_key(p.cameras[size_t(idx - 1)], key.substr(dot + 1), v)) {
            why = "bad camera key or value";
            return false;
        }
        return true;
    }
    if (key == "family") {
        auto f = family_from_name(v);
        // The comma operator fills why and makes the return value false; the same form serves the
        // refusals below.
        if (!f) return why = "unknown family (classic, kx-r3, kx-r6, sony, axis)", false;
        p.family = *f;
        return true;
    }
    if (key == "address") {
        if (!address_usable(v, true))
            return why = "address must be a loopback address 127.x.y.z (198.51.100.x in a harness namespace)", false;
        p.address = v;
        return true;
    }
    if (key == "model") return p.model = v, true;
    if (key == "firmware") return p.firmware = v, true;
    if (key == "server_header") return p.serverHeader = v, true;
    if (key == "admin_root") return p.adminRoot = v, v.find('/') == std::string::npos;
    if (key == "log_seed" || key == "log_size" || key == "log_old_size" || key == "upload_limit") {
        int64_t n = 0;
        // 1 << 26 is 67108864, the bound in the message. The check is done in 64 bits, before the
        // cast to size_t, where a negative number would become huge.
        if (!to_int(v, n) || n < 0 || n > (int64_t(1) << 26)) return why = "0-67108864", false;
        (key == "log_seed"       ? p.logs.seed
         : key == "log_size"     ? p.logs.messagesBytes
         : key == "log_old_size" ? p.logs.oldBytes
                                 : p.uploadLimit) = size_t(n);
        return true;
    }
    if (key == "settle_ms" || key == "panorama_live_padding") {
        int64_t n = 0;
        // A comment segment's length is the padding plus 2 and has 16 bits, so 65533 is the
        // largest padding that fits: 65533 + 2 = 65535. settle_ms shares this bound.
        if (!to_int(v, n) || n < 0 || n > 65533) return why = "0-65533", false;
        if (key == "settle_ms")
            p.settleMs = int(n);
        else
            p.panoramaLivePadding = size_t(n);
        return true;
    }
    if (key == "position_no_focus_current")
        return to_bool(v, p.positionNoFocusCurrent) ? true : (why = "expected 0 or 1", false);
    if (key == "server_date") {
        // The value is stored before it is checked. That does no harm to callers of profile_parse,
        // since a refused line makes it return no profiles.
        p.serverDate = v;
        return v == "none" || v == "normal" || v == "gmt" || v == "short"
                   ? true
                   : (why = "none, normal, gmt or short", false);
    }
    if (key == "generation") {
        p.generation = v;
        return v == "newest" || v == "second" || v == "first" ? true
                                                              : (why = "newest, second or first", false);
    }
    if (key.rfind("setting.", 0) == 0) {
        const std::string code = key.substr(8);
        // The length is tested first, so the four indexes exist. The casts are needed because
        // isalpha and isdigit are undefined for negative char values, which bytes above 127 can
        // be.
        if (code.size() != 4 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
            !std::isalpha(static_cast<unsigned char>(code[1])) ||
            !std::isdigit(static_cast<unsigned char>(code[2])) ||
            !std::isdigit(static_cast<unsigned char>(code[3])))
            return why = "setting.<code> with a code of two letters and two digits", false;
        // "absent" becomes an empty optional, which stays distinct from a setting with an empty
        // text. Entries are appended, so a code given twice is kept twice, in file order.
        p.settingOverrides.emplace_back(code, v == "absent" ? std::nullopt : std::optional<std::string>(v));
        return true;
    }
    if (key == "panorama_live_size") {
        std::vector<ImageSize> sizes;
        // Uses the list parser and then insists on exactly one size, so the bounds of 1 to 4096
        // hold here too.
        if (!parse_sizes(v, sizes) || sizes.size() != 1) return why = "expected WxH", false;
        p.panoramaLiveSize = sizes[0];
        return true;
    }
    if (key == "log_form") {
        // All three flags are assigned on each such line, so the last line wins and "normal"
        // clears what an earlier one set.
        p.logs.invalidUtf8 = v == "invalid-utf8", p.logs.empty = v == "empty",
        p.logs.noFinalLf = v == "no-final-lf";
        return v == "normal" || p.logs.invalidUtf8 || p.logs.empty || p.logs.noFinalLf
                   ? true
                   : (why = "normal, invalid-utf8, empty or no-final-lf", false);
    }
    if (key == "log_list") {
        p.logList = v;
        return v == "normal" || v == "old-first" || v == "extra" || v == "no-name" || v == "no-digits" ||
                       v == "failing"
                   ? true
                   : (why = "normal, old-first, extra, no-name, no-digits or failing", false);
    }
    if (key == "name") return p.serverName = v, true;
    if (key == "user") return p.user = v, true;
    if (key == "password") return p.password = v, true;
    if (key == "realm") return p.realm = v, true;
    if (key == "image_sizes")
        return parse_sizes(v, p.imageSizes) ? true : (why = "expected WxH[,WxH...] (1-3)", false);
    if (key == "presets")
        return parse_presets(v, p.presets) ? true : (why = "expected name@pan/tilt/zoom[,...] (0-20)", false);
    if (key == "auth") {
        if (v == "none")
            p.auth = AuthMode::None;
        else if (v == "basic")
            p.auth = AuthMode::Basic;
        else if (v == "digest")
            p.auth = AuthMode::Digest;
        else
            return why = "auth must be none, basic or digest", false;
        return true;
    }
    if (key == "control_policy") {
        if (v == "wait")
            p.controlPolicy = ControlPolicy::Wait;
        else if (v == "reject")
            p.controlPolicy = ControlPolicy::Reject;
        else
            return why = "control_policy must be wait or reject", false;
        return true;
    }
    if (key == "multi_camera") return to_bool(v, p.multiCamera) ? true : (why = "expected 0 or 1", false);
    if (key == "audio") return to_bool(v, p.audio) ? true : (why = "expected 0 or 1", false);
    if (key == "mpeg4") return to_bool(v, p.mpeg4) ? true : (why = "expected 0 or 1", false);
    if (key == "lenient_sessions")
        return to_bool(v, p.lenientSessions) ? true : (why = "expected 0 or 1", false);
    if (key == "timeout_as_notice0")
        return to_bool(v, p.timeoutAsNotice0) ? true : (why = "expected 0 or 1", false);
    if (key == "ignore_first_night_write")
        return to_bool(v, p.ignoreFirstNightWrite) ? true : (why = "expected 0 or 1", false);
    if (key == "recording_streams")
        return to_bool(v, p.recordingStreams) ? true : (why = "expected 0 or 1", false);
    if (key == "axis_root_names")
        return to_bool(v, p.axisRootNames) ? true : (why = "expected 0 or 1", false);
    if (key == "axis_bare_boundary")
        return to_bool(v, p.axisBareBoundary) ? true : (why = "expected 0 or 1", false);
    if (key == "audio_tone") {
        double hz = 0, db = -12;
        char extra = 0;
        // got tells the cases apart: "440" gives 1, "440,-20" gives 2, and "440,-20x" gives 3
        // because the last character is read as well, which is refused. An empty text gives a
        // value below 1.
        const int got = std::sscanf(v.c_str(), "%lf,%lf%c", &hz, &db, &extra);
        if (got < 1 || got > 2 || hz < 20 || hz > 3900 || db > 0 || db < -60)
            return why = "expected <Hz 20-3900>[,<dBFS -60-0>]", false;
        p.audioToneHz = hz;
        // Converts decibels below full scale to a 16-bit amplitude: -20 gives 32767 * 0.1 =
        // 3276.7, rounded to 3277. Without a level the profile's amplitude stays; the -12 above
        // then merely passes the range check.
        if (got == 2) p.audioToneAmplitude = int(std::lround(32767.0 * std::pow(10.0, db / 20.0)));
        return true;
    }
    if (key == "audio_file") return p.audioFile = v, true;
    if (key == "audio_silence") {
        int on = 0, off = 0;
        char extra = 0;
        // Exactly two numbers are needed: "50" gives 1, and "50,10x" gives 3 through the extra
        // character. The first count must be at least 1, while the second may be 0.
        if (std::sscanf(v.c_str(), "%d,%d%c", &on, &off, &extra) != 2 || on < 1 || off < 0 || off > 1000)
            return why = "expected <audio records>,<silence records>", false;
        return p.audioSilenceOn = on, p.audioSilenceOff = off, true;
    }
    // Everything below expects a number in n. A key with a text value has to stand above, or it is
    // refused here; for the same reason an unknown key with a text value gets this message and not
    // "unknown key".
    if (!to_int(v, n)) return why = "expected a number", false;
    // The range is checked on the 64-bit number, since the cast alone would turn 70000 into 4464.
    if (key == "port")
        return (n >= 0 && n <= 65535) ? (p.port = uint16_t(n), true) : (why = "port 0-65535", false);
    if (key == "cameras") {
        if (n < 1 || n > 4) return why = "cameras must be 1 to 4", false;
        // Sets the count exactly. Added cameras get their defaults; a smaller count drops the last
        // cameras with the settings that earlier lines gave them, so this line belongs before the
        // camera keys.
        p.cameras.resize(size_t(n));
        return true;
    }
    if (key == "inputs") return (n >= 0 && n <= 3) ? (p.inputs = int(n), true) : (why = "inputs 0-3", false);
    if (key == "outputs")
        return (n >= 0 && n <= 3) ? (p.outputs = int(n), true) : (why = "outputs 0-3", false);
    if (key == "clock_offset") return p.clockOffsetSeconds = n, true;
    if (key == "protocol_version") return p.protocolVersion = int(n), true;
    if (key == "max_sessions")
        return (n >= 1 && n <= 64) ? (p.maxSessions = int(n), true) : (why = "1-64", false);
    if (key == "mpeg4_fps") return (n >= 1 && n <= 30) ? (p.mpeg4Fps = int(n), true) : (why = "1-30", false);
    if (key == "audio_codec")
        return (n == 1 || n == 2 || n == 3) ? (p.audioCodec = int(n), true) : (why = "1, 2 or 3", false);
    if (key == "audio_keep_alive")
        return (n >= 0 && n <= 1000) ? (p.audioKeepAlive = int(n), true) : (why = "0-1000", false);
    if (key == "audio_end")
        return (n >= 0 && n <= 3600) ? (p.audioEndSeconds = int(n), true) : (why = "0-3600", false);
    if (key == "audio_late_status")
        return (n >= 0 && n <= 3600) ? (p.audioLateStatusSeconds = int(n), true) : (why = "0-3600", false);
    if (key == "audio_jitter")
        return (n >= 0 && n <= 900) ? (p.audioJitterMs = int(n), true) : (why = "0-900", false);
    if (key == "audio_chunked_header")
        return to_bool(v, p.audioChunkedHeader) ? true : (why = "expected 0 or 1", false);
    if (key == "talk_chunked_reply")
        return to_bool(v, p.talkChunkedReply) ? true : (why = "expected 0 or 1", false);
    if (key == "talk_paced") return to_bool(v, p.talkPaced) ? true : (why = "expected 0 or 1", false);
    // 1 << 20 is the 1048576 of the message.
    if (key == "sound_file_limit")
        return (n >= 1 && n <= (1 << 20)) ? (p.soundFileLimit = int(n), true) : (why = "1-1048576", false);
    if (key == "sound_file_speed")
        return (n >= 1 && n <= 1000) ? (p.soundFileSpeed = int(n), true) : (why = "1-1000", false);
    if (key == "audio_listeners")
        return (n >= 1 && n <= 16) ? (p.audioListeners = int(n), true) : (why = "1-16", false);
    if (key == "audio_time_records")
        return (n >= 0 && n <= 3600) ? (p.audioTimeRecordSeconds = int(n), true) : (why = "0-3600", false);
    // Minutes east of UTC: -720 is UTC-12 and 840 is UTC+14, the ends of the time zones in use. An
    // offset of +09:00 is written as 540.
    if (key == "utc_offset")
        return (n >= -720 && n <= 840) ? (p.utcOffsetMinutes = int(n), true) : (why = "-720 to 840", false);
    if (key == "max_alarm_clients")
        return (n >= 0 && n <= 64) ? (p.maxAlarmClients = int(n), true) : (why = "0-64", false);
    if (key == "stream_fps")
        return (n >= 0 && n <= 30) ? (p.streamFps = int(n), true) : (why = "0-30", false);
    why = "unknown key";
    return false;
}

// Each "[server]" line starts a profile with default values, and the keys after it go to that
// newest one. The first bad line ends the parse with its number, counted from 1 with blank and
// comment lines included.
std::optional<std::vector<ServerProfile>> profile_parse(const std::string& text, std::string& error) {
    std::vector<ServerProfile> out;
    std::stringstream ss(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(ss, line)) {
        ++lineNo;
        line = trim_line(line);
        // A comment mark counts only at the start of a line. Further along, # and ; belong to the
        // value, so a password may contain them.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line == "[server]") {
            out.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        // Also refuses a key ahead of the first "[server]"; without that test, out.back() would be
        // called on an empty vector.
        if (eq == std::string::npos || out.empty()) {
            error = "line " + std::to_string(lineNo) + ": expected \"[server]\" or \"key = value\"";
            return std::nullopt;
        }
        // The line is cut at its first equals sign, so the value may hold others: "realm = a=b"
        // gives "a=b".
        std::string key = trim_line(line.substr(0, eq)), value = trim_line(line.substr(eq + 1)), why;
        if (!set_server_key(out.back(), key, value, why)) {
            error = "line " + std::to_string(lineNo) + ": " + key + ": " + why;
            return std::nullopt;
        }
    }
    if (out.empty()) {
        error = "no [server] section";
        return std::nullopt;
    }
    // Tested after the last line, so with more than eight servers an error in a line is still
    // reported first.
    if (out.size() > 8) {
        error = "at most 8 camera servers";
        return std::nullopt;
    }
    return out;
}

// Gives nothing both for a file that cannot be opened and for one with a bad line; error tells
// which it was.
std::optional<std::vector<ServerProfile>> profile_load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream ss;
    // For an empty file this sets the stream's fail bit, but str() still returns an empty text,
    // and the parser then reports the absent "[server]" section.
    ss << in.rdbuf();
    return profile_parse(ss.str(), error);
}

}  // namespace camsim
