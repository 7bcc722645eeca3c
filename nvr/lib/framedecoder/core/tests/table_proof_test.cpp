// Proves every code word of the coefficient tables (intra, inter, which is also the H.263
// table, and both reversible tables) against ffmpeg's decoder: hand-made pictures code each entry once, with
// both signs across the table, and our pictures must match ffmpeg's up to inverse-DCT rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "nvr/lib/framedecoder/core/tests/decoder_test_support.h"
#include "nvr/lib/framedecoder/core/tests/hand_streams.h"
#include "nvr/lib/framedecoder/core/vlc_tables.h"

namespace framedecoder::testing {
namespace {

constexpr int kMbw = 11, kMbh = 9, kMbs = kMbw * kMbh;  // 176 x 144

// The events of one block: a table entry and, after a non-last entry, an escaped last one.
void PutBlockEvents(BitWriter& w, const TcoefCode& c, bool negative, bool reversible) {
    // A block must finish with an event marked last. An entry that is not last is therefore
    // followed by an escape with last 1, run 0 and level 1, written in the layout of the table
    // family in use.
    w.Put(c.bits).Put(negative ? "1" : "0");
    if (c.last) return;
    if (reversible)
        w.Put("00001 1").Put(0, 6).Put("1").Put(1, 11).Put("1 00000");
    else
        w.Put("0000011 11 1").Put(0, 6).Put("1").Put(1, 12).Put("1");
}

struct ProofCase {
    TcoefTable table;
    bool partitioned;         // the same entries through data-partitioned packets
    bool reversible = false;  // announce reversible VLC texture
};

// Spreads the table over luminance blocks, four entries to a macroblock. Intra tables are tested
// in a single I-VOP; for the others the I-VOP is just a grey reference and the entries go into a
// P-VOP.
std::vector<uint8_t> TableStream(const ProofCase& pc) {
    const auto codes = TcoefCodes(pc.table);
    const bool partitioned = pc.partitioned;  // the partitioned layout, with the ordinary tables
    const bool intra = pc.table == TcoefTable::kIntra || pc.table == TcoefTable::kRvlcIntra;
    // Rounds up: 102 entries, for example, take (102 + 3) / 4 = 26 macroblocks, the last one only
    // half filled. The picture has room for 99 * 4 = 396 entries.
    const int codedMbs = int((codes.size() + 3) / 4);
    // Returns null past the end of the table. Callers then write entry 0, because the macroblock
    // has announced all four luminance blocks as coded and each needs events.
    auto blockCode = [&](int mb, int b) -> const TcoefCode* {
        const size_t i = size_t(mb) * 4 + size_t(b);
        return i < codes.size() ? &codes[i] : nullptr;
    };
    VolFields v;
    v.width = 176;
    v.height = 144;
    // Data partitioning works on video packets, so resync markers are enabled along with it.
    v.resyncDisable = !partitioned;
    v.dataPartitioned = partitioned;
    v.reversibleVlc = pc.reversible;
    BitWriter w;
    PutHeaders(w, v);
    // I-VOP: intra macroblocks, DC by VLC with size 0 (grey); coded luminance blocks carry
    // the table's entries when the intra table is under test.
    w.StartCode(0xB6).Put("00").Put("0 1").Put(0, 5).Put("1 1").Put(0, 3).Put(4, 5);
    auto ivopCoded = [&](int mb) { return intra && mb < codedMbs; };
    if (!partitioned) {
        for (int mb = 0; mb < kMbs; ++mb) {
            w.Put("1 0").Put(ivopCoded(mb) ? "11" : "0011");
            for (int b = 0; b < 6; ++b) {
                w.Put(b < 4 ? "011" : "11");
                // The DC code goes before the coefficients of the same block. Signs alternate with
                // (mb + b), so both occur across the table although each entry is coded once.
                const TcoefCode* c = (b < 4 && ivopCoded(mb)) ? blockCode(mb, b) : nullptr;
                if (c != nullptr)
                    PutBlockEvents(w, *c, (mb + b) % 2 == 1, pc.reversible);
                else if (b < 4 && ivopCoded(mb))
                    PutBlockEvents(w, codes[0], false, pc.reversible);
            }
        }
    } else {
        // Partitioned order: types and DC codes of all macroblocks, the 19-bit DC marker, then the
        // AC prediction and cbpy bits of all, and the coefficients last.
        for (int mb = 0; mb < kMbs; ++mb) w.Put("1 011 011 011 011 11 11");
        w.Put(0x6B001, 19);
        for (int mb = 0; mb < kMbs; ++mb) w.Put("0").Put(ivopCoded(mb) ? "11" : "0011");
        for (int mb = 0; mb < kMbs; ++mb)
            for (int b = 0; b < 4 && ivopCoded(mb); ++b) {
                const TcoefCode* c = blockCode(mb, b);
                PutBlockEvents(w, c ? *c : codes[0], (mb + b) % 2 == 1, pc.reversible);
            }
    }
    w.Stuff();
    // An intra table is complete with this one picture, so no P-VOP follows.
    if (intra) return w.Bytes();
    // P-VOP: inter macroblocks with zero vectors; the rest not coded.
    w.StartCode(0xB6).Put("01").Put("0 1").Put(1, 5).Put("1 1 0").Put(0, 3).Put(4, 5).Put(1, 3);
    if (!partitioned) {
        for (int mb = 0; mb < kMbs; ++mb) {
            if (mb >= codedMbs) {
                w.Put("1");
                continue;
            }
            // For inter macroblocks the cbpy codes are read inverted: 0011, which means nothing
            // coded in the I-VOP, here means all four luminance blocks.
            w.Put("0 1 0011 1 1");
            for (int b = 0; b < 4; ++b) {
                const TcoefCode* c = blockCode(mb, b);
                PutBlockEvents(w, c ? *c : codes[0], (mb + b) % 2 == 1, pc.reversible);
            }
        }
    } else {
        // Vectors come first for the whole packet, then the 17-bit motion marker. The cbpy codes
        // after it are written only for macroblocks that are not skipped.
        for (int mb = 0; mb < kMbs; ++mb) w.Put(mb < codedMbs ? "0 1 1 1" : "1");
        w.Put(0x1F001, 17);
        for (int mb = 0; mb < codedMbs; ++mb) w.Put("0011");
        for (int mb = 0; mb < codedMbs; ++mb)
            for (int b = 0; b < 4; ++b) {
                const TcoefCode* c = blockCode(mb, b);
                PutBlockEvents(w, c ? *c : codes[0], (mb + b) % 2 == 1, pc.reversible);
            }
    }
    w.Stuff();
    return w.Bytes();
}

class TableProof : public ::testing::TestWithParam<ProofCase> {};

TEST_P(TableProof, EveryCodeMatchesFfmpeg) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto s = TableStream(GetParam());
    WriteFile(dir.path() / "t.m4v", s);
    const auto ref = ReferenceDecode(dir, "t.m4v");
    const DecodeResult r = DecodeDirect(s);
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.stats.concealed, 0u);
    EXPECT_EQ(r.vol.reversibleVlc, GetParam().reversible);
    // Escapes counted by the reversible reader show that those tables were really used, not just
    // announced.
    if (GetParam().reversible) {
        EXPECT_GT(r.stats.rvlcEscapes, 0u);
    }
    const size_t n = 176 * 144 * 3 / 2;
    ASSERT_EQ(ref.size(), r.frames.size() * n);
    for (size_t f = 0; f < r.frames.size(); ++f) {
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = std::abs(int(r.frames[f][i]) - int(ref[f * n + i]));
            if (d > worst) worst = d, at = i;
        }
        // Inverse-DCT rounding differs by a unit or two; a wrong run or level would not.
        EXPECT_LE(worst, 3) << "picture " << f << " macroblock " << (at / 176 / 16) * kMbw + (at % 176) / 16;
    }
}

