// Stream heads, part layouts and frame segments per family, the KX-R6 video
// refusals, info items and camera items, Sony alarm parts and the Axis
// parameter knobs, each as a client reads it.
#include <gtest/gtest.h>

#include <optional>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::RawClient;

// Head and first part of a multipart JPEG stream, and the frame log.
struct FirstPart {
    // head and partHead both include their closing blank line, and after holds the two bytes
    // behind the frame. What could not be read stays empty, so the caller's checks report it.
    std::string head, partHead, frame, after;
};
FirstPart first_part(CameraServer& s, const std::string& target) {
    // The stream does not end by itself, so the reads go by markers and sizes and not by a close.
    RawClient c(s);
    c.send(test::engine_request(target, s.address()));
    std::string raw = c.readUntil("\r\n\r\n", 5000);
    FirstPart out;
    out.head = raw.substr(0, raw.find("\r\n\r\n") + 4);
    // Bytes that came in behind the head are kept, as they already belong to the first part.
    raw.erase(0, out.head.size());
    raw += c.readUntil("\r\n\r\n", 5000);
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return out;
    out.partHead = raw.substr(0, end + 4);
    // The frame's size is taken from the server's log and not from the part header, which leaves
    // the caller free to check the header against it.
    auto frames = s.observation().frames();
    if (frames.empty()) return out;
    // Part header, frame and the two bytes behind it. With 80 + 5000 + 2 = 5082 wanted and 1000 in
    // hand, 4082 more are read.
    size_t want = out.partHead.size() + frames[0].length + 2;
    if (raw.size() < want) raw += c.read(want - raw.size(), 5000);
    out.frame = raw.substr(out.partHead.size(), frames[0].length);
    out.after = raw.substr(out.partHead.size() + frames[0].length, 2);
    return out;
}

TEST(Formats, MultipartJpegPerFamily) {
    struct Case {
        Family family;
        // Changes just the boundary named in Content-Type, from "--myboundary" to "myboundary".
        // The boundary line in the stream is the same in both Axis rows.
        bool bareAxisBoundary;
        const char* target;
        const char* contentType;
        const char* partPrefix;  // boundary line and headers up to the length's value
        bool kxSegment;          // the maker's "KX" APP0 right after SOI, else JFIF
    };
    // The rows differ in how the named boundary relates to the line sent: "MoonfieldImage" gets
    // two dashes in front, while Sony's "--myboundary" is sent as named. Sony also gives the
    // length as DataLen.
    const Case cases[] = {
        {Family::Classic, false, "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000",
         "multipart/x-mixed-replace;boundary=MoonfieldImage",
         "--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: ", true},
        {Family::KxR6, false, "/-qvhttp-01-/video.cgi?v=jpg:::30000&type=live",
         "multipart/x-mixed-replace;boundary=MoonfieldImage",
         "--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: ", true},
        {Family::Sony, false, "/mjpeg?interval=40", "multipart/x-mixed-replace;boundary=--myboundary",
         "--myboundary\r\nContent-Type: image/jpeg\r\nDataLen: ", false},
        {Family::Axis, false, "/axis-cgi/mjpg/video.cgi?camera=1&fps=25",
         "multipart/x-mixed-replace;boundary=--myboundary",
         "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: ", false},
        {Family::Axis, true, "/axis-cgi/mjpg/video.cgi?camera=1&fps=25",
         "multipart/x-mixed-replace;boundary=myboundary",
         "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: ", false},
    };
    for (const auto& c : cases) {
        ServerProfile p = test::profile_of(c.family);
        p.axisBareBoundary = c.bareAxisBoundary;
        p.utcOffsetMinutes = 540;
        // A new server for every row, so frame 0 in its log is the first frame of this row's
        // stream.
        auto server = test::start_server(p);
        FirstPart f = first_part(*server, c.target);
        const std::string name = family_name(c.family);
        test::Response head = test::split_response(f.head, false);
        EXPECT_EQ(head.header("Content-Type"), c.contentType) << name;
        // header gives an empty string for a missing header, and a stream without a known end
        // states no length.
        EXPECT_EQ(head.header("Content-Length"), "") << name;
        EXPECT_EQ(head.header("Connection"), "close") << name;
        // Must stop here on failure, because the length is cut out behind this prefix.
        ASSERT_EQ(f.partHead.rfind(c.partPrefix, 0), 0u) << name << ": " << f.partHead;
        // The stated length (decimal, leading zeros allowed) is the frame's, then CR LF.
        const std::string len = f.partHead.substr(std::strlen(c.partPrefix));
        ASSERT_FALSE(server->observation().frames().empty()) << name;
        // stoul reads in base 10 and stops at the first non-digit, so "00005000\r\n" gives 5000
        // and leading zeros do not make it octal.
        EXPECT_EQ(std::stoul(len), server->observation().frames()[0].length) << name;
        EXPECT_EQ(f.after, "\r\n") << name;
        // Keeps the fixed offsets read below inside the frame.
        ASSERT_GT(f.frame.size(), 40u) << name;
        // FF D8 starts a JPEG and FF E0 opens its APP0 segment.
        EXPECT_EQ(f.frame.substr(0, 4), "\xFF\xD8\xFF\xE0") << name;
        if (c.kxSegment) {
            // seg points at the APP0 marker, behind the two SOI bytes. The segment's length is
            // therefore at seg + 2, and "KX" at seg + 4 is offset 6 of the frame.
            const auto* seg = reinterpret_cast<const uint8_t*>(f.frame.data()) + 2;
            EXPECT_EQ(f.frame.substr(6, 2), "KX") << name;
            // The length counts from its own two bytes on, so 38 or more keeps the offset field at
            // seg + 20 within the segment.
            EXPECT_GE(platform::endian::load_be16(seg + 2), 38) << name;
            EXPECT_EQ(seg[7], 1) << name;
            // The cast restores the sign for zones west of UTC: -300 minutes is stored as FED4,
            // which reads as 65236 unsigned.
            EXPECT_EQ(int16_t(platform::endian::load_be16(seg + 20)), 540) << name;  // UTC+9
        } else {
            // The length is given because the identifier ends in a NUL, at which a plain C string
            // would stop.
            EXPECT_EQ(f.frame.substr(6, 5), std::string("JFIF\0", 5)) << name;
        }
    }
}

