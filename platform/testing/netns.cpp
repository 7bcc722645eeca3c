// Private network segments for tests: the re-run under unshare, the bridge,
// the roles' namespaces, programs started in them and the bridge's capture.
#include "platform/testing/netns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// Each quote inside the text closes the quoted run, adds an escaped quote and opens a new run:
// it's becomes 'it'\''s'. The shell then reads the result as one literal word, whatever spaces or
// operators it holds.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the inner run said when its test skipped.
std::string skip_reason(const std::string& out) {
    // The marker is ten characters long, newline included, so `at + 10` is the start of the
    // reason. Only its first line is kept; without a closing newline, substr stops at the end of
    // the text.
    const size_t at = out.find(": Skipped\n");
    if (at == std::string::npos) return "skipped inside the namespace";
    const size_t from = at + 10;
    return out.substr(from, out.find('\n', from) - from);
}

// Outside a running test gtest has no current test, and the fixed name stands in.
std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "capture";
}

}  // namespace

bool netns_inside() {
    return std::getenv(kNetnsInside) != nullptr;
}

// Each form is tried on `true`, so what the kernel permits here decides, not the user id. The
// result is a command prefix.
std::string netns_unshare(std::string* why) {
    int status = -1;
    const std::string user = run("unshare -rn true 2>&1", &status);
    if (status == 0) return "unshare -rn";
    // Root where user namespaces are refused (a container's seccomp profile,
    // user.max_user_namespaces = 0) still makes network namespaces of its own.
    const std::string plain = run("unshare -n true 2>&1", &status);
    if (status == 0) return "unshare -n";
    if (why != nullptr) *why = "unshare -rn: " + user + "unshare -n: " + plain;
    return {};
}

