// Mail exchanges are bounded: a server that accepts connections but never
// answers costs each attempt one time-out, and the engine's stop ends an
// exchange at once. A name the resolver cannot find is logged with the
// resolver's own message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/mail/re_mail.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/testing/temp_dir.h"

namespace {

// Clears the whole array first and copies at most N - 1 units, so the result ends in a zero and a
// longer text is cut: an array of 4 given u"abcdef" holds "abc".
template <size_t N>
void set16(char16_t (&dst)[N], std::u16string_view s) {
    std::memset(dst, 0, sizeof dst);
    std::copy_n(s.begin(), std::min(s.size(), N - 1), dst);
}

// A loopback server that accepts and holds connections, answering nothing.
class SilentServer {
  public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. On a failure port_ stays 0 and no thread starts.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms limit lets the loop see stop_ soon; a bare accept would block and hang
                // the join.
                if (::poll(&p, 1, 50) > 0) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        held_.push_back(c);
                        ++accepted_;
                    }
                }
            }
        });
    }
    // Joins before closing, because the thread uses fd_ and held_ until it ends.
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
};

class MailSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(server_.port(), 0);
        re_MailStart();
        std::lock_guard lock(re_SettingsLock());
        // The settings are process-wide, so they are reset to defaults before this test's own
        // values go in, with the lock held.
        NvrEmail& e = re_Settings().email;
        e = NvrEmail{};
        e.flags = 1;
        std::strcpy(e.smtp_host, "127.0.0.1");
        e.smtp_port = server_.port();
        set16(e.from_address, u"cam@example.org");
        set16(e.to_address, u"ops@example.org");
    }
    // Timings and the stopped state outlive a test, so both are put back for the next one.
    void TearDown() override {
        re_MailSetTimings({});
        re_MailStart();
    }
    SilentServer server_;
};

TEST_F(MailSocketTest, SilentServerCostsEachOfTheThreeAttemptsOneTimeOut) {
    // The first value is the time-out. Each attempt opens its own connection, so the accepted
    // count equals the attempts.
    re_MailSetTimings({std::chrono::milliseconds(200), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    ASSERT_EQ(re_MailQueue(u"s", u"b"), 0);
    re_MailDeliverQueued();  // returns: every wait is bounded
    EXPECT_EQ(server_.accepted(), 3);
}

TEST_F(MailSocketTest, StopEndsAnExchangeWaitingForTheServer) {
    // Time-outs far longer than the test waits: only the stop can end it.
    re_MailSetTimings({std::chrono::minutes(10), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    ASSERT_EQ(re_MailQueue(u"s", u"b"), 0);
    std::thread t([] { re_MailDeliverQueued(); });
    // Waits up to 20 s (2000 times 10 ms) for the connection, so that the stop meets an exchange
    // already under way.
    for (int i = 0; i < 2000 && server_.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server_.accepted(), 1);
    re_MailStop();
    t.join();
    // Still 1 after the join: the stop also prevents a further attempt.
    EXPECT_EQ(server_.accepted(), 1);
}

TEST_F(MailSocketTest, UnknownServerNameIsLoggedWithTheResolversMessage) {
    platform::testing::TempDir logs("nvr-mail-log");
    ASSERT_TRUE(logs.ok());
    ASSERT_EQ(log_init(logs.path().string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000,
                       LOG_FLAG_APPEND, log_options_recording_engine()),
              0);
    {
        std::lock_guard lock(re_SettingsLock());
        std::strcpy(re_Settings().email.smtp_host, "no-such-host.invalid");
    }
    sockaddr_in addr{};
    // Resolving here first yields the code this system's resolver gives, which the log must
    // repeat.
    const int code = re_Resolve("no-such-host.invalid", 25, &addr);
    ASSERT_NE(code, 0);
    re_MailSetTimings({std::chrono::milliseconds(2000), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    ASSERT_EQ(re_MailQueue(u"s", u"b"), 0);
    re_MailDeliverQueued();
    // The log is shut before its file is read, so that the text is complete.
    log_shutdown();
    std::ifstream f(logs.path() / "capturedaemon_log_0.txt");
    std::stringstream text;
    text << f.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("Error resolving name for SMTP server no-such-host.invalid:"), std::string::npos) << log;
    // With glibc, code -2 gives "Error -2: Name or service not known". Passing a resolver code to
    // strerror would give "Unknown error -2", which the next check rules out.
    EXPECT_NE(log.find("Error " + std::to_string(code) + ": " + ::gai_strerror(code) + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unknown error"), std::string::npos) << log;
    EXPECT_EQ(server_.accepted(), 0);
}

}  // namespace
