// Service control (start, stop, status, install, uninstall) through systemctl
// where systemd runs; a clear "no service manager" answer elsewhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/service/unit.h"

namespace platform::service {

// Runs a program with an argument vector (never through a shell), its output
// and errors collected in `output` (at most 64 KiB kept). `exit_code` is the
// program's status, or 128 + signal. With a timeout, a program still running
// then is killed and the result is timed_out.
[[nodiscard]] std::error_code run_command(const std::vector<std::string>& argv, int& exit_code,
                                          std::string& output,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

enum class ServiceState { Active, Inactive, Failed, Activating, Deactivating, Unknown };

class ServiceManager {
  public:
    // The marker systemd creates when it is the running init, and the program
    // to call: both replaceable for tests.
    std::filesystem::path systemd_marker = "/run/systemd/system";
    std::string systemctl = "systemctl";

    bool systemd_running() const;

    // Each returns not_supported with a message naming the missing service
    // manager when systemd does not run, and the command's output as the
    // message when it fails (state_not_recoverable for a non-zero exit).
    [[nodiscard]] std::error_code start(const std::string& name, std::string& message) const;
    [[nodiscard]] std::error_code stop(const std::string& name, std::string& message) const;
    [[nodiscard]] std::error_code status(const std::string& name, ServiceState& state,
                                         std::string& message) const;

    // Writes the unit, then (with systemd) reloads and enables it so that it
    // starts at boot.
    [[nodiscard]] std::error_code install(const ServiceUnit& unit, InstallResult& result,
                                          std::string& message, const std::filesystem::path& dir = {}) const;
    // Disables it (with systemd), removes the unit and reloads.
    [[nodiscard]] std::error_code uninstall(const std::string& name, std::string& message,
                                            const std::filesystem::path& dir = {}) const;

  private:
    [[nodiscard]] std::error_code systemctl_call(const std::vector<std::string>& args, std::string& message,
                                                 int* exit_code = nullptr) const;
};

}  // namespace platform::service