// The gtest macros return from this function alone, so a caller has to return straight after it,
// as NVR_NETNS_TEST does.
void netns_rerun(const std::string& test) {
    for (const char* tool : {"unshare", "ip", "nsenter"}) {
        if (have_tool(tool)) continue;
        if (in_ci()) FAIL() << tool << " is required in CI";
        GTEST_SKIP() << tool << " is not installed; this check is skipped";
    }
    std::string why;
    const std::string unshare = netns_unshare(&why);
    if (unshare.empty()) {
        if (in_ci()) FAIL() << "the kernel refuses network namespaces here, which CI needs:\n" << why;
        GTEST_SKIP() << "the kernel refuses network namespaces here; this check is skipped:\n" << why;
    }
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one supply it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = -1;
    // The variable makes netns_inside() true in the inner run, so the test runs its body there
    // instead of starting yet another run. Colour is off because the result markers are searched
    // for as plain text.
    const std::string out = run(std::string(kNetnsInside) + "=1 " + unshare + " " + quoted(self) +
                                    " --gtest_color=no --gtest_filter=" + quoted(test) + " 2>&1",
                                &status);
    // A skipped test also exits with 0, so this has to come before the status check.
    if (out.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << skip_reason(out);
    EXPECT_EQ(status, 0) << unshare << ":\n" << out;
    // A filter that matches no test can exit with 0 too; asking for exactly one passed test
    // catches that.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << unshare << ":\n" << out;
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    // The argument array is built before the fork, so the child needs no allocation between fork
    // and exec. Its pointers lead into `argv`, which outlives the call.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only this descriptor closes on exec; the copies on 1 and 2 stay open for the program. If
        // the log can't be opened, output goes where the test's own goes.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::setpgid(0, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

bool Spawned::reap(bool block) {
    // Once the process has been reaped its pid may belong to another one, so it must not be waited
    // for again.
    if (status_ >= 0) return true;
    // After a failed fork there is nothing to wait for: this counts as ended, and the status stays
    // -1.
    if (pid_ <= 0) return true;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    // Death by a signal is reported as shells do: SIGKILL (9) gives 137. The value is never
    // negative, which is what marks the process as reaped.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

bool Spawned::running() {
    return !reap(false);
}

int Spawned::stop(int sig) {
    // This check also guards the kill below: with a failed fork pid_ is -1, and kill(-1) would
    // signal every process the test may reach.
    if (reap(false)) return status_;
    ::kill(pid_, sig);
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (reap(false)) return status_;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL can't be caught or ignored, so this wait may block.
    reap(true);
    return status_;
}

NetnsSegment::NetnsSegment() {
    int status = -1;
    // With no forward delay a port passes packets as soon as it is up, instead of first sitting
    // through the listening and learning states.
    const std::string out = run(std::string("ip link set lo up && ip link add ") + kNetnsBridge +
                                    " type bridge forward_delay 0 && ip link set " + kNetnsBridge + " up 2>&1",
                                &status);
    if (status != 0) error_ = "bridge: " + out;
}

NetnsSegment::~NetnsSegment() {
    // Programs go first, since any process still in a role's namespace keeps it alive.
    for (auto& s : spawned_) s->stop();
    spawned_.clear();
    // Deleting the outer end of a veth pair removes the inner one with it.
    for (const auto& [role, holder] : holders_) run("ip link del v-" + role + " 2>/dev/null");
    holders_.clear();  // each namespace goes with its last process
    run(std::string("ip link del ") + kNetnsBridge + " 2>/dev/null");
}

bool NetnsSegment::add(const std::string& role, const std::string& address, const std::string& mac) {
    // Taken before the child starts: if the test dies before prctl takes effect, no signal would
    // come, and the changed parent pid shows it.
    const pid_t test = ::getpid();
    auto holder = std::make_unique<Child>([test](const Child& c) {
        // Gone with the test however it ends (a sanitizer's exit, a kill): a holder left behind
        // would keep the test's output pipe open and its runner waiting for ever.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) return 1;
        if (::unshare(CLONE_NEWNET) != 0) return 1;
        // Ready is reported only after unshare, so the veth end is never moved into the namespace
        // the holder started in.
        c.ready();
        for (;;) ::pause();
    });
    if (!holder->wait_ready()) {
        error_ = role + ": no namespace";
        return false;
    }
    const std::string pid = std::to_string(holder->pid());
    // Stored before the links are made: run_in finds the pid here, and the destructor then removes
    // the veth even if a later step fails.
    holders_[role] = std::move(holder);
    // Linux limits interface names to 15 characters, which leaves 13 for the role. It also enters
    // the commands unquoted, so it has to be a plain word.
    const std::string outer = "v-" + role, inner = "n-" + role;
    int status = -1;
    std::string out = run("ip link add " + outer + " type veth peer name " + inner + " && ip link set " + outer +
                              " master " + kNetnsBridge + " && ip link set " + outer + " up && ip link set " +
                              inner + " netns " + pid + " 2>&1",
                          &status);
    if (status != 0) {
        error_ = role + ": " + out;
        return false;
    }
    // The rename and the hardware address come while the interface is still down; it is brought up
    // last.
    std::string inside = "ip link set lo up && ip link set " + inner + " name eth0";
    if (!mac.empty()) inside += " && ip link set eth0 address " + mac;
    if (!address.empty()) inside += " && ip addr add " + address + " dev eth0";
    inside += " && ip link set eth0 up";
    out = run_in(role, inside + " 2>&1", &status);
    if (status != 0) {
        error_ = role + ": " + out;
        return false;
    }
    return true;
}

pid_t NetnsSegment::pid(const std::string& role) const {
    const auto it = holders_.find(role);
    return it == holders_.end() ? -1 : it->second->pid();
}

std::string NetnsSegment::ns_path(const std::string& role) const {
    return "/proc/" + std::to_string(pid(role)) + "/ns/net";
}

std::string NetnsSegment::nsenter(const std::string& role) const {
    return "nsenter -t " + std::to_string(pid(role)) + " -n --preserve-credentials ";
}

// Two shells read the command: the outer one undoes the quoting, the inner one runs it, so its
// redirections and && take effect inside the role.
std::string NetnsSegment::run_in(const std::string& role, const std::string& command, int* status) const {
    return run(nsenter(role) + "sh -c " + quoted(command), status);
}

bool NetnsSegment::allow_ping_sockets(const std::string& role) const {
    int status = -1;
    // The setting belongs to the network namespace and names the lowest and highest group allowed;
    // "0 0" admits group 0 alone.
    run_in(role, "echo '0 0' > /proc/sys/net/ipv4/ping_group_range", &status);
    return status == 0;
}

Spawned& NetnsSegment::spawn(const std::string& role, const std::vector<std::string>& argv,
                             const std::filesystem::path& log) {
    std::vector<std::string> full;
    if (!role.empty())
        full = {"nsenter", "-t", std::to_string(pid(role)), "-n", "--preserve-credentials"};
    full.insert(full.end(), argv.begin(), argv.end());
    // The vector holds pointers, so the returned reference survives later spawns and lasts until
    // the segment goes.
    spawned_.push_back(std::make_unique<Spawned>(full, log));
    return *spawned_.back();
}

NetnsScope::NetnsScope(const std::string& ns_path) {
    // setns moves only the calling thread, hence thread-self; the scope must end on the thread
    // that began it.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
}

NetnsScope::~NetnsScope() {
    if (home_ < 0) return;
    if (ok_) (void)::setns(home_, CLONE_NEWNET);
    ::close(home_);
}

Capture::Capture(const std::string& interface) {
    const char* folder = std::getenv("NVR_NETNS_CAPTURES");
    const std::filesystem::path dir =
        folder != nullptr ? std::filesystem::path(folder) : std::filesystem::current_path() / "netns-captures";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    file_ = dir / (current_test_name() + ".pcapng");
    log_ = dir / (current_test_name() + ".dumpcap.log");
    // The file name repeats from run to run, and wait_for must not count packets of an earlier
    // capture.
    std::filesystem::remove(file_, ec);
    dumpcap_ = std::make_unique<Spawned>(std::vector<std::string>{"dumpcap", "-i", interface, "-w", file_.string()}, log_);
    for (auto end = std::chrono::steady_clock::now() + kArrives; std::chrono::steady_clock::now() < end;) {
        if (read_text(log_).find("Capturing on") != std::string::npos) {
            ok_ = true;
            break;
        }
        if (!dumpcap_->running()) break;
        std::this_thread::sleep_for(10ms);
    }
}

Capture::~Capture() { stop(); }

const std::filesystem::path& Capture::stop() {
    // SIGINT lets dumpcap finish its file. A second call finds the process reaped and returns at
    // once, so fields() and decoded() may both call this.
    if (dumpcap_) dumpcap_->stop(SIGINT);
    return file_;
}

bool Capture::wait_for(const std::string& filter, size_t count) {
    const std::string cmd = "tshark -r " + quoted(file_.string()) + " -Y " + quoted(filter) +
                            " -T fields -e frame.number 2>/dev/null";
    // The file is read at least once, and the deadline is checked only after a read, so a slow
    // tshark can overrun it.
    for (auto end = std::chrono::steady_clock::now() + kArrives;;) {
        const std::string lines = run(cmd);
        if (size_t(std::count(lines.begin(), lines.end(), '\n')) >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

std::string Capture::fields(const std::string& filter, const std::vector<std::string>& fields) {
    stop();
    // The separator is quoted because a bare | would be a pipe to the shell.
    std::string cmd = "tshark -r " + quoted(file_.string()) + " -Y " + quoted(filter) + " -T fields -E separator='|'";
    for (const std::string& f : fields) cmd += " -e " + quoted(f);
    return run(cmd + " 2>/dev/null");
}

std::string Capture::decoded(const std::string& filter) {
    stop();
    return run("tshark -r " + quoted(file_.string()) + " -Y " + quoted(filter) + " -V 2>/dev/null");
}

std::string dhcp_option_value(const std::string& decoded, int code) {
    // The closing bracket keeps code 5 from matching "Option: (53)".
    const size_t at = decoded.find("Option: (" + std::to_string(code) + ")");
    if (at == std::string::npos) return {};
    const size_t value = decoded.find("Value: ", at);
    const size_t next = decoded.find("Option: (", at + 1);
    // A value beyond the next option belongs to that one. For the last option `next` is npos,
    // larger than any position, so its value is accepted.
    if (value == std::string::npos || value > next) return {};
    return decoded.substr(value + 7, decoded.find('\n', value) - value - 7);
}

}  // namespace platform::testing
