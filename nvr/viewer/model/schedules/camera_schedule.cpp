// Camera schedules and their interval operations.
#include "nvr/viewer/model/schedules/camera_schedule.h"

#include <algorithm>

#include "nvr/viewer/model/schedules/schedule_item.h"

// Holds a camera's items sorted by start and works out where another item would fit. The interval
// operations share one path: CollectIntervals lays the items out as minute ranges on the walk of
// days, and Overlaps and FreeWindow compare an item's selected days with that sorted list.
// FreeWindow passes its window from one selected day to the next, through FirstDayWindow once and
// FurtherDayWindow after that. The schedule owns its items, so a pointer to one is dead after
// RemoveItem, Clear or Assign.
CameraSchedule::~CameraSchedule() = default;

void CameraSchedule::Assign(const CameraSchedule& other) {
    // Without this test Clear() would destroy the very items about to be copied.
    if (&other == this) return;
    camera_ = other.camera_;
    Clear();
    // AddItem points each copy at this schedule, so the copies do not refer back to the source's
    // schedule.
    for (const ScheduleItem* item : other.items_) AddItem(new ScheduleItem(*item));
}

void CameraSchedule::AddItem(ScheduleItem* item) {
    if (!item) return;
    item->SetOwner(this);
    items_.Add(item);
    SortItems();
}

bool CameraSchedule::RemoveItem(ScheduleItem* item) {
    if (!items_.Remove(item)) return false;
    DestroyOwned(item);
    return true;
}

void CameraSchedule::Clear() { items_.Clear(); }

void CameraSchedule::SortItems() {
    items_.Sort([](const ScheduleItem* a, const ScheduleItem* b) { return a->StartsBefore(*b); });
}

std::vector<ScheduleInterval> CameraSchedule::CollectIntervals(const ScheduleItem* excluded) const {
    std::vector<ScheduleInterval> intervals;
    const int32_t days = WalkDays();
    for (const ScheduleItem* item : items_) {
        if (item == excluded) continue;
        // On a special day the item's own mask is ignored and bit 0 stands for the single day
        // walked.
        const int32_t weekdays = IsSpecial() ? 1 : item->GetWeekdays();
        const int32_t start = item->GetStartMinutes();
        const int32_t end = item->GetEndMinutes();
        for (int32_t i = 0; i < days; ++i) {
            // Day 7 tests bit 0 again, so a Monday item is listed at both ends of the walk.
            if (!(weekdays >> (i % 7) & 1)) continue;
            const int32_t day = i * kMinutesPerDay;
            // An end at or before the start is moved to the next day. Tuesday 22:00 to 06:00 has
            // start 1320 and end 360 and becomes 2760 to 3240; equal times give a full 24 hours.
            intervals.push_back({day + start, day + end + (end <= start ? kMinutesPerDay : 0)});
        }
    }
    std::sort(intervals.begin(), intervals.end(),
              [](const ScheduleInterval& a, const ScheduleInterval& b) { return a.start < b.start; });
    return intervals;
}

// The eighth day catches what runs over from Sunday. A held Sunday item from 22:00 to 02:00 covers
// 9960 to 10200; a new Monday item from 01:00 to 03:00 misses it as 60 to 180 on day 0 but meets
// it as 10140 to 10260 on day 7. Ranges that merely touch do not overlap.
bool CameraSchedule::Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes,
                              const ScheduleItem* excluded) const {
    const std::vector<ScheduleInterval> intervals = CollectIntervals(excluded);
    const int32_t days = WalkDays();
    for (int32_t i = 0; i < days; ++i) {
        if (!(weekdays >> (i % 7) & 1)) continue;
        const int32_t start = i * kMinutesPerDay + startMinutes;
        const int32_t end =
            startMinutes >= endMinutes ? (i + 1) * kMinutesPerDay + endMinutes : i * kMinutesPerDay + endMinutes;
        for (const ScheduleInterval& interval : intervals)
            if (start < interval.end && interval.start < end) return true;
    }
    return false;
}

namespace {

// Limits a window to the day and the night after it. For day 0 an end of 4800, from an item on
// Thursday, becomes 2880.
void ClampToDay(int32_t day, int32_t& start, int32_t& end) {
    const int32_t first = day * kMinutesPerDay;
    start = std::max(start, first);
    end = std::min(end, first + kDayWindowMinutes);
}

}  // namespace

