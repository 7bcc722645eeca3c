// IB_ImageBuffer: the slot rules on one thread, and a writer and readers at
// full speed, where every frame a reader locks must be whole and no older
// than the one before.
#include "nvr/viewer/camera/ib_image_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ImageBuffer, WriterTakesTheOtherSlotReaderTheLatest) {
    IB_ImageBuffer b;
    EXPECT_EQ(b.IB_GetSlotCapacity(0), 100000u);
    EXPECT_EQ(b.IB_GetSlotCapacity(1), 100000u);
    int32_t w = -1, r = -1;
    uint8_t *wd = nullptr, *rd = nullptr;
    size_t size = 0;
    ASSERT_TRUE(b.IB_GetAddImageBuffer(w, wd));
    EXPECT_EQ(w, 1);  // slot 0 counts as written last at the start
    std::memcpy(wd, "abc", 3);
    b.IB_CommitImage(w, 3);

    ASSERT_TRUE(b.IB_LockLatestImage(r, rd, size));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rd), size), "abc");
    // While the reader holds slot 1 the writer fills slot 0, then finds
    // both locked.
    ASSERT_TRUE(b.IB_GetAddImageBuffer(w, wd));
    EXPECT_EQ(w, 0);
    int32_t w2 = -1;
    uint8_t* wd2 = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(b.IB_GetAddImageBuffer(w2, wd2));
    EXPECT_EQ(wd2, nullptr);
    // A slot held by the reader is not grown behind its back.
    EXPECT_FALSE(b.IB_GrowImageSlot(1, 500000, true));
    EXPECT_EQ(b.IB_GetSlotCapacity(1), 100000u);
    // The writer grows the slot it holds: size x 1.1.
    ASSERT_TRUE(b.IB_GrowImageSlot(0, 200000, false));
    EXPECT_EQ(b.IB_GetSlotCapacity(0), 220000u);
    b.IB_CommitImage(0, 150000);
    b.IB_UnlockImage(1);
    ASSERT_TRUE(b.IB_LockLatestImage(r, rd, size));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(size, 150000u);
    b.IB_UnlockImage(r);
    ASSERT_TRUE(b.IB_GrowImageSlot(1, 1000, true));
    EXPECT_EQ(b.IB_GetSlotCapacity(1), 1100u);
}

// Frame n: its number in the first 4 bytes, then (n & 0xFF) to the end; the
// size changes with n, and every 50th frame needs a larger slot.
TEST(ImageBuffer, ReadersSeeWholeFramesInOrder) {
    IB_ImageBuffer b;
    constexpr uint32_t kFrames = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<uint32_t> reads{0};
    auto reader = [&] {
        uint32_t last = 0;
        while (!done.load()) {
            int32_t i;
            uint8_t* d;
            size_t n;
            if (!b.IB_LockLatestImage(i, d, n)) continue;
            if (n >= 4) {
                uint32_t frame;
                std::memcpy(&frame, d, 4);
                bool whole = n == 4 + 1000 + (frame % 50 == 0 ? 150000 : frame % 97);
                for (size_t k = 4; whole && k < n; ++k) whole = d[k] == uint8_t(frame);
                if (!whole || frame < last) failures.fetch_add(1);
                last = frame;
                reads.fetch_add(1);
            }
            b.IB_UnlockImage(i);
        }
    };
    std::thread r1(reader), r2(reader);
    for (uint32_t frame = 1; frame <= kFrames;) {
        int32_t i;
        uint8_t* d;
        if (!b.IB_GetAddImageBuffer(i, d)) continue;
        const size_t n = 4 + 1000 + (frame % 50 == 0 ? 150000 : frame % 97);
        if (b.IB_GetSlotCapacity(i) < n) {
            ASSERT_TRUE(b.IB_GrowImageSlot(i, n, false));
            b.IB_UnlockImage(i);
            continue;
        }
        std::memcpy(d, &frame, 4);
        std::memset(d + 4, uint8_t(frame), n - 4);
        b.IB_CommitImage(i, n);
        ++frame;
    }
    // Let the readers see the last frame before they stop.
    for (uint32_t seen = reads.load(); reads.load() < seen + 2;) std::this_thread::yield();
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t i;
    uint8_t* d;
    size_t n;
    ASSERT_TRUE(b.IB_LockLatestImage(i, d, n));
    uint32_t last;
    std::memcpy(&last, d, 4);
    EXPECT_EQ(last, kFrames);
    b.IB_UnlockImage(i);
}

}  // namespace
