// Stream headers: what the VOL and visual object headers accept and reject (hand-made and
// ffmpeg-made streams), InitFromMemory's 64-byte window, options, units without pictures,
// and hand-made pictures for paths ffmpeg never encodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/messages.h"
#include "nvr/lib/framedecoder/core/sd_visual_object.h"
#include "nvr/lib/framedecoder/core/tests/bit_writer.h"
#include "nvr/lib/framedecoder/core/tests/decoder_test_support.h"
#include "nvr/lib/framedecoder/core/tests/hand_streams.h"

namespace framedecoder::testing {
namespace {

// An I-VOP of 2x2 macroblocks: DC by VLC (size 0: grey) or, with intra_dc_vlc_thr 7, the
// DC as the first intra TCOEF event of each luminance block.
void PutGreyIVop(BitWriter& w, int thr, int time, uint32_t dcEventLevel = 1) {
    // The time increment is written in 5 bits, which suits resolutions from 17 to 32, such as the
    // default 25. Quantizer 4 gives a luminance DC scale of 8.
    w.StartCode(0xB6).Put("00").Put("0 1").Put(uint32_t(time), 5).Put("1 1").Put(uint32_t(thr), 3).Put(4, 5);
    for (int mb = 0; mb < 4; ++mb) {
        // Under threshold 7 no separate DC codes are sent, so each luminance block must be marked
        // as coded to carry its DC, and the uncoded chrominance blocks keep their predicted value.
        // `dcEventLevel` has no effect in the other branch.
        if (thr == 7) {
            w.Put("1").Put("0").Put("11");  // intra, cbpc 00, no AC prediction, all luminance coded
            for (int b = 0; b < 4; ++b) {
                // last 1, run 0, level 1..2 of the intra table, positive
                w.Put(dcEventLevel == 1 ? "0111" : "001100").Put("0");
            }
        } else {
            w.Put("1").Put("0").Put("0011");  // nothing coded
            // Size 0 codes, 011 for luminance and 11 for chrominance, mean a zero differential, so
            // the blocks stay at the predicted grey of 128.
            for (int b = 0; b < 4; ++b) w.Put("011");
            w.Put("11 11");
        }
    }
    w.Stuff();
}

// Runs only the header parse and returns its message, nullptr meaning accepted. Pass `keep` to
// inspect the parsed fields afterwards; otherwise the object dies on return, so the message text
// has to outlive it.
const char* PreDecodeText(const std::vector<uint8_t>& bytes, SDVisualObject* keep = nullptr) {
    VideoFormat f;
    SDVisualObject local(nullptr, nullptr, &f);
    SDVisualObject& obj = keep ? *keep : local;
    rt_BitIn in;
    in.AttachBuffer(bytes.data(), bytes.size());
    return obj.PreDecode(in);
}

// The bare VOP start code closes the last header, as the first picture of a real stream would.
std::vector<uint8_t> HeaderBytes(const VolFields& v) {
    BitWriter w;
    PutHeaders(w, v);
    w.StartCode(0xB6);
    return w.Bytes();
}

TEST(Headers, ProfileAndLevel) {
    // A null text marks a profile that must be accepted.
    const struct {
        int profile;
        const char* text;
    } cases[] = {{1, nullptr},           {2, nullptr},
                 {3, nullptr},           {4, nullptr},
                 {8, nullptr},           {0, msg::kBadProfile},
                 {5, msg::kBadProfile},  {6, msg::kBadProfile},
                 {33, msg::kBadProfile}, {0xF1, msg::kBadProfile}};
    for (const auto& c : cases) {
        VolFields v;
        v.profile = c.profile;
        const char* m = PreDecodeText(HeaderBytes(v));
        if (c.text == nullptr)
            EXPECT_EQ(m, nullptr) << c.profile;
        else
            EXPECT_STREQ(m, c.text) << c.profile;
    }
}

TEST(Headers, VolFieldsRejectedWithTheirTexts) {
    // Each case spoils one property of an otherwise accepted header, so the expected text points
    // to that property. 8176 fits the 13-bit fields (up to 8191) and is 511 whole macroblocks, so
    // that case is refused for the picture size itself.
    const struct {
        const char* what;
        void (*edit)(VolFields&);
        const char* text;
    } cases[] = {
        {"visual object type", [](VolFields& v) { v.voType = 2; }, msg::kNotVideoObject},
        {"object type", [](VolFields& v) { v.objectType = 17; }, msg::kVolObjectType},
        {"shape", [](VolFields& v) { v.shape = 1; }, msg::kVolShape},
        {"interlaced", [](VolFields& v) { v.interlaced = true; }, msg::kVolInterlaced},
        {"sprite", [](VolFields& v) { v.sprite = true; }, msg::kVolSprite},
        {"scalability", [](VolFields& v) { v.scalability = true; }, msg::kVolScalable},
        {"marker", [](VolFields& v) { v.volMarker = false; }, msg::kVolMarker},
        {"resolution 0", [](VolFields& v) { v.resolution = 0; }, msg::kVolTimeResolution},
        {"width 0", [](VolFields& v) { v.width = 0; }, msg::kVolSize},
        {"8176x8176", [](VolFields& v) { v.width = v.height = 8176; }, msg::kVolSize},
    };
    for (const auto& c : cases) {
        VolFields v;
        c.edit(v);
        EXPECT_STREQ(PreDecodeText(HeaderBytes(v)), c.text) << c.what;
    }
}

TEST(Headers, AcceptedVariants) {
    {
        VolFields v;
        // Without the sequence header there is no profile to check or to name: the stream is
        // accepted and Describe prints "Reserved." instead.
        v.profile = -1;
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        EXPECT_EQ(PreDecodeText(HeaderBytes(v), &obj), nullptr);
        std::string text;
        obj.Describe(text);
        EXPECT_EQ(
            text,
            "<< MPEG-4 Video Decoder >>\n   Width = 32.   Height = 32\n   Reserved.   QuantType = H263\n");
    }
    {
        VolFields v;  // a 5-bit fixed_vop_time_increment before the width
        v.resolution = 30;
        // The increment 29 takes 5 bits. Reading it in another width would shift the fields behind
        // it, which the 352 and 288 checks would show.
        v.fixedRate = true;
        v.fixedIncrement = 29;
        v.width = 352;
        v.height = 288;
        v.verid = 2;  // read with the version 1 fields
        v.quantType = 1;
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        EXPECT_EQ(PreDecodeText(HeaderBytes(v), &obj), nullptr);
        EXPECT_EQ(obj.DisplayWidth(), 352);
        EXPECT_EQ(obj.DisplayHeight(), 288);
        EXPECT_EQ(obj.Vol().quantType, 1);
    }
    {
        VolFields v;
        // Two estimates are switched on, each an 8-bit field in later VOP headers. An I-VOP
        // carries the intra-block one, so 8 bits; a P-VOP carries that and the motion one, so 16.
        v.complexity = true;
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        EXPECT_EQ(PreDecodeText(HeaderBytes(v), &obj), nullptr);
        EXPECT_EQ(obj.Vol().complexityBitsI, 8);
        EXPECT_EQ(obj.Vol().complexityBitsP, 16);
    }
}

TEST(Headers, CutHeadersFailWithoutHanging) {
    VolFields v;
    v.userData = true;  // user data running to the end of the block
    BitWriter w;
    // No start code follows the user data, so a search for the next one reaches the end of the
    // block and has to give up there.
    PutHeaders(w, v);
    MP4SPdec dec;
    EXPECT_FALSE(dec.InitFromMemory(w.Bytes().data(), w.Bytes().size(), nullptr));
    const auto full = HeaderBytes(VolFields{});
    // Cuts run from an empty block to one 7 bytes short, where the 4-byte VOP start code and the
    // last 3 header bytes are missing.
    for (size_t n = 0; n + 6 < full.size(); ++n) {
        MP4SPdec cut;
        EXPECT_FALSE(cut.InitFromMemory(full.data(), n, nullptr)) << n;
    }
    // The uncut bytes must pass, which shows that the refusals above come from the cutting.
    MP4SPdec ok;
    EXPECT_TRUE(ok.InitFromMemory(full.data(), full.size(), nullptr));
}

TEST(Headers, ShortHeaderSourceFormat) {
    // Width 0 marks a refused format. Codes 2, 3 and 4 are QCIF, CIF and 4CIF; their neighbours 1
    // and 5 must be turned down.
    const struct {
        uint32_t format;
        int width;
    } cases[] = {{2, 176}, {3, 352}, {4, 704}, {1, 0}, {5, 0}};
    for (const auto& c : cases) {
        BitWriter w;
        // A short header has no VOL: after the start code and temporal reference, the 3-bit source
        // format alone gives the picture size.
        w.Put(0x20, 22).Put(0, 8).Put("10 000").Put(c.format, 3).Put("0 0000").Put(5, 5).Put("0 0").Stuff();
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        const char* m = PreDecodeText(w.Bytes(), &obj);
        if (c.width == 0) {
            EXPECT_STREQ(m, msg::kBadSourceFormat) << c.format;
        } else {
            EXPECT_EQ(m, nullptr);
            EXPECT_TRUE(obj.ShortHeader());
            EXPECT_EQ(obj.DisplayWidth(), c.width);
        }
    }
}

TEST(Headers, OptionLetters) {
    VideoFormat f;
    EXPECT_EQ(SDVisualObject(nullptr, "-p", &f).LastMessage(), nullptr);
    // The word after the space raises no complaint, and the next line shows that the dash may be
    // left out.
    EXPECT_EQ(SDVisualObject(nullptr, "-pr tail", &f).LastMessage(), nullptr);
    EXPECT_EQ(SDVisualObject(nullptr, "p", &f).LastMessage(), nullptr);
    // One unknown letter is reported even after a valid one, and a second dash counts as unknown
    // too.
    EXPECT_STREQ(SDVisualObject(nullptr, "-px", &f).LastMessage(), msg::kBadOption);
    EXPECT_STREQ(SDVisualObject(nullptr, "--", &f).LastMessage(), msg::kBadOption);
}

// Decodes hand-made bytes through MP4SPdec over one block source.
DecodeResult DecodeBytes(const std::vector<uint8_t>& s, const char* options = nullptr) {
    return DecodeDirect(s, options);
}

TEST(Pictures, UnitWithOnlyASequenceHeaderGivesNoPicture) {
    BitWriter w;
    PutHeaders(w, VolFields{});
    const auto header = w.Bytes();
    MP4SPdec dec;
    CaptureOut out;
    rt_BitIn src;
    src.AttachBuffer(header.data(), header.size());
    dec.SetOutput(&out);
    // The same bytes are used twice: InitFromMemory parses them from memory, then DecodeFrame
    // reads them from `src`.
    dec.SetInput(&src);
    ASSERT_TRUE(dec.InitFromMemory(header.data(), header.size(), nullptr));
    // A positive result does not promise a picture, so a caller must look at the output to know.
    EXPECT_GT(dec.DecodeFrame(), 0);
    EXPECT_TRUE(out.frames.empty());
}

TEST(Pictures, BadOptionMessageStaysUntilTheFirstPicture) {
    BitWriter w;
    PutHeaders(w, VolFields{});
    PutGreyIVop(w, 0, 0);
    const auto s = w.Bytes();
    rt_BitIn src;
    src.AttachBuffer(s.data(), s.size());
    MP4SPdec dec;
    CaptureOut out;
    dec.SetInput(&src);
    dec.SetOutput(&out);
    // An unknown option does not make Init fail; it only leaves a message, which has to be read
    // before the first picture clears it.
    ASSERT_TRUE(dec.Init(&src, "-q"));
    EXPECT_STREQ(dec.LastMessage(), msg::kBadOption);
    EXPECT_GT(dec.DecodeFrame(), 0) << "a VOP decodes and replaces the message";
    EXPECT_EQ(dec.LastMessage(), nullptr);
    EXPECT_EQ(out.frames.size(), 1u);
}

TEST(Pictures, NotCodedAndBVopsShowOrSkip) {
    BitWriter w;
    PutHeaders(w, VolFields{});
    // Level 2 lifts the first block to 130, so repeats of this picture can be told from plain 128
    // grey.
    PutGreyIVop(w, 7, 0, 2);
    // With vop_coded 0 the VOP has no macroblock data, and its output is the previous picture
    // again.
    w.StartCode(0xB6).Put("01").Put("0 1").Put(1, 5).Put("1 0").Stuff();                  // P, vop_coded 0
    // The 16 one bits are filler, not B-VOP data; the VOP is skipped and must not count as a
    // failure.
    w.StartCode(0xB6).Put("10").Put("0 1").Put(2, 5).Put("1 1").Put(0xFFFF, 16).Stuff();  // B-VOP
    // MPEG-4 forbids fcode 0, so no vectors can be read; the expected result is a repeat of the
    // last picture and still no failure.
    w.StartCode(0xB6).Put("01").Put("0 1").Put(3, 5).Put("1 1 0 000").Put(4, 5).Put(0, 3).Stuff();  // fcode 0
    const DecodeResult r = DecodeBytes(w.Bytes());
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.failures, 0);
    ASSERT_EQ(r.frames.size(), 3u) << "the B-VOP gives no picture";
    EXPECT_EQ(r.frames[1], r.frames[0]);
    EXPECT_EQ(r.frames[2], r.frames[0]);
    EXPECT_EQ(r.frames[0][0], 130) << "DC level 2 on the prediction 1024 / 8";
}

TEST(Pictures, IntraDcAsCoefficientMatchesFfmpeg) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    // Threshold 0 takes the DC code path, where level 2 is ignored; 7 sends the DC through the
    // coefficient table. The blocks hold nothing but DC, so inverse DCT rounding cannot differ and
    // exact equality is asked.
    for (int thr : {0, 7}) {
        BitWriter w;
        PutHeaders(w, VolFields{});
        PutGreyIVop(w, thr, 0, 2);
        const auto s = w.Bytes();
        WriteFile(dir.path() / "hand.m4v", s);
        const auto ref = ReferenceDecode(dir, "hand.m4v");
        const DecodeResult r = DecodeBytes(s);
        ASSERT_EQ(r.frames.size(), 1u);
        ASSERT_EQ(ref.size(), r.frames[0].size()) << "thr " << thr;
        EXPECT_EQ(r.frames[0], ref) << "thr " << thr;
    }
}

