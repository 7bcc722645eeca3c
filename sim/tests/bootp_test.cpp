// The simulated new camera's BOOTP/DHCP side in a private network segment
// (label netns): its DHCPDISCOVER as tshark decodes it on the bridge, a
// lease from dnsmasq, and its answer to offers that python3-scapy builds
// with right and wrong credentials.
#include "sim/bootp_camera.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/netns.h"
#include "sim/profile.h"
#include "sim/server.h"
#include "platform/testing/python.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using namespace std::chrono_literals;
using camsim::BootpCamera;
using camsim::BootpCameraProfile;
using camsim::BootpCameraStatus;
using platform::testing::Capture;
using platform::testing::kArrives;
using platform::testing::NetnsSegment;
using platform::testing::TempDir;

// make_segment gives this MAC to cam1, and the tests look for it in the tshark fields and in
// dnsmasq's lease file. The scapy test repeats it without colons, so both spellings must change
// together.
constexpr const char* kCameraMac = "00:80:45:00:00:01";

// Sub-option codes of a vendor value in hex, and the model text.
std::vector<int> sub_codes(const std::string& hex, std::string* model = nullptr) {
    std::vector<uint8_t> b;
    // Two hex digits make one byte. A last odd digit is dropped, and text that does not start with
    // a hex digit makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::vector<int> codes;
    // Each entry is a code byte, a length byte and that many data bytes. For "300104" the bytes
    // are 48, 1, 4: 0 + 2 + 1 fits in 3, so 48 is recorded and the walk ends at 3. An entry whose
    // length runs past the end stops the walk and is not listed, so a cut-off block shows up as a
    // missing code.
    for (size_t at = 0; at + 1 < b.size() && at + 2 + b[at + 1] <= b.size(); at += 2 + b[at + 1]) {
        codes.push_back(b[at]);
        if (b[at] == 33 && model) *model = std::string(b.begin() + long(at) + 2, b.begin() + long(at) + 2 + b[at + 1]);
    }
    return codes;
}

// Only the two times differ from the profile's defaults, so identity and credentials in the
// expectations below are the default ones.
BootpCameraProfile quick_camera() {
    BootpCameraProfile p;
    p.discoverInterval = 200ms;
    p.ackWait = 200ms;  // the offers here are never acknowledged
    return p;
}

// A segment with the three roles of these tests.
void make_segment(NetnsSegment& seg) {
    // The ASSERT macros need a function that returns void, so the segment is passed in by
    // reference instead of being returned.
    ASSERT_TRUE(seg.ok()) << seg.error();
    ASSERT_TRUE(seg.add("pc", "198.51.100.1/24")) << seg.error();
    ASSERT_TRUE(seg.add("cam1", "", kCameraMac)) << seg.error();
    ASSERT_TRUE(seg.add("dhcp", "198.51.100.2/24")) << seg.error();
}

NVR_NETNS_TEST(BootpCamsim, DiscoverAsTsharkDecodesItOnTheBridge) {
    NVR_REQUIRE_TOOL("dumpcap", "tshark");
    NetnsSegment seg;
    make_segment(seg);
    // Opened before the camera starts, so the first discovers are captured too.
    Capture capture;
    ASSERT_TRUE(capture.ok());
    BootpCamera camera(quick_camera());
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    ASSERT_TRUE(camera.wait_until([](const BootpCameraStatus& s) { return s.discoversSent >= 3; }, kArrives));
    // The camera's own counter says only that it sent the packets. This second wait makes sure the
    // capture holds three of them before it is decoded.
    ASSERT_TRUE(capture.wait_for("dhcp.option.dhcp == 1", 3));
    camera.stop();

    const std::string fields =
        capture.fields("dhcp.option.dhcp == 1", {"ip.src", "ip.dst", "udp.dstport", "dhcp.hw.mac_addr",
                                                  "dhcp.option.vendor.value", "dhcp.flags.bc"});
    // One line per packet, with the fields joined by "|" in the order asked for and the vendor
    // value in hex. The closing newline pins the end of the line, and one matching discover is
    // enough.
    ASSERT_NE(fields.find("0.0.0.0|255.255.255.255|67|00:80:45:00:00:01|" + platform::testing::hex_of("UVVPUlZF") +
                          "|1\n"),
              std::string::npos)
        << fields;
    const std::string decoded = capture.decoded("dhcp.option.dhcp == 1");
    std::string model;
    // Comparing whole vectors checks the order of the sub-options as well as their presence.
    EXPECT_EQ(sub_codes(platform::testing::dhcp_option_value(decoded, 129), &model), (std::vector<int>{33, 32, 48, 64})) << decoded;
    EXPECT_EQ(model, "KX-R6");
    // This filter runs over the whole capture, not just the discovers. An empty result means
    // tshark found no frame malformed or marked as an error.
    EXPECT_EQ(capture.fields("_ws.malformed || _ws.expert.severity == error", {"frame.number"}), "");
}

