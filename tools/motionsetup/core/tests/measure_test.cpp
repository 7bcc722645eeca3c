// The PC-side measurement: levels and area counts of hand-built frames against tabled values,
// camsim frame pairs against libjpeg-turbo's coefficients and the scene's ground truth, the
// judges and the sensitivity sampler on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dib/dib.h"
#include "platform/testing/jpeg_make.h"
#include "sim/md_camera.h"
#include "sim/media.h"
#include "tools/motionsetup/core/data/ms_area_sizes.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/measure/ms_block_tracker.h"
#include "tools/motionsetup/core/measure/ms_picture_logic.h"
#include "tools/motionsetup/core/measure/ms_area_meter.h"
#include "tools/motionsetup/core/measure/ms_image_datas.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"
#include "tools/motionsetup/core/measure/ms_md_judge.h"
#include "tools/motionsetup/core/measure/ms_sensitivity_sampler.h"
#include "tools/motionsetup/core/tests/ms_test_frames.h"

namespace {

namespace dib = platform::dib;
using Bytes = std::vector<uint8_t>;
using platform::clock::FakeClock;
using platform::clock::Millis;

using ms_test::frame_of;
using ms_test::GlobalJpeg;

// Stores live on the heap, as in the picture control: ThreadSanitizer forgets a lock only when
// its memory is freed, and a stack slot reused by a later test's lock would look like one lock.

// The encoder's JFIF APP0 replaced by the camera's "KX" segment carrying q in its byte 22.
Bytes with_kx(Bytes jpeg, int q) {
    camsim::KxSegment kx;
    kx.sensitivity = uint8_t(q);
    const Bytes seg = camsim::kx_segment_bytes(kx);
    // Offset 2 lies just behind the two-byte start marker, so the KX segment becomes the first
    // segment of the file whether or not an APP0 was there to remove.
    size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        // The length is big-endian and counts its own two bytes but not the marker. A segment of
        // length 16 therefore takes 18 bytes out, which is why the erase adds 2 to len.
        const size_t len = size_t(jpeg[4]) << 8 | jpeg[5];
        jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 2 + 2 + long(len));
    }
    jpeg.insert(jpeg.begin() + long(at), seg.begin(), seg.end());
    return jpeg;
}

// A grey 32 x 16 picture (4 x 2 blocks) of chosen coefficients, every quantizer step 8.
constexpr int kAcross = 4, kDown = 2;
// Each inner list holds (coefficient position, value) pairs for one block. Blocks run row by row,
// so entry 5 is column 1 of row 1. The list may hold at most kAcross * kDown entries and positions
// must stay within 0..63, because the writes are not checked.
Bytes grey_blocks(const std::vector<std::vector<std::pair<int, int>>>& blocks, int q) {
    jpegtest::CoefficientPicture p;
    p.width = kAcross * 8;
    p.height = kDown * 8;
    jpegtest::CoefficientPicture::Component c;
    // Levels come from the quantized values, not from values multiplied by the step: a difference
    // of 32 in one coefficient gives level 32 at q 68. Both frames of a pair use the same step.
    c.quant.fill(8);
    // Blocks left empty or missing from the list stay all zero, so the tables need to name only
    // the coefficients that matter.
    c.blocks.assign(size_t(kAcross * kDown * 64), 0);
    for (size_t b = 0; b < blocks.size(); ++b)
        for (const auto& [pos, value] : blocks[b]) c.blocks[b * 64 + size_t(pos)] = int16_t(value);
    p.components.push_back(c);
    return with_kx(jpegtest::compress_coefficients(p), q);
}

// Block sums of |previous - current|: 0, 32, 64, 100 (signs mixed), 256, 300, 1, 31.
Bytes sum_frame(bool second, int q) {
    // The first frame is zero except in blocks 3 and 7, so elsewhere the sums come from the second
    // frame alone. Block 3 gives |40 + 10| + 25 + 25 = 100 and block 7 gives |-10 - 21| = 31,
    // which shows that signs are taken into account before the absolute value.
    if (!second) return grey_blocks({{}, {}, {}, {{0, 40}}, {}, {}, {}, {{5, -10}}}, q);
    return grey_blocks({{},
                        {{0, 32}},
                        {{0, -20}, {1, 44}},
                        {{0, -10}, {9, 25}, {63, -25}},
                        {{0, 200}, {2, -56}},
                        {{0, 150}, {8, -150}},
                        {{62, 1}},
                        {{5, 21}}},
                       q);
}

// One quality with the eight levels expected for the pair from sum_frame, row 0 first and then row
// 1.
struct LevelCase {
    int q;
    int32_t levels[kAcross * kDown];
};

