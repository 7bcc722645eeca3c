// The maker servers' sound surface: the "Server" header, the audio
// information reply, the sound stream, the talk upload, sound files, sound
// settings and the image sessions, each with its knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::records_of;

// Checks the sound side of the simulated maker servers by comparing raw HTTP bytes with expected
// records. Most tests begin with the profile built here, turn a knob, start a fresh server and
// talk to it through get, or through a RawClient where a connection must stay open or a body be
// malformed. Sound replies and talk uploads share one format: records packed in HTTP chunks, each
// starting with a byte for its kind, which records_of takes apart and framed puts together. Timed
// tests set only lower limits. The last part follows image sessions and reads the JPEG headers
// with a small parser.
ServerProfile audio_profile() {
    ServerProfile p = test::profile_of(Family::Classic);
    p.audio = true;
    p.firmware = "2.00";
    return p;
}

TEST(SoundServerHeader, EveryMakerReplyCarriesIt) {
    // The empty knob gives the default, which ends in the firmware set by audio_profile. "none"
    // leaves the header out, which header() reports as an empty string, and other text is sent as
    // it is.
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
            // The fault holds for one request, so each status needs its own; the empty second
            // field puts no limit on the path, unlike "recv" or "getinfo" in later tests.
            server->injectFault(Fault{FaultKind::HttpStatus, "", 1, status, ""});
            auto r = get(*server, "/-qvaudio-01-/info");
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(r.header("Server"), c.expected);
        }
        test::RawClient s(*server);  // a stream head
        s.send(test::engine_request("/-qvaudio-01-/send"));
        EXPECT_EQ(test::split_response(s.readUntil("\r\n\r\n", 5000), false).header("Server"), c.expected);
    }
    // The counter-check: a Sony server sends no Server header.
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
    // Two bits tell what the sound side offers: 0x40 goes away with AudioNoSend and 0x80 with
    // AudioNoReceive, as the cases below show, so 0xC0 means both directions work.
    EXPECT_EQ(recs[1], std::string("\x0B\xC0", 2));
    EXPECT_EQ(recs[2], std::string("\x08\x02", 2) + std::string(15, '\xFF'));
    // Two fixed bytes and then the four-byte sender id. The lengths given to std::string below
    // keep the zero bytes, at which a plain literal would end.
    ASSERT_EQ(recs[3].size(), 6u);
    EXPECT_EQ(recs[3].substr(0, 2), std::string("\x09\x00", 2));
    EXPECT_EQ(recs[4], std::string("\x0A\x00\x00\x64", 4));
    EXPECT_EQ(info.body.substr(info.body.size() - 5), "0\r\n\r\n");

    // Sender ids are fresh per request and never hold a line-end byte.
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        // Record 3 without its first two bytes is the id that a talker later passes as i.
        std::string id = records_of(get(*server, "/-qvaudio-01-/info").body).at(3).substr(2);
        EXPECT_EQ(id.find_first_of("\r\n"), std::string::npos);
        for (const auto& seen : ids) EXPECT_NE(id, seen);
        ids.push_back(id);
    }

    // The literals are split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01C" would be the single byte 0x1C. An empty fault text gives the refusal letter C.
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
        // Cases with one record are refusals: the status record and the empty end chunk make up
        // the whole reply. The other cases name only the first two records and leave the rest
        // unchecked.
        if (c.records.size() == 1) {
            EXPECT_EQ(got.size(), 2u);  // a refusal ends the reply
            EXPECT_EQ(got.back(), "");
        }
        ASSERT_GE(got.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(got[i], c.records[i]);
    }
}

