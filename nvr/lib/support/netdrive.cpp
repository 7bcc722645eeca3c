// Network folder connectors, the mount-table search for a share, this PC's
// marker address and the recording engine's marker claim and release.
#include "nvr/lib/support/netdrive.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"
#include "platform/service/control.h"
#include "platform/text/format.h"

namespace {

// Turns network folder names into local paths and marks which PC uses a drive root. Searches parse
// a UNC path and compare it with the mount table. The connectors build on this: one only checks
// what is already mounted, the other runs the mount programs and remembers the folder shares it
// mounted in a process-wide set. One shared connector is chosen on first use and kept until
// replaced. Claiming a root compares this PC's address text with the marker file and hands back an
// open descriptor, which the release closes.
constexpr size_t kMarkerReadMax = 260;

// Guards g_connector alone; the set of folder mounts has a lock of its own, so choosing a
// connector and closing a folder don't wait for each other.
std::mutex g_mutex;
std::unique_ptr<NetDriveConnector> g_connector;

// Covers the whole 127.x.x.x block, not just 127.0.0.1. The address must be in host byte order,
// since the test looks at the top byte.
bool is_loopback(uint32_t host_order) {
    return (host_order >> 24) == 127;
}

// Accepts exactly two characters such as "x:"; a UNC path or a bare letter gives 0, which
// disconnect takes to mean that no letter is involved.
char letter_of(std::string_view name) {
    if (name.size() == 2 && name[1] == ':') return platform::fs::normalize_drive_letter(name[0]);
    return 0;
}

// Folds only A to Z, independent of the locale; bytes outside ASCII must match exactly. The size
// test comes first because std::equal reads as many characters from b as a has.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte: \377 gives 3*64 + 7*8 + 7 =
        // 255. A backslash without three fitting digits after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            // For "\040" this is 0*64 + 4*8 + 0 = 32, a blank. The loop's own step passes the
            // backslash and the next line passes the digits.
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct MountEntry {
    std::string mount_point;
    std::string type;
    std::string source;
};

// Keeps the table's order, on which both searches depend. Lines lacking the needed fields are left
// out rather than failing the whole table.
std::vector<MountEntry> parse_mountinfo(const std::string& text) {
    std::vector<MountEntry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string_view> f;
        // The fields are views into line, so they hold only until the next getline; what is kept
        // is copied into the entry.
        std::string_view rest(line);
        while (!rest.empty()) {
            const size_t sp = rest.find(' ');
            f.push_back(rest.substr(0, sp));
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        // The number of optional fields varies, so type and source are found relative to the lone
        // "-" and not by a fixed index. In "36 35 0:40 / /mnt/a rw - cifs //srv/rec rw" the mount
        // point is field 4, and the type and source are the two fields after the dash.
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // At least three fields must remain from the dash on: the dash itself, the type and the
        // source. This keeps dash[1] and dash[2] within the vector.
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
        out.push_back({unescape_mount_field(f[4]), std::string(dash[1]), unescape_mount_field(dash[2])});
    }
    return out;
}

std::filesystem::path below(const std::filesystem::path& base, const std::string& rest) {
    // Joining an empty path would add a trailing separator to base, hence the separate case.
    return rest.empty() ? base : base / rest;
}

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that opens: smbnetfs answers stat with a directory for any
// share name below a server, and only opening it asks the server.
bool opens_as_dir(const std::filesystem::path& p) {
    // O_DIRECTORY makes the open fail for anything that is not a directory, so success alone
    // answers the question and the descriptor can be closed at once.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Letters, digits, '.', '-' and '_' stay; anything else becomes '_'.
std::string safe_name(std::string_view s) {
    std::string out;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        // Separators are replaced too, so the result stays one path component when it goes into a
        // folder or file name.
        out += ok ? c : '_';
    }
    return out;
}

// What a failed mount.cifs said, as the system's error number.
uint32_t mount_failure(const std::string& output) {
    // The program's text is searched because its exit code is only tested for zero. Logon failures
    // are looked for first, then an unreachable server; text that matches neither list is reported
    // as a bad share name.
    auto has = [&](const char* s) { return output.find(s) != std::string::npos; };
    if (has("error(13)") || has("Permission denied")) return NVR_NET_LOGON_FAILURE;
    if (has("error(2)") || has("error(112)") || has("error(113)") || has("could not resolve") ||
        has("Unable to find suitable address") || has("Host is down") || has("No route to host"))
        return NVR_NET_BAD_NETPATH;
    return NVR_NET_BAD_NET_NAME;
}

// Shares this process mounted for open_folder, by mount folder.
std::mutex g_folder_mutex;
// Guarded by g_folder_mutex. It starts empty with the process, so a mount left from an earlier run
// isn't in it and close_folder leaves that one alone.
std::set<std::string> g_folder_mounts;

}  // namespace