// An I-VOP of four grey macroblocks, each in a video packet of its own whose header
// extension repeats the VOP time, moved by `secondsOff` whole seconds.
std::vector<uint8_t> PacketStream(int secondsOff) {
    VolFields v;
    // Video packets need resync markers, which the default header disables.
    v.resyncDisable = false;
    BitWriter w;
    PutHeaders(w, v);
    const int vopSeconds = 1, increment = 7;
    // The time is "10", one whole second in unary, then increment 7. It must agree with
    // `vopSeconds`, which the packet headers below use.
    w.StartCode(0xB6).Put("00").Put("10").Put("1").Put(increment, 5).Put("1 1").Put(0, 3).Put(4, 5);
    for (int mb = 0; mb < 4; ++mb) {
        if (mb > 0) {
            // Stuffing comes first because a resync marker must start on a byte boundary. The
            // marker is 16 zeros and a one; the macroblock number takes 2 bits for 4 macroblocks,
            // and the last bit announces the extension.
            w.Stuff().Put(1, 17).Put(uint32_t(mb), 2).Put(4, 5).Put("1");
            // Whole seconds are a run of ones ended by a zero: `secondsOff` 0 writes one, as the
            // VOP did, and 1 writes two.
            for (int k = 0; k < vopSeconds + secondsOff; ++k) w.Put("1");
            w.Put("0 1").Put(increment, 5).Put("1 00 000");
        }
        w.Put("1 0 0011 011 011 011 011 11 11");
    }
    w.Stuff();
    return w.Bytes();
}

