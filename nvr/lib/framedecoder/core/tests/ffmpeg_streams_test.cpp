// Streams made by ffmpeg's encoders decode through the core with a per-frame PSNR against
// ffmpeg's own decode; unsupported tools are rejected with the decoder's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "nvr/lib/framedecoder/core/tests/decoder_test_support.h"

namespace framedecoder::testing {
namespace {

// Coding types of the pictures in stream order (0 I, 1 P), read from the picture headers.
std::vector<int> PictureTypes(const std::vector<uint8_t>& s, bool shortHeader) {
    std::vector<int> types;
    // The bound leaves six bytes from i on, so the reads up to s[i + 4] stay inside the stream and
    // a header cut off at its very end is not counted.
    for (size_t i = 0; i + 5 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0) continue;
        // Short-header test: the 22-bit start code ends with the bits 100000 at the top of the
        // third byte. A GOB header has its nonzero group number in those same bits, so the 0xFC
        // mask counts pictures and passes over GOBs.
        if (!shortHeader && s[i + 2] == 1 && s[i + 3] == 0xB6) {
            // The coding type is the top two bits behind the start code: 0x10 gives 0 (I), 0x50
            // gives 1 (P). Types 2 and 3 are dropped, and the count check in PsnrGate would then
            // fail if the decoder delivered such a picture.
            const int t = s[i + 4] >> 6;
            if (t <= 1) types.push_back(t);
        } else if (shortHeader && (s[i + 2] & 0xFC) == 0x80) {
            // PSC (22) + TR (8) + 8 PTYPE bits, then picture_coding_type.
            types.push_back((s[i + 4] >> 1) & 1);
        }
    }
    return types;
}

// One encoder run and what it must prove. Source, size and filter are joined as text, so source
// has to end where "size=" can follow, and a nonempty filter has to start with a comma.
struct GateCase {
    const char* name;
    const char* source;  // lavfi source
    const char* filter;  // filters behind the source
    int width, height, frames;
    std::string args;
    bool shortHeader;
    // What the stream must have exercised.
    std::function<void(const DecodeResult&)> check;
};

// The minima start at 99, the value Psnr returns for identical pictures, so a stream without P
// pictures reports a P minimum of 99.
struct Figures {
    double minIntra = 99, minInter = 99, meanInter = 0;
    int inter = 0;
};

class PsnrGate : public ::testing::TestWithParam<GateCase> {};

// Encodes the case, decodes it with both ffmpeg and the core, then compares picture by picture.
// The index i ties together the core's frames, the reference bytes and the parsed coding types, so
// all three must agree in number and order before the loop runs.
TEST_P(PsnrGate, MatchesFfmpegDecode) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const GateCase& c = GetParam();
    TempDir dir;
    const std::string name = c.shortHeader ? "s.h263" : "s.m4v";
    // For fast_motion this gives "testsrc2=rate=25:size=352x288,scroll=h=0.05".
    const std::string src =
        std::string(c.source) + "size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + c.filter;
    const auto stream = MakeStream(dir, src, c.frames, c.args, name);
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the stream";
    const auto ref = ReferenceDecode(dir, name);
    // Planar 4:2:0 takes one and a half bytes per pixel: 352x288 gives 152064. CaptureOut crops to
    // the display size, so its frames have the same length as ffmpeg's.
    const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
    ASSERT_EQ(ref.size() % frameBytes, 0u);
    // The splitter cuts at MPEG-4 start codes, which short-header streams do not have, so those
    // are read straight from one bit source.
    const DecodeResult r = c.shortHeader ? DecodeDirect(stream) : DecodeWithSplitter(stream);
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.failures, 0);
    EXPECT_EQ(r.format.width, c.width);
    EXPECT_EQ(r.format.height, c.height);
    const auto types = PictureTypes(stream, c.shortHeader);
    // These two are assertions, not expectations, because the loop below indexes the reference and
    // the types by frame number.
    ASSERT_EQ(r.frames.size(), ref.size() / frameBytes);
    ASSERT_EQ(types.size(), r.frames.size());
    // Cases that pass nullptr hold an empty std::function, and calling one would throw.
    if (c.check) c.check(r);
    Figures f;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        ASSERT_EQ(r.frames[i].size(), frameBytes);
        const double p = Psnr(r.frames[i].data(), ref.data() + i * frameBytes, frameBytes);
        // Intra pictures stand alone, so they get the tighter limit: 45 dB is a mean squared error
        // of about 2.1, while the 38 dB for P pictures allows about 10.3. P pictures build on
        // earlier decoded ones, so small inverse DCT differences add up.
        if (types[i] == 0) {
            f.minIntra = std::min(f.minIntra, p);
            EXPECT_GE(p, 45.0) << "intra picture " << i;
        } else {
            f.minInter = std::min(f.minInter, p);
            f.meanInter += p;
            ++f.inter;
            EXPECT_GE(p, 38.0) << "P picture " << i;
        }
    }
    // The mean is guarded against division by zero, since intra_only has no P pictures.
    std::printf("[ PSNR ] %-14s %4dx%-4d I min %.2f dB, P min %.2f dB mean %.2f dB (%d P)\n", c.name, c.width,
                c.height, f.minIntra, f.minInter, f.inter ? f.meanInter / f.inter : 0.0, f.inter);
}

