// End-to-end: curl (the independent client) -> Apache with Digest logins ->
// FastCGI responders on libfcgi; routing, authentication, REMOTE_USER and
// flushed packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/curl_client.h"
#include "deploy/testing/fcgi_responder.h"
#include "deploy/testing/subprocess.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;

namespace {

constexpr auto kCurlWait = 70s;

// Lets the responder hold back the rest of a reply until the test has seen the
// first part. Waits are bounded so nothing hangs when a packet never arrives.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // True when opened, false when the wait ran out.
    bool wait(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

void write_text(FCGX_Request& r, const std::string& s) {
    FCGX_PutStr(s.data(), int(s.size()), r.out);
}

class ApacheSmoke : public ApacheFixture {
  protected:
    void SetUp() override {
        curl_ = find_in_path("curl");
        if (!require_program(curl_, "curl")) return;
        std::string error;
        re_ = FcgiResponder::start([this](FCGX_Request& r) { answer("re", r); }, error);
        ASSERT_TRUE(re_) << error;
        ae_ = FcgiResponder::start([this](FCGX_Request& r) { answer("ae", r); }, error);
        ASSERT_TRUE(ae_) << error;
        start_apache(
            {re_->port(), ae_->port(), {{"operator", "op pass", false}, {"admin", "adm:pass", true}}});
    }

    void TearDown() override {
        stream_gate_.open();  // never leave a responder thread waiting
        ApacheFixture::TearDown();
        ae_.reset();
        re_.reset();
    }

    // Each responder names itself, the user and the script it was asked for.
    // The query "stream" sends a first flushed part and holds the rest until
    // the test opens the gate.
    void answer(const char* engine, FCGX_Request& r) {
        ++requests_;
        const std::string who =
            std::string(engine) + " " + fcgi_param(r, "REMOTE_USER") + " " + fcgi_param(r, "SCRIPT_NAME");
        write_text(r, "Content-type: text/plain\r\n\r\n");
        if (fcgi_param(r, "QUERY_STRING") != "stream") {
            write_text(r, who);
            return;
        }
        write_text(r, "first part\n");
        FCGX_FFlush(r.out);
        released_by_test_ = stream_gate_.wait(60s);
        write_text(r, "rest\n");
    }

    std::vector<std::string> curl_args(const std::string& path, const std::string& credentials) {
        return curl_get_args(curl_, apache().url(path), credentials);
    }

    HttpReply curl(const std::string& path, const std::string& credentials) {
        return curl_get(curl_, apache().url(path), credentials);
    }

    // The responders' handlers use the members above them: declared last,
    // the responders are stopped and joined first.
    std::string curl_;
    std::atomic<int> requests_{0};
    Gate stream_gate_;
    std::atomic<bool> released_by_test_{false};
    std::unique_ptr<FcgiResponder> re_;
    std::unique_ptr<FcgiResponder> ae_;
};

TEST_F(ApacheSmoke, DigestLoginReachesResponderWithRemoteUser) {
    const HttpReply r = curl("/pelorin-nvr/RE_Get.fcgi", "operator:op pass");
    EXPECT_EQ(r.status, 200) << r.error << r.body << apache().error_log();
    // The script name reaches the engine as the client wrote it: the engines
    // match it without regard to case themselves.
    EXPECT_EQ(r.body, "re operator /pelorin-nvr/RE_Get.fcgi");
}

TEST_F(ApacheSmoke, BadCredentialsAre401AndNeverReachTheEngine) {
    struct Case {
        const char* what;
        const char* credentials;
    };
    const Case cases[] = {
        {"wrong password", "operator:wrong"},
        {"unknown user", "nobody-here:op pass"},
        {"password of another user", "admin:op pass"},
        {"no credentials", ""},
    };
    for (const Case& c : cases) {
        const HttpReply r = curl("/pelorin-nvr/re_get.fcgi", c.credentials);
        EXPECT_EQ(r.status, 401) << c.what << ": " << r.error << r.body;
    }
    EXPECT_EQ(requests_.load(), 0);
}

// The viewer's connection check comes before its login: a GET of exactly
// nvr_ping.fcgi (any case) reaches the engine without credentials, with no
// user; any other method or spelling needs a login.
TEST_F(ApacheSmoke, PingAloneNeedsNoLogin) {
    for (const char* path : {"/pelorin-nvr/nvr_ping.fcgi", "/PELORIN-NVR/NVR_PING.FCGI", "/pelorin-nvr/Nvr_Ping.fcgi?x=1"}) {
        const HttpReply r = curl(path, "");
        EXPECT_EQ(r.status, 200) << path << ": " << r.error;
        EXPECT_EQ(r.body, "re  " + std::string(path).substr(0, std::string(path).find('?'))) << path;
    }
    const int reached = requests_.load();
    std::vector<std::string> post = curl_args("/pelorin-nvr/nvr_ping.fcgi", "");
    post.insert(post.begin() + 1, {"--data", "x"});
    const ProcessResult r = run_process(post, {}, {}, kCurlWait);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), "401") << r.out;
    for (const char* path : {"/pelorin-nvr/nvr_ping.fcgi/x", "/pelorin-nvr/nvr_ping.fcgix", "/pelorin-nvr/xnvr_ping.fcgi"})
        EXPECT_EQ(curl(path, "").status, 401) << path;
    EXPECT_EQ(requests_.load(), reached);
}

