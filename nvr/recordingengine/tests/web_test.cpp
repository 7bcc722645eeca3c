// FastCGI interface of the recording engine, spoken to directly (no web
// server): query pairs, client check, script dispatch, user files, re_get,
// re_set and re_trigger against the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/web/re_userfile.h"
#include "nvr/recordingengine/web/re_web.h"
#include "nvr/recordingengine/web/re_web_config.h"
#include "nvr/recordingengine/tests/temp_root.h"
#include "platform/text/utf.h"

using namespace std::chrono_literals;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Several tests compare whole replies against this text, so the order and the spelling of the
// engine's headers count and not just their presence.
const char* const kCommonHeaders =
    "Cache-Control: no-cache\r\nPragma: no-cache\r\nzd90-rap-version: 1.0\r\n"
    "zd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n";

// Both = and & end an item, so names and values form one flat list and a=b=c&&d gives a, b, c, an
// empty item and d. In a%41b=c+d the code %41 becomes A and the plus sign a space. A URI without a
// question mark has no items, while a bare question mark gives one empty item.
TEST(WebQuery, SplitsAndDecodesItems) {
    struct Case {
        const char* uri;
        std::vector<std::string> items;  // without the two ending entries
    } cases[] = {
        {"/pelorin-nvr/nvr_userget.fcgi?file=playout&x", {"file", "playout", "x"}},
        {"/s?a%41b=c+d", {"aAb", "c d"}},
        {"/s?a=%4", {"a", "%4"}},                          // a short '%' ends the decoding
        {"/s?a=%zz1", {"a", std::string(1, '\0') + "1"}},  // non-hex digits count as 0
        {"/s?a=x%2", {"a", "x%2"}},
        {"/s?a=b=c&&d", {"a", "b", "c", "", "d"}},
        {"/s", {}},
        {"/s?", {""}},
    };
    for (const Case& c : cases) {
        ReQuery q;
        re_SplitQueryText(c.uri, q);
        std::vector<std::string> want = c.items;
        // The splitter closes every list with two empty entries. pair() can then read past the
        // last real item and find an empty value there.
        want.emplace_back();
        want.emplace_back();
        EXPECT_EQ(q.items, want) << c.uri;
    }
}

// Pair i is made of items 2i and 2i+1, without regard to which separator stood between them. The
// first query gives file, playout, x, file, cameras and the two empty entries, so pair 2 is
// cameras with an empty value and ends the list.
TEST(WebQuery, PairsEndAtEmptyValueAndItemsAreBounded) {
    ReQuery q;
    re_SplitQueryText("/s?file=playout&x&file=cameras", q);
    std::string_view n, v;
    ASSERT_TRUE(q.pair(0, n, v));
    EXPECT_EQ(n, "file");
    EXPECT_EQ(v, "playout");
    // "x" has no value: the items shift, (x, file) then (cameras, "") ends.
    ASSERT_TRUE(q.pair(1, n, v));
    EXPECT_EQ(n, "x");
    EXPECT_EQ(v, "file");
    EXPECT_FALSE(q.pair(2, n, v));

    std::string uri = "/s?";
    for (int i = 0; i < 60; ++i) uri += "n" + std::to_string(i) + "=v" + std::to_string(i) + "&";
    re_SplitQueryText(uri, q);
    // Sixty pairs are 120 items, more than are kept. The surplus is dropped and the two ending
    // entries still follow, hence the 2.
    ASSERT_EQ(q.items.size(), RE_QUERY_ITEMS + 2);
    // Name 48 stands at 2 * 48 = 96 and its value at 97, so the items that are kept stay in their
    // places.
    EXPECT_EQ(q.items[96], "n48");
    EXPECT_EQ(q.items[97], "v48");

    // The query text is cut at the buffer size minus one.
    re_SplitQueryText("/s?a=" + std::string(3000, 'x'), q);
    // The 1 is the place the buffer keeps free at its end, the 2 are the characters a= before the
    // value. The rest of the 3000 is cut off without an error.
    EXPECT_EQ(q.items[1].size(), RE_QUERY_BUFFER - 1 - 2);
}

// ---- requests through a listener ---------------------------------------------------------

