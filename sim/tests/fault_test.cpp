// The fault catalogue: each fault is produced as described, on the next
// matching request only, and the normal answer comes back afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::RawClient;
using test::records_of;

// Puts a fault in the server's queue, sends a request over a raw socket and compares the bytes
// that come back, so that line ends, split writes and closes can be checked as well as contents.
// The fixture is rebuilt for each test, so server and queue start fresh every time. A fault is
// queued first and the request that is to meet it follows; a request sent in between would take
// it. exchange covers a whole request and reply, while tests that time their reads or keep a
// connection open drive a RawClient themselves.
class Faults : public ::testing::Test {
  protected:
    // Audio is switched on in the profile before the server starts, since the audio tests further
    // down share this fixture.
    void SetUp() override {
        ServerProfile p = test::profile_of(Family::Classic);
        p.audio = true;
        server = test::start_server(p);
    }
    // The fixed 1 is the number of matching requests that get the fault. What param means depends
    // on the kind: a status for MoonfieldStatus, the stated length for JpegOversize, a number of
    // parts or audio records for StreamEnd. Without a match the next request takes the fault,
    // whatever its target.
    void inject(FaultKind k, int param = 0, std::string text = {}, std::string match = {}) {
        server->injectFault(Fault{k, std::move(match), 1, param, std::move(text)});
    }
    // Raw bytes of one exchange, read until the server closes (bounded). With
    // `halfClose` the client ends its side after the request, as the engine
    // does, so that a keep-alive reply is followed by the close.
    std::string exchange(const std::string& target, bool* closed = nullptr, bool halfClose = true,
                         int ms = 5000) {
        RawClient c(*server);
        c.send(test::engine_request(target));
        if (halfClose) c.halfClose();
        std::string raw = c.read(1 << 20, ms);
        // Asked after the read, so it tells a reply ended by the server's close from one that ran
        // into the limit of 1 MiB or ms.
        if (closed) *closed = c.closed();
        return raw;
    }
    // Outlives the clients local to a test body, because the fixture is destroyed after the body
    // has returned.
    std::unique_ptr<CameraServer> server;
};

TEST_F(Faults, NamesRoundTrip) {
    // Walks the enum by value, so the kinds must run from 0 without gaps. A kind added behind
    // HoldReply is not covered until this bound moves.
    for (int k = 0; k <= int(FaultKind::HoldReply); ++k) {  // the last of the list
        auto kind = FaultKind(k);
        auto back = fault_from_name(fault_name(kind));
        // Stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(back.has_value()) << k;
        EXPECT_EQ(*back, kind);
    }
    EXPECT_FALSE(fault_from_name("no-such-fault").has_value());
}

TEST_F(Faults, ReplaceTheAnswer) {
    struct Case {
        FaultKind kind;
        int param;
        const char* text;
        const char* expectStart;  // the raw reply starts so
        const char* expectHas;    // and holds this
        // Lets a Moonfield status travel under another HTTP status. The two 508 rows show both:
        // with 503 here the reply starts "HTTP/1.0 503", with the default it starts "HTTP/1.0 200
        // OK", and either way it holds Moonfield-Status: 508. HttpStatus rows give their status in
        // param instead.
        int httpStatus = 200;
    };
    // Where the expected text begins with a blank line, it is pinned to the place right behind the
    // head, so ErrorPage and BodyText are checked as the start of the body and not just as text
    // somewhere in the reply.
    const Case cases[] = {
        {FaultKind::MoonfieldStatus, 508, "", "HTTP/1.0 503 Service Unavailable\r\n",
         "Moonfield-Status: 508\r\n", 503},  // time restricted
        {FaultKind::HttpStatus, 404, "", "HTTP/1.0 404 Not Found\r\n", "Content-Length: 0"},
        {FaultKind::HttpStatus, 502, "", "HTTP/1.0 502 Bad Gateway\r\n", "Content-Length: 0"},
        {FaultKind::HttpStatus, 504, "", "HTTP/1.0 504 Gateway Timeout\r\n", "Content-Length: 0"},
        {FaultKind::MoonfieldStatus, 301, "", "HTTP/1.0 200 OK\r\n", "Moonfield-Status: 301 No Camera Control Right\r\n"},
        {FaultKind::HttpStatus, 503, "", "HTTP/1.0 503 Service Unavailable\r\n", "Moonfield-Status: 0\r\n"},
        {FaultKind::HttpStatus, 401, "", "HTTP/1.0 401 Unauthorized\r\n",
         "WWW-Authenticate: Basic realm=\"camsim\""},
        {FaultKind::HttpStatus, 403, "", "HTTP/1.0 403 Forbidden\r\n", "Content-Length: 0"},
        {FaultKind::MoonfieldStatus, 508, "", "HTTP/1.0 200 OK\r\n", "Moonfield-Status: 508\r\n"},
        {FaultKind::ErrorPage, 0, "Unknown Connection ID", "HTTP/1.0 200 OK\r\n",
         "\r\n\r\n--- Pelorin Moonfield Http Server Error ---\nUnknown Connection ID\n"},
        {FaultKind::BodyText, 0, "Conflict", "HTTP/1.0 200 OK\r\n", "\r\n\r\nConflict"},
        {FaultKind::BadStatusLine, 0, "", "HTTP/1.0\r\n", "Connection: close"},
    };
    for (const auto& c : cases) {
        // Built by hand because inject has no argument for the HTTP status.
        server->injectFault(Fault{c.kind, {}, 1, c.param, c.text, c.httpStatus});
        std::string raw = exchange("/-qvhttp-01-/GetProtocolVersion");
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(raw.rfind(c.expectStart, 0), 0u) << fault_name(c.kind) << ": " << raw;
        EXPECT_NE(raw.find(c.expectHas), std::string::npos) << fault_name(c.kind) << ": " << raw;
        // "2\n" is the normal body of this request. Its absence shows that the fault replaced the
        // answer and was not merely added to it.
        EXPECT_EQ(raw.find("\r\n\r\n2\n"), std::string::npos) << fault_name(c.kind);
    }
    // Every fault must have been used up by its own request, or the normal request below would
    // meet a leftover.
    EXPECT_EQ(server->pendingFaults(), 0u);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetProtocolVersion").body, "2\n");
}

