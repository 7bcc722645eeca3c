// Unit file text, quoting, refusals, and install/uninstall in a unit folder.
#include "platform/service/unit.h"

#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.h"

namespace svc = platform::service;

namespace {

// These tests run the unit text builder on a complete, valid sample spec and on copies with a few
// fields changed, comparing the text or the error code. The UnitText tests work on strings alone.
// The install tests write into the fixture's temporary folder, reached through HALVI_UNIT_DIR or
// an explicit folder argument, and read the file back. Since install_unit builds its content with
// unit_text, that function also supplies the expected file content.
svc::ServiceUnit capture_daemon() {
    svc::ServiceUnit s;
    s.name = "CaptureDaemon";
    s.display_name = "DAZ Recording Engine";
    s.description = "Records video from remote camera servers.";
    s.program = "/opt/halvi/bin/CaptureDaemon";
    s.arguments = {"-s", "-W", "nologlimit", "-l", "3"};
    s.user = ".\\operator";
    s.group = "nvr";
    s.environment = {{"DAZ_ROOT", "/var/lib/halvi/pelorin/daz"}};
    return s;
}

}  // namespace

TEST(UnitText, CaptureDaemonUnit) {
    std::string text;
    ASSERT_FALSE(svc::unit_text(capture_daemon(), text));
    // The whole text is compared, so the order of settings and the blank lines count too.
    // ".\\operator" has become plain "operator", and no Restart= line appears because
    // restart_on_failure is false by default.
    EXPECT_EQ(text,
              "# Service CaptureDaemon, written by its installer and removed by its uninstall.\n"
              "# Records video from remote camera servers.\n"
              "[Unit]\n"
              "Description=DAZ Recording Engine\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/halvi/bin/CaptureDaemon -s -W nologlimit -l 3\n"
              "User=operator\n"
              "Group=nvr\n"
              "Environment=DAZ_ROOT=/var/lib/halvi/pelorin/daz\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

TEST(UnitText, ArgumentsAreQuotedForTheCommandLineSplitter) {
    auto unit = capture_daemon();
    unit.program = "/opt/my programs/CaptureDaemon";
    // These words cover the quoting cases one by one. '%' and '$' are doubled but don't call for
    // quotes, so "100%" becomes 100%% bare, while the empty word needs "" to survive as an
    // argument.
    unit.arguments = {"-s", "two words", "", "say \"hi\"", "back\\slash", "100%", "$HOME", "a;b", "'x'"};
    unit.display_name = "50% engine";
    unit.environment = {{"DAZ_ROOT", "/srv/my daz/$x"}};
    unit.user.clear();
    std::string text;
    ASSERT_FALSE(svc::unit_text(unit, text));
    EXPECT_NE(
        text.find("ExecStart=\"/opt/my programs/CaptureDaemon\" -s \"two words\" \"\" \"say \\\"hi\\\"\" "
                  "\"back\\\\slash\" 100%% $$HOME \"a;b\" \"'x'\"\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Description=50%% engine\n"), std::string::npos);
    // The quotes enclose the whole assignment because the value has a space, and '$' stays single
    // since Environment= expands no variables.
    EXPECT_NE(text.find("Environment=\"DAZ_ROOT=/srv/my daz/$x\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("User="), std::string::npos);  // root
}

TEST(UnitText, UnsafeSpecsAreRefused) {
    // Every entry damages one field of a valid spec, so a refusal can be put down to that field.
    const std::vector<std::function<void(svc::ServiceUnit&)>> breakers = {
        [](auto& s) { s.name = "../evil"; },
        [](auto& s) { s.name = ""; },
        [](auto& s) { s.program = "CaptureDaemon"; },
        [](auto& s) { s.arguments.push_back("-l\nExecStartPre=/bin/rm"); },
        [](auto& s) { s.display_name = "x\n[Service]"; },
        [](auto& s) { s.user = "DOMAIN\\user"; },
        [](auto& s) { s.user = "-rf"; },
        [](auto& s) { s.group = "a b"; },
        [](auto& s) {
            s.environment.push_back({"BAD NAME", "x"});
        },
    };
    for (size_t i = 0; i < breakers.size(); ++i) {
        // A fresh copy each round keeps the damage of earlier cases from causing the refusal.
        auto unit = capture_daemon();
        breakers[i](unit);
        std::string text;
        EXPECT_EQ(svc::unit_text(unit, text), std::errc::invalid_argument) << "case " << i;
    }
}

class UnitInstallTest : public TempDirTest {
  protected:
    // The environment belongs to the whole process: a value left set would redirect unit_dir() in
    // later tests.
    void TearDown() override {
        ::unsetenv("HALVI_UNIT_DIR");
        TempDirTest::TearDown();
    }
};

TEST_F(UnitInstallTest, InstallUninstallInTheUnitFolder) {
    // This must run before the variable is set, and it expects a test environment that doesn't
    // define it. The next checks go up the precedence: variable over default, argument over
    // variable.
    EXPECT_EQ(svc::unit_dir(), svc::kDefaultUnitDir);
    ::setenv("HALVI_UNIT_DIR", dir_.c_str(), 1);
    EXPECT_EQ(svc::unit_dir(), dir_);
    EXPECT_EQ(svc::unit_dir("/elsewhere"), "/elsewhere");

    svc::InstallResult r;
    ASSERT_FALSE(svc::install_unit(capture_daemon(), r));
    EXPECT_EQ(r.unit_path, dir_ / "CaptureDaemon.service");
    EXPECT_TRUE(r.notes.empty());
    std::string want;
    ASSERT_FALSE(svc::unit_text(capture_daemon(), want));
    EXPECT_EQ(slurp(r.unit_path), want);
    EXPECT_EQ(std::filesystem::status(r.unit_path).permissions(), std::filesystem::perms(0644));

    // Installed already: refused, the file kept, nothing left beside it.
    auto other = capture_daemon();
    // Different arguments give a different text, so an overwrite would show in the comparison with
    // the first unit below.
    other.arguments = {"-s", "-l", "5"};
    EXPECT_EQ(svc::install_unit(other, r), std::errc::file_exists);
    EXPECT_EQ(slurp(dir_ / "CaptureDaemon.service"), want);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

    ASSERT_FALSE(svc::uninstall_unit("CaptureDaemon"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "CaptureDaemon.service"));
    // The second removal gets as far as unlink and finds no file, whereas "../x" is refused by the
    // name check before a path is built.
    EXPECT_EQ(svc::uninstall_unit("CaptureDaemon"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(svc::uninstall_unit("../x"), std::errc::invalid_argument);
}

TEST_F(UnitInstallTest, PasswordIsNeverWritten) {
    auto unit = capture_daemon();
    unit.password = "s3cret-pw";
    svc::InstallResult r;
    ASSERT_FALSE(svc::install_unit(unit, r, dir_));
    // Searching for just a part of the password also catches a partly written one. The note is
    // held to the same rule below, though it must name the account.
    EXPECT_EQ(slurp(r.unit_path).find("s3cret"), std::string::npos);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("password was not stored"), std::string::npos);
    EXPECT_NE(r.notes[0].find("operator"), std::string::npos);
    EXPECT_EQ(r.notes[0].find("s3cret"), std::string::npos);
}

TEST(ProgramPath, IsThisTestProgram) {
    std::filesystem::path p;
    ASSERT_FALSE(svc::program_path(p));
    EXPECT_TRUE(p.is_absolute());
    // This is the file name of the test binary, so renaming that build target means changing it
    // here.
    EXPECT_EQ(p.filename(), "platform_service_tests");
}

TEST(UnitText, AfterListsUnitsStartedFirst) {
    svc::ServiceUnit s = capture_daemon();
    // Extra units join the network target on the same After= line, separated by spaces.
    s.after = {"apache2.service"};
    std::string text;
    ASSERT_FALSE(svc::unit_text(s, text));
    EXPECT_NE(text.find("\nAfter=network-online.target apache2.service\n"), std::string::npos) << text;
    // A unit name that would split into two, or carry quotes, is refused.
    for (const char* bad : {"apache2 .service", "a\"b.service", ""}) {
        // The list is replaced, not extended, so each bad name is judged alone.
        s.after = {bad};
        EXPECT_EQ(svc::unit_text(s, text), std::make_error_code(std::errc::invalid_argument)) << bad;
    }
}