// Takes both kinds of slash, even mixed, and needs a server and a share. Repeated separators after
// the server collapse: "\\srv\rec//a\b" gives server "srv", share "rec" and rest "a/b". The rest
// uses '/' and has none at either end, which the prefix comparison and the path joins rely on.
std::optional<NvrUncPath> nvr_ParseUncPath(std::string_view path) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() < 3 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return std::nullopt;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path.substr(2)) {
        // Control characters, line ends among them, refuse the whole path.
        if (c == '\0' || (static_cast<unsigned char>(c) < 0x20)) return std::nullopt;
        if (sep(c)) {
            if (!cur.empty()) parts.push_back(std::move(cur));
            // A moved-from string has an unspecified value; clearing it gives the next part a
            // known empty start.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    if (parts.size() < 2) return std::nullopt;
    NvrUncPath out{parts[0], parts[1], {}};
    for (size_t i = 2; i < parts.size(); ++i) {
        // Never a way out of the share.
        if (parts[i] == "." || parts[i] == "..") return std::nullopt;
        if (!out.rest.empty()) out.rest += '/';
        out.rest += parts[i];
    }
    // The loop above checks only the parts below the share. Server and share become path
    // components under an smbnetfs mount, so dot names are refused there as well.
    if (out.share == "." || out.share == ".." || out.server == "." || out.server == "..") return std::nullopt;
    return out;
}

// Returns the first usable mount in table order. For a UNC path the part below the share is
// appended without checking that it exists, so a caller may get a path to a missing folder.
std::optional<std::filesystem::path> nvr_FindNetworkFolder(std::string_view network_path,
                                                           const std::string& mountinfo) {
    // A single leading slash means a local path, which must be an existing directory on a network
    // drive. Two slashes fall through to the UNC search.
    if (!network_path.empty() && network_path[0] == '/' && (network_path.size() < 2 || network_path[1] != '/')) {
        const std::filesystem::path dir(network_path);
        if (!is_dir(dir) || platform::fs::drive_type_of(dir) != platform::fs::DriveType::Network)
            return std::nullopt;
        return dir;
    }
    const auto unc = nvr_ParseUncPath(network_path);
    if (!unc) return std::nullopt;
    std::string table = mountinfo;
    // An empty argument means the live table, read up to 16 MiB. A failed read isn't reported; it
    // ends like a search without a match.
    if (table.empty()) (void)platform::fs::read_file("/proc/self/mountinfo", table, 16u << 20);
    for (const MountEntry& m : parse_mountinfo(table)) {
        if (m.type == "cifs" || m.type == "smb3") {
            // "//server/share" or "//server/share/prefix"
            const auto src = nvr_ParseUncPath(m.source);
            if (!src || !same_text_ignoring_case(src->server, unc->server) ||
                !same_text_ignoring_case(src->share, unc->share))
                continue;
            std::string rest = unc->rest;
            if (!src->rest.empty()) {
                // A mount of a folder below the share serves that folder only.
                if (rest != src->rest && rest.rfind(src->rest + "/", 0) != 0) continue;
                // Drops the prefix and its slash: with rest "a/b" and a mount of "a", min(3, 2) =
                // 2 leaves "b". When both are "a", min(1, 2) = 1 leaves an empty rest, and the
                // mount point itself is returned. A rest of "ab" was already passed over, because
                // the comparison includes the slash.
                rest = rest.substr(std::min(rest.size(), src->rest.size() + 1));
            }
            if (is_dir(m.mount_point)) return below(m.mount_point, rest);
        } else if (m.type == "fuse.smbnetfs") {
            const std::filesystem::path share = std::filesystem::path(m.mount_point) / unc->server / unc->share;
            if (opens_as_dir(share)) return below(share, unc->rest);
        }
    }
    return std::nullopt;
}

// The reverse of nvr_FindNetworkFolder, worked out on the path text alone: dir needn't exist and
// symbolic links aren't followed. The answer uses backslashes throughout.
std::optional<std::string> nvr_NetworkPathOfFolder(const std::filesystem::path& dir,
                                                   const std::string& mountinfo) {
    std::string table = mountinfo;
    if (table.empty()) (void)platform::fs::read_file("/proc/self/mountinfo", table, 16u << 20);
    const std::filesystem::path target = dir.lexically_normal();
    std::optional<std::string> found;
    size_t found_depth = 0;
    for (const MountEntry& m : parse_mountinfo(table)) {
        const bool smbnetfs = m.type == "fuse.smbnetfs";
        if (!smbnetfs && m.type != "cifs" && m.type != "smb3") continue;
        const std::filesystem::path point = std::filesystem::path(m.mount_point).lexically_normal();
        const std::filesystem::path rel = target.lexically_relative(point);
        // An empty result means that no relative path can be formed, and a leading ".." that the
        // folder lies outside this mount.
        if (rel.empty() || *rel.begin() == "..") continue;
        std::vector<std::string> parts;
        for (const auto& p : rel)
            if (!p.empty() && p != ".") parts.push_back(p.string());
        std::string unc;
        if (smbnetfs) {
            // Below smbnetfs the first two components are server and share, so "srv/rec/a" becomes
            // \\srv\rec\a.
            if (parts.size() < 2) continue;  // the network or a server: no share
            unc = "\\\\" + parts[0] + "\\" + parts[1];
            parts.erase(parts.begin(), parts.begin() + 2);
        } else {
            const auto src = nvr_ParseUncPath(m.source);
            if (!src) continue;
            unc = "\\\\" + src->server + "\\" + src->share;
            if (!src->rest.empty()) {
                std::string prefix = src->rest;
                std::replace(prefix.begin(), prefix.end(), '/', '\\');
                unc += "\\" + prefix;
            }
        }
        for (const std::string& p : parts) unc += "\\" + p;
        const size_t depth = std::distance(point.begin(), point.end());
        // The deepest mount point wins, as it is the one that serves the folder. On equal depth
        // the later line wins, which is the mount placed on top of the earlier one.
        if (!found || depth >= found_depth) found = unc, found_depth = depth;
    }
    return found;
}

std::optional<std::filesystem::path> nvr_NetworkBrowseRoot(const std::string& mountinfo) {
    std::string table = mountinfo;
    if (table.empty()) (void)platform::fs::read_file("/proc/self/mountinfo", table, 16u << 20);
    for (const MountEntry& m : parse_mountinfo(table))
        if (m.type == "fuse.smbnetfs" && is_dir(m.mount_point)) return std::filesystem::path(m.mount_point);
    return std::nullopt;
}

// The base version mounts nothing and ignores the credentials; it finds only shares that are
// mounted already. local is left untouched on failure.
uint32_t NetDriveConnector::open_folder(std::string_view network_path, std::string_view, std::string_view,
                                        std::filesystem::path& local) {
    const auto found = nvr_FindNetworkFolder(network_path);
    if (!found) return NVR_NET_BAD_NETPATH;
    local = *found;
    return NVR_NET_OK;
}

// Mounts nothing: it reports whether the letter already leads to a network drive. Neither the path
// nor the credentials are compared, and without a letter the answer is success.
uint32_t VerifyingConnector::connect(std::string_view, char letter, std::string_view, std::string_view) {
    if (letter == 0) return NVR_NET_OK;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return NVR_NET_BAD_DEV_TYPE;
    switch (platform::fs::drive_type(c)) {
        case platform::fs::DriveType::Network:
            return NVR_NET_OK;
        case platform::fs::DriveType::NoRootDir:
            return NVR_NET_BAD_NETPATH;
        default:
            // Something else is mounted there: the letter is not the share.
            return NVR_NET_BAD_DEV_TYPE;
    }
}

uint32_t VerifyingConnector::disconnect(std::string_view, bool) {
    return NVR_NET_OK;
}

// Needs root rights, an executable mount helper and a kernel client. The answer decides once, in
// nvr_NetDriveConnector, which connector is used.
bool CifsConnector::available() {
    if (::geteuid() != 0) return false;
    if (::access("/sbin/mount.cifs", X_OK) != 0 && ::access("/usr/sbin/mount.cifs", X_OK) != 0) return false;
    // The kernel's CIFS client: loaded, or a module the mount can load.
    std::string filesystems;
    if (!platform::fs::read_file("/proc/filesystems", filesystems, 1u << 20)) {
        std::istringstream in(filesystems);
        std::string line;
        while (std::getline(in, line)) {
            // The type is the last word, after an optional "nodev" and a tab. Without a blank or
            // tab, npos + 1 wraps to 0 and the whole line is taken.
            const std::string type = line.substr(line.find_last_of(" \t") + 1);
            if (type == "cifs" || type == "smb3") return true;
        }
    }
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    const std::filesystem::path mods = std::filesystem::path("/lib/modules") / u.release / "kernel" / "fs";
    for (const char* rel : {"smb/client/cifs.ko", "cifs/cifs.ko"}) {
        for (const char* ext : {"", ".xz", ".zst", ".gz"}) {
            if (::access((mods / (std::string(rel) + ext)).c_str(), R_OK) == 0) return true;
        }
    }
    return false;
}

// Mounts the whole path, including folders below the share, at dir. tag names the credentials
// file, so mounts with different tags don't overwrite each other's.
uint32_t CifsConnector::mount(std::string_view network_path, const std::filesystem::path& dir,
                              std::string_view user, std::string_view password, const std::string& tag) {
    const auto unc = nvr_ParseUncPath(network_path);
    if (!unc) return NVR_NET_BAD_NET_NAME;
    const std::string source = "//" + unc->server + "/" + unc->share + (unc->rest.empty() ? "" : "/" + unc->rest);
    if (platform::fs::make_path(dir, false)) return NVR_NET_ACCESS_DENIED;
    // Credentials in a private file that lives only for the mount call.
    const auto cred = platform::fs::data_dir(platform::fs::DataDir::Run) / ("cifs-" + tag + ".cred");
    if (platform::fs::ensure_data_dir(platform::fs::DataDir::Run)) return NVR_NET_ACCESS_DENIED;
    // Passing a file keeps the password out of the command's argument list. Mode 0600 limits it to
    // the owner, and the text buffer is overwritten as soon as the file is written.
    std::string text = "username=" + std::string(user) + "\npassword=" + std::string(password) + "\n";
    const bool written = !platform::fs::write_file_atomic(cred, text, 0600);
    std::fill(text.begin(), text.end(), '\0');
    if (!written) return NVR_NET_ACCESS_DENIED;
    int code = 0;
    std::string output;
    const auto ec = platform::service::run_command(
        {mount_program, source, dir.string(), "-o", "credentials=" + cred.string()}, code, output);
    ::unlink(cred.c_str());
    // Here the program could not be run at all; a program that ran and failed is judged by its
    // output on the next line.
    if (ec) return NVR_NET_BAD_NET_NAME;
    if (code != 0) return mount_failure(output);
    return NVR_NET_OK;
}

uint32_t CifsConnector::unmount(const std::filesystem::path& dir, bool force) {
    int code = 0;
    std::string output;
    std::vector<std::string> argv{umount_program};
    // A lazy unmount detaches the folder at once, even while files are open on it; without force
    // such a mount answers NVR_NET_OPEN_FILES.
    if (force) argv.push_back("-l");
    argv.push_back(dir.string());
    if (platform::service::run_command(argv, code, output)) return NVR_NET_ACCESS_DENIED;
    if (code == 0) return NVR_NET_OK;
    return output.find("busy") != std::string::npos ? NVR_NET_OPEN_FILES : NVR_NET_BAD_NET_NAME;
}

// The letter is checked before anything is mounted: one that already leads to a network drive is
// refused, not replaced. The mount goes to "mnt/<letter>" below the data root, and the letter is
// mapped only after the mount has succeeded.
uint32_t CifsConnector::connect(std::string_view network_path, char letter, std::string_view user,
                                std::string_view password) {
    if (letter == 0) return NVR_NET_OK;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return NVR_NET_BAD_DEV_TYPE;
    if (platform::fs::drive_type(c) == platform::fs::DriveType::Network) return NVR_NET_ALREADY_ASSIGNED;
    if (!nvr_ParseUncPath(network_path)) return NVR_NET_BAD_NET_NAME;
    const auto dir = platform::fs::data_root() / "mnt" / std::string(1, c);
    if (const uint32_t rc = mount(network_path, dir, user, password, std::string(1, c)); rc != NVR_NET_OK)
        return rc;
    if (platform::fs::map_drive(c, dir)) return NVR_NET_ACCESS_DENIED;
    return NVR_NET_OK;
}

uint32_t CifsConnector::disconnect(std::string_view name, bool force) {
    const char c = letter_of(name);
    if (c == 0) return NVR_NET_OK;  // the connection goes with the mount
    const auto dir = platform::fs::data_root() / "mnt" / std::string(1, c);
    // A letter that leads elsewhere is a share mounted outside the engines
    // (the configuration tool's "Mounted at"): not ours to unmount.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(platform::fs::drive_root(c), ec);
    // Both sides are normalized so that spelling differences don't count. If the link can't be
    // read, the unmount is still tried on the letter's own folder.
    if (!ec && target.lexically_normal() != dir.lexically_normal()) return NVR_NET_OK;
    return unmount(dir, force);
}

uint32_t CifsConnector::open_folder(std::string_view network_path, std::string_view user,
                                    std::string_view password, std::filesystem::path& local) {
    // A share that is already mounted is used as it is and not recorded, so close_folder won't
    // unmount it on this call's account.
    if (NetDriveConnector::open_folder(network_path, user, password, local) == NVR_NET_OK) return NVR_NET_OK;
    const auto unc = nvr_ParseUncPath(network_path);
    if (!unc) return NVR_NET_BAD_NETPATH;
    // The share itself, in a folder of its own; the rest is a path below it.
    const std::string tag = "net-" + safe_name(unc->server) + "-" + safe_name(unc->share);
    const auto dir = platform::fs::data_root() / "mnt" / tag;
    // Only the share is mounted, without the rest, so other folders of the same share are found in
    // the mount table by later calls.
    const std::string share = "\\\\" + unc->server + "\\" + unc->share;
    if (const uint32_t rc = mount(share, dir, user, password, tag); rc != NVR_NET_OK) return rc;
    {
        std::lock_guard lock(g_folder_mutex);
        g_folder_mounts.insert(dir.string());
    }
    local = below(dir, unc->rest);
    return NVR_NET_OK;
}

void CifsConnector::close_folder(std::string_view network_path) {
    const auto unc = nvr_ParseUncPath(network_path);
    if (!unc) return;
    const auto dir = platform::fs::data_root() / "mnt" / ("net-" + safe_name(unc->server) + "-" + safe_name(unc->share));
    {
        std::lock_guard lock(g_folder_mutex);
        // Erasing before the unmount lets just one of several concurrent callers go on, and the
        // lock isn't held while the command runs. There is no use count: the first close takes the
        // entry out.
        if (g_folder_mounts.erase(dir.string()) == 0) return;
    }
    (void)unmount(dir, true);
}

// The choice is made under the lock, so concurrent first calls get the same object. The reference
// is used after the lock is released.
NetDriveConnector& nvr_NetDriveConnector() {
    std::lock_guard lock(g_mutex);
    if (!g_connector) {
        if (CifsConnector::available()) {
            g_connector = std::make_unique<CifsConnector>();
        } else {
            g_connector = std::make_unique<VerifyingConnector>();
        }
    }
    return *g_connector;
}

// The previous connector is destroyed here, so references to it must no longer be in use. Passing
// null makes the next nvr_NetDriveConnector call choose again.
void nvr_SetNetDriveConnector(std::unique_ptr<NetDriveConnector> connector) {
    std::lock_guard lock(g_mutex);
    g_connector = std::move(connector);
}

std::optional<std::string> nvr_PcAddressText() {
    auto text = [](uint32_t host_order) { return platform::text::format("%x", host_order); };
    // Zero-filled and passed one byte short, so the name stays terminated even when it is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        // Restricting the lookup to IPv4 is what permits the sockaddr_in cast below.
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
            std::optional<std::string> found;
            for (addrinfo* a = res; a != nullptr && !found; a = a->ai_next) {
                const uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
                // A host name often resolves to a loopback address through the hosts file. That
                // would be the same on many PCs, so it is skipped and the interfaces are asked
                // instead.
                if (!is_loopback(v)) found = text(v);
            }
            ::freeaddrinfo(res);
            if (found) return found;
        }
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (!is_loopback(v)) found = text(v);
    }
    ::freeifaddrs(list);
    return found;
}

