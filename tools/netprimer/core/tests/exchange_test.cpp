// The exchange on a fake clock with a recording host: the list, the offer,
// the pause, the result boxes and the acknowledgement after the box, the
// repeated discover, the timer, reply failures; datagrams made by scapy.
#include "tools/netprimer/core/npr_exchange.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <sstream>

#include "platform/testing/python.h"
#include "platform/testing/tools.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/core/tests/camera_datagram.h"

namespace netprimer {
namespace {

using namespace netprimer::testing;
using platform::clock::FakeClock;
using std::chrono::milliseconds;

// The PC's own address in these tests: expected as option 54 of each checked reply and as the
// local address of the reply's route. A request that names another server in option 54 does not
// count as an answer to this PC.
const uint32_t kPc = Ip(198, 51, 100, 1);

// Records every call in order as a line; replies are kept whole.
struct RecordingHost : CoreHost {
    void RowsChanged() override { events.push_back("rows"); }
    void ProgressText(uint32_t id) override { events.push_back("progress " + std::to_string(id)); }
    void CloseProgress() override { events.push_back("progress closed"); }
    // The event is recorded before on_box runs, so a test can look at the host while the box still
    // counts as open. For the core, the box is closed when this call returns.
    void ShowMessage(uint32_t id, Icon icon) override {
        events.push_back("box " + std::to_string(id) + " " + std::to_string(int(icon)));
        if (on_box) on_box();
    }
    void GiveMainWindowBack() override { events.push_back("main window back"); }
    void PauseReading(bool paused) override { events.push_back(paused ? "pause" : "resume"); }
    // Records nothing, so the exact event lists do not depend on how often the deadline moves. The
    // tests ask NextDeadline() instead.
    void DeadlineChanged() override {}
    // The bytes are copied because a span does not own them. The reply is recorded even when
    // `fail` makes it a failure, so a failed reply still shows up as a "reply" event before the
    // "end" event.
    SendOutcome SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) override {
        replies.emplace_back(bytes.begin(), bytes.end());
        routes.push_back(route);
        // The options area starts with the four cookie bytes, then 53, its length 1 and its value,
        // hence the offset 4 + 2 = 6. An offer is recorded as "reply 2", an acknowledgement as
        // "reply 5".
        events.push_back("reply " + std::to_string(bytes[kOptionsOffset + 6]));  // option 53's value
        return fail;
    }
    void EndProgram(const std::string& text) override { events.push_back("end " + text); }

    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> replies;
    std::vector<ReplyRoute> routes;
    // Left alone, it lets the exchange go on. A test sets it just before the reply that is to
    // fail.
    SendOutcome fail;
    std::function<void()> on_box;
};

// The defaults give the camera that Entered() targets, with its vendor block under option 129.
// Another `mac` makes it a bystander, and an empty `block` leaves the vendor option out
// altogether.
Datagram Discover(uint8_t mac = 1, std::vector<uint8_t> block = Block(129)) {
    CameraPacket p;
    p.mac_last = mac;
    p.options = Cat({Opt(53, {kDhcpDiscover}), kTag, block, kEnd});
    return Make(p);
}

// The defaults form a request that is accepted: result 1 under option 128, this PC as the server,
// and the address from Entered(). Each parameter lets a test change one of these conditions and
// leave the others intact.
Datagram Request(std::vector<uint8_t> result = Opt(128, {1}), uint32_t server = kPc,
                 std::optional<uint32_t> requested = Ip(198, 51, 100, 50), std::vector<uint8_t> tag = kTag) {
    CameraPacket p;
    p.options = Cat({Opt(53, {kDhcpRequest}), Opt(54, Be32(server)), tag, result, Block(129), kEnd});
    if (requested) p.options.insert(p.options.begin(), {50, 4, uint8_t(*requested >> 24), uint8_t(*requested >> 16),
                                                        uint8_t(*requested >> 8), uint8_t(*requested)});
    return Make(p);
}

// Fills a request for the camera that Discover() and Request() speak for by default. With
// `extended` false the vendor block and the time zone keep their defaults, which is how the simple
// dialog is represented.
ExchangeRequest Entered(bool extended = true) {
    ExchangeRequest r;
    r.target_mac = MacOf(1);
    r.new_address = "198.51.100.50";
    r.user = "admin";
    r.password = "12345";
    r.mask = "255.255.255.0";
    r.gateway = "198.51.100.254";
    if (extended) {
        // The first argument picks the option number, false for 129 and true for 241. The zone is
        // in minutes with the sign turned round, so -540 means nine hours ahead of GMT.
        r.vendor_block = MakeSettingsBlock(false, -540, 1);
        r.time_zone = -540;
    }
    return r;
}

// The slice begins at the magic cookie, not at the first option, and runs to the end of the
// datagram.
std::vector<uint8_t> OptionsOf(const std::vector<uint8_t>& reply) {
    return {reply.begin() + kOptionsOffset, reply.end()};
}

class Exchange : public ::testing::Test {
  protected:
    // Hands over the recorded events and leaves the list empty, so the next comparison covers just
    // what happened in between. A call whose result is dropped clears the events of the set-up
    // steps.
    std::vector<std::string> Take() { return std::exchange(host.events, {}); }

