// rt_BitIn: bit extraction across bytes, reads past the data, refills through ReadBuff on a
// ring buffer, the marker searches that must stop at the end of the data, and the jumps of
// the start-code scans.
#include "nvr/lib/framedecoder/core/bit_in.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "nvr/lib/framedecoder/core/tests/bit_writer.h"

namespace framedecoder {
namespace {

TEST(BitIn, FieldsSpanBytesMostSignificantFirst) {
    const uint8_t data[] = {0b10110111, 0b01010101, 0b11000000};
    rt_BitIn in;
    in.AttachBuffer(data, sizeof data);
    in.SkipBits(5);
    // The last 3 bits of byte 0, all of byte 1, the first bit of byte 2.
    EXPECT_EQ(in.GetBits(12), 0b111010101011u);
    EXPECT_EQ(in.Position(), 17u);
    EXPECT_EQ(in.ShowBits(1), 1u);
    EXPECT_EQ(in.Position(), 17u);
    in.UnGetBits(17);
    EXPECT_EQ(in.GetBits(24), 0xB755C0u);
}

TEST(BitIn, ReadsPastTheDataReturnAllOnesAndSetTheEndFlag) {
    const uint8_t data[] = {0x12, 0x34};
    rt_BitIn in;
    in.AttachBuffer(data, sizeof data);
    EXPECT_EQ(in.GetBits(12), 0x123u);
    EXPECT_FALSE(in.IsEnd());
    EXPECT_EQ(in.GetBits(8), rt_BitIn::kFail);
    EXPECT_TRUE(in.IsEnd());
    // The look-ahead of the VLC readers pads with zeros and leaves the flag alone.
    in.ClearEnd();
    EXPECT_EQ(in.PeekBits(8), 0x40u);
    EXPECT_FALSE(in.IsEnd());
}

TEST(BitIn, ByteAlignRoundsUpOrDown) {
    const uint8_t data[] = {0xAB, 0xCD, 0xEF};
    rt_BitIn in;
    in.AttachBuffer(data, sizeof data);
    in.SkipBits(3);
    in.ByteAlign(1);
    EXPECT_EQ(in.Position(), 8u);
    in.SkipBits(3);
    in.ByteAlign(0);
    EXPECT_EQ(in.Position(), 8u);
    EXPECT_EQ(in.GetByte(), 0xCDu);
}

// A source that hands out a byte vector in small pieces through ReadBuff.
class PieceSource : public rt_BitIn {
  public:
    explicit PieceSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int32_t ReadBuff(uint8_t* dst, int32_t count, bool) override {
        const int32_t n = std::min<int32_t>({count, 3, int32_t(data_.size() - at_)});
        std::memcpy(dst, data_.data() + at_, size_t(n));
        at_ += size_t(n);
        return n;
    }

  private:
    std::vector<uint8_t> data_;
    size_t at_ = 0;
};

TEST(BitIn, RefillsWrapAroundTheRing) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    PieceSource in(data);
    ASSERT_TRUE(in.AllocBuffer(16));  // 128 bits: positions wrap by masking
    in.SetLookBack(32);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(in.GetBits(8), data[i]) << "byte " << i;
        if (i % 5 == 4) {
            in.UnGetBits(24);  // within the look-back reserve
            in.SkipBits(24);
        }
    }
    EXPECT_EQ(in.GetBits(8), rt_BitIn::kFail);
    EXPECT_TRUE(in.IsEnd());
}

TEST(BitIn, NextMarkerStopsAtTheStartCodeOrAtTheEnd) {
    testing::BitWriter w;
    w.Put(0xFF, 8).Put(0x12, 8).StartCode(0xB6).Put(0x55, 8);
    rt_BitIn in;
    in.AttachBuffer(w.Bytes().data(), w.Bytes().size());
    in.SkipBits(3);
    EXPECT_EQ(NextMarker(in, 24, 1), nullptr);
    EXPECT_EQ(in.Position(), 16u);
    EXPECT_EQ(in.GetBits(32), 0x1B6u);
    EXPECT_STREQ(NextMarker(in, 24, 1), "?NextMarker():the next marker is not found");
    EXPECT_TRUE(in.IsEnd());
    rt_BitIn empty;
    empty.AttachBuffer(nullptr, 0);
    EXPECT_STREQ(NextMarker2(empty, 17, 1, 24, 1), "?NextMarker2():the next marker is not found");
}

TEST(BitIn, UserDataSkippingEndsWithTheData) {
    // User data that runs to the end of the block (no start code behind it) must not hang.
    testing::BitWriter w;
    w.StartCode(0xB2).Put(0x4C617663, 32).Put(0x35, 8);
    rt_BitIn in;
    in.AttachBuffer(w.Bytes().data(), w.Bytes().size());
    EXPECT_FALSE(SkipUserData(in));
    EXPECT_TRUE(in.IsEnd());

    testing::BitWriter ok;
    ok.StartCode(0xB2).Put(0x4C617663, 32).StartCode(0xB6);
    rt_BitIn in2;
    in2.AttachBuffer(ok.Bytes().data(), ok.Bytes().size());
    EXPECT_TRUE(SkipUserData(in2));
    EXPECT_EQ(in2.GetBits(32), 0x1B6u);
}

TEST(BitIn, ByteAlignedLookSeesPastStuffing) {
    testing::BitWriter w;
    w.Put("101").Stuff().Put(0x0000, 16).Put("1");
    rt_BitIn in;
    in.AttachBuffer(w.Bytes().data(), w.Bytes().size());
    in.SkipBits(3);
    EXPECT_EQ(ByteAlignedLook(in, 17), 1u);
    EXPECT_EQ(in.Position(), 3u);
    in.SkipBits(1);  // "0111" is no longer valid stuffing from here
    EXPECT_NE(ByteAlignedLook(in, 17), 1u);
}

// A byte-by-byte start-code scan that jumps where StartCodeScanSkip lets it finds the same
// codes and ends with the same window as one that takes every byte: random bytes, most of
// them 0x00 and 0x01, scanned from every start with the window a scan may carry in (after a
// code: reset; or the bytes before).
TEST(BitIn, StartCodeScanSkipFindsWhatAByteScanFinds) {
    std::mt19937 rng(3);
    for (int t = 0; t < 3000; ++t) {
        std::vector<uint8_t> d(rng() % 160);
        for (auto& b : d) {
            const uint32_t r = rng() % 8;
            b = r < 3 ? 0 : (r < 5 ? 1 : uint8_t(rng()));
        }
        const uint32_t carried = t % 3 == 0 ? 0xFFFFFF00u : (t % 3 == 1 ? 0x00000001u : 0x00000100u);
        auto scan = [&](bool jump) {
            std::vector<size_t> codes;
            uint32_t window = carried;
            for (size_t at = 0; at < d.size();) {
                if (jump) {
                    at = StartCodeScanSkip(d.data(), at, d.size(), window);
                    if (at == d.size()) break;
                }
                window = (window << 8) | d[at++];
                if ((window & 0xFFFFFF00u) != 0x100u) continue;
                codes.push_back(at);
                if (window & 1) window = 0xFFFFFF00u;  // as the splitter does after a code in use
            }
            return std::make_pair(codes, window);
        };
        ASSERT_EQ(scan(true), scan(false)) << "case " << t;
    }
}

}  // namespace
}  // namespace framedecoder
