// The camera command layer against a scripted loopback server: the reply
// status rules, the line and body readers and their bounds, the complete
// exchanges, the address-in-use resend rule, credentials and the abort from
// another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/text/utf.h"

namespace {

using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

using kxc_testing::narrow;
using kxc_testing::wide;

// The caller passes the status line and headers, each ended by CR LF but without the closing blank
// line; this adds the length and the blank line. An empty body still gets "Content-Length: 0", so
// the client knows where the reply ends and can go on using the connection.
std::string reply(std::string_view status_and_headers, std::string_view body) {
    return std::string(status_and_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}
// The header this adds is what the class 1 and class 4 records need before vh_IsStatusOK accepts a
// 200 reply.
std::string maker_ok(std::string_view body) { return reply("HTTP/1.1 200 OK\r\nMoonfield-Status: 0\r\n", body); }

// Answers every request with the reply of the first key its request line
// contains; keeps the connection unless the reply says otherwise.
ScriptedHttpServer::Script answers(std::vector<std::pair<std::string, std::string>> table) {
    // The table is captured by copy because the script runs after this function has returned. A
    // request that matches no key gets no reply, and the loop goes on to read the next one.
    return [table](ScriptedConnection& c) {
        while (auto req = c.read_request()) {
            // Only the request line is searched, so text in a header cannot select a reply. Keys
            // such as "/none " end in a space to match the whole end of the path: the space is the
            // one before the protocol version.
            const std::string line = req->substr(0, req->find("\r\n"));
            for (const auto& [key, bytes] : table) {
                if (line.find(key) == std::string::npos) continue;
                if (!c.send(bytes)) return;
                // The first match wins, so a key contained in another one has to stand after the
                // longer key.
                break;
            }
        }
    };
}

// A record whose requests are of the given class (the camera record's class).
KXC_CameraServerInfo record_of_class(int32_t cls) {
    // Only classes 1, 4, 5, 6 and 8 have a model here; any other number makes at() throw. A test
    // that needs another class must add its model first.
    static const std::map<int32_t, const char16_t*> kModels = {
        {1, u"KX-R5i"}, {4, u"KX-R3"}, {5, u"KX-R6"}, {6, u"SNC-P5"}, {8, u"AXIS 241QA"}};
    KXC_CameraServerInfo r;
    r.server_model = kModels.at(cls);
    // The model and the head class of each camera are set together, so the record names the same
    // class whichever of the two is looked at.
    for (KXC_CameraInfo& c : r.cameras) c.head_class = cls;
    return r;
}

// The default time-out of 20 seconds is below the 60 second pauses in the server scripts, so a
// read that waits wrongly ends by time-out first. The kill test passes a longer one on purpose.
void connect(kxc_HttpCommand& cmd, uint16_t port, const std::u16string& user = u"",
             const std::u16string& password = u"", uint32_t timeout_ms = 20000) {
    cmd.Connect(nullptr, u"127.0.0.1", port, u"127.0.0.1", user, password, timeout_ms);
}

// Opens and sends one request of the given class.
void open_and_send(kxc_HttpCommand& cmd, KXC_CameraServerInfo& r, const std::u16string& url) {
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on with
    // its own checks.
    ASSERT_TRUE(cmd.vh_OpenRequest(&r, url));
    ASSERT_TRUE(cmd.vh_SendRequest());
}

// One command object runs all the cases in turn. Classes 1 and 4 need the Moonfield-Status header,
// while class 6 passes without it and class 8 passes even with 403 in it. A 204 fails for class 6
// too, and a missing header is forgiven for class 5 on GetPanoramaList but not for class 4.
TEST(HttpCommand, ReplyStatusRules) {
    ScriptedHttpServer server(answers({
        {"/zero ", maker_ok("")},
        {"/refused ", reply("HTTP/1.1 200 OK\r\nMoonfield-Status: 403\r\n", "")},
        {"/short ", reply("HTTP/1.1 200 OK\r\nMoonfield-Status:0\r\n", "")},
        {"/lower ", reply("HTTP/1.1 200 OK\r\nmoonfield-status: 0\r\n", "")},
        {"/none ", reply("HTTP/1.1 200 OK\r\n", "")},
        {"/nocontent ", "HTTP/1.1 204 No Content\r\n\r\n"},
        {"/GetPanoramaList ", reply("HTTP/1.1 200 OK\r\n", "")},
        {"/word ", reply("HTTP/1.1 200 OK\r\nMoonfield-Status: OK\r\n", "")},
    }));
    ASSERT_TRUE(server.ok());
    struct Case {
        int32_t cls;
        const char* path;
        bool ok;
        const char* message;  // null: not checked
    } cases[] = {
        {1, "/zero", true, "Moonfield-Status: 0"},
        {1, "/refused", false, "Moonfield-Status: 403"},
        {1, "/short", false, "Moonfield-Status is missing"},  // 18 characters: not recognised
        {4, "/lower", true, "moonfield-status: 0"},
        {1, "/none", false, "Moonfield-Status is missing"},
        {1, "/nocontent", false, "HTTP-Status: 204"},
        {6, "/nocontent", false, "HTTP-Status: 204"},
        {5, "/GetPanoramaList", true, nullptr},
        {4, "/GetPanoramaList", false, "Moonfield-Status is missing"},
        {6, "/none", true, nullptr},
        {8, "/refused", true, nullptr},
        {1, "/word", true, "Moonfield-Status: OK"},  // no number reads as 0
    };
    kxc_HttpCommand cmd;
    connect(cmd, server.port());
    for (const Case& c : cases) {
        KXC_CameraServerInfo r = record_of_class(c.cls);
        open_and_send(cmd, r, wide(c.path));
        std::u16string message;
        EXPECT_EQ(cmd.vh_IsStatusOK(message), c.ok) << c.cls << " " << c.path;
        if (c.message != nullptr) {
            EXPECT_EQ(narrow(message), c.message) << c.cls << " " << c.path;
        }
        // The request has to be closed before the next round, because vh_OpenRequest refuses while
        // one is still open.
        cmd.vh_CloseRequest();
    }
    std::u16string message;
    // The last round closed its request, so there is no reply to judge: the answer is false with a
    // fixed text, not an exception.
    EXPECT_FALSE(cmd.vh_IsStatusOK(message));
    EXPECT_EQ(narrow(message), "m_pHttpFile has been deleted");
    // All of it on one connection.
    EXPECT_EQ(server.connections(), 1u);
}

// Here the verdict comes from the body text, not from a header: none of these replies carries
// Moonfield-Status. On success the message is the Status line alone, without "Val=1"; on failure
// the lines are joined with nothing between them. An HTTP error such as 404 is reported by its
// number.
TEST(HttpCommand, SettingProtocolStatus) {
    ScriptedHttpServer server(answers({
        {"/ok ", reply("HTTP/1.1 200 OK\r\n", "Status=0\nVal=1\n")},
        {"/bad ", reply("HTTP/1.1 200 OK\r\n", "Status=1\nServerError=5:Conflict+CGI+access\n")},
        {"/none ", reply("HTTP/1.1 200 OK\r\n", "Val=1\n")},
        {"/gone ", reply("HTTP/1.1 404 Not Found\r\n", "")},
    }));
    ASSERT_TRUE(server.ok());
    const std::pair<const char*, const char*> cases[] = {
        {"/ok", "Status=0"},
        {"/bad", "Status=1ServerError=5:Conflict+CGI+access"},
        {"/none", "KX status code is missing"},
        {"/gone", "HTTP-Status: 404"},
    };
    kxc_HttpCommand cmd;
    connect(cmd, server.port());
    for (const auto& [path, message] : cases) {
        KXC_CameraServerInfo r = record_of_class(1);
        open_and_send(cmd, r, wide(path));
        std::u16string m;
        // The path is a const char*, so it is turned into a string to compare the text and not the
        // pointers.
        EXPECT_EQ(cmd.vh_ReadSetStatus(m), std::string(path) == "/ok") << path;
        EXPECT_EQ(narrow(m), message) << path;
        cmd.vh_CloseRequest();
    }
}

// Each reader over the same body, line by line: {result, line} pairs.
TEST(HttpCommand, LineReaders) {
    // The length 10 is given because the text contains zero bytes; without it the string would end
    // at the first one. The bytes are pairs with the high byte first: 00 61, 00 62, 00 0D, 00 0A
    // and 30 AB, which read as "ab", CR, LF and U+30AB.
    const std::string utf16 = std::string("\0a\0b\0\r\0\n\x30\xab", 10);
    ScriptedHttpServer server(answers({
        {"/crlf ", maker_ok("a\r\nb")},
        {"/raw ", maker_ok("x\r\n\ny")},
        {"/utf16 ", maker_ok(utf16)},
    }));
    ASSERT_TRUE(server.ok());
    kxc_HttpCommand cmd;
    connect(cmd, server.port());
    KXC_CameraServerInfo r = record_of_class(1);
    std::u16string line;

    open_and_send(cmd, r, u"/crlf");
    EXPECT_TRUE(cmd.vh_ReadLine(line));
    EXPECT_EQ(line, u"a");
    // False does not mean the end of the body here. The CR LF after "a" yields one extra empty
    // line, which also answers false, and "b" still follows. A caller that stops at the first
    // false would lose it.
    EXPECT_FALSE(cmd.vh_ReadLine(line));
    EXPECT_EQ(line, u"");
    EXPECT_TRUE(cmd.vh_ReadLine(line));
    EXPECT_EQ(line, u"b");
    EXPECT_FALSE(cmd.vh_ReadLine(line));
    cmd.vh_CloseRequest();

    open_and_send(cmd, r, u"/raw");
    // The count covers the line end as well: "x", CR and LF make 3. The text keeps the CR and
    // drops only the LF.
    EXPECT_EQ(cmd.vh_ReadRawLineCount(line), 3);
    EXPECT_EQ(line, u"x\r");
    EXPECT_TRUE(cmd.vh_ReadRawLine(line));  // the empty line "LF" is a line
    EXPECT_EQ(line, u"");
    EXPECT_TRUE(cmd.vh_ReadRawLine(line));
    EXPECT_EQ(line, u"y");
    // In contrast to vh_ReadLine, an empty line answered true above, so false marks the end of the
    // body.
    EXPECT_FALSE(cmd.vh_ReadRawLine(line));
    cmd.vh_CloseRequest();

    open_and_send(cmd, r, u"/utf16");
    EXPECT_TRUE(cmd.vh_ReadLineUnicode(line));
    EXPECT_EQ(line, u"ab");
    EXPECT_FALSE(cmd.vh_ReadLineUnicode(line));
    // The last line has no line end and is still delivered, after the extra empty line that CR LF
    // gives in this reader too.
    EXPECT_TRUE(cmd.vh_ReadLineUnicode(line));
    EXPECT_EQ(line, u"\u30ab");
    cmd.vh_CloseRequest();

    // Without a request: vh_ReadLine answers false, the others throw.
    EXPECT_FALSE(cmd.vh_ReadLine(line));
    EXPECT_THROW(cmd.vh_ReadRawLine(line), kxc_InternetException);
    EXPECT_THROW(cmd.vh_ReadLineUnicode(line), kxc_InternetException);
    EXPECT_THROW(cmd.vh_ReadTextLine(line), kxc_InternetException);
}

TEST(HttpCommand, OverlongLineIsAReadFailure) {
    const std::string longline(kxc_kMaxLineBytes + 10, 'x');
    // Exactly the limit must pass and ten more must not. The LF comes on top of the limit, so it
    // does not count towards it.
    const std::string fits(kxc_kMaxLineBytes, 'y');
    ScriptedHttpServer server(answers({{"/long ", maker_ok(longline + "\n")}, {"/fits ", maker_ok(fits + "\n")}}));
    ASSERT_TRUE(server.ok());
    kxc_HttpCommand cmd;
    connect(cmd, server.port());
    KXC_CameraServerInfo r = record_of_class(1);
    std::u16string line;
    using Reader = std::function<void(kxc_HttpCommand&, std::u16string&)>;
    // The results are dropped because the loop expects each of the four readers to throw on the
    // long line.
    const Reader readers[] = {
        [](auto& c, auto& l) { (void)c.vh_ReadLine(l); },       [](auto& c, auto& l) { (void)c.vh_ReadTextLine(l); },
        [](auto& c, auto& l) { (void)c.vh_ReadRawLine(l); },    [](auto& c, auto& l) { (void)c.vh_ReadLineUnicode(l); },
    };
    for (const Reader& read : readers) {
        open_and_send(cmd, r, u"/long");
        EXPECT_THROW(read(cmd, line), kxc_InternetException);
        // Even after the throw the text must stay within the bound: at most kxc_kMaxLineBytes
        // characters of two bytes each.
        EXPECT_LE(line.size() * sizeof(char16_t), kxc_kMaxLineBytes * 2);
        cmd.vh_CloseRequest();
    }
    open_and_send(cmd, r, u"/fits");
    EXPECT_TRUE(cmd.vh_ReadLine(line));
    EXPECT_EQ(line.size(), kxc_kMaxLineBytes);
    cmd.vh_CloseRequest();
}

TEST(HttpCommand, ReadBodyReadsAllOrFails) {
    std::string image(300000, '\0');
    // The pattern shows lost, repeated or swapped pieces. i * 7 alone repeats every 256 bytes, so
    // i >> 9 adds one more every 512: bytes 0 and 256 are both 0, but byte 512 is 1.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + (i >> 9));
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        while (auto req = c.read_request()) {
            if (req->find("/whole ") != std::string::npos) {
                // Sent in pieces, so that one read cannot take it all.
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(image.size()) + "\r\n\r\n";
                if (!c.send(head)) return;
                for (size_t at = 0; at < image.size(); at += 1000)
                    if (!c.send(std::string_view(image).substr(at, 1000))) return;
            } else if (req->find("/short ") != std::string::npos) {
                // Half of the promised 100 bytes arrive before the connection ends, so the read
                // must fail although it got data.
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(50, 'z'));
                return;
            } else if (req->find("/huge ") != std::string::npos) {
                // The server then holds the connection open, so a reader that tried to collect all
                // 20000000 bytes would sit waiting for them.
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\n\r\n" + std::string(10, 'z'));
                c.pause_ms(60000);
                return;
            } else if (req->find("/nolength ") != std::string::npos) {
                // The body is complete when the connection closes, yet without a Content-Length
                // the read is expected to fail.
                c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc");
                return;
            }
        }
    });
    ASSERT_TRUE(server.ok());
    // These replies carry no Moonfield-Status although the record is of class 5: vh_ReadBody does
    // not ask for it.
    KXC_CameraServerInfo r = record_of_class(5);
    std::unique_ptr<uint8_t[]> bytes;
    int32_t length = -1;
    {
        kxc_HttpCommand cmd;
        connect(cmd, server.port());
        open_and_send(cmd, r, u"/whole");
        ASSERT_TRUE(cmd.vh_ReadBody(bytes, length));
        ASSERT_EQ(length, int32_t(image.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size_t(length)), image);
    }
    // The number is the length expected after the failure: the 50 bytes that came for the short
    // body, or -1 for the other two.
    const std::pair<const char*, int32_t> failing[] = {{"/short", 50}, {"/huge", -1}, {"/nolength", -1}};
    for (const auto& [path, read] : failing) {
        // Each case gets its own command object, so a connection the server ended or left hanging
        // does not reach the next case.
        kxc_HttpCommand cmd;
        connect(cmd, server.port());
        open_and_send(cmd, r, wide(path));
        length = -1;
        EXPECT_FALSE(cmd.vh_ReadBody(bytes, length)) << path;
        // On the first pass the pointer still owns the image read above, so this also shows that a
        // failed read lets go of an earlier buffer.
        EXPECT_EQ(bytes, nullptr) << path;
        EXPECT_EQ(length, read) << path;
        cmd.vh_CloseRequest();
    }
}