class KxR6Video : public ::testing::Test {
  protected:
    std::unique_ptr<CameraServer> start(bool recordingStreams) {
        ServerProfile p = test::profile_of(Family::KxR6, "127.0.0.3");
        p.mpeg4 = true;
        // Decides whether type=rec can be served at all; live requests work either way.
        p.recordingStreams = recordingStreams;
        return test::start_server(p);
    }
};

TEST_F(KxR6Video, RecordingModeAndSessionRefusals) {
    struct Case {
        bool recordingStreams;
        // Marks the recording stream as taken by someone else. It turns type=rec into "Conflict"
        // but leaves type=live alone, as the rows with a null body show.
        bool heldByOther;
        const char* target;
        const char* body;  // nullptr: a stream starts
    };
    // Two kinds of refusal: "Invalid Request" and "Conflict" are plain bodies with
    // Moonfield-Status 0, while a session id that this fresh server never gave out gets the error
    // page with 500.
    const Case cases[] = {
        {false, false, "/-qvhttp-01-/video.cgi?v=jpg:::10000&type=rec", "Invalid Request"},
        {false, false, "/-qvhttp-01-/video.cgi?v=mp4&type=rec", "Invalid Request"},
        {true, true, "/-qvhttp-01-/video.cgi?v=jpg:::10000&type=rec", "Conflict"},
        {true, true, "/-qvhttp-01-/video.cgi?v=mp4&type=rec", "Conflict"},
        {true, false, "/-qvhttp-01-/video.cgi?s=0123&v=jpg:::10000&type=live",
         "--- Pelorin Moonfield Http Server Error ---\nUnknown Connection ID\n"},
        {false, false, "/-qvhttp-01-/video.cgi?v=jpg:::10000&type=live", nullptr},
        {true, true, "/-qvhttp-01-/video.cgi?v=jpg:::10000&type=live", nullptr},
        {true, false, "/-qvhttp-01-/video.cgi?v=jpg:::10000&type=rec", nullptr},
    };
    for (const auto& c : cases) {
        auto server = start(c.recordingStreams);
        server->setRecordingStreamHeld(c.heldByOther);
        RawClient client(*server);
        client.send(test::engine_request(c.target, server->address()));
        // A refusal is complete once its body is in, so it may wait long. A started stream goes
        // on, so one second is enough to get its head.
        auto r = test::read_response(client, c.body ? 10000 : 1000);
        EXPECT_EQ(r.status, 200) << c.target;
        // The leading '-' picks out the error page among the expected bodies. HTTP status stays
        // 200 for all rows, so a client has to look at this header or the body to notice a
        // refusal.
        EXPECT_EQ(r.header("Moonfield-Status"), c.body && c.body[0] == '-' ? "500" : "0") << c.target;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.target;
            EXPECT_EQ(r.header("Content-Length"), std::to_string(std::strlen(c.body))) << c.target;
        } else {
            EXPECT_EQ(r.header("Content-Type"), "multipart/x-mixed-replace;boundary=MoonfieldImage")
                << c.target;
        }
    }
}

