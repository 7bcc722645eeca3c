// The KX-R6 session protocol, Sony SNC and Axis servers and the maker's
// audio interface, each as its client reads it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::RawClient;
using test::records_of;

// Returns the rest of the line after the first occurrence of the key, or an empty string when the
// key is absent. If no newline follows, find yields npos and substr clamps the oversized count, so
// the value runs to the end of the text.
std::string value_after(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    return text.substr(p, text.find('\n', p) - p);
}

// googletest builds a fresh fixture for each test, so session ids, the control right and camera
// settings do not leak from one test into the next.
class KxR6 : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerProfile p = test::profile_of(Family::KxR6, "127.0.0.3");
        p.mpeg4 = true;
        server = test::start_server(p);
    }
    // Opens a new session and returns its id. A reply without "connection_id=" gives an empty
    // string, which shows up later as a failing request that uses the id.
    std::string open() {
        return value_after(get(*server, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host&priority=3").body,
                           "connection_id=");
    }
    std::unique_ptr<CameraServer> server;
};

TEST_F(KxR6, InfoStreamCarriesStateThenChanges) {
    std::string a = open(), b = open();
    RawClient stream(*server);
    stream.send(
        test::engine_request("/-qvhttp-01-/info.cgi?s=" + a + "&type=stream&timeout=90", "127.0.0.3"));
    // This wait ends on the key "v.list==", whose value may not have arrived yet. The read up to
    // the newline below completes that line before the mp4 entry is looked for.
    std::string first = stream.readUntil("v.list==", 5000);
    EXPECT_NE(first.find("Content-Type: multipart/x-mixed-replace;boundary=MoonfieldInfo"),
              std::string::npos);
    EXPECT_NE(first.find("--MoonfieldInfo\r\nContent-Type: text/plain\r\nContent-Length: "),
              std::string::npos);
    // The opening part reports state as "key==value"; later changes on the same stream come as
    // "key:=value". The two operators let the test tell the initial dump from a real change.
    EXPECT_NE(first.find("c==1\n"), std::string::npos);
    EXPECT_NE(first.find("c.1.pan==0\n"), std::string::npos);
    std::string vlist = first;
    vlist += stream.readUntil("\n", 2000);
    EXPECT_NE(vlist.find("mp4:320x240:4:10000"), std::string::npos);

    // B holds the right; A waits, then gets it when B yields.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/claim.cgi?s=" + b).body, "s.control==enabled\n");
    // B claimed first, so A is queued instead of refused. The 10000 in this body is repeated in
    // the event on A's stream just below.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/claim.cgi?s=" + a).body,
              "s.control==waiting\nwait_time=10000\n");
    EXPECT_NE(stream.readUntil("s.control:=waiting:10000", 5000).find("s.control:=waiting:10000"),
              std::string::npos);
    // "pan" and "focus" carry no camera prefix and take their camera from c=1, while "c.1.wb"
    // names its own. The body also returns tilt and zoom, which were not sent, and leaves out
    // focus, so the focus change is looked for on the stream.
    auto op = get(*server, "/-qvhttp-01-/control.cgi?s=" + b + "&c=1&pan=250&focus=infinity&c.1.wb=lock");
    EXPECT_EQ(op.header("Moonfield-Status"), "0");
    EXPECT_EQ(op.body, "c.1.wb==lock\nc.1.pan==250\nc.1.tilt==0\nc.1.zoom==0\n");
    // The white balance change serves as the end mark: pan and focus must be in the text gathered
    // by the time it appears. Changing the order in which the server publishes these keys can
    // break the two expectations below.
    std::string change = stream.readUntil("c.1.wb:=lock", 5000);
    EXPECT_NE(change.find("c.1.pan:=250\n"), std::string::npos);
    EXPECT_NE(change.find("c.1.focus:=infinity\n"), std::string::npos);
    // A is still waiting, so its write is refused. The refusal is read from the Moonfield-Status
    // header, the same header that holds "0" for an accepted write.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/control.cgi?s=" + a + "&pan=1").header("Moonfield-Status"), "301 No Camera Control Right");
    get(*server, "/-qvhttp-01-/yield.cgi?s=" + b);
    // A sends no second claim. B's yield alone hands the right to the waiting session, and A
    // learns of it through its stream.
    EXPECT_NE(stream.readUntil("s.control:=enabled", 5000).find("s.control:=enabled"), std::string::npos);
    EXPECT_EQ(server->controlHolder(), a);
    // Closing the session ends its stream.
    get(*server, "/-qvhttp-01-/CloseCameraServer?connection_id=" + a);
    EXPECT_NE(stream.readUntil("--MoonfieldInfo--", 5000).find("--MoonfieldInfo--"), std::string::npos);
}

