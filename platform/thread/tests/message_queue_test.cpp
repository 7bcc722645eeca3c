#include "platform/thread/message_queue.h"
#include "platform/thread/tests/tracked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace platform::thread;
using platform::clock::FakeClock;
using namespace std::chrono_literals;

namespace {

using thread_testing::Tracked;

Payload tracked(std::atomic<int>& freed) {
    return make_payload(std::make_unique<Tracked>(&freed));
}

}  // namespace

TEST(MessageQueue, DeliversInPostingOrderWithParamsAndPayload) {
    MessageQueue q;
    std::atomic<int> freed{0};
    ASSERT_EQ(q.post(WM_USER + 1, 10, 20), PostResult::kPosted);
    ASSERT_EQ(q.post(WM_USER + 2, 11, 21, tracked(freed)), PostResult::kPosted);
    ASSERT_EQ(q.post(WM_APP, 12, 22), PostResult::kPosted);
    EXPECT_EQ(q.pending(), 3u);

    Message m;
    ASSERT_TRUE(q.get(m));
    EXPECT_EQ(m.message, WM_USER + 1);
    EXPECT_EQ(m.wparam, 10u);
    EXPECT_EQ(m.lparam, 20u);
    ASSERT_TRUE(q.get(m));
    EXPECT_EQ(m.message, WM_USER + 2);
    ASSERT_NE(m.payload_as<Tracked>(), nullptr);
    EXPECT_EQ(freed, 0);
    ASSERT_TRUE(q.get(m));  // the receiver's next message frees the payload it held
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(m.message, WM_APP);
    EXPECT_EQ(m.wparam, 12u);
    EXPECT_FALSE(q.peek());
}

TEST(MessageQueue, ARunGoesInInOrderUpToTheLimitAndATakeTellsWhatIsLeft) {
    std::atomic<int> freed{0};
    MessageQueue q(3);
    int notified = 0;
    q.set_post_notifier([&] { ++notified; });
    ASSERT_EQ(q.post(WM_USER, 100), PostResult::kPosted);
    std::vector<Message> run;
    for (Param i = 0; i < 4; ++i) run.push_back(Message{WM_USER + 1, i, 0, tracked(freed)});
    EXPECT_EQ(q.post_run(run), 2u);  // the limit reached after two
    EXPECT_EQ(notified, 3);           // once a message, as single posts
    EXPECT_FALSE(run[0].payload || run[1].payload);
    EXPECT_TRUE(run[2].payload && run[3].payload);  // refused: still the poster's
    EXPECT_EQ(freed, 0);

    const Param want[] = {100, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        size_t left = 99;
        std::optional<Message> m = q.peek(left);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->wparam, want[i]);
        EXPECT_EQ(left, 2 - i);
    }
    size_t left = 99;
    EXPECT_FALSE(q.peek(left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(freed, 2);  // the two taken
    run.clear();
    EXPECT_EQ(freed, 4);
}

TEST(MessageQueue, RefusesPastTheLimitAndFreesTheRefusedPayload) {
    std::atomic<int> freed{0};
    MessageQueue q(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kPosted);
    EXPECT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kFull);
    EXPECT_EQ(freed, 1);  // the refused one, at once
    EXPECT_EQ(q.pending(), 3u);

    // A stop request still gets through a full queue, behind the work.
    ASSERT_EQ(q.post_quit(7), PostResult::kPosted);
    Message m;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.get(m));
    EXPECT_FALSE(q.get(m));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wparam, 7u);
    EXPECT_EQ(freed, 4);  // and the three delivered ones, each freed as m moved on
}

TEST(MessageQueue, BoundedPostKeepsHeadroom) {
    // A refusal bound below the limit: refused once more than `bound` wait.
    struct Case {
        size_t waiting;
        size_t bound;
        PostResult expected;
    } cases[] = {
        {4, 4, PostResult::kPosted},
        {5, 4, PostResult::kFull},
        {0, 0, PostResult::kPosted},
        {9, 100, PostResult::kFull},  // the queue's own limit still holds
    };
    for (const Case& c : cases) {
        std::atomic<int> freed{0};
        MessageQueue q(9);
        for (size_t i = 0; i < c.waiting; ++i) ASSERT_EQ(q.post(WM_USER), PostResult::kPosted);
        EXPECT_EQ(q.post_bounded(Message{WM_USER, 0, 0, tracked(freed)}, c.bound), c.expected)
            << c.waiting << " waiting, bound " << c.bound;
        EXPECT_EQ(freed, c.expected == PostResult::kPosted ? 0 : 1);
    }
    EXPECT_EQ(kPostedMessageLimit, 10000u);
    EXPECT_EQ(MessageQueue().limit(), kPostedMessageLimit);
}