// The control's request form through a proxy: absolute target, HTTP/1.1,
// Proxy-Connection, a Content-Type on a GET and its own headers; the raw
// head reaches the request log in byte order, credentials masked.
TEST(SoundInformation, ControlsRequestFormThroughAProxy) {
    auto server = test::start_server(audio_profile());
    const std::string head = "GET " + server->url() +
                             "/-qvaudio-01-/info HTTP/1.1\r\nHost: " + server->address() +
                             "\r\nProxy-Connection: Keep-Alive\r\nContent-Type: application/x-qva-100\r\n"
                             "zd90-client: 1\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
    test::RawClient c(*server);
    c.send(head + test::basic() + "\r\n");
    const auto r = test::read_response(c, 5000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(records_of(r.body).at(1), std::string("\x0B\xC0", 2));
    const auto log = server->observation().requests();
    ASSERT_EQ(log.size(), 1u);
    // The scheme and host of the absolute target are gone from the logged path, while raw keeps
    // the request line as sent.
    EXPECT_EQ(log[0].path, "/-qvaudio-01-/info");
    EXPECT_EQ(log[0].raw, head + "Authorization: Basic ***\r\n\r\n");
    EXPECT_TRUE(log[0].authorised);
}

// G.711 decoders written from the standard's tables, independent of the
// simulator's encoders.
int alaw_to_linear(uint8_t a) {
    // A-law is sent with every second bit inverted; undoing that makes 0xD5 into 0x80, a positive
    // sign with segment 0 and step 0, which decodes to 8.
    a ^= 0x55;
    int seg = (a >> 4) & 7, mant = a & 0x0F;
    // Segment 0 has steps of 16 and no leading bit; the others add 0x100 for it, and each doubles
    // the step from segment 2 on. The 8 puts the value in the middle of its step. The largest
    // magnitude is (240 + 264) << 6 = 32256.
    int mag = seg == 0 ? (mant << 4) + 8 : ((mant << 4) + 0x108) << (seg - 1);
    return (a & 0x80) ? mag : -mag;
}
int ulaw_to_linear(uint8_t u) {
    // Mu-law is stored inverted, so 0xFF is silence: it becomes 0, and the bias 0x84 added and
    // taken away leaves 0. The other end, 0x00, becomes 0xFF and gives -((120 + 132) * 128 - 132)
    // = -32124.
    u = uint8_t(~u);
    int mag = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    return (u & 0x80) ? -mag : mag;
}

// Records of a sound stream read until the server closes or `bytes` arrive.
std::vector<std::string> stream_records(CameraServer& s, size_t bytes, bool* closed = nullptr,
                                        const std::string& target = "/-qvaudio-01-/send") {
    test::RawClient c(s);
    c.send(test::engine_request(target));
    // Ends at the byte count, at the close of the connection or after 8 seconds, so a test that
    // waits for the close asks for more bytes than the stream can hold.
    std::string raw = c.read(bytes, 8000);
    if (closed) *closed = c.closed();
    auto r = test::split_response(raw, c.closed());
    return records_of(r.body);
}

TEST(SoundStream, KnobsShowInTheBytes) {
    // A knob is a lambda without captures, so that it fits a plain function pointer; the decoder
    // for the codec's bytes comes with the case. An amplitude of 16423 is about half of full
    // scale, which is -6 dB.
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
        // Room of 400 for the head, then two 2-byte records (7 each with their chunk frame), one
        // of 8 bytes (13) and twenty audio records. Each of those has 86 bytes, and the size "56"
        // with two CR LF pairs brings it to 92. That is 2267 in all.
        auto recs = stream_records(*server, 400 + 7 + 7 + 13 + 20 * 92);
        ASSERT_GE(recs.size(), 3u + 20u);
        EXPECT_EQ(recs[1], std::string("\x07") + char(c.codec));
        std::string payload;
        // Records 0 to 2 lead the stream and the audio follows. Each record gives 80 samples
        // behind a 6-byte head, or 10 ms at 8000 Hz, so twenty make 1600 samples.
        for (size_t k = 3; k < 23; ++k) payload += recs[k].substr(6);
        for (size_t n = 0; n < payload.size(); ++n) {
            // The tone starts at phase 0 with the first sample and runs on across record limits.
            // At 1000 Hz a period has 8 samples, so sample 2 is the peak of 8000, where 256 + 500
            // = 756 is allowed.
            const double want = c.amplitude * std::sin(2 * M_PI * c.hz * double(n) / 8000.0);
            // Within the coding step of the sample's size (8-bit linear: 256).
            ASSERT_NEAR(c.decode(uint8_t(payload[n])), want, 256 + std::abs(want) / 16) << n;
        }
        Bytes logged = server->observation().soundPayload(1);
        // The server may have sent more than the client read, so only the common beginning is
        // compared.
        ASSERT_GE(logged.size(), payload.size());
        EXPECT_EQ(std::string(logged.begin(), logged.begin() + long(payload.size())), payload);
    }
}

TEST(SoundStream, RecordKnobs) {
    using Recs = std::vector<std::string>;
    // bytes is how much to read: 2000 is enough for the endless streams, while 1 << 20 is far
    // above the 9200 or so bytes of one second of sound, so those cases read on until the server
    // closes.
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
             // The first silence record carries the number 3, right after audio records 0, 1 and
             // 2: silence takes its turn in the same count.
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
             // Three leading records, 100 audio records of 10 ms and the closing one. An empty
             // last chunk would count as a further record, so this also shows that the stream ends
             // without one.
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
        // An ASSERT inside a check leaves only that lambda, so the later cases still run.
        c.check(recs, closed);
    }
}

