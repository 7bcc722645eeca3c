// Network drive mapping, drive markers and their release.
#include "nvr/recordingengine/storage/re_netdrive.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"
#include "platform/service/control.h"
#include "platform/text/format.h"

namespace {

constexpr int kOpenFilesTries = 60;
constexpr std::chrono::milliseconds kOpenFilesWait{500};
constexpr size_t kMarkerReadMax = 260;

std::mutex g_mutex;
std::vector<ReMappedDrive> g_mapped;
std::unique_ptr<NetDriveConnector> g_connector;

bool is_loopback(uint32_t host_order) {
    return (host_order >> 24) == 127;
}

std::string local_name(char letter) {
    return std::string(1, platform::fs::normalize_drive_letter(letter)) + ":";
}

char letter_of(std::string_view name) {
    if (name.size() == 2 && name[1] == ':') return platform::fs::normalize_drive_letter(name[0]);
    return 0;
}

// "\\server\share\dir" -> "//server/share/dir"; empty when it is no UNC path.
std::string unc_to_cifs(std::string_view path) {
    if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return {};
    std::string out;
    for (char c : path) out += (c == '\\') ? '/' : c;
    return out;
}

std::filesystem::path mount_dir(char letter) {
    return platform::fs::data_root() / "mnt" / std::string(1, letter);
}

}  // namespace

uint32_t VerifyingConnector::connect(std::string_view, char letter, std::string_view, std::string_view) {
    if (letter == 0) return RE_NET_OK;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return RE_NET_BAD_DEV_TYPE;
    switch (platform::fs::drive_type(c)) {
        case platform::fs::DriveType::Network:
            return RE_NET_OK;
        case platform::fs::DriveType::NoRootDir:
            return RE_NET_BAD_NETPATH;
        default:
            // Something else is mounted there: the letter is not the share.
            return RE_NET_BAD_DEV_TYPE;
    }
}

uint32_t VerifyingConnector::disconnect(std::string_view, bool) {
    return RE_NET_OK;
}

bool CifsConnector::available() {
    return ::geteuid() == 0 &&
           (::access("/sbin/mount.cifs", X_OK) == 0 || ::access("/usr/sbin/mount.cifs", X_OK) == 0);
}

uint32_t CifsConnector::connect(std::string_view network_path, char letter, std::string_view user,
                                std::string_view password) {
    if (letter == 0) return RE_NET_OK;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return RE_NET_BAD_DEV_TYPE;
    if (platform::fs::drive_type(c) == platform::fs::DriveType::Network) return RE_NET_ALREADY_ASSIGNED;
    const std::string source = unc_to_cifs(network_path);
    if (source.empty()) return RE_NET_BAD_NET_NAME;
    const auto dir = mount_dir(c);
    if (platform::fs::make_path(dir, false)) return RE_NET_ACCESS_DENIED;
    // Credentials in a private file that lives only for the mount call.
    const auto cred =
        platform::fs::data_dir(platform::fs::DataDir::Run) / ("cifs-" + std::string(1, c) + ".cred");
    std::string text = "username=" + std::string(user) + "\npassword=" + std::string(password) + "\n";
    if (platform::fs::write_file_atomic(cred, text, 0600)) return RE_NET_ACCESS_DENIED;
    int code = 0;
    std::string output;
    const auto ec = platform::service::run_command(
        {"mount.cifs", source, dir.string(), "-o", "credentials=" + cred.string()}, code, output);
    ::unlink(cred.c_str());
    if (ec || code != 0) return RE_NET_BAD_NET_NAME;
    if (platform::fs::map_drive(c, dir)) return RE_NET_ACCESS_DENIED;
    return RE_NET_OK;
}

uint32_t CifsConnector::disconnect(std::string_view name, bool force) {
    const char c = letter_of(name);
    if (c == 0) return RE_NET_OK;  // the connection goes with the mount
    const auto dir = mount_dir(c);
    int code = 0;
    std::string output;
    std::vector<std::string> argv{"umount"};
    if (force) argv.push_back("-l");
    argv.push_back(dir.string());
    if (platform::service::run_command(argv, code, output)) return RE_NET_ACCESS_DENIED;
    if (code == 0) return RE_NET_OK;
    return output.find("busy") != std::string::npos ? RE_NET_OPEN_FILES : RE_NET_BAD_NET_NAME;
}

