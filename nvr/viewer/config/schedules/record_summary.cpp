// The record settings summary's computation (see record_summary.h).
#include "nvr/viewer/config/schedules/record_summary.h"

#include <algorithm>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/format.h"

using platform::text::formatw;

namespace {

// Adds up what scheduled items record into a table of minutes, finds the heaviest minute and turns
// it into text rows. AddStorageServer walks the cameras and passes their items to AddItem, which
// adds the rates to the minutes covered; CFG_SummaryRows then asks FindBusiest and FindRuns and
// formats their answers. CFG_ApplyServerDetails fills the storage figures separately, so rows can
// be built without them. Adding never resets the table, so Clear has to come before a fresh count.
constexpr int32_t kMotionOnStorageServer = 1;
constexpr int32_t kAudioOn = 2;

// The total, continuous and event rates are not compared, so they may vary within a run; the
// summary prints those of the chosen minute.
bool SameLoad(const MinuteLoad& a, const MinuteLoad& b) {
    return a.band == b.band && a.motionCameras == b.motionCameras && a.cameras == b.cameras;
}

// The remainder brings row 7, the Monday after, back to the first name.
std::u16string DayName(int32_t day) {
    return CFG_String(IDS_CFG_MONDAY + uint32_t(day % 7));
}

}  // namespace

void CFG_RecordLoad::Clear() {
    for (auto& row : rows_) row.fill(MinuteLoad{});
}

void CFG_RecordLoad::AddStorageServer(const StorageServer& server) {
    for (const CameraServer* cameraServer : server.GetCameraServers()) {
        if (!cameraServer) continue;
        for (const Camera* camera : cameraServer->GetCameras()) {
            const CameraSchedule* schedule = camera ? camera->GetSchedule() : nullptr;
            if (!schedule) continue;
            const auto& items = schedule->GetItems();
            // Walks from the last item to the first; the test uses the value before the decrement,
            // so an empty list ends at once and the unsigned index never wraps inside the body.
            for (size_t i = items.size(); i-- > 0;)
                if (items[i]) AddItem(*items[i]);
        }
    }
}

void CFG_RecordLoad::AddItem(const ScheduleItem& item) {
    int32_t kind = 0;
    switch (item.GetResolution()) {
        case 0:
            kind = 1;
            break;
        case 1:
            kind = 2;
            break;
        case 2:
            kind = 3;
            break;
        case 16:
            kind = 16;
            break;
        default:
            kind = 0;
            break;
    }
    // The factor weighs the rates by resolution: a rate of 15 counts as 60 at resolution 2, as 20
    // or 5 at resolution 16, and as 15 otherwise.
    double factor = 1.0;
    if (kind == 3) factor = 4.0;
    if (kind == 16) factor = item.GetMpeg4Vga() ? 4.0 / 3.0 : 1.0 / 3.0;

    double base = 0.0;
    if (item.GetBaseRecording()) base = kind == 16 ? item.GetMpeg4Rate() : item.GetRecordSettings().GetRate();
    double motion = 0.0;
    if (item.GetMotionRecording()) {
        const MotionDetectionSettings& settings = item.GetMotionSettings();
        // The fastest enabled area decides the motion rate. At resolution 16 areas have no say in
        // the rate, so the first enabled one settles it.
        for (int32_t i = 0; i < settings.GetAreaCount(); ++i) {
            const MotionArea area = settings.GetDetectionArea(i);
            if (!area.enabled) continue;
            if (kind == 16) {
                motion = item.GetMpeg4Rate();
                break;
            }
            motion = std::max(motion, area.rate);
        }
    }
    double sensor = 0.0;
    if (item.GetSensorRecording()) {
        for (int32_t i = 0; i < 2; ++i) {
            const SensorEventSettings& settings = item.GetSensorSettings(i);
            if (!settings.GetEnabled()) continue;
            sensor = std::max(sensor, settings.GetRate());
            if (kind == 16) motion = item.GetMpeg4Rate();
        }
    }
    int32_t flags = 0;
    if (item.GetMotionRecording() && item.GetMotionSettings().GetEngine() == 0)
        flags |= kMotionOnStorageServer;
    if (item.GetControl(kAudio)) flags |= kAudioOn;

    // Sensor and motion rates do not add up, the higher one counts; base and event do. Base 5,
    // motion 10 and sensor 15 at resolution 2 with audio give (5 + 15) * 4 + 1 = 81.
    const double event = std::max(sensor, motion);
    const double band = (base + event) * factor + ((flags & kAudioOn) ? 1.0 : 0.0);
    const auto add = [&](int32_t row, int32_t from, int32_t to) {
        // The bounds are clamped to the row, and a span with from at or past to adds nothing.
        for (int32_t m = std::max(0, from); m < std::min(to, kSummaryDayMinutes); ++m) {
            MinuteLoad& r = rows_[size_t(row)][size_t(m)];
            r.cameras += 1;
            if (flags & kMotionOnStorageServer) r.motionCameras += 1;
            r.continuous += base;
            r.event += event;
            r.total += base + event;
            r.band += band;
        }
    };
    // Times are written as hours * 100 + minutes: 830 becomes 8 * 60 + 30 = 510, and 2400 becomes
    // 1440.
    const int32_t start = item.GetStart() / 100 * 60 + item.GetStart() % 100;
    const int32_t end = item.GetEnd() / 100 * 60 + item.GetEnd() % 100;
    for (int32_t day = 0; day < 7; ++day) {
        if (!(item.GetWeekdays() & (1 << day))) continue;
        if (start < end) {
            add(day, start, end);
        } else {
            // An end at or before the start lies on the next day: Sunday 2200 to 600 fills row 6
            // from 1320 to 1440 and row 7 from 0 to 360. Equal times cover 24 hours. As day stops
            // at 6, day + 1 stays within the eight rows.
            add(day, start, kSummaryDayMinutes);
            add(day + 1, 0, end);
        }
    }
}