TEST_F(Faults, CloseAndStallSendNothing) {
    // With 300 the stall ends by itself, so exchange sees the close within its 5000 ms; with 0, as
    // further down, it would run into that limit.
    for (auto [kind, param] : {std::pair{FaultKind::Close, 0}, std::pair{FaultKind::Stall, 300}}) {
        inject(kind, param);
        bool closed = false;
        EXPECT_EQ(exchange("/-qvhttp-01-/GetProtocolVersion", &closed), "") << fault_name(kind);
        EXPECT_TRUE(closed) << fault_name(kind);
    }
    // A stall without an end holds the connection until the connections are dropped.
    inject(FaultKind::Stall, 0);
    RawClient c(*server);
    c.send(test::engine_request("/-qvhttp-01-/GetProtocolVersion"));
    // One byte would be enough to end this read early, so an empty result means 300 ms of silence.
    // closed() then tells a silent connection from a closed one.
    EXPECT_EQ(c.read(1, 300), "");
    EXPECT_FALSE(c.closed());
    server->dropConnections();
    // The drop must end the connection without a late answer to the stalled request.
    EXPECT_EQ(c.read(1 << 16, 5000), "");
    EXPECT_TRUE(c.closed());
}

// A held reply goes out when released, whole and normal; a bounded hold ends by itself.
TEST_F(Faults, HoldReplyWaitsForTheRelease) {
    inject(FaultKind::HoldReply);
    RawClient c(*server);
    c.send(test::engine_request("/-qvhttp-01-/GetProtocolVersion"));
    // The server takes the request on its own time, and a release before the reply is held would
    // find nothing to release. Polls for at most about 1000 x 10 ms, or 10 s.
    for (int i = 0; i < 1000 && server->heldReplies() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->heldReplies(), 1u);
    EXPECT_EQ(c.read(1, 200), "");
    EXPECT_FALSE(c.closed());
    server->releaseHeldReplies();
    // Waits for the end of the normal body rather than for a close, since this client has not
    // ended its side and the connection may stay open.
    std::string raw = c.readUntil("\r\n\r\n2\n");
    EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\n\r\n2\n"), std::string::npos) << raw;
    EXPECT_EQ(server->heldReplies(), 0u);

    // Nothing releases this one: the reply can arrive only because the hold of 100 runs out, and
    // the count of held replies must then be back at 0.
    inject(FaultKind::HoldReply, 100);
    RawClient bounded(*server);
    bounded.send(test::engine_request("/-qvhttp-01-/GetProtocolVersion"));
    raw = bounded.readUntil("\r\n\r\n2\n");
    EXPECT_NE(raw.find("\r\n\r\n2\n"), std::string::npos) << raw;
    EXPECT_EQ(server->heldReplies(), 0u);
}

