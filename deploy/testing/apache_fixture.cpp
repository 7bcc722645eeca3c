// Apache test fixture: temporary DAZ_ROOT, users file, Apache run through the
// deploy script as a child process, bounded start and stop.
#include "deploy/testing/apache_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "deploy/testing/subprocess.h"
#include "platform/digest/digest.h"
#include "platform/testing/ports.h"
#include "platform/testing/tools.h"

#ifndef NVR_APACHE_SCRIPT
#error "NVR_APACHE_SCRIPT must name deploy/nvr-apache.sh"
#endif

namespace nvr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The timeout message in launch() spells out "30 s" as fixed text, so change the two together.
constexpr auto kStartWait = 30s;
constexpr auto kStopWait = 30s;
constexpr int kStartAttempts = 3;

bool port_answers(const std::string& address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

[[nodiscard]] bool write_private_file(const fs::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from `done`. After an error the
    // count stays short and the final comparison reports failure.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    return ::close(fd) == 0 && done == content.size();
}

// Waits for a child until the deadline; true when it was reaped.
bool reap_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the process is no longer a child to wait for, so it counts as reaped
        // instead of polling on until the deadline.
        if (w == pid || (w < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

bool ci_mode() {
    return platform::testing::in_ci();
}

TempDazRoot::TempDazRoot() : dir_("nvr-e2e") {
    // Run as root, Apache's workers use another account: it must be able to
    // pass through this folder to reach the users file.
    if (dir_.ok() && ::geteuid() == 0) ::chmod(dir_.path().c_str(), 0755);
}

std::string write_user_files(const fs::path& daz_root, const std::vector<ApacheUser>& users) {
    namespace d = platform::digest;
    const fs::path conf = daz_root / "conf";
    std::error_code ec;
    fs::create_directories(conf, ec);
    if (ec) return "cannot create " + conf.string() + ": " + ec.message();
    ::chmod(conf.c_str(), ::geteuid() == 0 ? 0755 : 0700);
    std::string users_text;
    // The group line is there even when no user is an admin; admins are then added to it one at a
    // time.
    std::string groups_text = std::string(d::kAdminGroup) + ":\n";
    for (const ApacheUser& u : users) {
        const auto next =
            d::digest_users_set(users_text, u.name, d::kRealm, d::digest_ha1(u.name, d::kRealm, u.password));
        if (!next) return "user name not acceptable: " + u.name;
        users_text = *next;
        if (u.admin) {
            const auto g = d::digest_groups_set_member(groups_text, d::kAdminGroup, u.name, true);
            if (!g) return "user name cannot be listed in a group: " + u.name;
            groups_text = *g;
        }
    }
    // Both texts are complete in memory before the first write, so a refused user name leaves
    // files already there as they were.
    if (!write_private_file(conf / "nvr_users.txt", users_text) ||
        !write_private_file(conf / "nvr_groups.txt", groups_text)) {
        return "cannot write the users files under " + conf.string();
    }
    return {};
}

std::string apache_script_path() {
    return NVR_APACHE_SCRIPT;
}

std::vector<std::string> apache_script_env() {
    std::vector<std::string> env;
    const char* account = std::getenv("NVR_HTTPD_USER");
    // Only a run as root with the variable unset or empty gets this default; an account chosen by
    // the caller is not overridden here.
    if (::geteuid() == 0 && !(account && *account)) env.emplace_back("NVR_HTTPD_USER=nobody");
    return env;
}

std::string apache_binary() {
    const char* bin = std::getenv("NVR_HTTPD_BIN");
    return bin && *bin ? bin : "/usr/sbin/apache2";
}

bool apache_installed() {
    const char* modules = std::getenv("NVR_HTTPD_MODULES");
    const std::string dir = modules && *modules ? modules : "/usr/lib/apache2/modules";
    // Both the program and the FastCGI proxy module must be present, as Apache reaches the engines
    // through that module.
    return ::access(apache_binary().c_str(), X_OK) == 0 &&
           ::access((dir + "/mod_proxy_fcgi.so").c_str(), R_OK) == 0;
}

uint16_t pick_free_port() {
    return platform::testing::free_loopback_port();
}

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ApacheServer::base_url() const {
    return "http://" + options_.listen_address + ":" + std::to_string(port_);
}

std::string ApacheServer::error_log() const {
    // There is no folder to read from before the first start(). Later a log that does not exist
    // yet simply adds nothing to the text.
    if (!root_) return {};
    return read_text_file(root_->path() / "httpd-console.log") +
           read_text_file(root_->path() / "run/apache/logs/error.log");
}

std::string ApacheServer::start(const ApacheOptions& options) {
    // The former Apache must be gone before root_ is replaced below, because replacing it removes
    // the folder that Apache runs in.
    stop();
    if (!apache_installed()) return apache_binary() + " or its modules are not installed";
    root_ = std::make_unique<TempDazRoot>();
    if (!root_->ok()) return std::string("cannot create a temporary DAZ_ROOT: ") + std::strerror(errno);
    if (std::string err = write_user_files(root_->path(), options.users); !err.empty()) return err;
    // Kept for start_again() and base_url(), which have no options passed to them.
    options_ = options;

    std::string error;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        bool port_taken = false;
        error = launch(options, false, port_taken);
        // Only a taken port is worth another try. If attempts 0, 1 and 2 all lose their port, the
        // error of the last one is returned.
        if (error.empty() || !port_taken) break;  // else another process took the port: pick again
    }
    return error;
}

std::string ApacheServer::start_again() {
    // A running server is left alone and counts as success.
    if (pid_ > 0) return {};
    if (!root_ || port_ == 0) return "Apache was never started";
    bool port_taken = false;
    // port_taken is ignored here: the port has to stay the same, so picking another is no option.
    return launch(options_, true, port_taken);
}

std::string ApacheServer::launch(const ApacheOptions& options, bool keep_port, bool& port_taken) {
    if (!keep_port) port_ = pick_free_port();
    if (port_ == 0) return "no free port on 127.0.0.1";
    const fs::path root = root_->path();
    std::vector<std::string> argv = {apache_script_path(), "run",   "--daz-root", root.string(), "--listen",
                                     options.listen_address, "--port", std::to_string(port_)};
    // No port: the engine's Unix-domain socket below the DAZ_ROOT.
    if (options.re_port != 0) argv.insert(argv.end(), {"--re-port", std::to_string(options.re_port)});
    if (options.ae_port != 0) argv.insert(argv.end(), {"--ae-port", std::to_string(options.ae_port)});
    std::vector<std::string> env = environment_with(apache_script_env());
    // These arrays point into the strings of `argv` and `env`, which must not change or go away
    // before execve(). They are built before fork() so that the child allocates no memory.
    std::vector<char*> argv_p, env_p;
    for (std::string& a : argv) argv_p.push_back(a.data());
    argv_p.push_back(nullptr);
    for (std::string& e : env) env_p.push_back(e.data());
    env_p.push_back(nullptr);

    const fs::path console = root / "httpd-console.log";
    // O_TRUNC drops the console text of an earlier attempt. Both descriptors are close-on-exec;
    // the copies dup2() makes on 0, 1 and 2 are not, so Apache keeps just those.
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null_in < 0) {
        if (out >= 0) ::close(out);
        if (null_in >= 0) ::close(null_in);
        return "cannot open " + console.string();
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Own process group, so that stop() reaches the workers too; and
        // SIGTERM when the test process dies, so no Apache outlives a crash.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, its death signal would never come; a
        // changed parent id shows that case.
        if (::getppid() != parent) ::_exit(1);
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(argv_p[0], argv_p.data(), env_p.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(null_in);
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    for (;;) {
        int status = 0;
        // The child is reaped here, so pid_ is reset at once, or stop() could signal an unrelated
        // process that got the same number. The status shown is the raw wait status: a failed
        // execve() exits with 127 and appears as 32512 (127 * 256).
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string log = error_log();
            port_taken = log.find("Address already in use") != std::string::npos;
            return "Apache ended at start (status " + std::to_string(status) + "):\n" + log;
        }
        // Apache writes its pid file once it holds its port: only then is an
        // answer on the port its own, not another process's that took it.
        const pid_t written = pid_t(std::atoi(read_text_file(root / "run/apache/httpd.pid").c_str()));
        // A missing or empty pid file reads as 0 and never matches, nor does one left with the pid
        // of an earlier run. The match also relies on the script turning into Apache by exec,
        // keeping the forked pid.
        if (written == pid_ && port_answers(options.listen_address, port_)) return {};
        if (std::chrono::steady_clock::now() >= deadline) {
            // Stopping first lets the log below include what Apache writes while it shuts down.
            // port_taken stays false, so start() does not retry after a timeout.
            stop();
            return "Apache did not answer on port " + std::to_string(port_) + " within 30 s:\n" + error_log();
        }
        std::this_thread::sleep_for(50ms);
    }
}

void ApacheServer::stop() {
    // This guard is vital: with pid_ at -1, kill() would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM goes to the main process alone, which ends its own workers. Only when it is still
    // there after 30 s is the whole group killed, so a stop can take up to 60 s.
    if (!reap_until(pid_, std::chrono::steady_clock::now() + kStopWait)) {
        ::kill(-pid_, SIGKILL);
        reap_until(pid_, std::chrono::steady_clock::now() + kStopWait);
    }
    // Workers still in the group (only after a forced stop) go as well.
    ::kill(-pid_, SIGKILL);
    // port_ and root_ are kept, which is what lets start_again() come back at the same address
    // with the same files.
    pid_ = -1;
}

void ApacheFixture::start_apache(const ApacheOptions& options) {
    if (!apache_installed()) {
        require_program(apache_binary(), "apache2");
        return;
    }
    const std::string error = apache_.start(options);
    // FAIL() returns from this function only, so SetUp() itself carries on after the call.
    if (!error.empty()) FAIL() << "Apache in front of the FastCGI ports did not start: " << error;
}

bool ApacheFixture::require_program(const std::string& path, std::string_view package) {
    // With an empty path the check fails and the message names the package instead of the program.
    if (!path.empty() && ::access(path.c_str(), X_OK) == 0) return true;
    const std::string message = (path.empty() ? std::string(package) : path) +
                                " is not installed: install the Debian package " + std::string(package) +
                                " (scripts/install-deps.sh)";
    if (ci_mode()) {
        ADD_FAILURE() << message << " (CI=true: a missing tool is a failure)";
    } else {
        // GTEST_SKIP() contains a plain return, which would not compile in a function returning
        // bool, hence the lambda. It only marks the test as skipped, so the caller must return by
        // itself on false.
        [&] { GTEST_SKIP() << message; }();
    }
    return false;
}

}  // namespace nvr::e2e
