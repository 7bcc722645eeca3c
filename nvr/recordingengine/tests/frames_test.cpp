// Frame queues: the slot limit, buffer insertion, oldest-first freeing,
// sampling, purging by age, the ring rules of a buffer, and an overfull
// queue giving up a slot still being filled without freeing it under its filler.
#include <gtest/gtest.h>

#include "nvr/recordingengine/control/re_frames.h"
#include "temp_root.h"

namespace {

struct Queue {
    FrameQueue q;
    explicit Queue(uint32_t slots, uint32_t unit = RE_VIDEO_UNIT) {
        re_SetMemoryProbe([] { return 50; });
        EXPECT_EQ(re_FrameQueueInit(&q, slots, 1, unit, unit), 1);
    }
    ~Queue() {
        re_FrameQueueFree(&q);
        re_SetMemoryProbe(nullptr);
    }
    FrameSlot* take(uint32_t size, int64_t ms) {
        FrameSlot* f = re_FrameAlloc(nullptr, &q, size);
        if (f != nullptr) {
            EXPECT_EQ(re_FrameComplete(f, re_TimeFromMs(ms), 0), 0);
        }
        return f;
    }
};

TEST(FrameQueue, TenSlotsRefuseTheEleventhFrame) {
    Queue t(10);
    std::vector<FrameSlot*> held;
    for (int i = 0; i < 10; ++i) {
        FrameSlot* f = t.take(100, i);
        ASSERT_NE(f, nullptr) << i;
        held.push_back(f);
    }
    EXPECT_TRUE(t.q.full.load());
    EXPECT_EQ(t.q.count, 10u);
    EXPECT_EQ(t.take(100, 10), nullptr);
    re_FrameRelease(held[0]);  // the oldest goes: room again
    EXPECT_FALSE(t.q.full.load());
    EXPECT_NE(t.take(100, 10), nullptr);
}

TEST(FrameQueue, AFrameLargerThanEveryBuffersRoomInsertsABufferRoundedToTheUnit) {
    Queue t(10);
    ASSERT_NE(t.take(400000, 0), nullptr);
    ASSERT_EQ(t.q.buffers.size(), 1u);
    FrameSlot* big = t.take(600000, 1);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(t.q.buffers.size(), 2u);
    EXPECT_EQ(big->buffer->capacity, 2u * RE_VIDEO_UNIT);
}

TEST(FrameQueue, FreeingBehindAReferencedOlderFrameFreesNothing) {
    Queue t(10);
    FrameSlot* a = t.take(10, 0);
    FrameSlot* b = t.take(10, 1);
    FrameSlot* c = t.take(10, 2);
    re_FrameRelease(b);
    EXPECT_EQ(t.q.count, 3u);  // a still holds the way
    re_FrameRelease(a);        // frees from the oldest up to a
    EXPECT_EQ(t.q.count, 2u);
    EXPECT_EQ(t.q.read, b->index);
    re_FrameRelease(c);  // b is free by now: both go
    EXPECT_EQ(t.q.count, 0u);
    EXPECT_EQ(t.q.buffers[0]->frames, 0u);
    EXPECT_EQ(t.q.buffers[0]->end, 0u);
}

TEST(FrameQueue, RateFiveOfDivisorTwentyFiveSamplesFiveOfEveryTwentyFive) {
    for (uint32_t start : {0u, 3u, 990u}) {
        int sampled = 0;
        for (uint32_t i = start; i < start + 25; ++i)
            sampled += re_FrameIsSampledAt(i % 1000, 1000, 25000, 5000);
        EXPECT_EQ(sampled, 5) << start;
    }
    EXPECT_EQ(re_FrameIsSampledAt(7, 1000, 0, 1), 1);
    EXPECT_EQ(re_FrameIsSampledAt(7, 1000, 0, 0), 0);
    EXPECT_EQ(re_FrameIsSampledAt(7, 1000, 25000, 0), 0);
    int all = 0;
    for (uint32_t i = 0; i < 25; ++i) all += re_FrameIsSampledAt(i, 1000, 25000, 25000);
    EXPECT_EQ(all, 25);
}

TEST(FrameQueue, PurgeKeepsEveryFrameNewerThanTheHistory) {
    Queue t(100);
    re_FrameQueueSetHistory(&t.q, 2);
    for (int i = 0; i < 50; ++i) re_FrameDrop(t.take(10, 1000 * 1000 + i * 100));  // 5 s at 10 fps
    re_FrameQueuePurge(&t.q, re_TimeFromMs(1000 * 1000 + 4900));
    EXPECT_EQ(t.q.count, 20u);  // (4900 - 2000, 4900]: 29..49 minus the bound itself
    EXPECT_EQ(re_TimeMs(t.q.slots[t.q.read].time), 1000 * 1000 + 3000);
}

TEST(FrameQueue, PurgeStopsAtAReferencedFrame) {
    Queue t(10);
    FrameSlot* a = t.take(10, 0);
    re_FrameDrop(t.take(10, 1));
    re_FrameQueuePurge(&t.q, re_TimeFromMs(100000));
    EXPECT_EQ(t.q.count, 2u);
    re_FrameDrop(a);
    re_FrameQueuePurge(&t.q, re_TimeFromMs(100000));
    EXPECT_EQ(t.q.count, 0u);
}

TEST(FrameBuffer, RingRules) {
    struct Step {
        uint32_t size;
        int64_t offset;
    };
    FrameBuffer b;
    b.capacity = 100;
    b.block.reset(new uint8_t[100]);
    // Not wrapped: append, then wrap to 0 when the start leaves room.
    EXPECT_EQ(re_BufferReserve(&b, 60, 10), 0);
    EXPECT_EQ(re_BufferReserve(&b, 30, 10), 60);
    EXPECT_EQ(re_BufferReserve(&b, 20, 10), -1);  // neither behind the end nor before the start (0)
    b.start = 60;                                 // the first frame was freed
    b.frames = 1;
    EXPECT_EQ(re_BufferReserve(&b, 20, 10), 0);   // wrapped
    EXPECT_EQ(re_BufferReserve(&b, 40, 10), 20);  // up to the start exactly
    EXPECT_EQ(re_BufferReserve(&b, 1, 10), -1);
    // An empty buffer grows to the request rounded up to the unit.
    FrameBuffer e;
    EXPECT_EQ(re_BufferReserve(&e, 25, 10), 0);
    EXPECT_EQ(e.capacity, 30u);
}

TEST(FrameQueue, AnOverfullQueueGivesUpAFillingSlotWithoutFreeingItUnderItsFiller) {
    Queue t(1000, RE_AUDIO_UNIT);
    FrameSlot* filling = re_FrameAlloc(nullptr, &t.q, 64);  // never completed: time 0
    ASSERT_NE(filling, nullptr);
    const uint8_t half[32] = {1};
    ASSERT_EQ(re_FrameAppend(filling, half, 32), 32);
    for (int i = 0; i < 960; ++i) re_FrameDrop(t.take(16, 1000 + i));
    re_FrameQueuePurge(&t.q, re_TimeFromMs(1000));
    // Still counted and still in use: its filler holds it.
    EXPECT_TRUE(filling->abandoned.load());
    EXPECT_EQ(filling->refs.load(), 1);
    EXPECT_EQ(t.q.count, 961u);
    // The filler notices at its next append and drops its reference.
    EXPECT_EQ(re_FrameAppend(filling, half, 32), -1);
    EXPECT_EQ(re_FrameComplete(filling, re_TimeFromMs(5), 0), -1);
    re_FrameRelease(filling);
    EXPECT_EQ(t.q.count, 960u);
}

}  // namespace
