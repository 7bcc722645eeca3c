// The decoder against libjpeg-turbo: a corpus made by cjpeg decoded by us and by djpeg (accurate
// integer IDCT, replicated chroma) at every scale, partial streams, progressive display passes,
// lossless streams made by dcmtk, and the inverse transforms against a double-precision IDCT.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "tools/lib/qvjpeg/decoder/colour.h"
#include "tools/lib/qvjpeg/decoder/idct.h"
#include "tools/lib/qvjpeg/encoder/fdct.h"
#include "tools/lib/qvjpeg/tests/qvjpeg_test_support.h"

namespace qvjpeg_test {
namespace {

namespace fs = std::filesystem;

// Checks decoded pixels against references that come from elsewhere: djpeg's output, the samples
// that went into a lossless encoder, a cosine sum in doubles, or the scalar form of a fast
// routine. The stream tests build their JPEG data at run time with command-line tools, open it
// with jpegDecodeProlog, read lines through a JPEGRECT and end with jpegDecodeEpilog. Where calls
// continue an image, the handle keeps the position, so the order of the reads is part of what is
// tested. The transform and colour tests call the routines directly and need no tools.
struct CorpusCase {
    const char* name;
    int width, height, channels;
    const char* options;  // cjpeg options ("@SCANS@" stands for the scan script file)
};

// Every option the corpus needs, at sizes from 1 pixel to 641 x 481.
const CorpusCase kCorpus[] = {
    {"q10", 97, 71, 3, "-quality 10 -sample 2x2"},
    {"q30", 97, 71, 3, "-quality 30 -sample 2x2"},
    {"q50", 97, 71, 3, "-quality 50 -sample 2x2"},
    {"q75", 97, 71, 3, "-quality 75 -sample 2x2"},
    {"q90", 97, 71, 3, "-quality 90 -sample 2x2"},
    {"q100", 97, 71, 3, "-quality 100 -sample 2x2"},
    {"s1x1", 641, 481, 3, "-quality 85 -sample 1x1"},
    {"s2x1", 641, 481, 3, "-quality 85 -sample 2x1"},
    {"s1x2", 641, 481, 3, "-quality 85 -sample 1x2"},
    {"s2x2", 641, 481, 3, "-quality 85 -sample 2x2"},
    {"grey", 641, 481, 1, "-quality 85 -grayscale"},
    {"grey2x2", 100, 75, 1, "-quality 85 -grayscale -sample 2x2"},
    {"restart1mcu", 97, 71, 3, "-quality 80 -restart 1B"},
    {"restart3mcu", 97, 71, 3, "-quality 80 -restart 3B -sample 2x1"},
    {"restart1row", 97, 71, 3, "-quality 80 -restart 1"},
    {"optimize", 97, 71, 3, "-quality 80 -optimize"},
    {"extended", 97, 71, 3, "-quality 5 -sample 1x1"},
    {"progressive", 641, 481, 3, "-quality 85 -progressive"},
    {"progressive_grey", 97, 71, 1, "-quality 85 -progressive -grayscale"},
    {"progressive_restart", 97, 71, 3, "-quality 85 -progressive -restart 2B"},
    {"progressive_scans", 97, 71, 3, "-quality 85 -scans @SCANS@"},
    {"progressive_scans_2x1", 45, 33, 3, "-quality 90 -sample 2x1 -scans @SCANS@"},
    {"px1x1", 1, 1, 3, "-quality 85"},
    {"px1x33", 1, 33, 3, "-quality 85"},
    {"px33x1", 33, 1, 3, "-quality 85"},
    {"px7x9", 7, 9, 3, "-quality 85 -sample 1x1"},
    {"px15x17", 15, 17, 3, "-quality 85"},
    {"px16x16", 16, 16, 3, "-quality 85"},
    {"px17x15", 17, 15, 1, "-quality 85 -grayscale"},
    {"px31x33", 31, 33, 3, "-quality 85 -sample 2x1"},
    {"px33x33", 33, 33, 3, "-quality 85 -progressive"},
};

// Separate DC scans per component, spectral selection and successive approximation.
const char kScans[] =
    "0: 0 0 0 1;\n1: 0 0 0 1;\n2: 0 0 0 1;\n"
    "0: 1 5 0 2;\n0: 6 63 0 2;\n1: 1 63 0 1;\n2: 1 63 0 1;\n"
    "0,1,2: 0 0 1 0;\n0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n";

// Limits pinned from a first measurement (the lowest value over the corpus, less a margin),
// by scale 1/8, 1/4, 1/2, full.
constexpr double kMinPsnr[4] = {45, 25, 22, 45};

// The test framework builds a new fixture object for each test, so generated files stay in that
// test's own temporary directory. The fatal assertion in SetUp keeps the test body from running
// without one.
class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    // Encodes a generated picture with the case's cjpeg options. The last picture argument depends
    // only on the size (97 x 71 gives 97 * 7 + 71 = 750), so cases of equal size and channel count
    // ask for the same picture and differ only in their coding.
    Bytes make(const CorpusCase& c) {
        std::string opts = c.options;
        const auto at = opts.find("@SCANS@");
        if (at != std::string::npos) {
            const fs::path scans = tmp_.path() / "scans.txt";
            // A one-channel picture has no components 1 and 2 for kScans to name, so it gets a
            // short script of its own: one DC scan, then one scan with all the AC coefficients.
            std::ofstream(scans) << (c.channels == 1 ? "0: 0 0 0 0;\n0: 1 63 0 0;\n" : kScans);
            // The 7 is the length of the placeholder, which gives way to the script's path.
            opts.replace(at, 7, scans.string());
        }
        return cjpeg(tmp_.path(), picture(c.width, c.height, c.channels, uint32_t(c.width * 7 + c.height)),
                     opts);
    }
    platform::testing::TempDir tmp_{"qvjpeg-decode"};
};

// Full size: every picture against djpeg. Scaled: sizes always equal djpeg's; pixels are
// compared where both decoders work alike, on pictures whose components share one sampling
// (libjpeg-turbo scales subsampled chroma up through its transform, where we replicate it).
TEST_F(DecodeTest, CorpusMatchesDjpegAtEveryScale) {
    NVR_REQUIRE_TOOL("cjpeg");
    NVR_REQUIRE_TOOL("djpeg");
    // The minima start at 99, above every limit in kMinPsnr; a scale where no compared picture
    // scores lower prints 99.
    double lowest[4] = {99, 99, 99, 99};
    int grey_max_diff = 0;
    for (const CorpusCase& c : kCorpus) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = make(c);
        ASSERT_FALSE(jpeg.empty());
        // A scan script counts as progressive too, because kScans splits the coefficients by
        // spectral band and by bit. The search for the lower-case word matches the option's name,
        // not the placeholder.
        const bool progressive = std::strstr(c.options, "progressive") || std::strstr(c.options, "scans");
        // One component has nothing to be subsampled against, so grey2x2 counts as uniform
        // whatever its factors. A colour case counts only if it names 1x1 itself; one without a
        // sampling option is treated as subsampled.
        const bool uniform = c.channels == 1 || std::strstr(c.options, "-sample 1x1");
        for (int scale = 3; scale >= 0; --scale) {
            Image ours, ref;
            ASSERT_TRUE(qv_decode(jpeg, scale, &ours)) << "scale " << scale;
            // Scale 3 adds no option; below it the divisor is 1 << (3 - scale), so scale 2 asks
            // djpeg for 1/2 and scale 0 for 1/8.
            const std::string opts =
                "-dct int -nosmooth" + (scale < 3 ? " -scale 1/" + std::to_string(1 << (3 - scale)) : "");
            ASSERT_TRUE(djpeg(tmp_.path(), jpeg, opts, &ref));
            // The djpeg picture is reduced here and cannot serve as reference for a full-size
            // frame, so only the size is checked, against the case itself, before the loop moves
            // on.
            if (progressive && scale < 3) {
                // Progressive frames are always delivered at full size.
                EXPECT_EQ(ours.width, c.width);
                EXPECT_EQ(ours.height, c.height);
                continue;
            }
            // Sizes and channels must agree before any pixel is compared, since the PSNR and the
            // grey loop below walk both pixel arrays together. These checks also stand before the
            // skip for subsampled pictures, so those still have their scaled sizes verified.
            ASSERT_EQ(ours.width, ref.width) << "scale " << scale;
            ASSERT_EQ(ours.height, ref.height) << "scale " << scale;
            ASSERT_EQ(ours.channels, ref.channels);
            if (scale < 3 && !uniform) continue;
            const double p = jpegtest::psnr(ours, ref);
            EXPECT_GE(p, kMinPsnr[scale]) << "scale " << scale;
            lowest[scale] = std::min(lowest[scale], p);
            // Grey pictures involve neither colour conversion nor chroma replication, so the
            // largest difference per sample shows how closely the two inverse transforms agree. It
            // is held to one level after the loop, a tighter check than an average such as PSNR.
            if (scale == 3 && c.channels == 1)
                for (size_t i = 0; i < ours.pixels.size(); ++i)
                    grey_max_diff = std::max(grey_max_diff, std::abs(ours.pixels[i] - ref.pixels[i]));
        }
    }
    EXPECT_LE(grey_max_diff, 1);
    std::printf(
        "lowest PSNR against djpeg: full size %.2f dB, 1/2 %.2f dB, 1/4 %.2f dB, 1/8 %.2f dB; grey max "
        "|diff| %d\n",
        lowest[3], lowest[2], lowest[1], lowest[0], grey_max_diff);
}