bool nvr_MarkerNamesPc(std::string_view content, std::string_view address_text) {
    // Without this an empty marker would equal an empty address and count as this PC's.
    if (address_text.empty()) return false;
    size_t end = 0;
    while (end < content.size() && content[end] != ' ' && content[end] != '\t' && content[end] != '\r' &&
           content[end] != '\n' && content[end] != '\0') {
        ++end;
    }
    // Only the first word counts, and it must match in full: "c0a8010a\r\n" names the PC c0a8010a,
    // but not c0a8010.
    return content.substr(0, end) == address_text;
}

// Returns an open descriptor that the caller hands to nvr_DriveRelease, or -1. An existing marker
// is accepted only if it names this PC, so a restart can take up its own claim again; otherwise a
// new one is written.
int nvr_DriveClaim(const std::filesystem::path& root) {
    const auto address = nvr_PcAddressText();
    // Without an address of its own the PC cannot tell its marker from another's.
    if (!address) return -1;
    const auto folder = root / NVR_MARKER_FOLDER;
    const auto path = folder / NVR_MARKER_USEPC;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[kMarkerReadMax];
        size_t got = 0;
        if (platform::fs::pread_full(fd, buf, sizeof buf, 0, got) || !nvr_MarkerNamesPc({buf, got}, *address)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Only a missing marker may be created; one that exists but can't be opened may be another
    // PC's. errno is still that of the open above, so no call may come between.
    if (errno != ENOENT) return -1;
    if (platform::fs::make_path(folder, false)) return -1;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // The claim counts only once the text has been written and flushed by fsync.
    if (platform::fs::write_full(fd, address->data(), address->size()) || ::fsync(fd) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Normally just closes the descriptor and leaves the marker, so the root stays claimed. The marker
// is deleted only when the NVR_MARKER_USEPCDELETE file is present. A marker_fd of -1 is allowed.
void nvr_DriveRelease(const std::filesystem::path& root, int marker_fd) {
    if (marker_fd >= 0) ::close(marker_fd);
    const auto folder = root / NVR_MARKER_FOLDER;
    std::error_code ec;
    if (!std::filesystem::exists(folder / NVR_MARKER_USEPCDELETE, ec)) return;
    // The request file goes second, and only if the marker was really deleted; after a failed
    // deletion it remains for a later release.
    if (std::filesystem::remove(folder / NVR_MARKER_USEPC, ec)) {
        std::filesystem::remove(folder / NVR_MARKER_USEPCDELETE, ec);
    }
}