std::string TableName(const ::testing::TestParamInfo<ProofCase>& info) {
    // Indexed by the enumerator value, so the order here must follow TcoefTable.
    static const char* const kNames[] = {"intra", "inter", "rvlc_intra", "rvlc_inter"};
    return std::string(kNames[int(info.param.table)]) + (info.param.partitioned ? "_partitioned" : "");
}

// The reversible tables appear only in partitioned form, since the header has no reversible flag
// without data partitioning.
INSTANTIATE_TEST_SUITE_P(Tables, TableProof,
                         ::testing::Values(ProofCase{TcoefTable::kIntra, false},
                                           ProofCase{TcoefTable::kInter, false},
                                           ProofCase{TcoefTable::kIntra, true},
                                           ProofCase{TcoefTable::kInter, true},
                                           ProofCase{TcoefTable::kRvlcIntra, true, true},
                                           ProofCase{TcoefTable::kRvlcInter, true, true}),
                         TableName);

}  // namespace
}  // namespace framedecoder::testing

namespace framedecoder::testing {
namespace {

// A grey I-VOP, then a data-partitioned reversible-VLC P-VOP whose first eight macroblocks
// carry one coefficient per luminance block; `damaged` spoils macroblock 2's texture.
std::vector<uint8_t> ReversibleStream(bool damaged) {
    VolFields v;
    v.width = 176;
    v.height = 144;
    v.resyncDisable = false;
    v.dataPartitioned = true;
    v.reversibleVlc = true;
    BitWriter w;
    PutHeaders(w, v);
    w.StartCode(0xB6).Put("00").Put("0 1").Put(0, 5).Put("1 1").Put(0, 3).Put(4, 5);
    for (int mb = 0; mb < kMbs; ++mb) w.Put("1 011 011 011 011 11 11");
    w.Put(0x6B001, 19);
    for (int mb = 0; mb < kMbs; ++mb) w.Put("0 0011");
    w.Stuff();
    const int coded = 8;
    w.StartCode(0xB6).Put("01").Put("0 1").Put(1, 5).Put("1 1 0").Put(0, 3).Put(4, 5).Put(1, 3);
    for (int mb = 0; mb < kMbs; ++mb) w.Put(mb < coded ? "0 1 1 1" : "1");
    w.Put(0x1F001, 17);
    for (int mb = 0; mb < coded; ++mb) w.Put("0011");
    std::vector<const TcoefCode*> lastCodes;
    for (const auto& c : TcoefCodes(TcoefTable::kRvlcInter))
        if (c.last) lastCodes.push_back(&c);
    for (int mb = 0; mb < coded; ++mb)
        for (int b = 0; b < 4; ++b) {
            // Only block 1 of macroblock 2 is spoiled. Its other blocks and macroblocks 3 to 7 are
            // written as usual, so they can still be read from the packet's end backwards.
            if (damaged && mb == 2 && b == 1) {
                w.Put("000000");  // no code word begins so
                continue;
            }
            // Only entries marked last are used, so a single code word fills a block. The
            // remainder reuses entries if there are fewer than 32.
            w.Put(lastCodes[size_t(mb * 4 + b) % lastCodes.size()]->bits).Put((mb + b) % 2 ? "1" : "0");
        }
    w.Stuff();
    return w.Bytes();
}

TEST(ReversibleVlc, BackwardDecodingRecoversTheMacroblocksAfterDamage) {
    const DecodeResult intact = DecodeDirect(ReversibleStream(false));
    ASSERT_EQ(intact.frames.size(), 2u);
    EXPECT_EQ(intact.stats.concealed, 0u);
    const DecodeResult forward = DecodeDirect(ReversibleStream(true));
    // The same damaged bytes are decoded with and without "-r", which turns on backward decoding,
    // so any difference comes from the option.
    const DecodeResult both = DecodeDirect(ReversibleStream(true), "-r");
    ASSERT_EQ(forward.frames.size(), 2u);
    ASSERT_EQ(both.frames.size(), 2u);
    EXPECT_EQ(forward.stats.backwardRecovered, 0u);
    // Of the eight coded macroblocks, 0 and 1 decode forward and 2 is lost, which leaves five to
    // recover.
    EXPECT_EQ(both.stats.backwardRecovered, 5u) << "macroblocks 3 to 7";
    // Compares luminance only, and only in the first macroblock row, so `mb` must stay below 11.
    auto mbEqual = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int mb) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const size_t i = size_t(y) * 176 + size_t(mb) * 16 + size_t(x);
                if (a[i] != b[i]) return false;
            }
        return true;
    };
    for (int mb = 3; mb < 8; ++mb) {
        EXPECT_TRUE(mbEqual(both.frames[1], intact.frames[1], mb)) << mb;
        // Forward decoding stops at the damage, so these must differ from the intact picture;
        // otherwise the recovery check above would prove nothing.
        EXPECT_FALSE(mbEqual(forward.frames[1], intact.frames[1], mb)) << mb;
    }
    EXPECT_TRUE(mbEqual(both.frames[1], intact.frames[1], 1)) << "decoded forward before the damage";
    EXPECT_FALSE(mbEqual(both.frames[1], intact.frames[1], 2)) << "the damaged macroblock is concealed";
}

}  // namespace
}  // namespace framedecoder::testing
