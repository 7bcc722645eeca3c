// Camera schedules: day lists of period nodes, insertion, special days, and
// the conversion between document DAY/SCHED records and the engine's lists.
#include "nvr/recordingengine/control/re_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_proc.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

using platform::text::ascii_lower;

namespace {

struct DateBinding {
    int32_t d, m, y;
    ReSpecialDay* day;
    // Day needs 5 bits and month 4, so the fields never overlap and keys sort by date. 5 March
    // 2024 gives 5 + 96 + 1036288 = 1036389.
    int32_t key() const { return d + m * 32 + y * 512; }
};

// Its own lock, taken last: a re-evaluation (server and camera locked)
// looks up today's date here.
struct SpecialDays {
    // Recursive because drop_special_use holds it while calling re_SpecialDatesRelease, which
    // locks it again.
    std::recursive_mutex lock;
    // Owns the days. They are held by pointer, so a ReSpecialDay keeps its address while the
    // vector grows or shifts, and camera lists and date bindings can point at it.
    std::vector<std::unique_ptr<ReSpecialDay>> days;  // sorted by name, case ignored
    std::vector<DateBinding> dates;                   // sorted by key
};

// Built on first use, which C++ makes thread-safe, so no other static object can reach it too
// early.
SpecialDays& sd() {
    static SpecialDays s;
    return s;
}

bool iequal(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool iless(std::u16string_view a, std::u16string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
        return ascii_lower(x) < ascii_lower(y);
    });
}

// Indexed by day number. Entry 0 is the answer for numbers out of range and is skipped when a name
// is looked up.
constexpr const char16_t* kDayNames[] = {u"unknown",  u"Monday", u"Tuesday",  u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday", u"Sunday"};

RePeriod fresh_node(CameraEntry* camera) {
    RePeriod p;
    re_ScheduleDayReset(camera, p);
    return p;
}

// Undoes re_TimeKey: 08:30 has the key 8 * 4096 + 30 * 64 = 34688, and the divisions give back 8,
// 30 and 0. Hours have no upper limit, so 24:00 and later survive too.
void set_start(RePeriod& p, uint32_t key) {
    p.sh = key / 4096;
    p.sm = (key / 64) % 64;
    p.ss = key % 64;
}
void set_end(RePeriod& p, uint32_t key) {
    p.eh = key / 4096;
    p.em = (key / 64) % 64;
    p.es = key % 64;
}

// Moves each weekday bit on by one day and wraps bit 6 to bit 0: 0x41 becomes 0x02 | 0x01 = 0x03.
// Bits above 6 are dropped.
uint32_t rotate_weekdays(uint32_t mask) {
    return ((mask << 1) & 0x7e) | ((mask >> 6) & 1);
}

// With set_outputs at 0 the state is ignored, and a state other than the two known ones also
// counts as none.
uint32_t output_mode(uint32_t state, int32_t set_outputs) {
    if (set_outputs == 0) return 0;
    if (state == NVR_SENSOR_ON_OFF) return 1;
    if (state == NVR_SENSOR_LINK) return 2;
    return 0;
}

uint32_t output_state(uint32_t mode) {
    return mode == 1 ? uint32_t(NVR_SENSOR_ON_OFF) : mode == 2 ? uint32_t(NVR_SENSOR_LINK) : 0u;
}

uint32_t thousandths(double v) {
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(v > 0)) return 0;
    const double t = v * 1000.0;
    // The limit is tested before the cast because converting a double that does not fit is
    // undefined. Fractions are cut off, not rounded.
    return t >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(t);
}

void mode_to_document(const ReModeSettings& in, NvrRecMode& out) {
    out = in.m;
    out.rate = in.rate / 1000.0;
    // The engine keeps the document's night value 2 as the pair 1 and 1; this folds it back. Other
    // values, -1 included, pass through from the first field.
    if (in.night == 1 && in.night2 == 1)
        out.night = 2;
    else
        out.night = in.night;
}