TEST(MsMeasure, LevelsOfChosenSumsFollowTheQualityScale) {
    // (sum x factor) >> shift, at most 255: q <= 68 1/1; 69..96 (100 - q)/32; >= 97 (112 - q)/128.
    const LevelCase cases[] = {
        {60, {0, 32, 64, 100, 255, 255, 1, 31}}, {68, {0, 32, 64, 100, 255, 255, 1, 31}},
        {69, {0, 31, 62, 96, 248, 255, 0, 30}},  {96, {0, 4, 8, 12, 32, 37, 0, 3}},
        {97, {0, 3, 7, 11, 30, 35, 0, 3}},       {100, {0, 3, 6, 9, 24, 28, 0, 2}},
    };
    // The qualities sit on both sides of each change of factor. At 69 the sum 100 gives 3100 >> 5
    // = 96, at 96 it gives 400 >> 5 = 12 and at 97 it gives 1500 >> 7 = 11. The sum 300 at 69
    // gives 290 and is held to 255.
    for (const LevelCase& c : cases) {
        SCOPED_TRACE("q " + std::to_string(c.q));
        auto owner = std::make_unique<CImageDatas>();
        CImageDatas& store = *owner;
        ASSERT_TRUE(store.SetImageSize(kAcross * 8, kDown * 8));
        auto a = frame_of(sum_frame(false, c.q)), b = frame_of(sum_frame(true, c.q));
        ASSERT_TRUE(a && b);
        // The quality read back must be the one with_kx wrote, or the scaling below would be
        // tested with another factor. This has to come before the pushes, which move both frames
        // away.
        EXPECT_EQ(b->Coefficients()->quality, c.q);
        store.Push(std::move(a));
        store.Push(std::move(b));
        CImageDatas::CompareRequest req;
        // Areas are selected by number from 1, while the arrays start at 0: selected 1 goes with
        // areas[0] and counts[0].
        req.selected = 1;
        // An area is left, top, right, bottom in blocks, then the lowest level that counts.
        req.areas[0] = {0, 0, kAcross, kDown, 31};
        ASSERT_TRUE(store.Compare(req));
        // levels is declared after owner, so it is destroyed first at the end of each pass and
        // never outlives the store it reads from.
        auto levels = store.LockLevels();
        ASSERT_EQ(levels.blocks_across(), kAcross);
        ASSERT_EQ(levels.blocks_down(), kDown);
        const std::vector<int32_t> got(levels.levels(), levels.levels() + kAcross * kDown);
        EXPECT_EQ(got, std::vector<int32_t>(std::begin(c.levels), std::end(c.levels)));
        int32_t counted = 0;
        // The comparison is inclusive: the block of level 31 counts at q 68, which makes 6 blocks
        // there, but at q 69 its level is 30 and 5 remain.
        for (int32_t l : c.levels) counted += l >= 31;
        EXPECT_EQ(req.counts[0], counted);
    }
}

TEST(MsMeasure, AreaCountsAndMaximum) {
    auto owner = std::make_unique<CImageDatas>();
    CImageDatas& store = *owner;
    ASSERT_TRUE(store.SetImageSize(kAcross * 8, kDown * 8));
    store.Push(frame_of(sum_frame(false, 68)));
    store.Push(frame_of(sum_frame(true, 68)));
    // Levels at q 68, row 0: 0 32 64 100; row 1: 255 255 1 31.
    struct Case {
        const char* what;
        CImageDatas::CompareRequest::Area area;
        int32_t count;
    } cases[] = {
        {"whole picture, level 32", {0, 0, 4, 2, 32}, 5},
        {"level 1 counts every changed block", {0, 0, 4, 2, 1}, 7},
        {"level 256 counts nothing", {0, 0, 4, 2, 256}, 0},
        {"right and bottom exclusive", {1, 0, 3, 1, 1}, 2},
        {"right 0", {0, 0, 0, 2, 1}, 0},
        {"a negative coordinate", {-1, 0, 4, 2, 1}, 0},
        {"beyond the picture", {2, 0, 100, 100, 2}, 3},
    };
    // The last case is cut to columns 2 and 3, whose levels 64, 100, 1 and 31 leave three at or
    // above 2. A right edge beyond the picture is cut like this, but a negative left edge makes
    // the whole area count nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageDatas::CompareRequest req;
        req.selected = 2;
        req.areas[1] = c.area;
        ASSERT_TRUE(store.Compare(req));
        EXPECT_EQ(req.counts[1], c.count);
        // The three areas left at their default values must count nothing, so a result written to
        // the wrong slot would show here.
        EXPECT_EQ(req.counts[0] + req.counts[2] + req.counts[3], 0);
    }
    CImageDatas::CompareRequest req;
    req.selected = 3;
    req.areas[2] = {0, 0, 4, 2, 300};
    ASSERT_TRUE(store.Compare(req));
    EXPECT_EQ(store.GetMaximum(), 255);  // the largest level in the area, counted or not
    // Only block 0, which did not change. Its maximum of 0 differs from the -1 reported below when
    // no area is selected.
    req.areas[2] = {0, 0, 1, 1, 1};
    ASSERT_TRUE(store.Compare(req));
    EXPECT_EQ(store.GetMaximum(), 0);
    req.selected = 0;
    ASSERT_TRUE(store.Compare(req));
    EXPECT_EQ(store.GetMaximum(), -1);
}

