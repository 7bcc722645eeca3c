// A whole development storage server under deploy's supervisor
// (nvr-server.sh) in a temporary data folder on free loopback ports, for the
// tests of DepotSetup's service control: start and stop of the set, the
// supervisor backend for it, ping through Apache, the engines' pids.
// NVR_SERVER_SCRIPT and NVR_BIN_DIR come from the test program's build.
#pragma once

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

namespace nvr::depotsetup_testing {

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
            if (nvr::e2e::ci_mode())
                FAIL() << tool << " is not installed (CI=true: a missing tool is a failure)";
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
            const ProcessResult r = script({"start", "--bin-dir", NVR_BIN_DIR, "--port",
                                            std::to_string(port_), "--cam-port", std::to_string(cam)});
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
    // Ticks until all three services run, not only start: the status text
    // already says running while a service is starting. The text then shown.
    static int tick_until_all_run(SSC_ServiceControl& c) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            c.QueryServiceStates();
            const int shown = c.UpdateServiceStatus().text_id;
            bool all = true;
            for (SSC_Service s : {kSscRecordingEngine, kSscAccessEngine, kSscHttpServer})
                all = all && c.state(s) == platform::service::kServiceRunning;
            if (all || std::chrono::steady_clock::now() >= deadline) return shown;
            std::this_thread::sleep_for(100ms);
        }
    }
    // nvr_ping.fcgi through Apache, as the viewer asks it: status and body.
    std::pair<int, std::string> ping() const {
        Subprocess p({"curl", "--silent", "--max-time", "30", "-H", "zd90-client: Viewer", "-H",
                      "zd90-client-version: 2.0", "-H", "zd90-rap-version: 1.0", "--write-out",
                      "\n%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port_) + "/pelorin-nvr/nvr_ping.fcgi"});
        const ProcessResult r = p.finish(60s);
        const size_t nl = r.out.rfind('\n');
        if (nl == std::string::npos) return {0, r.out};
        return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
    }
    pid_t pid_of(const char* part) const {
        return static_cast<pid_t>(
            std::atoi(read_text(root_.path() / "run" / (std::string(part) + ".pid")).c_str()));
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

}  // namespace nvr::depotsetup_testing
