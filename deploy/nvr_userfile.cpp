// nvr_userfile: adds, re-keys or removes a storage-server user in the users
// file Apache's Digest login reads, and keeps the administrators' group file.
// The password comes from standard input only; it is never shown or logged.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest/digest.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_set.h"

namespace {

using platform::digest::kAdminGroup;
using platform::digest::kRealm;

constexpr size_t kMaxPassword = 4096;

void usage(FILE* out) {
    std::fputs(
        "usage: nvr_userfile set USER [--admin | --no-admin] [options] < password\n"
        "       nvr_userfile remove USER [options]\n"
        "\n"
        "  set      add USER or give it a new password, read from standard input\n"
        "           (asked twice without echo on a terminal); --admin / --no-admin\n"
        "           put USER into or out of the \"nvr_admin\" group\n"
        "  remove   remove USER from the users file and from every group line\n"
        "\n"
        "options:\n"
        "  --users FILE    users file (default $DAZ_ROOT/conf/nvr_users.txt)\n"
        "  --groups FILE   groups file (default: nvr_groups.txt beside the users file)\n"
        "  --owner NAME    give both files to this account (needs root); otherwise a\n"
        "                  replaced file keeps its owner. Files are written with mode 0600.\n",
        out);
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// Clears a string that held a password before its memory is released.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

using Fd = platform::fs::UniqueFd;

[[nodiscard]] bool read_line(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') break;
        if (line.size() >= kMaxPassword) return false;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Reads one password line; on a terminal without echo and twice.
[[nodiscard]] std::optional<std::string> read_password(std::string_view user) {
    std::string first;
    if (!::isatty(STDIN_FILENO)) {
        if (!read_line(STDIN_FILENO, first)) return std::nullopt;
        return first;
    }
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    std::string second;
    std::fprintf(stderr, "Password for %.*s: ", int(user.size()), user.data());
    bool ok = read_line(STDIN_FILENO, first);
    if (ok) {
        std::fputs("Again: ", stderr);
        ok = read_line(STDIN_FILENO, second);
    }
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (ok && first != second) {
        std::fputs("nvr_userfile: the two passwords differ\n", stderr);
        ok = false;
    }
    wipe(second);
    if (!ok) {
        wipe(first);
        return std::nullopt;
    }
    return first;
}

[[nodiscard]] bool read_file(const std::string& path, std::string& content, std::string& error) {
    content.clear();
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) return true;  // a missing file is an empty one
        error = path + ": " + errno_text(errno);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + errno_text(errno);
            return false;
        }
        if (n == 0) return true;
        content.append(buf, size_t(n));
    }
}

struct Owner {
    uid_t uid;
    gid_t gid;
};

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The users and groups files as one pair: ".new" files first, a commit
// marker, then the renames (platform/fs/file_set.h), so that a run killed at
// any point leaves the old or the new pair and the next run finishes it. Mode
// 0600; the owner is the given one, else that of each file replaced; the pair
// replaced stays as ".bak". The groups file goes first (as in DepotSetup):
// between the renames nobody holds an administrator's right the new pair
// takes away.
platform::fs::FileSetOptions pair_options(const std::optional<Owner>& owner) {
    platform::fs::FileSetOptions o;
    o.mode = 0600;
    if (owner) o.owner = std::make_pair(owner->uid, owner->gid);
    return o;
}

std::string default_users_file() {
    const char* root = std::getenv("DAZ_ROOT");
    std::string base = root && *root ? root : "/var/lib/halvi/pelorin/daz";
    return base + "/conf/nvr_users.txt";
}

struct Args {
    std::string command;
    std::string user;
    std::string users_file;
    std::string groups_file;
    std::optional<Owner> owner;
    std::optional<bool> admin;
};