void event_to_document(const ReEventSettings& in, NvrRecMode& out) {
    // Has to come first: it overwrites the whole block with the stored copy, and the lines below
    // then replace the fields the engine keeps in its own form. set_outputs comes from that copy.
    mode_to_document(in.mode, out);
    out.flags = (in.enabled ? kNvrModeEnabled : 0) | (in.trigger ? kNvrModeTrigger : 0);
    out.priority = in.priority;
    out.pre_event = in.pre_ms / 1000;
    out.post_event = in.post_ms / 1000;
    for (int i = 0; i < 3; ++i) out.outputs[i] = output_state(in.outputs[i]);
}

}  // namespace

// Only the six time fields survive, so a node keeps its place in the day list while its settings,
// weekdays and flags are cleared.
void re_ScheduleDayReset(CameraEntry* camera, RePeriod& node) {
    const uint32_t sh = node.sh, sm = node.sm, ss = node.ss, eh = node.eh, em = node.em, es = node.es;
    const uint32_t flags = node.flags & RE_NODE_CARRIED;
    node = RePeriod{};
    node.sh = sh, node.sm = sm, node.ss = ss, node.eh = eh, node.em = em, node.es = es;
    (void)flags;
    node.flags = 0;
    node.op.enabled = true;
    node.op.mode.rate = RE_DEFAULT_OPERATOR_RATE;
    node.op.mode.present = RE_SET_RATE;
    node.op.post_ms = RE_DEFAULT_OPERATOR_DURATION;
    // A null camera gives a plain reset with no effect on a camera, which is how
    // period_from_document builds its periods.
    if (camera != nullptr) re_RestoreFullRate(camera);
}

void re_ScheduleDayInit(CameraEntry* camera, ReDayList& list, ReDayList* next) {
    std::vector<RePeriod> kept;
    // A carried front node is the after-midnight part of the previous day's period. It must
    // outlive this day's rebuild, since the previous day will not be applied again for it.
    if (!list.nodes.empty() && (list.nodes.front().flags & RE_NODE_CARRIED) &&
        re_StartKey(list.nodes.front()) == 0)
        kept.push_back(list.nodes.front());
    RePeriod node = fresh_node(camera);
    // The free node starts where the kept one ends, so the list has no gap: a carried 00:00-06:00
    // is followed by 06:00-24:00.
    set_start(node, kept.empty() ? 0 : re_EndKey(kept.front()));
    set_end(node, re_TimeKey(24, 0));
    kept.push_back(node);
    list.nodes = std::move(kept);
    if (next != nullptr && !next->nodes.empty() && (next->nodes.front().flags & RE_NODE_CARRIED) &&
        re_StartKey(next->nodes.front()) == 0) {
        // The carried-over part belonged to this day's old periods.
        RePeriod& first = next->nodes.front();
        re_ScheduleDayReset(camera, first);
        first.flags = 0;
        // Joins the freed part with the unused node behind it, so 00:00-06:00 and 06:00-24:00
        // become one 00:00-24:00. Left apart, a later 05:00-07:00 would fit in neither and be
        // dropped.
        if (next->nodes.size() > 1 && !(next->nodes[1].flags & RE_NODE_USED)) {
            first.eh = next->nodes[1].eh, first.em = next->nodes[1].em, first.es = next->nodes[1].es;
            next->nodes.erase(next->nodes.begin() + 1);
        }
    }
}