NVR_NETNS_TEST(BootpCamsim, DnsmasqLeasesAnAddressAndTheCameraReportsState4FromIt) {
    NVR_REQUIRE_TOOL("dnsmasq", "dumpcap", "tshark");
    NetnsSegment seg;
    make_segment(seg);
    TempDir tmp;
    // "nobody" is not mapped in the user namespace: dnsmasq stays root there.
    seg.spawn("dhcp",
              {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--port=0", "--interface=eth0",
               "--bind-interfaces", "--no-ping", "--dhcp-range=198.51.100.100,198.51.100.150,255.255.255.0,1h",
               "--dhcp-leasefile=" + tmp.file("leases"), "--pid-file=" + tmp.file("pid"), "--log-facility=-"},
              tmp.path() / "dnsmasq.log");
    Capture capture;
    ASSERT_TRUE(capture.ok());
    BootpCamera camera(quick_camera());
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;
    // Nothing waits for dnsmasq to be ready: the camera repeats its discover, so one sent too
    // early costs only an interval. The server's log is printed if no lease arrives in time.
    ASSERT_TRUE(camera.wait_until([](const BootpCameraStatus& s) { return s.addressState == 4; }, kArrives))
        << platform::testing::read_text(tmp.path() / "dnsmasq.log");
    const BootpCameraStatus leased = camera.status();
    EXPECT_EQ(leased.leaseServer, "198.51.100.2");
    // A loose prefix check, as the pool runs from .100 to .150. The lease file below ties the
    // exact address to the camera's MAC.
    EXPECT_TRUE(leased.address.starts_with("198.51.100.1")) << leased.address;
    EXPECT_EQ(leased.mask, "255.255.255.0");
    const std::string leases = platform::testing::read_text(tmp.path() / "leases");
    EXPECT_NE(leases.find(std::string(kCameraMac) + " " + leased.address), std::string::npos) << leases;
    // The lease must also be set on the interface itself, with /24 matching the mask
    // 255.255.255.0.
    EXPECT_NE(seg.run_in("cam1", "ip -4 -o addr show dev eth0").find(leased.address + "/24"), std::string::npos);

    // Its next discovers come from that address and say state 4.
    const int sent = leased.discoversSent;
    // Counted from the snapshot taken after the lease, so earlier discovers do not satisfy it:
    // with 5 sent, the wait ends at 7.
    ASSERT_TRUE(camera.wait_until([&](const BootpCameraStatus& s) { return s.discoversSent >= sent + 2; }, kArrives));
    const std::string own = "dhcp.option.dhcp == 1 && ip.src == " + leased.address;
    ASSERT_TRUE(capture.wait_for(own));
    camera.stop();
    const std::string decoded = capture.decoded(own);
    const std::string block = platform::testing::dhcp_option_value(decoded, 129);
    // In hex, 30 is sub-option 48, 01 its length and 04 the state.
    EXPECT_NE(block.find("300104"), std::string::npos) << decoded;
}