TEST(Pictures, PacketHeaderExtensionsCheckTheTime) {
    const DecodeResult same = DecodeBytes(PacketStream(0));
    ASSERT_EQ(same.frames.size(), 1u);
    // Three, not four: the first packet follows the VOP header directly and has no packet header.
    EXPECT_EQ(same.stats.headerExtensions, 3u);
    EXPECT_EQ(same.stats.concealed, 0u);
    EXPECT_EQ(same.frames[0][0], 128);
    const DecodeResult off = DecodeBytes(PacketStream(1));
    ASSERT_EQ(off.frames.size(), 1u);
    // Three neighbouring macroblocks are lost yet the counter rises by 1, so it does not count
    // macroblocks.
    EXPECT_EQ(off.stats.concealed, 1u) << "packets two seconds apart from their VOP are refused";
    EXPECT_EQ(off.frames[0][0], 128) << "the first packet still decoded";
    EXPECT_EQ(off.frames[0][16], 0) << "the refused ones came from the black reference";
}

TEST(Pictures, SkipFrameReleasesOnceAndDecodingGoesOn) {
    BitWriter w;
    PutHeaders(w, VolFields{});
    PutGreyIVop(w, 0, 0);
    const auto s = w.Bytes();
    MP4SPdec dec;
    CaptureOut out;
    rt_BitIn empty;
    empty.AttachBuffer(nullptr, 0);
    dec.SetOutput(&out);
    dec.SetInput(&empty);
    ASSERT_TRUE(dec.InitFromMemory(s.data(), s.size(), nullptr));
    EXPECT_EQ(dec.SkipFrame(), -1) << "nothing to consume";
    rt_BitIn src;
    src.AttachBuffer(s.data(), s.size());
    // A new source replaces the empty one without another Init, so the failed skip must leave the
    // decoder usable.
    dec.SetInput(&src);
    EXPECT_GT(dec.DecodeFrame(), 0);
    EXPECT_EQ(out.frames.size(), 1u);
}

