// motionsetup_headless as a user runs it, against camsim's md camera with a moving object: it
// connects, lists the cameras, moves the camera and sees the movement end, puts the camera into
// its test mode (the camera's d1 becomes 1 over the moving object), measures changed blocks in
// the frames, records a test video that ffprobe reads as Motion JPEG, and closes the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"

namespace {

using platform::testing::run;

// Splits captured output at newlines and drops them, so `has` can compare whole lines. A last line
// without a newline still counts, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The match is on the whole line, not a prefix: "frame 640 480" is not found when the program
// printed "frame 640 480 5".
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(MsHeadless, ConnectsMovesMeasuresRecordsAndCloses) {
    NVR_REQUIRE_TOOL("ffprobe");
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    p.md.enabled = true;
    p.md.objects = {camsim::SceneObject{100, 100, 96, 96, 16, 0, -1}};
    auto cam = camsim::test::start_server(p);
    platform::testing::TempDir dir("ms-headless");
    const std::filesystem::path video = dir.path() / "video-001.qvf";
    int status = -1;
    // The shell runs this, so the video path stands in single quotes, and 2>&1 puts error text
    // into `out` with the events. The rate is in tenths: 100 asks for 10 frames a second. The 4
    // seconds start after the connection and the camera movement, so the run takes longer than
    // that.
    const std::string out =
        run(std::string(MS_HEADLESS) + " --host 127.0.0.1 --port " + std::to_string(cam->port()) +
                " --user admin --password admin --rate 100 --seconds 4 --pan 1000 --md 20 --record '" +
                video.string() + "' 2>&1",
            &status);
    EXPECT_EQ(status, 0) << out;
    const auto lines = lines_of(out);
    // Presence is checked, not order. "event 3 10" is the control right the program waits for
    // before it pans, and "operation 5 0" is the movement's end that lets it go on.
    for (const char* want : {"event 2 14", "event 0 0", "operation 6 1", "event 3 10", "operation 5 0", "io 1 0",
                             "closed"})
        EXPECT_TRUE(has(lines, want)) << want << "\n" << out;
    EXPECT_TRUE(has(lines, "recorded " + video.string())) << out;
    EXPECT_FALSE(has(lines, "move-not-ended")) << out;
    int frames = 0, changed = 0;
    for (const std::string& l : lines) {
        if (!l.starts_with("frame ")) continue;
        ++frames;
        // Skips the six characters of "frame ", so "frame 640 480 12" reads as 640, 480 and 12
        // changed blocks.
        std::istringstream f(l.substr(6));
        int w = 0, h = 0, c = 0;
        f >> w >> h >> c;
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        // The program prints -1 when two pictures could not be compared, so a positive count is
        // needed, not just a non-zero one.
        if (c > 0) ++changed;
    }
    EXPECT_GE(frames, 3) << out;
    // Integer division: 3 frames need 1 with changes, 5 need 2. The slack covers frames that had
    // nothing to be compared with.
    EXPECT_GE(changed, frames / 2) << "the moving object changes blocks in every pair\n" << out;
    EXPECT_EQ(cam->controlHolder(), "") << "the session is closed";

    // With -count_frames ffprobe reads the stream through and counts the frames itself, so the
    // number does not depend on what the file's header claims.
    const std::string probe = run("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames "
                                  "-of default=nw=1 '" + video.string() + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << probe;
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("nb_read_frames=0"), std::string::npos) << probe;
}

// Without a connection the program prints "event 0 -1", then returns a non-zero code without
// reaching the frame loop.
TEST(MsHeadless, RefusedConnectionEndsWithItsEvent) {
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    p.md.enabled = true;
    p.md.ready = {12};
    auto cam = camsim::test::start_server(p);
    int status = -1;
    const std::string out = run(std::string(MS_HEADLESS) + " --host 127.0.0.1 --port " +
                                    std::to_string(cam->port()) + " --user admin --password admin 2>&1",
                                &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_TRUE(has(lines_of(out), "event 0 -1")) << out;
    // With no --host, parsing fails before a connection is tried. The usage text goes to stderr,
    // hence 2>&1 here too.
    EXPECT_NE(run(std::string(MS_HEADLESS) + " --port 80 2>&1", &status).find("usage:"), std::string::npos);
    EXPECT_NE(status, 0);
}

}  // namespace
