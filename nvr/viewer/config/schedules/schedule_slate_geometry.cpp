// The schedule slate's arithmetic (see schedule_slate_geometry.h).
#include "nvr/viewer/config/schedules/schedule_slate_geometry.h"

#include <algorithm>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_item.h"

// Converts weekly schedule times to slate pixels and back, at 5 minutes a pixel. A bar is placed
// from an item's minutes, a drag is limited as a pixel delta, and the dropped edges become hhmm
// again; a drawn band becomes a day flag with minutes, by which cameras are sorted into clashing
// and free. Ends past midnight run beyond 1440 during the arithmetic and are folded back in the
// result.
SlateBarPlace CFG_PlaceSlateBar(const AbstractScheduleItem& item, int32_t day, bool readOnly) {
    const int32_t start = item.GetStartMinutes();
    int32_t end = item.GetEndMinutes();
    // Equal times make a bar of a full 24 hours, not an empty one.
    if (end <= start) end += kMinutesPerDay;
    SlateBarPlace place;
    place.column = day;
    // Sunday 22:00 to 02:00 moved to column -1 spans x -24 to 24, so just the two hours after
    // midnight lie at x 0 or more.
    if (readOnly && day == 0) place.column = 7;
    if (readOnly && day == 6) place.column = -1;
    place.left = CFG_SlateMinuteToX(start, place.column);
    place.right = CFG_SlateMinuteToX(end, place.column);
    place.visible = (item.GetWeekdays() & (1 << day)) != 0;
    return place;
}

SlateRange CFG_SlateRangeFromPixels(int32_t x1, int32_t x2) {
    int32_t start = x1 * 60 / kSlateHourWidth;
    int32_t end = x2 == -1 ? start + kSlateDefaultMinutes : x2 * 60 / kSlateHourWidth;
    if (end < start) std::swap(start, end);
    start = std::max(start, 0);
    // The end is at most a day past the start, so the loop below subtracts once at most. Pixels
    // 276 to 300 are minutes 1380 to 1500 and become Monday 1380 to 60; a whole day comes out with
    // end equal to start.
    end = std::clamp(end, start + kSlateMinimumMinutes, start + kMinutesPerDay);
    while (end / kMinutesPerDay > start / kMinutesPerDay) end -= kMinutesPerDay;
    // Column 7 is the Monday after Sunday: its ranges are Monday's.
    return {1 << (start / kMinutesPerDay % 7), start % kMinutesPerDay, end % kMinutesPerDay};
}

int32_t CFG_ConstrainSlateDrag(SlateDrag kind, int32_t left, int32_t right, int32_t dx, int32_t lo,
                               int32_t hi, int32_t columnEnd) {
    int32_t low = 0;
    int32_t high = 0;
    switch (kind) {
        case SlateDrag::kMove:
            low = lo - left;
            high = std::min(hi - right, columnEnd - 1 - left);
            break;
        case SlateDrag::kLeftEdge:
            low = std::max(lo, right - kSlateDayWidth) - left;
            high = std::min({hi, right - 2, columnEnd - 1}) - left;
            break;
        case SlateDrag::kRightEdge:
            low = std::max(lo, left + 2) - right;
            high = std::min(hi, left + kSlateDayWidth) - right;
            break;
    }
    // The bounds cross when the free range cannot hold the bar; std::clamp is undefined then, so
    // the bar stays put.
    if (low > high) return 0;
    return std::clamp(dx, low, high);
}

SlateTimes CFG_SlateEditEnd(int32_t left, int32_t right, int32_t column, int32_t freeStart, int32_t freeEnd) {
    int32_t start = CFG_SlateXToMinute(left, column);
    int32_t end = std::max(CFG_SlateXToMinute(right, column), start + kSlateMinimumMinutes);
    // A free range starting at minute 602 sits at x 120, which reads back as 600, before the
    // range. Matching the pixel restores the exact minute.
    if (left == CFG_SlateMinuteToX(freeStart, column)) {
        start = freeStart;
        end = std::max(end, freeStart + kSlateMinimumMinutes);
    }
    if (right == CFG_SlateMinuteToX(freeEnd, column)) {
        end = freeEnd;
        start = std::min(start, freeEnd - kSlateMinimumMinutes);
    }
    // An end of exactly 1440 folds too and is stored as 0.
    if (start / kMinutesPerDay != end / kMinutesPerDay) end -= kMinutesPerDay;
    return {CFG_MinutesToHhmm(start), CFG_MinutesToHhmm(end)};
}

void CFG_SplitClashingCameras(const std::vector<Camera*>& cameras, const SlateRange& range,
                              std::vector<Camera*>& clashing, std::vector<Camera*>& free) {
    for (Camera* camera : cameras) {
        const CameraSchedule* schedule = camera ? camera->GetSchedule() : nullptr;
        // Null cameras and those without a schedule land in neither list.
        if (!schedule) continue;
        (schedule->Overlaps(range.days, range.start, range.end, nullptr) ? clashing : free).push_back(camera);
    }
}

SaColor CFG_SlateBarFill(const ScheduleItem& item, bool readOnly) {
    if (readOnly) return kSlateCopyFill;
    if (item.GetSensorRecording()) return kSlateSensorFill;
    if (item.GetMotionRecording()) return kSlateMotionFill;
    if (item.GetBaseRecording()) return kSlateContinuousFill;
    return SA_BLACK;
}

std::u16string CFG_SlateBarDescription(const ScheduleItem& item) {
    std::u16string text;
    const auto add = [&text](uint32_t id) {
        if (!text.empty()) text += u" + ";
        text += CFG_String(id);
    };
    if (item.GetBaseRecording()) add(281);
    if (item.GetMotionRecording()) add(279);
    if (item.GetSensorRecording()) add(280);
    if (item.GetControl(kAudio)) text += u" " + CFG_String(540);
    return text;
}
