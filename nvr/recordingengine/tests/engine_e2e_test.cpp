// The CaptureDaemon program end to end: mode letters, process mode start-up
// and stop, reload on the configuration-changed event set from this process,
// service mode with the notify protocol, and service install and uninstall.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "engine_process.h"
#include "platform/sync/named_event.h"
#include "temp_root.h"
#include "platform/testing/tools.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

using platform::testing::in_ci;

// Searches four fixed folders in order rather than PATH and returns the first match this process
// may execute. An empty string means the tool is absent; the callers test for that and choose
// between failing and going on without it.
std::string find_tool(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs a helper tool to its end, with nothing added to its environment list, and returns its exit
// code. The error text is fetched after the wait, so it holds the whole of what the tool wrote
// there.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             std::string* err = nullptr) {
    EngineProcess p(argv, {}, dir);
    const int rc = p.wait_exit(60s);
    if (err) *err = p.err();
    return rc;
}

// Gives each test its own data, registry and unit folders under the temporary root and passes them
// to the program as environment entries. Processes started one after another within a test share
// those folders, so a later one finds the log, settings or unit an earlier one left.
class EngineE2eTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        std::filesystem::create_directories(root_ / "out");
        // /bin/true exits 0 whatever its arguments, so an install or uninstall routed to it
        // succeeds without a running systemd and changes nothing on the host.
        env_ = {"DAZ_ROOT=" + daz().string(), "HALVI_REGISTRY=" + (root_ / "registry").string(),
                "HALVI_UNIT_DIR=" + (root_ / "units").string(), "HALVI_SYSTEMCTL=/bin/true"};
        std::filesystem::create_directories(root_ / "units");
    }
    // The program path goes in front as argv[0], so callers pass options only. Extra entries are
    // appended after the fixture's own, and a test may name a variable a second time:
    // UnusableDataFolderFailsStartUp repeats DAZ_ROOT and relies on the later entry taking effect.
    std::unique_ptr<EngineProcess> start(std::vector<std::string> args,
                                         std::vector<std::string> extra_env = {}) {
        args.insert(args.begin(), CAPTURE_DAEMON_BIN);
        std::vector<std::string> env = env_;
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return std::make_unique<EngineProcess>(args, env, root_ / "out");
    }
    // For tests that need the exit code alone. The process object ends with this call and its
    // error text with it, so a test that reads err() calls start() itself.
    int run(std::vector<std::string> args) {
        auto p = start(std::move(args));
        return p->wait_exit(60s);
    }
    // Reads the file anew on each call, which is what lets wait_until poll it for lines the engine
    // adds later.
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    // Start-up has completed: the engine raised NVRR 1 after writing its settings.
    bool ready() { return log_text().find("Engine event NVRR1") != std::string::npos; }
    std::vector<std::string> env_;
};

}  // namespace

TEST_F(EngineE2eTest, NoOrUnknownModeExitsNonZero) {
    // A parent sees just the low eight bits of an exit status, so 255 is also how a result of -1
    // arrives here.
    EXPECT_EQ(run({}), 255);
    EXPECT_EQ(run({"-x"}), 255);
    EXPECT_EQ(run({"-x", "-r"}), 255);  // only the first token chooses
}

TEST_F(EngineE2eTest, UnusableDataFolderFailsStartUp) {
    // A regular file stands where the folder is expected. Nothing can be created beneath it even
    // by root, so the failure does not depend on the account running the tests, as one made with
    // permissions would.
    std::ofstream(root_ / "not-a-folder") << "x";
    auto p = start({"-r"}, {"DAZ_ROOT=" + (root_ / "not-a-folder").string()});
    EXPECT_EQ(p->wait_exit(60s), 255);
    EXPECT_NE(p->err().find("data folder"), std::string::npos) << p->err();
}

