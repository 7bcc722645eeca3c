// The schedule documents both ways (see schedule_documents.h).
#include "nvr/viewer/config/schedules/schedule_documents.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {

// The index is the weekday, 0 for Monday, so entry n belongs to day flag 1 << n. These strings are
// protocol keys, not display text: they are written as DAY names and compared exactly when a
// document is read, so they must not be translated or reordered.
constexpr const char16_t* kWeekdayDayNames[7] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                                 u"Friday", u"Saturday", u"Sunday"};

// Nodes come zeroed, and the writers rely on it: list links start null, sensor_count starts at 0,
// WriteMotion ORs into flags, and events left unwritten read as disabled. Returns null when memory
// runs out, which callers must check.
template <typename T>
T* NewNode() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// ---- one recording-mode block ------------------------------------------------------------------

void WritePosition(const CustomRecordSettings& settings, NvrRecMode& m) {
    // The position mode is folded into preset: -2 for no position, -1 for a pan/tilt/zoom
    // position, otherwise the preset number counted from zero. Preset 5 is written as 4, and
    // ReadPosition adds the 1 back.
    switch (settings.GetPositionMode()) {
        case CustomRecordSettings::kPtzPosition:
            m.preset = -1;
            m.pan = settings.GetPosition().GetPan();
            m.tilt = settings.GetPosition().GetTilt();
            m.zoom = settings.GetPosition().GetZoom();
            break;
        case CustomRecordSettings::kPresetPosition:
            m.preset = settings.GetPresetNumber() - 1;
            break;
        default:
            m.preset = -2;
            break;
    }
    m.light = BacklightLevelToXml(settings.GetPosition().GetBacklightLevel());
    m.night = settings.GetNightMode();
}

// Works on a copy of the current position, so pan, tilt and zoom keep their old values unless
// preset is -1. Backlight and night mode do not depend on the position mode and are taken over in
// every case.
void ReadPosition(const NvrRecMode& m, CustomRecordSettings& settings) {
    PTZSettings position;
    position.Assign(settings.GetPosition());
    if (m.preset == -2) {
        settings.SetPositionMode(CustomRecordSettings::kNoPosition);
    } else if (m.preset == -1) {
        settings.SetPositionMode(CustomRecordSettings::kPtzPosition);
        position.SetPan(m.pan);
        position.SetTilt(m.tilt);
        position.SetZoom(m.zoom);
    } else {
        settings.SetPositionMode(CustomRecordSettings::kPresetPosition);
        settings.SetPresetNumber(m.preset + 1);
    }
    position.SetBacklightLevel(BacklightLevelFromXml(m.light));
    settings.SetPosition(position);
    settings.SetNightMode(m.night);
}

// The camera-control values shared by BASE and SENSOR events.
struct ControlField {
    CameraControl control;
    // The member pointer lets one table row serve both WriteControls and ReadControls, so a
    // control added to a table is covered in both directions.
    int32_t NvrRecMode::*field;
};
// These values pass through unchanged both ways. A control that needs translating, such as the
// exposure mode, does not belong here and is handled separately in WriteControls and ReadControls.
constexpr ControlField kControlFields[] = {
    {kPhotometry, &NvrRecMode::photometry},      {kIris, &NvrRecMode::exposure_iris},
    {kShutterSpeed, &NvrRecMode::shutter_speed}, {kGain, &NvrRecMode::exposure_gain},
    {kWhiteBalance, &NvrRecMode::white_balance}, {kRedGain, &NvrRecMode::red_gain},
    {kBlueGain, &NvrRecMode::blue_gain},         {kFocusMode, &NvrRecMode::focus_mode},
    {kFocusModeValue, &NvrRecMode::focus_value}, {kPanTiltSpeed, &NvrRecMode::pt_speed},
    {kZoomSpeed, &NvrRecMode::zoom_speed},       {kShadeValue, &NvrRecMode::shade_value},
};
// Options are switches: WriteControls reduces them to 0 or 1, while ReadControls either masks them
// or keeps them as stored, depending on its caller.
constexpr ControlField kOptionFields[] = {
    {kFocusOption, &NvrRecMode::option_focus},
    {kExposureOption, &NvrRecMode::option_expose},
    {kWhiteBalanceOption, &NvrRecMode::option_wb},
    {kShadeOption, &NvrRecMode::option_shade},
};