// Finds the one node that contains the period and cuts it up around it, so the list stays sorted
// and without gaps. A containing node that is already in use is cut or replaced the same way, so
// the later period wins.
int re_ScheduleInsert(CameraEntry* camera, ReDayList& list, const RePeriod& p) {
    (void)camera;
    RePeriod n = p;
    n.flags |= RE_NODE_USED;
    const uint32_t s = re_StartKey(n);
    uint32_t e = re_EndKey(n);
    // An end at or before the start is moved on by 24 hours: 00:00-00:00 becomes the full day,
    // while 22:00-06:00 becomes 22:00-30:00, which no node ending at 24:00 contains.
    // re_ApplyCameraDay therefore splits such periods at midnight first.
    if (e <= s) {
        e += re_TimeKey(24, 0);
        set_end(n, e);
    }
    for (size_t i = 0; i < list.nodes.size(); ++i) {
        RePeriod& old = list.nodes[i];
        const uint32_t os = re_StartKey(old), oe = re_EndKey(old);
        if (!(os <= s && e <= oe)) continue;
        if (os == s && oe == e) {
            old = n;
        } else if (os == s) {
            // The old node is trimmed before the insert, because inserting may move the vector's
            // storage and leave the reference dangling.
            set_start(old, e);
            list.nodes.insert(list.nodes.begin() + static_cast<ptrdiff_t>(i), n);
        } else if (oe == e) {
            set_end(old, s);
            list.nodes.insert(list.nodes.begin() + static_cast<ptrdiff_t>(i) + 1, n);
        } else {
            // The new period lies strictly inside, so the old node becomes two with the same
            // settings: 08:00-17:00 put into 00:00-24:00 leaves 00:00-08:00, 08:00-17:00 and
            // 17:00-24:00. The tail is copied before its source is shortened.
            RePeriod tail = old;
            set_end(old, s);
            set_start(tail, e);
            list.nodes.insert(list.nodes.begin() + static_cast<ptrdiff_t>(i) + 1, n);
            list.nodes.insert(list.nodes.begin() + static_cast<ptrdiff_t>(i) + 2, tail);
        }
        return 0;
    }
    // Kept as before (dropped), but no longer silently.
    log_warn("Schedule %02u:%02u-%02u:%02u overlaps existing periods and was dropped\n", n.sh, n.sm, p.eh,
             p.em);
    return -1;
}

// Unused nodes are returned as well and weekdays are not looked at, so the caller has to check
// both. The pointer leads into the list's vector and is good only until the list changes.
const RePeriod* re_SchedulePeriodAt(const ReDayList& list, const struct tm& local) {
    const uint32_t t = re_TimeKey(local.tm_hour, local.tm_min, local.tm_sec);
    // The end is exclusive: at 08:00:00 the period starting then is found, not the one ending
    // then.
    for (const RePeriod& p : list.nodes)
        if (re_StartKey(p) <= t && t < re_EndKey(p)) return &p;
    return nullptr;
}

void re_CameraSchedulesInit(CameraEntry* camera) {
    {
        // Held only for this block, so the re-evaluation below is posted with the camera unlocked.
        std::lock_guard lock(camera->lock);
        for (uint32_t d = 0; d < 7; ++d) {
            camera->schedules.week[d].day = d + 1;
            // Monday's pass keeps a carried front node, but Sunday's pass has Monday as its next
            // day, (6 + 1) % 7 = 0, and clears it. After the loop no day has a carried part left.
            re_ScheduleDayInit(camera, camera->schedules.week[d], &camera->schedules.week[(d + 1) % 7]);
        }
    }
    (void)re_PostReevaluate(camera);
}

const char16_t* re_DayName(uint32_t day) {
    return day >= 1 && day <= 7 ? kDayNames[day] : kDayNames[0];
}

// Starts at 1, so "unknown" gives 0 like any other foreign name. re_ApplyCameraDay takes 0 to mean
// the name of a special day.
uint32_t re_DayIndex(std::u16string_view name) {
    for (uint32_t d = 1; d <= 7; ++d)
        if (iequal(name, kDayNames[d])) return d;
    return 0;
}

// Creates the day when no name matches, so it never returns null. A new day has a use count of 0;
// whoever attaches it to a camera list must raise the count.
ReSpecialDay* re_SpecialDayFind(std::u16string_view name) {
    std::lock_guard lock(sd().lock);
    auto& days = sd().days;
    for (auto& d : days)
        if (iequal(d->name, name)) return d.get();
    auto day = std::make_unique<ReSpecialDay>();
    day->name = std::u16string(name.substr(0, 30));
    auto pos = std::lower_bound(days.begin(), days.end(), day,
                                [](const auto& a, const auto& b) { return iless(a->name, b->name); });
    return days.insert(pos, std::move(day))->get();
}

void re_SpecialDateSet(ReSpecialDay* day, int32_t d, int32_t m, int32_t y) {
    std::lock_guard lock(sd().lock);
    auto& dates = sd().dates;
    DateBinding b{d, m, y, day};
    // A date belongs to one special day at most, so an earlier binding of the same date, to
    // whichever day, gives way to the new one.
    dates.erase(
        std::remove_if(dates.begin(), dates.end(), [&](const DateBinding& x) { return x.key() == b.key(); }),
        dates.end());
    auto pos = std::lower_bound(dates.begin(), dates.end(), b,
                                [](const DateBinding& x, const DateBinding& v) { return x.key() < v.key(); });
    dates.insert(pos, b);
}

