// systemd unit text with its quoting rules, and the unit file's install and removal.
#include "platform/service/unit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fs/file_io.h"

namespace platform::service {
namespace {

// Turns a service description into systemd unit text and puts that text into, or removes it from,
// the unit folder. unit_text checks the fields before it builds anything, so the values it joins
// into lines cannot break out of them with a line end. install_unit takes that text, writes it to
// a temporary file and links it to its final name. uninstall_unit finds the file again through the
// same name and folder rules, so it needs the same name and folder as the install. Failures come
// back as error codes, with invalid_argument for a refused value.
std::error_code invalid() {
    return std::make_error_code(std::errc::invalid_argument);
}

// Line ends are the main concern, as one would start a new line in the unit file; tabs are refused
// too. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as control characters.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Plain ASCII ranges keep the answer independent of the locale.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// '%' starts a specifier in every setting; '$' expands variables in command lines.
std::string escape_specifiers(std::string_view s, bool dollars) {
    std::string out;
    for (char c : s) {
        // Doubling makes the character literal: "100%" gives "100%%", and with dollars set "$HOME"
        // gives "$$HOME".
        if (c == '%')
            out += "%%";
        else if (dollars && c == '$')
            out += "$$";
        else
            out += c;
    }
    return out;
}

// One word of a command line: quoted (with \\ and \" escapes) when it holds
// anything the splitter would read. Environment= quotes the same way but
// expands no variables.
std::string command_word(std::string_view arg, bool dollars = true) {
    const std::string s = escape_specifiers(arg, dollars);
    // An empty word has to be quoted, or it would vanish between two spaces and shift the
    // arguments after it.
    const bool plain = !s.empty() && s.find_first_of(" \t\"'\\;") == std::string::npos;
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        // For example, back\slash comes out as "back\\slash", quotes included.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Used for users and groups alike. Empty is refused here, so callers test for it first where empty
// means that the setting is left out.
bool valid_user(std::string_view u) {
    if (u.empty() || u.size() > 32 || u[0] == '-' || u[0] == '.') return false;
    return std::all_of(u.begin(), u.end(),
                       [](char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; });
}

// '=' is not among the allowed characters, so in "name=value" the first '=' is where the name
// ends.
bool valid_env_name(std::string_view n) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return is_alnum(c) || c == '_'; });
}

// Any other domain prefix is kept, and its backslash then fails valid_user.
std::string account_of(const std::string& user) {
    // The Windows convention for a local account.
    if (user.rfind(".\\", 0) == 0) return user.substr(2);
    return user;
}

}  // namespace

std::string unit_file_name(const std::string& name) {
    // The limit leaves room for the suffix: 200 characters plus ".service" make 208, within the
    // usual 255 for a file name.
    if (name.empty() || name.size() > 200) return {};
    const bool ok = std::all_of(name.begin(), name.end(), [](char c) {
        return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '@';
    });
    // With '/' not allowed either, the result is a single path component and cannot lead out of
    // the unit folder.
    if (!ok || name[0] == '.' || name[0] == '-') return {};
    return name + ".service";
}

