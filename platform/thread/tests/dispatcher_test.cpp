/*
 * Checks a dispatcher that queues messages posted from any thread and hands them to one attached
 * handler on the thread that pumps it. Each test attaches a handler that records or ignores what
 * it gets, posts messages or arms a timer, then drives delivery and compares the record. Handlers
 * fill plain vectors without a lock, which holds only because delivery stays on the test's own
 * thread.
 */
#include "platform/thread/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform::thread;
using namespace std::chrono_literals;

namespace {

struct Seen {
    uint32_t message;
    Param wparam;
    std::thread::id thread;
};

// Adds one to an outside counter on destruction, so that counter has to outlive every payload
// holding one.
struct Counted {
    explicit Counted(std::atomic<int>* f) : freed(f) {}
    ~Counted() { ++*freed; }
    std::atomic<int>* freed;
};

}  // namespace

TEST(HeadlessDispatcher, WorkerPostsAreHandledOnThePumpingThreadInOrder) {
    HeadlessDispatcher d;
    std::vector<Seen> seen;
    d.attach([&](const Message& m) { seen.push_back({m.message, m.wparam, std::this_thread::get_id()}); });
    std::thread worker([&] {
        for (Param i = 0; i < 50; ++i) ASSERT_EQ(d.post(WM_APP + 1010, i, 7), PostResult::kPosted);
    });
    // The ten seconds only bound a failure; the pump ends once the fiftieth message is recorded.
    EXPECT_TRUE(d.pump(10s, [&] { return seen.size() == 50; }));
    worker.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].wparam, i);
        EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
    }
}

TEST(HeadlessDispatcher, DispatchNowHandlesOneNumberAndKeepsTheRestInOrder) {
    HeadlessDispatcher d;
    std::vector<std::pair<uint32_t, Param>> seen;
    d.attach([&](const Message& m) { seen.emplace_back(m.message, m.wparam); });
    const uint32_t kBlock = WM_APP + 1101, kOther = WM_APP + 1030;
    for (Param i = 0; i < 3; ++i) {
        ASSERT_EQ(d.post(kOther, i), PostResult::kPosted);
        ASSERT_EQ(d.post(kBlock, i), PostResult::kPosted);
    }
    // The queue holds the two numbers alternately, so taking the three kBlock messages means
    // passing over a kOther before each one.
    d.dispatch_now(kBlock);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, Param>>{{kBlock, 0}, {kBlock, 1}, {kBlock, 2}}));
    seen.clear();
    d.dispatch_all();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, Param>>{{kOther, 0}, {kOther, 1}, {kOther, 2}}));
    EXPECT_EQ(d.pending(), 0u);
}

TEST(HeadlessDispatcher, AfterDetachPostsFailAndFreeTheirPayload) {
    std::atomic<int> freed{0};
    int handled = 0;
    {
        HeadlessDispatcher d;
        d.attach([&](const Message&) { ++handled; });
        ASSERT_EQ(d.post(WM_APP + 1), PostResult::kPosted);
        d.detach();
        // The refused payload is already freed when post returns, hence the count of 1 while the
        // dispatcher still exists.
        EXPECT_EQ(d.post(WM_APP + 2, 0, 0, make_payload(std::make_unique<Counted>(&freed))),
                  PostResult::kClosed);
        EXPECT_EQ(freed.load(), 1);
        EXPECT_FALSE(d.pump(0ms));
    }
    // Checked after the dispatcher's destruction, so the message queued before detach was
    // delivered neither by the pump nor during teardown.
    EXPECT_EQ(handled, 0);
}

TEST(HeadlessDispatcher, TimersArriveByIdUntilKilledAndWaitsEndOnTheirCondition) {
    platform::clock::FakeClock clock;
    HeadlessDispatcher d(kPostedMessageLimit, clock);
    std::vector<Param> ticks;
    d.attach([&](const Message& m) {
        if (m.message == WM_TIMER) ticks.push_back(m.wparam);
    });
    ASSERT_TRUE(d.set_timer(1000, 100ms));
    clock.advance(100ms);
    EXPECT_TRUE(d.wait_until([&] { return ticks.size() == 1; }, 0ms));
    EXPECT_EQ(ticks, std::vector<Param>{1000});
    EXPECT_TRUE(d.kill_timer(1000));
    // Five more periods of the 100ms timer, which would add a tick had it survived the kill.
    clock.advance(500ms);
    // Nothing more arrives: the wait ends at its time-out, on the fake clock.
    std::atomic<bool> waited{false};
    std::thread advancer([&] {
        while (!waited) {
            clock.advance(100ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(d.wait_until([&] { return ticks.size() > 1; }, 1s));
    // Must come before the join, since the advancer loops until it sees this flag.
    waited = true;
    advancer.join();
    EXPECT_EQ(ticks.size(), 1u);
}

TEST(HeadlessDispatcher, AFullQueueRefusesPosts) {
    HeadlessDispatcher d(2);
    d.attach([](const Message&) {});
    EXPECT_EQ(d.post(WM_APP), PostResult::kPosted);
    EXPECT_EQ(d.post(WM_APP), PostResult::kPosted);
    EXPECT_EQ(d.post(WM_APP), PostResult::kFull);
}
