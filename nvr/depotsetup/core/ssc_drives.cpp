// Drive list, DRIVE entries and the network folders' markers. A UNC folder is
// reached through the shared network-drive connector (mounted, or found where
// it is mounted already); the markers are ordinary files below it.
#include "nvr/depotsetup/core/ssc_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "nvr/lib/support/netdrive.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"
#include "platform/text/utf.h"

namespace {

// SSC_ClaimDrive refuses a marker that fills this buffer, so the longest text it accepts is 259
// bytes.
constexpr size_t kMarkerReadMax = 260;
// A marker the server still holds open is deleted again for up to 2 s.
constexpr int kBusyRetries = 40;
constexpr std::chrono::milliseconds kBusyRetryStep{50};
// Written with backslashes because marker_path appends it to a UNC folder; marker_local turns them
// into slashes when it goes below a mounted directory.
constexpr const char* kMarkerBase = "Pelorin-DAZ\\";
constexpr const char* kUsepc = "conf\\usepc";
constexpr const char* kUsepcDelete = "conf\\usepcdelete";

std::string marker_path(std::string_view folder, const char* name) {
    std::string out(folder);
    out += '\\';
    out += kMarkerBase;
    out += name;
    return out;
}

// The local path of a file or folder below a UNC share: the share is found
// through the connector, the rest is a path below it.
std::optional<std::filesystem::path> local_path(std::string_view unc_path) {
    const auto unc = nvr_ParseUncPath(unc_path);
    if (!unc) return std::nullopt;
    std::filesystem::path root;
    const std::string share = "\\\\" + unc->server + "\\" + unc->share;
    // No user or password is passed here, so callers that may need a login run
    // SSC_ConnectNetworkDrive first. Only NVR_NET_OK will do, since root is used right afterwards.
    if (nvr_NetDriveConnector().open_folder(share, "", "", root) != NVR_NET_OK) return std::nullopt;
    // Appending an empty path would leave a trailing separator on root, so the share itself is
    // returned as it is.
    return unc->rest.empty() ? root : root / unc->rest;
}

// A marker's local path: below the "mounted at" directory when the folder is
// mounted there, else below the share the connector finds.
std::optional<std::filesystem::path> marker_local(std::string_view folder, std::string_view mounted_at,
                                                  const char* name) {
    if (mounted_at.empty()) return local_path(marker_path(folder, name));
    const auto dir = nvr_FindNetworkFolder(mounted_at);
    if (!dir) return std::nullopt;
    std::string relative = std::string(kMarkerBase) + name;
    // A backslash is an ordinary character in a POSIX file name; left in place, the whole marker
    // path would name one single file directly below the directory.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return *dir / relative;
}

// ENOTDIR counts as well: when a parent on the path is no directory, the marker cannot exist
// either.
bool missing(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// Opens (creating, not truncating) a marker for reading and writing.
int open_marker(const std::filesystem::path& p) {
    // An existing marker must keep its bytes, because SSC_ClaimDrive reads the holder's address
    // from this same descriptor before it decides whether to write.
    return ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// Leaves an empty "usepcdelete" whose mere presence is the message. It creates no folders, so it
// returns false when the marker's folder is missing. SSC_ClaimDrive deletes the file again.
bool create_pending_release(std::string_view folder, std::string_view mounted_at) {
    const auto p = marker_local(folder, mounted_at, kUsepcDelete);
    if (!p) return false;
    const int fd = open_marker(*p);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string to_utf8(const char16_t* s) {
    return platform::text::utf16_to_utf8(std::u16string_view(s, platform::text::u16len(s)));
}

// Folds case byte by byte, so multi-byte UTF-8 letters are not folded as characters. The casts are
// needed because tolower is undefined for negative char values.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool has_letter(const SSC_DriveList& list, char letter) {
    return std::any_of(list.begin(), list.end(), [&](const SSC_Drive& d) { return d.letter == letter; });
}

}  // namespace

// Bits already set in the mask are kept. Each letter must lie in 'A'..'Z' for the shift to be
// valid: 'C' sets bit 2, which is the value 4.
uint32_t SSC_GetRememberedNetworkDrives(uint32_t mask) {
    for (char letter : platform::fs::list_drives()) {
        const auto t = platform::fs::drive_type(letter);
        if (t == platform::fs::DriveType::Network || t == platform::fs::DriveType::NoRootDir)
            mask |= 1u << (letter - 'A');
    }
    return mask;
}

SSC_DriveList SSC_EnumerateLocalDrives() {
    SSC_DriveList out;
    uint32_t mask = 0;
    for (char letter : platform::fs::list_drives()) mask |= 1u << (letter - 'A');
    mask = SSC_GetRememberedNetworkDrives(mask);
    // Walking the bits upwards yields the letters in ascending order, which the sorted insertion
    // in SSC_MergeDrives relies on.
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const char letter = char('A' + i);
        if (platform::fs::drive_type(letter) != platform::fs::DriveType::Fixed) continue;
        struct statvfs vfs {};
        // The figures in vfs are not used; the call only tests that the file system answers, and a
        // drive that fails it is left out.
        if (::statvfs(platform::fs::drive_root(letter).c_str(), &vfs) != 0) continue;
        out.push_back({letter, 0, false, {}, {}, {}, {}});
    }
    return out;
}

// An entry whose letter is already listed changes only that drive's limit, and its network fields
// are ignored. Other letters become new drives, so a second entry for the same letter ends up in
// the update branch too.
void SSC_MergeDrives(SSC_DriveList& list, const NvrGeneral& general) {
    // The count comes from the record, so it is capped at the array size before it is used as an
    // index bound.
    const uint32_t count = std::min<uint32_t>(general.drive_count, kNvrMaxDrives);
    for (uint32_t i = 0; i < count; ++i) {
        const NvrDrive& d = general.drives[i];
        // The path holds 16-bit units, and a plain cut to char could produce a false letter:
        // 0x0141 would become 0x41, 'A'. Units from 0x80 up are therefore passed on as 0.
        const char letter = platform::fs::normalize_drive_letter(char(d.path[0] < 0x80 ? d.path[0] : 0));
        if (letter == 0) continue;
        const bool limited = (d.flags & kNvrDriveLimit) != 0;
        auto it = std::find_if(list.begin(), list.end(), [&](const SSC_Drive& e) { return e.letter == letter; });
        if (it != list.end()) {
            it->limit_enabled = limited;
            it->limit = d.used2;
            continue;
        }
        SSC_Drive e{letter, d.used2, limited, to_utf8(d.netpath), to_utf8(d.net_user), to_utf8(d.net_password), {}};
        // The record has no field for this directory, so it is recovered from the letter's link at
        // each load.
        if (!e.folder.empty()) e.mounted_at = SSC_MountedElsewhere(letter, e.folder);
        // Inserts before the first greater letter: E goes between C and F, and a letter greater
        // than all others goes to the end.
        auto pos = std::find_if(list.begin(), list.end(), [&](const SSC_Drive& x) { return x.letter > letter; });
        list.insert(pos, std::move(e));
    }
}

void SSC_WriteDrives(const SSC_DriveList& list, NvrGeneral& general) {
    // The loop below relies on zeroed entries: flags are only ORed in, and path gets its two
    // characters without a terminator.
    std::memset(general.drives, 0, sizeof general.drives);
    uint32_t n = 0;
    for (const SSC_Drive& e : list) {
        if (n >= kNvrMaxDrives) break;
        NvrDrive& d = general.drives[n++];
        d.path[0] = char16_t(e.letter);
        d.path[1] = u':';
        uint32_t type = static_cast<uint32_t>(platform::fs::drive_type(e.letter));
        // A drive with a folder is recorded as a network drive even while its link leads nowhere,
        // unless the letter is currently a fixed drive.
        if (type != NVR_DRIVE_FIXED && !e.folder.empty()) type = NVR_DRIVE_NETWORK;
        d.type = type;
        if (e.limit_enabled) d.flags |= kNvrDriveLimit;
        d.used2 = e.limit;
        // Three quarters of the limit, rounded down to a multiple of three: 1003 gives 250 * 3 =
        // 750. Dividing first keeps the product from overflowing for large limits.
        d.used1 = (e.limit >> 2) * 3;
        (void)platform::text::copy_utf16(d.netpath, std::size(d.netpath), platform::text::utf8_to_utf16(e.folder));
        (void)platform::text::copy_utf16(d.net_user, std::size(d.net_user), platform::text::utf8_to_utf16(e.user));
        (void)platform::text::copy_utf16(d.net_password, std::size(d.net_password),
                                         platform::text::utf8_to_utf16(e.password));
    }
    general.drive_count = n;
}

// The pointer leads into the list, so inserting or erasing entries can invalidate it. Letters are
// compared exactly, so pass upper case.
const SSC_Drive* SSC_FindDrive(const SSC_DriveList& list, char letter, bool network_only) {
    for (const SSC_Drive& d : list) {
        if (d.letter != letter) continue;
        if (network_only && d.folder.empty()) continue;
        return &d;
    }
    return nullptr;
}

bool SSC_ConnectNetworkDrive(std::string_view folder, std::string_view user, std::string_view password,
                             int* message, std::string_view mounted_at) {
    if (!mounted_at.empty()) {
        if (nvr_FindNetworkFolder(mounted_at)) return true;
        if (message) *message = kSscMsgNetPathNotFound;
        return false;
    }
    std::filesystem::path local;
    const uint32_t rc = nvr_NetDriveConnector().open_folder(folder, user, password, local);
    // The two other codes report a connection that already exists, which serves the caller equally
    // well. The message is left untouched on success.
    if (rc == NVR_NET_OK || rc == NVR_NET_ALREADY_ASSIGNED || rc == NVR_NET_SESSION_CREDENTIAL_CONFLICT)
        return true;
    if (message) {
        *message = rc == NVR_NET_BAD_NETPATH    ? kSscMsgNetPathNotFound
                   : rc == NVR_NET_LOGON_FAILURE ? kSscMsgLoginFailed
                                                 : kSscMsgMapFailed;
    }
    return false;
}

void SSC_CancelNetworkDrive(std::string_view folder) {
    nvr_NetDriveConnector().close_folder(folder);
}

bool SSC_LinkDriveLetter(char letter, std::string_view folder, std::string_view mounted_at) {
    if (!mounted_at.empty()) {
        const auto dir = nvr_FindNetworkFolder(mounted_at);
        // A map_drive result that converts to false means success, hence the negation here and
        // below.
        return dir && !platform::fs::map_drive(letter, *dir);
    }
    const auto dir = nvr_FindNetworkFolder(folder);
    if (!dir) return true;
    return !platform::fs::map_drive(letter, *dir);
}

std::string SSC_MountedElsewhere(char letter, std::string_view folder) {
    const std::filesystem::path link = platform::fs::drive_root(letter);
    std::error_code ec;
    // A real directory in the letter's place is no link and has no "mounted at" directory.
    if (link.empty() || !std::filesystem::is_symlink(link, ec)) return {};
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec || !target.is_absolute()) return {};
    // Most links lead to where the mount table puts the folder itself; that
    // is told from the table alone, without asking the share.
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
        return s;
    };
    const auto there = nvr_NetworkPathOfFolder(target);
    // Case and trailing backslashes are ignored, so "\\SRV\Rec\" and "\\srv\rec" count as the same
    // folder.
    if (there && same_ignoring_case(trimmed(*there), trimmed(folder))) return {};
    if (platform::fs::drive_type_of(target) != platform::fs::DriveType::Network) return {};
    return target.string();
}

