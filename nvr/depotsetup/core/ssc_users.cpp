// Users and groups files: reading line by line (LF, a CR stripped, long lines
// skipped), replacing both as one set (platform/fs/file_set.h) under the lock
// the users-file tool takes; a save a dead process left is finished or undone
// before the files are read.
#include "nvr/depotsetup/core/ssc_users.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/digest/digest.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_set.h"

namespace {

SSC_UserWriteFault g_fault = nullptr;
platform::fs::FileSetHook g_hook;

std::error_code injected() {
    return std::make_error_code(std::errc::io_error);
}

// The pair in the order it is replaced: the groups file first, so that
// between the two renames a user taken out of "nvr_admin" has lost the
// right already, and one added to it cannot log in yet.
std::vector<std::filesystem::path> pair_of(const std::filesystem::path& users,
                                           const std::filesystem::path& groups) {
    return {groups, users};
}

// The save's steps as the fault hook names them.
std::optional<SSC_UserWriteStep> step_of(platform::fs::FileSetStep step, size_t index) {
    using S = platform::fs::FileSetStep;
    const bool users = index == 1;
    switch (step) {
        case S::Stage:
            return users ? SSC_UserWriteStep::UsersTemp : SSC_UserWriteStep::GroupsTemp;
        case S::Backup:
            return SSC_UserWriteStep::Backup;
        case S::Rename:
            return users ? SSC_UserWriteStep::RenameUsers : SSC_UserWriteStep::RenameGroups;
        default:
            return std::nullopt;
    }
}

platform::fs::FileSetOptions pair_options() {
    platform::fs::FileSetOptions o;
    o.mode = 0600;
    if (g_hook || g_fault) {
        o.hook = [](platform::fs::FileSetStep step, size_t index) -> std::error_code {
            if (g_hook)
                if (auto ec = g_hook(step, index)) return ec;
            const auto named = step_of(step, index);
            return named && g_fault && g_fault(*named) ? injected() : std::error_code{};
        };
    }
    return o;
}

// The users-file tools' lock on the folder of the users file, held for a
// whole read or read-modify-write. A folder that does not exist yet holds no
// files and needs no lock (`missing` says so).
std::error_code lock_folder(const std::filesystem::path& users_path, platform::fs::UniqueFd& dir,
                            bool* missing) {
    const auto folder = users_path.parent_path();
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) {
        if (missing && errno == ENOENT) {
            *missing = true;
            return {};
        }
        return std::error_code(errno, std::generic_category());
    }
    if (::flock(dir.fd, LOCK_EX) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

constexpr size_t kUserFileMax = 64u << 20;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() <= kSscUserLineMax) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Reads a file: nothing when it does not exist, an error for anything else.
std::error_code read_optional(const std::filesystem::path& p, std::optional<std::string>& out) {
    std::string text;
    if (auto ec = platform::fs::read_file(p, text, kUserFileMax)) {
        if (ec == std::errc::no_such_file_or_directory) {
            out.reset();
            return {};
        }
        return ec;
    }
    out = std::move(text);
    return {};
}

std::error_code full_path(const char* rel, std::filesystem::path& out) {
    return platform::fs::data_path(rel, out);
}

}  // namespace

void SSC_SetUserWriteFault(SSC_UserWriteFault f) {
    g_fault = f;
}

void SSC_SetUserWriteHook(platform::fs::FileSetHook hook) {
    g_hook = std::move(hook);
}

bool SSC_User::SSC_MakeDigest(std::string_view realm) {
    digest_ = platform::digest::digest_ha1(name_, realm, password_);
    return true;
}