NVR_NETNS_TEST(BootpCamsim, ScapyOffersGetTheResultOfTheCredentialCheck) {
    NVR_REQUIRE_PYTHON(python, "scapy");
    NVR_REQUIRE_TOOL("dumpcap");
    NetnsSegment seg;
    make_segment(seg);
    Capture capture;  // kept for the record
    ASSERT_TRUE(capture.ok());
    BootpCamera camera(quick_camera());
    std::string error;
    ASSERT_TRUE(camera.start(error, seg.ns_path("cam1"))) << error;

    // In "pc": wait for the camera's discover, answer it with an offer scapy
    // builds, print the result byte of the request that follows.
    TempDir tmp;
    const std::string script = tmp.file("offer.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python runs it. In the script, options start at byte 240, after the 236-byte fixed
    // header and the 4-byte cookie. If no matching packet comes for 60 seconds, the timeout ends
    // it with a nonzero status. A request without option 128 prints 3f, which neither expectation
    // accepts.
    std::ofstream(script) << R"PY(
import base64, socket, sys
from scapy.all import BOOTP, DHCP, raw
mac, credentials = bytes.fromhex(sys.argv[1]), sys.argv[2].encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b'eth0')
s.bind(('0.0.0.0', 67))
s.settimeout(60)

def options(data):
    out, at = {}, 240
    while at + 1 < len(data) and data[at] != 255:
        if data[at] == 0:
            at += 1
            continue
        out.setdefault(data[at], data[at + 2:at + 2 + data[at + 1]])
        at += 2 + data[at + 1]
    return out

def wait_for(kind):
    while True:
        data, _ = s.recvfrom(2048)
        if data[28:34] == mac and options(data).get(53) == bytes([kind]):
            return data

discover = wait_for(1)
offer = BOOTP(op=2, xid=int.from_bytes(discover[4:8], 'big'), yiaddr='198.51.100.50', siaddr='198.51.100.1',
              chaddr=mac) / DHCP(options=[('message-type', 'offer'), ('server_id', '198.51.100.1'),
                                          ('subnet_mask', '255.255.255.0'),
                                          ('vendor_specific', base64.b64encode(credentials)), 'end'])
s.sendto(raw(offer), ('255.255.255.255', 68))
request = options(wait_for(3))
print('result', request.get(128, b'?').hex(), 'server', socket.inet_ntoa(request.get(54, b'\0\0\0\0')))
)PY";
    const std::string mac = "008045000001";
    int status = -1;
    std::string out = seg.run_in("pc", python + " " + script + " " + mac + " QUORVE:admin:12345", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("result 01 server 198.51.100.1"), std::string::npos) << out;
    // The same camera is still running. The script first waits for a new discover, so this also
    // needs the camera to return to discovering after the first offer went unacknowledged.
    out = seg.run_in("pc", python + " " + script + " " + mac + " QUORVE:admin:54321", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("result 00 server 198.51.100.1"), std::string::npos) << out;
    // The camera's own record must agree, in order and with exactly one result per offer.
    EXPECT_EQ(camera.status().resultsSent, (std::vector<int>{1, 0}));
}

// Off loopback a server binds only the documentation range, and only on the
// harness's option; the profile file takes such an address for that case.
TEST(BootpCamsimAddresses, DocumentationRangeOnlyInAHarnessNamespace) {
    const struct {
        const char* address;
        bool plain, harness;
    } cases[] = {
        {"127.0.0.2", true, true},     {"127.255.0.1", true, true}, {"198.51.100.5", false, true},
        {"198.51.101.5", false, false}, {"10.0.0.1", false, false},  {"0.0.0.0", false, false},
        {"camera", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camsim::address_usable(c.address, false), c.plain) << c.address;
        EXPECT_EQ(camsim::address_usable(c.address, true), c.harness) << c.address;
    }
    camsim::ServerProfile p;
    p.address = "198.51.100.5";
    camsim::CameraServer server(p);
    std::string error;
    // Started without the harness option, the server must refuse the address and say why.
    EXPECT_FALSE(server.start(error));
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
    // Parsing accepts what start refused above, since the option is not known at that point. An
    // address that is unusable either way already fails here.
    EXPECT_TRUE(camsim::profile_parse("[server]\naddress = 198.51.100.5\n", error)) << error;
    EXPECT_FALSE(camsim::profile_parse("[server]\naddress = 10.0.0.1\n", error));
}

}  // namespace