// The jitter knob holds the first records of each second back and sends
// them in a burst: the second audio record cannot arrive before 500 ms, nor
// the 102nd (the second second's second) before 1500 ms. Lower bounds only,
// which a loaded machine cannot break.
TEST(SoundStream, JitterHoldsEachSecondsFirstRecords) {
    ServerProfile p = audio_profile();
    p.audioJitterMs = 500;
    auto server = test::start_server(p);
    test::RawClient c(*server);
    const auto start = std::chrono::steady_clock::now();
    c.send(test::engine_request("/-qvaudio-01-/send"));
    std::string raw;
    std::vector<std::chrono::milliseconds> arrived;  // when audio record n was complete
    // A read can bring part of a record or several at once, so all bytes so far are parsed again
    // and every newly counted record gets the present time. The clock was started before the
    // request went out, which can only make the times longer.
    for (int i = 0; i < 1000 && arrived.size() < 102 && !c.closed(); ++i) {
        raw += c.readSome(1000);
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        size_t audio = 0;
        for (const auto& r : records_of(test::split_response(raw, false).body)) audio += r[0] == 0x02 ? 1 : 0;
        while (arrived.size() < audio) arrived.push_back(now);
    }
    ASSERT_GE(arrived.size(), 102u);
    EXPECT_GE(arrived[1].count(), 500);
    EXPECT_GE(arrived[101].count(), 1500);
}

TEST(SoundStream, ListenersHeaderAndLoggedParameters) {
    ServerProfile p = audio_profile();
    p.audioListeners = 2;
    // This takes away only the header; the body keeps its chunk frames, as the third listener's
    // reply is still read through records_of.
    p.audioChunkedHeader = false;
    auto server = test::start_server(p);
    test::RawClient first(*server), second(*server);
    first.send(test::engine_request("/-qvaudio-01-/send?t=win-n-300"));
    second.send(test::engine_request("/-qvaudio-01-/send?t=win-a-300&l=5"));
    // The codec record shows that the stream has begun, so the listener holds its place before the
    // third one asks.
    auto head = test::split_response(first.readUntil("\x07\x02", 5000), false);
    EXPECT_EQ(head.header("Transfer-Encoding"), "");
    second.readUntil("\x07\x02", 5000);
    // Both listeners hold their streams: a third is refused with 'C'.
    auto third = stream_records(*server, 1 << 16);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0], std::string("\x01" "C"));
    auto params = server->soundStreamParams();
    ASSERT_GE(params.size(), 2u);
    // The two connections are served side by side, so their order in the log is open; sorting
    // makes the comparison fixed. A missing l is logged as an empty string.
    std::vector<std::pair<std::string, std::string>> firstTwo(params.begin(), params.begin() + 2);
    std::sort(firstTwo.begin(), firstTwo.end());
    EXPECT_EQ(firstTwo, (std::vector<std::pair<std::string, std::string>>{{"win-a-300", "5"}, {"win-n-300", ""}}));
}

// ---- talk upload ----

// A POST as the control sends it: "Content-type" with a lower-case t and the
// Content-Length as the last header line.
std::string post(const std::string& target, const std::string& body,
                 const std::string& type = "application/x-qva-100") {
    return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.2\r\nConnection: keep-alive\r\n" + test::basic() +
           "Content-type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunk(const std::string& record) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", record.size());
    return size + record + "\r\n";
}

// Records of one talk upload: a time record, then `audio` audio records
// counting from `counter` and one silence record, each distinct.
std::vector<std::string> talk_records(uint32_t counter, int audio) {
    std::vector<std::string> out{std::string("\x06\x00\x00\x05\x65\x00\x00\x01", 8)};
    for (int k = 0; k < audio; ++k) {
        // Layout of an audio record: kind 2, a zero byte, the count in four big-endian bytes and
        // 80 samples from byte 6.
        std::string rec(86, '\0');
        rec[0] = 0x02;
        platform::endian::store_be32(reinterpret_cast<uint8_t*>(&rec[2]), counter + uint32_t(k));
        // Samples run through 0x80 to 0xBF from a start that moves on by one per record: record 0
        // begins with 0x80, record 12 with 0x8C. A swapped record would show in the comparison.
        for (int i = 0; i < 80; ++i) rec[size_t(6 + i)] = char(0x80 + ((int(counter) + k + i) & 0x3F));
        out.push_back(rec);
    }
    std::string silence("\x04\x10\x00\x00\x00\x00", 6);
    platform::endian::store_be32(reinterpret_cast<uint8_t*>(&silence[2]), counter + uint32_t(audio));
    out.push_back(silence);
    return out;
}

