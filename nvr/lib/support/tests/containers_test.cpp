// UT list, time-range set, byte chain and the thread start helper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvr/lib/support/bytechain.h"
#include "nvr/lib/support/timeset.h"
#include "nvr/lib/support/ut_list.h"

namespace {

// Exercises the list, the time-range set and the byte chain through their public calls and
// compares the resulting order, counts and bytes. items() copies a list from first() to end() into
// a vector so that a whole order can be compared at once. The chain tests hand over heap buffers
// from bytes_of() and count releases in g_released, which a test must reset before it relies on
// it.
template <class T>
std::vector<T> items(UtList<T>& l) {
    std::vector<T> v;
    for (auto n = l.first(); n != l.end(); n = l.next(n)) v.push_back(*n);
    return v;
}

TEST(UtList, InsertUnlinkAndIterate) {
    UtList<int> l;
    ASSERT_TRUE(l.push_back(2));
    ASSERT_TRUE(l.push_front(1));
    ASSERT_TRUE(l.push_back(4));
    auto two = l.next(l.first());
    // The returned node is the handle that unlink() takes later; unlink() gives back the value it
    // held.
    auto three = l.insert_after(two, 3);
    l.insert_before(l.first(), 0);
    EXPECT_EQ(items(l), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(l.unlink(three), 3);
    EXPECT_EQ(*two, 2);  // other nodes stay valid
    EXPECT_EQ(l.unlink(two), 2);
    EXPECT_EQ(items(l), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(l.count(), 3u);
}

TEST(TimeSet, KeptInOrderOfStartWithNewEqualStartsFirst) {
    UT_TimeSet set;
    ASSERT_EQ(UT_add_timerange(set, {0, 5, 2008}, {}, "b"), 0);
    ASSERT_EQ(UT_add_timerange(set, {0, 1, 2008}, {}, "a"), 0);
    ASSERT_EQ(UT_add_timerange(set, {0, 5, 2008}, {9, 5, 2008}, nullptr), 0);
    // The last number outranks the middle one: {0, 0, 2009} sorts behind {0, 5, 2008}. The unnamed
    // range, added after b with the same start, comes before it.
    ASSERT_EQ(UT_add_timerange(set, {0, 0, 2009}, {}, "c"), 0);
    std::vector<std::string> names;
    for (const auto& r : set) names.push_back(r.has_name ? r.name : "NULL");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "NULL", "b", "c"}));
}

void* bytes_of(const std::string& s) {
    // Allocated with malloc because the chain takes the buffer over and frees it; no terminating
    // zero is added, so lengths must be passed along.
    void* p = std::malloc(s.size());
    std::memcpy(p, s.data(), s.size());
    return p;
}

TEST(ByteChain, TracksUnwrittenBytes) {
    ByteChain chain;
    EXPECT_EQ(chain.first(), nullptr);
    ASSERT_TRUE(chain.append(bytes_of("HEADERabcdef"), 6, 6));  // the unwritten part starts after the header
    ASSERT_TRUE(chain.append(bytes_of("xyz"), 3, 0));
    EXPECT_EQ(chain.total(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chain.first()), chain.first_remaining()), "abcdef");
    chain.consume(4);
    EXPECT_EQ(chain.total(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chain.first()), chain.first_remaining()), "ef");
    chain.consume(100);  // never past the chunk
    EXPECT_EQ(chain.first_remaining(), 0u);
    // Only the 2 bytes left in the first chunk were consumed, 5 - 2 = 3; the emptied chunk stays
    // at the front until it is popped.
    EXPECT_EQ(chain.total(), 3u);
    auto done = chain.pop_first();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->remaining(), 0u);
    EXPECT_EQ(chain.total(), 3u);
    chain.consume(1);
    auto partial = chain.pop_first();  // popped with 2 bytes unwritten: they leave the total
    EXPECT_EQ(partial->remaining(), 2u);
    EXPECT_EQ(chain.total(), 0u);
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(chain.pop_first(), nullptr);
}

// A chunk given a release function goes back through it, whether it is
// popped, dropped by free_all or by the chain's end; others are freed.
int g_released = 0;
void count_release(void* p) {
    ++g_released;
    std::free(p);
}

TEST(ByteChain, ChunksWithAReleaseFunctionAreReleasedByIt) {
    g_released = 0;
    {
        ByteChain chain;
        ASSERT_TRUE(chain.append(bytes_of("HEADone"), 3, 4, count_release));
        ASSERT_TRUE(chain.append(bytes_of("two"), 3, 0, count_release));
        ASSERT_TRUE(chain.append(bytes_of("three"), 5, 0));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(chain.first()), chain.first_remaining()), "one");
        (void)chain.pop_first();
        EXPECT_EQ(g_released, 1);
        chain.free_all();
        // free_all() adds one for two; three has no release function and is not counted.
        EXPECT_EQ(g_released, 2);
        // Still in the chain when the scope ends, so the destructor makes the third release.
        ASSERT_TRUE(chain.append(bytes_of("four"), 4, 0, count_release));
    }
    EXPECT_EQ(g_released, 3);
}

TEST(ByteChain, FreeAllEmptiesTheChain) {
    ByteChain chain;
    ASSERT_TRUE(chain.append(bytes_of("one"), 3, 0));
    ASSERT_TRUE(chain.append(bytes_of("two"), 3, 0));
    chain.free_all();
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(chain.total(), 0u);
}

}  // namespace
