// NetPrimer's settings file and lists.
#include "tools/netprimer/core/npr_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tools/netprimer/core/npr_bootp.h"
#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {
namespace {

// Locates the settings file, reads and checks its values, and builds the time zone and video
// signal lists. Load or FromText fills a Settings object once, and its accessors look up and check
// a value at each call. The list loaders take the file's section or else the built-in strings,
// then work out which entry is selected. A folder variable from the environment counts only when
// it starts with a slash.
std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

std::string ListKey(size_t n) {
    char key[8];
    std::snprintf(key, sizeof key, "%03zu", n);
    return key;
}

// Built-in entries: consecutive strings from `first` until one is missing.
std::vector<std::string> BuiltInList(uint32_t first) {
    std::vector<std::string> out;
    // The list has no stored length, so a string with the ID right after the last entry would
    // become part of it.
    for (uint32_t id = first; out.size() < kMaxListEntries; ++id) {
        std::string text = Strings().get(id);
        if (text.empty()) break;
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

std::filesystem::path XdgFolder(const char* variable, const char* home_relative) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
    return HomeFolder() / home_relative;
}

std::filesystem::path FindSettingsFile(const std::filesystem::path& program) {
    std::filesystem::path beside = program;
    // += extends the file name itself: "/opt/np" becomes "/opt/np.INI". The / operator would make
    // ".INI" a name below it.
    beside += ".INI";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    return XdgFolder("XDG_CONFIG_HOME", ".config") / "halvi" / kSettingsFileName;
}

bool IsDottedQuad(std::string_view text) { return ParseDottedQuad(text).has_value(); }

bool IsContiguousMask(std::string_view text) {
    const auto mask = ParseDottedQuad(text);
    if (!mask) return false;
    // Set bits from the top without a gap: the complement plus one is a power of two.
    const uint32_t host = ~*mask;
    return (host & (host + 1)) == 0;
}

Settings Settings::Load(const std::filesystem::path& file) {
    Settings s;
    // load_profile's result tests true on failure, hence the negation.
    s.exists_ = !platform::profile::load_profile(file, s.doc_);
    return s;
}

Settings Settings::FromText(std::string_view text) {
    Settings s;
    s.doc_ = platform::profile::ProfileDocument::parse(text);
    s.exists_ = true;
    return s;
}

std::optional<std::string> Settings::Value(std::string_view key) const {
    return doc_.get(kSettingsSection, key);
}

// A missing key compares unequal to the text, so the log is off by default.
bool Settings::LogEnabled() const { return Value("logenable") == "YES"; }

std::optional<std::string> Settings::ReadIniSubnetMask() const {
    auto v = Value("subnetmask");
    if (!v || v->empty()) return std::nullopt;
    if (!IsDottedQuad(*v) || *v == "255.255.255.255" || !IsContiguousMask(*v)) return std::string(kNoAddress);
    return v;
}

std::optional<std::string> Settings::ReadIniRouter() const {
    auto v = Value("router");
    if (!v || v->empty()) return std::nullopt;
    if (!IsDottedQuad(*v) || *v == "255.255.255.255") return std::string(kNoAddress);
    return v;
}

std::optional<int32_t> Settings::TimeZone() const {
    const auto v = Value("timezone");
    if (!v) return std::nullopt;
    return platform::profile::profile_text_to_int(*v);
}

std::optional<int32_t> Settings::VideoSignal() const {
    const auto v = Value("videosignal");
    if (!v) return std::nullopt;
    return platform::profile::profile_text_to_int(*v);
}

std::optional<std::vector<std::string>> Settings::ListSection(std::string_view section) const {
    // Having no "001" means having no list, and the callers then use the built-in one. A "001"
    // that is present but empty gives an empty list instead, which doesn't bring the built-in
    // entries back.
    if (!exists_ || !doc_.has(section, ListKey(1))) return std::nullopt;
    std::vector<std::string> out;
    for (size_t n = 1; n <= kMaxListEntries; ++n) {
        auto v = doc_.get(section, ListKey(n));
        if (!v || v->empty()) break;
        out.push_back(std::move(*v));
    }
    return out;
}

int32_t PcTimeZoneBias() {
    const time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff counts seconds east of UTC, so the sign is turned: nine hours ahead is 32400 and
    // gives -540.
    return int32_t(-local.tm_gmtoff / 60);
}

TimeZoneList LoadTimeZoneList(const Settings& settings, std::optional<int32_t>& remembered, int32_t pc_bias) {
    TimeZoneList list;
    const auto lines =
        settings.ListSection(Strings().get(kStrTimeZoneSection)).value_or(BuiltInList(kStrFirstTimeZone));
    for (const std::string& line : lines) {
        const size_t bar = line.find('|');
        // Only the first bar splits the line: "60|A|B" gives the text "A|B".
        if (bar == std::string::npos) continue;
        list.entries.push_back({platform::profile::profile_text_to_int(line.substr(0, bar)), line.substr(bar + 1)});
    }
    // Returns before entries[0] is used below, and leaves the remembered value as it was.
    if (list.entries.empty()) return list;
    const int32_t wanted = remembered ? *remembered : settings.exists() ? settings.TimeZone().value_or(pc_bias) : pc_bias;
    for (size_t i = 0; i < list.entries.size(); ++i) {
        if (list.entries[i].value == wanted) {
            list.selected = i;
            return list;
        }
    }
    // Reached only when no entry matched. Storing the first entry's value keeps the remembered
    // time zone in step with what is selected.
    list.selected = 0;
    remembered = list.entries[0].value;
    return list;
}

VideoSignalList LoadVideoSignalList(const Settings& settings, int32_t camera_video_signal) {
    VideoSignalList list;
    list.entries =
        settings.ListSection(Strings().get(kStrVideoSignalSection)).value_or(BuiltInList(kStrFirstVideoSignal));
    if (camera_video_signal == -1 || list.entries.empty()) return list;
    // Only the camera's 0 is turned into 1 here; a 0 from the file is caught by the range check
    // below, with the same result.
    int64_t wanted = settings.VideoSignal().value_or(camera_video_signal == 0 ? 1 : camera_video_signal);
    if (wanted < 1 || wanted > int64_t(list.entries.size())) wanted = 1;
    // Signal values count from 1 and entries from 0, so value 3 selects entries[2].
    list.selected = size_t(wanted - 1);
    return list;
}

}  // namespace netprimer