TEST_F(Faults, ShapeTheAnswer) {
    const std::string target = "/-qvhttp-01-/GetCameraServerInfo";
    // Fetched before the first fault is queued, as this request would otherwise take the fault
    // itself.
    const std::string normal = get(*server, target).body;

    inject(FaultKind::Truncate);
    bool closed = false;
    // No half close here, so the close that is seen is the server's own doing and not its answer
    // to the client ending.
    auto r = test::split_response(exchange(target, &closed, false), closed);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(normal.size()));
    // The head still states the full size while half the body is sent, rounded down: of 101 bytes
    // stated, 50 arrive.
    EXPECT_EQ(r.body, normal.substr(0, normal.size() / 2));
    EXPECT_TRUE(closed);

    inject(FaultKind::BareLf);
    std::string raw = exchange(target);
    // The right side looks for CR LF from the end of the head onwards. If the first CR of the
    // whole reply is at that same place, the head holds none; if the body has none either, both
    // sides are npos and the check still holds.
    EXPECT_EQ(raw.find('\r'), raw.find("\r\n", raw.find("\n\n")));  // no CR before the body
    EXPECT_NE(raw.find("HTTP/1.0 200 OK\nMoonfield-Status: 0\n"), std::string::npos);
    EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), normal);

    inject(FaultKind::KeepAliveCase);
    raw = exchange(target, &closed, false);
    EXPECT_NE(raw.find("Connection: Keep-Alive\r\n"), std::string::npos);
    // The reply announces Keep-Alive, yet the server closes although the client has not ended its
    // side.
    EXPECT_TRUE(closed);

    inject(FaultKind::NoContentLength);
    raw = exchange(target, &closed, false);
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
    EXPECT_EQ(test::split_response(raw, closed).body, normal);
    // Without a stated length the close is what marks the end of the body, so it has to follow.
    EXPECT_TRUE(closed);

    // The head one byte per write: the first read holds only part of it.
    inject(FaultKind::SplitHead);
    RawClient c(*server);
    c.send(test::engine_request(target));
    std::string first = c.readSome();
    // Several one-byte writes can arrive in one receive, so the test sets an upper bound instead
    // of expecting exactly one byte.
    EXPECT_LT(first.size(), 40u);
    raw = first + c.readUntil(normal, 10000);
    EXPECT_EQ(test::split_response(raw, false).body, normal);
}

// Replies of unknown length: what the first receive holds decides when a
// client that completes such a reply at a trailing LF takes it as whole.
TEST_F(Faults, WritesOfTheReply) {
    const std::string target = "/-qvhttp-01-/GetCameraServerInfo";
    const std::string normal = get(*server, target).body;
    // Includes its LF: a body "a\nb\n" gives "a\n".
    const std::string firstLine = normal.substr(0, normal.find('\n') + 1);
    struct Case {
        FaultKind kind;
        bool firstHoldsWhole;  // the first receive holds head and whole body
        bool firstEndsAtLine;  // the first receive ends behind the body's first line
        bool hasLength;
        bool closes;  // a reply of unknown length ends with the close
    };
    const Case cases[] = {
        {FaultKind::NoContentLength, true, false, false, true},
        {FaultKind::SplitUnknownLength, false, true, false, true},
        {FaultKind::ByteWrites, false, false, true, false},
    };
    for (const auto& c : cases) {
        inject(c.kind);
        RawClient client(*server);
        client.send(test::engine_request(target));
        // The first receive is kept apart from the rest, because the checks below are about where
        // it ends.
        std::string first = client.readSome();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A reply that keeps the connection open would hold a read to the close until its time
        // limit, so ByteWrites is read until the known body is complete.
        std::string raw = first + (c.closes ? client.read(1 << 20, 5000) : client.readUntil(normal, 5000));
        auto r = test::split_response(raw, client.closed());
        EXPECT_EQ(r.body, normal) << fault_name(c.kind);
        EXPECT_EQ(!r.header("Content-Length").empty(), c.hasLength) << fault_name(c.kind);
        EXPECT_EQ(client.closed(), c.closes) << fault_name(c.kind);
        if (c.firstHoldsWhole) {
            // Equality means that the later read added nothing: head and body came in one receive.
            EXPECT_EQ(first, raw) << fault_name(c.kind);
        }
        if (c.firstEndsAtLine) {
            // Compares the tail of the first receive with the body's first line, so it must stop
            // right at that LF. The size check that follows proves that more of the body came
            // later.
            EXPECT_EQ(first.substr(first.size() - firstLine.size()), firstLine) << fault_name(c.kind);
            EXPECT_LT(first.size(), raw.size()) << fault_name(c.kind);
        }
        if (c.kind == FaultKind::ByteWrites) {
            EXPECT_LT(first.size(), 40u);
        }
    }
}