class WebTest : public TempRootTest {
  protected:
    // Brings up the engine's registry and its web thread inside the test process, without a web
    // server. The hooks, the tables and the drive check are in place before the thread starts,
    // since a request may use them at once. The listen address must be set before then as well,
    // because the thread takes it from the environment.
    void SetUp() override {
        TempRootTest::SetUp();
        std::filesystem::create_directories(daz() / "conf");
        // The recording control's Proc hooks: a request refused for want of a
        // Proc thread gives its references back.
        re_RecordingInstall();
        re_CamsvrTableInit();
        // Only drive D counts as a recording drive, whatever the machine has. A camera placed on
        // any other letter is refused.
        re_SetDriveCheck([](char letter) { return letter == 'D'; });
        ::setenv(RE_FCGI_LISTEN_ENV, "127.0.0.1:0", 1);
        // The web state is reset before each start of the thread, here and in the test that starts
        // it a second time.
        re_WebReset();
        thread_ = std::thread([] { re_WebThread(); });
        // Port 0 lets the system choose a free port, and re_WebPort() stays 0 until the listener
        // has one. The wait ends after 2000 steps of 10 ms, 20 seconds, and the assertion below
        // then reports it.
        for (int i = 0; i < 2000 && re_WebPort() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_NE(re_WebPort(), 0);
        // Makes boss and other administrators. The default user of call(), operator, is left out
        // and so stands for an ordinary login.
        write_groups("nvr_admin: boss other\n");
    }
    // The web thread is stopped and joined before anything it uses is taken down. The base class
    // comes last because it owns the folder.
    void TearDown() override {
        re_StopWebThread();
        if (thread_.joinable()) thread_.join();
        ::unsetenv(RE_FCGI_LISTEN_ENV);
        // The registry is global to the process, so servers added by one test would otherwise
        // still be there for the next.
        re_ShutAllCamsvrs();
        re_CamsvrTableInit();
        re_SetDriveCheck(nullptr);
        // The input bound and the file limit are global too. They go back to their usual values
        // here, so a test that lowers them need not restore them, even when it ends early.
        re_WebSetInputBound(std::chrono::seconds(RE_WEB_INPUT_SECONDS));
        re_SetUserFileLimit(RE_USER_FILE_MAX);
        TempRootTest::TearDown();
    }
    void write_groups(const std::string& text) { std::ofstream(daz() / "conf" / "nvr_groups.txt") << text; }

    // One request; the STDOUT of the reply.
    std::string call(const std::string& uri, const std::string& user = "operator",
                     const std::string& method = "GET", const std::string& body = {}, Params extra = {},
                     bool viewer = true) {
        // Without a question mark q is npos and substr() takes the whole URI, so the script name
        // is right in both cases.
        const size_t q = uri.find('?');
        Params p = {{"REQUEST_URI", uri},
                    {"SCRIPT_NAME", uri.substr(0, q)},
                    {"REQUEST_METHOD", method},
                    {"REMOTE_USER", user},
                    {"REMOTE_ADDR", "127.0.0.1"}};
        // Off in the client check, which passes headers of its own and must be able to leave some
        // out.
        if (viewer) {
            p.emplace_back("HTTP_ZD90_CLIENT", "Viewer");
            p.emplace_back("HTTP_ZD90_CLIENT_VERSION", "2.0mn");
            p.emplace_back("HTTP_ZD90_RAP_VERSION", "1.0");
        }
        // The announced length matches the body unless extra says otherwise. For other methods no
        // length is sent at all.
        if (method == "POST") p.emplace_back("CONTENT_LENGTH", std::to_string(body.size()));
        // An extra parameter replaces one of the same name and is added only if there is none. So
        // CONTENT_LENGTH can be set to 100000 for a body of 7 bytes, or to an empty string,
        // without the name being sent twice.
        for (auto& e : extra) {
            bool replaced = false;
            for (auto& have : p)
                if (have.first == e.first) have.second = e.second, replaced = true;
            if (!replaced) p.push_back(e);
        }
        // Every call opens a connection of its own, so one request cannot leave anything unread
        // for the next.
        FcgiTestClient c(re_WebPort());
        EXPECT_TRUE(c.send_request(p, body));
        std::string out;
        EXPECT_TRUE(c.read_stdout(out));
        return out;
    }
    std::thread thread_;
};

// All three headers are needed, and the client name has to match in full: ViewerX is refused even
// with version 9. The Viewer passes with 2.5 and fails with 1.9 and 3.0, so its version is bounded
// on both sides. Setup passes with version 9.
TEST_F(WebTest, ClientCheck) {
    struct Case {
        Params headers;
        bool accepted;
    } cases[] = {
        {{{"HTTP_ZD90_CLIENT", "Viewer"},
          {"HTTP_ZD90_CLIENT_VERSION", "2.5"},
          {"HTTP_ZD90_RAP_VERSION", "1.0"}},
         true},
        {{{"HTTP_ZD90_CLIENT", "Viewer"},
          {"HTTP_ZD90_CLIENT_VERSION", "1.9"},
          {"HTTP_ZD90_RAP_VERSION", "1.0"}},
         false},
        {{{"HTTP_ZD90_CLIENT", "Viewer"},
          {"HTTP_ZD90_CLIENT_VERSION", "3.0"},
          {"HTTP_ZD90_RAP_VERSION", "1.0"}},
         false},
        {{{"HTTP_ZD90_CLIENT", "ViewerX"}, {"HTTP_ZD90_CLIENT_VERSION", "9"}, {"HTTP_ZD90_RAP_VERSION", "1"}},
         false},
        {{{"HTTP_ZD90_CLIENT", "Setup"}, {"HTTP_ZD90_CLIENT_VERSION", "9"}, {"HTTP_ZD90_RAP_VERSION", "1"}},
         true},
        {{{"HTTP_ZD90_CLIENT", "Setup"}, {"HTTP_ZD90_CLIENT_VERSION", "9"}}, false},
        {{{"HTTP_ZD90_CLIENT_VERSION", "2.0"}, {"HTTP_ZD90_RAP_VERSION", "1"}}, false},
        {{{"HTTP_ZD90_CLIENT", "Setup"}, {"HTTP_ZD90_RAP_VERSION", "1"}}, false},
    };
    for (const Case& c : cases) {
        const std::string out = call("/pelorin-nvr/nvr_ping.fcgi", "operator", "GET", {}, c.headers, false);
        if (c.accepted) {
            EXPECT_EQ(out, std::string(kCommonHeaders) + "Content-type: text/html\r\n\r\npong\r\n");
        } else {
            // A refused client gets a content type and nothing else. The common headers are
            // missing too, so the reply does not name the server or its version.
            EXPECT_EQ(out, "Content-type: text/html\r\n\r\n");
        }
    }
}

TEST_F(WebTest, ScriptsMatchRegardlessOfCase) {
    const std::string pong = std::string(kCommonHeaders) + "Content-type: text/html\r\n\r\npong\r\n";
    EXPECT_EQ(call("/PELORIN-NVR/NVR_PING.FCGI"), pong);
    EXPECT_EQ(call("/pelorin-nvr/Nvr_Ping.fcgi?x=1"), pong);
    // An unknown script gives no output at all, not even headers.
    EXPECT_EQ(call("/pelorin-nvr/unknown.fcgi"), "");
    // The URI still names the ping here, so the empty answer shows that SCRIPT_NAME decides which
    // script runs.
    EXPECT_EQ(call("/pelorin-nvr/nvr_ping.fcgi", "operator", "GET", {}, {{"SCRIPT_NAME", ""}}), "");
    // A known script with an unknown action gets as far as the common headers and stops there,
    // without a content type or a blank line.
    EXPECT_EQ(call("/pelorin-nvr/re_get.fcgi?action=x"), kCommonHeaders);
}

TEST(WebDate, DayWithoutLeadingZero) {
    // The day is written as 3, not 03, while the time keeps its leading zeros. Replies with a
    // Last-modified header depend on this format.
    EXPECT_EQ(re_HttpDate(1798949106), "Sun, 3 Jan 2027 04:05:06 GMT");
    EXPECT_EQ(re_HttpDate(0), "Thu, 1 Jan 1970 00:00:00 GMT");
    // 1765584000 is midnight of 13 December 2025; nine days on give the 22nd, a day of two digits
    // that must come out whole.
    EXPECT_EQ(re_HttpDate(1765584000 + 9 * 86400), "Mon, 22 Dec 2025 00:00:00 GMT");
}

TEST(WebUserFile, NamesAndPaths) {
    struct Case {
        const char* user;
        bool safe;
    } cases[] = {
        {"operator", true}, {"\xe5\x90\x8d\xe5\x89\x8d", true},
        {"a.b", true},      {"", false},
        {"../evil", false}, {"..", false},
        {"a/b", false},     {"a\\b", false},
        {"a\nb", false},    {"\xff\xfe", false},
        {"x..y", false},
        // Dots only, and names that decode to a path.
        {".", false},       {"...", false},
        {"%2e%2e", false},  {"%2E.", false},
        {"a%2fb", false},   {"%5c", false},
        {"%252e%252e", false}, {"%2e", false},
        {"100%", true},     {"a%2ab", true},
    };
    // The name becomes part of a file name, so it is judged both as it stands and as it decodes.
    // %2e%2e decodes to two dots, and %252e%252e does so after a second round. 100% has no digits
    // after its percent sign and a%2ab gives a*b, so both are accepted. Bytes above 127 pass when
    // they are valid UTF-8, which \xff\xfe is not.
    for (const Case& c : cases) EXPECT_EQ(re_UserNameSafe(c.user), c.safe) << c.user;
    // One character above the maximum; the letters themselves are fine, so only the length can be
    // the reason.
    EXPECT_FALSE(re_UserNameSafe(std::string(RE_USER_NAME_MAX + 1, 'a')));

    ::setenv("DAZ_ROOT", "/srv/daz", 1);
    std::filesystem::path p;
    // The pattern uses backslashes and is relative to DAZ_ROOT. The result has slashes and the
    // user name in place of %u.
    ASSERT_TRUE(re_UserFilePath("conf\\ulayout.%u.cui.SS", "operator", p));
    EXPECT_EQ(p, "/srv/daz/conf/ulayout.operator.cui.SS");
    ASSERT_TRUE(re_UserFilePath("conf\\a%%b%xc", "", p));  // %% is %, %x is dropped
    EXPECT_EQ(p, "/srv/daz/conf/a%bc");
    // With %u in the pattern an unusable name makes the whole call fail; no path is built from a
    // cleaned-up name.
    EXPECT_FALSE(re_UserFilePath("conf\\ulayout.%u.cui.SS", "../../etc/x", p));
    EXPECT_TRUE(re_UserFilePath("conf\\playout.cui.SS", "../../etc/x", p));  // no %u: the name is not used
    ::unsetenv("DAZ_ROOT");
}

TEST_F(WebTest, UserFilesRoundTrip) {
    std::string data;
    // Multiplying by 7 runs through all 256 byte values, each four times in 1024 bytes, so zero
    // bytes and line ends are covered.
    for (int i = 0; i < 1024; ++i) data += char(i * 7);  // 1024: a multiple of 512
    const std::string set = call("/pelorin-nvr/nvr_userset.fcgi?file=ulayout", "operator", "POST", data);
    // The header is the only confirmation a client gets, so the tests take its presence for a
    // stored file and its absence for a refused one.
    EXPECT_NE(set.find("Last-modified: "), std::string::npos) << set;
    EXPECT_EQ(slurp(daz() / "conf" / "ulayout.operator.cui.SS"), data);

    const std::string get = call("/pelorin-nvr/nvr_userget.fcgi?file=ulayout", "operator");
    // The first blank line ends the headers. Searching from the front matters because the binary
    // body could contain the same four bytes.
    const size_t end = get.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(get.substr(end + 4), data);
    EXPECT_NE(get.find("Content-type: application/octet-stream\r\nLast-modified: "), std::string::npos);

    const std::string head = call("/pelorin-nvr/nvr_userget.fcgi?file=ulayout", "operator", "HEAD");
    EXPECT_NE(head.find("Last-modified: "), std::string::npos);
    // HEAD gives the headers of a GET, the date included, and ends with the blank line.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");  // no body

    // Another user has a layout of his own; a missing file is an empty reply.
    const std::string other = call("/pelorin-nvr/nvr_userget.fcgi?file=ulayout", "boss");
    // A missing file is not an error: the reply has the usual content type but no date and no
    // body.
    EXPECT_EQ(other, std::string(kCommonHeaders) + "Content-type: application/octet-stream\r\n\r\n");
    // Case counts in the file name.
    EXPECT_EQ(call("/pelorin-nvr/nvr_userget.fcgi?file=Playout"),
              std::string(kCommonHeaders) + "Content-type: application/octet-stream\r\n\r\n");
}

TEST_F(WebTest, EmptyUploadCreatesAnEmptyFile) {
    // The length is announced as 0, which is a complete upload of nothing and differs from a body
    // that was cut short.
    const std::string set = call("/pelorin-nvr/nvr_userset.fcgi?file=playout", "operator", "POST", "");
    EXPECT_NE(set.find("Last-modified: "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(daz() / "conf" / "playout.cui.SS"));
    EXPECT_EQ(std::filesystem::file_size(daz() / "conf" / "playout.cui.SS"), 0u);
}

TEST_F(WebTest, UnsafeUserNamesWriteNothing) {
    for (const char* user : {"../evil", "../../x", "a/b", "..", ""}) {
        const std::string set = call("/pelorin-nvr/nvr_userset.fcgi?file=ulayout", user, "POST", "payload");
        // No date and no error status: the refusal shows only in what is missing.
        EXPECT_EQ(set, std::string(kCommonHeaders) + "\r\n\r\n") << user;
        const std::string get = call("/pelorin-nvr/nvr_userget.fcgi?file=ulayout", user);
        // The same answer as for a file that does not exist, so a reader learns nothing more from
        // an unusable name.
        EXPECT_EQ(get, std::string(kCommonHeaders) + "Content-type: application/octet-stream\r\n\r\n")
            << user;
    }
    // Nothing anywhere but the groups file.
    std::vector<std::string> files;
    // The whole tree below the root is searched, since a name with ../ would put the file
    // somewhere other than conf.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"nvr_groups.txt"});
}

TEST_F(WebTest, BrokenUploadKeepsTheStoredFile) {
    const std::filesystem::path target = daz() / "conf" / "config.cui.SS";
    std::ofstream(target) << "the model";
    // Fewer bytes than announced: the web server's client went away.
    const std::string set = call("/pelorin-nvr/nvr_userset.fcgi?file=cameras", "operator", "POST", "partial",
                                 {{"CONTENT_LENGTH", "100000"}});
    // The body ends after 7 of the 100000 announced bytes. The reply must not carry a date, or the
    // client would take its file for stored.
    EXPECT_EQ(set, std::string(kCommonHeaders) + "\r\n\r\n");
    EXPECT_EQ(slurp(target), "the model");
    size_t entries = 0;
    // Adds 1 for each regular file. A count of 3 would mean that a partly written file was left
    // behind.
    for (const auto& e : std::filesystem::directory_iterator(daz() / "conf")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);  // the model and the groups file: no temporary file left
    // Not POST: nothing happens.
    EXPECT_EQ(call("/pelorin-nvr/nvr_userset.fcgi?file=cameras", "operator", "GET"),
              std::string(kCommonHeaders) + "\r\n\r\n");
    // Checked again because a GET on the upload script has no body and must not be taken for an
    // empty upload.
    EXPECT_EQ(slurp(target), "the model");
}

// A user file larger than the limit, announced or only counted, is answered
// 413 and the stored file stays as it was.
TEST_F(WebTest, OversizedUploadIsRefusedAndKeepsTheStoredFile) {
    const std::filesystem::path target = daz() / "conf" / "config.cui.SS";
    std::ofstream(target) << "the model";
    constexpr uint64_t kLimit = 256 * 1024;  // the same rule as RE_USER_FILE_MAX, with small bodies
    re_SetUserFileLimit(kLimit);
    // 262145 bytes, one more than the limit, so the test meets the exact edge.
    const std::string over(kLimit + 1, 'm');
    struct Case {
        const char* what;
        // A reference, so the large body is not copied. The string made from the literal lives as
        // long as the array does, because it is bound while the aggregate is initialised.
        const std::string& body;
        Params extra;
    } cases[] = {
        {"announced", "small", {{"CONTENT_LENGTH", std::to_string(kLimit + 1)}}},
        {"counted", over, {{"CONTENT_LENGTH", ""}}},
    };
    // The first case sends 5 bytes but announces 262145, so the announcement alone must be enough
    // to refuse. The second gives no length, so the limit can be noticed only by counting what
    // arrives.
    for (const Case& c : cases) {
        const std::string set = call("/pelorin-nvr/nvr_userset.fcgi?file=cameras", "operator", "POST", c.body, c.extra);
        EXPECT_EQ(set, std::string(kCommonHeaders) + "Status: 413 Request Entity Too Large\r\n\r\n") << c.what;
        EXPECT_EQ(slurp(target), "the model") << c.what;
    }
    // At the limit the file is stored.
    const std::string at(kLimit, 'a');
    EXPECT_NE(call("/pelorin-nvr/nvr_userset.fcgi?file=cameras", "operator", "POST", at, {{"CONTENT_LENGTH", ""}})
                  .find("Last-modified: "),
              std::string::npos);
    // Exactly 262144 bytes pass: the limit is the largest size allowed, not the first one refused.
    EXPECT_EQ(slurp(target), at);
}

// A body without an announced length that is still arriving when the input's
// time bound passes is no upload, whether the bound ends a read or falls
// between two: the stored file stays and the reply confirms nothing.
TEST_F(WebTest, UploadCutByTheInputBoundKeepsTheStoredFile) {
    // The listener is stopped and started again so that the short input bound is in force from its
    // start. The thread has to be joined before thread_ can be given a new one.
    re_StopWebThread();
    thread_.join();
    re_WebSetInputBound(100ms);
    re_WebReset();
    thread_ = std::thread([] { re_WebThread(); });
    while (re_WebPort() == 0) std::this_thread::sleep_for(10ms);
    const std::filesystem::path target = daz() / "conf" / "config.cui.SS";
    std::ofstream(target) << "the model";
    // The engine ends the request while the client still sends.
    struct sigaction ignore {}, old {};
    // Writing to a connection the other side has closed raises SIGPIPE, which would end the whole
    // test program. Ignored, it becomes a failed write in send_request().
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);

    FcgiTestClient c(re_WebPort());
    // Sent from a second thread because 48 MiB do not fit into the socket buffers: sending would
    // block while nobody reads the reply. The result is dropped, as the send is expected to fail,
    // and the input is deliberately never ended.
    std::thread sender([&c] {
        (void)c.send_request({{"REQUEST_URI", "/pelorin-nvr/nvr_userset.fcgi?file=cameras"},
                              {"SCRIPT_NAME", "/pelorin-nvr/nvr_userset.fcgi"},
                              {"REQUEST_METHOD", "POST"},
                              {"REMOTE_USER", "operator"},
                              {"REMOTE_ADDR", "127.0.0.1"},
                              {"HTTP_ZD90_CLIENT", "Viewer"},
                              {"HTTP_ZD90_CLIENT_VERSION", "2.0mn"},
                              {"HTTP_ZD90_RAP_VERSION", "1.0"}},
                             std::string(48u << 20, 'p'), /*end_input=*/false);
    });
    std::string out;
    EXPECT_TRUE(c.read_stdout(out));
    // The join also has to come before the old SIGPIPE handling is put back, since the sender may
    // write until then.
    sender.join();  // the engine closed the connection: the rest of the body fails to go
    ::sigaction(SIGPIPE, &old, nullptr);
    // Without a length the engine cannot compare sizes. The reply must still not confirm a body
    // that was cut by time.
    EXPECT_EQ(out.find("Last-modified: "), std::string::npos) << out;
    EXPECT_EQ(slurp(target), "the model");
}

TEST_F(WebTest, AdminSetOnlyForTheAdministratorsGroup) {
    const std::string refused =
        call("/pelorin-nvr/nvr_adminset.fcgi?file=cameras&force=1", "operator", "POST", "m");
    // The engine checks the group itself, so the refusal holds even with no web server in front.
    EXPECT_NE(refused.find("Status: 403"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(daz() / "conf" / "config.cui.SS"));
    // The second name on the group's line, which shows that the whole list is read and not just
    // its first entry.
    const std::string ok =
        call("/pelorin-nvr/nvr_adminset.fcgi?file=cameras&force=1", "other", "POST", "model");
    EXPECT_NE(ok.find("Last-modified: "), std::string::npos);
    EXPECT_EQ(slurp(daz() / "conf" / "config.cui.SS"), "model");
}

// ---- configuration ----------------------------------------------------------------------

// A camsvr document with one server and one camera in slot 0 on drive D.
std::string camsvr_body(uint32_t action, const std::string& host, uint16_t port, std::u16string camera_name,
                        uint32_t type = NVR_CAMSVR_TYPE_KX_R1, std::u16string_view password = {}) {
    NvrDocumentPtr doc = nvr::e2e::camsvr_request(action, port);
    NvrCameraServer& s = doc->camsvrs[0];
    s.type = type;
    std::snprintf(s.host, sizeof s.host, "%s", host.c_str());
    // Without a password the credentials stay empty and no login is written, which is what most
    // tests want.
    if (!password.empty()) {
        platform::text::copy_utf16(s.credentials.user, 101, u"cam");
        platform::text::copy_utf16(s.credentials.password, 21, password);
    }
    s.camera_count = 1;
    NvrCamera& c = s.cameras[0];
    // The slot of the camera on its server, counted from 0; the trigger tests refer to it as
    // serverid.
    c.server_id = 0;
    platform::text::copy_utf16(c.name_en, 17, camera_name);
    platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
    std::string out = nvr::e2e::document_text(*doc);
    EXPECT_FALSE(out.empty());
    return out;
}

// Gives the text between the tags, 12 being the length of the opening one. A reply without the
// element gives (none). That is the expected result of a successful add, which answers with the
// camera server; modify and delete answer with success.
std::string status_of(const std::string& reply) {
    const size_t a = reply.find("<HNV-STATUS>");
    const size_t b = reply.find("</HNV-STATUS>");
    if (a == std::string::npos || b == std::string::npos) return "(none)";
    return reply.substr(a + 12, b - a - 12);
}

TEST_F(WebTest, SetAddsCamsvrAndSavesOnlyWhenAllApplied) {
    const std::string body = camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8081, u"Gate");
    // The body is valid, so the user is the only reason for the refusal, and the count below shows
    // that nothing was applied first.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "operator", "POST", body)), "err_access_denied");
    EXPECT_EQ(re_CamsvrCount(), 0u);

    const std::string added = call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body);
    // The XML starts with the three bytes of a UTF-8 byte order mark, directly after the blank
    // line.
    EXPECT_NE(added.find("Content-type: text/xml\r\n\r\n\xef\xbb\xbf<?xml"), std::string::npos) << added;
    EXPECT_NE(added.find("127.0.0.1"), std::string::npos);
    ASSERT_EQ(re_CamsvrCount(), 1u);
    ASSERT_EQ(re_CameraCount(), 1u);
    EXPECT_EQ(re_GetCamera(0)->name_en, u"Gate");
    const std::string cameras = slurp(daz() / "conf" / "cameras.cfg");
    EXPECT_NE(cameras.find("Gate"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(daz() / "conf" / "re.cfg"));

    // Again: exists, and nothing saved.
    std::filesystem::remove(daz() / "conf" / "cameras.cfg");
    // The file was removed just before, so its absence afterwards proves that a failed request
    // saves nothing.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body)), "err_camsvr_exists");
    EXPECT_FALSE(std::filesystem::exists(daz() / "conf" / "cameras.cfg"));

    // A camera on a drive that is no recording drive.
    std::string bad = camsvr_body(NVR_ACTION_ADD, "127.0.0.2", 80, u"Yard");
    // Changes the drive in the finished text from D to Q, which the drive check of the fixture
    // refuses.
    bad.replace(bad.find("D:\\"), 3, "Q:\\");
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", bad)), "err_camera_invaliddir");
    EXPECT_FALSE(std::filesystem::exists(daz() / "conf" / "cameras.cfg"));  // applied in part, saved not

    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_DELETE, "127.0.0.9", 80, u"x"))),
              "err_camsvr_noexists");
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_DELETE, "127.0.0.1", 8081, u"Gate"))),
              "success");
    EXPECT_EQ(re_CamsvrCount(), 1u);  // 127.0.0.2 stayed added (its camera failed): kept, not saved
}