void re_SpecialDatesRelease(ReSpecialDay* day) {
    std::lock_guard lock(sd().lock);
    auto& dates = sd().dates;
    dates.erase(
        std::remove_if(dates.begin(), dates.end(), [&](const DateBinding& x) { return x.day == day; }),
        dates.end());
}

// The day may be freed on return; callers must not follow the pointer afterwards unless they know
// another use remains.
static void drop_special_use(ReSpecialDay* day) {
    std::lock_guard lock(sd().lock);
    if (day->uses > 0) --day->uses;
    if (day->uses > 0) return;
    // The dates go before the day, otherwise re_SpecialDateLookup could hand out a pointer to a
    // freed day.
    re_SpecialDatesRelease(day);
    auto& days = sd().days;
    days.erase(std::remove_if(days.begin(), days.end(), [&](const auto& x) { return x.get() == day; }),
               days.end());
}

int re_SpecialDayRelease(std::u16string_view name, CameraEntry* camera) {
    std::lock_guard lock(re_RegistryLock());
    ReSpecialDay* day = nullptr;
    {
        // Released again before any camera is locked, because this lock comes last in the order:
        // registry, camera, special days.
        std::lock_guard slock(sd().lock);
        for (auto& d : sd().days)
            if (iequal(d->name, name)) day = d.get();
    }
    if (day == nullptr) return -1;
    // Returns false once the day has been freed, which tells the loop over all cameras to stop.
    auto release_from = [&](CameraEntry* c) {
        std::lock_guard clock(c->lock);
        auto& l = c->schedules.special;
        for (auto it = l.begin(); it != l.end();) {
            if (it->special == day) {
                it = l.erase(it);
                drop_special_use(day);
                std::lock_guard slock(sd().lock);
                // Looks for the address only and never reads through the pointer, since the call
                // above may have freed the day.
                if (sd().days.end() == std::find_if(sd().days.begin(), sd().days.end(),
                                                    [&](const auto& x) { return x.get() == day; }))
                    return false;
            } else {
                ++it;
            }
        }
        return true;
    };
    if (camera != nullptr) {
        (void)release_from(camera);
    } else {
        for (uint32_t i = 0; CameraEntry* c = re_GetCamera(i); ++i)
            if (!release_from(c)) break;
    }
    // Also 0 when the day exists but the given camera had no list for it.
    return 0;
}

// Takes the month as 1..12 and the full year, unlike struct tm; callers convert first.
ReSpecialDay* re_SpecialDateLookup(int32_t d, int32_t m, int32_t y) {
    std::lock_guard lock(sd().lock);
    const int32_t key = d + m * 32 + y * 512;
    for (const DateBinding& b : sd().dates)
        if (b.key() == key) return b.day;
    return nullptr;
}

std::vector<std::array<int32_t, 3>> re_SpecialDates(const ReSpecialDay* day) {
    std::lock_guard lock(sd().lock);
    std::vector<std::array<int32_t, 3>> out;
    for (const DateBinding& b : sd().dates)
        if (b.day == day) out.push_back({b.d, b.m, b.y});
    return out;
}

// Camera lists are not touched, and their special pointers would lead to freed days. Release them
// with re_ScheduleRelease before calling this.
void re_SpecialDaysClear() {
    std::lock_guard lock(sd().lock);
    sd().dates.clear();
    sd().days.clear();
}

// Takes only the special-day lock itself, so the caller must hold the camera's lock while it uses
// the result. A special date for which this camera has no list falls through to the ordinary
// weekday.
ReDayList* re_DayListFor(CameraEntry* camera, const struct tm& local) {
    if (ReSpecialDay* day = re_SpecialDateLookup(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900)) {
        for (ReDayList& l : camera->schedules.special)
            if (l.special == day) return &l;
    }
    // struct tm counts Sunday as 0, while the week array runs Monday to Sunday, so Sunday becomes
    // 7 and uses index 6.
    const uint32_t weekday = local.tm_wday == 0 ? 7 : static_cast<uint32_t>(local.tm_wday);
    return &camera->schedules.week[weekday - 1];
}

