// Commands by argument vector; service control with and without systemd,
// against a stand-in systemctl that records how it was called.
#include "platform/service/control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace svc = platform::service;

// Tests run_command and the ServiceManager. The RunCommand tests launch small real programs and
// check exit code and captured output. ControlTest starts each case with a marker path that does
// not exist, which makes the manager report no systemd; fake_systemd creates a marker and swaps in
// a logging shell script, so the exact systemctl calls can be compared without touching the
// machine's services.
TEST(RunCommand, ArgumentsReachTheProgramUntouched) {
    int code = -1;
    std::string out;
    ASSERT_FALSE(
        svc::run_command({"printf", "%s|", "a b", "; touch /tmp/nvr-pwned", "$(id)", "`id`"}, code, out));
    EXPECT_EQ(code, 0);
    // printf repeats its format for each argument, so each one comes back followed by a bar; a
    // shell in between would have expanded $(id) and the backquotes.
    EXPECT_EQ(out, "a b|; touch /tmp/nvr-pwned|$(id)|`id`|");
}

TEST(RunCommand, StatusAndErrorsAreReported) {
    int code = -1;
    std::string out;
    ASSERT_FALSE(svc::run_command({"sh", "-c", "echo oops >&2; exit 3"}, code, out));
    EXPECT_EQ(code, 3);
    // The text was written to stderr, so this shows that stderr is captured into the same string.
    EXPECT_EQ(out, "oops\n");
    ASSERT_FALSE(svc::run_command({"/nonexistent/program"}, code, out));
    // A program that cannot be started is no error of the call itself; it shows as exit code 127,
    // as in a shell.
    EXPECT_EQ(code, 127);
    EXPECT_EQ(svc::run_command({}, code, out), std::errc::invalid_argument);
}

class ControlTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories(dir_ / "units");
        mgr_.systemd_marker = dir_ / "no-systemd";
    }
    // A systemctl that logs its arguments one call per line and answers
    // is-active with "active"; "start Broken.service" fails.
    void fake_systemd() {
        std::filesystem::create_directories(dir_ / "systemd");
        mgr_.systemd_marker = dir_ / "systemd";
        const auto script = dir_ / "systemctl";
        {
            // The inner scope closes the file before it is run; Linux refuses to execute a file
            // still open for writing.
            std::ofstream f(script);
            f << "#!/bin/sh\n"
                 "echo \"$*\" >> '"
              << (dir_ / "calls").string()
              << "'\n"
                 "case \"$1 $2\" in\n"
                 "  'is-active CaptureDaemon.service') echo active; exit 0;;\n"
                 "  'is-active Idle.service') echo inactive; exit 3;;\n"
                 "  'start Broken.service') echo 'Job for Broken.service failed.' >&2; exit 1;;\n"
                 "esac\n";
        }
        ::chmod(script.c_str(), 0755);
        mgr_.systemctl = script.string();
    }
    svc::ServiceUnit unit() const {
        svc::ServiceUnit s;
        s.name = "CaptureDaemon";
        s.display_name = "DAZ Recording Engine";
        s.program = "/opt/halvi/bin/CaptureDaemon";
        s.arguments = {"-s"};
        return s;
    }
    svc::ServiceManager mgr_;
};

TEST_F(ControlTest, WithoutSystemdSaysSoClearly) {
    std::string msg;
    svc::ServiceState state{};
    EXPECT_FALSE(mgr_.systemd_running());
    EXPECT_EQ(mgr_.start("CaptureDaemon", msg), std::errc::not_supported);
    EXPECT_NE(msg.find("no service manager"), std::string::npos);
    EXPECT_EQ(mgr_.stop("CaptureDaemon", msg), std::errc::not_supported);
    EXPECT_EQ(mgr_.status("CaptureDaemon", state, msg), std::errc::not_supported);

    // Install and uninstall still manage the unit file.
    svc::InstallResult r;
    ASSERT_FALSE(mgr_.install(unit(), r, msg, dir_ / "units"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "units/CaptureDaemon.service"));
    EXPECT_NE(msg.find("no service manager"), std::string::npos);
    ASSERT_FALSE(mgr_.uninstall("CaptureDaemon", msg, dir_ / "units"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "units/CaptureDaemon.service"));
}

TEST_F(ControlTest, WithSystemdCallsSystemctl) {
    fake_systemd();
    std::string msg;
    svc::InstallResult r;
    ASSERT_FALSE(mgr_.install(unit(), r, msg, dir_ / "units"));
    ASSERT_FALSE(mgr_.start("CaptureDaemon", msg));
    svc::ServiceState state = svc::ServiceState::Unknown;
    ASSERT_FALSE(mgr_.status("CaptureDaemon", state, msg));
    EXPECT_EQ(state, svc::ServiceState::Active);
    ASSERT_FALSE(mgr_.status("Idle", state, msg));
    EXPECT_EQ(state, svc::ServiceState::Inactive);
    ASSERT_FALSE(mgr_.stop("CaptureDaemon", msg));
    ASSERT_FALSE(mgr_.uninstall("CaptureDaemon", msg, dir_ / "units"));
    // Read before the failing starts below, so the log holds just this sequence. Install reloads
    // systemd before enabling the unit, and uninstall disables it before the reload.
    EXPECT_EQ(slurp(dir_ / "calls"),
              "daemon-reload\n"
              "enable CaptureDaemon.service\n"
              "start CaptureDaemon.service\n"
              "is-active CaptureDaemon.service\n"
              "is-active Idle.service\n"
              "stop CaptureDaemon.service\n"
              "disable CaptureDaemon.service\n"
              "daemon-reload\n");

    EXPECT_EQ(mgr_.start("Broken", msg), std::errc::state_not_recoverable);
    // The message is the script's stderr without its trailing newline.
    EXPECT_EQ(msg, "Job for Broken.service failed.");
    EXPECT_EQ(mgr_.start("bad/name", msg), std::errc::invalid_argument);
}
