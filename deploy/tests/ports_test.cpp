// Loopback ports for the servers tests start: distinct within a process and
// between processes running at once, bindable, and never from the kernel's
// ephemeral range (which outgoing connections and bind(0) draw from).
#include "platform/testing/ports.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace {

TEST(LoopbackPorts, DistinctBindableAndBelowTheEphemeralRange) {
    std::set<uint16_t> seen;
    for (int i = 0; i < 40; ++i) {
        const uint16_t port = platform::testing::free_loopback_port();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(seen.insert(port).second) << port << " given twice";
        EXPECT_LT(port, platform::testing::ephemeral_range_start());
        EXPECT_TRUE(platform::testing::loopback_port_bindable(port)) << port;
    }
}

TEST(LoopbackPorts, AnotherProcessNeverGetsAPortThisOneHolds) {
    std::set<uint16_t> held;
    for (int i = 0; i < 40; ++i) held.insert(platform::testing::free_loopback_port());
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own claims: new lock files opened here, not the parent's.
        ::close(pipe_fds[0]);
        for (int i = 0; i < 200; ++i) {
            const uint16_t port = platform::testing::free_loopback_port();
            if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::vector<uint16_t> theirs;
    uint16_t port = 0;
    while (::read(pipe_fds[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(theirs.size(), 200u);
    for (uint16_t p : theirs) {
        EXPECT_NE(p, 0);
        EXPECT_EQ(held.count(p), 0u) << p << " held here and given to the other process";
    }
}

}  // namespace