// ffmpeg-made headers.
struct FfmpegHeaderCase {
    const char* name;
    const char* args;
    // Removes the profile, so that the stream gets past the profile check and the VOL checks are
    // reached.
    bool stripSequenceHeader;
    const char* text;  // nullptr: accepted
};

class FfmpegHeaders : public ::testing::TestWithParam<FfmpegHeaderCase> {};

TEST_P(FfmpegHeaders, AcceptedOrRejected) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const auto& c = GetParam();
    TempDir dir;
    auto s = MakeStream(dir, "testsrc2=size=176x144:rate=25", 3, std::string("-c:v mpeg4 ") + c.args);
    ASSERT_FALSE(s.empty());
    // Five bytes are the 4-byte start code and the profile byte.
    if (c.stripSequenceHeader) s.erase(s.begin(), s.begin() + 5);
    if (c.text == nullptr)
        EXPECT_EQ(PreDecodeText(s), nullptr);
    else
        EXPECT_STREQ(PreDecodeText(s), c.text);
}

// B-frames and quarter-pel each come twice: with the sequence header the profile is refused first,
// without it the same stream fails on its VOL object type. The interlaced stream passes the
// profile check and is caught by its VOL flag.
const FfmpegHeaderCase kFfmpegHeaderCases[] = {
    {"simple", "-bf 0", false, nullptr},
    {"level3", "-bf 0 -level 3", false, nullptr},
    {"level5", "-bf 0 -level 5", false, msg::kBadProfile},
    {"bframes", "-bf 1", false, msg::kBadProfile},
    {"bframes_no_vos", "-bf 1", true, msg::kVolObjectType},
    {"qpel", "-bf 0 -flags +qpel", false, msg::kBadProfile},
    {"qpel_no_vos", "-bf 0 -flags +qpel", true, msg::kVolObjectType},
    {"interlaced", "-bf 0 -flags +ildct+ilme", false, msg::kVolInterlaced},
};

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegHeaders, ::testing::ValuesIn(kFfmpegHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FfmpegInit, FirstSixtyFourBytes) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    // ffmpeg writes its version as user data unless bitexact is set, so the two runs put different
    // bytes into the 64-byte window.
    for (const char* flags : {"", "-flags +bitexact"}) {
        const auto s =
            MakeStream(dir, "testsrc2=size=352x288:rate=25", 3, std::string("-c:v mpeg4 -bf 0 ") + flags);
        ASSERT_GE(s.size(), 64u);
        VideoDecProxy dec;
        ASSERT_TRUE(dec.InitFromMemory(s.data(), 64, nullptr)) << flags;
        std::string text;
        EXPECT_TRUE(dec.Describe(text));
        EXPECT_EQ(text,
                  "<< MPEG-4 Video Decoder >>\n   Width = 352.   Height = 288\n   Simple Profile Level 1.   "
                  "QuantType = H263\n");
        const VideoFormat* f = dec.GetFormat();
        EXPECT_EQ(f->code, 83u);
        EXPECT_EQ(f->width, 352);
        EXPECT_EQ(f->height, 288);
        EXPECT_EQ(f->stride, 352u);
        // 352 * 288 * 3 / 2: a full luminance plane and two chrominance planes of a quarter of its
        // size.
        EXPECT_EQ(f->size, 152064u);
        // Cut inside the VOL: refused.
        VideoDecProxy cut;
        EXPECT_FALSE(cut.InitFromMemory(s.data(), 24, nullptr)) << flags;
    }
}