void re_ScheduleRelease(CameraEntry* camera) {
    std::lock_guard lock(re_RegistryLock());
    std::list<ReDayList> special;
    {
        std::lock_guard clock(camera->lock);
        // Swapped out under the camera lock, so the use counts are lowered afterwards without
        // holding it. The weekday lists are left as they are.
        special.swap(camera->schedules.special);
    }
    for (ReDayList& l : special)
        if (l.special != nullptr) drop_special_use(l.special);
}

// Keeps the document block whole in out.m and works out which values count as given. In a sensor
// event with preset -1, no night, light or photometry value and no options set, the flags come to
// 0x40 | 0x10 | 0x8e = 0xde.
void re_ModeBlockFromDocument(const NvrRecMode& block, ReModeSettings& out, bool sensor_event) {
    out = ReModeSettings{};
    out.m = block;
    out.rate = thousandths(block.rate);
    // 2 stands for both night values being 1; mode_to_document reverses this. Otherwise the second
    // value is 0, or -1 when none was given.
    if (block.night == 2) {
        out.night = 1;
        out.night2 = 1;
    } else {
        out.night = block.night;
        out.night2 = block.night == -1 ? -1 : 0;
    }
    uint32_t f = 0;
    if (!sensor_event) {
        f = RE_SET_PRESET | RE_SET_R | RE_SET_RATE;
        // Covers RE_SET_PAN, RE_SET_TILT and RE_SET_ZOOM (together 0xe) plus the bit 0x80.
        if (block.preset == -1) f |= 0x8e;
        // Photometry counts here only together with the exposure option; a sensor event below
        // needs just the value.
        if (block.photometry != -1 && block.option_expose == 1) f |= RE_SET_PHOTOMETRY;
        out.extra = 7;
    } else {
        f = RE_SET_RATE;
        // A sensor event can leave the preset alone with -2, whereas a base block always carries
        // one.
        if (block.preset != -2) f |= RE_SET_PRESET;
        if (block.preset == -1) f |= 0x8e;
        if (block.photometry != -1) f |= RE_SET_PHOTOMETRY;
        out.extra = 35;
    }
    if (block.night != -1) f |= RE_SET_NIGHT;
    if (block.light != -1) f |= RE_SET_LIGHT;
    if (block.option_focus == 1) f |= RE_SET_FOCUS;
    if (block.option_expose == 1) f |= RE_SET_EXPOSURE;
    if (block.option_wb == 1) f |= RE_SET_WB;
    if (block.option_shade == 1) f |= RE_SET_SHADE;
    out.present = f;
}

void re_EventBlockFromDocument(const NvrRecMode& block, ReEventSettings& out, bool sensor_event) {
    out = ReEventSettings{};
    out.enabled = (block.flags & kNvrModeEnabled) != 0;
    out.trigger = (block.flags & kNvrModeTrigger) != 0;
    out.priority = block.priority;
    out.pre_ms = block.pre_event * 1000;
    out.post_ms = block.post_event * 1000;
    for (int i = 0; i < 3; ++i) out.outputs[i] = output_mode(block.outputs[i], block.set_outputs);
    if (sensor_event) {
        re_ModeBlockFromDocument(block, out.mode, true);
    } else {
        // Motion events and the operator block carry the rate only.
        re_ModeBlockFromDocument(block, out.mode, false);
        // Narrows the flags only. The other values stay in mode.m, so writing the block back to a
        // document does not lose them.
        out.mode.present = RE_SET_RATE;
    }
}

