// The record settings summary: the load of a week's items, the busiest minute and its runs,
// the rows with the storage figures of a GENERAL record, and the copied text.
#include "nvr/viewer/config/schedules/record_summary.h"

#include <gtest/gtest.h>

#include <memory>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

// Adds one item to the camera's own schedule and returns it, so that a test can still change it
// after the add. Times are hours and minutes in one number, 1700 for 17:00, and days is a mask
// with Monday in bit 0 and Sunday at 0x40. Motion and sensor recording are off, so the item stands
// for continuous recording only.
ScheduleItem* Continuous(Camera& camera, int32_t days, int32_t start, int32_t end, double rate) {
    auto* item = new ScheduleItem(camera.GetSchedule());
    item->SetWeekdays(days);
    item->SetStart(start);
    item->SetEnd(end);
    item->SetBaseRecording(1);
    item->SetMotionRecording(0);
    item->SetSensorRecording(0);
    item->SetResolution(1);
    RecordSettings settings;
    settings.SetRate(rate);
    item->SetRecordSettings(settings);
    camera.GetSchedule()->AddItem(item);
    return item;
}

// Finds the busiest minute first and then formats the runs that belong to it. A load without a
// busiest minute gives an empty list.
std::vector<std::u16string> RunTexts(const CFG_RecordLoad& load) {
    int32_t day = 0, minute = 0;
    std::vector<std::u16string> texts;
    if (!load.FindBusiest(day, minute)) return texts;
    for (const SummaryRun& run : load.FindRuns(day, minute)) texts.push_back(CFG_FormatSummaryRun(run));
    return texts;
}

TEST(RecordSummaryTest, Mpeg4VgaBandAndAudio) {
    ScheduleModel model(1);
    ScheduleItem* item = Continuous(*model.cameras[0], 0x1, 800, 1700, 5.0);
    item->SetResolution(16);
    item->SetMpeg4Rate(10.0);
    item->SetMpeg4Vga(1);
    CFG_RecordLoad load;
    load.AddStorageServer(*model.server);
    EXPECT_NEAR(load.At(0, 8 * 60).band, 13.3, 0.05);
    // The rate counted is the MPEG4 rate of 10.0, not the 5.0 of the record settings.
    EXPECT_DOUBLE_EQ(load.At(0, 8 * 60).continuous, 10.0);
    // The end is exclusive: 17:00 itself no longer counts the camera.
    EXPECT_EQ(load.At(0, 17 * 60).cameras, 0);
    item->SetControl(kAudio, 1);
    // The load does not follow later changes of an item, so the audio shows only after a second
    // add, and without the clear the item would count twice. Audio raises the band by 1.0, from
    // 13.3 to 14.3.
    load.Clear();
    load.AddStorageServer(*model.server);
    EXPECT_NEAR(load.At(0, 8 * 60).band, 14.3, 0.05);
    const auto rows = CFG_SummaryRows(load, {});
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[1].label, u"           Monday 08:00-17:00");
    EXPECT_EQ(rows[rows.size() - 3].value, u"10.0fps");  // total
    EXPECT_EQ(rows[rows.size() - 5].value, u"1");        // cameras
}

TEST(RecordSummaryTest, SpansPastMidnightAndWholeDays) {
    struct Case {
        int32_t days, start, end;
        std::u16string run;
        int32_t lastDay, lastMinute;  // the last minute counted
    };
    // An end at or before the start falls on the next day, so equal times make 24 hours. Sunday's
    // night lands on day 7, an eighth day behind the week, and does not wrap to day 0.
    const Case cases[] = {
        {0x1, 2200, 600, u"Monday 22:00-Tuesday 06:00", 1, 359},
        {0x40, 2200, 600, u"Sunday 22:00-Monday 06:00", 7, 359},
        {0x1, 800, 800, u"Monday 08:00-Tuesday 08:00", 1, 479},
        {0x4, 0, 2400, u"Wednesday 00:00-Thursday 00:00", 2, 1439},
    };
    for (const Case& c : cases) {
        ScheduleModel model(1);
        Continuous(*model.cameras[0], c.days, c.start, c.end, 5.0);
        CFG_RecordLoad load;
        load.AddStorageServer(*model.server);
        const auto runs = RunTexts(load);
        ASSERT_EQ(runs.size(), 1u) << int(c.start);
        EXPECT_EQ(runs[0], c.run);
        EXPECT_EQ(load.At(c.lastDay, c.lastMinute).cameras, 1);
        // The minute after the last one counted, as one number from Monday 00:00. Sunday's case
        // gives 7 * 1440 + 359 + 1 = 10440, day 7 at 06:00, still below the eight days' 11520.
        const int32_t after = c.lastDay * 1440 + c.lastMinute + 1;
        if (after < 8 * 1440) EXPECT_EQ(load.At(after / 1440, after % 1440).cameras, 0) << int(c.start);
    }
}