// A template because schedule items and sensor settings offer the same GetControl and
// GetOutputState calls; WriteBase passes the item and WriteSensors the sensor.
template <typename Source>
void WriteControls(const Source& source, NvrRecMode& m) {
    m.set_outputs = source.GetControl(kSetOutputs) != 0 ? 1 : 0;
    for (const ControlField& f : kOptionFields) m.*(f.field) = source.GetControl(f.control) != 0 ? 1 : 0;
    for (const ControlField& f : kControlFields) m.*(f.field) = source.GetControl(f.control);
    m.exposure_mode = ExposureModeToXml(source.GetControl(kExposureMode));
    for (int32_t i = 0; i < 3; ++i) m.outputs[i] = CFG_OutputStateToXml(source.GetOutputState(i));
}

// With optionsAsStored false only bit 0 of an option counts, so 3 becomes 1 and 2 becomes 0; with
// true the number is kept whole. kSetOutputs is not set here because the two callers interpret it
// differently: ReadBase derives it through CFG_SetOutputsFromXml, ReadSensors takes it as it
// stands.
template <typename Target>
void ReadControls(const NvrRecMode& m, Target& target, bool optionsAsStored) {
    for (const ControlField& f : kOptionFields)
        target.SetControl(f.control, optionsAsStored ? m.*(f.field) : (m.*(f.field) & 1));
    for (const ControlField& f : kControlFields) target.SetControl(f.control, m.*(f.field));
    target.SetControl(kExposureMode, ExposureModeFromXml(m.exposure_mode, target.GetControl(kExposureMode)));
    for (int32_t i = 0; i < 3; ++i) target.SetOutputState(i, int32_t(m.outputs[i]));
}

void WriteEvent(NvrRecMode& e, int32_t priority, double rate, const PrePostSettings& prePost) {
    // Both flags are needed: ReadMotion tests the enabled flag of an event, ReadSensors the
    // trigger flag.
    e.flags = kNvrModeEnabled | kNvrModeTrigger;
    e.priority = uint32_t(priority);
    e.rate = rate;
    e.pre_event = prePost.GetPre();
    e.post_event = prePost.GetPost();
}

// ---- the blocks of a SCHED ---------------------------------------------------------------------

void WriteBase(const ScheduleItem& item, NvrRecMode& b, int32_t version, const CFG_TourSpeeds& speeds) {
    const RecordSettings& rs = item.GetRecordSettings();
    b.flags = kNvrModeEnabled;
    // Quality 0 travels as -1 and ReadBase turns it back; other values are sent as they are.
    b.q = item.GetQuality() == 0 ? -1 : item.GetQuality();
    b.r = item.GetResolution();
    b.mp4_rate = item.GetMpeg4Rate();
    b.mp4_vga = item.GetMpeg4Vga();
    WriteControls(item, b);
    b.audio = item.GetControl(kAudio);
    b.tour_on = item.GetControl(kTourSwitch) != 0 ? 1 : 0;
    b.tour_return_focus = item.GetControl(kTourReturnFocus) != 0 ? 1 : 0;
    b.tour_count = item.GetControl(kTourCount);
    // The second bound keeps the loop inside the fixed tour array. The item must hold an entry for
    // each index below its kTourCount, since the entry is used directly.
    for (int32_t i = 0; i < b.tour_count && i < int32_t(kNvrTourStops); ++i) {
        const PresetTourEntry* entry = item.GetTourEntry(i);
        NvrTourStop& stop = b.tour[i];
        stop.preset = entry->preset;
        (void)platform::text::copy_utf16(stop.name, std::size(stop.name), entry->Name());
        stop.a = CFG_TourSpeedToXml(entry->speed, version, speeds);
        stop.b = entry->second;
        stop.c = entry->third;
        stop.d = entry->flag != 0 ? 1 : 0;
    }
    WritePosition(rs, b);
    // There is no separate switch for base recording in the block: a rate of 0.0 means off.
    // ReadBase relies on this and treats only a rate above 0.0 as on.
    b.rate = item.GetBaseRecording() ? rs.GetRate() : 0.0;
}