TEST_F(KxR6, VideoRequestsAndSettings) {
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetVideoInfo").body,
              "image_width=640\nimage_height=480\nimage_quality=3\n");
    // With frames=1 the reply is a single image/jpeg body, so it can be read with a plain get. FF
    // D8 is the start-of-image marker that opens a JPEG.
    auto still = get(*server, "/-qvhttp-01-/video.cgi?v=jpg:320x240::10000&type=live&frames=1");
    EXPECT_EQ(still.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(still.body.substr(0, 2), "\xFF\xD8");
    // A session id that was never issued gets the text error page. The request below leaves the id
    // out and fails on its image size instead.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/video.cgi?s=0000&v=jpg:::10000&type=live").body,
              "--- Pelorin Moonfield Http Server Error ---\nUnknown Connection ID\n");
    EXPECT_NE(get(*server, "/-qvhttp-01-/video.cgi?v=jpg:111x1::10000&type=live").body.find("Server Error"),
              std::string::npos);
    // Each item asked for in el comes back as Val, the item name, a dash and an index, in the
    // order requested. Names outside ASCII are percent-encoded UTF-8, and plain ones such as
    // Output1 stay as they are.
    EXPECT_EQ(
        get(*server, "/admin/-set-?lg=english&em=1&el=fa07,fa08,oi11,oi12,de05").body,
        "Status=0\nValfa07-0=%E5%85%A5%E5%8A%9B1\nValfa07-1=%E5%85%A5%E5%8A%9B2\nValfa07-2=%E5%85%A5%E5%8A%9B3\n"
        "Valfa08-0=Output1\nValfa08-1=Output2\nValfa08-2=Output3\n"
        "Valoi11-0=Area1\nValoi12-0=%E9%A0%98%E5%9F%9F1\nValde05-0=0\n");
    // A write is echoed in the same Val form as a read. The camera state below shows that this
    // item drives the night flag of camera 1.
    EXPECT_EQ(get(*server, "/admin/-set-?lg=english&pt=4&em=1&db36-0=1").body, "Status=0\nValdb36-0=1\n");
    EXPECT_TRUE(server->camera(1).night);
}

TEST_F(KxR6, SnapshotFollowsExposureShadeAndPhotometryWrites) {
    const std::string s = open();
    // Control writes need the right, so the claim comes first. ASSERT ends the test here if it
    // fails, rather than letting every later expectation fail for the same cause.
    ASSERT_EQ(get(*server, "/-qvhttp-01-/claim.cgi?s=" + s).body, "s.control==enabled\n");
    auto r = get(*server, "/-qvhttp-01-/control.cgi?s=" + s +
                              "&c.1.exp=manual&c.1.me.iris=5&c.1.me.shutter=7&c.1.me.gain=3"
                              "&c.1.ae.photometry=spot&c.1.shade=on&c.1.shade.param=4");
    EXPECT_EQ(r.header("Moonfield-Status"), "0");
    // One copy is taken after the write, so all the expectations below look at the same moment.
    // Iris, shutter and gain are kept as the text that was sent, while the shade level is a
    // number.
    const CameraProfile c = server->camera(1);
    EXPECT_EQ(c.exposureMode, "manual");
    EXPECT_EQ(c.iris, "5");
    EXPECT_EQ(c.shutter, "7");
    EXPECT_EQ(c.gain, "3");
    EXPECT_EQ(c.photometry, "spot");
    EXPECT_TRUE(c.shade);
    EXPECT_EQ(c.shadeLevel, 4);
}