NetDriveConnector& re_NetDriveConnector() {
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

void re_SetNetDriveConnector(std::unique_ptr<NetDriveConnector> connector) {
    std::lock_guard lock(g_mutex);
    g_connector = std::move(connector);
}

std::optional<std::string> re_PcAddressText() {
    auto text = [](uint32_t host_order) { return platform::text::format("%x", host_order); };
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
            std::optional<std::string> found;
            for (addrinfo* a = res; a != nullptr && !found; a = a->ai_next) {
                const uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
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
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (!is_loopback(v)) found = text(v);
    }
    ::freeifaddrs(list);
    return found;
}

bool re_MarkerNamesPc(std::string_view content, std::string_view address_text) {
    if (address_text.empty()) return false;
    size_t end = 0;
    while (end < content.size() && content[end] != ' ' && content[end] != '\t' && content[end] != '\r' &&
           content[end] != '\n' && content[end] != '\0') {
        ++end;
    }
    return content.substr(0, end) == address_text;
}

int re_DriveClaim(const std::filesystem::path& root) {
    const auto address = re_PcAddressText();
    // Without an address of its own the PC cannot tell its marker from another's.
    if (!address) return -1;
    const auto folder = root / RE_MARKER_FOLDER;
    const auto path = folder / RE_MARKER_USEPC;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[kMarkerReadMax];
        size_t got = 0;
        if (platform::fs::pread_full(fd, buf, sizeof buf, 0, got) ||
            !re_MarkerNamesPc({buf, got}, *address)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (errno != ENOENT) return -1;
    if (platform::fs::make_path(folder, false)) return -1;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (platform::fs::write_full(fd, address->data(), address->size()) || ::fsync(fd) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void re_DriveRelease(const std::filesystem::path& root, int marker_fd) {
    if (marker_fd >= 0) ::close(marker_fd);
    const auto folder = root / RE_MARKER_FOLDER;
    std::error_code ec;
    if (!std::filesystem::exists(folder / RE_MARKER_USEPCDELETE, ec)) return;
    if (std::filesystem::remove(folder / RE_MARKER_USEPC, ec)) {
        std::filesystem::remove(folder / RE_MARKER_USEPCDELETE, ec);
    }
}

int re_MapNetworkDrive(char letter, std::string_view network_path, std::string_view user,
                       std::string_view password) {
    NetDriveConnector& conn = re_NetDriveConnector();
    if (!conn.enabled()) return 0;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return -1;
    const std::string name = local_name(c);
    const std::string path(network_path);
    (void)conn.connect(network_path, 0, user, password);
    const uint32_t rc = conn.connect(network_path, c, user, password);
    if (rc != RE_NET_OK && rc != RE_NET_ALREADY_ASSIGNED) {
        log_error("Map [%s] drive to [%s] : Map error occurred [error:%u]\n", name.c_str(), path.c_str(), rc);
        (void)log_note_error(log_now());
        re_MarkDriveLetter(c);
        (void)conn.disconnect(name, true);
        return -1;
    }
    const int fd = re_DriveClaim(platform::fs::drive_root(c));
    {
        std::lock_guard lock(g_mutex);
        g_mapped.push_back({fd, path, name});
    }
    if (fd < 0) {
        log_error("Map [%s] drive to [%s] : Map error occurred [Lock File Check Error]\n", name.c_str(),
                  path.c_str());
        (void)log_note_error(log_now());
        (void)conn.disconnect(name, true);
        return -1;
    }
    return 0;
}

std::vector<ReMappedDrive> re_MappedDrives() {
    std::lock_guard lock(g_mutex);
    return g_mapped;
}

static void disconnect_patiently(NetDriveConnector& conn, const std::string& name) {
    uint32_t rc = conn.disconnect(name, false);
    for (int i = 0; rc == RE_NET_OPEN_FILES && i < kOpenFilesTries; ++i) {
        std::fflush(nullptr);
        std::this_thread::sleep_for(kOpenFilesWait);
        rc = conn.disconnect(name, false);
    }
    if (rc != RE_NET_OK) {
        (void)conn.disconnect(name, true);
        log_warn("This network cut forcely.[%s]\n", name.c_str());
    }
}

void re_NetDrivesRelease() {
    std::vector<ReMappedDrive> list;
    {
        std::lock_guard lock(g_mutex);
        list.swap(g_mapped);
    }
    NetDriveConnector& conn = re_NetDriveConnector();
    for (auto& d : list) {
        // A drive whose claim failed was disconnected at once; the others
        // behind it are still released.
        if (d.marker_fd < 0) continue;
        re_DriveRelease(platform::fs::drive_root(letter_of(d.local_name)), d.marker_fd);
        disconnect_patiently(conn, d.network_path);
        disconnect_patiently(conn, d.local_name);
    }
}

void re_NetDrivesClear() {
    std::lock_guard lock(g_mutex);
    for (auto& d : g_mapped) {
        if (d.marker_fd >= 0) ::close(d.marker_fd);
    }
    g_mapped.clear();
}
