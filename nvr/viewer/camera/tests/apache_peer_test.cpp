// The command layer against Apache as a real peer that is no camera: reply
// status rules from exact heads (non-parsed-header scripts and as-is files),
// Basic and Digest challenges with real and empty credentials, successive
// requests of one channel on one connection (Apache's keep-alive count), and
// the abort of a read blocked on a script that never answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace fs = std::filesystem;

namespace {

using kxc_testing::narrow;

// Runs a private Apache on loopback and drives kxc_HttpCommand against it. The peer class writes
// scripts, as-is replies, password files and a configuration into a temporary folder, starts the
// server and waits until it answers. The fixture shares that one server among its tests, which
// compare the command's result and message with the reply each document is built to give. Two
// tests also read the access log, which shows what went over the wire: a challenge answered with
// 401, and the request count of a connection.
void write(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, mode);
}

// Apache on a free loopback port with its own small configuration.
class ApachePeer {
  public:
    // Builds the folder, then the configuration, then the process, and returns true only after a
    // request has succeeded. On failure `why` holds the reason; the comma expressions assign it
    // and yield false.
    bool start(std::string& why) {
        if (!tmp_.ok()) return why = "no temporary folder", false;
        const fs::path root = tmp_.path();
        const fs::path docs = root / "htdocs";
        fs::create_directories(docs);
        // The workers run as an unprivileged account when started as root: they must read these.
        fs::permissions(root, fs::perms(0755));
        fs::permissions(docs, fs::perms(0755));
        // Apache passes the output of a script named "nph-" through unparsed, so the client sees
        // exactly these bytes. The doubled backslashes leave "\r\n" for the shell's printf to turn
        // into line ends.
        const std::string nph_head = "#!/bin/sh\nprintf 'HTTP/1.1 200 OK\\r\\n";
        // No blank follows the colon here; the status test expects this head to count as having no
        // status.
        write(docs / "nph-short.cgi", nph_head + "Moonfield-Status:0\\r\\nContent-Length: 0\\r\\n\\r\\n'\n", fs::perms(0755));
        write(docs / "nph-lower.cgi", nph_head + "moonfield-status: 0\\r\\nContent-Length: 0\\r\\n\\r\\n'\n", fs::perms(0755));
        write(docs / "nph-refused.cgi", nph_head + "Moonfield-Status: 403\\r\\nContent-Length: 0\\r\\n\\r\\n'\n",
              fs::perms(0755));
        // The script sleeps before it prints anything, so not even a reply head arrives for 60
        // seconds.
        write(docs / "never.cgi", "#!/bin/sh\nsleep 60\necho 'Content-Type: text/plain'\necho\necho late\n", fs::perms(0755));
        // For an as-is file Apache takes the reply status from the "Status:" line and sends the
        // other head lines along.
        write(docs / "nocontent.asis", "Status: 204 No Content\n\n");
        write(docs / "ok.asis", "Status: 200 OK\nMoonfield-Status: 0\nContent-Type: text/plain\n\nversion=1\n");
        fs::create_directories(docs / "basic");
        fs::create_directories(docs / "digest");
        fs::permissions(docs / "basic", fs::perms(0755));
        fs::permissions(docs / "digest", fs::perms(0755));
        write(docs / "basic" / "ok.asis", "Status: 200 OK\nMoonfield-Status: 0\n\n");
        write(docs / "digest" / "ok.asis", "Status: 200 OK\nMoonfield-Status: 0\n\n");
        int status = -1;
        platform::testing::run("htpasswd -cb '" + (root / "basic.users").string() + "' cam secret 2>&1", &status);
        if (status != 0) return why = "htpasswd failed", false;
        // A digest password line is user, realm and hash. The realm is part of the hash, so it
        // must equal the AuthName of the digest folder below.
        write(root / "digest.users", "cam:cam:" + digest_ha1("cam", "cam", "secret") + "\n");
        port_ = platform::testing::free_loopback_port();
        std::string conf = "ServerRoot " + root.string() + "\nServerName localhost\nListen 127.0.0.1:" +
                           std::to_string(port_) + "\nPidFile " + (root / "httpd.pid").string() + "\n";
        for (const char* mod : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user", "auth_basic",
                                "auth_digest", "asis", "headers", "alias", "cgi", "mime"})
            conf += "LoadModule " + std::string(mod) + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
        // Apache started as root needs an ordinary account for its workers; started by another
        // user it keeps that user's account.
        if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
        conf += "TypesConfig /dev/null\nErrorLog " + (root / "error.log").string() + "\n";
        // "%k" logs how many requests the connection had already served and "%>s" the final
        // status. The tests search for lines in exactly this format.
        conf += "LogFormat \"%k %r %>s\" keepalive\nCustomLog " + (root / "access.log").string() + " keepalive\n";
        // The limits lie well above what the tests use, so Apache does not close a connection
        // between the few requests of one channel.
        conf += "KeepAlive On\nMaxKeepAliveRequests 100\nKeepAliveTimeout 30\nTimeout 120\n";
        // The alias maps the command path used by the tests onto the document folder, so
        // "/-qvhttp-01-/ok.asis" is served from htdocs/ok.asis.
        conf += "DocumentRoot " + docs.string() + "\nAlias \"/-qvhttp-01-/\" \"" + docs.string() + "/\"\n";
        conf += "<Directory " + docs.string() +
                ">\n Options +ExecCGI\n AddHandler send-as-is asis\n AddHandler cgi-script .cgi\n Require all granted\n"
                "</Directory>\n";
        // The folder's own Require replaces the "all granted" inherited from the parent folder, so
        // a request without valid credentials gets a 401.
        conf += "<Directory " + (docs / "basic").string() + ">\n AuthType Basic\n AuthName cam\n AuthUserFile " +
                (root / "basic.users").string() + "\n Require valid-user\n</Directory>\n";
        conf += "<Directory " + (docs / "digest").string() +
                ">\n AuthType Digest\n AuthName cam\n AuthDigestProvider file\n AuthUserFile " +
                (root / "digest.users").string() + "\n Require valid-user\n</Directory>\n";
        write(root / "httpd.conf", conf);
        // htpasswd created this file with its own mode, and the workers must be able to read it.
        fs::permissions(root / "basic.users", fs::perms(0644));
        // -DFOREGROUND keeps Apache from detaching, so the subprocess object stays tied to the
        // running server.
        process_ = std::make_unique<nvr::e2e::Subprocess>(std::vector<std::string>{
            nvr::e2e::apache_binary(), "-f", (root / "httpd.conf").string(), "-DFOREGROUND"});
        if (!process_->started()) return why = "apache did not start", false;
        // Ready when it answers.
        for (int i = 0; i < 200; ++i) {
            int st = -1;
            const std::string code = platform::testing::run(
                "curl -s -o /dev/null -w '%{http_code}' --noproxy '*' http://127.0.0.1:" + std::to_string(port_) +
                    "/-qvhttp-01-/ok.asis",
                &st);
            if (code == "200") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const nvr::e2e::ProcessResult ended = process_->finish(std::chrono::seconds(5));
        why = "apache did not answer: " + read(root / "error.log") + ended.out + ended.err;
        return false;
    }
    // Stops the server by the process number Apache wrote to its pid file, then waits for it to
    // end. An empty text means no pid file was written, and no signal is sent.
    ~ApachePeer() {
        if (process_ && process_->started()) {
            const std::string pid = read(tmp_.path() / "httpd.pid");
            if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
            (void)process_->finish(std::chrono::seconds(20));
        }
    }
    uint16_t port() const { return port_; }
    std::string access_log() const { return read(tmp_.path() / "access.log"); }
    // Apache writes a request's line after its reply has gone: the log is read
    // again until it holds `line`, for a bounded time.
    std::string access_log_holding(std::string_view line) const {
        // At the deadline the last log read is returned even without the line, so the caller must
        // still search it and can print it on failure.
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
            std::string log = access_log();
            if (log.find(line) != std::string::npos || std::chrono::steady_clock::now() > deadline) return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

  private:
    // A file that is missing or cannot be opened gives an empty string.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The digest scheme's stored hash: MD5 of "user:realm:password". printf adds no line end,
    // which would change the hash, and the first 32 characters drop the file name mark md5sum
    // prints after the digits.
    static std::string digest_ha1(const std::string& user, const std::string& realm, const std::string& password) {
        int st = -1;
        std::string out = platform::testing::run("printf '%s' '" + user + ":" + realm + ":" + password + "' | md5sum", &st);
        return out.substr(0, 32);
    }
    // Members are destroyed in reverse order, so the process object goes before the folder that
    // holds its configuration and logs.
    platform::testing::TempDir tmp_{"kxc-apache"};
    uint16_t port_ = 0;
    std::unique_ptr<nvr::e2e::Subprocess> process_;
};

// Starts one Apache for the whole suite, as a start is slow compared with a request. A failed
// start leaves peer_ null and its reason in failure_, which each test then reports.
class ApacheCommand : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returns without a reason when a tool is absent, because SetUp checks the tools itself
        // before it looks at peer_.
        if (!nvr::e2e::apache_installed() || !platform::testing::have_tool("htpasswd") ||
            !platform::testing::have_tool("curl"))
            return;
        peer_ = new ApachePeer;
        std::string why;
        if (!peer_->start(why)) {
            failure_ = why;
            delete peer_;
            peer_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        NVR_REQUIRE_TOOL("apache2", "htpasswd", "curl");
        ASSERT_NE(peer_, nullptr) << failure_;
    }
    static KXC_CameraServerInfo maker() {
        KXC_CameraServerInfo r;
        r.server_model = u"KX-R5i";
        return r;
    }
    static ApachePeer* peer_;
    static std::string failure_;
};
ApachePeer* ApacheCommand::peer_ = nullptr;
std::string ApacheCommand::failure_;