TEST(MsMeasure, FramesThatCannotBeCompared) {
    auto owner = std::make_unique<CImageDatas>();
    CImageDatas& store = *owner;
    CImageDatas::CompareRequest req;
    ASSERT_TRUE(store.SetImageSize(kAcross * 8, kDown * 8));
    // The steps build on each other, because the store compares the last two frames pushed: 80
    // stands alone, 80 with 81 is refused, and 81 with 81 is accepted.
    store.Push(frame_of(sum_frame(false, 80)));
    EXPECT_FALSE(store.Compare(req)) << "one frame";
    store.Push(frame_of(sum_frame(true, 81)));
    EXPECT_FALSE(store.Compare(req)) << "qualities differ";
    store.Push(frame_of(sum_frame(false, 81)));
    EXPECT_TRUE(store.Compare(req));
    store.DropPrevious();
    EXPECT_FALSE(store.Compare(req)) << "after DropPrevious";
    // The quality stays at 81, as in the frame before it, so that only the size, 2 x 2 blocks
    // against 4 x 2, can be the reason for the refusal.
    store.Push(frame_of(with_kx(jpegtest::compress_coefficients([] {
                                    jpegtest::CoefficientPicture p;
                                    p.width = 16;
                                    p.height = 16;
                                    jpegtest::CoefficientPicture::Component c;
                                    c.quant.fill(8);
                                    c.blocks.assign(4 * 64, 0);
                                    p.components.push_back(c);
                                    return p;
                                }()),
                                81)));
    EXPECT_FALSE(store.Compare(req)) << "sizes differ";
    // Reset takes away the frames but leaves the size set at the start in force: two new pushes
    // are enough for the next Compare, with no new SetImageSize.
    store.Reset();
    store.Push(frame_of(sum_frame(false, 81)));
    store.Push(frame_of(sum_frame(true, 81)));
    EXPECT_TRUE(store.Compare(req));
    ASSERT_TRUE(store.SetImageSize(0, 0));
    EXPECT_FALSE(store.Compare(req)) << "no level buffer";

    // A frame that is no JPEG never reaches the store.
    const Bytes junk = {0xFF, 0xD8, 0xFF, 0xD9};
    GlobalJpeg g(junk);
    CImgBuffer b;
    EXPECT_FALSE(b.SetJpeg(g.block, uint32_t(junk.size())));
    EXPECT_FALSE(b.SetJpeg(g.block, 1000)) << "a length beyond the block";
    // Starting at -1 shows that GetImageSize itself writes the zeros after the failed loads.
    int32_t w = -1, h = -1;
    b.GetImageSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// The level of a libjpeg-turbo block pair by the formula, written out here.
int32_t oracle_level(const int16_t* a, const int16_t* b, int q) {
    // The sum is multiplied before it is shifted, so the fraction is cut once at the end. At q 85
    // a sum of 100 gives 1500 >> 5 = 46, while a sum of 2 gives 30 >> 5 = 0.
    int64_t sum = 0;
    for (int k = 0; k < 64; ++k) sum += std::abs(int32_t(a[k]) - int32_t(b[k]));
    int64_t v = q <= 68 ? sum : q <= 96 ? (sum * (100 - q)) >> 5 : (sum * (112 - q)) >> 7;
    return int32_t(std::min<int64_t>(v, 255));
}

TEST(MsMeasure, CamsimFramePairsMatchLibjpegAndTheSceneGroundTruth) {
    struct Size {
        int w, h;
    } sizes[] = {{640, 480}, {320, 240}, {160, 120}};
    const camsim::JpegForm::Sampling forms[] = {camsim::JpegForm::Sampling::Yuv420,
                                                camsim::JpegForm::Sampling::Yuv422};
    camsim::MdProfile profile;
    profile.counter = false;
    profile.objects.push_back({320, 96, 96, 96, 16, 8, -1});
    // This quality falls in the middle range, so the factor is 15/32. It is used both for encoding
    // and in the KX segment, and oracle_level gets the same value.
    const int q = 85;
    camsim::KxSegment kx;
    kx.sensitivity = q;
    for (const Size& s : sizes) {
        for (const auto form : forms) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " form " +
                         std::to_string(int(form)));
            // Both pictures come from the same profile at neighbouring frame numbers, so the
            // object's movement between them is what the levels should show.
            const camsim::ScenePicture p0 = camsim::render_scene(profile, s.w, s.h, 3, 0);
            const camsim::ScenePicture p1 = camsim::render_scene(profile, s.w, s.h, 4, 0);
            const Bytes j0 = camsim::encode_scene(p0, q, form, kx),
                        j1 = camsim::encode_scene(p1, q, form, kx);
            auto owner = std::make_unique<CImageDatas>();
            CImageDatas& store = *owner;
            ASSERT_TRUE(store.SetImageSize(s.w, s.h));
            store.Push(frame_of(j0));
            store.Push(frame_of(j1));
            // Rounded up to whole blocks: 640 x 480 gives 80 x 60 and 160 x 120 gives 20 x 15.
            const int across = (s.w + 7) / 8, down = (s.h + 7) / 8;
            // Area 1 over the moving object's path, area 2 the top left corner it never reaches.
            CImageDatas::CompareRequest req;
            req.selected = 1;
            req.areas[0] = {across / 2, 0, across, down, 1};
            // At level 1 even the smallest level would count, which makes the expected 0 strict.
            // The area stays non-empty at the smallest size, where it is 5 x 2 blocks.
            req.areas[1] = {0, 0, across / 4, down / 6, 1};
            ASSERT_TRUE(store.Compare(req));
            EXPECT_GT(store.GetMaximum(), 0);

            jpegtest::Coefficients c0, c1;
            ASSERT_TRUE(jpegtest::read_coefficients(j0, &c0));
            ASSERT_TRUE(jpegtest::read_coefficients(j1, &c1));
            // The truth is taken from the rendered scenes before encoding, so it depends neither
            // on the JPEG coder nor on the store's decoding.
            const camsim::BlockChanges truth = camsim::block_changes(p0, p1);
            ASSERT_EQ(truth.gridWidth, across);
            ASSERT_EQ(truth.gridHeight, down);
            auto levels = store.LockLevels();
            ASSERT_EQ(levels.blocks_across(), across);
            ASSERT_EQ(levels.blocks_down(), down);
            int mismatches = 0, changed = 0;
            for (int r = 0; r < down; ++r) {
                for (int c = 0; c < across; ++c) {
                    // Coefficient rows advance by the component's own width c0.w, level rows by
                    // across. Keeping the two strides apart holds the columns aligned even if the
                    // coefficient rows are wider.
                    const size_t at = (size_t(r) * size_t(c0.w) + size_t(c)) * 64;
                    const int32_t want = oracle_level(&c0.values[at], &c1.values[at], q);
                    const int32_t got = levels.levels()[r * across + c];
                    mismatches += got != want;
                    // The check on the truth runs one way only. A block may change in the scene
                    // and still have level 0, because small sums are shifted away.
                    changed += got > 0;
                    // Only blocks whose luma changed can have a level.
                    if (got > 0) EXPECT_GT(truth.levels[size_t(r * across + c)], 0) << r << "," << c;
                }
            }
            EXPECT_EQ(mismatches, 0);
            // Without this, two all-zero results would agree and the mismatch count would prove
            // nothing.
            EXPECT_GT(changed, 0);
            EXPECT_GT(req.counts[0], 0) << "the area over the moving object";
            EXPECT_EQ(req.counts[1], 0) << "the still area";
        }
    }
}