// Puts a stream behind filler in a file and checks that the decode equals that of the bare stream.
// Source adds base to each read position, so offset 0 of the JPEG data is byte 1000 of the file.
TEST_F(DecodeTest, FileSourceFromAStartOffset) {
    NVR_REQUIRE_TOOL("cjpeg");
    // Entry 3 is q75, a 97 x 71 colour picture; inserting or reordering entries before it changes
    // what this test decodes.
    const Bytes jpeg = make(kCorpus[3]);
    Bytes file(1000, 0x5A);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    const fs::path path = tmp_.path() / "offset.bin";
    ASSERT_TRUE(write_file(path, file));
    Image whole;
    ASSERT_TRUE(qv_decode(jpeg, 3, &whole));
    JPEGINFO info{};
    info.flags = JPEG_STARTOFFSET;
    info.start_offset = 1000;
    HJPEG h = jpegDecodeProlog(path.c_str(), &info);
    ASSERT_NE(h, nullptr);
    Bytes px(whole.pixels.size());
    // The stride is exactly three bytes per pixel, 97 * 3 = 291, with no padding, so the buffer
    // can be compared with the reference as one run of bytes.
    JPEGRECT rect{whole.width, whole.height, whole.width * 3, 24, {0, 0}, px.data(), 0};
    EXPECT_EQ(jpegDecodeToRect(h, &rect, uint32_t(whole.height)), whole.height);
    EXPECT_EQ(jpegDecodeEpilog(h), 0);
    // A 24-bit rectangle holds the first and third colour bytes in the opposite order to Image, so
    // they are exchanged before the comparison. The other colour tests do the same.
    for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    EXPECT_EQ(px, whole.pixels);
}