    FakeClock clock;
    RecordingHost host;
    // Declared last because members are built in order of declaration and destroyed in reverse:
    // the host and the clock exist before the core and outlive it.
    NetPrimerCore core{host, clock, "setup-pc"};
};

TEST_F(Exchange, TaggedCamerasAreListedNewestFirst) {
    core.OnPacketReceived(Discover(1));
    // Without a vendor block the camera is still listed, under the model text "KX-R1/KX-R1R"
    // expected below.
    core.OnPacketReceived(Discover(2, {}));
    CameraPacket untagged;
    untagged.mac_last = 3;
    // The right tag followed by four more characters. The whole option has to match, so a tag that
    // is only a prefix must not get the camera listed.
    untagged.options = Cat({Opt(53, {1}), Opt(43, Text("UVVPUlZFabcd")), kEnd});
    core.OnPacketReceived(Make(untagged));
    ASSERT_EQ(core.cameras().rows().size(), 2u);
    EXPECT_EQ(core.cameras().rows()[0].mac_text, MacOf(2));
    EXPECT_EQ(core.cameras().rows()[0].model, "KX-R1/KX-R1R");
    EXPECT_EQ(core.cameras().rows()[1].model, "KX-R6");

    // Any other tagged datagram updates the address column; a NAK changes nothing.
    CameraPacket nak;
    nak.source = Ip(198, 51, 100, 77);
    nak.options = Cat({Opt(53, {kDhcpNak}), kTag, kEnd});
    core.OnPacketReceived(Make(nak));
    EXPECT_EQ(core.cameras().rows()[1].address_text, "0.0.0.0");
    // The copy keeps the NAK's source address, so the address that was ignored a moment ago is now
    // taken because of the message type alone.
    CameraPacket inform = nak;
    // This block comes under 241 although the row was made from one under 129. The address and its
    // state follow the new datagram, while uses_241 must not.
    inform.options = Cat({Opt(53, {8}), kTag, Block(241, 0, 2), kEnd});
    core.OnPacketReceived(Make(inform));
    EXPECT_EQ(core.cameras().rows()[1].address_text, "198.51.100.77");
    EXPECT_EQ(core.cameras().rows()[1].address_state, 2);
    EXPECT_FALSE(core.cameras().rows()[1].uses_241) << "fixed when the row was made";
    EXPECT_TRUE(host.replies.empty());
}

TEST_F(Exchange, TheListKeepsAtMost1024Cameras) {
    for (int i = 0; i < 1100; ++i) {
        CameraPacket p;
        p.options = Cat({Opt(53, {1}), kTag, kEnd});
        Datagram d = Make(p);
        // The hardware address starts at byte 28, so bytes 32 and 33 are its last two octets.
        // Spreading the counter over both gives 1100 different cameras: i = 300 becomes 01-2C.
        d.bytes[32] = uint8_t(i >> 8);
        d.bytes[33] = uint8_t(i);
        core.OnPacketReceived(d);
    }
    EXPECT_EQ(core.cameras().rows().size(), kMaxCameraRows);
    // A listed camera is still updated.
    CameraPacket p;
    p.source = Ip(198, 51, 100, 3);
    p.options = Cat({Opt(53, {1}), kTag, kEnd});
    Datagram d = Make(p);
    // Camera 5 is among the first 1024 heard, so it has a row. The new source address must reach
    // it although the list is full.
    d.bytes[32] = 0;
    d.bytes[33] = 5;
    core.OnPacketReceived(d);
    EXPECT_EQ(core.cameras().Find("00-80-45-00-00-05")->address_text, "198.51.100.3");
}

// Follows one successful exchange from start to end: StartExchange, the target's discover, the
// offer, the pause run out by OnTimer, the request, the box, the acknowledgement. The event lists
// are compared whole, so an additional call to the host or a changed order fails the test.
TEST_F(Exchange, OfferPauseRequestBoxThenAcknowledgement) {
    core.OnPacketReceived(Discover());
    ASSERT_TRUE(core.StartExchange(Entered()));
    EXPECT_FALSE(core.StartExchange(Entered())) << "one exchange at a time";
    // The clock has not moved since StartExchange, so this pins the timeout to the confirmation
    // and not to the first datagram heard.
    EXPECT_EQ(core.NextDeadline(), clock.monotonic_now() + kExchangeTimeout);
    Take();

    // Another camera's discover only updates its row.
    core.OnPacketReceived(Discover(2));
    EXPECT_EQ(Take(), (std::vector<std::string>{"rows"}));

    core.OnPacketReceived(Discover());
    // The progress text changes before the offer is sent, and reading is paused only after it.
    // There is no "rows" event: during an exchange the target's discover is answered instead of
    // being used for the list.
    EXPECT_EQ(Take(), (std::vector<std::string>{"progress 1000", "reply 2", "pause"}));
    ASSERT_EQ(host.replies.size(), 1u);
    // Discover() sets neither value, so both come from the datagram that Make builds. The reply's
    // route repeats where the discover arrived.
    EXPECT_EQ(host.routes[0].interface_index, 7);
    EXPECT_EQ(host.routes[0].local_address, kPc);
    const auto block = MakeSettingsBlock(false, -540, 1);
    // The offer in its exact order: cookie, message type, this PC as server, mask, gateway, the
    // text made from user and password under option 43, the settings block unchanged, end. The
    // comparison is byte by byte, so swapping two options fails it.
    const auto offer = Cat({{99, 130, 83, 99}, Opt(53, {2}), Opt(54, Be32(kPc)), Opt(1, Be32(Ip(255, 255, 255, 0))),
                            Opt(3, Be32(Ip(198, 51, 100, 254))), Opt(43, Text("UVVPUlZFOmFkbWluOjEyMzQ1")),
                            std::vector<uint8_t>(block.bytes().begin(), block.bytes().end()), kEnd});
    // The fixed BOOTP fields before the cookie take 28 + 16 + 64 + 128 = 236 bytes. What follows
    // the end option is not compared.
    EXPECT_EQ(std::vector<uint8_t>(host.replies[0].begin() + 236, host.replies[0].begin() + 236 + offer.size()), offer);
    // During the pause the nearer of the two moments counts: the end of the pause, not the end of
    // the whole exchange.
    EXPECT_EQ(core.NextDeadline(), clock.monotonic_now() + kOfferPause);

    // One millisecond short of the three-second pause, so an early OnTimer must change nothing.
    // The next millisecond reaches the deadline exactly, and that already counts as expired.
    clock.advance(milliseconds(2999));
    core.OnTimer();
    EXPECT_TRUE(Take().empty());
    clock.advance(milliseconds(1));
    core.OnTimer();
    EXPECT_EQ(Take(), (std::vector<std::string>{"resume", "progress 1001"}));

    // The acknowledgement goes out only after the box is closed.
    bool acked_before_box_closed = false;
    // The offer is the first reply, so a second one seen while the box is open could only be an
    // acknowledgement sent too early.
    host.on_box = [&] { acked_before_box_closed = host.replies.size() > 1; };
    core.OnPacketReceived(Request());
    EXPECT_FALSE(acked_before_box_closed);
    // The box comes first, and only then does the progress window close and the acknowledgement go
    // out. The row changes after the acknowledgement, and the main window comes back last.
    EXPECT_EQ(Take(), (std::vector<std::string>{"box 1004 1", "progress closed", "reply 5", "rows", "main window back"}));
    ASSERT_EQ(host.replies.size(), 2u);
    // Built like the offer except for message type 5 and the settings block, which is left out:
    // the end option directly follows option 43.
    const auto ack = Cat({{99, 130, 83, 99}, Opt(53, {5}), Opt(54, Be32(kPc)), Opt(1, Be32(Ip(255, 255, 255, 0))),
                          Opt(3, Be32(Ip(198, 51, 100, 254))), Opt(43, Text("UVVPUlZFOmFkbWluOjEyMzQ1")), kEnd});
    EXPECT_EQ(std::vector<uint8_t>(host.replies[1].begin() + 236, host.replies[1].begin() + 236 + ack.size()), ack);
    EXPECT_EQ(core.cameras().Find(MacOf(1))->address_text, "198.51.100.50");
    EXPECT_TRUE(core.cameras().InSetList(MacOf(1)));
    EXPECT_EQ(core.remembered_time_zone(), -540);
    EXPECT_FALSE(core.exchange_running());
    EXPECT_FALSE(core.NextDeadline());

    // The entered values are gone: the camera's next discover is only listed.
    core.OnPacketReceived(Discover());
    EXPECT_EQ(Take(), (std::vector<std::string>{"rows"}));
}

// Runs the same exchange up to the request once per case, then checks which box the camera's
// result brings and that only an accepted result leads to an acknowledgement and to the set list.
TEST_F(Exchange, ResultsOfTheCamerasCheck) {
    const struct {
        const char* what;
        // Option 128 is looked at before 240, so a 0 under 128 refuses even when 240 says 1. A
        // request with neither has its own message and is not taken for a refusal.
        Datagram request;
        // Message id, then icon number, as ShowMessage records them: "box 2005 3" is message 2005
        // with icon 3.
        std::string box;
    } cases[] = {
        {"accepted under 240", Request(Opt(240, {1})), "box 1004 1"},
        {"128 wins over 240", Request(Cat({Opt(128, {0}), Opt(240, {1})})), "box 2004 2"},
        {"wrong credentials", Request(Opt(128, {0})), "box 2004 2"},
        {"failed", Request(Opt(128, {3})), "box 2011 2"},
        {"wireless LAN", Request(Opt(128, {17})), "box 2009 2"},
        {"PPP", Request(Opt(128, {18})), "box 2010 2"},
        {"another value", Request(Opt(128, {2})), "box 2005 3"},
        {"no result", Request({}), "box 2003 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host and core for each case hide the fixture's. With a shared core, the camera set
        // by the first accepted case would stay in the set list and spoil the check for the later
        // ones.
        RecordingHost h;
        NetPrimerCore core(h, clock, "pc");
        ASSERT_TRUE(core.StartExchange(Entered()));
        // No discover came before StartExchange, so the camera has no row yet. It is answered all
        // the same.
        core.OnPacketReceived(Discover());
        clock.advance(kOfferPause);
        core.OnTimer();
        // Drops the events of the offer and the pause so that the box is events[0]. The replies
        // are kept, which is why the count below includes the offer.
        h.events.clear();
        core.OnPacketReceived(c.request);
        ASSERT_FALSE(h.events.empty());
        EXPECT_EQ(h.events[0], c.box);
        const bool accepted = c.box == "box 1004 1";
        EXPECT_EQ(h.replies.size(), accepted ? 2u : 1u) << "an acknowledgement only on success";
        EXPECT_EQ(h.events.back(), "main window back");
        EXPECT_EQ(core.cameras().InSetList(MacOf(1)), accepted);
    }
}

// Sends datagrams that each miss one condition of the awaited request and checks that the exchange
// keeps waiting, then that a repeated discover is answered again.
TEST_F(Exchange, WhatIsNotTheTargetsRequestOnlyUpdatesTheRow) {
    ASSERT_TRUE(core.StartExchange(Entered()));
    core.OnPacketReceived(Discover());
    clock.advance(kOfferPause);
    core.OnTimer();
    Take();
    // Another server named, a NAK: no result yet.
    core.OnPacketReceived(Request(Opt(128, {1}), Ip(198, 51, 100, 2)));
    EXPECT_EQ(Take(), (std::vector<std::string>{"rows"}));
    CameraPacket nak;
    nak.options = Cat({Opt(53, {kDhcpNak}), kTag, kEnd});
    core.OnPacketReceived(Make(nak));
    EXPECT_TRUE(Take().empty());
    // A request whose tag is wrong is not read at all.
    core.OnPacketReceived(Request(Opt(128, {1}), kPc, Ip(198, 51, 100, 50), Opt(43, Text("UVVPUlZFabcd"))));
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(core.waiting_for_request());

    // A repeated discover gets a second, identical offer.
    core.OnPacketReceived(Discover());
    ASSERT_EQ(host.replies.size(), 2u);
    // The offer is built from the values kept since StartExchange and from the discover it
    // answers. Both are the same here, so the two offers must agree in every byte.
    EXPECT_EQ(host.replies[0], host.replies[1]);

    // Accepted without option 50: the row takes the offered address.
    clock.advance(kOfferPause);
    core.OnTimer();
    core.OnPacketReceived(Request(Opt(128, {1}), kPc, std::nullopt));
    EXPECT_EQ(core.cameras().Find(MacOf(1))->address_text, "198.51.100.50");
}

TEST_F(Exchange, The241CameraGetsItsBlockUnder241AndTheSimpleDialogNone) {
    core.OnPacketReceived(Discover(1, Block(241)));
    ExchangeRequest r = Entered();
    // The row made by the discover above decides the option number, so that discover has to come
    // first: the result of Find is used here without a check.
    r.vendor_block = MakeSettingsBlock(core.cameras().Find(MacOf(1))->uses_241, 0, 1);
    ASSERT_TRUE(core.StartExchange(r));
    core.OnPacketReceived(Discover(1, Block(241)));
    ASSERT_EQ(host.replies.size(), 1u);
    const auto options = OptionsOf(host.replies[0]);
    const auto block = FindOption(options, 241);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 14u);
    EXPECT_FALSE(FindOption(options, 129));
    clock.advance(kOfferPause);
    core.OnTimer();
    core.OnPacketReceived(Request(Opt(128, {0})));  // refused: the values are cleared

    // The simple dialog's confirmation carries no block, whatever came before.
    ASSERT_TRUE(core.StartExchange(Entered(false)));
    core.OnPacketReceived(Discover(1, Block(241)));
    ASSERT_EQ(host.replies.size(), 2u);
    const auto simple = OptionsOf(host.replies[1]);
    EXPECT_FALSE(FindOption(simple, 241));
    EXPECT_FALSE(FindOption(simple, 129));
}

TEST_F(Exchange, NoRequestWithinSixtySecondsEndsWithTheTimeOut) {
    ASSERT_TRUE(core.StartExchange(Entered()));
    core.OnPacketReceived(Discover());
    clock.advance(kOfferPause);
    core.OnTimer();
    // With the three seconds already spent this makes 59,999 ms since StartExchange, one short of
    // the limit, so the exchange must still be waiting.
    clock.advance(kExchangeTimeout - kOfferPause - milliseconds(1));
    core.OnTimer();
    EXPECT_TRUE(core.waiting_for_request());
    Take();
    clock.advance(milliseconds(1));
    core.OnTimer();
    // On a timeout the windows are put right first and the box comes last, the reverse of the
    // order after a camera's result.
    EXPECT_EQ(Take(), (std::vector<std::string>{"progress closed", "main window back", "box 2007 3"}));
    EXPECT_FALSE(core.exchange_running());
    EXPECT_FALSE(core.NextDeadline());
    // A request that arrives after the end gets no acknowledgement: the single reply is the
    // earlier offer.
    core.OnPacketReceived(Request());
    EXPECT_EQ(host.replies.size(), 1u);

    // The timer runs from the confirmation: a camera never heard ends the same way.
    ASSERT_TRUE(core.StartExchange(Entered()));
    clock.advance(kExchangeTimeout);
    core.OnTimer();
    EXPECT_EQ(Take().back(), "box 2007 3");
}

// Makes either the offer or the acknowledgement fail and checks the text given to EndProgram,
// which is the last call to the host.
TEST_F(Exchange, AFailedReplyEndsTheProgramWithItsFixedText) {
    const struct {
        SendOutcome failure;
        // Tells which reply fails. The two sendto() texts differ by an "&" in the one for the
        // offer, and only they carry the error number; the socket and option failures drop it.
        bool at_ack;
        std::string end;
    } cases[] = {
        {{SendFailure::kSend, ENETUNREACH}, false, "end Calling &sendto() failed for reply.(Err=101)"},
        {{SendFailure::kSend, ENETUNREACH}, true, "end Calling sendto() failed for reply.(Err=101)"},
        {{SendFailure::kSocket, EMFILE}, false, "end Error on socket() for reply."},
        {{SendFailure::kSetsockopt, EINVAL}, true, "end Error on setsockopt() for reply."},
    };
    for (const auto& c : cases) {
        RecordingHost h;
        NetPrimerCore core(h, clock, "pc");
        ASSERT_TRUE(core.StartExchange(Entered()));
        if (!c.at_ack) h.fail = c.failure;
        core.OnPacketReceived(Discover());
        if (c.at_ack) {
            clock.advance(kOfferPause);
            core.OnTimer();
            // Set only now, after the offer has gone out. Set earlier, the run would already end
            // at the offer.
            h.fail = c.failure;
            core.OnPacketReceived(Request());
        }
        EXPECT_EQ(h.events.back(), c.end);
        EXPECT_FALSE(core.exchange_running());
        EXPECT_FALSE(core.NextDeadline());
        const size_t before = h.events.size();
        // Camera 2 is not the target, so a running core would list it and record "rows". The
        // unchanged count shows that the core has stopped reading.
        core.OnPacketReceived(Discover(2));
        EXPECT_EQ(h.events.size(), before) << "nothing more is read";
    }
}

TEST_F(Exchange, ValuesThatCannotTravelAreRefusedAtTheStart) {
    ExchangeRequest r = Entered();
    // A user and a password of 25 characters each are too long together to be sent. The second
    // case is an address with three parts. Both are turned down before an exchange begins, so none
    // is running afterwards.
    r.user = std::string(25, 'u');
    r.password = std::string(25, 'p');
    EXPECT_FALSE(core.StartExchange(r));
    r = Entered();
    r.new_address = "198.51.100";
    EXPECT_FALSE(core.StartExchange(r));
    EXPECT_FALSE(core.exchange_running());
}

// Malformed datagrams made by scapy, an outside BOOTP/DHCP writer: a
// hardware length of 255, a zero before option 43, a tag and a vendor block
// whose lengths pass the area, a truncated datagram; none is listed or answered (and nothing reads
// past a buffer, which AddressSanitizer would report). A well-formed scapy
// DISCOVER is listed, to show the path is open.
TEST_F(Exchange, ScapyMadeDatagrams) {
    NVR_REQUIRE_PYTHON(python, "scapy");
    // A raw literal, so the \x escapes reach Python untouched. "long_tag" claims 255 bytes for
    // option 43. In "past_area" option 129 claims 0xf8 = 248 bytes but 246 are given, so its
    // length runs into the tag behind it. "truncated" stops at byte 240, right after the cookie,
    // and has no option left. The script prints one name and one hex text per line.
    const std::string script = R"PY(
from scapy.all import BOOTP, DHCP, raw
mac = bytes.fromhex('008045000001')
good = [('message-type', 'discover'), ('vendor_specific', b'UVVPUlZF'), (129, b'\x21\x05KX-R6\x20\x01\x01'), 'end']
cases = {
  'good': BOOTP(chaddr=mac, xid=1) / DHCP(options=good),
  'hlen255': BOOTP(chaddr=mac, hlen=255, xid=2) / DHCP(options=good),
  'zero_before_tag': BOOTP(chaddr=mac, xid=3) / DHCP(options=['pad', ('message-type', 'discover'), ('vendor_specific', b'UVVPUlZF'), 'end']),
}
long_tag = raw(BOOTP(chaddr=mac, xid=4)) + b'\x63\x82\x53\x63' + b'\x35\x01\x01' + b'\x2b\xffUVVPUlZF' + b'=' * 300
past_area = raw(BOOTP(chaddr=mac, xid=5)) + b'\x63\x82\x53\x63' + b'\x35\x01\x01' + b'\x81\xf8' + b'\x20' * 246 + b'\x2b\x08UVVPUlZF'
for name, p in cases.items():
    print(name, raw(p).hex())
print('long_tag', long_tag.hex())
print('past_area', past_area.hex())
print('truncated', raw(cases['good'])[:240].hex())
)PY";
    int status = -1;
    const std::string listing = platform::testing::run_python(python, script, &status);
    ASSERT_EQ(status, 0) << listing;
    std::map<std::string, Datagram> made;
    std::istringstream lines(listing);
    for (std::string name, hex; lines >> name >> hex;) {
        Datagram d;
        // Two hex digits make one byte. Anything longer than the buffer is cut here, which keeps
        // the loop below inside d.bytes.
        d.length = std::min(hex.size() / 2, d.bytes.size());
        for (size_t i = 0; i < d.length; ++i) d.bytes[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        // The hex text holds only the datagram's content, so the address it arrived on has to be
        // filled in.
        d.local_address = kPc;
        made[name] = d;
    }
    ASSERT_EQ(made.size(), 6u) << listing;
    // The scapy datagrams use the target's hardware address. With the exchange running, a
    // malformed one that got through would be answered and not listed, so both the rows and the
    // replies are checked.
    ASSERT_TRUE(core.StartExchange(Entered()));
    for (const char* bad : {"hlen255", "zero_before_tag", "long_tag", "past_area", "truncated"}) {
        core.OnPacketReceived(made[bad]);
        EXPECT_TRUE(core.cameras().rows().empty()) << bad;
        EXPECT_TRUE(host.replies.empty()) << bad;
    }
    core.OnPacketReceived(made["good"]);
    ASSERT_EQ(core.cameras().rows().size(), 0u) << "the target's discover is answered, not listed";
    ASSERT_EQ(host.replies.size(), 1u);
    // Byte 16 begins the "your address" field of a BOOTP reply: 198 is the first octet of the
    // entered 198.51.100.50.
    EXPECT_EQ(host.replies[0][16], 198);
}

}  // namespace
}  // namespace netprimer
