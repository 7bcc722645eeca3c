// Control requests: query splitting, options, command and reply tables, the
// client check, and the connection commands on a registry of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvr/accessengine/ae_control.h"
#include "nvr/lib/support/fcgi.h"

namespace {

// The count is of pieces, not pairs: each "key=value" gives two, a key without "=" gives one, and
// an empty query after "?" still gives one. Keys match in any case while values keep theirs, the
// first of two equal keys wins, "+" becomes a space, and a broken escape such as "%zz" stays as
// written.
TEST(ControlQuery, SplitsDecodesAndTakesFirstKeys) {
    struct Case {
        const char* uri;
        int count;
        const char* command;
        const char* connection_id;
        const char* camera_id;
    } cases[] = {
        {"/pelorin-nvr/control.fcgi?command=setup", 2, "setup", nullptr, nullptr},
        {"/x?COMMAND=SETUP&Connection_ID=7", 4, "SETUP", "7", nullptr},
        {"/x?command=video&command=stop&camera_id=a+b%41%zz", 6, "video", nullptr, "a bA%zz"},
        {"/x?connection_id", 1, nullptr, "", nullptr},  // a key at the end without "="
        {"/x", 0, nullptr, nullptr, nullptr},
        {"/x?", 1, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        AeQuery q;
        ASSERT_EQ(ae_split_query(c.uri, q), 0) << c.uri;
        EXPECT_EQ(q.count, c.count) << c.uri;
        // Two nulls close the list, so with an odd count the place of the missing value and the
        // one after it are both null.
        EXPECT_EQ(q.pieces[q.count], nullptr);
        EXPECT_EQ(q.pieces[q.count + 1], nullptr);
        AeOptions o;
        ae_parse_options(q, o);
        // Null matches only null, which keeps an absent option apart from one given without a
        // value, read as "".
        auto same = [](const char* a, const char* b) {
            return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
        };
        EXPECT_TRUE(same(o.command, c.command)) << c.uri;
        EXPECT_TRUE(same(o.connection_id, c.connection_id)) << c.uri;
        EXPECT_TRUE(same(o.camera_id, c.camera_id)) << c.uri;
    }
}

// One pair and 34 more make 70 pieces. Running out of places is not an error return: the call
// still gives 0 and reports it through `out_of_pointers`, and the pieces are left undecoded.
TEST(ControlQuery, SeventyPiecesStopAtSixtyTwoUndecoded) {
    std::string uri = "/x?command=keepalive";
    for (int i = 0; i < 34; ++i) uri += "&k=%41";
    AeQuery q;
    ASSERT_EQ(ae_split_query(uri.c_str(), q), 0);
    EXPECT_TRUE(q.out_of_pointers);
    EXPECT_EQ(q.count, AE_QUERY_MAX_PIECES);
    // Pieces 0 to 3 are "command", "keepalive", "k" and the first "%41".
    EXPECT_STREQ(q.pieces[3], "%41");                                         // not decoded
    EXPECT_NE(std::strchr(q.pieces[AE_QUERY_MAX_PIECES - 1], '&'), nullptr);  // the rest stays in the last
}

// The limit counts what follows "?", and one byte of the buffer goes to the terminator:
// AE_QUERY_BUFFER - 1 characters fit, one more is refused as a whole.
TEST(ControlQuery, LongQueryIsRefusedNotCut) {
    const std::string fits = "/x?" + std::string(AE_QUERY_BUFFER - 1, 'a');
    const std::string too_long = "/x?" + std::string(AE_QUERY_BUFFER, 'a');
    AeQuery q;
    EXPECT_EQ(ae_split_query(fits.c_str(), q), 0);
    EXPECT_EQ(std::strlen(q.pieces[0]), AE_QUERY_BUFFER - 1);
    EXPECT_EQ(ae_split_query(too_long.c_str(), q), -1);
}

// Code 0 does not by itself mean an unknown command: "audioinfo" has no code but does have a
// handler, while "reconnect" and "client_id" have neither. Callers must look up the handler to
// tell them apart.
TEST(ControlTables, CommandCodesAndHandlers) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"setup", 1},     {"shutdown", 2},  {"video", 3},     {"audio", 4},      {"FRAME", 5},
                 {"event", 6},     {"camera", 8},    {"modify", 9},    {"stop", 10},      {"pause", 11},
                 {"resume", 12},   {"next", 13},     {"prev", 14},     {"keepalive", 15}, {"data", 16},
                 {"audioinfo", 0}, {"reconnect", 0}, {"client_id", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(ae_command_code(c.name), c.code) << (c.name ? c.name : "null");
    // "next" and "prev" run the handler of "frame" but keep their own codes, 13 and 14 against 5.
    // Handler lookup ignores case, as the code lookup does.
    EXPECT_EQ(ae_find_command("next"), ae_find_command("frame"));
    EXPECT_EQ(ae_find_command("Prev"), ae_find_command("frame"));
    EXPECT_NE(ae_find_command("audioinfo"), nullptr);
    EXPECT_EQ(ae_find_command("reconnect"), nullptr);
    EXPECT_EQ(ae_find_command("client_id"), nullptr);
}

// The prefix chooses the base, so "010" is octal 8 and "0x10" is 16. Null, empty and unreadable
// text all give 0, the same as a literal "0", so 0 cannot serve as a real id.
TEST(ControlTables, Ids) {
    struct Case {
        const char* text;
        int32_t id;
    } cases[] = {{"12", 12}, {"010", 8}, {"0x10", 16}, {"abc", 0}, {"0", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(ae_parse_id(c.text), c.id) << (c.text ? c.text : "null");
}

// All three values must be present. The minimum of 2.0 holds for names beginning with "Viewer" in
// exactly that case: "ViewerX" at 1.0 is refused, "viewer" at 1.0 passes. The version is read as a
// number from its start, so "2.0mn" counts as 2.0, and text without a number is refused.
TEST(ControlTables, ClientCheck) {
    struct Case {
        const char* client;
        const char* version;
        const char* vap;
        bool ok;
    } cases[] = {
        {"Viewer", "2.0", "1.0", true},    {"Viewer", "2.0mn", "1.0", true},
        {"Viewer", "2.5", "1.0", true},    {"Viewer", "1.9", "1.0", false},
        {"Viewer", "1.99", "1.0", false},  {"Viewer", "-1", "1.0", false},
        {"Viewer", "abc", "1.0", false},   {"ViewerX", "1.0", "1.0", false},
        {"viewer", "1.0", "1.0", true},    {"SoundPort", "0.1", "1.0", true},
        {"Viewer", "2.0", nullptr, false}, {"Viewer", nullptr, "1.0", false},
        {nullptr, "2.0", "1.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ae_client_check(c.client, c.version, c.vap), c.ok)
            << (c.client ? c.client : "null") << " " << (c.version ? c.version : "null");
    }
}

TEST(ControlTables, ReplyTexts) {
    const std::string headers =
        "Cache-Control: no-cache\r\nPragma: no-cache\r\nzd90-vap-version: 1.0\r\nzd90-server: Access "
        "Engine\r\n"
        "zd90-server-version: 2.0mn\r\nContent-type: text/plain\r\n\r\n";
    EXPECT_EQ(ae_reply_headers(), headers);
    struct Case {
        AeReply reply;
        std::string body;
    } cases[] = {
        {{200, false, 0, 0, ""}, "Reply: 200 OK\r\n"},
        {{200, true, 4, 9, ""}, "Reply: 200 OK\r\nconnection-id: 4\r\nstream-id: 9\r\n"},
        {{200, true, 4, 0, ""}, "Reply: 200 OK\r\n"},  // plain form when an id is 0
        {{402, false, 0, 0, ""}, "Reply: 402 Insufficient data connections\r\n"},
        {{409, false, 0, 0, ""}, "Reply: 409 Stream is no a video stream\r\n"},
        {{413, false, 0, 0, ""}, "Reply: 413 Invalid client version\r\n"},
    };
    // Refusals carry the same header block as successes; the outcome is told only by the "Reply:"
    // line in the body. Ids are added only when both are nonzero.
    for (const Case& c : cases) EXPECT_EQ(ae_reply_text(c.reply), headers + c.body);
    // A default reply gives no text at all, not even the headers.
    EXPECT_EQ(ae_reply_text(AeReply{}), "");
    for (int code :
         {200, 201, 301, 302, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413}) {
        const std::string line = ae_reply_line(code);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check. The space after the number makes sure that the code ends there.
        EXPECT_EQ(line.rfind("Reply: " + std::to_string(code) + " ", 0), 0u) << code;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    }
    EXPECT_EQ(ae_reply_line(999), "");
}

// The connection commands against a registry of their own; stream threads are
// replaced by a recorder of what would have started.
class ControlCommands : public ::testing::Test {
  protected:
    // A plain function pointer is what the context takes, so the recorder cannot reach the
    // fixture's members and keeps its list in a static. That list outlives each test, hence the
    // clearing before and after.
    static std::vector<std::unique_ptr<AeStreamParams>>& started() {
        static std::vector<std::unique_ptr<AeStreamParams>> s;
        return s;
    }
    // Takes the parameters over by moving them out of the caller's pointer and reports success
    // with 1. The fixed id lets a test check that it was stored with the link.
    static int fake_start(std::unique_ptr<AeStreamParams>& params, uint32_t* id) {
        *id = 4242;
        started().push_back(std::move(params));
        return 1;
    }
    void SetUp() override {
        started().clear();
        ctx_.mreader_queue = MQueue::create();
        ctx_.event_queue = MQueue::create();
        ctx_.start_stream = fake_start;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide. A
        // result that converts to true means that opening failed.
        ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, listener_));
    }
    // The recorded parameters can hold requests made by `listener_`, so they are dropped while the
    // fixture's members still exist.
    void TearDown() override { started().clear(); }

    // Runs a handler by name on `query` as `user`; the reply it sent.
    AeReply run(const std::string& query, const std::string& user = "alice") {
        AeQuery q;
        EXPECT_EQ(ae_split_query(("/x?" + query).c_str(), q), 0);
        std::unique_ptr<NvrFcgiRequest> request = listener_->new_request();
        AeReply sent;
        // -1 marks that no reply was sent. It must differ from 0, which is a reply that a handler
        // does send, one without a body.
        sent.code = -1;
        // The handler gets a pointer to the owning pointer so that it can take the request away,
        // as "data" does when it hands it to the stream. A request not taken is destroyed when
        // run() returns.
        AeCommand c{ctx_, {}, user, &request, [&sent](const AeReply& r) { sent = r; }};
        ae_parse_options(q, c.options);
        const AeHandler h = ae_find_command(c.options.command);
        EXPECT_NE(h, nullptr) << query;
        if (h) h(c);
        return sent;
    }

    AeContext ctx_;
    std::unique_ptr<NvrFcgiListener> listener_;
};

TEST_F(ControlCommands, SetupHandsOutConsecutiveIds) {
    EXPECT_EQ(run("command=setup").extra,
              "Connection-id: 1\r\nNum-data-connections: 1\r\nData-connection-ids: 2\r\n");
    EXPECT_EQ(run("command=setup").extra,
              "Connection-id: 3\r\nNum-data-connections: 1\r\nData-connection-ids: 4\r\n");
    // Each setup uses two numbers, one for the control and one for the data connection, but adds a
    // single link: four ids, two links.
    EXPECT_EQ(ctx_.links.count(), 2u);
}

// The rows follow the order of the checks: a missing or unreadable id, then existence and owner,
// then the data connection. An unknown connection and someone else's get the same 411, so the
// reply does not tell the two apart. No refusal removes the link, since the last row still finds
// connection 1.
TEST_F(ControlCommands, ShutdownChecks) {
    (void)run("command=setup");
    struct Case {
        const char* query;
        const char* user;
        int code;
    } cases[] = {
        {"command=shutdown&connection_id=abc", "alice", 0},  // no body at all
        {"command=shutdown", "alice", 0},
        {"command=shutdown&connection_id=5", "alice", 411},
        {"command=shutdown&connection_id=1", "bob", 411},    // another user's connection
        {"command=shutdown&connection_id=1", "alice", 402},  // no data connection yet
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.query, c.user).code, c.code) << c.query << " " << c.user;
    // A handler reached with another command's code refuses.
    AeQuery q;
    ASSERT_EQ(ae_split_query("/x?command=setup&connection_id=1", q), 0);
    AeReply sent;
    AeCommand c{ctx_, {}, "alice", nullptr, [&sent](const AeReply& r) { sent = r; }};
    ae_parse_options(q, c.options);
    // Called directly because run() picks the handler from the command and could never produce
    // this mismatch.
    ae_control_shutdown(c);
    EXPECT_EQ(sent.code, 400);
}

// Here `connection_id` names the data connection and `command_id` the control connection, 2 and 1
// after the first setup. Row order matters: the refused attempts must leave the pair usable for
// the fifth row, and the sixth relies on the fifth having started the stream.
TEST_F(ControlCommands, DataStartsOneStreamForTheOwner) {
    (void)run("command=setup");
    struct Case {
        const char* query;
        const char* user;
        int code;  // -1: no reply (the stream has the request)
    } cases[] = {
        {"command=data&connection_id=2", "alice", 410},
        {"command=data&connection_id=x&command_id=1", "alice", 410},
        {"command=data&connection_id=1&command_id=2", "alice", 410},  // swapped
        {"command=data&connection_id=2&command_id=1", "bob", 410},    // not his
        {"command=data&connection_id=2&command_id=1", "alice", -1},
        {"command=data&connection_id=2&command_id=1", "alice", 410},  // a second stream is refused
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.query, c.user).code, c.code) << c.query << " " << c.user;
    ASSERT_EQ(started().size(), 1u);
    const AeStreamParams& p = *started()[0];
    EXPECT_EQ(p.connection_id, 1);
    EXPECT_EQ(p.data_connection_id, 2);
    // The request travelled with the parameters, which is why the control side sent no reply.
    EXPECT_TRUE(p.request);
    // The lookup takes a reference that has to be given back, as done at the end of the test.
    AeLink* link = ctx_.links.find_control(1);
    ASSERT_NE(link, nullptr);
    // The link and the stream must share one queue, otherwise messages sent by way of the link
    // would not reach the stream.
    EXPECT_EQ(ctx_.links.stream_queue(link), p.queue);
    EXPECT_EQ(ctx_.links.stream_thread_id(link), 4242u);
    ctx_.links.release(link);
}