// Pieces cut after restart markers (one MCU row per interval) decode, one call per piece, to
// the pixels of the whole stream; so do pieces of several intervals.
TEST_F(DecodeTest, PartialPiecesEqualTheWholeDecode) {
    NVR_REQUIRE_TOOL("cjpeg");
    const Image img = picture(83, 70, 3, 5);
    const Bytes jpeg = cjpeg(tmp_.path(), img, "-quality 85 -sample 2x2 -restart 1");
    ASSERT_FALSE(jpeg.empty());
    Image whole;
    ASSERT_TRUE(qv_decode(jpeg, 3, &whole));
    std::vector<size_t> cuts;  // after each RSTn
    // A marker takes two bytes, so the cut falls just behind it and each RSTn closes the piece
    // whose data it follows.
    for (const Marker& m : markers(jpeg))
        if (m.code >= 0xD0 && m.code <= 0xD7) cuts.push_back(m.offset + 2);
    ASSERT_EQ(cuts.size(), 4u);  // five MCU rows of 16 lines
    for (int group : {1, 2, 3}) {
        SCOPED_TRACE(group);
        std::vector<size_t> ends;
        // Takes every group-th cut. For group 2 these are cuts 1 and 3, and with the end of the
        // stream they give pieces of 2, 2 and 1 MCU rows, that is 32, 32 and 6 of the 70 lines;
        // group 3 gives 48 and 22.
        for (size_t i = size_t(group) - 1; i < cuts.size(); i += size_t(group)) ends.push_back(cuts[i]);
        ends.push_back(jpeg.size());
        // The first piece also carries the headers the prolog needs. It is a separate buffer
        // declared outside the loop because the decoder reads the caller's memory in place, so the
        // bytes have to stay valid while lines are taken from them.
        Bytes first(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(ends[0]));
        JPEGINFO info{};
        info.flags = JPEG_MEMORY | JPEG_PARTIAL;
        info.buffer = first.data();
        info.buffer_length = uint32_t(first.size());
        HJPEG h = jpegDecodeProlog(nullptr, &info);
        ASSERT_NE(h, nullptr);
        Bytes px(whole.pixels.size());
        size_t from = 0;
        int line = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            Bytes piece(jpeg.begin() + std::ptrdiff_t(from), jpeg.begin() + std::ptrdiff_t(ends[i]));
            // Piece 0 went in with the prolog. Each later one replaces the input just before its
            // lines are read, and lives until the end of the iteration, after the read that uses
            // it.
            if (i > 0) {
                ASSERT_EQ(jpegDecodeSetPartialBitstream(h, piece.data(), uint32_t(piece.size())), 0);
            }
            // The last piece is shorter than its group of MCU rows: with group 1, 70 - 64 leaves 6
            // lines.
            const int rows = std::min(16 * group, whole.height - line);
            JPEGRECT rect{whole.width,
                          rows,
                          whole.width * 3,
                          24,
                          {0, 0},
                          px.data() + size_t(line) * whole.width * 3,
                          0};
            // The exact count shows that a piece yields all its lines without a look at the next
            // one. It is fatal because line and from advance on the assumption that the piece was
            // fully decoded.
            ASSERT_EQ(jpegDecodeToRect(h, &rect, uint32_t(rows)), rows) << "piece " << i;
            line += rows;
            from = ends[i];
        }
        jpegDecodeEpilog(h);
        for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
        EXPECT_EQ(px, whole.pixels);
    }
}

