// The schedule documents: the engine's "schedule" documents both ways with the viewer's
// schedule model. One schedule item is one SCHED record (CFG_AppendSchedRecord /
// CFG_ReadSchedRecord, every coding of the wire contract in one place); a camera's changed
// weekdays, one special day of a camera, or a special day's deletion make one request
// document; a "scheddetails" reply fills a storage server's special days, weekday dates and
// cameras' items (CFG_ApplyScheduleDocument). UI thread only; nothing here sends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/lib/recording/document/document.h"

struct AdminReplyMessage;
class Camera;
class ScheduleItem;
class StorageServer;

// The storage server recording the camera (through its camera server); null for none.
StorageServer* CFG_StorageServerOf(const Camera& camera);

// The eight pan/tilt speeds of the settings ([PTSpeed] PTSpeed1..PTSpeed8).
using CFG_TourSpeeds = std::array<int32_t, 8>;
// The settings' speeds (their defaults without a settings object).
CFG_TourSpeeds CFG_CurrentTourSpeeds();

// Day flags: bit 0 Monday .. bit 6 Sunday.
inline constexpr int32_t kCfgAllWeekdays = 0x7f;
// The DAY name of weekday 0 (Monday) .. 6 (Sunday), always English: the engine's word.
const char16_t* CFG_WeekdayDayName(int32_t weekday);
// The day flag of a DAY named exactly as a weekday (case-sensitive); 0 for a special day.
int32_t CFG_WeekdayFlagOfDayName(std::u16string_view name);
// The name of the lowest day set in `flags` from the string table (300 Monday .. 306 Sunday);
// empty without a day.
std::u16string CFG_WeekdayNameFromFlags(int32_t flags);

// Preset-tour speed value of a pan/tilt speed index 1..8: the settings' speed at version 200
// and above, index x 500 below.
int32_t CFG_TourSpeedToXml(int32_t index, int32_t version, const CFG_TourSpeeds& speeds);
// The index 1..8 whose speed is nearest the value; a tie goes to the later index.
int32_t CFG_TourSpeedFromXml(int32_t value, const CFG_TourSpeeds& speeds);
// Output states as written: 1..4 become 4 ("on-off"); 0 and others unchanged.
uint32_t CFG_OutputStateToXml(int32_t state);
// SETOUTPUTS as read: with bit 1 (the reader's value for an absent element) on exactly when a
// state is not 0; otherwise bit 0.
int32_t CFG_SetOutputsFromXml(int32_t value, const uint32_t (&states)[3]);

// One SCHED record of `item` (zero-filled, heap), appended after `tail` (or as the head of
// the DAY's list when null); the new tail, or null (nothing appended) when memory ran out.
NvrSchedule* CFG_AppendSchedRecord(const ScheduleItem& item, NvrDay& day, NvrSchedule* tail, int32_t version,
                                   const CFG_TourSpeeds& speeds);
// Every field of a SCHED into `item` (the day flags excepted: the caller's).
void CFG_ReadSchedRecord(const NvrSchedule& sched, ScheduleItem& item, const CFG_TourSpeeds& speeds);

// A "schedule" document with one CAMERA (the camera's storage id) and, for each day of
// `flags` from Monday on, a DAY with the storage server's dates of that weekday and a SCHED
// for each of the camera's weekday items on that day. Null without a storage server, and when
// memory ran out (a document missing a part would clear that part on the engine).
NvrDocumentPtr CFG_BuildWeekdayDocument(const Camera& camera, int32_t flags, uint32_t action,
                                        const CFG_TourSpeeds& speeds);
// One DAY named after the special day (cut to 30 units) with its dates and the camera's items
// of that day. Null without a storage server.
NvrDocumentPtr CFG_BuildSpecialDayDocument(const Camera& camera, const class SpecialSchedule& special,
                                           uint32_t action, const CFG_TourSpeeds& speeds);
// Action delete, one empty DAY of the name (cut to 30 units). Null without a storage server.
NvrDocumentPtr CFG_BuildSpecialDayDeleteDocument(const Camera& camera, std::u16string_view name);

// A "scheddetails" reply into the storage server's model: per CAMERA (matched by storage id,
// unknown ones skipped) each weekday DAY replaces that camera's items of the day and, at the
// reply's first DAY of the weekday, the weekday's dates; each special DAY is found or created
// by name, takes the DAY's dates and replaces the camera's items of that day. Special days
// the reply does not name are removed.
void CFG_ApplyScheduleDocument(StorageServer& server, const NvrDocument& doc, const CFG_TourSpeeds& speeds);

// What the page's "scheddetails" reply handler (message 2560) does with a reply.
enum class ScheduleDetailsOutcome {
    kIgnored,  // the connection went meanwhile: out of date, nothing to do
    kFailed,   // an error reply: the page shows 589 with the reason, the model stays as it was
    kApplied,  // applied to the connection's storage server: the page then saves (SaveSchedules)
};
ScheduleDetailsOutcome CFG_OnScheduleDetails(const AdminReplyMessage& reply, const CFG_TourSpeeds& speeds);
