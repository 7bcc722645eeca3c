// The tools' setting protocol ("em=2"): parameter tables per family with
// type texts, the setting session with its lease, staged writes, check, save
// (with restart), close, restart and factory values, refusals as SettingError
// lists, replies ended by "END".
#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

// Type check of a write: "int(a,b)" and "fixed(a,b)" ranges, "const" refused,
// no type (names, lists of numbers) anything. 0 accepted, else the
// SettingError number: 2 out of range, 3 cannot be set.
int check_value(const SettingParam& p, const std::string& v) {
    if (!p.type || p.type->empty()) return 0;
    const std::string& t = *p.type;
    if (t == "const") return 3;
    const bool integer = t.rfind("int(", 0) == 0, decimal = t.rfind("fixed(", 0) == 0;
    if (!integer && !decimal) return 0;
    const size_t open = t.find('('), comma = t.find(','), close = t.find(')');
    if (comma == std::string::npos || close == std::string::npos) return 0;
    const double lo = std::strtod(t.substr(open + 1, comma - open - 1).c_str(), nullptr);
    const double hi = std::strtod(t.substr(comma + 1, close - comma - 1).c_str(), nullptr);
    if (lo == hi) return 3;
    if (decimal && v.empty()) return 0;  // no limit
    if (v.empty() || (integer && v.find_first_not_of("-0123456789") != std::string::npos)) return 2;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    if (end != v.c_str() + v.size() || errno != 0 || d < lo || d > hi) return 2;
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

std::map<std::string, SettingParam> tool_setting_table(const ServerProfile& profile) {
    std::map<std::string, SettingParam> t;
    const int presets = 64;
    t["ra00"] = scalar(profile.serverName, std::nullopt);
    t["ra01"] = scalar("1", "const");
    t["ra03"] = scalar(std::to_string(profile.cameras.size()), "const");
    t["ra04"] = scalar(std::to_string(presets), "const");
    t["ra05"] = scalar("0", kBool);
    t["ra06"] = scalar("0:0", std::nullopt);
    for (const char* c : {"cb00", "ce00", "cg00", "fb00", "oa00", "oe00", "so11", "sp11", "oj11", "db14", "db20",
                          "db27"})
        t[c] = scalar("0", kBool);
    t["hb00"] = scalar("1", kBool);
    t["hb10"] = scalar("1", kBool);
    t["hp10"] = list(8, "", std::nullopt);
    t["db00"] = scalar("1", "const");
    t["db03"] = scalar("0", "const");
    t["db07"] = scalar(profile.model_or_default(), std::nullopt);
    t["db11"] = scalar("0", "int(-17500,17500)");
    t["db12"] = scalar("0", "int(-9000,0)");
    t["db13"] = scalar("100", "int(100,1000)");
    for (const char* c : {"db21", "db22", "db23", "db24", "db25", "db26"}) t[c] = scalar("", "fixed(-180.00,180.00)");
    t["db28"] = scalar("0", "int(0,255)");
    t["db36"] = list(1, "0", kBool);
    t["ea00"] = list(presets, "0", kBool);
    t["ea01"] = list(presets, "", std::nullopt);
    t["ea02"] = list(presets, "", std::nullopt);
    t["ea03"] = list(presets, "0", "int(0,3)");
    t["ea04"] = list(presets, "0.00", "fixed(-175.00,175.00)");
    t["ea05"] = list(presets, "0.00", "fixed(-90.00,0.00)");
    t["ea06"] = list(presets, "1.00", "fixed(1.00,10.00)");
    t["ea07"] = list(presets, "0", kBool);
    t["ea09"] = list(presets, "0", kBool);
    t["ea10"] = list(presets, "0", "int(0,255)");
    t["ec10"] = scalar("0", "int(0,2)");
    t["ec11"] = list(8, "", std::nullopt);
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

    const std::string& preset = profile.settingProfile;
    if (preset == "box") {
        for (const char* c : {"db11", "db12", "db13", "hb00", "hb10", "hp10", "so11", "sp11", "oj11"}) t.erase(c);
    } else if (preset == "constant") {
        t["db11"].type = "const";
        t["db12"].type = "int(5,5)";
        t["db13"].type = "fixed(1.0,1.0)";
    } else if (preset == "untyped") {
        for (auto& [code, p] : t) p.type.reset();
    }
    return t;
}

bool CameraServer::settingHeldByOtherLocked(const std::string& client) {
    if (settingHolder_.empty()) return false;
    if (settingHolder_ != "other" &&
        std::chrono::steady_clock::now() - settingUsed_ > std::chrono::milliseconds(profile_.settingLeaseMs)) {
        settingHolder_.clear();  // the lease has run out
        staged_.clear();
        return false;
    }
    return settingHolder_ != client;
}

std::optional<std::string> CameraServer::settingValueLocked(const std::string& name) const {
    if (auto it = settings_.find(name); it != settings_.end()) return it->second;
    std::string code;
    int element = -1;
    if (!split_name(name, code, element)) return std::nullopt;
    auto it = settingTable_.find(code);
    if (it == settingTable_.end()) return std::nullopt;
    const SettingParam& p = it->second;
    if (!p.list) return element < 0 ? std::optional<std::string>(p.values[0]) : std::nullopt;
    if (element < 0 || size_t(element) >= p.values.size()) return std::nullopt;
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
    if (param)
        settingTable_[code] = std::move(*param);
    else
        settingTable_.erase(code);
}

void CameraServer::holdSettingSessionAsOther() {
    std::lock_guard lock(mutex_);
    settingHolder_ = "other";
    staged_.clear();
}

void CameraServer::releaseSettingSession() {
    std::lock_guard lock(mutex_);
    settingHolder_.clear();
    staged_.clear();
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
    if (holder) settingUsed_ = std::chrono::steady_clock::now();
    const bool changes = !writes.empty() || (pt && *pt != "3");

    if (heldByOther && changes) {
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
        if (it == settingTable_.end() || it->second.list != (element >= 0) ||
            (element >= 0 && size_t(element) >= it->second.values.size())) {
            addError(1, name, "Unknown parameter");
            continue;
        }
        if (const int e = check_value(it->second, v)) addError(e, name, e == 3 ? "Cannot be set" : "Out of range");
    }
    if (!errors.empty()) {
        status = 1;
    } else {
        auto commit = [&](const std::string& name, const std::string& v) {
            std::string code;
            int element = -1;
            (void)split_name(name, code, element);
            if (settingTable_[code].reboot && settingValueLocked(name) != v) reboot = true;
            settings_[name] = v;
        };
        const bool staging = holder && (!pt || *pt == "3");
        for (const auto& [name, v] : writes) {
            if (staging)
                staged_[name] = v;
            else if (!pt || *pt == "4")
                commit(name, v);
        }
        if (pt == "1") {
            settingHolder_ = client;
            settingUsed_ = std::chrono::steady_clock::now();
            staged_.clear();
        } else if (pt == "4") {
            for (const auto& [name, v] : staged_) commit(name, v);
            staged_.clear();
        } else if (pt == "5") {
            if (holder) settingHolder_.clear();
            staged_.clear();
        } else if (pt == "6") {
            reboot = true;
        } else if (pt == "7") {
            for (auto it = settings_.begin(); it != settings_.end();) {
                std::string code;
                int element = -1;
                const bool ours = split_name(it->first, code, element) && settingTable_.count(code);
                it = ours ? settings_.erase(it) : std::next(it);
            }
            staged_.clear();
        } else if (pt && *pt != "3") {
            status = 2;  // no such operation
        }
        if (!writes.empty() || pt == "4") {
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
        if (it->second.list && element < 0) {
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
    if (restart) {
        settingHolder_.clear();
        staged_.clear();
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
        rebootUntilMs_ = steady_ms() + profile_.rebootMs;
        suspendListener();
        send(ex, r);
        return false;
    }
    return send(ex, r);
}

}  // namespace camsim