// Every prefix of a stream opened in partial mode fails or ends, within a bound of work.
TEST_F(DecodeTest, EveryPrefixInPartialModeEnds) {
    NVR_REQUIRE_TOOL("cjpeg");
    for (const char* opts : {"-quality 75 -restart 1B", "-quality 75 -progressive"}) {
        const Bytes jpeg = cjpeg(tmp_.path(), picture(40, 24, 3, 9), opts);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> px(40 * 24 * 3);
        // The lengths run from empty input to one byte short of the stream, so the headers, the
        // scan data and the markers are each cut at every byte.
        for (size_t n = 0; n < jpeg.size(); ++n) {
            JPEGINFO info{};
            info.flags = JPEG_MEMORY | JPEG_PARTIAL;
            info.buffer = const_cast<uint8_t*>(jpeg.data());
            info.buffer_length = uint32_t(n);
            HJPEG h = jpegDecodeProlog(nullptr, &info);
            // A prefix that ends inside the headers may well give no handle. That is an accepted
            // result, and there is then nothing to read or to close.
            if (!h) continue;
            JPEGRECT rect{40, 24, 120, 24, {0, 0}, px.data(), 0};
            // Only the upper bound is fixed: a truncated stream may deliver fewer lines or report
            // failure, but not more than the 24 lines the buffer has room for. The epilog must
            // succeed in either case.
            EXPECT_LE(jpegDecodeToRect(h, &rect, 24), 24);
            EXPECT_EQ(jpegDecodeEpilog(h), 0);
        }
    }
}

