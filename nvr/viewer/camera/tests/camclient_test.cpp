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
#include "platform/testing/temp_dir.h"
#include "sim/observe.h"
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

TEST(CamClient, SavesLiveFramesOfEveryFamilyAsTheCameraSentThem) {
    NVR_REQUIRE_TOOL("djpeg");
    const struct {
        camsim::Family family;
        const char* model;
        const char* stills;  // paced stills: the request each picture needs; null: a stream
    } families[] = {{camsim::Family::Classic, "KX-R5i", nullptr}, {camsim::Family::KxR3, "KX-R3", nullptr},
                    {camsim::Family::KxR6, "KX-R6", nullptr},     {camsim::Family::Sony, "SNC-P5", nullptr},
                    {camsim::Family::Axis, "AXIS 241QA", nullptr}, {camsim::Family::KxR3, "KX-R3", "GetLiveImage"},
                    {camsim::Family::Sony, "SNC-P5", "oneshotimage"}};
    const std::string program =
        (std::filesystem::path(::testing::internal::GetArgvs()[0]).parent_path() / "camclient").string();
    for (const auto& f : families) {
        SCOPED_TRACE(std::string(f.model) + (f.stills ? " stills" : ""));
        camsim::CameraServer server(kxc_testing::profile_of(f.family, f.model));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        const platform::testing::TempDir dir;
        int status = -1;
        const std::string out = platform::testing::run(
            program + " --host " + server.address() + " --port " + std::to_string(server.port()) +
                " --user admin --password admin --camera 1 --frames 50 --rate 30 --out '" + dir.path().string() + "'" +
                (f.stills ? " --stills" : ""),
            &status);
        ASSERT_EQ(status, 0) << out;
        if (f.stills != nullptr) {
            size_t asked = 0;
            for (const camsim::RequestRecord& r : server.observation().requests())
                asked += r.authorised && r.target.find(f.stills) != std::string::npos;
            EXPECT_GE(asked, 50u);  // a request per picture
        }
        std::vector<std::string> log;
        for (const camsim::FrameRecord& r : server.observation().frames())
            if (r.kind == camsim::MediaKind::Jpeg) log.push_back(r.sha256);
        // Every saved frame is one the camera sent, in the order sent, and decodes
        // (djpeg on each, from one shell that names those it decoded).
        std::vector<std::string> names;
        std::string decode = "cd '" + dir.path().string() + "' && for f in";
        for (int n = 1; n <= 50; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.jpg", n);
            names.push_back(name);
            decode += std::string(" ") + name;
        }
        decode += "; do djpeg -pnm \"$f\" > /dev/null 2>&1 && echo \"$f\"; done";
        const std::vector<std::string> decoded = lines_of(platform::testing::run(decode));
        size_t at = 0;
        for (const std::string& name : names) {
            const std::string bytes = platform::testing::read_text(dir.path() / name);
            ASSERT_FALSE(bytes.empty()) << name;
            const std::string h = camsim::sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            while (at < log.size() && log[at] != h) ++at;
            ASSERT_LT(at, log.size()) << name << " is not a frame the camera sent, in order";
            ++at;
            EXPECT_NE(std::find(decoded.begin(), decoded.end(), name), decoded.end()) << name << " does not decode";
        }
    }
}
