// nvr-apache.sh as an operator uses it: start in the background, status, stop,
// and refusal of inputs that would break or escape the configuration.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/curl_client.h"
#include "deploy/testing/fcgi_responder.h"
#include "deploy/testing/subprocess.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;

namespace {

// Runs the Apache control script as a separate process and checks its exit codes, its messages and
// the files it leaves. Each test gets its own root_, with one ordinary user written into it, and
// reaches the script through script(), which adds that root to the command. The process id in
// pid_file() is the link between the script and the checks: the tests read it to see whether a
// server runs, and TearDown uses it to kill one that survived "stop".
class ApacheScript : public ApacheFixture {
  protected:
    void SetUp() override {
        if (!apache_installed()) {
            require_program(apache_binary(), "apache2");
            return;
        }
        curl_ = find_in_path("curl");
        if (!require_program(curl_, "curl")) return;
        ASSERT_TRUE(root_.ok());
        ASSERT_EQ(write_user_files(root_.path(), {{"op", "pw", false}}), "");
    }

    // Whatever a test did, no Apache of this DAZ_ROOT is left running.
    void TearDown() override {
        if (!root_.ok()) return;
        (void)script({"stop"});
        const std::string pid_text = read_text_file(pid_file());
        // A missing or empty file gives 0, which the next test must exclude: kill with 0 would
        // address the test's own process group. Signal 0 only asks whether the process exists, and
        // the negative id then kills its whole group.
        const pid_t pid = pid_t(std::atoi(pid_text.c_str()));
        if (pid > 0 && ::kill(pid, 0) == 0) ::kill(-pid, SIGKILL);
    }

    ProcessResult script(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // The root goes in right after the subcommand, so args must hold at least that: {"start",
        // "--port", "80"} becomes script path, start, --daz-root, root, --port, 80.
        args.insert(args.begin() + 1, {"--daz-root", root_.path().string()});
        args.insert(args.begin(), apache_script_path());
        std::vector<std::string> full_env = apache_script_env();
        full_env.insert(full_env.end(), env.begin(), env.end());
        return run_process(args, full_env, {}, 90s);
    }

    std::filesystem::path pid_file() const { return root_.path() / "run/apache/httpd.pid"; }

    std::string curl_;
    TempDazRoot root_;
};

// Follows one server through its life; the order matters, since the second start must meet a
// running server and the last two calls a stopped one.
TEST_F(ApacheScript, StartsInTheBackgroundReportsAndStops) {
    std::string error;
    auto re = FcgiResponder::start(
        [](FCGX_Request& r) {
            const std::string reply = "Content-type: text/plain\r\n\r\npong " + fcgi_param(r, "REMOTE_USER");
            FCGX_PutStr(reply.data(), int(reply.size()), r.out);
        },
        error);
    ASSERT_TRUE(re) << error;
    const std::string port = std::to_string(pick_free_port());

    // The responder's own port is passed as --re-port, so the request below can only be answered
    // with "pong" if Apache forwards it there.
    ProcessResult r = script({"start", "--port", port, "--re-port", std::to_string(re->port())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const pid_t pid = pid_t(std::atoi(read_text_file(pid_file()).c_str()));
    ASSERT_GT(pid, 0);

    EXPECT_EQ(script({"status"}).exit_code, 0);
    const HttpReply ping =
        curl_get(curl_, "http://127.0.0.1:" + port + "/pelorin-nvr/re_get.fcgi", "op:pw");
    EXPECT_EQ(ping.status, 200) << ping.error;
    // The name after "pong" is the REMOTE_USER the responder received, which shows that the login
    // was passed on.
    EXPECT_EQ(ping.body, "pong op");

    r = script({"start", "--port", port});
    EXPECT_NE(r.exit_code, 0) << "a second start must refuse while one runs";

    r = script({"stop"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(::kill(pid, 0), -1) << "Apache still runs after stop";
    // ESRCH means that no such process exists; a process that merely may not be signalled would
    // give EPERM.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(script({"status"}).exit_code, 3);
    EXPECT_EQ(script({"stop"}).exit_code, 0) << "stopping what does not run is fine";
}

TEST_F(ApacheScript, RefusesInputsThatWouldBreakTheConfiguration) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    // Each case is wrong in one way: 70000 lies above the highest port, 65535, 59 is one below the
    // accepted minimum, and the line break in the listen address would begin a new directive in
    // the configuration.
    std::vector<Case> cases = {
        {"port 0", {"start", "--port", "0"}, {}},
        {"port too large", {"start", "--port", "70000"}, {}},
        {"port not a number", {"start", "--port", "80 x"}, {}},
        {"listen address with a directive", {"start", "--listen", "127.0.0.1:1\nLoadModule"}, {}},
        {"timeout below 60 s", {"start"}, {"NVR_HTTPD_TIMEOUT=59"}},
        {"unknown option", {"start", "--frobnicate", "1"}, {}},
    };
    if (::geteuid() == 0) {
        // Run as root, the workers' account defaults to the owner of DAZ_ROOT,
        // here root itself, which Apache must not serve as.
        cases.push_back({"workers as root", {"start", "--port", "1"}, {"NVR_HTTPD_USER="}});
    }
    for (const Case& c : cases) {
        const ProcessResult r = script(c.args, c.env);
        // The message must carry the script's own prefix, so a failure that comes from elsewhere
        // does not pass for a refusal.
        EXPECT_NE(r.exit_code, 0) << c.what;
        EXPECT_NE(r.err.find("nvr-apache:"), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(pid_file()));

    // A DAZ_ROOT whose name would end a quoted configuration string or a
    // socket's URL, or leave no room for the engines' socket addresses.
    for (const std::string& name : std::vector<std::string>{"a\"b", "a|b", std::string(90, 'x')}) {
        // The long name uses 90 of the 108 bytes that Linux allows for a socket path, before the
        // parent directory and the socket's own name are added.
        const std::filesystem::path bad = root_.path() / name;
        std::filesystem::create_directories(bad);
        // Calls run_process() directly, because script() would insert root_ instead of the bad
        // directory.
        const ProcessResult r = run_process({apache_script_path(), "start", "--daz-root", bad.string()},
                                            apache_script_env(), {}, 60s);
        EXPECT_NE(r.exit_code, 0) << name;
        // The refusal has to come before the configuration is written, not from Apache failing to
        // read it.
        EXPECT_FALSE(std::filesystem::exists(bad / "run/apache/httpd.conf")) << name;
    }
}

}  // namespace