// Display mode 1: each read from the top decodes one more scan; the last pass equals the
// one-shot decode and the completion query turns 1 on the pass that reads EOI.
TEST_F(DecodeTest, ProgressivePassesEndInTheOneShotPicture) {
    NVR_REQUIRE_TOOL("cjpeg");
    const Bytes jpeg = make({"p", 97, 71, 3, "-quality 85 -scans @SCANS@"});
    ASSERT_FALSE(jpeg.empty());
    Image once;
    ASSERT_TRUE(qv_decode(jpeg, 3, &once));
    JPEGINFO info{};
    info.flags = JPEG_MEMORY;
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    ASSERT_NE(h, nullptr);
    // The prolog writes its findings back into the caller's record, so the flag set here comes
    // from the frame header, not from the flags passed in.
    EXPECT_TRUE(info.flags & JPEG_PROGRESSIVE);
    EXPECT_EQ(jpegDecodeSetProgressiveMode(h, 1), 1);
    Bytes px(once.pixels.size());
    JPEGRECT rect{97, 71, 97 * 3, 24, {0, 0}, px.data(), 0};
    std::vector<double> quality;
    int passes = 0;
    while (true) {
        ASSERT_EQ(jpegDecodeToRect(h, &rect, 71), 71);
        ++passes;
        // The bytes are swapped in a copy, which leaves px in the decoder's own order for the next
        // pass.
        Bytes rgb = px;
        for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
        quality.push_back(jpegtest::psnr(rgb.data(), once.pixels.data(), rgb.size()));
        if (jpegDecodeQueryProgressiveComplete(h)) {
            EXPECT_EQ(rgb, once.pixels);
            break;
        }
        // Stops a decoder that never reports completion: the check is reached only when the pass
        // was not the last, so an unfinished twelfth pass fails here instead of looping on.
        ASSERT_LT(passes, 12);
    }
    EXPECT_EQ(passes, 12);  // the script's twelve scans
    // The first pass has only the DC scan of component 0, still without its lowest bit. With
    // twelve passes, index 6 is the seventh, by which time the first AC scans of all components
    // are in, so the picture must be closer to the final one.
    EXPECT_LT(quality.front(), quality[passes / 2]);
    EXPECT_EQ(jpegDecodeToRect(h, &rect, 71), 71) << "a read after the end shows the picture again";
    jpegDecodeEpilog(h);
}

// Rows count the lines of each call; a scaled call at a new scale starts again from the top,
// while jpegDecodeToRect continues where the image stands.
TEST_F(DecodeTest, ContinuedCallsAndScaleChanges) {
    NVR_REQUIRE_TOOL("cjpeg");
    const Bytes jpeg = cjpeg(tmp_.path(), picture(64, 64, 3, 2), "-quality 85 -sample 2x2");
    Image whole, eighth;
    ASSERT_TRUE(qv_decode(jpeg, 3, &whole));
    ASSERT_TRUE(qv_decode(jpeg, 0, &eighth));
    JPEGINFO info{};
    info.flags = JPEG_MEMORY;
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    ASSERT_NE(h, nullptr);
    Bytes px(whole.pixels.size());
    for (int line = 0; line < 64;) {
        const int rows = line == 0 ? 5 : 20;  // calls that end inside an MCU row
        // The last call still asks for 20 rows, but only 19 remain; the return value must be the
        // lines written, not the lines requested.
        const int expect = std::min(rows, 64 - line);
        JPEGRECT rect{64, expect, 64 * 3, 24, {0, 0}, px.data() + size_t(line) * 64 * 3, 0};
        ASSERT_EQ(jpegDecodeToRect(h, &rect, uint32_t(rows)), expect);
        line += expect;
    }
    for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    EXPECT_EQ(px, whole.pixels);
    Bytes small(8 * 8 * 3);
    JPEGRECT rect{8, 8, 24, 24, {0, 0}, small.data(), 0};
    // The image was read to its end at full size, so getting all 8 lines (64 / 8) proves that the
    // change of scale rewound it.
    ASSERT_EQ(jpegDecodeScaleOutputToRect(h, &rect, 8, 0), 8);
    for (size_t i = 0; i < small.size(); i += 3) std::swap(small[i], small[i + 2]);
    EXPECT_EQ(small, eighth.pixels);
    JPEGRECT full{64, 64, 64 * 3, 24, {0, 0}, px.data(), 0};
    // Clearing the buffer makes sure that the comparison below sees newly decoded pixels and not
    // those left by the first pass.
    std::fill(px.begin(), px.end(), 0);
    ASSERT_EQ(jpegDecodeScaleOutputToRect(h, &full, 64, 3), 64) << "full size again, from the top";
    for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    EXPECT_EQ(px, whole.pixels);
    EXPECT_EQ(jpegDecodeToRect(h, &full, 64), 0) << "jpegDecodeToRect continues: nothing is left";
    jpegDecodeEpilog(h);
}

