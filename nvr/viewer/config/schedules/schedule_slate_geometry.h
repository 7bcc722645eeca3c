// The schedule slate's arithmetic (weekly kind): 12 pixels an hour, 288 a day, eight day
// columns (Monday to Sunday and the Monday after, column 7); a bar per item and weekday plus two
// read-only copies (Monday's in column 7, Sunday's in column -1, where only its part past
// midnight shows); the time range of a dragged band; a drag kept inside the item's free time;
// the times a moved or stretched bar stores; the cameras a new item clashes with; a bar's
// colour and description. Toolkit-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"

class AbstractScheduleItem;
class Camera;
class ScheduleItem;

inline constexpr int32_t kSlateHourWidth = 12;
inline constexpr int32_t kSlateDayWidth = 288;
inline constexpr int32_t kSlateColumns = 8;
inline constexpr int32_t kSlateContentWidth = kSlateColumns * kSlateDayWidth;
inline constexpr int32_t kSlateBarHeight = 28;
inline constexpr int32_t kSlateMinimumMinutes = 15;
inline constexpr int32_t kSlateDefaultMinutes = 60;

inline constexpr SaColor kSlateBackground = SaRgb(65, 65, 65);
inline constexpr SaColor kSlateHourLine = SaRgb(75, 75, 75);
inline constexpr SaColor kSlateDayLine = SaRgb(140, 140, 140);
inline constexpr SaColor kSlateCopyFill = SaRgb(80, 80, 80);
inline constexpr SaColor kSlateSensorFill = SaRgb(150, 155, 220);
inline constexpr SaColor kSlateMotionFill = SaRgb(250, 145, 95);
inline constexpr SaColor kSlateContinuousFill = SaRgb(150, 200, 125);

// x of minute `minute` of day column `column`, and back.
constexpr int32_t CFG_SlateMinuteToX(int32_t minute, int32_t column) {
    return minute * kSlateHourWidth / 60 + kSlateDayWidth * column;
}
constexpr int32_t CFG_SlateXToMinute(int32_t x, int32_t column) {
    return (x - kSlateDayWidth * column) * 60 / kSlateHourWidth;
}

// Where a bar of `item` for weekday `day` (0 Monday .. 6 Sunday) lies: the column (the day,
// 7 for Monday's read-only copy, -1 for Sunday's), left and right x, and whether it shows (the
// item has the day's bit).
struct SlateBarPlace {
    int32_t column = 0;
    int32_t left = 0;
    int32_t right = 0;
    bool visible = false;
};
SlateBarPlace CFG_PlaceSlateBar(const AbstractScheduleItem& item, int32_t day, bool readOnly);

// A band's time range: day flags (one day), start and end minutes of the day. `x2` -1 makes a
// one-hour range. A range starting in column 7 is a Monday one.
struct SlateRange {
    int32_t days = 0;
    int32_t start = 0;
    int32_t end = 0;
    friend bool operator==(const SlateRange&, const SlateRange&) = default;
};
SlateRange CFG_SlateRangeFromPixels(int32_t x1, int32_t x2);

// The kinds of drag a bar is constrained in.
enum class SlateDrag { kMove, kLeftEdge, kRightEdge };
// The horizontal delta kept: inside the free range [lo, hi] (pixels), the left below the
// column's end `columnEnd`, widths 2..288 for the edges.
int32_t CFG_ConstrainSlateDrag(SlateDrag kind, int32_t left, int32_t right, int32_t dx, int32_t lo,
                               int32_t hi, int32_t columnEnd);

// The start and end (hhmm) a bar stores at the end of a move or stretch, from its left and
// right on `column` and the item's free range [freeStart, freeEnd] in minutes of its day: at
// least 15 minutes, an edge at the free range's pixel takes its minute, an end on the next day
// folds back.
struct SlateTimes {
    int32_t start = 0;  // hhmm
    int32_t end = 0;    // hhmm
    friend bool operator==(const SlateTimes&, const SlateTimes&) = default;
};
SlateTimes CFG_SlateEditEnd(int32_t left, int32_t right, int32_t column, int32_t freeStart, int32_t freeEnd);

// hhmm of a minute.
constexpr int32_t CFG_MinutesToHhmm(int32_t minutes) {
    return minutes / 60 * 100 + minutes % 60;
}

// The cameras among `cameras` whose weekday schedule has an item meeting the range (clashing),
// and the others (free), each in the given order.
void CFG_SplitClashingCameras(const std::vector<Camera*>& cameras, const SlateRange& range,
                              std::vector<Camera*>& clashing, std::vector<Camera*>& free);

// A bar's fill: the copies grey; else sensor, motion, continuous recording, black.
SaColor CFG_SlateBarFill(const ScheduleItem& item, bool readOnly);
// "Record", "Motion", "Sensor" as recorded, joined by " + ", then " (Audio)".
std::u16string CFG_SlateBarDescription(const ScheduleItem& item);