// Controls and tour go straight into the item, while rate and position are collected in a copy of
// its record settings that is stored back at the end. Changes made to the copy after that last
// call would be lost.
void ReadBase(const NvrRecMode& b, ScheduleItem& item, const CFG_TourSpeeds& speeds) {
    RecordSettings rs;
    rs.AssignRecord(item.GetRecordSettings());
    item.SetQuality(b.q == -1 ? 0 : b.q);
    item.SetResolution(b.r);
    item.SetMpeg4Rate(b.mp4_rate);
    item.SetMpeg4Vga(b.mp4_vga != 0 ? 1 : 0);
    ReadControls(b, item, false);
    item.SetControl(kSetOutputs, CFG_SetOutputsFromXml(b.set_outputs, b.outputs));
    item.SetControl(kAudio, b.audio != 0 ? 1 : 0);
    item.SetControl(kTourSwitch, b.tour_on & 1);
    item.SetControl(kTourReturnFocus, b.tour_return_focus & 1);
    int32_t count = 0;
    for (int32_t i = 0; i < b.tour_count && i < int32_t(kNvrTourStops); ++i) {
        const NvrTourStop& stop = b.tour[i];
        PresetTourEntry entry;
        entry.preset = stop.preset;
        entry.SetName(stop.name);
        entry.speed = CFG_TourSpeedFromXml(stop.a, speeds);
        entry.second = stop.b;
        entry.third = stop.c;
        entry.flag = stop.d != 0 ? 1 : 0;
        // Stops at the first entry the item refuses, so the count stored below covers only entries
        // that were accepted. With five stops and index 3 refused, the tour gets a count of 3.
        if (!item.SetTourEntry(i, entry)) break;
        count = i + 1;
    }
    // The tour lives in the item's controls and entries: the record settings' assignment
    // carries no tour, so the item is where the editors read it.
    item.SetControl(kTourCount, count);
    ReadPosition(b, rs);
    // When base recording is off the rate is left alone, so the item keeps its previous rate
    // instead of taking over the 0.0 that only marks the off state.
    if (b.rate > 0.0) {
        item.SetBaseRecording(1);
        rs.SetRate(b.rate);
    } else {
        item.SetBaseRecording(0);
    }
    item.SetRecordSettings(rs);
}

// The detection settings are written even when motion recording is off; only the enabled flag
// differs. ReadMotion looks at that flag first.
void WriteMotion(const ScheduleItem& item, NvrMotion& m) {
    const MotionDetectionSettings& md = item.GetMotionSettings();
    if (item.GetMotionRecording()) m.flags |= kNvrMotionEnabled;
    if (md.GetEngine() != 0) m.flags |= kNvrMotionByCamsvr;
    const MotionDetectionSettings::Region region = md.GetRegion();
    m.x1 = region.x1;
    m.y1 = region.y1;
    m.x2 = region.x2;
    m.y2 = region.y2;
    m.part = md.GetPart();
    m.rate = md.GetRate();
    m.block = md.GetBlock();
    // The settings hold the area as a fraction and the document as a percentage: 0.25 is written
    // as 25.0 and read back as 0.25.
    m.area = double(md.GetArea()) * 100.0;
    m.time = md.GetTime();
    m.detail = md.GetDetail();
    // With part 0 and an area count of 4, the first area stands for all of them, so its values are
    // copied into each event. ReadMotion recognises this by finding every event enabled, and then
    // reads only the first.
    const bool allFromFirst = md.GetPart() == 0 && md.GetAreaCount() == 4;
    for (int32_t i = 0; i < MotionDetectionSettings::kAreas; ++i) {
        if (i >= md.GetAreaCount()) continue;
        const MotionArea area = md.GetDetectionArea(allFromFirst ? 0 : i);
        if (!area.enabled) continue;
        NvrRecMode& e = m.events[i];
        WriteEvent(e, area.priority, area.rate, area.prePost);
        e.set_outputs = 1;
        for (int32_t k = 0; k < 3; ++k) e.outputs[k] = area.outputs[k] != 0 ? NVR_SENSOR_ON_OFF : 0;
    }
}