// Compares raw output with unconverted component samples, then checks two requests that raw mode
// must refuse by returning 0 lines.
TEST_F(DecodeTest, RawOutputGivesTheComponents) {
    NVR_REQUIRE_TOOL("cjpeg");
    const Image img = picture(40, 24, 3, 4);
    // With 1x1 sampling every component has a sample for each pixel, so no replication of chroma
    // enters the comparison.
    const Bytes jpeg = cjpeg(tmp_.path(), img, "-quality 95 -sample 1x1");
    Image raw;
    ASSERT_TRUE(qv_decode(jpeg, 3, &raw, JPEG_RAW));
    ASSERT_EQ(raw.channels, 3);
    // libjpeg-turbo's own Y, Cb, Cr samples (no colour conversion) as the reference.
    jpegtest::Image ref;
    ASSERT_TRUE(jpegtest::decode(jpeg, {jpegtest::DecodeOptions::Out::kYcbcr, true, false, 1, 1}, &ref));
    EXPECT_GE(jpegtest::psnr(raw, ref), 45.0);
    JPEGINFO info{};
    info.flags = JPEG_MEMORY | JPEG_RAW;
    info.buffer = const_cast<uint8_t*>(jpeg.data());
    info.buffer_length = uint32_t(jpeg.size());
    HJPEG h = jpegDecodeProlog(nullptr, &info);
    Bytes px(40 * 24 * 4);
    // Three components of 8 bits need 24 bits per pixel, so a 32-bit rectangle does not fit. The
    // buffer is still sized for it, at 40 * 24 * 4 bytes.
    JPEGRECT wide{40, 24, 160, 32, {0, 0}, px.data(), 0};
    EXPECT_EQ(jpegDecodeToRect(h, &wide, 24), 0) << "raw output wants Nf x 8 bits per pixel";
    EXPECT_EQ(jpegDecodeScaleOutputToRect(h, &wide, 24, 1), 0) << "raw output is full size only";
    jpegDecodeEpilog(h);
}

