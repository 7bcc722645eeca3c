// Message queue: results, ownership of posted data, the event and cross-thread delivery.
#include "nvr/lib/support/mqueue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool fd_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(MQueue, PostAndTakeInOrderWithTheEvent) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    MqMessage m;
    EXPECT_EQ(q->take(m), MQ_EMPTY);
    EXPECT_FALSE(q->wait_for(0ms));
    EXPECT_FALSE(fd_readable(q->event_fd()));

    ASSERT_EQ(q->post(nullptr, 7, reinterpret_cast<void*>(uintptr_t(42)), 0), MQ_OK);
    const char text[] = "payload";
    ASSERT_EQ(q->post_copy(q.get(), 8, text, sizeof text), MQ_OK);
    EXPECT_EQ(q->count(), 2u);
    EXPECT_TRUE(q->wait_for(0ms));
    EXPECT_TRUE(fd_readable(q->event_fd()));

    ASSERT_EQ(q->take(m), MQ_OK);
    EXPECT_EQ(m.code, 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data), 42u);
    EXPECT_TRUE(q->wait_for(0ms));  // still one queued: the event stays set

    ASSERT_EQ(q->take(m), MQ_OK);
    MallocPtr owned(m.data);
    EXPECT_EQ(m.sender, q.get());
    EXPECT_EQ(m.size, sizeof text);
    EXPECT_STREQ(static_cast<const char*>(owned.get()), "payload");
    EXPECT_FALSE(q->wait_for(0ms));  // emptied: reset
    EXPECT_FALSE(fd_readable(q->event_fd()));
    EXPECT_TRUE(q->is_empty());
    EXPECT_EQ(q->take(m), MQ_EMPTY);
    EXPECT_FALSE(q->wait_for(0ms));
}

// A run of unsized posts: all queued in order with one event, and a closed
// queue takes none of them (they stay with the poster, nothing is freed).
TEST(MQueue, PostEachQueuesARunInOrderAndLeavesRefusedOnesWithThePoster) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    int records[3] = {1, 2, 3};
    void* const run[] = {&records[0], &records[1], &records[2]};
    EXPECT_EQ(q->post_each(q.get(), 17, run), 3u);
    EXPECT_TRUE(q->wait_for(0ms));
    EXPECT_TRUE(fd_readable(q->event_fd()));
    for (int i = 0; i < 3; ++i) {
        MqMessage m;
        ASSERT_EQ(q->take(m), MQ_OK);
        EXPECT_EQ(m.code, 17u);
        EXPECT_EQ(m.size, 0u);
        EXPECT_EQ(m.sender, q.get());
        EXPECT_EQ(m.data, run[i]);
    }
    EXPECT_FALSE(q->wait_for(0ms));
    q->close();
    EXPECT_EQ(q->post_each(nullptr, 17, run), 0u);
    EXPECT_FALSE(q->wait_for(0ms));
    EXPECT_EQ(records[0] + records[1] + records[2], 6);
}

TEST(MQueue, ClosedQueueRefusesAndFreesSizedData) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->post(nullptr, 1, nullptr, 0), MQ_OK);
    q->close();
    // A 16-byte record posted to a closed queue is freed (the leak checker would report it otherwise).
    EXPECT_EQ(q->post(nullptr, 2, std::malloc(16), 16), MQ_CLOSED);
    const int record[4] = {1, 2, 3, 4};
    EXPECT_EQ(q->post_copy(nullptr, 3, record, sizeof record), MQ_CLOSED);
    MqMessage m;
    ASSERT_EQ(q->take(m), MQ_OK);  // what came before the close is still delivered
    EXPECT_EQ(m.code, 1u);
    EXPECT_EQ(q->take(m), MQ_EMPTY);
}

TEST(MQueue, DestroyRefusesWhileMessagesRemain) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->post(nullptr, 1, std::malloc(8), 8), MQ_OK);
    EXPECT_EQ(UT_mqueue_destroy(q), MQ_ERROR);
    ASSERT_NE(q, nullptr);
    MqMessage m;
    ASSERT_EQ(q->take(m), MQ_OK);
    std::free(m.data);
    EXPECT_EQ(UT_mqueue_destroy(q), MQ_OK);
    EXPECT_EQ(q, nullptr);
}

TEST(MQueue, NullQueuePostIsANoOpThatFreesSizedData) {
    EXPECT_EQ(UT_mqueue_post(nullptr, nullptr, 1, std::malloc(32), 32), MQ_OK);
    EXPECT_EQ(UT_mqueue_post(nullptr, nullptr, 1, reinterpret_cast<void*>(uintptr_t(5)), 0), MQ_OK);
}

TEST(MQueue, DestructorFreesQueuedData) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->post(nullptr, 1, std::malloc(64), 64), MQ_OK);
    q.reset();  // the leak checker fails the run if the 64 bytes stay allocated
}

TEST(MQueue, ReceiverWaitingOnTheEventGetsEveryMessage) {
    auto q = MQueue::create();
    ASSERT_NE(q, nullptr);
    constexpr int kSenders = 4, kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&q, s] {
            for (int i = 0; i < kEach; ++i) {
                const int value = s * kEach + i;
                ASSERT_EQ(q->post_copy(nullptr, uint32_t(s), &value, sizeof value), MQ_OK);
            }
        });
    std::vector<int> seen(kSenders * kEach, 0);
    int received = 0;
    // Generous bound: the loop stops by itself once everything arrived.
    for (int rounds = 0; received < kSenders * kEach && rounds < 100000; ++rounds) {
        if (!q->wait_for(5000ms)) break;
        MqMessage m;
        while (q->take(m) == MQ_OK) {
            MallocPtr owned(m.data);
            int value;
            std::memcpy(&value, owned.get(), sizeof value);
            ++seen[size_t(value)];
            ++received;
        }
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(received, kSenders * kEach);
    for (int v : seen) EXPECT_EQ(v, 1);
}

}  // namespace
