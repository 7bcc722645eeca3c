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
    ServerProfile p;
    p.settingLeaseMs = 3000;
    const auto lease = std::chrono::milliseconds(p.settingLeaseMs);
    auto s = start_setting_server(p);
    // Taken before the request: the lease starts when the server handles it, before the reply.
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(curl(*s, "&pt=1"), "Status=0\nEND\n");
    // Another client is refused while the lease runs; a loaded machine may reach a request only
    // after the lease ended, when anything but the refusal is right.
    auto refusedWhileLeased = [&](const std::string& reply, const std::string& refusal, const char* what) {
        if (reply != refusal) {
            EXPECT_GE(std::chrono::steady_clock::now() - opened, lease) << what << " passed early: " << reply;
        }
    };
    const std::string conflict = "Status=1\nServerError=5:Conflict+CGI+access\nEND\n";
    refusedWhileLeased(curl(*s, "&pt=1", "127.0.0.2"), conflict, "a session");
    refusedWhileLeased(curl(*s, "&pt=4&db20=1", "127.0.0.2"), conflict, "a write");
    // The viewer's form of another client is held off too.
    refusedWhileLeased(platform::testing::run("curl -s --interface 127.0.0.2 'http://127.0.0.1:" +
                                              std::to_string(s->port()) + "/admin/-set-?em=1&lg=english&oa00=1'"),
                       "Status=1\nServerError=5:Conflict+CGI+access\n", "the viewer's form");
    EXPECT_EQ(curl(*s, "&el=db20", "127.0.0.2"), "Status=0\nValdb20=0\nEND\n");  // reads pass
    std::string reply;
    while ((reply = curl(*s, "&pt=1", "127.0.0.2")) == conflict)
        ASSERT_LT(std::chrono::steady_clock::now() - opened, 30s);
    EXPECT_EQ(reply, "Status=0\nEND\n");
    EXPECT_GE(std::chrono::steady_clock::now() - opened, lease);
    // The control's holder.
    s->holdSettingSessionAsOther();
    EXPECT_EQ(curl(*s, "&pt=1", "127.0.0.2"), conflict);
    s->releaseSettingSession();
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

}  // namespace
}  // namespace camsim::test
