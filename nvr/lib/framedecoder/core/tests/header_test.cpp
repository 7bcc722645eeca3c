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

namespace framedecoder::testing {
namespace {

struct VolSpec {
    int profile = 1;  // -1: no visual object sequence header
    int voType = 1;
    int objectType = 1;
    int verid = 0;  // 0: no object layer identifier
    int shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t fixedIncrement = 0;
    uint32_t width = 32, height = 32;
    bool interlaced = false;
    bool sprite = false;
    int quantType = 0;
    bool complexity = false;
    bool resyncDisable = true;
    bool scalability = false;
    bool volMarker = true;
    bool userData = false;
};

void PutHeaders(BitWriter& w, const VolSpec& v) {
    if (v.profile >= 0) w.StartCode(0xB0).Put(uint32_t(v.profile), 8);
    w.StartCode(0xB5).Put("0").Put(uint32_t(v.voType), 4).Put("0").Stuff();
    w.StartCode(0x00);
    w.StartCode(0x20).Put("0").Put(uint32_t(v.objectType), 8);
    if (v.verid > 0) w.Put("1").Put(uint32_t(v.verid), 4).Put(1, 3);
    else w.Put("0");
    w.Put("0001").Put("0").Put(uint32_t(v.shape), 2).Put("1").Put(v.resolution, 16).Put("1");
    w.Put(v.fixedRate ? "1" : "0");
    if (v.fixedRate) {
        int bits = 1;
        while ((1u << bits) < v.resolution) ++bits;
        w.Put(v.fixedIncrement, bits);
    }
    w.Put(v.volMarker ? "1" : "0").Put(v.width, 13).Put("1").Put(v.height, 13).Put("1");
    w.Put(v.interlaced ? "1" : "0").Put("1").Put(v.sprite ? "1" : "0").Put("0").Put(uint32_t(v.quantType), 1);
    if (v.quantType) w.Put("00");
    if (v.complexity) {
        // method 0; shape disabled; texture set 1 with intra_blocks; set 2 disabled; MC with apm.
        w.Put("0 00").Put("1").Put("0 1000").Put("1").Put("1").Put("0 100000").Put("1");
    } else {
        w.Put("1");
    }
    w.Put(v.resyncDisable ? "1" : "0").Put("0").Put(v.scalability ? "1" : "0").Stuff();
    if (v.userData) w.StartCode(0xB2).Put(0x4C617663, 32);
}

// An I-VOP of 2x2 macroblocks: DC by VLC (size 0: grey) or, with intra_dc_vlc_thr 7, the
// DC as the first intra TCOEF event of each luminance block.
void PutGreyIVop(BitWriter& w, int thr, int time, uint32_t dcEventLevel = 1) {
    w.StartCode(0xB6).Put("00").Put("0 1").Put(uint32_t(time), 5).Put("1 1").Put(uint32_t(thr), 3).Put(4, 5);
    for (int mb = 0; mb < 4; ++mb) {
        if (thr == 7) {
            w.Put("1").Put("0").Put("11");  // intra, cbpc 00, no AC prediction, all luminance coded
            for (int b = 0; b < 4; ++b) {
                // last 1, run 0, level 1..2 of the intra table, positive
                w.Put(dcEventLevel == 1 ? "0111" : "001100").Put("0");
            }
        } else {
            w.Put("1").Put("0").Put("0011");  // nothing coded
            for (int b = 0; b < 4; ++b) w.Put("011");
            w.Put("11 11");
        }
    }
    w.Stuff();
}

const char* PreDecodeText(const std::vector<uint8_t>& bytes, SDVisualObject* keep = nullptr) {
    VideoFormat f;
    SDVisualObject local(nullptr, nullptr, &f);
    SDVisualObject& obj = keep ? *keep : local;
    rt_BitIn in;
    in.AttachBuffer(bytes.data(), bytes.size());
    return obj.PreDecode(in);
}

std::vector<uint8_t> HeaderBytes(const VolSpec& v) {
    BitWriter w;
    PutHeaders(w, v);
    w.StartCode(0xB6);
    return w.Bytes();
}

TEST(Headers, ProfileAndLevel) {
    const struct {
        int profile;
        const char* text;
    } cases[] = {{1, nullptr}, {2, nullptr}, {3, nullptr},         {4, nullptr},
                 {8, nullptr}, {0, msg::kBadProfile}, {5, msg::kBadProfile}, {6, msg::kBadProfile},
                 {33, msg::kBadProfile}, {0xF1, msg::kBadProfile}};
    for (const auto& c : cases) {
        VolSpec v;
        v.profile = c.profile;
        const char* m = PreDecodeText(HeaderBytes(v));
        if (c.text == nullptr) EXPECT_EQ(m, nullptr) << c.profile;
        else EXPECT_STREQ(m, c.text) << c.profile;
    }
}

TEST(Headers, VolFieldsRejectedWithTheirTexts) {
    const struct {
        const char* what;
        void (*edit)(VolSpec&);
        const char* text;
    } cases[] = {
        {"visual object type", [](VolSpec& v) { v.voType = 2; }, msg::kNotVideoObject},
        {"object type", [](VolSpec& v) { v.objectType = 17; }, msg::kVolObjectType},
        {"shape", [](VolSpec& v) { v.shape = 1; }, msg::kVolShape},
        {"interlaced", [](VolSpec& v) { v.interlaced = true; }, msg::kVolInterlaced},
        {"sprite", [](VolSpec& v) { v.sprite = true; }, msg::kVolSprite},
        {"scalability", [](VolSpec& v) { v.scalability = true; }, msg::kVolScalable},
        {"marker", [](VolSpec& v) { v.volMarker = false; }, msg::kVolMarker},
        {"resolution 0", [](VolSpec& v) { v.resolution = 0; }, msg::kVolTimeResolution},
        {"width 0", [](VolSpec& v) { v.width = 0; }, msg::kVolSize},
        {"8176x8176", [](VolSpec& v) { v.width = v.height = 8176; }, msg::kVolSize},
    };
    for (const auto& c : cases) {
        VolSpec v;
        c.edit(v);
        EXPECT_STREQ(PreDecodeText(HeaderBytes(v)), c.text) << c.what;
    }
}

TEST(Headers, AcceptedVariants) {
    {
        VolSpec v;
        v.profile = -1;
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        EXPECT_EQ(PreDecodeText(HeaderBytes(v), &obj), nullptr);
        std::string text;
        obj.Describe(text);
        EXPECT_EQ(text, "<< MPEG-4 Video Decoder >>\n   Width = 32.   Height = 32\n   Reserved.   QuantType = H263\n");
    }
    {
        VolSpec v;  // a 5-bit fixed_vop_time_increment before the width
        v.resolution = 30;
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
        VolSpec v;
        v.complexity = true;
        VideoFormat f;
        SDVisualObject obj(nullptr, nullptr, &f);
        EXPECT_EQ(PreDecodeText(HeaderBytes(v), &obj), nullptr);
        EXPECT_EQ(obj.Vol().complexityBitsI, 8);
        EXPECT_EQ(obj.Vol().complexityBitsP, 16);
    }
}

TEST(Headers, CutHeadersFailWithoutHanging) {
    VolSpec v;
    v.userData = true;  // user data running to the end of the block
    BitWriter w;
    PutHeaders(w, v);
    MP4SPdec dec;
    EXPECT_FALSE(dec.InitFromMemory(w.Bytes().data(), w.Bytes().size(), nullptr));
    const auto full = HeaderBytes(VolSpec{});
    for (size_t n = 0; n + 6 < full.size(); ++n) {
        MP4SPdec cut;
        EXPECT_FALSE(cut.InitFromMemory(full.data(), n, nullptr)) << n;
    }
    MP4SPdec ok;
    EXPECT_TRUE(ok.InitFromMemory(full.data(), full.size(), nullptr));
}

TEST(Headers, ShortHeaderSourceFormat) {
    const struct {
        uint32_t format;
        int width;
    } cases[] = {{2, 176}, {3, 352}, {4, 704}, {1, 0}, {5, 0}};
    for (const auto& c : cases) {
        BitWriter w;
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
    EXPECT_EQ(SDVisualObject(nullptr, "-pr tail", &f).LastMessage(), nullptr);
    EXPECT_EQ(SDVisualObject(nullptr, "p", &f).LastMessage(), nullptr);
    EXPECT_STREQ(SDVisualObject(nullptr, "-px", &f).LastMessage(), msg::kBadOption);
    EXPECT_STREQ(SDVisualObject(nullptr, "--", &f).LastMessage(), msg::kBadOption);
}

// Decodes hand-made bytes through MP4SPdec over one block source.
DecodeResult DecodeBytes(const std::vector<uint8_t>& s, const char* options = nullptr) { return DecodeDirect(s, options); }

TEST(Pictures, UnitWithOnlyASequenceHeaderGivesNoPicture) {
    BitWriter w;
    PutHeaders(w, VolSpec{});
    const auto header = w.Bytes();
    MP4SPdec dec;
    CaptureOut out;
    rt_BitIn src;
    src.AttachBuffer(header.data(), header.size());
    dec.SetOutput(&out);
    dec.SetInput(&src);
    ASSERT_TRUE(dec.InitFromMemory(header.data(), header.size(), nullptr));
    EXPECT_GT(dec.DecodeFrame(), 0);
    EXPECT_TRUE(out.frames.empty());
}

TEST(Pictures, BadOptionMessageStaysUntilTheFirstPicture) {
    BitWriter w;
    PutHeaders(w, VolSpec{});
    PutGreyIVop(w, 0, 0);
    const auto s = w.Bytes();
    rt_BitIn src;
    src.AttachBuffer(s.data(), s.size());
    MP4SPdec dec;
    CaptureOut out;
    dec.SetInput(&src);
    dec.SetOutput(&out);
    ASSERT_TRUE(dec.Init(&src, "-q"));
    EXPECT_STREQ(dec.LastMessage(), msg::kBadOption);
    EXPECT_GT(dec.DecodeFrame(), 0) << "a VOP decodes and replaces the message";
    EXPECT_EQ(dec.LastMessage(), nullptr);
    EXPECT_EQ(out.frames.size(), 1u);
}

TEST(Pictures, NotCodedAndBVopsShowOrSkip) {
    BitWriter w;
    PutHeaders(w, VolSpec{});
    PutGreyIVop(w, 7, 0, 2);
    w.StartCode(0xB6).Put("01").Put("0 1").Put(1, 5).Put("1 0").Stuff();  // P, vop_coded 0
    w.StartCode(0xB6).Put("10").Put("0 1").Put(2, 5).Put("1 1").Put(0xFFFF, 16).Stuff();  // B-VOP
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
    REQUIRE_FFMPEG();
    TempDir dir;
    for (int thr : {0, 7}) {
        BitWriter w;
        PutHeaders(w, VolSpec{});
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

// ffmpeg-made headers.
struct FfmpegHeaderCase {
    const char* name;
    const char* args;
    bool stripSequenceHeader;
    const char* text;  // nullptr: accepted
};

class FfmpegHeaders : public ::testing::TestWithParam<FfmpegHeaderCase> {};

TEST_P(FfmpegHeaders, AcceptedOrRejected) {
    REQUIRE_FFMPEG();
    const auto& c = GetParam();
    TempDir dir;
    auto s = MakeStream(dir, "testsrc2=size=176x144:rate=25", 3, std::string("-c:v mpeg4 ") + c.args);
    ASSERT_FALSE(s.empty());
    if (c.stripSequenceHeader) s.erase(s.begin(), s.begin() + 5);
    if (c.text == nullptr) EXPECT_EQ(PreDecodeText(s), nullptr);
    else EXPECT_STREQ(PreDecodeText(s), c.text);
}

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
    REQUIRE_FFMPEG();
    TempDir dir;
    for (const char* flags : {"", "-flags +bitexact"}) {
        const auto s = MakeStream(dir, "testsrc2=size=352x288:rate=25", 3, std::string("-c:v mpeg4 -bf 0 ") + flags);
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
        EXPECT_EQ(f->size, 152064u);
        // Cut inside the VOL: refused.
        VideoDecProxy cut;
        EXPECT_FALSE(cut.InitFromMemory(s.data(), 24, nullptr)) << flags;
    }
}

TEST(FfmpegInit, SubQcifShortHeaderRejected) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto s = MakeStream(dir, "testsrc2=size=128x96:rate=25", 2, "-c:v h263", "s.h263");
    ASSERT_FALSE(s.empty());
    EXPECT_STREQ(PreDecodeText(s), msg::kBadSourceFormat);
    MP4SPdec dec;
    EXPECT_FALSE(dec.InitFromMemory(s.data(), s.size(), nullptr));
}

}  // namespace
}  // namespace framedecoder::testing
