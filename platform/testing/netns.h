// Private network segments for tests of broadcasts, BOOTP/DHCP and ICMP,
// which never touch the machine's real network. A test written with
// NVR_NETNS_TEST runs its test program again under `unshare -rn` (a user and
// a network namespace of its own, where it is root; plain `unshare -n` for
// root where user namespaces are refused) with only that test selected; inside, a NetnsSegment makes a bridge and one child network
// namespace per role ("pc", "cam1", "cam2", "dhcp"), each held by a process
// of its own and joined to the bridge by a veth pair whose inner end is
// "eth0". Commands run in a role through nsenter; a thread of the test
// enters one with NetnsScope; a Capture records the bridge with dumpcap.
// Where the kernel refuses network namespaces the test skips, and fails in CI.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child.h"

namespace platform::testing {

// The environment variable that marks the run inside the namespace.
inline constexpr const char* kNetnsInside = "NVR_NETNS_INSIDE";
// The segment's addresses: the documentation range, never a real network's.
inline constexpr const char* kNetnsPrefix = "198.51.100.";
inline constexpr const char* kNetnsBridge = "nvrbr0";

bool netns_inside();

// A program a test started; stop() ends it with a signal and waits a bounded
// time before killing it.
class Spawned {
  public:
    Spawned(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~Spawned() { stop(SIGKILL); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    pid_t pid() const { return pid_; }
    bool running();
    // Sends `sig`, waits up to 10 s, then kills. Its exit status, or 128 + signal.
    int stop(int sig = SIGTERM);

  private:
    bool reap(bool block);
    pid_t pid_ = -1;
    int status_ = -1;
};

// The command that makes a network namespace of its own here: "unshare -rn"
// (a user namespace with it, no real root needed), else "unshare -n" for
// root where user namespaces are refused; "" with unshare's words in *why
// where the kernel refuses both.
std::string netns_unshare(std::string* why = nullptr);

// From the outer run: runs `test` ("Suite.Name") of this program again in a
// namespace of its own (netns_unshare) and passes, skips or fails as it did
// there. Skips (fails in CI) when the tools are missing or the kernel
// refuses network namespaces.
void netns_rerun(const std::string& test);

class NetnsSegment {
  public:
    // Brings up loopback and the bridge (no address: it only switches).
    NetnsSegment();
    // Ends every role's processes and holder, and removes the bridge.
    ~NetnsSegment();
    NetnsSegment(const NetnsSegment&) = delete;
    NetnsSegment& operator=(const NetnsSegment&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // A role: a namespace held by a process started with unshare -n, the veth
    // pair "v-<role>" (on the bridge) and "eth0" (moved in by pid), loopback
    // and eth0 up; `address` ("198.51.100.1/24") and `mac` when given.
    [[nodiscard]] bool add(const std::string& role, const std::string& address = {}, const std::string& mac = {});
    pid_t pid(const std::string& role) const;
    // "/proc/<pid>/ns/net" of the role, for NetnsScope and setns.
    std::string ns_path(const std::string& role) const;
    // "nsenter -t <pid> -n --preserve-credentials " for a command line.
    std::string nsenter(const std::string& role) const;
    // Runs a shell command in the role; its standard output, exit status in *status.
    std::string run_in(const std::string& role, const std::string& command, int* status = nullptr) const;
    // ICMP datagram sockets for every group mapped into the namespace.
    [[nodiscard]] bool allow_ping_sockets(const std::string& role) const;
    // Starts `argv` in the role (through nsenter; an empty role: here, on
    // the bridge's side), its output and errors to `log`. Stopped when the
    // segment goes, if the caller has not stopped it.
    Spawned& spawn(const std::string& role, const std::vector<std::string>& argv, const std::filesystem::path& log);

  private:
    std::string error_;
    std::map<std::string, std::unique_ptr<Child>> holders_;
    std::vector<std::unique_ptr<Spawned>> spawned_;
};

// The calling thread in another network namespace for a scope: sockets it
// makes meanwhile belong to that namespace for their whole life.
class NetnsScope {
  public:
    explicit NetnsScope(const std::string& ns_path);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    bool ok() const { return ok_; }

  private:
    int home_ = -1;
    bool ok_ = false;
};

// dumpcap on the bridge into "<folder>/<test name>.pcapng", kept as the
// test's artefact: the folder is $NVR_NETNS_CAPTURES, else "netns-captures"
// in the working directory (the test program's build folder under ctest).
class Capture {
  public:
    explicit Capture(const std::string& interface = kNetnsBridge);
    ~Capture();
    // Whether dumpcap is capturing (it has said so).
    bool ok() const { return ok_; }
    // Waits until `count` packets that pass `filter` are in the file while
    // dumpcap still runs (it flushes as packets come); false when they did
    // not come within kArrives. A packet sent is not yet captured: stopping
    // at once can drop the last ones still in the kernel's buffer.
    bool wait_for(const std::string& filter, size_t count = 1);
    // Ends the capture and flushes the file; the path to read with tshark.
    const std::filesystem::path& stop();
    // tshark's fields of the capture's packets that pass `filter`, one line
    // per packet, fields separated by "|"; stops the capture first.
    std::string fields(const std::string& filter, const std::vector<std::string>& fields);
    // tshark's decoded text (-V) of the packets that pass `filter`; stops the capture first.
    std::string decoded(const std::string& filter);

  private:
    std::filesystem::path file_;
    std::filesystem::path log_;
    std::unique_ptr<Spawned> dumpcap_;
    bool ok_ = false;
};

// The value of DHCP option `code` (its first occurrence) in tshark's decoded
// text, as tshark shows it in hexadecimal; "" when it is not there.
std::string dhcp_option_value(const std::string& decoded, int code);

}  // namespace platform::testing

// A test that runs inside a private network namespace (see netns_rerun).
#define NVR_NETNS_TEST(suite, name)                                   \
    static void nvr_netns_body_##suite##_##name();                    \
    TEST(suite, name) {                                               \
        if (!::platform::testing::netns_inside()) {                   \
            ::platform::testing::netns_rerun(#suite "." #name);       \
            return;                                                   \
        }                                                             \
        nvr_netns_body_##suite##_##name();                            \
    }                                                                 \
    static void nvr_netns_body_##suite##_##name()