// Lossless streams made by dcmtk (taken from their DICOM file between SOI and EOI) decode to
// exactly the samples encoded, for every predictor, 8 and 16 bits.
TEST_F(DecodeTest, LosslessPredictorsDecodeExactly) {
    NVR_REQUIRE_TOOL("dump2dcm");
    NVR_REQUIRE_TOOL("dcmcjpeg");
    const int w = 37, ht = 21;
    std::mt19937 rng(7);
    for (int bits : {8, 16}) {
        for (int channels : {1, 3}) {
            // Three 16-bit components would take 48 bits per pixel, more than the 32 a JPEGRECT
            // can describe. That leaves 8-bit grey, 8-bit colour and 16-bit grey.
            if (bits == 16 && channels == 3) continue;
            Bytes raw;
            std::vector<uint16_t> samples;
            for (int y = 0; y < ht; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c) {
                        // A slope with noise on top gives the predictors small differences to
                        // code, while the wrap gives large ones: at x = 36, y = 20 the slope alone
                        // is 54000 + 18000 = 72000, which becomes 6464 in 16 bits.
                        const uint32_t v = uint32_t(x * 1500 + y * 900 + c * 7000) + rng() % 400;
                        const uint16_t s = uint16_t(bits == 8 ? (v >> 6) & 0xFF : v & 0xFFFF);
                        samples.push_back(s);
                        raw.push_back(uint8_t(s));
                        // The low byte goes first, the order in which the decoded pairs are put
                        // together again below.
                        if (bits == 16) raw.push_back(uint8_t(s >> 8));
                    }
            const fs::path raw_path = tmp_.path() / "pixels.raw", dump = tmp_.path() / "in.txt";
            ASSERT_TRUE(write_file(raw_path, raw));
            // The stream is a temporary that ends with this statement, which closes the file, so
            // its text is complete on disk before dump2dcm reads it.
            std::ofstream(dump)
                << "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.4.5]\n"
                << "(0028,0002) US " << channels << "\n(0028,0004) CS ["
                << (channels == 1 ? "MONOCHROME2" : "RGB") << "]\n"
                << (channels == 3 ? "(0028,0006) US 0\n" : "") << "(0028,0010) US " << ht
                << "\n(0028,0011) US " << w << "\n(0028,0100) US " << bits << "\n(0028,0101) US " << bits
                << "\n(0028,0102) US " << bits - 1 << "\n(0028,0103) US 0\n(7fe0,0010) "
                << (bits == 8 ? "OB" : "OW") << " =" << raw_path.string() << "\n";
            const fs::path in = tmp_.path() / "in.dcm", out = tmp_.path() / "out.dcm";
            ASSERT_EQ(run("dump2dcm +E " + dump.string() + " " + in.string()), 0);
            // Lossless JPEG defines seven predictors, numbered 1 to 7; each is used to encode the
            // same DICOM file, so one set of expected samples serves them all.
            for (int predictor = 1; predictor <= 7; ++predictor) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) +
                             " components, predictor " + std::to_string(predictor));
                ASSERT_EQ(run("dcmcjpeg +el +sv " + std::to_string(predictor) + " " + in.string() + " " +
                              out.string()),
                          0);
                const Bytes dcm = read_file(out);
                const Bytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
                const auto a = std::search(dcm.begin(), dcm.end(), soi.begin(), soi.end());
                // The search takes the last EOI in the file, and the + 2 below keeps its two
                // bytes. Anything that DICOM stores after the stream is dropped.
                const auto b = std::find_end(dcm.begin(), dcm.end(), eoi.begin(), eoi.end());
                ASSERT_TRUE(a != dcm.end() && b != dcm.end());
                const Bytes jpeg(a, b + 2);
                JPEGINFO info{};
                info.flags = JPEG_MEMORY;
                info.buffer = const_cast<uint8_t*>(jpeg.data());
                info.buffer_length = uint32_t(jpeg.size());
                HJPEG h = jpegDecodeProlog(nullptr, &info);
                ASSERT_NE(h, nullptr);
                JPEGFRAMEHEADER f{};
                jpegGetFrameHeader(h, &f);
                // Confirms that the tool really produced a lossless frame; a lossy one would make
                // the exact comparison below meaningless.
                EXPECT_EQ(f.sof_marker, 0xFFC3);
                const int bytes = bits == 8 ? 1 : 2;
                Bytes px(size_t(w) * ht * channels * bytes);
                // Samples are packed without padding: 16-bit grey gives a stride of 37 * 2 = 74
                // bytes at 16 bits per pixel, 8-bit colour 37 * 3 = 111 bytes at 24.
                JPEGRECT rect{w, ht, w * channels * bytes, 8 * channels * bytes, {0, 0}, px.data(), 0};
                ASSERT_EQ(jpegDecodeToRect(h, &rect, ht), ht);
                jpegDecodeEpilog(h);
                std::vector<uint16_t> got(samples.size());
                // Rebuilds 16-bit samples from byte pairs. Colour samples are compared in the
                // order they were written, with no swap of the first and third byte as in the
                // other colour tests.
                for (size_t i = 0; i < got.size(); ++i)
                    got[i] = bits == 8 ? px[i] : uint16_t(px[2 * i] | px[2 * i + 1] << 8);
                EXPECT_EQ(got, samples);
            }
        }
    }
}

// The transforms against double precision on random coefficient blocks.
TEST(Idct, FullAndDcFormsAgainstDoublePrecision) {
    std::mt19937 rng(11);
    int worst[4] = {};  // full, -, -, DC only
    for (int round = 0; round < 2000; ++round) {
        int32_t coef[64] = {};
        // Even rounds draw values from -600 to 600, which often drive samples into the clamp; odd
        // rounds stay within 60 and test the rounding more. About two thirds of the AC
        // coefficients stay zero, but the DC value is always drawn.
        const int spread = round % 2 ? 60 : 600;
        for (int k = 0; k < 64; ++k)
            if (rng() % 3 == 0 || k == 0) coef[k] = int32_t(rng() % uint32_t(2 * spread + 1)) - spread;
        double ref[8][8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                        s += cu * cv * coef[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                             std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                // The sum is divided by 4, limited to the signed 8-bit range and shifted to
                // 0..255. A block with only coef[0] = 80 gives 80 * 0.5 / 4 = 10, so 138, which
                // agrees with the coef[0] / 8 used for the DC form below.
                ref[y][x] = std::clamp(s / 4, -128.0, 127.0) + 128;
            }
        uint8_t out[64];
        qvjpeg::idct_8x8(coef, out, 8);
        for (int i = 0; i < 64; ++i)
            worst[0] = std::max(worst[0], int(std::lround(std::fabs(out[i] - ref[i / 8][i % 8]))));
        worst[3] =
            std::max(worst[3], std::abs(int(qvjpeg::idct_dc(coef[0])) -
                                        int(std::lround(std::clamp(coef[0] / 8.0, -128.0, 127.0) + 128))));
    }
    // Errors are rounded before they are compared, so a sample passes as long as it lies less than
    // 1.5 levels from the unrounded reference.
    EXPECT_LE(worst[0], 1) << "full 8x8";
    EXPECT_LE(worst[3], 1) << "DC only";
}

}  // namespace
}  // namespace qvjpeg_test

