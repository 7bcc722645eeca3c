// FrameSplitter: header run, GOV and VOP frames, start codes split across appends, a full
// buffer, the sequence end, coding types and the probe.
#include "nvr/lib/framedecoder/core/frame_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/tests/bit_writer.h"

namespace framedecoder {
namespace {

using testing::BitWriter;

// VOS, VO, VOL (352x288, resolution 25), then the given units.
std::vector<uint8_t> Header() {
    BitWriter w;
    w.StartCode(0xB0).Put(1, 8);
    w.StartCode(0xB5).Put("0 0001 0").Stuff();
    w.StartCode(0x00);
    w.StartCode(0x20)
        .Put("0 00000001 0 0001 0 00 1")
        .Put(25, 16)
        .Put("1 0 1")
        .Put(352, 13)
        .Put("1")
        .Put(288, 13);
    w.Put("1 0 1 0 0 0 1 1 0 0").Stuff();
    return w.Bytes();
}

std::vector<uint8_t> Vop(int type, int payload) {
    BitWriter w;
    w.StartCode(0xB6).Put(uint32_t(type), 2).Put("0 1 00000 1 1");
    for (int i = 0; i < payload; ++i) w.Put(0xA5, 8);
    return w.Bytes();
}

std::vector<uint8_t> Gov() {
    BitWriter w;
    w.StartCode(0xB3).Put(0, 5).Put(0, 6).Put("1").Put(0, 6).Put("1 0").Stuff();
    return w.Bytes();
}

void Add(std::vector<uint8_t>& s, const std::vector<uint8_t>& part) {
    s.insert(s.end(), part.begin(), part.end());
}

// Offsets of the frames' first bytes as the splitter offers them, with the stream fed in
// pieces of `piece` bytes.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& s, size_t piece,
                                        std::vector<int>* types = nullptr) {
    FrameSplitter sp(1 << 16);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < s.size(); at += piece) {
        const int32_t n = int32_t(std::min(piece, s.size() - at));
        EXPECT_EQ(sp.Append(s.data() + at, n), n);
        int32_t end;
        while ((end = sp.NextFrame()) > 0) {
            frames.emplace_back(sp.BufferPointer(), sp.BufferPointer() + end);
            if (types) types->push_back(sp.FrameType());
        }
    }
    return frames;
}

TEST(FrameSplitter, HeaderRunThenOneFramePerVopWithItsGov) {
    std::vector<uint8_t> s = Header();
    const size_t headerLen = s.size();
    Add(s, Vop(0, 40));
    Add(s, Vop(1, 30));
    Add(s, Gov());
    Add(s, Vop(0, 40));
    Add(s, Vop(1, 30));
    for (size_t piece : {size_t(1), size_t(3), size_t(7), s.size()}) {
        std::vector<int> types;
        const auto frames = Split(s, piece, &types);
        ASSERT_EQ(frames.size(), 4u) << "piece " << piece;  // the last VOP has no terminator yet
        // Each frame carries the next unit's start code as its terminator.
        EXPECT_EQ(frames[0].size(), headerLen + 4);
        EXPECT_EQ(frames[1][3], 0xB6);
        EXPECT_EQ(frames[2][3], 0xB6);
        EXPECT_EQ(frames[3][3], 0xB3) << "a GOV stays with the VOP behind it";
        EXPECT_EQ(frames[3][frames[3].size() - 1], 0xB6);
        EXPECT_EQ(types[1], 0);
        EXPECT_EQ(types[2], 1);
        EXPECT_EQ(types[3], 0);
    }
}

// Pictures whose data is full of 0x00 and 0x01 bytes that are no start code (00 01, 01 01,
// 00 00 00 02 01 ...), fed in pieces of every size up to 9 bytes: each comes out whole.
TEST(FrameSplitter, ZerosAndOnesInsidePicturesAreNoCut) {
    std::vector<uint8_t> s = Header();
    std::vector<std::vector<uint8_t>> vops;
    static const uint8_t kTricky[] = {0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x02};
    for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> v = Vop(i % 4 == 0 ? 0 : 1, 0);
        for (int k = 0; k < 7 + 5 * i; ++k) v.push_back(kTricky[(k + i) % sizeof kTricky]);
        v.push_back(0x80);  // stuffing, so that no picture ends in 00 before the next code
        vops.push_back(v);
        Add(s, v);
    }
    const uint8_t end[] = {0, 0, 1, 0xB1};
    s.insert(s.end(), end, end + 4);
    for (size_t piece = 1; piece <= 9; ++piece) {
        const auto frames = Split(s, piece);
        ASSERT_EQ(frames.size(), vops.size() + 1) << "piece " << piece;
        for (size_t i = 0; i < vops.size(); ++i) {
            std::vector<uint8_t> want = vops[i];
            const uint8_t* next = i + 1 < vops.size() ? vops[i + 1].data() : end;
            want.insert(want.end(), next, next + 4);
            ASSERT_EQ(frames[i + 1], want) << "piece " << piece << ", picture " << i;
        }
    }
}