TEST_F(WebTest, BodyIsDecodedWholeSoNoCharacterIsSplit) {
    // A name whose three-byte characters straddle every 511-byte cut of a
    // line-by-line decoder.
    std::u16string name = u"\u65e5\u672c\u8a9e\u30ab\u30e1\u30e9";
    std::string body = camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8082, name);
    const size_t at = body.find("<CAMERA");
    ASSERT_NE(at, std::string::npos);
    const size_t name_at = body.find("\xe6\x97\xa5");
    ASSERT_NE(name_at, std::string::npos);
    // Pad the line before the name so that the name begins one byte before a cut.
    const size_t line_start = body.rfind('\n', name_at) + 1;
    // Brings the name's first byte to offset 510 of its line. With the name at offset 20 the
    // padding is (511 - 20 + 510) % 511 = 490, and 20 + 490 = 510. Its three bytes then lie at
    // 510, 511 and 512, on both sides of the cut at 511.
    const size_t pad = (511 - (name_at - line_start) % 511 + 510) % 511;
    body.insert(line_start, std::string(pad, ' '));
    EXPECT_NE(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body).find("<CAMSVR"), std::string::npos);
    ASSERT_EQ(re_CameraCount(), 1u);
    // Compares the stored name in full; a character split at the cut would come out changed even
    // if the request succeeded.
    EXPECT_EQ(re_GetCamera(0)->name_en, name);
}