TEST_F(ApacheCommand, StatusRulesOnExactHeads) {
    // Each case gives the path, the expected verdict and the expected message. The message is the
    // status line as received, so the lower-case head passes and keeps its spelling, while a reply
    // other than 200 is reported by its HTTP status.
    const std::tuple<const char16_t*, bool, const char*> cases[] = {
        {u"/-qvhttp-01-/ok.asis", true, "Moonfield-Status: 0"},
        {u"/-qvhttp-01-/nocontent.asis", false, "HTTP-Status: 204"},
        {u"/-qvhttp-01-/nph-refused.cgi", false, "Moonfield-Status: 403"},
        {u"/-qvhttp-01-/nph-short.cgi", false, "Moonfield-Status is missing"},
        {u"/-qvhttp-01-/nph-lower.cgi", true, "moonfield-status: 0"},
    };
    kxc_HttpCommand cmd;
    cmd.Connect(nullptr, u"127.0.0.1", peer_->port(), u"", u"", u"", 20000);
    // One channel serves all the cases in turn, so each request is closed before the next is
    // opened.
    for (const auto& [url, ok, text] : cases) {
        KXC_CameraServerInfo r = maker();
        std::u16string message;
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, url));
        ASSERT_TRUE(cmd.vh_SendRequest()) << narrow(url);
        EXPECT_EQ(cmd.vh_IsStatusOK(message), ok) << narrow(url);
        EXPECT_EQ(narrow(message), text) << narrow(url);
        cmd.vh_CloseRequest();
    }
}

