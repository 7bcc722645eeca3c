// The tools' setting protocol ("em=2") with curl as the client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sim/tests/sim_test_util.h"

namespace camsim::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<CameraServer> start_setting_server(ServerProfile p = {}) {
    p.family = Family::KxR6;
    p.address = "127.0.0.1";
    p.port = 0;
    p.auth = AuthMode::None;
    auto s = std::make_unique<CameraServer>(p);
    std::string error;
    EXPECT_TRUE(s->start(error)) << error;
    return s;
}

// curl's body for a query of the tools' form; "exit <n>" when it got none.
std::string curl(const CameraServer& s, const std::string& query, const std::string& from = "127.0.0.1") {
    int rc = -1;
    const std::string out = platform::testing::run("curl -s --http1.0 --interface " + from + " 'http://127.0.0.1:" +
                                                       std::to_string(s.port()) + "/admin/-set-?lg=en&em=2" + query +
                                                       "'",
                                                   &rc);
    return rc == 0 ? out : "exit " + std::to_string(rc);
}

TEST(SetprotoServer, ReadsTypesWritesAndOperations) {
    NVR_REQUIRE_TOOL("curl");
    auto s = start_setting_server();
    EXPECT_EQ(curl(*s, "&el=ra00,ra04&tl=db11"),
              "Status=0\nValra00=camsim\nValra04=64\nTypdb11=fixed%28%2D170%2E00%2C170%2E00%29\nEND\n");
    struct Case {
        const char* query;
        const char* reply;
    };
    const Case cases[] = {
        // Unknown codes are named; a list read without element gives every
        // element, a camera's code camera 1's; the tour is one text.
        {"&el=zz99,hp10,db12,ec11&tl=db12",
         "Status=1\nSettingError=1:zz99(Unknown+parameter)\nValhp10-0=\nValhp10-1=\nValhp10-2=\nValhp10-3=\n"
         "Valhp10-4=\nValhp10-5=\nValhp10-6=\nValhp10-7=\nValdb12=0%2E00\nValec11=\n"
         "Typdb12=fixed%28%2D90%2E00%2C0%2E00%29\nEND\n"},
        // One refused write writes nothing.
        {"&db11=17501&db20=1&ra03=2&ea01-64=x",
         "Status=1\nSettingError=2:db11(Out+of+range),3:ra03(Cannot+be+set),1:ea01-64(Unknown+parameter)\nEND\n"},
        {"&el=db20", "Status=0\nValdb20=0\nEND\n"},
        {"&pt=4&db21=12%2E50&ea01-3=Cam%20%231&el=db21,ea01-3",
         "Status=0\nValdb21=12%2E50\nValea01-3=Cam+%231\nEND\n"},
        // Inside a session writes act at once; a check writes nothing, a
        // close undoes them, a save keeps them and the session.
        {"&pt=1", "Status=0\nEND\n"},
        {"&db20=1&el=db20", "Status=0\nValdb20=1\nEND\n"},
        {"&pt=3&db21-0=5%2E00&el=db21-0", "Status=0\nValdb21-0=12%2E50\nEND\n"},
        {"&pt=3&db21-0=5%2E001", "Status=1\nSettingError=2:db21-0(Out+of+range)\nEND\n"},
        {"&pt=5", "Status=0\nEND\n"},
        {"&el=db20", "Status=0\nValdb20=0\nEND\n"},
        {"&pt=1", "Status=0\nEND\n"},
        {"&pt=1&db20=1", "Status=0\nEND\n"},  // the holder opens again
        {"&pt=4&el=db20", "Status=0\nValdb20=1\nEND\n"},
        {"&pt=5&el=db20", "Status=0\nValdb20=1\nEND\n"},
        // Factory values.
        {"&pt=7&el=db20,db21", "Status=0\nValdb20=0\nValdb21=\nEND\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(curl(*s, c.query), c.reply) << c.query;
}

TEST(SetprotoServer, AnotherClientsSessionHoldsUntilItsLeaseEnds) {
    NVR_REQUIRE_TOOL("curl");
    // A lease of ten minutes on the server's lease clock, moved ahead by the test: the steps
    // keep a minute of real time in hand however slow the machine.
    ServerProfile p;
    p.settingLeaseMs = 600000;
    auto s = start_setting_server(p);
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    // Another client is refused while the lease runs: its session, its writes, the viewer's form.
    const std::string conflict = "Status=1\nServerError=5:Conflict+CGI+access\nEND\n";
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), conflict);
    EXPECT_EQ(curl(*s, "&pt=4&db20=1", "127.0.0.2"), conflict);
    EXPECT_EQ(platform::testing::run("curl -s --interface 127.0.0.2 'http://127.0.0.1:" + std::to_string(s->port()) +
                                     "/admin/-set-?em=1&lg=english&oa00=1'"),
              "Status=1\nServerError=5:Conflict+CGI+access\n");
    EXPECT_EQ(curl(*s, "&el=db20", "127.0.0.2"), "Status=0\nValdb20=0\nEND\n");  // reads pass
    s->advanceLeaseClock(540000);
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), conflict) << "nine minutes unused";
    s->advanceLeaseClock(60000);
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), "Status=0\nEND\n") << "ten minutes unused";
    // The control's holder.
    s->holdSettingSessionAsOther();
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), conflict);
    s->releaseSettingSession();
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), "Status=0\nEND\n");
}

