// ByteRing: wrapping, growth to count + 2n rounded to 1024, the maximum (only ever raised),
// all-or-nothing writes and reads.
#include "nvr/lib/framedecoder/byte_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace framedecoder::playback {
namespace {

std::vector<uint8_t> Seq(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(ByteRing, WrapsAndKeepsOrderAcrossGrowth) {
    ByteRing ring(1, 8);
    ASSERT_TRUE(ring.Valid());
    std::vector<uint8_t> out(16);
    ASSERT_TRUE(ring.Write(Seq(6, 0).data(), 6));
    ASSERT_TRUE(ring.Read(out.data(), 4));
    // 2 held at indices 4-5; 5 more wrap around the end of the 8 slots.
    ASSERT_TRUE(ring.Write(Seq(5, 6).data(), 5));
    EXPECT_EQ(ring.Capacity(), 8u);
    // Growing unwraps: 7 held + 4 = count + 2n = 15 -> 1024.
    ASSERT_TRUE(ring.Write(Seq(4, 11).data(), 4));
    EXPECT_EQ(ring.Capacity(), 1024u);
    ASSERT_EQ(ring.Count(), 11u);
    ASSERT_EQ(ring.ReadUpTo(out.data(), out.size()), 11u);
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(out[i], i + 4) << i;
    EXPECT_FALSE(ring.Read(out.data(), 1)) << "an empty ring gives nothing";
}

TEST(ByteRing, MaximumRefusesWholeWritesAndIsOnlyRaised) {
    ByteRing ring(1, 1024);
    ring.SetMaximum(3000);
    EXPECT_EQ(ring.Maximum(), 3000);
    ring.SetMaximum(2000);  // lower: ignored
    EXPECT_EQ(ring.Maximum(), 3000);
    ring.SetMaximum(512);  // not above the capacity: ignored
    EXPECT_EQ(ring.Maximum(), 3000);
    std::vector<uint8_t> big(2000, 7);
    ASSERT_TRUE(ring.Write(big.data(), big.size()));
    // count + 2n would be 6000: capped at the maximum, which still holds 2000 + 1000.
    ASSERT_TRUE(ring.Write(big.data(), 1000));
    EXPECT_EQ(ring.Capacity(), 3000u);
    EXPECT_FALSE(ring.Write(big.data(), 1)) << "full at the maximum";
    EXPECT_EQ(ring.Count(), 3000u) << "a refused write adds nothing";
    ring.SetMaximum(0);  // unlimited again
    EXPECT_TRUE(ring.Write(big.data(), 1));
}

TEST(ByteRing, RecordsKeepTheirBytes) {
    struct Rec {
        int32_t a;
        uint8_t b[16];
    };
    ByteRing ring(sizeof(Rec), 2);
    Rec in[3] = {{1, {1}}, {2, {2}}, {3, {3}}};
    ASSERT_TRUE(ring.Write(in, 3));
    Rec peek[3];
    ASSERT_EQ(ring.Peek(peek, 3), 3u);
    EXPECT_EQ(ring.Count(), 3u) << "peeking takes nothing";
    Rec out;
    ASSERT_TRUE(ring.Read(&out, 1));
    EXPECT_EQ(out.a, 1);
    EXPECT_EQ(peek[2].a, 3);
    EXPECT_EQ(peek[2].b[0], 3);
}

}  // namespace
}  // namespace framedecoder::playback