void ReadMotion(const NvrMotion& m, ScheduleItem& item) {
    item.SetMotionRecording(m.flags & kNvrMotionEnabled);
    // With motion recording off the item keeps the detection settings it had; nothing else in the
    // block is looked at.
    if (!item.GetMotionRecording()) return;
    MotionDetectionSettings md(item.GetMotionSettings());
    md.SetEngine((m.flags & kNvrMotionByCamsvr) ? 1 : 0);
    md.SetRegion(m.x1, m.y1, m.x2, m.y2);
    md.SetPart(m.part);
    md.SetRate(m.rate);
    md.SetBlock(m.block);
    md.SetArea(float(m.area * 0.01));
    md.SetTime(float(m.time));
    md.SetDetail(m.detail);
    bool allEnabled = true;
    for (const NvrRecMode& e : m.events) allEnabled = allEnabled && (e.flags & kNvrModeEnabled);
    // Reverses the writer's choice. For part 0, every event enabled means a count of 4 and
    // anything less means 1; for any other part the count is 4, whichever areas are enabled.
    md.SetAreaCount(m.part != 0 || allEnabled ? 4 : 1);
    const int32_t areas = m.part == 0 ? 1 : MotionDetectionSettings::kAreas;
    for (int32_t i = 0; i < areas; ++i) {
        const NvrRecMode& e = m.events[i];
        // Starts from the area already in the settings, so a disabled event clears only the
        // enabled mark and keeps the earlier priority, rate, outputs and pre/post times.
        MotionArea area = md.GetDetectionArea(i);
        if (e.flags & kNvrModeEnabled) {
            area.enabled = 1;
            area.priority = int32_t(e.priority);
            area.rate = e.rate;
            for (int32_t k = 0; k < 3; ++k) area.outputs[k] = int32_t(e.outputs[k]);
            area.prePost = PrePostSettings(e.pre_event, e.post_event);
        } else {
            area.enabled = 0;
        }
        md.SetDetectionArea(i, area);
    }
    item.SetMotionSettings(md);
}

// Sensors are packed from the front and the id tells which one each entry is. If only sensor 1 is
// enabled, it lands in sensors[0] with id 1 and sensor_count is 1, so a reader must go by id and
// not by position.
void WriteSensors(const ScheduleItem& item, NvrSchedule& s) {
    if (!item.GetSensorRecording()) return;
    for (int32_t j = 0; j < 2; ++j) {
        const SensorEventSettings& sensor = item.GetSensorSettings(j);
        if (!sensor.GetEnabled()) continue;
        NvrSensor& out = s.sensors[s.sensor_count++];
        out.id = j;
        NvrRecMode& e = out.event;
        WriteEvent(e, sensor.GetPriority(), sensor.GetRate(), sensor.GetPrePost());
        WritePosition(sensor, e);
        WriteControls(sensor, e);
    }
}

void ReadSensors(const NvrSchedule& s, ScheduleItem& item) {
    const uint32_t count = s.sensor_count > 2 ? 2 : s.sensor_count;
    for (uint32_t i = 0; i < count; ++i) {
        // The reader keeps only what the engine listed; the writer lists enabled sensors alone.
        const NvrSensor& in = s.sensors[i];
        // The id is used below as the index of the item's sensor settings, which exist for 0 and
        // 1; entries with another id are skipped.
        if (in.id != 0 && in.id != 1) continue;
        // The first usable entry switches sensor recording on and disables both sensors; each
        // listed sensor then sets its own state. If only sensor 1 is listed, sensor 0 therefore
        // ends up disabled. A list without usable entries leaves the item's sensor recording as it
        // was.
        if (!item.GetSensorRecording()) {
            item.SetSensorRecording(1);
            for (int32_t j = 0; j < 2; ++j) {
                SensorEventSettings off;
                off.AssignSensor(item.GetSensorSettings(j));
                off.SetEnabled(0);
                item.SetSensorSettings(j, off);
            }
        }
        const NvrRecMode& e = in.event;
        SensorEventSettings sensor;
        sensor.AssignSensor(item.GetSensorSettings(in.id));
        sensor.SetEnabled((e.flags & kNvrModeTrigger) ? 1 : 0);
        sensor.SetPriority(int32_t(e.priority));
        sensor.SetRate(e.rate);
        sensor.SetPrePost(PrePostSettings(e.pre_event, e.post_event));
        ReadPosition(e, sensor);
        ReadControls(e, sensor, true);
        sensor.SetControl(kSetOutputs, e.set_outputs);
        item.SetSensorSettings(in.id, sensor);
    }
}

