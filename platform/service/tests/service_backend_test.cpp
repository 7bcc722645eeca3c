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
    EXPECT_EQ(states(parse_supervisor_status("CaptureDaemon stopped\nRetrievalDaemon absent\n", kNames)),
              (std::vector<int>{1, -1, -1}));
}

TEST(SystemdBackend, CallsAStandInSystemctlWithTheExpectedArguments) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const auto log = tmp.path() / "calls";
    const auto fake = tmp.path() / "systemctl";
    std::ofstream(fake) << "#!/bin/sh\necho \"$*\" >> '" << log.string()
                        << "'\n[ \"$1\" = show ] && printf 'Id=CaptureDaemon.service\\nLoadState=loaded\\n"
                           "ActiveState=active\\n'\nexit 0\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    SystemdBackend b;
    b.systemctl = fake.string();
    std::vector<ServiceStatus> out;
    ASSERT_FALSE(b.query(kNames, out));
    EXPECT_EQ(states(out), (std::vector<int>{4, -1, -1}));
    ASSERT_FALSE(b.start("NVR_Apache"));
    ASSERT_FALSE(b.stop("RetrievalDaemon"));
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

TEST(RunCommand, AWedgedProgramIsEndedAtTheBound) {
    int code = 0;
    std::string out;
    const auto ec = run_command({"sleep", "30"}, code, out, std::chrono::milliseconds(200));
    EXPECT_EQ(ec, std::make_error_code(std::errc::timed_out));
    EXPECT_FALSE(run_command({"sh", "-c", "echo done"}, code, out, std::chrono::milliseconds(20000)));
    EXPECT_EQ(out, "done\n");
}