TEST(FfmpegInit, SubQcifShortHeaderRejected) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    // 128x96 is source format 1, the code ShortHeaderSourceFormat refuses in a hand-made header.
    const auto s = MakeStream(dir, "testsrc2=size=128x96:rate=25", 2, "-c:v h263", "s.h263");
    ASSERT_FALSE(s.empty());
    EXPECT_STREQ(PreDecodeText(s), msg::kBadSourceFormat);
    MP4SPdec dec;
    EXPECT_FALSE(dec.InitFromMemory(s.data(), s.size(), nullptr));
}

}  // namespace
}  // namespace framedecoder::testing

namespace framedecoder::testing {
namespace {

// 32x32: an I-VOP whose blocks have distinct DC values and a horizontal cosine, then a P-VOP
// (fcode 2, rounding type 1) whose first macroblock points 20 pixels left of the picture and
// 1.5 lines up, the others not coded.
std::vector<uint8_t> EdgeVectorStream(uint32_t roundingType) {
    BitWriter w;
    PutHeaders(w, VolFields{});
    w.StartCode(0xB6).Put("00").Put("0 1").Put(0, 5).Put("1 1").Put(0, 3).Put(4, 5);
    for (int mb = 0; mb < 4; ++mb) {
        w.Put("1 0 11");
        for (int b = 0; b < 6; ++b) {
            if (b < 4)
                w.Put("010").Put(uint32_t(4 + mb + b), 3).Put("0111").Put(b % 2 ? "1" : "0");
            else
                w.Put("11");
        }
    }
    w.Stuff();
    // The vector needs fcode 2: 20 pixels are 40 half-pels, beyond the 32 that fcode 1 reaches.
    w.StartCode(0xB6)
        .Put("01")
        .Put("0 1")
        .Put(1, 5)
        .Put("1 1")
        .Put(roundingType, 1)
        .Put(0, 3)
        .Put(4, 5)
        .Put(2, 3);
    // With fcode 2 a vector magnitude is (code - 1) * 2 + residual + 1 half-pels. Horizontally
    // code 20 with residual 1 gives 40, or 20 pixels; vertically code 2 with residual 0 gives 3,
    // or 1.5 lines. Both sign bits are 1, hence left and up.
    w.Put("0 1 11").Put("0000001000 1 1").Put("001 1 0");
    w.Put("1 1 1");
    w.Stuff();
    return w.Bytes();
}

TEST(Pictures, VectorsOutsideThePictureMatchFfmpeg) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (uint32_t rounding : {0u, 1u}) {
        const auto s = EdgeVectorStream(rounding);
        WriteFile(dir.path() / "edge.m4v", s);
        const auto ref = ReferenceDecode(dir, "edge.m4v");
        const DecodeResult r = DecodeBytes(s);
        ASSERT_EQ(r.frames.size(), 2u);
        // The reference holds both pictures back to back, so the P picture starts one frame size
        // in.
        ASSERT_EQ(ref.size(), 2 * r.frames[0].size());
        EXPECT_EQ(r.stats.concealed, 0u);
        // The cosine in the blocks lets the two inverse DCTs round differently, so a difference of
        // up to 2 is allowed.
        int worst = 0;
        for (size_t i = 0; i < r.frames[1].size(); ++i)
            worst = std::max(worst, std::abs(int(r.frames[1][i]) - int(ref[r.frames[0].size() + i])));
        EXPECT_LE(worst, 2) << "rounding " << rounding;
        // Every column of the moved macroblock repeats the reference's first column.
        for (int y = 0; y < 16; ++y)
            for (int x = 1; x < 16; ++x)
                EXPECT_EQ(r.frames[1][size_t(y) * 32 + x], r.frames[1][size_t(y) * 32]);
    }
}

}  // namespace
}  // namespace framedecoder::testing

