// Network drives named in the engine settings: connecting them to their
// drive letters, the "usepc"/"usepcdelete" markers that say which PC records
// on a drive, and their release at stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Results of a connector, in the system's error numbers that the log lines show.
inline constexpr uint32_t RE_NET_OK = 0;
inline constexpr uint32_t RE_NET_ACCESS_DENIED = 5;
inline constexpr uint32_t RE_NET_BAD_NETPATH = 53;
inline constexpr uint32_t RE_NET_BAD_DEV_TYPE = 66;
inline constexpr uint32_t RE_NET_BAD_NET_NAME = 67;
inline constexpr uint32_t RE_NET_ALREADY_ASSIGNED = 85;
inline constexpr uint32_t RE_NET_OPEN_FILES = 2401;

inline constexpr const char* RE_MARKER_FOLDER = "Pelorin-DAZ/conf";
inline constexpr const char* RE_MARKER_USEPC = "usepc";
inline constexpr const char* RE_MARKER_USEPCDELETE = "usepcdelete";

// Connects network paths to drive letters (<DAZ_ROOT>/drives/<X>).
class NetDriveConnector {
  public:
    virtual ~NetDriveConnector() = default;
    // False when the engine must not map drives at all (as under the system
    // account): nothing is mapped and nothing is logged.
    virtual bool enabled() const { return true; }
    // letter 0: the connection alone, without a local name.
    virtual uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                             std::string_view password) = 0;
    // `name` is "X:" or a network path.
    virtual uint32_t disconnect(std::string_view name, bool force) = 0;
};

// Mounts nothing: the share must already be mounted where the drive letter
// points, and this checks that it is a network file system there.
class VerifyingConnector final : public NetDriveConnector {
  public:
    uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                     std::string_view password) override;
    uint32_t disconnect(std::string_view name, bool force) override;
};

// Mounts "\\server\share" with mount.cifs at <DAZ_ROOT>/mnt/<X> and points
// the letter there; needs root. Credentials go through a 0600 file, never
// the command line. A share already mounted at the letter is taken as it is.
class CifsConnector final : public NetDriveConnector {
  public:
    uint32_t connect(std::string_view network_path, char letter, std::string_view user,
                     std::string_view password) override;
    uint32_t disconnect(std::string_view name, bool force) override;
    // True when this process may mount (root, mount.cifs present).
    static bool available();
};

// A connector that maps nothing.
class DisabledConnector final : public NetDriveConnector {
  public:
    bool enabled() const override { return false; }
    uint32_t connect(std::string_view, char, std::string_view, std::string_view) override {
        return RE_NET_OK;
    }
    uint32_t disconnect(std::string_view, bool) override { return RE_NET_OK; }
};

// The connector in use: CifsConnector where the process may mount, else
// VerifyingConnector, unless one was set.
NetDriveConnector& re_NetDriveConnector();
void re_SetNetDriveConnector(std::unique_ptr<NetDriveConnector> connector);

// This PC's IPv4 address as the marker text: "%x" of the address as a
// 32-bit number, first octet highest. The host name's addresses first, then
// the interfaces; loopback addresses never count. Nothing when there is none.
std::optional<std::string> re_PcAddressText();
// Whether a marker's content names this PC: its first token must equal the
// address text (not merely begin with it).
bool re_MarkerNamesPc(std::string_view content, std::string_view address_text);

// Opens or creates <root>/Pelorin-DAZ/conf/usepc for this PC; the open
// descriptor, or -1 when another PC records on the drive or on any failure.
[[nodiscard]] int re_DriveClaim(const std::filesystem::path& root);
// Closes the marker; when "usepcdelete" is there, removes "usepc" and then it.
void re_DriveRelease(const std::filesystem::path& root, int marker_fd);

// Maps one configured network drive (entry letter, network path,
// credentials): connects, checks the result, claims the drive and keeps it in
// the mapped list. 0, or -1 (logged and recorded; a connection failure also
// marks the letter for the NDMF event).
[[nodiscard]] int re_MapNetworkDrive(char letter, std::string_view network_path, std::string_view user,
                                     std::string_view password);

struct ReMappedDrive {
    int marker_fd = -1;
    std::string network_path;
    std::string local_name;  // "X:"
};
std::vector<ReMappedDrive> re_MappedDrives();
// Releases and disconnects every mapped drive (stop of the drives).
void re_NetDrivesRelease();
// Forgets the list (cleanup), closing what is still open.
void re_NetDrivesClear();