// The files re_set saves: name -> bytes and modification time.
using SavedFiles = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;

SavedFiles saved_files(const std::filesystem::path& conf) {
    SavedFiles out;
    for (const char* name : {"re.cfg", "cameras.cfg"}) {
        std::error_code ec;
        const auto time = std::filesystem::last_write_time(conf / name, ec);
        std::ifstream f(conf / name, std::ios::binary);
        // A missing file is recorded as empty with a default time, so its later appearance makes
        // the maps differ. Nothing throws on the way.
        out[name] = {std::string(std::istreambuf_iterator<char>(f), {}), ec ? decltype(time){} : time};
    }
    return out;
}

// Configuration files as a running engine has them, an hour old.
void write_configuration(const std::filesystem::path& conf) {
    for (const char* name : {"re.cfg", "cameras.cfg"}) {
        std::ofstream(conf / name, std::ios::binary) << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"file\"></DAZ>\r\n";
        // Set back an hour so that a rewrite shows in the time even when the bytes are the same
        // and the file system's clock is coarse.
        std::filesystem::last_write_time(conf / name, std::filesystem::file_time_type::clock::now() - 1h);
    }
}

TEST_F(WebTest, BodiesAboveTheCapAreRefused) {
    write_configuration(daz() / "conf");
    const SavedFiles before = saved_files(daz() / "conf");
    // A valid document followed by RE_BODY_MAX spaces, so the whole is larger than the cap by the
    // length of the document. White space alone does not spoil a document, which leaves the size
    // as the reason.
    const std::string body =
        camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8083, u"Big") + std::string(RE_BODY_MAX, ' ');
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body)), "err_recording_engine");
    EXPECT_EQ(re_CamsvrCount(), 0u);
    EXPECT_TRUE(saved_files(daz() / "conf") == before);
}

