// OperatorConsole as an operator starts it against a whole storage server
// that nvr_viewermodel gave a model (and the operator a layout of its
// cameras among the operator's own): on an X server of its own (Xvfb), with
// the login on its command line and no splash. It logs its start without the
// password (the process list shows none either), pings and logs in through
// Apache, downloads the model and layouts, asks for the server's details,
// keeps a model byte-equal to the server's copy and names the server in its
// window title; SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "platform/testing/first_match.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

#ifndef NVR_VIEWERMODEL_BIN
#error "NVR_VIEWERMODEL_BIN must name the viewer-model tool"
#endif
#ifndef OPERATOR_CONSOLE_BIN
#error "OPERATOR_CONSOLE_BIN must name the viewer"
#endif

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using platform::testing::first_match;

constexpr auto kBound = 60s;  // generous: the machine may be loaded

// Polls `done` every 50 ms until it holds or the bound passes.
template <typename Done>
bool eventually(Done done, std::chrono::seconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class OperatorConsoleServer : public StorageServerFixture {
  protected:
    void TearDown() override {
        viewer_.stop(10s);
        xvfb_.stop(10s);
        StorageServerFixture::TearDown();
    }

    // A virtual X server of this test, on a display number drawn at random far
    // from the usual ones (another X server may hold those); one already taken
    // ends that Xvfb at once, and another number is tried. False when none came
    // up. It never resets: a reset when the last client leaves (the title
    // checks' xwininfo) would drop the viewer connecting meanwhile.
    bool start_xvfb() {
        std::random_device random;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const std::string number = std::to_string(1000 + random() % 50000);
            const fs::path out = dir_.path() / ("xvfb-" + std::to_string(attempt) + ".out");
            xvfb_err_ = out.string() + ".err";
            if (!xvfb_.start({find_in_path("Xvfb"), ":" + number, "-displayfd", "1", "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                             environment_with({}), out))
                return false;
            // Ready once it writes its display number; ended when the number was taken.
            if (eventually(
                    [&] { return read_file(out).find('\n') != std::string::npos || !xvfb_running(); }) &&
                xvfb_running()) {
                display_ = ":" + number;
                return true;
            }
            xvfb_.stop(10s);
        }
        return false;
    }
    bool xvfb_running() { return xvfb_.wait(0ms) == -2; }

    // The titles of every window of the X server.
    std::string window_names() const {
        return platform::testing::run("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null");
    }

    // WM_NAME of the window whose name ends with `tail`, read by xprop; empty when there is none.
    std::string title_ending_with(const std::string& tail) const {
        const std::string tree = window_names();
        std::smatch m;
        const std::regex line(R"re((0x[0-9a-f]+) "([^"\n]*)")re");
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator();
             ++it) {
            const std::string name = (*it)[2].str();
            if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            const std::string prop =
                platform::testing::run("DISPLAY=" + display_ + " xprop -id " + (*it)[1].str() + " WM_NAME");
            return first_match(prop, R"re(WM_NAME\([A-Z_0-9]+\) = "(.*)")re");
        }
        return {};
    }

    std::string viewer_log() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(viewer_root_ / "logs", ec)) all += read_file(e.path());
        return all;
    }

    platform::testing::TempDir dir_{"nvr-console-server"};
    fs::path viewer_root_ = dir_.path() / "viewer";
    BackgroundProcess xvfb_;
    BackgroundProcess viewer_;
    std::string display_;
    std::string xvfb_err_;
};

TEST_F(OperatorConsoleServer, LogsInDownloadsTheServersModelAndNamesTheServerInItsTitle) {
    NVR_REQUIRE_TOOL("Xvfb", "xwininfo", "xprop", "cmp");
    if (!start_server()) return;
    const std::string port = std::to_string(server().apache().port());
    ProcessResult made =
        run_process({NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", port, "--user", "admin"}, {},
                    "admin-pw\n", 240s);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    made = run_process(
        {NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", port, "--user", "operator", "--personal"}, {},
        "op-pw\n", 240s);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string details = server().re_request("re_get.fcgi?action=redetails").body;
    const std::string name = first_match(details, R"re(<NAME language="English">([^<]*)</NAME>)re");
    ASSERT_FALSE(name.empty()) << details;

    ASSERT_TRUE(start_xvfb()) << read_file(xvfb_err_);
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // libdbus (the system bus the viewer asks for its sleep inhibitor) keeps a
    // block to the end of the process; every other leak still counts.
    const fs::path suppressions = dir_.path() / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    ASSERT_TRUE(viewer_.start(
        {OPERATOR_CONSOLE_BIN, "-h=127.0.0.1", "-p=" + port, "-u=operator", "-pw=op-pw", "-nosplash=1",
         "-l=4"},
        environment_with({"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                          "HALVI_VIEWER_ROOT=" + viewer_root_.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                          "LC_ALL=C", "LSAN_OPTIONS=suppressions=" + suppressions.string()}),
        dir_.path() / "viewer.out"));
    const std::string title_tail = " - " + name;
    std::string title;
    // Until the title names the server (the viewer ending first fails at once).
    bool viewer_ended = false;
    ASSERT_TRUE(eventually([&] {
                    viewer_ended = viewer_.wait(0ms) != -2;
                    return viewer_ended || !(title = title_ending_with(title_tail)).empty();
                }) &&
                !viewer_ended)
        << (viewer_ended ? "the viewer ended\n" : "")
        << (xvfb_running() ? "" : "Xvfb ended: " + read_file(xvfb_err_)) << window_names() << viewer_log()
        << read_file(dir_.path() / "viewer.out.err");
    EXPECT_EQ(title.substr(title.size() - name.size()), name);

    const std::string cmdline = read_file("/proc/" + std::to_string(viewer_.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("-pw="), std::string::npos);
    EXPECT_EQ(cmdline.find("op-pw"), std::string::npos) << "the password shows in the process list";

    // Through Apache: the ping without a login, the user files and the details as the operator.
    EXPECT_TRUE(eventually([&] {
        return server().apache_requests({"operator", "redetails"}) > 0;
    })) << read_file(server().root() / "run/apache/logs/access.log");
    EXPECT_GT(server().apache_requests({"GET /pelorin-nvr/nvr_ping.fcgi"}), 0u);
    for (const char* kind : {"cameras", "playout", "ulayout"})
        EXPECT_GT(server().apache_requests({"operator", std::string("nvr_userget.fcgi?file=") + kind}), 0u)
            << kind;
    const ProcessResult same = run_process(
        {"cmp", (viewer_root_ / "config.cui").string(), (server().root() / "conf/config.cui.SS").string()});
    EXPECT_EQ(same.exit_code, 0) << same.out << same.err;

    viewer_.signal(SIGTERM);  // the frame's Exit
    EXPECT_EQ(viewer_.wait(kBound), 0) << read_file(dir_.path() / "viewer.out.err");
    const std::string log = viewer_log();
    EXPECT_NE(log.find("CCanvasUIApp::InitInstance() Start up OperatorConsole!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-pw=****"), std::string::npos) << log;
    EXPECT_EQ(log.find("op-pw"), std::string::npos) << log;
    EXPECT_NE(log.find("Application closed"), std::string::npos) << log;
}

}  // namespace
