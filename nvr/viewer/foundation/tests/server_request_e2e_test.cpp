// The storage-server request helper and the HTTP layer against a real
// storage server (Apache with Digest logins in front of both engines): logins
// right and wrong as Apache counts them, its qop=auth challenge, and a data
// connection kept alive by the access engine's keep-alive packets, failing
// by its idle time-out when the engine stops and ending at an abort.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "platform/endian/endian.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::http::Request;
using platform::http::Session;

constexpr char16_t kOperator[] = u"operator";
constexpr char16_t kOperatorPassword[] = u"op-pw";
// A login whose name and password are not ASCII (UTF-8 in the users file).
constexpr char kForeignUser[] = "j\xc3\xbcrgen";
constexpr char kForeignPassword[] = "p\xc3\xa4ssw\xc3\xb6rd-\xe6\x97\xa5\xe6\x9c\xac";

struct Packet {
    uint32_t length = 0;
    int type = -1;
};

// Reads one data-connection packet (13-byte head, then the body).
bool read_packet(Request& r, Packet& p) {
    uint8_t head[13];
    if (!r.read_exactly(head, sizeof head)) return false;
    p.length = platform::endian::load_be32(head + 8);
    p.type = head[12];
    if (p.length > (64u << 20)) return false;
    std::string body(p.length, '\0');
    return p.length == 0 || r.read_exactly(body.data(), body.size());
}

class StorageServerRequests : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nvr::e2e::StorageServerOptions options;
        options.extra_users.push_back({kForeignUser, kForeignPassword, false});
        (void)server_.start(options);
    }
    static void TearDownTestSuite() { server_.stop(); }
    void SetUp() override {
        server_.require();
        if (HasFatalFailure() || IsSkipped()) return;
        connection_ = connect();
    }

    std::shared_ptr<platform::http::Connection> connect() {
        return session_.connect("127.0.0.1", server_->apache().port());
    }
    // One request through the helper; the request stays open for reading.
    std::unique_ptr<Request> send(const std::string& verb, const std::string& object,
                                  std::u16string_view user, std::u16string_view password, int32_t& status) {
        auto req = connection_->open_request(verb, object);
        EXPECT_TRUE(SendStorageServerRequest(*req, nullptr, 0, user, password, status))
            << object << ": " << req->error().describe();
        return req;
    }
    // Lines of Apache's access log that hold `text`.
    static size_t access_lines(const std::string& text) {
        const std::string log =
            nvr::e2e::read_file(server_->root() / "run" / "apache" / "logs" / "access.log");
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // A data connection of a fresh setup, its head read.
    std::unique_ptr<Request> open_data(int32_t& status) {
        auto setup =
            send("GET", "/pelorin-nvr/control.fcgi?command=setup", kOperator, kOperatorPassword, status);
        std::string body, line;
        while (setup->read_line(line)) body += line + "\n";
        const size_t at = body.find("Connection-id: ");
        EXPECT_NE(at, std::string::npos) << body;
        const int id = at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 15);
        return send("GET",
                    "/pelorin-nvr/control.fcgi?command=data&connection_id=" + std::to_string(id + 1) +
                        "&command_id=" + std::to_string(id),
                    kOperator, kOperatorPassword, status);
    }

    static inline nvr::e2e::SuiteStorageServer server_;
    Session session_;
    std::shared_ptr<platform::http::Connection> connection_;
};