// The launcher's "Yes": another client's pt=5 ends the holder's session and
// drops its unsaved writes, then its own pt=1 opens; other operations and
// writes of a client not holding the session still meet the conflict.
TEST(SetprotoServer, AnotherClientsCloseEndsTheHold) {
    NVR_REQUIRE_TOOL("curl");
    auto s = start_setting_server(ServerProfile{});
    const std::string conflict = "Status=1\nServerError=5:Conflict+CGI+access\nEND\n";
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    ASSERT_EQ(curl(*s, "&db20=1"), "Status=0\nEND\n");           // unsaved
    EXPECT_EQ(curl(*s, "&pt=5&db20=1", "127.0.0.2"), conflict);  // a close with a write is a write
    EXPECT_EQ(curl(*s, "&pt=4", "127.0.0.2"), conflict);
    EXPECT_EQ(curl(*s, "&pt=5", "127.0.0.2"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&el=db20", "127.0.0.2"), "Status=0\nValdb20=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=1"), conflict);  // the first client is now the other one
    // The other client of the control, too.
    s->holdSettingSessionAsOther();
    EXPECT_EQ(curl(*s, "&pt=5", "127.0.0.2"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), "Status=0\nEND\n");
}

TEST(SetprotoServer, ARebootSaveTakesTheCameraDownForItsTime) {
    NVR_REQUIRE_TOOL("curl");
    ServerProfile p;
    p.rebootMs = 500;
    auto s = start_setting_server(p);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(curl(*s, "&pt=4&ha00=81"), "Status=0\nreboot=1\nEND\n");
    EXPECT_FALSE(RawClient(*s).ok());  // connection refused
    std::string reply;
    while ((reply = curl(*s, "&el=ha00")) == "exit 7") ASSERT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_EQ(reply, "Status=0\nValha00=81\nEND\n");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
    // An unchanged value needs no restart; a restart answers first, then goes down.
    EXPECT_EQ(curl(*s, "&pt=4&ha00=81"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=6"), "Status=0\nEND\n");
    EXPECT_FALSE(RawClient(*s).ok());
}

TEST(SetprotoServer, ReplyFormKnobs) {
    NVR_REQUIRE_TOOL("curl");
    ServerProfile p;
    p.settingEnd = false;
    p.settingLowerHex = true;
    p.crlfBodies = true;
    p.settingUnknownStatus1 = false;
    auto s = start_setting_server(p);
    EXPECT_EQ(curl(*s, "&el=zz99,db21&tl=db21"), "Status=0\r\nValdb21=\r\nTypdb21=fixed%28%2d179%2e99%2c180%2e00%29\r\n");
    SettingParam typed;
    typed.values = {"1"};
    typed.type = "const";
    typed.typeAsElement = true;
    s->setSettingParam("hb10", typed);
    EXPECT_EQ(curl(*s, "&el=hb10&tl=hb10"), "Status=0\r\nValhb10=1\r\nTyphb10-0=const\r\n");
}

// The tools' profiles: their values and types from the camera model, and the
// writes a camera refuses (names, angles outside the camera's ends, choices,
// the tour, constants) before anything is written.
TEST(SetprotoServer, ToolProfilesValuesAndWriteChecks) {
    NVR_REQUIRE_TOOL("curl");
    struct Case {
        const char* profile;
        void (*tweak)(ServerProfile&);
        const char* query;
        const char* reply;
    };
    auto shortTexts = [](ServerProfile& p) { p.shortDegreeTexts = true; };
    auto narrowCamera2 = [](ServerProfile& p) { p.cameras[1].panRight = 5000; };
    const Case cases[] = {
        {"dome", nullptr, "&el=ra00,ra03,ra04,ea01-1,ea01-3,db07-0&tl=db11,db12,db13,ea06",
         "Status=0\nValra00=KX%2DR6\nValra03=1\nValra04=20\nValea01-1=Lobby\nValea01-3=\nValdb07-0=1\n"
         "Typdb11=fixed%28%2D175%2E00%2C175%2E00%29\nTypdb12=fixed%28%2D90%2E00%2C10%2E00%29\n"
         "Typdb13=fixed%282%2E50%2C55%2E00%29\nTypea06=fixed%282%2E50%2C55%2E00%29\nEND\n"},
        {"dome", nullptr, "&el=ea00-20", "Status=1\nSettingError=1:ea00-20(Unknown+parameter)\nEND\n"},
        {"dome", nullptr,
         "&ea01-1=Front%22Door&ea01-2=Sixteen+letters+&ea04-0=175%2E01&ea06-0=2%2E49&ea07-0=1&ea09-0=2&ec11=1%3A2&"
         "ra03=2&el=ea01-1",
         "Status=1\nSettingError=2:ea01-1(Invalid+preset+name),2:ea01-2(Invalid+preset+name),2:ea04-0(Out+of+range),"
         "2:ea06-0(Out+of+range),2:ea07-0(Out+of+range),2:ea09-0(Out+of+range),2:ec11(Invalid+tour),"
         "3:ra03(Cannot+be+set)\nValea01-1=Lobby\nEND\n"},
        {"dome", nullptr,
         "&ea01-1=Fifteen%20letters&ea06-0=30%2E00&ea03-0=0&ra03=1&db11-0=%2D175%2E00&db13-0=2%2E50&ec11=&"
         "el=ea01-1,db13-0,ec11",
         "Status=0\nValea01-1=Fifteen+letters\nValdb13-0=2%2E50\nValec11=\nEND\n"},
        {"dome", shortTexts, "&el=db13-0,ea04-2,ea05-1", "Status=0\nValdb13-0=55\nValea04-2=30\nValea05-1=%2D20\nEND\n"},
        {"fixed", nullptr, "&tl=db11,db12&db11-0=0%2E00&db12-0=%2D20%2E00",
         "Status=0\nTypdb11=const\nTypdb12=const\nEND\n"},
        {"fixed", nullptr, "&db12-0=%2D19%2E00", "Status=1\nSettingError=3:db12-0(Cannot+be+set)\nEND\n"},
        {"digital-zoom", nullptr, "&tl=db13", "Status=0\nTypdb13=fixed%280%2E25%2C55%2E00%29\nEND\n"},
        {"zero-presets", nullptr, "&el=ra04,ea00-0", "Status=1\nSettingError=1:ea00-0(Unknown+parameter)\nValra04=0\nEND\n"},
        {"kx-r3pa", nullptr, "&el=ra00", "Status=0\nValra00=KX%2DR3PA\nEND\n"},
        // A preset keeps to the ends of the camera it names (in the same
        // request or before); camera 3 cannot be steered, camera 4 is off.
        {"four-cameras", narrowCamera2, "&ea03-5=1&ea04-5=50%2E01&ea04-6=100%2E00",
         "Status=1\nSettingError=2:ea04-5(Out+of+range)\nEND\n"},
        {"four-cameras", narrowCamera2, "&ea03-5=1&ea04-5=50%2E00&ea04-6=100%2E00&el=ra03,db00-3,db07-2,ea03-5&tl=ea03",
         "Status=0\nValra03=4\nValdb00-3=0\nValdb07-2=0\nValea03-5=1\nTypea03=int%280%2C3%29\nEND\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + c.query);
        ServerProfile p;
        ASSERT_TRUE(apply_tool_profile(p, c.profile));
        if (c.tweak) c.tweak(p);
        auto s = start_setting_server(p);
        EXPECT_EQ(curl(*s, c.query), c.reply);
    }
}

// The session's unsaved writes end with its lease, with another client
// taking the session and with a restart; saved ones stay, and an armed
// restart comes with the next save.
TEST(SetprotoServer, UnsavedWritesEndWithTheLeaseAnotherClientOrARestart) {
    NVR_REQUIRE_TOOL("curl");
    ServerProfile p;
    ASSERT_TRUE(apply_tool_profile(p, "dome"));
    // A lease of ten minutes, ended by moving the server's lease clock ahead: the same
    // client's next request comes within it however slow the machine.
    p.settingLeaseMs = 600000;
    p.rebootMs = 300;
    auto s = start_setting_server(p);
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    ASSERT_EQ(curl(*s, "&db22-0=%2D30%2E00"), "Status=0\nEND\n");
    EXPECT_EQ(s->settingValue("db22-0"), "-30.00");
    const std::string conflict = "Status=1\nServerError=5:Conflict+CGI+access\nEND\n";
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), conflict);
    s->advanceLeaseClock(600001);
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), "Status=0\nEND\n");
    EXPECT_EQ(s->settingValue("db22-0"), "");
    ASSERT_EQ(curl(*s, "&db22-0=%2D30%2E00", "127.0.0.2"), "Status=0\nEND\n");
    s->holdSettingSessionAsOther();
    EXPECT_EQ(s->settingValue("db22-0"), "");
    EXPECT_EQ(curl(*s, "&db23-0=1%2E00", "127.0.0.2"), conflict);
    s->releaseSettingSession();

    auto waitUp = [&](const std::string& query) {
        const auto down = std::chrono::steady_clock::now();
        std::string r;
        while ((r = curl(*s, query)) == "exit 7") {
            if (std::chrono::steady_clock::now() - down > 30s) break;
        }
        return r;
    };
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    ASSERT_EQ(curl(*s, "&db21-0=5%2E00&pt=4"), "Status=0\nEND\n");
    ASSERT_EQ(curl(*s, "&db22-0=%2D5%2E00"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=6"), "Status=0\nEND\n");
    EXPECT_EQ(waitUp("&el=db21-0,db22-0"), "Status=0\nValdb21-0=5%2E00\nValdb22-0=\nEND\n");
    s->armSaveReboot();
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    ASSERT_EQ(curl(*s, "&db24-0=50%2E00"), "Status=0\nEND\n");
    EXPECT_EQ(curl(*s, "&pt=4"), "Status=0\nreboot=1\nEND\n");
    EXPECT_EQ(waitUp("&el=db24-0"), "Status=0\nValdb24-0=50%2E00\nEND\n");
}

}  // namespace
}  // namespace camsim::test