// The fields count as in the C struct tm: years from 1900 and months from 0. 15 March 2024 becomes
// 124, 2, 15, and DateOf reverses it.
NvrDate* NewDate(const Date& date) {
    NvrDate* d = NewNode<NvrDate>();
    if (!d) return nullptr;
    d->tm_year = date.GetYear() - 1900;
    d->tm_mon = date.GetMonth() - 1;
    d->tm_mday = date.GetDay();
    return d;
}

// False when memory ran out.
bool AppendDates(NvrDay& day, const OwnedPtrVector<Date>& dates) {
    // Link points at the pointer to fill next, so the first date needs no special case and the
    // order is kept. It starts at the head of the list, so the day must not have dates yet.
    NvrDate** link = &day.dates;
    for (const Date* date : dates) {
        NvrDate* d = NewDate(*date);
        if (!d) return false;
        *link = d;
        link = &d->next;
    }
    return true;
}

Date DateOf(const NvrDate& d) {
    return Date(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
}

// A document of one CAMERA; its DAYs are appended through the returned link.
NvrDocumentPtr NewCameraDocument(const Camera& camera, uint32_t action) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    if (!doc) return doc;
    doc->type = NVR_DOC_SCHEDULE;
    doc->action = action;
    doc->camera_count = 1;
    doc->cameras[0].id = camera.GetStorageId();
    return doc;
}

// Moves the caller's link on to the new day's next pointer, so repeated calls with the same link
// append in order. On failure it returns null and leaves the link where it was.
NvrDay* AppendDay(NvrDay**& link, uint64_t cameraId, std::u16string_view name) {
    NvrDay* day = NewNode<NvrDay>();
    if (!day) return nullptr;
    day->camera_id = cameraId;
    (void)platform::text::copy_utf16(day->name, std::size(day->name), name);
    *link = day;
    link = &day->next;
    return day;
}

}  // namespace

// Null when the camera has no camera server, or when that server has no storage server. The
// document builders then return null as well.
StorageServer* CFG_StorageServerOf(const Camera& camera) {
    const CameraServer* server = camera.GetCameraServer();
    return server ? server->GetStorageServer() : nullptr;
}

// Falls back to steps of 500 per speed when there are no client settings. CFG_TourSpeedFromXml
// expects the values in ascending order.
CFG_TourSpeeds CFG_CurrentTourSpeeds() {
    CFG_TourSpeeds speeds{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000};
    if (const nvr_ClientSettings* settings = GetClientSettings())
        for (size_t i = 0; i < speeds.size(); ++i) speeds[i] = settings->PTSpeed[i].load();
    return speeds;
}

const char16_t* CFG_WeekdayDayName(int32_t weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdayDayNames[weekday] : u"";
}

// Returns a single day flag, for example 4 for "Wednesday". The comparison is exact, and 0 makes
// CFG_ApplyScheduleDocument treat the day as a special day.
int32_t CFG_WeekdayFlagOfDayName(std::u16string_view name) {
    for (int32_t n = 0; n < 7; ++n)
        if (name == kWeekdayDayNames[n]) return 1 << n;
    return 0;
}

// Only the lowest flag set is named: flags 6, Tuesday and Wednesday, give Tuesday. The string ids
// must follow one another from Monday on. Without a weekday flag the result is empty.
std::u16string CFG_WeekdayNameFromFlags(int32_t flags) {
    for (int32_t n = 0; n < 7; ++n)
        if (flags & (1 << n)) return CFG_String(IDS_CFG_MONDAY + uint32_t(n));
    return {};
}

// Servers below version 200 get a fixed step, so index 3 is 1500 whatever the table says. For
// newer ones the index is limited to 1 to 8 and looked up, so 0 gives the first speed and 12 the
// last.
int32_t CFG_TourSpeedToXml(int32_t index, int32_t version, const CFG_TourSpeeds& speeds) {
    if (version < 200) return index * 500;
    const int32_t i = index < 1 ? 1 : (index > 8 ? 8 : index);
    return speeds[size_t(i - 1)];
}