TEST(FrameSplitter, SequenceEndBelongsToItsFrameAndNothingFollows) {
    std::vector<uint8_t> s = Header();
    Add(s, Vop(0, 20));
    Add(s, Vop(1, 20));
    const uint8_t end[] = {0, 0, 1, 0xB1};
    s.insert(s.end(), end, end + 4);
    const auto frames = Split(s, 5);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].back(), 0xB1);
    EXPECT_EQ(frames[2].size(), Vop(1, 20).size() + 4);
}

TEST(FrameSplitter, FullBufferTakesWhatFits) {
    FrameSplitter sp(100);
    std::vector<uint8_t> data(150, 0x55);
    EXPECT_EQ(sp.Append(data.data(), 150), 100);
    EXPECT_EQ(sp.Append(data.data(), 10), 0);
    EXPECT_EQ(sp.NextFrame(), 0);
    EXPECT_EQ(sp.Append(nullptr, 10), -1);
    FrameSplitter none(0);
    EXPECT_EQ(none.BufferPointer(), nullptr);
    EXPECT_EQ(none.NextFrame(), -1);
    EXPECT_EQ(none.FrameType(), -2);
}

// A stream many times the buffer, handed over as the engine does (whatever fits, the rest
// again after the frames in hand were taken): every frame comes out whole and in order, also
// when the bytes held move to the front of the buffer to make room.
TEST(FrameSplitter, LongStreamThroughASmallBuffer) {
    std::vector<uint8_t> s = Header();
    std::vector<std::vector<uint8_t>> vops;
    for (int i = 0; i < 300; ++i) {
        vops.push_back(Vop(i % 10 == 0 ? 0 : 1, 17 + (i * 37) % 90));
        Add(s, vops.back());
    }
    const uint8_t end[] = {0, 0, 1, 0xB1};
    s.insert(s.end(), end, end + 4);
    FrameSplitter sp(512);
    std::vector<std::vector<uint8_t>> frames;
    size_t fed = 0;
    for (int guard = 0; guard < 100000 && (fed < s.size() || sp.Fill() > 0); ++guard) {
        const int32_t took = sp.Append(s.data() + fed, int32_t(std::min<size_t>(200, s.size() - fed)));
        ASSERT_GE(took, 0);
        fed += size_t(took);
        int32_t n;
        while ((n = sp.NextFrame()) > 0) frames.emplace_back(sp.BufferPointer(), sp.BufferPointer() + n);
        if (took == 0 && fed == s.size()) break;
    }
    ASSERT_EQ(frames.size(), vops.size() + 1) << "the headers, then one frame per picture";
    for (size_t i = 0; i < vops.size(); ++i) {
        // Each picture with the next unit's start code behind it.
        std::vector<uint8_t> want = vops[i];
        if (i + 1 < vops.size())
            want.insert(want.end(), vops[i + 1].begin(), vops[i + 1].begin() + 4);
        else
            want.insert(want.end(), end, end + 4);
        ASSERT_EQ(frames[i + 1], want) << "picture " << i;
    }
}

TEST(FrameSplitter, ProbeReadsRateAndSize) {
    std::vector<uint8_t> s = Header();
    Add(s, Vop(0, 10));
    Add(s, Vop(1, 10));
    FrameSplitter sp(4096);
    ASSERT_EQ(sp.Append(s.data(), int32_t(s.size())), int32_t(s.size()));
    EXPECT_GT(sp.NextFrame(), 0);
    EXPECT_EQ(sp.StreamKind(), 1537u);
    EXPECT_EQ(sp.Rate(), 2500u);
    EXPECT_EQ(sp.ProbedWidth(), 352);
    EXPECT_EQ(sp.ProbedHeight(), 288);
}

TEST(FrameSplitter, PreparedFrameIsTheBitSourceContent) {
    std::vector<uint8_t> s = Header();
    Add(s, Vop(0, 10));
    Add(s, Vop(1, 10));
    FrameSplitter sp(4096);
    ASSERT_EQ(sp.Append(s.data(), int32_t(s.size())), int32_t(s.size()));
    ASSERT_GT(sp.NextFrame(), 0);
    ASSERT_GT(sp.NextFrame(), 0);
    EXPECT_EQ(sp.Prepare(), nullptr);
    EXPECT_EQ(sp.GetBits(32), 0x1B6u);
    EXPECT_EQ(sp.GetBits(2), 0u);
    sp.Release();
    EXPECT_EQ(std::string(sp.GetName()), "rt_BitIn");
}

}  // namespace
}  // namespace framedecoder