namespace framedecoder::testing {
namespace {

// A grey intra macroblock whose four luminance DC differentials are `dc` (size 3 codes).
void PutDcMacroblock(BitWriter& w, uint32_t dc) {
    // Callers pass 4 to 7, which as size 3 differentials stand for themselves; values below 4
    // would mean negative ones.
    w.Put("1 0 0011");
    for (int b = 0; b < 4; ++b) w.Put("010").Put(dc, 3);
    w.Put("11 11");
}

// 2x2 macroblocks in four packets; the packet headers give the numbers in `numbers` and
// `junk` puts an extra byte between the first packet and its marker.
std::vector<uint8_t> JumpStream(const int numbers[3], bool junk) {
    VolFields v;
    v.resyncDisable = false;
    BitWriter w;
    PutHeaders(w, v);
    w.StartCode(0xB6).Put("00").Put("0 1").Put(0, 5).Put("1 1").Put(0, 3).Put(4, 5);
    PutDcMacroblock(w, 4);
    for (int p = 0; p < 3; ++p) {
        w.Stuff();
        // The byte comes after the stuffing, so the first packet decodes in full but does not end
        // where the next marker begins.
        if (p == 0 && junk) w.Put(0x55, 8);
        // The numbers must be 0 to 3 to fit the 2 bits. The final 0 means no header extension.
        w.Put(1, 17).Put(uint32_t(numbers[p]), 2).Put(4, 5).Put("0");
        PutDcMacroblock(w, uint32_t(5 + p));
    }
    w.Stuff();
    return w.Bytes();
}

TEST(Pictures, PacketNumberJumpsAfterCleanPacketsAreNotFollowed) {
    // After macroblock 0 the decoder expects 1, yet the next header says 2. After a clean packet
    // it keeps its own count, and the three packets fill 1, 2 and 3. After the junk byte it
    // follows the header and macroblock 1 is left to concealment.
    const int jumping[3] = {2, 3, 3};
    const DecodeResult clean = DecodeBytes(JumpStream(jumping, false));
    ASSERT_EQ(clean.frames.size(), 1u);
    EXPECT_EQ(clean.stats.concealed, 0u) << "every packet lands on the expected macroblock";
    const uint8_t mb1 = clean.frames[0][16];  // top-right macroblock
    const DecodeResult dirty = DecodeBytes(JumpStream(jumping, true));
    ASSERT_EQ(dirty.frames.size(), 1u);
    EXPECT_EQ(dirty.stats.concealed, 1u) << "after a packet that ended elsewhere the gap is concealed";
    EXPECT_EQ(dirty.frames[0][16], 0) << "the skipped macroblock came from the black reference";
    // Macroblock 1 is not black in the clean run, so the 0 above really shows concealment.
    EXPECT_NE(mb1, 0);
}

TEST(Pictures, EscapeLevel2048FailsThePacket) {
    // The escaped level is 12-bit two's complement: 2047 is the largest positive value, while 2048
    // is the pattern of -2048, which the standard forbids.
    for (uint32_t level : {2047u, 2048u}) {
        BitWriter w;
        PutHeaders(w, VolFields{});
        w.StartCode(0xB6).Put("00").Put("0 1").Put(0, 5).Put("1 1").Put(0, 3).Put(4, 5);
        w.Put("1 0 00011");  // intra, cbpy 0100: block 1 coded
        for (int b = 0; b < 4; ++b) {
            w.Put("011");
            // A fixed-length escape: last 1, run 5, then the raw level between two marker bits. It
            // goes to block 1 alone, the one that the cbpy code announces.
            if (b == 1) w.Put("0000011 11 1").Put(5, 6).Put("1").Put(level, 12).Put("1");
        }
        w.Put("11 11");
        for (int mb = 1; mb < 4; ++mb) PutDcMacroblock(w, 4);
        w.Stuff();
        const DecodeResult r = DecodeBytes(w.Bytes());
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.stats.concealed, level == 2048 ? 1u : 0u) << level;
    }
}

TEST(Pictures, ShortHeaderFourVectorMacroblockFails) {
    BitWriter w;
    // QCIF I picture: every macroblock intra with INTRADC 64 and nothing else coded.
    w.Put(0x20, 22).Put(0, 8).Put("10 000 010").Put("0 0000").Put(8, 5).Put("0 0");
    for (int mb = 0; mb < 99; ++mb) {
        w.Put("1 0011");
        // INTRADC is a plain 8-bit value without prediction, scaled by 8, so 64 decodes to samples
        // of 64.
        for (int b = 0; b < 6; ++b) w.Put(64, 8);
    }
    w.AlignZero();
    // P picture: three zero-vector macroblocks, then a four-vector type.
    w.Put(0x20, 22).Put(1, 8).Put("10 000 010").Put("1 0000").Put(8, 5).Put("0 0");
    for (int mb = 0; mb < 3; ++mb) w.Put("0 1 11 1 1");
    // Short header streams do not allow type 010, so decoding stops here and macroblocks 3 to 98
    // are lost.
    w.Put("0 010 11");
    w.AlignZero();
    w.Put(0x3F, 22).AlignZero();
    const DecodeResult r = DecodeBytes(w.Bytes());
    ASSERT_TRUE(r.initOk);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.stats.concealed, 1u);
    EXPECT_EQ(r.frames[0][0], 64);
    // The first three macroblocks are zero-vector copies and the other 96 are concealed from the
    // same picture, so the whole frame must match.
    EXPECT_EQ(r.frames[1], r.frames[0]) << "lost macroblocks came from the reference";
}

}  // namespace
}  // namespace framedecoder::testing
