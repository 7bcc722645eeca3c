// The motion detection settings dialog's rules: methods and modes by camera, trackbar maps and
// starts, the level formula, OK's checks and write-back, the area pages' rules, the tool's start.
#include "nvr/viewer/config/motion/motion_settings_rules.h"

#include <gtest/gtest.h>

#include "motion.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/cmdline/cmdline.h"

namespace {

// Pins down the dialog's rules as plain functions, without creating a dialog or widget. Tables of
// inputs and expected results cover the camera, trackbar, level and page rules, while write-back
// and the tool's command line are followed through worked values. ServerOfType supplies a camera
// description from a bare type number, and Page supplies page values that pass the OK checks
// unless a case changes them. The write-back test carries one record through several writes, so
// its later expectations depend on the earlier steps.
CFG_MotionCamera ServerOfType(int32_t type, bool multiplexed = false) {
    CameraServer server(type);
    server.SetCameraNumbered(multiplexed);
    return CFG_MotionCamera::Of(server);
}

TEST(MotionSettingsRules, MethodsModesAndAreaCountByCamera) {
    const CFG_MotionCamera r6 = ServerOfType(15), r6mux = ServerOfType(15, true), r5 = ServerOfType(4), r3 = ServerOfType(11),
                           kxp5 = ServerOfType(3);
    // The last two values of an expected list are the selected method (0 storage server, 1 camera
    // server) and whether the stored choice had to be changed. A stored 1 on a camera without the
    // choice thus gives 0 and true, while a stored 0 there gives 0 and false.
    struct Case {
        const char* what;
        CFG_MotionCamera camera;
        int32_t engine;
        bool forced;
        CFG_MotionMethodList list;
    } const cases[] = {
        {"type 15, stored storage server", r6, 0, false, {true, true, 0, false}},
        {"type 15, stored camera server", r6, 1, false, {true, true, 1, false}},
        {"type 15, forced", r6, 0, true, {true, false, 1, false}},
        {"multiplexed type 15: no camera server, the stored one a change", r6mux, 1, false, {false, false, 0, true}},
        {"KX-R5 supports camera-side but is not type 15", r5, 1, false, {false, false, 0, true}},
        {"KX-R3 without support, stored storage server", r3, 0, false, {false, false, 0, false}},
        {"forced on a camera that cannot", r3, 0, true, {false, false, 0, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(CFG_MotionMethods(c.camera, c.engine, c.forced), c.list) << c.what;

    // Camera mode: support, one camera, "Camera Server" selected (KXP5 serves several cameras).
    EXPECT_TRUE(CFG_MotionCameraMode(r6, 1));
    // Fails on the method alone: the same camera passes with method 1 above.
    EXPECT_FALSE(CFG_MotionCameraMode(r6, 0));
    EXPECT_FALSE(CFG_MotionCameraMode(kxp5, 1));
    EXPECT_FALSE(CFG_MotionCameraMode(r3, 1));
    EXPECT_EQ(CFG_MotionToolVersion(15), 2008);
    EXPECT_EQ(CFG_MotionToolVersion(4), 2);

    // Four areas only with support, type 15, camera server and the notice flag.
    EXPECT_EQ(CFG_MotionAreaCount(r6, 1, true), 4);
    // These three calls each change one input of the call that gives 4: the notice flag, the
    // method, then the camera type.
    EXPECT_EQ(CFG_MotionAreaCount(r6, 1, false), 1);
    EXPECT_EQ(CFG_MotionAreaCount(r6, 0, true), 1);
    EXPECT_EQ(CFG_MotionAreaCount(r5, 1, true), 1);
    // Stored count: one area, camera side, type 15, notice clear -> 4; else the pages.
    EXPECT_EQ(CFG_MotionStoredAreaCount(r6, 1, false, 1), 4);
    EXPECT_EQ(CFG_MotionStoredAreaCount(r6, 0, false, 1), 1);
    // With the notice set the stored count is simply the number of pages, here 4.
    EXPECT_EQ(CFG_MotionStoredAreaCount(r6, 1, true, 4), 4);
    EXPECT_EQ(CFG_MotionStoredAreaCount(r5, 1, false, 1), 1);
}

TEST(MotionSettingsRules, TrackbarMapsAndThreshold) {
    // Block is position times 10, except that position 0 gives 1, not 0. Area is position times
    // 0.05 and the threshold is the area times 1000: position 22 gives 220, 1.1 and 1100. The maps
    // themselves do not clamp, so positions above 20 give areas over 100 percent.
    const struct {
        int32_t position, block;
        float area;
        const char16_t* text;
        int32_t threshold;
    } cases[] = {{0, 1, 0.0f, u"0.0%", 0},       {1, 10, 0.05f, u"5.0%", 50},      {2, 20, 0.1f, u"10.0%", 100},
                 {20, 200, 1.0f, u"100.0%", 1000}, {22, 220, 1.1f, u"110.0%", 1100}, {25, 250, 1.25f, u"125.0%", 1250}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFG_MotionBlockOf(c.position), c.block) << c.position;
        EXPECT_FLOAT_EQ(CFG_MotionAreaOf(c.position), c.area) << c.position;
        EXPECT_EQ(CFG_MotionAreaText(c.position), c.text) << c.position;
        // Compared exactly, so the step from float area to integer must not land one short, as a
        // truncated 0.05 * 1000 could.
        EXPECT_EQ(CFG_MotionThresholdOf(CFG_MotionAreaOf(c.position)), c.threshold) << c.position;
    }
}

TEST(MotionSettingsRules, DetailsFlagAndStartPositions) {
    // Below version 200 the flag counts as set whatever is stored; from 200 on the stored value
    // decides.
    EXPECT_TRUE(CFG_MotionDetailsFlag(199, 0));
    EXPECT_FALSE(CFG_MotionDetailsFlag(200, 0));
    EXPECT_TRUE(CFG_MotionDetailsFlag(200, 1));

    MotionDetectionSettings record;
    // Differs from every block and area in the table, so a result shows whether it came from the
    // record or from the settings file.
    record.SetBlock(120);
    record.SetArea(0.25f);

    // Clear: the record's values everywhere. Set: the settings file's values on the trackbars,
    // and the detector and threshold take what the trackbars show, not the record's; values
    // outside the ranges are clamped.
    const struct {
        // Worked row: 150 and 0.35 give positions 15 and 7 (0.35 / 0.05), a detector block of 150,
        // 35 percent and threshold 350. For 900 and 5.0 the positions stop at 25 and 20, which
        // give 250 and 100 percent. Negative input ends at position 0, where the block is 1. The
        // last value, modified, is true in the rows where the flag is set.
        bool set;
        int32_t block;
        float area;
        CFG_MotionStart want;
    } cases[] = {
        {false, 220, 0.1f, {12, 5, 120, 25.0f, 120, 25.0f, 250, false}},
        {true, 150, 0.35f, {15, 7, 150, 35.0f, 150, 35.0f, 350, true}},
        {true, 900, 5.0f, {25, 20, 250, 100.0f, 250, 100.0f, 1000, true}},
        {true, -40, -1.0f, {0, 0, 1, 0.0f, 1, 0.0f, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << c.block << " " << c.area);
        // The record is passed in both situations; with the flag set its 120 and 0.25 must not
        // show up in the result.
        const CFG_MotionStart s = CFG_MotionStartOf(c.set, c.block, c.area, record);
        EXPECT_EQ(s.sensitivityPosition, c.want.sensitivityPosition);
        EXPECT_EQ(s.areaPosition, c.want.areaPosition);
        EXPECT_EQ(s.sensitivityText, c.want.sensitivityText);
        EXPECT_FLOAT_EQ(s.areaPercent, c.want.areaPercent);
        EXPECT_EQ(s.detectorBlock, c.want.detectorBlock);
        EXPECT_FLOAT_EQ(s.detectorAreaPercent, c.want.detectorAreaPercent);
        EXPECT_EQ(s.threshold, c.want.threshold);
        EXPECT_EQ(s.modified, c.want.modified);
    }
}

TEST(MotionSettingsRules, LevelFormula) {
    // Regions are left, top, right, bottom on an 80 by 60 grid; the empty one has equal left and
    // right edges.
    const MotionDetectionSettings::Region full{0, 0, 80, 60}, half{40, 0, 80, 60}, empty{10, 10, 10, 20};
    // The level is the changed share of the region's blocks, scaled to the range. The half region
    // covers 2400 of 4800 blocks, so 1200 changed give 500. With 1200 blocks in total the same
    // region counts as 600, so 300 changed also give 500. An empty region or a total of 0 gives 0
    // instead of dividing by zero.
    const struct {
        int32_t changed, total;
        MotionDetectionSettings::Region region;
        int32_t level;
    } cases[] = {
        {0, 4800, full, 0},      {4800, 4800, full, 1000}, {48, 4800, full, 10},   {47, 4800, full, 9},  // truncates
        {1200, 4800, half, 500}, {300, 1200, half, 500},   {5, 4800, empty, 0},   {5, 0, full, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFG_MotionLevel(0, 1000, c.changed, c.total, c.region), c.level) << c.changed << '/' << c.total;
    // Half of the blocks changed, so the level is 100 + (200 - 100) / 2.
    EXPECT_EQ(CFG_MotionLevel(100, 200, 2400, 4800, full), 150);  // counted from the lower end

    motion_state state;
    // Four different edges, so a swapped coordinate would show. The area goes in as a percentage,
    // 10.0, not as a fraction.
    CFG_SetMotionDetector(state, 220, 10.0f, 0.2f, {4, 2, 79, 59});
    EXPECT_EQ(state.level, 220);
    EXPECT_FLOAT_EQ(state.area, 10.0f);
    EXPECT_FLOAT_EQ(state.hold, 0.2f);
    EXPECT_EQ(state.x1, 4);
    EXPECT_EQ(state.y1, 2);
    EXPECT_EQ(state.x2, 79);
    EXPECT_EQ(state.y2, 59);
}

// The defaults lie within the limits, so a case fails only through the value it passes in.
CFG_MotionPageValues Page(const char16_t* pre, double rate = 5.0, bool shown = true) {
    CFG_MotionPageValues p;
    p.shown = shown;
    p.preText = pre;
    p.postText = u"10";
    p.rate = rate;
    return p;
}

TEST(MotionSettingsRules, OkChecks) {
    // A message of 0 means that OK may go on; 677 refuses the analysis rate, 471 the pre-event
    // time and 678 a page's recording rate. Both ends of 0.1 to 30 are accepted. Pages never shown
    // are not checked, and the last row has two bad values to prove that the analysis rate is
    // reported first.
    const struct {
        const char* what;
        double analysis;
        std::vector<CFG_MotionPageValues> pages;
        uint32_t message;
    } cases[] = {
        {"typed 40", 40, {Page(u"5")}, 677},
        {"below the first step", 0.05, {}, 677},
        {"both ends pass", 0.1, {Page(u"30", 30)}, 0},
        {"pre-event 31", 5, {Page(u"31")}, 471},
        {"pre-event 31 on a page never shown", 5, {Page(u"31", 5, false)}, 0},
        {"recording rate 31 on the second page", 5, {Page(u"3"), Page(u"3", 31)}, 678},
        {"analysis first", 40, {Page(u"31")}, 677},
    };
    for (const auto& c : cases) {
        const CFG_MotionRefusal r = CFG_CheckMotionOk(c.analysis, c.pages);
        EXPECT_EQ(r.message, c.message) << c.what;
        // The limits are filled in even when nothing is refused.
        EXPECT_EQ(r.low, u"0.1");
        EXPECT_EQ(r.high, u"30.0");
    }
    EXPECT_EQ(CFG_MotionRefusalText(CFG_CheckMotionOk(40, {})), u"The analysis frame rate must be between 0.1 and 30.0.");
    // A recording rate of 0 covers the lower limit; the table above tries only the upper one for
    // pages.
    EXPECT_EQ(CFG_MotionRefusalText(CFG_CheckMotionOk(5, std::vector{Page(u"5", 0)})),
              u"The recording frame rate must be between 0.1 and 30.0.");
    EXPECT_EQ(CFG_MotionRefusalText(CFG_CheckMotionOk(5, std::vector{Page(u"31")})),
              u"The pre-event time must be no greater than 30.");
}

TEST(MotionSettingsRules, WriteBack) {
    const CFG_MotionCamera r6 = ServerOfType(15);
    MotionDetectionSettings record;
    // Starts at 1 so that the 0 expected below proves the write-back stores the flag.
    record.SetDetail(1);
    CFG_MotionDialogValues v;
    v.method = 1;
    // Rates are stored to one decimal: 2.46 becomes 2.5, and the page's 12.34 becomes 12.3.
    v.analysisRate = 2.46;
    v.sensitivityPosition = 0;
    v.areaPosition = 2;
    v.duration = 0.7f;
    // Taken from the record itself, so the region does not count as moved.
    v.region = record.GetRegion();
    v.notice = false;
    CFG_MotionPageValues page = Page(u"-3", 12.34);
    page.postText = u"120";
    page.prioritySelection = 0;
    page.outputSelections = {1, 0, 1};
    std::vector pages{page};

    // The answer covers the region and the pages' modified flags, not the rest: it is false here
    // although the method, rates and trackbar values written below are new.
    EXPECT_FALSE(CFG_WriteMotionSettings(record, v, r6, pages));  // same region, page unchanged
    EXPECT_EQ(record.GetEngine(), 1);
    EXPECT_DOUBLE_EQ(record.GetRate(), 2.5);
    EXPECT_EQ(record.GetBlock(), 1);
    EXPECT_FLOAT_EQ(record.GetArea(), 0.1f);
    EXPECT_FLOAT_EQ(record.GetTime(), 0.7f);
    EXPECT_EQ(record.GetDetail(), 0);
    EXPECT_EQ(record.GetPart(), 0);
    EXPECT_EQ(record.GetAreaCount(), 4);  // one area, camera side, type 15, notice clear
    MotionArea a = record.GetDetectionArea(0);
    // The stored priority is the list selection plus one, so selection 0 becomes 1.
    EXPECT_EQ(a.priority, 1);
    EXPECT_DOUBLE_EQ(a.rate, 12.3);
    EXPECT_EQ(a.prePost.GetPre(), 0);  // negative taken as 0
    EXPECT_EQ(a.prePost.GetPost(), 120);
    EXPECT_EQ(a.outputs, (std::array<int32_t, 3>{1, 0, 1}));

    // A moved region and a page's change count; forced detection stores 5.0 on every shown area.
    v.region = {40, 0, 80, 60};
    // The pages ask for 20, so the 5.0 found afterwards on the shown areas can only come from the
    // forced flag.
    v.forced = true;
    v.sensitivityPosition = 25;
    std::vector<CFG_MotionPageValues> four(4, Page(u"5", 20));
    four[3].shown = false;
    // True because of the moved region alone; none of the four pages is marked modified.
    EXPECT_TRUE(CFG_WriteMotionSettings(record, v, r6, four));
    EXPECT_EQ(record.GetRegion(), v.region);
    EXPECT_EQ(record.GetBlock(), 250);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(record.GetDetectionArea(i).rate, 5.0) << i;
    EXPECT_DOUBLE_EQ(record.GetDetectionArea(3).rate, 5.0);  // never shown: as it was (default)
    EXPECT_EQ(record.GetAreaCount(), 4);

    // The region is made equal again, so the second page's modified flag is the only reason left
    // for the next true.
    v.region = record.GetRegion();
    v.method = 0;
    v.notice = true;
    four[1].modified = true;
    EXPECT_TRUE(CFG_WriteMotionSettings(record, v, r6, four));
    EXPECT_EQ(record.GetPart(), 1);
    // One unmodified page and the same region: the answer falls back to false.
    EXPECT_EQ(CFG_WriteMotionSettings(record, v, r6, pages), false);
    EXPECT_EQ(record.GetAreaCount(), 1);  // storage server: the page count
}

TEST(MotionSettingsRules, AreaPages) {
    MotionDetectionSettings settings;
    MotionArea stored;
    // Values away from the usual ones: a disabled area, and an output state of 3 to show how
    // states other than 0 and 1 are treated.
    stored.enabled = 0;
    stored.priority = 4;
    stored.rate = 2.0;
    stored.prePost = PrePostSettings(7, 45);
    stored.outputs = {0, 3, 0};
    settings.SetDetectionArea(1, stored);

    EXPECT_EQ(CFG_MotionPageTitle(1, 1), u"Recording Settings");
    EXPECT_EQ(CFG_MotionPageTitle(4, 1), u"Area 1");
    EXPECT_EQ(CFG_MotionPageTitle(4, 4), u"Area 4");
    // With four pages the stored flag is kept, so area 1 stays off. The one-page layout below
    // turns the same flag on, since its record box cannot be clicked.
    EXPECT_EQ(CFG_MotionPageArea(settings, 4, 1).enabled, 0);
    settings.SetDetectionArea(0, stored);
    EXPECT_EQ(CFG_MotionPageArea(settings, 1, 0).enabled, 1);  // the one area records

    const CFG_MotionPageValues page = CFG_MotionPageValuesOf(stored);
    EXPECT_FALSE(page.record);
    // The selection is the stored priority minus one; 4 becomes 3 here and 4 again on the way
    // back.
    EXPECT_EQ(page.prioritySelection, 3);
    EXPECT_EQ(page.preText, u"7");
    EXPECT_EQ(page.postText, u"45");
    // A nonzero state shows as 1, and the page writes 1 back, so the original 3 is not preserved.
    EXPECT_EQ(page.outputSelections, (std::array<int32_t, 3>{0, 1, 0}));
    const MotionArea back = CFG_MotionAreaFromPage(page, stored, false);
    EXPECT_EQ(back.priority, 4);
    EXPECT_EQ(back.prePost.GetPre(), 7);
    EXPECT_EQ(back.outputs, (std::array<int32_t, 3>{0, 1, 0}));
    CFG_MotionPageValues emptyPre = page;
    // An empty box is stored as 0 seconds.
    emptyPre.preText = u"";
    EXPECT_EQ(CFG_MotionAreaFromPage(emptyPre, stored, false).prePost.GetPre(), 0);

    // The last recording area keeps recording; with another one recording it may stop.
    EXPECT_TRUE(CFG_MotionRecordAfterClick(false, false));
    EXPECT_FALSE(CFG_MotionRecordAfterClick(false, true));
    EXPECT_TRUE(CFG_MotionRecordAfterClick(true, false));
    // The area asked about is left out: with area 0 the sole recorder, the answer is false for
    // index 0 but true for index 2.
    EXPECT_FALSE(CFG_MotionOthersRecord({true, false, false, false}, 0));
    EXPECT_TRUE(CFG_MotionOthersRecord({true, false, false, false}, 2));
    EXPECT_TRUE(CFG_MotionOthersRecord({false, false, false, true}, 0));

    // Each row changes one input of the "area records" row. The first expected flag is the record
    // box, the third the rate, the fourth the pre-event time and the last the outputs. An area
    // that does not record keeps just its record box, so it can be switched on again.
    const struct {
        const char* what;
        bool single, records, forced, continuous, noOutputs;
        CFG_MotionPageEnabling e;
    } cases[] = {
        {"single area", true, true, false, false, false, {false, true, true, true, true, true}},
        {"area records", false, true, false, false, false, {true, true, true, true, true, true}},
        {"area does not record", false, false, false, false, false, {true, false, false, false, false, false}},
        {"forced", false, true, true, false, false, {true, true, false, true, true, true}},
        {"continuous", false, true, false, true, false, {true, true, true, false, true, true}},
        {"Sony or Axis", false, true, false, false, true, {true, true, true, true, true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFG_MotionPageEnable(c.single, c.records, c.forced, c.continuous, c.noOutputs), c.e) << c.what;
    // Runs through all types from 0 to 15, so those outside 7 to 10, 13 and 14 are proven to keep
    // their output lists.
    for (int32_t type = 0; type < 16; ++type)
        EXPECT_EQ(CFG_MotionOutputsFixed(type), (type >= 7 && type <= 10) || type == 13 || type == 14) << type;
}

TEST(MotionSettingsRules, ToolStart) {
    // Type 15 requires the user root and otherwise yields a message id; type 4 accepts another
    // user name. 0 means the tool may start.
    EXPECT_EQ(CFG_MotionToolRefusal(15, u"admin"), 512u);
    EXPECT_EQ(CFG_MotionToolRefusal(15, u"root"), 0u);
    EXPECT_EQ(CFG_MotionToolRefusal(4, u"admin"), 0u);

    // Holds what Microsoft C runtime splitting treats specially: a space, a bare quote, a
    // backslash before a quote and a backslash at the end, which must not swallow the closing
    // quote.
    const std::u16string password = u"pa ss\"w\\\"d\\";
    const auto argv =
        CFG_MotionToolCommand(u"/opt/tools/MotionSetup", u"127.0.0.2", u"8080", u"root", password, u"admin");
    // argv[4] carries the quoted password and is not compared as text; it is checked by splitting
    // it back below.
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[0], u"/opt/tools/MotionSetup");
    EXPECT_EQ(argv[1], u"-vh127.0.0.2");
    EXPECT_EQ(argv[2], u"-hp8080");
    EXPECT_EQ(argv[3], u"-userroot");
    EXPECT_EQ(argv[5], u"-adPathadmin");

    // The tool's side: the arguments joined, each value found at its option and split back.
    std::u16string line;
    // Starts at 1 to leave out the program path. Joining adds no quotes, so each argument must
    // already carry the quoting its value needs.
    for (size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? u" " : u"") + argv[i];
    const std::u16string_view table[] = {u"-vh", u"-hp", u"-user", u"-pwc", u"-adPath"};
    // The position found lies behind the option name, so the first token split from there is the
    // bare value.
    auto value = [&](std::u16string_view name) {
        const size_t at = platform::cmdline::FindOption(line, name, table);
        EXPECT_NE(at, std::u16string::npos) << std::string(name.begin(), name.end());
        const auto tokens = platform::cmdline::SplitMsCrt(std::u16string_view(line).substr(at));
        return tokens.empty() ? std::u16string() : tokens.front();
    };
    EXPECT_EQ(value(u"-vh"), u"127.0.0.2");
    EXPECT_EQ(value(u"-hp"), u"8080");
    EXPECT_EQ(value(u"-user"), u"root");
    // The round trip must return the password character for character, whatever quoting was used
    // on the way.
    EXPECT_EQ(value(u"-pwc"), password);
    EXPECT_EQ(value(u"-adPath"), u"admin");
}

}  // namespace
