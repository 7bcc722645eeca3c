// Event files: one per camera on its drive ("NVR_EVENT_<id>_<time>.evt")
// and the system file in the data folder, each a signature EF BF BE and
// one UTF-8 line per event, read by the access engine by offset.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/recordingengine/re_time.h"

struct RecordingDrive;
struct EngineEvent;

inline constexpr size_t RE_EVENT_LINE_MAX = 1024;

struct EventFileState {
    uint64_t camera_id = 0;
    bool system = false;
    std::string name;
    int fd = -1;
    uint32_t count = 0;
    ReTime last_event;
    uint32_t error_flags = 0;  // RE_CAMERR_EVENT_FILE
    bool recording_at_removal = false;
};

// "Tue Mar 04 05:06:07.089 2008 LOCAL=+0900" (40 characters): UTC time, then
// the local offset derived from the effective offset (standard offset plus
// daylight saving), '-' for offset 0.
std::string re_FormatEventTime(const ReTime& t);
// The zone text "+hhmm" / "-hhmm" of an engine time (event files and mails).
std::string re_ZoneText(const ReTime& t);
// One line with CR LF, cut at a character boundary to at most 1024 bytes.
std::string re_EventLine(const ReTime& t, bool system, uint64_t camera_id, uint32_t code_index,
                         int32_t priority, const std::string& text_utf8);

// The system event file's folder: <DAZ_ROOT>/eventfiles/.
std::string re_SystemEventFolder();

// 0, or -1 (flag 0x4 set). `d` may be null for the system file.
[[nodiscard]] int re_EventFileCreate(RecordingDrive* d, EventFileState& s, const ReTime& now);
// Writes one line (creating the file when none is open). 0, or -1.
[[nodiscard]] int re_EventFileWriteLine(RecordingDrive* d, EventFileState& s, const ReTime& t,
                                        const std::string& line);
// Writes an engine event (level rules of the space check first). The
// request that carried it gives its reference back. 0, or -1.
int RE_EventFile_WriteEvent(RecordingDrive* d, EventFileState& s, EngineEvent* e);
void re_EventFileClose(RecordingDrive* d, EventFileState& s);

// The system event file's state (one per engine run); writers from several
// Drive threads are serialised inside the functions above.
EventFileState& re_SystemEventFile();
// Creates the system event file unless it is open. 0, or -1.
[[nodiscard]] int re_SystemEventFileOpen(RecordingDrive* d);
