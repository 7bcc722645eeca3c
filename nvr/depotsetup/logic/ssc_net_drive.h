// The network drive dialogs' rules without widgets: the letters offered, the
// server part of a folder and the checks before a folder is connected and
// claimed (414, 417, 402, 411, 401, then 409 or the connector's message),
// the cameras that record on a drive (406), and the release on delete (409,
// 420). Connections and markers go through the shared connector of
// nvr/lib/support/netdrive (core/ssc_drives).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nvr/depotsetup/core/ssc_drives.h"
#include "nvr/depotsetup/logic/ssc_checks.h"

// Letters from Z down to C that neither the list nor the PC uses.
std::vector<char> SSC_FreeDriveLetters(const SSC_DriveList& drives);
// "\\server" of "\\server\share\dir"; empty without a backslash after it.
std::string SSC_ServerPart(std::string_view folder);
// True unless a registered drive's folder is on the same server (whole
// names, case ignored).
bool SSC_IsServerFreeOfDrives(const SSC_DriveList& drives, std::string_view folder);
// True unless a network mount of the PC (CIFS/SMB sources "//server/...")
// is on the folder's server, whole names compared. `mountinfo`: the mount
// table's text; empty reads /proc/self/mountinfo.
bool SSC_IsServerNotConnected(std::string_view folder, std::string_view mountinfo = {});
// True when a camera of conf/cameras.cfg records on the letter (its DIR's
// first character, case counting).
bool SSC_DriveHasCameras(char16_t letter);

// "OK" of the add dialog: the checks in their order, then the connection, the
// claim and the letter's link (SSC_LinkDriveLetter; 403 when it cannot be
// made, the claim given up again). The check's message is 0 when the folder
// is claimed.
// The "Mounted at" directory of a folder mounted outside this tool: a full
// path (442) of an existing directory (443) on a network file system (444);
// when the mount table tells which share is there, it must be the folder's
// share and path (445; the server may go by another name). Empty passes.
SSC_Check SSC_CheckMountedAt(std::string_view folder, std::string_view mounted_at, std::string_view mountinfo = {});

// With `mounted_at` the folder is not connected but taken where it is
// mounted: that directory is checked (SSC_CheckMountedAt) in place of the
// connection rules 411 and 402, holds the claim and becomes the letter's link.
SSC_Check SSC_AddNetworkDrive(const SSC_DriveList& drives, char letter, std::string_view folder,
                              std::string_view user, std::string_view password,
                              std::string_view mountinfo = {}, std::string_view mounted_at = {});

// "OK" of the delete dialog, after the 406 question: Released (the letter's
// link removed too), or the connection failed (the caller offers 420), or the
// release failed (409).
enum class SSC_ReleaseResult { Released, Unreachable, ReleaseFailed };
SSC_ReleaseResult SSC_DeleteNetworkDrive(const SSC_Drive& drive);