std::string framed(const std::vector<std::string>& records) {
    std::string body;
    for (const auto& r : records) body += chunk(r);
    return body + "0\r\n\r\n";
}

std::vector<std::string> speaker_log(CameraServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.observation().speakerLog()) out.emplace_back(r.begin(), r.end());
    return out;
}

TEST(TalkUpload, RecordsReachTheSpeakerInOrderAndOneTalkerHoldsIt) {
    auto server = test::start_server(audio_profile());
    const std::string id = records_of(get(*server, "/-qvaudio-01-/info").body).at(3).substr(2);
    // The id comes as four big-endian bytes but goes into the query as a decimal number: 00 00 01
    // 02 becomes 258.
    const std::string sender =
        std::to_string(platform::endian::load_be32(reinterpret_cast<const uint8_t*>(id.data())));
    test::RawClient talker(*server);
    std::vector<std::string> sent;
    for (uint32_t round = 0; round < 2; ++round) {
        auto records = talk_records(round * 12, 12);  // 12 audio and 1 silence: 13 counted
        talker.send(post("/-qvaudio-01-/recv?t=win-a-300&l=3&i=" + sender, framed(records)));
        std::string raw = talker.readUntil("0\r\n\r\n", 5000);
        auto r = test::split_response(raw, talker.closed());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        EXPECT_EQ(r.header("Server"), "KX-R5i/2.00");
        EXPECT_EQ(r.header("Connection"), "keep-alive");
        EXPECT_EQ(r.header("Content-Type"), "application/x-qva-100");
        EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
        // The chunk frames are still in the body: 3 bytes of size line, 2 of record, 2 of line end
        // and 5 of end chunk make the 12.
        EXPECT_EQ(r.body, std::string("2\r\n\x01\x20\r\n0\r\n\r\n", 12));
        sent.insert(sent.end(), records.begin(), records.end());
    }
    EXPECT_EQ(speaker_log(*server), sent);
    EXPECT_EQ(server->talkParams().at(0), (std::vector<std::string>{"win-a-300", "3", sender}));

    // While the first talker's connection is open, a second talker and an
    // unknown sender id get 'I' and reach nothing.
    for (const std::string target : {"/-qvaudio-01-/recv", "/-qvaudio-01-/recv?i=1"}) {
        test::RawClient other(*server);
        other.send(post(target, framed(talk_records(100, 1))));
        EXPECT_EQ(test::split_response(other.readUntil("0\r\n\r\n", 5000), false).body,
                  std::string("2\r\n\x01I\r\n0\r\n\r\n", 12))
            << target;
    }
    EXPECT_EQ(speaker_log(*server), sent);
}

TEST(TalkUpload, HostileBodiesAreRefusedAndStoreNothing) {
    const std::string audio = talk_records(0, 1)[1];
    // Thirteen audio and silence records, as talk_records gives for 12, are accepted; fourteen is
    // one too many.
    std::string fourteen;
    for (int k = 0; k < 14; ++k) fourteen += chunk(audio);
    // A false in closes only means that the Connection header is not checked. The sizes sit at the
    // limits: 1048577 is 1 MiB plus one byte, 85 is one byte short of an audio record, and "56"
    // promises 86 bytes where 40 follow.
    struct Case {
        const char* name;
        std::string request;
        bool closes;  // a body never read: the connection closes behind the 400
    } cases[] = {
        {"not chunk-framed", post("/-qvaudio-01-/recv", audio + "0\r\n\r\n"), false},
        {"record past the Content-Length", post("/-qvaudio-01-/recv", "56\r\n" + audio.substr(0, 40)), false},
        {"no end chunk", post("/-qvaudio-01-/recv", chunk(audio)), false},
        {"bytes behind the end chunk", post("/-qvaudio-01-/recv", framed({audio}) + "xx"), false},
        {"14 sound records", post("/-qvaudio-01-/recv", fourteen + "0\r\n\r\n"), false},
        {"audio record of 85 bytes", post("/-qvaudio-01-/recv", framed({audio.substr(0, 85)})), false},
        {"unknown record kind", post("/-qvaudio-01-/recv", framed({"\x09\x00"})), false},
        {"Content-Length above 1 MiB",
         "POST /-qvaudio-01-/recv HTTP/1.0\r\nConnection: keep-alive\r\n" + test::basic() +
             "Content-Length: 1048577\r\n\r\n",
         true},
        {"no Content-Length", "POST /-qvaudio-01-/recv HTTP/1.0\r\n" + test::basic() + "\r\n", true},
        {"Content-Length not a number",
         "POST /-qvaudio-01-/recv HTTP/1.0\r\n" + test::basic() + "Content-Length: -5\r\n\r\n", true},
    };
    auto server = test::start_server(audio_profile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawClient client(*server);
        client.send(c.request);
        auto r = test::read_response(client, 5000);
        EXPECT_EQ(r.status, 400);
        if (c.closes) {
            EXPECT_EQ(r.header("Connection"), "close");
        }
    }
    EXPECT_TRUE(server->observation().speakerLog().empty());
    // The refusals held no talk: a proper upload is taken afterwards.
    test::RawClient client(*server);
    client.send(post("/-qvaudio-01-/recv", framed({audio})));
    EXPECT_NE(client.readUntil("0\r\n\r\n", 5000).find(std::string("\x01\x20", 2)), std::string::npos);
    EXPECT_EQ(speaker_log(*server), std::vector<std::string>{audio});
}