TEST(HttpCommand, HexToIntAndMessages) {
    // At most four digits are read: "12345" stops after 1234, which is 4660. Both letter cases
    // work (FDCE is 64974 either way), and empty text gives 0.
    const std::pair<const char16_t*, int32_t> cases[] = {
        {u"FDCE", 64974}, {u"12345", 4660}, {u"fdce", 64974}, {u"0", 0}, {u"", 0}, {u"FFF0", 65520}, {u"1000", 4096},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(kxc_HttpCommand::vh_HexToInt(text), value) << narrow(text);
    EXPECT_TRUE(kxc_HttpCommand::vh_IsUnknownConnectionID(u"Moonfield-Status: 501 Unknown Connection ID"));
    EXPECT_FALSE(kxc_HttpCommand::vh_IsUnknownConnectionID(u"Moonfield-Status: 301 No Camera Control Right"));
    EXPECT_TRUE(kxc_HttpCommand::vh_IsNoCameraControlRight(u"Moonfield-Status: 301 No Camera Control Right"));
    std::u16string value;
    // The key must stand at the start in the same letter case; the value is what follows it.
    EXPECT_TRUE(kxc_HttpCommand::vh_MatchKey(u"version=2.00", u"version=", value));
    EXPECT_EQ(value, u"2.00");
    EXPECT_FALSE(kxc_HttpCommand::vh_MatchKey(u"Version=2.00", u"version=", value));
}

TEST(HttpCommand, PollEventConsumesWithoutWaiting) {
    std::mutex m;
    // A successful poll uses up the automatic event, so the second poll fails. The manual event
    // starts set and stays set however often it is polled.
    platform::thread::Event automatic(platform::thread::Event::Reset::kAuto);
    platform::thread::Event manual(platform::thread::Event::Reset::kManual, true);
    EXPECT_FALSE(kxc_HttpCommand::vh_PollEvent(m, automatic));
    automatic.set();
    EXPECT_TRUE(kxc_HttpCommand::vh_PollEvent(m, automatic));
    EXPECT_FALSE(kxc_HttpCommand::vh_PollEvent(m, automatic));
    EXPECT_TRUE(kxc_HttpCommand::vh_PollEvent(m, manual));
    EXPECT_TRUE(kxc_HttpCommand::vh_PollEvent(m, manual));
    EXPECT_TRUE(m.try_lock());  // given back
    m.unlock();
}

TEST(HttpCommand, SendReqMsgRules) {
    ScriptedHttpServer server(answers({
        {"/cmd ", maker_ok("")},
        {"/ptzf ", "HTTP/1.1 204 No Content\r\n\r\n"},
        {"/denied ", reply("HTTP/1.1 200 OK\r\nMoonfield-Status: 301 No Camera Control Right\r\n", "")},
        {"/slow ", maker_ok("x")},
    }));
    ASSERT_TRUE(server.ok());
    kxc_HttpCommand cmd;
    connect(cmd, server.port());
    std::u16string message;
    KXC_CameraServerInfo maker = record_of_class(1);
    KXC_CameraServerInfo sony = record_of_class(6);
    EXPECT_TRUE(cmd.SendReqMsg(maker, u"/cmd", message));
    // SendReqMsg accepts a 204 for class 6, although vh_IsStatusOK alone refuses it. The next line
    // shows that class 1 gets no such allowance.
    EXPECT_TRUE(cmd.SendReqMsg(sony, u"/ptzf", message));
    EXPECT_FALSE(cmd.SendReqMsg(maker, u"/ptzf", message));
    EXPECT_FALSE(cmd.SendReqMsg(maker, u"/denied", message));
    EXPECT_TRUE(kxc_HttpCommand::vh_IsNoCameraControlRight(message));
    // The request is closed after a refused exchange too, so the command object is ready for the
    // next one.
    EXPECT_FALSE(cmd.has_request());

    // Refused while a request is open: nothing more reaches the server.
    open_and_send(cmd, maker, u"/slow");
    // The count is taken with the open request already in it, so both refused calls must leave it
    // unchanged.
    const size_t before = server.requests().size();
    EXPECT_FALSE(cmd.SendReqMsg(maker, u"/cmd", message));
    EXPECT_FALSE(cmd.vh_OpenRequest(&maker, u"/cmd"));
    cmd.vh_CloseRequest();
    EXPECT_EQ(server.requests().size(), before);

    // The maker's exchanges carry the no-cache and keep-alive headers, Sony's none.
    const std::vector<std::string> requests = server.requests();
    // The server records requests in order of arrival: index 0 is the class 1 "/cmd", index 1 the
    // class 6 "/ptzf".
    EXPECT_NE(requests[0].find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("Cache-Control"), std::string::npos);
    EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpCommand, EmptyCredentialsAnswerAChallenge) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        while (auto req = c.read_request()) {
            // The first request is answered with 401 and the repeat with 200. SendReqMsg returns
            // true for the pair, so the challenge is handled inside one call and the caller never
            // sees it.
            if (req->find("Authorization: Basic Og==\r\n") != std::string::npos) {
                c.send(maker_ok(""));
            } else {
                c.send(reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n", ""));
            }
        }
    });
    ASSERT_TRUE(server.ok());
    kxc_HttpCommand cmd;
    connect(cmd, server.port(), u"", u"");
    KXC_CameraServerInfo r = record_of_class(1);
    std::u16string message;
    EXPECT_TRUE(cmd.SendReqMsg(r, u"/-qvhttp-01-/GetCameraInfo", message)) << narrow(message);
    // The credentials are never part of a request line.
    for (const std::string& req : server.requests()) EXPECT_EQ(req.substr(0, req.find("\r\n")).find('@'), std::string::npos);
}

