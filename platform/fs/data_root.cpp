// Data folder and its sub-folders; Windows-style relative paths below it.
#include "platform/fs/data_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs/path_rules.h"

namespace platform::fs {

namespace detail {

// Also true for an empty string; the caller has dropped empty components and "." before asking.
static bool only_dots_and_blanks(std::string_view c) {
    for (char ch : c) {
        if (ch != '.' && ch != ' ') return false;
    }
    return true;
}

// Components are appended as they pass, so on an error out may already hold the first ones.
// Callers therefore hand in a local path and publish it only on success.
std::error_code append_windows_components(std::string_view rest, std::filesystem::path& out) {
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find_first_of("\\/", pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view c = rest.substr(pos, end - pos);
        // Steps past the separator. For "conf\\re.cfg" the first end is 4 and the scan resumes at
        // 5; the last end is the length, 11, so pos becomes 12 and the loop stops.
        pos = end + 1;
        if (c.empty() || c == ".") continue;
        // Windows strips trailing dots and blanks, so ". ." or "..." could name
        // the parent there; none of them is a name we would write ourselves.
        if (only_dots_and_blanks(c)) return std::make_error_code(std::errc::invalid_argument);
        for (char ch : c) {
            // Where char is signed, UTF-8 bytes above 0x7f would be negative and fail the control
            // character test without this cast.
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0x7f || ch == ':') return std::make_error_code(std::errc::invalid_argument);
        }
        out /= std::string(c);
    }
    return {};
}

}  // namespace detail

std::filesystem::path data_root() {
    const char* env = std::getenv("DAZ_ROOT");
    if (env == nullptr || *env == '\0') return std::filesystem::path(kDefaultDataRoot);
    std::error_code ec;
    // A relative DAZ_ROOT is resolved against the working directory of the moment. The normalising
    // below works on the text alone and resolves no links.
    auto p = std::filesystem::absolute(env, ec);
    if (ec) return std::filesystem::path(env);
    return p.lexically_normal();
}

std::filesystem::path data_dir(DataDir which) {
    const char* name = "conf";
    switch (which) {
        case DataDir::Conf:
            name = "conf";
            break;
        case DataDir::Logs:
            name = "logs";
            break;
        case DataDir::EventFiles:
            name = "eventfiles";
            break;
        case DataDir::Run:
            name = "run";
            break;
        case DataDir::Drives:
            name = "drives";
            break;
    }
    return data_root() / name;
}

std::error_code ensure_data_dir(DataDir which, mode_t mode) {
    return make_path(data_dir(which), false, mode);
}

std::error_code data_path(std::string_view relative, std::filesystem::path& out) {
    // Leading separators must be caught here, because the splitter would drop them as empty
    // components and accept the path as relative.
    if (relative.empty() || relative.front() == '\\' || relative.front() == '/' ||
        (relative.size() >= 2 && relative[1] == ':')) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::filesystem::path p = data_root();
    if (auto ec = detail::append_windows_components(relative, p)) return ec;
    out = std::move(p);
    return {};
}

std::error_code make_path(const std::filesystem::path& path, bool leave_last, mode_t mode) {
    std::filesystem::path dir = leave_last ? path.parent_path() : path;
    // A bare file name with leave_last has no parent, so there is nothing to create.
    if (dir.empty()) return {};
    std::filesystem::path cur;
    for (const auto& part : dir) {
        cur /= part;
        if (part == "/" || part.empty()) continue;
        // Tries mkdir first and looks only on failure, so a folder made by another process in
        // between counts as success.
        if (::mkdir(cur.c_str(), mode) == 0) continue;
        const int err = errno;
        struct stat st {};
        // stat follows links, so a link to a folder is accepted as one.
        if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Something other than a folder in the way is reported as ENOTDIR. Folders created before
        // the failure are left in place.
        return std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category());
    }
    return {};
}

}  // namespace platform::fs
