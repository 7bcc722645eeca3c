// The wire format by tables: the option and sub-option scans, the device tag
// in its 8- and 12-byte forms, the values of a camera's datagram with their
// bounds, the credential text, the vendor block and the reply's layout.
#include "tools/netprimer/core/npr_bootp.h"

#include <gtest/gtest.h>

#include "tools/netprimer/core/tests/camera_datagram.h"

namespace netprimer {
namespace {

using namespace netprimer::testing;

std::vector<uint8_t> Area(const std::vector<uint8_t>& after_cookie) {
    std::vector<uint8_t> a(kOptionsSize, 0);
    std::copy(kCookie, kCookie + 4, a.begin());
    std::copy(after_cookie.begin(), after_cookie.begin() + std::min(after_cookie.size(), a.size() - 4), a.begin() + 4);
    return a;
}

std::string Found(std::optional<std::span<const uint8_t>> v) {
    return v ? std::string(v->begin(), v->end()) : "<none>";
}

TEST(OptionScan, StopsAtEndAtAZeroCodeAndAtTheAreasEnd) {
    const std::vector<uint8_t> pad_then_43 = Cat({{0}, Opt(43, Text("abc"))});
    std::vector<uint8_t> to_edge(250, 0);  // option 99 whose value runs exactly to the end of the area
    to_edge[0] = 99;
    to_edge[1] = 250;
    std::vector<uint8_t> past_edge = to_edge;
    past_edge[1] = 251;
    const struct {
        const char* what;
        std::vector<uint8_t> options;
        uint8_t code;
        std::string found;
    } cases[] = {
        {"first", Cat({Opt(43, Text("abc")), kEnd}), 43, "abc"},
        {"after another", Cat({Opt(53, {1}), Opt(43, Text("abc")), kEnd}), 43, "abc"},
        {"after the end code", Cat({kEnd, Opt(43, Text("abc"))}), 43, "<none>"},
        {"a zero code ends the list", pad_then_43, 43, "<none>"},
        {"empty value", Cat({Opt(50, {}), kEnd}), 50, ""},
        {"value to the area's end", to_edge, 99, std::string(250, '\0')},
        {"value past the area's end", past_edge, 99, "<none>"},
        {"missing", Cat({Opt(53, {1}), kEnd}), 54, "<none>"},
    };
    for (const auto& c : cases) {
        const auto area = Area(c.options);
        EXPECT_EQ(Found(FindOption(area, c.code)), c.found) << c.what;
    }
    // Sub-options follow the same rule inside a value, without a cookie.
    const auto subs = Cat({Opt(33, Text("KX-R6")), {0}, Opt(48, {2})});
    EXPECT_EQ(Found(FindSubOption(subs, 33)), "KX-R6");
    EXPECT_EQ(Found(FindSubOption(subs, 48)), "<none>");
    EXPECT_EQ(Found(FindSubOption(std::vector<uint8_t>{32, 5, 1}, 32)), "<none>");  // length past the value
}

TEST(DeviceTag, EightAndTwelveByteFormsEitherWayRound) {
    const struct {
        const char* what;
        std::vector<uint8_t> options;
        bool cookie;
        bool tagged;
    } cases[] = {
        {"8 bytes", Cat({kTag, kEnd}), true, true},
        {"12 bytes, tag last", Cat({Opt(43, Text("abcdUVVPUlZF")), kEnd}), true, true},
        {"12 bytes, tag first", Cat({Opt(43, Text("UVVPUlZFabcd")), kEnd}), true, false},
        {"seventh character", Cat({Opt(43, Text("UVVPUlZFWA==")), kEnd}), true, false},
        {"seventh character, 16 bytes", Cat({Opt(43, Text("UVVPUlZFWA==AAAA")), kEnd}), true, false},
        {"not a multiple of 4", Cat({Opt(43, Text("UVVPUlZ")), kEnd}), true, false},
        {"outside the alphabet", Cat({Opt(43, Text("UVVP*lZF")), kEnd}), true, false},
        {"text ends at a zero byte", Cat({Opt(43, Cat({Text("UVVPUlZF"), {0}})), kEnd}), true, true},
        {"pad and more read up to the pad", Cat({Opt(43, Text("UVVPUlZF====AAAA")), kEnd}), true, true},
        {"over-long text", Cat({Opt(43, Text("UVVPUlZF" + std::string(60, '='))), kEnd}), true, false},
        {"no cookie", Cat({kTag, kEnd}), false, false},
        {"a zero before option 43", Cat({{0}, kTag, kEnd}), true, false},
        {"no option 43", Cat({Opt(53, {1}), kEnd}), true, false},
    };
    for (const auto& c : cases) {
        CameraPacket p;
        p.options = c.options;
        p.cookie = c.cookie;
        EXPECT_EQ(IsTaggedRequest(OptionsArea(Make(p))), c.tagged) << c.what;
    }
}

TEST(PacketValues, ReadWithTheirDefaultsAndBounds) {
    CameraPacket p;
    p.source = Ip(198, 51, 100, 9);
    p.options = Cat({Opt(53, {3}), Opt(54, Be32(Ip(198, 51, 100, 1))), Opt(50, Be32(Ip(198, 51, 100, 50))),
                     Opt(1, Be32(Ip(255, 255, 255, 0))), Opt(3, Be32(Ip(198, 51, 100, 254))), kTag,
                     Block(129, 1, 4, 2), kEnd});
    auto v = ReadPacketValues(Make(p));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->mac_text, "00-80-45-00-00-01");
    EXPECT_EQ(v->message_type, 3);
    EXPECT_EQ(v->server_id, Ip(198, 51, 100, 1));
    EXPECT_EQ(v->requested_address, Ip(198, 51, 100, 50));
    EXPECT_EQ(v->model, "KX-R6");
    EXPECT_EQ(v->extended_support, 1);
    EXPECT_EQ(v->address_state, 4);
    EXPECT_EQ(v->video_signal, 2);
    EXPECT_FALSE(v->uses_241);
    EXPECT_EQ(v->mask_text, "255.255.255.0");
    EXPECT_EQ(v->router_text, "198.51.100.254");
    EXPECT_TRUE(v->router_present);

