// The maker servers' sound surface: the "Server" header, the audio
// information reply and its knobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::records_of;

ServerProfile audio_profile() {
    ServerProfile p = test::profile_of(Family::Classic);
    p.audio = true;
    p.firmware = "2.00";
    return p;
}

TEST(SoundServerHeader, EveryMakerReplyCarriesIt) {
    struct Case {
        std::string knob, expected;
    } cases[] = {{"", "KX-R5i/2.00"}, {"none", ""}, {"Apache/2.4", "Apache/2.4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        ServerProfile p = audio_profile();
        p.serverHeader = c.knob;
        auto server = test::start_server(p);
        EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").header("Server"), c.expected);
        EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo", "").header("Server"), c.expected);  // 401
        EXPECT_EQ(get(*server, "/nothing").header("Server"), c.expected);                        // 404
        for (int status : {403, 500, 503}) {
            server->injectFault(Fault{FaultKind::HttpStatus, "", 1, status, ""});
            auto r = get(*server, "/-qvaudio-01-/info");
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(r.header("Server"), c.expected);
        }
        test::RawClient s(*server);  // a stream head
        s.send(test::engine_request("/-qvaudio-01-/send"));
        EXPECT_EQ(test::split_response(s.readUntil("\r\n\r\n", 5000), false).header("Server"), c.expected);
    }
    ServerProfile sony = test::profile_of(Family::Sony);
    auto other = test::start_server(sony);
    EXPECT_EQ(get(*other, "/command/inquiry.cgi?inq=system").header("Server"), "");
}

TEST(SoundInformation, RecordsAndKnobs) {
    auto server = test::start_server(audio_profile());
    auto info = get(*server, "/-qvaudio-01-/info");
    EXPECT_EQ(info.header("Content-Type"), "application/x-qva-100");
    EXPECT_EQ(info.header("Connection"), "close");
    auto recs = records_of(info.body);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0], std::string("\x01\x20", 2));
    EXPECT_EQ(recs[1], std::string("\x0B\xC0", 2));
    EXPECT_EQ(recs[2], std::string("\x08\x02", 2) + std::string(15, '\xFF'));
    ASSERT_EQ(recs[3].size(), 6u);
    EXPECT_EQ(recs[3].substr(0, 2), std::string("\x09\x00", 2));
    EXPECT_EQ(recs[4], std::string("\x0A\x00\x00\x64", 4));
    EXPECT_EQ(info.body.substr(info.body.size() - 5), "0\r\n\r\n");

    // Sender ids are fresh per request and never hold a line-end byte.
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        std::string id = records_of(get(*server, "/-qvaudio-01-/info").body).at(3).substr(2);
        EXPECT_EQ(id.find_first_of("\r\n"), std::string::npos);
        for (const auto& seen : ids) EXPECT_NE(id, seen);
        ids.push_back(id);
    }

    struct Case {
        FaultKind fault;
        std::string text;
        std::vector<std::string> records;  // first records expected
    } cases[] = {
        {FaultKind::AudioRefused, "", {std::string("\x01" "C", 2)}},
        {FaultKind::AudioRefused, "A", {std::string("\x01" "A", 2)}},
        {FaultKind::AudioRefused, "B", {std::string("\x01" "B", 2)}},
        {FaultKind::AudioRefused, "H", {std::string("\x01" "H", 2)}},
        {FaultKind::AudioRefused, "I", {std::string("\x01" "I", 2)}},
        {FaultKind::AudioNoSend, "", {std::string("\x01\x20", 2), std::string("\x0B\x80", 2)}},
        {FaultKind::AudioNoReceive, "", {std::string("\x01\x20", 2), std::string("\x0B\x40", 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fault_name(c.fault)) + " " + c.text);
        server->injectFault(Fault{c.fault, "", 1, 0, c.text});
        auto got = records_of(get(*server, "/-qvaudio-01-/info").body);
        if (c.records.size() == 1) {
            EXPECT_EQ(got.size(), 1u);  // a refusal ends the reply
        }
        ASSERT_GE(got.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(got[i], c.records[i]);
    }
}

}  // namespace
}  // namespace camsim