// Does not use the KxR6 fixture, because these settings must be in the profile before the server
// starts and the fixture starts its server in SetUp.
TEST(KxR6Knobs, StickyWhiteBalanceAndRefusedItems) {
    ServerProfile p = test::profile_of(Family::KxR6, "127.0.0.3");
    p.wbStickyWrites = 2;
    p.wbGainStickyWrites = 1;
    // The entry is the item name without its camera prefix; it matches the write to "c.1.exp" at
    // the end of the test.
    p.refusedItems = {"exp"};
    auto server = test::start_server(p);
    const std::string s = value_after(
        get(*server, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host&priority=3").body, "connection_id=");
    get(*server, "/-qvhttp-01-/claim.cgi?s=" + s);
    const std::string base = "/-qvhttp-01-/control.cgi?s=" + s + "&";
    // The first two mode writes are answered with the camera's unchanged mode; the third takes.
    for (int i = 0; i < 2; ++i) {
        auto r = get(*server, base + "c.1.wb=lock");
        EXPECT_EQ(r.header("Moonfield-Status"), "0");
        EXPECT_EQ(r.body, "c.1.wb==auto\n");
        EXPECT_EQ(server->camera(1).whiteBalance, "auto");
    }
    EXPECT_EQ(get(*server, base + "c.1.wb=lock").body, "c.1.wb==lock\n");
    EXPECT_EQ(server->camera(1).whiteBalance, "lock");
    // Gain writes have their own counter: three mode writes have gone by, yet the first gain write
    // is still answered with the old 128-128. The second one takes, with red before blue in the
    // value.
    EXPECT_EQ(get(*server, base + "c.1.wb.value=200-100").body, "c.1.wb.value==128-128\n");
    get(*server, base + "c.1.wb.value=200-100");
    EXPECT_EQ(server->camera(1).redGain, 200);
    EXPECT_EQ(server->camera(1).blueGain, 100);
    // A refused item answers the error page and changes nothing.
    auto refused = get(*server, base + "c.1.exp=manual");
    // rfind with position 0 can match only at the start, so this tests that the body begins with
    // the error title.
    EXPECT_EQ(refused.body.rfind("--- Pelorin Moonfield Http Server Error ---", 0), 0u);
    EXPECT_EQ(server->camera(1).exposureMode, "auto");
}

TEST(WebRoot, StartPagesByFamily) {
    // One request and the status expected from a server of that family. Paths differ by family:
    // Sony pages sit under a language directory, and an unknown one such as xx gives 404.
    struct Case {
        Family family;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {Family::KxR6, "/", 200},           {Family::Classic, "/", 200},
        {Family::Axis, "/", 200},           {Family::Sony, "/ja/index.html", 200},
        {Family::Sony, "/zh/index.html", 200}, {Family::Sony, "/xx/index.html", 404},
        {Family::KxR6, "/index.html", 404},
    };
    for (const Case& c : cases) {
        // The server lives for one pass of the loop, so it is gone before the next case starts one
        // on the same address.
        auto server = test::start_server(test::profile_of(c.family, "127.0.0.6"));
        auto r = get(*server, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.status == 200) EXPECT_EQ(r.header("Content-Type"), "text/html") << c.path;
    }
}

TEST(Sony, InquiriesPresetsAndPosition) {
    ServerProfile p = test::profile_of(Family::Sony, "127.0.0.4");
    // Each preset is name, pan, tilt, zoom. The wire form is four hex digits in 16-bit two's
    // complement: pan -200 is 65536 - 200 = 65336 = FF38, tilt 100 is 0064, and tilt -16 is FFF0.
    // The space in the name becomes %20.
    p.presets = {{"Front door", -200, 100, 0x2000}, {"Gate", 16, -16, 0x1000}};
    auto server = test::start_server(p);
    EXPECT_EQ(get(*server, "/command/inquiry.cgi?inq=system").body,
              "ModelName=SNC-P5&Version=1.20&Serial=00000001\n");
    auto cam = get(*server, "/command/inquiry.cgi?inq=camera").body;
    EXPECT_NE(cam.find("ImageSize=640&JpQuality=4&ImageCodec=jpeg"), std::string::npos);
    server->setCodec(1, "mpeg4");
    EXPECT_NE(get(*server, "/command/inquiry.cgi?inq=camera").body.find("ImageCodec=mpeg4"),
              std::string::npos);
    // The profile's presets, then an undefined slot in each form.
    EXPECT_EQ(
        get(*server, "/command/inquiry.cgi?inq=presetposition").body,
        "PrePos1=Front%20door,FF38,0064,2000&PrePos2=Gate,0010,FFF0,1000&PrePos3=&PrePos4=,0000,0000,0000"
        "&PrePos5=&PrePos6=&PrePos7=&PrePos8=\n");
    // Recalling preset 2 answers 204 with no body, and the very next inquiry already reports its
    // position, so no wait for movement is needed.
    EXPECT_EQ(get(*server, "/command/presetposition.cgi?PresetCall=2,8").status, 204);
    EXPECT_EQ(get(*server, "/command/inquiry.cgi?inq=ptzf").body, "AbsolutePTZF=0010,FFF0,1000\n");
    EXPECT_EQ(get(*server, "/command/presetposition.cgi?PresetCall=3,8").status, 400);  // no such preset
    // A field may be left empty, as tilt is here. FF38 reads back as pan -200 and 0100 as zoom
    // 256.
    EXPECT_EQ(get(*server, "/command/ptzf.cgi?AbsolutePTZF=FF38,,0100").status, 204);
    EXPECT_EQ(server->camera(1).pan, -200);
    EXPECT_EQ(server->camera(1).zoom, 256);
    // Empty fields were accepted above, so it is the non-hex XYZ that earns the 400.
    EXPECT_EQ(get(*server, "/command/ptzf.cgi?AbsolutePTZF=XYZ,,").status, 400);
    // Sony cameras keep no sessions: no Moonfield-Status header.
    EXPECT_EQ(get(*server, "/command/inquiry.cgi?inq=system").header("Moonfield-Status"), "");
}

TEST(Sony, MjpegPartsCarryDataLenAndAlarmsFollowInputs) {
    auto server = test::start_server(test::profile_of(Family::Sony, "127.0.0.4"));
    RawClient mjpeg(*server);
    mjpeg.send(test::engine_request("/mjpeg?interval=40", "127.0.0.4"));
    std::string s = mjpeg.readUntil("DataLen: ", 5000);
    s += mjpeg.readUntil("\r\n\r\n", 5000);
    EXPECT_NE(s.find("multipart/x-mixed-replace;boundary=--myboundary"), std::string::npos);
    // The declared boundary already contains its two dashes, and the delimiter line adds no more,
    // unlike standard MIME multipart. The first delimiter follows the header's blank line
    // directly, and the length is padded with leading zeros.
    EXPECT_NE(s.find("\r\n\r\n--myboundary\r\nContent-Type: image/jpeg\r\nDataLen: 000"), std::string::npos)
        << s;
    EXPECT_EQ(s.find("Content-Length"), std::string::npos);

    RawClient alarm(*server);
    alarm.send(test::engine_request("/command/alarmdata.cgi?interval=90", "127.0.0.4"));
    EXPECT_NE(alarm.readUntil("Sensor1=0&Sensor2=0&Sensor3=0\r\n", 5000).find("--myboundary\r\n"),
              std::string::npos);
    // Inputs are numbered from 1, so input 3 becomes Sensor3. The open stream must report the
    // change without a new request, with the other two sensors still 0.
    server->setInput(3, true);
    EXPECT_NE(alarm.readUntil("Sensor3=1", 5000).find("Sensor1=0&Sensor2=0&Sensor3=1"), std::string::npos);
}

TEST(Axis, ParametersImageSizeAndInputs) {
    ServerProfile p = test::profile_of(Family::Axis, "127.0.0.5");
    p.cameras.resize(4);
    p.inputs = 2;
    auto server = test::start_server(p);
    EXPECT_EQ(get(*server, "/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName").body,
              "root.Brand.ProdShortName=AXIS 241Q\n");
    // The root prefix is optional, and the reply repeats the name as it was asked.
    EXPECT_EQ(get(*server, "/axis-cgi/admin/param.cgi?action=list&group=Input.NbrOfInputs").body,
              "Input.NbrOfInputs=2\n");
    // Image groups count from 0 while the camera argument counts from 1. With four cameras I3 is
    // the last group and I4 an error, just as camera=5 is refused below.
    EXPECT_EQ(
        get(*server, "/axis-cgi/admin/param.cgi?action=list&group=root.Image.I3.Appearance.Compression").body,
        "root.Image.I3.Appearance.Compression=30\n");
    EXPECT_NE(get(*server, "/axis-cgi/admin/param.cgi?action=list&group=root.Image.I4.Appearance.Compression")
                  .body.find("# Error"),
              std::string::npos);
    EXPECT_EQ(get(*server, "/axis-cgi/view/imagesize.cgi?camera=2").body,
              "image width = 640\nimage height = 480\n");
    EXPECT_EQ(get(*server, "/axis-cgi/view/imagesize.cgi?camera=5").status, 400);
    server->setInput(2, true);
    EXPECT_EQ(get(*server, "/axis-cgi/io/input.cgi?check=1,2").body, "input1=0\ninput2=1\n");
    EXPECT_EQ(get(*server, "/axis-cgi/io/input.cgi?check=3").status, 400);

    RawClient monitor(*server);
    monitor.send(test::engine_request("/axis-cgi/io/input.cgi?monitor=1,2", "127.0.0.5"));
    // Waiting for the response header makes sure the monitor is running before the input changes;
    // otherwise the edge could come too early to be reported.
    EXPECT_NE(monitor.readUntil("boundary=--ioboundary\r\n", 5000).find("boundary=--ioboundary\r\n"),
              std::string::npos);
    server->setInput(1, true);
    // Input 1 is reported as IO0, counted from 0. A slash marks the input going on and a
    // backslash, escaped in the literal below, marks it going off.
    EXPECT_NE(monitor.readUntil("IO0:/\r\n\r\n", 5000)
                  .find("--ioboundary\r\nContent-Type: text/plain\r\n\r\nIO0:/"),
              std::string::npos);
    server->setInput(1, false);
    EXPECT_NE(monitor.readUntil("IO0:\\\r\n\r\n", 5000).find("IO0:\\"), std::string::npos);
}

TEST(Axis, MjpegOfTheNamedCamera) {
    ServerProfile p = test::profile_of(Family::Axis, "127.0.0.5");
    p.cameras.resize(2);
    auto server = test::start_server(p);
    RawClient c(*server);
    c.send(test::engine_request("/axis-cgi/mjpg/video.cgi?camera=2&fps=25", "127.0.0.5"));
    std::string s = c.readUntil("Content-Length: ", 5000);
    s += c.readUntil("\r\n\r\n", 5000);
    EXPECT_NE(s.find("boundary=--myboundary\r\n"), std::string::npos);
    EXPECT_NE(s.find("--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: "), std::string::npos);
    // A part header has been received by now, so a frame should be on record. The ASSERT guards
    // the index into the list, and the record tells which camera supplied the picture, which the
    // stream text does not.
    auto frames = server->observation().frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].camera, 2);
    EXPECT_EQ(get(*server, "/axis-cgi/mjpg/video.cgi?camera=3").status, 400);
}

