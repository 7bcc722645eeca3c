// DepotSetup's drive list and the network folders' markers: the local drives,
// the merge with the file's DRIVE entries and their writing, and the "usepc" /
// "usepcdelete" markers that say which PC records on a network folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/lib/recording/document/document.h"

struct SSC_Drive {
    char letter = 0;  // 'A'..'Z'
    uint64_t limit = 0;
    bool limit_enabled = false;
    std::string folder;  // UNC path of a network drive (UTF-8); empty for a local drive
    std::string user;
    std::string password;
    // Where the share is mounted by someone else (fstab, autofs, NFS, ...): the
    // directory the letter's link leads to. Empty: the share is reached through
    // the connector and the mount table. Not part of re.cfg: the letter's link
    // is its record, and the engines reach the drive through that link.
    std::string mounted_at = {};
};

using SSC_DriveList = std::vector<SSC_Drive>;

// Messages of the network drive dialogs for a failed connection.
inline constexpr int kSscMsgLoginFailed = 401;
inline constexpr int kSscMsgNetPathNotFound = 402;
inline constexpr int kSscMsgMapFailed = 403;

// The local fixed drives (<DAZ_ROOT>/drives/<X> on a local file system that
// answers statfs), ascending, without limits.
SSC_DriveList SSC_EnumerateLocalDrives();
// `mask` with the bits (bit 0 = "A") of remembered network drives added: letters
// whose link leads to a network mount, or to nothing mounted now.
uint32_t SSC_GetRememberedNetworkDrives(uint32_t mask);

// Merges the GENERAL record's DRIVE entries into the list (load).
void SSC_MergeDrives(SSC_DriveList& list, const NvrGeneral& general);
// Clears all drive entries of the record and writes the list into them (build).
void SSC_WriteDrives(const SSC_DriveList& list, NvrGeneral& general);
// The first entry with this letter; with network_only, entries without a folder
// are passed over.
const SSC_Drive* SSC_FindDrive(const SSC_DriveList& list, char letter, bool network_only);

// Connects a network folder without a drive letter. True when connected (85
// and 1219 count as connected); otherwise `message` is 401, 402 or 403.
// With `mounted_at`, nothing is connected: true when that directory is on a
// network file system, else message 402.
bool SSC_ConnectNetworkDrive(std::string_view folder, std::string_view user, std::string_view password,
                             int* message = nullptr, std::string_view mounted_at = {});
// Cancels what SSC_ConnectNetworkDrive connected.
void SSC_CancelNetworkDrive(std::string_view folder);

// Points the letter (<DAZ_ROOT>/drives/<X>) at the folder where it lies on a
// lasting mount (a CIFS mount of its share, or smbnetfs), for the engines to
// find the share behind the letter. True when linked, or when the folder lies
// on no lasting mount (then a connector that mounts maps the letter when the
// engines start); false when the link cannot be made.
// With `mounted_at` the letter is linked to that directory (false when it is
// no directory on a network file system).
bool SSC_LinkDriveLetter(char letter, std::string_view folder, std::string_view mounted_at = {});
// The directory a network drive's letter leads to when that is a network
// file system and not where the mount table puts the folder itself: the
// drive's "mounted at" directory, else empty. Asks no share.
std::string SSC_MountedElsewhere(char letter, std::string_view folder);
// Removes the letter's link when it is a link (a network drive's letter).
void SSC_UnlinkDriveLetter(char letter);

// The folders of a marker path below a UNC share, created level by level; the
// server and share themselves are not. False for a path that is no UNC path.
bool SSC_CreateMarkerFolders(std::string_view marker_path);
// True when this PC holds the folder's claim marker afterwards: the marker
// must be empty (then this PC's address is written) or hold exactly that text.
// With `mounted_at` the markers lie below that directory instead.
bool SSC_ClaimDrive(std::string_view folder, std::string_view mounted_at = {});
// True when the claim is given up (or there was none); a marker that cannot be
// deleted leaves "usepcdelete" instead.
bool SSC_ReleaseDrive(std::string_view folder, std::string_view mounted_at = {});

// The drive lists of the settings: the current one and the snapshot against
// which added and removed network folders are found.
class SSC_Drives {
  public:
    SSC_DriveList current;
    SSC_DriveList snapshot;

    void SnapshotDrives() { snapshot = current; }
    // After a successful save: releases the folders no longer in the list.
    void ReleaseDroppedDrives();
    // Exit without saving: releases folders added and unlinks their letters,
    // claims folders removed and links their letters again.
    void RevertDriveMarkers();
};