TEST(MessageQueue, UndeliveredPayloadsAreFreedOnCloseAndDestruction) {
    std::atomic<int> freed{0};
    {
        MessageQueue q;
        ASSERT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kPosted);
        ASSERT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kPosted);
    }
    EXPECT_EQ(freed, 2);

    MessageQueue q;
    ASSERT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kPosted);
    ASSERT_TRUE(q.set_timer(1, 10ms));
    q.close();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(q.post(WM_USER, 0, 0, tracked(freed)), PostResult::kClosed);
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(q.post_quit(), PostResult::kClosed);
    EXPECT_FALSE(q.set_timer(2, 10ms));
    // A reader of a closed queue is told to quit rather than left waiting.
    Message m;
    EXPECT_FALSE(q.get(m));
    EXPECT_EQ(m.message, WM_QUIT);
}

TEST(MessageQueue, StoppedPostingKeepsWhatWaitsForTheReader) {
    std::atomic<int> freed{0};
    MessageQueue q;
    ASSERT_EQ(q.post(WM_USER + 1, 5, 0, tracked(freed)), PostResult::kPosted);
    q.stop_posting();
    EXPECT_EQ(q.post(WM_USER + 2, 0, 0, tracked(freed)), PostResult::kClosed);
    EXPECT_EQ(freed, 1);  // the refused one
    EXPECT_EQ(q.post_quit(), PostResult::kClosed);
    EXPECT_FALSE(q.closed());
    auto m = q.peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, WM_USER + 1);
    EXPECT_EQ(m->wparam, 5u);
    EXPECT_EQ(freed, 1);  // delivered, not dropped
    // Drained: nothing to take, and no quit made up for the reader.
    EXPECT_FALSE(q.peek());
    EXPECT_FALSE(q.get_for(0ms));
}

TEST(MessageQueue, PayloadOfAFreeFunctionOwner) {
    static std::atomic<int> freed{0};
    freed = 0;
    auto free_fn = [](void* p) {
        ++freed;
        ::operator delete(p);
    };
    MessageQueue q(0);  // refuses everything but WM_QUIT
    EXPECT_EQ(q.post(WM_USER, 0, 0, adopt_payload(::operator new(16), free_fn)), PostResult::kFull);
    EXPECT_EQ(freed, 1);
}

TEST(MessageQueue, TimedGetReturnsEmptyWhenNothingArrives) {
    MessageQueue q;
    EXPECT_FALSE(q.get_for(1ms));
    EXPECT_FALSE(q.get_for(-5ms));
    ASSERT_EQ(q.post(WM_USER), PostResult::kPosted);
    auto m = q.get_for(0ms);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, WM_USER);
}

TEST(MessageQueue, TimedGetRunsOnTheQueuesClock) {
    FakeClock clock;
    MessageQueue q(kPostedMessageLimit, clock);
    auto waiter = std::async(std::launch::async, [&] { return q.get_for(1h); });
    // However long the real wait, it only ends when the fake hour has passed.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    while (waiter.wait_for(1ms) != std::future_status::ready) clock.advance(10min);
    EXPECT_FALSE(waiter.get());
}

TEST(MessageQueue, TimersOnAFakeClock) {
    FakeClock clock;
    MessageQueue q(kPostedMessageLimit, clock);
    ASSERT_TRUE(q.set_timer(7, 100ms));
    ASSERT_TRUE(q.set_timer(8, 0ms));  // raised to the minimum interval

    clock.advance(9ms);
    EXPECT_FALSE(q.peek());
    clock.advance(1ms);
    auto m = q.peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, WM_TIMER);
    EXPECT_EQ(m->wparam, 8u);
    ASSERT_TRUE(q.kill_timer(8));
    EXPECT_FALSE(q.kill_timer(8));

    clock.advance(89ms);
    EXPECT_FALSE(q.peek());
    clock.advance(1ms);
    m = q.peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wparam, 7u);
    EXPECT_FALSE(q.peek());

    // A stalled reader gets one WM_TIMER for many missed periods, and a due
    // timer goes ahead of posted work.
    ASSERT_EQ(q.post(WM_USER), PostResult::kPosted);
    clock.advance(1000ms);
    m = q.peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, WM_TIMER);
    m = q.peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, WM_USER);
    EXPECT_FALSE(q.peek());

    // Setting a running timer again restarts it with the new interval.
    ASSERT_TRUE(q.set_timer(7, 500ms));
    clock.advance(499ms);
    EXPECT_FALSE(q.peek());
    clock.advance(1ms);
    ASSERT_TRUE(q.peek());

    ASSERT_TRUE(q.kill_timer(7));
    clock.advance(10000ms);
    EXPECT_FALSE(q.peek());
}

TEST(MessageQueue, BlockedReaderWakesForATimerWhenTheClockMoves) {
    FakeClock clock;
    MessageQueue q(kPostedMessageLimit, clock);
    ASSERT_TRUE(q.set_timer(3, 1h));
    auto reader = std::async(std::launch::async, [&] {
        Message m;
        (void)q.get(m);
        return m.wparam;
    });
    while (reader.wait_for(1ms) != std::future_status::ready) clock.advance(5min);
    EXPECT_EQ(reader.get(), 3u);
}