TEST(MsMeasure, JudgeHoldZeroDetectsAtOnceAndReleasesOneMsLater) {
    FakeClock clock;
    CMDJudge j(clock);
    j.SetThreshold(3);
    j.SetHoldTime(0);
    j.Update(2);
    EXPECT_EQ(j.GetDetectedLevel(), -1);
    j.Update(3);
    EXPECT_EQ(j.GetDetectedLevel(), 3);
    // While detected, the reported level climbs to the largest value seen, so 7 replaces 3 and the
    // later 1 does not lower it.
    j.Update(7);
    EXPECT_EQ(j.GetDetectedLevel(), 7);
    j.Update(1);  // the same millisecond: held
    EXPECT_EQ(j.GetDetectedLevel(), 7);
    // Release needs more time below the threshold than the hold. With hold 0, an elapsed 0 ms is
    // not more than 0, but 1 ms is.
    clock.advance(Millis(1));
    j.Update(1);
    EXPECT_EQ(j.GetDetectedLevel(), -1);
    // GetLevel follows the latest update whether or not anything is detected.
    EXPECT_EQ(j.GetLevel(), 1);
}

TEST(MsMeasure, JudgeHoldTwoSecondsRisesAndReleasesOnTheClock) {
    FakeClock clock;
    CMDJudge j(clock);
    j.SetThreshold(5);
    // The hold time is given in tenths of a second, so 20 means 2000 ms.
    j.SetHoldTime(20);
    EXPECT_EQ(j.GetHoldMs(), 2000);
    j.Update(5);
    clock.advance(Millis(1999));
    j.Update(9);
    EXPECT_FALSE(j.IsDetected()) << "not yet 2 s at the threshold";
    // Exactly 2000 ms at or above the threshold is enough to detect, whereas release below needs
    // more than 2000 ms. The 9 seen at 1999 ms came before detection and is not part of the
    // maximum.
    clock.advance(Millis(1));
    j.Update(6);
    EXPECT_EQ(j.GetDetectedLevel(), 6) << "the maximum counts from detection on";
    clock.advance(Millis(2000));
    j.Update(0);
    EXPECT_EQ(j.GetDetectedLevel(), 6) << "2 s below: still held";
    clock.advance(Millis(1));
    j.Update(0);
    EXPECT_EQ(j.GetDetectedLevel(), -1) << "more than 2 s below";
    // A dip below the threshold before detection starts the rise again.
    j.Update(5);
    // The dip comes at 1500 ms and the rise starts again at 1600. At 3500 only 1900 ms have passed
    // since then; counted from the first 5 it would have been long enough to detect.
    clock.advance(Millis(1500));
    j.Update(4);
    clock.advance(Millis(100));
    j.Update(5);
    clock.advance(Millis(1900));
    j.Update(5);
    EXPECT_FALSE(j.IsDetected());
    clock.advance(Millis(100));
    j.Update(5);
    EXPECT_TRUE(j.IsDetected());
    // Setting the same value again also clears the state, so a caller that merely repeats the
    // setting loses a running detection.
    j.SetHoldTime(20);
    EXPECT_FALSE(j.IsDetected()) << "setting the hold clears the state";
}