TEST_F(ApacheCommand, ChallengesWithRealAndEmptyCredentials) {
    const std::tuple<const char16_t*, const char16_t*, const char16_t*, bool> cases[] = {
        {u"/-qvhttp-01-/basic/ok.asis", u"cam", u"secret", true},
        {u"/-qvhttp-01-/digest/ok.asis", u"cam", u"secret", true},
        {u"/-qvhttp-01-/basic/ok.asis", u"", u"", false},
        {u"/-qvhttp-01-/digest/ok.asis", u"", u"", false},
        {u"/-qvhttp-01-/digest/ok.asis", u"cam", u"wrong", false},
    };
    // A new command object per case keeps the credentials of one case out of the next.
    for (const auto& [url, user, password, ok] : cases) {
        SCOPED_TRACE(narrow(url) + " " + narrow(user));
        kxc_HttpCommand cmd;
        cmd.Connect(nullptr, u"127.0.0.1", peer_->port(), u"", user, password, 20000);
        KXC_CameraServerInfo r = maker();
        std::u16string message;
        EXPECT_EQ(cmd.SendReqMsg(r, url, message), ok) << narrow(message);
        if (!ok) {
            EXPECT_EQ(narrow(message), "HTTP-Status: 401");
        }
        // A second request of the channel is answered the same way.
        EXPECT_EQ(cmd.SendReqMsg(r, url, message), ok) << narrow(message);
    }
    // Empty credentials answered the challenge: each such request went twice.
    constexpr std::string_view kChallenged = "GET /-qvhttp-01-/basic/ok.asis HTTP/1.1 401";
    // The searched text leaves out the leading "%k" count, so it matches wherever on its
    // connection the refused request came.
    EXPECT_NE(peer_->access_log_holding(kChallenged).find(kChallenged), std::string::npos);
}