// An engine without its FastCGI listener does not record without a web face:
// it ends at start-up, before any camera or drive, and says why. A TCP
// address off loopback counts as none unless the network is declared trusted.
TEST_F(EngineE2eTest, NoListenerNoEngine) {
    std::filesystem::create_directories(daz() / "run");
    // Occupies the socket path with an ordinary file. The engine has to refuse the path and not
    // replace what is there; the last check reads the contents back to prove it.
    std::ofstream(daz() / "run" / "taken") << "a file, not a socket";
    struct Case {
        std::string listen;
        const char* logged;
    } cases[] = {
        {"0.0.0.0:9", "is not loopback"},
        {"unix:" + (daz() / "run" / "taken").string(), "File exists"},
    };
    for (const Case& c : cases) {
        // Both rounds share one data folder. Without this, the second could match the failure line
        // logged by the first.
        std::filesystem::remove(daz() / "logs" / "capturedaemon_log_0.txt");
        auto p = start({"-r"}, {"RE_FCGI_LISTEN=" + c.listen});
        EXPECT_EQ(p->wait_exit(60s), 255) << c.listen;
        EXPECT_NE(p->err().find("the FastCGI listener cannot be opened"), std::string::npos) << p->err();
        const std::string log = log_text();
        EXPECT_NE(log.find("Failed to establish web server port on"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The same marker ready() waits for; its absence shows that start-up never completed.
        EXPECT_EQ(log.find("Engine event NVRR1"), std::string::npos) << "the engine started: " << log;
    }
    EXPECT_EQ(slurp(daz() / "run" / "taken"), "a file, not a socket");
}

TEST_F(EngineE2eTest, ProcessModeStartsWritesSettingsAndStopsOnSigterm) {
    auto p = start({"-r", "-l", "4"});
    ASSERT_TRUE(wait_until([&] { return ready(); })) << log_text() << p->err();
    const std::string log = log_text();
    for (const char* line : {"DAZ Recording Engine version 2.0.0.86", "Processor affinity currently 0x",
                             "Looking for language resources in ", "Using built in resources\n",
                             "Event Security attributes set\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    const auto cfg = daz() / "conf" / "re.cfg";
    ASSERT_TRUE(std::filesystem::exists(cfg));
    const std::string xmllint = find_tool("xmllint");
    if (xmllint.empty()) {
        // Outside CI a missing tool drops this one check silently. A skip would leave the test at
        // once and lose the stop checks below.
        if (in_ci()) ADD_FAILURE() << "xmllint is missing (libxml2-utils)";
    } else {
        std::string err;
        // With --noout, xmllint parses the file and prints nothing but errors; exit code 0 means
        // the settings are well-formed XML.
        EXPECT_EQ(run_tool({xmllint, "--noout", cfg.string()}, root_ / "out", &err), 0) << err;
    }
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(60s), 0);
    // The log is read again because the earlier copy was taken before the signal and cannot hold
    // the stop lines.
    const std::string after = log_text();
    EXPECT_NE(after.find("Engine event NVRR0"), std::string::npos);
    EXPECT_NE(after.find("DAZ recording engine stopping\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("Process request failures"), std::string::npos);
    EXPECT_EQ(after.find("did not end within"), std::string::npos);
    // A clean run: no sanitizer report on the way out.
    EXPECT_EQ(p->err().find("Sanitizer"), std::string::npos) << p->err();
    // The undefined behaviour sanitizer reports with the words "runtime error" and need not print
    // its own name, so the search for "Sanitizer" alone could miss it.
    EXPECT_EQ(p->err().find("runtime error"), std::string::npos) << p->err();
}

// The list counts processors from 1, while the kernel counts from 0. For "1,99", processor 1 is
// CPU 0 and gives the mask 1 << 0 = 0x1; 99 adds no bit to the expected mask and does not stop the
// engine from starting.
TEST_F(EngineE2eTest, ProcessorListSetsTheAffinityOfTheWholeEngine) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    // The set this process may use stands in for what the engine can be given. Where CPU 0 is
    // withheld, for instance by a container, the expected mask could not be applied.
    if (!CPU_ISSET(0, &set)) GTEST_SKIP() << "processor 1 is not available to this test";
    // Port 0 lets the kernel pick a free port, so the listener cannot clash with another program
    // or a parallel test.
    auto p = start({"-r", "-l", "4", "-W", "processors", "1,99"}, {"RE_FCGI_LISTEN=127.0.0.1:0"});
    // Every thread start-up makes (Main, Win, Proc, Sock, Email, Repair, Web)
    // is there once the process counts seven.
    const auto task_dir = "/proc/" + std::to_string(p->pid()) + "/task";
    // Counts the entries of the task folder, one per thread. The error_code overloads matter: if
    // the engine exits early the folder vanishes, and the count then stays low until the wait
    // gives up and prints the log, instead of an exception ending the test.
    const auto tasks = [&] {
        std::error_code ec;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(task_dir, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return tasks() >= 7; })) << tasks() << " threads\n" << log_text() << p->err();
    EXPECT_NE(log_text().find("Setting processor affinity to 0x1\n"), std::string::npos) << log_text();
    // Every thread inherits it: they all start after it was set.
    int threads = 0;
    for (const auto& task : std::filesystem::directory_iterator(task_dir)) {
        const std::string status = slurp(task.path() / "status");
        // The kernel lists CPUs from 0. The closing newline makes the match exact: a thread
        // allowed "0-3" would otherwise pass as well.
        EXPECT_NE(status.find("Cpus_allowed_list:\t0\n"), std::string::npos) << task.path();
        ++threads;
    }
    // Counts again what the loop really visited, so the affinity check cannot pass by looking at
    // too few threads.
    EXPECT_GE(threads, 7);  // Main, Win, Proc, Sock, Email, Repair, Web
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(60s), 0);
}

TEST_F(EngineE2eTest, ConfigurationChangedEventFromAnotherProcessReloadsSettings) {
    auto p = start({"-r", "-l", "4"});
    ASSERT_TRUE(wait_until([&] { return ready(); })) << log_text() << p->err();
    const auto cfg = daz() / "conf" / "re.cfg";
    std::string text = slurp(cfg);
    const std::string from = "<LOWDISKNOTIFY>10%</LOWDISKNOTIFY>";
    const size_t at = text.find(from);
    // The settings come from the engine's own start-up, so this also pins the default of 10%. It
    // must hold before the replace, which throws for a position of npos.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), "<LOWDISKNOTIFY>25%</LOWDISKNOTIFY>");
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the event is set and the engine reads it.
    std::ofstream(cfg, std::ios::trunc | std::ios::binary) << text;

    platform::sync::NamedEvent ev;  // DAZ_ROOT of this process names the same run folder
    // A false result means success, for open and for set alike.
    ASSERT_FALSE(
        platform::sync::NamedEvent::open("Global\\Halvi DAZ Recording Engine Configuration Changed", ev));
    ASSERT_FALSE(ev.set());
    // The engine started with 10%, so a line with 25% can only come from settings read after the
    // edit.
    EXPECT_TRUE(wait_until([&] { return log_text().find("low disk 25%") != std::string::npos; }))
        << log_text();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(60s), 0);
}

// The test takes the service manager's part: it binds a datagram socket, names it in NOTIFY_SOCKET
// and checks the messages the engine sends there. SIGTERM is traced as a stop, SIGINT as a
// shutdown followed by a stop.
TEST_F(EngineE2eTest, ServiceModeNotifiesReadyAndStoppingAndTracesTheStop) {
    struct Case {
        int sig;
        std::vector<std::string> traces;
    };
    const Case cases[] = {
        {SIGTERM, {"re_ServiceHandler - SERVICE_CONTROL_STOP\n"}},
        {SIGINT,
         {"re_ServiceHandler - SERVICE_CONTROL_SHUTDOWN\n", "re_ServiceHandler - SERVICE_CONTROL_STOP\n"}},
    };
    for (const auto& c : cases) {
        const auto sock_path = root_ / "notify.sock";
        // Closing a Unix socket leaves its file behind, and bind fails on a path that exists, so
        // the second round needs the first one's file gone.
        std::filesystem::remove(sock_path);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
        // Bound before the engine starts, so that its first message finds a receiver.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Takes one message per call; datagrams keep their boundaries, so the text can be compared
        // whole. A timeout of 30 seconds or an error gives an empty string, which fails the
        // comparison instead of hanging the test.
        auto receive = [&]() -> std::string {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 30000) != 1) return {};
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            return n > 0 ? std::string(buf, size_t(n)) : std::string();
        };

        auto p = start({"-s"}, {"NOTIFY_SOCKET=" + sock_path.string()});
        EXPECT_EQ(receive(), "READY=1");
        EXPECT_TRUE(wait_until([&] {
            return log_text().find("DAZ Recording Engine startup complete. Log level = (1)\n") !=
                   std::string::npos;
        }));
        p->signal(c.sig);
        // This is the very next datagram after READY=1, so the check also fails if the engine
        // sends something else in between.
        EXPECT_EQ(receive(), "STOPPING=1");
        EXPECT_EQ(p->wait_exit(60s), 0);
        const std::string err = p->err();
        size_t pos = 0;
        for (const auto& t : c.traces) {
            // Each search starts where the last match began, so the traces must appear in the
            // listed order. Once one is missing, pos is npos and the searches after it fail too.
            pos = err.find(t, pos);
            EXPECT_NE(pos, std::string::npos) << t << " in " << err;
        }
        ::close(fd);
    }
}

