// The schedule slate's arithmetic: bar places, band ranges, drag limits, stored times, clashes,
// fills and descriptions.
#include "nvr/viewer/config/schedules/schedule_slate_geometry.h"

#include <gtest/gtest.h>

#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

ScheduleItem Item(int32_t days, int32_t start, int32_t end) {
    ScheduleItem item;
    item.SetWeekdays(days);
    item.SetStart(start);
    item.SetEnd(end);
    return item;
}

TEST(ScheduleSlateGeometryTest, BarsAndCopiesPerDay) {
    struct Case {
        int32_t days, start, end, day;
        bool readOnly;
        SlateBarPlace place;
    };
    const Case cases[] = {
        // Sunday 22:00-06:00 runs into column 7; Sunday's copy shows 00:00-06:00 left of Monday.
        {0x40, 2200, 600, 6, false, {6, 6 * 288 + 264, 7 * 288 + 72, true}},
        {0x40, 2200, 600, 6, true, {-1, -288 + 264, 72, true}},
        // A Monday item: its bar in column 0 and its copy in column 7.
        {0x1, 800, 1700, 0, false, {0, 96, 204, true}},
        {0x1, 800, 1700, 0, true, {7, 7 * 288 + 96, 7 * 288 + 204, true}},
        // A Sunday item before midnight: nothing in column 0 or 7.
        {0x40, 800, 1700, 0, false, {0, 96, 204, false}},
        {0x40, 800, 1700, 0, true, {7, 7 * 288 + 96, 7 * 288 + 204, false}},
        // Start = end: a whole day from the start.
        {0x4, 800, 800, 2, false, {2, 2 * 288 + 96, 3 * 288 + 96, true}},
    };
    for (const Case& c : cases) {
        const SlateBarPlace p = CFG_PlaceSlateBar(Item(c.days, c.start, c.end), c.day, c.readOnly);
        EXPECT_EQ(p.column, c.place.column) << c.start << " day " << c.day;
        EXPECT_EQ(p.left, c.place.left) << c.start << " day " << c.day;
        EXPECT_EQ(p.right, c.place.right) << c.start << " day " << c.day;
        EXPECT_EQ(p.visible, c.place.visible) << c.start << " day " << c.day;
    }
}

TEST(ScheduleSlateGeometryTest, BandRanges) {
    struct Case {
        int32_t x1, x2;
        SlateRange range;
    };
    const Case cases[] = {
        {96, 204, {0x1, 480, 1020}},                    // Monday 08:00-17:00
        {204, 96, {0x1, 480, 1020}},                    // dragged leftwards
        {100, 101, {0x1, 500, 515}},                    // narrower than 15 minutes
        {288 + 264, 2 * 288 + 72, {0x2, 1320, 360}},    // Tuesday 22:00 into Wednesday
        {7 * 288 + 24, 7 * 288 + 48, {0x1, 120, 240}},  // column 7: a Monday item
        {6 * 288 + 276, -1, {0x40, 1380, 0}},           // a one-hour item up to midnight
        {-10, 24, {0x1, 0, 120}},                       // left of the content
        {0, 8 * 288, {0x1, 0, 0}},                      // longer than a day: 24 hours
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFG_SlateRangeFromPixels(c.x1, c.x2), c.range) << c.x1 << ".." << c.x2;
}

TEST(ScheduleSlateGeometryTest, DragsStayInTheFreeRangeAndColumn) {
    // A bar 96..204 on Monday with free time 60..240 px.
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kMove, 96, 204, 100, 60, 240, 288), 36);
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kMove, 96, 204, -100, 60, 240, 288), -36);
    // A stretch stops at the next item, and keeps two pixels of width.
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kRightEdge, 96, 204, 80, 60, 240, 288), 36);
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kRightEdge, 96, 204, -200, 60, 240, 288), -106);
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kLeftEdge, 96, 204, 200, 60, 240, 288), 106);
    // A left edge never reaches the next column; no bar is wider than a day.
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kLeftEdge, 250, 400, 100, 0, 576, 288), 37);
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kLeftEdge, 250, 400, -200, 0, 576, 288), -138);
    EXPECT_EQ(CFG_ConstrainSlateDrag(SlateDrag::kRightEdge, 10, 100, 500, 0, 576, 288), 198);
}

TEST(ScheduleSlateGeometryTest, EditEndTimes) {
    struct Case {
        int32_t left, right, column, freeStart, freeEnd;
        SlateTimes times;
    };
    const Case cases[] = {
        {96, 204, 0, 0, 2880, {800, 1700}},
        {96, 97, 0, 0, 2880, {800, 815}},                    // at least 15 minutes
        {96, 240, 0, 0, 1200, {800, 2000}},                  // released at the next item: its start
        {288 + 60, 288 + 240, 1, 300, 1200, {500, 2000}},    // at the free start's pixel
        {288 + 264, 2 * 288 + 72, 1, 0, 2880, {2200, 600}},  // past midnight folds back
        {264, 288, 0, 0, 2880, {2200, 0}},                   // up to midnight
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFG_SlateEditEnd(c.left, c.right, c.column, c.freeStart, c.freeEnd), c.times) << c.left;
}

TEST(ScheduleSlateGeometryTest, ClashingCamerasAndBarLooks) {
    ScheduleModel model(3);
    auto* busy = new ScheduleItem(model.cameras[1]->GetSchedule());
    busy->SetWeekdays(0x1);
    busy->SetStart(900);
    busy->SetEnd(1000);
    model.cameras[1]->GetSchedule()->AddItem(busy);
    std::vector<Camera*> clashing, free;
    CFG_SplitClashingCameras(model.cameras, {0x1, 480, 1020}, clashing, free);
    EXPECT_EQ(clashing, std::vector<Camera*>{model.cameras[1]});
    EXPECT_EQ(free, (std::vector<Camera*>{model.cameras[0], model.cameras[2]}));
    clashing.clear();
    free.clear();
    CFG_SplitClashingCameras(model.cameras, {0x2, 480, 1020}, clashing, free);
    EXPECT_TRUE(clashing.empty());

    ScheduleItem item;
    item.SetBaseRecording(0);
    item.SetMotionRecording(0);
    item.SetSensorRecording(0);
    EXPECT_EQ(CFG_SlateBarFill(item, false), SA_BLACK);
    item.SetBaseRecording(1);
    EXPECT_EQ(CFG_SlateBarFill(item, false), kSlateContinuousFill);
    EXPECT_EQ(CFG_SlateBarFill(item, true), kSlateCopyFill);
    EXPECT_EQ(CFG_SlateBarDescription(item), u"Record");
    item.SetMotionRecording(1);
    EXPECT_EQ(CFG_SlateBarFill(item, false), kSlateMotionFill);
    item.SetSensorRecording(1);
    item.SetControl(kAudio, 1);
    EXPECT_EQ(CFG_SlateBarFill(item, false), kSlateSensorFill);
    EXPECT_EQ(CFG_SlateBarDescription(item), u"Record + Motion + Sensor (Audio)");
}

}  // namespace
