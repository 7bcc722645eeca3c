// The maker servers' sound surface: the "Server" header, the audio
// information reply and its knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    ASSERT_EQ(recs.size(), 6u);  // and the final empty chunk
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
            EXPECT_EQ(got.size(), 2u);  // a refusal ends the reply
            EXPECT_EQ(got.back(), "");
        }
        ASSERT_GE(got.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(got[i], c.records[i]);
    }
}

// G.711 decoders written from the standard's tables, independent of the
// simulator's encoders.
int alaw_to_linear(uint8_t a) {
    a ^= 0x55;
    int seg = (a >> 4) & 7, mant = a & 0x0F;
    int mag = seg == 0 ? (mant << 4) + 8 : ((mant << 4) + 0x108) << (seg - 1);
    return (a & 0x80) ? mag : -mag;
}
int ulaw_to_linear(uint8_t u) {
    u = uint8_t(~u);
    int mag = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    return (u & 0x80) ? -mag : mag;
}

// Records of a sound stream read until the server closes or `bytes` arrive.
std::vector<std::string> stream_records(CameraServer& s, size_t bytes, bool* closed = nullptr,
                                        const std::string& target = "/-qvaudio-01-/send") {
    test::RawClient c(s);
    c.send(test::engine_request(target));
    std::string raw = c.read(bytes, 8000);
    if (closed) *closed = c.closed();
    auto r = test::split_response(raw, c.closed());
    return records_of(r.body);
}

TEST(SoundStream, KnobsShowInTheBytes) {
    struct Case {
        const char* name;
        void (*knob)(ServerProfile&);
        uint8_t codec;
        double hz;
        int amplitude;
        int (*decode)(uint8_t);
    } cases[] = {
        {"mu-law 1 kHz", [](ServerProfile&) {}, 2, 1000, 8000, ulaw_to_linear},
        {"mu-law 440 Hz -6 dBFS", [](ServerProfile& p) { p.audioToneHz = 440, p.audioToneAmplitude = 16423; }, 2,
         440, 16423, ulaw_to_linear},
        {"8-bit linear", [](ServerProfile& p) { p.audioCodec = 1; }, 1, 1000, 8000,
         [](uint8_t b) { return (int(b) - 128) * 256; }},
        {"A-law", [](ServerProfile& p) { p.audioCodec = 3; }, 3, 1000, 8000, alaw_to_linear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProfile p = audio_profile();
        c.knob(p);
        auto server = test::start_server(p);
        server->observation().setPayloadLogging(true);
        auto recs = stream_records(*server, 400 + 7 + 7 + 13 + 20 * 92);
        ASSERT_GE(recs.size(), 3u + 20u);
        EXPECT_EQ(recs[1], std::string("\x07") + char(c.codec));
        std::string payload;
        for (size_t k = 3; k < 23; ++k) payload += recs[k].substr(6);
        for (size_t n = 0; n < payload.size(); ++n) {
            const double want = c.amplitude * std::sin(2 * M_PI * c.hz * double(n) / 8000.0);
            // Within the coding step of the sample's size (8-bit linear: 256).
            ASSERT_NEAR(c.decode(uint8_t(payload[n])), want, 256 + std::abs(want) / 16) << n;
        }
        Bytes logged = server->observation().soundPayload(1);
        ASSERT_GE(logged.size(), payload.size());
        EXPECT_EQ(std::string(logged.begin(), logged.begin() + long(payload.size())), payload);
    }
}

TEST(SoundStream, RecordKnobs) {
    using Recs = std::vector<std::string>;
    struct Case {
        const char* name;
        void (*knob)(ServerProfile&);
        size_t bytes;
        void (*check)(const Recs&, bool closed);
    } cases[] = {
        {"silence 3,2", [](ServerProfile& p) { p.audioSilenceOn = 3, p.audioSilenceOff = 2; }, 2000,
         [](const Recs& r, bool) {
             ASSERT_GE(r.size(), 3u + 7u);
             std::string kinds;
             for (size_t k = 3; k < 10; ++k) kinds += char('0' + r[k][0]);
             EXPECT_EQ(kinds, "2224422");
             EXPECT_EQ(r[6], std::string("\x04\x10\x00\x00\x00\x03", 6));
         }},
        {"keep-alive 2", [](ServerProfile& p) { p.audioKeepAlive = 2; }, 2000,
         [](const Recs& r, bool) {
             ASSERT_GE(r.size(), 3u + 6u);
             std::string kinds;
             for (size_t k = 3; k < 9; ++k) kinds += char('0' + r[k][0]);
             EXPECT_EQ(kinds, "220220");
         }},
        {"end after 1 s", [](ServerProfile& p) { p.audioEndSeconds = 1; }, 1 << 20,
         [](const Recs& r, bool closed) {
             ASSERT_EQ(r.size(), 3u + 100u + 1u);
             EXPECT_EQ(r.back(), std::string("\x05"));
             EXPECT_TRUE(closed);
         }},
        {"late status after 1 s", [](ServerProfile& p) { p.audioLateStatusSeconds = 1; }, 1 << 20,
         [](const Recs& r, bool closed) {
             ASSERT_EQ(r.size(), 3u + 100u + 1u);
             EXPECT_EQ(r.back(), std::string("\x01" "H"));
             EXPECT_TRUE(closed);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProfile p = audio_profile();
        c.knob(p);
        auto server = test::start_server(p);
        bool closed = false;
        const auto recs = stream_records(*server, c.bytes, &closed);
        c.check(recs, closed);
    }
}

TEST(SoundStream, ListenersHeaderAndLoggedParameters) {
    ServerProfile p = audio_profile();
    p.audioListeners = 2;
    p.audioChunkedHeader = false;
    auto server = test::start_server(p);
    test::RawClient first(*server), second(*server);
    first.send(test::engine_request("/-qvaudio-01-/send?t=win-n-300"));
    second.send(test::engine_request("/-qvaudio-01-/send?t=win-a-300&l=5"));
    auto head = test::split_response(first.readUntil("\x07\x02", 5000), false);
    EXPECT_EQ(head.header("Transfer-Encoding"), "");
    second.readUntil("\x07\x02", 5000);
    // Both listeners hold their streams: a third is refused with 'C'.
    auto third = stream_records(*server, 1 << 16);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0], std::string("\x01" "C"));
    auto params = server->soundStreamParams();
    ASSERT_GE(params.size(), 2u);
    std::vector<std::pair<std::string, std::string>> firstTwo(params.begin(), params.begin() + 2);
    std::sort(firstTwo.begin(), firstTwo.end());
    EXPECT_EQ(firstTwo, (std::vector<std::pair<std::string, std::string>>{{"win-a-300", "5"}, {"win-n-300", ""}}));
}

}  // namespace
}  // namespace camsim