static RePeriod period_from_document(CameraEntry* camera, const NvrSchedule& s) {
    RePeriod p;
    re_ScheduleDayReset(nullptr, p);
    (void)camera;
    // Document times are decimal HHMM: 1830 splits into 18 and 30, and 2400 into 24 and 0.
    p.sh = s.start / 100;
    p.sm = s.start % 100;
    p.eh = s.end / 100;
    p.em = s.end % 100;
    p.ss = p.es = 0;
    p.weekdays = s.weekdays;
    re_ModeBlockFromDocument(s.base, p.base, false);
    const NvrMotion& m = s.motion;
    p.motion.flags = ((m.flags & kNvrMotionEnabled) ? RE_MOTION_ENABLED : 0) |
                     ((m.flags & kNvrMotionByCamsvr) ? RE_MOTION_BY_CAMSVR : 0);
    p.motion.rate = thousandths(m.rate);
    p.motion.block = m.block;
    p.motion.area = thousandths(m.area);
    p.motion.time = thousandths(m.time);
    p.motion.detail = m.detail;
    p.motion.x1 = m.x1, p.motion.y1 = m.y1, p.motion.x2 = m.x2, p.motion.y2 = m.y2;
    p.motion.part = m.part;
    for (int i = 0; i < 4; ++i) re_EventBlockFromDocument(m.events[i], p.motion.events[i], false);
    for (uint32_t i = 0; i < s.sensor_count && i < 2; ++i) {
        const NvrSensor& sen = s.sensors[i];
        // The id is used as an array index, so one outside 0..2 is skipped. If both entries name
        // the same sensor, the second replaces the first.
        if (sen.id < 0 || sen.id >= static_cast<int32_t>(RE_SENSORS)) continue;
        p.sensors[sen.id].present = true;
        re_EventBlockFromDocument(sen.event, p.sensors[sen.id].ev, true);
    }
    re_EventBlockFromDocument(s.op, p.op, false);
    p.op.post_ms = s.op.post_event * 1000;
    return p;
}

// Rebuilds one day of the camera from its document record. A weekday period running past midnight
// is stored as two nodes, one in this day and one at the front of the next, which
// re_DocumentDayFromCamera joins again.
void re_ApplyCameraDay(CameraEntry* camera, const NvrDay& day) {
    const uint32_t index = re_DayIndex(std::u16string_view(day.name, platform::text::u16len(day.name)));
    ReDayList* target = nullptr;
    ReDayList* next = nullptr;
    std::lock_guard rlock(re_RegistryLock());
    std::lock_guard clock(camera->lock);
    if (index != 0) {
        target = &camera->schedules.week[index - 1];
        // The index is one-based, so it already points at the following day; Sunday's 7 % 7 wraps
        // to Monday.
        next = &camera->schedules.week[index % 7];
    } else {
        ReSpecialDay* special =
            re_SpecialDayFind(std::u16string_view(day.name, platform::text::u16len(day.name)));
        for (ReDayList& l : camera->schedules.special)
            if (l.special == special) target = &l;
        if (target == nullptr) {
            camera->schedules.special.push_front(ReDayList{});
            target = &camera->schedules.special.front();
            target->special = special;
            // Counted once per camera list, when the list is made. Applying the same day again
            // finds the list and leaves the count alone.
            ++special->uses;
        }
        // The record's dates replace all earlier ones. They belong to the special day itself, so
        // this affects each camera using it.
        re_SpecialDatesRelease(special);
        for (const NvrDate* d = day.dates; d != nullptr; d = d->next)
            re_SpecialDateSet(special, d->tm_mday, d->tm_mon + 1, d->tm_year + 1900);
    }
    // Must run before the inserts, as it clears the old periods. It keeps a part carried in from
    // the day before, so days can be applied one after another.
    re_ScheduleDayInit(camera, *target, next);
    for (const NvrSchedule* s = day.schedules; s != nullptr; s = s->next) {
        RePeriod p = period_from_document(camera, *s);
        const uint32_t start = re_StartKey(p), end = re_EndKey(p);
        if (start < end) {
            (void)re_ScheduleInsert(camera, *target, p);
            continue;
        }
        const uint32_t midnight = re_TimeKey(24, 0);
        // Marks a period that goes on after midnight. An end of 0 means it stops at midnight, so
        // 22:00-00:00 is stored as a plain 22:00-24:00.
        if (start != 0 && end != 0) p.flags |= RE_NODE_CARRIED;
        if (start != midnight) {
            RePeriod first = p;
            set_end(first, midnight);
            (void)re_ScheduleInsert(camera, *target, first);
        }
        // 22:00-06:00 puts 00:00-06:00 into the next day. A special day has no next list, so its
        // periods end at midnight.
        if (next != nullptr && end != 0) {
            RePeriod second = p;
            set_start(second, 0);
            // The second part falls one day later, so its weekday mask has to move with it.
            second.weekdays = rotate_weekdays(p.weekdays);
            second.flags |= RE_NODE_CARRIED;
            (void)re_ScheduleInsert(camera, *next, second);
        }
    }
}

