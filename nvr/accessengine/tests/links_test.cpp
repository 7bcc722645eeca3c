// Connection registry: ids, reference counts across deletion, walking while
// links go, ownership by user and the reaping of never-opened links.
#include <gtest/gtest.h>

#include "nvr/accessengine/ae_links.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Links, IdsComeFromOneCounter) {
    AeLinks links;
    AeLink* a = links.new_link("alice", Clock::now());
    AeLink* b = links.new_link("alice", Clock::now());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->connection_id, 1);
    EXPECT_EQ(a->data_connection_id, 2);
    EXPECT_EQ(b->connection_id, 3);
    EXPECT_EQ(b->data_connection_id, 4);
    EXPECT_EQ(links.next_task_id(), 1u);
    EXPECT_EQ(links.next_task_id(), 2u);
    EXPECT_EQ(links.find_control(2), nullptr);  // a data id is no connection id
    AeLink* found = links.find_stream(4);
    EXPECT_EQ(found, b);
    links.release(found);
    links.release(a);
    links.release(b);
}

TEST(Links, DeletedWhileHeldIsUnfindableAndFreedByTheLastRelease) {
    AeLinks links;
    AeLink* link = links.new_link("alice", Clock::now());
    links.release(link);                      // setup's own reference
    AeLink* stream = links.find_control(1);   // the stream thread's
    AeLink* handler = links.find_control(1);  // a command in flight
    ASSERT_EQ(stream, handler);
    links.del_link(stream);
    EXPECT_EQ(links.find_control(1), nullptr);
    EXPECT_EQ(links.find_stream(2), nullptr);
    EXPECT_EQ(links.count(), 0u);
    EXPECT_TRUE(handler->deleted);
    links.release(handler);  // frees it (the sanitizer sees a leak or double free otherwise)
}

TEST(Links, NextRestartsAtTheHeadWhenItsLinkWentAway) {
    AeLinks links;
    for (int i = 0; i < 3; ++i) links.release(links.new_link("alice", Clock::now()));
    AeLink* first = links.first();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->connection_id, 1);
    AeLink* second = links.next(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->connection_id, 3);
    // Its stream thread deletes it (with the reference it holds) while the walk holds it too.
    links.del_link(links.find_control(3));
    EXPECT_TRUE(second->deleted);
    AeLink* again = links.next(second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->connection_id, 1);  // "first-next": from the head
    AeLink* last = links.next(again);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->connection_id, 5);
    EXPECT_EQ(links.next(last), nullptr);
}

TEST(Links, ForeignUsersSeeNothing) {
    AeLinks links;
    links.release(links.new_link("alice", Clock::now()));
    EXPECT_EQ(links.find_control_for(1, "bob"), nullptr);
    AeLink* mine = links.find_control_for(1, "alice");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->refcount, 1);  // bob's look-up left no reference behind
    links.release(mine);
}

TEST(Links, OneStreamPerLink) {
    AeLinks links;
    AeLink* link = links.new_link("alice", Clock::now());
    auto q1 = std::shared_ptr<MQueue>(MQueue::create());
    auto q2 = std::shared_ptr<MQueue>(MQueue::create());
    EXPECT_TRUE(links.claim_stream(link, q1));
    EXPECT_FALSE(links.claim_stream(link, q2));
    EXPECT_EQ(links.stream_queue(link), q1);
    links.unclaim_stream(link);
    EXPECT_TRUE(links.claim_stream(link, q2));
    links.release(link);
}

TEST(Links, ReapsOnlyLinksThatNeverGotTheirDataRequest) {
    AeLinks links;
    const auto t0 = Clock::now();
    links.release(links.new_link("alice", t0));
    AeLink* claimed = links.new_link("alice", t0);
    ASSERT_TRUE(links.claim_stream(claimed, std::shared_ptr<MQueue>(MQueue::create())));
    links.release(claimed);
    links.release(links.new_link("alice", t0 + std::chrono::seconds(100)));
    EXPECT_EQ(links.reap_unopened(t0 + std::chrono::seconds(119), std::chrono::seconds(120)), 0u);
    EXPECT_EQ(links.reap_unopened(t0 + std::chrono::seconds(120), std::chrono::seconds(120)), 1u);
    EXPECT_EQ(links.find_control(1), nullptr);
    EXPECT_EQ(links.count(), 2u);
    EXPECT_EQ(links.reap_unopened(t0 + std::chrono::seconds(220), std::chrono::seconds(120)), 1u);
    AeLink* kept = links.find_control(3);
    EXPECT_NE(kept, nullptr);
    links.release(kept);
}

}  // namespace