TEST_F(ApacheCommand, OneChannelKeepsOneConnection) {
    kxc_HttpCommand cmd;
    cmd.Connect(nullptr, u"127.0.0.1", peer_->port(), u"", u"", u"", 20000);
    KXC_CameraServerInfo r = maker();
    std::u16string message;
    // The digit in the query, n=0 to n=3, tells the four requests apart in the log.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cmd.SendReqMsg(r, u"/-qvhttp-01-/ok.asis?n=" + std::u16string(1, char16_t(u'0' + i)), message));
    // "%k": the number of earlier requests on the connection; the fourth is the
    // connection's fourth request.
    constexpr std::string_view kFourth = "3 GET /-qvhttp-01-/ok.asis?n=3 HTTP/1.1 200";
    const std::string log = peer_->access_log_holding(kFourth);
    // Had the channel reconnected before the fourth request, its line would start with 0 instead
    // of 3 and not be found.
    EXPECT_NE(log.find(kFourth), std::string::npos) << log;
}

TEST_F(ApacheCommand, KillEndsAReadOfAScriptThatNeverAnswers) {
    kxc_HttpCommand cmd;
    // The 120-second time-out lies far beyond the 30 seconds allowed below, so it cannot end the
    // read in place of the kill.
    cmd.Connect(nullptr, u"127.0.0.1", peer_->port(), u"", u"", u"", 120000);
    KXC_CameraServerInfo r = maker();
    ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/-qvhttp-01-/never.cgi"));
    const auto start = std::chrono::steady_clock::now();
    // The send blocks, so it runs on its own thread and leaves this one free to kill it.
    auto sender = std::async(std::launch::async, [&] {
        try {
            return cmd.vh_SendRequest();
        } catch (const kxc_InternetException&) {
            return false;  // killed before the send began
        }
    });
    // The send waits for the head the script never writes; the kill ends it
    // whether it has begun to wait or not.
    EXPECT_EQ(cmd.VH_kill(), 1);
    // get() also waits for the sender to finish, so the request is not closed while the send still
    // uses it.
    EXPECT_FALSE(sender.get());
    // The script alone would hold the reply for 60 seconds, so an end within 30 must come from the
    // kill.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    cmd.vh_CloseRequest();
}

}  // namespace