int re_DocumentDayFromCamera(CameraEntry* camera, NvrCamera* out, const ReDayList& list,
                             const ReDayList* next, const char16_t* name) {
    // Zeroed memory gives empty lists and null links. The day is attached to the camera record
    // before it is filled, so after a failure the part already built stays there and is released
    // with that record.
    auto* day = static_cast<NvrDay*>(calloc(1, sizeof(NvrDay)));
    if (day == nullptr) return -1;
    day->camera_id = camera->id;
    platform::text::copy_utf16(day->name, 31, name);
    NvrDay** tail = &out->days;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = day;
    if (list.special != nullptr) {
        NvrDate** dt = &day->dates;
        for (const auto& d : re_SpecialDates(list.special)) {
            auto* date = static_cast<NvrDate*>(calloc(1, sizeof(NvrDate)));
            if (date == nullptr) return -1;
            date->tm_mday = d[0];
            date->tm_mon = d[1] - 1;
            date->tm_year = d[2] - 1900;
            *dt = date;
            dt = &date->next;
        }
    }
    NvrSchedule** st = &day->schedules;
    for (size_t i = 0; i < list.nodes.size(); ++i) {
        const RePeriod& p = list.nodes[i];
        if (!(p.flags & RE_NODE_USED)) continue;
        // This is the tail of the previous day's period, which that day writes out with its full
        // end time.
        if (i == 0 && (p.flags & RE_NODE_CARRIED) && re_StartKey(p) == 0) continue;
        auto* s = static_cast<NvrSchedule*>(calloc(1, sizeof(NvrSchedule)));
        if (s == nullptr) return -1;
        s->start = p.sh * 100 + p.sm;
        uint32_t eh = p.eh, em = p.em;
        // The node itself stops at 24:00; the real end is that of the next day's front node.
        // Monday 22:00-24:00 and Tuesday 00:00-06:00 are written as 2200 to 600.
        if ((p.flags & RE_NODE_CARRIED) && next != nullptr && !next->nodes.empty()) {
            eh = next->nodes.front().eh;
            em = next->nodes.front().em;
        }
        // 24:00 is written as 0, which re_ApplyCameraDay reads back as midnight, so a full day
        // goes out as 0 to 0 and returns as 00:00-24:00.
        s->end = (eh % 24) * 100 + em;
        s->weekdays = p.weekdays;
        mode_to_document(p.base, s->base);
        s->base.rate = p.base.rate / 1000.0;
        s->motion.flags = ((p.motion.flags & RE_MOTION_ENABLED) ? kNvrMotionEnabled : 0) |
                          ((p.motion.flags & RE_MOTION_BY_CAMSVR) ? kNvrMotionByCamsvr : 0);
        s->motion.rate = p.motion.rate / 1000.0;
        s->motion.block = p.motion.block;
        s->motion.area = p.motion.area / 1000.0;
        s->motion.time = p.motion.time / 1000.0;
        s->motion.detail = p.motion.detail;
        s->motion.x1 = p.motion.x1, s->motion.y1 = p.motion.y1, s->motion.x2 = p.motion.x2,
        s->motion.y2 = p.motion.y2;
        s->motion.part = p.motion.part;
        for (int k = 0; k < 4; ++k) event_to_document(p.motion.events[k], s->motion.events[k]);
        // The document has room for two sensors and the engine for three, so the two lowest ids
        // present are written.
        for (uint32_t k = 0; k < RE_SENSORS && s->sensor_count < 2; ++k) {
            if (!p.sensors[k].present) continue;
            NvrSensor& sen = s->sensors[s->sensor_count++];
            sen.id = static_cast<int32_t>(k);
            event_to_document(p.sensors[k].ev, sen.event);
        }
        event_to_document(p.op, s->op);
        *st = s;
        st = &s->next;
    }
    return 0;
}