TEST_F(Faults, ConnectionRefusedWhileTheListenerIsSuspended) {
    // Remembered so that the resumed listener can be shown to be back on the same port, where
    // clients will look for it.
    const uint16_t port = server->port();
    server->suspendListener();
    EXPECT_FALSE(RawClient(*server).ok());
    std::string error;
    ASSERT_TRUE(server->resumeListener(error)) << error;
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetProtocolVersion").body, "2\n");
}

TEST_F(Faults, MatchAndCount) {
    server->injectFault(Fault{FaultKind::MoonfieldStatus, "GetSystemInfo", 2, 501, ""});
    // A request that does not match passes normally and does not use up one of the two.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetProtocolVersion").header("Moonfield-Status"), "0");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").header("Moonfield-Status"), "501 Unknown Connection ID");
    // One of two uses is spent, so the fault is still waiting. The request after the second use is
    // answered normally again.
    EXPECT_EQ(server->pendingFaults(), 1u);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").header("Moonfield-Status"), "501 Unknown Connection ID");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").header("Moonfield-Status"), "0");
}

// The first part header of a JPEG stream with a stream fault.
std::string first_part(RawClient& c) {
    // The boundary comes first, because the blank line that ends the HTTP head would otherwise be
    // taken for the one that ends the part header. The head's own "boundary=MoonfieldImage" does
    // not match, as it lacks the leading dashes.
    std::string s = c.readUntil("--MoonfieldImage\r\n", 5000);
    s += c.readUntil("\r\n\r\n", 5000);
    return s.substr(s.find("--MoonfieldImage\r\n"));
}

TEST_F(Faults, JpegPartHeaders) {
    const std::string stream = "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000";
    inject(FaultKind::JpegNoLength);
    {
        RawClient c(*server);
        c.send(test::engine_request(stream));
        // Compared as a whole, so an extra or renamed header line would fail too.
        EXPECT_EQ(first_part(c), "--MoonfieldImage\r\nContent-Type: image/jpeg\r\n\r\n");
    }
    inject(FaultKind::JpegDataLen);
    {
        RawClient c(*server);
        c.send(test::engine_request(stream));
        std::string h = first_part(c);
        // The length is zero-padded and goes under DataLen, which takes the place of
        // Content-Length.
        EXPECT_NE(h.find("DataLen: 000"), std::string::npos);
        EXPECT_EQ(h.find("Content-Length"), std::string::npos);
    }
}

TEST_F(Faults, JpegOversizeStatesMoreThanIsSent) {
    inject(FaultKind::JpegOversize, 20000000);
    bool closed = false;
    std::string raw = exchange("/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000", &closed, false);
    EXPECT_TRUE(closed);
    size_t part =
        raw.find("--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: 20000000\r\n\r\n");
    ASSERT_NE(part, std::string::npos) << raw.substr(0, 300);
    auto frames = server->observation().frames();
    ASSERT_EQ(frames.size(), 1u);
    // The blank line's position plus 4 is where the frame starts. With a start at 300 and a logged
    // length of 5000 the reply must be 5300 bytes, so not even the CR LF behind a frame is sent.
    EXPECT_EQ(raw.size(), raw.find("\r\n\r\n", part) + 4 + frames[0].length);  // one frame, then the close
}

TEST_F(Faults, JpegTruncatedAndStreamEnd) {
    // The log is indexed from 0 below, so it must hold this stream's frames alone.
    server->observation().clear();
    inject(FaultKind::JpegTruncated);
    RawClient c(*server);
    c.send(test::engine_request("/-qvhttp-01-/GetOneShot?frame_count=2&frame_rate=30000"));
    auto r = test::read_all(c, 1 << 24, 10000);
    auto frames = server->observation().frames();
    ASSERT_EQ(frames.size(), 2u);
    // The body opens with the first part's header, so its first blank line leads to the first
    // frame.
    size_t start = r.body.find("\r\n\r\n") + 4;
    std::string part = r.body.substr(start, frames[0].length);
    EXPECT_EQ(r.header("Content-Type"), "multipart/x-mixed-replace;boundary=MoonfieldImage");
    // FF D9 is the JPEG end marker, which a complete frame would have as its last two bytes.
    EXPECT_NE(part.substr(part.size() - 2), "\xFF\xD9");
    EXPECT_EQ(r.body.substr(start + frames[0].length, 2), "\r\n");  // the stated length is kept
    EXPECT_EQ(part.find(std::string("Content-Length: ") + std::to_string(frames[0].length)),
              std::string::npos);

    inject(FaultKind::StreamEnd, 2);
    bool closed = false;
    std::string raw = exchange("/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=30000", &closed, false);
    EXPECT_TRUE(closed);
    size_t parts = 0;
    // The CR LF in the search text keeps a closing boundary, "--MoonfieldImage--", from being
    // counted as a part.
    for (size_t p = raw.find("--MoonfieldImage\r\n"); p != std::string::npos;
         p = raw.find("--MoonfieldImage\r\n", p + 1))
        ++parts;
    EXPECT_EQ(parts, 2u);
    EXPECT_EQ(raw.find("--MoonfieldImage--"), std::string::npos);  // ended without the closing boundary
}

