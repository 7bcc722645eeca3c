// The schedule item dialog's editor: values, interlocks, OK's checks and the write-back.
#include "nvr/viewer/config/scheduleitem/schedule_item_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/camera_server.h"

namespace {

// In minutes; Check compares it with the length after an end past midnight has been moved to the
// next day.
constexpr int32_t kShortestItemMinutes = 15;

// A check box's stored value as the data exchange shows it.
int32_t CheckValue(int32_t v) { return v < 0 || v > 2 ? 0 : v; }

// One decimal, as the range message shows its limits. The text is plain ASCII, so widening it char
// by char to UTF-16 is enough.
std::u16string RateLimitText(double limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%0.1f", limit);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

// Splits hhmm by division: 1330 gives 13 and 30, so 810. The minutes are limited before the hour
// is tested, so 2475 reports clamped and still returns 0, while 1060 becomes 10:59, or 659.
int32_t SI_MinutesOfHhmm(int32_t hhmm, bool& clamped) {
    clamped = false;
    if (hhmm < 0) {
        clamped = true;
        return 0;
    }
    int32_t hours = hhmm / 100;
    int32_t minutes = hhmm % 100;
    if (minutes > 59) {
        minutes = 59;
        clamped = true;
    }
    if (hours >= 24) {
        // 2400 is midnight at the end of the day, shown as 00:00; anything past it is not a time.
        if (hhmm != 2400) clamped = true;
        return 0;
    }
    return hours * 60 + minutes;
}

// The remainder of a negative number is negative in C++, hence the added day: -30 becomes 1410 and
// gives 2330. A full 1440 wraps to 0.
int32_t SI_HhmmOfMinutes(int32_t minutes) {
    minutes %= kMinutesPerDay;
    if (minutes < 0) minutes += kMinutesPerDay;
    return minutes / 60 * 100 + minutes % 60;
}

// Equal times count as the next day, in line with EffectiveEndMinutes, where 00:00 to 00:00 is a
// whole day.
uint32_t SI_EndLabel(int32_t startMinutes, int32_t endMinutes) {
    return startMinutes < endMinutes ? IDS_SI_END : IDS_SI_END_NEXT_DAY;
}

double SI_RoundRate(double rate) { return std::floor(rate * 10 + 0.50001) / 10; }

// Takes a snapshot, so the form's later rules read these copies and need no camera server.
SI_CameraFacts SI_CameraFacts::Of(const CameraServer& server) {
    SI_CameraFacts facts;
    facts.type = server.GetType();
    facts.nightMode = server.SupportsNightMode();
    facts.outputCount = server.GetOutputCount();
    facts.sensorInputs = server.GetSensorInputCount();
    for (StreamKind kind : server.GetCaps().StreamKinds()) facts.streamKinds.push_back(kind);
    return facts;
}

// The item must be set, as it is dereferenced at once. Without a camera or its server the facts
// keep their defaults, and the resolution list then holds only its first entry.
ScheduleItemForm::ScheduleItemForm(const Setup& setup) : setup_(setup) {
    AbstractScheduleItem& item = *setup_.item;
    // The cast is null for a group, and that null is what IsGroup and the single-item branches
    // test.
    single_ = dynamic_cast<ScheduleItem*>(setup_.item);
    const CameraServer* server = setup_.camera ? setup_.camera->GetCameraServer() : nullptr;
    if (server) facts_ = SI_CameraFacts::Of(*server);

    // The position settings name the camera; the camera's remembered compensation starts over.
    if (setup_.camera) {
        // The settings are changed on a copy and put back whole, position first, then the record.
        // This writes to the item as soon as the form is built, before OK.
        RecordSettings settings;
        settings.AssignRecord(item.GetRecordSettings());
        PTZSettings position;
        position.Assign(settings.GetPosition());
        position.SetFurtherValue(setup_.camera->GetCameraId());
        settings.SetPosition(position);
        item.SetRecordSettings(settings);
        setup_.camera->SetBacklightState(0);
    }

    const int32_t bits = item.GetWeekdays();
    // Bit 0 is the first day, so a stored 5 checks Monday and Wednesday. A special day shows no
    // day checked; DayBits supplies its value.
    for (size_t i = 0; i < days.size(); ++i) days[i] = setup_.specialDay ? 0 : (bits >> i) & 1;
    continuous = CheckValue(item.GetBaseRecording());
    if (single_) {
        motion = CheckValue(single_->GetMotionRecording());
        sensor = CheckValue(single_->GetSensorRecording());
        audio = CheckValue(single_->GetControl(kAudio));
        tour = CheckValue(single_->GetControl(kTourSwitch));
        outputsSwitch = CheckValue(single_->GetControl(kSetOutputs));
        focusOption = CheckValue(single_->GetControl(kFocusOption));
        exposureOption = CheckValue(single_->GetControl(kExposureOption));
        wbOption = CheckValue(single_->GetControl(kWhiteBalanceOption));
        shadeOption = CheckValue(single_->GetControl(kShadeOption));
        for (int32_t j = 0; j < 3; ++j) outputStates[size_t(j)] = single_->GetOutputState(j);
        const int32_t quality = single_->GetQuality();
        // Values 0 to 5 are list positions as they stand. Anything else selects nothing, and
        // WriteBack then leaves the item's quality untouched.
        qualitySelection = quality < 0 || quality > int32_t(kSI_QualityValues.size()) ? -1 : quality;
        for (int32_t i = 0; i < kCameraControlCount; ++i)
            controls.Set(CameraControl(i), single_->GetControl(CameraControl(i)));
    }
    nightValue = item.GetRecordSettings().GetNightMode();

    // This entry keeps the list from ever being empty, and the position arithmetic at the end of
    // the constructor counts on it being first.
    resolutionKinds_.push_back(-1);
    for (int32_t kind : facts_.streamKinds)
        if (kind != kStreamMpeg4 || single_) resolutionKinds_.push_back(kind);

    LoadTimes();

    currentRate = item.GetRecordSettings().GetRate();
    mpeg4Rate = item.GetMpeg4Rate();
    if (item.GetResolution() == kStreamMpeg4) {
        // An MPEG-4 item shows its MPEG-4 rate, so the picture rate needs a starting value of its
        // own for when the user changes to another kind.
        jpegRate = 5.0;
        currentRate = mpeg4Rate;
    } else {
        jpegRate = currentRate;
    }
    mpeg4Large = item.GetMpeg4Vga() != 0;
    rateValue = currentRate;

    const int32_t kind = item.GetResolution();
    int32_t position = 0;
    if (kind == kStreamMpeg4) {
        const auto it = std::find(resolutionKinds_.begin(), resolutionKinds_.end(), int32_t(kStreamMpeg4));
        position = it == resolutionKinds_.end() ? 0 : int32_t(it - resolutionKinds_.begin());
    } else {
        // Other kinds are stored one lower than the list's kinds, with -1 for not specified: -1
        // gives position 0 and 0 gives position 1. WriteBack subtracts the one again.
        position = std::max(kind + 1, 0);
    }
    // A camera with fewer kinds than the stored value needs gets its last entry: with three
    // entries, a stored 2 gives position 3, limited to 2.
    resolutionSelection = std::min(position, int32_t(resolutionKinds_.size()) - 1);
}

void ScheduleItemForm::LoadTimes() {
    const AbstractScheduleItem& item = *setup_.item;
    bool startClamped = false;
    bool endClamped = false;
    startMinutes = SI_MinutesOfHhmm(item.GetStart(), startClamped);
    endMinutes = SI_MinutesOfHhmm(item.GetEnd(), endClamped);
    if (startClamped || endClamped) {
        // A time no picker can show (a server's reply may carry one): shown clamped, and the
        // item counts as changed so that OK stores what is shown.
        log_warn("CCFG_PS_RS_ScheduleItemDlg: stored times %d-%d cannot be shown; shown as %04d-%04d\n",
                 int(item.GetStart()), int(item.GetEnd()), int(SI_HhmmOfMinutes(startMinutes)),
                 int(SI_HhmmOfMinutes(endMinutes)));
        modified = true;
    }
}

std::u16string ScheduleItemForm::Title(const std::u16string& cameraName) const {
    if (IsGroup()) return CFG_String(IDS_SI_ADD_MULTIPLE);
    return CFG_String(setup_.editing ? IDS_SI_EDIT_TITLE : IDS_SI_ADD_TITLE) + u" - " + cameraName;
}

// The range test comes first because the selection may be negative or past the end, and it is used
// as an index.
bool ScheduleItemForm::Mpeg4Selected() const {
    return resolutionSelection >= 0 && resolutionSelection < int32_t(resolutionKinds_.size()) &&
           resolutionKinds_[size_t(resolutionSelection)] == kStreamMpeg4;
}

// Engine 0 is detection on the storage server. A group has no motion settings and answers false,
// so the MPEG-4 interlocks never apply to it.
bool ScheduleItemForm::MotionOnStorageServer() const {
    return single_ && single_->GetMotionSettings().GetEngine() == 0;
}

void ScheduleItemForm::AllDay() {
    startMinutes = 0;
    endMinutes = 0;
    modified = true;
}

// The box is already on when the message comes back, so the message informs and does not refuse.
// Unchecking returns early and leaves the shown rate alone.
SI_Message ScheduleItemForm::OnContinuous(bool checked) {
    modified = true;
    continuous = checked ? 1 : 0;
    SI_Message message;
    if (!checked) return message;
    bool preEvent = false;
    if (single_ && motion) {
        const MotionDetectionSettings& settings = single_->GetMotionSettings();
        // The stored count is limited because it bounds the index into the areas.
        const int32_t areas = std::clamp(settings.GetAreaCount(), 0, MotionDetectionSettings::kAreas);
        for (int32_t i = 0; i < areas; ++i)
            if (settings.GetDetectionArea(i).prePost.GetPre() > 0) preEvent = true;
    }
    if (single_ && sensor) {
        for (int32_t i = 0; i < 2; ++i) {
            const SensorEventSettings& s = single_->GetSensorSettings(i);
            // A disabled sensor's pre-event seconds do not count.
            if (s.GetEnabled() && s.GetPrePost().GetPre() > 0) preEvent = true;
        }
    }
    if (preEvent) message.id = IDS_SI_PRE_EVENT_UNUSED;
    rateValue = currentRate;
    return message;
}

// An index past the steps marks the form modified but keeps the rates. The picture rate follows
// the choice so that OnResolution can bring it back after a spell of MPEG-4.
void ScheduleItemForm::OnRateStep(size_t index) {
    modified = true;
    if (index >= kCFG_FrameRateSteps.size()) return;
    currentRate = kCFG_FrameRateSteps[index];
    jpegRate = currentRate;
    rateValue = currentRate;
}

// A rate outside the steps is kept as typed, not corrected; Check refuses it on OK if continuous
// recording is on.
bool ScheduleItemForm::OnRateTyped(double rate) {
    modified = true;
    currentRate = rate;
    jpegRate = rate;
    rateValue = rate;
    return rate >= kCFG_FrameRateSteps.front() && rate <= kCFG_FrameRateSteps.back();
}

// MPEG-4 and storage-server detection exclude each other. Here the motion choice wins by moving
// detection to engine 1, whereas OnResolution refuses the MPEG-4 choice.
SI_Message ScheduleItemForm::OnMotion(bool checked) {
    modified = true;
    motion = checked ? 1 : 0;
    SI_Message message;
    if (!checked || !single_ || !Mpeg4Selected() || !MotionOnStorageServer()) return message;
    MotionDetectionSettings settings(single_->GetMotionSettings());
    settings.SetEngine(1);
    // A new record holds the [Motion Parameter] defaults.
    const MotionDetectionSettings defaults;
    const int32_t block = defaults.GetBlock();
    const float area = defaults.GetArea();
    const float time = defaults.GetTime();
    // The message is given only if a value really changes; with the defaults already in place the
    // engine moves silently.
    if (settings.GetBlock() != block || settings.GetArea() != area || settings.GetTime() != time) {
        message.id = IDS_SI_MOTION_MOVED;
        settings.SetBlock(block);
        settings.SetArea(area);
        settings.SetTime(time);
    }
    single_->SetMotionSettings(settings);
    return message;
}

SI_Message ScheduleItemForm::OnResolution(int32_t selection, const std::optional<SI_Mpeg4Offer>& offer) {
    modified = true;
    const bool mpeg4 = selection >= 0 && selection < int32_t(resolutionKinds_.size()) &&
                       resolutionKinds_[size_t(selection)] == kStreamMpeg4;
    SI_Message message;
    // This must come before the selection is assigned, since the caller restores its list from the
    // old value.
    if (motion && mpeg4 && MotionOnStorageServer()) {
        // The list shows the previous selection again; nothing else changes.
        message.id = IDS_SI_MPEG4_REFUSED;
        return message;
    }
    resolutionSelection = selection;
    if (mpeg4) {
        // Used when no offer is known. An offer replaces both: 29970 thousandths become 29.97, and
        // only size class 3 counts as large.
        mpeg4Rate = 30.0;
        mpeg4Large = true;
        if (offer) {
            mpeg4Rate = offer->rateThousandths * 0.001;
            mpeg4Large = offer->sizeClass == 3;
        }
        currentRate = mpeg4Rate;
    } else {
        mpeg4Large = false;
        // Picking 10 pictures, then MPEG-4, then another kind shows 10 again, because choosing
        // MPEG-4 never touches jpegRate.
        currentRate = jpegRate;
    }
    rateValue = currentRate;
    return message;
}

void ScheduleItemForm::OnSensor(bool checked) {
    modified = true;
    sensor = checked ? 1 : 0;
    if (!checked || !single_) return;
    // One enabled sensor is enough to leave the settings alone. With none, the first is switched
    // on so that the checked box has a sensor to record from.
    if (single_->GetSensorSettings(0).GetEnabled() || single_->GetSensorSettings(1).GetEnabled()) return;
    SensorEventSettings first;
    first.AssignSensor(single_->GetSensorSettings(0));
    first.SetEnabled(1);
    single_->SetSensorSettings(0, first);
}

void ScheduleItemForm::OnTour(bool checked) {
    modified = true;
    tour = checked ? 1 : 0;
    if (!checked) return;
    // Turning the tour off again does not bring these back; their earlier values are not kept.
    motion = 0;
    exposureOption = 0;
    wbOption = 0;
    focusOption = 0;
}

// For 22:00 to 06:00 the end is 360 + 1440 = 1800, so length and overlap can be worked out by
// plain comparison.
int32_t ScheduleItemForm::EffectiveEndMinutes() const {
    return endMinutes <= startMinutes ? endMinutes + kMinutesPerDay : endMinutes;
}

int32_t ScheduleItemForm::DayBits() const {
    // A special day has no weekday choice and uses bit 0 alone, both for the overlap test and in
    // the stored item.
    if (setup_.specialDay) return 1;
    int32_t bits = 0;
    for (size_t i = 0; i < days.size(); ++i)
        if (days[i]) bits |= 1 << i;
    return bits;
}

// The first failing check decides the message, so the order is part of the behaviour. Nothing is
// changed here.
SI_Message ScheduleItemForm::Check() const {
    SI_Message message;
    if (!setup_.specialDay && DayBits() == 0) {
        message.id = IDS_SI_NO_DAY;
        return message;
    }
    if (!continuous && !motion && !sensor) {
        message.id = IDS_SI_NO_RECORDING;
        return message;
    }
    // The rate is tested only with continuous recording on; otherwise an odd rate does not block
    // OK.
    if (continuous && (rateValue < kCFG_FrameRateSteps.front() || rateValue > kCFG_FrameRateSteps.back())) {
        message.id = IDS_SI_RATE_RANGE;
        message.warning = true;
        message.inserts = {RateLimitText(kCFG_FrameRateSteps.front()), RateLimitText(kCFG_FrameRateSteps.back())};
        return message;
    }
    const int32_t end = EffectiveEndMinutes();
    // 23:50 to 00:00 is refused, as 1440 is below 1430 + 15. Equal times pass as a full day.
    if (end < startMinutes + kShortestItemMinutes) {
        message.id = IDS_SI_TOO_SHORT;
        return message;
    }
    // An end of exactly 1440, midnight, is still allowed; 22:00 to 02:00 gives 1560 and is
    // refused.
    if (setup_.specialDay && end > kMinutesPerDay) {
        message.id = IDS_SI_SPECIAL_DAY_END;
        return message;
    }
    bool overlaps = false;
    // An item with an owner is tested through it, leaving out the existing item so that an edited
    // one does not collide with its own stored times.
    if (single_ && single_->GetOwner())
        overlaps = single_->GetOwner()->Overlaps(DayBits(), startMinutes, end, setup_.existing);
    else
        overlaps = setup_.item->Overlaps(DayBits(), startMinutes, end);
    if (overlaps) message.id = IDS_SI_OVERLAP;
    return message;
}

bool ScheduleItemForm::NeedsMpeg4TourQuestion() const {
    return facts_.type == NVR_CAMSVR_TYPE_KX_R6 && tour != 0 && Mpeg4Selected();
}

// Does no checking of its own; the values are expected to have passed Check.
void ScheduleItemForm::WriteBack() {
    AbstractScheduleItem& item = *setup_.item;
    int32_t end = EffectiveEndMinutes();
    // Undoes the day added by EffectiveEndMinutes: 1800 becomes 360, stored as 600.
    if (end >= kMinutesPerDay) end -= kMinutesPerDay;
    item.SetStart(SI_HhmmOfMinutes(startMinutes));
    item.SetEnd(SI_HhmmOfMinutes(end));
    item.SetWeekdays(DayBits());
    item.SetBaseRecording(continuous);

    // A copy collects every change and goes back in one call, for a group or at the very end, so a
    // setting changed after that call would be lost.
    RecordSettings settings;
    settings.AssignRecord(item.GetRecordSettings());
    settings.SetRate(SI_RoundRate(rateValue));
    if (resolutionSelection >= 0 && resolutionSelection < int32_t(resolutionKinds_.size())) {
        const int32_t kind = resolutionKinds_[size_t(resolutionSelection)];
        item.SetResolution(kind == kStreamMpeg4 ? kStreamMpeg4 : kind < 0 ? -1 : kind - 1);
    }
    item.SetMpeg4Rate(mpeg4Rate);
    item.SetMpeg4Vga(mpeg4Large ? 1 : 0);
    // A group takes only the shared values; night mode, outputs, camera controls and tour are left
    // as they were.
    if (!single_) {
        item.SetRecordSettings(settings);
        return;
    }

    // A tour rules out motion recording, whatever the motion value says.
    single_->SetMotionRecording(motion && !tour ? 1 : 0);
    single_->SetSensorRecording(sensor);
    single_->SetControl(kAudio, audio);
    if (qualitySelection >= 0)
        single_->SetQuality(qualitySelection == 0 ? -1 : kSI_QualityValues[size_t(qualitySelection - 1)]);
    settings.SetNightMode(nightValue);
    for (int32_t j = 0; j < 3; ++j) single_->SetOutputState(j, outputStates[size_t(j)]);
    // The camera values as the panel last had them, whatever the options.
    for (CameraControl which : {kPhotometry, kExposureMode, kIris, kShutterSpeed, kGain, kWhiteBalance, kRedGain,
                                kBlueGain, kFocusMode, kFocusModeValue, kShadeValue})
        single_->SetControl(which, controls.Get(which));
    single_->SetControl(kSetOutputs, outputsSwitch);
    single_->SetControl(kFocusOption, focusOption);
    single_->SetControl(kExposureOption, exposureOption);
    single_->SetControl(kWhiteBalanceOption, wbOption);
    single_->SetControl(kShadeOption, shadeOption);
    single_->SetControl(kTourSwitch, tour);
    // The tour is held twice, in the item's controls and in its record settings, and both must
    // agree.
    settings.SetTourSwitch(tour);
    settings.SetTourReturnFocus(single_->GetControl(kTourReturnFocus));
    // The limit keeps a bad stored count from running past the tour entries; entries the item does
    // not return are skipped.
    const int32_t count = std::clamp(single_->GetControl(kTourCount), 0, kPresetTourEntries);
    settings.SetTourCount(count);
    for (int32_t i = 0; i < count; ++i)
        if (const PresetTourEntry* entry = single_->GetTourEntry(i)) settings.SetTourEntry(i, *entry);
    single_->SetRecordSettings(settings);
}
