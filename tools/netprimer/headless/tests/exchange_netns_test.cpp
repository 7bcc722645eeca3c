// NetPrimer's exchange end to end in a private network segment (labels
// netns, e2e): the headless driver in "pc" (which has no default route)
// against the simulated new camera in "cam1" (its answers by table), busybox
// udhcpc and ISC dhclient; tshark on the bridge; dnsmasq holding the port,
// and as the segment's DHCP server; the exchange timer on a scaled clock;
// the ping test against "cam2" with ICMP datagram sockets, a raw socket, and
// neither.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/bootp_camera.h"
#include "tools/netprimer/core/tests/netns_dnsmasq.h"

namespace {

using namespace std::chrono_literals;
using camsim::BootpCamera;
using camsim::BootpCameraProfile;
using camsim::BootpCameraStatus;
using platform::testing::Capture;
using platform::testing::kArrives;
using platform::testing::NetnsSegment;
using platform::testing::TempDir;

constexpr const char* kPc = "198.51.100.1";
constexpr const char* kCam2 = "198.51.100.20";

// The segment: "pc" and "cam2" with addresses, "cam1" a new camera without.
void make_segment(NetnsSegment& seg, const std::string& cam1_mac = "00:80:45:00:00:01") {
    ASSERT_TRUE(seg.ok()) << seg.error();
    ASSERT_TRUE(seg.add("pc", std::string(kPc) + "/24")) << seg.error();
    ASSERT_TRUE(seg.add("cam1", "", cam1_mac)) << seg.error();
    ASSERT_TRUE(seg.add("cam2", std::string(kCam2) + "/24")) << seg.error();
    ASSERT_EQ(seg.run_in("pc", "ip route show default"), "") << "the set-up PC has no default route";
}

// The headless driver in "pc"; its output with its errors, its exit status in *status.
std::string headless(NetnsSegment& seg, const std::string& args, int* status, const std::string& env = {}) {
    return seg.run_in("pc", env + " " + NPR_HEADLESS + " " + args + " 2>&1", status);
}

std::string set_camera(const std::string& mac, const std::string& address, const std::string& extra = {}) {
    return "--time-scale 5 --wait 60000 --mac " + mac + " --address " + address +
           " --user admin --password 12345 " + extra;
}

// A camera that repeats its discover more often than a real one, though not
// within the tool's pause after an offer (each repeat would get an offer and
// a pause of its own).
BootpCameraProfile quick_camera() {
    BootpCameraProfile p;
    p.discoverInterval = 700ms;
    return p;
}

NVR_NETNS_TEST(NetPrimerExchange, CameraTakesAddressMaskAndRouter) {
    NVR_REQUIRE_TOOL("dumpcap", "tshark", "curl");
    NetnsSegment seg;
    make_segment(seg);
    Capture capture;
    ASSERT_TRUE(capture.ok());
    BootpCamera camera(quick_camera());
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    TempDir tmp;
    std::ofstream(tmp.file("NetPrimer.INI")) << "[NetPrimer]\r\nlogenable=YES\r\n";

    int status = -1;
    const std::string out =
        headless(seg,
                 set_camera("00-80-45-00-00-01", "198.51.100.50",
                            "--mask 255.255.255.0 --gateway 198.51.100.254 --time-zone -540 --video 2 --settings " +
                                tmp.file("NetPrimer.INI")),
                 &status, "XDG_STATE_HOME=" + tmp.path().string());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dialog 115\n"), std::string::npos) << out;
    EXPECT_NE(out.find("progress 1000: Saving your settings...\nprogress 1001: Verifying the settings...\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("box 1004 information: Now rebooting the camera."), std::string::npos) << out;

    ASSERT_TRUE(camera.wait_until([](const BootpCameraStatus& s) { return s.rebooted; }, kArrives));
    const BootpCameraStatus s = camera.status();
    EXPECT_EQ(s.offeredCredentials, "QUORVE:admin:12345");
    EXPECT_EQ(s.offeredBlock, (std::vector<uint8_t>{129, 14, 16, 2, 0x01, 0x88, 1, 4, 0xFF, 0xFF, 0xFD, 0xE4, 64, 1,
                                                    2, 255}));
    EXPECT_NE(seg.run_in("cam1", "ip -4 -o addr show dev eth0").find("inet 198.51.100.50/24"), std::string::npos);
    EXPECT_NE(seg.run_in("cam1", "ip route show default").find("default via 198.51.100.254 dev eth0"),
              std::string::npos);
    // The rebooted camera's web page ("Settings") answers from its new address.
    EXPECT_EQ(s.httpPort, 80);
    const std::string code =
        seg.run_in("pc", "curl -sS -o /dev/null -w '%{http_code}' --max-time 30 http://198.51.100.50/ 2>&1");
    EXPECT_TRUE(code.size() == 3 && code != "000") << code << "\n" << [&] {
        std::string log;
        for (const std::string& line : camera.status().log) log += line + "\n";
        return log + seg.run_in("pc", "ip neigh");
    }();

    // Back from its reboot the camera says it is configured (address state 2), from its new address.
    const int sent = camera.status().discoversSent;
    ASSERT_TRUE(camera.wait_until([&](const BootpCameraStatus& now) { return now.discoversSent > sent; }, kArrives));

    // On the wire: 492-byte replies from the bridge address of "pc", out of its one interface.
    const std::string from_new = "dhcp.option.dhcp == 1 && ip.src == 198.51.100.50";
    ASSERT_TRUE(capture.wait_for(from_new));
    camera.stop();
    const std::string announced = capture.decoded(from_new);
    EXPECT_NE(platform::testing::dhcp_option_value(announced, 129).find("300102"), std::string::npos) << announced;
    const std::string replies = capture.fields(
        "dhcp.option.dhcp == 2 || dhcp.option.dhcp == 5",
        {"dhcp.option.dhcp", "ip.src", "ip.dst", "udp.dstport", "udp.length", "dhcp.ip.your", "dhcp.ip.server",
         "dhcp.option.dhcp_server_id", "dhcp.option.subnet_mask", "dhcp.option.router", "dhcp.option.end",
         "dhcp.option.type"});
    const std::string common = std::string("|") + kPc + "|255.255.255.255|68|500|198.51.100.50|" + kPc + "|" + kPc +
                               "|255.255.255.0|198.51.100.254|255|";
    // The options in their order, the end option last.
    EXPECT_NE(replies.find("2" + common + "53,54,1,3,43,129,"), std::string::npos) << replies;
    EXPECT_NE(replies.find("5" + common + "53,54,1,3,43,"), std::string::npos) << replies;
    const std::string offer = capture.decoded("dhcp.option.dhcp == 2");
    EXPECT_EQ(platform::testing::dhcp_option_value(offer, 43), platform::testing::hex_of("UVVPUlZFOmFkbWluOjEyMzQ1")) << offer;
    EXPECT_EQ(platform::testing::dhcp_option_value(offer, 129), "100201880104fffffde4400102ff") << offer;
    EXPECT_EQ(capture.fields("_ws.malformed || _ws.expert.severity == error", {"frame.number"}), "");

    // The packet log: the user's own file, the password masked.
    const auto log = tmp.path() / "halvi" / "NetPrimer.LOG";
    const std::string text = platform::testing::read_text(log);
    EXPECT_NE(text.find("Inputed password for RA-Zudere : ********\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos);
    EXPECT_NE(text.find("Congratulations on Sending New IP SUCCEED!!!"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// busybox udhcpc as a real DHCP client that carries the tag and an accepting
// result, and asks for the extended settings through its vendor block.
NVR_NETNS_TEST(NetPrimerExchange, UdhcpcRecordsTheAcknowledgement) {
    NVR_REQUIRE_TOOL("udhcpc");
    NetnsSegment seg;
    make_segment(seg, "00:80:45:00:00:02");
    TempDir tmp;
    const std::string script = tmp.file("record.sh"), record = tmp.file("bound.txt");
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = bound ] && echo \"ip=$ip subnet=$subnet router=$router "
                             "serverid=$serverid\" > "
                          << record << "\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto& udhcpc = seg.spawn("cam1",
                             {"udhcpc", "-f", "-q", "-n", "-i", "eth0", "-s", script, "-t", "60", "-T", "1", "-A",
                              "1", "-x", "0x2b:55565650556C5A46", "-x", "0x80:01", "-x",
                              "0x81:200101300100400101"},
                             tmp.path() / "udhcpc.log");
    int status = -1;
    const std::string out = headless(
        seg,
        set_camera("00-80-45-00-00-02", "198.51.100.60",
                   "--mask 255.255.255.0 --gateway 198.51.100.254 --time-zone 0 --video 1"),
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("row 00-80-45-00-00-02 0.0.0.0 unknown state=0 extended=1"), std::string::npos) << out;
    EXPECT_NE(out.find("box 1004 information"), std::string::npos) << out;
    EXPECT_EQ(udhcpc.stop(), 0) << platform::testing::read_text(tmp.path() / "udhcpc.log");
    EXPECT_EQ(platform::testing::read_text(record),
              "ip=198.51.100.60 subnet=255.255.255.0 router=198.51.100.254 serverid=198.51.100.1\n")
        << platform::testing::read_text(tmp.path() / "udhcpc.log");
}

// ISC dhclient, told of the tag and of options 128 and 129, takes the offer
// and sends its request with the accepting result. (It then refuses the
// acknowledgement, which carries no lease time: the tool's part is done.)
NVR_NETNS_TEST(NetPrimerExchange, DhclientAcceptsTheOffer) {
    NVR_REQUIRE_TOOL("dhclient");
    NetnsSegment seg;
    make_segment(seg, "00:80:45:00:00:03");
    TempDir tmp;
    std::ofstream(tmp.file("dhclient.conf")) << "initial-interval 1;\nbackoff-cutoff 1;\n"
                                                "option auth-check code 128 = unsigned integer 8;\n"
                                                "option camera-block code 129 = string;\n"
                                                "send vendor-encapsulated-options \"UVVPUlZF\";\n"
                                                "send auth-check 1;\n"
                                                "send camera-block 20:01:01:30:01:00:40:01:01;\n";
    auto& dhclient = seg.spawn("cam1",
                               {"dhclient", "-d", "-1", "-v", "-cf", tmp.file("dhclient.conf"), "-lf",
                                tmp.file("leases"), "-pf", tmp.file("pid"), "-sf", "/bin/true", "eth0"},
                               tmp.path() / "dhclient.log");
    int status = -1;
    const std::string out = headless(
        seg, set_camera("00-80-45-00-00-03", "198.51.100.61", "--mask 255.255.255.0 --time-zone 0 --video 1"),
        &status);
    dhclient.stop();
    const std::string log = platform::testing::read_text(tmp.path() / "dhclient.log");
    EXPECT_EQ(status, 0) << out << log;
    EXPECT_NE(out.find("box 1004 information"), std::string::npos) << out << log;
    EXPECT_NE(log.find("DHCPOFFER of 198.51.100.61 from 198.51.100.1"), std::string::npos) << log;
    EXPECT_NE(log.find("DHCPREQUEST for 198.51.100.61"), std::string::npos) << log;
}

// The camera lets the first offer pass: its next discover gets a second,
// identical offer; a camera that uses option 241 gets its block there.
NVR_NETNS_TEST(NetPrimerExchange, RepeatedDiscoverGetsAnIdenticalOfferAnd241ItsBlock) {
    NVR_REQUIRE_TOOL("dumpcap", "tshark");
    NetnsSegment seg;
    make_segment(seg);
    Capture capture;
    ASSERT_TRUE(capture.ok());
    BootpCameraProfile p = quick_camera();
    p.ignoreFirstOffer = true;
    p.vendorBlock = camsim::VendorBlockCode::Code241;
    p.http = false;
    BootpCamera camera(p);
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    int status = -1;
    const std::string out = headless(
        seg, set_camera("00-80-45-00-00-01", "198.51.100.51", "--mask 255.255.255.0 --time-zone 0"), &status);
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(capture.wait_for("dhcp.option.dhcp == 2", 2));
    camera.stop();
    EXPECT_EQ(camera.status().offeredBlock[0], 241);
    const std::string offers = capture.fields("dhcp.option.dhcp == 2", {"udp.payload"});
    const size_t first_end = offers.find('\n');
    ASSERT_NE(first_end, std::string::npos) << offers;
    EXPECT_EQ(offers.substr(0, first_end + 1), offers.substr(first_end + 1, first_end + 1)) << offers;
    const std::string offer = capture.decoded("dhcp.option.dhcp == 2");
    EXPECT_EQ(platform::testing::dhcp_option_value(offer, 241), "10020188010400000000400101ff") << offer;
    EXPECT_EQ(platform::testing::dhcp_option_value(offer, 129), "");
}

NVR_NETNS_TEST(NetPrimerExchange, PortTakenByDnsmasqGives2008) {
    NVR_REQUIRE_TOOL("dnsmasq", "ss");
    NetnsSegment seg;
    make_segment(seg);
    TempDir tmp;
    netprimer::testing::SpawnDnsmasq(seg, "pc", tmp, false);
    bool bound = false;
    for (auto end = std::chrono::steady_clock::now() + kArrives; !bound && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        bound = !seg.run_in("pc", "ss -Hlun 'sport = :67'").empty();
    ASSERT_TRUE(bound) << platform::testing::read_text(tmp.path() / "dnsmasq.log");
    int status = -1;
    const std::string out = headless(seg, "--list 100", &status);
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("box 2008 error: The DHCP port is already in use.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("port 67: Address already in use"), std::string::npos) << out;
}

NVR_NETNS_TEST(NetPrimerExchange, NoRequestWithinTheScaled60SecondsGives2007) {
    NetnsSegment seg;
    make_segment(seg);
    BootpCameraProfile p = quick_camera();
    p.neverRequest = true;
    BootpCamera camera(p);
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string out = headless(
        seg,
        "--time-scale 20 --wait 60000 --mac 00-80-45-00-00-01 --address 198.51.100.52 --user admin --password 12345 "
        "--mask 255.255.255.0 --time-zone 0",
        &status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the timer runs on the scaled clock";
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("progress closed\nexchange ended\nbox 2007 error: The initial setting failed : (reply timeout)"),
              std::string::npos)
        << out;
    EXPECT_GE(camera.status().offersSeen, 1);
}

// The simulated camera's answers to an offer, by table, and what the tool
// shows for each. A request whose tag is wrong is dropped with every other
// untagged datagram before its result is read, and one naming another server
// only updates the row: both run into the time-out.
NVR_NETNS_TEST(NetPrimerExchange, TheCamerasAnswersAndTheBoxesTheyGive) {
    struct Case {
        const char* what;
        void (*knob)(BootpCameraProfile&);
        int time_scale;
        std::vector<std::string> expected;  // lines of the driver's output, in this order
    };
    const Case cases[] = {
        {"wrong credentials", [](BootpCameraProfile& p) { p.password = "other"; }, 5, {"box 2004 warning: "}},
        {"generic failure", [](BootpCameraProfile& p) { p.result = 3; }, 5, {"box 2011 warning: "}},
        {"wireless LAN conflict", [](BootpCameraProfile& p) { p.result = 17; }, 5, {"box 2009 warning: "}},
        {"PPP conflict", [](BootpCameraProfile& p) { p.result = 18; }, 5, {"box 2010 warning: "}},
        {"unknown result", [](BootpCameraProfile& p) { p.result = 42; }, 5, {"box 2005 error: "}},
        {"no result option", [](BootpCameraProfile& p) { p.noResult = true; }, 5, {"box 2003 "}},
        {"result under 240", [](BootpCameraProfile& p) { p.resultV2 = true; }, 5, {"box 1004 information: "}},
        {"a NAK first", [](BootpCameraProfile& p) { p.sendNak = true; }, 5, {"box 1004 information: "}},
        {"no option 50",
         [](BootpCameraProfile& p) { p.omitRequestedAddress = true; },
         5,
         {"box 1004 information: ", "row 00-80-45-00-00-01 198.51.100.50 KX-R6 "}},
        {"another server's request", [](BootpCameraProfile& p) { p.otherServerId = true; }, 20, {"box 2007 error: "}},
        {"untagged request", [](BootpCameraProfile& p) { p.wrongRequestTag = true; }, 20, {"box 2007 error: "}},
        {"12-byte tag, no vendor block",
         [](BootpCameraProfile& p) {
             p.tag = camsim::TagForm::Twelve;
             p.vendorBlock = camsim::VendorBlockCode::None;
         },
         5,
         {"row 00-80-45-00-00-01 0.0.0.0 KX-R1/KX-R1R state=0 extended=0 video=-1", "dialog 103",
          "box 1004 information: "}},
    };
    NetnsSegment seg;
    make_segment(seg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seg.run_in("cam1", "ip addr flush dev eth0; ip route flush dev eth0");
        BootpCameraProfile p = quick_camera();
        p.http = false;
        c.knob(p);
        BootpCamera camera(p);
        std::string error;
        ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
        int status = -1;
        const std::string out = headless(
            seg,
            "--time-scale " + std::to_string(c.time_scale) +
                " --wait 60000 --mac 00-80-45-00-00-01 --address 198.51.100.50 --user admin --password 12345 "
                "--mask 255.255.255.0 --time-zone 0",
            &status);
        camera.stop();
        size_t at = 0;
        for (const std::string& line : c.expected) {
            at = out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << out;
            if (at == std::string::npos) break;
        }
        const bool accepted = out.find("box 1004 information: ") != std::string::npos;
        EXPECT_EQ(status, accepted ? 0 : 1) << out;
        // One answer to the offer; a discover the camera sent before the offer reached it gets
        // a second, identical offer (a loaded machine widens that moment), answered alike.
        const std::vector<int> results = camera.status().resultsSent;
        ASSERT_FALSE(results.empty()) << out;
        EXPECT_EQ(size_t(std::count(results.begin(), results.end(), results.front())), results.size()) << out;
        EXPECT_EQ(out.find("box ", out.find("box ") + 1), std::string::npos) << "one box\n" << out;
    }
}

// A camera that took a lease from the segment's DHCP server (dnsmasq in
// "dhcp", which names itself the router) reports address state 4, the mask
// and the router from that address: it counts as configured, and "Initial
// setting..." does nothing for it.
NVR_NETNS_TEST(NetPrimerExchange, ACameraLeasedByADhcpServerCountsAsConfigured) {
    NVR_REQUIRE_TOOL("dnsmasq");
    NetnsSegment seg;
    make_segment(seg);
    ASSERT_TRUE(seg.add("dhcp", "198.51.100.2/24")) << seg.error();
    TempDir tmp;
    netprimer::testing::SpawnDnsmasq(seg, "dhcp", tmp, true);
    BootpCamera camera(quick_camera());
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    ASSERT_TRUE(camera.wait_until([](const BootpCameraStatus& s) { return s.addressState == 4; }, kArrives))
        << platform::testing::read_text(tmp.path() / "dnsmasq.log");
    const std::string leased = camera.status().address;
    EXPECT_NE(platform::testing::read_text(tmp.path() / "leases").find("00:80:45:00:00:01 " + leased),
              std::string::npos);

    int status = -1;
    const std::string out = headless(seg, set_camera("00-80-45-00-00-01", "198.51.100.50"), &status);
    camera.stop();
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "row 00-80-45-00-00-01 " + leased +
                       " KX-R6 state=4 extended=1 video=1 mask=255.255.255.0 router=198.51.100.2\n"
                       "not started: the camera counts as configured\n");
}

// The camera's tag in the first 8 of 12 bytes is no tag: it is never listed.
NVR_NETNS_TEST(NetPrimerExchange, TagInTheFirstEightOfTwelveBytesIsNotListed) {
    NetnsSegment seg;
    make_segment(seg);
    BootpCameraProfile p = quick_camera();
    p.tag = camsim::TagForm::TagFirst;
    BootpCamera camera(p);
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    int status = -1;
    const std::string out = headless(seg, "--list 3000", &status);
    camera.stop();
    EXPECT_EQ(status, 0) << out;
    EXPECT_GE(camera.status().discoversSent, 2) << "the camera had its chances";
    EXPECT_EQ(out.find("row "), std::string::npos) << out;
}

// "cam2" holds its address and its kernel answers echoes; nobody holds the
// other. Without CAP_NET_RAW and with the default group range, no test
// (2019) and every address free; a raw socket with it; ICMP datagram sockets
// once the group range admits them.
NVR_NETNS_TEST(NetPrimerExchange, PingFindsTheAddressInUse) {
    NVR_REQUIRE_TOOL("capsh");
    NetnsSegment seg;
    make_segment(seg);
    // The namespace's default group range, and no raw sockets: no test.
    int status = -1;
    const std::string out = seg.run_in(
        "pc", std::string("capsh --drop=cap_net_raw -- -c '") + NPR_HEADLESS + " --time-scale 10 --ping " + kCam2 + "'",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "box 2019 warning: This computer cannot detect IP address conflicts automatically.  Please confirm that "
              "the same address doesn't exist before setting an IP address.\n"
              "ping none 198.51.100.20: free\n");

    EXPECT_EQ(headless(seg, "--time-scale 10 --ping " + std::string(kCam2), &status),
              "ping raw 198.51.100.20: in use\n");
    EXPECT_EQ(headless(seg, "--time-scale 10 --ping 198.51.100.77", &status), "ping raw 198.51.100.77: free\n");
    ASSERT_TRUE(seg.allow_ping_sockets("pc"));
    EXPECT_EQ(headless(seg, "--time-scale 10 --ping " + std::string(kCam2), &status),
              "ping datagram 198.51.100.20: in use\n");
    EXPECT_EQ(headless(seg, "--time-scale 10 --ping 198.51.100.77", &status), "ping datagram 198.51.100.77: free\n");
}

}  // namespace
