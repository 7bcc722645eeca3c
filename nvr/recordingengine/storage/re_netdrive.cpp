// Network drive mapping through the shared connector, the drive claims and their release.
#include "nvr/recordingengine/storage/re_netdrive.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "platform/fs/drive.h"

namespace {

// Connects configured network shares to drive letters, claims each drive, and later gives the
// claims and connections up again. re_MapNetworkDrive appends every claim attempt to g_mapped,
// re_NetDrivesRelease takes that list over and undoes it entry by entry, and re_NetDrivesClear
// only closes the claim descriptors and empties the list. g_mutex guards g_mapped and is not held
// during connector calls, which may take long.
constexpr int kOpenFilesTries = 60;
constexpr std::chrono::milliseconds kOpenFilesWait{500};

std::mutex g_mutex;
std::vector<ReMappedDrive> g_mapped;

std::string local_name(char letter) {
    return std::string(1, platform::fs::normalize_drive_letter(letter)) + ":";
}

char letter_of(std::string_view name) {
    // Only the exact two-character form "X:" yields a letter; everything else gives 0.
    if (name.size() == 2 && name[1] == ':') return platform::fs::normalize_drive_letter(name[0]);
    return 0;
}

}  // namespace

int re_MapNetworkDrive(char letter, std::string_view network_path, std::string_view user,
                       std::string_view password) {
    NetDriveConnector& conn = nvr_NetDriveConnector();
    // With the connector disabled this counts as success, and nothing is connected, claimed or
    // listed.
    if (!conn.enabled()) return 0;
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return -1;
    const std::string name = local_name(c);
    const std::string path(network_path);
    (void)conn.connect(network_path, 0, user, password);
    // Only this second connect, the one with the letter, decides the outcome. A letter that is
    // already assigned is accepted like a fresh mapping.
    const uint32_t rc = conn.connect(network_path, c, user, password);
    if (rc != NVR_NET_OK && rc != NVR_NET_ALREADY_ASSIGNED) {
        log_error("Map [%s] drive to [%s] : Map error occurred [error:%u]\n", name.c_str(), path.c_str(), rc);
        (void)log_note_error(log_now());
        re_MarkDriveLetter(c);
        (void)conn.disconnect(name, true);
        return -1;
    }
    const int fd = nvr_DriveClaim(platform::fs::drive_root(c));
    {
        std::lock_guard lock(g_mutex);
        // The entry goes in even when the claim failed and fd is -1; re_NetDrivesRelease passes
        // over such entries.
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

// Only the open-files result is retried: 60 tries 500 ms apart, so about 30 seconds at most. Any
// other failure goes straight to the forced disconnect.
static void disconnect_patiently(NetDriveConnector& conn, const std::string& name) {
    uint32_t rc = conn.disconnect(name, false);
    for (int i = 0; rc == NVR_NET_OPEN_FILES && i < kOpenFilesTries; ++i) {
        std::fflush(nullptr);
        std::this_thread::sleep_for(kOpenFilesWait);
        rc = conn.disconnect(name, false);
    }
    if (rc != NVR_NET_OK) {
        (void)conn.disconnect(name, true);
        log_warn("This network cut forcely.[%s]\n", name.c_str());
    }
}

void re_NetDrivesRelease() {
    std::vector<ReMappedDrive> list;
    {
        std::lock_guard lock(g_mutex);
        // Swapping the list out keeps the waits below outside the lock, and a second call finds
        // nothing left to release.
        list.swap(g_mapped);
    }
    NetDriveConnector& conn = nvr_NetDriveConnector();
    for (auto& d : list) {
        // A drive whose claim failed was disconnected at once; the others
        // behind it are still released.
        if (d.marker_fd < 0) continue;
        nvr_DriveRelease(platform::fs::drive_root(letter_of(d.local_name)), d.marker_fd);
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