TEST(MakerAudio, InformationAndRecords) {
    ServerProfile p = test::profile_of(Family::Classic);
    p.audio = true;
    auto server = test::start_server(p);
    auto info = get(*server, "/-qvaudio-01-/info");
    EXPECT_EQ(info.header("Content-Type"), "application/x-qva-100");
    EXPECT_EQ(info.header("Connection"), "close");
    // Records are framed as HTTP chunks: a hex length, CRLF, the bytes, CRLF. Two records of 2
    // bytes take 7 bytes each, hence the 14 compared here.
    EXPECT_EQ(info.body.substr(0, 14), std::string("2\r\n\x01\x20\r\n2\r\n\x0B\xC0\r\n", 14));

    RawClient c(*server);
    c.send(test::engine_request("/-qvaudio-01-/send"));
    // The stream has no end of its own, so the test takes a fixed amount. After the three leading
    // records, 2000 bytes leave room for well over the three audio records that the ASSERT below
    // needs.
    std::string raw = c.read(2000, 5000);
    auto r = test::split_response(raw, c.closed());
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.header("Content-Length"), "");
    auto recs = records_of(r.body);
    ASSERT_GE(recs.size(), 6u);
    EXPECT_EQ(recs[0], std::string("\x01\x20", 2));
    EXPECT_EQ(recs[1], std::string("\x07\x02", 2));  // the codec record precedes the audio
    EXPECT_EQ(recs[2].size(), 8u);
    EXPECT_EQ(recs[2][0], 0x06);
    for (size_t i = 3; i < recs.size(); ++i) {
        ASSERT_EQ(recs[i].size(), 86u);
        EXPECT_EQ(recs[i][0], 0x02);
        // Bytes 2 to 5 of an audio record hold a big-endian counter. It starts at 0 in the first
        // audio record, recs[3], hence i - 3.
        EXPECT_EQ(platform::endian::load_be32(reinterpret_cast<const uint8_t*>(recs[i].data()) + 2), i - 3);
    }
    // One audio stream per server: a second one is refused by its status record.
    auto second = get(*server, "/-qvaudio-01-/send");
    // The first client is still connected and holds the stream. The literal is split because
    // "\x01C" would be read as the single byte 0x1C; joined this way it is 01 followed by the
    // letter C.
    EXPECT_EQ(records_of(second.body).at(0), std::string("\x01" "C", 2));

    // Periodic time records restart the record counter.
    p.address = "127.0.0.3";
    // One second spans 100 audio records here, so the second time record is expected after the
    // hundredth.
    p.audioTimeRecordSeconds = 1;
    auto timed = test::start_server(p);
    RawClient t(*timed);
    t.send(test::engine_request("/-qvaudio-01-/send", "127.0.0.3"));
    // The sizes include chunk framing: 2 + 5 = 7 for the status and codec records, 8 + 5 = 13 for
    // a time record, and 86 + 6 = 92 for an audio record, whose length takes two digits. The last
    // 200 leaves room for the response headers, 9624 bytes in total.
    std::string timedRaw = t.read(7 + 7 + 13 + 100 * 92 + 13 + 2 * 92 + 200, 10000);
    auto timedRecs = records_of(test::split_response(timedRaw, false).body);
    ASSERT_GE(timedRecs.size(), 3u + 100u + 1u + 2u);
    // Records 0 to 2 are status, codec and time, so audio fills 3 to 102 with counters 0 to 99.
    // Record 103 is the next time record, and the audio in 104 starts again at 0.
    EXPECT_EQ(timedRecs[3 + 99][0], 0x02);
    EXPECT_EQ(platform::endian::load_be32(reinterpret_cast<const uint8_t*>(timedRecs[3 + 99].data()) + 2),
              99u);
    EXPECT_EQ(timedRecs[3 + 100][0], 0x06);
    EXPECT_EQ(platform::endian::load_be32(reinterpret_cast<const uint8_t*>(timedRecs[3 + 101].data()) + 2),
              0u);

    p.audio = false;
    p.audioTimeRecordSeconds = 0;
    p.address = "127.0.0.4";
    auto silent = test::start_server(p);
    // With audio off the second information record ends in 80, where the first server sent C0.
    // at() throws if the record is absent instead of reading past the end.
    EXPECT_EQ(records_of(get(*silent, "/-qvaudio-01-/info").body).at(1), std::string("\x0B\x80", 2));
}

TEST(Control, DropConnectionsAndStallStreams) {
    auto server = test::start_server(test::profile_of(Family::Classic));
    RawClient c(*server);
    c.send(test::engine_request("/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000"));
    c.readUntil("Content-Length", 5000);
    server->stallStreams(true);
    // Gives frames already under way time to be recorded before the count is taken. The second
    // sleep is the window in which the count must stay still.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t before = server->observation().frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server->observation().frames().size(), before);
    server->stallStreams(false);
    c.readUntil("--MoonfieldImage", 5000);
    EXPECT_GT(server->observation().frames().size(), before);
    server->dropConnections();
    // The limit of 16 MiB is far above what should still be queued, so the read is meant to end on
    // the close rather than on the count. Data sent before the drop has to be drained before the
    // client sees the end of the connection.
    c.read(1 << 24, 5000);
    EXPECT_TRUE(c.closed());
}

}  // namespace
}  // namespace camsim