int32_t CFG_TourSpeedFromXml(int32_t value, const CFG_TourSpeeds& speeds) {
    // The nearest speed wins, so a value beyond the fastest is the fastest.
    int64_t best = std::numeric_limits<int64_t>::max();
    int32_t chosen = 1;
    for (int32_t n = 1; n <= 8; ++n) {
        const int64_t distance = std::llabs(int64_t(value) - speeds[size_t(n - 1)]);
        // Stopping once the distance grows is right only because the table ascends. A tie goes to
        // the higher index: with the default speeds, 750 is 250 away from both 500 and 1000, and
        // index 2 is chosen.
        if (distance > best) break;
        best = distance;
        chosen = n;
    }
    return chosen;
}

// States 1 to 4 all become the one on/off value; any other state, 0 included, passes through
// unchanged.
uint32_t CFG_OutputStateToXml(int32_t state) {
    return state >= 1 && state <= 4 ? uint32_t(NVR_SENSOR_ON_OFF) : uint32_t(state);
}

// If bit 1 is set, the answer comes from the output states and bit 0 is ignored: 2 with one state
// set gives 1, and 3 with all states zero gives 0. Otherwise bit 0 decides.
int32_t CFG_SetOutputsFromXml(int32_t value, const uint32_t (&states)[3]) {
    if (value & 2) return states[0] != 0 || states[1] != 0 || states[2] != 0 ? 1 : 0;
    return value & 1;
}

// Appends after tail, or as the day's first record when tail is null, and returns the new record
// for the caller to pass as the next tail. On null the day's list is unchanged.
NvrSchedule* CFG_AppendSchedRecord(const ScheduleItem& item, NvrDay& day, NvrSchedule* tail, int32_t version,
                                   const CFG_TourSpeeds& speeds) {
    NvrSchedule* s = NewNode<NvrSchedule>();
    if (!s) return nullptr;
    s->start = uint32_t(item.GetStart());
    s->end = uint32_t(item.GetEnd());
    // The item's full set of days is written, not just the day it is listed under, so an item for
    // Monday and Tuesday appears under both with the value 3.
    s->weekdays = uint32_t(item.GetWeekdays());
    WriteBase(item, s->base, version, speeds);
    WriteMotion(item, s->motion);
    WriteSensors(item, *s);
    NvrRecMode& op = s->op;
    op.flags = kNvrModeEnabled | kNvrModeTrigger;
    op.priority = 1;
    op.rate = 30.0;
    op.pre_event = 0;
    op.post_event = 30;
    if (tail)
        tail->next = s;
    else
        day.schedules = s;
    return s;
}

// The weekdays are left to the caller: ApplyWeekdayDay sets them with a fallback to the day's
// flag, and ApplySpecialDay does not set them. The op block is not read back.
void CFG_ReadSchedRecord(const NvrSchedule& sched, ScheduleItem& item, const CFG_TourSpeeds& speeds) {
    item.SetStart(int32_t(sched.start));
    item.SetEnd(int32_t(sched.end));
    ReadBase(sched.base, item, speeds);
    ReadMotion(sched.motion, item);
    ReadSensors(sched, item);
}

// A flagged day gets its DAY even when the camera has no items for it. The dates come from the
// storage server and not from the camera, so they are the same whichever camera is written.
NvrDocumentPtr CFG_BuildWeekdayDocument(const Camera& camera, int32_t flags, uint32_t action,
                                        const CFG_TourSpeeds& speeds) {
    StorageServer* server = CFG_StorageServerOf(camera);
    if (!server) return nullptr;
    NvrDocumentPtr doc = NewCameraDocument(camera, action);
    if (!doc) return doc;
    NvrDay** link = &doc->cameras[0].days;
    for (int32_t n = 0; n < 7; ++n) {
        if (!(flags & (1 << n))) continue;
        // A document missing a part would clear that part on the engine: all or nothing.
        NvrDay* day = AppendDay(link, camera.GetStorageId(), kWeekdayDayNames[n]);
        if (!day) return nullptr;
        for (const WeekdaySpecialSchedule* weekday : server->GetWeekdaySchedules())
            if (weekday->GetWeekday() == n && !AppendDates(*day, weekday->GetDates())) return nullptr;
        NvrSchedule* tail = nullptr;
        if (const NormalCameraSchedule* schedule = camera.GetSchedule())
            for (const ScheduleItem* item : schedule->GetItems())
                if ((item->GetWeekdays() & (1 << n)) &&
                    !(tail = CFG_AppendSchedRecord(*item, *day, tail, server->GetVersion(), speeds)))
                    return nullptr;
    }
    return doc;
}