TEST_F(WebTest, AdministratorCheckIsTheStatusAndWritesNothing) {
    write_configuration(daz() / "conf");
    const SavedFiles before = saved_files(daz() / "conf");
    // The empty user stands for a request without a login. It is treated like any user outside the
    // group and not like an administrator.
    struct Case {
        const char* user;
        Params extra;
        const char* status;  // the Status header, none for 200
        const char* result;
    } cases[] = {
        {"boss", {}, nullptr, "success"},
        {"boss", {{"CONTENT_LENGTH", ""}}, nullptr, "success"},  // no length given
        {"operator", {}, "Status: 403", "err_access_denied"},
        {"", {}, "Status: 403", "err_access_denied"},
    };
    for (const Case& c : cases) {
        // An empty body is not an error for an administrator: it is the question whether he is
        // one, and the answer is success.
        const std::string reply = call("/pelorin-nvr/re_set.fcgi", c.user, "POST", "", c.extra);
        if (c.status == nullptr) {
            EXPECT_EQ(reply.find("Status:"), std::string::npos) << c.user << "\n" << reply;
        } else {
            // A refusal is given twice, as the HTTP status and in the document, so a client that
            // looks at only one of them still learns of it.
            EXPECT_NE(reply.find(c.status), std::string::npos) << c.user << "\n" << reply;
        }
        EXPECT_EQ(status_of(reply), c.result) << c.user;
    }
    EXPECT_TRUE(saved_files(daz() / "conf") == before);
}

TEST_F(WebTest, BodiesThatAreNoCamsvrOrScheduleDocumentChangeNothing) {
    write_configuration(daz() / "conf");
    const SavedFiles before = saved_files(daz() / "conf");
    const std::string good = camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8089, u"Yard");
    std::string bogus = good;
    // type="camsvr" has 13 characters. Only the type changes, so the servers inside are still well
    // formed and must be ignored all the same.
    bogus.replace(bogus.find("type=\"camsvr\""), 13, "type=\"bogus\"");
    const struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"cut document", good.substr(0, good.find("</CAMERA>"))},
        {"not XML", "add camera server 127.0.0.1"},
        {"junk after the document", good + "<DAZ/>"},
        {"unknown type", bogus},
        {"general document", "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\"><GENERAL></GENERAL></DAZ>\r\n"},
        {"trigger document", "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\"><TRIGGER id=\"1\"/></DAZ>\r\n"},
        {"white space", "\r\n \r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", c.body)), "err_recording_engine")
            << c.what;
        EXPECT_EQ(re_CamsvrCount(), 0u) << c.what;
    }
    EXPECT_TRUE(saved_files(daz() / "conf") == before);
    // The well-formed document is applied and saved.
    EXPECT_NE(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", good).find("<CAMSVR"), std::string::npos);
    // The counterpart to the check above: the same comparison does notice a save when there is
    // one.
    EXPECT_FALSE(saved_files(daz() / "conf") == before);
}

