// The dialogs' rules by tables: OK, the address checks, what OK collects,
// the extended dialog's defaults, the main dialog's buttons and the start.
#include "tools/netprimer/core/npr_checks.h"

#include <gtest/gtest.h>

#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/core/tests/camera_datagram.h"

namespace netprimer {
namespace {

using netprimer::testing::Ip;

uint32_t A(const char* text) { return *ParseDottedQuad(text); }

TEST(AddressChecks, AddressAndMask) {
    const struct {
        const char *address, *mask;
        uint32_t message;
    } cases[] = {
        {"10.0.0.1", "255.0.0.0", 0},
        {"192.168.0.10", "255.255.255.0", 0},
        {"172.16.5.4", "255.255.0.0", 0},
        {"192.168.0.0", "255.255.255.0", kStrBadAddressMask},   // host part zero
        {"192.168.0.255", "255.255.255.0", kStrBadAddressMask},  // host part all ones
        {"192.168.0.10", "255.0.0.0", kStrBadAddressMask},     // shorter than 16 bits with the top bit set
        {"10.0.0.1", "0.255.0.0", kStrBadAddressMask},
        {"0.0.0.1", "255.0.0.0", kStrBadAddressMask},  // network part zero
        {"224.0.0.1", "255.255.255.0", kStrInvalidAddress},
        {"240.0.0.1", "255.255.255.0", kStrInvalidAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckAddressAndMask(A(c.address), A(c.mask)), c.message) << c.address;
}

TEST(AddressChecks, Gateway) {
    const struct {
        const char* gateway;
        uint32_t message;
    } cases[] = {
        {"198.51.100.254", 0},
        {"0.0.0.0", kStrInvalidGateway},
        {"224.1.1.1", kStrInvalidGateway},
        {"198.51.100.0", kStrBadGatewayMask},
        {"198.51.100.255", kStrBadGatewayMask},
        {"198.51.101.1", kStrBadAddressGateway},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckGateway(A("198.51.100.50"), A("255.255.255.0"), A(c.gateway)), c.message) << c.gateway;
}

TEST(AddressChecks, WhatEachDialogsOkShows) {
    const struct {
        bool extended;
        const char *address, *mask;
        bool ticked;
        const char* gateway;
        uint32_t message;
    } cases[] = {
        {false, "192.168.0.255", "", false, "", kStrBroadcastAddress},
        {false, "192.168.0.0", "", false, "", kStrNetworkAddress},
        {false, "192.168.0.10", "", false, "", 0},
        {true, "192.168.0.10", "255.255.255.0", false, "", 0},
        {true, "192.168.0.300", "255.255.255.0", false, "", kStrInvalidAddress},
        {true, "192.168.0.10", "255.255.255.255", false, "", kStrInvalidMask},
        {true, "192.168.0.0", "255.255.255.0", false, "", kStrBadAddressMask},
        {true, "192.168.0.10", "255.255.255.0", true, "192.168.0.", kStrInvalidGateway},
        {true, "192.168.0.10", "255.255.255.0", true, "192.168.1.1", kStrBadAddressGateway},
        {true, "192.168.0.10", "255.255.255.0", false, "192.168.1.1", 0},  // not ticked: not checked
    };
    for (const auto& c : cases) {
        DialogFields f;
        f.extended = c.extended;
        f.address = c.address;
        f.mask = c.mask;
        f.gateway_ticked = c.ticked;
        f.gateway = c.gateway;
        const CheckOutcome o = CheckDialogAddress(f);
        EXPECT_EQ(o.message, c.message) << c.address << " " << c.mask << " " << c.gateway;
        if (o.message == kStrBroadcastAddress || o.message == kStrNetworkAddress) EXPECT_EQ(o.insert, c.address);
    }
}

TEST(OkButton, EnabledExactlyWhenEveryRuleHolds) {
    CameraRow simple;
    simple.address_text = "198.51.100.9";
    CameraRow extended = simple;
    extended.extended_support = 1;
    extended.video_signal = 1;
    const auto fields = [](bool ext) {
        DialogFields f;
        f.extended = ext;
        f.user = "admin";
        f.password = "12345";
        f.address = "198.51.100.50";
        f.mask = "255.255.255.0";
        f.time_zone = 0;
        f.video_signal = 1;
        return f;
    };
    const struct {
        const char* what;
        bool ext;
        std::function<void(DialogFields&, CameraRow&)> change;
        bool enabled;
    } cases[] = {
        {"simple, all given", false, [](DialogFields&, CameraRow&) {}, true},
        {"no user", false, [](DialogFields& f, CameraRow&) { f.user.clear(); }, false},
        {"no password", false, [](DialogFields& f, CameraRow&) { f.password.clear(); }, false},
        {"no address", false, [](DialogFields& f, CameraRow&) { f.address.clear(); }, false},
        {"first part 0", false, [](DialogFields& f, CameraRow&) { f.address = "0.51.100.50"; }, false},
        {"last part 0", false, [](DialogFields& f, CameraRow&) { f.address = "198.51.100.0"; }, false},
        {"last part 00 is not 0", false, [](DialogFields& f, CameraRow&) { f.address = "198.51.100.00"; }, true},
        {"same address, simple", false, [](DialogFields& f, CameraRow&) { f.address = "198.51.100.9"; }, false},
        {"same address, extended", true, [](DialogFields& f, CameraRow&) { f.address = "198.51.100.9"; }, true},
        {"extended, all given", true, [](DialogFields&, CameraRow&) {}, true},
        {"no mask", true, [](DialogFields& f, CameraRow&) { f.mask.clear(); }, false},
        {"mask 0...", true, [](DialogFields& f, CameraRow&) { f.mask = "0.255.255.0"; }, false},
        {"gateway ticked, empty", true, [](DialogFields& f, CameraRow&) { f.gateway_ticked = true; }, false},
        {"gateway ticked, last 0", true,
         [](DialogFields& f, CameraRow&) {
             f.gateway_ticked = true;
             f.gateway = "198.51.100.0";
         },
         false},
        {"gateway ticked, given", true,
         [](DialogFields& f, CameraRow&) {
             f.gateway_ticked = true;
             f.gateway = "198.51.100.254";
         },
         true},
        {"no time zone", true, [](DialogFields& f, CameraRow&) { f.time_zone.reset(); }, false},
        {"no video signal", true, [](DialogFields& f, CameraRow&) { f.video_signal.reset(); }, false},
        {"no video signal, none needed", true,
         [](DialogFields& f, CameraRow& c) {
             f.video_signal.reset();
             c.video_signal = -1;
         },
         true},
        {"credentials at 49 bytes", false,
         [](DialogFields& f, CameraRow&) {
             f.user = std::string(25, 'u');
             f.password = std::string(24, 'p');
         },
         true},
        {"credentials at 50 bytes", false,
         [](DialogFields& f, CameraRow&) {
             f.user = std::string(25, 'u');
             f.password = std::string(25, 'p');
         },
         false},
    };
    for (const auto& c : cases) {
        DialogFields f = fields(c.ext);
        CameraRow camera = c.ext ? extended : simple;
        c.change(f, camera);
        const OkButtonState s = UpdateOkButton(f, camera);
        EXPECT_EQ(s.enabled, c.enabled) << c.what;
        EXPECT_EQ(s.credentials_too_long, std::string(c.what) == "credentials at 50 bytes") << c.what;
    }
}

TEST(Dialogs, WhatOkCollectsAndTheExtendedDefaults) {
    CameraRow camera;
    camera.mac_text = "00-80-45-00-00-01";
    camera.uses_241 = true;
    camera.video_signal = 2;
    camera.mask_text = "255.255.0.0";
    camera.router_text = "198.51.100.254";
    camera.router_present = true;
    DialogFields f;
    f.user = "admin";
    f.password = "12345";
    f.address = "198.51.100.50";

    ExchangeRequest r = CollectRequest(f, camera, Settings::FromText("[NetPrimer]\nsubnetmask=255.255.255.0\n"));
    EXPECT_EQ(r.mask, "255.255.255.0");
    EXPECT_EQ(r.gateway, "");
    EXPECT_TRUE(r.vendor_block.empty());
    EXPECT_EQ(CollectRequest(f, camera, Settings()).mask, "0.0.0.0") << "no key: no mask";
    EXPECT_TRUE(PingWanted(f, camera));

    f.extended = true;
    f.mask = "255.255.255.0";
    f.gateway = "198.51.100.254";
    f.time_zone = 480;
    f.video_signal = 2;
    r = CollectRequest(f, camera, Settings());
    EXPECT_EQ(r.gateway, "") << "not ticked";
    EXPECT_EQ(r.vendor_block.bytes()[0], 241);
    EXPECT_EQ(r.vendor_block.bytes()[14], 2);
    EXPECT_EQ(r.time_zone, 480);
    f.gateway_ticked = true;
    camera.video_signal = -1;
    r = CollectRequest(f, camera, Settings());
    EXPECT_EQ(r.gateway, "198.51.100.254");
    EXPECT_EQ(r.vendor_block.bytes()[14], 255) << "no video signal setting";

    camera.address_text = "198.51.100.50";
    EXPECT_FALSE(PingWanted(f, camera)) << "the extended dialog pings only a changed address";

    ExtendedDefaults d = ExtendedDialogDefaults(Settings(), camera);
    EXPECT_EQ(d.mask, "255.255.0.0");
    EXPECT_EQ(d.gateway, "198.51.100.254");
    EXPECT_TRUE(d.gateway_ticked);
    camera.router_present = false;
    camera.router_text.clear();
    d = ExtendedDialogDefaults(Settings::FromText("[NetPrimer]\nrouter=192.168.1.1\nsubnetmask=255.255.0.255\n"),
                               camera);
    EXPECT_EQ(d.gateway, "192.168.1.1");
    EXPECT_TRUE(d.gateway_ticked) << "the file's router ticks the box though the camera reported none";
    EXPECT_EQ(d.mask, "0.0.0.0");
}

TEST(MainDialog, ButtonsStartAndTheDhcpQuestion) {
    EXPECT_FALSE(MainDialogButtons(nullptr).initial_enabled);
    EXPECT_FALSE(MainDialogButtons(nullptr).settings_enabled);
    const struct {
        int state;
        const char* address;
        bool configured, settings_enabled;
    } rows[] = {
        {0, "0.0.0.0", false, false}, {1, "0.0.0.0", false, false}, {4, "198.51.100.120", true, true},
        {1, "198.51.100.120", true, true}, {2, "0.0.0.0", true, false}, {2, "198.51.100.50", true, true},
        {3, "198.51.100.50", false, true},
    };
    for (const auto& c : rows) {
        CameraRow r;
        r.address_state = c.state;
        r.address_text = c.address;
        const MainButtons b = MainDialogButtons(&r);
        EXPECT_EQ(b.settings_default, c.configured) << c.state << " " << c.address;
        EXPECT_EQ(b.initial_enabled, !c.configured) << c.state << " " << c.address;
        EXPECT_EQ(b.settings_enabled, c.settings_enabled) << c.state << " " << c.address;
    }

    // A camera without extended support set earlier in the run gives 3002.
    CameraList list;
    PacketValues v;
    v.mac_text = "00-80-45-00-00-01";
    ASSERT_TRUE(list.UpdateCameraRow(v, "0.0.0.0"));
    EXPECT_EQ(StartInitialSetting(*list.Find(v.mac_text), list), StartAction::kSimpleDialog);
    list.AddToSetList(v.mac_text);
    EXPECT_EQ(StartInitialSetting(*list.Find(v.mac_text), list), StartAction::kAlreadyChanged);
    v.extended_support = 1;
    ASSERT_TRUE(list.UpdateCameraRow(v, "0.0.0.0"));
    EXPECT_EQ(StartInitialSetting(*list.Find(v.mac_text), list), StartAction::kExtendedDialog);

    // A DHCP server's address, heard while the dialog was open.
    EXPECT_FALSE(WasAddressSetByDhcp(list, v.mac_text));
    v.address_state = 4;
    ASSERT_TRUE(list.UpdateCameraRow(v, "198.51.100.120"));
    EXPECT_TRUE(WasAddressSetByDhcp(list, v.mac_text));
    EXPECT_EQ(StartInitialSetting(*list.Find(v.mac_text), list), StartAction::kNothing);
    EXPECT_FALSE(WasAddressSetByDhcp(list, "00-80-45-00-00-02"));
}

}  // namespace
}  // namespace netprimer