TEST(MsMeasure, SamplerProposesFromTheSecondToFifthLargest) {
    FakeClock clock;
    MS_SensitivitySampler s(clock);
    int32_t proposal = 0;
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kNotRunning);
    EXPECT_FALSE(s.Offer(50)) << "not running";
    ASSERT_TRUE(s.Start());
    EXPECT_FALSE(s.Start()) << "a second start is ignored";
    // The -1 is not taken as a sample, so six offers leave a count of 5. Offer returns false even
    // at the fifth sample, because the 2 s have not passed.
    for (int32_t v : {10, 30, -1, 40, 20, 30}) EXPECT_FALSE(s.Offer(v));
    EXPECT_EQ(s.Count(), 5);
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kWait) << "before 2 s";
    EXPECT_FALSE(s.Offer(5)) << "below the fifth";
    // The kept samples are now 40, 30, 30, 20 and 10. The 40 is left out of the mean, so a single
    // outlier cannot raise the proposal; 90 / 4 is cut to 22 before 5 is added.
    clock.advance(Millis(2000));
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kProposed);
    EXPECT_EQ(proposal, 27);  // (30 + 30 + 20 + 10) / 4 + 5
    // A proposal ends the run, which is why Start succeeds again below.
    EXPECT_FALSE(s.IsRunning());

    // Five samples after more than 2 s propose at once; large samples give 256.
    ASSERT_TRUE(s.Start());
    clock.advance(Millis(2001));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(s.Offer(255));
    // Offer returns true only when a proposal is ready: here the fifth sample arrives after the 2
    // s. The mean 255 plus 5 would be 260 and is held to 256, a level that no block can reach
    // since levels end at 255.
    EXPECT_TRUE(s.Offer(255));
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kProposed);
    EXPECT_EQ(proposal, 256);

    // Four samples in 10 s fail.
    ASSERT_TRUE(s.Start());
    for (int32_t v : {1, 2, 3, 4}) s.Offer(v);
    clock.advance(Millis(9999));
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kWait);
    // The failure comes at exactly 10 s, one millisecond after the last kWait, and it ends the run
    // just as a proposal does.
    clock.advance(Millis(1));
    EXPECT_EQ(s.Propose(&proposal), MS_SensitivitySampler::Outcome::kFailed);
    EXPECT_FALSE(s.IsRunning());
}

}  // namespace

namespace {

TEST(MsAreaControls, MeterShowsCountsOfTheAreaAgainstTheWholeFrame) {
    // The meter starts with a frame of 80 x 60 blocks and a bar of 0 to 1000, the values the
    // expectations below rest on.
    MS_DetectMeter m;
    m.SetArea(0, 0, 80, 60);
    EXPECT_EQ(m.area_size(), 4800);
    // A peak of -1 means that there is none, and it is passed through unscaled.
    m.SetLevel(120, -1);
    EXPECT_EQ(m.value(), 25);  // 120 of 4800 on a bar of 1000
    EXPECT_EQ(m.peak(), -1);
    m.SetThreshold(120);
    EXPECT_EQ(m.threshold(), 25);
    // A quarter-frame area: its counts show four times as far.
    m.SetArea(0, 0, 40, 30);
    // Changing the area clears the shown value, so a count of the old area is not drawn on the new
    // scale. Levels must be set again after SetArea.
    EXPECT_EQ(m.value(), 0);
    m.SetLevel(120, 600);
    EXPECT_EQ(m.value(), 100);
    EXPECT_EQ(m.peak(), 500);
    m.SetLevel(5000, -1);
    EXPECT_EQ(m.value(), 1000) << "held to the bar";
    m.SetArea(0, 0, 200, 200);
    EXPECT_EQ(m.area_size(), 4800) << "held to the range";
    // Corners given in reverse order still describe the whole frame.
    m.SetArea(80, 60, 0, 0);
    EXPECT_EQ(m.area_size(), 4800);
    m.SetArea(5, 5, 5, 60);
    m.SetLevel(7, -1);
    EXPECT_EQ(m.value(), 0) << "an empty area";
    EXPECT_FALSE(m.SetRange(10, 10));

    m.SetArea(0, 0, 80, 60);
    m.SetLevel(2400, 4800);
    m.SetThreshold(4800);
    // On 200 pixels the value 2400 of 4800 ends at 100. The threshold is at the full 1000, which
    // would be pixel 200, one past the last, so the line is drawn at 199; the bar has not reached
    // it.
    const MS_DetectMeter::Paint p = m.Layout(200);
    EXPECT_EQ(p.bar_end, 100);
    EXPECT_FALSE(p.reached);
    EXPECT_EQ(p.peak_end, 200);
    EXPECT_EQ(p.threshold_x, 199) << "the line stays inside";
}

TEST(MsAreaControls, AreaRatioRoundsBothWays) {
    // The ratio starts with 4800 blocks. Rounding goes to the nearest value, so the two directions
    // are not exact inverses: 1 block shows as 0, and 0 turns back into 0 blocks.
    MS_AreaRatio slider(0, 1000);
    EXPECT_EQ(slider.BlocksToDisplay(2400), 500);
    EXPECT_EQ(slider.BlocksToDisplay(1), 0);  // 0.2
    EXPECT_EQ(slider.DisplayToBlocks(1), 5);  // 4.8
    EXPECT_EQ(slider.BlocksToDisplay(99999), 1000);
    EXPECT_EQ(slider.DisplayToBlocks(-3), 0);
    MS_AreaRatio edit(0, 1000);
    // 6912 is 96 x 72 blocks, the whole frame of the second picture family in the size tests. An
    // empty range is refused and leaves the earlier one in use.
    ASSERT_TRUE(edit.SetBlockRange(0, 6912));
    EXPECT_FALSE(edit.SetBlockRange(6912, 6912));
    EXPECT_EQ(edit.BlocksToDisplay(691), 100);  // 10.0 %
    EXPECT_EQ(edit.DisplayToBlocks(100), 691);  // 691.2
    EXPECT_EQ(MS_ScaleRounded(INT32_MAX, INT32_MAX, 1), INT32_MAX) << "saturated";
    // A divisor of 0 gives 0 instead of dividing.
    EXPECT_EQ(MS_ScaleRounded(5, 1, 0), 0);
}

}  // namespace