// Gives each lambda the exact type of the last GateCase field.
template <typename F>
std::function<void(const DecodeResult&)> Exercised(F f) {
    return f;
}

// The trailing colon lets the test append "size=..." as one more source option.
constexpr const char* kTestsrc = "testsrc2=rate=25:";
constexpr const char* kMandel = "mandelbrot=rate=25:";

// Every case passes either a check, proving that the encoder really used the tool under test, or
// nullptr when matching pictures are enough. The MPEG-4 cases use -bf 0 to keep B pictures out,
// which PictureTypes does not count. With -g 12, a run of 14 frames also crosses into a second
// group, so base and qcif cover an intra picture following P pictures.
const GateCase kGateCases[] = {
    {"base", kTestsrc, "", 352, 288, 14, "-c:v mpeg4 -bf 0 -g 12 -q:v 5", false,
     Exercised([](const DecodeResult& r) {
         EXPECT_GT(r.stats.skipped, 0u);
         EXPECT_GT(r.stats.mbTypes[0], 0u);
         EXPECT_EQ(r.vol.quantType, 0);
     })},
    {"ac_prediction", kTestsrc, "", 352, 288, 6, "-c:v mpeg4 -bf 0 -g 12 -q:v 3 -flags +aic", false,
     Exercised([](const DecodeResult& r) { EXPECT_GT(r.stats.acPredicted, 0u); })},
    {"qcif", kTestsrc, "", 176, 144, 14, "-c:v mpeg4 -bf 0 -g 12 -q:v 5", false, nullptr},
    {"intra_only", kTestsrc, "", 352, 288, 4, "-c:v mpeg4 -bf 0 -g 1 -q:v 3", false,
     Exercised([](const DecodeResult& r) {
         // With -g 1 every picture is intra, so intra macroblocks must appear and type 0, an inter
         // type, must stay at zero.
         EXPECT_GT(r.stats.mbTypes[3], 0u);
         EXPECT_EQ(r.stats.mbTypes[0], 0u);
     })},
    {"escape_q1", kTestsrc, "", 176, 144, 6, "-c:v mpeg4 -bf 0 -g 12 -q:v 1", false,
     Exercised([](const DecodeResult& r) {
         // At this quantiser any of the three escape forms will do; escape_q2 below asks for the
         // first and second separately.
         EXPECT_GT(r.stats.escapes[0] + r.stats.escapes[1] + r.stats.escapes[2], 0u);
     })},
    {"escape_q2", kTestsrc, "", 176, 144, 6, "-c:v mpeg4 -bf 0 -g 12 -q:v 2", false,
     Exercised([](const DecodeResult& r) {
         EXPECT_GT(r.stats.escapes[0], 0u);
         EXPECT_GT(r.stats.escapes[1], 0u);
     })},
    {"mv4", kTestsrc, "", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -flags +mv4", false,
     Exercised([](const DecodeResult& r) { EXPECT_GT(r.stats.mbTypes[2], 0u); })},
    {"mpeg_quant", kTestsrc, "", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -mpeg_quant 1", false,
     Exercised([](const DecodeResult& r) { EXPECT_EQ(r.vol.quantType, 1); })},
    {"loaded_matrices", kTestsrc, "", 352, 288, 6, "-c:v mpeg4 -bf 0 -g 12 -q:v 3 " + kLoadedMatrixArgs, false,
     Exercised([](const DecodeResult& r) {
         EXPECT_EQ(r.vol.quantType, 1);
         // Entry 1 is the first that can tell the tables apart: both start with 8, then the loaded
         // one has 11 where the default has 17.
         EXPECT_NE(r.vol.intraMatrix[1], 17) << "not the default matrix";
     })},
    {"dquant", kTestsrc, "", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 6 -lumi_mask 0.3 -dark_mask 0.3",
     false, Exercised([](const DecodeResult& r) {
         EXPECT_GT(r.stats.mbTypes[1] - r.stats.skipped + r.stats.mbTypes[4], 0u);
     })},
    {"fast_motion", kTestsrc, ",scroll=h=0.05", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 4", false,
     Exercised([](const DecodeResult& r) { EXPECT_GT(r.stats.maxFcode, 1u); })},
    {"packets", kTestsrc, "", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -ps 500", false,
     Exercised([](const DecodeResult& r) {
         // The -ps option makes the encoder insert resync markers. Packet headers must be seen and
         // nothing concealed; otherwise hidden parse errors could still pass the PSNR limits.
         EXPECT_FALSE(r.vol.resyncMarkerDisable);
         EXPECT_GT(r.stats.packetHeaders, 0u);
         EXPECT_EQ(r.stats.concealed, 0u);
     })},
    // A long group of small packets: the drift of the inverse DCT across 29 P pictures.
    {"long_gop", kTestsrc, "", 176, 144, 30, "-c:v mpeg4 -bf 0 -g 30 -q:v 4 -ps 100", false,
     Exercised([](const DecodeResult& r) { EXPECT_EQ(r.stats.concealed, 0u); })},
    {"partitioned", kTestsrc, "", 352, 288, 10, "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -ps 500 -data_partitioning 1",
     false, Exercised([](const DecodeResult& r) {
         // Checks both the VOL flag and the partition count, so a stream that merely announces
         // partitioning does not pass.
         EXPECT_TRUE(r.vol.dataPartitioned);
         EXPECT_GT(r.stats.partitions, 0u);
         EXPECT_EQ(r.stats.concealed, 0u);
     })},
    {"vga", kTestsrc, "", 640, 480, 6, "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -flags +mv4", false, nullptr},
    {"hd720", kMandel, "", 1280, 720, 4, "-c:v mpeg4 -bf 0 -g 12 -q:v 4", false, nullptr},
    {"sxga_motion", kTestsrc, ",scroll=h=0.03:v=0.02", 1280, 960, 3,
     "-c:v mpeg4 -bf 0 -g 12 -q:v 4 -flags +mv4", false,
     Exercised([](const DecodeResult& r) { EXPECT_GT(r.stats.maxFcode, 1u); })},
    {"h263_qcif", kTestsrc, "", 176, 144, 10, "-c:v h263 -g 12 -q:v 4", true,
     Exercised([](const DecodeResult& r) { EXPECT_TRUE(r.vol.shortHeader); })},
    {"h263_cif_gob", kTestsrc, "", 352, 288, 10, "-c:v h263 -g 12 -q:v 4 -ps 300", true,
     Exercised([](const DecodeResult& r) {
         // GOB headers are optional in short-header streams, so the count shows that -ps made the
         // encoder write them.
         EXPECT_GT(r.stats.gobHeaders, 0u);
         EXPECT_EQ(r.stats.concealed, 0u);
     })},
    {"h263_4cif", kTestsrc, "", 704, 576, 4, "-c:v h263 -g 12 -q:v 4", true, nullptr},
    {"h263_4cif_gob", kTestsrc, ",scroll=h=0.02", 704, 576, 4, "-c:v h263 -g 12 -q:v 4 -ps 200", true,
     Exercised([](const DecodeResult& r) {
         EXPECT_GT(r.stats.gobHeaders, 0u);
         EXPECT_EQ(r.stats.concealed, 0u);
     })},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, PsnrGate, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace framedecoder::testing

namespace framedecoder::testing {
namespace {

// Decodes one coarsely quantised stream with and without the "-p" option. The filter must change
// every picture, stay near ffmpeg's unfiltered decode and lower the steps at block edges.
TEST(PostFilterOption, SmoothsBlockEdgesOfACoarseStream) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto stream = MakeStream(dir, "testsrc2=size=176x144:rate=25", 4, "-c:v mpeg4 -bf 0 -g 12 -q:v 20");
    ASSERT_FALSE(stream.empty());
    const auto ref = ReferenceDecode(dir, "s.m4v");
    const DecodeResult plain = DecodeWithSplitter(stream);
    const DecodeResult filtered = DecodeDirect(stream, "-p");
    ASSERT_EQ(plain.frames.size(), 4u);
    ASSERT_EQ(filtered.frames.size(), 4u);
    const size_t n = 176 * 144 * 3 / 2;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(filtered.frames[i], plain.frames[i]) << i;
        // A deblocked picture stays close to the unfiltered decode.
        EXPECT_GT(Psnr(filtered.frames[i].data(), ref.data() + i * n, n), 30.0) << i;
    }
    // Block-edge steps shrink: sum of |differences| across vertical 8-sample edges of luma.
    auto edgeEnergy = [](const std::vector<uint8_t>& f) {
        // Edges lie at x = 8, 16, ... 168, which makes 21 per row and 3024 differences over 144
        // rows.
        long e = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 8; x < 176; x += 8)
                e += std::abs(int(f[size_t(y) * 176 + x]) - int(f[size_t(y) * 176 + x - 1]));
        return e;
    };
    // Only the first picture is compared; it is intra, so no prediction from earlier pictures
    // affects the result.
    EXPECT_LT(edgeEnergy(filtered.frames[0]), edgeEnergy(plain.frames[0]));
}