TEST_F(ApacheSmoke, ScriptsRouteToTheirEngineWhateverTheCase) {
    struct Case {
        const char* path;
        int status;
        const char* engine;  // which responder answers, when one does
    };
    const Case cases[] = {
        {"/pelorin-nvr/re_get.fcgi", 200, "re"},      {"/pelorin-nvr/RE_GET.FCGI", 200, "re"},
        {"/PELORIN-NVR/re_trigger.fcgi", 200, "re"},  {"/pelorin-nvr/nvr_userget.fcgi", 200, "re"},
        {"/pelorin-nvr/Nvr_UserSet.fcgi", 200, "re"}, {"/pelorin-nvr/re_get.fcgi?x=1", 200, "re"},
        {"/pelorin-nvr/control.fcgi", 200, "ae"},     {"/Pelorin-Nvr/CONTROL.fcgi", 200, "ae"},
        {"/pelorin-nvr/control.fcgi?command=audioinfo", 200, "ae"},
        {"/pelorin-nvr/Control.FCGI?x=1&COMMAND=AudioInfo", 200, "ae"},
        {"/pelorin-nvr/unknown.fcgi", 404, nullptr},  {"/pelorin-nvr/re_get.fcgi/more", 404, nullptr},
        {"/pelorin-nvr/re_get.fcgix", 404, nullptr},  {"/re_get.fcgi", 404, nullptr},
    };
    for (const Case& c : cases) {
        const HttpReply r = curl(c.path, "operator:op pass");
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.error;
        if (c.engine) {
            const std::string script = std::string(c.path).substr(0, std::string(c.path).find('?'));
            EXPECT_EQ(r.body, std::string(c.engine) + " operator " + script);
        }
    }
}

TEST_F(ApacheSmoke, AdminScriptsAreForTheAdminGroupOnly) {
    // However the path is spelled, an ordinary user does not get through: a
    // login that is right but not an administrator's is forbidden (403, no
    // new challenge); a wrong one is asked again (401).
    for (const char* path : {"/pelorin-nvr/nvr_adminset.fcgi", "/PELORIN-NVR/NVR_ADMINSET.FCGI",
                             "/pelorin-nvr/NVR_AdminSet.fcgi?file=playout", "/pelorin-nvr/RE_SET.FCGI",
                             "/pelorin-nvr/re_set.fcgi?action=add"}) {
        EXPECT_EQ(curl(path, "operator:op pass").status, 403) << path;
        EXPECT_EQ(curl(path, "operator:wrong").status, 401) << path;
        const HttpReply admin = curl(path, "admin:adm:pass");
        EXPECT_EQ(admin.status, 200) << path << ": " << admin.error;
        EXPECT_EQ(admin.body.substr(0, 9), "re admin ") << path;
    }
    EXPECT_EQ(requests_.load(), 5);
    // The viewer's administrator check (a POST without a body) as the
    // operator: 403, the login itself taken.
    const ProcessResult check =
        run_process({curl_, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "operator:op pass", "-X",
                     "POST", "--data-binary", "", apache().url("/pelorin-nvr/re_set.fcgi")});
    EXPECT_EQ(check.out, "403") << check.err;
    EXPECT_EQ(requests_.load(), 5);

    // Spellings that the server resolves to the same script are held to the
    // same rule.
    for (const char* path : {"/pelorin-nvr/nvr%5fadminset.fcgi", "/pelorin-nvr//nvr_adminset.fcgi",
                             "//pelorin-nvr/nvr_adminset.fcgi", "/pelorin-nvr/./nvr_adminset.fcgi",
                             "/pelorin-nvr/x/../nvr_adminset.fcgi", "/pelorin-nvr/nvr_adminset%2efcgi",
                             "/pelorin-nvr/re%5fset.fcgi", "/pelorin-nvr//re_set.fcgi"}) {
        EXPECT_EQ(curl(path, "operator:op pass").status, 403) << path;
    }
    EXPECT_EQ(requests_.load(), 5);
}

TEST_F(ApacheSmoke, FlushedPacketReachesTheClientBeforeTheRestIsWritten) {
    std::vector<std::string> args = curl_args("/pelorin-nvr/control.fcgi?stream", "operator:op pass");
    args.insert(args.begin() + 1, "--no-buffer");
    Subprocess client(args);
    ASSERT_TRUE(client.started());
    // The responder writes the rest only after the gate opens (or after its
    // own bound runs out, which this test then reports).
    const bool first_seen = client.read_until("first part\n", 60s);
    stream_gate_.open();
    const ProcessResult r = client.finish(kCurlWait);
    EXPECT_TRUE(first_seen) << "the flushed part did not arrive; got: " << r.out;
    EXPECT_TRUE(released_by_test_.load()) << "the responder had to give up waiting for the client";
    EXPECT_EQ(r.out, "first part\nrest\n\n200");
}

}  // namespace