bool CFG_RecordLoad::FindBusiest(int32_t& day, int32_t& minute) const {
    double highest = 0.0;
    for (const auto& row : rows_)
        for (const MinuteLoad& r : row) highest = std::max(highest, r.band);
    // The caller's day and minute are left unwritten here, so they mean nothing after false.
    if (highest <= 0.0) return false;
    const MinuteLoad* chosen = nullptr;
    for (int32_t d = 0; d < kSummaryDayRows; ++d) {
        for (int32_t m = 0; m < kSummaryDayMinutes; ++m) {
            const MinuteLoad& r = rows_[size_t(d)][size_t(m)];
            // Exact comparison of doubles works because highest is a copy of one of these very
            // values.
            if (r.band != highest) continue;
            // Both comparisons are strict, so of fully equal minutes the earliest in the week
            // stays chosen.
            if (chosen == nullptr || r.motionCameras > chosen->motionCameras ||
                (r.motionCameras == chosen->motionCameras && r.cameras < chosen->cameras)) {
                chosen = &r;
                day = d;
                minute = m;
            }
        }
    }
    return true;
}

std::vector<SummaryRun> CFG_RecordLoad::FindRuns(int32_t day, int32_t minute) const {
    const MinuteLoad& chosen = At(day, minute);
    std::vector<SummaryRun> runs;
    bool open = false;
    // One running index over all rows lets a run cross midnight unbroken: Sunday 22:00 is 6 * 1440
    // + 1320 = 9960, and a run from there to Monday 06:00 closes at 10440, row 7 minute 360.
    for (int32_t i = 0; i < kSummaryDayRows * kSummaryDayMinutes; ++i) {
        const int32_t d = i / kSummaryDayMinutes;
        const int32_t m = i % kSummaryDayMinutes;
        const bool same = SameLoad(rows_[size_t(d)][size_t(m)], chosen);
        if (same && !open) {
            runs.push_back({d, m, d, m});
            open = true;
        } else if (!same && open) {
            runs.back().endDay = d;
            runs.back().endMinute = m;
            open = false;
        }
    }
    if (open) {
        // Up to the table's end: the last row's midnight.
        runs.back().endDay = kSummaryDayRows - 1;
        runs.back().endMinute = kSummaryDayMinutes;
    }
    return runs;
}

