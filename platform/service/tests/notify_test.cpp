// The notify datagram, received on a test socket (path and abstract forms).
#include "platform/service/notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "temp_dir.h"

namespace svc = platform::service;

// Checks the datagrams that the notify functions send, with a real Unix socket in the test process
// as receiver. listen_at binds the socket and sets NOTIFY_SOCKET, so it must run before the notify
// call; receive then returns one datagram. TearDown clears the variable so it cannot leak into the
// next test.
class NotifyTest : public TempDirTest {
  protected:
    void TearDown() override {
        ::unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0) ::close(fd_);
        TempDirTest::TearDown();
    }
    // Binds a datagram socket at `name` ('@' for abstract) and points NOTIFY_SOCKET at it.
    void listen_at(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        if (name[0] == '@') a.sun_path[0] = '\0';
        // The length counts just the name's bytes: in an abstract address trailing zero bytes
        // would be part of the name, and the sender's address would not match.
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0) << std::strerror(errno);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    std::string receive() {
        struct pollfd p {
            fd_, POLLIN, 0
        };
        // The bound turns a lost datagram into a failed comparison instead of a hung test.
        if (::poll(&p, 1, 20000) != 1) return "<nothing>";
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }
    int fd_ = -1;
};

TEST_F(NotifyTest, NothingWithoutNotifySocket) {
    ::unsetenv("NOTIFY_SOCKET");
    // Starts true so that the check below proves notify wrote false.
    bool sent = true;
    EXPECT_FALSE(svc::notify("READY=1", &sent));
    EXPECT_FALSE(sent);
}

TEST_F(NotifyTest, ReadyAndStoppingReachAPathSocket) {
    listen_at((dir_ / "notify").string());
    ASSERT_FALSE(svc::notify_ready());
    EXPECT_EQ(receive(), "READY=1");
    bool sent = false;
    ASSERT_FALSE(svc::notify("STATUS=recording 4 cameras\nSTOPPING=1", &sent));
    EXPECT_TRUE(sent);
    EXPECT_EQ(receive(), "STATUS=recording 4 cameras\nSTOPPING=1");
}

TEST_F(NotifyTest, AbstractSocket) {
    // The process id keeps parallel runs from claiming the same abstract name.
    listen_at("@nvr-notify-test-" + std::to_string(::getpid()));
    ASSERT_FALSE(svc::notify_stopping());
    EXPECT_EQ(receive(), "STOPPING=1");
}

TEST_F(NotifyTest, BadOrAbsentSocketIsAnError) {
    ::setenv("NOTIFY_SOCKET", "vsock:2:1234", 1);
    EXPECT_EQ(svc::notify_ready(), std::errc::address_family_not_supported);
    ::setenv("NOTIFY_SOCKET", (dir_ / "nobody-here").c_str(), 1);
    EXPECT_TRUE(svc::notify_ready());
    ::setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
    // The path of 201 characters does not fit sun_path, which holds 108 bytes on Linux.
    EXPECT_EQ(svc::notify_ready(), std::errc::filename_too_long);
}
