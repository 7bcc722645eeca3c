// The whole opening of a session (identity, both camera lists, camera
// information, presets, panoramas) against every simulated profile: the
// record the viewer holds equals the profile's truth; panorama pictures equal
// what the simulator sent (SHA-256 of its frame log) and decode with djpeg.
// The probe program prints the same record as JSON.
#include <gtest/gtest.h>

#include <fstream>

#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_session_probe.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "platform/http/background.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace {

using kxc_testing::narrow;
using kxc_testing::wide;
using kxc_testing::record_for;

// One simulated camera server and what the viewer must make of it. The hint is the model text put
// in the record before the session opens, and stored_model is what the record must hold
// afterwards. The two can differ: the SNC-DF40N row starts with the hint SNC-P5 and must end as
// SNC-DF40N.
struct Profile {
    const char* what;
    camsim::Family family;
    const char* model;
    const char16_t* hint;
    int cameras;
    bool multi, pal, hybrid, crlf;
    int32_t server_class;
    const char* stored_model;
};

// In these rows multi is set exactly where there is more than one camera. The KX and R61 rows
// expect the firmware joined to the model, as in "KX-R3 2.01", while the Sony and Axis rows expect
// the bare model.
const Profile kProfiles[] = {
    {"multiplexed classic", camsim::Family::Classic, "KX-R5i", u"", 2, true, false, false, false, 1, "KX-R5i 2.01"},
    {"classic, hybrid list", camsim::Family::Classic, "KXP2", u"", 1, false, false, true, false, 1, "KXP2 2.01"},
    {"KX-R3", camsim::Family::KxR3, "KX-R3", u"", 1, false, false, false, false, 4, "KX-R3 2.01"},
    {"R61", camsim::Family::KxR3, "R61", u"", 1, false, false, false, false, 4, "R61 2.01"},
    {"PAL", camsim::Family::Classic, "KX-R5Fi", u"", 1, false, true, false, false, 2, "KX-R5Fi 2.01"},
    {"KX-R6", camsim::Family::KxR6, "KX-R6", u"", 2, true, false, false, false, 5, "KX-R6 2.01"},
    {"SNC-P5", camsim::Family::Sony, "SNC-P5", u"SNC-P5", 1, false, false, false, false, 6, "SNC-P5"},
    {"SNC-DF40N", camsim::Family::Sony, "SNC-DF40N", u"SNC-P5", 1, false, false, false, false, 7, "SNC-DF40N"},
    {"AXIS 241QA", camsim::Family::Axis, "AXIS 241QA", u"AXIS", 4, true, false, false, false, 8, "AXIS 241QA"},
};

// Builds the truth that both the simulator and the checks use, so a value changed here changes
// both sides together. The first camera gets its own name and position, with a negative tilt so
// that a lost sign shows; further cameras keep the defaults of CameraProfile.
camsim::ServerProfile make_profile(const Profile& p) {
    camsim::ServerProfile s;
    s.family = p.family;
    s.model = p.model;
    s.firmware = p.family == camsim::Family::Sony ? "1.20" : "2.01";
    // The list must be sized before cameras[0] is written below, so a row needs at least one
    // camera.
    s.cameras.assign(size_t(p.cameras), camsim::CameraProfile{});
    s.multiCamera = p.multi;
    s.pal = p.pal;
    s.listHybrid = p.hybrid;
    s.crlfBodies = p.crlf;
    s.cameras[0].name = "Gate";
    s.cameras[0].nameJa = "正門";
    s.cameras[0].pan = 1200;
    s.cameras[0].tilt = -300;
    s.cameras[0].zoom = 200;
    s.presets = {{"Home", 0, 0, 100}, {"Back Door", 1000, -500, 300}};  // a blank: Sony sends it percent-encoded
    return s;
}

// "P6\n640 160\n255\n" of djpeg's PNM output: the decoded size.
std::string djpeg_size(const std::filesystem::path& file) {
    int status = -1;
    // The header takes 3 + 8 + 4 = 15 bytes, so the first 20 bytes hold all of it and the rest of
    // the pixel data is cut off.
    const std::string out = platform::testing::run("djpeg -pnm '" + file.string() + "' 2>/dev/null | head -c 20", &status);
    // For the header above, a is 2 and b is 10, so the result is the 7 characters from position 3,
    // "640 160". With no newline at all, a + 1 wraps round to 0, the second search finds nothing
    // either, and the result is empty.
    const size_t a = out.find('\n'), b = out.find('\n', a + 1);
    return a == std::string::npos || b == std::string::npos ? "" : out.substr(a + 1, b - a - 1);
}

