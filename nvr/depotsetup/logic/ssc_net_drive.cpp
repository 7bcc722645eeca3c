// The network drive dialogs' rules.
#include "nvr/depotsetup/logic/ssc_net_drive.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "nvr/depotsetup/core/ssc_settings.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/support/netdrive.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"
#include "platform/text/ascii.h"

using platform::text::ascii_iequal;

namespace {

using namespace platform::ui;

// Builds the failing result of a check: the message id, the field the dialog should focus and a
// plain OK box. The warning icon is the default; failures of the connector, the claim or the
// letter's link pass MB_ICONERROR instead. A check that passes returns an empty SSC_Check.
SSC_Check refuse(int message, SSC_Field focus, uint32_t icon = MB_ICONWARNING) {
    SSC_Check c;
    c.message = message, c.focus = focus, c.style = MB_OK | icon;
    return c;
}

// The letters the PC uses: linked drives and remembered network drives.
uint32_t letters_in_use() {
    // Bit 0 stands for A and bit 25 for Z, so a linked D: sets bit 3, the value 8. The shift
    // relies on upper-case letters.
    uint32_t mask = 0;
    for (char letter : platform::fs::list_drives()) mask |= 1u << (letter - 'A');
    return SSC_GetRememberedNetworkDrives(mask);
}

}  // namespace

// The mask of the PC's letters is taken once, before the loop. A and B are not offered because the
// loop stops at C.
std::vector<char> SSC_FreeDriveLetters(const SSC_DriveList& drives) {
    const uint32_t used = letters_in_use();
    std::vector<char> out;
    for (char l = 'Z'; l >= 'C'; --l) {
        if (used & (1u << (l - 'A'))) continue;
        // A registered drive may have no link on the PC at the moment, so its letter would be
        // missing from the mask; the list is searched as well.
        if (std::any_of(drives.begin(), drives.end(), [l](const SSC_Drive& d) { return d.letter == l; }))
            continue;
        out.push_back(l);
    }
    return out;
}

// The search starts at index 2 to step over the two leading backslashes: in \\nas\video the next
// one is at index 5, which gives \\nas. A bare \\nas has no further backslash and gives an empty
// string, which SSC_AddNetworkDrive later refuses with 402.
std::string SSC_ServerPart(std::string_view folder) {
    if (folder.size() <= 3) return {};
    const size_t slash = folder.find('\\', 2);
    return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash));
}

bool SSC_IsServerFreeOfDrives(const SSC_DriveList& drives, std::string_view folder) {
    const std::string server = SSC_ServerPart(folder);
    // A folder without a server part cannot clash with a registered drive, so it passes here and
    // is left to the caller's 402 check.
    if (server.empty()) return true;
    return std::none_of(drives.begin(), drives.end(),
                        [&](const SSC_Drive& d) { return ascii_iequal(SSC_ServerPart(d.folder), server); });
}

bool SSC_IsServerNotConnected(std::string_view folder, std::string_view mountinfo) {
    const std::string server = SSC_ServerPart(folder);
    // Two characters are the backslashes alone, so there is no host name to compare.
    if (server.size() < 3) return true;
    std::string text(mountinfo);
    // A mount table that cannot be read counts as "not connected", so a failed read does not block
    // adding a drive.
    if (text.empty() && platform::fs::read_file("/proc/self/mountinfo", text, 4u << 20)) return true;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "... - <type> <source> <options>"
        const size_t dash = line.find(" - ");
        // The number of optional fields before the separator varies from line to line, so the type
        // and source are found from the dash and not by counting fields.
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        if (type != "cifs" && type != "smb3" && type != "smbfs") continue;
        if (source.rfind("//", 0) != 0) continue;
        // For //nas/video the next slash is at index 5, so 5 - 2 = 3 characters give "nas".
        // Without a second slash the count becomes huge and substr stops at the end of the text.
        const std::string host = source.substr(2, source.find('/', 2) - 2);
        // Whole server names: a longer name with the same beginning is another server.
        if (ascii_iequal(host, server.substr(2))) return false;
    }
    return true;
}

bool SSC_DriveHasCameras(char16_t letter) {
    std::filesystem::path path;
    // An unresolved path or a file that does not load answers false, the same as a configuration
    // without a camera on the letter.
    if (platform::fs::data_path("conf\\cameras.cfg", path)) return false;
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), nullptr));
    if (!doc) return false;
    for (uint32_t i = 0; i < doc->camera_count; ++i)
        if (doc->cameras[i].dir.path[0] == letter) return true;
    return false;
}