uint32_t counter_of(const std::string& rec) {
    // The counter is a big-endian 32-bit value in bytes 2 to 5, so the record needs at least six
    // bytes. Bytes 00 00 00 07 there give 7.
    return platform::endian::load_be32(reinterpret_cast<const uint8_t*>(rec.data()) + 2);
}

// One audio stream per server: each audio stream fault gets a fresh server.
TEST_F(Faults, AudioRefused) {
    inject(FaultKind::AudioRefused);
    bool closed = false;
    auto recs = records_of(test::split_response(exchange("/-qvaudio-01-/send", &closed, false), closed).body);
    ASSERT_EQ(recs.size(), 1u);
    // The literal is split because a hex escape takes all hex digits that follow, and C is one:
    // "\x01C" would be a single escape.
    EXPECT_EQ(recs[0], std::string("\x01" "C", 2));
    EXPECT_TRUE(closed);
}

TEST_F(Faults, AudioGap) {
    inject(FaultKind::AudioGap, 3);
    RawClient c(*server);
    c.send(test::engine_request("/-qvaudio-01-/send"));
    // Eleven records take 27 + 8 x 92 = 763 bytes behind the head, so 1500 bytes are enough
    // without waiting for the stream to end.
    auto recs = records_of(test::split_response(c.read(1500, 5000), false).body);
    ASSERT_GE(recs.size(), 3u + 8u);
    std::vector<uint32_t> counters;
    for (size_t i = 3; i < 11; ++i) counters.push_back(counter_of(recs[i]));
    // The first three records carry no counter and are skipped. The param of 3 shows as the step
    // from 4 to 7: 5 and 6 are missing, and counting goes on from there.
    EXPECT_EQ(counters, (std::vector<uint32_t>{0, 1, 2, 3, 4, 7, 8, 9}));
}

TEST_F(Faults, AudioStall) {
    inject(FaultKind::AudioStall, 5000);
    RawClient c(*server);
    c.send(test::engine_request("/-qvaudio-01-/send"));
    // Status, codec, time and five audio chunks ("2\r\n" 2 "\r\n", "8\r\n" 8 "\r\n", "56\r\n" 86 "\r\n"),
    // then silence.
    const size_t chunks = 7 + 7 + 13 + 5 * 92;
    std::string raw = c.readUntil("\r\n\r\n", 5000);
    // Asks for exactly the bytes still missing, less those already received behind the head, so
    // the next read starts where the silence should.
    raw += c.read(chunks - (raw.size() - raw.find("\r\n\r\n") - 4), 5000);
    EXPECT_EQ(records_of(test::split_response(raw, false).body).size(), 3u + 5u);
    EXPECT_EQ(c.read(1 << 16, 300), "");
    EXPECT_FALSE(c.closed());
}

TEST_F(Faults, AudioStreamEnd) {
    inject(FaultKind::StreamEnd, 3);
    bool closed = false;
    auto recs = records_of(test::split_response(exchange("/-qvaudio-01-/send", &closed, false), closed).body);
    // The param counts audio records only; the three records in front of them come on top.
    EXPECT_EQ(recs.size(), 3u + 3u);
    EXPECT_TRUE(closed);
}

TEST_F(Faults, AudioInformationFaults) {
    inject(FaultKind::AudioNoSend);
    // Against the normal 0xC0, checked at the end of this test, the fault clears bit 0x40 of the
    // second record's last byte.
    EXPECT_EQ(records_of(get(*server, "/-qvaudio-01-/info").body).at(1), std::string("\x0B\x80", 2));
    inject(FaultKind::AudioInfoNoHeader);
    bool closed = false;
    EXPECT_EQ(exchange("/-qvaudio-01-/info", &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(records_of(get(*server, "/-qvaudio-01-/info").body).at(1), std::string("\x0B\xC0", 2));
}

}  // namespace
}  // namespace camsim
