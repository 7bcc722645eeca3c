// The pending events between the event managers' data threads and the UI thread.
#include "nvr/viewer/events/pending_event_map.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Stand-ins for IO points: the map only keys on their addresses.
const IoPoint* Point(int n) {
    // Static, so the same n gives the same address on each call; neighbours in one array, so
    // addresses rise with n and Point(0) sorts before Point(1).
    static const char points[4] = {};
    return reinterpret_cast<const IoPoint*>(&points[n]);
}

TEST(PendingEventMap, TakesAllOrABudgetInDeliveryOrder) {
    std::vector<MDL_EventRecord> records(6);
    PendingEventMap pending;
    pending.Append(Point(1), {&records[0], &records[1]});
    pending.Append(Point(0), {&records[2]});
    pending.Append(Point(1), {&records[3]});
    // An empty delivery adds nothing: 2 + 1 + 1 + 0 makes 4.
    pending.Append(Point(0), {});
    EXPECT_EQ(pending.Count(), 4u);

    // Points in map order, each oldest first; what the budget leaves stays.
    auto first = pending.Take(2);
    // The budget counts records, not points: one goes on Point(0)'s only record, one on Point(1)'s
    // oldest, leaving records 1 and 3.
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first[Point(0)], (PendingEventMap::Records{&records[2]}));
    EXPECT_EQ(first[Point(1)], (PendingEventMap::Records{&records[0]}));
    EXPECT_EQ(pending.Count(), 2u);

    pending.Append(Point(1), {&records[4]});
    auto rest = pending.TakeAll();
    EXPECT_EQ(rest.size(), 1u);
    // What the budget left comes before the later delivery of record 4.
    EXPECT_EQ(rest[Point(1)], (PendingEventMap::Records{&records[1], &records[3], &records[4]}));
    EXPECT_TRUE(pending.Empty());
    EXPECT_TRUE(pending.Take(5).empty());

    pending.Append(Point(2), {&records[5]});
    pending.Clear();
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(pending.Count(), 0u);
}

TEST(PendingEventMap, EveryRecordOfConcurrentDeliveriesArrivesOnceInOrder) {
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<MDL_EventRecord>> records(kThreads, std::vector<MDL_EventRecord>(kPerThread));
    PendingEventMap pending;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // One point per thread, so order within a point is that thread's own; the step of two
            // needs an even kPerThread.
            for (int i = 0; i < kPerThread; i += 2) pending.Append(Point(t), {&records[t][i], &records[t][i + 1]});
        });

    std::vector<std::vector<const MDL_EventRecord*>> seen(kThreads);
    size_t total = 0;
    bool budget = false;
    while (total < size_t(kThreads * kPerThread)) {
        // Deliveries come in pairs, so an odd budget can split one between two takes.
        auto taken = budget ? pending.Take(7) : pending.TakeAll();
        budget = !budget;
        for (auto& [point, list] : taken) {
            // The address distance from Point(0) gives back the thread's index.
            const int t = int(reinterpret_cast<const char*>(point) - reinterpret_cast<const char*>(Point(0)));
            for (const MDL_EventRecord* r : list) seen[t].push_back(r);
            total += list.size();
        }
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(pending.Empty());
    for (int t = 0; t < kThreads; ++t) {
        // Checked first, since the loop below indexes seen[t] up to kPerThread.
        ASSERT_EQ(seen[t].size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], &records[t][i]) << t << " " << i;
    }
}

}  // namespace