[[nodiscard]] bool parse_args(int argc, char** argv, Args& a) {
    if (argc < 3) return false;
    a.command = argv[1];
    a.user = argv[2];
    if (a.command != "set" && a.command != "remove") return false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view opt = argv[i];
        const bool has_value = i + 1 < argc;
        if (opt == "--admin" && a.command == "set") {
            a.admin = true;
        } else if (opt == "--no-admin" && a.command == "set") {
            a.admin = false;
        } else if (opt == "--users" && has_value) {
            a.users_file = argv[++i];
        } else if (opt == "--groups" && has_value) {
            a.groups_file = argv[++i];
        } else if (opt == "--owner" && has_value) {
            const passwd* pw = ::getpwnam(argv[++i]);
            if (!pw) {
                std::fprintf(stderr, "nvr_userfile: no account %s\n", argv[i]);
                return false;
            }
            a.owner = Owner{pw->pw_uid, pw->pw_gid};
        } else {
            std::fprintf(stderr, "nvr_userfile: unexpected argument %s\n", argv[i]);
            return false;
        }
    }
    if (a.users_file.empty()) a.users_file = default_users_file();
    if (a.groups_file.empty()) a.groups_file = folder_of(a.users_file) + "/nvr_groups.txt";
    return true;
}

int run(const Args& a) {
    namespace d = platform::digest;
    // A name that cannot log in, or whose own files the recording engine
    // would refuse to store (it names them), is refused before anything is
    // written. An existing one can still be removed.
    if (!d::digest_user_name_ok(a.user) || (a.command == "set" && !d::user_file_name_ok(a.user))) {
        std::fprintf(stderr,
                     "nvr_userfile: user name \"%s\" refused: a user name is UTF-8 text of at most %zu bytes "
                     "without ':', '/', '\\', \"..\" or control characters (nor their %%-escapes), and not "
                     "dots only\n",
                     a.user.c_str(), d::kUserFileNameMax);
        return 2;
    }
    if (a.admin == true && !d::digest_group_member_ok(a.user)) {
        std::fputs("nvr_userfile: a name with a blank cannot be listed in the groups file\n", stderr);
        return 2;
    }

    // Serialise read-modify-write with other runs of this tool.
    Fd dir(::open(folder_of(a.users_file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX) != 0) {
        std::fprintf(stderr, "nvr_userfile: %s: %s\n", folder_of(a.users_file).c_str(),
                     errno_text(errno).c_str());
        return 1;
    }

    const platform::fs::FileSetOptions options = pair_options(a.owner);
    if (auto ec = platform::fs::recover_file_set({a.groups_file, a.users_file}, options)) {
        std::fprintf(stderr, "nvr_userfile: %s: unfinished save: %s\n", a.users_file.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::string error, users, groups;
    if (!read_file(a.users_file, users, error) || !read_file(a.groups_file, groups, error)) {
        std::fprintf(stderr, "nvr_userfile: %s\n", error.c_str());
        return 1;
    }

    std::string new_users = users;
    std::string new_groups = groups;
    if (a.command == "set") {
        std::optional<std::string> password = read_password(a.user);
        if (!password || password->empty()) {
            std::fputs("nvr_userfile: no password given on standard input\n", stderr);
            return 2;
        }
        const std::string ha1 = d::digest_ha1(a.user, kRealm, *password);
        wipe(*password);
        new_users = d::digest_users_set(users, a.user, kRealm, ha1).value_or(users);
        if (a.admin)
            new_groups = d::digest_groups_set_member(groups, kAdminGroup, a.user, *a.admin).value_or(groups);
    } else {
        if (!d::digest_users_has(users, a.user, kRealm)) {
            std::fprintf(stderr, "nvr_userfile: no user %s in %s\n", a.user.c_str(), a.users_file.c_str());
            return 1;
        }
        new_users = d::digest_users_remove(users, a.user, kRealm);
        if (d::digest_group_member_ok(a.user)) {
            new_groups = d::digest_groups_set_member(groups, kAdminGroup, a.user, false).value_or(groups);
        }
    }
    if (groups.empty() && new_groups.empty()) new_groups = std::string(kAdminGroup) + ":\n";

    if (auto ec = platform::fs::replace_file_set({{a.groups_file, new_groups}, {a.users_file, new_users}},
                                                 options)) {
        std::fprintf(stderr, "nvr_userfile: %s: %s\n", a.users_file.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    Args args;
    if (!parse_args(argc, argv, args)) {
        usage(stderr);
        return 2;
    }
    return run(args);
}
