// Camera schedules in the engine: settings records with value-present flags,
// day lists of period nodes covering 00:00..24:00, special days with their
// dates, and the conversions from and to the document's DAY/SCHED records.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"

struct CameraEntry;

// Value-present flags of a settings record.
inline constexpr uint32_t RE_SET_LIGHT = 0x1;
inline constexpr uint32_t RE_SET_PAN = 0x2;
inline constexpr uint32_t RE_SET_TILT = 0x4;
inline constexpr uint32_t RE_SET_ZOOM = 0x8;
inline constexpr uint32_t RE_SET_PRESET = 0x10;
inline constexpr uint32_t RE_SET_R = 0x20;
inline constexpr uint32_t RE_SET_RATE = 0x40;
inline constexpr uint32_t RE_SET_NIGHT = 0x100;
inline constexpr uint32_t RE_SET_NIGHT2 = 0x200;
inline constexpr uint32_t RE_SET_FOCUS = 0x400;
inline constexpr uint32_t RE_SET_EXPOSURE = 0x800;
inline constexpr uint32_t RE_SET_WB = 0x1000;
inline constexpr uint32_t RE_SET_SHADE = 0x4000;
inline constexpr uint32_t RE_SET_PHOTOMETRY = 0x8000;

// Motion flag bits of the engine.
inline constexpr uint32_t RE_MOTION_ENABLED = 0x1;
inline constexpr uint32_t RE_MOTION_BY_CAMSVR = 0x4;

// Period node flags.
inline constexpr uint32_t RE_NODE_USED = 0x1;
inline constexpr uint32_t RE_NODE_CARRIED = 0x2;

inline constexpr uint32_t RE_DEFAULT_OPERATOR_RATE = 30000;
inline constexpr int32_t RE_DEFAULT_OPERATOR_DURATION = 60000;
inline constexpr uint32_t RE_SENSORS = 3;

// A settings record: the document's mode block (copied fields), the engine's
// converted values and the flags saying which values it carries.
struct ReModeSettings {
    uint32_t present = 0;
    uint32_t rate = 0;   // thousandths of a frame per second
    int32_t night = 0;   // first night value
    int32_t night2 = 0;  // second night value
    uint32_t extra = 0;  // opaque word (7 for base and motion events, 35 for sensor events)
    NvrRecMode m{};      // every other value, as the document gave it
};

struct ReEventSettings {
    bool enabled = false;
    bool trigger = false;
    uint32_t priority = 0;
    int32_t pre_ms = 0;
    int32_t post_ms = 0;
    uint32_t outputs[3] = {};  // 0 none, 1 on-off, 2 link
    ReModeSettings mode;
    bool active = false;  // the event is on now
};

struct ReSensorSettings {
    bool present = false;
    ReEventSettings ev;
};

struct ReMotionSettings {
    uint32_t flags = 0;  // RE_MOTION_*
    uint32_t rate = 0;   // thousandths
    int32_t block = 0;
    uint32_t area = 0;  // thousandths of a percent
    uint32_t time = 0;  // thousandths of a second
    int32_t detail = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t part = 0;
    ReEventSettings events[4];
};

struct RePeriod {
    uint32_t sh = 0, sm = 0, ss = 0;   // start
    uint32_t eh = 24, em = 0, es = 0;  // end
    uint32_t weekdays = 0;
    uint32_t flags = 0;  // RE_NODE_*
    ReModeSettings base;
    ReSensorSettings sensors[RE_SENSORS];
    ReMotionSettings motion;
    ReEventSettings op;  // operator block; op.post_ms is the duration
};

inline uint32_t re_TimeKey(uint32_t h, uint32_t m, uint32_t s = 0) {
    return h * 4096 + m * 64 + s;
}
inline uint32_t re_StartKey(const RePeriod& p) {
    return re_TimeKey(p.sh, p.sm, p.ss);
}
inline uint32_t re_EndKey(const RePeriod& p) {
    return re_TimeKey(p.eh, p.em, p.es);
}

struct ReSpecialDay;

struct ReDayList {
    uint32_t day = 0;  // 1..7 Monday..Sunday; 0 a special day
    ReSpecialDay* special = nullptr;
    std::vector<RePeriod> nodes;
};

struct ReSpecialDay {
    std::u16string name;  // at most 30 units
    uint32_t uses = 0;
};

// The seven weekday lists and the special-day lists of one camera.
struct ReCameraSchedules {
    ReDayList week[7];
    std::list<ReDayList> special;  // newest first
};

// Defaults of a node's settings (operator allowed at 30 fps for 60 s).
void re_ScheduleDayReset(CameraEntry* camera, RePeriod& node);
// Prepares a list for new periods: one node 00:00..24:00 (behind a node
// carried over from the previous day), and resets `next`'s carried-over node.
void re_ScheduleDayInit(CameraEntry* camera, ReDayList& list, ReDayList* next);
// Places a period into the node that contains it. 0, or -1 when none does.
[[nodiscard]] int re_ScheduleInsert(CameraEntry* camera, ReDayList& list, const RePeriod& p);
// The period at a local time, or none.
const RePeriod* re_SchedulePeriodAt(const ReDayList& list, const struct tm& local);
void re_CameraSchedulesInit(CameraEntry* camera);

// "Monday".."Sunday" for 1..7, else "unknown"; the index of a name (case
// ignored), else 0.
const char16_t* re_DayName(uint32_t day);
uint32_t re_DayIndex(std::u16string_view name);

// Special days of the engine (under the registry lock).
ReSpecialDay* re_SpecialDayFind(std::u16string_view name);
void re_SpecialDateSet(ReSpecialDay* day, int32_t d, int32_t m, int32_t y);
void re_SpecialDatesRelease(ReSpecialDay* day);
// Takes the day's list from one camera (or all with none); frees the day
// when no camera uses it. -1 when no day has that name.
[[nodiscard]] int re_SpecialDayRelease(std::u16string_view name, CameraEntry* camera);
// The special day bound to a date, or none.
ReSpecialDay* re_SpecialDateLookup(int32_t d, int32_t m, int32_t y);
// The dates bound to a day as {d, m, y}, in key order.
std::vector<std::array<int32_t, 3>> re_SpecialDates(const ReSpecialDay* day);
void re_SpecialDaysClear();
// The list the camera uses today: a special day's, else the weekday's.
ReDayList* re_DayListFor(CameraEntry* camera, const struct tm& local);

// Document conversions.
void re_ModeBlockFromDocument(const NvrRecMode& block, ReModeSettings& out, bool sensor_event);
void re_EventBlockFromDocument(const NvrRecMode& block, ReEventSettings& out, bool sensor_event);
void re_ApplyCameraDay(CameraEntry* camera, const NvrDay& day);
// Appends a DAY built from `list` to the camera record. -1 when memory runs out.
[[nodiscard]] int re_DocumentDayFromCamera(CameraEntry* camera, NvrCamera* out, const ReDayList& list,
                                           const ReDayList* next, const char16_t* name);
// Frees a camera's schedules, lowering each special day's use count.
void re_ScheduleRelease(CameraEntry* camera);