SSC_Check SSC_CheckMountedAt(std::string_view folder, std::string_view mounted_at, std::string_view mountinfo) {
    if (mounted_at.empty()) return {};
    if (mounted_at.front() != '/') return refuse(442, SSC_Field::MountedAt);
    const std::filesystem::path dir(mounted_at);
    std::error_code ec;
    // With the error code form a directory that cannot be examined gives false instead of
    // throwing, and so also ends in 443.
    if (!std::filesystem::is_directory(dir, ec)) return refuse(443, SSC_Field::MountedAt);
    if (platform::fs::drive_type_of(dir) != platform::fs::DriveType::Network)
        return refuse(444, SSC_Field::MountedAt);
    const auto there = nvr_NetworkPathOfFolder(dir, std::string(mountinfo));
    if (!there) return {};  // a network file system the mount table does not name (NFS, ...)
    // Share and remaining path are compared without case, the host is left out: \\nas\video\cam1
    // accepts a mount of \\nas2\video\cam1 but not of \\nas\video\cam2. A path that does not parse
    // on either side is refused too.
    const auto want = nvr_ParseUncPath(folder), have = nvr_ParseUncPath(*there);
    if (!want || !have || !ascii_iequal(want->share, have->share) || !ascii_iequal(want->rest, have->rest))
        return refuse(445, SSC_Field::MountedAt);
    return {};
}

SSC_Check SSC_AddNetworkDrive(const SSC_DriveList& drives, char letter, std::string_view folder,
                              std::string_view user, std::string_view password, std::string_view mountinfo,
                              std::string_view mounted_at) {
    // The range test must stay first: a lower-case 'c' would shift by 34, beyond the 32 bits of
    // the mask. The letter is tested again here against the PC's present state, whatever the
    // dialog offered before.
    if (letter < 'C' || letter > 'Z' || (letters_in_use() & (1u << (letter - 'A'))) ||
        platform::fs::drive_type(letter) != platform::fs::DriveType::NoRootDir)
        return refuse(414, SSC_Field::DriveList);
    if (!SSC_IsServerFreeOfDrives(drives, folder)) return refuse(417, SSC_Field::Folder);
    // Comes before the mount table is looked at, so that a connection to this folder which it ends
    // is not counted below as somebody else's.
    SSC_CancelNetworkDrive(folder);
    const std::string server = SSC_ServerPart(folder);
    if (folder.empty() || server.empty()) return refuse(402, SSC_Field::Folder);
    if (!mounted_at.empty()) {
        // The share is mounted already, on this server's name or another.
        if (!nvr_ParseUncPath(folder)) return refuse(402, SSC_Field::Folder);
        if (const SSC_Check c = SSC_CheckMountedAt(folder, mounted_at, mountinfo); !c.ok()) return c;
    } else if (!SSC_IsServerNotConnected(folder, mountinfo)) {
        return refuse(411, SSC_Field::Folder);
    }
    // The user name is required for a folder that is already mounted as well; an empty password is
    // passed on to the connector.
    if (user.empty()) return refuse(401, SSC_Field::UserName);
    int message = 0;
    if (!SSC_ConnectNetworkDrive(folder, user, password, &message, mounted_at)) {
        SSC_CancelNetworkDrive(folder);
        return refuse(message, SSC_Field::Folder,
                      message == kSscMsgLoginFailed ? MB_ICONWARNING : MB_ICONERROR);
    }
    // The connection is needed just for making the claim. It is cancelled whether the claim
    // succeeded or not, hence the result is kept first and tested afterwards.
    const bool claimed = SSC_ClaimDrive(folder, mounted_at);
    SSC_CancelNetworkDrive(folder);
    if (!claimed)
        return refuse(409, mounted_at.empty() ? SSC_Field::Folder : SSC_Field::MountedAt, MB_ICONERROR);
    if (!SSC_LinkDriveLetter(letter, folder, mounted_at)) {
        (void)SSC_ReleaseDrive(folder, mounted_at);
        return refuse(kSscMsgMapFailed, SSC_Field::Folder, MB_ICONERROR);
    }
    return {};
}

// Connects with the drive's stored user and password, because the claim is released in the folder
// itself. The letter is unlinked last and just after a successful release, so the other two
// results leave the link in place for the caller to decide about.
SSC_ReleaseResult SSC_DeleteNetworkDrive(const SSC_Drive& drive) {
    if (!SSC_ConnectNetworkDrive(drive.folder, drive.user, drive.password, nullptr, drive.mounted_at))
        return SSC_ReleaseResult::Unreachable;
    const bool released = SSC_ReleaseDrive(drive.folder, drive.mounted_at);
    SSC_CancelNetworkDrive(drive.folder);
    if (!released) return SSC_ReleaseResult::ReleaseFailed;
    SSC_UnlinkDriveLetter(drive.letter);
    return SSC_ReleaseResult::Released;
}