bool SSC_UserFiles::SSC_ReadUserFiles(const char* users_rel, const char* groups_rel, std::string* error) {
    std::filesystem::path users_path, groups_path;
    if (full_path(users_rel, users_path) || full_path(groups_rel, groups_path)) return false;
    // A save that died half-way is finished or undone first, under the lock.
    platform::fs::UniqueFd dir;
    bool no_folder = false;
    std::error_code ec = lock_folder(users_path, dir, &no_folder);
    if (!ec && !no_folder)
        ec = platform::fs::recover_file_set(pair_of(users_path, groups_path), pair_options());
    if (ec) {
        read_ok_ = false;
        if (error) *error = users_path.string() + ": " + ec.message();
        return false;
    }
    if (auto ec = read_optional(users_path, users_read_)) {
        read_ok_ = false;
        if (error) *error = users_path.string() + ": " + ec.message();
        return false;
    }
    // A groups file that cannot be read gives no administrators, never a lost user.
    if (read_optional(groups_path, groups_read_)) groups_read_.reset();
    read_ok_ = true;
    const size_t first = users.size();
    const std::string users_text = users_read_.value_or(""), groups_text = groups_read_.value_or("");
    for (std::string_view line : lines_of(users_text)) {
        const size_t a = line.find(':');
        if (a == std::string_view::npos) continue;
        const size_t b = line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, a), realm = line.substr(a + 1, b - a - 1),
                               digest = line.substr(b + 1);
        if (name.empty() || realm.empty() || digest.empty()) continue;
        users.emplace_back(std::string(name), std::string(), std::string(digest), false);
    }
    bool in_admin = false;
    for (std::string_view line : lines_of(groups_text)) {
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
            const std::string_view word = line.substr(i, j - i);
            i = j;
            if (word.empty()) continue;
            if (word.back() == ':') {
                in_admin = word.substr(0, word.size() - 1) == platform::digest::kAdminGroup;
                continue;
            }
            if (!in_admin) continue;
            for (size_t u = first; u < users.size(); ++u) {
                if (users[u].name() == word) {
                    users[u].set_administrator(true);
                    break;
                }
            }
        }
    }
    return true;
}

std::string SSC_UserFiles::UsersText() const {
    std::string out;
    for (const SSC_User& u : users)
        out += platform::digest::digest_users_line(u.name(), platform::digest::kRealm, u.digest());
    return out;
}

std::string SSC_UserFiles::GroupsText() const {
    std::string out = std::string(platform::digest::kAdminGroup) + ":";
    for (const SSC_User& u : users)
        if (u.administrator()) out += " " + u.name();
    return out + "\n";
}

bool SSC_UserFiles::SSC_WriteUserFiles(const char* users_rel, const char* groups_rel, int& err,
                                       std::string* error) {
    auto fail = [&](const std::string& what, std::error_code ec) {
        err = ec.value();
        if (error) *error = what + ": " + ec.message();
        return false;
    };
    std::filesystem::path users_path, groups_path;
    if (auto ec = full_path(users_rel, users_path)) return fail(users_rel, ec);
    if (auto ec = full_path(groups_rel, groups_path)) return fail(groups_rel, ec);
    if (!read_ok_) return fail(users_path.string(), std::make_error_code(std::errc::permission_denied));
    if (auto ec = platform::fs::make_path(users_path, true)) return fail(users_path.string(), ec);
    if (auto ec = platform::fs::make_path(groups_path, true)) return fail(groups_path.string(), ec);

    // The users-file tools' lock: one read-modify-write of the pair at a time.
    platform::fs::UniqueFd dir;
    if (auto ec = lock_folder(users_path, dir, nullptr)) return fail(users_path.parent_path().string(), ec);
    const platform::fs::FileSetOptions options = pair_options();
    if (auto ec = platform::fs::recover_file_set(pair_of(users_path, groups_path), options))
        return fail(users_path.string(), ec);

    std::optional<std::string> users_now, groups_now;
    if (auto ec = read_optional(users_path, users_now)) return fail(users_path.string(), ec);
    if (read_optional(groups_path, groups_now)) groups_now = groups_read_;
    if (users_now != users_read_ || groups_now != groups_read_) {
        // Someone else changed the users since they were read: theirs stays.
        return fail(users_path.string() + " changed since it was read",
                    std::make_error_code(std::errc::resource_unavailable_try_again));
    }

    // Both new files complete before either replaces its file; the pair
    // replaced stays as ".bak"; a save that dies anywhere is finished or undone
    // by the next reader (platform/fs/file_set.h).
    const std::string users_text = UsersText(), groups_text = GroupsText();
    if (auto ec =
            platform::fs::replace_file_set({{groups_path, groups_text}, {users_path, users_text}}, options))
        return fail(users_path.string(), ec);
    users_read_ = users_text;
    groups_read_ = groups_text;
    err = 0;
    return true;
}
