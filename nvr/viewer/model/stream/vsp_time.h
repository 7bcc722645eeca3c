// Times of the stream client: a frame's time from the packet's recorder time,
// and the "time_range" texts of video and event requests.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/model/stream/vsp_types.h"

// The 8-byte big-endian recorder time of a packet (milliseconds of the day,
// day of the year, year) as seconds and milliseconds; an invalid one (year not
// strictly between 1969 and 3000, day above 365, milliseconds of the day not
// below 86,400,000) gives VSP_INVALID_SECONDS and VSP_INVALID_MILLISECONDS.
VSP_TimeStamp VSP_TimeStampFromRecorderTime(const uint8_t* wire);

// "YYYYMMDD_HHMMSS" of a UTC time in seconds since 1970.
std::string VSP_RangeTimeText(int64_t seconds);
// A video request's range: "start_end"; an end of 0 (open) is written as
// 30000101_000000.
std::string VSP_VideoTimeRange(int64_t start, int64_t end);
// An event request's range: "start_end"; the open end VSP_EVENT_OPEN_END
// gives the start alone.
std::string VSP_EventTimeRange(int64_t start, int64_t end);
