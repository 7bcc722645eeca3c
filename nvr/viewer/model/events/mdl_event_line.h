// One line of an event list as the recording engine writes it: a date and
// time of 28 characters (UTC), optionally " LOCAL=" and the zone, the camera
// id, the event code with its state digit, the priority and the description,
// separated by ":". Two fixed layouts, told apart by "LOCAL" at offset 29.
#pragma once

#include <string_view>

#include "nvr/viewer/model/events/mdl_event_record.h"

// Fields of the two layouts: where the code and the priority stand, and how
// long a line must be to hold them and the description's start.
inline constexpr size_t MDL_LINE_CODE_AT = 46;
inline constexpr size_t MDL_LINE_PRIORITY_AT = 52;
inline constexpr size_t MDL_LINE_LAYOUT_MIN = 54;  // the description's search starts here
inline constexpr size_t MDL_LOCAL_AT = 29;
inline constexpr size_t MDL_LOCAL_TEST_MIN = 36;  // shorter lines have the first layout
inline constexpr size_t MDL_LOCAL_CODE_AT = 58;
inline constexpr size_t MDL_LOCAL_PRIORITY_AT = 64;
inline constexpr size_t MDL_LOCAL_LAYOUT_MIN = 66;  // the description starts here

// Parses one line (without its NUL) into `out`. False, with `out` unchanged,
// for a line shorter than its layout or whose date and time the engines'
// event-time reader refuses; nothing beyond the line is read. Without
// "LOCAL" the description is the text behind the first ":" at or after
// offset 54, less one blank right behind it (empty without such a ":"); with
// it, everything from offset 66. A final carriage return is dropped.
bool MDL_ParseEventLine(std::string_view line, MDL_EventRecord& out);