// A command layer whose sends fail as told, for the resend rule.
class ScriptedSend : public kxc_HttpCommand {
  public:
    // This must hold at least one entry before the first send, since the index is worked out from
    // size() - 1.
    std::vector<kxc_SendResult> results;  // one per send; the last repeats
    size_t sends = 0;

  protected:
    kxc_SendResult vh_SendOnce() override {
        // With four results, sends 0 to 3 take them in order and later ones repeat the fourth. A
        // single result serves every send, even when it is replaced halfway.
        const kxc_SendResult r = results[std::min(sends, results.size() - 1)];
        ++sends;
        return r;
    }
};

TEST(HttpCommand, AddressInUseIsResentTenTimes) {
    LogCapture log(5);
    // Scale 0 takes out the waits between resends. The setting is not tied to a command object, so
    // it is put back to 1.0 after the last send.
    kxc_SetDelayScale(0.0);
    // The fields are success, the inet error and the WinSock error, as the log lines below show.
    const kxc_SendResult in_use{false, 12029, 10048};
    const kxc_SendResult ok{true, 0, 0};
    ScriptedHttpServer server(answers({}));
    ASSERT_TRUE(server.ok());
    KXC_CameraServerInfo r = record_of_class(1);
    {
        ScriptedSend cmd;
        cmd.results = {in_use, in_use, in_use, ok};
        connect(cmd, server.port());
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/x"));
        EXPECT_TRUE(cmd.vh_SendRequest());
        // Three failures and the success make four sends.
        EXPECT_EQ(cmd.sends, 4u);
    }
    {
        ScriptedSend cmd;
        cmd.results = {in_use};
        connect(cmd, server.port());
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/x"));
        EXPECT_FALSE(cmd.vh_SendRequest());
        // The first send and ten resends make eleven; after that the answer is false, not an
        // exception.
        EXPECT_EQ(cmd.sends, 11u);
    }
    {
        ScriptedSend cmd;
        cmd.results = {{false, 12002, 10060}};
        connect(cmd, server.port());
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/x"));
        // A time-out throws, while the reset below only returns false. Neither is resent, which is
        // why their log lines say count=0.
        EXPECT_THROW((void)cmd.vh_SendRequest(), kxc_InternetException);
        cmd.results = {{false, 12031, 10054}};
        EXPECT_FALSE(cmd.vh_SendRequest());
    }
    kxc_SetDelayScale(1.0);
    const std::string text = log.text();
    // The give-up line once (10048 is not worth a line per try); the
    // time-out's and the reset's WinSock errors each one.
    EXPECT_NE(text.find("kxc_HttpCommand:inet error=12029, winsock error=10048, count=10(127.0.0.1)"),
              std::string::npos);
    // The count is the number of resends so far. A line with count=9 would mean that each failed
    // try is logged, not just the last.
    EXPECT_EQ(text.find("count=9(127.0.0.1)"), std::string::npos);
    EXPECT_NE(text.find("kxc_HttpCommand:inet error=12002, winsock error=10060, count=0(127.0.0.1)"),
              std::string::npos);
    EXPECT_NE(text.find("kxc_HttpCommand:inet error=12031, winsock error=10054, count=0(127.0.0.1)"),
              std::string::npos);
}

