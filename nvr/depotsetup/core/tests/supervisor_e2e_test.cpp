// Service control through deploy's supervisor (nvr-server.sh) on a whole
// development storage server on free loopback ports: the status text follows
// the real processes as the tool stops and starts the engines, and as Apache
// alone stops and starts; a data folder without a server shows "not installed".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"
#include "nvr/depotsetup/core/ssc_services.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nvr::e2e::ProcessResult;
using nvr::e2e::Subprocess;
using platform::service::SupervisorBackend;
using platform::testing::read_text;

// A part's start or stop on a loaded machine (the script bounds each at 40 s).
constexpr auto kBound = 90s;

class SupervisorE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok());
        for (const char* tool : {"curl", "apache2"}) {
            const bool have = std::string(tool) == "apache2" ? nvr::e2e::apache_installed()
                                                             : !nvr::e2e::find_in_path(tool).empty();
            if (have) continue;
            if (nvr::e2e::ci_mode()) FAIL() << tool << " is not installed (CI=true: a missing tool is a failure)";
            GTEST_SKIP() << tool << " is not installed: install the Debian package " << tool;
        }
        // Apache's workers (another account when run as root) must reach conf/.
        ::chmod(root_.path().c_str(), 0755);
    }
    void TearDown() override {
        if (started_) (void)script({"stop"});
    }
    ProcessResult script(std::vector<std::string> args) {
        std::vector<std::string> argv{NVR_SERVER_SCRIPT};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--daz-root", root_.path().string()});
        Subprocess p(argv);
        return p.finish(180s);
    }
    // The whole server, started again on other ports when a parallel test took one.
    bool start_server() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = nvr::e2e::pick_free_port();
            const uint16_t cam = nvr::e2e::pick_free_port();
            const ProcessResult r = script({"start", "--bin-dir", NVR_BIN_DIR, "--port", std::to_string(port_),
                                            "--cam-port", std::to_string(cam)});
            if (r.exit_code == 0) return started_ = true;
            const std::string said = r.out + r.err;
            if (said.find("port in use") == std::string::npos &&
                said.find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << "nvr-server.sh start failed:\n" << said;
                return false;
            }
        }
        ADD_FAILURE() << "the ports picked were taken three times";
        return false;
    }
    std::unique_ptr<SupervisorBackend> backend() const {
        auto b = std::make_unique<SupervisorBackend>();
        b->script = NVR_SERVER_SCRIPT;
        b->daz_root = root_.path().string();
        return b;
    }
    // Ticks (as the tool's timer does) until the status text is `text`; the last text.
    static int tick_until(SSC_ServiceControl& c, int text) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        int shown = 0;
        for (;;) {
            c.QueryServiceStates();
            shown = c.UpdateServiceStatus().text_id;
            if (shown == text || std::chrono::steady_clock::now() >= deadline) return shown;
            std::this_thread::sleep_for(100ms);
        }
    }
    // nvr_ping.fcgi through Apache, as the viewer asks it: status and body.
    std::pair<int, std::string> ping() const {
        Subprocess p({"curl", "--silent", "--max-time", "30", "-H", "zd90-client: Viewer", "-H",
                      "zd90-client-version: 2.0", "-H", "zd90-rap-version: 1.0", "--write-out", "\n%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port_) + "/pelorin-nvr/nvr_ping.fcgi"});
        const ProcessResult r = p.finish(60s);
        const size_t nl = r.out.rfind('\n');
        if (nl == std::string::npos) return {0, r.out};
        return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
    }
    pid_t pid_of(const char* part) const {
        return static_cast<pid_t>(std::atoi(read_text(root_.path() / "run" / (std::string(part) + ".pid")).c_str()));
    }
    static bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }
    std::string logs() const {
        return "\nsupervisor: " + read_text(root_.path() / "logs" / "nvr-server.out") +
               "\nApache: " + read_text(root_.path() / "run" / "apache" / "logs" / "error.log");
    }

    platform::testing::TempDir root_{"nvr-supervisor"};
    uint16_t port_ = 0;
    bool started_ = false;
};

}  // namespace

TEST_F(SupervisorE2E, NoServerInTheDataFolderShowsNotInstalled) {
    SSC_ServiceControl c(backend());
    c.QueryServiceStates();
    for (SSC_Service s : {kSscRecordingEngine, kSscAccessEngine, kSscHttpServer}) EXPECT_EQ(c.state(s), -1) << s;
    const SSC_ServiceDisplay d = c.UpdateServiceStatus();
    EXPECT_EQ(d.text_id, kSscStatusNotInstalled);
    EXPECT_FALSE(d.start_enabled);
    EXPECT_FALSE(d.stop_enabled);
    // A start of one service is refused, and starts nothing.
    EXPECT_TRUE(c.backend().start("CaptureDaemon"));
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "run" / "re.pid"));
}

TEST_F(SupervisorE2E, TheToolStopsAndStartsTheEnginesAndApacheAlone) {
    ASSERT_TRUE(start_server());
    SSC_ServiceControl c(backend());
    ASSERT_EQ(tick_until(c, kSscStatusRunning), kSscStatusRunning) << logs();
    const pid_t re = pid_of("re"), ae = pid_of("ae");
    ASSERT_TRUE(alive(re) && alive(ae));

    // "Stop": both engines end; Apache stays and answers for them.
    c.StopServices();
    EXPECT_EQ(tick_until(c, kSscStatusStopped), kSscStatusStopped) << logs();
    EXPECT_FALSE(alive(re));
    EXPECT_FALSE(alive(ae));
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "run" / "fcgi" / "re.sock"));
    EXPECT_EQ(c.state(kSscHttpServer), platform::service::kServiceRunning);
    EXPECT_EQ(ping().first, 503);

    // "Start": the engines run again and the engine answers through Apache.
    c.StartServices();
    EXPECT_EQ(tick_until(c, kSscStatusRunning), kSscStatusRunning) << logs();
    const auto [status, body] = ping();
    EXPECT_EQ(status, 200) << body << logs();
    EXPECT_EQ(body, "pong\r\n");
    const pid_t re2 = pid_of("re"), ae2 = pid_of("ae");
    EXPECT_TRUE(alive(re2) && alive(ae2));

    // Apache alone stopped: partly running; a start starts only Apache.
    ASSERT_FALSE(c.backend().stop("NVR_Apache"));
    EXPECT_EQ(tick_until(c, kSscStatusPartly), kSscStatusPartly) << logs();
    EXPECT_EQ(ping().first, 0);
    c.StartServices();
    EXPECT_EQ(tick_until(c, kSscStatusRunning), kSscStatusRunning) << logs();
    EXPECT_EQ(pid_of("re"), re2);
    EXPECT_EQ(pid_of("ae"), ae2);
    EXPECT_EQ(ping().first, 200);
}
