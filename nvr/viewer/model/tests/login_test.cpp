// The login's toolkit-free parts: the HTTP date parser (cases from RFC 7231's
// examples and the engine's own form), and the user-file transfers against a
// scripted recording engine (stat() is the oracle of the file's time and mode).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>

#include "nvr/viewer/model/login/http_date.h"
#include "nvr/viewer/model/login/user_file.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

using platform::clock::SystemTime;
using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

// A refusal is checked as strictly as a success: the parser must return false and leave the
// caller's SystemTime untouched. An accepted text must fill all fields, so the wrong weekday "Mon"
// still has to give day of week 0, worked out from the date.
TEST(HttpDate, Forms) {
    struct Case {
        const char* text;
        SystemTime want;  // year 0: refused
    };
    // The fields run year, month, day of week (Sunday is 0), day, hour, minute, second and a last
    // one that stays 0. Thursday 29 Feb 2024 is therefore {2024, 2, 4, 29, 12, 0, 0, 0}.
    const SystemTime nov6{1994, 11, 0, 6, 8, 49, 37, 0};
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"Sun Nov 06 08:49:37 1994", nov6},
        {"  sun, 6 NOV 1994 08:49:37 gmt ", nov6},
        {"Mon, 06 Nov 1994 08:49:37 GMT", nov6},  // a weekday that does not fit is ignored
        {"Sun, 3 Jan 2027 04:05:06 GMT", {2027, 1, 0, 3, 4, 5, 6, 0}},
        {"Thu, 29 Feb 2024 12:00:00 GMT", {2024, 2, 4, 29, 12, 0, 0, 0}},
        {"Saturday, 01-Jan-76 00:00:00 GMT", {2076, 1, 3, 1, 0, 0, 0, 0}},  // 50 years ahead of 2026
        {"Saturday, 01-Jan-77 00:00:00 GMT", {1977, 1, 6, 1, 0, 0, 0, 0}},
        {"", {}},
        {"Sun, 31 Feb 2020 00:00:00 GMT", {}},
        {"Sun, 06 Nov 1994 24:00:00 GMT", {}},
        {"Sun, 06 Nov 1994 08:49:60 GMT", {}},
        {"Sun, 06 Nov 1994 08:49:37 UTC", {}},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", {}},
        {"Sun, 006 Nov 1994 08:49:37 GMT", {}},
        {"Sun, 06 Nox 1994 08:49:37 GMT", {}},
        {"Sun, 06 Nov 94 08:49:37 GMT", {}},
        {"Sun, 06 Nov 1994 8:49:37 GMT", {}},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", {}},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", {}},
        {"Sun Nov  6 08:49:37 94", {}},
        {"Sun, 06 Nov 1994 08:49:37", {}},
    };
    for (const Case& c : cases) {
        // Every field starts at 1, a value unlike the expected ones as a whole, so a refused text
        // that had already stored some fields would differ from `before`.
        SystemTime got{1, 1, 1, 1, 1, 1, 1, 1};
        const SystemTime before = got;
        // 2026 is the reference year for two-digit years. The year 76 becomes 2076, just 50 years
        // ahead, while 77 would be 51 years ahead and so falls back to 1977.
        const bool ok = NVR_ParseHttpDate(c.text, got, 2026);
        EXPECT_EQ(ok, c.want.year != 0) << c.text;
        // The expected value depends on what the parser answered, so a wrong answer is reported by
        // the line above and this one still checks that the output agrees with it.
        EXPECT_TRUE(got == (ok ? c.want : before)) << c.text << ": " << got.year << "-" << got.month << "-" << got.day
                                                   << " dow " << got.day_of_week;
    }
}

// A download reply without this line is asked for four times and then fails, as the "505 four
// times" case below shows.
constexpr char kVersion[] = "zd90-server-version: 2.0mn\r\n";
constexpr char kStamp[] = "Last-modified: Sun, 3 Jan 2027 04:05:06 GMT\r\n";
// The same moment as kStamp: 3 Jan 2027 is 20821 days after the start of 1970, which makes
// 1798934400 seconds, and 04:05:06 adds 14706. Change both constants together.
constexpr int64_t kStampUnix = 1798949106;  // the engine's own test pins this pair