TEST(HttpCommand, KillEndsABlockedReadAtOnce) {
    // "answered" tells the test that the reply is on its way, and "reading" that the first line
    // has been read. Both are declared before the server, so they outlive the script that uses
    // them by reference.
    std::promise<void> answered, reading;
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        if (!c.read_request()) return;
        // Only 5 of the 100 promised bytes are sent, so the second read has to wait for the other
        // 95.
        c.send("HTTP/1.1 200 OK\r\nMoonfield-Status: 0\r\nContent-Length: 100\r\n\r\npart\n");
        answered.set_value();
        c.pause_ms(60000);
    });
    ASSERT_TRUE(server.ok());
    kxc_HttpCommand cmd;
    // With a time-out of 120 seconds and a server pause of 60, neither can end the read within the
    // 30 seconds allowed below. Only the kill can.
    connect(cmd, server.port(), u"", u"", 120000);
    KXC_CameraServerInfo r = record_of_class(1);
    open_and_send(cmd, r, u"/notice");
    answered.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    auto reader = std::async(std::launch::async, [&] {
        std::u16string line;
        try {
            (void)cmd.vh_ReadLine(line);  // "part"
            reading.set_value();
            (void)cmd.vh_ReadLine(line);  // waits for the rest
        } catch (const kxc_InternetException& e) {
            return e.code;
        }
        return 0u;
    });
    reading.get_future().wait();
    // The second read waits for bytes that never come (or is about to).
    EXPECT_EQ(cmd.VH_kill(), 1);
    const uint32_t code = reader.get();
    // Code 0 is accepted as well, because the kill may come just before the second read starts,
    // which may then return without throwing.
    EXPECT_TRUE(code == platform::http::kHttpErrorOperationCancelled || code == 0) << code;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(cmd.running());
    cmd.vh_CloseRequest();
    // With the request closed there is nothing left to end, so a second kill answers 0.
    EXPECT_EQ(cmd.VH_kill(), 0);
    server.stop();
}

}  // namespace
