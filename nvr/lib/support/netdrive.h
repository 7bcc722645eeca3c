// Network folders of a storage server, one module for the recording engine and
// the configuration tool: the connectors that reach "\\server\share\dir"
// (mounting it, or finding where it is mounted already), this PC's address
// text, and the "usepc"/"usepcdelete" markers that say which PC records on a
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Results of a connector, in the system's error numbers that logs and the
// configuration tool's messages go by.
inline constexpr uint32_t NVR_NET_OK = 0;
inline constexpr uint32_t NVR_NET_ACCESS_DENIED = 5;
inline constexpr uint32_t NVR_NET_BAD_NETPATH = 53;
inline constexpr uint32_t NVR_NET_BAD_DEV_TYPE = 66;
inline constexpr uint32_t NVR_NET_BAD_NET_NAME = 67;
inline constexpr uint32_t NVR_NET_ALREADY_ASSIGNED = 85;
inline constexpr uint32_t NVR_NET_SESSION_CREDENTIAL_CONFLICT = 1219;
inline constexpr uint32_t NVR_NET_LOGON_FAILURE = 1326;
inline constexpr uint32_t NVR_NET_OPEN_FILES = 2401;

inline constexpr const char* NVR_MARKER_FOLDER = "Pelorin-DAZ/conf";
inline constexpr const char* NVR_MARKER_USEPC = "usepc";
inline constexpr const char* NVR_MARKER_USEPCDELETE = "usepcdelete";

// Connects network folders, to drive letters (<DAZ_ROOT>/drives/<X>) for the
// engine, or on their own for the configuration tool's test and claim.
class NetDriveConnector {
  public:
    virtual ~NetDriveConnector() = default;
    // False when the engine must not map drives at all (as under the system
    // account): nothing is mapped and nothing is logged.
    virtual bool enabled() const { return true; }
    // letter 0: the connection alone, without a local name (nothing to do here).
    virtual uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                             std::string_view password) = 0;
    // `name` is "X:" or a network path.
    virtual uint32_t disconnect(std::string_view name, bool force) = 0;
    // Reaches the folder without a drive letter: `local` is where its files
    // are now. NVR_NET_BAD_NETPATH when it cannot be found.
    virtual uint32_t open_folder(std::string_view network_path, std::string_view user, std::string_view password,
                                 std::filesystem::path& local);
    // Gives up what open_folder made (a mount of its own); nothing otherwise.
    virtual void close_folder(std::string_view network_path) { (void)network_path; }
};

// Mounts nothing: the share is mounted already (fstab, autofs, FUSE) and is
// found where the drive letter points, in the mount table, or is given as a
// directory; it must be a network file system.
class VerifyingConnector final : public NetDriveConnector {
  public:
    uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                     std::string_view password) override;
    uint32_t disconnect(std::string_view name, bool force) override;
};

// Mounts "\\server\share" with mount.cifs at <DAZ_ROOT>/mnt/<X> (a folder of
// its own without a letter); needs root and the kernel's CIFS. Credentials go
// through a 0600 file that exists only for the mount call, never the command
// line. A share already mounted is taken as it is.
class CifsConnector final : public NetDriveConnector {
  public:
    // The programs called, replaceable for tests.
    std::string mount_program = "mount.cifs";
    std::string umount_program = "umount";

    uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                     std::string_view password) override;
    uint32_t disconnect(std::string_view name, bool force) override;
    uint32_t open_folder(std::string_view network_path, std::string_view user, std::string_view password,
                         std::filesystem::path& local) override;
    void close_folder(std::string_view network_path) override;
    // True when this process may mount (root, mount.cifs and the kernel's CIFS present).
    static bool available();

  private:
    uint32_t mount(std::string_view network_path, const std::filesystem::path& dir, std::string_view user,
                   std::string_view password, const std::string& tag);
    uint32_t unmount(const std::filesystem::path& dir, bool force);
};

// A connector that maps nothing.
class DisabledConnector final : public NetDriveConnector {
  public:
    bool enabled() const override { return false; }
    uint32_t connect(std::string_view, char, std::string_view, std::string_view) override { return NVR_NET_OK; }
    uint32_t disconnect(std::string_view, bool) override { return NVR_NET_OK; }
};

// The connector in use: CifsConnector where the process may mount, else
// VerifyingConnector, unless one was set.
NetDriveConnector& nvr_NetDriveConnector();
void nvr_SetNetDriveConnector(std::unique_ptr<NetDriveConnector> connector);

// "\\server\share\a\b" split into server, share and the rest ("a/b"); nothing
// when it is no UNC path with a server and a share.
struct NvrUncPath {
    std::string server;
    std::string share;
    std::string rest;
};
std::optional<NvrUncPath> nvr_ParseUncPath(std::string_view path);

// Where a network folder is mounted now: an absolute directory on a network
// file system as it is; a UNC path below a CIFS/SMB mount of its share or
// below a mount of the whole SMB network (smbnetfs: <mount>/<server>/<share>).
// `mountinfo` is the mount table's text (/proc/self/mountinfo when empty).
std::optional<std::filesystem::path> nvr_FindNetworkFolder(std::string_view network_path,
                                                           const std::string& mountinfo = {});

// The reverse: the network path ("\\server\share\a\b") of a directory
// below a CIFS/SMB mount or an smbnetfs mount (there at least
// <mount>/<server>/<share>); nothing for a directory on no such mount. The
// innermost mount holding the directory counts.
std::optional<std::string> nvr_NetworkPathOfFolder(const std::filesystem::path& dir,
                                                   const std::string& mountinfo = {});
// Where the whole SMB network is seen (the first smbnetfs mount), for a
// folder picker; nothing without one.
std::optional<std::filesystem::path> nvr_NetworkBrowseRoot(const std::string& mountinfo = {});

// This PC's IPv4 address as the marker text: "%x" of the address as a
// 32-bit number, first octet highest. The host name's addresses first, then
// the interfaces; loopback addresses never count. Nothing when there is none.
std::optional<std::string> nvr_PcAddressText();
// Whether a marker's content names this PC: its first token must equal the
// address text (not merely begin with it).
bool nvr_MarkerNamesPc(std::string_view content, std::string_view address_text);

// The recording engine's claim: opens or creates <root>/Pelorin-DAZ/conf/usepc
// for this PC; the open descriptor, or -1 when another PC records on the
// drive or on any failure.
[[nodiscard]] int nvr_DriveClaim(const std::filesystem::path& root);
// Closes the marker; when "usepcdelete" is there, removes "usepc" and then it.
void nvr_DriveRelease(const std::filesystem::path& root, int marker_fd);
