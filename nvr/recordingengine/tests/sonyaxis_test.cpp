// Sony and Axis drivers without a camera: the request text of every slot with
// a builder and what each parse function makes of a reply, through the
// engine's request tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_axis.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_sony.h"
#include "temp_root.h"

namespace {

// Exercises single rows of the engine's request tables without a network. build() runs a slot's
// builder and returns the text it would send; parse() lays a reply in the receive buffer as if it
// had just arrived and runs the slot's parser. Both work on the same hand-wired server, link and
// socket, and the tests then look at the fields these calls changed. State carries over from one
// call to the next, so loops reset what they are about to check.
class DriverTest : public TempRootTest {
  protected:
    void SetUp() override {
        // The base comes first because the log below is opened in the temporary folder it
        // provides.
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
        // This address and port reappear in the log line that the video-mode test looks for.
        server_.host = "127.0.0.5";
        server_.port = 8080;
        // The pointers are set by hand because no link is attached here; builders and parsers get
        // just the socket and reach the rest through it.
        link_.server = &server_;
        s_.server = &server_;
        s_.link = &link_;
        s_.kind = RE_SOCK_COMMAND;
        ASSERT_TRUE(s_.sendBuffer.reserve(1024));
        ASSERT_TRUE(s_.recvBuffer.reserve(1024));
    }
    void TearDown() override {
        // Closes the log before the base tears down the folder that holds it.
        log_shutdown();
        TempRootTest::TearDown();
    }
    // The text the slot's builder appends; "-" when it sends nothing.
    std::string build(uint32_t type, int slot) {
        server_.type = type;
        s_.request = slot;
        // Builders append, so text from the previous call would otherwise stand in front.
        s_.sendBuffer.clear();
        const CameraRequestSlot& row = re_ReqTableFor(type)[slot];
        // A slot without a builder gets its own text, so it cannot pass for a builder that decided
        // to send nothing.
        if (row.build == nullptr) return "(no builder)";
        int32_t auth = 0;
        const int32_t n = row.build(&s_, &auth);
        if (n <= 0) return "-";
        // Every request that is sent must also ask for the login; this is checked here for all
        // callers at once.
        EXPECT_EQ(auth, 1);
        return std::string(s_.sendBuffer.data.get(), s_.sendBuffer.length);
    }
    // Runs the slot's parse function on a complete reply body.
    int32_t parse(uint32_t type, int slot, const std::string& body) {
        server_.type = type;
        s_.request = slot;
        const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
        ReGrowBuffer& b = s_.recvBuffer;
        // reserve may move the buffer, so b.data is read only after it.
        EXPECT_TRUE(b.reserve(static_cast<uint32_t>(head.size() + body.size())));
        std::memcpy(b.data.get(), head.data(), head.size());
        std::memcpy(b.data.get() + head.size(), body.data(), body.size());
        b.length = static_cast<uint32_t>(head.size() + body.size());
        b.terminate();
        // The parser finds the reply through these two numbers: the header above is 19 bytes, so
        // the body starts at offset 19 and runs for contentLength bytes.
        s_.bodyStart = static_cast<int32_t>(head.size());
        s_.contentLength = static_cast<int32_t>(body.size());
        return re_ReqTableFor(type)[slot].parse(&s_);
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }

  public:  // the case tables set these up through a reference
    CamsvrEntry server_;
    CameraEntry camera_;
    ReCamLink link_;
    CamSocket s_;
};

// A table of slots with the link state each needs and the exact text expected. A row without a
// set-up function runs on the cleared state that the loop prepares.
TEST_F(DriverTest, RequestTextPerSlot) {
    struct Case {
        const char* what;
        uint32_t type;
        int slot;
        std::function<void(DriverTest&)> setup;
        const char* text;  // "-": nothing is sent
    };
    // streamRate is in thousandths of a frame per second and Sony wants the interval in
    // milliseconds: 1000000 / 10000 = 100, and 1000000 / 7500 = 133.3, cut to 133.
    auto rate = [](uint32_t r) {
        return [r](DriverTest& t) {
            t.link_.cams[0].streamRate = r;
            t.s_.camera = &t.camera_;
        };
    };
    // One bit per camera slot: 0x4 is slot 2, sent as camera=3, and 0x2 is slot 1, sent as I1
    // because parameter names count from 0.
    auto mask = [](uint32_t m) { return [m](DriverTest& t) { t.s_.cameraMask = m; }; };
    // `wanted` selects the axes: 0xE sends all three and 0x4 tilt alone, with the other fields
    // left empty between the commas. Values go out as four hex digits in two's complement, so -200
    // becomes FF38 and 100 becomes 0064.
    auto ptz = [](uint32_t wanted, int pan, int tilt, int zoom) {
        return [=](DriverTest& t) {
            t.s_.cameraMask = 1;
            ReLinkCamera& c = t.link_.cams[0];
            c.wanted = wanted;
            c.wantedPan = pan, c.wantedTilt = tilt, c.wantedZoom = zoom;
        };
    };
    auto inputs = [](bool a, bool b) {
        return [=](DriverTest& t) {
            t.server_.sensors[0].present = a;
            t.server_.sensors[1].present = b;
        };
    };
    const Case cases[] = {
        {"sony stream 10 fps", 9, 2, rate(10000), "mjpeg?interval=100"},
        {"sony stream 7.5 fps", 7, 2, rate(7500), "mjpeg?interval=133"},
        {"sony settings", 9, 5, {}, "inquiry.cgi?inq=camera"},
        {"sony server information", 9, 13, {}, "inquiry.cgi?inq=camera"},
        {"sony camera information", 9, 14, {}, "inquiry.cgi?inq=camera"},
        {"sony codec", 9, 27, {}, "inquiry.cgi?inq=camera"},
        {"sony presets snc-p5", 9, 11, {}, "inquiry.cgi?inq=presetposition"},
        {"sony presets snc-df40n", 7, 11, {}, "-"},
        {"sony system", 10, 12, {}, "inquiry.cgi?inq=system"},
        {"sony alarm", 9, 17, {}, "alarmdata.cgi?interval=90"},
        {"sony ptz all", 9, 22, ptz(0xE, -200, 100, 0x1000), "ptzf.cgi?AbsolutePTZF=FF38,0064,1000"},
        {"sony ptz tilt only", 9, 22, ptz(0x4, -200, 100, 0x1000), "ptzf.cgi?AbsolutePTZF=,0064,"},
        {"sony ptz on a fixed camera", 8, 22, ptz(0xE, 1, 2, 3), "-"},
        {"axis stream camera 2", 13, 2,
         [](DriverTest& t) {
             // The rate is stored by slot and the slot comes from the camera, so slot 1 reads
             // cams[1] and is sent as camera=2.
             t.link_.cams[1].streamRate = 10000;
             t.camera_.slot = 1;
             t.s_.camera = &t.camera_;
         },
         "mjpg/video.cgi?camera=2&fps=10"},
        {"axis stream below 1 fps", 13, 2,
         [](DriverTest& t) {
             // 500 is half a frame per second; the request carries whole frames, and the smallest
             // it sends is 1.
             t.link_.cams[0].streamRate = 500;
             t.s_.camera = &t.camera_;
         },
         "mjpg/video.cgi?camera=1&fps=1"},
        {"axis brand", 14, 12, {}, "admin/param.cgi?action=list&group=root.Brand.ProdShortName"},
        {"axis image size", 13, 14, mask(0x4), "view/imagesize.cgi?camera=3"},
        {"axis input count", 13, 16, {}, "admin/param.cgi?action=list&group=Input.NbrOfInputs"},
        {"axis monitor two inputs", 13, 17, inputs(true, true), "io/input.cgi?monitor=1,2"},
        {"axis monitor second input", 13, 17, inputs(false, true), "io/input.cgi?monitor=2"},
        {"axis monitor without inputs", 13, 17, inputs(false, false), "-"},
        {"axis compression camera slot 1", 13, 32, mask(0x2),
         "admin/param.cgi?action=list&group=root.Image.I1.Appearance.Compression"},
        {"axis check", 13, 33, inputs(true, true), "io/input.cgi?check=1,2"},
        {"axis check without inputs", 13, 33, inputs(false, false), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builders change the link as well as read it (the PTZ row sets a progress bit), so each
        // row starts from a fresh one.
        link_ = ReCamLink{};
        link_.server = &server_;
        // The sensors belong to the server record, which the new link does not reset.
        for (auto& sen : server_.sensors) sen.present = false;
        s_.cameraMask = 0;
        s_.camera = nullptr;
        camera_.slot = 0;
        if (c.setup) c.setup(*this);
        EXPECT_EQ(build(c.type, c.slot), c.text);
    }
}

// The wanted position becomes the current one when the request is built, not when the camera
// replies. RE_PG_OPERATING is set at the same moment and cleared by the parser, even for an empty
// reply.
TEST_F(DriverTest, SonyPtzTakesTheWantedValuesAndMarksTheOperation) {
    s_.cameraMask = 1;
    ReLinkCamera& c = link_.cams[0];
    c.wanted = 0xE;
    c.wantedPan = 300, c.wantedTilt = -400, c.wantedZoom = 2000;
    ASSERT_NE(build(9, 22), "-");
    EXPECT_TRUE(link_.progress & RE_PG_OPERATING);
    EXPECT_EQ(c.pan, 300);
    EXPECT_EQ(c.tilt, -400);
    EXPECT_EQ(c.zoom, 2000);
    parse(9, 22, "");
    EXPECT_FALSE(link_.progress & RE_PG_OPERATING);
}

TEST_F(DriverTest, AxisMonitorStartAsksForAnInputCheck) {
    server_.sensors[0].present = true;
    // Set beforehand so that the builder has something to clear. The parser of the check reply
    // sets it again, which closes the circle between monitor and check.
    link_.progress |= RE_PG_AXIS_INPUTS;
    ASSERT_EQ(build(13, 17), "io/input.cgi?monitor=1");
    EXPECT_FALSE(link_.progress & RE_PG_AXIS_INPUTS);
}

// Three slots send the same camera inquiry, but each parser takes something different from the
// reply: settings, image size, or the PTZ limits of the model.
TEST_F(DriverTest, SonySettingsServerInformationAndLimits) {
    // Flags and name are filled with values the parser must remove; on a blank link the checks
    // below would prove nothing.
    link_.config = RE_CF_MULTI_CAMERA | RE_CF_SIZE_LIST | RE_CF_NULL_HOST;
    link_.name = "old";
    parse(9, 5, "ImageSize=640&JpQuality=3&ImageCodec=jpeg\r\n");
    EXPECT_EQ(link_.cams[0].quality, 50);
    EXPECT_EQ(link_.cams[0].sizeCode, 1);
    EXPECT_EQ(link_.enabledCount, 1);
    EXPECT_FALSE(link_.config & RE_CF_MULTI_CAMERA);
    EXPECT_TRUE(link_.name.empty());
    EXPECT_TRUE(link_.progress & RE_PG_SETTINGS);
    parse(9, 5, "ImageSize=640\r\n");
    // A missing quality gives -10 instead of keeping the 50 from the reply before.
    EXPECT_EQ(link_.cams[0].quality, -10);  // no JpQuality

    struct Size {
        const char* body;
        uint32_t w, h;
    };
    // The height is three quarters of the width: 640 gives 480. The last row gives 2147483647 * 3
    // / 4 = 1610612735, whose product does not fit in 32 bits, so it shows that the calculation
    // does not wrap. No size gives 0 by 0.
    for (const Size& z : {Size{"ImageSize=640&JpQuality=3", 640, 480}, Size{"ImageSize=320", 320, 240},
                          Size{"JpQuality=3", 0, 0}, Size{"ImageSize=2147483647", 2147483647, 1610612735}}) {
        SCOPED_TRACE(z.body);
        link_.config = RE_CF_SIZE_LIST | RE_CF_NULL_HOST;
        link_.progress = 0;
        parse(9, 13, z.body);
        EXPECT_EQ(link_.sizes[0].w, z.w);
        EXPECT_EQ(link_.sizes[0].h, z.h);
        EXPECT_EQ(link_.config & (RE_CF_SIZE_LIST | RE_CF_NULL_HOST), 0u);
        EXPECT_TRUE(link_.progress & RE_PG_SERVERINFO);
    }

    // Selects cams[0] as the camera whose information is parsed.
    s_.cameraMask = 1;
    parse(9, 14, "ImageSize=640");
    const RePtzLimits& p5 = link_.cams[0].limits;
    EXPECT_EQ(p5.left, -6000);
    EXPECT_EQ(p5.right, 6000);
    EXPECT_EQ(p5.down, -6500);
    EXPECT_EQ(p5.up, 1000);
    EXPECT_EQ(p5.tele, 2000);
    EXPECT_EQ(p5.wide, 5580);
    EXPECT_TRUE(link_.cams[0].flags & RE_CAMF_INFO);
    // The limits depend on the camera type and not on the body, which is empty here. Type 7 has no
    // pan or tilt, so the values of the SNC-P5 must be replaced by zeros.
    parse(7, 14, "");
    const RePtzLimits& fixed = link_.cams[0].limits;
    EXPECT_EQ(fixed.left, 0);
    EXPECT_EQ(fixed.up, 0);
    EXPECT_EQ(fixed.tele, 2690);
    EXPECT_EQ(fixed.wide, 6660);
}

TEST_F(DriverTest, SonyModelNamesAndInputNames) {
    struct Case {
        const char* model;
        uint32_t from, type;
    };
    // Each known model starts from a different type than it should end with, so an unchanged type
    // fails. The unknown XYZ-1 keeps the type it had.
    const Case cases[] = {{"SNC-P5", 7, 9},    {"SNC-DF40N", 9, 7}, {"SNC-DF40P", 9, 10},
                          {"SNC-DF70N", 9, 8}, {"SNC-RZ30", 7, 9},  {"XYZ-1", 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        server_.type = c.from;
        link_.progress = 0;
        parse(c.from, 12, std::string("ModelName=") + c.model + "&SoftVersion=1.0\r\n");
        EXPECT_EQ(server_.type, c.type);
        EXPECT_TRUE(link_.progress & RE_PG_SYSINFO);
        // The name is stored as the camera sent it, also when the type is not known.
        EXPECT_EQ(link_.cams[0].cameraType, c.model);
    }
    EXPECT_EQ(server_.sensors[0].name_en, u"Sensor 1");
    EXPECT_EQ(server_.sensors[2].name_en, u"Sensor 3");
    EXPECT_EQ(server_.sensors[1].name_ja, u"Sensor 2");
}

// Loads a small language file and checks that input names follow its formats, with a plain digit
// in the first language and a full-width one in the second.
TEST_F(DriverTest, SecondLanguageNamesTakeFullWidthDigits) {
    std::filesystem::create_directories(root_ / "lang");
    std::ofstream(root_ / "lang" / "reres411.txt")
        << "2000=Input %d\n2001=\xE3\x82\xBB\xE3\x83\xB3\xE3\x82\xB5%d\n";
    ASSERT_EQ(re_LoadLanguageModule(root_ / "lang", 0x411), 0);
    re_DriverInputNames(&server_);
    // Unloaded before the checks, so a failure cannot leave the module to later tests; the names
    // are already stored in the sensors.
    re_UnloadLanguageModule();
    EXPECT_EQ(server_.sensors[0].name_en, u"Input 1");
    EXPECT_EQ(server_.sensors[2].name_ja, u"\u30BB\u30F3\u30B5\uFF13");
}

TEST_F(DriverTest, SonyPresetsFromTheInquiry) {
    // 0xFF38 is -200; empty values and values starting with "," define nothing.
    parse(9, 11,
          "PrePos1=1,0000,0000,1000&PrePos2=2,FF38,0064,2000&PrePos3=&PrePos4=,0000,0000,0000"
          "&PrePos5=5,0010&PrePos6=&PrePos7=&PrePos8=8,,,0001\r\n");
    const RePreset* p = link_.presets;
    // The flags add up from the cases below: pan only is 0x9 and zoom only 0x21, so 0x1 marks a
    // defined preset, 0x8 pan and 0x20 zoom, which leaves 0x10 for tilt.
    EXPECT_EQ(p[0].flags, 0x39u);
    EXPECT_EQ(p[0].zoom, 0x1000);
    EXPECT_EQ(p[1].pan, -200);
    EXPECT_EQ(p[1].tilt, 100);
    EXPECT_EQ(p[2].flags, 0u);
    EXPECT_EQ(p[3].flags, 0u);
    EXPECT_EQ(p[4].flags, 0x9u);  // pan only
    // The fields are hexadecimal: 0010 is 16.
    EXPECT_EQ(p[4].pan, 16);
    EXPECT_EQ(p[7].flags, 0x21u);  // zoom only
    EXPECT_TRUE(link_.progress & RE_PG_PRESETS);
    // A camera without presets sends nothing; its parse still ends the step.
    link_.progress = 0;
    parse(7, 11, "");
    // This entry held 0x39 from the first reply, so the parser also wipes presets left by an
    // earlier camera type.
    EXPECT_EQ(link_.presets[0].flags, 0u);
    EXPECT_TRUE(link_.progress & RE_PG_PRESETS);
}

// Feeds the three reply formats for inputs through the same checks: Sony name-value pairs, Axis
// monitor lines and Axis check lines.
TEST_F(DriverTest, SensorInputsWithInversion) {
    // Inversion bits start at 0x8 for input 1, so 0x10 belongs to input 2.
    server_.flags = 0x10;  // input 2 inverted
    parse(9, 17, "Sensor1=1&Sensor2=1&Sensor3=\r\n");
    EXPECT_TRUE(server_.sensors[0].present);
    EXPECT_TRUE(server_.sensors[0].state);
    EXPECT_TRUE(server_.sensors[1].present);
    // The camera reports 1, but the input is inverted, so it counts as off.
    EXPECT_FALSE(server_.sensors[1].state);
    EXPECT_FALSE(server_.sensors[2].present);  // empty value
    // One character per input after inversion: on, off, and "-" for an input that is not there.
    EXPECT_EQ(link_.inputs, "10-");
    EXPECT_TRUE(link_.progress & RE_PG_IOSTATUS);

    // Axis monitor: "IO0:/" is input 1 going active, a backslash inactive.
    link_ = ReCamLink{};
    link_.server = &server_;
    server_.flags = 0x8;  // input 1 inverted
    // Monitor lines count inputs from 0, check lines from 1. Active on inverted input 1 gives off.
    parse(13, 17, "IO0:/\r\n");
    EXPECT_FALSE(server_.sensors[0].state);
    parse(13, 17, "IO1:\\\r\n");
    EXPECT_TRUE(server_.sensors[1].present);
    EXPECT_FALSE(server_.sensors[1].state);
    parse(13, 17, "IO0:\\\r\n");
    EXPECT_TRUE(server_.sensors[0].state);
    // Each line changed one input, yet the text covers both: the parser keeps the state of inputs
    // a line does not mention. Input 1 is on because its inactive signal is inverted.
    EXPECT_EQ(link_.inputs, "10-");
    // Axis check: "inputN=" lines.
    server_.flags = 0;
    link_.progress = 0;
    parse(13, 33, "input1=0\r\ninput2=1\r\n");
    EXPECT_FALSE(server_.sensors[0].state);
    EXPECT_TRUE(server_.sensors[1].state);
    EXPECT_TRUE(link_.progress & RE_PG_AXIS_INPUTS);
}

// The codec parser raises the error for exactly "mpeg4" and takes it back for other values, so a
// camera switched back to JPEG recovers at the next check.
TEST_F(DriverTest, SonyMpeg4CodecIsAVideoModeError) {
    parse(9, 27, "ImageSize=640&JpQuality=3&ImageCodec=mpeg4&FrameRate=30\r\n");
    EXPECT_EQ(server_.last_error.load(), 40102u);
    EXPECT_TRUE(s_.errorBits.load() & (1u << RE_ERR_STREAM));
    EXPECT_TRUE(link_.progress & RE_PG_SONY_CODEC);
    // The line names the image socket although the reply came in on the command socket, since it
    // is the image stream that cannot be used.
    EXPECT_NE(log_text().find(
                  "ERROR(camera): socket type=(Image), cameraserver=(127.0.0.5:8080) video mode error\n"),
              std::string::npos)
        << log_text();
    // Another codec clears both; "mpeg4" must be the whole value.
    parse(9, 27, "ImageCodec=mpeg4x\r\n");
    EXPECT_EQ(server_.last_error.load(), 0u);
    EXPECT_FALSE(s_.errorBits.load() & (1u << RE_ERR_STREAM));
}

TEST_F(DriverTest, AxisBrandImageSizeInputsAndCompression) {
    struct Brand {
        const char* body;
        uint32_t type;
    };
    // The name is matched without regard to case, with or without "root.", and with text after it.
    // 241QA gives 14; a plain 241Q and even an error reply give 13.
    for (const Brand& b : {Brand{"root.Brand.ProdShortName=AXIS 241QA\r\n", 14},
                           Brand{"Brand.ProdShortName=axis 241qa blade\r\n", 14},
                           Brand{"Brand.ProdShortName=AXIS 241Q\r\n", 13}, Brand{"# Error\r\n", 13}}) {
        SCOPED_TRACE(b.body);
        // Starts from type 14 each time, so a result of 13 is a change made by the parser.
        parse(14, 12, b.body);
        EXPECT_EQ(server_.type, b.type);
        EXPECT_TRUE(link_.progress & RE_PG_SYSINFO);
    }

    s_.cameraMask = 0x2;
    link_.config = RE_CF_NULL_HOST;
    // A leftover value that the parser must reset to 0.
    link_.cams[1].limits.wide = 9;
    parse(13, 14, "image width = 704\r\nimage height = 576\r\n");
    const ReLinkCamera& c = link_.cams[1];
    EXPECT_EQ(c.width, 704);
    EXPECT_EQ(c.height, 576);
    EXPECT_EQ(c.cameraType, "(none)");
    EXPECT_EQ(c.limits.wide, 0);
    EXPECT_TRUE(c.flags & RE_CAMF_INFO);
    EXPECT_FALSE(link_.config & RE_CF_NULL_HOST);

    struct Count {
        const char* body;
        bool first, second;
    };
    // The driver handles two inputs at most: a count of 4 marks the first two, 1 marks the first,
    // and an error reply marks none. The step is finished in each case, so a camera that refuses
    // the parameter does not hold up the sequence.
    for (const Count& n :
         {Count{"Input.NbrOfInputs=4\r\n", true, true}, Count{"root.Input.NbrOfInputs=1\r\n", true, false},
          Count{"# Error: Error -1 getting param\r\n", false, false}}) {
        SCOPED_TRACE(n.body);
        server_.sensors[2].present = true;
        link_.progress = 0;
        parse(13, 16, n.body);
        EXPECT_EQ(server_.sensors[0].present, n.first);
        EXPECT_EQ(server_.sensors[1].present, n.second);
        EXPECT_FALSE(server_.sensors[2].present);  // never a third input
        EXPECT_TRUE(link_.progress & RE_PG_IOCONFIG);
    }

    struct Compression {
        const char* body;
        int32_t quality;
    };
    // Higher compression means lower quality: 30 gives 89, 70 gives 49, and 10 reaches the top
    // value of 100. The I0 row belongs to another slot and must not be read as 30, which would
    // give 89.
    for (const Compression& q :
         {Compression{"root.Image.I1.Appearance.Compression=30\r\n", 89},
          Compression{"Image.I1.Appearance.Compression=10\r\n", 100},
          Compression{"Image.I0.Appearance.Compression=30\r\n", 100},  // another camera
          Compression{"root.Image.I1.Appearance.Compression=70\r\n", 49}}) {
        SCOPED_TRACE(q.body);
        link_.cams[1].flags = 0;
        parse(13, 32, q.body);
        EXPECT_EQ(link_.cams[1].quality, q.quality);
        // Set even when the reply held nothing for this camera, so the request counts as answered.
        EXPECT_TRUE(link_.cams[1].flags & RE_CAMF_VIDEO_INFO);
    }
}

// Covers slots that exist only to move the sequence on: they have no builder, and their parsers
// set or clear progress bits without looking at a body.
TEST_F(DriverTest, ParseOnlySlots) {
    // Sony and Axis answer these without a request.
    for (uint32_t type : {NVR_CAMSVR_TYPE_SNC_P5, NVR_CAMSVR_TYPE_AXIS_241Q}) {
        SCOPED_TRACE(type);
        for (int slot : {1, 8, 10, 13, 15, 16, 19}) {
            const CameraRequestSlot& row = re_ReqTableFor(type)[slot];
            // Slots 13 and 16 are each free of a request in one family only, so the other family
            // is skipped.
            if (slot == 13 && type == NVR_CAMSVR_TYPE_SNC_P5) continue;     // a Sony inquiry
            if (slot == 16 && type == NVR_CAMSVR_TYPE_AXIS_241Q) continue;  // an Axis parameter list
            EXPECT_EQ(row.build, nullptr) << slot;
        }
        link_ = ReCamLink{};
        link_.server = &server_;
        s_.cameraMask = 1;
        // Slot 20 runs last and clears the 0x800 that an earlier slot set. The mask below includes
        // that bit, so 0x1591 instead of 0x1D91 shows that it was taken back.
        for (int slot : {1, 8, 10, 15, 19, 20}) parse(type, slot, "");
        // 0x1, 0x10, 0x80, 0x100, 0x400, 0x1000; slot 20 took 0x800 back.
        EXPECT_EQ(link_.progress & 0x1D91u, 0x1591u);
        EXPECT_EQ(link_.selected, 0);
        parse(type, 21, "");
        EXPECT_EQ(link_.progress & RE_PG_CONTROL, 0u);
        // Sony: the camera of the request; Axis: every camera that exists.
        CamSocket image;
        // A camera exists for the parser when its image socket is set; an otherwise empty socket
        // is enough.
        link_.cams[0].image = &image;
        parse(type, 28, "");
        EXPECT_TRUE(link_.cams[0].flags & RE_CAMF_EXPOSURE);
        // The socket is local to this pass of the loop, so the link must not keep its address.
        link_.cams[0].image = nullptr;
    }
    // Axis: default settings enable every camera that exists and address them by number.
    link_ = ReCamLink{};
    link_.server = &server_;
    CamSocket image;
    // Slots 0 and 2 with a gap between them, so an enabled count of 2 shows that existing cameras
    // are counted and not the highest slot.
    link_.cams[0].image = &image;
    link_.cams[2].image = &image;
    image.request = 2;  // streaming already: not asked again
    parse(13, 5, "");
    EXPECT_TRUE(link_.config & RE_CF_MULTI_CAMERA);
    EXPECT_EQ(link_.enabledCount, 2);
    EXPECT_TRUE(link_.progress & RE_PG_SETTINGS);
    link_.cams[0].image = link_.cams[2].image = nullptr;
}

}  // namespace
