// The tools' setting protocol ("em=2"): parameter tables per family with
// type texts, per-camera codes and degree texts from the camera model, the
// tools' camera profiles, the setting session with its lease, writes in
// effect at once and undone by a close or the lease's end, check, save (with
// restart), restart and factory values, refusals as SettingError lists,
// replies ended by "END".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/text/url.h"
#include "sim/server_internal.h"

namespace camsim {
namespace {

SettingParam scalar(std::string value, std::optional<std::string> type, bool reboot = false) {
    SettingParam p;
    p.values = {std::move(value)};
    p.type = std::move(type);
    p.reboot = reboot;
    return p;
}

SettingParam list(int n, std::string value, std::optional<std::string> type) {
    SettingParam p;
    p.values.assign(size_t(n), value);
    p.list = true;
    p.type = std::move(type);
    return p;
}

constexpr const char* kBool = "int(0,1)";

// Type check of a write against the code's type: "int(a,b)" and
// "fixed(a,b)" ranges (equal bounds and "const" take only the value the code
// holds), no type (names, lists of numbers) anything. 0 accepted, else the
// SettingError number: 2 out of range, 3 cannot be set.
int check_value(const SettingParam& p, const std::string& v, const std::string& current) {
    if (!p.type || p.type->empty()) return 0;
    const std::string& t = *p.type;
    if (t == "const") return v == current ? 0 : 3;
    const bool integer = t.rfind("int(", 0) == 0, decimal = t.rfind("fixed(", 0) == 0;
    if (!integer && !decimal) return 0;
    const size_t open = t.find('('), comma = t.find(','), close = t.find(')');
    if (comma == std::string::npos || close == std::string::npos) return 0;
    const double lo = std::strtod(t.substr(open + 1, comma - open - 1).c_str(), nullptr);
    const double hi = std::strtod(t.substr(comma + 1, close - comma - 1).c_str(), nullptr);
    if (decimal && v.empty()) return 0;  // no limit
    if (v.empty() || (integer && v.find_first_not_of("-0123456789") != std::string::npos)) return 2;
    // Decimals as the tools write them: at most two places.
    const size_t point = v.find('.');
    if (decimal && (!degree_hundredths(v) || (point != std::string::npos && v.size() - point > 3))) return 2;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    if (end != v.c_str() + v.size() || errno != 0) return 2;
    if (lo == hi) return d == lo ? 0 : 3;
    if (d < lo || d > hi) return 2;
    return 0;
}

// "code" or "code-N" split; false for a malformed element name.
bool split_name(const std::string& name, std::string& code, int& element) {
    const size_t dash = name.find('-');
    code = name.substr(0, dash);
    element = -1;
    if (dash == std::string::npos) return true;
    const std::string n = name.substr(dash + 1);
    if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    element = std::atoi(n.c_str());
    return true;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<int> degree_hundredths(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    int64_t whole = 0, fraction = 0;
    int digits = 0, places = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (digits >= 7) return std::nullopt;  // far beyond any angle
        whole = whole * 10 + (text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++places)
            if (places < 2) fraction = fraction * 10 + (text[i] - '0');  // further places are cut off
    }
    if (i != text.size()) return std::nullopt;
    if (places == 1) fraction *= 10;
    const int64_t h = whole * 100 + fraction;
    return int(negative ? -h : h);
}

std::string degree_text(int hundredths, bool shortForm) {
    const int a = hundredths < 0 ? -hundredths : hundredths;
    char text[24];
    std::snprintf(text, sizeof text, "%s%d.%02d", hundredths < 0 ? "-" : "", a / 100, a % 100);
    std::string t = text;
    if (shortForm) {  // "55", "12.5": as some cameras write them
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    return t;
}

namespace {

// The type of a degree code over a range of hundredths; one value: "const".
std::string degree_range(int lo, int hi) {
    if (lo == hi) return "const";
    return "fixed(" + degree_text(lo, false) + "," + degree_text(hi, false) + ")";
}

// The preset positions the tools' profiles start with: name, pan, tilt and
// zoom in hundredths (each held to camera 1's ends).
struct ToolPreset {
    const char* name;
    int pan, tilt, zoom;
};
constexpr ToolPreset kToolPresets[] = {
    {"Gate", -4500, -1000, 4000}, {"Lobby", 0, -2000, 2000}, {"Door", 3000, -3000, 1000}};

}  // namespace

bool is_tool_profile(std::string_view name) {
    for (const char* n : {"dome", "digital-zoom", "fixed", "four-cameras", "no-panorama", "old-model",
                          "zero-presets", "degenerate", "kx-r3pa", "ptz-50", "right-of-zero"})
        if (name == n) return true;
    return false;
}

bool apply_tool_profile(ServerProfile& p, std::string_view name) {
    if (!is_tool_profile(name)) return false;
    // A dome camera: pan +-175.00, tilt +10.00 to -90.00, zoom 55.00 (wide) to
    // 2.50 (telephoto, also the digital zoom's start), looking ahead at its widest.
    CameraProfile dome;
    dome.panLeft = -17500, dome.panRight = 17500, dome.tiltUp = 1000, dome.tiltDown = -9000;
    dome.zoomWide = 5500, dome.zoomTele = 250, dome.zoomBoundary = 250;
    dome.pan = 0, dome.tilt = 0, dome.zoom = 5500;
    dome.panorama = PanoramaForm::Stored;
    p.settingProfile = std::string(name);
    p.model = name == "kx-r3pa" ? "KX-R3PA" : "KX-R6";  // the model name the tools read (ra00)
    p.cameras.assign(name == "four-cameras" ? 4 : 1, dome);
    p.selectedCamera = 1;
    p.rebootMs = 20000;  // the tools tell the user to wait 20 to 40 seconds
    p.serverDate = "normal";  // the panorama tool reads the camera's date
    if (name == "digital-zoom") {
        p.cameras[0].zoomTele = 25;
    } else if (name == "fixed") {
        CameraProfile& c = p.cameras[0];
        c.panLeft = c.panRight = 0, c.tiltUp = c.tiltDown = c.tilt = -2000;
    } else if (name == "four-cameras") {
        p.cameras[1].cameraType = "none";
        p.cameras[1].panorama = PanoramaForm::None;
        p.cameras[2].control = "0";
        p.cameras[3].enabled = false;
        p.selectedCamera = 2;
    } else if (name == "no-panorama") {
        p.cameras[0].panorama = PanoramaForm::None;
    } else if (name == "old-model") {
        p.cameraInfoEx = CameraInfoExForm::None;
    } else if (name == "ptz-50") {  // pan +-170, tilt +10 to -90, wide end 50 degrees
        CameraProfile& c = p.cameras[0];
        c.panLeft = -17000, c.panRight = 17000, c.zoomWide = c.zoom = 5000;
    } else if (name == "right-of-zero") {  // a pan range that does not hold 0
        CameraProfile& c = p.cameras[0];
        c.panLeft = 2000, c.panRight = 9000, c.pan = 2000;
    } else if (name == "degenerate") {
        CameraProfile& c = p.cameras[0];
        c.panLeft = c.panRight = 0, c.zoomWide = c.zoomTele = c.zoomBoundary = c.zoom = 0;
        c.panorama = PanoramaForm::None;  // an extent without width has no picture
    }
    return true;
}

std::map<std::string, SettingParam> tool_setting_table(const ServerProfile& profile) {
    std::map<std::string, SettingParam> t;
    const std::string& preset = profile.settingProfile;
    const bool tools = is_tool_profile(preset);
    const int presets = !tools ? 64 : preset == "zero-presets" ? 0 : 20;
    const auto& cameras = profile.cameras;
    auto degrees = [&](int h) { return degree_text(h, profile.shortDegreeTexts); };
    // One element per camera, named without it: camera 1's.
    auto perCamera = [&](auto value, std::optional<std::string> type) {
        SettingParam p;
        p.values.clear();
        for (const CameraProfile& c : cameras) p.values.push_back(value(c));
        p.list = p.perCamera = true;
        p.type = std::move(type);
        return p;
    };
    auto same = [](std::string v) { return [v](const CameraProfile&) { return v; }; };
    // Types over every camera's ends; each element is checked against its own camera's.
    int panLo = cameras[0].panLeft, panHi = cameras[0].panRight, tiltLo = cameras[0].tiltDown,
        tiltHi = cameras[0].tiltUp, zoomLo = zoom_min(cameras[0]), zoomHi = zoom_max(cameras[0]);
    for (const CameraProfile& c : cameras) {
        panLo = std::min(panLo, c.panLeft), panHi = std::max(panHi, c.panRight);
        tiltLo = std::min(tiltLo, c.tiltDown), tiltHi = std::max(tiltHi, c.tiltUp);
        zoomLo = std::min(zoomLo, zoom_min(c)), zoomHi = std::max(zoomHi, zoom_max(c));
    }
    auto homePan = [&](const CameraProfile& c) { return degrees(std::clamp(c.pan, c.panLeft, c.panRight)); };
    auto homeTilt = [&](const CameraProfile& c) { return degrees(std::clamp(c.tilt, c.tiltDown, c.tiltUp)); };
    auto homeZoom = [&](const CameraProfile& c) { return degrees(std::clamp(c.zoom, zoom_min(c), zoom_max(c))); };

    t["ra00"] = scalar(tools ? profile.model_or_default() : profile.serverName, std::nullopt);
    t["ra01"] = scalar("1", "const");
    t["ra03"] = scalar(std::to_string(cameras.size()), "const");
    t["ra04"] = scalar(std::to_string(presets), "const");
    t["ra05"] = scalar("0", kBool);
    t["ra06"] = scalar("0:0", std::nullopt);
    for (const char* c : {"cb00", "ce00", "cg00", "fb00", "oa00", "oe00", "so11", "sp11", "oj11"})
        t[c] = scalar("0", kBool);
    t["hb00"] = scalar("1", kBool);
    t["hb10"] = scalar("1", kBool);
    t["hp10"] = list(8, "", std::nullopt);
    t["db00"] = perCamera([](const CameraProfile& c) { return std::string(c.enabled ? "1" : "0"); }, "const");
    t["db03"] = scalar("0", "const");
    t["db07"] = perCamera([](const CameraProfile& c) { return c.control; }, "const");
    t["db11"] = perCamera(homePan, degree_range(panLo, panHi));
    t["db12"] = perCamera(homeTilt, degree_range(tiltLo, tiltHi));
    t["db13"] = perCamera(homeZoom, degree_range(zoomLo, zoomHi));
    t["db14"] = perCamera(same("0"), "int(0,2)");
    t["db20"] = perCamera(same("0"), kBool);
    for (const char* c : {"db21", "db22", "db23", "db24"}) t[c] = perCamera(same(""), "fixed(-179.99,180.00)");
    for (const char* c : {"db25", "db26"}) t[c] = perCamera(same(""), "fixed(0.01,300.00)");
    t["db27"] = perCamera(same("0"), "int(0,3)");
    t["db28"] = perCamera(same(""), std::nullopt);
    t["db36"] = list(1, "0", kBool);
    const CameraProfile& first = cameras[0];
    t["ea00"] = list(presets, "0", kBool);
    t["ea01"] = list(presets, "", std::nullopt);
    t["ea02"] = list(presets, "", std::nullopt);
    t["ea03"] = list(presets, "0", "int(0," + std::to_string(cameras.size() - 1) + ")");
    t["ea04"] = list(presets, homePan(first), degree_range(panLo, panHi));
    t["ea05"] = list(presets, homeTilt(first), degree_range(tiltLo, tiltHi));
    t["ea06"] = list(presets, homeZoom(first), degree_range(zoomLo, zoomHi));
    t["ea07"] = list(presets, "0", "int(0,2)");
    t["ea09"] = list(presets, "0", "int(0,3)");
    t["ea10"] = list(presets, "", std::nullopt);
    if (tools) {
        for (size_t i = 0; i < std::size(kToolPresets) && int(i) < presets; ++i) {
            const ToolPreset& tp = kToolPresets[i];
            t["ea00"].values[i] = "1";
            t["ea01"].values[i] = tp.name;
            t["ea04"].values[i] = degrees(std::clamp(tp.pan, first.panLeft, first.panRight));
            t["ea05"].values[i] = degrees(std::clamp(tp.tilt, first.tiltDown, first.tiltUp));
            t["ea06"].values[i] = degrees(std::clamp(tp.zoom, zoom_min(first), zoom_max(first)));
        }
    }
    t["ec10"] = scalar("0", "int(0,2)");
    t["ec11"] = scalar(tools ? "1:3:10,2:3:10" : "", std::nullopt);
    t["oc00"] = list(1, "0", "int(0,20)");
    // Element 0 of "oc08" is the motion frame rate in tenths on the session
    // family, and the older families' engine writes a duration times ten there.
    t["oc08"] = list(1, "0", profile.family == Family::KxR6 ? "int(0,300)" : "int(0,6000)");
    for (char area = '1'; area <= '4'; ++area) {
        const std::string base = std::string("oi") + area;
        t[base + "0"] = list(1, "0:0:0:0:0:0:0:0", std::nullopt);
        t[base + "1"] = list(1, std::string("Area") + area, std::nullopt);
        t[base + "2"] = list(1, "", std::nullopt);
    }
    t["ha00"] = scalar("80", "int(1,65535)", true);
    t["ha01"] = scalar("8080", "int(1,65535)", true);

    if (preset == "box") {
        for (const char* c : {"db11", "db12", "db13", "hb00", "hb10", "hp10", "so11", "sp11", "oj11"}) t.erase(c);
    } else if (preset == "constant") {
        t["db11"].type = "const";
        t["db12"].type = "int(5,5)";
        t["db13"].type = "fixed(1.0,1.0)";
    } else if (preset == "untyped") {
        for (auto& [code, p] : t) p.type.reset();
    }
    // The launcher's camera generations: the newest models name themselves
    // "KX-R6 ..." and have no port codes, the second generation lacks ha00.
    const std::string& model = profile.model_or_default();
    if (profile.generation == "newest") {
        t["ra00"].values[0] = model.rfind("KX-R6 ", 0) == 0 ? model : "KX-R6 Dome";
        t.erase("ha00"), t.erase("ha01");
    } else if (profile.generation == "second") {
        t["ra00"].values[0] = "KX-R3PA";
        t.erase("ha00");
    }
    for (const auto& [code, value] : profile.settingOverrides) {
        if (!value) {
            t.erase(code);
            continue;
        }
        SettingParam& p = t[code];
        if (p.values.empty()) p.values.push_back(*value);
        for (std::string& v : p.values) v = *value;
    }
    return t;
}

void CameraServer::revertUnsavedLocked() {
    for (const auto& [name, before] : unsaved_) {
        if (before)
            settings_[name] = *before;
        else
            settings_.erase(name);
    }
    if (!unsaved_.empty()) {
        ++changeGen_;
        changed_.notify_all();
    }
    unsaved_.clear();
}

void CameraServer::expireSettingLeaseLocked() {
    if (settingHolder_.empty() || settingHolder_ == "other") return;
    if (leaseNowLocked() - settingUsedMs_ <= profile_.settingLeaseMs) return;
    settingHolder_.clear();  // the lease has run out: the session's unsaved writes go with it
    revertUnsavedLocked();
}

bool CameraServer::settingHeldByOtherLocked(const std::string& client) {
    expireSettingLeaseLocked();
    return !settingHolder_.empty() && settingHolder_ != client;
}

std::optional<std::string> CameraServer::settingValueLocked(const std::string& name, bool written) const {
    if (auto it = settings_.find(name); written && it != settings_.end()) return it->second;
    std::string code;
    int element = -1;
    if (!split_name(name, code, element)) return std::nullopt;
    auto it = settingTable_.find(code);
    if (it == settingTable_.end()) return std::nullopt;
    const SettingParam& p = it->second;
    if (p.perCamera && element < 0) return settingValueLocked(code + "-0", written);
    if (!p.list) return element < 0 ? std::optional<std::string>(p.values[0]) : std::nullopt;
    if (element < 0 || size_t(element) >= p.values.size()) return std::nullopt;
    // Whether a camera is enabled follows the camera.
    if (code == "db00" && size_t(element) < profile_.cameras.size())
        return std::string(profile_.cameras[size_t(element)].enabled ? "1" : "0");
    return p.values[size_t(element)];
}

std::optional<std::string> CameraServer::settingValue(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return settingValueLocked(name);
}

void CameraServer::setSettingParam(const std::string& code, std::optional<SettingParam> param) {
    std::lock_guard lock(mutex_);
    for (auto it = settings_.begin(); it != settings_.end();)
        it = it->first == code || it->first.rfind(code + "-", 0) == 0 ? settings_.erase(it) : std::next(it);
    for (auto it = unsaved_.begin(); it != unsaved_.end();)
        it = it->first == code || it->first.rfind(code + "-", 0) == 0 ? unsaved_.erase(it) : std::next(it);
    if (param)
        settingTable_[code] = std::move(*param);
    else
        settingTable_.erase(code);
}

void CameraServer::holdSettingSessionAsOther() {
    std::lock_guard lock(mutex_);
    settingHolder_ = "other";
    revertUnsavedLocked();
}

void CameraServer::releaseSettingSession() {
    std::lock_guard lock(mutex_);
    settingHolder_.clear();
    revertUnsavedLocked();
}

void CameraServer::armSaveReboot() {
    std::lock_guard lock(mutex_);
    saveReboots_ = true;
}

// A write's value against the camera model and the codes' own rules (the
// type is checked already): angles within the ends of the camera they
// belong to, preset names, backlight and focus choices, the tour. 0
// accepted, else the SettingError number with `message`.
int CameraServer::checkSettingLocked(const std::string& code, int element, const std::string& v,
                                     const Params& writes, std::string& message) const {
    auto choice = [&](std::initializer_list<int> allowed) {
        int n = 0;
        if (to_int(v, n) && std::find(allowed.begin(), allowed.end(), n) != allowed.end()) return 0;
        message = "Out of range";
        return 2;
    };
    if (code == "ea07" || code == "db14") return choice({0, 2});
    if (code == "ea09" || code == "db27") return choice({0, 1, 3});
    if (code == "ea01" && is_tool_profile(profile_.settingProfile)) {
        const bool printable = std::all_of(v.begin(), v.end(), [](char c) { return c >= 32 && c <= 126 && c != '"'; });
        if (v.size() <= 15 && printable) return 0;
        message = "Invalid preset name";
        return 2;
    }
    if (code == "ec11") {
        // At most 20 entries "<preset>:<speed>:<pause>", joined by ",".
        size_t entries = 0;
        bool ok = true;
        for (size_t start = 0; ok && start < v.size();) {
            const size_t comma = std::min(v.find(',', start), v.size());
            const std::string entry = v.substr(start, comma - start);
            const size_t a = entry.find(':'), b = a == std::string::npos ? a : entry.find(':', a + 1);
            int n = 0;
            ok = ++entries <= 20 && b != std::string::npos && to_int(entry.substr(0, a), n) &&
                 to_int(entry.substr(a + 1, b - a - 1), n) && to_int(entry.substr(b + 1), n);
            start = comma + 1;
        }
        if (ok) return 0;
        message = "Invalid tour";
        return 2;
    }
    // Angles: a home position's camera is its element, a preset's its ea03.
    static const char* const kAxes[][2] = {{"db11", "ea04"}, {"db12", "ea05"}, {"db13", "ea06"}};
    int axis = -1;
    for (int a = 0; a < 3; ++a)
        if (code == kAxes[a][0] || code == kAxes[a][1]) axis = a;
    const std::optional<int> h = degree_hundredths(v);
    if (axis < 0 || !h) return 0;
    int camera = element;
    if (code[0] == 'e') {
        const std::string owner = "ea03-" + std::to_string(element);
        std::string text = settingValueLocked(owner).value_or("0");
        for (const auto& [k, value] : writes)
            if (k == owner) text = value;
        if (!to_int(text, camera)) return 0;
    }
    if (camera < 0 || size_t(camera) >= profile_.cameras.size()) return 0;
    const CameraProfile& c = profile_.cameras[size_t(camera)];
    const int lo = axis == 0 ? c.panLeft : axis == 1 ? c.tiltDown : zoom_min(c);
    const int hi = axis == 0 ? c.panRight : axis == 1 ? c.tiltUp : zoom_max(c);
    if (*h >= lo && *h <= hi) return 0;
    message = "Out of range";
    return 2;
}

bool CameraServer::toolSetting(Exchange& ex) {
    const HttpRequest& q = ex.req;
    const std::string& client = ex.conn.peerAddr;
    std::vector<std::string> reads, types;
    std::optional<std::string> pt;
    Params writes;
    for (const auto& [k, v] : q.params) {
        if (k == "lg" || k == "em") continue;
        if (k == "pt") pt = v;  // the last one counts
        else if (k == "el") for (auto& n : split_list(v)) reads.push_back(std::move(n));
        else if (k == "tl") for (auto& n : split_list(v)) types.push_back(std::move(n));
        else writes.emplace_back(k, v);
    }

    const bool lower = profile_.settingLowerHex;
    auto enc = [lower](const std::string& v) {
        std::string e = platform::text::url_encode(v);
        if (lower)
            for (size_t i = 0; i + 2 < e.size(); ++i)
                if (e[i] == '%') {
                    e[i + 1] = char(std::tolower(static_cast<unsigned char>(e[i + 1])));
                    e[i + 2] = char(std::tolower(static_cast<unsigned char>(e[i + 2])));
                    i += 2;
                }
        return e;
    };

    int status = 0;
    std::string errors, lines;
    bool reboot = false;
    auto addError = [&](int num, const std::string& name, const std::string& message) {
        if (!errors.empty()) errors += ",";
        errors += std::to_string(num) + ":" + name + "(" + enc(message) + ")";
    };

    std::unique_lock lock(mutex_);
    const bool heldByOther = profile_.settingConflict || settingHeldByOtherLocked(client);
    const bool holder = !settingHolder_.empty() && settingHolder_ == client;
    if (holder) settingUsedMs_ = leaseNowLocked();
    const bool changes = !writes.empty() || (pt && *pt != "3");

    // A close from another client ends the holder's session and drops its
    // unsaved writes (a launcher taking the camera over); every other
    // operation and write of another client meets the conflict.
    const bool takeOver = heldByOther && !profile_.settingConflict && pt == "5" && writes.empty();
    if (heldByOther && changes && !takeOver) {
        Reply r;
        r.body = "Status=1\nServerError=5:Conflict+CGI+access\n";
        if (profile_.settingEnd) r.body += "END\n";
        lock.unlock();
        return send(ex, r);
    }

    // Writes are checked as a whole: one refusal writes nothing.
    for (const auto& [name, v] : writes) {
        std::string code;
        int element = -1;
        auto it = split_name(name, code, element) ? settingTable_.find(code) : settingTable_.end();
        if (it != settingTable_.end() && it->second.perCamera && element < 0) element = 0;  // camera 1's
        if (it == settingTable_.end() || it->second.list != (element >= 0) ||
            (element >= 0 && size_t(element) >= it->second.values.size())) {
            addError(1, name, "Unknown parameter");
            continue;
        }
        const std::string key = element < 0 ? code : code + "-" + std::to_string(element);
        std::string message;
        if (const int e = check_value(it->second, v, settingValueLocked(key).value_or("")))
            addError(e, name, e == 3 ? "Cannot be set" : "Out of range");
        else if (const int e2 = checkSettingLocked(code, element, v, writes, message))
            addError(e2, name, message);
    }
    if (!errors.empty()) {
        status = 1;
    } else {
        // A write takes effect at once for every reader. Inside the holder's
        // session it stays unsaved until pt=4; the close or the lease's end
        // undoes it. Outside a session it is saved at once. pt=3 only checks.
        const bool unsaved = holder && pt != "4";
        for (const auto& [name, v] : writes) {
            if (pt == "3") break;
            std::string code;
            int element = -1;
            (void)split_name(name, code, element);
            const SettingParam& param = settingTable_[code];
            const std::string key = param.perCamera && element < 0 ? code + "-0" : name;
            if (unsaved && !unsaved_.count(key)) {
                auto before = settings_.find(key);
                unsaved_[key] = before == settings_.end() ? std::nullopt : std::optional<std::string>(before->second);
            } else if (!unsaved && param.reboot && settingValueLocked(key) != v) {
                reboot = true;
            }
            settings_[key] = v;
        }
        if (pt == "1") {
            settingHolder_ = client;  // the same holder opening again keeps its session
            settingUsedMs_ = leaseNowLocked();
        } else if (pt == "4") {
            // Saved: a changed code that restarts the camera, or an armed restart, restarts it.
            for (const auto& [name, before] : unsaved_) {
                std::string code;
                int element = -1;
                (void)split_name(name, code, element);
                if (!settingTable_[code].reboot) continue;
                const std::string saved = before ? *before : settingValueLocked(name, false).value_or("");
                if (settingValueLocked(name).value_or("") != saved) reboot = true;
            }
            unsaved_.clear();
            if (saveReboots_) reboot = true, saveReboots_ = false;
        } else if (pt == "5") {
            if (holder || takeOver) settingHolder_.clear(), revertUnsavedLocked();
        } else if (pt == "6") {
            reboot = true;
        } else if (pt == "7") {
            for (auto it = settings_.begin(); it != settings_.end();) {
                std::string code;
                int element = -1;
                const bool ours = split_name(it->first, code, element) && settingTable_.count(code);
                it = ours ? settings_.erase(it) : std::next(it);
            }
            unsaved_.clear();
        } else if (pt && *pt != "3") {
            status = 2;  // no such operation
        }
        if (!writes.empty() || pt == "4" || pt == "7") {
            ++changeGen_;
            changed_.notify_all();
        }
    }

    // Reads and types in the order asked; codes the camera lacks answer no
    // line and are named in SettingError when the profile says so.
    std::vector<std::string> unknown;
    for (const std::string& name : reads) {
        std::string code;
        int element = -1;
        auto it = split_name(name, code, element) ? settingTable_.find(code) : settingTable_.end();
        if (it == settingTable_.end()) {
            unknown.push_back(name);
            continue;
        }
        if (it->second.list && element < 0 && !it->second.perCamera) {
            for (size_t i = 0; i < it->second.values.size(); ++i) {
                const std::string n = code + "-" + std::to_string(i);
                lines += "Val" + n + "=" + enc(settingValueLocked(n).value_or("")) + "\n";
            }
        } else if (auto v = settingValueLocked(name)) {
            lines += "Val" + name + "=" + enc(*v) + "\n";
        } else {
            unknown.push_back(name);
        }
    }
    for (const std::string& name : types) {
        auto it = settingTable_.find(name);
        if (it == settingTable_.end()) {
            if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) unknown.push_back(name);
            continue;
        }
        if (!it->second.type) continue;
        lines += "Typ" + name + (it->second.typeAsElement ? "-0" : "") + "=" + enc(*it->second.type) + "\n";
    }
    if (!unknown.empty() && profile_.settingUnknownStatus1 && status == 0) {
        status = 1;
        for (const std::string& name : unknown) addError(1, name, "Unknown parameter");
    }
    const bool restart = reboot && status == 0 && (pt == "4" || pt == "6");
    const int downtime = profile_.rebootMs;
    if (restart) {  // what was not saved is lost with the restart
        settingHolder_.clear();
        revertUnsavedLocked();
    }
    lock.unlock();

    Reply r;
    r.body = "Status=" + std::to_string(status) + "\n";
    if (!errors.empty()) r.body += "SettingError=" + errors + "\n";
    r.body += lines;
    if (restart && pt == "4") r.body += "reboot=1\n";
    if (profile_.settingEnd) r.body += "END\n";
    if (restart) {
        // The camera restarts: connections are refused from the reply on
        // until the downtime ends.
        rebootUntilMs_ = steady_ms() + downtime;
        suspendListener();
        send(ex, r);
        return false;
    }
    return send(ex, r);
}

}  // namespace camsim
