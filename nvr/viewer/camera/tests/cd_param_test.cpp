// The camera-side motion detection parameters: request items (the action
// request as the camera documents it), clamping on read, the write status,
// and a round trip through the simulator's setting store with curl as the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nvr/viewer/camera/kxc_cd_param.h"
#include "nvr/viewer/camera/kxc_setting_reply.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/server.h"

namespace {

using kxc_testing::narrow;
using kxc_testing::wide;

// Compares the whole URL, so item order counts as well: od02 goes out ahead of od01.
TEST(CdParam, ActionRequestAndAssignmentCount) {
    KXC_CdParam b;
    // od00 = 7 goes out as od00=1, so the action request does not carry that field's own value;
    // the other od items appear with the values set here.
    b.od00 = 7, b.od02 = 0, b.od01 = 0, b.od03 = 2, b.od04 = 5, b.od05 = 30, b.od10 = 0, b.od11 = 3, b.od20 = 0,
    b.od21 = 4;
    EXPECT_EQ(narrow(KXC_MakeSettingUrl(u"admin", u"english", KXC_CdActionItems(b))),
              "/admin/-set-?em=1&lg=english&od00=1&od02=0&od01=0&od03=2&od04=5&od05=30&od10=0&od11=3&od20=0&od21=4");
    const std::string items = narrow(KXC_CdParamItems(b));
    // 130 is 2 oa items, 8 areas with 7 ob items and 9 areas with 8 oc items: 2 + 56 + 72. The od
    // items have no share in it.
    EXPECT_EQ(std::count(items.begin(), items.end(), '=') , 130);
    EXPECT_TRUE(items.starts_with("oa00=0&oa01=0&ob00-1=0&ob02-1=0&")) << items;
    EXPECT_EQ(items.find("ob00-0="), std::string::npos) << "area 0's ob items are never written";
    EXPECT_NE(items.find("oc00-0="), std::string::npos);
    EXPECT_TRUE(items.ends_with("&oc07-8=0")) << items;
}

// The rows pin the ranges: ob02 to -7..0, oc03 to 1..80, od05 to 1..600. The result for ob06
// depends on ob02: with ob02 = -3 a 0 becomes -1, with ob02 = 0 a -5 becomes 0, and with ob02 = -2
// the -5 stays.
TEST(CdParam, ReadValuesAreClamped) {
    struct Case {
        const char16_t* lines[2];
        // When set, this picks the field to check and area_field is ignored.
        int32_t KXC_CdParam::*plain;  // or an area field below
        int area_field;               // 0: ob02, 1: ob06, 2: oc03
        int32_t expected;
    } cases[] = {
        {{u"Valob02-1=-3", nullptr}, nullptr, 0, -3}, {{u"Valob02-1=-9", nullptr}, nullptr, 0, -7},
        {{u"Valob02-1=2", nullptr}, nullptr, 0, 0},   {{u"Valob02-1=-3", u"Valob06-1=0"}, nullptr, 1, -1},
        {{u"Valob02-1=0", u"Valob06-1=-5"}, nullptr, 1, 0}, {{u"Valob02-1=-2", u"Valob06-1=-5"}, nullptr, 1, -5},
        {{u"Valoc03-1=0", nullptr}, nullptr, 2, 1},   {{u"Valoc03-1=95", nullptr}, nullptr, 2, 80},
        {{u"Valoc03-9=5", nullptr}, nullptr, 2, 0},   // area outside 0..8
        {{u"Valod05=0", nullptr}, &KXC_CdParam::od05, 0, 1},
        {{u"Valod05=700", nullptr}, &KXC_CdParam::od05, 0, 600},
        {{u"Valod00=5", nullptr}, &KXC_CdParam::od00, 0, 5},  // flags are kept as read
        {{u"valod05=7", nullptr}, &KXC_CdParam::od05, 0, 0},  // items match exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.lines[0]) + (c.lines[1] ? " " + narrow(c.lines[1]) : std::string()));
        KXC_CdParam b;
        KXC_ResetCdParam(b);
        // Lines are fed in row order, so ob02 is in place before the ob06 that is clamped against
        // it.
        for (const char16_t* line : c.lines)
            if (line) KXC_ReadCdLine(line, b);
        // The area rows look at area 1. For Valoc03-9 its oc[3] must keep the 0 from the reset,
        // which a read value could not be, as 0 is raised to 1.
        const KXC_CdArea& a = b.areas[1];
        const int32_t got = c.plain ? b.*c.plain : c.area_field == 0 ? a.ob02 : c.area_field == 1 ? a.ob06 : a.oc[3];
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(b.area_count, 9);
    }
}

TEST(CdParam, WriteStatus) {
    EXPECT_EQ(KXC_CdWriteStatus(true, u""), 0);
    // The status line and the error line stand joined without a separator. A conflict gives 240,
    // other failures here 241.
    EXPECT_EQ(KXC_CdWriteStatus(false, u"Status=1ServerError=5:Conflict+CGI+access"), 240);
    EXPECT_EQ(KXC_CdWriteStatus(false, u"ServerError=5:Conflict+CGI+access"), 241);  // not after the first character
    EXPECT_EQ(KXC_CdWriteStatus(false, u"HTTP-Status: 404"), 241);
}

// The settings read and write on the simulator, with curl as the HTTP client.
struct Store {
    camsim::CameraServer& server;
    // Serves reads and writes alike: the items alone decide which one the request is.
    std::string get(const std::u16string& items, int* status = nullptr) {
        const std::string url =
            server.url() + narrow(KXC_MakeSettingUrl(u"admin", u"english", items));
        // The single quotes keep the shell from taking each & in the URL as the end of a command.
        return platform::testing::run("curl -s -u admin:admin '" + url + "'", status);
    }
    // Resets b first, so fields that no line sets hold known values when two results are compared
    // byte by byte.
    bool read(KXC_CdParam& b) {
        KXC_ResetCdParam(b);
        const std::string body = get(KXC_CdInfoItems());
        std::vector<std::u16string> lines;
        size_t at = 0;
        while (at < body.size()) {
            size_t nl = body.find('\n', at);
            // A last line without a newline still counts; a body ending in one adds no empty line.
            if (nl == std::string::npos) nl = body.size();
            lines.push_back(wide(body.substr(at, nl - at)));
            at = nl + 1;
        }
        size_t next = 0;
        std::u16string message;
        // A blank line ends the input for the status check, just as running out of lines does.
        const bool ok = KXC_ReadSettingStatus(200, [&](std::u16string& l) {
            if (next >= lines.size()) return false;
            l = lines[next++];
            return !l.empty();
        }, message);
        // Starts again at the first line, however far the status check got.
        for (const std::u16string& l : lines) KXC_ReadCdLine(l, b);
        return ok;
    }
};

// Compares raw bytes, so KXC_CdParam must stay plain data: a pointer member or uneven padding
// could make equal settings differ.
bool same(const KXC_CdParam& a, const KXC_CdParam& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CdParam, RoundTripThroughTheSimulatorsStore) {
    NVR_REQUIRE_TOOL("curl");
    camsim::ServerProfile p;
    p.family = camsim::Family::KxR3;
    p.model = "KX-R3";
    camsim::CameraServer server(p);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    Store store{server};
    KXC_CdParam before;
    ASSERT_TRUE(store.read(before));

    // Starting from the values read keeps the od fields equal later, since the write does not send
    // them.
    KXC_CdParam changed = before;
    changed.oa00 = 1;
    for (int k = 0; k <= 8; ++k) {
        KXC_CdArea& a = changed.areas[size_t(k)];
        // Values stay inside the read clamps, or they would not come back unchanged: ob02 runs
        // from -6 to 0, and is 0 for k = 7, where ob06 must then be 0 too.
        if (k >= 1) a.ob00 = k % 2, a.ob02 = -(k % 7), a.ob03 = k, a.ob04 = 5 * k, a.ob07 = 23 - k, a.ob08 = 59 - k;
        if (k >= 1) a.ob06 = a.ob02 == 0 ? 0 : -1;
        // Each slot has its own base, so a mixed-up item or area shows: area 8 gets 1008 in oc[6].
        a.oc = {k, 10 + k, 20 + k, 30 + k, 40 + k, 100 + k, 1000 + k, 50 + k};
    }
    const std::string written = store.get(KXC_CdParamItems(changed));
    ASSERT_TRUE(written.starts_with("Status=0")) << written;
    KXC_CdParam after;
    ASSERT_TRUE(store.read(after));
    // Area 0's ob items are not written: they read back as they were.
    const KXC_CdArea& old0 = before.areas[0];
    KXC_CdArea& a0 = changed.areas[0];
    a0.ob00 = old0.ob00, a0.ob02 = old0.ob02, a0.ob03 = old0.ob03, a0.ob04 = old0.ob04;
    a0.ob06 = old0.ob06, a0.ob07 = old0.ob07, a0.ob08 = old0.ob08;
    EXPECT_TRUE(same(after, changed));
    EXPECT_EQ(after.areas[8].oc[6], 1008);

    // A conflicting client: the write is refused with the conflict line.
    camsim::ServerProfile q = p;
    q.settingConflict = true;
    camsim::CameraServer busy(q);
    ASSERT_TRUE(busy.start(error)) << error;
    Store other{busy};
    const std::string refused = other.get(KXC_CdActionItems(changed));
    size_t nl = refused.find('\n');
    ASSERT_NE(nl, std::string::npos) << refused;
    // Keeps the first two lines of the reply. Without a second newline the length is huge and
    // substr stops at the end of the text.
    std::vector<std::u16string> lines{wide(refused.substr(0, nl)), wide(refused.substr(nl + 1, refused.find('\n', nl + 1) - nl - 1))};
    size_t next = 0;
    std::u16string message;
    const bool ok = KXC_ReadSettingStatus(200, [&](std::u16string& l) {
        if (next >= lines.size()) return false;
        l = lines[next++];
        return true;
    }, message);
    // Expecting 240 also proves that ok is false, since a successful write gives 0.
    EXPECT_EQ(KXC_CdWriteStatus(ok, message), 240) << narrow(message);
}

}  // namespace