// Example: the item is Monday and Tuesday 10:00 to 12:00, the others are Monday 14:00 to 15:00 and
// Tuesday 08:00 to 09:00. Monday gives 0 to 840, Tuesday raises the start to 540, the second
// Monday changes nothing, and the answer is 540 to 840.
void CameraSchedule::FreeWindow(const ScheduleItem& item, int32_t& start, int32_t& end) const {
    const std::vector<ScheduleInterval> intervals = CollectIntervals(&item);
    const int32_t days = WalkDays();
    const int32_t weekdays = IsSpecial() ? 1 : item.GetWeekdays();
    bool first = true;
    int32_t relStart = 0;
    int32_t relEnd = kDayWindowMinutes;
    for (int32_t i = 0; i < days; ++i) {
        if (!(weekdays >> (i % 7) & 1)) continue;
        const int32_t day = i * kMinutesPerDay;
        int32_t s, e;
        if (first) {
            s = day + item.GetStartMinutes();
            e = day + item.GetEndMinutes();
            FirstDayWindow(intervals, s, e, i);
            first = false;
        } else {
            // Later days begin with the window found so far, moved to this day, so the limits of
            // earlier days stay in force.
            s = day + relStart;
            e = day + relEnd;
            FurtherDayWindow(item, intervals, s, e, i);
        }
        relStart = s - day;
        relEnd = e - day;
    }
    if (IsSpecial() && relEnd > kMinutesPerDay) relEnd = kMinutesPerDay;
    start = relStart;
    end = relEnd;
}

void CameraSchedule::FirstDayWindow(const std::vector<ScheduleInterval>& intervals, int32_t& start, int32_t& end,
                                    int32_t day) const {
    const int32_t first = day * kMinutesPerDay;
    if (intervals.empty()) {
        start = first;
        end = first + kDayWindowMinutes;
        return;
    }
    // Relies on the list being sorted: the hit is the first item at or after this start, and the
    // one before it is the nearest earlier start.
    auto found = std::find_if(intervals.begin(), intervals.end(),
                              [start](const ScheduleInterval& q) { return q.start >= start; });
    if (found != intervals.end()) {
        if (found == intervals.begin())
            start = first;
        else if (std::prev(found)->end < start)
            start = std::prev(found)->end;
        end = found->start;
    } else {
        // No item starts later, so the window opens at the end of the last one and runs to the day
        // window's limit.
        if (intervals.back().end < start) start = intervals.back().end;
        end = first + kDayWindowMinutes;
    }
    ClampToDay(day, start, end);
}

void CameraSchedule::FurtherDayWindow(const ScheduleItem& item, const std::vector<ScheduleInterval>& intervals,
                                      int32_t& start, int32_t& end, int32_t day) const {
    const int32_t first = day * kMinutesPerDay;
    if (intervals.empty()) {
        start = first;
        end = first + kDayWindowMinutes;
        return;
    }
    const ScheduleInterval* previous = nullptr;
    bool steppedOver = false;
    bool stopped = false;
    for (const ScheduleInterval& q : intervals) {
        if (q.start < start) {
            previous = &q;
            continue;
        }
        // This item runs past the window's end, so it can cut the end but not be stepped over. The
        // previous item may still reach into the window and then moves the start.
        if (end < q.end) {
            if (previous && start < previous->end) start = previous->end;
            if (q.start < end) end = q.start;
            stopped = true;
            break;
        }
        // The item's own start on this day decides the side. An interval ending after it closes
        // the window; one ending at or before it lies ahead of the item, and the window's start
        // moves to its end.
        if (first + item.GetStartMinutes() < q.end) {
            end = q.start;
            if (previous && !steppedOver && start < previous->end) start = previous->end;
            stopped = true;
            break;
        }
        start = q.end;
        steppedOver = true;
        previous = &q;
    }
    // Reached with both flags clear when all intervals start before the window; the last one may
    // still run into it.
    if (!stopped && !steppedOver && intervals.back().end > start) start = intervals.back().end;
    ClampToDay(day, start, end);
}

void SpecialCameraSchedule::AssignSpecial(const SpecialCameraSchedule& other) {
    Assign(other);
    // The copy belongs to no special day until SpecialSchedule::AddCameraSchedule sets one.
    special_ = nullptr;
}
