// Users and groups files: reading line by line (LF, a CR stripped, long lines
// skipped), writing both through temporary files that are complete before
// either replaces its file, under the lock the users-file tool takes.
#include "nvr/depotsetup/core/ssc_users.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/digest/digest.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"

namespace {

SSC_UserWriteFault g_fault = nullptr;

bool fault(SSC_UserWriteStep step) {
    return g_fault && g_fault(step);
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

std::error_code injected() {
    return std::make_error_code(std::errc::io_error);
}

// Writes a file's new version up to the rename.
std::error_code prepare(platform::fs::AtomicFile& f, const std::filesystem::path& p, const std::string& text) {
    std::error_code ec = f.open(p, 0600);
    if (!ec) ec = f.keep_owner();
    if (!ec) ec = f.write(text);
    return ec;
}

std::error_code replace(const std::filesystem::path& p, const std::string& text) {
    platform::fs::AtomicFile f;
    std::error_code ec = prepare(f, p, text);
    if (!ec) ec = f.commit();
    return ec;
}

}  // namespace

void SSC_SetUserWriteFault(SSC_UserWriteFault f) {
    g_fault = f;
}

bool SSC_User::SSC_MakeDigest(std::string_view realm) {
    digest_ = platform::digest::digest_ha1(name_, realm, password_);
    return true;
}

bool SSC_UserFiles::SSC_ReadUserFiles(const char* users_rel, const char* groups_rel, std::string* error) {
    std::filesystem::path users_path, groups_path;
    if (full_path(users_rel, users_path) || full_path(groups_rel, groups_path)) return false;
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

    // The users-file tool's lock: one read-modify-write of the pair at a time.
    const auto folder = users_path.parent_path();
    platform::fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX) != 0)
        return fail(folder.string(), std::error_code(errno, std::generic_category()));

    std::optional<std::string> users_now, groups_now;
    if (auto ec = read_optional(users_path, users_now)) return fail(users_path.string(), ec);
    if (read_optional(groups_path, groups_now)) groups_now = groups_read_;
    if (users_now != users_read_ || groups_now != groups_read_) {
        // Someone else changed the users since they were read: theirs stays.
        return fail(users_path.string() + " changed since it was read",
                    std::make_error_code(std::errc::resource_unavailable_try_again));
    }

    const std::string users_text = UsersText(), groups_text = GroupsText();
    platform::fs::AtomicFile users_file, groups_file;
    std::error_code ec = fault(SSC_UserWriteStep::UsersTemp) ? injected() : prepare(users_file, users_path, users_text);
    if (ec) return fail(users_path.string(), ec);
    ec = fault(SSC_UserWriteStep::GroupsTemp) ? injected() : prepare(groups_file, groups_path, groups_text);
    if (ec) return fail(groups_path.string(), ec);

    // The pair replaced now is kept beside them.
    const std::filesystem::path users_bak = users_path.string() + ".bak", groups_bak = groups_path.string() + ".bak";
    if (fault(SSC_UserWriteStep::Backup)) return fail(users_bak.string(), injected());
    if (users_now && (ec = replace(users_bak, *users_now))) return fail(users_bak.string(), ec);
    if (groups_now && (ec = replace(groups_bak, *groups_now))) return fail(groups_bak.string(), ec);

    ec = fault(SSC_UserWriteStep::RenameUsers) ? injected() : users_file.commit();
    if (ec) return fail(users_path.string(), ec);
    ec = fault(SSC_UserWriteStep::RenameGroups) ? injected() : groups_file.commit();
    if (ec) {
        // The users file goes back to what matched the old groups file.
        if (users_now) {
            (void)replace(users_path, *users_now);
        } else {
            ::unlink(users_path.c_str());
        }
        return fail(groups_path.string(), ec);
    }
    users_read_ = users_text;
    groups_read_ = groups_text;
    err = 0;
    return true;
}