void SSC_UnlinkDriveLetter(char letter) {
    const std::filesystem::path link = platform::fs::drive_root(letter);
    std::error_code ec;
    // The link test matters because remove would also delete an empty real directory. For a link,
    // only the link goes and its target stays.
    if (!link.empty() && std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
}

bool SSC_CreateMarkerFolders(std::string_view marker) {
    const auto unc = nvr_ParseUncPath(marker);
    if (!unc || marker.substr(0, 2) != "\\\\") return false;
    const auto root = local_path("\\\\" + unc->server + "\\" + unc->share);
    if (!root) return false;
    // Every level below the share except the file name.
    std::filesystem::path p = *root;
    // This is a view into unc's own string, so unc must outlive the loop.
    std::string_view rest = unc->rest;
    while (true) {
        // With "rec/Pelorin-DAZ/conf/usepc" the loop creates rec, then Pelorin-DAZ, then conf, and
        // stops at usepc because no slash follows it.
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) break;  // the file name
        const std::string_view level = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
        if (!level.empty() && level.back() == ':') continue;
        p /= std::string(level);
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Resolves both paths before changing anything, removes a pending release, creates the folders,
// then opens the marker and checks its content. The open creates a missing marker, so a new claim
// and an empty marker take the same path.
bool SSC_ClaimDrive(std::string_view folder, std::string_view mounted_at) {
    const auto pending = marker_local(folder, mounted_at, kUsepcDelete);
    const auto claim = marker_local(folder, mounted_at, kUsepc);
    if (!pending || !claim) return false;
    // A leftover "usepcdelete" must not stand beside a fresh claim, so failing to delete it ends
    // the attempt; its absence is the normal case.
    if (::unlink(pending->c_str()) != 0 && !missing(errno)) return false;
    if (mounted_at.empty()) {
        if (!SSC_CreateMarkerFolders(marker_path(folder, kUsepc))) return false;
    } else {
        // Creates "Pelorin-DAZ" first and "conf" inside it second. The mounted directory itself is
        // not created.
        for (const auto& dir : {claim->parent_path().parent_path(), claim->parent_path()})
            if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    platform::fs::UniqueFd fd(open_marker(*claim));
    if (fd.fd < 0) return false;
    char buf[kMarkerReadMax];
    size_t got = 0;
    if (platform::fs::pread_full(fd.fd, buf, sizeof buf, 0, got) || got >= kMarkerReadMax) return false;
    // Without an address of its own this PC cannot tell its marker from another's.
    const auto address = nvr_PcAddressText();
    if (!address) return false;
    // The match is exact to the byte, so even a trailing newline makes the marker count as another
    // PC's.
    if (got > 0) return std::string_view(buf, got) == *address;
    // The claim counts only once fsync succeeds, since a network file system may report a failed
    // write no earlier than that.
    return !platform::fs::write_full(fd.fd, address->data(), address->size()) && ::fsync(fd.fd) == 0;
}

bool SSC_ReleaseDrive(std::string_view folder, std::string_view mounted_at) {
    const auto claim = marker_local(folder, mounted_at, kUsepc);
    if (!claim) return create_pending_release(folder, mounted_at);
    // Opening only tells whether the marker is there and readable; nothing is read from it.
    const int fd = ::open(claim->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        // On a FUSE mount (smbnetfs) a closed file goes back to the server
        // after close() returns, and until then the server refuses the
        // delete as a sharing violation (EBUSY): that refusal is retried for
        // a short while.
        for (int attempt = 0; ::unlink(claim->c_str()) != 0; ++attempt) {
            // The marker may vanish between the open and the delete, which is as good as a
            // release.
            if (missing(errno)) return true;
            // Attempts 0 to 39 each sleep 50 ms after EBUSY, 2 s in all; the 41st failure, or any
            // other error, falls back to the pending marker.
            if (errno != EBUSY || attempt == kBusyRetries) return create_pending_release(folder, mounted_at);
            std::this_thread::sleep_for(kBusyRetryStep);
        }
        return true;
    }
    // errno still comes from the failed open, so no other call may be put in between.
    if (missing(errno)) return true;
    return create_pending_release(folder, mounted_at);
}

void SSC_Drives::ReleaseDroppedDrives() {
    for (const SSC_Drive& old : snapshot) {
        if (old.folder.empty()) continue;
        // Compares folders rather than letters, so a folder moved from E to F keeps its claim.
        const bool kept = std::any_of(current.begin(), current.end(),
                                      [&](const SSC_Drive& d) { return same_ignoring_case(d.folder, old.folder); });
        if (!kept) (void)SSC_ReleaseDrive(old.folder, old.mounted_at);
    }
    // Must come last, because the loop needs the old snapshot to find the dropped folders.
    SnapshotDrives();
}

void SSC_Drives::RevertDriveMarkers() {
    // The release or claim is tried even when the connection fails.
    for (const SSC_Drive& d : current) {
        // Here the letter decides: a drive whose letter is in both lists is left alone, even if
        // its folder differs.
        if (d.folder.empty() || has_letter(snapshot, d.letter)) continue;
        (void)SSC_ConnectNetworkDrive(d.folder, d.user, d.password, nullptr, d.mounted_at);
        (void)SSC_ReleaseDrive(d.folder, d.mounted_at);
        // Cancelled only after the release, which reaches the marker through this connection.
        SSC_CancelNetworkDrive(d.folder);
        SSC_UnlinkDriveLetter(d.letter);
    }
    for (const SSC_Drive& d : snapshot) {
        if (d.folder.empty() || has_letter(current, d.letter)) continue;
        (void)SSC_ConnectNetworkDrive(d.folder, d.user, d.password, nullptr, d.mounted_at);
        (void)SSC_ClaimDrive(d.folder, d.mounted_at);
        // The connection was needed only for the claim; the letter is then linked separately.
        SSC_CancelNetworkDrive(d.folder);
        (void)SSC_LinkDriveLetter(d.letter, d.folder, d.mounted_at);
    }
}