// A given `head` replaces the default one and does not add to it, which is how the cases below
// drop the version or the time. Each header line in it must end in CRLF, because Content-Length is
// put directly after it.
std::string reply(int status, const std::string& body, const std::string& head = std::string(kVersion) + kStamp) {
    return "HTTP/1.1 " + std::to_string(status) + " S\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A server that answers every request with the next of `answers` (the last again).
// With `hang_up`, the connection closes after each answer.
struct Engine {
    // The handler keeps `this`, so an Engine must stay where it was built. `answers` needs at
    // least one entry, because the handler clamps its index to the last one.
    explicit Engine(std::vector<std::string> answers, bool hang_up = false)
        : list(std::move(answers)), server([this, hang_up](ScriptedConnection& c) {
              // The counter runs on across connections, so a client that reconnects gets the next
              // answer and not the first again. With a single answer the index is always 0,
              // however often the client asks.
              while (c.read_request())
                  if (!c.send(list[std::min(n++, list.size() - 1)]) || hang_up) return;
          }) {}
    // The transfers take the port as UTF-16 text, not as a number.
    std::u16string port() const { return platform::text::utf8_to_utf16(std::to_string(server.port())); }
    std::vector<std::string> list;
    std::atomic<size_t> n{0};
    // The server must stay the last member. Members are built in the order of declaration and
    // destroyed in reverse, so the list and the counter exist for as long as the handler can run.
    ScriptedHttpServer server;
};

class UserFile : public platform::testing::TempDirTest {
  protected:
    std::string path() const { return (tmp_.path() / "config.cui").string(); }
    // The old file gets mode 0644, unlike the 0600 a download must leave, so a mode carried over
    // from the old file would show.
    void write_old() {
        // The unnamed stream is destroyed at the end of this statement, so the bytes are on disk
        // before the mode is changed.
        std::ofstream(path(), std::ios::binary) << "old cache";
        ::chmod(path().c_str(), 0644);
    }
    // The word `struct` is needed because the function stat() hides the type of the same name.
    struct stat stat_of() const {
        // Zeroed first, so a failed stat() gives the caller a time and mode that cannot pass for
        // the expected ones.
        struct stat st{};
        EXPECT_EQ(::stat(path().c_str(), &st), 0);
        return st;
    }
};

TEST_F(UserFile, DownloadReplacesWholeWithTheServerTime) {
    // An old file with other content is in place first, so the test covers replacing a file and
    // not just creating one.
    write_old();
    Engine engine({reply(200, "new cache bytes")});
    ASSERT_TRUE(NVR_DownloadUserFile(path(), NVR_USERFILE_CAMERAS, u"localhost", engine.port(), u"op", u"pw"));
    EXPECT_EQ(platform::testing::read_text(path()), "new cache bytes");
    const struct stat st = stat_of();
    // The file's time must be the server's Last-modified value and not the moment of the download.
    EXPECT_EQ(st.st_mtime, kStampUnix);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // at(0) throws if no request arrived, which fails the test instead of reading past an empty
    // list.
    const std::string request = engine.server.requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /pelorin-nvr/nvr_userget.fcgi?file=cameras HTTP/1.1");
}

TEST_F(UserFile, FailedDownloadsKeepTheOldFile) {
    struct Case {
        const char* what;
        std::string answer;
        // How many requests the engine must have seen: 4 where the download tries again, 1 where
        // the first failure is final.
        size_t sends;
    };
    // The first case announces 100 bytes but sends the 7 of "partial" before the connection
    // closes. The "505" case is a 200 without the version line. The oversize body is one byte over
    // kNvrUserFileMaxBytes and its announced length is true, so the limit alone has to refuse it.
    const Case cases[] = {
        {"cut midway", "HTTP/1.1 200 OK\r\n" + std::string(kVersion) + kStamp + "Content-Length: 100\r\n\r\npartial", 1},
        {"401", reply(401, ""), 1},
        {"505 four times", reply(200, "x", kStamp), 4},
        {"no Last-Modified", reply(200, "x", kVersion), 1},
        {"malformed Last-Modified", reply(200, "x", std::string(kVersion) + "Last-Modified: yesterday\r\n"), 1},
        {"oversize", "HTTP/1.1 200 OK\r\n" + std::string(kVersion) + kStamp + "Content-Length: " +
                         std::to_string(kNvrUserFileMaxBytes + 1) + "\r\n\r\n" + std::string(kNvrUserFileMaxBytes + 1, 'x'),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, so one case that damaged the file cannot spoil the next.
        write_old();
        // Closing after each answer is what ends the "cut midway" body early. It also makes each
        // repeated try open a new connection, which gets the same answer again.
        Engine engine({c.answer}, true);
        EXPECT_FALSE(NVR_DownloadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"));
        // Stopped before its requests are counted, so the number can no longer change while it is
        // compared.
        engine.server.stop();
        EXPECT_EQ(platform::testing::read_text(path()), "old cache");
        EXPECT_EQ(engine.server.requests().size(), c.sends);
        size_t files = 0;
        // The directory should hold config.cui and nothing else; a second regular file would be
        // what a broken-off download had left.
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }
}

TEST_F(UserFile, EmptyBodyDeletesTheFile) {
    write_old();
    // The reply carries both the version and the time, so the empty body alone is the reason for
    // the deletion. The call still counts as a success.
    Engine engine({reply(200, "")});
    EXPECT_TRUE(NVR_DownloadUserFile(path(), NVR_USERFILE_PLAYOUT, u"127.0.0.1", engine.port(), u"op", u"pw"));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(UserFile, TimeAndUpload) {
    // One reply with an empty body serves both the HEAD and the POST below, as its Content-Length
    // of 0 fits either.
    Engine engine({reply(200, "")});
    SystemTime t;
    ASSERT_TRUE(NVR_GetUserFileTime(NVR_USERFILE_ULAYOUT, u"127.0.0.1", engine.port(), u"op", u"pw", t));
    EXPECT_TRUE(t == (SystemTime{2027, 1, 0, 3, 4, 5, 6, 0}));
    // An unknown kind is turned down before anything is sent; the count of two requests at the end
    // confirms it.
    EXPECT_FALSE(NVR_GetUserFileTime(3, u"127.0.0.1", engine.port(), u"op", u"pw", t)) << "unknown kind";

    write_old();
    ASSERT_TRUE(NVR_UploadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"));
    // After an upload the local file takes the time from the server's reply, so both sides carry
    // the same stamp.
    EXPECT_EQ(stat_of().st_mtime, kStampUnix);
    // Opening with trunc and closing at once leaves a file that exists with zero bytes, which is a
    // different case from a missing file.
    std::ofstream(path(), std::ios::trunc);
    EXPECT_FALSE(NVR_UploadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"))
        << "an empty file is not sent";
    const auto requests = engine.server.requests();
    // The HEAD and the first POST make two. The unknown kind and the empty file must not have
    // added any.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "HEAD /pelorin-nvr/nvr_userget.fcgi?file=ulayout HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "POST /pelorin-nvr/nvr_userset.fcgi?file=cameras HTTP/1.1");
    // The 4 skips the blank line's CRLF CRLF, so what is compared is the raw body, with no form
    // encoding around the file's bytes.
    EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "old cache");
}

}  // namespace

// ---- the connect dialog's logic and the login loop ------------------------------------

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "platform/ui/ui_services.h"

namespace {

using namespace std::chrono_literals;

// Unlike reply(), this carries no Last-modified line, which a ping does not need.
std::string ping_reply(const std::string& body, bool version = true) {
    return "HTTP/1.1 200 OK\r\n" + std::string(version ? "zd90-server-version: 2.0mn\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The dialog's window as the logic sees it; posted results wait in a queue
// until the test delivers them, as the UI thread's message loop would.
class FakeConnectView : public NVR_InitialConnectView {
  public:
    std::vector<std::u16string> lines;
    int selected = -1;
    bool choice_enabled = true;
    bool timer = false;
    // 0 means the dialog is still open. Pump and FakeLoginUi loop on this value, so it must differ
    // from both IDOK and IDCANCEL.
    int ended = 0;
    std::vector<std::u16string> errors;
    // The operator's answer to the error box: true asks for the failed entry to be removed from
    // the list.
    bool remove = false;
    NVR_ConnectInfo typed;  // what the host and port dialog answers (empty host: Cancel)

    void SetLines(const std::vector<std::u16string>& l, int s) override {
        lines = l;
        selected = s;
    }
    int SelectedLine() override { return selected; }
    void EnableChoice(bool e) override { choice_enabled = e; }
    void EnableCancel(bool) override {}
    // No clock runs here. The test calls OnTimer itself, so the splash costs no waiting time.
    void StartTimer(int) override { timer = true; }
    void KillTimer() override { timer = false; }
    // Only queues the result, under the mutex, because a verification may finish on another
    // thread. The core hears of it when Pump delivers it on the test's own thread.
    bool PostVerifyResult(bool reached, int32_t serial) override {
        std::lock_guard lock(mutex_);
        posts_.push_back({reached, serial});
        cv_.notify_all();
        return true;
    }
    void EndDialog(int result) override { ended = result; }
    // Fills in the host and port and leaves the record's other fields as they were.
    bool AskHostAndPort(NVR_ConnectInfo& record) override {
        if (typed.host.empty()) return false;
        record.host = typed.host;
        record.port = typed.port;
        return true;
    }
    // Returns at once instead of waiting for an operator. The longer `errors` list is what tells
    // Pump to stop.
    bool ShowConnectionError(const std::u16string& text, bool) override {
        errors.push_back(text);
        return remove;
    }
    // Delivers posted results until the dialog ends or shows an error.
    bool Pump(NVR_InitialConnectCore& core) {
        // Counted from the moment of the call, so errors from an earlier Pump do not end this one.
        const size_t errors_before = errors.size();
        while (ended == 0 && errors.size() == errors_before) {
            std::pair<bool, int32_t> post;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers a result posted before the wait began as well as a wake-up
                // without a result. After 30 seconds without a post the answer is false, so a lost
                // result fails the test and does not hang it.
                if (!cv_.wait_for(lock, 30s, [&] { return !posts_.empty(); })) return false;
                post = posts_.front();
                posts_.pop_front();
            }
            // Called after the lock's block has ended: the core may post again from in here, and
            // PostVerifyResult takes the same mutex.
            core.OnVerifyResult(post.first, post.second);
            if (timer) return true;  // the splash holds the result until its timer
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<bool, int32_t>> posts_;
};

class ConnectLogic : public platform::testing::TempDirTest {
  protected:
    void SetUp() override {
        // The base must run first, because the settings path below is built from its temporary
        // directory.
        platform::testing::TempDirTest::SetUp();
        settings_ = std::make_unique<nvr_ClientSettings>((tmp_.path() / "operatorconsole.ini").string(),
                                                         std::vector<std::string>{});
    }
    // The tests of NVR_MasterSSConnect do not hand it this object, yet they read its results from
    // here. It therefore has to exist before Run is called.
    std::unique_ptr<nvr_ClientSettings> settings_;
};

TEST_F(ConnectLogic, PreselectionRules) {
    std::vector<NVR_MasterServerEntry> list = {
        {u"A", u"10.0.0.1", u"80"}, {u"B", u"10.0.0.2", u"8080"}, {u"C", u"10.0.0.2", u"8080"}, {u"", u"loc", u"81"}};
    struct Case {
        std::u16string host, port;
        int line;
    };
    // Lines: A, B, C, localhost, Use IP address, Not use Storage Server.
    const Case cases[] = {{u"localhost", u"80", 3}, {u"", u"", 5},           {u"10.0.0.1", u"80", 0},
                          {u"10.0.0.2", u"8080", 2}, {u"10.0.0.2", u"80", 4}, {u"loc", u"81", 4}};
    // An empty host picks the last line and the name "localhost" picks the localhost line. A host
    // that matches with another port falls to "Use IP address", and so does loc:81, although it
    // equals the hidden last entry.
    for (const Case& c : cases) {
        settings_->Hostname.Set(c.host);
        settings_->Port.Set(c.port);
        // The empty record means no host was handed in, so the choice has to come from the saved
        // Hostname and Port.
        NVR_InitialConnectCore core({}, &list, settings_.get());
        EXPECT_EQ(core.PreselectedLine(), c.line) << platform::text::utf16_to_utf8(c.host);
        EXPECT_EQ(core.ListLines(), (std::vector<std::u16string>{u"A:10.0.0.1", u"B:10.0.0.2", u"C:10.0.0.2",
                                                                 u"localhost", u"Use IP address",
                                                                 u"Not use Storage Server"}));
    }
}

TEST_F(ConnectLogic, ABodyOtherThanPongGivesFourPingsThenTheVersionMessage) {
    Engine engine({ping_reply("ping")});
    std::vector<NVR_MasterServerEntry> list = {{u"", u"localhost", u"80"}};
    FakeConnectView view;
    // The address AskHostAndPort will give when the core asks for it; the list's own entry points
    // elsewhere and plays no part.
    view.typed = {u"", u"127.0.0.1", u"", engine.port(), u"", u""};
    NVR_InitialConnectCore core({}, &list, settings_.get());
    core.SetView(&view);
    core.OnInitDialog();
    // The lines are localhost, "Use IP address" and "Not use Storage Server", so 3 - 2 gives index
    // 1.
    view.selected = int(view.lines.size()) - 2;  // "Use IP address"
    core.OnConnect();
    ASSERT_TRUE(view.Pump(core));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], u"Failed to connect to Master Storage Server\n'127.0.0.1'\nbecause of version mismatch");
    // A wrong body is handled like a wrong version, even though the version line was right: four
    // requests, then the message.
    EXPECT_EQ(engine.server.requests().size(), 4u);
    // The ping comes before any login, so it must name the client's version but carry no
    // credentials.
    for (const std::string& r : engine.server.requests()) {
        EXPECT_EQ(r.substr(0, r.find("\r\n")), "GET /pelorin-nvr/nvr_ping.fcgi HTTP/1.1");
        EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nzd90-client-version: 2.0mn\r\n"), std::string::npos) << r;
    }
    // The failure leaves the dialog open with its choices usable again, so the operator can pick
    // another server.
    EXPECT_TRUE(view.choice_enabled);
    EXPECT_EQ(view.ended, 0);
}

// The "localhost" line reaches the list's last entry, which has no line of its own.
TEST_F(ConnectLogic, LocalhostLineConnectsToTheLocalEntry) {
    Engine engine({ping_reply("pong\r\n")});
    // The local entry holds the test server's real port. Connecting to anything other than this
    // last entry would not reach the engine.
    std::vector<NVR_MasterServerEntry> list = {{u"A", u"10.0.0.1", u"80"}, {u"", u"127.0.0.1", engine.port()}};
    FakeConnectView view;
    NVR_InitialConnectCore core({}, &list, settings_.get());
    core.SetView(&view);
    core.OnInitDialog();
    // A, localhost, "Use IP address" and "Not use Storage Server": two entries give four lines,
    // with the last entry shown as "localhost".
    ASSERT_EQ(view.lines.size(), 4u);
    view.selected = 1;  // "localhost"
    core.OnConnect();
    ASSERT_TRUE(view.Pump(core));
    EXPECT_EQ(view.ended, platform::ui::IDOK);
    EXPECT_EQ(core.GetChoice(), NVR_InitialConnectCore::kLocal);
    // The record takes the entry's own host and not the text of the line that was chosen.
    EXPECT_EQ(core.Record().host, u"127.0.0.1");
    EXPECT_EQ(core.Record().port, engine.port());
    EXPECT_EQ(engine.server.requests().size(), 1u);
}

// A handed-in host that answers at once is acted on only at the splash's timer.
TEST_F(ConnectLogic, HandedInHostWaitsForTheSplashTimer) {
    Engine engine({ping_reply("pong\r\n")});
    NVR_ConnectInfo record{u"", u"localhost", u"", engine.port(), u"op", u"pw"};
    FakeConnectView view;
    // A handed-in host needs no server list, hence the null pointer.
    NVR_InitialConnectCore core(record, nullptr, settings_.get());
    core.SetView(&view);
    core.OnInitDialog();
    EXPECT_TRUE(view.timer);
    // This returns with the dialog still open: the good result has been delivered, but the running
    // timer keeps it from being acted on.
    ASSERT_TRUE(view.Pump(core));
    EXPECT_EQ(view.ended, 0) << "ended before the splash time";
    // Verification fills in the numeric address that "localhost" resolved to.
    EXPECT_EQ(core.Record().address, u"127.0.0.1");
    core.OnTimer();
    ASSERT_TRUE(view.Pump(core));
    EXPECT_EQ(view.ended, platform::ui::IDOK);
    // The timer uses the result already held and does not ping again.
    EXPECT_EQ(engine.server.requests().size(), 1u);
}

TEST_F(ConnectLogic, FailedListEntryCanBeRemovedFromTheSettingsFile) {
    Engine engine({"HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"});
    std::vector<NVR_MasterServerEntry> list = {
        {u"Keep", u"10.0.0.9", u"80"}, {u"Gone", u"127.0.0.1", engine.port()}, {u"", u"localhost", u"80"}};
    // The list is saved and written out first, so the removal can be seen in the file and not just
    // in memory.
    NVR_SaveMasterServerList(list, *settings_);
    ASSERT_TRUE(settings_->Write(false));
    FakeConnectView view;
    view.remove = true;
    NVR_InitialConnectCore core({}, &list, settings_.get());
    core.SetView(&view);
    core.OnInitDialog();
    // Index 1 is "Gone", the one entry that points at the test server.
    view.selected = 1;
    core.OnConnect();
    ASSERT_TRUE(view.Pump(core));
    ASSERT_EQ(view.errors.size(), 1u);
    // A 404 gives the short message with no reason line. An entry from the list is named as
    // "name:host", where a typed address shows the host alone.
    EXPECT_EQ(view.errors[0], u"Failed to connect to Master Storage Server\n'Gone:127.0.0.1'");
    const std::string ini = platform::testing::read_text(settings_->IniPath());
    EXPECT_EQ(ini.find("Gone"), std::string::npos) << ini;
    // Entries are stored as name:host:port under a numbered key, and the one that is kept still
    // has number 0.
    EXPECT_NE(ini.find("MasterStorageServerList0=Keep:10.0.0.9:80"), std::string::npos) << ini;
    // Three entries gave five lines, and four remain after the removal. The selection stays at 1,
    // which is now the localhost line.
    EXPECT_EQ(view.lines.size(), 4u);
    EXPECT_EQ(view.selected, 1);
}

TEST_F(ConnectLogic, CancelDuringVerification) {
    // The handler holds the connection open without answering, so the verification cannot finish
    // before OnCancel is called.
    ScriptedHttpServer silent([](ScriptedConnection& c) {
        while (c.pause_ms(50)) {
        }
    });
    NVR_ConnectInfo record{u"", u"127.0.0.1", u"", platform::text::utf8_to_utf16(std::to_string(silent.port())), u"op",
                           u"pw"};
    FakeConnectView view;
    NVR_InitialConnectCore core(record, nullptr, settings_.get());
    core.SetView(&view);
    core.OnInitDialog();
    // The first cancel ends the check, not the dialog: it reports the host, drops the handed-in
    // login and switches to list mode. The message is there without a Pump call.
    core.OnCancel();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], u"Connection to Master Storage Server is cancelled\n'127.0.0.1'");
    EXPECT_TRUE(core.Record().user.empty() && core.Record().password.empty()) << "handed-in login kept";
    EXPECT_TRUE(core.IsListMode());
    // With no check running any more, the same button now closes the dialog.
    core.OnCancel();
    EXPECT_EQ(view.ended, platform::ui::IDCANCEL);
}

// The login dialogs for Run: the connect dialog driven by the fake view.
class FakeLoginUi : public NVR_LoginUi {
  public:
    FakeConnectView view;
    int line_from_end = 0;  // the line chosen in list mode, counted from the end (0: none)
    // Used up in order, one per login dialog. When none is left, the dialog counts as cancelled.
    std::vector<std::pair<std::u16string, std::u16string>> answers;
    int asked = 0;
    int shown = 0;
    int RunConnectDialog(NVR_InitialConnectCore& core) override {
        ++shown;
        // The same view serves repeated showings, so the result of the previous one has to be
        // cleared or the loop below would not run.
        view.ended = 0;
        core.SetView(&view);
        core.OnInitDialog();
        // A showing for a handed-in host is not in list mode and connects by itself, so the chosen
        // line has to wait for a later one.
        if (core.IsListMode() && line_from_end != 0) {
            view.selected = int(view.lines.size()) - line_from_end;
            core.OnConnect();
        }
        while (view.ended == 0) {
            // A connection error leaves the dialog to the operator: here, Cancel.
            if (!view.Pump(core) || !view.errors.empty()) return platform::ui::IDCANCEL;
            // Plays the end of the splash as soon as a result is being held.
            if (view.timer) core.OnTimer();
        }
        // Runs once the dialog has ended, in the place where a real window would be torn down.
        core.OnDestroy();
        return view.ended;
    }
    bool AskCredentials(std::u16string& user, std::u16string& password) override {
        // `asked` goes up only when an answer is given, so a cancelled login dialog is not
        // counted.
        if (size_t(asked) >= answers.size()) return false;
        user = answers[size_t(asked)].first;
        password = answers[size_t(asked++)].second;
        return true;
    }
};

TEST_F(ConnectLogic, RunLogsInAndKeepsTheLoginOutOfTheFile) {
    // Ping, then a refused download (a wrong password), then the model cache.
    std::atomic<int> downloads{0};
    // Answers go by the requested path and not by arrival, so the number of pings does not disturb
    // the sequence of downloads. The counter is declared earlier because the handler refers to it.
    ScriptedHttpServer engine([&](ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            std::string answer;
            if (r->find("nvr_ping.fcgi") != std::string::npos)
                answer = ping_reply("pong\r\n");
            else if (downloads++ == 0)
                answer = "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n";
            else
                answer = reply(200, "model cache");
            if (!c.send(answer)) return;
        }
    });
    // The login is handed in with a wrong password, so the first download uses it without asking.
    // Its 401 is what brings up the login dialog.
    NVR_ConnectInfo record{u"", u"localhost", u"", platform::text::utf8_to_utf16(std::to_string(engine.port())),
                           u"operator", u"wrong"};
    FakeLoginUi ui;
    ui.answers = {{u"operator", u"op-pw"}};
    NVR_MasterSSConnect connect;
    connect.SetConnectInfo(&record);
    connect.SetUi(&ui);
    connect.SetCachePath((tmp_.path() / "config.cui").string());
    // The shown layout is forgotten once, before any credential is tried or asked for.
    std::vector<std::pair<int, int>> forgotten;  // (dialogs asked, downloads) at the time
    // Stores both counters at the moment of the call. A single {0, 0} proves that the call came
    // once, ahead of the first dialog and the first download.
    connect.SetForgetShownLayout([&] { forgotten.emplace_back(ui.asked, downloads.load()); });
    ASSERT_TRUE(connect.Run());
    EXPECT_EQ(forgotten, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(platform::testing::read_text(tmp_.path() / "config.cui"), "model cache");
    // The login that worked is kept in the settings object in memory, while the file checked below
    // has the host and port without it.
    EXPECT_EQ(settings_->LoginUser.Get(), u"operator");
    EXPECT_EQ(settings_->LoginPassword.Get(), u"op-pw");
    const std::string ini = platform::testing::read_text(settings_->IniPath());
    // The host is saved as it was handed in, not as the address it resolved to.
    EXPECT_NE(ini.find("Hostname=localhost"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Port=" + std::to_string(engine.port())), std::string::npos) << ini;
    EXPECT_EQ(ini.find("op-pw"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("operator"), std::string::npos) << ini;
}

// A cancelled login shows the same connect dialog again, in list mode.
TEST_F(ConnectLogic, CancelledLoginGoesBackToTheList) {
    Engine engine({ping_reply("pong\r\n")});
    // No user and no password are handed in, so a good ping must lead straight to the login
    // dialog.
    NVR_ConnectInfo record{u"", u"127.0.0.1", u"", engine.port(), u"", u""};
    FakeLoginUi ui;        // no answers: the login dialog is cancelled
    ui.line_from_end = 1;  // then, from the list, "Not use Storage Server"
    NVR_MasterSSConnect connect;
    connect.SetConnectInfo(&record);
    connect.SetUi(&ui);
    connect.SetCachePath((tmp_.path() / "config.cui").string());
    // Choosing to work without a storage server is a successful outcome, so Run answers true.
    ASSERT_TRUE(connect.Run());
    EXPECT_EQ(ui.shown, 2);
    EXPECT_EQ(ui.view.lines.back(), u"Not use Storage Server") << "the second showing lists the choices";
    EXPECT_FALSE(connect.UsesStorageServer());
    // The host that was handed in is not kept as the saved choice once the operator has declined
    // the server.
    EXPECT_EQ(settings_->Hostname.Get(), u"");
    EXPECT_EQ(engine.server.requests().size(), 1u) << "the ping alone";
}

TEST_F(ConnectLogic, NotUseStorageServerSendsNothing) {
    Engine engine({ping_reply("pong\r\n")});
    std::vector<NVR_MasterServerEntry> list = {{u"", u"127.0.0.1", engine.port()}};
    // An empty record puts the dialog into list mode on its first showing, so line_from_end
    // applies at once.
    NVR_ConnectInfo record;
    FakeLoginUi ui;
    ui.line_from_end = 1;
    NVR_MasterSSConnect connect;
    connect.SetConnectInfo(&record);
    connect.SetMasterServerList(&list);
    connect.SetUi(&ui);
    ASSERT_TRUE(connect.Run());
    EXPECT_FALSE(connect.UsesStorageServer());
    // Without a storage server there is nobody to ask, so the check answers true and sends
    // nothing, as the request count below confirms.
    EXPECT_TRUE(connect.CheckAdministrator());
    // An empty host is how this choice is stored; PreselectionRules shows that it brings back the
    // same line next time.
    EXPECT_EQ(settings_->Hostname.Get(), u"");
    EXPECT_EQ(settings_->Port.Get(), u"");
    EXPECT_EQ(engine.server.requests().size(), 0u);
}

// The administrator check: a POST of re_set.fcgi without a body; true on a
// final 200 unless the answer is the engine's own refusal.
TEST_F(ConnectLogic, AdministratorCheckFollowsTheFinalStatusAndTheRefusal) {
    const std::string status_reply = "<?xml version=\"1.0\"?>\r\n<HNV-STATUS>%s</HNV-STATUS>\r\n";
    // Builds a 200 reply around one result word by putting it in place of the two characters "%s".
    auto status = [&](const char* word) {
        std::string text = status_reply;
        text.replace(text.find("%s"), 2, word);
        return reply(200, text);
    };
    struct Case {
        const char* what;
        std::string answer;
        bool admin;
    };
    // With a 200, just err_access_denied means no. Another error word such as err_camsvr_noexists
    // still shows that the request was let through. A 200 without the version line counts as a
    // failure.
    const Case cases[] = {
        {"200, no body", reply(200, ""), true},
        {"200, another result", status("err_camsvr_noexists"), true},
        {"200, access denied", status("err_access_denied"), false},
        {"403", reply(403, ""), false},
        {"401", reply(401, ""), false},
        {"no version", reply(200, "", kStamp), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine({c.answer});
        NVR_ConnectInfo record{u"", u"127.0.0.1", u"", engine.port(), u"admin", u"pw"};
        // The check needs the connection record alone: no dialogs, no list and no earlier Run.
        NVR_MasterSSConnect connect;
        connect.SetConnectInfo(&record);
        EXPECT_EQ(connect.CheckAdministrator(), c.admin);
        engine.server.stop();
        const std::string request = engine.server.requests().at(0);
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /pelorin-nvr/re_set.fcgi HTTP/1.1");
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "");
    }
}

// Without the splash a handed-in host and login connect with no dialog; a
// failure brings the dialogs back.
TEST_F(ConnectLogic, NoSplashConnectsWithoutADialogUnlessSomethingFails) {
    struct Case {
        const char* what;
        std::string ping;
        bool quiet;
    };
    // The body "ping" fails the verification, as it does in the connect dialog.
    const Case cases[] = {{"pong", ping_reply("pong\r\n"), true}, {"another body", ping_reply("ping"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pings get the case's own reply and any other request gets a cache, so the ping alone
        // decides the outcome.
        ScriptedHttpServer engine([&](ScriptedConnection& conn) {
            while (auto r = conn.read_request())
                if (!conn.send(r->find("nvr_ping.fcgi") != std::string::npos ? c.ping : reply(200, "model cache")))
                    return;
        });
        NVR_ConnectInfo record{u"", u"127.0.0.1", u"", platform::text::utf8_to_utf16(std::to_string(engine.port())),
                               u"operator", u"op-pw"};
        FakeLoginUi ui;
        NVR_MasterSSConnect connect;
        connect.SetConnectInfo(&record);
        connect.SetUi(&ui);
        connect.SetNoSplash(true);
        // Each case has its own cache file, so the one written by the first cannot pass for a
        // result of the second.
        const std::filesystem::path cache = tmp_.path() / (std::string(c.what) + ".cui");
        connect.SetCachePath(cache.string());
        // After the failed ping the dialog comes up once. FakeLoginUi answers its error with
        // Cancel, so Run is false and no cache is written.
        EXPECT_EQ(connect.Run(), c.quiet);
        EXPECT_EQ(ui.shown, c.quiet ? 0 : 1);
        EXPECT_EQ(std::filesystem::exists(cache), c.quiet);
    }
}

}  // namespace
