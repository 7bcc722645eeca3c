// Time-range set: ranges of recorder time with the camera they belong to, kept in
// ascending order of their start.
#pragma once

#include <string>

#include "nvr/lib/support/nvrtime.h"
#include "nvr/lib/support/ut_list.h"

// A range of recorder time; an end of zero means "open".
struct TimeRange {
    NvrTime start;
    NvrTime end;
};

struct TimeRangeRecord {
    NvrTime start;
    NvrTime end;
    std::string name;  // the camera; empty for none
    bool has_name = false;
};

using UT_TimeSet = UtList<TimeRangeRecord>;

// Inserts before the first record whose start is not earlier than the new start.
// 0, or -1 when memory runs out ("malloc failed in UT_add_timerange\n" is logged).
[[nodiscard]] int UT_add_timerange(UT_TimeSet& set, const NvrTime& start, const NvrTime& end, const char* name);
// Writes the records to the log at trace level.
void UT_dump_timeset(const UT_TimeSet& set);