    // No vendor block at all: the first camera generation.
    p.options = Cat({Opt(53, {1}), Opt(54, Be32(1)), Opt(3, Be32(0)), kTag, kEnd});
    v = ReadPacketValues(Make(p));
    EXPECT_EQ(v->model, "KX-R1/KX-R1R");
    EXPECT_EQ(v->extended_support, 0);
    EXPECT_EQ(v->video_signal, -1);
    EXPECT_FALSE(v->server_id) << "option 54 is read from a request only";
    EXPECT_EQ(v->router_text, "0.0.0.0");
    EXPECT_FALSE(v->router_present);

    // Under 241, without model and video; 129 wins over 241.
    p.options = Cat({kTag, Opt(241, Cat({Opt(32, {1})})), kEnd});
    v = ReadPacketValues(Make(p));
    EXPECT_TRUE(v->uses_241);
    EXPECT_EQ(v->model, "unknown");
    EXPECT_EQ(v->video_signal, -1);
    p.options = Cat({kTag, Opt(129, Opt(33, Text("A"))), Opt(241, Opt(33, Text("B"))), kEnd});
    v = ReadPacketValues(Make(p));
    EXPECT_EQ(v->model, "A");
    EXPECT_FALSE(v->uses_241);

    // Integers fill from the least significant byte, at most four bytes;
    // address options of another length are absent; the model is cut.
    p.options = Cat({kTag, Opt(1, {255, 255, 255, 0, 0}), Opt(3, {10, 0, 0}),
                     Opt(129, Cat({Opt(48, {0x02, 0x01}), Opt(64, {1, 0, 0, 0, 9}), Opt(33, Text(std::string(120, 'M')))})),
                     kEnd});
    v = ReadPacketValues(Make(p));
    EXPECT_EQ(v->address_state, 0x0102);
    EXPECT_EQ(v->video_signal, 1);
    EXPECT_EQ(v->model, std::string(kMaxModelName, 'M'));
    EXPECT_EQ(v->mask_text, "");
    EXPECT_EQ(v->router_text, "");
}

TEST(PacketValues, HardwareLengthBoundsTheMacText) {
    for (const auto& [hlen, mac] : std::vector<std::pair<uint8_t, std::optional<std::string>>>{
             {6, "00-80-45-00-00-01"},
             {0, ""},
             {16, "00-80-45-00-00-01-00-00-00-00-00-00-00-00-00-00"},
             {17, std::nullopt},
             {255, std::nullopt}}) {
        CameraPacket p;
        p.hlen = hlen;
        p.options = Cat({kTag, kEnd});
        const auto v = ReadPacketValues(Make(p));
        EXPECT_EQ(v ? std::optional<std::string>(v->mac_text) : std::nullopt, mac) << int(hlen);
    }
}

TEST(Credentials, Base64OfTheTagUserAndPasswordWithinSeventyNineCharacters) {
    EXPECT_EQ(MakeCredentialText("admin", "12345"), "UVVPUlZFOmFkbWluOjEyMzQ1");
    EXPECT_EQ(MakeCredentialText("b\xC3\xA9n\xC3\xA9" "dicte", "pw"), "UVVPUlZFOmLDqW7DqWRpY3RlOnB3");  // UTF-8
    const std::string u25(25, 'u'), p24(24, 'p'), p25(25, 'p');
    EXPECT_EQ(MakeCredentialText(u25, p24).size(), 76u);
    EXPECT_TRUE(CredentialTextFits(u25, p24));   // 49 bytes together
    EXPECT_FALSE(CredentialTextFits(u25, p25));  // 50: the text would be 80 characters
}

TEST(VendorBlock, SixteenBytesUnder129Or241) {
    VendorBlock b = MakeSettingsBlock(false, 480, 1);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes().begin(), b.bytes().end()),
              (std::vector<uint8_t>{129, 14, 16, 2, 0x01, 0x88, 1, 4, 0x00, 0x00, 0x01, 0xE0, 64, 1, 1, 255}));
    b = MakeSettingsBlock(true, -540, 255);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes().begin(), b.bytes().end()),
              (std::vector<uint8_t>{241, 14, 16, 2, 0x01, 0x88, 1, 4, 0xFF, 0xFF, 0xFD, 0xE4, 64, 1, 255, 255}));

    VendorBlock empty;
    EXPECT_FALSE(empty.AddVendorSubOption(1, std::vector<uint8_t>{1}));
    EXPECT_TRUE(empty.bytes().empty());
    VendorBlock full;
    full.Reset(129);
    const std::vector<uint8_t> big(200, 7);
    EXPECT_TRUE(full.AddVendorSubOption(1, big));
    EXPECT_FALSE(full.AddVendorSubOption(2, std::vector<uint8_t>(60, 7))) << "the length byte would pass 255";
    EXPECT_EQ(full.bytes().size(), 205u);
    EXPECT_EQ(full.bytes().back(), 255);
}

