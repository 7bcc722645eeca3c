// Watching, starting and stopping a storage server's services for the
// configuration tool: through systemd, through the deploy scripts' supervisor
// where systemd does not run, or a scripted fake for tests. Every call is
// bounded in time; none waits for a start or a stop to complete.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::service {

// Service states as the tool shows them (the service manager's own numbers).
inline constexpr int kServiceNotFound = -1;
inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunning = 4;

struct ServiceStatus {
    int state = kServiceNotFound;
    // The account the service runs as; empty for root.
    std::string user;
};

class ServiceBackend {
  public:
    virtual ~ServiceBackend() = default;
    // The states of the named services, in their order, in one call. On an
    // error every state is kServiceNotFound.
    [[nodiscard]] virtual std::error_code query(const std::vector<std::string>& names,
                                                std::vector<ServiceStatus>& out) = 0;
    [[nodiscard]] virtual std::error_code start(const std::string& name) = 0;
    [[nodiscard]] virtual std::error_code stop(const std::string& name) = 0;
    virtual const char* kind() const = 0;
    // Why the services cannot be reached or are not there, as the last query
    // found it; empty when it found nothing to say.
    virtual std::string problem() const { return {}; }
};

inline constexpr std::chrono::milliseconds kServiceCallBound{10000};

// systemd: one "systemctl show" per query; start and stop with --no-block.
class SystemdBackend final : public ServiceBackend {
  public:
    std::string systemctl = "systemctl";
    std::chrono::milliseconds bound = kServiceCallBound;
    [[nodiscard]] std::error_code query(const std::vector<std::string>& names,
                                        std::vector<ServiceStatus>& out) override;
    [[nodiscard]] std::error_code start(const std::string& name) override;
    [[nodiscard]] std::error_code stop(const std::string& name) override;
    const char* kind() const override { return "systemd"; }
};

// The answer of "systemctl show -p Id,LoadState,ActiveState,SubState,User
// A.service B.service ...": blocks of Key=value lines separated by a blank
// line, one per unit, matched to `names` by Id.
std::vector<ServiceStatus> parse_systemctl_show(std::string_view text, const std::vector<std::string>& names);

// The deploy scripts' supervisor (nvr-server.sh): "status --services", and
// "start|stop --service NAME --no-wait", each for one data folder. Without a
// script (`script` empty) every call fails, and `missing` says why.
class SupervisorBackend final : public ServiceBackend {
  public:
    std::string script = "nvr-server.sh";
    std::string daz_root;
    std::string missing;
    std::chrono::milliseconds bound = kServiceCallBound;
    [[nodiscard]] std::error_code query(const std::vector<std::string>& names,
                                        std::vector<ServiceStatus>& out) override;
    [[nodiscard]] std::error_code start(const std::string& name) override;
    [[nodiscard]] std::error_code stop(const std::string& name) override;
    const char* kind() const override { return "supervisor"; }
    std::string problem() const override { return problem_; }

  private:
    std::string problem_;
};

// The supervisor script for the server under `daz_root`, first found of:
// "nvr-server.sh" in `program_folder` (an installation keeps the two
// together); the script that started that server, as its
// run/nvr-server.conf names it (server_script=), when that file and the
// script belong to this account or root and no one else may change them;
// "nvr-server.sh" on PATH. Empty when none is found, and `why` says where it
// was looked for.
std::string find_supervisor_script(const std::filesystem::path& daz_root, const std::filesystem::path& program_folder,
                                   std::string* why);

// "NAME WORD" lines of the supervisor's status; the words running, stopped,
// starting, stopping and absent.
std::vector<ServiceStatus> parse_supervisor_status(std::string_view text, const std::vector<std::string>& names);

// States set by the test; every call recorded as "start NAME" / "stop NAME".
class FakeServiceBackend final : public ServiceBackend {
  public:
    std::map<std::string, ServiceStatus> states;
    std::vector<std::string> calls;
    std::error_code query_error;  // when set, query fails with it
    std::string problem_text;     // what problem() says
    [[nodiscard]] std::error_code query(const std::vector<std::string>& names,
                                        std::vector<ServiceStatus>& out) override;
    [[nodiscard]] std::error_code start(const std::string& name) override;
    [[nodiscard]] std::error_code stop(const std::string& name) override;
    const char* kind() const override { return "fake"; }
    std::string problem() const override { return problem_text; }
};

// The backend for this machine: NVR_SERVICE_BACKEND ("systemd" or
// "supervisor") when set, else systemd where it runs as init, else the
// supervisor for the data folder DAZ_ROOT, its script NVR_SERVER_SCRIPT when
// set, else found by find_supervisor_script beside the running program.
std::unique_ptr<ServiceBackend> make_service_backend();

}  // namespace platform::service
