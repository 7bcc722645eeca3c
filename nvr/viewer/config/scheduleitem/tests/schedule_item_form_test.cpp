// The schedule item dialog's editor: times and the midnight rule, rates, the MPEG-4 and motion
// interlocks, the tour, the checks' order, the group's write-back and clamped stored times.
#include "nvr/viewer/config/scheduleitem/schedule_item_form.h"

#include <gtest/gtest.h>

#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

// Drives the schedule item form without its dialog: a test builds items on cameras of a two-camera
// model, opens a form on one of them or on a group, changes fields or calls the On… handlers, then
// reads the message from Check and the values left by WriteBack. Check and WriteBack are separate
// steps, so a test that expects a refusal stops before writing. Some handlers, those for motion
// and sensors, change the item at once, and those tests read the item with no WriteBack. Times are
// minutes of the day in the form and hour-times-100-plus-minute numbers in the item.
class ScheduleItemFormTest : public ::testing::Test {
  protected:
    // Builds an item on the camera's schedule without adding it there, so the overlap check does
    // not meet it. The defaults, the first weekday, continuous recording and 5 fps, let a form
    // pass the day and recording checks unless a test takes them away. The reference stays good
    // while more items are made, because items_ holds pointers.
    ScheduleItem& Item(int32_t camera = 0) {
        Camera& c = *model_.cameras[size_t(camera)];
        items_.push_back(std::make_unique<ScheduleItem>(c.GetSchedule()));
        items_.back()->SetWeekdays(0x1);
        items_.back()->SetBaseRecording(1);
        items_.back()->SetRecordSettings([] {
            RecordSettings s;
            s.SetRate(5.0);
            return s;
        }());
        return *items_.back();
    }
    // A non-null existing makes this an edit instead of an addition; it is the stored item that
    // the overlap check must leave out, while item is the one that gets written.
    ScheduleItemForm Form(AbstractScheduleItem& item, bool special = false, const ScheduleItem* existing = nullptr) {
        return ScheduleItemForm({&item, existing, model_.cameras[0], existing != nullptr, special, 200});
    }
    // Gives the list position of a stream kind, since the form selects by position and the list
    // differs by camera type. A kind that is not offered gives the list's size, which is why a
    // caller tests the result against it.
    int32_t Position(const ScheduleItemForm& form, int32_t kind) {
        const auto& kinds = form.ResolutionKinds();
        return int32_t(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
    }

    ScheduleModel model_{2, NVR_CAMSVR_TYPE_KX_R6};
    // Declared after model_, so the items are destroyed before the cameras whose schedules they
    // point to.
    std::vector<std::unique_ptr<ScheduleItem>> items_;
};

TEST_F(ScheduleItemFormTest, TimesFollowTheMidnightRuleAndSpecialDays) {
    struct Case {
        int32_t start, end;  // picker minutes
        bool special;
        uint32_t message;
        int32_t storedStart, storedEnd, storedDays;
        uint32_t label;
    };
    // Ten minutes is refused and fifteen accepted, also across midnight: 23:55 to 0:05 fails,
    // 23:50 to 0:05 passes and is stored as 2350 and 5. An end not later than the start means the
    // next day, so 0 to 0 is a full day. A special day may end at midnight but not beyond it:
    // 22:00 to 0:00 passes, 22:00 to 1:00 does not.
    const Case cases[] = {
        {8 * 60, 8 * 60 + 10, false, IDS_SI_TOO_SHORT, 0, 2400, 0x1, IDS_SI_END},
        {23 * 60 + 55, 5, false, IDS_SI_TOO_SHORT, 0, 2400, 0x1, IDS_SI_END_NEXT_DAY},
        {23 * 60 + 50, 5, false, 0, 2350, 5, 0x1, IDS_SI_END_NEXT_DAY},
        {8 * 60, 8 * 60 + 15, false, 0, 800, 815, 0x1, IDS_SI_END},
        {0, 0, false, 0, 0, 0, 0x1, IDS_SI_END_NEXT_DAY},  // "All Day": a 24-hour item
        {22 * 60, 0, true, 0, 2200, 0, 0x1, IDS_SI_END_NEXT_DAY},
        {22 * 60, 60, true, IDS_SI_SPECIAL_DAY_END, 0, 2400, 0x1, IDS_SI_END_NEXT_DAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << (c.special ? " special" : ""));
        ScheduleItem& item = Item();
        // The special item starts with all seven days set, so the stored 0x1 expected later shows
        // that WriteBack itself replaces them.
        item.SetWeekdays(c.special ? 0x7f : 0x1);
        ScheduleItemForm form = Form(item, c.special);
        EXPECT_EQ(form.DaysEnabled(), !c.special);
        // The day boxes are empty for a special day, yet Check must not ask for a day.
        if (c.special) EXPECT_EQ(form.days, (std::array<int32_t, 7>{}));
        form.startMinutes = c.start;
        form.endMinutes = c.end;
        EXPECT_EQ(SI_EndLabel(form.startMinutes, form.endMinutes), c.label);
        EXPECT_EQ(form.Check().id, c.message);
        // A refused form is not written, so the stored columns of those rows are fillers.
        if (c.message) continue;
        form.WriteBack();
        EXPECT_EQ(item.GetStart(), c.storedStart);
        EXPECT_EQ(item.GetEnd(), c.storedEnd);
        EXPECT_EQ(item.GetStoredWeekdays(), c.storedDays);
    }
}

TEST_F(ScheduleItemFormTest, AllDaySetsBothPickersToMidnight) {
    ScheduleItem& item = Item();
    item.SetStart(800);
    item.SetEnd(1700);
    ScheduleItemForm form = Form(item);
    // Midnight to midnight counts as 24 hours and not as zero length, so Check accepts it.
    form.AllDay();
    EXPECT_TRUE(form.modified);
    EXPECT_FALSE(form.Check());
    form.WriteBack();
    EXPECT_EQ(item.GetStart(), 0);
    EXPECT_EQ(item.GetEnd(), 0);
}

TEST_F(ScheduleItemFormTest, ChecksComeInOrderAndRatesAreBoundedAndRounded) {
    ScheduleItem& item = Item();
    ScheduleItemForm form = Form(item);
    form.startMinutes = 60;
    form.endMinutes = 120;
    // Both the day and the recording kind are missing here; the first message must be the one
    // about the day, and the second appears once a day is set.
    form.days = {};
    form.continuous = 0;
    EXPECT_EQ(form.Check().id, IDS_SI_NO_DAY);
    form.days[2] = 1;
    EXPECT_EQ(form.Check().id, IDS_SI_NO_RECORDING);
    form.continuous = 1;
    // A refused rate is remembered: the handler returns false at once and Check goes on reporting
    // the range until a good rate is typed.
    EXPECT_FALSE(form.OnRateTyped(45));
    const SI_Message refused = form.Check();
    EXPECT_EQ(refused.id, IDS_SI_RATE_RANGE);
    EXPECT_EQ(refused.inserts, (std::vector<std::u16string>{u"0.1", u"30.0"}));
    form.OnRateTyped(0.05);
    EXPECT_EQ(form.Check().id, IDS_SI_RATE_RANGE);
    EXPECT_TRUE(form.OnRateTyped(7.25));
    EXPECT_FALSE(form.Check());
    form.WriteBack();
    // Rates are kept to one decimal, so 7.25 is stored as 7.3.
    EXPECT_DOUBLE_EQ(item.GetRecordSettings().GetRate(), 7.3);
    // Day index 2 becomes bit 2, 0x4.
    EXPECT_EQ(item.GetStoredWeekdays(), 0x4);
    // Rate steps: the list's value becomes the current and the JPEG rate.
    form.OnRateStep(1);
    EXPECT_DOUBLE_EQ(form.rateValue, 0.2);
    EXPECT_DOUBLE_EQ(form.jpegRate, 0.2);
}

TEST_F(ScheduleItemFormTest, OverlapLeavesTheEditedItemOut) {
    Camera& camera = *model_.cameras[0];
    auto* stored = new ScheduleItem(camera.GetSchedule());
    stored->SetWeekdays(0x1);
    stored->SetStart(800);
    stored->SetEnd(1000);
    camera.GetSchedule()->AddItem(stored);

    // Editing works on a copy while the stored item stays in the schedule. Without the existing
    // pointer, 8:00 to 11:00 would collide with the item's own 8:00 to 10:00.
    ScheduleItem copy(*stored);
    ScheduleItemForm edit = Form(copy, false, stored);
    edit.endMinutes = 11 * 60;  // grows over its own old time only
    EXPECT_FALSE(edit.Check());

    ScheduleItem& added = Item();
    ScheduleItemForm add = Form(added);
    // 9:00 to 12:00 meets the stored 8:00 to 10:00 on the first weekday. Moving it to the second
    // day removes the clash with the times unchanged.
    add.startMinutes = 9 * 60;
    add.endMinutes = 12 * 60;
    EXPECT_EQ(add.Check().id, IDS_SI_OVERLAP);
    add.days = {0, 1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(add.Check());
}

TEST_F(ScheduleItemFormTest, Mpeg4AndStorageServerMotionExcludeEachOther) {
    ScheduleItem& item = Item();
    item.SetMotionRecording(1);  // detection on the storage server (engine 0)
    ScheduleItemForm form = Form(item);
    const int32_t mpeg4 = Position(form, kStreamMpeg4);
    ASSERT_LT(mpeg4, int32_t(form.ResolutionKinds().size()));
    const int32_t before = form.resolutionSelection;
    // A refusal must leave the selection as it was, so the list can be put back from the form.
    EXPECT_EQ(form.OnResolution(mpeg4, std::nullopt).id, IDS_SI_MPEG4_REFUSED);
    EXPECT_EQ(form.resolutionSelection, before);
    EXPECT_FALSE(form.Mpeg4Selected());

    // Without motion MPEG-4 takes 30 fps and the large picture, or what the camera offers.
    form.OnMotion(false);
    EXPECT_FALSE(form.OnResolution(mpeg4, std::nullopt));
    EXPECT_DOUBLE_EQ(form.rateValue, 30.0);
    EXPECT_TRUE(form.mpeg4Large);
    EXPECT_FALSE(form.RateListEnabled());
    // The offered rate is in thousandths of a frame per second: 15000 gives 15.0. An offer
    // replaces the 30 fps and large picture taken when there is none.
    EXPECT_FALSE(form.OnResolution(mpeg4, SI_Mpeg4Offer{15000, 2}));
    EXPECT_DOUBLE_EQ(form.mpeg4Rate, 15.0);
    EXPECT_FALSE(form.mpeg4Large);

    // Motion under MPEG-4 moves detection to the camera server: silently with the defaults...
    EXPECT_FALSE(form.OnMotion(true));
    // The engine is changed in the item by the handler itself, before any WriteBack.
    EXPECT_EQ(item.GetMotionSettings().GetEngine(), 1);
    // ... and with 526 and the defaults back when the values differ.
    MotionDetectionSettings changed(item.GetMotionSettings());
    // Puts detection back on engine 0 with one value off its default, so the move now loses a
    // setting and has to be announced.
    changed.SetEngine(0);
    changed.SetBlock(90);
    item.SetMotionSettings(changed);
    EXPECT_EQ(form.OnMotion(true).id, IDS_SI_MOTION_MOVED);
    EXPECT_EQ(item.GetMotionSettings().GetEngine(), 1);
    EXPECT_EQ(item.GetMotionSettings().GetBlock(), MotionDetectionSettings().GetBlock());

    // Back to a JPEG kind: the JPEG rate returns.
    EXPECT_FALSE(form.OnResolution(Position(form, kStreamJpegHigh), std::nullopt));
    EXPECT_DOUBLE_EQ(form.rateValue, 5.0);
    form.WriteBack();
    EXPECT_EQ(item.GetResolution(), 2);
}

TEST_F(ScheduleItemFormTest, StoredMpeg4ItemShowsItsRateAndRoundTripsTheKind) {
    ScheduleItem& item = Item();
    item.SetResolution(kStreamMpeg4);
    item.SetMpeg4Rate(12.5);
    item.SetMpeg4Vga(1);
    ScheduleItemForm form = Form(item);
    EXPECT_TRUE(form.Mpeg4Selected());
    EXPECT_DOUBLE_EQ(form.rateValue, 12.5);
    // The two rates are held apart: the shown one follows the selected kind, and the JPEG rate
    // waits for a change back.
    EXPECT_DOUBLE_EQ(form.jpegRate, 5.0);
    form.WriteBack();
    EXPECT_EQ(item.GetResolution(), kStreamMpeg4);
    EXPECT_DOUBLE_EQ(item.GetMpeg4Rate(), 12.5);
    EXPECT_EQ(item.GetMpeg4Vga(), 1);
}

TEST_F(ScheduleItemFormTest, TourClearsMotionAndOptionsAndAsksAboutMpeg4) {
    ScheduleItem& item = Item();
    item.SetMotionRecording(1);
    item.SetControl(kExposureOption, 1);
    item.SetControl(kWhiteBalanceOption, 1);
    item.SetControl(kFocusOption, 1);
    item.SetControl(kShadeOption, 1);
    ScheduleItemForm form = Form(item);
    form.OnTour(true);
    EXPECT_EQ(form.motion, 0);
    EXPECT_EQ(form.exposureOption + form.wbOption + form.focusOption, 0);
    // Shade is the one option of the four that a tour leaves on.
    EXPECT_EQ(form.shadeOption, 1);
    EXPECT_FALSE(form.MotionEnabled());
    EXPECT_FALSE(form.NeedsMpeg4TourQuestion());
    // MPEG-4 was barred by the item's motion detection; the tour cleared that, so the kind can now
    // be chosen, and tour plus MPEG-4 raises the question.
    EXPECT_FALSE(form.OnResolution(Position(form, kStreamMpeg4), std::nullopt));
    EXPECT_TRUE(form.NeedsMpeg4TourQuestion());
    form.WriteBack();
    EXPECT_EQ(item.GetMotionRecording(), 0);
    EXPECT_EQ(item.GetControl(kTourSwitch), 1);
    EXPECT_EQ(item.GetControl(kExposureOption), 0);

    // Another type never asks.
    ScheduleModel r3(1, NVR_CAMSVR_TYPE_KX_R3);
    ScheduleItem other(r3.cameras[0]->GetSchedule());
    ScheduleItemForm r3Form({&other, nullptr, r3.cameras[0], false, false, 200});
    r3Form.OnTour(true);
    EXPECT_EQ(r3Form.ResolutionKinds().back() == kStreamMpeg4, false);
    EXPECT_FALSE(r3Form.NeedsMpeg4TourQuestion());
}

TEST_F(ScheduleItemFormTest, SensorCheckEnablesTheFirstSensorWhenNoneIs) {
    ScheduleItem& item = Item();
    ScheduleItemForm form = Form(item);
    form.OnSensor(true);
    // Sensor settings, like motion settings, go to the item straight from the handler.
    EXPECT_EQ(item.GetSensorSettings(0).GetEnabled(), 1);
    EXPECT_EQ(item.GetSensorSettings(1).GetEnabled(), 0);
    EXPECT_TRUE(form.SensorSettingsEnabled());
}

TEST_F(ScheduleItemFormTest, ContinuousWarnsWhenPreEventRecordingIsUnused) {
    ScheduleItem& item = Item();
    item.SetBaseRecording(0);
    item.SetMotionRecording(1);
    ScheduleItemForm form = Form(item);
    // With the area's settings as built there is nothing to lose; once the area has a pre-event
    // value of 3, turning continuous recording on makes it useless and the warning comes.
    EXPECT_FALSE(form.OnContinuous(true));
    MotionDetectionSettings settings(item.GetMotionSettings());
    MotionArea area = settings.GetDetectionArea(0);
    area.prePost.SetPre(3);
    settings.SetDetectionArea(0, area);
    item.SetMotionSettings(settings);
    EXPECT_EQ(form.OnContinuous(true).id, IDS_SI_PRE_EVENT_UNUSED);
    EXPECT_FALSE(form.OnContinuous(false));
    EXPECT_FALSE(form.RateListEnabled());
}

TEST_F(ScheduleItemFormTest, GroupWritesOnlyTheSharedValues) {
    ScheduleItem& a = Item(0);
    ScheduleItem& b = Item(1);
    // These values differ from those put in the form below, so a write that should not reach the
    // members would show.
    for (ScheduleItem* m : {&a, &b}) {
        m->SetMotionRecording(1);
        m->SetQuality(3);
        m->SetControl(kFocusOption, 1);
    }
    ScheduleGroup group;
    group.AddMember(&a);
    group.AddMember(&b);
    ScheduleItemForm form = Form(group);
    EXPECT_TRUE(form.IsGroup());
    EXPECT_EQ(form.Title(u"x"), u"Add Schedule Item - multiple cameras");
    // A group is not offered MPEG-4, even though both cameras here are of a type that has it.
    EXPECT_EQ(std::count(form.ResolutionKinds().begin(), form.ResolutionKinds().end(), int32_t(kStreamMpeg4)), 0);
    form.startMinutes = 6 * 60;
    form.endMinutes = 7 * 60;
    form.days = {0, 0, 0, 0, 1, 0, 0};
    form.OnRateTyped(2.04);
    form.resolutionSelection = 1;  // JPEG Low
    form.mpeg4Rate = 9;
    // Motion off, focus off, quality 1 and night 1 are set in the form but must not reach the
    // members, which keep 1, 1, 3 and -1.
    form.motion = 0;
    form.focusOption = 0;
    form.qualitySelection = 1;
    form.nightValue = 1;
    form.continuous = 1;
    ASSERT_FALSE(form.Check());
    form.WriteBack();
    for (ScheduleItem* m : {&a, &b}) {
        EXPECT_EQ(m->GetStart(), 600);
        EXPECT_EQ(m->GetEnd(), 700);
        // Day index 4 becomes bit 4, 0x10, and the rate 2.04 is rounded to 2.0.
        EXPECT_EQ(m->GetStoredWeekdays(), 0x10);
        EXPECT_DOUBLE_EQ(m->GetRecordSettings().GetRate(), 2.0);
        EXPECT_EQ(m->GetResolution(), 0);
        EXPECT_EQ(m->GetMpeg4Rate(), 0.0);  // the group keeps its MPEG-4 values
        EXPECT_EQ(m->GetMotionRecording(), 1);
        EXPECT_EQ(m->GetQuality(), 3);
        EXPECT_EQ(m->GetControl(kFocusOption), 1);
        EXPECT_EQ(m->GetRecordSettings().GetNightMode(), -1);
    }
    EXPECT_DOUBLE_EQ(group.GetMpeg4Rate(), 9.0);
}

TEST_F(ScheduleItemFormTest, SingleItemWritesItsOwnValues) {
    ScheduleItem& item = Item();
    item.SetQuality(2);
    ScheduleItemForm form = Form(item);
    EXPECT_EQ(form.Title(u"Hall 1"), u"Add Schedule Item - Hall 1");
    EXPECT_EQ(form.qualitySelection, 2);
    form.audio = 1;
    form.nightValue = 3;
    form.outputStates = {4, 0, 4};
    form.controls.Set(kWhiteBalance, 8);
    form.controls.Set(kRedGain, 120);
    form.WriteBack();
    EXPECT_EQ(item.GetQuality(), 2);  // the hidden list round-trips its value
    EXPECT_EQ(item.GetControl(kAudio), 1);
    EXPECT_EQ(item.GetRecordSettings().GetNightMode(), 3);
    EXPECT_EQ(item.GetOutputState(2), 4);
    EXPECT_EQ(item.GetControl(kWhiteBalance), 8);
    EXPECT_EQ(item.GetControl(kRedGain), 120);
    // The test never sets this value: WriteBack fills the position's further value with the
    // camera's id.
    EXPECT_EQ(item.GetRecordSettings().GetPosition().GetFurtherValue(), model_.cameras[0]->GetCameraId());
}

TEST_F(ScheduleItemFormTest, StoredTimesThePickersCannotShowAreClamped) {
    struct Case {
        int32_t start, end;
        int32_t shownStart, shownEnd;
        bool modified;
    };
    // 2400 is shown as midnight and counts as unchanged, being the same moment. The others lose
    // something and mark the form modified: 2475 becomes midnight, 9999 becomes 0, and 60, hour 0
    // with minute 60, becomes 0:59.
    const Case cases[] = {
        {800, 2400, 480, 0, false},
        {800, 2475, 480, 0, true},
        {9999, 1000, 0, 600, true},
        {60, 900, 59, 540, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "-" << c.end);
        ScheduleItem& item = Item();
        item.SetStart(c.start);
        item.SetEnd(c.end);
        ScheduleItemForm form = Form(item);
        EXPECT_EQ(form.startMinutes, c.shownStart);
        EXPECT_EQ(form.endMinutes, c.shownEnd);
        EXPECT_EQ(form.modified, c.modified);
    }
}

}  // namespace