void CFG_ApplyServerDetails(CFG_StorageFigures& figures, const NvrGeneral& general) {
    figures.periodDays = 0;
    figures.limitValue = 0;
    figures.drives.clear();
    if (general.sscver >= 130) figures.shown = true;
    // Whole days only: 90000 seconds give 1.
    if (general.history_flags & 1) figures.periodDays = int32_t(general.history_seconds / 86400);
    const uint32_t limiter = general.limiter.flags;
    // The flags are compared as a whole, so a value with further bits set matches neither limit.
    if (limiter == kNvrLimiterBySize) {
        // Shifting by 20 divides by 1048576: a size of 1073741824 gives 1024.
        figures.limitValue = int32_t(general.limiter.size >> 20);
        figures.limitUnit = 1;
    } else if (limiter == kNvrLimiterByTime) {
        figures.limitValue = int32_t(general.limiter.time / 3600);
        figures.limitUnit = 2;
    }
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    for (const NvrDrive& drive : general.drives) {
        if (drive.path[0] == 0) continue;
        // The search ends at the array's end, so a path that fills it without a terminator is
        // still read within bounds. The next step keeps what precedes the first backslash:
        // "C:\data" becomes "C:".
        std::u16string path(drive.path, std::find(std::begin(drive.path), std::end(drive.path), u'\0'));
        path = path.substr(0, path.find(u'\\'));
        const double total = double(drive.total) / kGiB;
        // The free space is capped at the total, so a larger figure gives 0 used instead of a
        // wrapped difference. 100 GB with 90 free reads "C:10.0GB/100.0GB".
        const double used = double(drive.total - std::min(drive.total, drive.free3)) / kGiB;
        figures.drives.push_back(formatw(u"%s%0.1fGB/%0.1fGB", path.c_str(), used, total));
    }
}

std::u16string CFG_FormatSummaryRun(const SummaryRun& run) {
    std::u16string text = DayName(run.startDay) + u" ";
    text += formatw(u"%02d:%02d", run.startMinute / 60, run.startMinute % 60);
    if (run.endDay == run.startDay && run.endMinute == run.startMinute) return text;
    text += CFG_String(242);
    // The day is named again only when it changes. A run closing at midnight ends on the next day
    // at 00:00, while one reaching the table's end shows 24:00.
    if (run.endDay != run.startDay) text += DayName(run.endDay) + u" ";
    text += formatw(u"%02d:%02d", run.endMinute / 60, run.endMinute % 60);
    return text;
}

std::vector<CFG_SummaryRow> CFG_SummaryRows(const CFG_RecordLoad& load, const CFG_StorageFigures& figures) {
    std::vector<CFG_SummaryRow> rows;
    int32_t day = 0;
    int32_t minute = 0;
    if (!load.FindBusiest(day, minute)) return rows;
    const MinuteLoad& chosen = load.At(day, minute);
    const std::vector<SummaryRun> runs = load.FindRuns(day, minute);
    rows.push_back({CFG_String(196), {}, {}});
    for (const SummaryRun& run : runs)
        rows.push_back({formatw(u"           %s", CFG_FormatSummaryRun(run).c_str()), {}, {}});
    rows.push_back({});
    // The list holds at least the chosen minute, so front() exists; as FindBusiest keeps the
    // earliest of equals, the first run starts at that minute.
    rows.push_back({formatw(CFG_String(197).c_str(), CFG_FormatSummaryRun(runs.front()).c_str()), {}, {}});
    rows.push_back({CFG_String(198), {}, {}});
    rows.push_back({CFG_String(199), {}, formatw(CFG_String(220).c_str(), chosen.cameras)});
    rows.push_back({CFG_String(200), {}, formatw(CFG_String(221).c_str(), chosen.motionCameras)});
    rows.push_back({CFG_String(201), {}, formatw(CFG_String(222).c_str(), chosen.total)});
    rows.push_back({CFG_String(202), {}, formatw(CFG_String(223).c_str(), chosen.continuous)});
    rows.push_back({CFG_String(203), {}, formatw(CFG_String(224).c_str(), chosen.event)});
    if (!figures.shown) return rows;
    rows.push_back(
        {CFG_String(205),
         {},
         figures.periodDays > 0 ? formatw(CFG_String(226).c_str(), figures.periodDays) : CFG_String(239)});
    // This text stands when there is no limit unit.
    std::u16string limit = CFG_String(239);
    if (figures.limitUnit == 1) limit = formatw(u"%d%s", figures.limitValue, CFG_String(210).c_str());
    if (figures.limitUnit == 2) limit = formatw(u"%d%s", figures.limitValue, CFG_String(211).c_str());
    rows.push_back({CFG_String(206), {}, formatw(CFG_String(227).c_str(), limit.c_str())});
    bool first = true;
    for (const std::u16string& drive : figures.drives) {
        if (drive.empty()) continue;
        // "C:10.0GB/100.0GB" is split after the colon into "C:" and "10.0GB/100.0GB"; a text
        // without a colon goes whole into the value. Only the first drive shown carries the label.
        const size_t colon = drive.find(u':');
        CFG_SummaryRow row;
        row.label = first ? CFG_String(209) : std::u16string();
        if (colon != std::u16string::npos) {
            row.middle = drive.substr(0, colon + 1);
            row.value = drive.substr(colon + 1);
        } else {
            row.value = drive;
        }
        rows.push_back(std::move(row));
        first = false;
    }
    return rows;
}