NvrDocumentPtr CFG_BuildSpecialDayDocument(const Camera& camera, const SpecialSchedule& special,
                                           uint32_t action, const CFG_TourSpeeds& speeds) {
    StorageServer* server = CFG_StorageServerOf(camera);
    if (!server) return nullptr;
    NvrDocumentPtr doc = NewCameraDocument(camera, action);
    if (!doc) return doc;
    NvrDay** link = &doc->cameras[0].days;
    NvrDay* day = AppendDay(link, camera.GetStorageId(), special.GetName());
    // The document pointer owns everything appended so far, so returning null here drops the
    // partly built document instead of handing it to a caller.
    if (!day || !AppendDates(*day, special.GetDates())) return nullptr;
    NvrSchedule* tail = nullptr;
    for (const SpecialCameraSchedule* schedule : special.GetCameraSchedules()) {
        // The special day holds schedules of several cameras; only this camera's items are
        // written, while the dates above belong to the day as a whole.
        if (!(schedule->GetCamera() == camera.GetPointer())) continue;
        for (const ScheduleItem* item : schedule->GetItems())
            if (!(tail = CFG_AppendSchedRecord(*item, *day, tail, server->GetVersion(), speeds)))
                return nullptr;
    }
    return doc;
}

// Takes just the name, so a deletion can still be sent after the SpecialSchedule itself has gone
// from the configuration.
NvrDocumentPtr CFG_BuildSpecialDayDeleteDocument(const Camera& camera, std::u16string_view name) {
    if (!CFG_StorageServerOf(camera)) return nullptr;
    NvrDocumentPtr doc = NewCameraDocument(camera, NVR_ACTION_DELETE);
    if (!doc) return doc;
    NvrDay** link = &doc->cameras[0].days;
    if (!AppendDay(link, camera.GetStorageId(), name)) return nullptr;
    return doc;
}

