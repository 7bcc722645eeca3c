// Service control through deploy's supervisor (nvr-server.sh) on a whole
// development storage server on free loopback ports: the status text follows
// the real processes as the tool stops and starts the engines, and as Apache
// alone stops and starts; a data folder without a server shows "not installed".
#include "nvr/depotsetup/core/tests/supervisor_fixture.h"

namespace {

using namespace std::chrono_literals;
using nvr::depotsetup_testing::SupervisorE2E;

}  // namespace

TEST_F(SupervisorE2E, NoServerInTheDataFolderShowsNotInstalled) {
    SSC_ServiceControl c(backend());
    c.QueryServiceStates();
    for (SSC_Service s : {kSscRecordingEngine, kSscAccessEngine, kSscHttpServer})
        EXPECT_EQ(c.state(s), -1) << s;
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
    ASSERT_EQ(tick_until_all_run(c), kSscStatusRunning) << logs();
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
    EXPECT_EQ(tick_until_all_run(c), kSscStatusRunning) << logs();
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
    EXPECT_EQ(tick_until_all_run(c), kSscStatusRunning) << logs();
    EXPECT_EQ(pid_of("re"), re2);
    EXPECT_EQ(pid_of("ae"), ae2);
    EXPECT_EQ(ping().first, 200);
}