namespace {

CAreaData area_of(int32_t l, int32_t t, int32_t r, int32_t b) {
    CAreaData a;
    a.left = l;
    a.top = t;
    a.right = r;
    a.bottom = b;
    return a;
}

TEST(MsAreaSizes, SizeAndWholeFrameSizeKeepTheProportion) {
    const MS_PictureFamily vga{false}, pal{true};
    EXPECT_EQ(MS_SizeFromWholeFrame(area_of(0, 0, 80, 60), 120, vga), 120);
    // The area covers 1200 of 4800 blocks, a quarter, so 120 becomes 30; the next line goes the
    // other way with 30 x 4.
    EXPECT_EQ(MS_SizeFromWholeFrame(area_of(0, 0, 40, 30), 120, vga), 30);
    EXPECT_EQ(MS_WholeFrameFromSize(area_of(0, 0, 40, 30), 30, vga), 120);
    EXPECT_EQ(MS_WholeFrameFromSize(area_of(0, 0, 40, 30), 4000, vga), 4800) << "held to the total";
    EXPECT_EQ(MS_SizeFromWholeFrame(area_of(5, 0, 5, 60), 120, vga), 120) << "no valid rectangle";
    // For an empty area the 9 is not carried over. The result 173 is 2.5 % of 6912 rounded, the
    // same share that 120 has of 4800.
    EXPECT_EQ(MS_WholeFrameFromSize(area_of(0, 0, 0, 0), 9, pal), 173);
    EXPECT_EQ(MS_SizeFromWholeFrame(area_of(0, 0, 96, 72), 173, pal), 173);
    EXPECT_EQ(MS_SizeFromWholeFrame(area_of(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT32_MAX, vga),
              4800)
        << "saturated, not wrapped";
}

TEST(MsAreaSizes, JudgeThresholdOnTheScaledRectangle) {
    const MS_PictureFamily vga{false}, pal{true};
    MS_BlockRect r;
    // The 80 x 60 area space covers a 320 x 240 picture of 40 x 30 blocks, so each edge is halved.
    ASSERT_TRUE(MS_ScaledAreaRect(area_of(0, 0, 80, 60), 320, 240, vga, &r));
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 30);
    EXPECT_EQ(MS_JudgeThreshold(r, 120, vga), 30);
    ASSERT_TRUE(MS_ScaledAreaRect(area_of(10, 10, 20, 20), 640, 480, vga, &r));
    // The threshold is cut, not rounded: 2.5 gives 2 and 10.8 below gives 10.
    EXPECT_EQ(MS_JudgeThreshold(r, 120, vga), 2);  // 100 x 120 / 4800 = 2.5
    // 100 x 10 / 4800 is cut to 0. A judge detects at or above its threshold, so 0 would be met by
    // a still picture; hence the minimum of 1.
    EXPECT_EQ(MS_JudgeThreshold(r, 10, vga), 1) << "0 becomes 1";
    ASSERT_TRUE(MS_ScaledAreaRect(area_of(0, 0, 96, 72), 192, 144, pal, &r));
    EXPECT_EQ(r.right, 24);
    EXPECT_EQ(r.bottom, 18);
    EXPECT_EQ(MS_JudgeThreshold(r, 173, pal), 10);  // 432 x 173 / 6912 = 10.8
    EXPECT_FALSE(MS_ScaledAreaRect(area_of(0, 0, 80, 60), 0, 240, vga, &r));
    EXPECT_FALSE(MS_ScaledAreaRect(area_of(9, 0, 8, 60), 640, 480, vga, &r));
}

}  // namespace