TEST_F(WebTest, CameraServerAndMailPasswordsOnlyForAdministrators) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8090, u"Pier", 1, u"s3cret!"))),
              "(none)");
    {
        // The settings are shared with the web thread, so they are changed under their lock. The
        // block releases it before the first request.
        std::lock_guard lock(re_SettingsLock());
        platform::text::copy_utf16(re_Settings().email.credentials.user, 101, u"mailer");
        platform::text::copy_utf16(re_Settings().email.credentials.password, 21, u"m41lpw");
    }
    // An operator sees the user name, the hidden mark and one asterisk for each character of the
    // password: seven for the camera server, six for the mail account.
    struct Case {
        const char* user;
        const char* action;
        const char* shown;  // the USER element
        const char* secret;
    } cases[] = {
        {"boss", "camsvrdetails", "<USER hidden=\"0\" encoded=\"0\">cam:s3cret!</USER>", nullptr},
        {"operator", "camsvrdetails", "<USER hidden=\"1\" encoded=\"0\">cam:*******</USER>", "s3cret!"},
        {"boss", "redetails", "<USER hidden=\"0\" encoded=\"0\">mailer:m41lpw</USER>", nullptr},
        {"operator", "redetails", "<USER hidden=\"1\" encoded=\"0\">mailer:******</USER>", "m41lpw"},
    };
    for (const Case& c : cases) {
        const std::string reply = call(std::string("/pelorin-nvr/re_get.fcgi?action=") + c.action, c.user);
        EXPECT_NE(reply.find(c.shown), std::string::npos) << c.user << " " << c.action << "\n" << reply;
        if (c.secret != nullptr) {
            // Searching the whole reply also catches a password that appears anywhere outside its
            // own element.
            EXPECT_EQ(reply.find(c.secret), std::string::npos) << c.user << " " << c.action;
        }
    }
}

TEST_F(WebTest, GetWritesDetailsDocuments) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8084, u"Door"))),
              "(none)");
    // Cuts off the headers at the first blank line and loads the rest with the library's own
    // reader, so the replies are checked by the code a client would use. The caller owns the
    // document.
    auto parse = [](const std::string& reply) {
        const size_t at = reply.find("\r\n\r\n");
        const std::string body = reply.substr(at + 4);
        NvrParseError e;
        NvrDocumentPtr d(nvrxml_load_memory(body.data(), body.size(), nullptr, &e));
        EXPECT_EQ(e.code, 0) << e.message << "\n" << body;
        return d;
    };
    NvrDocumentPtr all = parse(call("/pelorin-nvr/re_get.fcgi?action=camsvrdetails"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->camsvr_count, 1u);
    NvrDocumentPtr none = parse(call("/pelorin-nvr/re_get.fcgi?action=camsvrdetails&camsvr=unknownhost"));
    ASSERT_TRUE(none);
    // A filter that matches nothing gives a valid document with no entries and not an error.
    EXPECT_EQ(none->camsvr_count, 0u);
    // The action is matched regardless of case, like the script name.
    NvrDocumentPtr cams = parse(call("/pelorin-nvr/re_get.fcgi?action=CAMERADETAILS"));
    ASSERT_TRUE(cams);
    ASSERT_EQ(cams->camera_count, 1u);
    EXPECT_EQ(cams->cameras[0].id, re_GetCamera(0)->id);
    NvrDocumentPtr sched = parse(call("/pelorin-nvr/re_get.fcgi?action=scheddetails"));
    ASSERT_TRUE(sched);
    // The schedule variant of the camera list carries the days along with the cameras.
    EXPECT_NE(sched->cameras[0].days, nullptr);
    NvrDocumentPtr general = parse(call("/pelorin-nvr/re_get.fcgi?action=redetails"));
    ASSERT_TRUE(general);
}

// Leaves the attributes and the children to the caller, since the tests differ in how the camera
// is named and in what is set.
std::string trigger_body(const std::string& attrs, const std::string& children) {
    return "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER " + attrs + ">" + children +
           "</TRIGGER>\r\n</DAZ>\r\n";
}

TEST_F(WebTest, TriggerStartsAnOperatorRecording) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8085, u"Hall"))),
              "(none)");
    CameraEntry* c = re_GetCamera(0);
    ASSERT_NE(c, nullptr);
    char id[32];
    // Documents carry camera ids in hexadecimal, so the number must not be written in decimal
    // here.
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(c->id));

    // Neither the id nor the name belongs to a camera, so neither way of looking it up may
    // succeed.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                             trigger_body("id=\"123456\" name=\"nobody\"", "<TIME>5</TIME>"))),
              "err_camera_noexists");
    // No schedule period in force (nothing evaluated it): operator recording not allowed.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                             trigger_body(std::string("id=\"") + id + "\"", "<TIME>5</TIME>"))),
              "err_camera_noallowed");
    {
        // Stands in for the schedule's evaluation, which does not run here: a valid period that
        // allows operator recording. The block gives the lock back, so the test does not hold it
        // while a request is handled.
        std::lock_guard lock(c->lock);
        c->period_valid = true;
        c->period.op.enabled = true;
    }
    // No id this time, so the camera is found by its name.
    EXPECT_EQ(
        status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                       trigger_body("name=\"Hall\"",
                                    "<TIME>5</TIME><PRESET>3</PRESET><DESCRIPTION>door</DESCRIPTION>"))),
        "success");
    {
        std::lock_guard lock(c->lock);
        ASSERT_TRUE(c->op_trigger.has_value());
        EXPECT_EQ(c->op_trigger->user, u"operator");
        EXPECT_EQ(c->op_trigger->description, u"door");
        // TIME gives the recording an end; the flag tells that one was set.
        EXPECT_TRUE(c->op_trigger->stop_set);
        // Presets count from 1 in the document and from 0 in the settings, so 3 becomes 2.
        EXPECT_EQ(c->op_trigger->settings.m.preset, 2);
        // Cleared so that the next check sees the result of its own request and not this one.
        c->op_trigger.reset();
    }
    // Found through the server attribute and slot.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                             trigger_body("server=\"127.0.0.1:8085\" serverid=\"0\"", "<RATE>2</RATE>"))),
              "success");
    std::lock_guard lock(c->lock);
    ASSERT_TRUE(c->op_trigger.has_value());
    // The document's rate of 2 is stored as 2000, in thousandths.
    EXPECT_EQ(c->op_trigger->settings.rate, 2000u);
}

}  // namespace