TEST_F(EngineE2eTest, InstallWritesTheUnitCommandLineAndUninstallRemovesIt) {
    // exec_tail is what follows the program path on the ExecStart line. An empty user means the
    // unit must hold no User= line, and empty lines mean it must hold no Group= either.
    struct Case {
        std::vector<std::string> args;
        std::string exec_tail;
        std::string user;
        std::vector<std::string> env = {};
        std::vector<std::string> lines = {};  // further lines the unit holds
    };
    const Case cases[] = {
        {{"-i"}, " -s", ""},
        {{"-iL"}, " -s -L", ""},
        {{"-i", "-W", "nologlimit", "-l", "3"}, " -s -W nologlimit -l 3", ""},
        {{"-i", "-ur=operator", "-pw=secret", "-l", "2"}, " -s -l 2", "operator"},
        {{"-i", "-ur=.\\operator"}, " -s", "operator"},
        // The engines' group and FastCGI address chosen at install are the service's.
        {{"-i", "-ur=operator"},
         " -s",
         "operator",
         {"HALVI_ENGINE_GROUP=nvr", "RE_FCGI_LISTEN=unix:/srv/re.sock"},
         {"Group=nvr", "Environment=RE_FCGI_LISTEN=unix:/srv/re.sock"}},
    };
    const auto unit = root_ / "units" / "CaptureDaemon.service";
    for (const auto& c : cases) {
        auto p = start(c.args, c.env);
        ASSERT_EQ(p->wait_exit(60s), 0) << p->err();
        const std::string text = slurp(unit);
        // The newlines at both ends tie the match to a complete line. Without the last one, the
        // tail " -s" would also accept " -s -L".
        EXPECT_NE(text.find("\nExecStart=" + std::string(CAPTURE_DAEMON_BIN) + c.exec_tail + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nAfter=network-online.target NVR_Apache.service\n"), std::string::npos);
        EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
        EXPECT_NE(text.find("\nDescription=DAZ Recording Engine\n"), std::string::npos);
        if (c.user.empty()) {
            EXPECT_EQ(text.find("User="), std::string::npos);
        } else {
            EXPECT_NE(text.find("\nUser=" + c.user + "\n"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("secret"), std::string::npos);  // a password is never stored
        EXPECT_NE(text.find("\nEnvironment=DAZ_ROOT=" + daz().string() + "\n"), std::string::npos) << text;
        for (const std::string& line : c.lines) EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
        if (c.lines.empty()) {
            EXPECT_EQ(text.find("Group="), std::string::npos) << text;
        }
        // Installed already: refused.
        EXPECT_EQ(run({"-i"}), 255);
        // Removing the unit is also what lets the next round install, since a second install is
        // refused while one exists.
        EXPECT_EQ(run({"-u"}), 0);
        EXPECT_FALSE(std::filesystem::exists(unit));
    }
    EXPECT_EQ(run({"-u"}), 255);  // nothing to remove
}

TEST_F(EngineE2eTest, InstallRefusesDomainAccountAndWarnsOfPassword) {
    auto p = start({"-i", "-ur=DOMAIN\\user"});
    EXPECT_EQ(p->wait_exit(60s), 255);
    EXPECT_NE(p->err().find("domain account"), std::string::npos) << p->err();
    EXPECT_FALSE(std::filesystem::exists(root_ / "units" / "CaptureDaemon.service"));

    // This install succeeds in the same unit folder, which it could not if the refused one had
    // left a unit behind. A password draws a warning but, unlike a domain account, does not stop
    // the install.
    auto q = start({"-i", "-pw=secret"});
    EXPECT_EQ(q->wait_exit(60s), 0);
    EXPECT_NE(q->err().find("password"), std::string::npos) << q->err();
}

TEST_F(EngineE2eTest, WrittenUnitPassesSystemdAnalyzeVerify) {
    const std::string tool = find_tool("systemd-analyze");
    // systemd's own tool (Debian package systemd, which scripts/install-deps.sh installs;
    // it works without systemd running).
    if (tool.empty()) {
        // FAIL returns from the test, so the skip below is reached only outside CI.
        if (in_ci()) FAIL() << "systemd-analyze is not installed (package systemd; CI=true: required)";
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    }
    // Options with values are used so that the tool also has to parse an ExecStart line with
    // several arguments.
    ASSERT_EQ(run({"-i", "-W", "nologlimit", "-l", "3"}), 0);
    std::string err;
    // verify takes the unit by its path, so the file can stay in the temporary folder and need not
    // be known to a running systemd.
    EXPECT_EQ(
        run_tool({tool, "verify", (root_ / "units" / "CaptureDaemon.service").string()}, root_ / "out", &err),
        0)
        << err;
}