TEST(RecordSummaryTest, OverlapsCountTwiceAndTiesPreferMotionCameras) {
    ScheduleModel model(2);
    Continuous(*model.cameras[0], 0x1, 800, 1200, 5.0);
    Continuous(*model.cameras[0], 0x1, 1000, 1100, 5.0);
    CFG_RecordLoad load;
    load.AddStorageServer(*model.server);
    // Both items are the same camera's and each one counts. The busiest run is therefore the
    // shared hour, not 08:00 to 12:00.
    EXPECT_EQ(load.At(0, 10 * 60 + 30).cameras, 2);
    EXPECT_EQ(RunTexts(load), std::vector<std::u16string>{u"Monday 10:00-11:00"});

    // Two runs of the same band: Tuesday's has a motion camera on the storage server.
    ScheduleModel tie(1);
    Continuous(*tie.cameras[0], 0x1, 800, 900, 10.0);
    // Rate 0.0 and no base recording leave the motion area's 10.0 as the only load, equal to
    // Monday's. Monday comes first in the week, so only the preference for motion can make Tuesday
    // win.
    ScheduleItem* motion = Continuous(*tie.cameras[0], 0x2, 800, 900, 0.0);
    motion->SetBaseRecording(0);
    motion->SetMotionRecording(1);
    MotionDetectionSettings settings;
    settings.SetEngine(0);
    settings.SetAreaCount(1);
    MotionArea area;
    area.rate = 10.0;
    settings.SetDetectionArea(0, area);
    motion->SetMotionSettings(settings);
    load.Clear();
    load.AddStorageServer(*tie.server);
    int32_t day = -1, minute = -1;
    ASSERT_TRUE(load.FindBusiest(day, minute));
    EXPECT_EQ(day, 1);
    EXPECT_EQ(minute, 8 * 60);
    EXPECT_EQ(RunTexts(load), std::vector<std::u16string>{u"Tuesday 08:00-09:00"});
}

TEST(RecordSummaryTest, NothingScheduledGivesNoRows) {
    ScheduleModel model(1);
    CFG_RecordLoad load;
    load.AddStorageServer(*model.server);
    int32_t day = 0, minute = 0;
    EXPECT_FALSE(load.FindBusiest(day, minute));
    EXPECT_TRUE(CFG_SummaryRows(load, {}).empty());
}

TEST(RecordSummaryTest, StorageFiguresFromTheGeneralRecord) {
    ScheduleModel model(1);
    Continuous(*model.cameras[0], 0x1, 800, 900, 5.0);
    CFG_RecordLoad load;
    load.AddStorageServer(*model.server);
    // The row count without storage figures; those rows are appended, so plain is also the index
    // of the first of them.
    const size_t plain = CFG_SummaryRows(load, {}).size();

    auto general = std::make_unique<NvrGeneral>();
    *general = NvrGeneral{};
    std::u16string path = u"C:\\";
    std::copy(path.begin(), path.end(), general->drives[0].path);
    general->drives[0].total = uint64_t(80) << 30;
    // The used space is the total less free3: 80 - 20 = 60GB. Counting with free1 would show 10GB.
    general->drives[0].free3 = uint64_t(20) << 30;
    general->drives[0].free1 = uint64_t(70) << 30;
    path = u"D:\\";
    // Entries 1 and 2 stay empty and get no row, so D: follows C: directly.
    std::copy(path.begin(), path.end(), general->drives[3].path);
    general->drives[3].total = uint64_t(10) << 30;
    // 5 << 29 bytes are 2.5GB, which leaves 7.5GB used of 10GB.
    general->drives[3].free3 = uint64_t(5) << 29;
    general->history_flags = 1;
    // The five seconds over are dropped in the text, 3days.
    general->history_seconds = 3 * 86400 + 5;
    // With both limits set the row reads Not Specified; a text appears only when one flag stands
    // alone, as the loop below checks.
    general->limiter.flags = kNvrLimiterBySize | kNvrLimiterByTime;
    general->limiter.size = uint64_t(100) << 20;
    general->limiter.time = 7200;

    CFG_StorageFigures figures;
    // Version 129 is just below the first one whose storage figures are shown, 130.
    general->sscver = 129;
    CFG_ApplyServerDetails(figures, *general);
    EXPECT_EQ(CFG_SummaryRows(load, figures).size(), plain);

    general->sscver = 130;
    CFG_ApplyServerDetails(figures, *general);
    auto rows = CFG_SummaryRows(load, figures);
    ASSERT_EQ(rows.size(), plain + 4);
    EXPECT_EQ(rows[plain].value, u"3days");
    EXPECT_EQ(rows[plain + 1].value, u"Not Specified");
    EXPECT_EQ(rows[plain + 2], (CFG_SummaryRow{u"  Disk usage :", u"C:", u"60.0GB/80.0GB"}));
    EXPECT_EQ(rows[plain + 3], (CFG_SummaryRow{u"", u"D:", u"7.5GB/10.0GB"}));

    for (auto [flags, text] :
         {std::pair{kNvrLimiterBySize, u"100MB"}, std::pair{kNvrLimiterByTime, u"2hour"}}) {
        general->limiter.flags = flags;
        CFG_ApplyServerDetails(figures, *general);
        EXPECT_EQ(CFG_SummaryRows(load, figures)[plain + 1].value, text);
    }
    // A later record of an older version keeps the figures shown.
    general->sscver = 120;
    // The storage rows remain, but the history value still follows this record: without the flag,
    // 3days becomes Not Specified.
    general->history_flags = 0;
    CFG_ApplyServerDetails(figures, *general);
    rows = CFG_SummaryRows(load, figures);
    ASSERT_GT(rows.size(), plain);
    EXPECT_EQ(rows[plain].value, u"Not Specified");
}

TEST(RecordSummaryTest, ClipboardTextJoinsColumnsWithCrlf) {
    // Columns are joined without a separator, empty ones add nothing, and the last row also ends
    // with CRLF.
    EXPECT_EQ(CFG_SummaryCopyText({{u"a", u"C:", u"1GB"}, {u"b", u"", u""}}), u"aC:1GB\r\nb\r\n");
}

}  // namespace
