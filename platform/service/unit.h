// Service installation as a systemd unit file: the text, and writing and
// removing it in the unit folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::service {

inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";

struct ServiceUnit {
    std::string name;                    // "CaptureDaemon": the unit is CaptureDaemon.service
    std::string display_name;            // Description=
    std::string description;             // a comment in the file (one line)
    std::filesystem::path program;       // absolute path of the program
    std::vector<std::string> arguments;  // after the program: "-s", ...
    std::string user;                    // User=; empty: root. ".\\name" is taken as "name".
    std::string group;                   // Group=; empty: the user's own group
    std::string password;                // never written: see install_unit
    std::vector<std::pair<std::string, std::string>> environment;  // Environment=
    bool notify = true;                                            // Type=notify: the program sends READY=1
    bool restart_on_failure = false;
    std::vector<std::string> after;  // units started before this one (besides the network)
};

// "<name>.service"; empty for a name that is no safe unit name.
std::string unit_file_name(const std::string& name);

// The unit file. invalid_argument for an unsafe name, a relative program path,
// control characters anywhere, or a user name that is no plain account name
// (a domain account "DOMAIN\\user" has no meaning here).
[[nodiscard]] std::error_code unit_text(const ServiceUnit& unit, std::string& out);

// The folder: `dir` when given, else $HALVI_UNIT_DIR, else /etc/systemd/system.
std::filesystem::path unit_dir(const std::filesystem::path& dir = {});

struct InstallResult {
    std::filesystem::path unit_path;
    std::vector<std::string> notes;  // for the installer to show or log
};

// Writes the unit (mode 0644, atomically). file_exists when the service is
// installed already. An account password is never written to the file: the
// service manager starts the service as its user without one, so a given
// password is dropped and a note says so.
[[nodiscard]] std::error_code install_unit(const ServiceUnit& unit, InstallResult& result,
                                           const std::filesystem::path& dir = {});
// Removes the unit; no_such_file_or_directory when it is not installed.
[[nodiscard]] std::error_code uninstall_unit(const std::string& name, const std::filesystem::path& dir = {});

// The running program's absolute path.
[[nodiscard]] std::error_code program_path(std::filesystem::path& out);

}  // namespace platform::service