namespace {

TEST(MsPictureLogic, PanelMessagesBlockOutlinesAndClicks) {
    const struct {
        int32_t mode, state;
        bool video;
        int32_t message;
    } panels[] = {
        {0, 0, false, 0},     {0, 1, false, 61242}, {0, 2, false, 61242}, {0, 3, false, 61243},
        {0, 4, false, 61246}, {0, 5, false, -1},    {0, 7, false, -1},    {1, 5, false, 0},
        {1, 0, true, 0},      {1, 2, true, -1},
    };
    for (const auto& p : panels) EXPECT_EQ(MS_PanelMessage(p.mode, p.state, p.video), p.message) << p.mode << p.state;

    // Block column and row, picture size, display size. The outline is scaled and then moved by 1:
    // block (79, 59) starts at 632 / 2 + 1 = 317 and ends at 640 / 2 + 1 = 321. In the last case
    // 96..104 is cut to 100 before the 1 is added.
    const struct {
        int32_t c, r, W, H, w, h;
        MS_BlockRect want;
    } blocks[] = {
        {0, 0, 640, 480, 320, 240, {1, 1, 5, 5}},
        {79, 59, 640, 480, 320, 240, {317, 237, 321, 241}},
        {19, 14, 160, 120, 200, 150, {191, 141, 201, 151}},
        {12, 12, 100, 100, 100, 100, {97, 97, 101, 101}},  // the padding beyond the picture is cut
    };
    for (const auto& b : blocks) {
        const MS_BlockRect r = MS_BlockDisplayRect(b.c, b.r, b.W, b.H, b.w, b.h);
        EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
                  std::make_tuple(b.want.left, b.want.top, b.want.right, b.want.bottom))
            << b.c << "," << b.r;
    }

    // Areas 1 and 3 overlap at (15, 15); area 2 lies apart.
    const MS_BlockRect trackers[4] = {{0, 0, 20, 20}, {50, 50, 60, 60}, {10, 10, 30, 30}, {0, 0, 0, 0}};
    const bool all[4] = {true, true, true, true};
    const bool no_first[4] = {false, true, true, true};
    EXPECT_EQ(MS_HitArea(trackers, all, 3, 15, 15), 3) << "the selected area is edited";
    EXPECT_EQ(MS_HitArea(trackers, all, 0, 15, 15), 1) << "else the lowest-numbered";
    // Area 2 is selected but does not contain the point, so the selection gives no advantage and
    // area 1 wins over area 3.
    EXPECT_EQ(MS_HitArea(trackers, all, 2, 15, 15), 1);
    EXPECT_EQ(MS_HitArea(trackers, no_first, 0, 15, 15), 3) << "disabled areas do not count";
    EXPECT_EQ(MS_HitArea(trackers, all, 1, 40, 40), 0);
    EXPECT_EQ(MS_HitArea(trackers, all, 0, 20, 5), 0) << "right edge exclusive";
}

// One frame measured with the data object's areas: counts to the judges only for a frame handed
// over for measuring; the selected area's maximum to a running sampler.
TEST(MsPictureLogic, MeasuringAFrameFeedsTheJudgesAndTheSampler) {
    platform::clock::FakeClock clock;
    auto owner = std::make_unique<CImageDatas>();
    CImageDatas& store = *owner;
    CMotionSetupData data(clock);
    MS_SensitivitySampler sampler(clock);
    ASSERT_TRUE(store.SetImageSize(kAcross * 8, kDown * 8));
    (void)data.SetPictureFrameSize(kAcross * 8, kDown * 8);
    ASSERT_TRUE(data.SetSensitivityLevel(1, 30));
    ASSERT_TRUE(data.SetSensitivityLevel(2, 100));
    // The rectangle is in the 80 x 60 area space, not in blocks of this small picture; it is
    // scaled to the 4 x 2 blocks when the frame is measured.
    ASSERT_TRUE(data.SetAreaRect(3, MS_BlockRect{0, 0, 40, 60}));  // the left half: blocks 0, 1, 4, 5
    store.Push(frame_of(sum_frame(false, 68)));
    EXPECT_FALSE(MS_MeasureFrame(store, data, &sampler, true).compared) << "one frame: nothing to compare";
    store.Push(frame_of(sum_frame(true, 68)));

    // Levels 0, 32, 64, 100 / 255, 255, 1, 31.
    MS_MeasureResult r = MS_MeasureFrame(store, data, &sampler, false);
    ASSERT_TRUE(r.compared);
    // Area 1 counts from level 30 and finds 6, area 2 from 100 and finds 3, and area 3 sees 0, 32,
    // 255 and 255 and finds 3. Area 4 is left at its defaults and also finds 6.
    EXPECT_EQ(std::vector<int32_t>(r.counts, r.counts + 4), (std::vector<int32_t>{6, 3, 3, 6}));
    EXPECT_EQ(data.GetAreaLevel(1), 0) << "not handed over: the judges keep their level";

    // The selection, the running flag and the sampler's start are all set before the next
    // measurement, as the sampler takes the maximum of the selected area.
    ASSERT_TRUE(data.SelectArea(1));
    data.SetAutoSensitivityRunning(true);
    ASSERT_TRUE(sampler.Start());
    // The same pair is measured again without a new push, since a comparison leaves both frames in
    // the store.
    r = MS_MeasureFrame(store, data, &sampler, true);
    EXPECT_EQ(data.GetAreaLevel(1), 6);
    EXPECT_EQ(data.GetAreaLevel(2), 3);
    EXPECT_EQ(data.GetAreaLevel(3), 3);
    EXPECT_EQ(sampler.Count(), 1);
    EXPECT_EQ(sampler.Sample(0), 255) << "the selected area's largest level";
}

}  // namespace