namespace {

// The day elements are added after the formatting, so their length is not bound by the buffer. The
// id is written in hexadecimal, as in the other documents.
std::string schedule_body(const char* action, uint64_t id, const char* days) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\"?>\r\n<DAZ type=\"schedule\" action=\"%s\">\r\n<CAMERA id=\"%llx\">",
                  action, static_cast<unsigned long long>(id));
    return std::string(head) + days + "</CAMERA>\r\n</DAZ>\r\n";
}

TEST_F(WebTest, ScheduleDaysByAction) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8086, u"Lane"))),
              "(none)");
    const uint64_t id = re_GetCamera(0)->id;
    // The rows run in order on one camera, and each depends on those before. Holiday is missing at
    // first, is added, is then found again as holiday in lower case, is modified and deleted, and
    // is missing once more. Monday is a fixed day and cannot be deleted, while adding Sunday
    // succeeds.
    struct Case {
        const char* action;
        const char* days;
        const char* status;
    } cases[] = {
        {"delete", "<DAY name=\"Monday\"></DAY>", "err_day_cannotdelete"},
        {"delete", "<DAY name=\"Holiday\"></DAY>", "err_day_noexists"},
        {"add", "<DAY name=\"Holiday\"></DAY>", "success"},
        {"add", "<DAY name=\"holiday\"></DAY>", "err_day_exists"},
        {"modify", "<DAY name=\"Holiday\"></DAY><DAY name=\"Tuesday\"></DAY>", "success"},
        {"add", "<DAY name=\"Sunday\"></DAY>", "success"},
        {"delete", "<DAY name=\"Holiday\"></DAY>", "success"},
        {"delete", "<DAY name=\"Holiday\"></DAY>", "err_day_noexists"},
    };
    for (const Case& c : cases) {
        // Removed before each row, so the file can exist afterwards only if this request saved it.
        std::filesystem::remove(daz() / "conf" / "cameras.cfg");
        EXPECT_EQ(
            status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", schedule_body(c.action, id, c.days))),
            c.status)
            << c.action << " " << c.days;
        // Saved exactly when everything applied.
        EXPECT_EQ(std::filesystem::exists(daz() / "conf" / "cameras.cfg"), std::string(c.status) == "success")
            << c.action << " " << c.days;
    }
    // A camera that is not there is skipped.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             schedule_body("add", 0x1234, "<DAY name=\"Other\"></DAY>"))),
              "success");
}

TEST_F(WebTest, ModifyRenewsCredentialsAndDropsUnlistedCameras) {
    std::string add = camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8087, u"One");
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", add)), "(none)");
    // The pointer is kept across the requests: modify changes the entry in place, so the later
    // checks read the same one.
    CamsvrEntry* s = re_FindCamsvr("127.0.0.1", 8087);
    ASSERT_NE(s, nullptr);
    // Modify: new name of slot 0 and credentials.
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    doc->action = NVR_ACTION_MODIFY;
    doc->camsvr_count = 1;
    // Refers into the document, so later changes to rec show up the next time the document is
    // written.
    NvrCameraServer& rec = doc->camsvrs[0];
    rec.type = NVR_CAMSVR_TYPE_KX_R1;
    std::snprintf(rec.host, sizeof rec.host, "127.0.0.1");
    rec.port = 8087;
    platform::text::copy_utf16(rec.credentials.user, 101, u"cam");
    platform::text::copy_utf16(rec.credentials.password, 21, u"pw");
    rec.camera_count = 1;
    rec.cameras[0].server_id = 0;
    platform::text::copy_utf16(rec.cameras[0].name_en, 17, u"Renamed");
    platform::text::copy_utf16(rec.cameras[0].dir.path, 16, u"D:\\");
    std::string body = nvr::e2e::document_text(*doc);
    ASSERT_FALSE(body.empty());
    // Modify finds the server by host and port and takes over the record as the new state. It
    // answers with success and not with the server.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body)), "success");
    EXPECT_EQ(s->user, u"cam");
    EXPECT_EQ(s->basic, "Y2FtOnB3");  // base64 of "cam:pw"
    ASSERT_NE(s->cameras[0], nullptr);
    EXPECT_EQ(s->cameras[0]->name_en, u"Renamed");
    // The record lists slot 1 only: slot 0's camera goes, slot 1's comes.
    rec.cameras[0].server_id = 1;
    body = nvr::e2e::document_text(*doc);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body)), "success");
    // The list of cameras is complete, not an addition: a slot the record does not name is
    // emptied. One camera goes and one comes, so the count stays at 1.
    EXPECT_EQ(s->cameras[0], nullptr);
    ASSERT_NE(s->cameras[1], nullptr);
    EXPECT_EQ(re_CameraCount(), 1u);
    // Modify of a server that is not there.
    rec.port = 9999;
    body = nvr::e2e::document_text(*doc);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST", body)), "err_camsvr_noexists");
}

}  // namespace

namespace {

TEST_F(WebTest, TriggerCameraSettingsOnlyThroughTheServer) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8088, u"Dome", 11))),
              "(none)");
    // Used through all the rounds below; the camera itself is neither changed nor removed by a
    // trigger.
    CameraEntry* c = re_GetCamera(0);
    ASSERT_NE(c, nullptr);
    {
        std::lock_guard lock(c->lock);
        c->period_valid = true;
        c->period.op.enabled = true;
    }
    // Pairs each number of the document with the value stored for it. The two do not follow one
    // another: white balance 1, 2 and 3 become 10, 11 and 4, and focus 1, 2 and 3 become 2, 3 and
    // 1. Zero stays zero in both.
    struct Case {
        int wb_mode;
        int wb_value;
        int focus_mode;
        int focus_value;
    } cases[] = {{0, 0, 0, 0}, {1, 10, 1, 2}, {2, 11, 2, 3}, {3, 4, 3, 1}, {6, 8, 0, 0}, {7, 12, 0, 0}};
    const std::string children = "<NIGHTMODE>2</NIGHTMODE>";
    for (const Case& k : cases) {
        // The numbers after the first slash are further values of the same setting; the 5 comes
        // back as the red gain.
        const std::string settings = "<WHITEBALANCE>" + std::to_string(k.wb_mode) +
                                     "/5/6</WHITEBALANCE><FOCUSMODE>" + std::to_string(k.focus_mode) +
                                     "/100</FOCUSMODE>" + children;
        EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                                 trigger_body("server=\"127.0.0.1:8088\" serverid=\"0\"", settings))),
                  "success");
        // Released at the end of each round, before the next request. The trigger is not cleared
        // in between, as every new one takes the place of the last.
        std::lock_guard lock(c->lock);
        ASSERT_TRUE(c->op_trigger.has_value());
        const ReModeSettings& m = c->op_trigger->settings;
        EXPECT_EQ(m.m.white_balance, k.wb_value) << k.wb_mode;
        EXPECT_EQ(m.m.red_gain, 5);
        EXPECT_EQ(m.m.focus_mode, k.focus_value) << k.focus_mode;
        // The presence bit is checked apart from the value, because a value of 0 alone would look
        // like a setting that was never given.
        EXPECT_TRUE(m.present & RE_SET_WB);
        EXPECT_EQ(m.night, 1);
        EXPECT_EQ(m.night2, 1);
    }
    // Found by name: the camera settings are not taken over.
    EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                             trigger_body("name=\"Dome\"", "<WHITEBALANCE>1</WHITEBALANCE>"))),
              "success");
    std::lock_guard lock(c->lock);
    // The request succeeds and the trigger exists, but without the white balance bit. Only the way
    // the camera was named differs from the rounds above.
    EXPECT_FALSE(c->op_trigger->settings.present & RE_SET_WB);
}

}  // namespace

