// The golden request-order tables and their matcher: patterns, repeats and
// optional steps, and a scripted client on a simulated server whose request
// log splits per connection and matches the tables.
#include <gtest/gtest.h>

#include "sim/request_order.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

// Checks the request-order matcher at three levels: one pattern against one target, whole request
// lists against the golden tables, and the log of a live simulated server. The list cases start
// from a correct sequence and derive variants by swapping, cutting or inserting one step, so that
// a wrong verdict points at that step. The live case interleaves requests on several sockets,
// regroups the server's log by connection and runs each checked group through the same matcher.
// There the order in which clients are opened matters, because groups are later picked by
// position.
TEST(RequestOrder, Patterns) {
    struct Case {
        const char* pattern;
        const char* target;
        bool matches;
    };
    // A pattern has to cover the whole target: "/a" fails on "/a?x" because "?x" is left over. A
    // comma does not end a value, so a single '*' takes "1,2", whereas '&' does end it.
    const Case cases[] = {
        {"/a?id=*&t=90", "/a?id=4F2A&t=90", true},
        {"/a?id=*&t=90", "/a?id=&t=90", true},     // '*' may be empty
        {"/a?id=*", "/a?id=4F&iris=auto", false},  // '*' stays inside one value
        {"/a?id=**", "/a?id=4F&iris=auto", true},  // "**" does not
        {"/a?x=0&r=**", "/a?x=0&r=1000&size=320x240", true},
        {"/a?check=*", "/a?check=1,2", true},
        {"/a", "/a?x", false},
        {"**", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order_pattern_matches(c.pattern, c.target), c.matches) << c.pattern << " / " << c.target;
}

TEST(RequestOrder, Sequences) {
    const std::vector<std::string> event = {
        "/-qvhttp-01-/OpenCameraServer?vc_host=null_host",
        "/-qvhttp-01-/GetCameraInfo?connection_id=A1&item=camera_id",
        "/-qvhttp-01-/ExternalIOConfig?connection_id=A1",
        "/-qvhttp-01-/ExternalIOStatus?connection_id=A1&mmask=0&imask=00&omask=000",
        "/-qvhttp-01-/GetNotice?connection_id=A1&timeout=90",
        "/-qvhttp-01-/GetNotice?connection_id=A1&timeout=90",
    };
    // Exchanges GetCameraInfo and ExternalIOConfig, so the first request out of place is index 1,
    // the second one sent.
    auto swapped = event;
    std::swap(swapped[1], swapped[2]);
    // Keeps the first three of six requests: correct order, missing end. Only the partial flag
    // separates the two verdicts expected for it.
    const std::vector<std::string> stopped(event.begin(), event.begin() + 3);
    const std::vector<std::string> sony = {
        "/command/inquiry.cgi?inq=system", "/command/inquiry.cgi?inq=camera",
        "/command/inquiry.cgi?inq=camera", "/command/inquiry.cgi?inq=camera",
        "/command/inquiry.cgi?inq=camera"};
    // The insertion lands after the system inquiry and two camera inquiries, leaving two more
    // camera inquiries behind it. The table must accept the list with and without this step.
    auto sonyP5 = sony;
    sonyP5.insert(sonyP5.begin() + 3, "/command/inquiry.cgi?inq=presetposition");
    // The KX-R6 reads its exposure from the event stream: no request.
    const std::vector<std::string> r6 = {
        "/-qvhttp-01-/GetProtocolVersion",
        "/-qvhttp-01-/GetSystemInfo",
        "/-qvhttp-01-/GetCameraServerInfo",
        "/admin/-set-?lg=english&em=1&el=db00,db01,db02,db05,fa06,fa07,fa08,db16,oi12,oi11,oi22,oi21,oi32,oi31,"
        "oi42,oi41,de05",
        "/-qvhttp-01-/GetPresetList?connection_id=A1",
        "/-qvhttp-01-/Priority?connection_id=A1&priority=0",
        "/-qvhttp-01-/GetCameraInfo?connection_id=A1&camera_id=1",
        "/-qvhttp-01-/GetVideoInfo",
        "/-qvhttp-01-/NightMode?connection_id=A1&camera_id=1",
    };
    // Index 8 puts the extra request between GetVideoInfo and NightMode, and the R6 table must
    // reject it.
    auto r6Exposure = r6;
    r6Exposure.insert(r6Exposure.begin() + 8, "/-qvhttp-01-/Exposure?connection_id=A1");
    // The Axis input check follows the image size, before or after the compression.
    const std::vector<std::string> axis = {
        "/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName",
        "/axis-cgi/view/imagesize.cgi?camera=1",
        "/axis-cgi/io/input.cgi?check=1,2",
        "/axis-cgi/admin/param.cgi?action=list&group=root.Image.I0.Appearance.Compression",
    };
    // Gives image size, compression, check: the late position that is still accepted.
    auto axisLate = axis;
    std::swap(axisLate[2], axisLate[3]);
    // Gives check, image size, compression: the check now comes too soon and must be refused.
    auto axisEarly = axis;
    std::swap(axisEarly[1], axisEarly[2]);
    struct Case {
        const char* name;
        // Points at the local lists above, which must outlive the loop over the cases.
        const std::vector<std::string>* targets;
        OrderScript script;
        // When true, a list that ends before its table does still counts as a match.
        bool partial;
        bool matches;
    };
    const Case cases[] = {
        {"kx-r6 command", &r6, OrderScript::R6Command, false, true},
        {"kx-r6 command with an exposure request", &r6Exposure, OrderScript::R6Command, false, false},
        {"axis check before the compression", &axis, OrderScript::AxisCommand, false, true},
        {"axis check after the compression", &axisLate, OrderScript::AxisCommand, false, true},
        {"axis check before the image size", &axisEarly, OrderScript::AxisCommand, false, false},
        {"event in order", &event, OrderScript::ClassicEvent, false, true},
        {"event swapped", &swapped, OrderScript::ClassicEvent, false, false},
        {"event stopped early", &stopped, OrderScript::ClassicEvent, false, false},
        {"event stopped early, partial", &stopped, OrderScript::ClassicEvent, true, true},
        {"sony without presets", &sony, OrderScript::SonyCommand, false, true},
        {"sony snc-p5", &sonyP5, OrderScript::SonyCommand, false, true},
        {"sony as axis", &sony, OrderScript::AxisCommand, false, false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(order_matches(*c.targets, golden_order(c.script), c.partial, why), c.matches) << c.name;
        // A refusal must come with a reason; nothing is asked of the text after a match.
        if (!c.matches) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
    std::string why;
    // Stops here on an unexpected match, since the reason inspected next would mean nothing.
    // Requests are counted from 1 in that text, so swapped[1] is reported as "request 2".
    ASSERT_FALSE(order_matches(swapped, golden_order(OrderScript::ClassicEvent), false, why));
    EXPECT_NE(why.find("request 2"), std::string::npos) << why;
    // Walks the enum by number from 0 to AxisImage, so a script placed after AxisImage would not
    // be visited.
    for (int s = 0; s <= int(OrderScript::AxisImage); ++s)
        EXPECT_FALSE(golden_order(OrderScript(s)).empty()) << order_script_name(OrderScript(s));
}

// A client that sends the classic kx-r5 sequences on four connections (the
// image and audio ones through the proxy form) and a log that matches them.
TEST(RequestOrder, RequestLogOfAScriptedClient) {
    ServerProfile p = test::profile_of(Family::Classic);
    p.audio = true;
    auto server = test::start_server(p);
    // Waits for the reply before returning, which keeps the requests in the order written here
    // even across connections.
    auto exchange = [&](test::RawClient& c, const std::string& target) {
        c.send(test::engine_request(target, server->address()));
        return test::read_response(c, 5000);
    };
    // Declarators are initialised left to right, so command connects before event; the checks
    // below expect them as groups 0 and 1.
    test::RawClient command(*server), event(*server);
    exchange(command, "/-qvhttp-01-/GetProtocolVersion");
    exchange(command, "/-qvhttp-01-/GetSystemInfo");
    exchange(command, "/-qvhttp-01-/GetCameraServerInfo");
    exchange(command, "/admin/-set-?lg=English&em=1&el=da03,bd00,db00,db05,oa00");
    std::string body = exchange(event, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host").body;
    // Takes the text from offset 14 up to the first newline: with the newline at index 18, four
    // characters. The later requests on both connections carry this id, so the open has to come
    // first.
    const std::string id = body.substr(14, body.find('\n') - 14);
    exchange(command, "/-qvhttp-01-/GetPresetList?connection_id=" + id);
    exchange(event, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&item=camera_id");
    exchange(command, "/-qvhttp-01-/Priority?connection_id=" + id + "&priority=3");
    exchange(event, "/-qvhttp-01-/ExternalIOConfig?connection_id=" + id);
    exchange(command, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&camera_id=1");
    exchange(event, "/-qvhttp-01-/ExternalIOStatus?connection_id=" + id + "&mmask=0&imask=00&omask=000");
    exchange(command, "/-qvhttp-01-/Exposure?connection_id=" + id);
    // Changes an input before GetNotice is sent, so there is a change to report within the 5000
    // allowed for reading the reply.
    server->setInput(1, true);
    exchange(event, "/-qvhttp-01-/GetNotice?connection_id=" + id + "&timeout=90");
    exchange(command, "/-qvhttp-01-/NightMode?connection_id=" + id + "&camera_id=1");
    {
        test::RawClient image(*server);
        image.send(test::engine_request(
            server->url() + "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=5000", server->address()));
        // Reads only up to the first part boundary instead of waiting for a complete response.
        image.readUntil("--MoonfieldImage\r\n", 5000);
    }
    {
        test::RawClient audio(*server);
        exchange(audio, server->url() + "/-qvaudio-01-/info");
    }
    {
        test::RawClient audio(*server);
        audio.send(test::engine_request("/-qvaudio-01-/send", server->address()));
        audio.readUntil("\r\n\r\n", 5000);
    }

    auto per = requests_by_connection(server->observation().requests());
    // Command, event, image and two audio connections make five. It is an ASSERT because fixed
    // positions are indexed below.
    ASSERT_EQ(per.size(), 5u);
    std::vector<std::vector<std::string>> sockets;
    for (auto& [conn, targets] : per) sockets.push_back(targets);
    struct Case {
        size_t socket;
        OrderScript script;
        bool partial;
    };
    const Case cases[] = {
        {0, OrderScript::ClassicCommand, false},
        {1, OrderScript::ClassicEvent, false},
        {2, OrderScript::ClassicImage, false},
        {3, OrderScript::ClassicAudio, true},  // info and send go on connections of their own
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_TRUE(order_matches(sockets[c.socket], golden_order(c.script), c.partial, why))
            << order_script_name(c.script) << ": " << why;
    }
    // Searching backwards from position 0 can only hit at the start, so this is a prefix test.
    EXPECT_EQ(sockets[2][0].rfind("/-qvhttp-01-/GetOneShot?", 0), 0u);  // the proxy form lost its authority
    std::string why;
    // Partial matching forgives a missing end, not a different order: this log begins with
    // GetProtocolVersion, not OpenCameraServer.
    EXPECT_FALSE(order_matches(sockets[0], golden_order(OrderScript::ClassicEvent), true, why));
}

}  // namespace
}  // namespace camsim