TEST(Reply, FourHundredNinetyTwoBytesWithTheCamerasXidAndMac) {
    CameraPacket p;
    p.xid = 0xCAFEF00D;
    p.options = Cat({Opt(53, {1}), kTag, Block(129), kEnd});
    Datagram d = Make(p);
    d.bytes[8] = 0x12;   // secs
    d.bytes[10] = 0x80;  // broadcast flag
    d.bytes[500] = 0xAB;  // beyond the reply
    const VendorBlock block = MakeSettingsBlock(false, 0, 1);
    ReplyFields f;
    f.message_type = kDhcpOffer;
    f.new_address = Ip(198, 51, 100, 50);
    f.server_address = Ip(198, 51, 100, 1);
    f.host_name = "setup-pc";
    f.mask_text = "255.255.255.0";
    f.gateway_text = "198.51.100.254";
    f.credential_text = MakeCredentialText("admin", "12345");
    f.vendor_block = block.bytes();
    const auto r = BuildReply(d, f);
    ASSERT_TRUE(r);
    const std::vector<uint8_t> head(r->begin(), r->begin() + 28);
    EXPECT_EQ(head, Cat({{2, 1, 6, 0}, Be32(0xCAFEF00D), {0, 0, 0, 0}, Be32(0), Be32(Ip(198, 51, 100, 50)),
                         Be32(Ip(198, 51, 100, 1)), Be32(0)}));
    EXPECT_EQ(std::vector<uint8_t>(r->begin() + 28, r->begin() + 34), (std::vector<uint8_t>{0, 0x80, 0x45, 0, 0, 1}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data() + 44)), "setup-pc");
    const auto options = Cat({{99, 130, 83, 99}, Opt(53, {2}), Opt(54, Be32(Ip(198, 51, 100, 1))),
                              Opt(1, Be32(Ip(255, 255, 255, 0))), Opt(3, Be32(Ip(198, 51, 100, 254))),
                              Opt(43, Text("UVVPUlZFOmFkbWluOjEyMzQ1")),
                              std::vector<uint8_t>(block.bytes().begin(), block.bytes().end()), kEnd});
    EXPECT_EQ(std::vector<uint8_t>(r->begin() + 236, r->begin() + 236 + options.size()), options);
    EXPECT_TRUE(std::all_of(r->begin() + 236 + options.size(), r->end(), [](uint8_t b) { return b == 0; }));

    // Mask "0.0.0.0", no gateway, no block: cookie, 53, 54, 43, 255.
    f.mask_text = "0.0.0.0";
    f.gateway_text = "";
    f.vendor_block = {};
    f.message_type = kDhcpAck;
    const auto ack = BuildReply(d, f);
    ASSERT_TRUE(ack);
    const auto ack_options = Cat({{99, 130, 83, 99}, Opt(53, {5}), Opt(54, Be32(Ip(198, 51, 100, 1))),
                                  Opt(43, Text("UVVPUlZFOmFkbWluOjEyMzQ1")), kEnd});
    EXPECT_EQ(std::vector<uint8_t>(ack->begin() + 236, ack->begin() + 236 + ack_options.size()), ack_options);

    // What would pass the 256-byte area is refused, never written past it.
    f.credential_text = std::string(240, 'A');
    f.vendor_block = block.bytes();
    EXPECT_FALSE(BuildReply(d, f));
    f.host_name = std::string(100, 'h');
    f.credential_text = "x";
    const auto cut = BuildReply(d, f);
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut->data() + 44)), std::string(63, 'h'));
}

TEST(DottedQuad, ExactFormOnly) {
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"192.168.0.1", Ip(192, 168, 0, 1)}, {"0.0.0.0", 0u},        {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2a.3.4", std::nullopt},          {"1.2.3", std::nullopt}, {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},         {"1..3.4", std::nullopt}, {"0001.1.1.1", std::nullopt},
        {" 1.2.3.4", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseDottedQuad(text), value) << text;
}

}  // namespace
}  // namespace netprimer