namespace {

// Events posted to Proc while a test looks: their code and priority.
std::vector<std::pair<int32_t, int32_t>> g_posted;
// The hook that was in place before the test. It is a global because the hook is a plain function
// pointer, and a lambda that fits one cannot capture anything.
void (*g_event_hold)(EngineEvent*) = nullptr;

TEST_F(WebTest, OperatorEventTakesTheTriggersPriority) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8091, u"Quay"))),
              "(none)");
    CameraEntry* c = re_GetCamera(0);
    ASSERT_NE(c, nullptr);
    {
        std::lock_guard lock(c->lock);
        c->period_valid = true;
        c->period.op.enabled = true;
    }
    g_event_hold = re_ProcHooksInUse().event_hold;
    // Notes the event and hands it on to the hook that was there, so the engine's own handling of
    // references goes on as before.
    re_ProcHooksInUse().event_hold = [](EngineEvent* e) {
        g_posted.emplace_back(e->code, e->priority);
        if (g_event_hold) g_event_hold(e);
    };
    // Asked for and not written as a number, so the test follows the engine's default.
    const int32_t default_priority = re_EventPriority(NVR_EVENT_OPER);
    // Priorities 1 and 3 are taken over as given. A missing PRI and a PRI of 0 both mean the
    // default.
    struct Case {
        const char* children;
        int32_t priority;
    } cases[] = {
        {"<TIME>5</TIME><PRI>1</PRI>", 1},
        {"<TIME>5</TIME><PRI>3</PRI>", 3},
        {"<TIME>5</TIME>", default_priority},
        {"<TIME>5</TIME><PRI>0</PRI>", default_priority},
    };
    for (const Case& k : cases) {
        g_posted.clear();
        EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                                 trigger_body("name=\"Quay\"", k.children))),
                  "success")
            << k.children;
        // The whole list is compared, so a second event from the same request would fail here as
        // well.
        EXPECT_EQ(g_posted, (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_OPER, k.priority}})) << k.children;
        std::lock_guard lock(c->lock);
        ASSERT_TRUE(c->op_trigger.has_value());
        // The priority has to be in two places, in the posted event and in the camera's trigger.
        EXPECT_EQ(int32_t(c->op_trigger->priority), k.priority) << k.children;
        c->op_trigger.reset();
    }
    // The hooks are shared by the whole process, so the recording hook must not stay behind for
    // the tests that follow.
    re_ProcHooksInUse().event_hold = g_event_hold;
}

TEST_F(WebTest, PresetsOfACameraNumberingServerBelongToCameraSlots) {
    ASSERT_EQ(status_of(call("/pelorin-nvr/re_set.fcgi", "boss", "POST",
                             camsvr_body(NVR_ACTION_ADD, "127.0.0.1", 8092, u"Mast"))),
              "(none)");
    CamsvrEntry* s = re_FindCamsvr("127.0.0.1", 8092);
    ASSERT_NE(s, nullptr);
    CameraEntry* c = s->cameras[0];
    ASSERT_NE(c, nullptr);
    {
        std::lock_guard lock(c->lock);
        c->period_valid = true;
        c->period.op.enabled = true;
    }
    // The server's preset list as its driver read it: preset 3 is camera 2's,
    // 4 has no camera, 5 is not defined, 6 is this camera's.
    ReCamLink* link = re_LinkAttach(s);
    ASSERT_NE(link, nullptr);
    // Preset n is at index n - 1. The first value holds the flags, 0x1 for defined and 0x2 for
    // belonging to a camera; the second is that camera's slot, counted from 0. So {0x3, 1} at
    // index 2 makes preset 3 the property of camera 2.
    link->presets[2] = {0x1 | 0x2, 1};
    link->presets[3] = {0x1, 0};
    link->presets[5] = {0x1 | 0x2, 0};
    // The rows share one preset list and run in order. Preset 3 belongs to another slot and is
    // refused. Preset 4 is defined without an owner and stays so. Preset 5 is free, so the first
    // use gives it flag 0x2 and slot 0, and the second finds it already its own. The last row
    // repeats preset 3 with the camera numbering off, and the owner no longer matters.
    struct Case {
        bool by_number;  // the server addresses its cameras by number
        int preset;      // PRESET of the trigger
        const char* result;
        uint32_t flags_after;
        int32_t camera_after;
    } cases[] = {
        {true, 3, "err_camera_in_preset", 0x3, 1},
        {true, 4, "success", 0x1, 0},
        {true, 5, "success", 0x2, 0},  // given to this camera's slot
        {true, 5, "success", 0x2, 0},
        {true, 6, "success", 0x3, 0},
        {false, 3, "success", 0x3, 1},  // one camera: no owners
    };
    for (const Case& k : cases) {
        {
            // The link belongs to the server and is changed under the server's lock, released
            // before the request is sent.
            std::lock_guard lock(s->lock);
            link->config = k.by_number ? RE_CF_MULTI_CAMERA : 0;
        }
        const std::string what = std::to_string(k.preset) + (k.by_number ? " by number" : " alone");
        EXPECT_EQ(status_of(call("/pelorin-nvr/re_trigger.fcgi", "operator", "POST",
                                 trigger_body("name=\"Mast\"",
                                              "<TIME>5</TIME><PRESET>" + std::to_string(k.preset) + "</PRESET>"))),
                  k.result)
            << what;
        // The server's lock is taken before the camera's. Both are needed because the preset list
        // hangs on the server and the trigger on the camera.
        std::lock_guard slock(s->lock);
        EXPECT_EQ(link->presets[k.preset - 1].flags, k.flags_after) << what;
        EXPECT_EQ(link->presets[k.preset - 1].camera, k.camera_after) << what;
        std::lock_guard lock(c->lock);
        // A refused trigger sets nothing.
        EXPECT_EQ(c->op_trigger.has_value(), std::string(k.result) == "success") << what;
        // Without this, a trigger left by a successful row would make a later refused one look as
        // if it had set something.
        c->op_trigger.reset();
    }
    // Ends the link that the test attached, before TearDown() shuts the servers.
    re_LinkShut(s);
}

}  // namespace