TEST(TalkUpload, ReplyKnobs) {
    struct Case {
        const char* name;
        void (*knob)(ServerProfile&);
        const char* refusal;  // audio-refused fault text; null: none
        std::string body;
        std::string transferEncoding;
    } cases[] = {
        {"chunked", [](ServerProfile&) {}, nullptr, std::string("2\r\n\x01\x20\r\n0\r\n\r\n", 12), "chunked"},
        {"content length", [](ServerProfile& p) { p.talkChunkedReply = false; }, nullptr, "\x01\x20", ""},
        {"refused C", [](ServerProfile&) {}, "C",
         std::string("2\r\n\x01"
                     "C\r\n0\r\n\r\n",
                     12),
         "chunked"},
        {"refused H", [](ServerProfile&) {}, "H",
         std::string("2\r\n\x01"
                     "H\r\n0\r\n\r\n",
                     12),
         "chunked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProfile p = audio_profile();
        c.knob(p);
        auto server = test::start_server(p);
        if (c.refusal) server->injectFault(Fault{FaultKind::AudioRefused, "recv", 1, 0, c.refusal});
        test::RawClient client(*server);
        client.send(post("/-qvaudio-01-/recv", framed(talk_records(0, 3))));
        // A reply without chunks is measured by its Content-Length, so read_response can find its
        // end; a chunked one is read up to its end chunk and compared with the frames still in it.
        auto r = c.transferEncoding.empty()
                     ? test::read_response(client, 5000)
                     : test::split_response(client.readUntil("0\r\n\r\n", 5000), false);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Transfer-Encoding"), c.transferEncoding);
        // One line covers both sides: the log stays empty when, and only when, the upload was
        // refused.
        EXPECT_EQ(server->observation().speakerLog().empty(), c.refusal != nullptr);
    }
    // Paced: the reply waits until the upload's 13 records (130 ms) have played.
    ServerProfile p = audio_profile();
    p.talkPaced = true;
    auto server = test::start_server(p);
    test::RawClient client(*server);
    const auto start = std::chrono::steady_clock::now();
    client.send(post("/-qvaudio-01-/recv", framed(talk_records(0, 12))));
    ASSERT_NE(client.readUntil("0\r\n\r\n", 5000).find("0\r\n\r\n"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(130));
}

// ---- sound files ----

std::string clip(size_t bytes) {
    std::string out(bytes, '\0');
    // Values 0x80 to 0xFF in turn, repeating every 128 bytes; at 8000 bytes a second, 1600 bytes
    // last 0.2 s.
    for (size_t i = 0; i < bytes; ++i) out[i] = char(0x80 | (i & 0x7F));
    return out;
}

TEST(SoundFiles, PutListPlayStopDelete) {
    ServerProfile p = audio_profile();
    // 30 seconds, or 240000 bytes, per slot: room for the 20-second clip and one byte too few for
    // the 240001 bytes refused below.
    p.soundFileLimit = 8000 * 30;
    auto server = test::start_server(p);
    auto text = [&](const std::string& target) { return get(*server, target).body; };
    auto put = [&](int slot, const std::string& data) {
        test::RawClient c(*server);
        c.send(post("/-qvaudio-aux-/put?ft=play&no=" + std::to_string(slot) + "&l=100", data,
                    "application/octet-stream"));
        return test::read_response(c, 5000).body;
    };
    const std::string shortClip = clip(1600), longClip = clip(8000 * 20);  // 0.2 s, 20 s
    EXPECT_EQ(put(2, shortClip), "OK\r\n");
    EXPECT_EQ(put(3, longClip), "OK\r\n");
    EXPECT_EQ(server->soundSlot(2), Bytes(shortClip.begin(), shortClip.end()));
    // Sizes in bytes for slots 0 to 7, with 0 for an empty one; no=8 further down lies past the
    // last slot and gets " NG".
    EXPECT_EQ(text("/-qvaudio-aux-/getinfo?l=100"),
              "OK\r\nslot0=0\r\nslot1=0\r\nslot2=1600\r\nslot3=160000\r\nslot4=0\r\nslot5=0\r\nslot6="
              "0\r\nslot7=0\r\n");

    // Play holds its reply for the clip's length.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(text("/-qvaudio-01-/play?ft=play&no=2&l=100"), "OK\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    // A stop while the long clip plays cancels it; meanwhile uploads, plays
    // and deletes are "Competing" (an upload of the same clip shows when the
    // play has begun).
    test::RawClient player(*server);
    player.send(test::engine_request("/-qvaudio-01-/play?ft=play&no=3&l=100"));
    std::string busy;
    // The play runs on another connection, so its start has to be awaited. Until then the upload
    // answers OK and, with the same clip, leaves slot 2 as it is. The 20 seconds of the long clip
    // leave time for the checks that follow.
    for (int tries = 0; tries < 500 && busy != "Competing\r\n"; ++tries) busy = put(2, shortClip);
    ASSERT_EQ(busy, "Competing\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/play?ft=play&no=2&l=100"), "Competing\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/del?ft=play&no=2&l=100"), "Competing\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/stop?ft=play&l=100"), "OK\r\n");
    EXPECT_EQ(test::read_response(player, 5000).body, "Canceled\r\n");

    EXPECT_EQ(text("/-qvaudio-01-/del?ft=play&no=2&l=100"), "OK\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/play?ft=play&no=2&l=100"), "File Not Found\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/del?ft=play&no=2&l=100"), "File Not Found\r\n");
    EXPECT_EQ(text("/-qvaudio-01-/play?ft=play&no=8&l=100"), " NG\r\n");

    // A clip over the slot's size, or a body over 1 MiB, leaves the slot as it was.
    EXPECT_EQ(put(3, clip(8000 * 30 + 1)), "Content-Length: Too Long\r\n");
    test::RawClient huge(*server);
    // Only the head is sent: 2000000 is over 1 MiB, and the 400 comes without the server having
    // had the body.
    huge.send("POST /-qvaudio-aux-/put?ft=play&no=3&l=100 HTTP/1.0\r\n" + test::basic() +
              "Content-Type: application/octet-stream\r\nContent-Length: 2000000\r\n\r\n");
    EXPECT_EQ(test::read_response(huge, 5000).status, 400);
    EXPECT_EQ(server->soundSlot(3), Bytes(longClip.begin(), longClip.end()));
}