TEST_F(StorageServerRequests, LoginsAcceptedWithTheServerVersion) {
    struct Case {
        const char* object;
        std::u16string user;
        std::u16string password;
    };
    const Case cases[] = {
        {"/pelorin-nvr/re_get.fcgi?action=redetails", kOperator, kOperatorPassword},
        {"/pelorin-nvr/control.fcgi?command=keepalive", kOperator, kOperatorPassword},
        {"/pelorin-nvr/re_get.fcgi?action=redetails", u"j\u00fcrgen", u"p\u00e4ssw\u00f6rd-\u65e5\u672c"},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        auto req = send("GET", c.object, c.user, c.password, status);
        EXPECT_EQ(status, 200) << c.object << "\n" << server_->diagnostics();
    }
    // Apache offers qop=auth, and took the answers' qop, nc and cnonce without complaint.
    auto bare = connection_->open_request("GET", "/pelorin-nvr/control.fcgi?command=keepalive");
    ASSERT_TRUE(bare->send());
    EXPECT_EQ(bare->status(), 401);
    EXPECT_NE(bare->header("WWW-Authenticate").value_or("").find("qop=\"auth\""), std::string::npos);
    const std::string errors = server_->apache().error_log();
    EXPECT_EQ(errors.find("auth_digest"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Digest:"), std::string::npos) << errors;
}

TEST_F(StorageServerRequests, AWrongPasswordIsRefusedAfterOneRetry) {
    const std::string probe = "/pelorin-nvr/re_get.fcgi?action=redetails&probe=wrong-password";
    int32_t status = 0;
    auto req = send("GET", probe, kOperator, u"not-the-password", status);
    EXPECT_EQ(status, 401);
    // Read away the answer so that the next request goes out on the same
    // socket: Apache logs that socket's requests in order.
    std::string line;
    while (req->read_line(line)) {
    }
    req->close();
    const std::string marker = "/pelorin-nvr/control.fcgi?command=keepalive&probe=marker";
    auto after = send("GET", marker, kOperator, kOperatorPassword, status);
    EXPECT_EQ(status, 200);
    const auto deadline = Clock::now() + 20s;
    while (access_lines(marker) < 2 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(access_lines(marker), 2u);  // its 401 and its 200
    EXPECT_EQ(access_lines(probe + " "), 2u);
}

TEST_F(StorageServerRequests, DataConnectionLivesOnKeepAlivesAndTimesOutWhenTheEngineStops) {
    session_.set_timeouts({10000ms, 10000ms, 8000ms});
    connection_ = connect();
    int32_t status = 0;
    auto data = open_data(status);
    ASSERT_EQ(status, 200);
    Packet p;
    ASSERT_TRUE(read_packet(*data, p)) << data->error().describe();
    EXPECT_EQ(p.type, 0);  // the start packet

    const auto start = Clock::now();
    int keepalives = 0;
    while (Clock::now() - start < 25s) {
        ASSERT_TRUE(read_packet(*data, p)) << data->error().describe() << "\n" << server_->diagnostics();
        if (p.type == 4) ++keepalives;
    }
    EXPECT_GE(keepalives, 3);

    server_->signal_access_engine(SIGSTOP);
    struct Resume {
        ~Resume() { server_->signal_access_engine(SIGCONT); }
    } resume;
    const auto stopped = Clock::now();
    while (read_packet(*data, p)) {
    }
    EXPECT_EQ(data->error().code, platform::http::kHttpErrorTimeout) << data->error().describe();
    EXPECT_LT(Clock::now() - stopped, 10s);
}

TEST_F(StorageServerRequests, AbortEndsADataConnectionAtOnce) {
    int32_t status = 0;
    auto data = open_data(status);
    ASSERT_EQ(status, 200);
    std::atomic<bool> started{false};
    std::atomic<int64_t> ended_ns{0};
    std::thread reader([&] {
        Packet p;
        while (read_packet(*data, p)) started = true;
        ended_ns = Clock::now().time_since_epoch().count();
    });
    const auto deadline = Clock::now() + 20s;
    while (!started && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const auto aborted = Clock::now();
    data->abort();
    reader.join();
    EXPECT_TRUE(started.load());
    EXPECT_LT(Clock::time_point(Clock::duration(ended_ns.load())) - aborted, 1s);
    EXPECT_EQ(data->error().code, platform::http::kHttpErrorOperationCancelled) << data->error().describe();
}

}  // namespace
