// systemctl calls by argument vector, and the service operations on them.
#include "platform/service/control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace platform::service {
namespace {

// Service operations become systemctl calls, each run as a child process whose output and errors
// come back through one pipe. run_command forks, reads and reaps; systemctl_call puts the program
// name in front, trims the output and turns a non-zero exit into an error unless the caller asks
// for the code. Start, stop and status check the unit name and then that systemd runs before they
// call it. The order of steps matters in install and uninstall, where the unit file and systemd's
// view of it must change in step.
constexpr size_t kMaxOutput = 64 * 1024;

std::string no_manager_message() {
    return "no service manager: systemd is not running on this machine; run the program in the "
           "foreground with -s under the supervisor of the deploy scripts";
}

}  // namespace

std::error_code run_command(const std::vector<std::string>& argv, int& exit_code, std::string& output,
                            std::chrono::milliseconds timeout) {
    if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls happen until exec.
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; execvp does not change
    // them, though its signature takes non-const pointers.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program. The copies made with
    // dup2 do not inherit the flag, so descriptors 1 and 2 stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0) return {errno, std::generic_category()};
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A signal mask survives exec, so the child clears it; otherwise signals blocked in the
    // calling thread would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);

    const pid_t pid = ::fork();
    if (pid < 0) {
        // errno is saved first, since the close calls may overwrite it.
        const std::error_code ec(errno, std::generic_category());
        ::close(out[0]);
        ::close(out[1]);
        if (null_fd >= 0) ::close(null_fd);
        return ec;
    }
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Without /dev/null the child simply keeps the caller's standard input.
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (null_fd >= 0) ::close(null_fd);
    output.clear();
    char buf[4096];
    using Clock = std::chrono::steady_clock;
    // The default timeout means no limit. It needs its own flag because adding the largest
    // duration to the current time would overflow.
    const bool bounded = timeout != std::chrono::milliseconds::max();
    const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
    bool timed_out = false;
    // Reading ends at end of file, which comes when no process holds the write end any more; that
    // is why the parent has closed its own copy above.
    for (;;) {
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out[0], POLLIN, 0};
            // One poll waits a minute at most, which also keeps the value within int: a limit of
            // 90 seconds polls for 60 and then for the remaining 30. A zero result before the
            // deadline just goes round again.
            const int r = left.count() > 0 ? ::poll(&p, 1, int(std::min<int64_t>(left.count(), 60000))) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 && Clock::now() >= deadline) {
                // A wedged program is ended; its output so far is kept.
                ::kill(pid, SIGKILL);
                timed_out = true;
                break;
            }
            if (r == 0) continue;
        }
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the limit is still read and dropped, so that the program does not block on a
        // full pipe. With 65000 bytes held and 4096 read, 536 are kept.
        if (output.size() < kMaxOutput) {
            output.append(buf, std::min(static_cast<size_t>(n), kMaxOutput - output.size()));
        }
    }
    ::close(out[0]);
    int status = 0;
    // This also reaps a program killed at the deadline, which would otherwise remain a zombie.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {errno, std::generic_category()};
    }
    // exit_code is not set in this case.
    if (timed_out) return std::make_error_code(std::errc::timed_out);
    // A program ended by SIGKILL, signal 9, gives 137.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child exits with 127 when exec fails, and a failed exec prints nothing, so the message
    // is supplied here.
    if (exit_code == 127 && output.empty()) output = "cannot run " + argv[0];
    return {};
}

bool ServiceManager::systemd_running() const {
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the marker's path does not count.
    return ::lstat(systemd_marker.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code ServiceManager::systemctl_call(const std::vector<std::string>& args, std::string& message,
                                               int* exit_code) const {
    std::vector<std::string> argv{systemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = 0;
    if (auto ec = run_command(argv, code, message)) return ec;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (exit_code) *exit_code = code;
    // A caller that passes exit_code judges the status itself and gets no error for a non-zero
    // one.
    if (code != 0 && !exit_code) {
        if (message.empty()) {
            message = systemctl + " " + args.front() + " failed with status " + std::to_string(code);
        }
        return std::make_error_code(std::errc::state_not_recoverable);
    }
    return {};
}

std::error_code ServiceManager::start(const std::string& name, std::string& message) const {
    const std::string unit = unit_file_name(name);
    if (unit.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (!systemd_running()) {
        message = no_manager_message();
        return std::make_error_code(std::errc::not_supported);
    }
    return systemctl_call({"start", unit}, message);
}

std::error_code ServiceManager::stop(const std::string& name, std::string& message) const {
    const std::string unit = unit_file_name(name);
    if (unit.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (!systemd_running()) {
        message = no_manager_message();
        return std::make_error_code(std::errc::not_supported);
    }
    return systemctl_call({"stop", unit}, message);
}

std::error_code ServiceManager::status(const std::string& name, ServiceState& state,
                                       std::string& message) const {
    const std::string unit = unit_file_name(name);
    if (unit.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (!systemd_running()) {
        message = no_manager_message();
        return std::make_error_code(std::errc::not_supported);
    }
    // is-active answers with one word and a non-zero status for anything but
    // "active"; the word is what counts.
    int code = 0;
    if (auto ec = systemctl_call({"is-active", unit}, message, &code)) return ec;
    static const std::pair<const char*, ServiceState> kWords[] = {
        {"active", ServiceState::Active},         {"reloading", ServiceState::Active},
        {"inactive", ServiceState::Inactive},     {"failed", ServiceState::Failed},
        {"activating", ServiceState::Activating}, {"deactivating", ServiceState::Deactivating},
    };
    state = ServiceState::Unknown;
    for (const auto& [word, s] : kWords) {
        // The exact comparison relies on systemctl_call having trimmed the line end; a word not in
        // the table leaves Unknown.
        if (message == word) state = s;
    }
    return {};
}

std::error_code ServiceManager::install(const ServiceUnit& unit, InstallResult& result, std::string& message,
                                        const std::filesystem::path& dir) const {
    message.clear();
    if (auto ec = install_unit(unit, result, dir)) return ec;
    // Without systemd the install still succeeds, and the message tells the caller that only the
    // file was written.
    if (!systemd_running()) {
        message = "unit written; " + no_manager_message();
        return {};
    }
    // systemd has to read the new file before the unit is enabled.
    if (auto ec = systemctl_call({"daemon-reload"}, message)) return ec;
    return systemctl_call({"enable", unit_file_name(unit.name)}, message);
}

std::error_code ServiceManager::uninstall(const std::string& name, std::string& message,
                                          const std::filesystem::path& dir) const {
    message.clear();
    const std::string unit = unit_file_name(name);
    if (unit.empty()) return std::make_error_code(std::errc::invalid_argument);
    // Asked once, so that the disable before the removal and the reload after it go together.
    // Disabling comes first because systemctl reads the unit file to know which links to remove.
    const bool systemd = systemd_running();
    if (systemd) {
        // A unit that is not enabled is fine to remove all the same.
        int code = 0;
        (void)systemctl_call({"disable", unit}, message, &code);
    }
    if (auto ec = uninstall_unit(name, dir)) return ec;
    if (!systemd) return {};
    return systemctl_call({"daemon-reload"}, message);
}

}  // namespace platform::service