// The speed knob plays a 20-second clip in a fifth of a second (the reply
// comes well inside the read's 10 s), never faster than that.
TEST(SoundFiles, SpeedKnobShortensThePlay) {
    ServerProfile p = audio_profile();
    // Exactly the clip's size, which is still accepted.
    p.soundFileLimit = 8000 * 20;
    p.soundFileSpeed = 100;
    auto server = test::start_server(p);
    test::RawClient c(*server);
    c.send(post("/-qvaudio-aux-/put?ft=play&no=0&l=100", clip(8000 * 20), "application/octet-stream"));
    ASSERT_EQ(test::read_response(c, 5000).body, "OK\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(*server, "/-qvaudio-01-/play?ft=play&no=0&l=100", test::basic(), 10000).body, "OK\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(SoundFiles, StatusKnobsCarryTheServerHeader) {
    auto server = test::start_server(audio_profile());
    for (int status : {400, 401, 403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        server->injectFault(Fault{FaultKind::HttpStatus, "getinfo", 1, status, ""});
        auto r = get(*server, "/-qvaudio-aux-/getinfo?l=100");
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.header("Server"), "KX-R5i/2.00");
    }
    for (const char* text : {" NG", "Competing"}) {
        // The text stands for the whole body, so no line end follows it, unlike the server's own
        // "Competing" with CR LF.
        server->injectFault(Fault{FaultKind::BodyText, "getinfo", 1, 0, text});
        EXPECT_EQ(get(*server, "/-qvaudio-aux-/getinfo?l=100").body, text);
    }
}

// ---- sound settings ----

TEST(SoundSettings, WritesCheckedAndDriveTheInformationByte) {
    auto server = test::start_server(audio_profile());
    // Reads the information byte anew from the second record, so each write is judged by what a
    // client would see: hb00 drives bit 0x40 and hb10 bit 0x80.
    auto infoByte = [&] { return records_of(get(*server, "/-qvaudio-01-/info").body).at(1).at(1); };
    // The cases run on one server and build on each other: hb10=0 leaves 0x40, hb00=0 then gives
    // 0x00, and setting both brings back 0xC0. A single bad value refuses the whole request, so
    // hb10=0 beside hb01=101 changes nothing, and the reply names the bad key.
    struct Case {
        std::string query, reply;
        char info;  // information byte afterwards
    } cases[] = {
        {"hb10=0", "Status=0\nValhb10=0\n", '\x40'},
        {"hb00=0", "Status=0\nValhb00=0\n", '\x00'},
        {"hb00=1&hb10=1", "Status=0\nValhb00=1\nValhb10=1\n", '\xC0'},
        {"hb01=101&hb10=0", "Status=1\nSettingError=hb01\n", '\xC0'},  // nothing written
        {"hb05=8", "Status=1\nSettingError=hb05\n", '\xC0'},
        {"hb05=16&hb11=100&hb03=1&hb06=1&hb20=1",
         "Status=0\nValhb05=16\nValhb11=100\nValhb03=1\nValhb06=1\nValhb20=1\n", '\xC0'},
        {"hp10-2=door%20bell", "Status=0\nValhp10-2=door%20bell\n", '\xC0'},
        {"hp10-8=x", "Status=1\nSettingError=hp10-8\n", '\xC0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(get(*server, "/admin/-set-?pt=4&" + c.query).body, c.reply);
        EXPECT_EQ(infoByte(), c.info);
    }
    // hb01 still has 50 and hb05 has 16, so the refused 101 and 8 left no trace. The bare hp10
    // opens out into its eight names, 0 to 7, which is why hp10-8 was refused above.
    EXPECT_EQ(get(*server, "/admin/-set-?el=hb00,hb01,hb05,hp10").body,
              "Status=0\nValhb00=1\nValhb01=50\nValhb05=16\nValhp10-0=\nValhp10-1=\nValhp10-2=door%20bell\n"
              "Valhp10-3=\nValhp10-4=\nValhp10-5=\nValhp10-6=\nValhp10-7=\n");
    get(*server, "/admin/-set-?pt=4&hp10-2=");  // an empty name clears
    EXPECT_NE(get(*server, "/admin/-set-?el=hp10").body.find("Valhp10-2=\n"), std::string::npos);

    // With an administration root set, another root answers 404.
    ServerProfile p = audio_profile();
    p.adminRoot = "admin";
    auto rooted = test::start_server(p);
    EXPECT_EQ(get(*rooted, "/admin/-set-?el=hb00").body, "Status=0\nValhb00=1\n");
    EXPECT_EQ(get(*rooted, "/setup/-set-?el=hb00").status, 404);
}

// ---- image sessions ----

// Width, height and component count of a JPEG's frame header, and whether it
// is progressive (SOF2), read from the markers.
struct JpegFrame {
    // The sizes stay 0 when no frame header is found, so the checks on them then fail.
    int width = 0, height = 0, components = 0;
    bool progressive = false, ended = false;
};
JpegFrame jpeg_frame(const std::string& j) {
    JpegFrame f;
    f.ended = j.size() >= 2 && j.compare(j.size() - 2, 2, "\xFF\xD9") == 0;
    // Starts behind the two-byte start marker and steps from segment to segment; a byte other than
    // FF, or too few bytes for a length, ends the walk.
    for (size_t pos = 2; pos + 4 <= j.size() && uint8_t(j[pos]) == 0xFF;) {
        const uint8_t marker = uint8_t(j[pos + 1]);
        const size_t len = size_t(uint8_t(j[pos + 2])) << 8 | uint8_t(j[pos + 3]);
        // Offsets count from the FF: length at 2, precision at 4, height at 5, width at 7 and
        // components at 9. C0 is baseline, C2 progressive.
        if (marker == 0xC0 || marker == 0xC2) {
            f.progressive = marker == 0xC2;
            f.height = uint8_t(j[pos + 5]) << 8 | uint8_t(j[pos + 6]);
            f.width = uint8_t(j[pos + 7]) << 8 | uint8_t(j[pos + 8]);
            f.components = uint8_t(j[pos + 9]);
            break;
        }
        // The length counts its own two bytes but not the marker's, hence the extra 2: a length of
        // 00 26 moves on by 40.
        pos += 2 + len;
    }
    return f;
}

TEST(ImageSessions, OpenLiveImagesAndClose) {
    struct Case {
        const char* name;
        ImageSize size;
        void (*knob)(ServerProfile&);
        std::optional<FaultKind> fault;
        int components;
        bool progressive, ended;
    } cases[] = {
        {"320x240", {320, 240}, [](ServerProfile&) {}, {}, 3, false, true},
        {"640x480", {640, 480}, [](ServerProfile&) {}, {}, 3, false, true},
        {"640x240 4:2:2",
         {640, 240},
         [](ServerProfile& p) { p.cameras[0].jpegForm.sampling = JpegForm::Sampling::Yuv422; },
         {},
         3,
         false,
         true},
        {"768x576", {768, 576}, [](ServerProfile&) {}, {}, 3, false, true},
        {"oversize 1024x768", {1024, 768}, [](ServerProfile&) {}, {}, 3, false, true},
        {"grey",
         {320, 240},
         [](ServerProfile& p) { p.cameras[0].jpegForm.sampling = JpegForm::Sampling::Grey; },
         {},
         1,
         false,
         true},
        {"progressive",
         {320, 240},
         [](ServerProfile& p) { p.cameras[0].jpegForm.progressive = true; },
         {},
         3,
         true,
         true},
        {"truncated", {320, 240}, [](ServerProfile&) {}, FaultKind::JpegTruncated, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProfile p = audio_profile();
        // With one size in the list, the camera's size code is clamped to it whatever its value,
        // so pictures get the size of the case.
        p.imageSizes = {c.size};
        c.knob(p);
        auto server = test::start_server(p);
        server->observation().setPayloadLogging(true);
        const std::string open = get(*server, "/-qvhttp-01-/OpenCameraServer").body;
        ASSERT_EQ(open.size(), 14u + 16u + 1u);
        EXPECT_EQ(open.back(), '\n');  // one LF, nothing before it
        const std::string id = open.substr(0, open.size() - 1);
        // Used up by the first picture, so the second must be complete even in the truncated case;
        // the check on ended below allows for that with n == 1.
        if (c.fault) server->injectFault(Fault{*c.fault, "GetLiveImage", 1, 0, ""});
        // Two pictures on one kept-alive connection, as the movie loop fetches them.
        test::RawClient client(*server);
        for (int n = 0; n < 2; ++n) {
            client.send(test::engine_request("/-qvhttp-01-/GetLiveImage?" + id));
            auto r = test::read_response(client, 10000);
            EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
            EXPECT_EQ(r.header("Connection"), "keep-alive");
            const JpegFrame f = jpeg_frame(r.body);
            EXPECT_EQ(f.width, c.size.width);
            EXPECT_EQ(f.height, c.size.height);
            EXPECT_EQ(f.components, c.components);
            EXPECT_EQ(f.progressive, c.progressive);
            EXPECT_EQ(f.ended, c.ended || n == 1);
            EXPECT_EQ(r.body.substr(2, 4), std::string("\xFF\xE0\x00\x26", 4));  // the KX segment after SOI
            auto frames = server->observation().frames();
            ASSERT_FALSE(frames.empty());
            // The log must hold what was really sent: the hash of a truncated picture is that of
            // the cut bytes.
            EXPECT_EQ(frames.back().sha256,
                      sha256_hex(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size()));
            EXPECT_EQ(server->observation().pictureBytes(frames.back().sequence),
                      Bytes(r.body.begin(), r.body.end()));
        }
        EXPECT_EQ(get(*server, "/-qvhttp-01-/CloseCameraServer?" + id).body, "OK\n");
        EXPECT_EQ(get(*server, "/-qvhttp-01-/GetLiveImage?" + id).status, 404);
        auto log = server->observation().requests();
        for (size_t k = 1; k < log.size(); ++k) EXPECT_GE(log[k].timeMs, log[k - 1].timeMs);
    }
    // The CR LF knob ends the session line in CR LF.
    ServerProfile p = audio_profile();
    p.crlfBodies = true;
    auto server = test::start_server(p);
    const std::string open = get(*server, "/-qvhttp-01-/OpenCameraServer").body;
    EXPECT_EQ(open.substr(open.size() - 2), "\r\n");
    // A bare GetOneShot is one picture, not a stream.
    auto shot = get(*server, "/-qvhttp-01-/GetOneShot");
    EXPECT_EQ(shot.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(jpeg_frame(shot.body).width, 640);  // the camera's size code 1
    EXPECT_TRUE(jpeg_frame(shot.body).ended);
}

}  // namespace
}  // namespace camsim
