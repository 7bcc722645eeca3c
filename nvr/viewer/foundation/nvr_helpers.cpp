// Viewer helpers (see nvr_helpers.h).
#include "nvr/viewer/foundation/nvr_helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/fs/data_root.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

namespace {

// A variable that is set and not empty.
constexpr double kRoundingTolerance = 0.00001;

// An empty variable counts as unset, so HOME="" or HALVI_VIEWER_ROOT="" falls through to the next
// source instead of giving an empty path.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// HOME wins over the password database. The entry's strings live in buf, so the folder is copied
// into the returned path before buf goes. A failed lookup, a missing entry or no folder gives an
// empty path.
std::filesystem::path home_folder() {
    if (const char* home = env("HOME")) return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// HALVI_VIEWER_ROOT is taken whole, without the halvi/pelorin suffix, and may be relative;
// GetViewerDataFolder makes it absolute.
std::filesystem::path viewer_root() {
    if (const char* root = env("HALVI_VIEWER_ROOT")) return root;
    // A relative XDG_DATA_HOME is invalid and ignored, as for every XDG base folder.
    if (const char* data = env("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "halvi" / "pelorin";
    const std::filesystem::path home = home_folder();
    // Without this check an unknown home would yield the relative path
    // ".local/share/halvi/pelorin".
    if (home.empty()) return {};
    return home / ".local" / "share" / "halvi" / "pelorin";
}

template <class Char>
std::basic_string<Char> path_folder(std::basic_string_view<Char> path) {
    // Searches backwards, with i tested before it is decremented, so index 0 is looked at and an
    // empty path ends at once. "C:\clips\a.avi" gives "C:\clips\" and "C:a.avi" gives "C:". In
    // UTF-8 the bytes of a multi-byte character are all above 0x7F, so none is mistaken for a
    // separator.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == Char('/') || path[i] == Char('\\') || path[i] == Char(':'))
            return std::basic_string<Char>(path.substr(0, i + 1));
    }
    return {};
}

}  // namespace

std::string GetViewerDataFolder() {
    std::filesystem::path root = viewer_root();
    if (root.empty()) return {};
    std::error_code ec;
    root = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec) return {};
    // A non-zero result is a failure. This runs at each call, since the result is not cached.
    if (platform::fs::make_path(root, false, 0700)) return {};
    std::string s = root.string();
    // A root given with a trailing "/" keeps just that one.
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::u16string GetPathFolder(std::u16string_view path) { return path_folder<char16_t>(path); }
std::string GetPathFolder(std::string_view path) { return path_folder<char>(path); }

std::u16string ToWideString(const char* text) {
    return text != nullptr ? platform::text::utf8_to_utf16(text) : std::u16string();
}
std::u16string ToWideStringFromStd(const std::string& text) { return platform::text::utf8_to_utf16(text); }
std::string ToNarrowString(const char16_t* text) {
    return text != nullptr ? platform::text::utf16_to_utf8(text) : std::string();
}
std::string ToNarrowStringFromStd(const std::u16string& text) { return platform::text::utf16_to_utf8(text); }

std::u16string GetViewerString(uint32_t id, const char16_t* english) {
    // An empty table text counts as missing, and a null english then gives "".
    std::u16string text = platform::ui::ui_services().load_string(id);
    return text.empty() ? std::u16string(english != nullptr ? english : u"") : text;
}

bool UnixTimeToLocalSystemTime(int32_t seconds, platform::clock::SystemTime& out) {
    return TimeToLocalSystemTime(seconds, out);
}

bool TimeToLocalSystemTime(int64_t seconds, platform::clock::SystemTime& out) {
    platform::clock::SystemTime t;
    // Converted into a local first, so that a failure leaves out untouched.
    if (!platform::clock::local_system_time(seconds, t)) return false;
    out = t;
    return true;
}

// Scales, adds one half plus the scaled tolerance, and floors. 1.005 at two places is held as
// slightly less, 100.4999... once scaled; adding 0.501 passes 101, so the result is 1.01.
double RoundToDecimals(double value, int n) {
    // Negative n would make the factor 0 (a division by zero); beyond 15 digits a double has no more.
    const double p = static_cast<double>(static_cast<int64_t>(std::pow(10.0, std::clamp(n, 0, 15))));
    // The tolerance is 0.00001 of the value itself, so that 2.344999 rounds to 2.35 at two places
    // (a fixed 0.00001 after scaling would reach only 2.3449999).
    return std::floor(value * p + 0.5 + kRoundingTolerance * p) / p;
}
