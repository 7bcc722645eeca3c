// The headless session client end to end against the simulator: it connects,
// claims, moves, counts the right down and gives it back, printing the
// callbacks; the simulator's log shows the release after hold + warning + 1
// scaled seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "platform/testing/tools.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(CamClient, ClaimsMovesCountsDownAndReleases) {
    camsim::CameraServer server(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string program =
        (std::filesystem::path(::testing::internal::GetArgvs()[0]).parent_path() / "camclient").string();
    int status = -1;
    const std::string out = platform::testing::run(program + " --host " + server.address() + " --port " +
                                                       std::to_string(server.port()) +
                                                       " --user admin --password admin --camera 1 --claim --hold 3"
                                                       " --warn 2 --move 3 --time-scale 0.05",
                                                   &status);
    EXPECT_EQ(status, 0) << out;

    // The session's callbacks in their order (a claim answered at once and
    // by notice counts once); the camera's notices (focus, information, the
    // positions of the move) come whenever they arrive, the first position
    // after the claim.
    const std::vector<std::string> expected = {"ConnectionCallback(0)", "ControlCallback(1)",
                                               "ControlTimeCallback 2", "ControlTimeCallback 1",
                                               "ControlTimeCallback 0", "ControlTimeCallback 0"};
    const std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> seen;
    for (const std::string& line : lines)
        if (std::find(expected.begin(), expected.end(), line) != expected.end() &&
            (line.rfind("ControlTimeCallback", 0) == 0 || std::find(seen.begin(), seen.end(), line) == seen.end()))
            seen.push_back(line);
    EXPECT_EQ(seen, expected) << out;
    const auto claimed_line = std::find(lines.begin(), lines.end(), "ControlCallback(1)");
    EXPECT_NE(std::find(claimed_line, lines.end(), "PtzCallback"), lines.end()) << out;

    // Claimed, given back once, H + W + 1 ticks after the
    // claim (the first tick partly elapsed): at least 5 x 50 ms.
    int64_t claimed = -1, released = -1;
    int releases = 0;
    for (const auto& r : server.observation().requests()) {
        if (!r.authorised) continue;
        if (r.target.find("claim.cgi") != std::string::npos && claimed < 0) claimed = r.timeMs;
        if (r.target.find("yield.cgi") != std::string::npos) ++releases, released = r.timeMs;
    }
    ASSERT_GE(claimed, 0);
    EXPECT_EQ(releases, 1) << kxc_testing::joined(kxc_testing::requests_since(server, 0));
    EXPECT_GE(released - claimed, 5 * 50);
    EXPECT_EQ(server.controlHolder(), "");
    EXPECT_EQ(server.moveState(1), "stop");  // the move was stopped
}