std::error_code unit_text(const ServiceUnit& unit, std::string& out) {
    // A name that passes here has no line end, so it can go unescaped into the first comment line
    // below.
    if (unit_file_name(unit.name).empty() || !unit.program.is_absolute()) return invalid();
    if (has_control(unit.display_name) || has_control(unit.description) ||
        has_control(unit.program.string())) {
        return invalid();
    }
    for (const auto& a : unit.arguments) {
        if (has_control(a)) return invalid();
    }
    const std::string user = account_of(unit.user);
    if (!user.empty() && !valid_user(user)) return invalid();
    if (!unit.group.empty() && !valid_user(unit.group)) return invalid();
    for (const auto& [k, v] : unit.environment) {
        if (!valid_env_name(k) || has_control(v)) return invalid();
    }
    for (const auto& a : unit.after) {
        // The names are joined with spaces later, so a space inside one would turn it into two
        // units.
        if (a.empty() || has_control(a) || a.find_first_of(" \\\"'") != std::string::npos) return invalid();
    }

    std::string t;
    t += "# Service " + unit.name + ", written by its installer and removed by its uninstall.\n";
    // The description lands in a comment, where no specifiers are read, so it needs no escaping.
    if (!unit.description.empty()) t += "# " + unit.description + "\n";
    t += "[Unit]\n";
    t +=
        "Description=" + escape_specifiers(unit.display_name.empty() ? unit.name : unit.display_name, false) +
        "\n";
    // The cameras are reached over the network.
    t += "Wants=network-online.target\nAfter=network-online.target";
    for (const auto& a : unit.after) t += " " + a;
    t += "\n\n";
    t += "[Service]\n";
    t += unit.notify ? "Type=notify\n" : "Type=simple\n";
    t += "ExecStart=" + command_word(unit.program.string());
    for (const auto& a : unit.arguments) t += " " + command_word(a);
    t += "\n";
    if (!user.empty()) t += "User=" + user + "\n";
    if (!unit.group.empty()) t += "Group=" + unit.group + "\n";
    // Name and value are quoted as one word: a value of "/srv/my daz" gives "DAZ_ROOT=/srv/my daz"
    // inside the quotes.
    for (const auto& [k, v] : unit.environment) t += "Environment=" + command_word(k + "=" + v, false) + "\n";
    if (unit.restart_on_failure) t += "Restart=on-failure\n";
    t += "\n[Install]\nWantedBy=multi-user.target\n";
    // Assigned last, so a refused spec leaves the caller's string as it was.
    out = std::move(t);
    return {};
}

std::filesystem::path unit_dir(const std::filesystem::path& dir) {
    if (!dir.empty()) return dir;
    const char* env = std::getenv("HALVI_UNIT_DIR");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    return kDefaultUnitDir;
}

std::error_code install_unit(const ServiceUnit& unit, InstallResult& result,
                             const std::filesystem::path& dir) {
    std::string text;
    if (auto ec = unit_text(unit, text)) return ec;
    // Reset only after the spec is accepted: a refused spec leaves an earlier result untouched,
    // while later failures leave unit_path empty.
    result = InstallResult{};
    if (!unit.password.empty()) {
        result.notes.push_back(
            "The account password was not stored: the service manager starts " + unit.name + " as user " +
            (unit.user.empty() ? std::string("root") : account_of(unit.user)) + " without one.");
    }
    const auto path = unit_dir(dir) / unit_file_name(unit.name);
    // Written beside the target and linked into place: link() never replaces,
    // so an installed service is refused as the service manager would.
    fs::AtomicFile f;
    if (auto ec = f.open(path, 0644)) return ec;
    if (auto ec = f.write(text)) return ec;
    // The content must reach the disk before the final name exists, or a crash could leave an
    // installed unit with missing text.
    if (::fsync(f.fd()) != 0) return {errno, std::generic_category()};
    if (::link(f.temp_path().c_str(), path.c_str()) != 0) {
        return errno == EEXIST ? std::make_error_code(std::errc::file_exists)
                               : std::error_code(errno, std::generic_category());
    }
    f.discard();  // drops the temporary name; the unit stays under its own
    result.unit_path = path;
    // Syncing the folder makes the new name last through a crash. An error here is returned with
    // the unit already in place and unit_path set.
    return fs::fsync_dir(path.parent_path());
}

std::error_code uninstall_unit(const std::string& name, const std::filesystem::path& dir) {
    const std::string file = unit_file_name(name);
    if (file.empty()) return invalid();
    const auto path = unit_dir(dir) / file;
    if (::unlink(path.c_str()) != 0) return {errno, std::generic_category()};
    // As with the install, an error from this sync comes after the change: the file is already
    // unlinked.
    return fs::fsync_dir(path.parent_path());
}

std::error_code program_path(std::filesystem::path& out) {
    std::error_code ec;
    // On Linux this link leads to the running executable, whatever argv[0] or the working
    // directory say.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ec;
    out = std::move(p);
    return {};
}

}  // namespace platform::service