namespace {

Camera* FindCameraByStorageId(const StorageServer& server, uint64_t id) {
    for (const CameraServer* cs : server.GetCameraServers())
        for (Camera* camera : cs->GetCameras())
            if (camera->GetStorageId() == id) return camera;
    return nullptr;
}

WeekdaySpecialSchedule* WeekdayDates(const StorageServer& server, int32_t flag) {
    for (WeekdaySpecialSchedule* weekday : server.GetWeekdaySchedules())
        if ((1 << weekday->GetWeekday()) == flag) return weekday;
    return nullptr;
}

void ApplyWeekdayDay(StorageServer& server, Camera& camera, const NvrDay& day, int32_t flag,
                     int32_t& datesReplaced, const CFG_TourSpeeds& speeds) {
    if (WeekdaySpecialSchedule* weekday = WeekdayDates(server, flag)) {
        // The reply is the whole truth of the weekday's dates: a date deleted on the server
        // must not be written back by the next save.
        if (!(datesReplaced & flag)) {
            while (weekday->RemoveDate(0)) {
            }
            datesReplaced |= flag;
        }
        for (const NvrDate* d = day.dates; d; d = d->next) (void)weekday->AddDate(DateOf(*d));
    }
    NormalCameraSchedule* schedule = camera.GetSchedule();
    if (!schedule) return;
    const auto& items = schedule->GetItems();
    // Goes backwards so that a removal doesn't shift items still to be visited. An item for
    // several days is removed as soon as one of them is read and comes back from the records: one
    // with days 3 is added under Monday, removed under Tuesday and added again from Tuesday's
    // record, leaving a single item.
    for (size_t i = items.size(); i-- > 0;)
        if (items[i]->GetWeekdays() & flag) (void)schedule->RemoveItem(items[i]);
    for (const NvrSchedule* s = day.schedules; s; s = s->next) {
        auto* item = new ScheduleItem(schedule);
        CFG_ReadSchedRecord(*s, *item, speeds);
        // A record without weekdays belongs to the DAY it is listed under: 0 under "Wednesday"
        // becomes 4.
        item->SetWeekdays(s->weekdays != 0 ? int32_t(s->weekdays) : flag);
        schedule->AddItem(item);
    }
}

void ApplySpecialDay(StorageServer& server, Camera& camera, const NvrDay& day,
                     std::vector<SpecialSchedule*>& unseen, const CFG_TourSpeeds& speeds) {
    const std::u16string name(day.name);
    SpecialSchedule* special = server.FindSpecialSchedule(name);
    if (special) {
        // A day named in the document is kept; whatever is still in unseen at the end gets removed
        // by CFG_ApplyScheduleDocument.
        std::erase(unseen, special);
    } else {
        special = new SpecialSchedule(name);
        server.AddSpecialSchedule(special);
    }
    for (const NvrDate* d = day.dates; d; d = d->next) (void)special->AddDate(DateOf(*d));
    SpecialCameraSchedule* schedule = nullptr;
    for (SpecialCameraSchedule* s : special->GetCameraSchedules())
        if (s->GetCamera() == camera.GetPointer()) schedule = s;
    // Cleared before the records are read, so a DAY without records empties this camera's
    // schedule. Other cameras' schedules on the same special day are untouched.
    if (schedule) schedule->Clear();
    for (const NvrSchedule* s = day.schedules; s; s = s->next) {
        // Created only when there is a record to put in it, so a camera without items on this day
        // doesn't gain an empty schedule.
        if (!schedule) {
            schedule = new SpecialCameraSchedule(camera.GetPointer());
            special->AddCameraSchedule(schedule);
        }
        auto* item = new ScheduleItem(schedule);
        CFG_ReadSchedRecord(*s, *item, speeds);
        schedule->AddItem(item);
    }
}

}  // namespace

// The document has to list all of the server's special days: those not found under a known camera
// are removed and deleted, so pointers to them are invalid afterwards. Weekdays and cameras it
// doesn't mention keep their items.
void CFG_ApplyScheduleDocument(StorageServer& server, const NvrDocument& doc, const CFG_TourSpeeds& speeds) {
    std::vector<SpecialSchedule*> unseen(server.GetSpecialSchedules().begin(),
                                         server.GetSpecialSchedules().end());
    int32_t datesReplaced = 0;
    const uint32_t cameras = doc.camera_count > kNvrMaxCameras ? uint32_t(kNvrMaxCameras) : doc.camera_count;
    for (uint32_t c = 0; c < cameras; ++c) {
        Camera* camera = FindCameraByStorageId(server, doc.cameras[c].id);
        if (!camera) continue;
        for (const NvrDay* day = doc.cameras[c].days; day; day = day->next) {
            const int32_t flag = CFG_WeekdayFlagOfDayName(day->name);
            if (flag != 0)
                ApplyWeekdayDay(server, *camera, *day, flag, datesReplaced, speeds);
            else
                ApplySpecialDay(server, *camera, *day, unseen, speeds);
        }
    }
    // The schedule is deleted only once the server has let go of it, so an entry it refuses to
    // remove is not freed while still in its list.
    for (size_t i = unseen.size(); i-- > 0;)
        if (server.RemoveSpecialSchedule(unseen[i])) delete unseen[i];
}

// A closing connection or a reply without a record is ignored rather than reported as failed. The
// configuration changes only for a completed reply with both a document and a server; a failed one
// leaves it as it was.
ScheduleDetailsOutcome CFG_OnScheduleDetails(const AdminReplyMessage& reply, const CFG_TourSpeeds& speeds) {
    if (reply.IsClosing() || reply.record == nullptr) return ScheduleDetailsOutcome::kIgnored;
    StorageServer* server = reply.record->GetServer();
    if (reply.kind != ADMIN_DONE || !reply.document || server == nullptr)
        return ScheduleDetailsOutcome::kFailed;
    CFG_ApplyScheduleDocument(*server, *reply.document, speeds);
    return ScheduleDetailsOutcome::kApplied;
}