namespace {

std::tuple<int32_t, int32_t, int32_t, int32_t> tuple_of(const MS_BlockRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// A VGA area space shown at half size from (1, 1): blocks to area space and window pixels and
// back, snapping to whole blocks within the limits, and the drags.
TEST(MsBlockTracker, SnapsToBlocksWithinTheLimits) {
    MS_BlockTracker t;
    EXPECT_FALSE(t.SetSpaces(7, 480, 640, 480)) << "below one block";
    ASSERT_TRUE(t.SetSpaces(640, 480, 640, 480));
    // Window pixels are area space / 2 + 1 here, so the area edges 16 and 80 appear at 9 and 41.
    ASSERT_TRUE(t.SetDisplaySize(320, 240));
    EXPECT_FALSE(t.SetAreaBlocks({3, 3, 3, 9})) << "empty";
    ASSERT_TRUE(t.SetAreaBlocks({2, 3, 10, 9}));
    EXPECT_EQ(tuple_of(t.AreaRect()), std::make_tuple(16, 24, 80, 72));
    EXPECT_EQ(tuple_of(t.TrackerRect()), std::make_tuple(9, 13, 41, 37));
    EXPECT_EQ(tuple_of(t.GetBlockRect()), std::make_tuple(2, 3, 10, 9));

    const struct {
        MS_BlockRect set;
        std::tuple<int32_t, int32_t, int32_t, int32_t> area;
    } snaps[] = {
        {{5, 5, 21, 19}, {0, 0, 24, 24}},         // outward to whole blocks
        {{600, 0, 700, 8}, {600, 0, 640, 8}},     // the right edge held to the limit
        {{-30, -9, 17, 3}, {0, 0, 24, 8}},        // and the left and top
    };
    for (const auto& c : snaps) {
        ASSERT_TRUE(t.SetAreaRect(c.set));
        EXPECT_EQ(tuple_of(t.AreaRect()), c.area);
    }

    // Drags in window pixels.
    ASSERT_TRUE(t.SetAreaBlocks({2, 3, 10, 9}));
    MS_BlockRect r = t.TrackerRect();
    // Window 100 goes back as (100 - 1) x 2 = 198 and is rounded outward to 200. Adjust writes the
    // snapped rectangle into r, so its right edge comes back as 101.
    r.right = 100;  // area space 198: up to 200
    EXPECT_TRUE(t.Adjust(MS_BlockTracker::kRight, &r));
    EXPECT_EQ(tuple_of(t.AreaRect()), std::make_tuple(16, 24, 200, 72));
    EXPECT_EQ(tuple_of(r), std::make_tuple(9, 13, 101, 37));
    // The top left handle moves only the left and top edges. The right edge stays at 200 and the
    // left stops at 192, which keeps the area at least one block wide.
    r.left = 300;  // past the right edge: one block before it
    EXPECT_TRUE(t.Adjust(MS_BlockTracker::kTopLeft, &r));
    EXPECT_EQ(tuple_of(t.AreaRect()), std::make_tuple(192, 24, 200, 72));
    r = t.TrackerRect();
    EXPECT_FALSE(t.Adjust(MS_BlockTracker::kBottom, &r)) << "no change, no report";

    ASSERT_TRUE(t.SetAreaBlocks({2, 3, 10, 9}));
    // A move reads only left and top; the size of 64 x 48 comes from the tracker, so the zeros do
    // no harm. Left would be 598 and is held to 640 - 64 = 576.
    r = MS_BlockRect{300, 5, 0, 0};  // moved far right: held so that the size stays inside
    EXPECT_TRUE(t.Adjust(MS_BlockTracker::kMiddle, &r));
    EXPECT_EQ(tuple_of(t.AreaRect()), std::make_tuple(576, 8, 640, 56));

    // Rounded outward to blocks when the area space is not the reference.
    MS_BlockTracker s;
    // The area space of 300 x 300 is stretched onto 640 x 480. The left edge 8 becomes 17.07,
    // which lies in block 2, and the right edge 16 becomes 34.13, which needs the end at 5;
    // vertically 12.8 and 25.6 give 1 and 4.
    ASSERT_TRUE(s.SetSpaces(300, 300, 640, 480));
    ASSERT_TRUE(s.SetAreaRect({8, 8, 16, 16}));
    EXPECT_EQ(tuple_of(s.GetBlockRect()), std::make_tuple(2, 1, 5, 4));
}

}  // namespace