// Each row gets a server of its own, and the record is compared with the profile that server was
// started from. An ASSERT that fails leaves the whole test, so later rows are not run; an EXPECT
// lets the remaining checks go on. The trace names the row in either case.
TEST(SessionProbe, EveryProfileGivesItsTruth) {
    NVR_REQUIRE_TOOL("djpeg");
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    platform::testing::TempDir tmp("kxc-probe");
    for (const Profile& p : kProfiles) {
        SCOPED_TRACE(p.what);
        const camsim::ServerProfile profile = make_profile(p);
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        // Declared outside the block below so that it outlives the command object: the checks read
        // the record after cmd has been destroyed.
        kxc_SessionProbe probe;
        {
            kxc_HttpCommand cmd;
            kxc_ProbeSession(cmd, record_for(server, p.hint), probe);
        }
        const KXC_CameraServerInfo& r = probe.record;
        ASSERT_EQ(probe.opened, 1);
        const bool maker = camsim::is_maker(p.family);
        EXPECT_EQ(probe.server_class, p.server_class);
        EXPECT_EQ(narrow(r.server_model), p.stored_model);
        EXPECT_EQ(narrow(r.firmware_version), maker ? "2.01" : "");
        EXPECT_EQ(narrow(r.control_port), maker ? std::to_string(server.port()) : "");
        EXPECT_EQ(probe.lists, 1);

        // Names in both languages.
        const int listed = p.family == camsim::Family::Sony ? 1 : p.cameras;
        EXPECT_EQ(r.camera_count, listed);
        ASSERT_EQ(probe.names1033.size(), size_t(listed));
        ASSERT_EQ(probe.names1041.size(), size_t(listed));
        // Camera numbers start at 1 and are the keys of both name maps, while the record's arrays
        // start at 0. The size checks above and at(n) here together prove that the keys are
        // exactly 1 to listed.
        for (int n = 1; n <= listed; ++n) {
            std::string en = profile.cameraName(n, false), ja = profile.cameraName(n, true);
            // A Sony camera is listed under the server's address, not under the name set in the
            // profile, and in both languages alike.
            if (p.family == camsim::Family::Sony) en = ja = server.address();
            if (p.family == camsim::Family::Axis) en = ja = "Camera " + std::to_string(n);
            EXPECT_EQ(narrow(probe.names1033.at(n)), en) << n;
            EXPECT_EQ(narrow(probe.names1041.at(n)), ja) << n;
        }

        // Camera information.
        EXPECT_EQ(probe.infos, 1);
        if (maker) {
            for (int n = 1; n <= p.cameras; ++n) {
                // Camera n sits in slot n - 1 of both the record and the profile.
                const KXC_CameraInfo& c = r.cameras[size_t(n - 1)];
                const camsim::CameraProfile& truth = profile.cameras[size_t(n - 1)];
                EXPECT_EQ(c.camera_id, n);
                EXPECT_EQ(c.present, 1);
                EXPECT_EQ(narrow(c.head_model), truth.cameraType);
                EXPECT_EQ(c.pan, truth.pan);
                EXPECT_EQ(c.tilt, truth.tilt);
                EXPECT_EQ(c.zoom, truth.zoom);
                EXPECT_EQ(c.ends.pan_left, truth.panLeft);
                EXPECT_EQ(c.ends.zoom_tele, truth.zoomTele);
                EXPECT_EQ(narrow(c.name2), profile.cameraName(n, true));
            }
        } else {
            EXPECT_EQ(r.cameras[0].present, 1);
            EXPECT_EQ(r.cameras[0].camera_id, 1);
            if (p.family == camsim::Family::Sony) {  // the position the camera reports
                EXPECT_EQ(r.cameras[0].pan, profile.cameras[0].pan);
                EXPECT_EQ(r.cameras[0].tilt, profile.cameras[0].tilt);
                EXPECT_EQ(r.cameras[0].zoom, profile.cameras[0].zoom);
            }
        }

        // Presets: the maker's from the profile, Sony's fixed inquiry, none for the others.
        std::vector<std::tuple<std::string, int, int, int>> presets;
        // Empty slots are skipped and the rest keep their slot order, so the comparison below
        // checks the order of the presets as well as their values.
        for (const KXC_PresetInfo& s : r.presets)
            if (KXC_PresetExists(s)) presets.emplace_back(narrow(s.name1), s.pan, s.tilt, s.zoom);
        std::vector<std::tuple<std::string, int, int, int>> expected;
        // Class 6 is the SNC-P5 row; the SNC-DF40N row is class 7 and must give no presets
        // although its simulator holds the same two.
        if (maker || p.server_class == 6)
            for (const auto& pr : profile.presets) expected.emplace_back(pr.name, pr.pan, pr.tilt, pr.zoom);
        EXPECT_EQ(presets, expected);
        if (maker) {
            EXPECT_EQ(r.presets[0].name2, r.presets[0].name1);
        }

        // Panoramas: what the simulator sent, whole, and a picture djpeg reads.
        EXPECT_EQ(r.panorama_count, maker ? p.cameras : 0);
        const std::vector<camsim::FrameRecord> frames = server.observation().frames();
        // The maker test is part of the loop condition, so for Sony and Axis the body is skipped
        // altogether.
        for (int n = 1; maker && n <= p.cameras; ++n) {
            const size_t i = size_t(n - 1);
            EXPECT_EQ(r.panoramas[i].camera_id, n);
            // Must stop the test on null, because the hash and the file below read through this
            // pointer.
            ASSERT_NE(probe.panorama_bytes[i], nullptr) << n;
            const std::string sha = camsim::sha256_hex(probe.panorama_bytes[i].get(), size_t(probe.panorama_sizes[i]));
            // Hash, length and camera number must all match one logged frame, so a picture stored
            // under the wrong camera fails even when its bytes are whole.
            const bool sent = std::any_of(frames.begin(), frames.end(), [&](const camsim::FrameRecord& f) {
                return f.camera == n && f.sha256 == sha && f.length == size_t(probe.panorama_sizes[i]);
            });
            EXPECT_TRUE(sent) << "camera " << n << " picture not in the frame log";
            const auto file = tmp.path() / ("pano" + std::to_string(n) + ".jpg");
            // The stream is a temporary that is destroyed at the end of this statement, which
            // flushes and closes the file before djpeg opens it.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(probe.panorama_bytes[i].get()), probe.panorama_sizes[i]);
            EXPECT_EQ(djpeg_size(file), "640 160");
        }
        server.stop();
    }
}