TEST(ResetPicturesCall, NextPPicturePredictsFromBlack) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto s = MakeStream(dir, "testsrc2=size=176x144:rate=25", 2, "-c:v mpeg4 -bf 0 -g 12 -q:v 4");
    ASSERT_FALSE(s.empty());
    // Two decoders; the second has its pictures reset between the I and the P picture.
    std::vector<std::vector<uint8_t>> frames[2];
    for (int k = 0; k < 2; ++k) {
        FrameSplitter splitter(1 << 20);
        CaptureOut out;
        MP4SPdec dec;
        dec.SetInput(&splitter);
        dec.SetOutput(&out);
        // Only the first 64 bytes are offered for initialisation; the pictures arrive through the
        // splitter, which gets the whole stream again from its start.
        ASSERT_TRUE(dec.InitFromMemory(s.data(), 64, nullptr));
        ASSERT_GT(splitter.Append(s.data(), int32_t(s.size())), 0);
        // The splitter offers a picture only once the next start code is in its buffer, so a
        // sequence end code has to close the last one.
        const uint8_t end[4] = {0, 0, 1, 0xB1};
        (void)splitter.Append(end, 4);
        int pictures = 0;
        while (splitter.NextFrame() > 0) {
            // The splitter's first frame is the header run, which delivers no picture, so the test
            // waits for one captured frame instead of counting calls. The order is headers, I,
            // reset, P; the counter keeps the reset to a single call.
            if (k == 1 && out.frames.size() == 1 && pictures++ == 0) {
                EXPECT_TRUE(dec.ResetPictures());
            }
            EXPECT_GE(dec.DecodeFrame(), 0);
        }
        frames[k] = out.frames;
    }
    ASSERT_EQ(frames[0].size(), 2u);
    ASSERT_EQ(frames[1].size(), 2u);
    EXPECT_EQ(frames[0][0], frames[1][0]);
    EXPECT_NE(frames[0][1], frames[1][1]);
    // Mostly darker: a residual on black instead of on the picture.
    long sum0 = 0, sum1 = 0;
    // Sums the luma plane only, the first 25344 bytes of each captured frame.
    for (size_t i = 0; i < 176 * 144; ++i) sum0 += frames[0][1][i], sum1 += frames[1][1][i];
    EXPECT_LT(sum1, sum0);
}

}  // namespace
}  // namespace framedecoder::testing