TEST_F(ControlCommands, UnopenedConnectionsAreReapedAndCapped) {
    ctx_.max_links = 2;
    EXPECT_EQ(run("command=setup").code, 200);
    EXPECT_EQ(run("command=setup").code, 200);
    EXPECT_EQ(run("command=setup").code, 400);  // full
    ctx_.unopened_timeout = std::chrono::seconds(0);
    // Reaping has to come before the check of the limit: the registry is still full when this
    // setup arrives, and in the other order it would get 400 again. With a timeout of 0 both old
    // links are already overdue.
    EXPECT_EQ(run("command=setup").code, 200);  // both old ones had no data connection: reaped
    EXPECT_EQ(ctx_.links.count(), 1u);
    EXPECT_EQ(ctx_.links.find_control(1), nullptr);
}

// A user's setups without a data connection are limited for that user alone:
// 300 of them leave the registry open to everyone else, and a connection
// whose data connection is open no longer counts.
TEST_F(ControlCommands, UnusedSetupsAreLimitedPerUser) {
    // Going over the user's own limit gives 403, unlike the 400 for a full registry, so the loop
    // can tell that the right limit applied.
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        const int code = run("command=setup", "mallory").code;
        EXPECT_TRUE(code == 200 || code == 403) << code;
        refused += code == 403;
    }
    EXPECT_EQ(refused, 300 - int(AE_MAX_UNOPENED_PER_USER));
    EXPECT_EQ(ctx_.links.count(), AE_MAX_UNOPENED_PER_USER);
    const AeReply alice = run("command=setup", "alice");
    ASSERT_EQ(alice.code, 200);
    // Accepted setups use two ids each and refused ones none. With a limit of 3, ids 1 to 6 would
    // be taken and the next connection would be 7.
    const int id = 2 * int(AE_MAX_UNOPENED_PER_USER) + 1;
    // The "\r\n" belongs to the prefix, so that a longer number beginning with the same digits
    // does not match.
    EXPECT_EQ(alice.extra.rfind("Connection-id: " + std::to_string(id) + "\r\n", 0), 0u) << alice.extra;
    EXPECT_EQ(
        run("command=data&connection_id=" + std::to_string(id + 1) + "&command_id=" + std::to_string(id),
            "alice")
            .code,
        -1);  // the stream has the request
    // Mallory opens one of his: that makes room for one more setup of his.
    EXPECT_EQ(run("command=data&connection_id=2&command_id=1", "mallory").code, -1);
    EXPECT_EQ(run("command=setup", "mallory").code, 200);
    // Opening one data connection frees exactly one place: the setup before this took it, so the
    // user is at the limit again.
    EXPECT_EQ(run("command=setup", "mallory").code, 403);
    // One stream for each user; the setups themselves start none.
    EXPECT_EQ(started().size(), 2u);
}

}  // namespace
