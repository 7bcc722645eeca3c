// SIGTERM and SIGINT sent to this process become the stop request.
#include "platform/service/stop_request.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace svc = platform::service;
using namespace std::chrono_literals;

// Sends real signals to the test process and checks that they surface through StopRequest's waits,
// descriptor and signal number. The handlers and the claim behind them are process-wide, so an
// instance must be destroyed before the next install can succeed, which the inner scopes arrange.
TEST(StopRequest, SigtermWakesAWaitingThread) {
    std::unique_ptr<svc::StopRequest> stop;
    ASSERT_FALSE(svc::StopRequest::install(stop));
    EXPECT_FALSE(stop->requested());
    EXPECT_FALSE(stop->wait_for_stop(10ms));

    bool woke = false;
    std::thread waiter([&] { woke = stop->wait_for_stop(20s); });
    // The signal may land before the waiter reaches poll; the eventfd stays readable, so the wait
    // returns either way.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(stop->signal_number(), SIGTERM);
    // Final: still requested, and the descriptor stays readable for a poll loop.
    EXPECT_TRUE(stop->requested());
    struct pollfd p {
        stop->fd(), POLLIN, 0
    };
    EXPECT_EQ(::poll(&p, 1, 0), 1);
}

TEST(StopRequest, SigintAndOwnRequest) {
    {
        std::unique_ptr<svc::StopRequest> stop;
        ASSERT_FALSE(svc::StopRequest::install(stop));
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(stop->wait_for_stop(20s));
        EXPECT_EQ(stop->signal_number(), SIGINT);
    }
    std::unique_ptr<svc::StopRequest> stop;
    ASSERT_FALSE(svc::StopRequest::install(stop));
    EXPECT_FALSE(stop->requested());  // a new instance starts clear
    stop->request_stop();
    // The request was made beforehand, so even the longest possible timeout returns at once.
    EXPECT_TRUE(stop->wait_for_stop(std::chrono::milliseconds::max()));
    // No signal was involved, so the number stays 0.
    EXPECT_EQ(stop->signal_number(), 0);
}

TEST(StopRequest, OneInstanceAndHandlersRestored) {
    struct sigaction before {};
    // With a null new action, sigaction only reads the current handler.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        std::unique_ptr<svc::StopRequest> stop, second;
        ASSERT_FALSE(svc::StopRequest::install(stop));
        EXPECT_EQ(svc::StopRequest::install(second), std::errc::device_or_resource_busy);
        EXPECT_EQ(second, nullptr);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
