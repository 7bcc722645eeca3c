// Image and device settings against the simulator: exposure, night mode with
// its one retry at priority 0, the video mode rule, image size, the infrared
// light, and the external inputs and outputs with their bounded counts.
#include <gtest/gtest.h>

#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"

namespace {

using namespace kxc_testing;

// Joined to the literal after it at compile time, so P "NightMode?" is the full start of a logged
// target.
#define P "/-qvhttp-01-/"

// Makes the camera answer requests matching the given text with this body instead of its own. The
// fault covers count replies, after which the camera answers normally again.
camsim::Fault body_fault(const char* match, const char* text, int count = 1) {
    camsim::Fault f;
    f.kind = camsim::FaultKind::BodyText;
    f.match = match;
    f.text = text;
    f.count = count;
    return f;
}

// A reading counts only if iris, shutter and gain are all in the reply; the word auto is returned
// as 0 and numbers as they are.
TEST(CameraSettings, ExposureReadsAutoAsZeroAndNeedsAllThree) {
    camsim::ServerProfile p = profile_of(camsim::Family::KxR3, "KX-R3");
    p.cameras[0].iris = "auto";
    p.cameras[0].shutter = "125";
    p.cameras[0].gain = "3";
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    int32_t iris = -1, shutter = -1, gain = -1;
    ASSERT_EQ(s.cmd.VH_GetSetExposure(s.r, 1, iris, shutter, gain, false), 1);
    EXPECT_EQ(iris, 0);
    EXPECT_EQ(shutter, 125);
    EXPECT_EQ(gain, 3);
    // The gain line is left out, so the call must return 0 although the other two values are
    // readable.
    server.injectFault(body_fault("Exposure", "iris=auto\nshutter=125\n"));
    EXPECT_EQ(s.cmd.VH_GetSetExposure(s.r, 1, iris, shutter, gain, false), 0);
    // Older models are not asked.
    s.r.server_model = u"KX-R1 1.00";
    const size_t from = server.observation().requests().size();
    EXPECT_EQ(s.cmd.VH_GetSetExposure(s.r, 1, iris, shutter, gain, false), 0);
    EXPECT_EQ(requests_since(server, from).size(), 0u);
}

// A write whose reply reads back the wanted mode takes one request. Otherwise the sequence is
// write, priority 0, write again, priority 20, which makes four. The call returns 1 even if the
// camera never takes the mode, so a caller has to look at mode for the outcome.
TEST(CameraSettings, NightModeRetriesOnceAtPriorityZero) {
    struct Case {
        const char* what;
        bool ignore_first;   // the camera keeps its mode at the first write
        int keeps_off;       // replies reading OFF whatever was written
        int32_t mode;        // read back
        size_t requests;
    } cases[] = {
        {"taken at once", false, 0, 1, 1},
        {"taken at the second write", true, 0, 1, 4},
        {"never taken", false, 2, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::ServerProfile p = profile_of(camsim::Family::KxR3, "KX-R3");
        p.ignoreFirstNightWrite = c.ignore_first;
        camsim::CameraServer server(p);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Session s(server);
        ASSERT_TRUE(s.opened);
        ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
        // Two replaced replies cover both writes, so the retry reads OFF as well. Set after the
        // claim and before the log mark.
        if (c.keeps_off > 0) server.injectFault(body_fault("NightMode", "auto_dn=manual\nnight_mode=OFF\n", c.keeps_off));
        const size_t from = server.observation().requests().size();
        // Goes in as the wanted mode and comes back as the mode the camera reported.
        int32_t mode = 1;
        // Starts at a value no case expects, so the comparison below proves that the call wrote
        // it.
        uint8_t state = 9;
        EXPECT_EQ(s.cmd.VH_GetSetNightMode(s.r, 1, mode, state, true), 1);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(state, c.mode);
        const std::vector<std::string> sent = requests_since(server, from);
        ASSERT_EQ(sent.size(), c.requests) << joined(sent);
        EXPECT_TRUE(sent[0].starts_with(P "NightMode?")) << sent[0];
        if (c.requests == 4) {
            // The space after the 0 is the one before the status in the log line, so the match
            // takes priority=0 only where the value ends there.
            EXPECT_TRUE(sent[1].starts_with(P "Priority?") && sent[1].find("&priority=0 ") != std::string::npos) << sent[1];
            EXPECT_TRUE(sent[2].starts_with(P "NightMode?")) << sent[2];
            EXPECT_TRUE(sent[3].find("&priority=20 ") != std::string::npos) << sent[3];
            // The lowered priority lasts only for the retry: the command object is back at 20, as
            // is the camera.
            EXPECT_EQ(s.cmd.priority(), 20);
        }
        EXPECT_EQ(server.camera(1).night, c.mode == 1);
    }
}

TEST(CameraSettings, NightModeReadStopsAtAutomaticDayAndNight) {
    camsim::CameraServer server(profile_of(camsim::Family::KxR3, "KX-R3"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    // The two lines contradict each other on purpose: auto gives mode 3 and ends the reading, so
    // the ON after it must not reach state.
    server.injectFault(body_fault("NightMode", "auto_dn=auto\nnight_mode=ON\n"));
    int32_t mode = 0;
    uint8_t state = 0;
    ASSERT_EQ(s.cmd.VH_GetSetNightMode(s.r, 1, mode, state, false), 1);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(state, 0) << "the night_mode line after it is not read";
}

TEST(CameraSettings, NightModeWrapperWritesAndReadsBack) {
    for (const auto& [family, model] : {std::pair{camsim::Family::Classic, "KX-R5i"}, {camsim::Family::KxR3, "KX-R3"}}) {
        SCOPED_TRACE(model);
        camsim::CameraServer server(profile_of(family, model));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        Session s(server);
        ASSERT_TRUE(s.opened);
        ASSERT_EQ(s.cmd.VH_ReqCamCtrlRight(s.r), 1);
        // On first and then off, so both directions are a real change and the second pass cannot
        // succeed on a leftover state.
        for (const int32_t wanted : {1, 0}) {
            int32_t camera = 1, mode = wanted;
            ASSERT_EQ(s.cmd.GetSetNightMode(s.r, camera, mode, true), 1);
            EXPECT_EQ(server.camera(1).night, wanted == 1);
            // 7 is neither of the modes written, so the read has to replace it for the check to
            // hold.
            mode = 7;
            ASSERT_EQ(s.cmd.GetSetNightMode(s.r, camera, mode, false), 1);
            EXPECT_EQ(mode, wanted);
        }
    }
}

TEST(CameraSettings, VideoModeImageSizeAndInfraredLight) {
    camsim::ServerProfile p = profile_of(camsim::Family::Classic, "KX-R5i");
    p.imageSizes = {{160, 120}, {384, 288}, {768, 576}};
    // A zero-based place in the list above, so 1 selects 384x288. The command reports the same
    // size as 2.
    p.cameras[0].sizeCode = 1;
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    size_t from = server.observation().requests().size();
    EXPECT_EQ(s.cmd.VH_SetVideoMode(s.r, 2), 1);
    EXPECT_EQ(requests_since(server, from).size(), 1u);
    // Put back after the KXP5 step, so that the calls below run under the camera's real model
    // again.
    const std::u16string model = s.r.server_model;
    s.r.server_model = u"KXP5 1.00";
    from = server.observation().requests().size();
    // Still returns 1: for this model, leaving out the request counts as success and not as a
    // refusal.
    EXPECT_EQ(s.cmd.VH_SetVideoMode(s.r, 2), 1);
    EXPECT_EQ(requests_since(server, from).size(), 0u) << "KXP5 gets no VideoMode";
    s.r.server_model = model;

    int32_t size = 0;
    ASSERT_EQ(s.cmd.VH_GetImageSize(s.r, size), 1);
    EXPECT_EQ(size, 2);  // 384x288: the middle size of a PAL camera
    EXPECT_EQ(s.r.cameras[0].image_size, 2);
    EXPECT_EQ(s.r.cameras[0].pal, 1);

    uint8_t light = 1;
    ASSERT_EQ(s.cmd.VH_GetSetIrLight(s.r, 1, light, true), 1);
    EXPECT_TRUE(server.camera(1).ir);
    // Cleared so that the 1 read back must come from the camera and not from the earlier write.
    light = 0;
    ASSERT_EQ(s.cmd.VH_GetSetIrLight(s.r, 1, light, false), 1);
    EXPECT_EQ(light, 1);
}

TEST(CameraSettings, ExternalIoCountsStayWithinTheRecord) {
    struct Case {
        const char* body;
        // The counts are of lines, not of distinct keys, and stop at the size of the arrays. In
        // the first case o2 and O2 make two outputs although only one slot is used.
        int32_t inputs, outputs;
        std::array<uint8_t, 2> in;
        std::array<uint8_t, 3> out;
    } cases[] = {
        // A key in either case; a later line for the same output wins.
        {"I1=1\no2=0\nO2=1\n", 1, 2, {1, 0}, {0, 1, 0}},
        // More lines than the record has slots.
        {"i1=1\ni2=1\ni1=0\ni2=1\no1=1\no2=1\no3=1\no1=1\no3=0\n", 2, 3, {0, 1}, {1, 1, 0}},
        // Only exactly "1" is on.
        {"i1=11\no1=1 \n", 1, 1, {0, 0}, {0, 0, 0}},
        // An empty first line ends the reply.
        {"\ni1=1\n", 0, 0, {0, 0}, {0, 0, 0}},
    };
    camsim::CameraServer server(profile_of(camsim::Family::Classic, "KX-R5i"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each fault replaces one reply, so it is set anew for every case on the shared session.
        server.injectFault(body_fault("ExternalIOStatus", c.body));
        int32_t inputs = -1, outputs = -1;
        std::array<uint8_t, 2> in{};
        std::array<uint8_t, 3> out{};
        ASSERT_EQ(s.cmd.VH_GetExternalIOStatus(s.r, inputs, in, outputs, out), 1);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(CameraSettings, OutputIsSetAndReadBack) {
    camsim::ServerProfile p = profile_of(camsim::Family::KxR3, "KX-R3");
    p.inputs = 2;
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server);
    ASSERT_TRUE(s.opened);
    server.setInput(2, true);
    // Inputs and outputs are numbered from 1 but stored from 0, so output 2 appears as the middle
    // entry of {0, 1, 0}, and input 2 as the second of {0, 1}.
    ASSERT_EQ(s.cmd.VH_SetExternalOutputState(s.r, 3, 2, 1), 1);
    EXPECT_TRUE(server.output(2));
    int32_t inputs = 0, outputs = 0;
    std::array<uint8_t, 2> in{};
    std::array<uint8_t, 3> out{};
    ASSERT_EQ(s.cmd.VH_GetExternalIOStatus(s.r, inputs, in, outputs, out), 1);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 3);
    EXPECT_EQ(in, (std::array<uint8_t, 2>{0, 1}));
    EXPECT_EQ(out, (std::array<uint8_t, 3>{0, 1, 0}));
}

// For a Sony session each of these calls returns 0 without sending a request.
TEST(CameraSettings, SonyAndAxisAreNotAsked) {
    camsim::CameraServer server(profile_of(camsim::Family::Sony, "SNC-P5"));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Session s(server, u"SNC-P5");
    ASSERT_TRUE(s.opened);
    const size_t from = server.observation().requests().size();
    int32_t mode = 1, size = 7, n = 0;
    uint8_t state = 0, light = 0;
    std::array<uint8_t, 2> in{};
    std::array<uint8_t, 3> out{};
    EXPECT_EQ(s.cmd.VH_GetSetNightMode(s.r, 1, mode, state, true), 0);
    EXPECT_EQ(s.cmd.VH_GetSetIrLight(s.r, 1, light, true), 0);
    EXPECT_EQ(s.cmd.VH_GetImageSize(s.r, size), 0);
    // The size is reset from 7 to 0 even though the call is refused, so the caller's old value
    // does not survive.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(s.cmd.VH_SetVideoMode(s.r, 2), 0);
    EXPECT_EQ(s.cmd.VH_GetExternalIOStatus(s.r, n, in, n, out), 0);
    EXPECT_EQ(requests_since(server, from).size(), 0u);
}

}  // namespace

#undef P  // the files of a test program may compile as one unit
