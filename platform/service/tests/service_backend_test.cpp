// Service backends: recorded "systemctl show" answers, the exact calls made
// to a stand-in systemctl, the supervisor's status words, the bound on a
// wedged command.
#include "platform/service/service_backend.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/service/control.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

using namespace platform::service;

namespace {

// Tests the service backends without a real service manager. The two parsers get fixed text; the
// systemd and supervisor backends run small shell scripts written to a temporary folder, and the
// choice of backend and script is steered through environment variables and files. Results come
// back in the order of kNames, so states are compared as plain lists, where -1 is not found, 1
// stopped, 2 starting, 3 stopping and 4 running.
const std::vector<std::string> kNames = {"CaptureDaemon", "RetrievalDaemon", "NVR_Apache"};

std::vector<int> states(const std::vector<ServiceStatus>& v) {
    std::vector<int> out;
    for (const auto& s : v) out.push_back(s.state);
    return out;
}

}  // namespace

TEST(SystemctlShow, RecordedAnswersMapToStates) {
    struct Case {
        const char* text;
        std::vector<int> want;
    };
    // The first text covers the moving states: active gives 4, activating 2, deactivating 3. In
    // the second, failed counts as stopped (1), and LoadState=not-found gives -1 although
    // ActiveState says inactive. The third has CRLF line ends and a single block, so the two
    // unmentioned names stay -1; reloading counts as running. Empty text gives -1 for each name.
    const Case cases[] = {
        {"Id=CaptureDaemon.service\nLoadState=loaded\nActiveState=active\nSubState=running\nUser=nvr\n\n"
         "Id=RetrievalDaemon.service\nLoadState=loaded\nActiveState=activating\nSubState=start\nUser=\n\n"
         "Id=NVR_Apache.service\nLoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nUser=\n",
         {4, 2, 3}},
        {"Id=CaptureDaemon.service\nLoadState=loaded\nActiveState=failed\nSubState=failed\nUser=\n\n"
         "Id=RetrievalDaemon.service\nLoadState=loaded\nActiveState=inactive\nSubState=dead\nUser=\n\n"
         "Id=NVR_Apache.service\nLoadState=not-found\nActiveState=inactive\nSubState=dead\nUser=\n",
         {1, 1, -1}},
        {"Id=CaptureDaemon.service\r\nLoadState=loaded\r\nActiveState=reloading\r\n\r\n", {4, -1, -1}},
        {"", {-1, -1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(states(parse_systemctl_show(c.text, kNames)), c.want) << c.text;
    const auto users = parse_systemctl_show(cases[0].text, kNames);
    EXPECT_EQ(users[0].user, "nvr");
    EXPECT_EQ(users[1].user, "");
}

TEST(SupervisorStatus, WordsMapToStates) {
    EXPECT_EQ(states(parse_supervisor_status(
                  "CaptureDaemon running\nRetrievalDaemon stopping\nNVR_Apache starting\n", kNames)),
              (std::vector<int>{4, 3, 2}));
    // NVR_Apache has no line at all and ends up as -1, the same as the word absent gives.
    EXPECT_EQ(states(parse_supervisor_status("CaptureDaemon stopped\nRetrievalDaemon absent\n", kNames)),
              (std::vector<int>{1, -1, -1}));
}

TEST(SystemdBackend, CallsAStandInSystemctlWithTheExpectedArguments) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const auto log = tmp.path() / "calls";
    const auto fake = tmp.path() / "systemctl";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // runs. It logs its arguments and answers show with one block; the final exit 0 makes start
    // and stop succeed too.
    std::ofstream(fake) << "#!/bin/sh\necho \"$*\" >> '" << log.string()
                        << "'\n[ \"$1\" = show ] && printf 'Id=CaptureDaemon.service\\nLoadState=loaded\\n"
                           "ActiveState=active\\n'\nexit 0\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    SystemdBackend b;
    b.systemctl = fake.string();
    std::vector<ServiceStatus> out;
    ASSERT_FALSE(b.query(kNames, out));
    // Only CaptureDaemon was in the answer, so the others are not found while the query itself
    // succeeds.
    EXPECT_EQ(states(out), (std::vector<int>{4, -1, -1}));
    ASSERT_FALSE(b.start("NVR_Apache"));
    ASSERT_FALSE(b.stop("RetrievalDaemon"));
    // Three names but one show line: the query runs systemctl a single time.
    EXPECT_EQ(platform::testing::read_text(log),
              "show -p Id,LoadState,ActiveState,SubState,User CaptureDaemon.service RetrievalDaemon.service "
              "NVR_Apache.service\n"
              "start --no-block NVR_Apache.service\nstop --no-block RetrievalDaemon.service\n");
}

// NVR_SERVICE_BACKEND chooses whatever the machine runs; the supervisor acts
// on the data folder and script the environment names.
TEST(BackendChoice, TheSettingWinsOverDetection) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    platform::testing::ScopedEnv root("DAZ_ROOT", tmp.path().c_str());
    platform::testing::ScopedEnv script("NVR_SERVER_SCRIPT", "/opt/nvr/nvr-server.sh");
    {
        // The inner scope ends this setting before the next one is made.
        platform::testing::ScopedEnv forced("NVR_SERVICE_BACKEND", "systemd");
        EXPECT_STREQ(make_service_backend()->kind(), "systemd");
    }
    platform::testing::ScopedEnv forced("NVR_SERVICE_BACKEND", "supervisor");
    const std::unique_ptr<ServiceBackend> b = make_service_backend();
    const auto* supervisor = dynamic_cast<const SupervisorBackend*>(b.get());
    ASSERT_NE(supervisor, nullptr) << b->kind();
    EXPECT_EQ(supervisor->script, "/opt/nvr/nvr-server.sh");
    EXPECT_EQ(std::filesystem::path(supervisor->daz_root), tmp.path());
}

// The supervisor script of a data folder: beside the program first, then the
// one the server's run/nvr-server.conf names (only when that file and the
// script belong to this account or root and no one else may change them),
// then PATH; without one, the reason names every place looked at.
TEST(BackendChoice, TheSupervisorScriptIsFoundAsInstalled) {
    namespace fs = std::filesystem;
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const fs::path program = tmp.path() / "bin", named = tmp.path() / "deploy", on_path = tmp.path() / "path",
                   daz = tmp.path() / "daz", conf = daz / "run" / "nvr-server.conf";
    for (const fs::path& d : {program, named, on_path, daz / "run"}) fs::create_directories(d);
    // Owner-only permissions let the script pass the check on who may change it.
    const auto script_in = [](const fs::path& dir) {
        const fs::path f = dir / "nvr-server.sh";
        std::ofstream(f) << "#!/bin/sh\n";
        fs::permissions(f, fs::perms::owner_all);
        return f;
    };
    // Rewrites the file from scratch, then sets the mode that the case is about.
    const auto write_conf = [&](const fs::path& script, fs::perms mode) {
        std::ofstream(conf) << "bin_dir=/x\nserver_script=" << script.string() << "\n";
        fs::permissions(conf, mode);
    };
    // PATH holds just this test's folder, so a script installed on the machine cannot be found
    // through it.
    platform::testing::ScopedEnv path("PATH", on_path.c_str());
    std::string why;
    EXPECT_EQ(find_supervisor_script(daz, program, &why), "");
    for (const char* place : {"beside the program", "no ", "not on PATH"})
        EXPECT_NE(why.find(place), std::string::npos) << place << " in: " << why;

    // Scripts are added from the last place searched to the first, so each new find shows that its
    // place outranks the ones before it.
    const fs::path from_path = script_in(on_path);
    EXPECT_EQ(find_supervisor_script(daz, program, &why), from_path.string());
    const fs::path from_conf = script_in(named);
    write_conf(from_conf, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(find_supervisor_script(daz, program, &why), from_conf.string());
    // A file others may change names nothing to run.
    write_conf(from_conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    EXPECT_EQ(find_supervisor_script(daz, program, &why), from_path.string());
    // The conf file gets its private mode back, so only the script's own mode can cause the
    // refusal.
    write_conf(from_conf, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(from_conf, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(find_supervisor_script(daz, program, &why), from_path.string());
    const fs::path beside = script_in(program);
    EXPECT_EQ(find_supervisor_script(daz, program, &why), beside.string());
}

// Without a script every call fails and the reason is the lookup's; with one,
// the script's own words on what is absent become the reason.
TEST(BackendChoice, TheSupervisorSaysWhyItCannot) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    SupervisorBackend none;
    none.script.clear();
    none.missing = "nvr-server.sh was not found";
    std::vector<ServiceStatus> out;
    EXPECT_TRUE(none.query(kNames, out));
    // Even a failed query fills the output, one entry for each name.
    EXPECT_EQ(states(out), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(none.problem(), "nvr-server.sh was not found");
    EXPECT_TRUE(none.start("CaptureDaemon"));

    const auto script = tmp.path() / "nvr-server.sh";
    // The script exits with 3 and complains on stderr, yet its status lines are still used: the
    // query succeeds, and the complaint becomes problem() without its nvr-server prefix.
    std::ofstream(script) << "#!/bin/sh\necho 'CaptureDaemon absent'\necho 'RetrievalDaemon running'\n"
                             "echo 'NVR_Apache running'\necho 'nvr-server: /opt/bin/CaptureDaemon is missing' >&2\n"
                             "exit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SupervisorBackend b;
    b.script = script.string();
    b.daz_root = tmp.path().string();
    ASSERT_FALSE(b.query(kNames, out));
    EXPECT_EQ(states(out), (std::vector<int>{-1, 4, 4}));
    EXPECT_EQ(b.problem(), "/opt/bin/CaptureDaemon is missing");
}

TEST(RunCommand, AWedgedProgramIsEndedAtTheBound) {
    int code = 0;
    std::string out;
    // The program would sleep for 30 seconds; the 200 ms bound ends the call with timed_out long
    // before that.
    const auto ec = run_command({"sleep", "30"}, code, out, std::chrono::milliseconds(200));
    EXPECT_EQ(ec, std::make_error_code(std::errc::timed_out));
    // The same call with room to spare shows that a bound does not disturb a quick command.
    EXPECT_FALSE(run_command({"sh", "-c", "echo done"}, code, out, std::chrono::milliseconds(20000)));
    EXPECT_EQ(out, "done\n");
}