namespace qvjpeg_test {
namespace {

// The processor's fast forms give the bytes of the scalar definitions: the IDCT on random and
// extreme coefficients, the forward DCT on random and extreme samples, the colour writer on
// every pair of chroma samples at both chroma widths.
TEST(FastForms, EqualTheScalarDefinitions) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; ++round) {
        int32_t coef[64];
        // Kind 0 covers the whole 16-bit range, kind 1 values from about -512 to 511, kind 2 only
        // the two extremes, where intermediate sums are largest, and kind 3 a block with nothing
        // beyond its first six coefficients.
        const int kind = round % 4;
        for (int k = 0; k < 64; ++k) {
            const int32_t r = int32_t(rng() % 65536) - 32768;
            coef[k] =
                kind == 0
                    ? r
                    : (kind == 1 ? r / 64 : (kind == 2 ? (rng() % 2 ? 32767 : -32768) : (k < 6 ? r / 8 : 0)));
        }
        uint8_t fast[64], slow[64];
        qvjpeg::idct_8x8(coef, fast, 8);
        qvjpeg::idct_8x8_scalar(coef, slow, 8);
        ASSERT_EQ(0, std::memcmp(fast, slow, 64)) << "round " << round;
        if (kind == 3) {
            // With everything but coef[0] cleared the block is flat, so one sample of the scalar
            // result is enough to check the single value idct_flat returns.
            std::fill(coef + 1, coef + 64, 0);
            qvjpeg::idct_8x8_scalar(coef, slow, 8);
            ASSERT_EQ(qvjpeg::idct_flat(coef[0]), slow[0]);
        }
    }
    for (int round = 0; round < 20000; ++round) {
        int16_t in[64];
        // Every third round uses only -128 and 128, the others the full range between. 128 is one
        // more than a level-shifted 8-bit sample can reach, so the limit is tested from just
        // outside.
        for (int k = 0; k < 64; ++k)
            in[k] = int16_t(round % 3 ? int(rng() % 257) - 128 : (rng() % 2 ? 128 : -128));
        int32_t fast[64], slow[64];
        qvjpeg::fdct_8x8(in, fast);
        qvjpeg::fdct_8x8_scalar(in, slow);
        ASSERT_EQ(0, std::memcmp(fast, slow, sizeof fast)) << "round " << round;
    }
    std::vector<uint8_t> y(65536), cb(65536), cr(65536), fast(3 * 65536), slow(3 * 65536);
    for (int i = 0; i < 65536; ++i) {
        y[size_t(i)] = uint8_t(rng());
        // The high byte of the index becomes Cb and the low byte Cr: index 0x1234 gives 0x12 and
        // 0x34, so the 65536 entries hold each pair once.
        cb[size_t(i)] = uint8_t(i >> 8);
        cr[size_t(i)] = uint8_t(i);
    }
    for (int sx : {0, 1}) {
        const int width = 65536 >> sx;
        // The widths 65533 and 32765 are odd, so a form that handles pixels in even groups also
        // has to finish a remainder.
        qvjpeg::colour_line(y.data(), cb.data(), cr.data(), fast.data(), width - 3, sx, sx);
        qvjpeg::colour_line_scalar(y.data(), cb.data(), cr.data(), slow.data(), width - 3, sx, sx);
        // Whole buffers are compared, including the bytes behind the last pixel. Both start as
        // zeros and take the same writes, so a fast form that stores other values past the width
        // shows up as a difference.
        EXPECT_EQ(fast, slow) << "chroma shift " << sx;
    }
}

}  // namespace
}  // namespace qvjpeg_test