TEST(KxR6Session, InfoItemsAndCameraItems) {
    auto server = test::start_server(test::profile_of(Family::KxR6, "127.0.0.3"));
    // Cuts the id out of the first line of the reply: it begins after 14 characters and ends
    // before the LF. With the LF at position 18 the id is 4 characters long.
    auto open = [&] {
        std::string body = get(*server, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host&priority=1").body;
        return body.substr(14, body.find('\n') - 14);
    };
    const std::string id = open();
    // Control is claimed under this id before the control.cgi requests that use it, and given up
    // again at the end by yield.cgi.
    ASSERT_EQ(get(*server, "/-qvhttp-01-/claim.cgi?s=" + id).body, "s.control==enabled\n");

    // Camera items: accepted values are pushed as set, others refused with the error page.
    struct Case {
        const char* query;
        const char* pushed;  // nullptr: refused
    };
    // A state item is written with "==" and a pushed change with ":=". The rows run in order on
    // one session, so accepted values stay in force for the rows after them. The row with three
    // items waits just for the last, gain.
    const Case cases[] = {
        {"c.1.ae.brightness=-4", "c.1.ae.brightness:=-4"},
        {"c.1.ae.brightness=3", nullptr},
        {"c.1.exp=flickerfree", "c.1.exp:=flickerfree"},
        {"c.1.exp=sometimes", nullptr},
        {"c.1.me.iris=5&c.1.me.shutter=6&c.1.me.gain=7", "c.1.me.gain:=7"},
        {"c.1.ae.shutter=x", nullptr},
        {"c.1.shade=on&c.1.shade.param=3", "c.1.shade.param:=3"},
        {"c.1.shade=maybe", nullptr},
        {"c.1.ae.photometry=spot", "c.1.ae.photometry:=spot"},
        {"c.1.ae.photometry=everywhere", nullptr},
        {"c.1.wb=one_shot", "c.1.wb:=oneshot"},  // the viewer's spelling, kept in the camera's
        {"c.1.wb=highspeed_adjust", "c.1.wb:=highspeedadjust"},
        {"c.1.wb=fluorescent_h", "c.1.wb:=fluorescent_h"},
        {"c.1.wb=candle", nullptr},
        {"c.1.wb.value=120-96", "c.1.wb.value:=120-96"},
        {"c.1.wb.value=120", nullptr},
        {"c.1.no.such.item=1", nullptr},
        {"c.2.exp=auto", nullptr},  // a one-camera server
    };
    // Opened before any item is set, so that the changes made below arrive on it as pushes.
    RawClient stream(*server);
    stream.send(
        test::engine_request("/-qvhttp-01-/info.cgi?s=" + id + "&type=stream&timeout=90", "127.0.0.3"));
    // Takes v.list as the mark for the end of the state, then reads the rest of that line so that
    // no half line is left in front of the first push.
    std::string first = stream.readUntil("v.list==", 5000);
    first += stream.readUntil("\n", 2000);
    // The first part: the whole state, one "name==value" item a line.
    for (const char* item : {"i.1==0",
                             "o.3==0",
                             "m.1==0",
                             "c==1",
                             "s.control==enabled",
                             "c.1.pan==",
                             "c.1.tilt==",
                             "c.1.zoom==",
                             "c.1.ae.brightness==",
                             "c.1.dn.mode==",
                             "c.1.dn==off",
                             "c.1.focus==auto",
                             "c.1.focus.value==",
                             "c.1.shade==off",
                             "c.1.shade.param==",
                             "c.1.exp==auto",
                             "c.1.me.iris==",
                             "c.1.me.shutter==",
                             "c.1.ae.shutter==",
                             "c.1.me.gain==",
                             "c.1.ae.photometry==",
                             "c.1.wb==auto",
                             "c.1.wb.value==128-128"})
        EXPECT_NE(first.find(std::string("\n") + item), std::string::npos) << item;
    for (const auto& c : cases) {
        auto r = get(*server, "/-qvhttp-01-/control.cgi?s=" + id + "&" + c.query);
        if (!c.pushed) {
            // A refusal is told by the page at the start of the body. The loop then goes on
            // without reading the stream, where no push for this value is expected.
            EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---", 0), 0u) << c.query;
            continue;
        }
        EXPECT_EQ(r.header("Moonfield-Status"), "0") << c.query;
        // Each wait goes on from where the last one stopped, so the pushes have to come in the
        // order of the requests.
        EXPECT_NE(stream.readUntil(c.pushed, 5000).find(c.pushed), std::string::npos) << c.query;
    }
    // Yielding pushes "disabled"; a new stream's state then says so too.
    get(*server, "/-qvhttp-01-/yield.cgi?s=" + id);
    EXPECT_NE(stream.readUntil("s.control:=disabled", 5000).find("s.control:=disabled"), std::string::npos);
    // The last white balance that was accepted. The refused "candle" left it as it was, and
    // setting c.1.wb.value afterwards did not change the mode.
    EXPECT_EQ(server->camera(1).whiteBalance, "fluorescent_h");
}

TEST(SonyFormats, AlarmPartsPresetsAndTooManyAlarmClients) {
    ServerProfile p = test::profile_of(Family::Sony, "127.0.0.4");
    // One place only, so that the first alarm stream already fills it.
    p.maxAlarmClients = 1;
    auto server = test::start_server(p);
    const std::string body = get(*server, "/command/inquiry.cgi?inq=presetposition").body;
    for (int n = 1; n <= 8; ++n)
        EXPECT_NE(body.find("PrePos" + std::to_string(n) + "="), std::string::npos) << n;
    EXPECT_NE(body.find("PrePos4=,"), std::string::npos);  // an undefined slot in the "," form

    // This client stays open to the end of the test, as it has to hold the single place while the
    // second request is refused with 400.
    RawClient alarm(*server);
    alarm.send(test::engine_request("/command/alarmdata.cgi?interval=90", "127.0.0.4"));
    std::string raw = alarm.readUntil("Sensor3=0\r\n", 5000);
    EXPECT_NE(raw.find("Content-Type: multipart/x-mixed-replace;boundary=--myboundary\r\n"),
              std::string::npos);
    // The length covers the text alone: three times 9 characters and two "&" make 29. The CR LF
    // behind it ends the part and is not counted.
    EXPECT_NE(raw.find("\r\n\r\n--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 29\r\n\r\n"
                       "Sensor1=0&Sensor2=0&Sensor3=0\r\n"),
              std::string::npos)
        << raw;
    // A second alarm client is one too many.
    EXPECT_EQ(get(*server, "/command/alarmdata.cgi?interval=90").status, 400);
}

TEST(AxisFormats, ParameterNamesAsAskedOrAlwaysRooted) {
    struct Case {
        // False answers under the name as it was asked for; true puts "root." in front where it is
        // missing. A name that already has it is not given a second one, so both settings give the
        // same reply for root.Brand.
        bool rootNames;
        const char* group;
        const char* reply;
    };
    const Case cases[] = {
        {false, "Input.NbrOfInputs", "Input.NbrOfInputs=2\n"},
        {true, "Input.NbrOfInputs", "root.Input.NbrOfInputs=2\n"},
        {false, "root.Brand.ProdShortName", "root.Brand.ProdShortName=AXIS 241Q\n"},
        {true, "root.Brand.ProdShortName", "root.Brand.ProdShortName=AXIS 241Q\n"},
    };
    for (const auto& c : cases) {
        ServerProfile p = test::profile_of(Family::Axis, "127.0.0.5");
        // The source of the 2 in the expected NbrOfInputs lines.
        p.inputs = 2;
        p.axisRootNames = c.rootNames;
        auto server = test::start_server(p);
        // The whole body is compared, so asking for a single parameter must give that one line and
        // nothing else.
        EXPECT_EQ(get(*server, std::string("/axis-cgi/admin/param.cgi?action=list&group=") + c.group).body,
                  c.reply)
            << c.group << " " << c.rootNames;
    }
}

}  // namespace
}  // namespace camsim