// Runs the separate probe program against the two-camera classic profile and looks for pieces of
// its output, then checks in the server's log that the session was closed.
TEST(SessionProbe, ProgramPrintsTheRecord) {
    camsim::ServerProfile profile = make_profile(kProfiles[0]);
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    // The program is looked for in the directory of the test binary, taken from its first
    // argument, so the two have to be placed side by side.
    const std::string probe = (std::filesystem::path(::testing::internal::GetArgvs()[0]).parent_path() / "kxc_probe").string();
    int status = -1;
    const std::string out = platform::testing::run(probe + " --host " + server.address() + " --port " +
                                                       std::to_string(server.port()) + " --user admin --password admin",
                                                   &status);
    EXPECT_EQ(status, 0) << out;
    // The pieces are matched as plain text, so a blank after a colon or another key order inside
    // names_1041 would fail. Camera 1 has the name set in make_profile, and camera 2 the
    // simulator's own default.
    for (const char* piece : {"\"opened\":1", "\"server_class\":1", "\"model\":\"KX-R5i 2.01\"",
                              "\"names_1041\":{\"1\":\"正門\",\"2\":\"カメラ2\"}", "\"name1\":\"Back Door\"",
                              "\"panorama_count\":2"})
        EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
    // The probe closed its session.
    bool closed = false;
    // A close request that was turned away for lack of a login does not count; one authorised
    // request is enough.
    for (const auto& q : server.observation().requests()) closed = closed || (q.authorised && q.path == "/-qvhttp-01-/CloseCameraServer");
    EXPECT_TRUE(closed);
}

}  // namespace
